// Lists longer than one answer of the service, in Chromium through browser
// mode against the stand-in at its default row limit (1,000): the plug-in
// catalogue of 1,203 published plug-ins counts and shows all of them, the
// one beyond row 1,000 among them.
// Screenshot: tests/e2e/artifacts/list-pages-plugins.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, startBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

const EXTRA = 1200;  // beside the demo's three
let setup;
let page;

before(async () => {
  setup = await startBrowserSetup({ env: { KAVO_LOCAL_TEST: '1' } });
  const { backend, app, browser } = setup;
  const rows = [];
  for (let n = 0; n < EXTRA; n += 1) {
    const id = String(n).padStart(4, '0');
    rows.push({ slug: `eklenti-${id}`, name: `Eklenti ${id}`, status: 'published', published_at: '2026-05-01T10:00:00+00:00' });
  }
  const seeded = await backend.control('POST', 'seed', { table: 'plugins', rows });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body).slice(0, 300));
  page = await newAppPage(browser, { width: 1366, height: 768 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
});
after(async () => {
  await setup?.stop();
});

test('the plug-in catalogue counts and shows every published plug-in past the row limit', async () => {
  await page.locator('#pluginsBtn').click();
  const view = page.locator('#pluginsView');
  const all = view.locator('.plg-section', { has: page.locator('.plg-section-title', { hasText: 'Tüm eklentiler' }) });
  await all.locator('.plg-card').first().waitFor({ timeout: 60000 });
  assert.equal(await all.locator('.plg-section-sub').textContent(), `${EXTRA + 3} eklenti`);
  assert.equal(await all.locator('.plg-card').count(), EXTRA + 3);
  // The last rows of the read are there too (the order ends with the oldest).
  assert.equal(await all.locator('.plg-card[data-slug="eklenti-1199"]').count(), 1);
  assert.equal(await all.locator('.plg-card[data-slug="eklenti-0000"]').count(), 1);
  await shot(page, 'list-pages-plugins.png');
});
