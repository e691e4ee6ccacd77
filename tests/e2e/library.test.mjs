// The library screens as a designer uses them, in Chromium through browser
// mode against the stand-in's demo catalogue: choosing a brand shows its
// splash, the status bar counts the catalogue once the grid holds it, the
// home page shows collection heroes and cards and builds more on
// scrolling, the rail's filters and a Turkish search narrow the grid, the rail
// collapses with its shortcut, the refresh button and a catalogue warning show
// their toasts, and with the stand-in stopped the catalogue opens offline.
// Screenshots: tests/e2e/artifacts/library-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrandChoice, closingReleaseNotes, useBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';
import { rmSync } from 'node:fs';
import path from 'node:path';

let backend;
let app;
let browser;
let page;
const email = 'deniz@tarn.local'; // architect at nordvik and lume

// One product written in capitals, for the Turkish search.
async function seedCapitals({ backend }) {
  const brands = await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } });
  const seeded = await backend.control('POST', 'seed', {
    table: 'products',
    rows: [{
      brand_id: brands.body[0].id, sku: 'NV-9001', name: 'IŞIK ASKISI', collection: 'Fjord', category: 'Aydınlatma',
      colors: ['KIRMIZI IŞIK'], materials: ['Metal'], w_cm: 30, d_cm: 30, h_cm: 180, version: '1', is_active: true,
    }],
  });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body));
}

useBrowserSetup({ prepare: seedCapitals }, async (s) => {
  ({ backend, app, browser } = s);
  page = await newAppPage(browser);
});

const text = (sel) => page.locator(sel).first().textContent();
const cardsIn = (sel) => page.locator(sel + ' .card:not(.skeleton)').count();
// The products of the grid: the grid builds only the rows near the view, so
// its products are counted through the page's state.
const gridTotal = () => page.evaluate(() => window.tarnLibrary.gridWindow.total);
const scrollMain = (to) => page.locator('#main').evaluate((m, y) => { m.scrollTop = y === 'end' ? m.scrollHeight : y; }, to);

async function waitText(sel, expected, timeout = 20000) {
  await page.waitForFunction(([s, t]) => {
    const e = document.querySelector(s);
    return !!e && (t instanceof RegExp ? t.test(e.textContent) : e.textContent === t);
  }, [sel, expected], { timeout });
}

// Records when the splash appears and disappears, and the theme it shows.
async function watchSplash() {
  await page.evaluate(() => {
    const splash = document.getElementById('brandSplash');
    window.__splash = { shown: null, hidden: null, ink: null, initials: null };
    new MutationObserver(() => {
      const s = window.__splash;
      if (!splash.hidden && s.shown === null) {
        s.shown = performance.now();
        s.ink = document.documentElement.style.getPropertyValue('--ink');
        s.initials = document.getElementById('splashInitials').textContent;
      }
      if (splash.hidden && s.shown !== null && s.hidden === null) s.hidden = performance.now();
    }).observe(splash, { attributes: true, attributeFilter: ['hidden', 'class'] });
  });
}

// Holds the page's first read of the brand's catalogue that follows a full
// refresh: `reached` settles once it is held, `release` lets it go on,
// `stop` takes the hold away.
async function holdReadAfterRefresh(p, brand) {
  let refreshed = false;
  let held = false;
  let release;
  const gate = new Promise((r) => { release = r; });
  let reachedNow;
  const reached = new Promise((r) => { reachedNow = r; });
  const onRefresh = async (route) => {
    const response = await route.fetch({ timeout: 180000 });
    refreshed = true;
    await route.fulfill({ response });
  };
  const onRead = async (route) => {
    const args = JSON.parse(route.request().postData() || '{}');
    if (refreshed && !held && args.brand === brand) {
      held = true;
      reachedNow();
      await gate;
    }
    await route.continue();
  };
  await p.route('**/ipc/catalog_refresh', onRefresh);
  await p.route('**/ipc/catalog_read', onRead);
  return {
    reached,
    release,
    stop: async () => {
      await p.unroute('**/ipc/catalog_refresh', onRefresh);
      await p.unroute('**/ipc/catalog_read', onRead);
    },
  };
}

test('the library walk: splash, home, scrolling, filters, search, rail, refresh, warning', async () => {
  await signInToBrandChoice(page, app, backend, email);
  const firstRead = await holdReadAfterRefresh(page, 'nordvik');

  // Choosing the brand: the splash in its colours for at least 2 s. What is
  // new in this version shows once on the way: closed.
  await watchSplash();
  await closingReleaseNotes(page, async () => {
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor();
    assert.equal(await text('#splashName'), 'Nordvik Atelier');
    assert.equal(await text('#splashInitials'), 'NA');
    await shot(page, 'library-1-splash.png');
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  });
  const splash = await page.evaluate(() => window.__splash);
  assert.equal(splash.ink, '#1F2A30');
  assert.equal(splash.initials, 'NA');
  assert.ok(splash.hidden - splash.shown >= 2000, `splash shown for ${splash.hidden - splash.shown} ms`);

  // The theme stays: dark ground, so the page's controls are dark too.
  assert.equal(await page.evaluate(() => document.documentElement.style.colorScheme), 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--logo-invert')), '0');

  // The first full refresh of the session brings the whole catalogue. Until
  // the grid has read it, the footer does not count it: the grid is still
  // empty (the footer used to say "katalog güncel · N ürün" here).
  await firstRead.reached;
  assert.equal(await page.evaluate(() => window.tarn.state.products.length), 0);
  assert.equal(await text('#footSync'), 'senkron ediliyor…');
  await shot(page, 'library-1b-before-the-grid.png');
  firstRead.release();
  await waitText('#footSync', /^katalog güncel · \d+ ürün$/);
  await firstRead.stop();
  const total = await page.evaluate(() => window.tarn.state.products.length);
  assert.ok(total > 300, `${total} products`);
  assert.equal(await text('#footSync'), `katalog güncel · ${total} ürün`);

  // Home: heroes in the brand's order, the first pieces only, the recent strip.
  const sections = await page.locator('#homeFlow .coll-section').evaluateAll((s) => s.map((e) => e.dataset.collection));
  assert.deepEqual(sections, ['Fjord']); // the first pieces are Fjord's hero and cards
  assert.equal(await text('#homeFlow .coll-eyebrow'), 'Koleksiyon');
  assert.equal(await text('#homeFlow .coll-all'), 'Tümünü gör');
  const firstCards = await cardsIn('#homeFlow');
  assert.ok(firstCards > 0 && firstCards <= 27, `${firstCards} cards at first`);
  assert.equal(await text('.home-strip-title'), 'Yeni eklenenler');
  assert.equal(await cardsIn('.home-strip'), 6);
  assert.equal(await text('#railFoot .rail-foot-name'), 'Nordvik Atelier');
  await shot(page, 'library-2-home.png');

  // Scrolling builds more pieces.
  for (let i = 0; i < 4; i += 1) {
    await page.locator('#main').evaluate((m) => { m.scrollTop = m.scrollHeight; });
    await page.waitForTimeout(150);
  }
  const moreCards = await cardsIn('#homeFlow');
  assert.ok(moreCards > firstCards, `${moreCards} cards after scrolling`);
  const later = await page.locator('#homeFlow .coll-section').evaluateAll((s) => s.map((e) => e.dataset.collection));
  assert.deepEqual(later.slice(0, 2), ['Fjord', 'Linnea']);
  await shot(page, 'library-3-home-scrolled.png');

  // A hero's button opens its collection.
  await page.locator('#main').evaluate((m) => { m.scrollTop = 0; });
  await page.locator('#homeFlow .coll-section[data-collection="Linnea"] .coll-all').click();
  await waitText('#gridTitle', 'Linnea koleksiyonu');
  const linnea = await page.evaluate(() => window.tarn.state.products.filter((p) => p.collection === 'Linnea').length);
  assert.equal(await gridTotal(), linnea);
  assert.equal(await text('#gridMeta'), `${linnea} ürün`);
  await shot(page, 'library-4-collection.png');

  // Category after collection: all chairs of the brand, not only Linnea's.
  await page.locator('.rail-group[data-filter="category"] .rail-filter', { hasText: 'Sandalye' }).click();
  await waitText('#gridTitle', 'Sandalye');
  const chairs = await page.evaluate(() => window.tarn.state.products.filter((p) => p.category === 'Sandalye').length);
  assert.equal(await gridTotal(), chairs);
  const chairCollections = await page.locator('#grid .card-coll').evaluateAll((e) => new Set(e.map((x) => x.textContent)).size);
  assert.ok(chairCollections > 1);
  assert.equal(await page.locator('.rail-group[data-filter="category"] .rail-filter[aria-pressed="true"] .rail-label').textContent(), 'Sandalye');

  // The host filter, then the whole grid (its speed is a row of scripts/bench).
  await page.locator('.rail-filter', { hasText: 'SketchUp modeli olanlar' }).click();
  assert.equal(await page.locator('.rail-filter[aria-pressed="true"]', { hasText: 'SketchUp' }).count(), 1);
  await page.locator('.rail-filter', { hasText: 'SketchUp modeli olanlar' }).click();
  await page.locator('.rail-group[data-filter="category"] .rail-filter').first().click();
  assert.equal(await gridTotal(), total);
  await page.waitForTimeout(300);
  await shot(page, 'library-5-grid.png');

  // The whole grid builds only the rows near the view; its scroll bar is the
  // whole grid's: scrolling to the end shows the last products, and a card
  // that holds the keyboard focus stays focused while it is scrolled away.
  const built = await cardsIn('#grid');
  assert.ok(built > 0 && built < total / 2, `${built} of ${total} cards built`);
  const firstCard = page.locator('#grid .card[data-index="0"]');
  const firstSku = await firstCard.getAttribute('data-sku');
  await firstCard.focus();
  await scrollMain('end');
  await page.locator(`#grid .card[data-index="${total - 1}"]`).waitFor();
  assert.ok(await cardsIn('#grid') < total / 2);
  const focused = await page.evaluate(() => ({ sku: document.activeElement.dataset.sku, connected: document.activeElement.isConnected }));
  assert.deepEqual(focused, { sku: firstSku, connected: true });
  const lastBox = await page.locator(`#grid .card[data-index="${total - 1}"]`).boundingBox();
  assert.ok(lastBox.y + lastBox.height <= 860, 'the last card is in view at the end');
  await shot(page, 'library-5b-grid-end.png');
  // Back at the top the focused card is in its place, the first of its row,
  // and back in the grid's flow once the focus leaves it.
  await scrollMain(0);
  await page.locator('#grid .card[data-index="1"]').waitFor();
  const place = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const [a, b] = [document.activeElement, document.querySelector('#grid .card[data-index="1"]')];
    return { sku: a.dataset.sku, sameRow: Math.abs(box(a).top - box(b).top) < 1, before: box(a).right <= box(b).left };
  });
  assert.deepEqual(place, { sku: firstSku, sameRow: true, before: true });
  await page.evaluate(() => document.activeElement.blur());
  assert.equal(await page.locator('#grid .pinned').count(), 0);
  assert.equal(await page.locator('#grid > *').first().getAttribute('data-sku'), firstSku);
  const pictures = await page.evaluate(() => window.tarnLibrary.imageStats.maxInFlight);
  assert.ok(pictures <= 3, `${pictures} picture requests at once`);

  // Search in Turkish: lower-case ış finds the product written in capitals.
  await page.locator('#q').fill('ış');
  await waitText('#gridMeta', /^\d+ ürün$/);
  assert.ok(await page.evaluate(() => window.tarnLibrary.gridWindow.indexOf('NV-9001')) >= 0);
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'grid');
  await page.locator('#q').fill('ışık askısı');
  assert.deepEqual(await page.locator('#grid .card-name').allTextContents(), ['IŞIK ASKISI']);
  await shot(page, 'library-6-search.png');
  await page.locator('#q').fill('yok-böyle-bir-ürün');
  assert.equal(await text('#grid .grid-empty'), 'Eşleşen ürün yok. Filtreleri değiştirin veya aramayı temizleyin.');
  await page.locator('#q').fill('');
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'home');

  // The rail collapses and opens with Ctrl+B, and remembers it.
  await page.keyboard.press('Control+b');
  assert.equal(await page.locator('#app').evaluate((a) => a.classList.contains('rail-collapsed')), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarn.railCollapsed')), '1');
  assert.equal(await page.locator('#railToggle').getAttribute('aria-label'), 'Kenar çubuğunu göster');
  assert.equal(await page.locator('#railToggle').getAttribute('title'), 'Kenar çubuğunu göster (Ctrl+B)');
  await page.waitForTimeout(350);
  await shot(page, 'library-7-rail-collapsed.png');
  await page.keyboard.press('Control+b');
  assert.equal(await page.locator('#app').evaluate((a) => a.classList.contains('rail-collapsed')), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarn.railCollapsed')), '0');

  // The refresh button: spins, then the toast with the product count.
  await page.locator('#syncBtn').click();
  await waitText('#toast .toast-title', 'Katalog yenilendi');
  assert.equal(await text('#toast .toast-text'), `${total} ürün`);
  assert.equal(await page.locator('#syncBtn').isDisabled(), false);
  await shot(page, 'library-8-refreshed.png');

  // A warning from a synchronisation, its lost connection said as offline.
  assert.ok([200, 204].includes(await app.emit('catalog-warning', { brand: 'nordvik', message: 'koleksiyonlar güncellenemedi: ağ hatası' })));
  await waitText('#toast .toast-title', 'Katalog uyarısı');
  assert.equal(await text('#toast .toast-text'), 'koleksiyonlar güncellenemedi: çevrimdışı — sunucuya bağlanılamadı');
  assert.deepEqual(page.errors, []);
});

test('a catalogue file lost on the computer comes back whole, and the footer does not call its products changes', async () => {
  const total = await page.evaluate(() => window.tarn.state.products.length);
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  // Gone while the stamp of the last synchronisation stays: the next one is
  // a delta, which the back end runs whole.
  rmSync(path.join(app.home.dataRoot, 'catalog', 'nordvik.json'));
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await waitText('#footSync', /^(katalog güncel|senkron · \d+ değişiklik)/, 60000);
  assert.equal(await page.evaluate(() => window.tarn.state.products.length), total);
  assert.equal(await text('#footSync'), `katalog güncel · ${total} ürün`);
  assert.deepEqual(page.errors, []);
});

test('with the stand-in stopped the catalogue opens offline from its local copy', async () => {
  await backend.stop();
  backend = null;
  await page.reload();
  await page.locator('#brandPick').waitFor({ timeout: 30000 });
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#app').waitFor({ timeout: 60000 });
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  assert.equal(await text('#netState'), 'çevrimdışı');
  await page.locator('#homeFlow .card:not(.skeleton)').first().waitFor();
  assert.ok((await page.locator('#railFoot').textContent()).includes('çevrimdışı'));
  assert.equal(await page.evaluate(() => window.tarn.state.products.length > 300), true);
  await shot(page, 'library-9-offline.png');

  // A brand never fetched on this computer is not called empty offline.
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: 'Lume' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await waitText('#homeStrip .home-empty', 'Katalog alınamadı; bu bilgisayarda bu markanın ürünü yok.');
  await shot(page, 'library-9b-offline-unfetched.png');
  assert.deepEqual(page.errors, []);
});

test('material picker: typing cam lists glass entries and not Çam; çam lists Çam; chips and legacy values', async () => {
  const context = await browser.newContext({ viewport: { width: 900, height: 700 } });
  const p = await context.newPage();
  const errors = [];
  p.on('pageerror', (e) => errors.push(e.message));
  await p.goto(app.url);
  await p.evaluate(async () => {
    await window.TarnMaterials.ready;
    const form = document.createElement('div');
    form.style.cssText = 'position:fixed;z-index:200;left:20px;top:60px;width:360px;padding:16px;background:var(--ink)';
    form.innerHTML = '<input id="pm" data-material-input><input id="pc" data-color-input>';
    document.body.append(form);
    window.TarnMaterials.scan();
    window.TarnColors.scan();
  });
  const search = p.locator('#pm ~ .mp-search');
  await search.fill('cam');
  const labels = () => p.locator('#pm ~ .mp-list .mp-label').allTextContents();
  assert.deepEqual(await labels(), ['Cam', 'Temperli cam', 'Ayna', 'Fiberglas']);
  await shot(p, 'library-10-material-picker.png');
  await search.fill('çam');
  assert.deepEqual(await labels(), ['Çam']);
  // A screen that arrives while she types (here the brand choice, which
  // puts the focus on a brand card) leaves her caret where it is: the Enter
  // she presses next picks Çam and opens no brand.
  const focusWas = await p.evaluate(() => {
    window.tarn.screens.showBrandPick(null);
    return document.activeElement.className;
  });
  assert.equal(focusWas, 'mp-search');
  await p.keyboard.press('Enter');
  assert.equal(await p.locator('#pm').inputValue(), 'Çam');
  await p.evaluate(() => window.TarnMaterials.setValues('pm', ['meşe', 'Oak', 'Eski kaplama']));
  assert.equal(await p.locator('#pm').inputValue(), 'Meşe, Eski kaplama');
  assert.equal(await p.locator('#pm ~ .mp-chips .mp-chip.legacy .mp-legacy').textContent(), 'eski');
  assert.equal(await p.locator('#pm ~ .mp-hint').textContent(), 'Eski değerler korunur; isterseniz listeden standart materyalle değiştirin.');
  await search.fill('ceviz');
  const pending = await p.evaluate(() => { try { window.TarnMaterials.getValues('pm'); return null; } catch (e) { return e.message; } });
  assert.equal(pending, 'Yazdığınız materyal adını listeden seçin veya arama kutusunu temizleyin.');
  await p.evaluate(() => window.TarnColors.setValues('pc', ['KIRMIZI', 'navy']));
  assert.equal(await p.locator('#pc').inputValue(), 'Kırmızı, Lacivert');
  assert.equal(await p.evaluate(() => window.TarnColors.find('off white').label), 'Beyaz');
  await shot(p, 'library-11-pickers.png');
  assert.deepEqual(errors, []);
  await context.close();
});
