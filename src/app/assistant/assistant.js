// The assistant's window: the floating button, the availability poll that
// publishes `window.tarnAiPilotEnabled` and `window.tarnAiVisualEnabled`, the
// chat with Tarn AI about the active brand, its history on this computer per
// user and brand, and product answers as cards that open the product. The
// picture-search panel inside it lives in visual.js. Answers of the assistant
// and of the local service are outside input: they are set as text only.
import {
  $, invoke, openModal, closeModal, isModalOpen, state, closeOnEscapeAndBackdrop, render, assistantButtonShown,
} from '../frame/frame.js';
import { el } from '../frame/dom.js';
import { failureText } from '../frame/failure-text.js';
import { has, open } from '../frame/router.js';
import {
  scopeOf, storageKey, emptyHistory, readHistory, newThread, threadTitle, threadsByDate, shortDate,
  presentationDelay, noticeText, resultIds, resultsText, isShowableImage, POLL_MS, DRAFT_SAVE_MS, DRAFT_MAX,
} from './history.js';
import { VISUAL_SEARCH_AVAILABLE } from './visual-switch.js';
import { createVisualPanel } from './visual.js';

const NEAR_BOTTOM_PX = 80;
const COMPOSER_MAX_PX = 160;
const HISTORY_READ_ERROR = 'Kaydedilmiş sohbet geçmişi okunamadı.';
const HISTORY_WRITE_ERROR = 'Sohbet kaydedilemedi. Yerel depolama dolu veya kullanılamıyor.';

let modal;
let log;
let input;
let scope = null;
let history = emptyHistory();
let restoring = false;
let revision = 0;
let chatBusy = false;
let draftTimer = null;
let nearBottom = true;
let returnFocusOnClose = true;
let visual;
// The message record of each row of the log (a pending row has none).
const records = new WeakMap();

window.tarnAiPilotEnabled = false;
window.tarnAiVisualEnabled = false;

const activeThread = () => history.threads.find((t) => t.id === history.activeId) || null;
const currentScope = () => (state.brand ? scopeOf(state.user, state.brand.slug) : null);
const busy = () => chatBusy || (visual ? visual.busy() : false);

// ---- availability ----

// The frame's rule decides the button; the page is redrawn when the
// availability changed while a brand is open.
function syncOpenButton(changed) {
  if (changed && state.brand) render();
  $('#aiPilotOpen').hidden = !assistantButtonShown();
}

export async function refreshAvailability() {
  let chat = false;
  let visualReady = false;
  try {
    const s = await invoke('ai_pilot_status');
    chat = !!(s && s.chatReady === true);
    visualReady = !!(s && s.visualReady === true);
  } catch {
    chat = false;
    visualReady = false;
  }
  const before = window.tarnAiPilotEnabled;
  window.tarnAiPilotEnabled = chat || (VISUAL_SEARCH_AVAILABLE && visualReady);
  window.tarnAiVisualEnabled = VISUAL_SEARCH_AVAILABLE && visualReady;
  syncBusyControls();
  syncOpenButton(before !== window.tarnAiPilotEnabled);
}

// ---- history ----

function showHistoryError(text) {
  const line = $('#aiHistoryError');
  line.textContent = text || '';
  line.hidden = !text;
}

// A random UUID; where the page's scheme offers no randomUUID, one made of
// the same random source.
function randomId() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function createThread() {
  const thread = newThread(randomId(), Date.now());
  history.threads.push(thread);
  history.activeId = thread.id;
  return thread;
}

export function ensureChat() {
  const next = currentScope();
  if (!next || next === scope) return;
  scope = next;
  history = emptyHistory();
  showHistoryError('');
  let stored = null;
  let failed = false;
  try {
    stored = window.localStorage.getItem(storageKey(scope));
  } catch {
    failed = true;
  }
  const read = readHistory(stored);
  history = read.history;
  if (failed || read.error) showHistoryError(HISTORY_READ_ERROR);
  if (!activeThread()) createThread();
  restoreConversation();
}

export function writeHistory() {
  if (!scope) return;
  try {
    window.localStorage.setItem(storageKey(scope), JSON.stringify(history));
    showHistoryError('');
  } catch {
    showHistoryError(HISTORY_WRITE_ERROR);
  }
}

export function saveConversation() {
  if (restoring || !scope || scope !== currentScope()) return;
  const thread = activeThread();
  if (!thread) return;
  const messages = [...log.children].map((row) => records.get(row)).filter(Boolean);
  const changed = messages.length !== thread.messages.length;
  thread.messages = messages;
  thread.mode = visual.mode();
  thread.draft = input.value.slice(0, DRAFT_MAX);
  thread.title = threadTitle(messages);
  if (changed) thread.updatedAt = Date.now();
  writeHistory();
  renderHistory();
}

function closeHistoryPanel() {
  modal.dataset.historyOpen = 'false';
}

function selectThread(id) {
  if (busy()) return;
  saveConversation();
  history.activeId = id;
  writeHistory();
  restoreConversation();
  closeHistoryPanel();
}

function deleteThread(id) {
  history.threads = history.threads.filter((t) => t.id !== id);
  if (history.activeId === id) {
    const newest = threadsByDate(history.threads)[0];
    if (newest) history.activeId = newest.id;
    else createThread();
    restoreConversation();
  }
  writeHistory();
  renderHistory();
}

function askDelete(row, thread) {
  const question = el('div', 'ai-confirm');
  question.setAttribute('role', 'group');
  question.append(el('span', 'ai-confirm-text', 'Sohbet silinsin mi?'));
  const yes = el('button', 'ai-confirm-yes', 'Sil');
  yes.type = 'button';
  const no = el('button', 'ai-confirm-no', 'Vazgeç');
  no.type = 'button';
  const cancel = () => {
    renderHistory();
    $('#aiHistoryList').querySelector(`[data-thread="${CSS.escape(thread.id)}"] .ai-thread-delete`)?.focus();
  };
  yes.addEventListener('click', () => deleteThread(thread.id));
  no.addEventListener('click', cancel);
  question.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
    }
  });
  question.append(yes, no);
  row.replaceChildren(question);
  yes.focus();
}

export function renderHistory() {
  const list = $('#aiHistoryList');
  list.replaceChildren();
  for (const thread of threadsByDate(history.threads)) {
    const row = el('li', 'ai-thread');
    row.dataset.thread = thread.id;
    const pick = el('button', 'ai-thread-pick');
    pick.type = 'button';
    pick.title = thread.title;
    pick.disabled = busy();
    if (thread.id === history.activeId) {
      pick.classList.add('current');
      pick.setAttribute('aria-current', 'true');
    }
    pick.append(el('span', 'ai-thread-title', thread.title), el('span', 'ai-thread-date', shortDate(thread.updatedAt)));
    pick.addEventListener('click', () => selectThread(thread.id));
    const del = el('button', 'ai-thread-delete', '×');
    del.type = 'button';
    del.disabled = busy();
    del.setAttribute('aria-label', `${thread.title} sohbetini sil`);
    del.addEventListener('click', () => askDelete(row, thread));
    row.append(pick, del);
    list.append(row);
  }
}

// ---- the log ----

// The conversation scrolls in its window's body: to the newest row as it
// arrives (its top, when it is taller than the view), unless the user has
// scrolled up to read.
const scroller = () => log.closest('.ai-body') || log;

export function scrollConversation(force = false) {
  if (!force && !nearBottom) return;
  const box = scroller();
  const last = log.lastElementChild;
  let to = box.scrollHeight - box.clientHeight;
  if (last) {
    const top = last.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop - 12;
    to = Math.min(to, Math.max(0, top));
  }
  box.scrollTop = to;
  nearBottom = true;
}

function addRow(row, record) {
  if (record) records.set(row, record);
  log.append(row);
  modal.dataset.chatStarted = 'true';
  scrollConversation();
  return row;
}

function setImage(row, url) {
  if (!isShowableImage(url)) return;
  const img = el('img', 'ai-msg-image');
  img.alt = 'Yüklenen görsel';
  img.src = url;
  row.prepend(img);
}

export function bubble(role, text, extra = {}) {
  const row = el('div', `ai-msg ai-${role}`);
  row.append(el('p', 'ai-msg-text', text));
  const record = { role, text, ...extra };
  if (record.image) setImage(row, record.image);
  return addRow(row, record);
}

export function pendingBubble() {
  const row = el('div', 'ai-msg ai-assistant ai-pending');
  row.setAttribute('aria-label', 'Tarn AI çalışıyor');
  const dots = el('span', 'ai-dots');
  dots.append(el('i'), el('i'), el('i'));
  row.append(dots);
  return addRow(row, null);
}

// Turns a pending row into an answer row with this record.
function fill(row, record, build) {
  row.classList.remove('ai-pending');
  row.removeAttribute('aria-label');
  row.replaceChildren();
  build(row);
  records.set(row, record);
  scrollConversation();
}

export function showConnectionNotice(row, code) {
  const text = noticeText(code);
  if (!text || !row) return;
  row.append(el('p', 'ai-notice', text));
  const record = records.get(row);
  if (record) record.notice = code;
}

function productCard(product, inCatalog, slug) {
  const card = el('button', 'ai-card-product');
  card.type = 'button';
  card.dataset.sku = product.sku;
  if (inCatalog) {
    // The product's picture as the grid shows it (its cached first picture,
    // else its thumbnail); the place is held while it is fetched.
    const img = el('img', 'ai-card-thumb');
    img.alt = '';
    card.append(img);
    const show = (src) => {
      if (src && img.isConnected !== false) img.src = src;
    };
    if (has('productPicture')) Promise.resolve(open('productPicture', inCatalog)).then(show, () => show(inCatalog.thumb));
    else show(inCatalog.thumb);
  }
  const text = el('span', 'ai-card-text');
  text.append(el('b', 'ai-card-name', product.name));
  text.append(el('span', 'ai-card-line',
    `${product.category} · ${product.sku}${inCatalog ? '' : ' · Katalogda mevcut değil'}`));
  card.append(text);
  card.disabled = !inCatalog;
  card.addEventListener('click', () => {
    if (!state.brand || state.brand.slug !== slug) return;
    returnFocusOnClose = false;
    close();
    returnFocusOnClose = true;
    if (has('selectProduct')) open('selectProduct', product.sku);
  });
  return card;
}

export function renderResults(answer, slug, type, row, saved = []) {
  const ids = resultIds(answer && answer.results);
  const shown = [];
  const cards = [];
  for (const id of ids) {
    const current = state.products.find((p) => p.id === id);
    const old = Array.isArray(saved) ? saved.find((p) => p && p.id === id) : null;
    const product = current || old;
    if (!product) continue;
    const entry = {
      id, name: String(product.name ?? ''), sku: String(product.sku ?? ''), category: String(product.category ?? ''),
    };
    shown.push(entry);
    cards.push(productCard(entry, current, slug));
  }
  const text = resultsText(answer, type, ids.length);
  const palette = type === 'moodboard' && answer && Array.isArray(answer.palette) ? answer.palette : null;
  const record = {
    role: 'assistant', text, type,
    results: { message: typeof answer?.message === 'string' ? answer.message : text, results: ids, palette },
    products: shown,
  };
  const build = (target) => {
    target.append(el('p', 'ai-msg-text', text));
    if (palette) {
      const swatches = el('div', 'ai-palette');
      for (const c of palette) {
        if (!Array.isArray(c) || c.length < 3) continue;
        const [r, g, b] = c.map((v) => Math.max(0, Math.min(255, Math.round(Number(v) || 0))));
        const sw = el('span', 'ai-swatch');
        sw.style.background = `rgb(${r}, ${g}, ${b})`;
        swatches.append(sw);
      }
      target.append(swatches);
    }
    if (cards.length) {
      const grid = el('div', 'ai-cards');
      grid.append(...cards);
      target.append(grid);
    }
  };
  if (row) {
    fill(row, record, build);
    return row;
  }
  const fresh = el('div', 'ai-msg ai-assistant');
  build(fresh);
  return addRow(fresh, record);
}

export function restoreConversation() {
  restoring = true;
  revision += 1;
  clearTimeout(draftTimer);
  draftTimer = null;
  log.replaceChildren();
  visual.clearImage();
  visual.setStatus('');
  const thread = activeThread();
  visual.setMode(thread && thread.mode === 'moodboard' ? 'moodboard' : 'visual');
  input.value = thread ? thread.draft : '';
  const slug = state.brand ? state.brand.slug : '';
  for (const m of thread ? thread.messages : []) {
    let row;
    if (m.role === 'assistant' && m.results && typeof m.results === 'object') {
      row = renderResults(m.results, slug, m.type === 'visual' || m.type === 'moodboard' ? m.type : 'text', null,
        m.products);
      const record = records.get(row);
      if (record && isShowableImage(m.image)) record.image = m.image;
    } else {
      row = bubble(m.role, m.text, isShowableImage(m.image) ? { image: m.image } : {});
    }
    if (m.notice) showConnectionNotice(row, m.notice);
  }
  restoring = false;
  modal.dataset.chatStarted = String(log.children.length > 0);
  visual.toolsOpen(log.children.length === 0 && VISUAL_SEARCH_AVAILABLE);
  fitComposer();
  renderHistory();
  syncBusyControls();
  nearBottom = true;
  scrollConversation(true);
}

// ---- controls ----

export function syncBusyControls() {
  if (!modal) return;
  const isBusy = busy();
  modal.dataset.aiBusy = String(isBusy);
  const send = $('#aiChatSend');
  send.disabled = isBusy;
  send.setAttribute('aria-label', isBusy ? 'Tarn AI yanıtı hazırlanıyor' : 'Mesajı gönder');
  $('#aiChatForm').setAttribute('aria-busy', String(isBusy));
  for (const b of modal.querySelectorAll('.ai-example')) b.disabled = isBusy;
  $('#aiNewChat').disabled = isBusy;
  for (const b of $('#aiHistoryList').querySelectorAll('button')) b.disabled = isBusy;
  visual.syncControls();
}

export function fitComposer() {
  input.style.height = 'auto';
  // A closed window has no layout: the natural height stays.
  if (input.scrollHeight === 0) return;
  input.style.height = `${Math.min(input.scrollHeight, COMPOSER_MAX_PX)}px`;
  input.style.overflowY = input.scrollHeight > COMPOSER_MAX_PX ? 'auto' : 'hidden';
}

export function presentWhenReady(kind, start) {
  const wait = presentationDelay(kind, start, Date.now());
  return new Promise((resolve) => setTimeout(resolve, wait));
}

// ---- sending ----

async function send(e) {
  e.preventDefault();
  const message = input.value.trim();
  if (!message || !state.brand || busy()) return;
  ensureChat();
  const slug = state.brand.slug;
  const rev = revision;
  const thread = activeThread();
  const isCurrent = () => !!state.brand && state.brand.slug === slug && revision === rev;
  chatBusy = true;
  syncBusyControls();
  input.value = '';
  fitComposer();
  visual.toolsOpen(false);
  bubble('user', message);
  scrollConversation(true);
  const pending = pendingBubble();
  saveConversation();
  const start = Date.now();
  try {
    const answer = await invoke('ai_pilot_chat', { brand: slug, message, previous: thread?.lastFilters ?? null });
    await presentWhenReady('text', start);
    if (isCurrent()) {
      if (answer && typeof answer === 'object' && answer.filters && typeof answer.filters === 'object'
        && !Array.isArray(answer.filters)) thread.lastFilters = answer.filters;
      let row;
      if (answer && answer.kind === 'products') {
        row = renderResults(answer, slug, 'text', pending);
      } else {
        const text = answer && typeof answer.message === 'string' && answer.message
          ? answer.message : 'Bu soruyu yanıtlayamıyorum.';
        row = pending;
        fill(row, { role: 'assistant', text }, (r) => r.append(el('p', 'ai-msg-text', text)));
      }
      showConnectionNotice(row, answer && answer.llm_status);
    }
  } catch (err) {
    await presentWhenReady('text', start);
    if (isCurrent()) {
      const text = `İstek tamamlanamadı: ${failureText(err)}`;
      fill(pending, { role: 'assistant', text }, (r) => r.append(el('p', 'ai-msg-text', text)));
    }
  } finally {
    if (!isCurrent()) pending.remove();
    chatBusy = false;
    syncBusyControls();
    if (isCurrent()) saveConversation();
  }
}

// ---- opening and closing ----

function openWindow(mode) {
  if (!state.brand) return;
  ensureChat();
  if (mode) visual.setMode(mode);
  else visual.setMode(visual.mode());
  openModal(modal);
  setTimeout(() => {
    fitComposer();
    input.focus();
  }, 60);
}

export function close() {
  saveConversation();
  closeHistoryPanel();
  visual.hideDragOverlay();
  closeModal(modal);
  visual.clearFileInput();
  const btn = $('#aiPilotOpen');
  if (returnFocusOnClose && !btn.hidden) btn.focus({ preventScroll: true });
}

function newChat() {
  if (busy()) return;
  ensureChat();
  saveConversation();
  const thread = activeThread();
  if (!thread || thread.messages.length > 0 || thread.draft) createThread();
  restoreConversation();
  writeHistory();
  closeHistoryPanel();
  input.focus();
}

export function setupAssistant() {
  modal = $('#aiPilotModal');
  log = $('#aiPilotChat');
  input = $('#aiChatInput');
  visual = createVisualPanel({
    modal,
    isBusy: busy,
    ensureChat,
    isOpen: () => isModalOpen(modal),
    openWindow,
    scope: currentScope,
    revision: () => revision,
    bubble,
    pendingBubble,
    renderResults,
    fillError(row, text) {
      fill(row, { role: 'assistant', text }, (r) => r.append(el('p', 'ai-msg-text', text)));
    },
    save: saveConversation,
    syncBusyControls,
    presentWhenReady,
    otherModalOpen: () => [...document.querySelectorAll('.modal')].some((m) => m !== modal && isModalOpen(m)),
  });

  $('#aiPilotOpen').addEventListener('click', () => openWindow(null));
  // The brand choice, its splash and the library come and go through their
  // `hidden` attribute; the button follows at once.
  const follow = new MutationObserver(() => syncOpenButton(false));
  for (const id of ['app', 'brandPick', 'brandSplash']) {
    const node = document.getElementById(id);
    if (node) follow.observe(node, { attributes: true, attributeFilter: ['hidden'] });
  }
  $('#aiPilotClose').addEventListener('click', close);
  closeOnEscapeAndBackdrop(modal, () => {
    if (modal.dataset.historyOpen === 'true') {
      closeHistoryPanel();
      return false;
    }
    close();
    return true;
  });
  $('#aiHistoryToggle').addEventListener('click', () => {
    modal.dataset.historyOpen = String(modal.dataset.historyOpen !== 'true');
  });
  $('#aiNewChat').addEventListener('click', newChat);
  $('#aiChatForm').addEventListener('submit', send);
  input.addEventListener('input', () => {
    ensureChat();
    fitComposer();
    clearTimeout(draftTimer);
    draftTimer = setTimeout(() => {
      draftTimer = null;
      saveConversation();
    }, DRAFT_SAVE_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      $('#aiChatForm').requestSubmit();
    }
  });
  for (const b of modal.querySelectorAll('.ai-example')) {
    b.addEventListener('click', () => {
      input.value = b.dataset.aiExample;
      input.focus();
      $('#aiChatForm').requestSubmit();
    });
  }
  scroller().addEventListener('scroll', () => {
    const box = scroller();
    const last = log.lastElementChild;
    // Near the foot, or with the newest row's top in view.
    const lastInView = !!last && last.getBoundingClientRect().top < box.getBoundingClientRect().bottom;
    nearBottom = box.scrollHeight - box.scrollTop - box.clientHeight <= NEAR_BOTTOM_PX || lastInView;
  });
  window.addEventListener('pagehide', saveConversation);
  visual.setup();

  refreshAvailability();
  setInterval(refreshAvailability, POLL_MS);
}
