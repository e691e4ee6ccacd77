// The money of the price quotes: prices read into cents, amounts written,
// tax rates and the tax arithmetic, the editor's buttons and the published
// quote as the requests window shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  quoteCents, quoteAmount, storedCents, amountText, quoteMoney, centsText, quoteTaxBasisPoints, quoteTaxTotals,
  editorFigures, publishedView, taxLabel, quoteStatus, managedBrands, createItemText, incompleteText, keptTaxRate,
  requestHead, quoteCurrencyProblem, quoteCurrencyValid, quoteCurrencyOf, quoteIsSent, storedQuoteFigures, figuresText,
  requestsCutText, openRequestBadge,
} from '../../src/app/brand/quote-money.js';

test('one reader of amounts: Turkish notation, 0 to 999.999.999,99, each refusal with its reason', () => {
  const RANGE = 'Birim fiyat 0 ile 999.999.999,99 arasında olmalı';
  const FORMAT = 'Tutar okunamadı; 1.250,75 gibi yazın';
  const DECIMALS = 'Kuruşu en fazla iki basamakla yazın';
  // A point that cannot group thousands is a decimal point in the other
  // notation: refused, never read a hundred or a thousand times off.
  const AMBIGUOUS = 'Tutar iki türlü okunabilir; kuruşu virgülle (3,20), binlikleri noktayla (1.250) yazın';
  const cases = [
    ['1.250,75', 125075n], ['1250,75', 125075n], ['1.250', 125000n], ['12.345', 1234500n],
    ['0', 0n], ['123', 12300n], ['0,5', 50n], ['  12  ', 1200n], [7, 700n], ['3,20', 320n], ['0,12', 12n],
    ['999.999.999,99', 99999999999n], ['007', 700n],
    ['3.20', AMBIGUOUS], ['123.4', AMBIGUOUS], ['1250.75', AMBIGUOUS], ['999999999.99', AMBIGUOUS],
    ['0.125', AMBIGUOUS], ['0.500,00', AMBIGUOUS], ['00.125', AMBIGUOUS], ['1234.567', FORMAT],
    ['1.000.000.000', RANGE], ['99999999999999', RANGE], ['-5', RANGE], ['−5', RANGE], ['1234567890123', RANGE],
    ['12,555', DECIMALS], ['1,5.0', FORMAT], ['1,250.75', FORMAT], ['1 000', FORMAT], ['.5', FORMAT], ['5.', FORMAT],
    ['1e3', FORMAT], ['+5', FORMAT], ['１２', FORMAT], ['12.34.5', FORMAT],
  ];
  for (const [input, want] of cases) {
    const r = quoteAmount(input);
    if (typeof want === 'bigint') assert.equal(r.cents, want, JSON.stringify(input));
    else assert.deepEqual(r, { error: want }, JSON.stringify(input));
    assert.equal(quoteCents(input), typeof want === 'bigint' ? want : null, JSON.stringify(input));
  }
  for (const empty of ['', '  ', null, undefined]) assert.deepEqual(quoteAmount(empty), { empty: true });
  // What a quote stores reads back as it was saved, also beyond today's bound.
  assert.equal(storedCents('999999999999.99'), 99999999999999n);
  assert.equal(storedCents('1.234'), null);
  assert.equal(amountText(125075n), '1.250,75');
  assert.equal(quoteCents(amountText(99999999999n)), 99999999999n);
});

test('the currency field: codes in use pass, signs and names are pointed to their code, the rest is told why', () => {
  const cases = [
    ['TRY', null], [' try ', null], ['usd', null], ['EUR', null], ['GBP', null], ['CHF', null], ['AED', null],
    ['', 'Para birimi seçin: TRY, EUR, USD veya GBP gibi üç harfli kod'],
    ['TL', 'Para birimini kodla yazın: “TL” için TRY'],
    ['tl', 'Para birimini kodla yazın: “tl” için TRY'],
    ['₺', 'Para birimini kodla yazın: “₺” için TRY'],
    ['€', 'Para birimini kodla yazın: “€” için EUR'],
    ['$', 'Para birimini kodla yazın: “$” için USD'],
    ['ABC', 'ABC bilinen bir para birimi kodu değil; TRY, EUR, USD veya GBP gibi bir kod seçin'],
    ['XYZ', 'XYZ bilinen bir para birimi kodu değil; TRY, EUR, USD veya GBP gibi bir kod seçin'],
    ['T1R', 'Para birimi üç harfli kod olmalı: TRY, EUR, USD veya GBP'],
    ['TRYX', 'Para birimi üç harfli kod olmalı: TRY, EUR, USD veya GBP'],
  ];
  for (const [text, want] of cases) {
    assert.equal(quoteCurrencyProblem(text), want, JSON.stringify(text));
    assert.equal(quoteCurrencyValid(quoteCurrencyOf(text)), want === null, JSON.stringify(text));
    assert.equal(editorFigures({ currencyText: text, prices: ['1'], quantities: [1], taxEnabled: false, taxIncluded: false,
      rateText: '20', saved: false }).currencyProblem, want, JSON.stringify(text));
  }
});

test('quoteMoney writes grouped units, a comma, two digits of cents and the currency', () => {
  assert.equal(quoteMoney(123456n, 'TRY'), '1.234,56 TRY');
  assert.equal(quoteMoney(5n, 'EUR'), '0,05 EUR');
  assert.equal(quoteMoney(100000000n, 'USD'), '1.000.000,00 USD');
  assert.equal(quoteMoney(123456789012345n, 'TRY'), '1.234.567.890.123,45 TRY');
  assert.equal(centsText(12345n), '123.45');
  assert.equal(centsText(5n), '0.05');
});

test('quoteTaxBasisPoints reads the rate field while tax is on', () => {
  const cases = [
    ['18,5', 1850n], ['18.5', 1850n], ['20', 2000n], ['0', 0n], ['100', 10000n], [' 7.25 ', 725n],
    ['100,01', null], ['7,125', null], ['1000', null], ['', null], ['-1', null], ['abc', null],
  ];
  for (const [text, want] of cases) assert.equal(quoteTaxBasisPoints(true, text), want, text);
  assert.equal(quoteTaxBasisPoints(false, 'abc'), 0n);
});

test('quoteTaxTotals: included and added tax, half a cent rounding up', () => {
  const t = (sum, enabled, included, basisPoints) => quoteTaxTotals(sum, { enabled, included, basisPoints });
  assert.deepEqual(t(12000n, true, true, 2000n), { subtotal: 10000n, tax: 2000n, total: 12000n });
  assert.deepEqual(t(9999n, true, false, 1800n), { subtotal: 9999n, tax: 1800n, total: 11799n });
  assert.deepEqual(t(10000n, true, false, 2000n), { subtotal: 10000n, tax: 2000n, total: 12000n });
  // 250 × 1 % = 2.5 cents: the half rounds up; 10 included at 1 % gives 9.90…
  assert.deepEqual(t(250n, true, false, 100n), { subtotal: 250n, tax: 3n, total: 253n });
  assert.deepEqual(t(10n, true, true, 100n), { subtotal: 10n, tax: 0n, total: 10n });
  assert.deepEqual(t(101n, true, true, 100n), { subtotal: 100n, tax: 1n, total: 101n });
  assert.deepEqual(t(500n, false, true, 0n), { subtotal: 500n, tax: 0n, total: 500n });
  assert.equal(t(500n, true, false, null), null);
});

test('the editor enables publish for a complete form, the draft for a currency and a rate, the PDF once saved', () => {
  const base = { currencyText: 'try', prices: ['100', '20,5'], quantities: [2, 4], taxEnabled: true, taxIncluded: false, rateText: '20', saved: false };
  const f = editorFigures(base);
  assert.equal(f.currency, 'TRY');
  assert.deepEqual(f.lines, [20000n, 8200n]);
  assert.deepEqual(f.totals, { subtotal: 28200n, tax: 5640n, total: 33840n });
  assert.deepEqual(f.buttons, { publish: true, draft: true, pdf: false });
  assert.deepEqual(editorFigures({ ...base, saved: true }).buttons, { publish: true, draft: true, pdf: true });
  const cases = [
    [{ prices: ['100', ''] }, { publish: false, draft: true, pdf: false }],
    [{ prices: ['100', '1,234'] }, { publish: false, draft: true, pdf: false }],
    [{ prices: ['100', '-5'] }, { publish: false, draft: true, pdf: false }],
    [{ currencyText: 'TR' }, { publish: false, draft: false, pdf: false }],
    [{ currencyText: 'T1R' }, { publish: false, draft: false, pdf: false }],
    [{ currencyText: 'ABC' }, { publish: false, draft: false, pdf: false }],
    [{ currencyText: 'TL' }, { publish: false, draft: false, pdf: false }],
    [{ rateText: '101' }, { publish: false, draft: false, pdf: false }],
    [{ rateText: '101', taxEnabled: false }, { publish: true, draft: true, pdf: true }],
    [{ prices: [], quantities: [] }, { publish: false, draft: true, pdf: false }],
  ];
  for (const [change, want] of cases) {
    assert.deepEqual(editorFigures({ ...base, saved: true, ...change }).buttons, want, JSON.stringify(change));
  }
  // A refused price is named at its row; while one is refused there are no
  // totals at all (a sum without it is no total of the quote), and the line
  // under them names the rows. A price not yet typed leaves a partial total
  // that says so.
  const refused = editorFigures({ ...base, prices: ['1.250,75', '99999999999999', '', '-5'], quantities: [2, 1, 1, 1] });
  assert.deepEqual(refused.lines, [250150n, null, null, null]);
  assert.deepEqual(refused.problems, [null, 'Birim fiyat 0 ile 999.999.999,99 arasında olmalı', null,
    'Birim fiyat 0 ile 999.999.999,99 arasında olmalı']);
  assert.deepEqual(refused.incomplete, { refused: 2, missing: 1, refusedRows: [1, 3] });
  assert.equal(refused.totals, null);
  assert.deepEqual(refused.buttons, { publish: false, draft: true, pdf: false });
  const oneBad = editorFigures({ ...base, prices: ['100', '1.5'] });
  assert.equal(oneBad.totals, null);
  const names = ['Fjord Koltuk', 'Havn Masa', 'Ada Sehpa', 'Lume Lamba', 'Nord Puf'];
  const texts = [
    [refused.incomplete, names,
      'Toplam hesaplanmadı: “Havn Masa” ve “Lume Lamba” kalemlerinin birim fiyatı geçersiz; düzeltilince hesaplanır. Ayrıca 1 kalemin fiyatı girilmedi.'],
    [oneBad.incomplete, names, 'Toplam hesaplanmadı: “Havn Masa” kaleminin birim fiyatı geçersiz; düzeltilince hesaplanır.'],
    [{ refused: 4, missing: 0, refusedRows: [0, 1, 2, 4] }, names,
      'Toplam hesaplanmadı: “Fjord Koltuk”, “Havn Masa”, “Ada Sehpa” ve 1 kalem daha kalemlerinin birim fiyatı geçersiz; düzeltilince hesaplanır.'],
    [{ refused: 2, missing: 0, refusedRows: [1, 3] }, undefined, 'Toplam hesaplanmadı: 2 kalemin birim fiyatı geçersiz; düzeltilince hesaplanır.'],
    [editorFigures({ ...base, prices: ['100', ''] }).incomplete, names, 'Toplamlar eksik: 1 kalemin fiyatı girilmedi.'],
    [f.incomplete, names, ''],
  ];
  for (const [incomplete, n, want] of texts) assert.equal(incompleteText(incomplete, n), want, JSON.stringify(incomplete));
  assert.deepEqual(editorFigures({ ...base, prices: ['100', ''] }).totals, { subtotal: 20000n, tax: 4000n, total: 24000n });
  assert.equal(editorFigures({ ...base, rateText: '100,5' }).rateProblem, 'Vergi oranını 0–100 arasında, en fazla iki ondalıkla girin.');
  // The rate is kept while tax is off; a rate that does not read is 0.
  assert.equal(keptTaxRate('20'), 20);
  assert.equal(keptTaxRate('18,5'), 18.5);
  assert.equal(keptTaxRate('abc'), 0);
  assert.equal(taxLabel(true, true, '18,5'), 'Vergi (%18,5, fiyatlara dahil)');
  assert.equal(taxLabel(true, false, ''), 'Vergi (%0)');
  assert.equal(taxLabel(false, true, '20'), 'Vergi uygulanmıyor');
});

test('a published quote prices the items it has readable lines for and totals them', () => {
  const items = [
    { id: 'a', quantity: 2 }, { id: 'b', quantity: 1 }, { id: 'c', quantity: 3 },
  ];
  const quote = {
    currency: 'TRY', tax_enabled: true, tax_included: true, tax_rate: 20, published_at: 'x',
    lines: [{ id: 'a', unit_price: '50.00', note: 'Stokta' }, { id: 'b', unit_price: '1.234', note: null }],
  };
  const v = publishedView(quote, items);
  assert.deepEqual(v.priced, [
    { price: ' · Birim 50,00 TRY · Tutar 100,00 TRY', note: 'Stokta' }, { price: null, note: null }, { price: null, note: null },
  ]);
  assert.equal(v.totalsLine, 'Ara toplam: 83,33 TRY · Vergi %20: 16,67 TRY');
  assert.equal(v.grandTotal, 'Genel toplam: 100,00 TRY');
  const added = publishedView({ ...quote, tax_included: false, tax_rate: 18.5 }, items);
  assert.equal(added.totalsLine, 'Ara toplam: 100,00 TRY · Vergi %18,5: 18,50 TRY');
  assert.equal(added.grandTotal, 'Genel toplam: 118,50 TRY');
  assert.equal(publishedView({ ...quote, tax_enabled: false }, items).totalsLine, 'Ara toplam: 100,00 TRY · Vergi uygulanmıyor: 0,00 TRY');
  // A stored negative rate computes no tax, as in the quote PDF, and the rate
  // written is the one the tax was computed with.
  for (const [rate, line] of [[-5, 'Vergi %0: 0,00 TRY'], [7.125, 'Vergi %7,13: 7,13 TRY']]) {
    const v2 = publishedView({ ...quote, tax_included: false, tax_rate: rate }, items);
    assert.equal(v2.totalsLine, 'Ara toplam: 100,00 TRY · ' + line, String(rate));
    assert.equal(v2.grandTotal, 'Genel toplam: ' + (rate < 0 ? '100,00' : '107,13') + ' TRY', String(rate));
  }
});

test('labels: request status, managed brands, create rows', () => {
  assert.deepEqual(['submitted', 'reviewing', 'answered', 'closed', 'odd'].map(quoteStatus),
    ['Yeni talep', 'Taslak hazırlanıyor', 'Teklif yayımlandı', 'Kapalı', 'odd']);
  const brands = [{ slug: 'a', membership_role: 'architect' }, { slug: 'b', membership_role: 'manager' }];
  assert.deepEqual(managedBrands('designer', brands).map((b) => b.slug), ['b']);
  assert.deepEqual(managedBrands('admin', brands).map((b) => b.slug), ['a', 'b']);
  assert.equal(createItemText({ snapshot_brand: null, snapshot_name: null, snapshot_sku: 'SKU-1', snapshot_variant: 'Meşe', quantity: 2 }),
    'Marka · SKU-1 · Meşe · 2 adet');
  assert.equal(createItemText({ snapshot_brand: 'Lume', snapshot_name: null, snapshot_sku: null, quantity: 1 }), 'Lume · Ürün · 1 adet');
});

test('a request card names its brand and its status in Turkish', () => {
  const brands = [{ id: 'b1', name: 'Nordvik Atelier' }];
  const memberships = [{ brand_id: 'b2', name: 'Lume Mobilya', status: 'expired' }];
  const at = '2026-03-01T12:00:00Z';
  const cases = [
    // [brand_id, status, manager tab, brand, status text, kind]
    ['b1', 'submitted', false, 'Nordvik Atelier', 'Gönderildi', 'waiting'],
    ['b1', 'reviewing', false, 'Nordvik Atelier', 'Marka inceliyor', 'waiting'],
    ['b1', 'answered', false, 'Nordvik Atelier', 'Teklif geldi', 'answered'],
    ['b1', 'closed', false, 'Nordvik Atelier', 'Kapandı', 'closed'],
    // A brand whose access ended is named from the memberships; an unknown one generically.
    ['b2', 'answered', false, 'Lume Mobilya', 'Teklif geldi', 'answered'],
    ['b9', 'submitted', false, 'Marka', 'Gönderildi', 'waiting'],
    // The brand's own tab keeps the brand panel's words.
    ['b1', 'submitted', true, 'Nordvik Atelier', 'Yeni talep', 'waiting'],
    ['b1', 'odd', false, 'Nordvik Atelier', 'odd', 'other'],
  ];
  for (const [brandId, status, manager, brand, text, kind] of cases) {
    assert.deepEqual(requestHead({ brand_id: brandId, status, created_at: at }, { brands, memberships, manager }),
      { brand, status: text, kind, date: '01.03.2026' });
  }
});

// After its own save the editor reads the quote again; a quote that is not
// the one sent was saved over it by another session, and the editor says
// so. The stored quote comes back with the notes and rate as the backend
// keeps them, which must not read as someone else's save.
test('the quote read after a save is told apart from another session\'s', () => {
  const sent = {
    currency: 'EUR', note: null, publish: false, taxEnabled: true, taxIncluded: false, taxRate: 18.5,
    lines: [{ id: 'a', unit_price: '1000.00', note: null }, { id: 'b', unit_price: '500.00', note: 'Mat' }],
  };
  const stored = {
    request_id: 'r', currency: 'EUR', note: null, tax_enabled: true, tax_included: false, tax_rate: 18.5,
    published_at: null, updated_at: 'u', lines: [{ id: 'a', unit_price: '1000.00', note: null }, { id: 'b', unit_price: '500.00', note: 'Mat' }],
  };
  assert.equal(quoteIsSent(stored, sent), true);
  assert.equal(quoteIsSent({ ...stored, note: '' }, sent), true);
  const others = [
    { ...stored, currency: 'TRY' },
    { ...stored, note: 'Teslim 4 hafta' },
    { ...stored, tax_rate: 20 },
    { ...stored, published_at: '2026-03-01T12:00:00Z' },
    { ...stored, lines: [stored.lines[0]] },
    { ...stored, lines: [stored.lines[0], { ...stored.lines[1], unit_price: '600.00' }] },
    { ...stored, lines: [stored.lines[1], stored.lines[0]] },
    null,
  ];
  for (const q of others) assert.equal(quoteIsSent(q, sent), false, JSON.stringify(q));
});

test('a stored quote in one line: currency, grand total with its tax, items priced', () => {
  const items = [{ id: 'a', quantity: 2 }, { id: 'b', quantity: 1 }, { id: 'c', quantity: 4 }];
  const quote = {
    currency: 'TRY', tax_enabled: true, tax_included: false, tax_rate: 20, published_at: null,
    lines: [{ id: 'a', unit_price: '600.00' }, { id: 'b', unit_price: '300' }, { id: 'x', unit_price: '9.00' }],
  };
  const f = storedQuoteFigures(quote, items);
  assert.deepEqual(f, { currency: 'TRY', total: 180000n, priced: 2, count: 3, published: false });
  assert.equal(figuresText(f), 'TRY · genel toplam 1.800,00 TRY · 2/3 kalem fiyatlı');
  assert.equal(figuresText({ currency: '', total: 0n, priced: 0, count: 3 }), 'para birimi yok · genel toplam — · 0/3 kalem fiyatlı');
});

test('a request list cut at its newest 200 says so with the service count, and nothing when it is whole', () => {
  const cases = [
    [200, 1523, 'Liste en yeni 200 talebi gösterir: 200 / 1.523 gösteriliyor; daha eski 1.323 talep bu listede yok.'],
    [200, 201, 'Liste en yeni 200 talebi gösterir: 200 / 201 gösteriliyor; daha eski 1 talep bu listede yok.'],
    [200, 200, ''],
    [37, 37, ''],
    // A count read a moment before the list, with requests made meanwhile.
    [200, 150, ''],
    [200, null, 'En yeni 200 talep gösteriliyor; toplam sayı alınamadı, daha eski talepler bu listede olmayabilir.'],
    [12, null, ''],
    // A list short of 200 was whole when read: a count taken a moment after
    // it, with a request made meanwhile, leaves out no older request.
    [199, 200, ''],
    [0, 3, ''],
  ];
  for (const [shown, total, want] of cases) assert.equal(requestsCutText(shown, total), want, `${shown} / ${total}`);
});

test('the quote tab badge: the service count when read, else the least the list shows, never 0 for a cut list', () => {
  const rows = (n, open) => Array.from({ length: n }, (_, i) => ({ status: i < open ? (i % 2 ? 'reviewing' : 'submitted') : 'closed' }));
  const UNREAD = /^Bekleyen talep sayısı alınamadı; en yeni 200 talepte \d+ bekleyen var\.$/;
  const cases = [
    // [requests, counts, text, title]
    [rows(200, 3), { total: 1523, open: 41 }, '41', ''],
    [rows(200, 3), { total: 1523, open: 0 }, '', ''],
    [rows(0, 0), { total: 0, open: 0 }, '', ''],
    // The count unread: a whole list counts exactly.
    [rows(12, 5), null, '5', ''],
    [rows(199, 0), null, '', ''],
    [rows(3, 2), { total: 3 }, '2', ''],
    // A list cut at its newest 200: only a least figure, or none known.
    [rows(200, 9), null, '9+', UNREAD],
    [rows(200, 0), null, '?', UNREAD],
    [rows(200, 9), { total: 'x', open: NaN }, '9+', UNREAD],
  ];
  for (const [requests, counts, text, title] of cases) {
    const badge = openRequestBadge(requests, counts);
    const what = `${requests.length} / ${JSON.stringify(counts)}`;
    assert.equal(badge.text, text, what);
    if (title instanceof RegExp) assert.match(badge.title, title, what);
    else assert.equal(badge.title, title, what);
  }
});
