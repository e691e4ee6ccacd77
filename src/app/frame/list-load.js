// A list a screen loads from the back end stands in one of four states:
// loading, failed (with the reason in words), empty, or rows. A failed load
// is never drawn as an empty list and claims no count: the screen shows what
// could not be loaded and why, with a retry where it has one. The rows of
// the last good load may stay under a failed refresh of the same list (the
// same brand, the same user…), with a line that says they are the last
// loaded ones; a list loaded for another key starts unknown.
//
// Only the newest load of a list is drawn: each load gets its number when it
// begins, and the answer (or failure) of a load that another began after is
// dropped, however late it comes, so a slow retry that fails never replaces
// a newer good list.
//
// `listLoad()` keeps one list's record; `loadBegun` (which gives the load's
// number), `loadAnswered` and `loadFailed` move it; `listView` says what to
// draw, `knownCount` the count the list may claim. A list that keeps no rows
// of its own numbers its loads with `loadTurns()`, `nextLoad` and
// `isNewestLoad`. `listFailure` and `staleNote` are the drawn parts.
import { el, button } from './dom.js';
import { failureText } from './failure-text.js';

export const RETRY_LABEL = 'Yeniden dene';
export const STALE_TEXT = 'Gösterilenler son yüklenen liste; güncel olmayabilir.';

// The numbering of one list's loads.
export function loadTurns() {
  return { turn: 0 };
}

// A load begins: its number.
export function nextLoad(t) {
  t.turn += 1;
  return t.turn;
}

// Whether the load numbered `turn` is still the newest (no load began after
// it, and the list was not let go meanwhile): only its answer is drawn.
export function isNewestLoad(t, turn) {
  return turn === t.turn;
}

export function listLoad() {
  return { ...loadTurns(), key: undefined, rows: null, failure: null, loading: false };
}

// A load of the list for `key` begins: the rows of another key's list go.
// Answers the load's number, which its answer or failure carries.
export function loadBegun(s, key = null) {
  if (s.key !== key) {
    s.rows = null;
    s.failure = null;
  }
  s.key = key;
  s.loading = true;
  return nextLoad(s);
}

// The answer of the load numbered `turn`: taken (true) only when it is the
// newest; an older one changes nothing (false).
export function loadAnswered(s, rows, turn) {
  if (!isNewestLoad(s, turn)) return false;
  s.rows = Array.isArray(rows) ? rows : [];
  s.failure = null;
  s.loading = false;
  return true;
}

// `err` as a caller catches it; the words are kept. As `loadAnswered`.
export function loadFailed(s, err, turn) {
  if (!isNewestLoad(s, turn)) return false;
  s.failure = (err !== undefined && err !== null && failureText(err)) || 'bilinmeyen hata';
  s.loading = false;
  return true;
}

// What the screen draws: {kind, rows, failure}, `kind` one of "loading"
// (nothing known yet), "failed" (nothing to show but the failure), "stale"
// (the last good rows under a failed refresh), "empty" or "rows".
export function listView(s) {
  const rows = s.rows ?? [];
  if (s.failure !== null) return { kind: rows.length ? 'stale' : 'failed', rows, failure: s.failure };
  if (s.rows === null) return { kind: 'loading', rows, failure: null };
  return { kind: rows.length ? 'rows' : 'empty', rows, failure: null };
}

// The number of rows the list may claim, or null while it is not known
// (loading, or failed: the last good rows may no longer be all).
export function knownCount(s) {
  const v = listView(s);
  return v.kind === 'rows' || v.kind === 'empty' ? v.rows.length : null;
}

// In place of the list: "{what}" and the reason, with "Yeniden dene" when
// `retry` is given (it gets the button, disabled until the retry settles).
export function listFailure(what, failure, retry = null, className = '') {
  const box = el('div', 'list-failed' + (className ? ' ' + className : ''));
  box.setAttribute('role', 'alert');
  box.append(el('p', 'list-failed-title', what), el('p', 'list-failed-why', failure));
  if (retry) box.append(retryButton(retry));
  return box;
}

// Above the last good rows: they were not refreshed, and why.
export function staleNote(what, failure, retry = null) {
  return staleLine(`${what}: ${failure}. ${STALE_TEXT}`, retry);
}

// Above what was last loaded: `text`, which says why it may be old, with
// "Yeniden dene" when `retry` is given.
export function staleLine(text, retry = null) {
  const line = el('div', 'list-stale');
  line.setAttribute('role', 'status');
  line.append(el('span', 'list-stale-text', text));
  if (retry) line.append(retryButton(retry));
  return line;
}

function retryButton(retry) {
  const b = button(RETRY_LABEL, 'btn-mini list-retry');
  b.addEventListener('click', async () => {
    b.disabled = true;
    try {
      await retry();
    } catch {
      // the screen draws a failed retry itself
    } finally {
      if (b.isConnected) b.disabled = false;
    }
  });
  return b;
}
