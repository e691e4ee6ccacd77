// The bulk upload window's rules: the summary line, each row's badge, detail
// and state, the queue, the texts of a running and a finished product, and
// the SketchUp bulk result. Pure, so node:test loads them.

import { healthVerdict, productChanges, changeText, sending } from './upload-helpers.js';
import { bytesText } from '../frame/format.js';
import { failureWords, failureText } from '../frame/failure-text.js';
import { errorText } from '../frame/helpers.js';
import { outcomeUnknown } from '../frame/write-outcome.js';

const STATUS_LABELS = { ready: 'Hazır', draft: 'Taslak', error: 'Hatalı' };
const RENDERER_LABELS = { corona: 'Corona', vray: 'V-Ray' };

const list = (v) => (Array.isArray(v) ? v : []);

export function statusLabel(status) {
  return STATUS_LABELS[status] ?? String(status ?? '');
}

// Where a row stands now: "published", "drafted" or "failed" once uploaded
// ("unknown" when the server's answer was lost and the product may be
// stored);
// before an upload the scan's "ready", "draft" or "error". A row still
// running counts as it was planned. A package whose static checks block it
// is stored like any other (published unless a draft): its health check is
// said beside its count (`healthBlocked`), never in place of it.
function standing(item, result) {
  if (result && result.state === 'done') return result.draft ? 'drafted' : 'published';
  if (result && result.state === 'fail') return result.unknown ? 'unknown' : 'failed';
  return item.status;
}

// Whether the row's health check is blocked: the stored product's, or the
// one the scan foretells for a row still to be uploaded. An error row is
// never uploaded, so nothing is said of its health.
function healthBlocked(item, result) {
  if (result && result.state === 'done') return !!result.blocked;
  if (result && result.state === 'fail') return false;
  return item.status !== 'error' && item.health === 'blocked';
}

// Every row counted once where it stands, and the stored or waiting rows
// whose health check is blocked under the count they belong to (`blocked`:
// keyed by where they stand). The list's head and the status line after a
// run are both written from this, so they count the same rows.
export function tally(plan, results = new Map()) {
  const t = { published: 0, drafts: 0, failed: 0, unknown: 0, ready: 0, draft: 0, pending: 0, healthBlocked: 0, blocked: {} };
  for (const item of list(plan && plan.items)) {
    const result = results.get(item.zip);
    const now = standing(item, result);
    if (now === 'published') t.published++;
    else if (now === 'drafted') t.drafts++;
    else if (now === 'failed' || now === 'error') t.failed++;
    else if (now === 'unknown') t.unknown++;
    else if (now === 'ready') t.ready++;
    else if (now === 'draft') t.draft++;
    if (now === 'ready' || now === 'draft') t.pending++;
    if (healthBlocked(item, result)) {
      t.blocked[now] = (t.blocked[now] || 0) + 1;
      if (now === 'published' || now === 'drafted') t.healthBlocked++;
    }
  }
  return t;
}

// " (n tanesinin sağlık kontrolü engelli)" after a count some of whose rows
// have a blocked health check; "" when none has.
function healthNote(n, future = false) {
  return n ? ` (${n} tanesinin sağlık kontrolü engelli${future ? ' çıkacak' : ''})` : '';
}

// The ZIPs of the folder: a manifest row whose ZIP is not there has no path.
const hasPackage = (i) => typeof i.zip_path === 'string' && i.zip_path !== '';

// What the head counts before the rows' statuses: the ZIPs, and the rows
// apart when some manifest rows have no ZIP (the statuses after it add up
// to the rows, not to the ZIPs).
function rowsText(items) {
  const zips = items.filter(hasPackage).length;
  if (zips === items.length) return `${zips} ZIP`;
  return `${items.length} satır (${zips} ZIP, ${items.length - zips} ZIP'siz manifest satırı)`;
}

// True once some row has an upload's outcome (not only a running one).
const finished = (results) => [...results.values()].some((r) => r.state === 'done' || r.state === 'fail');

// The line above the rows, or null without a plan: the ZIPs of the folder
// (and its rows, when they differ),
// then before a run the scan's counts (with the rows whose health check will
// come out blocked said under theirs), after one the same counts as the
// status line and the rows still waiting.
export function summaryText(plan, results = new Map()) {
  if (!plan) return null;
  const items = list(plan.items);
  if (items.length === 0) return 'Klasörde .zip dosyası yok.';
  const t = tally(plan, results);
  let text;
  if (finished(results)) {
    text = `${rowsText(items)} · ${endText(t, false)}${t.pending ? ` · ${t.pending} bekliyor` : ''}`;
  } else {
    text = `${rowsText(items)} · ${t.ready} hazır${healthNote(t.blocked.ready, true)} · ` +
      `${t.draft} taslak${healthNote(t.blocked.draft, true)} · ${t.failed} hatalı`;
  }
  const waiting = (i) => {
    const r = results.get(i.zip);
    return i.status !== 'error' && !(r && (r.state === 'done' || r.state === 'fail'));
  };
  const warned = items.filter((i) => waiting(i) && list(i.warnings).length > 0).length;
  if (warned) text += ` · ${warned} uyarılı (yine yüklenir)`;
  // The SKUs on the server, each once however many rows name it (a ZIP and
  // its manifest line written twice, a ZIP that is not there). A removed
  // product stays "in the archive" until an upload of its SKU brings it back.
  const skus = (rows) => new Set(rows.map((i) => i.sku));
  const existing = skus(items.filter((i) => i.existing)).size;
  const restored = uploadedSkus(plan, results);
  const archived = [...skus(items.filter((i) => i.existing === 'archived'))].filter((s) => !restored.has(s)).length;
  if (existing) text += ` · ${existing} SKU sunucuda var${archived ? ` (${archived} arşivde)` : ''}`;
  // Without a manifest a product on the server keeps its stored data.
  if (!plan.manifest_found) {
    text += items.some((i) => i.existing && i.form)
      ? ' · manifest.json yok: yeni ürünler taslak yüklenir, sunucudakiler kayıtlı bilgilerini korur'
      : ' · manifest.json yok: bilgiler boş, tümü taslak yüklenir';
  }
  return text;
}

// A finished row's badge says what its line says: a new product
// "Yüklendi", an existing one "Güncellendi", a removed one brought back
// "Geri alındı".
export function badgeText(item, result) {
  if (!result) return statusLabel(item.status);
  if (result.state === 'run') return 'Yükleniyor';
  if (result.state === 'fail') return result.unknown ? 'Bilinmiyor' : 'Hata';
  if (result.draft) return 'Taslak ✓';
  return result.restored ? 'Geri alındı' : result.updated ? 'Güncellendi' : 'Yüklendi';
}

// The SKUs an upload of this plan stored, each with its upload's result.
export function uploadedSkus(plan, results = new Map()) {
  const out = new Map();
  for (const item of list(plan && plan.items)) {
    const result = results.get(item.zip);
    if (result && result.state === 'done') out.set(item.sku, result);
  }
  return out;
}

// What the upload of a row changes in the product the server holds under its
// SKU: its changes (productChanges), null when they cannot be known (the
// stored products could not be read, or hold no such row), undefined when
// there is nothing to say (no stored product, no upload, or the read still
// runs). `stored`: the brand's products by SKU, "failed", or null meanwhile.
export function rowChanges(item, stored) {
  if (!item.existing || !item.form || !hasPackage(item) || stored === null || stored === undefined) return undefined;
  const row = stored instanceof Map ? stored.get(item.sku) : null;
  return row ? productChanges(row, item.form) : null;
}

// A row's words for its changes: each field that changes with its stored
// and its new value, as the single upload's question writes them (a value
// may hold commas, so the changes are parted by semicolons).
function changesText(changes) {
  if (changes === null) return 'kayıtlı bilgileri okunamadı, neyin değişeceği bilinmiyor';
  if (changes.length === 0) return 'bilgileri aynı kalacak';
  return 'değişecek: ' + changes.map(changeText).join('; ');
}

// What the upload will do to a product that is there already; for a row
// that stands for no package of the folder (a manifest line written twice, a
// ZIP that is not there), which uploads nothing, only what the server holds:
// after `uploaded`, the result of its SKU's upload in this run, what that
// upload stored. `changes` (rowChanges) says what the upload replaces.
function existingText(item, uploaded, changes) {
  if (!hasPackage(item)) {
    if (uploaded) return uploaded.draft ? 'sunucuda taslak olarak var' : 'sunucuda var';
    return { update: 'sunucuda var', draft: 'sunucuda taslak olarak var', archived: 'arşivde' }[item.existing] || '';
  }
  // The scan judged the row on the stored values together with the
  // manifest's, as the import writes them: its status ("ready" or "draft")
  // is what the product becomes.
  const becomes = item.status;
  let text;
  switch (item.existing) {
    case 'update':
      text = becomes === 'draft' ? 'sunucuda yayında — güncellenince taslağa dönecek' : 'sunucuda var, güncellenecek';
      break;
    case 'draft':
      text = becomes === 'ready' ? 'sunucuda taslak olarak var — yayınlanacak' : 'sunucuda taslak olarak var';
      break;
    case 'archived':
      text = becomes === 'ready' ? 'arşivde — yeniden yayınlanacak' : 'arşivde — taslak olarak geri alınacak';
      break;
    default: return '';
  }
  return changes === undefined ? text : `${text} — ${changesText(changes)}`;
}

// A row's detail; `uploaded`: the result of its SKU's upload in this run
// (uploadedSkus), which a row of no package says the server now holds;
// `changes`: what its upload replaces in the stored product (rowChanges).
export function detailText(item, result, uploaded, changes) {
  if (result) return result.text;
  // A refused row is not uploaded: it says why it is refused, not what an
  // upload would have lacked, changed or warned of (a row of no package
  // still says what the server holds).
  if (item.status === 'error') {
    return [list(item.problems).join(' · '), hasPackage(item) ? '' : existingText(item, uploaded, changes)]
      .filter(Boolean).join(' — ');
  }
  const parts = [
    list(item.problems).join(' · '),
    healthBlocked(item) ? ['sağlık kontrolü engelli çıkacak', list(item.findings).join(' · ')].filter(Boolean).join(': ') : '',
    list(item.missing).length ? 'eksik: ' + list(item.missing).join(', ') : '',
    existingText(item, uploaded, changes),
    list(item.warnings).length ? '⚠ ' + list(item.warnings).join(' · ') : '',
  ];
  return parts.filter(Boolean).join(' — ');
}

// The row's classes: "bulk-row", its state, "bulk-health" for a row whose
// health check is (or will come out) blocked, and "bulk-warn" for a row
// without a result that has warnings.
export function rowClass(item, result) {
  let stateName;
  if (result) stateName = result.state === 'done' ? (result.draft ? 'draft' : 'ok') : result.state;
  else stateName = item.status;
  let cls = `bulk-row bulk-${stateName}`;
  if ((!result || result.state === 'done') && healthBlocked(item, result)) cls += ' bulk-health';
  if (!result && list(item.warnings).length) cls += ' bulk-warn';
  return cls;
}

// The result kept for a finished row.
// The result of a product whose upload failed: a refusal or a lost
// connection said in words. One whose last answer was lost may be stored:
// it is said to be not known (a new run uploads it again, replacing it by
// its SKU), never counted among the failed.
export function failedResult(err) {
  if (outcomeUnknown(err)) return { state: 'fail', unknown: true, draft: false, text: errorText(err) };
  return { state: 'fail', draft: false, text: 'hata: ' + failureText(err) };
}

export function doneResult(report) {
  return {
    state: 'done', draft: !!report.draft, blocked: report.health_status === 'blocked', updated: !!report.updated,
    restored: !!report.restored, text: doneText(report),
  };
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

// The question before a run; `changesOf` gives a row's changes to its
// stored product (rowChanges): how many rows replace stored data, and how
// many replace data that could not be read, is said before anything goes.
export function confirmText(queue, changesOf = () => undefined) {
  const drafts = queue.filter((i) => i.status === 'draft').length;
  const blocked = queue.filter((i) => healthBlocked(i)).length;
  const archived = queue.filter((i) => i.existing === 'archived').length;
  const changes = queue.map(changesOf);
  const changing = changes.filter((c) => Array.isArray(c) && c.length > 0).length;
  const unknown = changes.filter((c) => c === null).length;
  return `${queue.length} ürün yüklenecek${drafts ? ` (${drafts} tanesi taslak olarak)` : ''}` +
    `${blocked ? `; ${blocked} tanesinin sağlık kontrolü engelli çıkacak` : ''}` +
    `${archived ? `; ${archived} tanesi arşivden geri alınacak` : ''}` +
    `${changing ? `; ${changing} tanesi sunucudaki ürünün bilgilerini değiştirecek (satırında yazıyor)` : ''}` +
    `${unknown ? `; ${unknown} tanesinin sunucudaki bilgileri okunamadı, neyin değişeceği bilinmiyor` : ''}. Devam edilsin mi?`;
}

// The running row's text for an `admin-upload-progress` payload, or null
// for a phase that changes nothing.
export function runningText(p) {
  const done = Number(p?.done) || 0;
  const total = Number(p?.total) || 0;
  switch (p?.phase) {
    case 'extract': return 'ZIP açılıyor…';
    case 'convert': return `görseller webp'ye çevriliyor ${sending(done, total)}/${total}`;
    case 'upload': return `yükleniyor ${sending(done, total)}/${total} · ${p.bucket ?? ''}`;
    case 'catalog': return 'katalog kaydı yazılıyor…';
    default: return null;
  }
}

// The finished row's text from the `admin_upload_zip` reply. It goes on
// from the row's badge (badgeText), which says what became of the product,
// and does not say it again: a draft's line says whether it was new, updated
// or brought back from the archive and what it lacks, a product brought back
// published that it is in the designers' catalogues again; then the static
// checks' verdict and what was uploaded.
export function doneText(report) {
  const parts = [];
  if (report.draft) {
    parts.push(report.restored ? 'arşivden geri alındı' : report.updated ? 'güncellendi' : 'yüklendi',
      'eksik: ' + list(report.missing).join(', '));
  } else if (report.restored) {
    parts.push('yeniden yayında');
  }
  const verdict = healthVerdict(report);
  if (verdict) parts.push(verdict);
  const models = list(report.renderers).map((r) => RENDERER_LABELS[r] || String(r));
  if (report.sketchup) models.push('SketchUp');
  const size = bytesText(Number(report.uploaded_bytes) || 0);
  parts.push(models.join(' + '), `${list(report.images).length} görsel`, `${Number(report.texture_count) || 0} doku`, size);
  return parts.join(' · ');
}

// The status line after a run (and the toast): the rows of the folder by
// where they stand, from `tally`, each count saying how many of its products
// have a blocked health check; a faulty package that the scan refused counts
// among "hatalı" as a failed upload does.
export function endText(counts, stopped) {
  const blocked = counts.blocked || {};
  return `${counts.published} yayında${healthNote(blocked.published)} · ${counts.drafts} taslak${healthNote(blocked.drafted)}` +
    ` · ${counts.failed} hatalı${counts.unknown ? ` · ${counts.unknown} sonucu bilinmiyor` : ''}${stopped ? ' · durduruldu' : ''}`;
}

// The SketchUp bulk run: the status line and the lines of the rows that
// were not uploaded.
export function skpSummary(rows) {
  const r = list(rows);
  const n = (s) => r.filter((x) => x.status === s).length;
  let text = `${n('uploaded')} SketchUp modeli eklendi`;
  if (n('unmatched')) text += ` · ${n('unmatched')} dosya eşleşmedi`;
  if (n('failed')) text += ` · ${n('failed')} dosya yüklenemedi`;
  const lines = r.filter((x) => x.status !== 'uploaded').map((x) => `${x.file} → ${x.sku} · ${x.error != null ? failureWords(x.error).text : x.status}`);
  return { text, lines, uploaded: n('uploaded') };
}
