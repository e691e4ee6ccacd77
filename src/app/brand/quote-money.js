// Money of the price quotes, shared by the quote editor and the requests
// window: prices read into whole cents, amounts written in the Turkish form,
// tax rates in basis points and the tax arithmetic. Amounts are BigInt cents
// throughout; no floating point touches an amount. No DOM here, so node:test
// loads it as it is.

const PRICE = /^(\d{1,12})(?:[.,](\d{1,2}))?$/;
const RATE = /^(\d{1,3})(?:\.(\d{1,2}))?$/;
const CURRENCY = /^[A-Z]{3}$/;
const FULL = 10000n;

// A price typed by a person or stored in a quote as cents (BigInt), or null:
// 1 to 12 digits, optionally a point or a comma and 1 or 2 digits.
export function quoteCents(value) {
  if (value === null || value === undefined) return null;
  const m = PRICE.exec(String(value).trim());
  if (!m) return null;
  return BigInt(m[1]) * 100n + BigInt((m[2] || '').padEnd(2, '0'));
}

// An amount of cents as "1.234,56 TRY".
export function quoteMoney(cents, currency) {
  const c = BigInt(cents);
  const negative = c < 0n;
  const abs = negative ? -c : c;
  const units = (abs / 100n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const rest = (abs % 100n).toString().padStart(2, '0');
  return (negative ? '-' : '') + units + ',' + rest + ' ' + currency;
}

// Cents as the decimal text a quote line stores: 12345 gives "123.45".
export function centsText(cents) {
  const c = BigInt(cents);
  return (c / 100n).toString() + '.' + (c % 100n).toString().padStart(2, '0');
}

// The tax rate of the form in basis points (BigInt), or null: 0 while tax is
// off; otherwise 1 to 3 digits with up to two decimals (the first comma read
// as a point), at most 10000.
export function quoteTaxBasisPoints(enabled, rateText) {
  if (!enabled) return 0n;
  const m = RATE.exec(String(rateText ?? '').trim().replace(',', '.'));
  if (!m) return null;
  const bp = BigInt(m[1]) * 100n + BigInt((m[2] || '').padEnd(2, '0'));
  return bp > FULL ? null : bp;
}

// A stored rate in percent (a number such as 18.5) in basis points, rounded.
export function rateBasisPoints(rate) {
  const n = Number(rate);
  return Number.isFinite(n) ? BigInt(Math.round(n * 100)) : 0n;
}

// Subtotal, tax and total of a sum of cents, or null without a rate.
// `included`: the prices already hold the tax. Half cents round up.
export function quoteTaxTotals(sum, { enabled, included, basisPoints }) {
  if (basisPoints === null || basisPoints === undefined) return null;
  const s = BigInt(sum);
  if (!enabled) return { subtotal: s, tax: 0n, total: s };
  const r = BigInt(basisPoints);
  if (included) {
    const subtotal = (s * FULL + (FULL + r) / 2n) / (FULL + r);
    return { subtotal, tax: s - subtotal, total: s };
  }
  const tax = (s * r + 5000n) / FULL;
  return { subtotal: s, tax, total: s + tax };
}

export const quoteCurrencyValid = (code) => CURRENCY.test(code);

// The currency field's value, trimmed and in upper case.
export const quoteCurrencyOf = (text) => String(text ?? '').trim().toUpperCase();

const STATUS = { submitted: 'Yeni talep', reviewing: 'Taslak hazırlanıyor', answered: 'Teklif yayımlandı', closed: 'Kapalı' };

export function quoteStatus(status) {
  return Object.hasOwn(STATUS, status) ? STATUS[status] : String(status ?? '');
}

export const quoteLocked = (status) => status === 'answered' || status === 'closed';

// Requests still waiting for the brand: the panel's badge and dot.
export const openRequestCount = (requests) => (Array.isArray(requests)
  ? requests.filter((r) => r && (r.status === 'submitted' || r.status === 'reviewing')).length : 0);

// The editor's figures and buttons from what the form holds: `prices` the
// trimmed price texts of the rows, `quantities` their item quantities.
export function editorFigures({ currencyText, prices, quantities, taxEnabled, taxIncluded, rateText, saved }) {
  const code = quoteCurrencyOf(currencyText);
  const currency = quoteCurrencyValid(code) ? code : '';
  let complete = currency !== '' && prices.length > 0;
  let sum = 0n;
  const lines = prices.map((text, i) => {
    const cents = text === '' ? null : quoteCents(text);
    if (cents === null) {
      complete = false;
      return null;
    }
    const line = cents * BigInt(quantities[i] ?? 0);
    sum += line;
    return line;
  });
  const basisPoints = quoteTaxBasisPoints(taxEnabled, rateText);
  const totals = quoteTaxTotals(sum, { enabled: taxEnabled, included: taxIncluded, basisPoints });
  if (totals === null) complete = false;
  return {
    currency,
    lines,
    totals,
    buttons: {
      publish: complete,
      draft: currency !== '' && basisPoints !== null,
      pdf: complete && !!saved,
    },
  };
}

// The tax label of the editor's totals.
export function taxLabel(enabled, included, rateText) {
  if (!enabled) return 'Vergi uygulanmıyor';
  const rate = String(rateText ?? '').trim() || '0';
  return 'Vergi (%' + rate + (included ? ', fiyatlara dahil' : '') + ')';
}

// What the requests window shows of a published quote: the priced line of
// each item (or null) and the totals line.
export function publishedView(quote, items) {
  const lines = new Map();
  for (const l of Array.isArray(quote?.lines) ? quote.lines : []) {
    if (l && typeof l === 'object' && typeof l.id === 'string') lines.set(l.id, l);
  }
  const currency = String(quote?.currency ?? '');
  let sum = 0n;
  const priced = items.map((item) => {
    const line = lines.get(item.id);
    const cents = line ? quoteCents(line.unit_price) : null;
    const note = line && typeof line.note === 'string' && line.note ? line.note : null;
    if (cents === null) return { price: null, note };
    const amount = cents * BigInt(Number.isSafeInteger(item.quantity) ? item.quantity : 0);
    sum += amount;
    return { price: ' · Birim ' + quoteMoney(cents, currency) + ' · Tutar ' + quoteMoney(amount, currency), note };
  });
  const enabled = quote?.tax_enabled === true;
  const totals = quoteTaxTotals(sum, {
    enabled, included: quote?.tax_included === true, basisPoints: rateBasisPoints(quote?.tax_rate ?? 0),
  });
  const taxPart = enabled ? ' %' + String(Number(quote.tax_rate)) : ' uygulanmıyor';
  return {
    priced,
    totalsLine: 'Ara toplam: ' + quoteMoney(totals.subtotal, currency) + ' · Vergi' + taxPart + ': ' + quoteMoney(totals.tax, currency),
    grandTotal: 'Genel toplam: ' + quoteMoney(totals.subtotal + totals.tax, currency),
  };
}

// The row text of an item in the create window.
export function createItemText(item) {
  const brand = item.snapshot_brand || 'Marka';
  const name = item.snapshot_name || item.snapshot_sku || 'Ürün';
  const variant = item.snapshot_variant ? ' · ' + item.snapshot_variant : '';
  return brand + ' · ' + name + variant + ' · ' + item.quantity + ' adet';
}

// The brands whose requests a user may see as a manager: every brand for an
// administrator, else those the user manages, in the list's order.
export function managedBrands(role, brands) {
  const list = Array.isArray(brands) ? brands.filter((b) => b && typeof b === 'object') : [];
  return role === 'admin' ? list : list.filter((b) => b.membership_role === 'manager');
}
