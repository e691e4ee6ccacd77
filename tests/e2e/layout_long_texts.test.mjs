// Long texts in a 1280 x 800 page, in Chromium through browser mode against
// the stand-in's demo data: fields filled with the longest texts they take
// (one unbroken word, the worst case for wrapping) say their limit at the
// field, and no main screen of a designer or of an administrator scrolls
// sideways or pushes the product panel out of view. Screenshots:
// tests/e2e/artifacts/layout-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({ homePrefix: 'tarn-layout-' }, (s) => ({ backend, app, browser } = s));

// A text of `n` letters without a space.
const word = (n) => 'Nakkaştepeİğüş'.repeat(Math.ceil(n / 14)).slice(0, n);

// What scrolls sideways: the document, the main area, the product panel and
// every open window's card, each with its widths; empty when nothing does.
const sideways = (page) => page.evaluate(() => {
  const out = [];
  const check = (el, name) => {
    if (el && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) out.push(`${name}: ${el.scrollWidth} > ${el.clientWidth}`);
  };
  check(document.scrollingElement, 'document');
  check(document.getElementById('main'), '#main');
  check(document.getElementById('panel'), '#panel');
  for (const c of document.querySelectorAll('.modal.on .modal-card')) check(c, `#${c.closest('.modal').id || 'modal'} card`);
  // The panel stays in the window.
  const panel = document.getElementById('panel');
  if (panel && panel.classList.contains('open') && panel.getBoundingClientRect().right > window.innerWidth + 1) {
    out.push(`#panel ends at ${panel.getBoundingClientRect().right}`);
  }
  return out;
});

async function noSideways(page, where, name) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (name) await shot(page, name);
  assert.deepEqual(await sideways(page), [], where);
}

// Types `text` into `selector` as a paste would: the field keeps what its
// limit allows and says the limit while it has the focus.
async function fillFull(page, selector, max) {
  const field = page.locator(selector);
  await field.fill(word(max + 140));
  assert.equal((await field.inputValue()).length, max, `${selector} keeps ${max} letters`);
  const line = await field.evaluate((f) => {
    const ids = (f.getAttribute('aria-describedby') || '').split(/\s+/);
    const el = ids.map((id) => document.getElementById(id)).find((x) => x && x.classList.contains('field-limit'));
    return el ? el.textContent : null;
  });
  assert.equal(line, `En fazla ${max.toLocaleString('tr-TR')} karakter`, selector);
}

test('a designer\'s project with the longest name, client and note keeps every screen in the window', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await noSideways(page, 'home');

  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreate.on').waitFor();
  await fillFull(page, '#projectCreateName', 120);
  await fillFull(page, '#projectCreateClient', 160);
  await fillFull(page, '#projectCreateDescription', 2000);
  await noSideways(page, 'the new project window', 'layout-1-create.png');
  // Each full field keeps its line through a blur (the button below does
  // not move under a click); a shorter text takes it away.
  const lines = () => page.locator('#projectCreate .field-limit').count();
  assert.equal(await lines(), 3);
  await page.locator('#projectCreateName').press('End');
  await page.locator('#projectCreateName').press('Backspace');
  assert.equal(await lines(), 2);
  await page.locator('#projectCreateName').press('x');
  assert.equal(await lines(), 3);
  await page.locator('#projectCreateSubmit').click();
  await page.locator('#projectCreate').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => window.tarn.state.view === 'project');
  const projectId = await page.evaluate(() => window.tarn.state.projectId);
  await noSideways(page, 'the project', 'layout-2-project.png');

  // A product added to it, with the longest note.
  const sku = await page.evaluate(() => window.tarn.state.products[0].sku);
  await page.locator('#homeBtn').click();
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
  await noSideways(page, 'the grid with the panel');
  await page.locator('#panelBody button', { hasText: 'Projeye ekle' }).first().click();
  await page.locator('#projectPicker.on').waitFor();
  await noSideways(page, 'the project picker', 'layout-3-picker.png');
  await page.locator('#projectPickerList').selectOption(projectId);
  await page.locator('#projectPickerAdd').click();
  await page.locator('#projectPicker').waitFor({ state: 'hidden' });
  await page.locator(`#projectNav button[data-project-id="${projectId}"]`).click();
  await page.waitForFunction(() => window.tarn.state.view === 'project' && document.querySelectorAll('#grid [data-item-id]').length === 1);
  await page.locator('#grid [data-item-id] button', { hasText: 'Düzenle' }).first().click();
  await page.locator('#projectItemEdit.on').waitFor();
  await fillFull(page, '#projectItemNote', 1000);
  await page.locator('#projectItemSubmit').click();
  await page.locator('#projectItemEdit').waitFor({ state: 'hidden' });
  await noSideways(page, 'the project with its item', 'layout-4-project-item.png');

  await page.locator('#projectEditBtn').click();
  await page.locator('#projectRename.on').waitFor();
  await noSideways(page, 'the project editor');
  await page.keyboard.press('Escape');
  // The emptied form of a new project opens without the lines.
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreate.on').waitFor();
  assert.equal(await lines(), 0);
  await page.keyboard.press('Escape');
  await page.locator('#projectsBtn').click();
  await noSideways(page, 'the project list', 'layout-5-projects.png');
  await page.locator('#gearBtn').click();
  await page.locator('#settings.on').waitFor();
  await noSideways(page, 'the settings');
  await page.keyboard.press('Escape');
  assert.deepEqual(page.errors, []);
  await page.context().close();
  assert.equal((await app.invoke('auth_logout')).status, 200);
});

test('an administrator\'s windows with the longest texts stay in the window', { timeout: 240000 }, async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await noSideways(page, 'the administrator\'s home', 'layout-6-admin-home.png');

  await page.locator('#adminBtn').click();
  await page.locator('.modal.on').first().waitFor();
  for (const id of ['#admSku', '#admName', '#admCategory', '#admSubcategory', '#admTags']) {
    await page.locator(id).fill(word(300));
  }
  await noSideways(page, 'the upload window', 'layout-7-upload.png');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.modal.on'));

  await page.locator('#brandPanelBtn').click();
  await page.locator('.modal.on').first().waitFor();
  await noSideways(page, 'the brand panel', 'layout-8-brand-panel.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
