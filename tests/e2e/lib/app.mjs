// Starting the program and its stand-ins for end-to-end tests.
import assert from 'node:assert/strict';
import { before, after, afterEach } from 'node:test';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.TARN_BUILD_DIR || path.join(repoRoot, 'build');
export const binary = path.join(buildDir, 'tarn-library');
export const localBackendBinary = path.join(buildDir, 'tarn-localbackend');
export const fakehostBinary = path.join(buildDir, 'tarn-fakehost');
// libfaketime (package faketime), preloaded into the program itself to move
// its clock (its command-line wrapper would run the program as a child of
// its own, which a signal to the wrapper does not reach); undefined when it
// is not installed.
export const FAKETIME_LIBRARY = ['x86_64-linux-gnu', 'aarch64-linux-gnu']
  .map((a) => `/usr/lib/${a}/faketime/libfaketimeMT.so.1`).find((p) => existsSync(p));
export const artifactsDir = path.join(repoRoot, 'tests/e2e/artifacts');
mkdirSync(artifactsDir, { recursive: true });

export function tempHome(prefix = 'tarn-e2e-') {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  return {
    home,
    env: { XDG_DATA_HOME: path.join(home, 'local'), XDG_CONFIG_HOME: path.join(home, 'roaming') },
    dataRoot: path.join(home, 'local', 'Brivanelle', 'RezuzAvuzira'),
    // A window's web processes may still write there for a moment after
    // the window ended: the removal is tried again a few times.
    remove: () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
}

// The standard error of the processes the tests start (the program, the
// stand-in, the simulated hosts): the last lines of each of the last
// processes are kept, and shown under a test that failed with how each
// process stands, so that a crash report is there when it matters (also
// for a crash that showed only in a later test) and a passing run stays
// quiet.
const STDERR_LINES = 200;
const STDERR_LINE_CHARS = 4000;
const STDERR_PROCESSES = 20;
const started = [];

// Keeps the last lines `proc` writes to its standard error (a pipe) under
// the name `what`; answers the record.
export function keepStderr(proc, what) {
  const kept = { proc, what, lines: [], partial: '', shown: false };
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk) => {
    const parts = (kept.partial + chunk).split('\n');
    kept.partial = parts.pop().slice(-STDERR_LINE_CHARS);
    kept.lines.push(...parts.map((l) => l.slice(0, STDERR_LINE_CHARS)));
    if (kept.lines.length > STDERR_LINES) kept.lines.splice(0, kept.lines.length - STDERR_LINES);
  });
  started.push(kept);
  if (started.length > STDERR_PROCESSES) started.shift();
  return kept;
}

// How a kept process stands and what its standard error said last.
function stderrReport(kept) {
  const { proc } = kept;
  const state = proc.exitCode !== null ? `ended with ${proc.exitCode}`
    : proc.signalCode !== null ? `ended by ${proc.signalCode}` : 'still running';
  const lines = kept.partial ? [...kept.lines, kept.partial] : kept.lines;
  return [`${kept.what} (pid ${proc.pid}, ${state}), last lines of its standard error:`,
    ...(lines.length ? lines.map((l) => '  ' + l) : ['  (nothing)'])];
}

// Under a failed test: every kept process still running, and those that
// have ended and were not shown yet.
afterEach((t) => {
  if (t.passed) return;
  for (const kept of started) {
    const running = kept.proc.exitCode === null && kept.proc.signalCode === null;
    if (kept.shown && !running) continue;
    for (const line of stderrReport(kept)) t.diagnostic(line);
    kept.shown = true;
  }
});

// Waits for the first stdout line that matches `re`. A process that ends or
// does not get there fails with its standard error, when kept (`kept`).
function waitForLine(proc, re, what, timeoutMs = 15000, kept = null) {
  const failure = (text) => new Error([text, ...(kept ? stderrReport(kept) : [])].join('\n'));
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(failure(`${what} did not start: ${buf}`)), timeoutMs);
    proc.stdout.on('data', (chunk) => {
      buf += chunk.toString();
      const m = buf.match(re);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    // Once its output is closed, all it wrote has been read.
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      reject(failure(`${what} exited with ${code ?? signal}: ${buf}`));
    });
  });
}

// Starts the program in browser mode with its own temporary user folder.
// Variables set to undefined in `env` are removed from the program's
// environment (e.g. KAVO_SUPABASE_URL for an unconfigured run).
export async function startBrowserMode({ env = {}, home = tempHome() } = {}) {
  // No session bus: the sign-in's refresh token stays in memory, so no test
  // reaches a real keyring or sees another test's sign-in.
  const fullEnv = { ...process.env, ...home.env, TARN_TEST_HOOKS: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:', ...env };
  for (const [k, v] of Object.entries(fullEnv)) if (v === undefined) delete fullEnv[k];
  const proc = spawn(binary, ['--browser-mode'], {
    env: fullEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const kept = keepStderr(proc, 'the program in browser mode');
  const m = await waitForLine(proc, /browser mode: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/, 'browser mode',
    15000, kept);
  const [, url, port, token] = m;
  const base = `http://127.0.0.1:${port}`;
  const app = {
    proc, url, port: Number(port), token, base, home,
    async invoke(cmd, args = {}, headers = {}) {
      const res = await fetch(`${base}/ipc/${cmd}`, {
        method: 'POST',
        headers: { 'X-Tarn-Token': token, 'Content-Type': 'application/json', ...headers },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    },
    async emit(name, payload) {
      const res = await fetch(`${base}/test/emit`, {
        method: 'POST', headers: { 'X-Tarn-Token': token }, body: JSON.stringify({ name, payload }),
      });
      return res.status;
    },
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
      }
      home.remove();
    },
  };
  return app;
}

// Starts the stand-in backend on its own temporary data folder; `seed` "demo"
// loads the demo catalogue and accounts (localbackend/README.md).
export async function startLocalBackend({ seed = 'demo' } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'tarn-lb-'));
  const args = ['--data', dataDir];
  if (seed) args.push('--seed', seed);
  let proc = spawn(localBackendBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const m = await waitForLine(proc, /localbackend: (http:\/\/127\.0\.0\.1:\d+) anon_key=(\S+)/, 'localbackend',
    seed ? 120000 : 15000, keepStderr(proc, 'the stand-in'));
  const [, url, anonKey] = m;
  const end = async () => {
    if (proc.exitCode === null) {
      const done = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await done;
    }
  };
  // `route` is below /__test/ unless it starts with "/"; `at` is the
  // stand-in's address.
  const controlAt = (at) => async (method, route, body) => {
    const res = await fetch(at + (route.startsWith('/') ? route : '/__test/' + route), {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try { json = text ? JSON.parse(text) : null; } catch { json = null; }
    return { status: res.status, body: json, text };
  };
  const control = controlAt(url);
  const stopped = () => proc.exitCode !== null || proc.signalCode !== null;
  return {
    get proc() { return proc; },
    url, anonKey, dataDir,
    env: { KAVO_SUPABASE_URL: url, KAVO_SUPABASE_ANON_KEY: anonKey },
    control,
    // How many requests the stand-in answered on `route` ("GET /rest/v1/…").
    async requests(route) {
      return (await control('GET', 'requests')).body[route] || 0;
    },
    async lastCode(email) {
      const r = await control('GET', 'last-code?email=' + encodeURIComponent(email));
      return r.status === 200 ? r.body.code : null;
    },
    // Stops the stand-in but keeps its data, as when the service is out of
    // reach; `resume` starts it again on the same address and data.
    async pause() {
      await end();
    },
    async resume() {
      proc = spawn(localBackendBinary, ['--data', dataDir, '--port', new URL(url).port], { stdio: ['ignore', 'pipe', 'pipe'] });
      await waitForLine(proc, /localbackend: http/, 'localbackend', 15000, keepStderr(proc, 'the stand-in (resumed)'));
    },
    // While paused: serves the same data for a moment on another address,
    // one the program does not know, for `work({ url, anonKey, control })`.
    // What it changes there is on the server before the program can reach
    // the server again.
    async aside(work) {
      if (!stopped()) throw new Error('the stand-in is not paused');
      const other = spawn(localBackendBinary, ['--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
      try {
        const [, at] = await waitForLine(other, /localbackend: (http:\/\/127\.0\.0\.1:\d+)/, 'localbackend', 60000,
          keepStderr(other, 'the stand-in (aside)'));
        return await work({ url: at, anonKey, control: controlAt(at) });
      } finally {
        if (other.exitCode === null && other.signalCode === null) {
          const done = new Promise((r) => other.once('exit', r));
          other.kill('SIGTERM');
          await done;
        }
      }
    },
    async stop() {
      await end();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Starts the simulated 3ds Max and SketchUp (fakehost/README.md) on the
// program's data folder `dataRoot` with the switches `args`, polling its
// queues every 100 ms; answers once its heartbeats are written. `stop` ends
// it and waits for it (again: nothing).
export async function startFakehost(dataRoot, args = []) {
  const proc = spawn(fakehostBinary, ['--data-root', dataRoot, '--poll-ms', '100', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    await waitForLine(proc, /fakehost: ready/, 'fakehost', 10000, keepStderr(proc, 'the simulated hosts'));
  } catch (e) {
    proc.kill('SIGTERM');
    throw e;
  }
  return {
    proc,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const done = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await done;
    },
  };
}

// A session bus of its own with a GNOME keyring and no display for a
// password prompt. Fresh (the default), the keyring has no "login"
// collection, as on a machine where nobody ever signed in to a desktop; with
// `unlock` it has one, unlocked with an empty password, kept in `home` (a
// throw-away folder unless given, so that a later bus finds the same
// keyring). `env` points a program at the bus; `stop` ends the bus (the
// keyring ends with it) and removes a throw-away home.
export async function startKeyringBus({ unlock = false, home = null } = {}) {
  const own = home === null;
  const dir = own ? mkdtempSync(path.join(tmpdir(), 'tarn-keyring-')) : home;
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data'), XDG_RUNTIME_DIR: '' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const daemon = unlock
    ? "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets"
    : 'gnome-keyring-daemon --start --components=secrets';
  const proc = spawn('dbus-run-session', ['--', 'sh', '-c',
    `${daemon} >/dev/null && echo "bus: $DBUS_SESSION_BUS_ADDRESS" && exec cat`],
  { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const m = await waitForLine(proc, /bus: (\S+)/, 'the session bus');
  return {
    home: dir,
    env: { DBUS_SESSION_BUS_ADDRESS: m[1] },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.stdin.end();
        await done;
      }
      if (own) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The scripted answers of the program's file dialogs: writes `answers` (one
// entry a dialog, in order: a path, or a list of paths) to a file in the
// temporary user folder `home` and answers the file's path, which the program
// takes from TARN_DIALOG_SCRIPT. Each dialog takes the first answer left; a
// dialog without one counts as cancelled. Calling it again replaces the
// answers left.
export function dialogScript(home, answers = []) {
  const file = path.join(home.home, 'dialogs.json');
  writeFileSync(file, JSON.stringify(answers));
  return file;
}

// Headless Chromium from the system, driven by playwright-core.
export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
}

// The set-up of a browser test: the stand-in (`seed` "demo" by default;
// `backend: false` for none), the program in browser mode against it with
// its own temporary user folder, and Chromium (`browser: false` for none).
// `dialogs`: the scripted answers of the program's file dialogs (none at
// first with []; the test gives more with `dialogScript(home, ...)`), or null
// for a program without the script. `prepare(setup)` runs once the stand-in
// and the user folder exist and before the program starts (seeding rows,
// making files); what it answers is added to the program's environment, as
// `env` is. `stop` ends all three and removes the temporary folders; what had
// started is stopped when a later step fails to start.
export async function startBrowserSetup({
  seed = 'demo', backend = true, browser = true, dialogs = null, env = {}, homePrefix, prepare,
} = {}) {
  const setup = { home: tempHome(homePrefix) };
  setup.stop = async () => {
    await setup.browser?.close();
    await setup.app?.stop();
    await setup.backend?.stop();
    setup.home.remove();
  };
  try {
    if (backend) setup.backend = await startLocalBackend({ seed });
    const extra = (await prepare?.(setup)) ?? {};
    const fullEnv = { ...setup.backend?.env, ...env, ...extra };
    if (dialogs) fullEnv.TARN_DIALOG_SCRIPT = dialogScript(setup.home, dialogs);
    setup.app = await startBrowserMode({ home: setup.home, env: fullEnv });
    if (browser) setup.browser = await launchChromium();
  } catch (e) {
    await setup.stop();
    throw e;
  }
  return setup;
}

// Starts `startBrowserSetup(options)` before the first test of the file
// that calls it and stops it after the last; `take(setup)` runs once it has
// started, to copy what the tests use into their own variables (and to do
// what they need before the first test).
export function useBrowserSetup(options, take) {
  let setup;
  before(async () => {
    setup = await startBrowserSetup(options);
    await take(setup);
  });
  after(() => setup?.stop());
}

// The stand-in with its demo data and Chromium, for a file whose tests
// start the program themselves: started before its first test, stopped
// after its last; `take({ backend, browser })` copies them into the file's
// variables.
export function useDemoBackendAndBrowser(take) {
  let backend;
  let browser;
  before(async () => {
    backend = await startLocalBackend({ seed: 'demo' });
    browser = await launchChromium();
    take({ backend, browser });
  });
  after(async () => {
    await browser?.close();
    await backend?.stop();
  });
}

// The row of `email`'s membership at the brand `slug` on the stand-in:
// `set(values)` changes its columns (the stand-in's answer).
export async function membershipAt(backend, email, slug) {
  const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
  const [profile] = await select('profiles', { email });
  const [brand] = await select('brands', { slug });
  const match = { profile_id: profile.id, brand_id: brand.id };
  return { set: (values) => backend.control('POST', 'update', { table: 'brand_memberships', match, set: values }) };
}

// Runs `work` with the stand-in paused (out of the program's reach), and
// resumes it afterwards whatever happened.
export async function whileBackendPaused(backend, work) {
  await backend.pause();
  try {
    return await work();
  } finally {
    await backend.resume();
  }
}

// Has the page's `command` refused with the failure `text` for as long as
// the answer's `on` is true.
export async function refuseCommand(page, command, text) {
  const refusal = { on: true };
  await page.route(`**/ipc/${command}`, (route) => (refusal.on
    ? route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(text) })
    : route.continue()));
  return refusal;
}

// Opens the program's page with the session kept from before and enters
// the brand named `name` from the brand choice.
export async function enterBrandFromChoice(page, app, name) {
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: name }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 30000 });
}

// Enters the brand named `name` from the brand choice (as
// enterBrandFromChoice) and waits until its catalogue is loaded and the
// rail lists every project of `projects`.
export async function enterLoadedBrand(page, app, name, projects = []) {
  await enterBrandFromChoice(page, app, name);
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading, null,
    { timeout: 60000 });
  await page.waitForFunction((names) => names.every((n) => [...document.querySelectorAll('#projectNav button')]
    .some((b) => b.textContent === n)), projects, { timeout: 60000 });
}

// Makes the projects `names` through the commands, on top of the loaded
// workspace, and has them sent.
export async function makeProjects(app, names) {
  assert.equal((await app.invoke('workspace_load')).status, 200);
  for (const name of names) {
    const r = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name } });
    assert.equal(r.status, 200, JSON.stringify(r.body));
  }
  const sent = await app.invoke('workspace_load');
  assert.equal(sent.body.source, 'online', JSON.stringify(sent.body).slice(0, 300));
}

// A page of its own with the page's script errors collected in `page.errors`.
// `notesSeen`: the one-time release notes count as read; `clock`: the page's
// clock is installed for the test to drive.
export async function newAppPage(browser, { width = 1360, height = 860, notesSeen = false, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  if (notesSeen) {
    await context.addInitScript(() => {
      const get = Storage.prototype.getItem;
      Storage.prototype.getItem = function getItem(key) {
        return String(key).startsWith('tarn-release-seen:') ? '1' : get.call(this, key);
      };
    });
  }
  const page = await context.newPage();
  page.errors = [];
  page.notesSeen = notesSeen;
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (clock) await page.clock.install();
  return page;
}

// Signs in through the commands alone (no page), with the stand-in's code;
// gives the sign-in command's answer.
export async function signInByCommands(app, backend, email) {
  assert.equal((await app.invoke('auth_request_code', { email })).status, 200);
  const login = await app.invoke('auth_login', { email, code: await backend.lastCode(email) });
  assert.equal(login.status, 200, JSON.stringify(login.body));
  return login.body;
}

// Opens the page and goes through the sign-in card as a user would up to
// the stand-in's code typed in; pressing "Giriş yap" is left to the caller.
export async function fillSignInCode(page, app, backend, email) {
  await page.goto(app.url);
  await page.locator('#authEmail').fill(email);
  await page.locator('#authSendBtn').click();
  await page.locator('#authStepCode').waitFor();
  await page.locator('#authCode').fill(await backend.lastCode(email));
}

// Signs in with the stand-in's code as a user would, up to the brand choice.
export async function signInToBrandChoice(page, app, backend, email) {
  await fillSignInCode(page, app, backend, email);
  await page.locator('#authVerifyBtn').click();
  await page.locator('#brandPick').waitFor();
}

// Runs `steps` (which lead from the brand choice into a brand) and puts the
// one-time release notes away: they open a moment after sign-in, on the
// brand choice when nothing else is on screen yet (on a loaded machine they
// can beat a click there) or else once the library shows. A page whose notes
// count as read never shows them.
export async function closingReleaseNotes(page, steps) {
  const notes = page.locator('#releaseNotes.on');
  let closed = false;
  await page.addLocatorHandler(notes, async () => {
    await page.locator('#releaseNotesClose').click();
    closed = true;
  });
  try {
    await steps();
  } finally {
    await page.removeLocatorHandler(notes);
  }
  if (!closed && !page.notesSeen) {
    await notes.waitFor({ timeout: 60000 });
    await page.locator('#releaseNotesClose').click();
  }
  await page.locator('#releaseNotes').waitFor({ state: 'hidden' });
}

// Signs in with the stand-in's code as a user would, picks the brand on the
// brand choice and closes the one-time release notes.
export async function signInToBrand(page, app, backend, email, brandName) {
  await signInToBrandChoice(page, app, backend, email);
  await closingReleaseNotes(page, async () => {
    await page.locator('#brandGrid button', { hasText: brandName }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  });
}

export function haveCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}
