// The price request windows and the quote editor in Chromium through browser
// mode against the stand-in's demo data, as the two sides use them:
// deniz@tarn.local asks nordvik and lume for prices from "Moda Konut" (first
// while a change waits, then once it is sent); nordvik's manager finds the
// request behind the panel's dot, prices it in the editor and publishes;
// deniz sees the prices and saves the quote PDF. Last, the `price_quotes`
// switch off. Screenshots: tests/e2e/artifacts/price-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { newAppPage, signInToBrand, dialogScript, useBrowserSetup } from './lib/app.mjs';
import { shot, waitForToast, clearToast, openProject } from './lib/page.mjs';
import { quoteCents, quoteMoney, storedCents, quoteTaxTotals } from '../../src/app/brand/quote-money.js';

const DENIZ = 'deniz@tarn.local';
const MANAGER = 'manager@tarn.local';
const PROJECT = 'Moda Konut';
const RENAMED = 'Moda Konut Salon';

let backend;
let app;
let home;
let browser;
let expectedTotal; // the published grand total, as the editor wrote it

useBrowserSetup({ dialogs: [] }, (s) => ({ backend, app, home, browser } = s));

// A page of its own signed in as `email` with `brandName` open; the program
// keeps one session, so the previous user signs out first.
async function signedIn(email, brandName) {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, email, brandName);
  return page;
}

test('deniz waits for a pending change, then asks nordvik and lume for prices', async () => {
  const page = await signedIn(DENIZ, 'Nordvik Atelier');
  await openProject(page, PROJECT);
  assert.equal(await page.locator('#projectQuoteBtn').isVisible(), true);

  // A change made while the stand-in is away waits in the queue.
  await backend.pause();
  try {
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRenameName').fill(RENAMED);
    await page.locator('#projectRenameSubmit').click();
    await waitForToast(page, 'Değişiklik bu bilgisayarda kaydedildi', 60000);
    await page.waitForFunction(() => window.tarn.state.workspace.pendingCount > 0);
    await page.locator('#projectQuoteBtn').click();
    await page.locator('#priceRequestCreate.on').waitFor();
    assert.equal(await page.locator('#priceCreateSubmit').isDisabled(), true);
    assert.equal(await page.locator('#priceCreateSyncNote').isVisible(), true);
    await shot(page, 'price-create-waiting.png');
    await page.locator('#priceCreateCancel').click();
    await page.locator('#priceRequestCreate').waitFor({ state: 'hidden' });
  } finally {
    await backend.resume();
  }
  await page.locator('#projectsBtn').click();
  await page.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0, null, { timeout: 20000 });
  await openProject(page, RENAMED);

  await page.locator('#projectQuoteBtn').click();
  await page.locator('#priceRequestCreate.on').waitFor();
  assert.equal(await page.locator('#priceCreateSyncNote').isVisible(), false);
  // The send opens once the window knows which rows a price can be asked for.
  await page.locator('#priceRequestCreate.on #priceCreateSubmit:enabled').waitFor({ timeout: 30000 });
  const rows = await page.locator('#priceCreateItems .price-item').allTextContents();
  assert.ok(rows.some((r) => r.startsWith('Nordvik')) && rows.some((r) => r.startsWith('Lume')), JSON.stringify(rows));
  assert.equal(await page.locator('#priceCreateItems input:checked').count(), rows.length);
  await page.locator('#priceCreateMessage').fill('<b>Salon</b> için teslim Mart sonu');
  await shot(page, 'price-create.png');
  await page.locator('#priceCreateSubmit').click();
  assert.equal(await waitForToast(page, 'Fiyat talebi gönderildi'), '2 marka için ayrı talep oluşturuldu.');
  await page.locator('#priceRequestsModal.on').waitFor();
  await page.locator('#priceRequestCreate').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.querySelectorAll('#priceRequestList .price-request-card').length === 2);
  assert.deepEqual(await page.locator('#priceRequestList .price-request-name').allTextContents(), [RENAMED, RENAMED]);
  // Each card names its brand and its status in Turkish.
  const heads = await page.locator('#priceRequestList .support-ticket-head').evaluateAll((hs) => hs.map((h) => [
    h.querySelector('.price-request-brand').textContent, h.querySelector('.price-request-status').textContent,
  ]));
  assert.deepEqual(heads.sort(), [['Lume Mobilya', 'Gönderildi'], ['Nordvik Atelier', 'Gönderildi']]);
  // deniz manages no brand: no brand tab.
  assert.equal(await page.locator('#priceManagerTab').isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('nordvik\'s manager prices the request in the editor, saves a draft and publishes', async () => {
  const page = await signedIn(MANAGER, 'Nordvik Atelier');
  // The entry has settled (it empties the panel's lists when it applies the
  // brand's role).
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  // The dot counts the new request with the brand's pending applications.
  const pending = (await app.invoke('brand_admin_pending_count', { brand: 'nordvik' })).body;
  await page.waitForFunction((n) => document.getElementById('brandPanelBtn').dataset.count === String(n), pending + 1);
  await page.locator('#brandPanelBtn').click();
  await page.locator('#bpTabQuotes').click();
  await page.locator('#bpQuoteList .bpq-entry').first().waitFor();
  assert.equal(await page.locator('#bpQuoteBadge').textContent(), '1');
  assert.equal(await page.locator('#bpQuoteList .bpq-entry').count(), 1);
  assert.equal(await page.locator('#bpQuoteList .bpq-entry-status').textContent(), 'Yeni talep');
  await page.locator('#bpQuoteList .bpq-entry').click();
  await page.locator('#bpQuoteEditor').waitFor();
  assert.equal(await page.locator('#bpQuoteProject').textContent(), RENAMED);
  assert.equal(await page.locator('#bpQuoteMessage').textContent(), 'Müşteri notu: <b>Salon</b> için teslim Mart sonu');
  assert.equal(await page.locator('#bpQuoteBrandName').textContent(), 'Nordvik Atelier');
  await page.locator('#bpQuoteBrandLogo').waitFor();

  const prices = page.locator('#bpQuoteRows .bpq-price');
  const n = await prices.count();
  assert.ok(n >= 1);
  // No currency yet: the currency field says what it needs, nothing can be
  // published; prices may be typed already.
  const currency = page.locator('#bpQuoteCurrency');
  const currencySaid = () => page.locator('#bpQuoteCurrencyMsg').textContent();
  assert.equal(await currencySaid(), 'Para birimi seçin: TRY, EUR, USD veya GBP gibi üç harfli kod');
  assert.equal(await prices.first().isDisabled(), false);
  assert.equal(await page.locator('#bpQuotePublish').isDisabled(), true);
  const quantities = (await page.locator('#bpQuoteRows .bpq-qty').allTextContents()).map((q) => BigInt(q));
  // The first price in Turkish notation, with a thousands point.
  const typed = quantities.map((_, i) => (i === 0 ? '1.250,75' : String(100 + i)));
  const cents = typed.map(quoteCents);
  for (let i = 0; i < n; i++) await prices.nth(i).fill(typed[i]);

  // A sign, a local name or a made-up code is refused at the field, with the
  // codes meant; the buttons wait for a code in use.
  const refused = [
    ['TL', 'Para birimini kodla yazın: “TL” için TRY'],
    ['₺', 'Para birimini kodla yazın: “₺” için TRY'],
    ['ABC', 'ABC bilinen bir para birimi kodu değil; TRY, EUR, USD veya GBP gibi bir kod seçin'],
  ];
  for (const [text, said] of refused) {
    await currency.fill(text);
    assert.equal(await currencySaid(), said, text);
    assert.equal(await currency.getAttribute('aria-invalid'), 'true');
    assert.equal(await page.locator('#bpQuoteDraft').isDisabled(), true, text);
    assert.equal(await page.locator('#bpQuoteTotal').textContent(), '—');
    if (text === 'TL') {
      await page.locator('#bpPaneQuotes').evaluate((p) => p.scrollTo(0, 0));
      await page.setViewportSize({ width: 1280, height: 800 });
      await shot(page, 'price-quote-currency-refused.png');
      await page.setViewportSize({ width: 1360, height: 900 });
    }
  }
  assert.equal(await page.locator('#bpQuoteErr').isVisible(), false);

  // A currency change keeps the typed prices.
  await currency.fill('EUR');
  assert.equal(await page.locator('#bpQuoteCurrencyMsg').isVisible(), false);
  assert.equal(await currency.getAttribute('aria-invalid'), null);
  assert.equal(await page.locator('#bpQuoteRows .bpq-line-total').first().textContent(), quoteMoney(cents[0] * quantities[0], 'EUR'));
  await currency.fill('TRY');
  for (let i = 0; i < n; i++) assert.equal(await prices.nth(i).inputValue(), typed[i]);
  assert.equal(await page.locator('#bpQuoteRows .bpq-line-total').first().textContent(), quoteMoney(cents[0] * quantities[0], 'TRY'));
  assert.equal(await page.locator('#toast .toast-title', { hasText: 'Para birimi değişti' }).count(), 0);

  // An amount either notation could mean is refused at its field, not read
  // a hundred or a thousand times off.
  for (const ambiguous of ['3.20', '0.125']) {
    await prices.first().fill(ambiguous);
    const msg = page.locator('#bpQuoteRows .bpq-row').first().locator('.bpq-msg');
    assert.equal(await msg.textContent(), 'Tutar iki türlü okunabilir; kuruşu virgülle (3,20), binlikleri noktayla (1.250) yazın');
    assert.equal(await page.locator('#bpQuoteRows .bpq-line-total').first().textContent(), '—');
    assert.equal(await page.locator('#bpQuotePublish').isDisabled(), true);
    if (ambiguous === '3.20') {
      await page.setViewportSize({ width: 1280, height: 800 });
      await prices.first().scrollIntoViewIfNeeded();
      await shot(page, 'price-quote-ambiguous-amount.png');
      await page.setViewportSize({ width: 1360, height: 900 });
    }
  }
  await page.locator('#bpQuoteTaxEnabled').check();
  await prices.first().fill(typed[0]);
  const lines = cents.map((c, i) => c * quantities[i]);
  const sum = lines.reduce((a, b) => a + b, 0n);
  const tax = (sum * 2000n + 5000n) / 10000n;
  expectedTotal = quoteMoney(sum + tax, 'TRY');
  assert.deepEqual(await page.locator('#bpQuoteRows .bpq-line-total').allTextContents(), lines.map((l) => quoteMoney(l, 'TRY')));
  assert.equal(await page.locator('#bpQuoteTaxLabel').textContent(), 'Vergi (%20)');
  assert.equal(await page.locator('#bpQuoteSubtotal').textContent(), quoteMoney(sum, 'TRY'));
  assert.equal(await page.locator('#bpQuoteTax').textContent(), quoteMoney(tax, 'TRY'));
  assert.equal(await page.locator('#bpQuoteTotal').textContent(), expectedTotal);
  assert.match(await page.locator('.bpq-grand').innerText(), /^GENEL TOPLAM/);
  assert.equal(await page.locator('#bpQuotePdf').isDisabled(), true);
  assert.equal(await page.locator('#bpQuoteIncomplete').isVisible(), false);

  // A price out of bounds or below zero is named at its field; no totals
  // are shown while it is refused, and the line under them names the item.
  if (n >= 2) {
    await prices.nth(1).fill('99999999999999');
    const msg = page.locator('#bpQuoteRows .bpq-row').nth(1).locator('.bpq-msg');
    assert.equal(await msg.textContent(), 'Birim fiyat 0 ile 999.999.999,99 arasında olmalı');
    assert.equal(await prices.nth(1).getAttribute('aria-invalid'), 'true');
    const refusedName = await page.locator('#bpQuoteRows .bpq-row').nth(1).locator('.bpq-product b').textContent();
    assert.equal(await page.locator('#bpQuoteIncomplete').textContent(),
      `Toplam hesaplanmadı: “${refusedName}” kaleminin birim fiyatı geçersiz; düzeltilince hesaplanır.`);
    for (const id of ['#bpQuoteSubtotal', '#bpQuoteTax', '#bpQuoteTotal']) assert.equal(await page.locator(id).textContent(), '—', id);
    assert.equal(await page.locator('#bpQuotePublish').isDisabled(), true);
    await prices.nth(1).fill('-5');
    assert.equal(await msg.textContent(), 'Birim fiyat 0 ile 999.999.999,99 arasında olmalı');
    await page.locator('#bpQuoteDraft').click();
    assert.match(await page.locator('#bpQuoteErr').textContent(), /^İşaretli birim fiyatı düzeltin: Birim fiyat 0 ile/);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('bpq-price')), true);
    await shot(page, 'price-quote-refused.png');
    await prices.nth(1).fill(typed[1]);
    assert.equal(await msg.isVisible(), false);
    assert.equal(await page.locator('#bpQuoteIncomplete').isVisible(), false);
  }

  // A draft saved with tax off keeps its rate.
  await page.locator('#bpQuoteTaxEnabled').uncheck();
  await clearToast(page);
  await page.locator('#bpQuoteDraft').click();
  assert.equal(await waitForToast(page, 'Taslak kaydedildi'), RENAMED);
  await page.waitForFunction(() => document.getElementById('bpQuoteMeta').textContent.endsWith('Taslak hazırlanıyor'));
  assert.equal(await page.locator('#bpQuoteTaxRate').inputValue(), '20');
  assert.equal(await page.locator('#bpQuoteTaxEnabled').isChecked(), false);
  await page.locator('#bpQuoteTaxEnabled').check();
  assert.equal(await page.locator('#bpQuoteTotal').textContent(), expectedTotal);

  await clearToast(page);
  await page.locator('#bpQuoteDraft').click();
  assert.equal(await waitForToast(page, 'Taslak kaydedildi'), RENAMED);
  // The header said so already after the first draft: the editor is read
  // back once its PDF button follows the saved quote.
  await page.waitForFunction(() => document.getElementById('bpQuoteMeta').textContent.endsWith('Taslak hazırlanıyor'));
  await page.waitForFunction(() => !document.getElementById('bpQuotePdf').disabled, null, { timeout: 20000 });
  assert.equal(await page.locator('#bpQuoteTotal').textContent(), expectedTotal);
  // The saved quote holds what the editor read: its total is the editor's.
  const list = (await app.invoke('price_request_list', { managerBrand: 'nordvik' })).body;
  const saved = (await app.invoke('price_quote_get', { requestId: list[0].id })).body;
  assert.equal(saved.tax_rate, 20);
  const items = (await app.invoke('price_request_items', { requestId: list[0].id })).body;
  const savedSum = items.reduce((a, item) => a + storedCents(saved.lines.find((l) => l.id === item.id).unit_price)
    * BigInt(item.quantity), 0n);
  assert.equal(saved.lines.find((l) => l.id === items[0].id).unit_price, '1250.75');
  const savedTotals = quoteTaxTotals(savedSum, { enabled: saved.tax_enabled, included: saved.tax_included, basisPoints: 2000n });
  assert.equal(quoteMoney(savedTotals.total, 'TRY'), expectedTotal);
  await page.locator('#bpPaneQuotes').evaluate((p) => p.scrollTo(0, 0));
  await shot(page, 'price-quote-draft.png');

  // Publishing cannot be undone: it asks first, and only "Yayımla" publishes.
  await page.locator('#bpQuotePublish').click();
  await page.locator('.confirm-modal.on').waitFor();
  assert.equal(await page.locator('.confirm-modal').count(), 1);
  assert.match(await page.locator('.confirm-modal.on .confirm-text').textContent(), /^Teklif yayımlansın mı\?/);
  await page.locator('.confirm-modal.on button', { hasText: 'Vazgeç' }).click();
  await page.locator('.confirm-modal').waitFor({ state: 'detached' });
  assert.equal(await page.locator('#bpQuoteMeta').textContent().then((t) => t.endsWith('Taslak hazırlanıyor')), true);
  await page.locator('#bpQuotePublish').click();
  await page.locator('.confirm-modal.on button', { hasText: 'Yayımla' }).click();
  assert.equal(await waitForToast(page, 'Teklif yayımlandı'), RENAMED);
  await page.waitForFunction(() => document.getElementById('bpQuoteMeta').textContent.endsWith('Teklif yayımlandı'));
  assert.equal(await page.locator('#bpQuoteDraft').isVisible(), false);
  assert.equal(await page.locator('#bpQuotePublish').isVisible(), false);
  assert.equal(await page.locator('#bpQuoteCurrency').isDisabled(), true);
  assert.equal(await prices.first().isDisabled(), true);
  assert.equal(await page.locator('#bpQuotePdf').isEnabled(), true);
  assert.equal(await page.locator('#bpQuoteTotal').textContent(), expectedTotal);
  await page.locator('#bpPaneQuotes').evaluate((p) => p.scrollTo(0, 0));
  await shot(page, 'price-quote-locked.png');
  // No request waits any more: the badge goes.
  await page.waitForFunction(() => document.getElementById('bpQuoteBadge').hidden);

  // The rail's requests window shows the brand's requests in its own tab and
  // leads into the editor.
  await page.locator('#bpClose').click();
  await page.locator('#priceRequestsBtn').click();
  await page.locator('#priceManagerTab').click();
  assert.equal(await page.locator('#priceManagerFilter').isVisible(), true);
  assert.equal(await page.locator('#priceManagerBrand').inputValue(), 'nordvik');
  // The brand's own tab keeps the brand panel's words.
  const card = page.locator('#priceRequestList .price-request-card', { has: page.locator('.price-request-status', { hasText: 'Teklif yayımlandı' }) });
  await card.locator('.support-ticket-head').click();
  await card.locator('.price-request-action', { hasText: 'Marka panelinde fiyatlandır' }).click();
  await page.locator('#priceRequestsModal').waitFor({ state: 'hidden' });
  await page.locator('#bpQuoteEditor').waitFor();
  assert.equal(await page.locator('#bpTabQuotes').getAttribute('aria-selected'), 'true');
  await page.waitForFunction((t) => document.getElementById('bpQuoteTotal').textContent === t, expectedTotal);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('deniz sees the published prices and saves the quote PDF', async () => {
  const page = await signedIn(DENIZ, 'Nordvik Atelier');
  const opener = await page.locator('#priceRequestsBtn').boundingBox();
  await page.locator('#priceRequestsBtn').click();
  await page.locator('#priceRequestsModal.on').waitFor();
  // The press repeated (the second click of a series, which lands on the
  // window's dimmed ground once the window is up) leaves the window open.
  await page.mouse.move(opener.x + opener.width / 2, opener.y + opener.height / 2);
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.tarn.isModalOpen('#priceRequestsModal')), true);
  const answered = page.locator('#priceRequestList .price-request-card', { has: page.locator('.price-request-status', { hasText: 'Teklif geldi' }) });
  await answered.locator('.support-ticket-head').click();
  const detail = answered.locator('.support-ticket-detail');
  await detail.locator('.price-total').waitFor();
  assert.equal(await detail.locator('.price-total').textContent(), 'Genel toplam: ' + expectedTotal);
  const text = await detail.textContent();
  assert.ok(text.includes(' · Birim 1.250,75 TRY · Tutar '), text);
  assert.ok(text.includes('Vergi %20: '), text);
  assert.ok(text.includes('İstek: <b>Salon</b> için teslim Mart sonu'), text);

  // The other request has no quote yet: its PDF is the request's.
  const other = page.locator('#priceRequestList .price-request-card', { has: page.locator('.price-request-brand', { hasText: 'Lume Mobilya' }) });
  await other.locator('.support-ticket-head').click();
  await other.locator('.price-request-action').waitFor();
  assert.equal(await other.locator('.price-request-action').textContent(), 'Markalı ürün talebi PDF kaydet');
  assert.equal(await other.locator('.price-total').count(), 0);
  await shot(page, 'price-requests.png');

  const file = path.join(home.home, 'teklif.pdf');
  dialogScript(home, [file]);
  await detail.locator('.price-request-action', { hasText: 'Teklif pdf indir' }).click();
  assert.equal(await waitForToast(page, 'PDF kaydedildi'), file);
  assert.ok(existsSync(file));
  const pdf = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).stdout;
  assert.match(pdf, /GENEL TOPLAM/);
  assert.ok(pdf.includes(expectedTotal), pdf);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The list was read while lume still had no quote; lume publishes one and
// deniz opens the row: its chip follows what the row shows. Item names
// stored at 3,200 characters (another client) show shortened, the whole name
// in the tooltip, in the create window, the request's detail and the quote
// editor, and no row grows past the window.
test('an opened row\'s chip follows its quote, and long stored names stay short', { timeout: 240000 }, async () => {
  const LONG = ('Nakkaştepe köşe koltuğu 👩‍👩‍👧‍👦 ' + 'İğüşçö'.repeat(3)).repeat(80).slice(0, 3200);
  const rows = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
  const set = async (table, match, values) => {
    const r = await backend.control('POST', 'update', { table, match, set: values });
    assert.equal(r.status, 200, r.text);
  };
  const [lume] = await rows('brands', { slug: 'lume' });
  const [nordvik] = await rows('brands', { slug: 'nordvik' });
  const [lumeRequest] = await rows('price_requests', { brand_id: lume.id });
  const [nordvikRequest] = await rows('price_requests', { brand_id: nordvik.id });
  for (const r of [lumeRequest, nordvikRequest]) await set('price_request_items', { request_id: r.id }, { snapshot_name: LONG });
  const [project] = await rows('user_projects', { name: RENAMED });
  await set('project_items', { project_id: project.id }, { snapshot_name: LONG });

  const page = await signedIn(DENIZ, 'Nordvik Atelier');
  const shortName = async (locator, what) => {
    const name = await locator.evaluate((e) => ({ text: e.textContent, title: e.title }));
    assert.ok(name.text.endsWith('…') && name.text.length < 200, `${what}: ${name.text.length} characters shown`);
    assert.ok(LONG.startsWith(name.text.slice(0, -1)), `${what}: ${name.text.slice(-20)}`);
    assert.equal(name.title, LONG, what);
  };

  await page.locator('#priceRequestsBtn').click();
  await page.locator('#priceRequestsModal.on').waitFor();
  const card = page.locator('#priceRequestList .price-request-card', { has: page.locator('.price-request-brand', { hasText: 'Lume Mobilya' }) });
  const chip = card.locator('.price-request-status');
  assert.equal(await chip.textContent(), 'Gönderildi');
  const items = await rows('price_request_items', { request_id: lumeRequest.id });
  const seeded = await backend.control('POST', 'seed', {
    table: 'price_quotes',
    rows: [{ request_id: lumeRequest.id, currency: 'TRY', lines: items.map((i) => ({ id: i.id, unit_price: '100.00', note: null })),
      published_at: new Date().toISOString() }],
  });
  assert.equal(seeded.status, 201, seeded.text);
  await set('price_requests', { id: lumeRequest.id }, { status: 'answered' });
  await card.locator('.support-ticket-head').click();
  await card.locator('.price-total').waitFor();
  assert.equal(await chip.textContent(), 'Teklif geldi');
  assert.equal(await chip.getAttribute('data-kind'), 'answered');
  assert.equal(await card.locator('.price-request-action').first().textContent(), 'Teklif pdf indir');
  await shortName(card.locator('.price-line .price-item-name').first(), 'the detail');
  const line = await card.locator('.price-line').first().boundingBox();
  assert.ok(line.height < 120, `the detail's item line is ${line.height} px high`);
  await shot(page, 'price-requests-long-name.png');
  await page.locator('#priceRequestsClose').click();

  await openProject(page, RENAMED);
  await page.locator('#projectQuoteBtn').click();
  await page.locator('#priceRequestCreate.on').waitFor();
  const row = page.locator('#priceCreateItems .price-item').first();
  await shortName(row.locator('.price-item-name'), 'the create window');
  const box = await row.boundingBox();
  const list = await page.locator('#priceCreateItems').boundingBox();
  assert.ok(box.height < 120 && box.x + box.width <= list.x + list.width + 1, JSON.stringify({ box, list }));
  assert.equal(await page.locator('#priceRequestCreate .modal-card').evaluate((c) => c.scrollWidth <= c.clientWidth + 1), true);
  await shot(page, 'price-create-long-name.png');
  await page.locator('#priceCreateCancel').click();
  assert.deepEqual(page.errors, []);
  await page.context().close();

  const manager = await signedIn(MANAGER, 'Nordvik Atelier');
  await manager.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await manager.locator('#brandPanelBtn').click();
  await manager.locator('#bpTabQuotes').click();
  await manager.locator('#bpQuoteList .bpq-entry').first().click();
  await manager.locator('#bpQuoteEditor').waitFor();
  const editorRow = manager.locator('#bpQuoteRows .bpq-row').first();
  await shortName(editorRow.locator('.bpq-product .price-item-name'), 'the quote editor');
  const rowBox = await editorRow.boundingBox();
  assert.ok(rowBox.height < 200, `the editor's row is ${rowBox.height} px high`);
  await editorRow.scrollIntoViewIfNeeded();
  assert.equal(await editorRow.locator('.bpq-price').isVisible(), true);
  await shot(manager, 'price-quote-long-name.png');
  assert.deepEqual(manager.errors, []);
  await manager.context().close();
});

test('with price_quotes off the price buttons and the quote tab are gone and the commands refused', async () => {
  const off = await backend.control('POST', 'update', { table: 'app_features', match: { name: 'price_quotes' }, set: { enabled: false } });
  assert.equal(off.status, 200, JSON.stringify(off.body));
  const page = await signedIn(MANAGER, 'Nordvik Atelier');
  assert.equal(await page.locator('#priceRequestsBtn').isVisible(), false);
  // The style sheet hides the toolbar's button whatever the toolbar shows.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('projectQuoteBtn')).display), 'none');
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  assert.equal(await page.locator('#bpTabQuotes').isVisible(), false);
  await page.evaluate(() => window.tarn.screens.bpTab('quotes'));
  assert.equal(await page.locator('#bpPaneUsers').isVisible(), true);
  await page.evaluate(() => {
    window.tarn.screens.openPriceRequests();
    window.tarn.screens.openPriceCreate();
  });
  assert.equal(await page.locator('#priceRequestsModal').isVisible(), false);
  assert.equal(await page.locator('#priceRequestCreate').isVisible(), false);
  const refused = await page.evaluate(() => window.tarn.invoke('price_request_list', {}).then(() => 'passed', (e) => e.message));
  assert.equal(refused, 'Bu özellik geçici olarak devre dışı.');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
