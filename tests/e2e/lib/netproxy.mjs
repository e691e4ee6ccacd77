// The bad-network proxy (netproxy/README.md) for browser and window tests:
// the program reaches the stand-in through it when started with `env`, and
// a test sets faults on it while it runs.
import { after } from 'node:test';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { buildDir, keepStderr, useBrowserSetup } from './app.mjs';

export const netproxyBinary = path.join(buildDir, 'tarn-netproxy');

// Starts tarn-netproxy with the switches `args`; answers once it prints its
// address.
export async function startNetProxy(args = []) {
  const proc = spawn(netproxyBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const kept = keepStderr(proc, 'the network proxy');
  const url = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`tarn-netproxy did not start: ${buf}`)), 15000);
    proc.stdout.on('data', (chunk) => {
      buf += chunk.toString();
      const m = buf.match(/netproxy: (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tarn-netproxy exited with ${code ?? signal}: ${buf}\n${kept.lines.join('\n')}`));
    });
  });
  const control = async (method, route, body) => {
    const res = await fetch(`${url}/__netproxy/${route}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`netproxy ${method} ${route}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    proc,
    url,
    // For the program: libcurl takes `http_proxy`; nothing is exempt.
    env: { http_proxy: url, HTTP_PROXY: undefined, no_proxy: undefined, NO_PROXY: undefined },
    // One fault or a list: {kind, path, method, count, bytes, delay_ms, type}.
    fault: (spec) => control('POST', 'faults', spec),
    clear: () => control('DELETE', 'faults'),
    faults: () => control('GET', 'faults'),
    // {seen: {"GET /path": n}, forwarded: {...}}: what came and what reached the server.
    requests: () => control('GET', 'requests'),
    resetRequests: () => control('DELETE', 'requests'),
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const done = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await done;
    },
  };
}

// `useBrowserSetup` with the program behind the proxy: the proxy starts
// before the program, which reaches the stand-in through it, and stops after
// the file's last test. `take(setup)` gets the set-up with the proxy as
// `setup.proxy`.
export function useBrowserSetupBehindProxy(take) {
  let proxy;
  useBrowserSetup({
    async prepare() {
      proxy = await startNetProxy();
      return proxy.env;
    },
  }, (s) => take({ ...s, proxy }));
  after(() => proxy?.stop());
}
