// The product upload window's rules: refused paths, the SKU guess, the
// renderer preselection, the form checks and the status texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  zipRefusal, guessSku, preselectRenderers, brandFamily, buildForm, formProblems, fieldOfMessage, progressView,
  successText, uploadToast, healthVerdict, skuInFileName, modelSkuMismatch, skuAfterChoice, existsQuestion, packageVerdict,
  productChanges, fieldsAfterChoice, fieldsOfProduct, EMPTY_FIELDS,
} from '../../src/app/admin/upload-helpers.js';

const HINT = ' desteklenmiyor — yalnızca .zip açılabilir. Klasörü Windows\'ta sağ tıklayıp "Sıkıştırılmış klasöre gönder" ile .zip yapabilirsiniz.';

test('only a .zip is taken; other archives are named', () => {
  for (const [path, want] of [
    ['/a/b/QXL-KNP-0088.zip', null],
    ['C:\\x\\Paket.ZIP', null],
    ['/a/paket.rar', '.rar' + HINT],
    ['/a/paket.7Z', '.7z' + HINT],
    ['/a/paket.tar.gz', '.gz' + HINT],
    ['/a/notlar.txt', 'Yalnızca .zip dosyası kabul edilir'],
    ['/a/zip', 'Yalnızca .zip dosyası kabul edilir'],
  ]) assert.equal(zipRefusal(path), want, path);
});

test('the SKU is guessed from a file name of three parts', () => {
  for (const [path, want] of [
    ['/p/qxl-knp-0088.zip', 'QXL-KNP-0088'],
    ['C:\\p\\AB-C1-12345.Zip', 'AB-C1-12345'],
    ['/p/A-KNP-0088.zip', null],
    ['/p/QXL-KNP-88.zip', null],
    ['/p/QXL-KNP-0088-b.zip', null],
    ['/p/QXL-KNP-0A88.zip', null],
  ]) assert.equal(guessSku(path), want, path);
});

// Picking a corrupt package, then another: the SKU the page filled follows
// the second one; a typed SKU stays and is checked against the models.
test('the SKU follows each chosen package while it is the page\'s, and is checked against the models\' names', () => {
  for (const [current, filled, path, want] of [
    ['', null, '/p/nvk-knp-0903.zip', { value: 'NVK-KNP-0903', filled: 'NVK-KNP-0903', changed: true }],
    ['NVK-KNP-0903', 'NVK-KNP-0903', '/p/NVK-KNP-0901.zip', { value: 'NVK-KNP-0901', filled: 'NVK-KNP-0901', changed: true }],
    ['NVK-KNP-0903', 'NVK-KNP-0903', '/p/paket.zip', { value: '', filled: null, changed: true }],
    ['ELK-SHP-0007', 'NVK-KNP-0903', '/p/NVK-KNP-0901.zip', { value: 'ELK-SHP-0007', filled: 'NVK-KNP-0903', changed: false }],
    ['NVK-KNP-0901', 'NVK-KNP-0901', '/p/nvk-knp-0901.zip', { value: 'NVK-KNP-0901', filled: 'NVK-KNP-0901', changed: false }],
  ]) assert.deepEqual(skuAfterChoice(current, filled, path), want, `${current} → ${path}`);

  for (const [name, want] of [
    ['NVK-KNP-0901_corona.max', 'NVK-KNP-0901'],
    ['max/nvk-knp-0901 V-Ray.max', 'NVK-KNP-0901'],
    ['C:\\x\\Koltuk_QXL-KNP-0088_vray.max', 'QXL-KNP-0088'],
    ['koltuk_corona.max', null],
    ['Koltuk-NVK-KNP-0901.max', null],
  ]) assert.equal(skuInFileName(name), want, name);
  const models = [{ file: 'NVK-KNP-0901_corona.max' }, { file: 'sahne_vray.max' }];
  assert.equal(modelSkuMismatch(models, 'nvk-knp-0903'), 'Model dosyalarının adında NVK-KNP-0901 yazıyor, SKU NVK-KNP-0903');
  assert.equal(modelSkuMismatch(models, 'NVK-KNP-0901'), null);
  assert.equal(modelSkuMismatch(models, ''), null);
  assert.equal(modelSkuMismatch([{ file: 'koltuk_corona.max' }], 'NVK-KNP-0903'), null);
});

// A stored product and the forms that would replace it: the typed form of
// the window writes every field, the bulk import's draft form only those it
// sets. The question names the stored and the new name and every other
// field that changes, so that an update never replaces a live product
// unseen; a removed (archived) one says beforehand that the upload brings
// it back, as the bulk window does.
const STORED = {
  sku: 'NVK-H8-0802', name: 'Halden Berjer', collection: 'Fjord', category: 'Berjer', subcategory: null,
  w_cm: 80, d_cm: 85, h_cm: 90, materials: ['Meşe', 'Keten'], colors: ['Bej'], tags: ['berjer'], poly_count: 42000,
  version: '1.0', is_active: true, is_draft: false,
};
const TYPED = {
  sku: 'NVK-H8-0802', name: 'Halden Berjer', collection: 'Fjord', category: 'Berjer', subcategory: null,
  w_cm: 80, d_cm: 85, h_cm: 90, materials: ['Meşe', 'Keten'], colors: ['Bej'], tags: ['berjer'], poly_count: 42000,
  version: '1.0', models: {},
};

test('the question before an update names the stored and the new name and what else changes', () => {
  const head = 'NVK-H8-0802 zaten var — güncellensin mi?\n\n';
  for (const [label, row, form, text, ok] of [
    ['the same data', STORED, TYPED, head + 'Ad: Halden Berjer (değişmiyor)\n' + 'Değişecek diğer bilgiler:\n• sürüm: 1.0 → yükleme zamanıyla yenilenecek', 'Güncelle'],
    // Another package's fields left in the window: every one is named.
    ['another product\'s fields', STORED, {
      ...TYPED, name: 'Oslo Sehpa', collection: 'Sahil', category: 'Sehpa', subcategory: 'Orta sehpa', w_cm: 120,
      materials: ['Ceviz'], tags: [], poly_count: null, version: '2.0',
    }, head + 'Ad değişecek: Halden Berjer → Oslo Sehpa\nDeğişecek diğer bilgiler:\n' +
      '• koleksiyon: Fjord → Sahil\n• kategori: Berjer → Sehpa\n• alt kategori: (boş) → Orta sehpa\n' +
      '• ölçüler: 80×85×90 cm → 120×85×90 cm\n• materyaller: Meşe, Keten → Ceviz\n• etiketler: berjer → (boş)\n' +
      '• poligon: 42000 → (boş)\n• sürüm: 1.0 → 2.0', 'Güncelle'],
    ['a draft that is updated', { ...STORED, is_active: false, is_draft: true }, { ...TYPED, colors: ['Gri', 'Bej'] },
      head + 'Ad: Halden Berjer (değişmiyor)\nDeğişecek diğer bilgiler:\n• renkler: Bej → Gri, Bej\n' +
      '• sürüm: 1.0 → yükleme zamanıyla yenilenecek', 'Güncelle'],
    ['a removed product', { ...STORED, is_active: false }, { ...TYPED, name: 'Halden  Berjer II ' },
      'NVK-H8-0802 arşivde — güncellenirse arşivden geri alınıp yeniden yayınlanacak. Güncellensin mi?\n\n' +
      'Ad değişecek: Halden Berjer → Halden  Berjer II\n' + 'Değişecek diğer bilgiler:\n• sürüm: 1.0 → yükleme zamanıyla yenilenecek', 'Geri al ve güncelle'],
    ['a long name, cut', STORED, { ...TYPED, name: 'Ç'.repeat(200) },
      head + `Ad değişecek: Halden Berjer → ${'Ç'.repeat(59)}…\n` + 'Değişecek diğer bilgiler:\n• sürüm: 1.0 → yükleme zamanıyla yenilenecek', 'Güncelle'],
  ]) {
    const q = existsQuestion(row, form);
    assert.deepEqual([q.text, q.ok], [text, ok], label);
  }
});

test('a draft form of the bulk import changes only the fields it sets', () => {
  const draft = {
    sku: 'NVK-H8-0802', name: null, collection: null, category: '  ', subcategory: null, w_cm: null, d_cm: 60, h_cm: null,
    materials: [], colors: null, tags: null, poly_count: null, version: null, draft_ok: true,
  };
  assert.deepEqual(productChanges(STORED, draft).map((c) => [c.label, c.from, c.to]), [['ölçüler', '80×85×90 cm', '80×60×90 cm'], ['sürüm', '1.0', 'yükleme zamanıyla yenilenecek']]);
  assert.deepEqual(productChanges(STORED, { ...draft, d_cm: null, name: 'Halden Berjer', tags: [] }).map((c) => [c.label, c.from, c.to]),
    [['etiketler', 'berjer', '(boş)'], ['sürüm', '1.0', 'yükleme zamanıyla yenilenecek']]);
  // The same form typed in the window empties what it leaves empty.
  assert.deepEqual(productChanges(STORED, { ...draft, draft_ok: false }).map((c) => c.label),
    ['ad', 'koleksiyon', 'kategori', 'ölçüler', 'materyaller', 'renkler', 'etiketler', 'poligon', 'sürüm']);
});

// The import gives a stored product whose version it would write again (the
// same one typed, or none set by a draft form) a new one, as its models were
// replaced: the question says the version changes, never that it stays.
test('a version written again over a stored product is named as renewed', () => {
  const draft = { ...TYPED, version: null, draft_ok: true };
  for (const [label, row, form, want] of [
    ['the same version typed', STORED, TYPED, [['sürüm', '1.0', 'yükleme zamanıyla yenilenecek']]],
    ['a draft that sets none', STORED, draft, [['sürüm', '1.0', 'yükleme zamanıyla yenilenecek']]],
    ['another version typed', STORED, { ...TYPED, version: ' 2.0 ' }, [['sürüm', '1.0', '2.0']]],
    ['no stored version, a draft', { ...STORED, version: null }, draft, []],
    ['no stored version, typed', { ...STORED, version: null }, TYPED, [['sürüm', '(boş)', '1.0']]],
  ]) assert.deepEqual(productChanges(row, form).map((c) => [c.label, c.from, c.to]), want, label);
  assert.equal(existsQuestion(STORED, TYPED).text,
    'NVK-H8-0802 zaten var — güncellensin mi?\n\nAd: Halden Berjer (değişmiyor)\nDeğişecek diğer bilgiler:\n' +
    '• sürüm: 1.0 → yükleme zamanıyla yenilenecek');
});

test('a chosen package keeps the fields only when they are its product\'s or were typed before any product was named', () => {
  for (const [fieldsOf, sku, want] of [
    ['NVK-H8-0802', 'NVK-H8-0802', 'keep'],
    ['', 'NVK-H8-0802', 'keep'],
    ['', '', 'keep'],
    ['NVK-H8-0801', 'NVK-H8-0802', 'replace'],
    ['NVK-H8-0801', '', 'replace'],
    [null, 'NVK-H8-0802', 'replace'],
    [null, '', 'replace'],
  ]) assert.equal(fieldsAfterChoice(fieldsOf, sku), want, `${fieldsOf} → ${sku}`);
  // A stored product fills the fields as the window holds them.
  assert.deepEqual(fieldsOfProduct(STORED), {
    name: 'Halden Berjer', collection: 'Fjord', category: 'Berjer', subcategory: '', w: '80', d: '85', h: '90', poly: '42000',
    version: '1.0', tags: 'berjer', materials: ['Meşe', 'Keten'], colors: ['Bej'],
  });
  assert.deepEqual(fieldsOfProduct({ sku: 'X', name: null, collection: '', w_cm: null, version: '' }),
    { ...EMPTY_FIELDS });
});

test('renderers are preselected from the names, the pair and the brand', () => {
  const pick = (entries, family = 'corona') => preselectRenderers(entries.map((e) => ({ ...e })), family).map((e) => e.chosen ?? null);
  assert.deepEqual(pick([{ suggested: 'corona' }, { suggested: 'vray' }]), ['corona', 'vray']);
  assert.deepEqual(pick([{ suggested: 'vray' }, { suggested: null }]), ['vray', 'corona']);
  assert.deepEqual(pick([{ suggested: null }, { suggested: 'corona' }]), ['vray', 'corona']);
  assert.deepEqual(pick([{ suggested: null }, { suggested: null }]), [null, null]);
  assert.deepEqual(pick([{ suggested: null }], 'vray'), ['vray']);
  // A choice the user made stays and counts as known.
  assert.deepEqual(pick([{ suggested: 'corona', chosen: 'vray' }, { suggested: null }]), ['vray', 'corona']);
  assert.deepEqual(pick([{ suggested: null }, { suggested: null }, { suggested: 'vray' }]), [null, null, 'vray']);
  assert.equal(brandFamily('V-Ray 6'), 'vray');
  assert.equal(brandFamily('Arnold'), 'corona');
  assert.equal(brandFamily(undefined), 'corona');
});

test('the form is built from the fields and checked in order', () => {
  const models = [{ file: 'm/a_corona.max', chosen: 'corona' }, { file: 'b.max', chosen: 'vray' }];
  const fields = {
    sku: ' qxl-knp-0088 ', name: ' Knapp ', collection: 'Fjord', category: 'Kanepe', subcategory: '  ', w: '220',
    d: '95.5', h: '80', poly: '', version: ' ', tags: ' modern, ,modüler ', materials: ['Meşe'], colors: ['Bej'],
  };
  const form = buildForm(fields, models);
  assert.deepEqual(form, {
    sku: 'QXL-KNP-0088', name: 'Knapp', collection: 'Fjord', category: 'Kanepe', subcategory: null, w_cm: 220,
    d_cm: 95.5, h_cm: 80, materials: ['Meşe'], colors: ['Bej'], tags: ['modern', 'modüler'], version: '1.0',
    poly_count: null, models: { 'm/a_corona.max': 'corona', 'b.max': 'vray' },
  });
  assert.equal(buildForm({ ...fields, poly: '12000' }, models).poly_count, 12000);
  assert.deepEqual(formProblems(form, '/p.zip', models), []);

  // Every problem at once, each at its field, in the form's order.
  const empty = buildForm({ version: '' }, [{ file: 'a.max', chosen: 'vray' }, { file: 'b.max', chosen: 'vray' }, { file: 'c.max' }]);
  assert.deepEqual(formProblems(empty, ' ', [{ chosen: 'vray' }, { chosen: 'vray' }, { chosen: null }]), [
    ['zip', 'Önce bir ZIP dosyası seçin'],
    ['sku', 'SKU zorunlu'], ['name', 'Ürün adı zorunlu'], ['collection', 'Koleksiyon zorunlu'], ['category', 'Kategori zorunlu'],
    ['w', 'Genişlik sıfırdan büyük olmalı'], ['d', 'Derinlik sıfırdan büyük olmalı'], ['h', 'Yükseklik sıfırdan büyük olmalı'],
    ['materials', 'En az bir materyal girin'], ['colors', 'En az bir renk seçin'],
    ['model:1', 'İki model aynı renderer\'a atanamaz'], ['model:2', 'Her .max dosyası için renderer seçin (Corona / V-Ray)'],
  ]);
  // The back end's bounds are told with the rest, not one per press.
  const far = buildForm({ ...fields, name: 'K'.repeat(161), w: '20000', d: '0.05', h: '80', poly: '0' }, models);
  assert.deepEqual(formProblems(far, '/p.zip', models), [
    ['name', 'Ürün adı en fazla 160 karakter olabilir'], ['w', 'Genişlik 0,1 ile 10.000 cm arasında olmalı'],
    ['d', 'Derinlik 0,1 ile 10.000 cm arasında olmalı'], ['poly', 'Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı'],
  ]);
  assert.deepEqual(formProblems(buildForm({ ...fields, w: '10000', d: '0.1', poly: '100000000' }, models), '/p.zip', models), []);
  // A picker's own refusal stands in for its emptiness.
  assert.deepEqual(formProblems({ ...form, colors: [] }, '/p.zip', models, { colors: 'Yazdığınız renk adını listeden seçin.' }),
    [['colors', 'Yazdığınız renk adını listeden seçin.']]);
  // A refusal of the back end goes to the field its first words name.
  for (const [text, field] of [['Genişlik 0,1 ile 10.000 cm arasında olmalı', 'w'], ['Poligon sayısı tam sayı olmalı', 'poly'],
    ['Alt kategori en fazla 80 karakter', 'subcategory'], ['Kategori zorunlu', 'category'], ['ağ hatası: x', null],
    ['ZIP okunamadı (bozuk olabilir): sıkıştırılmış veri bozuk', 'zip'], ['ZIP dosyası bulunamadı', 'zip'],
    ['ZIP\'teki a.max bildirdiği boyuttan (1 KB) büyük çıktı; paket bozuk ya da güvenli değil, açılmadı', 'zip'],
    ['ZIPLI paket', null]]) {
    assert.equal(fieldOfMessage(text), field, text);
  }
});

// The drop area's tick says that the package was read and can go; a package
// that could not be read, or holds no model or too many, gets its message
// at the path field instead, and "Yükle" refuses it there.
test('a chosen package is ticked only when it was read and its models can go', () => {
  const one = [{ file: 'a_corona.max' }];
  for (const [models, failure, want] of [
    [one, null, { ready: true, message: null }],
    [[...one, { file: 'b_vray.max' }], null, { ready: true, message: null }],
    [one, 'ZIP açılamadı: dosya bulunamadı', { ready: false, message: 'ZIP açılamadı: dosya bulunamadı' }],
    [[], 'ZIP okunamadı (bozuk olabilir): dosya bir ZIP arşivi değil',
      { ready: false, message: 'ZIP okunamadı (bozuk olabilir): dosya bir ZIP arşivi değil' }],
    [[], null, { ready: false, message: 'ZIP içinde .max dosyası yok' }],
    [[...one, ...one, ...one], null, { ready: false, message: 'ZIP içinde en fazla iki .max olabilir (Corona ve V-Ray)' }],
  ]) assert.deepEqual(packageVerdict(models, failure), want, JSON.stringify([models.length, failure]));

  const form = buildForm({ sku: 'A-B-123', name: 'n', collection: 'c', category: 'k', w: 1, d: 1, h: 1, materials: ['Meşe'], colors: ['Bej'] }, []);
  assert.deepEqual(formProblems(form, '/p/yarım.zip', [], {}, 'ZIP açılamadı: dosya bulunamadı'),
    [['zip', 'ZIP açılamadı: dosya bulunamadı']]);
  assert.deepEqual(formProblems(form, '', [], {}, 'Yalnızca .zip dosyası kabul edilir'), [['zip', 'Yalnızca .zip dosyası kabul edilir']]);
});

test('progress events and the report read as the status line', () => {
  assert.deepEqual(progressView({ phase: 'extract', done: 0, total: 0 }), { text: 'ZIP açılıyor…', percent: null });
  assert.deepEqual(progressView({ phase: 'convert', done: 1, total: 3 }), { text: 'görseller webp\'ye çevriliyor 1/3', percent: null });
  assert.deepEqual(progressView({ phase: 'upload', done: 2, total: 8, bucket: 'models', file: 'nordvik/a.max' }),
    { text: 'yükleniyor 3/8 · models/nordvik/a.max', percent: 25 });
  assert.equal(progressView({ phase: 'upload', done: 6, total: 6, bucket: 'models', file: 'SketchUp modeli' }).text,
    'yükleniyor 6/6 · models/SketchUp modeli');
  assert.deepEqual(progressView({ phase: 'upload', done: 0, total: 0, bucket: 'b', file: 'f' }).percent, null);
  assert.deepEqual(progressView({ phase: 'catalog', done: 8, total: 8 }), { text: 'katalog kaydı yazılıyor…', percent: null });
  assert.deepEqual(progressView({ phase: 'done', done: 8, total: 8 }), { text: null, percent: null });

  const report = {
    sku: 'QXL-KNP-0088', renderers: ['corona', 'vray'], sketchup: true, images: ['a', 'b', 'c'], texture_count: 2,
    uploaded_bytes: 3 * 1048576 + 104858, converted_images: 0,
  };
  assert.equal(successText(report), 'QXL-KNP-0088 yüklendi · Corona + V-Ray + SketchUp modeli · 3 görsel · 2 doku · 3,1 MB');
  assert.equal(successText({ ...report, renderers: ['vray'], sketchup: false, converted_images: 2 }),
    'QXL-KNP-0088 yüklendi · V-Ray modeli · 3 görsel · 2 doku · 3,1 MB · 2 görsel webp\'ye çevrildi');
});

test('the result line and the toast name the health verdict and its first finding', () => {
  const report = {
    sku: 'QXL-KNP-0088', renderers: ['corona'], sketchup: false, images: ['a'], texture_count: 0, uploaded_bytes: 0,
    converted_images: 0, health_status: 'blocked', health_score: 0, health_finding: 'Görsel okunamadı: nordvik/x.png',
  };
  assert.equal(successText(report),
    'QXL-KNP-0088 yüklendi · sağlık: engellendi — Görsel okunamadı: nordvik/x.png · Corona modeli · 1 görsel · 0 doku · 0 KB');
  assert.deepEqual(uploadToast(report),
    { title: 'Ürün yüklendi · sağlık: engellendi', text: 'QXL-KNP-0088 — Görsel okunamadı: nordvik/x.png' });
  const healthy = { ...report, health_status: 'healthy', health_score: 100, health_finding: '' };
  assert.equal(successText(healthy), 'QXL-KNP-0088 yüklendi · sağlık: sağlıklı · Corona modeli · 1 görsel · 0 doku · 0 KB');
  assert.deepEqual(uploadToast(healthy), { title: 'Ürün yüklendi', text: 'QXL-KNP-0088' });
  // A package that replaced an existing product says so.
  assert.equal(successText({ ...healthy, updated: true }),
    'QXL-KNP-0088 güncellendi · sağlık: sağlıklı · Corona modeli · 1 görsel · 0 doku · 0 KB');
  assert.deepEqual(uploadToast({ ...report, updated: true }),
    { title: 'Ürün güncellendi · sağlık: engellendi', text: 'QXL-KNP-0088 — Görsel okunamadı: nordvik/x.png' });
  // A package that brought an archived product back says that, not a plain update.
  assert.equal(successText({ ...healthy, updated: true, restored: true }),
    'QXL-KNP-0088 arşivden geri alındı · sağlık: sağlıklı · Corona modeli · 1 görsel · 0 doku · 0 KB');
  assert.equal(successText({ ...healthy, updated: true, restored: true, draft: true }),
    'QXL-KNP-0088 arşivden taslak olarak geri alındı · sağlık: sağlıklı · Corona modeli · 1 görsel · 0 doku · 0 KB');
  assert.deepEqual(uploadToast({ ...healthy, updated: true, restored: true }),
    { title: 'Ürün arşivden geri alındı', text: 'QXL-KNP-0088' });
  assert.equal(healthVerdict({ ...report, health_status: 'warning', health_finding: 'Poligon bilgisi girilmedi' }),
    'sağlık: uyarı — Poligon bilgisi girilmedi');
});
