// The workspace of a copy started while another one holds the data folder's
// lock (a copy under another runtime folder, which the single-instance guard
// cannot see; here a process holding the same lock stands for it): both used
// to send the shared queue of changes, so each change went out twice. This
// copy now leaves the queue to the other one: a new project shows as a
// waiting change with the reason on the badge, nothing is sent, and once the
// other copy has ended this copy takes the lock and sends it once.
// Screenshot: tests/e2e/artifacts/workspace-other-copy.png.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { useBrowserSetup, newAppPage, closingReleaseNotes } from './lib/app.mjs';
import { shot, waitFor, toastIs } from './lib/page.mjs';

const apply = 'POST /rest/v1/rpc/apply_workspace_operation';
const leftText = 'Değişiklikler bu kopyadan gönderilmiyor: bu veri klasörünü başka bir kopya kullanıyor';

let holder = null;
// The lock holder and the command it runs, which shares its lock.
const endHolder = () => {
  try {
    process.kill(-holder.pid, 'SIGKILL');
  } catch {
    // ended already
  }
};
after(() => holder && endHolder());

// Holds the lock of `dataRoot` from a process group of its own until ended.
async function holdDataFolder(dataRoot) {
  mkdirSync(dataRoot, { recursive: true });
  const proc = spawn('flock', ['-n', path.join(dataRoot, '.instance.lock'), '-c', 'echo held; exec sleep 600'],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  await new Promise((resolve, reject) => {
    proc.stdout.once('data', resolve);
    proc.once('exit', (code) => reject(new Error(`flock ended with ${code}`)));
  });
  return proc;
}

let backend;
let app;
let browser;
let dataRoot;
useBrowserSetup({
  prepare: async (setup) => { holder = await holdDataFolder(setup.home.dataRoot); },
}, (s) => {
  ({ backend, app, browser } = s);
  dataRoot = s.home.dataRoot;
});

const todayLog = () => {
  try {
    return readFileSync(path.join(dataRoot, 'logs', `app-${new Date().toISOString().slice(0, 10)}.log`), 'utf8');
  } catch {
    return '';
  }
};

test('a copy beside the one holding the data folder shows its changes waiting and sends them once that one ends', async () => {
  assert.match(todayLog(), /başlangıç temizliği atlandı: bu veri klasörünü başka bir kopya kullanıyor/);
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  // mert@tarn.local has no workspace yet and one brand, which opens by itself.
  const email = 'mert@tarn.local';
  await page.goto(app.url);
  await page.locator('#authEmail').fill(email);
  await page.locator('#authSendBtn').click();
  await page.locator('#authCode').fill(await backend.lastCode(email));
  await closingReleaseNotes(page, async () => {
    await page.locator('#authVerifyBtn').click();
    await page.waitForFunction(() => window.tarn.state.products.length > 0, null, { timeout: 60000 });
  });

  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill('Moda Konut');
  await page.locator('#projectCreateSubmit').click();
  await toastIs(page, 'Proje oluşturuldu');
  const badge = page.locator('#workspaceSyncBadge');
  await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent === '1 değişiklik bekliyor');
  assert.equal(await badge.getAttribute('title'), leftText);
  assert.equal(await page.locator('#projectsCount').textContent(), '1');
  await shot(page, 'workspace-other-copy.png');
  assert.equal(await backend.requests(apply), 0);

  // The other copy ends: this one takes the lock and sends at its next load.
  endHolder();
  await waitFor(() => todayLog().includes('kilidi bu kopyada'), 'the lock to pass to this copy', 60000);
  await page.locator('#projectsBtn').click();
  await badge.waitFor({ state: 'hidden', timeout: 15000 });
  assert.equal(await backend.requests(apply), 1);
  const reply = (await app.invoke('workspace_load')).body;
  assert.equal(reply.source, 'online');
  assert.deepEqual(reply.data.projects.map((p) => p.name), ['Moda Konut']);
  assert.deepEqual(page.errors, []);
});
