// The long-session row of the benchmark table, under Xvfb: the program's
// window signed in and left open on the stand-in's 320-product brand while
// its periodic work runs (the host link check, the session check, the
// assistant's status, the workspace's reload, the catalogue's hourly full
// refresh), with the clocks of the program and of its web process sped up
// by libfaketime once the brand is open (the start at the true pace: a
// sped-up clock would end the start-up's waits before any answer could come)
// so that 24 hours pass in a few minutes (120 times as fast: 12). Reports the web
// process's proportional set size once the first simulated hours have
// settled (the median of hours 1 to 3) and at the end (hours 22 to 24), in MB.
//   long_session   {start_mb, end_mb, hours, speed}
//   TARN_BUILD_DIR=build-bench node bench/long_session_bench.mjs [speed]
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { tempHome, startLocalBackend, FAKETIME_LIBRARY } from '../tests/e2e/lib/app.mjs';
import {
  startXvfb, launchWindow, stopProcess, findWindow, windowDriver, enterNordvikInWindow, sleep, webProcessOf,
} from '../tests/e2e/lib/xwindow.mjs';

const speed = Number(process.argv[2] || 120);
const HOURS = 24;
const hourMs = 3600000 / speed;
if (!FAKETIME_LIBRARY) throw new Error('libfaketime is missing (scripts/install-deps)');

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function pssMb(pid) {
  const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
  return Number(m[1]) / 1024;
}

const display = await startXvfb();
const backend = await startLocalBackend({ seed: 'demo' });
const home = tempHome('tarn-bench-long-');
// The clocks of both processes are read from this file (re-read every
// second); the pace changes without a jump (FAKETIME_XRESET). The time since
// boot, which ages the back end's own stamps, is not faked.
const clockFile = path.join(home.home, 'faketime.rc');
writeFileSync(clockFile, '+0 x1\n');
const proc = launchWindow({
  display: display.display, home, backend,
  env: {
    LD_PRELOAD: FAKETIME_LIBRARY, FAKETIME_TIMESTAMP_FILE: clockFile, FAKETIME_CACHE_DURATION: '1',
    FAKETIME_XRESET: '1', DBUS_SESSION_BUS_ADDRESS: 'disabled:',
  },
});
try {
  const w = windowDriver(display.x, findWindow(display.x));
  await enterNordvikInWindow(w, backend, 'deniz@tarn.local', path.join(home.dataRoot, 'test-local'));
  await sleep(5000);  // the first pictures come in
  writeFileSync(clockFile, `+0 x${speed}\n`);
  const web = webProcessOf(proc.pid);
  if (!web) throw new Error('no web process below the program');
  const samples = [];
  const begun = Date.now();
  for (let hour = 1; hour <= HOURS; hour++) {
    await sleep(Math.max(0, begun + hour * hourMs - Date.now()));
    samples.push(pssMb(web));
  }
  const start = median(samples.slice(0, 3));
  const end = median(samples.slice(-3));
  console.log(JSON.stringify({ measure: 'long_session', start_mb: start, end_mb: end, hours: HOURS, speed }));
  console.error(JSON.stringify({ web_mb_each_hour: samples.map((v) => Math.round(v * 10) / 10) }));
} finally {
  await stopProcess(proc);
  display.stop();
  await backend.stop();
  home.remove();
}
