// The settings window in Chromium through browser mode against the stand-in's
// demo catalogue, as a user works it: the account and the version, the update
// check (up to date, then a release found and postponed), the cache limit,
// the download folder and back, the two folders in the file manager, clearing
// a cache that holds a downloaded model, the 3ds Max diagnostics (detailed
// log switch, preview, send) and signing out. The second test asks the
// program from outside for the diagnostics report with a user named ali.
// Screenshots: tests/e2e/artifacts/settings-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand, tempHome, dialogScript,
} from './lib/app.mjs';
import { shot, waitFor, toastIs, clearToast, openerLines as readOpener } from './lib/page.mjs';

let backend;
let app;
let browser;
const email = 'deniz@tarn.local';
const home = tempHome();
const dialogs = dialogScript(home);
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-settings-'));
const openerLog = path.join(scratch, 'opener.log');

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  app = await startBrowserMode({ home, env: { ...backend.env, TARN_DIALOG_SCRIPT: dialogs, TARN_OPENER_LOG: openerLog } });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  home.remove();
  rmSync(scratch, { recursive: true, force: true });
});

const settingsFile = () => {
  try {
    return JSON.parse(readFileSync(path.join(home.dataRoot, 'settings.json'), 'utf8'));
  } catch {
    return {};
  }
};
const openerLines = () => readOpener(openerLog);

// An Escape pressed right after the gear, before the window has come in
// (its first frames), is the window's: it closes it for good, rather than
// going nowhere and leaving the window to open after it.
test('an Escape right after the gear closes the settings window that was coming in', async () => {
  const page = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  await page.locator('#gearBtn').focus();
  await page.evaluate(() => {
    document.getElementById('gearBtn').click();
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });
  await page.locator('#settings').waitFor({ state: 'hidden' });
  // It stays closed; nothing dims the screen, the focus is on the gear, and
  // the gear opens it again.
  await page.waitForTimeout(600);
  assert.equal(await page.locator('#settings').isHidden(), true);
  assert.equal(await page.locator('.modal:not([hidden])').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'gearBtn');
  await page.locator('#gearBtn').click();
  await page.locator('#settings.on').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#settings').waitFor({ state: 'hidden' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
  // The next test starts at the sign-in card.
  assert.equal((await app.invoke('auth_logout', {})).status, 200);
});

test('the settings window, as a user works it', async () => {
  const page = await newAppPage(browser, { width: 1360, height: 900 });
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  const settings = page.locator('#settings');

  // A downloaded model in the cache: the panel's file button fetches it.
  await page.locator('#q').fill('NV-KLT-1001');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.locator('#panelBody .file-btn').click();
  await waitFor(() => openerLines().some((l) => /^file .+\/models\/nordvik\/.+\.max$/.test(l)), 'the model download');

  // The gear opens the window with the account and the version.
  await page.locator('#gearBtn').click();
  await page.waitForFunction(() => document.getElementById('settings').classList.contains('on'));
  assert.equal(await page.locator('#setAccount').textContent(), email);
  assert.equal(await page.locator('#setVersion').textContent(), 'v0.1.9');
  assert.equal(await page.locator('#setInstallUpdate').isHidden(), true);
  await page.locator('#cacheStatsValue', { hasText: /^\d+,\d (KB|MB) · 1 model · modeller \d+,\d (KB|MB) \/ 20,00 GB limit$/ }).waitFor();
  assert.equal(await page.locator('#cacheLimit').inputValue(), '20');
  assert.equal(await page.locator('#cacheDirValue').textContent(), 'Varsayılan konum');
  assert.equal(await page.locator('#cacheDirDefault').isHidden(), true);
  assert.equal(await page.locator('#diagDebug').isChecked(), false);
  assert.equal(await page.locator('#diagOutput').isHidden(), true);
  await shot(page, 'settings-1-window.png');

  // Escape closes it; the gear opens it again.
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'hidden' });
  await page.locator('#gearBtn').click();
  await page.waitForFunction(() => document.getElementById('settings').classList.contains('on'));

  // The update check: up to date, then a newer release opens the gate, and
  // after "Şimdi değil" the window says what it can do with it.
  await page.locator('#setCheckUpdate').click();
  await toastIs(page, 'Uygulama güncel', 'v0.1.9');
  const staged = await backend.control('POST', 'seed', {
    table: 'app_releases',
    rows: [{ version: '0.2.0', notes: 'Ayarlar penceresi geldi.', url: backend.url + '/none', signature: 'x', platform: 'linux-x86_64' }],
  });
  assert.equal(staged.status, 201, JSON.stringify(staged.body));
  await page.locator('#setCheckUpdate').click();
  await page.waitForFunction(() => document.getElementById('updateGate').classList.contains('on'));
  assert.equal(await page.locator('#ugVersion').textContent(), 'v0.2.0');
  await page.locator('#ugLater').click();
  await page.locator('#updateGate').waitFor({ state: 'hidden' });
  assert.equal(await settings.evaluate((el) => el.classList.contains('on')), true);
  // The release's signature is not one this build can check, so the window
  // offers no installation that could not happen.
  assert.equal(await page.locator('#setInstallUpdate').isHidden(), true);

  // The limit field writes cache_limit_gb; a value outside whole 1 to 500
  // is not written: the field springs back to what is stored and says why.
  await page.locator('#cacheLimit').fill('35');
  await page.locator('#cacheLimit').press('Tab');
  await waitFor(() => settingsFile().cache_limit_gb === 35, 'cache_limit_gb 35');
  assert.equal(await page.locator('#cacheLimitNote').isHidden(), true);
  for (const refused of ['0', '501', '2.5']) {
    await page.locator('#cacheLimit').fill(refused);
    await page.locator('#cacheLimit').press('Tab');
    await page.locator('#cacheLimitNote', { hasText: 'Önbellek limiti 1 ile 500 GB arasında bir tam sayı olmalı' }).waitFor();
    await page.waitForFunction(() => document.getElementById('cacheLimit').value === '35');
    assert.equal(settingsFile().cache_limit_gb, 35);
  }
  await shot(page, 'settings-1b-limit-refused.png');
  await page.locator('#cacheLimit').fill('40');
  await page.locator('#cacheLimit').press('Tab');
  await waitFor(() => settingsFile().cache_limit_gb === 40, 'cache_limit_gb 40');
  await page.locator('#cacheLimitNote').waitFor({ state: 'hidden' });

  // "Değiştir" moves the download folder; "Varsayılan" brings it back.
  const folder = path.join(scratch, 'İndirilenler');
  dialogScript(home, [folder]);
  await page.locator('#setPickDir').click();
  await toastIs(page, 'İndirme konumu değişti');
  assert.equal(await page.locator('#cacheDirValue').textContent(), folder);
  assert.equal(settingsFile().cache_dir, folder);
  assert.equal(await page.locator('#cacheDirDefault').isVisible(), true);
  await page.locator('#setOpenCache').click();
  await waitFor(() => openerLines().at(-1) === 'folder ' + folder, 'the moved cache root in the file manager');
  await shot(page, 'settings-2-moved-folder.png');
  await clearToast(page);
  // The same folder chosen again moves nothing, and the toast says so
  // rather than that earlier files stayed behind in it.
  dialogScript(home, [folder]);
  await page.locator('#setPickDir').click();
  await toastIs(page, 'İndirme konumu aynı', `İndirmeler zaten bu klasörde tutuluyor:\n${folder}`);
  assert.equal(settingsFile().cache_dir, folder);
  await shot(page, 'settings-2a-same-folder.png');
  await clearToast(page);
  await page.locator('#cacheDirDefault').click();
  await page.locator('#cacheDirValue', { hasText: 'Varsayılan konum' }).waitFor();
  assert.equal(settingsFile().cache_dir ?? null, null);
  assert.equal(await page.locator('#cacheDirDefault').isHidden(), true);

  // A folder of the user's own files is not taken: the window says why, the
  // row and the settings stay, and nothing is made in it.
  const documents = path.join(scratch, 'Belgeler');
  mkdirSync(path.join(documents, 'Projeler'), { recursive: true });
  writeFileSync(path.join(documents, 'teklif.pdf'), 'benim');
  dialogScript(home, [documents]);
  await page.locator('#setPickDir').click();
  await toastIs(page, 'Konum değiştirilemedi', `Bu klasör boş değil ve uygulamanın önbellek klasörü değil: ${documents}. ` +
    'İndirmeler için boş bir klasör seçin ya da yeni bir klasör oluşturun.');
  await shot(page, 'settings-2b-refused-folder.png');
  assert.equal(await page.locator('#cacheDirValue').textContent(), 'Varsayılan konum');
  assert.equal(settingsFile().cache_dir ?? null, null);
  assert.deepEqual(readdirSync(documents).sort(), ['Projeler', 'teklif.pdf']);
  await clearToast(page);

  // Both open buttons reach the file manager: the cache root and the logs.
  await page.locator('#setOpenCache').click();
  await waitFor(() => openerLines().at(-1) === 'folder ' + path.join(home.dataRoot, 'cache'), 'the cache root in the file manager');
  await page.locator('#setOpenLogs').click();
  await waitFor(() => openerLines().at(-1) === 'folder ' + path.join(home.dataRoot, 'logs'), 'the logs folder in the file manager');

  // Clearing, confirmed, empties the cache with the downloaded model.
  await page.locator('#cacheStatsValue', { hasText: /· 1 model · / }).waitFor();
  await page.locator('#setClearCache').click();
  const question = page.locator('.confirm-modal.on');
  assert.equal(await question.locator('.confirm-text').textContent(), 'İndirilen tüm modeller ve görseller silinecek. Emin misiniz?');
  assert.deepEqual(await question.locator('button').allTextContents(), ['Vazgeç', 'Önbelleği temizle']);
  await question.locator('button', { hasText: 'Önbelleği temizle' }).click();
  // What the downloads keep apart (logos, collection heroes) stays.
  await page.locator('#cacheStatsValue', { hasText: /^(0 MB|\d+,\d (KB|MB)) · 0 model · modeller 0 MB \/ \d+,\d\d GB limit$/ }).waitFor();

  // The diagnostics: the detailed log switch with its toast, silent when off.
  const flag = path.join(home.dataRoot, 'debug.flag');
  await page.locator('#diagDebug').check();
  await toastIs(page, 'Ayrıntılı köprü kaydı açık',
    'Köprü 15 sn içinde ayrıntılı log yazmaya başlar. Sorun tekrarlandıktan sonra raporu gönderin.');
  await waitFor(() => existsSync(flag), 'debug.flag');
  await clearToast(page);
  await page.locator('#diagDebug').uncheck();
  await waitFor(() => !existsSync(flag), 'debug.flag removed');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#toast').isHidden(), true);

  // The preview: findings, then the indented report; a second press hides it.
  await page.locator('#diagPreview').click();
  await page.locator('#diagOutput:not([hidden])').waitFor();
  const preview = await page.locator('#diagOutput').textContent();
  assert.ok(preview.startsWith('— Bulgular —\n• '), preview.slice(0, 200));
  assert.match(preview, /\n\n\{\n {2}"app_package": /);
  assert.ok(preview.includes('"kind": "max_bridge"'));
  assert.equal(await page.locator('#diagPreview').textContent(), 'Önizlemeyi gizle');
  await page.locator('#diagOutput').scrollIntoViewIfNeeded();
  await shot(page, 'settings-3-diagnostics-preview.png');
  await page.locator('#diagPreview').click();
  assert.equal(await page.locator('#diagOutput').isHidden(), true);
  assert.equal(await page.locator('#diagPreview').textContent(), 'Raporu önizle');
  await shot(page, 'settings-4-diagnostics-hidden.png');

  // Sending: confirmed, the report is filed as a support ticket, the note
  // empties and the button comes back.
  await page.locator('#diagNote').fill('Max 2025 açık, bağlı görünmüyor');
  await page.locator('#diagSend').click();
  const send = page.locator('.confirm-modal.on');
  assert.equal(await send.locator('.confirm-text').textContent(),
    'Tanılama raporu destek ekibine gönderilecek.\n\nMax kurulum klasörleri, köprü sürümleri, kuyruk durumu ve son log ' +
    'satırları içerir; kullanıcı adınız ve sahne adları gizlenir. En doğru sonuç için 3ds Max açıkken gönderin.');
  await send.locator('button', { hasText: 'Gönder' }).click();
  await toastIs(page, 'Tanılama raporu gönderildi', 'Destek → Kayıtlarım bölümünden yanıtı takip edebilirsiniz.');
  assert.equal(await page.locator('#diagSend').textContent(), 'Tanılama raporu gönder');
  assert.equal(await page.locator('#diagSend').isDisabled(), false);
  assert.equal(await page.locator('#diagNote').inputValue(), '');

  // The close button closes; reopened, the preview starts hidden again.
  await page.locator('#diagPreview').click();
  await page.locator('#diagOutput:not([hidden])').waitFor();
  await page.locator('#setClose').click();
  await settings.waitFor({ state: 'hidden' });
  await page.locator('#gearBtn').click();
  await page.waitForFunction(() => document.getElementById('settings').classList.contains('on'));
  assert.equal(await page.locator('#diagOutput').isHidden(), true);
  assert.equal(await page.locator('#diagPreview').textContent(), 'Raporu önizle');
  assert.equal(await page.locator('#cacheLimit').inputValue(), '40');

  // "Çıkış yap" ends at the sign-in card.
  await page.locator('#setLogout').click();
  await page.locator('#authStepEmail').waitFor();
  assert.equal(await page.locator('#auth').isVisible(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('from outside: the diagnostics report hides the user ali and stays within its size', async () => {
  const outside = tempHome('tarn-diag-');
  const userHome = path.join(outside.home, 'ali');
  const local = path.join(userHome, '.local', 'share');
  const roaming = path.join(userHome, '.config');
  const dataRoot = path.join(local, 'Brivanelle', 'RezuzAvuzira');
  // A 3ds Max folder naming the user, and logs long enough to drop a level.
  const enu = path.join(local, 'Autodesk', '3dsMax', '2025 - 64bit', 'ENU');
  mkdirSync(path.join(enu, 'scripts', 'startup'), { recursive: true });
  writeFileSync(path.join(enu, '3dsMax.ini'), `[Directories]\nAdditional Startup Scripts=C:\\Users\\ali\nTemp=${userHome}/tmp\n`);
  mkdirSync(path.join(dataRoot, 'logs'), { recursive: true });
  const long = (tag) => Array.from({ length: 250 }, (_, i) => `${tag} ${i} ${userHome}/x C:\\Users\\ALI\\y `.padEnd(600, '.')).join('\n') + '\n';
  writeFileSync(path.join(dataRoot, 'logs', 'bridge-2025-01-31.log'), long('bridge'));
  writeFileSync(path.join(dataRoot, 'logs', 'bridge-debug-2025-01-31.log'), long('debug'));
  writeFileSync(path.join(dataRoot, 'logs', 'app-2999-12-31.log'), long('app'));
  const program = await startBrowserMode({
    home: outside,
    env: { HOME: userHome, USER: 'ali', USERNAME: undefined, XDG_DATA_HOME: local, XDG_CONFIG_HOME: roaming },
  });
  try {
    const res = await fetch(`${program.base}/ipc/max_diagnostics_collect`, {
      method: 'POST', headers: { 'X-Tarn-Token': program.token, 'Content-Type': 'application/json' }, body: '{}',
    });
    assert.equal(res.status, 200);
    const body = Buffer.from(await res.arrayBuffer());
    assert.ok(body.length <= 204800, String(body.length));
    const report = JSON.parse(body.toString('utf8'));
    assert.equal(report.kind, 'max_bridge');
    // The first level did not fit: 60 application and 100 bridge lines.
    assert.equal(report.logs.bridge.lines.length, 100);
    assert.equal(report.data_root, '/home/%USER%/.local/share/Brivanelle/RezuzAvuzira');
    assert.deepEqual(report.max_user_dirs[0].languages[0].ini_directories,
      { 'Additional Startup Scripts': 'C:\\Users\\%USER%', Temp: '/home/%USER%/tmp' });
    const values = [];
    const walk = (v) => {
      if (typeof v === 'string') values.push(v);
      else if (v && typeof v === 'object') for (const x of Object.values(v)) walk(x);
    };
    walk(report);
    assert.deepEqual(values.filter((v) => v.toLowerCase().includes('ali') || v.includes(userHome)), []);
  } finally {
    await program.stop();
  }
});
