// The service's refusal of the texts this version shows, remembered on this
// computer: in Chromium through browser mode against the stand-in with its
// demo data and no newer release.
// - refused once, the page started again: the legal step says at once that
//   the texts were refused and what can be done, the button still usable;
// - the update's check from there, with no newer version out: it says that
//   the version the texts need is not out yet, not a bare "up to date";
// - accepted once the server takes this version's texts: the record goes.
// Screenshot: tests/e2e/artifacts/legal-refusal-remembered.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, fillSignInCode, useBrowserSetup, whileBackendPaused } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

const refusedNow = /^Sunucu, programın bu sürümünün gösterdiği yasal metinlerin onayını kabul etmedi: .*programı güncelleyin\.$/;
const refusedBefore = /daha önce kabul etmedi.*programı güncelleyin.*Güncellemeyi denetle/;

async function tickBoth(page) {
  await page.locator('#legalKvkkCheck').check();
  await page.locator('#legalPrivacyCheck').check();
}

test('a refusal of this version\'s texts is said at once on the next start, and the update\'s check says no version for them is out yet', async () => {
  const email = 'ece@tarn.local';
  const kvkk = { table: 'legal_documents', match: { kind: 'kvkk' } };
  assert.equal((await backend.control('POST', 'update', { ...kvkk, set: { version: '2027-01-01' } })).status, 200);
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  try {
    await fillSignInCode(page, app, backend, email);
    await page.locator('#authVerifyBtn').click();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    // The first time nothing is known before the press.
    assert.equal(await page.locator('#authErr').isHidden(), true);
    await tickBoth(page);
    await page.locator('#authLegalAcceptBtn').click();
    await page.locator('#authErr').waitFor();
    assert.match(await page.locator('#authErr .auth-err-text').textContent(), refusedNow);

    // The page starts again: the step says it before anything is pressed.
    await page.reload();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    const line = page.locator('#authErr');
    await line.waitFor({ timeout: 30000 });
    assert.match(await line.locator('.auth-err-text').textContent(), refusedBefore);
    const check = line.locator('button', { hasText: 'Güncellemeyi denetle' });
    await check.waitFor();
    await tickBoth(page);
    assert.equal(await page.locator('#authLegalAcceptBtn').isEnabled(), true);
    await shot(page, 'legal-refusal-remembered.png');

    // No newer version is out: the check says the texts wait for one.
    await check.click();
    await page.locator('#toast.on').waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#toast .toast-title').textContent(), 'Yeni sürüm henüz yayımlanmadı');
    assert.match(await page.locator('#toast .toast-text').textContent(),
      /^Uygulama güncel; ancak sunucudaki yeni yasal metinleri gösterecek sürüm henüz yayımlanmadı\. Yayımlandığında buradan güncelleyebilirsiniz\./);
    await shot(page, 'legal-refusal-remembered-check.png');

    // The server takes this version's texts again: the button still works,
    // and the record goes with the acceptance.
    assert.equal((await backend.control('POST', 'update', { ...kvkk, set: { version: '2026-09-21' } })).status, 200);
    await page.locator('#authLegalAcceptBtn').click();
    await page.locator('#auth').waitFor({ state: 'hidden', timeout: 60000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('tarn.legalRefusal')), null);
    assert.deepEqual(page.errors, []);
  } finally {
    await backend.control('POST', 'update', { ...kvkk, set: { version: '2026-09-21' } });
    await app.invoke('auth_logout');
    await page.context().close();
  }
});

test('after a refusal, a retry that does not reach the service keeps the update\'s check; the next user is told at once; another version\'s record says nothing', async () => {
  const kvkk = { table: 'legal_documents', match: { kind: 'kvkk' } };
  assert.equal((await backend.control('POST', 'update', { ...kvkk, set: { version: '2027-01-01' } })).status, 200);
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  const line = page.locator('#authErr');
  const lineText = () => line.locator('.auth-err-text').textContent();
  const checkButton = line.locator('button', { hasText: 'Güncellemeyi denetle' });
  try {
    await fillSignInCode(page, app, backend, 'ece@tarn.local');
    await page.locator('#authVerifyBtn').click();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    await tickBoth(page);
    await page.locator('#authLegalAcceptBtn').click();
    await line.waitFor();
    assert.match(await lineText(), refusedNow);

    await whileBackendPaused(backend, async () => {
      await page.locator('#authLegalAcceptBtn').click();
      await page.waitForFunction(() => !document.getElementById('authErr').hidden
        && !document.getElementById('authLegalAcceptBtn').classList.contains('busy')
        && !document.querySelector('#authErr .auth-err-text').textContent.startsWith('Sunucu,'), null, { timeout: 120000 });
      assert.match(await lineText(), /^yasal onay kaydedilemedi: /i);
      assert.equal(await checkButton.count(), 1);
    });

    // Signed out; another user whose step the same texts hold.
    await page.locator('#authLegalLogoutBtn').click();
    await page.locator('#authStepEmail').waitFor();
    assert.equal(await line.isHidden(), true);
    await page.locator('#authEmail').fill('deniz@tarn.local');
    await page.locator('#authSendBtn').click();
    await page.locator('#authStepCode').waitFor();
    await page.locator('#authCode').fill(await backend.lastCode('deniz@tarn.local'));
    await page.locator('#authVerifyBtn').click();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    await line.waitFor({ timeout: 30000 });
    assert.match(await lineText(), refusedBefore);
    await checkButton.waitFor();

    // A record another version of the program left: this one's texts were never refused.
    await page.evaluate(() => localStorage.setItem('tarn.legalRefusal', JSON.stringify({ app: '0.0.1' })));
    await page.reload();
    await page.locator('#authStepLegal').waitFor({ timeout: 60000 });
    // The version is known once the footer shows it; the step's words follow at once.
    await page.waitForFunction(() => document.getElementById('footBridge').textContent.includes(' · v'), null, { timeout: 30000 });
    await page.waitForTimeout(1000);
    assert.equal(await line.isHidden(), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await backend.control('POST', 'update', { ...kvkk, set: { version: '2026-09-21' } });
    await app.invoke('auth_logout');
    await page.context().close();
  }
});
