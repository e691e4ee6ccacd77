// The collections console in Chromium against browser mode and the stand-in
// with its demo, as an administrator uses it on Lume Mobilya (collections
// Ada and Mira): a new collection with a hero on the home page, its hero
// replaced and shown at once, a rename followed by the main window's filter,
// a row dragged to the top (a 5 px move stays a click) and the home page's
// order following, a delete after its question, and a hero picture still
// being checked when "Ekle" is pressed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { writeFileSync } from 'node:fs';
import {
  repoRoot, startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand, tempHome, dialogScript,
} from './lib/app.mjs';
import { commandLog, shot, waitForToast, until } from './lib/page.mjs';

const ADMIN = 'admin@tarn.local';
const NEW_HERO = path.join(repoRoot, 'desktop/icons/128x128@2x.png');

let backend;
let app;
let home;
let browser;
let page;
let sent;
let firstHero;

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  home = tempHome();
  app = await startBrowserMode({ home, env: { ...backend.env, TARN_DIALOG_SCRIPT: dialogScript(home, []) } });
  browser = await launchChromium();
  // The first hero: Ada's own picture from the public bucket.
  const brand = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'lume' } })).body[0];
  const ada = (await backend.control('POST', 'select', { table: 'collections', match: { brand_id: brand.id, name: 'Ada' } })).body[0];
  const res = await fetch(`${backend.url}/storage/v1/object/public/collection-heroes/${ada.hero_image_path}`);
  assert.equal(res.status, 200);
  firstHero = path.join(home.home, 'ilk-hero.webp');
  writeFileSync(firstHero, Buffer.from(await res.arrayBuffer()));

  page = await newAppPage(browser, { width: 1360, height: 900 });
  sent = commandLog(page);
  await signInToBrand(page, app, backend, ADMIN, 'Lume Mobilya');
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
});

const console_ = () => page.locator('#collAdmin');
const row = (name) => page.locator('#collAdminList .cad-row', { has: page.locator('.cad-name', { hasText: new RegExp(`^${name}$`) }) });
const rowNames = () => page.locator('#collAdminList .cad-name').allTextContents();
const homeOrder = () => page.locator('#homeFlow .coll-section').evaluateAll((s) => s.map((e) => e.dataset.collection));
const heroImage = (name) =>
  page.locator(`#homeFlow .coll-section[data-collection="${name}"] .coll-hero`).evaluate((h) => h.style.backgroundImage);

// The home page builds its collection flow as it is scrolled: scrolls on
// until the collection's section is there.
async function homeSection(name) {
  const section = page.locator(`#homeFlow .coll-section[data-collection="${name}"]`);
  for (let i = 0; i < 40 && (await section.count()) === 0; i += 1) {
    await page.locator('#homeFlow .home-end').scrollIntoViewIfNeeded().catch(() => {});
    await page.waitForTimeout(150);
  }
  await section.scrollIntoViewIfNeeded();
  return section;
}

async function openConsole() {
  await page.locator('#collAdminBtn').click();
  await console_().locator('.cad-row').first().waitFor();
  assert.equal(await page.locator('#collAdminBrand').inputValue(), 'lume');
}
async function closeConsole() {
  await page.locator('#collAdminClose').click();
  await console_().waitFor({ state: 'hidden' });
}

test('a new collection with a hero reaches the home page once it has a product', async () => {
  assert.equal(await page.locator('#collAdminBtn').isVisible(), true);
  await openConsole();
  assert.deepEqual(await rowNames(), ['Ada', 'Mira']);
  await row('Ada').locator('.cad-thumb img').waitFor();
  assert.equal(await row('Ada').locator('.cad-thumb').getAttribute('title'), 'Hero görselini değiştir');

  // A blank name asks for one without calling the back end.
  await page.locator('#collAdminAdd').click();
  assert.equal(await page.locator('#collAdminErr').textContent(), 'Koleksiyon adı gerekli');
  assert.equal(sent.filter((c) => c.name === 'admin_create_collection').length, 0);

  // A file that is no picture is refused when it is chosen, before any
  // collection is created for it.
  await page.locator('#collAdminName').fill('  Yeni Seri ');
  const notPicture = path.join(home.home, 'metin.jpg');
  writeFileSync(notPicture, 'bu bir görsel değil\n');
  dialogScript(home, [notPicture]);
  await page.locator('#collAdminHeroPick').click();
  await page.locator('#collAdminErr', { hasText: 'Görsel seçilemedi' }).waitFor();
  assert.equal(await page.locator('#collAdminErr').textContent(),
    'Görsel seçilemedi: Dosya bir görsel değil; PNG, JPEG ya da WebP olmalı');
  assert.equal(await page.locator('#collAdminPending').isHidden(), true);
  await shot(page, 'collections-console-not-a-picture.png');

  dialogScript(home, [firstHero]);
  await page.locator('#collAdminHeroPick').click();
  await page.locator('#collAdminPending').waitFor();
  assert.equal(await page.locator('#collAdminPendingPath').textContent(), firstHero);
  await shot(page, 'collections-console-pending-hero.png');
  await page.locator('#collAdminName').press('Enter');
  await waitForToast(page, 'Koleksiyon eklendi');
  await row('Yeni Seri').locator('.cad-thumb img').waitFor();
  assert.deepEqual(await rowNames(), ['Ada', 'Mira', 'Yeni Seri']);
  assert.equal(await page.locator('#collAdminPending').isHidden(), true);
  assert.equal(await page.locator('#collAdminName').inputValue(), '');
  const upload = sent.find((c) => c.name === 'admin_upload_collection_hero');
  assert.equal(upload.args.brand, 'lume');
  assert.equal(upload.args.imagePath, firstHero);
  await shot(page, 'collections-console-added.png');
  await closeConsole();

  // Only collections with products show: two Ada pieces move into it.
  const brand = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'lume' } })).body[0];
  const ada = (await backend.control('POST', 'select', { table: 'products', match: { brand_id: brand.id, collection: 'Ada' } })).body;
  for (const p of ada.slice(0, 2)) {
    await backend.control('POST', 'update', { table: 'products', match: { id: p.id }, set: { collection: 'Yeni Seri' } });
  }
  await page.locator('#syncBtn').click();
  await waitForToast(page, 'Katalog yenilendi');
  await page.locator('#homeBtn').click();
  await (await homeSection('Yeni Seri')).locator('.coll-hero:not(.no-pic)').waitFor();
  assert.deepEqual(await homeOrder(), ['Ada', 'Mira', 'Yeni Seri']);
  await shot(page, 'collections-home-new-hero.png');
});

test('a replaced hero shows at once', async () => {
  await homeSection('Yeni Seri');
  // The hero uploaded with the new collection raised the revision once.
  const before = await heroImage('Yeni Seri');
  assert.match(before, /[?&]v=1"/);
  await openConsole();
  dialogScript(home, [NEW_HERO]);
  await row('Yeni Seri').locator('button', { hasText: 'Görsel' }).click();
  await waitForToast(page, 'Hero görseli güncellendi');
  await row('Yeni Seri').locator('.cad-thumb img').waitFor();
  await closeConsole();
  await homeSection('Yeni Seri');
  // The home page asks for the hero again and shows it under a new address.
  await page.waitForFunction(() => /[?&]v=2"/.test(
    document.querySelector('#homeFlow .coll-section[data-collection="Yeni Seri"] .coll-hero')?.style.backgroundImage || ''));
  const shown = await page.evaluate(async () => {
    const src = document.querySelector('#homeFlow .coll-section[data-collection="Yeni Seri"] .coll-hero')
      .style.backgroundImage.slice(5, -2);
    const img = new Image();
    img.src = src;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  });
  assert.deepEqual(shown, [256, 256]);
  await homeSection('Yeni Seri');
  await shot(page, 'collections-home-replaced-hero.png');
});

test('a rename: Escape keeps the console open, the filter follows the new name', async () => {
  // The grid filtered on the collection first.
  await page.locator('#railBody .rail-item', { has: page.locator('.rail-label', { hasText: /^Yeni Seri$/ }) }).click();
  await openConsole();
  await row('Yeni Seri').locator('button', { hasText: 'Ad' }).click();
  const field = console_().locator('.cad-rename');
  assert.equal(await field.inputValue(), 'Yeni Seri');
  await field.fill('Vazgeçilen');
  await field.press('Escape');
  assert.equal(await console_().isVisible(), true);
  await row('Yeni Seri').waitFor();

  await row('Yeni Seri').locator('button', { hasText: 'Ad' }).click();
  await field.fill('  Yeni Seri Plus ');
  await field.press('Enter');
  await row('Yeni Seri Plus').waitFor();
  const rename = sent.find((c) => c.name === 'admin_rename_collection');
  assert.equal(rename.args.name, 'Yeni Seri Plus');
  await closeConsole();
  const pressed = page.locator('#railBody .rail-item[aria-pressed="true"]', { has: page.locator('.rail-label', { hasText: /^Yeni Seri Plus$/ }) });
  await pressed.waitFor();
  // The catalogue synchronisation brings the products' new collection too.
  await page.waitForFunction(() => !document.querySelector('#footSync')?.textContent.includes('senkron ediliyor'));
  await pressed.waitFor();
  assert.equal(await page.locator('#railBody .rail-label', { hasText: /^Yeni Seri$/ }).count(), 0);
  assert.equal(await page.locator('#grid .card').count(), 2);
  await shot(page, 'collections-renamed-filter.png');
  await page.locator('#homeBtn').click();
});

test('dragging a row to the top changes the home page, a 5 px move stays a click', async () => {
  await openConsole();
  const reorders = () => sent.filter((c) => c.name === 'admin_reorder_collections');

  // A press on the row's name moved 5 px is a click: nothing is saved.
  const name = await row('Mira').locator('.cad-name').boundingBox();
  await page.mouse.move(name.x + 10, name.y + name.height / 2);
  await page.mouse.down();
  await page.mouse.move(name.x + 10, name.y + name.height / 2 + 5, { steps: 3 });
  assert.equal(await row('Mira').evaluate((r) => r.classList.contains('dragging')), false);
  await page.mouse.up();
  assert.equal(reorders().length, 0);

  // The last row by its handle to the top.
  const handle = await row('Yeni Seri Plus').locator('.cad-handle').boundingBox();
  const top = await row('Ada').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  assert.equal(await row('Yeni Seri Plus').evaluate((r) => r.classList.contains('dragging')), true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('coll-sorting')), true);
  await page.mouse.move(handle.x + handle.width / 2, top.y + 4, { steps: 12 });
  await page.waitForTimeout(250);
  await shot(page, 'collections-console-dragging.png');
  await page.mouse.up();
  await page.waitForFunction(() => !document.documentElement.classList.contains('coll-sorting'));
  assert.deepEqual(await rowNames(), ['Yeni Seri Plus', 'Ada', 'Mira']);
  await until('the reorder', () => reorders().length === 1);
  assert.equal(reorders()[0].args.orderedIds.length, 3);
  await closeConsole();
  await page.waitForFunction(() => document.querySelector('#homeFlow .coll-section')?.dataset.collection === 'Yeni Seri Plus');
  assert.deepEqual(await homeOrder(), ['Yeni Seri Plus', 'Ada', 'Mira']);
  await shot(page, 'collections-home-reordered.png');

  // Released in its old place: nothing is saved.
  await openConsole();
  const ada = await row('Ada').locator('.cad-handle').boundingBox();
  await page.mouse.move(ada.x + 4, ada.y + 4);
  await page.mouse.down();
  await page.mouse.move(ada.x + 4, ada.y + 12, { steps: 3 });
  await page.mouse.up();
  assert.equal(reorders().length, 1);
});

test('a delete asks first and the collection leaves the home page', async () => {
  await row('Mira').locator('button', { hasText: 'Sil' }).click();
  const question = page.locator('.confirm-modal.on');
  await question.waitFor();
  assert.equal(await question.locator('.confirm-text').textContent(),
    '"Mira" koleksiyonu silinsin mi? Ürünler etkilenmez, yalnızca anasayfa akışından kalkar.');
  await shot(page, 'collections-delete-question.png');
  await question.locator('button', { hasText: 'Vazgeç' }).click();
  assert.deepEqual(await rowNames(), ['Yeni Seri Plus', 'Ada', 'Mira']);

  await row('Mira').locator('button', { hasText: 'Sil' }).click();
  await page.locator('.confirm-modal.on button', { hasText: 'Sil' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#collAdminList .cad-row').length === 2);
  assert.deepEqual(await rowNames(), ['Yeni Seri Plus', 'Ada']);
  await closeConsole();
  assert.deepEqual(await homeOrder(), ['Yeni Seri Plus', 'Ada']);
  assert.deepEqual(page.errors, []);
});

// Holds the next call of `command` until the returned `release` is called;
// `reached()` tells whether the page has sent it.
async function holdNext(command) {
  let release;
  const gate = new Promise((r) => { release = r; });
  let reached = false;
  await page.route(`**/ipc/${command}`, async (route) => {
    reached = true;
    await gate;
    await route.continue();
  }, { times: 1 });
  return { release, reached: () => reached };
}

test('"Ekle" waits for a hero still being checked; a hero not stored is never a plain success', async () => {
  // Every toast title shown from here on.
  await page.evaluate(() => {
    window.__collToasts = [];
    const title = document.querySelector('#toast .toast-title');
    new MutationObserver(() => window.__collToasts.push(title.textContent)).observe(title, { childList: true });
  });
  const toasts = () => page.evaluate(() => window.__collToasts);
  const creates = () => sent.filter((c) => c.name === 'admin_create_collection');
  const uploads = () => sent.filter((c) => c.name === 'admin_upload_collection_hero');
  const add = page.locator('#collAdminAdd');
  await openConsole();

  // A large picture is still being checked when "Ekle" is pressed: the
  // collection waits for it and is made with it.
  let check = await holdNext('admin_check_collection_hero');
  await page.locator('#collAdminName').fill('Büyük Görsel');
  dialogScript(home, [NEW_HERO]);
  await page.locator('#collAdminHeroPick').click();
  await until('the hero check', check.reached);
  await page.locator('#collAdminPending', { hasText: 'Görsel denetleniyor…' }).waitFor();
  const createsBefore = creates().length;
  await add.click();
  await page.locator('#collAdminAdd', { hasText: 'Görsel denetleniyor…' }).waitFor();
  assert.equal(await add.isDisabled(), true);
  assert.equal(creates().length, createsBefore);
  await shot(page, 'collections-console-hero-checking.png');
  check.release();
  await waitForToast(page, 'Koleksiyon eklendi');
  await row('Büyük Görsel').locator('.cad-thumb img').waitFor();
  assert.equal(uploads().at(-1).args.imagePath, NEW_HERO);
  assert.equal(uploads().at(-1).args.collectionId, await row('Büyük Görsel').getAttribute('data-id'));
  assert.equal(await page.locator('#collAdminPending').isHidden(), true);
  assert.deepEqual([await add.textContent(), await add.isDisabled()], ['Ekle', false]);

  // A picture refused while "Ekle" waits: no collection, the reason shown.
  const notPicture = path.join(home.home, 'buyuk.png');
  writeFileSync(notPicture, 'bu da bir görsel değil\n');
  check = await holdNext('admin_check_collection_hero');
  await page.locator('#collAdminName').fill('Reddedilen');
  dialogScript(home, [notPicture]);
  await page.locator('#collAdminHeroPick').click();
  await until('the hero check', check.reached);
  await add.click();
  await page.locator('#collAdminAdd', { hasText: 'Görsel denetleniyor…' }).waitFor();
  check.release();
  await page.locator('#collAdminErr', { hasText: 'Görsel seçilemedi' }).waitFor();
  assert.deepEqual([await add.textContent(), await add.isDisabled()], ['Ekle', false]);
  assert.equal(creates().length, createsBefore + 1);
  assert.equal(await page.locator('#collAdminName').inputValue(), 'Reddedilen');
  assert.equal(await page.locator('#collAdminPending').isHidden(), true);

  // The hero's upload fails after the collection was made: the line says
  // both, and no "Koleksiyon eklendi" toast claims more.
  dialogScript(home, [firstHero]);
  await page.locator('#collAdminHeroPick').click();
  await page.locator('#collAdminPending', { hasText: 'Seçilen görsel:' }).waitFor();
  const refusal = "hero görsel yüklenemedi (413 Payload Too Large) — görsel 5 MB'lık koleksiyon hero sınırını aşıyor: ";
  await page.route('**/ipc/admin_upload_collection_hero',
    (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(refusal) }), { times: 1 });
  const toastsBefore = (await toasts()).length;
  await page.locator('#collAdminName').fill('Görselsiz Kalan');
  await add.click();
  await page.locator('#collAdminErr', { hasText: 'Koleksiyon eklendi ama görsel yüklenemedi' }).waitFor();
  // The refusal said in words: its own hint, without the status.
  assert.equal(await page.locator('#collAdminErr').textContent(),
    "Koleksiyon eklendi ama görsel yüklenemedi: hero görsel yüklenemedi — görsel 5 MB'lık koleksiyon hero sınırını aşıyor");
  await row('Görselsiz Kalan').waitFor();
  assert.deepEqual((await toasts()).slice(toastsBefore), []);
  await shot(page, 'collections-console-hero-not-stored.png');

  // A row's own hero: while it uploads, its button says so and takes no
  // second click.
  const upload = await holdNext('admin_upload_collection_hero');
  dialogScript(home, [firstHero]);
  const heroButton = row('Büyük Görsel').locator('.cad-actions button').first();
  await heroButton.click();
  await until('the upload', upload.reached);
  await row('Büyük Görsel').locator('button', { hasText: 'Görsel yükleniyor…' }).waitFor();
  assert.equal(await heroButton.isDisabled(), true);
  assert.equal(await row('Büyük Görsel').locator('.cad-thumb').isDisabled(), true);
  await shot(page, 'collections-console-row-hero-uploading.png');
  const uploadsBefore = uploads().length;
  await row('Büyük Görsel').locator('.cad-thumb').dispatchEvent('click');
  upload.release();
  await waitForToast(page, 'Hero görseli güncellendi');
  assert.equal(uploads().length, uploadsBefore);
  await row('Büyük Görsel').locator('button', { hasText: /^Görsel$/ }).waitFor();
  await closeConsole();
  assert.deepEqual(page.errors, []);
});

// Drags the named row by its handle above the first row and lets go.
async function dragToTop(name) {
  const handle = await row(name).locator('.cad-handle').boundingBox();
  const top = await page.locator('#collAdminList .cad-row').first().boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, top.y + 4, { steps: 12 });
  await page.waitForTimeout(250);
  await page.mouse.up();
  await page.waitForFunction(() => !document.documentElement.classList.contains('coll-sorting'));
}

test('an order dragged after another session reordered the collections is not written; a refused order says why', async () => {
  const reorders = () => sent.filter((c) => c.name === 'admin_reorder_collections');
  await openConsole();
  const shown = await rowNames();
  assert.ok(shown.length >= 2, JSON.stringify(shown));
  const ids = await page.locator('#collAdminList .cad-row').evaluateAll((rs) => rs.map((r) => r.dataset.id));

  // Another administrator turns the order round while this console shows it.
  for (const [i, id] of [...ids].reverse().entries()) {
    const r = await backend.control('POST', 'update', { table: 'collections', match: { id }, set: { sort_order: i } });
    assert.equal(r.status, 200, JSON.stringify(r.body));
  }
  const before = reorders().length;
  await dragToTop(shown[1]);
  const err = page.locator('#collAdminErr');
  await err.filter({ hasText: 'başka bir oturumda değiştirildi' }).waitFor();
  // Nothing written over the other's order; the console shows it.
  assert.equal(reorders().length, before);
  await until('the order read again', async () => JSON.stringify(await rowNames()) === JSON.stringify([...shown].reverse()));
  const stored = [];
  for (const id of ids) stored.push((await backend.control('POST', 'select', { table: 'collections', match: { id } })).body[0]);
  stored.sort((a, b) => a.sort_order - b.sort_order);
  assert.deepEqual(stored.map((c) => c.name), [...shown].reverse());
  await shot(page, 'collections-order-moved-elsewhere.png');

  // Dragged again on the order now shown: written.
  const now = await rowNames();
  await dragToTop(now[1]);
  await until('the reorder', () => reorders().length === before + 1);
  // The earlier reason goes once the written order is answered.
  await until('the reason gone', () => err.isHidden());
  assert.equal(reorders().length, before + 1);

  // A reorder the back end refuses: the rows return to its order and the
  // reason stays under them.
  await page.route('**/ipc/admin_reorder_collections', (route) => route.fulfill({
    status: 422, contentType: 'application/json', body: JSON.stringify('sıralama kaydedilemedi (500 Internal Server Error): boom'),
  }), { times: 1 });
  const order = await rowNames();
  await dragToTop(order[1]);
  await err.filter({ hasText: 'Sıralama kaydedilemedi' }).waitFor();
  await until('the order read again', async () => JSON.stringify(await rowNames()) === JSON.stringify(order));
  await page.waitForTimeout(500);
  assert.equal(await err.isVisible(), true);
  await closeConsole();
  assert.deepEqual(page.errors, []);
});
