// A link dropped on the real window under Xvfb. The web view used to open a
// dropped link in place of the page, and the foreign page kept the command
// channel: here it would set the saved brand. The window keeps its own page,
// the foreign page is never fetched and no command of it runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { tempHome, artifactsDir, startLocalBackend, buildDir } from './lib/app.mjs';
import {
  xToolsUsable, startXvfb, launchWindow, stopProcess, until, sleep, windowDriver, findWindow, signInCardShown, typeUntil,
} from './lib/xwindow.mjs';

const dragSource = path.join(buildDir, 'tarn-test-dragsource');
const usable = xToolsUsable && existsSync(dragSource);

let xvfb;
let backend;
let foreign;
let foreignHits = 0;
const home = tempHome('tarn-drop-');

// The foreign page: its script asks the window's command channel to save a
// brand, as any page that got there could.
const EVIL = `<!doctype html><title>foreign</title><script>
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (ipc) ipc.postMessage({ id: 'x1', cmd: 'set_settings', args: { selectedBrand: 'foreign' } });
</script><p>foreign page</p>`;

before(async () => {
  if (!usable) return;
  xvfb = await startXvfb();
  backend = await startLocalBackend({ seed: null });
  foreign = http.createServer((req, res) => {
    foreignHits++;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(EVIL);
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
});
after(async () => {
  xvfb?.stop();
  await backend?.stop();
  foreign?.close();
  home.remove();
});

// Starts the drag source with `address` and waits until it shows; `lines`
// collects what it prints.
async function startDragSource(address, lines) {
  const proc = spawn(dragSource, [address], { env: { ...process.env, DISPLAY: xvfb.display, NO_AT_BRIDGE: '1' } });
  proc.stdout.on('data', (d) => lines.push(...d.toString().split('\n').filter(Boolean)));
  proc.stderr.resume();
  await until('the drag source', () => lines.includes('ready'));
  return proc;
}

test('a link dropped on the window leaves the page and runs nothing', { skip: !usable && 'Xvfb tools or the drag source missing' }, async () => {
  const { x } = xvfb;
  const win = launchWindow({ display: xvfb.display, home, backend });
  const lines = [];
  let source = null;
  try {
    const id = findWindow(x);
    const w = windowDriver(x, id);
    await until('the sign-in card', () => signInCardShown(w));
    const address = `http://127.0.0.1:${foreign.address().port}/foreign.html`;
    source = await startDragSource(address, lines);

    // Press on the source's label, drag in steps onto the page's card area
    // (the window is centred: its left edge at 320, top at 140) and let go.
    x('xdotool', ['mousemove', '100', '50', 'mousedown', '1']);
    for (const [px, py] of [[110, 55], [140, 70], [300, 200], [600, 350], [900, 420], [950, 440], [960, 445]]) {
      x('xdotool', ['mousemove', String(px), String(py)]);
      await sleep(80);
    }
    // The drag reached the web view: it asked the source for what is dragged.
    await until('the window to look at the dragged link', () => lines.includes('data-requested'));
    x('xdotool', ['mouseup', '1']);
    await sleep(2500);
    x('import', ['-window', 'root', path.join(artifactsDir, 'window-drop.png')]);

    assert.equal(foreignHits, 0, 'the dropped address was opened');
    const settings = path.join(home.dataRoot, 'test-local', 'settings.json');
    assert.ok(!existsSync(settings) || !readFileSync(settings, 'utf8').includes('foreign'), 'a foreign command ran');

    // The sign-in card is still the window's page: an address typed there
    // reaches the stand-in.
    const email = 'birakma.test@ofis.com.tr';
    w.clickAt([640, 450]);
    await typeUntil('the code request', w, email, () => backend.lastCode(email));
  } finally {
    await stopProcess(source);
    await stopProcess(win);
  }
});
