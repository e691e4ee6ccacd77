// The designer's price request windows: the create window, opened from a
// project with "Fiyat talep et", sends ticked items as one request per
// brand; the requests window, opened from the rail's "Fiyat talepleri",
// lists the user's own requests and, for managers, those made to their
// brands, with the published prices, the PDF and the way into the brand
// panel's quote editor. Both return at once while `price_quotes` is off.
import { listFailure } from '../frame/list-load.js';
import { $, invoke, toast, openModal, closeModal, closeOnEscapeAndBackdrop } from '../frame/frame.js';
import { G, state, features } from '../frame/state.js';
import { failureText } from '../frame/failure-text.js';
import { errorText } from '../frame/helpers.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import { open } from '../frame/router.js';
import { el, button, itemName } from './dom.js';
import {
  createItemParts, managedBrands, openedStatus, publishedView, requestHead, requestsCutText,
} from './quote-money.js';
import { priceItemStanding, pickCountText } from './price-pick.js';
import { bpOpen, bpTab, bpSetPreviousBrand, applyBrandRole } from './panel.js';
import { bpOpenQuote, requestWithQuote, setupQuotes } from './quotes.js';

let priceTab = 'mine';
let listGen = 0;

const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

// ---- the create window ----

export function openPriceCreate() {
  if (!features.price_quotes || !state.projectId) return;
  const items = list(open('orderedProjectItems'));
  const target = $('#priceCreateItems');
  target.replaceChildren();
  if (items.length === 0) target.append(open('workspaceEmpty', 'Bu projede talep edilecek ürün yok.'));
  const rows = items.map((item) => {
    const row = el('label', 'price-item');
    const tick = el('input');
    tick.type = 'checkbox';
    tick.value = String(item.id ?? '');
    const [before, name, after] = createItemParts(item);
    const text = el('span', 'price-item-text', before);
    text.append(itemName(name), after);
    row.append(tick, text);
    target.append(row);
    return { item, row, tick, text };
  });
  const ws = state.workspace;
  const waits = (ws.pendingCount ?? 0) > 0 || ws.source === 'conflict';
  $('#priceCreateSyncNote').hidden = !waits;
  $('#priceCreateMessage').value = '';
  pick = { rows, blocked: items.length === 0 || G.MODE !== 'online' || waits, known: false };
  $('#priceCreatePick').hidden = rows.length === 0;
  drawPick();
  openModal('#priceRequestCreate');
  tickWhatCanBeAsked(pick);
}

// ---- which rows are ticked ----

// The rows of the create window as last opened; `known` once it is known
// which of them a price can be asked for (until then nothing is ticked and
// nothing can be sent).
let pick = { rows: [], blocked: true, known: false };

function drawPick() {
  const ticked = pick.rows.filter((r) => r.tick.checked).length;
  const locked = pick.rows.filter((r) => r.tick.disabled).length;
  $('#priceCreateCount').textContent = !pick.known && pick.rows.length ? 'Kalemler denetleniyor…' : pickCountText(ticked, locked);
  const open = pick.rows.filter((r) => !r.tick.disabled);
  $('#priceCreateAll').disabled = !pick.known || open.length === 0 || open.every((r) => r.tick.checked);
  $('#priceCreateNone').disabled = !pick.known || ticked === 0;
  // Every row locked: there is nothing a price could be asked for.
  $('#priceCreateSubmit').disabled = pick.blocked || !pick.known || open.length === 0;
}

// What the catalogues here say of each item; when they cannot be read, only
// the open brand's loaded products are known.
async function standingContext() {
  let located = null;
  let absentSlugs = null;
  let origins = null;
  try {
    const { found, absentSlugs: absent, origins: told } = await open('catalogStanding');
    located = new Map([...found].map(([id, hit]) => [id, hit.slug]));
    absentSlugs = absent;
    origins = told;
  } catch {
    const active = state.brand ? state.brand.slug : null;
    located = new Map(list(state.products).map((p) => [p.id, active]));
    absentSlugs = new Set(list(state.brands).map((b) => b.slug).filter((slug) => slug !== active));
  }
  return { brands: state.brands, memberships: state.memberships, role: state.role, located, absentSlugs, origins };
}

async function tickWhatCanBeAsked(mine) {
  const ctx = await standingContext();
  if (pick !== mine) return;
  for (const r of mine.rows) {
    const standing = priceItemStanding(r.item, ctx);
    r.tick.checked = standing.ask;
    r.tick.disabled = standing.locked;
    r.row.classList.toggle('price-item-off', !standing.ask);
    if (standing.why) r.text.append(el('span', 'price-item-why', standing.why));
  }
  mine.known = true;
  drawPick();
}

function tickAll(on) {
  for (const r of pick.rows) if (!r.tick.disabled) r.tick.checked = on;
  drawPick();
}

async function submitCreate() {
  const btn = $('#priceCreateSubmit');
  const itemIds = [...document.querySelectorAll('#priceCreateItems input[type="checkbox"]:checked')].map((t) => t.value);
  if (itemIds.length === 0) {
    toast('Ürün seçin', 'En az bir proje kalemi gerekli.');
    return;
  }
  btn.disabled = true;
  const message = $('#priceCreateMessage').value.trim();
  // The window may be closed meanwhile, or opened again for another
  // project: the answer is said, but only the window it was sent from is
  // closed or given its button back.
  const mine = pick;
  const stillMine = () => pick === mine;
  try {
    const created = await invoke('price_request_create', { projectId: state.projectId, itemIds, message: message || null });
    toast('Fiyat talebi gönderildi', (Array.isArray(created) ? created.length : 0) + ' marka için ayrı talep oluşturuldu.');
    if (stillMine()) {
      closeModal('#priceRequestCreate');
      openPriceRequests();
    }
  } catch (e) {
    // The form stays open: pressed again, it sends the same requests, which
    // the server then makes no second time.
    if (outcomeUnknown(e)) toast('Talep gönderildi mi bilinmiyor', errorText(e));
    else toast('Talep gönderilemedi', failureText(e));
  } finally {
    if (stillMine()) drawPick();
  }
}

// ---- the requests window ----

export function openPriceRequests() {
  if (!features.price_quotes) return;
  openModal('#priceRequestsModal');
  const managed = managedBrands(state.role, state.brands);
  $('#priceManagerTab').hidden = managed.length === 0;
  const select = $('#priceManagerBrand');
  select.replaceChildren(...managed.map((b) => {
    const option = el('option', '', b.name || b.slug);
    option.value = String(b.slug ?? '');
    return option;
  }));
  priceTab = 'mine';
  renderPriceRequests();
}

export async function renderPriceRequests() {
  const target = $('#priceRequestList');
  target.replaceChildren();
  const manager = priceTab === 'manager';
  $('#priceMineTab').classList.toggle('active', !manager);
  $('#priceManagerTab').classList.toggle('active', manager);
  $('#priceManagerFilter').hidden = !manager;
  const mine = ++listGen;
  const managerBrand = manager ? $('#priceManagerBrand').value || null : null;
  // The list stops at the newest 200: the service's count says how many it
  // leaves out.
  const counted = invoke('price_request_counts', { managerBrand }).catch(() => null);
  let reply;
  try {
    reply = await invoke('price_request_list', { managerBrand });
  } catch (e) {
    if (mine === listGen) {
      target.replaceChildren(listFailure('Fiyat talepleri alınamadı', failureText(e), renderPriceRequests));
    }
    return;
  }
  const counts = await counted;
  if (mine !== listGen) return;
  const requests = list(reply);
  if (requests.length === 0) {
    target.replaceChildren(open('workspaceEmpty', 'Henüz fiyat talebi yok.'));
    return;
  }
  const cut = requestsCutText(requests.length, counts ? counts.total : null);
  target.replaceChildren(...(cut ? [el('p', 'bpq-cut', cut)] : []), ...requests.map((r) => requestCard(r, manager)));
}

function requestCard(r, manager) {
  const card = el('article', 'price-request-card sup-ticket');
  const head = button('', 'support-ticket-head sup-ticket-head');
  const h = requestHead(r, { brands: state.brands, memberships: state.memberships, manager });
  const status = el('span', 'price-request-status', h.status);
  status.dataset.kind = h.kind;
  head.append(el('b', 'price-request-name', r.snapshot_project_name), el('span', 'price-request-brand', h.brand),
    status, el('span', 'price-request-meta', h.date));
  head.setAttribute('aria-expanded', 'false');
  const detail = el('div', 'support-ticket-detail sup-ticket-detail');
  detail.hidden = true;
  head.addEventListener('click', () => {
    detail.hidden = !detail.hidden;
    head.setAttribute('aria-expanded', String(!detail.hidden));
    if (!detail.hidden) loadDetail(r, detail, manager, status);
  });
  card.append(head, detail);
  return card;
}

async function loadDetail(r, detail, manager, chip) {
  detail.replaceChildren();
  let rows;
  let quote;
  try {
    ({ items: rows, quote } = await requestWithQuote(r.id));
  } catch (e) {
    detail.replaceChildren(el('p', 'price-line', 'Talep veya teklif alınamadı: ' + failureText(e)));
    return;
  }
  const published = !!(quote && quote.published_at);
  // The chip says what the detail shows, also when the list was read before
  // the brand published.
  const status = openedStatus(r.status, published);
  if (status !== r.status) {
    r.status = status;
    const h = requestHead(r, { brands: state.brands, memberships: state.memberships, manager });
    chip.textContent = h.status;
    chip.dataset.kind = h.kind;
  }
  const view = published ? publishedView(quote, rows) : null;
  rows.forEach((item, i) => {
    const parts = [item.snapshot_sku];
    if (item.snapshot_variant) parts.push(item.snapshot_variant);
    parts.push(item.quantity + ' adet');
    if (item.note) parts.push(item.note);
    const priced = view ? view.priced[i] : null;
    const line = el('p', 'price-line', (item.snapshot_brand ?? '') + ' · ');
    line.append(itemName(item.snapshot_name), ' · ' + parts.join(' · ') + (priced?.price ?? ''));
    detail.append(line);
    if (priced?.note) detail.append(el('p', 'price-line price-line-note', 'Ürün teklif notu: ' + priced.note));
  });
  if (view) {
    detail.append(el('p', 'price-line', view.totalsLine), el('p', 'price-line price-total', view.grandTotal));
  }
  if (r.message) detail.append(el('p', 'price-line', 'İstek: ' + r.message));
  if (r.manager_response) detail.append(el('p', 'price-line', 'Marka yanıtı: ' + r.manager_response));

  const actions = el('div', 'price-request-actions');
  const pdf = button(published ? 'Teklif pdf indir' : 'Markalı ürün talebi PDF kaydet', 'btn-ghost price-request-action');
  pdf.addEventListener('click', () => savePdf(r, published, manager, pdf));
  actions.append(pdf);
  if (manager) {
    actions.append(button('Marka panelinde fiyatlandır', 'btn-primary price-request-action', () => priceInPanel(r)));
  }
  detail.append(actions);
}

async function savePdf(r, published, manager, btn) {
  btn.disabled = true;
  try {
    let path;
    if (published) {
      let brand = null;
      if (manager) {
        const b = list(state.brands).find((x) => x.id === r.brand_id);
        if (!b) throw new Error('Marka bilgileri bulunamadı');
        brand = b.slug;
      }
      path = await invoke('price_quote_export_pdf', { requestId: r.id, brand });
    } else {
      path = await invoke('price_request_export_pdf', { requestId: r.id });
    }
    if (typeof path === 'string' && path) toast('PDF kaydedildi', path);
  } catch (e) {
    toast('PDF oluşturulamadı', failureText(e));
  } finally {
    btn.disabled = false;
  }
}

// Opens the request in the brand panel's quote editor, selecting its brand
// for the panel; the panel selects the previous brand again on closing.
function priceInPanel(r) {
  const brand = list(state.brands).find((b) => b.id === r.brand_id);
  if (!brand) {
    toast('Marka bulunamadı', 'Bu markaya yönetici erişiminiz yok.');
    return;
  }
  closeModal('#priceRequestsModal');
  if (!state.brand || state.brand.slug !== brand.slug) {
    bpSetPreviousBrand(state.brand);
    Promise.resolve(open('selectBrand', brand.slug)).catch(() => {});
    applyBrandRole();
  }
  bpOpen();
  bpTab('quotes');
  bpOpenQuote(r);
}

// The quote tab's controls and the two windows' buttons.
export function setupPriceQuotes() {
  setupQuotes();
  const create = $('#priceRequestCreate');
  const closeCreate = () => closeModal(create);
  $('#priceCreateCancel').addEventListener('click', closeCreate);
  closeOnEscapeAndBackdrop(create, closeCreate);
  $('#priceCreateSubmit').addEventListener('click', submitCreate);
  $('#priceCreateAll').addEventListener('click', () => tickAll(true));
  $('#priceCreateNone').addEventListener('click', () => tickAll(false));
  $('#priceCreateItems').addEventListener('change', drawPick);
  const modal = $('#priceRequestsModal');
  const closeRequests = () => closeModal(modal);
  $('#priceRequestsClose').addEventListener('click', closeRequests);
  closeOnEscapeAndBackdrop(modal, closeRequests);
  $('#priceMineTab').addEventListener('click', () => {
    priceTab = 'mine';
    renderPriceRequests();
  });
  $('#priceManagerTab').addEventListener('click', () => {
    priceTab = 'manager';
    renderPriceRequests();
  });
  $('#priceManagerBrand').addEventListener('change', renderPriceRequests);
  $('#priceRequestsBtn').addEventListener('click', openPriceRequests);
}
