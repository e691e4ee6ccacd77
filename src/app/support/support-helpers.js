// The support window's pure rules: status labels, the draft built from the
// form's values, the length rules of subject and description, the screenshot
// check of a chosen file and the media type of a stored screenshot.
import { dateText } from '../frame/format.js';

export const SUPPORT_STATUS_LABEL = Object.freeze({
  new: 'Yeni',
  reviewing: 'İnceleniyor',
  waiting_user: 'Yanıtınız bekleniyor',
  resolved: 'Çözüldü',
});

// The administrator's picker: value and label, in order.
export const SUPPORT_STATUS_OPTIONS = Object.freeze([
  ['new', 'Yeni'],
  ['reviewing', 'İnceleniyor'],
  ['waiting_user', 'Kullanıcı bekleniyor'],
  ['resolved', 'Çözüldü'],
]);

export const SUPPORT_CATEGORIES = Object.freeze([
  ['product', 'Ürün / model'],
  ['texture', 'Texture'],
  ['max', '3ds Max aktarımı'],
  ['access', 'Giriş / erişim'],
  ['catalog', 'Katalog / senkronizasyon'],
  ['suggestion', 'Öneri'],
  ['other', 'Diğer'],
]);

export const SUPPORT_IMAGE_MAX = 5 * 1024 * 1024;
export const SUPPORT_IMAGE_TYPES = Object.freeze(['image/png', 'image/jpeg', 'image/webp']);

// A status as the list shows it; an unknown one as it comes.
export function statusLabel(status) {
  return Object.hasOwn(SUPPORT_STATUS_LABEL, status) ? SUPPORT_STATUS_LABEL[status] : String(status ?? '');
}

// The second line of a ticket's head: status, date and the waiting note.
export function ticketMetaLine(ticket, waiting) {
  const date = typeof ticket.created_at === 'string' ? dateText(ticket.created_at) : '';
  return statusLabel(ticket.status) + ' · ' + date + (waiting ? ' · Görsel bekliyor' : '');
}

// Whether a chosen file may be the ticket's screenshot.
export function acceptableImage(file) {
  return !!file && file.size <= SUPPORT_IMAGE_MAX && SUPPORT_IMAGE_TYPES.includes(file.type);
}

// The media type of a picture from its first bytes (PNG, JPEG or WebP),
// whatever its name or declared type says; null for anything else.
export function pictureMime(bytes) {
  const b = bytes || [];
  const starts = (sig, at = 0) => sig.every((v, i) => b[at + i] === v);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
  return null;
}

// Who wrote a message of a ticket's thread, as its reader sees it: the
// ticket's own writer is "Siz" to a user (an administrator, who reads every
// ticket, sees "Kullanıcı"); everyone else is "Destek". `own` marks the
// messages of the ticket's writer.
export function messageAuthor(message, ticket, role) {
  const own = !!message && !!ticket && typeof ticket.profile_id === 'string' && ticket.profile_id !== ''
    && message.sender_profile_id === ticket.profile_id;
  if (!own) return { name: 'Destek', own: false };
  return { name: role === 'admin' ? 'Kullanıcı' : 'Siz', own: true };
}

// The media type of a stored screenshot, from its path's ending.
export function imageMimeForPath(path) {
  const p = String(path ?? '');
  if (p.endsWith('.png')) return 'image/png';
  if (p.endsWith('.webp')) return 'image/webp';
  return 'image/jpeg';
}

// The draft of the form's values. `selectedSku` and `products` give the
// product selected in the catalogue, if any.
export function buildDraft(values, selectedSku, products) {
  const product = selectedSku ? (products || []).find((p) => p && p.sku === selectedSku) : null;
  const job = String(values.job ?? '').trim();
  return {
    category: values.category,
    subject: String(values.subject ?? '').trim(),
    description: String(values.description ?? '').trim(),
    product_id: product && typeof product.id === 'string' ? product.id : null,
    project_id: values.project ? values.project : null,
    job_id: job ? job : null,
    include_diagnostics: !!values.diagnostics,
  };
}

// Whether a ticket carries a 3ds Max diagnostics report.
export function maxReportOf(ticket) {
  const d = ticket && ticket.diagnostics;
  return d && typeof d === 'object' && !Array.isArray(d) && d.max_bridge && typeof d.max_bridge === 'object'
    ? d.max_bridge
    : null;
}

// The subject and the description as the ticket takes them: trimmed, 3 to
// 160 and 10 to 5000 characters. The refusals as [field id, text], for the
// messages at the fields; empty when both pass.
export const SUPPORT_LIMITS = Object.freeze({ supportSubject: [3, 160], supportDescription: [10, 5000] });
export function supportFieldProblems(values) {
  const out = [];
  for (const [id, [min, max]] of Object.entries(SUPPORT_LIMITS)) {
    const n = [...String(values[id] ?? '').trim()].length;
    if (n === 0) out.push([id, 'Bu alanı doldurun.']);
    else if (n < min) out.push([id, `En az ${min} karakter girin (şu an ${n}).`]);
    else if (n > max) out.push([id, `En çok ${max} karakter girin.`]);
  }
  return out;
}
