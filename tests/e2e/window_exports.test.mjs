// The project exports in the real window under Xvfb on a Turkish user's
// desktop (launchWindow starts every window under LANG and LC_ALL
// tr_TR.UTF-8 and TZ Europe/Istanbul): deniz opens "Moda Konut" from the
// rail and saves it with "Excel kaydet" and "PDF kaydet". The workbook's XML
// writes its numbers with a point whatever the locale's decimal mark (a
// comma there made every column of the sheet narrower in a spreadsheet,
// which stops reading a number at the comma), and the PDF is a sound A4
// document. The page cannot be read from outside the window: the test waits
// for the files the scripted save dialog names.
// Screenshot: tests/e2e/artifacts/window-exports-project.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { dialogScript } from './lib/app.mjs';
import {
  xToolsUsable, useWindowSetup, launchWindow, stopProcess, until, nordvikWindow, settled,
} from './lib/xwindow.mjs';

const email = 'deniz@tarn.local';

// Places in the window (1280 x 800).
const AT = {
  titleBar: [640, 17],
  project: [66, 245], // the rail's "Moda Konut", under "Projeler"
  pdf: [510, 175],    // the project's "PDF kaydet"
  xlsx: [603, 175],   // the project's "Excel kaydet"
};
const TOOLBAR = [268, 155, 560, 40]; // the project's first row of buttons

let xvfb;
let backend;
let home;
let dataRoot;
useWindowSetup('tarn-exports-window-', { when: xToolsUsable }, (s) => ({ xvfb, backend, home, dataRoot } = s));

const unzipped = (file, entry) => execFileSync('unzip', ['-p', file, entry]).toString();

test('on a Turkish desktop the workbook writes its numbers with a point, and the PDF is sound', { skip: !xToolsUsable && 'Xvfb tools missing', timeout: 600000 }, async () => {
  const xlsx = path.join(home.home, 'Moda Konut.xlsx');
  const pdf = path.join(home.home, 'Moda Konut.pdf');
  const app = launchWindow({ display: xvfb.display, home, backend, env: { TARN_DIALOG_SCRIPT: dialogScript(home, [xlsx, pdf]) } });
  try {
    const w = await nordvikWindow(xvfb, backend, email, dataRoot, AT.titleBar);
    w.clickAt(AT.project);
    w.pointAt(AT.titleBar);
    await settled(w, TOOLBAR);
    await w.shot('window-exports-project.png');

    w.clickAt(AT.xlsx);
    w.pointAt(AT.titleBar);
    await until('the workbook', () => existsSync(xlsx), 120000);
    w.clickAt(AT.pdf);
    w.pointAt(AT.titleBar);
    await until('the PDF', () => existsSync(pdf), 120000);
  } finally {
    await stopProcess(app);
  }

  const sheet = unzipped(xlsx, 'xl/worksheets/sheet1.xml');
  const part = (re) => re.exec(sheet)?.[0] ?? '(none)';
  // Column A is 18 characters wide, and the rows of items with a picture
  // 49.5 points high.
  assert.match(part(/<cols>.*?<\/cols>/), /<col min="1" max="1" width="18\.7109375"/);
  assert.equal(part(/<pageMargins[^>]*>/),
    '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>');
  assert.match(part(/<row r="6"[^>]*>/), / ht="49\.5"/);
  assert.equal(part(/="-?[0-9]+,[0-9]+"|<v>-?[0-9]+,/), '(none)', 'a number with a decimal comma');
  assert.doesNotMatch(unzipped(xlsx, 'xl/drawings/drawing1.xml'), />-?[0-9]+,[0-9]+</);

  assert.match(execFileSync('pdfinfo', [pdf]).toString(), /Page size:\s+595\.276 x 841\.89 pts \(A4\)/);
  execFileSync('qpdf', ['--check', pdf]); // fails the test on a damaged file
  assert.match(execFileSync('pdftotext', [pdf, '-']).toString(), /Moda Konut/);
});
