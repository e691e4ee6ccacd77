// The download cache's figures and the limit field's check
// (src/app/library/cache-figures.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cacheBytesText, cacheStatsText, cacheLimitProblem, storedLimitView,
} from '../../src/app/library/cache-figures.js';

test('cache sizes read the Turkish way, in MB and KB below a gigabyte', () => {
  const cases = [
    [0, '0 MB'],
    [4300, '4,2 KB'],
    [1048576 * 3.75, '3,8 MB'],
    [1048576 * 512.44, '512,4 MB'],
    [1073741824, '1,00 GB'],
    [1073741824 * 3.25, '3,25 GB'],
    [1073741824 * 1234.5, '1.234,50 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(cacheBytesText(bytes), text, String(bytes));
  for (const bad of [null, undefined, '3', -1, NaN]) assert.equal(cacheBytesText(bad), null, String(bad));
  assert.equal(cacheStatsText({ total_bytes: 1073741824 * 3.25, model_count: 12 }), '3,25 GB · 12 model');
  assert.equal(cacheStatsText({ total_bytes: 'x', model_count: 1 }), null);
  // The total used to stand alone beside a lower limit: the row now says
  // what the limit holds.
  assert.equal(cacheStatsText({
    total_bytes: 1073741824 * 3.25, model_count: 12, thumb_count: 40, limit_bytes: 1073741824,
    model_bytes: 1073741824 * 0.9, limit_covers: 'models',
  }), '3,25 GB · 12 model · modeller 921,6 MB / 1,00 GB limit');
});

test('the limit field takes whole gigabytes from 1 to 500 and shows what is stored', () => {
  for (const ok of ['1', '20', ' 500 ']) assert.equal(cacheLimitProblem(ok), null, ok);
  for (const bad of ['0', '-3', '501', '1.5', '1e2', '', 'abc']) {
    assert.equal(cacheLimitProblem(bad), 'Önbellek limiti 1 ile 500 GB arasında bir tam sayı olmalı', bad);
  }
  assert.deepEqual(storedLimitView(null), { value: '20', note: '' });
  assert.deepEqual(storedLimitView(35), { value: '35', note: '' });
  // Written before the range was checked: shown as stored, with a note.
  for (const stored of [0, -3, 1.5, 900]) {
    assert.deepEqual(storedLimitView(stored),
      { value: String(stored), note: 'Kayıtlı limit geçersiz: 1 ile 500 GB arasında bir tam sayı girin' }, String(stored));
  }
});
