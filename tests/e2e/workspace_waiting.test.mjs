// The workspace while its first load waits for a backend that took the
// connection and sends nothing: the lists show the waiting state (not "no
// projects"), and once the silent backend is given up the stored copy
// answers. Screenshot: tests/e2e/artifacts/workspace-waiting.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserSetup, newAppPage, signInToBrandChoice } from './lib/app.mjs';
import { shot } from './lib/page.mjs';

let backend;
let app;
let browser;
useBrowserSetup({}, (s) => ({ backend, app, browser } = s));

test('the first workspace load shows its waiting state while the backend is silent', async () => {
  const page = await newAppPage(browser, { width: 1280, height: 800, notesSeen: true });
  await signInToBrandChoice(page, app, backend, 'deniz@tarn.local');
  // The workspace's first read gets no byte for longer than the program waits.
  const fault = await backend.control('POST', 'faults', { path: '/rest/v1/workspace_revisions', delay_ms: 25000, count: 1 });
  assert.equal(fault.status, 201);
  await page.locator('#brandGrid button', { hasText: 'Nordvik Atelier' }).click();
  await page.locator('#brandSplash').waitFor({ state: 'hidden', timeout: 60000 });
  await page.locator('#projectsBtn').click();
  const waiting = page.locator('#grid .ws-waiting');
  await waiting.waitFor();
  assert.equal(await waiting.locator('.ws-empty-title').textContent(), 'Çalışma alanı yükleniyor…');
  assert.equal(await page.locator('#grid', { hasText: 'Henüz proje oluşturmadınız' }).count(), 0);
  await shot(page, 'workspace-waiting.png');
  // Given up, the load answers from this computer's copy and the list shows.
  await waiting.waitFor({ state: 'detached', timeout: 120000 });
  await page.waitForFunction(() => window.tarn.state.workspace.source && window.tarn.state.workspace.source !== 'online');
  assert.deepEqual(page.errors, []);
});
