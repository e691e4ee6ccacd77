// A header button's tooltip in the real window under Xvfb: nordvik's manager
// rests the pointer on the brand panel's button until its tooltip shows and
// clicks it; the panel that opens shows no tooltip over its head, where
// "Kapat" is, although the pointer has not moved. The screen is compared
// with itself once the pointer has gone to the title bar (where no tooltip
// shows). Screenshots: tests/e2e/artifacts/window-tooltip-*.png.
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
// Below and around the button, where its tooltip shows: over the panel's head.
const UNDER = [900, 62, 380, 70];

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

    // The pointer rests on the button until its tooltip shows.
    const bare = w.signature(UNDER);
    w.pointAt(PANEL_BTN);
    await until('the tooltip', () => w.signature(UNDER) !== bare, 20000);
    await sleep(500);
    w.shot('window-tooltip-1-hover.png');

    // The click opens the panel; the pointer stays where it was.
    xvfb.x('xdotool', ['click', '1']);
    await until('the panel', () => w.brightness(GRANT) > 0.35);
    await settled(w, UNDER);
    w.shot('window-tooltip-2-panel.png');
    const still = w.signature(UNDER);

    w.pointAt(TITLE_BAR);
    await sleep(1500);
    await settled(w, UNDER);
    assert.equal(still, w.signature(UNDER), 'the panel\'s head looked the same with the pointer gone: no tooltip stayed over it');
  } finally {
    await stopProcess(app);
  }
});
