// Sending a product from the panel to the simulated hosts (fakehost), in
// Chromium through browser mode against the stand-in's demo catalogue, in a
// window of 1280 x 800: the title bar shows 3ds Max connected; sending runs to
// "Sahneye eklendi" with the merge result, the list kept in sight, and the
// panel then reads the variant's own model as ready; a job the host cannot
// read shows the failure, and the next send downloads the model anew; a
// silent host shows the
// warning and then gives up (timers shortened); with only SketchUp running
// the target follows it and the SketchUp flow ends with its own text.
// The second test: with both hosts running the link offers an instance menu;
// a scene renderer that names neither family asks which model to send, and
// "Vazgeç" cancels; the model download shows its bar and percentage; the file
// and download-folder buttons reach the file manager and the folder dialog.
// Screenshots: tests/e2e/artifacts/hosts-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  startBrowserMode, startLocalBackend, launchChromium, newAppPage, signInToBrand, tempHome, startFakehost, dialogScript,
  refuseCommand, signInByCommands,
} from './lib/app.mjs';
import { shot, openerLines, scriptCommands, Fail } from './lib/page.mjs';

let backend;
let app;
let browser;
let page;
let host = null;
const email = 'deniz@tarn.local';
// The program's user folder with the folder dialog's scripted answers (none
// yet), and the file manager's log.
const home = tempHome();
const dialogs = dialogScript(home);
const scratch = mkdtempSync(path.join(tmpdir(), 'tarn-hosts-'));
const openerLog = path.join(scratch, 'opener.log');

// Starts fakehost on the program's data folder with `args`, in place of the
// one running.
async function startHost(args) {
  await stopHost();
  host = await startFakehost(app.home.dataRoot, args);
  await page.evaluate(() => window.tarnHost.checkLink());
}
async function stopHost() {
  await host?.stop();
  host = null;
}

before(async () => {
  backend = await startLocalBackend({ seed: 'demo' });
  app = await startBrowserMode({ home, env: { ...backend.env, TARN_DIALOG_SCRIPT: dialogs, TARN_OPENER_LOG: openerLog } });
  browser = await launchChromium();
  page = await newAppPage(browser, { width: 1280, height: 800 });
});
after(async () => {
  await stopHost();
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  home.remove();
  rmSync(scratch, { recursive: true, force: true });
});

const lines = () => page.locator('#panelBody .pipeline .pipe-text').allTextContents();
async function send(finalSel, timeout = 30000) {
  await page.locator('#sendBtn:not([disabled])').click();
  await page.locator(`#panelBody .pipeline .pipe-line${finalSel}`).last().waitFor({ timeout });
  await page.locator('#panelBody .pipe-busy').waitFor({ state: 'detached' });
  return lines();
}

test('sending to the simulated 3ds Max and SketchUp', async () => {
  await signInToBrand(page, app, backend, email, 'Nordvik Atelier');
  await page.locator('#linkText', { hasText: 'Max / SketchUp bulunamadı' }).waitFor();

  await startHost(['--no-sketchup', '--renderer', 'corona']);
  await page.locator('#linkText', { hasText: '3ds Max · bağlı' }).waitFor();
  assert.equal(await page.locator('#linkCaret').isHidden(), true);

  await page.locator('#q').fill('NV-KLT-1001');
  await page.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
  await page.locator('#sendBtn', { hasText: 'Sahneye çek' }).waitFor();
  // The scene's renderer is marked among the product's models.
  const active = page.locator('#panelBody .badge.active');
  assert.equal(await active.textContent(), 'Corona');
  assert.equal(await active.getAttribute('title'), "3ds Max'te aktif renderer — bu model aktarılır");
  // Its first variant has a model of its own, not fetched yet.
  const state = () => page.locator('#panelBody .spec-row', { hasText: 'Durum' });
  assert.equal(await state().locator('dd').textContent(), 'bulutta');
  assert.equal(await page.locator('#sendBtn').getAttribute('title'), 'Bulutta — ilk çekişte indirilir');
  let got = await send('.done');
  assert.equal(got.at(-1), 'Sahneye eklendi');
  // The list ran at the panel's end and stayed in sight: its last line is
  // inside the panel's visible part without anybody scrolling.
  const inSight = await page.evaluate(() => {
    const box = document.getElementById('panelBody').getBoundingClientRect();
    const line = [...document.querySelectorAll('#panelBody .pipe-line')].at(-1).getBoundingClientRect();
    return line.top >= box.top && line.bottom <= box.bottom;
  });
  assert.ok(inSight, 'the result line is out of sight');
  await shot(page, 'hosts-1-max-sent.png');
  assert.ok(got.includes('Dosya indirildi'), JSON.stringify(got));
  // The variant's model is in the cache now: no "bulutta", and the note says so.
  assert.equal(await state().count(), 0);
  assert.equal(await page.locator('#sendBtn').getAttribute('title'), 'Model hazır — saniyeler içinde sahneye gelir');
  assert.ok(got.includes('Corona modeli kullanılıyor'), JSON.stringify(got));
  assert.ok(got.some((l) => /^Merge tamamlandı · \d+ nesne$/.test(l)), JSON.stringify(got));
  assert.ok(got.some((l) => /^Kuyruğa yazıldı · iş /.test(l)), JSON.stringify(got));
  assert.ok(got.includes('Ölçek doğrulandı · 82 cm'), JSON.stringify(got));
  assert.equal(await page.locator('#sendBtn').textContent(), 'Sahneye çek');

  // The log stays through the panel's redraws (a favourite added here, the
  // window's own refreshes) with the panel where the user left it, until it
  // is closed; a closed log does not come back with the next redraw.
  const scrolled = () => page.locator('#panelBody').evaluate((b) => b.scrollTop);
  await page.locator('#favoriteBtn').scrollIntoViewIfNeeded();
  const before = await scrolled();
  assert.ok(before > 0, 'the panel was scrolled to the log');
  await page.locator('#favoriteBtn').click();
  await page.locator('#favoriteBtn', { hasText: 'Favoride' }).waitFor();
  await page.evaluate(() => window.tarnPanel.buildPanel());
  assert.deepEqual(await lines(), got);
  assert.equal(await scrolled(), before);
  await page.locator('#panelBody .pipe-close').click();
  assert.equal(await page.locator('#panelBody .pipeline').count(), 0);
  await page.evaluate(() => window.tarnPanel.buildPanel());
  assert.equal(await page.locator('#panelBody .pipeline').count(), 0);

  // A failing job; the model comes from the cache this time. The file
  // starts as a 3ds Max scene does (it may have been saved by a newer 3ds
  // Max), so the cache keeps it and the next send takes it again.
  await startHost(['--no-sketchup', '--fail=file_corrupt']);
  got = await send('.fail');
  assert.ok(got.includes('Hazır model kullanılıyor'), JSON.stringify(got));
  assert.ok(got.some((l) => l.startsWith('Aktarım başarısız · ')), JSON.stringify(got));
  assert.equal(got.at(-1), 'Önbellekteki dosya bozuk olabilir — yeniden indirmeyi deneyin.');
  await shot(page, 'hosts-2-max-failed.png');
  await startHost(['--no-sketchup', '--renderer', 'corona']);
  got = await send('.done');
  assert.ok(got.includes('Hazır model kullanılıyor'), JSON.stringify(got));

  // A silent host, with the wait's timers shortened. The job waits in the
  // inbox: the transfer says it waits for 3ds Max, not that it merges.
  await startHost(['--no-sketchup', '--silent']);
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 1500, stopMs: 5000 }));
  await page.locator('#sendBtn:not([disabled])').click();
  const busyText = page.locator('#panelBody .pipe-busy');
  await page.locator('#panelBody .pipe-busy', { hasText: "3ds Max'in işi alması bekleniyor…" }).waitFor();
  await page.locator('#panelBody .pipe-text', { hasText: 'Max yanıt vermiyor — açık bir diyalog olabilir' }).waitFor({ timeout: 10000 });
  assert.equal(await busyText.textContent(), "3ds Max'in işi alması bekleniyor…");
  assert.ok(!(await lines()).includes('Sahneye merge ediliyor'), JSON.stringify(await lines()));
  await shot(page, 'hosts-3-max-silent.png');
  // Given up, the job leaves the inbox: no host takes a transfer the user was
  // told had failed.
  await page.locator('#panelBody .pipe-text', {
    hasText: 'Aktarım başarısız · zaman aşımı — 3ds Max işi beklenen sürede almadı; iş kuyruktan kaldırıldı, aktarılmayacak. Ürünü yeniden gönderin.',
  }).waitFor({ timeout: 10000 });
  const jobOf = (texts) => texts.filter((l) => l.startsWith('Kuyruğa yazıldı · iş ')).at(-1).slice('Kuyruğa yazıldı · iş '.length);
  const givenUp = jobOf(await lines());
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 60000, stopMs: 180000 }));

  // The model of a job still waiting is deleted outside the program: the job
  // can no longer succeed, and the transfer says so instead of waiting.
  await page.locator('#sendBtn:not([disabled])').click();
  await page.locator('#panelBody .pipe-busy', { hasText: "3ds Max'in işi alması bekleniyor…" }).waitFor();
  const inbox = path.join(app.home.dataRoot, 'queue', 'inbox');
  const jobs = readdirSync(inbox).filter((n) => n.endsWith('.json'));
  assert.equal(jobs.length, 1, JSON.stringify(jobs)); // the given-up one is gone
  const model = JSON.parse(readFileSync(path.join(inbox, jobs.sort().at(-1)), 'utf8')).file;
  rmSync(model);
  await page.locator('#panelBody .pipeline .pipe-line.fail').last().waitFor({ timeout: 30000 });
  await page.locator('#panelBody .pipe-busy').waitFor({ state: 'detached' });
  got = await lines();
  assert.equal(got.at(-1), `Aktarım başarısız · 3ds Max işi almadan önce gönderilen model dosyası silinmiş (${model}); `
    + 'iş kuyruktan kaldırıldı. Ürünü yeniden aktarın, model yeniden indirilir.');

  // A host that takes the job and merges it for a while.
  await startHost(['--no-sketchup', '--renderer', 'corona', '--delay-ms', '3000']);
  await page.locator('#sendBtn:not([disabled])').click();
  await page.locator('#panelBody .pipe-text', { hasText: 'Sahneye merge ediliyor' }).waitFor({ timeout: 20000 });
  await page.locator('#panelBody .pipe-busy', { hasText: 'Max sahneye ekliyor…' }).waitFor();
  await page.locator('#panelBody .pipeline .pipe-line.done').last().waitFor({ timeout: 30000 });
  // The host started after the give-up merged only the job sent to it.
  const done = path.join(app.home.dataRoot, 'queue', 'done');
  assert.equal(JSON.parse(readFileSync(path.join(done, givenUp + '.json'), 'utf8')).status, 'dropped');

  // A job the host has taken and still merges when the wait ends: its
  // outcome is not known, and it is not said to have failed.
  await startHost(['--no-sketchup', '--renderer', 'corona', '--delay-ms', '30000']);
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { stopMs: 10000 }));
  got = await send('.warn');
  assert.equal(got.at(-1), 'Sonuç bilinmiyor · zaman aşımı — Max işi aldı ama sonucu henüz gelmedi');
  assert.ok(got.includes('Sahneye merge ediliyor'), JSON.stringify(got));
  assert.ok(!got.some((l) => l.startsWith('Aktarım başarısız')), JSON.stringify(got));
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 60000, stopMs: 180000 }));

  // Only SketchUp: the target follows it. A silent SketchUp leaves the job
  // in its inbox, and the transfer says it waits for SketchUp.
  await startHost(['--no-max', '--silent']);
  await page.locator('#linkText', { hasText: 'SketchUp · bağlı' }).waitFor();
  await page.locator('#sendBtn', { hasText: "SketchUp'a aktar" }).waitFor();
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 1500, stopMs: 3000 }));
  got = await send('.fail');
  assert.ok(got.includes("SketchUp yanıt vermiyor — açık bir diyalog olabilir"), JSON.stringify(got));
  assert.ok(!got.includes("SketchUp'a aktarılıyor"), JSON.stringify(got));
  assert.equal(got.at(-1), 'Aktarım başarısız · zaman aşımı — SketchUp işi beklenen sürede almadı; iş kuyruktan kaldırıldı, '
    + 'aktarılmayacak. Ürünü yeniden gönderin.');
  const skpGivenUp = jobOf(got);
  await page.evaluate(() => Object.assign(window.tarnHost.WAIT, { warnMs: 60000, stopMs: 180000 }));
  await startHost(['--no-max']);
  got = await send('.done');
  const skpDone = path.join(app.home.dataRoot, 'queue', 'sketchup', 'done');
  assert.equal(JSON.parse(readFileSync(path.join(skpDone, skpGivenUp + '.json'), 'utf8')).status, 'dropped');
  assert.ok(['Modele eklendi', "SketchUp'a geçin ve yerleştirmek için tıklayın"].includes(got.at(-1)), JSON.stringify(got));
  await page.locator('#panelBody .pipeline').scrollIntoViewIfNeeded();
  await shot(page, 'hosts-4-sketchup-sent.png');

  assert.deepEqual(page.errors, []);
});

test('the instance menu, the renderer question, the download bar and the file buttons', async () => {
  // Both hosts: two instances, so the link offers its menu. The target is
  // still SketchUp from the test before.
  await startHost(['--renderer', 'Arnold 7', '--scene', 'Ofis']);
  await page.locator('#linkText', { hasText: 'SketchUp 2024 · Salon' }).waitFor();
  assert.equal(await page.locator('#linkCaret').isVisible(), true);
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  assert.equal(await page.locator('#linkState').getAttribute('aria-expanded'), 'true');
  assert.deepEqual(await page.locator('#linkMenu .link-option-main').allTextContents(), ['Max 2024 · Ofis', 'SketchUp 2024 · Salon']);
  assert.match(await page.locator('#linkMenu .link-option-detail').first().textContent(), /^Arnold 7 · cm · pid \d+$/);
  assert.equal(await page.locator('#linkMenu .link-option[aria-selected="true"] .link-option-main').textContent(), 'SketchUp 2024 · Salon');
  await shot(page, 'hosts-5-instance-menu.png');
  // The host check rebuilds the open menu; Escape still closes it.
  await page.evaluate(() => window.tarnHost.checkLink());
  await page.waitForFunction(() => document.activeElement && document.activeElement.matches('#linkMenu .link-option[aria-selected="true"]'));
  await page.keyboard.press('Escape');
  await page.locator('#linkMenu').waitFor({ state: 'hidden' });
  // Tab past the last entry leaves the menu and closes it.
  const menuFocused = () => page.evaluate(() => !!document.activeElement?.closest('#linkMenu'));
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  assert.equal(await menuFocused(), true);
  await page.keyboard.press('Tab');
  await page.locator('#linkMenu').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#linkState').getAttribute('aria-expanded'), 'false');
  // Shift+Tab back to the link button keeps it open; Escape closes it there,
  // and also with the keyboard nowhere in particular.
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'linkState');
  assert.equal(await page.locator('#linkMenu').isVisible(), true);
  await page.keyboard.press('Escape');
  await page.locator('#linkMenu').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'linkState');
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  await page.locator('#linkMenu').waitFor({ state: 'hidden' });
  // The keyboard leaving the link area from the button (Shift+Tab to the
  // search field before it) closes the menu too.
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'linkState');
  await page.keyboard.press('Shift+Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.closest('#linkState, #linkMenu')?.id ?? null), 'linkState');
  await page.locator('#linkMenu').waitFor({ state: 'hidden', timeout: 15000 });
  assert.equal(await page.locator('#linkState').getAttribute('aria-expanded'), 'false');
  await page.locator('#linkState').click();
  await page.locator('#linkMenu').waitFor();
  await page.locator('#linkMenu .link-option', { hasText: 'Max 2024 · Ofis' }).click();
  await page.locator('#toast .toast-title', { hasText: 'Hedef Max seçildi' }).waitFor();
  await page.locator('#linkText', { hasText: 'Max 2024 · Ofis' }).waitFor();
  assert.equal(await page.locator('#linkMenu').isHidden(), true);

  // A product that is not cached yet; its pictures first, so the only
  // download left to slow down is the model's.
  await page.locator('#q').fill('NV-MSA-1002');
  await page.locator('#grid .card[data-sku="NV-MSA-1002"]').click();
  await page.locator('#panelBody .panel-stage[data-state="ready"]').waitFor({ timeout: 15000 });
  await page.locator('#sendBtn', { hasText: 'Sahneye çek' }).waitFor();

  // The scene's renderer names neither family: the question, and "Vazgeç".
  await page.locator('#sendBtn').click();
  const question = page.locator('.confirm-modal.on');
  await question.locator('.confirm-title', { hasText: 'Hangi model aktarılsın?' }).waitFor();
  assert.equal(await question.locator('.confirm-text').textContent(), "Sahnenin renderer'ı Arnold 7. Bu ürünün Corona ve V-Ray modelleri var; hangisini aktaralım?");
  assert.deepEqual(await question.locator('button').allTextContents(), ['Corona modeli', 'V-Ray modeli', 'Vazgeç']);
  await shot(page, 'hosts-6-renderer-question.png');
  await question.locator('button', { hasText: 'Vazgeç' }).click();
  await page.locator('#panelBody .pipe-line.fail', { hasText: 'Aktarım iptal edildi' }).waitFor();
  await page.locator('#sendBtn:not([disabled])').waitFor();

  // V-Ray, with the model download held back so its bar can be seen.
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('#panelBody .pipe-text')) window.__seen.push(t.textContent);
    }).observe(document.querySelector('#panelBody'), { subtree: true, childList: true, characterData: true });
  });
  await backend.control('POST', 'faults', { path: '/storage/v1/object/sign/models/*', method: 'GET', count: 1, delay_ms: 1500 });
  await page.locator('#sendBtn').click();
  await page.locator('.confirm-modal.on button', { hasText: 'V-Ray modeli' }).click();
  await page.locator('#dlBar:not([hidden])').waitFor();
  await page.locator('#panelBody .pipeline').scrollIntoViewIfNeeded();
  await shot(page, 'hosts-7-downloading.png');
  await page.locator('#panelBody .pipe-line.done').waitFor({ timeout: 30000 });
  const got = await lines();
  assert.ok(got.includes('V-Ray modeli kullanılıyor'), JSON.stringify(got));
  assert.ok(got.includes("Uyarı · Sahne renderer'ı Arnold 7; V-Ray modeli aktarıldı."), JSON.stringify(got));
  assert.ok(got.includes('Dosya indirildi'), JSON.stringify(got));
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.some((t) => /^Dosya indiriliyor · \d+%$/.test(t)), JSON.stringify([...new Set(seen)]));
  assert.equal(await page.locator('#dlBar').isHidden(), true);

  // "Dosyayı göster": the cached model's file in the file manager.
  await page.locator('#panelFileBtn').click();
  await waitFor(() => existsSync(openerLog) && readFileSync(openerLog, 'utf8').trim());
  const shown = readFileSync(openerLog, 'utf8').trim().split('\n').at(-1);
  assert.match(shown, /^file \/.+\/models\/nordvik\/.+\.max$/);

  // The download folder: the dialog's folder becomes the cache; the product
  // reads as not downloaded there.
  const folder = path.join(scratch, 'downloads');
  dialogScript(app.home, [folder]);
  await page.locator('#dlDirBtn').click();
  await page.locator('#toast .toast-title', { hasText: 'İndirme konumu değişti' }).waitFor();
  assert.match(await page.locator('#toast .toast-text').textContent(), /^Yeni indirmeler burada tutulacak\. Önceden inen dosyalar eski klasörde kaldı:\n\//);
  await page.waitForFunction((f) => document.querySelector('#dlDirBtn')?.title === 'İndirme konumu: ' + f, folder);
  assert.equal(existsSync(folder), true);

  // "Dosyayı göster" on a product not downloaded there: the button shows the
  // download's progress, the file lands in the new folder and the panel
  // reads the product as downloaded.
  const durum = () => page.locator('#panelBody .spec-row', { hasText: 'Durum' });
  await durum().waitFor();
  assert.equal(await durum().locator('dd').textContent(), 'bulutta');
  await page.evaluate(() => {
    window.__fileSeen = [];
    new MutationObserver(() => {
      const b = document.getElementById('panelFileBtn');
      if (b) window.__fileSeen.push(b.textContent);
    }).observe(document.querySelector('#panelBody'), { subtree: true, childList: true, characterData: true });
  });
  await backend.control('POST', 'faults', { path: '/storage/v1/object/sign/models/*', method: 'GET', count: 1, delay_ms: 1500 });
  const before = openerLines(openerLog).length;
  await page.locator('#panelFileBtn').click();
  await page.locator('#dlBar:not([hidden])').waitFor();
  assert.equal(await page.locator('#panelFileBtn').isDisabled(), true);
  await shot(page, 'hosts-9-file-downloading.png');
  await waitFor(() => openerLines(openerLog).length > before, 30000);
  assert.ok(openerLines(openerLog).at(-1).startsWith('file ' + folder + '/models/nordvik/'), openerLines(openerLog).at(-1));
  await durum().waitFor({ state: 'detached' });
  assert.equal(await page.locator('#panelFileBtn').textContent(), 'Dosyayı göster (.max)');
  assert.equal(await page.locator('#panelFileBtn').isDisabled(), false);
  const fileSeen = await page.evaluate(() => window.__fileSeen);
  // The button says the download's progress as a percentage (a small model
  // may be whole before its one progress event reaches a busy page).
  const forms = /^(Dosya hazırlanıyor…|Dosya indiriliyor · \d+%|Dosyayı göster \(\.max\))$/;
  assert.ok(fileSeen.every((t) => forms.test(t)), JSON.stringify([...new Set(fileSeen)]));

  assert.deepEqual(page.errors, []);
});

test('on each brand entry the link shows its checking state until the first answer', async () => {
  // A second page of the signed-in program whose status calls the test
  // answers: first by failing (no answer), then held until released.
  const other = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  const gate = { open: null };
  const held = () => new Promise((resolve) => { gate.open = resolve; });
  const maxOn = {
    connected: true, pid: 4242, max_version: '2024', renderer: 'corona', scene: 'Salon', scene_units: 'cm',
    instances: [{ pid: 4242, max_version: '2024', renderer: 'corona', scene: 'Salon', scene_units: 'cm' }],
  };
  const replies = {
    max_status: new Fail('durum okunamadı'),
    sketchup_status: new Fail('durum okunamadı'),
  };
  const calls = await scriptCommands(other, replies);
  const link = async () => other.evaluate(() => [document.getElementById('linkText').textContent,
    document.getElementById('linkDot').dataset.state ?? null]);
  const enter = async (brand) => {
    await other.locator('#brandGrid button', { hasText: brand }).click();
    await other.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 20000 });
  };

  await other.goto(app.url);
  await other.locator('#brandPick').waitFor({ timeout: 20000 });
  await enter('Nordvik Atelier');
  // Failed calls are no answer: still checking, never the red "not found".
  const statusCalls = () => calls.filter((c) => c.name === 'max_status').length;
  await waitFor(() => statusCalls() >= 2, 20000);
  await other.waitForTimeout(300);
  assert.deepEqual(await link(), ['kontrol ediliyor…', null]);
  await shot(other, 'hosts-10-link-checking.png');

  // A check held back: still checking; its answer paints.
  replies.max_status = async () => { await held(); return maxOn; };
  replies.sketchup_status = { connected: false, instances: [] };
  await other.locator('#linkState').click();
  await waitFor(() => gate.open, 10000);
  assert.deepEqual(await link(), ['kontrol ediliyor…', null]);
  gate.open();
  await other.locator('#linkText', { hasText: '3ds Max · bağlı' }).waitFor();
  assert.equal(await other.locator('#linkDot').getAttribute('data-state'), 'on');

  // The next brand entry checks anew, checking until its answer.
  gate.open = null;
  await other.locator('#brandSwitchBtn').click();
  await other.locator('#brandPick').waitFor();
  await enter('Lume Mobilya');
  await waitFor(() => gate.open, 10000);
  assert.deepEqual(await link(), ['kontrol ediliyor…', null]);
  gate.open();
  await other.locator('#linkText', { hasText: '3ds Max · bağlı' }).waitFor();
  assert.deepEqual(other.errors, []);
  await other.context().close();
});

// A model the download refuses (cut short) was never handed to the host: the
// transfer says so, and does not send the user to look at 3ds Max or SketchUp.
test('a model refused as cut is not blamed on the host, for 3ds Max and for SketchUp', async () => {
  await signInByCommands(app, backend, email);
  const own = await newAppPage(browser, { width: 1366, height: 768, notesSeen: true });
  await own.goto(app.url);
  await own.locator('#brandPick').waitFor({ timeout: 30000 });
  await own.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await own.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 30000 });
  const cut = 'model eksik indi (1 200 / 48 000 bayt); önbelleğe alınmadı';
  const cases = [
    { args: ['--no-sketchup', '--renderer', 'corona'], link: '3ds Max · bağlı', command: 'ensure_model', button: 'Sahneye çek',
      note: "Model hazırlanamadığı için 3ds Max'e bir şey gönderilmedi.", blamed: /^3ds Max açık mı/ },
    { args: ['--no-max'], link: 'SketchUp · bağlı', command: 'ensure_sketchup_model', button: "SketchUp'a aktar",
      note: "Model hazırlanamadığı için SketchUp'a bir şey gönderilmedi.", blamed: /^SketchUp açık mı/ },
  ];
  for (const c of cases) {
    await stopHost();
    host = await startFakehost(app.home.dataRoot, c.args);
    await own.evaluate(() => window.tarnHost.checkLink());
    await own.locator('#linkText', { hasText: c.link }).waitFor({ timeout: 30000 });
    const refusal = await refuseCommand(own, c.command, cut);
    await own.locator('#q').fill('NV-KLT-1001');
    await own.locator('#grid .card[data-sku="NV-KLT-1001"]').click();
    await own.locator('#sendBtn:not([disabled])', { hasText: c.button }).click();
    await own.locator('#panelBody .pipeline .pipe-line.fail').last().waitFor({ timeout: 30000 });
    await own.locator('#panelBody .pipe-busy').waitFor({ state: 'detached' });
    const got = await own.locator('#panelBody .pipeline .pipe-text').allTextContents();
    assert.ok(got.some((l) => l.startsWith('Aktarım başarısız · ')), JSON.stringify(got));
    assert.equal(got.at(-1), c.note, JSON.stringify(got));
    assert.ok(!got.some((l) => c.blamed.test(l)), JSON.stringify(got));
    await own.locator('#panelBody .pipeline').scrollIntoViewIfNeeded();
    await shot(own, `hosts-11-model-refused-${c.command}.png`);
    refusal.on = false;
    await own.unroute(`**/ipc/${c.command}`);
    await own.locator('#panelBody .pipe-close').click();
  }
  assert.deepEqual(own.errors, []);
  await own.context().close();
});

async function waitFor(fn, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}
