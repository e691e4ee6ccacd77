// A designer's main journey in the real window under Xvfb, against the
// stand-in's demo catalogue and the simulated 3ds Max: sign in with an e-mail
// code, put the one-time announcement away, choose "Nordvik Atelier" on the
// brand choice with the keyboard, find NV-KLT-1001 through the search box, open it
// in the product panel, look at its pictures in the lightbox and close it with
// its own button, and press "Sahneye çek" until the transfer ends with
// "Sahneye eklendi". The page cannot be read from outside the window, so each
// step waits for what it causes outside the page: requests at the stand-in,
// files in the data folder, the usage events, and the screen itself.
// Screenshots: tests/e2e/artifacts/journey-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { tempHome, startLocalBackend, startFakehost } from './lib/app.mjs';
import {
  xToolsUsable, startXvfb, launchWindow, stopProcess, until, sleep, findWindow, windowDriver, enterNordvikInWindow,
} from './lib/xwindow.mjs';

const email = 'deniz@tarn.local'; // architect at lume and nordvik
const sku = 'NV-KLT-1001';

// Places in the window (1280 x 800) that a user points at.
const AT = {
  titleBar: [640, 17],      // a neutral spot for the pointer
  search: [531, 59],        // the search box
  firstResult: [369, 273],  // the first card of the results
  firstName: [277, 335, 190, 17],  // the first result's name
  nextNames: [492, 335, 395, 17],  // where the next results' names would be
  panel: [1100, 500],       // inside the product panel
  panelPicture: [1100, 180], // the panel's picture, light on the dark panel
  lightboxClose: [1220, 63], // the lightbox's "KAPAT · ESC", below the title bar
  sendColumn: 1104,         // a column through the panel's buttons
};

let xvfb;
let backend;
let host;
const home = tempHome('tarn-journey-');
const dataRoot = path.join(home.dataRoot, 'test-local');

before(async () => {
  if (!xToolsUsable) return;
  xvfb = await startXvfb();
  backend = await startLocalBackend({ seed: 'demo' });
  // The simulated 3ds Max, started before the program so that the title bar
  // finds it at once.
  host = await startFakehost(dataRoot, ['--no-sketchup']);
});
after(async () => {
  await host?.stop();
  xvfb?.stop();
  await backend?.stop();
  home.remove();
});

// A usage event the program recorded: still waiting in its outbox, or
// already received by the stand-in.
async function eventRecorded(action, eventSku) {
  const match = (e) => e.action === action && e.sku === eventSku;
  const outbox = path.join(dataRoot, 'logs', 'events-pending.jsonl');
  if (existsSync(outbox)) {
    const lines = readFileSync(outbox, 'utf8').split('\n').filter(Boolean);
    if (lines.some((l) => { try { return match(JSON.parse(l)); } catch { return false; } })) return true;
  }
  const r = await backend.control('POST', 'select', { table: 'usage_events', match: { action, sku: eventSku } });
  return r.status === 200 && Array.isArray(r.body) && r.body.some(match);
}

const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir) : []);

test('sign in, choose the brand, find a product and send it to 3ds Max in the real window', { skip: !xToolsUsable && 'Xvfb tools missing', timeout: 600000 }, async () => {
  const { x } = xvfb;
  const app = launchWindow({ display: xvfb.display, home, backend });
  let id;
  let w;
  let key, type, pointAt, clickAt, brightness, shot;
  const scrollPanelToEnd = async () => {
    pointAt(AT.panel);
    for (let i = 0; i < 12; i += 1) x('xdotool', ['click', '5']);
    await sleep(700); // the smooth scroll settles
  };
  // The first row of the panel's column whose pixel has the brand's button
  // colour (Nordvik's brass): the filled "Sahneye çek".
  const buttonRow = () => {
    const rows = x('import', ['-window', id, '-crop', `1x700+${AT.sendColumn}+90`, '-depth', '8', 'txt:-']).split('\n');
    for (const line of rows) {
      const m = /^0,(\d+): \((\d+),(\d+),(\d+)/.exec(line);
      if (m && Math.abs(m[2] - 0xb0) < 6 && Math.abs(m[3] - 0x8d) < 6 && Math.abs(m[4] - 0x57) < 6) return 90 + Number(m[1]) + 8;
    }
    return null;
  };
  try {
    id = findWindow(x);
    w = windowDriver(x, id);
    ({ key, type, pointAt, clickAt, brightness, shot } = w);
    pointAt(AT.titleBar);
    try {
      // This account has accepted the current texts: no legal step, straight
      // to the brand choice, over which the one-time announcement opens. The
      // cards run in name order with the first one focused: Tab moves on to
      // Nordvik Atelier, Enter enters it. The grid loads its pictures under
      // the brand's splash: the search box is there once the splash has gone.
      await enterNordvikInWindow(w, backend, email, dataRoot, {
        beforeEnter: () => shot('journey-1-brand-choice.png'),
      });
      // Card pictures are fetched only for cards on screen: the library is
      // showing.
      await until('the library', () => filesIn(path.join(dataRoot, 'cache', 'images', 'nordvik')).length > 0);
      assert.equal(existsSync(path.join(dataRoot, 'catalog', 'lume.json')), false, 'the other brand stays closed');

      // The search box, the SKU, the one result. The window hands key and
      // pointer events to the page in separate queues, and each key waits for
      // the page to finish the last one (a new list of cards), so a click can
      // overtake keys: a pause lets the click focus the box, and the next
      // click waits until the results show one name and none beside it.
      clickAt(AT.search);
      await sleep(500);
      type(sku);
      await until('the search to leave one result',
        () => brightness(AT.firstName, 'maxima') > 0.7 && brightness(AT.nextNames, 'maxima') < 0.3);
      clickAt(AT.firstResult);
      pointAt(AT.titleBar);
      await until('the product panel', () => eventRecorded('preview', sku));
      await until('the panel picture', () => brightness(AT.panelPicture) > 0.6);
      await sleep(300);
      await shot('journey-2-panel.png');

      // The picture opens the lightbox over the window, below the title bar;
      // its own close button closes it, and the window keeps its size.
      clickAt(AT.panelPicture);
      await until('the lightbox', () => brightness(AT.panelPicture) < 0.3);
      await sleep(400);
      await shot('journey-2b-lightbox.png');
      clickAt(AT.lightboxClose);
      await until('the lightbox to close', () => brightness(AT.panelPicture) > 0.6);
      assert.match(x('xwininfo', ['-id', id]), /Width: 1280\s[\s\S]*Height: 800\s/);
      pointAt(AT.titleBar);

      // "Sahneye çek" at the end of the panel: the job reaches 3ds Max.
      await scrollPanelToEnd();
      const sendRow = await until('the send button', buttonRow);
      clickAt([AT.sendColumn, sendRow]);
      const done = path.join(dataRoot, 'queue', 'done');
      const result = await until('the job result', () => {
        for (const f of filesIn(done)) {
          const r = JSON.parse(readFileSync(path.join(done, f), 'utf8'));
          if (r.sku === sku) return r;
        }
        return null;
      });
      assert.equal(result.status, 'ok');
      assert.ok(result.objects_added > 0);
      // The page read the result: that wrote the merge event, and the
      // pipeline's last line follows in the same step.
      await until('the page to read the result', () => eventRecorded('merge_ok', sku), 15000);
      await sleep(300);
      await scrollPanelToEnd();
      await shot('journey-3-sent.png');
    } catch (e) {
      // A window gone with the program has no picture; the failure stands.
      if (w) await shot('journey-debug.png').catch(() => {});
      throw e;
    }
  } finally {
    await stopProcess(app);
  }
});
