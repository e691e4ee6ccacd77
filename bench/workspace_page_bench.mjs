// The workspace rows of the benchmark table, on a workspace of 200 projects
// of 200 items (every item with a note) and 2,000 favourites, seeded into
// the stand-in (`/__test/seed-workspace`), in Chromium through browser mode:
//   workspace_first_load   entering a brand on a new profile (nothing stored)
//                          to the 200 project cards drawn
//   workspace_open_project a project card's click to its 200 items drawn
//                          (two animation frames after), median of rounds
//                          (each a project not opened before), and the
//                          first round's alone (the page's code still cold)
//   workspace_change       one quantity change ("Kaydet" of the opened item
//                          dialog) to the new quantity drawn, and the bytes the page
//                          received for it (every reply until its toast)
//                          against the stored workspace's size
//   workspace_memory       the back end's resident memory when signed in and
//                          idle, after the second and after the tenth load of
//                          the workspace (the page's load), and the size of
//                          the stored workspace file
// The stand-in answers at most 1,000 rows to a read, as the hosted service
// does by default: the workspace's 40,000 items and 2,000 favourites come
// in pages, and each phase checks that the back end holds every row (every
// project counts its 200 items, every favourite is there) before it measures.
// Prints one JSON line per row (times in ms).
//   TARN_BUILD_DIR=build-bench node bench/workspace_page_bench.mjs [rounds] [memory|page]
// (the last argument runs only the memory row or only the page rows)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startBrowserSetup, newAppPage, signInToBrand, signInByCommands } from '../tests/e2e/lib/app.mjs';

const rounds = Number(process.argv[2] || 7);
const only = process.argv[3] || '';
const EMAIL = 'deniz@tarn.local';
const SIZE = { projects: 200, items: 200, favorites: 2000 };
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const ROW_LIMIT = 1000;
async function seeded(setup) {
  const limit = await setup.backend.control('POST', 'max-rows', { rows: ROW_LIMIT });
  if (limit.status >= 300) throw new Error(`row limit not set: ${JSON.stringify(limit.body)}`);
  const seed = await setup.backend.control('POST', 'seed-workspace', { email: EMAIL, ...SIZE });
  if (seed.status >= 300) throw new Error(`workspace not seeded: ${JSON.stringify(seed.body)}`);
}

// Throws unless a summary load's reply holds the user's whole workspace as
// the stand-in holds it (the seeded office and the account's demo projects):
// every project with every one of its items counted, every favourite.
async function expectWhole(setup, reply) {
  const select = async (table) => (await setup.backend.control('POST', 'select', { table, match: {} })).body;
  const { projects, favorites } = reply.body.data;
  const profile = (await select('user_projects')).filter((p) => projects.some((q) => q.id === p.id))[0]?.profile_id;
  const held = (await select('user_projects')).filter((p) => p.profile_id === profile && !p.deleted_at);
  const items = new Map();
  for (const i of await select('project_items')) items.set(i.project_id, (items.get(i.project_id) || 0) + 1);
  const heldFavorites = (await select('user_favorites')).filter((f) => f.profile_id === profile);
  const short = projects.filter((p) => p.item_count !== (items.get(p.id) || 0));
  if (projects.length < SIZE.projects || projects.length !== held.length || short.length
      || favorites.length < SIZE.favorites || favorites.length !== heldFavorites.length) {
    throw new Error(`workspace not whole past the row limit: ${projects.length} of ${held.length} projects, `
      + `${short.length} of them short of items, ${favorites.length} of ${heldFavorites.length} favourites`);
  }
}

function snapshotBytes(home) {
  const dir = path.join(home.dataRoot, 'workspace');
  const files = readdirSync(dir).filter((f) => f.endsWith('.json'));
  return Math.max(...files.map((f) => statSync(path.join(dir, f)).size));
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// Resolves with the ms from `start` (run in the page) until `done()` holds,
// two animation frames after.
const timed = (page, start, done, arg) => page.evaluate(([s, d, a]) => new Promise((resolve, reject) => {
  const startFn = new Function('a', s);
  const doneFn = new Function('a', d);
  const t0 = performance.now();
  const limit = setTimeout(() => reject(new Error('not drawn in 60 s')), 60000);
  startFn(a);
  const check = () => {
    if (!doneFn(a)) return requestAnimationFrame(check);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(limit);
      resolve(performance.now() - t0);
    }));
  };
  requestAnimationFrame(check);
}), [start, done, arg]);

// Resolves once three frames in a row came within 50 ms of the one before
// (at most 10 s): the compositor has drawn what was waiting.
const screenAtRest = (page) => page.evaluate(() => new Promise((resolve) => {
  const limit = performance.now() + 10000;
  let last = performance.now();
  let quick = 0;
  const step = (now) => {
    quick = now - last < 50 ? quick + 1 : 0;
    last = now;
    if (quick >= 3 || now > limit) resolve();
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}));

async function pagePhase() {
  const setup = await startBrowserSetup({ prepare: async (s) => { await seeded(s); } });
  try {
    const page = await newAppPage(setup.browser, { notesSeen: true });
    await signInToBrand(page, setup.app, setup.backend, EMAIL, 'Nordvik Atelier');
    // The first load began with the brand's entry; the list is drawn once it answers.
    await page.locator('#projectsBtn').click();
    const first = await page.evaluate(() => new Promise((resolve) => {
      const check = () => {
        if (document.querySelectorAll('#grid .project-card').length < 200) return requestAnimationFrame(check);
        requestAnimationFrame(() => requestAnimationFrame(() =>
          resolve(performance.now() - performance.getEntriesByName('tarn:catalog-enter').at(-1).startTime)));
      };
      check();
    }));
    await expectWhole(setup, await setup.app.invoke('workspace_load', { summary: true, storedOnly: true }));
    console.log(JSON.stringify({ measure: 'workspace_first_load', ours_ms: first, row_limit: ROW_LIMIT, ...SIZE }));

    const opens = [];
    const changes = [];
    const received = [];
    let counting = false;
    let bytes = 0;
    page.on('response', async (r) => {
      if (!counting || !r.url().includes('/ipc/')) return;
      const n = (await r.body().catch(() => Buffer.alloc(0))).length;
      bytes += n;
    });
    for (let k = 0; k < rounds; k += 1) {
      await page.locator('#projectsBtn').click();
      await page.locator('#grid .project-card').nth(199).waitFor();
      const id = await page.locator('#grid .project-card').nth(20 + k).getAttribute('data-project-id');
      opens.push(await timed(page,
        'document.querySelector(`#grid .project-card[data-project-id="${a}"]`).click();',
        'return document.querySelectorAll("#grid [data-item-id]").length >= 200 && !document.querySelector("#grid .ws-waiting");',
        id));

      // One quantity change through the item dialog.
      const card = page.locator('#grid [data-item-id]').nth(k);
      const itemId = await card.getAttribute('data-item-id');
      await card.locator('.ws-mini', { hasText: /Düzenle|Adet \/ not/ }).first().click();
      await page.locator('#projectItemEdit').waitFor({ state: 'visible' });
      const quantity = String(11 + k);
      await page.locator('#projectItemQty').fill(quantity);
      // "Kaydet" is pressed once the dialog has opened on the screen, as a
      // user who typed a quantity would: its card and backdrop have ended
      // their transitions, and frames follow each other quickly again (the
      // page's animations end before a compositor without a GPU has drawn
      // their last frames, each of which blurs the whole window).
      await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 10000 }).catch(() => {});
      await screenAtRest(page);
      bytes = 0;
      counting = true;
      changes.push(await timed(page,
        'document.querySelector("#projectItemSubmit").click();',
        'const c = document.querySelector(`#grid [data-item-id="${a[0]}"]`); return !!c && c.textContent.includes(a[1] + " adet");',
        [itemId, quantity]));
      await page.locator('#toast .toast-title', { hasText: /Proje kalemi güncellendi|bu bilgisayarda kaydedildi/ }).first()
        .waitFor({ timeout: 60000 }).catch(() => {});
      await page.waitForTimeout(300);
      counting = false;
      received.push(bytes);
    }
    const whole = snapshotBytes(setup.home);
    console.log(JSON.stringify({
      measure: 'workspace_open_project', ours_ms: median(opens), first_ms: opens[0], items: SIZE.items, runs: opens.length, row_limit: ROW_LIMIT,
    }));
    console.log(JSON.stringify({
      measure: 'workspace_change', ours_ms: median(changes), received_bytes: Math.max(...received), workspace_bytes: whole,
      row_limit: ROW_LIMIT,
    }));
  } finally {
    await setup.stop();
  }
}

async function memoryPhase() {
  const setup = await startBrowserSetup({ browser: false, prepare: async (s) => { await seeded(s); } });
  try {
    await signInByCommands(setup.app, setup.backend, EMAIL);
    await new Promise((r) => setTimeout(r, 1000));
    const idle = rssMb(setup.app.proc.pid);
    const after = [];
    let view = null;
    for (let k = 0; k < 10; k += 1) {
      const reply = await setup.app.invoke('workspace_load', { summary: true, since: view });
      if (reply.status !== 200) throw new Error(JSON.stringify(reply.body));
      if (k === 0) await expectWhole(setup, reply);
      view = reply.body.view;
      after.push(rssMb(setup.app.proc.pid));
    }
    const file = snapshotBytes(setup.home) / 1048576;
    console.log(JSON.stringify({
      measure: 'workspace_memory', idle_mb: idle, second_mb: after[1], tenth_mb: after[9], file_mb: file, loads: 10,
    }));
  } finally {
    await setup.stop();
  }
}

if (only !== 'page') await memoryPhase();
if (only !== 'memory') await pagePhase();
