// Lists longer than one answer of the service, in Chromium through browser
// mode against the stand-in at its default row limit (1,000): the plug-in
// catalogue of 1,203 published plug-ins counts and shows all of them, the
// one beyond row 1,000 among them; the users console lists every profile,
// the demo's manager@, mert@ and zeynep@ (ordered after 1,200 others) among
// them; and a product's health history, which shows its newest 30 checks,
// says how many older ones it leaves out.
// Screenshots: tests/e2e/artifacts/list-pages-plugins.png,
// list-pages-users.png, list-pages-health.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, startBrowserSetup } from './lib/app.mjs';

const ADMIN = 'admin@tarn.local';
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
  // Profiles whose addresses come before the demo's in the console's order.
  const profiles = [];
  for (let n = 0; n < EXTRA; n += 1) {
    const id = String(n).padStart(4, '0');
    profiles.push({ id: `00000001-0000-4000-8000-00000000${id}`, email: `kisi-${id}@ornek.test` });
  }
  const people = await backend.control('POST', 'seed', { table: 'profiles', rows: profiles });
  assert.equal(people.status, 201, JSON.stringify(people.body).slice(0, 300));
  // A product of the demo's brand with 34 health checks.
  const nordvik = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body[0].id;
  const product = await backend.control('POST', 'seed', { table: 'products', rows: [{
    brand_id: nordvik, sku: 'ZZ-HLT-0034', name: 'Çok Kontrollü Sehpa', thumbnail_path: 'nordvik/t.webp', version: '1',
    category: 'Oturma', collection: '', is_active: true, models: { corona: { path: 'nordvik/zz.max', size_mb: 1 } } }] });
  assert.equal(product.status, 201, JSON.stringify(product.body).slice(0, 300));
  const checks = [];
  for (let n = 0; n < 34; n += 1) {
    checks.push({ product_id: product.body[0].id, status: 'healthy', score: 100, validator_version: 'static-1',
      model_version: String(n + 1), checked_at: `2026-04-01T10:${String(n).padStart(2, '0')}:00+00:00`, checks: [] });
  }
  const checked = await backend.control('POST', 'seed', { table: 'product_health_checks', rows: checks });
  assert.equal(checked.status, 201, JSON.stringify(checked.body).slice(0, 300));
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
  // The shot shows the count beside the section's first cards.
  await all.locator('.plg-section-title').scrollIntoViewIfNeeded();
  await shot(page, 'list-pages-plugins.png');
});

// The administrator's consoles, in a window of their own.
async function adminPage() {
  const { app, backend, browser } = setup;
  await app.invoke('auth_logout');
  const admin = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInToBrand(admin, app, backend, ADMIN, 'Nordvik Atelier');
  return admin;
}

test('the users console lists every profile, the ones after row 1,000 among them', async () => {
  const stored = (await setup.backend.control('POST', 'select', { table: 'profiles', match: {} })).body;
  assert.ok(stored.length > 1200, String(stored.length));
  const admin = await adminPage();
  await admin.locator('#usersBtn').click();
  const items = admin.locator('#uaList .ua-item');
  await items.first().waitFor({ timeout: 60000 });
  assert.equal(await items.count(), stored.length);
  for (const email of ['manager@tarn.local', 'mert@tarn.local', 'zeynep@tarn.local', 'kisi-1199@ornek.test']) {
    assert.equal(await admin.locator('#uaList .ua-item-email', { hasText: email }).count(), 1, email);
  }
  await admin.locator('#uaList .ua-item-email', { hasText: 'zeynep@tarn.local' }).scrollIntoViewIfNeeded();
  await shot(admin, 'list-pages-users.png');
  await admin.context().close();
});

test('the health history says how many older checks it leaves out', async () => {
  const admin = await adminPage();
  await admin.locator('#prodAdminBtn').click();
  await admin.locator('#prodAdmin.on').waitFor();
  await admin.locator('#padmSearch').fill('ZZ-HLT');
  const row = admin.locator('#padmList .padm-row[data-sku="ZZ-HLT-0034"]');
  await row.waitFor({ timeout: 60000 });
  await row.locator('button', { hasText: 'Sağlık' }).click();
  const panel = admin.locator('#padmHealth');
  await panel.locator('.padm-health-entry').first().waitFor();
  assert.equal(await panel.locator('.padm-health-entry').count(), 30);
  assert.equal(await panel.locator('.padm-health-cut').textContent(),
    'Son 30 kontrol gösteriliyor; daha eski 4 kontrol gösterilmiyor.');
  await panel.locator('.padm-health-cut').scrollIntoViewIfNeeded();
  await shot(admin, 'list-pages-health.png');
  await admin.context().close();
});
