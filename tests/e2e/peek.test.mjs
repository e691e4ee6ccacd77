// The hover preview of product cards, in Chromium through browser mode against
// the stand-in's demo catalogue: it opens after the pointer rests on a card,
// lies beside its card (never over it), moves on quickly to a neighbour,
// closes when the pointer leaves both or on Escape, steps through the
// pictures, opens the product in the panel from its picture, hands a click
// on its bar to the card beneath, and gives way to the wheel;
// it never opens while a dialog is in front, nor by itself over cards that a
// new screen put under a resting pointer. Screenshots:
// tests/e2e/artifacts/peek-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
let page;

useBrowserSetup({}, async (s) => {
  ({ backend, app, browser } = s);
  page = await newAppPage(browser, { clock: true });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
});

const peek = () => page.locator('#peek');
const peekName = () => page.locator('#peek .peek-name').textContent();
const peekCount = () => page.locator('#peek .peek-count').textContent();

// The box the preview is laid out at (its transitions aside).
const peekBox = () => peek().evaluate((n) => {
  const [left, top, width, height] = ['left', 'top', 'width', 'height'].map((k) => parseFloat(n.style[k]));
  return { left, top, right: left + width, bottom: top + height, width, height };
});

async function centre(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

// Parks the pointer away from every card and waits for the preview to go.
async function leaveAll() {
  await page.mouse.move(120, 500); // on the rail
  await page.waitForFunction(() => { const n = document.querySelector('#peek'); return !n || n.hidden; }, null, { timeout: 15000 });
}

async function hoverUntilOpen(card) {
  const c = await centre(card);
  await page.mouse.move(c.x, c.y);
  await page.locator('#peek.on').waitFor({ timeout: 15000 });
}

async function toGrid() {
  await page.locator('#railBody [data-filter="collection"] .rail-filter').first().click();
  await page.locator('#grid .card[data-sku]').nth(3).waitFor();
}

test('on the home page the preview of a small card leaves its neighbours in sight, and the wheel gets through', async () => {
  const card = page.locator('#homeFlow .coll-cards .card[data-sku]').nth(1);
  await card.waitFor();
  await hoverUntilOpen(card);
  assert.equal(await peekName(), await card.locator('.card-name').textContent());

  // No other card lies entirely under it, unless it is at its smallest.
  const box = await peekBox();
  const covered = await card.evaluate((own, b) => [...document.querySelectorAll('.card[data-sku]')]
    .filter((c) => c !== own)
    .map((c) => c.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.bottom > 0 && r.top < innerHeight)
    .filter((r) => r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom).length, box);
  assert.ok(box.width >= 240 && box.width <= 600, JSON.stringify(box));
  assert.ok(covered === 0 || box.width === 240, `${covered} cards under a ${box.width} px preview`);
  assert.equal(box.height, box.width + 37);
  await page.locator('#peek .peek-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  await page.waitForTimeout(500);
  await shot(page, 'peek-1-home.png');

  // The first wheel turn over it closes it; the next one scrolls the page.
  const p = await centre(peek());
  await page.mouse.move(p.x, p.y);
  const before = await page.locator('#main').evaluate((m) => m.scrollTop);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction(() => !document.querySelector('#peek.on'));
  await page.mouse.wheel(0, 240);
  await page.waitForFunction((y) => document.querySelector('#main').scrollTop > y, before);
  await leaveAll();
  await page.locator('#main').evaluate((m) => { m.scrollTop = 0; });
});

test('hovering grid cards: the pause, the move to a neighbour, the close', async () => {
  await toGrid();
  const cards = page.locator('#grid .card[data-sku]');
  const first = cards.nth(0);
  const c = await centre(first);
  // The page's clock stands still while the pointer rests: only the time the
  // test runs passes for the preview's timers, however busy the machine.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.mouse.move(c.x, c.y);
  await page.clock.runFor(600);
  assert.equal(await peek().isVisible(), false, 'shown before the pause');
  await page.clock.runFor(100);
  await page.locator('#peek.on').waitFor({ timeout: 15000 });
  assert.equal(await peekName(), await first.locator('.card-name').textContent());

  // A neighbour's part that the preview leaves free.
  const box = await peekBox();
  let target = null;
  for (let i = 1; i < 6 && !target; i += 1) {
    const r = await cards.nth(i).boundingBox();
    if (r.x + r.width - 6 > box.right + 4) target = { i, x: Math.max(r.x + 6, box.right + 4), y: r.y + r.height / 2 };
    else if (r.y + r.height - 6 > box.bottom + 4 && box.bottom + 4 < 850) target = { i, x: r.x + r.width / 2, y: Math.max(r.y + 6, box.bottom + 4) };
  }
  assert.ok(target, 'no neighbour shows beside the preview');
  const want = await cards.nth(target.i).locator('.card-name').textContent();
  await page.mouse.move(target.x, target.y, { steps: 6 });
  // The move on to a neighbour takes far less than the first pause.
  await page.clock.runFor(300);
  await page.waitForFunction((n) => document.querySelector('#peek .peek-name')?.textContent === n, want, { timeout: 15000 });
  await page.clock.resume();
  assert.equal(await page.locator('#peek.on').count(), 1);
  await page.locator('#peek .peek-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  await page.waitForTimeout(400);
  await shot(page, 'peek-2-grid.png');

  // Off both the card and the preview: gone.
  await leaveAll();
});

test('the arrows step through the pictures and the picture opens the product', async () => {
  const card = page.locator('#grid .card[data-sku]').nth(1);
  await hoverUntilOpen(card);
  const name = await peekName();
  assert.equal(await page.locator('#peek .peek-dot').count(), 3);
  assert.equal(await peekCount(), '1 / 3');
  await page.locator('#peek .peek-arrow.next').click();
  assert.equal(await peekCount(), '2 / 3');
  await page.locator('#peek .peek-arrow.prev').click();
  await page.locator('#peek .peek-arrow.prev').click();
  assert.equal(await peekCount(), '3 / 3');
  assert.equal(await page.locator('#peek .peek-dot.current').count(), 1);
  assert.equal(await page.locator('#peek .peek-dot').nth(2).evaluate((d) => d.classList.contains('current')), true);
  await page.locator('#peek .peek-stage[data-state="ready"]').waitFor({ timeout: 15000 });

  await page.locator('#peek .peek-stage').click(); // its centre, between the arrows
  assert.equal(await peek().isHidden(), true);
  await page.locator('#panelBody .panel-name').waitFor();
  assert.equal(await page.locator('#panelBody .panel-name').textContent(), name);
  assert.equal(await page.locator('#lightbox:not([hidden])').count(), 0);
  await leaveAll();
});

// Where the preview's bar lies over a card (away from its heart button at
// the top right): that point and the card's code, or null.
const cardUnderBar = () => page.evaluate(() => {
  const n = document.querySelector('#peek');
  const b = n.querySelector('.peek-bar').getBoundingClientRect();
  n.style.pointerEvents = 'none';
  const y = b.top + b.height / 2;
  let found = null;
  for (let x = b.left + 4; x < b.right - 4 && !found; x += 8) {
    const c = document.elementFromPoint(x, y)?.closest('.card[data-sku]');
    if (c && !document.elementFromPoint(x, y).closest('button')) found = { x, y, sku: c.dataset.sku };
  }
  n.style.pointerEvents = '';
  return found;
});

test('a click on the bar closes the preview at once and reaches the card beneath', async () => {
  // A card whose preview's bar lies over another card.
  let under = null;
  for (let i = 4; i < 12 && !under; i += 1) {
    await hoverUntilOpen(page.locator('#grid .card[data-sku]').nth(i));
    under = await cardUnderBar();
    if (!under) await leaveAll();
  }
  assert.ok(under, 'no card under the bar');
  await page.mouse.click(under.x, under.y);
  assert.equal(await peek().isHidden(), true);
  await page.waitForFunction((s) => document.querySelector('#panelBody .panel-sku')?.textContent === s, under.sku, { timeout: 15000 });
  await leaveAll();
  assert.deepEqual(page.errors, []);
});

// The preview grows beside its card, not over it: the card stays in sight
// and its heart in reach under the pointer; Escape puts the preview away,
// and it does not come back while the pointer rests.
test('the preview lies beside the card it shows, whose heart stays in reach, and Escape puts it away', async () => {
  await toGrid();
  for (const i of [1, 6]) {
    const card = page.locator('#grid .card[data-sku]').nth(i);
    await hoverUntilOpen(card);
    const box = await peekBox();
    const r = await card.boundingBox();
    const over = box.left < r.x + r.width && r.x < box.right && box.top < r.y + r.height && r.y < box.bottom;
    assert.equal(over, false, `card ${i} at ${JSON.stringify(r)} under the preview at ${JSON.stringify(box)}`);
    const heart = await card.locator('.card-heart').boundingBox();
    const reached = await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.card-heart'),
      { x: heart.x + heart.width / 2, y: heart.y + heart.height / 2 });
    assert.equal(reached, true, `card ${i}: its heart is not what lies at its place`);
    if (i === 6) {
      await page.locator('#peek .peek-stage[data-state="ready"]').waitFor({ timeout: 15000 });
      await shot(page, 'peek-4-beside.png');
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#peek.on'));
    await page.waitForTimeout(1200);
    assert.equal(await page.locator('#peek.on').count(), 0, 'opened again under a resting pointer');
    await leaveAll();
  }
  assert.deepEqual(page.errors, []);
});

test('no preview while a dialog is open, nor under a pointer that has not moved since the screen changed', async () => {
  await toGrid();
  const card = page.locator('#grid .card[data-sku]').nth(2);
  const c = await centre(card);
  // The pointer comes to rest on a card and a dialog opens at once: the
  // pause ends while the dialog is in front, and nothing opens over it.
  await page.mouse.move(c.x, c.y, { steps: 3 });
  await page.evaluate(() => { window.tarn.showNotice('Bilgi'); });
  await page.locator('.confirm-modal.on').waitFor();
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('#peek.on').count(), 0);
  await shot(page, 'peek-3-dialog.png');
  await page.keyboard.press('Enter');
  await page.locator('.confirm-modal').waitFor({ state: 'detached' });

  // Another collection's cards come to lie under the resting pointer.
  const before = await card.getAttribute('data-sku');
  await page.locator('#railBody [data-filter="collection"] .rail-filter').nth(3).evaluate((b) => b.click());
  await page.waitForFunction((sku) => document.querySelectorAll('#grid .card[data-sku]')[2]?.dataset.sku !== sku, before);
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('#peek.on').count(), 0);

  // The first real movement over a card opens it.
  await page.mouse.move(c.x + 8, c.y + 4, { steps: 2 });
  await page.locator('#peek.on').waitFor({ timeout: 15000 });
  await leaveAll();
  assert.deepEqual(page.errors, []);
});
