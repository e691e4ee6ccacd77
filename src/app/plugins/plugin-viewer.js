// The screenshot viewer: one picture fitted into the window, its position
// among the pictures, a close button and, with more than one picture, the
// steps back and forward with wrap-around. Escape closes, the arrow keys
// step, Tab stays among the viewer's buttons, a click beside the picture
// closes, and the focus returns to the tile that opened it.
import { el, button, dialogRoot } from '../frame/dom.js';

let viewer = null;

function build() {
  const root = dialogRoot('plg-viewer', 'plgViewer', { label: 'Ekran görüntüsü' });
  const img = el('img', 'plg-viewer-img');
  img.alt = '';
  const counter = el('div', 'plg-viewer-count');
  const close = button('×', 'plg-viewer-btn plg-viewer-close', () => hide());
  close.setAttribute('aria-label', 'Kapat');
  const prev = button('‹', 'plg-viewer-btn plg-viewer-prev', () => step(-1));
  prev.setAttribute('aria-label', 'Önceki görsel');
  const next = button('›', 'plg-viewer-btn plg-viewer-next', () => step(1));
  next.setAttribute('aria-label', 'Sonraki görsel');
  root.append(img, counter, prev, next, close);
  // A click anywhere but on the picture and the buttons closes.
  root.addEventListener('click', (e) => {
    if (e.target !== img && !e.target.closest('button')) hide();
  });
  document.body.append(root);
  return { root, img, counter, close, prev, next, pictures: [], index: 0, opener: null };
}

function show() {
  const v = viewer;
  const many = v.pictures.length > 1;
  v.img.src = v.pictures[v.index];
  v.counter.hidden = !many;
  v.counter.textContent = many ? v.index + 1 + ' / ' + v.pictures.length : '';
  v.prev.hidden = !many;
  v.next.hidden = !many;
}

function step(delta) {
  const n = viewer.pictures.length;
  viewer.index = (viewer.index + delta + n) % n;
  show();
}

// Keys stay with the viewer while it is open.
function onKey(e) {
  if (!viewer || viewer.root.hidden) return;
  e.stopImmediatePropagation();
  if (e.key === 'Escape') {
    e.preventDefault();
    hide();
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    if (viewer.pictures.length > 1) step(e.key === 'ArrowLeft' ? -1 : 1);
  } else if (e.key === 'Tab') {
    e.preventDefault();
    const items = [viewer.prev, viewer.next, viewer.close].filter((b) => !b.hidden);
    const i = items.indexOf(document.activeElement);
    const to = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i + 1) % items.length;
    items[to].focus();
  }
}

// `opener`: the element that gets the focus back, or a function giving it
// (the screen may have been redrawn meanwhile).
export function openViewer(pictures, index, opener) {
  if (!pictures.length) return;
  if (!viewer) viewer = build();
  viewer.pictures = pictures;
  viewer.index = Math.min(Math.max(index, 0), pictures.length - 1);
  viewer.opener = opener || null;
  show();
  viewer.root.hidden = false;
  window.addEventListener('keydown', onKey, true);
  requestAnimationFrame(() => viewer.root.classList.add('on'));
  viewer.close.focus({ preventScroll: true });
}

function hide() {
  if (!viewer || viewer.root.hidden) return;
  window.removeEventListener('keydown', onKey, true);
  viewer.root.classList.remove('on');
  viewer.root.hidden = true;
  const back = typeof viewer.opener === 'function' ? viewer.opener() : viewer.opener;
  viewer.opener = null;
  if (back && back.isConnected) back.focus({ preventScroll: true });
}

export { hide as closeViewer };
