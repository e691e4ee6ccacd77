// The rules of the batch transfer window: item and record labels, the bridge
// fit, the summary and row texts, the outcome of a send and the repair of a
// record found interrupted. Pure, so node:test drives them.

import { sketchupModel } from '../frame/renderers.js';
import {
  itemAbsentCatalogs, CATALOG_ABSENT_TEXT, UNKNOWN_ORIGINS,
} from '../frame/item-catalogs.js';
import { failureWords } from '../frame/failure-text.js';

export const ITEM_LABEL = Object.freeze({
  pending: 'Sırada',
  downloading: 'Model hazırlanıyor',
  ready: 'Aktarım sırasını bekliyor',
  processing: 'İşlem sürüyor',
  merging: 'Sahneye ekleniyor',
  ok: 'Sahneye eklendi',
  partial: 'Eklendi · uyarı var',
  failed: 'Eklenemedi',
  unknown: 'Sonuç doğrulanamadı',
  interrupted: 'Yeniden denenebilir',
});

export const itemLabel = (status) => (Object.hasOwn(ITEM_LABEL, status) ? ITEM_LABEL[status] : 'Bekliyor');

const ADDED = new Set(['ok', 'partial']);
const SETTLED = new Set(['ok', 'partial', 'failed', 'unknown']);
const RERUNNABLE = new Set(['pending', 'ready', 'failed', 'interrupted']);
const SPINNING = new Set(['downloading', 'processing', 'merging']);
const IN_FLIGHT = new Set(['downloading', 'ready', 'processing', 'merging']);

export const isAdded = (item) => ADDED.has(item.status);
export const isRerunnable = (item) => RERUNNABLE.has(item.status);
export const isSpinning = (item) => SPINNING.has(item.status);
// Items that are never sent again by this batch.
export const isFinal = (item) => item.status === 'ok' || item.status === 'partial' || item.status === 'unknown';

export const batchHost = (record) => (record && record.host === 'sketchup' ? 'sketchup' : 'max');
export const hostName = (host) => (host === 'sketchup' ? 'SketchUp' : '3ds Max');
export const placementOf = (record) => (record && record.placement ? record.placement : 'origin');

// Whether a 3ds Max bridge of `version` places a batch with `placement`:
// three integer parts at least; "row" needs 0.3.3, any other 0.3.2.
export function bridgeSupportsBatch(version, placement) {
  if (typeof version !== 'string') return false;
  const parts = version.split('.');
  if (parts.length < 3) return false;
  const nums = parts.map((p) => (/^\d+$/.test(p) ? Number(p) : NaN));
  if (nums.some((n) => !Number.isSafeInteger(n))) return false;
  const [major, minor, patch] = nums;
  const need = placement === 'row' ? 3 : 2;
  return major > 0 || minor > 3 || (minor === 3 && patch >= need);
}

// The SketchUp bridge places side by side from its first version.
export const batchBridgeOk = (host, version, placement) =>
  host === 'sketchup' || bridgeSupportsBatch(version, placement);

export function batchCounts(record) {
  const items = record && Array.isArray(record.items) ? record.items : [];
  let added = 0;
  let failed = 0;
  let settled = 0;
  for (const i of items) {
    if (ADDED.has(i.status)) added++;
    if (i.status === 'failed') failed++;
    if (SETTLED.has(i.status)) settled++;
  }
  return { total: items.length, added, failed, settled };
}

export function batchSummary(record, running) {
  const c = batchCounts(record);
  const tail = c.failed ? ` · ${c.failed} eklenemedi` : '';
  if (running) return `${c.settled} / ${c.total} ürün işlendi · ${c.added} sahneye eklendi${tail}`;
  return `${record.status} · ${c.added} / ${c.total} ürün sahneye eklendi${tail}`;
}

export function batchTargetText(record) {
  const name = hostName(batchHost(record));
  const pid = record ? record.target_pid : null;
  return pid !== null && pid !== undefined && pid !== '' ? `Hedef ${name} PID: ${pid}` : `Hedef ${name} bulunamadı`;
}

export function batchProgress(record) {
  const c = batchCounts(record);
  return c.total ? Math.round((c.settled / c.total) * 100) : 0;
}

export function rowName(item, record) {
  return [item.brand || record.brand, item.sku, item.variant_name || null].filter(Boolean).join(' · ');
}

// A record saved by an earlier version may carry the script engine's English
// "Error: " before a failure's text; rows show the Turkish text alone.
const shownText = (text) => String(text).replace(/^Error: /, '').replace(/: Error: /, ': ');

// The row says a failure in words (a lost connection, a server's refusal);
// its tooltip (rowTitle) keeps the text as the command gave it.
export function rowStatusText(item) {
  const label = itemLabel(item.status);
  return (item.status === 'failed' || item.status === 'unknown') && item.error
    ? `${label} · ${failureWords(shownText(item.error)).text}` : label;
}

export function rowTitle(item) {
  if (item.error) return shownText(item.error);
  return (Array.isArray(item.warnings) ? item.warnings : []).map(shownText).join('\n');
}

export function startButton(record, ready, running) {
  const items = record && Array.isArray(record.items) ? record.items : [];
  const c = batchCounts(record);
  const rerunnable = items.some(isRerunnable);
  // "Yeniden dene" only when there is something to try again: not while the
  // run goes on, nor after a run that left nothing undone.
  return {
    enabled: !!record && ready && !running && rerunnable,
    text: !running && rerunnable && (c.added || c.failed) ? 'Bekleyenleri / hataları yeniden dene' : 'Aktarımı başlat',
  };
}

// The record's status at the end of a run.
export function endStatus(record, stopped) {
  if (stopped) return 'Durduruldu';
  return record.items.some((i) => i.status === 'failed' || i.status === 'unknown') ? 'Kısmi sonuç' : 'Tamamlandı';
}

// The item after the host's written result.
export function applyResult(item, result, host) {
  const warnings = Array.isArray(result && result.warnings) ? result.warnings.filter((w) => typeof w === 'string') : [];
  item.warnings = [...(item.warnings || []), ...warnings];
  const status = result && result.status;
  if (status === 'ok' || status === 'partial') {
    item.status = status;
    item.error = null;
  } else {
    item.status = 'failed';
    item.error = (result && typeof result.error === 'string' && result.error) || `${hostName(host)} aktarımı başarısız`;
  }
}

// The item after a failed send or result wait. Once a job id is stored the
// job may already sit in the host's queue: whatever failed afterwards (the
// time-out, a job_status error, an unreadable result), the outcome is
// unconfirmed and the item must not be sent again automatically.
export function applySendFailure(item, text) {
  item.status = item.job_id || /zaman aşımı/.test(text) ? 'unknown' : 'failed';
  item.error = text;
}

export const resumeUnknownText = (host) =>
  `Önceki ${hostName(host)} işinin sonucu kesinleşmedi; otomatik tekrar yapılmaz.`;

export function needsRepair(record) {
  return record.status === 'Aktarılıyor' || record.items.some((i) => IN_FLIGHT.has(i.status));
}

// Repairs a record found interrupted: items in preparation go back to
// "pending"; a sent item takes its job's result through one `askJob` call
// (null for no answer), else becomes "unknown"; an item cut off before its
// job id was stored becomes "interrupted". Answers whether it changed.
export async function repairRecord(record, askJob) {
  if (!needsRepair(record)) return false;
  record.status = 'Yarım kaldı';
  const host = batchHost(record);
  for (const item of record.items) {
    if (item.status === 'downloading' || item.status === 'ready') {
      item.status = 'pending';
    } else if (item.status === 'processing' || item.status === 'merging') {
      if (!item.job_id) {
        item.status = 'interrupted';
        continue;
      }
      let r = null;
      try {
        r = await askJob(item.job_id);
      } catch {
        r = null;
      }
      const status = r && typeof r.status === 'string' ? r.status : 'pending';
      if (status === 'ok' || status === 'partial') {
        item.status = status;
        item.error = null;
      } else if (status !== 'pending') {
        item.status = 'failed';
        item.error = (typeof r.error === 'string' && r.error) || `${hostName(host)} aktarımı başarısız`;
      } else {
        item.status = 'unknown';
        item.error = resumeUnknownText(host);
      }
    }
  }
  return true;
}

// Items left "unknown" (no answer within the wait) whose job has answered
// since: the host's result, or the start-up cleaning's word that the job was
// taken out of the queue unfinished. One `askJob` call each; no answer, or
// still pending, leaves the item as it is. A finished record's status follows.
// Answers whether anything changed.
export async function settleUnknown(record, askJob) {
  let changed = false;
  for (const item of record.items) {
    if (item.status !== 'unknown' || !item.job_id) continue;
    let r = null;
    try {
      r = await askJob(item.job_id);
    } catch {
      r = null;
    }
    if (!r || typeof r.status !== 'string' || !r.status || r.status === 'pending') continue;
    applyResult(item, r, batchHost(record));
    changed = true;
  }
  if (changed && (record.status === 'Kısmi sonuç' || record.status === 'Tamamlandı')) record.status = endStatus(record, false);
  return changed;
}

// The current time in ISO 8601 UTC with milliseconds.
export const nowIso = (now = new Date()) => now.toISOString();

const NOT_IN_CATALOGS_TEXT = 'Katalog erişimi yok veya ürün kaldırıldı';
export const NOT_IN_CURRENT_CATALOG_TEXT = 'Ürün güncel katalogda bulunamadı';

// Why a project item's product is in no local catalogue, by the rule of the
// project cards and the exports (itemAbsentCatalogs): a catalogue of the
// user's that it may be in was never brought to this computer, else
// `outOfReach` (no access, or removed; which of them cannot be told here, and
// the brand name the item was stored with does not tell it). `catalogs`: the user's `brands`, the slugs of those whose
// catalogue is not here (`absentSlugs`) and the brand the service names for
// each product (`origins`, item_brand_origins).
export function unfoundText(item, catalogs, outOfReach) {
  const { brands = [], absentSlugs = new Set(), origins = UNKNOWN_ORIGINS } = catalogs || {};
  return itemAbsentCatalogs(item, { brands, located: new Map(), absentSlugs, origins }).length ? CATALOG_ABSENT_TEXT : outOfReach;
}

// A new record of the ticked project items (in project order). `lookup(id)`
// answers { product, slug } or null; `catalogs` as unfoundText takes it.
export function newBatchRecord({ id, projectId, brand, targetPid, host, items, lookup, catalogs, now }) {
  const at = nowIso(now);
  const record = {
    id, project_id: projectId, brand, target_pid: targetPid ?? null, host, placement: 'row', status: 'Hazır',
    items: [], created_at: at, updated_at: at,
  };
  for (const it of items) {
    const hit = lookup(it.product_id);
    const p = hit ? hit.product : null;
    const item = {
      brand: hit ? hit.slug : null,
      project_item_id: it.id,
      product_id: it.product_id,
      variant_id: it.variant_id || null,
      variant_name: it.snapshot_variant || null,
      sku: (p && p.sku) || it.snapshot_sku || 'Ürün',
      status: p ? 'pending' : 'failed',
      job_id: null,
      error: p ? null : unfoundText(it, catalogs, NOT_IN_CATALOGS_TEXT),
      warnings: [],
    };
    if (p && host === 'sketchup') {
      const v = (p.variants || []).find((x) => x.id === item.variant_id) || null;
      if (!sketchupModel(p, v)) {
        item.status = 'failed';
        item.error = 'SketchUp modeli yok';
      }
    }
    record.items.push(item);
  }
  return record;
}
