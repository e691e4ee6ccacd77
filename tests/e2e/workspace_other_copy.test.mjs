// Two copies of the program on one data folder, each under its own runtime
// folder (another login, ssh), so that neither sees the other's
// single-instance guard: the first holds the data folder's lock, the second
// runs beside it. Every copy shows its user's workspace as the server holds
// it and sends its changes at once, whatever the other copy does (idle,
// another user, signed out, killed); an operation both copies send takes
// effect once; a change that cannot be sent says why in words.
// Screenshots: tests/e2e/artifacts/workspace-other-copy.png,
// workspace-other-copy-waiting.png.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  useBrowserSetup, startBrowserMode, newAppPage, closingReleaseNotes, signInByCommands, fillSignInCode,
} from './lib/app.mjs';
import { shot, waitFor, toastIs } from './lib/page.mjs';

const apply = 'POST /rest/v1/rpc/apply_workspace_operation';
const email = 'zeynep@tarn.local';

// A runtime folder of its own for each copy.
const runtimeDirs = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), 'tarn-run-')));
after(() => runtimeDirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

let backend;
let first;   // holds the data folder's lock
let second;  // started beside it
let browser;
let dataRoot;
let sharedHome;  // the user folder of the set-up, which removes it at the end
after(() => second?.stop());
useBrowserSetup({ env: { XDG_RUNTIME_DIR: runtimeDirs[0] } }, async (s) => {
  ({ backend, browser } = s);
  first = s.app;
  dataRoot = s.home.dataRoot;
  sharedHome = { ...s.home, remove: () => {} };
  second = await startBrowserMode({ home: sharedHome, env: { ...backend.env, XDG_RUNTIME_DIR: runtimeDirs[1] } });
});

const todayLog = () => {
  try {
    return readFileSync(path.join(dataRoot, 'logs', `app-${new Date().toISOString().slice(0, 10)}.log`), 'utf8');
  } catch {
    return '';
  }
};

// zeynep's id.
const userId = async () => (await backend.control('POST', 'sign-in', { email })).body.user.id;

// The user's rows and revision as the stand-in holds them.
async function serverSide() {
  const user = await userId();
  const projects = (await backend.control('POST', 'select', { table: 'user_projects', match: { profile_id: user } })).body;
  const revisions = (await backend.control('POST', 'select', { table: 'workspace_revisions', match: { profile_id: user } })).body;
  return { names: projects.map((p) => p.name).sort(), revision: revisions[0]?.revision ?? 0 };
}

// A project made on another computer, straight through the stand-in.
async function createElsewhere(name) {
  const tokens = (await backend.control('POST', 'sign-in', { email })).body;
  const res = await fetch(backend.url + '/rest/v1/rpc/apply_workspace_operation', {
    method: 'POST',
    headers: { apikey: backend.anonKey, Authorization: 'Bearer ' + tokens.access_token, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      p_id: randomUUID(), p_expected_revision: (await serverSide()).revision, p_kind: 'project_create',
      p_payload: { id: randomUUID(), name },
    }),
  });
  assert.equal(res.status, 200, await res.text());
}

// What is left in the user's queue folder (operations, acknowledgements).
function queueFolder(user) {
  try {
    return readdirSync(path.join(dataRoot, 'workspace', user, 'ops'));
  } catch {
    return [];
  }
}

const mutate = async (app, kind, payload) => {
  const r = await app.invoke('workspace_mutate', { kind, payload });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};
const load = async (app) => {
  const r = await app.invoke('workspace_load');
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};

let page;
let user;

test('the copy beside the one holding the data folder shows the workspace the server holds and sends at once', async () => {
  assert.match(todayLog(), /başlangıç temizliği atlandı: bu veri klasörünü başka bir kopya kullanıyor/);
  // zeynep's one project was made on another computer: this one has never
  // stored her workspace. The first copy sits at its sign-in screen.
  await createElsewhere('Sunucudaki Proje');
  page = await newAppPage(browser, { width: 1280, height: 800 });
  await fillSignInCode(page, second, backend, email);
  // Her one brand opens by itself.
  await closingReleaseNotes(page, async () => {
    await page.locator('#authVerifyBtn').click();
    await page.waitForFunction(() => window.tarn.state.products.length > 0, null, { timeout: 60000 });
  });
  user = await userId();
  await page.locator('#projectsBtn').click();
  await page.locator('#grid .project-card', { hasText: 'Sunucudaki Proje' }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#grid', { hasText: 'Henüz proje oluşturmadınız' }).count(), 0);
  assert.equal(await page.locator('#workspaceSyncBadge').isVisible(), false);

  // A change made here reaches the server at once.
  const before = await backend.requests(apply);
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill('İkinci Kopyadan');
  await page.locator('#projectCreateSubmit').click();
  await toastIs(page, 'Proje oluşturuldu');
  await waitFor(async () => (await serverSide()).names.includes('İkinci Kopyadan'), 'the change to reach the server', 30000);
  assert.equal(await backend.requests(apply), before + 1);
  // The new project opens, beside the one from the server in the rail.
  await page.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'İkinci Kopyadan');
  assert.deepEqual((await page.locator('#projectNav button').allTextContents()).sort(), ['Sunucudaki Proje', 'İkinci Kopyadan'].sort());
  assert.equal(await page.locator('#workspaceSyncBadge').isVisible(), false);
  await page.locator('#projectsBtn').click();
  await page.locator('#grid .project-card', { hasText: 'İkinci Kopyadan' }).waitFor();
  await shot(page, 'workspace-other-copy.png');
  assert.deepEqual(page.errors, []);
});

test('an operation both copies send takes effect once', async () => {
  await signInByCommands(first, backend, email);
  const start = await serverSide();
  // Queued while the server is away, so that both copies hold it.
  await backend.pause();
  try {
    await mutate(second, 'project_create', { name: 'İki Kopyada' });
  } finally {
    await backend.resume();
  }
  // (A change the page sent earlier may still lie there acknowledged, until a fetch takes it in.)
  const files = queueFolder(user);
  assert.equal(files.filter((n) => n.endsWith('.json') && !files.includes(n.replace(/\.json$/, '.ack'))).length, 1);
  // The second copy's send waits at the server until the first copy has
  // sent the same operation, fetched the workspace and taken it off the
  // queue.
  const sent = await backend.requests(apply);
  await backend.control('POST', 'faults', { path: '/rest/v1/rpc/apply_workspace_operation', delay_ms: 2000, count: 1 });
  const late = load(second);
  await waitFor(async () => (await backend.requests(apply)) > sent, 'the second copy to send', 30000);
  const early = await load(first);
  const replies = [early, await late];
  for (const r of replies) {
    assert.equal(r.source, 'online', JSON.stringify(r));
    assert.equal(r.conflictRevision, null);
    assert.equal(r.pendingCount, 0);
  }
  assert.equal(await backend.requests(apply), sent + 2);
  const end = await serverSide();
  assert.equal(end.revision, start.revision + 1);
  assert.equal(end.names.filter((n) => n === 'İki Kopyada').length, 1);
  assert.deepEqual(queueFolder(user), []);
});

test('whatever the first copy does, a change made in the second reaches the server at once', async () => {
  // What the first copy does, and the project the second makes meanwhile.
  const cases = [
    ['the same user, idle', 'Boşta', async () => {}],
    ['another user signed in', 'Başka kullanıcı', async () => {
      await first.invoke('auth_logout');
      await signInByCommands(first, backend, 'mert@tarn.local');
      await mutate(first, 'project_create', { name: 'Mert' });
      assert.equal((await load(first)).source, 'online');
    }],
    ['signed out', 'Oturum kapalı', async () => { await first.invoke('auth_logout'); }],
    ['killed', 'Kapatıldı', async () => {
      const ended = new Promise((r) => first.proc.once('exit', r));
      first.proc.kill('SIGKILL');
      await ended;
      first.stop = async () => {};  // the set-up removes the user folder
    }],
  ];
  for (const [what, name, act] of cases) {
    await act();
    await mutate(second, 'project_create', { name });
    const reply = await load(second);
    assert.equal(reply.source, 'online', what);
    assert.equal(reply.pendingCount, 0, what);
    assert.ok(reply.data.projects.some((p) => p.name === name), what);
    assert.ok((await serverSide()).names.includes(name), what);
  }
});

test('a change that cannot be sent says why in words, and the other copy may send it', async () => {
  await page.locator('#projectsBtn').click();
  await backend.pause();
  try {
    await page.locator('#projectNewBtn').click();
    await page.locator('#projectCreateName').fill('Bekleyen');
    await page.locator('#projectCreateSubmit').click();
    await toastIs(page, 'Değişiklik bu bilgisayarda kaydedildi', 'Sunucuya ulaşılınca gönderilecek.');
    const badge = page.locator('#workspaceSyncBadge');
    await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent === '1 değişiklik bekliyor · Çevrimdışı');
    assert.match(await badge.getAttribute('title'), /^(?:çevrimdışı|sunucu zamanında yanıt vermedi) — /);
    // The words are on the screen, not cut away.
    const box = await badge.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    assert.ok(box.scroll <= box.client, JSON.stringify(box));
    await shot(page, 'workspace-other-copy-waiting.png');
  } finally {
    await backend.resume();
  }
  // Another copy signed in as zeynep sends the shared queue; this page's
  // next load finds nothing waiting and says nothing of a local copy.
  const other = await startBrowserMode({ home: sharedHome, env: { ...backend.env, XDG_RUNTIME_DIR: runtimeDirs[0] } });
  try {
    await signInByCommands(other, backend, email);
    assert.equal((await load(other)).source, 'online');
    assert.ok((await serverSide()).names.includes('Bekleyen'));
  } finally {
    await other.stop();
  }
  await page.locator('#favoritesBtn').click();
  await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden', timeout: 30000 });
  assert.deepEqual(page.errors, []);
});
