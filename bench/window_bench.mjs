// The window rows of the benchmark table, under Xvfb: the program's window
// against a bare WebKitGTK window loading a one-line page (bench/bare_window.c),
// started alternately in pairs and treated alike: each run has a new user's
// folders (its own HOME, data, configuration and cache folders, so neither
// side finds WebKit's or Mesa's caches of an earlier run), no session bus
// (DBUS_SESSION_BUS_ADDRESS=disabled:, no accessibility bus), and reports the
// milliseconds from the kernel's start of its process to two animation frames
// after its first screen has settled (the program's start-up line in its log,
// written once the screen's entrance animations have ended; the bare window's
// line on its standard output). Each row is the median of the pairs' ratios.
//   first_paint     start to the sign-in card on screen, new profile
//   memory_signin   PSS of the whole process tree at the sign-in card
//   memory_brand    PSS after entering the stand-in's 320-product brand
// Prints one JSON line per row (times in ms, memory in MB, ratio).
//   TARN_BUILD_DIR=build-bench node bench/window_bench.mjs [rounds]
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, tempHome, startLocalBackend } from '../tests/e2e/lib/app.mjs';
import { startXvfb, launchWindow, stopProcess, until, sleep, findWindow } from '../tests/e2e/lib/xwindow.mjs';

const rounds = Number(process.argv[2] || 5);
const bare = path.join(buildDir, 'bench', 'bare_window');
// What both sides get: a new user's folders and no session bus.
function newUser(home) {
  return {
    HOME: home.home, ...home.env, XDG_CACHE_HOME: path.join(home.home, 'cache'),
    DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1',
  };
}
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The process and every process below it.
function tree(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

// Proportional set size of the whole tree, in MB.
function pssMb(root) {
  let kb = 0;
  for (const pid of tree(root)) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) kb += Number(m[1]);
    } catch { /* gone */ }
  }
  return kb / 1024;
}

function startupLine(home) {
  const logs = path.join(home.dataRoot, 'test-local', 'logs');
  if (!existsSync(logs)) return null;
  for (const f of readdirSync(logs)) {
    const m = readFileSync(path.join(logs, f), 'utf8').match(/açılış: perde (\S+) ms, ilk ekran (\d+) ms/);
    if (m) return { curtain: Number(m[1]), screen: Number(m[2]) };
  }
  return null;
}

async function programRun(display, backend, { enterBrand = false } = {}) {
  const home = tempHome('tarn-bench-');
  const proc = launchWindow({ display: display.display, home, backend, env: newUser(home) });
  try {
    const line = await until('the start-up line', () => startupLine(home), 60000);
    const seen = line.screen;
    await sleep(1500);
    const signin = pssMb(proc.pid);
    let brand = null;
    if (enterBrand) brand = await enterNordvik(display, backend, home, proc);
    return { ms: seen, line, signin, brand };
  } finally {
    await stopProcess(proc);
    home.remove();
  }
}

// Signs in as the stand-in's architect of Nordvik (320 products) and enters
// the brand; the memory once the library has settled.
async function enterNordvik({ x }, backend, home, proc) {
  const email = 'deniz@tarn.local';
  const key = (...keys) => x('xdotool', ['key', '--delay', '60', ...keys]);
  // The pointer over the window's title bar, so that the keys reach it.
  const id = findWindow(x);
  x('xdotool', ['mousemove', '--window', id, '640', '17']);
  x('xdotool', ['type', '--delay', '15', email]);
  key('Return');
  const code = await until('the code request', () => backend.lastCode(email), 30000);
  await sleep(600);
  x('xdotool', ['type', '--delay', '15', code]);
  key('Return');
  await until('the brand choice', async () => (await backend.control('GET', 'requests')).body['POST /rest/v1/rpc/my_memberships'] > 0, 30000);
  await sleep(2500);  // the one-time announcement opens over the choice
  key('Escape');
  await sleep(800);
  key('Tab');
  await sleep(300);
  key('Return');
  const dataRoot = path.join(home.dataRoot, 'test-local');
  await until('the Nordvik catalogue', () => existsSync(path.join(dataRoot, 'catalog', 'nordvik.json')), 60000);
  const images = path.join(dataRoot, 'cache', 'images', 'nordvik');
  await until('the library', () => existsSync(images) && readdirSync(images).length > 0, 60000);
  await sleep(8000);  // pictures and thumbnails arrive, the page settles
  return pssMb(proc.pid);
}

async function bareRun(display) {
  const home = tempHome('tarn-bench-bare-');
  const proc = spawn(bare, [], { env: { ...process.env, DISPLAY: display.display, ...newUser(home) }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  try {
    const painted = await until('the bare window', () => out.match(/bare window: painted (\d+)/), 60000);
    const seen = Number(painted[1]);
    await sleep(1500);
    return { ms: seen, pss: pssMb(proc.pid) };
  } finally {
    await stopProcess(proc);
    home.remove();
  }
}

// The median of the ratios of the pairs, and the medians of both sides.
function paired(ours, ref) {
  return { ours: median(ours), ref: median(ref), ratio: median(ours.map((o, i) => o / ref[i])) };
}

const display = await startXvfb();
const backend = await startLocalBackend({ seed: 'demo' });
try {
  const ours = [];
  const ref = [];
  // One warm-up of each (the first start reads the programs from the disk).
  await programRun(display, backend);
  await bareRun(display);
  // Alternately first, so that neither side always follows the other.
  const pair = async (r, opts) => {
    if (r % 2 === 0) return [await programRun(display, backend, opts), await bareRun(display)];
    const b = await bareRun(display);
    return [await programRun(display, backend, opts), b];
  };
  for (let r = 0; r < rounds; r++) {
    const [o, b] = await pair(r);
    ours.push(o);
    ref.push(b);
  }
  const brandOurs = [];
  const brandRef = [];
  for (let r = 0; r < Math.max(1, Math.round(rounds / 2)); r++) {
    const [o, b] = await pair(r, { enterBrand: true });
    brandOurs.push(o.brand);
    brandRef.push(b.pss);
  }
  const curtain = median(ours.map((o) => o.line.curtain).filter((v) => Number.isFinite(v)));
  const time = paired(ours.map((o) => o.ms), ref.map((b) => b.ms));
  const signin = paired(ours.map((o) => o.signin), ref.map((b) => b.pss));
  const brand = paired(brandOurs, brandRef);
  console.log(JSON.stringify({ measure: 'first_paint', ours_ms: time.ours, ref_ms: time.ref, ratio: time.ratio, curtain_ms: curtain, pairs: ours.length }));
  console.log(JSON.stringify({ measure: 'memory_signin', ours_mb: signin.ours, ref_mb: signin.ref, ratio: signin.ratio, pairs: ours.length }));
  console.log(JSON.stringify({ measure: 'memory_brand', ours_mb: brand.ours, ref_mb: brand.ref, ratio: brand.ratio, pairs: brandOurs.length }));
  // Each pair's figures, to see the spread.
  const round1 = (v) => Math.round(v);
  console.error(JSON.stringify({
    start_ms: ours.map((o, i) => [o.ms, ref[i].ms]),
    signin_mb: ours.map((o, i) => [round1(o.signin), round1(ref[i].pss)]),
    brand_mb: brandOurs.map((o, i) => [round1(o), round1(brandRef[i])]),
  }));
} finally {
  display.stop();
  await backend.stop();
}
