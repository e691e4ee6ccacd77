// The workspace views of the main grid (the project list, one project, the
// favourites), the rail's workspace group, the list tabs, the project
// toolbar and description, the cards' workspace parts (batch ticks, item
// footers, placeholder cards, ordering by buttons and by drag), the
// favourite toggle, and the hooks that the library's grid and product panel
// call. Texts from the back end and users are set as text.
import { el } from '../frame/dom.js';
import { listFailure } from '../frame/list-load.js';
import { $, toast, render, askChoice, events, closeModal, isModalOpenOrOpening } from '../frame/frame.js';
import { state, activeCatalogAbsent } from '../frame/state.js';
import { CATALOG_SYNCED_EVENT } from '../frame/catalog-fetch.js';
import {
  CATALOG_ABSENT_TEXT, itemBrandElsewhere, itemAbsentCatalogs, UNKNOWN_ORIGINS,
} from '../frame/item-catalogs.js';
import { errorText, storedFlag, storeFlag } from '../frame/helpers.js';
import { open, has } from '../frame/router.js';
import {
  ws, batchSelection, loadWorkspace, reloadOrToast, runAction, workspaceWritable, projectEditable,
  orderedProjectItems, isVariantFavorite, isFavorite, favoritesOf, selectedVariant, currentProject, productById,
  workspaceEmpty, drawBadge, updateWorkspaceCounts, setupConflict, readShownProject, projectItemsUnknown,
  keepOpenProjectInSight, settleProjectNavStop,
} from './core.js';
import { openProjectPicker, openProjectCreate, openProjectRename, openProjectItemEdit, setupModals } from './modals.js';
import {
  projectsInMode, isDeleted, swapOrder, orderAfterDrag, itemLine, placeholderLine, itemMatchesSearch, projectItemCount,
  cardHeart,
} from './rules.js';

const WORKSPACE_VIEWS = ['projects', 'project', 'favorites'];
export const RELOAD_MS = 30000;
const WAITING_CHANGES_QUEUED_EVENT = 'workspace-changes-queued';
export const DRAG_THRESHOLD_PX = 6;

function button(className, text, title) {
  const b = el('button', className, text);
  b.type = 'button';
  if (title) {
    b.title = title;
    b.setAttribute('aria-label', title);
  }
  return b;
}

const library = () => window.tarnLibrary;
const openItems = () => state.workspace.items.filter((i) => i.project_id === state.projectId);
// The products of the open project's items, found once for the items held
// (the product filter asks for each product of the catalogue).
let openProducts = { items: null, projectId: null, ids: new Set() };
function openProductIds() {
  const { items } = state.workspace;
  if (openProducts.items !== items || openProducts.projectId !== state.projectId) {
    openProducts = { items, projectId: state.projectId, ids: new Set(openItems().map((i) => i.product_id)) };
  }
  return openProducts.ids;
}
// The open project's items drawn as placeholder cards: those whose product
// is not in the loaded catalogue and that the search text finds.
const shownMissing = (item, q = state.q) => !productById(item.product_id) && itemMatchesSearch(item, q);
const variantOf = (p, id) => (id ? p.variants.find((v) => v.id === id) || null : null);

// ---- switching views ----

export function showWorkspaceView(view, projectId = null) {
  if ((view === 'project' || view === 'projects') && window.tarnPeek && typeof window.tarnPeek.cancel === 'function') {
    window.tarnPeek.cancel();
  }
  const next = view === 'project' ? projectId : null;
  if (next !== state.projectId) batchSelection.clear();
  state.view = view;
  state.projectId = next;
  state.selected = null;
  state.collection = 'all';
  state.category = 'all';
  state.q = '';
  $('#q').value = '';
  // A project's items come first from this computer, drawn as soon as they
  // are read (asked before the view is drawn, so that the read goes on
  // meanwhile); the load brings what changed on the server.
  if (view === 'project') readShownProject();
  render();
  $('#main').scrollTop = 0;
  return reloadOrToast();
}

// ---- favourites ----

export async function toggleFavorite(p, variantId, btn = null) {
  if (!workspaceWritable()) {
    toast('Favori değiştirilemedi', 'Önce çalışma alanını yükleyin veya çakışmayı çözün.');
    return;
  }
  const vid = variantId === undefined ? selectedVariant(p)?.id ?? null : variantId;
  const enabled = !isVariantFavorite(p, vid);
  const v = variantOf(p, vid);
  await runAction({
    kind: 'favorite_set',
    payload: {
      product_id: p.id, variant_id: vid, enabled, snapshot_sku: p.sku, snapshot_name: p.name,
      snapshot_brand: state.brand ? state.brand.name : null, snapshot_variant: v ? v.name || null : null,
    },
    button: btn,
    ok: [enabled ? 'Favorilere eklendi' : 'Favorilerden çıkarıldı', p.name],
    failTitle: 'Favori güncellenemedi',
  });
  render();
}

// ---- ordering ----

function saveProjectOrder(ids) {
  return runAction({
    kind: 'items_reorder',
    payload: { project_id: state.projectId, item_ids: ids },
    failTitle: 'Sıralama kaydedilemedi',
    onFail: () => render(),
  });
}

export function moveProjectItem(itemId, dir) {
  const ids = swapOrder(orderedProjectItems().map((i) => i.id), itemId, dir);
  if (ids) saveProjectOrder(ids);
}

const cardIds = (grid) => [...grid.querySelectorAll(':scope > [data-item-id]')].map((c) => c.dataset.itemId);
const NO_DRAG = 'input, select, textarea, .card-heart, .ws-pick, .ws-item-foot, .ws-ph-actions, .ws-ph-switch';

// Reorders the open project's cards by dragging `card`: a press that moves
// 6 px becomes a drag, the card goes before or after the card under the
// pointer, and the release saves the project's whole order when it changed.
export function attachProjectDrag(card, item) {
  card.dataset.itemId = item.id;
  card.classList.add('ws-draggable');
  card.addEventListener('dragstart', (e) => e.preventDefault());
  card.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !e.isPrimary || e.target.closest(NO_DRAG)) return;
    const grid = card.parentElement;
    if (!grid) return;
    const before = cardIds(grid);
    const all = orderedProjectItems().map((i) => i.id);
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    const move = (ev) => {
      if (!dragging) {
        if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < DRAG_THRESHOLD_PX) return;
        dragging = true;
        card.classList.add('dragging');
      }
      ev.preventDefault();
      for (const other of grid.querySelectorAll(':scope > [data-item-id]')) {
        if (other === card) continue;
        const r = other.getBoundingClientRect();
        if (ev.clientX < r.left || ev.clientX > r.right || ev.clientY < r.top || ev.clientY > r.bottom) continue;
        if (ev.clientX < r.left + r.width / 2) other.before(card);
        else other.after(card);
        break;
      }
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      if (!dragging) return;
      card.classList.remove('dragging');
      const swallow = (ev) => {
        ev.stopPropagation();
        ev.preventDefault();
      };
      window.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
      const after = cardIds(grid);
      if (after.join('\n') === before.join('\n')) return;
      const ids = orderAfterDrag(all, after);
      if (ids) saveProjectOrder(ids);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  });
}

// ---- cards ----

function removeItem(item, btn) {
  return runAction({ kind: 'item_remove', payload: { item_id: item.id }, button: btn, failTitle: 'Ürün çıkarılamadı' })
    .then(() => render());
}

// ↑, ↓ and the item's own buttons, disabled unless the project is editable.
function itemButtons(item, editLabel, editable = projectEditable()) {
  const up = button('ws-mini', '↑', 'Ürünü yukarı taşı');
  const down = button('ws-mini', '↓', 'Ürünü aşağı taşı');
  const edit = button('ws-mini', editLabel);
  const remove = button('ws-mini', 'Çıkar');
  up.addEventListener('click', (e) => { e.stopPropagation(); moveProjectItem(item.id, -1); });
  down.addEventListener('click', (e) => { e.stopPropagation(); moveProjectItem(item.id, 1); });
  edit.addEventListener('click', (e) => { e.stopPropagation(); openProjectItemEdit(item); });
  remove.addEventListener('click', (e) => { e.stopPropagation(); removeItem(item, remove); });
  for (const b of [up, down, edit, remove]) b.disabled = !editable;
  return [up, down, edit, remove];
}

function setPicked(card, itemId, box) {
  const on = batchSelection.has(itemId);
  card.classList.toggle('picked', on);
  card.setAttribute('aria-pressed', on ? 'true' : 'false');
  box.checked = on;
}

// The cards of the last drawing of the project or favourites view, by item
// (or favourite): the card, the product and catalogue list it was made from
// and a text of everything else it shows. A drawing keeps a card whose text
// and product are the same and that is still in the grid, so a change or a
// load redraws only the cards it changed.
let drawnCards = new Map();

// What every card of one drawing of the project view reads: the open
// project's items in order, grouped by product and variant (a card's footer
// lists its group), and whether the items may be edited and dragged. Made
// once for a drawing instead of for each card.
const groupKey = (productId, variantId) => JSON.stringify([productId, variantId ?? null]);
let drawing = null;
function projectDrawing() {
  const items = orderedProjectItems();
  const groups = new Map();
  for (const item of items) {
    const k = groupKey(item.product_id, item.variant_id);
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(item);
  }
  return {
    items, groups, byId: new Map(items.map((i) => [i.id, i])), texts: new Map(),
    editable: projectEditable(), draggable: workspaceWritable() && currentProject()?.status === 'active',
  };
}

// The project view's parts of a product card: the batch tick, the footer of
// the project's items of this product and variant, and the drag.
function decorateCard(card, p, variantId, itemId) {
  if (state.view !== 'project' || !itemId) return;
  const d = drawing || projectDrawing();
  card.dataset.itemId = itemId;
  const label = el('label', 'ws-pick');
  const box = el('input');
  box.type = 'checkbox';
  box.setAttribute('aria-label', p.name + ' toplu aktarım için seç');
  label.append(box);
  box.addEventListener('click', (e) => e.stopPropagation());
  label.addEventListener('click', (e) => e.stopPropagation());
  box.addEventListener('change', () => {
    if (box.checked) batchSelection.add(itemId);
    else batchSelection.delete(itemId);
    setPicked(card, itemId, box);
  });
  card.append(label);
  setPicked(card, itemId, box);
  card.__wsPick = box;

  const foot = el('div', 'ws-item-foot');
  for (const item of d.groups.get(groupKey(p.id, variantId)) || []) {
    const row = el('div', 'ws-item-row');
    const v = variantOf(p, item.variant_id);
    const line = el('span', 'ws-item-line', itemLine(item, v ? v.name : null));
    if (item.note) line.title = item.note;
    row.append(line, ...itemButtons(item, 'Düzenle', d.editable));
    foot.append(row);
  }
  foot.addEventListener('click', (e) => e.stopPropagation());
  card.append(foot);
  const item = d.byId.get(itemId);
  if (item && d.draggable) attachProjectDrag(card, item);
}

// A click on a card of the project view ticks it for a batch transfer instead
// of opening the panel.
function cardClick(card, p, variantId, itemId) {
  if (state.view !== 'project' || !itemId) return false;
  if (batchSelection.has(itemId)) batchSelection.delete(itemId);
  else batchSelection.add(itemId);
  if (card.__wsPick) setPicked(card, itemId, card.__wsPick);
  return true;
}

// ---- items of other brands ----

// Where the open project's missing items lie, found once per active brand in
// the other brands' local catalogues, and which of those catalogues were
// never brought to this computer (a brand's catalogue without products is
// here all the same). They change when a synchronisation brings a catalogue
// in (an export's, a brand entered, an administrator's upload): the back end
// says so (`catalog-synced`) and they are read again; so they are when the
// brand list changes (a brand renamed, an access ended). The placeholder
// cards on screen are drawn again once they are known.
const elsewhere = {
  brand: null, brands: null, ready: false, located: new Map(), absentSlugs: new Set(), origins: UNKNOWN_ORIGINS, run: 0,
};

function redrawPlaceholders() {
  const olds = document.querySelectorAll('#grid > .ws-placeholder');
  if (olds.length === 0) return;
  drawing = projectDrawing();
  try {
    for (const old of olds) {
      const item = drawing.byId.get(old.dataset.itemId);
      if (!item) continue;
      const card = makeUnavailableProjectCard(item);
      old.replaceWith(card);
      // The next drawing keeps it as it keeps the cards it made.
      const key = 'missing:' + item.id;
      if (drawnCards.get(key)?.card === old) drawnCards.set(key, { card, product: null, brands: state.brands, text: placeholderText(item, drawing) });
    }
  } finally {
    drawing = null;
  }
}

async function readElsewhere(active) {
  const { found, absentSlugs, origins } = await open('catalogStanding', active);
  return { located: new Map([...found].map(([id, hit]) => [id, hit.slug])), absentSlugs, origins: origins || UNKNOWN_ORIGINS };
}

// `again`: read once more for the same active brand (a catalogue came in);
// the marks on screen stay until the new ones are known.
function locateElsewhere(again = false) {
  const active = state.brand ? state.brand.slug : null;
  if (elsewhere.brand === active && elsewhere.brands === state.brands && !again) return;
  const run = ++elsewhere.run;
  elsewhere.brands = state.brands;
  if (elsewhere.brand !== active) {
    Object.assign(elsewhere, {
      brand: active, ready: false, located: new Map(), absentSlugs: new Set(), origins: UNKNOWN_ORIGINS,
    });
  }
  const done = (found) => {
    if (elsewhere.run !== run) return;
    Object.assign(elsewhere, { ready: true }, found || {});
    if (state.view === 'project') redrawPlaceholders();
  };
  if (!has('catalogStanding')) {
    elsewhere.ready = true;
    return;
  }
  Promise.resolve().then(() => readElsewhere(active)).then(done, () => done(null));
}

// An export has just decided, from the catalogues on this computer, what
// each item is: the marks are read again, so that the cards say what the
// export wrote also when a catalogue came without an event of this copy's
// (another copy of the program on this data folder brought it in).
export function readOtherCatalogsAgain() {
  const active = state.brand ? state.brand.slug : null;
  if (elsewhere.brand === active) locateElsewhere(true);
}

// A synchronisation of another brand than the open one stored its catalogue:
// the marks follow (the open brand's products are the grid's own).
function catalogSynced(payload) {
  const slug = payload && typeof payload === 'object' ? payload.brand : null;
  const active = state.brand ? state.brand.slug : null;
  if (typeof slug !== 'string' || slug === active || elsewhere.brand !== active) return;
  locateElsewhere(true);
}

// Enters the brand whose catalogue holds the item and shows the same project
// there with the item's product open.
async function switchToItemBrand(brand, item) {
  const projectId = state.projectId;
  try {
    await open('enterBrandWithSplash', brand.slug);
  } catch (e) {
    toast('Marka açılamadı', errorText(e));
    return;
  }
  if (!state.brand || state.brand.slug !== brand.slug) return;
  await showWorkspaceView('project', projectId);
  // A brand opened for the first time on this computer brings its
  // catalogue with its synchronisation.
  if (!productById(item.product_id) && has('catalogSettled')) await open('catalogSettled', brand.slug);
  if (!state.brand || state.brand.slug !== brand.slug) return;
  const p = productById(item.product_id);
  if (!p) return;
  const choice = window.tarnPanel && window.tarnPanel.variantChoice;
  if (choice && item.variant_id) choice.set(p.id, item.variant_id);
  open('selectProduct', p.sku);
}

// The card of an item whose product is not in the loaded catalogue: in
// another brand's catalogue that the user may open (with the switch to that
// brand), possibly in a catalogue not on this computer yet (with the switch
// when only one brand's is missing), or out of reach (no access, or removed).
export function makeUnavailableProjectCard(item) {
  locateElsewhere();
  const activeSlug = state.brand ? state.brand.slug : null;
  // The open brand's catalogue counts too when it is not here either.
  const absentSlugs = activeCatalogAbsent() ? new Set([...elsewhere.absentSlugs, activeSlug]) : elsewhere.absentSlugs;
  const where = { brands: state.brands, activeSlug, located: elsewhere.located, absentSlugs, origins: elsewhere.origins };
  const found = elsewhere.ready ? itemBrandElsewhere(item, where) : null;
  const absent = elsewhere.ready && !found ? itemAbsentCatalogs(item, where) : [];
  // The switch leads into a brand whose catalogue may hold the item: never
  // into one that is here without it, nor into the open one.
  const brand = found || (absent.length === 1 && absent[0].slug !== activeSlug ? absent[0] : null);
  const card = el('div', 'card ws-placeholder' + (brand ? ' ws-elsewhere' : ''));
  card.append(el('div', 'card-pic ws-ph-pic'));
  let line = 'Katalog erişimi yok · model açılamaz';
  if (!elsewhere.ready) line = 'Katalog denetleniyor…';
  else if (found) line = found.name + ' kataloğunda';
  else if (absent.length) line = CATALOG_ABSENT_TEXT;
  card.append(el('div', 'card-coll', line));
  card.append(el('div', 'card-name', item.snapshot_name || item.snapshot_sku || 'Ürün'));
  card.append(el('div', 'card-dims', placeholderLine(item)));
  if (brand) {
    const go = button('btn-ghost ws-ph-switch', brand.name + ' markasına geç');
    go.title = found ? 'Ürünü açmak için ' + brand.name + ' kataloğuna geçin' : 'Ürün ' + brand.name + ' kataloğunda olabilir';
    go.addEventListener('click', (e) => {
      e.stopPropagation();
      switchToItemBrand(brand, item);
    });
    card.append(go);
  }
  const actions = el('div', 'ws-ph-actions');
  actions.append(...itemButtons(item, 'Adet / not', drawing ? drawing.editable : projectEditable()));
  card.append(actions);
  if (item.note) card.append(el('div', 'ws-ph-note', item.note));
  if (drawing ? drawing.draggable : workspaceWritable() && currentProject()?.status === 'active') attachProjectDrag(card, item);
  else card.dataset.itemId = item.id;
  return card;
}

// Until the first load has answered, the lists are not known yet: the
// waiting state stands in for them (not "no projects").
const firstLoadRunning = () => !ws.loadedOnce && !!ws.loading;
function waitingBox(title = 'Çalışma alanı yükleniyor…') {
  const box = el('div', 'ws-empty-list ws-waiting');
  box.append(el('h3', 'ws-empty-title', title),
    workspaceEmpty('Sunucu yanıt vermezse bu bilgisayardaki kopya gösterilecek.'));
  return box;
}

// A first load that failed: the lists are not known, so none is drawn,
// and never as empty. After a failed reload the last loaded lists stay,
// marked by the badge, but an empty one is no "nothing here" either.
const firstLoadFailed = () => !ws.loadedOnce && !ws.loading && ws.failure !== null;
const failedOver = (empty) => firstLoadFailed() || (ws.loadedOnce && ws.failure !== null && empty);
function failedBox(what) {
  return listFailure(what, ws.failure, () => loadWorkspace(), 'ws-failed');
}

// What stands in for the project and favourites views while their lists
// are not known (loading, or the first load failed), or null.
function unknownWorkspaceBox() {
  if (state.view !== 'project' && state.view !== 'favorites') return null;
  if (firstLoadRunning()) return waitingBox();
  // The open project's items are being read: not "an empty project".
  if (projectItemsUnknown() && !ws.failure) return waitingBox('Proje yükleniyor…');
  const favourites = state.view === 'favorites';
  const empty = favourites ? state.workspace.favorites.length === 0 : orderedProjectItems().length === 0;
  if (failedOver(empty)) return failedBox(favourites ? 'Favoriler yüklenemedi' : 'Proje yüklenemedi');
  return null;
}

// What a placeholder card shows besides the catalogue list: the item, the
// buttons' state, the open brand and what is known of the other catalogues.
const placeholderText = (item, d) => JSON.stringify([item, d.editable, d.draggable, state.brand ? state.brand.slug : null,
  activeCatalogAbsent(), elsewhere.brand, elsewhere.ready, elsewhere.run]);

// Puts `cards` into `grid` in their order: what is no longer among them
// leaves, a card in its place stays where it is.
function placeCards(grid, cards) {
  const keep = new Set(cards);
  for (const node of [...grid.childNodes]) if (!keep.has(node)) node.remove();
  if (!grid.firstChild) {
    const frag = document.createDocumentFragment();
    frag.append(...cards);
    grid.append(frag);
    return;
  }
  let at = grid.firstChild;
  for (const card of cards) {
    if (card === at) at = at.nextSibling;
    else grid.insertBefore(card, at);
  }
}

// Draws the project and favourites views; answers true when it drew.
function buildWorkspaceGrid(grid, shown) {
  const unknown = unknownWorkspaceBox();
  if (unknown) {
    grid.replaceChildren(unknown);
    drawnCards = new Map();
    return true;
  }
  if (state.view !== 'project' && state.view !== 'favorites') return false;
  const make = library().makeCard;
  const visible = new Set(shown);
  const cards = [];
  const next = new Map();
  const take = (key, product, text, build) => {
    const old = drawnCards.get(key);
    const kept = old && !next.has(key) && old.product === product && old.brands === state.brands &&
      old.text === text && old.card.parentNode === grid;
    const card = kept ? old.card : build();
    // A kept card's picture that could not be fetched is asked for again.
    if (kept && product) library().showCardPicture(card, product);
    if (!next.has(key)) next.set(key, { card, product, brands: state.brands, text });
    cards.push(card);
  };
  if (state.view === 'project') {
    drawing = projectDrawing();
    try {
      const d = drawing;
      // A footer's items as text, once for each group.
      const groupText = (k) => {
        if (!d.texts.has(k)) d.texts.set(k, JSON.stringify(d.groups.get(k) || []));
        return d.texts.get(k);
      };
      for (const item of d.items) {
        const p = productById(item.product_id);
        if (!p) {
          if (!shownMissing(item)) continue;
          take('missing:' + item.id, null, placeholderText(item, d), () => makeUnavailableProjectCard(item));
        } else if (visible.has(p)) {
          const variantId = item.variant_id ?? null;
          const text = JSON.stringify([variantId, groupText(groupKey(p.id, variantId)), isVariantFavorite(p, variantId),
            batchSelection.has(item.id), d.editable, d.draggable]);
          take('item:' + item.id, p, text, () => make(p, false, variantId, item.id));
        }
      }
    } finally {
      drawing = null;
    }
  } else {
    for (const f of state.workspace.favorites) {
      const p = productById(f.product_id);
      if (!p || !visible.has(p)) continue;
      const variantId = f.variant_id ?? null;
      take('favorite:' + groupKey(p.id, variantId), p, JSON.stringify([isVariantFavorite(p, variantId), state.selected === p.sku]),
        () => make(p, false, variantId, null));
    }
  }
  placeCards(grid, cards);
  drawnCards = next;
  return true;
}

// ---- the project list ----

const EMPTY_LISTS = {
  deleted: ['Silinen proje yok', 'Sildiğiniz projeleri buradan geri alabilirsiniz.'],
  archived: ['Arşivlenmiş proje yok', 'Arşivlediğiniz projeler burada görünecek.'],
  active: ['Henüz proje oluşturmadınız', 'Ürünleri bir arada toplamak için ilk projenizi oluşturun.'],
};

function undeleteProject(p, card) {
  if (!workspaceWritable()) {
    toast('Proje geri alınamadı', 'Önce çalışma alanını yükleyin.');
    return;
  }
  runAction({
    kind: 'project_undelete',
    payload: { project_id: p.id },
    button: card,
    after: () => {
      state.projectListMode = 'active';
      render();
    },
    ok: ['Proje geri alındı'],
    failTitle: 'Proje geri alınamadı',
  });
}

function buildProjectList() {
  const grid = $('#grid');
  grid.replaceChildren();
  const mode = state.projectListMode;
  const projects = projectsInMode(state.workspace.projects, mode);
  const failed = failedOver(projects.length === 0);
  const unknown = firstLoadRunning() || failed;
  const counter = unknown ? '' : projects.length + ' proje';
  const count = $('#gridMeta');
  if (count) count.textContent = counter;
  $('#footCount').textContent = counter;
  if (firstLoadRunning()) {
    grid.append(waitingBox());
    return;
  }
  if (failed) {
    grid.append(failedBox('Projeler yüklenemedi'));
    return;
  }
  if (projects.length === 0) {
    const [title, note] = EMPTY_LISTS[mode] || EMPTY_LISTS.active;
    const box = el('div', 'ws-empty-list');
    box.append(el('h3', 'ws-empty-title', title), workspaceEmpty(note));
    if (mode === 'active') {
      const b = button('btn-primary', 'Proje oluştur');
      b.addEventListener('click', openProjectCreate);
      box.append(b);
    }
    grid.append(box);
    return;
  }
  for (const p of projects) {
    const card = button('card project-card');
    card.dataset.projectId = p.id;
    card.title = p.name;
    card.append(el('div', 'project-card-name', p.name));
    const n = projectItemCount(p, state.workspace.items);
    card.append(el('div', 'project-card-count', n + ' ürün'));
    if (isDeleted(p)) {
      card.append(el('span', 'project-card-undo', 'Geri al'));
      card.addEventListener('click', () => undeleteProject(p, card));
    } else {
      card.addEventListener('click', () => showWorkspaceView('project', p.id));
    }
    grid.append(card);
  }
}

// ---- tabs, toolbar and description ----

// The toolbar buttons whose actions other screens bring (the price request,
// the presentation, the export, the batch transfer) stay hidden until their
// screen calls `setToolbarAction`, which shows the button and runs `fn` with
// the open project's id; the button stays disabled until `fn` settles.
export function setToolbarAction(id, fn) {
  const b = document.getElementById(id);
  if (!b) return;
  b.hidden = false;
  b.addEventListener('click', async () => {
    if (!state.projectId || b.disabled) return;
    b.disabled = true;
    try {
      await fn(state.projectId, b);
    } finally {
      b.disabled = false;
    }
  });
}

export function drawWorkspaceChrome() {
  const inWs = WORKSPACE_VIEWS.includes(state.view);
  const project = state.view === 'project' ? currentProject() : null;
  const tabs = $('#projectListTabs');
  tabs.hidden = state.view !== 'projects';
  for (const t of tabs.querySelectorAll('[data-mode]')) {
    t.setAttribute('aria-selected', t.dataset.mode === state.projectListMode ? 'true' : 'false');
  }
  $('#projectToolbar').hidden = !project;
  if (project) {
    const writable = workspaceWritable();
    $('#projectArchiveBtn').hidden = project.status === 'archived';
    $('#projectRestoreBtn').hidden = project.status !== 'archived';
    for (const id of ['#projectEditBtn', '#projectArchiveBtn', '#projectRestoreBtn', '#projectDeleteBtn']) {
      $(id).disabled = !writable || (TOOLBAR_CHANGES.includes(id) && projectChanges.has(project.id));
    }
  }
  const desc = $('#projectDescription');
  const line = project ? [project.client_name, project.description].filter((x) => typeof x === 'string' && x).join(' · ') : '';
  desc.textContent = line;
  desc.title = line;
  desc.hidden = !line;
  if (state.view !== 'home') drawBadge();
  if (state.view === 'projects' && !$('#grid').hidden) buildProjectList();
  keepOpenProjectInSight();
  if (!inWs) {
    settleProjectNavStop();
    return;
  }
  for (const b of document.querySelectorAll('#projectNav [data-project-id]')) {
    b.setAttribute('aria-pressed', state.view === 'project' && b.dataset.projectId === state.projectId ? 'true' : 'false');
  }
  settleProjectNavStop();
}

// ---- the rail's project list ----

// Folded, the list shows only the open project; a preference of this
// computer's window layout, as the rail's own collapse.
const NAV_FOLD_KEY = 'tarn.projectNavFolded';

function foldProjectNav(folded, store) {
  const nav = $('#projectNav');
  const fold = $('#projectNavFold');
  nav.classList.toggle('folded', folded);
  const label = folded ? 'Proje listesini genişlet' : 'Proje listesini daralt';
  fold.setAttribute('aria-expanded', folded ? 'false' : 'true');
  fold.setAttribute('aria-label', label);
  fold.title = label;
  if (!folded) keepOpenProjectInSight(true);
  if (store) storeFlag(NAV_FOLD_KEY, folded);
}

// Up and down, Home and End move the focus within the list (its one Tab
// stop moves along).
const NAV_KEYS = ['ArrowDown', 'ArrowUp', 'Home', 'End'];
function moveInProjectNav(e) {
  if (!NAV_KEYS.includes(e.key) || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const nav = $('#projectNav');
  const shown = [...nav.children].filter((b) => b.getClientRects().length > 0);
  const at = shown.indexOf(document.activeElement);
  if (at < 0) return;
  e.preventDefault();
  const to = e.key === 'Home' ? 0 : e.key === 'End' ? shown.length - 1
    : Math.min(shown.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
  for (const b of nav.children) b.tabIndex = -1;
  shown[to].tabIndex = 0;
  shown[to].focus();
}

function setupProjectNav() {
  foldProjectNav(storedFlag(NAV_FOLD_KEY), false);
  $('#projectNavFold').addEventListener('click', () => foldProjectNav(!$('#projectNav').classList.contains('folded'), true));
  $('#projectNav').addEventListener('keydown', moveInProjectNav);
}

function leaveToProjects() {
  // The open project's own form goes with it: its save would find no project.
  if (isModalOpenOrOpening('#projectRename')) closeModal('#projectRename');
  state.projectId = null;
  state.view = 'projects';
  state.projectListMode = 'active';
  batchSelection.clear();
  render();
}

// After a project's archive, restore or delete: the list shows when that
// project is still the one open; a project the user opened meanwhile stays.
const leaveProject = (id) => () => {
  if (state.view === 'project' && state.projectId === id) leaveToProjects();
};

// The toolbar's archive, restore and delete serve whichever project is open:
// while one of them is on its way for a project, they stay disabled whenever
// that project is shown (the toolbar drawn again, another project's change
// ending), and serve another project as soon as it is open.
const TOOLBAR_CHANGES = ['#projectArchiveBtn', '#projectRestoreBtn', '#projectDeleteBtn'];
const projectChanges = ws.projectChanges;

async function projectChange(projectId, action) {
  projectChanges.set(projectId, (projectChanges.get(projectId) || 0) + 1);
  try {
    return await runAction(action);
  } finally {
    const left = projectChanges.get(projectId) - 1;
    if (left > 0) projectChanges.set(projectId, left);
    else projectChanges.delete(projectId);
    // The change's own end made its button usable: it is so where the
    // project shown has no change of its own on its way.
    const project = state.view === 'project' ? currentProject() : null;
    if (project) {
      for (const id of TOOLBAR_CHANGES) $(id).disabled = !workspaceWritable() || projectChanges.has(project.id);
    }
  }
}

function setupToolbar() {
  $('#projectEditBtn').addEventListener('click', openProjectRename);
  $('#projectArchiveBtn').addEventListener('click', (e) => projectChange(state.projectId, {
    kind: 'project_archive', payload: { project_id: state.projectId }, button: e.currentTarget,
    after: leaveProject(state.projectId), ok: ['Proje arşivlendi', 'Arşivlenenler sekmesinden erişebilirsiniz.'],
    failTitle: 'Proje arşivlenemedi',
  }));
  $('#projectRestoreBtn').addEventListener('click', (e) => projectChange(state.projectId, {
    kind: 'project_restore', payload: { project_id: state.projectId }, button: e.currentTarget,
    after: leaveProject(state.projectId), ok: ['Proje arşivden çıkarıldı'], failTitle: 'Proje geri alınamadı',
  }));
  $('#projectDeleteBtn').addEventListener('click', async (e) => {
    const btn = e.currentTarget;
    const p = currentProject();
    if (!p) return;
    const yes = await askChoice({
      message: `“${p.name}” projesini silmek istiyor musunuz? Proje ve içindeki ürünler listeden kaldırılacak.`,
      choices: [{ label: 'Vazgeç', value: false }, { label: 'Projeyi sil', value: true, primary: true, danger: true }],
      dismiss: false,
      focus: 0,
    });
    if (!yes) return;
    await projectChange(p.id, {
      kind: 'project_delete', payload: { project_id: p.id }, button: btn, after: leaveProject(p.id),
      ok: ['Proje silindi', p.name], failTitle: 'Proje silinemedi',
    });
  });
}

// ---- hooks of the library and the panel ----

function fillHooks() {
  const inWs = () => WORKSPACE_VIEWS.includes(state.view);
  Object.assign(library().hooks, {
    inView: (p) => {
      if (state.view === 'favorites') return isFavorite(p);
      if (state.view === 'project') return openProductIds().has(p.id);
      return false;
    },
    // A card of a workspace view (or the panel, which passes its chosen
    // variant) asks for exactly its variant; a catalogue card for any.
    isFavorite: (p, variantId) => (variantId || inWs() ? isVariantFavorite(p, variantId ?? null) : isFavorite(p)),
    // A card of the favourites or project view stands for its variant; any
    // other card for the product.
    heart: (p, variantId) => cardHeart(favoritesOf(p), p, variantId ?? null, !inWs()),
    toggleFavorite: (p, variantId, btn) => toggleFavorite(p, variantId ?? null, btn),
    pickProject: (p, variantId) => openProjectPicker(p, variantId || undefined),
    projectName: () => currentProject()?.name ?? null,
    extraCount: (q = state.q) => openItems().filter((i) => shownMissing(i, q)).length,
    favoriteCount: (visible) => {
      const ids = new Set(visible.map((p) => p.id));
      return state.workspace.favorites.filter((f) => ids.has(f.product_id)).length;
    },
    buildWorkspaceGrid,
    workspaceUnknown: unknownWorkspaceBox,
    decorateCard,
    cardClick,
  });
}

// ---- set-up ----

export function setupWorkspace() {
  fillHooks();
  setupModals({ open: (id) => showWorkspaceView('project', id) });
  setupConflict();
  setupToolbar();
  setupProjectNav();
  $('#projectsBtn').addEventListener('click', () => showWorkspaceView('projects'));
  $('#favoritesBtn').addEventListener('click', () => showWorkspaceView('favorites'));
  $('#projectNewBtn').addEventListener('click', openProjectCreate);
  $('#projectNav').addEventListener('click', (e) => {
    const b = e.target.closest('[data-project-id]');
    if (b) showWorkspaceView('project', b.dataset.projectId);
  });
  $('#projectListTabs').addEventListener('click', (e) => {
    const t = e.target.closest('[data-mode]');
    if (!t) return;
    state.projectListMode = t.dataset.mode;
    render();
  });
  const due = () => document.visibilityState === 'visible' && ws.loadedOnce && !!state.brand;
  // The rail shows the projects (names and count) beside every view: while
  // it is in sight they follow what another computer changed, as the
  // workspace views do.
  const railShown = () => !$('#app').classList.contains('rail-collapsed');
  setInterval(() => {
    const pick = $('#brandPick');
    if (!due() || (pick && !pick.hidden)) return;
    if (state.workspace.pendingCount > 0 || WORKSPACE_VIEWS.includes(state.view)) loadWorkspace().catch(() => {});
    else if (railShown()) loadWorkspace({ quiet: true }).catch(() => {});
  }, RELOAD_MS);
  window.addEventListener('online', () => {
    if (due() && state.workspace.pendingCount > 0) loadWorkspace().catch(() => {});
  });
  if (events) events.listen(CATALOG_SYNCED_EVENT, (e) => catalogSynced(e && e.payload));
  // Changes that waited for another copy's turn are queued once it lets go:
  // a load begun after that sends them, and the badge no longer says they wait.
  if (events) events.listen(WAITING_CHANGES_QUEUED_EVENT, () => {
    if (ws.loadedOnce) loadWorkspace({ since: ws.begun }).catch(() => {});
  });
  updateWorkspaceCounts();
}
