// The session's renewals on a computer whose wall clock is wrong or moves,
// through browser mode under libfaketime against the stand-in (on the true
// clock): a day and a year ahead, an hour and a day behind, and a program
// stopped (a laptop asleep) past its token's lifetime. The token's age is
// counted from its receipt, so each renews once per lifetime: none while it
// is young, one once it is due, whatever the clock says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserMode, startLocalBackend, signInByCommands, FAKETIME_LIBRARY } from './lib/app.mjs';

const FAKETIME_LIB = FAKETIME_LIBRARY;
const usable = FAKETIME_LIB !== undefined;
// A lifetime the stand-in gives its access tokens: due 60 s before its end,
// so 30 s after it was received.
const LIFETIME_S = 90;
const DUE_AFTER_MS = (LIFETIME_S - 60) * 1000;
// Commands that each start by making sure of a fresh session.
const COMMANDS = ['session_check', 'profile_read', 'memberships_refresh', 'app_features', 'invites_mine',
  'workspace_load', 'session_check', 'profile_read', 'app_features', 'workspace_load'];
let backend;

before(async () => {
  if (!usable) return;
  backend = await startLocalBackend({ seed: 'demo' });
  await backend.control('POST', 'auth-settings', { access_token_ttl: LIFETIME_S });
});
after(() => backend?.stop());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How many refresh tokens the stand-in has given the user: one at the
// sign-in, one more at each renewal.
async function issued(email) {
  return (await backend.control('GET', 'refresh-tokens?email=' + encodeURIComponent(email))).body.issued;
}

async function runCommands(app) {
  for (const name of COMMANDS) {
    const r = await app.invoke(name);
    assert.equal(r.status, 200, `${name}: ${JSON.stringify(r.body)}`);
  }
}

// One program per case, run side by side (each waits for its token to age).
const cases = [
  { what: 'a day ahead', offset: '+1d', email: 'deniz@tarn.local' },
  { what: 'a year ahead', offset: '+1y', email: 'mert@tarn.local' },
  { what: 'an hour behind', offset: '-1h', email: 'ece@tarn.local' },
  { what: 'a day behind', offset: '-1d', email: 'manager@tarn.local' },
  { what: 'stopped past the token\'s lifetime', offset: null, stopMs: (LIFETIME_S + 5) * 1000, email: 'admin@tarn.local' },
];

test('one renewal per token lifetime, whatever the wall clock says', {
  skip: !usable && 'libfaketime missing', timeout: 360000,
}, async () => {
  const outcomes = await Promise.all(cases.map(async (c) => {
    const faked = c.offset ? { LD_PRELOAD: FAKETIME_LIB, FAKETIME: c.offset, FAKETIME_DONT_FAKE_MONOTONIC: '1' } : {};
    const app = await startBrowserMode({ env: { ...backend.env, ...faked } });
    try {
      await signInByCommands(app, backend, c.email);
      const signedIn = await issued(c.email);
      await runCommands(app);
      const young = (await issued(c.email)) - signedIn;
      if (c.stopMs) {
        app.proc.kill('SIGSTOP');
        await sleep(c.stopMs);
        app.proc.kill('SIGCONT');
      } else {
        await sleep(DUE_AFTER_MS + 2000);
      }
      await runCommands(app);
      const due = (await issued(c.email)) - signedIn - young;
      return { what: c.what, young, due, check: (await app.invoke('session_check')).body };
    } finally {
      await app.stop();
    }
  }));
  for (const o of outcomes) {
    assert.deepEqual(o.check.ok, true, `${o.what}: ${JSON.stringify(o.check)}`);
  }
  assert.deepEqual(outcomes.map((o) => [o.what, o.young === 0]), cases.map((c) => [c.what, true]));
  assert.deepEqual(outcomes.map((o) => [o.what, o.due]), cases.map((c) => [c.what, 1]));
});
