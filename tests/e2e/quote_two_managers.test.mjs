// Two managers of nordvik quote one request at once, against one stand-in:
// the manager in Chromium through one program, the administrator (another
// manager of nordvik) through the commands of a second program with a
// folder of its own. A save from the editor opened before the other's save
// is refused in the editor, which says what the quote is now beside the
// manager's own values, loads the current quote on request and puts the
// manager's values back; a save of the other's that lands just after hers
// is said too. Screenshots: tests/e2e/artifacts/quote-conflict-*.png.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  newAppPage, signInToBrand, signInByCommands, startBrowserMode, tempHome, useBrowserSetup, enterBrandFromChoice,
} from './lib/app.mjs';
import { shot, waitForToast, clearToast } from './lib/page.mjs';

const MANAGER = 'manager@tarn.local';
const OTHER = 'admin@tarn.local';
const PROJECT = 'Ortak Teklif';

let backend;
let app;
let browser;
let other;   // the second program, signed in as OTHER
let request; // the request both quote
useBrowserSetup({ dialogs: [] }, async (s) => {
  ({ backend, app, browser } = s);
  const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
  const seed = async (table, rows) => {
    const r = await backend.control('POST', 'seed', { table, rows });
    assert.equal(r.status, 201, r.text);
    return r.body;
  };
  const [deniz] = await select('profiles', { email: 'deniz@tarn.local' });
  const [nordvik] = await select('brands', { slug: 'nordvik' });
  [request] = await seed('price_requests', [{
    profile_id: deniz.id, brand_id: nordvik.id, snapshot_project_name: PROJECT, status: 'submitted',
  }]);
  await seed('price_request_items', [
    { request_id: request.id, snapshot_sku: 'NV-KNP-1', snapshot_name: 'Fjord Kanepe', snapshot_brand: 'Nordvik', quantity: 2 },
    { request_id: request.id, snapshot_sku: 'NV-SHP-2', snapshot_name: 'Fjord Sehpa', snapshot_brand: 'Nordvik', quantity: 1 },
  ]);
  other = await startBrowserMode({ home: tempHome(), env: backend.env });
  await signInByCommands(other, backend, OTHER);
});
after(() => other?.stop());

// The quote stored now, as the other manager reads it.
async function stored() {
  return (await other.invoke('price_quote_get', { requestId: request.id })).body;
}

// The other manager saves the quote as an editor opened now would.
async function otherSaves(currency, prices, publish) {
  const quote = (await other.invoke('price_quote_get', { requestId: request.id })).body;
  const items = (await other.invoke('price_request_items', { requestId: request.id })).body;
  const saved = await other.invoke('price_quote_save', {
    brand: 'nordvik', requestId: request.id, currency, note: null, publish, taxEnabled: false, taxIncluded: false, taxRate: 0,
    lines: items.map((item, i) => ({ id: item.id, unit_price: prices[i], note: null })),
    seenUpdatedAt: quote ? quote.updated_at : '',
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
}

const box = (page) => page.locator('#bpQuoteConflict');
const text = (page, id) => page.locator(id).textContent();

test('a save over the other manager\'s newer quote is refused in the editor, which offers both', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, MANAGER, 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await page.locator('#brandPanelBtn').click();
  await page.locator('#bpTabQuotes').click();
  await page.locator('#bpQuoteList .bpq-entry', { hasText: PROJECT }).click();
  await page.locator('#bpQuoteEditor').waitFor();

  // The manager prices in EUR while the other manager saves a TRY draft.
  await page.locator('#bpQuoteCurrency').fill('EUR');
  const prices = page.locator('#bpQuoteRows .bpq-price');
  await prices.nth(0).fill('1.000');
  await prices.nth(1).fill('500');
  await otherSaves('TRY', ['600.00', '300.00'], false);
  await page.locator('#bpQuoteDraft').click();

  await box(page).waitFor();
  assert.equal(await text(page, '#bpQuoteConflictTitle'),
    'Kaydınız yapılmadı: bu teklif siz açtıktan sonra başka bir oturumda kaydedildi.');
  await page.waitForFunction(() => document.getElementById('bpQuoteConflictNow').textContent.includes('TRY'));
  assert.match(await text(page, '#bpQuoteConflictNow'),
    /^Sunucudaki teklif: taslak, son kayıt \d\d\.\d\d\.\d{4} \d\d:\d\d · TRY · genel toplam 1\.500,00 TRY · 2\/2 kalem fiyatlı\.$/);
  assert.equal(await text(page, '#bpQuoteConflictMine'),
    'Sizin değerleriniz: EUR · genel toplam 2.500,00 EUR · 2/2 kalem fiyatlı.');
  assert.deepEqual(await page.locator('#bpQuoteConflictLineList li').allTextContents(),
    ['Fjord Kanepe · 1.000 EUR', 'Fjord Sehpa · 500 EUR']);
  assert.match(await text(page, '#bpQuoteConflictState'), /^Kimin kaydettiğini sunucu bildirmiyor/);
  // Nothing was written over the other's draft, and pressed again it would
  // be refused again: the save buttons wait for the current quote.
  assert.equal((await stored()).currency, 'TRY');
  assert.equal(await page.locator('#bpQuoteDraft').isDisabled(), true);
  assert.equal(await page.locator('#bpQuotePublish').isDisabled(), true);
  assert.equal(await page.locator('#bpQuoteCurrency').inputValue(), 'EUR');
  assert.equal(await page.locator('#bpQuoteErr').isVisible(), false);
  await shot(page, 'quote-conflict-refused.png');
  await page.setViewportSize({ width: 1366, height: 768 });
  await box(page).scrollIntoViewIfNeeded();
  await shot(page, 'quote-conflict-refused-1366.png');

  // The current quote in the form; the manager's values kept to put back.
  await page.locator('#bpQuoteConflictLoad').click();
  await page.waitForFunction(() => document.getElementById('bpQuoteCurrency').value === 'TRY');
  assert.deepEqual(await prices.evaluateAll((ps) => ps.map((p) => p.value)), ['600,00', '300,00']);
  assert.equal(await page.locator('#bpQuoteMeta').textContent().then((t) => t.endsWith('Taslak hazırlanıyor')), true);
  assert.match(await text(page, '#bpQuoteConflictState'), /^Formda şimdi sunucudaki teklif görünüyor\./);
  assert.equal(await page.locator('#bpQuoteConflictMineBtn').isVisible(), true);
  assert.equal(await page.locator('#bpQuoteDraft').isDisabled(), false);
  await box(page).scrollIntoViewIfNeeded();
  await shot(page, 'quote-conflict-loaded-1366.png');
  await page.locator('#bpQuoteConflictMineBtn').click();
  assert.equal(await box(page).isVisible(), false);
  assert.equal(await page.locator('#bpQuoteCurrency').inputValue(), 'EUR');
  assert.deepEqual(await prices.evaluateAll((ps) => ps.map((p) => p.value)), ['1.000', '500']);
  await clearToast(page);
  await page.locator('#bpQuoteDraft').click();
  assert.equal(await waitForToast(page, 'Taslak kaydedildi'), PROJECT);
  assert.equal((await stored()).currency, 'EUR');

  // The other manager's save lands between her next save and the editor's
  // read of it: the form shows his quote, and says so.
  let between = true;
  await page.route('**/ipc/price_quote_get', async (route) => {
    if (between) {
      between = false;
      await otherSaves('TRY', ['650.00', '300.00'], false);
    }
    await route.continue();
  });
  await prices.nth(1).fill('550');
  await clearToast(page);
  await page.locator('#bpQuoteDraft').click();
  assert.equal(await waitForToast(page, 'Taslak kaydedildi'), PROJECT);
  await box(page).waitFor();
  assert.equal(await text(page, '#bpQuoteConflictTitle'),
    'Kaydınız yapıldı, ancak hemen ardından bu teklif başka bir oturumda yeniden kaydedildi.');
  assert.equal(await page.locator('#bpQuoteCurrency').inputValue(), 'TRY');
  assert.equal(await text(page, '#bpQuoteConflictMine'), 'Sizin değerleriniz: EUR · genel toplam 2.550,00 EUR · 2/2 kalem fiyatlı.');
  await page.unroute('**/ipc/price_quote_get');
  await page.locator('#bpQuoteConflictMineBtn').click();
  assert.equal(await page.locator('#bpQuoteCurrency').inputValue(), 'EUR');

  // The other manager publishes his own quote over it (he read it first);
  // the manager's editor, still on her EUR draft, is refused with that.
  await otherSaves('TRY', ['700.00', '300.00'], true);
  await page.locator('#bpQuotePublish').click();
  await page.locator('.confirm-modal.on button', { hasText: 'Yayımla' }).click();
  await box(page).waitFor();
  await page.waitForFunction(() => document.getElementById('bpQuoteConflictNow').textContent.includes('yayımlandı'));
  assert.match(await text(page, '#bpQuoteConflictNow'), /^Sunucudaki teklif: yayımlandı, son kayıt .* · TRY · genel toplam 1\.700,00 TRY/);
  assert.equal(await text(page, '#bpQuoteConflictLoad'), 'Yayımlanan teklifi göster');
  // The request no longer waits for the brand: the tab's count, read with
  // the quote, says so.
  await page.locator('#bpQuoteBadge').waitFor({ state: 'hidden' });
  const published = await stored();
  assert.equal(published.currency, 'TRY');
  assert.ok(published.published_at);
  await page.locator('#bpQuoteConflictLoad').click();
  await page.waitForFunction(() => document.getElementById('bpQuoteMeta').textContent.endsWith('Teklif yayımlandı'));
  assert.equal(await page.locator('#bpQuoteDraft').isVisible(), false);
  assert.equal(await page.locator('#bpQuoteConflictMineBtn').isVisible(), false);
  assert.match(await text(page, '#bpQuoteConflictState'), /Yayımlanan teklif değiştirilemez\.$/);
  assert.equal(await text(page, '#bpQuoteConflictMine'), 'Sizin değerleriniz: EUR · genel toplam 2.550,00 EUR · 2/2 kalem fiyatlı.');
  await page.locator('.bpq-conflict-lines summary').click();
  await box(page).scrollIntoViewIfNeeded();
  await shot(page, 'quote-conflict-published-1366.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// A save of her own whose quote the editor never read back (the read after
// it failed, or the save's own answer was lost and its outcome is not known)
// is not taken for another session's: no box says someone saved over it,
// and her next save goes through; a quote another session saved meanwhile
// is still refused.
test('her own save whose quote was never read back is not taken for another session\'s', async () => {
  const [mine] = (await backend.control('POST', 'seed', { table: 'price_requests', rows: [{
    profile_id: request.profile_id, brand_id: request.brand_id, snapshot_project_name: 'Kendi Kaydı', status: 'submitted',
  }] })).body;
  await backend.control('POST', 'seed', { table: 'price_request_items', rows: [
    { request_id: mine.id, snapshot_sku: 'NV-KNP-1', snapshot_name: 'Fjord Kanepe', snapshot_brand: 'Nordvik', quantity: 1 },
  ] });
  const storedPrice = async () => (await other.invoke('price_quote_get', { requestId: mine.id })).body?.lines[0].unit_price;
  await signInByCommands(app, backend, MANAGER);
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await page.locator('#brandPanelBtn').click();
  await page.locator('#bpTabQuotes').click();
  await page.locator('#bpQuoteList .bpq-entry', { hasText: 'Kendi Kaydı' }).click();
  await page.locator('#bpQuoteEditor').waitFor();
  await page.locator('#bpQuoteCurrency').fill('EUR');
  const price = page.locator('#bpQuoteRows .bpq-price');
  const unknown = 'Teklifin kaydının sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, teklif kaydedilmiş olabilir. '
    + 'Talebi yeniden açarak bakabilirsiniz; yeniden gönderirseniz ikinci kez yapılmaz.';
  // The save reaches the program and is done; what comes back is lost.
  const lose = { command: null, reply: null };
  for (const command of ['price_quote_get', 'price_quote_save']) {
    await page.route(`**/ipc/${command}`, async (route) => {
      if (lose.command !== command) return route.continue();
      lose.command = null;
      if (command === 'price_quote_save') await route.fetch();
      return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(lose.reply) });
    });
  }
  const loseOnce = (command, reply) => Object.assign(lose, { command, reply });
  const saveDraft = async () => {
    await clearToast(page);
    await page.locator('#bpQuoteDraft').click();
    await page.locator('#bpQuoteDraft:enabled').waitFor();
  };
  let n = 100;
  for (const [what, command, reply] of [
    ['the quote not read back', 'price_quote_get', 'ağ hatası: bağlantı kesildi'],
    ['the outcome not known', 'price_quote_save', unknown],
  ]) {
    await price.first().fill(String(n));
    await loseOnce(command, reply);
    await saveDraft();
    assert.equal(await storedPrice(), `${n}.00`, what);
    assert.equal(await box(page).isVisible(), false, what);
    // Changed and saved again: her own quote is the one the editor stands on.
    await price.first().fill(String(n + 1));
    await saveDraft();
    assert.equal(await waitForToast(page, 'Taslak kaydedildi'), 'Kendi Kaydı', what);
    assert.equal(await storedPrice(), `${n + 1}.00`, what);
    assert.equal(await box(page).isVisible(), false, what);
    n += 100;
  }
  // Not known again, and another session saves over it meanwhile: hers is
  // refused, as over any other session's quote.
  await price.first().fill('400');
  await loseOnce('price_quote_save', unknown);
  await saveDraft();
  const quote = (await other.invoke('price_quote_get', { requestId: mine.id })).body;
  const items = (await other.invoke('price_request_items', { requestId: mine.id })).body;
  assert.equal((await other.invoke('price_quote_save', {
    brand: 'nordvik', requestId: mine.id, currency: 'TRY', note: null, publish: false, taxEnabled: false, taxIncluded: false,
    taxRate: 0, lines: [{ id: items[0].id, unit_price: '999.00', note: null }], seenUpdatedAt: quote.updated_at,
  })).status, 200);
  await price.first().fill('401');
  await page.locator('#bpQuoteDraft').click();
  await box(page).waitFor();
  assert.equal(await text(page, '#bpQuoteConflictTitle'),
    'Kaydınız yapılmadı: bu teklif siz açtıktan sonra başka bir oturumda kaydedildi.');
  assert.equal(await storedPrice(), '999.00');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
