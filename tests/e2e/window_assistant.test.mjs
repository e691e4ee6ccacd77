// The assistant and the one-time announcement across a restart of the real
// window under Xvfb, both kept in the web view's local storage of the page's
// own scheme. A designer signs in to a fresh data folder: the announcement
// shows once and its start button puts it away; in Nordvik the floating
// button opens Tarn AI, a question is answered with the stand-in's product
// cards (the thread's id comes from crypto.randomUUID). The program is closed
// with its title bar's button and started again on the same data folder: the
// announcement stays away and the assistant opens on the same conversation,
// drawn as before. In between, the stored values are read from the web
// view's storage file.
// Screenshots: tests/e2e/artifacts/window-assistant-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { haveCommand, artifactsDir } from './lib/app.mjs';
import {
  xToolsUsable, useWindowSetup, launchWindow, stopProcess, until, sleep, findWindow, windowDriver, settled,
  signInToBrandChoiceInWindow, announcementShown,
} from './lib/xwindow.mjs';

const email = 'deniz@tarn.local'; // architect at lume and nordvik
// Plain letters: xdotool can drop a letter it has to map to a key first.
const question = 'Bej keten kanepe var mi?';

// Places in the window (1280 x 800).
const AT = {
  titleBar: [640, 17],   // a neutral spot for the pointer
  close: [1258, 17],     // the title bar's close button
  sync: [1203, 59],      // the header's catalogue refresh
  fab: [862, 754],       // the floating "Tarn AI" beside the empty product panel
  sidebar: [300, 400],   // the assistant's history column, over the library's first cards
  nordvik: [640, 450],   // the brand choice's second card: Lume Mobilya, Nordvik Atelier, Marka ekle
};
const BRANDS = [320, 370, 640, 160];   // the brand choice's cards
const CHAT = [439, 120, 642, 390];     // the assistant's conversation, above the example questions
const HISTORY = [193, 130, 215, 90];   // its list of conversations
const FIRST_THUMB = [462, 236, 36, 36]; // the first product card's picture
const FAB_AREA = [780, 720, 160, 70];   // around the floating button

const usable = xToolsUsable && haveCommand('sqlite3');
let xvfb;
let backend;
let home;
let dataRoot;
useWindowSetup('tarn-assistant-window-', { when: usable }, (s) => ({ xvfb, backend, home, dataRoot } = s));

const requests = (route) => backend.requests(route);

// The web view's local storage of the page (the only origin it serves):
// key → value, read from its SQLite file once the program has ended.
function storedItems() {
  const dir = path.join(dataRoot, 'webview', 'data', 'localstorage');
  const files = existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.localstorage')) : [];
  assert.deepEqual(files, ['tarn_app_0.localstorage']);
  const rows = execFileSync('sqlite3', ['-readonly', '-separator', '\t', path.join(dir, files[0]),
    'SELECT hex(CAST(key AS BLOB)), hex(value) FROM ItemTable']).toString().trim().split('\n');
  const text = (hex, utf16) => Buffer.from(hex, 'hex').toString(utf16 ? 'utf16le' : 'utf8');
  // Keys are stored as text, values as UTF-16 blobs.
  return new Map(rows.filter(Boolean).map((r) => r.split('\t')).map(([k, v]) => [text(k, false), text(v, true)]));
}

// How many pixels of `area` differ by more than a tenth between two
// screenshots. The same page drawn in two runs differs only in a few pixels
// of rounded corners; a missing message or card differs in thousands.
function pixelsDiffering(shotA, shotB, [px, py, pw, ph]) {
  const crop = (name) => `${path.join(artifactsDir, name)}[${pw}x${ph}+${px}+${py}]`;
  const r = spawnSync('compare', ['-metric', 'AE', '-fuzz', '10%', crop(shotA), crop(shotB), 'null:']);
  const n = Number(r.stderr.toString().trim());
  assert.ok(Number.isFinite(n), r.stderr.toString());
  return n;
}

// The program's log so far.
function logText() {
  const dir = path.join(dataRoot, 'logs');
  return existsSync(dir) ? readdirSync(dir).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('') : '';
}

// One run of the program: `steps` get the window's driver and `quit`, which
// closes the program with the title bar's button and expects it to end with
// 0. On a failure the window is kept as `debugShot`; the program is always
// ended.
async function runProgram(debugShot, steps) {
  const proc = launchWindow({ display: xvfb.display, home, backend });
  let w;
  try {
    w = windowDriver(xvfb.x, findWindow(xvfb.x));
    w.pointAt(AT.titleBar);
    await steps(w, async () => {
      w.clickAt(AT.close);
      await until('the program to end', () => proc.exitCode !== null || proc.signalCode !== null, 15000);
      assert.equal(proc.exitCode, 0);
    });
  } catch (e) {
    // A window gone with the program has no picture; the failure stands.
    if (w) await w.shot(debugShot).catch(() => {});
    throw e;
  } finally {
    await stopProcess(proc);
  }
}

// Clicks Nordvik Atelier on the brand choice and waits for the library and
// the floating button beside it.
async function enterNordvik(w) {
  await settled(w, BRANDS, 800);
  w.clickAt(AT.nordvik);
  await until('the Nordvik catalogue', () => existsSync(path.join(dataRoot, 'catalog', 'nordvik.json')));
  await until('the library', () => {
    const dir = path.join(dataRoot, 'cache', 'images', 'nordvik');
    return existsSync(dir) && readdirSync(dir).length > 0;
  });
  await settled(w, FAB_AREA);
}

// The virtual display draws a new frame after input: the pointer moves
// (outside the assistant) before each look.
function nudge(w) {
  w.pointAt(AT.titleBar);
  w.pointAt(AT.fab);
}
function look(w, fn) {
  nudge(w);
  return fn();
}

// Waits until `area` has looked the same for a second, moving the pointer
// before each look.
const still = (w, area) => settled(w, area, 1000, 20000, () => nudge(w));

// Clicks the floating button and waits until the assistant covers the library.
async function openAssistant(w) {
  // The library is painted first: its cards' pictures are light where the
  // history column will be dark (while they load the spot is dark too, and
  // would pass for the assistant).
  await until('the library painted', () => look(w, () => w.brightness(AT.sidebar) > 0.6));
  await settled(w, FAB_AREA);
  w.clickAt(AT.fab);
  // The history column's dark where the library's light cards were.
  await until('the assistant', () => look(w, () => w.brightness(AT.sidebar) < 0.3));
}

test('a conversation with the assistant and the read announcement survive a restart of the real window', {
  skip: !usable && 'Xvfb tools or sqlite3 missing', timeout: 600000,
}, async () => {
  let announcementAfter = 0;
  await runProgram('window-assistant-debug-1.png', async (w, quit) => {
    // First run: the announcement opens over the brand choice, once.
    await signInToBrandChoiceInWindow(w, backend, email);
    const choiceShown = Date.now();
    await until('the announcement', () => look(w, () => announcementShown(w)));
    announcementAfter = Date.now() - choiceShown;
    await sleep(500);
    await w.shot('window-assistant-1-announcement.png');
    // Its close button has the focus; Tab goes to the start button, which
    // puts it away (without a brand open there is no assistant to start).
    w.key('Tab');
    await sleep(200);
    w.key('Return');
    await until('the announcement to close', () => look(w, () => !announcementShown(w)));

    await enterNordvik(w);
    // The products' small pictures are fetched in the background after the
    // first entry; a refresh gives them to the page's catalogue, so that the
    // answer's cards show them as they will after the restart.
    await until('the small pictures', () => logText().includes('küçük resimler: nordvik'), 60000);
    const listed = await requests('GET /rest/v1/products');
    w.clickAt(AT.sync);
    await until('the refresh', async () => (await requests('GET /rest/v1/products')) > listed);
    await settled(w, FAB_AREA);
    await openAssistant(w);
    await w.shot('window-assistant-2-welcome.png');
    // The input box has the focus.
    const asked = await requests('POST /functions/v1/tarn-ai');
    w.type(question);
    w.key('Return');
    await until('the question at the stand-in', async () => (await requests('POST /functions/v1/tarn-ai')) > asked);
    await until('the product cards with their pictures', () => look(w, () => w.brightness(FIRST_THUMB) > 0.6), 15000);
    await still(w, CHAT);
    await still(w, HISTORY);
    await w.shot('window-assistant-3-answer.png');

    // Escape closes the assistant, the title bar's button the program.
    w.key('Escape');
    await until('the assistant to close', () => look(w, () => w.brightness(AT.sidebar) > 0.6));
    await quit();
  });

  // What the page left in its storage: the announcement read by this
  // account, and one conversation of this account in Nordvik.
  const items = storedItems();
  assert.equal(items.get(`tarn-release-seen:tarn-ai-max2020-v1:${email}`), '1');
  const history = JSON.parse(items.get('tarn-ai-history-v1:' + JSON.stringify([email, 'nordvik'])) ?? 'null');
  assert.equal(history.version, 1);
  assert.equal(history.threads.length, 1);
  const [thread] = history.threads;
  assert.match(thread.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(history.activeId, thread.id);
  assert.equal(thread.title, question);
  assert.deepEqual(thread.messages.map((m) => m.role), ['user', 'assistant']);
  assert.ok(thread.messages[1].products.length > 0);

  // Second run on the same data folder: signed out (no keyring), so the
  // account signs in again; the announcement stays away.
  await runProgram('window-assistant-debug-2.png', async (w, quit) => {
    await signInToBrandChoiceInWindow(w, backend, email);
    // Watched three times as long as it took to open in the first run.
    const end = Date.now() + Math.max(3000, 3 * announcementAfter);
    while (Date.now() < end) {
      await sleep(250);
      assert.ok(!look(w, () => announcementShown(w)), 'the announcement showed again');
    }
    await w.shot('window-assistant-4-no-announcement.png');

    await enterNordvik(w);
    await openAssistant(w);
    await until('the product cards with their pictures', () => look(w, () => w.brightness(FIRST_THUMB) > 0.6), 15000);
    await still(w, CHAT);
    await still(w, HISTORY);
    await w.shot('window-assistant-5-restored.png');
    // The same conversation as before the restart, and not the welcome.
    const chatDiff = pixelsDiffering('window-assistant-3-answer.png', 'window-assistant-5-restored.png', CHAT);
    assert.ok(chatDiff < 200, `the conversation differs from the one before the restart in ${chatDiff} pixels`);
    const listDiff = pixelsDiffering('window-assistant-3-answer.png', 'window-assistant-5-restored.png', HISTORY);
    assert.ok(listDiff < 50, `the list of conversations differs in ${listDiff} pixels`);
    assert.ok(pixelsDiffering('window-assistant-2-welcome.png', 'window-assistant-5-restored.png', CHAT) > 10000);
    await quit();
  });
});
