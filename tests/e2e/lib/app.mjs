// Starting the program and its stand-ins for end-to-end tests.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const buildDir = process.env.TARN_BUILD_DIR || path.join(repoRoot, 'build');
export const binary = path.join(buildDir, 'tarn-library');
export const localBackendBinary = path.join(buildDir, 'localbackend', 'tarn-localbackend');
export const artifactsDir = path.join(repoRoot, 'tests/e2e/artifacts');
mkdirSync(artifactsDir, { recursive: true });

export function tempHome(prefix = 'tarn-e2e-') {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  return {
    home,
    env: { XDG_DATA_HOME: path.join(home, 'local'), XDG_CONFIG_HOME: path.join(home, 'roaming') },
    dataRoot: path.join(home, 'local', 'Brivanelle', 'RezuzAvuzira'),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

// Waits for the first stdout line that matches `re`.
function waitForLine(proc, re, what, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${buf}`)), timeoutMs);
    proc.stdout.on('data', (chunk) => {
      buf += chunk.toString();
      const m = buf.match(re);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with ${code}: ${buf}`));
    });
  });
}

// Starts the program in browser mode with its own temporary user folder.
export async function startBrowserMode({ env = {}, home = tempHome() } = {}) {
  const proc = spawn(binary, ['--browser-mode'], {
    env: { ...process.env, ...home.env, TARN_TEST_HOOKS: '1', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const m = await waitForLine(proc, /browser mode: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/, 'browser mode');
  const [, url, port, token] = m;
  const base = `http://127.0.0.1:${port}`;
  const app = {
    proc, url, port: Number(port), token, base, home,
    async invoke(cmd, args = {}, headers = {}) {
      const res = await fetch(`${base}/ipc/${cmd}`, {
        method: 'POST',
        headers: { 'X-Tarn-Token': token, 'Content-Type': 'application/json', ...headers },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    },
    async emit(name, payload) {
      const res = await fetch(`${base}/test/emit`, {
        method: 'POST', headers: { 'X-Tarn-Token': token }, body: JSON.stringify({ name, payload }),
      });
      return res.status;
    },
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
      }
      home.remove();
    },
  };
  return app;
}

// Starts the stand-in backend (tarn-localbackend) on an ephemeral port with
// its own temporary data folder. `seed: 'demo'` loads the demo data set.
// Gives { url, anonKey, env, control, lastCode, stop }: `env` holds
// KAVO_SUPABASE_URL and KAVO_SUPABASE_ANON_KEY for startBrowserMode;
// `control(method, path, body)` calls the stand-in with the anonymous key
// (its test-control routes live under /__test/).
export async function startLocalBackend({ seed } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarn-lb-'));
  const args = ['--data', dir];
  if (seed) args.push('--seed', seed);
  const proc = spawn(localBackendBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stderr.on('data', () => {});  // sign-in codes are read through the test-control route
  const m = await waitForLine(proc, /localbackend: (http:\/\/127\.0\.0\.1:\d+) anon_key=(\S+)/, 'tarn-localbackend',
    seed ? 120000 : 15000);
  const [, url, anonKey] = m;
  const lb = {
    proc, url, anonKey, dir,
    env: { KAVO_SUPABASE_URL: url, KAVO_SUPABASE_ANON_KEY: anonKey },
    async control(method, route, body) {
      const res = await fetch(url + route, {
        method,
        headers: { apikey: anonKey, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      let json = null;
      try { json = text ? JSON.parse(text) : null; } catch { json = null; }
      return { status: res.status, body: json, text };
    },
    // The last e-mail code issued to the address.
    async lastCode(email) {
      const r = await lb.control('GET', `/__test/last-code?email=${encodeURIComponent(email)}`);
      if (r.status !== 200) throw new Error(`no code for ${email}: ${r.text}`);
      return r.body.code;
    },
    async stop() {
      if (proc.exitCode === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await done;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return lb;
}

// Headless Chromium from the system, driven by playwright-core.
export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
}

export function haveCommand(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}
