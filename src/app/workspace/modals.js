// The workspace's four form dialogs: add a product to a project
// (`projectPicker`), new project (`projectCreate`), edit project
// (`projectRename`) and edit a project item (`projectItemEdit`). Each change
// goes through `runAction`; the submit button stays disabled until it
// settles.
import { $, toast, render, openModal, closeModal } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import {
  ws, loadWorkspace, runAction, workspaceWritable, activeProjects, currentProject, selectedVariant,
} from './core.js';
import { optionalText, quantityFrom } from './rules.js';

// ---- add to a project ----

function pickerCurrentLine() {
  const line = $('#projectPickerCurrent');
  const p = ws.pickerProduct;
  const projectId = $('#projectPickerList').value;
  const variantId = ws.pickerVariant ? ws.pickerVariant.id : null;
  const item = p && projectId
    ? state.workspace.items.find((i) => i.project_id === projectId && i.product_id === p.id && (i.variant_id ?? null) === variantId)
    : null;
  line.textContent = item ? `Projede şu an ${item.quantity} adet var. Seçtiğiniz adet buna eklenecek.` : '';
  line.hidden = !item;
}

// Opens the picker for `p`; `variantId` is the variant to add (undefined: the
// panel's chosen variant).
export async function openProjectPicker(p, variantId) {
  const add = $('#projectPickerAdd');
  const list = $('#projectPickerList');
  const empty = $('#projectPickerEmpty');
  add.disabled = true;
  $('#projectPickerCurrent').textContent = '';
  $('#projectPickerCurrent').hidden = true;
  empty.textContent = 'Önce bir proje oluşturun.';
  empty.hidden = true;
  ws.pickerProduct = p;
  ws.pickerVariant = variantId ? p.variants.find((v) => v.id === variantId) || null : selectedVariant(p);
  openModal('#projectPicker');
  $('#projectPickerProduct').textContent = [p.name, p.sku, ws.pickerVariant ? ws.pickerVariant.name : null]
    .filter(Boolean).join(' · ');
  $('#projectPickerQty').value = '1';
  list.replaceChildren();
  try {
    await loadWorkspace();
  } catch (e) {
    $('#projectPickerListLabel').hidden = true;
    empty.textContent = 'Projeler yüklenemedi: ' + errorText(e);
    empty.hidden = false;
    add.disabled = true;
    return;
  }
  if (ws.pickerProduct !== p) return;
  const projects = activeProjects();
  for (const x of projects) list.append(new Option(x.name, x.id));
  const none = projects.length === 0;
  $('#projectPickerListLabel').hidden = none;
  $('#projectPickerQtyLabel').hidden = none;
  empty.hidden = !none;
  if (!none) {
    const open = projects.find((x) => x.id === state.projectId);
    list.value = open ? open.id : projects[0].id;
    list.focus();
  }
  add.disabled = none || !workspaceWritable();
  pickerCurrentLine();
}

async function submitPicker() {
  const p = ws.pickerProduct;
  const projectId = $('#projectPickerList').value;
  const qty = $('#projectPickerQty');
  if (!p || !projectId || !qty.checkValidity()) return;
  const quantity = quantityFrom(qty.value);
  if (quantity === null) return;
  const v = ws.pickerVariant;
  const project = state.workspace.projects.find((x) => x.id === projectId);
  const finite = (n) => (Number.isFinite(n) ? n : null);
  await runAction({
    kind: 'item_add',
    payload: {
      project_id: projectId, product_id: p.id, quantity, variant_id: v ? v.id : null,
      snapshot_sku: p.sku, snapshot_name: p.name, snapshot_brand: state.brand ? state.brand.name : null,
      snapshot_variant: v ? v.name || null : null, snapshot_w_cm: finite(p.w), snapshot_d_cm: finite(p.d),
      snapshot_h_cm: finite(p.h),
    },
    button: $('#projectPickerAdd'),
    after: () => closeModal('#projectPicker'),
    ok: ['Projeye eklendi', `${project ? project.name : ''} · ${p.name} · +${quantity} adet`],
    failTitle: 'Projeye eklenemedi',
  });
  render();
}

// ---- new and edited project ----

export function openProjectCreate() {
  openModal('#projectCreate');
  $('#projectCreateName').focus();
}

async function submitCreate() {
  const name = $('#projectCreateName');
  if (!name.checkValidity() || !name.value.trim()) return;
  await runAction({
    kind: 'project_create',
    payload: {
      name: name.value.trim(),
      client_name: optionalText($('#projectCreateClient').value),
      description: optionalText($('#projectCreateDescription').value),
    },
    button: $('#projectCreateSubmit'),
    after: () => {
      for (const id of ['#projectCreateName', '#projectCreateClient', '#projectCreateDescription']) $(id).value = '';
      closeModal('#projectCreate');
    },
    ok: ['Proje oluşturuldu'],
    failTitle: 'Proje oluşturulamadı',
  });
  render();
}

export function openProjectRename() {
  const p = currentProject();
  if (!p) return;
  $('#projectRenameName').value = p.name || '';
  $('#projectRenameClient').value = p.client_name || '';
  $('#projectRenameDescription').value = p.description || '';
  openModal('#projectRename');
  $('#projectRenameName').focus();
  $('#projectRenameName').select();
}

async function submitRename() {
  const p = currentProject();
  const name = $('#projectRenameName').value.trim();
  if (!p || !name || !$('#projectRenameName').checkValidity()) return;
  await runAction({
    kind: 'project_edit',
    payload: {
      project_id: p.id, name,
      client_name: optionalText($('#projectRenameClient').value),
      description: optionalText($('#projectRenameDescription').value),
    },
    button: $('#projectRenameSubmit'),
    after: () => closeModal('#projectRename'),
    ok: ['Proje güncellendi', name],
    failTitle: 'Proje güncellenemedi',
  });
}

// ---- a project item ----

export function openProjectItemEdit(item) {
  ws.editingItemId = item.id;
  $('#projectItemQty').value = String(item.quantity ?? 1);
  $('#projectItemNote').value = item.note || '';
  openModal('#projectItemEdit');
  $('#projectItemQty').focus();
}

async function submitItemEdit() {
  const qty = $('#projectItemQty');
  const note = $('#projectItemNote');
  if (!ws.editingItemId || !qty.checkValidity() || !note.checkValidity()) return;
  const quantity = quantityFrom(qty.value);
  if (quantity === null) return;
  await runAction({
    kind: 'item_update',
    payload: { item_id: ws.editingItemId, quantity, note: optionalText(note.value) },
    button: $('#projectItemSubmit'),
    after: () => closeModal('#projectItemEdit'),
    ok: ['Proje kalemi güncellendi'],
    failTitle: 'Kalem güncellenemedi',
  });
}

// ---- set-up ----

export function setupModals() {
  const forms = {
    projectPicker: submitPicker,
    projectCreate: submitCreate,
    projectRename: submitRename,
    projectItemEdit: submitItemEdit,
  };
  for (const [id, submit] of Object.entries(forms)) {
    const modal = document.getElementById(id);
    modal.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      submit().catch((err) => toast('İşlem tamamlanamadı', errorText(err)));
    });
    for (const b of modal.querySelectorAll('[data-close]')) b.addEventListener('click', () => closeModal(modal));
    modal.addEventListener('click', (e) => {
      if (e.target === modal) closeModal(modal);
    });
  }
  $('#projectPickerList').addEventListener('change', pickerCurrentLine);
}
