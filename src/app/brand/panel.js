// The brand panel: the title-bar button with its pending dot, the modal
// window with its tabs (applications, users, statistics, price requests),
// direct access by e-mail, one-time invitation codes, pending grants and
// invitations, applications with their decisions and history, the join code
// and the brand's discoverability. Every list remembers the brand it was
// loaded for and drops an answer that comes after the selection changed.
//
// The price-request tab's pane belongs to the quote screens, which register
// `bpLoadQuotes` (load the list) and `bpQuotesTemizle` (empty it, close the
// editor) with the router; the panel calls them when they are there.
import {
  $, invoke, toast, openModal, closeModal, showNotice, closeOnEscapeAndBackdrop,
} from '../frame/frame.js';
import { G, state, features } from '../frame/state.js';
import { failureText, failureAfter } from '../frame/failure-text.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { open, has } from '../frame/router.js';
import { el, button, bpError, bpErrorTab, bpLoading, bpRow, bpAsk } from './dom.js';
import { listFailure } from '../frame/list-load.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import {
  canManageBrand, grantEmail, approvalExpiry, PERIOD_CHOICES, historyRow, memberRow, requestCard, grantRow, memberEmails,
  inviteRow, countLabel, DISCOVERY_LABELS, settingsView, tokenMessage, pendingTotal, decisionQuestion, DECISION_DONE,
  grantDone,
} from './panel-helpers.js';
import { bpLoadStats, bpStatsTemizle, statsBrand, setupStats } from './stats.js';

export const PENDING_BADGE_MS = 300000;
// The history rows `brand_admin_history` asks for.
const HISTORY_ROWS = 50;

// The brand to select again when the panel closes (set when the panel was
// opened for another brand than the selected one), or null.
let bpPreviousBrand = null;
let pendingBadgeTimer = null;
let badgeGen = 0;
let usersGen = 0;
let historyGen = 0;

const selectedSlug = () => (state.brand ? state.brand.slug : null);
// The users and applications tabs' failures, kept to those tabs.
const usersError = (text) => bpError(text, 'users');
const stillSelected = (slug) => selectedSlug() === slug;
const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

// ---- the title-bar button and its dot ----

function setDot(n) {
  const btn = $('#brandPanelBtn');
  if (!btn) return;
  btn.dataset.count = n > 0 ? String(n) : '';
  btn.classList.toggle('pending', n > 0);
}

// Counts the selected brand's pending applications and open price requests
// into the dot. Failures are ignored: the dot is not critical.
export async function refreshPendingBadge() {
  if (G.MODE !== 'online') return;
  const slug = selectedSlug();
  const mine = ++badgeGen;
  if (!slug) {
    setDot(0);
    return;
  }
  if (pendingBadgeTimer === null) pendingBadgeTimer = setInterval(refreshPendingBadge, PENDING_BADGE_MS);
  // No calls for a brand whose panel the user may not open.
  if (!canManageBrand(state.role, state.brand)) {
    setDot(0);
    return;
  }
  try {
    // The service's counts: a list of requests stops at its newest 200.
    const [count, open] = await Promise.all([
      features.brand_applications ? invoke('brand_admin_pending_count', { brand: slug }) : 0,
      features.price_quotes ? invoke('price_request_counts', { managerBrand: slug }).then((c) => c?.open) : 0,
    ]);
    if (mine !== badgeGen || !stillSelected(slug)) return;
    setDot(pendingTotal(count, open));
  } catch {
    // the dot stays as it was
  }
}

// The button's rule for the selected brand: shown for an administrator or a
// manager of the brand. The previous brand's dot, statistics and lists go.
export function applyBrandRole() {
  const btn = $('#brandPanelBtn');
  const shown = canManageBrand(state.role, state.brand);
  if (btn) btn.hidden = !shown;
  badgeGen++;
  setDot(0);
  bpStatsTemizle();
  bpTemizleListeler();
  if (shown) refreshPendingBadge();
}

// ---- the window ----

export function bpSetPreviousBrand(brand) {
  bpPreviousBrand = brand || null;
}

// Empties every list, count, badge and input of the panel.
export function bpTemizleListeler() {
  usersGen++;
  historyGen++;
  for (const id of ['#bpMembers', '#bpRequests', '#bpGrants', '#bpInvites', '#bpHistoryList']) {
    const node = $(id);
    if (node) node.replaceChildren();
  }
  for (const id of ['#bpMemberCount', '#bpReqCount']) {
    const node = $(id);
    if (node) node.textContent = '';
  }
  for (const id of ['#bpReqBadge', '#bpQuoteBadge']) {
    const node = $(id);
    if (node) {
      node.textContent = '';
      node.hidden = true;
    }
  }
  for (const id of ['#bpGrantSection', '#bpInviteSection']) {
    const node = $(id);
    if (node) node.hidden = true;
  }
  const history = $('#bpHistory');
  if (history) history.open = false;
  const email = $('#bpEmail');
  if (email) {
    email.value = '';
    clearFieldMessage(email);
  }
  const code = $('#bpJoinCode');
  if (code) code.value = '';
  // A new code waits for the settings: with the current one not known it
  // would replace it without the question that says so.
  const rotate = $('#bpCodeRotate');
  if (rotate) rotate.disabled = true;
  for (const radio of document.querySelectorAll('#bpDiscovery input[type="radio"]')) radio.checked = false;
  if (has('bpQuotesTemizle')) open('bpQuotesTemizle');
}

export function bpOpen() {
  const brand = state.brand;
  if (!brand) return;
  if (statsBrand() !== null && statsBrand() !== brand.slug) bpStatsTemizle();
  bpTemizleListeler();
  $('#bpTitle').textContent = 'Marka paneli — ' + (brand.name || brand.slug);
  openModal('#brandPanel');
  bpError('');
  bpTab('users');
}

export async function bpClosePanel() {
  closeModal('#brandPanel');
  const previous = bpPreviousBrand;
  bpPreviousBrand = null;
  if (previous && previous.slug && !stillSelected(previous.slug)) {
    try {
      await open('selectBrand', previous.slug);
    } catch {
      // the catalogue entry reports its own failures
    }
    applyBrandRole();
    return;
  }
  refreshPendingBadge();
}

const TABS = ['requests', 'users', 'stats', 'quotes'];
const cap = (t) => t[0].toUpperCase() + t.slice(1);
const tabButton = (t) => $('#bpTab' + cap(t));
const tabPane = (t) => $('#bpPane' + cap(t));

function visiblePane() {
  return TABS.find((t) => !tabPane(t).hidden) || null;
}

export function bpTab(which) {
  let tab = TABS.includes(which) ? which : 'users';
  if (tab === 'requests' && !features.brand_applications) tab = 'users';
  if (tab === 'quotes' && !features.price_quotes) tab = 'users';
  for (const t of TABS) {
    const b = tabButton(t);
    b.classList.toggle('on', t === tab);
    b.setAttribute('aria-selected', t === tab ? 'true' : 'false');
    b.tabIndex = t === tab ? 0 : -1;
    tabPane(t).hidden = t !== tab;
  }
  bpErrorTab(tab);
  if (tab === 'requests' || tab === 'users') bpLoadUsers();
  else if (tab === 'stats') bpLoadStats(false);
  else if (has('bpLoadQuotes')) open('bpLoadQuotes');
}

function refreshShown() {
  const pane = visiblePane();
  if (pane === 'stats') bpLoadStats(true);
  else if (pane === 'quotes') {
    if (has('bpLoadQuotes')) open('bpLoadQuotes');
  } else bpLoadUsers();
}

// ---- users, applications and settings ----

// Answers the lists as drawn, or null when none were drawn (a failure, or
// an answer for a brand no longer selected).
export async function bpLoadUsers() {
  const slug = selectedSlug();
  if (!slug) return null;
  const mine = ++usersGen;
  bpLoading('#bpMembers');
  bpLoading('#bpRequests');
  usersError('');
  let reply;
  try {
    reply = await invoke('brand_admin_list_access', { brand: slug });
  } catch (e) {
    if (mine !== usersGen || !stillSelected(slug)) return null;
    drawUsersFailed(failureText(e));
    return null;
  }
  if (mine !== usersGen || !stillSelected(slug)) return null;
  const r = reply && typeof reply === 'object' ? reply : {};
  bpDrawRequests(list(r.requests));
  bpDrawSettings(r.settings);
  drawMembers(list(r.members));
  drawGrants(list(r.email_grants), memberEmails(list(r.members)));
  drawInvites(list(r.invites));
  return r;
}

const DISCOVERY_INPUTS = '#bpDiscovery input[type="radio"], #bpAccepting';

// A failed load of the users list: nothing of an earlier answer stays
// (counts, pending grants and invitations, the join code, the discovery
// choice), and the lists say what failed instead of being empty (there
// only: the panel's error line is for what an action could not do).
function drawUsersFailed(why) {
  for (const id of ['#bpMemberCount', '#bpReqCount']) $(id).textContent = '';
  const badge = $('#bpReqBadge');
  badge.textContent = '';
  badge.hidden = true;
  $('#bpMembers').replaceChildren(listFailure('Erişimi olanlar yüklenemedi', why, bpLoadUsers));
  $('#bpRequests').replaceChildren(listFailure('Başvurular yüklenemedi', why, bpLoadUsers));
  for (const id of ['#bpGrants', '#bpInvites']) $(id).replaceChildren();
  for (const id of ['#bpGrantSection', '#bpInviteSection']) $(id).hidden = true;
  const code = $('#bpJoinCode');
  code.value = '';
  code.disabled = true;
  $('#bpCodeCopy').disabled = true;
  $('#bpCodeRotate').disabled = true;
  // The discovery choice is saved with the acceptance switch: neither is
  // known now.
  for (const input of document.querySelectorAll(DISCOVERY_INPUTS)) {
    input.checked = false;
    input.disabled = true;
  }
}

function drawMembers(members) {
  $('#bpMemberCount').textContent = countLabel(members.length);
  const target = $('#bpMembers');
  if (members.length === 0) {
    target.replaceChildren(bpRow('Henüz kimse yok', 'E-posta adresi girerek erişim verin.'));
    return;
  }
  target.replaceChildren(...members.map((m) => {
    const row = memberRow(m);
    const remove = button('Kaldır', 'btn-mini danger');
    if (row.manager) {
      remove.disabled = true;
      remove.title = 'Yönetici erişimi buradan kaldırılamaz';
    } else {
      remove.addEventListener('click', () => bpDecide(m.membership_id, 'revoke', m.full_name || m.email, null, remove));
    }
    return bpRow(row.title, row.sub, remove);
  }));
}

function drawGrants(grants, registered) {
  $('#bpGrantSection').hidden = grants.length === 0;
  $('#bpGrants').replaceChildren(...grants.map((g) => {
    const row = grantRow(g, registered);
    const cancel = button('İptal', 'btn-mini');
    cancel.addEventListener('click', async () => {
      const slug = selectedSlug();
      cancel.disabled = true;
      try {
        await invoke('brand_admin_revoke_email', { grantId: String(g.grant_id ?? '') });
        await bpLoadUsers();
      } catch (e) {
        if (outcomeUnknown(e)) {
          // Not a failure: the list, read again, shows whether it was done.
          toast('Erişim iptal edildi mi bilinmiyor', failureText(e));
          if (stillSelected(slug)) await bpLoadUsers();
        } else if (stillSelected(slug)) {
          // Refused: the grant may have been revoked or claimed meanwhile
          // (another manager, the address's first sign-in). The lists, read
          // again whole, tell which: a grant no longer waiting is said as
          // what it is now; one still waiting keeps the refusal in view.
          const refused = failureText(e);
          const after = await bpLoadUsers();
          if (!stillSelected(slug)) return;
          const gone = grantGone(after, g);
          if (gone) toast(gone[0], gone[1]);
          else usersError(refused);
        }
      } finally {
        cancel.disabled = false;
      }
    });
    return bpRow(row.title, row.sub, cancel);
  }));
}

// What became of a grant whose revoking was refused, as the lists read
// after it tell: [title, text] when it no longer waits, null when it still
// does or the lists could not be read.
function grantGone(lists, grant) {
  if (!lists) return null;
  const id = String(grant.grant_id ?? '');
  if (list(lists.email_grants).some((x) => String(x.grant_id ?? '') === id)) return null;
  const address = String(grant.email ?? '');
  const same = (email) => typeof email === 'string' && email.trim().toLowerCase() === address.trim().toLowerCase();
  if (address && list(lists.members).some((m) => same(m.email))) {
    return ['Erişim artık beklemede değil', address + ' kayıt olup erişimini almış; “Erişimi olanlar” listesinde.'];
  }
  return ['Erişim zaten iptal edilmiş', (address ? address + ' için k' : 'K') + 'ayıt bekleyen erişim başka bir oturumda iptal edilmiş.'];
}

function drawInvites(invites) {
  $('#bpInviteSection').hidden = !features.brand_applications || invites.length === 0;
  $('#bpInvites').replaceChildren(...invites.map((i) => {
    const row = inviteRow(i);
    const cancel = button('İptal', 'btn-mini');
    cancel.addEventListener('click', async () => {
      cancel.disabled = true;
      try {
        await invoke('brand_admin_revoke_invite', { inviteId: String(i.invite_id ?? '') });
        bpLoadUsers();
      } catch (e) {
        usersError(failureAfter('Davet iptal edilemedi', e));
      } finally {
        cancel.disabled = false;
      }
    });
    return bpRow(row.title, row.sub, cancel);
  }));
}

export function bpDrawRequests(requests) {
  const n = requests.length;
  $('#bpReqCount').textContent = countLabel(n);
  const badge = $('#bpReqBadge');
  badge.textContent = n > 0 ? String(n) : '';
  badge.hidden = n === 0;
  const target = $('#bpRequests');
  if (n === 0) {
    target.replaceChildren(bpRow('Bekleyen başvuru yok', ''));
    return;
  }
  target.replaceChildren(...requests.map(requestElement));
}

let periodSeq = 0;

function requestElement(r) {
  const c = requestCard(r);
  const card = el('article', 'bpn-req');
  const head = el('div', 'bpn-req-head');
  const title = el('span', 'bpn-req-name', c.head);
  title.title = c.head;
  head.append(title);
  if (c.renewal) head.append(el('span', 'bpn-chip', 'yenileme'));
  card.append(head);
  if (c.sub) {
    const sub = el('div', 'bpn-row-sub', c.sub);
    sub.title = c.sub;
    card.append(sub);
  }
  if (c.note) card.append(el('p', 'bpn-req-note', c.note));

  const actions = el('div', 'bpn-req-actions');
  const id = 'bpPeriod' + ++periodSeq;
  const label = el('label', 'bpn-req-period-label', 'Süre:');
  label.htmlFor = id;
  const period = el('select', 'bpn-select');
  period.id = id;
  period.setAttribute('aria-label', 'Erişim süresi');
  for (const [text, value] of PERIOD_CHOICES) {
    const option = el('option', '', text);
    option.value = value;
    period.append(option);
  }
  const reject = button('Reddet', 'btn-mini danger');
  const approve = button('Onayla', 'btn-mini btn-primary');
  reject.addEventListener('click', () => bpDecide(r.membership_id, 'reject', c.name, null, reject));
  approve.addEventListener('click', () => bpDecide(r.membership_id, 'approve', c.name, period.value || null, approve));
  actions.append(label, period, el('span', 'bpn-grow'), reject, approve);
  card.append(actions);
  return card;
}

export function bpDrawSettings(settings) {
  const v = settingsView(settings);
  const code = $('#bpJoinCode');
  code.value = v.code;
  code.disabled = !v.codeWorks;
  $('#bpAccepting').checked = v.accepting;
  for (const input of document.querySelectorAll(DISCOVERY_INPUTS)) input.disabled = false;
  for (const radio of document.querySelectorAll('#bpDiscovery input[type="radio"]')) {
    radio.checked = radio.value === v.discovery;
  }
  $('#bpCodeCopy').disabled = !v.copyEnabled;
  $('#bpCodeRow').classList.toggle('dim', !v.codeWorks);
  $('#bpCodeNote').classList.toggle('dim', !v.codeWorks);
  $('#bpCodeRotate').textContent = v.rotateLabel;
  $('#bpCodeRotate').disabled = false;
}

// ---- decisions ----

// Approves, rejects or removes a membership, asking first where a decision is
// hard to take back.
export async function bpDecide(membershipId, decision, name, months, btn = null) {
  const who = name || 'bu kişi';
  const question = decisionQuestion(decision, who);
  if (question && !(await bpAsk(question.text, { ok: question.ok, cancel: 'Vazgeç', danger: true }))) return;
  const slug = selectedSlug();
  if (!slug) return;
  const expiresAt = decision === 'approve' ? approvalExpiry(new Date(), months) : null;
  if (btn) btn.disabled = true;
  try {
    await invoke('brand_admin_decide', { brand: slug, membershipId: String(membershipId ?? ''), decision, expiresAt });
    toast(DECISION_DONE[decision] || 'Karar kaydedildi', who);
    await bpLoadUsers();
    refreshPendingBadge();
  } catch (e) {
    // The lists are read again either way: a decision refused because the
    // application is no longer waiting (decided meanwhile) must not stay
    // offered, and one whose outcome is not known may show there.
    if (stillSelected(slug)) {
      await bpLoadUsers();
      refreshPendingBadge();
    }
    if (stillSelected(slug)) usersError(failureAfter('İşlem tamamlanamadı', e));
  } finally {
    if (btn && btn.isConnected) btn.disabled = false;
  }
}

// ---- access by e-mail and invitation codes ----

async function bpGrant() {
  const input = $('#bpEmail');
  const email = grantEmail(input.value);
  if (!email || !input.validity.valid) {
    // At the field, as every form of the program refuses a value.
    usersError('');
    setFieldMessage(input, 'Geçerli bir e-posta girin.');
    input.focus();
    return;
  }
  clearFieldMessage(input);
  const slug = selectedSlug();
  if (!slug) return;
  const btn = $('#bpGrantBtn');
  btn.disabled = true;
  usersError('');
  try {
    const reply = await invoke('brand_admin_grant_email', { brand: slug, email });
    const [title, text] = grantDone(reply, email);
    toast(title, text);
    if (stillSelected(slug)) {
      input.value = '';
      await bpLoadUsers();
    }
  } catch (e) {
    if (outcomeUnknown(e)) {
      // Not a failure: the lists, read again, show whether it was done.
      toast('Erişim kaydedildi mi bilinmiyor', failureText(e));
      if (stillSelected(slug)) await bpLoadUsers();
    } else if (stillSelected(slug)) usersError(failureAfter('Erişim kaydedilemedi', e));
  } finally {
    btn.disabled = false;
  }
}

async function writeClipboard(text) {
  if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('pano yok');
  await navigator.clipboard.writeText(text);
}

// Shows a new invitation's one-time token: copied to the clipboard and shown
// in a dialog, the only time it can be seen (the backend keeps its digest).
export async function bpShowToken(token, email) {
  if (!token) {
    toast('Davet oluşturuldu', email || undefined);
    return;
  }
  try {
    await writeClipboard(String(token));
    toast('Davet kodu panoya kopyalandı', email || 'adressiz');
  } catch {
    // a refused clipboard leaves the dialog
  }
  showNotice(tokenMessage(String(token), email));
}

// Creates an invitation, with an address or (null) as a code handed over in
// person.
export async function bpCreateInvite(address) {
  const slug = selectedSlug();
  if (!slug) return;
  const btn = address ? $('#bpGrantBtn') : $('#bpTokenBtn');
  btn.disabled = true;
  usersError('');
  try {
    const reply = await invoke('brand_admin_invite', { brand: slug, email: address || null });
    $('#bpEmail').value = '';
    // Made, but its code was lost with the answer: the words say what to do.
    if (reply && typeof reply === 'object' && typeof reply.notice === 'string') showNotice(reply.notice);
    else await bpShowToken(reply && typeof reply === 'object' ? reply.token : null, address || null);
    await bpLoadUsers();
  } catch (e) {
    usersError(failureAfter('Davet oluşturulamadı', e));
  } finally {
    btn.disabled = false;
  }
}

// ---- join code and discoverability ----

export async function bpSaveDiscovery() {
  const chosen = document.querySelector('#bpDiscovery input[type="radio"]:checked');
  const slug = selectedSlug();
  if (!chosen || !slug) return;
  const discovery = chosen.value;
  try {
    await invoke('brand_admin_set_discovery', { brand: slug, discovery, accepting: $('#bpAccepting').checked });
    toast('Görünürlük kaydedildi', DISCOVERY_LABELS[discovery] || discovery);
    bpLoadUsers();
  } catch (e) {
    usersError(failureAfter('Görünürlük kaydedilemedi', e));
  }
}

async function copyJoinCode() {
  const code = $('#bpJoinCode').value;
  if (!code) return;
  try {
    await writeClipboard(code);
    toast('Katılma kodu kopyalandı', code);
  } catch {
    usersError('Kod kopyalanamadı.');
  }
}

async function rotateJoinCode() {
  const slug = selectedSlug();
  if (!slug) return;
  const had = $('#bpJoinCode').value !== '';
  if (had && !(await bpAsk(
    'Yeni bir kod üretilsin mi?\n\nEski kod anında geçersiz olur; dağıttığınız QR ve bağlantılar çalışmayı durdurur.'))) return;
  const btn = $('#bpCodeRotate');
  btn.disabled = true;
  try {
    const code = await invoke('brand_admin_rotate_code', { brand: slug });
    const text = typeof code === 'string' ? code : '';
    if (stillSelected(slug)) $('#bpJoinCode').value = text;
    toast(had ? 'Kod yenilendi' : 'Kod üretildi', text);
    bpLoadUsers();
  } catch (e) {
    usersError(failureAfter('Kod üretilemedi', e));
  } finally {
    btn.disabled = false;
  }
}

// ---- history ----

async function loadHistory() {
  const slug = selectedSlug();
  if (!slug) return;
  const mine = ++historyGen;
  const target = $('#bpHistoryList');
  bpLoading(target);
  try {
    const rows = await invoke('brand_admin_history', { brand: slug });
    if (mine !== historyGen || !stillSelected(slug)) return;
    const items = list(rows);
    if (items.length === 0) {
      target.replaceChildren(bpRow('Kayıt yok', ''));
      return;
    }
    target.replaceChildren(...items.map((r) => {
      const row = historyRow(r);
      return bpRow(row.title, row.sub);
    }));
    // The history is asked for its newest rows only: a full page says so.
    if (items.length >= HISTORY_ROWS) {
      target.append(el('p', 'bpq-cut', 'Geçmiş son ' + HISTORY_ROWS + ' kaydı gösterir; daha eskisi varsa burada görünmez.'));
    }
  } catch (e) {
    if (mine !== historyGen || !stillSelected(slug)) return;
    // In the history's place (only there), so that it stays said after the
    // panel's error line is cleared: an empty history reads as "none".
    target.replaceChildren(listFailure('Geçmiş yüklenemedi', failureText(e), loadHistory));
  }
}

// ---- set-up ----

export function setupBrandPanel() {
  const modal = $('#brandPanel');
  $('#brandPanelBtn').addEventListener('click', bpOpen);
  $('#bpClose').addEventListener('click', bpClosePanel);
  $('#bpRefresh').addEventListener('click', refreshShown);
  closeOnEscapeAndBackdrop(modal, bpClosePanel);
  for (const t of TABS) tabButton(t).addEventListener('click', () => bpTab(t));
  $('#bpGrantBtn').addEventListener('click', bpGrant);
  $('#bpEmail').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (!$('#bpGrantBtn').disabled) bpGrant();
    }
  });
  $('#bpTokenBtn').addEventListener('click', () => bpCreateInvite(null));
  for (const input of document.querySelectorAll('#bpDiscovery input')) input.addEventListener('change', bpSaveDiscovery);
  $('#bpCodeCopy').addEventListener('click', copyJoinCode);
  $('#bpCodeRotate').addEventListener('click', rotateJoinCode);
  $('#bpHistory').addEventListener('toggle', () => {
    if ($('#bpHistory').open) loadHistory();
  });
  setupStats();
  window.refreshPendingBadge = refreshPendingBadge;
  window.bpStatsTemizle = bpStatsTemizle;
  window.bpTemizleListeler = bpTemizleListeler;
}
