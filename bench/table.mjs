// Reads the benchmarks' JSON lines on standard input and prints the table:
// measure, the project's figure, the reference's figure on the same run, the
// ratio and the goal (with whether the run meets it). Where a row brings the
// median of its paired runs' ratios, that is its ratio (the figures shown are
// each side's median).
import { readFileSync } from 'node:fs';

const rows = new Map();
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (!line.trim().startsWith('{')) continue;
  const r = JSON.parse(line);
  // The unchanged catalogue read is measured at several sizes, a row each.
  rows.set(r.measure === 'catalog_read_unchanged' ? `${r.measure}/${r.products}` : r.measure, r);
}
const ms = (v) => (v >= 100 ? `${v.toFixed(0)} ms` : `${v.toFixed(v < 1 ? 3 : 1)} ms`);
const mb = (v) => `${v.toFixed(0)} MB`;
const x = (v) => `${v.toFixed(2)} ×`;
const out = [['measure', 'project', 'reference', 'ratio', 'goal', 'met']];
const add = (label, ours, ref, ratio, goal, met) => out.push([label, ours, ref, ratio, goal, met ? 'yes' : 'NO']);

const r = (name) => rows.get(name);
const ratioOf = (row, o, b) => (Number.isFinite(row.ratio) ? row.ratio : o / b);
if (r('first_paint')) {
  const { ours_ms: o, ref_ms: b, curtain_ms: c } = r('first_paint');
  const q = ratioOf(r('first_paint'), o, b);
  add('start to the settled sign-in card, new profile (curtain painted at ' + ms(c) + ')', ms(o), ms(b) + ' (bare window)', x(q), '≤ 1.3 ×', q <= 1.3);
}
if (r('memory_signin')) {
  const { ours_mb: o, ref_mb: b } = r('memory_signin');
  const q = ratioOf(r('memory_signin'), o, b);
  add('memory (PSS of the process tree) at the sign-in card', mb(o), mb(b) + ' (bare window)', x(q), '≤ 1.3 ×', q <= 1.3);
}
if (r('memory_brand')) {
  const { ours_mb: o, ref_mb: b } = r('memory_brand');
  const q = ratioOf(r('memory_brand'), o, b);
  add('memory after entering a 320-product brand', mb(o), mb(b) + ' (bare window)', x(q), '≤ 1.6 ×', q <= 1.6);
}
// Rows measured in paired rounds give the median of the rounds' ratios
// (each round's two sides timed back to back), not a ratio of medians.
const paired = (row) => row.ratio ?? row.ours_ms / row.ref_ms;
const count = (n) => n.toLocaleString('en-US');
if (r('catalog_read_changed')) {
  const row = r('catalog_read_changed');
  const { ours_ms: o, ref_ms: b } = row;
  const k = paired(row);
  add(`catalog_read, ${count(row.products ?? 5000)} × 4, file changed since the last read`, ms(o), ms(b) + ' (simdjson)', x(k), '≤ 5 × and < 50 ms', k <= 5 && o < 50);
}
for (const [key, row] of rows) {
  if (!key.startsWith('catalog_read_unchanged/')) continue;
  const k = paired(row);
  add(`catalog_read, ${count(row.products)} × 4, file unchanged, called again`, ms(row.ours_ms), ms(row.ref_ms) + ' (simdjson)', x(k), '≤ 3 ×', k <= 3);
}
if (r('browser_read_memory')) {
  // Flat: what the last reads add is small beside what one read holds (the
  // reply and the kept catalogue, some 10 MB each at 5,000 products).
  const { ours_mb: o, ref_mb: b, reads } = r('browser_read_memory');
  add(`browser mode: resident memory after ${reads} catalogue reads of 5,000, each on a new connection`, mb(o), mb(b) + ' (after 10)', x(o / b), 'flat: ≤ 1.1 ×', o / b <= 1.1);
}
if (r('ipc_round_trip')) {
  const { ours_ms: o, ref_ms: b } = r('ipc_round_trip');
  add('browser mode: a cheap command, kept-alive connection (median)', ms(o), ms(b) + ' (HTTP echo)', x(o / b), 'median < 1 ms', o < 1);
}
if (r('ipc_under_trickle')) {
  const { max_ms: o, median_ms: m, calls } = r('ipc_under_trickle');
  add(`browser mode: ${calls} commands while 200 clients trickle heads (slowest; median ${ms(m)})`, ms(o), '—', '—', '< 100 ms', o < 100);
}
if (r('sigterm_under_trickle')) {
  const { ms: o } = r('sigterm_under_trickle');
  add('browser mode: SIGTERM to exit, 200 trickling clients connected', ms(o), '—', '—', '< 2 s', o < 2000);
}
if (r('refresh_scaling')) {
  const row = r('refresh_scaling');
  const { ours_ms: o, ref_ms: b } = row;
  const k = paired(row);
  add('full catalogue refresh, 10,000 → 20,000 products', ms(o) + ' (20,000)', ms(b) + ' (10,000)', x(k), '≤ 2.2 ×', k <= 2.2);
}
if (r('download')) {
  const row = r('download');
  const { ours_ms: o, ref_ms: b, bytes } = row;
  const k = row.ratio ?? b / o;
  const rate = (t) => `${(bytes / 1048576 / (t / 1000)).toFixed(0)} MiB/s`;
  add(`download of ${(bytes / 1048576).toFixed(0)} MiB on loopback (throughput, median of paired rounds)`, rate(o), rate(b) + ' (curl)', x(k), '≥ 0.9 × curl', k >= 0.9);
}
if (r('library_first_paint')) {
  const { ours_ms: o } = r('library_first_paint');
  add('entering the 320-product brand: its first collection painted (Chromium)', ms(o), '—', '—', '< 300 ms', o < 300);
}
if (r('grid_first_paint')) {
  const { ours_ms: o } = r('grid_first_paint');
  add('the whole grid of the 320-product brand drawn and painted (Chromium)', ms(o), '—', '—', '< 300 ms', o < 300);
}
if (r('panel_paint')) {
  const { ours_ms: o, products } = r('panel_paint');
  add(`card click → product panel painted (Chromium, 1280×800, median of ${products} products)`, ms(o), '—', '—', '≤ 300 ms', o <= 300);
}
if (r('grid_scroll')) {
  const { fps, products, cards } = r('grid_scroll');
  add(`scrolling the grid of ${products.toLocaleString('en')} products (Chromium; at most ${cards} cards built)`, `${fps.toFixed(0)} frames/s`, '—', '—', '≥ 50 frames/s', fps >= 50);
}
if (r('delta_vs_full')) {
  const row = r('delta_vs_full');
  out.push(['delta synchronisation (10 changed) against a full refresh of 5,000', ms(row.ours_ms), ms(row.ref_ms) + ' (full refresh)', x(paired(row)), '—', '']);
}
if (r('long_session')) {
  const { start_mb: o, end_mb: e, hours } = r('long_session');
  add(`web process memory over ${hours} simulated hours on an open brand (window, periodic work running)`, mb(e), mb(o) + ' (hours 1–3)', `+${(e - o).toFixed(1)} MB`, 'flat: ≤ 10 MB growth', e - o <= 10);
}
if (r('workspace_first_load')) {
  const { ours_ms: o } = r('workspace_first_load');
  add('workspace of 200 × 200 items, 2,000 favourites, read in pages of 1,000 rows: first load, the project list drawn (Chromium)', ms(o), '—', '—', '≤ 1 s', o <= 1000);
}
if (r('workspace_open_project')) {
  const { ours_ms: o, first_ms: first, runs } = r('workspace_open_project');
  add(`workspace of 200 × 200: project card click → its 200 items drawn, median of ${runs} projects (the first after sign-in: ${ms(first)}) (Chromium)`, ms(o), '—', '—', '≤ 100 ms', o <= 100);
}
if (r('workspace_change')) {
  const { ours_ms: o, received_bytes: got, workspace_bytes: whole } = r('workspace_change');
  const share = (100 * got) / whole;
  add(`workspace of 200 × 200: one quantity change answered and drawn (page received ${share.toFixed(2)} % of the workspace)`, ms(o), '—', '—', '≤ 100 ms and < 1 %', o <= 100 && share < 1);
}
if (r('workspace_memory')) {
  const { idle_mb: idle, second_mb: second, tenth_mb: tenth, file_mb: file } = r('workspace_memory');
  const above = tenth - idle;
  add(`workspace of 200 × 200: back end's resident memory above idle after 10 loads (file ${file.toFixed(0)} MB; after the 2nd ${mb(second - idle)})`, mb(above), mb(3 * file) + ' (3 × file)', x(tenth / second) + ' (10th/2nd)', '≤ 3 × file, flat ≤ 1.1 ×', above <= 3 * file && tenth / second <= 1.1);
}
if (r('switch_long_task')) {
  const { max_ms: o, switches, products } = r('switch_long_task');
  add(`${switches} switches between a brand of ${products.toLocaleString('en')} products and a small one: longest page task (Chromium)`, ms(o), '—', '—', '≤ 200 ms', o <= 200);
}
if (r('switch_memory')) {
  const { program_mb: p, program_second_mb: p2, web_mb: w, web_second_mb: w2, switches } = r('switch_memory');
  add(`${switches} brand switches in the window: program's memory (PSS) after the last`, mb(p), mb(p2) + ' (after the 2nd)', x(p / p2), 'flat: ≤ 1.1 ×', p / p2 <= 1.1);
  add(`${switches} brand switches in the window: web process's memory (PSS) after the last`, mb(w), mb(w2) + ' (after the 2nd)', x(w / w2), 'flat: ≤ 1.1 ×', w / w2 <= 1.1);
}
const widths = out[0].map((_, i) => Math.max(...out.map((row) => row[i].length)));
const line = (row) => '| ' + row.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
console.log(line(out[0]));
console.log('|' + widths.map((w) => '-'.repeat(w + 2)).join('|') + '|');
for (const row of out.slice(1)) console.log(line(row));
