// How a screen writes a size, a product's dimensions and a date: the Turkish
// way everywhere (decimal comma, thousands dots, day.month.year). Every area
// imports these (helpers.js passes `sizeText` and the date on as well)
// instead of formatting numbers and dates itself. Pure: no DOM, no globals,
// so node:test can load it. The back end's files (PDFs, CSVs) keep their own
// fixed notation, with the days where the user is (localDay, localStamp).

// One number format per count of decimals, made once: a grid of cards writes
// hundreds of dimensions at a time, and `toLocaleString` would build the
// locale's format anew for each.
const formats = new Map();
function tr(value, digits) {
  let f = formats.get(digits);
  if (!f) {
    f = new Intl.NumberFormat('tr-TR', { maximumFractionDigits: digits });
    formats.set(digits, f);
  }
  return f.format(value);
}

// A file size given in MB, written the Turkish way: a decimal comma and
// thousands dots, in KB below 1 MB ("3,1 KB", "12,5 MB"); null for a value
// that is not a size.
export function sizeText(mb) {
  if (typeof mb !== 'number' || !Number.isFinite(mb) || mb < 0) return null;
  const [value, unit] = mb < 1 ? [mb * 1024, 'KB'] : [mb, 'MB'];
  return tr(value, 1) + ' ' + unit;
}

// A byte count as `sizeText` writes it ("1,2 MB", "3,1 KB"); null for a
// value that is no byte count.
export function bytesText(bytes) {
  return typeof bytes === 'number' && Number.isFinite(bytes) && bytes >= 0 ? sizeText(bytes / 1048576) : null;
}

// One dimension in centimetres with at most two decimals ("82,5"); `missing`
// for a value that is no number.
export function dimText(value, missing = '?') {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return missing;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? tr(n, 2) : missing;
}

// Width, depth and height joined by `sep` ("82,5×80×78"); a missing one
// reads `missing`.
export function dimsText(w, d, h, { sep = '×', missing = '?' } = {}) {
  return [w, d, h].map((v) => dimText(v, missing)).join(sep);
}

const pad = (n) => String(n).padStart(2, '0');

// A date as day.month.year with two-digit day and month ("05.12.2026"). A
// calendar date ("2026-12-15", as the back end writes a day) is that day; a
// time stamp is its local date. The empty text when the value is missing or
// no valid date.
export function dateText(value) {
  if (value === undefined || value === null || value === '') return '';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(value));
  const d = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  if (day && (d.getMonth() !== Number(day[2]) - 1 || d.getDate() !== Number(day[3]))) return '';
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// The local day of a time (a time stamp, or milliseconds) as "YYYY-MM-DD":
// the day where the user is, which the screens show too. A calendar date is
// that day; the empty text for what is no time.
export function localDay(value) {
  if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value)) return dateText(value) ? value : '';
  const d = typeof value === 'number' || typeof value === 'string' ? new Date(value) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A time stamp as the same instant in the user's time zone, to the second,
// with its offset ("2026-12-16T00:25:00+03:00"), so that a file shows the
// day and time the screens show. Anything that is no time stamp (a calendar
// date, other text, null) is given back as it is.
export function localStamp(value) {
  if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(value)) return value;
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return value;
  const off = -d.getTimezoneOffset();
  const sign = off < 0 ? '-' : '+';
  const abs = Math.abs(off);
  return `${localDay(d.getTime())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

// What a day.month.year field holds ("15.12.2026", "5.1.2027", blanks around
// it allowed; a dot, slash or hyphen between the parts) as the calendar date
// "YYYY-MM-DD"; the empty text for an empty field; null for a text that is no
// existing day.
export function parseDayText(text) {
  const s = String(text ?? '').trim();
  if (s === '') return '';
  const m = /^(\d{1,2})[./-](\d{1,2})[./-](\d{4})$/.exec(s);
  if (!m) return null;
  const [dd, mm, yyyy] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(yyyy, mm - 1, dd);
  if (yyyy < 1000 || d.getFullYear() !== yyyy || d.getMonth() !== mm - 1 || d.getDate() !== dd) return null;
  return `${yyyy}-${pad(mm)}-${pad(dd)}`;
}

// The text cut to at most `limit` UTF-16 units, ending with "…" when cut: cut
// between whole characters as a reader sees them (an emoji with its skin
// tone or joined family, a flag, a letter with its marks); a first character
// longer than the limit is cut between code points.
export function shortText(text, limit) {
  const m = String(text ?? '');
  if (m.length <= limit) return m;
  let end = 0;
  for (const { index, segment } of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(m)) {
    if (index + segment.length > limit) break;
    end = index + segment.length;
  }
  if (end === 0) {
    for (const c of m) {
      if (end + c.length > limit) break;
      end += c.length;
    }
  }
  return m.slice(0, end) + '…';
}
