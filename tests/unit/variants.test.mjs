// The panel's variant choice: which variant a recorded choice shows, and
// which variant a new option value leads to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fromBackend, selectedVariant, matchVariant, choiceGroups, valueIn } from '../../src/app/library/catalog.js';

// Fabric (required: wool, linen, velvet) × legs (optional: oak, metal); no
// variant carries velvet with metal legs, and "plain" carries no leg value.
const vals = (...ids) => ids.map((option_value_id) => ({ option_value_id }));
const p = fromBackend({
  id: 'p', sku: 'S', product_variants: [
    { id: 'wool-oak', is_active: true, product_variant_values: vals('wool', 'oak') },
    { id: 'linen-metal', is_active: true, product_variant_values: vals('linen', 'metal') },
    { id: 'linen-oak', is_active: true, product_variant_values: vals('linen', 'oak') },
    { id: 'velvet-oak', is_active: true, product_variant_values: vals('velvet', 'oak') },
    { id: 'plain', is_active: true, product_variant_values: vals('wool') },
    { id: 'gone', is_active: false, product_variant_values: vals('velvet', 'metal') },
  ],
  product_option_groups: [
    { id: 'legs', name: 'Ayak', required: false, sort_order: 2, product_option_values: [{ id: 'oak', sort_order: 1 }, { id: 'metal', sort_order: 2 }] },
    { id: 'fabric', name: 'Kumaş', required: true, sort_order: 1, product_option_values: [{ id: 'wool' }, { id: 'linen' }, { id: 'velvet' }] },
    { id: 'empty', name: 'Boş', product_option_values: [] },
  ],
});
const V = (id) => p.variants.find((v) => v.id === id);

test('selectedVariant: first, recorded, or unavailable when it left the catalogue', () => {
  assert.equal(selectedVariant(fromBackend({}), undefined), null);
  assert.equal(selectedVariant(p, undefined).id, 'wool-oak');
  assert.equal(selectedVariant(p, 'linen-oak').id, 'linen-oak');
  assert.deepEqual(selectedVariant(p, 'gone'), { id: 'gone', unavailable: true });
});

test('choiceGroups orders groups, drops those without values; valueIn reads a variant', () => {
  const groups = choiceGroups(p);
  assert.deepEqual(groups.map((g) => g.id), ['fabric', 'legs']);
  assert.equal(valueIn(groups[1], V('linen-metal')), 'metal');
  assert.equal(valueIn(groups[1], V('plain')), '');
});

test('matchVariant keeps the other choices where it can', () => {
  const cases = [
    // [current, group, value, expected]
    ['linen-oak', 'fabric', 'wool', 'wool-oak'],     // keeps oak
    ['linen-metal', 'fabric', 'velvet', 'velvet-oak'], // no velvet+metal: first velvet
    ['wool-oak', 'legs', 'metal', 'linen-metal'],    // no wool+metal: first metal
    ['wool-oak', 'legs', '', 'plain'],               // the empty choice: no leg value
    ['gone', 'fabric', 'linen', 'linen-metal'],      // from an unavailable variant
    ['wool-oak', 'fabric', 'silk', null],            // no variant carries it
    ['wool-oak', 'nope', 'wool', null],
  ];
  for (const [current, group, value, expected] of cases) {
    const cur = selectedVariant(p, current);
    const got = matchVariant(p, cur, group, value);
    assert.equal(got ? got.id : null, expected, `${current} ${group}=${value}`);
  }
});
