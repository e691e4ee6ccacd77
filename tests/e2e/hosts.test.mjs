// Sending a product from the panel to the simulated hosts (fakehost), in
// Chromium through browser mode against the stand-in's demo catalogue: the
// title bar shows 3ds Max connected; sending runs to "Sahneye eklendi" with
// the merge result; a failing job shows the failure; a silent host shows the
// warning and then gives up (timers shortened); with only SketchUp running
// the target follows it and the SketchUp flow ends with its own text.
// Screenshots: tests/e2e/artifacts/hosts-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startBrowserMode, startLocalBackend, launchChromium, buildDir, newAppPage, signInToBrand } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
let page;
let host = null;
const email = 'deniz@tarn.local';

// Starts fakehost on the program's data folder with `args`.
async function startHost(args) {
  await stopHost();
  const proc = spawn(path.join(buildDir, 'tarn-fakehost'), ['--data-root', app.home.dataRoot, '--poll-ms', '100', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let buf = '';
    const t = setTimeout(() => reject(new Error('fakehost did not start: ' + buf)), 10000);
    proc.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('fakehost: ready')) { clearTimeout(t); resolve(); }
    });
    proc.once('exit', (code) => { clearTimeout(t); reject(new Error(`fakehost exited ${code}: ${buf}`)); });
  });
  host = proc;
  await page.evaluate(() => window.tarnHost.checkLink());
}
async function stopHost() {
  if (!host || host.exitCode !== null) return;
  const done = new Promise((r) => host.once('exit', r));
  host.kill('SIGTERM');
  await done;
  host = null;
}

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  app = await startBrowserMode({ env: backend.env });
  browser = await launchChromium();
  page = await newAppPage(browser);
});
after(async () => {
  await stopHost();
  await browser?.close();
  await app?.stop();
  await backend?.stop();
});

const lines = () => page.locator('#panelBody .pipeline .pipe-text').allTextContents();
async function send(finalSel, timeout = 30000) {
  await page.locator('#sendBtn:not([disabled])').click();
  await page.locator(`#panelBody .pipeline .pipe-line${finalSel}`).last().waitFor({ timeout });
  await page.locator('#panelBody .pipe-busy').waitFor({ state: 'detached' });
  return lines();
}

test('sending to the simulated 3ds Max and SketchUp', async () => {
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  await page.locator('#linkText', { hasText: 'Max / SketchUp bulunamadı' }).waitFor();

  await startHost(['--no-sketchup', '--renderer', 'corona']);
  await page.locator('#linkText', { hasText: '3ds Max · bağlı' }).waitFor();
  assert.equal(await page.locator('#linkCaret').isHidden(), true);

  await page.locator('#q').fill('NV-1001');
  await page.locator('#grid .card[data-sku="NV-1001"]').click();
  await page.locator('#sendBtn', { hasText: 'Sahneye çek' }).waitFor();
  let got = await send('.done');
  assert.equal(got.at(-1), 'Sahneye eklendi');
  assert.ok(got.includes('Corona modeli kullanılıyor'), JSON.stringify(got));
  assert.ok(got.some((l) => /^Merge tamamlandı · \d+ nesne$/.test(l)), JSON.stringify(got));
  assert.ok(got.some((l) => /^Kuyruğa yazıldı · iş /.test(l)), JSON.stringify(got));
  assert.ok(got.includes('Ölçek doğrulandı · 82 cm'), JSON.stringify(got));
  assert.equal(await page.locator('#sendBtn').textContent(), 'Sahneye çek');
  await page.locator('#panelBody .pipeline').scrollIntoViewIfNeeded();
  await shot(page, 'hosts-1-max-sent.png');

  // A failing job.
  await startHost(['--no-sketchup', '--fail=file_corrupt']);
  got = await send('.fail');
  assert.ok(got.some((l) => l.startsWith('Aktarım başarısız · ')), JSON.stringify(got));
  assert.equal(got.at(-1), 'Önbellekteki dosya bozuk olabilir — yeniden indirmeyi deneyin.');
  await shot(page, 'hosts-2-max-failed.png');

  // A silent host, with the wait's timers shortened.
  await startHost(['--no-sketchup', '--silent']);
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 1500, stopMs: 5000 }));
  await page.locator('#sendBtn:not([disabled])').click();
  await page.locator('#panelBody .pipe-text', { hasText: 'Max yanıt vermiyor — açık bir diyalog olabilir' }).waitFor({ timeout: 10000 });
  await shot(page, 'hosts-3-max-silent.png');
  await page.locator('#panelBody .pipe-text', { hasText: 'Aktarım başarısız · zaman aşımı — iş kuyrukta bekliyor' }).waitFor({ timeout: 10000 });
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 60000, stopMs: 180000 }));

  // Only SketchUp: the target follows it.
  await startHost(['--no-max']);
  await page.locator('#linkText', { hasText: 'SketchUp · bağlı' }).waitFor();
  await page.locator('#sendBtn', { hasText: "SketchUp'a aktar" }).waitFor();
  got = await send('.done');
  assert.ok(['Modele eklendi', "SketchUp'a geçin ve yerleştirmek için tıklayın"].includes(got.at(-1)), JSON.stringify(got));
  await page.locator('#panelBody .pipeline').scrollIntoViewIfNeeded();
  await shot(page, 'hosts-4-sketchup-sent.png');

  assert.deepEqual(page.errors, []);
});
