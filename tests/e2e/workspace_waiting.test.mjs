// The workspace while its first load waits for a backend that took the
// connection and sends nothing: the lists show the waiting state (not "no
// projects"), a change made meanwhile is refused on the page and nothing is
// queued, and once the silent backend is given up the stored copy answers.
// A change made on that copy (this computer has none of the server's
// revisions yet) is not left waiting: the next load meets the server's newer
// revision and asks which version to keep. A change made while a load is
// under way is sent by a load begun after it. Screenshots:
// tests/e2e/artifacts/workspace-waiting.png, workspace-first-change.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInToBrandChoice, fillSignInCode } from './lib/app.mjs';
import { shot, commandLog, toastIs, waitFor } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

test('the first workspace load shows its waiting state while the backend is silent', async () => {
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  const sent = commandLog(page);
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  // The workspace's first read gets no byte for longer than the program waits.
  const fault = await backend.control('POST', 'faults', { path: '/rest/v1/workspace_revisions', delay_ms: 25000, count: 1 });
  assert.equal(fault.status, 201);
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await page.waitForFunction(() => window.tarn.state.products.length > 0);

  // Before the first load has answered, a favourite or a new project is
  // refused on the page: nothing reaches the queue.
  const sku = await page.evaluate(() => window.tarn.state.products[0].sku);
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  const favourite = page.locator('#favoriteBtn');
  await favourite.click();
  await toastIs(page, 'Favori değiştirilemedi', 'Önce çalışma alanını yükleyin veya çakışmayı çözün.');
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill('Salon');
  await page.locator('#projectCreateSubmit').click();
  await toastIs(page, 'Proje oluşturulamadı', 'Çalışma alanı henüz yüklenmedi; biraz sonra tekrar deneyin.');
  await page.keyboard.press('Escape');
  await page.locator('#q').fill('');

  await page.locator('#projectsBtn').click();
  const waiting = page.locator('#grid .ws-waiting');
  await waiting.waitFor();
  assert.equal(await waiting.locator('.ws-empty-title').textContent(), 'Çalışma alanı yükleniyor…');
  assert.equal(await page.locator('#grid', { hasText: 'Henüz proje oluşturmadınız' }).count(), 0);
  await shot(page, 'workspace-waiting.png');
  // Given up with nothing stored on this computer, the load is a failure
  // with its retry, never an empty workspace; nothing reached the queue.
  await waiting.waitFor({ state: 'detached', timeout: 120000 });
  const failed = page.locator('#grid .ws-failed');
  await failed.waitFor({ timeout: 30000 });
  assert.match(await failed.textContent(), /Projeler yüklenemedi/);
  assert.equal(await page.locator('#grid', { hasText: 'Henüz proje oluşturmadınız' }).count(), 0);
  assert.deepEqual(sent.filter((c) => c.name === 'workspace_mutate'), []);
  await shot(page, 'workspace-first-load-failed.png');

  // The retry, with the server answering again, loads the workspace; a
  // favourite made then is sent.
  await failed.locator('button', { hasText: 'Yeniden dene' }).click();
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online', null, { timeout: 60000 });
  await page.locator('#homeBtn').click();
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  await favourite.click();
  await page.waitForFunction((s) => {
    const w = window.tarn.state.workspace;
    return w.source === 'online' && w.pendingCount === 0 && w.favorites.some((f) => f.snapshot_sku === s);
  }, sku, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#favoriteBtn').textContent === 'Favoride');
  assert.deepEqual(page.errors, []);
});

// The reload after a change used to be the load already under way when one
// was (a periodic one, a view's), which may have read the queue before the
// change was in it: the change then waited for the next periodic load, and
// for ever while the page is hidden (minimised), which has none.
test('a change made while a load is under way is sent by a load begun after it', async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  const email = 'mert@tarn.local';
  await fillSignInCode(page, app, backend, email);
  await page.locator('#authVerifyBtn').click();
  // mert has one brand, which opens by itself.
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && window.tarn.state.workspace.source === 'online',
    null, { timeout: 60000 });
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill('Arada');
  await page.locator('#projectCreateSubmit').click();
  await toastIs(page, 'Proje oluşturuldu');
  await page.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'Arada');
  // Hidden, the page makes no periodic load of its own.
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }));

  // The project's own load is held at the server; the project is renamed
  // meanwhile.
  const revisions = 'GET /rest/v1/workspace_revisions';
  const before = await backend.requests(revisions);
  await backend.control('POST', 'faults', { path: '/rest/v1/workspace_revisions', delay_ms: 3000, count: 1 });
  await page.locator('#projectNav button', { hasText: 'Arada' }).click();
  await waitFor(async () => (await backend.requests(revisions)) > before, 'the load to be under way', 30000);
  await page.locator('#projectEditBtn').click();
  await page.locator('#projectRenameName').fill('Arada 2');
  await page.locator('#projectRenameSubmit').click();
  await toastIs(page, 'Proje güncellendi', 'Arada 2');
  const user = (await backend.control('POST', 'sign-in', { email })).body.user.id;
  await waitFor(async () => (await backend.control('POST', 'select', { table: 'user_projects', match: { profile_id: user } }))
    .body.some((p) => p.name === 'Arada 2'), 'the change to reach the server', 30000);
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online' && window.tarn.state.workspace.pendingCount === 0,
    null, { timeout: 30000 });
  assert.deepEqual(page.errors, []);
});
