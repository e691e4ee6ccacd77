// Pure helpers of the brand statistics: the period, the number display, the
// tiles, the chart's geometry, the tables' rows and the CSV text. No DOM, no
// globals, so node:test can load them.
import { bpTarih, trPercent, csvCell, trDateTime } from '../frame/helpers.js';
import { localDay, localStamp } from '../frame/format.js';

const DAY_MS = 86400000;
// The start of "Tümü": before any recorded data.
export const ALL_FROM = '2024-01-01T00:00:00.000Z';

// `from`, `to` and `bucket` for a period of `days` days (0: everything)
// ending at `now` (milliseconds).
export function bpDonem(days, now = Date.now()) {
  const all = !days;
  const bucket = all || days > 90 ? 'month' : days > 31 ? 'week' : 'day';
  return {
    from: all ? ALL_FROM : new Date(now - days * DAY_MS).toISOString(),
    to: new Date(now).toISOString(),
    bucket,
  };
}

// A count from a report row: a JSON number or numeric text; anything else 0.
export function statNumber(value) {
  if (value === null || value === undefined || value === '') return 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

const list = (v) => (Array.isArray(v) ? v.filter((r) => r && typeof r === 'object') : []);

// Nearest integer, halves upwards.
export const roundHalfUp = (x) => Math.floor(x + 0.5);

export function fmtCount(value) {
  return statNumber(value).toLocaleString('tr-TR');
}

// A date of a report, or "—".
const dateOrDash = (value) => bpTarih(value) || '—';

// The six tiles: {value, label, tip, note}. A missing overview counts as
// zeros. The product table lists the catalogue's products only, so where the
// overview counts more (downloads of products since taken out of the
// catalogue), the tile's note says how many of its count are outside the
// table; and the catalogue share counts the listed products that were
// downloaded, over the catalogue's products, when the products are known.
export function statTiles(overview, products = null) {
  const o = overview && typeof overview === 'object' ? overview : {};
  const listed = Array.isArray(products) ? list(products) : null;
  const sum = (key) => listed.reduce((n, p) => n + statNumber(p[key]), 0);
  const outside = (key) => {
    if (!listed) return null;
    const n = statNumber(o[key]) - sum(key);
    return n > 0 ? fmtCount(n) + ' tanesi katalog dışı ürünlerde' : null;
  };
  const used = listed ? listed.filter((p) => statNumber(p.downloads) > 0).length : statNumber(o.products_used);
  const all = statNumber(o.active_products);
  const table = ' Ürünler tablosu ve CSV yalnızca katalogdaki ürünleri sayar.';
  return [
    { value: fmtCount(o.downloads), label: 'indirme', tip: 'Model dosyasının indirilme sayısı.' + table, note: outside('downloads') },
    {
      value: fmtCount(o.scene_uses), label: 'sahnede kullanım', tip: '3ds Max sahnesine başarıyla aktarım sayısı.' + table,
      note: outside('scene_uses'),
    },
    {
      value: fmtCount(o.previews), label: 'inceleme', tip: 'Ürün detayının açılma sayısı (kişi başına bir kez).' + table,
      note: outside('previews'),
    },
    { value: fmtCount(o.active_companies), label: 'firma', tip: 'Bu dönemde en az bir işlem yapan firma sayısı', note: null },
    { value: fmtCount(o.active_users), label: 'kullanıcı', tip: 'Bu dönemde en az bir işlem yapan kişi sayısı', note: null },
    {
      value: all === 0 ? '—' : trPercent(roundHalfUp((used / all) * 100)),
      label: 'katalog kullanımı',
      tip: fmtCount(used) + ' / ' + fmtCount(all) + ' ürün en az bir kez indirildi',
      note: null,
    },
  ];
}

// The chart's drawing space.
export const SPARK = Object.freeze({ width: 720, height: 120, margin: 4 });

// The bars of the trend chart: two per bucket (downloads "dl", scene uses
// "sc"), with x and width written with two decimals and a tooltip each.
export function sparkBars(series) {
  const rows = Array.isArray(series) ? series : [];
  const n = rows.length;
  if (n === 0) return [];
  const { width: W, height: H, margin: M } = SPARK;
  let scale = 1;
  for (const r of rows) scale = Math.max(scale, statNumber(r && r.downloads), statNumber(r && r.scene_uses));
  const bw = W / n;
  const barWidth = Math.max(1, bw / 2 - 1.2).toFixed(2);
  const bars = [];
  rows.forEach((row, i) => {
    const r = row || {};
    for (const [cls, key, word, offset] of [['dl', 'downloads', 'indirme', 0], ['sc', 'scene_uses', 'sahne', bw / 2]]) {
      const value = statNumber(r[key]);
      const h = roundHalfUp((value / scale) * (H - 2 * M));
      bars.push({
        cls,
        x: (i * bw + offset + 0.6).toFixed(2),
        y: H - M - h,
        width: barWidth,
        height: value !== 0 ? Math.max(1, h) : h,
        title: bpTarih(r.bucket) + ' · ' + word + ': ' + fmtCount(value),
      });
    }
  });
  return bars;
}

// The tables: headers, rows of cell texts (null for absent) and the index of
// the first numeric column.
export function productTable(products) {
  return {
    headers: ['Ürün', 'Kod', 'Koleksiyon', 'İnceleme', 'İndirme', 'Sahne', 'Firma', 'Son indirme'],
    rows: list(products)
      .filter((p) => statNumber(p.downloads) !== 0 || statNumber(p.previews) !== 0)
      .map((p) => [p.name, p.sku, p.collection, fmtCount(p.previews), fmtCount(p.downloads), fmtCount(p.scene_uses),
        fmtCount(p.companies), dateOrDash(p.last_download)]),
    numFrom: 3,
  };
}

export function unusedTable(products) {
  return {
    headers: ['Ürün', 'Kod', 'Koleksiyon', 'Kategori', 'İnceleme'],
    rows: list(products)
      .filter((p) => statNumber(p.downloads) === 0)
      .map((p) => [p.name, p.sku, p.collection, p.category, fmtCount(p.previews)]),
    numFrom: 4,
  };
}

export function collectionTable(collections) {
  return {
    headers: ['Koleksiyon', 'Kategori', 'Ürün', 'İndirme', 'Sahne'],
    rows: list(collections).map((c) => [c.collection, c.category, fmtCount(c.product_count), fmtCount(c.downloads),
      fmtCount(c.scene_uses)]),
    numFrom: 2,
  };
}

export function companyTable(companies) {
  return {
    headers: ['Firma', 'İndirme', 'Sahne', 'Farklı ürün', 'Son etkinlik'],
    rows: list(companies).map((c) => [c.company, fmtCount(c.downloads), fmtCount(c.scene_uses),
      fmtCount(c.products_used), dateOrDash(c.last_activity)]),
    numFrom: 1,
  };
}

// The transfer health: the totals row (the first without an error code),
// the success rate, then the failures per code.
export function healthTable(health) {
  const rows = list(health);
  const totals = rows.find((r) => r.error_code === null || r.error_code === undefined) || {};
  const ok = statNumber(totals.oks);
  const fail = statNumber(totals.fails);
  return {
    headers: ['Hata', 'Adet'],
    rows: [
      ['Başarılı aktarım', fmtCount(ok)],
      ['Başarı oranı', ok + fail === 0 ? '—' : trPercent(roundHalfUp((ok / (ok + fail)) * 100))],
      ...rows.filter((r) => r.error_code !== null && r.error_code !== undefined)
        .map((r) => [String(r.error_code), fmtCount(r.fails)]),
    ],
    numFrom: 1,
  };
}

// ---- CSV ----

// The header names the columns with the product table's own words.
export const CSV_HEADER = 'Kod;Ürün;Koleksiyon;Kategori;İnceleme;İndirme;Sahne;Firma;Son indirme';

// The product table as a CSV text for spreadsheets with a Turkish locale: a
// byte order mark, the header, then one line per product, all of them in the
// reply's order, joined by CR LF; every cell through the shared csvCell. The
// last download is the same instant in the user's time zone, so that its
// day is the one the table on screen shows.
export function statsCsv(products) {
  const lines = list(products).map((p) => [p.sku, p.name, p.collection, p.category, p.previews, p.downloads,
    p.scene_uses, p.companies, localStamp(p.last_download)].map(csvCell).join(';'));
  return '\uFEFF' + CSV_HEADER + '\r\n' + lines.join('\r\n');
}

// "<slug>-urun-istatistik-YYYY-MM-DD.csv" with today's date where the user is.
export function csvFileName(slug, now = Date.now()) {
  return slug + '-urun-istatistik-' + localDay(now) + '.csv';
}

// Above numbers loaded before the connection was lost: they may be old, and
// since when (`loadedAt`, a time in milliseconds).
export function staleStatsText(loadedAt) {
  const when = trDateTime(loadedAt);
  return 'Sunucuya ulaşılamıyor; gösterilen sayılar ' + (when ? when + ' itibarıyla' : 'daha önce yüklendi') +
    ', güncel olmayabilir.';
}
