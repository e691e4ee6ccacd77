// Two programs against one stand-in: deniz's, in browser mode, and on
// another computer the program of Nordvik's brand manager, who removes her
// access to Nordvik while her project Moda Konut holds Nordvik's items.
// deniz works in Kestrel; Lume's catalogue was never brought to her
// computer. The Nordvik items then say that no catalogue of hers holds
// them (the service no longer shows her their products; the name they were
// stored with is no evidence of which brand's they are), and lead nowhere
// (not into Lume, her other brand); Lume's items keep
// naming Lume's catalogue, with the switch to Lume. So it
// stays after a reload and offline. The workbook's and the presentation's
// toasts name the items the files show without a picture.
// Screenshots: tests/e2e/artifacts/workspace-brand-access-*.png.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { dialogScript, newAppPage, signInByCommands, signInToBrand, startBrowserMode, useBrowserSetup } from './lib/app.mjs';
import { clearToast, shot, waitForToast } from './lib/page.mjs';

let backend;
let app;
let browser;
let home;
let manager;  // the brand manager's program, on another computer
after(() => manager?.stop());
useBrowserSetup({ dialogs: [] }, async (s) => {
  ({ backend, app, browser, home } = s);
  manager = await startBrowserMode({ env: backend.env });
});

const select = async (table, match) => (await backend.control('POST', 'select', { table, match })).body;

test('an item of a brand whose access was removed elsewhere is out of reach, and the files\' toasts name what went without a picture', async () => {
  const [deniz] = await select('profiles', { email: 'deniz@tarn.local' });
  const [kestrel] = await select('brands', { slug: 'kestrel' });
  await backend.control('POST', 'seed', { table: 'brand_memberships', rows: [
    { profile_id: deniz.id, brand_id: kestrel.id, role: 'architect', status: 'active', source: 'invite' },
  ] });
  const page = await newAppPage(browser, { width: 1366, height: 768 });
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Kestrel Home');
  await page.waitForFunction(() => window.tarn.state.products.length > 0 && !window.tarn.state.catalogLoading, null,
    { timeout: 90000 });
  const loaded = (await app.invoke('workspace_load')).body.data;
  const moda = loaded.projects.find((p) => p.name === 'Moda Konut');
  const items = loaded.items.filter((i) => i.project_id === moda.id).sort((a, b) => a.sort_order - b.sort_order);
  const nordvikItems = items.filter((i) => i.snapshot_brand === 'Nordvik Atelier');
  const lumeItems = items.filter((i) => i.snapshot_brand === 'Lume Mobilya');
  assert.ok(nordvikItems.length >= 2 && lumeItems.length >= 1, JSON.stringify(items));
  const card = (item) => page.locator(`#grid .ws-placeholder[data-item-id="${item.id}"]`);

  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  // Before: neither catalogue is here; each item offers its own brand.
  await card(nordvikItems[0]).locator('.card-coll', { hasText: 'Nordvik Atelier kataloğunda' }).waitFor({ timeout: 20000 });
  assert.equal(await card(nordvikItems[0]).locator('.ws-ph-switch').textContent(), 'Nordvik Atelier markasına geç');

  // The manager removes her access to Nordvik on his computer.
  await signInByCommands(manager, backend, 'manager@tarn.local');
  const access = await manager.invoke('brand_admin_list_access', { brand: 'nordvik' });
  assert.equal(access.status, 200, JSON.stringify(access.body));
  const member = access.body.members.find((m) => m.email === 'deniz@tarn.local');
  const revoked = await manager.invoke('brand_admin_decide', { brand: 'nordvik', membershipId: member.membership_id, decision: 'revoke' });
  assert.equal(revoked.status, 200, JSON.stringify(revoked.body));

  // deniz's program learns of it with her next brand list.
  assert.equal(await page.evaluate(() => window.tarn.screens.refreshMemberships()), true);
  await page.locator('#homeBtn').click();
  await page.locator('#projectsBtn').click();
  await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
  const saysNoAccess = async () => {
    for (const item of nordvikItems) {
      await card(item).locator('.card-coll', { hasText: 'Katalog erişimi yok · model açılamaz' }).waitFor({ timeout: 20000 });
      assert.equal(await card(item).locator('.ws-ph-switch').count(), 0);
    }
    for (const item of lumeItems) {
      await card(item).locator('.card-coll', { hasText: 'Lume Mobilya kataloğunda' }).waitFor({ timeout: 20000 });
      assert.equal(await card(item).locator('.ws-ph-switch').textContent(), 'Lume Mobilya markasına geç');
    }
  };
  await saysNoAccess();
  assert.equal(await page.locator('#grid .ws-placeholder .card-coll', { hasText: /erişiminiz yok/i }).count(), 0);
  await card(nordvikItems[0]).scrollIntoViewIfNeeded();
  await shot(page, 'workspace-brand-access-card.png');

  // After a reload, and offline, the same words.
  await page.reload();
  // The brand choice, or straight into the saved brand.
  await page.waitForFunction(() => !document.getElementById('brandPick')?.hidden
    || (window.tarn?.state?.products?.length > 0 && !window.tarn.state.catalogLoading), null, { timeout: 60000 });
  if (await page.locator('#brandPick').isVisible()) {
    await page.locator('#brandGrid button', { hasText: 'Kestrel Home' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  }
  await page.waitForFunction(() => window.tarn.state.brand?.slug === 'kestrel' && window.tarn.state.products.length > 0,
    null, { timeout: 60000 });
  await backend.pause();
  try {
    await page.locator('#projectsBtn').click();
    await page.locator('.project-card', { hasText: 'Moda Konut' }).click();
    await saysNoAccess();
  } finally {
    await backend.resume();
  }

  // The workbook: Lume's catalogue is brought in, Nordvik's is not hers.
  // The items without a picture (Nordvik's: no access) are named.
  const named = (list) => list.map((i) => `${i.snapshot_sku} (${i.snapshot_name})`);
  const note = (list) => {
    const shown = named(list.slice(0, 3)).join(', ');
    const rest = list.length > 3 ? ` ve ${list.length - 3} kalem daha` : '';
    return `Görseli alınamayan ${list.length} kalem dosyada görselsiz: ${shown}${rest}.`;
  };
  const sheet = path.join(home.home, 'Moda Konut.xlsx');
  dialogScript(home, [sheet]);
  await clearToast(page);
  await page.locator('#projectXlsxBtn').click();
  assert.equal(await waitForToast(page, 'Proje çıktısı kaydedildi', 60000), `${sheet} — ${note(nordvikItems)}`);
  await shot(page, 'workspace-brand-access-xlsx-toast.png');
  // Nordvik's items still out of reach.
  await card(nordvikItems[0]).locator('.card-coll', { hasText: 'Katalog erişimi yok · model açılamaz' }).waitFor();

  // The presentation names them too.
  const pdf = path.join(home.home, 'Moda Konut - Sunum.pdf');
  dialogScript(home, [pdf]);
  await clearToast(page);
  await page.locator('#projectPresentationBtn').click();
  await page.locator('#presentationModal.on').waitFor();
  await page.locator('#presentationCreate').click();
  assert.equal(await waitForToast(page, "Sunum PDF'i kaydedildi", 120000), `${pdf} — ${note(nordvikItems)}`);
  await shot(page, 'workspace-brand-access-presentation-toast.png');
  assert.deepEqual(page.errors, []);
  await page.close();
});
