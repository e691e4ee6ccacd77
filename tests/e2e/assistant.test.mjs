// The assistant Tarn AI in Chromium through browser mode, against the
// stand-in's demo catalogue and its tarn-ai function, as a user works it: the
// floating button after entering a brand (hidden in the Tarn Plugins view), a
// question answered with product cards after the pending dots, a card that
// opens its product, the standard answer's notice, a new chat, an inline
// deletion and a reload keeping the history, a brand change that drops a
// pending answer, a follow-up about another kind of product answered by its
// own terms, the picture-search entries shipped as "Yakında", and the
// release notes' start button. With the panel's switch served as on, a
// picture is loaded, framed and searched against a fake local service.
// Screenshots: tests/e2e/artifacts/assistant-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { newAppPage, signInToBrand, startBrowserSetup } from './lib/app.mjs';
import { shot } from './lib/page.mjs';
import { startFakeAiService } from './lib/fake-ai-service.mjs';
import { png, jpegSize } from './lib/png.mjs';

let setup;
let backend;
let app;
let browser;
let page;
let fake;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-assistant-'));
const EMAIL = 'deniz@tarn.local';

before(async () => {
  fake = await startFakeAiService();
  setup = await startBrowserSetup({ env: { KAVO_LOCAL_TEST: '1', TARN_AI_PILOT_BASE: fake.base } });
  ({ backend, app, browser } = setup);
  page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, EMAIL, 'Nordvik Atelier');
});
after(async () => {
  await setup?.stop();
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const modal = () => page.locator('#aiPilotModal');
const rows = () => page.locator('#aiPilotChat .ai-msg');

// A further page of the same signed-in program: the brand choice, Nordvik.
async function enterNordvik(p) {
  await p.goto(app.url);
  await p.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await p.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
}

async function openAssistant(p = page) {
  await p.locator('#aiPilotOpen').click();
  await p.locator('#aiPilotModal.on').waitFor();
}

// Sends a question and answers how long the pending row stayed on screen.
async function ask(question, p = page) {
  await p.locator('#aiChatInput').fill(question);
  const shown = p.evaluate(() => new Promise((resolve) => {
    const log = document.getElementById('aiPilotChat');
    let start = null;
    const watch = new MutationObserver(() => {
      const pending = log.querySelector('.ai-pending');
      if (pending && start === null) start = performance.now();
      if (!pending && start !== null) {
        watch.disconnect();
        resolve(performance.now() - start);
      }
    });
    watch.observe(log, { childList: true, subtree: true, attributes: true });
  }));
  await p.locator('#aiChatInput').press('Enter');
  return shown;
}

// The conversation shows its newest answer: the window's body has scrolled
// down to it (when the conversation is taller than the body), its top in view.
async function newestAnswerInView(p = page) {
  const view = await p.evaluate(() => {
    const body = document.querySelector('#aiPilotModal .ai-body');
    const b = body.getBoundingClientRect();
    const last = document.querySelector('#aiPilotChat').lastElementChild.getBoundingClientRect();
    return { scrollTop: body.scrollTop, tall: body.scrollHeight > body.clientHeight, top: last.top - b.top, height: b.height };
  });
  assert.ok(view.top >= 0 && view.top < view.height, JSON.stringify(view));
  if (view.tall) assert.ok(view.scrollTop > 0, JSON.stringify(view));
  return view;
}

test('the button shows after entering a brand and hides in the Tarn Plugins view', async () => {
  const btn = page.locator('#aiPilotOpen');
  await btn.waitFor();
  assert.equal(await btn.getAttribute('title'), 'Tarn AI sohbet asistanını aç');
  assert.equal(await page.evaluate(() => window.tarnAiPilotEnabled), true);
  assert.equal(await page.evaluate(() => window.tarnAiVisualEnabled), false);
  await page.locator('#pluginsBtn').click();
  await page.locator('#pluginsView').waitFor();
  assert.ok(!(await btn.isVisible()));
  await page.locator('#homeBtn').click();
  await btn.waitFor();
  // The brand choice (the brand switch) has no assistant: the button goes
  // with the library and comes back with the brand entered.
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  assert.ok(!(await btn.isVisible()));
  await shot(page, 'assistant-0-brand-choice.png');
  await page.evaluate(() => window.tarn.render());
  assert.ok(!(await btn.isVisible()));
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await btn.waitFor();
});

test('a question shows the dots, then product cards; a card opens its product', async () => {
  await openAssistant();
  await shot(page, 'assistant-welcome.png');
  // The picture-search entries ship switched off.
  assert.equal(await modal().getAttribute('data-visual-availability'), 'upcoming');
  for (const id of ['#aiStartVisual', '#aiStartMood']) {
    assert.match(await page.locator(id).textContent(), /Yakında/);
    assert.ok(await page.locator(id).isDisabled());
  }
  assert.ok(await page.locator('#aiChatAttach').isDisabled());
  assert.ok(await page.locator('#aiPilotFile').isDisabled());
  assert.ok(!(await page.locator('#aiPilotToolShell').isVisible()));

  const product = await page.evaluate(() => window.tarn.state.products.find((p) => p.materials.length && p.colors.length));
  const material = product.materials[0];
  const colour = product.colors[0];
  const waited = await ask(`${colour} ${material} ürün önerir misin?`);
  assert.ok(waited >= 1050, `pending row shown for ${waited} ms`);
  const cards = page.locator('#aiPilotChat .ai-card-product');
  await cards.first().waitFor();
  // Every card is a product of that material and colour.
  const skus = await cards.evaluateAll((c) => c.map((b) => b.dataset.sku));
  const fits = await page.evaluate(([list, m, c]) => list.every((sku) => {
    const p = window.tarn.state.products.find((x) => x.sku === sku);
    return p && p.materials.includes(m) && p.colors.includes(c);
  }), [skus, material, colour]);
  assert.ok(fits, skus.join(','));
  // Each card shows its product's picture, as the grid does.
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('#aiPilotChat .ai-card-product .ai-card-thumb')];
    return imgs.length === document.querySelectorAll('#aiPilotChat .ai-card-product').length
      && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, null, { timeout: 30000 });
  await newestAnswerInView();
  await shot(page, 'assistant-products.png');

  await cards.first().click();
  await modal().waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => window.tarn.state.selected), skus[0]);
  await page.locator('#panel.open').waitFor();
});

test('an unmatched question gets the standard answer with its notice', async () => {
  await openAssistant();
  await ask('Bugün hava nasıl olacak?');
  const note = page.locator('#aiPilotChat .ai-notice').last();
  await note.waitFor();
  assert.equal(await note.textContent(), 'AI bağlantısı henüz yapılandırılmamış. Standart yanıt gösteriliyor.');
  await shot(page, 'assistant-notice.png');
});

test('a new chat, an inline deletion and a reload keep the history', async () => {
  const titles = () => page.locator('#aiHistoryList .ai-thread-title').allTextContents();
  const firstTitle = (await titles())[0];
  await page.locator('#aiNewChat').click();
  assert.equal(await modal().getAttribute('data-chat-started'), 'false');
  await ask('Katalog nasıl yenilenir?');
  await page.locator('#aiPilotChat .ai-msg:not(.ai-pending)').nth(1).waitFor();
  assert.deepEqual((await titles()).slice(0, 2), ['Katalog nasıl yenilenir?', firstTitle]);

  // Deleting asks inline; "Vazgeç" keeps the thread, "Sil" removes it.
  const row = page.locator('#aiHistoryList .ai-thread').nth(1);
  await row.locator('.ai-thread-delete').click();
  assert.equal(await page.locator('.ai-confirm-text').textContent(), 'Sohbet silinsin mi?');
  await shot(page, 'assistant-delete.png');
  await page.locator('.ai-confirm-no').click();
  assert.equal((await titles()).length, 2);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'ai-thread-delete');
  await page.locator('#aiHistoryList .ai-thread').nth(1).locator('.ai-thread-delete').click();
  await page.locator('.ai-confirm-yes').click();
  assert.deepEqual(await titles(), ['Katalog nasıl yenilenir?']);

  await page.locator('#aiChatInput').fill('yarım kalan');
  await page.waitForTimeout(400);
  await enterNordvik(page);
  await page.locator('#aiPilotOpen').waitFor({ timeout: 30000 });
  await openAssistant();
  assert.deepEqual(await titles(), ['Katalog nasıl yenilenir?']);
  assert.equal(await rows().count(), 2);
  assert.equal(await page.locator('#aiChatInput').inputValue(), 'yarım kalan');
  const stored = await page.evaluate((email) => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('tarn-ai-history-v1:') && k.includes('nordvik'));
    return JSON.parse(localStorage.getItem(key));
  }, EMAIL);
  assert.equal(stored.version, 1);
  assert.equal(stored.threads.length, 1);
  assert.equal(stored.threads[0].messages.length, 2);
  await page.locator('#aiChatInput').fill('');
});

test('changing brand while an answer is pending drops it', async () => {
  await backend.control('POST', 'faults', { path: '/functions/v1/tarn-ai', delay_ms: 8000, count: 1 });
  await page.locator('#aiChatInput').fill('Deri koltuk var mı?');
  await page.locator('#aiChatInput').press('Enter');
  await page.locator('#aiPilotChat .ai-pending').waitFor();
  await page.locator('#aiPilotClose').click();
  // Another brand through the brand switch.
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandGrid button', { hasText: 'Lume' }).click();
  await page.waitForFunction(() => window.tarn.state.brand && window.tarn.state.brand.slug === 'lume', null,
    { timeout: 20000 });
  // The answer arrives while Lume is open.
  await page.waitForTimeout(8500);
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.waitForFunction(() => window.tarn.state.brand && window.tarn.state.brand.slug === 'nordvik', null,
    { timeout: 20000 });
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await openAssistant();
  assert.equal(await page.locator('#aiPilotChat .ai-pending').count(), 0);
  // The answer to the dropped question was not stored.
  const last = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith('tarn-ai-history-v1:') && k.includes('nordvik'));
    const h = JSON.parse(localStorage.getItem(key));
    return h.threads.find((t) => t.id === h.activeId).messages.map((m) => m.role + ':' + m.text);
  });
  assert.equal(last.at(-1), 'user:Deri koltuk var mı?');
  await page.locator('#aiPilotClose').click();
});

test('a follow-up about another kind of product is answered by its own terms; the example names the panel button', async () => {
  await openAssistant();
  await page.locator('#aiNewChat').click();
  const cards = () => page.locator('#aiPilotChat .ai-msg').last().locator('.ai-card-product');
  const skusOf = async () => cards().evaluateAll((c) => c.map((b) => b.dataset.sku));
  const products = await page.evaluate(() => window.tarn.state.products.map((p) => ({
    sku: p.sku, category: p.category, collection: p.collection, materials: p.materials, w: p.w, h: p.h,
  })));
  const fitting = (fits) => products.filter(fits).map((p) => p.sku);
  // The answer lists the fitting products, at most twelve of them.
  const listsOnly = async (expected) => {
    const shown = await skusOf();
    assert.equal(shown.length, Math.min(12, expected.length), shown.join(','));
    for (const sku of shown) assert.ok(expected.includes(sku), sku);
  };

  await ask("120 cm'den dar kadife koltuk");
  await cards().first().waitFor();
  const armchairs = fitting((p) => p.category === 'Koltuk' && p.materials.includes('Kadife') && p.w <= 120);
  await listsOnly(armchairs);

  // The cabinets' question drops the velvet and the width of the armchairs.
  await ask("Tundra koleksiyonunda 100 cm'den yüksek dolap");
  const last = page.locator('#aiPilotChat .ai-msg').last();
  await page.waitForFunction(() => !document.querySelector('#aiPilotChat .ai-pending'));
  assert.doesNotMatch(await last.textContent(), /yalnızca katalog aramalarını/);
  const cabinets = fitting((p) => p.collection === 'Tundra' && p.category === 'Dolap' && p.h >= 100);
  assert.ok(cabinets.length > 0, 'the demo has tall Tundra cabinets');
  await listsOnly(cabinets);
  assert.ok((await newestAnswerInView()).tall, 'three answers fill more than the window');
  await shot(page, 'assistant-follow-up.png');

  await page.locator('.ai-example', { hasText: "3ds Max'e nasıl aktarırım?" }).click();
  await page.waitForFunction(() => !document.querySelector('#aiPilotChat .ai-pending')
    && document.querySelectorAll('#aiPilotChat .ai-msg').length >= 6);
  assert.match(await page.locator('#aiPilotChat .ai-msg').last().textContent(), /“Sahneye çek”/);
  await newestAnswerInView();
  // Scrolled up to read while the answer is pending, the user stays there
  // when it comes.
  const answered = ask('Katalog nasıl yenilenir?');
  await page.locator('#aiPilotChat .ai-pending').waitFor();
  await page.locator('#aiPilotModal .ai-body').evaluate((b) => { b.scrollTop = 0; });
  await answered;
  assert.equal(await page.locator('#aiPilotModal .ai-body').evaluate((b) => b.scrollTop), 0);
  await page.locator('#aiPilotClose').click();
  await modal().waitFor({ state: 'hidden' });
});

test('the picture-search entries and the attach button do nothing while switched off', async () => {
  await openAssistant();
  await page.locator('#aiNewChat').click();
  await page.locator('#aiStartVisual').click({ force: true });
  await page.locator('#aiChatAttach').click({ force: true });
  assert.equal(await modal().getAttribute('data-tools-open'), 'false');
  assert.equal(await page.locator('#aiPilotStatus').textContent(), '');
  await page.locator('#aiPilotClose').click();
});

test('the release notes\' start button opens the assistant', async () => {
  // A page on which the notes count as read until the brand is open; then
  // they become due and the session's signal brings them up.
  const fresh = await newAppPage(browser, { width: 1360, height: 900 });
  await fresh.context().addInitScript(() => {
    window.__notesRead = true;
    const get = Storage.prototype.getItem;
    Storage.prototype.getItem = function getItem(key) {
      return window.__notesRead && String(key).startsWith('tarn-release-seen:') ? '1' : get.call(this, key);
    };
  });
  await enterNordvik(fresh);
  await fresh.locator('#aiPilotOpen').waitFor();
  await fresh.evaluate(() => {
    window.__notesRead = false;
    window.dispatchEvent(new Event('tarn:session-ready'));
  });
  await fresh.locator('#releaseNotes.on').waitFor({ timeout: 20000 });
  assert.match(await fresh.locator('#releaseNotesStart').textContent(), /^Tarn AI'yi keşfet/);
  await fresh.locator('#releaseNotesStart').click();
  await fresh.locator('#aiPilotModal.on').waitFor();
  await shot(fresh, 'assistant-from-notes.png');
  assert.deepEqual(fresh.errors, []);
  await fresh.context().close();
});

test('with the switch served as on: a picture, a dropped 9-pixel frame, a search and the limits', async () => {
  const on = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await on.route('**/app/assistant/visual-switch.js', (route) => route.fulfill({
    contentType: 'text/javascript', body: 'export const VISUAL_SEARCH_AVAILABLE = true;\n',
  }));
  await enterNordvik(on);
  await on.waitForFunction(() => window.tarnAiVisualEnabled === true);
  const ids = await on.evaluate(() => window.tarn.state.products.slice(0, 2).map((p) => p.id));
  fake.answers['/search'].body = { results: ids, message: 'Benzer ürünler:' };
  await openAssistant(on);
  assert.equal(await on.locator('#aiPilotModal').getAttribute('data-visual-availability'), null);
  // An empty chat opens with the panel; the other entry switches the mode
  // and keeps it open, the selected one again closes it.
  const tools = () => on.locator('#aiPilotModal').getAttribute('data-tools-open');
  assert.equal(await tools(), 'true');
  await on.locator('#aiStartMood').click();
  assert.equal(await on.locator('#aiPilotModal').getAttribute('data-mode'), 'moodboard');
  assert.equal(await on.locator('#aiPilotDropTitle').textContent(), 'Mekân görselini sürükleyin veya seçin');
  assert.equal(await tools(), 'true');
  await on.locator('#aiStartMood').click();
  assert.equal(await tools(), 'false');
  await on.locator('#aiStartVisual').click();
  assert.equal(await tools(), 'true');
  assert.equal(await on.locator('#aiPilotModal').getAttribute('data-mode'), 'visual');

  const file = (name, bytes) => {
    const p = path.join(scratch, name);
    writeFileSync(p, bytes);
    return p;
  };
  const status = () => on.locator('#aiPilotStatus').textContent();
  // 8 MiB is the limit of the file; a picture above 25,000,000 pixels is refused.
  await on.locator('#aiPilotFile').setInputFiles(file('big.png', Buffer.alloc(8 * 1024 * 1024 + 1)));
  assert.equal(await status(), 'JPG, PNG veya WebP seçin; en fazla 8 MB.');
  await on.locator('#aiPilotFile').setInputFiles(file('huge.png', png(6000, 4200, [180, 120, 80])));
  await on.waitForFunction(() => document.getElementById('aiPilotStatus').textContent === 'Görsel çözünürlüğü çok yüksek.',
    null, { timeout: 20000 });

  await on.locator('#aiPilotFile').setInputFiles(file('room.PNG', png(2400, 1200, [180, 120, 80], [60, 70, 60])));
  await on.locator('#aiPilotPreview').waitFor();
  assert.equal(await status(), 'Görsel hazır.');
  // A frame 9 canvas pixels wide is dropped on release: the whole picture is sent.
  const box = await on.locator('#aiPilotCanvas').boundingBox();
  const k = box.width / 600;
  await on.mouse.move(box.x + 200 * k, box.y + 150 * k);
  await on.mouse.down();
  await on.mouse.move(box.x + 209 * k, box.y + 250 * k, { steps: 4 });
  await on.mouse.up();
  await shot(on, 'assistant-visual-ready.png');
  await on.locator('#aiPilotSearch').click();
  await on.locator('#aiPilotChat .ai-card-product').first().waitFor();
  const sent = fake.received['/search'].at(-1);
  assert.equal(sent.brand, 'nordvik');
  assert.equal(sent.mode, 'visual');
  assert.deepEqual(jpegSize(Buffer.from(sent.image_base64, 'base64')), { w: 1600, h: 800 });
  assert.equal(fake.received['/index'].at(-1).brand, 'nordvik');
  assert.equal(await status(), '2 öneri hazır.');
  await on.locator('#aiPilotChat .ai-msg-image').first().waitFor();
  await shot(on, 'assistant-visual-results.png');
  assert.deepEqual(on.errors, []);
  await on.context().close();
});
