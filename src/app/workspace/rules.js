// Pure rules of the workspace screens: the reply of `workspace_load` in the
// page's form, project lists by mode, the order of a project's items, the
// favourite tests, the end of a brand's access and its text, the rejected
// operation that an ended access explains, the badge, the conflict dialog's
// texts, the order a drag saves and the quantity field. No DOM and no
// globals, so node:test loads them.
import { plainFold } from '../frame/helpers.js';
import { sameBrandName } from '../frame/item-catalogs.js';
import { failureWords, PAGE_WORDS, shortReason } from '../frame/failure-text.js';

const list = (v) => (Array.isArray(v) ? v : []);

// ---- the loaded workspace ----

export function emptyWorkspace() {
  return {
    projects: [], items: [], favorites: [], source: null, cachedAt: null, warning: null, pendingCount: 0,
    conflictRevision: null,
  };
}

// `state.workspace` from a load reply; what is absent takes its default.
export function workspaceFromReply(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const data = r.data && typeof r.data === 'object' ? r.data : {};
  return {
    projects: list(data.projects),
    items: list(data.items),
    favorites: list(data.favorites),
    source: typeof r.source === 'string' && r.source ? r.source : 'cache',
    cachedAt: typeof data.cached_at === 'string' ? data.cached_at : null,
    warning: typeof r.warning === 'string' && r.warning ? r.warning : null,
    // What kind of wait the warning tells of ("offline", "server", "sending",
    // "turn", "rejected", "other"), null without one.
    warningKind: typeof r.warningKind === 'string' && r.warningKind ? r.warningKind : null,
    pendingCount: Number.isInteger(r.pendingCount) ? r.pendingCount : 0,
    conflictRevision: typeof r.conflictRevision === 'number' ? r.conflictRevision : null,
    // The rows a conflict meets, as the back end names them.
    conflictRows: list(r.conflictRows).filter((row) => row && typeof row === 'object' && typeof row.name === 'string'),
    // Changes that were not applied (their project or item was removed
    // elsewhere), with the words that say so: {id, kind, text}.
    notApplied: list(r.notApplied).filter((n) => n && typeof n.id === 'string' && typeof n.text === 'string'),
  };
}

// The page's own transport failure, as the browser names it: its call to
// the program broke before a reply was read (the program answered or not).
const PAGE_TRANSPORT_FAILURE = /^(?:TypeError: )?(?:Failed to fetch|NetworkError when attempting to fetch resource\.?|Load failed|network error)$/i;
export const PAGE_TRANSPORT_WORDS = 'programın yanıtı okunamadı — sayfa ile program arasındaki bağlantı kesildi';
// Whether `text` is the page's own transport failure: the command may have
// run in the program all the same.
export const pageTransportFailure = (text) => PAGE_TRANSPORT_FAILURE.test(String(text ?? '').trim());

// What a failed load of the workspace says on the screens. Offline, "oturum
// yok" means this start could not tell who signed in last here (no brand
// list of anyone was saved), so nobody's workspace was taken up.
export function loadFailureWords(text, mode) {
  if (pageTransportFailure(text)) return PAGE_TRANSPORT_WORDS;
  return mode === 'offline' && text === 'oturum yok'
    ? 'Bu bilgisayarda en son kimin giriş yaptığı bilinmiyor, bu yüzden çalışma alanı gösterilemiyor. Programı bağlantı varken yeniden açın.'
    : text;
}

// `itemsProject` of a workspace that holds every project's items.
export const ALL_ITEMS = '*';
export const holdsItemsOf = (ws, projectId) => !!ws && (ws.itemsProject === ALL_ITEMS || ws.itemsProject === projectId);

// `state.workspace` from a load reply in the page's form (projects with
// their item counts, the favourites, one project's items): projects and
// favourites the reply leaves out (`unchanged`) are those of `prev`.
export function workspaceFromView(prev, reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const data = r.data && typeof r.data === 'object' ? r.data : {};
  const base = workspaceFromReply(r);
  const keep = r.unchanged === true && prev;
  return {
    ...base,
    projects: keep ? list(prev.projects) : base.projects,
    favorites: keep ? list(prev.favorites) : base.favorites,
    // A reply in the whole form (no `view`) holds every project's items.
    itemsProject: typeof r.view !== 'string' ? ALL_ITEMS : typeof data.itemsProject === 'string' ? data.itemsProject : null,
    view: typeof r.view === 'string' ? r.view : null,
    pendingIds: list(r.pendingIds).filter((id) => typeof id === 'string'),
  };
}

// `ws` with what one queued change did (the `changes` of `workspace_mutate`'s
// reply): projects and items replaced by id (an item only when its project's
// items are the ones held), removed items dropped, the favourites of one
// product and variant replaced. A new object; `ws` stays as it was.
export function patchWorkspace(ws, changes) {
  if (!changes || typeof changes !== 'object') return ws;
  const byId = (rows) => new Map(list(rows).filter((r) => r && typeof r.id === 'string').map((r) => [r.id, r]));
  const projects = byId(changes.projects);
  const out = { ...ws, projects: list(ws.projects).map((p) => projects.get(p.id) || p) };
  for (const [id, p] of projects) if (!out.projects.some((x) => x.id === id)) out.projects = [p, ...out.projects];
  const removed = new Set(list(changes.removedItems));
  const items = [...byId(changes.items).values()].filter((i) => holdsItemsOf(ws, i.project_id));
  const changed = new Map(items.map((i) => [i.id, i]));
  out.items = list(ws.items).filter((i) => !removed.has(i.id)).map((i) => changed.get(i.id) || i);
  for (const i of items) if (!out.items.some((x) => x.id === i.id)) out.items.push(i);
  const key = changes.favoriteKey;
  if (key && typeof key === 'object') {
    out.favorites = [
      ...list(changes.favorites),
      ...list(ws.favorites).filter((f) => !(f.product_id === key.product_id && sameVariant(f.variant_id, key.variant_id))),
    ];
  }
  if (typeof changes.view === 'string') out.view = changes.view;
  return out;
}

// Whether the server has taken the change `opId`: a load that reached it
// answered, and the change no longer waits on this computer.
export function changeTaken(ws, opId) {
  return !!ws && workspaceReached(ws) && ws.source !== 'conflict' && !list(ws.pendingIds).includes(opId)
    && !notAppliedIds(ws).has(opId);
}

// The ids of the changes a load says were not applied.
export const notAppliedIds = (ws) => new Set(list(ws && ws.notApplied).map((n) => n.id));

// The toast of changes that were not applied, those of `notes` ({id,
// text}): each one's own words, the first few of them.
const NAMED_NOTICES = 3;
export function notAppliedToast(notes) {
  const all = list(notes);
  if (!all.length) return null;
  const title = all.length === 1 ? 'Değişiklik uygulanmadı' : `${all.length} değişiklik uygulanmadı`;
  const shown = all.slice(0, NAMED_NOTICES).map((n) => n.text);
  const rest = all.length - shown.length;
  return [title, shown.join(' ') + (rest > 0 ? ` Ve ${rest} değişiklik daha.` : '')];
}

// The toast of a change the server has not taken yet, in words of its own
// (the success toast's would say it is done): kept on this computer, and
// what it waits for, by the kind of wait the load's warning tells of.
export const QUEUED_TITLE = 'Değişiklik bu bilgisayarda kaydedildi';
export function queuedChangeToast(ws) {
  const kind = ws ? ws.warningKind : null;
  // The server was reached and the change waits for the user's choice in the
  // dialog the load opens (a conflict, or a waiting change refused).
  if (ws && ws.source === 'conflict') {
    return [QUEUED_TITLE, ws.conflictRevision === -1
      ? 'Sunucu bekleyen bir işlemi kabul etmedi; ne yapılacağını açılan pencerede seçin.'
      : 'Başka bir cihazdaki değişikliklerle çakıştı; hangi sürümün kalacağını açılan pencerede seçin.'];
  }
  // The server answered and could not take it now: not a matter of reaching it.
  if (kind === 'server') return [QUEUED_TITLE, `${waitReason(ws.warning) || 'Sunucu değişikliği şimdi alamadı'}; yeniden gönderilecek.`];
  if (kind === 'sending') return [QUEUED_TITLE, 'Sunucu yavaş yanıt veriyor; gönderim sürüyor.'];
  if (kind === 'turn') return [QUEUED_TITLE, 'Çalışma alanı başka bir kopyada kullanılıyor; sırası gelince gönderilecek.'];
  return [QUEUED_TITLE, 'Sunucuya ulaşılınca gönderilecek.'];
}

// Changes the user was told were kept here (`announced`, their ids) and the
// load that answered since: the words of a toast once the server has taken
// every one of them, else null. A load that did not reach the server, or a
// conflict, tells nothing of them.
export function announcedTaken(ws, announced) {
  const all = [...(announced || [])];
  if (!all.length || !ws || !workspaceReached(ws) || ws.source === 'conflict') return null;
  if (all.some((id) => list(ws.pendingIds).includes(id))) return null;
  // Those not applied are told by their own words, not as sent.
  const gone = notAppliedIds(ws);
  const ids = all.filter((id) => !gone.has(id));
  if (!ids.length) return [];
  return ['Bekleyen değişiklikler sunucuya gönderildi', ids.length === 1 ? 'Bu bilgisayarda bekleyen değişiklik sunucuya ulaştı.' : `Bu bilgisayarda bekleyen ${ids.length} değişiklik sunucuya ulaştı.`];
}

// The number of items of a project: the count a summary carries, else those held.
export function projectItemCount(project, items) {
  return Number.isInteger(project.item_count) ? project.item_count : list(items).filter((i) => i.project_id === project.id).length;
}

// Whether a load reached the server: it fetched the workspace ("online"),
// or the server answered a queued change ("conflict", also a refused one),
// or it sent changes that still wait, without a warning of why. A load
// answered from the stored copy says why in its warning, or is "cache".
export function workspaceReached(ws) {
  if (ws.source === 'online' || ws.source === 'conflict') return true;
  return ws.source === 'pending' && ws.warning === null;
}

// Whether the load answered `next` (in the page's form) only says the
// send of the waiting changes is still going (a slow server, or another
// copy holding the queue): it knows nothing of how the conflict `prev` met
// ends, so that conflict still stands.
export function conflictOutcomeUnknown(prev, next) {
  return !!prev && prev.source === 'conflict' && !!next && next.source !== 'conflict'
    && (next.warningKind === 'sending' || next.warningKind === 'turn');
}

// `next` with the conflict of `prev` kept: its words and revision; the
// lists and counts are `next`'s.
export function withConflictOf(prev, next) {
  return {
    ...next, source: 'conflict', conflictRevision: prev.conflictRevision, warning: prev.warning, warningKind: prev.warningKind,
  };
}

// A load's reply with a conflict or a refusal that no change waiting on this
// computer meets any more is over: the change that met it was given up or
// sent meanwhile (the user's choice, here or in another copy, made while the
// send that met it was still going). The reply reads as the load's would
// without it: the lists as fetched, a failed fetch's warning kept.
export function withoutSettledConflict(reply) {
  if (!reply || typeof reply !== 'object' || reply.source !== 'conflict' || reply.pendingCount !== 0) return reply;
  const refused = reply.warningKind === 'rejected';
  const warning = refused || typeof reply.warning !== 'string' || !reply.warning ? null : reply.warning;
  return {
    ...reply, source: warning ? 'cache' : 'online', conflictRevision: null, rejectedOperation: null,
    warning, warningKind: warning ? reply.warningKind : null,
  };
}

export function workspaceWritable(ws) {
  return !!ws && ws.source !== null && ws.source !== undefined && ws.source !== 'conflict';
}

// Why a change is refused before any command, or null when it may be made:
// the first load has not answered yet, or a conflict waits.
export function refusedChangeText(ws) {
  if (workspaceWritable(ws)) return null;
  if (!ws || ws.source === null || ws.source === undefined) return 'Çalışma alanı henüz yüklenmedi; biraz sonra tekrar deneyin.';
  return 'Önce çalışma alanı çakışmasını çözün.';
}

// ---- projects ----

export const isDeleted = (p) => p.deleted_at !== null && p.deleted_at !== undefined;
export const isActive = (p) => p.status === 'active' && !isDeleted(p);

// The projects of a list mode: "deleted" those with `deleted_at`, otherwise
// those without it whose status is the mode.
export function projectsInMode(projects, mode) {
  return list(projects).filter((p) => (mode === 'deleted' ? isDeleted(p) : !isDeleted(p) && p.status === mode));
}

// The projects another computer archived or deleted since the lists
// `before` were loaded: in both lists, active before, archived or deleted
// now, and not by a change of this page's own (`own`: project ids).
// {title, text} of the toast that says so, or null. `sentInto`: the
// projects that changes waiting on this computer went into with this load
// (they were written there all the same: said so, and only then). A
// deleted project that held items takes them along (they come back with it).
export function changedElsewhereToast(before, after, own = new Set(), sentInto = new Set()) {
  const was = new Map(list(before).map((p) => [p.id, p]));
  const archived = [];
  const deleted = [];
  for (const p of list(after)) {
    const old = was.get(p.id);
    if (!old || !isActive(old) || own.has(p.id)) continue;
    if (isDeleted(p)) deleted.push({ ...p, held: Number.isInteger(old.item_count) ? old.item_count > 0 : true });
    else if (p.status === 'archived') archived.push(p);
  }
  const names = (n) => n.slice(0, 3).map((x) => `“${x.name}”`).join(', ') + (n.length > 3 ? ` ve ${n.length - 3} proje daha` : '');
  const into = archived.filter((p) => sentInto.has(p.id));
  const archivedWords = archived.length
    ? (into.length
      ? `${names(into)} başka bir cihazda arşivlenmiş; bu bilgisayarda bekleyen değişiklikler yine de ${into.length === 1 ? 'ona' : 'onlara'} kaydedildi.`
        + (archived.length > into.length ? ` Arşivlenen: ${names(archived.filter((p) => !sentInto.has(p.id)))}.` : '')
      : `${names(archived)} başka bir cihazda arşivlenmiş.`) + ' Arşivlenenler sekmesinde bulabilirsiniz.'
    : '';
  if (deleted.length) {
    const held = deleted.some((p) => p.held);
    return {
      title: deleted.length === 1 ? 'Proje başka bir cihazda silindi' : 'Projeler başka bir cihazda silindi',
      text: `${names(deleted)} başka bir cihazda silinmiş${held ? '; içindeki ürünler de onunla kaldırıldı' : ''}. Silinenler sekmesinden geri alabilirsiniz.`
        + (archived.length ? ' ' + archivedWords : ''),
    };
  }
  if (archived.length) {
    return {
      title: archived.length === 1 ? 'Proje başka bir cihazda arşivlendi' : 'Projeler başka bir cihazda arşivlendi',
      text: archivedWords,
    };
  }
  return null;
}

export function projectEditable(ws, projectId) {
  if (!workspaceWritable(ws) || !projectId) return false;
  const p = list(ws.projects).find((x) => x.id === projectId);
  return !!p && isActive(p);
}

// The items of a project by `sort_order`, equal orders by `created_at` as text.
export function orderedProjectItems(items, projectId) {
  const text = (v) => (typeof v === 'string' ? v : '');
  return list(items)
    .filter((i) => i.project_id === projectId)
    .sort((a, b) => {
      const d = (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0);
      if (d !== 0) return d;
      const ca = text(a.created_at);
      const cb = text(b.created_at);
      return ca < cb ? -1 : ca > cb ? 1 : 0;
    });
}

// The ids with `id` swapped with its neighbour in direction `dir` (-1, +1);
// null at either end or when `id` is not there.
export function swapOrder(ids, id, dir) {
  const i = ids.indexOf(id);
  const j = i + dir;
  if (i < 0 || j < 0 || j >= ids.length) return null;
  const out = ids.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// The whole order a drag saves: `allIds` is the project's order before the
// drag, `shownIds` the order of the cards on screen after it. Shown items fill
// the places that shown items held, in their new order; items the search hid
// keep their places, so the stored order of what was not seen never changes.
// Null when nothing moved.
export function orderAfterDrag(allIds, shownIds) {
  const shown = new Set(shownIds);
  let k = 0;
  const out = allIds.map((id) => (shown.has(id) ? shownIds[k++] : id));
  for (; k < shownIds.length; k += 1) if (!out.includes(shownIds[k])) out.push(shownIds[k]);
  return out.every((id, i) => id === allIds[i]) && out.length === allIds.length ? null : out;
}

// ---- favourites ----

const sameVariant = (a, b) => (a ?? null) === (b ?? null);

export function isVariantFavorite(favorites, product, variantId) {
  return list(favorites).some((f) => f.product_id === product.id && sameVariant(f.variant_id, variantId));
}

export function isFavorite(favorites, product) {
  return list(favorites).some((f) => f.product_id === product.id);
}

// What a product card's heart shows and what a press does: `on` (♥), its
// `label` and `press`, "toggle" (the favourite of `variantId`) or "choose"
// (the product opens for a variant to be chosen, `hint` the toast's line).
// A card of a workspace view stands for one variant (or none) and toggles
// exactly that one. A catalogue card (`catalogueCard`) stands for the
// product: ♥ while any of its variants is a favourite, and what it says is
// what a press does: one favourite is taken away by it; with several the
// product opens to choose which; a product with variants and none yet opens
// to choose the variant to add. `favorites`: those of the product (or all).
export function cardHeart(favorites, product, variantId, catalogueCard) {
  const name = product.name;
  if (!catalogueCard) {
    const on = isVariantFavorite(favorites, product, variantId);
    return { on, press: 'toggle', variantId: variantId ?? null, label: name + (on ? ' favorilerden çıkar' : ' favorilere ekle') };
  }
  const mine = list(favorites).filter((f) => f && f.product_id === product.id);
  if (mine.length === 1) {
    return { on: true, press: 'toggle', variantId: mine[0].variant_id ?? null, label: name + ' favorilerden çıkar' };
  }
  if (mine.length > 1) {
    return {
      on: true, press: 'choose', variantId: null,
      label: `${name}: ${mine.length} varyantı favorilerde; çıkarmak için varyantı seçin`,
      hint: 'Favorilerden çıkarmak için ürün panelinden varyantı seçin.',
    };
  }
  if (list(product.variants).length > 0) {
    return {
      on: false, press: 'choose', variantId: null, label: name + ' favorilere ekle: önce varyantı seçin',
      hint: 'Favori için ürün panelinden varyantı seçin.',
    };
  }
  return { on: false, press: 'toggle', variantId: null, label: name + ' favorilere ekle' };
}

// ---- brand access ----

export function accessEnded(membership, now = Date.now()) {
  if (!membership) return false;
  if (membership.status === 'expired') return true;
  if (!membership.expires_at) return false;
  const t = new Date(membership.expires_at).getTime();
  return !Number.isNaN(t) && t <= now;
}

// The end of an access in the Turkish way, at the time where the user is, as
// every other date of the screens and files.
export function accessEndText(membership) {
  const t = membership && membership.expires_at ? new Date(membership.expires_at) : null;
  if (!t || Number.isNaN(t.getTime())) return 'Erişim süresi dolmuş.';
  const when = new Intl.DateTimeFormat('tr-TR', { dateStyle: 'long', timeStyle: 'short' }).format(t);
  return 'Erişim ' + when + ' tarihinde sona erdi.';
}

export const NO_PRODUCT_ACCESS = 'Ürün erişimi yok';

// The membership of the open brand.
export function brandMembership(memberships, brand) {
  if (!brand) return null;
  return list(memberships).find((m) => m && (m.brand_id === brand.id || (brand.slug && m.slug === brand.slug))) || null;
}

// The pair {membership, operation} when a rejected operation is explained by
// an ended brand access, else null. `ctx`: role, brand, products,
// memberships, now.
export function rejectedAccessIssue(op, ctx) {
  if (!op || ctx.role === 'admin') return null;
  if (op.error !== NO_PRODUCT_ACCESS || !['item_add', 'favorite_set'].includes(op.kind)) return null;
  let membership = null;
  if (ctx.brand && list(ctx.products).some((p) => p.id === op.productId)) {
    membership = brandMembership(ctx.memberships, ctx.brand);
  } else {
    membership = list(ctx.memberships).find((m) => m && sameBrandName(m.name, op.brandName)) || null;
  }
  return membership && accessEnded(membership, ctx.now ?? Date.now()) ? { membership, operation: op } : null;
}

// ---- the synchronisation badge and the conflict dialog ----

// Why the load answered from this computer's copy, in a few words: what
// happened on the way ("Sunucuyla bağlantı koptu", "Çevrimdışı"), else the
// head of its warning ("Ağ hatası", "Projeler alınamadı (500)"…),
// its first clause with a status's number alone; the detail is left to the
// tooltip. A session that could not be renewed is no reason of its own (it
// reads as "sign in again"), nor is a legal acceptance that could not be
// checked (it reads as something to accept): what kept them from the server
// is (no connection, the server's failure). A load that met no failure
// gives none: what it counts as waiting was queued while it ran, and the
// next load sends it.
// An error page sent in the answer's place (a proxy's, the server's front's)
// is what kept them from the server too, though it comes as a refusal
// ("oturum yenilenemedi (502 Bad Gateway): {the back end's words for it}").
const NO_REASON_OF_THEIR_OWN = ['oturum yenilenemedi: ', 'yasal onay durumu alınamadı: '];
const ERROR_PAGE = /^(oturum yenilenemedi|yasal onay durumu alınamadı) \(\d{3} [^()]*\): /;

export function waitReason(warning) {
  let text = typeof warning === 'string' ? warning : '';
  for (;;) {
    const lower = text.toLocaleLowerCase('tr-TR');
    const prefix = NO_REASON_OF_THEIR_OWN.find((p) => lower.startsWith(p) && text.length > p.length);
    const page = ERROR_PAGE.exec(lower);
    if (page && PAGE_WORDS.includes(text.slice(page[0].length).trim())) text = text.slice(page[0].length).trim();
    else if (prefix) text = text.slice(prefix.length);
    else break;
  }
  // A failure on the way, or a server's failure that a queued change met,
  // by what happened ("sunucuyla bağlantı koptu"), not by its form's head
  // ("Bağlantı yok", said of a lost answer too).
  const head = shortReason(text) ?? text.split(': ')[0].split('; ')[0].replace(/\((\d{3}) [^()]*\)/, '($1)').trim();
  return head ? head.charAt(0).toLocaleUpperCase('tr-TR') + head.slice(1) : '';
}

// {hidden, text, title}: the first that holds of the access issue, the
// conflict, the pending changes and the local copy; the last two say why in
// words, the tooltip holds the whole warning.
export function badgeState(ws, issue) {
  if (!ws.source || ws.source === 'online') return { hidden: true, text: '', title: '' };
  let text;
  if (issue) text = 'Marka erişimi sona erdi';
  else if (ws.source === 'conflict') text = 'Çakışma';
  else {
    const reason = waitReason(ws.warning);
    text = (ws.pendingCount ? ws.pendingCount + ' değişiklik bekliyor' : 'Yerel kopya') + (reason ? ' · ' + reason : '');
  }
  // The warning in words: a server's answer is no lost connection, and its
  // reply body is for the log.
  const title = issue ? accessEndText(issue.membership) : failureWords(ws.warning || '').text;
  return { hidden: false, text, title };
}

export function conflictTexts(ws, issue) {
  if (issue) {
    const op = issue.operation;
    return {
      kind: 'access',
      title: 'Marka erişim süresi doldu',
      text: `${issue.membership.name} ürününe erişiminiz sona erdi. ${accessEndText(issue.membership)} Bekleyen proje veya favori işleminiz bu bilgisayarda korunuyor. Erişiminiz yenilendiğinde işlemi tekrar gönderebilirsiniz.`,
      detail: [op.productName, op.productSku].filter((x) => typeof x === 'string' && x).join(' · '),
      left: 'Marka erişimleri',
      right: 'Erişimi yeniden kontrol et',
      rows: [],
    };
  }
  const rejected = ws.conflictRevision === -1;
  const warning = failureWords(ws.warning || '');
  const rows = rejected ? [] : list(ws.conflictRows).map(conflictRowLine);
  return {
    kind: rejected ? 'rejected' : 'conflict',
    title: rejected ? 'İşlem sunucu tarafından reddedildi' : 'Çalışma alanında çakışma',
    text: (rejected
      ? 'Bekleyen işlemlerden biri sunucu tarafından kabul edilmedi. Hata ayrıntısını inceleyin; yerel işlemleri yeniden deneyebilir veya sunucudaki sürüme dönebilirsiniz.'
      : rows.length
        ? `Bu bilgisayarda bekleyen değişikliklerin dokunduğu ${rows.length === 1 ? 'bir kayıt' : `${rows.length} kayıt`} başka bir cihazda da değiştirilmiş. Hangi sürümü kullanmak istediğinizi seçin.`
        : 'Başka bir cihazdaki değişiklikler bu cihazın bekleyen işlemlerinden önce kaydedilmiş. Hangi sürümü kullanmak istediğinizi seçin.')
      + ' ' + remoteDropText(ws.pendingCount, rejected),
    rows,
    detail: warning.text,
    // The warning as the command gave it, when the words differ from it.
    rawDetail: warning.detail,
    left: 'Sunucudaki sürümü kullan',
    right: 'Benim değişikliklerimi uygula',
  };
}

// One row a conflict meets, in words: what it is and what differs.
export function conflictRowLine(row) {
  const name = `“${row.name}”`;
  if (row.table === 'project') return `${name} projesi — değişen: ${list(row.fields).join(', ') || 'proje bilgileri'}`;
  if (row.table === 'favorite') {
    return `${name} — başka bir cihazda ${row.change === 'added' ? 'favorilere eklendi' : 'favorilerden çıkarıldı'}`;
  }
  const where = [row.sku && row.sku !== row.name ? `${name} (${row.sku})` : name, row.project].filter(Boolean).join(' · ');
  if (row.change === 'removed') return `${where} — başka bir cihazda projeden çıkarıldı`;
  if (row.change === 'added') return `${where} — başka bir cihazda projeye eklendi`;
  return `${where} — değişen: ${list(row.fields).join(', ')}`;
}

// "Sunucudaki sürümü kullan" deletes every change waiting on this computer,
// not only the one refused or in conflict: the dialog says so beforehand.
function remoteDropText(pending, rejected) {
  const n = Number.isInteger(pending) ? pending : 0;
  if (n === 1) return 'Sunucudaki sürümü kullanmak bu bilgisayarda bekleyen değişikliği siler.';
  const what = n > 1 ? `bekleyen ${n} değişikliğin tümünü` : 'bekleyen değişikliklerin tümünü';
  return `Sunucudaki sürümü kullanmak ${rejected ? 'yalnızca reddedileni değil, ' : ''}bu bilgisayarda ${what} siler.`;
}

// ---- form values ----

// A trimmed optional text, null when empty.
export function optionalText(v) {
  const t = String(v ?? '').trim();
  return t ? t : null;
}

// An item quantity from a field: an integer from 1 to 999, else null.
export function quantityFrom(text) {
  const s = String(text ?? '').trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 999 ? n : null;
}

// One footer line of an item: "{variant} · {n} adet" or "{n} adet".
export function itemLine(item, variantName) {
  return (variantName ? variantName + ' · ' : '') + item.quantity + ' adet';
}

// The brand, code and quantity line of a placeholder card.
export function placeholderLine(item) {
  return [item.snapshot_brand, item.snapshot_sku, Number.isInteger(item.quantity) ? item.quantity + ' adet' : null]
    .filter((x) => typeof x === 'string' && x).join(' · ');
}

// Whether the search text finds a project item whose product is not in the
// loaded catalogue: it is compared with the item's stored name and code, as
// the catalogue's search compares a product's (Turkish lower case, the text
// as typed). An empty search finds every item.
export function itemMatchesSearch(item, q) {
  const want = plainFold(q).trim();
  if (!want) return true;
  const text = (v) => (typeof v === 'string' ? v : '');
  return plainFold([text(item.snapshot_name), text(item.snapshot_sku)].join(' ')).includes(want);
}

// ---- the project export's reply ----

export { savedExportPath, withoutPictureNote } from '../frame/export-reply.js';

// The toolbar's line while the export fetches the pictures it needs
// (`export-pictures` {done, total}, `done` those finished): '' once all are.
export function picturesProgressText(payload) {
  const done = Number(payload?.done), total = Number(payload?.total);
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total) || total <= 0 || done >= total) return '';
  return `Görseller indiriliyor… ${Math.max(done, 0)}/${total}`;
}
