// The collections console's pure rules (src/app/admin/collections-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  dragStarts, clampDragTop, slotIndex, sameOrder, reorderRows, heroControlTexts, deleteQuestion, renameTarget,
  followRename,
} from '../../src/app/admin/collections-helpers.js';

test('a press becomes a drag on the handle at once, elsewhere from 6 px on', () => {
  for (const [onHandle, dx, dy, starts] of [
    [true, 0, 0, true], [false, 5, 0, false], [false, 3, 4, false], [false, 0, 6, true], [false, -4.3, -4.3, true],
  ]) {
    assert.equal(dragStarts(onHandle, dx, dy), starts, `${onHandle} ${dx} ${dy}`);
  }
});

test('the dragged row stays within 12 px of the list and takes its slot by its centre', () => {
  // Rows 40 px high from 0 to 200.
  assert.equal(clampDragTop(-30, 0, 200, 40), -12);
  assert.equal(clampDragTop(90, 0, 200, 40), 90);
  assert.equal(clampDragTop(400, 0, 200, 40), 172);
  const others = [20, 70, 120];
  assert.equal(slotIndex(10, others), 0);
  assert.equal(slotIndex(21, others), 1);
  assert.equal(slotIndex(70, others), 1);
  assert.equal(slotIndex(500, others), 3);
});

test('the order after a drop', () => {
  const rows = [
    { id: 'a', name: 'A', sort_order: 0 }, { id: 'b', name: 'B', sort_order: 5 }, { id: 'c', name: 'C', sort_order: 9 },
  ];
  assert.deepEqual(reorderRows(rows, ['c', 'a', 'b']).map((r) => [r.id, r.sort_order]), [['c', 0], ['a', 1], ['b', 2]]);
  assert.equal(rows[2].sort_order, 9, 'the rows given are not changed');
  assert.ok(sameOrder(['a', 'b'], ['a', 'b']));
  assert.ok(!sameOrder(['a', 'b'], ['b', 'a']));
  assert.ok(!sameOrder(['a'], ['a', 'b']));
});

test('texts of the hero controls and the delete question', () => {
  assert.deepEqual(heroControlTexts({ hero_image_path: 'acme/x.webp' }), { overlay: 'Değiştir', title: 'Hero görselini değiştir' });
  assert.deepEqual(heroControlTexts({ hero_image_path: null }), { overlay: 'Yükle', title: 'Hero görseli yükle' });
  assert.equal(deleteQuestion('Ada'), '"Ada" koleksiyonu silinsin mi? Ürünler etkilenmez, yalnızca anasayfa akışından kalkar.');
});

test('a rename sends only a changed name and the main window follows it', () => {
  assert.equal(renameTarget('Ada', '  Ada '), null);
  assert.equal(renameTarget('Ada', ' \t'), null);
  assert.equal(renameTarget('Ada', ' Ada Yeni '), 'Ada Yeni');
  const state = {
    collection: 'Ada',
    products: [{ sku: '1', collection: 'Ada' }, { sku: '2', collection: 'Fjord' }, { sku: '3', collection: 'Ada' }],
  };
  assert.equal(followRename(state, 'Ada', 'Ada Yeni'), 2);
  assert.deepEqual(state.products.map((p) => p.collection), ['Ada Yeni', 'Fjord', 'Ada Yeni']);
  assert.equal(state.collection, 'Ada Yeni');
  const other = { collection: 'all', products: [] };
  followRename(other, 'Ada', 'Ada Yeni');
  assert.equal(other.collection, 'all');
});
