// From outside, in browser mode without scripted dialog answers: the
// commands' file dialogs are the page's own. "Excel kaydet" opens it with the
// suggested name in the start folder; a typed path saves the workbook there
// and "Vazgeç" cancels as a native dialog does (nothing written, no toast).
// The office logo is chosen by walking the listed folders with the keyboard
// and the mouse; Escape cancels the dialog and leaves the presentation
// window below it open. Screenshots at 1280×800 in tests/e2e/artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { newAppPage, signInToBrand, useBrowserSetup } from './lib/app.mjs';
import { clearToast, shot, waitForToast } from './lib/page.mjs';
import { png } from './lib/png.mjs';

// The user's home folder of the run (inside the run's temporary folder):
// where the dialogs start.
let userHome;
function makeHome(setup) {
  userHome = path.join(setup.home.home, 'ev');
  mkdirSync(path.join(userHome, 'Belgeler'), { recursive: true });
  mkdirSync(path.join(userHome, 'Görseller'));
  writeFileSync(path.join(userHome, 'notlar.txt'), 'not');
  writeFileSync(path.join(userHome, 'eski.xlsx'), 'x');
  writeFileSync(path.join(userHome, '.gizli.xlsx'), 'x');
  writeFileSync(path.join(userHome, 'Görseller', 'ofis-logo.png'), png(480, 160, [29, 59, 99], [200, 137, 59]));
  writeFileSync(path.join(userHome, 'Görseller', 'okuma.txt'), 'x');
  return { HOME: userHome };
}

let setup;
let page;
// No scripted answers: the page answers the dialogs.
useBrowserSetup({ dialogs: null, prepare: makeHome }, async (s) => {
  setup = s;
  page = await newAppPage(setup.browser, { width: 1280, height: 800 });
  await signInToBrand(page, setup.app, setup.backend, 'deniz@tarn.local', 'Nordvik');
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  await page.locator('#projectXlsxBtn').waitFor();
});

const dialog = () => page.locator('#fileDialog.on');
const entryNames = () => page.locator('#fileDialog .fd-entry .fd-name').allTextContents();

test('Excel kaydet asks the page: a typed path saves the workbook there, Vazgeç writes nothing', async () => {
  await page.locator('#projectXlsxBtn').click();
  await dialog().waitFor();
  assert.equal(await page.locator('#fileDialogTitle').textContent(), 'Proje çıktısını kaydet');
  const field = page.locator('#fileDialogPath');
  assert.equal(await field.inputValue(), path.join(userHome, 'ModaKonut.xlsx'));
  assert.equal(await page.locator('#fileDialog button[type="submit"]').textContent(), 'Kaydet');
  // Folders first; files through the request's filter only; hidden ones
  // only on request.
  await page.locator('#fileDialog .fd-entry').first().waitFor();
  assert.deepEqual(await entryNames(), ['Belgeler', 'Görseller', 'eski.xlsx']);
  await page.locator('#fileDialog .fd-hidden').click();
  await page.waitForFunction(() => document.querySelectorAll('#fileDialog .fd-entry').length === 4);
  assert.deepEqual(await entryNames(), ['Belgeler', 'Görseller', '.gizli.xlsx', 'eski.xlsx']);
  await page.locator('#fileDialog .fd-hidden').click();
  await page.waitForFunction(() => document.querySelectorAll('#fileDialog .fd-entry').length === 3);
  await shot(page, 'file-dialog-save.png');

  // An existing file is replaced only after the question; Escape there
  // answers the question alone.
  await page.locator('#fileDialog .fd-entry', { hasText: 'eski.xlsx' }).click();
  assert.equal(await field.inputValue(), path.join(userHome, 'eski.xlsx'));
  await page.locator('#fileDialog button[type="submit"]').click();
  await page.locator('.confirm-modal.on', { hasText: '"eski.xlsx" zaten var. Üzerine yazılsın mı?' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.confirm-modal').waitFor({ state: 'detached' });
  assert.equal(await dialog().isVisible(), true);
  assert.equal(readFileSync(path.join(userHome, 'eski.xlsx'), 'utf8'), 'x');

  // A path in a folder that does not exist is refused at the field.
  await field.fill(path.join(userHome, 'Yok', 'x.xlsx'));
  await field.press('Enter');
  await page.locator('#fileDialog .fd-error', { hasText: 'Kaydedilecek klasör yok' }).waitFor();
  assert.equal(await dialog().isVisible(), true);

  const target = path.join(userHome, 'Belgeler', 'Teklif 2024.xlsx');
  await field.fill(target);
  await field.press('Enter');
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi', 30000), target);
  await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  const workbook = readFileSync(target);
  assert.equal(workbook.subarray(0, 2).toString(), 'PK');
  assert.ok(workbook.includes('xl/workbook.xml'));

  // Vazgeç: the same as a cancelled native dialog. The dialog now starts
  // where the last file went.
  await clearToast(page);
  await page.locator('#projectXlsxBtn').click();
  await dialog().waitFor();
  assert.equal(await field.inputValue(), path.join(userHome, 'Belgeler', 'ModaKonut.xlsx'));
  await page.locator('#fileDialog button', { hasText: 'Vazgeç' }).click();
  await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => !document.querySelector('#projectXlsxBtn').disabled);
  assert.equal(await page.locator('#toast').isHidden(), true);
  assert.deepEqual(readdirSync(path.join(userHome, 'Belgeler')), ['Teklif 2024.xlsx']);
  assert.deepEqual(page.errors, []);
});

test('the office logo is chosen by walking the folders; Escape cancels and keeps the window below', async () => {
  await page.locator('#projectPresentationBtn').click();
  await page.locator('#presentationModal.on').waitFor();
  await page.locator('#officeName:not(:empty)').waitFor();

  // Escape answers the dialog alone.
  await page.locator('#officeLogoPick').click();
  await dialog().waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => !document.querySelector('#officeLogoPick').disabled);
  assert.equal(await page.locator('#presentationModal.on').isVisible(), true);
  assert.equal(await page.locator('#toast').isHidden(), true);

  await page.locator('#officeLogoPick').click();
  await dialog().waitFor();
  assert.equal(await page.locator('#fileDialogTitle').textContent(), 'Ofis logosunu seçin');
  assert.equal(await page.locator('#fileDialog button[type="submit"]').textContent(), 'Aç');
  // Home, then down to the first folder with the keyboard and into the next
  // one by a double click.
  await page.locator('#fileDialog button[aria-label="Ev klasörü"]').click();
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent
    !== 'Belgeler' && document.querySelectorAll('#fileDialog .fd-entry').length === 2);
  assert.deepEqual(await entryNames(), ['Belgeler', 'Görseller']);
  const field = page.locator('#fileDialogPath');
  await field.focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent === 'Belgeler');
  await page.locator('#fileDialog button[aria-label="Üst klasör"]').click();
  await page.locator('#fileDialog .fd-entry', { hasText: 'Görseller' }).dblclick();
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent === 'Görseller');
  // Only pictures pass the request's filter.
  assert.deepEqual(await entryNames(), ['ofis-logo.png']);
  await page.locator('#fileDialog .fd-entry', { hasText: 'ofis-logo.png' }).click();
  const logo = path.join(userHome, 'Görseller', 'ofis-logo.png');
  assert.equal(await field.inputValue(), logo);
  await shot(page, 'file-dialog-open.png');
  await page.locator('#fileDialog button[type="submit"]').click();
  await waitForToast(page, 'Ofis logosu kaydedildi', 30000);
  await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('#officeLogoPreview img')?.naturalWidth > 0);
  assert.equal(await page.locator('#presentationModal.on').isVisible(), true);
  assert.ok(existsSync(logo));
  assert.deepEqual(page.errors, []);
});

test('a dialog whose page goes away counts as cancelled', async () => {
  const asked = setup.app.invoke('pick_folder');
  await dialog().waitFor();
  await page.close();
  assert.deepEqual(await asked, { status: 200, body: null });
  // With no page left, a dialog is cancelled at once.
  assert.deepEqual(await setup.app.invoke('pick_folder'), { status: 200, body: null });
});
