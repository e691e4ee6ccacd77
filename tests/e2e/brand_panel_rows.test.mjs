// The brand panel and the price request lists against a service that answers
// at most 100 rows to a read, with nordvik holding just over that: 101
// applications and 101 e-mail grants, and 230 price requests (40 waiting),
// in Chromium through browser mode at 1366 × 768. Every count is the whole
// one; the request lists, which stop at their newest 200, say how many they
// leave out. Then two smaller faults of the same screens: a grant another
// manager revoked a moment before, and a quote whose price is refused.
// Screenshots: tests/e2e/artifacts/brand-rows-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, refuseCommand, signInToBrandChoice, useBrowserSetup } from './lib/app.mjs';
import { shot, waitForToast, clearToast } from './lib/page.mjs';

const MANAGER = 'manager@tarn.local';
const MANY = 101;
const REQUESTS = 230;
const WAITING = 40;

let backend;
let app;
let browser;
let expected; // the counts the service holds, read back after seeding

async function control(method, route, body) {
  const r = await backend.control(method, route, body);
  assert.ok(r.status >= 200 && r.status < 300, `${route}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}
const selectRows = (table, match) => control('POST', 'select', { table, match });
const seed = (table, rows) => control('POST', 'seed', { table, rows });
const uuid = (kind, i) => `00000000-0000-4000-8${String(kind).padStart(3, '0')}-${String(i).padStart(12, '0')}`;
const stamp = (day, i) => `2026-${day}T00:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}Z`;

async function seedRows() {
  const [nordvik] = await selectRows('brands', { slug: 'nordvik' });
  const [deniz] = await selectRows('profiles', { email: 'deniz@tarn.local' });
  const profiles = [];
  const applications = [];
  const grants = [];
  for (let i = 0; i < MANY; i += 1) {
    profiles.push({ id: uuid(2, i), email: `basvuran${i}@example.test`, full_name: `Başvuran ${String(i).padStart(3, '0')}` });
    applications.push({
      profile_id: uuid(2, i), brand_id: nordvik.id, status: 'pending', source: 'request', requested_at: stamp('01-01', i),
    });
    grants.push({ brand_id: nordvik.id, email: `bekleyen${i}@example.test`, created_at: stamp('02-01', i) });
  }
  await seed('profiles', profiles);
  await seed('brand_memberships', applications);
  await seed('brand_email_grants', grants);
  const requests = [];
  for (let i = 0; i < REQUESTS; i += 1) {
    requests.push({
      profile_id: deniz.id, brand_id: nordvik.id, snapshot_project_name: `Proje ${String(i).padStart(3, '0')}`,
      status: i < WAITING ? 'submitted' : 'closed', created_at: stamp('10-01', i),
    });
  }
  await seed('price_requests', requests);
  // The newest request: two items, for the quote editor.
  const [lobby] = await seed('price_requests', [{
    profile_id: deniz.id, brand_id: nordvik.id, snapshot_project_name: 'Otel Lobisi', status: 'submitted',
    created_at: '2026-12-31T00:00:00Z',
  }]);
  await seed('price_request_items', [
    { request_id: lobby.id, snapshot_sku: 'NV-1', snapshot_name: 'Fjord Koltuk', snapshot_brand: 'Nordvik', quantity: 2 },
    { request_id: lobby.id, snapshot_sku: 'NV-2', snapshot_name: 'Havn Sehpa', snapshot_brand: 'Nordvik', quantity: 1 },
  ]);
  const all = await selectRows('price_requests', { brand_id: nordvik.id });
  const pending = await selectRows('brand_memberships', { brand_id: nordvik.id, status: 'pending' });
  expected = {
    requests: all.length,
    open: all.filter((r) => r.status === 'submitted' || r.status === 'reviewing').length,
    pending: pending.length,
    grants: (await selectRows('brand_email_grants', { brand_id: nordvik.id, status: 'active' })).length,
  };
  assert.ok(expected.requests > 200 && expected.pending > 100 && expected.grants > 100, JSON.stringify(expected));
  await control('POST', 'max-rows', { rows: 100 });
}

useBrowserSetup({
  dialogs: [],
  prepare: async (started) => {
    backend = started.backend;
    await seedRows();
  },
}, (s) => ({ app, browser } = s));

const tr = (n) => n.toLocaleString('tr-TR');

// A page of its own, signed in anew (the program keeps one session).
async function managerPage() {
  await app.invoke('auth_logout');
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInToBrandChoice(page, app, backend, MANAGER);
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  await page.locator('#app').waitFor();
  return page;
}

test('past the row limit: whole applications and grants, the dot and badges count all, the request lists say where they stop', async () => {
  const page = await managerPage();
  // The dot: every pending application and every request waiting.
  await page.locator('#brandPanelBtn.pending').waitFor();
  await page.waitForFunction((n) => document.querySelector('#brandPanelBtn').dataset.count === String(n),
    expected.pending + expected.open, { timeout: 20000 });

  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  await page.locator('#bpReqBadge', { hasText: new RegExp(`^${expected.pending}$`) }).waitFor({ timeout: 20000 });
  const grants = page.locator('#bpGrants .bpn-row');
  await grants.nth(expected.grants - 1).waitFor();
  assert.equal(await grants.count(), expected.grants);
  // The oldest grant, the last of its list, is there.
  assert.equal(await grants.filter({ hasText: 'bekleyen0@example.test' }).count(), 1);
  await shot(page, 'brand-rows-users.png');

  await page.locator('#bpTabRequests').click();
  const cards = page.locator('#bpRequests .bpn-req');
  await cards.nth(expected.pending - 1).waitFor();
  assert.equal(await cards.count(), expected.pending);
  assert.equal(await page.locator('#bpReqCount').textContent(), `${expected.pending} kişi`);
  // The newest application, the last of its list.
  assert.equal(await cards.filter({ hasText: `Başvuran ${MANY - 1}` }).count(), 1);
  await shot(page, 'brand-rows-applications.png');

  // The quote tab: the badge is the service's count of waiting requests;
  // the list holds the newest 200 and says how many it leaves out.
  await page.locator('#bpTabQuotes').click();
  const entries = page.locator('#bpQuoteList .bpq-entry');
  await entries.nth(199).waitFor({ timeout: 20000 });
  assert.equal(await entries.count(), 200);
  const cut = `Liste en yeni 200 talebi gösterir: 200 / ${tr(expected.requests)} gösteriliyor; daha eski ${tr(expected.requests - 200)} talep bu listede yok.`;
  assert.equal(await page.locator('#bpQuoteList .bpq-cut').textContent(), cut);
  assert.equal(await page.locator('#bpQuoteBadge').textContent(), String(expected.open));
  await shot(page, 'brand-rows-quotes.png');
  await page.locator('#bpClose').click();
  await page.locator('#brandPanel').waitFor({ state: 'hidden' });

  // The requests window's brand tab says the same.
  await page.locator('#priceRequestsBtn').click();
  await page.locator('#priceRequestsModal.on').waitFor();
  await page.locator('#priceManagerTab').click();
  await page.locator('#priceRequestList .price-request-card').nth(199).waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#priceRequestList .price-request-card').count(), 200);
  assert.equal(await page.locator('#priceRequestList .bpq-cut').textContent(), cut);
  await shot(page, 'brand-rows-requests-window.png');
  await page.locator('#priceRequestsClose').click();
  await page.close();
});

test('a grant another manager revoked a moment before is said to be revoked, not refused', async () => {
  const page = await managerPage();
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  const row = page.locator('#bpGrants .bpn-row', { hasText: 'bekleyen7@example.test' });
  await row.waitFor({ timeout: 20000 });
  // The other manager's revoke reaches the service first.
  const [grant] = await selectRows('brand_email_grants', { email: 'bekleyen7@example.test' });
  await control('POST', 'update', { table: 'brand_email_grants', match: { id: grant.id }, set: { status: 'revoked' } });
  await clearToast(page);
  await row.locator('button', { hasText: 'İptal' }).click();
  assert.equal(await waitForToast(page, 'Erişim zaten iptal edilmiş'),
    'bekleyen7@example.test için kayıt bekleyen erişim başka bir oturumda iptal edilmiş.');
  await row.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#bpErr').isVisible(), false);
  await shot(page, 'brand-rows-grant-revoked.png');
  await page.close();
});

test('the quote editor shows no total while a price is refused, and names the item', async () => {
  const page = await managerPage();
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  await page.locator('#bpTabQuotes').click();
  await page.locator('#bpQuoteList .bpq-entry', { hasText: 'Otel Lobisi' }).click();
  await page.locator('#bpQuoteEditor').waitFor();
  await page.locator('#bpQuoteCurrency').fill('TRY');
  const prices = page.locator('#bpQuoteRows .bpq-price');
  await prices.nth(0).fill('1.250,00');
  await prices.nth(1).fill('3.20');
  const incomplete = page.locator('#bpQuoteIncomplete');
  await incomplete.waitFor();
  assert.equal(await incomplete.textContent(),
    'Toplam hesaplanmadı: “Havn Sehpa” kaleminin birim fiyatı geçersiz; düzeltilince hesaplanır.');
  for (const id of ['#bpQuoteSubtotal', '#bpQuoteTax', '#bpQuoteTotal']) assert.equal(await page.locator(id).textContent(), '—', id);
  assert.equal(await page.locator('#bpQuotePublish').isDisabled(), true);
  await page.locator('#bpQuoteTotal').scrollIntoViewIfNeeded();
  await shot(page, 'brand-rows-quote-refused.png');

  // Mended, the totals come back.
  await prices.nth(1).fill('3,20');
  await incomplete.waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#bpQuoteSubtotal').textContent(), '2.503,20 TRY');
  await page.close();
});

test('the service count of waiting requests unread: the quote badge gives the least it knows, never a hidden 0', async () => {
  const page = await managerPage();
  // Only the count is refused; the list of the newest 200 is read.
  await refuseCommand(page, 'price_request_counts', 'sayaç servisi kapalı');
  const [nordvik] = await selectRows('brands', { slug: 'nordvik' });
  const newest = (await selectRows('price_requests', { brand_id: nordvik.id }))
    .sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at) || (a.id < b.id ? 1 : -1))
    .slice(0, 200);
  const listed = newest.filter((r) => r.status === 'submitted' || r.status === 'reviewing').length;
  assert.ok(listed > 0 && listed < expected.open, `${listed} of ${expected.open}`);

  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  await page.locator('#bpTabQuotes').click();
  await page.locator('#bpQuoteList .bpq-entry').nth(199).waitFor({ timeout: 20000 });
  assert.equal(await page.locator('#bpQuoteList .bpq-cut').textContent(),
    'En yeni 200 talep gösteriliyor; toplam sayı alınamadı, daha eski talepler bu listede olmayabilir.');
  const badge = page.locator('#bpQuoteBadge');
  assert.equal(await badge.isVisible(), true);
  assert.equal(await badge.textContent(), `${listed}+`);
  assert.match(await badge.getAttribute('title'), /Bekleyen talep sayısı alınamadı/);
  await shot(page, 'brand-rows-quotes-uncounted.png');
  await page.close();
});

test('a grant its address claimed by registering a moment before is said to be claimed, not refused', async () => {
  const page = await managerPage();
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  const row = page.locator('#bpGrants .bpn-row', { hasText: 'bekleyen8@example.test' });
  await row.waitFor({ timeout: 20000 });
  // The address signs up (written with capitals) and the grant becomes her access.
  const [nordvik] = await selectRows('brands', { slug: 'nordvik' });
  const [grant] = await selectRows('brand_email_grants', { email: 'bekleyen8@example.test' });
  const [profile] = await seed('profiles', [{ id: uuid(3, 8), email: 'Bekleyen8@Example.test', full_name: 'Sekiz Bekleyen' }]);
  await seed('brand_memberships', [{
    profile_id: profile.id, brand_id: nordvik.id, status: 'active', role: 'architect', source: 'email_grant',
  }]);
  await control('POST', 'update', { table: 'brand_email_grants', match: { id: grant.id }, set: { claimed_by: profile.id } });
  await clearToast(page);
  await row.locator('button', { hasText: 'İptal' }).click();
  assert.equal(await waitForToast(page, 'Erişim artık beklemede değil'),
    'bekleyen8@example.test kayıt olup erişimini almış; “Erişimi olanlar” listesinde.');
  await row.waitFor({ state: 'detached' });
  await page.locator('#bpMembers .bpn-row', { hasText: 'Sekiz Bekleyen' }).waitFor();
  assert.equal(await page.locator('#bpErr').isVisible(), false);
  await page.close();
});
