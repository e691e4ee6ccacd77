// The batch transfer window (`batchModal`): the ticked items of the open
// project are prepared in the cache (up to three at once) and sent one after
// another, in project order, into one 3ds Max or SketchUp instance. The whole
// state lives in one batch record that is saved after every step, so a run
// cut short is shown and resumed the next time the window opens.
import { el } from '../frame/dom.js';
import { $, invoke, openModal, closeModal, isModalOpen, closeOnEscapeAndBackdrop, toast, RENDERER_LABEL } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { open } from '../frame/router.js';
import { errorText } from '../frame/helpers.js';
import { variantHasOwnModel, sketchupModel } from '../frame/renderers.js';
import { askRenderer } from '../frame/renderer-question.js';
import { WAIT, waitForResult, chooseRenderer, downloadText } from './jobwait.js';
import {
  batchHost, hostName, placementOf, batchBridgeOk, batchSummary, batchTargetText, batchProgress, rowName, rowStatusText,
  rowTitle, isSpinning, isFinal, startButton, endStatus, applyResult, applySendFailure, repairRecord, settleUnknown, newBatchRecord, nowIso,
  unfoundText, NOT_IN_CURRENT_CATALOG_TEXT,
} from './batch-rules.js';

const B = {
  record: null,
  running: false,
  stop: false,
  ready: true,
  bridgeVersion: null,
  saveChain: Promise.resolve(),
  targetTip: '',
  progress: new Map(), // sku -> download text while an item is prepared
};
// The renderer chosen for an item in this run; the stored record has none.
let renderers = new WeakMap();

const statusCommand = (host) => (host === 'sketchup' ? 'sketchup_status' : 'max_status');

function uuid() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// ---- drawing ----

export function drawBatch() {
  const rec = B.record;
  const rows = $('#batchRows');
  const start = $('#batchStart');
  const stop = $('#batchStop');
  if (!rec) {
    $('#batchSummary').textContent = 'Önce projedeki ürünleri seçin.';
    $('#batchTarget').textContent = '';
    $('#batchTarget').title = '';
    rows.replaceChildren();
    setProgress(0);
    $('#batchPlacement').disabled = true;
    stop.hidden = true;
    start.disabled = true;
    start.textContent = 'Aktarımı başlat';
    return;
  }
  $('#batchSummary').textContent = batchSummary(rec, B.running);
  $('#batchTarget').textContent = batchTargetText(rec);
  $('#batchTarget').title = B.targetTip;
  setProgress(batchProgress(rec));
  const placement = $('#batchPlacement');
  placement.value = placementOf(rec);
  placement.disabled = B.running;
  rows.replaceChildren(...rec.items.map((item) => {
    const li = el('li', 'batch-row');
    li.dataset.status = item.status;
    li.append(el('span', 'batch-row-name', rowName(item, rec)));
    const st = el('span', 'batch-row-state');
    if (isSpinning(item)) st.append(el('span', 'batch-spin'));
    const dl = item.status === 'downloading' ? B.progress.get(item.sku) : null;
    st.append(el('span', 'batch-row-label', dl ? `${rowStatusText(item)} · ${dl}` : rowStatusText(item)));
    li.append(st);
    const tip = rowTitle(item);
    if (tip) li.title = tip;
    return li;
  }));
  stop.hidden = !B.running;
  if (!B.running) stop.disabled = false;
  const s = startButton(rec, B.ready, B.running);
  start.disabled = !s.enabled;
  start.textContent = s.text;
}

function setProgress(pct) {
  const bar = $('#batchProgress');
  bar.setAttribute('aria-valuenow', String(pct));
  bar.firstElementChild.style.width = `${pct}%`;
}

// The download progress of the item being prepared, on its row.
export function onBatchDownloadProgress(e) {
  if (!B.running || !B.record || !e || typeof e.sku !== 'string') return;
  if (!B.record.items.some((i) => i.sku === e.sku && i.status === 'downloading')) return;
  B.progress.set(e.sku, downloadText(e.received, e.total));
  if (isModalOpen('#batchModal')) drawBatch();
}

// ---- saving ----

// Saves a copy of the record as it stands now; saves reach the back end one
// after the other in the order asked for. The caller sees its own failure.
function saveBatch() {
  B.record.updated_at = nowIso();
  drawBatch();
  const copy = structuredClone(B.record);
  const done = B.saveChain.then(() => invoke('batch_save', { record: copy }));
  B.saveChain = done.catch(() => {});
  return done;
}

// ---- product lookup ----

// Every product the user may send, by id, with the slug of the brand whose
// catalogue holds it (a later brand of the list wins), and what decides why
// an item is in none of them (unfoundText): the user's brands, those whose
// catalogue was never brought to this computer and the names they bore.
async function batchCatalogs() {
  const { found, absentSlugs, formerNames } = await open('catalogStanding');
  return { map: found, catalogs: { brands: state.brands, absentSlugs, formerNames } };
}

// The project item a batch item was made from, for the brand name it was
// stored with; when it is gone, the brand the batch item was found in.
function storedItemOf(item) {
  const stored = (state.workspace.items || []).find((i) => i.id === item.project_item_id);
  if (stored) return stored;
  const brand = (state.brands || []).find((b) => b && b.slug === item.brand);
  return { product_id: item.product_id, snapshot_brand: brand ? brand.name : null };
}

async function hostStatus(host, targetPid) {
  return invoke(statusCommand(host), { targetPid: targetPid ?? null });
}

// ---- opening ----

async function prepareNew(ticked) {
  B.ready = false;
  $('#batchStart').disabled = true;
  $('#batchSummary').textContent = 'Hazırlanıyor…';
  const items = open('orderedProjectItems').filter((i) => ticked.has(i.id));
  const { map, catalogs } = await batchCatalogs();
  const host = state.host === 'sketchup' ? 'sketchup' : 'max';
  const name = hostName(host);
  let st = null;
  try {
    st = await hostStatus(host, host === 'sketchup' ? state.skpPid : state.maxPid);
  } catch (e) {
    toast(`${name} durumu alınamadı`, errorText(e));
  }
  B.bridgeVersion = st && typeof st.bridge_version === 'string' ? st.bridge_version : null;
  const connected = !!(st && st.connected);
  const record = newBatchRecord({
    id: uuid(), projectId: state.projectId, brand: state.brand ? state.brand.slug : '', host,
    targetPid: st && st.pid !== undefined && st.pid !== null ? st.pid : null,
    items, lookup: (id) => map.get(id) || null, catalogs,
  });
  B.record = record;
  renderers = new WeakMap();
  B.progress.clear();
  const found = record.items.filter((i) => map.has(i.product_id));
  const bridgeOk = batchBridgeOk(host, B.bridgeVersion, 'row');
  B.ready = connected && bridgeOk && found.length > 0;
  B.targetTip = '';
  if (!connected) {
    toast('Toplu aktarım hazır değil', `${name} köprüsü bulunamadı.`);
  } else if (!bridgeOk) {
    toast('Köprü güncellemesi gerekli', 'Yan yana aktarım için köprü v0.3.3 veya üzeri gerekli.');
  } else if (host === 'sketchup') {
    const missing = record.items.filter((i) => i.error === 'SketchUp modeli yok').length;
    B.targetTip = missing ? `${missing} ürünün SketchUp modeli yok; atlanacak` : '';
  } else {
    const cached = found.filter((i) => map.get(i.product_id).product.state === 'cached').length;
    B.targetTip = `${cached} model önbellekte · ${found.length - cached} model indirilecek`;
  }
}

async function resumeStored() {
  B.ready = false;
  B.targetTip = '';
  let rec = null;
  try {
    rec = await invoke('batch_load');
  } catch (e) {
    toast('Toplu aktarım kaydı okunamadı', errorText(e));
  }
  // The stored batch is of one project: another project's window starts
  // empty rather than showing that batch's result as its own.
  B.record = rec && typeof rec === 'object' && Array.isArray(rec.items) && rec.project_id === state.projectId ? rec : null;
  renderers = new WeakMap();
  B.progress.clear();
  if (!B.record) return;
  const host = batchHost(B.record);
  const askJob = (jobId) => invoke('job_status', { jobId });
  const repaired = await repairRecord(B.record, askJob);
  if (await settleUnknown(B.record, askJob) || repaired) {
    try {
      await saveBatch();
    } catch (e) {
      toast('Toplu aktarım kaydı okunamadı', errorText(e));
    }
  }
  let st = null;
  try {
    st = await hostStatus(host, B.record.target_pid);
  } catch {
    st = null;
  }
  B.bridgeVersion = st && typeof st.bridge_version === 'string' ? st.bridge_version : null;
  B.ready = !!(st && st.connected && st.pid === B.record.target_pid
    && batchBridgeOk(host, B.bridgeVersion, placementOf(B.record)));
}

// Opens the window: a new batch of the ticked items, else the stored one.
export async function openBatch() {
  const modal = $('#batchModal');
  if (!isModalOpen(modal)) openModal(modal);
  if (B.running) {
    drawBatch();
    return;
  }
  // Nothing of an earlier opening shows while this one is read.
  if (B.record && B.record.project_id !== state.projectId) {
    B.record = null;
    drawBatch();
  }
  const ticked = open('batchSelection');
  if (ticked && ticked.size) await prepareNew(ticked);
  else await resumeStored();
  drawBatch();
}

// ---- placement ----

function onPlacement(value) {
  if (!B.record || B.running) {
    drawBatch();
    return;
  }
  B.record.placement = value;
  B.ready = batchBridgeOk(batchHost(B.record), B.bridgeVersion, value);
  saveBatch().catch((e) => toast('Toplu aktarım kaydedilemedi', errorText(e)));
  if (!B.ready) toast('Köprü güncellemesi gerekli', 'Yan yana yerleşim için 3ds Max köprüsü v0.3.3 gerekli.');
}

// ---- running ----

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// Prepares one item; answers whether it is ready to be sent.
async function prepareItem(item, ctx) {
  if (isFinal(item)) return false;
  const hit = ctx.map.get(item.product_id);
  if (!hit) {
    item.status = 'failed';
    item.error = unfoundText(storedItemOf(item), ctx.catalogs, NOT_IN_CURRENT_CATALOG_TEXT);
    await saveBatch();
    return false;
  }
  const p = hit.product;
  const v = item.variant_id ? (p.variants || []).find((x) => x.id === item.variant_id) || null : null;
  const variantId = item.variant_id || null;
  item.brand = hit.slug;
  item.status = 'downloading';
  item.error = null;
  try {
    await saveBatch();
    if (ctx.host === 'sketchup') {
      if (!sketchupModel(p, v)) throw new Error('SketchUp modeli yok');
      const got = await invoke('ensure_sketchup_model', { brand: hit.slug, sku: p.sku, variantId });
      if (got && got.from_product === true) item.warnings.push('Varyantın SketchUp modeli yok; ürünün ana modeli aktarıldı');
    } else {
      let choice = chooseRenderer(p, v, ctx.scene);
      if (choice.ask) {
        // One question for the whole run, shared by every preparer.
        if (!ctx.question) ctx.question = askRenderer(choice.name);
        const r = await ctx.question;
        choice = r ? { renderer: r, note: `Sahne renderer'ı ${choice.name}; ${RENDERER_LABEL[r]} modeli aktarıldı.` } : null;
      }
      if (!choice) {
        requestStop();
        item.status = 'pending';
        await saveBatch();
        return false;
      }
      renderers.set(item, choice.renderer ?? null);
      if (choice.note) item.warnings.push(choice.note);
      const version = variantHasOwnModel(v) ? v.model_version : p.version;
      await invoke('ensure_model', { brand: hit.slug, sku: p.sku, version, variantId, renderer: choice.renderer ?? null });
      try {
        await invoke('ensure_textures', { brand: hit.slug, sku: p.sku, variantId });
      } catch (e) {
        item.warnings.push(`Dokular indirilemedi: ${errorText(e)}`);
      }
    }
    B.progress.delete(item.sku);
    item.status = 'ready';
    await saveBatch();
    return true;
  } catch (e) {
    B.progress.delete(item.sku);
    item.status = 'failed';
    item.error = errorText(e);
    await saveBatch().catch(() => {});
    return false;
  }
}

// Sends one prepared item and waits for its result. A failed save before the
// send breaks the run off; once the job id is stored, no failure makes the
// item sendable again (applySendFailure).
async function sendItem(item, ctx) {
  const rec = B.record;
  item.status = 'merging';
  item.error = null;
  item.job_id = null;
  await saveBatch();
  try {
    const args = {
      brand: item.brand, sku: item.sku, targetPid: rec.target_pid, variantId: item.variant_id || null,
      batchId: rec.id, placement: placementOf(rec),
    };
    let jobId;
    if (ctx.host === 'sketchup') jobId = await invoke('send_to_sketchup', args);
    else jobId = await invoke('send_to_max', { ...args, renderer: renderers.get(item) ?? null });
    item.job_id = String(jobId);
    await saveBatch();
    // The batch waits without the host's "no answer" line; it gives up at the
    // shared time limit.
    const timing = { warnMs: WAIT.stopMs, stopMs: WAIT.stopMs, pollMs: WAIT.pollMs };
    const env = { invoke, setTimeout: (f, ms) => window.setTimeout(f, ms), clearTimeout: (id) => window.clearTimeout(id), timing };
    const r = await waitForResult(item.job_id, () => {}, hostName(ctx.host), env);
    applyResult(item, r, ctx.host);
  } catch (e) {
    applySendFailure(item, errorText(e));
  }
  await saveBatch();
}

function requestStop() {
  B.stop = true;
  $('#batchStop').disabled = true;
}

// After a stop, items prepared but not sent wait again as "pending".
function backToPending(rec) {
  if (!B.stop) return;
  for (const item of rec.items) if (item.status === 'ready' || item.status === 'downloading') item.status = 'pending';
}

export async function runBatch() {
  const rec = B.record;
  if (!rec || B.running) return;
  const host = batchHost(rec);
  const name = hostName(host);
  let st = null;
  B.running = true; // no second start while the status is asked
  try {
    st = await hostStatus(host, rec.target_pid);
  } catch {
    st = null;
  }
  B.running = false;
  if (st && typeof st.bridge_version === 'string') B.bridgeVersion = st.bridge_version;
  if (!(st && st.connected && st.pid === rec.target_pid && batchBridgeOk(host, st.bridge_version ?? null, placementOf(rec)))) {
    toast('Toplu aktarım başlatılamadı', `Seçilen ${name} örneği ve güncel köprü açık olmalı.`);
    drawBatch();
    return;
  }
  const before = { status: rec.status, updated_at: rec.updated_at };
  B.running = true;
  B.stop = false;
  $('#batchStop').disabled = false;
  rec.status = 'Aktarılıyor';
  try {
    await saveBatch();
  } catch (e) {
    // Nothing was prepared or sent: the run ends with the record as it was.
    Object.assign(rec, before);
    B.running = false;
    drawBatch();
    toast('Toplu aktarım başlatılamadı', errorText(e));
    return;
  }
  renderers = new WeakMap();
  B.progress.clear();
  let workers = [];
  try {
    const ctx = { host, scene: st.renderer ?? null, ...(await batchCatalogs()), question: null };
    const order = rec.items.slice();
    const prepared = order.map(() => deferred());
    let next = 0;
    const worker = async () => {
      while (!B.stop && next < order.length) {
        const i = next++;
        let ok = false;
        try {
          ok = await prepareItem(order[i], ctx);
        } catch (e) {
          order[i].status = 'failed';
          order[i].error = errorText(e);
        }
        prepared[i].resolve(ok);
      }
    };
    workers = Array.from({ length: Math.min(3, order.length) }, worker);
    // Items no preparer took (after a stop) are not sent.
    Promise.allSettled(workers).then(() => prepared.forEach((d) => d.resolve(false)));
    for (let i = 0; i < order.length; i++) {
      if (B.stop) break;
      const ok = await prepared[i].promise;
      if (B.stop) break;
      if (ok) await sendItem(order[i], ctx);
    }
    await Promise.all(workers);
    backToPending(rec);
    rec.status = endStatus(rec, B.stop);
  } catch (e) {
    requestStop();
    await Promise.allSettled(workers);
    backToPending(rec);
    rec.status = 'Kısmi sonuç';
    toast('Toplu aktarım durdu', errorText(e));
  } finally {
    B.running = false;
    B.progress.clear();
    await saveBatch().catch((e) => toast('Toplu aktarım kaydedilemedi', errorText(e)));
    drawBatch();
  }
}

// ---- wiring ----

function closeBatch() {
  closeModal('#batchModal');
}

export function setupBatch() {
  const modal = $('#batchModal');
  if (!modal) return;
  $('#batchClose').addEventListener('click', closeBatch);
  closeOnEscapeAndBackdrop(modal, closeBatch);
  $('#batchPlacement').addEventListener('change', (e) => onPlacement(e.target.value));
  $('#batchStart').addEventListener('click', () => { runBatch(); });
  $('#batchStop').addEventListener('click', requestStop);
}
