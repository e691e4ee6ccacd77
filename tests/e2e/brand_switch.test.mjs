// Switching between brands, in Chromium through browser mode against the
// stand-in: the page keeps the catalogues of the brands it read last and
// takes one back when the back end says it is unchanged. A brand whose
// catalogue changed on the server while another brand was open (a product
// renamed, one withdrawn) shows the change once it is synchronised, and
// keeps showing it after A → B → A → C → A: the rail's counts, the grid's
// count and the search all follow the catalogue, never a list kept from
// before the change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';

let backend;
let app;
let browser;
const email = 'admin@tarn.local'; // manager of nordvik, lume and kestrel

useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

async function waitFoot(page, re, timeout = 60000) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('footSync').textContent),
    re.source, { timeout });
}

async function switchTo(page, name) {
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: name }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
}

// What the library shows of the open brand: the rail's count of all
// products, and the grid's count for a search.
// (The rail is drawn with the screen, a moment after the status line.)
async function railAll(page, expected) {
  const count = () => document.querySelector('#railBody [data-filter=collection] .rail-count')?.textContent;
  await page.waitForFunction((want) => document.querySelector('#railBody [data-filter=collection] .rail-count')
    ?.textContent === want, expected, { timeout: 30000 }).catch(() => {});
  return page.evaluate(count);
}

async function searchCount(page, text) {
  await page.locator('#q').fill(text);
  await page.waitForFunction((t) => window.tarn.state.q === t && !!document.getElementById('gridMeta'), text);
  const meta = await page.locator('#gridMeta').textContent();
  await page.locator('#q').fill('');
  return meta;
}

test('a brand changed on the server between two visits shows its new catalogue, also when taken back from the keep',
  { timeout: 300000 }, async () => {
    const page = await newAppPage(browser, { notesSeen: true });
    await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
    await waitFoot(page, /^katalog güncel · \d+ ürün$/);
    const before = (await app.invoke('catalog_read', { brand: 'nordvik' })).body;
    const total = before.length;
    assert.ok(total > 6);
    assert.equal(await railAll(page, String(total)), String(total));
    const renamed = before[3];
    const gone = before[5];
    // The products besides the withdrawn one that its SKU finds.
    const alsoGone = before.filter((p) => p.id !== gone.id && p.sku.toLowerCase().includes(gone.sku.toLowerCase())).length;

    await switchTo(page, 'Lume Mobilya');
    await waitFoot(page, /^katalog güncel · \d+ ürün$/);
    // While Lume is open, one Nordvik product gets a new name and another
    // is withdrawn.
    const later = new Date(Date.now() + 60000).toISOString();
    await backend.control('POST', 'update', { table: 'products', match: { id: renamed.id },
      set: { name: 'Yepyeni Koltuk', updated_at: later } });
    await backend.control('POST', 'update', { table: 'products', match: { id: gone.id },
      set: { is_active: false, updated_at: later } });

    await switchTo(page, 'Nordvik Atelier');
    await waitFoot(page, /^senkron · 2 değişiklik$/);
    const shows = async (when) => {
      assert.equal(await railAll(page, String(total - 1)), String(total - 1), when);
      assert.equal(await searchCount(page, 'Yepyeni Koltuk'), '1 ürün', when);
      assert.equal(await searchCount(page, gone.sku), `${alsoGone} ürün`, when);
      const shown = await page.evaluate(() => window.tarn.state.products.map((p) => [p.id, p.name]));
      assert.equal(shown.length, total - 1, when);
      assert.ok(!shown.some(([id]) => id === gone.id), when);
      assert.deepEqual(shown.find(([id]) => id === renamed.id), [renamed.id, 'Yepyeni Koltuk'], when);
    };
    await shows('after the synchronisation');

    // A → B → A → C → A: Nordvik stays among the two brands kept, and the
    // list taken back is the changed one.
    await switchTo(page, 'Lume Mobilya');
    await waitFoot(page, /^katalog güncel/);
    await switchTo(page, 'Nordvik Atelier');
    await waitFoot(page, /^katalog güncel/);
    await shows('back from Lume');
    await switchTo(page, 'Kestrel Home');
    await waitFoot(page, /^katalog güncel/);
    const reads = [];
    page.on('response', async (r) => {
      if (new URL(r.url()).pathname !== '/ipc/catalog_read' || r.status() !== 200) return;
      const args = JSON.parse(r.request().postData() || '{}');
      if (args.brand === 'nordvik') reads.push((await r.json()).products === null ? null : 'read');
    });
    await switchTo(page, 'Nordvik Atelier');
    await waitFoot(page, /^katalog güncel/);
    await shows('back from Kestrel');
    // What was shown is the kept list: the back end said it is unchanged.
    assert.equal(reads[0], null, JSON.stringify(reads));

    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// A brand left while its refresh is still on the way: the refresh ends under
// another brand, and the page does not read (and build) the catalogue of the
// brand it left; entering it again reads it then.
test('a refresh that ends after its brand was left reads no catalogue for it', { timeout: 300000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  // The page is signed in (the test before); a new page starts without any
  // brand refreshed, so entering one runs its full refresh.
  let release;
  const gate = new Promise((r) => { release = r; });
  let refreshing = false;
  await page.route('**/ipc/catalog_refresh', async (route) => {
    const args = JSON.parse(route.request().postData() || '{}');
    if (args.brand !== 'kestrel') return route.continue();
    refreshing = true;
    const response = await route.fetch({ timeout: 180000 });
    await gate;
    await route.fulfill({ response });
  });
  const pages = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname !== '/ipc/catalog_read') return;
    const args = JSON.parse(r.postData() || '{}');
    if (args.brand === 'kestrel' && args.limit !== undefined) pages.push(args);
  });
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: 'Kestrel Home' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('footSync').textContent === 'senkron ediliyor…');
  assert.ok(refreshing);

  await switchTo(page, 'Lume Mobilya');
  await waitFoot(page, /^katalog güncel/);
  const before = pages.length;
  release();
  // The refresh's answer has come and been dealt with: the page is idle.
  await page.waitForTimeout(3000);
  await page.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
  assert.deepEqual(pages.slice(before), []);
  assert.equal(await page.evaluate(() => window.tarn.state.brand.slug), 'lume');

  await switchTo(page, 'Kestrel Home');
  await page.waitForFunction(() => window.tarn.state.products.length > 0, null, { timeout: 60000 });
  assert.ok(pages.length > before);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
