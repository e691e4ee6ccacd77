// The "Bununla uyumlu" strip under the product panel: up to eight products
// of the brand that go with the open one, scored by compat-suggest.js.
import { el } from '../frame/dom.js';
import * as TarnCompat from './compat-suggest.js';
import { state } from '../frame/state.js';
import { resolveImage, selectProduct } from './library.js';

window.TarnCompat = TarnCompat;

let compiled = null;
let onReady = null;
const ready = fetch('assets/data/complements.json')
  .then((res) => (res.ok ? res.json() : null))
  .catch(() => null)
  .then((data) => {
    compiled = TarnCompat.compileMap(data && data.map);
    if (onReady) onReady();
  });
void ready;

function colorFamily(name) {
  const entry = window.TarnColors && typeof window.TarnColors.find === 'function' ? window.TarnColors.find(name) : null;
  if (!entry) return null;
  return Array.isArray(entry.parents) && entry.parents.length ? entry.parents[0] : entry.id;
}

function card(entry, clearChoice, pickProject) {
  const p = entry.product;
  const c = el('div', 'compat-card');
  const open = el('button', 'compat-open');
  open.type = 'button';
  open.setAttribute('aria-label', `${p.name} ürününü aç`);
  const img = el('img', 'compat-img');
  img.alt = '';
  img.hidden = true;
  img.addEventListener('load', () => { img.hidden = false; });
  const known = p.pics.get(0) || p.thumb;
  if (known) img.src = known;
  else resolveImage(p, 0).then((src) => { if (src) img.src = src; });
  open.append(el('span', 'compat-pic'), el('span', 'compat-name', p.name), el('span', 'compat-reason', entry.reason));
  open.firstChild.append(img);
  open.addEventListener('click', () => {
    clearChoice(p.id);
    selectProduct(p.sku);
  });
  const add = el('button', 'compat-add', '+');
  add.type = 'button';
  add.title = 'Projeye ekle';
  add.setAttribute('aria-label', `${p.name} ürününü projeye ekle`);
  add.addEventListener('click', () => pickProject(p));
  c.append(open, add);
  return c;
}

// The strip for product `p`, or null when nothing goes with it. Drawn again
// once the complement table arrives if `p` is still open.
export function buildCompat(p, clearChoice, pickProject) {
  const section = el('section', 'compat');
  if (!compiled) {
    onReady = () => {
      onReady = null;
      if (state.selected === p.sku && section.isConnected) section.replaceWith(buildCompat(p, clearChoice, pickProject) || el('span'));
    };
    section.hidden = true;
    return section;
  }
  const order = state.collections.map((c) => c.name);
  const found = TarnCompat.suggest(p, state.products, { compiled, colorFamily, collectionOrder: order });
  if (!found.length) return null;
  section.append(el('h3', 'compat-title', 'Bununla uyumlu'));
  const strip = el('div', 'compat-strip');
  strip.tabIndex = 0;
  strip.setAttribute('aria-label', 'Uyumlu ürünler; sağ ve sol ok tuşlarıyla gezinin');
  for (const e of found) strip.append(card(e, clearChoice, pickProject));
  const step = () => {
    const first = strip.firstElementChild;
    const w = first ? first.getBoundingClientRect().width : 140;
    const gap = parseFloat(getComputedStyle(strip).columnGap) || 10;
    return Math.max(w + gap, Math.floor(strip.clientWidth / (w + gap)) * (w + gap));
  };
  const smooth = () => (matchMedia('(prefers-reduced-motion: reduce)').matches ? 'auto' : 'smooth');
  const go = (d) => strip.scrollBy({ left: d * step(), behavior: smooth() });
  const prev = el('button', 'compat-nav prev', '‹');
  prev.type = 'button';
  prev.setAttribute('aria-label', 'Önceki öneriler');
  const next = el('button', 'compat-nav next', '›');
  next.type = 'button';
  next.setAttribute('aria-label', 'Sonraki öneriler');
  prev.addEventListener('click', () => go(-1));
  next.addEventListener('click', () => go(1));
  strip.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft') go(-1);
    else if (e.key === 'ArrowRight') go(1);
    else return;
    e.preventDefault();
  });
  const update = () => {
    const room = strip.scrollWidth - strip.clientWidth;
    prev.hidden = next.hidden = room < 3;
    prev.disabled = strip.scrollLeft <= 2;
    next.disabled = strip.scrollLeft >= room - 2;
  };
  strip.addEventListener('scroll', update);
  strip.addEventListener('load', update, true);
  if (typeof ResizeObserver === 'function') new ResizeObserver(update).observe(strip);
  requestAnimationFrame(update);
  const row = el('div', 'compat-row');
  row.append(prev, strip, next);
  section.append(row);
  return section;
}
