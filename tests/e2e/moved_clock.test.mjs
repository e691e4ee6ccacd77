// The program with a clock that moves, as on a user's own computer: run
// under libfaketime, its clock read anew from a file at every reading, while
// the stand-in backend and the files keep the true time and the time since
// boot stays the computer's (a clock set by hand does not move it).
// - The catalogue's full refresh: the clock set two hours forward while the
//   program runs brings no early full refresh (its stamp is aged by the time
//   since boot); a stamp left ahead of the clock (set a day back before the
//   next start) makes one, where it used to hold refreshes off until the
//   clock caught up.
// - A sleep of ten minutes (the process stopped, its clock moved on
//   meanwhile) with a model download running and a change waiting: the
//   download completes and the change is sent once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdirSync, readFileSync, writeFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { startBrowserMode, startLocalBackend, signInByCommands, tempHome } from './lib/app.mjs';

// libfaketime as Debian installs it (package faketime).
function libfaketime() {
  for (const dir of readdirSync('/usr/lib', { withFileTypes: true })) {
    const lib = path.join('/usr/lib', dir.name, 'faketime', 'libfaketime.so.1');
    if (dir.isDirectory() && existsSync(lib)) return lib;
  }
  return null;
}

const email = 'deniz@tarn.local';
const brand = 'nordvik';
let backend;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-clock-'));
const clockFile = path.join(scratch, 'faketime.rc');
const setClock = (offset) => writeFileSync(clockFile, `${offset}\n`);

before(async () => {
  assert.ok(libfaketime(), 'libfaketime is missing: run scripts/install-deps');
  backend = await startLocalBackend({ seed: 'demo' });
});
after(async () => {
  await backend?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// The program on `home` with its clock read from the clock file.
function startMoved(home) {
  return startBrowserMode({
    home,
    env: {
      ...backend.env,
      LD_PRELOAD: libfaketime(),
      FAKETIME_TIMESTAMP_FILE: clockFile,
      FAKETIME_NO_CACHE: '1',
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    },
  });
}

// Every line of the program's logs (one file a day by its own clock).
function logText(home) {
  const dir = path.join(home.dataRoot, 'logs');
  if (!existsSync(dir)) return '';
  return readdirSync(dir).filter((f) => f.startsWith('app-')).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('');
}
// The line each full refresh ends with.
const fullRefreshes = (home) => logText(home).split('\n').filter((l) => /\] tam yenileme: nordvik — \d+ ürün \(/.test(l)).length;

async function sync(app) {
  const r = await app.invoke('catalog_sync', { brand });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

test('the full refresh follows the time since boot while the clock moves, and a stamp ahead of the clock', async () => {
  // Kept between the two runs, as the user's data folder is.
  const home = tempHome();
  const removeHome = home.remove;
  home.remove = () => {};
  let app = null;
  try {
    setClock('+0');
    app = await startMoved(home);
    await signInByCommands(app, backend, email);
    await sync(app);
    assert.equal(fullRefreshes(home), 1);
    // Two hours forward while it runs: the refresh of a moment ago is a
    // moment old.
    setClock('+2h');
    await sync(app);
    assert.equal(fullRefreshes(home), 1, logText(home));
    await app.stop();

    // The next start with the clock a day back: the stamp lies a day ahead
    // and tells no age, so the refresh is due (and then not again).
    setClock('-1d');
    app = await startMoved(home);
    await signInByCommands(app, backend, email);
    await sync(app);
    assert.equal(fullRefreshes(home), 2, logText(home));
    await sync(app);
    assert.equal(fullRefreshes(home), 2, logText(home));
  } finally {
    await app?.stop();
    removeHome();
  }
});

test('a sleep of ten minutes with a download running and a change waiting', async () => {
  setClock('+0');
  const app = await startMoved(tempHome());
  try {
    await signInByCommands(app, backend, email);
    await sync(app);
    const products = (await app.invoke('catalog_read', { brand })).body;
    const product = products.find((p) => typeof p.model_path === 'string' && p.model_path);
    assert.ok(product, 'a product with a model');

    // A change made while the backend is out of reach waits on disk.
    await backend.pause();
    const made = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name: 'Uyku denemesi' } });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    await backend.resume();
    await backend.control('DELETE', 'requests');

    // The model's download is under way (the storage answers after a
    // moment) when the computer sleeps ten minutes.
    await backend.control('POST', 'faults', { path: '/storage/v1/object/*', delay_ms: 1500, count: 1 });
    const download = app.invoke('ensure_model', { brand, sku: product.sku, version: String(product.version) });
    await new Promise((r) => setTimeout(r, 500));
    process.kill(app.proc.pid, 'SIGSTOP');
    setClock('+10m');
    await new Promise((r) => setTimeout(r, 1500));
    process.kill(app.proc.pid, 'SIGCONT');

    const got = await download;
    assert.equal(got.status, 200, JSON.stringify(got.body));
    const load = await app.invoke('workspace_load');
    assert.equal(load.status, 200, JSON.stringify(load.body));
    assert.equal(await backend.requests('POST /rest/v1/rpc/apply_workspace_operation'), 1);
    const again = await app.invoke('workspace_load');
    assert.equal(again.status, 200);
    assert.ok(again.body.data.projects.some((p) => p.name === 'Uyku denemesi'));
  } finally {
    await app.stop();
  }
});
