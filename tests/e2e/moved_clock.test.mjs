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
// - A job that waited for 3ds Max past its day, taken out of the queue at a
//   start: the batch window, where the item had timed out, shows why.
//   Screenshot: tests/e2e/artifacts/moved-clock-dropped-job.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdirSync, readFileSync, writeFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  startBrowserMode, startLocalBackend, signInByCommands, tempHome, launchChromium, newAppPage, signInToBrand, FAKETIME_LIBRARY,
} from './lib/app.mjs';
import { shot } from './lib/page.mjs';

const email = 'deniz@tarn.local';
const brand = 'nordvik';
let backend;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-clock-'));
const clockFile = path.join(scratch, 'faketime.rc');
const setClock = (offset) => writeFileSync(clockFile, `${offset}\n`);

before(async () => {
  assert.ok(FAKETIME_LIBRARY, 'libfaketime is missing (scripts/install-deps)');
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
      LD_PRELOAD: FAKETIME_LIBRARY,
      FAKETIME_TIMESTAMP_FILE: clockFile,
      FAKETIME_NO_CACHE: '1',
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    },
  });
}

// A user folder kept from one run of the program to the next, removed by
// `dispose`.
function keptHome() {
  const home = tempHome();
  const dispose = home.remove;
  home.remove = () => {};
  return { home, dispose };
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
  const { home, dispose } = keptHome();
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
    dispose();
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
    // Made before this run had read any revision, the change meets the
    // server's revision as a conflict once, touches no row changed there and
    // goes again on it: two sends, one project.
    assert.ok(await backend.requests('POST /rest/v1/rpc/apply_workspace_operation') <= 2);
    const stored = (await backend.control('POST', 'select', { table: 'user_projects', match: { name: 'Uyku denemesi' } })).body;
    assert.equal(stored.length, 1);
    const again = await app.invoke('workspace_load');
    assert.equal(again.status, 200);
    assert.ok(again.body.data.projects.some((p) => p.name === 'Uyku denemesi'));
  } finally {
    await app.stop();
  }
});

test('a job taken out of the queue for its age shows why in the batch window', async () => {
  const { home, dispose } = keptHome();
  let app = null;
  let browser = null;
  try {
    app = await startBrowserMode({ home, env: backend.env });
    await signInByCommands(app, backend, email);
    const workspace = (await app.invoke('workspace_load')).body.data;
    const project = workspace.projects.find((p) => p.name === 'Moda Konut');
    const items = workspace.items.filter((i) => i.project_id === project.id && i.snapshot_sku?.startsWith('NV-'));
    // A batch whose first item timed out waiting for 3ds Max, as a run
    // leaves it when 3ds Max is not there.
    const stamp = new Date().toISOString();
    const record = {
      id: '00000000-0000-4000-8000-00000000b0b0', project_id: project.id, brand, target_pid: 4242, host: 'max',
      placement: 'row', status: 'Kısmi sonuç', created_at: stamp, updated_at: stamp,
      items: items.map((item, i) => ({
        brand, project_item_id: item.id, product_id: item.product_id, variant_id: item.variant_id ?? null,
        variant_name: item.snapshot_variant ?? null, sku: item.snapshot_sku, warnings: [],
        status: i === 0 ? 'unknown' : 'ok', job_id: i === 0 ? 'a1b2c3' : `b0000${i}`,
        error: i === 0 ? 'zaman aşımı — iş kuyrukta bekliyor' : null,
      })),
    };
    const saved = await app.invoke('batch_save', { record });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    await app.stop();

    // Its job was queued in an earlier boot of the computer and has waited
    // more than a day.
    const inbox = path.join(home.dataRoot, 'queue', 'inbox');
    mkdirSync(inbox, { recursive: true });
    const job = path.join(inbox, '2026-01-01T09-00-00.000-0001_a1b2c3.json');
    writeFileSync(job, JSON.stringify({
      action: 'merge', file: '/yok.max', job_id: 'a1b2c3', product: { sku: record.items[0].sku },
      queued: { boot: 'ffffffffffffffff', since_boot_ms: 1000 }, target_pid: 4242,
    }));
    const dayAgo = (Date.now() - 25 * 3600 * 1000) / 1000;
    utimesSync(job, dayAgo, dayAgo);

    app = await startBrowserMode({ home, env: backend.env });
    assert.equal(existsSync(job), false);
    browser = await launchChromium();
    const page = await newAppPage(browser, { width: 1280, height: 800 });
    await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
    await page.waitForFunction(() => window.tarn.state.workspace && document.querySelector('#projectNav button'));
    await page.locator('#projectNav button', { hasText: 'Moda Konut' }).click();
    await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Moda Konut');
    await page.locator('#projectBatchBtn').click();
    await page.locator('#batchModal.on').waitFor();
    const first = page.locator('#batchRows .batch-row').first();
    await first.locator('.batch-row-label', { hasText: '24 saat içinde almadı' }).waitFor();
    assert.equal(await first.getAttribute('data-status'), 'failed');
    assert.match(await first.locator('.batch-row-label').textContent(),
      /3ds Max bu işi 24 saat içinde almadı; iş kuyruktan kaldırıldı\. Ürünü yeniden gönderin\./);
    await page.waitForTimeout(450); // the card's opening transition
    await shot(page, 'moved-clock-dropped-job.png');
    // The record keeps what the window showed.
    assert.equal((await app.invoke('batch_load')).body.items[0].status, 'failed');
  } finally {
    await browser?.close();
    await app?.stop();
    dispose();
  }
});
