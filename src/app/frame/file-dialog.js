// The page's own file dialog, for browser mode: there the back end has no
// window to show a native dialog on, so a command that needs a path sends
// the event "file-dialog" and waits for this dialog's answer (a path,
// several paths, or a cancel), given through the browser shell's dialog
// routes. The back end lists the folders; the dialog shows one at a time,
// folders first, with the request's title, filters and suggested name. In
// the desktop window the native dialogs are used and this never opens.
import { openModal, closeModal, askConfirm, focusableIn, events } from './frame.js';
import { el, button, dialogRoot } from './dom.js';
import { sizeText } from './helpers.js';
import {
  joinPath, parentPath, baseName, resolveTyped, matchesFilter, filterText, sortEntries, crumbs, stemLength,
  hasHiddenChars, visibleName, writeOutHidden, realName,
} from './file-paths.js';

const PRIMARY = { pick_folder: 'Seç', pick_file: 'Aç', pick_files: 'Aç', save_file: 'Kaydet' };
const PLACEHOLDER = {
  pick_folder: 'Bir klasör seçin ya da yolunu yazın',
  pick_file: 'Bir dosya seçin ya da yolunu yazın',
  pick_files: 'Dosyaları seçin ya da bir yol yazın',
  save_file: 'Dosyanın kaydedileceği yol',
};
const MAX_SHOWN = '5.000';

// The back end's refusal is its Turkish text; a call that did not reach it
// gets ours.
const routeError = (e) => (typeof e === 'string' && e ? e : 'Uygulamaya ulaşılamadı.');

const route = () => (window.__TARN__ && window.__TARN__.dialogRoute) || null;

// The dialog on screen: its request, the folder shown and what is chosen.
let cur = null;
let ui = null;

function build() {
  const modal = dialogRoot('modal fd-modal', 'fileDialog', { labelledBy: 'fileDialogTitle' });
  const card = el('form', 'modal-card fd-card');
  card.noValidate = true;
  const title = el('h2', 'fd-title');
  title.id = 'fileDialogTitle';

  const tool = (icon, label, onClick) => {
    const b = button('', 'btn-ghost fd-tool', onClick);
    b.append(el('i', 'ico ' + icon));
    b.title = label;
    b.setAttribute('aria-label', label);
    return b;
  };
  const up = tool('ico-folder-up', 'Üst klasör', () => goUp());
  const home = tool('ico-house', 'Ev klasörü', () => cur && navigate(cur.req.home_dir || '/'));
  const where = el('nav', 'fd-crumbs');
  where.setAttribute('aria-label', 'Konum');
  // A new folder, where the answer may be one or lie in one (save, folder).
  const makeFolder = button('', 'btn-ghost fd-tool fd-make', () => openNewFolder());
  makeFolder.append(el('i', 'ico ico-folder-plus'), el('span', null, 'Yeni klasör'));
  const bar = el('div', 'fd-bar');
  bar.append(up, home, where, makeFolder);

  // In the card only while it is open.
  const newRow = el('div', 'fd-newfolder');
  const newName = el('input', 'fd-newname');
  newName.type = 'text';
  newName.autocomplete = 'off';
  newName.spellcheck = false;
  newName.placeholder = 'Klasör adı';
  newName.setAttribute('aria-label', 'Yeni klasörün adı');
  newName.addEventListener('input', () => showNewFolderError(null));
  const newCreate = button('Oluştur', 'btn-mini btn-primary', () => createFolder());
  const newCancel = button('Vazgeç', 'btn-mini', () => closeNewFolder());
  const newError = el('p', 'fd-newerror');
  newError.setAttribute('role', 'alert');
  newError.hidden = true;
  const newLine = el('div', 'fd-newline');
  newLine.append(el('i', 'ico ico-folder'), newName, newCreate, newCancel);
  newRow.append(newLine, newError);

  const list = el('div', 'fd-list');
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Klasörün içeriği');
  const note = el('p', 'fd-note');
  note.hidden = true;

  const field = el('label', 'fd-field');
  const fieldLabel = el('span', null, 'Yol');
  const path = el('input', 'fd-path');
  path.id = 'fileDialogPath';
  path.type = 'text';
  path.autocomplete = 'off';
  path.spellcheck = false;
  path.setAttribute('autofocus', '');
  field.append(fieldLabel, path);
  // The chosen name with its hidden characters written out, when it has any.
  const reveal = el('p', 'fd-reveal');
  reveal.hidden = true;

  const filter = el('select', 'fd-filter');
  filter.setAttribute('aria-label', 'Dosya türü');
  filter.addEventListener('change', () => {
    cur.filter = Number(filter.value);
    drawList();
  });
  const hiddenBox = el('input');
  hiddenBox.type = 'checkbox';
  hiddenBox.addEventListener('change', () => {
    cur.hidden = hiddenBox.checked;
    navigate(cur.dir);
  });
  const hiddenLabel = el('label', 'fd-hidden');
  hiddenLabel.append(hiddenBox, el('span', null, 'Gizli dosyaları göster'));
  const options = el('div', 'fd-options');
  options.append(filter, hiddenLabel);

  const error = el('p', 'fd-error');
  error.setAttribute('role', 'alert');
  error.hidden = true;

  const cancel = button('Vazgeç', 'btn-ghost', () => reply(null));
  const ok = el('button', 'btn-primary');
  ok.type = 'submit';
  const actions = el('div', 'confirm-actions fd-actions');
  actions.append(cancel, ok);

  card.append(title, bar, list, note, field, reveal, options, error, actions);
  card.addEventListener('submit', (e) => {
    e.preventDefault();
    accept({ fromButton: true });
  });
  path.addEventListener('input', () => {
    cur.edited = true;
    writeOutTyped();
    showError(null);
    drawReveal();
  });
  modal.append(card);
  document.body.append(modal);
  return {
    modal, card, title, up, where, makeFolder, newRow, newName, newError, list, note, path, reveal, filter,
    hiddenBox, error, ok,
  };
}

// The path field never holds a hidden character: an input cannot isolate a
// part of its text, so "\u202egpj.png" in it would read as "gnp.jpg". It
// shows such characters written out ("⟦U+202E⟧gpj.png") and the dialog
// answers the real path: the one the page put there while the field is
// untouched (exact, whatever the name holds), else the field's text with
// its written-out marks read back (so editing the folder or the name of a
// chosen file still names that file).
function fieldText() {
  return cur.edited ? realName(ui.path.value) : cur.fieldReal;
}

// Typed or pasted hidden characters are written out at once; the caret
// stays after what was typed. The rest of the field is in the written form
// already: its marks stay marks.
function writeOutTyped() {
  const value = ui.path.value;
  if (!hasHiddenChars(value)) return;
  const caret = ui.path.selectionEnd ?? value.length;
  ui.path.value = writeOutHidden(value);
  const at = writeOutHidden(value.slice(0, caret)).length;
  ui.path.setSelectionRange(at, at);
}

// Under the field: the name it holds with its hidden characters written
// out, so that "\u202egpj.xlsx" cannot pass for "xslx.jpg".
function drawReveal() {
  const value = fieldText();
  const hidden = hasHiddenChars(value);
  const name = hasHiddenChars(baseName(value)) ? baseName(value) : value;
  ui.reveal.hidden = !hidden;
  ui.reveal.textContent = hidden ? 'Adında görünmeyen karakterler var: ' + visibleName(name) : '';
}

// A name as the list, the crumbs and the questions show it: isolated from
// the text around it, its hidden characters written out.
function nameNode(tag, cls, name) {
  const node = el(tag, cls, visibleName(name));
  node.dir = 'auto';
  if (hasHiddenChars(name)) node.classList.add('fd-marked');
  return node;
}

function showNewFolderError(text) {
  ui.newError.hidden = !text;
  ui.newError.textContent = text || '';
  ui.newName.setAttribute('aria-invalid', text ? 'true' : 'false');
}

function openNewFolder() {
  if (!cur) return;
  ui.list.before(ui.newRow);
  ui.newName.value = 'Yeni klasör';
  showNewFolderError(null);
  ui.newName.focus();
  ui.newName.select();
}

function closeNewFolder({ focus = true } = {}) {
  ui.newRow.remove();
  ui.newName.value = '';
  showNewFolderError(null);
  if (focus && cur) ui.path.focus();
}

// Makes the typed folder inside the folder shown and enters it, as the
// native dialog does.
async function createFolder() {
  const mine = cur;
  if (!mine || mine.making) return;
  const name = ui.newName.value.trim();
  if (!name) return showNewFolderError('Klasör adı yazın.');
  mine.making = true;
  let made;
  try {
    made = await route()('folder', { id: mine.req.id, path: mine.dir, name });
  } catch (e) {
    if (mine === cur) showNewFolderError(routeError(e));
    return;
  } finally {
    mine.making = false;
  }
  if (mine !== cur) return;
  closeNewFolder({ focus: false });
  await navigate(made.path);
  ui.path.focus({ preventScroll: true });
  if (mine.req.kind === 'save_file') selectStem();
}

function showError(text) {
  ui.error.hidden = !text;
  ui.error.textContent = text || '';
  ui.path.setAttribute('aria-invalid', text ? 'true' : 'false');
}

const fileFilter = () => (cur.req.filters[cur.filter] || { extensions: [] }).extensions;

// The entries shown: folders always, files when the kind takes files and
// the chosen filter lets them through.
function shownEntries() {
  if (cur.req.kind === 'pick_folder') return cur.entries.filter((e) => e.folder);
  const exts = fileFilter();
  return cur.entries.filter((e) => e.folder || matchesFilter(e.name, exts));
}

function drawCrumbs() {
  ui.where.replaceChildren();
  for (const c of crumbs(cur.dir)) {
    const b = button('', 'fd-crumb', () => navigate(c.path));
    b.append(nameNode('bdi', null, c.name));
    if (c.path === cur.dir) b.setAttribute('aria-current', 'location');
    ui.where.append(b);
  }
  ui.where.scrollLeft = ui.where.scrollWidth;
  ui.up.disabled = parentPath(cur.dir) === null;
}

function drawList() {
  const shown = shownEntries();
  cur.shown = shown;
  if (cur.active >= shown.length) cur.active = shown.length - 1;
  ui.list.replaceChildren();
  shown.forEach((entry, i) => {
    const row = el('div', 'fd-entry' + (entry.folder ? ' folder' : ''));
    row.setAttribute('role', 'option');
    row.dataset.name = entry.name;
    row.tabIndex = i === Math.max(cur.active, 0) ? 0 : -1;
    row.setAttribute('aria-selected', cur.selected.has(entry.name) ? 'true' : 'false');
    row.append(el('i', 'ico ' + (entry.folder ? 'ico-folder' : 'ico-file')), nameNode('span', 'fd-name', entry.name));
    if (hasHiddenChars(entry.name)) row.title = 'Adında görünmeyen karakterler var';
    const size = entry.folder || typeof entry.size !== 'number' ? ''
      : entry.size < 1024 ? `${entry.size} bayt` : sizeText(entry.size / 1048576);
    row.append(el('span', 'fd-size', size || ''));
    row.addEventListener('click', (e) => pick(i, e));
    row.addEventListener('dblclick', () => activate(i));
    ui.list.append(row);
  });
  drawNote();
}

// The line under the list: too many entries, none, or how many are chosen.
function drawNote() {
  const shown = cur.shown;
  const files = cur.req.kind !== 'pick_folder';
  let note = '';
  if (cur.truncated) note = `Bu klasörde çok fazla öge var; ilk ${MAX_SHOWN} tanesi gösteriliyor.`;
  else if (cur.entries.length === 0) note = 'Bu klasör boş.';
  else if (shown.length === 0) note = files ? 'Bu klasörde bu türden dosya yok.' : 'Bu klasörde klasör yok.';
  if (cur.req.kind === 'pick_files') {
    const chosen = cur.selected.size > 1 ? `${cur.selected.size} dosya seçildi.` : 'Birden çok dosya için Ctrl ile tıklayın.';
    note = note ? chosen + ' ' + note : chosen;
  }
  ui.note.hidden = !note;
  ui.note.textContent = note;
}

// The field's text after a choice in the list.
function fieldFromSelection() {
  const names = [...cur.selected];
  if (cur.req.kind === 'pick_files' && names.length > 1) return names.map((n) => `"${n}"`).join(' ');
  return names.length ? joinPath(cur.dir, names[0]) : '';
}

function setField(text) {
  ui.path.value = visibleName(text);
  cur.fieldReal = text;
  cur.edited = false;
  showError(null);
  drawReveal();
}

// A click on the entry `i`: selects it (with Ctrl or in a several-file
// dialog, adds it or takes it away).
function pick(i, e = {}) {
  const entry = cur.shown[i];
  if (!entry) return;
  cur.active = i;
  const kind = cur.req.kind;
  if (entry.folder) {
    cur.selected = new Set([entry.name]);
    if (kind === 'pick_folder') setField(joinPath(cur.dir, entry.name));
  } else if (kind === 'save_file') {
    cur.selected = new Set([entry.name]);
    setField(joinPath(cur.dir, entry.name));
  } else {
    const several = kind === 'pick_files';
    const keep = several && (e.ctrlKey || e.metaKey || e.toggle);
    if (keep) {
      if (cur.selected.has(entry.name)) cur.selected.delete(entry.name);
      else cur.selected.add(entry.name);
      for (const n of [...cur.selected]) if (cur.shown.find((s) => s.name === n)?.folder) cur.selected.delete(n);
    } else {
      cur.selected = new Set([entry.name]);
    }
    setField(fieldFromSelection());
  }
  // Marked in place: a list drawn anew between the two clicks of a double
  // click would lose it.
  ui.list.querySelectorAll('.fd-entry').forEach((row) => {
    row.setAttribute('aria-selected', cur.selected.has(row.dataset.name) ? 'true' : 'false');
  });
  drawNote();
  focusEntry(i);
}

// Opening the entry `i` (double click, Enter): a folder is entered, a file
// is chosen.
function activate(i) {
  const entry = cur.shown[i];
  if (!entry) return;
  if (entry.folder) {
    navigate(joinPath(cur.dir, entry.name));
    return;
  }
  if (!cur.selected.has(entry.name)) pick(i);
  accept({ fromButton: true });
}

function focusEntry(i) {
  const rows = ui.list.querySelectorAll('.fd-entry');
  rows.forEach((r, j) => { r.tabIndex = j === i ? 0 : -1; });
  if (rows[i]) {
    rows[i].focus({ preventScroll: true });
    rows[i].scrollIntoView({ block: 'nearest' });
  }
}

// Shows the folder `dir`; the field follows for the kinds whose answer
// lies there (a save keeps its file name).
async function navigate(dir, { quiet = false } = {}) {
  const mine = cur;
  const seq = ++mine.seq;
  let listing;
  try {
    listing = await route()('list', { path: dir, hidden: mine.hidden });
  } catch (e) {
    if (mine === cur && seq === mine.seq && !quiet) showError(routeError(e));
    return false;
  }
  if (mine !== cur || seq !== mine.seq) return false;
  // A save keeps the file name of its field, unless the field named the
  // folder just entered.
  if (mine.req.kind === 'save_file') {
    const typed = resolveTyped(mine.dir, fieldText());
    if (typed && typed.replace(/\/+$/, '') !== dir.replace(/\/+$/, '') && baseName(typed)) mine.saveName = baseName(typed);
  }
  mine.dir = listing.path;
  mine.entries = sortEntries(listing.entries);
  mine.truncated = !!listing.truncated;
  mine.selected = new Set();
  mine.active = -1;
  drawCrumbs();
  drawList();
  ui.list.scrollTop = 0;
  if (mine.req.kind === 'save_file') {
    setField(joinPath(mine.dir, mine.saveName));
    if (document.activeElement === ui.path) selectStem();
  } else if (mine.req.kind === 'pick_folder') {
    setField(mine.dir);
  } else {
    setField('');
  }
  return true;
}

// In a save dialog's field, selects the file name without its extension, so
// that typing replaces the name and keeps the folder and the extension.
function selectStem() {
  if (!cur || cur.req.kind !== 'save_file') return;
  const value = ui.path.value;
  const name = baseName(value);
  const start = value.length - name.length;
  ui.path.setSelectionRange(start, start + stemLength(name));
}

function goUp() {
  const up = cur && parentPath(cur.dir);
  if (up) navigate(up);
}

// Whether a file named like `path` is already there (for the question
// before a save replaces it).
async function fileExists(path) {
  const dir = parentPath(path);
  if (dir === cur.dir && cur.hidden) return cur.entries.some((e) => !e.folder && e.name === baseName(path));
  try {
    const listing = await route()('list', { path: dir, hidden: true });
    return listing.entries.some((e) => !e.folder && e.name === baseName(path));
  } catch (_) {
    return false;
  }
}

// The primary button and Enter in the field: a typed folder is entered (in
// a folder dialog only by Enter, the button chooses it); otherwise the
// dialog answers what is chosen.
async function accept({ fromButton = false } = {}) {
  const mine = cur;
  if (!mine || mine.busy) return;
  const kind = mine.req.kind;
  let paths;
  if (kind === 'pick_files' && mine.selected.size > 0 && !mine.edited) {
    paths = [...mine.selected].map((n) => joinPath(mine.dir, n));
  } else {
    const typed = resolveTyped(mine.dir, fieldText());
    if (!typed) {
      if (kind === 'pick_folder') paths = [mine.dir];
      else return showError(kind === 'save_file' ? 'Bir dosya adı yazın.' : 'Bir dosya seçin.');
    } else {
      paths = [typed];
    }
  }
  mine.busy = true;
  try {
    const only = paths.length === 1 ? paths[0] : null;
    const enter = kind !== 'pick_folder' || !fromButton;
    if (only && enter && only.replace(/\/+$/, '') !== mine.dir && (await navigate(only, { quiet: true }))) return;
    if (mine !== cur) return;
    if (kind === 'save_file' && (await fileExists(paths[0]))) {
      mine.confirming = true;
      const yes = await askConfirm(`"${visibleName(baseName(paths[0]))}" zaten var. Üzerine yazılsın mı?`,
        { ok: 'Üzerine yaz', cancel: 'Vazgeç', danger: true });
      mine.confirming = false;
      if (mine !== cur) return;
      if (!yes) {
        ui.path.focus();
        return;
      }
    }
    await reply(paths);
  } finally {
    mine.busy = false;
  }
}

// Answers the back end: `paths` (a list) or null for a cancel. A refused
// answer keeps the dialog open with the reason at the field.
async function reply(paths) {
  const mine = cur;
  if (!mine) return;
  try {
    await route()('answer', { id: mine.req.id, paths });
  } catch (e) {
    if (paths === null || mine !== cur) {
      close(mine.req.id);
      return;
    }
    showError(routeError(e));
    ui.path.focus();
    return;
  }
  close(mine.req.id);
}

function close(id) {
  if (!cur || cur.req.id !== id) return;
  cur = null;
  closeNewFolder({ focus: false });
  closeModal(ui.modal);
}

function open(req) {
  if (!ui) ui = build();
  cur = {
    req: { ...req, filters: Array.isArray(req.filters) ? req.filters : [] },
    dir: req.start_dir || '/',
    entries: [],
    shown: [],
    truncated: false,
    selected: new Set(),
    active: -1,
    filter: 0,
    hidden: false,
    edited: false,
    fieldReal: '',
    busy: false,
    making: false,
    confirming: false,
    seq: 0,
    saveName: req.suggested_name || '',
  };
  const kind = cur.req.kind;
  ui.title.textContent = cur.req.title || '';
  ui.ok.textContent = PRIMARY[kind] || 'Tamam';
  ui.path.placeholder = PLACEHOLDER[kind] || '';
  ui.list.setAttribute('aria-multiselectable', kind === 'pick_files' ? 'true' : 'false');
  ui.filter.replaceChildren(...cur.req.filters.map((f, i) => {
    const o = el('option', null, filterText(f));
    o.value = String(i);
    return o;
  }));
  ui.filter.hidden = kind === 'pick_folder' || cur.req.filters.length === 0;
  ui.makeFolder.hidden = kind !== 'save_file' && kind !== 'pick_folder';
  closeNewFolder({ focus: false });
  ui.hiddenBox.checked = false;
  ui.list.replaceChildren();
  ui.where.replaceChildren();
  ui.note.hidden = true;
  setField(kind === 'save_file' ? joinPath(cur.dir, cur.req.suggested_name || '') : '');
  openModal(ui.modal);
  // The back end cancels a dialog that no page says it shows.
  route()('shown', { id: cur.req.id }).catch(() => {});
  ui.path.focus({ preventScroll: true });
  selectStem();
  navigate(cur.dir);
}

// Keys while the dialog is open: they reach no other handler of the page
// (the modal below must not take an Escape), except the question a save
// asks over it.
function onKey(e) {
  if (!cur || cur.confirming) return;
  e.stopImmediatePropagation();
  if (e.type !== 'keydown') return;
  const entry = e.target.closest && e.target.closest('.fd-entry');
  const i = entry ? [...ui.list.children].indexOf(entry) : -1;
  if (e.target === ui.newName && (e.key === 'Escape' || e.key === 'Enter')) {
    // The new folder's row answers its own keys (Enter must not send the form).
    e.preventDefault();
    if (e.key === 'Enter') createFolder();
    else closeNewFolder();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    reply(null);
  } else if (e.key === 'Tab') {
    const items = focusableIn(ui.card).filter((x) => !x.classList.contains('fd-entry') || x.tabIndex === 0);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
    e.preventDefault();
    items[next].focus();
  } else if (e.key === 'Enter' && e.target === ui.path) {
    e.preventDefault();
    accept();
  } else if (entry && e.key === 'Enter') {
    e.preventDefault();
    activate(i);
  } else if (entry && e.key === ' ') {
    e.preventDefault();
    pick(i, { toggle: true });
  } else if (entry && ['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) {
    e.preventDefault();
    const last = cur.shown.length - 1;
    const to = e.key === 'Home' ? 0 : e.key === 'End' ? last
      : Math.min(last, Math.max(0, i + (e.key === 'ArrowDown' ? 1 : -1)));
    cur.active = to;
    focusEntry(to);
  } else if (e.key === 'ArrowDown' && e.target === ui.path && cur.shown.length) {
    e.preventDefault();
    focusEntry(Math.max(cur.active, 0));
  } else if ((e.key === 'Backspace' && entry) || (e.key === 'ArrowUp' && e.altKey)) {
    e.preventDefault();
    goUp();
  }
}

export function setupFileDialog() {
  if (!events || !route()) return;
  events.listen('file-dialog', (e) => {
    const req = e.payload;
    if (!req || typeof req.id !== 'string') return;
    if (cur) close(cur.req.id);
    open(req);
  });
  events.listen('file-dialog-closed', (e) => {
    if (e.payload && cur) close(e.payload.id);
  });
  for (const type of ['keydown', 'keyup', 'keypress']) window.addEventListener(type, onKey, true);
  // A page that is left answers its open dialog as cancelled, so the
  // command does not wait for a page that is gone.
  window.addEventListener('pagehide', () => {
    if (cur) route()('answer', { id: cur.req.id, paths: null }, { keepalive: true }).catch(() => {});
  });
}
