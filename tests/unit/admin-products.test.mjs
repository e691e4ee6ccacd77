// The product console's pure rules (src/app/admin/products-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  padmMissing, rowState, rowFilter, collectionNames, dimsText, guessRenderer, padmListe, buildEditForm, saveToastTitle,
  sortRows, POLY_COUNT_TEXT, PRODUCT_NAME_TEXT, editFieldOfMessage, rowChanges, editChanges, modelSizeText,
} from '../../src/app/admin/products-helpers.js';

const row = (extra = {}) => ({
  id: 'p1', sku: 'AB-12', name: 'Koltuk', collection: 'Ada', category: 'Oturma', w_cm: 1, d_cm: 2, h_cm: 3,
  materials: ['Meşe'], colors: ['Siyah'], is_active: true, is_draft: false, ...extra,
});

test('the filters: state flags, collection, Turkish search', () => {
  const rows = [
    row({ id: 'a', sku: 'IX-1', name: 'IŞIK' }),
    row({ id: 'b', sku: 'AB-12', name: null, collection: '' }),
    row({ id: 'c', is_draft: true, is_active: false }),
    row({ id: 'd', is_active: false }),
    row({ id: 'e', sku: 'EE-5', is_draft: true, is_active: true }),
  ];
  const ids = (f) => rows.filter(rowFilter(f)).map((r) => r.id).join('');
  assert.equal(ids({}), 'abe');
  assert.equal(ids({ state: 'draft' }), 'ce');
  assert.equal(ids({ state: 'archived' }), 'd');
  assert.equal(ids({ state: 'all' }), 'abcde');
  assert.equal(ids({ state: 'all', coll: '∅' }), 'b');
  assert.equal(ids({ state: 'all', coll: 'Ada' }), 'acde');
  // ı finds IŞIK; ab-12 finds AB-12; I and İ are one letter to the search,
  // whichever keyboard typed them: ix, IX, İX and ıx all find IX-1.
  assert.equal(ids({ q: 'ı' }), 'a');
  assert.equal(ids({ q: ' ab-12 ' }), 'b');
  for (const q of ['ix', 'IX', 'İX', 'ıx', 'işık', 'IŞIK']) assert.equal(ids({ q }), 'a', q);
  assert.deepEqual(rows.map(rowState), ['active', 'active', 'draft', 'archived', 'draft']);
});

test('the search folds as the catalogue does and the rows come in Turkish order', () => {
  const rows = [
    row({ id: '1', sku: 'NV-1007', name: 'Alva Üçlü Kanepe', collection: 'Fjord' }),
    row({ id: '2', sku: 'NV-1013', name: 'Alva İkili Kanepe', collection: 'Fjord' }),
    row({ id: '3', sku: 'NV-2001', name: 'Çam Sehpa', collection: 'Çınar' }),
    row({ id: '4', sku: 'NV-3001', name: 'Işık', collection: '' }),
    row({ id: '5', sku: 'NV-1002', name: 'Alva İkili Kanepe', collection: 'Fjord' }),
    row({ id: '6', sku: 'NV-2002', name: 'Sehpa', collection: 'Ceviz' }),
  ];
  // No collection first; Ceviz, Çınar, Fjord; İkili before Üçlü; equal names by SKU.
  assert.deepEqual(sortRows(rows).map((r) => r.id), ['4', '6', '3', '5', '2', '1']);
  const found = (q) => rows.filter(rowFilter({ q })).map((r) => r.id).sort().join('');
  assert.equal(found('IKILI'), '25');
  assert.equal(found('ikili'), '25');
  assert.equal(found('İkili'), '25');
});

test('missing fields, names offered, dimensions, renderer guess, tags', () => {
  assert.deepEqual(padmMissing(row({ w_cm: 0, colors: [] })), ['renk']);
  assert.deepEqual(padmMissing({ name: '', category: null, materials: [] }),
    ['ad', 'kategori', 'genişlik', 'derinlik', 'yükseklik', 'materyal', 'renk']);
  assert.deepEqual(collectionNames(['Zeytin', 'Çınar'], [row({ collection: 'Ada' }), row({ collection: '' }), row()]),
    ['Ada', 'Çınar', 'Zeytin']);
  assert.equal(dimsText(row({ d_cm: null })), '1×?×3');
  assert.equal(dimsText(row({ w_cm: 82.5, d_cm: 80, h_cm: 78 })), '82,5×80×78');
  for (const [path, want] of [['C:\\m\\CORONA_chair.max', 'corona'], ['/x/V-Ray koltuk.max', 'vray'], ['/x/chair_vray.max', null]]) {
    assert.equal(guessRenderer(path), want, path);
  }
  assert.deepEqual(padmListe(' modern, ,modüler ,'), ['modern', 'modüler']);
});

test('the edit form: its checks in order and the argument it builds', () => {
  const values = {
    name: ' Koltuk ', category: 'Oturma', subcategory: ' ', version: ' 3 ', w: '120', d: '80.5', h: '75', poly: '',
    collection: 'Ada', materials: ['Meşe'], colors: ['Siyah'], tags: 'a, b', modelLocal: null, modelRenderer: 'corona',
    removeRenderer: null,
  };
  const { form } = buildEditForm(values, row());
  assert.deepEqual(form, {
    model_local: null, model_renderer: null, remove_renderer: null, name: 'Koltuk', collection: 'Ada', category: 'Oturma',
    subcategory: null, w_cm: 120, d_cm: 80.5, h_cm: 75, materials: ['Meşe'], colors: ['Siyah'], tags: ['a', 'b'],
    version: '3', poly_count: null,
  });
  const error = (changes, r = row()) => buildEditForm({ ...values, ...changes }, r).error;
  assert.equal(error({ modelLocal: '/m.max', modelRenderer: 'vray', removeRenderer: 'vray' }), 'Aynı renderer hem değiştirilip hem kaldırılamaz');
  assert.equal(error({ name: ' ', category: '' }), 'Ürün adı gerekli');
  assert.equal(error({ category: '' }), 'Kategori gerekli');
  assert.equal(error({ colors: [], version: '' }), 'En az bir renk seçin');
  assert.equal(error({ version: ' ' }), 'Sürüm gerekli');
  assert.equal(error({ d: '0' }), 'Derinlik sıfırdan büyük olmalı');
  assert.equal(error({ w: '' }), 'Genişlik sıfırdan büyük olmalı');
  // The back end's bounds of a size are told with the rest at one press.
  assert.deepEqual(buildEditForm({ ...values, w: '20000', h: '0.01', name: '' }, row()).problems,
    [['name', 'Ürün adı gerekli'], ['w', 'Genişlik 0,1 ile 10.000 cm arasında olmalı'], ['h', 'Yükseklik 0,1 ile 10.000 cm arasında olmalı']]);
  assert.equal(error({ w: '10000', d: '0.1' }), undefined);
  // A draft may stay blank.
  const draft = row({ is_draft: true });
  const blank = buildEditForm({ ...values, name: '', category: '', colors: [], w: '', d: '', h: '' }, draft);
  assert.equal(blank.error, undefined);
  assert.equal(blank.form.w_cm, null);
  assert.equal(error({ h: '-1' }, draft), 'Yükseklik sıfırdan büyük olmalı');
  assert.equal(saveToastTitle(draft, row()), 'Ürün yayınlandı');
  assert.equal(saveToastTitle(draft, draft), 'Taslak kaydedildi');
  assert.equal(saveToastTitle(row(), row()), 'Ürün güncellendi');
});

test('the edit form refuses every problem at its field, a fractional polygon count included', () => {
  const values = {
    name: 'Koltuk', category: 'Oturma', version: '3', w: '120', d: '80', h: '75', poly: '', collection: 'Ada',
    materials: ['Meşe'], colors: ['Siyah'], tags: '', modelLocal: null, modelRenderer: 'corona', removeRenderer: null,
  };
  const cases = [
    // [changes, row, problems (null: accepted, with the polygon count sent)]
    [{ poly: '1.5' }, row(), [['poly', POLY_COUNT_TEXT]]],
    [{ poly: '0' }, row(), [['poly', POLY_COUNT_TEXT]]],
    [{ poly: '100000001' }, row(), [['poly', POLY_COUNT_TEXT]]],
    [{ poly: 'çok' }, row(), [['poly', POLY_COUNT_TEXT]]],
    [{ poly: ' 12000 ' }, row(), 12000],
    [{ poly: '100000000' }, row(), 100000000],
    [{ poly: '' }, row(), null],
    // The name's bound counts characters (ş is one), as the back end does.
    [{ name: 'ş'.repeat(161) }, row(), [['name', PRODUCT_NAME_TEXT]]],
    [{ name: 'ş'.repeat(161) }, row({ is_draft: true }), [['name', PRODUCT_NAME_TEXT]]],
    [{ name: ' ' + 'ş'.repeat(160) + ' ' }, row(), null],
    // Text the number field could not read reads empty, yet is refused.
    [{ poly: '', unreadable: ['poly'] }, row(), [['poly', POLY_COUNT_TEXT]]],
    [{ w: '', unreadable: ['w'] }, row({ is_draft: true }), [['w', 'Genişlik sıfırdan büyük olmalı']]],
    // A published product needs a material, as the back end says; a draft
    // does not.
    [{ materials: [] }, row(), [['materials', 'En az bir materyal seçin']]],
    [{ materials: [] }, row({ is_draft: true }), null],
    [{ name: '', materials: [], colors: [] }, row(), [
      ['name', 'Ürün adı gerekli'], ['materials', 'En az bir materyal seçin'], ['colors', 'En az bir renk seçin']]],
    // All at once, in the form's order.
    [{ name: '', colors: [], version: '', d: '0', poly: '2.5', modelLocal: '/m.max', removeRenderer: 'corona' }, row(), [
      ['modelRenderer', 'Aynı renderer hem değiştirilip hem kaldırılamaz'], ['name', 'Ürün adı gerekli'],
      ['colors', 'En az bir renk seçin'], ['version', 'Sürüm gerekli'], ['d', 'Derinlik sıfırdan büyük olmalı'],
      ['poly', POLY_COUNT_TEXT]]],
  ];
  for (const [changes, r, want] of cases) {
    const built = buildEditForm({ ...values, ...changes }, r);
    const label = JSON.stringify(changes);
    if (Array.isArray(want)) {
      assert.deepEqual(built.problems, want, label);
      assert.equal(built.error, want[0][1], label);
      assert.equal(built.form, undefined, label);
    } else {
      assert.equal(built.problems, undefined, label);
      assert.equal(built.form.poly_count, want, label);
    }
  }
  // The back end's refusals name their field by their first words.
  for (const [text, field] of [['sürüm boş olamaz', 'version'], ['Genişlik 0,1 ile 10.000 cm arasında olmalı', 'w'],
    [POLY_COUNT_TEXT, 'poly'], ['ürün adı, kategori boş olamaz', 'name'], [PRODUCT_NAME_TEXT, 'name'], ['yükseklik sıfırdan büyük olmalı', 'h'],
    ['Ürün başka bir oturumda değişti', null]]) {
    assert.equal(editFieldOfMessage(text), field, text);
  }
});

test('a refused save: what changed elsewhere and what the form changed, as the back end reads it', () => {
  const opened = row({ name: 'Alva Kanepe ', w_cm: 200, tags: ['salon'], version: '1', subcategory: null,
    models: { corona: { path: 'n/a_corona.max', size_mb: 2 } } });
  // The form as built from the untouched fields: nothing changed (the name's
  // trailing blank, a missing subcategory and 200 read as 200 alike).
  const untouched = buildEditForm({ name: 'Alva Kanepe ', collection: 'Ada', category: 'Oturma', subcategory: '',
    version: '1', w: '200', d: '2', h: '3', poly: '', tags: 'salon', materials: ['Meşe'], colors: ['Siyah'] }, opened).form;
  assert.deepEqual(editChanges(untouched, opened), []);
  const mine = editChanges({ ...untouched, tags: ['salon', 'yeni'], w_cm: 240.5, model_local: '/m/corona_2.max',
    model_renderer: 'corona' }, opened);
  assert.deepEqual(mine.map((c) => `${c.label}: ${c.mine}`),
    ['Genişlik: 240,5', 'Etiketler: salon, yeni', 'Yeni Corona modeli: corona_2.max']);

  const now = { ...opened, name: 'Alva Geniş Kanepe', version: '1712345678901.0', is_active: false,
    models: { corona: { path: 'n/a_corona.max', size_mb: 2 }, vray: { path: 'n/a_vray.max', size_mb: null } } };
  assert.deepEqual(rowChanges(opened, now).map((c) => `${c.label}: ${c.was} → ${c.now}`), [
    'Ürün adı: "Alva Kanepe" → "Alva Geniş Kanepe"',
    'Sürüm: "1" → "1712345678901.0"',
    'Modeller: Corona 2,0 MB → Corona 2,0 MB, V-Ray ? MB',
    'Yayın durumu: yayında → arşivde',
  ]);
  // A file replaced under its name and size says so.
  const replaced = { ...opened, models: { corona: { path: 'n/b_corona.max', size_mb: 2 } } };
  assert.deepEqual(rowChanges(opened, replaced).map((c) => c.now), ['Corona 2,0 MB (dosya değişti)']);
  assert.deepEqual(rowChanges(opened, structuredClone(opened)), []);
});

test('a model\'s size as the product keeps it (rounded megabytes), never a false "0 KB"', () => {
  // 39 KB is kept as 0 MB; 0,3 MB is no 307,2 KB.
  const cases = [[0, "0,1 MB'tan küçük"], [0.04, "0,1 MB'tan küçük"], [0.3, '0,3 MB'], [2, '2,0 MB'], [12.5, '12,5 MB'],
    [null, '? MB'], [undefined, '? MB'], [-1, '? MB'], ['3', '? MB']];
  for (const [mb, text] of cases) assert.equal(modelSizeText(mb), text, String(mb));
});
