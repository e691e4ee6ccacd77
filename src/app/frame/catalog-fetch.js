// A catalogue that a command brings in before it can go on (an export of a
// project holding an item of a brand never opened on this computer): the
// back end sends the event `catalog-fetch` as each fetch starts ("start")
// and ends ("done", or "failed" with `error`), with the brand's `name` and
// the `projectId` it is for. The fetch takes as long as the whole catalogue
// does, so the screen that waits says what is fetched, and a failure is told.
import { events, toast } from './frame.js';
import { failureText } from './failure-text.js';
import { CATALOG_ABSENT_TEXT } from './item-catalogs.js';

export const CATALOG_FETCH_EVENT = 'catalog-fetch';
// Sent with the brand's slug (`brand`) whenever a synchronisation of any
// brand has stored its catalogue, whoever asked for it.
export const CATALOG_SYNCED_EVENT = 'catalog-synced';

export function catalogFetchText(name) {
  return `${name} kataloğu alınıyor…`;
}

export function catalogFailTitle(name) {
  return `${name} kataloğu alınamadı`;
}

// What one event of `projectId` means for the waiting screen: {text} while
// a fetch runs, {text: ''} when it is over, with {failure: [title, line]}
// when it failed; null for an event of another project or of no known
// phase.
export function catalogFetchStep(payload, projectId) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (p.projectId !== projectId) return null;
  const name = typeof p.name === 'string' && p.name.trim() ? p.name.trim() : String(p.brand ?? '');
  if (p.phase === 'start') return { text: catalogFetchText(name) };
  if (p.phase === 'done') return { text: '' };
  if (p.phase === 'failed') {
    return { text: '', failure: [catalogFailTitle(name), typeof p.error === 'string' ? p.error : ''] };
  }
  return null;
}

// What a file made after failed fetches says of them, for the toast that
// reports the file (which takes the place of each failure's own toast):
// whose catalogue could not be fetched and why, and that the items of those
// brands stand in the file as not on this computer. '' when none failed.
// `failures`: the [title, line] pairs of the failed fetches.
export function catalogFetchNote(failures) {
  if (!failures.length) return '';
  const said = failures.map(([title, line]) => (line ? `${title}: ${failureText(line)}` : title));
  const which = failures.length === 1 ? 'bu markanın' : 'bu markaların';
  return `${said.join(' · ')}. Dosyada ${which} ürünleri için “${CATALOG_ABSENT_TEXT}” yazıyor.`;
}

// Listens while a command for `projectId` runs: `show(text)` with the
// progress line as a fetch starts and with '' as it ends; a failure is also
// told in a toast. Answers the function that stops listening, which also
// ends a progress line still shown; its `failures` holds the [title, line]
// pair of each fetch that failed meanwhile.
export function watchCatalogFetch(projectId, show) {
  let shown = false;
  const failures = [];
  const stop = events ? events.listen(CATALOG_FETCH_EVENT, (e) => {
    const step = catalogFetchStep(e && e.payload, projectId);
    if (!step) return;
    shown = !!step.text;
    show(step.text);
    if (step.failure) {
      failures.push(step.failure);
      toast(...step.failure);
    }
  }) : null;
  const stopWatching = () => {
    if (stop) stop();
    if (shown) show('');
    shown = false;
  };
  stopWatching.failures = failures;
  return stopWatching;
}
