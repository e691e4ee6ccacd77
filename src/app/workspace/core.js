// The workspace's front-end state and its one way of changing: `loadWorkspace`
// (one load in flight, shared by every caller), the guard `mutateWorkspace`
// in front of `workspace_mutate`, `runAction` with the action table's toasts,
// the rail's counts, the synchronisation badge and the conflict dialog.
// Texts from the back end and users are set as text.
import { $, invoke, toast, render, openModal, closeModal, isModalOpen, isModalOpenOrOpening } from '../frame/frame.js';
import { G, state, features, activeCatalogAbsent } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { open, has } from '../frame/router.js';
import {
  workspaceWritable as writable, projectEditable as editable,
  orderedProjectItems as ordered, isVariantFavorite as variantFav, isFavorite as anyFav, rejectedAccessIssue,
  accessEnded, accessEndText, brandMembership, badgeState, conflictTexts, isActive, NO_PRODUCT_ACCESS, refusedChangeText,
  loadFailureWords, pageTransportFailure, PAGE_TRANSPORT_WORDS,
  workspaceReached, workspaceFromView, patchWorkspace, changeTaken, queuedChangeToast, announcedTaken, holdsItemsOf,
  conflictOutcomeUnknown, withConflictOf, withoutSettledConflict, isDeleted, notAppliedIds, notAppliedToast, changedElsewhereToast,
} from './rules.js';
import { connectionBack, waitIfUnreached } from '../frame/connection.js';

// The workspace screens' own values; `batchSelection` is read by the batch
// transfer, which never changes it.
export const ws = {
  loading: null,                // the load in flight
  begun: 0,                     // loads begun so far
  loadingNo: 0,                 // which of them is in flight
  next: null,                   // the load that follows it for a change made meanwhile
  loadedOnce: false,
  failure: null,                // the words of the last load's failure, null once one answers
  accessIssue: null,            // {membership, operation} or null
  pickerProduct: null,
  pickerVariant: null,
  editingItemId: null,
  // The ids of changes the user was told were kept on this computer: once
  // the server has taken them all, a toast says so.
  announced: new Set(),
  // The project each of those changes went into (id of the change → id of
  // the project), for the words of a project changed elsewhere meanwhile.
  announcedProjects: new Map(),
  // The ids of changes not applied that the page has said so of: the next
  // load tells the program, which then no longer answers them.
  noticesShown: new Set(),
  // Projects with an archive, restore or delete of this page on its way.
  projectChanges: new Map(),
};
export const batchSelection = new Set();

export const workspaceWritable = () => writable(state.workspace);
export const projectEditable = () => editable(state.workspace, state.projectId);
export const orderedProjectItems = () => ordered(state.workspace.items, state.projectId);
// The project whose items the page holds: the open one.
export const shownProjectId = () => (state.view === 'project' ? state.projectId : null);
// Whether the open project's items are not held yet (being read).
export const projectItemsUnknown = () => state.view === 'project' && !!state.projectId &&
  !holdsItemsOf(state.workspace, state.projectId);

// What the page asks a load for: the summaries it holds (`since`) and the
// open project's items; `storedOnly`: from this computer only.
function viewArgs(storedOnly = false) {
  const args = { summary: true, projectId: shownProjectId(), since: state.workspace.view || null };
  if (storedOnly) args.storedOnly = true;
  else if (ws.noticesShown.size) args.noticesSeen = [...ws.noticesShown];
  return args;
}

// The open project's view left for the project list: the project was
// removed elsewhere. Its own forms go with it: the edit forms, the price
// request and the presentation windows (a presentation already being
// written is finished, and said, by its own window).
function leaveRemovedProject() {
  for (const id of ['#projectRename', '#projectItemEdit', '#priceRequestCreate']) if (isModalOpenOrOpening(id)) closeModal(id);
  if (isModalOpenOrOpening('#presentationModal') && !window.presentationBusy) closeModal('#presentationModal');
  state.view = 'projects';
  state.projectId = null;
  state.projectListMode = 'active';
  batchSelection.clear();
}

// The changes a load says were not applied that the page has not told of
// yet; they count as told from then on (the caller tells of them).
function freshNotApplied(workspace) {
  const said = notAppliedIds(workspace);
  for (const id of [...ws.noticesShown]) if (!said.has(id)) ws.noticesShown.delete(id);
  const fresh = (workspace.notApplied || []).filter((n) => !ws.noticesShown.has(n.id));
  for (const n of fresh) {
    ws.noticesShown.add(n.id);
    ws.announced.delete(n.id);
  }
  return fresh;
}

// Reads the open project's items from this computer at once (the load that
// follows brings the server's); the screen is drawn again when they came.
export async function readShownProject() {
  const projectId = shownProjectId();
  if (!projectId || !ws.loadedOnce) return;
  let reply;
  try {
    reply = await invoke('workspace_load', viewArgs(true));
  } catch {
    return;  // the load that follows says what failed
  }
  if (shownProjectId() !== projectId || holdsItemsOf(state.workspace, projectId)) return;
  const data = reply && reply.data && typeof reply.data === 'object' ? reply.data : {};
  if (data.itemsProject !== projectId) return;
  state.workspace = { ...state.workspace, items: Array.isArray(data.items) ? data.items : [], itemsProject: projectId };
  if (state.brand) render();
}

// While the first load waits for the server, the rail counts the copy
// this computer keeps (said so in the counts' tooltips), rather than a
// dash for the whole wait. Nothing is counted when no copy is kept.
async function countStoredFirst() {
  let reply;
  try {
    reply = await invoke('workspace_load', { summary: true, projectId: null, since: null, storedOnly: true });
  } catch {
    return;
  }
  if (ws.loadedOnce) return;
  const stored = workspaceFromView(null, reply);
  if (stored.cachedAt === null) return;
  ws.storedFirst = stored;
  updateWorkspaceCounts();
}

// The items of any project, for a look at one (the add-to-project dialog):
// those held when it is the open one, else read from this computer.
export async function itemsOfProject(projectId) {
  if (!projectId) return [];
  if (holdsItemsOf(state.workspace, projectId)) return state.workspace.items;
  const reply = await invoke('workspace_load', { summary: true, projectId, since: state.workspace.view || null, storedOnly: true });
  const data = reply && reply.data && typeof reply.data === 'object' ? reply.data : {};
  return Array.isArray(data.items) ? data.items : [];
}
// The favourites by product and variant, and by product alone, found once
// for each list the page holds (a change or a load brings a new list): a grid
// asks for every card, and the product filter for every product.
const favoriteIndexes = new WeakMap();
const favoriteKey = (productId, variantId) => JSON.stringify([productId, variantId ?? null]);
function favoriteIndex(favorites) {
  if (!Array.isArray(favorites)) return null;
  let index = favoriteIndexes.get(favorites);
  if (!index) {
    index = { variants: new Set(), products: new Set(), byProduct: new Map() };
    for (const f of favorites) {
      if (!f || typeof f !== 'object') continue;
      index.variants.add(favoriteKey(f.product_id, f.variant_id));
      index.products.add(f.product_id);
      if (!index.byProduct.has(f.product_id)) index.byProduct.set(f.product_id, []);
      index.byProduct.get(f.product_id).push(f);
    }
    favoriteIndexes.set(favorites, index);
  }
  return index;
}
export function isVariantFavorite(p, variantId) {
  const index = favoriteIndex(state.workspace.favorites);
  return index ? index.variants.has(favoriteKey(p.id, variantId)) : variantFav(state.workspace.favorites, p, variantId);
}
// Whether two lists hold the same favourites (product and variant), in any order.
function sameFavorites(a, b) {
  if (a === b) return true;
  const ia = favoriteIndex(a);
  const ib = favoriteIndex(b);
  if (!ia || !ib || ia.variants.size !== ib.variants.size) return false;
  for (const key of ia.variants) if (!ib.variants.has(key)) return false;
  return true;
}
// The favourites of one product (any variant).
export function favoritesOf(p) {
  const index = favoriteIndex(state.workspace.favorites);
  return index ? index.byProduct.get(p.id) || [] : [];
}
export function isFavorite(p) {
  const index = favoriteIndex(state.workspace.favorites);
  return index ? index.products.has(p.id) : anyFav(state.workspace.favorites, p);
}

// The variant chosen for a product in the panel, or null (no variants, or the
// chosen one is gone).
export function selectedVariant(p) {
  const v = has('currentVariant') ? open('currentVariant', p) : null;
  return v && !v.unavailable ? v : null;
}
export const isSelectedVariantFavorite = (p) => isVariantFavorite(p, selectedVariant(p)?.id ?? null);

export const currentProject = () => state.workspace.projects.find((p) => p.id === state.projectId) || null;
export const activeProjects = () => state.workspace.projects.filter(isActive);
// The catalogue's products by id, found once for each list the page holds
// (a catalogue read brings a new list); one not found is looked for in the list.
const productIndexes = new WeakMap();
export function productById(id) {
  const products = state.products;
  if (!Array.isArray(products)) return null;
  let index = productIndexes.get(products);
  if (!index) {
    index = new Map();
    for (const p of products) if (p && !index.has(p.id)) index.set(p.id, p);
    productIndexes.set(products, index);
  }
  return index.get(id) || products.find((p) => p.id === id) || null;
}

export function workspaceEmpty(text) {
  const p = document.createElement('p');
  p.className = 'workspace-empty';
  p.textContent = text;
  return p;
}

// ---- loading ----

// `since` (a count of `ws.begun`): only a load begun later will do, as the
// one after a change must be: a load in flight begun before the change was
// queued may have read the queue without it, so one more load follows that
// one (shared by every such caller). `quiet`: a reload of the catalogue's
// views for the rail's sake: unless what those views show of the workspace
// changed (the favourites: the cards' hearts, the panel's button), the
// screen is not drawn again (a grid, the panel's open choice list, the
// keyboard's focus stay as they are), only the rail and the badge; a project
// renamed or an item changed on another computer, or a reload that failed,
// draws nothing else.
export function loadWorkspace({ since = null, quiet = false } = {}) {
  if (ws.loading && since !== null && ws.loadingNo <= since) {
    ws.next ??= ws.loading.catch(() => {}).then(() => {
      ws.next = null;
      return loadWorkspace();
    });
    return ws.next;
  }
  if (ws.loading) return ws.loading;
  ws.loadingNo = ++ws.begun;
  const first = !ws.loadedOnce;
  if (first) countStoredFirst();
  ws.loading = (async () => {
    let reply;
    try {
      reply = await invoke('workspace_load', viewArgs());
    } catch (e) {
      // The lists are not known (or no longer fresh): the screens and the
      // rail say so instead of drawing them empty.
      // A later reload's failure marks the lists shown (as an answer
      // would, it draws them again); the first load's is drawn below.
      ws.failure = loadFailureWords(failureText(e) || 'bilinmeyen hata', G.MODE);
      updateWorkspaceCounts();
      if (state.brand && ws.loadedOnce && !(quiet && catalogueShown())) render();
      drawBadge();
      // Nothing stored answered for a load the way failed: it is loaded
      // again once the connection is back.
      waitIfUnreached('workspace', e, () => loadWorkspace().catch(() => {}));
      throw e;
    }
    const failedBefore = ws.failure !== null;
    ws.failure = null;
    reply = withoutSettledConflict(reply);
    const op = reply && reply.rejectedOperation && typeof reply.rejectedOperation === 'object' ? reply.rejectedOperation : null;
    if (op && op.error === NO_PRODUCT_ACCESS && G.MODE === 'online' && has('refreshMemberships')) {
      await open('refreshMemberships');
    }
    // A load begun for another project than the one open now (or for none:
    // the list) answers that one's items: the open project's items the page
    // holds stay, and a load begun now brings the server's.
    const next = workspaceFromView(state.workspace, reply);
    // A reply that only says the send is still going leaves the conflict
    // the open dialog shows (and the access issue it names) as it is: the
    // user's choice is not interrupted by a slow server. Once the user has
    // chosen (the dialog is closed) nothing is kept.
    const dialog = $('#workspaceConflict');
    const keep = !!dialog && isModalOpenOrOpening(dialog) && conflictOutcomeUnknown(state.workspace, next);
    if (!keep) {
      ws.accessIssue = rejectedAccessIssue(op, {
        role: state.role, brand: state.brand, products: state.products, memberships: state.memberships,
      });
    }
    const shown = shownProjectId();
    const otherProject = !!shown && !holdsItemsOf(next, shown);
    if (otherProject && holdsItemsOf(state.workspace, shown)) {
      next.items = state.workspace.items;
      next.itemsProject = state.workspace.itemsProject;
    }
    const reached = workspaceReached(next);
    const favoritesBefore = state.workspace.favorites;
    const projectsBefore = ws.loadedOnce ? state.workspace.projects : null;
    state.workspace = keep ? withConflictOf(state.workspace, next) : next;
    if (otherProject) loadWorkspace({ since: ws.loadingNo }).catch(() => {});
    // The open project is in no list any more (removed at the server), or
    // it was deleted elsewhere: the page says so and shows the list instead
    // (nothing is changed in a deleted project). A delete of this page's own
    // leaves by itself.
    const openId = state.view === 'project' && state.projectId ? state.projectId : null;
    const openNow = openId ? next.projects.find((p) => p.id === openId) || null : null;
    const removed = !!openId && !openNow;
    const deleted = !!openNow && isDeleted(openNow) && !ws.projectChanges.has(openId);
    if (removed || deleted) leaveRemovedProject();
    // Answered from the stored copy because the server could not be
    // reached: loaded again once the connection is back.
    if (reached) connectionBack();
    else waitIfUnreached('workspace', next.warning, () => loadWorkspace().catch(() => {}));
    const nothingNew = quiet && !removed && ws.loadedOnce && catalogueShown() &&
      ((reply && reply.unchanged === true && !failedBefore) || sameFavorites(favoritesBefore, state.workspace.favorites));
    ws.loadedOnce = true;
    ws.failure = null;
    updateWorkspaceCounts();
    if (state.brand && !nothingNew) render();
    drawBadge();
    followConflict();
    if (removed) toast('Proje artık yok', 'Açık olan proje sunucuda kaldırılmış; proje listesi gösteriliyor.');
    const told = announcedTaken(state.workspace, ws.announced);
    const sentInto = new Set();
    if (told) {
      if (told.length) for (const id of ws.announced) if (ws.announcedProjects.has(id)) sentInto.add(ws.announcedProjects.get(id));
      ws.announced.clear();
      ws.announcedProjects.clear();
      if (told.length) toast(...told);
    }
    const elsewhere = projectsBefore ? changedElsewhereToast(projectsBefore, next.projects, ws.projectChanges, sentInto) : null;
    // Changes not applied are said after the rest: a toast replaces the one
    // before it. Those of the project just left are counted in its toast.
    const fresh = freshNotApplied(state.workspace);
    if (deleted) {
      const lost = fresh.length ? ` Bu bilgisayarda bekleyen ${fresh.length} değişiklik uygulanmadı.` : '';
      toast('Açık proje silindi', `“${openNow.name}” projesi başka bir cihazda silinmiş; proje listesine dönüldü.${lost} Silinenler sekmesinden geri alabilirsiniz.`);
    } else if (fresh.length) {
      toast(...notAppliedToast(fresh));
    } else if (elsewhere) {
      toast(elsewhere.title, elsewhere.text);
    }
    return state.workspace;
  })().finally(() => {
    ws.loading = null;
    // A first load that failed leaves its waiting state.
    if (first && !ws.loadedOnce && state.brand) render();
  });
  // The first load may wait long for a silent server: its waiting state
  // shows meanwhile.
  if (first && state.brand) render();
  return ws.loading;
}

// The catalogue's views (the home page, a grid) are shown, none of the
// workspace's own.
const catalogueShown = () => !['projects', 'project', 'favorites'].includes(state.view);

// A reload whose failure only a toast reports.
export function reloadOrToast(options) {
  return loadWorkspace(options).catch((e) => toast('Çalışma alanı yüklenemedi', loadFailureWords(failureText(e), G.MODE)));
}

// ---- changes ----

export async function mutateWorkspace(kind, payload) {
  // Nothing is changed on top of lists no load has answered.
  const refused = (!ws.loadedOnce && ws.failure) || refusedChangeText(state.workspace);
  if (refused) throw new Error(refused);
  const adding = kind === 'item_add' || (kind === 'favorite_set' && payload.enabled === true);
  if (G.MODE === 'online' && state.role !== 'admin' && adding) {
    const m = brandMembership(state.memberships, state.brand);
    if (accessEnded(m)) {
      throw new Error(`${m.name} marka erişiminiz sona erdi. ${accessEndText(m)} Marka yöneticisiyle iletişime geçin.`);
    }
  }
  return invoke('workspace_mutate', { kind, payload });
}

// One change of the action table: the guard and command; the page's copy
// takes what the change did (the command answers only that) and is drawn
// at once; then `after` (it gets the command's reply), the load that sends
// the change, and the toast: `ok` once the server has taken the change,
// else that it is kept on this computer and will be sent. A failure shows
// `failTitle` with the error and answers false. `button` is disabled while
// the change goes on, as the user sees it only once the answer takes a while
// (`BUSY_LOOK_MS`), so that a quick answer changes nothing in the dialog
// before it closes; until then a second press of it starts nothing. (A
// button the page draws usable again meanwhile, for another project or
// product, is pressed for that one.) The dialog `closes` names
// is closed as soon as the change is answered, before the drawing: the new
// state is drawn on an open page, not under the dialog's blurred backdrop,
// which a machine without a GPU draws anew, about a tenth of a second, for
// every frame in which anything in or under the dialog changed.
const BUSY_LOOK_MS = 150;
const pressedButtons = new WeakMap();

// The project a change goes into: its own id, or its item's project.
function changedProject(payload) {
  if (!payload || typeof payload !== 'object') return null;
  if (typeof payload.project_id === 'string') return payload.project_id;
  const item = typeof payload.item_id === 'string' ? state.workspace.items.find((i) => i.id === payload.item_id) : null;
  return item ? item.project_id : null;
}

export async function runAction({ kind, payload, button = null, closes = null, after = null, ok = null, failTitle, onFail = null }) {
  if (button && pressedButtons.has(button)) return false;
  const press = {};
  let look = null;
  if (button) {
    pressedButtons.set(button, press);
    look = setTimeout(() => {
      button.disabled = true;
      if (pressedButtons.get(button) === press) pressedButtons.delete(button);
    }, BUSY_LOOK_MS);
  }
  const release = () => {
    if (!button) return;
    clearTimeout(look);
    if (pressedButtons.get(button) === press) pressedButtons.delete(button);
    button.disabled = false;
  };
  let reply;
  let queued;
  // Read before the change is drawn (a removed item is then gone).
  const into = changedProject(payload);
  try {
    reply = await mutateWorkspace(kind, payload);
    queued = ws.begun;
  } catch (e) {
    if (pageTransportFailure(errorText(e))) {
      // The page's call broke before the reply was read: the program may
      // have taken the change all the same. What it holds is loaded and shown
      // instead of a failure that may not have happened; when that load
      // breaks too, the screen still shows the state before the change.
      const reloaded = await loadWorkspace({ since: ws.begun }).then(() => true, () => false);
      toast('Değişikliğin sonucu okunamadı', reloaded
        ? `${PAGE_TRANSPORT_WORDS}. Çalışma alanı yeniden yüklendi; gösterilen, programda kayıtlı olandır.`
        : `${PAGE_TRANSPORT_WORDS}. Çalışma alanı da yeniden yüklenemedi: gösterilen, değişiklikten önceki durumdur; değişiklik programda kaydedilmiş olabilir.`);
    } else {
      toast(failTitle, errorText(e));
    }
    if (onFail) onFail(e);
    release();
    return false;
  }
  if (closes) closeModal(closes);
  if (reply && reply.changes) {
    state.workspace = patchWorkspace(state.workspace, reply.changes);
    updateWorkspaceCounts();
    if (state.brand) render();
  }
  try {
    if (after) await after(reply);
    const sent = await loadWorkspace({ since: queued }).then(() => true, (e) => {
      toast('Çalışma alanı yüklenemedi', loadFailureWords(failureText(e), G.MODE));
      return false;
    });
    const taken = sent && changeTaken(state.workspace, reply && reply.id);
    // A change that was not applied (its project was removed elsewhere) was
    // told of by the load, in its own words.
    const notApplied = !!reply && notAppliedIds(state.workspace).has(reply.id);
    if (ok && !notApplied) {
      const [title, text] = taken ? ok : queuedChangeToast(state.workspace);
      toast(title, text);
      if (!taken && reply && typeof reply.id === 'string') {
        ws.announced.add(reply.id);
        if (into) ws.announcedProjects.set(reply.id, into);
      }
    }
    return true;
  } finally {
    release();
  }
}

// ---- the rail ----

// The rail's two counts. Favourites count only with their product in the
// loaded catalogue, so they follow every drawing of the rail: the catalogue
// of a brand just entered may arrive after the workspace. With nothing of
// the brand's catalogue on this computer they cannot be counted: a dash,
// the reason in its tooltip.
export function updateRailCounts() {
  const count = (id, n, why = '') => {
    const el = $(id);
    if (el && el.textContent !== String(n)) el.textContent = String(n);
    if (el && el.title !== why) el.title = why;
  };
  // Until a load has answered, the lists are not known: no count, or the
  // count of the copy kept on this computer while the server is asked.
  if (!ws.loadedOnce && ws.storedFirst && !ws.failure) {
    const why = 'Bu bilgisayardaki kopya; sunucudan yenileniyor';
    count('#projectsCount', ws.storedFirst.projects.filter(isActive).length, why);
    const loaded = new Set(state.products.map((p) => p.id));
    if (activeCatalogAbsent() || loaded.size === 0) count('#favoritesCount', '–', why);
    else count('#favoritesCount', ws.storedFirst.favorites.filter((f) => loaded.has(f.product_id)).length, why);
    return;
  }
  if (!ws.loadedOnce) {
    const why = ws.failure ? 'Çalışma alanı yüklenemedi: ' + ws.failure : 'Çalışma alanı yükleniyor';
    count('#projectsCount', '–', why);
    count('#favoritesCount', '–', why);
    return;
  }
  // After a failed reload the counts are those of the last loaded lists,
  // said so in their tooltips; a last list that was empty is not counted
  // (its view shows the failure, not "none").
  const stale = ws.failure === null ? '' : 'Son yüklenen liste; çalışma alanı yenilenemedi: ' + ws.failure;
  const shown = (n) => (stale && n === 0 ? '–' : n);
  count('#projectsCount', shown(activeProjects().length), stale);
  if (activeCatalogAbsent()) {
    count('#favoritesCount', '–', 'Katalog bu bilgisayarda yok: bu markanın favorileri sayılamıyor');
    return;
  }
  const loaded = new Set(state.products.map((p) => p.id));
  count('#favoritesCount', shown(state.workspace.favorites.filter((f) => loaded.has(f.product_id)).length), stale);
}

export function updateWorkspaceCounts() {
  updateRailCounts();
  const active = activeProjects();
  const nav = $('#projectNav');
  if (!nav) return;
  // The buttons are made again only when the projects or their names
  // changed (a load that changed nothing leaves them as they are).
  const now = nav.children;
  const same = now.length === active.length &&
    active.every((p, i) => now[i].dataset.projectId === p.id && now[i].textContent === p.name);
  if (!same) {
    // The button with the keyboard's focus keeps it through the new list
    // (a project renamed elsewhere), or hands it to the list's own stop.
    const focusedId = nav.contains(document.activeElement) ? document.activeElement.dataset.projectId : null;
    const buttons = active.map((p) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'rail-item project-nav-item';
      b.dataset.projectId = p.id;
      b.textContent = p.name;
      return b;
    });
    nav.replaceChildren(...buttons);
    if (focusedId !== null) {
      settleProjectNavStop();
      const again = buttons.find((b) => b.dataset.projectId === focusedId) || buttons.find((b) => b.tabIndex === 0);
      if (again) again.focus({ preventScroll: true });
    }
    // A pointer at rest over the list may now point at another project than
    // the one it was put on (the one above went): that one shows neither
    // hover nor tooltip until the pointer moves, or it would read as the
    // project shown. The names are the buttons' tooltips from then on.
    if (!nav.dataset.restWatch) {
      nav.dataset.restWatch = '1';
      nav.addEventListener('pointermove', () => {
        if (!nav.classList.contains('rail-moved')) return;
        nav.classList.remove('rail-moved');
        for (const b of nav.children) b.title = b.textContent;
      });
    }
    nav.classList.add('rail-moved');
  }
  for (const b of nav.children) {
    b.setAttribute('aria-pressed', state.view === 'project' && state.projectId === b.dataset.projectId ? 'true' : 'false');
  }
  settleProjectNavStop();
  keepOpenProjectInSight();
}

// The rail's list is one stop of the Tab key (an office's hundreds of
// projects would otherwise stand between "Projeler" and the rest of the
// rail): the button that has the focus, else the open project's, else the
// first; the arrow keys move within the list (views.js).
export function settleProjectNavStop() {
  const nav = $('#projectNav');
  if (!nav) return;
  const buttons = [...nav.children];
  const stop = buttons.find((b) => b === document.activeElement) ||
    buttons.find((b) => b.getAttribute('aria-pressed') === 'true') || buttons[0];
  for (const b of buttons) b.tabIndex = b === stop ? 0 : -1;
}

// The rail's list scrolls by itself (an office has hundreds of projects):
// the open project's button is brought into its view once when the project
// opens, or when its button first appears there; the user's own scrolling
// of the list is left alone otherwise. `again`: bring it into view now (the
// list was unfolded).
let inSight = null;
export function keepOpenProjectInSight(again = false) {
  const nav = $('#projectNav');
  const id = state.view === 'project' ? state.projectId : null;
  if (!nav || (id === inSight && !again)) return;
  const b = id ? [...nav.children].find((x) => x.dataset.projectId === id) : null;
  if (id && !b) return;
  inSight = id;
  if (!b || nav.clientHeight === 0) return;
  const box = nav.getBoundingClientRect();
  const r = b.getBoundingClientRect();
  if (r.top < box.top) nav.scrollTop -= box.top - r.top;
  else if (r.bottom > box.bottom) nav.scrollTop += r.bottom - box.bottom;
}

// ---- the badge ----

export function drawBadge() {
  const head = $('#gridHead');
  if (!head) return;
  let badge = $('#workspaceSyncBadge');
  if (!badge || !head.contains(badge)) {
    badge = document.createElement('span');
    badge.id = 'workspaceSyncBadge';
    badge.className = 'sync-badge';
    head.append(badge);
  }
  // A reload that failed leaves the last loaded lists on screen: the badge
  // marks them as such.
  const stale = ws.loadedOnce && ws.failure !== null;
  const b = stale
    ? { hidden: false, text: 'Son yüklenen liste · yenilenemedi', title: `Çalışma alanı yenilenemedi: ${ws.failure}` }
    : badgeState(state.workspace, ws.accessIssue);
  badge.hidden = b.hidden;
  badge.textContent = b.text;
  badge.title = b.title;
  badge.classList.toggle('warn', stale || !!ws.accessIssue || state.workspace.source === 'conflict');
}

// ---- the conflict dialog ----

function fillConflict() {
  const t = conflictTexts(state.workspace, ws.accessIssue);
  const m = $('#workspaceConflict');
  m.dataset.kind = t.kind;
  $('#workspaceConflictTitle').textContent = t.title;
  $('#workspaceConflictText').textContent = t.text;
  const rows = $('#workspaceConflictRows');
  if (rows) {
    rows.replaceChildren(...t.rows.map((line) => {
      const li = document.createElement('li');
      li.textContent = line;
      li.title = line;
      return li;
    }));
    rows.hidden = t.rows.length === 0;
  }
  const detail = $('#workspaceConflictDetail');
  detail.textContent = t.detail;
  detail.hidden = !t.detail;
  if (t.rawDetail) detail.title = t.rawDetail;
  else detail.removeAttribute('title');
  $('#workspaceUseRemote').textContent = t.left;
  $('#workspaceUseLocal').textContent = t.right;
}

function followConflict() {
  const m = $('#workspaceConflict');
  if (!m) return;
  fillConflict();
  if (state.workspace.source === 'conflict') {
    if (!isModalOpen(m)) openModal(m);
  } else if (!m.hidden) {
    closeModal(m);
  }
}

const conflictButtons = () => [$('#workspaceUseRemote'), $('#workspaceUseLocal')];

async function resolveWorkspaceConflict(mode) {
  for (const b of conflictButtons()) b.disabled = true;
  try {
    await invoke('workspace_resolve', { mode });
    // The waiting changes were sent or given up here: this toast says which.
    ws.announced.clear();
    ws.announcedProjects.clear();
    closeModal('#workspaceConflict');
    await loadWorkspace();
    toast('Çalışma alanı güncellendi', mode === 'local' ? 'Bu cihazdaki değişiklikler uygulandı.' : 'Sunucudaki sürüm gösteriliyor.');
  } catch (e) {
    toast('Çakışma çözülemedi', errorText(e));
  } finally {
    for (const b of conflictButtons()) b.disabled = false;
  }
}

async function recheckAccess() {
  const issue = ws.accessIssue;
  for (const b of conflictButtons()) b.disabled = true;
  try {
    const ok = has('refreshMemberships') ? await open('refreshMemberships') : false;
    if (!ok) {
      toast('Erişim kontrol edilemedi', 'Bağlantınızı kontrol edip tekrar deneyin.');
      return;
    }
    const now = state.memberships.find((m) => m && m.brand_id === issue.membership.brand_id) || null;
    if (accessEnded(now)) {
      toast('Erişim hâlâ kapalı', accessEndText(now));
      return;
    }
    await reloadOrToast();
  } finally {
    for (const b of conflictButtons()) b.disabled = false;
  }
}

function openBrandAccess() {
  const m = ws.accessIssue.membership;
  closeModal('#workspaceConflict');
  if (has('showBrandPick')) open('showBrandPick', m.slug || null);
  if (features.brand_applications === true && has('openJoinForm')) open('openJoinForm', m, 'request', true);
}

export function setupConflict() {
  $('#workspaceUseRemote').addEventListener('click', () => {
    if (ws.accessIssue) openBrandAccess();
    else resolveWorkspaceConflict('remote');
  });
  $('#workspaceUseLocal').addEventListener('click', () => {
    if (ws.accessIssue) recheckAccess();
    else resolveWorkspaceConflict('local');
  });
}
