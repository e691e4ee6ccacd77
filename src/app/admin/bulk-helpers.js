// The bulk upload window's rules: the summary line, each row's badge, detail
// and state, the queue, the texts of a running and a finished product, and
// the SketchUp bulk result. Pure, so node:test loads them.

import { healthVerdict } from './upload-helpers.js';
import { bytesText } from '../frame/format.js';

const STATUS_LABELS = { ready: 'Hazır', draft: 'Taslak', error: 'Hatalı' };
const RENDERER_LABELS = { corona: 'Corona', vray: 'V-Ray' };

const list = (v) => (Array.isArray(v) ? v : []);

export function statusLabel(status) {
  return STATUS_LABELS[status] ?? String(status ?? '');
}

// The line above the rows, or null without a plan. After uploads each row
// counts once by where it stands now: uploaded, still ready or draft, or
// faulty (a scan problem or a failed upload), so the counts add up to the
// number of ZIPs.
export function summaryText(plan, results = new Map()) {
  if (!plan) return null;
  const items = list(plan.items);
  if (items.length === 0) return 'Klasörde .zip dosyası yok.';
  const now = (i) => {
    const r = results.get(i.zip);
    if (r && r.state === 'done') return 'uploaded';
    if (r && r.state === 'fail') return 'error';
    return i.status;
  };
  const count = (s) => items.filter((i) => now(i) === s).length;
  const uploaded = count('uploaded');
  let text = `${items.length} ZIP · ${uploaded ? `${uploaded} yüklendi · ` : ''}${count('ready')} hazır · ` +
    `${count('draft')} taslak · ${count('error')} hatalı`;
  const warned = items.filter((i) => (now(i) === 'ready' || now(i) === 'draft') && list(i.warnings).length > 0).length;
  if (warned) text += ` · ${warned} uyarılı (yine yüklenir)`;
  const existing = items.filter((i) => i.existing).length;
  if (existing) text += ` · ${existing} SKU sunucuda var`;
  if (!plan.manifest_found) text += ' · manifest.json yok: bilgiler boş, tümü taslak yüklenir';
  return text;
}

export function badgeText(item, result) {
  if (!result) return statusLabel(item.status);
  if (result.state === 'run') return 'Yükleniyor';
  if (result.state === 'fail') return 'Hata';
  return result.draft ? 'Taslak ✓' : 'Yüklendi';
}

export function detailText(item, result) {
  if (result) return result.text;
  const parts = [
    list(item.problems).join(' · '),
    list(item.missing).length ? 'eksik: ' + list(item.missing).join(', ') : '',
    item.existing === 'update' ? 'sunucuda var, güncellenecek' : item.existing === 'draft' ? 'sunucuda taslak olarak var' : '',
    list(item.warnings).length ? '⚠ ' + list(item.warnings).join(' · ') : '',
  ];
  return parts.filter(Boolean).join(' — ');
}

// The row's classes: "bulk-row", its state, and "bulk-warn" for a row
// without a result that has warnings.
export function rowClass(item, result) {
  const stateName = result ? (result.state === 'done' ? (result.draft ? 'draft' : 'ok') : result.state) : item.status;
  let cls = `bulk-row bulk-${stateName}`;
  if (!result && list(item.warnings).length) cls += ' bulk-warn';
  return cls;
}

// The rows to upload: with a form, not done in this plan's results, and
// without an `existing` value when those are skipped.
export function queueOf(plan, results, skipExisting) {
  if (!plan) return [];
  return list(plan.items).filter((i) => i.form && results.get(i.zip)?.state !== 'done' && !(skipExisting && i.existing));
}

export function startLabel(queue) {
  return queue.length ? `Yüklemeyi başlat (${queue.length})` : 'Yüklemeyi başlat';
}

export function confirmText(queue) {
  const drafts = queue.filter((i) => i.status === 'draft').length;
  return `${queue.length} ürün yüklenecek${drafts ? ` (${drafts} tanesi taslak olarak)` : ''}. Devam edilsin mi?`;
}

// The running row's text for an `admin-upload-progress` payload, or null
// for a phase that changes nothing.
export function runningText(p) {
  const done = Number(p?.done) || 0;
  const total = Number(p?.total) || 0;
  switch (p?.phase) {
    case 'extract': return 'ZIP açılıyor…';
    case 'convert': return `görseller webp'ye çevriliyor ${done + 1}/${total}`;
    case 'upload': return `yükleniyor ${done + 1}/${total} · ${p.bucket ?? ''}`;
    case 'catalog': return 'katalog kaydı yazılıyor…';
    default: return null;
  }
}

// The finished row's text from the `admin_upload_zip` reply, with the
// static checks' verdict after the head.
export function doneText(report) {
  const verdict = healthVerdict(report);
  const head = (report.draft ? 'taslak yüklendi · eksik: ' + list(report.missing).join(', ') : 'yüklendi') +
    (verdict ? ' · ' + verdict : '');
  const models = list(report.renderers).map((r) => RENDERER_LABELS[r] || String(r));
  if (report.sketchup) models.push('SketchUp');
  const size = bytesText(Number(report.uploaded_bytes) || 0);
  return `${head} · ${models.join(' + ')} · ${list(report.images).length} görsel · ${Number(report.texture_count) || 0} doku · ${size}`;
}

export function endText(counts, stopped) {
  return `${counts.published} yayında · ${counts.drafts} taslak · ${counts.failed} hatalı${stopped ? ' · durduruldu' : ''}`;
}

// The SketchUp bulk run: the status line and the lines of the rows that
// were not uploaded.
export function skpSummary(rows) {
  const r = list(rows);
  const n = (s) => r.filter((x) => x.status === s).length;
  let text = `${n('uploaded')} SketchUp modeli eklendi`;
  if (n('unmatched')) text += ` · ${n('unmatched')} dosya eşleşmedi`;
  if (n('failed')) text += ` · ${n('failed')} dosya yüklenemedi`;
  const lines = r.filter((x) => x.status !== 'uploaded').map((x) => `${x.file} → ${x.sku} · ${x.error ?? x.status}`);
  return { text, lines, uploaded: n('uploaded') };
}
