// The legal step and the code request at their edges, in Chromium through
// browser mode against the stand-in with its demo data:
// - a new text met while the application is open (the session renewed): the
//   step says the texts changed, not "complete your registration"; accepted
//   elsewhere meanwhile, the step closes by itself and the waiting change is
//   sent; accepted here, the waiting change goes at once;
// - the server's current text is newer than the one this version shows: the
//   step says an update is needed and offers the update's check;
// - a code request whose answer was lost: the code may have been sent, so the
//   code step opens with the words, and the code that came signs in.
// Screenshots: tests/e2e/artifacts/legal-edges-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, fillSignInCode, useBrowserSetup, whileBackendPaused } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
// A release newer than this build, for the update's check.
async function stageRelease({ backend: b }) {
  const staged = await b.control('POST', 'seed', {
    table: 'app_releases',
    rows: [{ version: '0.2.0', notes: 'Yeni yasal metinler.', url: b.url + '/none', signature: 'x', platform: 'linux-x86_64' }],
  });
  assert.equal(staged.status, 201, JSON.stringify(staged.body));
}
useBrowserSetup({ prepare: stageRelease }, (s) => ({ backend, app, browser } = s));

// The first try after the server is back comes some seconds later; a loaded machine is slow.
const BACK_MS = 120000;
const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;

// `email`'s accepted versions at the stand-in, and the projects there.
async function userAtServer(email) {
  const [profile] = await select('profiles', { email });
  const acceptance = { table: 'legal_acceptances', match: { profile_id: profile.id } };
  return {
    setVersion: (v) => backend.control('POST', 'update', { ...acceptance, set: { kvkk_version: v } }),
    serverHas: async (name) => (await select('user_projects', { profile_id: profile.id })).some((p) => p.name === name),
  };
}

// Creates the project `name` from the projects screen.
async function createProject(page, name) {
  await page.locator('#projectsBtn').click();
  await page.locator('#projectNewBtn').click();
  await page.locator('#projectCreateName').fill(name);
  await page.locator('#projectCreateSubmit').click();
}

// Whether the workspace's badge says that changes wait (run in the page).
function badgeWaits() {
  const b = document.getElementById('workspaceSyncBadge');
  return !!b && !b.hidden && b.textContent.includes('bekliyor');
}

// Creates the project `name` while the stand-in is out of reach, so that it
// waits; once the server is back the legal standing is asked again.
async function projectWhileOut(page, name) {
  await whileBackendPaused(backend, async () => {
    await createProject(page, name);
    await page.waitForFunction(badgeWaits, null, { timeout: 60000 });
  });
}

test('a new legal text met in the application: the step says the texts changed, closes once accepted elsewhere, and a change waits no longer than the acceptance', async () => {
  const email = 'mert@tarn.local'; // one brand, which opens by itself
  const { setVersion, serverHas } = await userAtServer(email);
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  try {
    await fillSignInCode(page, app, backend, email);
    await page.locator('#authVerifyBtn').click();
    await page.waitForFunction(() => window.tarn.state.products.length > 0 && window.tarn.state.workspace.source === 'online',
      null, { timeout: 60000 });
    // The release staged for the other test: postponed.
    await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'), null, { timeout: 30000 });
    await page.locator('#ugLater').click();
    await page.locator('#updateGate').waitFor({ state: 'hidden' });

    // A new text comes out while a change waits: the step, in the words of
    // a text that changed.
    assert.equal((await setVersion('2025-01-01')).status, 200);
    await projectWhileOut(page, 'Başka Yerde Onaylanan');
    await page.locator('#authStepLegal').waitFor({ timeout: BACK_MS });
    assert.equal(await page.locator('.auth-legal-title').textContent(), 'Yasal metinler güncellendi');
    assert.match(await page.locator('#authStepLegal .auth-note').textContent(), /yeni sürümü yayımlandı/);
    await shot(page, 'legal-edges-returning.png');
    assert.equal(await serverHas('Başka Yerde Onaylanan'), false);

    // Accepted elsewhere (another copy, another computer): the step closes
    // by itself, and the change is sent.
    assert.equal((await setVersion('2026-09-21')).status, 200);
    await page.locator('#authStepLegal').waitFor({ state: 'hidden', timeout: BACK_MS });
    await page.waitForFunction(() => window.tarn.state.workspace.pendingCount === 0, null, { timeout: 60000 });
    assert.equal(await serverHas('Başka Yerde Onaylanan'), true);

    // Out again; accepted here this time: what waited goes at once.
    assert.equal((await setVersion('2025-01-01')).status, 200);
    await projectWhileOut(page, 'Burada Onaylanan');
    await page.locator('#authStepLegal').waitFor({ timeout: BACK_MS });
    await page.locator('#legalKvkkCheck').check();
    await page.locator('#legalPrivacyCheck').check();
    await page.locator('#authLegalAcceptBtn').click();
    const accepted = Date.now();
    await page.locator('#auth').waitFor({ state: 'hidden', timeout: 30000 });
    await page.waitForFunction(() => {
      const b = document.getElementById('workspaceSyncBadge');
      return window.tarn.state.workspace.pendingCount === 0 && !(b && !b.hidden && b.textContent.includes('bekliyor'));
    }, null, { timeout: 60000 });
    assert.ok(Date.now() - accepted < 20000, `the badge stood ${Date.now() - accepted} ms after the acceptance`);
    assert.equal(await serverHas('Burada Onaylanan'), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await setVersion('2026-09-21');
    await app.invoke('auth_logout');
    await page.context().close();
  }
});

test('a legal text newer than this version shows: the step says an update is needed and offers its check', async () => {
  const email = 'ece@tarn.local';
  const kvkk = { table: 'legal_documents', match: { kind: 'kvkk' } };
  assert.equal((await backend.control('POST', 'update', { ...kvkk, set: { version: '2027-01-01' } })).status, 200);
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  try {
    await fillSignInCode(page, app, backend, email);
    await page.locator('#authVerifyBtn').click();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    await page.locator('#legalKvkkCheck').check();
    await page.locator('#legalPrivacyCheck').check();
    await page.locator('#authLegalAcceptBtn').click();
    const line = page.locator('#authErr');
    await line.waitFor();
    assert.match(await line.locator('.auth-err-text').textContent(),
      /^Sunucu, programın bu sürümünün gösterdiği yasal metinlerin onayını kabul etmedi: .*programı güncelleyin\.$/);
    assert.doesNotMatch(await line.textContent(), /isteği kabul etmedi|400/);
    const check = line.locator('button', { hasText: 'Güncellemeyi denetle' });
    await check.waitFor();
    await shot(page, 'legal-edges-newer-text.png');
    await check.click();
    await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'), null, { timeout: 30000 });
    assert.equal(await page.locator('#ugVersion').textContent(), 'v0.2.0');
    await shot(page, 'legal-edges-newer-text-update.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await backend.control('POST', 'update', { ...kvkk, set: { version: '2026-09-21' } });
    await app.invoke('auth_logout');
    await page.context().close();
  }
});

test('a code request whose answer was lost opens the code step saying the code may have been sent', async () => {
  const email = 'deniz@tarn.local';
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  try {
    await page.goto(app.url);
    await page.locator('#authEmail').fill(email);
    assert.equal((await backend.control('POST', 'faults', { path: '/auth/v1/otp', cut_after: 0 })).status, 201);
    await page.locator('#authSendBtn').click();
    await page.locator('#authStepCode').waitFor({ timeout: 30000 });
    assert.match(await page.locator('#authErr').textContent(), /kod yine de gönderilmiş olabilir/);
    assert.equal(await page.locator('#authResendBtn').isEnabled(), true);
    await shot(page, 'legal-edges-code-may-be-sent.png');
    // It was: the code that came signs in.
    await page.locator('#authCode').fill(await backend.lastCode(email));
    await page.locator('#authVerifyBtn').click();
    await page.locator('#brandPick').waitFor({ timeout: 60000 });
    assert.deepEqual(page.errors, []);
  } finally {
    await app.invoke('auth_logout');
    await page.context().close();
  }
});
