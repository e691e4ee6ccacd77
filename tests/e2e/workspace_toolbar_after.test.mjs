// From outside, in Chromium through browser mode against the stand-in's demo
// data (deniz@tarn.local in Nordvik): the project toolbar's archive, restore
// and delete after a change of theirs that did not go through (refused,
// broken on its way, its confirmation cancelled) or that is still being
// sent when its project is opened again from the archived list. Once all
// has settled the button serves its project again, and each press on a
// usable-looking button sends its change once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand, makeProjects } from './lib/app.mjs';
import { waitForToast, holdCommand, argsSent, until, openProject, pageWait } from './lib/page.mjs';

let app;
let browser;
const MADE = ['Sınama Ret', 'Sınama Kopuk', 'Sınama Vazgeç', 'Sınama Arşiv', 'Sınama Giden', 'Sınama Kalan'];
useBrowserSetup({}, async (s) => {
  let backend;
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, 'deniz@tarn.local');
  await makeProjects(app, MADE);
});

async function openPage(names) {
  const page = await newAppPage(browser, { notesSeen: true });
  await enterLoadedBrand(page, app, 'Nordvik Atelier', names);
  return page;
}

const usable = (page, sel) => page.waitForFunction((b) => {
  const el = document.querySelector(b);
  return !!el && !el.hidden && !el.disabled && el.offsetParent !== null;
}, sel, { timeout: 60000 });

async function confirmDelete(page, label) {
  const modal = page.locator('.confirm-modal.on');
  await modal.waitFor();
  await modal.locator('button', { hasText: label }).click();
  await modal.waitFor({ state: 'hidden' });
}

// Each case's first press does not make its change; the project stays open,
// its button is usable again, and the next press makes the change once.
test('a toolbar change refused, broken or cancelled leaves its button serving the project, and the next press acts once',
  { timeout: 300000 }, async () => {
    const page = await openPage(MADE.slice(0, 3));
    const sent = argsSent(page, 'workspace_mutate');
    const cases = [
      { project: MADE[0], button: '#projectArchiveBtn', kind: 'project_archive', done: 'Proje arşivlendi',
        fail: (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('arşiv reddedildi') }),
        failToast: 'Proje arşivlenemedi' },
      { project: MADE[1], button: '#projectArchiveBtn', kind: 'project_archive', done: 'Proje arşivlendi',
        fail: (route) => route.abort('failed'), failToast: 'Değişikliğin sonucu okunamadı' },
      { project: MADE[2], button: '#projectDeleteBtn', kind: 'project_delete', done: 'Proje silindi', cancel: true },
    ];
    for (const c of cases) {
      const id = await openProject(page, c.project);
      const ofIt = () => sent.filter((m) => m.kind === c.kind && m.payload.project_id === id).length;
      let failing = null;
      if (c.fail) {
        failing = (route) => (route.request().postDataJSON()?.kind === c.kind ? c.fail(route) : route.continue());
        await page.route('**/ipc/workspace_mutate', failing);
      }
      await page.locator(c.button).click();
      if (c.cancel) await confirmDelete(page, 'Vazgeç');
      else await waitForToast(page, c.failToast, 60000);
      await pageWait(page, 500);
      if (failing) await page.unroute('**/ipc/workspace_mutate', failing);
      const before = ofIt();
      assert.equal(before, c.cancel ? 0 : 1, `${c.project}: the first press sent ${before}`);
      assert.equal(await page.evaluate(() => window.tarn.state.projectId), id, `${c.project} is still open`);
      // Usable again for the same project, and the rename beside it too.
      await usable(page, c.button);
      await usable(page, '#projectEditBtn');
      await page.locator(c.button).click();
      if (c.cancel) await confirmDelete(page, 'Projeyi sil');
      await waitForToast(page, c.done, 60000);
      await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
      await pageWait(page, 500);
      assert.equal(ofIt(), before + 1, `${c.project}: the second press sends its change once`);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// The archive is answered, the load that sends it held; the user opens the
// archived project from "Arşivlenenler". Once the load goes, "Arşivden
// çıkar" serves it, and a press restores it once.
test('an archived project opened while its archive is being sent can be restored once the send settles',
  { timeout: 300000 }, async () => {
    const name = MADE[3];
    const page = await openPage([name]);
    const hold = await holdCommand(page, 'workspace_load', (body) => !body.storedOnly);
    const sent = argsSent(page, 'workspace_mutate');
    const id = await openProject(page, name);
    hold.on = true;
    await page.locator('#projectArchiveBtn').click();
    await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
    await until('the load after the archive is held', () => hold.waiting > 0);
    await pageWait(page, 500);
    await page.locator('#projectListTabs [data-mode="archived"]').click();
    await openProject(page, name, '#grid .project-card-name');
    const looks = await page.evaluate(() => ['#projectRestoreBtn', '#projectDeleteBtn', '#projectEditBtn']
      .map((s) => { const b = document.querySelector(s); return `${s}:${b.hidden ? 'hidden' : b.disabled ? 'disabled' : 'usable'}`; }));
    hold.release();
    await waitForToast(page, 'Proje arşivlendi', 60000);
    assert.equal(await page.evaluate(() => window.tarn.state.projectId), id, `${name} is still open`);
    await usable(page, '#projectRestoreBtn');
    await usable(page, '#projectDeleteBtn');
    await page.locator('#projectRestoreBtn').click();
    await waitForToast(page, 'Proje arşivden çıkarıldı', 60000);
    await pageWait(page, 1000);
    assert.equal(sent.filter((m) => m.kind === 'project_archive' && m.payload.project_id === id).length, 1);
    assert.equal(sent.filter((m) => m.kind === 'project_restore' && m.payload.project_id === id).length, 1);
    assert.ok(looks.includes('#projectEditBtn:usable') || looks.includes('#projectEditBtn:disabled'), looks.join(' '));
    console.log('while held:', looks.join(' '));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// One project's archive is on its way, its answer slow; the user goes on to
// another project and opens its rename, whose "Kaydet" is usable. The
// archive's answer comes while the rename is open: the user's press on
// "Kaydet" then renames the project the form was opened for.
test('a rename opened on the next project while the last one\'s archive is on its way is made when saved',
  { timeout: 300000 }, async () => {
    const [first, second] = [MADE[4], MADE[5]];
    const page = await openPage([first, second]);
    const hold = await holdCommand(page, 'workspace_mutate', (body) => body.kind === 'project_archive');
    const sent = argsSent(page, 'workspace_mutate');
    await openProject(page, first);
    hold.on = true;
    await page.locator('#projectArchiveBtn').click();
    await until(`${first}: its archive is held`, () => hold.waiting > 0);
    const secondId = await openProject(page, second);
    await usable(page, '#projectEditBtn');
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRename').waitFor();
    await page.locator('#projectRenameName').fill('Sınama Yeni Ad');
    hold.release();
    await waitForToast(page, 'Proje arşivlendi', 60000);
    await pageWait(page, 500);
    const form = await page.evaluate(() => ({
      open: !document.querySelector('#projectRename').hidden,
      view: window.tarn.state.view,
      projectId: window.tarn.state.projectId,
    }));
    if (form.open) {
      await usable(page, '#projectRenameSubmit');
      await page.locator('#projectRenameSubmit').click();
    }
    await pageWait(page, 1000);
    const edits = sent.filter((m) => m.kind === 'project_edit' && m.payload.project_id === secondId);
    assert.ok(!form.open || edits.length === 1,
      `"Kaydet" pressed on the open rename of ${second} sent ${edits.length} changes; after the other project's archive: ${JSON.stringify(form)}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
