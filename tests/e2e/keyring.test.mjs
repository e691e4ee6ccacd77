// The sign-in's refresh token in a real Secret Service: a session bus of its
// own with gnome-keyring freshly started, without a "login" collection and
// without a display to ask for a new keyring's password. The program signs in
// through browser mode, stops and starts again: the second start is signed in
// without a code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowserMode, startLocalBackend, startKeyringBus, tempHome, haveCommand } from './lib/app.mjs';

const usable = haveCommand('dbus-run-session') && haveCommand('gnome-keyring-daemon');
let backend;
let bus;
const home = tempHome('tarn-keyring-e2e-');

before(async () => {
  if (!usable) return;
  backend = await startLocalBackend({ seed: null });
  bus = await startKeyringBus();
});
after(async () => {
  await bus?.stop();
  await backend?.stop();
  home.remove();
});

// The program on the keyring's bus, keeping its user folder when it stops.
const start = () => startBrowserMode({ home: { ...home, remove: () => {} }, env: { ...backend.env, ...bus.env } });

test('a sign-in survives a restart of the program with a keyring that has no login collection', { skip: !usable && 'dbus-run-session or gnome-keyring missing', timeout: 60000 }, async () => {
  const email = 'anahtar.zinciri@ofis.com.tr';
  const first = await start();
  try {
    assert.equal((await first.invoke('auth_status')).body.mode, 'login');
    assert.equal((await first.invoke('auth_request_code', { email })).status, 200);
    const t0 = Date.now();
    const login = await first.invoke('auth_login', { email, code: await backend.lastCode(email) });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    // Stored without waiting for a password question nobody can answer.
    assert.ok(Date.now() - t0 < 8000, `the sign-in took ${Date.now() - t0} ms`);
  } finally {
    await first.stop();
  }

  const second = await start();
  try {
    const status = await second.invoke('auth_status');
    assert.equal(status.status, 200, JSON.stringify(status.body));
    assert.notEqual(status.body.mode, 'login', JSON.stringify(status.body));
    assert.equal(status.body.user, email);
  } finally {
    await second.stop();
  }
  // The token never fell back to memory.
  const logs = path.join(home.dataRoot, 'logs');
  const log = readdirSync(logs).map((f) => readFileSync(path.join(logs, f), 'utf8')).join('');
  assert.doesNotMatch(log, /kimlik deposu \(Secret Service\) yanıt vermiyor/);
});
