// The boot's routes and the frame's behaviour in Chromium, with the back
// end's replies scripted per test (commands not scripted reach the program):
// the watchdog, the offline entries, the feature switches, the sign-in card's
// failure texts, the modal manager and the events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, useBrowserSetup } from './lib/app.mjs';
import { scriptCommands, Fail, HANG, shot, sampleBrand, fontsReport, waitFor } from './lib/page.mjs';

let app;
let browser;
useBrowserSetup({ backend: false, env: { KAVO_SUPABASE_URL: undefined, KAVO_SUPABASE_ANON_KEY: undefined } }, (s) => ({ app, browser } = s));

const newPage = () => newAppPage(browser, { width: 1280, height: 800 });

const online = (brands, extra = {}) => ({
  mode: 'online', user: 'ayse@ofis.com.tr', brands, memberships: [], role: 'architect', warning: null, ...extra,
});
const features = (pq, ba) => [{ name: 'price_quotes', enabled: pq }, { name: 'brand_applications', enabled: ba }];

test('the watchdog ends a boot that gets no answer after 20 seconds', async () => {
  const page = await newPage();
  // The page's clock stands still from the start, so that however long the
  // page takes to load, no time passes for its timers but what the test runs.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  const calls = await scriptCommands(page, { auth_status: HANG });
  await page.goto(app.url);
  await page.locator('#boot').waitFor();
  // The watchdog is set as the page's script starts, before it asks for the
  // session's state.
  await waitFor(() => calls.some((c) => c.name === 'auth_status'), 'the status request', 60000);
  await page.clock.runFor(19000);
  assert.equal(await page.locator('#boot').isVisible(), true);
  await page.clock.runFor(1500);
  await page.locator('#authErr').waitFor();
  assert.equal(await page.locator('#authErr .auth-err-text').textContent(), 'Uygulama başlatılamadı — yanıt gelmedi.');
  assert.equal(await page.locator('#authErr .auth-retry').textContent(), 'Tekrar dene');
  assert.equal(await page.locator('#authStepEmail').isVisible(), false);
  assert.equal(await page.locator('#boot').isVisible(), false);
  await shot(page, 'boot-watchdog.png');
  await page.context().close();
});

test('the sign-in card does not wait for the version, which fills in the footer when it comes', async () => {
  const page = await newPage();
  let answer;
  const version = new Promise((r) => { answer = r; });
  await scriptCommands(page, { app_version: () => version, auth_status: { mode: 'login' } });
  await page.goto(app.url);
  await page.locator('#authStepEmail').waitFor();
  answer('9.8.7');
  await page.waitForFunction(() => / · v9\.8\.7$/.test(document.getElementById('footBridge').textContent));
  await page.context().close();
});

test('a failing auth_status shows its error with the retry button, which reloads', async () => {
  const page = await newPage();
  let calls = 0;
  await scriptCommands(page, { auth_status: () => (++calls === 1 ? new Fail('ağ hatası: bağlantı kurulamadı') : { mode: 'login' }) });
  await page.goto(app.url);
  await page.locator('#authErr').waitFor();
  assert.equal(await page.locator('#authErr .auth-err-text').textContent(), 'Oturum durumu okunamadı: çevrimdışı — sunucuya bağlanılamadı');
  await Promise.all([page.waitForEvent('load'), page.locator('.auth-retry').click()]);
  await page.locator('#authStepEmail').waitFor();
  assert.equal(await page.locator('#authErr').isVisible(), false);
  assert.equal(calls, 2);
  await page.context().close();
});

test('offline with a saved brand and no cached list opens that brand under its slug in upper case', async () => {
  const page = await newPage();
  const calls = await scriptCommands(page, {
    auth_status: { mode: 'offline', brands: [] },
    get_settings: { selected_brand: 'nordvik', cache_limit_gb: null, cache_dir: null, sync_since: {}, last_online_ok: null, last_full_refresh: {} },
    catalog_read: [],
    catalog_read_collections: [],
  });
  await page.goto(app.url);
  await page.locator('#app').waitFor();
  assert.equal(await page.locator('#appMarkName').textContent(), 'NORDVIK');
  assert.equal(await page.locator('#netState').textContent(), 'çevrimdışı');
  assert.equal(await page.locator('#auth').isVisible(), false);
  assert.equal(await page.locator('#footCount').textContent(), '0 ürün');
  assert.ok(!calls.some((c) => c.name === 'app_features'), 'the switches are not read offline');
  assert.deepEqual(calls.find((c) => c.name === 'catalog_read').args, { brand: 'nordvik' });
  // Offline the switches stay off, so their commands are refused by the page.
  const refused = await page.evaluate(() => window.tarn.invoke('join_discover').then(() => 'passed', (e) => e.message));
  assert.equal(refused, 'Bu özellik geçici olarak devre dışı.');
  await shot(page, 'boot-offline-saved-brand.png');
  await page.context().close();
});

// Offline, a brand is entered from the brand choice with no product of it
// on this computer. Never brought here, its catalogue version (the server's)
// and a count of favourites would be untrue: the rail says the catalogue is
// not here, and the favourites are not counted. Brought here once and empty,
// it is an empty brand of that version.
test('offline, a brand whose catalogue is not here claims neither a version nor a count of favourites', async () => {
  const favourite = { id: 'f1', product_id: 'lume-1', variant_id: null, snapshot_sku: 'LM-1', snapshot_name: 'Koltuk',
    snapshot_brand: 'Lume Mobilya', snapshot_variant: null, created_at: '2026-01-01T00:00:00Z' };
  const cases = [
    { here: false, version: null, count: '–', grid: 'Katalog alınamadı; bu bilgisayarda bu markanın ürünü yok.' },
    { here: true, version: 'Katalog sürümü 2026.1', count: '0', grid: 'Henüz favori ürün yok.' },
  ];
  for (const c of cases) {
    const page = await newPage();
    const calls = await scriptCommands(page, {
      auth_status: { mode: 'offline', brands: [sampleBrand('nordvik', 'Nordvik Atelier'), sampleBrand('lume', 'Lume Mobilya', { catalog_version: '2026.1' })] },
      get_settings: { selected_brand: 'nordvik', cache_limit_gb: null, cache_dir: null, sync_since: {}, last_online_ok: null, last_full_refresh: {} },
      set_settings: null,
      catalog_read: [],
      catalog_read_collections: [],
      catalog_present: c.here,
      workspace_load: { source: 'cache', data: { projects: [], items: [], favorites: [favourite], cached_at: '2026-01-02T00:00:00Z' }, pendingCount: 0 },
    });
    await page.goto(app.url);
    await page.locator('#brandGrid button', { hasText: 'Lume Mobilya' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
    await page.waitForFunction(() => window.tarn.state.workspace.favorites.length === 1);
    const foot = await page.locator('#railFoot').innerText();
    if (c.version) assert.match(foot, new RegExp(c.version), foot);
    else assert.doesNotMatch(foot, /Katalog sürümü/, foot);
    assert.equal(foot.includes('Katalog bu bilgisayarda yok'), !c.here, foot);
    await page.waitForFunction((n) => document.getElementById('favoritesCount').textContent === n, c.count);
    assert.ok(calls.some((x) => x.name === 'catalog_present' && x.args.brand === 'lume'));
    await page.locator('#favoritesBtn').click();
    await page.locator('#grid .grid-empty', { hasText: c.grid }).waitFor();
    assert.equal(await page.locator('#gridMeta').textContent(), c.here ? '0 ürün' : '–');
    if (!c.here) await shot(page, 'boot-offline-brand-not-here.png');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('offline with neither a saved brand nor cached brands shows the sign-in card', async () => {
  const page = await newPage();
  await scriptCommands(page, {
    auth_status: { mode: 'offline', brands: [], warning: 'ağ hatası: zaman aşımı' },
    get_settings: new Fail('ayarlar okunamadı'),
  });
  await page.goto(app.url);
  await page.locator('#authStepEmail').waitFor();
  assert.equal(await page.locator('#app').isVisible(), false);
  assert.equal(await page.locator('#toast .toast-title').textContent(), 'Bazı bilgiler alınamadı');
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'Sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin');
  // The card says why it stands there, and what will get her in.
  assert.equal(await page.locator('#authNotice').textContent(), 'Sunucuya şu anda bağlanılamıyor ve bu bilgisayarda '
    + 'açılabilecek bir marka kopyası yok. Bağlantı gelince e-posta kodunuzla giriş yapın.');
  await page.context().close();
});

test('the feature switches: a failing read shows one toast, both stay off, the entry completes', async () => {
  const page = await newPage();
  const calls = await scriptCommands(page, {
    auth_status: online([sampleBrand('lume', 'Lume Işık')]),
    app_features: new Fail('özellik ayarları alınamadı (500 Internal Server Error): boom'),
    get_settings: { selected_brand: 'lume' },
    set_settings: null,
    catalog_read: [],
    catalog_read_collections: [],
  });
  await page.goto(app.url);
  await page.locator('#app').waitFor();
  assert.equal(await page.locator('#toast .toast-title').textContent(), 'Özellik ayarları alınamadı');
  assert.equal(await page.locator('#toast .toast-text').textContent(), 'özellik ayarları alınamadı: sunucuda bir hata oluştu');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.priceQuotes), 'false');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.brandApplications), 'false');
  assert.equal(await page.locator('#priceRequestsBtn').isVisible(), false);
  // One brand, saved already: entered without the brand choice, not saved again.
  assert.equal(await page.locator('#brandPick').isVisible(), false);
  assert.equal(await page.locator('#appMarkName').textContent(), 'Lume Işık');
  assert.ok(!calls.some((c) => c.name === 'set_settings'));
  const before = calls.length;
  const refused = await page.evaluate(() => window.tarn.invoke('price_request_list', {}).then(() => 'passed', (e) => e.message));
  assert.equal(refused, 'Bu özellik geçici olarak devre dışı.');
  assert.equal(calls.length, before, 'no command reached the back end');
  await page.context().close();
});

test('the feature switches: an enabled row shows its controls and lets its commands through', async () => {
  // The release notes count as read: on a slow start they would open over
  // the brand choice and take the focus this test looks at.
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  const calls = await scriptCommands(page, {
    auth_status: online([sampleBrand('lume', 'Lume'), sampleBrand('nordvik', 'Nordvik')]),
    app_features: [...features(true, false), { name: 'toString', enabled: true }],
    get_settings: { selected_brand: 'nordvik' },
    price_request_list: [],
  });
  await page.goto(app.url);
  await page.locator('#brandPick').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.priceQuotes), 'true');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.brandApplications), 'false');
  assert.deepEqual(await page.evaluate(() => window.tarn.invoke('price_request_list', {})), []);
  assert.ok(calls.some((c) => c.name === 'price_request_list'));
  assert.equal(await page.evaluate(() => window.tarn.invoke('invites_mine').then(() => 'passed', (e) => e.message)),
    'Bu özellik geçici olarak devre dışı.');
  // Two brands: the brand choice with the saved one highlighted and focused.
  assert.equal(await page.locator('.brand-card').count(), 2);
  assert.equal(await page.locator('.brand-card.last .bc-name').textContent(), 'Nordvik');
  await page.waitForFunction(() => document.activeElement.classList.contains('last'));
  await shot(page, 'boot-brand-choice.png');
  await page.context().close();
});

test('a failed account check after the code says a lost connection or a reply too large in words inside its sentence', async () => {
  const cases = [
    ["yasal onay durumu alınamadı: Couldn't connect to server: Failed to connect to 127.0.0.1 port 39307 after 0 ms: " +
      "Couldn't connect to server", 'yasal onay durumu alınamadı: çevrimdışı — sunucuya bağlanılamadı'],
    ['yasal onay durumu alınamadı: Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received',
      'yasal onay durumu alınamadı: sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin'],
    ['yasal onay durumu alınamadı: sunucunun yanıtı 256 MB sınırını aşıyor',
      'yasal onay durumu alınamadı: sunucunun yanıtı 256 MB sınırını aşıyor'],
  ];
  for (const [message, words] of cases) {
    const page = await newPage();
    await scriptCommands(page, {
      auth_status: { mode: 'login' },
      auth_request_code: null,
      auth_login: { user: 'ayse@ofis.com.tr', requires_legal: false, check_failed: true, message },
    });
    await page.goto(app.url);
    await page.fill('#authEmail', 'ayse@ofis.com.tr');
    await page.click('#authSendBtn');
    await page.locator('#authStepCode').waitFor();
    await page.fill('#authCode', '123456');
    await page.click('#authVerifyBtn');
    await page.locator('.auth-retry').waitFor();
    assert.equal(await page.locator('#authErr .auth-err-text').textContent(),
      `Kodunuz doğrulandı, ancak hesap bilgileri alınamadı (${words}). Bağlantınızı kontrol edip tekrar deneyin; yeni kod gerekmez.`);
    await page.context().close();
  }
});

test('the sign-in card: e-mail and code checks, a failed account check after the code, back to the address', async () => {
  const page = await newPage();
  const calls = await scriptCommands(page, {
    auth_status: { mode: 'login' },
    auth_request_code: null,
    auth_login: { user: 'ayse@ofis.com.tr', requires_legal: false, check_failed: true, message: 'yasal onay durumu alınamadı (401 Unauthorized) [401]' },
  });
  await page.goto(app.url);
  await page.locator('#authEmail').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'authEmail');
  await page.fill('#authEmail', 'ayse.ofis.com.tr');
  await page.press('#authEmail', 'Enter');
  assert.equal(await page.locator('#authErr').textContent(), 'Geçerli bir e-posta girin.');
  assert.ok(!calls.some((c) => c.name === 'auth_request_code'));

  await page.fill('#authEmail', '  ayse@ofis.com.tr  ');
  await page.click('#authSendBtn');
  await page.locator('#authStepCode').waitFor();
  assert.deepEqual(calls.find((c) => c.name === 'auth_request_code').args, { email: 'ayse@ofis.com.tr' });
  assert.equal(await page.locator('#authEmailEcho').textContent(), 'ayse@ofis.com.tr');
  assert.equal(await page.locator('#authResendBtn').textContent(), 'Kodu tekrar gönder (30)');
  assert.equal(await page.locator('#authResendBtn').isDisabled(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'authCode');

  await page.fill('#authCode', '12345');
  await page.press('#authCode', 'Enter');
  assert.equal(await page.locator('#authErr').textContent(), '6 haneli kodu girin.');
  assert.ok(!calls.some((c) => c.name === 'auth_login'));

  // Back to the address: the sent address no longer counts.
  await page.click('#authBackBtn');
  assert.equal(await page.locator('#authStepEmail').isVisible(), true);
  assert.equal(await page.locator('#authErr').isVisible(), false);
  await page.click('#authSendBtn');
  await page.locator('#authStepCode').waitFor();

  await page.fill('#authCode', 'ab12cd');
  await page.click('#authVerifyBtn');
  await page.locator('.auth-retry').waitFor();
  assert.deepEqual(calls.find((c) => c.name === 'auth_login').args, { email: 'ayse@ofis.com.tr', code: 'ab12cd' });
  assert.equal(await page.locator('#authErr .auth-err-text').textContent(),
    'Kodunuz doğrulandı, ancak hesap bilgileri alınamadı (yasal onay durumu alınamadı: oturum doğrulanamadı — yeniden giriş yapmanız gerekebilir). ' +
    'Bağlantınızı kontrol edip tekrar deneyin; yeni kod gerekmez.');
  assert.equal(await page.locator('#authStepCode').isVisible(), false);
  await shot(page, 'signin-check-failed.png');
  await page.context().close();
});

test('the legal step: the accept button follows both boxes, the dialog opens and closes, logout goes back', async () => {
  const page = await newPage();
  const calls = await scriptCommands(page, {
    auth_status: { mode: 'legal', user: 'ayse@ofis.com.tr' },
    auth_logout: null,
  });
  await page.goto(app.url);
  await page.locator('#authStepLegal').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'legalKvkkCheck');
  const accept = page.locator('#authLegalAcceptBtn');
  assert.equal(await accept.isDisabled(), true);
  await page.check('#legalKvkkCheck');
  assert.equal(await accept.isDisabled(), true);
  await page.check('#legalPrivacyCheck');
  assert.equal(await accept.isDisabled(), false);
  await page.uncheck('#legalKvkkCheck');
  assert.equal(await accept.isDisabled(), true);

  // Escape without the dialog does nothing; with it, closes it and the focus returns.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#authStepLegal').isVisible(), true);
  await page.click('[data-legal-doc="privacy"]');
  await page.locator('#legalDialog').waitFor();
  assert.equal(await page.locator('#legalDialogTitle').textContent(), 'Gizlilik ve Kullanım Politikası');
  assert.equal(await page.locator('#legalDialogBody .legal-draft strong').textContent(), 'Yayın öncesi hukuk kontrolü gerekir:');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'legalDialogBody');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#legalDialog').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.legalDoc), 'privacy');
  await page.click('[data-legal-doc="kvkk"]');
  await page.mouse.click(20, 400); // the layer beside the card
  assert.equal(await page.locator('#legalDialog').isVisible(), false);

  await page.click('#authLegalLogoutBtn');
  await page.locator('#authStepEmail').waitFor();
  assert.ok(calls.some((c) => c.name === 'auth_logout'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'authEmail');
  await page.context().close();
});

test('modals: Tab stays in the top one; Escape answers the confirmation, not the modal below', async () => {
  const page = await newPage();
  await scriptCommands(page, { auth_status: { mode: 'login' } });
  await page.goto(app.url);
  await page.locator('#authEmail').waitFor();
  // The page's new-project dialog: its name field takes the focus, Tab
  // goes round its fields and buttons.
  await page.evaluate(() => window.tarn.openModal('#projectCreate'));
  await page.waitForFunction(() => window.tarn.isModalOpen('#projectCreate'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projectCreateName');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projectCreateSubmit');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projectCreateName');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'projectCreateClient');

  await page.evaluate(() => {
    window.answer = 'pending';
    window.tarn.askConfirm('Proje silinsin mi?\nBu işlem geri alınamaz.', { ok: 'Sil', danger: true }).then((v) => { window.answer = v; });
  });
  await page.locator('.confirm-modal.on').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sil');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'İptal');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sil');
  await shot(page, 'frame-confirm-over-modal.png');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.answer !== 'pending');
  assert.equal(await page.evaluate(() => window.answer), false);
  assert.equal(await page.evaluate(() => window.tarn.isModalOpen('#projectCreate')), true, 'the modal below stays open');
  await page.waitForFunction(() => !document.querySelector('.confirm-modal'));

  // A press repeated on the spot (the second click of a series) lands on
  // the dimmed ground the question put under it: it answers nothing. A
  // click of its own there answers "no".
  await page.evaluate(() => {
    window.answer = 'pending';
    window.tarn.askConfirm('Üye kaldırılsın mı?', { ok: 'Kaldır', danger: true }).then((v) => { window.answer = v; });
  });
  await page.locator('.confirm-modal.on').waitFor();
  await page.mouse.move(60, 700);
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await page.mouse.down({ clickCount: 3 });
  await page.mouse.up({ clickCount: 3 });
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.answer), 'pending');
  assert.equal(await page.locator('.confirm-modal.on').count(), 1);
  await page.mouse.click(60, 700);
  await page.waitForFunction(() => window.answer !== 'pending');
  assert.equal(await page.evaluate(() => window.answer), false);
  await page.waitForFunction(() => !document.querySelector('.confirm-modal'));

  // Enter presses the focused button; the notice has only one.
  await page.evaluate(() => {
    window.answer = 'pending';
    window.showNotice('Kaydedildi').then((v) => { window.answer = v; });
  });
  await page.locator('.confirm-modal.on').waitFor();
  assert.equal(await page.locator('.confirm-modal button').count(), 1);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.answer !== 'pending');
  assert.equal(await page.evaluate(() => window.answer), true);

  // Escape now reaches the frame's handler, which closes the dialog.
  await page.waitForFunction(() => !document.querySelector('.confirm-modal'));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.tarn.isModalOpen('#projectCreate')), false);
  await page.waitForFunction(() => document.getElementById('projectCreate').hidden);
  await page.context().close();
});

// The toast says why the backend ended the session when the event says
// it; the card the reload opens on says it again, with what is kept.
test('session-expired shows its toast and reloads the page', async () => {
  const why = 'Oturumunuz sunucu tarafından kapatıldı: oturum anahtarı daha önce kullanılmıştı. Yeniden giriş yapın.';
  const kept = why + ' Projeleriniz ve favorileriniz bu bilgisayarda duruyor; yeniden giriş yaptığınızda açılır.';
  for (const [payload, text, notice] of [[{}, 'Yeniden giriş yapmanız gerekiyor', null], [{ reason: why }, why, kept]]) {
    const page = await newPage();
    let statusCalls = 0;
    await scriptCommands(page, {
      auth_status: () => {
        statusCalls += 1;
        return statusCalls > 1 && notice ? { mode: 'login', notice } : { mode: 'login' };
      },
    });
    await page.goto(app.url);
    await page.locator('#authEmail').waitFor();
    assert.equal(await page.locator('#authNotice').isVisible(), false);
    const reloaded = page.waitForEvent('load');
    const title = page.locator('#toast .toast-title');
    // Sent again until the page, once subscribed to the events, shows it.
    await waitFor(async () => {
      if ((await title.textContent()) === 'Oturum sona erdi') return true;
      await app.emit('session-expired', payload);
      await page.waitForTimeout(200);
      return false;
    }, 'the session-expired toast', 60000);
    assert.equal(await page.locator('#toast .toast-text').textContent(), text);
    await page.locator('#toast.on').waitFor();
    await reloaded;
    await page.locator('#authEmail').waitFor();
    assert.equal(statusCalls, 2);
    if (notice) {
      assert.equal(await page.locator('#authNotice').textContent(), notice);
      await shot(page, 'boot-session-ended-notice.png');
    } else {
      assert.equal(await page.locator('#authNotice').isVisible(), false);
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('the page loads only its own packed files and fonts', async () => {
  const page = await newPage();
  await scriptCommands(page, { auth_status: { mode: 'login' } });
  await page.goto(app.url);
  await page.locator('#authEmail').waitFor();
  const report = await fontsReport(page);
  assert.deepEqual(report.external, []);
  assert.ok(report.files.includes('/assets/fonts/Nunito-var-latin.woff2'), report.files.join(' '));
  assert.ok(report.files.includes('/assets/fonts/Nunito-var-latin-ext.woff2'), 'the Turkish letters need the extended file');
  assert.ok(report.files.includes('/assets/fonts/IBMPlexMono-500-latin-ext.woff2'), 'the caption "MARKA KÜTÜPHANESİ"');
  assert.ok(report.faces.some((f) => f.startsWith('Nunito')));
  assert.equal(report.turkish, true);
  // No inline script runs (the policy allows only the page's own files).
  const csp = await page.evaluate(async () => (await fetch(location.href)).headers.get('content-security-policy'));
  assert.match(csp, /script-src 'self';/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
