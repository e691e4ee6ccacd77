// Downloads behind a hotel's Wi-Fi, in Chromium through browser mode: the
// program reaches the stand-in through tarn-netproxy, whose captive portal
// answers the storage with its login page. The brand choice keeps the
// brands' initials (no broken logo), nothing of the page is kept as a logo,
// and once the network is real the logos come. Screenshots:
// tests/e2e/artifacts/network-logos-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrandChoice } from './lib/app.mjs';
import { startNetProxy } from './lib/netproxy.mjs';
import { shot, waitFor } from './lib/page.mjs';

let backend;
let proxy;
let browser;
before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  proxy = await startNetProxy();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await proxy?.stop();
  await backend?.stop();
});

const logosDir = (app) => path.join(app.home.dataRoot, 'test-local', 'cache', 'logos');
const logText = (app) => {
  const dir = path.join(app.home.dataRoot, 'test-local', 'logs');
  return existsSync(dir) ? readdirSync(dir).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('') : '';
};
const logoFiles = (app) => (existsSync(logosDir(app)) ? readdirSync(logosDir(app)).filter((f) => !f.endsWith('.part')) : []);

test('behind a Wi-Fi login page the brand choice keeps its initials and no logo is stored', async () => {
  const app = await startBrowserMode({ env: { ...backend.env, ...proxy.env, KAVO_LOCAL_TEST: '1' } });
  const page = await newAppPage(browser, { width: 1280, height: 860, notesSeen: true });
  try {
    await proxy.fault([
      { kind: 'portal', path: '/storage/v1/object/public/brand-logos/*', count: 0 },
      { kind: 'portal_redirect', path: '/storage/v1/object/public/collection-heroes/*', count: 0 },
    ]);
    await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
    const cards = page.locator('#brandGrid .brand-card[data-slug]');
    await waitFor(async () => (await cards.count()) === 2, 'two brand cards');
    // Both logos were asked for and answered with the login page.
    const logoRequests = async () => Object.keys((await proxy.requests()).seen).filter((k) => k.includes('/brand-logos/'));
    await waitFor(async () => (await logoRequests()).length === 2, 'both logos asked for');
    // Both refused (the program logs each), so the page has its answers.
    await waitFor(() => (logText(app).match(/marka logosu indirilemedi/g) ?? []).length >= 2, 'both logos refused');
    for (let i = 0; i < 2; i++) {
      assert.equal(await cards.nth(i).locator('.bc-initials').isVisible(), true, 'the initials stay');
      assert.equal(await cards.nth(i).locator('img').count(), 0, 'no picture of the login page');
    }
    assert.deepEqual(logoFiles(app), []);
    await shot(page, 'network-logos-portal.png');

    // The network is real again: the same page now shows the logos.
    await proxy.clear();
    await page.reload();
    await page.locator('#brandPick').waitFor();
    await waitFor(async () => (await cards.locator('img').count()) === 2, 'two logos');
    for (let i = 0; i < 2; i++) {
      const img = cards.nth(i).locator('img');
      await waitFor(() => img.evaluate((el) => el.complete && el.naturalWidth > 0), 'a logo that draws');
    }
    const files = logoFiles(app);
    assert.equal(files.length, 2);
    for (const f of files) assert.ok(readFileSync(path.join(logosDir(app), f)).subarray(0, 4).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47])), f);
    await shot(page, 'network-logos-real.png');
  } finally {
    await page.close();
    await app.stop();
  }
});
