// The money of the price quotes: prices read into cents, amounts written,
// tax rates and the tax arithmetic, the editor's buttons and the published
// quote as the requests window shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  quoteCents, quoteMoney, centsText, quoteTaxBasisPoints, quoteTaxTotals, editorFigures, publishedView, taxLabel,
  quoteStatus, managedBrands, createItemText,
} from '../../src/app/brand/quote-money.js';

test('quoteCents reads 1 to 12 digits with up to two decimals after a point or a comma', () => {
  const cases = [
    ['0', 0n], ['123', 12300n], ['123.4', 12340n], ['123,45', 12345n], ['0,5', 50n], ['  12  ', 1200n],
    ['999999999999', 99999999999900n], ['999999999999.99', 99999999999999n], [7, 700n],
    ['1.234,56', null], ['-5', null], ['12.345', null], ['1234567890123', null], ['', null], ['1 000', null],
    ['.5', null], ['5.', null], ['1e3', null], [null, null], [undefined, null], ['１２', null],
  ];
  for (const [input, want] of cases) assert.equal(quoteCents(input), want, JSON.stringify(input));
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
    [{ currencyText: 'TR' }, { publish: false, draft: false, pdf: false }],
    [{ currencyText: 'T1R' }, { publish: false, draft: false, pdf: false }],
    [{ rateText: '101' }, { publish: false, draft: false, pdf: false }],
    [{ rateText: '101', taxEnabled: false }, { publish: true, draft: true, pdf: true }],
    [{ prices: [], quantities: [] }, { publish: false, draft: true, pdf: false }],
  ];
  for (const [change, want] of cases) {
    assert.deepEqual(editorFigures({ ...base, saved: true, ...change }).buttons, want, JSON.stringify(change));
  }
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
  assert.equal(added.totalsLine, 'Ara toplam: 100,00 TRY · Vergi %18.5: 18,50 TRY');
  assert.equal(added.grandTotal, 'Genel toplam: 118,50 TRY');
  assert.equal(publishedView({ ...quote, tax_enabled: false }, items).totalsLine, 'Ara toplam: 100,00 TRY · Vergi uygulanmıyor: 0,00 TRY');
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
