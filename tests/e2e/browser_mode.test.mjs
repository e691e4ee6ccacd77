import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { startBrowserMode, launchChromium, artifactsDir } from './lib/app.mjs';

let app;
before(async () => { app = await startBrowserMode(); });
after(async () => { await app?.stop(); });

test('the command channel answers, refuses and guards', async () => {
  const settings = await app.invoke('get_settings');
  assert.equal(settings.status, 200);
  assert.deepEqual(Object.keys(settings.body),
    ['selected_brand', 'cache_limit_gb', 'cache_dir', 'sync_since', 'last_online_ok', 'last_full_refresh']);

  const nope = await app.invoke('nope');
  assert.equal(nope.status, 422);
  assert.equal(nope.body, 'Command nope not found');

  const missing = await app.invoke('log_preview', {});
  assert.equal(missing.status, 422);
  assert.equal(missing.body, 'invalid args `sku` for command `log_preview`: command log_preview missing required key sku');

  // Without the run's token nothing runs.
  const forged = await app.invoke('set_settings', { selectedBrand: 'x' }, { 'X-Tarn-Token': 'wrong' });
  assert.equal(forged.status, 403);
  assert.equal((await app.invoke('get_settings')).body.selected_brand, null);

  // A foreign host name (DNS rebinding) is refused.
  const rebindStatus = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: app.port, path: '/', headers: { Host: 'evil.example' } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
  assert.equal(rebindStatus, 403);
});

test('the page calls a command and receives an event', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(app.url);
    // The boot writes the version into the footer (hidden behind the curtain
    // or the card until the application shows).
    await page.waitForFunction(() => document.getElementById('footBridge').textContent === 'dosya kuyruğu · v0.1.9');
    // The event stream is open once the page has listened; send until the
    // toast shows the warning.
    const toast = page.locator('#toast .toast-text');
    for (let i = 0; i < 50 && (await toast.textContent()) !== 'koleksiyonlar güncellenemedi: test'; i++) {
      assert.equal(await app.emit('catalog-warning', { brand: 'demo', message: 'koleksiyonlar güncellenemedi: test' }), 204);
      await page.waitForTimeout(100);
    }
    assert.equal(await page.locator('#toast .toast-title').textContent(), 'Katalog uyarısı');
    assert.equal(await toast.textContent(), 'koleksiyonlar güncellenemedi: test');
    await page.locator('#toast.on').waitFor();
    await page.screenshot({ path: path.join(artifactsDir, 'browser-mode-shell.png') });
  } finally {
    await browser.close();
  }
});
