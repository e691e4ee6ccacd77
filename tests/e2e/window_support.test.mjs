// The support form's "Dosya seç" in the real window under Xvfb: deniz enters
// Nordvik, opens "Destek" and presses "Dosya seç". The program's own file
// dialog answers (the scripted stand-in, which records what was asked: the
// Turkish title, the picture filter), never the web view's chooser of its
// own; the chosen picture shows in the form and is kept as the draft's
// screenshot. The page cannot be read from outside the window, so the test
// looks at the screen, the dialog's record and the data folder.
// Screenshot: tests/e2e/artifacts/window-support-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { dialogScript } from './lib/app.mjs';
import { png } from './lib/png.mjs';
import {
  xToolsUsable, useWindowSetup, launchWindow, stopProcess, until, sleep, nordvikWindow, settled,
} from './lib/xwindow.mjs';

const email = 'deniz@tarn.local';

// Places in the window (1280 x 800).
const AT = {
  titleBar: [640, 17],
  support: [43, 311],  // the rail's "Destek"
  pick: [367, 594],    // the form's "Dosya seç"
};
const DESCRIPTION = [330, 380, 200, 60];      // the form's description box, over the bright cards behind it
const PREVIEW = [330, 630, 300, 50];          // where the chosen picture shows, below the file line

let xvfb;
let backend;
let home;
let dataRoot;
useWindowSetup('tarn-support-window-', { when: xToolsUsable }, (s) => ({ xvfb, backend, home, dataRoot } = s));

test('"Dosya seç" opens the program\'s own dialog in the window, and the picture is taken', { skip: !xToolsUsable && 'Xvfb tools missing', timeout: 600000 }, async () => {
  const picture = path.join(home.home, 'sahne.png');
  writeFileSync(picture, png(320, 200, [40, 120, 200], [230, 200, 60]));
  const script = dialogScript(home, [picture]);
  const app = launchWindow({ display: xvfb.display, home, backend, env: { TARN_DIALOG_SCRIPT: script } });
  try {
    const w = await nordvikWindow(xvfb, backend, email, dataRoot, AT.titleBar);

    w.clickAt(AT.support);
    w.pointAt(AT.titleBar);
    await until('the support form', () => w.brightness(DESCRIPTION) < 0.3);
    await settled(w, [300, 60, 680, 690]);
    const previewBefore = w.brightness(PREVIEW);

    w.clickAt(AT.pick);
    w.pointAt(AT.titleBar);
    const asked = () => (existsSync(`${script}.requests`)
      ? readFileSync(`${script}.requests`, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
    await until('the program\'s file dialog', () => asked().length > 0);
    assert.deepEqual(asked(), [{
      kind: 'pick_file', title: 'Ekran görüntüsünü seçin', filters: [{ label: 'Görsel', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
      suggested_name: '',
    }]);
    // The picture is held as the draft's screenshot and shown in the form.
    const workspace = path.join(dataRoot, 'workspace');
    await until('the draft screenshot', () => existsSync(workspace)
      && readdirSync(workspace).some((f) => /^support-draft-.+\.image\.json$/.test(f)));
    await until('the preview', () => w.brightness(PREVIEW) > previewBefore + 0.2);
    await sleep(300);
    await w.shot('window-support-picked.png');
    // No chooser of the web view's own came up beside it.
    assert.throws(() => xvfb.x('xdotool', ['search', '--onlyvisible', '--name', 'Select File']), 'a "Select File" window is shown');
  } finally {
    await stopProcess(app);
  }
});
