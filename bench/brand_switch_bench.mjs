// The brand-switch row of the benchmark table: a user goes back and forth
// between a brand of 20,000 products (the stand-in's Nordvik Atelier, grown
// as in page_bench) and a small one (Lume Mobilya) through the header's brand
// button and the brand choice, eight round trips, each switch waited for
// until the brand's catalogue is shown and its synchronisation is over.
//   switch_long_task  the longest task of the page over the switches, in
//                     Chromium through browser mode (a PerformanceObserver
//                     of long tasks; WebKitGTK has none)
//   switch_memory     in the window (Xvfb): the proportional set size of the
//                     program and of its web process after the second switch
//                     (back in the large brand) and after the last one, each
//                     the least of three looks a second apart
// The stand-in keeps its row limit of 1,000: the catalogue sync pages.
// Prints one JSON line per row (times in ms, memory in MB).
//   TARN_BUILD_DIR=build-bench node bench/brand_switch_bench.mjs [round trips] [page|window]
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { startBrowserSetup, newAppPage, signInToBrand, tempHome, startLocalBackend } from '../tests/e2e/lib/app.mjs';
import {
  startXvfb, launchWindow, stopProcess, findWindow, windowDriver, enterNordvikInWindow, sleep, until, webProcessOf,
  settled, catalogueShown,
} from '../tests/e2e/lib/xwindow.mjs';
import { seedLargeBrand } from './large_brand.mjs';

const trips = Number(process.argv[2] || 8);
const only = process.argv[3] || '';
const LARGE = 20000;
const EMAIL = 'deniz@tarn.local';
const BIG = 'Nordvik Atelier';
const SMALL = 'Lume Mobilya';

// ---- the page in Chromium ----

// Switches the page to `name` and waits until its catalogue is shown whole
// and its synchronisation has ended.
async function switchInPage(page, name, large) {
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  await page.locator('#brandGrid button', { hasText: name }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 120000 });
  await page.waitForFunction((want) => {
    const s = window.tarn.state;
    return s.brand && s.brand.name === want.name && !s.catalogLoading
      && s.products.length > (want.large ? want.large * 0.99 : 0)
      && /^(katalog güncel|senkron · )/.test(document.querySelector('#footSync').textContent);
  }, { name, large: large ? LARGE : 0 }, { timeout: 300000 });
  await page.waitForTimeout(500);
}

async function pageRow() {
  const setup = await startBrowserSetup({ prepare: (s) => seedLargeBrand(s.backend, LARGE) });
  try {
    const page = await newAppPage(setup.browser, { width: 1280, height: 800, notesSeen: true });
    await signInToBrand(page, setup.app, setup.backend, EMAIL, BIG);
    await page.waitForFunction((n) => window.tarn.state.products.length > n * 0.99
      && /^katalog güncel/.test(document.querySelector('#footSync').textContent), LARGE, { timeout: 300000 });
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push(e.duration);
      }).observe({ type: 'longtask' });
    });
    const perSwitch = [];
    for (let i = 0; i < trips; i++) {
      for (const [name, large] of [[SMALL, false], [BIG, true]]) {
        await page.evaluate(() => { window.__longTasks.length = 0; });
        await switchInPage(page, name, large);
        perSwitch.push(await page.evaluate(() => Math.max(0, ...window.__longTasks)));
      }
    }
    console.log(JSON.stringify({
      measure: 'switch_long_task', max_ms: Math.max(...perSwitch), switches: perSwitch.length, products: LARGE,
    }));
    console.error(JSON.stringify({ longest_task_ms_each_switch: perSwitch.map(Math.round) }));
  } finally {
    await setup.stop();
  }
}

// ---- the window ----

function pssMb(pid) {
  const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
  return Number(m[1]) / 1024;
}

// How many requests the stand-in has answered in all.
async function requestCount(backend) {
  const counts = (await backend.control('GET', 'requests')).body;
  return Object.values(counts).reduce((a, b) => a + b, 0);
}

// Waits until the stand-in has had no request for `quietMs` (the entry's
// synchronisation and the workspace's reload are over).
async function backendQuiet(backend, quietMs = 3000) {
  let last = await requestCount(backend);
  let since = Date.now();
  const end = Date.now() + 300000;
  while (Date.now() - since < quietMs) {
    if (Date.now() > end) throw new Error('the stand-in never went quiet');
    await sleep(250);
    const now = await requestCount(backend);
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

// The products of a stored catalogue file, or 0 while it is not whole.
function storedProducts(file) {
  try {
    const doc = JSON.parse(readFileSync(file, 'utf8'));
    return Array.isArray(doc.products) ? doc.products.length : 0;
  } catch {
    return 0;
  }
}

// The header's brand button and the places of the brand choice's two cards
// (Lume Mobilya first, Nordvik Atelier second), in window coordinates of a
// 1280 x 800 window: taken from the page itself in Chromium at that size.
async function placesOfSwitch() {
  const setup = await startBrowserSetup();
  try {
    const page = await newAppPage(setup.browser, { width: 1280, height: 800, notesSeen: true });
    await signInToBrand(page, setup.app, setup.backend, EMAIL, SMALL);
    const middle = (b) => [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
    const button = middle(await page.locator('#brandSwitchBtn').boundingBox());
    await page.locator('#brandSwitchBtn').click();
    await page.locator('#brandPick').waitFor();
    const small = middle(await page.locator('#brandGrid button', { hasText: SMALL }).boundingBox());
    const big = middle(await page.locator('#brandGrid button', { hasText: BIG }).boundingBox());
    return { button, small, big };
  } finally {
    await setup.stop();
  }
}

async function windowRow() {
  const places = await placesOfSwitch();
  const display = await startXvfb();
  const backend = await startLocalBackend({ seed: 'demo' });
  await seedLargeBrand(backend, LARGE);
  const home = tempHome('tarn-bench-switch-');
  const dataRoot = path.join(home.dataRoot, 'test-local');
  const proc = launchWindow({ display: display.display, home, backend, env: { DBUS_SESSION_BUS_ADDRESS: 'disabled:' } });
  try {
    const w = windowDriver(display.x, findWindow(display.x));
    w.pointAt([640, 17]);
    await enterNordvikInWindow(w, backend, EMAIL, dataRoot);
    const file = path.join(dataRoot, 'catalog', 'nordvik.json');
    await until('the whole large catalogue', () => storedProducts(file) > LARGE * 0.99, 300000);
    await backendQuiet(backend);
    await sleep(3000);
    const web = webProcessOf(proc.pid);
    if (!web) throw new Error('no web process below the program');
    const samples = [];
    const switchTo = async (at) => {
      w.clickAt(places.button);
      await sleep(1500);
      w.clickAt(at);
      await sleep(2500);  // the splash stays for 2 s at least
      await until('the catalogue behind the splash', () => catalogueShown(w), 120000);
      await backendQuiet(backend);
      await settled(w, [0, 40, 1280, 760], 1500, 120000);
      // What each process keeps: the least of three looks a second apart
      // (garbage not yet collected is not kept).
      const looks = [];
      for (let k = 0; k < 3; k++) {
        await sleep(1000);
        looks.push({ program: pssMb(proc.pid), web: pssMb(web) });
      }
      samples.push({ program: Math.min(...looks.map((l) => l.program)), web: Math.min(...looks.map((l) => l.web)) });
    };
    for (let i = 0; i < trips; i++) {
      await switchTo(places.small);
      await switchTo(places.big);
    }
    const second = samples[1];
    const last = samples.at(-1);
    console.log(JSON.stringify({
      measure: 'switch_memory', program_mb: last.program, program_second_mb: second.program,
      web_mb: last.web, web_second_mb: second.web, switches: samples.length, products: LARGE,
    }));
    const r = (v) => Math.round(v);
    console.error(JSON.stringify({ program_mb_each_switch: samples.map((s) => r(s.program)), web_mb_each_switch: samples.map((s) => r(s.web)) }));
    if (!existsSync(file)) throw new Error('the large catalogue went away');
  } finally {
    await stopProcess(proc);
    display.stop();
    await backend.stop();
    home.remove();
  }
}

if (only !== 'window') await pageRow();
if (only !== 'page') await windowRow();
