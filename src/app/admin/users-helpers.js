// The users console's pure rules: live grants, the list's second line, the
// role labels, a membership's state text and the expiry sent for a date.
import { bpTarih } from '../frame/helpers.js';
import { parseDayText } from '../frame/format.js';

const ROLE_LABELS = Object.freeze({
  admin: 'Platform yöneticisi',
  user: 'Kullanıcı',
  brand_admin: 'Marka yöneticisi (eski)',
  architect: 'Mimar (eski)',
});

export function roleLabel(role) {
  return Object.hasOwn(ROLE_LABELS, role) ? ROLE_LABELS[role] : String(role ?? '');
}

// Past its expiry: an expiry is set and earlier than now.
export function isExpired(m, now = Date.now()) {
  if (!m || !m.expires_at) return false;
  const t = Date.parse(m.expires_at);
  return Number.isFinite(t) && t < now;
}

export function isLive(m, now = Date.now()) {
  return m.status === 'active' && !isExpired(m, now);
}

const memberships = (user) => (Array.isArray(user && user.brand_memberships) ? user.brand_memberships : []);

// The line under a user's address in the list.
export function userSummary(user, now = Date.now()) {
  if (user.role === 'admin') return 'Platform yöneticisi · tüm markalar, süresiz';
  const list = memberships(user);
  const live = list.filter((m) => isLive(m, now)).length;
  const managing = list.filter((m) => m.status === 'active' && m.role === 'manager').length;
  return `${live} marka` + (managing ? ` · ${managing} markada yönetici` : '');
}

// The detail's line under the head: name, company and the sign-up date.
export function userFacts(user) {
  const created = bpTarih(user.created_at) ? 'kayıt: ' + bpTarih(user.created_at) : '';
  return [user.full_name, user.company_name, created].filter((v) => typeof v === 'string' && v !== '').join(' · ');
}

const STATUS_LABELS = Object.freeze({ pending: 'başvuru bekliyor', rejected: 'reddedildi', revoked: 'erişim kaldırıldı' });

export function membershipState(m, now = Date.now()) {
  if (m.status !== 'active') return Object.hasOwn(STATUS_LABELS, m.status) ? STATUS_LABELS[m.status] : String(m.status ?? '');
  if (!m.expires_at) return 'süresiz';
  const day = bpTarih(m.expires_at) || String(m.expires_at);
  return isExpired(m, now) ? 'süresi doldu · ' + day : 'bitiş ' + day;
}

// The end of the chosen day ("YYYY-MM-DD"), 23:59:59 local time, as UTC
// with milliseconds and "Z"; null for no date.
export function expiryFromDate(value) {
  if (!value) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59, 0);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

// Today's local date as "YYYY-MM-DD": the earliest end a grant may have.
export function todayDate(now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// Whether a chosen end date ("YYYY-MM-DD") lies before today: such a grant
// would have ended before it was made.
export function expiryInPast(value, now = new Date()) {
  return /^\d{4}-\d{2}-\d{2}$/.test(String(value ?? '')) && value < todayDate(now);
}

export const EXPIRY_FORMAT_TEXT = 'Tarihi gün.ay.yıl olarak girin (ör. 15.12.2026).';

// The end date field's text ("gg.aa.yyyy") as the date sent ("YYYY-MM-DD",
// the empty text for no end), or the refusal shown at the field: a text that
// is no existing day, or a day before today.
export function readExpiryField(text, now = new Date()) {
  const date = parseDayText(text);
  if (date === null) return { error: EXPIRY_FORMAT_TEXT };
  if (expiryInPast(date, now)) return { error: 'Bitiş tarihi geçmişte olamaz.' };
  return { date };
}

// A brand's name from the user's brand list, else its id.
export function brandName(brands, id) {
  const b = (brands || []).find((x) => x && x.id === id);
  return b && b.name ? b.name : String(id ?? '');
}
