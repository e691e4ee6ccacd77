// The brand choice's, onboarding's and join pane's pure helpers
// (src/app/auth/membership-helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accountLine, bpTarih, brandCardStatusText, brandCardAction, brandPickNote, membershipChanges, professionQuestion,
  onboardNextEnabled, onboardingDue, formatJoinCode, joinCodeLength, joinBlock, brandListFailure,
} from '../../src/app/auth/membership-helpers.js';

const NOW = Date.parse('2026-05-10T12:00:00Z');
const TOMORROW = '2026-05-11T12:00:00Z';
const YESTERDAY = '2026-05-09T12:00:00Z';

test('bpTarih writes the Turkish short date, nothing for a missing or invalid time', () => {
  assert.equal(bpTarih('2026-03-05T10:00:00Z'), new Date('2026-03-05T10:00:00Z').toLocaleDateString('tr-TR'));
  assert.match(bpTarih('2026-03-05T10:00:00Z'), /^0?5\.0?3\.2026$/);
  for (const bad of [undefined, null, '', 'dün', '2026-13-40']) assert.equal(bpTarih(bad), '');
});

test('status line and button of each card state, with applications on and off', () => {
  const d = (t) => bpTarih(t);
  const rows = [
    // membership, applications on, status text, button
    [{ status: 'pending', requested_at: YESTERDAY }, true, 'başvurunuz inceleniyor · ' + d(YESTERDAY), 'Durumu kontrol et'],
    [{ status: 'pending', requested_at: YESTERDAY }, false, 'erişiminiz henüz açılmadı · marka yöneticisiyle iletişime geçin', 'Durumu kontrol et'],
    [{ status: 'expired', expires_at: YESTERDAY }, true, 'erişim süresi doldu · ' + d(YESTERDAY), 'Yenileme iste'],
    [{ status: 'expired', expires_at: YESTERDAY }, false, 'erişim süresi doldu · ' + d(YESTERDAY), null],
    [{ status: 'revoked' }, true, 'erişim kaldırıldı', 'Tekrar iste'],
    [{ status: 'revoked', retry_after: TOMORROW }, true, 'erişim kaldırıldı · ' + d(TOMORROW) + ' sonrası tekrar isteyebilirsiniz', null],
    [{ status: 'revoked', retry_after: TOMORROW }, false, 'erişim kaldırıldı · marka yöneticisiyle iletişime geçin', null],
    [{ status: 'rejected', retry_after: TOMORROW }, true, 'başvuru kabul edilmedi · ' + d(TOMORROW) + ' sonrası tekrar isteyebilirsiniz', null],
    [{ status: 'rejected', retry_after: YESTERDAY }, true, 'başvuru kabul edilmedi', 'Tekrar iste'],
    [{ status: 'rejected', retry_after: 'yarın' }, true, 'başvuru kabul edilmedi', 'Tekrar iste'],
    [{ status: 'suspended' }, true, 'başvuru kabul edilmedi', 'Tekrar iste'],
    [{ status: 'suspended' }, false, 'başvuru kabul edilmedi · marka yöneticisiyle iletişime geçin', null],
  ];
  for (const [m, on, text, button] of rows) {
    const label = JSON.stringify([m, on]);
    assert.equal(brandCardStatusText(m, on, NOW), text, label);
    const action = brandCardAction(m, on, NOW);
    assert.equal(action ? action.label : null, button, label);
  }
  assert.equal(brandCardAction({ status: 'active' }, true, NOW), null);
  assert.equal(brandCardAction({}, true, NOW), null, 'no status counts as active');
});

test('the brand choice note takes the first case that holds', () => {
  const pending = [{ status: 'pending' }];
  const base = { mode: 'online', role: 'user', applicationsOn: true, memberships: [] };
  assert.equal(brandPickNote({ ...base, mode: 'offline', role: 'admin' }), 'Çevrimdışı — seçtiğiniz markanın yerel kopyası açılır.');
  assert.equal(brandPickNote({ ...base, role: 'admin', applicationsOn: false }),
    'Yönetici hesabınızla tüm markaları üyelik gerektirmeden yönetebilirsiniz.');
  assert.equal(brandPickNote({ ...base, applicationsOn: false, memberships: pending }),
    'Marka yöneticisinin e-posta adresinize verdiği erişimler burada görünür. Erişiminiz otomatik kontrol edilir.');
  assert.equal(brandPickNote({ ...base, memberships: pending }),
    'Başvurularınız otomatik kontrol edilir; onaylandığında erişiminiz yeniden giriş yapmadan açılır.');
  assert.equal(brandPickNote(base), 'Seçtiğiniz markanın kataloğu ve kimliği uygulamaya uygulanır.');
});

test('the brand choice names the open account, and says so offline when it is not known', () => {
  const cases = [
    [{ mode: 'online', user: 'deniz@tarn.local' }, 'deniz@tarn.local'],
    [{ mode: 'offline', user: 'deniz@tarn.local' }, 'deniz@tarn.local'],
    [{ mode: 'offline', user: null }, 'Çevrimdışı — açık hesabın adresi bu bilgisayarda kayıtlı değil'],
    [{ mode: 'online', user: null }, ''],
  ];
  for (const [args, want] of cases) assert.equal(accountLine(args), want, JSON.stringify(args));
});

test('membership changes: new, status or role changed; accepted and refused', () => {
  const before = [
    { brand_id: 'a', name: 'A', status: 'active', role: 'architect' },
    { brand_id: 'b', name: 'B', status: 'pending', role: 'architect' },
    { brand_id: 'c', name: 'C', status: 'pending', role: 'architect' },
    { brand_id: 'd', name: 'D', status: 'expired', role: 'architect' },
  ];
  const after = [
    { brand_id: 'a', name: 'A', status: 'active', role: 'manager' },
    { brand_id: 'b', name: 'B', status: 'active', role: 'architect' },
    { brand_id: 'c', name: 'C', status: 'rejected', role: 'architect' },
    { brand_id: 'd', name: 'D', status: 'expired', role: 'architect' },
    { brand_id: 'e', name: 'E', status: 'active', role: 'architect' },
  ];
  const { changed, accepted, refused } = membershipChanges(before, after);
  assert.deepEqual(changed.map((m) => m.brand_id), ['a', 'b', 'c', 'e']);
  assert.deepEqual(accepted.map((m) => m.brand_id), ['b', 'e'], 'a role change of an active one is no acceptance');
  assert.deepEqual(refused.map((m) => m.brand_id), ['c']);
  assert.deepEqual(membershipChanges(after, after).changed, []);
  // An expired membership that is refused is no refused application.
  assert.deepEqual(membershipChanges([{ brand_id: 'x', status: 'expired' }], [{ brand_id: 'x', status: 'rejected' }]).refused, []);
});

test('onboarding: the question, the next button and whether it is due', () => {
  assert.equal(professionQuestion('  Ayşe  Yılmaz '), 'Hangisi sizi en iyi tanımlar, Ayşe?');
  assert.equal(professionQuestion('   '), 'Hangisi sizi en iyi tanımlar?');
  assert.equal(onboardNextEnabled(1, ' A  '), false);
  assert.equal(onboardNextEnabled(1, ' Al '), true);
  assert.equal(onboardNextEnabled(2, 'Ali', null), false);
  assert.equal(onboardNextEnabled(2, 'Ali', 'Architect'), false);
  assert.equal(onboardNextEnabled(2, 'Ali', 'brand_manager'), true);
  assert.equal(onboardNextEnabled(3, '', null), true);
  assert.equal(onboardingDue(null), false);
  assert.equal(onboardingDue({ full_name: 'x' }), false, 'a backend without the column');
  assert.equal(onboardingDue({ onboarded_at: null }), true);
  assert.equal(onboardingDue({ onboarded_at: '2026-01-01T00:00:00+00:00' }), false);
});

test('join codes: upper case, letters and digits only, at most 12 in groups of four', () => {
  const rows = [
    ['lume 4821', 'LUME-4821'],
    [' nord-2026 ', 'NORD-2026'],
    ['abcd-efgh-ijkl-mnop', 'ABCD-EFGH-IJKL'],
    ['ab', 'AB'],
    ['abcde', 'ABCD-E'],
    ['çş-ğü', ''],
    ['', ''],
  ];
  for (const [typed, shown] of rows) assert.equal(formatJoinCode(typed), shown, typed);
  assert.equal(formatJoinCode(formatJoinCode('x1y2z3w4q5')), 'X1Y2-Z3W4-Q5', 'formatting is stable');
  assert.equal(joinCodeLength('ABCD-EFG'), 7);
  assert.equal(joinCodeLength('ABCD-EFGH'), 8);
});

test('the join pane offers an application only where none is held: members and waiting applicants get a refusal', () => {
  const memberships = [
    { brand_id: 'n', status: 'active' }, { brand_id: 'l', status: 'pending' }, { brand_id: 'e', status: 'expired' },
    { brand_id: 'r', status: 'rejected' }, { brand_id: 'v', status: 'revoked' }, { brand_id: 'o' },
  ];
  const MEMBER = { status: 'active', label: 'Üyesiniz', text: 'Bu markaya zaten üyesiniz.' };
  const cases = [
    ['n', MEMBER], ['o', MEMBER],
    ['l', { status: 'pending', label: 'başvurunuz inceleniyor', text: 'Bu markaya başvurunuz zaten inceleniyor.' }],
    ['e', null], ['r', null], ['v', null], ['x', null], [undefined, null],
  ];
  for (const [id, want] of cases) assert.deepEqual(joinBlock(memberships, id), want, String(id));
  assert.equal(joinBlock(null, 'n'), null);
  assert.equal(joinBlock([null, { status: 'active' }], undefined), null);
});

test('the sign-in warning tells a brand list that could not be read (in words) from one that is empty', () => {
  const cases = [
    [null, null],
    [undefined, null],
    ['yetki bilgisi alınamadı: ağ hatası', null],
    ["marka listesi alınamadı: ağ hatası: Couldn't connect to server", 'çevrimdışı — sunucuya bağlanılamadı'],
    ['yetki bilgisi alınamadı: ağ hatası · marka listesi alınamadı: markalar alınamadı (500 Internal Server Error): {}',
      'markalar alınamadı: sunucuda bir hata oluştu'],
    ['marka listesi alınamadı', 'marka listesi alınamadı'],
  ];
  for (const [warning, words] of cases) assert.equal(brandListFailure(warning), words, String(warning));
});
