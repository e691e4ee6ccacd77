// The brand registry and users consoles' pure rules (src/app/admin/).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isSlug, themeDefaults, saveArgs, isActiveBrand } from '../../src/app/admin/registry-helpers.js';
import {
  roleLabel, userSummary, userFacts, membershipState, isLive, expiryFromDate, brandName,
} from '../../src/app/admin/users-helpers.js';

test('the slug rule and the theme defaults', () => {
  for (const [slug, ok] of [['a', false], ['a1-b', true], ['A1', false], ['a_b', false], ['x'.repeat(64), true], ['x'.repeat(65), false]]) {
    assert.equal(isSlug(slug), ok, slug);
  }
  assert.deepEqual(themeDefaults(null), {
    ink: '#1e1d1a', paper: '#fbfaf7', brass: '#b3a075', btn_bg: '#1e1d1a', btn_fg: '#fbfaf7',
  });
  // The button colours follow the brand's own ink and paper when it has none.
  assert.deepEqual(themeDefaults({ ink: '#102030', paper: '#ABCDEF', brass: 'red' }), {
    ink: '#102030', paper: '#abcdef', brass: '#b3a075', btn_bg: '#102030', btn_fg: '#abcdef',
  });
  const args = saveArgs({ id: '', slug: ' yeni ', name: ' Yeni Marka ', logoUrl: '', theme: themeDefaults(null) });
  assert.equal(args.id, null);
  assert.equal(args.logoUrl, null);
  assert.equal(args.slug, 'yeni');
  assert.equal(args.name, 'Yeni Marka');
  assert.deepEqual(Object.keys(args.theme), ['ink', 'paper', 'brass', 'btn_bg', 'btn_fg']);
  assert.ok(isActiveBrand({ id: 'b1', slug: 'x' }, { id: 'b2', slug: 'x' }));
  assert.ok(!isActiveBrand(null, { id: 'b1' }));
});

test('live grants, the list line and the membership state', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const past = '2026-12-01T20:59:59.000Z';
  const later = '2027-01-31T20:59:59.000Z';
  const user = (brand_memberships, role = 'user') => ({ role, brand_memberships });
  assert.equal(userSummary(user([]), now), '0 marka');
  assert.equal(userSummary(user(undefined), now), '0 marka');
  // Past its expiry: no live grant, but still counted as manager.
  assert.equal(userSummary(user([{ status: 'active', role: 'manager', expires_at: past }]), now), '0 marka · 1 markada yönetici');
  assert.equal(userSummary(user([
    { status: 'active', role: 'architect', expires_at: later }, { status: 'revoked', role: 'manager' },
    { status: 'active', role: 'architect', expires_at: null },
  ]), now), '2 marka');
  assert.equal(userSummary(user([{ status: 'active' }], 'admin'), now), 'Platform yöneticisi · tüm markalar, süresiz');
  assert.equal(isLive({ status: 'active', expires_at: past }, now), false);

  assert.equal(membershipState({ status: 'active', expires_at: past }, now), 'süresi doldu · 2026-12-01');
  assert.equal(membershipState({ status: 'active', expires_at: later }, now), 'bitiş 2027-01-31');
  assert.equal(membershipState({ status: 'active', expires_at: null }, now), 'süresiz');
  assert.equal(membershipState({ status: 'pending' }, now), 'başvuru bekliyor');
  assert.equal(membershipState({ status: 'revoked' }, now), 'erişim kaldırıldı');
  assert.equal(membershipState({ status: 'paused' }, now), 'paused');

  assert.equal(roleLabel('brand_admin'), 'Marka yöneticisi (eski)');
  assert.equal(roleLabel('toString'), 'toString');
  assert.equal(userFacts({ full_name: 'Deniz', company_name: null, created_at: '2026-01-02T03:04:05+00:00' }),
    'Deniz · kayıt: 2026-01-02');
  assert.equal(brandName([{ id: 'b1', name: 'Lume' }], 'b1'), 'Lume');
  assert.equal(brandName([], 'b9'), 'b9');
});

test('the expiry is the end of the chosen day in local time, as UTC', () => {
  assert.equal(expiryFromDate(''), null);
  const sent = expiryFromDate('2027-01-31');
  assert.match(sent, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:59\.000Z$/);
  assert.equal(new Date(sent).getTime(), new Date(2027, 0, 31, 23, 59, 59).getTime());
});
