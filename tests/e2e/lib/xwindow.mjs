// Running the real window on a virtual X display and driving it as a user
// would: xdotool for the keyboard and the pointer, ImageMagick's `import` for
// what is on screen.
import { spawn, execFileSync } from 'node:child_process';
import { binary, haveCommand } from './app.mjs';

export const xToolsUsable = ['Xvfb', 'xdotool', 'xwininfo', 'xprop', 'import'].every(haveCommand);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` every 100 ms until it gives a true value, which it returns.
export async function until(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

// A 1920 x 1080 display of its own; `x(cmd, args)` runs an X tool on it.
export function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    proc.stdout.once('data', (d) => {
      const display = ':' + d.toString().trim();
      resolve({
        display,
        x: (cmd, args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display } }).toString(),
        stop: () => proc.kill(),
      });
    });
    proc.once('exit', (c) => reject(new Error('Xvfb exited ' + c)));
  });
}

// Starts the program's window on `display` with the temporary user folder
// `home` against the stand-in `backend`.
// No session bus: on the Xvfb display D-Bus would otherwise be autolaunched
// and a keyring daemon would prompt for a new keyring password; without a
// Secret Service the refresh token stays in memory (design.md).
export function launchWindow({ display, home, backend, env = {} }) {
  const proc = spawn(binary, [], {
    env: {
      ...process.env, ...home.env, DISPLAY: display, NO_AT_BRIDGE: '1', KAVO_LOCAL_TEST: '1',
      DBUS_SESSION_BUS_ADDRESS: 'disabled:', ...backend.env, ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Read and dropped, so that a full pipe never stalls the program.
  proc.stdout.resume();
  proc.stderr.resume();
  return proc;
}

// Ends a started program and waits for it.
export async function stopProcess(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const done = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  await done;
}
