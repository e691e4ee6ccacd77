// Pure helpers of the brand panel: the rows' texts, the e-mail check, the
// approval expiry, the join-code settings and the pending count. No DOM, no
// globals, so node:test can load them.
import { bpTarih } from '../frame/helpers.js';

// Who may open the panel for the selected brand: a platform administrator, or
// a manager of that brand.
export function canManageBrand(role, brand) {
  return role === 'admin' || (!!brand && brand.membership_role === 'manager');
}

// The address check of "Erişim ver", after the field's own check: characters
// other than blanks and "@", an "@", such characters, a dot, such characters.
const GRANT_EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The trimmed address, or null when it is empty or fails the pattern.
export function grantEmail(text) {
  const email = String(text ?? '').trim();
  return email && GRANT_EMAIL.test(email) ? email : null;
}

// The expiry of an approval for `months` calendar months from `now` (a Date,
// local time): the same local date and time that many months later, a day
// the target month lacks rolling over into the next month (31 August plus 3
// months is 1 December). As a UTC ISO text; null for unlimited access.
export function approvalExpiry(now, months) {
  const n = Number(months);
  if (!months || !Number.isInteger(n) || n <= 0) return null;
  const d = new Date(now.getTime());
  d.setMonth(d.getMonth() + n);
  return d.toISOString();
}

// The period choice of an application: label and months ('' for none).
export const PERIOD_CHOICES = Object.freeze([
  ['süresiz', ''], ['3 ay', '3'], ['6 ay', '6'], ['1 yıl', '12'],
]);

const HISTORY_LABELS = Object.freeze({
  requested: 'başvurdu',
  invited: 'davet edildi',
  accepted: 'daveti kabul etti',
  approved: 'onaylandı',
  rejected: 'reddedildi',
  revoked: 'erişimi kaldırıldı',
  expired: 'süresi doldu',
  code_rotated: 'katılma kodu yenilendi',
  discovery_changed: 'görünürlük değişti',
  role_changed: 'rolü değişti',
  invite_revoked: 'davet iptal edildi',
});

export function historyLabel(action) {
  return Object.hasOwn(HISTORY_LABELS, action) ? HISTORY_LABELS[action] : String(action ?? '');
}

const present = (v) => v !== undefined && v !== null && v !== '';
const join = (parts) => parts.filter(present).join(' · ');
const dated = (prefix, value, suffix = '') => (bpTarih(value) ? prefix + bpTarih(value) + suffix : null);

// A history row: {title, sub}.
export function historyRow(row) {
  const r = row || {};
  const whoCompany = join([r.who, r.company]);
  return {
    title: [bpTarih(r.at), whoCompany || '—', historyLabel(r.action)].join(' · '),
    sub: join([r.email, present(r.actor) ? 'işlem: ' + r.actor : null]),
  };
}

// A member row: {title, sub, manager}.
export function memberRow(member) {
  const m = member || {};
  const manager = m.role === 'manager';
  return {
    title: present(m.full_name) ? String(m.full_name) : present(m.email) ? String(m.email) : '(isimsiz)',
    sub: join([
      m.company_name,
      m.email,
      manager ? 'yönetici' : null,
      m.expired === true ? 'süresi doldu' : dated('bitiş ', m.expires_at),
      dated('erişim ', m.granted_at),
    ]),
    manager,
  };
}

// An application card: {name, head, renewal, sub, note}.
export function requestCard(request) {
  const r = request || {};
  const name = present(r.full_name) ? String(r.full_name) : '';
  return {
    name,
    head: (name || '(isimsiz)') + ' · ' + (present(r.company_name) ? String(r.company_name) : 'firma belirtilmemiş'),
    renewal: r.source === 'renewal',
    sub: join([
      r.email,
      bpTarih(r.requested_at),
      r.source === 'code' ? 'katılma koduyla' : null,
      dated('önceki erişim ', r.previous_until, "'da sona erdi"),
    ]),
    note: present(r.note) ? String(r.note) : null,
  };
}

// `registered`: the addresses (lower case) of the brand's members, whose
// access ended: a grant for one of them waits for no registration, it opens
// when that user's program next reads his brands.
export function grantRow(grant, registered = new Set()) {
  const g = grant || {};
  const email = String(g.email ?? '');
  const known = registered.has(email.trim().toLowerCase());
  return {
    title: email,
    sub: 'Erişim kaydı ' + bpTarih(g.created_at) + ' · '
      + (known ? REGISTERED_WAITING : 'kayıt / doğrulama bekliyor'),
  };
}

const REGISTERED_WAITING = 'kayıtlı kullanıcı; programı bir sonraki açışında erişimi açılır';

// The lower-case addresses of the members' rows.
export function memberEmails(members) {
  return new Set((Array.isArray(members) ? members : [])
    .map((m) => String((m && m.email) ?? '').trim().toLowerCase())
    .filter(Boolean));
}

export function inviteRow(invite) {
  const i = invite || {};
  return {
    title: present(i.email) ? String(i.email) : '(adressiz kod)',
    sub: 'davet ' + bpTarih(i.created_at) + ' · geçerlilik ' + bpTarih(i.expires_at),
  };
}

// The number beside a heading: "3 kişi", or nothing at zero.
export function countLabel(n, word = 'kişi') {
  return n > 0 ? n + ' ' + word : '';
}

export const DISCOVERY_LABELS = Object.freeze({ invite_only: 'Yalnızca davet', code: 'Kod ile', listed: 'Açık listede' });

// The join-code block drawn from the brand's settings (missing values: no
// code, accepting, invitation only).
export function settingsView(settings) {
  const s = settings && typeof settings === 'object' ? settings : {};
  const code = typeof s.join_code === 'string' ? s.join_code : '';
  const discovery = present(s.discovery) ? String(s.discovery) : 'invite_only';
  const codeWorks = discovery !== 'invite_only';
  return {
    code,
    accepting: s.accepting_requests !== false,
    discovery,
    codeWorks,
    copyEnabled: codeWorks && code !== '',
    rotateLabel: code ? 'Yenile' : 'Kod üret',
  };
}

// The one-time invitation dialog's text.
export function tokenMessage(token, email) {
  const tail = '\n\n' + token + '\n\nKod yalnızca şimdi görünür.';
  return present(email) ? 'Davet oluşturuldu. Bu kodu ' + email + ' adresine iletin:' + tail : 'Adressiz davet kodu:' + tail;
}

// The dot's number: pending applications plus price requests waiting for an
// answer, both the service's counts (`price_request_counts`' `open`). A
// count that is not a number counts as 0.
export function pendingTotal(count, open) {
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  return n(count) + n(open);
}

// The confirmation asked before a decision, or null when none is asked.
export function decisionQuestion(decision, who) {
  if (decision === 'reject') {
    return { text: who + ' için başvuru reddedilsin mi?\n\n30 gün boyunca tekrar başvuramaz.', ok: 'Reddet' };
  }
  if (decision === 'revoke') return { text: who + ' için bu markanın erişimi kaldırılsın mı?', ok: 'Erişimi kaldır' };
  return null;
}

export const DECISION_DONE = Object.freeze({
  approve: 'Erişim verildi', reject: 'Başvuru reddedildi', revoke: 'Erişim kaldırıldı',
});

// The notification of "Erişim ver" from the command's reply: null for a new
// grant, or what the address had already (`already`: "member" or "waiting"),
// which the backend's answer alone does not tell.
export function grantDone(reply, email) {
  const already = reply && typeof reply === 'object' ? reply.already : null;
  if (already === 'member') return ['Erişimi zaten var', email + ' bu markayı zaten kullanabiliyor; yeni kayıt yapılmadı.'];
  const registered = Boolean(reply && typeof reply === 'object' && reply.registered);
  if (already === 'waiting') {
    return ['Erişim zaten kayıtlı', email + (registered
      ? ' için erişim kaydı zaten var; kullanıcı programı bir sonraki açışında erişimi açılır.'
      : ' için erişim kaydı zaten var; kayıt ve e-posta doğrulaması bekleniyor.')];
  }
  if (registered) {
    return ['Erişim kaydedildi', email + ' · Bu adres kayıtlı bir kullanıcının; erişimi, programı bir sonraki açışında otomatik açılır.'];
  }
  return ['Erişim kaydedildi', email + ' · Kayıt ve e-posta doğrulaması tamamlandığında erişim otomatik açılır.'];
}
