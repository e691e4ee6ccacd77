// From outside, in browser mode against the demo: the manager of nordvik
// signs in and reads who may use the brand; lume's panel stays closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInByCommands, useBrowserSetup } from './lib/app.mjs';

let lb;
let app;
useBrowserSetup({ browser: false, env: { KAVO_LOCAL_TEST: '1' } }, (s) => ({ backend: lb, app } = s));

test('the manager of nordvik lists its members and the pending application', async () => {
  const email = 'manager@tarn.local';
  const login = await signInByCommands(app, lb, email);
  const roles = Object.fromEntries(login.brands.map((b) => [b.slug, b.membership_role]));
  assert.deepEqual(roles, { lume: 'architect', nordvik: 'manager' });

  const access = await app.invoke('brand_admin_list_access', { brand: 'nordvik' });
  assert.equal(access.status, 200, JSON.stringify(access.body));
  assert.deepEqual(Object.keys(access.body), ['email_grants', 'members', 'requests', 'invites', 'settings']);
  const members = access.body.members.map((m) => m.email).sort();
  assert.deepEqual(members, ['admin@tarn.local', 'baran@tarn.local', 'deniz@tarn.local', 'manager@tarn.local',
    'mert@tarn.local', 'zeynep@tarn.local']);
  assert.equal(access.body.members.find((m) => m.email === 'baran@tarn.local').expired, true);
  assert.equal(access.body.requests.length, 1);
  assert.equal(access.body.requests[0].email, 'ece@tarn.local');
  assert.equal(access.body.requests[0].full_name, 'Ece Yalın');
  assert.deepEqual(access.body.email_grants.map((g) => g.email), ['ofis@tarn.local']);
  assert.equal(access.body.invites.length, 1);
  assert.equal(access.body.invites[0].email, null);
  assert.deepEqual(access.body.settings, { accepting_requests: true, discovery: 'listed', join_code: 'NORD-2026' });

  const count = await app.invoke('brand_admin_pending_count', { brand: 'nordvik' });
  assert.deepEqual(count, { status: 200, body: 1 });
  const history = await app.invoke('brand_admin_history', { brand: 'nordvik' });
  assert.equal(history.status, 200);
  assert.equal(history.body[0].action, 'requested');
  assert.equal(history.body[0].who, 'Ece Yalın');

  // 90 days of the demo's usage, weekly.
  const now = Date.now();
  const stats = await app.invoke('brand_stats', {
    brand: 'nordvik', from: new Date(now - 90 * 86400000).toISOString(), to: new Date(now).toISOString(), bucket: 'week',
  });
  assert.equal(stats.status, 200, JSON.stringify(stats.body));
  assert.ok(stats.body.overview.downloads > 50, JSON.stringify(stats.body.overview));
  assert.ok(stats.body.overview.active_companies >= 3);
  assert.ok(stats.body.timeseries.length >= 13 && stats.body.timeseries.length <= 14, stats.body.timeseries.length);
  assert.ok(stats.body.products.some((p) => p.downloads === 0), 'some products were never downloaded');
  assert.ok(stats.body.health.length > 1);

  const refused = await app.invoke('brand_admin_list_access', { brand: 'lume' });
  assert.deepEqual(refused, { status: 422, body: 'bu marka için yönetici yetkiniz yok' });
});
