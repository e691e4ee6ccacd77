// The update gate and the release notes in Chromium through browser mode. The
// update check reaches the program and the stand-in, which has a release
// staged; the boot's commands and the installation are scripted per test.
// Screenshots: tests/e2e/artifacts/update-*.png and release-notes-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, useBrowserSetup } from './lib/app.mjs';
import { scriptCommands, Fail, HANG, shot, sampleBrand, waitFor } from './lib/page.mjs';

let backend;
let app;
let browser;
// A release newer than this build, staged before the program starts.
async function stageRelease({ backend }) {
  const staged = await backend.control('POST', 'seed', {
    table: 'app_releases',
    rows: [{ version: '0.2.0', notes: 'Toplu aktarım ve Tarn AI geldi.', url: backend.url + '/none', signature: 'x', platform: 'linux-x86_64' }],
  });
  assert.equal(staged.status, 201, JSON.stringify(staged.body));
}

useBrowserSetup({ seed: null, prepare: stageRelease }, (s) => ({ backend, app, browser } = s));

const newPage = () => newAppPage(browser, { width: 1280, height: 800 });

const twoBrands = [sampleBrand('nordvik', 'Nordvik Atelier'), sampleBrand('lume', 'Lume Mobilya')];
// An online start with two brands: it ends at the brand choice.
const onlineStart = (user = 'ayse@ofis.com.tr', extra = {}) => ({
  auth_status: { mode: 'online', user, brands: twoBrands, memberships: [], role: 'architect', warning: null },
  app_features: [],
  get_settings: { selected_brand: null },
  ...extra,
});

test('an optional update found after entering opens the gate with the release notes; this build cannot install it and says so', async () => {
  const page = await newPage();
  await page.addInitScript(() => {
    localStorage.setItem('tarn-release-seen:tarn-ai-max2020-v1:ayse@ofis.com.tr', '1');
  });
  const calls = await scriptCommands(page, onlineStart());
  await page.goto(app.url);
  const gate = page.locator('#updateGate');
  await gate.waitFor();
  await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  assert.equal(await page.locator('#ugTitle').textContent(), 'Yeni sürüm hazır');
  assert.equal(await page.locator('#ugVersion').textContent(), 'v0.2.0');
  assert.equal(await page.locator('#ugNote').textContent(), 'Toplu aktarım ve Tarn AI geldi.');
  // The program here carries no signing key: it offers no installation that
  // would refuse after the download, neither on the gate nor in the settings.
  assert.equal(await page.locator('#ugInstall').isVisible(), false);
  assert.equal(await page.locator('#ugManual').textContent(),
    'Bu kurulum güncellemeleri kendisi yükleyemiyor. v0.2.0 sürümünü kurulum dosyasıyla elle kurun.');
  assert.equal(await page.locator('#setInstallUpdate').evaluate((b) => b.hidden), true);
  assert.equal(await page.locator('#ugLater').textContent(), 'Şimdi değil');
  assert.equal(await page.locator('#ugLater').isVisible(), true);
  assert.ok(calls.some((c) => c.name === 'check_app_update'));
  // Above the brand choice.
  assert.equal(await gate.evaluate((el) => getComputedStyle(el).zIndex), '100');
  await shot(page, 'update-gate-optional.png');

  // A click beside the card keeps it; Escape closes it while "Şimdi değil" shows.
  await page.mouse.click(20, 400);
  assert.equal(await gate.evaluate((el) => el.classList.contains('on')), true);
  await page.keyboard.press('Escape');
  await gate.waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a mandatory update stays; the installation shows its progress, failure and restart', async () => {
  const page = await newPage();
  await page.addInitScript(() => {
    localStorage.setItem('tarn-release-seen:tarn-ai-max2020-v1:ayse@ofis.com.tr', '1');
  });
  let install = new Fail('güncelleme kurulamadı: paket indirilemedi (400 Bad Request)');
  const calls = await scriptCommands(page, onlineStart(undefined, {
    check_app_update: { date: '', mandatory: true, notes: '', update: true, version: '0.3.0' },
    install_app_update: () => install,
    'plugin:process|restart': null,
  }));
  await page.goto(app.url);
  await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  assert.equal(await page.locator('#ugTitle').textContent(), 'Güncelleme gerekli');
  assert.equal(await page.locator('#ugVersion').textContent(), 'v0.3.0');
  assert.equal(await page.locator('#ugNote').textContent(), 'Devam etmek için yeni sürümü kurmanız gerekiyor.');
  assert.equal(await page.locator('#ugLater').isVisible(), false);
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 400);
  assert.equal(await page.locator('#updateGate').evaluate((el) => el.classList.contains('on')), true);
  await shot(page, 'update-gate-mandatory.png');

  // A failed installation gives the button back with its label.
  const button = page.locator('#ugInstall');
  await button.click();
  await page.locator('#toast.on').waitFor();
  assert.equal(await page.locator('#toast .toast-title').textContent(), 'Güncelleme kurulamadı');
  // The reason under the title, without the title's words again, and the
  // server's refusal in words.
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'Paket indirilemedi: sunucu isteği kabul etmedi');
  assert.equal(await button.textContent(), 'Şimdi kur ve yeniden başlat');
  assert.equal(await button.isDisabled(), false);

  // The failed attempt used up the update: the next one checks again first.
  const named = (n) => calls.map((c, i) => (c.name === n ? i : -1)).filter((i) => i >= 0);
  const [checks, installs] = [named('check_app_update').length, named('install_app_update').length];
  install = HANG;
  await button.click();
  await waitFor(() => named('install_app_update').length === installs + 1, 'the second installation');
  assert.equal(named('check_app_update').length, checks + 1);
  assert.ok(named('check_app_update').at(-1) < named('install_app_update').at(-1));
  assert.equal(await button.textContent(), 'İndiriliyor…');
  assert.equal(await button.isDisabled(), true);
  await app.emit('update-progress', { downloaded: 50, total: 200 });
  await page.waitForFunction(() => document.getElementById('ugInstall').textContent === 'İndiriliyor… %25');
  await app.emit('update-progress', { downloaded: 3500000, total: null });
  await page.waitForFunction(() => document.getElementById('ugInstall').textContent === 'İndiriliyor… 4 MB');
  await shot(page, 'update-gate-progress.png');
  await page.context().close();

  // A successful hand-over restarts the program.
  const page2 = await newPage();
  await page2.addInitScript(() => {
    localStorage.setItem('tarn-release-seen:tarn-ai-max2020-v1:ayse@ofis.com.tr', '1');
  });
  const calls2 = await scriptCommands(page2, onlineStart(undefined, {
    check_app_update: { date: '', mandatory: true, notes: '', update: true, version: '0.3.0' },
    install_app_update: null,
    'plugin:process|restart': HANG,
  }));
  await page2.goto(app.url);
  await page2.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  await page2.locator('#ugInstall').click();
  await page2.waitForFunction(() => document.getElementById('ugInstall').textContent === 'Yeniden başlatılıyor…');
  // The label comes just before the restart is asked for.
  await waitFor(() => calls2.some((c) => c.name === 'plugin:process|restart'), 'the restart');
  assert.deepEqual([...page.errors, ...page2.errors], []);
  assert.ok(calls.length > 0);
  await page2.context().close();
});

test('the release notes open once per user, wait for the update gate, and not again after a reload', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The check answers late, as on a slow network: the notes wait for it.
  const found = await app.invoke('check_app_update');
  assert.equal(found.body.update, true, JSON.stringify(found.body));
  const lateCheck = async () => {
    await new Promise((r) => setTimeout(r, 2000));
    return found.body;
  };
  await scriptCommands(page, onlineStart('deniz@ofis.com.tr', { check_app_update: lateCheck }));
  await page.goto(app.url);

  // The update gate comes first; the notes wait behind it.
  await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  await page.waitForTimeout(1200);
  assert.equal(await page.locator('#releaseNotes').isVisible(), false);
  await page.locator('#ugLater').click();

  const notes = page.locator('#releaseNotes');
  await page.waitForFunction(() => document.getElementById('releaseNotes').classList.contains('on'));
  assert.equal(await page.locator('#releaseNotesTitle').innerText(), 'Fikirlerinize\nyeni bir eşlikçi.\nTarn AI.');
  assert.equal(await page.locator('#releaseNotesStart').innerText(), 'Keşfetmeye başla ↗');
  assert.equal(await page.locator('#releaseNotesClose').getAttribute('aria-label'), 'Yenilikler penceresini kapat');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'releaseNotesClose');
  // Tab moves between the two buttons only.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'releaseNotesStart');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'releaseNotesClose');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'releaseNotesStart');
  assert.equal(await notes.evaluate((el) => getComputedStyle(el).zIndex), '86');
  await shot(page, 'release-notes-open.png');

  await page.keyboard.press('Escape');
  await notes.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => localStorage.getItem('tarn-release-seen:tarn-ai-max2020-v1:deniz@ofis.com.tr')), '1');

  // After a reload: the gate again (the update is still there), but no notes.
  await page.reload();
  await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  await page.locator('#ugLater').click();
  await page.waitForTimeout(1500);
  assert.equal(await notes.isVisible(), false);

  // Another account on the same computer sees them once.
  await page.unrouteAll();
  await scriptCommands(page, onlineStart('ece@ofis.com.tr', { check_app_update: { update: false } }));
  await page.reload();
  await page.waitForFunction(() => document.getElementById('releaseNotes').classList.contains('on'));
  await page.mouse.click(20, 400);  // beside the card
  await notes.waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
});
