// Another copy of the program on the same data folder holds a turn (stopped
// inside it, or writing slowly to a network home): here a holder process
// keeps the workspace folder's or the data folder's lock. The window never
// waits for it: other commands answer at once, a change shows as waiting
// with its reason and reaches the server once when the turn comes (the page
// told at once, not at its next periodic load), and a
// sign-in that waits for the other copy's renewal says so on its card.
// Another copy stopped (SIGSTOP, a debugger) while it renews the session
// holds this one's start a few seconds at most, and neither copy loses the
// session.
// Screenshots: tests/e2e/artifacts/other-copy-turn-waiting.png,
// other-copy-turn-sent.png, other-copy-turn-sign-in.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  useBrowserSetup, newAppPage, fillSignInCode, startBrowserMode, startKeyringBus, signInByCommands, tempHome, haveCommand,
} from './lib/app.mjs';
import { shot, waitFor } from './lib/page.mjs';

let backend;
let app;
let browser;
let dataRoot;
useBrowserSetup({}, (s) => {
  ({ backend, app, browser } = s);
  dataRoot = s.home.dataRoot;
});

// Holds the turn of `folder` (the folder's lock and its lock file's, as a
// copy of the program does) until `release()`.
async function holdTurn(folder) {
  const proc = spawn('flock', ['-x', folder, 'flock', '-x', path.join(folder, '.turn.lock'),
    'sh', '-c', 'echo held; exec cat >/dev/null'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => { if (String(d).includes('held')) resolve(); });
    proc.once('exit', (code) => reject(new Error('the holder ended: ' + code)));
  });
  const ended = new Promise((r) => proc.once('exit', r));
  return { release: async () => { proc.stdin.end(); await ended; } };
}

const email = 'mert@tarn.local';
const userId = async () => (await backend.control('POST', 'sign-in', { email })).body.user.id;
const serverFavourites = async () =>
  (await backend.control('POST', 'select', { table: 'user_favorites', match: { profile_id: await userId() } })).body;
const queueFolder = async () => {
  try {
    return readdirSync(path.join(dataRoot, 'workspace', await userId(), 'ops'));
  } catch {
    return [];
  }
};

test('while another copy holds the workspace turn, commands answer at once and a change waits, then is sent once', async () => {
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  await fillSignInCode(page, app, backend, email);
  await page.locator('#authVerifyBtn').click();
  // mert has one brand, which opens by itself.
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && window.tarn.state.workspace.source === 'online',
    null, { timeout: 60000 });
  const before = (await serverFavourites()).length;
  const sku = await page.evaluate(() => window.tarn.state.products[0].sku);
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();

  const holder = await holdTurn(path.join(dataRoot, 'workspace'));
  try {
    await page.locator('#favoriteBtn').click();
    // Another command, while the other copy still holds the turn.
    assert.equal((await app.invoke('app_version')).status, 200);
    // The change waits with its reason, on this computer only.
    await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent
      === '1 değişiklik bekliyor · Başka bir kopya bekleniyor', null, { timeout: 15000 });
    // The words are on the screen, not cut away; the tooltip says the rest.
    const badge = page.locator('#workspaceSyncBadge');
    const box = await badge.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    assert.ok(box.scroll <= box.client, JSON.stringify(box));
    assert.match(await badge.getAttribute('title'), /çalışma alanı o kopyada kullanılıyor/);
    await page.waitForFunction(() => document.querySelector('#favoriteBtn').textContent === 'Favoride');
    assert.deepEqual((await queueFolder()).filter((n) => n.endsWith('.json')), []);
    assert.equal((await serverFavourites()).length, before);
    await shot(page, 'other-copy-turn-waiting.png');
    // Hidden (a minimised window), the page makes no periodic load: what
    // follows comes of the other copy letting go alone.
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }));
  } finally {
    await holder.release();
  }
  // Once the turn is free it is queued and sent, once, with no conflict, and
  // the badge no longer says that it waits.
  await waitFor(async () => (await serverFavourites()).length === before + 1, 'the favourite to reach the server', 90000);
  await page.waitForFunction(() => {
    const w = window.tarn.state.workspace;
    return w.source === 'online' && w.pendingCount === 0;
  }, null, { timeout: 90000 });
  assert.equal(await page.locator('#workspaceSyncBadge').isVisible(), false);
  await shot(page, 'other-copy-turn-sent.png');
  assert.equal(await page.evaluate(() => window.tarn.state.workspace.conflictRevision), null);
  assert.equal((await serverFavourites()).filter((f) => f.snapshot_sku === sku).length, 1);
  // Nothing waits: a sent change may lie there acknowledged until a fetch takes it in.
  const left = await queueFolder();
  assert.deepEqual(left.filter((n) => n.endsWith('.json') && !left.includes(n.replace(/\.json$/, '.ack'))), []);
  assert.deepEqual(page.errors, []);
});

test('a sign-in that waits for another copy\'s renewal says so on its card', async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  await fillSignInCode(page, app, backend, email);
  const holder = await holdTurn(dataRoot);
  try {
    await page.locator('#authVerifyBtn').click();
    const word = page.locator('#authWait');
    await word.waitFor({ timeout: 15000 });
    assert.equal(await word.textContent(), 'Başka bir kopya oturumu yeniliyor; giriş onun bitmesini bekliyor…');
    assert.equal((await app.invoke('app_version')).status, 200);
    await shot(page, 'other-copy-turn-sign-in.png');
  } finally {
    await holder.release();
  }
  await page.waitForFunction(() => window.tarn.state.products.length > 0, null, { timeout: 60000 });
  assert.equal(await page.locator('#authWait').isVisible(), false);
  assert.deepEqual(page.errors, []);
});

// Two copies on one data folder and one keyring, each under its own runtime
// folder. The first is stopped while it renews the session (its request at
// the server): the second copy's first call (`auth_status`) waited 101 s,
// then spent the token the first was renewing with, and the first copy's
// renewal was refused as reused. Now the second waits a few seconds, starts
// offline saying why, and spends nothing; once the first goes on, both are
// signed in.
test('a copy stopped while it renews the session holds the other a few seconds at most, and neither loses the session', {
  skip: !(haveCommand('dbus-run-session') && haveCommand('gnome-keyring-daemon')) && 'no keyring to share', timeout: 300000,
}, async () => {
  const home = tempHome('tarn-stopped-copy-');
  const runtimeDirs = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), 'tarn-run-')));
  const bus = await startKeyringBus();
  const start = (dir) => startBrowserMode({
    home: { ...home, remove: () => {} }, env: { ...backend.env, ...bus.env, XDG_RUNTIME_DIR: dir },
  });
  const user = 'zeynep@tarn.local';
  const copies = [];
  try {
    const first = await start(runtimeDirs[0]);
    copies.push(first);
    await signInByCommands(first, backend, user);
    // The first copy's next call is refused as an expired token would be, and
    // the renewal that follows is slow at the server.
    await backend.control('POST', 'faults', {
      path: '/rest/v1/plugins*', status: 401, body: { code: 'PGRST303', message: 'JWT expired' },
    });
    await backend.control('POST', 'faults', { path: '/auth/v1/token', count: 1, delay_ms: 4000 });
    const renewing = first.invoke('plugins_catalog');
    await waitFor(async () => existsSync(path.join(home.dataRoot, '.turn.owner')), 'the first copy to hold the renewal', 30000);
    first.proc.kill('SIGSTOP');
    let second;
    try {
      second = await start(runtimeDirs[1]);
      copies.push(second);
      const began = Date.now();
      const status = await second.invoke('auth_status');
      const took = Date.now() - began;
      assert.ok(took < 20000, `the start waited ${took} ms`);
      assert.equal(status.body.mode, 'offline', JSON.stringify(status.body));
      assert.match(status.body.warning, /başka bir kopya oturumu yeniliyor/);
    } finally {
      first.proc.kill('SIGCONT');
    }
    assert.equal((await renewing).status, 200);
    assert.deepEqual((await first.invoke('session_check')).body, { ok: true, user });
    const online = await second.invoke('auth_status');
    assert.equal(online.body.mode, 'online', JSON.stringify(online.body));
    for (const copy of copies) assert.deepEqual((await copy.invoke('session_check')).body, { ok: true, user });
  } finally {
    for (const copy of copies) {
      if (copy.proc.exitCode === null) copy.proc.kill('SIGCONT');
      await copy.stop();
    }
    await bus.stop();
    home.remove();
    runtimeDirs.forEach((d) => rmSync(d, { recursive: true, force: true }));
  }
});

// A start while another copy holds the session's renewal, for a user with no
// brand copy on this computer (no membership yet): the card said "Sunucuya
// şu anda bağlanılamıyor" though the server answers, and offered nothing to
// try again with once the other copy is done. It says what keeps it, and
// "Tekrar dene" opens the program once the turn is free.
// Screenshots: tests/e2e/artifacts/other-copy-turn-nothing-here.png, other-copy-turn-nothing-here-after.png.
test('a start that another copy\'s renewal keeps offline with nothing here says so on the card, not that the server is out of reach', async () => {
  // A computer of its own: nothing here from the tests above.
  const own = await startBrowserMode({ env: backend.env });
  const user = 'markasiz@tarn.local';
  try {
    await signInByCommands(own, backend, user);
    assert.equal((await own.invoke('auth_accept_legal', { kvkkVersion: '2026-09-21', privacyVersion: '2026-09-21' })).status, 200);
    const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
    const holder = await holdTurn(own.home.dataRoot);
    try {
      await page.goto(own.url);
      await page.locator('#authStepEmail').waitFor({ timeout: 60000 });
      const said = await page.locator('#authErr').textContent();
      assert.doesNotMatch(said, /bağlanılamıyor/);
      assert.match(said, /başka bir kopyası oturumu yeniliyor/);
      await shot(page, 'other-copy-turn-nothing-here.png');
    } finally {
      await holder.release();
    }
    // Opened online: the card's sign-in is gone (a new account's first steps follow).
    // On a busy machine the first try may still meet the turn being given
    // up; the card then offers "Tekrar dene" again, as a user presses it.
    // A user without a name yet is met by the first of those steps.
    const opened = () => page.evaluate(() => window.tarn?.state?.user === 'markasiz@tarn.local' &&
      (document.getElementById('auth').hidden || !document.getElementById('authStepOnboard')?.hidden));
    const retry = page.locator('#authErr button', { hasText: 'Tekrar dene' });
    const limit = Date.now() + 120000;
    await retry.click();
    while (!(await opened())) {
      assert.ok(Date.now() < limit, `not opened after "Tekrar dene": ${await page.locator('#authErr').textContent()}`);
      if (await retry.isVisible()) await retry.click().catch(() => {});
      await new Promise((r) => setTimeout(r, 2000));
    }
    await shot(page, 'other-copy-turn-nothing-here-after.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await own.stop();
  }
});
