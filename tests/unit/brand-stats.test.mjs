// The brand statistics' pure helpers (src/app/brand/stats-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bpDonem, statTiles, sparkBars, productTable, unusedTable, healthTable, companyTable, statsCsv, csvFileName,
  CSV_HEADER, fmtCount,
} from '../../src/app/brand/stats-helpers.js';
import { localStamp } from '../../src/app/frame/format.js';
import { inZone } from './zone.mjs';

const NOW = Date.parse('2026-05-10T12:34:56.789Z');

test('bpDonem: each period gives its start and bucket; all starts in 2024', () => {
  const cases = [
    [7, '2026-05-03T12:34:56.789Z', 'day'],
    [30, '2026-04-10T12:34:56.789Z', 'day'],
    [31, '2026-04-09T12:34:56.789Z', 'day'],
    [32, '2026-04-08T12:34:56.789Z', 'week'],
    [90, '2026-02-09T12:34:56.789Z', 'week'],
    [91, '2026-02-08T12:34:56.789Z', 'month'],
    [0, '2024-01-01T00:00:00.000Z', 'month'],
  ];
  for (const [days, from, bucket] of cases) {
    assert.deepEqual(bpDonem(days, NOW), { from, to: '2026-05-10T12:34:56.789Z', bucket }, `${days} days`);
  }
});

test('tiles: counts with Turkish grouping, numeric text read, the catalogue share rounded half up', () => {
  const tiles = statTiles({
    downloads: 12345, scene_uses: '7', previews: null, active_companies: 3, active_users: 'x',
    products_used: 1, active_products: 8,
  });
  assert.deepEqual(tiles.map((t) => t.value), ['12.345', '7', '0', '3', '0', '%13']);
  assert.equal(tiles[5].tip, '1 / 8 ürün en az bir kez indirildi');
  assert.equal(statTiles({ products_used: 1, active_products: 200 })[5].value, '%1'); // 0.5 rounds up
  // No overview: zeros, and a dash for the catalogue share.
  assert.deepEqual(statTiles(null).map((t) => t.value), ['0', '0', '0', '0', '0', '—']);
});

test('tiles say how much of their count lies outside the product table, which lists the catalogue only', () => {
  const overview = { downloads: 83, scene_uses: 10, previews: 5, products_used: 4, active_products: 10 };
  const products = [
    { sku: 'A', downloads: 50, scene_uses: 6, previews: 5 },
    { sku: 'B', downloads: '30', scene_uses: 4, previews: 0 },
    { sku: 'C', downloads: 0, scene_uses: 0, previews: 0 },
  ];
  const tiles = statTiles(overview, products);
  assert.deepEqual(tiles.map((t) => t.note), ['3 tanesi katalog dışı ürünlerde', null, null, null, null, null]);
  assert.match(tiles[0].tip, /Ürünler tablosu ve CSV yalnızca katalogdaki ürünleri sayar\.$/);
  // The share counts the listed products that were downloaded: 2 of 10.
  assert.equal(tiles[5].value, '%20');
  assert.equal(tiles[5].tip, '2 / 10 ürün en az bir kez indirildi');
  assert.deepEqual(statTiles(overview).map((t) => t.note), [null, null, null, null, null, null]);
});

test('chart geometry: slots, widths with two decimals, heights against the largest value', () => {
  const one = sparkBars([{ bucket: '2026-05-01', downloads: 4, scene_uses: 0 }]);
  assert.deepEqual(one.map(({ cls, x, y, width, height }) => ({ cls, x, y, width, height })), [
    { cls: 'dl', x: '0.60', y: 4, width: '358.80', height: 112 },
    { cls: 'sc', x: '360.60', y: 116, width: '358.80', height: 0 },
  ]);
  assert.match(one[0].title, / · indirme: 4$/);
  assert.match(one[1].title, / · sahne: 0$/);

  // A value too small to reach one unit still shows a bar of height 1.
  const small = sparkBars([{ downloads: 1000, scene_uses: 1 }, { downloads: 0, scene_uses: 0 }]);
  assert.equal(small[1].height, 1);
  assert.equal(small[1].y, 116);
  assert.equal(small[2].x, '360.60');
  assert.equal(small[3].x, '540.60');
  assert.equal(small[0].width, '178.80');

  // All zero: scale 1, only zero-height bars.
  assert.ok(sparkBars([{ downloads: 0, scene_uses: 0 }, {}]).every((b) => b.height === 0 && b.y === 116));
  // Many buckets: the width never falls below 1.
  assert.equal(sparkBars(Array.from({ length: 1000 }, () => ({ downloads: 1 })))[0].width, '1.00');
  assert.deepEqual(sparkBars([]), []);
  assert.deepEqual(sparkBars(null), []);
});

test('product tables: used products, never-downloaded ones, a product in both', () => {
  const products = [
    { name: 'Koltuk', sku: 'K1', collection: 'Oslo', category: 'Oturma', previews: 3, downloads: 0, scene_uses: 0, companies: 0, last_download: null },
    { name: 'Masa', sku: 'M1', collection: 'Oslo', previews: 0, downloads: '1200', scene_uses: 2, companies: 1, last_download: '2026-05-01T10:00:00Z' },
    { name: 'Lamba', sku: 'L1', previews: 0, downloads: 0 },
  ];
  const used = productTable(products);
  assert.deepEqual(used.rows.map((r) => r[1]), ['K1', 'M1']);
  assert.equal(used.rows[0][7], '—');
  assert.equal(used.rows[1][4], '1.200');
  assert.equal(used.numFrom, 3);
  const unused = unusedTable(products);
  assert.deepEqual(unused.rows.map((r) => r[1]), ['K1', 'L1']);
  assert.deepEqual(unused.rows[1], ['Lamba', 'L1', undefined, undefined, '0']);
  assert.equal(companyTable([{ company: 'Ofis', last_activity: 'dün' }]).rows[0][4], '—');
});

test('health: totals row, success rate, failures per code; without totals a dash', () => {
  const health = healthTable([
    { error_code: 'E_SCALE', oks: 0, fails: 2 },
    { error_code: null, oks: 17, fails: 3 },
    { error_code: 'E_MISSING', oks: 0, fails: 1 },
  ]);
  assert.deepEqual(health.rows, [
    ['Başarılı aktarım', '17'], ['Başarı oranı', '%85'], ['E_SCALE', '2'], ['E_MISSING', '1'],
  ]);
  assert.deepEqual(healthTable([{ error_code: 'E1', fails: 4 }]).rows,
    [['Başarılı aktarım', '0'], ['Başarı oranı', '—'], ['E1', '4']]);
});

test('CSV: byte order mark, a header in the table\'s words, every product quoted with quotes doubled, CR LF between lines', () => {
  const csv = statsCsv([
    { sku: 'K1', name: 'Koltuk "Oslo"; geniş', collection: 'Oslo', category: null, previews: 3, downloads: 0,
      scene_uses: 0, companies: 0, last_download: null },
    { sku: 'M1', name: 'Masa', collection: 'Bergen', category: 'Masa', previews: 0, downloads: 12, scene_uses: '2',
      companies: 1, last_download: '2026-05-01T10:00:00.5+03:00' },
  ]);
  assert.equal(csv,
    '\uFEFFKod;Ürün;Koleksiyon;Kategori;İnceleme;İndirme;Sahne;Firma;Son indirme\r\n' +
    '"K1";"Koltuk ""Oslo""; geniş";"Oslo";"";"3";"0";"0";"0";""\r\n' +
    '"M1";"Masa";"Bergen";"Masa";"0";"12";"2";"1";"' + localStamp('2026-05-01T10:00:00.5+03:00') + '"');
  assert.equal(statsCsv([]), '\uFEFF' + CSV_HEADER + '\r\n');
  // A product named as a formula comes out as text; its counts stay numbers.
  assert.equal(statsCsv([{ sku: '-K2', name: '=HYPERLINK("http://ornek.invalid","Nora")', collection: '@Oslo',
    category: '+Masa', previews: -3, downloads: '4', scene_uses: 0, companies: 0, last_download: null }]),
  '\uFEFF' + CSV_HEADER + '\r\n' +
    '"\'-K2";"\'=HYPERLINK(""http://ornek.invalid"",""Nora"")";"\'@Oslo";"\'+Masa";"-3";"4";"0";"0";""');
  assert.equal(csvFileName('nordvik', NOW), 'nordvik-urun-istatistik-2026-05-10.csv');
  assert.equal(fmtCount(1234567), '1.234.567');
});

// A download at 00:25 on 16 December in Istanbul: the CSV's last download
// and its file name say the 16th, as the table on screen does.
test('CSV: its dates are the days where the user is', () => {
  inZone('Europe/Istanbul', () => {
    const at = '2026-12-15T21:25:00Z';
    const row = { sku: 'M1', name: 'Masa', previews: 0, downloads: 1, scene_uses: 0, companies: 1, last_download: at };
    assert.ok(statsCsv([row]).endsWith('"2026-12-16T00:25:00+03:00"'));
    assert.equal(productTable([row]).rows[0].at(-1), '16.12.2026');
    assert.equal(csvFileName('nordvik', Date.parse(at)), 'nordvik-urun-istatistik-2026-12-16.csv');
  });
});
