// The hover preview of product cards: a larger picture beside a card after
// the pointer rests on it (never over the card itself), with the product's
// pictures to step through and its name. Clicking the picture opens the
// product in the panel; Escape puts it away. Catalogue texts are always set
// as text.
import { el } from '../frame/dom.js';
import { displayCatalogImage } from './panel.js';
import { selectProduct } from './library.js';
import { afterFrames, browserEnv } from '../frame/timers.js';
import {
  peekLayout, PEEK_OPEN_MS, PEEK_REOPEN_MS, PEEK_CLOSE_MS, PEEK_SWAP_MS, PEEK_HIDE_MS,
} from './peek-layout.js';

const env = browserEnv();

// `shown`: on screen (also while fading out); `closing`: fading out.
const peek = {
  node: null, stage: null, img: null, prev: null, next: null, name: null, dots: null, count: null,
  product: null, index: 0, shown: false, closing: false,
  openTimer: null, closeTimer: null, swapTimer: null, hideTimer: null,
};

function stop(key) {
  if (peek[key] !== null) {
    clearTimeout(peek[key]);
    peek[key] = null;
  }
}

function isOpen() {
  return peek.shown && !peek.closing;
}

function arrow(cls, text, label, step) {
  const b = el('button', 'peek-arrow ' + cls, text);
  b.type = 'button';
  b.setAttribute('aria-label', label);
  b.title = label;
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    turn(step);
  });
  return b;
}

function node() {
  if (peek.node) return peek.node;
  const n = el('div', 'peek');
  n.id = 'peek';
  n.hidden = true;
  const stage = el('div', 'peek-stage');
  const img = el('img', 'peek-img');
  img.alt = '';
  img.hidden = true;
  peek.prev = arrow('prev', '‹', 'Önceki', -1);
  peek.next = arrow('next', '›', 'Sonraki', 1);
  stage.append(img, peek.prev, peek.next);
  const bar = el('div', 'peek-bar');
  peek.name = el('span', 'peek-name');
  peek.dots = el('span', 'peek-dots');
  peek.count = el('span', 'peek-count');
  bar.append(peek.name, peek.dots, peek.count);
  n.append(stage, bar);
  Object.assign(peek, { node: n, stage, img });

  n.addEventListener('pointerenter', () => stop('closeTimer'));
  n.addEventListener('pointerleave', scheduleClose);
  n.addEventListener('click', (e) => {
    if (stage.contains(e.target)) {
      const p = peek.product;
      cancelPeek();
      if (p) selectProduct(p.sku);
      return;
    }
    // The preview covers the card's own controls: hand the click on to
    // whatever lies under the pointer once the preview is gone.
    cancelPeek();
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const target = under && under.closest('button, a[href], input, select, label, [role="button"]');
    if (target && !n.contains(target)) target.click();
  });
  // The first wheel turn closes the preview (it lets pointer events through
  // while fading), so the following turns scroll the list beneath.
  n.addEventListener('wheel', () => closePeek(), { passive: true });
  document.body.append(n);
  return n;
}

function place(box) {
  const s = peek.node.style;
  s.left = box.left + 'px';
  s.top = box.top + 'px';
  s.width = box.width + 'px';
  s.height = box.height + 'px';
}

// The other cards on screen, as rectangles.
function otherCards(card) {
  const out = [];
  for (const c of document.querySelectorAll('.card[data-sku]')) {
    if (c === card) continue;
    const r = c.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (r.bottom <= 0 || r.right <= 0 || r.top >= window.innerHeight || r.left >= window.innerWidth) continue;
    out.push(r);
  }
  return out;
}

function layoutFor(card) {
  return peekLayout({
    card: card.getBoundingClientRect(),
    others: otherCards(card),
    width: window.innerWidth,
    height: window.innerHeight,
  });
}

function showPicture() {
  const p = peek.product;
  const n = p.imageCount;
  peek.img.alt = p.name;
  displayCatalogImage(peek.stage, peek.img, p, peek.index);
  peek.dots.querySelectorAll('.peek-dot').forEach((d, i) => d.classList.toggle('current', i === peek.index));
  peek.count.textContent = n > 1 ? `${peek.index + 1} / ${n}` : 'ürünü açmak için tıklayın';
}

function drawFrame() {
  const p = peek.product;
  const several = p.imageCount > 1;
  peek.index = 0;
  peek.prev.hidden = !several;
  peek.next.hidden = !several;
  peek.name.textContent = p.name;
  peek.dots.replaceChildren();
  if (several) {
    for (let i = 0; i < p.imageCount; i += 1) peek.dots.append(el('span', 'peek-dot'));
  }
  peek.node.classList.toggle('single', !several);
  showPicture();
}

function turn(step) {
  const p = peek.product;
  if (!p || p.imageCount < 2) return;
  peek.index = (peek.index + step + p.imageCount) % p.imageCount;
  showPicture();
}

function scheduleClose() {
  stop('openTimer');
  stop('closeTimer');
  if (!peek.shown || peek.closing) return;
  peek.closeTimer = setTimeout(() => {
    peek.closeTimer = null;
    closePeek();
  }, PEEK_CLOSE_MS);
}

// Shows the preview of `p` beside `card`.
export function openPeek(card, p) {
  stop('openTimer');
  stop('closeTimer');
  if (!card || !card.isConnected || !p) return;
  const n = node();
  if (isOpen() && peek.product === p) return;
  const box = layoutFor(card);
  if (!peek.shown) {
    // Closed: straight to its place (no move from an old one), then fade in.
    stop('swapTimer');
    peek.product = p;
    n.classList.remove('on', 'swapping');
    place(box);
    drawFrame();
    n.hidden = false;
    peek.shown = true;
    peek.closing = false;
    afterFrames(env, 2, () => {
      if (peek.shown && !peek.closing && peek.product === p) n.classList.add('on');
    });
    return;
  }
  // Open (or still fading out): move there, swap the content once the old
  // picture and name have faded.
  stop('hideTimer');
  const same = peek.product === p;
  peek.closing = false;
  peek.product = p;
  place(box);
  n.classList.add('on');
  if (same) return;
  n.classList.add('swapping');
  stop('swapTimer');
  peek.swapTimer = setTimeout(() => {
    peek.swapTimer = null;
    if (peek.product !== p || !peek.shown) return;
    drawFrame();
    afterFrames(env, 2, () => {
      if (peek.product === p) n.classList.remove('swapping');
    });
  }, PEEK_SWAP_MS);
}

// Fades the preview out and hides it unless it is opened again meanwhile.
export function closePeek() {
  stop('openTimer');
  stop('closeTimer');
  if (!peek.shown || peek.closing) return;
  peek.closing = true;
  peek.node.classList.remove('on');
  stop('hideTimer');
  peek.hideTimer = setTimeout(() => {
    peek.hideTimer = null;
    if (!peek.closing) return;
    stop('swapTimer');
    peek.node.hidden = true;
    peek.node.classList.remove('swapping');
    peek.shown = false;
    peek.closing = false;
    peek.product = null;
  }, PEEK_HIDE_MS);
}

// Stops every timer and hides the preview at once (a card was clicked).
export function cancelPeek() {
  for (const key of ['openTimer', 'closeTimer', 'swapTimer', 'hideTimer']) stop(key);
  if (peek.node) {
    peek.node.hidden = true;
    peek.node.classList.remove('on', 'swapping');
  }
  peek.shown = false;
  peek.closing = false;
  peek.product = null;
}

// Where the pointer last was on the screen, and whether the latest pointer
// event moved it. A card that comes to lie under a resting pointer (a new
// screen, a scroll, a dialog fading away) gets entry events too; only a real
// movement may open the preview.
const pointer = { x: null, y: null, moved: false };

function trackPointer(e) {
  pointer.moved = e.isTrusted && (e.screenX !== pointer.x || e.screenY !== pointer.y);
  pointer.x = e.screenX;
  pointer.y = e.screenY;
}

// A dialog is in front: the preview would open over it.
function modalShown() {
  return !!document.querySelector('.modal.on, .modal:not([hidden]), #lightbox:not([hidden]), #legalDialog:not([hidden])');
}

// Hovering `card` opens the preview of `p` after a pause. The pause starts
// with the first real movement of the pointer after it entered the card, and
// the preview does not open while a dialog is in front; a skipped opening
// waits for the next movement.
export function attachPeek(card, p) {
  let armed = false;
  card.addEventListener('pointerenter', () => {
    armed = true;
  });
  card.addEventListener('pointermove', () => {
    if (!armed || !pointer.moved || modalShown()) return;
    armed = false;
    stop('closeTimer');
    stop('openTimer');
    peek.openTimer = setTimeout(() => {
      peek.openTimer = null;
      if (modalShown()) {
        armed = true;
        return;
      }
      openPeek(card, p);
    }, isOpen() ? PEEK_REOPEN_MS : PEEK_OPEN_MS);
  });
  card.addEventListener('pointerleave', () => {
    armed = false;
    scheduleClose();
  });
}

export function setupPeek() {
  document.addEventListener('pointermove', trackPointer, { capture: true, passive: true });
  // Any scroll, of the page or of a list inside it, closes the preview.
  document.addEventListener('scroll', () => { if (peek.shown) closePeek(); }, { capture: true, passive: true });
  // Escape puts it away (and nothing else: the key is the preview's while
  // it is open); it opens again with the pointer's next entry into a card.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !isOpen()) return;
    e.preventDefault();
    e.stopPropagation();
    closePeek();
  });
  window.tarnPeek = Object.freeze({ attach: attachPeek, cancel: cancelPeek, open: openPeek, close: closePeek });
}
