// The floating "Tarn AI" button over the workspace's lists, in Chromium
// through browser mode against the stand-in's demo data (deniz@tarn.local in
// Nordvik), at 1366 x 768 and 1440 x 900: scrolled to its end, a project
// whose last card carries a long note, and the favourites, leave nothing of
// their cards (buttons, note, quantity line) under the button, with the
// product panel open and closed. Screenshots: tests/e2e/artifacts/fab-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand } from './lib/app.mjs';
import { shot, openProject } from './lib/page.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local';
useBrowserSetup({}, async (s) => {
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, email);
});

// What of the grid's cards lies under the floating button once the list is
// scrolled to its end: each as its tag and text.
const underButton = (page) => page.evaluate(() => {
  const main = document.querySelector('.main');
  main.scrollTop = main.scrollHeight;
  const fab = document.querySelector('#aiPilotOpen').getBoundingClientRect();
  const out = [];
  for (const e of document.querySelectorAll('#grid button, #grid input, #grid select, #grid .ws-item-foot *, #grid .card *')) {
    if (e.children.length && !e.matches('button')) continue;
    const r = e.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    if (r.right > fab.left && r.left < fab.right && r.bottom > fab.top && r.top < fab.bottom) {
      out.push(`${e.tagName.toLowerCase()} "${e.textContent.trim().slice(0, 40)}"`);
    }
  }
  return out;
});

test('the floating Tarn AI button covers no card of a project or the favourites scrolled to its end', { timeout: 300000 }, async () => {
  const long = 'Pencere önündeki köşeye, perdenin açılışını kapatmayacak biçimde; kumaş numunesi müşteriyle birlikte seçilecek, teslimde kontrol edilecek.';
  for (const [width, height] of [[1366, 768], [1440, 900]]) {
    const page = await newAppPage(browser, { notesSeen: true, width, height });
    await enterLoadedBrand(page, app, 'Nordvik Atelier', ['Moda Konut']);
    await page.locator('#aiPilotOpen').waitFor({ timeout: 30000 });
    await openProject(page, 'Moda Konut');
    const last = await page.evaluate(() => {
      const { workspace, projectId } = window.tarn.state;
      const mine = workspace.items.filter((i) => i.project_id === projectId);
      return mine[mine.length - 1];
    });
    if (width === 1366) {
      const reply = await app.invoke('workspace_mutate', { kind: 'item_update', payload: { item_id: last.id, quantity: last.quantity, note: long } });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      await page.evaluate(() => window.tarn.screens.loadWorkspace());
    }
    await page.waitForFunction((t) => document.querySelector('#grid').textContent.includes(t), long.slice(0, 30), { timeout: 30000 });
    for (const panel of ['open', 'closed']) {
      if (panel === 'closed') await page.evaluate(() => document.querySelector('.panel.open .panel-close, #panelClose')?.click());
      assert.deepEqual(await underButton(page), [], `project, ${width} x ${height}, panel ${panel}`);
      await shot(page, `fab-project-${width}-${panel}.png`);
    }
    await page.locator('#favoritesBtn').click();
    await page.locator('#grid .card').first().waitFor();
    assert.deepEqual(await underButton(page), [], `favourites, ${width} x ${height}`);
    await shot(page, `fab-favorites-${width}.png`);
    await page.context().close();
  }
});
