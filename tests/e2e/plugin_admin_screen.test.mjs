// The plug-in administration window in Chromium through browser mode against
// the stand-in, as a platform administrator works it, with the image and
// package pickers answered from the dialog script and 3ds Max 2024 faked as
// installed: the button follows the role; a new plug-in with its slug, icon
// and screenshots; a package inspected and uploaded, then installed from the
// public screen; the card held while an action runs; the mandatory mark,
// withdrawing, a draft deleted; a showcase collection ordered, shown on
// Keşfet and deleted; a failed load; markup in a name shown as text.
// Screenshots: tests/e2e/artifacts/plugin-admin-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { repoRoot, startBrowserSetup, newAppPage, signInToBrand, dialogScript } from './lib/app.mjs';
import { shot, toastIs, clearToast, recordToasts, waitFor, fieldMessage } from './lib/page.mjs';

const NAME = 'Çizim Araçları Şöyle';
const SLUG = 'cizim-araclari-soyle';
const MARKUP = '<b>kalın</b><img src="x" onerror="window.__injected = 1">';

let backend;
let app;
let browser;
let page;
let home;
let started;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-plugin-admin-'));
const icon = path.join(scratch, 'icon.png');
const shots = Array.from({ length: 15 }, (_, i) => path.join(scratch, `shot-${i + 1}.png`));
const badShot = path.join(scratch, 'bad.svg');
const textAsPng = path.join(scratch, 'not-a-picture.png');
const packagePath = path.join(scratch, 'cizim-araclari.zip');

// A package with a macroScript in scripts/main.ms, a helper without one, an
// encrypted script, an installer stub of 3ds Max's own packages and a
// manifest naming the entry and a menu item the scan cannot find.
function buildPackage() {
  const dir = path.join(scratch, 'package');
  mkdirSync(path.join(dir, 'scripts'), { recursive: true });
  writeFileSync(path.join(dir, 'scripts', 'main.ms'),
    'macroScript CizimAraci category:"Tarn Çizim" buttonText:"Çiz" tooltip:"Çizer"\n(\n  on execute do print 1\n)\n');
  writeFileSync(path.join(dir, 'scripts', 'helper.ms'), 'fn helper = 1\n');
  writeFileSync(path.join(dir, 'loader.mse'), Buffer.from([0, 1, 2, 3, 250]));
  writeFileSync(path.join(dir, 'mzp.run'), 'run "scripts/main.ms"\n');
  writeFileSync(path.join(dir, 'tarn-plugin.json'), JSON.stringify({
    schema: 1,
    entry: ['scripts/main.ms'],
    macros: [
      { name: 'CizimAraci', category: 'Tarn Çizim', label: 'Çizim aracı', menu: true },
      { name: 'GizliArac', category: 'Tarn Çizim', label: 'Gizli araç', menu: false },
    ],
  }));
  execFileSync('zip', ['-q', '-r', packagePath, '.'], { cwd: dir });
}

before(async () => {
  const png = path.join(repoRoot, 'src/assets/img/brand/tarn-logo.png');
  // The icon: a square of 256 px, the least the screen asks for.
  copyFileSync(path.join(repoRoot, 'desktop/icons/128x128@2x.png'), icon);
  for (const s of shots) copyFileSync(png, s);
  writeFileSync(badShot, '<svg xmlns="http://www.w3.org/2000/svg"/>');
  writeFileSync(textAsPng, 'bu bir görsel değil\n');
  buildPackage();
  started = await startBrowserSetup({ dialogs: [], env: { KAVO_LOCAL_TEST: '1', TARN_FAKE_MAX_VERSIONS: '2024' } });
  ({ backend, app, browser, home } = started);
});
after(async () => {
  await started?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const win = () => page.locator('#pluginAdmin');
const body = () => page.locator('#plgAdminBody');
const err = () => page.locator('#plgAdminErr');
const bodyButton = (name) => body().getByRole('button', { name, exact: true });
const question = () => page.locator('.confirm-modal.on');
const field = (label) => body().locator('.pa-field', { has: page.locator('.pa-label', { hasText: label }) }).locator('input, select, textarea').first();
const versionRow = (v) => body().locator(`.pa-table tr[data-version="${v}"]`);
const UPLOAD_FIELD = (key) => `#plgAdminBody .pa-upload [data-key="${key}"]`;
const VERSION_FIELD = UPLOAD_FIELD('upload-version');

// A refusal of the new-version form stands under its field; the window's
// error line at its foot stays empty.
async function refusedAt(selector, text) {
  await waitFor(async () => (await fieldMessage(page, selector)) === text, text);
  assert.equal(await err().isVisible(), false);
}
const versionRefused = (text) => refusedAt(VERSION_FIELD, text);

async function openWindow() {
  await page.locator('#pluginAdminBtn').click();
  await win().locator('.plg-admin-card').waitFor();
  await body().locator('.pa-row').first().waitFor();
}

async function closeWindow() {
  await page.locator('#pluginAdminClose').click();
  await win().waitFor({ state: 'hidden' });
}

async function openPlugin(name) {
  await body().locator('.pa-row', { has: page.locator('.pa-row-name', { hasText: name }) }).click();
  await body().locator('.pa-editor').waitFor();
}

async function answer(text, button) {
  await question().waitFor();
  assert.equal(await question().locator('.confirm-text').textContent(), text);
  await question().getByRole('button', { name: button, exact: true }).click();
  await question().waitFor({ state: 'detached' });
}

async function pickPackage() {
  dialogScript(home, [packagePath]);
  await bodyButton('+ Yeni sürüm yükle (.zip / .mzp)').click();
  await body().locator('.pa-upload').waitFor();
}

async function pluginId(slug) {
  const listed = await app.invoke('plugin_admin_list');
  return listed.body.plugins.find((p) => p.slug === slug);
}

test('the button is hidden for a designer and shown after signing in again as an administrator', async () => {
  page = await newAppPage(browser, { width: 1360, height: 900, notesSeen: true });
  await recordToasts(page);
  await signInToBrand(page, app, backend, 'deniz@tarn.local', 'Nordvik Atelier');
  assert.equal(await page.locator('#pluginAdminBtn').evaluate((b) => b.hidden), true);
  await page.locator('#brandSwitchBtn').click();
  await page.locator('#bpLogout').click();
  await page.locator('#authEmail').waitFor();
  await signInToBrand(page, app, backend, 'admin@tarn.local', 'Nordvik Atelier');
  const btn = page.locator('#pluginAdminBtn');
  assert.ok(await btn.isVisible());
  assert.deepEqual([await btn.getAttribute('aria-label'), await btn.getAttribute('title'), (await btn.textContent()).trim()],
    ['Eklenti yönetimi', 'Tarn Plugins — eklenti yönetimi', 'Eklentiler']);
  await shot(page, 'plugin-admin-button.png');
  assert.deepEqual(page.errors, []);
});

test('a new plug-in: the slug from its name, created and kept open, its icon and at most twelve screenshots', async () => {
  // The public screen stays open behind the window, so it shows what the window changes.
  await page.locator('#pluginsBtn').click();
  await page.locator('#pluginsView .plg-card').first().waitFor();
  await openWindow();
  assert.equal(await page.locator('#plgAdminTabPlugins').getAttribute('aria-pressed'), 'true');
  assert.equal(await body().locator('.pa-row').count(), 4);
  assert.match(await body().locator('.pa-row-meta', { hasText: 'tarn-scene-tools' }).textContent(),
    /^tarn-scene-tools · v1\.1\.0 yayında · 2 sürüm · \d+ kurulum$/);
  assert.match(await body().locator('.pa-row-meta', { hasText: 'texture-baker' }).textContent(),
    /^texture-baker · yayında sürüm yok · 1 sürüm · \d+ kurulum$/);
  await shot(page, 'plugin-admin-list.png');

  await bodyButton('+ Yeni eklenti').click();
  assert.equal(await body().locator('.pa-images').textContent(), 'GörsellerÖnce eklentiyi oluşturun.');
  await field('Eklenti adı').pressSequentially(NAME);
  assert.equal(await field('Kısa ad (adres)').inputValue(), SLUG);
  // Once typed by hand, the slug no longer follows the name.
  await field('Kısa ad (adres)').fill(SLUG + '-x');
  await field('Eklenti adı').pressSequentially('!');
  assert.equal(await field('Kısa ad (adres)').inputValue(), SLUG + '-x');
  await field('Kısa ad (adres)').fill(SLUG);
  await field('Eklenti adı').fill(NAME);
  await field('Kısa açıklama').fill('Çizgiler için küçük araçlar');
  await field('Kategori').fill('Çizim');
  const video = field('Tanıtım videosu (YouTube)');
  const hint = body().locator('.pa-field.wide .pa-hint');
  await video.fill('https://example.com/x');
  assert.deepEqual([await hint.textContent(), await hint.evaluate((h) => h.classList.contains('warn'))],
    ['Geçerli bir YouTube bağlantısı değil', true]);
  // Every broken rule shows at its field at once, and nothing is sent.
  await field('Kısa ad (adres)').fill('Çi');
  await field('Yayıncı bağlantısı').fill('http://ornek.test');
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1280, height: 800 });
  await bodyButton('Eklentiyi oluştur').click();
  const at = (key) => fieldMessage(page, `.pa-editor [data-key="${key}"]`);
  assert.equal(await at('slug'), 'kısa ad yalnızca küçük harf, rakam ve tire içerebilir (3–64 karakter)');
  assert.equal(await at('publisher_url'), 'yayıncı bağlantısı https:// ile başlamalı');
  assert.equal(await at('video_url'),
    'video bağlantısı geçerli bir YouTube adresi değil (https://www.youtube.com/watch?v=… ya da https://youtu.be/…)');
  assert.equal(await at('name'), null);
  assert.equal(await err().isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.key), 'slug');
  await shot(page, 'plugin-admin-form-refused.png');
  await page.setViewportSize(size);
  await field('Kısa ad (adres)').fill(SLUG);
  await field('Yayıncı bağlantısı').fill('');
  await video.fill('https://youtu.be/Tarn0Demo01');
  assert.equal(await hint.textContent(), '✓ YouTube videosu tanındı (Tarn0Demo01)');

  await bodyButton('Eklentiyi oluştur').click();
  await toastIs(page, 'Eklenti oluşturuldu', NAME);
  await body().locator('.pa-versions').waitFor();
  assert.ok(await field('Kısa ad (adres)').isDisabled());
  assert.equal(await body().locator('.pa-versions .pa-hint').textContent(), 'Henüz sürüm yüklenmedi.');
  assert.equal(await body().locator('.pa-toolbar .pa-slug').textContent(), SLUG);

  // An icon is checked by its content: too small, or no picture at all.
  dialogScript(home, [path.join(repoRoot, 'desktop/icons/32x32.png')]);
  await bodyButton('İkon yükle').click();
  await err().filter({ hasText: 'ikon' }).waitFor();
  assert.equal(await err().textContent(), 'ikon çok küçük (32×32 piksel); en az 256×256 piksel olmalı');
  await shot(page, 'plugin-admin-icon-too-small.png');
  dialogScript(home, [textAsPng]);
  await bodyButton('İkon yükle').click();
  await err().filter({ hasText: 'olmalı' }).waitFor();
  assert.equal(await err().textContent(), 'görsel PNG, JPG, WEBP ya da GIF olmalı');
  assert.equal(await body().locator('.pa-thumb.large.has-img').count(), 0);

  dialogScript(home, [icon]);
  await bodyButton('İkon yükle').click();
  await body().locator('.pa-thumb.large.has-img img').waitFor();
  assert.ok(await body().locator('.pa-dirty').isVisible());

  dialogScript(home, [shots.slice(0, 10)]);
  await bodyButton('+ Ekran görüntüleri').click();
  await body().locator('.pa-shot').nth(9).waitFor();
  dialogScript(home, [shots]);
  await bodyButton('+ Ekran görüntüleri').click();
  await err().filter({ hasText: 'En fazla 12' }).waitFor();
  assert.equal(await err().textContent(), 'En fazla 12 ekran görüntüsü olabilir; 13 görsel eklenmedi.');
  assert.equal(await body().locator('.pa-shot').count(), 12);
  assert.equal(await bodyButton('+ Ekran görüntüleri').count(), 0);
  await page.waitForFunction(() => [...document.querySelectorAll('#plgAdminBody .pa-shot img')].length === 12);
  await body().getByRole('button', { name: 'Görseli kaldır' }).last().click();
  await body().getByRole('button', { name: 'Görseli kaldır' }).last().click();
  assert.equal(await body().locator('.pa-shot').count(), 10);
  // A refused file is reported at the end; the files after it are still uploaded.
  dialogScript(home, [[badShot, shots[0]]]);
  await bodyButton('+ Ekran görüntüleri').click();
  await err().filter({ hasText: 'Yüklenemeyenler' }).waitFor();
  assert.equal(await err().textContent(), 'Yüklenemeyenler — bad.svg: görsel PNG, JPG, WEBP ya da GIF olmalı');
  assert.equal(await body().locator('.pa-shot').count(), 11);

  // Leaving with unsaved changes asks first; Escape on the question answers only the question.
  await bodyButton('← Listeye dön').click();
  await answer('Kaydedilmemiş değişiklikler kaybolacak. Listeye dönülsün mü?', 'İptal');
  await page.keyboard.press('Escape');
  await question().waitFor();
  assert.equal(await question().locator('.confirm-text').textContent(), 'Kaydedilmemiş değişiklikler kaybolacak. Kapatılsın mı?');
  await page.keyboard.press('Escape');
  await question().waitFor({ state: 'detached' });
  assert.ok(await win().evaluate((m) => m.classList.contains('on') && !m.hidden));
  assert.equal(await body().locator('.pa-shot').count(), 11);

  await field('Durum').selectOption('published');
  await bodyButton('Bilgileri kaydet').click();
  await toastIs(page, 'Eklenti kaydedildi', NAME);
  await body().locator('.pa-dirty').waitFor({ state: 'hidden' });
  const saved = await pluginId(SLUG);
  assert.equal(saved.status, 'published');
  assert.equal(saved.screenshots.length, 11);
  assert.match(saved.icon_path, new RegExp('^' + SLUG + '/\\d{14}-[0-9a-f]{8}\\.png$'));
  assert.equal(saved.video_url, 'https://www.youtube.com/watch?v=Tarn0Demo01');
  await page.waitForFunction(() => [...document.querySelectorAll('#plgAdminBody .pa-shot img')].every((i) => i.complete && i.naturalWidth > 0));
  await shot(page, 'plugin-admin-editor.png');
  assert.deepEqual(page.errors, []);
});

test('a package inspected, checked by the form and uploaded; the plug-in installs from Keşfet', async () => {
  await pickPackage();
  const form = body().locator('.pa-upload');
  assert.match(await form.locator('.pa-package').textContent(), /^cizim-araclari\.zip · \d+ KB · sha256 [0-9a-f]{12}…$/);
  assert.deepEqual(await form.locator('.pa-warning').allTextContents(), [
    '⚠ .mse (şifreli) dosyaların içindeki macroScript\'ler otomatik algılanamaz',
    '⚠ MZP paketi algılandı: mzp.run kullanılmaz, giriş script\'lerini aşağıdan doğrulayın',
  ]);
  assert.equal(await field('Sürüm').inputValue(), '1.0.0');
  assert.deepEqual([await field('En düşük 3ds Max').inputValue(), await field('En yüksek 3ds Max').inputValue()], ['2020', '2027']);
  const entries = await form.locator('.pa-entries .pa-check').evaluateAll((ls) => ls.map((l) => [l.textContent, l.querySelector('input').checked]));
  assert.deepEqual(entries, [['loader.mse', false], ['scripts/helper.ms', false], ['scripts/main.ms', true]]);
  const macros = await form.locator('.pa-macro').evaluateAll((rows) => rows.map((r) => [
    r.querySelector('.pa-macro-name').textContent, r.querySelector('.pa-macro-name').title,
    r.querySelector('input[type="checkbox"]').checked, r.querySelector('input[type="text"]').value]));
  assert.deepEqual(macros, [
    ['Tarn Çizim / CizimAraci', 'scripts/main.ms', true, 'Çizim aracı'],
    ['Tarn Çizim / GizliArac', '', false, 'Gizli araç'],
  ]);
  await shot(page, 'plugin-admin-version-form.png');

  const send = bodyButton('Sürümü yükle');
  await field('Sürüm').fill('1.0');
  await send.click();
  // Each of the form's refusals stands at its field.
  await versionRefused('Sürüm numarası 1.2.3 biçiminde olmalı');
  await field('Sürüm').fill(' 1.0.0 ');
  assert.equal(await field('Sürüm').inputValue(), '1.0.0');
  await field('En düşük 3ds Max').selectOption('2026');
  await field('En yüksek 3ds Max').selectOption('2021');
  await send.click();
  await refusedAt(UPLOAD_FIELD('upload-max'), 'En düşük 3ds Max sürümü en yüksekten büyük olamaz');
  await field('En düşük 3ds Max').selectOption('2022');
  await field('En yüksek 3ds Max').selectOption('2026');
  await form.locator('.pa-entries .pa-check', { hasText: 'scripts/main.ms' }).locator('input').uncheck();
  await send.click();
  await refusedAt(UPLOAD_FIELD('upload-entry'), "En az bir giriş script'i seçin");
  await shot(page, 'plugin-admin-version-entry-refused.png');
  await form.locator('.pa-entries .pa-check', { hasText: 'scripts/main.ms' }).locator('input').check();
  await field('Değişiklik notları').fill('İlk sürüm');

  await send.click();
  await toastIs(page, 'Sürüm yüklendi', NAME + ' v1.0.0 yayında');
  await versionRow('1.0.0').waitFor();
  assert.equal(await body().locator('.pa-upload').count(), 0);
  const cells = await versionRow('1.0.0').locator('td').allTextContents();
  assert.deepEqual([...cells.slice(0, 3), cells[4], cells[5]], ['v1.0.0', 'Yayında', '2022–2026', '', 'Geri çek']);
  assert.match(cells[3], /^\d+ KB$/);
  const stored = (await pluginId(SLUG)).plugin_versions[0];
  assert.deepEqual([stored.changelog, stored.manifest], ['İlk sürüm', {
    schema: 1, entry: ['scripts/main.ms'],
    macros: [
      { name: 'CizimAraci', category: 'Tarn Çizim', label: 'Çizim aracı', menu: true },
      { name: 'GizliArac', category: 'Tarn Çizim', label: 'Gizli araç', menu: false },
    ],
  }]);

  // The public screen behind the window took the plug-in over; it installs from there.
  await closeWindow();
  const card = page.locator(`#pluginsView .plg-card[data-slug="${SLUG}"]`).first();
  await card.waitFor();
  await card.locator('.plg-card-btn', { hasText: 'Kur' }).click();
  await toastIs(page, NAME + ' kuruldu', 'v1.0.0 · 3ds Max 2024 — açık Max birkaç saniye içinde yükler, menü: Tarn Plugins');
  assert.deepEqual(page.errors, []);
});

test('1.0.1 made mandatory marks the badge urgent; withdrawn it leaves the catalogue; a draft is deleted', async () => {
  await openWindow();
  await openPlugin(NAME);
  await pickPackage();
  assert.deepEqual([await field('Sürüm').inputValue(), await field('En düşük 3ds Max').inputValue(), await field('En yüksek 3ds Max').inputValue()],
    ['1.0.1', '2022', '2026']);
  await bodyButton('Sürümü yükle').click();
  await toastIs(page, 'Sürüm yüklendi', NAME + ' v1.0.1 yayında');
  await versionRow('1.0.1').waitFor();
  assert.deepEqual(await body().locator('.pa-table tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.version)), ['1.0.1', '1.0.0']);

  const badge = page.locator('#pluginsBadge');
  await page.waitForFunction(() => document.querySelector('#pluginsBadge').textContent === '1');
  assert.equal(await badge.evaluate((b) => b.classList.contains('urgent')), false);
  await versionRow('1.0.1').locator('.pa-mandatory').check();
  await page.waitForFunction(() => window.__toasts.includes('Zorunlu güncelleme olarak işaretlendi'));
  await page.evaluate(() => window.tarnPlugins.refresh());
  await page.waitForFunction(() => document.querySelector('#pluginsBadge').classList.contains('urgent'));
  assert.ok(await versionRow('1.0.1').locator('.pa-mandatory').isChecked());

  // Withdrawing asks first; cancelled, the version stays published.
  await versionRow('1.0.1').getByRole('button', { name: 'Geri çek' }).click();
  const withdraw = 'v1.0.1 geri çekilsin mi? Yeni kurulumlar bu sürümü alamaz; kuranlarda çalışmaya devam eder.';
  await answer(withdraw, 'İptal');
  assert.equal(await versionRow('1.0.1').locator('.pa-pill').textContent(), 'Yayında');
  await clearToast(page);
  await versionRow('1.0.1').getByRole('button', { name: 'Geri çek' }).click();
  await answer(withdraw, 'Geri çek');
  await toastIs(page, 'Sürüm geri çekildi', NAME + ' v1.0.1');
  await versionRow('1.0.1').locator('.pa-pill.warn', { hasText: 'Geri çekildi' }).waitFor();
  assert.deepEqual(await versionRow('1.0.1').locator('.pa-actions button').allTextContents(), ['Yayınla']);
  const catalog = await app.invoke('plugins_catalog');
  assert.deepEqual(catalog.body.plugins.find((p) => p.slug === SLUG).plugin_versions.map((v) => v.version), ['1.0.0']);

  // While the inspection runs the card is disabled but "Kapat", and closing is refused.
  let release = null;
  await page.route('**/ipc/plugin_admin_inspect', async (route) => {
    await new Promise((r) => { release = r; });
    await route.continue();
  }, { times: 1 });
  dialogScript(home, [packagePath]);
  await bodyButton('+ Yeni sürüm yükle (.zip / .mzp)').click();
  await waitFor(() => release, 'the inspection');
  assert.ok(await page.locator('#plgAdminTabCollections').isDisabled());
  assert.ok(await versionRow('1.0.0').getByRole('button', { name: 'Geri çek' }).isDisabled());
  await page.locator('#pluginAdminClose').click();
  await page.keyboard.press('Escape');
  release();
  // A draft: an existing number is stopped by the form, then the draft is uploaded and deleted.
  await body().locator('.pa-upload').waitFor();
  assert.ok(await win().evaluate((m) => m.classList.contains('on') && !m.hidden));
  assert.ok(await page.locator('#plgAdminTabCollections').isEnabled());
  assert.equal(await field('Sürüm').inputValue(), '1.0.2');
  await field('Sürüm').fill('1.0.1');
  await body().locator('.pa-check', { hasText: 'Hemen yayınla' }).locator('input').uncheck();
  await bodyButton('Sürümü yükle').click();
  await versionRefused('v1.0.1 zaten var');
  await shot(page, 'plugin-admin-version-taken.png');
  // Meanwhile another administrator uploads the proposed 1.0.2: the back
  // end's refusal stands at the field as well.
  const { id } = await pluginId(SLUG);
  const other = await backend.control('POST', 'seed', { table: 'plugin_versions', rows: [{
    plugin_id: id, version: '1.0.2', package_path: `${SLUG}/1.0.2/${SLUG}-1.0.2.zip`, sha256: 'ab'.repeat(32),
    package_size: 10, status: 'draft', max_min: 2024, max_max: 2024,
  }] });
  assert.equal(other.status, 201, JSON.stringify(other.body));
  await field('Sürüm').fill('1.0.2');
  assert.equal(await fieldMessage(page, VERSION_FIELD), null);
  await bodyButton('Sürümü yükle').click();
  await versionRefused('1.0.2 sürümü bu eklenti için zaten var');
  await field('Sürüm').fill('1.0.3');
  await bodyButton('Sürümü yükle').click();
  await toastIs(page, 'Sürüm yüklendi', NAME + ' v1.0.3 (taslak)');
  await versionRow('1.0.3').waitFor();
  assert.deepEqual(await versionRow('1.0.3').locator('.pa-actions button').allTextContents(), ['Yayınla', 'Sil']);
  await versionRow('1.0.3').getByRole('button', { name: 'Sil' }).click();
  await answer('Taslak v1.0.3 silinsin mi?', 'Sil');
  await toastIs(page, 'Taslak silindi', 'v1.0.3');
  await versionRow('1.0.3').waitFor({ state: 'detached' });
  assert.deepEqual(await body().locator('.pa-table tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.version)),
    ['1.0.2', '1.0.1', '1.0.0']);
  await closeWindow();
  assert.deepEqual(page.errors, []);
});

// A published version of a plug-in that is itself a draft is seen by no
// user: neither the toasts nor the list line call it live.
test('a version published in a draft plug-in is not called live', async () => {
  const setStatus = (status) => backend.control('POST', 'update', { table: 'plugins', match: { slug: SLUG }, set: { status } });
  assert.equal((await setStatus('draft')).status, 200);
  try {
    await openWindow();
    const row = body().locator('.pa-row', { has: page.locator('.pa-row-name', { hasText: NAME }) });
    assert.match(await row.locator('.pa-row-meta').textContent(),
      new RegExp(`^${SLUG} · v1\\.0\\.0 yayınlandı, eklenti yayında değil · \\d+ sürüm · \\d+ kurulum$`));
    await openPlugin(NAME);
    assert.equal(await body().locator('.pa-unseen').textContent(), 'Eklenti yayında değil: yayınlanan sürümlerini kullanıcılar görmez.');
    await pickPackage();
    assert.equal(await body().locator('.pa-check', { hasText: 'Hemen yayınla' }).locator('input').isChecked(), true);
    const version = await field('Sürüm').inputValue();
    await bodyButton('Sürümü yükle').click();
    await toastIs(page, 'Sürüm yüklendi', `${NAME} v${version} yayınlandı, eklenti yayında değil`);
    await versionRow(version).waitFor();
    await shot(page, 'plugin-admin-draft-plugin-version.png');
    await clearToast(page);
    await versionRow('1.0.2').getByRole('button', { name: 'Yayınla' }).click();
    await toastIs(page, 'Sürüm yayınlandı', `${NAME} v1.0.2 yayınlandı, eklenti yayında değil`);
    // Once the plug-in is published, a version published is live.
    await versionRow('1.0.2').getByRole('button', { name: 'Geri çek' }).click();
    await answer('v1.0.2 geri çekilsin mi? Yeni kurulumlar bu sürümü alamaz; kuranlarda çalışmaya devam eder.', 'Geri çek');
    assert.equal((await setStatus('published')).status, 200);
    await closeWindow();
    await openWindow();
    await openPlugin(NAME);
    assert.equal(await body().locator('.pa-unseen').count(), 0);
    await clearToast(page);
    await versionRow('1.0.2').getByRole('button', { name: 'Yayınla' }).click();
    await toastIs(page, 'Sürüm yayınlandı', `${NAME} v1.0.2 yayında`);
  } finally {
    await setStatus('published');
    if (await win().isVisible()) await closeWindow();
  }
  assert.deepEqual(page.errors, []);
});

// A change that went through is said so even when the list read after it
// fails: the window says that the list could not be read again, not only
// that, as if the version had not been published.
test('a version published while the list cannot be read again is still said published', async () => {
  await openWindow();
  await openPlugin(NAME);
  await versionRow('1.0.2').getByRole('button', { name: 'Geri çek' }).click();
  await answer('v1.0.2 geri çekilsin mi? Yeni kurulumlar bu sürümü alamaz; kuranlarda çalışmaya devam eder.', 'Geri çek');
  await versionRow('1.0.2').getByRole('button', { name: 'Yayınla' }).waitFor();
  await clearToast(page);
  const fault = await backend.control('POST', 'faults', {
    path: '/rest/v1/plugins*', method: 'GET', count: 1, status: 500, body: { message: 'permission denied for table plugins' },
  });
  assert.ok(fault.status < 300, fault.text);
  try {
    await versionRow('1.0.2').getByRole('button', { name: 'Yayınla' }).click();
    await toastIs(page, 'Sürüm yayınlandı', `${NAME} v1.0.2 yayında`);
    await err().waitFor();
    assert.match(await err().textContent(), /sunucuda bir hata oluştu/);
    // Its row says what was done, though the list was not read again.
    await versionRow('1.0.2').getByRole('button', { name: 'Geri çek' }).waitFor();
    assert.equal(await versionRow('1.0.2').getByText('Yayında', { exact: true }).count(), 1);
    await shot(page, 'plugin-admin-published-list-unread.png');
  } finally {
    await backend.control('DELETE', 'faults');
    if (await win().isVisible()) await closeWindow();
  }
  const versions = (await backend.control('POST', 'select', { table: 'plugin_versions', match: { plugin_id: (await pluginId(SLUG)).id, version: '1.0.2' } })).body;
  assert.equal(versions[0].status, 'published');
  assert.deepEqual(page.errors, []);
});

test('a showcase collection ordered and saved shows in that order on Keşfet; a removed member is named so', async () => {
  const listed = (await app.invoke('plugin_admin_list')).body.plugins;
  const byslug = Object.fromEntries(listed.map((p) => [p.slug, p]));
  await openWindow();
  await page.locator('#plgAdminTabCollections').click();
  await body().locator('.pa-row', { hasText: 'Öne çıkanlar' }).waitFor();
  assert.equal(await body().locator('.pa-row .pa-row-meta').textContent(), '2 eklenti · sıra 1');
  await bodyButton('+ Yeni koleksiyon').click();
  await field('Başlık').fill('Mimarlar için');
  await field('Alt başlık').fill('Çizim ve ışık');
  assert.equal(await field('Sıra').inputValue(), '2');
  const add = body().locator('.pa-member-add');
  for (const slug of ['quick-align', 'light-mixer', SLUG]) await add.selectOption(byslug[slug].id);
  assert.deepEqual(await add.locator('option').allTextContents(), ['Eklenti ekle…', 'Texture Baker', 'Tarn Sahne Araçları']);
  const members = () => body().locator('.pa-member').evaluateAll((ls) => ls.map((l) => l.querySelector('.pa-member-name').textContent));
  const ours = body().locator('.pa-member', { hasText: NAME });
  await ours.getByRole('button', { name: 'Yukarı' }).click();
  await ours.getByRole('button', { name: 'Yukarı' }).click();
  await ours.getByRole('button', { name: 'Yukarı' }).click();
  assert.deepEqual(await members(), [NAME, 'Quick Align', byslug['light-mixer'].name]);
  await shot(page, 'plugin-admin-collection.png');
  await bodyButton('Koleksiyonu kaydet').click();
  await toastIs(page, 'Koleksiyon kaydedildi', 'Mimarlar için');
  const row = body().locator('.pa-row', { hasText: 'Mimarlar için' });
  await row.waitFor();
  assert.equal(await row.locator('.pa-row-meta').textContent(), '3 eklenti · sıra 2');
  assert.equal(await row.locator('.pa-pill.ok').textContent(), 'Aktif');
  await closeWindow();

  const section = page.locator('#pluginsView .plg-section', { has: page.locator('.plg-section-title', { hasText: 'Mimarlar için' }) });
  await section.waitFor();
  assert.deepEqual(await section.locator('.plg-card').evaluateAll((cs) => cs.map((c) => c.dataset.slug)), [SLUG, 'quick-align', 'light-mixer']);

  // A member that is no longer listed.
  await page.route('**/ipc/plugin_admin_list', async (route) => {
    const res = await route.fetch();
    const reply = await res.json();
    reply.plugins = reply.plugins.filter((p) => p.slug !== 'light-mixer');
    await route.fulfill({ response: res, json: reply });
  });
  await openWindow();
  await body().locator('.pa-row', { hasText: 'Mimarlar için' }).click();
  assert.deepEqual(await members(), [NAME, 'Quick Align', 'Silinmiş eklenti']);
  await page.unroute('**/ipc/plugin_admin_list');

  await bodyButton('Koleksiyonu sil').click();
  await answer('“Mimarlar için” koleksiyonu silinsin mi? Eklentiler etkilenmez.', 'Sil');
  await body().locator('.pa-row', { hasText: 'Öne çıkanlar' }).waitFor();
  assert.deepEqual(await body().locator('.pa-row-name').allTextContents(), ['Öne çıkanlar']);
  await page.locator('#plgAdminTabPlugins').click();
  await closeWindow();
  await section.waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
});

test('a failed load offers "Tekrar dene"; a name holding markup shows as text', async () => {
  const set = await backend.control('POST', 'update', { table: 'plugins', match: { slug: 'texture-baker' }, set: { name: MARKUP } });
  assert.equal(set.status, 200);
  await page.route('**/ipc/plugin_admin_list', (route) => route.fulfill({ status: 422, json: 'ağ hatası: bağlanılamadı' }),
    { times: 1 });
  await page.locator('#pluginAdminBtn').click();
  // A lost connection is said as offline.
  await err().filter({ hasText: 'çevrimdışı — sunucuya bağlanılamadı' }).waitFor();
  assert.equal(await body().locator('.panel-loading').count(), 0);
  await bodyButton('Tekrar dene').click();
  await body().locator('.pa-row').first().waitFor();
  assert.ok(await err().isHidden());
  const row = body().locator('.pa-row', { has: page.locator('.pa-row-meta', { hasText: 'texture-baker' }) });
  assert.equal(await row.locator('.pa-row-name').textContent(), MARKUP);
  assert.equal(await row.locator('.pa-row-name *').count(), 0);
  await row.click();
  assert.equal(await field('Eklenti adı').inputValue(), MARKUP);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await bodyButton('← Listeye dön').click();
  await closeWindow();
  assert.deepEqual(page.errors, []);
});
