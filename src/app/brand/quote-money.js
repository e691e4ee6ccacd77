// Money of the price quotes, shared by the quote editor and the requests
// window: prices read into whole cents, amounts written in the Turkish form,
// tax rates in basis points and the tax arithmetic. Amounts are BigInt cents
// throughout; no floating point touches an amount. No DOM here, so node:test
// loads it as it is.
import { trPercent } from '../frame/helpers.js';
import { dateText } from '../frame/format.js';

const RATE = /^(\d{1,3})(?:\.(\d{1,2}))?$/;
const CURRENCY = /^[A-Z]{3}$/;
const FULL = 10000n;

// The largest unit price a quote takes: 999.999.999,99 (the back end holds
// the same bound).
export const MAX_PRICE_CENTS = 99999999999n;
export const PRICE_RANGE_TEXT = 'Birim fiyat 0 ile 999.999.999,99 arasında olmalı';
export const PRICE_FORMAT_TEXT = 'Tutar okunamadı; 1.250,75 gibi yazın';
export const PRICE_DECIMALS_TEXT = 'Kuruşu en fazla iki basamakla yazın';

export const PRICE_AMBIGUOUS_TEXT = 'Tutar iki türlü okunabilir; kuruşu virgülle (3,20), binlikleri noktayla (1.250) yazın';

// An amount as a person types it in Turkish notation ("1.250,75", "1250,75",
// "1250", "1.250"): a comma is the decimal separator and a point groups
// thousands. A point that cannot group thousands ("3.20", "0.125": one or
// two digits after it, or a first group of 0) reads as a decimal point in
// the other notation, so such an amount is refused as ambiguous instead of
// being guessed a hundred or a thousand times off. Answers { cents }
// (BigInt), { empty } or { error } with the reason in Turkish. No bound here.
function parseAmount(value) {
  if (value === null || value === undefined) return { empty: true };
  const t = String(value).trim();
  if (t === '') return { empty: true };
  if (/^[-\u2212]/.test(t)) return { error: PRICE_RANGE_TEXT };
  let whole;
  let decimals = '';
  let m;
  if ((m = /^(\d{1,3}(?:\.\d{3})+|\d+),(\d+)$/.exec(t))) [, whole, decimals] = m;
  else if ((m = /^(\d{1,3}(?:\.\d{3})+)$/.exec(t))) [, whole] = m;
  else if ((m = /^(\d+)$/.exec(t))) [, whole] = m;
  else if (/^\d+\.\d{1,2}$/.test(t)) return { error: PRICE_AMBIGUOUS_TEXT };
  else return { error: PRICE_FORMAT_TEXT };
  // "0.125" or "0.500,00": no thousands begin with a zero group.
  if (whole.includes('.') && /^0+\./.test(whole)) return { error: PRICE_AMBIGUOUS_TEXT };
  if (decimals.length > 2) return { error: PRICE_DECIMALS_TEXT };
  const digits = whole.replace(/\./g, '').replace(/^0+(?=\d)/, '');
  if (digits.length > 12) return { error: PRICE_RANGE_TEXT };
  return { cents: BigInt(digits) * 100n + BigInt(decimals.padEnd(2, '0')) };
}

// The editor's reader of a unit price: as `parseAmount`, within 0 to
// 999.999.999,99.
export function quoteAmount(value) {
  const r = parseAmount(value);
  if (r.cents !== undefined && r.cents > MAX_PRICE_CENTS) return { error: PRICE_RANGE_TEXT };
  return r;
}

// A price typed or stored as cents (BigInt), or null when it cannot be read.
export function quoteCents(value) {
  const r = quoteAmount(value);
  return r.cents === undefined ? null : r.cents;
}

// A price as a quote stores it ("1250.75": 1 to 12 digits, a point and up to
// two decimals), whatever bound held when it was saved, as cents; or null.
const STORED = /^(\d{1,12})(?:[.,](\d{1,2}))?$/;
export function storedCents(value) {
  if (value === null || value === undefined) return null;
  const m = STORED.exec(String(value).trim());
  return m ? BigInt(m[1]) * 100n + BigInt((m[2] || '').padEnd(2, '0')) : null;
}

// Cents as the editor writes a price back into its field: "1.250,75".
export function amountText(cents) {
  return quoteMoney(cents, '').trimEnd();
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

// A stored rate in percent (a number such as 18.5) in basis points, rounded;
// a negative or unreadable one computes no tax, as in the quote PDF.
export function rateBasisPoints(rate) {
  const n = Math.round(Number(rate) * 100);
  return Number.isFinite(n) && n > 0 ? BigInt(n) : 0n;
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

// The currency codes in use (ISO 4217, without the funds and metals): a
// quote is printed with its code, so a made-up code such as "ABC" is refused.
const CURRENCY_CODES = new Set((
  'AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN BWP BYN BZD CAD CDF '
  + 'CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP GEL GHS GIP GMD GNF GTQ GYD HKD '
  + 'HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD '
  + 'MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN '
  + 'PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SLL SOS SRD SSP STN SVC SYP SZL THB TJS TMT TND TOP '
  + 'TRY TTD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XCG XOF XPF YER ZAR ZMW ZWG ZWL').split(' '));

export const quoteCurrencyValid = (code) => CURRENCY.test(code) && CURRENCY_CODES.has(code);

// The currency field's value, trimmed and in upper case.
export const quoteCurrencyOf = (text) => String(text ?? '').trim().toUpperCase();

// Signs and names people type for a currency, with the code meant.
const CURRENCY_ALIASES = new Map([
  ['TL', 'TRY'], ['₺', 'TRY'], ['YTL', 'TRY'], ['TRL', 'TRY'], ['LIRA', 'TRY'],
  ['€', 'EUR'], ['EURO', 'EUR'], ['AVRO', 'EUR'],
  ['$', 'USD'], ['US$', 'USD'], ['DOLAR', 'USD'], ['DOLLAR', 'USD'],
  ['£', 'GBP'], ['STERLIN', 'GBP'], ['STERLING', 'GBP'],
]);

export const CURRENCY_HINT_CODES = 'TRY, EUR, USD veya GBP';

// Why the currency field's text is refused, in Turkish, or null when it is a
// code in use. The field says it; the buttons wait for it.
export function quoteCurrencyProblem(text) {
  const code = quoteCurrencyOf(text);
  if (code === '') return 'Para birimi seçin: ' + CURRENCY_HINT_CODES + ' gibi üç harfli kod';
  if (quoteCurrencyValid(code)) return null;
  const meant = CURRENCY_ALIASES.get(code.replace(/\.$/, '').toLocaleUpperCase('tr-TR'));
  if (meant) return 'Para birimini kodla yazın: “' + String(text).trim() + '” için ' + meant;
  if (CURRENCY.test(code)) return code + ' bilinen bir para birimi kodu değil; ' + CURRENCY_HINT_CODES + ' gibi bir kod seçin';
  return 'Para birimi üç harfli kod olmalı: ' + CURRENCY_HINT_CODES;
}

const STATUS = { submitted: 'Yeni talep', reviewing: 'Taslak hazırlanıyor', answered: 'Teklif yayımlandı', closed: 'Kapalı' };

export function quoteStatus(status) {
  return Object.hasOwn(STATUS, status) ? STATUS[status] : String(status ?? '');
}

// A request's status as its requester reads it in the requests window.
const REQUEST_STATUS = { submitted: 'Gönderildi', reviewing: 'Marka inceliyor', answered: 'Teklif geldi', closed: 'Kapandı' };

export function requestStatus(status, manager) {
  if (manager) return quoteStatus(status);
  return Object.hasOwn(REQUEST_STATUS, status) ? REQUEST_STATUS[status] : String(status ?? '');
}

// The name of the brand a request was made to: from the brand list, else
// from the memberships (a brand whose access has ended), else "Marka".
export function requestBrandName(request, brands, memberships) {
  const id = request ? request.brand_id : undefined;
  const named = (x) => x && typeof x === 'object' && typeof x.name === 'string' && x.name;
  const brand = (Array.isArray(brands) ? brands : []).find((b) => named(b) && b.id === id);
  if (brand) return brand.name;
  const m = (Array.isArray(memberships) ? memberships : []).find((x) => named(x) && x.brand_id === id);
  return m ? m.name : 'Marka';
}

// What the head of a request's card shows besides the project: the brand,
// the status (with its kind, for its colour) and the date.
export function requestHead(request, { brands, memberships, manager }) {
  const status = request.status;
  const kind = status === 'submitted' || status === 'reviewing' ? 'waiting'
    : status === 'answered' ? 'answered' : status === 'closed' ? 'closed' : 'other';
  return {
    brand: requestBrandName(request, brands, memberships),
    status: requestStatus(status, manager),
    kind,
    date: dateText(request.created_at),
  };
}

// The status a request's row shows once its detail is open: a published
// quote has answered a request that the list still read as waiting.
export function openedStatus(status, published) {
  return published && (status === 'submitted' || status === 'reviewing') ? 'answered' : status;
}

export const quoteLocked = (status) => status === 'answered' || status === 'closed';

// The line over a request list the service cut at its newest `shown`
// (the list reads at most 200), with how many it leaves out; `total` is
// the service's count, or null when it could not be read. Empty when
// nothing is left out: also a list short of 200, which was whole when read
// (a count above it counts requests made since, not older ones).
export function requestsCutText(shown, total) {
  const n = (v) => Number(v).toLocaleString('tr-TR');
  if (shown < REQUEST_LIST_CAP) return '';
  if (total === null || total === undefined || !Number.isFinite(Number(total))) {
    return 'En yeni ' + n(shown) + ' talep gösteriliyor; toplam sayı alınamadı, daha eski talepler bu listede olmayabilir.';
  }
  const all = Math.max(Number(total), shown);
  if (all <= shown) return '';
  return 'Liste en yeni ' + n(shown) + ' talebi gösterir: ' + n(shown) + ' / ' + n(all)
    + ' gösteriliyor; daha eski ' + n(all - shown) + ' talep bu listede yok.';
}

// The most requests `price_request_list` answers.
export const REQUEST_LIST_CAP = 200;

// Requests still waiting for the brand: the panel's badge and dot.
export const openRequestCount = (requests) => (Array.isArray(requests)
  ? requests.filter((r) => r && (r.status === 'submitted' || r.status === 'reviewing')).length : 0);

// The quote tab's badge { text, title } ('' hides it): the service's count
// of requests waiting for the brand (`counts` of price_request_counts). When
// that count could not be read, the list's own waiting requests stand in:
// exact while the list is whole, only a least figure ("9+", or "?" with
// none among them) when it stops at its newest 200, as older requests may
// wait too.
export function openRequestBadge(requests, counts) {
  const open = counts && typeof counts === 'object' ? counts.open : undefined;
  if (typeof open === 'number' && Number.isFinite(open) && open >= 0) {
    return { text: open > 0 ? String(open) : '', title: '' };
  }
  const listed = openRequestCount(requests);
  const whole = !Array.isArray(requests) || requests.length < REQUEST_LIST_CAP;
  if (whole) return { text: listed > 0 ? String(listed) : '', title: '' };
  return {
    text: listed > 0 ? listed + '+' : '?',
    title: 'Bekleyen talep sayısı alınamadı; en yeni ' + REQUEST_LIST_CAP + ' talepte ' + listed + ' bekleyen var.',
  };
}

// The editor's figures and buttons from what the form holds: `prices` the
// price texts of the rows, `quantities` their item quantities. `lines` holds
// each row's line total (null without one), `problems` each row's reason for
// refusing its price (null when none), and `incomplete` tells that the totals
// leave rows out: an empty price (`missing` of them) or a refused one (the
// rows in `refusedRows`). While a price is refused there are no totals: a
// sum that leaves out a price the manager typed is no total of the quote.
export function editorFigures({ currencyText, prices, quantities, taxEnabled, taxIncluded, rateText, saved }) {
  const code = quoteCurrencyOf(currencyText);
  const currency = quoteCurrencyValid(code) ? code : '';
  let complete = currency !== '' && prices.length > 0;
  let sum = 0n;
  let missing = 0;
  const problems = prices.map(() => null);
  const lines = prices.map((text, i) => {
    const r = quoteAmount(text);
    if (r.cents === undefined) {
      complete = false;
      if (r.empty) missing += 1;
      else problems[i] = r.error;
      return null;
    }
    const line = r.cents * BigInt(quantities[i] ?? 0);
    sum += line;
    return line;
  });
  const basisPoints = quoteTaxBasisPoints(taxEnabled, rateText);
  const refusedRows = problems.flatMap((p, i) => (p ? [i] : []));
  const refused = refusedRows.length;
  const totals = refused > 0 ? null : quoteTaxTotals(sum, { enabled: taxEnabled, included: taxIncluded, basisPoints });
  if (totals === null) complete = false;
  return {
    currency,
    currencyProblem: quoteCurrencyProblem(currencyText),
    lines,
    problems,
    totals,
    incomplete: refused > 0 || missing > 0 ? { refused, missing, refusedRows } : null,
    rateProblem: basisPoints === null ? TAX_RATE_TEXT : null,
    buttons: {
      publish: complete,
      draft: currency !== '' && basisPoints !== null,
      pdf: complete && !!saved,
    },
  };
}

export const TAX_RATE_TEXT = 'Vergi oranını 0–100 arasında, en fazla iki ondalıkla girin.';

// Names of rows in a sentence: up to three quoted, then how many more.
function rowNames(rows, names) {
  const named = rows.map((i) => (Array.isArray(names) ? String(names[i] ?? '').trim() : '')).filter(Boolean);
  if (named.length !== rows.length || named.length === 0) return null;
  const shown = named.slice(0, 3).map((n) => '“' + n + '”');
  const more = named.length - shown.length;
  if (more > 0) return shown.join(', ') + ' ve ' + more + ' kalem daha';
  return shown.length === 1 ? shown[0] : shown.slice(0, -1).join(', ') + ' ve ' + shown[shown.length - 1];
}

// What the totals say of the rows they leave out, or the empty text. A
// refused price shows no totals at all, and the line names the rows
// (`names`: the items' names in row order) whose price is refused.
export function incompleteText(incomplete, names) {
  if (!incomplete) return '';
  const missing = incomplete.missing ? incomplete.missing + ' kalemin fiyatı girilmedi' : '';
  if (!incomplete.refused) return 'Toplamlar eksik: ' + missing + '.';
  const which = rowNames(incomplete.refusedRows || [], names);
  const refused = which
    ? which + (incomplete.refused === 1 ? ' kaleminin' : ' kalemlerinin') + ' birim fiyatı geçersiz'
    : incomplete.refused + ' kalemin birim fiyatı geçersiz';
  return 'Toplam hesaplanmadı: ' + refused + '; düzeltilince hesaplanır.' + (missing ? ' Ayrıca ' + missing + '.' : '');
}

// The rate the quote keeps: the rate field in percent when it reads, also
// while tax is off (so a draft keeps the rate it had), else 0.
export function keptTaxRate(rateText) {
  const bp = quoteTaxBasisPoints(true, rateText);
  return bp === null ? 0 : Number(bp) / 100;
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
    const cents = line ? storedCents(line.unit_price) : null;
    const note = line && typeof line.note === 'string' && line.note ? line.note : null;
    if (cents === null) return { price: null, note };
    const amount = cents * BigInt(Number.isSafeInteger(item.quantity) ? item.quantity : 0);
    sum += amount;
    return { price: ' · Birim ' + quoteMoney(cents, currency) + ' · Tutar ' + quoteMoney(amount, currency), note };
  });
  const enabled = quote?.tax_enabled === true;
  const basisPoints = rateBasisPoints(quote?.tax_rate ?? 0);
  const totals = quoteTaxTotals(sum, { enabled, included: quote?.tax_included === true, basisPoints });
  // The rate the tax is computed with.
  const taxPart = enabled ? ' ' + trPercent(Number(basisPoints) / 100, 2) : ' uygulanmıyor';
  return {
    priced,
    totalsLine: 'Ara toplam: ' + quoteMoney(totals.subtotal, currency) + ' · Vergi' + taxPart + ': ' + quoteMoney(totals.tax, currency),
    grandTotal: 'Genel toplam: ' + quoteMoney(totals.subtotal + totals.tax, currency),
  };
}

// The row text of an item in the create window, in its three parts: what
// comes before the name, the name, and what follows it.
export function createItemParts(item) {
  const brand = item.snapshot_brand || 'Marka';
  const name = item.snapshot_name || item.snapshot_sku || 'Ürün';
  const variant = item.snapshot_variant ? ' · ' + item.snapshot_variant : '';
  return [brand + ' · ', name, variant + ' · ' + item.quantity + ' adet'];
}

export const createItemText = (item) => createItemParts(item).join('');

// The brands whose requests a user may see as a manager: every brand for an
// administrator, else those the user manages, in the list's order.
export function managedBrands(role, brands) {
  const list = Array.isArray(brands) ? brands.filter((b) => b && typeof b === 'object') : [];
  return role === 'admin' ? list : list.filter((b) => b.membership_role === 'manager');
}

// The words of the back end's refusal of a save over a quote that another
// session saved after the editor read it (desktop/src/brand/price_requests.hpp).
export const QUOTE_CHANGED_WORDS = 'siz açtıktan sonra başka bir oturumda kaydedildi';

// What a stored quote comes to over a request's items: its currency, grand
// total, how many of the items it prices, and whether it is published.
export function storedQuoteFigures(quote, items) {
  const lines = new Map();
  for (const l of Array.isArray(quote?.lines) ? quote.lines : []) {
    if (l && typeof l === 'object' && typeof l.id === 'string') lines.set(l.id, l);
  }
  let sum = 0n;
  let priced = 0;
  for (const item of items) {
    const cents = storedCents(lines.get(item.id)?.unit_price);
    if (cents === null) continue;
    priced += 1;
    sum += cents * BigInt(Number.isSafeInteger(item.quantity) ? item.quantity : 0);
  }
  const totals = quoteTaxTotals(sum, {
    enabled: quote?.tax_enabled === true, included: quote?.tax_included === true, basisPoints: rateBasisPoints(quote?.tax_rate ?? 0),
  });
  return { currency: String(quote?.currency ?? ''), total: totals.total, priced, count: items.length, published: !!quote?.published_at };
}

// A quote's figures in one line: "EUR · genel toplam 2.500,00 EUR · 2/2 kalem fiyatlı".
export function figuresText({ currency, total, priced, count }) {
  const money = currency && total !== null ? quoteMoney(total, currency) : '—';
  return (currency || 'para birimi yok') + ' · genel toplam ' + money + ' · ' + priced + '/' + count + ' kalem fiyatlı';
}

// Whether the stored quote is the one a save sent (the save's arguments):
// the same currency, notes, tax and lines, published when it was to be.
export function quoteIsSent(quote, sent) {
  if (!quote || typeof quote !== 'object') return false;
  const text = (v) => (typeof v === 'string' && v !== '' ? v : null);
  const stored = Array.isArray(quote.lines) ? quote.lines : [];
  return quote.currency === sent.currency && text(quote.note) === text(sent.note)
    && (quote.tax_enabled === true) === sent.taxEnabled && (quote.tax_included === true) === sent.taxIncluded
    && Number(quote.tax_rate) === Number(sent.taxRate) && !!quote.published_at === sent.publish
    && stored.length === sent.lines.length
    && sent.lines.every((l, i) => stored[i] && stored[i].id === l.id && stored[i].unit_price === l.unit_price
      && text(stored[i].note) === text(l.note));
}
