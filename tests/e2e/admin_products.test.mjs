// The product console in Chromium against browser mode and the stand-in with
// its demo, as an administrator uses it: the filters (state, "— koleksiyonsuz
// —", a Turkish search), a draft completed and published, a new model picked
// through the scripted dialog, a product archived and restored, three
// products moved to a collection, the form opened from the product panel;
// and the two timings of a 2,000-product brand, reported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  newAppPage, signInToBrand, dialogScript, useBrowserSetup, startBrowserMode, tempHome,
} from './lib/app.mjs';
import { shot, waitForToast, clearToast, fieldMessage } from './lib/page.mjs';

const ADMIN = 'admin@tarn.local';

let backend;
let app;
let browser;
let home;
let nordvik;

async function seed(table, rows) {
  const r = await backend.control('POST', 'seed', { table, rows });
  assert.equal(r.status, 201, r.text);
  return r.body;
}
async function rowOf(sku) {
  const r = await backend.control('POST', 'select', { table: 'products', match: { sku } });
  return r.body[0];
}

// The rows the tests start from, seeded before the program starts.
async function seedRows(started) {
  backend = started.backend;
  nordvik = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body[0].id;
  const base = { brand_id: nordvik, thumbnail_path: 'nordvik/t.webp', version: '1', materials: ['Meşe'], colors: ['Siyah'],
    category: 'Aydınlatma', w_cm: 30, d_cm: 30, h_cm: 60, models: { corona: { path: 'nordvik/x_corona.max', size_mb: 1 } } };
  await seed('products', [
    { ...base, sku: 'ZZ-ISK-0001', name: 'IŞIK Lamba', collection: '', is_active: true },
    { ...base, sku: 'ZZ-DRF-0001', name: 'Taslak Sehpa', collection: '', colors: [], w_cm: null, is_active: false, is_draft: true },
  ]);
  // A brand of 2,000 products for the timings.
  const perf = (await seed('brands', [{ slug: 'binlik', name: 'Binlik Marka' }]))[0].id;
  const rows = [];
  for (let n = 0; n < 2000; n++) {
    rows.push({ brand_id: perf, sku: `BN-${String(n).padStart(4, '0')}`, name: `Ürün ${n} Işıklı`, collection: `Seri ${n % 17}`,
      thumbnail_path: 't', version: '1', is_active: n % 10 !== 0, is_draft: n % 10 === 0 });
  }
  await seed('products', rows);
}

useBrowserSetup({ homePrefix: 'tarn-padm-', dialogs: [], prepare: seedRows }, (s) => ({ app, browser, home } = s));

const rowsShown = (page) => page.locator('#padmList .padm-row:not(.padm-headrow)');
const row = (page, sku) => page.locator(`#padmList .padm-row[data-sku="${sku}"]`);
const confirmButton = (page, label) => page.locator('.confirm-modal.on button', { hasText: label });

async function openConsole(size = { width: 1360, height: 900 }) {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, size);
  await signInToBrand(page, app, backend, ADMIN, 'Nordvik Atelier');
  await page.locator('#prodAdminBtn').click();
  await page.locator('#prodAdmin.on').waitFor();
  await row(page, 'ZZ-ISK-0001').waitFor();
  return page;
}

test('filters, a draft published, a new model, archive and restore, a bulk move', async () => {
  const page = await openConsole();
  assert.equal(await page.locator('#padmBrand').inputValue(), 'nordvik');
  assert.equal(await page.locator('#padmState').inputValue(), 'active');
  assert.equal(await row(page, 'ZZ-DRF-0001').count(), 0);

  // Without collection, then the search: "ı" finds "IŞIK".
  await page.locator('#padmColl').selectOption('∅');
  assert.deepEqual(await rowsShown(page).evaluateAll((rs) => rs.map((r) => r.dataset.sku)), ['ZZ-ISK-0001']);
  await page.locator('#padmColl').selectOption('');
  await page.locator('#padmSearch').fill('ı');
  await row(page, 'ZZ-ISK-0001').waitFor();
  assert.ok(await rowsShown(page).count() >= 1);
  await page.locator('#padmSearch').fill('ışık lamba');
  assert.equal(await rowsShown(page).count(), 1);
  await page.locator('#padmSearch').fill('');
  await page.locator('#padmState').selectOption('draft');
  const draft = row(page, 'ZZ-DRF-0001');
  await draft.waitFor();
  assert.equal(await draft.locator('.padm-badge').textContent(), 'TASLAK');
  assert.equal(await draft.locator('.padm-name').getAttribute('title'), 'Eksik: genişlik, renk');
  await shot(page, 'padm-list-draft.png');

  // Complete the draft: its width and a colour.
  await draft.locator('button', { hasText: 'Düzenle' }).click();
  await page.locator('#padmEdit').waitFor();
  assert.equal(await page.locator('#padmEDraft').textContent(),
    'Bu ürün taslak — eksik: genişlik, renk. Eksikleri tamamlayıp kaydedince ürün yayına girer; eksik bırakırsanız taslak olarak kaydedilir.');
  assert.equal(await page.locator('#padmList').isHidden(), true);
  await page.locator('#padmEW').fill('45');
  const colour = page.locator('.mp-field:has(#padmEColors) .mp-search');
  await colour.fill('Beyaz');
  await colour.press('ArrowDown');
  await colour.press('Enter');
  await page.waitForFunction(() => window.TarnColors.getValues('padmEColors').length === 1);
  await shot(page, 'padm-edit-draft.png');
  await page.locator('#padmESave').click();
  assert.equal(await waitForToast(page, 'Ürün yayınlandı'), 'ZZ-DRF-0001');
  assert.equal(await page.locator('#padmList').isVisible(), true);
  const published = await rowOf('ZZ-DRF-0001');
  assert.equal(published.is_draft, false);
  assert.equal(published.is_active, true);
  assert.equal(published.w_cm, 45);

  // A new Corona model through the dialog: the renderer follows the name.
  await page.locator('#padmState').selectOption('active');
  const model = path.join(home.home, 'corona_yeni.max');
  writeFileSync(model, 'max dosyası');
  dialogScript(home, [model]);
  await row(page, 'ZZ-ISK-0001').locator('button', { hasText: 'Düzenle' }).click();
  await page.locator('#padmEModelRenderer').selectOption('vray');
  await page.locator('#padmEModelPick').click();
  await page.locator('#padmEModelName', { hasText: 'corona_yeni.max' }).waitFor();
  assert.equal(await page.locator('#padmEModelRenderer').inputValue(), 'corona');
  assert.equal(await page.locator('#padmEVersion').isDisabled(), true);
  await clearToast(page);
  await page.locator('#padmESave').click();
  assert.equal(await waitForToast(page, 'Corona modeli kaydedildi'), 'Sürüm yenilendi; kullanıcılar yeni dosyayı indirir.');
  const renewed = await rowOf('ZZ-ISK-0001');
  assert.match(renewed.version, /^\d{13}\.0$/);
  assert.equal(renewed.health_status, 'pending');

  // Archive with the question, find it under "Arşiv", restore it.
  await page.waitForFunction(() => /^katalog güncel/.test(document.getElementById('footSync').textContent));
  const inCatalogue = await page.evaluate(() => window.tarn.state.products.length);
  await row(page, 'ZZ-ISK-0001').locator('button', { hasText: 'Sil' }).click();
  assert.match(await page.locator('.confirm-modal.on .confirm-text').textContent(), /^"IŞIK Lamba" \(ZZ-ISK-0001\) pasifleştirilecek\./);
  await confirmButton(page, 'Pasifleştir').click();
  assert.equal(await waitForToast(page, 'Ürün silindi'), 'ZZ-ISK-0001');
  assert.equal(await row(page, 'ZZ-ISK-0001').count(), 0);
  // The status bar counts the catalogue the main window now shows, as the
  // rail's "Tümü" does.
  await page.waitForFunction((n) => document.getElementById('footSync').textContent === `katalog güncel · ${n} ürün`,
    inCatalogue - 1);
  assert.equal(await page.locator('#railBody .rail-group[data-filter="collection"] .rail-count').first().textContent(),
    String(inCatalogue - 1));
  await page.locator('#padmState').selectOption('archived');
  await row(page, 'ZZ-ISK-0001').locator('button', { hasText: 'Geri al' }).click();
  assert.equal(await waitForToast(page, 'Ürün geri alındı'), 'ZZ-ISK-0001');
  assert.equal((await rowOf('ZZ-ISK-0001')).is_active, true);

  // Three products to one collection; the selection survives a filter.
  await page.locator('#padmState').selectOption('active');
  const skus = await rowsShown(page).evaluateAll((rs) => rs.slice(0, 3).map((r) => r.dataset.sku));
  for (const sku of skus) await row(page, sku).locator('input[type="checkbox"]').check();
  await page.locator('#padmState').selectOption('archived');
  assert.equal(await page.locator('#padmBulkCount').textContent(), '3 ürün seçili →');
  await page.locator('#padmState').selectOption('active');
  await page.locator('#padmBulkApply').click();
  assert.equal(await page.locator('#padmErr').textContent(), 'Lütfen bir hedef koleksiyon seçin');
  const target = await page.locator('#padmBulkColl option').nth(2).getAttribute('value');
  await page.locator('#padmBulkColl').selectOption(target);
  await shot(page, 'padm-bulk.png');
  await page.locator('#padmBulkApply').click();
  await confirmButton(page, 'Tamam').click();
  assert.equal(await waitForToast(page, '3 ürün taşındı'), target);
  for (const sku of skus) assert.equal((await rowOf(sku)).collection, target);
  assert.equal(await page.locator('#padmBulk').isHidden(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the product panel opens the form; a save closes the console and the main window follows', async () => {
  const page = await openConsole();
  await page.locator('#padmClose').click();
  await page.locator('#prodAdmin').waitFor({ state: 'hidden' });
  await page.locator('#q').fill('NV-KLT-1001');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.locator('#panelEditBtn').click();
  await page.locator('#padmEdit').waitFor();
  assert.equal(await page.locator('#padmESku').textContent(), 'NV-KLT-1001');
  assert.equal(await page.locator('#padmEBack').isHidden(), true);
  await page.locator('#padmEName').fill('Yeniden Adlandırılmış Koltuk');
  await shot(page, 'padm-panel-edit.png');
  await page.locator('#padmESave').click();
  await page.locator('#prodAdmin').waitFor({ state: 'hidden' });
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]', { hasText: 'Yeniden Adlandırılmış Koltuk' }).waitFor({ timeout: 20000 });
  await shot(page, 'padm-main-window.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the edit form refuses at the fields, a fractional polygon count included, its buttons in view', async () => {
  const page = await openConsole({ width: 1280, height: 800 });
  const before = await rowOf('ZZ-ISK-0001');
  await row(page, 'ZZ-ISK-0001').locator('button', { hasText: 'Düzenle' }).click();
  await page.locator('#padmEdit').waitFor();
  await page.locator('#padmEName').fill('');
  await page.locator('#padmEPoly').fill('1.5');
  await page.locator('#padmESave').click();
  const POLY = 'Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı';
  assert.equal(await fieldMessage(page, '#padmEName'), 'Ürün adı gerekli');
  assert.equal(await fieldMessage(page, '#padmEPoly'), POLY);
  assert.equal(await page.locator('#padmErr').isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'padmEName');
  // Both buttons lie inside the window and are not covered.
  const inView = (sel) => page.locator(sel).evaluate((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return r.top >= 0 && r.bottom <= window.innerHeight && (hit === b || b.contains(hit));
  });
  assert.equal(await inView('#padmECancel'), true);
  assert.equal(await inView('#padmESave'), true);
  await shot(page, 'padm-edit-refused.png');

  // The colours' list, opened with an empty search box, leaves the buttons
  // free too.
  await page.locator('.mp-field:has(#padmEColors) .mp-search').focus();
  await page.locator('.mp-field:has(#padmEColors) .mp-list').waitFor();
  await page.waitForTimeout(300); // the form's scroll to the focused box
  await shot(page, 'padm-edit-colour-list.png');
  assert.equal(await inView('#padmECancel'), true);
  assert.equal(await inView('#padmESave'), true);
  await page.locator('#padmEName').focus();

  // The polygon field alone: brought into view, still nothing stored.
  await page.locator('#padmEName').fill('IŞIK Lamba');
  assert.equal(await fieldMessage(page, '#padmEName'), null);
  await page.locator('#padmESave').click();
  assert.equal(await fieldMessage(page, '#padmEPoly'), POLY);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'padmEPoly');
  assert.equal(await inView('#padmEPoly'), true);
  assert.equal(await inView('#padmESave'), true);
  await shot(page, 'padm-edit-poly-refused.png');
  assert.equal((await rowOf('ZZ-ISK-0001')).poly_count ?? null, before.poly_count ?? null);

  // A whole number is stored.
  await page.locator('#padmEPoly').fill('1500');
  await page.locator('#padmESave').click();
  assert.equal(await waitForToast(page, 'Ürün güncellendi'), 'ZZ-ISK-0001');
  assert.equal((await rowOf('ZZ-ISK-0001')).poly_count, 1500);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a refused polygon count reaches no save by any road; the name has its bound at the field', async () => {
  const base = { brand_id: nordvik, thumbnail_path: 'nordvik/t.webp', version: '1', materials: ['Meşe'], colors: ['Siyah'],
    category: 'Aydınlatma', w_cm: 30, d_cm: 30, h_cm: 60, collection: '', is_active: true,
    models: { corona: { path: 'nordvik/x_corona.max', size_mb: 1 } } };
  await seed('products', [{ ...base, sku: 'ZZ-POL-0001', name: 'Poligonlu Lamba', poly_count: 120000 },
    { ...base, sku: 'ZZ-POL-0002', name: 'Poligonsuz Lamba' }]);
  const page = await openConsole();
  const saves = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/ipc/admin_update_product') saves.push(JSON.parse(r.postData()));
  });
  const POLY = 'Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı';
  const poly = page.locator('#padmEPoly');
  const edit = async (sku) => {
    await row(page, sku).locator('button', { hasText: 'Düzenle' }).click();
    await page.locator('#padmEdit').waitFor();
  };
  await edit('ZZ-POL-0001');
  assert.equal(await poly.inputValue(), '120000');

  // Typed and not left: Enter in the field, then "Kaydet" pressed twice at once.
  await poly.selectText();
  await poly.pressSequentially('0');
  await poly.press('Enter');
  await page.evaluate(() => {
    document.querySelector('#padmESave').click();
    document.querySelector('#padmESave').click();
  });
  await page.waitForFunction(() => document.querySelector('#padmEPoly').getAttribute('aria-invalid') === 'true');
  assert.equal(await fieldMessage(page, '#padmEPoly'), POLY);

  // "Kaydet" pressed while the material list is still loading, then the
  // form left for another product: the save pressed on the first form sends
  // nothing, neither its refused count nor the other product's fields.
  await page.evaluate(() => {
    const real = window.TarnMaterials;
    let release;
    const ready = new Promise((r) => { release = r; });
    window.__releaseMaterials = () => {
      window.TarnMaterials = real;
      release();
    };
    window.TarnMaterials = { ...real, ready, getValues: (id) => real.getValues(id), setValues: (id, v) => real.setValues(id, v) };
  });
  await page.locator('#padmESave').click();
  await page.locator('#padmECancel').click();
  await edit('ZZ-POL-0002');
  await page.evaluate(() => window.__releaseMaterials());
  // The second product saved as it stands is the one save sent (and it
  // changed nothing).
  await page.locator('#padmESave').click();
  assert.equal(await waitForToast(page, 'Değişiklik yok'), 'ZZ-POL-0002');
  const second = await rowOf('ZZ-POL-0002');
  assert.deepEqual(saves.map((s) => s.productId), [second.id]);
  assert.equal((await rowOf('ZZ-POL-0001')).poly_count, 120000);

  // The name field stops at 160 characters and says so; a longer stored
  // name is refused at the field before any call.
  await edit('ZZ-POL-0002');
  const name = page.locator('#padmEName');
  await name.fill('');
  await name.pressSequentially('Ş'.repeat(170));
  assert.equal([...(await name.inputValue())].length, 160);
  const limit = page.locator('#padmEName + .field-limit');
  await limit.waitFor();
  assert.equal(await limit.textContent(), 'En fazla 160 karakter');
  await page.locator('#padmESku').scrollIntoViewIfNeeded();
  await shot(page, 'padm-edit-name-limit.png');
  await name.evaluate((f) => { f.value = 'Ş'.repeat(161); });
  await page.locator('#padmESave').click();
  assert.equal(await fieldMessage(page, '#padmEName'), 'Ürün adı en fazla 160 karakter olabilir');
  assert.equal(saves.length, 1);
  await shot(page, 'padm-edit-name-refused.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// One administrator in two programs with data folders of their own, against
// one stand-in. B opens a product's form; A renames and widens the product
// and saves; B adds a tag and saves from the form opened before: refused,
// with what changed and B's own change, the form showing the current values
// with the tag kept; B's "Kaydet" then writes the tag on top of A's values.
test('a save from a form opened before another program\'s save is refused with the current values', async () => {
  const SKU = 'NV-KNP-1005';
  const comma = (n) => String(n).replace('.', ',');
  const start = await rowOf(SKU);
  assert.ok(start, `${SKU} is in the demo`);
  const second = await startBrowserMode({ home: tempHome('tarn-padm-b-'), env: backend.env });
  try {
    const pageA = await openConsole();
    const pageB = await newAppPage(browser, { width: 1360, height: 900 });
    await signInToBrand(pageB, second, backend, ADMIN, 'Nordvik Atelier');
    await pageB.locator('#prodAdminBtn').click();
    await pageB.locator('#padmSearch').fill(SKU);
    await row(pageB, SKU).locator('button', { hasText: 'Düzenle' }).click();
    await pageB.locator('#padmEdit').waitFor();

    // A renames and widens it.
    await pageA.locator('#padmSearch').fill(SKU);
    await row(pageA, SKU).locator('button', { hasText: 'Düzenle' }).click();
    await pageA.locator('#padmEName').fill(`${start.name} Geniş`);
    await pageA.locator('#padmEW').fill(String(start.w_cm + 40));
    await pageA.locator('#padmESave').click();
    assert.equal(await waitForToast(pageA, 'Ürün güncellendi'), SKU);

    // B adds a tag on the form opened before A's save.
    const tags = [...(start.tags ?? []), 'yeni'].join(', ');
    await pageB.locator('#padmETags').fill(tags);
    await pageB.locator('#padmESave').click();
    const conflict = pageB.locator('#padmEConflict');
    await conflict.locator('.padm-conflict-drop').waitFor();
    const said = await conflict.locator('.padm-conflict-head').textContent();
    assert.match(said, /^Ürün, bu formu açtığınızdan sonra başka bir oturumda değiştirildi \(saat \d\d:\d\d\): ürün adı, genişlik\. Kaydınız uygulanmadı\.$/);
    const lines = await conflict.locator('li').allTextContents();
    assert.deepEqual(lines, [
      `Ürün adı: "${start.name}" → "${start.name} Geniş"`,
      `Genişlik: ${comma(start.w_cm)} → ${comma(start.w_cm + 40)}`,
      `Etiketler: ${(start.tags ?? []).join(', ') || '(boş)'} → ${tags}`,
    ]);
    // The form shows the current values, B's tag kept; nothing of B's was
    // stored and A's values stand.
    assert.equal(await pageB.locator('#padmEName').inputValue(), `${start.name} Geniş`);
    assert.equal(await pageB.locator('#padmEW').inputValue(), String(start.w_cm + 40));
    assert.equal(await pageB.locator('#padmETags').inputValue(), tags);
    assert.equal(await pageB.locator('#padmEVersion').inputValue(), start.version);
    let stored = await rowOf(SKU);
    assert.equal(stored.name, `${start.name} Geniş`);
    assert.deepEqual(stored.tags, start.tags ?? []);
    await shot(pageB, 'padm-edit-changed-elsewhere.png');
    await pageB.setViewportSize({ width: 1366, height: 768 });
    await shot(pageB, 'padm-edit-changed-elsewhere-1366.png');

    // "Kaydet" writes B's tag on top; B's list shows the stored row.
    await pageB.locator('#padmESave').click();
    assert.equal(await waitForToast(pageB, 'Ürün güncellendi'), SKU);
    stored = await rowOf(SKU);
    assert.equal(stored.name, `${start.name} Geniş`);
    assert.equal(stored.w_cm, start.w_cm + 40);
    assert.deepEqual(stored.tags, [...(start.tags ?? []), 'yeni']);
    assert.equal(stored.version, start.version);
    assert.equal(await row(pageB, SKU).locator('.padm-name-text').textContent(), `${start.name} Geniş`);
    assert.equal(await row(pageB, SKU).locator('.padm-dims').textContent(),
      await row(pageA, SKU).locator('.padm-dims').textContent());
    assert.deepEqual(pageA.errors, []);
    assert.deepEqual(pageB.errors, []);
    await pageA.context().close();
    await pageB.context().close();
  } finally {
    await second.stop();
  }
});

// A new Corona file picked and saved; while the save's write waits at the
// server, its file already stored in the place of the product's own, the
// product is renamed elsewhere. The save is refused, but the product takes
// the new model and version (designers get the file under a new version):
// the form says so, lets the pick go, and counts neither the version nor
// the models among the changes made elsewhere; "Değişikliklerimi bırak"
// then says that the user's changes were dropped.
test('a refused save whose file already replaced the product\'s model puts the model on the product', async () => {
  const SKU = 'ZZ-UPL-0001';
  await seed('products', [{
    brand_id: nordvik, sku: SKU, name: 'Yükleme Koltuğu', collection: '', thumbnail_path: 'nordvik/t.webp', version: '1',
    materials: ['Meşe'], colors: ['Siyah'], category: 'Oturma', w_cm: 80, d_cm: 80, h_cm: 80, is_active: true,
    models: { corona: { path: 'nordvik/zz-upl-0001_corona.max', size_mb: 1 } },
  }]);
  const page = await openConsole();
  await page.locator('#padmSearch').fill(SKU);
  await row(page, SKU).locator('button', { hasText: 'Düzenle' }).click();
  await page.locator('#padmEdit').waitFor();
  const model = path.join(home.home, 'corona_yukleme.max');
  writeFileSync(model, Buffer.alloc(3 * 1024 * 1024, 7));
  dialogScript(home, [model]);
  await page.locator('#padmEModelPick').click();
  await page.locator('#padmEModelName', { hasText: 'corona_yukleme.max' }).waitFor();
  await page.locator('#padmETags').fill('yeni');

  // The save's write waits at the stand-in while another session renames.
  const patches = await backend.requests('PATCH /rest/v1/products');
  assert.equal((await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'PATCH', delay_ms: 5000 })).status, 201);
  await page.locator('#padmESave').click();
  for (const until = Date.now() + 60000; await backend.requests('PATCH /rest/v1/products') === patches;) {
    assert.ok(Date.now() < until, 'the save\'s write reached the stand-in');
    await new Promise((r) => setTimeout(r, 50));
  }
  await backend.control('POST', 'update', {
    table: 'products', match: { sku: SKU }, set: { name: 'Başka Ad', updated_at: new Date().toISOString() },
  });

  const conflict = page.locator('#padmEConflict');
  await conflict.locator('.padm-conflict-drop').waitFor({ timeout: 60000 });
  assert.match(await conflict.locator('.padm-conflict-head').textContent(),
    /: ürün adı\. Yalnızca yeni Corona modeli ürüne kaydedildi \(dosyası ürünün eski dosyasının yerine yüklenmişti; sürüm yenilendi\); diğer değişiklikleriniz uygulanmadı\.$/);
  assert.deepEqual(await conflict.locator('li').allTextContents(), [
    'Ürün adı: "Yükleme Koltuğu" → "Başka Ad"',
    'Etiketler: (boş) → yeni',
  ]);
  const stored = await rowOf(SKU);
  assert.match(stored.version, /^\d{13}\.0$/);
  assert.deepEqual(stored.models.corona, { path: 'nordvik/zz-upl-0001_corona.max', size_mb: 3 });
  assert.equal(stored.name, 'Başka Ad');
  assert.deepEqual(stored.tags ?? [], []);
  // The pick is done: the version field shows the new version and is free.
  assert.equal(await page.locator('#padmEModelName').textContent(), 'Yeni dosya seçilmedi');
  assert.equal(await page.locator('#padmEVersion').inputValue(), stored.version);
  assert.equal(await page.locator('#padmEVersion').isDisabled(), false);
  assert.equal(await page.locator('#padmETags').inputValue(), 'yeni');
  await shot(page, 'padm-edit-model-kept.png');

  await conflict.locator('.padm-conflict-drop').click();
  assert.equal(await conflict.locator('.padm-conflict-note').textContent(),
    'Değişiklikleriniz bırakıldı; alanlar ürünün güncel hâlini gösteriyor.');
  assert.equal(await page.locator('#padmETags').inputValue(), '');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('2,000 rows: drawn from the answer, and one search keystroke', async () => {
  const page = await openConsole();
  await page.evaluate(() => performance.clearMarks());
  await page.locator('#padmBrand').selectOption('binlik');
  await page.waitForFunction(() => performance.getEntriesByName('padm-list-drawn').length > 0, null, { timeout: 30000 });
  const drawn = await page.evaluate(() => {
    const [a] = performance.getEntriesByName('padm-list-answer');
    const [b] = performance.getEntriesByName('padm-list-drawn');
    return b.startTime - a.startTime;
  });
  await page.locator('#padmState').selectOption('all');
  const order = await rowsShown(page).evaluateAll((rs) => rs.map((r) => r.dataset.sku));
  assert.equal(order.length, 2000);
  // One keystroke: the input event's handler re-filters and redraws; the
  // layout that follows is forced so that it is counted too.
  const type = (texts) => page.evaluate((list) => {
    const input = document.querySelector('#padmSearch');
    return list.map((text) => {
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      void document.querySelector('#padmList').offsetHeight;
      return performance.now() - t0;
    });
  }, texts);
  const typed = [...'ürün 19 ışık'].map((_, i, chars) => chars.slice(0, i + 1).join(''));
  const keystrokes = await type(typed);
  assert.ok(await rowsShown(page).count() > 0);
  await shot(page, 'padm-2000.png');
  // Deleting it again brings the rows back, in their order.
  const deletions = await type([...typed.slice(0, -1).reverse(), '']);
  assert.deepEqual(await rowsShown(page).evaluateAll((rs) => rs.map((r) => r.dataset.sku)), order);
  const worst = Math.max(...keystrokes, ...deletions);
  const ms = (times) => times.map((t) => t.toFixed(1)).join(', ');
  console.log(`product console, 2,000 rows: answer → drawn ${drawn.toFixed(1)} ms; one keystroke ${ms(keystrokes)} ms, deleting ${ms(deletions)} ms (worst ${worst.toFixed(1)} ms)`);
  // The figures depend on the machine's load; they are reported against
  // their goals (drawn under 300 ms, a keystroke under 50 ms), not asserted.
  console.log(`goals: drawn < 300 ms ${drawn < 300 ? 'met' : 'not met'}; keystroke < 50 ms ${worst < 50 ? 'met' : 'not met'}`);
  await page.context().close();
});
