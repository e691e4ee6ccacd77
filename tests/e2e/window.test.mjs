// The real window under Xvfb: opens undecorated at 1280 x 800, boots against
// the stand-in backend to the sign-in card, where a user types an address and
// the stand-in's code and reaches the legal step; a second launch hands over
// to the first and exits 0.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { tempHome, artifactsDir, startLocalBackend } from './lib/app.mjs';
import {
  xToolsUsable as usable, startXvfb, launchWindow, stopProcess, until, sleep, windowDriver, findWindow, signInCardShown, typeUntil,
} from './lib/xwindow.mjs';

let xvfb;
let display;
let x;
let backend;
const home = tempHome('tarn-window-');

const launch = (env = {}) => launchWindow({ display, home, backend, env });

before(async () => {
  if (!usable) return;
  xvfb = await startXvfb();
  ({ display, x } = xvfb);
  backend = await startLocalBackend({ seed: null });
});
after(async () => {
  xvfb?.stop();
  await backend?.stop();
  home.remove();
});

async function backendHits(route) {
  const r = await backend.control('GET', 'requests');
  return r.body[route] ?? 0;
}

test('the window opens, boots to the sign-in card, a second launch exits 0, the close button closes', { skip: !usable && 'Xvfb tools missing' }, async () => {
  const first = launch();
  try {
    const id = findWindow(x);
    const info = x('xwininfo', ['-id', id]);
    assert.match(info, /Width: 1280/);
    assert.match(info, /Height: 800/);
    assert.match(info, /Absolute upper-left X: {2}320/);  // centred on 1920 x 1080
    // No system frame: decorations off in the Motif hints; the page draws its own.
    const hints = x('xprop', ['-id', id, '_MOTIF_WM_HINTS', 'WM_NORMAL_HINTS']);
    assert.match(hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0/);
    assert.match(hints, /minimum size: 1100 by 700/);

    // The boot reaches the sign-in card; keep a picture of it.
    const w = windowDriver(x, id);
    await until('the sign-in card', () => signInCardShown(w));
    x('import', ['-window', 'root', path.join(artifactsDir, 'window-xvfb.png')]);

    // A user clicks the address field (centre of the card's field at
    // 1280 x 800), types an address and presses Enter: the code request
    // reaches the stand-in, which proves the card's e-mail step is on screen.
    const email = 'pencere.test@ofis.com.tr';
    w.clickAt([640, 450]);
    const otp = await typeUntil('the code request', w, email, () => backend.lastCode(email));
    await sleep(600);
    x('import', ['-window', 'root', path.join(artifactsDir, 'window-xvfb-code.png')]);
    // The code step has the focus in its code field: type the code.
    try {
      await typeUntil('the legal check', w, otp, () => backendHits('POST /rest/v1/rpc/has_current_legal_acceptance'));
    } catch (e) {
      x('import', ['-window', 'root', path.join(artifactsDir, 'window-xvfb-debug.png')]);
      console.log(JSON.stringify((await backend.control('GET', 'requests')).body));
      throw e;
    }
    await sleep(800);
    x('import', ['-window', 'root', path.join(artifactsDir, 'window-xvfb-legal.png')]);

    const second = launch();
    const code = await new Promise((r) => second.once('exit', r));
    assert.equal(code, 0);
    assert.equal(first.exitCode, null, 'the first copy keeps running');

    const logs = path.join(home.dataRoot, 'test-local', 'logs');
    const log = readdirSync(logs).map((f) => readFileSync(path.join(logs, f), 'utf8')).join('');
    assert.match(log, /\[INFO\] veri kökü: .*test-local/);
    assert.ok(existsSync(path.join(home.dataRoot, 'test-local', 'queue', 'sketchup', 'processing')));

    // The title bar's close button (right end of the 34 px bar) closes the window.
    x('xdotool', ['mousemove', '--window', id, '1258', '17', 'click', '1']);
    await until('the window to close', () => first.exitCode !== null || first.signalCode !== null);
    assert.equal(first.exitCode, 0);
  } finally {
    await stopProcess(first);
  }
});
