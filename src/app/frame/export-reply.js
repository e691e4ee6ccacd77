// The reply of a saved export (the project's workbook or catalogue, the
// presentation): {path, without_picture}, null when the dialog was
// cancelled; and what its toast says of it. Pure, so node:test loads it.

const list = (v) => (Array.isArray(v) ? v : []);

// The most items a toast names; the rest are counted.
const NAMED_ITEMS = 3;

// The saved file's path of the reply; null when the dialog was cancelled.
export function savedExportPath(reply) {
  return reply && typeof reply === 'object' && typeof reply.path === 'string' && reply.path ? reply.path : null;
}

// What the toast of a saved file says of the items it shows without a
// picture, whatever the reason (none cached or fetched, none readable, the
// catalogue not here, no access): which ones, by SKU and name, the first
// few named and the rest counted. '' when none.
export function withoutPictureNote(reply) {
  const items = list(reply && reply.without_picture);
  if (!items.length) return '';
  const named = items.slice(0, NAMED_ITEMS).map((i) => {
    const sku = typeof i?.sku === 'string' ? i.sku.trim() : '';
    const name = typeof i?.name === 'string' ? i.name.trim() : '';
    return sku && name ? `${sku} (${name})` : sku || name || 'adı olmayan kalem';
  });
  const rest = items.length - named.length;
  const which = rest > 0 ? `${named.join(', ')} ve ${rest} kalem daha` : named.join(', ');
  return `Görseli alınamayan ${items.length} kalem dosyada görselsiz: ${which}.`;
}

// The second line of the toast of a saved file: its path, then the notes
// that are not empty.
export function savedFileLine(path, ...notes) {
  const said = notes.filter(Boolean).join(' ');
  return said ? `${path} — ${said}` : path;
}
