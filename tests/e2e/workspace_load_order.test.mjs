// From outside, in Chromium through browser mode against the stand-in's demo
// data (deniz@tarn.local in Nordvik): what the page shows when its steps and
// the workspace's loads meet out of order — a project opened while a load
// of the list is on its way, and a change whose reply the page never read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterBrandFromChoice, enterLoadedBrand } from './lib/app.mjs';
import { waitFor, shot } from './lib/page.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local';
useBrowserSetup({}, async (s) => {
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, email);
});

// What the page holds of the project named `name`: its id, its count of
// items, and how many of its items the page holds.
const heldOf = (page, name) => page.evaluate((n) => {
  const ws = window.tarn.state.workspace;
  const p = ws.projects.find((x) => x.name === n);
  return {
    id: p.id, count: p.item_count, itemsProject: ws.itemsProject,
    held: ws.items.filter((i) => i.project_id === p.id).length,
  };
}, name);

test('a project opened while a load of the list is on its way is drawn once that load has answered', { timeout: 180000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true, clock: true });
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await page.locator('#projectsBtn').click();
  const card = page.locator('#grid .project-card', { hasText: 'Moda Konut' });
  await card.waitFor({ timeout: 60000 });

  // The next load of the list (no project shown) waits until released.
  let release;
  const released = new Promise((r) => { release = r; });
  let heldOne = null;
  await page.route('**/ipc/workspace_load', async (route) => {
    const args = JSON.parse(route.request().postData() || '{}');
    if (heldOne === null && !args.storedOnly && !args.projectId) {
      heldOne = args;
      await released;
    }
    await route.continue();
  });
  await page.locator('#projectsBtn').click();
  await waitFor(() => heldOne !== null, 'the list\'s load');

  // The project is opened meanwhile; its items come from this computer
  // first, long before the list's load (a fetch of the whole workspace).
  await card.click();
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Moda Konut');
  await waitFor(async () => {
    const now = await heldOf(page, 'Moda Konut');
    return now.itemsProject === now.id && now.held === now.count && now.count > 0;
  }, 'the open project\'s items read from this computer');
  const { id, count } = await heldOf(page, 'Moda Konut');

  // No timer of the page runs from here (no periodic reload comes to help).
  // The list's load answers; a load of the open project follows it, and the
  // project stays held all along.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const followed = page.waitForResponse((r) => {
    if (!r.url().endsWith('/ipc/workspace_load')) return false;
    const args = JSON.parse(r.request().postData() || '{}');
    return args.projectId === id && !args.storedOnly;
  }, { timeout: 30000 });
  const listAnswered = page.waitForResponse((r) => r.url().endsWith('/ipc/workspace_load') &&
    r.request().postData() === JSON.stringify(heldOne));
  release();
  await listAnswered;
  await followed;
  await waitFor(async () => {
    const now = await heldOf(page, 'Moda Konut');
    return now.itemsProject === id && now.held === count;
  }, 'the open project\'s items held after the loads answered').catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await heldOf(page, 'Moda Konut'))}`);
  });
  await page.clock.resume();
  await page.waitForFunction((n) => document.querySelectorAll('#grid > [data-item-id]').length === n,
    count, { timeout: 30000 });
  assert.equal(await page.locator('#grid', { hasText: 'Proje yükleniyor' }).count(), 0);
  await page.unroute('**/ipc/workspace_load');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Adds a favourite in the panel while the program takes the change and its
// reply does not reach the page; with `loadBroken` the page's loads after it
// break as well. Gives the toasts seen and the product's id.
async function favouriteWithReplyLost(page, { loadBroken = false } = {}) {
  await enterLoadedBrand(page, app, 'Nordvik Atelier');
  // A product that is no favourite, opened in the panel.
  const sku = await page.evaluate(() => {
    const { products, workspace } = window.tarn.state;
    return products.find((x) => !workspace.favorites.some((f) => f.product_id === x.id)).sku;
  });
  const productId = await page.evaluate((s) => window.tarn.state.products.find((p) => p.sku === s).id, sku);

  // The program takes the change; its reply does not reach the page.
  let made = false;
  await page.route('**/ipc/workspace_mutate', async (route) => {
    await route.fetch();
    made = true;
    await route.abort('failed');
  });
  if (loadBroken) await page.route('**/ipc/workspace_load', (route) => (made ? route.abort('failed') : route.continue()));
  const toasts = [];
  await page.exposeFunction('__seenToast', (t) => toasts.push(t));
  await page.evaluate(() => {
    const el = document.querySelector('#toast');
    new MutationObserver(() => {
      if (el.hidden) return;
      window.__seenToast(`${el.querySelector('.toast-title').textContent} — ${el.querySelector('.toast-text').textContent}`);
    }).observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
  await page.locator('#favoriteBtn', { hasText: 'Favoriye ekle' }).click();
  await waitFor(() => made, 'the change taken by the program');
  await waitFor(() => toasts.length > 0, 'a toast after the change');
  await page.unroute('**/ipc/workspace_mutate');
  if (loadBroken) await page.unroute('**/ipc/workspace_load');
  return { toasts, productId };
}

test('a change whose reply the page never read: the page loads what holds and says so in Turkish', { timeout: 180000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  const { toasts, productId } = await favouriteWithReplyLost(page);

  // The page shows what the program holds (the favourite), without another
  // click, and no English words of the browser.
  await page.waitForFunction((id) => window.tarn.state.workspace.favorites.some((f) => f.product_id === id),
    productId, { timeout: 30000 });
  await page.locator('#favoriteBtn', { hasText: 'Favoride' }).waitFor({ timeout: 30000 });
  assert.ok(toasts.every((t) => !/Failed to fetch|güncellenemedi/.test(t)), JSON.stringify(toasts));
  assert.match(toasts[0], /yeniden yüklendi/);
  // Put back as it was for the next test.
  await page.locator('#favoriteBtn').click();
  await page.waitForFunction((id) => !window.tarn.state.workspace.favorites.some((f) => f.product_id === id),
    productId, { timeout: 30000 });
  await page.context().close();
});

test('a change whose reply the page never read, and no load after it answered: the toast says nothing was reloaded', { timeout: 180000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  const { toasts } = await favouriteWithReplyLost(page, { loadBroken: true });
  // The page still shows the state before the change: its words may not say
  // that what it shows is what the program holds.
  await page.locator('#favoriteBtn', { hasText: 'Favoriye ekle' }).waitFor();
  assert.ok(toasts.every((t) => !/yeniden yüklendi|Failed to fetch/.test(t)), JSON.stringify(toasts));
  assert.match(toasts[0], /^Değişikliğin sonucu okunamadı — .*yeniden yüklenemedi/);
  await page.context().close();
});

test('a project removed at the server while it is open: the next load shows the list, not an empty project', { timeout: 180000 }, async () => {
  const [profile] = (await backend.control('POST', 'select', { table: 'profiles', match: { email } })).body;
  const tokens = (await backend.control('POST', 'sign-in', { email })).body;
  const rest = async (method, route, body) => {
    const res = await fetch(`${backend.url}/rest/v1/${route}`, {
      method,
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${tokens.access_token}`, 'Content-Type': 'application/json', Prefer: 'return=representation' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(res.ok, `${method} ${route}: ${res.status}`);
    return res.json();
  };
  const [project] = await rest('POST', 'user_projects', { profile_id: profile.id, name: 'Kısa Ömürlü Proje' });

  const page = await newAppPage(browser, { notesSeen: true, clock: true });
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await page.locator('#projectsBtn').click();
  await page.locator('#grid .project-card', { hasText: 'Kısa Ömürlü Proje' }).click();
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Kısa Ömürlü Proje');
  const toasts = [];
  await page.exposeFunction('__seenToast', (t) => toasts.push(t));
  await page.evaluate(() => {
    const el = document.querySelector('#toast');
    new MutationObserver(() => {
      if (!el.hidden) window.__seenToast(el.querySelector('.toast-title').textContent);
    }).observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
  });

  // Removed outright (no deletion mark); the periodic reload brings it.
  await rest('DELETE', `user_projects?id=eq.${project.id}`);
  const reloaded = page.waitForResponse((r) => r.url().endsWith('/ipc/workspace_load'), { timeout: 60000 });
  await page.clock.fastForward(31000);
  await reloaded;
  await page.waitForFunction(() => window.tarn.state.view === 'projects', null, { timeout: 30000 });
  await page.locator('#grid .project-card', { hasText: 'Moda Konut' }).waitFor();
  assert.equal(await page.locator('#grid .project-card', { hasText: 'Kısa Ömürlü Proje' }).count(), 0);
  await waitFor(() => toasts.includes('Proje artık yok'), 'the toast');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('an online restart counts the projects this computer keeps while the server is asked, and says so', { timeout: 180000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true, width: 1366, height: 768 });
  await enterLoadedBrand(page, app, 'Nordvik Atelier', ['Moda Konut']);
  const count = () => page.evaluate(() => {
    const el = document.querySelector('#projectsCount');
    return { text: el.textContent, title: el.title };
  });
  const known = (await count()).text;
  assert.match(known, /^[1-9]\d*$/);

  // Restarted: every load from the server waits until released.
  let release;
  const released = new Promise((r) => { release = r; });
  let held = 0;
  await page.route('**/ipc/workspace_load', async (route) => {
    if (!JSON.parse(route.request().postData() || '{}').storedOnly) {
      held += 1;
      await released;
    }
    await route.continue();
  });
  await enterBrandFromChoice(page, app, 'Nordvik Atelier');
  await waitFor(() => held > 0, 'the load from the server');
  // Not a dash for the whole wait: the kept copy's count, said to be that.
  await page.waitForFunction((n) => {
    const el = document.querySelector('#projectsCount');
    return el.textContent === n && el.title === 'Bu bilgisayardaki kopya; sunucudan yenileniyor';
  }, known, { timeout: 30000 });
  await shot(page, 'workspace-restart-stored-counts.png');
  release();
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online', null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector('#projectsCount').title !== 'Bu bilgisayardaki kopya; sunucudan yenileniyor');
  assert.equal((await count()).text, known);
  await page.context().close();
});
