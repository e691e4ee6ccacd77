// The status bar's catalogue line (#footSync): what the open brand's last
// synchronisation found ("katalog güncel · 314 ürün", "senkron başarısız"…)
// while the page reaches the server. Once the page knows that the
// connection is lost, what was found before is no longer known to hold: the
// line says that the server cannot be reached, and when the brand's
// catalogue was last synchronised in this session (or that it could not be
// checked). It follows the connection as the rest of the page knows it
// (connection.js) and comes back with it. What a synchronisation found holds
// for the hour the catalogue's full refresh is due in: once that has passed
// without a newer one, the line tells when the catalogue was last
// synchronised instead.
import { trDateTime } from './helpers.js';
import { connectionIsLost, onConnectionChange } from './connection.js';

export const LOST_TEXT = 'sunucuya ulaşılamıyor';
// How long what a synchronisation found is told as holding; the open
// brand's full refresh falls due after as long.
export const SYNC_HOLDS_MS = 3600 * 1000;

// When something happened, on both of the page's clocks: the wall clock (to
// tell the time) and the monotonic one (which a clock set by hand does not
// move).
export function pageStamp() {
  return { wall: Date.now(), mono: typeof performance !== 'undefined' ? performance.now() : Date.now() };
}

// How long ago `stamp` was taken: the longer of the two clocks' readings, so
// that neither a clock set back nor a computer's sleep (which the monotonic
// clock of the page does not count) makes an old stamp look young. Infinity
// for no stamp.
export function stampAge(stamp, now = pageStamp()) {
  if (!stamp) return Infinity;
  return Math.max(now.wall - stamp.wall, now.mono - stamp.mono);
}

// The line for the last outcome `text`, the time of the brand's last good
// synchronisation (`syncedAt`, null when none in this session), whether the
// connection is lost and whether that synchronisation is older than
// SYNC_HOLDS_MS (`stale`: then an outcome it gave no longer holds).
export function syncLineText(text, syncedAt, lost, stale = false) {
  const when = syncedAt === null || syncedAt === undefined ? '' : trDateTime(syncedAt);
  if (lost) return `${LOST_TEXT} · ${when ? 'son senkron ' + when : 'katalog denetlenemedi'}`;
  if (stale && when) return 'son senkron ' + when;
  return text;
}

// `outcome`: the text tells what the last good synchronisation found.
const line = { slug: null, text: '', outcome: false };
// The time of each brand's last good synchronisation since the page loaded.
const syncedAt = new Map();

function draw() {
  const foot = typeof document === 'undefined' ? null : document.getElementById('footSync');
  if (!foot) return;
  const at = syncedAt.get(line.slug) ?? null;
  const stale = line.outcome && stampAge(at) > SYNC_HOLDS_MS;
  const text = syncLineText(line.text, at ? at.wall : null, connectionIsLost(), stale);
  if (foot.textContent !== text) foot.textContent = text;
}

// The outcome `text` for the open brand `slug`; `synced`: a synchronisation
// of it has just gone through (and the text is what it found).
export function showSyncLine(slug, text, { synced = false } = {}) {
  if (synced) syncedAt.set(slug, pageStamp());
  line.slug = slug;
  line.text = text;
  line.outcome = synced;
  draw();
}

// Draws the line again, for the time that has passed.
export const redrawSyncLine = draw;

let watching = false;
export function watchSyncLine() {
  if (watching) return;
  watching = true;
  onConnectionChange(draw);
}
