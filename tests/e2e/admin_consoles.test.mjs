// The administrators' brand registry and users consoles in Chromium against
// browser mode and the stand-in with its demo, as an administrator uses them:
// a new brand with a logo and a theme on the brand choice, the active brand's
// colours followed by the header, the active brand deleted through both
// questions, and a designer's grant with an end date, made manager, revoked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { repoRoot, useBrowserSetup, newAppPage, signInToBrandChoice, dialogScript } from './lib/app.mjs';
import { commandLog, shot, waitForToast, fieldMessage } from './lib/page.mjs';

const ADMIN = 'admin@tarn.local';
const LOGO = path.join(repoRoot, 'desktop/icons/128x128.png');

let backend;
let app;
let home;
let browser;
useBrowserSetup({ dialogs: [] }, (s) => ({ backend, app, browser, home } = s));

const newPage = () => newAppPage(browser, { width: 1360, height: 900, notesSeen: true });

// The role switch shows the administrators' header buttons; where the page
// does not show them yet, the test shows them as it would.
async function showAdminButtons(page) {
  await page.evaluate(() => {
    for (const id of ['#brandAdminBtn', '#usersBtn', '#bpAdminBrands']) document.querySelector(id).hidden = false;
  });
}

const confirmButton = (page, label) => page.locator('.confirm-modal.on button', { hasText: label });
const cssVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim().toLowerCase(), name);

// Each test signs in afresh.
async function signedInPage() {
  await app.invoke('auth_logout');
  const page = await newPage();
  const sent = commandLog(page);
  await signInToBrandChoice(page, app, backend, ADMIN);
  return { page, sent };
}

test('a new brand with a logo and a theme, its colours changed, then deleted while active', async () => {
  const { page, sent } = await signedInPage();
  await showAdminButtons(page);

  // The brand choice's button opens the console with the registry's list.
  await page.locator('#bpAdminBrands').click();
  await page.locator('#brandConsole.on').waitFor();
  await page.locator('#bcList .bcn-item', { hasText: 'Nordvik Atelier' }).waitFor();
  assert.deepEqual(await page.locator('#bcList .bcn-item').allTextContents(), ['Kestrel Home', 'Lume Mobilya', 'Nordvik Atelier']);
  assert.equal(await page.locator('#bcSlug').getAttribute('readonly'), '');

  await page.locator('#bcNew').click();
  assert.equal(await page.locator('#bcSlug').getAttribute('readonly'), null);
  assert.equal(await page.locator('#bcDelete').isHidden(), true);
  assert.equal(await page.locator('#bcBtnBg').inputValue(), '#1e1d1a');
  // No slug yet: the logo waits for one.
  await page.locator('#bcLogoBtn').click();
  assert.equal(await page.locator('#bcErr').textContent(), 'Önce geçerli bir kısa ad yazın.');

  // A slug against the rule: the page says the rule in Turkish at the field
  // (no browser bubble in English) and sends nothing.
  await page.locator('#bcSlug').fill('Atlas Stüdyo');
  await page.locator('#bcName').fill('A');
  await page.locator('#bcSave').click();
  const said = (sel) => page.locator(sel).evaluate((f) => document.getElementById(f.getAttribute('aria-describedby') || '')?.textContent ?? null);
  assert.equal(await said('#bcSlug'), 'Kısa ad 2–64 karakter olmalı; yalnızca küçük harf (a–z), rakam ve tire (-) kullanın.');
  assert.equal(await said('#bcName'), 'Marka adı en az 2 karakter olmalı');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bcSlug');
  assert.equal(sent.filter((c) => c.name === 'admin_save_brand').length, 0);
  await shot(page, 'admin-brand-console-slug-rule.png');

  // A name another brand bears, in other letter case, is refused at its field.
  await page.locator('#bcSlug').fill('nordvik-2');
  await page.locator('#bcName').fill('nordvik atelier');
  await page.locator('#bcSave').click();
  assert.equal(await said('#bcName'), 'Bu adla bir marka zaten kayıtlı: Nordvik Atelier');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bcName');
  assert.equal(sent.filter((c) => c.name === 'admin_save_brand').length, 0);
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'admin-brand-console-name-taken.png');
  await page.setViewportSize({ width: 1360, height: 900 });

  // A short name another brand bears is refused by the server: one
  // sentence, under "Kısa ad", and nothing in the line above "Kaydet".
  await page.locator('#bcSlug').fill('nordvik');
  await page.locator('#bcName').fill('Atlas Stüdyo');
  await page.locator('#bcSave').click();
  await page.waitForFunction(() => !document.getElementById('bcErr').hidden ||
    document.getElementById('bcSlug').getAttribute('aria-invalid') === 'true');
  assert.equal(await page.locator('#bcErr').isHidden(), true, await page.locator('#bcErr').textContent());
  assert.equal(await said('#bcSlug'), 'Bu kısa ad başka bir markada kullanılıyor.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bcSlug');
  await page.locator('#bcSave:not(:disabled)').waitFor();
  await shot(page, 'admin-brand-console-slug-taken.png');

  await page.locator('#bcSlug').fill('atlas-studio');
  await page.locator('#bcName').fill('Atlas Stüdyo');
  assert.equal(await page.locator('#bcSlug').getAttribute('aria-invalid'), null);
  dialogScript(home, [LOGO]);
  await page.locator('#bcLogoBtn').click();
  await page.waitForFunction(() => document.querySelector('#bcLogo').value.startsWith('atlas-studio-'));
  assert.match(await page.locator('#bcLogo').inputValue(), /^atlas-studio-\d+\.png$/);
  assert.equal(await page.locator('#bcErr').isHidden(), true);
  await page.locator('#bcInk').fill('#17324d');
  await page.locator('#bcPaper').fill('#f4efe6');
  await page.locator('#bcBrass').fill('#d98e32');
  await shot(page, 'admin-brand-console-new.png');
  await page.locator('#bcSave').click();
  await waitForToast(page, 'Marka kaydedildi');
  // The last save: the one before it was refused for its short name.
  const save = sent.findLast((c) => c.name === 'admin_save_brand');
  assert.equal(save.args.id, null);
  assert.deepEqual(save.args.theme, { ink: '#17324d', paper: '#f4efe6', brass: '#d98e32', btn_bg: '#1e1d1a', btn_fg: '#fbfaf7' });
  // The list holds it, marked, with its slug now read-only.
  await page.locator('#bcList .bcn-item.on', { hasText: 'Atlas Stüdyo' }).waitFor();
  assert.equal(await page.locator('#bcSlug').getAttribute('readonly'), '');

  // The brand choice behind was drawn again: the card in the brand's colours.
  await page.locator('#bcClose').click();
  await page.locator('#brandConsole').waitFor({ state: 'hidden' });
  const card = page.locator('#brandGrid .brand-card', { hasText: 'Atlas Stüdyo' });
  await card.waitFor();
  assert.equal(await card.evaluate((c) => c.style.getPropertyValue('--card-bg')), 'rgb(23, 50, 77)');
  await card.locator('.bc-logo img').waitFor({ timeout: 10000 });
  await shot(page, 'admin-brand-choice-new-card.png');

  // Into the new brand; then its colours change and the header follows.
  await card.click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await page.locator('#app').waitFor();
  assert.equal(await cssVar(page, '--ink'), '#17324d');
  await showAdminButtons(page);
  await page.locator('#brandAdminBtn').click();
  await page.locator('#brandConsole.on').waitFor();
  await page.locator('#bcList .bcn-item', { hasText: 'Atlas Stüdyo' }).click();
  await page.locator('#bcInk').fill('#3b1f2b');
  await page.locator('#bcBrass').fill('#58b4a0');
  // A rename to a name saved meanwhile (not in the console's list yet) is
  // refused by the back end, and said at the field all the same.
  const seeded = await backend.control('POST', 'seed', { table: 'brands', rows: [{ slug: 'ilgaz', name: 'Ilgaz Ev' }] });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body));
  await page.locator('#bcName').fill('ILGAZ EV');
  await page.locator('#bcSave').click();
  await page.waitForFunction(() => document.getElementById('bcName').getAttribute('aria-invalid') === 'true');
  assert.match(await said('#bcName'), /^Bu adla bir marka zaten kayıtlı: Ilgaz Ev/);
  assert.equal(await page.locator('#appMarkName').textContent(), 'Atlas Stüdyo');
  const gone = await backend.control('POST', 'update', { table: 'brands', match: { slug: 'ilgaz' }, set: { is_deleted: true } });
  assert.equal(gone.status, 200, JSON.stringify(gone.body));
  await page.locator('#bcName').fill('Atlas Stüdyo Ev');
  await page.locator('#bcSave').click();
  await waitForToast(page, 'Marka kaydedildi');
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim().toLowerCase() === '#3b1f2b');
  assert.equal(await cssVar(page, '--brass'), '#58b4a0');
  assert.equal(await page.locator('#appMarkName').textContent(), 'Atlas Stüdyo Ev');
  await page.locator('#bcClose').click();
  await page.locator('#brandConsole').waitFor({ state: 'hidden' });
  await shot(page, 'admin-brand-header-follows.png');

  // The active brand goes through both questions; the brand choice follows.
  await page.locator('#brandAdminBtn').click();
  await page.locator('#bcList .bcn-item', { hasText: 'Atlas Stüdyo Ev' }).click();
  await page.locator('#bcDelete').click();
  assert.equal(await page.locator('.confirm-modal.on .confirm-text').textContent(),
    'Atlas Stüdyo Ev markasını silmek istiyor musunuz? Marka ve katalog çevrimiçi erişimden kaldırılacak.');
  assert.match(await confirmButton(page, 'Markayı sil').getAttribute('class'), /danger/);
  await confirmButton(page, 'Markayı sil').click();
  await page.locator('.confirm-modal.on .confirm-text', { hasText: 'ikinci kez' }).waitFor();
  assert.equal(await page.locator('.confirm-modal.on .confirm-text').textContent(),
    'Atlas Stüdyo Ev (atlas-studio) için silme işlemini ikinci kez onaylıyor musunuz? Kayıtlar veritabanında korunacak.');
  assert.match(await confirmButton(page, 'Evet, sil').getAttribute('class'), /danger/);
  await confirmButton(page, 'Evet, sil').click();
  assert.equal(await waitForToast(page, 'Marka silindi'), 'Atlas Stüdyo Ev çevrimiçi erişimden kaldırıldı.');
  await page.locator('#brandPick').waitFor();
  assert.equal(await page.locator('#app').isHidden(), true);
  // The deleted brand's colours went with it.
  assert.notEqual(await cssVar(page, '--ink'), '#3b1f2b');
  assert.deepEqual(await page.locator('#bcList .bcn-item').allTextContents(), ['Kestrel Home', 'Lume Mobilya', 'Nordvik Atelier']);
  await page.locator('#bcClose').click();
  await page.locator('#brandConsole').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#brandGrid .brand-card', { hasText: 'Atlas' }).count(), 0);
  await shot(page, 'admin-brand-deleted-choice.png');
  // Its rows stay in the database.
  const kept = await backend.control('POST', 'select', { table: 'brands', match: { slug: 'atlas-studio' } });
  assert.equal(kept.body[0].is_deleted, true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a designer is granted a brand until a date, made manager, then revoked', async () => {
  const { page, sent } = await signedInPage();
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await showAdminButtons(page);
  await page.locator('#usersBtn').click();
  await page.locator('#usersAdmin.on').waitFor();
  const deniz = page.locator('#uaList .ua-item', { hasText: 'deniz@tarn.local' });
  await deniz.waitFor();
  assert.equal(await deniz.locator('.ua-item-sub').textContent(), '2 marka');
  assert.equal(await page.locator('#uaList .ua-item', { hasText: 'admin@tarn.local' }).locator('.ua-item-sub').textContent(),
    'Platform yöneticisi · tüm markalar, süresiz');
  assert.equal(await page.locator('#uaEmpty').textContent(), 'Soldan bir kullanıcı seçin.');

  await deniz.click();
  assert.equal(await page.locator('#uaRole').textContent(), '• Kullanıcı');
  assert.equal(await page.locator('#uaMemberships .ua-m').count(), 2);
  await page.locator('#uaBrand').selectOption({ label: 'Kestrel Home' });
  // The end date reads day.month.year: empty, it shows only its pattern.
  const day = (d) => `${String(d.getDate()).padStart(2, '0')}.${String(d.getMonth() + 1).padStart(2, '0')}.${d.getFullYear()}`;
  const expiry = page.locator('#uaExpiry');
  assert.equal(await expiry.inputValue(), '');
  assert.equal(await expiry.getAttribute('placeholder'), 'gg.aa.yyyy');
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'admin-users-empty-date.png');
  // Another order, or a date before today, is refused at the field before anything is sent.
  await expiry.fill('12/15/2030');
  await page.locator('#uaGrant').click();
  assert.equal(await fieldMessage(page, '#uaExpiry'), 'Tarihi gün.ay.yıl olarak girin (ör. 15.12.2026).');
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  await expiry.fill(day(yesterday));
  assert.equal(await fieldMessage(page, '#uaExpiry'), null);
  await page.locator('#uaGrant').click();
  assert.equal(await fieldMessage(page, '#uaExpiry'), 'Bitiş tarihi geçmişte olamaz.');
  assert.equal(sent.filter((c) => c.name === 'admin_grant_brand').length, 0);
  await shot(page, 'admin-users-past-date.png');
  await page.setViewportSize({ width: 1360, height: 900 });

  const end = new Date();
  end.setFullYear(end.getFullYear() + 1, 2, 31);
  await page.locator('#uaExpiry').fill(day(end));
  await page.locator('#uaGrant').click();
  assert.equal(await waitForToast(page, 'Yetki verildi'), `Kestrel Home · bitiş 31.03.${end.getFullYear()}`);
  const grant = sent.find((c) => c.name === 'admin_grant_brand');
  assert.equal(grant.args.role, 'architect');
  assert.equal(new Date(grant.args.expiresAt).getTime(), new Date(end.getFullYear(), 2, 31, 23, 59, 59).getTime());
  assert.match(grant.args.expiresAt, /\.000Z$/);

  // The list was loaded again and the selection kept.
  const kestrel = page.locator('#uaMemberships .ua-m', { hasText: 'Kestrel Home' });
  await kestrel.waitFor();
  assert.equal(await page.locator('#uaList .ua-item.on .ua-item-email').textContent(), 'deniz@tarn.local');
  assert.equal(await deniz.locator('.ua-item-sub').textContent(), '3 marka');
  assert.match(await kestrel.locator('.ua-m-state').textContent(), new RegExp(`^bitiş \\d\\d\\.0[34]\\.${end.getFullYear()}$`));
  assert.equal(await page.locator('#uaBrand option', { hasText: 'Kestrel Home (tarih güncelle)' }).count(), 1);

  await kestrel.locator('.ua-m-role').click();
  await waitForToast(page, 'Yönetici yapıldı');
  await page.locator('#uaMemberships .ua-m-name', { hasText: 'Kestrel Home · yönetici' }).waitFor();
  assert.equal(await deniz.locator('.ua-item-sub').textContent(), '3 marka · 1 markada yönetici');
  assert.equal(await kestrel.locator('.ua-m-role').textContent(), 'Mimar yap');
  await shot(page, 'admin-users-granted-manager.png');

  await kestrel.locator('.ua-m-revoke').click();
  assert.equal(await page.locator('.confirm-modal.on .confirm-text').textContent(), 'Kestrel Home yetkisi kaldırılsın mı?');
  await confirmButton(page, 'Yetkiyi kaldır').click();
  await waitForToast(page, 'Yetki kaldırıldı');
  await page.locator('#uaMemberships .ua-m.dim .ua-m-state', { hasText: 'erişim kaldırıldı' }).waitFor();
  assert.equal(await kestrel.locator('.ua-m-revoke').isDisabled(), true);
  assert.equal(await deniz.locator('.ua-item-sub').textContent(), '2 marka');
  await shot(page, 'admin-users-revoked.png');

  // The administrator's own entry: the note instead of memberships.
  await page.locator('#uaList .ua-item', { hasText: 'admin@tarn.local' }).click();
  assert.equal(await page.locator('#uaAdminNote').isVisible(), true);
  assert.equal(await page.locator('#uaAccess').isHidden(), true);
  // Closing and opening again keeps the selection.
  await page.keyboard.press('Escape');
  await page.locator('#usersAdmin').waitFor({ state: 'hidden' });
  await page.locator('#usersBtn').click();
  await page.locator('#uaList .ua-item.on', { hasText: 'admin@tarn.local' }).waitFor();
  await shot(page, 'admin-users-admin-note.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a brand\'s new colours reach a signed-in designer on the next refresh and the next entry, without a reload', async () => {
  await app.invoke('auth_logout');
  const page = await newPage();
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  const row = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body[0];
  const save = (ink) => backend.control('POST', 'update', { table: 'brands', match: { slug: 'nordvik' }, set: { theme: { ...row.theme, ink } } });
  try {
    // The administrator saves new colours (as the console's save writes them).
    assert.equal((await save('#103050')).status, 200);
    await page.locator('#syncBtn').click();
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim().toLowerCase() === '#103050');
    // And again: the next entry into the brand shows them.
    assert.equal((await save('#305010')).status, 200);
    await page.locator('#brandSwitchBtn').click();
    await page.locator('#brandPick').waitFor();
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim().toLowerCase() === '#305010');
    assert.equal(await page.evaluate(() => window.tarn.state.products.length > 0), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await backend.control('POST', 'update', { table: 'brands', match: { slug: 'nordvik' }, set: { theme: row.theme } });
    await page.context().close();
  }
});

test('the consoles say a lost connection and a server\'s refusal in words, not as the command\'s text', async () => {
  const { page } = await signedInPage();
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await showAdminButtons(page);
  const raw = /Couldn't|connect to|\(\d\d\d [A-Z]|\{"/;

  // A refusal with a JSON body: its message, after what failed.
  await backend.control('POST', 'faults', {
    path: '/rest/v1/*', method: 'GET', count: 20, status: 403, body: { code: '42501', message: 'Yönetici yetkisi yok' },
  });
  try {
    await page.locator('#usersBtn').click();
    await page.locator('#usersAdmin.on').waitFor();
    await page.locator('#uaErr').waitFor({ state: 'visible', timeout: 20000 });
    const refused = await page.locator('#uaErr').textContent();
    assert.doesNotMatch(refused, raw);
    assert.equal(refused, 'Kullanıcılar alınamadı: Yönetici yetkisi yok');
  } finally {
    await backend.control('DELETE', 'faults');
  }
  await page.keyboard.press('Escape');
  await page.locator('#usersAdmin').waitFor({ state: 'hidden' });

  // Offline: the users console and the brand registry say so.
  await backend.pause();
  try {
    await page.locator('#usersBtn').click();
    await page.locator('#usersAdmin.on').waitFor();
    await page.locator('#uaErr').waitFor({ state: 'visible', timeout: 20000 });
    assert.equal(await page.locator('#uaErr').textContent(), 'Kullanıcılar alınamadı: çevrimdışı — sunucuya bağlanılamadı');
    await page.keyboard.press('Escape');
    await page.locator('#usersAdmin').waitFor({ state: 'hidden' });

    // The brand registry says its list's failure once, in the list's place.
    await page.locator('#brandAdminBtn').click();
    await page.locator('#brandConsole.on').waitFor();
    const why = page.locator('#bcList .list-failed-why');
    await why.waitFor({ timeout: 20000 });
    const offline = await why.textContent();
    assert.doesNotMatch(offline, raw);
    assert.equal(offline, 'çevrimdışı — sunucuya bağlanılamadı');
    assert.equal(await page.locator('#bcErr').isHidden(), true);
    await shot(page, 'admin-brand-console-offline.png');
    await page.keyboard.press('Escape');
    await page.locator('#brandConsole').waitFor({ state: 'hidden' });
  } finally {
    await backend.resume();
  }

  // A server error whose message is the database's English: the registry's
  // refusal puts the message first, and is said by its status, once.
  await backend.control('POST', 'faults', {
    path: '/rest/v1/rpc/admin_brand_list', count: 5, status: 500,
    body: { code: '42501', message: 'permission denied for table brands' },
  });
  try {
    await page.locator('#brandAdminBtn').click();
    await page.locator('#brandConsole.on').waitFor();
    const why = page.locator('#bcList .list-failed-why');
    await why.waitFor({ timeout: 20000 });
    assert.equal(await why.textContent(), 'sunucuda bir hata oluştu');
    assert.equal(await page.locator('#bcErr').isHidden(), true);
    assert.equal(await page.getByText('permission denied').count(), 0);
    await shot(page, 'admin-brand-console-server-error.png');
  } finally {
    await backend.control('DELETE', 'faults');
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
