// What failed for the connection and its tries (src/app/frame/connection.js),
// driven with a fake clock and a page that can be hidden.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createConnection, RETRY_FIRST_MS, RETRY_MAX_MS, RETRY_GAP_MS, PROBE_FIRST_MS, PROBE_MAX_MS,
} from '../../src/app/frame/connection.js';

function fakePage() {
  const timers = new Map();
  let next = 1;
  const page = {
    now: 0,
    shown: true,
    env: {
      setTimeout: (fn, ms) => {
        timers.set(next, { fn, at: page.now + ms });
        return next++;
      },
      clearTimeout: (id) => timers.delete(id),
      now: () => page.now,
      visible: () => page.shown,
    },
    // Moves the clock on by `ms`, running what falls due, and lets the
    // tries that started settle.
    async pass(ms) {
      const end = page.now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        page.now = due[1].at;
        due[1].fn();
        await settle();
      }
      page.now = end;
      await settle();
    },
  };
  return page;
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// A step that stays out of reach until `reachable` is set, as the page's
// steps do: out of reach, it waits again under its name.
function step(connection, name, reach) {
  const s = {
    tries: [],
    reachable: false,
    run: async () => {
      s.tries.push(reach.now);
      if (!s.reachable) connection.waitForConnection(name, s.run);
    },
  };
  return s;
}

// Lost (a page that cannot ask the server takes a step's failure as the
// evidence), the step is the question: tried after a wait that doubles, up
// to the short bound of a lost connection.
test('a step is tried after a wait that doubles with each failure up to a bound, and not again once through', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const catalogue = step(c, 'catalog', page);
  c.waitForConnection('catalog', catalogue.run);
  assert.equal(c.isLost(), true);
  await page.pass(RETRY_MAX_MS * 4);
  const gaps = catalogue.tries.map((t, i) => t - (i ? catalogue.tries[i - 1] : 0));
  assert.deepEqual(gaps.slice(0, 2), [PROBE_FIRST_MS, PROBE_FIRST_MS * 2]);
  assert.ok(gaps.every((g) => g <= PROBE_MAX_MS) && gaps.at(-1) === PROBE_MAX_MS, String(gaps));
  catalogue.reachable = true;
  const before = catalogue.tries.length;
  await page.pass(PROBE_MAX_MS);
  assert.equal(catalogue.tries.length, before + 1);
  assert.equal(c.isLost(), false);
  await page.pass(RETRY_MAX_MS * 4);
  assert.equal(catalogue.tries.length, before + 1);
  assert.equal(c.waits('catalog'), false);
});

// The page's question to the server (a small read), answering as the
// server does: true while it is `reachable`, false otherwise.
function probing(page) {
  const probe = { reachable: true, asked: [] };
  page.env.probe = async () => {
    probe.asked.push(page.now);
    return probe.reachable;
  };
  return probe;
}

// One picture whose connection always breaks while every other call works:
// each failure makes the page ask the server, which answers. The
// connection was never lost: the status says nothing, and nothing that
// waits for its return (the catalogue's synchronisation) runs.
test('a call that fails on the way while the server answers the question leaves the connection as it was', async () => {
  const page = fakePage();
  const probe = probing(page);
  const c = createConnection(page.env);
  const heard = [];
  const synced = [];
  c.onChange((lost) => {
    heard.push(lost);
    if (lost) c.waitForConnection('catalog', async () => synced.push(page.now));
  });
  const hour = 3600000;
  for (let t = 0; t < hour; t += 3000) {
    c.connectionLost();
    await page.pass(3000);
    if (t % 30000 === 0) c.connectionBack();
  }
  assert.deepEqual(heard, []);
  assert.equal(c.isLost(), false);
  assert.deepEqual(synced, []);
  // Asked at most once in each short gap, not at every failure.
  assert.ok(probe.asked.length > 0 && probe.asked.length <= hour / RETRY_GAP_MS + 1, String(probe.asked.length));
  // A step that failed of its own waits, and is tried on its own waits
  // though the connection is not lost.
  const plugins = step(c, 'plugins', page);
  c.waitForConnection('plugins', plugins.run);
  await settle();
  assert.equal(c.isLost(), false);
  plugins.reachable = true;
  await page.pass(RETRY_FIRST_MS);
  assert.deepEqual(plugins.tries, [page.now]);
  assert.equal(c.waits('plugins'), false);
});

// Lost while the window stands idle (no click, no focus): the server is
// asked again within a short bound however long the loss lasted, and its
// answer brings the connection back and runs what waited for it.
test('lost, the server is asked again within a short bound without a click, and its answer brings the connection back', async () => {
  const page = fakePage();
  const probe = probing(page);
  const c = createConnection(page.env);
  const heard = [];
  c.onChange((lost) => heard.push(lost));
  const catalogue = step(c, 'catalog', page);
  probe.reachable = false;
  c.waitForConnection('catalog', catalogue.run);
  await settle();
  assert.equal(c.isLost(), true);
  // Hours out of reach: the light question is asked, never the catalogue.
  await page.pass(3 * 3600000);
  assert.deepEqual(catalogue.tries, []);
  const gaps = probe.asked.slice(1).map((t, i) => t - probe.asked[i]);
  assert.ok(gaps.every((g) => g <= PROBE_MAX_MS), String(gaps));
  // A change queued here went out half a minute after the network came
  // back: the question comes within ten seconds.
  assert.ok(Math.max(...gaps) <= 10000, String(gaps));
  probe.reachable = true;
  await page.pass(PROBE_MAX_MS);
  assert.equal(c.isLost(), false);
  assert.equal(catalogue.tries.length, 1);
  assert.deepEqual(heard, [true, false]);
});

test('a call that went through runs every waiting step at once, and the waits begin short again', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const session = step(c, 'session', page);
  const catalogue = step(c, 'catalog', page);
  c.waitForConnection('session', session.run);
  c.waitForConnection('catalog', catalogue.run);
  const tries = () => session.tries.length + catalogue.tries.length;
  await page.pass(PROBE_FIRST_MS * 3 + 1);
  // One at a time probes the way (they take turns); the other waits.
  assert.equal(tries(), 2);
  c.connectionBack();
  await settle();
  assert.equal(tries(), 4);
  assert.ok(session.tries.includes(page.now) && catalogue.tries.includes(page.now));
  // Both still out of reach: the next try comes after the first wait again.
  await page.pass(RETRY_FIRST_MS);
  assert.equal(tries(), 5);
  c.forget('session');
  c.forget('catalog');
  await page.pass(RETRY_MAX_MS * 2);
  assert.equal(tries(), 5);
});

test('a hidden page tries nothing; shown again, or focused, it tries at once, but not twice within a short gap', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const catalogue = step(c, 'catalog', page);
  c.waitForConnection('catalog', catalogue.run);
  page.shown = false;
  await page.pass(RETRY_MAX_MS * 3);
  assert.deepEqual(catalogue.tries, []);
  c.nudge();
  assert.deepEqual(catalogue.tries, []);
  page.shown = true;
  c.nudge();
  await settle();
  assert.deepEqual(catalogue.tries, [page.now]);
  // A focus right after: no second try before the gap has passed.
  await page.pass(RETRY_GAP_MS / 2);
  c.nudge();
  await settle();
  assert.equal(catalogue.tries.length, 1);
  await page.pass(RETRY_GAP_MS);
  c.nudge();
  await settle();
  assert.equal(catalogue.tries.length, 2);
});

// A try read the time, then the clock was set back a day: the gap since it
// came out negative, and a focus only waited for the doubling wait (up to
// five minutes) for as long as the clock stayed behind.
test('a clock set back does not hold off the try that showing the page makes', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const catalogue = step(c, 'catalog', page);
  c.waitForConnection('catalog', catalogue.run);
  await page.pass(RETRY_FIRST_MS);
  assert.equal(catalogue.tries.length, 1);
  page.now -= 24 * 3600000;
  c.nudge();
  await settle();
  assert.equal(catalogue.tries.length, 2);
});

// A step can fail for the connection while other calls go through (a reply
// too slow for it: the catalogue times out while the workspace, loaded every
// half minute on its screens, answers). Those calls must not try it again
// each time: its tries stay within the doubling waits' bound.
test('a step that fails though other calls go through is not tried at every such call', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const catalogue = step(c, 'catalog', page);
  c.waitForConnection('catalog', catalogue.run);
  const hour = 3600000;
  for (let t = 0; t < hour; t += 30000) {
    await page.pass(30000);
    c.connectionBack();
    await settle();
  }
  // The doubling from the first wait to the bound, then one try a bound
  // (twice over: the first call that went through began the waits anew).
  let bound = 0;
  for (let wait = RETRY_FIRST_MS, t = 0; t < hour; wait = Math.min(wait * 2, RETRY_MAX_MS)) {
    t += wait;
    bound++;
  }
  assert.ok(catalogue.tries.length <= 2 * bound, `${catalogue.tries.length} tries in an hour, at most ${2 * bound} expected`);
  // Once it goes through, it waits no more.
  catalogue.reachable = true;
  await page.pass(RETRY_MAX_MS);
  const n = catalogue.tries.length;
  await page.pass(hour);
  c.connectionBack();
  await settle();
  assert.equal(catalogue.tries.length, n);
  assert.equal(c.waits('catalog'), false);
});

// What the page knows of the connection follows the newest evidence, and the
// screens that listen hear each change once.
test('the connection is lost when a step waits or a call says so, and back once a call goes through', async () => {
  const page = fakePage();
  const c = createConnection(page.env);
  const heard = [];
  c.onChange((lost) => heard.push(lost));
  const workspace = step(c, 'workspace', page);
  const steps = [
    ['nothing known yet', () => {}, false],
    ['a step failed for the connection', () => c.waitForConnection('workspace', workspace.run), true],
    ['another call failed for it too', () => c.connectionLost(), true],
    ['its try failed again', () => page.pass(RETRY_FIRST_MS), true],
    // The step it runs fails again: of its own, no news of the connection;
    // it is tried later on the doubling waits.
    ['a call went through', () => c.connectionBack(), false],
    ['a call that waits for nothing failed for it', () => c.connectionLost(), true],
    ['the probe went through', async () => { workspace.reachable = true; await page.pass(RETRY_MAX_MS); }, false],
  ];
  for (const [what, act, lost] of steps) {
    await act();
    await settle();
    assert.equal(c.isLost(), lost, what);
  }
  assert.deepEqual(heard, [true, false, true, false]);
});

// Offline since the start the page has no session to ask with: the failure
// is the evidence, and the waiting step (the session's renewal) is the
// question, within the same short bound.
test('a page that cannot ask the server takes the failure as the evidence and tries its waiting step', async () => {
  const page = fakePage();
  page.env.probe = async () => null;
  const c = createConnection(page.env);
  const session = step(c, 'session', page);
  c.waitForConnection('session', session.run);
  await settle();
  assert.equal(c.isLost(), true);
  await page.pass(3600000);
  const gaps = session.tries.slice(1).map((t, i) => t - session.tries[i]);
  assert.ok(session.tries.length > 0 && gaps.every((g) => g <= PROBE_MAX_MS), String(gaps));
  session.reachable = true;
  await page.pass(PROBE_MAX_MS);
  assert.equal(c.isLost(), false);
  assert.equal(c.waits('session'), false);
});

// A network that flaps: out of reach for 28 s, back for 12 s, again and
// again. A change waiting here is sent in the first window back, and meets
// the drop that ends it: the page learns that the connection went again
// (its send failing is no fault of its own), and sends the change in the
// next window back, not after a wait that grows to minutes.
test('a flapping network: a send that meets a drop goes out in the next window back', async () => {
  const page = fakePage();
  const probe = probing(page);
  const c = createConnection(page.env);
  const CYCLE = 40000;
  const reachableAt = (t) => t % CYCLE >= 28000;
  let dropped = false;
  const change = {
    tries: [],
    sent: [],
    run: async () => {
      change.tries.push(page.now);
      if (reachableAt(page.now) && dropped) change.sent.push(page.now);
      else {
        if (reachableAt(page.now)) dropped = true;
        c.waitForConnection('workspace', change.run);
      }
    },
  };
  probe.reachable = false;
  c.waitForConnection('workspace', change.run);
  await settle();
  for (let t = 0; t < 4 * CYCLE; t += 500) {
    probe.reachable = reachableAt(page.now);
    await page.pass(500);
  }
  assert.equal(dropped, true);
  assert.equal(change.sent.length, 1, JSON.stringify(change));
  assert.ok(change.sent[0] < 2 * CYCLE, JSON.stringify(change));
  const gaps = probe.asked.slice(1).map((t, i) => t - probe.asked[i]).filter((g) => g > 0);
  assert.ok(Math.max(...gaps) <= PROBE_MAX_MS, String(gaps));
});
