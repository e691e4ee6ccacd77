// The administrators' window "Ürün yükle": one product package (a ZIP with
// its .max models, pictures and textures) and its data go to the back end's
// import, which sends the package's files to storage and writes the product
// into the brand's catalogue. The package comes from the drop area (a click
// opens the file dialog; files dropped on the window arrive as the window's
// `file-drop` event) or the path field.
import { el } from '../frame/dom.js';
import {
  $, invoke, toast, render, openModal, closeModal, isModalOpen, events, closeOnEscapeAndBackdrop, askConfirm,
} from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureWords, failureAfter } from '../frame/failure-text.js';
import { open } from '../frame/router.js';
import { connectionBack } from '../frame/connection.js';
import {
  baseName, zipRefusal, skuAfterChoice, modelSkuMismatch, existsQuestion, brandFamily, preselectRenderers, modelTitle,
  fieldsAfterChoice, fieldsOfProduct, EMPTY_FIELDS, buildForm, formProblems, fieldOfMessage, progressView, successText, uploadToast, packageVerdict,
} from './upload-helpers.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { visibleName, realName } from '../frame/file-paths.js';
import { showCatalogCount } from './products.js';

// The window's state: the chosen package, its models (entry path, size,
// suggested and chosen renderer), the read of its directory while it runs,
// why the package cannot go (null when it can, or is still being read),
// whether an upload runs or is being checked, the SKU the page last filled
// from a package's name, the SKU note shown at the field, and the pickers'
// refusals of a typed search (by "materials" / "colors"). The catalogue
// fields belong to one product: `fieldsOf` is the SKU they were filled or
// typed for ("" typed before any SKU was named, null nothing typed), `edited`
// the fields typed since a package was chosen (a fill leaves them), and a
// collection to select once the list has loaded.
const up = {
  zipPath: null, models: [], reading: null, zipMessage: null, running: false, checking: false, listGen: 0, collGen: 0,
  filledSku: null, skuNote: null, searchNotes: {}, fieldsOf: null, edited: new Set(), fillGen: 0, wantCollection: null,
};

function showError(message) {
  const err = $('#admErr');
  err.textContent = failureWords(message).text;
  err.hidden = false;
}

function hideError() {
  $('#admErr').hidden = true;
}

// The form's fields by the names the checks use.
const FIELD_IDS = {
  zip: '#admZipPath', sku: '#admSku', name: '#admName', collection: '#admCollection', category: '#admCategory',
  subcategory: '#admSubcategory', version: '#admVersion', w: '#admW', d: '#admD', h: '#admH', poly: '#admPoly',
  materials: '#admMaterials', colors: '#admColors', tags: '#admTags',
};

// The catalogue fields: what a stored product fills and a new one empties.
const CATALOGUE_FIELDS = ['name', 'collection', 'category', 'subcategory', 'w', 'd', 'h', 'poly', 'version', 'tags',
  'materials', 'colors'];
const catalogueField = (element) => CATALOGUE_FIELDS.find((key) => FIELD_IDS[key] === '#' + element.id) ?? null;

function fieldElement(name) {
  if (name.startsWith('model:')) return $('#admModels').querySelectorAll('.adm-model-renderer')[Number(name.slice(6))] || null;
  return FIELD_IDS[name] ? $(FIELD_IDS[name]) : null;
}

// Every problem at its field at once; the first one is focused and brought
// into view. A picker's search box takes the focus with its list closed:
// open, the list would cover the reason under the field.
function showProblems(problems) {
  for (const [name, text] of problems) setFieldMessage(fieldElement(name), text);
  const first = problems.length ? fieldElement(problems[0][0]) : null;
  if (!first) return;
  const quiet = { preventScroll: true };
  const search = first.type === 'hidden'
    ? window.TarnMaterials.focus(first.id, quiet) || window.TarnColors.focus(first.id, quiet) : null;
  if (!search) first.focus(quiet);
  (search || first).scrollIntoView({ block: 'center' });
}

function clearProblems() {
  for (const sel of Object.values(FIELD_IDS)) clearFieldMessage($(sel));
}

function setStatus(text, ok = false) {
  const s = $('#admStatus');
  s.textContent = text;
  s.classList.toggle('ok', ok);
  s.hidden = false;
}

function setBar(percent) {
  $('#admProgress').querySelector('span').style.width = Math.max(0, Math.min(100, percent)) + '%';
}

function selectedBrand() {
  return state.brands.find((b) => b.slug === $('#admBrand').value) || null;
}

// ---- opening and closing ----

export function openAdminUpload() {
  const brandSelect = $('#admBrand');
  // The window follows the brand open in the main window.
  if (state.brand && [...brandSelect.options].some((o) => o.value === state.brand.slug)) {
    brandSelect.value = state.brand.slug;
  }
  hideError();
  clearProblems();
  // A chosen package that cannot go still says why.
  if (up.zipMessage) setFieldMessage($('#admZipPath'), up.zipMessage);
  $('#admStatus').hidden = true;
  $('#admProgress').hidden = true;
  openModal('#admin');
  // A reopened window starts at its top, with the drop area in view.
  $('#admin .adm-card').scrollTop = 0;
  loadCollections();
}

function closeAdminUpload() {
  if (up.running) return;
  closeModal('#admin');
}

// ---- the package ----

// The drop area shows the chosen package's name (none: `name` null) and
// its tick (class "ready") only once the package was read and can go.
function markDrop(name, ready = false) {
  const drop = $('#admDrop');
  drop.classList.remove('over');
  drop.classList.toggle('ready', name !== null && ready);
  $('#admDropName').textContent = name === null ? '' : visibleName(name);
  $('#admDropName').hidden = name === null;
}

// A picker's refusal of a typed search goes once its search box is empty.
function clearEmptiedSearchNotes() {
  for (const [key, note] of Object.entries(up.searchNotes)) {
    const field = $(FIELD_IDS[key]);
    const search = field && field.closest('.mp-field')?.querySelector('.mp-search');
    if (search && search.value.trim()) continue;
    const shown = field && document.getElementById(field.dataset.fieldMessage || '');
    if (shown && shown.textContent === note) clearFieldMessage(field);
    delete up.searchNotes[key];
  }
}

export function chooseZip(path) {
  const p = String(path ?? '').trim();
  // Whatever is chosen, the last upload's result and the messages about
  // emptied searches are no longer about this package, nor is the last
  // upload's refusal (also when the new one is refused in turn).
  $('#admStatus').hidden = true;
  $('#admStatus').classList.remove('ok');
  hideError();
  $('#admProgress').hidden = true;
  setBar(0);
  clearEmptiedSearchNotes();
  // Written out as the file dialog shows it; read back through realName.
  $('#admZipPath').value = visibleName(p);
  const refusal = zipRefusal(p);
  if (refusal) {
    // The field holds the refused path now: the earlier package is no
    // longer the chosen one.
    ++up.listGen;
    up.zipPath = null;
    up.models = [];
    up.reading = null;
    up.zipMessage = refusal;
    drawModels();
    markDrop(null);
    setFieldMessage($('#admZipPath'), refusal);
    return;
  }
  up.zipPath = p;
  up.zipMessage = null;
  clearFieldMessage($('#admZipPath'));
  markDrop(baseName(p));
  // The SKU follows the package while it is the page's own; a message at
  // the field was about the value it held.
  const sku = $('#admSku');
  const next = skuAfterChoice(sku.value, up.filledSku, p);
  up.filledSku = next.filled;
  if (next.changed) {
    sku.value = next.value;
    clearFieldMessage(sku);
    up.skuNote = null;
  }
  loadModels();
}

const skuNow = () => $('#admSku').value.trim().toUpperCase();

// A field typed by the administrator: the fields hold what was typed for
// the SKU the field shows, and a fill that is on its way leaves it.
function noteTyped(key) {
  up.edited.add(key);
  up.fieldsOf = skuNow();
}

// The catalogue fields once a package was chosen: kept when they are its
// product's (or typed before any product was named); otherwise they never
// carry another product's data over: an existing product's stored values
// take their place (the status line says so), a new product starts empty.
// Fields typed meanwhile stay as typed. Only a package that was read
// (`read`) fills them from a stored product: a path that names no readable
// package (mistyped, not a ZIP) leaves them empty.
function settleFields(read) {
  const sku = skuNow();
  if (fieldsAfterChoice(up.fieldsOf, sku) === 'keep') {
    up.fieldsOf = sku;
    return Promise.resolve();
  }
  const gen = ++up.fillGen;
  const heldOther = up.fieldsOf !== null;
  up.edited = new Set();
  const brand = $('#admBrand').value;
  return (async () => {
    let stored = null;
    let failure = null;
    if (sku && read) {
      try {
        const rows = await invoke('admin_list_products', { brand });
        stored = (Array.isArray(rows) ? rows : []).find((r) => r && r.sku === sku) || null;
      } catch (e) {
        failure = failureAfter('Kayıtlı ürün bilgileri okunamadı', e);
      }
    }
    if (gen !== up.fillGen) return;
    await putFields(stored ? fieldsOfProduct(stored) : EMPTY_FIELDS, up.edited);
    if (gen !== up.fillGen) return;
    up.fieldsOf = stored || up.edited.size ? sku : null;
    if (failure && heldOther) showError(failure + ' — önceki ürünün bilgileri alanlardan kaldırıldı');
    else if (failure) showError(failure);
    else if (stored) setStatus(`${sku} kayıtlı bilgileriyle dolduruldu`);
  })();
}

// Puts `values` (as EMPTY_FIELDS holds them) into the catalogue fields, all
// but those of `skip`; a message at a field was about its earlier value.
async function putFields(values, skip) {
  for (const key of ['name', 'category', 'subcategory', 'w', 'd', 'h', 'poly', 'version', 'tags']) {
    if (skip.has(key)) continue;
    const field = $(FIELD_IDS[key]);
    field.value = values[key];
    clearFieldMessage(field);
  }
  if (!skip.has('collection')) {
    const select = $('#admCollection');
    clearFieldMessage(select);
    if ([...select.options].some((o) => o.value === values.collection)) {
      select.value = values.collection;
      up.wantCollection = null;
    } else {
      // Still loading: selected when the list comes.
      select.value = '';
      up.wantCollection = values.collection || null;
    }
  }
  const pickers = [['materials', window.TarnMaterials, 'admMaterials'], ['colors', window.TarnColors, 'admColors']];
  await Promise.all(pickers.filter(([key]) => !skip.has(key)).map(async ([key, picker, id]) => {
    // A search being typed in the picker stays, its list open as it was:
    // putting the values empties the search box and closes the list.
    const search = $(FIELD_IDS[key]).closest('.mp-field')?.querySelector('.mp-search');
    try {
      await picker.ready;
    } catch {
      // a list that did not load says so when the form is read
    }
    const typed = search ? search.value : '';
    const focused = Boolean(search) && document.activeElement === search;
    try {
      await picker.setValues(id, values[key]);
    } catch {
      // as above
    }
    if (typed && search && !search.value) {
      search.value = typed;
      if (focused) search.dispatchEvent(new Event('input', { bubbles: true }));
    }
    clearFieldMessage($(FIELD_IDS[key]));
  }));
}

// Says at the SKU field when the package's models carry another SKU; takes
// its own note away when they no longer do, leaving other messages alone.
function showSkuMatch() {
  const field = $('#admSku');
  const note = up.zipPath ? modelSkuMismatch(up.models, field.value) : null;
  const line = field.getAttribute('aria-invalid') === 'true';
  if (note) {
    setFieldMessage(field, note);
  } else if (line && up.skuNote !== null) {
    const shown = document.getElementById(field.dataset.fieldMessage || '');
    if (shown && shown.textContent === up.skuNote) clearFieldMessage(field);
  }
  up.skuNote = note;
}

// Reads the chosen package's directory, then settles the catalogue fields
// for it; "Yükle" waits for both.
function loadModels() {
  const reading = readModels(++up.listGen);
  up.reading = reading;
  reading.finally(() => {
    if (up.reading === reading) up.reading = null;
  });
}

async function readModels(gen) {
  up.models = [];
  drawModels();
  let answer;
  let failure = null;
  try {
    answer = await invoke('admin_zip_max_files', { zipPath: up.zipPath });
  } catch (e) {
    // The back end's text already says what is wrong with the ZIP.
    failure = errorText(e);
  }
  if (gen !== up.listGen) return;
  // The package is shown ready once its product's fields are in place.
  await settleFields(failure === null);
  if (gen !== up.listGen) return;
  const list = !failure && Array.isArray(answer) ? answer : [];
  up.models = list.map((m) => ({
    file: String(m.file ?? ''),
    size: Number(m.size) || 0,
    suggested: m.suggested === 'corona' || m.suggested === 'vray' ? m.suggested : null,
    chosen: null,
  }));
  const verdict = packageVerdict(up.models, failure);
  up.zipMessage = verdict.message;
  if (verdict.message) setFieldMessage($('#admZipPath'), verdict.message);
  markDrop(baseName(up.zipPath), verdict.ready);
  drawModels();
  showSkuMatch();
}

function drawModels() {
  const box = $('#admModels');
  box.replaceChildren();
  const brand = selectedBrand();
  preselectRenderers(up.models, brandFamily(brand && brand.renderer));
  for (const m of up.models) {
    const row = el('div', 'adm-model');
    const name = el('span', 'adm-model-name mono', visibleName(baseName(m.file)));
    name.title = modelTitle(m);
    const select = el('select', 'adm-model-renderer');
    select.setAttribute('aria-label', visibleName(baseName(m.file)) + ' renderer');
    for (const [value, label] of [['', 'Renderer seçin'], ['corona', 'Corona'], ['vray', 'V-Ray']]) {
      const o = el('option', null, label);
      o.value = value;
      select.append(o);
    }
    select.value = m.chosen || '';
    select.addEventListener('change', () => {
      m.chosen = select.value || null;
    });
    // A refusal of the choice shows under the row, not inside it.
    row.id = 'admModel' + box.children.length;
    select.dataset.messageAfter = '#' + row.id;
    row.append(name, select);
    box.append(row);
  }
  box.hidden = up.models.length === 0;
}

// ---- collections ----

export async function loadCollections() {
  const select = $('#admCollection');
  const reload = $('#admCollReload');
  const before = select.value;
  reload.hidden = true;
  const slug = $('#admBrand').value;
  const only = (text) => {
    const o = el('option', null, text);
    o.value = '';
    select.replaceChildren(o);
  };
  const gen = ++up.collGen;
  if (!slug) {
    only('Önce marka seçin');
    return;
  }
  only('Yükleniyor…');
  let list;
  try {
    list = await invoke('admin_list_collections', { brand: slug });
  } catch (e) {
    if (gen !== up.collGen) return;
    only('Koleksiyonlar alınamadı — tekrar deneyin');
    reload.hidden = false;
    showError(failureAfter('Koleksiyonlar alınamadı', e));
    return;
  }
  if (gen !== up.collGen) return;
  only('Seçin…');
  for (const c of Array.isArray(list) ? list : []) {
    const name = String(c && c.name ? c.name : '');
    if (!name) continue;
    const o = el('option', null, name);
    o.value = name;
    select.append(o);
  }
  // A stored product's collection chosen while the list loaded comes first.
  const keep = up.wantCollection ?? before;
  up.wantCollection = null;
  if ([...select.options].some((o) => o.value === keep)) select.value = keep;
}

// The collections console reloads the list after it changed the brand's
// collections.
export function reloadUploadCollections(slug) {
  if ($('#admBrand').value === slug) loadCollections();
}

// ---- the upload ----

// The pickers' values; a picker that refuses (a typed name not chosen from
// its list) gives an empty list and its reason.
async function pickerValues() {
  await Promise.all([window.TarnMaterials.ready, window.TarnColors.ready]);
  const values = { materials: [], colors: [] };
  const refusals = {};
  for (const [key, picker, id] of [['materials', window.TarnMaterials, 'admMaterials'], ['colors', window.TarnColors, 'admColors']]) {
    try {
      values[key] = picker.getValues(id);
    } catch (e) {
      refusals[key] = errorText(e);
    }
  }
  return { values, refusals };
}

function setRunning(on) {
  up.running = on;
  const btn = $('#admUpload');
  btn.disabled = on;
  btn.textContent = on ? 'Yükleniyor…' : 'Yükle';
  $('#admClose').disabled = on;
  $('#admin').classList.toggle('running', on);
}

async function upload() {
  if (up.running || up.checking) return;
  up.checking = true;
  try {
    await checkAndUpload();
  } finally {
    up.checking = false;
  }
}

async function checkAndUpload() {
  hideError();
  // A typed path whose change has not been heard yet is chosen now; the
  // package's read is waited for, so that its verdict decides.
  const typed = realName($('#admZipPath').value.trim());
  if (typed && typed !== up.zipPath) chooseZip(typed);
  while (up.reading) await up.reading;
  let picked;
  try {
    picked = await pickerValues();
  } catch (e) {
    showError(errorText(e));
    return;
  }
  const zipPath = up.zipPath;
  const form = buildForm({
    sku: $('#admSku').value,
    name: $('#admName').value,
    collection: $('#admCollection').value,
    category: $('#admCategory').value,
    subcategory: $('#admSubcategory').value,
    w: $('#admW').value,
    d: $('#admD').value,
    h: $('#admH').value,
    poly: $('#admPoly').value,
    version: $('#admVersion').value,
    tags: $('#admTags').value,
    ...picked.values,
  }, up.models);
  clearProblems();
  up.searchNotes = {};
  for (const key of ['materials', 'colors']) {
    const search = $(FIELD_IDS[key]).closest('.mp-field')?.querySelector('.mp-search');
    if (picked.refusals[key] && search && search.value.trim()) up.searchNotes[key] = picked.refusals[key];
  }
  const problems = formProblems(form, zipPath, up.models, picked.refusals, up.zipMessage);
  if (problems.length > 0) {
    showProblems(problems);
    showSkuMatch();
    return;
  }
  const brand = $('#admBrand').value;
  // Nothing leaves before the administrator has said yes to a package whose
  // models carry another SKU and to replacing an existing product.
  if (!(await confirmUpload(brand, form))) return;

  setRunning(true);
  const bar = $('#admProgress');
  setBar(0);
  bar.hidden = false;
  setStatus('ZIP açılıyor…');
  const stop = events ? events.listen('admin-upload-progress', (e) => {
    const view = progressView(e.payload);
    if (view.percent !== null) setBar(view.percent);
    if (view.text !== null) setStatus(view.text);
  }) : null;
  try {
    setStatus('komut gönderildi, yanıt bekleniyor…');
    const report = await invoke('admin_upload_zip', { brand, zipPath, form });
    // The fields and the SKU are the stored product's now: the next package
    // chosen does not take them over.
    up.fieldsOf = form.sku;
    up.filledSku = form.sku;
    setBar(100);
    if (up.zipPath === zipPath) markDrop(baseName(zipPath), true);
    // A blocked package is stored, but its line does not read as a success.
    setStatus(successText(report), report.health_status !== 'blocked');
    const note = uploadToast(report);
    toast(note.title, note.text);
    if (state.brand) await refreshOpenBrand(state.brand.slug);
  } catch (e) {
    // A refusal that names a field goes to it; the others to the line below.
    const text = errorText(e);
    const field = fieldOfMessage(text);
    if (field) showProblems([[field, text]]);
    else showError(text);
    // A package the import could not read after all loses its tick.
    if (field === 'zip' && up.zipPath === zipPath) markDrop(baseName(zipPath), false);
    $('#admStatus').hidden = true;
  } finally {
    if (stop) stop();
    setRunning(false);
  }
}

// The questions before an upload; false when one was refused or the
// brand's products could not be read. A second press of the button and
// closing the window wait meanwhile.
async function confirmUpload(brand, form) {
  const sku = form.sku;
  up.running = true;
  try {
    const mismatch = modelSkuMismatch(up.models, sku);
    if (mismatch) {
      showSkuMatch();
      if (!(await askConfirm(mismatch + '. Paket bu SKU ile yüklensin mi?', { ok: 'Yükle' }))) return false;
    }
    let rows;
    try {
      rows = await invoke('admin_list_products', { brand });
    } catch (e) {
      showError(failureAfter('Mevcut ürünler okunamadı', e));
      return false;
    }
    const existing = (Array.isArray(rows) ? rows : []).find((r) => r && r.sku === sku);
    if (existing) {
      const question = existsQuestion(existing, form);
      if (!(await askConfirm(question.text, { ok: question.ok }))) return false;
    }
    return true;
  } finally {
    up.running = false;
  }
}

// The brand open in the main window takes the new product at once.
export async function refreshOpenBrand(slug) {
  let synced = true;
  try {
    await invoke('catalog_sync', { brand: slug });
    connectionBack();
  } catch {
    // the read below shows what the local catalogue has
    synced = false;
  }
  try {
    const products = await open('readProducts', slug);
    if (state.brand && state.brand.slug === slug) {
      state.products = products;
      render();
      showCatalogCount(synced);
    }
  } catch (e) {
    toast('Katalog okunamadı', errorText(e));
  }
}

// ---- files dragged onto the window ----

let dropsListening = false;

// The window forwards files dragged over it and dropped on it; the drop
// area follows them while the window is open. Runs once, when the role
// switch has found an administrator.
export function listenAdminDrops() {
  if (dropsListening || !events) return;
  dropsListening = true;
  const shown = () => isModalOpen($('#admin')) && !up.running;
  events.listen('file-drag-enter', () => {
    if (shown()) $('#admDrop').classList.add('over');
  });
  events.listen('file-drag-leave', () => {
    $('#admDrop').classList.remove('over');
  });
  events.listen('file-drop', (e) => {
    $('#admDrop').classList.remove('over');
    if (!shown()) return;
    const paths = e.payload && Array.isArray(e.payload.paths) ? e.payload.paths : [];
    if (typeof paths[0] === 'string' && paths[0]) chooseZip(paths[0]);
  });
}

// ---- set-up ----

async function pickZip() {
  if (up.running) return;
  try {
    const path = await invoke('pick_zip_file');
    if (typeof path === 'string' && path) chooseZip(path);
  } catch (e) {
    showError('Dosya seçici açılamadı: ' + errorText(e));
  }
}

export function setupAdminUpload() {
  const modal = $('#admin');
  $('#adminBtn').addEventListener('click', openAdminUpload);
  $('#admClose').addEventListener('click', closeAdminUpload);
  // Not while an upload runs: closeAdminUpload refuses then.
  closeOnEscapeAndBackdrop(modal, closeAdminUpload);
  const drop = $('#admDrop');
  drop.addEventListener('click', () => {
    // Without the back end (the page opened on its own) there is no dialog.
    if (events) pickZip();
    else $('#admZipPath').focus();
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      drop.click();
    }
  });
  // Heard on the window, after the field's own listeners (editing the field
  // takes its earlier message away first).
  modal.addEventListener('change', (e) => {
    if (e.target.id !== 'admZipPath') return;
    const v = realName(e.target.value.trim());
    if (v) chooseZip(v);
  });
  // A typed SKU is checked against the package's models as it changes; an
  // emptied search takes its picker's refusal away.
  modal.addEventListener('input', (e) => {
    if (e.target.id === 'admSku') showSkuMatch();
    else if (e.target.classList.contains('mp-search')) clearEmptiedSearchNotes();
    else if (catalogueField(e.target)) noteTyped(catalogueField(e.target));
  });
  // A select and the pickers say their changes as "change".
  modal.addEventListener('change', (e) => {
    const key = catalogueField(e.target);
    if (key) noteTyped(key);
  });
  $('#admBrand').addEventListener('change', () => {
    loadCollections();
    drawModels();
  });
  $('#admCollReload').addEventListener('click', loadCollections);
  $('#admUpload').addEventListener('click', upload);
  // The card's foot with the buttons stays over the fields as they scroll:
  // its height is the card's scroll padding, so a field brought into view
  // and the pickers' option lists keep clear of it.
  const card = modal.querySelector('.adm-card');
  const foot = modal.querySelector('.adm-foot');
  if (card && foot && typeof ResizeObserver === 'function') {
    new ResizeObserver(() => { card.style.scrollPaddingBottom = foot.offsetHeight + 'px'; }).observe(foot);
  }
  // The bulk window takes over with this window's brand.
  const bulkOpen = $('#admBulkOpen');
  bulkOpen.hidden = false;
  bulkOpen.addEventListener('click', () => {
    if (up.running) return;
    closeModal('#admin');
    open('bulkAdmin', $('#admBrand').value);
  });
}
