// The workspace screens as deniz@tarn.local uses them, in Chromium through
// browser mode against the stand-in's demo data with Nordvik open: projects
// made, edited, archived, restored, deleted and brought back; a product
// added from the panel and refused above 999; items ordered by buttons and
// by drag (also while the search hides some) and found so after a reload;
// the search finding and counting items of any brand, and only those;
// favourites from the panel and from cards; a change made while the
// stand-in is stopped; the conflict dialog's two choices, and the dialog
// kept while a later load only says its send goes on, and not asked again
// once the server version was chosen meanwhile; an ended brand
// access; Lume's items as placeholder cards, also once Lume is renamed.
// Screenshots: tests/e2e/artifacts/workspace-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand } from './lib/app.mjs';
import { shot, fieldMessage, openProject } from './lib/page.mjs';

let backend;
let app;
let browser;
let page;
let products; // nordvik's catalogue as the page reads it
const email = 'deniz@tarn.local';

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  app = await startBrowserMode({ env: backend.env });
  browser = await launchChromium();
  page = await newAppPage(browser, { width: 1440, height: 900 });
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading);
  products = await page.evaluate(() => window.tarn.state.products.map((p) => ({
    id: p.id, sku: p.sku, name: p.name, variants: p.variants.map((v) => ({ id: v.id, name: v.name })),
  })));
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
});

const text = (sel) => page.locator(sel).textContent();

async function toast(title, line) {
  await page.waitForFunction(([t, l]) => {
    const el = document.querySelector('#toast');
    return !el.hidden && el.querySelector('.toast-title').textContent === t
      && (l === null || el.querySelector('.toast-text').textContent === l);
  }, [title, line ?? null], { timeout: 15000 });
}

async function openProjectWithItems(name) {
  await openProject(page, name);
  // The project's items come after its title: wait until the page holds them
  // and has drawn each one.
  await page.waitForFunction((n) => {
    const ws = window.tarn.state.workspace;
    const p = (ws.projects || []).find((x) => x.name === n);
    if (!p || ws.itemsProject !== p.id) return false;
    const held = ws.items.filter((i) => i.project_id === p.id).length;
    return (p.item_count === undefined || held === p.item_count)
      && document.querySelectorAll('#grid > [data-item-id]').length === held;
  }, name, { timeout: 60000 });
}

async function openProduct(sku) {
  await page.locator('#homeBtn').click();
  await page.locator('#q').fill(sku);
  await page.locator(`#grid .card[data-sku="${sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: sku }).waitFor();
}

const cardOrder = () => page.$$eval('#grid > [data-item-id]', (cs) => cs.map((c) => c.dataset.itemId));

async function storedOrder(projectId) {
  const reply = (await app.invoke('workspace_load')).body;
  return reply.data.items.filter((i) => i.project_id === projectId)
    .sort((a, b) => a.sort_order - b.sort_order || (a.created_at < b.created_at ? -1 : 1)).map((i) => i.id);
}

const stateOf = (fn, arg) => page.evaluate(fn, arg);
const projectIdOf = (name) => stateOf((n) => window.tarn.state.workspace.projects.find((p) => p.name === n)?.id ?? null, name);

// The favourites whose product is in the catalogue `list` (ids), from the
// stored workspace.
async function favouritesIn(ids) {
  const reply = (await app.invoke('workspace_load')).body;
  return reply.data.favorites.filter((f) => ids.has(f.product_id)).length;
}
const railCount = (id, n) => page.waitForFunction(([i, want]) => document.getElementById(i).textContent === String(want),
  [id, n], { timeout: 30000 });

test('the rail counts favourites from the brand entry on, before Favoriler is opened', async () => {
  const n = await favouritesIn(new Set(products.map((p) => p.id)));
  assert.ok(n > 0, 'deniz has Nordvik favourites');
  await railCount('favoritesCount', n);
  await railCount('projectsCount', 2);
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'home');
});

test('a project is made, edited, archived, restored, deleted and brought back', async () => {
  await page.waitForFunction(() => document.getElementById('projectsCount').textContent === '2');
  assert.deepEqual((await page.locator('#projectNav button').allTextContents()).sort(), ['Karaköy Ofis', 'Moda Konut']);

  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreate.on').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projectCreateName');
  // An empty or blank name is refused at the field; nothing is sent.
  const mutations = [];
  const record = (r) => { if (r.url().includes('/ipc/workspace_mutate')) mutations.push(r.postDataJSON()); };
  page.on('request', record);
  for (const name of ['', '   ']) {
    await page.locator('#projectCreateName').fill(name);
    await page.locator('#projectCreateSubmit').click();
    assert.equal(await fieldMessage(page, '#projectCreateName'), 'Proje adını girin.', JSON.stringify(name));
  }
  assert.deepEqual(mutations, []);
  page.off('request', record);
  await page.locator('#projectCreateName').fill('Nakkaştepe Villa');
  assert.equal(await fieldMessage(page, '#projectCreateName'), null);
  await page.locator('#projectCreateClient').fill('Can Yılmaz');
  await page.locator('#projectCreateDescription').fill('Salon ve teras');
  await shot(page, 'workspace-modal-create.png');
  await page.locator('#projectCreateSubmit').click();
  await toast('Proje oluşturuldu');
  await page.locator('#projectCreate').waitFor({ state: 'hidden' });
  assert.equal(await text('#projectsCount'), '3');

  // The new project opens by itself, its rail entry pressed.
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Nakkaştepe Villa');
  assert.equal(await page.evaluate(() => window.tarn.state.view), 'project');
  assert.equal(await page.locator('#projectNav button[aria-pressed="true"]').textContent(), 'Nakkaştepe Villa');
  assert.equal(await text('#projectDescription'), 'Can Yılmaz · Salon ve teras');
  assert.equal(await text('#grid .grid-empty'), 'Bu projede henüz ürün yok.');
  assert.deepEqual(await page.locator('#projectToolbar button:visible').allTextContents(),
    ['Fiyat talep et', "Sunum PDF'i", 'PDF kaydet', 'Excel kaydet', 'Seçilenleri sahneye aktar', 'Projeyi düzenle', 'Arşivle', 'Projeyi sil']);

  await page.locator('#projectEditBtn').click();
  await page.locator('#projectRename.on').waitFor();
  assert.equal(await page.evaluate(() => {
    const i = document.getElementById('projectRenameName');
    return i.value.slice(i.selectionStart, i.selectionEnd);
  }), 'Nakkaştepe Villa');
  await page.locator('#projectRenameName').fill('Nakkaştepe Villa 2');
  await page.locator('#projectRenameDescription').fill('');
  await shot(page, 'workspace-modal-rename.png');
  await page.locator('#projectRenameSubmit').click();
  await toast('Proje güncellendi', 'Nakkaştepe Villa 2');
  await page.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'Nakkaştepe Villa 2');
  assert.equal(await text('#projectDescription'), 'Can Yılmaz');

  await page.locator('#projectArchiveBtn').click();
  await toast('Proje arşivlendi', 'Arşivlenenler sekmesinden erişebilirsiniz.');
  assert.equal(await text('#gridTitle'), 'Projeler');
  assert.equal(await text('#projectsCount'), '2');
  await page.locator('#projectListTabs [data-mode="archived"]').click();
  assert.deepEqual((await page.locator('#grid .project-card-name').allTextContents()).sort(), ['Bodrum Yazlık', 'Nakkaştepe Villa 2']);
  await shot(page, 'workspace-projects-archived.png');
  await page.locator('#grid .project-card', { hasText: 'Nakkaştepe Villa 2' }).click();
  assert.equal(await page.locator('#projectArchiveBtn').isVisible(), false);
  await page.locator('#projectRestoreBtn').click();
  await toast('Proje arşivden çıkarıldı');
  assert.equal(await page.locator('#projectListTabs [aria-selected="true"]').textContent(), 'Aktif projeler');
  assert.ok((await page.locator('#grid .project-card-name').allTextContents()).includes('Nakkaştepe Villa 2'));

  await openProjectWithItems('Nakkaştepe Villa 2');
  await page.locator('#projectDeleteBtn').click();
  const confirm = page.locator('.confirm-modal.on');
  await confirm.waitFor();
  assert.equal(await confirm.locator('.confirm-text').textContent(),
    '“Nakkaştepe Villa 2” projesini silmek istiyor musunuz? Proje ve içindeki ürünler listeden kaldırılacak.');
  await confirm.locator('button', { hasText: 'Projeyi sil' }).click();
  await toast('Proje silindi', 'Nakkaştepe Villa 2');
  await page.locator('#projectListTabs [data-mode="deleted"]').click();
  const deleted = page.locator('#grid .project-card', { hasText: 'Nakkaştepe Villa 2' });
  assert.match(await deleted.textContent(), /Geri al/);
  await deleted.click();
  await toast('Proje geri alındı');
  assert.equal(await page.locator('#projectListTabs [aria-selected="true"]').textContent(), 'Aktif projeler');
  await page.waitForFunction(() => document.getElementById('projectsCount').textContent === '3');
  await shot(page, 'workspace-projects.png');
});

test('a product goes into a project from the panel and the total stays under 1000', async () => {
  // Every demo product has variants; the panel's choice is the first.
  const product = products[0];
  const variant = product.variants[0].name;
  await openProduct(product.sku);
  await page.locator('#addProjectBtn').click();
  await page.locator('#projectPicker.on').waitFor();
  assert.equal(await text('#projectPickerProduct'), `${product.name} · ${product.sku} · ${variant}`);
  await page.locator('#projectPickerList').selectOption({ label: 'Nakkaştepe Villa 2' });
  await page.locator('#projectPickerQty').fill('3');
  assert.equal(await page.locator('#projectPickerCurrent').isVisible(), false);
  await shot(page, 'workspace-modal-picker.png');
  await page.locator('#projectPickerAdd').click();
  await toast('Projeye eklendi', `Nakkaştepe Villa 2 · ${product.name} · +3 adet`);

  await openProjectWithItems('Nakkaştepe Villa 2');
  const card = page.locator(`#grid .card[data-sku="${product.sku}"]`);
  assert.equal(await card.locator('.card-name').textContent(), `${product.name} · ${variant}`);
  assert.equal(await card.locator('.ws-item-line').textContent(), `${variant} · 3 adet`);

  await openProduct(product.sku);
  await page.locator('#addProjectBtn').click();
  await page.locator('#projectPicker.on').waitFor();
  await page.locator('#projectPickerList').selectOption({ label: 'Nakkaştepe Villa 2' });
  // The line comes once the chosen project's items are read from this computer.
  await page.waitForFunction((t) => document.getElementById('projectPickerCurrent').textContent === t,
    'Projede şu an 3 adet var. Seçtiğiniz adet buna eklenecek.', { timeout: 30000 });
  assert.equal(await page.locator('#projectPickerCurrent').isVisible(), true);
  // A refused quantity says why at its field and sends nothing.
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/ipc/workspace_mutate')) sent.push(r.postDataJSON()); });
  for (const v of ['', '0', '-3', '1000', '99999999999', '2.5']) {
    await page.locator('#projectPickerQty').fill(v);
    assert.equal(await fieldMessage(page, '#projectPickerQty'), null, `${v}: an edit takes the message away`);
    await page.locator('#projectPickerAdd').click();
    assert.equal(await fieldMessage(page, '#projectPickerQty'), '1 ile 999 arasında bir tam sayı girin.', v);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'projectPickerQty');
  }
  await shot(page, 'workspace-modal-picker-refused.png');
  assert.equal(sent.length, 0);
  await page.locator('#projectPickerQty').fill('997');
  await page.locator('#projectPickerAdd').click();
  await toast('Projeye eklenemedi', 'Toplam adet 999 değerini aşamaz');
  assert.equal(sent.length, 1);
  await page.keyboard.press('Escape');
  await page.locator('#projectPicker').waitFor({ state: 'hidden' });
});

test('items are ordered by the arrows and by drag, also while the search hides some', async () => {
  await openProjectWithItems('Moda Konut');
  const id = await projectIdOf('Moda Konut');
  // Lume's items are placeholder cards with their stored fields.
  const holders = page.locator('#grid .ws-placeholder');
  assert.equal(await holders.count(), 2);
  // deniz may open Lume: the cards name its catalogue (the switch is the last test).
  await holders.first().locator('.card-coll', { hasText: 'Lume Mobilya kataloğunda' }).waitFor();
  assert.equal(await holders.first().locator('.ws-ph-switch').textContent(), 'Lume Mobilya markasına geç');
  assert.match(await holders.first().locator('.card-dims').textContent(), /^Lume Mobilya · \S+ · 2 adet$/);
  await holders.first().scrollIntoViewIfNeeded();
  await shot(page, 'workspace-project-placeholder.png');

  const start = await cardOrder();
  assert.equal(start.length, 5);
  assert.deepEqual(start, await storedOrder(id));
  // ↓ on the first card swaps it with the second; ↑ on the first does nothing.
  await page.locator(`#grid > [data-item-id="${start[0]}"] button[title="Ürünü aşağı taşı"]`).click();
  const swapped = [start[1], start[0], ...start.slice(2)];
  await page.waitForFunction((want) => [...document.querySelectorAll('#grid > [data-item-id]')].map((c) => c.dataset.itemId).join() === want, swapped.join());

  // A placeholder can be dragged: the last card before the first.
  // The grid is drawn again when the load that follows a change answers: the
  // cards are measured once that is done, and again if one was replaced
  // while it was measured.
  const boxOf = async (id) => {
    for (let i = 0; i < 50; i++) {
      const box = await page.locator(`#grid > [data-item-id="${id}"]`).boundingBox();
      if (box) return box;
      await page.waitForTimeout(100);
    }
    throw new Error(`the card of ${id} is not shown`);
  };
  const drag = async (from, to) => {
    await page.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0);
    const a = await boxOf(from);
    const b = await boxOf(to);
    await page.mouse.move(a.x + a.width / 2, a.y + 30);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2 + 3, a.y + 30);
    await page.mouse.move(b.x + 10, b.y + 30, { steps: 8 });
    await page.mouse.up();
  };
  await drag(swapped[4], swapped[0]);
  const dragged = [swapped[4], ...swapped.slice(0, 4)];
  await page.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0);
  await page.waitForFunction((want) => [...document.querySelectorAll('#grid > [data-item-id]')].map((c) => c.dataset.itemId).join() === want, dragged.join());
  assert.deepEqual(await storedOrder(id), dragged);
  // The drag's release opened nothing and ticked nothing.
  assert.equal(await page.locator('#grid .card.picked').count(), 0);

  // With a search that finds the three Nordvik items by their codes' prefix
  // and hides the two Lume items: the hidden items keep their places.
  const items = await stateOf((pid) => window.tarn.state.workspace.items.filter((i) => i.project_id === pid), id);
  const nordvik = dragged.filter((x) => products.some((p) => p.id === items.find((i) => i.id === x).product_id));
  await page.locator('#q').fill('NV-');
  await page.waitForFunction(() => document.querySelectorAll('#grid > [data-item-id]').length === 3);
  const shown = await cardOrder();
  assert.deepEqual(shown, nordvik);
  await drag(shown[2], shown[0]);
  const want = dragged.slice();
  // On screen: [a, b, c] became [c, a, b].
  const slots = dragged.map((x, i) => (shown.includes(x) ? i : -1)).filter((i) => i >= 0);
  const newShown = [shown[2], shown[0], shown[1]];
  slots.forEach((slot, k) => { want[slot] = newShown[k]; });
  await page.waitForFunction((w) => window.tarn.state.workspace.items.filter((i) => w.includes(i.id))
    .sort((a, b) => a.sort_order - b.sort_order).map((i) => i.id).join() === w.join(), want);
  await page.locator('#q').fill('');

  // After a reload of the page the order is the same.
  await page.reload();
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll('#projectNav button').length === 3);
  await openProjectWithItems('Moda Konut');
  await page.waitForFunction(() => document.querySelectorAll('#grid > [data-item-id]').length === 5);
  assert.deepEqual(await cardOrder(), want);
  await shot(page, 'workspace-project.png');

  // A placeholder's quantity and note are edited, and the other one removed.
  const [first, second] = await holders.evaluateAll((cs) => cs.map((c) => c.dataset.itemId));
  await page.locator(`#grid > [data-item-id="${first}"] button`, { hasText: 'Adet / not' }).click();
  await page.locator('#projectItemEdit.on').waitFor();
  assert.equal(await page.locator('#projectItemQty').inputValue(), '2');
  await page.locator('#projectItemQty').fill('0');
  await page.locator('#projectItemSubmit').click();
  assert.equal(await fieldMessage(page, '#projectItemQty'), '1 ile 999 arasında bir tam sayı girin.');
  await page.locator('#projectItemQty').fill('4');
  await page.locator('#projectItemNote').fill('Pencere önüne');
  await shot(page, 'workspace-modal-item.png');
  await page.locator('#projectItemSubmit').click();
  await toast('Proje kalemi güncellendi');
  await page.waitForFunction((x) => /· 4 adet$/.test(document.querySelector(`#grid > [data-item-id="${x}"] .card-dims`).textContent), first);
  assert.equal(await text(`#grid > [data-item-id="${first}"] .ws-ph-note`), 'Pencere önüne');
  await page.locator(`#grid > [data-item-id="${second}"] button`, { hasText: 'Çıkar' }).click();
  await page.locator(`#grid > [data-item-id="${second}"]`).waitFor({ state: 'detached' });
  assert.equal(await text('#gridMeta'), '4 ürün');
});

test('the search in a project shows and counts only the items it finds, of any brand', async () => {
  await openProjectWithItems('Karaköy Ofis');
  const id = await projectIdOf('Karaköy Ofis');
  const items = await stateOf((pid) => window.tarn.state.workspace.items.filter((i) => i.project_id === pid), id);
  const own = items.find((i) => products.some((p) => p.id === i.product_id));
  const other = items.find((i) => !products.some((p) => p.id === i.product_id));
  assert.ok(own && other, JSON.stringify(items));
  await page.waitForFunction((n) => document.querySelectorAll('#grid > [data-item-id]').length === n, items.length);
  const cases = [
    [own.snapshot_sku, [own.id]],
    [other.snapshot_sku, [other.id]],
    [other.snapshot_name.toLocaleLowerCase('tr-TR'), [other.id]],
    // Typed without Turkish letters: found as with them.
    [own.snapshot_name.replace(/[çğıöşüÇĞİÖŞÜ]/g, (c) => ({ ç: 'c', ğ: 'g', ı: 'i', ö: 'o', ş: 's', ü: 'u', Ç: 'C', Ğ: 'G', İ: 'I', Ö: 'O', Ş: 'S', Ü: 'U' })[c]), [own.id]],
    ['NVK-KNP', []],
    ['', items.map((i) => i.id)],
  ];
  for (const [q, want] of cases) {
    await page.locator('#q').fill(q);
    await page.waitForFunction((w) => [...document.querySelectorAll('#grid > [data-item-id]')].map((c) => c.dataset.itemId)
      .sort().join() === w.slice().sort().join(), want);
    // The header says the list is searched, and of how many.
    const quoted = q.length > 24 ? q.slice(0, 23) + '…' : q;
    assert.equal(await text('#gridMeta'), q ? `${want.length} / ${items.length} ürün · “${quoted}” araması` : want.length + ' ürün', q);
    assert.equal(await text('#footCount'), want.length + ' ürün', q);
    if (q === own.snapshot_sku) await shot(page, 'workspace-project-search.png');
  }
  // A search that finds nothing says so, not that the project is empty.
  await page.locator('#q').fill('NVK-KNP');
  assert.equal(await text('#grid .grid-empty'), 'Eşleşen ürün yok. Filtreleri değiştirin veya aramayı temizleyin.');
  await shot(page, 'workspace-project-search-none.png');
  await page.locator('#q').fill('');
});

test('favourites from the panel and from cards', async () => {
  const favIds = new Set(await stateOf(() => window.tarn.state.workspace.favorites.map((f) => f.product_id)));
  const product = products.filter((p) => !favIds.has(p.id))[2];
  const variant = product.variants[0].name;
  const count = async () => Number(await text('#favoritesCount'));
  const before = await count();

  // The panel's button favours the chosen variant.
  await openProduct(product.sku);
  const fav = page.locator('#favoriteBtn');
  assert.equal(await fav.textContent(), 'Favoriye ekle');
  await fav.click();
  await toast('Favorilere eklendi', product.name);
  await page.waitForFunction(() => document.querySelector('#favoriteBtn').textContent === 'Favoride');
  assert.equal(await count(), before + 1);

  // On a catalogue card the heart shows a favourite of any variant; with
  // one, it takes that one away, as its label says.
  const heart = page.locator(`#grid .card[data-sku="${product.sku}"] .card-heart`);
  assert.equal(await heart.textContent(), '♥');
  assert.equal(await heart.getAttribute('aria-label'), product.name + ' favorilerden çıkar');
  await heart.click();
  await toast('Favorilerden çıkarıldı', product.name);
  assert.equal(await count(), before);
  await page.waitForFunction(() => document.querySelector('#favoriteBtn').textContent === 'Favoriye ekle');
  // With none, a product with variants opens to choose the variant, as the
  // label says, and nothing is added.
  assert.equal(await heart.textContent(), '♡');
  assert.equal(await heart.getAttribute('aria-label'), product.name + ' favorilere ekle: önce varyantı seçin');
  await heart.click();
  await toast('Varyant seçin', 'Favori için ürün panelinden varyantı seçin.');
  assert.equal(await count(), before);
  await fav.click();
  await toast('Favorilere eklendi', product.name);
  assert.equal(await count(), before + 1);

  // The favourites view: one card per favourite of a loaded product, with its
  // variant; its heart clears exactly that favourite.
  await page.locator('#favoritesBtn').click();
  await page.waitForFunction(() => document.querySelector('#gridTitle').textContent === 'Favoriler');
  assert.equal(await page.locator('#grid .card').count(), before + 1);
  const mine = page.locator(`#grid .card[data-sku="${product.sku}"]`);
  assert.equal(await mine.locator('.card-name').textContent(), `${product.name} · ${variant}`);
  await shot(page, 'workspace-favorites.png');
  await mine.locator('.card-heart').click();
  await toast('Favorilerden çıkarıldı', product.name);
  await mine.waitFor({ state: 'detached' });
  assert.equal(await count(), before);
});

test('a change made while the stand-in is stopped waits and is sent when it returns', async () => {
  await openProjectWithItems('Karaköy Ofis');
  await backend.pause();
  try {
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRenameName').fill('Karaköy Ofis 2');
    await page.locator('#projectRenameSubmit').click();
    // Not "updated": the server has not taken it yet.
    await toast('Değişiklik bu bilgisayarda kaydedildi', 'Sunucuya ulaşılınca gönderilecek.');
    // Why it waits, in words, in the badge and its tooltip.
    await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent === '1 değişiklik bekliyor · Çevrimdışı');
    assert.match(await page.locator('#workspaceSyncBadge').getAttribute('title'), /^(?:çevrimdışı|sunucu zamanında yanıt vermedi) — /);
    assert.equal(await text('#gridTitle'), 'Karaköy Ofis 2');
    await shot(page, 'workspace-pending.png');
  } finally {
    await backend.resume();
  }
  await page.locator('#projectsBtn').click();
  // The user was told it waits: once the server has taken it, so are they.
  await toast('Bekleyen değişiklikler sunucuya gönderildi', 'Bu bilgisayarda bekleyen değişiklik sunucuya ulaştı.');
  await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden' });
  const names = (await app.invoke('workspace_load')).body.data.projects.map((p) => p.name);
  assert.ok(names.includes('Karaköy Ofis 2'), JSON.stringify(names));
});

// A server that answers and fails the change (a 5xx) is reached: said as the
// server's, with its status, never as a lost connection, and without its
// reply body. A slow server's change is said to be on its way. Each, once
// taken, is said to be sent.
test('a change the server fails for a moment, or takes slowly, is said so, and then said sent', async () => {
  await openProjectWithItems('Karaköy Ofis 2');
  const rename = async (name) => {
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRenameName').fill(name);
    await page.locator('#projectRenameSubmit').click();
  };
  const apply = '/rest/v1/rpc/apply_workspace_operation';
  // The server fails every send until the waiting state has been looked at:
  // the page's own reload (every 30 s) may send meanwhile too.
  await backend.control('POST', 'faults', { path: apply, method: 'POST', count: 100000, status: 500, body: { message: 'internal error', code: 'XX000' } });
  await rename('Karaköy Ofis 3');
  await toast('Değişiklik bu bilgisayarda kaydedildi', 'Sunucu değişikliği şimdi alamadı (HTTP 500); yeniden gönderilecek.');
  const badge = page.locator('#workspaceSyncBadge');
  await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent
    === '1 değişiklik bekliyor · Sunucu değişikliği şimdi alamadı (HTTP 500)');
  assert.equal(await badge.getAttribute('title'),
    'Sunucu değişikliği şimdi alamadı (HTTP 500); değişiklik bu bilgisayarda kayıtlı, yeniden gönderilecek');
  await shot(page, 'workspace-server-failed.png');
  await backend.control('DELETE', 'faults');
  await page.locator('#projectsBtn').click();
  await toast('Bekleyen değişiklikler sunucuya gönderildi', 'Bu bilgisayarda bekleyen değişiklik sunucuya ulaştı.');
  await badge.waitFor({ state: 'hidden' });
  await shot(page, 'workspace-pending-sent.png');

  await openProjectWithItems('Karaköy Ofis 3');
  await backend.control('POST', 'faults', { path: apply, method: 'POST', count: 1, delay_ms: 9000 });
  await rename('Karaköy Ofis 4');
  await toast('Değişiklik bu bilgisayarda kaydedildi', 'Sunucu yavaş yanıt veriyor; gönderim sürüyor.');
  await page.locator('#projectsBtn').click();
  await page.waitForFunction(() => document.querySelector('#toast .toast-title')?.textContent
    === 'Bekleyen değişiklikler sunucuya gönderildi', null, { timeout: 70000 });
  await backend.control('DELETE', 'faults');
  const names = (await app.invoke('workspace_load')).body.data.projects.map((p) => p.name);
  assert.ok(names.includes('Karaköy Ofis 4'), JSON.stringify(names));
});

// A change for the same user straight through the stand-in `server`
// ({url, anonKey, control}), as another device would make it.
// One change of another device, straight at the server `server` (the
// stand-in, or its stand-in aside), at the server's revision.
async function remoteChange(server, kind, payload) {
  const tokens = (await server.control('POST', 'sign-in', { email })).body;
  const rev = (await server.control('POST', 'select', { table: 'workspace_revisions', match: { profile_id: tokens.user.id } })).body[0].revision;
  const res = await fetch(server.url + '/rest/v1/rpc/apply_workspace_operation', {
    method: 'POST',
    headers: { apikey: server.anonKey, Authorization: 'Bearer ' + tokens.access_token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ p_id: randomUUID(), p_expected_revision: rev, p_kind: kind, p_payload: payload }),
  });
  assert.equal(res.status, 200, await res.text());
}

// This computer renames a project while it cannot reach the server, and
// another device renames the same project meanwhile: the load that sends the
// rename meets the other's, a conflict about that project.
async function conflictWith(local, remote) {
  const id = randomUUID();
  const shared = `Ortak ${remote}`;
  await remoteChange(backend, 'project_create', { id, name: shared });
  await page.locator('#projectsBtn').click();
  await page.locator('#projectNav button', { hasText: shared }).waitFor({ timeout: 30000 });
  await openProject(page, shared);
  await backend.pause();
  try {
    await page.locator('#projectEditBtn').click();
    await page.locator('#projectRenameName').fill(local);
    await page.locator('#projectRenameSubmit').click();
    await toast('Değişiklik bu bilgisayarda kaydedildi', 'Sunucuya ulaşılınca gönderilecek.');
    // Another device's change reaches the server while this computer still
    // cannot: whichever load sends the waiting change meets it. (Made once
    // the server is back, it would race the page's own sending, which
    // would then meet no conflict.)
    await backend.aside((server) => remoteChange(server, 'project_edit', { project_id: id, name: remote }));
  } finally {
    await backend.resume();
  }
  // The load that meets the conflict: the user's click, unless one of the
  // page's own came first (the reload of its waiting change every 30 s, or
  // the one that follows the connection's return). A click that joins a
  // load begun while the server was away gets that load's offline answer:
  // then the next of the page's own, at most 30 s later, meets it.
  const dialog = page.locator('#workspaceConflict.on');
  await page.locator('#projectsBtn').click({ timeout: 10000 }).catch(async (e) => {
    if (!(await dialog.count())) throw e;
  });
  await dialog.waitFor({ timeout: 60000 });
  assert.equal(await text('#workspaceConflictTitle'), 'Çalışma alanında çakışma');
  assert.equal(await text('#workspaceSyncBadge'), 'Çakışma');
  // It names the project both changed, and what differs.
  assert.deepEqual(await page.locator('#workspaceConflictRows li').allTextContents(), [`“${remote}” projesi — değişen: ad`]);
}

test('the conflict dialog: the server version, then this computer\'s changes', async () => {
  // Changes given up for the server's version, or sent by the dialog's
  // choice, are not said to be sent by the server's taking of them.
  await page.evaluate(() => {
    window.__titles = [];
    const title = document.querySelector('#toast .toast-title');
    new MutationObserver(() => window.__titles.push(title.textContent)).observe(title, { childList: true, characterData: true, subtree: true });
  });
  await conflictWith('Yerel A', 'Uzak A');
  assert.equal(await text('#workspaceUseRemote'), 'Sunucudaki sürümü kullan');
  assert.equal(await text('#workspaceUseLocal'), 'Benim değişikliklerimi uygula');
  // No Escape for this dialog.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#workspaceConflict').isVisible(), true);
  await shot(page, 'workspace-conflict.png');
  await page.locator('#workspaceUseRemote').click();
  await toast('Çalışma alanı güncellendi', 'Sunucudaki sürüm gösteriliyor.');
  await page.locator('#workspaceConflict').waitFor({ state: 'hidden' });
  let names = await page.locator('#projectNav button').allTextContents();
  assert.ok(names.includes('Uzak A') && !names.includes('Yerel A'), JSON.stringify(names));

  await conflictWith('Yerel B', 'Uzak B');
  await page.locator('#workspaceUseLocal').click();
  await toast('Çalışma alanı güncellendi', 'Bu cihazdaki değişiklikler uygulandı.');
  await page.locator('#workspaceConflict').waitFor({ state: 'hidden' });
  names = await page.locator('#projectNav button').allTextContents();
  assert.ok(!names.includes('Uzak B') && names.includes('Yerel B'), JSON.stringify(names));
  await page.locator('#projectsBtn').click();
  await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden' });
  const titles = await page.evaluate(() => window.__titles);
  assert.ok(!titles.includes('Bekleyen değişiklikler sunucuya gönderildi'), JSON.stringify(titles));
});

test('a conflict stays shown while a later load only says its send is still going', async () => {
  await conflictWith('Yerel C', 'Uzak C');
  await page.evaluate(() => {
    window.__conflictClosed = false;
    const m = document.querySelector('#workspaceConflict');
    new MutationObserver(() => {
      if (!m.classList.contains('on')) window.__conflictClosed = true;
    }).observe(m, { attributes: true, attributeFilter: ['class', 'hidden'] });
  });
  // The next send is held past the load's wait for it: that load answers
  // from the stored copy that the send is still going; later loads learn
  // the outcome (the conflict again) once the server answers.
  await backend.control('POST', 'faults', { path: '/rest/v1/rpc/apply_workspace_operation', method: 'POST', count: 1, delay_ms: 12000 });
  const kinds = [];
  for (let slow = false; kinds.length < 30;) {
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/workspace_load'), { timeout: 60000 });
    // The dialog covers the rail: the button's own click starts a load.
    await page.locator('#projectsBtn').dispatchEvent('click');
    const reply = await (await answered).json();
    kinds.push(reply.warningKind === 'sending' ? 'sending' : reply.source);
    if (reply.warningKind === 'sending') slow = true;
    else if (slow) break;
  }
  await backend.control('DELETE', 'faults');
  assert.ok(kinds.includes('sending') && kinds.at(-1) === 'conflict', JSON.stringify(kinds));
  assert.equal(await page.evaluate(() => window.__conflictClosed), false, JSON.stringify(kinds));
  assert.equal(await page.locator('#workspaceConflict').isVisible(), true);
  assert.equal(await text('#workspaceConflictTitle'), 'Çalışma alanında çakışma');
  assert.equal(await text('#workspaceSyncBadge'), 'Çakışma');

  await page.locator('#workspaceUseRemote').click();
  await toast('Çalışma alanı güncellendi', 'Sunucudaki sürüm gösteriliyor.');
  await page.locator('#workspaceConflict').waitFor({ state: 'hidden' });
});

test('the server version chosen while the send that met the conflict still goes stays chosen', async () => {
  await conflictWith('Yerel D', 'Uzak D');
  // The send is held: a load answers that it is still going, and the dialog
  // stays for the choice. The choice gives the waiting change up while that
  // send goes on; the conflict the send then meets is that of a change no
  // longer waiting, and no reason to ask again.
  await backend.control('POST', 'faults', { path: '/rest/v1/rpc/apply_workspace_operation', method: 'POST', count: 1, delay_ms: 12000 });
  const load = async () => {
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/workspace_load'), { timeout: 60000 });
    await page.locator('#projectsBtn').dispatchEvent('click');
    return (await answered).json();
  };
  for (let i = 0; (await load()).warningKind !== 'sending'; i++) assert.ok(i < 30, 'no load said the send goes on');
  assert.equal(await page.locator('#workspaceConflict').isVisible(), true);
  await page.locator('#workspaceUseRemote').click();
  await page.locator('#workspaceConflict').waitFor({ state: 'hidden' });
  await page.evaluate(() => {
    window.__conflictReopened = false;
    const m = document.querySelector('#workspaceConflict');
    new MutationObserver(() => {
      if (m.classList.contains('on')) window.__conflictReopened = true;
    }).observe(m, { attributes: true, attributeFilter: ['class', 'hidden'] });
  });
  await toast('Çalışma alanı güncellendi', 'Sunucudaki sürüm gösteriliyor.');
  // Loads until one no longer waits for the held send.
  const kinds = [];
  for (;;) {
    const reply = await load();
    kinds.push(reply.warningKind === 'sending' ? 'sending' : `${reply.source}:${reply.pendingCount}`);
    if (reply.warningKind !== 'sending') break;
    assert.ok(kinds.length < 30, JSON.stringify(kinds));
  }
  await backend.control('DELETE', 'faults');
  assert.equal(await page.evaluate(() => window.__conflictReopened), false, JSON.stringify(kinds));
  assert.equal(await page.locator('#workspaceConflict').isVisible(), false);
  await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden' });
  const names = await page.locator('#projectNav button').allTextContents();
  assert.ok(names.includes('Uzak D') && !names.includes('Yerel D'), JSON.stringify(names));
});

test('an item of a brand whose access ended: badge and the access dialog', async () => {
  const rows = (await backend.control('POST', 'select', { table: 'brand_memberships' })).body;
  const brands = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body;
  const profile = (await backend.control('POST', 'select', { table: 'profiles', match: { email } })).body;
  const row = rows.find((r) => r.brand_id === brands[0].id && r.profile_id === profile[0].id);
  assert.ok(row, 'deniz has a Nordvik membership');
  const setStatus = (set) => backend.control('POST', 'update', { table: 'brand_memberships', match: { id: row.id }, set });
  await setStatus({ status: 'expired', expires_at: '2026-01-05T09:00:00Z' });

  // The end is said in the user's time zone (the page's): 12:00 in Istanbul.
  const ended = await page.evaluate(() => {
    const d = new Date('2026-01-05T09:00:00Z');
    return `${d.getDate()} Ocak ${d.getFullYear()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  });

  const product = products[1];
  await openProduct(product.sku);
  await page.locator('#addProjectBtn').click();
  await page.locator('#projectPicker.on').waitFor();
  await page.locator('#projectPickerList').selectOption({ label: 'Moda Konut' });
  await page.locator('#projectPickerAdd').click();
  await page.locator('#workspaceConflict.on').waitFor({ timeout: 15000 });
  assert.equal(await text('#workspaceConflictTitle'), 'Marka erişim süresi doldu');
  assert.equal(await text('#workspaceConflictText'),
    `Nordvik Atelier ürününe erişiminiz sona erdi. Erişim ${ended} tarihinde sona erdi. Bekleyen proje veya favori işleminiz bu bilgisayarda korunuyor. Erişiminiz yenilendiğinde işlemi tekrar gönderebilirsiniz.`);
  assert.equal(await text('#workspaceConflictDetail'), `${product.name} · ${product.sku}`);
  assert.equal(await text('#workspaceUseRemote'), 'Marka erişimleri');
  assert.equal(await text('#workspaceUseLocal'), 'Erişimi yeniden kontrol et');
  assert.equal(await text('#workspaceSyncBadge'), 'Marka erişimi sona erdi');
  await shot(page, 'workspace-conflict-access.png');

  await page.locator('#workspaceUseLocal').click();
  await toast('Erişim hâlâ kapalı', `Erişim ${ended} tarihinde sona erdi.`);
  await setStatus({ status: 'active', expires_at: null });
  await page.locator('#workspaceUseLocal').click();
  await page.locator('#workspaceConflict').waitFor({ state: 'hidden', timeout: 15000 });
  await page.locator('#workspaceSyncBadge').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
});

test('an item of another brand of the user: its catalogue named, and the switch to it', async () => {
  await page.locator('#homeBtn').click();
  await openProjectWithItems('Moda Konut');
  const holder = page.locator('#grid .ws-placeholder').first();
  await holder.locator('.card-coll', { hasText: 'Lume Mobilya kataloğunda' }).waitFor();
  const itemId = await holder.getAttribute('data-item-id');
  const item = await stateOf((x) => window.tarn.state.workspace.items.find((i) => i.id === x), itemId);
  await shot(page, 'workspace-other-brand.png');

  // The administrator renames Lume: its items keep the name they were added
  // with, which no brand of deniz's bears now but Lume bore before, as this
  // computer saw: the card names Lume's catalogue by its new name, not that
  // access ended, and keeps the switch to Lume.
  await backend.control('POST', 'update', { table: 'brands', match: { slug: 'lume' }, set: { name: 'Lume Tasarım Evi' } });
  assert.equal(await page.evaluate(() => window.tarn.screens.refreshMemberships()), true);
  await page.locator('#homeBtn').click();
  await openProjectWithItems('Moda Konut');
  const renamed = page.locator(`#grid .ws-placeholder[data-item-id="${itemId}"]`);
  await renamed.locator('.card-coll', { hasText: 'Lume Tasarım Evi kataloğunda' }).waitFor();
  assert.equal(await renamed.locator('.ws-ph-switch').textContent(), 'Lume Tasarım Evi markasına geç');
  assert.equal(await page.locator('#grid .ws-placeholder .card-coll', { hasText: 'erişimi yok' }).count(), 0);
  // The grid is drawn again as the reload that opening the project started
  // comes back: that reload is waited for, and the card is found and
  // scrolled to in one step, so no new drawing comes between the two.
  await page.evaluate(() => window.tarn.screens.loadWorkspace());
  await page.evaluate((id) => document.querySelector(`#grid .ws-placeholder[data-item-id="${id}"]`)
    .scrollIntoView({ block: 'nearest' }), itemId);
  await shot(page, 'workspace-other-brand-renamed.png');

  // The switch enters Lume (its first entry here: the catalogue arrives with
  // its synchronisation), shows the same project and opens the item's product.
  await renamed.locator('.ws-ph-switch').click();
  await page.waitForFunction(() => window.tarn.state.brand?.slug === 'lume', null, { timeout: 30000 });
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await page.locator('#gridTitle', { hasText: 'Moda Konut' }).waitFor();
  await page.locator('#panelBody .panel-sku', { hasText: item.snapshot_sku }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(`#grid .card[data-item-id="${itemId}"]:not(.ws-placeholder)`).count(), 1);
  // Nordvik's items now name Nordvik's catalogue, read from this computer.
  await page.locator('#grid .ws-placeholder .card-coll', { hasText: 'Nordvik Atelier kataloğunda' }).first().waitFor();
  assert.equal(await page.locator('#grid .ws-placeholder .card-coll', { hasText: 'erişimi yok' }).count(), 0);
  // The rail counts Lume's favourites at once.
  const lume = await page.evaluate(() => window.tarn.state.products.map((p) => p.id));
  await railCount('favoritesCount', await favouritesIn(new Set(lume)));
  await shot(page, 'workspace-other-brand-entered.png');

  // And back: the Nordvik card's switch.
  await page.locator('#grid .ws-placeholder .ws-ph-switch', { hasText: 'Nordvik Atelier markasına geç' }).first().click();
  await page.waitForFunction(() => window.tarn.state.brand?.slug === 'nordvik' && window.tarn.state.view === 'project', null, { timeout: 30000 });
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await railCount('favoritesCount', await favouritesIn(new Set(products.map((p) => p.id))));
  assert.deepEqual(page.errors, []);
});
