// The real window on screens smaller than the window: a 1366 x 768 laptop,
// 1280 x 720, and 2560 x 1440 at GDK_SCALE=2 (1280 x 720 logical pixels),
// each a virtual display of its own without a window manager, so the work
// area is the whole screen. The window opens inside the screen, and its
// least size is no larger than the screen; a size and place remembered on
// a larger or an unplugged monitor are brought inside too. On a screen
// with room the window keeps its 1280 x 800 (window.test.mjs).
// Screenshots: tests/e2e/artifacts/window-small-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tempHome, artifactsDir, startLocalBackend } from './lib/app.mjs';
import {
  xToolsUsable as usable, startXvfb, launchWindow, stopProcess, until, sleep, findWindow, windowDriver,
} from './lib/xwindow.mjs';

// The window's place and size on the display, and its least size, in the
// display's pixels.
function geometry(x, id) {
  const info = x('xwininfo', ['-id', id]);
  const num = (re) => Number(info.match(re)[1]);
  const hints = x('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  const min = hints.match(/minimum size: (\d+) by (\d+)/);
  return {
    x: num(/Absolute upper-left X: +(-?\d+)/),
    y: num(/Absolute upper-left Y: +(-?\d+)/),
    width: num(/Width: (\d+)/),
    height: num(/Height: (\d+)/),
    minWidth: min ? Number(min[1]) : null,
    minHeight: min ? Number(min[2]) : null,
  };
}

const CASES = [
  { name: '1366x768', screen: [1366, 768], expected: { x: 43, y: 0, width: 1280, height: 768 } },
  {
    name: '1280x720-remembered',
    screen: [1280, 720],
    // A window last closed on a larger monitor to the right of this one.
    remembered: { width: 1800, height: 1000, x: 2200, y: 300, maximized: false },
    expected: { x: 0, y: 0, width: 1280, height: 720 },
  },
  {
    name: '2560x1440-scale2', screen: [2560, 1440], env: { GDK_SCALE: '2' },
    expected: { x: 0, y: 0, width: 2560, height: 1440 },
  },
];

test('on a screen smaller than the window, the window opens inside it', { skip: !usable && 'Xvfb tools missing', timeout: 600000 }, async () => {
  const backend = await startLocalBackend({ seed: null });
  try {
    for (const c of CASES) {
      const [sw, sh] = c.screen;
      const xvfb = await startXvfb({ screen: `${sw}x${sh}` });
      const home = tempHome('tarn-window-small-');
      let proc;
      try {
        if (c.remembered) {
          const dir = path.join(home.env.XDG_CONFIG_HOME, 'com.brivanelle.tarnlibrary');
          mkdirSync(dir, { recursive: true });
          writeFileSync(path.join(dir, '.window-state.json'), JSON.stringify({ main: c.remembered }));
        }
        proc = launchWindow({ display: xvfb.display, home, backend, env: c.env ?? {} });
        const id = findWindow(xvfb.x);
        // Wait until the window has its size (a first frame may come before).
        let g;
        await until('the window\'s size', async () => {
          g = geometry(xvfb.x, id);
          await sleep(300);
          const again = geometry(xvfb.x, id);
          return JSON.stringify(again) === JSON.stringify(g);
        });
        // The page paints in it: the sign-in card on its plain ground.
        const w = windowDriver(xvfb.x, id);
        await until('the page', () => w.brightness([0, 0, g.width, g.height], 'standard_deviation') > 0.05);
        xvfb.x('import', ['-window', 'root', path.join(artifactsDir, `window-small-${c.name}.png`)]);
        assert.deepEqual({ x: g.x, y: g.y, width: g.width, height: g.height }, c.expected, c.name);
        assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= sw && g.y + g.height <= sh, `${c.name}: inside the screen`);
        assert.ok(g.minWidth <= sw && g.minHeight <= sh, `${c.name}: least size ${g.minWidth} x ${g.minHeight}`);
      } finally {
        await stopProcess(proc);
        xvfb.stop();
        home.remove();
      }
    }
  } finally {
    await backend.stop();
  }
});
