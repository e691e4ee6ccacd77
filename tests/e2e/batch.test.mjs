// The batch transfer window as deniz@tarn.local uses it, in Chromium through
// browser mode against the stand-in's demo data (Nordvik, the project "Moda
// Konut" with three Nordvik items) and the simulated host (fakehost) on fixed
// process ids: a full run into 3ds Max; a job the host fails and its retry;
// an old 3ds Max bridge and the placement; a result check that fails after
// the job id is stored; a failed first save; a page reloaded during a run
// with a silent host; a SketchUp batch with an item without a SketchUp
// model. Screenshots: tests/e2e/artifacts/batch-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand, tempHome, startFakehost } from './lib/app.mjs';
import { shot, commandLog, waitForToast, clearToast, openProject } from './lib/page.mjs';

const MAX_PID = 424242;
const SKP_PID = 434343;
let backend;
let app;
let browser;
let page;
let host = null;
let sent; // the page's commands
const home = tempHome();
// Commands made to fail from the test: name -> number of failures left.
const failing = new Map();

async function startHost(args) {
  await host?.stop();
  host = await startFakehost(app.home.dataRoot, ['--max-pid', String(MAX_PID), '--sketchup-pid', String(SKP_PID), ...args]);
  await page.evaluate(() => window.tarnHost.checkLink());
}

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  app = await startBrowserMode({ home, env: backend.env });
  browser = await launchChromium();
  page = await newAppPage(browser, { width: 1280, height: 860 });
  sent = commandLog(page);
  await page.route('**/ipc/*', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/ipc/'.length));
    const left = failing.get(name) || 0;
    if (!left) return route.fallback();
    failing.set(name, left - 1);
    return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(`${name} denemesi başarısız`) });
  });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
});
after(async () => {
  await host?.stop();
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  home.remove();
});

const rows = () => page.locator('#batchRows .batch-row').evaluateAll((rs) => rs.map((r) => ({
  name: r.querySelector('.batch-row-name').textContent, state: r.querySelector('.batch-row-label').textContent, status: r.dataset.status,
})));
const summary = () => page.locator('#batchSummary').textContent();
const doneJobs = (sub = '') => {
  const dir = path.join(app.home.dataRoot, 'queue', sub, 'done');
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => JSON.parse(readFileSync(path.join(dir, f), 'utf8'))) : [];
};
const sentSkus = (from, cmd = 'send_to_max') => sent.slice(from).filter((c) => c.name === cmd).map((c) => c.args.sku);

// Ticks the project's Nordvik cards (the three of "Moda Konut").
async function tickAll() {
  for (const box of await page.locator('#grid [data-item-id] .ws-pick input').all()) if (!(await box.isChecked())) await box.check();
}

async function openWindow() {
  if (await page.locator('#batchModal.on').count()) await closeWindow();
  await page.locator('#projectBatchBtn').click();
  await page.locator('#batchModal.on').waitFor();
  await page.waitForFunction(() => document.getElementById('batchSummary').textContent !== 'Hazırlanıyor…');
  await page.waitForTimeout(450); // the card's opening transition
}
async function closeWindow() {
  await page.locator('#batchClose').click();
  await page.locator('#batchModal').waitFor({ state: 'hidden' });
}
// Starts a run and waits for its end: the run's first save, then the stop
// button hidden again.
async function runToEnd(start = 'Aktarımı başlat', timeout = 60000) {
  const from = sent.length;
  await page.locator('#batchStart:not([disabled])', { hasText: start }).click();
  const began = () => sent.slice(from).some((c) => c.name === 'batch_save' && c.args.record.status === 'Aktarılıyor');
  for (let i = 0; !began(); i++) {
    assert.ok(i < 300, 'the run did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.waitForFunction(() => document.getElementById('batchStop').hidden, null, { timeout });
  return summary();
}

let skus; // the three items' SKUs in project order

test('three ticked items are sent into 3ds Max one after another', async () => {
  await startHost(['--no-sketchup', '--renderer', 'corona', '--delay-ms', '400']);
  await openProject(page, 'Moda Konut');
  await tickAll();
  await openWindow();
  const before = await rows();
  assert.equal(before.length, 3);
  skus = before.map((r) => r.name.split(' · ')[1]);
  assert.ok(before.every((r) => r.name.startsWith('nordvik · ') && r.state === 'Sırada'));
  assert.equal(await summary(), 'Hazır · 0 / 3 ürün sahneye eklendi');
  assert.equal(await page.locator('#batchTarget').textContent(), `Hedef 3ds Max PID: ${MAX_PID}`);
  assert.match(await page.locator('#batchTarget').getAttribute('title'), /^\d model önbellekte · \d model indirilecek$/);
  assert.equal(await page.locator('#batchPlacement').inputValue(), 'row');
  await shot(page, 'batch-1-before.png');

  const from = sent.length;
  await page.locator('#batchStart:not([disabled])').click();
  await page.locator('#batchRows .batch-row[data-status="merging"]').first().waitFor();
  assert.equal(await page.locator('#batchStop').isVisible(), true);
  assert.match(await summary(), /^\d \/ 3 ürün işlendi · \d sahneye eklendi$/);
  // While it runs there is nothing to try again.
  assert.equal(await page.locator('#batchStart').textContent(), 'Aktarımı başlat');
  await shot(page, 'batch-2-running.png');
  await page.waitForFunction(() => document.getElementById('batchStop').hidden, null, { timeout: 60000 });
  assert.equal(await summary(), 'Tamamlandı · 3 / 3 ürün sahneye eklendi');
  // Nor after a run that left nothing undone.
  assert.equal(await page.locator('#batchStart').textContent(), 'Aktarımı başlat');
  assert.equal(await page.locator('#batchStart').isDisabled(), true);
  assert.equal(await page.locator('#batchProgress').getAttribute('aria-valuenow'), '100');
  assert.ok((await rows()).every((r) => r.state === 'Sahneye eklendi'));
  assert.deepEqual(sentSkus(from), skus);
  const stored = (await app.invoke('batch_load')).body;
  const jobs = doneJobs();
  assert.deepEqual(jobs.map((j) => j.sku).sort(), [...skus].sort());
  assert.deepEqual(stored.items.map((i) => i.status), ['ok', 'ok', 'ok']);
  assert.equal(new Set(stored.items.map((i) => i.job_id)).size, 3);
  assert.equal(stored.status, 'Tamamlandı');
  // Sent in project order, all with the batch's id and placement.
  assert.ok(sent.slice(from).filter((c) => c.name === 'send_to_max').every((c) => c.args.batchId === stored.id && c.args.placement === 'row'));
  await closeWindow();

});

test('a job the host fails gives a partial result; the retry sends only that item', async () => {
  await startHost(['--no-sketchup', '--renderer', 'corona', '--fail-sku', skus[1]]);
  await openWindow();
  assert.equal(await summary(), 'Hazır · 0 / 3 ürün sahneye eklendi');
  assert.equal(await runToEnd(), 'Kısmi sonuç · 2 / 3 ürün sahneye eklendi · 1 eklenemedi');
  const r = await rows();
  assert.deepEqual(r.map((x) => x.status), ['ok', 'failed', 'ok']);
  assert.match(r[1].state, /^Eklenemedi · .+/);
  assert.equal(await page.locator('#batchStart').textContent(), 'Bekleyenleri / hataları yeniden dene');
  await shot(page, 'batch-3-partial.png');

  await startHost(['--no-sketchup', '--renderer', 'corona']);
  const from = sent.length;
  assert.equal(await runToEnd('Bekleyenleri / hataları yeniden dene'), 'Tamamlandı · 3 / 3 ürün sahneye eklendi');
  assert.deepEqual(sentSkus(from), [skus[1]]);
  await closeWindow();
});

test('a 3ds Max bridge 0.3.2 is not ready for "row" and is for "origin"', async () => {
  await startHost(['--no-sketchup', '--renderer', 'corona', '--max-bridge-version', '0.3.2']);
  await clearToast(page);
  await openWindow();
  assert.equal(await waitForToast(page, 'Köprü güncellemesi gerekli'), 'Yan yana aktarım için köprü v0.3.3 veya üzeri gerekli.');
  assert.equal(await page.locator('#batchStart').isDisabled(), true);
  await page.locator('#batchPlacement').selectOption('origin');
  await page.locator('#batchStart:not([disabled])').waitFor();
  await page.locator('#batchPlacement').selectOption('row');
  assert.equal(await waitForToast(page, 'Köprü güncellemesi gerekli'), 'Yan yana yerleşim için 3ds Max köprüsü v0.3.3 gerekli.');
  assert.equal(await page.locator('#batchStart').isDisabled(), true);
  await page.locator('#batchPlacement').selectOption('origin');
  for (let i = 0; (await app.invoke('batch_load')).body?.placement !== 'origin'; i++) {
    assert.ok(i < 100, 'the placement was not saved');
    await new Promise((r) => setTimeout(r, 50));
  }
  const from = sent.length;
  assert.equal(await runToEnd(), 'Tamamlandı · 3 / 3 ürün sahneye eklendi');
  assert.ok(sent.slice(from).filter((c) => c.name === 'send_to_max').every((c) => c.args.placement === 'origin'));
  await closeWindow();
});

test('a result check that fails after the job id is stored leaves the item unknown, never sent again', async () => {
  await startHost(['--no-sketchup', '--renderer', 'corona', '--fail-sku', skus[2]]);
  await openWindow();
  failing.set('job_status', 1);
  assert.equal(await runToEnd(), 'Kısmi sonuç · 1 / 3 ürün sahneye eklendi · 1 eklenemedi');
  const r = await rows();
  assert.deepEqual(r.map((x) => x.status), ['unknown', 'ok', 'failed']);
  assert.match(r[0].state, /^Sonuç doğrulanamadı · job_status denemesi başarısız$/);
  await startHost(['--no-sketchup', '--renderer', 'corona']);
  const from = sent.length;
  await runToEnd('Bekleyenleri / hataları yeniden dene');
  assert.deepEqual(sentSkus(from), [skus[2]]);
  assert.deepEqual((await rows()).map((x) => x.status), ['unknown', 'ok', 'ok']);
  assert.equal(await summary(), 'Kısmi sonuç · 2 / 3 ürün sahneye eklendi');
  await closeWindow();
});

test('a failed first save leaves the window ready to start again', async () => {
  await openWindow();
  failing.set('batch_save', 1);
  const from = sent.length;
  await page.locator('#batchStart:not([disabled])').click();
  assert.equal(await waitForToast(page, 'Toplu aktarım başlatılamadı'), 'batch_save denemesi başarısız');
  assert.equal(await page.locator('#batchStop').isHidden(), true);
  assert.equal(await summary(), 'Hazır · 0 / 3 ürün sahneye eklendi');
  assert.equal(await page.locator('#batchStart').isDisabled(), false);
  assert.equal(await page.locator('#batchPlacement').isDisabled(), false);
  assert.deepEqual(sentSkus(from), []);
  assert.equal(await runToEnd(), 'Tamamlandı · 3 / 3 ürün sahneye eklendi');
  await closeWindow();
});

test('a page reloaded during a run with a silent host reopens as "Yarım kaldı"', async () => {
  await startHost(['--no-sketchup', '--renderer', 'corona', '--silent']);
  await openWindow();
  await page.locator('#batchStart:not([disabled])').click();
  // Wait until the first job's id is stored.
  for (let i = 0; ; i++) {
    const rec = (await app.invoke('batch_load')).body;
    if (rec && rec.items[0].job_id && rec.items[0].status === 'merging') break;
    assert.ok(i < 200, 'the first job was not stored');
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.reload();
  // The signed-in user comes back to the brand choice or straight into the brand.
  await page.waitForFunction(() => !document.getElementById('brandPick')?.hidden
    || (window.tarn?.state?.products?.length > 0 && !window.tarn.state.catalogLoading), null, { timeout: 30000 });
  if (await page.locator('#brandPick').isVisible()) {
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  }
  await page.waitForFunction(() => window.tarn?.state?.products?.length > 0 && !window.tarn.state.catalogLoading, null, { timeout: 30000 });
  await page.waitForFunction(() => window.tarn.state.workspace && document.querySelector('#projectNav button'));
  await openProject(page, 'Moda Konut');
  await openWindow();
  const r = await rows();
  assert.equal(r[0].state, 'Sonuç doğrulanamadı · Önceki 3ds Max işinin sonucu kesinleşmedi; otomatik tekrar yapılmaz.');
  assert.deepEqual(r.map((x) => x.status), ['unknown', 'pending', 'pending']);
  assert.equal(await summary(), 'Yarım kaldı · 0 / 3 ürün sahneye eklendi');
  await shot(page, 'batch-4-resumed.png');
  await startHost(['--no-sketchup', '--renderer', 'corona', '--no-sketchup']);
  const from = sent.length;
  assert.equal(await runToEnd(), 'Kısmi sonuç · 2 / 3 ürün sahneye eklendi');
  assert.deepEqual(sentSkus(from), [skus[1], skus[2]]);
  await closeWindow();
});

test('a SketchUp batch fails an item without a SketchUp model at once and sends the others', async () => {
  // Ticked while 3ds Max is the target: the SketchUp view hides products
  // without a SketchUp model.
  await openProject(page, 'Moda Konut');
  await tickAll();
  const products = await page.evaluate(() => window.tarn.state.products.map((p) => ({ id: p.id, sku: p.sku })));
  // The second item has no variant: its product's SketchUp model is taken away.
  const gone = products.find((p) => p.sku === skus[1]);
  const changed = await backend.control('POST', 'update', { table: 'products', match: { id: gone.id }, set: { host_models: {} } });
  assert.equal(changed.status, 200, changed.text);
  await page.locator('#syncBtn').click();
  await page.waitForFunction((id) => {
    const p = window.tarn.state.products.find((x) => x.id === id);
    return p && !p.hostModels.sketchup;
  }, gone.id, { timeout: 30000 });
  await startHost(['--no-max']);
  await page.waitForFunction(() => window.tarn.state.host === 'sketchup');
  await openWindow();
  const before = await rows();
  assert.deepEqual(before.map((r) => r.state), ['Sırada', 'Eklenemedi · SketchUp modeli yok', 'Sırada']);
  assert.equal(await page.locator('#batchTarget').textContent(), `Hedef SketchUp PID: ${SKP_PID}`);
  assert.equal(await page.locator('#batchTarget').getAttribute('title'), '1 ürünün SketchUp modeli yok; atlanacak');
  const from = sent.length;
  // A failed item already makes the start a retry.
  assert.equal(await runToEnd('Bekleyenleri / hataları yeniden dene'), 'Kısmi sonuç · 2 / 3 ürün sahneye eklendi · 1 eklenemedi');
  assert.deepEqual(sentSkus(from, 'send_to_sketchup'), [skus[0], skus[2]]);
  assert.equal((await rows())[1].state, 'Eklenemedi · SketchUp modeli yok');
  assert.equal(doneJobs('sketchup').length, 2);
  await shot(page, 'batch-5-sketchup.png');
});

// "Moda Konut" holds two Lume items beside its Nordvik ones. A batch of them
// made in Lume leaves one failed; Lume's catalogue file is lost since. The
// retry, from Nordvik, finds that item in no catalogue here: it says that
// Lume's catalogue is not on this computer (the item may be in it), not
// that access is gone; once the catalogue is back, the item is sent.
test('a retried item whose catalogue is not on this computer says so, and is sent once it is back', async () => {
  if (await page.locator('#batchModal.on').count()) await closeWindow();
  await startHost(['--no-sketchup', '--renderer', 'corona']);
  await page.waitForFunction(() => window.tarn.state.host === 'max');
  await openProject(page, 'Moda Konut');
  const settledIn = (slug) => page.waitForFunction((s) => window.tarn.state.brand?.slug === s
    && window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading
    && document.querySelector('#gridTitle')?.textContent === 'Moda Konut', slug, { timeout: 60000 });
  await page.locator('#grid .ws-placeholder .ws-ph-switch', { hasText: 'Lume Mobilya markasına geç' }).first().click();
  await settledIn('lume');
  // Drawn in Lume: the Nordvik items stand as placeholders there.
  await page.locator('#grid .ws-placeholder .card-coll', { hasText: 'Nordvik Atelier kataloğunda' }).first().waitFor();
  await tickAll();
  await openWindow();
  const lume = (await rows()).map((r) => r.name.split(' · ')[1]);
  assert.equal(lume.length, 2);
  await startHost(['--no-sketchup', '--renderer', 'corona', '--fail-sku', lume[0]]);
  assert.equal(await runToEnd(), 'Kısmi sonuç · 1 / 2 ürün sahneye eklendi · 1 eklenemedi');
  await closeWindow();

  rmSync(path.join(app.home.dataRoot, 'catalog', 'lume.json'));
  await page.locator('#grid .ws-placeholder .ws-ph-switch', { hasText: 'Nordvik Atelier markasına geç' }).first().click();
  await settledIn('nordvik');
  await startHost(['--no-sketchup', '--renderer', 'corona']);
  await openWindow();
  assert.equal(await summary(), 'Kısmi sonuç · 1 / 2 ürün sahneye eklendi · 1 eklenemedi');
  const from = sent.length;
  await runToEnd('Bekleyenleri / hataları yeniden dene');
  assert.deepEqual((await rows()).map((r) => r.state), ['Eklenemedi · Katalog bu bilgisayarda yok', 'Sahneye eklendi']);
  assert.deepEqual(sentSkus(from), []);
  await shot(page, 'batch-6-catalog-not-here.png');

  assert.equal((await app.invoke('catalog_sync', { brand: 'lume' })).status, 200);
  assert.equal(await runToEnd('Bekleyenleri / hataları yeniden dene'), 'Tamamlandı · 2 / 2 ürün sahneye eklendi');
  assert.deepEqual(sentSkus(from), [lume[0]]);
  await closeWindow();
  assert.deepEqual(page.errors, []);
});

test('a window closed and opened again during a run shows that run; another project\'s window is not that batch', async () => {
  if (await page.locator('#batchModal.on').count()) await closeWindow();
  await page.setViewportSize({ width: 1366, height: 768 });
  await startHost(['--no-sketchup', '--renderer', 'corona', '--delay-ms', '1500']);
  await page.waitForFunction(() => window.tarn.state.host === 'max');
  await openProject(page, 'Moda Konut');
  await tickAll();
  await openWindow();
  const count = (await rows()).length;
  assert.ok(count >= 2);
  await page.locator('#batchStart:not([disabled])', { hasText: 'Aktarımı başlat' }).click();
  await page.locator('#batchRows .batch-row[data-status="merging"]').first().waitFor();
  await closeWindow();
  await page.locator('#projectBatchBtn').click();
  await page.locator('#batchModal.on').waitFor();
  // The run goes on in the window opened again: its rows, its stop button,
  // nothing to start or try again meanwhile.
  assert.equal((await rows()).length, count);
  assert.equal(await page.locator('#batchStop').isVisible(), true);
  assert.equal(await page.locator('#batchStart').textContent(), 'Aktarımı başlat');
  assert.equal(await page.locator('#batchStart').isDisabled(), true);
  assert.match(await summary(), new RegExp(`^\\d / ${count} ürün işlendi · \\d sahneye eklendi$`));
  await page.waitForFunction(() => document.getElementById('batchStop').hidden, null, { timeout: 90000 });
  assert.equal(await summary(), `Tamamlandı · ${count} / ${count} ürün sahneye eklendi`);
  await closeWindow();

  // Another project, nothing ticked there: its window starts empty.
  await openProject(page, 'Karaköy Ofis');
  await openWindow();
  assert.equal(await summary(), 'Önce projedeki ürünleri seçin.');
  assert.equal(await page.locator('#batchRows .batch-row').count(), 0);
  assert.equal(await page.locator('#batchStart').isDisabled(), true);
  assert.equal(await page.locator('#batchStart').textContent(), 'Aktarımı başlat');
  await shot(page, 'batch-7-other-project.png');
  await closeWindow();
  assert.deepEqual(page.errors, []);
});
