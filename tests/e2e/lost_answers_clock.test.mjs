// Lost answers on a computer whose clock stands apart from the service's:
// the program runs under libfaketime, minutes off, while the stand-in keeps
// the true time; the bad-network proxy loses the answers. What a lost price
// request or invitation made is told by the service's own time stamps, never
// by this computer's clock:
// - ten minutes fast, a price request whose answer was lost is made once
//   (it used to be looked for from a time after the service had made it, not
//   found, and sent again), also when the read was lost too and the user
//   presses again after starting the program anew;
// - ten minutes slow, the same request asked twice on purpose, the second
//   time lost before it reached the service, is made twice (the first was
//   taken for the second, which was never made);
// - ten minutes fast, a code without address whose answer was lost is
//   found, and no second code is made.
// In Chromium against browser mode; screenshots
// tests/e2e/artifacts/lost-answer-fast-clock-price-request.png and
// lost-answer-fast-clock-invitation.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  startBrowserMode, startLocalBackend, signInByCommands, tempHome, launchChromium, newAppPage, signInToBrand,
  FAKETIME_LIBRARY,
} from './lib/app.mjs';
import { startNetProxy } from './lib/netproxy.mjs';
import { shot, waitForToast } from './lib/page.mjs';

const deniz = 'deniz@tarn.local';
let backend;
let proxy;
let browser;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-lost-clock-'));
const clockFile = path.join(scratch, 'faketime.rc');
const setClock = (offset) => writeFileSync(clockFile, `${offset}\n`);

before(async () => {
  assert.ok(FAKETIME_LIBRARY, 'libfaketime is missing (scripts/install-deps)');
  setClock('+0');
  backend = await startLocalBackend({ seed: 'demo' });
  proxy = await startNetProxy();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await proxy?.stop();
  await backend?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

// The program on `home`, behind the proxy, with its clock from the clock file.
function startMoved(home) {
  return startBrowserMode({
    home,
    env: {
      ...backend.env,
      ...proxy.env,
      LD_PRELOAD: FAKETIME_LIBRARY,
      FAKETIME_TIMESTAMP_FILE: clockFile,
      FAKETIME_NO_CACHE: '1',
      FAKETIME_DONT_FAKE_MONOTONIC: '1',
    },
  });
}

const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;
const profileOf = async (email) => (await select('profiles', { email }))[0].id;

// Deniz's project "Moda Konut" and its items (of two brands).
async function modaKonut() {
  const project = (await select('user_projects', { name: 'Moda Konut', profile_id: await profileOf(deniz) }))[0].id;
  const items = (await select('project_items', { project_id: project })).map((i) => i.id);
  const brands = new Set((await select('project_items', { project_id: project })).map((i) => i.snapshot_brand));
  return { project, items, brands: brands.size };
}
const requestsWith = async (message) => (await select('price_requests', { profile_id: await profileOf(deniz), message }));

test('ten minutes fast: a price request whose answer was lost is made once, also pressed again after a new start', async () => {
  setClock('+10m');
  const home = tempHome();
  const keep = home.remove;
  home.remove = () => {};
  let app = await startMoved(home);
  try {
    const { brands } = await modaKonut();
    assert.ok(brands >= 2, 'items of two brands');
    const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
    await page.goto(app.url);
    await signInToBrand(page, app, backend, deniz, 'Nordvik Atelier');
    await page.locator('#projectNav button', { hasText: 'Moda Konut' }).click();
    await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Moda Konut');
    await page.locator('#projectQuoteBtn').click();
    await page.locator('#priceRequestCreate.on').waitFor();
    await page.waitForFunction(() => !document.querySelector('#priceCreateSubmit').disabled);
    await page.locator('#priceCreateMessage').fill('Saat on dakika ileri');

    await proxy.resetRequests();
    await proxy.fault({ kind: 'reset_after', path: '/rest/v1/rpc/create_price_requests', method: 'POST', count: 1 });
    try {
      await page.locator('#priceCreateSubmit').click();
      assert.equal(await waitForToast(page, 'Fiyat talebi gönderildi', 60000), `${brands} marka için ayrı talep oluşturuldu.`);
      await page.locator('#priceRequestsModal.on').waitFor();
      await shot(page, 'lost-answer-fast-clock-price-request.png');
    } finally {
      await proxy.clear();
    }
    assert.equal((await proxy.requests()).forwarded['POST /rest/v1/rpc/create_price_requests'], 1);
    assert.equal((await requestsWith('Saat on dakika ileri')).length, brands, 'one request a brand, not two');
    assert.deepEqual(page.errors, []);
    await page.context().close();

    // The answer lost, and the read of what it made lost half way (its
    // items): not known. The program started anew, the same form pressed
    // again finds what the first send made.
    const { project, items } = await modaKonut();
    const form = { projectId: project, itemIds: items, message: 'Saat ileri, yeniden başlatıldı' };
    await proxy.fault([
      { kind: 'reset_after', path: '/rest/v1/rpc/create_price_requests', method: 'POST', count: 2 },
      { kind: 'reset_before', path: '/rest/v1/price_request_items', method: 'GET', count: 2 },
    ]);
    let first;
    try {
      first = await app.invoke('price_request_create', form);
    } finally {
      await proxy.clear();
    }
    assert.equal(first.status, 422, JSON.stringify(first.body));
    assert.ok(String(first.body).includes('sonucu bilinmiyor'), JSON.stringify(first.body));
    const made = (await requestsWith(form.message)).length;
    assert.ok(made === brands, `the first send made its requests (${made})`);
    await app.stop();
    app = await startMoved(home);
    await signInByCommands(app, backend, deniz);
    const again = await app.invoke('price_request_create', form);
    assert.equal(again.status, 200, JSON.stringify(again.body));
    assert.equal(again.body.length, brands);
    assert.equal((await requestsWith(form.message)).length, brands, 'not made a second time');
  } finally {
    await app.stop();
    keep();
  }
});

test('ten minutes slow: the same price request asked twice on purpose, the second lost on its way, is made twice', async () => {
  setClock('-10m');
  const app = await startMoved(tempHome());
  try {
    await signInByCommands(app, backend, deniz);
    const { project, items, brands } = await modaKonut();
    const form = { projectId: project, itemIds: items, message: 'Saat on dakika geri' };
    const first = await app.invoke('price_request_create', form);
    assert.equal(first.status, 200, JSON.stringify(first.body));

    await proxy.fault({ kind: 'reset_before', path: '/rest/v1/rpc/create_price_requests', method: 'POST', count: 1 });
    let second;
    try {
      second = await app.invoke('price_request_create', form);
    } finally {
      await proxy.clear();
    }
    assert.equal(second.status, 200, JSON.stringify(second.body));
    const firstIds = new Set(first.body.map((r) => r.id));
    assert.ok(second.body.every((r) => !firstIds.has(r.id)), 'the first request was taken for the second');
    assert.equal((await requestsWith(form.message)).length, 2 * brands);
  } finally {
    await app.stop();
  }
});

test('ten minutes fast: a code without address whose answer was lost is found and not made twice', async () => {
  setClock('+10m');
  const app = await startMoved(tempHome());
  try {
    const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
    await signInToBrand(page, app, backend, 'manager@tarn.local', 'Nordvik Atelier');
    await page.locator('#brandPanelBtn').click();
    await page.locator('#brandPanel.on').waitFor();
    const codes = async () => (await select('brand_invites', { email: null })).length;
    const before = await codes();

    await proxy.resetRequests();
    await proxy.fault({ kind: 'reset_after', path: '/rest/v1/rpc/create_invite', method: 'POST', count: 1 });
    try {
      await page.locator('#bpTokenBtn').click();
      const notice = page.locator('.confirm-modal.on .confirm-text');
      await notice.waitFor({ timeout: 60000 });
      assert.ok((await notice.textContent()).startsWith('Adressiz davet oluşturuldu'), await notice.textContent());
      await shot(page, 'lost-answer-fast-clock-invitation.png');
    } finally {
      await proxy.clear();
    }
    assert.equal((await proxy.requests()).forwarded['POST /rest/v1/rpc/create_invite'], 1);
    assert.equal(await codes(), before + 1);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});
