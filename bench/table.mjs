// Reads the benchmarks' JSON lines on standard input and prints the table:
// measure, the project's figure, the reference's figure on the same run, the
// ratio and the goal (with whether the run meets it).
import { readFileSync } from 'node:fs';

const rows = new Map();
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim().startsWith('{')) continue;
  const r = JSON.parse(line);
  rows.set(r.measure, r);
}
const ms = (v) => (v >= 100 ? `${v.toFixed(0)} ms` : `${v.toFixed(v < 1 ? 3 : 1)} ms`);
const mb = (v) => `${v.toFixed(0)} MB`;
const x = (v) => `${v.toFixed(2)} ×`;
const out = [['measure', 'project', 'reference', 'ratio', 'goal', 'met']];
const add = (label, ours, ref, ratio, goal, met) => out.push([label, ours, ref, ratio, goal, met ? 'yes' : 'NO']);

const r = (name) => rows.get(name);
if (r('first_paint')) {
  const { ours_ms: o, ref_ms: b, curtain_ms: c } = r('first_paint');
  add('start to the sign-in card, new profile (curtain painted at ' + ms(c) + ')', ms(o), ms(b) + ' (bare window)', x(o / b), '≤ 1.3 ×', o / b <= 1.3);
}
if (r('memory_signin')) {
  const { ours_mb: o, ref_mb: b } = r('memory_signin');
  add('memory (PSS of the process tree) at the sign-in card', mb(o), mb(b) + ' (bare window)', x(o / b), '≤ 1.3 ×', o / b <= 1.3);
}
if (r('memory_brand')) {
  const { ours_mb: o, ref_mb: b } = r('memory_brand');
  add('memory after entering a 320-product brand', mb(o), mb(b) + ' (bare window)', x(o / b), '≤ 1.6 ×', o / b <= 1.6);
}
if (r('catalog_read_changed')) {
  const { ours_ms: o, ref_ms: b } = r('catalog_read_changed');
  add('catalog_read, 5,000 × 4, file changed since the last read', ms(o), ms(b) + ' (simdjson)', x(o / b), '≤ 5 × and < 50 ms', o / b <= 5 && o < 50);
}
if (r('catalog_read_unchanged')) {
  const { ours_ms: o, ref_ms: b } = r('catalog_read_unchanged');
  add('catalog_read, the same, file unchanged', ms(o), ms(b) + ' (simdjson)', x(o / b), '≤ 3 ×', o / b <= 3);
}
if (r('ipc_round_trip')) {
  const { ours_ms: o, ref_ms: b } = r('ipc_round_trip');
  add('browser mode: a cheap command, kept-alive connection (median)', ms(o), ms(b) + ' (HTTP echo)', x(o / b), 'median < 1 ms', o < 1);
}
if (r('refresh_scaling')) {
  const { ours_ms: o, ref_ms: b } = r('refresh_scaling');
  add('full catalogue refresh, 10,000 → 20,000 products', ms(o) + ' (20,000)', ms(b) + ' (10,000)', x(o / b), '≤ 2.2 ×', o / b <= 2.2);
}
if (r('download')) {
  const { ours_ms: o, ref_ms: b, bytes } = r('download');
  const rate = (t) => `${(bytes / 1048576 / (t / 1000)).toFixed(0)} MiB/s`;
  add(`download of ${(bytes / 1048576).toFixed(0)} MiB on loopback (throughput)`, rate(o), rate(b) + ' (curl)', x(b / o), '≥ 0.9 × curl', b / o >= 0.9);
}
if (r('delta_vs_full')) {
  const { ours_ms: o, ref_ms: b } = r('delta_vs_full');
  out.push(['delta synchronisation (10 changed) against a full refresh of 5,000', ms(o), ms(b) + ' (full refresh)', x(o / b), '—', '']);
}
const widths = out[0].map((_, i) => Math.max(...out.map((row) => row[i].length)));
const line = (row) => '| ' + row.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
console.log(line(out[0]));
console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const row of out.slice(1)) console.log(line(row));
