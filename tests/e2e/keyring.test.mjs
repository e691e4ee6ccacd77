// The sign-in's refresh token in a real Secret Service: gnome-keyring on a
// session bus of its own, without a display to ask for a keyring password.
// The program signs in through browser mode, stops and starts again: the
// second start is signed in without a code. With a fresh keyring (no "login"
// collection) the token lives as long as the keyring runs; with a login
// keyring it is on disk and survives a new session too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBrowserMode, startLocalBackend, startKeyringBus, tempHome, haveCommand } from './lib/app.mjs';

const usable = haveCommand('dbus-run-session') && haveCommand('gnome-keyring-daemon');
let backend;

before(async () => {
  if (usable) backend = await startLocalBackend({ seed: null });
});
after(async () => {
  await backend?.stop();
});

// The program on the keyring's bus, keeping its user folder when it stops.
const start = (home, bus) => startBrowserMode({ home: { ...home, remove: () => {} }, env: { ...backend.env, ...bus.env } });

async function signIn(home, bus, email) {
  const app = await start(home, bus);
  try {
    assert.equal((await app.invoke('auth_status')).body.mode, 'login');
    assert.equal((await app.invoke('auth_request_code', { email })).status, 200);
    // Stored without waiting for a password question nobody can answer:
    // such a wait would end in the keyring's time-out, which the log of the
    // next start shows (assertSignedIn).
    const login = await app.invoke('auth_login', { email, code: await backend.lastCode(email) });
    assert.equal(login.status, 200, JSON.stringify(login.body));
  } finally {
    await app.stop();
  }
}

// The status a new start of the program finds: signed in as `email`, and
// the token never fell back to memory.
async function assertSignedIn(home, bus, email) {
  const app = await start(home, bus);
  try {
    const status = await app.invoke('auth_status');
    assert.equal(status.status, 200, JSON.stringify(status.body));
    assert.notEqual(status.body.mode, 'login', JSON.stringify(status.body));
    assert.equal(status.body.user, email);
  } finally {
    await app.stop();
  }
  const logs = path.join(home.dataRoot, 'logs');
  const log = readdirSync(logs).map((f) => readFileSync(path.join(logs, f), 'utf8')).join('');
  assert.doesNotMatch(log, /kimlik deposu \(Secret Service\) yanıt vermiyor/);
}

const skip = !usable && 'dbus-run-session or gnome-keyring missing';

test('a sign-in survives a restart of the program with a keyring that has no login collection', { skip, timeout: 240000 }, async () => {
  const home = tempHome('tarn-keyring-e2e-');
  const bus = await startKeyringBus();
  try {
    await signIn(home, bus, 'anahtar.zinciri@ofis.com.tr');
    await assertSignedIn(home, bus, 'anahtar.zinciri@ofis.com.tr');
  } finally {
    await bus.stop();
    home.remove();
  }
});

test('with a login keyring the sign-in is kept on disk: it survives a new session as well', { skip, timeout: 240000 }, async () => {
  const home = tempHome('tarn-keyring-e2e-');
  const keyring = mkdtempSync(path.join(tmpdir(), 'tarn-keyring-home-'));
  try {
    let bus = await startKeyringBus({ unlock: true, home: keyring });
    try {
      await signIn(home, bus, 'oturum.diskte@ofis.com.tr');
    } finally {
      await bus.stop();
    }
    bus = await startKeyringBus({ unlock: true, home: keyring });
    try {
      await assertSignedIn(home, bus, 'oturum.diskte@ofis.com.tr');
    } finally {
      await bus.stop();
    }
  } finally {
    home.remove();
    rmSync(keyring, { recursive: true, force: true });
  }
});
