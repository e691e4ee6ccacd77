// Path and listing helpers of the page's file dialog (file-dialog.js): plain
// functions over absolute POSIX paths as the back end gives them.

// `name` inside the folder `dir`.
export function joinPath(dir, name) {
  if (!name) return dir;
  return (dir.endsWith('/') ? dir : dir + '/') + name;
}

// The folder that holds `path`; null for the root.
export function parentPath(path) {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  if (trimmed === '/' || trimmed === '') return null;
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

// The last part of `path` ('' for the root or a path ending in '/').
export function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// What a typed text names: an absolute path as it is, anything else inside
// the folder `dir`; null for an empty text.
export function resolveTyped(dir, text) {
  const t = String(text ?? '').trim();
  if (!t) return null;
  return t.startsWith('/') ? t : joinPath(dir, t);
}

// Whether a file named `name` passes a filter's extensions (without the dot;
// "*" or none at all lets every file through). Case does not matter (compared
// without the Turkish rules, so that "ZIP" is "zip").
export function matchesFilter(name, extensions) {
  if (!extensions || extensions.length === 0 || extensions.includes('*')) return true;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = name.slice(dot + 1).toLowerCase();
  return extensions.some((e) => e.toLowerCase() === ext);
}

// How a filter reads in its list: the label with its extensions ("Görsel
// (.webp, .png)"); a filter for every file reads as its label alone.
export function filterText(filter) {
  const exts = filter.extensions || [];
  if (exts.length === 0 || exts.includes('*')) return filter.label;
  return `${filter.label} (${exts.map((e) => '.' + e).join(', ')})`;
}

const collator = new Intl.Collator('tr', { numeric: true, sensitivity: 'base' });

// Folders first, then files, each in Turkish alphabetical order with numbers
// compared as numbers ("2" before "10").
export function sortEntries(entries) {
  return [...entries].sort((a, b) => (a.folder === b.folder ? collator.compare(a.name, b.name) : a.folder ? -1 : 1));
}

// The folders from the root down to `path`, each as its name and path, for
// the location line: '/home/ada' gives '/', 'home', 'ada'.
export function crumbs(path) {
  const out = [{ name: '/', path: '/' }];
  let at = '';
  for (const part of path.split('/').filter(Boolean)) {
    at += '/' + part;
    out.push({ name: part, path: at });
  }
  return out;
}

// The part of a file name before its extension, for selecting it in a save
// dialog's field: 'Moda Konut.xlsx' gives 9; a name without an extension
// (or a hidden one like '.profile') its whole length.
export function stemLength(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

// Characters that change how the text around them is drawn or are not drawn
// at all: the controls (C0, DEL, C1), the direction marks, embeddings,
// overrides and isolates, and the zero-width ones. A name holding one may
// read as another ("\u202Egpj.xlsx" shows as "xslx.jpg").
const HIDDEN_CHARS = /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/gu;

// Whether `text` holds such a character.
const HIDDEN_CHAR = new RegExp(HIDDEN_CHARS.source, 'u');
export function hasHiddenChars(text) {
  return HIDDEN_CHAR.test(String(text ?? ''));
}

// The written-out mark of the character `c`: "⟦U+202E⟧".
const markOf = (c) => '⟦U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '⟧';

// Whether the mark of the code point `hex` (four capital hexadecimal digits)
// stands for a character when read back: a hidden one, or "⟦" itself.
function readsBack(hex) {
  const c = String.fromCodePoint(parseInt(hex, 16));
  return c === '⟦' || hasHiddenChars(c);
}

// The hidden characters, and each "⟦" that begins what would read back as a
// mark ("⟦U+202E⟧" standing in a name as it is).
const WRITTEN_OUT = new RegExp(HIDDEN_CHARS.source + '|⟦(?=U\\+([0-9A-F]{4})⟧)', 'gu');

// `text` with each such character written out as a visible mark
// ("⟦U+202E⟧"), so that the real name reads as it is. A "⟦" of the name that
// begins what reads like a mark is written out too ("⟦U+27E6⟧"), so that the
// written form names one name only: realName gives back exactly `text`.
export function visibleName(text) {
  return String(text ?? '').replace(WRITTEN_OUT, (c, hex) => (hex === undefined || readsBack(hex) ? markOf(c) : c));
}

// Only the hidden characters of `text` written out, for text that is in the
// written form already but for what was just typed or pasted into it (the
// marks it holds stay marks).
export function writeOutHidden(text) {
  return String(text ?? '').replace(HIDDEN_CHARS, markOf);
}

// The other way: each written-out mark of such a character ("⟦U+202E⟧") or
// of "⟦" in `text` back to the character, so that a name shown written out
// and then edited still names the real file. Marks of other characters stay
// as they are.
export function realName(text) {
  return String(text ?? '').replace(/⟦U\+([0-9A-F]{4})⟧/g,
    (mark, hex) => (readsBack(hex) ? String.fromCodePoint(parseInt(hex, 16)) : mark));
}
