// Running the real window on a virtual X display and driving it as a user
// would: xdotool for the keyboard and the pointer, ImageMagick's `import` for
// what is on screen.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { before, after, afterEach } from 'node:test';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { binary, haveCommand, artifactsDir, tempHome, startLocalBackend, keepStderr } from './app.mjs';
import { until as pollUntil } from './page.mjs';

export const xToolsUsable = ['Xvfb', 'xdotool', 'xwininfo', 'xprop', 'import'].every(haveCommand);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page tests' `until` with the window's pace: every 100 ms, for up to a
// minute unless told.
export const until = (what, fn, timeoutMs = 60000) => pollUntil(what, fn, timeoutMs, 100);

// How long one X tool may run. Some never end on their own: `import
// -window` of a window that has gone away waits for a window to be clicked
// instead, and `xdotool search --sync` waits for a window that may never
// show. Past the limit the tool is killed and the call fails.
export const X_TOOL_LIMIT_MS = 120000;

// Runs the X tools on `display`: `x(cmd, args)` waits for the tool to end
// (nothing else of the test runs meanwhile), `x.async(cmd, args)` answers a
// promise, so that timers and the test's own time limit go on. Both give
// the tool's output and fail once it has run `limitMs`.
export function xTools(display, { limitMs = X_TOOL_LIMIT_MS } = {}) {
  const options = { env: { ...process.env, DISPLAY: display }, timeout: limitMs, killSignal: 'SIGKILL' };
  const overdue = (cmd, args) => new Error(`${cmd} ${args.join(' ')} did not end within ${limitMs / 1000} s`);
  const x = (cmd, args) => {
    try {
      return execFileSync(cmd, args, options).toString();
    } catch (e) {
      if (e.code === 'ETIMEDOUT') throw overdue(cmd, args);
      throw e;
    }
  };
  x.async = (cmd, args) => new Promise((resolve, reject) => {
    execFile(cmd, args, { ...options, encoding: 'buffer' }, (e, stdout) => {
      if (e) reject(e.killed ? overdue(cmd, args) : e);
      else resolve(stdout.toString());
    });
  });
  return x;
}

// A display of its own, 1920 x 1080 unless `screen` says ("1366x768");
// `x` runs the X tools on it (see xTools, which takes the other `options`).
// Without auto-repeat: on a busy machine a key's release can come late, and
// the typed text would get doubled letters.
export function startXvfb({ screen = '1920x1080', ...options } = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-r'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    proc.stdout.once('data', (d) => {
      const display = ':' + d.toString().trim();
      resolve({
        display,
        x: xTools(display, options),
        stop: () => proc.kill(),
      });
    });
    proc.once('exit', (c) => reject(new Error('Xvfb exited ' + c)));
  });
}

// The set-up of a window test: a virtual display, the stand-in with its
// `seed` and a temporary user folder (`home`, the program's data folder
// `dataRoot`). `stop` ends them and removes the folder; what had started is
// stopped when a later step fails to start.
export async function startWindowSetup(prefix, { seed = 'demo' } = {}) {
  const home = tempHome(prefix);
  const setup = { home, dataRoot: path.join(home.dataRoot, 'test-local') };
  setup.stop = async () => {
    setup.xvfb?.stop();
    await setup.backend?.stop();
    home.remove();
  };
  try {
    setup.xvfb = await startXvfb();
    setup.backend = await startLocalBackend({ seed });
  } catch (e) {
    await setup.stop();
    throw e;
  }
  return setup;
}

// Starts `startWindowSetup(prefix, options)` before the first test of the
// file that calls it, when `when` holds (the X tools are there), and stops it
// after the last; `take(setup)` copies what the tests use into their own
// variables.
export function useWindowSetup(prefix, { when = true, ...options } = {}, take) {
  let setup;
  before(async () => {
    if (!when) return;
    setup = await startWindowSetup(prefix, options);
    await take(setup);
  });
  after(() => setup?.stop());
}

// ---- a picture of a failed test ----

// A window test that fails leaves a picture of its display at the moment it
// failed, in tests/e2e/artifacts/failures/, named by the test file and the
// test. A test ends its window in its own `finally`, before node:test says
// whether it passed, so the display is looked at as each window is ended
// (stopProcess) and that look is kept only when the test fails; a window
// still open when a test has failed is looked at then. The whole display is
// taken: a dialog or a tooltip of the program is a window of its own.
export const failureShotsDir = path.join(artifactsDir, 'failures');
const LOOK_LIMIT_MS = 30000;
const windows = new Set(); // the programs' windows started by launchWindow and still running
let looks = []; // pictures taken during the current test
let lookDir = null;

function lookAt(proc) {
  lookDir ??= mkdtempSync(path.join(tmpdir(), 'tarn-looks-'));
  const file = path.join(lookDir, `${proc.pid}-${looks.length}.png`);
  return new Promise((resolve) => {
    execFile('import', ['-display', proc.tarnDisplay, '-window', 'root', file],
      { timeout: LOOK_LIMIT_MS, killSignal: 'SIGKILL' }, (e) => resolve(e ? null : file));
  }).then((taken) => {
    if (taken) looks.push(taken);
  });
}

const testFileName = () => path.basename(process.argv[1] ?? 'test', '.mjs').replace(/\.test$/, '');
const fileSafe = (text) => String(text).replace(/[^\p{L}\p{N}._-]+/gu, '-').replace(/^-+|-+$/g, '').slice(0, 120);

afterEach(async (t) => {
  if (!t.passed) for (const proc of windows) await lookAt(proc);
  const taken = looks;
  looks = [];
  if (t.passed) {
    for (const file of taken) rmSync(file, { force: true });
    return;
  }
  mkdirSync(failureShotsDir, { recursive: true });
  taken.forEach((file, i) => {
    const name = `${fileSafe(testFileName())}--${fileSafe(t.name)}${i ? `-${i + 1}` : ''}.png`;
    const kept = path.join(failureShotsDir, name);
    renameSync(file, kept);
    t.diagnostic(`the display when the test failed: ${kept}`);
  });
});

after(() => {
  if (lookDir) rmSync(lookDir, { recursive: true, force: true });
});

// Starts the program's window on `display` with the temporary user folder
// `home` against the stand-in `backend`.
// No session bus: on the Xvfb display D-Bus would otherwise be autolaunched
// and a keyring daemon would prompt for a new keyring password; without a
// Secret Service the refresh token stays in memory (design.md).
// The desktop of the program's users: the Turkish locale (made by
// scripts/install-deps) and Istanbul's time, unless `env` says otherwise.
export const TURKISH_DESKTOP = { LANG: 'tr_TR.UTF-8', LC_ALL: 'tr_TR.UTF-8', TZ: 'Europe/Istanbul' };
export function launchWindow({ display, home, backend, env = {} }) {
  const proc = spawn(binary, [], {
    env: {
      ...process.env, ...TURKISH_DESKTOP, ...home.env, DISPLAY: display, NO_AT_BRIDGE: '1', KAVO_LOCAL_TEST: '1',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:', ...backend.env, ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Read, so that a full pipe never stalls the program; its standard error
  // is kept for a test that fails.
  proc.stdout.resume();
  keepStderr(proc, 'the program\'s window');
  proc.tarnDisplay = display;
  windows.add(proc);
  proc.once('exit', () => windows.delete(proc));
  return proc;
}

// Ends a started program and waits for it; a window is looked at first (see
// above: the picture is kept if the test fails).
export async function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  if (windows.has(proc)) await lookAt(proc);
  const done = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  await done;
}

// The process id of the page's process (WebKit's web process, a child of the
// program's process `pid`), or null while there is none.
export function webProcessOf(pid) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && comm.startsWith('WebKitWebProc')) return Number(name);  // the name is cut at 15 characters
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// The first program window on the display, once it shows. xdotool's search
// gives up with BadWindow when a window it walks goes away meanwhile (a
// starting program makes and drops short-lived ones): it is asked again.
export function findWindow(x) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tarn Library$']).trim().split('\n')[0];
    } catch (e) {
      if (attempt >= 5 || !/BadWindow/.test(String(e.stderr ?? e.message))) throw e;
    }
  }
}

// Whether a tooltip of the program is on the display `x`: a shown window of
// the tooltip type (GTK shows the page's titles in one). A window gone
// between the search and the look counts as none.
export function tooltipShown(x) {
  let ids;
  try {
    ids = x('xdotool', ['search', '--onlyvisible', '--class', '^tarn-library$']).trim().split('\n').filter(Boolean);
  } catch {
    return false; // none found (xdotool answers 1), or one went away meanwhile
  }
  return ids.some((w) => {
    try {
      return x('xprop', ['-id', w, '_NET_WM_WINDOW_TYPE']).includes('_NET_WM_WINDOW_TYPE_TOOLTIP');
    } catch {
      return false;
    }
  });
}

// The keyboard, the pointer and the screen of the window `id`; places are
// window coordinates.
export function windowDriver(x, id) {
  const pointAt = ([px, py]) => x('xdotool', ['mousemove', '--window', id, String(px), String(py)]);
  return {
    key: (...keys) => x('xdotool', ['key', '--delay', '60', ...keys]),
    type: (text) => x('xdotool', ['type', '--delay', '15', text]),
    pointAt,
    clickAt: (at) => {
      pointAt(at);
      x('xdotool', ['click', '1']);
    },
    // Brightness (0 to 1) of the patch at `at` (20 x 10 unless given): its
    // mean, or with `stat` "maxima" its brightest pixel.
    brightness: ([px, py, w = 20, h = 10], stat = 'mean') =>
      Number(x('import', ['-window', id, '-crop', `${w}x${h}+${px}+${py}`, '-format', `%[fx:${stat}]`, 'info:'])),
    // A signature of the pixels of the patch [x, y, w, h]: equal signatures,
    // equal pictures.
    signature: ([px, py, w, h]) =>
      x('import', ['-window', id, '-crop', `${w}x${h}+${px}+${py}`, '-format', '%#', 'info:']).trim(),
    // A screenshot of the window into tests/e2e/artifacts/; a promise, which
    // fails at the X tools' limit when the window has gone away.
    shot: (name) => x.async('import', ['-window', id, path.join(artifactsDir, name)]),
  };
}

// Waits until the patch `area` of the window has looked the same for
// `quietMs`: buttons that show after a reply (role, memberships, badges) move
// their neighbours, so a place is pointed at only once the row is still.
// `nudge`, when given, runs before each look (the virtual display may draw a
// new frame only after input).
export async function settled(w, area, quietMs = 1500, timeoutMs = 60000, nudge = () => {}) {
  const end = Date.now() + timeoutMs;
  nudge();
  let last = w.signature(area);
  let since = Date.now();
  while (Date.now() - since < quietMs) {
    if (Date.now() > end) throw new Error('timed out waiting for the window to settle');
    await sleep(250);
    nudge();
    const now = w.signature(area);
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

// Whether the catalogue screen shows in a 1280 x 800 window: its header row
// (menu, brand, search box, buttons) under the title bar. The brand's splash,
// which stays over everything below the title bar for at least 2 s after a
// brand is chosen, leaves that row one flat colour, and still: a test that
// waits only for a quiet header would click on the splash.
export const catalogueShown = (w) => w.brightness([0, 40, 1280, 40], 'standard_deviation') > 0.05;

// Places on the sign-in card and the brand choice of a 1280 x 800 window.
const SEND_CODE = [505, 497];  // left end of the sign-in card's "Kod gönder"
const GROUND = [90, 390];      // the brand choice's ground, beside any dialog card
const EMAIL_FIELD = [640, 450]; // the sign-in card's e-mail field

// Where the sign-in card's dark "Kod gönder" stands (its height in the
// window), lower than SEND_CODE when a notice stands above the e-mail field
// (a session this computer could not keep); null while it is not shown.
function sendCodeAt(w) {
  for (let y = SEND_CODE[1]; y <= SEND_CODE[1] + 156; y += 12) if (w.brightness([SEND_CODE[0], y]) < 0.3) return y;
  return null;
}

// Whether the sign-in card is on screen: its dark "Kod gönder".
export const signInCardShown = (w) => sendCodeAt(w) !== null;

// Types `text` and Enter into the focused field until `done()` holds: on a
// busy machine the field may not be ready for keys yet, so after
// `attemptMs` without effect the field's text is selected and typed again.
export async function typeUntil(what, w, text, done, attemptMs = 15000, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    w.type(text);
    w.key('Return');
    const attemptEnd = Math.min(end, Date.now() + attemptMs);
    while (Date.now() < attemptEnd) {
      const v = await done();
      if (v) return v;
      await sleep(200);
    }
    const v = await done();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    w.key('ctrl+a');
  }
}

// Signs `email` in on the window's sign-in card with the stand-in's code; the
// account has accepted the current texts, so the window goes on to the brand
// choice with its first card focused. Answers once the brand choice has asked
// for the memberships.
export async function signInToBrandChoiceInWindow(w, backend, email) {
  // The sign-in card: its e-mail field has the focus, given again by a
  // click in case the page was not ready for keys yet.
  await until('the sign-in card', () => signInCardShown(w));
  const memberships = () => backend.requests('POST /rest/v1/rpc/my_memberships');
  const asked = await memberships();
  const shift = (sendCodeAt(w) ?? SEND_CODE[1]) - SEND_CODE[1];
  w.clickAt([EMAIL_FIELD[0], EMAIL_FIELD[1] + shift]);
  await sleep(200);
  const code = await typeUntil('the code request', w, email, () => backend.lastCode(email));
  // The reply turns the card to its code step, whose field takes the keys.
  await typeUntil('the brand choice', w, code, async () => (await memberships()) > asked);
}

// Whether the one-time announcement covers the brand choice: its dimmed
// ground beside the announcement's card.
export const announcementShown = (w) => w.brightness(GROUND) < 0.5;

// Signs `email` in as above and puts the one-time announcement away, which
// leaves the brand choice with its first card focused.
export async function signInInWindow(w, backend, email) {
  await signInToBrandChoiceInWindow(w, backend, email);
  await until('the announcement', () => announcementShown(w));
  w.key('Escape');
  await until('the announcement to close', () => w.brightness(GROUND) > 0.8);
}

// The window tests' opening: signs `email` in as above, enters Nordvik
// Atelier from the brand choice and waits for its catalogue, stored in the
// data root `dataRoot` and shown behind the brand's splash. The cards run in
// name order with the first one focused: `tabs` Tabs move on to Nordvik (1
// after Lume Mobilya, 2 after Kestrel Home too); `beforeEnter` runs before
// Enter enters it.
export async function enterNordvikInWindow(w, backend, email, dataRoot, { tabs = 1, beforeEnter = null } = {}) {
  await signInInWindow(w, backend, email);
  w.key(...Array(tabs).fill('Tab'));
  await sleep(300);
  if (beforeEnter) await beforeEnter();
  w.key('Return');
  await until('the Nordvik catalogue', () => existsSync(path.join(dataRoot, 'catalog', 'nordvik.json')));
  await until('the catalogue behind the brand splash', () => catalogueShown(w));
}

// The rail of the window (1280 x 800), from "Ana sayfa" to "Tarn Plugins".
export const RAIL_AREA = [0, 90, 235, 320];

// The program's window on `xvfb` with `email` signed in and Nordvik Atelier
// entered (the second card: Lume Mobilya, Nordvik Atelier), its rail
// settled; the pointer rests on the title bar at `titleBar` between steps.
// Answers the window's driver.
export async function nordvikWindow(xvfb, backend, email, dataRoot, titleBar) {
  const w = windowDriver(xvfb.x, findWindow(xvfb.x));
  w.pointAt(titleBar);
  await enterNordvikInWindow(w, backend, email, dataRoot);
  await settled(w, RAIL_AREA);
  return w;
}
