// One designer (deniz@tarn.local, Nordvik open) on two computers: two
// programs, each with its own data folder, against one stand-in, in Istanbul
// time under a Turkish locale. "Here" reaches the stand-in through the
// network proxy, so that its changes can be made to wait while "there" goes
// on. A project deleted there is left here with a word, and its windows
// with it (a price request already on its way still says how it ended); a
// change that waited here for a project or item removed there is never
// applied and said so, also after a restart; changes to different rows of
// the workspace go through without a dialog, and changes to the same row
// open one that names it.
// Screenshots: tests/e2e/artifacts/workspace-two-computers-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import {
  startBrowserMode, startLocalBackend, launchChromium, signInToBrand, tempHome,
} from './lib/app.mjs';
import { startNetProxy } from './lib/netproxy.mjs';
import { shot, toastIs, waitForToast, openProject as openInRail } from './lib/page.mjs';

const email = 'deniz@tarn.local';
const istanbul = { TZ: 'Europe/Istanbul', LANG: 'tr_TR.UTF-8', LC_ALL: 'tr_TR.UTF-8' };

let backend;
let proxy;
let browser;
const hereHome = tempHome('tarn-here-');
// Kept when the program here ends, for its restart.
const keptHome = { ...hereHome, remove: () => {} };
let hereApp;
let thereApp;
let here;   // the page of the program here (1366 x 768)
let there;  // the page of the program there

async function signedInPage(app, viewport) {
  const context = await browser.newContext({ viewport, timezoneId: 'Europe/Istanbul', locale: 'tr-TR' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online', null, { timeout: 60000 });
  return page;
}

const startHere = () => startBrowserMode({ home: keptHome, env: { ...backend.env, ...proxy.env, ...istanbul } });

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  proxy = await startNetProxy();
  browser = await launchChromium();
  hereApp = await startHere();
  thereApp = await startBrowserMode({ env: { ...backend.env, ...istanbul } });
  here = await signedInPage(hereApp, { width: 1366, height: 768 });
  there = await signedInPage(thereApp, { width: 1280, height: 800 });
});
after(async () => {
  await browser?.close();
  await thereApp?.stop();
  await hereApp?.stop();
  await proxy?.stop();
  await backend?.stop();
  rmSync(hereHome.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// The program here cannot reach the server (every request reset), or can again.
const cutHere = () => proxy.fault({ kind: 'reset_before', path: '/*', count: 0 });
const reconnectHere = () => proxy.clear();

const serverRows = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;

// Opens the project from the rail and waits until its items are drawn.
async function openProject(page, name) {
  const id = await openInRail(page, name);
  await page.waitForFunction((p) => {
    const ws = window.tarn.state.workspace;
    return ws.itemsProject === p
      && document.querySelectorAll('#grid > [data-item-id]').length === ws.items.filter((i) => i.project_id === p).length;
  }, id, { timeout: 60000 });
}

// The open project's items (those of Nordvik's products, drawn as cards).
const openItems = (page) => page.evaluate(() => {
  const { workspace, projectId, products } = window.tarn.state;
  const own = new Set(products.map((p) => p.id));
  return workspace.items.filter((i) => i.project_id === projectId && own.has(i.product_id));
});

async function editNote(page, itemId, note) {
  await page.locator(`#grid > [data-item-id="${itemId}"] .ws-item-foot button`, { hasText: 'Düzenle' }).first().click();
  await page.locator('#projectItemEdit.on').waitFor();
  await page.locator('#projectItemNote').fill(note);
  await page.locator('#projectItemSubmit').click();
}

// The page here sends what waits as soon as the connection is back.
const networkBack = (page) => page.evaluate(() => window.dispatchEvent(new Event('online')));

test('a project deleted on the other computer is left here with a word, and nothing is changed in it', async () => {
  await openProject(here, 'Karaköy Ofis');
  await openProject(there, 'Karaköy Ofis');
  const [item] = await openItems(here);
  // Its edit form is open here when the deletion comes, and the pointer
  // rests where its button stands in the rail.
  const box = await here.locator('#projectNav button', { hasText: 'Karaköy Ofis' }).boundingBox();
  const rest = [box.x + box.width / 2, box.y + box.height / 2];
  await here.locator('#projectEditBtn').click();
  await here.locator('#projectRename.on').waitFor();
  await here.mouse.move(...rest);

  await there.locator('#projectDeleteBtn').click();
  await there.locator('.confirm-modal.on button', { hasText: 'Projeyi sil' }).click();
  await toastIs(there, 'Proje silindi', 'Karaköy Ofis');

  // The next reload here (every 30 s in a project) leaves it.
  await toastIs(here, 'Açık proje silindi',
    '“Karaköy Ofis” projesi başka bir cihazda silinmiş; proje listesine dönüldü. Silinenler sekmesinden geri alabilirsiniz.');
  assert.equal(await here.locator('#gridTitle').textContent(), 'Projeler');
  await here.locator('#projectRename').waitFor({ state: 'hidden' });
  assert.equal(await here.locator('#projectToolbar').isVisible(), false);
  assert.equal(await here.locator('#projectNav button[aria-pressed="true"]').count(), 0);
  assert.deepEqual(await here.locator('#projectNav button').allTextContents(), ['Moda Konut']);
  // The project that came under the resting pointer looks no different from
  // the rest (no hover, no tooltip) until the pointer moves.
  const under = () => here.evaluate(([x, y]) => {
    const b = document.elementFromPoint(x, y).closest('button');
    return { name: b.textContent, ground: getComputedStyle(b).backgroundColor, title: b.title };
  }, rest);
  await here.waitForFunction(([x, y]) => document.elementFromPoint(x, y).closest('button')?.matches(':hover'), rest);
  assert.deepEqual(await under(), { name: 'Moda Konut', ground: 'rgba(0, 0, 0, 0)', title: '' });
  await shot(here, 'workspace-two-computers-deleted.png');
  await here.mouse.move(rest[0] + 3, rest[1]);
  await here.waitForFunction(([x, y]) => document.elementFromPoint(x, y).closest('button').title === 'Moda Konut', rest);
  assert.notEqual((await under()).ground, 'rgba(0, 0, 0, 0)');

  // Nothing reaches the deleted project from here: the page offers nothing,
  // and the command refuses.
  const projectId = item.project_id;
  const refused = await hereApp.invoke('workspace_mutate', {
    kind: 'item_update', payload: { item_id: item.id, quantity: 5, note: 'geç kalan' },
  });
  assert.equal(refused.status, 422);
  assert.equal(refused.body, 'Bu proje silinmiş; değişiklik kaydedilmedi. Silinenler sekmesinden geri alınabilir.');
  const [row] = await serverRows('project_items', { id: item.id });
  assert.equal(row.note, item.note ?? null);

  // It is among the deleted ones, and brought back from there.
  await here.locator('#projectListTabs [data-mode="deleted"]').click();
  await here.locator('#grid .project-card', { hasText: 'Karaköy Ofis' }).click();
  await toastIs(here, 'Proje geri alındı');
  assert.equal((await serverRows('user_projects', { id: projectId }))[0].deleted_at, null);
  assert.deepEqual(here.errors, []);
});

test('unrelated changes of the two computers go through without a dialog; the same item\'s meet in one that names it', async () => {
  await openProject(here, 'Moda Konut');
  await openProject(there, 'Moda Konut');
  const [first, second] = await openItems(here);
  // The item as it was added: its name, with its variant's.
  const name = [first.snapshot_name, first.snapshot_variant].filter(Boolean).join(' · ');

  // A note waits here while a favourite is removed there.
  await cutHere();
  await editNote(here, first.id, 'Pencere önüne');
  await toastIs(here, 'Değişiklik bu bilgisayarda kaydedildi');
  const favourites = (await serverRows('user_favorites', {})).length;
  await there.locator('#favoritesBtn').click();
  const hearts = there.locator('#grid .card .card-heart');
  await hearts.first().waitFor();
  await hearts.first().click();
  await toastIs(there, 'Favorilerden çıkarıldı');
  await reconnectHere();
  await networkBack(here);
  await toastIs(here, 'Bekleyen değişiklikler sunucuya gönderildi');
  assert.equal(await here.locator('#workspaceConflict').isVisible(), false);
  assert.equal((await serverRows('project_items', { id: first.id }))[0].note, 'Pencere önüne');
  assert.equal((await serverRows('user_favorites', {})).length, favourites - 1);

  // Both change the same item's note: the dialog names the item and what differs.
  await cutHere();
  await editNote(here, first.id, 'Buradan');
  await toastIs(here, 'Değişiklik bu bilgisayarda kaydedildi');
  await there.locator('#projectNav button', { hasText: 'Moda Konut' }).click();
  await editNote(there, first.id, 'Oradan');
  await toastIs(there, 'Proje kalemi güncellendi');
  await reconnectHere();
  await networkBack(here);
  await here.locator('#workspaceConflict.on').waitFor({ timeout: 60000 });
  assert.equal(await here.locator('#workspaceConflictTitle').textContent(), 'Çalışma alanında çakışma');
  assert.deepEqual(await here.locator('#workspaceConflictRows li').allTextContents(),
    [`“${name}” (${first.snapshot_sku}) · Moda Konut — değişen: not`]);
  await shot(here, 'workspace-two-computers-conflict.png');
  await here.locator('#workspaceUseRemote').click();
  await toastIs(here, 'Çalışma alanı güncellendi', 'Sunucudaki sürüm gösteriliyor.');
  assert.equal((await serverRows('project_items', { id: first.id }))[0].note, 'Oradan');

  // An item removed there: the change waiting for it here is not applied,
  // and said so, not sent.
  await cutHere();
  await editNote(here, second.id, 'Kapı yanına');
  await toastIs(here, 'Değişiklik bu bilgisayarda kaydedildi');
  await there.locator(`#grid > [data-item-id="${second.id}"] .ws-item-foot button`, { hasText: 'Çıkar' }).first().click();
  await there.locator(`#grid > [data-item-id="${second.id}"]`).waitFor({ state: 'detached' });
  await reconnectHere();
  await networkBack(here);
  const said = await waitForToast(here, 'Değişiklik uygulanmadı', 60000);
  assert.match(said, /^“.+” kalemi başka bir cihazda “Moda Konut” projesinden çıkarılmış; bu bilgisayarda bekleyen adet ve not değişikliği uygulanmadı\.$/);
  assert.deepEqual(await serverRows('project_items', { id: second.id }), []);
  await here.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0);
  assert.equal(await here.locator('#workspaceConflict').isVisible(), false);
  assert.deepEqual(here.errors, []);
  assert.deepEqual(there.errors, []);
});

test('a change that waited here through a restart for a project deleted there is not applied, and said so', async () => {
  await openProject(here, 'Moda Konut');
  const [item] = await openItems(here);
  await cutHere();
  await editNote(here, item.id, 'Yeniden başlatmadan önce');
  await toastIs(here, 'Değişiklik bu bilgisayarda kaydedildi');
  // The program here ends with the change waiting (its page goes too).
  await here.context().close();
  hereApp.proc.kill('SIGTERM');
  await new Promise((r) => hereApp.proc.once('exit', r));

  await openProject(there, 'Moda Konut');
  await there.locator('#projectDeleteBtn').click();
  await there.locator('.confirm-modal.on button', { hasText: 'Projeyi sil' }).click();
  await toastIs(there, 'Proje silindi', 'Moda Konut');

  await reconnectHere();
  hereApp = await startHere();
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 }, timezoneId: 'Europe/Istanbul', locale: 'tr-TR' });
  here = await context.newPage();
  here.errors = [];
  here.on('pageerror', (e) => here.errors.push(e.message));
  await signInToBrand(here, hereApp, backend, email, 'Nordvik Atelier');
  const said = await waitForToast(here, 'Değişiklik uygulanmadı', 60000);
  assert.match(said, /^“Moda Konut” projesi başka bir cihazda silinmiş; bu bilgisayarda bekleyen “.+” kaleminin adet ve not değişikliği uygulanmadı\.$/);
  assert.equal((await serverRows('project_items', { id: item.id }))[0].note, item.note ?? null);
  await here.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0 && window.tarn.state.workspace.source === 'online');
  await shot(here, 'workspace-two-computers-not-applied.png');
  // Said once: the next load does not say it again.
  await here.locator('#projectsBtn').click();
  await here.waitForFunction(() => window.tarn.state.workspace.notApplied.length === 0, null, { timeout: 30000 });
  assert.deepEqual(here.errors, []);
});

test('a project deleted on the other computer takes its price request and presentation windows with it', async () => {
  const windows = [
    ['#projectQuoteBtn', '#priceRequestCreate', 'workspace-two-computers-price-window-left.png'],
    ['#projectPresentationBtn', '#presentationModal', 'workspace-two-computers-presentation-left.png'],
  ];
  for (const [button, modal, picture] of windows) {
    await openProject(here, 'Karaköy Ofis');
    await openProject(there, 'Karaköy Ofis');
    await here.locator(button).click();
    await here.locator(`${modal}.on`).waitFor();

    await there.locator('#projectDeleteBtn').click();
    await there.locator('.confirm-modal.on button', { hasText: 'Projeyi sil' }).click();
    await toastIs(there, 'Proje silindi', 'Karaköy Ofis');

    // The next reload here leaves the project, and its window goes with it:
    // nothing is left to send for a project that is not shown.
    assert.equal(await waitForToast(here, 'Açık proje silindi', 60000),
      '“Karaköy Ofis” projesi başka bir cihazda silinmiş; proje listesine dönüldü. Silinenler sekmesinden geri alabilirsiniz.');
    await here.locator(modal).waitFor({ state: 'hidden' });
    assert.equal(await here.locator('#gridTitle').textContent(), 'Projeler');
    await shot(here, picture);

    // Brought back there for the next round.
    await there.locator('#projectListTabs [data-mode="deleted"]').click();
    await there.locator('#grid .project-card', { hasText: 'Karaköy Ofis' }).click();
    await toastIs(there, 'Proje geri alındı');
  }
  assert.deepEqual(here.errors, []);
  assert.deepEqual(there.errors, []);
});

test('a price request in flight when its project goes still says how it ended', async () => {
  await openProject(here, 'Karaköy Ofis');
  await openProject(there, 'Karaköy Ofis');
  const project = (await serverRows('user_projects', { name: 'Karaköy Ofis' }))[0];
  await here.locator('#projectQuoteBtn').click();
  await here.locator('#priceRequestCreate.on #priceCreateSubmit:enabled').waitFor();

  // The send is held at the proxy (for less than the program waits on a
  // silent server) until here has left the project, deleted there meanwhile.
  const create = 'POST /rest/v1/rpc/create_price_requests';
  await proxy.resetRequests();
  await proxy.fault({ kind: 'latency', path: '/rest/v1/rpc/create_price_requests', method: 'POST', count: 1, delay_ms: 12000 });
  await here.locator('#priceCreateSubmit').click();
  await there.locator('#projectDeleteBtn').click();
  await there.locator('.confirm-modal.on button', { hasText: 'Projeyi sil' }).click();
  await toastIs(there, 'Proje silindi', 'Karaköy Ofis');

  // Here's next reload, now rather than on its timer.
  await here.evaluate(() => window.tarn.screens.loadWorkspace());
  await waitForToast(here, 'Açık proje silindi', 30000);
  await here.locator('#priceRequestCreate').waitFor({ state: 'hidden' });
  assert.equal((await proxy.requests()).forwarded[create] ?? 0, 0, 'the send was still on its way');

  // Its end is still said, and is what the server did: nothing for a
  // deleted project.
  assert.equal(await waitForToast(here, 'Talep gönderilemedi', 60000), 'Fiyat talebi oluşturulamadı: Proje bulunamadı');
  assert.deepEqual(await serverRows('price_requests', { project_id: project.id }), []);
  assert.equal(await here.locator('#gridTitle').textContent(), 'Projeler');
  assert.equal(await here.locator('#priceRequestCreate').isVisible(), false);
  await shot(here, 'workspace-two-computers-price-send-ended.png');

  await proxy.clear();
  await there.locator('#projectListTabs [data-mode="deleted"]').click();
  await there.locator('#grid .project-card', { hasText: 'Karaköy Ofis' }).click();
  await toastIs(there, 'Proje geri alındı');
  assert.deepEqual(here.errors, []);
  assert.deepEqual(there.errors, []);
});

test('changes sent from here into a project archived there, and a project deleted here offline over later work there, are said', async () => {
  // Archived there while a note waits here: the note is written into it
  // all the same, and the page here says so, with where the project is.
  await openProject(here, 'Karaköy Ofis');
  await openProject(there, 'Karaköy Ofis');
  const [item] = await openItems(here);
  await cutHere();
  await editNote(here, item.id, 'Arşivden önce');
  await toastIs(here, 'Değişiklik bu bilgisayarda kaydedildi');
  await there.locator('#projectArchiveBtn').click();
  await toastIs(there, 'Proje arşivlendi');
  await reconnectHere();
  await networkBack(here);
  assert.equal(await waitForToast(here, 'Proje başka bir cihazda arşivlendi', 60000),
    '“Karaköy Ofis” başka bir cihazda arşivlenmiş; bu bilgisayarda bekleyen değişiklikler yine de ona kaydedildi. Arşivlenenler sekmesinde bulabilirsiniz.');
  assert.equal((await serverRows('project_items', { id: item.id }))[0].note, 'Arşivden önce');
  await shot(here, 'workspace-two-computers-archived-there.png');
  await there.locator('#projectListTabs [data-mode="archived"]').click();
  await there.locator('#grid .project-card', { hasText: 'Karaköy Ofis' }).click();
  await there.locator('#projectRestoreBtn').click();
  await toastIs(there, 'Proje arşivden çıkarıldı');

  // Deleted here without the network, while there a note is written into
  // it: once the delete goes out, there is told that the project (with
  // that note) went, and where it is brought back from.
  await openProject(here, 'Karaköy Ofis');
  await cutHere();
  await here.locator('#projectDeleteBtn').click();
  await here.locator('.confirm-modal.on button', { hasText: 'Projeyi sil' }).click();
  await here.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'Projeler');
  await openProject(there, 'Karaköy Ofis');
  await editNote(there, item.id, 'Silinmeden sonra');
  await toastIs(there, 'Proje kalemi güncellendi');
  await there.locator('#projectsBtn').click();
  await there.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'Projeler');
  await reconnectHere();
  await networkBack(here);
  await here.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0 && window.tarn.state.workspace.source === 'online', null, { timeout: 60000 });
  await there.evaluate(() => window.tarn.screens.loadWorkspace());
  assert.equal(await waitForToast(there, 'Proje başka bir cihazda silindi', 30000),
    '“Karaköy Ofis” başka bir cihazda silinmiş; içindeki ürünler de onunla kaldırıldı. Silinenler sekmesinden geri alabilirsiniz.');
  await shot(there, 'workspace-two-computers-deleted-over-later-work.png');
  // Brought back with the note written there.
  await there.locator('#projectListTabs [data-mode="deleted"]').click();
  await there.locator('#grid .project-card', { hasText: 'Karaköy Ofis' }).click();
  await toastIs(there, 'Proje geri alındı');
  assert.equal((await serverRows('project_items', { id: item.id }))[0].note, 'Silinmeden sonra');
  assert.deepEqual(here.errors, []);
  assert.deepEqual(there.errors, []);
});
