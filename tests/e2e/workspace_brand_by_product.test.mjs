// deniz, a Lume member, works in Nordvik on a computer that never brought
// Lume's catalogue in and never saw Lume renamed. Her project holds Lume
// products stored under the short "Lume" and under a name Lume bore before
// (renamed on another computer), and a product of a brand she never had.
// The cards tell each item's brand by its product: Lume's items name Lume's
// catalogue and offer the switch to Lume, never that she has no access to
// Lume; the products the service does not show her (a brand she never had,
// a Lume product withdrawn since it was stored as "Lume") name no brand as
// out of her reach.
// Screenshot: tests/e2e/artifacts/workspace-brand-by-product.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({ dialogs: [] }, async (s) => {
  ({ backend, app, browser } = s);
});

const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;

test('a project item is of the brand its product is of, whatever name it was stored with', async () => {
  const [deniz] = await select('profiles', { email: 'deniz@tarn.local' });
  const [lume] = await select('brands', { slug: 'lume' });
  const lumeProducts = (await select('products', { brand_id: lume.id })).filter((p) => p.is_active && !p.is_draft);
  assert.ok(lumeProducts.length >= 2);
  const [project] = (await backend.control('POST', 'seed', { table: 'user_projects', rows: [
    { profile_id: deniz.id, name: 'Kısa Adlar' },
  ] })).body;
  const item = (product, sku, name, brand, order) => ({
    project_id: project.id, product_id: product, quantity: 1, sort_order: order,
    snapshot_sku: sku, snapshot_name: name, snapshot_brand: brand,
  });
  const [short, former, foreign, withdrawn] = (await backend.control('POST', 'seed', { table: 'project_items', rows: [
    item(lumeProducts[0].id, lumeProducts[0].sku, lumeProducts[0].name, 'Lume', 0),
    item(lumeProducts[1].id, lumeProducts[1].sku, lumeProducts[1].name, 'Lume Eski Ad', 1),
    item(randomUUID(), 'KS-18', 'Sehpa Kestrel', 'Kestrel Home', 2),
    // Stored under a short form of her brand's name, its product since
    // withdrawn: the service does not show it, so which brand it was of
    // cannot be told, and the stored name does not tell it either.
    item(randomUUID(), 'LM-GONE', 'Kaldırılan Koltuk', 'Lume', 3),
  ] })).body;

  const page = await newAppPage(browser, { width: 1366, height: 768 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading, null,
    { timeout: 90000 });
  await page.evaluate(() => window.tarn.screens.loadWorkspace());
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Kısa Adlar' }).click();
  const card = (it) => page.locator(`#grid .ws-placeholder[data-item-id="${it.id}"]`);
  for (const it of [short, former]) {
    await card(it).locator('.card-coll', { hasText: 'Lume Mobilya kataloğunda' }).waitFor({ timeout: 30000 });
    assert.equal(await card(it).locator('.ws-ph-switch').textContent(), 'Lume Mobilya markasına geç');
  }
  // Products the service does not show her: no brand is named as out of
  // her reach by the name an item was stored with.
  for (const it of [foreign, withdrawn]) {
    await card(it).locator('.card-coll', { hasText: 'Katalog erişimi yok · model açılamaz' }).waitFor();
    assert.equal(await card(it).locator('.ws-ph-switch').count(), 0);
  }
  assert.equal(await page.locator('#grid .ws-placeholder .card-coll', { hasText: /erişiminiz yok/i }).count(), 0);
  await shot(page, 'workspace-brand-by-product.png');
  assert.deepEqual(page.errors, []);
  await page.close();
});
