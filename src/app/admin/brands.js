// The brand console of the platform administrators: the registry's list of
// brands, the form with the slug (read-only once saved), the name, the logo
// (chosen and uploaded at once, kept when the form is saved) and the five
// theme colours, the save, and the two-step soft delete. After a change the
// memberships are reloaded and the administrator's role applied again, then
// the brand choice or the active brand's look is drawn again.
import { $, invoke, toast, openModal, closeModal, closeOnEscapeAndBackdrop, askChoice } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureWords, failureOfMessageFirst } from '../frame/failure-text.js';
import { listLoad, loadBegun, loadAnswered, loadFailed, listView, listFailure, staleNote } from '../frame/list-load.js';
import { open, has } from '../frame/router.js';
import { views } from '../frame/views.js';
import {
  THEME_FIELDS, themeDefaults, saveArgs, isSlug, isActiveBrand, registryProblems, NAME_TAKEN_TEXT, slugRefusal,
} from './registry-helpers.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';

const COLOUR_INPUTS = Object.freeze({ ink: '#bcInk', paper: '#bcPaper', brass: '#bcBrass', btn_bg: '#bcBtnBg', btn_fg: '#bcBtnFg' });

// The rows of the last list, and the row in the form (null: a new brand).
let rows = [];
let current = null;
// The list's load; a failed one keeps the last rows, marked.
const load = listLoad();

const modal = () => $('#brandConsole');

function showError(message) {
  const e = $('#bcErr');
  e.textContent = failureWords(message).text;
  e.hidden = false;
}

function hideError() {
  $('#bcErr').hidden = true;
}

function drawList() {
  const list = $('#bcList');
  list.replaceChildren();
  const view = listView(load);
  const retry = () => loadList(current?.id ?? null);
  if (view.kind === 'failed') list.append(listFailure('Markalar yüklenemedi', view.failure, retry));
  else if (view.kind === 'stale') list.append(staleNote('Markalar yenilenemedi', view.failure, retry));
  for (const row of rows) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'bcn-item' + (current && current.id === row.id ? ' on' : '');
    b.textContent = row.name ?? row.slug ?? '';
    b.addEventListener('click', () => fillForm(row));
    list.append(b);
  }
}

// Fills the form with a row, or empties it for a new brand.
function fillForm(row) {
  current = row || null;
  hideError();
  clearFieldMessage($('#bcSlug'));
  clearFieldMessage($('#bcName'));
  $('#bcId').value = row ? row.id ?? '' : '';
  const slug = $('#bcSlug');
  slug.value = row ? row.slug ?? '' : '';
  slug.readOnly = !!row;
  $('#bcName').value = row ? row.name ?? '' : '';
  $('#bcLogo').value = row && row.logo_url ? row.logo_url : '';
  const theme = themeDefaults(row ? row.theme : null);
  for (const f of THEME_FIELDS) $(COLOUR_INPUTS[f.key]).value = theme[f.key];
  $('#bcDelete').hidden = !row;
  drawList();
}

async function loadList(selectId) {
  let reply;
  const turn = loadBegun(load);
  try {
    reply = await invoke('admin_brand_list');
  } catch (err) {
    // A load begun later draws its own answer; a failure is said once, in
    // the list's place (the error line is for the form).
    if (!loadFailed(load, failureOfMessageFirst('', err), turn)) return false;
    hideError();
    rows = listView(load).rows;
    drawList();
    return false;
  }
  if (!loadAnswered(load, Array.isArray(reply) ? reply.filter((r) => r && typeof r === 'object') : [], turn)) return false;
  rows = load.rows;
  const row = rows.find((r) => r.id === selectId) || rows[0] || null;
  fillForm(row);
  return true;
}

export async function openBrandConsole() {
  rows = [];
  current = null;
  hideError();
  openModal(modal());
  await loadList(null);
}

function closeBrandConsole() {
  closeModal(modal());
}

async function uploadLogo() {
  const slug = $('#bcSlug').value.trim();
  if (!isSlug(slug)) {
    showError('Önce geçerli bir kısa ad yazın.');
    return;
  }
  let path;
  try {
    path = await invoke('pick_image_file');
  } catch (err) {
    showError(errorText(err));
    return;
  }
  if (!path) return;
  const btn = $('#bcLogoBtn');
  btn.disabled = true;
  try {
    const name = await invoke('admin_upload_brand_logo', { slug, path });
    $('#bcLogo').value = name;
    hideError();
  } catch (err) {
    showError(errorText(err));
  } finally {
    btn.disabled = false;
  }
}

const brandPickShown = () => !$('#brandPick').hidden;

// After a save: the memberships, the administrator's role, and the brand
// choice or the active brand's look drawn again.
async function followChanges() {
  if (has('refreshMemberships')) await open('refreshMemberships');
  if (has('applyRole')) await open('applyRole', 'admin');
  if (brandPickShown()) {
    if (has('showBrandPick')) await open('showBrandPick', null);
    return;
  }
  const active = state.brand;
  const now = active ? state.brands.find((b) => b && b.slug === active.slug) : null;
  if (!now) return;
  state.brand = now;
  if (has('applyBrandTheme')) open('applyBrandTheme', now);
  if (has('applyBrandIdentity')) open('applyBrandIdentity', now);
  if (typeof views.applyBrandHeader === 'function') views.applyBrandHeader();
}

async function save(e) {
  e.preventDefault();
  // A refusal of an earlier step (the logo without a slug) is not this one's.
  hideError();
  const problems = registryProblems({ slug: $('#bcSlug').value, name: $('#bcName').value, rows, id: $('#bcId').value });
  for (const [field, text] of problems) setFieldMessage(field === 'slug' ? $('#bcSlug') : $('#bcName'), text);
  if (problems.length > 0) {
    (problems[0][0] === 'slug' ? $('#bcSlug') : $('#bcName')).focus();
    return;
  }
  const theme = {};
  for (const f of THEME_FIELDS) theme[f.key] = $(COLOUR_INPUTS[f.key]).value;
  const args = saveArgs({
    id: $('#bcId').value, slug: $('#bcSlug').value, name: $('#bcName').value, logoUrl: $('#bcLogo').value, theme,
  });
  const btn = $('#bcSave');
  btn.disabled = true;
  try {
    const id = await invoke('admin_save_brand', args);
    await loadList(typeof id === 'string' ? id : args.id);
    await followChanges();
    toast('Marka kaydedildi', args.name);
  } catch (err) {
    const text = errorText(err);
    const slugSaid = slugRefusal(text);
    // A name another brand bears (one saved meanwhile) is said at the field,
    // and so is the server's refusal of the short name (another brand's).
    if (text.startsWith(NAME_TAKEN_TEXT)) {
      setFieldMessage($('#bcName'), text);
      $('#bcName').focus();
    } else if (slugSaid) {
      setFieldMessage($('#bcSlug'), slugSaid);
      $('#bcSlug').focus();
    } else {
      showError(failureOfMessageFirst('Marka kaydedilemedi', err));
    }
  } finally {
    btn.disabled = false;
  }
}

async function softDelete() {
  const row = current;
  if (!row) return;
  const name = row.name ?? '';
  const first = await askChoice({
    message: `${name} markasını silmek istiyor musunuz? Marka ve katalog çevrimiçi erişimden kaldırılacak.`,
    choices: [{ label: 'Vazgeç', value: false }, { label: 'Markayı sil', value: true, primary: true, danger: true }],
    dismiss: false,
    focus: 0,
  });
  if (!first) return;
  const second = await askChoice({
    message: `${name} (${row.slug ?? ''}) için silme işlemini ikinci kez onaylıyor musunuz? Kayıtlar veritabanında korunacak.`,
    choices: [{ label: 'Vazgeç', value: false }, { label: 'Evet, sil', value: true, primary: true, danger: true }],
    dismiss: false,
    focus: 0,
  });
  if (!second) return;
  const btn = $('#bcDelete');
  btn.disabled = true;
  try {
    await invoke('admin_soft_delete_brand', { brandId: row.id });
    const wasActive = isActiveBrand(state.brand, row);
    await loadList(null);
    if (has('refreshMemberships')) await open('refreshMemberships');
    if (has('applyRole')) await open('applyRole', 'admin');
    if (wasActive) {
      state.brand = null;
      state.products = [];
      state.collections = [];
      // Its colours and name go with it.
      if (has('applyBrandTheme')) open('applyBrandTheme', null);
      if (has('applyBrandIdentity')) open('applyBrandIdentity', null);
      if (has('showBrandPick')) await open('showBrandPick', null);
    } else if (brandPickShown() && has('showBrandPick')) {
      await open('showBrandPick', null);
    }
    toast('Marka silindi', `${name} çevrimiçi erişimden kaldırıldı.`);
  } catch (err) {
    showError(failureOfMessageFirst('Marka silinemedi', err));
  } finally {
    btn.disabled = false;
  }
}

export function setupBrandConsole() {
  $('#brandAdminBtn').addEventListener('click', openBrandConsole);
  // The brand choice's button opens the console the way the header's does.
  $('#bpAdminBrands').addEventListener('click', () => $('#brandAdminBtn').click());
  $('#bcClose').addEventListener('click', closeBrandConsole);
  $('#bcNew').addEventListener('click', () => fillForm(null));
  $('#bcLogoBtn').addEventListener('click', uploadLogo);
  $('#bcForm').addEventListener('submit', save);
  $('#bcDelete').addEventListener('click', softDelete);
  closeOnEscapeAndBackdrop(modal(), closeBrandConsole);
}
