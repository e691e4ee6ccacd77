// The builders that `render` calls: the rail, the home page and the grid of
// the library screen, the product panel and the brand header.
import { buildPanel } from './panel.js';
import { buildRail, buildHome, buildGrid, applyBrandHeader } from './library.js';

export const views = {
  buildRail,
  buildHome,
  buildGrid,
  buildPanel,
  applyBrandHeader,
};
