// The builders that `render` calls: the rail, the home page and the grid of
// the library screen, and the brand header. The product panel keeps its
// least form until the product screens draw it.
import { state } from './state.js';
import { buildRail, buildHome, buildGrid, applyBrandHeader } from './library.js';

export const views = {
  buildRail,
  buildHome,
  buildGrid,
  buildPanel() {
    document.getElementById('panelEmpty').hidden = !!state.selected;
    document.getElementById('panelBody').hidden = !state.selected;
  },
  applyBrandHeader,
};
