// Pure helpers of the page: no DOM, no globals, so node:test can load them.

// Turkish lower-casing for the search: I → ı, İ → i.
export function fold(text) {
  if (text === undefined || text === null) return '';
  return String(text).toLocaleLowerCase('tr-TR');
}

// The product search's folding: Turkish lower-casing, then the letters a Turkish
// keyboard adds taken as their plain forms (ç c, ğ g, ı i, ö o, ş s, ü u, and
// other accents dropped), on both sides: "uclu kanepe" finds "Üçlü kanepe"
// and "üçlü" finds a name written "Uclu".
export function plainFold(text) {
  return fold(text).normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ı/g, 'i');
}

// Whether two names are one for a reader, by the rule the back end uses for
// the names it keeps apart (brands, collections, option groups and values,
// variants) and for the brand a project item's stored name names: white
// space (Unicode's) at both ends ignored, composed and decomposed letters
// alike, letter case ignored both the Turkish way (I with ı, İ with i) and
// the way of other languages (I with i).
const NAME_ENDS = /^\p{White_Space}+|\p{White_Space}+$/gu;
export const nameKey = (name) => String(name ?? '').replace(NAME_ENDS, '').normalize('NFC');
export function sameName(a, b) {
  const x = nameKey(a);
  const y = nameKey(b);
  return x === y || fold(x) === fold(y) || x.toLowerCase() === y.toLowerCase();
}

// A local file path: POSIX absolute, or a drive letter, a colon and a slash or
// backslash.
export function isLocalPath(path) {
  return typeof path === 'string' && (path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path));
}

// Local file address (`fileSrc`): empty gives null; a local path is converted
// by the framework when there is one (`convert`); anything else (web
// addresses, the page's own asset paths) is returned unchanged.
export function fileSrcWith(path, convert) {
  if (path === undefined || path === null || path === '') return null;
  if (convert && isLocalPath(path)) return convert(path);
  return path;
}

// "#RRGGBB" or "#RGB", blanks around it and the "#" optional → {r, g, b};
// anything else → null.
export function parseHex(value) {
  if (typeof value !== 'string') return null;
  let s = value.trim();
  if (s.startsWith('#')) s = s.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(s)) s = s[0] + s[0] + s[1] + s[1] + s[2] + s[2];
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return null;
  return {
    r: parseInt(s.slice(0, 2), 16),
    g: parseInt(s.slice(2, 4), 16),
    b: parseInt(s.slice(4, 6), 16),
  };
}

// ---- feature switches ----

export const FEATURE_OFF_MESSAGE = 'Bu özellik geçici olarak devre dışı.';

export const BRAND_APPLICATION_COMMANDS = Object.freeze([
  'join_discover', 'join_resolve_code', 'join_request', 'invites_mine', 'invite_accept', 'invite_accept_id',
  'invite_decline', 'brand_admin_invite', 'brand_admin_set_discovery', 'brand_admin_rotate_code',
]);

export function initialFeatures() {
  return { brand_applications: false, price_quotes: false };
}

// True when the command belongs to a switched-off feature.
export function featureBlocks(name, features) {
  if (!features.price_quotes && (name.startsWith('price_request_') || name.startsWith('price_quote_'))) return true;
  if (!features.brand_applications && BRAND_APPLICATION_COMMANDS.includes(name)) return true;
  return false;
}

export function outsideAppMessage(name) {
  return 'Bu arayüz yalnızca Tarn Library uygulaması içinde çalışır (' + name + ')';
}

// Reads the reply of `app_features` into the switches: every switch false,
// then each row naming a known switch (an own key) sets it to whether
// `enabled` is exactly true; the later row wins. A reply that cannot be walked
// as a list throws, and then no switch changes (all stay false).
export function readFeatureRows(features, reply) {
  const next = {};
  for (const key of Object.keys(features)) next[key] = false;
  if (!Array.isArray(reply)) throw new TypeError('özellik listesi okunamadı');
  for (const row of reply) {
    const name = row.name;
    if (typeof name === 'string' && Object.prototype.hasOwnProperty.call(next, name)) next[name] = row.enabled === true;
  }
  Object.assign(features, next);
  return features;
}

export function setAllFeatures(features, value) {
  for (const key of Object.keys(features)) features[key] = value;
  return features;
}

// ---- texts ----

// A time text as the local date in the Turkish short form (day, month, year);
// the empty text when it is missing or not a valid time. The sizes, dates
// and dimensions every screen writes live in format.js.
export { dateText as bpTarih, sizeText } from './format.js';

// A yes-or-no preference of this computer's window layout (the rail
// collapsed, the project list folded), kept in the page's local storage as
// "1" or "0"; a storage that fails counts as no and keeps nothing.
export function storedFlag(key) {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}
export function storeFlag(key, on) {
  try {
    localStorage.setItem(key, on ? '1' : '0');
  } catch {
    // a preference only
  }
}

// The text of a rejected command: the back end's text, or an Error's message.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Up to two initials of a brand name.
export function brandInitials(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  return words.slice(0, 2).map((w) => Array.from(w)[0]).join('').toLocaleUpperCase('tr-TR');
}

// The resend countdown's label.
export function resendLabel(remaining) {
  return remaining > 0 ? 'Kodu tekrar gönder (' + remaining + ')' : 'Kodu tekrar gönder';
}

// The e-mail check of the sign-in card: trimmed, with an "@" somewhere.
export function normaliseEmail(text) {
  const email = String(text ?? '').trim();
  return isValidEmail(email) ? email : null;
}

// The address rule the back end's sign-in applies too: one "@"; a local part
// of the characters an address allows (no markup, no blanks, no leading,
// trailing or doubled dot), at most 64 bytes; a domain of at least two labels
// (letters, digits, inner hyphens, at most 63 bytes each) whose last is two
// or more characters and not all digits; at most 254 bytes in all. Characters
// beyond ASCII count as letters.
const bytes = (s) => new TextEncoder().encode(s).length;
const LOCAL = /^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.\u0080-\u{10FFFF}-]+$/u;
const LABEL = /^[A-Za-z0-9\u0080-\u{10FFFF}](?:[A-Za-z0-9\u0080-\u{10FFFF}-]*[A-Za-z0-9\u0080-\u{10FFFF}])?$/u;
export function isValidEmail(email) {
  if (typeof email !== 'string' || !email || bytes(email) > 254) return false;
  const parts = email.split('@');
  if (parts.length !== 2) return false;
  const [local, domain] = parts;
  if (!LOCAL.test(local) || bytes(local) > 64 || local.startsWith('.') || local.endsWith('.') || local.includes('..')) {
    return false;
  }
  const labels = domain.split('.');
  if (labels.length < 2 || labels.some((l) => !LABEL.test(l) || bytes(l) > 63)) return false;
  const last = labels[labels.length - 1];
  return [...last].length >= 2 && !/^\d+$/.test(last);
}

// The code check: trimmed, exactly six characters (digits not required).
export function normaliseCode(text) {
  const code = String(text ?? '').trim();
  return code.length === 6 ? code : null;
}

// ---- Turkish notation ----

// A number with Turkish grouping and decimal comma ("1.234,5"), at most
// `digits` decimals; a value that is no finite number gives "0".
export function trNumber(value, digits = 0) {
  const n = typeof value === 'number' ? value : Number(value);
  return (Number.isFinite(n) ? n : 0).toLocaleString('tr-TR', { maximumFractionDigits: digits });
}

// A percentage the Turkish way, the sign first: "%19", "%18,5".
export function trPercent(value, digits = 0) {
  return '%' + trNumber(value, digits);
}

// A time text as the local date and time ("14.12.2026 15:04"); the empty
// text when it is missing or not a valid time.
export function trDateTime(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('tr-TR') + ' ' +
    d.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' });
}

// The search key of a text: Turkish lower-casing, and the dotless ı taken
// as i, so that "IKILI", "ikili" and "İkili" find the same rows whatever
// keyboard typed them.
export function searchFold(text) {
  return fold(text).replace(/ı/g, 'i');
}

// A text that is a plain number ("-3", "+2", "1,5"): a spreadsheet reads it
// as that number, never as a formula.
const PLAIN_NUMBER = /^[+-]?(\d+([.,]\d+)?|[.,]\d+)$/;

// One cell of every CSV file the program writes: its text in double quotes,
// inner quotes doubled. A text that a spreadsheet would take for a formula
// (it begins with =, +, -, @, a tab or a carriage return) gets a leading
// apostrophe, so that it opens as the text it is; numbers, and texts that
// are plain numbers, stay as they are.
export function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (typeof value === 'string' && /^[=+\-@\t\r]/.test(text) && !PLAIN_NUMBER.test(text)) text = "'" + text;
  return '"' + text.replaceAll('"', '""') + '"';
}
