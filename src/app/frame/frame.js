// The page's frame: the command call with its feature gate, the
// global state, modals with their confirmation and notice dialogs, the toast,
// local file addresses, the view dispatcher and the window controls.
import { fold, fileSrcWith, featureBlocks, outsideAppMessage, FEATURE_OFF_MESSAGE, errorText } from './helpers.js';
import { TARN_LOGO, RENDERER_LABEL, G, features, state } from './state.js';
import { browserEnv, createToaster, createModalManager, afterFrames, toastPlace, MODAL_HIDE_MS } from './timers.js';
import { views } from './views.js';
import { lineWords, connectionFailure } from './failure-text.js';
import { connectionLost, setConnectionProbe } from './connection.js';
import { guardDrops } from './drops.js';
import { watchLengthLimits, recheckLengthLimits } from './length-limit.js';

export const $ = (selector) => document.querySelector(selector);

// The command layer (compat.js) is present in the window and in browser mode;
// without it the page was opened on its own and can call nothing.
const TARN = window.__TARN__ || null;
export const core = TARN ? { invoke: TARN.invoke, convertFileSrc: TARN.fileSrc } : null;
export const events = TARN ? { listen: TARN.listen } : null;
export const IN_APP = !!TARN;
export const TRANSPORT = TARN ? TARN.transport : 'none';

export { TARN_LOGO, RENDERER_LABEL, G, features, state };

// ---- command call ----

export function invoke(name, args) {
  if (featureBlocks(name, features)) return Promise.reject(new Error(FEATURE_OFF_MESSAGE));
  if (!core) return Promise.reject(new Error(outsideAppMessage(name)));
  return core.invoke(name, args === undefined ? {} : args).catch((e) => {
    // A call that could not reach the server is news for every screen
    // whose status depends on the connection, not only for its caller.
    if (connectionFailure(errorText(e))) connectionLost();
    throw e;
  });
}

// Whether the server answers, asked with the smallest read a signed-in page
// makes (the feature switches): any answer of the server's counts, a failure
// on the way does not. Signed out or offline since the start the page has
// no session to ask with and cannot tell.
setConnectionProbe(async () => {
  if (!core || G.MODE !== 'online') return null;
  try {
    await core.invoke('app_features', {});
    return true;
  } catch (e) {
    return !connectionFailure(errorText(e));
  }
});

export function fileSrc(path) {
  return fileSrcWith(path, core ? core.convertFileSrc : null);
}

export { fold };

// ---- modals ----

const env = browserEnv();
const resolve = (m) => (typeof m === 'string' ? $(m) : m);
const modals = createModalManager(env, (modal) =>
  modal.querySelector('[autofocus]') || modal.querySelector('.modal-card') || modal);

// A shown toast moves off a window that opens under it, and back once the
// window has gone.
const replaceToast = () => afterFrames(env, 2, placeToast);

// The tooltip of the control under the pointer (the button that opened a
// window) would stay over the window until the pointer moves, in the window
// over its buttons: the titles under the pointer are held back while a
// window is open and come back once none is.
const heldTitles = new Map();
function holdTooltips() {
  for (const el of document.querySelectorAll('[title]:hover')) {
    heldTitles.set(el, el.getAttribute('title'));
    el.removeAttribute('title');
  }
}
function releaseTooltips() {
  if ([...document.querySelectorAll('.modal.on')].some((m) => !m.hidden)) return;
  for (const [el, title] of heldTitles) if (!el.hasAttribute('title')) el.setAttribute('title', title);
  heldTitles.clear();
}

export const openModal = (m) => {
  holdTooltips();
  const modal = resolve(m);
  if (modal) recheckLengthLimits(modal);
  modals.open(modal);
  replaceToast();
};
export const closeModal = (m) => {
  modals.close(resolve(m));
  replaceToast();
  releaseTooltips();
};
export const isModalOpen = (m) => modals.isOpen(resolve(m));
// For the Escape key: a window counts from the moment it is asked for, so
// that an Escape pressed right after (before its opening frames) closes it
// rather than going to what lies below.
export const isModalOpenOrOpening = (m) => modals.isOpenOrOpening(resolve(m));

// A click on a dimmed backdrop that continues a series of clicks (its
// `detail` above 1) is the repeat of the press that opened the window, as a
// user repeats a click that seems lost: it lands on the backdrop only
// because the window came up under it, and closes nothing.
const repeatedClick = (e) => e.detail > 1;

// Lets Escape and a click on the dimmed backdrop close `modal` through
// `close` (which may refuse), or Escape run `onEscape` when given. A drag
// that started inside the card (selecting text) and ended beside it is no
// click on the backdrop.
export function closeOnEscapeAndBackdrop(modal, close, onEscape = close) {
  let downOnBackdrop = false;
  modal.addEventListener('pointerdown', (e) => {
    downOnBackdrop = e.target === modal;
  });
  modal.addEventListener('click', (e) => {
    if (e.target === modal && downOnBackdrop && !repeatedClick(e)) close();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && modals.isOpenOrOpening(modal)) {
      e.preventDefault();
      onEscape();
    }
  });
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function isShown(el) {
  if (el.closest('[hidden]')) return false;
  return el.getClientRects().length > 0;
}

export function focusableIn(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && isShown(el));
}

// The open modal with the highest z-index; among equals the later one.
function topModal() {
  let top = null;
  let topZ = -Infinity;
  for (const m of document.querySelectorAll('.modal.on')) {
    if (m.hidden) continue;
    const z = parseInt(getComputedStyle(m).zIndex, 10);
    const zi = Number.isNaN(z) ? 0 : z;
    if (zi >= topZ) {
      top = m;
      topZ = zi;
    }
  }
  return top;
}

// Escape closes the first open one of these, in order.
const ESCAPE_ORDER = [
  ['presentationModal', () => !window.presentationBusy],
  ['supportModal', null],
  ['batchModal', null],
  ['updateGate', () => { const later = document.getElementById('ugLater'); return !!later && !later.hidden; }],
  ['projectPicker', null],
  ['projectCreate', null],
  ['projectRename', null],
  ['projectItemEdit', null],
  // The settings window, below every dialog that opens over it.
  ['settings', null],
];

function setupFrameKeys() {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') {
      const modal = topModal();
      if (!modal) return;
      const items = focusableIn(modal);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      const card = modal.querySelector('.modal-card');
      if (!modal.contains(active)) {
        e.preventDefault();
        first.focus();
      } else if (e.shiftKey && (active === first || active === card)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus();
      }
    } else if (e.key === 'Escape') {
      for (const [id, allowed] of ESCAPE_ORDER) {
        const m = document.getElementById(id);
        if (m && isModalOpenOrOpening(m)) {
          if (!allowed || allowed()) closeModal(m);
          return;
        }
      }
    }
  });
}

// ---- confirmation and notice ----

// A modal question with a row of buttons: answers the chosen button's value,
// or `dismiss` for Escape and a click on the backdrop. Keys do not reach the
// page while it is open.
export function askChoice({ title = null, message, choices, dismiss = null, focus = choices.length - 1 }) {
  return new Promise((done) => {
    const before = document.activeElement;
    const modal = document.createElement('div');
    modal.className = 'modal confirm-modal';
    modal.hidden = true;
    const card = document.createElement('div');
    card.className = 'modal-card';
    card.setAttribute('role', 'alertdialog');
    card.setAttribute('aria-modal', 'true');
    if (title) {
      const h = document.createElement('h3');
      h.className = 'confirm-title';
      h.textContent = title;
      card.append(h);
    }
    const text = document.createElement('p');
    text.className = 'confirm-text';
    text.textContent = String(message ?? '');
    const actions = document.createElement('div');
    actions.className = 'confirm-actions';
    const buttons = choices.map((c) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = (c.primary ? 'btn-primary' : 'btn-ghost') + (c.danger ? ' danger' : '');
      b.textContent = c.label;
      b.addEventListener('click', () => answer(c.value));
      actions.append(b);
      return b;
    });
    card.append(text, actions);
    modal.append(card);

    let answered = false;
    function answer(value) {
      if (answered) return;
      answered = true;
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', swallow, true);
      window.removeEventListener('keypress', swallow, true);
      closeModal(modal);
      setTimeout(() => modal.remove(), MODAL_HIDE_MS);
      if (before && before.isConnected && typeof before.focus === 'function') before.focus({ preventScroll: true });
      done(value);
    }
    function swallow(e) {
      e.stopImmediatePropagation();
    }
    function onKey(e) {
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        answer(dismiss);
      } else if (e.key === 'Tab') {
        e.preventDefault();
        const i = buttons.indexOf(document.activeElement);
        const next = e.shiftKey ? (i <= 0 ? buttons.length - 1 : i - 1) : (i + 1) % buttons.length;
        buttons[next].focus();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        const i = buttons.indexOf(document.activeElement);
        buttons[i >= 0 ? i : focus].click();
      }
    }
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', swallow, true);
    window.addEventListener('keypress', swallow, true);
    modal.addEventListener('click', (e) => {
      if (e.target === modal && !repeatedClick(e)) answer(dismiss);
    });

    document.body.append(modal);
    openModal(modal);
    buttons[focus].focus({ preventScroll: true });
  });
}

// A yes/no question (or a notice with `alertOnly`): true for the OK button.
export function askConfirm(message, options = {}) {
  const { ok = 'Tamam', cancel = 'İptal', alertOnly = false, danger = false } = options;
  const okChoice = { label: ok, value: true, primary: true, danger };
  const choices = alertOnly ? [okChoice] : [{ label: cancel, value: false }, okChoice];
  return askChoice({ message, choices, dismiss: false });
}

export function showNotice(message) {
  return askConfirm(message, { alertOnly: true });
}

// ---- toast ----

// The toast keeps clear of the open windows' cards (toastPlace): it is
// placed as it shows and again when a window opens or closes under it.
function placeToast() {
  const el = $('#toast');
  if (!el || el.hidden) return;
  el.style.left = el.style.top = el.style.right = el.style.bottom = '';
  const cards = [...document.querySelectorAll('.modal:not([hidden]) .modal-card')]
    .filter((c) => !c.closest('.modal').hidden && c.closest('.modal').classList.contains('on'))
    .map((c) => c.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0);
  const css = getComputedStyle(el);
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  const view = { width: window.innerWidth, height: window.innerHeight, top: $('#titlebar')?.getBoundingClientRect().bottom ?? 0 };
  const box = { x: view.width - parseFloat(css.right) - w, y: view.height - parseFloat(css.bottom) - h, w, h };
  const spot = toastPlace(view, box, cards);
  if (!spot) return;
  el.style.left = `${Math.round(spot.x)}px`;
  el.style.top = `${Math.round(spot.y)}px`;
  el.style.right = el.style.bottom = 'auto';
}

// The second line is often a failed command's text: a lost connection or a
// server's refusal is said in words there (failure-text.js).
let toaster = null;
export function toast(title, text) {
  if (!toaster) {
    const el = $('#toast');
    toaster = createToaster(el, (t, s) => {
      el.querySelector('.toast-title').textContent = t;
      el.querySelector('.toast-text').textContent = lineWords(s);
    }, env, placeToast);
  }
  toaster(title, text);
}

// ---- view dispatcher ----

function show(id, visible) {
  const el = document.getElementById(id);
  if (el) el.hidden = !visible;
}
function press(id, pressed) {
  const el = document.getElementById(id);
  if (el) el.setAttribute('aria-pressed', pressed ? 'true' : 'false');
}

// The assistant's button shows only where the assistant can be used: the
// library of a brand is on screen (not the brand choice, its splash or the
// plug-ins view) and the assistant answers.
export function assistantButtonShown() {
  const app = $('#app');
  const over = (id) => { const el = document.getElementById(id); return !!el && !el.hidden; };
  return !!state.brand && window.tarnAiPilotEnabled === true && state.view !== 'plugins'
    && !!app && !app.hidden && !over('brandPick') && !over('brandSplash');
}

export function render() {
  const app = $('#app');
  if (state.view === 'plugins') {
    app.classList.add('plugins-mode');
    show('pluginsView', true);
    press('pluginsBtn', true);
    for (const id of ['home', 'grid', 'gridHead', 'projectToolbar', 'projectListTabs', 'projectDescription']) show(id, false);
    for (const id of ['homeBtn', 'projectsBtn', 'favoritesBtn']) press(id, false);
    show('aiPilotOpen', false);
    $('#panel').classList.remove('open');
    views.buildRail();
    if (window.tarnPlugins && typeof window.tarnPlugins.render === 'function') window.tarnPlugins.render();
    if (state.brand) views.applyBrandHeader();
    return;
  }
  app.classList.remove('plugins-mode');
  show('pluginsView', false);
  press('pluginsBtn', false);
  show('aiPilotOpen', assistantButtonShown());
  const home = state.view === 'home';
  show('home', home);
  show('grid', !home);
  show('gridHead', !home);
  press('homeBtn', home);
  press('projectsBtn', state.view === 'projects' || state.view === 'project');
  press('favoritesBtn', state.view === 'favorites');
  show('projectToolbar', state.view === 'project');
  for (const b of document.querySelectorAll('#projectNav [data-project-id]')) {
    b.setAttribute('aria-pressed', state.view === 'project' && b.dataset.projectId === state.projectId ? 'true' : 'false');
  }
  views.buildRail();
  if (home) views.buildHome();
  else views.buildGrid();
  views.buildPanel();
  if (home) $('#footCount').textContent = state.products.length + ' ürün';
  views.applyBrandHeader();
}

function setupViewControls() {
  $('#q').addEventListener('input', (e) => {
    state.q = e.target.value;
    if (!['favorites', 'projects', 'project'].includes(state.view)) state.view = state.q.trim() ? 'grid' : 'home';
    state.selected = null;
    render();
  });
  $('#panelClose').addEventListener('click', () => {
    $('#panel').classList.remove('open');
    // The closed panel hides its button: the focus goes to the product's card.
    const card = document.querySelector('.card.selected[data-sku]');
    if (card) card.focus({ preventScroll: true });
  });
}

// ---- focus ----

// Whether the focus is in a field the user types into (a text box, a text
// area, an editable element).
export function typingInField(active = document.activeElement) {
  // A field on a screen that has gone (hidden) holds no typing.
  if (!active || active === document.body || !active.isConnected || active.getClientRects().length === 0) return false;
  if (active.isContentEditable || active.tagName === 'TEXTAREA') return true;
  if (active.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(active.type);
}

// Gives `el` the focus that a screen sets on arrival, without the keyboard
// focus ring (which would read like a selection); the ring shows once the
// user presses a key or the focus moves on. A screen drawn while the user
// types in another field leaves her caret there: her next key (Enter
// after a name typed fast) would otherwise land on the screen's button.
export function focusQuietly(el) {
  if (typingInField() && !el.contains(document.activeElement)) return;
  el.classList.add('quiet-focus');
  const clear = () => {
    el.classList.remove('quiet-focus');
    document.removeEventListener('keydown', clear, true);
    el.removeEventListener('blur', clear);
  };
  document.addEventListener('keydown', clear, true);
  el.addEventListener('blur', clear);
  el.focus({ preventScroll: true });
}

// ---- window controls ----

export function setupWindowControls() {
  const win = TARN && TARN.transport === 'window' ? TARN.window : null;
  // In a browser tab the page has no window of its own to minimise, maximise
  // or close (the browser's own buttons do that): no buttons that do nothing.
  if (!win) {
    const controls = document.querySelector('#titlebar .tb-controls');
    if (controls) controls.hidden = true;
    return;
  }
  $('#winMin').addEventListener('click', () => win.minimize());
  $('#winMax').addEventListener('click', () => win.toggleMaximize());
  $('#winClose').addEventListener('click', () => win.close());
  const bar = $('#titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    if (e.target.closest('button')) return;
    if (e.target.closest('[data-drag-region]')) win.startDragging();
  });
  bar.addEventListener('dblclick', (e) => {
    if (!e.target.closest('button') && e.target.closest('[data-drag-region]')) win.toggleMaximize();
  });
}

// ---- set-up and the globals that other scripts reach ----

export function setupFrame() {
  guardDrops();
  watchLengthLimits(document);
  setupFrameKeys();
  setupViewControls();
  window.askConfirm = askConfirm;
  window.showNotice = showNotice;
}

export { afterFrames, env as frameEnv };
