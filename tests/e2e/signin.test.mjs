// Signing in as a user would, in Chromium through browser mode, against the
// stand-in backend with its demo data: the page boots to the sign-in card, an
// address and the stand-in's code lead to the legal step, accepting enters the
// application; a wrong code shows its message; an address without a domain or
// with markup is refused by the card and by the command; a switched-off feature's
// command is refused; with no backend configured the configuration card shows.
// Each step's screenshot is kept in tests/e2e/artifacts/signin-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, startBrowserMode, useBrowserSetup } from './lib/app.mjs';
import { shot, fontsReport, commandLog } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

const newPage = () => newAppPage(browser, { width: 1280, height: 800 });

// Asks for a code on the card and reads it from the stand-in.
async function requestCode(page, email) {
  await page.locator('#authEmail').fill(email);
  await page.locator('#authSendBtn').click();
  await page.locator('#authStepCode').waitFor();
  const code = await backend.lastCode(email);
  assert.match(code ?? '', /^\d{6}$/);
  return code;
}

// A new account with one active membership (Nordvik), onboarded, and no legal
// acceptance.
async function newUserWithOneBrand(email) {
  const signedIn = await backend.control('POST', 'sign-in', { email });
  assert.equal(signedIn.status, 200);
  const brands = await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } });
  const seeded = await backend.control('POST', 'seed', {
    table: 'brand_memberships',
    rows: [{ profile_id: signedIn.body.user.id, brand_id: brands.body[0].id, role: 'architect', status: 'active', source: 'invite' }],
  });
  assert.equal(seeded.status, 201, JSON.stringify(seeded.body));
  // Onboarded already: the sign-in leads straight on to the brand.
  const onboarded = await backend.control('POST', 'update', {
    table: 'profiles', match: { id: signedIn.body.user.id }, set: { full_name: 'Selin Test', onboarded_at: '2026-01-01T00:00:00+00:00' },
  });
  assert.equal(onboarded.status, 200, JSON.stringify(onboarded.body));
  return signedIn.body.user.id;
}

test('sign in: e-mail, a wrong code, the right code, the legal step, into the application', async () => {
  const email = 'selin.test@ofis.com.tr';
  const userId = await newUserWithOneBrand(email);
  const page = await newPage();
  await page.goto(app.url);

  // The boot ends at the card's e-mail step.
  await page.locator('#authStepEmail').waitFor();
  assert.equal(await page.locator('#boot').isVisible(), false);
  assert.equal(await page.locator('.auth-caption').textContent(), 'Marka Kütüphanesi');
  assert.equal(await page.locator('#authStepEmail .auth-note').textContent(),
    'Çalışma e-postanızı girin; size 6 haneli bir giriş kodu gönderelim.');
  assert.equal(await page.locator('#authSendBtn').textContent(), 'Kod gönder');
  const fonts = await fontsReport(page);
  assert.equal(fonts.turkish, true);
  assert.ok(fonts.files.includes('/assets/fonts/Nunito-var-latin-ext.woff2'));
  assert.deepEqual(fonts.external, []);
  await shot(page, 'signin-1-email.png');

  const code = await requestCode(page, email);
  assert.equal(await page.locator('#authEmailEcho').textContent(), email);
  await shot(page, 'signin-2-code.png');

  // A wrong code: the back end's text on the error line, the card stays.
  const wrong = code === '000000' ? '111111' : '000000';
  await page.locator('#authCode').fill(wrong);
  await page.locator('#authVerifyBtn').click();
  await page.locator('#authErr').waitFor();
  assert.equal(await page.locator('#authErr').textContent(), 'kod doğrulanamadı — süresi dolmuş veya hatalı olabilir');
  assert.equal(await page.locator('#authStepCode').isVisible(), true);
  assert.equal(await page.locator('#authVerifyBtn').isDisabled(), false);
  await shot(page, 'signin-3-wrong-code.png');

  // The right code: the legal step (a new account has accepted nothing).
  await page.locator('#authCode').fill(code);
  await page.locator('#authCode').press('Enter');
  await page.locator('#authStepLegal').waitFor();
  assert.equal(await page.locator('#authErr').isVisible(), false);
  assert.equal(await page.locator('.auth-legal-title').textContent(), 'Kaydınızı tamamlayın');
  assert.equal(await page.locator('#authLegalAcceptBtn').isDisabled(), true);
  await shot(page, 'signin-4-legal.png');

  await page.locator('[data-legal-doc="kvkk"]').click();
  await page.locator('#legalDialog').waitFor();
  assert.equal(await page.locator('#legalDialogTitle').textContent(), 'KVKK Aydınlatma Metni');
  await shot(page, 'signin-5-legal-text.png');
  await page.locator('#legalDialogClose').click();

  await page.locator('#legalKvkkCheck').check();
  await page.locator('#legalPrivacyCheck').check();
  await shot(page, 'signin-6-legal-ticked.png');
  await page.locator('#authLegalAcceptBtn').click();

  // One brand: straight into its catalogue.
  await page.locator('#app').waitFor();
  assert.equal(await page.locator('#auth').isVisible(), false);
  assert.equal(await page.locator('#appMarkName').textContent(), 'Nordvik Atelier');
  assert.equal(await page.evaluate(() => window.tarn.MODE), 'online');
  assert.equal(await page.evaluate(() => window.tarn.state.user), email);
  await page.waitForTimeout(400);
  await shot(page, 'signin-7-application.png');
  const accepted = await backend.control('POST', 'select', { table: 'legal_acceptances', match: { profile_id: userId } });
  assert.equal(accepted.body.length, 1, 'the acceptance was recorded');
  assert.equal(accepted.body[0].kvkk_version, '2026-09-21');

  // A reload boots straight back into the application: the session is kept.
  await page.reload();
  await page.locator('#app').waitFor();
  assert.equal(await page.locator('#auth').isVisible(), false);
  assert.equal(await page.locator('#appMarkName').textContent(), 'Nordvik Atelier');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('an address without a domain or with markup is refused by the card and by the command', async () => {
  // Signed out, so that the page starts at the sign-in card.
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newPage();
  const sent = commandLog(page);
  await page.goto(app.url);
  await page.locator('#authEmail').waitFor();
  const asked = await backend.requests('POST /auth/v1/otp');
  for (const email of ['deniz@tarn', '<b>deniz</b>@tarn.local', 'deniz@tarn.local"><img src=x>', 'deniz', ' @tarn.local']) {
    await page.locator('#authEmail').fill(email);
    await page.locator('#authSendBtn').click();
    await page.locator('#authErr:not([hidden])').waitFor();
    assert.equal(await page.locator('#authErr').textContent(), 'Geçerli bir e-posta girin.', email);
    assert.equal(await page.locator('#authStepCode').isVisible(), false);
    // The back end's sign-in command refuses it the same way, before asking for a code.
    const direct = await app.invoke('auth_request_code', { email: email.trim() });
    assert.deepEqual([direct.status, direct.body], [422, 'Geçerli bir e-posta girin.'], email);
  }
  await shot(page, 'signin-invalid-email.png');
  assert.equal(sent.filter((c) => c.name === 'auth_request_code').length, 0);
  assert.equal(await backend.requests('POST /auth/v1/otp'), asked);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a disabled feature\'s command is refused by the page; an enabled one passes', async () => {
  const off = await backend.control('POST', 'update', { table: 'app_features', match: { name: 'price_quotes' }, set: { enabled: false } });
  assert.equal(off.status, 200);
  // A program of its own: the first test's session stays with the first.
  const own = await startBrowserMode({ env: backend.env });
  try {
    const page = await newPage();
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes('/ipc/')) sent.push(new URL(r.url()).pathname.slice(5));
    });
    await page.goto(own.url);
    await page.locator('#authStepEmail').waitFor();
    const email = 'deniz@tarn.local';
    const code = await requestCode(page, email);
    await page.locator('#authCode').fill(code);
    await page.locator('#authVerifyBtn').click();
    // Two brands (and the card that asks for another): the brand choice.
    await page.locator('#brandPick').waitFor();
    assert.equal(await page.locator('.brand-card:not(.add)').count(), 2);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.priceQuotes), 'false');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.brandApplications), 'true');
    await shot(page, 'signin-8-brand-choice.png');

    // The release notes greet a user once; they are not what this test is about.
    // They open a moment after the brand choice; on a loaded machine later.
    const notes = page.locator('#releaseNotes.on');
    await notes.waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
    await notes.waitFor({ state: 'hidden' });
    await page.locator('.brand-card', { hasText: 'Lume Mobilya' }).click();
    await page.locator('#app').waitFor();
    assert.equal(await page.locator('#priceRequestsBtn').isVisible(), false);
    const refused = await page.evaluate(() => window.tarn.invoke('price_request_list', {}).then(() => 'passed', (e) => e.message));
    assert.equal(refused, 'Bu özellik geçici olarak devre dışı.');
    // The host link's checks may run meanwhile; the refused command never leaves the page.
    assert.equal(sent.includes('price_request_list'), false, 'nothing reached the back end');
    // brand_applications is on: its commands reach the back end.
    await page.evaluate(() => window.tarn.invoke('join_discover').catch(() => null));
    assert.ok(sent.includes('join_discover'));
    await shot(page, 'signin-9-feature-off.png');
    await page.context().close();
  } finally {
    await own.stop();
    await backend.control('POST', 'update', { table: 'app_features', match: { name: 'price_quotes' }, set: { enabled: true } });
  }
});

test('with no backend configured the configuration card appears', async () => {
  const bare = await startBrowserMode({ env: { KAVO_SUPABASE_URL: undefined, KAVO_SUPABASE_ANON_KEY: undefined } });
  try {
    const page = await newPage();
    await page.goto(bare.url);
    await page.locator('#authErr').waitFor();
    assert.equal(await page.locator('#authErr').textContent(),
      'Backend yapılandırması okunamadı. Bu kurulum kullanılamaz — Brivanelle ile iletişime geçin.');
    assert.equal(await page.locator('.auth-retry').count(), 0);
    assert.equal(await page.locator('#authStepEmail').isVisible(), false);
    assert.equal(await page.locator('#boot').isVisible(), false);
    await shot(page, 'signin-0-unconfigured.png');
    await page.context().close();
  } finally {
    await bare.stop();
  }
});
