// A brand's catalogue left open, in Chromium through browser mode against
// the stand-in, with the page's clock driven by the test:
// - the hourly full refresh comes without a click: a product taken off the
//   server and the brand's new name reach the screen, and a refresh that
//   failed is tried again a while later;
// - the catalogue is read once on entering a brand whose refresh changed
//   nothing (the read after the refresh is answered "unchanged").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local'; // architect at nordvik and lume
const MINUTE = 60000;

useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

const footText = (page) => page.locator('#footSync').textContent();

async function waitFoot(page, re, timeout = 30000) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('footSync').textContent),
    re.source, { timeout });
}

// The catalogue replies the page received: {args, products} with the number
// of products each carried (null for "unchanged").
function catalogReads(page) {
  const reads = [];
  page.on('response', async (r) => {
    const url = new URL(r.url());
    if (url.pathname !== '/ipc/catalog_read' || r.status() !== 200) return;
    const args = JSON.parse(r.request().postData() || '{}');
    const body = await r.json();
    const products = Array.isArray(body) ? body : body.products;
    reads.push({ args, products: products === null ? null : products.length });
  });
  return reads;
}

test('a brand left open is refreshed whole once its hour is due, without a click', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true, clock: true });
  await signInToBrand(page, app, backend, email, 'Nordvik');
  await waitFoot(page, /^katalog güncel · \d+ ürün$/);
  const skus = (await app.invoke('catalog_read', { brand: 'nordvik' })).body.map((p) => p.sku);
  assert.equal(await footText(page), `katalog güncel · ${skus.length} ürün`);
  const gone = skus[5];
  const [brand] = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body;
  const [product] = (await backend.control('POST', 'select', { table: 'products', match: { sku: gone } })).body;
  const [other] = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'kestrel' } })).body;
  // The product leaves the brand without a newer stamp (as a deleted row
  // does, which no delta brings), and the brand gets a new name.
  await backend.control('POST', 'update', { table: 'products', match: { id: product.id }, set: { brand_id: other.id } });
  await backend.control('POST', 'update', { table: 'brands', match: { id: brand.id }, set: { name: 'Nordvik Stüdyo' } });
  await backend.control('DELETE', 'requests');

  // Before the hour nothing is fetched.
  await page.clock.fastForward(58 * MINUTE);
  await page.waitForTimeout(1500);
  assert.equal((await backend.control('GET', 'requests')).body['GET /rest/v1/products'] ?? 0, 0);
  assert.equal(await footText(page), `katalog güncel · ${skus.length} ürün`);

  // The hour passes: the refresh runs on its own.
  await page.clock.fastForward(3 * MINUTE);
  await waitFoot(page, new RegExp(`^katalog güncel · ${skus.length - 1} ürün$`), 60000);
  await page.waitForFunction(() => document.getElementById('appMarkName').textContent === 'Nordvik Stüdyo',
    null, { timeout: 30000 });

  // The next hour's refresh fails: the line says so, not that the catalogue
  // is current, and it is tried again a while later.
  await backend.control('POST', 'faults', { path: '/rest/v1/products', status: 500, body: '{"message":"bakım"}', count: 1 });
  await page.clock.fastForward(61 * MINUTE);
  await waitFoot(page, /^senkron başarısız$/);
  await page.clock.fastForward(5 * MINUTE);
  await page.waitForTimeout(1000);
  assert.equal(await footText(page), 'senkron başarısız');
  await page.clock.fastForward(6 * MINUTE);
  await waitFoot(page, new RegExp(`^katalog güncel · ${skus.length - 1} ürün$`));

  await backend.control('POST', 'update', { table: 'products', match: { id: product.id }, set: { brand_id: brand.id } });
  await backend.control('POST', 'update', { table: 'brands', match: { id: brand.id }, set: { name: brand.name } });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Opens the page of a signed-in user (the brand choice) and enters `name`.
async function enterFromChoice(page, name) {
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: name }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await waitFoot(page, /^katalog güncel · \d+ ürün$/);
}

test('entering a brand whose refresh changed nothing reads its catalogue once', { timeout: 120000 }, async () => {
  // The user is signed in (the test before). The first entry brings the
  // catalogue and its thumbnails; once they are in place the page is
  // loaded again (as at a new start) and the brand entered.
  const page = await newAppPage(browser, { notesSeen: true });
  await enterFromChoice(page, 'Lume');
  await page.waitForTimeout(3000);
  const reads = catalogReads(page);
  await enterFromChoice(page, 'Lume');
  await page.waitForTimeout(500);
  const lume = reads.filter((r) => r.args.brand === 'lume');
  assert.ok(lume.length >= 2, JSON.stringify(lume));
  assert.ok(lume[0].products > 0, JSON.stringify(lume));
  assert.equal(lume.filter((r) => r.products !== null).length, 1, JSON.stringify(lume));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
