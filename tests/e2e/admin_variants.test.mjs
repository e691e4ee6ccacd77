// The variant console and the product health panel in Chromium against
// browser mode and the stand-in with its demo, as an administrator uses them:
// a group with two values, a variant, its own model through the scripted
// dialog, its 3ds Max report and the approval of its warning; a product's
// health history with the approval that publishes it; and a designer who,
// after a sync, is offered the new variant with its own model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { newAppPage, signInToBrand, dialogScript, useBrowserSetup } from './lib/app.mjs';
import { shot, waitForToast } from './lib/page.mjs';

const ADMIN = 'admin@tarn.local';
const DESIGNER = 'deniz@tarn.local';

let backend;
let app;
let browser;
let home;

async function select(table, match) {
  return (await backend.control('POST', 'select', { table, match })).body;
}

// The rows the tests start from, seeded before the program starts.
async function seedRows(started) {
  backend = started.backend;
  const nordvik = (await select('brands', { slug: 'nordvik' }))[0].id;
  const base = { brand_id: nordvik, thumbnail_path: 'nordvik/t.webp', version: '1', materials: ['Meşe'], colors: ['Siyah'],
    category: 'Oturma', collection: '', w_cm: 80, d_cm: 80, h_cm: 90, is_active: true,
    models: { corona: { path: 'nordvik/zz_corona.max', size_mb: 1 } } };
  const seeded = await backend.control('POST', 'seed', { table: 'products', rows: [
    { ...base, sku: 'ZZ-VAR-0001', name: 'Varyantlı Koltuk' },
    { ...base, sku: 'ZZ-HLT-0001', name: 'Uyarılı Sehpa', health_status: 'warning', health_score: 70, is_active: false },
  ] });
  assert.equal(seeded.status, 201, seeded.text);
  await backend.control('POST', 'seed', { table: 'product_health_checks', rows: [{
    product_id: seeded.body[1].id, status: 'warning', score: 70, validator_version: 'static-1', model_version: '1',
    checks: [{ code: 'texture_none', message: 'Pakette doku bulunamadı', severity: 'warning' }, { code: 'poly_high' }],
  }] });
}

useBrowserSetup({ homePrefix: 'tarn-variants-', dialogs: [], prepare: seedRows }, (s) => ({ app, browser, home } = s));

const row = (page, sku) => page.locator(`#padmList .padm-row[data-sku="${sku}"]`);

// The left edge of every cell of the header and of each row shown, by row.
const cellEdges = (page) => page.locator('#padmList .padm-row').evaluateAll((rows) =>
  rows.map((r) => [...r.children].map((c) => Math.round(c.getBoundingClientRect().left))));

async function openConsole() {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, ADMIN, 'Nordvik Atelier');
  await page.locator('#prodAdminBtn').click();
  await page.locator('#prodAdmin.on').waitFor();
  await page.locator('#padmSearch').fill('ZZ-');
  await page.locator('#padmState').selectOption('all');
  await row(page, 'ZZ-VAR-0001').waitFor();
  return page;
}

test('a variant from a new group, its own model, its report and the approval of its warning', async () => {
  const page = await openConsole();
  await row(page, 'ZZ-VAR-0001').locator('button', { hasText: 'Varyantlar' }).click();
  await page.locator('#variantAdmin.on').waitFor();
  assert.equal(await page.locator('#variantAdminProduct').textContent(), 'ZZ-VAR-0001 · Varyantlı Koltuk');
  await page.locator('#variantGroups', { hasText: 'Henüz seçenek grubu yok.' }).waitFor();
  assert.equal(await page.locator('#variantCreate').isDisabled(), true);
  assert.equal(await page.locator('#variantValueAdd').isDisabled(), true);
  // Beside the button, why it cannot run: no group, then a required group without values.
  const note = page.locator('#variantCreateNote');
  assert.equal(await note.textContent(), 'Önce bir seçenek grubu ekleyin.');

  await page.locator('#variantGroupName').fill('  Kumaş ');
  await page.locator('#variantGroupAdd').click();
  await page.locator('#variantGroups .vadm-group', { hasText: 'Kumaş *' }).waitFor();
  assert.equal(await note.textContent(), 'Zorunlu "Kumaş" grubunda değer yok — önce bir değer ekleyin.');
  assert.equal(await note.isVisible(), true);
  assert.equal(await page.locator('#variantCreate').isDisabled(), true);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'admin-variants-blocked.png');
  await page.setViewportSize({ width: 1360, height: 900 });
  for (const value of ['Krem', 'Bukle']) {
    await page.locator('#variantValueName').fill(value);
    await page.locator('#variantValueAdd').click();
    await page.locator('#variantGroups .vadm-group', { hasText: value }).waitFor();
  }
  assert.equal(await page.locator('#variantGroups .vadm-group').textContent(), 'Kumaş * · Krem, Bukle');
  assert.equal(await note.isHidden(), true);
  await page.locator('#variantName').fill('Krem Kumaş');
  await page.locator('#variantCreate').click();
  assert.equal(await waitForToast(page, 'Varyant oluşturuldu'), 'ZZ-VAR-0001');
  const variantRow = page.locator('#variantCombinations .vadm-row');
  // The row says what the variant stands for, so the refusal of a twin below reads plainly.
  assert.equal(await variantRow.locator('.vadm-values').textContent(), 'Kumaş: Krem');

  // Twins are refused with their reasons: the group, a value in other
  // letters, the same combination under another name.
  await page.setViewportSize({ width: 1280, height: 800 });
  const err = page.locator('#variantAdminErr');
  await page.locator('#variantGroupName').fill('KUMAŞ');
  await page.locator('#variantGroupAdd').click();
  await err.filter({ hasText: 'Bu üründe "Kumaş" seçenek grubu zaten var' }).waitFor();
  await page.locator('#variantValueName').fill(' krem ');
  await page.locator('#variantValueAdd').click();
  await err.filter({ hasText: 'Bu grupta "Krem" değeri zaten var' }).waitFor();
  await page.locator('#variantName').fill('Krem ikinci');
  await page.locator('#variantCreate').click();
  await err.filter({ hasText: 'Bu değerlerle bir varyant zaten var: Krem Kumaş' }).waitFor();
  assert.equal(await page.locator('#variantGroups .vadm-group').count(), 1);
  assert.equal(await variantRow.count(), 1);
  await shot(page, 'admin-variants-duplicates.png');
  await page.setViewportSize({ width: 1360, height: 900 });
  // Opened again, the console starts without the refusals' line.
  await page.locator('#variantAdminClose').click();
  await page.locator('#variantAdmin').waitFor({ state: 'hidden' });
  await row(page, 'ZZ-VAR-0001').locator('button', { hasText: 'Varyantlar' }).click();
  await page.locator('#variantAdmin.on').waitFor();
  await variantRow.first().waitFor();
  assert.equal(await err.isHidden(), true);
  assert.equal(await variantRow.locator('.vadm-text').textContent(), 'Krem Kumaş · Aktif · Ürün modeli');

  // Its own V-Ray model through the dialog.
  const model = path.join(home.home, 'krem_vray.max');
  writeFileSync(model, 'max dosyası');
  dialogScript(home, [model]);
  await variantRow.locator('select').selectOption('vray');
  assert.equal(await variantRow.locator('.vadm-upload-model').textContent(), 'Ayrı model yükle');
  await variantRow.locator('.vadm-upload-model').click();
  assert.equal(await waitForToast(page, 'Varyant V-Ray modeli yüklendi'), 'MaxScript raporu bekleniyor.');
  const [stored] = await select('product_variants', { name: 'Krem Kumaş' });
  assert.match(stored.model_path, new RegExp(`^nordvik/variants/${stored.id}/\\d{13}_vray\\.max$`));
  await variantRow.locator('.vadm-text', { hasText: 'Ayrı model (V-Ray)' }).waitFor();
  assert.equal(await variantRow.locator('.vadm-max-report').getAttribute('title'),
    `MaxScript raporu: SKU = ZZ-VAR-0001, MODEL_VERSION = ${stored.model_version}`);
  await shot(page, 'variant-console-model.png');

  // Its report: a texture is missing, so the variant waits for approval.
  const report = path.join(home.home, 'rapor.txt');
  writeFileSync(report, `TARN_HEALTH_1\nSKU\tZZ-VAR-0001\nMODEL_VERSION\t${stored.model_version}\nOBJECT_COUNT\t14\n`
    + 'RENDERER\tV-Ray 6\nMISSING_TEXTURE\tkrem_bump.png\n');
  // First a report made for another file: refused, with its reason.
  const wrong = path.join(home.home, 'baska.txt');
  writeFileSync(wrong, 'TARN_HEALTH_1\nSKU\tZZ-VAR-0001\nMODEL_VERSION\t1\nOBJECT_COUNT\t3\n');
  dialogScript(home, [wrong]);
  await variantRow.locator('.vadm-max-report').click();
  await page.locator('#variantAdminErr', { hasText: 'Raporun SKU veya model sürümü seçilen varyantla eşleşmiyor' }).waitFor();
  // The right one: saved, and the row says so at once with its finding;
  // the earlier error goes.
  dialogScript(home, [report]);
  await variantRow.locator('.vadm-max-report').click();
  assert.equal(await waitForToast(page, 'Varyant raporu kaydedildi'), 'sağlık: uyarı · 70/100');
  await variantRow.locator('.vadm-text', { hasText: 'Krem Kumaş · Uyarı · onay bekliyor' }).waitFor();
  assert.deepEqual(await variantRow.locator('.vadm-report-line').allTextContents(),
    ['Son 3ds Max raporu: uyarı · 70/100', 'uyarı: Doku bulunamadı: krem_bump.png']);
  assert.equal(await page.locator('#variantAdminErr').isHidden(), true);
  await shot(page, 'variant-console-warning.png');
  await variantRow.locator('.vadm-approve').click();
  await variantRow.locator('.vadm-text', { hasText: 'Krem Kumaş · Aktif · Ayrı model (V-Ray)' }).waitFor();
  assert.equal(await variantRow.locator('.vadm-approve').count(), 0);
  assert.equal((await select('product_variants', { id: stored.id }))[0].is_active, true);
  assert.equal(await page.locator('#variantAdminErr').isHidden(), true);
  await shot(page, 'variant-console-approved.png');

  // A refused twin, then a variant of other values under its own name: the
  // success leaves no refusal beside it. A third under the second's name
  // (in other letters) is refused at the name field.
  const rows = page.locator('#variantCombinations .vadm-row');
  const fabricChoice = page.locator('#variantChoices select');
  await page.locator('#variantName').fill('Krem ikinci');
  await fabricChoice.selectOption({ label: 'Krem' });
  await page.locator('#variantCreate').click();
  await err.filter({ hasText: 'Bu değerlerle bir varyant zaten var: Krem Kumaş' }).waitFor();
  await page.locator('#variantName').fill('Bukle Kumaş');
  await fabricChoice.selectOption({ label: 'Bukle' });
  await page.locator('#variantCreate').click();
  assert.equal(await waitForToast(page, 'Varyant oluşturuldu'), 'ZZ-VAR-0001');
  await rows.nth(1).waitFor();
  assert.equal(await err.isHidden(), true, 'the refusal before the success is gone');
  await page.locator('#variantName').fill(' BUKLE kumaş ');
  await fabricChoice.selectOption({ label: 'Krem' });
  await page.locator('#variantCreate').click();
  const nameMessage = page.locator('.vadm-name .field-msg');
  await nameMessage.filter({ hasText: 'Bu üründe "Bukle Kumaş" varyantı zaten var' }).waitFor();
  assert.equal(await page.locator('#variantName').getAttribute('aria-invalid'), 'true');
  assert.equal(await err.isHidden(), true);
  assert.equal(await rows.count(), 2);
  assert.equal((await select('product_variants', { name: 'Bukle Kumaş' })).length, 1);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'variant-console-name-taken.png');
  await page.setViewportSize({ width: 1360, height: 900 });
  // Another press starts another action: the name's refusal goes with it.
  await page.locator('#variantGroupName').fill('KUMAŞ');
  await page.locator('#variantGroupAdd').click();
  await err.filter({ hasText: 'Bu üründe "Kumaş" seçenek grubu zaten var' }).waitFor();
  assert.equal(await nameMessage.count(), 0);
  assert.equal(await page.locator('#variantName').getAttribute('aria-invalid'), null);
  // So does a removal asked about, even when it is not confirmed.
  await rows.first().locator('.vadm-remove-model').click();
  const question = page.locator('.confirm-modal.on');
  await question.waitFor();
  assert.equal(await err.isHidden(), true);
  await shot(page, 'variant-console-after-another-press.png');
  await question.locator('button', { hasText: 'İptal' }).click();
  // Writing in the field takes the message away.
  await page.locator('#variantName').fill(' BUKLE kumaş ');
  await page.locator('#variantCreate').click();
  await nameMessage.filter({ hasText: 'Bu üründe "Bukle Kumaş" varyantı zaten var' }).waitFor();
  await page.locator('#variantName').fill('Krem Bukle');
  assert.equal(await nameMessage.count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the health panel reads a static check and approves the warning', async () => {
  const page = await openConsole();
  await row(page, 'ZZ-HLT-0001').locator('button', { hasText: 'Sağlık' }).click();
  const panel = page.locator('#padmHealth');
  await panel.locator('.padm-health-entry').waitFor();
  assert.equal(await panel.locator('.padm-health-title').textContent(), 'ZZ-HLT-0001 · Sağlık geçmişi');
  assert.match(await panel.locator('.padm-health-head').textContent(), /^\d\d\.\d\d\.\d{4} \d\d:\d\d · uyarı · 70\/100 · static-1$/);
  assert.deepEqual(await panel.locator('.padm-health-check').allTextContents(),
    ['uyarı: Pakette doku bulunamadı', 'bilgi: poly_high']);
  await shot(page, 'padm-health.png');
  // The header's labels sit over their values, whatever buttons a row has
  // (an archived row offers "Geri al", an active one "Sil"), in a narrower
  // window too.
  for (const width of [1360, 1024]) {
    await page.setViewportSize({ width, height: 900 });
    const [head, ...rows] = await cellEdges(page);
    assert.equal(rows.length, 2);
    for (const edges of rows) assert.deepEqual(edges, head, `at ${width} px`);
  }
  await shot(page, 'padm-health-1024.png');
  await page.setViewportSize({ width: 1360, height: 900 });
  await panel.locator('button', { hasText: 'Uyarıyı onayla ve yayınla' }).click();
  assert.equal(await waitForToast(page, 'Ürün yayınlandı'), 'ZZ-HLT-0001');
  const [product] = await select('products', { sku: 'ZZ-HLT-0001' });
  assert.ok(product.health_approved_at);
  assert.equal(product.is_active, true);
  // The row is drawn again as published: "Sil" where it offered "Geri al".
  await row(page, 'ZZ-HLT-0001').locator('.padm-remove').waitFor();
  assert.equal(await row(page, 'ZZ-HLT-0001').locator('.padm-restore').count(), 0);

  // On the next reading the button is gone.
  await page.locator('#padmReload').click();
  await row(page, 'ZZ-HLT-0001').locator('button', { hasText: 'Sağlık' }).click();
  await panel.locator('.padm-health-entry').waitFor();
  assert.equal(await panel.locator('button', { hasText: 'Uyarıyı onayla ve yayınla' }).count(), 0);

  // The panel goes when its product leaves the view: the edit form, closing
  // and reopening the console, another brand, a search that hides the row.
  const openPanel = async () => {
    await row(page, 'ZZ-HLT-0001').locator('button', { hasText: 'Sağlık' }).click();
    await panel.locator('.padm-health-entry').waitFor();
  };
  await row(page, 'ZZ-HLT-0001').locator('.padm-edit-btn').click();
  await page.locator('#padmEdit').waitFor();
  assert.equal(await panel.isHidden(), true, 'edit form');
  await page.locator('#padmECancel').click();
  await openPanel();
  await page.locator('#padmClose').click();
  await page.locator('#prodAdminBtn').click();
  await page.locator('#prodAdmin.on').waitFor();
  assert.equal(await panel.isHidden(), true, 'closed and reopened');
  await page.locator('#padmSearch').fill('ZZ-');
  await page.locator('#padmState').selectOption('all');
  await openPanel();
  await page.locator('#padmSearch').fill('ZZ-VAR');
  assert.equal(await panel.isHidden(), true, 'filtered out');
  await page.locator('#padmSearch').fill('');
  await openPanel();
  await page.locator('#padmBrand').selectOption('lume');
  assert.equal(await panel.isHidden(), true, 'another brand');
  await page.locator('#padmList .padm-row[data-sku^="LM-"]').first().waitFor();
  assert.equal(await panel.isHidden(), true, 'another brand, once its list is drawn');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a designer is offered the new variant with its own model', async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, DESIGNER, 'Nordvik Atelier');
  await page.locator('#q').fill('ZZ-VAR-0001');
  await page.locator('#grid .card[data-sku="ZZ-VAR-0001"]').click();
  const choice = page.locator('.variant-choice select[data-group]');
  await choice.waitFor();
  assert.deepEqual(await choice.locator('option').allTextContents(), ['Krem', 'Bukle']);
  await page.locator('.specs .badges', { hasText: 'V-Ray' }).waitFor();
  assert.deepEqual(await page.locator('.specs .badges .badge').allTextContents(), ['V-Ray']);
  await shot(page, 'variant-designer-panel.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
