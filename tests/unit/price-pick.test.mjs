// Which project items the price request window ticks when it opens
// (src/app/brand/price-pick.js): only those a price can be asked for; the
// others say why, and those that can never be asked are locked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { priceItemStanding, pickCountText } from '../../src/app/brand/price-pick.js';

const NOW = Date.parse('2026-03-01T10:00:00Z');
const brands = [
  { id: 'b-nv', slug: 'nordvik', name: 'Nordvik Atelier' },
  { id: 'b-lu', slug: 'lume', name: 'Lume Mobilya' },
  { id: 'b-old', slug: 'eski', name: 'Eski Marka' },
];
const memberships = [
  { brand_id: 'b-nv', slug: 'nordvik', name: 'Nordvik Atelier', status: 'active', expires_at: null },
  { brand_id: 'b-lu', slug: 'lume', name: 'Lume Mobilya', status: 'active', expires_at: null },
  { brand_id: 'b-old', slug: 'eski', name: 'Eski Marka', status: 'active', expires_at: '2026-02-01T10:00:00Z' },
  { brand_id: 'b-ks', slug: 'kestrel', name: 'Kestrel Home', status: 'revoked', expires_at: null },
];
const located = new Map([['p-nv', 'nordvik'], ['p-old', 'eski']]);
const item = (product_id, snapshot_brand) => ({ product_id, snapshot_brand });
const told = { known: true, of: new Map([['p-lu', 'lume'], ['p-old2', 'eski'], ['p-gone', null]]) };
const ctx = (extra = {}) => ({ brands, memberships, role: 'user', located, absentSlugs: new Set(), now: NOW, ...extra });

test('a row is ticked only where a price can be asked, and says why where not', () => {
  const cases = [
    ['in a catalogue of hers', item('p-nv', 'Nordvik Atelier'), ctx(),
      { ask: true, locked: false, why: '' }],
    ['in a catalogue of hers, stored under the brand\'s earlier name', item('p-nv', 'Nordvik'), ctx(),
      { ask: true, locked: false }],
    ['her brand whose access has ended', item('p-old', 'Eski Marka'), ctx(),
      { ask: false, locked: true, why: /^Eski Marka markasına erişiminiz .* tarihinde sona erdi\.$/ }],
    ['an administrator is never held by an access that ended', item('p-old', 'Eski Marka'), ctx({ role: 'admin' }),
      { ask: true, locked: false }],
    ['removed from her brand\'s catalogue here', item('p-gone', 'Nordvik Atelier'), ctx(),
      { ask: false, locked: false, why: 'Ürün bu bilgisayardaki Nordvik Atelier kataloğunda yok; katalogdan kaldırılmış olabilir.' }],
    ['her brand whose catalogue is not here: asked, and said so', item('p-lu', 'Lume Mobilya'), ctx({ absentSlugs: new Set(['lume']) }),
      { ask: true, locked: false, why: 'Lume Mobilya kataloğu bu bilgisayarda yok; ürünün katalogda durduğu denetlenemedi.' }],
    ['a brand taken from her', item('p-ks', 'Kestrel Home'), ctx(),
      { ask: false, locked: true, why: 'Kestrel Home markasına erişiminiz kaldırıldı.' }],
    ['a brand she never had', item('p-x', 'Başka Marka'), ctx(),
      { ask: false, locked: true, why: 'Başka Marka markasına erişiminiz yok.' }],
    ['no brand stored', item('p-x', '  '), ctx(),
      { ask: false, locked: true, why: 'Ürünün markası bilinmiyor.' }],
    ['not her brand, whatever catalogue is not here', item('p-x', 'Başka Marka'), ctx({ absentSlugs: new Set(['lume']) }),
      { ask: false, locked: true, why: 'Başka Marka markasına erişiminiz yok.' }],
    ['no brand stored, and a catalogue of hers is not here to say', item('p-x', null), ctx({ absentSlugs: new Set(['lume']) }),
      { ask: false, locked: false, why: 'Ürünün markası bilinmiyor; bu bilgisayarda olmayan bir kataloğunuzda olabilir.' }],
    // What the service said of the products no catalogue here holds: the
    // item is of the brand its product is of, whatever it was stored as.
    ['stored under a short form of her brand\'s name, its catalogue not here', item('p-lu', 'Lume'), ctx({ absentSlugs: new Set(['lume']), origins: told }),
      { ask: true, locked: false, why: 'Lume Mobilya kataloğu bu bilgisayarda yok; ürünün katalogda durduğu denetlenemedi.' }],
    ['stored under another brand\'s name, her brand\'s by its product', item('p-lu', 'Kestrel Home'), ctx({ absentSlugs: new Set(['lume']), origins: told }),
      { ask: true, locked: false }],
    ['her brand, by its product, whose access has ended', item('p-old2', 'Eski'), ctx({ absentSlugs: new Set(['eski']), origins: told }),
      { ask: false, locked: true, why: /^Eski Marka markasına erişiminiz .* tarihinde sona erdi\.$/ }],
    ['not shown to her, stored under her brand\'s short name', item('p-gone', 'Lume'), ctx({ absentSlugs: new Set(['lume']), origins: told }),
      { ask: false, locked: true, why: 'Katalog erişimi yok veya ürün kaldırıldı.' }],
    ['not shown to her, stored under a brand she never had', item('p-gone', 'Başka Marka'), ctx({ origins: told }),
      { ask: false, locked: true, why: 'Katalog erişimi yok veya ürün kaldırıldı.' }],
  ];
  for (const [name, it, c, want] of cases) {
    const got = priceItemStanding(it, c);
    for (const [key, value] of Object.entries(want)) {
      if (value instanceof RegExp) assert.match(got[key], value, `${name}: ${key}`);
      else assert.equal(got[key], value, `${name}: ${key}`);
    }
  }
});

test('the count line names the rows no price can be asked for', () => {
  assert.equal(pickCountText(12, 0), '12 kalem seçili');
  assert.equal(pickCountText(0, 3), '0 kalem seçili · 3 kalem için fiyat istenemez');
});
