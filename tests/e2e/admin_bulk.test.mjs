// The bulk upload window in Chromium against browser mode and the stand-in
// with its demo: opened from the upload window, a folder of three packages
// chosen through the scripted dialog and scanned, the manifest template
// written and filled, the upload started with storage slowed down and
// stopped during the second product, and the stored products found in the
// main window's catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, newAppPage, signInToBrand, dialogScript, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

const SKUS = ['BLK-TST-0001', 'BLK-TST-0002', 'BLK-TST-0003'];

let backend;
let app;
let browser;
let home;
let folder;
useBrowserSetup({ homePrefix: 'tarn-bulk-', prepare: prepareFolder }, (s) => ({ backend, app, browser, home } = s));

// The folder of ZIPs that the scripted dialog picks.
function prepareFolder({ home }) {
  folder = path.join(home.home, 'toplu');
  const src = path.join(home.home, 'pkg');
  mkdirSync(path.join(src, 'maps'), { recursive: true });
  mkdirSync(folder, { recursive: true });
  copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(src, '01.jpg'));
  writeFileSync(path.join(src, 'maps/wood.jpg'), 'wood');
  writeFileSync(path.join(src, 'koltuk_corona.max'), 'max-scene');
  for (const sku of SKUS) execFileSync('zip', ['-q', '-r', path.join(folder, sku.toLowerCase() + '.zip'), '.'], { cwd: src });
  return { TARN_DIALOG_SCRIPT: dialogScript(home, [folder]) };
}

const rowTexts = (page) => page.locator('#bulkList .bulk-row').evaluateAll((rows) => rows.map((r) => ({
  cls: r.className,
  cells: [...r.children].map((c) => c.textContent),
})));

// The administrator's bulk window at 1280 x 800, its folder picked through
// the scripted dialog.
async function openBulkAndPick() {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await page.locator('#adminBtn').click();
  await page.locator('#admin.on').waitFor();
  await page.locator('#admBulkOpen').click();
  await page.locator('#bulkAdmin.on').waitFor();
  await page.locator('#bulkPick').click();
  return page;
}

test('a folder is scanned, its template written, and its upload stopped after the current product', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');

  await page.locator('#adminBtn').click();
  await page.locator('#admin.on').waitFor();
  await page.locator('#admBulkOpen').click();
  await page.locator('#bulkAdmin.on').waitFor();
  assert.equal(await page.locator('#admin.on').count(), 0, 'the upload window closed');
  assert.equal(await page.locator('#bulkBrand').inputValue(), 'nordvik');
  assert.equal(await page.locator('#bulkFolder').textContent(), 'Klasör seçilmedi');
  assert.equal(await page.locator('#bulkTools').isVisible(), false);
  assert.equal(await page.locator('#bulkStart').isDisabled(), true);

  // The folder through the scripted dialog, then the scan.
  await page.locator('#bulkPick').click();
  await page.locator('#bulkSummary').waitFor();
  assert.equal(await page.locator('#bulkFolder').textContent(), folder);
  assert.equal(await page.locator('#bulkSummary').textContent(),
    '3 ZIP · 0 hazır · 3 taslak · 0 hatalı · 3 uyarılı (yine yüklenir) · manifest.json yok: bilgiler boş, tümü taslak yüklenir');
  const scanned = await rowTexts(page);
  assert.deepEqual(scanned.map((r) => r.cells.slice(0, 3)), SKUS.map((s) => [s, s.toLowerCase() + '.zip', 'Taslak']));
  assert.equal(scanned[0].cells[3],
    'eksik: ad, kategori, genişlik, derinlik, yükseklik, materyal, renk — ⚠ koleksiyonsuz yüklenecek · poligon sayısı yok');
  assert.equal(scanned[0].cls, 'bulk-row bulk-draft bulk-warn');
  assert.equal(await page.locator('#bulkStart').textContent(), 'Yüklemeyi başlat (3)');
  await shot(page, 'admin-bulk-1-scanned.png');

  // The template, written once and scanned again.
  await page.locator('#bulkTemplate').click();
  await page.locator('#bulkTemplate').waitFor({ state: 'hidden' });
  await page.locator('#bulkSummary', { hasText: /^3 ZIP · 0 hazır · 3 taslak · 0 hatalı · 3 uyarılı \(yine yüklenir\)$/ }).waitFor();
  const manifest = JSON.parse(readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest.products.map((p) => [p.zip, p.sku, p.models]),
    SKUS.map((s) => [s.toLowerCase() + '.zip', s, { 'koltuk_corona.max': 'corona' }]));

  // The administrator fills the manifest and scans again.
  for (const [i, p] of manifest.products.entries()) {
    Object.assign(p, {
      name: `Toplu Koltuk ${i + 1}`, collection: 'Fjord', category: 'Koltuk', w_cm: 80, d_cm: 85, h_cm: 90,
      materials: ['oak'], colors: ['brown'], poly_count: 42000,
    });
  }
  writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify(manifest, null, 2));
  await page.locator('#bulkRescan').click();
  await page.locator('#bulkSummary', { hasText: /^3 ZIP · 3 hazır · 0 taslak · 0 hatalı$/ }).waitFor();
  assert.deepEqual((await rowTexts(page)).map((r) => [r.cls, r.cells[2], r.cells[3]]),
    SKUS.map(() => ['bulk-row bulk-ready', 'Hazır', '']));

  // Storage answers slowly, so that the stop lands during the second product.
  const slowed = await backend.control('POST', 'faults', { path: '/storage/v1/object/*', delay_ms: 3000, count: 1000 });
  assert.equal(slowed.status, 201);
  await page.locator('#bulkStart').click();
  await page.locator('.confirm-text', { hasText: '3 ürün yüklenecek. Devam edilsin mi?' }).waitFor();
  await page.locator('.confirm-actions .btn-primary', { hasText: 'Yüklemeyi başlat' }).click();
  await page.locator('#bulkList .bulk-row:nth-child(2).bulk-run').waitFor({ timeout: 60000 });
  // The stop is pressed at once, so that it lands during the second product
  // however busy the machine is; the checks of the running window follow.
  await page.locator('#bulkStop').click();
  assert.equal(await page.locator('#bulkStatus').textContent(), `2/3 · ${SKUS[1]} · bu ürün bitince duracak`);
  assert.equal(await page.locator('#bulkStop').isDisabled(), true);
  assert.equal(await page.locator('#bulkClose').isDisabled(), true);
  await shot(page, 'admin-bulk-2-running.png');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(200);
  assert.equal(await page.locator('#bulkAdmin.on').count(), 1, 'the window stays open while the upload runs');

  await page.locator('#bulkStatus', { hasText: / · durduruldu$/ }).waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#bulkStatus').textContent(), '2 yayında · 0 taslak · 0 hatalı · durduruldu');
  const after = await rowTexts(page);
  assert.deepEqual(after.map((r) => [r.cls, r.cells[2]]),
    [['bulk-row bulk-ok', 'Yüklendi'], ['bulk-row bulk-ok', 'Yüklendi'], ['bulk-row bulk-ready', 'Hazır']]);
  assert.match(after[0].cells[3], /^sağlık: sağlıklı · Corona · 1 görsel · 1 doku · [\d.]+(,\d)? [KM]B$/);
  assert.equal(await page.locator('#bulkSummary').textContent(), '3 ZIP · 2 yayında · 0 taslak · 0 hatalı · 1 bekliyor');
  assert.equal(after[2].cells[3], '', 'the third row keeps its scan text');
  assert.equal(await page.locator('#bulkStart').textContent(), 'Yüklemeyi başlat (1)');
  assert.equal(await page.locator('#bulkStop').isVisible(), false);
  await backend.control('DELETE', 'faults');
  await page.locator('#toast .toast-title', { hasText: 'Toplu yükleme bitti' }).waitFor();
  await shot(page, 'admin-bulk-3-stopped.png');

  // The stored products are the backend's and the main window's.
  for (const [i, sku] of SKUS.entries()) {
    const rows = (await backend.control('POST', 'select', { table: 'products', match: { sku } })).body;
    assert.equal(rows.length, i < 2 ? 1 : 0, sku);
  }
  await page.locator('#bulkClose').click();
  await page.locator('#bulkAdmin').waitFor({ state: 'hidden' });
  await page.locator('#q').fill('BLK-TST');
  await page.locator(`#grid [data-sku="${SKUS[1]}"]`).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(`#grid [data-sku="${SKUS[0]}"]`).count(), 1);
  assert.equal(await page.locator(`#grid [data-sku="${SKUS[2]}"]`).count(), 0);
  await page.waitForTimeout(400);
  await shot(page, 'admin-bulk-4-grid.png');

  // Reopened, the window keeps its folder, plan and results.
  await page.locator('#adminBtn').click();
  await page.locator('#admBulkOpen').click();
  await page.locator('#bulkAdmin.on').waitFor();
  assert.equal(await page.locator('#bulkFolder').textContent(), folder);
  assert.equal((await rowTexts(page))[0].cells[2], 'Yüklendi');

  // SketchUp models of another folder go to the products their names carry.
  const skp = path.join(home.home, 'skp');
  mkdirSync(skp, { recursive: true });
  writeFileSync(path.join(skp, `${SKUS[0]}_sketchup.skp`), 'skp-bytes');
  writeFileSync(path.join(skp, 'YOK-YOK-0001.skp'), 'skp-bytes');
  dialogScript(home, [skp]);
  await page.locator('#bulkSkp').click();
  await page.locator('#bulkStatus', { hasText: /SketchUp modeli eklendi/ }).waitFor({ timeout: 90000 });
  assert.equal(await page.locator('#bulkStatus').textContent(), '1 SketchUp modeli eklendi · 1 dosya eşleşmedi');
  assert.deepEqual(await page.locator('#bulkSkpResult li').allTextContents(),
    ['YOK-YOK-0001.skp → YOK-YOK-0001 · Bu SKU markada yok']);
  // The button comes back once the open brand's catalogue has been refreshed.
  await page.locator('#bulkSkp:not(:disabled)').waitFor({ timeout: 30000 });
  await shot(page, 'admin-bulk-5-sketchup.png');
  assert.deepEqual(page.errors, []);
});

// A manifest with one product written wrong in four ways and one whose ZIP
// is not in the folder, and a link in the folder back to the folder itself:
// the bad row lists all its problems in Turkish, the missing one names the
// SKU its entry gives, the others are scanned, no package is listed twice,
// and the head counts the ZIPs that are there.
test('a bad product of the manifest marks its row; the others are scanned once each', async () => {
  const bad = path.join(home.home, 'hatali');
  mkdirSync(bad, { recursive: true });
  for (const sku of SKUS) copyFileSync(path.join(folder, sku.toLowerCase() + '.zip'), path.join(bad, sku.toLowerCase() + '.zip'));
  symlinkSync(bad, path.join(bad, 'yine'));
  const good = (zip, i) => ({
    zip, name: `Koltuk ${i}`, collection: 'Fjord', category: 'Koltuk', w_cm: 80, d_cm: 85, h_cm: 90,
    materials: ['oak'], colors: ['brown'], poly_count: 42000,
  });
  writeFileSync(path.join(bad, 'manifest.json'), JSON.stringify({
    brand: 'nordvik',
    products: [
      good('blk-tst-0001.zip', 1),
      { ...good('blk-tst-0002.zip', 2), d_cm: 'abc', h_cm: 1e12, poly_count: 1.5, renk: 'mavi' },
      good('blk-tst-0003.zip', 3),
      { ...good('eski/koltuk-9.zip', 9), sku: 'BLK-TST-0009' },
    ],
  }, null, 2));
  dialogScript(home, [bad]);

  const page = await openBulkAndPick();
  await page.locator('#bulkSummary', { hasText: /^4 satır \(3 ZIP, 1 ZIP'siz manifest satırı\) · 2 hazır · 0 taslak · 2 hatalı/ }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#bulkErr').isVisible(), false);
  const [missing, ...rows] = await rowTexts(page);
  assert.deepEqual(missing.cells, ['BLK-TST-0009', 'eski/koltuk-9.zip', 'Hatalı', 'ZIP klasörde yok']);
  assert.deepEqual(rows.map((r) => r.cells.slice(0, 3)),
    SKUS.map((s, i) => [s, s.toLowerCase() + '.zip', i === 1 ? 'Hatalı' : 'Hazır']));
  assert.equal(rows[1].cells[3].split(' — ')[0], [
    'd_cm: sayı (cm) olmalı ("abc" yazılmış)',
    'Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı (1.5 yazılmış)',
    'bilinmeyen alan "renk"',
    'Yükseklik 0,1 ile 10.000 cm arasında olmalı',
  ].join(' · '));
  assert.equal(await page.locator('#bulkStart').textContent(), 'Yüklemeyi başlat (2)');
  await shot(page, 'admin-bulk-6-bad-row.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A folder with a sound package, one whose models carry another SKU, one
// whose scene is empty and whose picture is text, and a ZIP that is no
// archive: the scan says whose health check will come out blocked and which
// carries another SKU; after the run the blocked one counts where it stands
// (a draft, as it is stored), saying its check is blocked, and the head and
// the status line count the same rows.
test('a package whose health check is blocked is foretold by the scan and counted where it stands after the run', async () => {
  const dir = path.join(home.home, 'saglik');
  const good = path.join(home.home, 'saglam');
  const other = path.join(home.home, 'baska');
  const broken = path.join(home.home, 'kirik');
  for (const d of [dir, path.join(good, 'maps'), path.join(other, 'maps'), path.join(broken, 'maps')]) mkdirSync(d, { recursive: true });
  for (const d of [good, other]) {
    copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(d, '01.jpg'));
    writeFileSync(path.join(d, 'maps/wood.jpg'), 'wood');
  }
  writeFileSync(path.join(good, 'koltuk_corona.max'), 'max-scene');
  writeFileSync(path.join(other, 'BLK-HLT-0009_corona.max'), 'max-scene');
  writeFileSync(path.join(broken, 'koltuk_corona.max'), '');
  writeFileSync(path.join(broken, '01.png'), 'bu bir resim değil');
  writeFileSync(path.join(broken, 'maps/wood.jpg'), 'wood');
  for (const [src, sku] of [[good, 'BLK-HLT-0001'], [other, 'BLK-HLT-0002'], [broken, 'BLK-HLT-0003']]) {
    execFileSync('zip', ['-q', '-r', path.join(dir, sku.toLowerCase() + '.zip'), '.'], { cwd: src });
  }
  writeFileSync(path.join(dir, 'blk-hlt-0004.zip'), 'bir ZIP değil');
  dialogScript(home, [dir]);

  const page = await openBulkAndPick();
  await page.locator('#bulkSummary', { hasText: /^4 ZIP · / }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#bulkSummary').textContent(),
    '4 ZIP · 0 hazır · 3 taslak (1 tanesinin sağlık kontrolü engelli çıkacak) · 1 hatalı · 3 uyarılı (yine yüklenir)' +
    ' · manifest.json yok: bilgiler boş, tümü taslak yüklenir');
  const scanned = await rowTexts(page);
  assert.deepEqual(scanned.map((r) => [r.cells[0], r.cells[2]]),
    [['BLK-HLT-0001', 'Taslak'], ['BLK-HLT-0002', 'Taslak'], ['BLK-HLT-0003', 'Taslak'], ['BLK-HLT-0004', 'Hatalı']]);
  assert.match(scanned[1].cells[3], /⚠ Model dosyalarının adında BLK-HLT-0009 yazıyor, SKU BLK-HLT-0002 · /);
  assert.match(scanned[2].cells[3],
    /^sağlık kontrolü engelli çıkacak: \.max dosyası boş veya eksik · Görsel okunamadı: 01\.png — eksik: /);
  assert.equal(scanned[2].cls, 'bulk-row bulk-draft bulk-health bulk-warn');
  await shot(page, 'admin-bulk-7-health-scanned.png');

  await page.locator('#bulkStart').click();
  await page.locator('.confirm-text',
    { hasText: '3 ürün yüklenecek (3 tanesi taslak olarak); 1 tanesinin sağlık kontrolü engelli çıkacak. Devam edilsin mi?' }).waitFor();
  await page.locator('.confirm-actions .btn-primary', { hasText: 'Yüklemeyi başlat' }).click();
  await page.locator('#toast .toast-title', { hasText: 'Toplu yükleme bitti' }).waitFor({ timeout: 90000 });
  const line = await page.locator('#bulkStatus').textContent();
  assert.equal(line, '0 yayında · 3 taslak (1 tanesinin sağlık kontrolü engelli) · 1 hatalı');
  assert.equal(await page.locator('#bulkSummary').textContent(),
    `4 ZIP · ${line} · manifest.json yok: bilgiler boş, tümü taslak yüklenir`);
  assert.equal(await page.locator('#bulkStatus.ok').count(), 0);
  const after = await rowTexts(page);
  assert.deepEqual(after.map((r) => [r.cls, r.cells[2]]), [
    ['bulk-row bulk-draft', 'Taslak ✓'], ['bulk-row bulk-draft', 'Taslak ✓'], ['bulk-row bulk-draft bulk-health', 'Taslak ✓'],
    ['bulk-row bulk-error', 'Hatalı'],
  ]);
  assert.match(after[2].cells[3], /^yüklendi · eksik: .* · sağlık: engellendi — \.max dosyası boş veya eksik · /);
  await shot(page, 'admin-bulk-8-health-done.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A re-run over products that are there already: one the administrator had
// removed (archived), one published, a new one whose second picture is text,
// one whose picture unpacks from a few kilobytes into 80 MB, and a published
// product whose manifest line gives only a new name and height. The scan
// says which comes back from the archive, names the picture that does not
// read once, by its entry in the ZIP, and refuses the bomb as the upload
// would; the product updated in part is ready, judged on its stored fields
// as the upload keeps them; each product that is there says what its upload
// replaces (each field with its stored and its new value), and the question
// before the run counts them; after the run each badge says what its line
// says, and the line does not say it again.
test('a re-run says what it did to each product: brought back, updated, uploaded with a picture named once', async () => {
  const dir = path.join(home.home, 'yeniden');
  const src = path.join(home.home, 'yeniden-pkg');
  mkdirSync(path.join(src, 'maps'), { recursive: true });
  mkdirSync(dir, { recursive: true });
  copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(src, '01.jpg'));
  writeFileSync(path.join(src, 'maps/wood.jpg'), 'wood');
  writeFileSync(path.join(src, 'koltuk_corona.max'), 'max-scene');
  const skus = ['BLK-ARS-0001', 'BLK-ARS-0002', 'BLK-ARS-0003', 'BLK-ARS-0004', 'BLK-ARS-0005'];
  for (const sku of [skus[0], skus[1], skus[4]]) execFileSync('zip', ['-q', '-r', path.join(dir, sku.toLowerCase() + '.zip'), '.'], { cwd: src });
  writeFileSync(path.join(src, '02.png'), 'bu bir resim değil');
  execFileSync('zip', ['-q', '-r', path.join(dir, skus[2].toLowerCase() + '.zip'), '.'], { cwd: src });
  writeFileSync(path.join(src, '02.png'), Buffer.alloc(80 << 20));
  execFileSync('zip', ['-q', '-r', path.join(dir, skus[3].toLowerCase() + '.zip'), '.'], { cwd: src });
  writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({
    brand: 'nordvik',
    products: skus.map((sku, i) => (i === 4 ? { zip: sku.toLowerCase() + '.zip', sku, name: 'Arşiv Koltuk 5', h_cm: 100 } : {
      zip: sku.toLowerCase() + '.zip', sku, name: `Arşiv Koltuk ${i + 1}`, collection: 'Fjord', category: 'Koltuk',
      w_cm: 80, d_cm: 85, h_cm: 90, materials: ['oak'], colors: ['brown'], poly_count: 42000,
    })),
  }, null, 2));
  const brandId = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body[0].id;
  const seeded = await backend.control('POST', 'seed', {
    table: 'products',
    rows: [
      ...skus.slice(0, 2).map((sku, i) => ({
        brand_id: brandId, sku, name: `Eski ${i + 1}`, collection: '', thumbnail_path: '', version: '1',
        is_active: i === 1, is_draft: false,
      })),
      {
        brand_id: brandId, sku: skus[4], name: 'Eski 5', collection: 'Fjord', category: 'Koltuk', w_cm: 80, d_cm: 85, h_cm: 90,
        materials: ['Meşe'], colors: ['Kahverengi'], poly_count: 42000, thumbnail_path: '', version: '1', is_active: true,
        is_draft: false,
      },
    ],
  });
  assert.equal(seeded.status, 201);
  dialogScript(home, [dir]);

  const page = await openBulkAndPick();
  await page.locator('#bulkSummary', { hasText: /^5 ZIP · / }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#bulkSummary').textContent(),
    '5 ZIP · 4 hazır (1 tanesinin sağlık kontrolü engelli çıkacak) · 0 taslak · 1 hatalı · 3 SKU sunucuda var (1 arşivde)');
  await page.locator('#bulkList .bulk-detail', { hasText: 'değişecek: ad: Eski 2 → Arşiv Koltuk 2;' }).waitFor();
  const scanned = await rowTexts(page);
  const replaced = 'koleksiyon: (boş) → Fjord; kategori: (boş) → Koltuk; ölçüler: 0×0×0 cm → 80×85×90 cm; materyaller: (boş) → Meşe' +
    '; renkler: (boş) → Kahverengi; poligon: (boş) → 42000; sürüm: 1 → yükleme zamanıyla yenilenecek';
  assert.deepEqual([0, 1, 2, 4].map((i) => scanned[i].cells.slice(2)), [
    ['Hazır', `arşivde — yeniden yayınlanacak — değişecek: ad: Eski 1 → Arşiv Koltuk 1; ${replaced}`],
    ['Hazır', `sunucuda var, güncellenecek — değişecek: ad: Eski 2 → Arşiv Koltuk 2; ${replaced}`],
    ['Hazır', 'sağlık kontrolü engelli çıkacak: Görsel okunamadı: 02.png'],
    ['Hazır', 'sunucuda var, güncellenecek — değişecek: ad: Eski 5 → Arşiv Koltuk 5; ölçüler: 80×85×90 cm → 80×85×100 cm' +
      '; sürüm: 1 → yükleme zamanıyla yenilenecek'],
  ]);
  assert.equal(scanned[3].cells[2], 'Hatalı');
  assert.match(scanned[3].cells[3],
    /^ZIP'teki 02\.png olağan dışı yüksek oranda sıkıştırılmış \([\d,]+ KB veri 80 MB olarak açılıyor\); paket güvenli görünmüyor, açılmadı$/);
  await shot(page, 'admin-bulk-9-rerun-scanned.png');

  await page.locator('#bulkStart').click();
  await page.locator('.confirm-text', {
    hasText: '4 ürün yüklenecek; 1 tanesinin sağlık kontrolü engelli çıkacak; 1 tanesi arşivden geri alınacak' +
      '; 3 tanesi sunucudaki ürünün bilgilerini değiştirecek (satırında yazıyor). Devam edilsin mi?',
  }).waitFor();
  await page.waitForTimeout(400); // the question's fade-in
  await shot(page, 'admin-bulk-9b-rerun-question.png');
  await page.locator('.confirm-actions .btn-primary', { hasText: 'Yüklemeyi başlat' }).click();
  await page.locator('#toast .toast-title', { hasText: 'Toplu yükleme bitti' }).waitFor({ timeout: 90000 });
  // The product whose picture does not read is published like the others:
  // it counts among them, its health check said beside the count.
  assert.equal(await page.locator('#bulkStatus').textContent(), '4 yayında (1 tanesinin sağlık kontrolü engelli) · 0 taslak · 1 hatalı');
  assert.equal(await page.locator('#bulkStatus.ok').count(), 0);
  assert.equal(await page.locator('#bulkSummary').textContent(),
    '5 ZIP · 4 yayında (1 tanesinin sağlık kontrolü engelli) · 0 taslak · 1 hatalı · 3 SKU sunucuda var');
  const after = await rowTexts(page);
  assert.deepEqual(after.map((r) => [r.cls, r.cells[2]]), [
    ['bulk-row bulk-ok', 'Geri alındı'], ['bulk-row bulk-ok', 'Güncellendi'], ['bulk-row bulk-ok bulk-health', 'Yüklendi'],
    ['bulk-row bulk-error', 'Hatalı'], ['bulk-row bulk-ok', 'Güncellendi'],
  ]);
  // Each badge stays inside its column, a gap clear of the row's line.
  const spilled = await page.locator('#bulkList .bulk-row').evaluateAll((rows) => rows.filter((r) => {
    const gap = parseFloat(getComputedStyle(r).columnGap);
    return r.querySelector('.bulk-badge').getBoundingClientRect().right > r.querySelector('.bulk-detail').getBoundingClientRect().left - gap;
  }).map((r) => r.querySelector('.bulk-badge').textContent));
  assert.deepEqual(spilled, []);
  assert.match(after[0].cells[3], /^yeniden yayında · sağlık: sağlıklı · Corona · 1 görsel · /);
  assert.match(after[1].cells[3], /^sağlık: sağlıklı · Corona · 1 görsel · /);
  assert.match(after[2].cells[3], /^sağlık: engellendi — Görsel okunamadı: 02\.png · Corona · 1 görsel · /);
  assert.match(after[4].cells[3], /^sağlık: [^·]+ · Corona · 1 görsel · /);
  // The product updated in part is published with its stored fields kept.
  const part = (await backend.control('POST', 'select', { table: 'products', match: { sku: skus[4] } })).body[0];
  assert.deepEqual([part.is_active, part.is_draft, part.name, part.category, part.w_cm, part.h_cm, part.materials],
    [true, false, 'Arşiv Koltuk 5', 'Koltuk', 80, 100, ['Meşe']]);
  const back = (await backend.control('POST', 'select', { table: 'products', match: { sku: skus[0] } })).body[0];
  assert.equal(back.is_active, true, 'the removed product is published again');
  const blocked = (await backend.control('POST', 'select', { table: 'products', match: { sku: skus[2] } })).body[0];
  assert.deepEqual([blocked.is_active, blocked.health_status], [true, 'blocked'], 'the blocked product is published');
  await shot(page, 'admin-bulk-10-rerun-done.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A package named by a Kestrel product's SKU in a folder for Nordvik: the
// scan refuses it, and its row says only why, not what an upload of it
// would have lacked or warned of.
test('a row refused for another brand\'s SKU says only why it is refused', async () => {
  const dir = path.join(home.home, 'baska-marka');
  mkdirSync(dir, { recursive: true });
  execFileSync('zip', ['-q', '-r', path.join(dir, 'kh-msa-1002.zip'), '.'], { cwd: path.join(home.home, 'pkg') });
  dialogScript(home, [dir]);
  const page = await openBulkAndPick();
  await page.locator('#bulkSummary', { hasText: /^1 ZIP · / }).waitFor({ timeout: 30000 });
  const [row] = await rowTexts(page);
  assert.deepEqual(row.cells, ['KH-MSA-1002', 'kh-msa-1002.zip', 'Hatalı', "KH-MSA-1002 SKU'su başka bir markada kayıtlı"]);
  await shot(page, 'admin-bulk-refused-other-brand.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
