// The sign-in's refresh token in a real Secret Service: gnome-keyring on a
// session bus of its own, without a display to ask for a keyring password.
// The program signs in through browser mode, stops and starts again: the
// second start is signed in without a code. With a fresh keyring (no "login"
// collection) the token lives as long as the keyring runs; with a login
// keyring it is on disk and survives a new session too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  startBrowserMode, startLocalBackend, startKeyringBus, tempHome, haveCommand, launchChromium, newAppPage,
} from './lib/app.mjs';
import { shot } from './lib/page.mjs';

const usable = haveCommand('dbus-run-session') && haveCommand('gnome-keyring-daemon');
let backend;

before(async () => {
  if (usable) backend = await startLocalBackend({ seed: null });
});
after(async () => {
  await backend?.stop();
});

// The program on the keyring's bus (with `env` added), keeping its user
// folder when it stops.
const start = (home, bus, env = {}) => startBrowserMode({
  home: { ...home, remove: () => {} }, env: { ...backend.env, ...bus.env, ...env },
});

// Signs `email` in with the code the stand-in sent; gives the login's answer.
async function logIn(app, email) {
  assert.equal((await app.invoke('auth_request_code', { email })).status, 200);
  const login = await app.invoke('auth_login', { email, code: await backend.lastCode(email) });
  assert.equal(login.status, 200, JSON.stringify(login.body));
  return login;
}

// Accepts the current legal texts for the signed-in user.
async function acceptLegal(app) {
  const accepted = await app.invoke('auth_accept_legal', { kvkkVersion: '2026-09-21', privacyVersion: '2026-09-21' });
  assert.equal(accepted.status, 200, JSON.stringify(accepted.body));
}

async function signIn(home, bus, email) {
  const app = await start(home, bus);
  try {
    assert.equal((await app.invoke('auth_status')).body.mode, 'login');
    // Stored without waiting for a password question nobody can answer:
    // such a wait would end in the keyring's time-out, which the log of the
    // next start shows (assertSignedIn).
    await logIn(app, email);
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

// A desktop that signs in without unlocking the keyring: its login
// collection stays locked, and nobody is there to answer the unlock prompt.
// The sign-in failed with libsecret's "Cannot create an item in a locked
// collection" on the code card. It is kept for this run, and the user is
// told in Turkish why it will not be kept; the next start asks for a code.
test('a locked keyring: the sign-in lasts for the run and the user is told why in Turkish', { skip, timeout: 240000 }, async () => {
  const home = tempHome('tarn-keyring-e2e-');
  const keyring = mkdtempSync(path.join(tmpdir(), 'tarn-keyring-home-'));
  const bus = await startKeyringBus({ unlock: true, home: keyring });
  const email = 'kilitli.zincir@ofis.com.tr';
  try {
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
      '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock',
      "['/org/freedesktop/secrets/collection/login']"], { env: { ...process.env, ...bus.env }, timeout: 30000 });
    let app = await start(home, bus);
    try {
      assert.equal((await app.invoke('auth_status')).body.mode, 'login');
      const login = await logIn(app, email);
      assert.equal(login.body.user, email);
      assert.match(login.body.session_note, /^Bu bilgisayarda anahtar zinciri kilitli .*: oturumunuz yalnızca program açıkken sürer\./);
      assert.doesNotMatch(JSON.stringify(login.body), /locked|collection/i);
      // A new account: the legal step comes next, on the session kept in memory.
      assert.equal(login.body.requires_legal, true);
      await acceptLegal(app);
      assert.deepEqual((await app.invoke('session_check')).body, { ok: true, user: email });
    } finally {
      await app.stop();
    }
    app = await start(home, bus);
    try {
      assert.equal((await app.invoke('auth_status')).body.mode, 'login');
    } finally {
      await app.stop();
    }
  } finally {
    await bus.stop();
    home.remove();
    rmSync(keyring, { recursive: true, force: true });
  }
});

// Two copies of the program on one data folder, each under its own runtime
// folder, and one keyring: they share its one entry. Another user signing in
// in the second copy does not make the first act as that user: the first
// copy's next renewal (here after a refused call) ends its session, which
// stays ended when its page loads again, and the second copy carries on with
// the entry. Two copies of one user started at once renew in turns: neither
// spends a token the other has spent, so neither is signed out.
test('two copies on one keyring: another user\'s sign-in is never taken up, one user\'s renewals take turns', { skip, timeout: 240000 }, async () => {
  const home = tempHome('tarn-keyring-e2e-');
  const runtimeDirs = [0, 1].map(() => mkdtempSync(path.join(tmpdir(), 'tarn-run-')));
  const bus = await startKeyringBus();
  const copies = [];
  const startCopies = async () => {
    for (const dir of runtimeDirs) {
      copies.push(await start(home, bus, { XDG_RUNTIME_DIR: dir }));
    }
    return copies.slice(-2);
  };
  const stopCopies = async () => {
    for (const c of copies.splice(0)) await c.stop();
  };
  const signInTo = async (app, email) => {
    await logIn(app, email);
    // New accounts: the legal step, or the session check says it is due.
    await acceptLegal(app);
  };
  // The next call to the plug-in list is refused as an expired token would be:
  // the command renews the session once and tries again.
  const refuseNextCall = () => backend.control('POST', 'faults', {
    path: '/rest/v1/plugins*', status: 401, body: { code: 'PGRST303', message: 'JWT expired' },
  });
  try {
    let [first, second] = await startCopies();
    await signInTo(first, 'birinci.kopya@ofis.com.tr');
    await signInTo(second, 'ikinci.kopya@ofis.com.tr');
    await refuseNextCall();
    await first.invoke('plugins_catalog');
    const ended = (await first.invoke('session_check')).body;
    assert.equal(ended.ok, false, JSON.stringify(ended));
    assert.equal(ended.reason, 'login');
    assert.deepEqual((await first.invoke('auth_status')).body, { mode: 'login' });
    await refuseNextCall();
    await second.invoke('plugins_catalog');
    assert.deepEqual((await second.invoke('session_check')).body, { ok: true, user: 'ikinci.kopya@ofis.com.tr' });

    // Both started again at once (a desktop session restored): both take up
    // the entry, whose one token they would otherwise both spend.
    await stopCopies();
    [first, second] = await startCopies();
    const tokens = 'POST /auth/v1/token';
    const before = await backend.requests(tokens);
    await backend.control('POST', 'faults', { path: '/auth/v1/token', count: 2, delay_ms: 1500 });
    const statuses = await Promise.all([first.invoke('auth_status'), second.invoke('auth_status')]);
    for (const s of statuses) assert.equal(s.body.user, 'ikinci.kopya@ofis.com.tr', JSON.stringify(s.body));
    assert.equal(await backend.requests(tokens), before + 2);
    for (const app of [first, second]) {
      await refuseNextCall();
      await app.invoke('plugins_catalog');
      assert.deepEqual((await app.invoke('session_check')).body, { ok: true, user: 'ikinci.kopya@ofis.com.tr' });
    }
  } finally {
    await stopCopies();
    await bus.stop();
    home.remove();
    runtimeDirs.forEach((d) => rmSync(d, { recursive: true, force: true }));
  }
});

// The process of the keyring on `bus` (the owner of the Secret Service's name).
function keyringPid(bus) {
  const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'],
  { env: { ...process.env, ...bus.env }, timeout: 30000 }).toString();
  const m = /uint32 (\d+)/.exec(out);
  assert.ok(m, out);
  return Number(m[1]);
}

// The keyring stalls for about 20 s while the session is renewed (its calls
// give up after 15 s): the renewal spent the stored token at the server and
// kept the next one in memory only, the page was not told, and the next
// start signed the user out with "the key had been used before". The page
// now says at once that the session will not outlast the run, and the next
// start says what happened. Screenshots: keyring-renewal-not-kept.png,
// keyring-renewal-not-kept-next-start.png.
test('a keyring that stalls during a renewal: said at once, and the next start says why the session ended', { skip, timeout: 300000 }, async () => {
  const home = tempHome('tarn-keyring-e2e-');
  const bus = await startKeyringBus();
  const browser = await launchChromium();
  const email = 'yavas.zincir@ofis.com.tr';
  let app;
  try {
    app = await start(home, bus);
    await logIn(app, email);
    await acceptLegal(app);
    // Onboarded already: the page opens at the brand choice.
    const id = (await backend.control('POST', 'sign-in', { email })).body.user.id;
    assert.equal((await backend.control('POST', 'update', {
      table: 'profiles', match: { id }, set: { full_name: 'Yavaş Zincir', onboarded_at: '2026-01-01T00:00:00+00:00' },
    })).status, 200);
    // Access tokens due two seconds after they come: the next call renews.
    await backend.control('POST', 'auth-settings', { access_token_ttl: 62 });
    const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
    await page.goto(app.url);
    await page.locator('#brandPick').waitFor({ timeout: 60000 });
    await new Promise((r) => setTimeout(r, 2500));
    const keyring = keyringPid(bus);
    process.kill(keyring, 'SIGSTOP');
    try {
      const check = page.evaluate(() => window.tarn.invoke('session_check'));
      const notice = page.locator('.confirm-modal.on');
      await notice.waitFor({ timeout: 60000 });
      assert.equal(await notice.locator('.confirm-title').textContent(), 'Oturum bu bilgisayarda saklanamadı');
      assert.match(await notice.locator('.confirm-text').textContent(),
        /^Oturumunuz yenilendi, ancak anahtar zinciri \(Secret Service\) yanıt vermiyor: .*yeniden giriş yapmanız gerekecek\.$/);
      await shot(page, 'keyring-renewal-not-kept.png');
      assert.equal((await check).ok, true);
    } finally {
      process.kill(keyring, 'SIGCONT');
    }
    await page.context().close();
    await app.stop();

    app = await start(home, bus);
    const next = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
    await next.goto(app.url);
    await next.locator('#authStepEmail').waitFor({ timeout: 60000 });
    const said = await next.locator('#authNotice').textContent();
    assert.match(said, /^Önceki oturumunuz sürdürülemedi: son yenilenmesi sırasında anahtar zinciri \(Secret Service\) zamanında yanıt vermedi/);
    assert.doesNotMatch(said, /daha önce kullanılmıştı \(bağlantı/);
    await shot(next, 'keyring-renewal-not-kept-next-start.png');
    assert.deepEqual(next.errors, []);
  } finally {
    await backend.control('POST', 'auth-settings', { access_token_ttl: 3600 });
    await app?.stop();
    await browser.close();
    await bus.stop();
    home.remove();
  }
});
