import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import zlib from 'node:zlib';
import { startBrowserMode, launchChromium, artifactsDir } from './lib/app.mjs';
import { waitFor } from './lib/page.mjs';

let app;
before(async () => { app = await startBrowserMode(); });
after(async () => { await app?.stop(); });

test('the command channel answers, refuses and guards', async () => {
  const settings = await app.invoke('get_settings');
  assert.equal(settings.status, 200);
  assert.deepEqual(Object.keys(settings.body),
    ['selected_brand', 'cache_limit_gb', 'cache_dir', 'sync_since', 'last_online_ok', 'last_full_refresh']);

  const nope = await app.invoke('nope');
  assert.equal(nope.status, 422);
  assert.equal(nope.body, 'Command nope not found');

  const missing = await app.invoke('log_preview', {});
  assert.equal(missing.status, 422);
  assert.equal(missing.body, 'invalid args `sku` for command `log_preview`: command log_preview missing required key sku');

  // Without the run's token nothing runs.
  const forged = await app.invoke('set_settings', { selectedBrand: 'x' }, { 'X-Tarn-Token': 'wrong' });
  assert.equal(forged.status, 403);
  assert.equal((await app.invoke('get_settings')).body.selected_brand, null);

  // A foreign host name (DNS rebinding) is refused.
  const rebindStatus = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: app.port, path: '/', headers: { Host: 'evil.example' } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    }).on('error', reject);
  });
  assert.equal(rebindStatus, 403);
});

test('the page calls a command and receives an event', async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(app.url);
    // The boot writes the version into the footer (hidden behind the curtain
    // or the card until the application shows).
    await page.waitForFunction(() => document.getElementById('footBridge').textContent === 'dosya kuyruğu · v0.1.9');
    // A browser tab has no window of the page's own: the title bar offers no
    // minimise, maximise or close buttons that would do nothing.
    for (const id of ['#winMin', '#winMax', '#winClose']) assert.equal(await page.locator(id).isVisible(), false, id);
    // The event stream is open once the page has listened; send until the
    // toast shows the warning.
    const toast = page.locator('#toast .toast-text');
    for (let i = 0; i < 50 && (await toast.textContent()) !== 'koleksiyonlar güncellenemedi: test'; i++) {
      assert.equal(await app.emit('catalog-warning', { brand: 'demo', message: 'koleksiyonlar güncellenemedi: test' }), 204);
      await page.waitForTimeout(100);
    }
    assert.equal(await page.locator('#toast .toast-title').textContent(), 'Katalog uyarısı');
    assert.equal(await toast.textContent(), 'koleksiyonlar güncellenemedi: test');
    await page.locator('#toast.on').waitFor();
    await page.screenshot({ path: path.join(artifactsDir, 'browser-mode-shell.png') });
  } finally {
    await browser.close();
  }
});

// The peak resident memory of the program (kB).
function peakKb(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
  return Number(m[1]);
}

// Sends a request head and then up to `bodyBytes` of a body it announces as
// 1 GiB, until the server closes the connection; answers the status line the
// server gave, if any.
function pushBody(port, head, bodyBytes) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    let sent = 0;
    const chunk = Buffer.alloc(1 << 20, 0x61);
    socket.on('data', (d) => { answer += d.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => resolve(answer.split('\r\n')[0]));
    socket.on('connect', () => {
      socket.write(head + 'Content-Length: 1073741824\r\n\r\n');
      const pump = () => {
        while (!socket.destroyed && sent < bodyBytes) {
          sent += chunk.length;
          if (!socket.write(chunk)) return socket.once('drain', pump);
        }
        socket.destroySoon();
      };
      pump();
    });
  });
}

// The body of a command used to be read whole before the token was looked
// at: a few large requests without a token took gigabytes.
test('a request without the token is refused before its body is read', async () => {
  const before = peakKb(app.proc.pid);
  const head = `POST /ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nContent-Type: application/json\r\n`;
  const statuses = await Promise.all([0, 1, 2].map(() => pushBody(app.port, head, 256 << 20)));
  // The refusal goes out before the unread body; a reset of the connection
  // may overtake it on the way back.
  for (const s of statuses) assert.ok(['HTTP/1.1 403 Forbidden', ''].includes(s), s);
  // With the token, a body beyond the largest honest argument is refused
  // from its announced length alone.
  const tooLarge = await pushBody(app.port, head + `X-Tarn-Token: ${app.token}\r\n`, 256 << 20);
  const grown = peakKb(app.proc.pid) - before;
  assert.ok(grown < 64 * 1024, `the program grew by ${grown} kB`);
  assert.ok(['HTTP/1.1 413 Payload Too Large', ''].includes(tooLarge), tooLarge);
  assert.equal((await app.invoke('get_settings')).status, 200);
});

// Arguments nested tens of thousands deep used to end the process in the
// recursive copies of the value.
test('arguments nested too deep are refused and the program goes on', async () => {
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  const res = await fetch(`${app.base}/ipc/log_preview`, {
    method: 'POST', headers: { 'X-Tarn-Token': app.token }, body: `{"sku":${deep}}`,
  });
  assert.equal(res.status, 400);
  assert.match(await res.json(), /^recursion limit exceeded at line 1 column \d+$/);
  assert.equal((await app.invoke('get_settings')).status, 200);
});

// The packed page's brotli bytes used to be compressed a second time.
test('the page is sent compressed once, and cached files never as active content', async () => {
  const page = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: app.port, path: '/index.html', headers: { 'Accept-Encoding': 'br' } }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
  assert.equal(page.headers['content-encoding'], 'br');
  assert.match(zlib.brotliDecompressSync(page.body).toString('utf8'), /^<!doctype html>/);

  const cache = path.join(app.home.dataRoot, 'cache', 'thumbs');
  mkdirSync(cache, { recursive: true });
  writeFileSync(path.join(cache, 'evil.html'), '<script>parent.postMessage(1, "*")</script>');
  writeFileSync(path.join(cache, 'logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
  for (const [name, type] of [['evil.html', 'text/plain; charset=utf-8'], ['logo.svg', 'image/svg+xml; charset=utf-8']]) {
    const res = await fetch(`${app.base}/asset/${encodeURIComponent(path.join(cache, name))}?token=${app.token}`);
    assert.equal(res.status, 200, name);
    assert.equal(res.headers.get('content-type'), type);
    assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
    assert.match(res.headers.get('content-security-policy'), /script-src 'self'.*; sandbox$/);
  }
});

test('the program ends on SIGTERM while commands keep arriving', async () => {
  for (let round = 0; round < 3; round++) {
    const own = await startBrowserMode();
    const exited = new Promise((r) => own.proc.once('exit', (code, signal) => r({ code, signal })));
    let running = true;
    const answers = [];
    const callers = Array.from({ length: 8 }, async () => {
      while (running) {
        try { answers.push((await own.invoke('get_settings')).status); } catch { /* the server is gone */ }
      }
    });
    // The end comes while commands are being answered.
    await waitFor(() => answers.length > 0, 'the first answers', 60000);
    await new Promise((r) => setTimeout(r, 50 * round));
    own.proc.kill('SIGTERM');
    const outcome = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 60000))]);
    running = false;
    if (outcome === null) own.proc.kill('SIGKILL');
    await Promise.all(callers);
    own.home.remove();
    assert.notEqual(outcome, null, `round ${round}: still running a minute after SIGTERM`);
    assert.equal(outcome.code, 0);
    // Commands answer, or are refused once the end has begun; none is lost.
    assert.ok(answers.length > 0);
    assert.ok(answers.every((s) => s === 200 || s === 503), `answers: ${[...new Set(answers)]}`);
  }
});

// `count` local clients that send a request head without the token a byte at
// a time and never end it; each opens again when the program closes it.
// Gives the function that stops them all.
function trickleHeads(port, count, everyMs = 100) {
  const head = `GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: ${'a'.repeat(100000)}`;
  let stopped = false;
  const live = new Set();
  const open = () => {
    if (stopped) return;
    const socket = net.connect(port, '127.0.0.1');
    let sent = 0;
    const timer = setInterval(() => {
      if (!socket.destroyed && socket.writable) socket.write(head[sent++ % head.length]);
    }, everyMs);
    live.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      live.delete(socket);
      setTimeout(open, 50);
    });
  };
  for (let i = 0; i < count; i++) open();
  return () => {
    stopped = true;
    for (const s of live) s.destroy();
  };
}

// A trickling client used to hold a server thread for as long as it
// trickled: with 200 of them most commands timed out, and one of them kept
// the program from ending after SIGTERM. Heads are now read without taking
// a thread, within an overall time limit, and the threads for the token's
// requests are apart from the others. (How fast the commands answer under
// this load is a benchmark row; here they must answer at all.)
test('clients that trickle their heads neither hold the commands nor the end', async () => {
  const own = await startBrowserMode();
  const exited = new Promise((r) => own.proc.once('exit', (code, signal) => r({ code, signal })));
  const stop = trickleHeads(own.port, 200);
  try {
    // Every trickler connected and sending.
    await new Promise((r) => setTimeout(r, 1500));
    for (let i = 0; i < 10; i++) {
      const res = await fetch(`${own.base}/ipc/get_settings`, {
        method: 'POST', headers: { 'X-Tarn-Token': own.token }, body: '{}', signal: AbortSignal.timeout(60000),
      });
      assert.equal(res.status, 200, `command ${i}`);
      await res.json();
    }
    // The page's own files answer too.
    const page = await fetch(`${own.base}/index.html`, { signal: AbortSignal.timeout(60000) });
    assert.equal(page.status, 200);
    await page.arrayBuffer();

    own.proc.kill('SIGTERM');
    const outcome = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 30000))]);
    if (outcome === null) own.proc.kill('SIGKILL');
    assert.notEqual(outcome, null, 'still running 30 s after SIGTERM');
    assert.equal(outcome.code, 0);
  } finally {
    stop();
    if (own.proc.exitCode === null) own.proc.kill('SIGKILL');
    own.home.remove();
  }
});
