// The product console's pure rules (src/app/admin/products.js): the filters,
// the draft marks, the collection names offered, the dimension text, the
// renderer guessed from a file name and the form read into the edit command's
// argument. No DOM, so node:test can load them.
import { searchFold } from '../frame/helpers.js';
import { dimsText as frameDims } from '../frame/format.js';

export const KOLEKSIYONSUZ = '— koleksiyonsuz —';
export const FILTRE_KOLEKSIYONSUZ = '∅';
export const RENDERER_NAMES = Object.freeze({ corona: 'Corona', vray: 'V-Ray' });

const blank = (v) => v === null || v === undefined || v === '';

// The publish fields a row lacks, in the order of the back end's check; 0
// counts as present.
// A model's size as the product keeps it: megabytes rounded to one decimal,
// said as such ("3,4 MB"); a file that rounds to nothing is said to be
// smaller than the step ("0,1 MB'tan küçük"), never "0 KB"; "? MB" when
// unknown.
export function modelSizeText(mb) {
  if (typeof mb !== 'number' || !Number.isFinite(mb) || mb < 0) return '? MB';
  if (mb < 0.05) return "0,1 MB'tan küçük";
  return mb.toLocaleString('tr-TR', { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + ' MB';
}

export function padmMissing(row) {
  const out = [];
  if (blank(row.name)) out.push('ad');
  if (blank(row.category)) out.push('kategori');
  if (row.w_cm === null || row.w_cm === undefined) out.push('genişlik');
  if (row.d_cm === null || row.d_cm === undefined) out.push('derinlik');
  if (row.h_cm === null || row.h_cm === undefined) out.push('yükseklik');
  if (!Array.isArray(row.materials) || row.materials.length === 0) out.push('materyal');
  if (!Array.isArray(row.colors) || row.colors.length === 0) out.push('renk');
  return out;
}

// How a row is drawn: a draft first, else active, else archived.
export function rowState(row) {
  if (row.is_draft === true) return 'draft';
  return row.is_active === true ? 'active' : 'archived';
}

// A filter over the rows: `state` (active, draft, archived, all), `coll`
// (empty: all, "∅": without collection, else the exact name) and the search
// text (folded with Turkish casing, I and İ alike, matched in "SKU name").
// The search text of each row is folded once and kept beside it, so a
// keystroke costs one substring test per row.
export function rowFilter({ state = 'active', coll = '', q = '' } = {}) {
  const needle = searchFold(String(q).trim());
  return (row) => {
    if (state === 'active' && row.is_active !== true) return false;
    if (state === 'draft' && row.is_draft !== true) return false;
    if (state === 'archived' && (row.is_active === true || row.is_draft === true)) return false;
    if (coll === FILTRE_KOLEKSIYONSUZ) {
      if (row.collection) return false;
    } else if (coll !== '' && row.collection !== coll) return false;
    if (!needle) return true;
    return searchText(row).includes(needle);
  };
}

const folded = new WeakMap();
function searchText(row) {
  let t = folded.get(row);
  if (t === undefined || t.sku !== row.sku || t.name !== row.name) {
    t = { sku: row.sku, name: row.name, text: searchFold(`${row.sku ?? ''} ${row.name ?? ''}`) };
    folded.set(row, t);
  }
  return t.text;
}

const turkish = new Intl.Collator('tr', { numeric: true });

// The rows in the console's order: collection (none first), then name, then
// SKU, each compared the Turkish way ("Alva İkili" before "Alva Üçlü"),
// whatever byte order the backend sorted them in. Sorts in place.
export function sortRows(rows) {
  const text = (v) => (typeof v === 'string' ? v : '');
  return rows.sort((a, b) => turkish.compare(text(a.collection), text(b.collection))
    || turkish.compare(text(a.name), text(b.name)) || turkish.compare(text(a.sku), text(b.sku)));
}

// The collection names offered: the brand's collections and the names the
// rows carry (a row keeps a collection the table no longer has), without
// repeats, in Turkish order.
export function collectionNames(collections, rows) {
  const set = new Set();
  for (const n of collections || []) if (typeof n === 'string' && n) set.add(n);
  for (const r of rows || []) if (typeof r.collection === 'string' && r.collection) set.add(r.collection);
  return [...set].sort(turkish.compare);
}

export function dimsText(row) {
  return frameDims(row.w_cm, row.d_cm, row.h_cm);
}

// The renderer a .max file's name suggests: the name lower-cased and kept to
// ASCII letters and digits, beginning with "corona" or "vray"; else null.
export function guessRenderer(path) {
  const name = String(path ?? '').split(/[\\/]/).pop();
  const plain = name.toLowerCase().replace(/[^a-z0-9]/g, '');
  if (plain.startsWith('corona')) return 'corona';
  if (plain.startsWith('vray')) return 'vray';
  return null;
}

export const fileName = (path) => String(path ?? '').split(/[\\/]/).pop();

// A comma-separated text as a list: pieces trimmed, empty ones dropped.
export function padmListe(text) {
  return String(text ?? '').split(',').map((s) => s.trim()).filter((s) => s.length > 0);
}

// The polygon count's rule, in the back end's words (core/bounds.hpp).
export const POLY_COUNT_TEXT = 'Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı';

// The product name's length bound, as the back end counts it (characters,
// core/bounds.hpp) and says it.
export const PRODUCT_NAME_MAX = 160;
// A size the back end refuses (0,1 to 10.000 cm), in its words; null when it
// is within. Only for a number above zero.
export function sizeRangeProblem(label, cm) {
  return Number.isFinite(cm) && cm >= 0.1 && cm <= 10000 ? null : `${label} 0,1 ile 10.000 cm arasında olmalı`;
}
export const PRODUCT_NAME_TEXT = 'Ürün adı en fazla 160 karakter olabilir';

// A polygon count as typed: null for an empty field, the number for a whole
// number from 1 to 100,000,000, NaN for anything else (1.5 included).
export function polyCountOf(text) {
  const s = String(text ?? '').trim();
  if (s === '') return null;
  const n = Number(s);
  return Number.isInteger(n) && n >= 1 && n <= 100000000 ? n : Number.NaN;
}

// The edit form's values (texts as typed, picker lists) as the argument of
// `admin_update_product`, or, when the form's own checks refuse it, every
// refusal at its field (`problems`: [field, text] in the form's order, the
// fields "modelRenderer", "name", "category", "materials", "colors", "version", "w",
// "d", "h" and "poly") and the first one's text (`error`). `v.unreadable`
// names the number fields whose text the browser could not read as a
// number (their value reads empty).
export function buildEditForm(v, row) {
  const draft = row.is_draft === true;
  const unreadable = new Set(v.unreadable || []);
  const num = (t) => {
    const s = String(t ?? '').trim();
    return s === '' ? null : Number.parseFloat(s);
  };
  const form = {
    model_local: v.modelLocal || null,
    model_renderer: v.modelLocal ? v.modelRenderer : null,
    remove_renderer: v.removeRenderer || null,
    name: String(v.name ?? '').trim(),
    collection: v.collection ?? '',
    category: String(v.category ?? '').trim(),
    subcategory: String(v.subcategory ?? '').trim() || null,
    w_cm: num(v.w),
    d_cm: num(v.d),
    h_cm: num(v.h),
    materials: v.materials || [],
    colors: v.colors || [],
    tags: padmListe(v.tags),
    version: String(v.version ?? '').trim(),
    poly_count: polyCountOf(v.poly),
  };
  const problems = [];
  if (form.model_local && form.remove_renderer && form.remove_renderer === form.model_renderer)
    problems.push(['modelRenderer', 'Aynı renderer hem değiştirilip hem kaldırılamaz']);
  if (!draft && !form.name) problems.push(['name', 'Ürün adı gerekli']);
  // A name stored before the bound, or set by a script, is longer than the
  // field lets one type.
  if ([...form.name].length > PRODUCT_NAME_MAX) problems.push(['name', PRODUCT_NAME_TEXT]);
  if (!draft && !form.category) problems.push(['category', 'Kategori gerekli']);
  if (!draft && form.materials.length === 0) problems.push(['materials', 'En az bir materyal seçin']);
  if (!draft && form.colors.length === 0) problems.push(['colors', 'En az bir renk seçin']);
  if (!form.version) problems.push(['version', 'Sürüm gerekli']);
  for (const [label, key, field, raw] of [['Genişlik', 'w_cm', 'w', v.w], ['Derinlik', 'd_cm', 'd', v.d], ['Yükseklik', 'h_cm', 'h', v.h]]) {
    if (draft && String(raw ?? '').trim() === '' && !unreadable.has(field)) continue;
    const n = form[key];
    if (!(typeof n === 'number' && Number.isFinite(n) && n > 0)) problems.push([field, `${label} sıfırdan büyük olmalı`]);
    else if (sizeRangeProblem(label, n)) problems.push([field, sizeRangeProblem(label, n)]);
  }
  if (Number.isNaN(form.poly_count) || unreadable.has('poly')) problems.push(['poly', POLY_COUNT_TEXT]);
  if (problems.length > 0) return { error: problems[0][1], problems };
  // A number that did not read travels as null, as JSON carries NaN.
  for (const key of ['w_cm', 'd_cm', 'h_cm']) if (Number.isNaN(form[key])) form[key] = null;
  return { form };
}

// The edit form's field a refusal of the back end names by its first word
// ("sürüm boş olamaz", "Genişlik 0,1 ile … arasında olmalı", "Poligon
// sayısı …", "ürün adı, kategori boş olamaz"), or null.
const EDIT_LABELS = [
  ['ürün adı', 'name'], ['kategori', 'category'], ['sürüm', 'version'], ['genişlik', 'w'], ['derinlik', 'd'],
  ['yükseklik', 'h'], ['poligon', 'poly'], ['materyal', 'materials'], ['renk', 'colors'],
];
export function editFieldOfMessage(text) {
  const t = String(text ?? '').toLocaleLowerCase('tr-TR');
  for (const [label, field] of EDIT_LABELS) if (t.startsWith(label + ' ') || t.startsWith(label + ',')) return field;
  return null;
}

// The toast after a save: published, saved as a draft, or updated.
export function saveToastTitle(before, after) {
  if (before.is_draft === true && after.is_draft !== true) return 'Ürün yayınlandı';
  if (after.is_draft === true) return 'Taslak kaydedildi';
  return 'Ürün güncellendi';
}

// ---- a save refused because the product changed after the form opened ----

// The words of that refusal hold these (the back end's
// kChangedSinceOpenedWords).
export const CHANGED_SINCE_OPENED = 'bu formu açtığınızdan sonra';
// Such a refusal that still put the save's new model on the product (its
// file had replaced the product's own) says so with these (the back end's
// kModelKeptWords).
export const MODEL_KEPT = 'modeli ürüne kaydedildi';

const textOf = (v) => (typeof v === 'string' ? v.trim() : '');
const listOf = (v) => (Array.isArray(v) ? v : []);
const numOf = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const shownText = (v) => (v === '' ? '(boş)' : `"${v}"`);
const shownNumber = (v) => (v === null ? '(boş)' : String(v).replace('.', ','));
const shownList = (v) => (v.length === 0 ? '(boş)' : v.join(', '));
const STATE_WORDS = { active: 'yayında', draft: 'taslak', archived: 'arşivde' };

// The fields of a product the edit form shows or writes: the key of its
// write, its label, its value in a row (compared as JSON), how it reads, and
// the same value in the form sent (none for what the form does not carry).
const modelsOf = (r) => ['corona', 'vray'].filter((k) => r.models && r.models[k]).map((k) => [k, r.models[k]]);
const EDIT_KEYS = [
  ['name', 'Ürün adı', (r) => textOf(r.name), shownText, (f) => textOf(f.name)],
  ['collection', 'Koleksiyon', (r) => textOf(r.collection), (v) => v || KOLEKSIYONSUZ, (f) => textOf(f.collection)],
  ['category', 'Kategori', (r) => textOf(r.category), shownText, (f) => textOf(f.category)],
  ['subcategory', 'Alt kategori', (r) => textOf(r.subcategory), shownText, (f) => textOf(f.subcategory)],
  ['version', 'Sürüm', (r) => textOf(r.version), shownText, (f) => textOf(f.version)],
  ['w_cm', 'Genişlik', (r) => numOf(r.w_cm), shownNumber, (f) => numOf(f.w_cm)],
  ['d_cm', 'Derinlik', (r) => numOf(r.d_cm), shownNumber, (f) => numOf(f.d_cm)],
  ['h_cm', 'Yükseklik', (r) => numOf(r.h_cm), shownNumber, (f) => numOf(f.h_cm)],
  ['poly_count', 'Poligon', (r) => numOf(r.poly_count), shownNumber, (f) => numOf(f.poly_count)],
  ['materials', 'Materyaller', (r) => listOf(r.materials), shownList, (f) => listOf(f.materials)],
  ['colors', 'Renkler', (r) => listOf(r.colors), shownList, (f) => listOf(f.colors)],
  ['tags', 'Etiketler', (r) => listOf(r.tags), shownList, (f) => listOf(f.tags)],
  ['models', 'Modeller', modelsOf,
    (v) => (v.length === 0 ? '(yok)' : v.map(([k, m]) => `${RENDERER_NAMES[k]} ${sizeWords(m.size_mb)}`).join(', '))],
  ['is_active', 'Yayın durumu', (r) => rowState(r), (v) => STATE_WORDS[v] || v],
];
const sizeWords = (mb) => modelSizeText(mb);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// What differs between two readings of a product, in the form's order:
// [{ key, label, was, now }] with the values as they read (a model file
// replaced under the same name and size says so).
export function rowChanges(before, after) {
  const out = [];
  for (const [key, label, ofRow, show] of EDIT_KEYS) {
    const a = ofRow(before);
    const b = ofRow(after);
    if (same(a, b)) continue;
    const was = show(a);
    const now = show(b);
    out.push({ key, label, was, now: now === was ? `${now} (dosya değişti)` : now });
  }
  return out;
}

// What the form changed from the row it opened on, as the back end reads it
// (texts trimmed, numbers and lists as sent): [{ key, label, was, mine }].
// A model picked or marked for removal is the form's change too.
export function editChanges(form, opened) {
  const out = [];
  for (const [key, label, ofRow, show, ofForm] of EDIT_KEYS) {
    if (!ofForm) continue;
    const was = ofRow(opened);
    const mine = ofForm(form);
    if (!same(was, mine)) out.push({ key, label, was: show(was), mine: show(mine) });
  }
  if (form.model_local) {
    out.push({ key: 'model_local', label: `Yeni ${RENDERER_NAMES[form.model_renderer] || form.model_renderer} modeli`,
      was: '', mine: fileName(form.model_local) });
  }
  if (form.remove_renderer) {
    out.push({ key: 'remove_renderer', label: 'Kaldırılacak model', was: '',
      mine: RENDERER_NAMES[form.remove_renderer] || form.remove_renderer });
  }
  return out;
}
