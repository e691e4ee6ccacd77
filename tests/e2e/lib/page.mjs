// Helpers for driving the page in Chromium.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir } from './app.mjs';

// A reply that makes the command fail with the given text (422).
export class Fail {
  constructor(text) {
    this.text = text;
  }
}
// A reply that never comes.
export const HANG = Symbol('hang');

// Answers the page's commands from `replies` (name → value, Fail, HANG or a
// function of the arguments giving one of those); other commands reach the
// program. Returns the list of commands the page sent, in order.
export async function scriptCommands(page, replies) {
  const calls = [];
  await page.route('**/ipc/*', async (route) => {
    const url = new URL(route.request().url());
    const name = decodeURIComponent(url.pathname.slice('/ipc/'.length));
    let args = {};
    try {
      args = JSON.parse(route.request().postData() || '{}');
    } catch {
      // keep {}
    }
    calls.push({ name, args });
    if (!Object.prototype.hasOwnProperty.call(replies, name)) return route.continue();
    let reply = replies[name];
    if (typeof reply === 'function') reply = await reply(args);
    if (reply === HANG) return;
    if (reply instanceof Fail) {
      return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(reply.text) });
    }
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply ?? null) });
  });
  return calls;
}

// Records the commands the page sends to the program, in order, each as
// {name, args}; answers the list, which grows as the page goes on.
export function commandLog(page) {
  const sent = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (!url.pathname.startsWith('/ipc/')) return;
    let args = {};
    try {
      args = JSON.parse(r.postData() || '{}');
    } catch {
      // keep {}
    }
    sent.push({ name: decodeURIComponent(url.pathname.slice('/ipc/'.length)), args });
  });
  return sent;
}

// The picture is taken once the page's finite animations and transitions
// (a window fading in) have ended, at most a few seconds later, so that it
// shows the screen the user settles on rather than a frame of its opening.
export async function shot(page, name) {
  const settledAnimations = page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => null)))).catch(() => null);
  await Promise.race([settledAnimations, new Promise((r) => setTimeout(r, 3000))]);
  await page.screenshot({ path: path.join(artifactsDir, name) });
}

// Waits until the page's fonts have loaded and tells whether the Nunito
// faces, the Latin Extended one included (Turkish ğ, ş, İ), came from the
// packed files.
export async function fontsReport(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const faces = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`);
    const files = performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)
      .filter((p) => p.startsWith('/assets/fonts/'));
    return {
      faces,
      files,
      turkish: document.fonts.check('16px Nunito', 'ğşİı'),
      external: performance.getEntriesByType('resource').filter((e) => !e.name.startsWith(location.origin)).map((e) => e.name),
    };
  });
}

export const sampleBrand = (slug, name, extra = {}) => ({
  id: '00000000-0000-4000-8000-' + String(slug.length).padStart(12, '0'),
  slug,
  name,
  logo_url: null,
  theme: null,
  renderer: 'corona',
  units: 'cm',
  catalog_version: '',
  membership_role: 'architect',
  ...extra,
});

// Waits until `fn` (which may be async) answers something true, asking every
// `everyMs`, and gives that answer; `what` names it in the time-out's message.
export async function until(what, fn, timeoutMs = 30000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Waits `ms` of the page's own time (its clock, when a test drives it).
export const pageWait = (page, ms) => page.evaluate((m) => new Promise((r) => { setTimeout(r, m); }), ms);

// `until` with the condition first.
export const waitFor = (fn, what, timeoutMs = 30000) => until(what, fn, timeoutMs);

// The argument objects of `command` that the page sends from now on, in order.
export function argsSent(page, command) {
  const sent = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === `/ipc/${command}`) sent.push(r.postDataJSON());
  });
  return sent;
}

// Holds the answers of `command` while `hold.on`, from the moment it is set;
// `hold.waiting` counts the held ones, `hold.release()` lets them all go.
// `only(args)` picks the calls held (all by default).
export async function holdCommand(page, command, only = () => true) {
  const hold = { on: false, waiting: 0 };
  let open;
  let gate = new Promise((resolve) => { open = resolve; });
  hold.release = () => {
    hold.on = false;
    open();
    gate = new Promise((resolve) => { open = resolve; });
  };
  await page.route(`**/ipc/${command}`, async (route) => {
    if (hold.on && only(route.request().postDataJSON() || {})) {
      hold.waiting += 1;
      await gate;
      hold.waiting -= 1;
    }
    await route.continue();
  });
  return hold;
}

// Opens the project named `name` (the whole name) from the rail's list, or
// from the elements `from` names (the project cards' names,
// '#grid .project-card-name'), and waits until its view shows it; answers
// its id.
export async function openProject(page, name, from = '#projectNav button') {
  const exact = new RegExp('^' + name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
  await page.locator(from, { hasText: exact }).click();
  await page.waitForFunction((n) => document.querySelector('#gridTitle')?.textContent === n &&
    window.tarn.state.workspace.projects.find((p) => p.name === n)?.id === window.tarn.state.projectId, name);
  return page.evaluate(() => window.tarn.state.projectId);
}

// The lines a run's opener double wrote to `log` (TARN_OPENER_LOG).
export function openerLines(log) {
  return existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : [];
}

// Takes the toast away at once, so a later check sees whether another came.
export const clearToast = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  t.classList.remove('on');
  t.hidden = true;
});

// Waits until the toast shows `title` (the whole title) and answers its
// second line.
export async function waitForToast(page, title, timeout = 15000) {
  await page.waitForFunction((t) => {
    const el = document.querySelector('#toast');
    return el && !el.hidden && el.querySelector('.toast-title').textContent === t;
  }, title, { timeout });
  return page.locator('#toast .toast-text').textContent();
}

// Waits for the toast titled `title`; with `text`, checks its second line.
export async function toastIs(page, title, text) {
  const shown = await waitForToast(page, title, 30000);
  if (text !== undefined) assert.equal(shown, text);
}

// Records every toast the page shows, by title, in `window.__toasts` (from
// the next page load on), so a test sees a toast that a later one replaced.
export function recordToasts(page) {
  return page.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const title = document.querySelector('#toast .toast-title');
      new MutationObserver(() => window.__toasts.push(title.textContent)).observe(title, { childList: true });
    });
  });
}

// The message the page shows at a refused field (src/app/frame/field-message.js),
// or null when the field carries none; the field is then marked aria-invalid.
export function fieldMessage(page, selector) {
  return page.locator(selector).evaluate((field) => {
    const line = field.dataset.fieldMessage ? document.getElementById(field.dataset.fieldMessage) : null;
    if (!line) return null;
    if (field.getAttribute('aria-invalid') !== 'true') return 'aria-invalid missing';
    if (!(field.getAttribute('aria-describedby') || '').split(/\s+/).includes(line.id)) return 'aria-describedby missing';
    return line.textContent;
  });
}
