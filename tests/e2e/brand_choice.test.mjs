// The brand choice, the onboarding, the join pane and the invitation strip,
// in Chromium through browser mode against the stand-in with its demo data,
// as a user would: signing in with the e-mail code, reading the cards,
// accepting an invitation, waiting for the poll to notice an accepted
// application, answering the onboarding and applying with a join code.
// Screenshots are kept in tests/e2e/artifacts/brand-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserMode, newAppPage, useDemoBackendAndBrowser } from './lib/app.mjs';
import { shot, waitForToast } from './lib/page.mjs';

let backend;
let browser;
useDemoBackendAndBrowser((s) => ({ backend, browser } = s));

const newPage = ({ clock = false } = {}) => newAppPage(browser, { width: 1280, height: 860, notesSeen: true, clock });

// Signs in on the card with the stand-in's code.
async function signIn(page, email) {
  await page.locator('#authStepEmail').waitFor();
  await page.locator('#authEmail').fill(email);
  await page.locator('#authSendBtn').click();
  await page.locator('#authStepCode').waitFor();
  const code = await backend.lastCode(email);
  assert.match(code ?? '', /^\d{6}$/);
  await page.locator('#authCode').fill(code);
  await page.locator('#authVerifyBtn').click();
}

async function selectRows(table, match) {
  const r = await backend.control('POST', 'select', { table, match });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}

// A refusal of the join code stands right under the code box (not at the
// pane's foot below the open brands), names itself to the box, and the foot
// line stays hidden.
async function codeRefused(page, text) {
  const line = page.locator('#joinCodeRow + .field-msg');
  await line.filter({ hasText: text }).waitFor({ timeout: 10000 });
  assert.equal(await line.textContent(), text);
  const code = page.locator('#joinCode');
  assert.equal(await code.getAttribute('aria-invalid'), 'true');
  assert.ok((await code.getAttribute('aria-describedby')).split(' ').includes(await line.getAttribute('id')));
  const row = await page.locator('#joinCodeRow').boundingBox();
  const box = await line.boundingBox();
  assert.ok(box.y >= row.y + row.height && box.y - (row.y + row.height) < 24, `${box.y} vs ${row.y + row.height}`);
  assert.equal(await page.locator('#joinErr').isVisible(), false);
}

const toastTitle = (page) => page.locator('#toast .toast-title');
const toastText = (page) => page.locator('#toast .toast-text');

test('a designer with an active and a pending membership: the cards, an invitation accepted, the poll opening the application', async () => {
  const app = await startBrowserMode({ env: backend.env });
  try {
    const page = await newPage({ clock: true });
    const ipc = [];
    page.on('request', (r) => {
      if (r.url().includes('/ipc/')) ipc.push(new URL(r.url()).pathname.slice(5));
    });
    await page.goto(app.url);
    await signIn(page, 'ece@tarn.local');

    // One active brand: straight into its catalogue; the header's brand
    // switch leads to the brand choice.
    await page.locator('#app').waitFor();
    assert.equal(await page.locator('#appMarkName').textContent(), 'Kestrel Home');
    await page.locator('#brandSwitchBtn').focus();
    await page.keyboard.press('Enter');
    await page.locator('#brandPick').waitFor();
    // The screen puts the focus on the current brand's card without the
    // keyboard ring, which would read like a choice; the next key shows it.
    const ring = () => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slug), 'kestrel');
    assert.equal(await ring(), 'none');

    const cards = page.locator('#brandGrid .brand-card');
    await page.locator('#inviteStrip .invite-row').waitFor();
    // Kestrel (active), Nordvik (pending) and the add card.
    assert.equal(await cards.count(), 3);
    const kestrel = page.locator('#brandGrid .brand-card[data-slug="kestrel"]');
    const nordvik = page.locator('#brandGrid .brand-card[data-slug="nordvik"]');
    assert.equal(await kestrel.evaluate((e) => e.tagName), 'BUTTON');
    assert.equal(await kestrel.evaluate((e) => e.classList.contains('last')), true, 'the active brand is highlighted');
    assert.equal(await nordvik.evaluate((e) => e.tagName), 'DIV');
    assert.equal(await nordvik.evaluate((e) => e.classList.contains('pending')), true);
    assert.equal(await nordvik.evaluate((e) => getComputedStyle(e).borderStyle), 'dashed');
    const requested = await page.evaluate(() => window.tarn.state.memberships.find((m) => m.slug === 'nordvik').requested_at);
    const date = new Date(requested).toLocaleDateString('tr-TR');
    assert.match(date, /^\d{2}\.\d{2}\.\d{4}$/);
    assert.equal(await nordvik.locator('.bc-status').textContent(), 'başvurunuz inceleniyor · ' + date);
    assert.equal(await nordvik.locator('.bc-action').textContent(), 'Durumu kontrol et');
    assert.equal(await cards.last().locator('.bc-name').textContent(), 'Marka ekle');
    // The cards sit centred under the heading.
    const heading = await page.locator('.bp-title').boundingBox();
    const first = await cards.first().boundingBox();
    const last = await cards.last().boundingBox();
    const middle = (first.x + last.x + last.width) / 2;
    assert.ok(Math.abs(middle - (heading.x + heading.width / 2)) < 2, `cards centred at ${middle}, heading at ${heading.x + heading.width / 2}`);
    // The logo stays in its own area above the name.
    await kestrel.locator('.bc-logo img').waitFor();
    await page.waitForFunction(() => document.querySelector('#brandGrid .brand-card[data-slug="kestrel"] .bc-logo img')?.complete);
    const logo = await kestrel.locator('.bc-logo img').boundingBox();
    const name = await kestrel.locator('.bc-name').boundingBox();
    assert.ok(logo.y + logo.height <= name.y, `logo ${JSON.stringify(logo)} over name ${JSON.stringify(name)}`);
    assert.equal(await page.locator('#bpNote').textContent(),
      'Başvurularınız otomatik kontrol edilir; onaylandığında erişiminiz yeniden giriş yapmadan açılır.');
    assert.equal(await page.locator('#bpUser').textContent(), 'ece@tarn.local');
    // Each card is painted in its brand's own theme.
    const bg = await kestrel.evaluate((e) => getComputedStyle(e).backgroundColor);
    const theme = await page.evaluate(() => window.tarn.state.memberships.find((m) => m.slug === 'kestrel').theme);
    assert.ok(theme && theme.ink, 'the demo brand has a theme');
    assert.notEqual(bg, await nordvik.evaluate((e) => getComputedStyle(e).backgroundColor));
    assert.equal(await page.locator('#inviteStrip .invite-text').textContent(), 'Lume Mobilya sizi kütüphanesine davet etti.');
    await page.waitForTimeout(300);
    await shot(page, 'brand-1-choice-pending-invite.png');
    await page.keyboard.press('Tab');
    assert.equal(await ring(), 'solid');

    // A manual check with nothing changed.
    await nordvik.locator('.bc-action').click();
    await waitForToast(page, 'Erişim durumu güncel');
    assert.equal(await toastText(page).textContent(), 'Yeni bir erişim tanımlandığında bu ekran otomatik güncellenecek.');

    // Accepting the invitation adds the Lume card.
    await page.locator('#inviteStrip .btn-primary').click();
    await waitForToast(page, 'Davet kabul edildi');
    assert.equal(await toastText(page).textContent(), 'Lume Mobilya');
    const lume = page.locator('#brandGrid button.brand-card[data-slug="lume"]');
    await lume.waitFor();
    assert.equal(await page.locator('#inviteStrip').isVisible(), false, 'no invitation waits any more');
    await page.waitForTimeout(300);
    await shot(page, 'brand-2-invite-accepted.png');

    // The brand accepts the application: the next poll tick (20 s) says so.
    const [profile] = await selectRows('profiles', { email: 'ece@tarn.local' });
    const nordvikId = (await selectRows('brands', { slug: 'nordvik' }))[0].id;
    const [membership] = await selectRows('brand_memberships', { profile_id: profile.id, brand_id: nordvikId });
    assert.equal(membership.status, 'pending');
    const flipped = await backend.control('POST', 'update', {
      table: 'brand_memberships', match: { id: membership.id }, set: { status: 'active' },
    });
    assert.equal(flipped.status, 200, JSON.stringify(flipped.body));
    const refreshesBefore = ipc.filter((n) => n === 'memberships_refresh').length;
    // The poll was armed when the choice was redrawn, moments ago.
    await page.clock.runFor(15000);
    assert.equal(ipc.filter((n) => n === 'memberships_refresh').length, refreshesBefore, 'no check before the interval');
    await page.clock.runFor(6000);
    await waitForToast(page, 'Marka erişiminiz açıldı');
    assert.equal(await toastText(page).textContent(), 'Nordvik Atelier kataloğu artık kullanıma hazır.');
    await page.locator('#brandGrid button.brand-card[data-slug="nordvik"]').waitFor();
    assert.equal(await page.locator('#brandGrid .brand-card.pending').count(), 0);
    assert.equal(await page.locator('#bpNote').textContent(), 'Seçtiğiniz markanın kataloğu ve kimliği uygulamaya uygulanır.');
    await page.waitForTimeout(300);
    await shot(page, 'brand-3-poll-accepted.png');

    // Nothing waits any more: the poll has stopped.
    const after = ipc.filter((n) => n === 'memberships_refresh').length;
    await page.clock.runFor(45000);
    assert.equal(ipc.filter((n) => n === 'memberships_refresh').length, after);

    // Escape goes back to the catalogue of the selected brand.
    await page.keyboard.press('Escape');
    await page.locator('#app').waitFor();
    assert.equal(await page.locator('#brandPick').isVisible(), false);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test('a new profile walks the onboarding, then applies to a brand with a join code', async () => {
  const app = await startBrowserMode({ env: backend.env });
  try {
    const page = await newPage();
    const email = 'selin.kaya@mimarlik.com.tr';
    await page.goto(app.url);
    await signIn(page, email);
    await page.locator('#authStepLegal').waitFor();
    await page.locator('#legalKvkkCheck').check();
    await page.locator('#legalPrivacyCheck').check();
    await page.locator('#authLegalAcceptBtn').click();

    // Step 1: the name.
    await page.locator('#authStepOnboard').waitFor();
    assert.equal(await page.locator('#boot').isVisible(), false);
    assert.equal(await page.locator('#obCount').textContent(), '1 / 3');
    assert.equal(await page.locator('#obNext').textContent(), 'Devam');
    assert.equal(await page.locator('#obBack').isVisible(), false);
    assert.equal(await page.locator('#obSkip').isVisible(), false);
    await page.locator('#obName').fill('  S ');
    assert.equal(await page.locator('#obNext').isDisabled(), true, 'one letter is not a name');
    await page.locator('#obName').fill('Selin Kaya');
    assert.equal(await page.locator('#obNext').isDisabled(), false);
    await shot(page, 'brand-4-onboarding-name.png');

    // Enter moves to step 2 without choosing a profession.
    await page.locator('#obName').press('Enter');
    await page.locator('#obProfessionQ').waitFor();
    assert.equal(await page.locator('#obProfessionQ').textContent(), 'Hangisi sizi en iyi tanımlar, Selin?');
    assert.equal(await page.locator('#obCount').textContent(), '2 / 3');
    assert.equal(await page.locator('.ob-option[aria-pressed="true"]').count(), 0);
    assert.equal(await page.locator('#obNext').isDisabled(), true);
    await shot(page, 'brand-5-onboarding-profession.png');

    // A choice moves on to step 3 by itself.
    await page.locator('.ob-option[data-value="designer"]').click();
    await page.locator('#obCompany').waitFor();
    assert.equal(await page.locator('#obCount').textContent(), '3 / 3');
    assert.equal(await page.locator('#obNext').textContent(), 'Bitir');
    assert.equal(await page.locator('#obSkip').isVisible(), true);
    await page.locator('#obCompany').fill('  Kaya Tasarım  ');
    await shot(page, 'brand-6-onboarding-company.png');
    await page.locator('#obNext').click();

    // No brand yet, applications on: the brand choice opens on the join pane.
    await page.locator('#joinPane').waitFor();
    const [profile] = await selectRows('profiles', { email });
    assert.equal(profile.full_name, 'Selin Kaya');
    assert.equal(profile.profession, 'designer');
    assert.equal(profile.company_name, 'Kaya Tasarım');
    assert.match(profile.onboarded_at ?? '', /^\d{4}-\d{2}-\d{2}T/);
    assert.equal(await page.locator('#auth').isVisible(), false);
    assert.equal(await page.locator('#brandGrid').isVisible(), false);
    await page.locator('#joinListedSection').waitFor();
    assert.equal(await page.locator('#joinGrid .bc-name').allTextContents().then((t) => t.join('|')), 'Nordvik Atelier');
    await page.waitForTimeout(300);
    await shot(page, 'brand-7-join-pane.png');

    // A short code is refused without a call; a code typed in lower case with
    // blanks is shown in its form and resolves to the application form.
    const code = page.locator('#joinCode');
    await code.pressSequentially('lume 482');
    assert.equal(await code.inputValue(), 'LUME-482');
    await page.locator('#joinCodeBtn').click();
    await codeRefused(page, 'Kodu eksiksiz girin.');
    await code.focus();
    await code.press('End');
    await code.pressSequentially('1 x');
    assert.equal(await code.inputValue(), 'LUME-4821-X');
    await code.press('Backspace');
    assert.equal(await code.inputValue(), 'LUME-4821');
    await shot(page, 'brand-8-join-code.png');
    await page.locator('#joinCodeBtn').click();
    await page.locator('#joinStepForm').waitFor();
    assert.equal(await page.locator('#joinBrandName').textContent(), 'Lume Mobilya');
    assert.equal(await page.locator('#joinBrandLogo').textContent(), 'LM');
    assert.equal(await page.locator('#joinBrandNote').textContent(), 'Başvurunuz Lume Mobilya yöneticisine iletilecek.');
    await page.waitForFunction(() => document.querySelector('#joinName').value === 'Selin Kaya');
    assert.equal(await page.locator('#joinCompany').inputValue(), 'Kaya Tasarım');
    assert.equal(await page.locator('#joinDisclose').textContent(),
      'Ad, firma ve e-posta adresiniz (' + email + ') bu markayla paylaşılacaktır.');
    await page.locator('#joinNote').fill('Otel projesi');
    assert.equal(await page.locator('#joinNoteCount').textContent(), '12/280');
    await page.locator('#joinCompany').fill('');
    await page.locator('#joinSubmit').click();
    assert.equal(await page.locator('#joinErr').textContent(), 'Ad ve firma alanları zorunludur.');
    await page.locator('#joinCompany').fill('Kaya Tasarım Ofisi');
    await shot(page, 'brand-9-join-form.png');

    // Sent: the profile and the application reach the stand-in; the brand
    // choice shows the pending card.
    await page.locator('#joinSubmit').click();
    await waitForToast(page, 'Başvurunuz iletildi');
    assert.equal(await toastText(page).textContent(), 'Lume Mobilya');
    const pending = page.locator('#brandGrid .brand-card.pending');
    await pending.waitFor();
    assert.equal(await pending.locator('.bc-name').textContent(), 'Lume Mobilya');
    assert.equal(await page.locator('#joinPane').isVisible(), false);
    const lumeId = (await selectRows('brands', { slug: 'lume' }))[0].id;
    const [membership] = await selectRows('brand_memberships', { profile_id: profile.id, brand_id: lumeId });
    assert.equal(membership.status, 'pending');
    assert.equal(membership.source, 'code');
    assert.equal(membership.note, 'Otel projesi');
    assert.equal((await selectRows('profiles', { email }))[0].company_name, 'Kaya Tasarım Ofisi');
    await page.waitForTimeout(300);
    await shot(page, 'brand-10-applied.png');

    // The same code again: the application waits already, so nothing is sent
    // and nothing confirmed.
    await page.locator('#brandGrid .brand-card.add').click();
    await page.locator('#joinPane').waitFor();
    await code.fill('LUME-4821');
    await page.locator('#joinCodeBtn').click();
    await codeRefused(page, 'Bu markaya başvurunuz zaten inceleniyor.');
    assert.equal(await page.locator('#joinStepForm').isVisible(), false);
    await shot(page, 'brand-10b-join-code-pending.png');
    await page.locator('#joinBack').click();
    await pending.waitFor();

    // The brand approves it; the check on the card opens the catalogue at
    // once, and the title bar's host link is checked there as on any entry.
    const approved = await backend.control('POST', 'update', {
      table: 'brand_memberships', match: { id: membership.id }, set: { status: 'active' },
    });
    assert.equal(approved.status, 200, JSON.stringify(approved.body));
    await pending.locator('.bc-action').click();
    await waitForToast(page, 'Marka erişiminiz açıldı');
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
    await page.locator('#app').waitFor();
    assert.equal(await page.locator('#appMarkName').textContent(), 'Lume Mobilya');
    await page.locator('#linkText', { hasText: 'Max / SketchUp bulunamadı' }).waitFor({ timeout: 30000 });
    await shot(page, 'brand-11-approved-entered.png');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test('a member is offered no application to the brand: its listed card says "Üyesiniz", its code is refused, nothing is recorded', async () => {
  const app = await startBrowserMode({ env: backend.env });
  try {
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(app.url);
    await signIn(page, 'deniz@tarn.local');
    await page.locator('#brandPick:visible, #app:visible').first().waitFor();
    if (!(await page.locator('#brandPick').isVisible())) {
      await page.locator('#brandSwitchBtn').click();
      await page.locator('#brandPick').waitFor();
    }
    const [profile] = await selectRows('profiles', { email: 'deniz@tarn.local' });
    const nordvikId = (await selectRows('brands', { slug: 'nordvik' }))[0].id;
    const memberships = () => selectRows('brand_memberships', { profile_id: profile.id, brand_id: nordvikId });
    const history = async () => (await selectRows('brand_history', { brand_id: nordvikId })).length;
    const [before, historyBefore] = [await memberships(), await history()];
    assert.equal(before[0].status, 'active');

    await page.locator('#brandGrid .brand-card.add').click();
    await page.locator('#joinListedSection').waitFor();
    const card = page.locator('#joinGrid .brand-card', { hasText: 'Nordvik Atelier' });
    assert.equal(await card.locator('.bc-status').textContent(), 'Üyesiniz');
    assert.equal(await card.isDisabled(), true);
    assert.equal(await card.evaluate((e) => e.classList.contains('member')), true);
    await page.waitForTimeout(300);
    await shot(page, 'brand-12-join-member.png');

    await page.locator('#joinCode').fill('NORD-2026');
    await page.locator('#joinCodeBtn').click();
    await codeRefused(page, 'Bu markaya zaten üyesiniz.');
    assert.equal(await page.locator('#joinStepForm').isVisible(), false);
    await shot(page, 'brand-13-join-member-code.png');

    // The command itself refuses what the procedure did not record.
    const direct = await app.invoke('join_request', { brandId: nordvikId, note: null, source: 'request' });
    assert.equal(direct.status, 422);
    assert.equal(direct.body, 'Bu markaya zaten üyesiniz; yeni başvuru kaydedilmedi.');
    assert.deepEqual(await memberships(), before);
    assert.equal(await history(), historyBefore);
    assert.equal(await page.locator('#toast .toast-title', { hasText: 'Başvurunuz iletildi' }).count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});
