// The catalogue screens' pure helpers (src/app/library/catalog.js) and the
// taxonomy data files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  fromBackend, visibleProducts, sortedCollections, orderedCollectionNames, homePieces, byUpdatedDesc, luminance,
  themeValues, foldTaxonomy, canonicalEntry, gridTitle, dimsText, categoryCounts, emptyGridText, syncFootText, specRows,
} from '../../src/app/library/catalog.js';
import { syncLineText, stampAge, SYNC_HOLDS_MS } from '../../src/app/frame/sync-line.js';
import { trDateTime } from '../../src/app/frame/helpers.js';
import { inZone } from './zone.mjs';

const data = (name) => JSON.parse(readFileSync(new URL('../../src/assets/data/' + name, import.meta.url), 'utf8'));

const row = (sku, extra = {}) => ({
  id: 'id-' + sku, sku, name: 'Ürün ' + sku, collection: 'A', category: 'Koltuk', w_cm: 80, d_cm: 90, h_cm: 75,
  version: '1', updated_at: '2026-01-01T10:00:00Z', materials: [], colors: [], local_state: 'cloud', ...extra,
});
const P = (sku, extra) => fromBackend(row(sku, extra));
const all = { q: '', collection: 'all', category: 'all', onlySketchup: false };

// The panel's "Sürüm" line dates the version on the day where the user is:
// a product updated at 00:25 on 16 December in Istanbul reads 16.12.2026.
test('specRows: the version\'s date is the day where the user is', () => {
  const p = P('X-1', { version: '3', updated_at: '2026-12-15T21:25:00Z' });
  inZone('Europe/Istanbul', () => assert.deepEqual(specRows(p).at(-1), ['Sürüm', 'v3 · 16.12.2026']));
  inZone('UTC', () => assert.deepEqual(specRows(p).at(-1), ['Sürüm', 'v3 · 15.12.2026']));
});

test('fromBackend fills the defaults and keeps only active variants', () => {
  const p = fromBackend({
    ...row('X-1'), images: [], local_thumb: '/c/thumbs/b/x-1.webp', poly_count: undefined,
    product_variants: [{ id: 'a', is_active: true }, { id: 'b', is_active: false }],
  }, (x) => 'asset:' + x);
  assert.equal(p.imageCount, 1);
  assert.equal(p.thumb, 'asset:/c/thumbs/b/x-1.webp');
  assert.equal(p.poly, 0);
  assert.equal(p.updated, '2026-01-01');
  assert.equal(p.healthStatus, 'pending');
  assert.deepEqual(p.variants.map((v) => v.id), ['a']);
  assert.deepEqual(p.models, {});
  assert.equal(p.subcategory, null);
  assert.equal(fromBackend({ ...row('X-2'), images: ['a', 'b', 'c'] }).imageCount, 3);
  assert.equal(fromBackend(row('X-3')).thumb, null);
  assert.equal(dimsText(p), '80×90×75 cm');
});

test('filters: collection and category, the host filter, Turkish search', () => {
  const products = [
    P('NV-1', { collection: 'A', category: 'Sandalye', host_models: { sketchup: { path: 'x' } } }),
    P('NV-2', { collection: 'B', category: 'Sandalye', colors: ['KIRMIZI IŞIK'] }),
    P('NV-3', { collection: 'A', category: 'Masa', materials: ['Meşe'], name: 'IŞIKLI MASA' }),
  ];
  const skus = (f) => visibleProducts(products, { ...all, ...f }).map((p) => p.sku);
  assert.deepEqual(skus({ collection: 'A' }), ['NV-1', 'NV-3']);
  assert.deepEqual(skus({ category: 'Sandalye' }), ['NV-1', 'NV-2']);
  assert.deepEqual(skus({ q: 'ış' }), ['NV-2', 'NV-3']);       // upper-case I becomes ı
  assert.deepEqual(skus({ q: 'IŞIK' }), ['NV-2', 'NV-3']);
  assert.deepEqual(skus({ q: 'ışık' }), ['NV-2', 'NV-3']);
  // Typed without Turkish letters, or with them where the name has none.
  assert.deepEqual(skus({ q: 'isik' }), ['NV-2', 'NV-3']);
  assert.deepEqual(skus({ q: 'mese' }), ['NV-3']);
  const sofas = [P('K-1', { name: 'Üçlü kanepe' }), P('K-2', { name: 'Uclu Kose Kanepe' }), P('K-3', { name: 'İkili kanepe' })];
  const found = (q) => visibleProducts(sofas, { ...all, q }).map((p) => p.sku);
  for (const [q, want] of [['uclu kanepe', ['K-1']], ['üçlü', ['K-1', 'K-2']], ['ÜÇLÜ KÖŞE', ['K-2']], ['ikili', ['K-3']],
    ['IKILI', ['K-3']], ['  kanepe ', ['K-1', 'K-2', 'K-3']]]) assert.deepEqual(found(q), want, q);
  assert.deepEqual(skus({ q: 'meşe' }), ['NV-3']);              // by material
  assert.deepEqual(skus({ q: 'nv-2' }), ['NV-2']);              // by SKU
  assert.deepEqual(skus({ onlySketchup: true }), ['NV-1']);
  // Without any SketchUp model the host filter is ignored.
  const none = products.slice(1);
  assert.equal(visibleProducts(none, { ...all, onlySketchup: true }).length, 2);
  // A variant's own SketchUp model counts.
  const v = P('NV-9', { product_variants: [{ id: 'v', is_active: true, host_models: { sketchup: {} } }] });
  assert.deepEqual(visibleProducts([v, ...none], { ...all, onlySketchup: true }).map((p) => p.sku), ['NV-9']);
  // Workspace views narrow through their hook.
  assert.deepEqual(visibleProducts(products, all, (p) => p.sku === 'NV-3').map((p) => p.sku), ['NV-3']);
});

test('collections: brand order, names without records alphabetically, categories by first appearance', () => {
  const cols = [{ id: 'a', name: 'A', sort_order: 2 }, { id: 'b', name: 'B', sort_order: 1 }, { id: 'z', name: 'Z' },
    { id: 'e', name: 'Empty', sort_order: 0 }];
  assert.deepEqual(sortedCollections(cols).map((c) => c.id), ['z', 'e', 'b', 'a']);
  const products = [P('1', { collection: 'A', category: 'Masa' }), P('2', { collection: 'B' }), P('3', { collection: 'Çam' }),
    P('4', { collection: 'Cam' }), P('5', { collection: 'Ada', category: 'Masa' }), P('6', { collection: '' })];
  assert.deepEqual(orderedCollectionNames(products, cols), ['B', 'A', 'Ada', 'Cam', 'Çam']);
  assert.deepEqual(categoryCounts(products), [['Masa', 2], ['Koltuk', 4]]);
});

test('home pieces: collections in order, a hero then pieces of 9 newest first, empty collections skipped', () => {
  const products = [];
  for (let i = 0; i < 20; i += 1) products.push(P('A-' + i, { collection: 'A', updated_at: `2026-01-${String(i + 1).padStart(2, '0')}` }));
  products.push(P('B-1', { collection: 'B' }), P('X-1', { collection: 'Unknown' }));
  const pieces = homePieces(products, [{ id: 'a', name: 'A', sort_order: 2 }, { id: 'b', name: 'B', sort_order: 1 },
    { id: 'c', name: 'C', sort_order: 0 }]);
  assert.deepEqual(pieces.map((p) => p.kind + ':' + p.collection.name + (p.products ? ':' + p.products.length : '')),
    ['hero:B', 'cards:B:1', 'hero:A', 'cards:A:9', 'cards:A:9', 'cards:A:2']);
  assert.equal(pieces[3].products[0].sku, 'A-19');
  // Equal dates keep the catalogue order.
  const same = [P('1'), P('2'), P('3', { updated_at: '2027-01-01' })];
  assert.deepEqual(byUpdatedDesc(same).map((p) => p.sku), ['3', '1', '2']);
});

test('grid titles by precedence', () => {
  const s = { view: 'grid', collection: 'all', category: 'all' };
  assert.equal(gridTitle(s), 'Tüm ürünler');
  assert.equal(gridTitle({ ...s, category: 'Sandalye' }), 'Sandalye');
  assert.equal(gridTitle({ ...s, collection: 'Fjord', category: 'Sandalye' }), 'Fjord koleksiyonu');
  assert.equal(gridTitle({ ...s, view: 'project', collection: 'Fjord' }), 'Proje');
  assert.equal(gridTitle({ ...s, view: 'project' }, 'Ofis'), 'Ofis');
  assert.equal(gridTitle({ ...s, view: 'favorites' }), 'Favoriler');
});

test('an empty grid says a search found nothing, not that a project or the favourites are empty', () => {
  const none = 'Eşleşen ürün yok. Filtreleri değiştirin veya aramayı temizleyin.';
  const cases = [
    ['project', '', 'Bu projede henüz ürün yok.'],
    ['favorites', '', 'Henüz favori ürün yok.'],
    ['project', 'NV-1005', none],
    ['favorites', 'sehpa', none],
    ['grid', '', none],
  ];
  for (const [view, q, want] of cases) assert.equal(emptyGridText(view, q), want, view + ' ' + q);
});

test('brand theme: valid colours written, others removed; logo polarity, scheme and accent text', () => {
  const light = themeValues({ ink: '#FFF', brass: '#e8d5a8', paper: 'nope' });
  assert.equal(light.vars['--ink'], '#FFFFFF');
  assert.equal(light.vars['--paper'], null);
  assert.equal(light.vars['--btn-bg'], null);
  assert.equal(light.logoInvert, '1');
  assert.equal(light.scheme, 'light');
  assert.equal(light.brassFg, '#0A0A0A');
  const dark = themeValues({ ink: '1f2a30', brass: '#5f3a20' });
  assert.equal(dark.logoInvert, '0');
  assert.equal(dark.scheme, 'dark');
  assert.equal(dark.brassFg, '#FFFFFF');
  // No ink: the default light ground applies.
  const none = themeValues(null);
  assert.equal(none.vars['--ink'], null);
  assert.equal(none.scheme, 'light');
  assert.equal(none.logoInvert, '1');
  // WCAG luminance with the 0.4 threshold: #b3a075 comes out at 0.36, so its
  // accent text is white.
  assert.ok(Math.abs(luminance('#b3a075') - 0.3605) < 0.001);
  assert.equal(themeValues({ brass: '#b3a075' }).brassFg, '#FFFFFF');
  assert.equal(luminance('#000'), 0);
  assert.equal(luminance('#fff'), 1);
  assert.equal(luminance('red'), null);
});

test('taxonomy data files: 18 colours and 72 materials with unique ids', () => {
  const colors = data('colors.json');
  const materials = data('materials.json');
  assert.equal(colors.length, 18);
  assert.equal(materials.length, 72);
  for (const list of [colors, materials]) assert.equal(new Set(list.map((e) => e.id)).size, list.length);
  for (const c of colors) assert.match(c.hex, /^#[0-9A-F]{6}$/);
  const groups = [...new Set(materials.map((m) => m.group))];
  assert.deepEqual(groups, ['Döşeme', 'Ahşap ve doğal lif', 'Metal', 'Taş ve mineral', 'Cam', 'Polimer', 'Dolgu', 'Yüzey ve kaplama']);
  assert.deepEqual(materials.find((m) => m.id === 'stainless-steel').parents, ['metal', 'steel']);
  assert.deepEqual(colors[0].ambiguous, ['kahve']);
});

test('taxonomy keys and canonical lookup', () => {
  const colors = data('colors.json');
  const materials = data('materials.json');
  assert.equal(foldTaxonomy('çam'), 'pine');
  assert.equal(foldTaxonomy('Çam ağacı'), 'pine agaci');
  assert.equal(foldTaxonomy('çamur'), 'camur');
  assert.equal(foldTaxonomy('âbc'), 'abc');
  assert.equal(foldTaxonomy('IŞIK'), 'isik');
  assert.equal(canonicalEntry(materials, 'çam').label, 'Çam');
  assert.equal(canonicalEntry(materials, 'cam').label, 'Cam');
  assert.equal(canonicalEntry(materials, 'pine').label, 'Çam');
  assert.equal(canonicalEntry(materials, 'BOUCLÉ').label, 'Bukle');
  assert.equal(canonicalEntry(colors, 'KIRMIZI').label, 'Kırmızı');
  assert.equal(canonicalEntry(colors, 'off white').label, 'Beyaz');
  assert.equal(canonicalEntry(colors, 'fuşya'), null);
});

test('the footer after a synchronisation counts what changed in the grid, not what the back end fetched', () => {
  const p = (id, stamp) => ({ id, stamp });
  const held = [p('a', '2026-01-01T10:00:00Z'), p('b', '2026-01-01T10:00:00Z'), p('c', '2026-01-02T09:00:00Z')];
  const cases = [
    // a delta that changed one product and removed another
    [false, held, [p('a', '2026-01-03T08:00:00Z'), p('b', '2026-01-01T10:00:00Z')], 'senkron · 2 değişiklik'],
    // a delta run whole (its local file was lost): every product came back, none changed
    [false, held, held.map((x) => ({ ...x })), 'katalog güncel'],
    // a new product
    [false, held, [...held, p('d', '2026-01-04T08:00:00Z')], 'senkron · 1 değişiklik'],
    // nothing was shown before: the count of what is there now
    [false, [], held, 'katalog güncel · 3 ürün'],
    [true, held, held, 'katalog güncel · 3 ürün'],
  ];
  for (const [full, before, after, want] of cases) assert.equal(syncFootText(full, before, after), want);
});

test('an empty grid of a brand whose catalogue could not be fetched does not call the brand empty', () => {
  const none = 'Katalog alınamadı; bu bilgisayarda bu markanın ürünü yok.';
  assert.equal(emptyGridText('all', '', true), none);
  // Nor the user's favourites of it, which show only with their products.
  assert.equal(emptyGridText('favorites', '', true), none);
  assert.equal(emptyGridText('favorites', 'kanepe', true), none);
  // A project's items show without the catalogue (as placeholder cards).
  assert.equal(emptyGridText('project', '', true), 'Bu projede henüz ürün yok.');
});

test('the status bar\'s catalogue line does not say "güncel" once the connection is known to be lost', () => {
  const at = Date.UTC(2026, 2, 3, 12, 4);
  const cases = [
    ['katalog güncel · 314 ürün', at, false, 'katalog güncel · 314 ürün'],
    ['senkron başarısız', null, false, 'senkron başarısız'],
    ['katalog güncel · 314 ürün', at, true, `sunucuya ulaşılamıyor · son senkron ${trDateTime(at)}`],
    ['senkron · 2 değişiklik', at, true, `sunucuya ulaşılamıyor · son senkron ${trDateTime(at)}`],
    // No synchronisation of the brand went through since the page loaded.
    ['senkron başarısız', null, true, 'sunucuya ulaşılamıyor · katalog denetlenemedi'],
    ['', null, true, 'sunucuya ulaşılamıyor · katalog denetlenemedi'],
  ];
  for (const [text, syncedAt, lost, want] of cases) assert.equal(syncLineText(text, syncedAt, lost), want, `${text}, ${lost}`);
});

test('the catalogue line does not say "güncel" once the last synchronisation is older than its hour', () => {
  const at = Date.UTC(2026, 2, 3, 12, 4);
  const cases = [
    // [text, syncedAt, lost, stale, line]
    ['katalog güncel · 314 ürün', at, false, false, 'katalog güncel · 314 ürün'],
    ['katalog güncel · 314 ürün', at, false, true, `son senkron ${trDateTime(at)}`],
    ['katalog güncel', at, false, true, `son senkron ${trDateTime(at)}`],
    ['senkron · 2 değişiklik', at, false, true, `son senkron ${trDateTime(at)}`],
    ['katalog güncel · 314 ürün', at, true, true, `sunucuya ulaşılamıyor · son senkron ${trDateTime(at)}`],
  ];
  for (const [text, syncedAt, lost, stale, want] of cases) {
    assert.equal(syncLineText(text, syncedAt, lost, stale), want, `${text}, ${lost}, ${stale}`);
  }
  // The age is the longer of the two clocks': a wall clock set back an
  // hour, or a computer asleep for a night (the page's monotonic clock
  // stands still meanwhile), does not make the synchronisation young.
  const then = { wall: 1_000_000_000, mono: 5_000 };
  const hour = SYNC_HOLDS_MS;
  assert.equal(stampAge(then, { wall: then.wall + 60_000, mono: then.mono + 60_000 }), 60_000);
  assert.equal(stampAge(then, { wall: then.wall - hour, mono: then.mono + hour + 1 }), hour + 1);
  assert.equal(stampAge(then, { wall: then.wall + 9 * hour, mono: then.mono + 1000 }), 9 * hour);
  assert.equal(stampAge(null), Infinity);
});
