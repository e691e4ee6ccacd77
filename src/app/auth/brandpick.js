// The brand choice: one card per membership, painted in the brand's own
// colours, the add card, entering a brand, and the membership poll that opens
// an access as soon as the brand grants it.
import { el } from '../frame/dom.js';
import { listFailure } from '../frame/list-load.js';
import { $, invoke, toast, isModalOpenOrOpening, focusQuietly } from '../frame/frame.js';
import { G, state, features } from '../frame/state.js';
import { parseHex, errorText, brandInitials } from '../frame/helpers.js';
import { attachLogo } from '../frame/brand-logo.js';
import { open, has } from '../frame/router.js';
import {
  accountLine, brandCardStatusText, brandCardAction, brandPickNote, membershipChanges,
} from './membership-helpers.js';
import { joinReset, openJoinPane, openJoinForm, loadInviteStrip, refreshMemberships } from './join.js';

export const MEMBERSHIP_POLL_MS = 20000;

let membershipPollTimer = null;
let membershipCheckRunning = false;

function brandPickVisible() {
  return !$('#brandPick').hidden;
}

function applicationsOn() {
  return features.brand_applications === true;
}

// The card's colours: background, text and accent from the theme's ink, paper
// and brass, each only when it is a colour.
export function paintBrandCard(card, brand) {
  const theme = brand && brand.theme && typeof brand.theme === 'object' ? brand.theme : {};
  for (const [key, variable] of [['ink', '--card-bg'], ['paper', '--card-fg'], ['brass', '--card-accent']]) {
    const c = parseHex(theme[key]);
    if (c) card.style.setProperty(variable, `rgb(${c.r}, ${c.g}, ${c.b})`);
    else card.style.removeProperty(variable);
  }
}

export function drawBrandCard(grid, membership, highlight) {
  const m = membership;
  const status = m.status || 'active';
  const active = status === 'active';
  const card = el(active ? 'button' : 'div', 'brand-card');
  if (active) {
    card.type = 'button';
    if (m.slug === highlight) card.classList.add('last');
  } else {
    card.classList.add(status);
  }
  card.dataset.brandId = m.brand_id ?? '';
  if (m.slug) card.dataset.slug = m.slug;
  paintBrandCard(card, m);

  const logo = el('span', 'bc-logo');
  const initials = el('span', 'bc-initials', brandInitials(m.name));
  logo.append(initials);
  card.append(logo, el('span', 'bc-name', m.name ?? ''));

  if (!active) {
    card.append(el('span', 'bc-status', brandCardStatusText(m, applicationsOn())));
    const action = brandCardAction(m, applicationsOn());
    if (action) {
      const btn = el('button', 'btn-mini bc-action', action.label);
      btn.type = 'button';
      btn.addEventListener('click', async (e) => {
        e.stopPropagation();
        if (action.kind === 'check') {
          btn.disabled = true;
          btn.textContent = 'Kontrol ediliyor…';
          try {
            await checkMembershipUpdates({ source: 'manual' });
          } finally {
            if (btn.isConnected) {
              btn.disabled = false;
              btn.textContent = action.label;
            }
          }
        } else {
          openJoinForm({ brand_id: m.brand_id, name: m.name, accepting: true }, 'request', true);
        }
      });
      card.append(btn);
    }
  } else {
    card.addEventListener('click', () => pickBrand(m.slug));
  }

  grid.append(card);
  attachLogo(logo, initials, m.slug || m.brand_id, m.logo_url);
  return card;
}

export function buildAddCard() {
  const card = el('button', 'brand-card add');
  card.type = 'button';
  const logo = el('span', 'bc-logo');
  logo.append(el('span', 'bc-initials', '+'));
  card.append(logo, el('span', 'bc-name', 'Marka ekle'));
  card.addEventListener('click', () => openJoinPane());
  return card;
}

// The administration controls: the product upload, collections, product
// console, users and plug-in administration buttons and the brand registry's
// two (title bar and brand choice). A control whose console is not on the
// page is skipped.
export const ADMIN_CONTROLS = Object.freeze([
  '#adminBtn', '#collAdminBtn', '#prodAdminBtn', '#usersBtn', '#pluginAdminBtn', '#brandAdminBtn', '#bpAdminBrands',
]);
// The administration windows' brand selects.
export const ADMIN_BRAND_SELECTS = Object.freeze(['#admBrand', '#collAdminBrand', '#padmBrand', '#bulkBrand']);

// One option per brand of the user (value the slug, text the name), the
// brand open in the main window selected when there is one.
function fillBrandSelect(select, brands, current) {
  const options = brands.filter((b) => b && typeof b.slug === 'string' && b.slug).map((b) => {
    const o = document.createElement('option');
    o.value = b.slug;
    o.textContent = typeof b.name === 'string' && b.name ? b.name : b.slug;
    return o;
  });
  const keep = select.value;
  select.replaceChildren(...options);
  if (current && options.some((o) => o.value === current)) select.value = current;
  else if (options.some((o) => o.value === keep)) select.value = keep;
}

// The platform role applied to the whole page: with no role given it is
// asked of the back end; hiding a control is a convenience only, as every
// administration command checks the role itself. Runs on every online entry
// and after the brand registry changed brands; never offline.
export async function applyRole(role) {
  let r = typeof role === 'string' && role ? role : null;
  if (!r) {
    try {
      const status = await invoke('admin_status');
      r = status && typeof status.role === 'string' && status.role ? status.role : null;
    } catch (e) {
      console.warn('yetki bilgisi alınamadı:', e);
    }
  }
  state.role = r || 'user';
  const admin = state.role === 'admin';
  for (const selector of ADMIN_CONTROLS) {
    const control = $(selector);
    if (control) control.hidden = !admin;
  }
  const plugins = window.tarnPlugins;
  if (plugins && typeof plugins.onSession === 'function') {
    // A quiet refresh of the plug-in screens; its failure is theirs.
    Promise.resolve().then(() => plugins.onSession()).catch((e) => console.error(e));
  }
  if (has('applyBrandRole')) open('applyBrandRole');
  if (!admin) return;
  const current = state.brand ? state.brand.slug : null;
  for (const selector of ADMIN_BRAND_SELECTS) {
    const select = $(selector);
    if (select) fillBrandSelect(select, state.brands, current);
  }
  if (has('listenAdminDrops')) open('listenAdminDrops');
}

// The cards: offline, or online without memberships, one active card per
// brand of the list; online, one card per membership.
function cardInputs() {
  if (G.MODE === 'online' && state.memberships.length > 0) return state.memberships;
  return state.brands.map((b) => ({ ...b, brand_id: b.id, status: 'active' }));
}

// The brand list read again after it failed at sign-in; the choice is drawn
// anew with what it brought (or its failure, again).
async function retryBrandList() {
  await refreshMemberships();
  if (!$('#brandPick').hidden) showBrandPick(null);
}

export function showBrandPick(highlight) {
  $('#app').hidden = true;
  $('#auth').hidden = true;
  $('#brandPick').hidden = false;
  $('#bpUser').textContent = accountLine({ mode: G.MODE, user: state.user });
  $('#bpNote').textContent = brandPickNote({
    mode: G.MODE, role: state.role, applicationsOn: applicationsOn(), memberships: state.memberships,
  });

  const grid = $('#brandGrid');
  grid.replaceChildren();
  grid.classList.remove('pick-busy');
  joinReset();
  $('#joinPane').hidden = true;
  grid.hidden = false;

  const cards = cardInputs();
  if (cards.length === 0 && state.brandListFailure) {
    grid.append(listFailure('Marka listesi yüklenemedi', state.brandListFailure, retryBrandList));
  } else if (cards.length === 0) {
    const text = state.role === 'admin'
      ? 'Marka listesi yüklenemedi veya henüz marka oluşturulmadı. Yeni bir marka Marka konsolundan oluşturulur.'
      : 'Henüz bir marka erişiminiz yok. Marka yöneticisinden ' + (state.user || 'kayıtlı e-posta adresiniz') +
        ' için erişim isteyin.';
    grid.append(el('p', 'usr-none', text));
  }
  let focus = null;
  for (const m of cards) {
    const card = drawBrandCard(grid, m, highlight);
    if (card.classList.contains('last')) focus = card;
  }
  const online = G.MODE === 'online';
  if (online && applicationsOn() && !state.brandListFailure) grid.append(buildAddCard());

  // A brand list that could not be read is not "no brands": the join pane
  // would invite an application for a brand the user may already have.
  if (cards.length === 0 && applicationsOn() && !state.brandListFailure) {
    openJoinPane();
  } else {
    const first = focus || grid.firstElementChild;
    if (first) {
      if (!first.matches('button')) first.setAttribute('tabindex', '-1');
      focusQuietly(first);
    }
  }

  $('#inviteStrip').hidden = true;
  if (online && applicationsOn()) loadInviteStrip();
  syncMembershipPolling();
}

export async function pickBrand(slug) {
  const grid = $('#brandGrid');
  grid.classList.add('pick-busy');
  try {
    await open('enterBrandWithSplash', slug);
  } catch (e) {
    toast('Marka açılamadı', errorText(e));
  } finally {
    grid.classList.remove('pick-busy');
  }
}

export function stopMembershipPolling() {
  if (membershipPollTimer !== null) clearInterval(membershipPollTimer);
  membershipPollTimer = null;
}

export function syncMembershipPolling() {
  stopMembershipPolling();
  const waiting = !applicationsOn() || state.memberships.some((m) => m && m.status === 'pending');
  if (G.MODE === 'online' && brandPickVisible() && waiting) {
    membershipPollTimer = setInterval(() => checkMembershipUpdates({ source: 'poll' }), MEMBERSHIP_POLL_MS);
  }
}

export function membershipPollRunning() {
  return membershipPollTimer !== null;
}

export async function checkMembershipUpdates({ source } = {}) {
  if (membershipCheckRunning || G.MODE !== 'online') return;
  membershipCheckRunning = true;
  const manual = source === 'manual';
  try {
    const before = state.memberships.slice();
    const activeBefore = before.filter((m) => m && m.status === 'active').length;
    if (!(await refreshMemberships())) {
      if (manual) toast('Durum kontrol edilemedi', 'İnternet bağlantınızı kontrol edip tekrar deneyin.');
      return;
    }
    const { changed, accepted, refused } = membershipChanges(before, state.memberships);
    const pickShown = brandPickVisible() && $('#joinPane').hidden;
    if (accepted.length > 0) {
      const first = accepted[0];
      toast('Marka erişiminiz açıldı', (first.name ?? '') + ' kataloğu artık kullanıma hazır.');
      if (activeBefore === 0 && pickShown && first.slug) {
        stopMembershipPolling();
        await open('enterBrandWithSplash', first.slug);
        return;
      }
    }
    if (refused.length > 0) {
      toast('Başvuru sonuçlandı', (refused[0].name ?? '') + ' başvurunuzu kabul etmedi.');
    }
    if (changed.length > 0 && pickShown) {
      const active = state.brand && state.brand.slug ? state.brand.slug : null;
      showBrandPick(active);
    } else {
      syncMembershipPolling();
    }
    if (manual && changed.length === 0) {
      toast('Erişim durumu güncel', 'Yeni bir erişim tanımlandığında bu ekran otomatik güncellenecek.');
    }
  } catch (e) {
    if (manual) toast('Durum kontrol edilemedi', errorText(e));
  } finally {
    membershipCheckRunning = false;
  }
}

export async function bpLogout() {
  try {
    await invoke('auth_logout');
  } catch {
    // a failed logout still leaves the screen
  }
  location.reload();
}

// Modals in front of the brand choice that keep Escape for themselves.
const ESCAPE_KEEPERS = ['brandPanel', 'brandConsole'];

export function setupBrandPick() {
  $('#bpLogout').addEventListener('click', bpLogout);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || $('#brandPick').hidden || !state.brand) return;
    for (const id of ESCAPE_KEEPERS) {
      const m = document.getElementById(id);
      if (m && isModalOpenOrOpening(m)) return;
    }
    $('#brandPick').hidden = true;
    $('#app').hidden = false;
  });
}
