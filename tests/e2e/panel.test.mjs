// The product panel as a designer uses it, in Chromium through browser mode
// against the stand-in's demo catalogue, in a window of 1280 x 800: a product
// found by search opens in the panel with its pictures, specifications, chips
// and option choices; an option value that no variant carries shows the
// combination message and keeps the variant; the pictures step and open the
// lightbox below the title bar, which closes with Escape and with its own
// button; "KAPAT" closes the panel; the suggestions strip mixes kinds of
// product and opens another one. Screenshots: tests/e2e/artifacts/panel-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
let page;
const email = 'deniz@tarn.local'; // architect at nordvik and lume
useBrowserSetup({}, async (s) => {
  ({ backend, app, browser } = s);
  page = await newAppPage(browser, { width: 1280, height: 800 });
});

const texts = (sel) => page.locator(sel).allTextContents();

test('the product panel: pictures, specifications, variants, lightbox', async () => {
  const previews = [];
  page.on('request', (r) => {
    if (r.url().includes('/ipc/log_preview')) previews.push(r.postDataJSON().sku);
  });
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');

  // Before a choice: the empty panel.
  assert.equal(await page.locator('#panelEmpty').isVisible(), true);
  // The large mark at the top left: the brand's logo, larger than the brand
  // switch's beside it.
  await page.waitForFunction(() => !document.getElementById('brandSwitchLogo').hidden
    && document.getElementById('appMarkLogo').complete && !document.getElementById('appMarkLogo').classList.contains('tarn-logo'));
  const markHeight = (sel) => page.locator(sel).evaluate((e) => e.getBoundingClientRect().height);
  assert.ok(await markHeight('#appMarkLogo') > await markHeight('#brandSwitchLogo'),
    `mark ${await markHeight('#appMarkLogo')} px, switch ${await markHeight('#brandSwitchLogo')} px`);

  await page.locator('#q').fill('NV-KLT-1001');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.locator('#panelBody .panel-name').waitFor();
  assert.equal(await page.locator('#panelEmpty').isVisible(), false);
  // Opening it again counts no second preview.
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.waitForTimeout(300); // a second request would have been sent by now
  assert.deepEqual(previews, ['NV-KLT-1001']);
  assert.match(await page.locator('#panelBody .panel-kicker').textContent(), /^.+ · .+$/);
  assert.equal(await page.locator('#panelBody .panel-sku').textContent(), 'NV-KLT-1001');

  const specs = await texts('#panelBody .spec-row dt');
  assert.deepEqual(specs.slice(0, 4), ['Ölçü', 'Poligon', 'Görsel', 'Sürüm']);
  const values = await texts('#panelBody .spec-row dd');
  // Dimensions and the version's date the Turkish way.
  assert.match(values[0], /^\d+(,\d+)? × \d+(,\d+)? × \d+(,\d+)? cm$/);
  assert.match(values[3], /^v.+ · \d\d\.\d\d\.\d{4}$/);
  assert.equal(values[2], '3 açı');
  assert.ok(specs.includes('Renderer'), JSON.stringify(specs));
  assert.ok((await texts('#panelBody .badge')).includes('Corona'));
  // Sizes in tooltips are written the Turkish way.
  assert.match(await page.locator('#panelBody .badge', { hasText: 'SketchUp' }).getAttribute('title'), /^SketchUp modeli var · \d+(,\d)? KB$/);
  assert.ok(await page.locator('#panelBody .chip').count() > 0);

  // The first picture arrives; the arrows step through three dots.
  await page.locator('#panelBody .panel-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('#panelBody .pic-dots .dot').count(), 3);
  const first = await page.locator('#panelBody .panel-img').getAttribute('src');
  await page.locator('#panelBody .pic-arrow.next').click();
  await page.locator('#panelBody .panel-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  assert.notEqual(await page.locator('#panelBody .panel-img').getAttribute('src'), first);
  assert.equal(await page.locator('#panelBody .pic-dots .dot.current').count(), 1);

  // Option groups: fabric (required) and legs (optional).
  const fabric = page.locator('#panelBody select').nth(0);
  const legs = page.locator('#panelBody select').nth(1);
  assert.deepEqual(await texts('#panelBody .choice-name'), ['Kumaş', 'Ayak']);
  assert.equal(await fabric.locator('option:checked').textContent(), 'Keten Bej');
  assert.equal(await legs.locator('option:checked').textContent(), 'Meşe');
  await shot(page, 'panel-1-product.png');

  // Another fabric: the only variant carrying it, with its own legs.
  await fabric.selectOption({ label: 'Bukle Krem' });
  await page.waitForFunction(() => document.querySelectorAll('#panelBody select')[1]?.selectedOptions[0]?.textContent === 'Siyah metal');

  // No leg at all: no variant has that, so the message and the variant stays.
  await page.locator('#panelBody select').nth(1).selectOption({ label: 'Seçilmedi' });
  await page.locator('#toast .toast-title', { hasText: 'Kombinasyon bulunamadı' }).waitFor();
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'Bu seçenek için geçerli varyant yok.');
  assert.equal(await page.locator('#panelBody select').nth(0).locator('option:checked').textContent(), 'Bukle Krem');
  assert.equal(await page.locator('#panelBody select').nth(1).locator('option:checked').textContent(), 'Siyah metal');
  await shot(page, 'panel-2-no-combination.png');

  // A synchronisation that removes the chosen variant: favourite, project and
  // send are off until another variant is chosen.
  const chosen = await page.evaluate(() => {
    const p = window.tarn.state.products.find((x) => x.sku === 'NV-KLT-1001');
    return window.tarnPanel.variantChoice.get(p.id);
  });
  const off = await backend.control('POST', 'update', { table: 'product_variants', match: { id: chosen }, set: { is_active: false } });
  assert.equal(off.status, 200, off.text);
  await page.locator('#syncBtn').click();
  await page.locator('#sendBtn', { hasText: 'Varyant kullanılamıyor' }).waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#sendBtn').isDisabled(), true);
  for (const b of ['#favoriteBtn', '#addProjectBtn']) {
    assert.equal(await page.locator(`#panelBody ${b}`).isDisabled(), true);
    assert.equal(await page.locator(`#panelBody ${b}`).getAttribute('title'), 'Bu varyant artık katalogda kullanılamıyor');
  }
  // Choosing the product's card again drops the old choice: the first variant.
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.locator('#sendBtn:not([disabled])', { hasText: 'Sahneye çek' }).waitFor();
  assert.equal(await page.locator('#panelBody select').nth(0).locator('option:checked').textContent(), 'Keten Bej');
  await backend.control('POST', 'update', { table: 'product_variants', match: { id: chosen }, set: { is_active: true } });

  // The lightbox at the current picture; keys step; Escape closes.
  await page.locator('#panelBody .panel-stage').click({ position: { x: 150, y: 150 } });
  await page.locator('#lightbox').waitFor();
  assert.equal(await page.locator('#lightbox .lb-img').getAttribute('alt'), `${await page.locator('#panelBody .panel-name').textContent()} — görsel 2`);
  assert.equal(await page.locator('#lightbox .lb-thumb').count(), 3);
  await page.keyboard.press('ArrowRight');
  await page.locator('#lightbox .lb-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  assert.match(await page.locator('#lightbox .lb-img').getAttribute('alt'), / — görsel 3$/);
  await shot(page, 'panel-3-lightbox.png');
  await page.keyboard.press('Escape');
  await page.locator('#lightbox').waitFor({ state: 'hidden' });
  // Its head lies below the title bar: a click on "KAPAT · ESC" reaches it
  // (and not the window's maximise button) and closes it.
  await page.locator('#panelBody .panel-stage').click({ position: { x: 150, y: 150 } });
  await page.locator('#lightbox').waitFor();
  const close = await page.locator('#lightbox .lb-close').boundingBox();
  const bar = await page.locator('#titlebar').boundingBox();
  assert.ok(close.y >= bar.y + bar.height, `close button at ${close.y}, title bar to ${bar.y + bar.height}`);
  const at = { x: close.x + close.width / 2, y: close.y + close.height / 2 };
  assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.className, at), 'lb-close');
  await page.mouse.click(at.x, at.y);
  await page.locator('#lightbox').waitFor({ state: 'hidden' });

  // The suggestions: at most eight, of several kinds (the armchair's side
  // tables and sofas among them); choosing one opens it in the panel.
  await page.locator('#panelBody .compat .compat-card').first().waitFor();
  const count = await page.locator('#panelBody .compat-card').count();
  assert.ok(count >= 1 && count <= 8, `${count} suggestions`);
  const names = await texts('#panelBody .compat-name');
  const kinds = await page.evaluate((n) => [...new Set(n.map((x) => window.tarn.state.products.find((p) => p.name === x)?.category))], names);
  assert.ok(kinds.length >= 3, JSON.stringify({ names, kinds }));
  assert.ok(kinds.includes('Sehpa'), JSON.stringify({ names, kinds }));
  assert.equal(await page.locator('#panelBody .compat-title').textContent(), 'Bununla uyumlu');
  await page.locator('#panelBody .compat').scrollIntoViewIfNeeded();
  await shot(page, 'panel-4-suggestions.png');
  const pick = (await page.locator('#panelBody .compat-name').first().textContent());
  await page.locator('#panelBody .compat-open').first().click();
  await page.waitForFunction((n) => document.querySelector('#panelBody .panel-name')?.textContent === n, pick);
  assert.notEqual(await page.locator('#panelBody .panel-sku').textContent(), 'NV-KLT-1001');

  // "KAPAT" closes the panel: the grid takes its room until a product is
  // opened again.
  const gridWidth = () => page.locator('#main').evaluate((m) => m.getBoundingClientRect().width);
  const open = await gridWidth();
  await page.locator('#panelClose').click();
  await page.waitForFunction(() => document.getElementById('panel').getBoundingClientRect().width < 1);
  assert.equal(await page.locator('#panelClose').isVisible(), false);
  await page.waitForFunction((w) => document.getElementById('main').getBoundingClientRect().width > w + 300, open);
  await shot(page, 'panel-5-closed.png');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.waitForFunction(() => document.getElementById('panel').getBoundingClientRect().width > 300);
  assert.equal(await page.locator('#panelBody .panel-sku').textContent(), 'NV-KLT-1001');

  assert.deepEqual(page.errors, []);
});

test('the send row stays in view at 1280 × 800 for the longest product; the named ids; an opaque lightbox', async () => {
  // The products most likely to make the longest panel: most chips, option
  // groups and variants; the longest of them as drawn.
  const candidates = await page.evaluate(() => window.tarn.state.products
    .map((p) => ({ sku: p.sku, n: p.colors.length + p.materials.length + 3 * p.optionGroups.length + Math.min(p.variants.length, 3) }))
    .sort((a, b) => b.n - a.n).slice(0, 6).map((x) => x.sku));
  let longest = null;
  for (const sku of candidates) {
    await page.evaluate((s) => window.tarnLibrary.selectProduct(s), sku);
    await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
    await page.locator('#panelBody .compat-card').first().waitFor({ timeout: 15000 }).catch(() => {});
    const h = await page.locator('#panelBody').evaluate((b) => b.scrollHeight);
    if (!longest || h > longest.h) longest = { sku, h };
  }
  await page.evaluate((s) => window.tarnLibrary.selectProduct(s), longest.sku);
  await page.locator('#panelBody .panel-sku', { hasText: longest.sku }).waitFor();
  const body = page.locator('#panelBody');
  assert.ok(await body.evaluate((b) => b.scrollHeight > b.clientHeight + 200), 'the panel is longer than the window');

  // At the top and at the end of the panel the send row is whole in the
  // window and nothing lies over its buttons.
  const inView = () => page.evaluate(() => {
    const row = document.querySelector('#panelBody .panel-send').getBoundingClientRect();
    const hit = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.id === id;
    };
    return { top: row.top >= 0, bottom: row.bottom <= window.innerHeight, send: hit('sendBtn'), file: hit('panelFileBtn'), dir: hit('dlDirBtn') };
  });
  const whole = { top: true, bottom: true, send: true, file: true, dir: true };
  assert.deepEqual(await inView(), whole);
  await shot(page, 'panel-6-send-row.png');
  await body.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  assert.deepEqual(await inView(), whole);
  assert.equal(await page.locator('#sendBtn').textContent(), 'Sahneye çek');

  // The elements under the names other screens and tests use.
  await page.locator('#q').fill(longest.sku);
  await page.locator(`#grid .card[data-sku="${longest.sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: longest.sku }).waitFor();
  const ids = await page.evaluate(() => ['gridTitle', 'gridMeta', 'favoriteBtn', 'addProjectBtn', 'dlDirBtn']
    .map((id) => [id, document.getElementById(id)?.textContent ?? null]));
  assert.deepEqual(ids.map(([id, t]) => [id, t !== null && t.length > 0]), ids.map(([id]) => [id, true]));
  assert.equal(ids[1][1], '1 ürün');

  // The lightbox hides the window under it completely.
  await page.locator('#panelBody .panel-stage').click({ position: { x: 150, y: 150 } });
  await page.locator('#lightbox').waitFor();
  assert.equal(await page.locator('#lightbox').evaluate((n) => getComputedStyle(n).backgroundColor), 'rgb(10, 10, 10)');
  await shot(page, 'panel-7-lightbox-opaque.png');
  await page.keyboard.press('Escape');
  await page.locator('#lightbox').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
});
