// Brand entry: the splash, the brand's theme and identity, the selection that
// reads the local catalogue and the synchronisation in the background.
import { $, invoke, toast, render, fileSrc, events } from '../frame/frame.js';
import { CATALOG_SYNCED_EVENT } from '../frame/catalog-fetch.js';
import { formerNamesOf } from '../frame/item-catalogs.js';
import { endBoot } from '../frame/curtain.js';
import { state, G } from '../frame/state.js';
import { errorText, brandInitials, parseHex } from '../frame/helpers.js';
import {
  waitForConnection, waitIfUnreached, connectionBack, onConnectionChange, connectionIsLost,
} from '../frame/connection.js';
import {
  showSyncLine, watchSyncLine, redrawSyncLine, pageStamp, stampAge, SYNC_HOLDS_MS,
} from '../frame/sync-line.js';
import { brandLogoSrc } from '../frame/brand-logo.js';
import { open, has } from '../frame/router.js';
import { views } from '../frame/views.js';
import { fromBackend as productFrom, themeValues, syncFootText } from './catalog.js';
import { resolveCollectionHero, resetHomeProgress, applyBrandHeader } from './library.js';

export const SPLASH_MIN_MS = 2000;

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// When each brand had its last full refresh since the page was loaded
// (pageStamp), and when a synchronisation of it was last begun.
const fullRefreshedBrands = new Map();
const syncBegun = new Map();
// The open brand's catalogue is refreshed whole once its last full refresh
// is an hour old, as it is when the brand is entered again; whether that is
// so is looked at every minute. A refresh that failed is tried again after
// REFRESH_RETRY_MS (one the server could not be reached for, once the
// connection is back).
export const REFRESH_CHECK_MS = 60 * 1000;
export const REFRESH_RETRY_MS = 10 * 60 * 1000;

export function fullRefreshDue(slug) {
  return stampAge(fullRefreshedBrands.get(slug)) > SYNC_HOLDS_MS;
}

// ---- theme ----

// What the page shows of a brand's record: the theme applied to the page
// and the name and logo of the header, as last applied.
const shown = { theme: undefined, name: undefined, logo: undefined };

export function applyBrandTheme(brand) {
  const root = document.documentElement;
  shown.theme = JSON.stringify((brand && brand.theme) ?? null);
  const t = themeValues(brand && brand.theme);
  for (const [name, value] of Object.entries(t.vars)) {
    if (value) root.style.setProperty(name, value);
    else root.style.removeProperty(name);
  }
  root.style.setProperty('--brass-fg', t.brassFg);
  root.style.setProperty('--logo-invert', t.logoInvert);
  root.style.colorScheme = t.scheme;
}

// A brand choice card in the brand's own colours (each only when valid).
export function paintBrandCard(card, brand) {
  const theme = brand && brand.theme && typeof brand.theme === 'object' ? brand.theme : {};
  for (const [key, name] of [['ink', '--ink'], ['paper', '--paper'], ['brass', '--brass']]) {
    const c = parseHex(theme[key]);
    if (c) card.style.setProperty(name, `rgb(${c.r}, ${c.g}, ${c.b})`);
  }
}

// The open brand's record read again from the brand list, so that colours,
// a name and a logo an administrator changed reach a signed-in user on the
// next entry into the brand or the next refresh, without reloading the
// page. Runs after a selection has settled. What is compared is what the
// page shows: the brand list may have brought the new record meanwhile
// (the session's periodic check reads it) without anything applying it.
export async function followBrandRecord(slug) {
  if (G.MODE !== 'online' || !has('refreshMemberships')) return;
  if (!(await open('refreshMemberships'))) return;
  const now = state.brand;
  if (!now || now.slug !== slug) return;
  if (JSON.stringify(now.theme ?? null) !== shown.theme) applyBrandTheme(now);
  if (now.logo_url !== shown.logo || now.name !== shown.name) applyBrandIdentity(now);
  applyBrandHeader();
}

// ---- splash ----

let splashFor = null;

export function showBrandSplash(brand) {
  applyBrandTheme(brand);
  splashFor = brand;
  const splash = $('#brandSplash');
  const logo = $('#splashLogo');
  logo.removeAttribute('src');
  logo.hidden = true;
  logo.onload = null;
  $('#splashMark').classList.remove('loaded');
  $('#splashInitials').textContent = brandInitials(brand.name);
  $('#splashName').textContent = brand.name;
  const mark = $('#splashMark');
  mark.classList.remove('enter');
  void mark.offsetWidth; // restart the entry animation
  mark.classList.add('enter');
  splash.hidden = false;
  brandLogoSrc(brand.slug, brand.logo_url).then((src) => {
    if (!src || splashFor !== brand || splash.hidden) return;
    logo.onload = () => {
      if (splashFor !== brand) return;
      logo.hidden = false;
      mark.classList.add('loaded');
    };
    logo.src = src;
  });
}

export function hideBrandSplash() {
  splashFor = null;
  $('#brandSplash').hidden = true;
}

// ---- identity and header ----

export function applyBrandIdentity(brand) {
  shown.name = brand ? brand.name : undefined;
  shown.logo = brand ? brand.logo_url : undefined;
  const initials = $('#brandSwitchInitials');
  const swLogo = $('#brandSwitchLogo');
  const markLogo = $('#appMarkLogo');
  initials.textContent = brand ? brandInitials(brand.name) : '';
  initials.hidden = false;
  swLogo.hidden = true;
  swLogo.removeAttribute('src');
  markLogo.src = 'assets/img/brand/tarn-logo-mark.png';
  markLogo.classList.add('tarn-logo');
  $('#appMarkName').textContent = brand ? brand.name : '';
  // A long name is cut with an ellipsis: the whole of it in the tooltip.
  $('#appMarkName').title = brand ? brand.name : '';
  if (!brand) return;
  brandLogoSrc(brand.slug, brand.logo_url).then((src) => {
    if (!src || state.brand !== brand) return;
    swLogo.src = src;
    swLogo.hidden = false;
    initials.hidden = true;
    markLogo.src = src;
    markLogo.classList.remove('tarn-logo');
  });
}

// ---- selection and synchronisation ----

export function fromBackend(p) {
  return productFrom(p, fileSrc);
}

export async function readProducts(slug) {
  const products = await invoke('catalog_read', { brand: slug });
  return Array.isArray(products) ? products.map(fromBackend) : [];
}

// The products the brands' screens took from reads of their catalogues,
// by slug, each with its read's revision: a read names the revision it
// holds, and the back end answers "unchanged" (null) instead of the whole
// catalogue when nothing in it changed, so that going back to a brand just
// left takes the list it had instead of reading and building it anew. No
// screen changes a product's fields once it is made (only the addresses of
// the pictures fetched for it are added), so a list stays what its
// revision was. The brands read last, at most HELD_BRANDS of them.
const HELD_BRANDS = 2;
const held = new Map();

// A catalogue is read CATALOG_PAGE products at a time, each part taken in a
// task of its own, so that a brand of 20,000 products never holds the page
// for the whole of its parsing and building. The parts all come from one
// revision; when it changes meanwhile the read starts again, and after
// PAGED_READ_TRIES such starts it takes the whole in one reply.
export const CATALOG_PAGE = 1000;
const PAGED_READ_TRIES = 3;

// The catalogue of `slug` as {products, revision}; {products: null} when it
// is still the revision `known`; {left: true} when `wanted` says, between two
// parts, that the brand's screens no longer wait for it.
async function readCatalog(slug, known, wanted) {
  for (let attempt = 0; attempt < PAGED_READ_TRIES; attempt++) {
    const first = await invoke('catalog_read', { brand: slug, known, offset: 0, limit: CATALOG_PAGE });
    const revision = first && typeof first.revision === 'string' ? first.revision : null;
    if (first && first.products === null && known && revision === known) return { products: null, revision };
    if (!first || !Array.isArray(first.products) || revision === null) break;
    const total = Number.isInteger(first.total) ? first.total : first.products.length;
    const products = first.products.map(fromBackend);
    let whole = true;
    while (products.length < total) {
      if (!wanted()) return { left: true };
      const part = await invoke('catalog_read', { brand: slug, at: revision, offset: products.length, limit: CATALOG_PAGE });
      if (!part || part.revision !== revision || !Array.isArray(part.products) || part.products.length === 0) {
        whole = false;
        break;
      }
      for (const p of part.products) products.push(fromBackend(p));
    }
    if (whole) return { products, revision };
  }
  const reply = await invoke('catalog_read', { brand: slug, known });
  const revision = reply && typeof reply.revision === 'string' ? reply.revision : null;
  if (reply && reply.products === null && known) return { products: null, revision };
  return { products: reply && Array.isArray(reply.products) ? reply.products.map(fromBackend) : [], revision };
}

// The brand's products as its screens take them: read whole, or the list
// they hold when the catalogue is still what it was when that was read.
// `wanted`: whether the screens still wait for it (a read of a brand left
// meanwhile stops and gives nothing to keep).
async function readHeldProducts(slug, wanted = () => true) {
  const known = held.get(slug) || null;
  const read = await readCatalog(slug, known ? known.revision : '', wanted);
  if (read.left) return { products: [], keep: () => {} };
  const revision = read.revision;
  const products = read.products === null ? known.products : read.products;
  const keep = () => {
    held.delete(slug);
    if (revision === null) return;
    held.set(slug, { products, revision });
    for (const old of held.keys()) if (held.size > HELD_BRANDS) held.delete(old);
  };
  return { products, keep };
}

// The products of every brand the user may open, by slug in the brand
// list's order: the active brand's loaded products, the others read from
// their local catalogues (an unreadable one counts as empty).
export async function userCatalogs() {
  const out = new Map();
  const active = state.brand ? state.brand.slug : null;
  const slugs = (state.brands || []).map((b) => b && b.slug).filter((s) => typeof s === 'string' && s);
  if (active && !slugs.includes(active)) slugs.unshift(active);
  for (const slug of slugs) {
    if (slug === active) {
      out.set(slug, state.products || []);
      continue;
    }
    try {
      out.set(slug, await readProducts(slug));
    } catch {
      out.set(slug, []);
    }
  }
  return out;
}

// Whether the brand's catalogue has been brought to this computer: its local
// file is there and whole, with or without products. A read that fails
// counts as not here: nothing is known of it.
export async function catalogHere(slug) {
  try {
    return (await invoke('catalog_present', { brand: slug })) === true;
  } catch {
    return false;
  }
}

// What the screens that show a project's items decide by (the project
// cards, the batch window): every product of the user's local catalogues by
// id, with the slug of the brand whose catalogue holds it (a later brand of
// the list wins), the brands whose catalogue was never brought to this
// computer (no product, and none here), and the names the brands bore
// before (`formerNames`, slug → names). `except`: a brand left out.
export async function catalogStanding(except = null) {
  const found = new Map();
  const absentSlugs = new Set();
  for (const [slug, products] of await userCatalogs()) {
    if (slug === except) continue;
    for (const product of products) found.set(product.id, { product, slug });
    if (products.length === 0 && !(await catalogHere(slug))) absentSlugs.add(slug);
  }
  let formerNames = new Map();
  try {
    formerNames = formerNamesOf(await invoke('brand_former_names'));
  } catch {
    // none known: a stored name is taken for the brand that bears it now
  }
  return { found, absentSlugs, formerNames };
}

export async function reloadCollections(slug) {
  try {
    const list = await invoke('catalog_read_collections', { brand: slug });
    if (state.brand && state.brand.slug !== slug) return;
    state.collections = Array.isArray(list) ? list : [];
  } catch (e) {
    toast('Koleksiyonlar okunamadı', errorText(e));
  }
}

export async function selectBrand(slug, opts = {}) {
  const brand = state.brands.find((b) => b.slug === slug);
  if (!brand) return;
  state.brand = brand;
  applyBrandTheme(brand);
  state.view = 'home';
  state.projectId = null;
  state.collection = 'all';
  state.category = 'all';
  state.q = '';
  $('#q').value = '';
  state.selected = null;
  state.products = [];
  state.collections = [];
  // The status bar's line was the brand before's.
  showSyncLine(slug, '');
  resetHomeProgress();
  if (!opts.skipSave) {
    try {
      await invoke('set_settings', { selectedBrand: slug });
    } catch {
      // the saved choice is only a convenience
    }
  }
  applyBrandIdentity(brand);
  applyBrandHeader();
  const adminBrand = document.getElementById('peBrand');
  if (adminBrand && adminBrand.options && adminBrand.options.length > 0) adminBrand.value = slug;

  const read = await readHeldProducts(slug, () => state.brand === brand);
  const products = read.products;
  if (state.brand !== brand) return;
  // Offline, nothing is fetched: without its catalogue here nothing is known
  // of the brand (a catalogue brought here without products is an empty brand).
  const absent = G.MODE === 'offline' && products.length === 0 && !(await catalogHere(slug));
  if (state.brand !== brand) return;
  state.products = products;
  read.keep();
  state.catalogUnfetched = absent ? slug : null;
  await reloadCollections(slug);
  if (state.brand !== brand) return;
  render();

  if (has('loadWorkspace')) {
    Promise.resolve()
      .then(() => open('loadWorkspace'))
      .then(() => { if (state.selected) views.buildPanel(); })
      .catch((e) => console.error(e));
  }
  if (G.MODE !== 'offline') syncBrand(slug);
}

// The synchronisation running for a slug, so that a screen may wait for a
// brand's catalogue that is still on its way.
const syncing = new Map();

export function catalogSettled(slug) {
  return syncing.get(slug) || Promise.resolve();
}

export function syncBrand(slug, manual = false) {
  const run = runSync(slug, manual).finally(() => {
    if (syncing.get(slug) === run) syncing.delete(slug);
  });
  syncing.set(slug, run);
  return run;
}

async function runSync(slug, manual) {
  const full = manual || fullRefreshDue(slug);
  syncBegun.set(slug, pageStamp());
  const btn = $('#syncBtn');
  const current = () => state.brand && state.brand.slug === slug;
  const foot = (text, synced = false) => {
    if (current()) showSyncLine(slug, text, { synced });
  };
  if (manual) {
    btn.classList.add('spinning');
    btn.disabled = true;
  }
  foot(manual ? 'yenileniyor…' : 'senkron ediliyor…');
  const before = current() ? state.products : [];
  const skeleton = state.products.length === 0;
  if (skeleton && current()) {
    state.catalogLoading = true;
    render();
  }
  try {
    const n = await invoke(full ? 'catalog_refresh' : 'catalog_sync', { brand: slug });
    connectionBack();
    if (full) fullRefreshedBrands.set(slug, pageStamp());
    if (state.catalogUnfetched === slug) state.catalogUnfetched = null;
    // The footer tells what the grid holds: it changes with the grid, once
    // the new catalogue has been read, not while the grid still shows the
    // old one (or none).
    // A brand left meanwhile is not read: its screens are gone, and the
    // next entry into it reads what is there then.
    if ((n > 0 || full) && current()) {
      const read = await readHeldProducts(slug, current);
      if (current()) {
        state.products = read.products;
        read.keep();
        state.catalogLoading = false;
        await reloadCollections(slug);
        if (current()) {
          render();
          foot(syncFootText(full, before, state.products), true);
        }
      }
    } else if (current()) {
      foot('katalog güncel', true);
      const before = JSON.stringify(state.collections);
      await reloadCollections(slug);
      if (current() && JSON.stringify(state.collections) !== before) render();
    }
    if (manual) toast('Katalog yenilendi', n + ' ürün');
  } catch (e) {
    // The open brand's catalogue that the server could not be reached for
    // is fetched again when the connection is back. Offline since the
    // start, the way back online fetches it.
    if (current() && G.MODE === 'online') waitIfUnreached('catalog', e, () => fetchAgain(slug));
    if (current()) {
      foot('senkron başarısız');
      // With nothing of this brand on the computer, an empty grid is not
      // an empty brand: the screens say that the catalogue could not be had.
      if (state.products.length === 0 && !(await catalogHere(slug)) && current()) {
        state.catalogUnfetched = slug;
        state.catalogLoading = false;
        render();
      }
    }
    if (manual) toast('Yenilenemedi', errorText(e));
  } finally {
    if (manual) {
      btn.classList.remove('spinning');
      btn.disabled = false;
    }
    if (state.catalogLoading && current()) {
      state.catalogLoading = false;
      render();
    }
  }
}

// Once the connection is back: the catalogue of a brand still open, unless
// a synchronisation of it runs already.
function fetchAgain(slug) {
  if (!state.brand || state.brand.slug !== slug || G.MODE !== 'online') return;
  // Its logo may not have come either.
  if (state.brand.logo_url && $('#appMarkLogo').classList.contains('tarn-logo')) applyBrandIdentity(state.brand);
  return syncing.get(slug) || syncBrand(slug);
}

// The open brand's hourly refresh, without a click: what the refresh button
// does, once it is due (not while the brand choice is shown, offline, while
// the connection is lost, or while the brand's synchronisation runs). The
// status bar's line follows the time in any case.
function refreshWhenDue() {
  redrawSyncLine();
  const brand = state.brand;
  if (!brand || G.MODE !== 'online' || connectionIsLost()) return;
  const pick = document.getElementById('brandPick');
  if (pick && !pick.hidden) return;
  const slug = brand.slug;
  if (syncing.has(slug) || !fullRefreshDue(slug) || stampAge(syncBegun.get(slug)) < REFRESH_RETRY_MS) return;
  syncBrand(slug).catch(() => {});
  followBrandRecord(slug).catch(() => {});
}

// ---- entry ----

async function prefetchCollectionHeroes() {
  await Promise.all(state.collections.map((c) => resolveCollectionHero(c).catch(() => null)));
}

export async function enterBrandWithSplash(slug, options = {}) {
  const brand = state.brands.find((b) => b.slug === slug);
  if (!brand) return;
  showBrandSplash(brand);
  const selection = selectBrand(slug, options).then(() => Promise.all([prefetchCollectionHeroes(), followBrandRecord(slug)]));
  try {
    await Promise.all([selection, delay(SPLASH_MIN_MS)]);
  } catch (e) {
    hideBrandSplash();
    throw e;
  }
  enterCatalog();
  hideBrandSplash();
}

export function enterCatalog() {
  performance.mark('tarn:catalog-enter');
  open('stopMembershipPolling');
  $('#brandPick').hidden = true;
  endBoot('app');
  open('startLinkCheck');
  $('#syncBtn').hidden = false;
  $('#brandSwitchBtn').hidden = G.MODE === 'offline' && state.brands.length < 2;
  // The brand panel's button, dot, statistics and lists follow the brand.
  if (has('applyBrandRole')) open('applyBrandRole');
  render();
}

// A synchronisation that another screen ran (an export's) stored the open
// brand's catalogue while its screens say that it is not here (its own
// could not fetch it): they take it, as the export did. A synchronisation
// of the brand's own running takes it itself.
async function takeSyncedCatalog(payload) {
  const slug = payload && typeof payload === 'object' ? payload.brand : null;
  const current = () => !!state.brand && state.brand.slug === slug && state.catalogUnfetched === slug;
  if (typeof slug !== 'string' || !current() || syncing.has(slug)) return;
  let products;
  try {
    products = await readProducts(slug);
  } catch {
    return;
  }
  if (!current() || syncing.has(slug)) return;
  state.products = products;
  state.catalogUnfetched = null;
  await reloadCollections(slug);
  if (state.brand && state.brand.slug === slug) render();
}

export function setupBrandControls() {
  if (events) events.listen(CATALOG_SYNCED_EVENT, (e) => takeSyncedCatalog(e && e.payload));
  watchSyncLine();
  // Once the connection is known to be lost (whichever call met it), the
  // open brand's catalogue is fetched again when it is back: the status
  // bar then says what the catalogue is, not what it was before the loss.
  onConnectionChange((lost) => {
    if (lost && state.brand && G.MODE === 'online') {
      const slug = state.brand.slug;
      waitForConnection('catalog', () => fetchAgain(slug));
    }
  });
  $('#syncBtn').addEventListener('click', () => {
    if (!state.brand) return;
    const slug = state.brand.slug;
    syncBrand(slug, true);
    followBrandRecord(slug);
  });
  $('#brandSwitchBtn').addEventListener('click', () => {
    open('showBrandPick', state.brand ? state.brand.slug : null);
  });
  setInterval(refreshWhenDue, REFRESH_CHECK_MS);
}
