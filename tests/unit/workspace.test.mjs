// The workspace screens' pure rules: the order of a project's items, the
// order a drag saves while the search hides items, the rejected operation
// that an ended brand access explains, the access end text, the badge's
// order of precedence and the quantity field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  orderedProjectItems, orderAfterDrag, swapOrder, rejectedAccessIssue, accessEndText, accessEnded, badgeState, waitReason,
  conflictTexts, quantityFrom, projectsInMode, workspaceFromReply, isVariantFavorite, isFavorite, itemMatchesSearch,
  refusedChangeText, loadFailureWords, workspaceReached, savedExportPath, withoutPictureNote, picturesProgressText,
  workspaceFromView, patchWorkspace, changeTaken, queuedChangeToast, announcedTaken, conflictOutcomeUnknown, withConflictOf,
  withoutSettledConflict, conflictRowLine, notAppliedToast, cardHeart,
  PAGE_TRANSPORT_WORDS, ALL_ITEMS,
} from '../../src/app/workspace/rules.js';
import {
  itemBrandElsewhere, itemAbsentCatalogs, originsOf, UNKNOWN_ORIGINS, sameBrandName,
} from '../../src/app/frame/item-catalogs.js';
import { sameName } from '../../src/app/admin/names.js';
import { inZone } from './zone.mjs';
import { readFileSync } from 'node:fs';

// A heart's words are what its press does: a catalogue card that shows one
// favourite takes it away (not "Varyant seçin"); several, or a product with
// variants and none yet, open the product to choose; a workspace card acts on
// its own variant alone.
test('cardHeart: what a card\'s heart says is what a press does', () => {
  const withVariants = { id: 'p', name: 'Alva Kanepe', variants: [{ id: 'v1' }, { id: 'v2' }] };
  const plain = { id: 'q', name: 'Mira Sehpa', variants: [] };
  const fav = (product_id, variant_id) => ({ product_id, variant_id });
  const cases = [
    ['catalogue card, one favourite variant', [fav('p', 'v2')], withVariants, null, true,
      { on: true, press: 'toggle', variantId: 'v2', label: 'Alva Kanepe favorilerden çıkar' }],
    ['catalogue card, a favourite kept without a variant', [fav('p', null)], withVariants, null, true,
      { on: true, press: 'toggle', variantId: null, label: 'Alva Kanepe favorilerden çıkar' }],
    ['catalogue card, two favourite variants', [fav('p', 'v1'), fav('p', 'v2')], withVariants, null, true,
      { on: true, press: 'choose', label: 'Alva Kanepe: 2 varyantı favorilerde; çıkarmak için varyantı seçin',
        hint: 'Favorilerden çıkarmak için ürün panelinden varyantı seçin.' }],
    ['catalogue card, variants and no favourite', [fav('q', null)], withVariants, null, true,
      { on: false, press: 'choose', label: 'Alva Kanepe favorilere ekle: önce varyantı seçin',
        hint: 'Favori için ürün panelinden varyantı seçin.' }],
    ['catalogue card, no variants, a favourite once kept with one', [fav('q', 'old')], plain, null, true,
      { on: true, press: 'toggle', variantId: 'old', label: 'Mira Sehpa favorilerden çıkar' }],
    ['catalogue card, no variants', [], plain, null, true,
      { on: false, press: 'toggle', variantId: null, label: 'Mira Sehpa favorilere ekle' }],
    ['favourites card of another variant', [fav('p', 'v1'), fav('p', 'v2')], withVariants, 'v1', false,
      { on: true, press: 'toggle', variantId: 'v1', label: 'Alva Kanepe favorilerden çıkar' }],
    ['project card whose variant is not a favourite', [fav('p', 'v2')], withVariants, 'v1', false,
      { on: false, press: 'toggle', variantId: 'v1', label: 'Alva Kanepe favorilere ekle' }],
  ];
  for (const [name, favorites, product, variantId, catalogue, want] of cases) {
    const got = cardHeart(favorites, product, variantId, catalogue);
    for (const [key, value] of Object.entries(want)) assert.equal(got[key], value, `${name}: ${key}`);
  }
});

test('orderedProjectItems: the open project by sort_order, ties by created_at as text', () => {
  const items = [
    { id: 'a', project_id: 'p', sort_order: 2, created_at: '2026-01-01T00:00:00Z' },
    { id: 'b', project_id: 'p', sort_order: 1, created_at: '2026-03-01T00:00:00Z' },
    { id: 'c', project_id: 'q', sort_order: 0, created_at: '2026-01-01T00:00:00Z' },
    { id: 'd', project_id: 'p', sort_order: 1, created_at: '2026-02-01T00:00:00Z' },
    { id: 'e', project_id: 'p', sort_order: 2, created_at: null },
  ];
  assert.deepEqual(orderedProjectItems(items, 'p').map((i) => i.id), ['d', 'b', 'e', 'a']);
  assert.deepEqual(orderedProjectItems(items, null), []);
});

test('a drag with hidden items keeps their places and sends the whole order', () => {
  // a, b, c, d, e stored; the search hides b and d; on screen a, c, e
  // becomes e, a, c.
  const all = ['a', 'b', 'c', 'd', 'e'];
  assert.deepEqual(orderAfterDrag(all, ['e', 'a', 'c']), ['e', 'b', 'a', 'd', 'c']);
  // Nothing hidden: the new order as it is; nothing moved: null.
  assert.deepEqual(orderAfterDrag(all, ['b', 'a', 'c', 'd', 'e']), ['b', 'a', 'c', 'd', 'e']);
  assert.equal(orderAfterDrag(all, ['a', 'c', 'e']), null);
  // ↑ and ↓ swap with the neighbour; nothing at either end.
  assert.deepEqual(swapOrder(all, 'c', -1), ['a', 'c', 'b', 'd', 'e']);
  assert.equal(swapOrder(all, 'a', -1), null);
  assert.equal(swapOrder(all, 'e', 1), null);
});

test('the conflict dialog says a refusal in words and that the server version drops every waiting change', () => {
  const refusal = 'İşlem kabul edilmedi (403 Forbidden): {"code":"42501","details":null,"hint":null,"message":"Ürün erişimi yok"}';
  const rejected = conflictTexts({ conflictRevision: -1, warning: refusal, pendingCount: 3 }, null);
  assert.equal(rejected.detail, 'İşlem kabul edilmedi: Ürün erişimi yok');
  assert.equal(rejected.rawDetail, refusal);
  const offline = conflictTexts({ conflictRevision: 4, warning: "ağ hatası: Couldn't connect to server", pendingCount: 1 }, null);
  assert.equal(offline.detail, 'çevrimdışı — sunucuya bağlanılamadı');
  assert.equal(conflictTexts({ conflictRevision: 4, warning: null, pendingCount: 2 }, null).rawDetail, null);
  // What "Sunucudaki sürümü kullan" deletes, by the waiting count.
  const drop = (ws) => conflictTexts(ws, null).text.split('. ').at(-1);
  const cases = [
    [{ conflictRevision: -1, pendingCount: 3 }, 'Sunucudaki sürümü kullanmak yalnızca reddedileni değil, bu bilgisayarda bekleyen 3 değişikliğin tümünü siler.'],
    [{ conflictRevision: -1, pendingCount: 1 }, 'Sunucudaki sürümü kullanmak bu bilgisayarda bekleyen değişikliği siler.'],
    [{ conflictRevision: 9, pendingCount: 2 }, 'Sunucudaki sürümü kullanmak bu bilgisayarda bekleyen 2 değişikliğin tümünü siler.'],
    [{ conflictRevision: 9 }, 'Sunucudaki sürümü kullanmak bu bilgisayarda bekleyen değişikliklerin tümünü siler.'],
  ];
  for (const [ws, want] of cases) assert.equal(drop(ws), want, JSON.stringify(ws));
  assert.match(conflictTexts({ conflictRevision: -1, pendingCount: 2 }, null).text,
    /^Bekleyen işlemlerden biri sunucu tarafından kabul edilmedi\. .* sunucudaki sürüme dönebilirsiniz\. Sunucudaki/);
  // The access dialog's left button drops nothing and says nothing of it.
  const access = conflictTexts({ pendingCount: 2 }, { membership: { name: 'Nordvik', expires_at: null }, operation: {} });
  assert.doesNotMatch(access.text, /siler/);
});

test('accessEndText and accessEnded in the Turkish locale, at the time where the user is', () => {
  for (const [tz, when] of [['Europe/Istanbul', '5 Mart 2026 12:30'], ['Europe/Berlin', '5 Mart 2026 10:30']])
    inZone(tz, () => assert.equal(accessEndText({ expires_at: '2026-03-05T09:30:00Z' }), `Erişim ${when} tarihinde sona erdi.`));
  assert.equal(accessEndText({ expires_at: null }), 'Erişim süresi dolmuş.');
  assert.equal(accessEndText({ expires_at: 'not a date' }), 'Erişim süresi dolmuş.');
  const now = Date.parse('2026-03-05T09:30:00Z');
  assert.equal(accessEnded({ status: 'active', expires_at: '2026-03-05T09:30:00Z' }, now), true);
  assert.equal(accessEnded({ status: 'active', expires_at: '2026-03-05T09:30:01Z' }, now), false);
  assert.equal(accessEnded({ status: 'expired', expires_at: null }, now), true);
  assert.equal(accessEnded(null, now), false);
});

test('rejectedAccessIssue: only an ended access explains a refused add', () => {
  const ended = { brand_id: 'b1', slug: 'nordvik', name: 'Nordvik Atelier', status: 'expired', expires_at: null };
  const lume = { brand_id: 'b2', slug: 'lume', name: 'LUME Mobilya', status: 'active', expires_at: '2020-01-01T00:00:00Z' };
  const live = { ...ended, status: 'active' };
  const op = { kind: 'item_add', productId: 'x', brandName: 'Nordvik Atelier', error: 'Ürün erişimi yok' };
  const ctx = { role: 'user', brand: { id: 'b1', slug: 'nordvik' }, products: [{ id: 'x' }], memberships: [ended, lume] };
  const cases = [
    [op, ctx, 'Nordvik Atelier'],
    [op, { ...ctx, role: 'admin' }, null],
    [{ ...op, error: 'başka' }, ctx, null],
    [{ ...op, kind: 'item_update' }, ctx, null],
    [{ ...op, kind: 'favorite_set' }, ctx, 'Nordvik Atelier'],
    [op, { ...ctx, memberships: [live] }, null],
    // A product of another brand: the membership by name, in Turkish lower case.
    [{ ...op, productId: 'y', brandName: 'Lume mobilya' }, ctx, 'LUME Mobilya'],
    [{ ...op, productId: 'y', brandName: 'Kestrel' }, ctx, null],
    // Its name before a rename that changed only the letter case.
    [{ ...op, productId: 'y', brandName: 'Lume Mobilya' }, { ...ctx, memberships: [{ ...lume, name: 'LUME MOBILYA' }] }, 'LUME MOBILYA'],
    [null, ctx, null],
  ];
  for (const [o, c, want] of cases) {
    const got = rejectedAccessIssue(o, { ...c, now: Date.parse('2026-01-01T00:00:00Z') });
    assert.equal(got ? got.membership.name : null, want, JSON.stringify(o));
    if (got) assert.equal(got.operation, o);
  }
});

test('the badge: access issue, conflict, pending changes, local copy', () => {
  const issue = { membership: { name: 'N', expires_at: null }, operation: {} };
  const base = { source: 'cache', pendingCount: 0, warning: 'ağ hatası: x' };
  const cases = [
    [{ ...base, source: 'online', pendingCount: 2 }, issue, null],
    [{ ...base, source: null }, null, null],
    [{ ...base, source: 'conflict', pendingCount: 2 }, issue, 'Marka erişimi sona erdi'],
    [{ ...base, source: 'conflict', pendingCount: 2 }, null, 'Çakışma'],
    // Why in words beside the count or the local copy; the whole warning is
    // the tooltip.
    [{ ...base, pendingCount: 1 }, null, '1 değişiklik bekliyor · Ağ hatası'],
    [base, null, 'Yerel kopya · Ağ hatası'],
    [{ ...base, pendingCount: 2, warning: null }, null, '2 değişiklik bekliyor'],
  ];
  for (const [ws, iss, want] of cases) {
    const b = badgeState(ws, iss);
    assert.equal(b.hidden ? null : b.text, want);
  }
  assert.equal(badgeState({ ...base, source: 'conflict' }, issue).title, 'Erişim süresi dolmuş.');
  // The tooltip says the warning in words: no "Bağlantı yok" for a
  // server's answer, no reply body.
  for (const [warning, title] of [
    ['ağ hatası: sunucuyla bağlantı koptu', 'sunucuyla bağlantı koptu'],
    ['projeler alınamadı (500 Internal Server Error): {"message":"boom"}', 'projeler alınamadı: sunucuda bir hata oluştu'],
    ['Bağlantı yok: 503 Service Unavailable: {"message":"x"}', 'sunucuda bir hata oluştu'],
  ]) assert.equal(badgeState({ ...base, warning }, null).title, title, warning);
  const reasons = [
    // What kept a queued change from the server, as it was: a server's
    // failure, an answer lost after the change was sent, one cut short, no
    // way to the server; never "no connection" for all of them.
    ['Bağlantı yok: 503 Service Unavailable: {"message":"x"}', 'Sunucuda bir hata oluştu (503)'],
    ['Bağlantı yok: sunucuyla bağlantı koptu', 'Sunucuyla bağlantı koptu'],
    ['Bağlantı yok: sunucunun yanıtı yarıda kesildi', 'Sunucunun yanıtı yarıda kesildi'],
    ['Bağlantı yok: çevrimdışı — sunucuya bağlanılamadı', 'Çevrimdışı'],
    ['ağ hatası: sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin', 'Sunucu zamanında yanıt vermedi'],
    ['oturum yenilenemedi: ağ hatası: sunucuyla bağlantı koptu', 'Sunucuyla bağlantı koptu'],
    ['projeler alınamadı (500 Internal Server Error): gövde [401]', 'Projeler alınamadı (500)'],
    ['çalışma alanı sürümü alınamadı (401 Unauthorized): jwt [401]', 'Çalışma alanı sürümü alınamadı (401)'],
    // A renewal that failed says what kept it from being renewed.
    ['oturum yenilenemedi: ağ hatası: Could not connect', 'Ağ hatası'],
    ['oturum yenilenemedi: Bağlantı yok: Timeout was reached', 'Bağlantı yok'],
    ['oturum yenilenemedi (503 Service Unavailable)', 'Oturum yenilenemedi (503)'],
    // So does a check of the legal acceptance that could not reach the server.
    ['yasal onay durumu alınamadı: Bağlantı yok: Could not connect', 'Bağlantı yok'],
    ['yasal onay durumu alınamadı: ağ hatası: Connection reset by peer', 'Ağ hatası'],
    ['yasal onay durumu alınamadı (500 Internal Server Error)', 'Yasal onay durumu alınamadı (500)'],
    // An error page that a proxy (or the server's front) sent in the answer's
    // place kept them from the server: the page is named, as the network's is.
    ['yasal onay durumu alınamadı (502 Bad Gateway): ağdaki ara sunucu (proxy) bir hata sayfası gönderdi',
      'Ağdaki ara sunucu (proxy) bir hata sayfası gönderdi'],
    ['oturum yenilenemedi (503 Service Unavailable): sunucu veri yerine bir hata sayfası gönderdi',
      'Sunucu veri yerine bir hata sayfası gönderdi'],
    ['yasal metinlerin yeni sürümü onayınızı bekliyor; bekleyen değişiklikler onayladıktan sonra gönderilecek',
      'Yasal metinlerin yeni sürümü onayınızı bekliyor'],
    ['Çalışma alanı alınırken başka cihaz değişiklik yaptı; yeniden deneniyor',
      'Çalışma alanı alınırken başka cihaz değişiklik yaptı'],
    ['işlem: x', 'İşlem'],
    [null, ''], ['', ''], [': x', ''],
  ];
  for (const [warning, want] of reasons) assert.equal(waitReason(warning), want, String(warning));
  assert.equal(conflictTexts({ conflictRevision: -1, warning: 'w' }, null).title, 'İşlem sunucu tarafından reddedildi');
  assert.equal(conflictTexts({ conflictRevision: 7, warning: 'w' }, null).title, 'Çalışma alanında çakışma');
  const access = conflictTexts({}, { membership: { name: 'Nordvik', expires_at: null }, operation: { productName: 'Koltuk', productSku: 'NV-1' } });
  assert.equal(access.detail, 'Koltuk · NV-1');
  assert.match(access.text, /^Nordvik ürününe erişiminiz sona erdi\. Erişim süresi dolmuş\. Bekleyen/);
});

// Offline, a load refused for want of a session means the start could not
// tell whose workspace it is: said so, never taken for an empty workspace.
test('a failed load in words: offline without a known user, else the failure as it came', () => {
  const cases = [
    ['offline', 'oturum yok', /^Bu bilgisayarda en son kimin giriş yaptığı bilinmiyor, bu yüzden çalışma alanı gösterilemiyor\./],
    ['online', 'oturum yok', /^oturum yok$/],
    ['offline', 'Yerel işlem dosyası bozuk (/x): y', /^Yerel işlem dosyası bozuk \(\/x\): y$/],
  ];
  for (const [mode, text, want] of cases) assert.match(loadFailureWords(text, mode), want, `${mode}: ${text}`);
});

test('the loaded workspace, project lists, favourites and quantities', () => {
  const ws = workspaceFromReply({ source: null, data: { projects: [{ id: 1 }] } });
  assert.deepEqual([ws.source, ws.pendingCount, ws.conflictRevision, ws.items.length], ['cache', 0, null, 0]);
  // A change is refused until the first load answers, and while a conflict
  // waits, each with its own reason.
  assert.deepEqual([{ source: null }, { source: 'conflict' }, ws, { source: 'pending' }].map(refusedChangeText), [
    'Çalışma alanı henüz yüklenmedi; biraz sonra tekrar deneyin.', 'Önce çalışma alanı çakışmasını çözün.', null, null,
  ]);
  const projects = [
    { id: 'a', status: 'active', deleted_at: null },
    { id: 'b', status: 'archived', deleted_at: null },
    { id: 'c', status: 'archived', deleted_at: '2026-01-01' },
  ];
  assert.deepEqual(['active', 'archived', 'deleted'].map((m) => projectsInMode(projects, m).map((p) => p.id)),
    [['a'], ['b'], ['c']]);
  const favs = [{ product_id: 'p', variant_id: null }, { product_id: 'q', variant_id: 'v' }];
  assert.equal(isVariantFavorite(favs, { id: 'p' }, undefined), true);
  assert.equal(isVariantFavorite(favs, { id: 'q' }, null), false);
  assert.equal(isFavorite(favs, { id: 'q' }), true);
  for (const [text, want] of [['3', 3], ['999', 999], ['', null], ['0', null], ['1000', null], ['2.5', null], ['-1', null]]) {
    assert.equal(quantityFrom(text), want, text);
  }
});

// The table the back end's test holds its comparison to
// (desktop/tests/core/test_unicode_text.cpp): page and exports agree on
// which brand a stored name names, and the consoles refuse at a field the
// names the back end refuses.
test('names are compared by the rule the back end uses, on the project screens and in the consoles', () => {
  const table = JSON.parse(readFileSync(new URL('../../desktop/tests/core/fixtures/same_names.json', import.meta.url), 'utf8'));
  assert.ok(table.length > 10);
  for (const [name, same] of [['sameBrandName', sameBrandName], ['sameName', sameName]]) {
    for (const [a, b, want, why] of table) {
      assert.equal(same(a, b), want, `${name}: ${why}`);
      assert.equal(same(b, a), want, `${name}: ${why}`);
    }
  }
});

test('an item missing from the open brand: in another brand of the user, or out of reach', () => {
  const brands = [
    { slug: 'nordvik', name: 'Nordvik Atelier' },
    { slug: 'lume', name: 'Lume Mobilya' },
    { slug: 'ilgaz', name: 'İLGAZ Ev' },
  ];
  const located = new Map([['p-lume', 'lume'], ['p-nordvik', 'nordvik']]);
  const ctx = (absentSlugs = [], origins = UNKNOWN_ORIGINS) => ({ brands, activeSlug: 'nordvik', located, absentSlugs: new Set(absentSlugs), origins });
  const item = (product_id, snapshot_brand = null) => ({ product_id, snapshot_brand });
  const ilgaz = originsOf({ known: true, of: { 'p-x': 'ilgaz' } });
  const cases = [
    // In Lume's local catalogue: Lume, whatever name it was stored with.
    [item('p-lume', 'Eski ad'), ctx(), 'lume'],
    // Only the active brand holds it (removed from the loaded catalogue): out of reach.
    [item('p-nordvik', 'Nordvik Atelier'), ctx(), null],
    // A brand of the user never brought here: the one the service names for
    // the product, whatever name it was stored with; never by the name.
    [item('p-x', 'Eski ad'), ctx(['ilgaz'], ilgaz), 'ilgaz'],
    [item('p-x', 'ilgaz ev'), ctx(['ilgaz']), null],
    // The stored name's brand has a local catalogue without the product
    // (with other products, or with none at all): removed.
    [item('p-x', 'Lume Mobilya'), ctx(), null],
    [item('p-x', 'ilgaz ev'), ctx(), null],
    // A brand outside the user's list, or no name at all: no access.
    [item('p-x', 'Kestrel Home'), ctx(['ilgaz']), null],
    [item('p-x'), ctx(['ilgaz', 'lume']), null],
  ];
  for (const [it, c, want] of cases) {
    assert.equal(itemBrandElsewhere(it, c)?.slug ?? null, want, JSON.stringify(it));
  }
});

test('an unfound item is of the brand its product is of, never of the name it was stored with', () => {
  // Lume was renamed on another computer (this one never saw it); a new
  // brand was later given Nordvik's first name.
  const brands = [
    { slug: 'nordvik', name: 'NORDVIK ATELIER' },
    { slug: 'lume', name: 'Lume Tasarım Evi' },
    { slug: 'ilgaz', name: 'İLGAZ Ev' },
    { slug: 'yeni', name: 'Nordvik' },
  ];
  const located = new Map([['p-lume', 'lume']]);
  // The service answered for p-l2 (Lume's), p-k (a brand not hers) and
  // p-n (Nordvik's); p-gone it did not answer.
  const asked = originsOf({ known: true, of: { 'p-l2': 'lume', 'p-k': null, 'p-n': 'nordvik', 'p-gone': null } });
  const ctx = (absentSlugs, origins = asked) => ({ brands, activeSlug: 'ilgaz', located, absentSlugs: new Set(absentSlugs), origins });
  const item = (product_id, snapshot_brand = null) => ({ product_id, snapshot_brand });
  // [item, context, absent catalogues it may be in, out of reach under the name, the brand elsewhere]
  const cases = [
    // Stored under an old, short or foreign name: Lume's by its product.
    [item('p-l2', 'Lume Mobilya'), ctx(['lume', 'yeni']), ['lume'], null, 'lume'],
    [item('p-l2', 'Lume'), ctx(['lume']), ['lume'], null, 'lume'],
    [item('p-l2', 'Kestrel Home'), ctx(['lume']), ['lume'], null, 'lume'],
    [item('p-l2', 'Lume'), ctx([]), [], null, null],
    // Stored under the name a new brand bears now: still Nordvik's.
    [item('p-n', 'Nordvik'), ctx(['yeni']), [], null, null],
    [item('p-n', 'Nordvik'), ctx(['nordvik', 'yeni']), ['nordvik'], null, 'nordvik'],
    // A brand not hers, or a product the service does not show her (gone,
    // or withdrawn from a brand of hers): which cannot be told apart here,
    // so no brand is named as out of her reach, whatever name it was
    // stored with (a short or older form of a brand of hers included).
    [item('p-k', 'Kestrel Home'), ctx(['lume']), [], null, null],
    [item('p-gone', 'Eski Marka'), ctx(['lume']), [], null, null],
    [item('p-gone', 'Lume'), ctx(['lume']), [], null, null],
    [item('p-gone', 'lume tasarım EVİ'), ctx(['lume']), [], null, null],
    [item('p-gone'), ctx(['lume']), [], null, null],
    // Offline: cannot be told; any absent catalogue, never out of reach.
    [item('p-gone', 'Kestrel Home'), ctx(['lume', 'yeni'], UNKNOWN_ORIGINS), ['lume', 'yeni'], null, null],
    [item('p-gone', 'Kestrel Home'), ctx([], UNKNOWN_ORIGINS), [], null, null],
    // Found here: none.
    [item('p-lume', 'Kestrel Home'), ctx(['ilgaz']), [], null, 'lume'],
  ];
  for (const [it, c, want, foreign, elsewhere] of cases) {
    const why = JSON.stringify([it, [...c.absentSlugs], c.origins.known]);
    assert.deepEqual(itemAbsentCatalogs(it, c).map((b) => b.slug), want, why);
    assert.equal(itemBrandElsewhere(it, c)?.slug ?? null, elsewhere, why);
  }
  assert.equal(originsOf(null).of.size, 0);
  // Offline, what the service said last still tells.
  assert.deepEqual([...originsOf({ known: false, of: { a: 'lume' } }).of], [['a', 'lume']]);
  assert.deepEqual([...originsOf({ known: true, of: { a: 'lume', b: 3 } }).of], [['a', 'lume'], ['b', null]]);
});

test('itemMatchesSearch: a placeholder item is found by its stored name and code only', () => {
  const bed = { snapshot_name: 'Nehir Yatak', snapshot_sku: 'LM-1002', snapshot_brand: 'Lume Mobilya', snapshot_variant: 'Meşe' };
  const cases = [
    ['', true],
    ['LM-1002', true],
    ['lm-10', true],
    ['NEHİR', true], // Turkish upper case: İ is i
    ['yatak lm', true], // across the name and the code, as the catalogue's key joins them
    ['NV-1005', false],
    ['NVK-KNP', false],
    ['Lume', false], // the brand is not searched, as a catalogue product's is not
    ['Meşe', false],
    ['nehır', true], // folded both ways, as the catalogue's search
  ];
  for (const [q, want] of cases) assert.equal(itemMatchesSearch(bed, q), want, q);
  assert.equal(itemMatchesSearch({ snapshot_name: 'Üçlü kanepe' }, 'uclu kanepe'), true);
  // Stored fields may be absent.
  assert.equal(itemMatchesSearch({ snapshot_name: null }, 'x'), false);
  assert.equal(itemMatchesSearch({ snapshot_name: null }, ''), true);
});

test('a load reached the server when it fetched, met a conflict or sent without a warning', () => {
  const cases = [
    [{ source: 'online' }, true],
    [{ source: 'conflict', conflictRevision: 4 }, true],
    [{ source: 'conflict', conflictRevision: -1, warning: 'İşlem kabul edilmedi (403 Forbidden): x' }, true],
    [{ source: 'pending', pendingCount: 2 }, true],
    // Answered from the stored copy: its warning says why.
    [{ source: 'pending', pendingCount: 2, warning: "ağ hatası: Couldn't connect to server" }, false],
    [{ source: 'cache', warning: "ağ hatası: Couldn't connect to server" }, false],
    [{ source: 'cache' }, false],
  ];
  for (const [reply, reached] of cases) assert.equal(workspaceReached(workspaceFromReply(reply)), reached, JSON.stringify(reply));
});

test('a conflict stands through a load that only says the send goes on, not through one that knows the outcome', () => {
  const refusal = 'İşlem kabul edilmedi (403 Forbidden): x';
  const conflict = workspaceFromReply({ source: 'conflict', conflictRevision: -1, warning: refusal, warningKind: 'rejected', pendingCount: 2 });
  const cases = [
    [{ source: 'pending', pendingCount: 2, warning: 'Değişiklikler gönderiliyor; sunucu yavaş yanıt veriyor', warningKind: 'sending' }, true],
    [{ source: 'pending', pendingCount: 2, warning: 'Başka bir kopya bekleniyor', warningKind: 'turn' }, true],
    [{ source: 'pending', pendingCount: 2, warning: "ağ hatası: Couldn't connect to server", warningKind: 'offline' }, false],
    [{ source: 'pending', pendingCount: 2, warning: 'HTTP 500', warningKind: 'server' }, false],
    [{ source: 'conflict', conflictRevision: 7, pendingCount: 2 }, false],
    [{ source: 'online' }, false],
  ];
  for (const [reply, unknown] of cases) {
    assert.equal(conflictOutcomeUnknown(conflict, workspaceFromReply(reply)), unknown, JSON.stringify(reply));
  }
  // Without a conflict before, a slow send is only a slow send.
  const sending = workspaceFromReply(cases[0][0]);
  assert.equal(conflictOutcomeUnknown(workspaceFromReply({ source: 'pending', pendingCount: 2 }), sending), false);
  // The kept conflict reads as the one met: the dialog's texts, the badge,
  // changes refused.
  const kept = withConflictOf(conflict, { ...sending, pendingCount: 3 });
  assert.deepEqual(conflictTexts(kept, null), conflictTexts({ ...conflict, pendingCount: 3 }, null));
  assert.equal(badgeState(kept, null).text, 'Çakışma');
  assert.equal(refusedChangeText(kept), 'Önce çalışma alanı çakışmasını çözün.');
});

test('a conflict or refusal that no waiting change meets any more is over', () => {
  const op = { id: 'op', error: 'NO_PRODUCT_ACCESS' };
  const cases = [
    // Given up or sent meanwhile: the fetched lists, no dialog, no access issue.
    [{ source: 'conflict', pendingCount: 0, conflictRevision: 7, warning: null, warningKind: null }, 'online', null],
    [{ source: 'conflict', pendingCount: 0, conflictRevision: -1, warning: 'İşlem reddedildi: 403', warningKind: 'rejected', rejectedOperation: op }, 'online', null],
    // The fetch after it failed: the stored copy, and why (after a refusal
    // too: the fetch's failure is no refusal's warning).
    [{ source: 'conflict', pendingCount: 0, conflictRevision: 7, warning: 'HTTP 500', warningKind: 'other' }, 'cache', 'HTTP 500'],
    [{ source: 'conflict', pendingCount: 0, conflictRevision: -1, warning: 'HTTP 503', warningKind: 'other', rejectedOperation: op }, 'cache', 'HTTP 503'],
    // A change still waits: the conflict stands.
    [{ source: 'conflict', pendingCount: 1, conflictRevision: 7, warning: null, warningKind: null }, 'conflict', null],
    [{ source: 'conflict', pendingCount: 1, conflictRevision: -1, warning: 'İşlem reddedildi: 403', warningKind: 'rejected', rejectedOperation: op }, 'conflict', 'İşlem reddedildi: 403'],
    [{ source: 'conflict', pendingCount: 1, conflictRevision: -1, warning: 'HTTP 503', warningKind: 'other', rejectedOperation: op }, 'conflict', 'HTTP 503'],
  ];
  for (const [reply, source, warning] of cases) {
    const out = withoutSettledConflict(reply);
    const ws = workspaceFromReply(out);
    assert.deepEqual([ws.source, ws.warning], [source, warning], JSON.stringify(reply));
    if (source !== 'conflict') assert.deepEqual([out.conflictRevision, out.rejectedOperation], [null, null]);
    assert.equal(refusedChangeText(ws) === null, source !== 'conflict', JSON.stringify(reply));
    // The refusal's dialog whatever the warning's kind.
    if (source === 'conflict' && reply.conflictRevision === -1) {
      assert.equal(conflictTexts(ws, null).title, 'İşlem sunucu tarafından reddedildi', JSON.stringify(reply));
    }
  }
});

test('the project export\'s reply: the path, the items without a picture, the fetch count', () => {
  assert.equal(savedExportPath(null), null);
  assert.equal(savedExportPath({ path: '/ev/a.xlsx', without_picture: [] }), '/ev/a.xlsx');
  assert.equal(withoutPictureNote({ path: '/a', without_picture: [] }), '');
  const item = (n) => ({ sku: `KH-KLT-100${n}`, name: `Koltuk ${n}` });
  const cases = [
    [[item(1)], 'Görseli alınamayan 1 kalem dosyada görselsiz: KH-KLT-1001 (Koltuk 1).'],
    [[{ sku: null, name: 'Adsız kod' }, { sku: 'X-Y-123', name: null }, {}],
      'Görseli alınamayan 3 kalem dosyada görselsiz: Adsız kod, X-Y-123, adı olmayan kalem.'],
    [[1, 2, 3, 4, 5, 6, 7].map(item), 'Görseli alınamayan 7 kalem dosyada görselsiz: KH-KLT-1001 (Koltuk 1), '
      + 'KH-KLT-1002 (Koltuk 2), KH-KLT-1003 (Koltuk 3) ve 4 kalem daha.'],
  ];
  for (const [list, text] of cases) assert.equal(withoutPictureNote({ path: '/a', without_picture: list }), text);
  // The count never passes its total, and ends with an empty line.
  assert.deepEqual([0, 3, 4, 5].map((done) => picturesProgressText({ done, total: 4 })),
    ['Görseller indiriliyor… 0/4', 'Görseller indiriliyor… 3/4', '', '']);
  assert.equal(picturesProgressText({ done: 0, total: 0 }), '');
});

test('the page form of a load keeps the summaries it holds when nothing changed, and holds one project', () => {
  const prev = { projects: [{ id: 'p', item_count: 2 }], favorites: [{ product_id: 'x' }], view: 'v1' };
  const same = workspaceFromView(prev, {
    source: 'online', unchanged: true, view: 'v1', pendingIds: ['op'],
    data: { items: [{ id: 'i', project_id: 'p' }], itemsProject: 'p', cached_at: 't' },
  });
  assert.equal(same.projects, prev.projects);
  assert.equal(same.favorites, prev.favorites);
  assert.equal(same.itemsProject, 'p');
  assert.deepEqual(same.pendingIds, ['op']);
  const fresh = workspaceFromView(prev, { unchanged: false, view: 'v2', data: { projects: [], favorites: [], items: [], itemsProject: null } });
  assert.deepEqual([fresh.projects, fresh.favorites, fresh.itemsProject, fresh.view], [[], [], null, 'v2']);
  // The whole form (no `view`) holds every project's items.
  assert.equal(workspaceFromView(prev, { source: 'online', data: { projects: [], items: [], favorites: [] } }).itemsProject, ALL_ITEMS);
});

test('a change patches the copy: projects and held items by id, removed items, one product’s favourites', () => {
  const ws = {
    itemsProject: 'p', view: 'v1',
    projects: [{ id: 'p', item_count: 2 }, { id: 'q', item_count: 1 }],
    items: [{ id: 'a', project_id: 'p', quantity: 1 }, { id: 'b', project_id: 'p', quantity: 2 }],
    favorites: [{ product_id: 'x', variant_id: null }, { product_id: 'x', variant_id: 'v' }, { product_id: 'y' }],
  };
  const cases = [
    [{ projects: [{ id: 'p', item_count: 2 }], items: [{ id: 'a', project_id: 'p', quantity: 9 }], view: 'v2' },
      (o) => assert.deepEqual([o.items.map((i) => i.quantity), o.view], [[9, 2], 'v2'])],
    [{ projects: [{ id: 'p', item_count: 1 }], removedItems: ['b'] },
      (o) => assert.deepEqual([o.items.map((i) => i.id), o.projects[0].item_count], [['a'], 1])],
    // An item of a project whose items are not held only moves its count.
    [{ projects: [{ id: 'q', item_count: 2 }], items: [{ id: 'c', project_id: 'q' }] },
      (o) => assert.deepEqual([o.items.length, o.projects[1].item_count], [2, 2])],
    [{ projects: [{ id: 'n', name: 'Yeni' }] }, (o) => assert.equal(o.projects[0].id, 'n')],
    [{ favoriteKey: { product_id: 'x', variant_id: null }, favorites: [] },
      (o) => assert.deepEqual(o.favorites.map((f) => [f.product_id, f.variant_id ?? null]), [['x', 'v'], ['y', null]])],
  ];
  for (const [changes, check] of cases) {
    check(patchWorkspace(ws, changes));
    assert.equal(ws.items.length, 2);  // the copy given stays as it was
  }
});

test('a change is said done only once the server took it; a broken page call is said in Turkish', () => {
  const reached = { source: 'online', warning: null, pendingIds: [] };
  assert.equal(changeTaken(reached, 'op'), true);
  assert.equal(changeTaken({ ...reached, source: 'pending', pendingIds: ['op'] }, 'op'), false);
  assert.equal(changeTaken({ source: 'cache', warning: 'Bağlantı yok: x', pendingIds: ['op'] }, 'op'), false);
  assert.equal(changeTaken({ source: 'conflict', warning: null, pendingIds: [] }, 'op'), false);
  // The queued toast has words of its own, by the kind of wait the load
  // told (never the success toast's line, nor a guess from the warning's
  // text); a server that was reached and failed is not said to be out of reach.
  const server = 'Sunucu değişikliği şimdi alamadı (HTTP 500); değişiklik bu bilgisayarda kayıtlı, yeniden gönderilecek';
  const cases = [
    [server, 'server', 'Sunucu değişikliği şimdi alamadı (HTTP 500); yeniden gönderilecek.'],
    ['Bağlantı yok: çevrimdışı — sunucuya bağlanılamadı', 'offline', 'Sunucuya ulaşılınca gönderilecek.'],
    ['Değişiklikler gönderiliyor; sunucu yavaş yanıt veriyor', 'sending', 'Sunucu yavaş yanıt veriyor; gönderim sürüyor.'],
    ['Başka bir kopya bekleniyor; çalışma alanı o kopyada kullanılıyor, değişiklik sırasını bekliyor', 'turn',
      'Çalışma alanı başka bir kopyada kullanılıyor; sırası gelince gönderilecek.'],
    // An earlier back end's server failure, with no kind: not matched by its text.
    ['Bağlantı yok: 500 Internal Server Error: {"message":"x"}', null, 'Sunucuya ulaşılınca gönderilecek.'],
    [null, null, 'Sunucuya ulaşılınca gönderilecek.'],
  ];
  for (const [warning, kind, want] of cases) {
    const ws = workspaceFromReply({ source: 'pending', warning, warningKind: kind, pendingCount: 1 });
    assert.deepEqual(queuedChangeToast(ws), ['Değişiklik bu bilgisayarda kaydedildi', want], String(kind));
  }
  // A load that met a conflict, or a refusal of a waiting change, reached
  // the server: the change waits for the user's choice in the dialog that
  // opens, not for the server to be reached.
  const chosen = [
    [{ source: 'conflict', conflictRevision: 8, warning: null, warningKind: null, pendingCount: 1 },
      'Başka bir cihazdaki değişikliklerle çakıştı; hangi sürümün kalacağını açılan pencerede seçin.'],
    [{ source: 'conflict', conflictRevision: -1, warning: 'İşlem reddedildi: 400', warningKind: 'rejected', pendingCount: 1 },
      'Sunucu bekleyen bir işlemi kabul etmedi; ne yapılacağını açılan pencerede seçin.'],
  ];
  for (const [reply, want] of chosen) {
    assert.deepEqual(queuedChangeToast(workspaceFromReply(reply)), ['Değişiklik bu bilgisayarda kaydedildi', want], reply.source + reply.conflictRevision);
  }
  // The badge's tooltip for it says the same in words, without the reply body.
  const b = badgeState(workspaceFromReply({ source: 'pending', warning: server, warningKind: 'server', pendingCount: 1 }), null);
  assert.equal(b.title, server);
  assert.equal(b.text, '1 değişiklik bekliyor · Sunucu değişikliği şimdi alamadı (HTTP 500)');
  for (const raw of ['Failed to fetch', 'TypeError: Failed to fetch', 'NetworkError when attempting to fetch resource.']) {
    assert.equal(loadFailureWords(raw, 'online'), PAGE_TRANSPORT_WORDS);
  }
  assert.equal(loadFailureWords('ağ hatası: x', 'online'), 'ağ hatası: x');
});

test('changes announced as kept here: said sent once the server took them all, and only then', () => {
  const online = { source: 'online', warning: null, pendingIds: [] };
  const cases = [
    // the load's workspace, the announced ids, the toast's title or null
    [online, [], null],
    [online, ['a'], 'Bekleyen değişiklikler sunucuya gönderildi'],
    [{ ...online, source: 'pending', pendingIds: ['b'] }, ['a'], 'Bekleyen değişiklikler sunucuya gönderildi'],
    // Some still wait; the server was not reached; a conflict or a refusal.
    [{ ...online, source: 'pending', pendingIds: ['a'] }, ['a', 'b'], null],
    [{ source: 'pending', warning: 'Değişiklikler gönderiliyor; sunucu yavaş yanıt veriyor', pendingIds: ['a'] }, ['a'], null],
    [{ source: 'cache', warning: 'Bağlantı yok: çevrimdışı — sunucuya bağlanılamadı', pendingIds: [] }, ['a'], null],
    [{ source: 'conflict', warning: null, pendingIds: [] }, ['a'], null],
  ];
  for (const [ws, ids, want] of cases) {
    const got = announcedTaken(ws, new Set(ids));
    assert.equal(got ? got[0] : null, want, JSON.stringify([ws, ids]));
  }
  assert.deepEqual(announcedTaken(online, new Set(['a', 'b'])),
    ['Bekleyen değişiklikler sunucuya gönderildi', 'Bu bilgisayarda bekleyen 2 değişiklik sunucuya ulaştı.']);
});

test('a conflict names the rows that differ; changes not applied are said so, never sent', () => {
  const rows = [
    [{ table: 'project', name: 'Ortak', fields: ['ad', 'açıklama'] }, '“Ortak” projesi — değişen: ad, açıklama'],
    [{ table: 'item', name: 'Koltuk', sku: 'AC-1', project: 'Ortak', change: 'changed', fields: ['adet'] },
      '“Koltuk” (AC-1) · Ortak — değişen: adet'],
    [{ table: 'item', name: 'AC-1', sku: 'AC-1', project: 'Ortak', change: 'removed', fields: [] },
      '“AC-1” · Ortak — başka bir cihazda projeden çıkarıldı'],
    [{ table: 'item', name: 'Koltuk', sku: null, project: 'Ortak', change: 'added', fields: [] },
      '“Koltuk” · Ortak — başka bir cihazda projeye eklendi'],
    [{ table: 'favorite', name: 'Sehpa', change: 'added' }, '“Sehpa” — başka bir cihazda favorilere eklendi'],
    [{ table: 'favorite', name: 'Sehpa', change: 'removed' }, '“Sehpa” — başka bir cihazda favorilerden çıkarıldı'],
  ];
  for (const [row, want] of rows) assert.equal(conflictRowLine(row), want);
  const ws = workspaceFromReply({ source: 'conflict', conflictRevision: 9, pendingCount: 2, conflictRows: rows.slice(0, 2).map((r) => r[0]) });
  const t = conflictTexts(ws, null);
  assert.deepEqual(t.rows, [rows[0][1], rows[1][1]]);
  assert.match(t.text, /^Bu bilgisayarda bekleyen değişikliklerin dokunduğu 2 kayıt başka bir cihazda da değiştirilmiş\./);
  // A refusal lists no rows.
  assert.deepEqual(conflictTexts({ ...ws, conflictRevision: -1 }, null).rows, []);

  // A change not applied is neither taken nor announced as sent.
  const note = { id: 'a', kind: 'item_update', text: '“Ortak” projesi başka bir cihazda silinmiş; … uygulanmadı.' };
  const online = workspaceFromReply({ source: 'online', notApplied: [note, { id: 7 }] });
  assert.deepEqual(online.notApplied, [note]);
  assert.equal(changeTaken({ ...online, pendingIds: [] }, 'a'), false);
  assert.equal(changeTaken({ ...online, pendingIds: [] }, 'b'), true);
  assert.deepEqual(announcedTaken({ ...online, pendingIds: [] }, new Set(['a'])), []);
  assert.deepEqual(announcedTaken({ ...online, pendingIds: [] }, new Set(['a', 'b'])),
    ['Bekleyen değişiklikler sunucuya gönderildi', 'Bu bilgisayarda bekleyen değişiklik sunucuya ulaştı.']);
  assert.deepEqual(notAppliedToast([note]), ['Değişiklik uygulanmadı', note.text]);
  const many = ['1', '2', '3', '4', '5'].map((id) => ({ id, text: `T${id}.` }));
  assert.deepEqual(notAppliedToast(many), ['5 değişiklik uygulanmadı', 'T1. T2. T3. Ve 2 değişiklik daha.']);
  assert.equal(notAppliedToast([]), null);
});

test('changedElsewhereToast: a project another computer archived or deleted is said, with where to find it', async () => {
  const { changedElsewhereToast } = await import('../../src/app/workspace/rules.js');
  const pr = (id, name, extra = {}) => ({ id, name, status: 'active', deleted_at: null, ...extra });
  const before = [pr('a', 'Ev'), pr('b', 'Ofis'), pr('c', 'Otel', { status: 'archived' }), pr('d', 'Kafe')];
  const cases = [
    [[pr('a', 'Ev'), pr('b', 'Ofis'), pr('d', 'Kafe')], new Set(), null],
    [[pr('a', 'Ev', { status: 'archived' }), pr('b', 'Ofis')], new Set(), 'Proje başka bir cihazda arşivlendi'],
    [[pr('a', 'Ev', { deleted_at: 'x' }), pr('b', 'Ofis', { status: 'archived' })], new Set(), 'Proje başka bir cihazda silindi'],
    [[pr('a', 'Ev', { deleted_at: 'x' })], new Set(['a']), null], // this page's own change
    [[pr('c', 'Otel', { deleted_at: 'x' })], new Set(), null], // not active before
    [[pr('z', 'Yeni', { deleted_at: 'x' })], new Set(), null], // not known before
  ];
  for (const [after, own, title] of cases) assert.equal(changedElsewhereToast(before, after, own)?.title ?? null, title);
  // The words: changes sent from here into an archived project are said
  // only when there were some; a deleted project's items only when it held any.
  const texts = [
    [[pr('a', 'Ev', { deleted_at: 'x' }), pr('b', 'Ofis', { status: 'archived' })], new Set(),
      '“Ev” başka bir cihazda silinmiş; içindeki ürünler de onunla kaldırıldı. Silinenler sekmesinden geri alabilirsiniz. “Ofis” başka bir cihazda arşivlenmiş. Arşivlenenler sekmesinde bulabilirsiniz.'],
    [[pr('b', 'Ofis', { status: 'archived' })], new Set(),
      '“Ofis” başka bir cihazda arşivlenmiş. Arşivlenenler sekmesinde bulabilirsiniz.'],
    [[pr('b', 'Ofis', { status: 'archived' })], new Set(['b']),
      '“Ofis” başka bir cihazda arşivlenmiş; bu bilgisayarda bekleyen değişiklikler yine de ona kaydedildi. Arşivlenenler sekmesinde bulabilirsiniz.'],
    [[pr('b', 'Ofis', { status: 'archived' }), pr('d', 'Kafe', { status: 'archived' })], new Set(['d', 'a']),
      '“Kafe” başka bir cihazda arşivlenmiş; bu bilgisayarda bekleyen değişiklikler yine de ona kaydedildi. Arşivlenen: “Ofis”. Arşivlenenler sekmesinde bulabilirsiniz.'],
  ];
  for (const [after, sentInto, text] of texts) assert.equal(changedElsewhereToast(before, after, new Set(), sentInto).text, text);
  const empty = [pr('e', 'Boş', { item_count: 0 }), pr('f', 'Dolu', { item_count: 2 })];
  assert.equal(changedElsewhereToast(empty, [pr('e', 'Boş', { deleted_at: 'x' })]).text,
    '“Boş” başka bir cihazda silinmiş. Silinenler sekmesinden geri alabilirsiniz.');
  assert.match(changedElsewhereToast(empty, [pr('f', 'Dolu', { deleted_at: 'x' })]).text, /içindeki ürünler de onunla kaldırıldı/);
});
