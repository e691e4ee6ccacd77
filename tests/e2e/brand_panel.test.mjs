// The brand panel, in Chromium through browser mode against the stand-in with
// its demo data, as the manager of nordvik would use it: the pending dot that
// follows the selected brand, access by e-mail, a one-time invitation code,
// approving and rejecting applications, the history, the discoverability, the
// statistics with their CSV, and the panel with brand applications switched
// off. The price-quote switch is off for all of it (its pane belongs to the
// quote screens). Screenshots are kept in tests/e2e/artifacts/brand-panel-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  newAppPage, signInToBrandChoice, dialogScript, startBrowserMode, useBrowserSetup, refuseCommand,
} from './lib/app.mjs';
import { shot, commandLog, waitForToast, fieldMessage, waitFor } from './lib/page.mjs';

const MANAGER = 'manager@tarn.local';
// A second application whose name, company and note hold markup.
const KAAN_NAME = '<img src=x onerror="window.__pwned=1">Kaan Aksoy';
const KAAN_COMPANY = '<b>Atölye Kaan</b>';
const KAAN_NOTE = '<script>window.__pwned=2</script>Otel lobisi için';

let backend;
let app;
let home;
let browser;

async function setFeature(name, enabled) {
  const r = await backend.control('POST', 'update', { table: 'app_features', match: { name }, set: { enabled } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

async function selectRows(table, match) {
  const r = await backend.control('POST', 'select', { table, match });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

// A former member of nordvik (access ended in March) asking again.
async function seedSecondApplication() {
  const signedIn = await backend.control('POST', 'sign-in', { email: 'kaan@ofis.com.tr' });
  assert.equal(signedIn.status, 200);
  const id = signedIn.body.user.id;
  const profile = await backend.control('POST', 'update', {
    table: 'profiles', match: { id }, set: { full_name: KAAN_NAME, company_name: KAAN_COMPANY },
  });
  assert.equal(profile.status, 200, JSON.stringify(profile.body));
  const [nordvik] = await selectRows('brands', { slug: 'nordvik' });
  const seeded = await backend.control('POST', 'seed', {
    table: 'brand_memberships',
    rows: [{
      profile_id: id, brand_id: nordvik.id, role: 'architect', status: 'pending', source: 'request', note: KAAN_NOTE,
      requested_at: new Date().toISOString(), expires_at: '2026-03-01T09:00:00+00:00',
    }],
  });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body));
}

useBrowserSetup({
    dialogs: [],
    prepare: async (started) => {
      backend = started.backend;
      await setFeature('price_quotes', false);
      await seedSecondApplication();
    },
  }, (s) => ({ app, home, browser } = s));

const newPage = () => newAppPage(browser, { width: 1360, height: 900, notesSeen: true });

async function pickBrand(page, name) {
  await page.locator('#brandGrid button', { hasText: name }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await page.locator('#app').waitFor();
}

async function switchBrand(page, name) {
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#brandPick').waitFor();
  await pickBrand(page, name);
}

async function openPanel(page) {
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
}

const panelError = (page) => page.locator('#bpErr');
const confirmDialog = (page) => page.locator('.confirm-modal.on');

test('the manager of nordvik: the dot, access by e-mail, a code, two decisions, the history, the discoverability', async () => {
  const page = await newPage();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
  const sent = commandLog(page);
  await signInToBrandChoice(page, app, backend, MANAGER);
  await pickBrand(page, 'Nordvik Atelier');

  // Two applications wait: the dot, without a number, on the panel button.
  const panelBtn = page.locator('#brandPanelBtn');
  await page.locator('#brandPanelBtn.pending').waitFor();
  assert.equal(await panelBtn.getAttribute('data-count'), '2');
  assert.equal(await panelBtn.getAttribute('title'), 'Marka paneli — kullanıcılar ve istatistikler');
  assert.ok(!sent.some((c) => c.name === 'price_request_list'), 'no price requests while their switch is off');

  // Only an architect at lume: no button there; back at nordvik it returns.
  await switchBrand(page, 'Lume Mobilya');
  assert.equal(await panelBtn.isVisible(), false);
  assert.equal(await page.locator('#brandPanelBtn.pending').count(), 0);
  await switchBrand(page, 'Nordvik Atelier');
  await page.locator('#brandPanelBtn.pending').waitFor();
  await page.mouse.move(1200, 600); // away from the cards' hover preview
  await shot(page, 'brand-panel-0-button.png');

  // The panel opens on the users tab; the quotes tab is switched off.
  await openPanel(page);
  assert.equal(await page.locator('#bpTitle').textContent(), 'Marka paneli — Nordvik Atelier');
  assert.equal(await page.locator('#bpTabUsers').getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#bpTabQuotes').isVisible(), false);
  // The tab's count comes with the access list, which the opening asks for.
  await page.locator('#bpReqBadge', { hasText: /^2$/ }).waitFor();
  const members = page.locator('#bpMembers .bpn-row');
  await members.nth(5).waitFor();
  assert.equal(await members.count(), 6);
  assert.equal(await page.locator('#bpMemberCount').textContent(), '6 kişi');
  const managerRow = members.filter({ hasText: 'manager@tarn.local' });
  assert.equal(await managerRow.locator('button', { hasText: 'Kaldır' }).isDisabled(), true);
  assert.equal(await managerRow.locator('button').getAttribute('title'), 'Yönetici erişimi buradan kaldırılamaz');
  assert.equal(await members.filter({ hasText: 'mert@tarn.local' }).locator('button').isDisabled(), false);
  assert.match(await members.filter({ hasText: 'baran@tarn.local' }).textContent(), /süresi doldu/);
  assert.equal(await page.locator('#bpJoinCode').inputValue(), 'NORD-2026');
  await shot(page, 'brand-panel-1-users.png');

  // An address without a dot after the "@" is refused on the page, at the field.
  const grants = () => sent.filter((c) => c.name === 'brand_admin_grant_email').length;
  await page.locator('#bpEmail').fill('yeni.mimar@ofis');
  await page.locator('#bpGrantBtn').click();
  assert.equal(await fieldMessage(page, '#bpEmail'), 'Geçerli bir e-posta girin.');
  assert.equal(await panelError(page).isVisible(), false);
  assert.equal(grants(), 0);
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1280, height: 800 });
  await shot(page, 'brand-panel-email-refused.png');
  await page.setViewportSize(size);
  // Enter grants access; the address waits for its registration.
  await page.locator('#bpEmail').fill('yeni.mimar@ofis.com.tr');
  await page.locator('#bpEmail').press('Enter');
  assert.equal(await waitForToast(page, 'Erişim kaydedildi'),
    'yeni.mimar@ofis.com.tr · Kayıt ve e-posta doğrulaması tamamlandığında erişim otomatik açılır.');
  assert.deepEqual(sent.find((c) => c.name === 'brand_admin_grant_email').args,
    { brand: 'nordvik', email: 'yeni.mimar@ofis.com.tr' });
  await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).waitFor();
  assert.equal(await page.locator('#bpEmail').inputValue(), '');
  assert.equal(await panelError(page).isVisible(), false);
  // An address that has access, or whose grant waits, is said so: the
  // backend changes nothing for it.
  for (const [email, title, text] of [
    ['Mert@tarn.local', 'Erişimi zaten var', 'Mert@tarn.local bu markayı zaten kullanabiliyor; yeni kayıt yapılmadı.'],
    ['yeni.mimar@ofis.com.tr', 'Erişim zaten kayıtlı',
      'yeni.mimar@ofis.com.tr için erişim kaydı zaten var; kayıt ve e-posta doğrulaması bekleniyor.'],
  ]) {
    await page.locator('#bpEmail').fill(email);
    await page.locator('#bpGrantBtn').click();
    assert.equal(await waitForToast(page, title), text);
    if (title === 'Erişimi zaten var') await shot(page, 'brand-panel-grant-member.png');
  }
  assert.equal(await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).count(), 1);
  // A member whose access ended is a registered user: his grant waits for
  // no registration, it opens when his program next reads his brands.
  await page.locator('#bpEmail').fill('baran@tarn.local');
  await page.locator('#bpGrantBtn').click();
  assert.equal(await waitForToast(page, 'Erişim kaydedildi'),
    'baran@tarn.local · Bu adres kayıtlı bir kullanıcının; erişimi, programı bir sonraki açışında otomatik açılır.');
  const baranGrant = page.locator('#bpGrants .bpn-row', { hasText: 'baran@tarn.local' });
  await baranGrant.waitFor();
  assert.match(await baranGrant.textContent(), /kayıtlı kullanıcı; programı bir sonraki açışında erişimi açılır/);
  assert.doesNotMatch(await baranGrant.textContent(), /doğrulama bekliyor/);
  assert.match(await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).textContent(),
    /kayıt \/ doğrulama bekliyor/);
  await shot(page, 'brand-panel-grant-registered.png');
  await page.locator('#bpEmail').fill('baran@tarn.local');
  await page.locator('#bpGrantBtn').click();
  assert.equal(await waitForToast(page, 'Erişim zaten kayıtlı'),
    'baran@tarn.local için erişim kaydı zaten var; kullanıcı programı bir sonraki açışında erişimi açılır.');
  await baranGrant.locator('button').click();
  await baranGrant.waitFor({ state: 'detached' });
  await page.locator('#bpEmail').fill('');
  // A grant whose outcome is not known is no failure in the error line: it
  // says where to look, and the lists are read again.
  const unknown = 'E-posta erişiminin sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, erişim kaydedilmiş olabilir. '
    + 'Marka panelinin Kullanıcılar sekmesinde “Erişimi olanlar” ve “Kayıt bekleyen erişimler” listelerine '
    + 'bakabilirsiniz; yeniden gönderirseniz ikinci kez yapılmaz.';
  const lists = () => sent.filter((c) => c.name === 'brand_admin_list_access').length;
  const listed = lists();
  const refusal = await refuseCommand(page, 'brand_admin_grant_email', unknown);
  await page.locator('#bpEmail').fill('belirsiz@ofis.com.tr');
  await page.locator('#bpGrantBtn').click();
  assert.equal(await waitForToast(page, 'Erişim kaydedildi mi bilinmiyor'), unknown);
  await waitFor(async () => lists() > listed, 'the lists read again');
  assert.equal(await panelError(page).isVisible(), false);
  await shot(page, 'brand-panel-grant-unknown.png');
  refusal.on = false;
  await page.locator('#bpEmail').fill('');
  // So is a grant's revocation whose outcome is not known.
  const revokeUnknown = unknown.replace('E-posta erişiminin sonucu', 'E-posta erişiminin iptalinin sonucu')
    .replace('erişim kaydedilmiş', 'iptal edilmiş');
  const revokeRefusal = await refuseCommand(page, 'brand_admin_revoke_email', revokeUnknown);
  const relisted = lists();
  await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).locator('button').click();
  assert.equal(await waitForToast(page, 'Erişim iptal edildi mi bilinmiyor'), revokeUnknown);
  await waitFor(async () => lists() > relisted, 'the lists read again');
  assert.equal(await panelError(page).isVisible(), false);
  revokeRefusal.on = false;
  // The grant revoked meanwhile from another manager's panel: "İptal" here
  // is refused by the backend, but the list, read again, no longer shows
  // it: the grant is said to be revoked already, not the refusal.
  const other = await backend.control('POST', 'update', {
    table: 'brand_email_grants', match: { email: 'yeni.mimar@ofis.com.tr' }, set: { status: 'revoked' },
  });
  assert.equal(other.status, 200, other.text);
  await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).locator('button').click();
  assert.equal(await waitForToast(page, 'Erişim zaten iptal edilmiş'),
    'yeni.mimar@ofis.com.tr için kayıt bekleyen erişim başka bir oturumda iptal edilmiş.');
  await page.locator('#bpGrants .bpn-row', { hasText: 'yeni.mimar@ofis.com.tr' }).waitFor({ state: 'detached' });
  assert.equal(await panelError(page).isVisible(), false);
  await shot(page, 'brand-panel-grant-revoked-meanwhile.png');

  // "Kod üret": the one-time code in the dialog and on the clipboard.
  await page.locator('#bpTokenBtn').click();
  await confirmDialog(page).waitFor();
  const dialogText = await confirmDialog(page).locator('.confirm-text').textContent();
  const m = dialogText.match(/^Adressiz davet kodu:\n\n(\S+)\n\nKod yalnızca şimdi görünür\.$/);
  assert.ok(m, dialogText);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), m[1]);
  await shot(page, 'brand-panel-2-token.png');
  await confirmDialog(page).locator('button', { hasText: 'Tamam' }).click();
  await confirmDialog(page).waitFor({ state: 'detached' });
  await page.locator('#bpInvites .bpn-row').nth(1).waitFor();
  assert.equal(await page.locator('#bpInvites .bpn-row', { hasText: '(adressiz kod)' }).count(), 2);

  // The applications: cards, the markup shown as text.
  await page.locator('#bpTabRequests').click();
  const cards = page.locator('#bpRequests .bpn-req');
  await cards.nth(1).waitFor();
  const kaan = cards.filter({ hasText: 'Kaan Aksoy' });
  assert.equal(await kaan.locator('.bpn-req-name').textContent(), KAAN_NAME + ' · ' + KAAN_COMPANY);
  assert.equal(await kaan.locator('.bpn-req-note').textContent(), KAAN_NOTE);
  assert.equal(await kaan.locator('.bpn-chip').textContent(), 'yenileme');
  assert.match(await kaan.locator('.bpn-row-sub').textContent(), /önceki erişim .+'da sona erdi$/);
  assert.equal(await page.locator('#bpRequests img, #bpRequests script, #bpRequests b').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#bpReqCount').textContent(), '2 kişi');
  await shot(page, 'brand-panel-3-requests.png');

  // Approve ece for three months: she joins the members with her end date.
  const ece = cards.filter({ hasText: 'Ece Yalın' });
  await ece.locator('select').selectOption({ label: '3 ay' });
  const before = Date.now();
  await ece.locator('button', { hasText: 'Onayla' }).click();
  assert.equal(await waitForToast(page, 'Erişim verildi'), 'Ece Yalın');
  await cards.filter({ hasText: 'Ece Yalın' }).waitFor({ state: 'detached' });
  const decided = sent.find((c) => c.name === 'brand_admin_decide').args;
  assert.equal(decided.decision, 'approve');
  const expected = await page.evaluate((t) => {
    const d = new Date(t);
    d.setMonth(d.getMonth() + 3);
    return d.getTime();
  }, before);
  assert.ok(Math.abs(Date.parse(decided.expiresAt) - expected) < 60000, decided.expiresAt);
  const eceRow = page.locator('#bpMembers .bpn-row', { hasText: 'ece@tarn.local' });
  const endDate = await page.evaluate((t) => new Date(t).toLocaleDateString('tr-TR'), decided.expiresAt);
  assert.match(await eceRow.locator('.bpn-row-sub').textContent(), new RegExp('bitiş ' + endDate.replaceAll('.', '\\.')));

  // Reject Kaan after the 30-day warning.
  await kaan.locator('button', { hasText: 'Reddet' }).click();
  await confirmDialog(page).waitFor();
  assert.equal(await confirmDialog(page).locator('.confirm-text').textContent(),
    KAAN_NAME + ' için başvuru reddedilsin mi?\n\n30 gün boyunca tekrar başvuramaz.');
  await confirmDialog(page).locator('button', { hasText: 'Reddet' }).click();
  assert.equal(await waitForToast(page, 'Başvuru reddedildi'), KAAN_NAME);
  await page.locator('#bpRequests .bpn-row', { hasText: 'Bekleyen başvuru yok' }).waitFor();
  assert.equal(await page.locator('#bpReqBadge').isVisible(), false);
  // Nothing waits any more: the dot goes.
  await page.locator('#brandPanelBtn.pending').waitFor({ state: 'detached' });

  // Both decisions in the history, the name as text.
  await page.locator('#bpHistory summary').click();
  const history = page.locator('#bpHistoryList .bpn-row');
  await history.first().waitFor();
  assert.match(await history.filter({ hasText: 'Ece Yalın' }).first().textContent(), /onaylandı/);
  const rejected = history.filter({ hasText: 'reddedildi' });
  assert.ok((await rejected.first().locator('.bpn-row-title').textContent()).includes(KAAN_NAME));
  await shot(page, 'brand-panel-4-history.png');

  // Discoverability: invitation only dims the code row; saved at once.
  await page.locator('#bpTabUsers').click();
  await page.locator('#bpDiscovery input[value="listed"]:checked').waitFor({ state: 'attached' });
  await page.locator('#bpDiscovery label', { hasText: 'Yalnızca davet' }).click();
  assert.equal(await waitForToast(page, 'Görünürlük kaydedildi'), 'Yalnızca davet');
  await page.waitForFunction(() => document.querySelector('#bpCodeRow').classList.contains('dim'));
  assert.equal(await page.locator('#bpJoinCode').isDisabled(), true);
  assert.equal(await page.locator('#bpCodeCopy').isDisabled(), true);
  assert.equal(await page.locator('#bpCodeRow').evaluate((e) => getComputedStyle(e).opacity), '0.45');
  const [brand] = await selectRows('brands', { slug: 'nordvik' });
  assert.equal(brand.discovery, 'invite_only');
  await page.locator('#bpDiscovery').scrollIntoViewIfNeeded();
  await shot(page, 'brand-panel-5-discovery.png');

  // Escape closes the panel; a click beside the card too.
  await page.keyboard.press('Escape');
  await page.locator('#brandPanel').waitFor({ state: 'hidden' });
  await openPanel(page);
  await page.mouse.click(40, 500);
  await page.locator('#brandPanel').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the statistics of nordvik: tiles, chart and tables for 30 days, the chips, the CSV', async () => {
  const page = await newPage();
  const sent = commandLog(page);
  const stats = () => sent.filter((c) => c.name === 'brand_stats').map((c) => c.args);
  // The first test's session is still there: the brand choice comes first.
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  await pickBrand(page, 'Nordvik Atelier');
  // The users list fails once: its error belongs to its tab and does not
  // follow the manager to the statistics.
  let failUsers = true;
  await page.route('**/ipc/brand_admin_list_access', (route) => (failUsers
    ? route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('liste servisi kapalı') })
    : route.continue()));
  await openPanel(page);
  // Said once, in the list's place, not again on the panel's error line.
  await page.locator('#bpMembers .list-failed', { hasText: 'liste servisi kapalı' }).waitFor();
  assert.equal(await panelError(page).isVisible(), false);
  await shot(page, 'brand-panel-users-failed.png');
  failUsers = false;
  await page.locator('#bpTabStats').click();
  await page.locator('#bpTiles .bps-tile').nth(5).waitFor();
  assert.equal(await panelError(page).isVisible(), false);
  assert.equal(stats().length, 1);
  assert.equal(stats()[0].bucket, 'day');
  assert.equal(Date.parse(stats()[0].to) - Date.parse(stats()[0].from), 30 * 86400000);
  assert.equal(await page.locator('#bpChips .on').textContent(), '30 gün');

  const tiles = await page.locator('#bpTiles .bps-tile').evaluateAll((els) =>
    els.map((e) => ({ value: e.querySelector('.bps-value').textContent, label: e.querySelector('.bps-label').textContent, tip: e.title })));
  assert.deepEqual(tiles.map((t) => t.label), ['indirme', 'sahnede kullanım', 'inceleme', 'firma', 'kullanıcı', 'katalog kullanımı']);
  assert.ok(Number(tiles[0].value.replaceAll('.', '')) > 0, JSON.stringify(tiles));
  assert.match(tiles[5].value, /^%\d+$/);
  assert.match(tiles[5].tip, /^\d+ \/ \d+ ürün en az bir kez indirildi$/);

  // One slot per day of the period, two bars each, with their legend.
  const bars = page.locator('#bpTrend svg rect');
  assert.ok((await bars.count()) >= 60 && (await bars.count()) % 2 === 0, String(await bars.count()));
  assert.equal(await page.locator('#bpTrend svg').getAttribute('viewBox'), '0 0 720 120');
  assert.match(await bars.first().locator('title').textContent(), /^\d\d\.\d\d\.\d{4} · indirme: \d+$/);
  assert.equal(await page.locator('#bpTrend .bps-legend').textContent(), 'indirmesahnede kullanım');
  for (const id of ['#bpProducts', '#bpUnused', '#bpCollections', '#bpCompanies', '#bpHealth']) {
    assert.ok((await page.locator(id + ' tbody tr').count()) > 0, id);
  }
  assert.equal(await page.locator('#bpHealth tbody tr').first().locator('td').first().textContent(), 'Başarılı aktarım');
  assert.match(await page.locator('#bpUnusedCount').textContent(), /^\d+ ürün$/);
  await shot(page, 'brand-panel-6-stats.png');
  await page.locator('#bpCompanies').scrollIntoViewIfNeeded();
  await shot(page, 'brand-panel-7-stats-tables.png');

  // Choosing the tab again keeps the reply; a chip reloads with its period.
  await page.locator('#bpTabUsers').click();
  await page.locator('#bpTabStats').click();
  assert.equal(stats().length, 1);
  await page.locator('#bpChips button', { hasText: '90 gün' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#bpTrend svg rect').length > 0);
  assert.equal(stats().length, 2);
  assert.equal(stats()[1].bucket, 'week');
  const weekBars = await bars.count();
  assert.ok(weekBars >= 26 && weekBars <= 30, String(weekBars));
  const downloads90 = await page.locator('#bpTiles .bps-value').first().textContent();
  assert.ok(Number(downloads90.replaceAll('.', '')) > Number(tiles[0].value.replaceAll('.', '')), downloads90);
  assert.equal(await page.locator('#bpChips .on').textContent(), '90 gün');
  await page.locator('#bpChips button', { hasText: 'Tümü' }).click();
  await page.waitForFunction(() => document.querySelector('#bpChips .on').textContent === 'Tümü');
  await page.locator('#bpTiles .bps-tile').first().waitFor();
  assert.equal(stats()[2].bucket, 'month');
  assert.equal(stats()[2].from, '2024-01-01T00:00:00.000Z');

  // The CSV goes through the (scripted) save dialog.
  const target = path.join(home.home, 'nordvik.csv');
  dialogScript(home, [target]);
  await page.locator('#bpCsvBtn').click();
  assert.equal(await waitForToast(page, 'CSV kaydedildi'), target);
  const csv = readFileSync(target, 'utf8');
  assert.ok(csv.startsWith('\uFEFFKod;Ürün;Koleksiyon;Kategori;İnceleme;İndirme;Sahne;Firma;Son indirme\r\n"'), csv.slice(0, 120));
  assert.ok(!csv.endsWith('\r\n'));
  const lines = csv.split('\r\n');
  assert.ok(lines.length > 100, String(lines.length));
  assert.ok(lines.slice(1).every((l) => /^"[^"]*"(;"([^"]|"")*"){8}$/.test(l)), lines.slice(1, 3).join('\n'));
  const request = JSON.parse(readFileSync(path.join(home.home, 'dialogs.json.requests'), 'utf8').trim().split('\n').pop());
  assert.equal(request.title, 'CSV olarak kaydet');
  assert.deepEqual(request.filters, [{ label: 'CSV', extensions: ['csv'] }]);
  assert.match(request.suggested_name, /^nordvik-urun-istatistik-\d{4}-\d\d-\d\d\.csv$/);
  // A cancelled dialog shows nothing.
  dialogScript(home, []);
  await page.locator('#bpCsvBtn').click();
  await page.waitForFunction(() => !document.querySelector('#bpCsvBtn').disabled);
  assert.equal(await panelError(page).isVisible(), false);

  // A failed load is said once, in the tiles' place.
  await page.route('**/ipc/brand_stats', (route) =>
    route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('istatistik servisi kapalı') }));
  await page.locator('#bpChips button', { hasText: '30 gün' }).click();
  await page.locator('#bpTiles .list-failed', { hasText: 'istatistik servisi kapalı' }).waitFor();
  assert.equal(await panelError(page).isVisible(), false);
  await shot(page, 'brand-panel-stats-failed.png');
  await page.unroute('**/ipc/brand_stats');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('with brand applications switched off the panel has no applications, code or discoverability', async () => {
  await setFeature('brand_applications', false);
  const own = await startBrowserMode({ env: backend.env });
  try {
    const page = await newPage();
    const sent = commandLog(page);
    await signInToBrandChoice(page, own, backend, MANAGER);
    await pickBrand(page, 'Nordvik Atelier');
    await page.locator('#brandPanelBtn').waitFor();
    await openPanel(page);
    await page.locator('#bpMembers .bpn-row').first().waitFor();
    for (const id of ['#bpTabRequests', '#bpTokenBtn', '#bpDiscovery', '#bpInviteSection', '#bpTabQuotes']) {
      assert.equal(await page.locator(id).isVisible(), false, id);
    }
    assert.equal(await page.locator('#bpPaneUsers h3', { hasText: 'Katılma kodu' }).isVisible(), false);
    assert.equal(await page.locator('#bpTabUsers').isVisible(), true);
    assert.equal(await page.locator('#bpTabStats').isVisible(), true);
    // Asking for the applications tab shows the users.
    await page.evaluate(() => window.tarn.screens.bpTab('requests'));
    assert.equal(await page.locator('#bpPaneUsers').isVisible(), true);
    assert.equal(await page.locator('#bpPaneRequests').isVisible(), false);
    assert.ok(!sent.some((c) => c.name === 'brand_admin_pending_count'), 'no pending count without applications');
    await shot(page, 'brand-panel-8-applications-off.png');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await own.stop();
    await setFeature('brand_applications', true);
  }
});
