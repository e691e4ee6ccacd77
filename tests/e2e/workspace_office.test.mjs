// An office's workspace in Chromium through browser mode against the
// stand-in's demo data at 1366×768: deniz@tarn.local with two hundred
// projects more (one of them, "Ofis Salonu", of 200 items: Kestrel pieces
// she has no access to, products Nordvik has taken out of its catalogue,
// Lume's and Nordvik's own). The rail keeps the rest of its buttons in reach
// and its project list folds; the price request window ticks only what a
// price can be asked for; a rename made on another computer reaches the
// rail while she browses the catalogue. Screenshots:
// tests/e2e/artifacts/office-*.png.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand, startBrowserMode } from './lib/app.mjs';
import { shot, openProject, scriptCommands, waitForToast, until, pageWait, holdCommand } from './lib/page.mjs';

const EMAIL = 'deniz@tarn.local';
const BIG = 'Ofis Salonu';

let backend;
let app;
let browser;
let other = null;  // the program of another computer
after(() => other?.stop());
useBrowserSetup({
  prepare: async ({ backend: lb }) => {
    const seed = async (projects, items) => {
      const r = await lb.control('POST', 'seed-workspace', { email: EMAIL, projects, items, favorites: 0 });
      assert.equal(r.status, 201, r.text);
    };
    // The 200 first products by code: Kestrel's 18, Lume's 24, Nordvik's
    // first 158, three of them taken out of the catalogue.
    await seed(1, 200);
    const renamed = await lb.control('POST', 'update', { table: 'user_projects', match: { name: 'Proje 001' }, set: { name: BIG } });
    assert.equal(renamed.body.updated, 1, renamed.text);
    await seed(198, 1);
  },
}, async (s) => {
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, EMAIL);
});

// What the rail shows: where its parts lie against its own visible area.
const railLook = (page) => page.evaluate(() => {
  const rail = document.querySelector('#rail').getBoundingClientRect();
  const nav = document.querySelector('#projectNav');
  const box = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: r.height };
  };
  const shown = [...nav.querySelectorAll('[data-project-id]')].filter((b) => b.getClientRects().length > 0);
  return {
    railBottom: rail.bottom, railScrolled: document.querySelector('#rail').scrollTop,
    nav: { ...box('projectNav'), scrolls: nav.scrollHeight > nav.clientHeight },
    favorites: box('favoritesBtn'), requests: box('priceRequestsBtn'), plugins: box('pluginsBtn'),
    shown: shown.map((b) => b.textContent),
    pressed: nav.querySelector('[aria-pressed="true"]')?.textContent ?? null,
    fold: document.querySelector('#projectNavFold').getAttribute('aria-expanded'),
  };
});

// Whether the rail's button of the open project lies inside the list's view.
const openInSight = (page) => page.evaluate(() => {
  const nav = document.querySelector('#projectNav');
  const b = nav.querySelector('[aria-pressed="true"]');
  if (!b || b.getClientRects().length === 0) return false;
  const n = nav.getBoundingClientRect();
  const r = b.getBoundingClientRect();
  return r.top >= n.top - 1 && r.bottom <= n.bottom + 1;
});

async function officePage(options = {}) {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true, ...options });
  await enterLoadedBrand(page, app, 'Nordvik Atelier');
  await page.waitForFunction(() => document.querySelectorAll('#projectNav [data-project-id]').length === 201, null, { timeout: 60000 });
  return page;
}

test('with 201 active projects the rail keeps its other buttons in reach, its list folds, the open project shows', { timeout: 300000 }, async () => {
  const page = await officePage();
  let look = await railLook(page);
  // Favoriler, Fiyat talepleri and Tarn Plugins lie within the rail as it
  // first shows, the list above them scrolls by itself.
  assert.equal(look.railScrolled, 0);
  for (const part of ['favorites', 'requests', 'plugins']) {
    assert.ok(look[part].height > 0 && look[part].bottom <= look.railBottom, `${part}: ${JSON.stringify(look)}`);
  }
  assert.ok(look.nav.scrolls && look.nav.height <= 768 * 0.4, JSON.stringify(look.nav));
  assert.equal(look.fold, 'true');
  await shot(page, 'office-rail-open.png');

  // A project far down the list, opened from the project list: its rail
  // button is brought into the list's view, pressed.
  await page.locator('#projectsBtn').click();
  await page.locator('#grid .project-card-name', { hasText: /^Proje 190$/ }).waitFor();
  await openProject(page, 'Proje 190', '#grid .project-card-name');
  await until('the open project in the rail', () => openInSight(page));
  assert.equal((await railLook(page)).pressed, 'Proje 190');

  // Folded, the list shows the open project alone; unfolded, all of them
  // again with the open one in sight.
  await page.locator('#projectNavFold').click();
  look = await railLook(page);
  assert.equal(look.fold, 'false');
  assert.deepEqual(look.shown, ['Proje 190']);
  assert.ok(look.favorites.top - look.nav.bottom < 40, JSON.stringify(look));
  await shot(page, 'office-rail-folded.png');
  // Leaving the project leaves nothing of the list.
  await page.locator('#favoritesBtn').click();
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Favoriler');
  assert.deepEqual((await railLook(page)).shown, []);
  await page.locator('#projectsBtn').click();
  await openProject(page, 'Proje 190', '#grid .project-card-name');
  await page.locator('#projectNavFold').click();
  look = await railLook(page);
  assert.equal(look.fold, 'true');
  assert.equal(look.shown.length, 201);
  assert.ok(await openInSight(page), 'the open project out of the list\'s view');

  // The keyboard: the list is one stop of Tab, at the open project, between
  // "+" and Favoriler; the arrows move within it, Enter opens.
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
  await page.locator('#projectNewBtn').focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Proje 190');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'favoritesBtn');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'Proje 190');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Proje 189');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Proje 189');
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'Proje 198');
  await page.keyboard.press('End');
  assert.equal(await focused(), 'Moda Konut');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the price request of a 200-item project ticks only what a price can be asked for, and says why', { timeout: 300000 }, async () => {
  const page = await officePage();
  // A project of one Kestrel piece: nothing can be asked, nothing can be sent.
  await openProject(page, 'Proje 120');
  await page.locator('#projectQuoteBtn').click();
  await page.waitForFunction(() => document.querySelector('#priceCreateCount')?.textContent === '0 kalem seçili · 1 kalem için fiyat istenemez',
    null, { timeout: 60000 });
  for (const id of ['#priceCreateAll', '#priceCreateNone', '#priceCreateSubmit']) assert.equal(await page.locator(id).isDisabled(), true, id);
  await page.locator('#priceCreateCancel').click();
  await page.locator('#priceRequestCreate').waitFor({ state: 'hidden' });

  const id = await openProject(page, BIG);
  await page.waitForFunction((p) => window.tarn.state.workspace.itemsProject === p &&
    window.tarn.state.workspace.items.filter((i) => i.project_id === p).length === 200, id, { timeout: 60000 });
  await page.locator('#projectQuoteBtn').click();
  await page.locator('#priceRequestCreate.on').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#priceCreateItems .price-item').length === 200);
  await page.waitForFunction(() => document.querySelector('#priceCreateCount')?.textContent.endsWith('istenemez'), null, { timeout: 60000 });

  const rows = await page.locator('#priceCreateItems .price-item').evaluateAll((ls) => ls.map((l) => {
    const tick = l.querySelector('input');
    return {
      brand: l.querySelector('.price-item-text').firstChild.textContent.replace(/ · $/, ''),
      ticked: tick.checked, locked: tick.disabled, why: l.querySelector('.price-item-why')?.textContent ?? '',
    };
  }));
  const of = (brand) => rows.filter((r) => r.brand === brand);
  // Kestrel: products the service does not show her, never ticked, no brand
  // named by the name they were stored with.
  assert.equal(of('Kestrel Home').length, 18);
  assert.ok(of('Kestrel Home').every((r) => !r.ticked && r.locked && r.why === 'Katalog erişimi yok veya ürün kaldırıldı.'),
    JSON.stringify(of('Kestrel Home')[0]));
  // Nordvik: the products taken out of its catalogue are not ticked and say so.
  const removed = of('Nordvik Atelier').filter((r) => !r.ticked);
  assert.equal(removed.length, 3, JSON.stringify(removed));
  assert.ok(removed.every((r) => !r.locked &&
    r.why === 'Ürün bu bilgisayardaki Nordvik Atelier kataloğunda yok; katalogdan kaldırılmış olabilir.'));
  assert.ok(of('Nordvik Atelier').filter((r) => r.ticked).every((r) => r.why === ''));
  // Lume, hers, ticked; its catalogue has never been brought here, which the rows say.
  assert.equal(of('Lume Mobilya').length, 24);
  assert.ok(of('Lume Mobilya').every((r) => r.ticked && r.why.startsWith('Lume Mobilya kataloğu bu bilgisayarda yok')));
  assert.equal(await page.locator('#priceCreateCount').textContent(), '179 kalem seçili · 18 kalem için fiyat istenemez');
  await shot(page, 'office-price-pick.png');

  // "Hiçbirini seçme" unticks every row; sending then asks for nothing.
  const calls = await scriptCommands(page, { price_request_create: [] });
  await page.locator('#priceCreateNone').click();
  assert.equal(await page.locator('#priceCreateItems input:checked').count(), 0);
  assert.equal(await page.locator('#priceCreateCount').textContent(), '0 kalem seçili · 18 kalem için fiyat istenemez');
  await page.locator('#priceCreateSubmit').click();
  assert.equal(await waitForToast(page, 'Ürün seçin'), 'En az bir proje kalemi gerekli.');
  // "Tümünü seç" ticks every row a price can be asked for, none of Kestrel's.
  await page.locator('#priceCreateAll').click();
  assert.equal(await page.locator('#priceCreateItems input:checked').count(), 182);
  await page.locator('#priceCreateSubmit').click();
  await until('the request', () => calls.some((c) => c.name === 'price_request_create'));
  const sent = calls.find((c) => c.name === 'price_request_create').args;
  const kestrel = await page.evaluate((p) => window.tarn.state.workspace.items
    .filter((i) => i.project_id === p && i.snapshot_brand === 'Kestrel Home').map((i) => i.id), id);
  assert.equal(sent.itemIds.length, 182);
  assert.ok(!sent.itemIds.some((i) => kestrel.includes(i)));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A request sent from one project whose answer comes while the window is
// open for another: the answer is said, and the window she has open now
// stays as it is (open, its send still locked where nothing can be asked).
test('a price request answered while the window is open for another project leaves that window as it is', { timeout: 300000 }, async () => {
  const page = await officePage();
  const id = await openProject(page, BIG);
  await page.waitForFunction((p) => window.tarn.state.workspace.itemsProject === p &&
    window.tarn.state.workspace.items.filter((i) => i.project_id === p).length === 200, id, { timeout: 60000 });
  await page.locator('#projectQuoteBtn').click();
  await page.locator('#priceRequestCreate.on #priceCreateSubmit:enabled').waitFor({ timeout: 60000 });
  const hold = await holdCommand(page, 'price_request_create');
  hold.on = true;
  await page.locator('#priceCreateSubmit').click();
  await until('the request held', () => hold.waiting === 1);
  await page.locator('#priceCreateCancel').click();
  await page.locator('#priceRequestCreate').waitFor({ state: 'hidden' });

  await openProject(page, 'Proje 120');
  await page.locator('#projectQuoteBtn').click();
  await page.waitForFunction(() => document.querySelector('#priceCreateCount')?.textContent === '0 kalem seçili · 1 kalem için fiyat istenemez',
    null, { timeout: 60000 });
  hold.release();
  assert.match(await waitForToast(page, 'Fiyat talebi gönderildi', 60000), /marka için ayrı talep oluşturuldu/);
  assert.equal(await page.locator('#priceRequestCreate.on').isVisible(), true);
  assert.equal(await page.locator('#priceCreateSubmit').isDisabled(), true);
  assert.equal(await page.locator('#priceRequestsModal.on').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a project renamed on another computer is renamed in the rail while she browses the catalogue', { timeout: 300000 }, async () => {
  const page = await officePage({ clock: true });
  await page.locator('#homeBtn').click();
  const before = 'Karaköy Ofis';
  const after = 'Karaköy Ofis · Kat 3';
  await page.locator('#projectNav button', { hasText: before }).waitFor();
  await page.locator('#home .card[data-sku]').first().waitFor();

  // A reload that brings nothing new draws nothing again: the home page's
  // cards stay the nodes they were.
  const answered = [];
  page.on('response', (r) => { if (r.url().endsWith('/ipc/workspace_load')) answered.push(r); });
  await page.evaluate(() => { window.__card = document.querySelector('#home .card[data-sku]'); });
  await page.clock.fastForward(31000);
  await until('a reload answered', () => answered.length > 0, 60000);
  await pageWait(page, 500);
  assert.equal(await page.evaluate(() => window.__card.isConnected), true, 'the home page was drawn again');

  // The other computer: the same user in a program of its own.
  other = await startBrowserMode({ env: backend.env });
  await signInByCommands(other, backend, EMAIL);
  const loaded = await other.invoke('workspace_load');
  const project = loaded.body.data.projects.find((p) => p.name === before);
  const edit = await other.invoke('workspace_mutate', {
    kind: 'project_edit',
    payload: { project_id: project.id, name: after, client_name: project.client_name, description: project.description },
  });
  assert.equal(edit.status, 200, JSON.stringify(edit.body));
  assert.equal((await other.invoke('workspace_load')).body.source, 'online');

  // Still on the home page: the next reload brings the name into the rail,
  // whose button keeps the keyboard's focus it had.
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'home');
  await page.locator('#projectNav button', { hasText: /^Karaköy Ofis$/ }).focus();
  await page.clock.fastForward(31000);
  await page.waitForFunction((n) => [...document.querySelectorAll('#projectNav button')].some((b) => b.textContent === n),
    after, { timeout: 60000 });
  assert.equal(await page.locator('#projectNav button', { hasText: /^Karaköy Ofis$/ }).count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), after);
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'home');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('browsing a long grid: the rail\'s reloads and a heart leave the grid where she is', { timeout: 300000 }, async () => {
  const page = await officePage({ clock: true });
  await page.locator('#rail button', { hasText: 'Tümü' }).first().click();
  await page.locator('#grid .card[data-sku]').first().waitFor();
  const where = () => page.evaluate(() => ({
    top: document.querySelector('#main').scrollTop,
    focused: document.activeElement === window.__card && window.__card.isConnected,
  }));
  // Far down the grid, a card in view with the keyboard's focus.
  await page.evaluate(() => { document.querySelector('#main').scrollTop = 2400; });
  await pageWait(page, 300);
  const sku = await page.evaluate(() => {
    const card = [...document.querySelectorAll('#grid .card[data-sku]')].find((c) => {
      const r = c.getBoundingClientRect();
      return r.top > 120 && r.bottom < innerHeight - 40;
    });
    card.focus();
    window.__card = card;
    return card.dataset.sku;
  });
  assert.deepEqual(await where(), { top: 2400, focused: true });

  // Another computer renames a project: the rail follows, the grid is not
  // drawn again (the card is the node it was, with the focus), nor scrolled.
  other ??= await startBrowserMode({ env: backend.env });
  await signInByCommands(other, backend, EMAIL);
  const project = (await other.invoke('workspace_load')).body.data.projects.find((p) => p.name === 'Proje 150');
  const edit = await other.invoke('workspace_mutate', {
    kind: 'project_edit', payload: { project_id: project.id, name: 'Proje 150 · Kat 2', client_name: null, description: null },
  });
  assert.equal(edit.status, 200, JSON.stringify(edit.body));
  assert.equal((await other.invoke('workspace_load')).body.source, 'online');
  await page.clock.fastForward(31000);
  await page.waitForFunction(() => [...document.querySelectorAll('#projectNav button')].some((b) => b.textContent === 'Proje 150 · Kat 2'),
    null, { timeout: 60000 });
  await pageWait(page, 500);
  assert.deepEqual(await where(), { top: 2400, focused: true });

  // Her own favourite, from the panel and then taken away by the card's
  // heart (its one favourite variant): the grid is drawn again around the
  // changed heart, with the card where it was on screen (a line above it
  // that comes and goes, the sync badge, may move it by its height) and
  // the pressed heart keeping the focus.
  const cardTop = () => page.evaluate((k) => document.querySelector(`#grid .card[data-sku="${k}"]`)?.getBoundingClientRect().top ?? null, sku);
  await page.keyboard.press('Enter');
  await page.locator('#favoriteBtn', { hasText: 'Favoriye ekle' }).waitFor();
  await pageWait(page, 500);
  const onScreen = await cardTop();
  assert.ok(onScreen > 100 && onScreen < 700, String(onScreen));
  const near = async () => {
    const now = await cardTop();
    assert.ok(now !== null && Math.abs(now - onScreen) <= 40, `the card moved from ${onScreen} to ${now}`);
  };
  await page.locator('#favoriteBtn').click();
  await waitForToast(page, 'Favorilere eklendi');
  await until('the favourite', () => page.evaluate(() => document.querySelector('#favoriteBtn')?.textContent === 'Favoride'));
  await pageWait(page, 500);
  await near();
  const heart = page.locator(`#grid .card[data-sku="${sku}"] .card-heart`);
  const name = await page.evaluate((k) => window.tarn.state.products.find((p) => p.sku === k).name, sku);
  assert.equal(await heart.getAttribute('aria-label'), `${name} favorilerden çıkar`);
  await heart.focus();
  await page.keyboard.press('Enter');
  await waitForToast(page, 'Favorilerden çıkarıldı');
  await until('the heart emptied', async () => (await heart.textContent()) === '♡');
  await pageWait(page, 500);
  await near();
  assert.equal(await page.evaluate((k) => document.activeElement?.matches(`.card[data-sku="${k}"] .card-heart`), sku), true,
    'the heart pressed lost the focus');

  // The same on the home page, drawn anew around the heart.
  await page.locator('#homeBtn').click();
  const first = page.locator('#home .card[data-sku]').first();
  await first.click();
  await page.locator('#favoriteBtn', { hasText: 'Favoriye ekle' }).click();
  await waitForToast(page, 'Favorilere eklendi');
  const homeHeart = page.locator('#home .card[data-sku]').first().locator('.card-heart');
  await until('the home card\'s heart', async () => (await homeHeart.textContent()) === '♥');
  await homeHeart.focus();
  await page.keyboard.press('Enter');
  await until('the home card\'s heart emptied', async () => (await homeHeart.textContent()) === '♡');
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#home .card[data-sku] .card-heart')), true,
    'the heart pressed on the home page lost the focus');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
