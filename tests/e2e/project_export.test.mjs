// From outside, in browser mode against the demo stand-in: "PDF kaydet" in
// the project toolbar saves the open project through the scripted save
// dialog and shows the path in a toast; the first page of the PDF is
// rendered with pdftoppm and kept as an artefact.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { artifactsDir, dialogScript, newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { shot, waitForToast as waitForToastIn } from './lib/page.mjs';

let backend;
let app;
let browser;
let home;
useBrowserSetup({ dialogs: [] }, (s) => ({ backend, app, browser, home } = s));

const waitForToast = (page, title) => waitForToastIn(page, title, 20000);

test('PDF kaydet saves the open project and shows the path', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik');
  const loaded = await app.invoke('workspace_load');
  assert.equal(loaded.status, 200, JSON.stringify(loaded.body));
  const project = loaded.body.data.projects.find((p) => p.name === 'Moda Konut');
  assert.ok(project);

  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const pdfButton = page.locator('#projectToolbar button', { hasText: 'PDF kaydet' });
  await pdfButton.waitFor();
  assert.equal(await page.locator('#projectToolbar button', { hasText: 'Excel kaydet' }).count(), 1);

  const target = path.join(home.home, 'Moda Konut.pdf');
  dialogScript(home, [target]);
  await pdfButton.click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi'), target);
  assert.equal(await pdfButton.isDisabled(), false);
  assert.ok(readFileSync(target).subarray(0, 5).toString() === '%PDF-');
  mkdirSync(artifactsDir, { recursive: true });
  await shot(page, 'project-export-toast.png');

  const out = path.join(artifactsDir, 'project-export-page1');
  const rendered = spawnSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', target, out]);
  assert.equal(rendered.status, 0, String(rendered.stderr));
  assert.ok(existsSync(out + '.png'));

  // A cancelled dialog shows nothing new; an error shows its toast.
  await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
  dialogScript(home, [null]);
  await page.locator('#projectToolbar button', { hasText: 'Excel kaydet' }).click();
  await page.waitForFunction(() => !document.querySelector('#projectXlsxBtn').disabled);
  assert.equal(await page.locator('#toast').isHidden(), true);
  // A project deleted meanwhile (another window) is not found.
  const gone = await app.invoke('workspace_mutate', { kind: 'project_delete', payload: { project_id: project.id } });
  assert.equal(gone.status, 200, JSON.stringify(gone.body));
  await pdfButton.click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedilemedi'), 'Proje yerel kopyada bulunamadı');
  await page.close();
});
