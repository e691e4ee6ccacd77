// The assistant's pure rules: the history kept in local storage (its key,
// reading it back with everything unknown dropped, thread titles), the least
// time a pending answer stays on screen, the notices of the standard
// answers, and the reading of result rows and stored pictures.

export const HISTORY_PREFIX = 'tarn-ai-history-v1:';
export const TITLE_MAX = 60;
export const DRAFT_MAX = 4000;
export const NEW_THREAD_TITLE = 'Yeni sohbet';
export const MIN_PRESENTATION_MS = Object.freeze({ text: 1100, visual: 1400, moodboard: 1800, index: 800 });
export const POLL_MS = 30000;
export const DRAFT_SAVE_MS = 300;
export const IMAGE_URL_MAX = 300000;

// The scope of a history: the signed-in user as the page holds it (or
// "local") and the brand's slug, as the JSON text of the pair.
export function scopeOf(user, slug) {
  return JSON.stringify([user ?? 'local', slug]);
}

export function storageKey(scope) {
  return HISTORY_PREFIX + scope;
}

export function emptyHistory() {
  return { version: 1, activeId: null, threads: [] };
}

function cleanThread(t) {
  if (!t || typeof t !== 'object') return null;
  if (typeof t.id !== 'string' || typeof t.title !== 'string') return null;
  if (typeof t.updatedAt !== 'number' || !Number.isFinite(t.updatedAt)) return null;
  if (!Array.isArray(t.messages)) return null;
  const thread = {
    ...t,
    draft: typeof t.draft === 'string' ? t.draft.slice(0, DRAFT_MAX) : '',
    messages: t.messages.filter((m) => m && (m.role === 'user' || m.role === 'assistant') && typeof m.text === 'string'),
    mode: t.mode === 'moodboard' ? 'moodboard' : 'visual',
  };
  if (!t.lastFilters || typeof t.lastFilters !== 'object' || Array.isArray(t.lastFilters)) delete thread.lastFilters;
  return thread;
}

// The stored text read back: {history, error}. A missing value gives an empty
// history; text that is not JSON gives an empty history and error true; a
// value of another version or shape gives an empty history.
export function readHistory(text) {
  const history = emptyHistory();
  if (text === null || text === undefined) return { history, error: false };
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { history, error: true };
  }
  if (!value || value.version !== 1 || !Array.isArray(value.threads)) return { history, error: false };
  history.threads = value.threads.map(cleanThread).filter(Boolean);
  const active = history.threads.find((t) => t.id === value.activeId);
  history.activeId = active ? active.id : history.threads[0]?.id ?? null;
  return { history, error: false };
}

export function newThread(id, now) {
  return { id, title: NEW_THREAD_TITLE, updatedAt: now, messages: [], mode: 'visual', draft: '' };
}

// The first 60 characters (UTF-16 units) of the first user message, or
// "Yeni sohbet".
export function threadTitle(messages) {
  const first = messages.find((m) => m.role === 'user' && typeof m.text === 'string' && m.text);
  return first ? first.text.slice(0, TITLE_MAX) : NEW_THREAD_TITLE;
}

// Newest first.
export function threadsByDate(threads) {
  return [...threads].sort((a, b) => b.updatedAt - a.updatedAt);
}

const MONTHS = ['Oca', 'Şub', 'Mar', 'Nis', 'May', 'Haz', 'Tem', 'Ağu', 'Eyl', 'Eki', 'Kas', 'Ara'];
export function shortDate(ms) {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

// How long to wait before showing an answer that arrived at `now` for a
// request started at `start`: slower answers get no extra delay.
export function presentationDelay(kind, start, now) {
  return Math.max(0, (MIN_PRESENTATION_MS[kind] ?? 0) - (now - start));
}

export const NOTICES = Object.freeze({
  not_configured: 'AI bağlantısı henüz yapılandırılmamış. Standart yanıt gösteriliyor.',
  rate_limited: 'AI kullanım limitine ulaşıldı. Standart yanıt gösteriliyor.',
  invalid_key: 'AI bağlantı anahtarı doğrulanamadı. Standart yanıt gösteriliyor.',
  access_denied: 'AI hizmetine erişim sağlanamadı. Standart yanıt gösteriliyor.',
  model_unavailable: 'AI modeli şu anda kullanılamıyor. Standart yanıt gösteriliyor.',
  request_rejected: 'AI hizmeti isteği kabul etmedi. Standart yanıt gösteriliyor.',
  unavailable: 'AI bağlantısından yanıt alınamadı. Standart yanıt gösteriliyor.',
});

export function noticeText(code) {
  return typeof code === 'string' && Object.hasOwn(NOTICES, code) ? NOTICES[code] : null;
}

// The product ids of an answer's rows: a text, or an object's text `id`.
export function resultIds(rows) {
  if (!Array.isArray(rows)) return [];
  const ids = [];
  for (const row of rows) {
    if (typeof row === 'string') ids.push(row);
    else if (row && typeof row === 'object' && typeof row.id === 'string') ids.push(row.id);
  }
  return ids;
}

// The bubble text of a result answer.
export function resultsText(answer, type, count) {
  if (answer && typeof answer.message === 'string' && answer.message) return answer.message;
  if (count === 0) return 'Eşleşen ürün bulunamadı.';
  return type === 'moodboard' ? 'Mekâna uygun kategori seçkisi:' : 'Aktif markadan bulduğum ürünler:';
}

// A stored picture is shown only as a JPEG data URL of Base64 characters,
// shorter than 300,000 characters.
export function isShowableImage(url) {
  return typeof url === 'string' && url.length < IMAGE_URL_MAX && /^data:image\/jpeg;base64,[A-Za-z0-9+/]*={0,2}$/.test(url);
}

// The media type of a file name's extension, or null.
export function mimeForName(name) {
  const m = /\.([^./\\]+)$/.exec(String(name ?? ''));
  if (!m) return null;
  const ext = m[1].toLowerCase();
  if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
  if (ext === 'png') return 'image/png';
  if (ext === 'webp') return 'image/webp';
  return null;
}
