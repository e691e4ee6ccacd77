// The collections console of the platform administrators: one brand's
// collections in the home page's order, each with its hero thumbnail and
// the buttons "Görsel", "Ad" and "Sil"; the add line with a pending hero
// choice; inline renaming; the delete question; and reordering by dragging
// rows with pointer events on the window (the web view's drag-and-drop
// events do not reach the page while the window accepts dropped files).
// After a change the home page, the main window's collection filter, the
// upload window's collection list and the hero pictures follow.
import {
  $, invoke, toast, render, openModal, closeModal, closeOnEscapeAndBackdrop, askConfirm,
} from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureWords, failureAfter } from '../frame/failure-text.js';
import { el, button } from '../frame/dom.js';
import { listLoad, loadBegun, loadAnswered, loadFailed, listView, listFailure, staleNote } from '../frame/list-load.js';
import { visibleName } from '../frame/file-paths.js';
import { open, has } from '../frame/router.js';
import {
  dragStarts, clampDragTop, slotIndex, sameOrder, reorderRows, hasHero, heroControlTexts, deleteQuestion,
  renameTarget, followRename, SLIDE_MS, SETTLE_MS, DRAG_EASING,
} from './collections-helpers.js';

// The chosen brand's rows in on-screen order, and the add line's hero: the
// picture checked and waiting for "Ekle", and the pick still being checked
// ({ path, done }: `done` settles "ok", "refused", "dropped" when a newer
// pick or "×" replaced it, or "reset" when the console opened anew). An add
// in progress.
let rows = [];
// The list's load: a failed one keeps the brand's last rows, marked.
const load = listLoad();
let pendingHero = null;
let heroCheck = null;
let adding = false;

const modal = () => $('#collAdmin');
const brandSelect = () => $('#collAdminBrand');
const chosenBrand = () => brandSelect().value || '';
const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

function showCollAdminError(message) {
  const e = $('#collAdminErr');
  e.textContent = failureWords(message).text;
  e.hidden = false;
}

function hideCollAdminError() {
  $('#collAdminErr').hidden = true;
}

// ---- the list and the home page ----

// When the console shows the active brand, the home page's list becomes the
// console's and the view is drawn again at once.
function syncActiveHomepageCollections() {
  if (!state.brand || state.brand.slug !== chosenBrand()) return;
  state.collections = rows.map((r) => ({ ...r }));
  render();
}

// The upload window's collection list, when it shows the same brand.
function followUploadWindow(slug) {
  if (has('reloadUploadCollections')) open('reloadUploadCollections', slug);
}

export async function loadCollAdminList() {
  hideCollAdminError();
  const slug = chosenBrand();
  const turn = loadBegun(load, slug || '');
  if (!slug) {
    loadAnswered(load, [], turn);
  } else {
    drawAddLine();
    let taken;
    try {
      const reply = await invoke('admin_list_collections', { brand: slug });
      taken = loadAnswered(load, Array.isArray(reply) ? reply.filter((r) => r && typeof r === 'object') : [], turn);
    } catch (err) {
      taken = loadFailed(load, err, turn);
    }
    // A load begun later (for this brand or another) draws its own answer.
    if (!taken) return;
  }
  rows = listView(load).rows;
  renderCollAdminList();
  // Only a list the server gave becomes the home page's.
  if (load.failure === null) syncActiveHomepageCollections();
}

// "Ekle" waits for the brand's list: a collection added to a list that is
// not known could repeat a name or land in an order nobody saw.
function drawAddLine() {
  const known = !load.loading && load.failure === null;
  const add = $('#collAdminAdd');
  if (!adding) add.disabled = !known;
  if (known) add.title = '';
  else add.title = load.loading ? 'Koleksiyonlar yükleniyor' : 'Koleksiyonlar yüklenemedi; önce listeyi yenileyin';
}

function heroThumb(c) {
  const texts = heroControlTexts(c);
  const thumb = el('button', 'cad-thumb');
  thumb.type = 'button';
  thumb.title = texts.title;
  thumb.setAttribute('aria-label', texts.title);
  const empty = el('span', 'cad-thumb-empty');
  empty.append(el('span', null, 'GÖRSEL'), el('span', null, 'YOK'));
  thumb.append(empty, el('span', 'cad-thumb-over', texts.overlay));
  thumb.addEventListener('click', () => uploadCollHero(c));
  if (hasHero(c)) {
    invoke('ensure_collection_hero', { heroImagePath: c.hero_image_path }).then((path) => {
      if (typeof path !== 'string' || !path || !thumb.isConnected || !has('heroSrc')) return;
      const img = el('img', 'cad-thumb-img');
      img.alt = '';
      img.addEventListener('load', () => empty.remove());
      img.addEventListener('error', () => img.remove());
      img.src = open('heroSrc', path);
      thumb.prepend(img);
    }, () => {});
  }
  return thumb;
}

function collRow(c) {
  const row = el('div', 'cad-row');
  row.dataset.id = c.id;
  const handle = el('span', 'cad-handle', '⠿⠿');
  handle.title = 'Sürükleyerek sırala';
  handle.setAttribute('aria-hidden', 'true');
  const name = el('span', 'cad-name', c.name);
  const actions = el('span', 'cad-actions');
  const hero = button('Görsel', 'btn-mini cad-hero', () => uploadCollHero(c));
  hero.title = heroControlTexts(c).title;
  actions.append(hero, button('Ad', 'btn-mini', () => startRename(row, c)),
    button('Sil', 'btn-mini cad-del', () => deleteColl(c)));
  row.append(handle, heroThumb(c), name, actions);
  return row;
}

export function renderCollAdminList() {
  const list = $('#collAdminList');
  list.replaceChildren();
  drawAddLine();
  const view = listView(load);
  if (view.kind === 'loading') return;
  if (view.kind === 'failed') {
    list.append(listFailure('Koleksiyonlar yüklenemedi', view.failure, loadCollAdminList));
    return;
  }
  if (view.kind === 'stale') list.append(staleNote('Koleksiyonlar yenilenemedi', view.failure, loadCollAdminList));
  if (rows.length === 0) {
    list.append(el('p', 'cad-empty', 'Bu markada henüz koleksiyon yok.'));
    return;
  }
  for (const c of rows) list.append(collRow(c));
  for (const id of heroUploads) drawHeroBusy(id);
}

// ---- hero pictures ----

async function pickImage() {
  try {
    const path = await invoke('pick_image_file');
    return typeof path === 'string' && path ? path : null;
  } catch (err) {
    showCollAdminError(errorText(err));
    return null;
  }
}

// Uploads a hero for the collection; a new picture shows at once, as the
// hero's cached address is dropped and the revision raised.
async function sendHero(brand, collectionId, imagePath) {
  await invoke('admin_upload_collection_hero', { brand, collectionId, imagePath });
  if (has('heroChanged')) open('heroChanged', collectionId);
}

// The row's "Görsel" runs one upload at a time and says so while it runs;
// the brand is the one the row was drawn for.
const heroUploads = new Set();

async function uploadCollHero(c) {
  if (heroUploads.has(c.id)) return;
  const slug = chosenBrand();
  const path = await pickImage();
  if (!path || heroUploads.has(c.id)) return;
  heroUploads.add(c.id);
  drawHeroBusy(c.id);
  try {
    await sendHero(slug, c.id, path);
  } catch (err) {
    showCollAdminError(errorText(err));
    return;
  } finally {
    heroUploads.delete(c.id);
    drawHeroBusy(c.id);
  }
  toast('Hero görseli güncellendi', c.name);
  await loadCollAdminList();
}

// The row's hero controls while its upload runs: "Görsel yükleniyor…", both
// disabled.
function drawHeroBusy(id) {
  const row = [...$('#collAdminList').querySelectorAll('.cad-row')].find((r) => r.dataset.id === id);
  if (!row) return;
  const busy = heroUploads.has(id);
  const hero = row.querySelector('.cad-hero');
  if (hero) {
    hero.disabled = busy;
    hero.textContent = busy ? 'Görsel yükleniyor…' : 'Görsel';
  }
  const thumb = row.querySelector('.cad-thumb');
  if (thumb) {
    thumb.disabled = busy;
    thumb.classList.toggle('busy', busy);
  }
}

// The line under the add line: the picture chosen, or the one being
// checked.
function drawPendingHero() {
  const path = heroCheck ? heroCheck.path : pendingHero;
  $('#collAdminPending').hidden = !path;
  $('#collAdminPending').classList.toggle('checking', !!heroCheck);
  $('#collAdminPendingLabel').textContent = heroCheck ? 'Görsel denetleniyor…' : 'Seçilen görsel:';
  $('#collAdminPendingPath').textContent = path ? visibleName(path) : '';
}

function dropHeroCheck(why = 'dropped') {
  const check = heroCheck;
  heroCheck = null;
  if (check) check.settle(why);
}

function clearPendingHero(why) {
  dropHeroCheck(why);
  pendingHero = null;
  drawPendingHero();
}

async function choosePendingHero() {
  hideCollAdminError();
  const path = await pickImage();
  if (!path) return;
  // Checked now, so that a file that is no picture never waits to be sent
  // after its collection was created. A large picture takes a while: the
  // line says so, and "Ekle" waits for the answer.
  dropHeroCheck();
  pendingHero = null;
  const check = { path };
  check.done = new Promise((resolve) => { check.settle = resolve; });
  heroCheck = check;
  drawPendingHero();
  let refusal = null;
  try {
    await invoke('admin_check_collection_hero', { imagePath: path });
  } catch (err) {
    refusal = errorText(err);
  }
  if (heroCheck !== check) return;
  heroCheck = null;
  if (refusal === null) pendingHero = path;
  else showCollAdminError('Görsel seçilemedi: ' + refusal);
  drawPendingHero();
  check.settle(refusal === null ? 'ok' : 'refused');
}

// ---- add, rename, delete ----

async function addColl() {
  if (adding) return;
  hideCollAdminError();
  const input = $('#collAdminName');
  const name = input.value.trim();
  if (!name) {
    showCollAdminError('Koleksiyon adı gerekli');
    return;
  }
  const btn = $('#collAdminAdd');
  const slug = chosenBrand();
  adding = true;
  btn.disabled = true;
  try {
    // A picture still being checked is waited for: the collection is made
    // with it, or, when it is refused (the line says why) or the add line
    // was reset meanwhile, not at all.
    while (heroCheck) {
      btn.textContent = 'Görsel denetleniyor…';
      const outcome = await heroCheck.done;
      if (outcome === 'refused' || outcome === 'reset') return;
    }
    const hero = pendingHero;
    btn.textContent = 'Ekleniyor…';
    const created = await invoke('admin_create_collection', { brand: slug, name });
    let heroError = null;
    if (hero) {
      if (created && typeof created.id === 'string' && created.id) {
        btn.textContent = 'Görsel yükleniyor…';
        try {
          await sendHero(slug, created.id, hero);
        } catch (err) {
          heroError = errorText(err);
        }
      } else {
        heroError = 'sunucu koleksiyonun kimliğini döndürmedi';
      }
    }
    // What was typed or picked meanwhile stays for the next add.
    if (input.value.trim() === name) input.value = '';
    if (hero && pendingHero === hero) clearPendingHero();
    await loadCollAdminList();
    followUploadWindow(slug);
    // The new row is brought into view and marked for a moment: the list
    // is in its order, the new one often below the part shown.
    const added = created && typeof created.id === 'string'
      ? [...$('#collAdminList').querySelectorAll('.cad-row')].find((r) => r.dataset.id === created.id) : null;
    if (added) {
      added.scrollIntoView({ block: 'nearest' });
      added.classList.add('just-added');
      setTimeout(() => added.classList.remove('just-added'), 2400);
    }
    if (heroError !== null) showCollAdminError('Koleksiyon eklendi ama görsel yüklenemedi: ' + heroError);
    else toast('Koleksiyon eklendi', name);
  } catch (err) {
    showCollAdminError(errorText(err));
  } finally {
    adding = false;
    btn.textContent = 'Ekle';
    drawAddLine();
  }
}

function startRename(row, c) {
  const nameEl = row.querySelector('.cad-name');
  if (!nameEl || row.querySelector('.cad-rename')) return;
  const field = el('input', 'cad-rename');
  field.type = 'text';
  field.maxLength = 80;
  field.value = c.name;
  field.setAttribute('aria-label', 'Koleksiyon adı');
  nameEl.replaceWith(field);
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    const label = el('span', 'cad-name', c.name);
    if (field.isConnected) field.replaceWith(label);
    if (commit) commitRename(c, field.value, label);
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      // Ends the edit only; the console stays open.
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    }
  });
  field.addEventListener('blur', () => finish(true));
  field.focus();
  field.select();
}

async function commitRename(c, typed, label) {
  const name = renameTarget(c.name, typed);
  if (!name) return;
  const slug = chosenBrand();
  try {
    await invoke('admin_rename_collection', { collectionId: c.id, name });
  } catch (err) {
    showCollAdminError(errorText(err));
    return;
  }
  const old = c.name;
  c.name = name;
  label.textContent = name;
  const row = rows.find((r) => r.id === c.id);
  if (row) row.name = name;
  if (state.brand && state.brand.slug === slug) {
    followRename(state, old, name);
    if (has('syncBrand')) Promise.resolve(open('syncBrand', slug)).catch((e) => console.error(e));
  }
  syncActiveHomepageCollections();
  followUploadWindow(slug);
}

async function deleteColl(c) {
  const yes = await askConfirm(deleteQuestion(c.name), { ok: 'Sil', cancel: 'Vazgeç', danger: true });
  if (!yes) return;
  try {
    await invoke('admin_delete_collection', { collectionId: c.id });
  } catch (err) {
    showCollAdminError(errorText(err));
    return;
  }
  rows = rows.filter((r) => r.id !== c.id);
  renderCollAdminList();
  syncActiveHomepageCollections();
  followUploadWindow(chosenBrand());
  // The list read again also rewrites the brand's local copy.
  await loadCollAdminList();
}

// ---- reordering by dragging ----

// Told when the brand's collections, read again just before an order is
// written, are no longer the ones (or in the order) the console showed.
export const ORDER_MOVED_TEXT = 'Sıralama kaydedilmedi: koleksiyonların sırası ya da listesi, bu pencerede '
  + 'gösterilenden sonra başka bir oturumda değiştirildi. Güncel sıra gösteriliyor; yeniden sürükleyebilirsiniz.';

// One order save at a time: the next one's read comes after the previous
// one's writes.
let orderSaving = Promise.resolve();

async function saveCollOrder() {
  const slug = chosenBrand();
  // The order the console showed before this drag: the back end's as last
  // read or written by this console.
  const shown = rows.map((r) => r.id);
  const ids = [...$('#collAdminList').querySelectorAll('.cad-row')].map((r) => r.dataset.id);
  rows = reorderRows(rows, ids);
  const previous = orderSaving;
  let done;
  orderSaving = new Promise((resolve) => { done = resolve; });
  try {
    await previous;
    // The table has no guard of its own: the collections are read again
    // and the order is written only when nobody changed them since they were
    // shown (a change landing between this read and the writes still goes
    // unseen).
    let now;
    try {
      now = await invoke('admin_list_collections', { brand: slug });
    } catch (err) {
      // The rows return to the back end's order; the reason stays shown.
      await loadCollAdminList();
      showCollAdminError(failureAfter('Sıralama kaydedilemedi', err));
      return;
    }
    if (!Array.isArray(now) || !sameOrder(now.map((c) => c && c.id), shown)) {
      await loadCollAdminList();
      showCollAdminError(ORDER_MOVED_TEXT);
      return;
    }
    try {
      await invoke('admin_reorder_collections', { brand: slug, orderedIds: ids });
    } catch (err) {
      // The rows return to the back end's order; the reason stays shown.
      await loadCollAdminList();
      showCollAdminError(failureAfter('Sıralama kaydedilemedi', err));
      return;
    }
    hideCollAdminError();
    syncActiveHomepageCollections();
  } finally {
    done();
  }
}

function animate(node, from, ms) {
  node.style.transition = 'none';
  node.style.transform = `translateY(${from}px)`;
  void node.offsetHeight; // the start position is laid out before the transition
  node.style.transition = `transform ${ms}ms ${DRAG_EASING}`;
  node.style.transform = '';
  const clear = () => {
    node.style.transition = '';
    node.removeEventListener('transitionend', clear);
  };
  node.addEventListener('transitionend', clear);
}

function startCollDrag(row, downEvent) {
  const list = $('#collAdminList');
  const onHandle = !!downEvent.target.closest('.cad-handle');
  const startX = downEvent.clientX;
  const startY = downEvent.clientY;
  const startIds = rows.map((r) => r.id);
  let drag = null;

  const begin = () => {
    const all = [...list.querySelectorAll('.cad-row')];
    const first = all[0];
    const last = all[all.length - 1];
    drag = {
      top0: row.offsetTop,
      first: first.offsetTop,
      last: last.offsetTop + last.offsetHeight,
      height: row.offsetHeight,
      top: row.offsetTop,
    };
    row.classList.add('dragging');
    document.documentElement.classList.add('coll-sorting');
  };

  const place = () => {
    const others = [...list.querySelectorAll('.cad-row')].filter((r) => r !== row);
    const centre = drag.top + drag.height / 2;
    const slot = slotIndex(centre, others.map((r) => r.offsetTop + r.offsetHeight / 2));
    const current = [...list.querySelectorAll('.cad-row')].indexOf(row);
    if (slot !== current) {
      const before = new Map(others.map((r) => [r, r.offsetTop]));
      list.insertBefore(row, others[slot] || null);
      if (!reducedMotion()) {
        for (const r of others) {
          const delta = before.get(r) - r.offsetTop;
          if (delta) animate(r, delta, SLIDE_MS);
        }
      }
    }
    row.style.transform = `translateY(${drag.top - row.offsetTop}px)`;
  };

  const move = (e) => {
    if (!drag) {
      if (!dragStarts(onHandle, e.clientX - startX, e.clientY - startY)) return;
      begin();
    }
    e.preventDefault();
    drag.top = clampDragTop(drag.top0 + (e.clientY - startY), drag.first, drag.last, drag.height);
    place();
  };

  const end = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
    if (!drag) return;
    row.classList.remove('dragging');
    document.documentElement.classList.remove('coll-sorting');
    const offset = drag.top - row.offsetTop;
    row.style.transform = '';
    if (offset && !reducedMotion()) animate(row, offset, SETTLE_MS);
    const ids = [...list.querySelectorAll('.cad-row')].map((r) => r.dataset.id);
    if (!sameOrder(ids, startIds)) saveCollOrder();
  };

  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
  if (onHandle) {
    downEvent.preventDefault();
    begin();
  }
}

function listenForDrags() {
  $('#collAdminList').addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !e.isPrimary) return;
    if (e.target.closest('button, input, select, textarea, .cad-thumb')) return;
    const row = e.target.closest('.cad-row');
    // An order saved from a list that could not be refreshed could drop
    // what the server has that it lacks.
    if (row && load.failure === null) startCollDrag(row, e);
  });
}

// ---- open and close ----

export async function openCollAdmin() {
  clearPendingHero('reset');
  $('#collAdminName').value = '';
  hideCollAdminError();
  const select = brandSelect();
  if (state.brand && [...select.options].some((o) => o.value === state.brand.slug)) select.value = state.brand.slug;
  rows = [];
  $('#collAdminList').replaceChildren();
  openModal(modal());
  await loadCollAdminList();
}

function closeCollAdmin() {
  closeModal(modal());
}

export function setupCollAdmin() {
  $('#collAdminBtn').addEventListener('click', openCollAdmin);
  $('#collAdminClose').addEventListener('click', closeCollAdmin);
  brandSelect().addEventListener('change', loadCollAdminList);
  $('#collAdminAdd').addEventListener('click', addColl);
  $('#collAdminName').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addColl();
    }
  });
  $('#collAdminHeroPick').addEventListener('click', choosePendingHero);
  $('#collAdminPendingClear').addEventListener('click', () => clearPendingHero());
  listenForDrags();
  closeOnEscapeAndBackdrop(modal(), closeCollAdmin);
}
