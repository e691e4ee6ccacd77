// Pure helpers of the brand choice, the onboarding and the join pane: no DOM,
// no globals, so node:test can load them. The date helper is the frame's,
// shared with the brand panel.
import { bpTarih } from '../frame/helpers.js';
import { failureWords } from '../frame/failure-text.js';

export { bpTarih };

// True while the membership's `retry_after` lies after `now` (milliseconds).
export function retryPending(membership, now) {
  const t = membership && membership.retry_after ? new Date(membership.retry_after).getTime() : NaN;
  return !Number.isNaN(t) && t > now;
}

const CONTACT_MANAGER = ' · marka yöneticisiyle iletişime geçin';

// The status line of a card without access.
export function brandCardStatusText(membership, applicationsOn, now = Date.now()) {
  const status = membership.status || 'active';
  if (status === 'pending') {
    return applicationsOn
      ? 'başvurunuz inceleniyor · ' + bpTarih(membership.requested_at)
      : 'erişiminiz henüz açılmadı · marka yöneticisiyle iletişime geçin';
  }
  if (status === 'expired') return 'erişim süresi doldu · ' + bpTarih(membership.expires_at);
  const head = status === 'revoked' ? 'erişim kaldırıldı' : 'başvuru kabul edilmedi';
  if (!applicationsOn) return head + CONTACT_MANAGER;
  if (retryPending(membership, now)) {
    return head + ' · ' + bpTarih(membership.retry_after) + ' sonrası tekrar isteyebilirsiniz';
  }
  return head;
}

// The small button of a card without access: {kind, label} or null. "check"
// runs a manual membership check; "request" opens the application form as a
// renewal.
export function brandCardAction(membership, applicationsOn, now = Date.now()) {
  const status = membership.status || 'active';
  if (status === 'active') return null;
  if (status === 'pending') return { kind: 'check', label: 'Durumu kontrol et' };
  if (!applicationsOn || retryPending(membership, now)) return null;
  return { kind: 'request', label: status === 'expired' ? 'Yenileme iste' : 'Tekrar iste' };
}

// The note line under the brand choice's heading: the first case that holds.
// Whose account the brand choice is of: the address, or, offline where this
// computer does not know it, that it is not known.
export function accountLine({ mode, user }) {
  if (typeof user === 'string' && user) return user;
  return mode === 'offline' ? 'Çevrimdışı — açık hesabın adresi bu bilgisayarda kayıtlı değil' : '';
}

export function brandPickNote({ mode, role, applicationsOn, memberships }) {
  if (mode === 'offline') return 'Çevrimdışı — seçtiğiniz markanın yerel kopyası açılır.';
  if (role === 'admin') return 'Yönetici hesabınızla tüm markaları üyelik gerektirmeden yönetebilirsiniz.';
  if (!applicationsOn) {
    return 'Marka yöneticisinin e-posta adresinize verdiği erişimler burada görünür. Erişiminiz otomatik kontrol edilir.';
  }
  if ((memberships || []).some((m) => m && m.status === 'pending')) {
    return 'Başvurularınız otomatik kontrol edilir; onaylandığında erişiminiz yeniden giriş yapmadan açılır.';
  }
  return 'Seçtiğiniz markanın kataloğu ve kimliği uygulamaya uygulanır.';
}

// The difference between two membership lists, keyed by `brand_id`: changed
// (new, or another status or role), accepted (changed, not active before,
// active now) and refused (changed, pending before, rejected now).
export function membershipChanges(before, after) {
  const old = new Map();
  for (const m of before || []) if (m && m.brand_id !== undefined) old.set(m.brand_id, m);
  const changed = [];
  const accepted = [];
  const refused = [];
  for (const m of after || []) {
    if (!m) continue;
    const prev = old.get(m.brand_id);
    if (prev && prev.status === m.status && prev.role === m.role) continue;
    changed.push(m);
    const wasStatus = prev ? prev.status : undefined;
    if (wasStatus !== 'active' && m.status === 'active') accepted.push(m);
    if (wasStatus === 'pending' && m.status === 'rejected') refused.push(m);
  }
  return { changed, accepted, refused };
}

// What the join pane makes of a brand the user has a membership of: null
// when an application may be sent (no membership, or one that ended), else
// the card's status line and the refusal. A member has nothing to apply for
// and a waiting application is not sent twice.
export function joinBlock(memberships, brandId) {
  const m = (memberships || []).find((x) => x && x.brand_id !== undefined && x.brand_id === brandId);
  if (!m) return null;
  const status = m.status || 'active';
  if (status === 'active') return { status, label: 'Üyesiniz', text: 'Bu markaya zaten üyesiniz.' };
  if (status === 'pending') {
    return { status, label: 'başvurunuz inceleniyor', text: 'Bu markaya başvurunuz zaten inceleniyor.' };
  }
  return null;
}

// ---- onboarding ----

export const ONBOARD_STEPS = 3;
export const PROFESSIONS = Object.freeze(['architect', 'designer', 'brand_manager']);

// The question of step 2, addressing the user by the first word of the name.
export function professionQuestion(name) {
  const first = String(name ?? '').trim().split(/\s+/)[0];
  return 'Hangisi sizi en iyi tanımlar' + (first ? ', ' + first : '') + '?';
}

// Whether the next button may be pressed on the given step.
export function onboardNextEnabled(step, name, profession) {
  if (step === 1) return String(name ?? '').trim().length >= 2;
  if (step === 2) return PROFESSIONS.includes(profession);
  return true;
}

// Whether a profile read answer means the onboarding is due: a profile whose
// `onboarded_at` member exists and holds no value.
export function onboardingDue(profile) {
  if (!profile || typeof profile !== 'object') return false;
  if (!Object.prototype.hasOwnProperty.call(profile, 'onboarded_at')) return false;
  return profile.onboarded_at === null;
}

// ---- join codes ----

export const JOIN_CODE_MAX = 12;

// The join code box's text: upper case, letters A–Z and digits only, at most
// 12 of them, in groups of four joined by hyphens.
export function formatJoinCode(text) {
  const clean = String(text ?? '').toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, JOIN_CODE_MAX);
  return clean.match(/.{1,4}/g)?.join('-') ?? '';
}

// The number of letters and digits in a code.
export function joinCodeLength(text) {
  return String(text ?? '').replace(/[^A-Za-z0-9]/g, '').length;
}

// The sign-in reply's warning joins the failed reads with " · "; the brand
// list's failure, in words, or null when it was read.
const BRAND_LIST_FAILED = 'marka listesi alınamadı';
export function brandListFailure(warning) {
  if (typeof warning !== 'string') return null;
  const part = warning.split(' · ').find((w) => w.startsWith(BRAND_LIST_FAILED));
  if (part === undefined) return null;
  // The screen names what failed; the words say why.
  const words = failureWords(part).text;
  const why = words.slice(BRAND_LIST_FAILED.length).replace(/^[: ]+/, '');
  return why || words;
}
