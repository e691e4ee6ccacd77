// A laptop's screen: the first screens and the main windows in a page of
// 1366 x 768, of 1280 x 720 and of the window's least size 1100 x 700, in
// Chromium through browser mode against the stand-in's demo data. Every
// control a user needs (button, field, link, tab) can be brought into view
// as a user would, by scrolling a box that scrolls, and is then inside the
// page and not covered: nothing lies past an edge, below a window's foot or
// in a box that does not scroll. Screenshots (1280 x 720):
// tests/e2e/artifacts/small-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  newAppPage, signInToBrand, signInToBrandChoice, useBrowserSetup,
} from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({ homePrefix: 'tarn-small-' }, (s) => ({ backend, app, browser } = s));

const SCREENS = [{ width: 1366, height: 768 }, { width: 1100, height: 700 }, { width: 1280, height: 720 }];

// The controls inside `scope` (a selector; the whole page when null) that a
// user cannot reach, each named with where it ends up. A control is scrolled
// into the middle of every box around it; a box the user cannot scroll (its
// overflow hidden, the page itself) must not have moved for that, and the
// control must then lie inside the page with its middle not covered by
// anything else. The scroll positions are put back after each control.
const unreachable = (page, scope) => page.evaluate((sel) => {
  const root = sel ? document.querySelector(sel) : document.body;
  if (!root) return [`${sel} is not there`];
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}` +
    `${el.textContent.trim() ? ' "' + el.textContent.trim().slice(0, 30) + '"' : ''}`;
  const scrollable = (el, axis) => {
    if (el === document.scrollingElement) return false;  // the page itself never scrolls
    const o = getComputedStyle(el)[axis === 'y' ? 'overflowY' : 'overflowX'];
    return o === 'auto' || o === 'scroll';
  };
  const out = [];
  const controls = root.querySelectorAll('button, input:not([type=hidden]):not([type=file]), select, textarea, a[href], [role=tab]');
  for (const el of controls) {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const first = el.getBoundingClientRect();
    if (first.width < 1 || first.height < 1) continue;
    const boxes = [];
    for (let a = el.parentElement; a; a = a.parentElement) boxes.push([a, a.scrollTop, a.scrollLeft]);
    const doc = document.scrollingElement;
    boxes.push([doc, doc.scrollTop, doc.scrollLeft]);
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const stuck = boxes.find(([a, top, left]) => (a.scrollTop !== top && !scrollable(a, 'y')) ||
      (a.scrollLeft !== left && !scrollable(a, 'x')));
    const r = el.getBoundingClientRect();
    const inside = r.left >= -1 && r.top >= -1 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const label = el.tagName === 'INPUT' ? el.closest('label') : null;
    const covered = !hit || !(el.contains(hit) || hit.contains(el) || (label && label.contains(hit)));
    if (stuck) out.push(`${name(el)}: only by scrolling ${name(stuck[0]).split(' ')[0]}, which does not scroll`);
    else if (!inside) out.push(`${name(el)}: at ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth} x ${innerHeight}`);
    else if (covered) out.push(`${name(el)}: under ${hit ? name(hit) : 'nothing'}`);
    for (const [a, top, left] of boxes) {
      a.scrollTop = top;
      a.scrollLeft = left;
    }
  }
  return out;
}, scope);

// Checks `scope` at each of the sizes (the page is resized in place) and
// keeps a picture of the last, 1280 x 720, as `small-<name>.png`, at which
// the page is left.
// A toast is a passing notice (the sign-in's note that the session cannot be
// kept on this computer comes with every sign-in here): where a window
// leaves it no free place it lies over the window's head for its few
// seconds, so the check waits for it to have gone.
async function reachableOnSmallScreens(page, where, scope = null, name = null) {
  await page.locator('#toast').waitFor({ state: 'hidden', timeout: 30000 });
  for (const size of SCREENS) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await unreachable(page, scope), [], `${where} at ${size.width} x ${size.height}`);
  }
  if (name) await shot(page, `small-${name}.png`);
}

test('a new user\'s first screens: sign-in card, code, legal step and text, onboarding, brand choice', { timeout: 240000 }, async () => {
  const page = await newAppPage(browser, SCREENS.at(-1));
  const email = 'kucuk.ekran@ofis.com.tr';
  await page.goto(app.url);
  await page.locator('#authEmail').waitFor();
  await reachableOnSmallScreens(page, 'the sign-in card', '#auth', 'signin');
  await page.locator('#authEmail').fill(email);
  await page.locator('#authSendBtn').click();
  await page.locator('#authStepCode').waitFor();
  await reachableOnSmallScreens(page, 'the code step', '#auth');
  await page.locator('#authCode').fill(await backend.lastCode(email));
  await page.locator('#authVerifyBtn').click();
  await page.locator('#authStepLegal').waitFor();
  await reachableOnSmallScreens(page, 'the legal step', '#auth', 'legal');
  await page.locator('[data-legal-doc="kvkk"]').click();
  await page.locator('#legalDialog').waitFor();
  await reachableOnSmallScreens(page, 'the legal text', '#legalDialog', 'legal-text');
  await page.locator('#legalDialogClose').click();
  await page.locator('#legalKvkkCheck').check();
  await page.locator('#legalPrivacyCheck').check();
  await page.locator('#authLegalAcceptBtn').click();
  await page.locator('#authStepOnboard').waitFor();
  await reachableOnSmallScreens(page, 'the onboarding', '#auth', 'onboarding');
  await page.locator('#obName').fill('Küçük Ekran');
  await page.locator('#obNext').click();
  await page.locator('.ob-option[data-value="architect"]').click();
  await reachableOnSmallScreens(page, 'the onboarding\'s second step', '#auth');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a designer\'s screens and windows', { timeout: 300000 }, async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, SCREENS.at(-1));
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  // The one-time release notes open over the brand choice.
  await page.locator('#releaseNotes.on').waitFor({ timeout: 60000 });
  await reachableOnSmallScreens(page, 'the release notes', '#releaseNotes', 'release-notes');
  await page.locator('#releaseNotesClose').click();
  await page.locator('#releaseNotes').waitFor({ state: 'hidden' });
  await reachableOnSmallScreens(page, 'the brand choice', '#brandPick', 'brand-choice');
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await reachableOnSmallScreens(page, 'the catalogue\'s home', '#app', 'home');

  const sku = await page.evaluate(() => window.tarn.state.products[0].sku);
  await page.locator('#q').fill(sku.slice(0, 4));
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
  await reachableOnSmallScreens(page, 'the grid with the product panel', '#app', 'panel');

  await page.locator('#projectsBtn').click();
  await page.waitForFunction(() => window.tarn.state.view === 'projects');
  await reachableOnSmallScreens(page, 'the project list', '#app', 'projects');
  await page.locator('#projectNav button[data-project-id]').first().click();
  await page.waitForFunction(() => window.tarn.state.view === 'project' && document.querySelector('#grid [data-item-id]'));
  await reachableOnSmallScreens(page, 'a project', '#app', 'project');

  for (const [button, modal, name] of [
    ['#projectPresentationBtn', '#presentationModal', 'presentation'],
    ['#projectQuoteBtn', '#priceRequestCreate', 'price-request'],
    ['#projectXlsxBtn', '#fileDialog', 'export-file-dialog'],
    ['#projectEditBtn', '#projectRename', 'project-edit'],
  ]) {
    await page.locator(button).click();
    await page.locator(`${modal}:not([hidden])`).waitFor();
    await reachableOnSmallScreens(page, `the window of ${button}`, modal, name);
    await page.keyboard.press('Escape');
    await page.locator(modal).waitFor({ state: 'hidden' });
  }

  await page.locator('#favoritesBtn').click();
  await page.waitForFunction(() => window.tarn.state.view === 'favorites');
  await reachableOnSmallScreens(page, 'the favourites', '#app', 'favorites');
  await page.locator('#gearBtn').click();
  await page.locator('#settings.on').waitFor();
  await reachableOnSmallScreens(page, 'the settings', '#settings', 'settings');
  await page.keyboard.press('Escape');
  await page.locator('#supportBtn').click();
  await page.locator('#supportModal.on').waitFor();
  await reachableOnSmallScreens(page, 'the support window', '#supportModal', 'support');
  await page.keyboard.press('Escape');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('an administrator\'s brand panel, upload, bulk upload and consoles', { timeout: 300000 }, async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, SCREENS.at(-1));
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await reachableOnSmallScreens(page, 'the administrator\'s home', '#app', 'admin-home');

  for (const [button, modal, name] of [
    ['#brandPanelBtn', '#brandPanel', 'brand-panel'],
    ['#adminBtn', '#admin', 'upload'],
    ['#prodAdminBtn', '#prodAdmin', 'products'],
    ['#collAdminBtn', '#collAdmin', 'collections'],
    ['#brandAdminBtn', '#brandConsole', 'brand-console'],
    ['#usersBtn', '#usersAdmin', 'users'],
    ['#pluginAdminBtn', '#pluginAdmin', 'plugin-admin'],
  ]) {
    await page.locator(button).click();
    await page.locator(`${modal}.on`).waitFor();
    await reachableOnSmallScreens(page, `the window of ${button}`, modal, name);
    if (modal === '#brandPanel') {
      // Each of its tabs, the statistics' tall tables included.
      for (const tab of await page.locator('#brandPanel [role=tab]:visible').all()) {
        await tab.click();
        await page.locator(`#${await tab.getAttribute('aria-controls')}:not([hidden])`).waitFor();
        await page.waitForTimeout(500);
        await reachableOnSmallScreens(page, `the brand panel's tab ${await tab.textContent()}`, modal);
      }
    }
    if (modal === '#admin') {
      await page.locator('#admBulkOpen').click();
      await page.locator('#bulkAdmin.on').waitFor();
      await reachableOnSmallScreens(page, 'the bulk upload', '#bulkAdmin', 'bulk');
      await page.keyboard.press('Escape');
      await page.locator('#bulkAdmin').waitFor({ state: 'hidden' });
      if (await page.locator('#admin.on').count()) await page.keyboard.press('Escape');
    } else {
      await page.keyboard.press('Escape');
    }
    await page.waitForFunction(() => !document.querySelector('.modal.on'));
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
