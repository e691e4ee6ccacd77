// Compatible suggestions: scores, kinds, the matching key and the order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fold, compileMap, score, suggest, sameCategory, LIMIT } from '../../src/app/library/compat-suggest.js';

const table = JSON.parse(readFileSync(new URL('../../src/assets/data/complements.json', import.meta.url), 'utf8'));
const compiled = compileMap(table.map);
let n = 0;
const P = (extra) => ({ id: `p${n++}`, name: 'x', collection: '', category: '', subcategory: null, colors: [], materials: [], ...extra });
const families = { taba: 'kahverengi', kahverengi: 'kahverengi' };
const colorFamily = (name) => families[fold(name)] || null;
const ctxFor = (open) => {
  // the targets as suggest finds them
  const sub = fold(open.subcategory);
  const key = sub && compiled.has(`${fold(open.category)}/${sub}`) ? `${fold(open.category)}/${sub}` : fold(open.category);
  return { targets: compiled.get(key) || [], colorFamily };
};

test('the complement table has its 18 keys', () => {
  assert.equal(table.version, 1);
  assert.equal(compiled.size, 18);
  assert.equal(compileMap(undefined).size, 0);
});

test('fold: Turkish case, dotless i, marks and blanks', () => {
  assert.equal(fold('KİTAPLIK'), fold('kitaplık'));
  assert.equal(fold('  Orta   Sehpa '), 'orta sehpa');
  assert.equal(fold(null), '');
  assert.equal(fold('Kanepe'), 'kanepe');
});

test('score: the cases that decide a suggestion', () => {
  const sofa = P({ collection: 'A', category: 'KANEPE', materials: ['Meşe'], colors: ['Kahverengi'] });
  const cases = [
    // [candidate, total, reason]
    [P({ collection: 'B', category: 'sehpa', subcategory: 'orta sehpa' }), 3, 'Tamamlayıcı'],
    [P({ collection: 'B', category: 'sehpa', subcategory: 'Orta Sehpa', materials: ['meşe'] }), 5, 'meşe'],
    [P({ collection: 'B', category: 'sehpa', subcategory: 'yan sehpa' }), 2, 'Tamamlayıcı'],
    [P({ collection: 'A', category: 'kanepe', colors: ['Kahverengi', 'Taba'] }), 5 + 2 + 1 - 4, 'Aynı koleksiyon · Kahverengi'],
    [P({ collection: 'B', category: 'dolap', colors: ['Taba'] }), 1, ''],
    [P({ collection: 'A', category: 'yatak', materials: ['Meşe', 'meşe'], colors: ['Kahverengi'] }), 5 + 2 + 2, 'Aynı koleksiyon · Meşe'],
  ];
  for (const [c, total, reason] of cases) {
    assert.deepEqual(score(sofa, c, ctxFor(sofa)), { total, reason }, JSON.stringify(c));
  }
  // two chairs of one collection: 5 - 4 plus what they share
  const chair = P({ collection: 'A', category: 'sandalye', colors: ['Siyah', 'Beyaz', 'Gri'], materials: ['Meşe'] });
  const twin = P({ collection: 'A', category: 'Sandalye', colors: ['Siyah', 'Beyaz', 'Gri'], materials: ['Meşe'] });
  assert.equal(score(chair, twin, ctxFor(chair)).total, 1 + 4 + 2);
});

test('sameCategory', () => {
  const t = (category, subcategory = null) => ({ category, subcategory });
  assert.equal(sameCategory(t('sehpa', 'yan sehpa'), t('sehpa', 'orta sehpa')), false);
  assert.equal(sameCategory(t('masa'), t('Masa', 'yemek masası')), true);
  assert.equal(sameCategory(t(''), t('')), false);
  assert.equal(sameCategory(t('ayna'), t('konsol')), false);
});

test('suggest: at least 4, at most 8, ties by collection order then name', () => {
  const open = P({ collection: 'Z', category: 'kanepe', materials: ['Keten'] });
  const pool = [open];
  for (const coll of ['B', 'A']) {
    for (let i = 0; i < 5; i += 1) pool.push(P({ name: `${coll}${5 - i}`, collection: coll, category: 'puf', materials: ['keten'] }));
  }
  pool.push(P({ name: 'zayıf', collection: 'B', category: 'sehpa', subcategory: 'orta sehpa' }));
  pool.push(P({ name: 'güçlü', collection: 'Z', category: 'ayna' }));
  const got = suggest(open, pool, { map: table.map, colorFamily, collectionOrder: ['A', 'B'] });
  assert.equal(got.length, LIMIT);
  assert.deepEqual(got.map((e) => e.product.name), ['güçlü', 'A1', 'A2', 'A3', 'A4', 'A5', 'B1', 'B2']);
  assert.ok(!got.some((e) => e.product === open));
});

test('suggest: equal scores of one collection run in name order with numbers counted, not spelled', () => {
  const open = P({ collection: 'A', category: 'kanepe', materials: ['Meşe'] });
  const pool = [open, ...['Puf 10', 'Puf 4', 'Puf 1', 'Puf 22'].map((name) => P({ name, collection: 'A', category: 'puf', materials: ['Meşe'] }))];
  const got = suggest(open, pool, { map: table.map, colorFamily, collectionOrder: ['A'] });
  assert.deepEqual(got.map((e) => e.product.name), ['Puf 1', 'Puf 4', 'Puf 10', 'Puf 22']);
});
