// From outside, in browser mode against the demo stand-in: the first export
// of a project holding Lume items (Lume never opened on this computer) says
// that it fetches Lume's catalogue, and tells when that fails; "PDF kaydet"
// in the project toolbar saves the open project through the scripted save
// dialog and shows the path in a toast; the first page of the PDF is
// rendered with pdftoppm and kept as an artefact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { artifactsDir, dialogScript, newAppPage, signInToBrand, signInToBrandChoice, useBrowserSetup } from './lib/app.mjs';
import { clearToast, shot, waitForToast as waitForToastIn } from './lib/page.mjs';

let backend;
let app;
let browser;
let home;
useBrowserSetup({ dialogs: [] }, (s) => ({ backend, app, browser, home } = s));

const waitForToast = (page, title) => waitForToastIn(page, title, 20000);

// Every text the toolbar's status line and the toast showed, in order.
async function watchStatusAndToasts(page) {
  await page.evaluate(() => {
    window.seen = [];
    const note = (what, t) => { if (t && window.seen.at(-1) !== what + t) window.seen.push(what + t); };
    const status = () => {
      const el = document.getElementById('projectExportStatus');
      note('status:', el && !el.hidden ? el.textContent : '');
    };
    const toast = document.getElementById('toast');
    new MutationObserver(() => {
      status();
      if (!toast.hidden) note('toast:', toast.querySelector('.toast-title').textContent + ' | ' + toast.querySelector('.toast-text').textContent);
    }).observe(document.body, { childList: true, characterData: true, subtree: true, attributes: true });
  });
}

// Waits until the thumbnails of the project's items of a brand are in the
// cache (the background task after the catalogue's synchronisation brings
// them), so that an export offline has every picture of that brand.
async function thumbnailsHere(projectName, brandName, slug) {
  const loaded = await app.invoke('workspace_load');
  const project = loaded.body.data.projects.find((p) => p.name === projectName);
  const skus = loaded.body.data.items.filter((i) => i.project_id === project.id && i.snapshot_brand === brandName)
    .map((i) => i.snapshot_sku.toLowerCase());
  const file = (sku) => path.join(home.dataRoot, 'cache', 'thumbs', slug, `${sku}.webp`);
  for (let i = 0; i < 600 && !skus.every((sku) => existsSync(file(sku))); i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.ok(skus.every((sku) => existsSync(file(sku))), skus.join(' '));
}

// Lume is one of deniz's brands and Moda Konut holds two of its items: the
// first export brings its catalogue in first, which the toolbar says from
// the moment it starts; a failed fetch is told, and the export goes on.
test('the first export names the catalogue it fetches, and tells when that fails', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await thumbnailsHere('Moda Konut', 'Nordvik Atelier', 'nordvik');
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const xlsxButton = page.locator('#projectXlsxBtn');
  await xlsxButton.waitFor();
  await watchStatusAndToasts(page);
  const fetching = 'Lume Mobilya kataloğu alınıyor…';
  // While Lume's catalogue is not here its items have no picture either:
  // the toast names them as well.
  const loaded = (await app.invoke('workspace_load')).body.data;
  const moda = loaded.projects.find((p) => p.name === 'Moda Konut');
  const lumeItems = loaded.items.filter((i) => i.project_id === moda.id && i.snapshot_brand === 'Lume Mobilya')
    .sort((a, b) => a.sort_order - b.sort_order);
  assert.equal(lumeItems.length, 2);
  const unpictured = `Görseli alınamayan 2 kalem dosyada görselsiz: ${lumeItems.map((i) => `${i.snapshot_sku} (${i.snapshot_name})`).join(', ')}.`;
  const absentRows = `Dosyada bu markanın ürünleri için “Katalog bu bilgisayarda yok” yazıyor. ${unpictured}`;

  // Offline (the stand-in stopped): the fetch fails at once, and the toast
  // says so in words, not with the HTTP client's English.
  const offlineSheet = path.join(home.home, 'Moda Konut çevrimdışı.xlsx');
  dialogScript(home, [offlineSheet]);
  await backend.pause();
  try {
    await xlsxButton.click();
    const told = await page.waitForFunction(
      () => window.seen.find((t) => t.startsWith('toast:Lume Mobilya kataloğu alınamadı | ')), null, { timeout: 20000 });
    assert.equal(await told.jsonValue(), 'toast:Lume Mobilya kataloğu alınamadı | Çevrimdışı — sunucuya bağlanılamadı');
    // The toast of the file takes the failure's place: it says it again.
    assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'),
      `${offlineSheet} — Lume Mobilya kataloğu alınamadı: çevrimdışı — sunucuya bağlanılamadı. ${absentRows}`);
  } finally {
    await backend.resume();
  }
  await page.evaluate(() => { window.seen = []; });

  // The catalogue's rows answer late and then fail; the export's own answer
  // is held until the failure was seen. (The first read of products asks
  // which brand the unfound items are of; it fails too, and the brand their
  // stored names suggest is tried first.)
  await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'GET', status: 500, delay_ms: 1500, count: 2 });
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/project_export_save', async (route) => {
    const response = await route.fetch();
    await held;
    await route.fulfill({ response });
  });
  const sheet = path.join(home.home, 'Moda Konut.xlsx');
  dialogScript(home, [sheet]);
  await xlsxButton.click();
  await page.locator('#projectExportStatus', { hasText: fetching }).waitFor({ timeout: 20000 });
  await shot(page, 'project-export-fetching.png');
  // The server's fault is said in words, not as its status and reply body.
  assert.equal(await waitForToast(page, 'Lume Mobilya kataloğu alınamadı'), 'Senkron başarısız: sunucuda bir hata oluştu');
  await page.locator('#projectExportStatus').waitFor({ state: 'hidden' });
  await shot(page, 'project-export-fetch-failed.png');
  release();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'),
    `${sheet} — Lume Mobilya kataloğu alınamadı: senkron başarısız: sunucuda bir hata oluştu. ${absentRows}`);
  await page.unroute('**/ipc/project_export_save');
  let seen = await page.evaluate(() => window.seen);
  assert.ok(seen.indexOf('status:' + fetching) >= 0, JSON.stringify(seen));
  assert.ok(existsSync(sheet));

  // Behind a hotel's login page every answer is that page: the file says the
  // catalogue is not here, and the toast of the file why, in words.
  await backend.control('POST', 'faults', {
    path: '/rest/v1/*', count: 50, status: 200, headers: { 'Content-Type': 'text/html' },
    body: '<!DOCTYPE html><html><head><title>Otel Wi-Fi</title></head><body>Giriş yapın</body></html>',
  });
  const portalSheet = path.join(home.home, 'Moda Konut otel.xlsx');
  dialogScript(home, [portalSheet]);
  await clearToast(page);  // the last file's toast is not this one's
  try {
    await xlsxButton.click();
    assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), `${portalSheet} — Lume Mobilya kataloğu alınamadı: `
      + `ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir. ${absentRows}`);
    await shot(page, 'project-export-portal.png');
  } finally {
    await backend.control('DELETE', 'faults');
  }
  assert.ok(existsSync(portalSheet));

  // Again, with the catalogue answering late but whole: the line goes when it
  // has come, and no failure is told.
  await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'GET', delay_ms: 1500, count: 2 });
  await page.evaluate(() => { window.seen = []; document.querySelector('#toast').hidden = true; });
  const pdf = path.join(home.home, 'Moda Konut ilk.pdf');
  dialogScript(home, [pdf]);
  await page.locator('#projectPdfBtn').click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), pdf);
  seen = await page.evaluate(() => window.seen);
  assert.ok(seen.includes('status:' + fetching), JSON.stringify(seen));
  assert.ok(!seen.some((t) => t.includes('alınamadı')), JSON.stringify(seen));
  assert.equal(await page.locator('#projectExportStatus').isHidden(), true);
  // Fetched once: the next export has nothing to bring in.
  await page.evaluate(() => { window.seen = []; document.querySelector('#toast').hidden = true; });
  dialogScript(home, [null]);
  await xlsxButton.click();
  await page.waitForFunction(() => !document.querySelector('#projectXlsxBtn').disabled);
  assert.deepEqual(await page.evaluate(() => window.seen), []);
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal((await app.invoke('auth_logout')).status, 200);
});

// deniz is granted "Boş Marka", which has no product yet but a draft, and
// Nordvik's name is written in capitals since her items were added. An item
// of the draft, stored without a brand name, is the empty brand's by its
// product (the service shows the draft to the brand's members), whose
// catalogue is not on this computer; one of a product the service does not
// show her, stored under "Nordvik Atelier", is gone from a brand she has;
// one stored under "Kestrel Home" (no brand of hers) is of a brand she has
// no access to, which its card says, leading nowhere. The first export
// brings the empty brand's catalogue in: from then on it is here, though it
// holds nothing, so the unnamed item's card says that access is gone, at
// once and after a reload, offers no switch into the empty brand, and no
// later export fetches it again. The toasts name the items the files show
// without a picture.
test('a brand without products, once its catalogue is here, is not "not on this computer"', async () => {
  const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
  const [deniz] = await select('profiles', { email: 'deniz@tarn.local' });
  const seeded = await backend.control('POST', 'seed', { table: 'brands', rows: [{ slug: 'bos', name: 'Boş Marka' }] });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body));
  const empty = seeded.body[0];
  await backend.control('POST', 'seed', { table: 'brand_memberships', rows: [
    { profile_id: deniz.id, brand_id: empty.id, role: 'architect', status: 'active', source: 'invite' },
  ] });
  await backend.control('POST', 'update', { table: 'brands', match: { slug: 'nordvik' }, set: { name: 'NORDVIK ATELIER' } });

  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'NORDVIK ATELIER');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  // Lume's catalogue is here: the empty brand's is the only one not here.
  assert.equal((await app.invoke('catalog_sync', { brand: 'lume' })).status, 200);
  // Items the server holds, as another client or an access since ended left
  // them: the products are in none of deniz's catalogues.
  const [project] = (await backend.control('POST', 'seed', { table: 'user_projects', rows: [
    { profile_id: deniz.id, name: 'Kestrel Köşesi' },
  ] })).body;
  const [draft] = (await backend.control('POST', 'seed', { table: 'products', rows: [
    { brand_id: empty.id, sku: 'BOS-TASLAK-1', name: 'Adsız Sehpa', is_active: false, is_draft: true },
  ] })).body;
  assert.ok(draft && draft.id, JSON.stringify(draft));
  const item = (sku, name, brand, order, product = randomUUID()) => ({
    project_id: project.id, product_id: product, quantity: 1, sort_order: order,
    snapshot_sku: sku, snapshot_name: name, snapshot_brand: brand,
  });
  const [kestrel, nordvik, unnamed] = (await backend.control('POST', 'seed', { table: 'project_items', rows: [
    item('KS-7', 'Sehpa Kestrel', 'Kestrel Home', 0), item('NV-9999', 'Eski Nordvik Koltuk', 'Nordvik Atelier', 1),
    item('AD-1', 'Adsız Sehpa', null, 2, draft.id),
  ] })).body;
  const unpictured = 'Görseli alınamayan 3 kalem dosyada görselsiz: KS-7 (Sehpa Kestrel), NV-9999 (Eski Nordvik Koltuk), '
    + 'AD-1 (Adsız Sehpa).';
  // A brand she never had is not named by the item's stored words either:
  // the service shows her no such product, and that is all that is known.
  const foreign = 'Katalog erişimi yok · model açılamaz';
  await page.evaluate(() => window.tarn.screens.loadWorkspace());
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Kestrel Köşesi' }).click();
  const card = (item) => page.locator(`#grid .ws-placeholder[data-item-id="${item.id}"]`);
  const noAccess = 'Katalog erişimi yok · model açılamaz';

  // Before: the empty brand's catalogue was never brought here; the service
  // names the brand of the draft.
  await card(unnamed).locator('.card-coll', { hasText: 'Boş Marka kataloğunda' }).waitFor({ timeout: 20000 });
  assert.equal(await card(unnamed).locator('.ws-ph-switch').textContent(), 'Boş Marka markasına geç');
  await card(nordvik).locator('.card-coll', { hasText: noAccess }).waitFor();
  assert.equal(await card(nordvik).locator('.ws-ph-switch').count(), 0);
  await card(kestrel).locator('.card-coll', { hasText: foreign }).waitFor();
  assert.equal(await card(kestrel).locator('.ws-ph-switch').count(), 0);
  await shot(page, 'project-export-empty-brand-before.png');

  await watchStatusAndToasts(page);
  const sheet = path.join(home.home, 'Kestrel Köşesi.xlsx');
  dialogScript(home, [sheet]);
  await page.locator('#projectXlsxBtn').click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), `${sheet} — ${unpictured}`);
  let seen = await page.evaluate(() => window.seen);
  assert.ok(seen.includes('status:Boş Marka kataloğu alınıyor…'), JSON.stringify(seen));
  // The card follows the catalogue the export brought in, without a brand
  // change: here and empty, it holds no item.
  await card(unnamed).locator('.card-coll', { hasText: noAccess }).waitFor({ timeout: 20000 });
  assert.equal(await card(unnamed).locator('.ws-ph-switch').count(), 0);
  assert.equal(await page.locator('#grid .ws-placeholder .card-coll', { hasText: 'bu bilgisayarda' }).count(), 0);
  await card(kestrel).locator('.card-coll', { hasText: foreign }).waitFor();
  await shot(page, 'project-export-empty-brand-after.png');

  // The next export fetches nothing.
  await page.evaluate(() => { window.seen = []; document.querySelector('#toast').hidden = true; });
  const pdf = path.join(home.home, 'Kestrel Köşesi.pdf');
  dialogScript(home, [pdf]);
  await page.locator('#projectPdfBtn').click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), `${pdf} — ${unpictured}`);
  seen = await page.evaluate(() => window.seen);
  assert.ok(!seen.some((t) => t.includes('kataloğu alınıyor')), JSON.stringify(seen));

  // After a reload the card says the same.
  await page.reload();
  // The brand choice, or straight into the saved brand.
  await page.waitForFunction(() => !document.getElementById('brandPick')?.hidden
    || (window.tarn?.state?.products?.length > 0 && !window.tarn.state.catalogLoading), null, { timeout: 30000 });
  if (await page.locator('#brandPick').isVisible()) {
    await page.locator('#brandGrid button', { hasText: 'NORDVIK ATELIER' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  }
  await page.waitForFunction(() => window.tarn.state.brand?.slug === 'nordvik' && window.tarn.state.products.length > 0,
    null, { timeout: 30000 });
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Kestrel Köşesi' }).click();
  await card(unnamed).locator('.card-coll', { hasText: noAccess }).waitFor({ timeout: 20000 });
  await card(kestrel).locator('.card-coll', { hasText: foreign }).waitFor();
  assert.equal(await page.locator('#grid .ws-placeholder .ws-ph-switch').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
  await backend.control('POST', 'update', { table: 'brands', match: { slug: 'nordvik' }, set: { name: 'Nordvik Atelier' } });
  assert.equal((await app.invoke('auth_logout')).status, 200);
});

// Another copy of the program on this data folder brings in the catalogue
// of deniz's empty brand (its file appears) while her project screen shows
// the item of its draft as possibly in it. The export, which
// then finds the catalogue here, writes no access; the card says the same
// once the export is over, and no longer offers the switch into the empty
// brand.
test('after an export the cards say what the export found, whoever brought a catalogue in', async () => {
  const bos = path.join(home.dataRoot, 'catalog', 'bos.json');
  const written = readFileSync(bos);
  rmSync(bos);
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Kestrel Köşesi' }).click();
  const unnamed = page.locator('#grid .ws-placeholder', { hasText: 'Adsız Sehpa' });
  await unnamed.locator('.card-coll', { hasText: 'Boş Marka kataloğunda' }).waitFor({ timeout: 20000 });
  assert.equal(await unnamed.locator('.ws-ph-switch').textContent(), 'Boş Marka markasına geç');

  writeFileSync(bos, written);  // as the other copy's synchronisation leaves it
  const sheet = path.join(home.home, 'Kestrel Köşesi 2.xlsx');
  dialogScript(home, [sheet]);
  await page.locator('#projectXlsxBtn').click();
  const told = await waitForToast(page, 'Proje çıktısı kaydedildi');
  assert.ok(told.startsWith(`${sheet} — Görseli alınamayan 3 kalem dosyada görselsiz: KS-7`), told);
  await unnamed.locator('.card-coll', { hasText: 'Katalog erişimi yok · model açılamaz' }).waitFor({ timeout: 20000 });
  assert.equal(await unnamed.locator('.ws-ph-switch').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal((await app.invoke('auth_logout')).status, 200);
});

// deniz enters Lume while its catalogue file is lost and the fetch fails:
// the grid, the rail and the favourites say that the catalogue is not
// here, and the project's Lume items read "Katalog bu bilgisayarda yok".
// An export then brings the catalogue in: the open brand's screens take it
// at once, as the export did (no brand change, no refresh).
test('an export that brings in the open brand\'s catalogue brings it to the screens too', async () => {
  rmSync(path.join(home.dataRoot, 'catalog', 'lume.json'), { force: true });
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'GET', status: 500, count: 1 });
  await page.locator('#brandGrid button', { hasText: 'Lume Mobilya' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await page.locator('#home .home-empty', { hasText: 'Katalog alınamadı' }).waitFor({ timeout: 20000 });
  await page.locator('#favoritesCount', { hasText: '–' }).waitFor();
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const absent = page.locator('#grid .ws-placeholder .card-coll', { hasText: 'Katalog bu bilgisayarda yok' });
  await absent.first().waitFor({ timeout: 20000 });
  assert.equal(await absent.count(), 2);

  const sheet = path.join(home.home, 'Moda Konut Lume.xlsx');
  dialogScript(home, [sheet]);
  await page.locator('#projectXlsxBtn').click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), sheet);
  // The two Lume items are the open brand's products now, as in the workbook.
  await page.waitForFunction(() => window.tarn.state.products.length > 0, null, { timeout: 20000 });
  await page.locator('#grid .card:not(.ws-placeholder)', { hasText: 'Defne Koltuk' }).waitFor({ timeout: 20000 });
  assert.equal(await absent.count(), 0);
  assert.notEqual(await page.locator('#favoritesCount').textContent(), '–');
  assert.doesNotMatch(await page.locator('#railFoot').textContent(), /Katalog bu bilgisayarda yok/);
  await shot(page, 'project-export-open-brand-brought-in.png');
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal((await app.invoke('auth_logout')).status, 200);
});

test('PDF kaydet saves the open project and shows the path', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik');
  const loaded = await app.invoke('workspace_load');
  assert.equal(loaded.status, 200, JSON.stringify(loaded.body));
  const project = loaded.body.data.projects.find((p) => p.name === 'Moda Konut');
  assert.ok(project);

  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const pdfButton = page.locator('#projectToolbar button', { hasText: 'PDF kaydet' });
  await pdfButton.waitFor();
  assert.equal(await page.locator('#projectToolbar button', { hasText: 'Excel kaydet' }).count(), 1);

  const target = path.join(home.home, 'Moda Konut.pdf');
  dialogScript(home, [target]);
  await pdfButton.click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), target);
  assert.equal(await pdfButton.isDisabled(), false);
  assert.ok(readFileSync(target).subarray(0, 5).toString() === '%PDF-');
  mkdirSync(artifactsDir, { recursive: true });
  await shot(page, 'project-export-toast.png');

  const out = path.join(artifactsDir, 'project-export-page1');
  const rendered = spawnSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', target, out]);
  assert.equal(rendered.status, 0, String(rendered.stderr));
  assert.ok(existsSync(out + '.png'));

  // A cancelled dialog shows nothing new; an error shows its toast.
  await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
  dialogScript(home, [null]);
  await page.locator('#projectToolbar button', { hasText: 'Excel kaydet' }).click();
  await page.waitForFunction(() => !document.querySelector('#projectXlsxBtn').disabled);
  assert.equal(await page.locator('#toast').isHidden(), true);
  // A project deleted meanwhile (another window) is not found.
  const gone = await app.invoke('workspace_mutate', { kind: 'project_delete', payload: { project_id: project.id } });
  assert.equal(gone.status, 200, JSON.stringify(gone.body));
  await pdfButton.click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedilemedi'), 'Proje yerel kopyada bulunamadı');
  await page.close();
});

// The pictures of a file (the workbook's images).
// Resolves once nothing in `dir` has come, gone or changed for `quiet` ms:
// a picture the background task asked for before a fault was set still
// lands after it.
async function folderSettled(dir, quiet = 6000, limit = 90000) {
  const look = () => {
    try {
      return readdirSync(dir).map((f) => `${f}:${statSync(path.join(dir, f)).mtimeMs}`).sort().join('|');
    } catch {
      return '';
    }
  };
  let seen = look();
  let since = Date.now();
  const until = Date.now() + limit;
  while (Date.now() - since < quiet) {
    if (Date.now() > until) throw new Error(`${dir} kept changing`);
    await new Promise((r) => setTimeout(r, 250));
    const now = look();
    if (now !== seen) {
      seen = now;
      since = Date.now();
    }
  }
}

function picturesIn(workbook) {
  const listed = spawnSync('unzip', ['-l', workbook], { encoding: 'utf8' });
  assert.equal(listed.status, 0, listed.stderr);
  return listed.stdout.split('\n').filter((l) => / xl\/media\//.test(l)).length;
}

// Lume's catalogue comes in with the first export, and its pictures are not
// on this computer yet: the export fetches them before it writes the file
// (the toolbar counts them), so every item has its picture. When some cannot
// be had, the file goes without them and the toast names those items.
test('an export fetches the pictures its file needs first, and names the items left without one', async () => {
  rmSync(path.join(home.dataRoot, 'catalog', 'lume.json'), { force: true });
  rmSync(path.join(home.dataRoot, 'cache', 'thumbs', 'lume'), { recursive: true, force: true });
  // The test before deleted the project from another window: bring it back.
  const before = await app.invoke('workspace_load');
  const deleted = (before.body?.data?.projects ?? []).find((p) => p.name === 'Moda Konut' && p.deleted_at);
  if (deleted) {
    const back = await app.invoke('workspace_mutate', { kind: 'project_undelete', payload: { project_id: deleted.id } });
    assert.equal(back.status, 200, JSON.stringify(back.body));
    await app.invoke('workspace_load');
  }
  await app.invoke('auth_logout');  // whatever the test before left
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  const loaded = await app.invoke('workspace_load');
  const project = loaded.body.data.projects.find((p) => p.name === 'Moda Konut');
  const items = loaded.body.data.items.filter((i) => i.project_id === project.id)
    .sort((a, b) => a.sort_order - b.sort_order || (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
  const lume = items.filter((i) => i.snapshot_brand === 'Lume Mobilya');
  assert.ok(lume.length > 0 && lume.length < items.length, JSON.stringify(items.map((i) => i.snapshot_brand)));
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  await page.locator('#projectXlsxBtn').waitFor();

  // Each of Lume's pictures answers late (those the background task fetches
  // once the catalogue is in too): the export waits for them, and the
  // toolbar's line counts them.
  const pictures = '/storage/v1/object/sign/thumbs/lume/*';
  await backend.control('POST', 'faults', { path: pictures, method: 'GET', delay_ms: 2500, count: 100 });
  const sheet = path.join(home.home, 'Moda Konut görseller.xlsx');
  dialogScript(home, [sheet]);
  await page.locator('#projectXlsxBtn').click();
  await page.locator('#projectExportStatus', { hasText: /^Görseller indiriliyor… \d+\/\d+$/ }).waitFor({ timeout: 30000 });
  await shot(page, 'project-export-pictures-fetching.png');
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), sheet);
  assert.equal(picturesIn(sheet), items.length);
  assert.equal(await page.locator('#projectExportStatus').isHidden(), true);

  // Lume's pictures cannot be had now: the toast names the items without one.
  // The background task's pictures asked for under the delay still land
  // after it is lifted: the folder is emptied once they have.
  await backend.control('DELETE', 'faults');
  await backend.control('POST', 'faults', { path: pictures, method: 'GET', status: 404, count: 100 });
  await folderSettled(path.join(home.dataRoot, 'cache', 'thumbs', 'lume'));
  rmSync(path.join(home.dataRoot, 'cache', 'thumbs', 'lume'), { recursive: true, force: true });
  const without = path.join(home.home, 'Moda Konut görselsiz.xlsx');
  dialogScript(home, [without]);
  await clearToast(page);
  await page.locator('#projectXlsxBtn').click();
  const named = lume.map((i) => `${i.snapshot_sku} (${i.snapshot_name})`).join(', ');
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'),
    `${without} — Görseli alınamayan ${lume.length} kalem dosyada görselsiz: ${named}.`);
  assert.equal(picturesIn(without), items.length - lume.length);
  await shot(page, 'project-export-pictures-missing.png');
  await backend.control('DELETE', 'faults');
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal((await app.invoke('auth_logout')).status, 200);
});
