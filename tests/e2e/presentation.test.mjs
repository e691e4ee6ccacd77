// From outside, in browser mode against the demo stand-in: "Sunum PDF'i"
// opens the presentation window; "Logo seç" uploads an office logo through
// the scripted file dialog and shows its preview; "PDF oluştur" fetches the
// catalogue of a brand never opened here and downloads the missing pictures
// with its status line, keeps the window open against
// Escape while the export runs and ends with the toast. The cover, a detailed
// page and a compact page are rendered with pdftoppm and kept as artefacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { artifactsDir, dialogScript, newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { clearToast, shot, waitForToast as waitForToastIn } from './lib/page.mjs';

let backend;
let app;
let browser;
let home;
useBrowserSetup({ dialogs: [] }, (s) => ({ backend, app, browser, home } = s));

// Exports of many pictures take their time on a loaded machine.
const waitForToast = (page, title) => waitForToastIn(page, title, 60000);

function render(pdf, page, name) {
  const out = path.join(artifactsDir, name);
  const r = spawnSync('pdftoppm', ['-png', '-r', '70', '-f', String(page), '-l', String(page), '-singlefile', pdf, out]);
  assert.equal(r.status, 0, String(r.stderr));
  assert.ok(existsSync(`${out}.png`));
}

test('Sunum PDF\'i: office logo, picture downloads, a busy window and the saved PDF', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik');
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const open = page.locator('#projectPresentationBtn');
  await open.waitFor();
  assert.equal(await open.textContent(), "Sunum PDF'i");
  await open.click();
  const modal = page.locator('#presentationModal.on');
  await modal.waitFor();
  await page.locator('#officeName:not(:empty)').waitFor();
  assert.equal(await page.locator('#officeLogoPreview .pres-logo-none').isVisible(), true);
  assert.equal(await page.locator('#officeLogoRemove').isVisible(), false);
  await shot(page, 'presentation-1-window.png');

  // "Logo seç": the scripted dialog answers with a PNG; the preview loads it
  // through the asset route with its "?t=" suffix.
  const logo = path.join(home.home, 'ofis-logo.png');
  const made = spawnSync('convert', ['-size', '480x160', 'xc:none', '-fill', '#1d3b63',
    '-draw', 'rectangle 20,30 140,130', '-fill', '#c8893b', '-draw', 'circle 240,80 240,130',
    '-fill', '#1d3b63', '-draw', 'rectangle 330,30 460,130', logo]);
  assert.equal(made.status, 0, String(made.stderr));
  dialogScript(home, [logo]);
  await page.locator('#officeLogoPick').click();
  await waitForToast(page, 'Ofis logosu kaydedildi');
  const preview = page.locator('#officeLogoPreview img');
  await preview.waitFor();
  assert.match(await preview.getAttribute('src'), /[?&]t=\d+$/);
  await page.waitForFunction(() => document.querySelector('#officeLogoPreview img').naturalWidth > 0);
  assert.equal(await page.locator('#officeLogoRemove').isVisible(), true);
  await shot(page, 'presentation-2-logo.png');

  // "PDF oluştur": the status line follows the downloads; the save is held
  // until Escape and a click beside the card were tried.
  await page.evaluate(() => {
    window.statusLog = [];
    new MutationObserver(() => {
      const t = document.getElementById('presentationStatus').textContent;
      if (window.statusLog.at(-1) !== t) window.statusLog.push(t);
    }).observe(document.getElementById('presentationStatus'), { childList: true, characterData: true, subtree: true });
  });
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/presentation_export_save', async (route) => {
    await held;
    await route.continue();
  });
  const detailed = path.join(home.home, 'Moda Konut - Sunum.pdf');
  dialogScript(home, [detailed]);
  // Lume's catalogue, never opened here, answers late: the line names it.
  // (The first read of products asks which brand the unfound items are of;
  // the second is the catalogue's.)
  await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'GET', delay_ms: 1500, count: 2 });
  await page.locator('#presentationCreate').click();
  await page.locator('#presentationStatus', { hasText: 'Lume Mobilya kataloğu alınıyor…' }).waitFor({ timeout: 20000 });
  await shot(page, 'presentation-2b-catalogue.png');
  await page.waitForFunction(() => document.getElementById('presentationStatus').textContent === 'PDF oluşturuluyor…',
    null, { timeout: 60000 });
  await page.keyboard.press('Escape');
  await page.mouse.click(12, 450);
  await page.waitForTimeout(400);
  assert.equal(await modal.count(), 1, 'the window stays open while the export runs');
  assert.equal(await page.locator('#presentationCancel').isDisabled(), true);
  assert.equal(await page.locator('#presentationCreate').isDisabled(), true);
  assert.equal(await page.evaluate(() => window.presentationBusy), true);
  await shot(page, 'presentation-3-running.png');
  release();
  assert.equal(await waitForToast(page, "Sunum PDF'i kaydedildi"), detailed);
  assert.equal(await modal.count(), 0);
  const log = await page.evaluate(() => window.statusLog);
  // Lume's catalogue (never opened here) came in first, named on the line.
  const fetching = log.indexOf('Lume Mobilya kataloğu alınıyor…');
  assert.ok(fetching >= 0 && fetching < log.findIndex((t) => t.startsWith('Görseller')), JSON.stringify(log));
  const downloads = log.filter((t) => t.startsWith('Görseller hazırlanıyor… '));
  assert.ok(downloads.length > 0, JSON.stringify(log));
  assert.match(downloads[0], /^Görseller hazırlanıyor… 1 \/ \d+$/);
  assert.equal(log.at(-1), 'PDF oluşturuluyor…');
  assert.equal(readFileSync(detailed).subarray(0, 5).toString(), '%PDF-');
  await shot(page, 'presentation-4-saved.png');
  render(detailed, 1, 'presentation-pdf-cover');
  render(detailed, 2, 'presentation-pdf-detailed');
  render(detailed, 5, 'presentation-pdf-detailed-no-access');

  // Again in the compact layout, without the cover: nothing is left to
  // download, the window reopens with its choices kept.
  await page.unroute('**/ipc/presentation_export_save');
  await open.click();
  await modal.waitFor();
  await page.locator('#presentationLayout label', { hasText: 'Kompakt' }).click();
  await page.locator('#presentationCover').uncheck();
  const compact = path.join(home.home, 'kompakt.pdf');
  dialogScript(home, [compact]);
  await clearToast(page);
  await page.locator('#presentationCreate').click();
  assert.equal(await waitForToast(page, "Sunum PDF'i kaydedildi"), compact);
  render(compact, 1, 'presentation-pdf-compact');
  const info = spawnSync('pdfinfo', [compact]).stdout.toString();
  assert.match(info, /Pages:\s+1\n/);
  await page.close();
});
