// The product console of the platform administrators (#prodAdmin): a
// brand's rows in one list filtered in the page (state, collection, search
// with Turkish folding), a selection that survives the filters and feeds the
// bulk move, archiving and restoring, and the edit form (#padmEdit) that
// takes the list's place. The variant and health consoles build on the
// exported functions: the console's brand, the load, the redraw, the error
// line and the refresh of the main window.
import {
  $, invoke, toast, render, openModal, closeModal, closeOnEscapeAndBackdrop, askConfirm,
} from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText, sizeText } from '../frame/helpers.js';
import { failureWords, failureText, failureAfter } from '../frame/failure-text.js';
import { el, button } from '../frame/dom.js';
import { listFailure, loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { showSyncLine } from '../frame/sync-line.js';
import { connectionBack } from '../frame/connection.js';
import { open } from '../frame/router.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { visibleName } from '../frame/file-paths.js';
import {
  KOLEKSIYONSUZ, FILTRE_KOLEKSIYONSUZ, RENDERER_NAMES, padmMissing, rowState, rowFilter, collectionNames, dimsText,
  guessRenderer, fileName, buildEditForm, editFieldOfMessage, saveToastTitle, sortRows, CHANGED_SINCE_OPENED,
  MODEL_KEPT, rowChanges, editChanges, modelSizeText,
} from './products-helpers.js';

export { KOLEKSIYONSUZ, FILTRE_KOLEKSIYONSUZ, padmMissing };

export let padmRows = [];
export let padmCollections = [];
export const padmSelected = new Set();
let padmLoadFailed = false;
// The words of that failure, said in the list's place.
let padmLoadFailure = '';
export let padmEditing = null;
// The edited product's row as the form showed it when it opened (or when it
// was filled anew after a refused save): what the form changed is what
// differs from it, and the save goes through only while the product is
// still that row.
let padmOpened = null;
let padmOpenedFromPanel = false;
let padmModelLocal = null;
let padmRemoveRenderer = null;
let padmSaving = false;
// Counts the openings of the edit form, so that work begun on one opening
// knows when the form was left or opened anew.
let padmOpenings = 0;

// Extra buttons other consoles add to each row (variants, health): each is
// called with the row and answers an element or nothing.
const rowActions = [];
export function addPadmRowAction(make) {
  rowActions.push(make);
}

// Panels that belong to one row of the list (the health panel) follow what
// the list shows: each listener gets the rows now visible, or null when the
// list is gone (another brand, the edit form, the console closed).
const viewListeners = [];
export function onPadmView(listener) {
  viewListeners.push(listener);
}
function viewChanged(visible) {
  for (const listener of viewListeners) listener(visible);
}

const modal = () => $('#prodAdmin');

export function padmBrand() {
  return $('#padmBrand').value || '';
}

export function showProdAdminError(msg) {
  const e = $('#padmErr');
  e.textContent = failureWords(msg).text;
  e.hidden = false;
}

function hideError() {
  $('#padmErr').hidden = true;
}

export function padmVisibleRows() {
  const keep = rowFilter({ state: $('#padmState').value, coll: $('#padmColl').value, q: $('#padmSearch').value });
  return padmRows.filter(keep);
}

// Each load of the list (opening, "Yenile", another brand, a retry) is
// numbered; only the newest one's answer is drawn.
const listLoads = loadTurns();

export async function loadProdAdminList() {
  const turn = nextLoad(listLoads);
  padmLoadFailed = false;
  hideError();
  padmSelected.clear();
  viewChanged(null);
  const brand = padmBrand();
  if (!brand) {
    padmRows = [];
    renderProdAdminList();
    return;
  }
  const list = $('#padmList');
  list.replaceChildren(el('p', 'padm-busy', 'Yükleniyor'));
  list.firstChild.setAttribute('role', 'status');
  $('#padmEmpty').hidden = true;
  let rows = [];
  let failure = null;
  try {
    const reply = await invoke('admin_list_products', { brand });
    rows = Array.isArray(reply) ? sortRows(reply.filter((r) => r && typeof r === 'object')) : [];
  } catch (err) {
    // Said once, in place of the list (with its retry); the error line is
    // for what the console's actions meet.
    failure = failureText(err) || 'bilinmeyen hata';
  }
  let names = [];
  try {
    const colls = await invoke('admin_list_collections', { brand });
    names = Array.isArray(colls) ? colls.map((c) => c && c.name).filter((n) => typeof n === 'string') : [];
  } catch (err) {
    console.warn('koleksiyon listesi alınamadı:', err);
  }
  if (!isNewestLoad(listLoads, turn)) return;
  padmLoadFailed = failure !== null;
  if (failure !== null) padmLoadFailure = failure;
  performance.mark('padm-list-answer');
  rowEls = new WeakMap();
  elRows = new WeakMap();
  listDirty = true;
  padmRows = rows;
  padmCollections = names;
  fillPadmCollectionSelects();
  renderProdAdminList();
  // The time from the answer to the drawn list, for the browser test's figure.
  performance.mark('padm-list-drawn');
}

// The brand's rows read again without the list's loading state: the list
// then shows what the server holds, its selection kept for the rows still
// there. Answers the new rows (a failure is thrown to the caller).
export async function reloadPadmRows(brand) {
  const turn = nextLoad(listLoads);
  const reply = await invoke('admin_list_products', { brand });
  const rows = Array.isArray(reply) ? sortRows(reply.filter((r) => r && typeof r === 'object')) : [];
  if (!isNewestLoad(listLoads, turn) || padmBrand() !== brand) return rows;
  const ids = new Set(rows.map((r) => r.id));
  for (const id of [...padmSelected]) if (!ids.has(id)) padmSelected.delete(id);
  padmLoadFailed = false;
  rowEls = new WeakMap();
  elRows = new WeakMap();
  listDirty = true;
  padmRows = rows;
  fillPadmCollectionSelects();
  renderProdAdminList();
  return rows;
}

function fillSelect(select, options, fallback) {
  const before = select.value;
  select.replaceChildren();
  for (const o of options) {
    const opt = el('option', null, o.label);
    opt.value = o.value;
    if (o.placeholder) {
      opt.hidden = true;
      opt.disabled = true;
    }
    select.append(opt);
  }
  select.value = options.some((o) => o.value === before && !o.placeholder) ? before : fallback;
}

export function fillPadmCollectionSelects() {
  const names = collectionNames(padmCollections, padmRows).map((n) => ({ value: n, label: n }));
  fillSelect($('#padmColl'), [{ value: '', label: 'Tüm koleksiyonlar' }, { value: FILTRE_KOLEKSIYONSUZ, label: KOLEKSIYONSUZ }, ...names], '');
  fillSelect($('#padmBulkColl'), [
    { value: '', label: 'Koleksiyon seçin', placeholder: true },
    { value: FILTRE_KOLEKSIYONSUZ, label: KOLEKSIYONSUZ }, ...names,
  ], '');
  fillSelect($('#padmECollection'), [{ value: '', label: KOLEKSIYONSUZ }, ...names], '');
}

function checkbox(checked, title) {
  const c = el('input');
  c.type = 'checkbox';
  c.checked = checked;
  if (title) {
    c.title = title;
    c.setAttribute('aria-label', title);
  }
  return c;
}

// Each row's element is built once and kept until its row changes, so a
// keystroke in the search only re-filters and moves elements in or out.
let rowEls = new WeakMap();
let elRows = new WeakMap();
let headEl = null;
let headTick = null;
let visibleNow = [];
let shownRows = [];
let listDirty = false;

// A changed row gets a new element, in the old one's place when shown.
export function forgetRow(row) {
  const old = rowEls.get(row);
  rowEls.delete(row);
  if (old?.parentNode) old.replaceWith(rowElement(row));
}

function rowElement(row) {
  let tr = rowEls.get(row);
  if (!tr) {
    tr = drawRow(row);
    rowEls.set(row, tr);
    elRows.set(tr, row);
  }
  return tr;
}

function drawRow(row) {
  const kind = rowState(row);
  const tr = el('div', 'padm-row' + (kind === 'draft' ? ' draft' : kind === 'archived' ? ' archived' : ''));
  tr.dataset.id = row.id ?? '';
  tr.dataset.sku = row.sku ?? '';
  const tick = checkbox(padmSelected.has(row.id), row.sku ?? '');
  tick.addEventListener('change', () => {
    if (tick.checked) padmSelected.add(row.id);
    else padmSelected.delete(row.id);
    updatePadmBulk();
    if (headTick) headTick.checked = visibleNow.length > 0 && visibleNow.every((r) => padmSelected.has(r.id));
  });
  const name = el('span', 'padm-name');
  if (kind === 'draft') {
    name.append(el('span', 'padm-badge', 'TASLAK'));
    name.title = 'Eksik: ' + padmMissing(row).join(', ');
  }
  name.append(el('span', 'padm-name-text', row.name ? row.name : '(adsız)'));
  const actions = el('span', 'padm-actions');
  actions.append(button('Düzenle', 'btn-mini padm-edit-btn', () => openPadmEdit(row)));
  for (const make of rowActions) {
    const extra = make(row);
    if (extra) actions.append(extra);
  }
  if (kind === 'archived') actions.append(button('Geri al', 'btn-mini padm-restore', () => padmSetActive(row, true)));
  else actions.append(button('Sil', 'btn-mini danger padm-remove', () => padmSetActive(row, false)));
  tr.append(
    el('span', 'padm-tick'),
    el('span', 'padm-sku mono', row.sku ?? ''),
    name,
    el('span', 'padm-coll', row.collection ? row.collection : KOLEKSIYONSUZ),
    el('span', 'padm-dims mono', dimsText(row)),
    actions,
  );
  tr.firstChild.append(tick);
  return tr;
}

function headRow() {
  const row = el('div', 'padm-row padm-headrow');
  headTick = checkbox(false, 'Görünenlerin tümünü seç');
  const head = headTick;
  head.addEventListener('change', () => {
    for (const r of visibleNow) {
      if (head.checked) padmSelected.add(r.id);
      else padmSelected.delete(r.id);
    }
    renderProdAdminList();
  });
  const tickCell = el('span', 'padm-tick');
  tickCell.append(head);
  row.append(tickCell, el('span', null, 'SKU'), el('span', null, 'Ürün'), el('span', null, 'Koleksiyon'),
    el('span', null, 'Ölçü'), el('span'));
  return row;
}

// After a load the list is drawn whole. Later the rows shown and the visible
// rows are both in the order of padmRows, so one walk over the two removes
// the rows no longer visible and inserts the newly visible ones in place:
// a keystroke touches only the rows that come or go, and one that matches
// the same rows changes nothing on screen.
export function renderProdAdminList() {
  const visible = padmVisibleRows();
  visibleNow = visible;
  const list = $('#padmList');
  const editing = !$('#padmEdit').hidden;
  $('#padmEmpty').hidden = editing || visible.length > 0 || padmLoadFailed;
  // A list that failed to load says so in its place (no search or filter
  // over it finds "nothing"); the next load draws the rows anew.
  if (padmLoadFailed) {
    if (!list.querySelector(':scope > .list-failed')) {
      list.replaceChildren(listFailure('Ürünler yüklenemedi', padmLoadFailure, loadProdAdminList));
    }
    visibleNow = [];
    shownRows = [];
    listDirty = true;
    viewChanged(editing ? null : []);
    updatePadmBulk();
    return;
  }
  if (!headEl) headEl = headRow();
  const same = shownRows.length === visible.length && shownRows.every((r, i) => r === visible[i]);
  if (listDirty) {
    const frag = document.createDocumentFragment();
    if (visible.length > 0) frag.append(headEl);
    for (const row of visible) frag.append(rowElement(row));
    list.replaceChildren(frag);
    listDirty = false;
  } else if (!same) {
    const keep = new Set(visible);
    let next = headEl.parentNode === list ? headEl.nextSibling : list.firstChild;
    // Newly visible rows next to each other go in as one fragment.
    let coming = null;
    for (const row of visible) {
      while (next && elRows.get(next) !== row && !keep.has(elRows.get(next))) {
        const gone = next;
        next = next.nextSibling;
        gone.remove();
      }
      if (next && elRows.get(next) === row) {
        if (coming) list.insertBefore(coming, next);
        coming = null;
        next = next.nextSibling;
      } else {
        coming ??= document.createDocumentFragment();
        coming.append(rowElement(row));
      }
    }
    if (coming) list.insertBefore(coming, next);
    while (next) {
      const gone = next;
      next = next.nextSibling;
      gone.remove();
    }
    if (visible.length === 0) headEl.remove();
    else if (headEl.parentNode !== list) list.prepend(headEl);
  }
  shownRows = visible;
  viewChanged(editing ? null : visible);
  for (const row of visible) rowEls.get(row).firstChild.firstChild.checked = padmSelected.has(row.id);
  headTick.checked = visible.length > 0 && visible.every((r) => padmSelected.has(r.id));
  updatePadmBulk();
}

export function updatePadmBulk() {
  const show = padmSelected.size > 0 && $('#padmEdit').hidden;
  $('#padmBulk').hidden = !show;
  $('#padmBulkCount').textContent = padmSelected.size + ' ürün seçili →';
}

export async function padmRefreshMainWindow(brand) {
  if (!state.brand || state.brand.slug !== brand) return;
  try {
    await invoke('catalog_refresh', { brand });
    connectionBack();
    const products = await open('readProducts', brand);
    if (!state.brand || state.brand.slug !== brand) return;
    state.products = products;
    await open('reloadCollections', brand);
    render();
    showCatalogCount();
  } catch (err) {
    console.warn('ana pencere tazelenemedi:', err);
  }
}

// The status bar's count after a change made here: the catalogue the main
// window now shows, so that it agrees with the rail's "Tümü". `synced`:
// whether the synchronisation before went through (else the catalogue shown
// is the one this computer had).
export function showCatalogCount(synced = true) {
  if (!state.brand) return;
  showSyncLine(state.brand.slug, synced ? 'katalog güncel · ' + state.products.length + ' ürün' : 'senkron başarısız', { synced });
}

// ---- archive, restore, bulk move ----

export async function padmSetActive(row, active) {
  const brand = padmBrand();
  if (!active) {
    const yes = await askConfirm(
      `"${row.name ? row.name : '(adsız)'}" (${row.sku}) pasifleştirilecek.\n\nDosyaları silinmez; Arşiv filtresinden geri alabilirsiniz.`,
      { ok: 'Pasifleştir', cancel: 'Vazgeç', danger: true });
    if (!yes) return;
  }
  hideError();
  try {
    const published = (await invoke('admin_set_product_active', { brand, productId: row.id, active })) === true;
    row.is_active = active && published;
    row.is_draft = active && !published;
    forgetRow(row);
    renderProdAdminList();
    toast(!active ? 'Ürün silindi' : published ? 'Ürün geri alındı' : 'Taslak olarak geri alındı', row.sku);
    await padmRefreshMainWindow(brand);
  } catch (err) {
    showProdAdminError(failureAfter(active ? 'Geri alınamadı' : 'Silinemedi', err));
  }
}

export async function padmBulkApply() {
  const brand = padmBrand();
  const ids = [...padmSelected];
  if (ids.length === 0) return;
  const target = $('#padmBulkColl').value;
  if (target === '') {
    showProdAdminError('Lütfen bir hedef koleksiyon seçin');
    return;
  }
  const collection = target === FILTRE_KOLEKSIYONSUZ ? '' : target;
  const label = collection || KOLEKSIYONSUZ;
  const yes = await askConfirm(`${ids.length} ürün "${label}" koleksiyonuna taşınacak. Devam edilsin mi?`);
  if (!yes) return;
  hideError();
  const btn = $('#padmBulkApply');
  btn.disabled = true;
  btn.textContent = 'Taşınıyor…';
  try {
    const count = await invoke('admin_bulk_set_collection', { brand, productIds: ids, collection });
    const chosen = new Set(ids);
    for (const r of padmRows) {
      if (!chosen.has(r.id)) continue;
      r.collection = collection;
      forgetRow(r);
    }
    padmSelected.clear();
    fillPadmCollectionSelects();
    renderProdAdminList();
    toast(`${count} ürün taşındı`, label);
    await padmRefreshMainWindow(brand);
  } catch (err) {
    showProdAdminError(failureAfter('Taşınamadı', err));
  } finally {
    btn.disabled = false;
    btn.textContent = 'Koleksiyona taşı';
  }
}

// ---- the edit form ----

const rendererLabel = (r) => RENDERER_NAMES[r] || r;

export function padmShowEdit(on) {
  $('#padmEdit').hidden = !on;
  for (const id of ['#padmFilters', '#padmList', '#padmFoot']) $(id).hidden = on;
  $('#padmEmpty').hidden = on || padmVisibleRows().length > 0 || padmLoadFailed;
  if (!on) padmEditing = null;
  else viewChanged(null);
  updatePadmBulk();
}

export function drawPadmModels() {
  const box = $('#padmEModels');
  box.replaceChildren();
  const models = (padmEditing && padmEditing.models) || {};
  const present = ['corona', 'vray'].filter((r) => models[r]);
  if (present.length === 0) {
    box.append(el('p', 'padm-none', 'Renderer bilgisi olan model yok'));
    return;
  }
  for (const r of present) {
    const size = modelSizeText(models[r].size_mb);
    const marked = padmRemoveRenderer === r;
    const line = el('div', 'padm-model' + (marked ? ' removing' : ''));
    line.dataset.renderer = r;
    line.append(el('span', null, `${rendererLabel(r)} · ${size}` + (marked ? ' · kaydedince kaldırılacak' : '')));
    if (present.length === 2) {
      line.append(button(marked ? 'Vazgeç' : 'Kaldır', 'btn-mini', () => {
        padmRemoveRenderer = marked ? null : r;
        drawPadmModels();
      }));
    }
    box.append(line);
  }
}

export function drawPadmSketchup() {
  const box = $('#padmESketchup');
  box.replaceChildren();
  const row = padmEditing;
  if (!row) return;
  const skp = row.host_models && row.host_models.sketchup;
  box.append(el('span', 'padm-skp-line', skp ? `SketchUp · ${sizeText(skp.size_mb) ?? '? MB'}` : 'SketchUp modeli yok'));
  const args = () => ({ brand: padmBrand(), productId: row.id, variantId: null });
  const pick = button(skp ? 'Değiştir' : '.skp dosyası seç', 'btn-mini padm-skp-pick', async () => {
    pick.disabled = true;
    pick.textContent = 'Yükleniyor…';
    try {
      if ((await invoke('admin_sketchup_upload', args())) === true) {
        await refreshSketchup(row);
        toast('SketchUp modeli yüklendi', row.sku);
      }
    } catch (err) {
      showProdAdminError(failureAfter('SketchUp modeli yüklenemedi', err));
    }
    if (padmEditing === row) drawPadmSketchup();
  });
  box.append(pick);
  if (skp) {
    box.append(button('Kaldır', 'btn-mini danger padm-skp-remove', async () => {
      const yes = await askConfirm('Ürünün SketchUp modeli kaldırılsın mı? Ürün SketchUp\'a aktarılamaz olur.',
        { ok: 'Kaldır', cancel: 'Vazgeç', danger: true });
      if (!yes) return;
      try {
        await invoke('admin_sketchup_remove', args());
        await refreshSketchup(row);
        toast('SketchUp modeli kaldırıldı', row.sku);
      } catch (err) {
        showProdAdminError(failureAfter('SketchUp modeli kaldırılamadı', err));
      }
      if (padmEditing === row) drawPadmSketchup();
    }));
  }
}

// Only the SketchUp data of the edited row is taken from a fresh list: the
// form may hold unsaved changes.
async function refreshSketchup(row) {
  const brand = padmBrand();
  const rows = await invoke('admin_list_products', { brand });
  const fresh = Array.isArray(rows) ? rows.find((r) => r && r.id === row.id) : null;
  if (fresh && padmEditing === row) {
    row.host_models = fresh.host_models || {};
    drawPadmSketchup();
  }
  await padmRefreshMainWindow(brand);
}

export function padmClearModel() {
  padmModelLocal = null;
  $('#padmEModelName').textContent = 'Yeni dosya seçilmedi';
  $('#padmEModelClear').hidden = true;
  $('#padmEVersion').disabled = false;
}

export async function padmPickModel() {
  const row = padmEditing;
  if (!row) return;
  const btn = $('#padmEModelPick');
  btn.disabled = true;
  try {
    const path = await invoke('admin_pick_product_model');
    if (!path || padmEditing !== row) return;
    if (!/\.max$/i.test(path)) {
      showProdAdminError('Yalnızca .max dosyası seçin');
      return;
    }
    padmModelLocal = path;
    const guess = guessRenderer(path);
    if (guess) $('#padmEModelRenderer').value = guess;
    $('#padmEModelName').textContent = visibleName(fileName(path));
    $('#padmEModelClear').hidden = false;
    $('#padmEVersion').disabled = true;
  } catch (err) {
    showProdAdminError('Dosya seçilemedi: ' + errorText(err));
  } finally {
    btn.disabled = false;
  }
}

// The edit form's fields by the names its checks use.
const EDIT_FIELDS = {
  modelRenderer: '#padmEModelRenderer', name: '#padmEName', category: '#padmECategory', version: '#padmEVersion',
  w: '#padmEW', d: '#padmED', h: '#padmEH', poly: '#padmEPoly', materials: '#padmEMaterials', colors: '#padmEColors',
};
const NUMBER_FIELDS = ['w', 'd', 'h', 'poly'];

function clearEditProblems() {
  for (const sel of Object.values(EDIT_FIELDS)) clearFieldMessage($(sel));
}

// Every refusal at its field; the first field is focused and brought into
// view (a picker through its search box), above the form's sticky buttons.
function showEditProblems(problems) {
  for (const [name, text] of problems) setFieldMessage($(EDIT_FIELDS[name]), text);
  const first = problems.length ? $(EDIT_FIELDS[problems[0][0]]) : null;
  if (!first) return;
  const target = (first.type === 'hidden' ? first.closest('.adm-field')?.querySelector('.mp-search') : null) || first;
  target.focus({ preventScroll: true });
  target.scrollIntoView({ block: 'center' });
}

// The form's fields from a row: texts, numbers, tags, the pickers, the
// draft hint and the collection (a name no longer offered is added, so that
// saving never clears it unnoticed).
function fillEditFields(row) {
  const text = (v) => (v === null || v === undefined ? '' : String(v));
  $('#padmESku').textContent = row.sku ?? '';
  $('#padmEName').value = text(row.name);
  $('#padmECategory').value = text(row.category);
  $('#padmESubcategory').value = text(row.subcategory);
  $('#padmEVersion').value = text(row.version);
  $('#padmEW').value = text(row.w_cm);
  $('#padmED').value = text(row.d_cm);
  $('#padmEH').value = text(row.h_cm);
  $('#padmEPoly').value = text(row.poly_count);
  $('#padmETags').value = Array.isArray(row.tags) ? row.tags.join(', ') : '';
  for (const [picker, id, values] of [[window.TarnMaterials, 'padmEMaterials', row.materials], [window.TarnColors, 'padmEColors', row.colors]]) {
    if (!picker) continue;
    picker.setValues(id, Array.isArray(values) ? values : []).catch((err) => toast(errorText(err), ''));
  }
  const hint = $('#padmEDraft');
  hint.hidden = row.is_draft !== true;
  if (row.is_draft === true) {
    hint.textContent = 'Bu ürün taslak — eksik: ' + padmMissing(row).join(', ') +
      '. Eksikleri tamamlayıp kaydedince ürün yayına girer; eksik bırakırsanız taslak olarak kaydedilir.';
  }
  setEditCollection(row.collection || '');
}

function setEditCollection(want) {
  const coll = $('#padmECollection');
  if (want && ![...coll.options].some((o) => o.value === want)) {
    const o = el('option', null, want);
    o.value = want;
    coll.append(o);
  }
  coll.value = want;
}

export function openPadmEdit(row) {
  padmEditing = row;
  padmOpened = structuredClone(row);
  padmOpenings += 1;
  clearEditProblems();
  hideChanged();
  padmClearModel();
  padmRemoveRenderer = null;
  drawPadmModels();
  drawPadmSketchup();
  hideError();
  fillEditFields(row);
  $('#padmEBack').hidden = padmOpenedFromPanel;
  padmShowEdit(true);
}

export function padmCancelEdit() {
  if (padmSaving) return;
  if (padmOpenedFromPanel) {
    padmOpenedFromPanel = false;
    padmShowEdit(false);
    closeModal(modal());
    return;
  }
  padmShowEdit(false);
  renderProdAdminList();
}

// A save from the press of "Kaydet" until its checks are done: a second
// press meanwhile starts nothing.
let padmChecking = false;

export async function padmSave() {
  const row = padmEditing;
  if (!row || padmSaving || padmChecking) return;
  const opening = padmOpenings;
  hideError();
  // The fields are read at the press: what is checked and sent is what the
  // form showed then, even when the pickers are still loading.
  const typed = {
    unreadable: NUMBER_FIELDS.filter((name) => $(EDIT_FIELDS[name]).validity.badInput),
    modelLocal: padmModelLocal,
    modelRenderer: $('#padmEModelRenderer').value,
    removeRenderer: padmRemoveRenderer,
    name: $('#padmEName').value,
    collection: $('#padmECollection').value,
    category: $('#padmECategory').value,
    subcategory: $('#padmESubcategory').value,
    version: $('#padmEVersion').value,
    w: $('#padmEW').value,
    d: $('#padmED').value,
    h: $('#padmEH').value,
    poly: $('#padmEPoly').value,
    tags: $('#padmETags').value,
  };
  let materials;
  let colors;
  padmChecking = true;
  try {
    await Promise.all([window.TarnMaterials.ready, window.TarnColors.ready]);
    materials = window.TarnMaterials.getValues('padmEMaterials');
    colors = window.TarnColors.getValues('padmEColors');
  } catch (err) {
    if (padmOpenings === opening) showProdAdminError(errorText(err));
    return;
  } finally {
    padmChecking = false;
  }
  // Left, or a row opened again, while the pickers loaded: the form it was
  // pressed on is gone, so nothing is sent.
  if (padmOpenings !== opening || padmEditing !== row) return;
  clearEditProblems();
  const built = buildEditForm({ ...typed, materials, colors }, row);
  if (built.problems) {
    showEditProblems(built.problems);
    return;
  }
  const { form } = built;
  const opened = padmOpened;
  form.opened = opened;
  // What this save changes, from the row the form opened on: said when the
  // save is refused because the product changed meanwhile.
  const mine = editChanges(form, opened);
  hideChanged();
  padmSaving = true;
  const controls = [...$('#padmEdit').querySelectorAll('input, select, button')];
  const former = controls.map((c) => c.disabled);
  for (const c of controls) c.disabled = true;
  const save = $('#padmESave');
  save.textContent = 'Kaydediliyor…';
  let refused = null;
  const brand = padmBrand();
  try {
    const answer = await invoke('admin_update_product', { brand, productId: row.id, form });
    const i = padmRows.findIndex((r) => r.id === answer.id);
    if (i >= 0) padmRows[i] = answer;
    padmSaving = false;
    padmShowEdit(false);
    fillPadmCollectionSelects();
    renderProdAdminList();
    // A form saved as it opened wrote nothing (a draft may still have been
    // published by it).
    const nothing = mine.length === 0 && answer.is_draft === opened.is_draft && answer.is_active === opened.is_active;
    toast(nothing ? 'Değişiklik yok' : saveToastTitle(row, answer), answer.sku);
    if (form.model_local) toast(`${rendererLabel(form.model_renderer)} modeli kaydedildi`, 'Sürüm yenilendi; kullanıcılar yeni dosyayı indirir.');
    if (form.remove_renderer) toast(`${rendererLabel(form.remove_renderer)} modeli kaldırıldı`, answer.sku);
    await padmRefreshMainWindow(brand);
    if (padmOpenedFromPanel) {
      padmOpenedFromPanel = false;
      closeModal(modal());
    }
  } catch (err) {
    // A refusal that names a field goes to it; the others to the error line.
    const text = errorText(err);
    const field = editFieldOfMessage(text);
    if (field) refused = [[field, text]];
    // The form stays locked while it is filled anew.
    else if (text.includes(CHANGED_SINCE_OPENED)) await showChangedSinceOpened({ row, opening, brand, text, typed, form, mine });
    else showProdAdminError(failureAfter('Kaydedilemedi', err));
  } finally {
    padmSaving = false;
    controls.forEach((c, k) => {
      c.disabled = former[k];
    });
    // The version is renewed by a picked file: its field follows the pick
    // (a refused save may have put the picked model on the product).
    $('#padmEVersion').disabled = padmModelLocal !== null;
    save.disabled = false;
    save.textContent = 'Kaydet';
  }
  if (refused) showEditProblems(refused);
}

// ---- a save refused because the product changed after the form opened ----

function hideChanged() {
  const box = $('#padmEConflict');
  box.hidden = true;
  box.replaceChildren();
}

// The list is read again, so that it shows what the server holds; the form
// is filled from the product's current row with the user's own changes
// kept on top of it, and says what changed elsewhere and what "Kaydet" will
// now write. Left or opened anew meanwhile, only the list follows.
async function showChangedSinceOpened({ row, opening, brand, text, typed, form, mine }) {
  const box = $('#padmEConflict');
  box.replaceChildren(el('p', 'padm-conflict-head', text));
  box.hidden = false;
  let fresh = null;
  let failure = null;
  try {
    fresh = (await reloadPadmRows(brand)).find((r) => r.id === row.id) ?? null;
  } catch (err) {
    failure = err;
  }
  if (padmOpenings !== opening || padmEditing !== row) return;
  if (!fresh) {
    box.append(el('p', null, failure
      ? failureAfter('Ürünün güncel hâli alınamadı', failure)
      : 'Ürün bu markanın listesinde artık yok.'));
    return;
  }
  // The save's new model was put on the product all the same: the pick is
  // done, and the version and models that moved are the user's own.
  const modelKept = text.includes(MODEL_KEPT);
  const own = modelKept ? mine.filter((c) => c.key !== 'model_local') : mine;
  const theirs = rowChanges(padmOpened, fresh).filter((c) => !modelKept || (c.key !== 'version' && c.key !== 'models'));
  padmEditing = fresh;
  padmOpened = structuredClone(fresh);
  fillEditFields(fresh);
  putBackOwnChanges(own, typed, form);
  if (modelKept) padmClearModel();
  if (padmRemoveRenderer && !(fresh.models && fresh.models[padmRemoveRenderer])) padmRemoveRenderer = null;
  drawPadmModels();
  drawPadmSketchup();
  drawChanged(box, text, theirs, own, fresh, modelKept ? 'Başka bir değişikliğiniz yoktu' : 'Formda sizin bir değişikliğiniz yoktu');
  $('#padmEdit').scrollTop = 0;
  if (modelKept) padmRefreshMainWindow(brand);
}

// Puts the user's changed fields back over the current row's values, as
// they were typed.
function putBackOwnChanges(mine, typed, form) {
  const fields = {
    name: ['#padmEName', typed.name], category: ['#padmECategory', typed.category],
    subcategory: ['#padmESubcategory', typed.subcategory], version: ['#padmEVersion', typed.version],
    w_cm: ['#padmEW', typed.w], d_cm: ['#padmED', typed.d], h_cm: ['#padmEH', typed.h], poly_count: ['#padmEPoly', typed.poly],
    tags: ['#padmETags', typed.tags],
  };
  for (const { key } of mine) {
    if (fields[key]) $(fields[key][0]).value = fields[key][1];
    else if (key === 'collection') setEditCollection(typed.collection);
    else if (key === 'materials') window.TarnMaterials.setValues('padmEMaterials', form.materials).catch((err) => toast(errorText(err), ''));
    else if (key === 'colors') window.TarnColors.setValues('padmEColors', form.colors).catch((err) => toast(errorText(err), ''));
  }
}

function changeList(title, items, line) {
  const part = el('div', 'padm-conflict-part');
  part.append(el('p', 'padm-conflict-title', title));
  const list = el('ul', 'padm-conflict-list');
  for (const item of items) list.append(el('li', null, line(item)));
  part.append(list);
  return part;
}

// `none` says why the form holds no change of the user's, when it holds none.
function drawChanged(box, text, theirs, mine, fresh, none) {
  box.replaceChildren(el('p', 'padm-conflict-head', text));
  if (theirs.length > 0) {
    box.append(changeList('Başka oturumda değişenler (formda güncel değerleri duruyor):', theirs, (c) => `${c.label}: ${c.was} → ${c.now}`));
  }
  if (mine.length === 0) {
    box.append(el('p', 'padm-conflict-note', `${none}; alanlar ürünün güncel hâlini gösteriyor.`));
    return;
  }
  // A change of the user's to a field that changed elsewhere too.
  const clash = (key) => theirs.find((t) => t.key === key || (t.key === 'models' && ['model_local', 'remove_renderer'].includes(key)));
  box.append(changeList('Sizin değişiklikleriniz (formda duruyor):', mine, (c) => {
    const other = clash(c.key);
    return `${c.label}: ${c.was ? `${c.was} → ` : ''}${c.mine}` + (other ? ` — ${other.label.toLocaleLowerCase('tr-TR')} başka oturumda da değişti (güncel: ${other.now})` : '');
  }));
  const note = el('p', 'padm-conflict-note',
    '"Kaydet" yalnızca sizin değişikliklerinizi ürünün güncel hâlinin üzerine yazar; diğer alanlara dokunmaz.');
  const drop = button('Değişikliklerimi bırak', 'btn-mini padm-conflict-drop', () => {
    if (padmSaving || padmEditing !== fresh) return;
    fillEditFields(fresh);
    padmClearModel();
    padmRemoveRenderer = null;
    drawPadmModels();
    drawChanged(box, text, theirs, [], fresh, 'Değişiklikleriniz bırakıldı');
  });
  box.append(note, drop);
}

// ---- opening and closing ----

function selectMainBrand() {
  if (state.brand && [...$('#padmBrand').options].some((o) => o.value === state.brand.slug)) {
    $('#padmBrand').value = state.brand.slug;
  }
}

export async function openProdAdmin() {
  padmOpenedFromPanel = false;
  padmShowEdit(false);
  openModal(modal());
  hideError();
  selectMainBrand();
  await loadProdAdminList();
}

export async function openPanelEdit(sku) {
  if (!state.brand) return;
  padmOpenedFromPanel = true;
  openModal(modal());
  hideError();
  selectMainBrand();
  padmShowEdit(false);
  await loadProdAdminList();
  const row = padmRows.find((r) => r.sku === sku);
  // A list that could not be loaded keeps its failure: the product is not
  // known to be missing from it.
  if (row) openPadmEdit(row);
  else if (!padmLoadFailed) showProdAdminError(`${sku} yönetim listesinde bulunamadı`);
}

function closeProdAdmin() {
  if (padmSaving) return;
  padmOpenedFromPanel = false;
  padmShowEdit(false);
  viewChanged(null);
  closeModal(modal());
}

export function setupProdAdmin() {
  const m = modal();
  if (!m) return;
  $('#prodAdminBtn').addEventListener('click', openProdAdmin);
  $('#padmClose').addEventListener('click', closeProdAdmin);
  $('#padmReload').addEventListener('click', loadProdAdminList);
  $('#padmBrand').addEventListener('change', loadProdAdminList);
  for (const id of ['#padmState', '#padmColl']) $(id).addEventListener('change', renderProdAdminList);
  $('#padmSearch').addEventListener('input', renderProdAdminList);
  $('#padmBulkApply').addEventListener('click', padmBulkApply);
  $('#padmBulkClear').addEventListener('click', () => {
    padmSelected.clear();
    renderProdAdminList();
  });
  $('#padmESave').addEventListener('click', padmSave);
  $('#padmECancel').addEventListener('click', padmCancelEdit);
  $('#padmEBack').addEventListener('click', padmCancelEdit);
  $('#padmEModelPick').addEventListener('click', padmPickModel);
  $('#padmEModelClear').addEventListener('click', padmClearModel);
  // Escape cancels the edit while the form is shown, else closes.
  closeOnEscapeAndBackdrop(m, closeProdAdmin, () => ($('#padmEdit').hidden ? closeProdAdmin() : padmCancelEdit()));
  window.openPanelEdit = openPanelEdit;
}
