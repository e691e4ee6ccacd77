// The builders that `render` calls: the rail, the home page and the grid of
// the library screen (buildRail, buildHome, buildGrid), the product panel
// (buildPanel) and the brand header (applyBrandHeader). The library owns
// them; boot.js puts them here at start, so the frame imports no area.
export const views = {};
