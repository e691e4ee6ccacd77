// The join pane (join code, brands open to applications, the application
// form), the invitation strip, and `refreshMemberships`, the page's one way
// of reloading the user's memberships and brands.
import { el } from '../frame/dom.js';
import { $, invoke, toast } from '../frame/frame.js';
import { G, state, features } from '../frame/state.js';
import { brandInitials } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import { attachLogo } from '../frame/brand-logo.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { open, has } from '../frame/router.js';
import { loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { formatJoinCode, joinCodeLength, joinBlock } from './membership-helpers.js';

export const JOIN_NOTE_MAX = 280;

let joinTarget = null;
let joinSource = 'request';
let joinRenewal = false;

function applicationsOn() {
  return features.brand_applications === true;
}

export function joinErr(msg) {
  const line = $('#joinErr');
  line.textContent = msg ? String(msg) : '';
  line.hidden = !msg;
}

// A refusal of the code stands under the code box, not at the pane's foot
// below the list of open brands.
function codeErr(msg) {
  setFieldMessage($('#joinCode'), msg);
}

function showStep(form) {
  $('#joinStepPick').hidden = form;
  $('#joinStepForm').hidden = !form;
}

export function joinReset() {
  joinTarget = null;
  joinSource = 'request';
  joinRenewal = false;
  showStep(false);
  $('#joinCode').value = '';
  $('#joinNote').value = '';
  $('#joinNoteCount').textContent = '0/' + JOIN_NOTE_MAX;
  joinErr('');
  clearFieldMessage($('#joinCode'));
}

export async function openJoinPane() {
  if (!applicationsOn()) return;
  joinReset();
  $('#brandGrid').hidden = true;
  $('#inviteStrip').hidden = true;
  $('#joinPane').hidden = false;
  $('#joinCode').focus();
  const grid = $('#joinGrid');
  let list;
  try {
    list = await invoke('join_discover');
  } catch (e) {
    grid.replaceChildren();
    $('#joinListedSection').hidden = true;
    joinErr('Açık markalar alınamadı: ' + failureText(e));
    return;
  }
  grid.replaceChildren();
  const brands = Array.isArray(list) ? list : [];
  $('#joinListedSection').hidden = brands.length === 0;
  for (const b of brands) {
    if (!b || typeof b !== 'object') continue;
    const card = el('button', 'brand-card' + (b.accepting === false ? ' pending' : ''));
    card.type = 'button';
    const logo = el('span', 'bc-logo');
    const initials = el('span', 'bc-initials', brandInitials(b.name));
    logo.append(initials);
    card.append(logo, el('span', 'bc-name', b.name ?? ''));
    // A brand the user is in, or has applied to, offers nothing to send.
    const block = joinBlock(state.memberships, b.brand_id);
    if (block) {
      card.classList.add(block.status === 'active' ? 'member' : 'pending');
      card.append(el('span', 'bc-status', block.label));
      card.disabled = true;
    } else if (b.accepting === false) {
      card.append(el('span', 'bc-status', 'şu an yeni başvuru almıyor'));
      card.disabled = true;
    } else {
      card.addEventListener('click', () => openJoinForm(b, 'request', false));
    }
    grid.append(card);
    attachLogo(logo, initials, b.brand_id, b.logo_url);
  }
}

export function closeJoinPane() {
  $('#joinPane').hidden = true;
  $('#brandGrid').hidden = false;
  joinReset();
  loadInviteStrip();
}

function goBack() {
  if (!$('#joinStepForm').hidden) {
    joinTarget = null;
    joinSource = 'request';
    joinRenewal = false;
    showStep(false);
    joinErr('');
    $('#joinCode').focus();
  } else {
    closeJoinPane();
  }
}

function onCodeInput() {
  const box = $('#joinCode');
  const formatted = formatJoinCode(box.value);
  if (box.value !== formatted) box.value = formatted;
}

async function tryCode() {
  const text = $('#joinCode').value.trim();
  joinErr('');
  if (joinCodeLength(text) < 8) {
    codeErr('Kodu eksiksiz girin.');
    return;
  }
  const btn = $('#joinCodeBtn');
  btn.disabled = true;
  codeErr('');
  try {
    const brand = await invoke('join_resolve_code', { code: text });
    const block = brand ? joinBlock(state.memberships, brand.brand_id) : null;
    if (!brand) codeErr('Bu kodla bir marka bulunamadı.');
    else if (block) codeErr(block.text);
    else if (brand.accepting === false) codeErr((brand.name ?? '') + ' şu an yeni başvuru almıyor.');
    else openJoinForm(brand, 'code', false);
  } catch (e) {
    codeErr(failureText(e));
  } finally {
    btn.disabled = false;
  }
}

export async function openJoinForm(brand, source, renewal) {
  if (!applicationsOn() || !brand) return;
  joinTarget = { brand_id: brand.brand_id, name: brand.name, accepting: brand.accepting };
  joinSource = source === 'code' ? 'code' : 'request';
  joinRenewal = !!renewal;
  $('#brandGrid').hidden = true;
  $('#inviteStrip').hidden = true;
  $('#joinPane').hidden = false;
  showStep(true);
  joinErr('');
  const name = brand.name ?? '';
  $('#joinBrandName').textContent = name;
  $('#joinBrandLogo').textContent = brandInitials(name);
  $('#joinBrandNote').textContent = (joinRenewal ? 'Yenileme isteğiniz ' : 'Başvurunuz ') + name + ' yöneticisine iletilecek.';
  $('#joinSubmit').textContent = joinRenewal ? 'Yenileme iste' : 'Başvuruyu gönder';
  const target = joinTarget;
  try {
    const profile = await invoke('profile_read');
    if (joinTarget !== target) return;
    const p = profile && typeof profile === 'object' ? profile : {};
    $('#joinName').value = typeof p.full_name === 'string' ? p.full_name : '';
    $('#joinCompany').value = typeof p.company_name === 'string' ? p.company_name : '';
    const email = typeof p.email === 'string' && p.email ? p.email : (state.user || '');
    $('#joinDisclose').textContent = 'Ad, firma ve e-posta adresiniz (' + email + ') bu markayla paylaşılacaktır.';
  } catch {
    if (joinTarget !== target) return;
    $('#joinDisclose').textContent = 'Ad, firma ve e-posta adresiniz bu markayla paylaşılacaktır.';
  }
  $('#joinName').focus();
}

async function submitJoin() {
  if (!joinTarget) return;
  const fullName = $('#joinName').value.trim();
  const companyName = $('#joinCompany').value.trim();
  if (!fullName || !companyName) {
    joinErr('Ad ve firma alanları zorunludur.');
    return;
  }
  const block = joinBlock(state.memberships, joinTarget.brand_id);
  if (block) {
    joinErr(block.text);
    return;
  }
  const btn = $('#joinSubmit');
  btn.disabled = true;
  joinErr('');
  const target = joinTarget;
  const renewal = joinRenewal;
  try {
    await invoke('profile_save', { fullName, companyName });
    const note = $('#joinNote').value.trim();
    await invoke('join_request', { brandId: target.brand_id, note: note || null, source: joinSource });
    toast(renewal ? 'Yenileme isteğiniz iletildi' : 'Başvurunuz iletildi', target.name ?? '');
    await refreshMemberships();
    closeJoinPane();
    open('showBrandPick', state.brand ? state.brand.slug : null);
  } catch (e) {
    joinErr(failureText(e));
  } finally {
    btn.disabled = false;
  }
}

// Reloads memberships and brands; answers true, or false when the reload
// failed (the lists then stay as they were). Reloads overlap (a retry on
// the brand choice, a brand entered, a join): only the newest one's answer
// is taken; an older one, coming later, changes nothing and answers false.
const membershipLoads = loadTurns();

export async function refreshMemberships() {
  const turn = nextLoad(membershipLoads);
  try {
    const reply = await invoke('memberships_refresh');
    if (!isNewestLoad(membershipLoads, turn)) return false;
    const selected = state.brand ? state.brand.slug : null;
    const roleBefore = state.brand ? state.brand.membership_role : undefined;
    const brands = reply && Array.isArray(reply.brands) ? reply.brands : [];
    const memberships = reply && Array.isArray(reply.memberships) ? reply.memberships : [];
    state.brands = brands;
    state.memberships = memberships;
    state.brandListFailure = null;
    if (selected) {
      const now = brands.find((b) => b && b.slug === selected);
      if (now) {
        state.brand = now;
        if (now.membership_role !== roleBefore && has('applyBrandRole')) open('applyBrandRole');
      }
    }
    return true;
  } catch {
    return false;
  }
}

export async function loadInviteStrip() {
  const strip = $('#inviteStrip');
  strip.replaceChildren();
  strip.hidden = true;
  if (G.MODE === 'offline') return;
  let list;
  try {
    list = await invoke('invites_mine');
  } catch {
    return;
  }
  if (!Array.isArray(list) || list.length === 0) return;
  strip.replaceChildren();
  for (const inv of list) {
    if (!inv || typeof inv !== 'object') continue;
    const row = el('div', 'invite-row');
    row.append(el('span', 'jb-logo', brandInitials(inv.name)));
    row.append(el('span', 'invite-text', (inv.name ?? '') + ' sizi kütüphanesine davet etti.'));
    const decline = el('button', 'btn-mini', 'Reddet');
    decline.type = 'button';
    decline.addEventListener('click', async () => {
      try {
        await invoke('invite_decline', { inviteId: inv.invite_id });
        await loadInviteStrip();
      } catch (e) {
        toast(outcomeUnknown(e) ? 'Davet reddedildi mi bilinmiyor' : 'Davet reddedilemedi', failureText(e));
      }
    });
    const accept = el('button', 'btn-primary btn-mini', 'Daveti kabul et');
    accept.type = 'button';
    accept.addEventListener('click', () => acceptInviteById(inv.invite_id, inv.name));
    row.append(decline, accept);
    strip.append(row);
  }
  strip.hidden = strip.childElementCount === 0;
}

export async function acceptInviteById(inviteId, name) {
  try {
    await invoke('invite_accept_id', { inviteId });
  } catch (e) {
    toast(outcomeUnknown(e) ? 'Davet kabul edildi mi bilinmiyor' : 'Davet kabul edilemedi', failureText(e));
    return;
  }
  toast('Davet kabul edildi', name ?? '');
  await refreshMemberships();
  open('showBrandPick', state.brand ? state.brand.slug : null);
}

export function setupJoin() {
  $('#joinBack').addEventListener('click', goBack);
  $('#joinCancel').addEventListener('click', goBack);
  $('#joinCode').addEventListener('input', onCodeInput);
  $('#joinCode').addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (!$('#joinCodeBtn').disabled) $('#joinCodeBtn').click();
  });
  $('#joinCodeBtn').addEventListener('click', tryCode);
  $('#joinNote').addEventListener('input', () => {
    $('#joinNoteCount').textContent = $('#joinNote').value.length + '/' + JOIN_NOTE_MAX;
  });
  $('#joinSubmit').addEventListener('click', submitJoin);
}
