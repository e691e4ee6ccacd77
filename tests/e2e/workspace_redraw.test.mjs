// From outside, in Chromium through browser mode against the stand-in's demo
// data (deniz@tarn.local in Nordvik, the project "Moda Konut": three Nordvik
// items and two of Lume, drawn as placeholder cards): what a change and the
// loads after it draw again. A quantity changed through the item dialog
// redraws the card of that item; the other cards and the rail's project
// buttons stay the very nodes they were, after the change, after the load
// that sends it and after a load that brings nothing new.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand, refuseCommand } from './lib/app.mjs';
import { waitForToast, holdCommand, argsSent, openProject } from './lib/page.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local';
useBrowserSetup({}, async (s) => {
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, email);
});

const PROJECT = 'Moda Konut';

// Keeps the nodes on screen (the project's cards by item, the rail's project
// buttons) for a later comparison.
const keepNodes = (page) => page.evaluate(() => {
  window.__cards = new Map([...document.querySelectorAll('#grid > [data-item-id]')].map((c) => [c.dataset.itemId, c]));
  window.__nav = [...document.querySelectorAll('#projectNav [data-project-id]')];
});

// Which of the kept nodes are no longer the ones on screen: item ids, and
// 'nav' when a project button was made again.
const replacedNodes = (page) => page.evaluate(() => {
  const now = new Map([...document.querySelectorAll('#grid > [data-item-id]')].map((c) => [c.dataset.itemId, c]));
  const out = [...window.__cards].filter(([id, c]) => now.get(id) !== c).map(([id]) => id);
  const nav = [...document.querySelectorAll('#projectNav [data-project-id]')];
  if (nav.length !== window.__nav.length || nav.some((b, i) => b !== window.__nav[i])) out.push('nav');
  return out.sort();
});

// Enters Nordvik and opens the project, once its own load has drawn its
// three product cards.
async function openProjectWithItsCards(page) {
  await enterLoadedBrand(page, app, 'Nordvik Atelier');
  await openProject(page, PROJECT);
  await page.waitForFunction((n) => {
    const ws = window.tarn.state.workspace;
    const p = ws.projects.find((x) => x.name === n);
    return ws.itemsProject === p.id && ws.source === 'online' &&
      document.querySelectorAll('#grid > [data-item-id]:not(.ws-placeholder)').length === 3;
  }, PROJECT, { timeout: 60000 });
}

test('a quantity change redraws only its card, also once the loads after it are drawn', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  await enterLoadedBrand(page, app, 'Nordvik Atelier');
  await openProject(page, PROJECT);
  await page.waitForFunction(() => document.querySelectorAll('#grid > [data-item-id]').length === 5 &&
    document.querySelectorAll('#grid > .ws-placeholder').length === 2 &&
    !document.querySelector('#grid').textContent.includes('Katalog denetleniyor'), null, { timeout: 60000 });
  // The open project's own load has been drawn.
  await page.waitForFunction((n) => {
    const ws = window.tarn.state.workspace;
    const p = ws.projects.find((x) => x.name === n);
    return ws.itemsProject === p.id && ws.source === 'online';
  }, PROJECT, { timeout: 60000 });

  // A product card's item (its own "Düzenle") and a placeholder's ("Adet / not").
  const cases = [
    { card: '#grid > [data-item-id]:not(.ws-placeholder)', button: 'Düzenle', quantity: 7 },
    { card: '#grid > .ws-placeholder', button: 'Adet / not', quantity: 9 },
  ];
  for (const { card, button, quantity } of cases) {
    const target = page.locator(card).first();
    const itemId = await target.getAttribute('data-item-id');
    await keepNodes(page);
    await target.locator('.ws-mini', { hasText: button }).click();
    await page.locator('#projectItemEdit').waitFor({ state: 'visible' });
    await page.locator('#projectItemQty').fill(String(quantity));
    await page.locator('#projectItemSubmit').click();
    // The toast comes once the load that sends the change is drawn.
    await waitForToast(page, 'Proje kalemi güncellendi', 60000);
    await page.waitForFunction(([id, q]) => {
      const c = document.querySelector(`#grid > [data-item-id="${id}"]`);
      return !!c && c.textContent.includes(`${q} adet`);
    }, [itemId, quantity]);
    assert.deepEqual(await replacedNodes(page), [itemId], `${button}: only the changed item's card is new`);

    // The changed card's dialog starts from what was saved.
    await page.locator(`#grid > [data-item-id="${itemId}"] .ws-mini`, { hasText: button }).click();
    await page.locator('#projectItemEdit').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#projectItemQty').inputValue(), String(quantity));
    await page.locator('#projectItemEdit [data-close]').first().click();
    await page.locator('#projectItemEdit').waitFor({ state: 'hidden' });
  }

  // A load that brings nothing new (the project opened again) draws no card again.
  // (The page takes a load's answer and draws it in one go.)
  await keepNodes(page);
  await page.evaluate(() => { window.__held = window.tarn.state.workspace; });
  await openProject(page, PROJECT);
  await page.waitForFunction(() => window.tarn.state.workspace !== window.__held && window.tarn.state.workspace.source === 'online',
    null, { timeout: 60000 });
  assert.deepEqual(await replacedNodes(page), []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A card kept from an earlier drawing still gets the product's picture: one
// that could not be fetched when the card was drawn (no connection) is asked
// for again by the next drawing, as a card made anew would ask.
test('a kept card whose picture could not be fetched gets it at the next drawing', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  const refusal = await refuseCommand(page, 'ensure_image', 'sunucuyla bağlantı koptu');
  await openProjectWithItsCards(page);
  // Every card asked for its picture and was refused.
  await page.waitForFunction(() => [...document.querySelectorAll('#grid > [data-item-id]:not(.ws-placeholder)')]
    .every((c) => window.tarn.state.products.find((p) => p.sku === c.dataset.sku).pending?.size === 0), null, { timeout: 60000 });
  const pictured = () => page.evaluate(() => [...document.querySelectorAll('#grid > [data-item-id]:not(.ws-placeholder)')].map((c) => {
    const p = window.tarn.state.products.find((x) => x.sku === c.dataset.sku);
    const img = c.querySelector('.card-pic img');
    return !!img && p.pics.has(0) && img.getAttribute('src') === p.pics.get(0);
  }));
  assert.deepEqual(await pictured(), [false, false, false]);

  // The connection is back; the project opened again loads and draws.
  refusal.on = false;
  await page.evaluate(() => { window.__held = window.tarn.state.workspace; });
  await openProject(page, PROJECT);
  await page.waitForFunction(() => window.tarn.state.workspace !== window.__held && window.tarn.state.workspace.source === 'online',
    null, { timeout: 60000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#grid > [data-item-id]:not(.ws-placeholder)')].every((c) => {
    const p = window.tarn.state.products.find((x) => x.sku === c.dataset.sku);
    const img = c.querySelector('.card-pic img');
    return !!img && p.pics.has(0) && img.getAttribute('src') === p.pics.get(0);
  }), null, { timeout: 60000 }).catch(() => {});
  assert.deepEqual(await pictured(), [true, true, true]);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// "Kaydet" pressed again while its change is under way starts nothing more,
// also before the button looks busy; an answer that takes a while shows the
// button disabled, and the dialog closes once it comes.
test('a change pressed twice while its answer is on its way is made once', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  await openProjectWithItsCards(page);

  const hold = await holdCommand(page, 'workspace_mutate');
  hold.on = true;
  const changes = argsSent(page, 'workspace_mutate');
  const target = page.locator('#grid > [data-item-id]:not(.ws-placeholder)').nth(2);
  const itemId = await target.getAttribute('data-item-id');
  await target.locator('.ws-mini', { hasText: 'Düzenle' }).click();
  await page.locator('#projectItemEdit').waitFor({ state: 'visible' });
  await page.locator('#projectItemQty').fill('12');
  // Two presses in one go, then the form sent by Enter.
  await page.evaluate(() => {
    const b = document.querySelector('#projectItemSubmit');
    b.click();
    b.click();
  });
  await page.locator('#projectItemQty').press('Enter');
  await page.waitForFunction(() => document.querySelector('#projectItemSubmit').disabled, null, { timeout: 60000 });
  assert.equal(await page.locator('#projectItemEdit').isVisible(), true);
  hold.release();
  await waitForToast(page, 'Proje kalemi güncellendi', 60000);
  await page.locator('#projectItemEdit').waitFor({ state: 'hidden' });
  assert.equal(changes.length, 1);
  assert.equal(await page.locator('#projectItemSubmit').isDisabled(), false);
  await page.waitForFunction((id) => document.querySelector(`#grid > [data-item-id="${id}"]`)?.textContent.includes('12 adet'), itemId);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
