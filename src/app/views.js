// The builders that `render` calls (Parts 0.3, 0.4, 0.5). The library screens
// replace these entries with their real builders; until then each draws the
// least that shows where the user is.
import { state, G } from './state.js';

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

export const views = {
  buildRail() {},
  buildHome() {
    const home = document.getElementById('home');
    home.replaceChildren();
    const hero = el('div', 'home-hero');
    hero.append(el('p', 'home-eyebrow', 'KATALOG'));
    hero.append(el('h1', 'home-title', state.brand ? state.brand.name : 'Tarn Library'));
    hero.append(el('p', 'home-sub', state.products.length + ' ürün'));
    home.append(hero);
  },
  buildGrid() {
    document.getElementById('grid').replaceChildren();
  },
  buildPanel() {
    document.getElementById('panelEmpty').hidden = !!state.selected;
    document.getElementById('panelBody').hidden = !state.selected;
  },
  applyBrandHeader() {
    const b = state.brand;
    document.getElementById('footRenderer').textContent = b && b.renderer ? b.renderer : '';
    const foot = document.getElementById('railFoot');
    foot.replaceChildren();
    if (!b) return;
    foot.append(el('div', 'rail-foot-name', b.name));
    if (b.catalog_version) foot.append(el('div', 'rail-foot-line', 'Katalog sürümü ' + b.catalog_version));
    const meta = [b.renderer, b.units].filter(Boolean).join(' · ');
    if (meta) foot.append(el('div', 'rail-foot-line', meta));
    if (G.MODE === 'offline') foot.append(el('div', 'rail-foot-line', 'çevrimdışı'));
  },
};
