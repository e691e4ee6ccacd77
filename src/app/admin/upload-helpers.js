// The rules of the product upload window that need no page: which paths it
// takes, the SKU guessed from a file name, the renderer suggested for each
// model, the form it sends and its checks, and the texts of its status line.
// Pure, so node:test loads them.
import { rendererFamily } from '../frame/renderers.js';
import { sizeText, bytesText, dimsText } from '../frame/format.js';
import { rowState, POLY_COUNT_TEXT, PRODUCT_NAME_MAX, PRODUCT_NAME_TEXT, sizeRangeProblem } from './products-helpers.js';

const OTHER_ARCHIVES = new Set(['rar', '7z', 'tar', 'gz']);

// The text after the last "/" or "\".
export function baseName(path) {
  const s = String(path ?? '');
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

// Why a chosen path is not taken, or null for a ".zip".
export function zipRefusal(path) {
  const s = String(path ?? '');
  if (s.toLowerCase().endsWith('.zip')) return null;
  const m = /\.([A-Za-z0-9]+)$/.exec(s);
  const ext = m ? m[1].toLowerCase() : '';
  if (OTHER_ARCHIVES.has(ext)) {
    return '.' + ext + ' desteklenmiyor — yalnızca .zip açılabilir. Klasörü Windows\'ta sağ tıklayıp ' +
      '"Sıkıştırılmış klasöre gönder" ile .zip yapabilirsiniz.';
  }
  return 'Yalnızca .zip dosyası kabul edilir';
}

const SKU_SHAPE = /^[A-Z0-9]{2,5}-[A-Z0-9]{2,5}-[0-9]{3,5}$/;

// The SKU a package's file name suggests ("qxl-knp-0088.zip" gives
// "QXL-KNP-0088"), or null.
export function guessSku(path) {
  const name = baseName(path).replace(/\.zip$/i, '').toUpperCase();
  return SKU_SHAPE.test(name) ? name : null;
}

// The SKU a model file's name carries ("NVK-KNP-0901_corona.max" gives
// "NVK-KNP-0901"): the first run of letters, digits and hyphens in its last
// component that has the SKU's shape once upper-cased; null when none. The
// bulk scan reads model names by the same rule.
export function skuInFileName(name) {
  for (const run of baseName(name).split(/[^A-Za-z0-9-]+/)) {
    const upper = run.toUpperCase();
    if (SKU_SHAPE.test(upper)) return upper;
  }
  return null;
}

// What the SKU field says when the package's models carry another SKU, or
// null when every model that carries one carries `sku` (or the field is
// empty: its own message says so).
export function modelSkuMismatch(entries, sku) {
  const want = String(sku ?? '').trim().toUpperCase();
  if (!want) return null;
  for (const e of entries || []) {
    const carried = skuInFileName(e.file);
    if (carried && carried !== want) return `Model dosyalarının adında ${carried} yazıyor, SKU ${want}`;
  }
  return null;
}

// The SKU field after a package was chosen: the page fills it from the
// package's name and follows each newly chosen package while the field
// holds what the page filled (or nothing); a typed SKU stays. `filled` is
// what the page last put there. Gives the field's value and the new `filled`.
export function skuAfterChoice(current, filled, path) {
  const now = String(current ?? '').trim();
  if (now && now !== filled) return { value: current, filled, changed: false };
  const guess = guessSku(path);
  return { value: guess ?? '', filled: guess, changed: (guess ?? '') !== String(current ?? '') };
}

// What the read of a chosen package gives the window: `ready` (the drop
// area's tick) only for a package whose directory was read and whose models
// can be uploaded (one or two); otherwise the message for the path field.
// `failure` is the read's refusal, null when the directory was read.
export function packageVerdict(models, failure = null) {
  if (failure) return { ready: false, message: String(failure) };
  const count = Array.isArray(models) ? models.length : 0;
  if (count === 0) return { ready: false, message: 'ZIP içinde .max dosyası yok' };
  if (count > 2) return { ready: false, message: 'ZIP içinde en fazla iki .max olabilir (Corona ve V-Ray)' };
  return { ready: true, message: null };
}

// ---- a stored product and the form ----

// The catalogue fields of the window (raw values, as `buildForm` reads
// them), empty as a new product starts.
export const EMPTY_FIELDS = Object.freeze({
  name: '', collection: '', category: '', subcategory: '', w: '', d: '', h: '', poly: '', version: '1.0', tags: '',
  materials: [], colors: [],
});

const textOf = (v) => (typeof v === 'string' ? v : '');
const numberText = (v) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const textList = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);

// The window's fields holding a stored product (its row of the product
// list), so that a package of an existing product starts from what it is.
export function fieldsOfProduct(row) {
  return {
    name: textOf(row.name), collection: textOf(row.collection), category: textOf(row.category),
    subcategory: textOf(row.subcategory), w: numberText(row.w_cm), d: numberText(row.d_cm), h: numberText(row.h_cm),
    poly: numberText(row.poly_count), version: textOf(row.version) || '1.0', tags: textList(row.tags).join(', '),
    materials: textList(row.materials), colors: textList(row.colors),
  };
}

// Whom the window's catalogue fields belong to once a package of `sku` is
// chosen: "keep" when they are that product's already (`fieldsOf` is the
// SKU they were filled or typed for) or were typed before any product was
// named (`fieldsOf` ""); "replace" when they hold another product's data,
// or nothing typed (`fieldsOf` null): the chosen product's stored values,
// or empty fields for a new one, take their place.
export function fieldsAfterChoice(fieldsOf, sku) {
  if (fieldsOf === '') return 'keep';
  return fieldsOf !== null && fieldsOf === sku && sku !== '' ? 'keep' : 'replace';
}

const LIMIT = 60;
// A value as the question shows it: cut between whole characters, "(boş)"
// when there is none.
function shown(text) {
  const t = String(text ?? '').trim();
  if (!t) return '(boş)';
  const parts = [...new Intl.Segmenter('tr', { granularity: 'grapheme' }).segment(t)].map((p) => p.segment);
  return parts.length > LIMIT ? parts.slice(0, LIMIT - 1).join('') + '…' : t;
}

const given = (v) => typeof v === 'string' && v.trim() !== '';
const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// What an upload of `form` changes in the stored product `row`, field by
// field, as the import writes it: a typed form writes every field (an empty
// one as none); a draft form of the bulk import (`draft_ok`) leaves the
// stored value of every field it does not set. Each change: its label, the
// stored and the new value as shown.
export function productChanges(row, form) {
  const keepUnset = form.draft_ok === true;
  const out = [];
  const text = (key, label, empty = null) => {
    const to = given(form[key]) ? form[key].trim() : empty;
    if (to === empty && keepUnset) return;
    const from = given(row[key]) ? row[key].trim() : empty;
    if (from !== to) out.push({ key, label, from: shown(from), to: shown(to) });
  };
  text('name', 'ad');
  text('collection', 'koleksiyon', '');
  text('category', 'kategori');
  text('subcategory', 'alt kategori');
  const dims = ['w_cm', 'd_cm', 'h_cm'];
  const before = dims.map((k) => number(row[k]));
  const after = dims.map((k, i) => (number(form[k]) === null && keepUnset ? before[i] : number(form[k])));
  if (after.some((v, i) => v !== before[i])) {
    const cm = (v) => (v.every((x) => x === null) ? '(boş)' : dimsText(...v) + ' cm');
    out.push({ key: 'dims', label: 'ölçüler', from: cm(before), to: cm(after) });
  }
  for (const [key, label, keepEmpty] of [['materials', 'materyaller', true], ['colors', 'renkler', true], ['tags', 'etiketler', false]]) {
    const list = Array.isArray(form[key]) ? form[key] : null;
    if (keepUnset && (list === null || (keepEmpty && list.length === 0))) continue;
    const from = textList(row[key]);
    const to = list ?? [];
    if (!sameList(from, to)) out.push({ key, label, from: shown(from.join(', ')), to: shown(to.join(', ')) });
  }
  const poly = number(form.poly_count);
  if (!(poly === null && keepUnset) && poly !== number(row.poly_count)) {
    out.push({ key: 'poly_count', label: 'poligon', from: shown(numberText(row.poly_count)), to: shown(numberText(poly)) });
  }
  // The version written: a draft form that sets none keeps the stored one.
  // One that equals the stored version is renewed by the import (its models
  // were replaced, and designers' copies follow the version), so it changes
  // then too.
  const storedVersion = typeof row.version === 'string' ? row.version : null;
  const writes = given(form.version) ? form.version.trim() : keepUnset ? storedVersion : '1.0';
  if (storedVersion !== null && writes === storedVersion) {
    out.push({ key: 'version', label: 'sürüm', from: shown(storedVersion), to: 'yükleme zamanıyla yenilenecek' });
  } else if (writes !== null && writes !== textOf(row.version).trim()) {
    out.push({ key: 'version', label: 'sürüm', from: shown(row.version), to: shown(writes) });
  }
  return out;
}

// One change as the questions and the bulk rows write it: its label, the
// stored and the new value ("ölçüler: 80×85×90 cm → 100×85×90 cm").
export function changeText(c) {
  return `${c.label}: ${c.from} → ${c.to}`;
}

// The question asked before a package replaces a product of the brand (its
// row of the product list) with `form`, and its button: it names the
// stored and the new name and every other field that changes. A removed
// (archived) product is brought back by the upload: the question says so
// beforehand, as the bulk window's row does. The window's form holds every
// publish field, so the product is published again.
export function existsQuestion(row, form) {
  const sku = row.sku;
  const changes = productChanges(row, form);
  const name = changes.find((c) => c.key === 'name');
  const others = changes.filter((c) => c.key !== 'name');
  const lines = [name ? `Ad değişecek: ${name.from} → ${name.to}` : `Ad: ${shown(row.name)} (değişmiyor)`];
  if (others.length) {
    lines.push('Değişecek diğer bilgiler:', ...others.map((c) => `• ${changeText(c)}`));
  } else {
    lines.push('Diğer bilgiler aynı kalacak.');
  }
  if (rowState(row) === 'archived') {
    return {
      text: `${sku} arşivde — güncellenirse arşivden geri alınıp yeniden yayınlanacak. Güncellensin mi?\n\n${lines.join('\n')}`,
      ok: 'Geri al ve güncelle',
    };
  }
  return { text: `${sku} zaten var — güncellensin mi?\n\n${lines.join('\n')}`, ok: 'Güncelle' };
}

// The renderer a brand works with: "corona" unless its name says V-Ray.
export function brandFamily(renderer) {
  return rendererFamily(renderer) || 'corona';
}

// Gives each model without a chosen renderer its preselection: its own
// suggestion; with two models and one renderer known, the other one; a
// single model, the brand's. Changes `entries` in place.
export function preselectRenderers(entries, family) {
  const known = new Set();
  for (const e of entries) {
    const r = e.chosen || e.suggested;
    if (r) known.add(r);
  }
  for (const e of entries) {
    if (e.chosen) continue;
    if (e.suggested) e.chosen = e.suggested;
    else if (entries.length === 2 && known.size === 1) e.chosen = known.has('corona') ? 'vray' : 'corona';
    else if (entries.length === 1) e.chosen = family;
  }
  return entries;
}

// "Sehpa.max · 12,5 MB" as a row's tooltip: the entry path and its size.
export function modelTitle(entry) {
  return String(entry.file ?? '') + ' · ' + sizeText(Number(entry.size || 0) / 1048576);
}

const trimmed = (v) => String(v ?? '').trim();
const numberOr0 = (v) => {
  const t = trimmed(v);
  if (!t) return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
};

// The form sent with the upload, from the fields' raw values (`materials`
// and `colors` already read from the pickers) and the model list.
export function buildForm(f, entries) {
  const models = {};
  for (const e of entries) models[e.file] = e.chosen || '';
  const subcategory = trimmed(f.subcategory);
  const poly = trimmed(f.poly);
  const polyNumber = Number(poly);
  return {
    sku: trimmed(f.sku).toUpperCase(),
    name: trimmed(f.name),
    collection: trimmed(f.collection),
    category: trimmed(f.category),
    subcategory: subcategory || null,
    w_cm: numberOr0(f.w),
    d_cm: numberOr0(f.d),
    h_cm: numberOr0(f.h),
    materials: f.materials || [],
    colors: f.colors || [],
    tags: String(f.tags ?? '').split(',').map((t) => t.trim()).filter(Boolean),
    version: trimmed(f.version) || '1.0',
    poly_count: poly === '' ? null : (Number.isFinite(polyNumber) ? polyNumber : null),
    models,
  };
}

// Every reason the form cannot be sent, each at its field, in the form's
// order: a list of [field, text], empty when the form can go. The fields are
// "zip", "sku", "name", "collection", "category", "w", "d", "h",
// "materials", "colors" and "model:<n>" (the n-th model's renderer).
// `pickers` holds the pickers' own refusals (a typed name not chosen);
// `packageMessage` why the chosen package cannot go (see packageVerdict).
export function formProblems(form, zipPath, entries, pickers = {}, packageMessage = null) {
  const out = [];
  if (packageMessage) out.push(['zip', packageMessage]);
  else if (!trimmed(zipPath)) out.push(['zip', 'Önce bir ZIP dosyası seçin']);
  for (const [key, label] of [['sku', 'SKU'], ['name', 'Ürün adı'], ['collection', 'Koleksiyon'], ['category', 'Kategori']]) {
    if (!form[key]) out.push([key, label + ' zorunlu']);
    // The back end's bounds too, so that every fault is told at one press.
    else if (key === 'name' && [...form.name].length > PRODUCT_NAME_MAX) out.push(['name', PRODUCT_NAME_TEXT]);
  }
  for (const [key, field, label] of [['w_cm', 'w', 'Genişlik'], ['d_cm', 'd', 'Derinlik'], ['h_cm', 'h', 'Yükseklik']]) {
    if (!(form[key] > 0)) out.push([field, label + ' sıfırdan büyük olmalı']);
    else if (sizeRangeProblem(label, form[key])) out.push([field, sizeRangeProblem(label, form[key])]);
  }
  if (form.poly_count !== null && form.poly_count !== undefined
    && !(Number.isInteger(form.poly_count) && form.poly_count >= 1 && form.poly_count <= 100000000)) out.push(['poly', POLY_COUNT_TEXT]);
  if (pickers.materials) out.push(['materials', pickers.materials]);
  else if (form.materials.length === 0) out.push(['materials', 'En az bir materyal girin']);
  if (pickers.colors) out.push(['colors', pickers.colors]);
  else if (form.colors.length === 0) out.push(['colors', 'En az bir renk seçin']);
  const seen = new Set();
  entries.forEach((e, i) => {
    if (!e.chosen) out.push(['model:' + i, 'Her .max dosyası için renderer seçin (Corona / V-Ray)']);
    else if (seen.has(e.chosen)) out.push(['model:' + i, 'İki model aynı renderer\'a atanamaz']);
    else seen.add(e.chosen);
  });
  return out;
}

// The field a refusal of the back end names by its first words ("Genişlik
// 0,1 ile … arasında olmalı", "Poligon sayısı …"; "ZIP okunamadı …" and
// "ZIP'te …" are about the package, at the path field), or null.
const LABELLED = [
  ['ZIP', 'zip'], ['Ürün adı', 'name'], ['Alt kategori', 'subcategory'], ['Kategori', 'category'], ['Koleksiyon', 'collection'],
  ['SKU', 'sku'], ['Sürüm', 'version'], ['Genişlik', 'w'], ['Derinlik', 'd'], ['Yükseklik', 'h'], ['Poligon', 'poly'],
  ['Etiket', 'tags'],
];
export function fieldOfMessage(text) {
  const t = String(text ?? '');
  for (const [label, field] of LABELLED) {
    if ([' ', ':', "'"].some((after) => t.startsWith(label + after))) return field;
  }
  return null;
}

// The file being sent, counted from 1: `done` + 1, never past the total.
export function sending(done, total) {
  return total > 0 ? Math.min(done + 1, total) : done + 1;
}

// What one `admin-upload-progress` event shows: the status text (null: no
// change) and the bar's percentage (null: no change).
export function progressView(p) {
  const phase = p && p.phase;
  const done = Number(p && p.done) || 0;
  const total = Number(p && p.total) || 0;
  switch (phase) {
    case 'extract':
      return { text: 'ZIP açılıyor…', percent: null };
    case 'convert':
      return { text: 'görseller webp\'ye çevriliyor ' + done + '/' + total, percent: null };
    case 'upload':
      return {
        text: 'yükleniyor ' + sending(done, total) + '/' + total + ' · ' + String(p.bucket ?? '') + '/' + String(p.file ?? ''),
        percent: total > 0 ? Math.round((done / total) * 100) : null,
      };
    case 'catalog':
      return { text: 'katalog kaydı yazılıyor…', percent: null };
    default:
      return { text: null, percent: null };
  }
}

const RENDERER_LABELS = { corona: 'Corona', vray: 'V-Ray' };

const HEALTH_LABELS = { healthy: 'sağlıklı', warning: 'uyarı', blocked: 'engellendi' };

// The static checks' verdict of an uploaded package and its first finding
// ("sağlık: engellendi — Görsel okunamadı: …"); "" when the reply has none.
export function healthVerdict(r) {
  const status = r && r.health_status;
  if (!status) return '';
  const finding = typeof r.health_finding === 'string' && r.health_finding ? ' — ' + r.health_finding : '';
  return 'sağlık: ' + (HEALTH_LABELS[status] || String(status)) + finding;
}

// The toast after an upload: its title names a verdict other than healthy,
// its text the SKU and the first finding.
export function uploadToast(r) {
  const status = r && r.health_status;
  const head = r && r.restored ? 'Ürün arşivden geri alındı' : r && r.updated ? 'Ürün güncellendi' : 'Ürün yüklendi';
  const title = status && status !== 'healthy' ? head + ' · sağlık: ' + (HEALTH_LABELS[status] || String(status)) : head;
  const text = r.sku + (status && status !== 'healthy' && r.health_finding ? ' — ' + r.health_finding : '');
  return { title, text };
}

// The success line of a `ZipUploadReport`.
export function successText(r) {
  const labels = (Array.isArray(r.renderers) ? r.renderers : []).map((x) => RENDERER_LABELS[x] || String(x));
  if (r.sketchup) labels.push('SketchUp');
  const images = Array.isArray(r.images) ? r.images.length : 0;
  const verdict = healthVerdict(r);
  const done = r.restored ? (r.draft ? ' arşivden taslak olarak geri alındı · ' : ' arşivden geri alındı · ')
    : r.updated ? ' güncellendi · ' : ' yüklendi · ';
  let text = r.sku + done + (verdict ? verdict + ' · ' : '') + labels.join(' + ') + ' modeli · ' + images +
    ' görsel · ' + (Number(r.texture_count) || 0) + ' doku · ' + bytesText(Number(r.uploaded_bytes) || 0);
  if (Number(r.converted_images)) text += ' · ' + r.converted_images + ' görsel webp\'ye çevrildi';
  return text;
}
