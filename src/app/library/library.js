// The library screen of a brand: the rail with its filters, the grid, the
// product cards with their lazily loaded pictures, the home page with its
// collection heroes built piece by piece, and the rail's collapse.
// Catalogue texts come from the back end and are always set as text.
import { el } from '../frame/dom.js';
import { storedFlag, storeFlag } from '../frame/helpers.js';
import { $, invoke, toast, render, fileSrc } from '../frame/frame.js';
import { state, G, activeCatalogAbsent } from '../frame/state.js';
import { CATALOG_ABSENT_TEXT } from '../frame/item-catalogs.js';
import { views } from '../frame/views.js';
import {
  visibleProducts, sortedCollections, orderedCollectionNames, categoryCounts, countBy, hasSketchup, byUpdatedDesc,
  homePieces, dimsText, gridTitle, emptyGridText, NO_CATALOG_TEXT, HOME_INITIAL_TASKS, HOME_PREFETCH_PX,
} from './catalog.js';

const hasObserver = typeof IntersectionObserver === 'function';
const scroller = () => $('#main');

function scrollTop() {
  scroller().scrollTop = 0;
}

// ---- workspace hooks (the workspace screens fill these in) ----

export const hooks = {
  inView: null,          // (product) => bool for the favourites and project views
  isFavorite: () => false,
  // (product, variantId) => what the card's heart shows and does: {on, label, press, variantId, hint}
  heart: (p) => ({ on: false, label: p.name + ' favorilere ekle', press: 'toggle', variantId: null }),
  toggleFavorite: null,  // (product, variantId) => Promise
  projectName: () => null,
  extraCount: () => 0,   // project items whose product left the catalogue
  favoriteCount: null,   // (visible) => number
  buildWorkspaceGrid: null, // (grid, visible) => true when it drew the grid
  workspaceUnknown: null,   // () => what stands in for a workspace view whose lists are not known, or null
  decorateCard: null,    // (card, product, variantId, itemId)
  cardClick: null,       // (card, product, variantId, itemId) => true when it took the click
  pickProject: null,     // (product, variantId): the project picker
};

// ---- the filter ----

export function visible() {
  const inView = ['favorites', 'projects', 'project'].includes(state.view) && hooks.inView ? hooks.inView : null;
  return visibleProducts(state.products, state, inView);
}

export function catalogIsLoading() {
  return state.catalogLoading && state.products.length === 0;
}

// ---- pictures ----

// The address of picture `index` of a product, or its thumbnail's when the
// picture cannot be fetched. A request in flight is shared.
export function resolveImage(p, index = 0) {
  if (p.pics.has(index)) return Promise.resolve(p.pics.get(index));
  p.pending = p.pending || new Map();
  if (p.pending.has(index)) return p.pending.get(index);
  const req = invoke('ensure_image', { brand: state.brand ? state.brand.slug : '', sku: p.sku, version: p.version, index })
    .then((path) => {
      const src = typeof path === 'string' && path ? fileSrc(path) : null;
      if (src) {
        p.pics.set(index, src);
        return src;
      }
      return p.thumb;
    }, () => p.thumb)
    .finally(() => p.pending.delete(index));
  p.pending.set(index, req);
  return req;
}

const imageQueue = [];
let imagesLoading = 0;
export const imageStats = { maxInFlight: 0 };

function loadFully(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(src);
    img.onerror = reject;
    img.src = src;
  });
}

export function loadVisibleCardImages() {
  while (imagesLoading < 3 && imageQueue.length > 0) {
    const { card, product } = imageQueue.shift();
    if (!card.isConnected) continue;
    imagesLoading += 1;
    imageStats.maxInFlight = Math.max(imageStats.maxInFlight, imagesLoading);
    resolveImage(product, 0)
      .then((src) => (src ? loadFully(src) : null))
      .then((src) => {
        if (src && card.isConnected) setCardPicture(card, src);
      })
      .catch(() => {})
      .finally(() => {
        imagesLoading -= 1;
        loadVisibleCardImages();
      });
  }
}

function setCardPicture(card, src) {
  const pic = card.querySelector('.card-pic');
  let img = pic.querySelector('img');
  if (!img) {
    img = el('img');
    img.alt = '';
    img.decoding = 'async';
    pic.append(img);
  }
  img.src = src;
  pic.classList.add('has-img');
  card.__picture = src;
}

const cardProducts = new WeakMap();
let cardObserverValue = null;
// Queues a card's picture once the card comes within 160 pixels of the
// visible part of the scrolling area.
function cardObserver() {
  if (!hasObserver) return null;
  if (!cardObserverValue) {
    cardObserverValue = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        cardObserverValue.unobserve(e.target);
        const product = cardProducts.get(e.target);
        if (product) imageQueue.push({ card: e.target, product });
      }
      loadVisibleCardImages();
    }, { root: scroller(), rootMargin: '160px' });
  }
  return cardObserverValue;
}

// ---- cards ----

export function skeletonCards(n, small = false) {
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const card = el('div', 'card skeleton' + (small ? ' small' : ''));
    card.setAttribute('aria-hidden', 'true');
    card.append(el('div', 'card-pic'));
    for (const w of [40, 80, 55]) {
      const line = el('div', 'sk-line');
      line.style.width = w + '%';
      card.append(line);
    }
    out.push(card);
  }
  return out;
}

export function makeCard(p, small = false, variantId = null, itemId = null) {
  const card = el('div', 'card' + (small ? ' small' : ''));
  card.dataset.sku = p.sku;
  card.tabIndex = 0;
  card.setAttribute('role', 'button');
  if (state.view !== 'project' && state.selected === p.sku) card.classList.add('selected');
  const pic = el('div', 'card-pic');
  card.append(pic);
  const variant = variantId ? p.variants.find((v) => v.id === variantId) : null;
  card.append(el('div', 'card-coll', p.collection));
  card.append(el('div', 'card-name', variant ? p.name + ' · ' + variant.name : p.name));
  card.append(el('div', 'card-dims', dimsText(p)));

  // The heart says what a press does (the workspace decides both); a press
  // asks again, as the favourites may have changed since the card was drawn.
  const look = hooks.heart(p, variantId);
  const heart = el('button', 'card-heart' + (look.on ? ' on' : ''), look.on ? '♥' : '♡');
  heart.type = 'button';
  heart.setAttribute('aria-label', look.label);
  heart.title = look.label;
  heart.addEventListener('click', (e) => {
    e.stopPropagation();
    const now = hooks.heart(p, variantId);
    if (now.press === 'choose') {
      selectProduct(p.sku);
      toast('Varyant seçin', now.hint);
      return;
    }
    if (hooks.toggleFavorite) hooks.toggleFavorite(p, now.variantId, heart);
  });
  card.append(heart);

  const open = () => {
    if (hooks.cardClick && hooks.cardClick(card, p, variantId, itemId)) return;
    if (window.tarnPeek && typeof window.tarnPeek.cancel === 'function') window.tarnPeek.cancel();
    const choice = window.tarnPanel && window.tarnPanel.variantChoice;
    if (choice) {
      if (variantId) choice.set(p.id, variantId);
      else choice.delete(p.id);
    }
    selectProduct(p.sku);
  };
  card.addEventListener('click', open);
  // The card's own keys: a button inside it (the heart, a project item's
  // buttons) takes its Enter and Space itself.
  card.addEventListener('keydown', (e) => {
    if (e.target !== card) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      open();
    }
  });
  if (!['projects', 'project'].includes(state.view) && window.tarnPeek && typeof window.tarnPeek.attach === 'function') {
    window.tarnPeek.attach(card, p);
  }
  if (hooks.decorateCard) hooks.decorateCard(card, p, variantId, itemId);
  showCardPicture(card, p);
  return card;
}

// Puts the product's picture on its card, or has it fetched once the card is
// near the visible part. A card kept from an earlier drawing is given it
// again: a picture that could not be fetched then is asked for anew.
export function showCardPicture(card, p) {
  if (p.pics.has(0)) {
    if (card.__picture !== p.pics.get(0)) setCardPicture(card, p.pics.get(0));
  } else if (cardObserver()) {
    cardProducts.set(card, p);
    cardObserver().observe(card);
  } else {
    imageQueue.push({ card, product: p });
    queueMicrotask(loadVisibleCardImages);
  }
}

// Opens a product in the panel: the panel of the product screens draws it.
const previewed = new Set();
export function selectProduct(sku) {
  state.selected = sku;
  if (G.MODE === 'online' && !previewed.has(sku)) {
    previewed.add(sku);
    invoke('log_preview', { sku }).catch(() => {});
  }
  if (state.view === 'plugins') {
    render();
    return;
  }
  for (const c of document.querySelectorAll('.card[data-sku]')) {
    c.classList.toggle('selected', state.view !== 'project' && c.dataset.sku === sku);
  }
  $('#panel').classList.add('open');
  views.buildPanel();
}

// ---- rail ----

function railItem(label, count, pressed, onClick) {
  const b = el('button', 'rail-item rail-filter');
  b.type = 'button';
  b.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  b.append(el('span', 'rail-label', label), el('span', 'rail-count', String(count)));
  b.addEventListener('click', onClick);
  return b;
}

// The grid area goes to the top before the new grid is drawn, so the grid
// is built where it will be seen.
function toGrid() {
  state.view = 'grid';
  state.projectId = null;
  state.selected = null;
  scrollTop();
  render();
}

export function buildRail() {
  const body = $('#railBody');
  body.replaceChildren();
  if (!state.brand) return;
  const products = state.products;
  const inGrid = state.view === 'grid';

  const group = (title) => {
    const g = el('div', 'rail-group');
    g.append(el('div', 'rail-title', title));
    body.append(g);
    return g;
  };

  const colls = group('Koleksiyonlar');
  colls.dataset.filter = 'collection';
  colls.append(railItem('Tümü', products.length, inGrid && state.collection === 'all', () => {
    state.collection = 'all';
    toGrid();
  }));
  for (const name of orderedCollectionNames(products, state.collections)) {
    colls.append(railItem(name, countBy(products, 'collection', name), inGrid && state.collection === name, () => {
      state.collection = name;
      state.category = 'all';
      toGrid();
    }));
  }

  const cats = group('Kategoriler');
  cats.dataset.filter = 'category';
  cats.append(railItem('Tümü', products.length, inGrid && state.category === 'all', () => {
    state.category = 'all';
    toGrid();
  }));
  for (const [name, n] of categoryCounts(products)) {
    cats.append(railItem(name, n, inGrid && state.category === name, () => {
      state.category = name;
      state.collection = 'all';
      toGrid();
    }));
  }

  const skp = products.filter(hasSketchup).length;
  if (skp > 0) {
    const host = group('Yazılım');
    host.append(railItem('SketchUp modeli olanlar', skp, state.onlySketchup, () => {
      state.onlySketchup = !state.onlySketchup;
      toGrid();
    }));
  }
}

// ---- grid ----

export function buildGrid() {
  const head = $('#gridHead');
  const grid = $('#grid');
  const again = sameGridAgain();
  closeWindow(grid);
  head.replaceChildren();
  // The grid is emptied by each way of drawing it below: the workspace views
  // keep the cards that did not change.
  const title = el('h2', 'grid-title', gridTitle(state, hooks.projectName()));
  title.id = 'gridTitle';
  title.title = title.textContent;
  title.setAttribute('elementtiming', 'library-grid');
  const count = el('span', 'grid-count');
  count.id = 'gridMeta';
  head.append(title, count);
  const foot = $('#footCount');
  if (catalogIsLoading()) {
    count.textContent = 'yükleniyor…';
    foot.textContent = 'katalog alınıyor';
    grid.replaceChildren(...skeletonCards(9));
    return;
  }
  // The project and favourites views before their lists are known (loading,
  // or a failed load): neither a count nor "no products".
  const unknown = hooks.workspaceUnknown ? hooks.workspaceUnknown() : null;
  if (unknown) {
    foot.textContent = '';
    grid.replaceChildren(unknown);
    return;
  }
  const shown = visible();
  let n = shown.length;
  if (state.view === 'favorites' && hooks.favoriteCount) n = hooks.favoriteCount(shown);
  else if (state.view === 'project') n += hooks.extraCount();
  // A search narrows a project or the favourites: the header says of how
  // many, so that a shorter list does not read as the whole.
  let of = '';
  const searched = state.q.trim();
  if (searched && (state.view === 'project' || state.view === 'favorites')) {
    const all = visibleProducts(state.products, { ...state, q: '' }, hooks.inView);
    const total = state.view === 'favorites' && hooks.favoriteCount ? hooks.favoriteCount(all) : all.length + hooks.extraCount('');
    const q = searched.length > 24 ? searched.slice(0, 23) + '…' : searched;
    of = `${n} / ${total} ürün · “${q}” araması`;
  }
  // The favourites of a brand whose catalogue is not here cannot be counted.
  count.textContent = state.view === 'favorites' && activeCatalogAbsent() ? '–' : of || n + ' ürün';
  count.title = of ? 'Arama kutusunu temizleyince tüm liste görünür.' : '';
  foot.textContent = n + ' ürün';
  if (n === 0) {
    grid.replaceChildren(el('p', 'grid-empty', emptyGridText(state.view, state.q, activeCatalogAbsent())));
    return;
  }
  if (hooks.buildWorkspaceGrid && hooks.buildWorkspaceGrid(grid, shown)) return;
  const spot = again ? gridSpot(grid) : null;
  grid.replaceChildren();
  openWindow(grid, shown);
  if (spot) returnToSpot(grid, spot);
}

// The same list drawn again (a favourite changed, the workspace came back)
// stays where she was: the scrolled place and the card (or its heart) that
// had the keyboard's focus. Emptying the grid would take both away, the
// scroll to the top. Another list (a filter, a search) starts at the top.
let drawnList = null;
function sameGridAgain() {
  const now = JSON.stringify([state.brand ? state.brand.slug : null, state.view, state.projectId, state.collection,
    state.category, state.q, state.onlySketchup]);
  const same = now === drawnList;
  drawnList = now;
  return same;
}

function gridSpot(grid) {
  return { top: scroller().scrollTop, focus: focusedCard(grid) };
}

function returnToSpot(grid, spot) {
  const main = scroller();
  if (main.scrollTop !== spot.top) {
    main.scrollTop = spot.top;
    placeWindow();
  }
  refocusCard(grid, spot.focus);
}

// The card within `root` that has the keyboard's focus (itself or its
// heart), to be given it again once `root` is drawn anew: which product,
// and which of that product's cards there (the home page shows a product
// in two places).
function focusedCard(root) {
  const focused = document.activeElement;
  const card = focused && root.contains(focused) ? focused.closest('.card[data-sku]') : null;
  if (!card) return null;
  const same = [...root.querySelectorAll('.card[data-sku]')].filter((c) => c.dataset.sku === card.dataset.sku);
  return { sku: card.dataset.sku, nth: same.indexOf(card), heart: focused.classList.contains('card-heart') };
}

function refocusCard(root, spot) {
  if (!spot || root.contains(document.activeElement)) return;
  const same = [...root.querySelectorAll('.card[data-sku]')].filter((c) => c.dataset.sku === spot.sku);
  const card = same[spot.nth] || same[0];
  const target = card && (spot.heart ? card.querySelector('.card-heart') : card);
  if (target) target.focus({ preventScroll: true });
}

// ---- the windowed grid ----

// A brand's grid may hold tens of thousands of products: only the rows near
// the view are built (and only their pictures watched); the grid's padding
// stands for the rows above and below them, so the scroll bar is the whole
// grid's. The cards of the grid are all of one height, their row's. A card
// that holds the keyboard focus is kept while it is scrolled away (placed
// where its row is), so the focus is never lost to the page.
const OVERSCAN_ROWS = 3;
const UNMEASURED_CARDS = 60; // built while the grid has no size yet (hidden)
const win = {
  active: false, list: [], cards: new Map(), first: 0, last: -1, cols: 0, step: 0, pinned: null,
};

// What the page's tests and the benchmark read: the products of the grid and
// the range of them that is built.
export const gridWindow = {
  get total() { return win.active ? win.list.length : 0; },
  get first() { return win.first; },
  get last() { return win.last; },
  indexOf(sku) { return win.active ? win.list.findIndex((p) => p.sku === sku) : -1; },
  // Scrolls the grid so that the product at `index` is in view.
  reveal(index) { revealIndex(index); },
};

function dropCard(card) {
  if (cardObserverValue) cardObserverValue.unobserve(card);
  card.remove();
}

function closeWindow(grid) {
  if (cardObserverValue) for (const card of win.cards.values()) cardObserverValue.unobserve(card);
  if (win.pinned) dropCard(win.pinned.card);
  Object.assign(win, { active: false, list: [], cards: new Map(), first: 0, last: -1, cols: 0, step: 0, pinned: null });
  grid.classList.remove('windowed');
  grid.style.paddingTop = '';
  grid.style.paddingBottom = '';
}

function openWindow(grid, list) {
  Object.assign(win, { active: true, list, cards: new Map(), first: 0, last: -1, cols: 0, step: 0, pinned: null });
  grid.classList.add('windowed');
  placeWindow(true);
}

// The grid's columns and the distance from one row to the next, measured on
// a built card; null while the grid is not laid out.
function measure(grid) {
  if (grid.getClientRects().length === 0) return null;
  const style = getComputedStyle(grid);
  const cols = Math.max(1, style.gridTemplateColumns.split(' ').filter((t) => t.endsWith('px')).length);
  const gap = parseFloat(style.rowGap) || 0;
  let card = grid.querySelector(':scope > .card:not(.pinned)');
  if (!card) {
    buildRange(grid, 0, Math.min(win.list.length, cols) - 1);
    card = grid.querySelector(':scope > .card:not(.pinned)');
  }
  const height = card ? card.getBoundingClientRect().height : 0;
  return height > 0 ? { cols, step: height + gap } : null;
}

// Where row 0 of the grid lies in the scrolled content.
function gridOrigin(grid) {
  const main = scroller();
  return grid.getBoundingClientRect().top - main.getBoundingClientRect().top + main.scrollTop;
}

function makeGridCard(index) {
  const card = makeCard(win.list[index]);
  card.dataset.index = String(index);
  return card;
}

// Builds the cards `first` to `last` and drops the others. A card that holds
// the focus leaves the flow instead (see `pin`); while its place is in the
// range again, an empty slot of the flow keeps it.
function buildRange(grid, first, last) {
  const oldFirst = win.first;
  const oldLast = win.last;
  for (const [i, node] of win.cards) {
    if (i >= first && i <= last) continue;
    win.cards.delete(i);
    if (node.classList.contains('card') && node.contains(document.activeElement)) pin(node, i);
    else dropCard(node);
  }
  const overlap = win.cards.size > 0;
  const before = document.createDocumentFragment();
  const after = document.createDocumentFragment();
  for (let i = first; i <= last; i += 1) {
    if (win.cards.has(i)) continue;
    const node = win.pinned && win.pinned.index === i ? slot() : makeGridCard(i);
    win.cards.set(i, node);
    (overlap && i < oldFirst ? before : after).append(node);
  }
  if (overlap) {
    win.cards.get(Math.max(first, oldFirst)).before(before);
    if (oldLast < last) win.cards.get(oldLast).after(after);
  } else {
    grid.append(after);
  }
  win.first = first;
  win.last = last;
}

function slot() {
  const s = el('div', 'card-slot');
  s.setAttribute('aria-hidden', 'true');
  return s;
}

// Takes a focused card out of the grid's flow, where its row is.
function pin(card, index) {
  if (win.pinned) dropCard(win.pinned.card);
  win.pinned = { card, index };
  card.classList.add('pinned');
  placePinned();
}

function placePinned() {
  if (!win.pinned || !win.cols || !win.step) return;
  const grid = $('#grid');
  const { card, index } = win.pinned;
  const gap = parseFloat(getComputedStyle(grid).columnGap) || 0;
  const width = (grid.clientWidth - gap * (win.cols - 1)) / win.cols;
  card.style.top = Math.floor(index / win.cols) * win.step + 'px';
  card.style.left = (index % win.cols) * (width + gap) + 'px';
  card.style.width = width + 'px';
}

// The focus left the card taken out of the flow: it goes back into its slot,
// or away when its place is not built.
function unpin() {
  const { card, index } = win.pinned;
  win.pinned = null;
  const place = win.cards.get(index);
  if (!place) {
    dropCard(card);
    return;
  }
  card.classList.remove('pinned');
  card.style.top = card.style.left = card.style.width = '';
  place.replaceWith(card);
  win.cards.set(index, card);
}

// Builds the rows near the view. `remeasure`: the grid's width or the view's
// size may have changed.
export function placeWindow(remeasure = false) {
  if (!win.active) return;
  const grid = $('#grid');
  if (!grid.classList.contains('windowed')) return;
  const n = win.list.length;
  if (remeasure || !win.step) {
    const m = measure(grid);
    if (!m) {
      // Not laid out (hidden): the first cards, until it has a size.
      buildRange(grid, 0, Math.min(n, UNMEASURED_CARDS) - 1);
      win.cols = 0;
      win.step = 0;
      grid.style.paddingTop = grid.style.paddingBottom = '';
      return;
    }
    win.cols = m.cols;
    win.step = m.step;
  }
  const main = scroller();
  const rows = Math.ceil(n / win.cols);
  const top = main.scrollTop - gridOrigin(grid);
  const clamp = (r) => Math.min(rows - 1, Math.max(0, r));
  const firstRow = clamp(Math.floor(top / win.step) - OVERSCAN_ROWS);
  const lastRow = clamp(Math.floor((top + main.clientHeight) / win.step) + OVERSCAN_ROWS);
  const first = firstRow * win.cols;
  const last = Math.min(n - 1, (lastRow + 1) * win.cols - 1);
  if (first !== win.first || last !== win.last) buildRange(grid, first, last);
  grid.style.paddingTop = firstRow * win.step + 'px';
  grid.style.paddingBottom = Math.max(0, rows - 1 - lastRow) * win.step + 'px';
  placePinned();
}

function revealIndex(index) {
  if (!win.active || !win.cols || index < 0 || index >= win.list.length) return;
  const grid = $('#grid');
  const main = scroller();
  main.scrollTop = gridOrigin(grid) + Math.floor(index / win.cols) * win.step;
  placeWindow();
}

// A change of the view's size: the columns may change, and the product at
// the top of the view stays there.
function resizeWindow() {
  if (!win.active) return;
  const grid = $('#grid');
  const main = scroller();
  let top = null;
  if (win.cols && win.step) {
    const y = main.scrollTop - gridOrigin(grid);
    if (y > 0) top = { index: Math.floor(y / win.step) * win.cols, within: (y % win.step) / win.step };
  }
  const cols = win.cols;
  placeWindow(true);
  if (top && win.cols && win.cols !== cols) {
    main.scrollTop = gridOrigin(grid) + (Math.floor(top.index / win.cols) + top.within) * win.step;
    placeWindow();
  }
}

// ---- home page ----

export const heroes = { cache: new Map(), revision: 0 };

export function heroSrc(path) {
  const src = fileSrc(path);
  if (!src || heroes.revision <= 0) return src;
  return src + (src.includes('?') ? '&' : '?') + 'v=' + heroes.revision;
}

// A collection's hero was replaced: its address is resolved again, and every
// local hero address changes, so the web view does not show its old copy.
export function heroChanged(collectionId) {
  heroes.cache.delete(collectionId);
  heroes.revision += 1;
}

export function resolveCollectionHero(c) {
  if (!c || !c.hero_image_path) return Promise.resolve(null);
  if (heroes.cache.has(c.id)) return heroes.cache.get(c.id);
  const req = invoke('ensure_collection_hero', { heroImagePath: c.hero_image_path })
    .then((path) => (typeof path === 'string' && path ? heroSrc(path) : null), () => null)
    .then((src) => {
      if (!src) heroes.cache.delete(c.id);
      return src;
    });
  heroes.cache.set(c.id, req);
  return req;
}

// How far the home flow was built, per brand, so a rebuild keeps it.
const progress = { brand: null, built: 0 };
let flowObserver = null;

export function resetHomeProgress() {
  progress.built = 0;
}

// The home page drawn anew (a favourite changed) gives the keyboard's focus
// back to the card that had it.
export function buildHome() {
  const spot = focusedCard($('#home'));
  drawHome();
  refocusCard($('#home'), spot);
}

function drawHome() {
  const home = $('#home');
  let flow = $('#homeFlow');
  if (!flow) {
    home.replaceChildren();
    flow = el('div', 'home-flow');
    flow.id = 'homeFlow';
    const strip = el('section', 'home-strip');
    strip.append(el('h2', 'home-strip-title'), el('div', 'home-strip-cards'));
    strip.id = 'homeStrip';
    home.append(flow, strip);
  }
  const stripTitle = home.querySelector('.home-strip-title');
  const stripCards = home.querySelector('.home-strip-cards');
  stripCards.replaceChildren();
  if (catalogIsLoading()) {
    stripTitle.textContent = 'Katalog alınıyor';
    stripTitle.hidden = false;
    if (flowObserver) flowObserver.disconnect();
    flow.replaceChildren();
    flow.hidden = true;
    stripCards.append(...skeletonCards(6, true));
    return;
  }
  const recent = byUpdatedDesc(state.products).slice(0, 6);
  stripTitle.textContent = 'Yeni eklenenler';
  stripTitle.hidden = recent.length === 0;
  if (state.products.length === 0)
    stripCards.append(el('p', 'home-empty', activeCatalogAbsent() ? NO_CATALOG_TEXT : 'Bu markada henüz ürün yok.'));
  for (const p of recent) stripCards.append(makeCard(p, true));
  buildCollections();
}

function heroPiece(flow, c) {
  const section = el('section', 'coll-section');
  section.dataset.collection = c.name;
  const hero = el('div', 'coll-hero no-pic');
  const text = el('div', 'coll-hero-text');
  const name = el('h2', 'coll-name', c.name);
  name.setAttribute('elementtiming', 'library-hero'); // paint time, read by the browser tests
  text.append(el('p', 'coll-eyebrow', 'Koleksiyon'), name);
  const all = el('button', 'coll-all', 'Tümünü gör');
  all.type = 'button';
  all.addEventListener('click', () => goCollection(c.name));
  text.append(all);
  hero.append(text);
  section.append(hero, el('div', 'coll-cards'));
  flow.append(section);
  resolveCollectionHero(c).then((src) => {
    if (!src || !hero.isConnected) return;
    hero.style.backgroundImage = `url("${src.replace(/["\\\n]/g, encodeURIComponent)}")`;
    hero.classList.remove('no-pic');
  });
  return section;
}

export function buildCollections() {
  const flow = $('#homeFlow');
  if (flowObserver) {
    flowObserver.disconnect();
    flowObserver = null;
  }
  flow.replaceChildren();
  const pieces = homePieces(state.products, state.collections);
  if (pieces.length === 0) {
    flow.hidden = true;
    return;
  }
  flow.hidden = false;
  const marker = el('div', 'home-end');
  marker.setAttribute('aria-hidden', 'true');
  flow.append(marker);
  const slug = state.brand ? state.brand.slug : null;
  if (progress.brand !== slug) {
    progress.brand = slug;
    progress.built = 0;
  }
  let next = 0;
  let section = null;
  const buildOne = () => {
    const piece = pieces[next];
    next += 1;
    if (piece.kind === 'hero') {
      section = heroPiece(flow, piece.collection);
      flow.append(marker);
    } else {
      const cards = section.querySelector('.coll-cards');
      for (const p of piece.products) cards.append(makeCard(p, true));
    }
    progress.built = Math.max(progress.built, next);
  };
  const first = Math.max(HOME_INITIAL_TASKS, progress.built);
  while (next < pieces.length && next < first) buildOne();
  const done = () => {
    if (next >= pieces.length) {
      marker.remove();
      if (flowObserver) flowObserver.disconnect();
      flowObserver = null;
      return true;
    }
    return false;
  };
  if (done()) return;
  if (!hasObserver) {
    while (next < pieces.length) buildOne();
    done();
    return;
  }
  const near = () => {
    if (!marker.isConnected || flow.hidden) return false;
    const area = scroller().getBoundingClientRect();
    return marker.getBoundingClientRect().top <= area.bottom + HOME_PREFETCH_PX;
  };
  let pumping = false;
  const pump = () => {
    pumping = false;
    if (!near()) return;
    buildOne();
    if (next < pieces.length) buildOne();
    if (done()) return;
    pumping = true;
    requestAnimationFrame(pump);
  };
  const observer = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && !pumping) pump();
  }, { root: scroller(), rootMargin: `0px 0px ${HOME_PREFETCH_PX}px 0px` });
  flowObserver = observer;
  observer.observe(marker);
}

// Shows `view` with the filters reset to one collection (or all) and the
// search emptied.
function showFresh(view, collection) {
  state.view = view;
  state.projectId = null;
  state.collection = collection;
  state.category = 'all';
  state.q = '';
  $('#q').value = '';
  state.selected = null;
  scrollTop();
  render();
}

export function goCollection(name) {
  const known = state.products.some((p) => p.collection === name);
  showFresh('grid', known ? name : 'all');
}

export function goHome() {
  progress.built = 0;
  showFresh('home', 'all');
}

// ---- header ----

export function applyBrandHeader() {
  const b = state.brand;
  $('#footRenderer').textContent = b && b.renderer ? b.renderer : '';
  const foot = $('#railFoot');
  foot.replaceChildren();
  if (!b) return;
  const line = (cls, text) => {
    const d = document.createElement('div');
    d.className = cls;
    d.textContent = text;
    foot.append(d);
  };
  line('rail-foot-name', b.name);
  // The version the brand list names is the server's: with nothing of the
  // brand here, no catalogue of that version is on this computer.
  if (activeCatalogAbsent()) line('rail-foot-line', CATALOG_ABSENT_TEXT);
  else if (b.catalog_version) line('rail-foot-line', 'Katalog sürümü ' + b.catalog_version);
  const meta = [b.renderer, b.units].filter(Boolean).join(' · ');
  if (meta) line('rail-foot-line', meta);
  if (G.MODE === 'offline') line('rail-foot-line', 'çevrimdışı');
}

// ---- the target host ----

// After the target host changed: the SketchUp filter follows a SketchUp
// target when the brand has SketchUp models, and the screen is drawn again.
export function followHost() {
  state.onlySketchup = state.host === 'sketchup' && state.products.some(hasSketchup);
  if (state.brand && (G.MODE === 'online' || G.MODE === 'offline')) {
    try { render(); } catch { /* the next render catches up */ }
  }
}

// ---- rail collapse ----

const RAIL_KEY = 'tarn.railCollapsed';
const isMac = /Mac/.test(navigator.platform || '');

function setRail(collapsed, store) {
  const app = $('#app');
  const toggle = $('#railToggle');
  app.classList.toggle('rail-collapsed', collapsed);
  const label = collapsed ? 'Kenar çubuğunu göster' : 'Kenar çubuğunu gizle';
  toggle.setAttribute('aria-label', label);
  toggle.title = label + ' (' + (isMac ? '⌘B' : 'Ctrl+B') + ')';
  toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
  const rail = $('#rail');
  rail.inert = collapsed;
  if (collapsed && rail.contains(document.activeElement)) toggle.focus();
  if (store) storeFlag(RAIL_KEY, collapsed);
}

function libraryShown() {
  if ($('#app').hidden || !$('#brandPick').hidden || !$('#brandSplash').hidden) return false;
  if (document.querySelector('.modal.on')) return false;
  const legal = $('#legalDialog');
  return !legal || legal.hidden;
}

export function setupLibrary() {
  setRail(storedFlag(RAIL_KEY), false);
  $('#railToggle').addEventListener('click', () => setRail(!$('#app').classList.contains('rail-collapsed'), true));
  document.addEventListener('keydown', (e) => {
    const mod = isMac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (!mod || e.altKey || e.shiftKey || e.repeat || (e.key !== 'b' && e.key !== 'B')) return;
    if (!libraryShown()) return;
    e.preventDefault();
    setRail(!$('#app').classList.contains('rail-collapsed'), true);
  });
  $('#homeBtn').addEventListener('click', goHome);
  scroller().addEventListener('scroll', () => placeWindow(), { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(resizeWindow).observe(scroller());
  $('#grid').addEventListener('focusout', (e) => {
    const pinned = win.pinned;
    if (pinned && pinned.card.contains(e.target) && !pinned.card.contains(e.relatedTarget)) unpin();
  });
}

export { sortedCollections };

// What other scripts of the page reach: the workspace fills in the hooks, the
// catalogue administration raises the hero revision after replacing a hero.
window.tarnLibrary = Object.freeze({
  hooks, heroes, imageStats, gridWindow, goHome, goCollection, selectProduct, resolveImage, makeCard, showCardPicture,
});
