// A header button's tooltip in the real window under Xvfb: nordvik's manager
// rests the pointer on the brand panel's button until its tooltip shows and
// clicks it; the panel that opens shows no tooltip over its head, beside
// "Kapat", although the pointer has not moved. On the virtual display the
// tooltip's box reads as a black patch below the button. Screenshots:
// tests/e2e/artifacts/window-tooltip-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import {
  xToolsUsable, useWindowSetup, launchWindow, stopProcess, until, sleep, findWindow, windowDriver, signInInWindow, settled,
} from './lib/xwindow.mjs';

const email = 'manager@tarn.local';

// Places in the window (1280 x 800).
const TITLE_BAR = [640, 17];
const PANEL_BTN = [1203, 59];   // the header's brand panel button (sync, panel, settings)
const GRANT = [890, 276, 70, 24]; // the users tab's "Erişim ver", lit while nothing covers it
// Below the button, inside the box of its tooltip: over the panel's head.
const TIP = [1070, 85, 150, 30];

let xvfb;
let backend;
let home;
let dataRoot;
useWindowSetup('tarn-tooltip-window-', { when: xToolsUsable }, (s) => ({ xvfb, backend, home, dataRoot } = s));

test('a button\'s tooltip does not stay over the window it opened', { skip: !xToolsUsable && 'Xvfb tools missing', timeout: 600000 }, async () => {
  const app = launchWindow({ display: xvfb.display, home, backend });
  try {
    const w = windowDriver(xvfb.x, findWindow(xvfb.x));
    w.pointAt(TITLE_BAR);
    await signInInWindow(w, backend, email);
    // Lume Mobilya, Nordvik Atelier: the second card.
    w.key('Tab');
    await sleep(300);
    w.key('Return');
    await until('the Nordvik catalogue', () => existsSync(path.join(dataRoot, 'catalog', 'nordvik.json')));
    await settled(w, [0, 40, 1280, 40]);

    // A quick click, the hand moving a pixel as it lets go: the panel opens
    // before the button's tooltip is due.
    // On a busy machine the first click can come before the header listens:
    // click again while the panel has not opened.
    for (let tries = 0; ; tries++) {
      w.clickAt(PANEL_BTN);
      w.pointAt([PANEL_BTN[0] + 1, PANEL_BTN[1] + 1]);
      try {
        await until('the panel', () => w.brightness(GRANT) > 0.35, 20000);
        break;
      } catch (e) {
        if (tries >= 4) throw e;
      }
    }
    await sleep(3000);
    await settled(w, TIP);
    w.shot('window-tooltip-1-quick.png');
    const quick = w.brightness(TIP, 'maxima');
    assert.ok(quick > 0.05, `no tooltip over the panel after a quick click (brightest ${quick})`);
    w.key('Escape');
    await until('the panel to close', () => w.brightness(GRANT) < 0.35);
    w.pointAt(TITLE_BAR);
    await sleep(1000);

    // The pointer rests on the button until its tooltip shows.
    w.pointAt(PANEL_BTN);
    await until('the tooltip', () => w.brightness(TIP, 'maxima') === 0, 20000);
    w.shot('window-tooltip-2-hover.png');

    // The click opens the panel; the pointer stays where it was, and the
    // panel's head shows where the tooltip was.
    xvfb.x('xdotool', ['click', '1']);
    await until('the panel', () => w.brightness(GRANT) > 0.35);
    await sleep(3000);
    await settled(w, TIP);
    w.shot('window-tooltip-3-panel.png');
    const seen = w.brightness(TIP, 'maxima');
    assert.ok(seen > 0.05, `no tooltip over the panel (brightest ${seen})`);
  } finally {
    await stopProcess(app);
  }
});
