// The administrators' controls and the product upload window in Chromium,
// against browser mode and the stand-in with its demo and its sample
// package: who sees the administration buttons, the upload of QXL-KNP-0088
// from the drop area's dialog to the main window's grid, the window's drag
// marks and drops, its refusals and the collection list's reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, newAppPage, signInToBrand, dialogScript, useBrowserSetup } from './lib/app.mjs';
import { scriptCommands, shot } from './lib/page.mjs';

const ADMIN_CONTROLS = ['#adminBtn', '#bpAdminBrands'];

let backend;
let app;
let browser;
let home;
let sample;
useBrowserSetup({
    homePrefix: 'tarn-upload-',
    prepare: (started) => {
      sample = path.join(started.backend.dataDir, 'QXL-KNP-0088.zip');
      return { TARN_DIALOG_SCRIPT: dialogScript(started.home, [sample]) };
    },
  }, (s) => ({ backend, app, browser, home } = s));

const hiddenAttr = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);

// The message shown at a field (the line its aria-describedby names), or null.
const fieldMessage = (page, selector) => page.locator(selector).evaluate((f) => {
  const line = f.getAttribute('aria-invalid') === 'true' && document.getElementById(f.getAttribute('aria-describedby') || '');
  return line ? line.textContent : null;
});

// A small package of one product: a Corona model named with its SKU, a
// picture and a texture.
function packageOf(sku) {
  const src = path.join(home.home, 'src-' + sku);
  mkdirSync(path.join(src, 'maps'), { recursive: true });
  copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(src, '01.jpg'));
  writeFileSync(path.join(src, 'maps/wood.jpg'), 'wood');
  writeFileSync(path.join(src, sku + '_corona.max'), 'max-scene');
  const zip = path.join(home.home, sku + '.zip');
  execFileSync('zip', ['-q', '-r', zip, '.'], { cwd: src });
  return zip;
}

// Types a product's catalogue data into the upload window's fields, the
// pickers emptied first.
async function typeProduct(page, { name, category, w, d, h }) {
  await page.locator('#admName').fill(name);
  await page.locator('#admCollection').selectOption('Fjord');
  await page.locator('#admCategory').fill(category);
  for (const [id, v] of [['#admW', w], ['#admD', d], ['#admH', h]]) await page.locator(id).fill(v);
  for (const [picker, text] of [['#admMaterials', 'meşe'], ['#admColors', 'bej']]) {
    const chips = page.locator(`${picker}-picker .mp-remove`);
    while (await chips.count()) await chips.first().click();
    await page.locator(`${picker} ~ .mp-search`).fill(text);
    await page.locator(`${picker} ~ .mp-search`).press('Enter');
  }
}

test('a designer and an offline start see no administration control', async () => {
  const page = await newAppPage(browser);
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  for (const s of ADMIN_CONTROLS) assert.equal(await hiddenAttr(page, s), true, s);
  assert.equal(await page.evaluate(() => window.tarn.state.role), 'user');
  assert.equal((await app.invoke('auth_logout')).status, 200);
  await page.context().close();

  // Offline the role switch does not run, whatever the status says.
  const offline = await newAppPage(browser);
  await scriptCommands(offline, {
    auth_status: { mode: 'offline', role: 'admin', brands: [{ id: 'b1', slug: 'nordvik', name: 'Nordvik Atelier', theme: {} }] },
    get_settings: { selected_brand: 'nordvik' },
    catalog_read: [],
    catalog_read_collections: [],
  });
  await offline.goto(app.url);
  await offline.locator('#app').waitFor();
  for (const s of ADMIN_CONTROLS) assert.equal(await hiddenAttr(offline, s), true, s);
  assert.deepEqual(offline.errors, []);
  await offline.context().close();
});

let page;

test('the administrator uploads the sample package and finds it in the grid', async () => {
  page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  for (const s of ADMIN_CONTROLS) assert.equal(await hiddenAttr(page, s), false, s);

  // At 1280 px the administrator's header keeps the host state on one line
  // and the search field wide; the administration buttons keep their names
  // as labels.
  await page.setViewportSize({ width: 1280, height: 800 });
  const head = await page.evaluate(() => ({
    link: document.getElementById('linkState').getBoundingClientRect().height,
    search: document.querySelector('.head .search').getBoundingClientRect().width,
    right: Math.max(...[...document.querySelector('.head').children].map((e) => e.getBoundingClientRect().right)),
    names: ['prodAdminBtn', 'collAdminBtn', 'brandAdminBtn', 'usersBtn'].map((id) => document.getElementById(id).getAttribute('aria-label')),
  }));
  assert.ok(head.link < 32, JSON.stringify(head));
  assert.ok(head.search >= 300, JSON.stringify(head));
  assert.ok(head.right <= 1280, JSON.stringify(head));
  assert.deepEqual(head.names, ['Ürünler', 'Koleksiyonlar', 'Markalar', 'Kullanıcılar']);
  await shot(page, 'admin-header-1280.png');
  await page.setViewportSize({ width: 1360, height: 900 });

  await page.locator('#adminBtn').click();
  await page.locator('#admin.on').waitFor();
  assert.deepEqual((await page.locator('#admBrand option').allTextContents()).sort(),
    ['Kestrel Home', 'Lume Mobilya', 'Nordvik Atelier']);
  assert.equal(await page.locator('#admBrand').inputValue(), 'nordvik');
  await page.locator('#admCollection option', { hasText: 'Fjord' }).waitFor({ state: 'attached' });
  assert.equal(await page.locator('#admCollection option').first().textContent(), 'Seçin…');
  assert.equal(await page.locator('#admModels').isVisible(), false);
  await shot(page, 'admin-upload-1-empty.png');

  // The drop area's click opens the file dialog, which the script answers.
  await page.locator('#admDrop').click();
  await page.locator('#admDrop.ready').waitFor();
  assert.equal(await page.locator('#admDropName').textContent(), 'QXL-KNP-0088.zip');
  assert.equal(await page.locator('#admZipPath').inputValue(), sample);
  assert.equal(await page.locator('#admSku').inputValue(), 'QXL-KNP-0088');
  await page.locator('#admModels .adm-model').nth(1).waitFor();
  assert.deepEqual(await page.locator('#admModels .adm-model-name').allTextContents(),
    ['QXL-KNP-0088_corona.max', 'QXL-KNP-0088_vray.max']);
  assert.deepEqual(await page.locator('#admModels select').evaluateAll((s) => s.map((x) => x.value)), ['corona', 'vray']);

  await page.locator('#admName').fill('Knapp Üçlü Kanepe');
  await page.locator('#admCollection').selectOption('Fjord');
  await page.locator('#admCategory').fill('Kanepe');
  await page.locator('#admW').fill('228');
  await page.locator('#admD').fill('96');
  await page.locator('#admH').fill('82');
  await page.locator('#admPoly').fill('184000');
  await page.locator('#admMaterials ~ .mp-search').fill('meşe');
  await page.locator('#admMaterials ~ .mp-search').press('Enter');
  await page.locator('#admMaterials ~ .mp-search').fill('keten');
  await page.locator('#admMaterials ~ .mp-search').press('Enter');
  await page.locator('#admColors ~ .mp-search').fill('bej');
  await page.locator('#admColors ~ .mp-search').press('Enter');
  await page.locator('#admTags').fill('modüler, kanepe');
  await page.locator('#admTitle').click();
  await shot(page, 'admin-upload-2-filled.png');

  // The status line's texts, in order; the upload is held until the window
  // has been tried with Escape and the backdrop.
  await page.evaluate(() => {
    window.statusLog = [];
    new MutationObserver(() => {
      const t = document.getElementById('admStatus').textContent;
      if (window.statusLog.at(-1) !== t) window.statusLog.push(t);
    }).observe(document.getElementById('admStatus'), { childList: true, characterData: true, subtree: true });
  });
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/admin_upload_zip', async (route) => {
    await held;
    await route.continue();
  });
  await page.locator('#admUpload').click();
  await page.locator('#admUpload:disabled').waitFor();
  assert.equal(await page.locator('#admUpload').textContent(), 'Yükleniyor…');
  await page.keyboard.press('Escape');
  await page.mouse.click(12, 450);
  await page.waitForTimeout(500);
  assert.equal(await page.locator('#admin.on').count(), 1, 'the window stays open while the upload runs');
  assert.equal(await page.locator('#admClose').isDisabled(), true);
  await shot(page, 'admin-upload-3-running.png');
  release();

  await page.locator('#admStatus.ok').waitFor({ timeout: 60000 });
  const done = await page.locator('#admStatus').textContent();
  assert.match(done, /^QXL-KNP-0088 yüklendi · sağlık: sağlıklı · Corona \+ V-Ray \+ SketchUp modeli · 3 görsel · 2 doku · [\d.]+(,\d)? [KM]B · 4 görsel webp'ye çevrildi$/);
  const log = await page.evaluate(() => window.statusLog);
  const at = (re) => log.findIndex((t) => re.test(t));
  assert.ok(at(/^ZIP açılıyor…$/) >= 0, log.join('\n'));
  assert.ok(at(/^görseller webp'ye çevriliyor \d+\/\d+$/) > at(/^ZIP açılıyor…$/), log.join('\n'));
  assert.ok(at(/^yükleniyor 1\/\d+ · models\/nordvik\/qxl-knp-0088_corona\.max$/) > at(/^görseller webp/), log.join('\n'));
  assert.ok(at(/^katalog kaydı yazılıyor…$/) > at(/^yükleniyor/), log.join('\n'));
  assert.equal(await page.locator('#toast .toast-title').textContent(), 'Ürün yüklendi');
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'QXL-KNP-0088');
  assert.equal(await page.locator('#admProgress > span').evaluate((e) => e.style.width), '100%');
  // The button comes back once the open brand has been synchronised.
  await page.locator('#admUpload:not(:disabled)').waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#admUpload').textContent(), 'Yükle');
  await shot(page, 'admin-upload-4-done.png');

  // The main window has the product without a new sign-in.
  await page.locator('#admClose').click();
  await page.locator('#admin').waitFor({ state: 'hidden' });
  await page.locator('#q').fill('QXL-KNP-0088');
  await page.locator('#grid [data-sku="QXL-KNP-0088"] .card-pic img').waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'admin-upload-5-grid.png');
  await page.locator('#q').fill('');
  assert.deepEqual(page.errors, []);
});

test('forwarded drag events mark the area; a drop chooses its first path, and none while the window is closed', async () => {
  const dir = path.join(home.home, 'pkgs');
  mkdirSync(path.join(dir, 'nomodel/textures'), { recursive: true });
  copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(dir, 'nomodel/01.jpg'));
  writeFileSync(path.join(dir, 'nomodel/textures/a.jpg'), 'a');
  const noModel = path.join(dir, 'AB-CD-123.zip');
  execFileSync('zip', ['-q', '-r', noModel, '.'], { cwd: path.join(dir, 'nomodel') });

  // Closed: a drop changes nothing.
  await app.emit('file-drop', { paths: [noModel] });
  await page.locator('#adminBtn').click();
  await page.locator('#admin.on').waitFor();
  await app.emit('file-drag-enter', {});
  await page.locator('#admDrop.over').waitFor();
  assert.equal(await page.locator('#admZipPath').inputValue(), sample, 'the drop while closed was ignored');
  await shot(page, 'admin-upload-6-drag-over.png');
  await app.emit('file-drag-leave', {});
  await page.locator('#admDrop:not(.over)').waitFor();

  await page.locator('#admSku').fill('');
  await app.emit('file-drop', { paths: [noModel, sample] });
  await page.locator('#admDropName', { hasText: 'AB-CD-123.zip' }).waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'AB-CD-123');
  await page.waitForFunction(() => document.querySelector('#admZipPath').getAttribute('aria-invalid') === 'true');
  assert.equal(await fieldMessage(page, '#admZipPath'), 'ZIP içinde .max dosyası yok');
  // Read, but with no model to upload: no tick.
  assert.equal(await page.locator('#admDrop').evaluate((e) => e.className), 'adm-drop');
  assert.equal(await page.locator('#admModels').isVisible(), false);
  await shot(page, 'admin-upload-7-no-model.png');
});

test('other archives and other files are refused with their texts', async () => {
  // Text saved as a ZIP: the reason is one Turkish sentence, said once.
  const notZip = path.join(home.home, 'bozuk.zip');
  writeFileSync(notZip, 'not a zip archive');
  await page.locator('#admZipPath').fill(notZip);
  await page.locator('#admZipPath').press('Tab');
  await page.locator('#admin .field-msg', { hasText: 'ZIP okunamadı' }).waitFor();
  assert.equal(await fieldMessage(page, '#admZipPath'), 'ZIP okunamadı (bozuk olabilir): dosya bir ZIP arşivi değil');
  await shot(page, 'admin-upload-8-not-a-zip.png');

  for (const [file, want] of [
    ['/tmp/paket.rar', '.rar desteklenmiyor — yalnızca .zip açılabilir. Klasörü Windows\'ta sağ tıklayıp "Sıkıştırılmış klasöre gönder" ile .zip yapabilirsiniz.'],
    ['/tmp/notlar.txt', 'Yalnızca .zip dosyası kabul edilir'],
  ]) {
    await page.locator('#admZipPath').fill(file);
    await page.locator('#admZipPath').press('Tab');
    await page.locator('#admin .field-msg', { hasText: want }).waitFor();
    assert.equal(await fieldMessage(page, '#admZipPath'), want);
  }
  await shot(page, 'admin-upload-8-rar.png');
});

test('a refused collection list shows the reload button, which then loads it', async () => {
  await page.locator('#admClose').click();
  await page.locator('#admin').waitFor({ state: 'hidden' });
  const fault = await backend.control('POST', 'faults', {
    path: '/rest/v1/collections', method: 'GET', count: 1, status: 503, body: '{"message":"bakımda"}',
  });
  assert.ok(fault.status < 300, fault.text);
  await page.locator('#adminBtn').click();
  await page.locator('#admCollReload').waitFor();
  assert.deepEqual(await page.locator('#admCollection option').allTextContents(), ['Koleksiyonlar alınamadı — tekrar deneyin']);
  // A server fault is said in words, not as its status and reply body, and
  // what failed is said once though the command's text names it too.
  assert.equal(await page.locator('#admErr').textContent(), 'Koleksiyonlar alınamadı: sunucuda bir hata oluştu');
  await shot(page, 'admin-upload-9-collections-refused.png');
  await page.locator('#admCollReload').click();
  await page.locator('#admCollection option', { hasText: 'Fjord' }).waitFor({ state: 'attached' });
  assert.equal(await page.locator('#admCollReload').isVisible(), false);
  assert.deepEqual(page.errors, []);
});

test('every problem shows at once at its field and each clears when fixed; a colour pick closes the list', async () => {
  await page.locator('#admin.on').waitFor();
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/admin_upload_zip')) sent.push(r.url()); });
  const colours = page.locator('#admColors-picker');
  await page.locator('#admZipPath').fill(sample);
  await page.locator('#admZipPath').press('Tab');
  await page.locator('#admModels .adm-model').nth(1).waitFor();
  await page.locator('#admSku').fill('');
  await page.locator('#admName').fill('');
  await page.locator('#admW').fill('');
  await page.locator('#admH').fill('0');
  await page.locator('#admModels select').nth(1).selectOption('corona');
  while (await colours.locator('.mp-remove').count()) await colours.locator('.mp-remove').first().click();

  await page.locator('#admUpload').click();
  const shown = async () => Object.fromEntries(await Promise.all(
    ['#admZipPath', '#admSku', '#admName', '#admCategory', '#admW', '#admD', '#admH', '#admColors']
      .map(async (s) => [s, await fieldMessage(page, s)])));
  assert.deepEqual(await shown(), {
    '#admZipPath': null, '#admSku': 'SKU zorunlu', '#admName': 'Ürün adı zorunlu', '#admCategory': null,
    '#admW': 'Genişlik sıfırdan büyük olmalı', '#admD': null, '#admH': 'Yükseklik sıfırdan büyük olmalı',
    '#admColors': 'En az bir renk seçin',
  });
  assert.equal(await page.locator('#admModels .field-msg').textContent(), 'İki model aynı renderer\'a atanamaz');
  assert.equal(await page.locator('#admErr').isVisible(), false);
  await shot(page, 'admin-upload-10-problems.png');

  // Fixing a field takes its message away and leaves the others.
  await page.locator('#admSku').fill('QXL-KNP-0088');
  await page.locator('#admModels select').nth(1).selectOption('vray');
  assert.equal(await fieldMessage(page, '#admSku'), null);
  assert.equal(await page.locator('#admModels .field-msg').count(), 0);
  assert.equal(await fieldMessage(page, '#admName'), 'Ürün adı zorunlu');

  // A picked colour closes its list, so the next click reaches "Yükle"
  // instead of picking a second colour under it.
  await colours.locator('.mp-search').fill('ta');
  await colours.locator('.mp-option').first().click();
  assert.equal(await colours.locator('.mp-list').isHidden(), true);
  assert.equal(await fieldMessage(page, '#admColors'), null);
  const box = await page.locator('#admUpload').boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(() => document.querySelector('#admName').getAttribute('aria-invalid') === 'true');
  assert.equal(await colours.locator('.mp-chip').count(), 1);
  assert.equal(sent.length, 0, 'nothing is sent while a problem is left');
  assert.deepEqual(page.errors, []);
});

// Text left in the materials search holds "Yükle" back. Pressed with the
// pointer or from the keyboard while the search's list is open, the button
// brings the field into view with its reason under it, not covered by the
// list; nothing is sent, and emptying the search takes the reason away.
test('a search left in the materials box: "Yükle" shows why, in view and not under the list', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  if (!(await page.locator('#admin.on').count())) {
    await page.locator('#adminBtn').click();
    await page.locator('#admin.on').waitFor();
  }
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/admin_upload_zip')) sent.push(r.url()); });
  await page.locator('#admZipPath').fill(sample);
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admDrop.ready').waitFor();
  await page.locator('#admSku').fill('QXL-KNP-0088');
  await page.locator('#admName').fill('Knapp Üçlü Kanepe');
  await page.locator('#admCollection').selectOption('Fjord');
  await page.locator('#admCategory').fill('Kanepe');
  for (const [id, v] of [['#admW', '228'], ['#admD', '96'], ['#admH', '82']]) await page.locator(id).fill(v);
  const colours = page.locator('#admColors ~ .mp-search');
  if (!(await page.locator('#admColors-picker .mp-chip').count())) {
    await colours.fill('bej');
    await colours.press('Enter');
  }
  const search = page.locator('#admMaterials ~ .mp-search');
  const list = page.locator('#admMaterials-picker .mp-list');
  const note = 'Yazdığınız materyal adını listeden seçin veya arama kutusunu temizleyin.';
  // The reason's line: its text, whether it lies inside the window's view,
  // and whether it is what shows at its middle (nothing over it).
  const reason = () => page.evaluate(() => {
    const field = document.getElementById('admMaterials');
    const line = field.getAttribute('aria-invalid') === 'true' && document.getElementById(field.getAttribute('aria-describedby') || '');
    if (!line) return null;
    const r = line.getBoundingClientRect();
    const atMiddle = document.elementFromPoint(r.left + Math.min(40, r.width / 2), r.top + r.height / 2);
    return { text: line.textContent, inView: r.top >= 0 && r.bottom <= innerHeight, uncovered: line.contains(atMiddle) };
  });
  for (const [how, press] of [
    ['pointer', () => page.locator('#admUpload').click()],
    ['keyboard', async () => {
      await page.locator('#admUpload').focus();
      await page.keyboard.press('Enter');
    }],
  ]) {
    await page.locator('#admin .adm-card').evaluate((c) => { c.scrollTop = c.scrollHeight; });
    await search.fill('xyzzy');
    await list.waitFor();
    await press();
    await page.waitForFunction(() => document.getElementById('admMaterials').getAttribute('aria-invalid') === 'true');
    // Brought into view (the card may scroll smoothly): waited for, then
    // said.
    await page.waitForFunction(() => {
      const field = document.getElementById('admMaterials');
      const line = document.getElementById(field.getAttribute('aria-describedby') || '');
      const r = line.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && line.contains(document.elementFromPoint(r.left + 5, r.top + r.height / 2));
    }, null, { timeout: 10000 }).catch(() => {});
    assert.deepEqual(await reason(), { text: note, inView: true, uncovered: true }, how);
    assert.equal(await search.evaluate((s) => s === document.activeElement), true, how);
    if (how === 'pointer') await shot(page, 'admin-upload-16-search-left.png');
    await search.fill('');
    assert.equal(await reason(), null, how);
  }
  assert.equal(sent.length, 0);
  assert.deepEqual(page.errors, []);
});

// A package whose static checks block it (an empty model, a picture that is
// not one) is stored, and its result line and toast say so with the first
// finding instead of a plain "uploaded".
test('a blocked package names its verdict in the result line and the toast', async () => {
  const src = path.join(home.home, 'engelli');
  mkdirSync(path.join(src, 'maps'), { recursive: true });
  writeFileSync(path.join(src, 'koltuk_corona.max'), '');
  writeFileSync(path.join(src, '01.png'), 'bu bir resim değil');
  writeFileSync(path.join(src, 'maps/wood.jpg'), 'wood');
  const zip = path.join(home.home, 'BLK-ENG-0001.zip');
  execFileSync('zip', ['-q', '-r', zip, '.'], { cwd: src });

  await page.setViewportSize({ width: 1280, height: 800 });
  if (!(await page.locator('#admin.on').count())) {
    await page.locator('#adminBtn').click();
    await page.locator('#admin.on').waitFor();
  }
  await page.locator('#admZipPath').fill(zip);
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admModels .adm-model').first().waitFor();
  await page.locator('#admSku').fill('BLK-ENG-0001');
  await page.locator('#admName').fill('Engelli Koltuk');
  await page.locator('#admCollection').selectOption('Fjord');
  await page.locator('#admCategory').fill('Koltuk');
  for (const [id, v] of [['#admW', '80'], ['#admD', '85'], ['#admH', '90'], ['#admPoly', '42000']]) await page.locator(id).fill(v);
  // The pickers may hold the first upload's choices; what is typed is
  // cleared either way.
  for (const [picker, text] of [['#admMaterials', 'meşe'], ['#admColors', 'bej']]) {
    await page.locator(`${picker} ~ .mp-search`).fill(text);
    await page.locator(`${picker} ~ .mp-search`).press('Enter');
    await page.locator(`${picker} ~ .mp-search`).fill('');
  }
  await page.locator('#admUpload').click();
  await page.locator('#admStatus', { hasText: /^BLK-ENG-0001 yüklendi/ }).waitFor({ timeout: 60000 });
  // The text saved as 01.png is named by the checks but not sent as a picture.
  assert.match(await page.locator('#admStatus').textContent(),
    /^BLK-ENG-0001 yüklendi · sağlık: engellendi — \.max dosyası boş veya eksik · Corona modeli · 0 görsel · 1 doku · /);
  assert.equal(await page.locator('#admStatus.ok').count(), 0);
  await page.locator('#toast .toast-title', { hasText: 'Ürün yüklendi · sağlık: engellendi' }).waitFor();
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'BLK-ENG-0001 — .max dosyası boş veya eksik');
  const row = (await backend.control('POST', 'select', { table: 'products', match: { sku: 'BLK-ENG-0001' } })).body[0];
  assert.equal(row.health_status, 'blocked');
  await page.locator('#admUpload:not(:disabled)').waitFor({ timeout: 60000 });
  await shot(page, 'admin-upload-6-blocked.png');
  assert.deepEqual(page.errors, []);
});

// The blocked package's result line and full bar are showing. Each package
// that cannot be read (a path to nothing, a text named .zip, a ZIP cut off
// half-way, that last one with "Yükle" pressed while it is being read) takes
// them away, is named in the drop area without a tick, and keeps its reason
// at the path field when "Yükle" is pressed: nothing is sent. A picker's
// refusal of a typed search goes when the search is emptied. The sample
// package is ticked once it was read.
test('a package that cannot be read gets no tick and its reason stays at the path field', async () => {
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/admin_upload_zip')) sent.push(r.url()); });
  const missing = path.join(home.home, 'YOK-YOK-0001.zip');
  const text = path.join(home.home, 'BZK-TXT-0002.zip');
  writeFileSync(text, 'bu bir ZIP değil');
  const half = path.join(home.home, 'YRM-YZL-0003.zip');
  const whole = readFileSync(sample);
  writeFileSync(half, whole.subarray(0, Math.floor(whole.length / 2)));
  const materials = page.locator('#admMaterials ~ .mp-search');
  const searchNote = 'Yazdığınız materyal adını listeden seçin veya arama kutusunu temizleyin.';

  assert.equal(await page.locator('#admStatus').isVisible(), true, 'the blocked upload\'s line');
  for (const [zip, reason, whileRead] of [
    [missing, /^ZIP açılamadı: dosya bulunamadı$/, false],
    [text, /^ZIP okunamadı \(bozuk olabilir\): /, false],
    [half, /^ZIP okunamadı \(bozuk olabilir\): /, true],
  ]) {
    const name = path.basename(zip);
    let release = () => {};
    if (whileRead) {
      const held = new Promise((r) => { release = r; });
      await page.route('**/ipc/admin_zip_max_files', async (route) => {
        await held;
        await route.continue();
      });
    }
    await page.locator('#admZipPath').fill(zip);
    await page.locator('#admZipPath').dispatchEvent('change');
    await page.locator('#admDropName', { hasText: name }).waitFor();
    assert.equal(await page.locator('#admStatus').isVisible(), false, name);
    assert.equal(await page.locator('#admProgress').isVisible(), false, name);
    await page.locator('#admSku').fill(name.replace('.zip', ''));
    // Once, a search typed and not chosen is refused too.
    if (zip === missing) {
      await materials.fill('xyzzy');
      await materials.press('Escape');
    }
    await page.locator('#admUpload').click();
    if (whileRead) {
      release();
      await page.unroute('**/ipc/admin_zip_max_files');
    }
    // "Yükle" has answered once the focus is at the first refused field, or
    // a line stands in the footer.
    await page.waitForFunction(() => document.activeElement?.id === 'admZipPath' || !document.getElementById('admErr').hidden);
    assert.match(await fieldMessage(page, '#admZipPath') ?? '', reason, name);
    assert.equal(await page.locator('#admErr').isVisible(), false, name);
    assert.equal(await page.locator('#admDrop').evaluate((e) => e.className), 'adm-drop', name);
    if (zip === missing) {
      assert.equal(await fieldMessage(page, '#admMaterials'), searchNote);
      await shot(page, 'admin-upload-14-missing.png');
      // Emptying the search takes its refusal away.
      await materials.fill('');
      assert.equal(await fieldMessage(page, '#admMaterials'), null);
    }
  }
  assert.equal(sent.length, 0, 'no unreadable package is sent');

  await page.locator('#admZipPath').fill(sample);
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admDrop.ready').waitFor();
  assert.equal(await fieldMessage(page, '#admZipPath'), null);
  await shot(page, 'admin-upload-15-read.png');
  assert.deepEqual(page.errors, []);
});

// A corrupt package chosen, then a sound one: the SKU the page filled
// follows the second, and no message outlives the value it was about. A
// typed SKU that differs from the one in the models' names is named at the
// field and asked about; a package for an existing product asks before it
// replaces it and reports "güncellendi".
test('the SKU follows the chosen package, another SKU in the models is named, and an existing product is asked about', async () => {
  const src = path.join(home.home, 'zzz0901');
  mkdirSync(path.join(src, 'maps'), { recursive: true });
  copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(src, '01.jpg'));
  writeFileSync(path.join(src, 'maps/wood.jpg'), 'wood');
  writeFileSync(path.join(src, 'ZZZ-KNP-0901_corona.max'), 'max-scene');
  const good = path.join(home.home, 'ZZZ-KNP-0901.zip');
  execFileSync('zip', ['-q', '-r', good, '.'], { cwd: src });
  const corrupt = path.join(home.home, 'ZZZ-KNP-0903.zip');
  writeFileSync(corrupt, 'bozuk paket');
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/admin_upload_zip')) sent.push(r.url()); });
  const choose = async (zip) => {
    await page.locator('#admZipPath').fill(zip);
    await page.locator('#admZipPath').dispatchEvent('change');
  };

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator('#admSku').fill('');
  await page.locator('#admUpload').click();
  await page.locator('#admin .field-msg', { hasText: 'SKU zorunlu' }).waitFor();

  await choose(corrupt);
  await page.locator('#admin .field-msg', { hasText: 'ZIP okunamadı' }).waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'ZZZ-KNP-0903');
  assert.equal(await fieldMessage(page, '#admSku'), null, 'the message about the empty SKU went with it');

  await choose(good);
  await page.locator('#admModels .adm-model-name', { hasText: 'ZZZ-KNP-0901_corona.max' }).waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'ZZZ-KNP-0901');
  assert.equal(await fieldMessage(page, '#admZipPath'), null);
  assert.equal(await fieldMessage(page, '#admSku'), null);
  // A new product: its fields start empty and are typed.
  assert.equal(await page.locator('#admName').inputValue(), '');
  await typeProduct(page, { name: 'Zeta Kanepe', category: 'Kanepe', w: '200', d: '90', h: '80' });

  // A typed SKU other than the models' is named and asked about. Leaving
  // the path field reads the package again (its change is heard then), so
  // the message is waited for.
  const mismatch = 'Model dosyalarının adında ZZZ-KNP-0901 yazıyor, SKU ZZZ-KNP-0903';
  await page.locator('#admSku').fill('ZZZ-KNP-0903');
  await page.locator('#admin .field-msg', { hasText: mismatch }).waitFor();
  assert.equal(await fieldMessage(page, '#admSku'), mismatch);
  await shot(page, 'admin-upload-11-sku-mismatch.png');
  await page.locator('#admUpload').click();
  await page.locator('.confirm-text', { hasText: mismatch + '. Paket bu SKU ile yüklensin mi?' }).waitFor();
  await page.locator('.confirm-actions button', { hasText: 'İptal' }).click();
  await page.locator('.confirm-text').waitFor({ state: 'detached' });
  await page.locator('#admSku').fill('ZZZ-KNP-0901');
  assert.equal(await fieldMessage(page, '#admSku'), null);

  // The sample's product is there already: its stored data takes the
  // typed product's place; asked, refused, asked, updated.
  await choose(sample);
  await page.locator('#admModels .adm-model').nth(1).waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'QXL-KNP-0088');
  assert.equal(await page.locator('#admName').inputValue(), 'Knapp Üçlü Kanepe');
  await page.locator('#admUpload').click();
  await page.locator('.confirm-text', { hasText: 'QXL-KNP-0088 zaten var — güncellensin mi?' }).waitFor();
  assert.equal(await page.locator('.confirm-text').textContent(),
    'QXL-KNP-0088 zaten var — güncellensin mi?\n\nAd: Knapp Üçlü Kanepe (değişmiyor)\nDeğişecek diğer bilgiler:\n' +
    '• sürüm: 1.0 → yükleme zamanıyla yenilenecek');
  await page.locator('.confirm-modal.on').waitFor();
  await page.waitForTimeout(400); // the question's fade-in
  await shot(page, 'admin-upload-12-exists.png');
  await page.locator('.confirm-actions button', { hasText: 'İptal' }).click();
  await page.locator('.confirm-text').waitFor({ state: 'detached' });
  assert.equal(sent.length, 0, 'nothing is sent before the questions are answered');
  await page.locator('#admUpload').click();
  await page.locator('.confirm-actions .btn-primary', { hasText: 'Güncelle' }).click();
  await page.locator('#admStatus', { hasText: /^QXL-KNP-0088 güncellendi · / }).waitFor({ timeout: 90000 });
  await page.locator('#toast .toast-title', { hasText: /^Ürün güncellendi/ }).waitFor();
  await page.locator('#admUpload:not(:disabled)').waitFor({ timeout: 60000 });
  await shot(page, 'admin-upload-13-updated.png');
  assert.equal(sent.length, 1);

  // Removed meanwhile (archived): the question says beforehand that the
  // upload brings it back, and the line afterwards that it did.
  const archived = await backend.control('POST', 'update',
    { table: 'products', match: { sku: 'QXL-KNP-0088' }, set: { is_active: false, is_draft: false } });
  assert.equal(archived.status, 200);
  await page.locator('#admUpload').click();
  await page.locator('.confirm-text',
    { hasText: 'QXL-KNP-0088 arşivde — güncellenirse arşivden geri alınıp yeniden yayınlanacak. Güncellensin mi?' }).waitFor();
  await page.locator('.confirm-modal.on').waitFor();
  await page.waitForTimeout(400); // the question's fade-in
  await shot(page, 'admin-upload-13b-archived.png');
  await page.locator('.confirm-actions .btn-primary', { hasText: 'Geri al ve güncelle' }).click();
  await page.locator('#admStatus', { hasText: /^QXL-KNP-0088 arşivden geri alındı · / }).waitFor({ timeout: 90000 });
  await page.locator('#admUpload:not(:disabled)').waitFor({ timeout: 60000 });
  const back = (await backend.control('POST', 'select', { table: 'products', match: { sku: 'QXL-KNP-0088' } })).body[0];
  assert.equal(back.is_active, true, 'the product is published again');
  assert.equal(sent.length, 2);
  assert.deepEqual(page.errors, []);
});

// The buttons among `selectors` that the point at their middle does not
// reach: something (an open option list) lies over them.
const coveredButtons = (page, selectors) => page.evaluate((sels) => sels.filter((sel) => {
  const b = document.querySelector(sel);
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return !(hit && b.contains(hit));
}), selectors);

// The materials and colours lists opened with an empty search box (all
// their options) in a window of 1280 x 800: neither lies over the window's
// buttons, and a click on "Yükle" is the button's, not an option's.
test('an open materials or colours list leaves the window\'s buttons free', async () => {
  await app.invoke('auth_logout');
  const p = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(p, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await p.locator('#adminBtn').click();
  await p.locator('#admin.on').waitFor();
  await p.waitForFunction(() => window.TarnMaterials && window.TarnColors);
  await p.evaluate(() => Promise.all([window.TarnMaterials.ready, window.TarnColors.ready]));
  for (const [id, name] of [['#admMaterials', 'materials'], ['#admColors', 'colors']]) {
    await p.locator(`${id} ~ .mp-search`).focus();
    const list = p.locator(`${id} ~ .mp-list`);
    await list.waitFor();
    await p.waitForTimeout(300); // the card's scroll to the focused box
    await shot(p, `admin-upload-list-${name}.png`);
    assert.deepEqual(await coveredButtons(p, ['#admUpload', '#admBulkOpen', '#admClose']), [], id);
    // A user's click in the middle of "Yükle": the list closes, nothing is
    // picked, and the form's refusals show.
    const box = await p.locator('#admUpload').boundingBox();
    await p.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await list.waitFor({ state: 'hidden' });
    await p.locator('#admin .field-msg', { hasText: 'Önce bir ZIP dosyası seçin' }).waitFor();
    assert.equal(await p.locator(`${id} ~ .mp-chips .mp-chip`).count(), 0, id);
  }
  assert.deepEqual(p.errors, []);
  await p.context().close();
});

// A package whose name holds a character that turns the text around is
// shown as the file dialog shows it, written out, in the drop area and the
// path field; the field's written-out text still names the real file.
test('a package name with hidden characters is shown written out and still names its file', async () => {
  const odd = path.join(home.home, 'QXL-KNP-0088\u202Epiz.zip');
  copyFileSync(sample, odd);
  const shown = path.join(home.home, 'QXL-KNP-0088⟦U+202E⟧piz.zip');
  await page.locator('#admZipPath').fill(odd);
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admDrop.ready').waitFor();
  assert.equal(await page.locator('#admDropName').textContent(), 'QXL-KNP-0088⟦U+202E⟧piz.zip');
  assert.equal(await page.locator('#admZipPath').inputValue(), shown);
  // The field heard again as it stands: the same package, read again.
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admDrop.ready').waitFor();
  assert.equal(await fieldMessage(page, '#admZipPath'), null);
  await page.locator('#admModels .adm-model').nth(1).waitFor();
  await shot(page, 'admin-upload-17-hidden-characters.png');
  assert.deepEqual(page.errors, []);
});

// Two new products uploaded one after the other, the window closed and
// opened again, then the first one's package chosen again: the fields never
// carry the other product's data over. A new package starts empty; the
// first one's package brings its stored data back; and before an update the
// question names the stored and the new name and every other field that
// changes, so a live product is never renamed unseen.
test('a package never takes another product\'s data over, and the update question names what changes', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  if (!(await page.locator('#admin.on').count())) {
    await page.locator('#adminBtn').click();
    await page.locator('#admin.on').waitFor();
  }
  const first = packageOf('NVK-HH-0801');
  const second = packageOf('NVK-HH-0802');
  const choose = async (zip, sku) => {
    await page.locator('#admZipPath').fill(zip);
    await page.locator('#admZipPath').dispatchEvent('change');
    await page.locator('#admDrop.ready').waitFor();
    assert.equal(await page.locator('#admSku').inputValue(), sku);
  };
  const upload = async (sku) => {
    await page.locator('#admUpload').click();
    await page.locator('#admStatus', { hasText: new RegExp('^' + sku + ' yüklendi') }).waitFor({ timeout: 90000 });
    await page.locator('#admUpload:not(:disabled)').waitFor({ timeout: 60000 });
  };
  const fields = () => page.evaluate(() => ['admName', 'admCollection', 'admCategory', 'admW', 'admD', 'admH', 'admVersion']
    .map((id) => document.getElementById(id).value).concat(
      [...document.querySelectorAll('#admMaterials-picker .mp-chip')].length,
      [...document.querySelectorAll('#admColors-picker .mp-chip')].length));

  await choose(first, 'NVK-HH-0801');
  await typeProduct(page, { name: 'Halden Berjer', category: 'Berjer', w: '80', d: '85', h: '90' });
  await upload('NVK-HH-0801');

  await choose(second, 'NVK-HH-0802');
  assert.deepEqual(await fields(), ['', '', '', '', '', '', '1.0', 0, 0], 'a new package starts empty');
  await typeProduct(page, { name: 'Oslo Sehpa', category: 'Sehpa', w: '120', d: '60', h: '45' });
  await upload('NVK-HH-0802');

  await page.locator('#admClose').click();
  await page.locator('#admin').waitFor({ state: 'hidden' });
  await page.locator('#adminBtn').click();
  await page.locator('#admin.on').waitFor();
  await page.locator('#admCollection option', { hasText: 'Fjord' }).waitFor({ state: 'attached' });
  await choose(first, 'NVK-HH-0801');
  assert.deepEqual(await fields(), ['Halden Berjer', 'Fjord', 'Berjer', '80', '85', '90', '1.0', 1, 1]);
  assert.equal(await page.locator('#admStatus').textContent(), 'NVK-HH-0801 kayıtlı bilgileriyle dolduruldu');
  await shot(page, 'admin-upload-18-stored-fields.png');

  // Changed before the update: the question names the stored and the new
  // name and the other changes; refused, nothing is sent.
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/ipc/admin_upload_zip')) sent.push(r.url()); });
  await page.locator('#admName').fill('Oslo Sehpa');
  await page.locator('#admW').fill('120');
  await page.locator('#admUpload').click();
  await page.locator('.confirm-modal.on').waitFor();
  assert.equal(await page.locator('.confirm-text').textContent(),
    'NVK-HH-0801 zaten var — güncellensin mi?\n\nAd değişecek: Halden Berjer → Oslo Sehpa\n' +
    'Değişecek diğer bilgiler:\n• ölçüler: 80×85×90 cm → 120×85×90 cm\n• sürüm: 1.0 → yükleme zamanıyla yenilenecek');
  await page.waitForTimeout(400); // the question's fade-in
  await shot(page, 'admin-upload-19-update-question.png');
  await page.locator('.confirm-actions button', { hasText: 'İptal' }).click();
  await page.locator('.confirm-text').waitFor({ state: 'detached' });
  assert.equal(sent.length, 0);
  const names = () => Promise.all(['NVK-HH-0801', 'NVK-HH-0802'].map(async (sku) =>
    [sku, (await backend.control('POST', 'select', { table: 'products', match: { sku } })).body[0].name]));
  assert.deepEqual(await names(), [['NVK-HH-0801', 'Halden Berjer'], ['NVK-HH-0802', 'Oslo Sehpa']]);

  // A mistyped path whose name is a stored product's: refused, and the
  // form takes nothing from that product; the first product's data leave
  // with its package.
  await page.locator('#admZipPath').fill(path.join(home.home, 'Masaustu', 'NVK-HH-0802.zip'));
  await page.locator('#admZipPath').dispatchEvent('change');
  await page.locator('#admin .field-msg', { hasText: /^ZIP açılamadı: dosya bulunamadı$/ }).waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'NVK-HH-0802');
  assert.deepEqual(await fields(), ['', '', '', '', '', '', '1.0', 0, 0]);
  assert.equal(await page.locator('#admStatus').isVisible(), false);
  assert.equal(await page.locator('#admDrop').evaluate((e) => e.className), 'adm-drop');
  assert.deepEqual(page.errors, []);
});

// The stored product's read answers late or not at all. What the
// administrator typed meanwhile stays, a materials search among it with its
// list open (a fill that emptied it and closed the list let the next Escape
// close the whole window); a package chosen while another's read is still
// out never gets that product's data; a read that fails says so, and the
// question before the update still names what is replaced.
test('a late or failed read of the stored product takes nothing typed and fills no other package\'s form', async () => {
  if (!(await page.locator('#admin.on').count())) {
    await page.locator('#adminBtn').click();
    await page.locator('#admin.on').waitFor();
  }
  const first = path.join(home.home, 'NVK-HH-0801.zip');
  const second = path.join(home.home, 'NVK-HH-0802.zip');
  const fresh = packageOf('NVK-HH-0803');
  // The brand's product list: the first read after `hold` waits for
  // `release`, or every read fails while `failing`.
  let held = null;
  let release = () => {};
  let failing = false;
  await page.route('**/ipc/admin_list_products', async (route) => {
    if (failing) return route.abort();
    const wait = held;
    held = null;
    if (wait) await wait;
    return route.continue();
  });
  const hold = () => { held = new Promise((r) => { release = r; }); };
  const choose = async (zip) => {
    await page.locator('#admZipPath').fill(zip);
    await page.locator('#admZipPath').dispatchEvent('change');
  };
  const materials = page.locator('#admMaterials ~ .mp-search');

  // A search typed while the read is out keeps its text and its open list.
  hold();
  const answered = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/ipc/admin_list_products'));
  await choose(second);
  await materials.fill('ceviz');
  release();
  await answered;
  await page.locator('#admStatus', { hasText: 'NVK-HH-0802 kayıtlı bilgileriyle dolduruldu' }).waitFor();
  assert.equal(await page.locator('#admName').inputValue(), 'Oslo Sehpa');
  assert.equal(await materials.inputValue(), 'ceviz');
  assert.equal(await page.locator('#admMaterials-mp-list').isVisible(), true, 'the search\'s list is open');
  await materials.press('Escape');
  assert.equal(await page.locator('#admMaterials-mp-list').isVisible(), false);
  assert.equal(await page.locator('#admin.on').count(), 1, 'Escape closed the list, not the window');
  await materials.fill('');

  // The stored product's package, then a new one while its read is out:
  // the late answer leaves the new product's empty fields alone.
  hold();
  const late = page.waitForEvent('requestfinished', (r) => r.url().endsWith('/ipc/admin_list_products'));
  const asked = page.waitForRequest((r) => r.url().endsWith('/ipc/admin_list_products'));
  await choose(first);
  await asked;
  await choose(fresh);
  await page.locator('#admDrop.ready').waitFor();
  assert.equal(await page.locator('#admSku').inputValue(), 'NVK-HH-0803');
  release();
  await late;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.locator('#admName').inputValue(), '');
  assert.equal(await page.locator('#admMaterials-picker .mp-chip').count(), 0);

  // A read that fails: said at once, the fields hold nothing of another
  // product, and the question before the update still names the changes.
  failing = true;
  await choose(first);
  await page.locator('#admErr', { hasText: /^Kayıtlı ürün bilgileri okunamadı/ }).waitFor();
  assert.equal(await page.locator('#admName').inputValue(), '');
  failing = false;
  await typeProduct(page, { name: 'Halden Berjer', category: 'Koltuk', w: '80', d: '85', h: '90' });
  await page.locator('#admUpload').click();
  await page.locator('.confirm-modal.on').waitFor();
  assert.match(await page.locator('.confirm-text').textContent(),
    /^NVK-HH-0801 zaten var — güncellensin mi\?\n\nAd: Halden Berjer \(değişmiyor\)\nDeğişecek diğer bilgiler:\n• kategori: Berjer → Koltuk\n/);
  await page.locator('.confirm-actions button', { hasText: 'İptal' }).click();
  await page.locator('.confirm-text').waitFor({ state: 'detached' });
  await page.unroute('**/ipc/admin_list_products');
  assert.deepEqual(page.errors, []);
});
