// A loaded list's four states (src/app/frame/list-load.js): a failed load is
// never an empty list and claims no count; the last good rows stay under a
// failed refresh of the same list only, marked stale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  listLoad, loadBegun, loadAnswered, loadFailed, listView, knownCount, loadTurns, nextLoad, isNewestLoad,
} from '../../src/app/frame/list-load.js';

const OFFLINE_RAW = "ağ hatası: Couldn't connect to server";
const OFFLINE = 'çevrimdışı — sunucuya bağlanılamadı';
const rows = [{ id: 'a' }, { id: 'b' }];

test('each way through loads of one list and another: what is drawn and what count is claimed', () => {
  // Each step moves the same record; after it, the kind drawn, the rows and
  // the count the list may claim (null: none).
  const s = listLoad();
  const answered = (key, reply) => loadAnswered(s, reply, loadBegun(s, key));
  const failed = (key, err) => loadFailed(s, err, loadBegun(s, key));
  const steps = [
    ['nothing loaded yet', () => {}, 'loading', [], null],
    ['first load running', () => loadBegun(s, 'nordvik'), 'loading', [], null],
    ['first load failed offline', () => loadFailed(s, new Error(OFFLINE_RAW), s.turn), 'failed', [], null],
    ['retried and answered', () => answered('nordvik', rows), 'rows', rows, 2],
    ['refresh running keeps the rows', () => loadBegun(s, 'nordvik'), 'rows', rows, 2],
    ['refresh failed: the last rows, marked', () => loadFailed(s, OFFLINE_RAW, s.turn), 'stale', rows, null],
    ['another brand: the last rows are not its own', () => loadBegun(s, 'lume'), 'loading', [], null],
    ['its load failed', () => loadFailed(s, OFFLINE_RAW, s.turn), 'failed', [], null],
    ['it answered empty', () => answered('lume', []), 'empty', [], 0],
    ['a failed refresh of an empty list is no empty list', () => failed('lume', 'x'), 'failed', [], null],
    ['a reply that is no list counts as empty', () => answered('lume', { rows }), 'empty', [], 0],
  ];
  for (const [what, step, kind, shown, count] of steps) {
    step();
    const v = listView(s);
    assert.equal(v.kind, kind, what);
    assert.deepEqual(v.rows, shown, what);
    assert.equal(knownCount(s), count, what);
    assert.equal(v.failure !== null, kind === 'failed' || kind === 'stale', what);
  }
});

test('the failure is kept in words, whatever was thrown', () => {
  const cases = [
    [new Error(OFFLINE_RAW), OFFLINE],
    [OFFLINE_RAW, OFFLINE],
    ['oturum yok', 'oturum yok'],
    ['koleksiyonlar alınamadı (500 Internal Server Error): {"message":"x"}', 'koleksiyonlar alınamadı: sunucuda bir hata oluştu'],
    [undefined, 'bilinmeyen hata'],
    ['', 'bilinmeyen hata'],
  ];
  for (const [thrown, words] of cases) {
    const s = listLoad();
    loadFailed(s, thrown, loadBegun(s, 'k'));
    assert.equal(listView(s).failure, words, String(thrown));
    assert.equal(s.loading, false);
  }
});

test('only the newest load is drawn, whichever answer comes last', () => {
  // Two loads of one list overlap; their answers come in either order. What
  // is drawn is the second load's answer, and the first's, coming late,
  // changes nothing (a slow retry that fails over a newer good list, a slow
  // good answer over a newer failure).
  const older = [{ id: 'old' }];
  const cases = [
    ['slow failure after a newer good list', (s, a) => loadFailed(s, OFFLINE_RAW, a), (s, b) => loadAnswered(s, rows, b), 'rows', rows],
    ['slow good list after a newer failure', (s, a) => loadAnswered(s, older, a), (s, b) => loadFailed(s, OFFLINE_RAW, b), 'failed', []],
    ['slow list after a newer list', (s, a) => loadAnswered(s, older, a), (s, b) => loadAnswered(s, rows, b), 'rows', rows],
  ];
  for (const [what, first, second, kind, shown] of cases) {
    for (const newestFirst of [true, false]) {
      const s = listLoad();
      const a = loadBegun(s, 'k');
      const b = loadBegun(s, 'k');
      let tookOlder;
      let tookNewer;
      if (newestFirst) {
        tookNewer = second(s, b);
        tookOlder = first(s, a);
      } else {
        tookOlder = first(s, a);
        tookNewer = second(s, b);
      }
      const label = `${what}, ${newestFirst ? 'newest answers first' : 'newest answers last'}`;
      assert.deepEqual([tookOlder, tookNewer], [false, true], label);
      assert.equal(listView(s).kind, kind, label);
      assert.deepEqual(listView(s).rows, shown, label);
      assert.equal(s.loading, false, label);
    }
  }
  // An older answer leaves the newer load running.
  const s = listLoad();
  const a = loadBegun(s, 'k');
  loadBegun(s, 'k');
  assert.equal(loadAnswered(s, rows, a), false);
  assert.equal(s.loading, true);
  assert.equal(listView(s).kind, 'loading');
  // A list that keeps no rows numbers its loads the same way; a turn taken
  // to let the list go drops every load begun before.
  const t = loadTurns();
  const one = nextLoad(t);
  const two = nextLoad(t);
  assert.deepEqual([isNewestLoad(t, one), isNewestLoad(t, two)], [false, true]);
  nextLoad(t);
  assert.equal(isNewestLoad(t, two), false);
});
