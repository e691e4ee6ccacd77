// The window rows of the benchmark table, under Xvfb: the program's window
// against a bare WebKitGTK window loading a one-line page (bench/bare_window.c),
// started alternately and timed the same way: each reports the milliseconds
// from the kernel's start of its process to two animation frames after its
// first screen is shown (the program's start-up line in its log, the bare
// window's line on its standard output).
//   first_paint     start to the sign-in card on screen, new profile
//   memory_signin   PSS of the whole process tree at the sign-in card
//   memory_brand    PSS after entering the stand-in's 320-product brand
// Prints one JSON line per row (times in ms, memory in MB).
//   TARN_BUILD_DIR=build-bench node bench/window_bench.mjs [rounds]
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, tempHome, startLocalBackend } from '../tests/e2e/lib/app.mjs';
import { startXvfb, launchWindow, stopProcess, until, sleep } from '../tests/e2e/lib/xwindow.mjs';

const rounds = Number(process.argv[2] || 5);
const bare = path.join(buildDir, 'bench', 'bare_window');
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
  const proc = launchWindow({ display: display.display, home, backend });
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
  const id = x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tarn Library$']).trim().split('\n')[0];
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
  const proc = spawn(bare, [], { env: { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d.toString(); });
  try {
    const painted = await until('the bare window', () => out.match(/bare window: painted (\d+)/), 60000);
    const seen = Number(painted[1]);
    await sleep(1500);
    return { ms: seen, pss: pssMb(proc.pid) };
  } finally {
    await stopProcess(proc);
  }
}

const display = await startXvfb();
const backend = await startLocalBackend({ seed: 'demo' });
try {
  const ours = [];
  const ref = [];
  // One warm-up of each (the first start reads everything from the disk).
  await programRun(display, backend);
  await bareRun(display);
  for (let r = 0; r < rounds; r++) {
    if (r % 2 === 0) {
      ours.push(await programRun(display, backend));
      ref.push(await bareRun(display));
    } else {
      ref.push(await bareRun(display));
      ours.push(await programRun(display, backend));
    }
  }
  const withBrand = await programRun(display, backend, { enterBrand: true });
  const bareAgain = await bareRun(display);
  const curtain = median(ours.map((o) => o.line.curtain).filter((v) => Number.isFinite(v)));
  const screen = median(ours.map((o) => o.line.screen));
  console.log(JSON.stringify({ measure: 'first_paint', ours_ms: median(ours.map((o) => o.ms)), ref_ms: median(ref.map((o) => o.ms)), curtain_ms: curtain, screen_ms: screen }));
  console.log(JSON.stringify({ measure: 'memory_signin', ours_mb: median(ours.map((o) => o.signin)), ref_mb: median(ref.map((o) => o.pss)) }));
  console.log(JSON.stringify({ measure: 'memory_brand', ours_mb: withBrand.brand, ref_mb: median([...ref.map((o) => o.pss), bareAgain.pss]) }));
} finally {
  display.stop();
  await backend.stop();
}
