// The way back from a lost connection, in Chromium through browser mode
// against the stand-in: a brand's catalogue that could not be fetched while
// the stand-in was out of reach is fetched once it is back, and a page that
// started offline goes online (the header with it), with nothing pressed.
// Screenshots: tests/e2e/artifacts/reconnect-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { membershipAt, newAppPage, signInToBrandChoice, useBrowserSetup, whileBackendPaused } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local'; // architect at nordvik and lume

useBrowserSetup({}, (s) => {
  ({ backend, app, browser } = s);
});

// The first try comes some seconds after the failure; a loaded machine is slow.
const BACK_MS = 120000;
const SYNCED = /^katalog güncel · \d+ ürün$/;

// The brand choice, signing in when the program has no session yet.
async function toBrandChoice(page) {
  await page.goto(app.url);
  await page.locator('#authEmail:visible, #brandPick:visible').first().waitFor({ timeout: 60000 });
  if (!(await page.locator('#brandPick').isVisible())) await signInToBrandChoice(page, app, backend, email);
}

// Reloads the page while the server cannot be reached and enters Lume
// from this computer's copy.
async function enterLumeOffline(page) {
  await page.reload();
  await page.locator('#brandPick').waitFor({ timeout: 30000 });
  await page.locator('#brandGrid button', { hasText: 'Lume' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  assert.equal(await page.locator('#netState').textContent(), 'çevrimdışı');
}

// What the page shows of the open brand once its catalogue is here.
async function catalogueShown(page) {
  await page.locator('#footSync', { hasText: SYNCED }).waitFor({ timeout: BACK_MS });
  await page.locator('#homeFlow .card:not(.skeleton)').first().waitFor({ timeout: 60000 });
  assert.ok(await page.evaluate(() => window.tarn.state.products.length > 0));
  assert.equal(await page.locator('#netState').textContent(), '');
  const rail = await page.locator('#railFoot').textContent();
  assert.ok(!rail.includes('Katalog bu bilgisayarda yok') && !rail.includes('çevrimdışı'), rail);
  // The workspace, answered from this computer's copy meanwhile, is the server's again.
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online', null, { timeout: BACK_MS });
}

// A new page at the brand choice with Lume entered and its catalogue here.
async function lumeSynced() {
  const page = await newAppPage(browser, { notesSeen: true });
  await toBrandChoice(page);
  await page.locator('#brandGrid button', { hasText: 'Lume' }).click();
  await page.locator('#footSync', { hasText: SYNCED }).waitFor({ timeout: 120000 });
  return page;
}

// Enters Lume offline while the stand-in is paused, then waits for the page
// to go online once it is back.
async function offlineStartThenOnline(page) {
  await whileBackendPaused(backend, () => enterLumeOffline(page));
  await page.waitForFunction(() => window.tarn.MODE === 'online', null, { timeout: BACK_MS });
}

// The user's legal acceptance and projects at the stand-in: `setVersion`
// changes the accepted version, `serverHas(name)` says whether a project of
// that name is there, `apply` names the request that sends a change.
async function legalAtServer() {
  const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
  const [profile] = await select('profiles', { email });
  const acceptance = { table: 'legal_acceptances', match: { profile_id: profile.id } };
  return {
    setVersion: (v) => backend.control('POST', 'update', { ...acceptance, set: { kvkk_version: v } }),
    apply: 'POST /rest/v1/rpc/apply_workspace_operation',
    serverHas: async (name) => (await select('user_projects', { profile_id: profile.id })).some((p) => p.name === name),
  };
}

// Creates the project `name` from the projects screen while the server is
// out of reach, and waits for the badge to count it as waiting.
async function queueProject(page, name, timeout) {
  await page.locator('#projectsBtn').click();
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill(name);
  await page.locator('#projectCreateSubmit').click();
  await page.waitForFunction(() => document.getElementById('workspaceSyncBadge')?.textContent.startsWith('1 değişiklik bekliyor'),
    null, { timeout });
}

// Accepts both legal texts at the legal step and waits for it to close.
async function acceptLegalTexts(page) {
  await page.locator('#legalKvkkCheck').check();
  await page.locator('#legalPrivacyCheck').check();
  await page.locator('#authLegalAcceptBtn').click();
  await page.locator('#auth').waitFor({ state: 'hidden', timeout: 30000 });
}

test('a catalogue that could not be fetched while the server was out of reach is fetched once it is back', async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  await toBrandChoice(page);
  await backend.pause();
  try {
    await page.locator('#brandGrid button', { hasText: 'Lume' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
    await page.locator('#footSync', { hasText: 'sunucuya ulaşılamıyor · katalog denetlenemedi' }).waitFor({ timeout: 60000 });
    await page.locator('#railFoot', { hasText: 'Katalog bu bilgisayarda yok' }).waitFor();
  } finally {
    await backend.resume();
  }
  await catalogueShown(page);
  await shot(page, 'reconnect-1-catalogue-back.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a page that started offline goes online once the server is back, and fetches the open brand', async () => {
  const page = await newAppPage(browser, { notesSeen: true });
  await toBrandChoice(page);
  await backend.pause();
  try {
    rmSync(path.join(app.home.dataRoot, 'catalog', 'lume.json'), { force: true });
    await enterLumeOffline(page);
    await page.locator('#homeStrip .home-empty', { hasText: 'Katalog alınamadı' }).waitFor({ timeout: 60000 });
  } finally {
    await backend.resume();
  }
  await page.waitForFunction(() => window.tarn.MODE === 'online', null, { timeout: BACK_MS });
  await catalogueShown(page);
  assert.equal(await page.locator('#brandSwitchBtn').isVisible(), true);
  await shot(page, 'reconnect-2-online-again.png');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// What an online start would not show: a brand whose access ended before
// the page learnt of it (here: ended, then the page started offline) is left
// for the brand choice once the page is online, not shown from its stored
// catalogue as if it were still the user's.
test('a page that started offline and goes online after its access to the open brand ended leaves that brand', async () => {
  const page = await lumeSynced();
  const membership = await membershipAt(backend, email, 'lume');
  assert.equal((await membership.set({ status: 'revoked' })).status, 200);
  try {
    await offlineStartThenOnline(page);
    await page.locator('#brandPick').waitFor({ timeout: 60000 });
    await page.locator('#brandGrid button', { hasText: 'Nordvik' }).waitFor();
    // Lume is there as the ended access it is, not as a brand to enter.
    assert.equal(await page.locator('#brandGrid button', { hasText: 'Lume' }).count(), 0);
    await page.locator('#brandGrid', { hasText: 'erişim kaldırıldı' }).waitFor();
    assert.equal(await page.evaluate(() => window.tarn.state.brand), null);
    assert.equal(await page.locator('#netState').textContent(), '');
    await shot(page, 'reconnect-3-access-ended.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await membership.set({ status: 'active' });
    await page.context().close();
  }
});

// A role at the open brand that changed before the page learnt of it is the
// one the page follows once online: made the brand's manager, the user gets
// the brand panel's button there.
test('a page that started offline and goes online after its role at the open brand changed follows the new role', async () => {
  const page = await lumeSynced();
  assert.equal(await page.locator('#brandPanelBtn').isVisible(), false);
  const membership = await membershipAt(backend, email, 'lume');
  assert.equal((await membership.set({ role: 'manager' })).status, 200);
  try {
    await offlineStartThenOnline(page);
    await page.locator('#brandPanelBtn').waitFor({ timeout: 60000 });
    assert.equal(await page.evaluate(() => window.tarn.state.brand.membership_role), 'manager');
    assert.deepEqual(page.errors, []);
  } finally {
    await membership.set({ role: 'architect' });
    await page.context().close();
  }
});

// A new legal text published while the page was offline: once the server is
// back the page shows the legal step first, as an online start does, and the
// change made offline waits on this computer until the user has accepted;
// then the page goes online where it stands and the change is sent once.
test('a page that started offline meets a new legal text when the server is back: the legal step first, then its change is sent', async () => {
  const page = await lumeSynced();
  const { setVersion, apply, serverHas } = await legalAtServer();
  // The texts change on the server; the page learns of it only when it
  // asks again, after its offline start.
  assert.equal((await setVersion('2025-01-01')).status, 200);
  const sent = await backend.requests(apply);
  try {
    await backend.pause();
    try {
      await enterLumeOffline(page);
      await queueProject(page, 'Yasal Onay Bekleyen', 30000);
    } finally {
      await backend.resume();
    }
    await page.locator('#authStepLegal').waitFor({ timeout: BACK_MS });
    assert.equal(await page.locator('#netState').textContent(), 'çevrimdışı');
    await shot(page, 'reconnect-4-legal-step.png');
    // Nothing queued went meanwhile, whatever loads ran.
    await page.evaluate(() => window.tarn.invoke('workspace_load'));
    assert.equal(await backend.requests(apply), sent);
    assert.equal(await serverHas('Yasal Onay Bekleyen'), false);

    await acceptLegalTexts(page);
    await page.waitForFunction(() => window.tarn.MODE === 'online', null, { timeout: 30000 });
    assert.equal(await page.locator('#netState').textContent(), '');
    assert.equal(await page.evaluate(() => window.tarn.state.brand?.slug), 'lume');
    await page.waitForFunction(() => window.tarn.state.workspace.source === 'online'
      && window.tarn.state.workspace.pendingCount === 0, null, { timeout: BACK_MS });
    assert.equal(await serverHas('Yasal Onay Bekleyen'), true);
    assert.equal(await backend.requests(apply), sent + 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await setVersion('2026-09-21');
    await page.context().close();
  }
});

// The same for a page that started online: it loses the connection, a
// change waits in the queue, a new legal text is out, and the connection
// returns. The change was sent with no acceptance and no legal step came.
// Now the legal step stands over the application at once, nothing queued
// goes before it is accepted, and then the page goes on where it stands.
test('a page that started online meets a new legal text when the connection returns: the legal step first, then its change is sent', async () => {
  await app.invoke('auth_logout');
  const page = await lumeSynced();
  assert.equal(await page.evaluate(() => window.tarn.MODE), 'online');
  await page.waitForFunction(() => window.tarn.state.workspace.source === 'online', null, { timeout: BACK_MS });
  const { setVersion, apply, serverHas } = await legalAtServer();
  // Out while the page was online; it learns of it only when it asks again.
  assert.equal((await setVersion('2025-01-01')).status, 200);
  try {
    await backend.pause();
    try {
      await queueProject(page, 'Çevrimiçi Başlayan Bekleyen', 60000);
    } finally {
      await backend.resume();
    }
    await page.locator('#authStepLegal').waitFor({ timeout: BACK_MS });
    assert.equal(await page.evaluate(() => window.tarn.MODE), 'online');
    await shot(page, 'reconnect-8-legal-step-online-start.png');
    // Nothing queued went meanwhile, whatever loads and checks ran (the
    // stand-in started again counts from nothing).
    await page.evaluate(() => window.tarn.invoke('workspace_load'));
    assert.equal((await page.evaluate(() => window.tarn.invoke('session_check'))).reason, 'legal');
    assert.equal(await backend.requests(apply), 0);
    assert.equal(await serverHas('Çevrimiçi Başlayan Bekleyen'), false);

    await acceptLegalTexts(page);
    assert.equal(await page.evaluate(() => window.tarn.MODE), 'online');
    assert.equal(await page.evaluate(() => window.tarn.state.brand?.slug), 'lume');
    await page.waitForFunction(() => window.tarn.state.workspace.source === 'online'
      && window.tarn.state.workspace.pendingCount === 0, null, { timeout: BACK_MS });
    assert.equal(await serverHas('Çevrimiçi Başlayan Bekleyen'), true);
    assert.equal(await backend.requests(apply), 1);
    assert.deepEqual(page.errors, []);
  } finally {
    await setVersion('2026-09-21');
    await page.context().close();
  }
});

// What was true before the connection was lost is not said as if it still
// were: the status bar's "katalog güncel" and the brand panel's statistics
// loaded before, once any call of the page has met the lost connection (here
// the brand panel's list), until it is back.
test('after the connection is lost the status bar and the statistics say that what they show may be old', async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrandChoice(page, app, backend, 'admin@tarn.local'); // manager of nordvik
  await page.locator('#brandGrid button', { hasText: 'Nordvik' }).click();
  await page.locator('#footSync', { hasText: SYNCED }).waitFor({ timeout: BACK_MS });
  await page.locator('#brandPanelBtn').waitFor({ timeout: 60000 });
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  await page.locator('#bpTabStats').click();
  await page.locator('#bpTiles .bps-tile').first().waitFor({ timeout: 60000 });
  const numbers = await page.locator('#bpTiles').textContent();
  await page.keyboard.press('Escape');
  await page.locator('#brandPanel').waitFor({ state: 'hidden' });
  const mark = page.locator('#bpStatsMark .list-stale');
  await backend.pause();
  try {
    await page.locator('#brandPanelBtn').click();
    await page.locator('#brandPanel.on').waitFor();
    await page.locator('#bpMembers .list-failed').waitFor({ timeout: 60000 });
    const foot = page.locator('#footSync', { hasText: /^sunucuya ulaşılamıyor · son senkron \d\d\.\d\d\.\d{4} \d\d:\d\d$/ });
    await foot.waitFor({ timeout: 30000 });
    await page.keyboard.press('Escape');
    await page.locator('#brandPanel').waitFor({ state: 'hidden' });
    await shot(page, 'reconnect-5-status-bar-lost.png');
    await page.locator('#brandPanelBtn').click();
    await page.locator('#bpTabStats').click();
    await mark.waitFor({ timeout: 30000 });
    assert.match(await mark.locator('.list-stale-text').textContent(),
      /^Sunucuya ulaşılamıyor; gösterilen sayılar \d\d\.\d\d\.\d{4} \d\d:\d\d itibarıyla, güncel olmayabilir\.$/);
    assert.equal(await page.locator('#bpTiles').textContent(), numbers);
    assert.equal(await mark.locator('button', { hasText: 'Yeniden dene' }).count(), 1);
    await shot(page, 'reconnect-6-statistics-old.png');
  } finally {
    await backend.resume();
  }
  // Back: the catalogue is synchronised again and the line says so; the
  // mark goes.
  await page.locator('#footSync', { hasText: /^katalog güncel/ }).waitFor({ timeout: BACK_MS });
  await mark.waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(await page.locator('#bpTiles').textContent(), numbers);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The statistics tab opened while the server cannot be reached says so; it
// does not go on saying it once the connection is back: the numbers are
// loaded with nothing pressed. Lost again, they are marked as old.
test('statistics first opened while the server was out of reach are loaded once it is back, and marked once it is lost again', async () => {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInToBrandChoice(page, app, backend, 'admin@tarn.local'); // manager of nordvik
  await page.locator('#brandGrid button', { hasText: 'Nordvik' }).click();
  await page.locator('#footSync', { hasText: SYNCED }).waitFor({ timeout: BACK_MS });
  const failed = page.locator('#bpTiles .list-failed');
  const tile = page.locator('#bpTiles .bps-tile').first();
  await backend.pause();
  try {
    await page.locator('#brandPanelBtn').click();
    await page.locator('#brandPanel.on').waitFor();
    await page.locator('#bpTabStats').click();
    await failed.waitFor({ timeout: 60000 });
    assert.equal(await failed.locator('.list-failed-why').textContent(), 'çevrimdışı — sunucuya bağlanılamadı');
    await page.locator('#footSync', { hasText: /^sunucuya ulaşılamıyor/ }).waitFor({ timeout: 30000 });
  } finally {
    await backend.resume();
  }
  await tile.waitFor({ timeout: BACK_MS });
  assert.equal(await failed.count(), 0);
  assert.equal(await page.locator('#bpStatsMark .list-stale').count(), 0);
  await shot(page, 'reconnect-7-statistics-back.png');
  // Lost again: the page learns of it at its next call (the users tab's
  // list), and the numbers shown are marked.
  await backend.pause();
  try {
    await page.locator('#bpTabUsers').click();
    await page.locator('#bpMembers .list-failed').waitFor({ timeout: 60000 });
    await page.locator('#bpTabStats').click();
    await page.locator('#bpStatsMark .list-stale').waitFor({ timeout: 30000 });
    assert.equal(await tile.isVisible(), true);
  } finally {
    await backend.resume();
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
