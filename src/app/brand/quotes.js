// The brand panel's "Fiyat talepleri" tab: the requests made to the selected
// brand and the quote editor, where a manager prices every item, sets the
// currency and the tax, and saves a draft, publishes or saves a branded PDF.
// Amounts are BigInt cents (quote-money.js). Every answer that arrives after
// the selected brand changed is dropped.
import { listFailure } from '../frame/list-load.js';
import { $, invoke, toast } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { bpTarih, errorText, trDateTime } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { brandLogoSrc } from '../frame/brand-logo.js';
import { open } from '../frame/router.js';
import { el, button, bpLoading, bpAsk, itemName } from './dom.js';
import {
  quoteAmount, storedCents, amountText, quoteMoney, centsText, quoteTaxBasisPoints, quoteCurrencyOf, quoteCurrencyValid,
  quoteStatus, quoteLocked, editorFigures, requestsCutText, openRequestBadge, taxLabel, incompleteText, keptTaxRate, TAX_RATE_TEXT,
  QUOTE_CHANGED_WORDS, storedQuoteFigures, figuresText, quoteIsSent, openedStatus,
} from './quote-money.js';
import { refreshPendingBadge } from './panel.js';
import { outcomeUnknown } from '../frame/write-outcome.js';

// The open editor: brand slug, request, items, quote, the stamp of the quote
// it was opened on (`seen`, "" for none), the last valid currency, whether
// the form shows what the backend holds, and a save of this editor's that may
// be stored under a stamp it has not read (`unsettled`: the save's arguments,
// or null); or null.
let bpQuoteState = null;
// A save refused because another session saved the quote after the editor
// read it (or that another session saved over right after): the request,
// the user's own values (`mine`), the quote as it stands now (`now`), and
// whether the form shows it (`loaded`); or null.
let conflict = null;
let listGen = 0;
let openGen = 0;
let rowSeq = 0;

const selectedSlug = () => (state.brand ? state.brand.slug : null);
const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);
const shortId = (id) => String(id ?? '').slice(0, 8).toUpperCase();
const metaLine = (r) => 'Talep ' + shortId(r.id) + ' · ' + bpTarih(r.created_at);

export function quoteError(text) {
  const line = $('#bpQuoteErr');
  line.textContent = text || '';
  line.hidden = !text;
}

export const quoteCurrency = () => quoteCurrencyOf($('#bpQuoteCurrency').value);

// ---- the list ----

// `badge`: a count (0 hides it) or openRequestBadge's { text, title }.
function setBadge(badge) {
  const shown = typeof badge === 'number' ? { text: badge > 0 ? String(badge) : '', title: '' } : badge;
  const node = $('#bpQuoteBadge');
  node.textContent = shown.text;
  node.title = shown.title;
  node.hidden = shown.text === '';
}

export async function bpLoadQuotes() {
  const slug = selectedSlug();
  if (!slug) return;
  const mine = ++listGen;
  const target = $('#bpQuoteList');
  bpLoading(target);
  let reply;
  // The list stops at the newest 200 requests: the badge and the line that
  // says how many are left out take the service's counts.
  const counted = invoke('price_request_counts', { managerBrand: slug }).catch(() => null);
  try {
    reply = await invoke('price_request_list', { managerBrand: slug });
  } catch (e) {
    if (mine !== listGen || selectedSlug() !== slug) return;
    // The open requests are not known: no badge claims a number.
    setBadge(0);
    target.replaceChildren(listFailure('Fiyat talepleri alınamadı', failureText(e), bpLoadQuotes));
    return;
  }
  const counts = await counted;
  if (mine !== listGen || selectedSlug() !== slug) return;
  const requests = list(reply);
  setBadge(openRequestBadge(requests, counts));
  if (requests.length === 0) {
    target.replaceChildren(open('workspaceEmpty', 'Bu markaya henüz fiyat talebi gelmedi.'));
    return;
  }
  const cut = requestsCutText(requests.length, counts ? counts.total : null);
  target.replaceChildren(...(cut ? [el('p', 'bpq-cut', cut)] : []), ...requests.map((r) => {
    const entry = button('', 'bpq-entry', () => bpOpenQuote(r));
    const text = el('span', 'bpq-entry-text');
    text.append(el('b', 'bpq-entry-name', r.snapshot_project_name), el('span', 'bpq-entry-sub', metaLine(r)));
    entry.append(text, el('span', 'bpq-entry-status', quoteStatus(r.status)));
    entry.dataset.requestId = String(r.id ?? '');
    return entry;
  }));
}

// Empties the list, closes the editor and hides the badge (a brand change
// or a new opening of the panel).
export function bpQuotesTemizle() {
  listGen++;
  openGen++;
  bpQuoteState = null;
  hideConflict();
  $('#bpQuoteList').replaceChildren();
  $('#bpQuoteRows').replaceChildren();
  $('#bpQuoteEditor').hidden = true;
  $('#bpQuoteListView').hidden = false;
  setBadge(0);
  quoteError('');
}

// ---- the editor ----

function rows() {
  return [...document.querySelectorAll('#bpQuoteRows .bpq-row')];
}

// A request's items and its quote (or null), asked for at the same time.
export async function requestWithQuote(requestId) {
  const [items, quote] = await Promise.all([
    invoke('price_request_items', { requestId }),
    invoke('price_quote_get', { requestId }),
  ]);
  return { items: list(items), quote: quote && typeof quote === 'object' ? quote : null };
}

export async function bpOpenQuote(request, { keepConflict = false } = {}) {
  const brand = state.brand;
  if (!brand || !request || brand.id !== request.brand_id) return false;
  const slug = brand.slug;
  quoteError('');
  const mine = ++openGen;
  let loaded;
  try {
    loaded = await requestWithQuote(request.id);
  } catch (e) {
    if (mine !== openGen || selectedSlug() !== slug) return false;
    toast('Teklif açılamadı', failureText(e));
    return false;
  }
  if (mine !== openGen || selectedSlug() !== slug) return false;
  const { items, quote } = loaded;
  bpQuoteState = {
    brand: slug,
    request,
    items,
    quote,
    seen: quote && typeof quote.updated_at === 'string' ? quote.updated_at : '',
    currency: quote && typeof quote.currency === 'string' ? quote.currency : '',
    saved: quote !== null,
    unsettled: null,
  };
  if (!keepConflict || !conflict || conflict.requestId !== request.id) hideConflict();
  $('#bpQuoteListView').hidden = true;
  $('#bpQuoteEditor').hidden = false;
  fillEditor(brand);
  return true;
}

function fillEditor(brand) {
  const { request, items, quote } = bpQuoteState;
  $('#bpQuoteProject').textContent = String(request.snapshot_project_name ?? '');
  const message = $('#bpQuoteMessage');
  message.textContent = request.message ? 'Müşteri notu: ' + request.message : '';
  message.hidden = !request.message;
  $('#bpQuoteBrandName').textContent = brand.name || brand.slug;
  const logo = $('#bpQuoteBrandLogo');
  logo.hidden = true;
  logo.removeAttribute('src');
  brandLogoSrc(brand.slug, brand.logo_url ?? null).then((src) => {
    if (src && bpQuoteState && bpQuoteState.brand === brand.slug && selectedSlug() === brand.slug) {
      logo.src = src;
      logo.hidden = false;
    }
  });

  $('#bpQuoteCurrency').value = bpQuoteState.currency;
  $('#bpQuoteNote').value = quote && typeof quote.note === 'string' ? quote.note : '';
  $('#bpQuoteTaxEnabled').checked = quote ? quote.tax_enabled === true : false;
  $('#bpQuoteTaxIncluded').checked = quote ? quote.tax_included === true : false;
  $('#bpQuoteTaxRate').value = quote && Number.isFinite(Number(quote.tax_rate)) ? String(Number(quote.tax_rate)) : '20';
  const lines = new Map(list(quote?.lines).map((l) => [l.id, l]));
  $('#bpQuoteRows').replaceChildren(...items.map((item) => quoteRow(item, lines.get(item.id))));
  showRequestState();
  bpQuoteTotals();
}

// The request's line and status in the header, and the form locked once the
// request is answered or closed.
function showRequestState() {
  const { request } = bpQuoteState;
  const locked = quoteLocked(request.status);
  $('#bpQuoteMeta').textContent = metaLine(request) + ' · ' + quoteStatus(request.status);
  const fields = ['#bpQuoteCurrency', '#bpQuoteNote', '#bpQuoteTaxEnabled', '#bpQuoteTaxRate', '#bpQuoteTaxIncluded'];
  for (const field of [...fields.map((id) => $(id)), ...document.querySelectorAll('#bpQuoteRows .bpq-price, #bpQuoteRows .bpq-row-note')]) {
    field.disabled = locked;
  }
  $('#bpQuoteDraft').hidden = locked;
  $('#bpQuotePublish').hidden = locked;
}

function quoteRow(item, line) {
  const name = String(item.snapshot_name ?? '');
  const row = el('div', 'bpq-row');
  const product = el('div', 'bpq-product');
  const sub = [item.snapshot_sku, item.snapshot_variant, item.note].filter((x) => typeof x === 'string' && x).join(' · ');
  const title = el('b');
  title.append(itemName(name));
  product.append(title, el('small', '', sub));
  const qty = el('div', 'bpq-qty', item.quantity);
  const price = el('input', 'bpq-price');
  price.type = 'text';
  price.inputMode = 'decimal';
  price.placeholder = '0,00';
  price.autocomplete = 'off';
  price.dataset.itemId = String(item.id ?? '');
  // A stored price comes back in the notation the field is typed in.
  const stored = line && typeof line.unit_price === 'string' ? line.unit_price : '';
  const storedValue = storedCents(stored);
  price.value = storedValue === null ? stored : amountText(storedValue);
  price.setAttribute('aria-label', name + ' birim fiyatı');
  // Prices may be typed before the currency is chosen: they are kept when it
  // changes, and the currency field says what it still needs.
  const total = el('div', 'bpq-line-total', '—');
  // Why the price is refused, under the row's figures.
  const msg = el('p', 'bpq-msg');
  msg.id = 'bpQuotePriceMsg' + rowSeq++;
  msg.setAttribute('role', 'alert');
  msg.hidden = true;
  price.setAttribute('aria-describedby', msg.id);
  const note = el('textarea', 'bpq-row-note');
  note.maxLength = 2000;
  note.rows = 1;
  note.placeholder = 'Bu ürün için teklif notu (isteğe bağlı)';
  note.value = line && typeof line.note === 'string' ? line.note : '';
  note.setAttribute('aria-label', name + ' teklif notu');
  for (const input of [price, note]) input.addEventListener('input', edited);
  row.append(product, qty, price, total, msg, note);
  return row;
}

function edited() {
  if (!bpQuoteState) return;
  bpQuoteState.saved = false;
  bpQuoteTotals();
}

function formFigures() {
  const rs = rows();
  return editorFigures({
    currencyText: $('#bpQuoteCurrency').value,
    prices: rs.map((r) => r.querySelector('.bpq-price').value),
    quantities: bpQuoteState.items.map((i) => (Number.isSafeInteger(i.quantity) ? i.quantity : 0)),
    taxEnabled: $('#bpQuoteTaxEnabled').checked,
    taxIncluded: $('#bpQuoteTaxIncluded').checked,
    rateText: $('#bpQuoteTaxRate').value,
    saved: bpQuoteState.saved,
  });
}

export function bpQuoteTotals() {
  if (!bpQuoteState) return;
  const f = formFigures();
  rows().forEach((r, i) => {
    const line = f.lines[i];
    r.querySelector('.bpq-line-total').textContent = line !== null && line !== undefined && f.currency ? quoteMoney(line, f.currency) : '—';
    showAt(r.querySelector('.bpq-price'), r.querySelector('.bpq-msg'), f.problems[i]);
  });
  const currencyInput = $('#bpQuoteCurrency');
  showAt(currencyInput, $('#bpQuoteCurrencyMsg'), currencyInput.disabled ? null : f.currencyProblem);
  const enabled = $('#bpQuoteTaxEnabled');
  const taxOn = !enabled.disabled && enabled.checked;
  showAt($('#bpQuoteTaxRate'), $('#bpQuoteRateMsg'), taxOn ? f.rateProblem : null);
  const note = $('#bpQuoteIncomplete');
  note.textContent = f.currency || f.incomplete?.refused
    ? incompleteText(f.incomplete, bpQuoteState.items.map((i) => i.snapshot_name)) : '';
  note.hidden = note.textContent === '';
  $('#bpQuoteTaxRate').disabled = !taxOn;
  $('#bpQuoteTaxIncluded').disabled = !taxOn;
  $('#bpQuoteTaxLabel').textContent = taxLabel(enabled.checked, $('#bpQuoteTaxIncluded').checked, $('#bpQuoteTaxRate').value);
  const money = (v) => (f.totals && f.currency ? quoteMoney(v, f.currency) : '—');
  $('#bpQuoteSubtotal').textContent = money(f.totals?.subtotal);
  $('#bpQuoteTax').textContent = money(f.totals?.tax);
  $('#bpQuoteTotal').textContent = money(f.totals?.total);
  // A save refused over another session's quote waits until that quote has
  // been loaded: pressed again, it would be refused again.
  const waiting = conflict !== null && !conflict.loaded;
  $('#bpQuotePublish').disabled = !f.buttons.publish || waiting;
  $('#bpQuoteDraft').disabled = !f.buttons.draft || waiting;
  $('#bpQuotePdf').disabled = !f.buttons.pdf;
}

// A field's refusal in its line, or the line hidden and the field clear.
function showAt(input, line, text) {
  line.textContent = text || '';
  line.hidden = !text;
  if (text) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

// Brings a refused field into view with the focus on it.
function pointAt(input) {
  input.focus({ preventScroll: true });
  input.scrollIntoView({ block: 'center' });
}

// A new currency keeps the typed prices: the manager changes the code, not
// the figures, and re-types them where they were meant in the old one.
function currencyTyped() {
  if (!bpQuoteState) return;
  const code = quoteCurrency();
  if (quoteCurrencyValid(code)) bpQuoteState.currency = code;
  bpQuoteState.saved = false;
  bpQuoteTotals();
}

function backToList() {
  openGen++;
  bpQuoteState = null;
  hideConflict();
  $('#bpQuoteEditor').hidden = true;
  $('#bpQuoteListView').hidden = false;
  bpLoadQuotes();
}

const editorOpenHere = () => bpQuoteState && selectedSlug() === bpQuoteState.brand;

export async function bpSaveQuote(publish) {
  if (!editorOpenHere()) return;
  quoteError('');
  const code = quoteCurrency();
  if (!quoteCurrencyValid(code)) {
    quoteError('Üç harfli para birimi kodu seçin (ör. TRY, USD, EUR).');
    pointAt($('#bpQuoteCurrency'));
    return;
  }
  const taxEnabled = $('#bpQuoteTaxEnabled').checked;
  const rateText = $('#bpQuoteTaxRate').value;
  const basisPoints = quoteTaxBasisPoints(taxEnabled, rateText);
  if (basisPoints === null) {
    quoteError(TAX_RATE_TEXT);
    pointAt($('#bpQuoteTaxRate'));
    return;
  }
  const lines = [];
  const rs = rows();
  for (let i = 0; i < rs.length; i++) {
    const input = rs[i].querySelector('.bpq-price');
    const read = quoteAmount(input.value);
    if (read.empty) {
      if (!publish) continue;
      quoteError('Her kaleme birim fiyat girin.');
      pointAt(input);
      return;
    }
    if (read.error) {
      // The reason is at the field; the line here only says where to look.
      quoteError('İşaretli birim fiyatı düzeltin: ' + read.error + '.');
      pointAt(input);
      return;
    }
    const note = rs[i].querySelector('.bpq-row-note').value.trim();
    lines.push({ id: String(bpQuoteState.items[i].id), unit_price: centsText(read.cents), note: note || null });
  }
  const { brand, request } = bpQuoteState;
  const btn = publish ? $('#bpQuotePublish') : $('#bpQuoteDraft');
  if (publish) {
    // Publishing cannot be undone: it asks first, once.
    btn.disabled = true;
    const yes = await bpAsk('Teklif yayımlansın mı?\n\nYayımlanan teklif değiştirilemez; müşteri fiyatları hemen görür.',
      { ok: 'Yayımla', cancel: 'Vazgeç' });
    if (!yes || !editorOpenHere() || bpQuoteState.request !== request) {
      bpQuoteTotals();
      return;
    }
  }
  btn.disabled = true;
  const generalNote = $('#bpQuoteNote').value.trim();
  const sent = {
    brand,
    requestId: request.id,
    currency: code,
    lines,
    note: generalNote || null,
    publish,
    taxEnabled,
    taxIncluded: $('#bpQuoteTaxIncluded').checked,
    // The rate is kept while tax is off, so a draft does not lose it.
    taxRate: taxEnabled ? Number(basisPoints) / 100 : keptTaxRate(rateText),
  };
  const own = formValues();
  const editor = bpQuoteState;
  try {
    if (editor.unsettled) await settleOwnSave(editor);
    // The quote this editor stands on: a save over one stored since by
    // another session is refused.
    sent.seenUpdatedAt = editor.seen;
    const reply = await invoke('price_quote_save', sent);
    toast(publish ? 'Teklif yayımlandı' : 'Taslak kaydedildi', String(request.snapshot_project_name ?? ''));
    const answered = reply && typeof reply === 'object' && reply.id === request.id ? reply : request;
    if (await bpOpenQuote(answered)) {
      // Another session may have saved between this save and the editor's
      // read: the form then shows that quote, and says so.
      if (editorOpenHere() && bpQuoteState.request.id === request.id && !quoteIsSent(bpQuoteState.quote, sent)) {
        conflict = { requestId: request.id, mine: own, after: true, loaded: true, now: { quote: bpQuoteState.quote } };
        drawConflict();
      }
    } else if (bpQuoteState === editor && editorOpenHere()) {
      // Saved, but the quote was not read back: the form keeps what was
      // sent, the header the request as the save answered it, and the next
      // save first reads which quote is stored.
      editor.request = answered;
      editor.unsettled = sent;
      showRequestState();
    }
    bpLoadQuotes();
    refreshPendingBadge();
  } catch (e) {
    if (errorText(e).includes(QUOTE_CHANGED_WORDS) && editorOpenHere() && bpQuoteState === editor) {
      await refusedOverNewer(own);
    } else {
      // A save whose outcome is not known may be stored: the next save
      // first reads which quote is.
      if (outcomeUnknown(e) && bpQuoteState === editor) editor.unsettled = sent;
      quoteError(failureText(e));
    }
  } finally {
    btn.disabled = false;
    bpQuoteTotals();
  }
}

// A save of this editor's that may be stored under a stamp it has not read
// (its answer lost, or the quote not read back after it): the quote stored
// now is read, and when it is that save, its stamp is the one this editor
// stands on. Another quote keeps the editor's stamp, so that a save over it
// is refused as over any other session's. A failed read sends nothing.
async function settleOwnSave(editor) {
  const quote = await invoke('price_quote_get', { requestId: editor.request.id });
  if (quote && typeof quote === 'object' && quoteIsSent(quote, editor.unsettled) && typeof quote.updated_at === 'string') {
    editor.seen = quote.updated_at;
    editor.quote = quote;
  }
  editor.unsettled = null;
}

// ---- a quote saved meanwhile by another session ----

// The user's own values as the form holds them.
function formValues() {
  return {
    currency: $('#bpQuoteCurrency').value,
    note: $('#bpQuoteNote').value,
    taxEnabled: $('#bpQuoteTaxEnabled').checked,
    taxIncluded: $('#bpQuoteTaxIncluded').checked,
    rateText: $('#bpQuoteTaxRate').value,
    rows: rows().map((r, i) => ({
      id: String(bpQuoteState.items[i]?.id ?? ''),
      price: r.querySelector('.bpq-price').value,
      note: r.querySelector('.bpq-row-note').value,
    })),
  };
}

// The figures of values kept from the form, over the editor's items.
function ownFigures(v) {
  const byId = new Map(v.rows.map((r) => [r.id, r]));
  const items = bpQuoteState.items;
  const f = editorFigures({
    currencyText: v.currency,
    prices: items.map((i) => byId.get(String(i.id))?.price ?? ''),
    quantities: items.map((i) => (Number.isSafeInteger(i.quantity) ? i.quantity : 0)),
    taxEnabled: v.taxEnabled,
    taxIncluded: v.taxIncluded,
    rateText: v.rateText,
    saved: false,
  });
  return { currency: f.currency, total: f.totals ? f.totals.total : null, priced: f.lines.filter((l) => l !== null).length, count: items.length };
}

// The refused save: the quote as it stands now is read and described beside
// the user's own values, which stay in the form until the user loads it.
async function refusedOverNewer(own) {
  const { request, brand } = bpQuoteState;
  conflict = { requestId: request.id, mine: own, after: false, loaded: false, now: null, failure: '' };
  drawConflict();
  $('#bpQuoteConflict').scrollIntoView({ block: 'nearest' });
  const mine = conflict;
  try {
    const [quote, listed, counts] = await Promise.all([
      invoke('price_quote_get', { requestId: request.id }),
      invoke('price_request_list', { managerBrand: brand }),
      invoke('price_request_counts', { managerBrand: brand }).catch(() => null),
    ]);
    const found = list(listed).find((r) => r.id === request.id) || request;
    const now = quote && typeof quote === 'object' ? quote : null;
    mine.now = { quote: now, request: { ...found, status: openedStatus(found.status, !!now?.published_at) } };
    // The other session's save may have moved the request on: the tab's
    // count and the panel button's dot follow the service's counts (the
    // list holds the newest 200 only).
    if (selectedSlug() === brand) {
      setBadge(openRequestBadge(list(listed).map((r) => (r.id === request.id ? mine.now.request : r)), counts));
      refreshPendingBadge();
    }
  } catch (e) {
    mine.failure = failureText(e);
  }
  if (conflict === mine) drawConflict();
}

function hideConflict() {
  conflict = null;
  const box = $('#bpQuoteConflict');
  if (box) box.hidden = true;
}

function drawConflict() {
  const box = $('#bpQuoteConflict');
  if (!conflict || !bpQuoteState) {
    box.hidden = true;
    return;
  }
  const c = conflict;
  const quote = c.now ? c.now.quote : null;
  $('#bpQuoteConflictTitle').textContent = c.after
    ? 'Kaydınız yapıldı, ancak hemen ardından bu teklif başka bir oturumda yeniden kaydedildi.'
    : 'Kaydınız yapılmadı: bu teklif siz açtıktan sonra başka bir oturumda kaydedildi.';
  let now;
  if (c.failure) now = 'Sunucudaki teklif okunamadı: ' + c.failure;
  else if (!c.now) now = 'Sunucudaki teklif okunuyor…';
  else if (!quote) now = 'Sunucuda artık bu talebin teklifi yok.';
  else {
    const f = storedQuoteFigures(quote, bpQuoteState.items);
    const when = trDateTime(quote.updated_at);
    now = 'Sunucudaki teklif: ' + (f.published ? 'yayımlandı' : 'taslak') + (when ? ', son kayıt ' + when : '')
      + ' · ' + figuresText(f) + '.';
  }
  $('#bpQuoteConflictNow').textContent = now;
  $('#bpQuoteConflictMine').textContent = 'Sizin değerleriniz: ' + figuresText(ownFigures(c.mine)) + '.';
  // The user's own prices and notes line by line, to be read (or copied)
  // whether or not they can be put back.
  const byId = new Map(c.mine.rows.map((r) => [r.id, r]));
  $('#bpQuoteConflictLineList').replaceChildren(...bpQuoteState.items.map((item) => {
    const own = byId.get(String(item.id)) || { price: '', note: '' };
    const code = quoteCurrencyOf(c.mine.currency);
    const price = own.price.trim();
    const parts = [String(item.snapshot_name ?? ''), price ? price + (quoteCurrencyValid(code) ? ' ' + code : '') : 'fiyat yok'];
    if (own.note.trim()) parts.push(own.note.trim());
    return el('li', '', parts.join(' · '));
  }));
  const locked = quoteLocked(bpQuoteState.request.status) || !!quote?.published_at;
  $('#bpQuoteConflictState').textContent = c.loaded
    ? 'Formda şimdi sunucudaki teklif görünüyor.' + (locked
      ? ' Yayımlanan teklif değiştirilemez.'
      : ' Kendi değerlerinizi geri koyup kaydederseniz sunucudaki teklifin yerini alır.')
    : 'Kimin kaydettiğini sunucu bildirmiyor: markanın başka bir yöneticisi ya da sizin başka bir bilgisayarınız olabilir. Değerleriniz formda duruyor.';
  $('#bpQuoteConflictLoad').hidden = c.loaded;
  $('#bpQuoteConflictLoad').textContent = quote?.published_at ? 'Yayımlanan teklifi göster' : 'Sunucudaki teklifi yükle';
  $('#bpQuoteConflictMineBtn').hidden = !c.loaded || locked;
  $('#bpQuoteConflictClose').hidden = !c.loaded;
  box.hidden = false;
}

// Loads the quote as it stands now into the form, keeping the user's values
// (as the form holds them now) to be put back.
async function loadCurrent() {
  if (!conflict || !editorOpenHere()) return;
  const c = conflict;
  c.mine = formValues();
  const request = c.now?.request || bpQuoteState.request;
  const btn = $('#bpQuoteConflictLoad');
  btn.disabled = true;
  try {
    const opened = await bpOpenQuote(request, { keepConflict: true });
    if (opened && conflict === c) {
      c.loaded = true;
      c.now = { ...c.now, quote: bpQuoteState.quote, request: bpQuoteState.request };
      c.failure = '';
      drawConflict();
    }
  } finally {
    btn.disabled = false;
    bpQuoteTotals();
  }
}

// Puts the user's own values back over the loaded quote; the next save
// replaces the quote the user has now seen.
function putMineBack() {
  if (!conflict || !conflict.loaded || !editorOpenHere()) return;
  const v = conflict.mine;
  $('#bpQuoteCurrency').value = v.currency;
  $('#bpQuoteNote').value = v.note;
  $('#bpQuoteTaxEnabled').checked = v.taxEnabled;
  $('#bpQuoteTaxIncluded').checked = v.taxIncluded;
  $('#bpQuoteTaxRate').value = v.rateText;
  const byId = new Map(v.rows.map((r) => [r.id, r]));
  rows().forEach((r, i) => {
    const own = byId.get(String(bpQuoteState.items[i]?.id ?? ''));
    if (!own) return;
    r.querySelector('.bpq-price').value = own.price;
    r.querySelector('.bpq-row-note').value = own.note;
  });
  const code = quoteCurrency();
  if (quoteCurrencyValid(code)) bpQuoteState.currency = code;
  bpQuoteState.saved = false;
  hideConflict();
  bpQuoteTotals();
  toast('Değerleriniz forma geri kondu', 'Kaydettiğinizde sunucudaki teklifin yerini alır.');
}

async function savePdf() {
  if (!editorOpenHere() || !bpQuoteState.saved) return;
  const btn = $('#bpQuotePdf');
  btn.disabled = true;
  try {
    const path = await invoke('price_quote_export_pdf', { brand: bpQuoteState.brand, requestId: bpQuoteState.request.id });
    if (typeof path === 'string' && path) toast('PDF kaydedildi', path);
  } catch (e) {
    quoteError(failureText(e));
  } finally {
    bpQuoteTotals();
  }
}

export function setupQuotes() {
  $('#bpQuoteBack').addEventListener('click', backToList);
  $('#bpQuoteCurrency').addEventListener('input', currencyTyped);
  for (const id of ['#bpQuoteNote', '#bpQuoteTaxEnabled', '#bpQuoteTaxRate', '#bpQuoteTaxIncluded']) {
    $(id).addEventListener('input', edited);
    $(id).addEventListener('change', edited);
  }
  $('#bpQuoteDraft').addEventListener('click', () => bpSaveQuote(false));
  $('#bpQuotePublish').addEventListener('click', () => bpSaveQuote(true));
  $('#bpQuotePdf').addEventListener('click', savePdf);
  $('#bpQuoteConflictLoad').addEventListener('click', loadCurrent);
  $('#bpQuoteConflictMineBtn').addEventListener('click', putMineBack);
  $('#bpQuoteConflictClose').addEventListener('click', () => {
    hideConflict();
    bpQuoteTotals();
  });
}
