// The plug-ins screen in Chromium through browser mode against the stand-in's
// demo plug-ins, with 3ds Max 2024 and 2025 faked as installed, as a user
// works it: the mandatory update (rail badge, one notice, "Şimdi güncelle"),
// the Discover tab (showcase, icons, search), the detail view (install for
// the ticked years, changed years saved, the folder and the video through the
// opener's double, the screenshot viewer, uninstall), a description holding
// markup, and the offline notice with the stand-in stopped.
// Screenshots: tests/e2e/artifacts/plugins-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { newAppPage, signInToBrand, startBrowserSetup } from './lib/app.mjs';
import { shot, waitFor, openerLines, toastIs as toastOn, scriptCommands, Fail, recordToasts } from './lib/page.mjs';

let setup;
let backend;
let app;
let browser;
let page;
let home;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-plugins-'));
const openerLog = path.join(scratch, 'opener.log');
const MARKUP = '<b>kalın</b> <img src="x" onerror="window.__injected = 1">\nikinci satır';

before(async () => {
  setup = await startBrowserSetup({
    env: { KAVO_LOCAL_TEST: '1', TARN_FAKE_MAX_VERSIONS: '2024,2025', TARN_OPENER_LOG: openerLog },
    prepare: (started) => ({ TARN_VIDEO_THUMB_BASE: started.backend.url }),
  });
  ({ backend, app, home, browser } = setup);
  // Catalogue content as an administrator might have entered it.
  const set = (slug, values) => backend.control('POST', 'update', { table: 'plugins', match: { slug }, set: values });
  assert.equal((await set('quick-align', { tags: ['hizalama', 'Çizim'] })).status, 200);
  assert.equal((await set('light-mixer', { description: MARKUP })).status, 200);
  page = await newAppPage(browser, { width: 1360, height: 900 });
  // Every toast the page shows, by title.
  await recordToasts(page);
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  // Version 1.0.0 of the plug-in whose 1.1.0 is mandatory, installed beside the page.
  const catalog = await app.invoke('plugins_catalog');
  const tools = catalog.body.plugins.find((p) => p.slug === 'tarn-scene-tools');
  const first = tools.plugin_versions.find((v) => v.version === '1.0.0');
  const done = await app.invoke('plugins_install', { versionId: first.id, maxVersions: [2024] });
  assert.equal(done.status, 200, JSON.stringify(done.body));
});
after(async () => {
  await setup?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const opener = () => openerLines(openerLog);
const toastsTitled = async (title) => (await page.evaluate(() => window.__toasts)).filter((t) => t === title).length;

const toastIs = (title, text) => toastOn(page, title, text);

const view = () => page.locator('#pluginsView');
const tab = (key) => view().locator(`.plg-tabbtn[data-tab="${key}"]`);
const card = (slug, scope = view()) => scope.locator(`.plg-card[data-slug="${slug}"]`).first();
const sideButton = (name) => view().locator('.plg-side button', { hasText: name });
async function installed() {
  const reply = await app.invoke('plugins_installed');
  return Object.fromEntries(reply.body.plugins.map((p) => [p.slug, [p.version, p.max_versions]]));
}

test('a mandatory update: the badge, one notice, and "Şimdi güncelle"', async () => {
  // The shell's role application asks the screen for its quiet refresh.
  await page.evaluate(() => window.tarnPlugins.onSession());
  const badge = page.locator('#pluginsBtn #pluginsBadge');
  await badge.waitFor();
  assert.equal(await badge.textContent(), '1');
  assert.ok(await badge.evaluate((b) => b.classList.contains('urgent')));
  assert.match(await page.locator('#pluginsBtn').textContent(), /^Tarn Plugins/);
  await toastIs('Zorunlu eklenti güncellemesi', 'Tarn Sahne Araçları — Tarn Plugins › Güncellemeler');

  // The assistant's button and the product panel stay away while the view is open.
  await page.evaluate(() => { window.tarnAiPilotEnabled = true; window.tarn.render(); });
  assert.ok(await page.locator('#aiPilotOpen').isVisible());
  await page.locator('#pluginsBtn').click();
  await view().locator('.plg-card').first().waitFor();
  assert.equal(await page.locator('#pluginsBtn').getAttribute('aria-pressed'), 'true');
  assert.ok(!(await page.locator('#aiPilotOpen').isVisible()));
  assert.ok(!(await page.locator('#panel').isVisible()));
  await page.evaluate(() => window.tarnLibrary.selectProduct(window.tarn.state.products[0].sku));
  assert.ok(!(await page.locator('#panel').isVisible()));
  assert.ok(await view().isVisible());

  await page.evaluate(() => window.tarnPlugins.refresh({ quiet: true }));
  await page.evaluate(() => window.tarnPlugins.onSession());
  await page.waitForTimeout(500);
  assert.equal(await toastsTitled('Zorunlu eklenti güncellemesi'), 1);

  const banner = view().locator('.plg-banner');
  assert.equal(await banner.locator('.plg-banner-text').textContent(), 'Zorunlu güncelleme: Tarn Sahne Araçları');
  await shot(page, 'plugins-discover.png');
  await tab('updates').click();
  const row = view().locator('.plg-row[data-slug="tarn-scene-tools"]');
  assert.match(await row.textContent(), /Zorunlu.*Katman adlarındaki Türkçe karakterler düzeltildi\./);
  assert.equal(await row.locator('button', { hasText: 'v1.0.0 → v1.1.0' }).count(), 1);
  await shot(page, 'plugins-updates.png');

  await banner.locator('button', { hasText: 'Şimdi güncelle' }).click();
  await toastIs('Tarn Sahne Araçları güncellendi',
    'v1.1.0 · 3ds Max 2024 — açık Max birkaç saniye içinde yükler, menü: Tarn Plugins');
  await banner.waitFor({ state: 'detached' });
  assert.ok(!(await badge.isVisible()));
  assert.deepEqual((await installed())['tarn-scene-tools'], ['1.1.0', [2024]]);
  assert.equal(await view().locator('.plg-empty-title').textContent(), 'Her şey güncel');
  assert.deepEqual(page.errors, []);
});

test('Keşfet: the showcase, icons through the asset scheme, the own placeholder, Turkish search', async () => {
  await tab('discover').click();
  const showcase = view().locator('.plg-section', { has: page.locator('.plg-section-title', { hasText: 'Öne çıkanlar' }) });
  assert.equal(await showcase.locator('.plg-section-sub').textContent(), 'Tarn ekibinin seçtiği eklentiler');
  assert.deepEqual(await showcase.locator('.plg-card').evaluateAll((cs) => cs.map((c) => c.dataset.slug)),
    ['tarn-scene-tools', 'quick-align']);
  const icon = card('quick-align', showcase).locator('.plg-icon img');
  await icon.waitFor();
  await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await icon.elementHandle());
  assert.match(await icon.getAttribute('src'), /^\/asset\//);
  assert.equal(await card('tarn-scene-tools', showcase).locator('.plg-icon img.tarn-default.tarn-logo').count(), 1);
  assert.match(await card('quick-align', showcase).locator('.plg-card-meta').textContent(), /^Modelleme · v2\.0\.1 · \d+ kurulum$/);

  await view().locator('#plgSearch').pressSequentially('çizim');
  const results = view().locator('.plg-section');
  await results.locator('.plg-section-title', { hasText: '“çizim” için sonuçlar' }).waitFor();
  assert.equal(await results.count(), 1);
  assert.deepEqual(await view().locator('.plg-card').evaluateAll((cs) => cs.map((c) => c.dataset.slug)), ['quick-align']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'plgSearch');
  await view().locator('#plgSearch').fill('');
  await showcase.waitFor();
  assert.deepEqual(page.errors, []);
});

test('the detail view: install for the ticked years, save changed years, folder, video, viewer, uninstall', async () => {
  await card('quick-align').click();
  const detail = view().locator('.plg-detail');
  await detail.waitFor();
  assert.equal(await detail.locator('.plg-detail-name').textContent(), 'Quick Align');
  const years = await detail.locator('.plg-year input').evaluateAll((bs) => bs.map((b) => [Number(b.value), b.checked]));
  assert.deepEqual(years, [[2020, false], [2021, false], [2022, false], [2023, false], [2024, true], [2025, true], [2026, false]]);
  assert.equal(await detail.locator('.plg-year .plg-found').count(), 2);
  const shots = detail.locator('.plg-tile.shot img');
  await shots.nth(1).waitFor();
  await detail.locator('.plg-tile.video img').waitFor({ timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('.plg-tile img')].every((i) => i.complete && i.naturalWidth > 0));
  await shot(page, 'plugins-detail.png');

  await sideButton('Kur').click();
  await toastIs('Quick Align kuruldu', 'v2.0.1 · 3ds Max 2024, 2025 — açık Max birkaç saniye içinde yükler, menü: Tarn Plugins');
  await view().locator('.plg-main:disabled', { hasText: 'Kurulu' }).waitFor();
  assert.equal(await detail.locator('.plg-pill.ok').textContent(), 'Kurulu · v2.0.1');

  await detail.locator('#plgYear-2025').uncheck();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'plgYear-2025');
  await sideButton('Max sürümlerini kaydet').click();
  await toastIs('Max sürümleri güncellendi', '3ds Max 2024');
  assert.deepEqual((await installed())['quick-align'], ['2.0.1', [2024]]);
  await view().locator('.plg-main:disabled', { hasText: 'Kurulu' }).waitFor();

  await sideButton('Klasörü aç').click();
  await waitFor(() => opener().some((l) => /^folder .+\/plugins\/installed\/quick-align$/.test(l)), 'the folder in the file manager');
  await detail.locator('.plg-tile.video').click();
  await waitFor(() => opener().includes('url https://www.youtube.com/watch?v=Tarn0Demo01'), 'the video in the browser');

  // The viewer: opened at the second picture, steps with wrap-around, closes back onto its tile.
  const second = detail.locator('.plg-tile.shot').nth(1);
  await second.click();
  const viewer = page.locator('#plgViewer[role="dialog"][aria-label="Ekran görüntüsü"]');
  await viewer.waitFor();
  assert.equal(await viewer.locator('.plg-viewer-count').textContent(), '2 / 2');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Kapat');
  await page.keyboard.press('ArrowRight');
  assert.equal(await viewer.locator('.plg-viewer-count').textContent(), '1 / 2');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Önceki görsel');
  // The picture is in and the viewer's fade-in is over, so the shot shows the settled screen.
  await page.waitForFunction(() => document.querySelector('.plg-viewer-img').naturalWidth > 0
    && getComputedStyle(document.querySelector('#plgViewer')).opacity === '1');
  await shot(page, 'plugins-viewer.png');
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Ekran görüntüsünü büyüt');

  // Back to the list; the installed tab lists it; uninstalling asks first.
  await view().locator('.plg-back').click();
  await tab('installed').click();
  const row = view().locator('.plg-row[data-slug="quick-align"]');
  assert.equal(await row.locator('.plg-row-meta').textContent(), 'v2.0.1 · 3ds Max 2024');
  assert.equal(await tab('installed').locator('.plg-tabcount').textContent(), '2');
  await shot(page, 'plugins-installed.png');
  await row.locator('button', { hasText: 'Kaldır' }).click();
  const question = page.locator('.confirm-modal.on');
  assert.equal(await question.locator('.confirm-text').textContent(),
    '“Quick Align” kaldırılsın mı?\n\nMenüden hemen çıkar; açık Max oturumunda tamamen silinmesi için Max\'i yeniden başlatın.');
  await question.locator('button', { hasText: 'Kaldır' }).click();
  await toastIs('Quick Align kaldırıldı', '');
  await row.waitFor({ state: 'detached' });
  assert.equal((await installed())['quick-align'], undefined);
  assert.deepEqual(page.errors, []);
});

test('a description holding markup shows as text', async () => {
  await tab('discover').click();
  await card('light-mixer').click();
  const description = view().locator('.plg-description');
  assert.equal(await description.textContent(), MARKUP);
  assert.equal(await description.locator('*').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await view().locator('.plg-back').click();
});

test('no catalogue yet, then one without the installed plug-in, and no 3ds Max found', async () => {
  const versionId = '00000000-0000-4000-8000-000000000001';
  const catalog = {
    collections: [], fetched_at: '2026-12-01T10:00:00Z', offline: false,
    plugins: [{
      id: 'p1', slug: 'ink-tool', name: 'Ink Tool', tagline: 'Çizgiler', category: 'Çizim', tags: [], download_count: 0,
      publisher_kind: 'third_party', publisher_name: 'Atölye', screenshots: [],
      plugin_versions: [{ id: versionId, version: '1.0.0', max_min: 2022, max_max: 2025, is_mandatory: false }],
    }],
  };
  // The catalogue fails until "Tekrar dene" is pressed (the quiet refresh
  // after entering fails too, so the screen opens on the failure).
  let failing = true;
  const other = await newAppPage(browser, { notesSeen: true });
  await scriptCommands(other, {
    plugins_catalog: () => (failing ? new Fail('ağ hatası: bağlanılamadı') : catalog),
    plugins_installed: { schema: 1, revision: 3, plugins: [{ slug: 'old-tool', name: 'Eski Araç', version: '0.1.0', max_versions: [2024] }] },
    plugins_max_versions: { detected: [], supported: [2020, 2027] },
  });
  await other.goto(app.url);
  await other.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await other.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await other.locator('#pluginsBtn').click();
  const screen = other.locator('#pluginsView');
  const empty = screen.locator('.plg-empty');
  await empty.locator('.plg-empty-title', { hasText: 'Katalog yüklenemedi' }).waitFor();
  // The lost connection reads as offline.
  assert.equal(await empty.locator('.plg-empty-sub').textContent(), 'çevrimdışı — sunucuya bağlanılamadı');
  await shot(other, 'plugins-no-catalogue.png');
  await screen.locator('.plg-tabbtn[data-tab="installed"]').click();
  assert.equal(await screen.locator('.plg-notice').textContent(), 'Katalog alınamadı: çevrimdışı — sunucuya bağlanılamadı');
  const row = screen.locator('.plg-row[data-slug="old-tool"]');
  assert.equal(await row.locator('.plg-pill').count(), 0);
  await screen.locator('.plg-tabbtn[data-tab="discover"]').click();
  failing = false;
  await screen.locator('.plg-empty button', { hasText: 'Tekrar dene' }).click();
  await screen.locator('.plg-card[data-slug="ink-tool"]').waitFor();

  // The installed plug-in has left the online catalogue.
  await screen.locator('.plg-tabbtn[data-tab="installed"]').click();
  const pill = row.locator('.plg-pill', { hasText: 'Yayında değil' });
  assert.equal(await pill.getAttribute('title'), 'Eklenti yayından kaldırılmış; kurulu sürüm çalışmaya devam eder');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Kaldır']);

  // Quick install without a detected 3ds Max opens the detail with nothing ticked.
  await screen.locator('.plg-tabbtn[data-tab="discover"]').click();
  await screen.locator('.plg-card[data-slug="ink-tool"] .plg-card-btn', { hasText: 'Kur' }).click();
  await toastOn(other, '3ds Max sürümü seçin', 'Bilgisayarda uyumlu bir 3ds Max bulunamadı; sürümü elle seçin.');
  const side = screen.locator('.plg-side');
  assert.match(await side.textContent(), /Bilgisayarda 3ds Max bulunamadı\. Yükleneceği sürümleri elle seçin\./);
  assert.deepEqual(await side.locator('.plg-year input').evaluateAll((bs) => bs.map((b) => [Number(b.value), b.checked])),
    [[2022, false], [2023, false], [2024, false], [2025, false]]);
  assert.ok(await side.locator('.plg-main', { hasText: 'Kur' }).isDisabled());
  assert.deepEqual(other.errors, []);
  await other.context().close();
});

test('a server that answers with an error is not called offline: the notice names the failure over the last catalogue', async () => {
  const stored = JSON.parse(readFileSync(path.join(home.dataRoot, 'test-local', 'plugins', 'catalog.json'), 'utf8'));
  const r = await backend.control('POST', 'faults', {
    path: '/rest/v1/plugins*', count: 1000, status: 500, body: { message: 'permission denied for table plugins' },
  });
  assert.ok(r.status < 300, r.text);
  try {
    await page.locator('#pluginsBtn').click();
    const notice = view().locator('.plg-notice');
    await notice.waitFor({ timeout: 30000 });
    const date = await page.evaluate((t) => new Date(t).toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' }),
      stored.fetched_at);
    await page.waitForFunction(() => document.querySelector('#pluginsView .plg-notice')?.textContent.startsWith('Katalog yenilenemedi'),
      null, { timeout: 30000 });
    assert.equal(await notice.textContent(),
      `Katalog yenilenemedi: eklenti kataloğu alınamadı: sunucuda bir hata oluştu. Son görülen katalog gösteriliyor (${date}).`);
    assert.equal(await card('quick-align').count(), 1);
    await shot(page, 'plugins-server-error.png');
  } finally {
    await backend.control('DELETE', 'faults');
  }
  // Answered again: no notice.
  await page.locator('#pluginsBtn').click();
  await view().locator('.plg-notice').waitFor({ state: 'detached', timeout: 30000 });
  assert.deepEqual(page.errors, []);
});

test('with the stand-in stopped: the badge and notice on entering, the last catalogue with its date', async () => {
  // Version 1.0.0 again, whose 1.1.0 is mandatory.
  const catalog = await app.invoke('plugins_catalog');
  const tools = catalog.body.plugins.find((p) => p.slug === 'tarn-scene-tools');
  const first = tools.plugin_versions.find((v) => v.version === '1.0.0');
  assert.equal((await app.invoke('plugins_install', { versionId: first.id, maxVersions: [2024] })).status, 200);
  const stored = JSON.parse(readFileSync(path.join(home.dataRoot, 'test-local', 'plugins', 'catalog.json'), 'utf8'));
  await backend.stop();

  // Entering the brand offline: the badge and the one notice come from the
  // local copy before Tarn Plugins is opened.
  await page.reload();
  await page.locator('#brandPick').waitFor({ timeout: 30000 });
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  assert.equal(await page.locator('#netState').textContent(), 'çevrimdışı');
  const badge = page.locator('#pluginsBtn #pluginsBadge');
  await badge.waitFor({ timeout: 15000 });
  assert.equal(await badge.textContent(), '1');
  assert.ok(await badge.evaluate((b) => b.classList.contains('urgent')));
  // The notice came once, with the entry (it may have faded already).
  await page.waitForFunction(() => window.__toasts.includes('Zorunlu eklenti güncellemesi'), null, { timeout: 15000 });
  assert.equal(await toastsTitled('Zorunlu eklenti güncellemesi'), 1);
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'home');
  await shot(page, 'plugins-offline-entry.png');

  await page.locator('#pluginsBtn').click();
  const notice = view().locator('.plg-notice');
  await notice.waitFor();
  const date = await page.evaluate((t) => new Date(t).toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' }),
    stored.fetched_at);
  assert.equal(await notice.textContent(), `Çevrimdışı — son görülen katalog gösteriliyor (${date}).`);
  assert.equal(await card('quick-align').count(), 1);
  await shot(page, 'plugins-offline.png');
  assert.deepEqual(page.errors, []);
});
