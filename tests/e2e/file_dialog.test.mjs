// From outside, in browser mode without scripted dialog answers: the
// commands' file dialogs are the page's own. "Excel kaydet" opens it with the
// suggested name in the start folder; a typed path saves the workbook there
// and "Vazgeç" cancels as a native dialog does (nothing written, no toast).
// The office logo is chosen by walking the listed folders with the keyboard
// and the mouse; Escape cancels the dialog and leaves the presentation
// window below it open. A save dialog makes a new folder (its name checked
// by the back end), names with direction characters show them written out,
// and a folder dialog names a typed file as a file. A dialog lives no longer
// than the page that shows it: one whose page vanished without answering (a
// killed browser) is cancelled and the next one opens on the new page; one
// that no page shows is cancelled.
// Screenshots at 1280×800 in tests/e2e/artifacts/.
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

test('the save dialog makes a new folder, shows hidden characters of names, and a folder dialog refuses a file', async () => {
  // Out of the presentation window, back to the project.
  await page.keyboard.press('Escape');
  await page.locator('#presentationModal').waitFor({ state: 'hidden' });
  const inbox = path.join(userHome, 'Gelen');
  mkdirSync(inbox);
  // Reads "xslx.jpg" when its direction override is drawn.
  writeFileSync(path.join(inbox, '\u202egpj.xlsx'), 'x');

  await page.locator('#projectXlsxBtn').click();
  await dialog().waitFor();
  const field = page.locator('#fileDialogPath');
  await field.fill(inbox);
  await field.press('Enter');
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent === 'Gelen');

  // A new folder: its name is checked by the back end, then the dialog
  // enters it and keeps the file name.
  const make = page.locator('#fileDialog button', { hasText: 'Yeni klasör' });
  assert.equal(await make.isVisible(), true);
  await make.click();
  const name = page.locator('#fileDialog .fd-newname');
  assert.equal(await name.inputValue(), 'Yeni klasör');
  for (const [typed, refusal] of [['../kaçış', 'Klasör adında / olamaz.'], ['..', 'Bu ad bir klasöre verilemez.']]) {
    await name.fill(typed);
    await name.press('Enter');
    await page.locator('#fileDialog .fd-newerror', { hasText: refusal }).waitFor();
  }
  assert.equal(await dialog().isVisible(), true);
  await shot(page, 'file-dialog-new-folder.png');
  await name.fill('Teklifler');
  await name.press('Enter');
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent === 'Teklifler');
  assert.equal(await page.locator('#fileDialog .fd-newfolder').count(), 0);
  assert.equal(await field.inputValue(), path.join(inbox, 'Teklifler', 'ModaKonut.xlsx'));
  assert.deepEqual(readdirSync(inbox).sort(), ['Teklifler', '\u202egpj.xlsx'].sort());
  assert.equal(existsSync(path.join(userHome, 'kaçış')), false);

  // A name with a direction override is shown with it written out, in the
  // list, in the path field (which cannot isolate it) and under the field
  // once chosen.
  await page.locator('#fileDialog button[aria-label="Üst klasör"]').click();
  await page.waitForFunction(() => document.querySelector('#fileDialog .fd-crumb[aria-current]')?.textContent === 'Gelen');
  assert.deepEqual(await entryNames(), ['Teklifler', '⟦U+202E⟧gpj.xlsx']);
  const marked = page.locator('#fileDialog .fd-entry .fd-name.fd-marked');
  assert.equal(await marked.getAttribute('dir'), 'auto');
  await marked.click();
  assert.equal(await field.inputValue(), path.join(inbox, '⟦U+202E⟧gpj.xlsx'));
  assert.equal(await page.locator('#fileDialog .fd-reveal').textContent(),
    'Adında görünmeyen karakterler var: ⟦U+202E⟧gpj.xlsx');
  await shot(page, 'file-dialog-hidden-characters.png');
  await page.locator('#fileDialog button', { hasText: 'Vazgeç' }).click();
  await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  await page.waitForFunction(() => !document.querySelector('#projectXlsxBtn').disabled);

  // Whether chosen in the list, chosen and then edited, or pasted with its
  // hidden character, the field shows the name written out
  // and the dialog answers the real file.
  const picture = path.join(inbox, 'rapor\u202egpj.png');
  writeFileSync(picture, png(8, 8, [0, 0, 0], [255, 255, 255]));
  const shown = path.join(inbox, 'rapor⟦U+202E⟧gpj.png');
  for (const [how, choose] of [
    ['chosen in the list', async () => page.locator('#fileDialog .fd-entry .fd-name.fd-marked', { hasText: 'rapor' }).click()],
    ['chosen, then edited', async () => {
      await page.locator('#fileDialog .fd-entry .fd-name.fd-marked', { hasText: 'rapor' }).click();
      await field.press('End');
      await field.pressSequentially('x');
      await field.press('Backspace');
    }],
    ['pasted as it is', async () => field.fill(picture)],
  ]) {
    const picked = setup.app.invoke('pick_image_file');
    await dialog().waitFor();
    // The dialog starts where the last answer lay: once it shows that
    // folder, it is walked to the inbox if it is elsewhere.
    const here = page.locator('#fileDialog .fd-crumb[aria-current]');
    await here.waitFor();
    if (await here.textContent() !== 'Gelen') {
      await field.fill(inbox);
      await field.press('Enter');
      await page.locator('#fileDialog .fd-crumb[aria-current]', { hasText: 'Gelen' }).waitFor();
    }
    await page.locator('#fileDialog .fd-entry .fd-name', { hasText: 'rapor' }).waitFor();
    await choose();
    assert.equal(await field.inputValue(), shown, how);
    if (how === 'chosen in the list') await shot(page, 'file-dialog-hidden-characters-field.png');
    await field.press('Enter');
    assert.deepEqual(await picked, { status: 200, body: picture }, how);
  }

  // Beside it, a name that holds "⟦U+202E⟧" as it is: its "⟦" is written out
  // too, so the two read apart, and chosen and then edited it still names
  // itself, not the file with the real character.
  const literal = path.join(inbox, 'rapor⟦U+202E⟧gpj.png');
  writeFileSync(literal, png(8, 8, [255, 255, 255], [0, 0, 0]));
  const pickedLiteral = setup.app.invoke('pick_image_file');
  await dialog().waitFor();
  await page.locator('#fileDialog .fd-crumb[aria-current]', { hasText: 'Gelen' }).waitFor();
  const plain = page.locator('#fileDialog .fd-entry:not(:has(.fd-marked)) .fd-name', { hasText: 'rapor' });
  await plain.waitFor();
  assert.equal(await plain.textContent(), 'rapor⟦U+27E6⟧U+202E⟧gpj.png');
  await plain.click();
  await field.press('End');
  await field.pressSequentially('x');
  await field.press('Backspace');
  assert.equal(await field.inputValue(), path.join(inbox, 'rapor⟦U+27E6⟧U+202E⟧gpj.png'));
  await field.press('Enter');
  assert.deepEqual(await pickedLiteral, { status: 200, body: literal });

  // A file typed where a folder is asked is named as a file.
  const asked = setup.app.invoke('pick_folder');
  // The folder dialog shows its new-folder button (the file dialog just
  // answered, without one, may still be closing).
  await make.waitFor();
  await field.fill(path.join(userHome, 'notlar.txt'));
  await page.locator('#fileDialog button[type="submit"]').click();
  await page.locator('#fileDialog .fd-error', { hasText: 'Bu bir dosya; bir klasör seçin.' }).waitFor();
  await shot(page, 'file-dialog-file-for-folder.png');
  await page.keyboard.press('Escape');
  assert.deepEqual(await asked, { status: 200, body: null });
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

// A page's event stream, read as the page reads it: `next(name)` gives the
// payload of the next event of that name.
async function eventStream() {
  const stop = new AbortController();
  const res = await fetch(`${setup.app.base}/events?token=${setup.app.token}`, { signal: stop.signal });
  const reader = res.body.getReader();
  let text = '';
  return {
    async next(name) {
      for (;;) {
        const at = text.indexOf(`event: ${name}\ndata: `);
        const end = at < 0 ? -1 : text.indexOf('\n', at + name.length + 14);
        if (end >= 0) {
          const payload = JSON.parse(text.slice(at + name.length + 14, end));
          text = text.slice(end);
          return payload;
        }
        const { value, done } = await reader.read();
        assert.equal(done, false, 'the stream ended');
        text += new TextDecoder().decode(value);
      }
    },
    close: () => stop.abort(),
  };
}

const dialogRoute = async (route, body) => {
  const res = await fetch(`${setup.app.base}/dialog/${route}`, {
    method: 'POST', headers: { 'X-Tarn-Token': setup.app.token }, body: JSON.stringify(body),
  });
  return res.status;
};

test('a dialog whose page vanished without answering is cancelled; the next one opens on the newer page',
  { timeout: 120000 }, async () => {
    if (!page.isClosed()) await page.close();
    // A page shows the dialog; the address is opened again in a new browser
    // (a newer stream that never saw it); then the old browser dies: its
    // connection closes with no answer given.
    const old = await eventStream();
    const asked = setup.app.invoke('pick_folder');
    const first = await old.next('file-dialog');
    assert.equal(await dialogRoute('shown', { id: first.id }), 200);
    const newer = await eventStream();
    old.close();
    assert.deepEqual(await asked, { status: 200, body: null });

    // The next dialog goes to the newer page and works there.
    const chosen = setup.app.invoke('pick_folder');
    let next = await newer.next('file-dialog');
    while (next.id === first.id) next = await newer.next('file-dialog');
    assert.equal(await dialogRoute('shown', { id: next.id }), 200);
    assert.equal(await dialogRoute('answer', { id: next.id, paths: [userHome] }), 200);
    assert.deepEqual(await chosen, { status: 200, body: userHome });
    newer.close();
  });

test('a dialog that no page shows is cancelled instead of waiting for ever', { timeout: 120000 }, async () => {
  // A stream that listens but shows nothing: a page that has just reloaded.
  const stream = new AbortController();
  const res = await fetch(`${setup.app.base}/events?token=${setup.app.token}`, { signal: stream.signal });
  const reader = res.body.getReader();
  await reader.read();
  try {
    assert.deepEqual(await setup.app.invoke('pick_folder'), { status: 200, body: null });
  } finally {
    stream.abort();
  }
});
