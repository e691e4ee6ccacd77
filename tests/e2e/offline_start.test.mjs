// A start without a connection, as on a laptop opened where there is no
// network: deniz@tarn.local signs in online (her refresh token goes into a
// real keyring on a private session bus), sees her projects and quits; the
// program starts again with the stand-in stopped. Her projects are there,
// a project made then waits, and reaches the stand-in once when it is back.
// Without a keyring the token lived in memory only: the restart knows
// nobody and asks for a sign-in instead of showing an empty workspace.
// A start that cannot tell whose workspace it is says so.
// Screenshots: tests/e2e/artifacts/offline-start-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  startBrowserMode, startKeyringBus, tempHome, haveCommand, newAppPage, signInToBrand, signInToBrandChoice,
  useDemoBackendAndBrowser,
} from './lib/app.mjs';
import { shot, toastIs } from './lib/page.mjs';

const email = 'deniz@tarn.local';
const usable = haveCommand('dbus-run-session') && haveCommand('gnome-keyring-daemon');
let backend;
let browser;
useDemoBackendAndBrowser((s) => ({ backend, browser } = s));

// The program on `home`, kept when it stops.
const start = (home, env = {}) => startBrowserMode({ home: { ...home, remove: () => {} }, env: { ...backend.env, ...env } });

const projectCards = (page) => page.$$eval('#grid .project-card .project-card-name', (els) => els.map((e) => e.textContent).sort());

async function serverProjects(name) {
  const profile = (await backend.control('POST', 'select', { table: 'profiles', match: { email } })).body[0];
  const rows = (await backend.control('POST', 'select', { table: 'user_projects', match: { profile_id: profile.id } })).body;
  return rows.filter((r) => r.name === name).length;
}

async function waitFor(condition, what, timeoutMs = 90000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`not reached: ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

test('an offline start shows the last user\'s projects; a change made then reaches the server once', {
  skip: !usable && 'dbus-run-session or gnome-keyring missing', timeout: 300000,
}, async () => {
  const home = tempHome('tarn-offline-start-');
  const bus = await startKeyringBus();
  let app;
  let page;
  let paused = false;
  try {
    app = await start(home, bus.env);
    page = await newAppPage(browser);
    await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
    await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
    await page.locator('#projectsBtn').click();
    await page.waitForFunction(() => document.querySelectorAll('#grid .project-card').length === 2);
    assert.deepEqual(await projectCards(page), ['Karaköy Ofis', 'Moda Konut']);
    await page.context().close();
    await app.stop();

    await backend.pause();
    paused = true;
    app = await start(home, bus.env);
    page = await newAppPage(browser, { notesSeen: true });
    await page.goto(app.url);
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
    assert.equal(await page.locator('#netState').textContent(), 'çevrimdışı');
    await page.locator('#projectsBtn').click();
    await page.waitForFunction(() => document.querySelectorAll('#grid .project-card').length === 2, null, { timeout: 30000 });
    assert.deepEqual(await projectCards(page), ['Karaköy Ofis', 'Moda Konut']);
    assert.equal(await page.locator('#projectsCount').textContent(), '2');
    await shot(page, 'offline-start-projects.png');

    await page.locator('#projectNewBtn').click();
    await page.locator('#projectCreateName').fill('Şantiye Ofisi');
    await page.locator('#projectCreateSubmit').click();
    await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent.startsWith('1 değişiklik bekliyor'),
      null, { timeout: 30000 });
    await page.locator('#projectsBtn').click();
    await page.waitForFunction(() => document.querySelectorAll('#grid .project-card').length === 3, null, { timeout: 30000 });

    // The stand-in comes back: the page's reload of its waiting change
    // renews the session and sends it, once.
    await backend.resume();
    paused = false;
    await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden', timeout: 90000 });
    await waitFor(async () => (await serverProjects('Şantiye Ofisi')) > 0, 'the project on the stand-in');
    await page.locator('#projectsBtn').click();
    await page.waitForFunction(() => document.querySelectorAll('#grid .project-card').length === 3);
    assert.equal(await serverProjects('Şantiye Ofisi'), 1);
    assert.equal(await backend.requests('POST /rest/v1/rpc/apply_workspace_operation'), 1);
    assert.deepEqual((await app.invoke('session_check')).body, { ok: true, user: email });
    assert.deepEqual(page.errors, []);

    // A start that cannot tell whose workspace it is (the saved brand list
    // is gone; the brand chosen last still opens) says so, and counts nothing.
    await page.context().close();
    await app.stop();
    await backend.pause();
    paused = true;
    rmSync(path.join(home.dataRoot, 'catalog', 'brands.json'));
    app = await start(home, bus.env);
    page = await newAppPage(browser, { notesSeen: true });
    await page.goto(app.url);
    await page.locator('#projectsBtn').click();
    const box = page.locator('#grid .list-failed', { hasText: 'Projeler yüklenemedi' });
    await box.waitFor({ timeout: 30000 });
    assert.match(await box.textContent(), /en son kimin giriş yaptığı bilinmiyor/);
    assert.doesNotMatch(await page.locator('#grid').textContent(), /Henüz proje oluşturmadınız|Proje oluştur/);
    assert.equal(await page.locator('#projectsCount').textContent(), '–');
    await shot(page, 'offline-start-unknown-user.png');
    // The favourites are not known either: no count and no empty-list sentence.
    await page.locator('#favoritesBtn').click();
    const favs = page.locator('#grid .list-failed', { hasText: 'Favoriler yüklenemedi' });
    await favs.waitFor({ timeout: 30000 });
    assert.match(await favs.textContent(), /en son kimin giriş yaptığı bilinmiyor/);
    assert.doesNotMatch(await page.locator('#grid').textContent(), /Henüz favori ürün yok/);
    assert.equal(await page.locator('#gridMeta').textContent(), '');
    await shot(page, 'offline-start-unknown-user-favorites.png');
  } finally {
    if (paused) await backend.resume();
    await page?.context().close();
    await app?.stop();
    await bus.stop();
    home.remove();
  }
});

// Without a keyring the sign-in says that the session lasts while the
// program runs; the restart without a connection says why her stored
// workspace does not open and what will open it.
test('without a keyring the restart knows nobody: the sign-in card says why, never an empty workspace', { timeout: 180000 }, async () => {
  const home = tempHome('tarn-offline-start-');
  let app;
  let page;
  try {
    app = await start(home);
    page = await newAppPage(browser, { notesSeen: true });
    await signInToBrandChoice(page, app, backend, email);
    await toastIs(page, 'Oturum bu bilgisayarda saklanamıyor',
      'Bu bilgisayarda anahtar zinciri (Secret Service) yanıt vermiyor: oturumunuz yalnızca program açıkken sürer. '
      + 'Programı yeniden açtığınızda yeniden giriş yapmanız gerekecek.');
    await shot(page, 'offline-start-no-keyring-sign-in.png');
    assert.equal((await app.invoke('workspace_load')).status, 200);
    await page.context().close();
    await app.stop();
    assert.equal(existsSync(path.join(home.dataRoot, 'token_owner')), false);

    await backend.pause();
    app = await start(home);
    const status = (await app.invoke('auth_status')).body;
    assert.equal(status.mode, 'login', JSON.stringify(status));
    assert.match(status.notice, /^Sunucuya şu anda bağlanılamıyor\. Önceki oturumunuz bu bilgisayarda saklanamadı, çünkü anahtar zinciri/);
    assert.match(status.notice, /bağlantı varken e-posta kodunuzla giriş yaptığınızda açılır\.$/);
    page = await newAppPage(browser, { notesSeen: true });
    await page.goto(app.url);
    await page.locator('#authEmail').waitFor();
    assert.equal(await page.locator('#authNotice').textContent(), status.notice);
    assert.equal(await page.locator('#projectsBtn').isVisible(), false);
    await shot(page, 'offline-start-no-keyring.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await backend.resume();
    await page?.context().close();
    await app?.stop();
    home.remove();
  }
});
