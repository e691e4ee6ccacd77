// The brand panel's pure helpers (src/app/brand/panel-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canManageBrand, grantEmail, approvalExpiry, historyRow, memberRow, requestCard, settingsView, tokenMessage,
  pendingTotal, historyLabel,
} from '../../src/app/brand/panel-helpers.js';
import { bpTarih } from '../../src/app/frame/helpers.js';

test('the button follows the selected brand: administrators and its managers', () => {
  assert.equal(canManageBrand('admin', null), true);
  assert.equal(canManageBrand('user', { membership_role: 'manager' }), true);
  assert.equal(canManageBrand('user', { membership_role: 'architect' }), false);
  assert.equal(canManageBrand('user', null), false);
});

test('the e-mail check trims and wants a dot after the "@"', () => {
  const cases = [
    ['  ayse@ofis.com.tr ', 'ayse@ofis.com.tr'],
    ['a@b.c', 'a@b.c'],
    ['ayse@ofis', null],
    ['ayse@@ofis.com', null],
    ['ay se@ofis.com', null],
    ['@ofis.com', null],
    ['ayse@ofis.', null],
    ['', null],
    [undefined, null],
  ];
  for (const [text, want] of cases) assert.equal(grantEmail(text), want, JSON.stringify(text));
});

test('approval expiry: calendar months in local time, a missing day rolls over', () => {
  const local = (iso) => {
    const d = new Date(iso);
    return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()];
  };
  const cases = [
    [new Date(2026, 7, 31, 14, 30), 3, [2026, 12, 1, 14, 30]], // 31 August + 3: 1 December
    [new Date(2026, 0, 31, 9, 0), 1, [2026, 3, 3, 9, 0]], // 31 January + 1: 3 March
    [new Date(2026, 10, 15, 8, 5), 6, [2027, 5, 15, 8, 5]],
    [new Date(2026, 1, 28, 23, 59), '12', [2027, 2, 28, 23, 59]],
  ];
  for (const [now, months, want] of cases) {
    const text = approvalExpiry(now, months);
    assert.match(text, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(local(text), want, `${now} + ${months}`);
  }
  for (const none of [null, '', 0, undefined]) assert.equal(approvalExpiry(new Date(), none), null);
});

test('rows: members, applications and history join their present parts', () => {
  const d = bpTarih;
  assert.deepEqual(memberRow({ full_name: 'Ece', email: 'e@x.co', company_name: 'Atölye', role: 'manager',
    expires_at: '2026-08-01T00:00:00Z', granted_at: '2026-01-02T10:00:00Z' }), {
    title: 'Ece', manager: true,
    sub: `Atölye · e@x.co · yönetici · bitiş ${d('2026-08-01T00:00:00Z')} · erişim ${d('2026-01-02T10:00:00Z')}`,
  });
  assert.deepEqual(memberRow({ email: 'e@x.co', expired: true, expires_at: '2026-08-01T00:00:00Z' }),
    { title: 'e@x.co', sub: 'e@x.co · süresi doldu', manager: false });
  assert.equal(memberRow({}).title, '(isimsiz)');

  const card = requestCard({ full_name: '<b>Ece</b>', email: 'e@x.co', requested_at: '2026-05-01T08:00:00Z',
    source: 'renewal', previous_until: '2026-04-01T00:00:00Z', note: 'Otel projesi' });
  assert.equal(card.head, '<b>Ece</b> · firma belirtilmemiş');
  assert.equal(card.renewal, true);
  assert.equal(card.sub, `e@x.co · ${d('2026-05-01T08:00:00Z')} · önceki erişim ${d('2026-04-01T00:00:00Z')}'da sona erdi`);
  const byCode = requestCard({ company_name: 'Ofis', source: 'code' });
  assert.deepEqual([byCode.head, byCode.sub, byCode.renewal, byCode.note], ['(isimsiz) · Ofis', 'katılma koduyla', false, null]);

  assert.deepEqual(historyRow({ at: '2026-05-01T08:00:00Z', who: 'Ece', company: 'Atölye', action: 'rejected', actor: 'Yönetici' }),
    { title: `${d('2026-05-01T08:00:00Z')} · Ece · Atölye · reddedildi`, sub: 'işlem: Yönetici' });
  assert.deepEqual(historyRow({ at: '2026-05-01T08:00:00Z', action: 'code_rotated', email: 'e@x.co' }),
    { title: `${d('2026-05-01T08:00:00Z')} · — · katılma kodu yenilendi`, sub: 'e@x.co' });
  assert.equal(historyLabel('something_new'), 'something_new');
  assert.equal(historyLabel('invite_revoked'), 'davet iptal edildi');
});

test('join-code settings: defaults and the code that does not work for invitation only', () => {
  assert.deepEqual(settingsView({ join_code: 'NORD-2026', accepting_requests: false, discovery: 'listed' }), {
    code: 'NORD-2026', accepting: false, discovery: 'listed', codeWorks: true, copyEnabled: true, rotateLabel: 'Yenile',
  });
  assert.deepEqual(settingsView(null), {
    code: '', accepting: true, discovery: 'invite_only', codeWorks: false, copyEnabled: false, rotateLabel: 'Kod üret',
  });
  assert.equal(settingsView({ join_code: 'X', discovery: 'invite_only' }).copyEnabled, false);
});

test('the token dialog and the pending count', () => {
  assert.equal(tokenMessage('AB12', null), 'Adressiz davet kodu:\n\nAB12\n\nKod yalnızca şimdi görünür.');
  assert.equal(tokenMessage('AB12', 'a@b.co'),
    'Davet oluşturuldu. Bu kodu a@b.co adresine iletin:\n\nAB12\n\nKod yalnızca şimdi görünür.');
  // Pending applications plus the service's count of requests waiting.
  assert.equal(pendingTotal(2, 2), 4);
  assert.equal(pendingTotal(0, 1501), 1501);
  assert.equal(pendingTotal(0, 0), 0);
  assert.equal(pendingTotal(null, undefined), 0);
});
