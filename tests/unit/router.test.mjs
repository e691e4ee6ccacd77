// The router of the page's screens (src/app/frame/router.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screens, register, open, has } from '../../src/app/frame/router.js';

test('open calls the registered screen with its arguments and answers its value; the table is shared', async () => {
  const calls = [];
  register('pick', (slug, opts) => {
    calls.push([slug, opts]);
    return 'picked ' + slug;
  });
  assert.equal(open('pick', 'nordvik', { skipSave: true }), 'picked nordvik');
  register('later', async () => 7);
  assert.equal(await open('later'), 7);
  assert.deepEqual(calls, [['nordvik', { skipSave: true }]]);
  // Another script sets an entry on `window.tarn.screens`: it is registered,
  // and a second registration replaces the first.
  screens.fromOutside = () => 'outside';
  assert.equal(has('fromOutside'), true);
  assert.equal(open('fromOutside'), 'outside');
  register('pick', () => 'replaced');
  assert.equal(open('pick', 'x'), 'replaced');
});

test('a screen nobody registered is absent and cannot be opened, inherited names included', () => {
  for (const name of ['loadWorkspace', 'toString', 'constructor', '__proto__', 'hasOwnProperty']) {
    assert.equal(has(name), false, name);
    assert.throws(() => open(name), { message: `no screen is registered as "${name}"` }, name);
  }
  screens.notAFunction = 42;
  assert.equal(has('notAFunction'), false);
  assert.throws(() => register('broken', null), TypeError);
  assert.equal(has('broken'), false);
});
