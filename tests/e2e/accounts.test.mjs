// From outside, in browser mode: request a sign-in code, sign in with the
// code the stand-in issued, and ask the sign-in status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserMode, startLocalBackend } from './lib/app.mjs';

let lb;
let app;
before(async () => {
  lb = await startLocalBackend();
  // No session bus: the program keeps the refresh token in memory for the run.
  app = await startBrowserMode({
    env: { ...lb.env, KAVO_LOCAL_TEST: '1', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tarn-e2e-bus' },
  });
});
after(async () => {
  await app?.stop();
  await lb?.stop();
});

test('sign in with an e-mail code and ask the status', async () => {
  const email = 'dis@example.test';

  const before = await app.invoke('auth_status');
  assert.equal(before.status, 200);
  assert.deepEqual(before.body, { mode: 'login' });

  const requested = await app.invoke('auth_request_code', { email });
  assert.equal(requested.status, 200);
  assert.equal(requested.body, null);

  const wrong = await app.invoke('auth_login', { email, code: '000000x' });
  assert.equal(wrong.status, 422);
  assert.equal(wrong.body, 'kod doğrulanamadı — süresi dolmuş veya hatalı olabilir');

  // A new user has not accepted the legal texts yet.
  const code = await lb.lastCode(email);
  const login = await app.invoke('auth_login', { email, code });
  assert.equal(login.status, 200);
  // The tests' program has no keyring: the reply says the session is not kept.
  const { session_note: note, ...rest } = login.body;
  assert.deepEqual(rest, { requires_legal: true, user: email });
  assert.match(note, /oturumunuz yalnızca program açıkken sürer/);

  const accepted = await app.invoke('auth_accept_legal', { kvkkVersion: '2026-09-21', privacyVersion: '2026-09-21' });
  assert.equal(accepted.status, 200);
  assert.deepEqual(Object.keys(accepted.body), ['brands', 'memberships', 'requires_legal', 'role', 'user', 'warning']);
  assert.equal(accepted.body.user, email);
  assert.equal(accepted.body.requires_legal, false);
  assert.equal(accepted.body.role, 'user');
  assert.equal(accepted.body.warning, null);

  // A later start asks the status: renewed from the stored token, online.
  await lb.control('DELETE', '/__test/requests');
  const status = await app.invoke('auth_status');
  assert.equal(status.status, 200);
  assert.deepEqual(Object.keys(status.body), ['brands', 'memberships', 'mode', 'role', 'user', 'warning']);
  assert.equal(status.body.mode, 'online');
  assert.equal(status.body.user, email);
  assert.deepEqual(status.body.brands, []);
  const counts = await lb.control('GET', '/__test/requests');
  assert.equal(counts.body['POST /auth/v1/token'], 1);

  const check = await app.invoke('session_check');
  assert.deepEqual(check.body, { ok: true, user: email });

  assert.equal((await app.invoke('auth_logout')).body, null);
  assert.deepEqual((await app.invoke('session_check')).body, { message: 'oturum yok', ok: false, reason: 'login' });
});
