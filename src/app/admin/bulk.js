// The administrators' window "Toplu ürün yükle": a folder of product ZIPs
// with its manifest.json is scanned by the back end (`admin_bulk_scan`), its
// rows shown with their badges and details, and every uploadable row sent
// one product at a time through the single upload command `admin_upload_zip`;
// "Durdur" takes effect after the current product. The window also writes a
// manifest template and attaches the SketchUp models of a folder. Its state
// stays for the life of the page, across closing and reopening.
import {
  $, invoke, toast, openModal, closeModal, events, closeOnEscapeAndBackdrop, askConfirm,
} from '../frame/frame.js';
import { el } from '../frame/dom.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureWords } from '../frame/failure-text.js';
import { refreshOpenBrand } from './upload.js';
import {
  summaryText, badgeText, detailText, uploadedSkus, rowClass, queueOf, startLabel, confirmText, runningText, doneResult, endText,
  skpSummary, tally, failedResult, rowChanges,
} from './bulk-helpers.js';

const bulk = {
  folder: null,
  plan: null,
  running: false,
  stopRequested: false,
  results: new Map(),
  cells: new Map(), // zip -> { row, badge, detail }
  current: null,
  scanGen: 0,
  skpRunning: false,
  // The brand's stored products by SKU once read after a scan with rows
  // that update products ("failed" when they could not be read, null while
  // unread), and that read.
  stored: null,
  storedRead: null,
};

function showError(message) {
  const err = $('#bulkErr');
  err.textContent = failureWords(message).text;
  err.hidden = false;
}

function hideError() {
  $('#bulkErr').hidden = true;
}

function setStatus(text, ok = false) {
  const s = $('#bulkStatus');
  s.textContent = text;
  s.classList.toggle('ok', ok);
  s.hidden = text === '';
}

function setBar(percent) {
  $('#bulkProgress').querySelector('span').style.width = Math.round(Math.max(0, Math.min(100, percent))) + '%';
}

// ---- drawing ----

// `uploaded`: the SKUs stored in this run (uploadedSkus), for the rows that
// stand for no package.
function drawRow(item, uploaded = uploadedSkus(bulk.plan, bulk.results)) {
  const result = bulk.results.get(item.zip);
  let cells = bulk.cells.get(item.zip);
  if (!cells) {
    const row = el('div');
    const zipCell = el('span', 'bulk-zip mono', item.zip);
    zipCell.title = item.zip_path || item.zip;
    const badge = el('span', 'bulk-badge');
    const detail = el('span', 'bulk-detail');
    row.append(el('span', 'bulk-sku mono', item.sku), zipCell, badge, detail);
    cells = { row, badge, detail };
    bulk.cells.set(item.zip, cells);
  }
  cells.row.className = rowClass(item, result);
  cells.badge.textContent = badgeText(item, result);
  cells.detail.textContent = detailText(item, result, uploaded.get(item.sku), rowChanges(item, bulk.stored));
  return cells.row;
}

function draw() {
  $('#bulkFolder').textContent = bulk.folder ?? 'Klasör seçilmedi';
  $('#bulkTools').hidden = bulk.folder === null;
  $('#bulkTemplate').hidden = !(bulk.plan && !bulk.plan.manifest_found);
  const summary = $('#bulkSummary');
  const text = summaryText(bulk.plan, bulk.results);
  summary.textContent = text ?? '';
  summary.hidden = text === null;
  if (bulk.plan) {
    bulk.cells.clear();
    const uploaded = uploadedSkus(bulk.plan, bulk.results);
    $('#bulkList').replaceChildren(...bulk.plan.items.map((item) => drawRow(item, uploaded)));
  }
  const queue = queueOf(bulk.plan, bulk.results, $('#bulkSkipExisting').checked);
  const start = $('#bulkStart');
  start.textContent = startLabel(queue);
  start.disabled = bulk.running || queue.length === 0;
  lock();
}

function lock() {
  const on = bulk.running;
  for (const id of ['#bulkPick', '#bulkRescan', '#bulkTemplate', '#bulkBrand', '#bulkSkipExisting', '#bulkClose']) {
    $(id).disabled = on;
  }
  const stop = $('#bulkStop');
  stop.hidden = !on;
  if (on) stop.disabled = bulk.stopRequested;
  $('#bulkProgress').hidden = !(on || $('#bulkStatus').textContent !== '');
  $('#bulkAdmin').classList.toggle('running', on);
}

// ---- folder and scan ----

async function pickFolder() {
  if (bulk.running) return;
  let path;
  try {
    path = await invoke('admin_pick_bulk_folder');
  } catch (e) {
    showError('Klasör seçilemedi: ' + errorText(e));
    return;
  }
  if (typeof path !== 'string' || !path) return;
  bulk.folder = path;
  await scan();
}

async function scan() {
  if (!bulk.folder || bulk.running) return;
  const gen = ++bulk.scanGen;
  hideError();
  bulk.results.clear();
  bulk.plan = null;
  setStatus('');
  $('#bulkProgress').hidden = true;
  draw();
  const loading = el('div', 'bulk-loading');
  loading.setAttribute('role', 'status');
  loading.setAttribute('aria-label', 'Taranıyor');
  $('#bulkList').replaceChildren(loading);
  let plan = null;
  try {
    plan = await invoke('admin_bulk_scan', { brand: $('#bulkBrand').value, folder: bulk.folder });
  } catch (e) {
    if (gen !== bulk.scanGen) return;
    showError('Taranamadı: ' + errorText(e));
  }
  if (gen !== bulk.scanGen) return;
  bulk.plan = plan && Array.isArray(plan.items) ? plan : null;
  bulk.stored = null;
  bulk.storedRead = null;
  if (!bulk.plan) $('#bulkList').replaceChildren();
  draw();
  if (bulk.plan && bulk.plan.items.some((i) => i.existing && i.form)) bulk.storedRead = readStored(gen, $('#bulkBrand').value);
}

// The stored products that rows will update, so that each row says what
// its upload replaces.
async function readStored(gen, brand) {
  let stored;
  try {
    const rows = await invoke('admin_list_products', { brand });
    stored = new Map((Array.isArray(rows) ? rows : []).filter((r) => r && typeof r.sku === 'string').map((r) => [r.sku, r]));
  } catch {
    stored = 'failed';
  }
  if (gen !== bulk.scanGen) return;
  bulk.stored = stored;
  if (!bulk.running) draw();
}

async function writeTemplate() {
  if (bulk.running || !bulk.folder) return;
  try {
    const path = await invoke('admin_bulk_write_template', { brand: $('#bulkBrand').value, folder: bulk.folder });
    toast('manifest.json oluşturuldu', String(path ?? ''));
  } catch (e) {
    showError(errorText(e));
    return;
  }
  await scan();
}

// ---- the run ----

async function start() {
  const queue = queueOf(bulk.plan, bulk.results, $('#bulkSkipExisting').checked);
  if (queue.length === 0 || bulk.running) return;
  // The question says what the rows replace: the stored products are read.
  if (bulk.storedRead) await bulk.storedRead;
  const known = bulk.stored;
  if (!(await askConfirm(confirmText(queue, (i) => rowChanges(i, known)), { ok: 'Yüklemeyi başlat' }))) return;
  if (bulk.running) return;
  const brand = $('#bulkBrand').value;
  hideError();
  bulk.stopRequested = false;
  bulk.running = true;
  draw();
  let stored = 0;
  const stopListening = events ? events.listen('admin-upload-progress', (e) => {
    if (!bulk.current) return;
    const text = runningText(e.payload);
    if (text === null) return;
    bulk.results.set(bulk.current.zip, { state: 'run', draft: false, text });
    drawRow(bulk.current);
  }) : null;
  try {
    for (let i = 0; i < queue.length && !bulk.stopRequested; i++) {
      const item = queue[i];
      setStatus(`${i + 1}/${queue.length} · ${item.sku}`);
      setBar((i / queue.length) * 100);
      bulk.current = item;
      bulk.results.set(item.zip, { state: 'run', draft: false, text: 'başlıyor…' });
      drawRow(item).scrollIntoView({ block: 'nearest' });
      try {
        const report = await invoke('admin_upload_zip', { brand, zipPath: item.zip_path, form: item.form });
        stored++;
        bulk.results.set(item.zip, doneResult(report));
      } catch (e) {
        bulk.results.set(item.zip, failedResult(e));
      }
      bulk.current = null;
      drawRow(item);
    }
  } finally {
    if (stopListening) stopListening();
    bulk.current = null;
    setBar(100);
    // The folder's rows where they stand, counted as the list's head counts
    // them; the line reads as a success only with nothing faulty and no
    // stored product whose health check is blocked.
    const counts = tally(bulk.plan, bulk.results);
    setStatus(endText(counts, bulk.stopRequested), counts.failed === 0 && !counts.unknown && counts.healthBlocked === 0);
    bulk.running = false;
    draw();
  }
  toast('Toplu yükleme bitti', endText(tally(bulk.plan, bulk.results), false));
  if (state.brand && state.brand.slug === brand && stored > 0) await refreshOpenBrand(brand);
}

function requestStop() {
  if (!bulk.running || bulk.stopRequested) return;
  bulk.stopRequested = true;
  $('#bulkStop').disabled = true;
  setStatus($('#bulkStatus').textContent + ' · bu ürün bitince duracak');
}

// ---- SketchUp models of a folder ----

async function addSketchupModels() {
  if (bulk.skpRunning) return;
  let folder;
  try {
    folder = await invoke('admin_pick_bulk_folder');
  } catch (e) {
    showError('SketchUp modelleri yüklenemedi: ' + errorText(e));
    return;
  }
  if (typeof folder !== 'string' || !folder) return;
  const brand = $('#bulkBrand').value;
  const button = $('#bulkSkp');
  const result = $('#bulkSkpResult');
  bulk.skpRunning = true;
  button.disabled = true;
  result.replaceChildren();
  result.hidden = true;
  hideError();
  setStatus('SketchUp modelleri yükleniyor…');
  const stopListening = events ? events.listen('admin-sketchup-bulk-progress', (e) => {
    const p = e.payload || {};
    if (!p.file) return;
    setStatus(`SketchUp modelleri yükleniyor · ${(Number(p.done) || 0) + 1} / ${Number(p.total) || 0} · ${p.file}`);
  }) : null;
  try {
    const rows = await invoke('admin_sketchup_bulk', { brand, folder });
    const summary = skpSummary(rows);
    setStatus(summary.text);
    result.replaceChildren(...summary.lines.map((line) => el('li', '', line)));
    result.hidden = summary.lines.length === 0;
    if (summary.uploaded > 0 && state.brand && state.brand.slug === brand) await refreshOpenBrand(brand);
  } catch (e) {
    showError('SketchUp modelleri yüklenemedi: ' + errorText(e));
  } finally {
    if (stopListening) stopListening();
    bulk.skpRunning = false;
    button.disabled = false;
  }
}

// ---- opening and closing ----

// Opened from the upload window with its brand (kept when that is empty).
export function openBulkUpload(brand) {
  const select = $('#bulkBrand');
  if (brand && [...select.options].some((o) => o.value === brand)) select.value = brand;
  hideError();
  draw();
  openModal('#bulkAdmin');
}

function closeBulkUpload() {
  if (bulk.running) return;
  closeModal('#bulkAdmin');
}

export function setupBulkUpload() {
  $('#bulkPick').addEventListener('click', pickFolder);
  $('#bulkRescan').addEventListener('click', scan);
  $('#bulkTemplate').addEventListener('click', writeTemplate);
  $('#bulkBrand').addEventListener('change', scan);
  $('#bulkSkipExisting').addEventListener('change', draw);
  $('#bulkStart').addEventListener('click', start);
  $('#bulkStop').addEventListener('click', requestStop);
  $('#bulkSkp').addEventListener('click', addSketchupModels);
  $('#bulkClose').addEventListener('click', closeBulkUpload);
  closeOnEscapeAndBackdrop($('#bulkAdmin'), closeBulkUpload);
}
