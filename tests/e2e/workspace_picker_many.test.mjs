// "Projeye ekle" for a designer with the demo's projects and 201 more (one
// of them archived), in Chromium through browser mode at 1366 x 768
// under the Turkish locale: the dialog's search field finds a project by its
// or its client's name, typed with or without Turkish letters and in any
// case; an archived project is not offered, and a search that finds only
// that one says where it is; Enter adds to the project found.
// Screenshot: tests/e2e/artifacts/workspace-picker-search.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInByCommands, enterLoadedBrand } from './lib/app.mjs';
import { shot, toastIs } from './lib/page.mjs';

const email = 'deniz@tarn.local';
let backend;
let app;
let browser;
useBrowserSetup({
  env: { LANG: 'tr_TR.UTF-8', LC_ALL: 'tr_TR.UTF-8', TZ: 'Europe/Istanbul' },
  prepare: async ({ backend: lb }) => {
    const r = await lb.control('POST', 'seed-workspace', { email, projects: 201, items: 0, favorites: 0 });
    assert.equal(r.status, 201, r.text);
    const set = async (name, values) => {
      const u = await lb.control('POST', 'update', { table: 'user_projects', match: { name }, set: values });
      assert.ok(u.status < 300, u.text);
    };
    await set('Proje 077', { name: 'Şişli Işık Ofisi', client_name: 'İlker Dağ' });
    await set('Proje 150', { status: 'archived' });
  },
}, async (s) => {
  ({ backend, app, browser } = s);
  await signInByCommands(app, backend, email);
});

test('a long list of projects is searched in "Projeye ekle"; an archived one is named, not offered', { timeout: 300000 }, async () => {
  const page = await newAppPage(browser, { notesSeen: true, width: 1366, height: 768 });
  await enterLoadedBrand(page, app, 'Nordvik Atelier', ['Moda Konut']);
  await page.waitForFunction(() => window.tarn.state.workspace.projects.some((x) => x.name === 'Şişli Işık Ofisi'), null, { timeout: 60000 });
  const active = await page.evaluate(() => window.tarn.state.workspace.projects.filter((x) => x.status === 'active' && !x.deleted_at).length);
  assert.ok(active >= 202, String(active));
  const product = await page.evaluate(() => window.tarn.state.products[0]);
  await page.locator('#q').fill(product.sku);
  await page.locator(`#grid .card[data-sku="${product.sku}"]`).click();
  await page.locator('#panelBody .panel-sku', { hasText: product.sku }).waitFor();
  await page.locator('#addProjectBtn').click();
  await page.locator('#projectPicker.on').waitFor();
  const filter = page.locator('#projectPickerFilter');
  await page.waitForFunction(() => document.activeElement?.id === 'projectPickerFilter');
  const offered = () => page.locator('#projectPickerList option').allTextContents();
  assert.equal((await offered()).length, active);
  assert.ok(!(await offered()).includes('Proje 150'));

  const sisli = ['Şişli Işık Ofisi'];
  const cases = [
    ['sisli isik', sisli],
    ['ŞİŞLİ', sisli],
    ['IŞIK', sisli],
    ['Isik', sisli],
    ['ilker dag', sisli],        // the client's name
    ['  İLKER  ', sisli],
    ['proje 20', ['Proje 200', 'Proje 201']],
    ['', null],
  ];
  for (const [q, want] of cases) {
    await filter.fill(q);
    const got = await offered();
    if (want === null) assert.equal(got.length, active, `“${q}”`);
    else assert.deepEqual(got.sort(), want, `“${q}”`);
    assert.equal(await page.locator('#projectPickerEmpty').isVisible(), false, `“${q}”`);
  }

  // Nothing active found: the dialog says so, and names the archived match.
  const none = [
    ['Proje 150', '“Proje 150” ile eşleşen aktif proje yok. “Proje 150” arşivde; ürün eklemek için önce arşivden çıkarın.'],
    ['zzz', '“zzz” ile eşleşen aktif proje yok.'],
  ];
  for (const [q, said] of none) {
    await filter.fill(q);
    assert.equal(await page.locator('#projectPickerEmpty').textContent(), said);
    assert.equal(await page.locator('#projectPickerAdd').isDisabled(), true);
  }

  await filter.fill('sisli');
  await shot(page, 'workspace-picker-search.png');
  await filter.press('Enter');
  await toastIs(page, 'Projeye eklendi', `Şişli Işık Ofisi · ${product.name} · +1 adet`);
  assert.deepEqual(page.errors, []);
});
