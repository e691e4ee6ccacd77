// A price request whose answer is lost on the way, from outside: the
// program reaches the stand-in through the bad-network proxy, which passes
// the request on (the stand-in makes the requests) and then resets the
// connection; the read that would settle it is lost too. The page says that
// the result is not known, never that the request failed; pressed again,
// the form reads first and makes no second request at the brand. In
// Chromium against browser mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { newAppPage, signInToBrand } from './lib/app.mjs';
import { useBrowserSetupBehindProxy } from './lib/netproxy.mjs';
import { shot, waitForToast, clearToast } from './lib/page.mjs';

let proxy;
let backend;
let app;
let browser;
useBrowserSetupBehindProxy((s) => ({ proxy, backend, app, browser } = s));

test('a price request whose answer was lost is said to be not known, and sent again it is made once', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  await page.locator('#projectNav button', { hasText: 'Moda Konut' }).click();
  await page.waitForFunction(() => document.querySelector('#gridTitle')?.textContent === 'Moda Konut');
  await page.locator('#projectQuoteBtn').click();
  await page.locator('#priceRequestCreate.on').waitFor();
  await page.locator('#priceCreateMessage').fill('Yanıtı kaybolan talep');

  // The answer is lost, and so is the program's read of the user's requests
  // that would settle it (not the one before the first send).
  await proxy.fault({ kind: 'reset_after', path: '/rest/v1/rpc/create_price_requests', method: 'POST', count: 2 });
  await proxy.fault({ kind: 'reset_before', path: '/rest/v1/price_requests', method: 'GET', count: 1, pass: 1 });
  try {
    await page.locator('#priceCreateSubmit').click();
    const text = await waitForToast(page, 'Talep gönderildi mi bilinmiyor', 60000);
    assert.ok(text.startsWith('Fiyat talebinin sonucu bilinmiyor'), text);
    assert.ok(text.includes('“Fiyat talepleri” listesinden'), text);
    assert.ok(!text.includes('gönderilemedi') && !text.includes('bağlantı koptu'), text);
    // The form stays, to be sent again.
    assert.equal(await page.locator('#priceRequestCreate.on').count(), 1);
    await shot(page, 'lost-answer-price-request.png');
  } finally {
    await proxy.clear();
  }
  const sent = await proxy.requests();
  // Not sent again blindly: the service got it once.
  assert.equal(sent.forwarded['POST /rest/v1/rpc/create_price_requests'], 1);

  await clearToast(page);
  await page.locator('#priceCreateSubmit').click();
  assert.equal(await waitForToast(page, 'Fiyat talebi gönderildi'), '2 marka için ayrı talep oluşturuldu.');
  await page.locator('#priceRequestsModal.on').waitFor();
  // One request at each brand, however many times it was sent.
  await page.waitForFunction(() => document.querySelectorAll('#priceRequestList .price-request-card').length === 2);
  const listed = await app.invoke('price_request_list', {});
  assert.equal(listed.status, 200, JSON.stringify(listed.body));
  assert.equal(listed.body.filter((r) => r.message === 'Yanıtı kaybolan talep').length, 2);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// An invitation code whose answer is lost after the service made it: the
// program finds the invitation in the brand's list instead of making a
// second one, and the page says that it was made but its code could not be
// had (the service tells it only in that answer), and what to do.
test('an invitation whose answer was lost is found, not made twice, and said to be without its code', async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'manager@tarn.local', 'Nordvik Atelier');
  await page.locator('#brandPanelBtn').click();
  await page.locator('#brandPanel.on').waitFor();
  const codes = async () =>
    (await backend.control('POST', 'select', { table: 'brand_invites', match: { email: null } })).body.length;
  const before = await codes();

  await proxy.fault({ kind: 'reset_after', path: '/rest/v1/rpc/create_invite', method: 'POST', count: 1 });
  try {
    await page.locator('#bpTokenBtn').click();
    const notice = page.locator('.confirm-modal.on .confirm-text');
    await notice.waitFor({ timeout: 60000 });
    const text = await notice.textContent();
    assert.ok(text.startsWith('Adressiz davet oluşturuldu'), text);
    assert.ok(text.includes('kodu alınamadı') && text.includes('yeni kod üretin'), text);
    await shot(page, 'lost-answer-invitation-code.png');
  } finally {
    await proxy.clear();
  }
  const sent = await proxy.requests();
  assert.equal(sent.forwarded['POST /rest/v1/rpc/create_invite'], 1);
  assert.equal(await codes(), before + 1);
  await page.locator('.confirm-modal.on button', { hasText: 'Tamam' }).click();
  assert.equal(await page.locator('#bpErr').isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The same for a write whose page said failed over words that say the
// result is not known: a reply to a support ticket.
test('a support reply whose answer was lost is said to be not known, never failed, and sent again it is stored once', async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  const subject = 'Kayıp yanıtlı yazışma';
  const made = await app.invoke('support_create', {
    draft: {
      category: 'other', subject, description: 'Yanıtı yolda kaybolan bir not.', product_id: null, project_id: null,
      job_id: null, include_diagnostics: false,
    },
  });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  await page.locator('#supportBtn').click();
  await page.locator('#supportModal.on').waitFor();
  await page.locator('#supportListTab').click();
  const ticket = page.locator('#supportTickets .sup-ticket', { hasText: subject });
  await ticket.waitFor({ timeout: 30000 });
  await ticket.locator('.sup-ticket-head').click();
  const detail = ticket.locator('.sup-ticket-detail');
  await detail.locator('.sup-reply').fill('Aynı not bir kez kaydedilmeli.');

  // The answer is lost, and so is the read that would settle it (after the
  // read of what the ticket held before the send).
  await proxy.fault({ kind: 'reset_after', path: '/rest/v1/support_ticket_messages', method: 'POST', count: 2 });
  await proxy.fault({ kind: 'reset_before', path: '/rest/v1/support_ticket_messages', method: 'GET', count: 1, pass: 1 });
  try {
    await detail.locator('button', { hasText: 'Yanıt gönder' }).click();
    const text = await waitForToast(page, 'Yanıt gönderildi mi bilinmiyor', 60000);
    assert.ok(text.startsWith('Destek yanıtının sonucu bilinmiyor'), text);
  } finally {
    await proxy.clear();
  }
  await clearToast(page);
  await detail.locator('button', { hasText: 'Yanıt gönder' }).click();
  await detail.locator('.sup-msg', { hasText: 'Aynı not bir kez kaydedilmeli.' }).waitFor({ timeout: 30000 });
  const stored = await backend.control('POST', 'select', { table: 'support_ticket_messages', match: { ticket_id: made.body.id } });
  assert.equal(stored.body.length, 1, JSON.stringify(stored.body));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The product console's removal: a refusal is said as failed; a removal
// whose answer was lost says the result is not known, under no failure
// title, and sent again it is done.
test('a product removal whose answer was lost is said to be not known, a refused one failed', async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  const page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  await page.locator('#prodAdminBtn').click();
  await page.locator('#prodAdmin.on').waitFor();
  const first = page.locator('#padmList .padm-row:not(.padm-headrow)').first();
  await first.waitFor({ timeout: 30000 });
  const sku = await first.getAttribute('data-sku');
  const row = page.locator(`#padmList .padm-row[data-sku="${sku}"]`);
  const remove = async () => {
    await row.locator('button', { hasText: 'Sil' }).click();
    await page.locator('.confirm-modal.on button', { hasText: 'Pasifleştir' }).click();
  };
  const errorLine = page.locator('#padmErr');

  await backend.control('POST', 'faults', { path: '/rest/v1/products', method: 'PATCH', status: 500, count: 1000 });
  try {
    await remove();
    await errorLine.waitFor({ timeout: 30000 });
    assert.match(await errorLine.textContent(), /^Silinemedi/);
  } finally {
    await backend.control('DELETE', 'faults');
  }

  await proxy.fault({ kind: 'reset_after', path: '/rest/v1/products', method: 'PATCH', count: 2 });
  try {
    await remove();
    await page.waitForFunction(() => /sonucu bilinmiyor/.test(document.getElementById('padmErr').textContent),
      null, { timeout: 60000 });
    const text = await errorLine.textContent();
    assert.ok(text.startsWith('Ürün değişikliğinin sonucu bilinmiyor'), text);
  } finally {
    await proxy.clear();
  }
  const stored = await backend.control('POST', 'select', { table: 'products', match: { sku } });
  assert.equal(stored.body[0].is_active, false, JSON.stringify(stored.body));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
