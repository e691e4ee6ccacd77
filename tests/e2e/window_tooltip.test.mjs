// Tooltips and the clicks that open windows and menus, in the real window
// under Xvfb: admin@tarn.local (with the simulated 3ds Max and SketchUp)
// clicks header buttons and the panel's "Sahneye çek" the way a quick hand
// does, moving onto the button and clicking at once, while the page is still
// busy with the move (its process is held for a moment, as a loaded machine
// holds it). The button's title must not show afterwards over what the click
// opened while the pointer rests there; a resting pointer still gets its
// tooltip, also right after such a click once it moves on. A tooltip is a
// window of the tooltip type on the display. Screenshots:
// tests/e2e/artifacts/window-tooltip-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, startFakehost } from './lib/app.mjs';
import {
  xToolsUsable, useWindowSetup, launchWindow, stopProcess, until, sleep, findWindow, windowDriver, enterNordvikInWindow, settled,
  tooltipShown, webProcessOf,
} from './lib/xwindow.mjs';

const email = 'admin@tarn.local';

// Places in the window (1280 x 800); the administrator's header.
const AT = {
  titleBar: [640, 17],
  link: [790, 59],        // the host link ("Max 2024 · Salon ▾")
  sync: [897, 59],        // "Kataloğu yenile"
  brandPanel: [1072, 59], // "Marka paneli — kullanıcılar ve istatistikler"
  users: [1160, 59],      // "Kullanıcılar ve marka yetkileri"
  card: [370, 450],       // the first product card of the home page
  send: [1104, 600],      // the panel's "Sahneye çek"
};
const HEADER = [0, 40, 1280, 40];
const HERO = [560, 150, 60, 30];  // the home page's light hero: dimmed under a window
const MENU = [650, 150, 20, 10];  // over the hero, where the host menu's second entry shows
const SEND = [1000, 592, 60, 16]; // inside the panel's "Sahneye çek", left of its label

// The page's process (WebKit's web process, a child of the program).
function pageProcess(app) {
  const pid = webProcessOf(app.pid);
  if (pid === null) throw new Error('no page process');
  return pid;
}

let xvfb;
let backend;
let home;
let dataRoot;
useWindowSetup('tarn-tooltip-window-', { when: xToolsUsable }, (s) => ({ xvfb, backend, home, dataRoot } = s));

test('a click ends the tooltip of the button under the pointer: none over the window or menu it opened', { skip: !xToolsUsable && 'Xvfb tools missing', timeout: 900000 }, async () => {
  const { x } = xvfb;
  const hosts = await startFakehost(dataRoot);
  const app = launchWindow({ display: xvfb.display, home, backend });
  let page = 0;
  try {
    const id = findWindow(x);
    const w = windowDriver(x, id);
    const geometry = Object.fromEntries(x('xdotool', ['getwindowgeometry', '--shell', id]).trim().split('\n').map((l) => l.split('=')));
    // The screen over the window: a window's own picture has a black box
    // where a tooltip covers it.
    const shot = (name) => x('import', ['-window', 'root', '-crop', `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`,
      '+repage', path.join(artifactsDir, `window-tooltip-${name}`)]);
    const tooltip = () => tooltipShown(x);
    const dimmed = () => w.brightness(HERO) < 0.5;
    // The host link's dot is green once a host answers.
    const linkOn = () => Number(x('sh', ['-c', `import -window ${id} -crop 180x20+700+50 miff:- | convert - -fx 'g-r' -format '%[fx:maxima]' info:`])) > 0.2;
    const done = () => (existsSync(path.join(dataRoot, 'queue', 'done')) ? readdirSync(path.join(dataRoot, 'queue', 'done')).length : 0);

    w.pointAt(AT.titleBar);
    // Kestrel Home, Lume Mobilya, Nordvik Atelier: the third card.
    await enterNordvikInWindow(w, backend, email, dataRoot, { tabs: 2 });
    await until('the connected host: the link\'s green dot', linkOn);
    await settled(w, HEADER);
    page = pageProcess(app);

    // A pointer that comes to rest on a button gets its tooltip. A hand
    // stops with small moves; one jump of the pointer can leave GTK without
    // a next look, so the pointer moves by a pixel now and then.
    const hover = async ([px, py]) => {
      let polls = 0;
      w.pointAt([px, py]);
      return until('the tooltip of a resting pointer', () => {
        polls += 1;
        if (polls % 10 === 0) w.pointAt([px + (polls / 10) % 2, py]);
        return tooltip();
      }, 30000).catch(() => false);
    };

    // The look for a tooltip works.
    assert.ok(await hover(AT.brandPanel), 'a resting pointer gets its tooltip');
    shot('0-hover.png');
    w.pointAt(AT.titleBar);
    await until('the tooltip to go', async () => !(await tooltip()), 30000);

    // The quick click: the pointer moves onto the button and clicks 150 ms
    // later while the page has not yet taken the move; the page then takes
    // both. The pointer stays where it clicked.
    const quickClick = async (at) => {
      w.pointAt(AT.titleBar);
      await sleep(1000);
      process.kill(page, 'SIGSTOP');
      try {
        w.pointAt(at);
        await sleep(150);
        x('xdotool', ['click', '1']);
        await sleep(1000);
      } finally {
        process.kill(page, 'SIGCONT');
      }
    };
    // Well past the tooltip's delay, the pointer still: whether a tooltip
    // came up meanwhile.
    const tooltipWhileStill = async (name) => {
      const seen = await until('a tooltip', tooltip, 6000).catch(() => false);
      shot(name);
      return seen;
    };

    const cases = [
      { name: 'brand panel', at: AT.brandPanel, opened: dimmed, close: () => w.key('Escape'), closed: () => !dimmed() },
      { name: 'users console', at: AT.users, opened: dimmed, close: () => w.key('Escape'), closed: () => !dimmed() },
      // The link button closes its menu again.
      { name: 'host menu', at: AT.link, opened: () => w.brightness(MENU) < 0.5, close: () => w.clickAt(AT.link), closed: () => w.brightness(MENU) > 0.5 },
    ];
    const seen = {};
    let movedOn = false;
    for (const [i, c] of cases.entries()) {
      await quickClick(c.at);
      await until(`the ${c.name}`, c.opened);
      seen[c.name] = await tooltipWhileStill(`${i + 1}-${c.name.replace(' ', '-')}.png`);
      if (c.name === 'host menu') {
        // Moving on from the click, the pointer gets the next button's
        // tooltip as usual.
        movedOn = await hover(AT.sync);
        shot(`${i + 1}-host-menu-then-sync.png`);
      }
      c.close();
      await until(`the ${c.name} to close`, c.closed);
    }

    // "Sahneye çek" of a product whose model a first transfer has cached:
    // the button's title "Model hazır — saniyeler içinde sahneye gelir"
    // must not cover the panel after the transfer is done.
    // The brass "Sahneye çek" is fainter while a transfer runs.
    w.clickAt(AT.card);
    await until('the product panel', () => w.brightness(SEND) > 0.4);
    w.pointAt(AT.titleBar);
    await settled(w, SEND);
    const lit = w.brightness(SEND);
    const before = done();
    w.clickAt(AT.send);
    w.pointAt(AT.titleBar);
    await until('the first transfer', () => done() > before);
    await until('"Sahneye çek" again', () => w.brightness(SEND) >= lit * 0.97);
    await quickClick(AT.send);
    await until('the second transfer', () => done() > before + 1);
    seen['Sahneye çek'] = await tooltipWhileStill('4-send.png');

    assert.deepEqual(seen, { 'brand panel': false, 'users console': false, 'host menu': false, 'Sahneye çek': false },
      'no button\'s tooltip over what its click opened');
    assert.ok(movedOn, 'a resting pointer gets its tooltip after a click elsewhere');
  } finally {
    if (page) {
      try {
        process.kill(page, 'SIGCONT');
      } catch {
        // ended
      }
    }
    await stopProcess(app);
    await hosts.stop();
  }
});
