// From outside, in Chromium through browser mode against the stand-in's demo
// data (deniz@tarn.local in Nordvik): a project's archive or delete from the
// toolbar whose answer is held while the user goes elsewhere (favourites,
// the home page, another brand and back, another project, the same project
// opened again). When the answer comes the page stays where the user went,
// unless that is the project the change was for; the project is nowhere
// left shown as active, the rail counts it no more, and the change is sent
// once with one toast.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand, makeProjects } from './lib/app.mjs';
import { holdCommand, argsSent, until, openProject, pageWait } from './lib/page.mjs';

let app;
let browser;
const MADE = ['Deneme Fav', 'Deneme Ev', 'Deneme Marka', 'Deneme Sil', 'Deneme Öteki', 'Deneme Kalan', 'Deneme Ad', 'Deneme Lume'];
useBrowserSetup({}, async (s) => {
  let backend;
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, 'deniz@tarn.local');
  await makeProjects(app, MADE);
});

async function enterBrand(page, label, slug) {
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandGrid button', { hasText: label }).click();
  await page.waitForFunction((s) => window.tarn.state.brand?.slug === s, slug, { timeout: 60000 });
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
}

// What the user sees once everything has settled.
const looks = (page, name) => page.evaluate((n) => {
  const s = window.tarn.state;
  const p = s.workspace.projects.find((x) => x.name === n);
  const bar = document.querySelector('#projectToolbar');
  return {
    view: s.view,
    open: s.projectId ? s.workspace.projects.find((x) => x.id === s.projectId)?.name : null,
    status: !p || p.deleted_at ? 'deleted-or-gone' : p.status,
    inRail: [...document.querySelectorAll('#projectNav button')].some((b) => b.textContent === n),
    railCount: Number(document.querySelector('#projectsCount').textContent),
    railButtons: document.querySelectorAll('#projectNav button').length,
    toolbar: !bar.hidden && bar.offsetParent !== null,
    archive: (() => { const b = document.querySelector('#projectArchiveBtn'); return b.hidden ? 'hidden' : b.disabled ? 'disabled' : 'usable'; })(),
  };
}, name);

// Each case: the change is pressed on its project and held; `meanwhile` is
// what the user does; then the answer goes. `ends` is where the page is.
const CASES = [
  { name: MADE[0], kind: 'project_archive', toast: 'Proje arşivlendi',
    meanwhile: async (page) => { await page.locator('#favoritesBtn').click(); },
    ends: { view: 'favorites', open: null, toolbar: false } },
  { name: MADE[1], kind: 'project_archive', toast: 'Proje arşivlendi',
    meanwhile: async (page) => { await page.locator('#homeBtn').click(); },
    ends: { view: 'home', open: null, toolbar: false } },
  { name: MADE[2], kind: 'project_archive', toast: 'Proje arşivlendi',
    meanwhile: async (page) => { await enterBrand(page, 'Lume', 'lume'); await enterBrand(page, 'Nordvik Atelier', 'nordvik'); },
    ends: { view: 'home', open: null, toolbar: false } },
  // The same project opened again from the rail before its delete is
  // answered: the list shows once the answer comes.
  { name: MADE[3], kind: 'project_delete', toast: 'Proje silindi',
    meanwhile: async (page) => { await page.locator('#favoritesBtn').click(); await openProject(page, MADE[3]); },
    ends: { view: 'projects', open: null, toolbar: false } },
  // Another project opened: it stays open, its toolbar usable; the archived
  // one is in "Arşivlenenler".
  { name: MADE[4], kind: 'project_archive', toast: 'Proje arşivlendi',
    meanwhile: async (page) => { await openProject(page, MADE[5]); },
    ends: { view: 'project', open: MADE[5], toolbar: true, archive: 'usable' }, archivedTab: true },
  // That project restored from "Arşivlenenler" while the user opens another
  // one: it stays open, and the restored one is back in the rail.
  { name: MADE[4], kind: 'project_restore', toast: 'Proje arşivden çıkarıldı', fromArchived: true,
    meanwhile: async (page) => { await openProject(page, MADE[5]); },
    ends: { view: 'project', open: MADE[5], toolbar: true, archive: 'usable', status: 'active', inRail: true } },
  // Answered while another brand is open; seen again back in Nordvik.
  { name: MADE[7], kind: 'project_archive', toast: 'Proje arşivlendi',
    meanwhile: async (page) => { await enterBrand(page, 'Lume', 'lume'); },
    back: async (page) => { await enterBrand(page, 'Nordvik Atelier', 'nordvik'); },
    ends: { view: 'home', open: null, toolbar: false } },
];

test('a toolbar archive or delete answered after the user went elsewhere leaves the page where the user is, the project shown as what it became',
  { timeout: 600000 }, async () => {
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier', MADE);
    const sent = argsSent(page, 'workspace_mutate');
    const toasts = [];
    await page.exposeFunction('seenToast', (t) => toasts.push(t));
    await page.evaluate(() => {
      const el = document.querySelector('#toast');
      // One entry for each toast shown (its title drawn anew or the toast
      // shown again), not for each change inside it.
      window.lastToast = null;
      new MutationObserver(() => {
        const now = el.hidden ? null : el.querySelector('.toast-title').textContent;
        if (now !== null && now !== window.lastToast) window.seenToast(now);
        window.lastToast = now;
      })
        .observe(el, { attributes: true, childList: true, subtree: true, characterData: true });
    });
    let held = null;
    const hold = await holdCommand(page, 'workspace_mutate', (body) => body.kind === held);
    const faults = [];
    for (const c of CASES) {
      if (c.fromArchived) {
        await page.locator('#projectsBtn').click();
        await page.locator('#projectListTabs [data-mode="archived"]').click();
      }
      const id = await openProject(page, c.name, c.fromArchived ? '#grid .project-card-name' : '#projectNav button');
      const button = { project_archive: '#projectArchiveBtn', project_restore: '#projectRestoreBtn', project_delete: '#projectDeleteBtn' }[c.kind];
      await page.waitForFunction((b) => !document.querySelector(b).disabled, button, { timeout: 60000 });
      held = c.kind;
      hold.on = true;
      toasts.length = 0;
      // The last case's toast, still shown, is not counted again.
      await page.evaluate(() => { document.querySelector('#toast').hidden = true; window.lastToast = null; });
      if (c.kind === 'project_delete') {
        await page.locator('#projectDeleteBtn').click();
        const modal = page.locator('.confirm-modal.on');
        await modal.locator('button', { hasText: 'Projeyi sil' }).click();
        await modal.waitFor({ state: 'hidden' });
      } else {
        await page.locator(button).click();
      }
      await until(`${c.name}: its change is held`, () => hold.waiting > 0);
      await c.meanwhile(page);
      held = null;
      hold.release();
      await until(`${c.name}: its toast`, () => toasts.includes(c.toast), 60000);
      await pageWait(page, 1500);
      if (c.back) {
        await c.back(page);
        await pageWait(page, 1500);
      }
      const seen = await looks(page, c.name);
      const want = { status: c.kind === 'project_delete' ? 'deleted-or-gone' : 'archived', inRail: false, ...c.ends };
      const got = seen;
      const wrong = Object.keys(want).filter((k) => want[k] !== got[k]);
      if (seen.railCount !== seen.railButtons) wrong.push('railCount');
      const times = sent.filter((m) => m.kind === c.kind && m.payload.project_id === id).length;
      if (times !== 1) wrong.push(`sent ${times}`);
      const once = toasts.filter((t) => t === c.toast).length;
      if (once !== 1) wrong.push(`toast ${once}`);
      if (toasts.some((t) => /arşivlenemedi|silinemedi|okunamadı|yüklenemedi/.test(t))) wrong.push(`toasts ${toasts.join(' | ')}`);
      if (c.archivedTab) {
        await page.locator('#projectsBtn').click();
        await page.locator('#projectListTabs [data-mode="archived"]').click();
        const listed = await page.locator('#grid .project-card', { hasText: c.name }).count();
        if (listed !== 1) wrong.push(`archived tab lists it ${listed}`);
      }
      if (wrong.length) faults.push(`${c.name} (${c.kind}): ${wrong.join(', ')}; seen ${JSON.stringify(seen)}; toasts ${toasts.join(' | ')}`);
      // Back to Nordvik's projects for the next case.
      await page.locator('#projectsBtn').click();
    }
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// The project whose delete is held is opened again and its rename opened
// ("Düzenle" is usable meanwhile). When the delete is answered the page
// shows the list; the rename form of the deleted project does not stay open
// with a "Kaydet" that does nothing: a press on it closes the form or says
// why nothing was saved.
test('a rename opened on a project whose delete is on its way does not stay open with a dead "Kaydet" once the delete is answered',
  { timeout: 300000 }, async () => {
    const name = MADE[6];
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier', [name]);
    const sent = argsSent(page, 'workspace_mutate');
    const hold = await holdCommand(page, 'workspace_mutate', (body) => body.kind === 'project_delete');
    hold.on = true;
    await openProject(page, name);
    await page.locator('#projectDeleteBtn').click();
    const modal = page.locator('.confirm-modal.on');
    await modal.locator('button', { hasText: 'Projeyi sil' }).click();
    await modal.waitFor({ state: 'hidden' });
    await until('the delete is held', () => hold.waiting > 0);
    await page.locator('#favoritesBtn').click();
    await openProject(page, name);
    await page.waitForFunction(() => { const b = document.querySelector('#projectEditBtn'); return !b.hidden && !b.disabled; },
      null, { timeout: 60000 });
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRename').waitFor();
    await page.locator('#projectRenameName').fill('Deneme Yeni Ad');
    hold.release();
    await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
    await pageWait(page, 1500);
    const after = await page.evaluate(() => ({
      formOpen: !document.querySelector('#projectRename').hidden,
      toast: document.querySelector('#toast').hidden ? null : document.querySelector('#toast .toast-title').textContent,
    }));
    let pressed = null;
    if (after.formOpen) {
      const before = await page.evaluate(() => document.querySelector('#toast .toast-title')?.textContent);
      await page.evaluate(() => { document.querySelector('#toast').hidden = true; });
      await page.locator('#projectRenameSubmit').click();
      await pageWait(page, 3000);
      pressed = await page.evaluate(() => ({
        formOpen: !document.querySelector('#projectRename').hidden,
        toast: document.querySelector('#toast').hidden ? null : document.querySelector('#toast .toast-title').textContent,
      }));
      pressed.toastBefore = before;
    }
    const edits = sent.filter((m) => m.kind === 'project_edit').length;
    assert.ok(!pressed || !pressed.formOpen || pressed.toast,
      `the rename form of the deleted project stayed open and "Kaydet" did nothing: ${JSON.stringify({ after, pressed, edits })}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
