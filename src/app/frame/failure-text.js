// The words a screen shows for a failed command. The back end's failure
// texts keep the forms that code and support read: a failure on the way to
// the server reads "ağ hatası: " (or "Bağlantı yok: ") with the back end's
// words for what happened (NETWORK_WORDS; texts of earlier versions hold
// the HTTP client's English description instead), and a server's refusal
// "{what failed} ({status} {reason}): {reply body}", the body often a JSON
// object. A user is told the same in Turkish words: the way's failure as it
// was, a refusal by what failed and the server's message (or, without one,
// what the status means). Any other text is already the program's own words
// and stays as it is. Pure: no DOM.
import { errorText } from './helpers.js';
import { OUTCOME_UNKNOWN_WORDS } from './write-outcome.js';
import { shortText } from './format.js';


// The back end's words for a failure on the way to the server or back
// (desktop/src/backend/network_failure.hpp, in its order): no connection,
// the connection broke, the answer was cut, no answer in time, no secure
// connection, the server's error page, a proxy's error page, the network's
// web page, an answer that cannot be read. The server's and the proxy's
// error pages come as the body of a refusal; the others after "ağ hatası: ",
// "Bağlantı yok: " or bare.
export const NETWORK_WORDS = [
  'çevrimdışı — sunucuya bağlanılamadı',
  'sunucuyla bağlantı koptu',
  'sunucunun yanıtı yarıda kesildi',
  'sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin',
  'güvenli bağlantı kurulamadı — bağlı olduğunuz ağ araya giriyor olabilir',
  'sunucu veri yerine bir hata sayfası gönderdi',
  'ağdaki ara sunucu (proxy) bir hata sayfası gönderdi',
  "ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir",
  'sunucunun yanıtı okunamadı',
];
// An earlier version's English description of a lost connection or of a
// time-out reads as these.
const [OFFLINE_WORDS, , , SLOW_WORDS] = NETWORK_WORDS;
// No way to the server at all (no connection, or no answer in time):
// offline. A connection that broke and an answer cut short reached the
// server; they are said as they happened.
export const UNREACHED_WORDS = [OFFLINE_WORDS, SLOW_WORDS];
// An error page sent in the answer's place, the server's or a proxy's.
export const PAGE_WORDS = NETWORK_WORDS.slice(5, 7);
// An answer that came whole but could not be read says nothing of the
// connection.
const GARBLED_WORDS = NETWORK_WORDS[8];

// What a status means, for a refusal that brings no message of its own (or
// whose message is no user's reading: a 401's, a server fault's, one that
// is not Turkish).
function statusWords(status) {
  if (status === 401) return 'oturum doğrulanamadı — yeniden giriş yapmanız gerekebilir';
  if (status === 403) return 'bu işlem için yetkiniz yok';
  if (status === 404) return 'sunucuda bulunamadı';
  if (status === 408 || status === 504) return SLOW_WORDS;
  if (status === 409) return 'sunucudaki kayıtla çakışıyor';
  if (status === 413) return 'dosya sunucunun kabul ettiği boyutu aşıyor';
  // Only a download that goes on where it stopped asks for a part of a
  // file: the part kept here does not match the server's file.
  if (status === 416) return 'yarıda kalan indirme sunucudaki dosyayla uyuşmuyor — yeniden deneyin';
  if (status === 429) return 'çok fazla istek — biraz sonra yeniden deneyin';
  if (status >= 500) return 'sunucuda bir hata oluştu';
  return 'sunucu isteği kabul etmedi';
}

// The message a reply body carries: a JSON object's `message` (or the
// sign-in service's `msg`, `error_description`, `error`), when it is text.
function bodyMessage(body) {
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  for (const key of ['message', 'msg', 'error_description', 'error']) {
    const m = value[key];
    if (typeof m === 'string' && m.trim()) return m.trim();
  }
  return null;
}

// The longest server message shown; the whole text stays in the log.
const MESSAGE_LIMIT = 300;
// A message is cut between whole characters as a reader sees them.
const bounded = (m) => shortText(m, MESSAGE_LIMIT);

// Whether a server's message is Turkish, so that it can be shown as it
// stands. The hosted service's own refusals are English ("permission denied
// for table profiles", "Request Entity Too Large", "Rate limit exceeded,
// retry in 30 s"); the messages the backend's procedures write are Turkish.
// A message is Turkish when it holds a letter of the Turkish alphabet that
// English has not (ç ğ ı ö ş ü, İ) or a common Turkish word, also written
// without those letters ("Bu kod gecersiz"), and no common English word
// (an English refusal that quotes a Turkish name, "Key (slug)=(çam) already
// exists", is English). Words that are Turkish too ("not", "on", "at",
// "can", "an") are no English evidence. Anything that cannot be told Turkish this way (a
// bare code, an unknown language) counts as not Turkish: its status is said
// in words instead, and the whole text stays in the detail line and the log.
const TURKISH_LETTERS = /[çğıöşüÇĞİÖŞÜ]/;
const TURKISH_WORDS = new Set([
  'acik', 'ad', 'adi', 'adres', 'adresi', 'alan', 'alinamadi', 'ama', 'artik', 'bir', 'bos', 'bu', 'buyuk',
  'cok', 'daha', 'degil', 'deneyin', 'dosya', 'eksik', 'erisim', 'fazla', 'gecersiz', 'gerekli', 'hata',
  'hatali', 'icin', 'ile', 'istek', 'izin', 'kayit', 'kod', 'kodu', 'kullanici', 'lutfen', 'marka', 'mevcut',
  'olamaz', 'olarak', 'olmali', 'once', 'sonra', 'sunucu', 'tekrar', 'urun', 'var', 've', 'yasak', 'yetki',
  'yetkisi', 'yok', 'zaten', 'zorunlu',
]);
const ENGLISH_WORDS = new Set([
  'the', 'of', 'for', 'to', 'in', 'is', 'are', 'was', 'were', 'be', 'been', 'and', 'or', 'with', 'by',
  'from', 'this', 'that', 'has', 'have', 'does', 'cannot', 'could', 'must', 'should', 'will', 'would', 'too',
  'already', 'exists', 'exceeded', 'denied', 'found', 'invalid', 'retry', 'permission', 'please', 'your',
  'you', 'allowed', 'request', 'entity', 'error', 'failed', 'missing', 'unauthorized', 'forbidden',
]);
// Turkish letters folded to their Latin look-alikes, for the Turkish word
// list (a word written without them: "gecersiz").
const FOLD = { ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u' };
// A name in quotes ("…", “…”, «…», '…' after a blank) is the user's or a
// record's, in any language: no evidence either way.
const QUOTED = /"[^"]*"|“[^”]*”|«[^»]*»|(?<![\p{L}\p{N}])['‘][^'’]*['’]/gu;
// The suffix a Turkish word or number takes after an apostrophe
// ("1001'in", "Nordvik'e"): no word of its own.
const SUFFIX = /['’]\p{L}+/gu;
export function isTurkish(message) {
  const text = String(message).replace(QUOTED, ' ').replace(SUFFIX, '');
  // Lower-cased the Turkish way (I → ı, İ → i): a word holding a letter that
  // English has not is a Turkish word, never an English one ("iş" is no "is").
  const words = text.match(/\p{L}+/gu) || [];
  const english = words.some((w) => !TURKISH_LETTERS.test(w) && ENGLISH_WORDS.has(w.toLowerCase()));
  if (english) return false;
  return TURKISH_LETTERS.test(text)
    || words.some((w) => TURKISH_WORDS.has(w.toLocaleLowerCase('tr').replace(/[çğıöşü]/g, (c) => FOLD[c])));
}

// The message a refusal's text holds when the command took it out of the
// reply body already (most consoles' commands do): one plain line, no
// markup or JSON, not a proxy's bare reason phrase, not a long page.
function plainMessage(body, reason) {
  const m = body.trim();
  if (!m || /[<>{}[\]\r\n]/.test(m) || m.length > 4 * MESSAGE_LIMIT) return null;
  if (m.toLowerCase() === reason.toLowerCase()) return null;
  return m;
}

const balanced = (text) => (text.match(/\(/g) || []).length === (text.match(/\)/g) || []).length;

// "{label} ({status} {reason}){ — hint}{: body}{ [401]}": the label and the
// words; null for a text of another form (a label holding " · " is a list
// of failures, said part by part below). The reason is HTTP's English
// phrase (or "<unknown status code>"), which a label's own parentheses
// ("Koltuk (400 cm)") never are.
const REFUSAL = /^([\s\S]+?) \(([3-5]\d\d) ([A-Z][A-Za-z' -]*|<unknown status code>)\)( — [^:]+)?(?:: ([\s\S]*))?$/;
function refusalWords(text) {
  const m = REFUSAL.exec(text.replace(/ \[401\]$/, ''));
  if (!m) return null;
  const [, label, code, reason, hint, body = ''] = m;
  if (!balanced(label) || label.includes(' · ')) return null;
  // A plain message followed by " · " and another failure is the first of
  // several joined failures, said part by part below.
  if (body.split(' · ').slice(1).some((part) => oneFailure(part) !== null)) return null;
  if (hint) return label + hint;
  // An error page in place of the server's answer: the back end's words
  // for whose page it was.
  if (PAGE_WORDS.includes(body.trim())) return `${label}: ${body.trim()}`;
  const status = Number(code);
  const given = status >= 400 && status < 500 && status !== 401 && status !== 408
    ? bodyMessage(body) ?? plainMessage(body, reason) : null;
  const message = given !== null && isTurkish(given) ? given : null;
  return `${label}: ${message === null ? statusWords(status) : bounded(message)}`;
}

// The HTTP layer's own description of a reply too large to keep or refused
// by where it was going.
const OWN_TRANSFER_WORDS = /^sunucunun yanıtı /;

// "[label: ]ağ hatası[ (key)][: description]" or "[label: ]Bağlantı yok:
// description": the label and the words; null otherwise.
// A status and its reason phrase, as a queued change's failure gives the
// server's answer after "Bağlantı yok: ".
const STATUS_DESCRIPTION = /^([1-5]\d\d) (?:[A-Z][A-Za-z' -]*|<unknown status code>)(?::|$)/;
const NETWORK = /^((?:[\s\S]*?: )?)(?:ağ hatası(?: \([^()]*\))?|Bağlantı yok)(?:: ([\s\S]*))?$/;
function networkWords(text) {
  const m = NETWORK.exec(text);
  if (!m) return null;
  const [, label, description = ''] = m;
  if (label.includes(' · ') || description.includes(' · ')) return null;
  // A reply that came but could not be taken is no lost connection: the
  // HTTP layer says so in words of its own.
  if (OWN_TRANSFER_WORDS.test(description)) return label + description;
  // The back end's own words for what happened; a server's failure that a
  // queued change met ("503 Service Unavailable: …") by what its status
  // means, the server having answered; any other description (an earlier
  // version's English) by its kind.
  if (NETWORK_WORDS.includes(description)) return label + description;
  const status = STATUS_DESCRIPTION.exec(description);
  if (status) return label + statusWords(Number(status[1]));
  return label + (/timed? ?out|zaman aşımı/i.test(description) ? SLOW_WORDS : OFFLINE_WORDS);
}

// "[label: ]{the HTTP client's description}": commands that pass the
// client's text on as it stands begin it with the client's name of the
// transport failure (a refused or unreachable server, a name that does not
// resolve, a time-out, a connection lost mid-way); the label and the words.
const CLIENT_FAILURE = new RegExp('^((?:[\\s\\S]*?: )??)(' + [
  "Couldn't resolve (?:proxy|host) name", "Couldn't connect to server", 'Timeout was reached',
  'Failed sending data to the peer', 'Failure when receiving data from the peer',
  'Server returned nothing \\(no headers, no data\\)', 'Transferred a partial file',
].join('|') + ')((?:: [\\s\\S]*)?)$');
function clientWords(text) {
  const m = CLIENT_FAILURE.exec(text);
  if (!m) return null;
  const [, label, name, description] = m;
  if (label.includes(' · ') || description.includes(' · ')) return null;
  return label + (name === 'Timeout was reached' ? SLOW_WORDS : OFFLINE_WORDS);
}

// A refusal first: its body may quote a lost connection of the server's own.
const oneFailure = (text) => refusalWords(text) ?? networkWords(text) ?? clientWords(text);

// Whether a command's failure text says that the way to the server failed
// (no connection, a broken or cut answer, no answer in time, the network's
// own page), bare or after what failed: nothing of the server's, which a try
// once the connection is back may change. An answer that came whole but
// could not be read, and a reply too large to keep, are no lost connection.
export function connectionFailure(raw) {
  const text = raw === undefined || raw === null ? '' : String(raw);
  if (refusalWords(text) !== null) return false;
  const words = networkWords(text) ?? clientWords(text) ?? bareNetworkWords(text);
  if (words === null || words.endsWith(GARBLED_WORDS)) return false;
  return NETWORK_WORDS.some((w) => words.endsWith(w));
}

// Why a failure happened, in the few words of a badge: for a failure on the
// way ("[label: ]ağ hatası: {words}", "Bağlantı yok: {words}") the back end's
// words for what happened, to their dash ("sunucuyla bağlantı koptu", not
// "Bağlantı yok", for an answer lost after the request was sent); for a
// server's failure that a queued change met ("Bağlantı yok: 503 Service
// Unavailable: {body}") what its status means, with the number; null for a
// text of another form (an earlier version's English among them).
export function shortReason(raw) {
  const m = NETWORK.exec(raw === undefined || raw === null ? '' : String(raw));
  const description = m ? m[2] ?? '' : '';
  const status = STATUS_DESCRIPTION.exec(description);
  if (status) return `${statusWords(Number(status[1])).split(' — ')[0]} (${status[1]})`;
  return NETWORK_WORDS.includes(description) ? description.split(' — ')[0] : null;
}

// "[label: ]{words}": the back end's words passed on without "ağ hatası"
// (the commands that answer the HTTP client's text as it stands).
function bareNetworkWords(text) {
  return NETWORK_WORDS.some((w) => text === w || text.endsWith(': ' + w)) ? text : null;
}

// `raw` (a command's failure text) → {text, detail}: the words to show, and
// the raw text for a detail line when the words differ from it (else null).
// Warnings that join several failures with " · " are said part by part.
export function failureWords(raw) {
  const text = raw === undefined || raw === null ? '' : String(raw);
  let words = oneFailure(text);
  if (words === null && text.includes(' · ')) {
    const parts = text.split(' · ');
    const said = parts.map((p) => oneFailure(p) ?? p);
    if (said.some((p, i) => p !== parts[i])) words = said.join(' · ');
  }
  return words === null || words === text ? { text, detail: null } : { text: words, detail: text };
}

// A failure's words where they begin a line of their own (a toast's text):
// the program's words begin with a capital, as a sentence does ("Ağ, veri
// yerine…", "Sunucuyla bağlantı koptu"). A text of another kind (a name, a
// path, a server's own message) stays as it was written.
export function lineWords(raw) {
  const said = failureWords(raw);
  const own = said.detail !== null || NETWORK_WORDS.some((w) => said.text.startsWith(w));
  // Only a plain word is raised: a text that begins with a file's path or
  // name ("models/…", "koltuk.max") or a name of mixed case stays.
  if (!own || !/^\p{Ll}+(?=[\s,;:—]|$)/u.test(said.text)) return said.text;
  return said.text.charAt(0).toLocaleUpperCase('tr-TR') + said.text.slice(1);
}

// The words of a rejected command's failure (`err` as a caller catches it).
export function failureText(err) {
  return failureWords(errorText(err)).text;
}

// "{label}: {failure}" in words, for a line that names what failed before a
// command's failure text. Many commands begin their text with the same
// label ("koleksiyonlar alınamadı (500 …): …"): the label is then said
// once, in the line's own case.
export function failureAfter(label, err) {
  const raw = errorText(err);
  // A write whose result is not known did not fail: its words name it and
  // say how to see it, after no label of a failure.
  if (raw.includes(OUTCOME_UNKNOWN_WORDS)) return failureWords(raw).text;
  const rest = raw.slice(label.length);
  const named = raw.slice(0, label.length).toLocaleLowerCase('tr') === label.toLocaleLowerCase('tr') &&
    /^(?:$| \(|: | — )/.test(rest);
  return failureWords(named ? label + rest : `${label}: ${raw}`).text;
}

// "{label}: {failure}" in words (the failure alone without `label`) for a
// command whose refusal puts the server's message first, "{message}
// ({status} {reason})", with no label of its own (the brand registry's
// procedures): said as a refusal of `label`, by the same rule for server
// texts as every other refusal.
const MESSAGE_FIRST = /^([\s\S]*) \(([3-5]\d\d) ([A-Z][A-Za-z' -]*|<unknown status code>)\)$/;
export function failureOfMessageFirst(label, err) {
  const raw = errorText(err);
  const m = MESSAGE_FIRST.exec(raw);
  const named = label || '-';
  const words = m && balanced(m[1]) ? refusalWords(`${named} (${m[2]} ${m[3]}): ${m[1]}`) : null;
  if (words !== null) return label ? words : words.slice(named.length + 2);
  return label ? failureAfter(label, err) : failureText(err);
}
