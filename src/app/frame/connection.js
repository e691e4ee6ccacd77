// The connection to the backend as the page learns of it. A fetch that
// failed because the server could not be reached (the open brand's
// catalogue; offline since the start, the session's renewal) waits here
// under a name, with the step that tries it again. Any backend call that
// goes through (a synchronisation, a workspace load that reached the
// server, one of these tries) says that the connection is back: every
// waiting step then runs at once. Until then one waiting step is tried
// now and then as the probe, first after RETRY_FIRST_MS, each failure
// doubling the wait up to RETRY_MAX_MS; never while the page is hidden,
// and at once (though not twice within RETRY_GAP_MS) when it is shown
// again, the window gets the focus or the system reports a network. A
// step that fails for the connection again waits again (it calls
// `waitForConnection` with its name); one that reached the server,
// whatever its answer, waits no more. A step that a call going through ran
// and that waits again fails though the server answers (a reply too slow for
// it while other calls come back): it is left to the doubling waits, not
// run at every call that goes through, until it goes through or fails anew.
//
// What the page knows of the connection follows the newest evidence: it is
// lost once a call fails because the server could not be reached (a step
// waits, or any command's failure says so: `connectionLost`), and back once
// a call goes through. Screens whose status depends on it (the status bar's
// catalogue line, the statistics shown) listen with `onChange`.
// Written against a small environment so that node:test can drive it with
// fakes.
import { connectionFailure } from './failure-text.js';
import { errorText } from './helpers.js';

export const RETRY_FIRST_MS = 10000;
export const RETRY_MAX_MS = 300000;
export const RETRY_GAP_MS = 10000;

export function createConnection(env) {
  const waiting = new Map();
  // The steps running now, and those that failed again when a call that
  // went through ran them.
  const running = new Set();
  const failingAfterBack = new Set();
  let timer = null;
  let wait = RETRY_FIRST_MS;
  let lastTry = -Infinity;
  let trying = false;
  let lost = false;
  const listeners = new Set();

  function setLost(value) {
    if (lost === value) return;
    lost = value;
    for (const listener of [...listeners]) {
      try {
        listener(lost);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function stopTimer() {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  }

  function schedule() {
    if (timer !== null || trying || waiting.size === 0) return;
    timer = env.setTimeout(() => {
      timer = null;
      // Hidden, nothing is tried: showing the page again tries at once.
      if (env.visible()) tryOne();
    }, wait);
  }

  // Runs the step waiting under `name`; answers whether it went through
  // (it did not wait again).
  async function run(name, step) {
    waiting.delete(name);
    running.add(name);
    try {
      await step();
    } catch (e) {
      console.error(e);
    } finally {
      running.delete(name);
    }
    const through = !waiting.has(name);
    if (through) failingAfterBack.delete(name);
    return through;
  }

  async function tryOne() {
    if (trying || waiting.size === 0) return;
    stopTimer();
    trying = true;
    lastTry = env.now();
    const [name, step] = waiting.entries().next().value;
    let through;
    try {
      through = await run(name, step);
    } finally {
      trying = false;
    }
    if (through) {
      connectionBack();
    } else {
      wait = Math.min(wait * 2, RETRY_MAX_MS);
      schedule();
    }
  }

  // `name` failed for the connection; `step` fetches it again.
  function waitForConnection(name, step) {
    // A failure of its own, not of a try made here: calls that go through
    // run it again. It is news of the connection too; a try's failure is
    // not (a probe's finds it lost already, and a step run because a call
    // went through fails of its own while the calls come back).
    if (!running.has(name)) {
      failingAfterBack.delete(name);
      setLost(true);
    }
    waiting.set(name, step);
    schedule();
  }

  // `name` needs no try any more (what it was for is gone).
  function forget(name) {
    waiting.delete(name);
    failingAfterBack.delete(name);
    if (waiting.size === 0) stopTimer();
  }

  // A backend call went through: every waiting step runs now.
  function connectionBack() {
    setLost(false);
    const steps = [...waiting.entries()].filter(([name]) => !failingAfterBack.has(name));
    if (steps.length === 0) return;
    stopTimer();
    wait = RETRY_FIRST_MS;
    for (const [name, step] of steps) {
      run(name, step).then((through) => {
        if (!through) failingAfterBack.add(name);
      });
    }
  }

  // The page was shown, got the focus or the system reports a network.
  // A time before the last try is a clock set back: the gap is not known
  // to be short.
  function nudge() {
    if (trying || waiting.size === 0 || !env.visible()) return;
    const since = env.now() - lastTry;
    if (since >= RETRY_GAP_MS || since < 0) tryOne();
    else schedule();
  }

  // `listener(lost)` runs whenever the page learns that the connection was
  // lost or is back; answers the function that stops it.
  function onChange(listener) {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  return {
    waitForConnection, forget, connectionBack, nudge, waits: (name) => waiting.has(name),
    connectionLost: () => setLost(true), isLost: () => lost, onChange,
  };
}

let connection = null;

function pageConnection() {
  connection ??= createConnection({
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    // The page's own clock since it loaded, which setting the computer's
    // clock does not move.
    now: () => performance.now(),
    visible: () => document.visibilityState === 'visible',
  });
  return connection;
}

export const waitForConnection = (name, step) => pageConnection().waitForConnection(name, step);
export const forgetConnectionWait = (name) => pageConnection().forget(name);
// Waits under `name` with `step` when `failure` (an error, its text or
// none) says that the server could not be reached; answers whether it waits.
export function waitIfUnreached(name, failure, step) {
  if (!connectionFailure(failure === undefined || failure === null ? failure : errorText(failure))) return false;
  waitForConnection(name, step);
  return true;
}
export const connectionBack = () => pageConnection().connectionBack();
export const connectionLost = () => pageConnection().connectionLost();
export const connectionIsLost = () => pageConnection().isLost();
export const onConnectionChange = (listener) => pageConnection().onChange(listener);

let watching = false;
export function watchConnection() {
  if (watching) return;
  watching = true;
  const nudge = () => pageConnection().nudge();
  window.addEventListener('focus', nudge);
  window.addEventListener('online', nudge);
  document.addEventListener('visibilitychange', nudge);
}
