// The plug-in administration window's pure functions: the slug made from a
// name, the window's quick video-link check, the edited plug-in and
// collection and the records sent for them, the screenshot room, the list
// line of a plug-in, and the version panel's proposals, checks and upload
// record. No DOM, so node:test loads them.
import { cmpVer, fmtSize, latest, versionsNewestFirst as newestFirstOf } from './plugin-helpers.js';
import { visibleName } from '../frame/file-paths.js';

export { cmpVer, fmtSize };

export const STATUS_LABEL = Object.freeze({
  draft: 'Taslak', published: 'Yayında', archived: 'Arşiv', yanked: 'Geri çekildi',
});
export const statusLabel = (status) => (Object.hasOwn(STATUS_LABEL, status) ? STATUS_LABEL[status] : String(status ?? ''));

// The 3ds Max years a version can name.
export const MAX_YEARS = Object.freeze([2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027]);
export const MAX_SCREENSHOTS = 12;
export const OWN_PUBLISHER = 'Brivanelle';

// ---- texts typed by the administrator ----

const FOLD = { ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u' };

// The slug proposed for a name: Turkish lower-casing, the Turkish letters
// folded to ASCII, every other run of characters a single hyphen, no hyphen
// at either end, at most 64 characters (cut before the end hyphens go, so a
// cut never leaves one).
export function slugify(name) {
  const lower = String(name ?? '').toLocaleLowerCase('tr-TR').replace(/[çğıöşü]/g, (c) => FOLD[c]);
  const trimEnds = (s) => s.replace(/^-+|-+$/g, '');
  return trimEnds(trimEnds(lower.replace(/[^a-z0-9]+/g, '-')).slice(0, 64));
}

// The window's quick check of a video link, case-insensitive: an optional
// scheme, at most one of "www.", "m.", "music.", then the short-link host,
// or the main or privacy-enhanced host with a watch page ("v=" first or
// after "&", no "#" before it) or a shorts/embed/live/v path, then the
// 11-character id not followed by another id character. The back end
// decides the stored address and may refuse what this accepts.
const VIDEO_LINK = new RegExp(
  '^(?:https?://)?(?:www\\.|m\\.|music\\.)?'
  + '(?:youtu\\.be/|(?:youtube\\.com|youtube-nocookie\\.com)/(?:watch\\?(?:[^#]*&)?v=|(?:shorts|embed|live|v)/))'
  + '([A-Za-z0-9_-]{11})(?![A-Za-z0-9_-])', 'i');

export function youtubeId(text) {
  const m = VIDEO_LINK.exec(String(text ?? '').trim());
  return m ? m[1] : null;
}

// The hint under the video field: its text and whether it warns.
export function videoHint(text) {
  if (!String(text ?? '').trim()) {
    return { text: 'İsteğe bağlı. Detay sayfasında kapak görseliyle gösterilir, tıklanınca tarayıcıda açılır.', warn: false };
  }
  const id = youtubeId(text);
  if (id) return { text: '✓ YouTube videosu tanındı (' + id + ')', warn: false };
  return { text: 'Geçerli bir YouTube bağlantısı değil', warn: true };
}

// The letters of a plug-in's thumbnail: the name's first two characters,
// upper-cased the Turkish way, or "?".
export function iconLetters(name) {
  const letters = Array.from(String(name ?? '').trim()).slice(0, 2).join('');
  return letters ? letters.toLocaleUpperCase('tr-TR') : '?';
}

// ---- the edited plug-in ----

const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function newPluginForm() {
  return {
    id: null, slug: '', name: '', tagline: '', description: '', category: '', tags: '',
    publisher_kind: 'brivanelle', publisher_name: OWN_PUBLISHER, publisher_url: '', icon_path: '', screenshots: [],
    video_url: '', status: 'draft', versions: [], slugTouched: false,
  };
}

// The edited copy of a listed plug-in row.
export function toForm(row) {
  return {
    id: typeof row.id === 'string' ? row.id : null,
    slug: text(row.slug),
    name: text(row.name),
    tagline: text(row.tagline),
    description: text(row.description),
    category: text(row.category),
    tags: list(row.tags).filter((t) => typeof t === 'string').join(', '),
    publisher_kind: text(row.publisher_kind),
    publisher_name: text(row.publisher_name),
    publisher_url: text(row.publisher_url),
    icon_path: text(row.icon_path),
    screenshots: list(row.screenshots).filter((s) => typeof s === 'string'),
    video_url: text(row.video_url),
    status: text(row.status),
    versions: list(row.plugin_versions).filter(isObject),
    slugTouched: false,
  };
}

// The `form` of `plugin_admin_save` for the edited plug-in.
export function pluginFormRecord(f) {
  const blankToNull = (v) => (v.trim() ? v.trim() : null);
  return {
    id: f.id,
    slug: f.slug.trim(),
    name: f.name,
    tagline: f.tagline,
    description: f.description,
    category: f.category,
    tags: f.tags.split(',').map((t) => t.trim()).filter(Boolean),
    publisher_kind: f.publisher_kind,
    publisher_name: f.publisher_name || OWN_PUBLISHER,
    publisher_url: f.publisher_url,
    icon_path: f.icon_path ? f.icon_path : null,
    screenshots: [...f.screenshots],
    video_url: blankToNull(f.video_url),
    status: f.status,
  };
}

// The back end's rules of a saved plug-in (plugin_row) in its words, each at
// its field: [key, text] for every one the form breaks, in the form's order;
// empty when the form may be sent. The video link is checked as the hint
// under it checks it; the back end has the last word.
const SLUG_RULE = /^[a-z0-9](?:[a-z0-9-]{1,62})[a-z0-9]$/;
export const PLUGIN_FIELD_TEXTS = Object.freeze({
  name: 'eklenti adı boş olamaz',
  slug: 'kısa ad yalnızca küçük harf, rakam ve tire içerebilir (3–64 karakter)',
  publisher_url: 'yayıncı bağlantısı https:// ile başlamalı',
  video_url: 'video bağlantısı geçerli bir YouTube adresi değil (https://www.youtube.com/watch?v=… ya da https://youtu.be/…)',
});
export function pluginFormProblems(f) {
  const out = [];
  if (!text(f.name).trim()) out.push(['name', PLUGIN_FIELD_TEXTS.name]);
  if (!SLUG_RULE.test(text(f.slug).trim())) out.push(['slug', PLUGIN_FIELD_TEXTS.slug]);
  const url = text(f.publisher_url).trim();
  if (url && (!url.startsWith('https://') || /\s/.test(url))) out.push(['publisher_url', PLUGIN_FIELD_TEXTS.publisher_url]);
  if (text(f.video_url).trim() && !youtubeId(f.video_url)) out.push(['video_url', PLUGIN_FIELD_TEXTS.video_url]);
  return out;
}

// The field a refusal of `plugin_admin_save` names, or null: the slug's
// rule and its clash with another plug-in, the name, the publisher link, the
// video link.
export function pluginFieldOfMessage(message) {
  const t = String(message ?? '');
  if (t.startsWith('kısa ad ') || / kısa adı başka bir eklentide kullanılıyor$/.test(t)) return 'slug';
  if (t.startsWith('eklenti adı ')) return 'name';
  if (t.startsWith('yayıncı bağlantısı ')) return 'publisher_url';
  if (t.startsWith('video bağlantısı ')) return 'video_url';
  return null;
}

// How many of the chosen screenshots fit beside the `present` ones: the
// ones taken, in the order chosen, and the number left out.
export function screenshotRoom(present, chosen) {
  const room = Math.max(0, MAX_SCREENSHOTS - present);
  return { take: chosen.slice(0, room), left: Math.max(0, chosen.length - room) };
}

export function fileName(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1];
}

// The notes after a screenshot upload, joined by a blank; empty when there
// are none.
export function screenshotNotes(left, failures) {
  const notes = [];
  if (left > 0) notes.push('En fazla 12 ekran görüntüsü olabilir; ' + left + ' görsel eklenmedi.');
  if (failures.length) notes.push('Yüklenemeyenler — ' + failures.join(' · '));
  return notes.join(' ');
}

// The highest version of a list by number (of equal ones the first), only
// among those of `onlyStatus` when given; null for none.
export function highestVersion(versions, onlyStatus = null) {
  const among = list(versions).filter((v) => isObject(v) && (!onlyStatus || v.status === onlyStatus));
  return latest({ plugin_versions: among });
}

// Newest first by number (equal ones in list order).
export const versionsNewestFirst = (versions) => newestFirstOf({ plugin_versions: list(versions) });

// What a published version of a plug-in whose status is `pluginStatus` is
// to users: "v1.2 yayında" only when the plug-in itself is published; a
// draft's or an archived plug-in's versions no user sees.
export function publishedVersionText(version, pluginStatus) {
  return 'v' + version + (pluginStatus === 'published' ? ' yayında' : ' yayınlandı, eklenti yayında değil');
}

// The list line of a plug-in below its name.
export function pluginMeta(plugin) {
  const versions = list(plugin.plugin_versions);
  const live = highestVersion(versions, 'published');
  const downloads = typeof plugin.download_count === 'number' ? plugin.download_count : 0;
  return [
    text(plugin.slug),
    live ? publishedVersionText(live.version, plugin.status) : 'yayında sürüm yok',
    versions.length + ' sürüm',
    downloads + ' kurulum',
  ].join(' · ');
}

// The distinct non-empty categories of the listed plug-ins, Turkish order.
export function categoryChoices(plugins) {
  const set = new Set(list(plugins).map((p) => p && p.category).filter((c) => typeof c === 'string' && c.trim()));
  return [...set].sort((a, b) => a.localeCompare(b, 'tr'));
}

// ---- the version panel ----

function parts(version) {
  return String(version ?? '').split('.').slice(0, 3).map((p) => (/^\d+$/.test(p) ? parseInt(p, 10) : 0));
}

// The number proposed after the existing versions: the highest with its
// third number raised by one, or "1.0.0".
export function nextVersion(versions) {
  const prev = highestVersion(versions);
  if (!prev) return '1.0.0';
  const [a = 0, b = 0, c = 0] = parts(prev.version);
  return a + '.' + b + '.' + (c + 1);
}

// The menu items offered for a package: every detected macro, then every
// manifest macro not detected (same name and category) without a file; the
// menu flag and the label come from the manifest entry of the same name
// and category when there is one.
export function macroChoices(info) {
  const detected = list(info && info.macros).filter(isObject);
  const manifest = isObject(info && info.manifest) ? list(info.manifest.macros).filter(isObject) : [];
  const key = (m) => text(m.category) + '\u0000' + text(m.name);
  const fromManifest = new Map();
  for (const m of manifest) if (!fromManifest.has(key(m))) fromManifest.set(key(m), m);
  const seen = new Set(detected.map(key));
  const items = detected.map((m) => ({ name: text(m.name), category: text(m.category), file: text(m.file) || null, buttonText: text(m.button_text) }));
  for (const m of manifest) {
    if (seen.has(key(m))) continue;
    seen.add(key(m));
    items.push({ name: text(m.name), category: text(m.category), file: null, buttonText: text(m.label) });
  }
  return items.map((m) => {
    const own = fromManifest.get(key(m));
    return {
      name: m.name,
      category: m.category,
      file: m.file,
      menu: own ? own.menu !== false : true,
      label: (own && text(own.label)) || m.buttonText || m.name,
    };
  });
}

// The upload state proposed for an inspected package.
// The entry scripts ticked at first: the report's suggestion; a package
// with a single script and no suggestion has that script ticked, as it can
// be the only entry.
function proposedEntry(info) {
  const suggested = list(info && info.suggested_entry).filter((p) => typeof p === 'string');
  const scripts = list(info && info.scripts).filter((p) => typeof p === 'string');
  return new Set(suggested.length === 0 && scripts.length === 1 ? scripts : suggested);
}

export function proposeUpload(path, info, versions) {
  const prev = highestVersion(versions);
  const year = (v, fallback) => (Number.isInteger(v) ? v : fallback);
  return {
    path,
    info,
    version: nextVersion(versions),
    max_min: year(prev && prev.max_min, MAX_YEARS[0]),
    max_max: year(prev && prev.max_max, MAX_YEARS[MAX_YEARS.length - 1]),
    entry: proposedEntry(info),
    macros: macroChoices(info),
    changelog: '',
    is_mandatory: false,
    publish: true,
  };
}

// The chosen entry scripts in the report's order.
export function chosenEntry(upload) {
  return list(upload.info && upload.info.scripts).filter((s) => upload.entry.has(s));
}

// Every failing check of the upload form, in the form's order (one per
// field), so that all are shown at once.
export function uploadProblems(upload, versions) {
  const out = [];
  if (!/^\d{1,4}\.\d{1,4}\.\d{1,6}$/.test(upload.version)) out.push('Sürüm numarası 1.2.3 biçiminde olmalı');
  else if (list(versions).some((v) => isObject(v) && v.version === upload.version)) out.push('v' + upload.version + ' zaten var');
  if (upload.max_min > upload.max_max) out.push('En düşük 3ds Max sürümü en yüksekten büyük olamaz');
  if (chosenEntry(upload).length === 0) out.push("En az bir giriş script'i seçin");
  // The back end writes a menu label into a MAXScript string: it refuses
  // these characters, so they are told here with the rest.
  // A label taken from the package's button text may also be longer than
  // the field lets one type.
  const labels = list(upload.macros).map((m) => (isObject(m) ? String(m.label ?? '').trim() : ''));
  const badLabel = labels.find((label) => /["\\`\u0000-\u001f\u007f-\u009f]/.test(label));
  const longLabel = labels.find((label) => [...label].length > 60);
  if (badLabel !== undefined) out.push(LABEL_TEXT + badLabel);
  else if (longLabel !== undefined) out.push(LABEL_LENGTH_TEXT + longLabel);
  return out;
}

const LABEL_TEXT = 'Menü etiketi " \\ ` ve denetim karakterleri içeremez: ';
const LABEL_LENGTH_TEXT = 'Menü etiketi en fazla 60 karakter olabilir: ';

// The first failing check of the upload form, or null.
export function uploadProblem(upload, versions) {
  return uploadProblems(upload, versions)[0] ?? null;
}

// The field of the upload form a refusal is about, the form's own or the
// back end's: "version", "max" (the lowest 3ds Max) or "entry"; null for
// any other (it goes to the window's error line).
export function uploadProblemField(text) {
  const t = String(text ?? '');
  if (/^sürüm numarası 1\.2\.3 biçiminde olmalı$/i.test(t) || /^v\S+ zaten var$/.test(t)
    || / sürümü bu eklenti için zaten var$/.test(t)) return 'version';
  if (t === 'En düşük 3ds Max sürümü en yüksekten büyük olamaz' || t === '3ds Max sürüm aralığı geçersiz') return 'max';
  if (t === "En az bir giriş script'i seçin" || t.startsWith("giriş script'i pakette yok: ")) return 'entry';
  if (t.startsWith(LABEL_TEXT) || t.startsWith(LABEL_LENGTH_TEXT) || t.startsWith('geçersiz menü etiketi: ')) return 'macros';
  return null;
}

// The `input` of `plugin_admin_upload_version`. Macros left out of the menu
// stay in the manifest so that uninstalling removes their copies.
export function versionUploadRecord(plugin, upload) {
  return {
    plugin_id: plugin.id,
    slug: plugin.slug,
    zip_path: upload.path,
    version: upload.version,
    manifest: {
      schema: 1,
      entry: chosenEntry(upload),
      macros: upload.macros.map((m) => ({
        name: m.name, category: m.category, label: m.label.trim() ? m.label.trim() : null, menu: m.menu,
      })),
    },
    max_min: upload.max_min,
    max_max: upload.max_max,
    changelog: upload.changelog,
    is_mandatory: upload.is_mandatory,
    publish: upload.publish,
  };
}

// The package line of the upload form.
export function packageLine(upload) {
  const info = upload.info || {};
  const digest = typeof info.sha256 === 'string' ? info.sha256 : '';
  // Below a kilobyte the bytes themselves: "1 KB" would overstate it.
  const size = typeof info.size === 'number' && info.size >= 0 && info.size < 1024 ? info.size + ' bayt' : fmtSize(info.size);
  return [visibleName(fileName(upload.path)), size, 'sha256 ' + digest.slice(0, 12) + '…'].join(' · ');
}

// ---- showcase collections ----

// The edited copy of a collection row, its plug-ins in item order.
export function toCollection(row) {
  const items = list(row.plugin_collection_items).filter(isObject)
    .map((it, i) => [it, i]).sort((a, b) => (Number(a[0].sort_order) || 0) - (Number(b[0].sort_order) || 0) || a[1] - b[1]);
  return {
    id: typeof row.id === 'string' ? row.id : null,
    title: text(row.title),
    subtitle: text(row.subtitle),
    sort_order: Number.isInteger(row.sort_order) ? row.sort_order : 0,
    is_active: row.is_active !== false,
    plugin_ids: items.map(([it]) => it.plugin_id).filter((id) => typeof id === 'string'),
  };
}

// The words when a collection's members changed in another session since
// the editor opened on `openedIds`: `row` is the collection as the list now
// reads it (none: deleted meanwhile). Null when nothing changed there.
export const COLLECTION_MOVED_TEXT = 'Koleksiyonun eklentileri ya da sırası, siz düzenlerken başka bir oturumda değiştirildi; '
  + 'kaydınız uygulanmadı. Güncel hâlini görmek için koleksiyonu yeniden açın.';
export const COLLECTION_FIELDS_MOVED_TEXT = 'Koleksiyonun başlığı, alt başlığı, sırası ya da yayın durumu, siz '
  + 'düzenlerken başka bir oturumda değiştirildi; kaydınız uygulanmadı. Güncel hâlini görmek için koleksiyonu yeniden açın.';
const COLLECTION_FIELDS = ['title', 'subtitle', 'sort_order', 'is_active'];
// `opened`: the members' ids when the editor opened, or the collection as
// it opened (`toCollection`), whose own fields are then compared too.
export function collectionMovedSince(opened, row) {
  if (!isObject(row)) return 'Koleksiyon, siz düzenlerken başka bir oturumda silindi; kaydınız uygulanmadı.';
  const now = toCollection(row);
  const openedIds = Array.isArray(opened) ? opened : list(opened && opened.plugin_ids);
  const ids = now.plugin_ids;
  if (!(ids.length === openedIds.length && ids.every((id, i) => id === openedIds[i]))) return COLLECTION_MOVED_TEXT;
  if (isObject(opened) && !Array.isArray(opened) && COLLECTION_FIELDS.some((k) => opened[k] !== now[k]))
    return COLLECTION_FIELDS_MOVED_TEXT;
  return null;
}

export function newCollection(collections) {
  const orders = list(collections).map((c) => c && c.sort_order).filter(Number.isInteger);
  return {
    id: null, title: '', subtitle: '', sort_order: orders.length ? Math.max(...orders) + 1 : 0, is_active: true,
    plugin_ids: [],
  };
}

// A typed position: a whole number, else 0.
export function wholeNumber(value) {
  const s = String(value ?? '').trim();
  return /^[-+]?\d+$/.test(s) && Number.isSafeInteger(Number(s)) ? Number(s) : 0;
}

// The list with the entry at `i` swapped with its neighbour `delta` away;
// unchanged at the ends.
export function moved(items, i, delta) {
  const j = i + delta;
  if (i < 0 || i >= items.length || j < 0 || j >= items.length) return items.slice();
  const out = items.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// The line of a collection's plug-in: its name, marked when unpublished, or
// the note for a plug-in that is no longer listed.
export function memberLabel(id, plugins) {
  const p = list(plugins).find((x) => isObject(x) && x.id === id);
  if (!p) return { text: 'Silinmiş eklenti', missing: true };
  return { text: text(p.name) + (p.status === 'published' ? '' : ' (yayında değil)'), missing: false };
}
