// The toast's and the modal manager's timers (src/app/frame/timers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createToaster, createModalManager, TOAST_SHOW_MS, TOAST_FADE_MS, MODAL_HIDE_MS } from '../../src/app/frame/timers.js';
import { fakeEnv, FakeElement } from './fake-env.mjs';

function toastFixture() {
  const env = fakeEnv();
  const el = new FakeElement('toast');
  const lines = [];
  const toast = createToaster(el, (t, s) => lines.push([t, s]), env);
  return { env, el, lines, toast };
}

test('a toast shows for 5,000 ms and fades for 340 ms', () => {
  const { env, el, lines, toast } = toastFixture();
  assert.equal(TOAST_SHOW_MS, 5000);
  assert.equal(TOAST_FADE_MS, 340);
  toast('Yeni kod gönderildi', 'ayse@ofis.com.tr');
  assert.deepEqual(lines.at(-1), ['Yeni kod gönderildi', 'ayse@ofis.com.tr']);
  assert.equal(el.hidden, false);
  assert.equal(el.classList.contains('on'), false);
  env.frames(2);
  assert.equal(el.classList.contains('on'), true);
  env.advance(4999);
  assert.equal(el.classList.contains('on'), true);
  env.advance(1);
  assert.equal(el.classList.contains('on'), false);
  assert.equal(el.hidden, false);
  env.advance(339);
  assert.equal(el.hidden, false);
  env.advance(1);
  assert.equal(el.hidden, true);
  toast('Başlık');
  assert.deepEqual(lines.at(-1), ['Başlık', '']);
});

test('a second toast within five seconds replaces the first and stays a full 5,000 ms', () => {
  const { env, el, lines, toast } = toastFixture();
  toast('Birinci');
  env.frames(2);
  env.advance(3000);
  toast('İkinci', 'ikinci satır');
  assert.deepEqual(lines.at(-1), ['İkinci', 'ikinci satır']);
  env.frames(2);
  env.advance(4999);
  assert.equal(el.classList.contains('on'), true, 'still shown 7,999 ms after the first');
  env.advance(1);
  assert.equal(el.classList.contains('on'), false);
  env.advance(TOAST_FADE_MS);
  assert.equal(el.hidden, true);
  assert.equal(env.pending(), 0);
});

test('a toast during the fade comes back', () => {
  const { env, el, toast } = toastFixture();
  toast('Bir');
  env.frames(2);
  env.advance(5000 + 100);
  toast('İki');
  env.frames(2);
  env.advance(300);
  assert.equal(el.hidden, false);
  assert.equal(el.classList.contains('on'), true);
});

function modalFixture() {
  const env = fakeEnv();
  const input = new FakeElement('input', { attrs: { autofocus: '' } });
  const card = new FakeElement('card', { children: [input] });
  const modal = new FakeElement('modal', { children: [card] });
  for (const e of [input, card, modal]) e.env = env;
  const opener = new FakeElement('opener');
  opener.env = env;
  const m = createModalManager(env, (x) => (x === modal ? input : x));
  return { env, modal, card, input, opener, m };
}

test('a modal opens two frames after unhiding and focuses its autofocus element', () => {
  const { env, modal, input, opener, m } = modalFixture();
  opener.focus();
  m.open(modal);
  assert.equal(modal.hidden, false);
  assert.equal(m.isOpen(modal), false, 'not open before the class');
  env.frame();
  assert.equal(modal.classList.contains('on'), false);
  env.frame();
  assert.equal(modal.classList.contains('on'), true);
  assert.equal(m.isOpen(modal), true);
  assert.equal(env.activeElement(), input);
  assert.equal(input.hasAttribute('tabindex'), false, 'autofocus keeps its tab order');

  m.close(modal);
  assert.equal(modal.classList.contains('on'), false);
  assert.equal(env.activeElement(), opener, 'the focus goes back');
  env.advance(MODAL_HIDE_MS - 1);
  assert.equal(modal.hidden, false);
  env.advance(1);
  assert.equal(modal.hidden, true);
  m.close(modal);
  assert.equal(env.pending(), 0, 'closing a hidden modal does nothing');
});

test('a quick close and reopen keeps the modal visible', () => {
  const { env, modal, m } = modalFixture();
  m.open(modal);
  env.frames(2);
  m.close(modal);
  env.advance(200);
  m.open(modal);
  env.frames(2);
  env.advance(1000);
  assert.equal(modal.hidden, false);
  assert.equal(m.isOpen(modal), true);
});

test('a focus target without a tab index gets -1', () => {
  const env = fakeEnv();
  const card = new FakeElement('card');
  const modal = new FakeElement('modal', { children: [card] });
  card.env = env;
  const m = createModalManager(env, () => card);
  m.open(modal);
  env.frames(2);
  assert.equal(card.attrs.tabindex, '-1');
  assert.equal(env.activeElement(), card);
});
