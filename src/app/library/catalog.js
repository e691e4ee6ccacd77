// Pure helpers of the catalogue screens: the page's product form, the
// filters, the orders of collections and products, the pieces of the home
// page, the brand theme's colour rules and the taxonomy lookup. No DOM and no
// globals, so node:test loads them.
import { plainFold, parseHex } from '../frame/helpers.js';
import { dimsText as frameDims, dateText } from '../frame/format.js';

// ---- products ----

const list = (v) => (Array.isArray(v) ? v : []);
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const text = (v, dflt = '') => (typeof v === 'string' ? v : dflt);
const num = (v, dflt = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : dflt);

// One product of `catalog_read` in the form every screen uses. `toSrc` turns
// a local path into a displayable address.
export function fromBackend(p, toSrc = (x) => x) {
  const images = list(p.images);
  return {
    id: text(p.id),
    sku: text(p.sku),
    name: text(p.name),
    collection: text(p.collection),
    category: text(p.category),
    subcategory: typeof p.subcategory === 'string' ? p.subcategory : null,
    w: num(p.w_cm),
    d: num(p.d_cm),
    h: num(p.h_cm),
    poly: num(p.poly_count),
    version: text(p.version),
    models: obj(p.models),
    hostModels: obj(p.host_models),
    cachedModels: list(p.cached_models),
    variants: list(p.product_variants).filter((v) => v && v.is_active === true),
    optionGroups: list(p.product_option_groups),
    healthStatus: text(p.health_status, 'pending'),
    updated: text(p.updated_at).slice(0, 10),
    stamp: text(p.updated_at),
    materials: list(p.materials).filter((m) => typeof m === 'string'),
    colors: list(p.colors).filter((c) => typeof c === 'string'),
    imageCount: images.length > 0 ? images.length : 1,
    thumb: p.local_thumb ? toSrc(p.local_thumb) : null,
    state: text(p.local_state, 'cloud'),
    cachedVersion: typeof p.cached_version === 'string' ? p.cached_version : null,
    pics: new Map(),
  };
}

// A SketchUp model on the product or on one of its variants.
export function hasSketchup(p) {
  if (obj(p.hostModels).sketchup) return true;
  return list(p.variants).some((v) => v && obj(v.host_models).sketchup);
}

// What the search compares: name, SKU, materials and colours, folded as
// the search folds (plainFold). Kept per product while its text stays.
const searchKeys = new WeakMap();
export function searchKey(p) {
  const source = [p.name, p.sku, list(p.materials).join(' '), list(p.colors).join(' ')].join(' ');
  const kept = p && typeof p === 'object' ? searchKeys.get(p) : null;
  if (kept && kept.source === source) return kept.key;
  const key = plainFold(source);
  if (p && typeof p === 'object') searchKeys.set(p, { source, key });
  return key;
}

// The products the grid shows. `f` holds the filters of the state; `inView`
// (workspace hook) says whether a product belongs to a favourites or project
// view and is absent for the catalogue views.
export function visibleProducts(products, f, inView = null) {
  const hostFilter = f.onlySketchup && products.some(hasSketchup);
  const q = plainFold(f.q).trim();
  return products.filter((p) => {
    if (hostFilter && !hasSketchup(p)) return false;
    if (inView && !inView(p)) return false;
    if (f.collection !== 'all' && p.collection !== f.collection) return false;
    if (f.category !== 'all' && p.category !== f.category) return false;
    if (q && !searchKey(p).includes(q)) return false;
    return true;
  });
}

// ---- collections ----

export function sortedCollections(collections) {
  return list(collections)
    .map((c, i) => [c, i])
    .sort((a, b) => (num(a[0].sort_order) - num(b[0].sort_order)) || (a[1] - b[1]))
    .map(([c]) => c);
}

const trCompare = (a, b) => a.localeCompare(b, 'tr');

// Collection names that occur on the products: those with a record in the
// brand's order, then the others alphabetically.
export function orderedCollectionNames(products, collections) {
  const present = new Set(products.map((p) => p.collection).filter(Boolean));
  const out = [];
  for (const c of sortedCollections(collections)) {
    if (present.has(c.name) && !out.includes(c.name)) out.push(c.name);
  }
  const rest = [...present].filter((n) => !out.includes(n)).sort(trCompare);
  return out.concat(rest);
}

// Distinct categories in order of first appearance, with their counts.
export function categoryCounts(products) {
  const counts = new Map();
  for (const p of products) if (p.category) counts.set(p.category, (counts.get(p.category) || 0) + 1);
  return [...counts];
}

export function countBy(products, key, value) {
  let n = 0;
  for (const p of products) if (p[key] === value) n += 1;
  return n;
}

// Newest first by `updated` (a date text); equal dates keep their order.
export function byUpdatedDesc(products) {
  return products
    .map((p, i) => [p, i])
    .sort((a, b) => (a[0].updated < b[0].updated ? 1 : a[0].updated > b[0].updated ? -1 : a[1] - b[1]))
    .map(([p]) => p);
}

export const HOME_CHUNK = 9;
export const HOME_INITIAL_TASKS = 4;
export const HOME_PREFETCH_PX = 900;

// The pieces of the home page's collection flow: per collection with
// products (in the brand's order) a hero piece, then one piece per 9 of its
// products, newest first.
export function homePieces(products, collections, chunk = HOME_CHUNK) {
  const groups = new Map();
  for (const p of products) {
    if (!p.collection) continue;
    if (!groups.has(p.collection)) groups.set(p.collection, []);
    groups.get(p.collection).push(p);
  }
  const pieces = [];
  const seen = new Set();
  for (const c of sortedCollections(collections)) {
    const items = groups.get(c.name);
    if (!items || seen.has(c.name)) continue;
    seen.add(c.name);
    pieces.push({ kind: 'hero', collection: c });
    const sorted = byUpdatedDesc(items);
    for (let i = 0; i < sorted.length; i += chunk) {
      pieces.push({ kind: 'cards', collection: c, products: sorted.slice(i, i + chunk) });
    }
  }
  return pieces;
}

// ---- texts ----

export function dimsText(p) {
  return `${frameDims(p.w, p.d, p.h)} cm`;
}

export function gridTitle(s, projectName) {
  if (s.view === 'favorites') return 'Favoriler';
  if (s.view === 'projects') return 'Projeler';
  if (s.view === 'project') return projectName || 'Proje';
  if (s.collection !== 'all') return s.collection + ' koleksiyonu';
  if (s.category !== 'all') return s.category;
  return 'Tüm ürünler';
}

// What an empty grid says; in the favourites and project views a search
// text that hides everything is what emptied it, not the view. `unfetched`:
// the brand has no product on this computer and its catalogue could not be
// fetched, so it is not known to be empty.
export function emptyGridText(view, q = '', unfetched = false) {
  if (!q && view === 'project') return 'Bu projede henüz ürün yok.';
  // Favourites show with their products: none is known without the catalogue.
  if (unfetched) return NO_CATALOG_TEXT;
  if (!q && view === 'favorites') return 'Henüz favori ürün yok.';
  return 'Eşleşen ürün yok. Filtreleri değiştirin veya aramayı temizleyin.';
}

export const NO_CATALOG_TEXT = 'Katalog alınamadı; bu bilgisayarda bu markanın ürünü yok.';

// The footer's line once a synchronisation's catalogue has been read. After
// a full refresh, or when the grid held nothing before, how many products
// there are. After a delta, how many products differ from those the grid
// held: the back end runs a delta as a full refresh when its local file was
// lost, and its answer then counts every product, not what changed.
export function syncFootText(full, before, after) {
  if (full || before.length === 0) return 'katalog güncel · ' + after.length + ' ürün';
  const held = new Map(before.map((p) => [p.id, p.stamp]));
  let changed = 0;
  for (const p of after) {
    if (!held.has(p.id) || held.get(p.id) !== p.stamp) changed++;
    held.delete(p.id);
  }
  changed += held.size;
  return changed > 0 ? 'senkron · ' + changed + ' değişiklik' : 'katalog güncel';
}

// ---- brand theme ----

export const THEME_VARS = Object.freeze([
  ['ink', '--ink'], ['paper', '--paper'], ['brass', '--brass'], ['btn_bg', '--btn-bg'], ['btn_fg', '--btn-fg'],
]);
export const DEFAULT_THEME = Object.freeze({
  ink: '#F7F7F5', paper: '#171717', brass: '#8A6A4A', btn_bg: '#171717', btn_fg: '#FFFFFF',
});

// WCAG 2.x relative luminance of a colour text, or null.
export function luminance(value) {
  const c = parseHex(value);
  if (!c) return null;
  const lin = (v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

const hex6 = ({ r, g, b }) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase();

// What a brand theme writes: each variable's value, or null to remove it (so
// the style sheet's default applies); the derived accent text colour, logo
// inversion and colour scheme from the resulting ground and accent.
export function themeValues(theme) {
  const t = obj(theme);
  const vars = {};
  for (const [key, name] of THEME_VARS) {
    const c = parseHex(t[key]);
    vars[name] = c ? hex6(c) : null;
  }
  const ink = vars['--ink'] || DEFAULT_THEME.ink;
  const brass = vars['--brass'] || DEFAULT_THEME.brass;
  const ground = luminance(ink);
  const light = ground === null || ground > 0.5;
  return {
    vars,
    brassFg: (luminance(brass) ?? 0) > 0.4 ? '#0A0A0A' : '#FFFFFF',
    logoInvert: ground !== null && ground > 0.5 ? '1' : '0',
    scheme: light ? 'light' : 'dark',
  };
}

// ---- taxonomies ----

// The pickers' matching key: Turkish lower-casing, "çam" as a whole word
// becomes "pine", ı becomes i, then every diacritic is dropped.
export function foldTaxonomy(value) {
  const lower = String(value ?? '').toLocaleLowerCase('tr-TR');
  const pine = lower.replace(/(?<!\p{L})çam(?!\p{L})/gu, 'pine');
  return pine.replace(/ı/g, 'i').normalize('NFKD').replace(/\p{M}/gu, '');
}

// The taxonomy entry a value names: the label under Turkish lower-casing,
// else the first entry whose label or alias has the same key. The keys of a
// taxonomy are made once (the panel and the suggestions ask for every colour
// of every product).
const taxonomyIndex = new WeakMap();
function indexOf(entries) {
  let index = taxonomyIndex.get(entries);
  if (index && index.length === entries.length) return index;
  index = { length: entries.length, byLabel: new Map(), byKey: new Map() };
  for (const e of entries) {
    const lower = String(e.label).toLocaleLowerCase('tr-TR');
    if (!index.byLabel.has(lower)) index.byLabel.set(lower, e);
    for (const name of [e.label, ...list(e.aliases)]) {
      const key = foldTaxonomy(name);
      if (!index.byKey.has(key)) index.byKey.set(key, e);
    }
  }
  taxonomyIndex.set(entries, index);
  return index;
}

export function canonicalEntry(entries, value) {
  const index = indexOf(entries);
  const v = String(value ?? '');
  return index.byLabel.get(v.toLocaleLowerCase('tr-TR')) || index.byKey.get(foldTaxonomy(v)) || null;
}

// ---- variants ----

// The option value ids a variant carries.
export function variantValues(v) {
  return list(v && v.product_variant_values).map((x) => x && x.option_value_id).filter((x) => typeof x === 'string');
}

// The variant the panel shows: none without variants; the recorded choice
// (marked unavailable when it left the catalogue); otherwise the first.
export function selectedVariant(p, recordedId) {
  const variants = list(p.variants);
  if (variants.length === 0) return null;
  if (recordedId) return variants.find((v) => v.id === recordedId) || { id: recordedId, unavailable: true };
  return variants[0];
}

// The option groups that have values, in their order.
export function choiceGroups(p) {
  return list(p.optionGroups)
    .filter((g) => list(g.product_option_values).length > 0)
    .map((g, i) => [g, i])
    .sort((a, b) => (num(a[0].sort_order) - num(b[0].sort_order)) || (a[1] - b[1]))
    .map(([g]) => ({ ...g, values: list(g.product_option_values).slice().sort((a, b) => num(a.sort_order) - num(b.sort_order)) }));
}

// The value of group `g` that variant `v` carries, or ''.
export function valueIn(g, v) {
  const carried = new Set(variantValues(v));
  const hit = g.values.find((x) => carried.has(x.id));
  return hit ? hit.id : '';
}

// The variant for a new choice `valueId` ('' = none) in group `groupId`,
// keeping the other choices of `current` where a variant allows it; null when
// no variant carries the choice.
export function matchVariant(p, current, groupId, valueId) {
  const groups = choiceGroups(p);
  const group = groups.find((g) => g.id === groupId);
  if (!group) return null;
  const groupIds = new Set(group.values.map((x) => x.id));
  const variants = list(p.variants);
  const candidates = valueId
    ? variants.filter((v) => variantValues(v).includes(valueId))
    : variants.filter((v) => !variantValues(v).some((id) => groupIds.has(id)));
  if (candidates.length === 0) return null;
  const others = current && !current.unavailable
    ? groups.filter((g) => g.id !== groupId).map((g) => valueIn(g, current)).filter(Boolean)
    : [];
  return candidates.find((v) => others.every((id) => variantValues(v).includes(id))) || candidates[0];
}

// "Ölçü", "Poligon", "Görsel" and "Sürüm" of the panel.
export function specRows(p) {
  return [
    ['Ölçü', `${frameDims(p.w, p.d, p.h, { sep: ' × ' })} cm`],
    ['Poligon', num(p.poly).toLocaleString('tr-TR')],
    ['Görsel', `${p.imageCount} açı`],
    // The day of the full stamp where the user is (`updated` is its UTC date).
    ['Sürüm', `v${p.version} · ${dateText(p.stamp || p.updated)}`],
  ];
}

// The send button's tooltip for a 3ds Max target: the cache note of the
// model the transfer takes (`cache`: its state and cached version; the
// product's own by default).
export function cacheNote(p, cache = { state: p.state, version: p.cachedVersion }) {
  if (cache.state === 'cached') return 'Model hazır — saniyeler içinde sahneye gelir';
  if (cache.state === 'update_available') return `Güncelleme mevcut — v${p.version} yayınlandı (yerelde v${cache.version || '?'})`;
  return 'Bulutta — ilk çekişte indirilir';
}
