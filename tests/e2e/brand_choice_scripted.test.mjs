// The brand choice, the onboarding and the join pane with the back end's
// replies scripted per test (commands not scripted reach the program, which
// runs unconfigured): card colours and states, the direct entry after a first
// accepted membership, the switched-off applications, the onboarding's
// skip and profession, and the silent failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, useBrowserSetup } from './lib/app.mjs';
import { scriptCommands, Fail, shot, sampleBrand, until } from './lib/page.mjs';

let app;
let browser;
useBrowserSetup({ backend: false, env: { KAVO_SUPABASE_URL: undefined, KAVO_SUPABASE_ANON_KEY: undefined } }, (s) => ({ app, browser } = s));

const newPage = ({ clock = false } = {}) => newAppPage(browser, { width: 1280, height: 800, notesSeen: true, clock });

const DAY = 86400000;
const iso = (ms) => new Date(ms).toISOString();
const features = (ba) => [{ name: 'price_quotes', enabled: false }, { name: 'brand_applications', enabled: ba }];
const member = (slug, name, status, extra = {}) => ({
  brand_id: 'id-' + slug, slug, name, logo_url: null, status, role: 'architect', source: 'request',
  requested_at: null, decided_at: null, expires_at: null, retry_after: null, theme: null,
  renderer: null, units: null, catalog_version: null, ...extra,
});
const online = (memberships, brands, extra = {}) => ({
  mode: 'online', user: 'ayse@ofis.com.tr', brands, memberships, role: 'user', warning: null, ...extra,
});
const onboarded = { id: 'u1', full_name: 'Ayşe', onboarded_at: '2026-01-01T00:00:00+00:00', email: 'ayse@ofis.com.tr' };

test('card colours and states: theme colours checked one by one, refused until tomorrow, renewal', async () => {
  const page = await newPage();
  const now = Date.now();
  const memberships = [
    member('ak', 'Ak Mobilya', 'active', { theme: { paper: '#fff', ink: 'mavi', brass: ' 0a0 ' } }),
    member('koyu', 'Koyu Ahşap', 'active', { theme: { ink: '#102030', paper: '#F0E0D0' } }),
    member('red', 'Red Studio', 'rejected', { retry_after: iso(now + DAY) }),
    member('eski', 'Eski Marka', 'expired', { expires_at: iso(now - DAY) }),
  ];
  const calls = await scriptCommands(page, {
    auth_status: online(memberships, [sampleBrand('ak', 'Ak Mobilya'), sampleBrand('koyu', 'Koyu Ahşap')]),
    app_features: features(true),
    profile_read: onboarded,
    get_settings: { selected_brand: 'koyu' },
    invites_mine: new Fail('ağ hatası: bağlantı kurulamadı'),
    join_discover: [],
    ensure_brand_logo: new Fail('logo alınamadı'),
  });
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  const card = (slug) => page.locator(`#brandGrid .brand-card[data-slug="${slug}"]`);
  await card('eski').waitFor();
  const style = (slug) => card(slug).evaluate((e) => {
    const s = getComputedStyle(e);
    return { bg: s.backgroundColor, fg: s.color };
  });
  const defaults = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.background = 'var(--graphite)';
    document.body.append(probe);
    const bg = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return bg;
  });
  assert.deepEqual(await style('ak'), { bg: defaults, fg: 'rgb(255, 255, 255)' }, 'white text on the default card');
  assert.deepEqual(await style('koyu'), { bg: 'rgb(16, 32, 48)', fg: 'rgb(240, 224, 208)' });
  assert.equal(await card('koyu').evaluate((e) => e.classList.contains('last')), true, 'the saved brand is highlighted');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.slug), 'koyu');
  assert.equal(await card('ak').locator('.bc-initials').textContent(), 'AM');
  assert.equal(await card('ak').locator('.bc-initials').isVisible(), true, 'no logo: the initials stay');

  const tomorrow = new Date(now + DAY).toLocaleDateString('tr-TR');
  assert.equal(await card('red').locator('.bc-status').textContent(),
    'başvuru kabul edilmedi · ' + tomorrow + ' sonrası tekrar isteyebilirsiniz');
  assert.equal(await card('red').locator('button').count(), 0);
  assert.equal(await card('eski').locator('.bc-status').textContent(),
    'erişim süresi doldu · ' + new Date(now - DAY).toLocaleDateString('tr-TR'));
  assert.equal(await page.locator('#inviteStrip').isVisible(), false, 'a failing strip load is silent');
  assert.equal(await page.locator('#toast').isVisible(), false);
  await shot(page, 'brand-scripted-1-states.png');

  // The renewal button opens the form as a renewal; back returns to the pick
  // step, back again to the grid.
  await card('eski').locator('.bc-action').click();
  await page.locator('#joinStepForm').waitFor();
  assert.equal(await page.locator('#joinBrandNote').textContent(), 'Yenileme isteğiniz Eski Marka yöneticisine iletilecek.');
  assert.equal(await page.locator('#joinSubmit').textContent(), 'Yenileme iste');
  assert.equal(await page.locator('#brandGrid').isVisible(), false);
  await page.locator('#joinCancel').click();
  await page.locator('#joinStepPick').waitFor();
  assert.equal(await page.locator('#joinListedSection').isVisible(), false);
  await page.locator('#joinBack').click();
  await page.locator('#brandGrid').waitFor();
  assert.equal(await page.locator('#joinPane').isVisible(), false);
  assert.ok(calls.some((c) => c.name === 'profile_read'));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the first accepted membership enters its brand at once; a failed manual check says so', async () => {
  const page = await newPage({ clock: true });
  const pendingList = [member('lume', 'Lume Mobilya', 'pending', { requested_at: iso(Date.now() - DAY) })];
  const activeList = [member('lume', 'Lume Mobilya', 'active')];
  let refreshes = 0;
  const calls = await scriptCommands(page, {
    auth_status: online(pendingList, []),
    app_features: features(true),
    profile_read: onboarded,
    invites_mine: [],
    memberships_refresh: () => (++refreshes === 1 ? new Fail('ağ hatası: bağlantı kurulamadı')
      : { brands: [sampleBrand('lume', 'Lume Mobilya')], memberships: activeList }),
    set_settings: null,
    catalog_read: [],
    catalog_read_collections: [],
  });
  await page.goto(app.url);
  const check = page.locator('#brandGrid .brand-card.pending .bc-action');
  await check.waitFor();
  await check.click();
  await page.waitForFunction(() => document.querySelector('#toast .toast-title').textContent === 'Durum kontrol edilemedi');
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'İnternet bağlantınızı kontrol edip tekrar deneyin.');
  assert.equal(await check.textContent(), 'Durumu kontrol et');
  assert.equal(await page.locator('#brandGrid .brand-card.pending').count(), 1, 'the lists stay');

  await page.clock.runFor(21000);
  await page.locator('#app').waitFor();
  assert.equal(await page.locator('#toast .toast-title').textContent(), 'Marka erişiminiz açıldı');
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'Lume Mobilya kataloğu artık kullanıma hazır.');
  assert.equal(await page.locator('#appMarkName').textContent(), 'Lume Mobilya');
  assert.equal(await page.locator('#brandPick').isVisible(), false);
  assert.deepEqual(calls.find((c) => c.name === 'set_settings').args, { selectedBrand: 'lume' });
  // Entering reads the brand's record once more (its colours and logo);
  // the poll stopped on entering the catalogue.
  await until('the third refresh', () => refreshes === 3);
  await page.clock.runFor(60000);
  assert.equal(refreshes, 3);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('applications off: the empty message names the address, no add card, the poll runs anyway', async () => {
  const page = await newPage({ clock: true });
  let refreshes = 0;
  const calls = await scriptCommands(page, {
    auth_status: online([], []),
    app_features: features(false),
    profile_read: onboarded,
    memberships_refresh: () => {
      refreshes += 1;
      return { brands: [], memberships: [] };
    },
  });
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  assert.equal(await page.locator('#brandGrid .usr-none').textContent(),
    'Henüz bir marka erişiminiz yok. Marka yöneticisinden ayse@ofis.com.tr için erişim isteyin.');
  assert.equal(await page.locator('#brandGrid .brand-card').count(), 0);
  assert.equal(await page.locator('#joinPane').isVisible(), false);
  assert.equal(await page.locator('#bpNote').textContent(),
    'Marka yöneticisinin e-posta adresinize verdiği erişimler burada görünür. Erişiminiz otomatik kontrol edilir.');
  assert.ok(!calls.some((c) => c.name === 'invites_mine' || c.name === 'join_discover'));
  await shot(page, 'brand-scripted-2-no-access.png');
  // Each tick reloads once the previous check has ended.
  await page.clock.runFor(21000);
  await until('the first refresh', () => refreshes === 1);
  await page.clock.runFor(21000);
  await until('the second refresh', () => refreshes === 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('onboarding: a stored profession is pressed, "Atla" sends no company, a failed save stays on the step', async () => {
  const page = await newPage();
  let saves = 0;
  const calls = await scriptCommands(page, {
    auth_status: online([], [], { role: 'user' }),
    app_features: features(false),
    profile_read: { id: 'u1', full_name: 'Deniz Ak', company_name: 'Ak Ofis', profession: 'brand_manager', onboarded_at: null },
    profile_onboard: () => (++saves === 1 ? new Fail('bilgiler kaydedilemedi (500 Internal Server Error)') : null),
    memberships_refresh: { brands: [], memberships: [] },
  });
  await page.goto(app.url);
  await page.locator('#authStepOnboard').waitFor();
  assert.equal(await page.locator('#obName').inputValue(), 'Deniz Ak');
  await page.locator('#obNext').click();
  assert.equal(await page.locator('.ob-option[aria-pressed="true"]').textContent(), 'Marka yöneticisi');
  assert.equal(await page.locator('#obNext').isDisabled(), false);
  await page.locator('#obNext').click();
  assert.equal(await page.locator('#obCompany').inputValue(), 'Ak Ofis');
  await page.locator('#obSkip').click();
  await page.locator('#authErr').waitFor();
  assert.equal(await page.locator('#authErr').textContent(),
    'Bilgileriniz kaydedilemedi: bilgiler kaydedilemedi: sunucuda bir hata oluştu — tekrar deneyin.');
  assert.equal(await page.locator('#obCount').textContent(), '3 / 3');
  assert.equal(await page.locator('#obSkip').isDisabled(), false);
  await shot(page, 'brand-scripted-3-onboarding-failed.png');
  await page.locator('#obSkip').click();
  await page.locator('#brandPick').waitFor();
  const sent = calls.filter((c) => c.name === 'profile_onboard').map((c) => c.args);
  assert.deepEqual(sent[1], { fullName: 'Deniz Ak', profession: 'brand_manager', companyName: null });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a profile without the onboarding column skips the onboarding; an invitation declined leaves the strip', async () => {
  const page = await newPage();
  let invites = [{ invite_id: 'inv-1', name: 'Kestrel Home' }];
  const calls = await scriptCommands(page, {
    auth_status: online([member('a', 'Alfa', 'active'), member('b', 'Beta', 'active')], [sampleBrand('a', 'Alfa'), sampleBrand('b', 'Beta')]),
    app_features: features(true),
    profile_read: { id: 'u1', full_name: 'Eski Kullanıcı' },
    get_settings: new Fail('ayarlar okunamadı'),
    invites_mine: () => invites,
    invite_decline: () => {
      invites = [];
      return null;
    },
  });
  await page.goto(app.url);
  await page.locator('#inviteStrip .invite-row').waitFor();
  assert.equal(await page.locator('#authStepOnboard').isVisible(), false);
  assert.ok(!calls.some((c) => c.name === 'profile_onboard'));
  await page.locator('#inviteStrip .invite-row button', { hasText: 'Reddet' }).click();
  await page.waitForFunction(() => document.querySelector('#inviteStrip').hidden);
  assert.deepEqual(calls.find((c) => c.name === 'invite_decline').args, { inviteId: 'inv-1' });
  // No brand selected yet: Escape leaves the choice where it is.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#brandPick').isVisible(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
