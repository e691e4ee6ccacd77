// The variant console's and health panel's pure rules (src/app/admin/variants-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  variantRowText, variantStateWord, preselectedRenderer, uploadLabel, removeQuestion, showsVariantApproval,
  canCreateVariant, healthHead, healthMeta, healthCheckLines, showsProductApproval, reportLines, createBlockText,
  variantValuesText, takenVariantName, variantNameTakenText, isVariantNameTaken,
} from '../../src/app/admin/variants-helpers.js';
import { trDateTime } from '../../src/app/frame/helpers.js';

const variant = (extra = {}) => ({
  id: 'v1', name: 'Keten', is_active: false, health_status: 'pending', model_path: null, model_version: null,
  models: {}, host_models: {}, texture_path: null, ...extra,
});

test('a variant row reads its state, own model, textures and SketchUp model', () => {
  const cases = [
    [variant({ is_active: true }), 'Keten · Aktif · Ürün modeli'],
    [variant({ health_status: 'blocked' }), 'Keten · Engellendi · Ürün modeli'],
    // A warning waits for its approval: it no longer reads as unchecked.
    [variant({ health_status: 'warning' }), 'Keten · Uyarı · onay bekliyor · Ürün modeli'],
    [variant({ model_path: 'a/b.max', model_version: '17', models: { vray: {}, corona: {} }, texture_path: 't/' }),
      'Keten · Kontrol bekliyor · Ayrı model (Corona, V-Ray) v17 · Ayrı dokular'],
    [variant({ model_path: 'a/b.max', models: {} }), 'Keten · Kontrol bekliyor · Ayrı model (?) v?'],
    [variant({ host_models: { sketchup: { size_mb: 2.5 } } }), 'Keten · Kontrol bekliyor · Ürün modeli · SketchUp modeli (2,5 MB)'],
    [variant({ host_models: { sketchup: {} } }), 'Keten · Kontrol bekliyor · Ürün modeli · SketchUp modeli (? MB)'],
  ];
  for (const [v, text] of cases) assert.equal(variantRowText(v), text);
  assert.equal(variantStateWord(variant({ is_active: true, health_status: 'blocked' })), 'Aktif');
  // A recorded report: its verdict, then its findings in Turkish.
  assert.deepEqual(reportLines({ status: 'warning', score: 70, checks: [{ severity: 'warning', message: 'Doku bulunamadı: a.png' }] }),
    ['Son 3ds Max raporu: uyarı · 70/100', 'uyarı: Doku bulunamadı: a.png']);
  assert.deepEqual(reportLines(true), []);
});

test('renderer preselection, button labels and the removal question', () => {
  const corona = variant({ model_path: 'a.max', models: { corona: {} } });
  const both = variant({ model_path: 'a.max', models: { corona: {}, vray: {} } });
  assert.equal(preselectedRenderer(corona, 'V-Ray 6'), 'vray');
  assert.equal(preselectedRenderer(variant(), 'V-Ray 6'), 'vray');
  assert.equal(preselectedRenderer(variant(), 'Arnold'), 'corona');
  assert.equal(preselectedRenderer(both, ' v_ray'), 'vray');
  assert.equal(uploadLabel(corona, 'corona'), 'Modeli değiştir');
  assert.equal(uploadLabel(corona, 'vray'), 'Model ekle');
  assert.equal(uploadLabel(variant(), 'vray'), 'Ayrı model yükle');
  assert.match(removeQuestion(corona, 'corona'), /^Varyantın son ayrı modeli kaldırılacak/);
  assert.equal(removeQuestion(both, 'vray'), 'Varyantın V-Ray modeli kaldırılsın mı?');
});

test('approval buttons and the create button', () => {
  assert.equal(showsVariantApproval(variant({ model_path: 'a.max', health_status: 'warning' })), true);
  assert.equal(showsVariantApproval(variant({ model_path: 'a.max', health_status: 'warning', is_active: true })), false);
  assert.equal(showsVariantApproval(variant({ health_status: 'warning' })), false);
  const product = { health_status: 'warning', health_approved_at: null, is_draft: false };
  assert.equal(showsProductApproval(product), true);
  assert.equal(showsProductApproval({ ...product, health_approved_at: '2026-01-01' }), false);
  assert.equal(showsProductApproval({ ...product, is_draft: true }), false);
  assert.equal(canCreateVariant([]), false);
  assert.equal(canCreateVariant([{ required: true, product_option_values: [{}] }, { required: true }]), false);
  assert.equal(canCreateVariant([{ required: true, product_option_values: [{}] }, { required: false }]), true);
});

test('health entries: head, meta and check lines', () => {
  const entry = {
    checked_at: '2026-03-04T10:20:30.123+00:00', status: 'warning', score: 70, validator_version: 'static-1',
    max_version: null, renderer_detected: 'V-Ray 6',
    checks: [{ code: 'texture_none', severity: 'warning' }, { message: 'Doku yok' }, {}],
  };
  // Turkish words and the local date and time, as the other screens write them.
  assert.equal(healthHead(entry), trDateTime(entry.checked_at) + ' · uyarı · 70/100 · static-1');
  assert.match(healthHead(entry), /^04\.03\.2026 \d{2}:\d{2} · /);
  assert.equal(healthHead({ ...entry, status: 'blocked' }).split(' · ')[1], 'engellendi');
  assert.equal(healthMeta(entry), 'V-Ray 6');
  assert.equal(healthMeta({}), '');
  assert.deepEqual(healthCheckLines(entry), ['uyarı: texture_none', 'bilgi: Doku yok', 'bilgi: ']);
  assert.deepEqual(healthCheckLines({ checks: [{ severity: 'blocker', message: 'Boş sahne' }] }), ['engel: Boş sahne']);
  assert.deepEqual(healthCheckLines({ checks: 'x' }), []);
});

test('a variant row names its values, and a blocked "Varyant oluştur" names the group that blocks it', () => {
  const groups = [
    { id: 'g1', name: 'Kumaş', required: true, product_option_values: [{ id: 'k1', name: 'Keten Bej' }, { id: 'k2', name: 'Bukle' }] },
    { id: 'g2', name: 'Ayak', required: false, product_option_values: [{ id: 'a1', name: 'Meşe' }] },
  ];
  const values = (...ids) => variant({ product_variant_values: ids.map((id) => ({ option_value_id: id })) });
  const cases = [
    [values('a1', 'k1'), 'Kumaş: Keten Bej · Ayak: Meşe'],
    [values('k2'), 'Kumaş: Bukle'],
    [values('zz', 'a1'), 'Ayak: Meşe'],
    [values(), ''],
    [variant({ product_variant_values: null }), ''],
  ];
  for (const [v, text] of cases) assert.equal(variantValuesText(v, groups), text, JSON.stringify(v.product_variant_values));

  const group = (name, required, n) => ({ name, required, product_option_values: Array.from({ length: n }, (_, i) => ({ id: name + i })) });
  const blocks = [
    [[], 'Önce bir seçenek grubu ekleyin.'],
    [[group('Kumaş', true, 0)], 'Zorunlu "Kumaş" grubunda değer yok — önce bir değer ekleyin.'],
    [[group('Kumaş', true, 0), group('Ayak', false, 0), group('Kol', true, 0)],
      'Zorunlu "Kumaş", "Kol" gruplarında değer yok — önce değer ekleyin.'],
    [[group('Kumaş', true, 2), group('Ayak', false, 0)], null],
  ];
  for (const [gs, text] of blocks) {
    assert.equal(createBlockText(gs), text, JSON.stringify(gs));
    assert.equal(canCreateVariant(gs), text === null);
  }
});

// A name another variant of the product bears, compared as the back end
// compares the names of groups and values: blanks at both ends, composed
// and decomposed letters and letter case (the Turkish way too) aside.
test('a variant name another variant bears is found by the back end\'s rule, and its refusal is told apart', () => {
  const variants = [variant({ name: 'Keten Bej' }), variant({ id: 'v2', name: 'IŞIK Kuma\u0073\u0327' }), { id: 'v3' }];
  for (const [name, taken] of [
    ['Keten Bej', 'Keten Bej'],
    ['  keten bej ', 'Keten Bej'],
    ['KETEN BEJ', 'Keten Bej'],
    ['ışık kumaş', 'IŞIK Kumaş'],
    ['Işık KUMAŞ', 'IŞIK Kumaş'],
    ['Keten Bej 2', null],
    ['', null],
  ]) assert.equal(takenVariantName(variants, name)?.normalize('NFC') ?? null, taken, name);
  assert.equal(takenVariantName([], 'Keten Bej'), null);
  assert.equal(variantNameTakenText('Keten Bej'), 'Bu üründe "Keten Bej" varyantı zaten var');
  assert.equal(isVariantNameTaken('Bu üründe "Keten Bej" varyantı zaten var'), true);
  assert.equal(isVariantNameTaken('Bu değerlerle bir varyant zaten var: Keten Bej'), false);
});
