// The end-to-end tests' own helpers, where a fault would stall or blind a
// whole run: a screenshot of a window that went away fails within its limit
// while timers (and so the test's own time limit) go on, a test that fails
// shows the standard error of the processes it started, and a window test
// that fails leaves a picture of its display. Each runs in a node of its
// own, so that a helper that blocks shows as a failure here instead of
// holding this run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot, buildDir, haveCommand } from './lib/app.mjs';
import { xToolsUsable, failureShotsDir } from './lib/xwindow.mjs';

const lib = (name) => JSON.stringify(pathToFileURL(path.join(repoRoot, 'tests/e2e/lib', name)).href);

// Runs node with `args` in a process group of its own, outside this test
// run; answers its output once it ends, or null when it is still running
// after `limitMs` (then the group is killed, whatever it started included).
function runNode(args, limitMs, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  delete env.NODE_TEST_CONTEXT;
  return new Promise((resolve) => {
    const proc = spawn(process.execPath, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
    let out = '';
    proc.stdout.on('data', (d) => { out += d; });
    proc.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => {
      process.kill(-proc.pid, 'SIGKILL');
      resolve(null);
    }, limitMs);
    proc.on('close', () => {
      clearTimeout(timer);
      resolve(out);
    });
  });
}

test('a screenshot of a window that went away fails within its limit, and timers run meanwhile', {
  skip: !(xToolsUsable && haveCommand('xmessage')) && 'Xvfb tools missing', timeout: 300000,
}, async () => {
  // A small window (xmessage) is shot, goes away and is shot again.
  const script = `
    import { spawn } from 'node:child_process';
    import { once } from 'node:events';
    import { startXvfb, windowDriver, sleep } from ${lib('xwindow.mjs')};
    const xvfb = await startXvfb({ limitMs: 5000 });
    const note = spawn('xmessage', ['-name', 'tarn-harness', 'Tarn'], {
      env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore',
    });
    const id = xvfb.x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^tarn-harness$']).trim().split('\\n')[0];
    const w = windowDriver(xvfb.x, id);
    const result = { shown: null, gone: null, ticks: 0 };
    await w.shot('harness-window.png');
    result.shown = true;
    note.kill();
    await once(note, 'exit');
    for (;;) {
      try {
        xvfb.x('xwininfo', ['-id', id]);
        await sleep(100);
      } catch {
        break;
      }
    }
    const ticking = setInterval(() => { result.ticks += 1; }, 100);
    try {
      await w.shot('harness-window-gone.png');
      result.gone = 'taken';
    } catch (e) {
      result.gone = e.message;
    }
    clearInterval(ticking);
    xvfb.stop();
    console.log(JSON.stringify(result));
  `;
  const out = await runNode(['--input-type=module', '-e', script], 180000);
  assert.notEqual(out, null, 'the screenshot of the window that went away still blocked after 180 s');
  const result = JSON.parse(out.split('\n').find((l) => l.startsWith('{"shown"')) ?? 'null');
  assert.equal(result.shown, true);
  assert.match(result.gone, /^import -window \S+ \S+harness-window-gone\.png did not end within 5 s$/);
  assert.ok(result.ticks > 0, 'no timer ran while the screenshot waited');
});

// A test file whose tests start the program and the stand-in: the window on
// a display that is not there (it says so on its standard error and ends),
// the stand-in (it lists its demo accounts there) and browser mode without a
// usable data folder (it cannot start). A failed test shows each kept
// standard error and how its process ended; a start that fails says why in
// its error; a passing test shows nothing.
test('a failed test shows the standard error of the program and of the stand-in', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarn-harness-'));
  try {
    const file = path.join(dir, 'kept-stderr.test.mjs');
    writeFileSync(file, `
      import { test } from 'node:test';
      import assert from 'node:assert/strict';
      import { once } from 'node:events';
      import { tempHome, startLocalBackend, startBrowserMode } from ${lib('app.mjs')};
      import { launchWindow } from ${lib('xwindow.mjs')};
      const noDisplay = async () => {
        const home = tempHome();
        const proc = launchWindow({ display: ':9999', home, backend: { env: {} } });
        await once(proc, 'close');
        home.remove();
        return proc.exitCode;
      };
      test('window passes', async () => {
        assert.equal(await noDisplay(), 101);
      });
      test('window fails', async () => {
        assert.equal(await noDisplay(), 0);
      });
      test('stand-in fails', async () => {
        const backend = await startLocalBackend({ seed: 'demo' });
        await backend.stop();
        assert.fail('after the stand-in');
      });
      test('browser mode fails to start', async () => {
        await startBrowserMode({ env: { XDG_DATA_HOME: '/dev/null/tarn' } });
      });
    `);
    const out = await runNode(['--test', '--test-reporter=tap', file], 240000, { TARN_BUILD_DIR: buildDir });
    assert.notEqual(out, null, 'the test file did not end');
    // Each test's part of the report: its result, its error and what its
    // hooks added, up to the next test.
    const parts = Object.fromEntries(out.split(/^# Subtest: /m).slice(1).map((p) => [p.slice(0, p.indexOf('\n')), p]));
    const shown = (name) => parts[name].split('\n').filter((l) => l.startsWith('# ')).join('\n');
    assert.match(parts['window passes'], /^ok /m);
    assert.equal(shown('window passes'), '');
    assert.match(parts['window fails'], /^not ok /m);
    assert.match(shown('window fails'),
      /^# the program's window \(pid \d+, ended with 101\), last lines of its standard error:\n# {3}uygulama başlatılamadı: ekran bulunamadı$/m);
    assert.match(shown('stand-in fails'),
      /^# the stand-in \(pid \d+, ended (with \d+|by SIGTERM)\), last lines of its standard error:\n(# {3}.*\n)*# {3}localbackend: demo accounts/m);
    // The start's own error names the reason the program gave.
    const error = parts['browser mode fails to start'].split('\n  ...')[0];
    assert.match(error, /browser mode exited with 101/);
    assert.match(error, /veri klasörleri oluşturulamadı/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// A test file whose two tests start the program's window and end it in their
// own `finally`, as the window tests do; one fails on the way. The failed one
// leaves a picture of the display as it was when it failed, named by the
// file and the test, and says where; the passing one leaves none.
test('a failed window test leaves a picture of its display, a passing one none', {
  skip: !xToolsUsable && 'Xvfb tools missing', timeout: 300000,
}, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarn-harness-'));
  const picture = (name) => path.join(failureShotsDir, `failure-picture--${name}.png`);
  for (const name of ['window-passes', 'window-fails']) rmSync(picture(name), { force: true });
  try {
    const file = path.join(dir, 'failure-picture.test.mjs');
    writeFileSync(file, `
      import { test, after } from 'node:test';
      import { tempHome } from ${lib('app.mjs')};
      import { startXvfb, launchWindow, stopProcess, findWindow } from ${lib('xwindow.mjs')};
      const xvfb = await startXvfb();
      const home = tempHome();
      after(() => { xvfb.stop(); home.remove(); });
      const run = async (fail) => {
        const proc = launchWindow({ display: xvfb.display, home, backend: { env: {} } });
        try {
          findWindow(xvfb.x);
          if (fail) throw new Error('forced failure');
        } finally {
          await stopProcess(proc);
        }
      };
      test('window passes', () => run(false));
      test('window fails', () => run(true));
    `);
    const out = await runNode(['--test', '--test-reporter=tap', file], 240000, { TARN_BUILD_DIR: buildDir });
    assert.notEqual(out, null, 'the test file did not end');
    assert.match(out, /^ok \d+ - window passes$/m);
    assert.match(out, /^not ok \d+ - window fails$/m);
    assert.ok(out.includes(`# the display when the test failed: ${picture('window-fails')}`), out);
    assert.equal(existsSync(picture('window-passes')), false);
    const png = readFileSync(picture('window-fails'));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.readUInt32BE(16), 1920, 'the whole display');
  } finally {
    rmSync(dir, { recursive: true, force: true });
    rmSync(picture('window-fails'), { force: true });
  }
});
