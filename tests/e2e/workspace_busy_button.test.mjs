// From outside, in Chromium through browser mode against the stand-in's demo
// data (deniz@tarn.local in Nordvik): a change's button the page keeps from
// one project or product to the next (the project toolbar's buttons, the
// picker's "Projeye ekle"), made usable again for another project or product
// while the change an earlier press started is still on its way. A press
// then is the user's own change of that other project or product: it is
// made, not lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand, makeProjects } from './lib/app.mjs';
import { waitForToast, holdCommand, argsSent, until, openProject, pageWait } from './lib/page.mjs';

let app;
let browser;
const email = 'deniz@tarn.local';
// Active projects of deniz's besides the demo's two, made before the page
// opens: the toolbar's cases' and an empty one for the picker.
const MADE = ['Deneme Bir', 'Deneme İki', 'Deneme Üç'];
const PICKED = 'Deneme Dört';
useBrowserSetup({}, async (s) => {
  let backend;
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, email);
  await makeProjects(app, [...MADE, PICKED]);
});

const railHas = (page, name) => page.locator('#projectNav button', { hasText: name }).count().then((n) => n > 0);

// The first project's archive or delete is answered and its project closed,
// but the load that sends it is held: meanwhile the user opens another
// project, whose toolbar shows its buttons usable, and presses the same
// button for that one.
test('the toolbar\'s button pressed for the next project while the last one\'s change is being sent acts on it',
  { timeout: 300000 }, async () => {
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier', MADE);
    // Only the loads that go to the server are held; the open project's
    // items read from this computer come at once.
    const hold = await holdCommand(page, 'workspace_load', (body) => !body.storedOnly);
    const sent = argsSent(page, 'workspace_mutate');

    const cases = [
      { button: '#projectArchiveBtn', kind: 'project_archive', first: MADE[0], second: 'Karaköy Ofis', toast: 'Proje arşivlendi' },
      { button: '#projectDeleteBtn', kind: 'project_delete', first: MADE[1], second: MADE[2], toast: 'Proje silindi', confirm: true },
    ];
    for (const c of cases) {
      await openProject(page, c.first);
      await page.waitForFunction(() => !!window.tarn.state.workspace.source);
      const press = async () => {
        await page.locator(c.button).click();
        if (c.confirm) {
          const confirm = page.locator('.confirm-modal.on');
          await confirm.waitFor();
          await confirm.locator('button', { hasText: 'Projeyi sil' }).click();
        }
      };
      hold.on = true;
      await press();
      // The user goes on a moment later, as a person does (a pause on the
      // page's own clock: what the page set to come sooner has come).
      await page.evaluate(() => new Promise((r) => { setTimeout(r, 500); }));
      await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
      await until(`${c.first}: the load after the change is held`, () => hold.waiting > 0);

      await openProject(page, c.second);
      const secondId = await page.evaluate(() => window.tarn.state.projectId);
      await page.waitForFunction((b) => {
        const el = document.querySelector(b);
        return !!el && !el.hidden && !el.disabled && el.offsetParent !== null;
      }, c.button, { timeout: 60000 });
      assert.ok(hold.waiting > 0, `${c.first}: its load is still on its way`);
      await press();
      await until(`${c.second}: the press sends its change`,
        () => sent.some((m) => m.kind === c.kind && m.payload.project_id === secondId));
      hold.release();
      await waitForToast(page, c.toast, 60000);
      await page.waitForFunction((n) => ![...document.querySelectorAll('#projectNav button')].some((b) => b.textContent === n),
        c.second, { timeout: 60000 });
      assert.equal(await railHas(page, c.first), false, c.first);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// The first product's add is on its way; the user closes the picker with
// Escape, opens it for another product and presses "Projeye ekle" there once
// it is usable.
test('the picker closed and opened for another product while an add is on its way adds that product too',
  { timeout: 300000 }, async () => {
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier');
    const products = await page.evaluate(() => window.tarn.state.products.slice(0, 2).map((p) => ({ id: p.id, sku: p.sku })));
    const hold = await holdCommand(page, 'workspace_mutate');
    const sent = argsSent(page, 'workspace_mutate');
    const project = PICKED;

    const openPicker = async (sku) => {
      await page.locator('#homeBtn').click();
      await page.locator('#q').fill(sku);
      await page.locator(`#grid .card[data-sku="${sku}"]`).click();
      await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
      await page.locator('#addProjectBtn').click();
      await page.locator('#projectPicker.on').waitFor();
      await page.waitForFunction(() => !document.querySelector('#projectPickerAdd').disabled, null, { timeout: 60000 });
      await page.locator('#projectPickerList').selectOption({ label: project });
    };

    await openPicker(products[0].sku);
    hold.on = true;
    await page.locator('#projectPickerAdd').click();
    await until('the first add is held', () => hold.waiting > 0);
    await page.waitForFunction(() => document.querySelector('#projectPickerAdd').disabled, null, { timeout: 60000 });
    hold.on = false;
    await page.keyboard.press('Escape');
    await page.locator('#projectPicker').waitFor({ state: 'hidden' });

    await openPicker(products[1].sku);
    await page.locator('#projectPickerAdd').click();
    await until('the second product\'s add is sent',
      () => sent.some((m) => m.kind === 'item_add' && m.payload.product_id === products[1].id));
    hold.release();
    await waitForToast(page, 'Projeye eklendi', 60000);
    const projectId = await page.evaluate((n) => window.tarn.state.workspace.projects.find((p) => p.name === n).id, project);
    const stored = async () => (await app.invoke('workspace_load')).body.data.items
      .filter((i) => i.project_id === projectId).map((i) => i.product_id);
    const end = Date.now() + 60000;
    let held = await stored();
    while (!products.every((p) => held.includes(p.id)) && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 200));
      held = await stored();
    }
    for (const p of products) assert.ok(held.includes(p.id), `${p.sku} is in ${project}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// The open project's archive is on its way, and its button looks busy; the
// page draws the same project's toolbar again meanwhile (here the user
// clicks its name in the rail). Its archive is still on its way: the button
// still looks busy, and no press sends the change a second time.
test('the toolbar drawn again for the same project while its archive is on its way does not archive it twice',
  { timeout: 300000 }, async () => {
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier');
    const project = 'Moda Konut';
    await openProject(page, project);
    await page.waitForFunction(() => !!window.tarn.state.workspace.source);
    const id = await page.evaluate(() => window.tarn.state.projectId);
    const hold = await holdCommand(page, 'workspace_mutate', (body) => body.kind === 'project_archive');
    const sent = argsSent(page, 'workspace_mutate');
    const archives = () => sent.filter((m) => m.kind === 'project_archive' && m.payload.project_id === id).length;

    hold.on = true;
    await page.locator('#projectArchiveBtn').click();
    await until('the archive is held', () => hold.waiting > 0);
    await page.waitForFunction(() => document.querySelector('#projectArchiveBtn').disabled, null, { timeout: 60000 });
    await openProject(page, project);
    const looksUsable = await page.evaluate(() => {
      const b = document.querySelector('#projectArchiveBtn');
      return !b.disabled && !b.hidden && b.offsetParent !== null;
    });
    // A user presses what looks usable.
    if (looksUsable) await page.locator('#projectArchiveBtn').click();
    await page.evaluate(() => new Promise((r) => { setTimeout(r, 500); }));
    hold.release();
    await waitForToast(page, 'Proje arşivlendi', 60000);
    await page.evaluate(() => new Promise((r) => { setTimeout(r, 1000); }));
    assert.equal(archives(), 1, `${project}: the archive is sent once`);
    assert.equal(looksUsable, false, 'the button looks busy while its change is on its way');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

// One project's archive is answered, the load that sends it held; the user
// opens another project and archives it, and that answer takes a while. The
// first change ends meanwhile: the second project's button still looks busy,
// and its archive is sent once.
test('a change that ends while the next project\'s change is on its way leaves that one\'s button busy',
  { timeout: 300000 }, async () => {
    const [first, second] = ['Deneme Beş', 'Deneme Altı'];
    for (const name of [first, second]) {
      const r = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name } });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    assert.equal((await app.invoke('workspace_load')).body.source, 'online');
    const page = await newAppPage(browser, { notesSeen: true });
    await enterLoadedBrand(page, app, 'Nordvik Atelier', [first, second]);
    const loads = await holdCommand(page, 'workspace_load', (body) => !body.storedOnly);
    let secondId = null;
    const change = await holdCommand(page, 'workspace_mutate', (body) => body.payload?.project_id === secondId);
    const sent = argsSent(page, 'workspace_mutate');

    await openProject(page, first);
    await page.waitForFunction(() => !!window.tarn.state.workspace.source);
    loads.on = true;
    await page.locator('#projectArchiveBtn').click();
    await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
    await until(`${first}: the load after the change is held`, () => loads.waiting > 0);
    await pageWait(page, 500);

    await openProject(page, second);
    secondId = await page.evaluate(() => window.tarn.state.projectId);
    await page.waitForFunction(() => !document.querySelector('#projectArchiveBtn').disabled, null, { timeout: 60000 });
    change.on = true;
    await page.locator('#projectArchiveBtn').click();
    await until(`${second}: its archive is held`, () => change.waiting > 0);
    await pageWait(page, 500);
    assert.equal(await page.locator('#projectArchiveBtn').isDisabled(), true, `${second}: the button looks busy`);

    loads.release();
    await waitForToast(page, 'Proje arşivlendi', 60000);
    await pageWait(page, 500);
    const looksUsable = await page.evaluate(() => {
      const b = document.querySelector('#projectArchiveBtn');
      return !b.disabled && !b.hidden && b.offsetParent !== null;
    });
    if (looksUsable) await page.locator('#projectArchiveBtn').click();
    await pageWait(page, 500);
    change.release();
    await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 60000 });
    await pageWait(page, 1000);
    assert.equal(sent.filter((m) => m.kind === 'project_archive' && m.payload.project_id === secondId).length, 1,
      `${second}: its archive is sent once`);
    assert.equal(looksUsable, false, `${second}: the button looks busy while its change is on its way`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
