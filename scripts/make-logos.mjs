// Draws the product logos (white artwork on transparent ground) into
// src/assets/img/brand/ with headless Chromium and the packed Archivo Expanded
// face. Run once after changing the design: node scripts/make-logos.mjs
import path from 'node:path';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const font = (f) => 'file://' + path.join(root, 'node_modules/@fontsource-variable/archivo/files', f);
const mark = `
<svg viewBox="0 0 64 64" width="64" height="64" xmlns="http://www.w3.org/2000/svg" fill="none" stroke="#fff"
     stroke-width="4.5" stroke-linejoin="round" stroke-linecap="round">
  <path d="M8 34 L24 12 L32 22 L38 15 L56 34" />
  <path d="M6 34 H58" />
  <path d="M16 42 H48" opacity="0.7" />
  <path d="M24 50 H40" opacity="0.45" />
</svg>`;
const page = (text, sub) => `<!doctype html><html><head><style>
@font-face { font-family: AX; src: url('${font('archivo-latin-wdth-normal.woff2')}'); font-weight: 100 900; font-stretch: 62% 125%; }
html, body { margin: 0; background: transparent; }
#logo { display: inline-flex; align-items: center; gap: 22px; padding: 6px 4px; color: #fff;
        font-family: AX; font-stretch: 125%; }
.t { font-weight: 650; font-size: 64px; letter-spacing: 0.14em; line-height: 1; }
.s { font-weight: 400; font-size: 64px; letter-spacing: 0.14em; line-height: 1; opacity: 0.72; margin-left: 0.3em; }
svg { width: 76px; height: 76px; }
</style></head><body><div id="logo">${mark}<span class="t">${text}${sub ? `<span class="s">${sub}</span>` : ''}</span></div></body></html>`;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
const tab = await browser.newPage({ deviceScaleFactor: 1 });
const tmp = mkdtempSync(path.join(tmpdir(), 'tarn-logo-'));
for (const [file, text, sub] of [['tarn-logo.png', 'TARN', 'LIBRARY'], ['tarn-logo-mark.png', 'TARN', '']]) {
  const html = path.join(tmp, 'logo.html');
  writeFileSync(html, page(text, sub));
  await tab.goto('file://' + html);
  await tab.evaluate(() => document.fonts.ready);
  if (!(await tab.evaluate(() => document.fonts.check('650 64px AX')))) throw new Error('Archivo did not load');
  await tab.locator('#logo').screenshot({ path: path.join(root, 'src/assets/img/brand', file), omitBackground: true });
}
await browser.close();
rmSync(tmp, { recursive: true, force: true });
