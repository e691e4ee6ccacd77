// The product panel on the right, the picture stages with their loading and
// error states, and the full-window lightbox. Catalogue texts are always set
// as text. Sending and the model fetch are hooks that boot.js fills with the
// hosts' transfer.
import { el, dialogRoot } from '../frame/dom.js';
import { $, invoke, toast, G, RENDERER_LABEL } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { sizeText, errorText } from '../frame/helpers.js';
import { modelRenderers, rendererFamily, sketchupModel } from '../frame/renderers.js';
import { resolveImage, hooks } from './library.js';
import { buildCompat } from './compat-strip.js';
import { cacheDir, pickCacheDir } from './cachedir.js';
import { readProducts } from './brand-entry.js';
import { selectedVariant, choiceGroups, valueIn, matchVariant, specRows, cacheNote } from './catalog.js';

// Host hooks: boot.js sets these to the hosts' transfer.
export const hostHooks = {
  transferSku: () => null,       // SKU being sent, or null
  progressNode: () => null,      // (sku) => the product's transfer log: running, or ended and not closed
  send: null,                    // (product, variant) => void
  fetchModel: null,              // (product, variant, progress line) => Promise<path>
  downloadBar: () => null,       // the download bar, moved into each panel
  maxRenderer: () => G.lastMaxRenderer,
  importLabel: () => (state.host === 'sketchup' ? "SketchUp'a aktar" : 'Sahneye çek'),
  // (product, variant) => { state, version }: the cache state of the model a
  // transfer takes (the variant's own model when it has one).
  modelState: (p) => ({ state: p.state, version: p.cachedVersion }),
};

// Variant choices for the page's life: product id → variant id.
export const variantChoice = new Map();

const product = () => state.products.find((p) => p.sku === state.selected) || null;
export const currentVariant = (p) => selectedVariant(p, variantChoice.get(p.id));

// ---- picture stages ----

// Shows picture `index` of `p` in `stage`; only the latest call per stage may
// change it, so a slow earlier picture never replaces a later one.
export function displayCatalogImage(stage, img, p, index) {
  const call = (stage.__calls = (stage.__calls || 0) + 1);
  let status = stage.querySelector('.stage-status');
  if (!status) {
    status = el('span', 'stage-status');
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    stage.append(status);
  }
  stage.dataset.state = 'loading';
  status.textContent = 'Görsel yükleniyor';
  img.hidden = true;
  img.removeAttribute('src');
  const fail = (text) => {
    if (call !== stage.__calls) return;
    stage.dataset.state = 'error';
    status.textContent = text;
  };
  return resolveImage(p, index).then((src) => {
    if (!src) return fail('Görsel bulunamadı');
    // Loaded and decoded off the page's thread before it is shown, so the
    // frame that shows it does not wait for the decoder.
    const probe = new Image();
    probe.decoding = 'async';
    probe.src = src;
    return probe.decode().then(() => {
      if (call !== stage.__calls || !stage.isConnected) return;
      img.src = src;
      img.hidden = false;
      stage.dataset.state = 'ready';
      status.textContent = '';
    }, () => fail('Görsel yüklenemedi'));
  });
}

function arrows(parent, count, step) {
  if (count < 2) return;
  const prev = el('button', 'pic-arrow prev', '‹');
  prev.type = 'button';
  prev.setAttribute('aria-label', 'Önceki');
  prev.title = 'Önceki';
  const next = el('button', 'pic-arrow next', '›');
  next.type = 'button';
  next.setAttribute('aria-label', 'Sonraki');
  next.title = 'Sonraki';
  prev.addEventListener('click', (e) => { e.stopPropagation(); step(-1); });
  next.addEventListener('click', (e) => { e.stopPropagation(); step(1); });
  parent.append(prev, next);
}

// ---- lightbox ----

const lb = { product: null, index: 0, node: null };

function lightboxNode() {
  if (lb.node) return lb.node;
  const n = dialogRoot('lightbox', 'lightbox');
  n.addEventListener('click', (e) => { if (e.target === n) closeLightbox(); });
  document.body.append(n);
  document.addEventListener('keydown', (e) => {
    if (n.hidden) return;
    if (e.key === 'Escape') closeLightbox();
    else if (e.key === 'ArrowLeft') stepLightbox(-1);
    else if (e.key === 'ArrowRight') stepLightbox(1);
    else return;
    e.preventDefault();
  });
  lb.node = n;
  return n;
}

function stepLightbox(d) {
  const p = lb.product;
  if (!p || p.imageCount < 2) return;
  lb.index = (lb.index + d + p.imageCount) % p.imageCount;
  drawLightbox();
}

function drawLightbox() {
  const n = lightboxNode();
  const p = lb.product;
  n.replaceChildren();
  const head = el('div', 'lb-head');
  head.append(el('span', 'lb-name', p.name), el('span', 'lb-sku', p.sku));
  const close = el('button', 'lb-close', 'KAPAT · ESC');
  close.type = 'button';
  close.addEventListener('click', closeLightbox);
  head.append(close);
  const stage = el('div', 'lb-stage');
  const img = el('img', 'lb-img');
  img.decoding = 'async';
  img.alt = `${p.name} — görsel ${lb.index + 1}`;
  stage.append(img);
  arrows(stage, p.imageCount, stepLightbox);
  n.append(head, stage);
  displayCatalogImage(stage, img, p, lb.index);
  if (p.imageCount > 1) {
    const strip = el('div', 'lb-strip');
    for (let i = 0; i < p.imageCount; i += 1) {
      const b = el('button', 'lb-thumb' + (i === lb.index ? ' current' : ''));
      b.type = 'button';
      b.setAttribute('aria-label', `görsel ${i + 1}`);
      const t = el('img');
      t.alt = '';
      resolveImage(p, i).then((src) => { if (src) t.src = src; });
      b.append(t);
      b.addEventListener('click', () => { lb.index = i; drawLightbox(); });
      strip.append(b);
    }
    n.append(strip);
  }
}

export function openLightbox(p, index = 0) {
  lb.product = p;
  lb.index = index;
  drawLightbox();
  lb.node.hidden = false;
  lb.node.querySelector('.lb-close').focus();
}

export function closeLightbox() {
  if (lb.node) lb.node.hidden = true;
}

// ---- the panel ----

let drawn = null;
let picIndex = 0;

function specRow(dl, label, value) {
  const row = el('div', 'spec-row');
  row.append(el('dt', null, label));
  const dd = el('dd');
  if (value instanceof Node) dd.append(value); else dd.textContent = value;
  row.append(dd);
  dl.append(row);
  return row;
}

function rendererRow(dl, p, v) {
  const skp = sketchupModel(p, v);
  const box = el('span', 'badges');
  const active = rendererFamily(hostHooks.maxRenderer());
  for (const r of modelRenderers(p, v)) {
    const b = el('span', 'badge', RENDERER_LABEL[r]);
    if (state.host !== 'sketchup' && active === r) {
      b.classList.add('active');
      b.title = "3ds Max'te aktif renderer — bu model aktarılır";
    }
    box.append(b);
  }
  if (skp) {
    const b = el('span', 'badge', 'SketchUp');
    if (state.host === 'sketchup') {
      b.classList.add('active');
      b.title = 'Hedef SketchUp — bu model aktarılır';
    } else {
      const size = sizeText(skp.size_mb);
      b.title = 'SketchUp modeli var' + (size ? ' · ' + size : '');
    }
    box.append(b);
  }
  if (box.childElementCount) specRow(dl, 'Renderer', box);
}

function chips(p) {
  const wrap = el('div', 'chips');
  for (const c of p.colors) {
    const chip = el('span', 'chip color');
    const found = window.TarnColors && typeof window.TarnColors.find === 'function' ? window.TarnColors.find(c) : null;
    if (found && found.hex) {
      const sw = el('span', 'swatch');
      sw.style.background = found.hex;
      chip.append(sw);
    }
    chip.append(document.createTextNode(c));
    wrap.append(chip);
  }
  for (const m of p.materials) wrap.append(el('span', 'chip', m));
  return wrap;
}

function variantChoiceNode(p, v) {
  const box = el('div', 'variant-choice');
  const groups = choiceGroups(p);
  const redraw = () => buildPanel();
  if (groups.length) {
    for (const g of groups) {
      const label = el('label', 'choice');
      label.append(el('span', 'choice-name', g.name));
      const sel = el('select');
      sel.dataset.group = g.id;
      if (g.required !== true) sel.append(new Option('Seçilmedi', ''));
      for (const val of g.values) sel.append(new Option(val.name, val.id));
      sel.value = v && !v.unavailable ? valueIn(g, v) : '';
      sel.addEventListener('change', () => {
        const match = matchVariant(p, v, g.id, sel.value);
        if (match) variantChoice.set(p.id, match.id);
        else toast('Kombinasyon bulunamadı', 'Bu seçenek için geçerli varyant yok.');
        redraw();
      });
      label.append(sel);
      box.append(label);
    }
  } else {
    const label = el('label', 'choice');
    label.append(el('span', 'choice-name', 'Varyant'));
    const sel = el('select');
    for (const x of p.variants) sel.append(new Option(x.name || x.id, x.id));
    if (v && !v.unavailable) sel.value = v.id;
    sel.addEventListener('change', () => { variantChoice.set(p.id, sel.value); redraw(); });
    label.append(sel);
    box.append(label);
  }
  return box;
}

function sendButton(p, v, cache) {
  const b = el('button', 'btn-primary send-btn');
  b.type = 'button';
  b.id = 'sendBtn';
  const running = hostHooks.transferSku();
  const toSketchup = state.host === 'sketchup';
  const disable = (label, tip) => {
    b.textContent = label;
    b.disabled = true;
    if (tip) b.title = tip;
  };
  if (running && running === p.sku) disable('Aktarılıyor…');
  else if (running) disable(hostHooks.importLabel(), 'Başka bir ürün aktarılıyor');
  else if (v && v.unavailable) disable('Varyant kullanılamıyor');
  else if (toSketchup && !sketchupModel(p, v)) disable('SketchUp modeli yok', 'Bu ürün henüz SketchUp için hazırlanmadı');
  else if (!toSketchup && G.MODE === 'offline' && cache.state !== 'cached' && !(v && v.model_path)) disable('Çevrimdışı — önbellekte değil');
  else b.textContent = hostHooks.importLabel();
  // The transfer ignores a press while one runs, so the button keeps its
  // action through redraws and works again once the transfer ends.
  b.addEventListener('click', () => {
    if (!b.disabled && hostHooks.send) hostHooks.send(p, v);
  });
  if (!toSketchup && !b.title) b.title = cacheNote(p, cache);
  return b;
}

// "Dosyayı göster (.max)": fetches the model when it is not in the cache yet,
// with the download's progress on the button (kept across redraws), then
// shows the file; the panel then reads the product's new cache state.
let fileFetch = null; // { sku, text } while a model is fetched for the file button
const FILE_LABEL = 'Dosyayı göster (.max)';

function fileButton(p, v) {
  const b = el('button', 'btn-ghost file-btn', FILE_LABEL);
  b.id = 'panelFileBtn';
  b.type = 'button';
  if (fileFetch) {
    b.disabled = true;
    if (fileFetch.sku === p.sku) b.textContent = fileFetch.text;
  }
  b.addEventListener('click', async () => {
    if (!hostHooks.fetchModel || fileFetch) return;
    const slug = state.brand ? state.brand.slug : '';
    const fetching = { sku: p.sku, text: 'Dosya hazırlanıyor…' };
    const show = (text) => {
      fetching.text = text;
      const now = $('#panelFileBtn');
      if (now && state.selected === p.sku) now.textContent = text;
    };
    fileFetch = fetching;
    b.disabled = true;
    show(fetching.text);
    let path = null;
    try {
      path = await hostHooks.fetchModel(p, v, { set: show });
    } catch (e) {
      toast('Dosya indirilemedi', errorText(e));
    }
    fileFetch = null;
    if (path) {
      await takeCacheState(slug, p);
      invoke('open_in_explorer', { path }).catch((e) => toast('Dosya gösterilemedi', errorText(e)));
    }
    if (state.selected === p.sku) buildPanel();
    else {
      const now = $('#panelFileBtn');
      if (now) now.disabled = false;
    }
  });
  return b;
}

// The product's cache state as the local catalogue now has it (after a
// download); its pictures and everything else stay.
async function takeCacheState(slug, p) {
  try {
    const fresh = (await readProducts(slug)).find((x) => x.id === p.id);
    if (fresh && state.brand && state.brand.slug === slug) {
      Object.assign(p, { state: fresh.state, cachedVersion: fresh.cachedVersion, cachedModels: fresh.cachedModels });
    }
  } catch {
    // the panel keeps the state it had
  }
}

function pictureStage(p) {
  const stage = el('div', 'panel-stage');
  const img = el('img', 'panel-img');
  img.alt = p.name;
  img.decoding = 'async';
  stage.append(img);
  const dots = el('div', 'pic-dots');
  const show = () => {
    displayCatalogImage(stage, img, p, picIndex);
    dots.querySelectorAll('.dot').forEach((d, i) => d.classList.toggle('current', i === picIndex));
  };
  if (p.imageCount > 1) {
    arrows(stage, p.imageCount, (d) => {
      picIndex = (picIndex + d + p.imageCount) % p.imageCount;
      show();
    });
    for (let i = 0; i < p.imageCount; i += 1) dots.append(el('span', 'dot'));
    stage.append(dots);
  }
  stage.addEventListener('click', () => openLightbox(p, picIndex));
  show();
  return stage;
}

export function buildPanel() {
  const body = $('#panelBody');
  const p = product();
  $('#panelEmpty').hidden = !!p;
  body.hidden = !p;
  if (!p) {
    drawn = null;
    body.replaceChildren();
    return;
  }
  // A redraw of the same product keeps the panel where the user left it;
  // another product starts at its top.
  const scroll = drawn === p.sku ? body.scrollTop : 0;
  if (drawn !== p.sku) {
    picIndex = 0;
    drawn = p.sku;
  }
  const v = currentVariant(p);
  const progress = hostHooks.progressNode(p.sku);
  body.replaceChildren();
  body.append(pictureStage(p));

  const head = el('div', 'panel-head');
  head.append(
    el('p', 'panel-kicker', [p.collection, p.category].filter(Boolean).join(' · ')),
    el('h2', 'panel-name', p.name),
    el('p', 'panel-sku', p.sku),
  );
  body.append(head);

  const dl = el('dl', 'specs');
  for (const [label, value] of specRows(p)) specRow(dl, label, value);
  rendererRow(dl, p, v);
  const cache = hostHooks.modelState(p, v);
  if (cache.state !== 'cached') specRow(dl, 'Durum', cache.state === 'update_available' ? 'güncelleme var' : 'bulutta');
  body.append(dl);

  if (p.colors.length || p.materials.length) body.append(chips(p));
  if (p.variants.length) body.append(variantChoiceNode(p, v));

  const actions = el('div', 'panel-actions');
  const fav = el('button', 'btn-ghost');
  fav.id = 'favoriteBtn';
  fav.type = 'button';
  const favId = v && !v.unavailable ? v.id : null;
  fav.textContent = hooks.isFavorite(p, favId) ? 'Favoride' : 'Favoriye ekle';
  fav.addEventListener('click', () => { if (hooks.toggleFavorite) Promise.resolve(hooks.toggleFavorite(p, favId, fav)).then(buildPanel, () => {}); });
  const proj = el('button', 'btn-ghost', 'Projeye ekle');
  proj.id = 'addProjectBtn';
  proj.type = 'button';
  proj.addEventListener('click', () => { if (hooks.pickProject) hooks.pickProject(p, favId); });
  if (v && v.unavailable) {
    for (const b of [fav, proj]) {
      b.disabled = true;
      b.title = 'Bu varyant artık katalogda kullanılamıyor';
    }
  }
  actions.append(fav, proj);
  body.append(actions);

  const strip = buildCompat(p, (id) => variantChoice.delete(id), (x) => { if (hooks.pickProject) hooks.pickProject(x, null); });
  if (strip) body.append(strip);

  // The running transfer's progress lines scroll with the panel, just above
  // the send row, which stays at the panel's foot.
  const progressSlot = el('div', 'panel-progress');
  if (progress) progressSlot.append(progress);
  const send = el('div', 'panel-send');
  send.append(sendButton(p, v, cache));
  const bar = hostHooks.downloadBar();
  if (bar) send.append(bar);
  send.append(fileButton(p, v));
  const folder = el('button', 'btn-ghost', 'İndirme konumunu değiştir');
  folder.id = 'dlDirBtn';
  folder.type = 'button';
  folder.title = 'İndirme konumu: ' + cacheDir.label;
  folder.addEventListener('click', async () => {
    if (await pickCacheDir()) buildPanel();
  });
  send.append(folder);
  if (state.role === 'admin' && typeof window.openPanelEdit === 'function') {
    const edit = el('button', 'btn-ghost edit-btn', 'Ürünü düzenle');
    edit.id = 'panelEditBtn';
    edit.type = 'button';
    edit.addEventListener('click', () => window.openPanelEdit(p.sku));
    send.append(edit);
  }
  body.append(progressSlot, send);
  body.scrollTop = scroll;
}

window.tarnPanel = Object.freeze({ hostHooks, variantChoice, buildPanel, openLightbox, closeLightbox, displayCatalogImage });
