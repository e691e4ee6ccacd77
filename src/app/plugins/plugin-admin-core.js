// The plug-in administration window's state and its work shared by the
// tabs: the action runner (one action at a time, the card disabled
// meanwhile, failures on the error line), the load, the error line, the
// public catalogue's quiet refresh and the redraw, which the window sets.
import { $, invoke } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { failureWords, failureText } from '../frame/failure-text.js';
import { el } from '../frame/dom.js';
import { staleNote, loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { toForm } from './plugin-admin-helpers.js';

// The window's state, kept while the application runs.
export const A = {
  data: null,
  // The words of the last list load's failure (null once one answers): the
  // list shown is then the last loaded one, and says so.
  loadFailure: null,
  tab: 'plugins',
  form: null,
  dirty: false,
  upload: null,
  coll: null,
  busy: false,
  // A part of the body to bring into view once drawn (the new-version form).
  reveal: null,
};

export const hooks = { draw: () => {} };

export const card = () => $('#pluginAdmin .plg-admin-card');
export const body = () => $('#plgAdminBody');

let draws = 0;
export function draw() {
  draws += 1;
  hooks.draw();
  // A body drawn while an action runs stays disabled with the rest.
  if (A.busy) for (const c of controls(body())) c.disabled = true;
}

export function showError(message) {
  const line = $('#plgAdminErr');
  line.textContent = failureWords(message).text;
  line.hidden = !line.textContent;
}
export const clearError = () => showError('');

function controls(root) {
  return root ? [...root.querySelectorAll('button, input, select, textarea')].filter((c) => c.id !== 'pluginAdminClose') : [];
}

export function loadingIndicator() {
  const box = el('div', 'panel-loading');
  box.setAttribute('role', 'status');
  box.setAttribute('aria-label', 'Yükleniyor');
  box.append(el('span', 'pa-spinner'));
  return box;
}

// Runs `action` unless another runs: the error line cleared, the loading
// indicator drawn while nothing is loaded, every control of the card but
// "Kapat" disabled and afterwards given back its former state; a body drawn
// meanwhile is drawn once more afterwards with its own states.
export async function run(action) {
  if (A.busy) return;
  A.busy = true;
  clearError();
  if (!A.data) draw();
  const before = controls(card()).map((c) => [c, c.disabled]);
  for (const [c] of before) c.disabled = true;
  const drawsBefore = draws;
  try {
    await action();
  } catch (e) {
    showError(errorText(e));
  } finally {
    A.busy = false;
    for (const [c, was] of before) c.disabled = was;
    if (!A.data || draws !== drawsBefore) draw();
  }
}

export const findPlugin = (id) => (A.data ? A.data.plugins.find((p) => p.id === id) : null) || null;

const objects = (v) => (Array.isArray(v) ? v.filter((x) => x !== null && typeof x === 'object' && !Array.isArray(x)) : []);

// Reads the list; an edited saved plug-in without unsaved changes is taken
// over from its new row.
// Only the newest load's answer is taken: an older one, coming later,
// changes nothing (and its failure is not reported over the newer list).
const listLoads = loadTurns();

export async function load() {
  const turn = nextLoad(listLoads);
  let reply;
  try {
    reply = await invoke('plugin_admin_list');
  } catch (e) {
    if (!isNewestLoad(listLoads, turn)) return;
    A.loadFailure = failureText(e) || 'bilinmeyen hata';
    throw e;
  }
  if (!isNewestLoad(listLoads, turn)) return;
  A.loadFailure = null;
  A.data = { plugins: objects(reply && reply.plugins), collections: objects(reply && reply.collections) };
  if (A.form && A.form.id && !A.dirty) {
    const row = findPlugin(A.form.id);
    if (row) A.form = toForm(row);
  }
  draw();
}

// Above a list shown after a failed load: it is the last loaded one.
export function staleListNote() {
  return A.loadFailure === null ? null : staleNote('Liste yenilenemedi', A.loadFailure, () => run(load));
}

// The public plug-ins screen follows every saved change.
export function publicRefresh() {
  const screen = window.tarnPlugins;
  if (screen && typeof screen.refresh === 'function') screen.refresh({ quiet: true });
}

// After a change of the edited plug-in's versions: the list again, the
// fresh versions copied into the form, the public screen refreshed.
export async function reloadVersions() {
  await load();
  const row = A.form && A.form.id ? findPlugin(A.form.id) : null;
  if (row) A.form.versions = objects(row.plugin_versions);
  draw();
  publicRefresh();
}

// A labelled field: the label's text above the control.
export function field(label, control, className = '') {
  const box = el('label', 'pa-field' + (className ? ' ' + className : ''));
  box.append(el('span', 'pa-label', label), control);
  return box;
}

export function input(value, { type = 'text', placeholder = '', maxLength = 0, spellcheck = true, onInput = null } = {}) {
  const i = el('input', 'adm-input pa-input');
  i.type = type;
  i.value = value ?? '';
  if (placeholder) i.placeholder = placeholder;
  if (maxLength) i.maxLength = maxLength;
  if (!spellcheck) i.spellcheck = false;
  i.autocomplete = 'off';
  if (onInput) i.addEventListener('input', () => onInput(i.value, i));
  return i;
}

// A choice of [value, label] pairs with `value` chosen.
export function select(options, value) {
  const s = el('select', 'adm-input pa-input');
  for (const [v, label] of options) {
    const o = el('option', null, label);
    o.value = v;
    s.append(o);
  }
  s.value = value;
  return s;
}

export function checkbox(label, checked, onChange, title = '') {
  const box = el('label', 'pa-check');
  const c = el('input');
  c.type = 'checkbox';
  c.checked = !!checked;
  if (title) box.title = title;
  c.addEventListener('change', () => onChange(c.checked, c));
  box.append(c, el('span', null, label));
  return box;
}

export function pill(text, kind = '') {
  return el('span', 'pa-pill' + (kind ? ' ' + kind : ''), text);
}
