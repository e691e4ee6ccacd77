// The page rows of the benchmark table, in Chromium through browser mode
// against the stand-in, each the median of a few rounds on a fresh page:
//   library_first_paint  entering Nordvik (320 products, 1360 × 860): from the
//                        catalogue's entry to the first collection hero's
//                        title painted
//   grid_first_paint     the whole grid: from the click on the rail's first
//                        category to two animation frames after its cards
//   panel_paint          a card's click (1280 × 800, the panel closed) to two
//                        animation frames after the panel shows the
//                        product's picture; the median over several products
//                        of the grid and the rounds
//   grid_scroll          frames per second while the grid of a brand of
//                        20,000 products (seeded into the stand-in) is
//                        scrolled by 60 pixels a frame for 4 seconds, and
//                        the most cards the grid held meanwhile
// Prints one JSON line per row (times in ms).
//   TARN_BUILD_DIR=build-bench node bench/page_bench.mjs [rounds] [page|scroll]
// (the last argument runs only the 320-product rows or only the scrolling)
import { startBrowserSetup, newAppPage, signInToBrandChoice, signInToBrand } from '../tests/e2e/lib/app.mjs';
import { seedLargeBrand } from './large_brand.mjs';

const rounds = Number(process.argv[2] || 3);
const only = process.argv[3] || '';
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const EMAIL = 'deniz@tarn.local';
const PANEL_PRODUCTS = 5;

// Each round starts signed out, as a new session.
async function freshPage(setup, size = {}) {
  await setup.app.invoke('auth_logout').catch(() => {});
  return newAppPage(setup.browser, { ...size, notesSeen: true });
}

async function round(setup) {
  const page = await freshPage(setup);
  try {
    await signInToBrandChoice(page, setup.app, setup.backend, EMAIL);
    await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
    await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
    const library = await page.evaluate(() => new Promise((done) => {
      new PerformanceObserver((list, obs) => {
        const e = list.getEntries().find((x) => x.identifier === 'library-hero');
        if (!e) return;
        obs.disconnect();
        done(e.renderTime - performance.getEntriesByName('tarn:catalog-enter').at(-1).startTime);
      }).observe({ type: 'element', buffered: true });
    }));
    const grid = await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      document.querySelector('.rail-group[data-filter="category"] .rail-filter').click();
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    }));
    return { library, grid };
  } finally {
    await page.context().close();
  }
}

// Opens the panel of several products of the grid, one after the other,
// closing it in between.
async function panelRound(setup) {
  const page = await freshPage(setup, { width: 1280, height: 800 });
  try {
    await signInToBrand(page, setup.app, setup.backend, EMAIL, 'Nordvik Atelier');
    await page.locator('.rail-group[data-filter="category"] .rail-filter').first().click();
    await page.locator('#grid .card[data-sku]').nth(PANEL_PRODUCTS * 2).waitFor();
    await page.waitForTimeout(1000);
    const times = [];
    for (let i = 0; i < PANEL_PRODUCTS; i++) {
      times.push(await page.evaluate((n) => new Promise((done) => {
        const card = document.querySelectorAll('#grid .card[data-sku]')[n];
        const t0 = performance.now();
        card.click();
        const check = () => {
          const stage = document.querySelector('#panelBody .panel-stage');
          if (stage && ['ready', 'error'].includes(stage.dataset.state)) {
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
          } else {
            requestAnimationFrame(check);
          }
        };
        check();
      }), i * 2 + 1));
      await page.locator('#panelClose').click();
      await page.waitForTimeout(400);
    }
    return times;
  } finally {
    await page.context().close();
  }
}

const LARGE = 20000;
async function scrollRound(setup) {
  const page = await freshPage(setup, { width: 1280, height: 800 });
  try {
    await signInToBrand(page, setup.app, setup.backend, EMAIL, 'Nordvik Atelier');
    // The whole catalogue is in (a few of the demo's rows are not shown).
    await page.waitForFunction((n) => window.tarn.state.products.length > n * 0.99
      && /^katalog güncel/.test(document.querySelector('#footSync').textContent), LARGE, { timeout: 300000 });
    const products = await page.evaluate(() => window.tarn.state.products.length);
    await page.locator('.rail-group[data-filter="category"] .rail-filter').first().click();
    await page.locator('#grid .card[data-sku]').first().waitFor();
    await page.waitForTimeout(1500);
    const scroll = await page.evaluate(() => new Promise((done) => {
      const main = document.querySelector('#main');
      let frames = 0;
      let cards = 0;
      const t0 = performance.now();
      const step = () => {
        frames += 1;
        cards = Math.max(cards, document.querySelectorAll('#grid .card').length);
        const t = performance.now() - t0;
        if (t >= 4000) {
          done({ fps: frames / (t / 1000), cards });
          return;
        }
        main.scrollTop += 60;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }));
    return { ...scroll, products };
  } finally {
    await page.context().close();
  }
}

async function pageRows() {
  const setup = await startBrowserSetup();
  try {
    const runs = [];
    const panel = [];
    for (let i = 0; i < rounds; i++) runs.push(await round(setup));
    for (let i = 0; i < rounds; i++) panel.push(...await panelRound(setup));
    console.log(JSON.stringify({ measure: 'library_first_paint', ours_ms: median(runs.map((r) => r.library)) }));
    console.log(JSON.stringify({ measure: 'grid_first_paint', ours_ms: median(runs.map((r) => r.grid)) }));
    console.log(JSON.stringify({ measure: 'panel_paint', ours_ms: median(panel), products: PANEL_PRODUCTS, runs: panel.length }));
  } finally {
    await setup.stop();
  }
}

async function scrollRows() {
  const large = await startBrowserSetup({ prepare: (s) => seedLargeBrand(s.backend, LARGE) });
  try {
    const scrolls = [];
    for (let i = 0; i < rounds; i++) scrolls.push(await scrollRound(large));
    console.log(JSON.stringify({
      measure: 'grid_scroll', fps: median(scrolls.map((s) => s.fps)), cards: Math.max(...scrolls.map((s) => s.cards)), products: scrolls[0].products,
    }));
  } finally {
    await large.stop();
  }
}

if (only !== 'scroll') await pageRows();
if (only !== 'page') await scrollRows();
