// The users console of the platform administrators: every profile with its
// brand memberships, the selected user's detail, granting a brand (until a
// date or without end), revoking, and switching a membership between
// architect and manager. The list and the selection stay while the page
// runs, across reloads and reopening.
import { el } from '../frame/dom.js';
import { $, invoke, toast, openModal, closeModal, closeOnEscapeAndBackdrop, askChoice } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText, bpTarih } from '../frame/helpers.js';
import { failureWords, failureAfter, failureText } from '../frame/failure-text.js';
import { listFailure, loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import {
  roleLabel, userSummary, userFacts, membershipState, isExpired, expiryFromDate, brandName, readExpiryField,
} from './users-helpers.js';

let users = [];
let selectedId = null;

const modal = () => $('#usersAdmin');

function showError(message) {
  const e = $('#uaErr');
  e.textContent = failureWords(message).text;
  e.hidden = false;
}

const selectedUser = () => users.find((u) => u.id === selectedId) || null;

function drawList() {
  const list = $('#uaList');
  list.replaceChildren();
  if (users.length === 0) {
    list.append(el('p', 'ua-none', 'Kayıtlı kullanıcı yok.'));
    return;
  }
  for (const u of users) {
    const b = el('button', 'ua-item' + (u.id === selectedId ? ' on' : ''));
    b.type = 'button';
    b.dataset.userId = u.id ?? '';
    b.append(el('span', 'ua-item-email', u.email ?? ''), el('span', 'ua-item-sub', userSummary(u)));
    b.addEventListener('click', () => {
      selectedId = u.id;
      drawList();
      drawDetail();
    });
    list.append(b);
  }
}

function membershipRow(user, m) {
  const name = brandName(state.brands, m.brand_id);
  const active = m.status === 'active';
  const row = el('div', 'ua-m' + (!active || isExpired(m) ? ' dim' : ''));
  row.dataset.membershipId = m.id ?? '';
  const text = el('div', 'ua-m-text');
  text.append(el('span', 'ua-m-name', name + (m.role === 'manager' ? ' · yönetici' : '')), el('span', 'ua-m-state', membershipState(m)));
  const manager = m.role === 'manager';
  const roleBtn = el('button', 'btn-mini ua-m-role', manager ? 'Mimar yap' : 'Yönetici yap');
  roleBtn.type = 'button';
  roleBtn.disabled = !active;
  roleBtn.addEventListener('click', () => setRole(m, manager ? 'architect' : 'manager', name));
  const revokeBtn = el('button', 'btn-mini ua-m-revoke', 'Kaldır');
  revokeBtn.type = 'button';
  revokeBtn.disabled = !active;
  revokeBtn.addEventListener('click', () => revoke(m, name));
  row.append(text, roleBtn, revokeBtn);
  return row;
}

function drawDetail() {
  const user = selectedUser();
  $('#uaEmpty').hidden = !!user;
  $('#uaUser').hidden = !user;
  if (!user) return;
  $('#uaEmail').textContent = user.email ?? '';
  $('#uaRole').textContent = '• ' + roleLabel(user.role);
  $('#uaFacts').textContent = userFacts(user);
  const admin = user.role === 'admin';
  $('#uaAdminNote').hidden = !admin;
  $('#uaAccess').hidden = admin;
  if (admin) return;

  const list = $('#uaMemberships');
  list.replaceChildren();
  const memberships = Array.isArray(user.brand_memberships) ? user.brand_memberships : [];
  if (memberships.length === 0) list.append(el('p', 'ua-none', 'Henüz marka yetkisi yok.'));
  for (const m of memberships) list.append(membershipRow(user, m));

  const select = $('#uaBrand');
  select.replaceChildren();
  const held = new Set(memberships.map((m) => m.brand_id));
  for (const b of state.brands || []) {
    if (!b || !b.id) continue;
    const o = el('option', null, (b.name ?? b.slug ?? '') + (held.has(b.id) ? ' (tarih güncelle)' : ''));
    o.value = b.id;
    select.append(o);
  }
  $('#uaExpiry').value = '';
  clearFieldMessage($('#uaExpiry'));
}

// Each load of the list is numbered; only the newest one's answer is drawn.
const listLoads = loadTurns();

async function loadUsers() {
  const turn = nextLoad(listLoads);
  $('#uaErr').hidden = true;
  const list = $('#uaList');
  list.replaceChildren(el('p', 'ua-busy', 'Yükleniyor'));
  let reply;
  try {
    reply = await invoke('admin_list_users');
  } catch (err) {
    if (!isNewestLoad(listLoads, turn)) return;
    // The list and the selection are not known: no user's detail stays.
    // The failure is said once, in place of the list with its retry.
    users = [];
    list.replaceChildren(listFailure('Kullanıcılar yüklenemedi', failureText(err), loadUsers));
    drawDetail();
    return;
  }
  if (!isNewestLoad(listLoads, turn)) return;
  users = Array.isArray(reply) ? reply.filter((u) => u && typeof u === 'object') : [];
  drawList();
  drawDetail();
}

async function grant() {
  const user = selectedUser();
  if (!user) return;
  const brandId = $('#uaBrand').value;
  if (!brandId) {
    showError('Marka seçin.');
    return;
  }
  // The end date is typed day.month.year, whatever the engine's language.
  const field = $('#uaExpiry');
  const read = readExpiryField(field.value);
  if (read.error) {
    $('#uaErr').hidden = true;
    setFieldMessage(field, read.error);
    field.focus();
    return;
  }
  clearFieldMessage(field);
  const expiresAt = expiryFromDate(read.date);
  const btn = $('#uaGrant');
  btn.disabled = true;
  try {
    await invoke('admin_grant_brand', { profileId: user.id, brandId, role: 'architect', expiresAt });
    toast('Yetki verildi', brandName(state.brands, brandId) + (expiresAt ? ' · bitiş ' + bpTarih(expiresAt) : ' · süresiz'));
    await loadUsers();
  } catch (err) {
    showError(failureAfter('Yetki verilemedi', err));
  } finally {
    btn.disabled = false;
  }
}

async function revoke(m, name) {
  const yes = await askChoice({
    message: `${name} yetkisi kaldırılsın mı?`,
    choices: [{ label: 'Vazgeç', value: false }, { label: 'Yetkiyi kaldır', value: true, primary: true, danger: true }],
    dismiss: false,
    focus: 0,
  });
  if (!yes) return;
  try {
    await invoke('admin_revoke_brand', { membershipId: m.id });
    toast('Yetki kaldırıldı', name);
    await loadUsers();
  } catch (err) {
    showError(failureAfter('Kaldırılamadı', err));
  }
}

async function setRole(m, role, name) {
  try {
    await invoke('admin_set_membership_role', { membershipId: m.id, role });
    toast(role === 'manager' ? 'Yönetici yapıldı' : 'Mimar yapıldı', name);
    await loadUsers();
  } catch (err) {
    showError(failureAfter('Rol değiştirilemedi', err));
  }
}

export async function openUsersConsole() {
  $('#uaErr').hidden = true;
  openModal(modal());
  await loadUsers();
}

function closeUsersConsole() {
  closeModal(modal());
}

export function setupUsersConsole() {
  $('#usersBtn').addEventListener('click', openUsersConsole);
  $('#uaClose').addEventListener('click', closeUsersConsole);
  $('#uaReload').addEventListener('click', loadUsers);
  $('#uaGrant').addEventListener('click', grant);
  closeOnEscapeAndBackdrop(modal(), closeUsersConsole);
}
