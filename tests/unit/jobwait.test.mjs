// Waiting for a host job and choosing the renderer, with fake timers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  waitForResult, whenTaken, untakenText, chooseRenderer, rendererCacheState, preferredRenderer, downloadText, modelCacheState, modelKey, renamedCount,
} from '../../src/app/hosts/jobwait.js';
import { rendererFamily } from '../../src/app/frame/renderers.js';

// Fake clock: timers run when `advance` passes them.
function clock() {
  let now = 0;
  let id = 0;
  const due = new Map();
  return {
    setTimeout: (fn, ms) => { due.set(++id, { at: now + ms, fn }); return id; },
    clearTimeout: (i) => due.delete(i),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await new Promise((r) => setImmediate(r));
        const next = [...due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        due.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}
const timing = { warnMs: 60000, stopMs: 180000, pollMs: 1000 };

test('the wait ends with the first non-pending answer', async () => {
  const c = clock();
  let calls = 0;
  const invoke = async () => (++calls < 3 ? { status: 'pending' } : { status: 'ok', objects_added: 4 });
  const lines = [];
  const p = waitForResult('j1', (t) => lines.push(t), 'Max', { ...c, invoke, timing });
  await c.advance(5000);
  assert.deepEqual(await p, { status: 'ok', objects_added: 4 });
  assert.equal(calls, 3);
  await c.advance(200000);
  assert.deepEqual(lines, []); // timers cleared
});

test('a silent host: the warning at 60 s, the stop at 180 s, even with a call hanging', async () => {
  // A job left in the inbox answers pending and not taken, the withdrawal too.
  for (const invoke of [async () => ({ status: 'pending', taken: false }), () => new Promise(() => {})]) {
    const c = clock();
    const lines = [];
    const p = waitForResult('j2', (t) => lines.push(t), 'SketchUp', { ...c, invoke, timing });
    let failed = null;
    p.catch((e) => { failed = e.message; });
    await c.advance(59999);
    assert.deepEqual(lines, []);
    await c.advance(1);
    assert.deepEqual(lines, ['SketchUp yanıt vermiyor — açık bir diyalog olabilir']);
    await c.advance(130000); // the stop and the bound of its withdrawal
    await new Promise((r) => setImmediate(r));
    assert.equal(failed, 'zaman aşımı — iş kuyrukta bekliyor');
  }
});

// The give-up withdraws the job, so that no host takes a job the user was
// told had failed; what the withdrawal answers ends the wait.
test('the give-up withdraws the job and ends with what that finds', async () => {
  const dropped = { status: 'dropped', error_code: 'not_taken', error: 'zaman aşımı — 3ds Max işi beklenen sürede almadı' };
  const merged = { status: 'ok', objects_added: 2 };
  const cases = [
    // what job_withdraw does, the outcome
    ['answers dropped', async () => dropped, { resolved: dropped }],
    ['finds the result written meanwhile', async () => merged, { resolved: merged }],
    ['finds it taken', async () => ({ status: 'pending', taken: true }), { failed: 'zaman aşımı — Max işi aldı ama sonucu henüz gelmedi', taken: true }],
    ['finds it still queued', async () => ({ status: 'pending', taken: false }), { failed: 'zaman aşımı — iş kuyrukta bekliyor' }],
    // Neither waiting, nor taken, nor answered (its file was deleted, or a
    // host lost it): not said to wait in the queue; its outcome is unknown.
    ['finds it nowhere', async () => ({ status: 'pending' }), { failed: 'zaman aşımı — iş artık kuyrukta değil, sonucu da gelmedi', unknown: true }],
    ['fails', async () => { throw new Error('bağlantı'); }, { failed: 'zaman aşımı — iş kuyrukta bekliyor' }],
    ['never answers', () => new Promise(() => {}), { failed: 'zaman aşımı — iş kuyrukta bekliyor' }],
  ];
  for (const [name, withdraw, want] of cases) {
    const c = clock();
    const calls = [];
    const invoke = (cmd, args) => {
      calls.push(cmd);
      assert.deepEqual(args, { jobId: 'j9' });
      return cmd === 'job_withdraw' ? withdraw() : Promise.resolve({ status: 'pending', taken: false });
    };
    const p = waitForResult('j9', () => {}, 'Max', { ...c, invoke, timing: { ...timing, withdrawMs: 5000 } });
    let outcome = null;
    p.then((r) => { outcome = { resolved: r }; }, (e) => { outcome = { failed: e.message, ...(e.taken ? { taken: true } : {}), ...(e.unknown && !e.taken ? { unknown: true } : {}) }; });
    await c.advance(179999);
    assert.equal(outcome, null, name);
    assert.ok(!calls.includes('job_withdraw'), name);
    await c.advance(5001);
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(outcome, want, name);
    assert.equal(calls.filter((x) => x === 'job_withdraw').length, 1, name);
    assert.equal(calls.lastIndexOf('job_status') < calls.indexOf('job_withdraw'), true, `${name}: no poll after the give-up`);
  }
});

test('a status call failing after the give-up does not beat the withdrawal', async () => {
  const c = clock();
  let failStatus;
  let answerWithdraw;
  const invoke = (cmd) => (cmd === 'job_status'
    ? new Promise((_, reject) => { failStatus = reject; })
    : new Promise((resolve) => { answerWithdraw = resolve; }));
  const p = waitForResult('j8', () => {}, 'Max', { ...c, invoke, timing });
  await c.advance(180000);
  failStatus(new Error('bağlantı koptu'));
  answerWithdraw({ status: 'dropped', error: 'kaldırıldı' });
  assert.deepEqual(await p, { status: 'dropped', error: 'kaldırıldı' });
});

test('a failed status call fails the wait', async () => {
  const c = clock();
  await assert.rejects(waitForResult('j3', () => {}, 'Max', { ...c, invoke: async () => { throw new Error('yok'); }, timing }), /yok/);
});

test('renderer family, choice and cache state', () => {
  assert.equal(rendererFamily('V-Ray 6'), 'vray');
  assert.equal(rendererFamily('Corona 10'), 'corona');
  assert.equal(rendererFamily('Arnold'), null);
  const both = { models: { corona: {}, vray: {} }, cachedModels: [] };
  const vray = { models: { vray: {} }, cachedModels: [] };
  assert.deepEqual(chooseRenderer(both, null, 'V-Ray 6'), { renderer: 'vray', note: null });
  assert.match(chooseRenderer(vray, null, 'Corona 10').note, /^Bu ürünün Corona modeli yok; V-Ray modeli aktarıldı/);
  assert.deepEqual(chooseRenderer(both, null, 'Arnold'), { ask: ['corona', 'vray'], name: 'Arnold' });
  assert.match(chooseRenderer(vray, null, '').note, /^Sahne renderer'ı bilinmiyor; ürünün yalnızca V-Ray modeli var/);
  assert.deepEqual(chooseRenderer(vray, { id: 'v', models: { corona: {} } }, 'Corona').renderer, 'corona');
  const p = { cachedModels: [{ renderer: 'corona', version: '1', current: false }, { renderer: 'vray', version: '2', current: true }] };
  assert.deepEqual(rendererCacheState(p, 'corona'), { state: 'update_available', version: '1' });
  assert.deepEqual(rendererCacheState(p, 'vray'), { state: 'cached', version: '2' });
  assert.deepEqual(rendererCacheState(p, null), { state: 'cloud', version: null });
});

test("the cache state of a transfer follows the variant's own model", () => {
  // The product's Corona model is cached; the variant has a model of its own.
  const p = { cachedModels: [{ renderer: 'corona', version: '2', current: true }] };
  const own = { id: 'v1', model_version: '1', models: { corona: {}, vray: {} } };
  const plain = { id: 'v2', models: {} };
  const fetched = new Set();
  assert.deepEqual(modelCacheState(p, plain, 'corona', fetched), { state: 'cached', version: '2' });
  assert.deepEqual(modelCacheState(p, null, 'corona', fetched), { state: 'cached', version: '2' });
  assert.deepEqual(modelCacheState(p, own, 'corona', fetched), { state: 'cloud', version: null });
  fetched.add(modelKey(own, 'corona'));
  assert.deepEqual(modelCacheState(p, own, 'corona', fetched), { state: 'cached', version: '1' });
  // Another renderer, or a newer model of the variant, is not fetched yet.
  assert.deepEqual(modelCacheState(p, own, 'vray', fetched), { state: 'cloud', version: null });
  assert.deepEqual(modelCacheState(p, { ...own, model_version: '2' }, 'corona', fetched), { state: 'cloud', version: null });
});

test('the renderer of a plain model fetch', () => {
  const both = { models: { corona: {}, vray: {} } };
  const vray = { models: { vray: {} } };
  const cases = [
    // product, variant, 3ds Max scene renderer, brand renderer, expected
    [both, null, 'V-Ray 7', 'corona', 'vray'],
    [both, null, null, 'Corona', 'corona'],
    [both, null, 'Arnold', null, 'corona'],
    [vray, null, 'Corona 10', 'corona', 'vray'],
    [{ models: {} }, null, 'Corona', 'corona', null],
    [both, { id: 'v', models: { vray: {} } }, 'Corona', 'corona', 'vray'],
  ];
  for (const [p, v, scene, brand, want] of cases) assert.equal(preferredRenderer(p, v, scene, brand), want, `${scene}/${brand}`);
});

test('the download line: percentage halves upwards, megabytes without a size', () => {
  assert.equal(downloadText(1, 200), 'Dosya indiriliyor · 1%');
  assert.equal(downloadText(5, 1000), 'Dosya indiriliyor · 1%');
  assert.equal(downloadText(1000, 1000), 'Dosya indiriliyor · 100%');
  assert.equal(downloadText(3565158, null), 'Dosya indiriliyor · 3,4 MB');
  assert.equal(downloadText(0, 0), 'Dosya indiriliyor · 0 KB');
});

test('the renamed materials count reads a list or a number', () => {
  // The 3ds Max bridge writes a number, others the list of new names.
  for (const [value, count] of [[['a', 'b'], 2], [3, 3], [0, 0], [[], 0], [null, 0], [undefined, 0], ['2', 0], [-1, 0], [NaN, 0]]) {
    assert.equal(renamedCount(value), count, JSON.stringify(value));
  }
});

// The line used to say the model was being merged while the job still
// waited in the inbox: it says so only once the host has taken the job.
test('the host takes the job once, after it waited in the inbox', async () => {
  const c = clock();
  const answers = [
    { status: 'pending', taken: false }, { status: 'pending', taken: false }, { status: 'pending' },
    { status: 'pending', taken: true }, { status: 'pending', taken: true }, { status: 'ok' },
  ];
  let calls = 0;
  const invoke = async () => answers[Math.min(calls++, answers.length - 1)];
  const shown = [untakenText('max')];
  const p = waitForResult('j3', (t) => shown.push(t), 'Max', { ...c, invoke, timing },
    whenTaken(() => shown.push('Sahneye merge ediliyor')));
  await c.advance(2500);
  assert.deepEqual(shown, ["3ds Max'in işi alması bekleniyor"]);
  await c.advance(1000);
  assert.deepEqual(shown, ["3ds Max'in işi alması bekleniyor", 'Sahneye merge ediliyor']);
  await c.advance(5000);
  assert.deepEqual(await p, { status: 'ok' });
  assert.equal(shown.length, 2);
  assert.equal(untakenText('sketchup'), "SketchUp'ın işi alması bekleniyor");
});
