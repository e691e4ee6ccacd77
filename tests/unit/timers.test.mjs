// The toast's and the modal manager's timers (src/app/frame/timers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createToaster, createModalManager, toastPlace, TOAST_SHOW_MS, TOAST_FADE_MS, MODAL_HIDE_MS,
} from '../../src/app/frame/timers.js';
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

test('the toast keeps clear of the open windows\' cards', () => {
  // A 1280 x 800 window under a 34 px title bar; the toast's own place is
  // the bottom right corner (300 x 60 at 962, 700).
  const view = { width: 1280, height: 800, top: 34 };
  const box = { x: 962, y: 700, w: 300, h: 60 };
  const card = (left, top, right, bottom) => ({ left, top, right, bottom });
  const cases = [
    ['no window open', [], null],
    ['a 600 px window leaves the corner free', [card(340, 62, 940, 500)], null],
    ['a wide window ending above the corner', [card(180, 62, 1100, 660)], null],
    ['a wide window whose foot reaches the corner: under it', [card(180, 62, 1100, 690)], { x: 962, y: 702 }],
    ['a window on the right: on the left side', [card(600, 62, 1270, 780)], { x: 18, y: 700 }],
    ['a tall wide window: at the top', [card(180, 300, 1100, 780)], { x: 962, y: 52 }],
    ['nothing free: over the head, in the middle', [card(10, 50, 1270, 790)], { x: 490, y: 42 }],
    ['a question over a window: clear of both', [card(180, 62, 1100, 690), card(440, 330, 840, 470)], { x: 962, y: 702 }],
  ];
  for (const [what, cards, want] of cases) {
    const got = toastPlace(view, box, cards);
    assert.deepEqual(got, want, what);
    if (got && !what.startsWith('nothing')) {
      for (const c of cards) {
        assert.ok(got.y >= c.bottom || got.y + box.h <= c.top || got.x >= c.right || got.x + box.w <= c.left,
          `${what}: covers no card`);
      }
    }
  }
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

// A window closed before its first two frames (the close button of a
// window that was only just asked for, a load that failed at once) stays
// closed: the opening's late frames do not bring it back.
test('a close within the opening frames is not undone by them', () => {
  const { env, modal, m } = modalFixture();
  m.open(modal);
  env.frame();
  m.close(modal);
  env.frames(2);
  env.advance(1000);
  assert.equal(modal.classList.contains('on'), false);
  assert.equal(modal.hidden, true);
  assert.equal(m.isOpen(modal), false);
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
