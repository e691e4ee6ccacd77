// The plug-ins screen's pure functions: version order, the latest version and
// the update of a plug-in, the 3ds Max years a version offers and the ones
// ticked at first, the texts of sizes, dates and counts, the video id of a
// link, and the sections, filters and button of the screen. No DOM, so
// node:test loads them.
import { fold, brandInitials } from '../frame/helpers.js';
import { connectionFailure, failureWords, UNREACHED_WORDS } from '../frame/failure-text.js';

// The 3ds Max years the program supports, as `plugins_max_versions` names
// them before its first answer.
export const SUPPORTED = Object.freeze([2020, 2027]);

// ---- versions ----

function verParts(v) {
  const parts = String(v ?? '0.0.0').split('.');
  const out = [];
  for (let i = 0; i < 3; i++) {
    const p = parts[i];
    out.push(p !== undefined && /^\d+$/.test(p) ? parseInt(p, 10) : 0);
  }
  return out;
}

// Compares two version numbers part by part over three parts: negative,
// zero or positive. A missing or non-numeric part counts as 0, an absent
// version as "0.0.0".
export function cmpVer(a, b) {
  const x = verParts(a);
  const y = verParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

function versionsOf(plugin) {
  return plugin && Array.isArray(plugin.plugin_versions) ? plugin.plugin_versions.filter((v) => v && typeof v === 'object') : [];
}

// The version with the highest number (of equal ones the first), or null.
export function latest(plugin) {
  let best = null;
  for (const v of versionsOf(plugin)) if (best === null || cmpVer(v.version, best.version) > 0) best = v;
  return best;
}

// Every version, highest first (equal ones in list order).
export function versionsNewestFirst(plugin) {
  return versionsOf(plugin).map((v, i) => [v, i]).sort((a, b) => cmpVer(b[0].version, a[0].version) || a[1] - b[1])
    .map(([v]) => v);
}

function installedList(installed) {
  return installed && Array.isArray(installed.plugins) ? installed.plugins : [];
}

// The installed record of a slug, or null.
export function installedRecord(installed, slug) {
  return installedList(installed).find((r) => r && r.slug === slug) || null;
}

// The update of a catalogue plug-in: its installed record, its latest
// version, whether that is higher than the installed one, and whether any
// version above the installed one is mandatory.
export function updateInfo(plugin, installed) {
  const rec = installedRecord(installed, plugin && plugin.slug);
  const lv = latest(plugin);
  const hasUpdate = !!(rec && lv && cmpVer(lv.version, rec.version) > 0);
  const mandatory = hasUpdate && versionsOf(plugin).some((v) => v.is_mandatory === true && cmpVer(v.version, rec.version) > 0);
  return { installed: rec, latest: lv, hasUpdate, mandatory };
}

// The catalogue plug-ins with an update, in catalogue order, each as
// {plugin, info}.
export function updatesOf(plugins, installed) {
  const out = [];
  for (const p of Array.isArray(plugins) ? plugins : []) {
    const info = updateInfo(p, installed);
    if (info.hasUpdate) out.push({ plugin: p, info });
  }
  return out;
}

// ---- 3ds Max years ----

function year(value, fallback) {
  return Number.isInteger(value) ? value : fallback;
}

// The years a version supports within the program's supported years.
export function supportedRange(version, supported = SUPPORTED) {
  const [first, last] = supported;
  const from = Math.max(year(version && version.max_min, first), first);
  const to = Math.min(year(version && version.max_max, last), last);
  const out = [];
  for (let y = from; y <= to; y++) out.push(y);
  return out;
}

// The years ticked at first for a version: an installed plug-in's own years
// that the version supports, else the detected years it supports.
export function defaultTargets(version, rec, detected, supported = SUPPORTED) {
  const range = new Set(supportedRange(version, supported));
  const source = rec ? rec.max_versions : (Array.isArray(detected) ? detected : []).map((d) => d && d.year);
  return sortedYears((Array.isArray(source) ? source : []).filter((y) => range.has(y)));
}

export function sortedYears(years) {
  return [...new Set(years)].filter(Number.isInteger).sort((a, b) => a - b);
}

function sameYears(a, b) {
  return a.length === b.length && a.every((y, i) => y === b[i]);
}

// The detail view's main button for the ticked years: its kind ("install",
// "update", "save", "installed"), label, the years it acts on (the ticked
// ones the latest version supports, sorted) and whether it is disabled.
export function mainAction(info, ticked, busy, supported = SUPPORTED) {
  const range = new Set(supportedRange(info.latest, supported));
  const years = sortedYears([...ticked].filter((y) => range.has(y)));
  const blocked = busy || years.length === 0;
  if (!info.installed) return { kind: 'install', label: 'Kur', years, disabled: blocked };
  if (info.hasUpdate) {
    return { kind: 'update', label: 'v' + info.latest.version + ' sürümüne güncelle', years, disabled: blocked };
  }
  const mine = sortedYears(Array.isArray(info.installed.max_versions) ? info.installed.max_versions : []);
  if (!sameYears(mine, years)) return { kind: 'save', label: 'Max sürümlerini kaydet', years, disabled: blocked };
  return { kind: 'installed', label: 'Kurulu', years, disabled: true };
}

// The years an update installs for: the installed years the latest version
// supports.
export function updateYears(info, supported = SUPPORTED) {
  const range = new Set(supportedRange(info.latest, supported));
  const mine = info.installed && Array.isArray(info.installed.max_versions) ? info.installed.max_versions : [];
  return sortedYears(mine.filter((y) => range.has(y)));
}

// ---- texts ----

// From 1,048,576 bytes "N,N MB"; below, whole KB (at least 1) and " KB";
// empty for a value that is not a size.
export function fmtSize(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes >= 1048576) {
    return (bytes / 1048576).toLocaleString('tr-TR', { minimumFractionDigits: 1, maximumFractionDigits: 1 }) + ' MB';
  }
  return Math.max(1, Math.round(bytes / 1024)).toLocaleString('tr-TR') + ' KB';
}

// A time stamp as the Turkish long date ("3 Mart 2026"); empty when absent
// or not a time.
export function fmtDate(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' });
}

// The line above a catalogue answered from this computer's copy ({text,
// failed}): why it is the copy, in the user's words. Offline only when the
// server could not be reached; a server that answered with an error is
// named as such, and so is a network that answered in its place (a hotel's
// login page, a connection someone stands in), whose words say what to do;
// with no reason given, only that it may be old.
export function copyNotice(catalog) {
  const date = fmtDate(catalog.fetched_at);
  const when = date ? ' (' + date + ')' : '';
  const error = typeof catalog.error === 'string' ? catalog.error : '';
  if (!error) return { text: 'Son görülen katalog gösteriliyor' + when + '; güncel olmayabilir.', failed: false };
  const words = failureWords(error).text;
  if (connectionFailure(error) && UNREACHED_WORDS.some((w) => words.endsWith(w))) {
    return { text: 'Çevrimdışı — son görülen katalog gösteriliyor' + when + '.', failed: false };
  }
  return { text: 'Katalog yenilenemedi: ' + words + '. Son görülen katalog gösteriliyor' + when + '.', failed: true };
}

// A count with Turkish digit grouping, 0 when absent.
export function fmtCount(n) {
  return (typeof n === 'number' && Number.isFinite(n) ? n : 0).toLocaleString('tr-TR');
}

export const initials = brandInitials;

// The video id that ends a link after "?v=" or "&v=", or null.
export function videoId(url) {
  if (typeof url !== 'string') return null;
  const m = /[?&]v=([A-Za-z0-9_-]{11})$/.exec(url);
  return m ? m[1] : null;
}

// The publisher badge: its text and whether it is the platform's own.
export function publisherBadge(plugin) {
  if (plugin.publisher_kind === 'brivanelle') return { text: 'Brivanelle', official: true };
  const name = typeof plugin.publisher_name === 'string' && plugin.publisher_name ? plugin.publisher_name : 'Üçüncü parti';
  return { text: name, official: false };
}

export function joinParts(parts) {
  return parts.filter((p) => p !== undefined && p !== null && p !== '').join(' · ');
}

// ---- the Discover tab ----

function tagsOf(plugin) {
  return Array.isArray(plugin.tags) ? plugin.tags.filter((t) => typeof t === 'string') : [];
}

// The plug-ins shown for a chip and a search text.
export function filterPlugins(plugins, q, category) {
  const needle = fold(String(q ?? '').trim());
  return plugins.filter((p) => {
    if (category !== 'all' && p.category !== category) return false;
    if (!needle) return true;
    const hay = fold([p.name, p.tagline, p.category, p.publisher_name, ...tagsOf(p)]
      .filter((t) => typeof t === 'string').join(' '));
    return hay.includes(needle);
  });
}

// The distinct non-empty categories in Turkish order.
export function categories(plugins) {
  const set = new Set(plugins.map((p) => p.category).filter((c) => typeof c === 'string' && c !== ''));
  return [...set].sort((a, b) => a.localeCompare(b, 'tr'));
}

// The showcase: each collection in catalogue order with its plug-ins in item
// order; unknown ids and empty sections are skipped. Then "Popüler" (at least
// 3 plug-ins with downloads, most first, at most 6) and "Yeni eklenenler"
// (newest 6, only when there are more than 6).
export function showcaseSections(catalog) {
  const plugins = Array.isArray(catalog && catalog.plugins) ? catalog.plugins : [];
  const byId = new Map(plugins.map((p) => [p.id, p]));
  const out = [];
  for (const c of Array.isArray(catalog && catalog.collections) ? catalog.collections : []) {
    if (!c || typeof c !== 'object') continue;
    const items = Array.isArray(c.plugin_collection_items) ? [...c.plugin_collection_items] : [];
    items.sort((a, b) => (Number(a && a.sort_order) || 0) - (Number(b && b.sort_order) || 0));
    const list = items.map((it) => it && byId.get(it.plugin_id)).filter(Boolean);
    if (list.length) out.push({ title: c.title, subtitle: c.subtitle, plugins: list });
  }
  const count = (p) => (typeof p.download_count === 'number' ? p.download_count : 0);
  const popular = plugins.filter((p) => count(p) > 0).sort((a, b) => count(b) - count(a)).slice(0, 6);
  if (popular.length >= 3) out.push({ title: 'Popüler', subtitle: 'En çok kurulanlar', plugins: popular });
  if (plugins.length > 6) {
    const at = (p) => (typeof p.published_at === 'string' ? p.published_at : '');
    const fresh = [...plugins].sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0)).slice(0, 6);
    out.push({ title: 'Yeni eklenenler', subtitle: null, plugins: fresh });
  }
  return out;
}

// The card's action: its label, what it does and whether it is disabled.
export function cardAction(info, busy) {
  if (busy) return { label: 'İşleniyor…', act: null, disabled: true };
  if (info.hasUpdate) return { label: 'Güncelle', act: 'update', disabled: false };
  if (info.installed) return { label: 'Kurulu', act: 'detail', disabled: !info.latest };
  return { label: 'Kur', act: 'quick', disabled: !info.latest };
}

// The detail's "Max'te nerede?" lines: one per macro whose `menu` is not
// false, each with its menu path and its Customize UI place.
export function macroLines(pluginName, version) {
  const manifest = version && version.manifest && typeof version.manifest === 'object' ? version.manifest : {};
  const macros = (Array.isArray(manifest.macros) ? manifest.macros : []).filter((m) => m && typeof m === 'object' && m.menu !== false);
  return macros.map((m) => {
    let menu = 'Tarn Plugins › ' + (pluginName ?? '');
    if (macros.length > 1) menu += ' › ' + (m.label || m.name || '');
    return { menu, place: 'Customize UI: ' + (m.category ?? '') + ' / ' + (m.name ?? '') };
  });
}

// The toast of the mandatory updates found for the first time.
export function mandatoryNotice(names) {
  return names.join(', ') + ' — Tarn Plugins › Güncellemeler';
}
