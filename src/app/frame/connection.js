// The connection to the backend as the page learns of it. A fetch that
// failed because the server could not be reached (the open brand's
// catalogue; offline since the start, the session's renewal) waits here
// under a name, with the step that tries it again. Any backend call that
// goes through (a synchronisation, a workspace load that reached the
// server, one of these tries) says that the connection is back: every
// waiting step then runs at once. Until then one waiting step is tried
// now and then, first after RETRY_FIRST_MS, each failure doubling the wait
// up to RETRY_MAX_MS; never while the page is hidden, and at once (though
// not twice within RETRY_GAP_MS) when it is shown again, the window gets
// the focus or the system reports a network. A step that fails for the
// connection again waits again (it calls `waitForConnection` with its
// name); one that reached the server, whatever its answer, waits no more.
// A step that a call going through ran and that waits again fails though
// the server answers (a reply too slow for it while other calls come
// back): it is left to the doubling waits, not run at every call that goes
// through, until it goes through or fails anew.
//
// What the page knows of the connection follows evidence about the server,
// not about one transfer: a call that failed on the way (a picture whose
// connection breaks, an answer cut short, a step that waits) only makes the
// page ask the server (`probe`, a small read); the connection is lost once
// that question fails on the way too, and back once a call goes through.
// While it is lost the server is asked again within PROBE_MAX_MS at the
// latest (the first time after RETRY_FIRST_MS, doubling), so an idle window
// notices the return without a click; the question goes through, and the
// waiting steps run. A page that cannot ask (offline since the start,
// without a session) takes the failure itself as the evidence and tries a
// waiting step instead. Screens whose status depends on it (the status
// bar's catalogue line, the statistics shown) listen with `onChange`.
// Written against a small environment so that node:test can drive it with
// fakes.
import { connectionFailure } from './failure-text.js';
import { errorText } from './helpers.js';

export const RETRY_FIRST_MS = 10000;
export const RETRY_MAX_MS = 300000;
export const RETRY_GAP_MS = 10000;
// Lost, the server is asked more often than a step is tried: a change
// queued here goes out within PROBE_MAX_MS of the network's return.
export const PROBE_FIRST_MS = 5000;
export const PROBE_MAX_MS = 10000;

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
  // A question to the server in flight; when the server last answered; a
  // question put off because it answered a moment ago.
  let asking = false;
  let lastAnswer = -Infinity;
  let askLater = null;
  const listeners = new Set();

  function setLost(value) {
    if (lost === value) return;
    lost = value;
    if (lost) {
      // Lost: the server is asked again soon, whatever the steps' waits were.
      stopTimer();
      wait = PROBE_FIRST_MS;
      // A step that failed while the calls came back may have met this loss:
      // it runs again at the next return.
      failingAfterBack.clear();
    }
    for (const listener of [...listeners]) {
      try {
        listener(lost);
      } catch (e) {
        console.error(e);
      }
    }
    schedule();
  }

  function stopTimer() {
    if (timer !== null) env.clearTimeout(timer);
    timer = null;
  }

  function schedule() {
    if (timer !== null || trying || asking) return;
    if (!lost && waiting.size === 0) return;
    if (lost && !env.probe && waiting.size === 0) return;
    timer = env.setTimeout(() => {
      timer = null;
      // Hidden, nothing is tried: showing the page again tries at once.
      if (env.visible()) attempt();
    }, Math.min(wait, lost ? PROBE_MAX_MS : RETRY_MAX_MS));
  }

  // Lost, the server is asked; else a waiting step is tried.
  const attempt = () => (lost ? ask() : tryOne());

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
      wait = Math.min(wait * 2, lost ? PROBE_MAX_MS : RETRY_MAX_MS);
      schedule();
    }
  }

  // Asks the server whether it answers: `env.probe()` gives true (it
  // answered, whatever it said), false (the question failed on the way too)
  // or null (the page cannot ask now).
  async function ask() {
    if (asking) return;
    // The steps' own waits go on while the connection is not known lost.
    if (lost) stopTimer();
    if (askLater !== null) env.clearTimeout(askLater);
    askLater = null;
    asking = true;
    lastTry = env.now();
    let answer = null;
    try {
      answer = env.probe ? await env.probe() : null;
    } catch (e) {
      console.error(e);
    } finally {
      asking = false;
    }
    if (answer === true) {
      if (lost) connectionBack();
      else {
        lastAnswer = env.now();
        schedule();
      }
    } else if (answer === false) {
      if (lost) wait = Math.min(wait * 2, PROBE_MAX_MS);
      setLost(true);
      schedule();
    } else if (!lost) {
      // No way to ask: the failure itself is the evidence.
      setLost(true);
    } else {
      await tryOne();
    }
  }

  // A call failed on the way to the server or back: the server is asked,
  // unless the page knows it lost already. Within RETRY_GAP_MS of its last
  // answer it is asked once the gap has passed.
  function suspect() {
    if (lost || asking) return;
    if (!env.probe) {
      setLost(true);
      return;
    }
    const since = env.now() - lastAnswer;
    if (since < 0 || since >= RETRY_GAP_MS) {
      ask();
    } else if (askLater === null) {
      askLater = env.setTimeout(() => {
        askLater = null;
        if (!lost) ask();
      }, RETRY_GAP_MS - since);
    }
  }

  // `name` failed for the connection; `step` fetches it again.
  function waitForConnection(name, step) {
    // A failure of its own, not of a try made here: calls that go through
    // run it again, and the server is asked whether it answers. A try's
    // failure is no news of the connection (a probe's finds it lost
    // already, and a step run because a call went through fails of its own
    // while the calls come back).
    const own = !running.has(name);
    if (own) failingAfterBack.delete(name);
    waiting.set(name, step);
    if (own) suspect();
    schedule();
  }

  // `name` needs no try any more (what it was for is gone).
  function forget(name) {
    waiting.delete(name);
    failingAfterBack.delete(name);
    if (waiting.size === 0 && !lost) stopTimer();
  }

  // A backend call went through: every waiting step runs now.
  function connectionBack() {
    lastAnswer = env.now();
    setLost(false);
    const steps = [...waiting.entries()].filter(([name]) => !failingAfterBack.has(name));
    if (steps.length === 0) return;
    stopTimer();
    wait = RETRY_FIRST_MS;
    for (const [name, step] of steps) {
      run(name, step).then((through) => {
        if (!through) {
          // Failed as the calls came back: its own fault, or the network
          // went again (a flapping one). The server is asked (when the page
          // can ask it): lost again, the step waits for the next return
          // like any other.
          failingAfterBack.add(name);
          if (env.probe) suspect();
        }
      });
    }
  }

  // The page was shown, got the focus or the system reports a network.
  // A time before the last try is a clock set back: the gap is not known
  // to be short.
  function nudge() {
    if (trying || asking || !env.visible()) return;
    if (!lost && waiting.size === 0) return;
    const since = env.now() - lastTry;
    if (since >= RETRY_GAP_MS || since < 0) attempt();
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
    connectionLost: suspect, isLost: () => lost, onChange,
  };
}

let connection = null;
let probe = null;

// `fn()` asks the server whether it answers, as `probe` above (set once by
// the frame, which makes the page's calls).
export function setConnectionProbe(fn) {
  probe = fn;
}

function pageConnection() {
  connection ??= createConnection({
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    // The page's own clock since it loaded, which setting the computer's
    // clock does not move.
    now: () => performance.now(),
    visible: () => document.visibilityState === 'visible',
    probe: () => (probe ? probe() : null),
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
