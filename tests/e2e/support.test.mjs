// The support window in Chromium through browser mode against the stand-in's
// demo, as users work it: deniz opens "Destek", types a subject (the draft is
// saved), is refused a GIF and a file that only claims to be a PNG, chooses
// a PNG screenshot, ticks the technical details and sends; the ticket shows
// under "Kayıtlarım" with its description as text, its screenshot and a
// thread whose messages say who wrote them ("Siz", "Destek") and when. A second ticket's
// screenshot upload is refused by the stand-in: its head says the image
// waits, and the retry sends it later. The settings window's diagnostics
// report shows in the list with its summary and the raw report. The
// administrator sees "Tüm kayıtlar" and changes a status. The form speaks
// Turkish only (its file choice, which in browser mode is the program's file
// dialog, and its refused fields) and the window keeps
// its head in place while its tabs and messages change its height.
// Screenshots: tests/e2e/artifacts/support-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand, tempHome } from './lib/app.mjs';
import { shot, toastIs, clearToast, commandLog, fieldMessage } from './lib/page.mjs';
import { png } from './lib/png.mjs';

let backend;
let browser;
const apps = [];

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  for (const { app, home } of apps) {
    await app.stop();
    home.remove();
  }
  await backend?.stop();
});

async function newApp() {
  const home = tempHome();
  const app = await startBrowserMode({ home, env: backend.env });
  apps.push({ app, home });
  return app;
}

// Opens the window and waits until its form holds the stored draft (till
// then it takes no typing).
async function openSupport(page) {
  await page.locator('#supportBtn').click();
  await page.waitForFunction(() => document.getElementById('supportModal').classList.contains('on'));
  await page.locator('#supportForm:not([hidden]):not([aria-busy="true"])').waitFor();
}

const card = (page, subject) => page.locator('#supportTickets .sup-ticket', {
  has: page.locator('.sup-ticket-subject', { hasText: subject }),
});

test('a designer files tickets, follows them, and retries a waiting screenshot', async () => {
  const app = await newApp();
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');

  // The button sits in the rail after the favourites.
  assert.equal(await page.evaluate(() => document.getElementById('favoritesBtn').nextElementSibling?.id), 'supportBtn');
  await openSupport(page);
  assert.equal(await page.locator('#supportListTab').textContent(), 'Kayıtlarım');
  assert.equal(await page.locator('#supportCategory').inputValue(), 'product');
  // The workspace's projects are offered once the workspace screens are
  // there; until then only "Seçilmedi".
  assert.equal(await page.locator('#supportProject option').first().textContent(), 'Seçilmedi');

  // Typing saves the draft after a pause.
  await page.locator('#supportSubject').fill('Koltuk modeli açılmıyor');
  await page.locator('#supportDraftStatus', { hasText: 'Taslak bu bilgisayarda kaydedildi.' }).waitFor();

  // A GIF is refused; a PNG shows its preview.
  await page.locator('#supportImage').setInputFiles({
    name: 'ekran.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a\x01\x00\x01\x00', 'binary'),
  });
  await toastIs(page, 'Görsel geçersiz', 'PNG, JPEG veya WebP; en fazla 5 MB.');
  assert.equal(await page.locator('#supportImagePreview').isHidden(), true);
  // So is a file that only claims to be a picture: refused at the field,
  // with no preview and nothing held.
  await clearToast(page);
  await page.locator('#supportImage').setInputFiles({
    name: 'ekran.png', mimeType: 'image/png', buffer: Buffer.from('Bu bir ekran görüntüsü değil.'),
  });
  await toastIs(page, 'Görsel geçersiz', 'PNG, JPEG veya WebP; en fazla 5 MB.');
  assert.equal(await fieldMessage(page, '#supportImagePick'), 'PNG, JPEG veya WebP; en fazla 5 MB.');
  assert.equal(await page.locator('#supportImagePreview').isHidden(), true);
  assert.equal(await page.locator('#supportImageName').textContent(), 'Dosya seçilmedi');
  await page.locator('#supportImage').setInputFiles({
    name: 'ekran.png', mimeType: 'image/png', buffer: png(320, 180, [190, 160, 90], [60, 70, 60]),
  });
  await page.locator('#supportImagePreview:not([hidden])').waitFor();

  // The technical details show what is sent.
  await page.locator('#supportDiagnostics').check();
  await page.locator('#supportDiagnosticsPreview:not([hidden])').waitFor();
  assert.match(await page.locator('#supportDiagnosticsPreview').textContent(), /"operating_system": "linux"/);

  const markup = 'Sahneye <b>aktarınca</b> <img src=x onerror="window.hacked=1"> boş kalıyor.';
  await page.locator('#supportDescription').fill(markup);
  await shot(page, 'support-1-form.png');

  await page.locator('#supportSubmit').click();
  await toastIs(page, 'Destek kaydı oluşturuldu', 'Koltuk modeli açılmıyor');
  const first = card(page, 'Koltuk modeli açılmıyor');
  await first.waitFor();
  assert.match(await first.locator('.sup-ticket-meta').textContent(), /^Yeni · \d{2}\.\d{2}\.\d{4}$/);
  await shot(page, 'support-2-list.png');

  // The ticket opened: the description as text, the screenshot on request,
  // the messages and a reply.
  await first.locator('.sup-ticket-head').click();
  const detail = first.locator('.sup-ticket-detail');
  assert.equal(await detail.locator('.sup-desc').textContent(), markup);
  assert.equal(await detail.locator('.sup-desc b, .sup-desc img').count(), 0);
  await detail.locator('button', { hasText: 'Ekran görüntüsünü göster' }).click();
  await detail.locator('img.sup-attachment[alt="Destek ekran görüntüsü"]').waitFor();
  assert.equal(await detail.locator('button', { hasText: 'Ekran görüntüsünü göster' }).count(), 0);
  await detail.locator('.sup-reply').fill('  2025 sürümünde de aynı.  ');
  await detail.locator('button', { hasText: 'Yanıt gönder' }).click();
  await detail.locator('.sup-msg', { hasText: '2025 sürümünde de aynı.' }).waitFor();
  assert.equal(await detail.locator('.sup-reply').inputValue(), '');
  // Each message says who wrote it and when: the user's own as "Siz", the
  // support team's as "Destek", each with its own time.
  const dateTime = /^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/;
  const own = detail.locator('.sup-note.own', { hasText: '2025 sürümünde de aynı.' });
  assert.equal(await own.locator('.sup-note-who').textContent(), 'Siz');
  assert.match(await own.locator('.sup-note-time').textContent(), dateTime);
  const [filed] = (await backend.control('POST', 'select', {
    table: 'support_tickets', match: { subject: 'Koltuk modeli açılmıyor' },
  })).body;
  const [admin] = (await backend.control('POST', 'select', { table: 'profiles', match: { email: 'admin@tarn.local' } })).body;
  const seeded = await backend.control('POST', 'seed', {
    table: 'support_ticket_messages',
    rows: [{
      ticket_id: filed.id, sender_profile_id: admin.id, body: 'Sürüm notlarına bakıyoruz.',
      created_at: '2099-12-15T12:05:00+00:00',
    }],
  });
  assert.equal(seeded.status, 201, seeded.text);
  await first.locator('.sup-ticket-head').click();
  await first.locator('.sup-ticket-head').click();
  const answer = detail.locator('.sup-note', { hasText: 'Sürüm notlarına bakıyoruz.' });
  assert.equal(await answer.locator('.sup-note-who').textContent(), 'Destek');
  assert.equal(await answer.evaluate((n) => n.classList.contains('own')), false);
  assert.match(await answer.locator('.sup-note-time').textContent(), /^15\.12\.2099 \d{2}:\d{2}$/);
  assert.deepEqual(await detail.locator('.sup-note-who').allTextContents(), ['Siz', 'Destek']);
  await page.setViewportSize({ width: 1280, height: 800 });
  await answer.scrollIntoViewIfNeeded();
  await shot(page, 'support-3-ticket.png');
  await page.setViewportSize({ width: 1360, height: 900 });
  assert.equal(await page.evaluate(() => window.hacked), undefined);

  // The next opening starts from the emptied draft; the details box keeps
  // nothing either.
  await page.keyboard.press('Escape');
  await page.locator('#supportModal').waitFor({ state: 'hidden' });
  await openSupport(page);
  assert.equal(await page.locator('#supportSubject').inputValue(), '');
  assert.equal(await page.locator('#supportDiagnostics').isChecked(), false);
  assert.equal(await page.locator('#supportImagePreview').isHidden(), true);

  // A refused upload: the screenshot waits, and the retry sends it later.
  await clearToast(page);
  await page.locator('#supportSubject').fill('Doku eksik');
  await page.locator('#supportDescription').fill('Meşe dokusu yüklenmiyor, gri görünüyor.');
  const stored = page.waitForResponse((r) => r.url().includes('/ipc/support_draft_image_save'));
  await page.locator('#supportImage').setInputFiles({
    name: 'doku.png', mimeType: 'image/png', buffer: png(200, 120, [120, 90, 60], [230, 220, 200]),
  });
  await page.locator('#supportImagePreview:not([hidden])').waitFor();
  assert.equal((await stored).status(), 200);
  const refused = await backend.control('POST', 'faults', {
    path: '/storage/v1/object/support-attachments/*', method: 'POST', count: 1, status: 503, body: 'bakımda',
  });
  assert.equal(refused.status, 201);
  // The waiting notice is followed at once by the notice of the new ticket:
  // the toasts shown are collected as they come.
  await page.evaluate(() => {
    window.supportToasts = [];
    const toastEl = document.getElementById('toast');
    new MutationObserver(() => {
      const title = toastEl.querySelector('.toast-title').textContent;
      const text = toastEl.querySelector('.toast-text').textContent;
      const last = window.supportToasts.at(-1);
      if (!last || last[0] !== title || last[1] !== text) window.supportToasts.push([title, text]);
    }).observe(toastEl, { subtree: true, childList: true, characterData: true });
  });
  await page.locator('#supportSubmit').click();
  await toastIs(page, 'Destek kaydı oluşturuldu', 'Doku eksik');
  assert.deepEqual(await page.evaluate(() => window.supportToasts), [
    ['Kayıt açıldı, görsel bekliyor', 'Kayıtlarım bölümünden yeniden gönderebilirsiniz.'],
    ['Destek kaydı oluşturuldu', 'Doku eksik'],
  ]);
  const second = card(page, 'Doku eksik');
  await second.waitFor();
  assert.match(await second.locator('.sup-ticket-meta').textContent(), / · Görsel bekliyor$/);
  await second.locator('.sup-ticket-head').click();
  await shot(page, 'support-4-waiting.png');
  await second.locator('button', { hasText: 'Ekran görüntüsünü yeniden gönder' }).click();
  await toastIs(page, 'Ekran görüntüsü eklendi', 'Doku eksik');
  assert.doesNotMatch(await second.locator('.sup-ticket-meta').textContent(), /Görsel bekliyor/);
  assert.equal(await second.locator('button', { hasText: 'Ekran görüntüsünü yeniden gönder' }).count(), 0);

  // The settings window's diagnostics report shows in the list.
  await page.locator('#supportClose').click();
  await page.locator('#supportModal').waitFor({ state: 'hidden' });
  await page.locator('#gearBtn').click();
  await page.waitForFunction(() => document.getElementById('settings').classList.contains('on'));
  await page.locator('#diagSend').click();
  await page.locator('.confirm-modal.on button', { hasText: 'Gönder' }).click();
  await toastIs(page, 'Tanılama raporu gönderildi');
  await page.locator('#setClose').click();
  await page.locator('#settings').waitFor({ state: 'hidden' });
  await openSupport(page);
  await page.locator('#supportListTab').click();
  const report = card(page, '3ds Max bağlantı tanılaması');
  await report.locator('.sup-ticket-head').click();
  const reportDetail = report.locator('.sup-ticket-detail');
  await reportDetail.locator('.sup-findings').waitFor();
  assert.match(await reportDetail.locator('.sup-findings').textContent(), /^• /);
  await reportDetail.locator('summary', { hasText: 'Ham tanılama raporu' }).click();
  assert.match(await reportDetail.locator('.sup-raw pre').textContent(), /"kind": "max_bridge"/);
  await shot(page, 'support-5-diagnostics.png');
  assert.deepEqual(page.errors, []);
});

// The window reads the stored draft and the workspace's projects as it
// opens; the projects may come late (a slow server). What is typed once the
// draft is in stays, and the draft's project is chosen when it is listed.
test('typing while the window still loads the projects is kept, and the draft\'s project is chosen', async () => {
  const app = await newApp();
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.waitForFunction(() => window.tarn.state.workspace?.projects?.some((p) => p.name === 'Moda Konut'));
  const project = await page.evaluate(() => window.tarn.state.workspace.projects.find((p) => p.name === 'Moda Konut').id);
  const saved = await app.invoke('support_draft_save', {
    draft: {
      category: 'catalog', subject: 'Taslaktaki konu', description: '', product_id: null, project_id: project,
      job_id: null, include_diagnostics: false,
    },
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/workspace_load', async (route) => {
    await held;
    await route.continue();
  });
  await openSupport(page);
  assert.equal(await page.locator('#supportSubject').inputValue(), 'Taslaktaki konu');
  assert.equal(await page.locator('#supportCategory').inputValue(), 'catalog');
  await page.locator('#supportDescription').fill('Katalog eşitlemesi yarıda kalıyor.');
  release();
  await page.waitForFunction(() => document.getElementById('supportProject').selectedOptions[0]?.textContent === 'Moda Konut');
  assert.equal(await page.locator('#supportDescription').inputValue(), 'Katalog eşitlemesi yarıda kalıyor.');
  assert.equal(await page.locator('#supportSubject').inputValue(), 'Taslaktaki konu');
  await page.unroute('**/ipc/workspace_load');
  await page.locator('#supportSubmit').click();
  await toastIs(page, 'Destek kaydı oluşturuldu', 'Taslaktaki konu');
  const [filed] = (await backend.control('POST', 'select', { table: 'support_tickets', match: { subject: 'Taslaktaki konu' } })).body;
  assert.equal(filed.project_id, project);
  assert.equal(filed.description, 'Katalog eşitlemesi yarıda kalıyor.');
  assert.deepEqual(page.errors, []);
});

test('the administrator sees every ticket and changes a status', async () => {
  // A ticket of deniz's to look at (the first test may not have run).
  const designer = await newApp();
  const dpage = await newAppPage(browser);
  await signInToBrand(dpage, designer, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await openSupport(dpage);
  await dpage.locator('#supportSubject').fill('Fiyat listesi eski');
  await dpage.locator('#supportDescription').fill('Katalogdaki fiyatlar geçen yılın.');
  await dpage.locator('#supportSubmit').click();
  await toastIs(dpage, 'Destek kaydı oluşturuldu');
  await dpage.close();

  const app = await newApp();
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await openSupport(page);
  assert.equal(await page.locator('#supportListTab').textContent(), 'Tüm kayıtlar');
  await page.locator('#supportListTab').click();
  const ticket = card(page, 'Fiyat listesi eski');
  await ticket.locator('.sup-ticket-head').click();
  const picker = ticket.locator('.sup-status-picker');
  assert.equal(await picker.inputValue(), 'new');
  assert.deepEqual(await picker.locator('option').allTextContents(),
    ['Yeni', 'İnceleniyor', 'Kullanıcı bekleniyor', 'Çözüldü']);
  await picker.selectOption('waiting_user');
  await ticket.locator('.sup-ticket-meta', { hasText: 'Yanıtınız bekleniyor · ' }).waitFor();
  await shot(page, 'support-6-admin.png');
  const rows = await backend.control('POST', 'select', { table: 'support_tickets', match: { subject: 'Fiyat listesi eski' } });
  assert.equal(rows.body[0].status, 'waiting_user');
  assert.deepEqual(page.errors, []);
});

test('the new-ticket form speaks Turkish and the window keeps its head while its content changes', async () => {
  const app = await newApp();
  const page = await newAppPage(browser, { width: 1280, height: 800 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  const sent = commandLog(page);
  await openSupport(page);
  // The card has finished its opening movement.
  await page.waitForFunction(() => getComputedStyle(document.querySelector('#supportModal .sup-card')).transform === 'none');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'tr');
  assert.equal(await page.evaluate(() => document.getElementById('supportForm').noValidate), true);

  // The file choice is the page's own button with the chosen file's name;
  // in browser mode it opens the program's file dialog, as every other pick
  // does, and a file that is not a picture is refused at the field.
  assert.equal(await page.locator('#supportImage').isVisible(), false);
  assert.equal(await page.locator('#supportImagePick').textContent(), 'Dosya seç');
  assert.equal(await page.locator('#supportImageName').textContent(), 'Dosya seçilmedi');
  const pictures = path.join(app.home.home, 'Ekran');
  mkdirSync(pictures, { recursive: true });
  writeFileSync(path.join(pictures, 'sahne.png'), png(160, 90, [190, 160, 90], [60, 70, 60]));
  writeFileSync(path.join(pictures, 'sahte.png'), 'Bu bir ekran görüntüsü değil.');
  const chooseInDialog = async (file) => {
    await page.locator('#supportImagePick').click();
    await page.locator('#fileDialog.on').waitFor();
    assert.equal(await page.locator('#fileDialogTitle').textContent(), 'Ekran görüntüsünü seçin');
    await page.locator('#fileDialogPath').fill(file);
    await page.locator('#fileDialogPath').press('Enter');
    await page.locator('#fileDialog').waitFor({ state: 'hidden' });
  };
  await chooseInDialog(path.join(pictures, 'sahte.png'));
  await toastIs(page, 'Görsel geçersiz', 'Destek görseli PNG, JPEG veya WebP olmalı');
  assert.equal(await fieldMessage(page, '#supportImagePick'), 'Destek görseli PNG, JPEG veya WebP olmalı');
  assert.equal(await page.locator('#supportImagePreview').isHidden(), true);
  assert.equal(await page.locator('#supportImageName').textContent(), 'Dosya seçilmedi');
  await shot(page, 'support-9-not-a-picture.png');
  await clearToast(page);
  await chooseInDialog(path.join(pictures, 'sahne.png'));
  await page.locator('#supportImagePreview:not([hidden])').waitFor();
  assert.equal(await page.locator('#supportImageName').textContent(), 'sahne.png');
  assert.equal(await fieldMessage(page, '#supportImagePick'), null);
  // A name holding a direction override reads as the dialog wrote it, not
  // as "raporgnp.jpg".
  const reversed = 'rapor\u202Egpj.png';
  writeFileSync(path.join(pictures, reversed), png(160, 90, [90, 160, 190], [60, 70, 60]));
  await chooseInDialog(path.join(pictures, reversed));
  await page.locator('#supportImageName', { hasText: 'rapor' }).waitFor();
  assert.equal(await page.locator('#supportImageName').textContent(), 'rapor⟦U+202E⟧gpj.png');
  await shot(page, 'support-10-hidden-characters.png');
  await page.locator('#supportImageClear').click();
  await page.locator('#supportImagePreview').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#supportImageName').textContent(), 'Dosya seçilmedi');
  assert.equal(await page.locator('#supportImageClear').isVisible(), false);

  const head = async () => Math.round((await page.locator('#supportTitle').boundingBox()).y);
  const top = await head();
  const submitInView = async () => {
    const box = await page.locator('#supportSubmit').boundingBox();
    return box.y >= 0 && box.y + box.height <= 800;
  };
  assert.equal(await submitInView(), true);

  // Refused fields say why in Turkish at each field; nothing is sent.
  const cases = [
    ['', '', 'Bu alanı doldurun.', 'Bu alanı doldurun.'],
    ['ab', 'Dokuz har', 'En az 3 karakter girin (şu an 2).', 'En az 10 karakter girin (şu an 9).'],
    ['  ab  ', '   Kısa.   ', 'En az 3 karakter girin (şu an 2).', 'En az 10 karakter girin (şu an 5).'],
  ];
  for (const [subject, description, subjectText, descriptionText] of cases) {
    await page.locator('#supportSubject').fill(subject);
    await page.locator('#supportDescription').fill(description);
    await page.locator('#supportSubmit').click();
    assert.equal(await fieldMessage(page, '#supportSubject'), subjectText, JSON.stringify(subject));
    assert.equal(await fieldMessage(page, '#supportDescription'), descriptionText, JSON.stringify(description));
    assert.equal(await head(), top);
    assert.equal(await submitInView(), true);
  }
  await shot(page, 'support-7-refused.png');
  assert.equal(sent.filter((c) => c.name === 'support_create').length, 0);
  const english = /Choose File|No file chosen|Fill out this field|Please /;
  assert.doesNotMatch(await page.locator('#supportModal').innerText(), english);

  // The tabs stay where they are when the other tab is shorter or longer.
  for (const tab of ['#supportListTab', '#supportNewTab', '#supportListTab']) {
    await page.locator(tab).click();
    await page.waitForFunction((t) => document.querySelector(t).classList.contains('active'), tab);
    assert.equal(await head(), top, tab);
  }
  await shot(page, 'support-8-list-tab.png');
  assert.deepEqual(page.errors, []);
});
