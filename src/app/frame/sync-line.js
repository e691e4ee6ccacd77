// The status bar's catalogue line (#footSync): what the open brand's last
// synchronisation found ("katalog güncel · 314 ürün", "senkron başarısız"…)
// while the page reaches the server. Once the page knows that the
// connection is lost, what was found before is no longer known to hold: the
// line says that the server cannot be reached, and when the brand's
// catalogue was last synchronised in this session (or that it could not be
// checked). It follows the connection as the rest of the page knows it
// (connection.js) and comes back with it.
import { trDateTime } from './helpers.js';
import { connectionIsLost, onConnectionChange } from './connection.js';

export const LOST_TEXT = 'sunucuya ulaşılamıyor';

// The line for the last outcome `text`, the time of the brand's last good
// synchronisation (`syncedAt`, null when none in this session) and whether
// the connection is lost.
export function syncLineText(text, syncedAt, lost) {
  if (!lost) return text;
  const when = syncedAt === null || syncedAt === undefined ? '' : trDateTime(syncedAt);
  return `${LOST_TEXT} · ${when ? 'son senkron ' + when : 'katalog denetlenemedi'}`;
}

const line = { slug: null, text: '' };
// The time of each brand's last good synchronisation since the page loaded.
const syncedAt = new Map();

function draw() {
  const foot = typeof document === 'undefined' ? null : document.getElementById('footSync');
  if (foot) foot.textContent = syncLineText(line.text, syncedAt.get(line.slug) ?? null, connectionIsLost());
}

// The outcome `text` for the open brand `slug`; `synced`: a synchronisation
// of it has just gone through.
export function showSyncLine(slug, text, { synced = false } = {}) {
  if (synced) syncedAt.set(slug, Date.now());
  line.slug = slug;
  line.text = text;
  draw();
}

let watching = false;
export function watchSyncLine() {
  if (watching) return;
  watching = true;
  onConnectionChange(draw);
}
