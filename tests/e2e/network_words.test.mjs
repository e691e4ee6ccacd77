// A designer's network, from outside: the program reaches the stand-in
// through the bad-network proxy (tests/e2e/lib/netproxy.mjs). A first
// workspace load behind a hotel's login page is a failure said in words,
// never "no projects"; a start that waits on a slow network says so on the
// boot curtain. In Chromium against browser mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import {
  newAppPage, signInToBrandChoice, signInByCommands, closingReleaseNotes,
} from './lib/app.mjs';
import { useBrowserSetupBehindProxy } from './lib/netproxy.mjs';
import { shot } from './lib/page.mjs';

const WEB_PAGE = "ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir";

let proxy;
let backend;
let app;
let browser;
useBrowserSetupBehindProxy((s) => ({ proxy, backend, app, browser } = s));

test('a first workspace load behind a login page says why, never that there are no projects', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  // Nothing of her workspace is stored on this computer yet; every read of
  // it meets the hotel's page.
  await proxy.fault({ kind: 'portal', path: '/rest/v1/workspace_revisions', count: 0 });
  try {
    await closingReleaseNotes(page, async () => {
      await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
      await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
    });
    await page.locator('#projectsBtn').click();
    const box = page.locator('#grid .list-failed');
    await box.waitFor({ timeout: 30000 });
    assert.equal(await box.locator('.list-failed-title').textContent(), 'Projeler yüklenemedi');
    assert.equal(await box.locator('.list-failed-why').textContent(), WEB_PAGE);
    assert.equal(await box.locator('button', { hasText: 'Yeniden dene' }).count(), 1);
    assert.equal(await page.getByText('Henüz proje oluşturmadınız').count(), 0);
    assert.equal(await page.locator('#projectsCount').textContent(), '–');
    await shot(page, 'network-first-load-portal.png');
  } finally {
    await proxy.clear();
  }
  // The way clear, "Yeniden dene" brings her projects.
  await page.locator('#grid .list-failed button', { hasText: 'Yeniden dene' }).click();
  await page.locator('#grid .project-card', { hasText: 'Moda Konut' }).waitFor({ timeout: 30000 });
  assert.match(await page.locator('#projectsCount').textContent(), /^\d+$/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a start that waits on a slow network says so on the curtain', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  // Signed in (the program keeps the session of the test before, if any).
  await signInByCommands(app, backend, 'deniz@tarn.local');
  await page.goto(app.url);
  await page.locator('#boot').waitFor({ state: 'hidden', timeout: 60000 });
  await proxy.fault({ kind: 'latency', path: '*', count: 0, delay_ms: 7000 });
  try {
    await page.reload();
    const note = page.locator('#bootNote');
    await note.waitFor({ state: 'visible', timeout: 30000 });
    assert.equal(await note.textContent(), 'Sunucudan yanıt bekleniyor — bağlantı yavaş olabilir…');
    await shot(page, 'network-slow-start-curtain.png');
  } finally {
    await proxy.clear();
  }
  // The start goes on; the curtain and its words go with it.
  await page.locator('#boot').waitFor({ state: 'hidden', timeout: 60000 });
  assert.equal(await page.locator('#bootNote').isHidden(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// Tarn Plugins is the first screen to meet the hotel's page: its notice
// names the page (she is not offline: her network wants its login), the
// status bar learns that the server cannot be reached (the page's question
// to the server meets the page too), and once the way is clear the screen
// reads the catalogue again with nothing pressed.
test('Tarn Plugins behind a login page says why, the status bar follows, and the catalogue is read again once the way is clear', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInByCommands(app, backend, 'deniz@tarn.local');
  const foot = page.locator('#footSync');
  const enterNordvik = async () => {
    await page.locator('#brandPick:visible, #footSync:visible').first().waitFor({ timeout: 60000 });
    if (await page.locator('#brandPick').isVisible()) await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await foot.filter({ hasText: /^katalog güncel/ }).waitFor({ timeout: 120000 });
  };
  await page.goto(app.url);
  await enterNordvik();
  await page.locator('#pluginsBtn').click();
  const view = page.locator('#pluginsView');
  await view.locator('.plg-card').first().waitFor({ timeout: 60000 });
  const notice = view.locator('.plg-notice');
  assert.equal(await notice.count(), 0);
  await proxy.fault({ kind: 'portal', path: '/rest/v1/*', count: 0 });
  try {
    await page.locator('#pluginsBtn').click();
    await notice.waitFor({ timeout: 30000 });
    const text = await notice.textContent();
    assert.ok(text.startsWith('Katalog yenilenemedi: ') && text.includes(WEB_PAGE), text);
    await foot.filter({ hasText: /^sunucuya ulaşılamıyor · son senkron / }).waitFor({ timeout: 30000 });
    assert.ok(await view.locator('.plg-card').count() > 0);
    await shot(page, 'network-plugins-portal.png');
  } finally {
    await proxy.clear();
  }
  await notice.waitFor({ state: 'detached', timeout: 120000 });
  await foot.filter({ hasText: /^katalog güncel/ }).waitFor({ timeout: 120000 });
  assert.equal(await page.locator('#pluginsView').isVisible(), true);
  // With no copy on this computer (and a page started anew) the screen has
  // only its failure to show; that too goes once the way is clear.
  rmSync(path.join(app.home.dataRoot, 'plugins', 'catalog.json'));
  const failed = view.locator('.plg-empty', { hasText: 'Katalog yüklenemedi' });
  await proxy.fault({ kind: 'portal', path: '/rest/v1/plugins*', count: 0 });
  try {
    await page.reload();
    await enterNordvik();
    await page.locator('#pluginsBtn').click();
    await failed.waitFor({ timeout: 30000 });
  } finally {
    await proxy.clear();
  }
  await view.locator('.plg-card').first().waitFor({ timeout: 120000 });
  assert.equal(await failed.count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// One picture whose connection always breaks while every other call goes
// through: each failure makes the page ask the server, which answers. The
// status bar never says that the server cannot be reached, and no
// synchronisation of the catalogue follows the failures.
test('a picture whose connection always breaks leaves the status bar as it is and brings no synchronisation', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInByCommands(app, backend, 'deniz@tarn.local');
  await page.goto(app.url);
  await page.locator('#brandPick:visible, #footSync:visible').first().waitFor({ timeout: 60000 });
  if (await page.locator('#brandPick').isVisible()) await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  const foot = page.locator('#footSync');
  await foot.filter({ hasText: /^katalog güncel/ }).waitFor({ timeout: 120000 });
  // Every text the status bar's line shows from now on.
  await page.evaluate(() => {
    window.footTexts = [];
    const line = document.getElementById('footSync');
    new MutationObserver(() => window.footTexts.push(line.textContent))
      .observe(line, { childList: true, characterData: true, subtree: true });
  });
  const picture = await page.evaluate(() => {
    const p = window.tarn.state.products.find((x) => x.imageCount > 1) || window.tarn.state.products[0];
    return { brand: window.tarn.state.brand.slug, sku: p.sku, version: p.version, index: p.imageCount - 1 };
  });
  await proxy.fault({ kind: 'reset_before', path: '/storage/v1/object/sign/images/*', count: 0 });
  await proxy.resetRequests();
  try {
    // Tried again and again over a minute, as a screen that shows it would.
    for (let i = 0; i < 8; i++) {
      const failure = await page.evaluate((args) => window.tarn.invoke('ensure_image', args).then(() => null, (e) => String(e && e.message || e)), picture);
      assert.ok(failure && failure.includes('sunucuyla bağlantı koptu'), String(failure));
      await page.waitForTimeout(8000);
    }
    const texts = await page.evaluate(() => window.footTexts);
    assert.ok(!texts.some((t) => t.startsWith('sunucuya ulaşılamıyor')), JSON.stringify(texts));
    assert.match(await foot.textContent(), /^katalog güncel/);
    const { forwarded } = await proxy.requests();
    const syncs = Object.keys(forwarded).filter((k) => k.includes('/rest/v1/collections') || k.includes('/rest/v1/products'));
    assert.deepEqual(syncs, [], JSON.stringify(forwarded));
    // The server was asked, not at every failure.
    assert.ok((forwarded['GET /rest/v1/app_features'] ?? 0) >= 1, JSON.stringify(forwarded));
  } finally {
    await proxy.clear();
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a change waiting behind a login page: the project\'s badge says why in full, wrapped, not cut', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInByCommands(app, backend, 'deniz@tarn.local');
  await page.goto(app.url);
  await page.locator('#brandPick:visible, #footSync:visible').first().waitFor({ timeout: 60000 });
  if (await page.locator('#brandPick').isVisible()) await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#projectNav button', { hasText: 'Moda Konut' }).click();
  const card = page.locator('#grid > [data-item-id]').first();
  await card.waitFor({ timeout: 60000 });
  await proxy.fault({ kind: 'portal', path: '/rest/v1/*', count: 0 });
  try {
    await card.locator('.ws-item-foot button', { hasText: /^(Düzenle|Adet \/ not)$/ }).first().click();
    await page.locator('#projectItemEdit.on').waitFor();
    await page.locator('#projectItemNote').fill('Portal arkasında');
    await page.locator('#projectItemSubmit').click();
    const badge = page.locator('#workspaceSyncBadge');
    await badge.filter({ hasText: /^1 değişiklik bekliyor · / }).waitFor({ timeout: 60000 });
    const box = await badge.evaluate((b) => {
      const r = b.getBoundingClientRect();
      return { text: b.textContent, cut: b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1, right: r.right, lines: Math.round(r.height / parseFloat(getComputedStyle(b).lineHeight)) };
    });
    assert.equal(box.cut, false, box.text);
    assert.ok(box.right <= 1366, JSON.stringify(box));
    await shot(page, 'network-badge-portal.png');
  } finally {
    await proxy.clear();
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
