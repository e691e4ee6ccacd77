// The workspace's four form dialogs: add a product to a project
// (`projectPicker`), new project (`projectCreate`), edit project
// (`projectRename`) and edit a project item (`projectItemEdit`). Each change
// goes through `runAction`; the submit button stays disabled until it
// settles. A refused field says why under itself and nothing is sent.

const QUANTITY_TEXT = '1 ile 999 arasında bir tam sayı girin.';
const NAME_TEXT = 'Proje adını girin.';

const formOf = (id) => document.getElementById(id).querySelector('form');

// The quantity of `field`, or null after its message is shown.
function quantityOf(field) {
  const quantity = field.checkValidity() ? quantityFrom(field.value) : null;
  if (quantity === null) {
    setFieldMessage(field, QUANTITY_TEXT);
    field.focus();
  }
  return quantity;
}

// The trimmed project name of `field`, or null after its message is shown.
function nameOf(field) {
  const name = field.value.trim();
  if (!name) {
    setFieldMessage(field, NAME_TEXT);
    field.focus();
  }
  return name || null;
}
import { $, toast, render, openModal, closeModal } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { failureText } from '../frame/failure-text.js';
import { watchForm, checkForm, setFieldMessage, clearFormMessages } from '../frame/field-message.js';
import {
  ws, loadWorkspace, runAction, workspaceWritable, activeProjects, currentProject, selectedVariant, itemsOfProject,
} from './core.js';
import { optionalText, quantityFrom, isDeleted } from './rules.js';
import { plainFold } from '../frame/helpers.js';

// ---- add to a project ----

// The chosen project's items are read for it (only the open project's are
// held); a choice changed meanwhile wins.
async function pickerCurrentLine() {
  const line = $('#projectPickerCurrent');
  const p = ws.pickerProduct;
  const projectId = $('#projectPickerList').value;
  const variantId = ws.pickerVariant ? ws.pickerVariant.id : null;
  let items = [];
  try {
    items = p && projectId ? await itemsOfProject(projectId) : [];
  } catch {
    items = [];
  }
  if (ws.pickerProduct !== p || $('#projectPickerList').value !== projectId) return;
  const item = p && projectId
    ? items.find((i) => i.project_id === projectId && i.product_id === p.id && (i.variant_id ?? null) === variantId)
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
  clearFormMessages(formOf('projectPicker'));
  $('#projectPickerCurrent').textContent = '';
  $('#projectPickerCurrent').hidden = true;
  empty.textContent = 'Önce bir proje oluşturun.';
  empty.hidden = true;
  $('#projectPickerFilterLabel').hidden = true;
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
    empty.textContent = 'Projeler yüklenemedi: ' + failureText(e);
    empty.hidden = false;
    add.disabled = true;
    return;
  }
  if (ws.pickerProduct !== p) return;
  const projects = activeProjects();
  const none = projects.length === 0;
  // A long list is searched: by the project's or the client's name, with or
  // without Turkish letters.
  const filter = $('#projectPickerFilter');
  filter.value = '';
  $('#projectPickerFilterLabel').hidden = projects.length <= PICKER_FILTER_FROM;
  fillPickerList(projects.find((x) => x.id === state.projectId)?.id ?? projects[0]?.id);
  $('#projectPickerQtyLabel').hidden = none;
  if (!none) (projects.length > PICKER_FILTER_FROM ? filter : list).focus();
}

// Projects from this many on get the search field.
const PICKER_FILTER_FROM = 8;

// The picker's list: the active projects the search field's text finds,
// the chosen one kept when it is among them.
function fillPickerList(wanted = $('#projectPickerList').value) {
  const list = $('#projectPickerList');
  const empty = $('#projectPickerEmpty');
  const projects = activeProjects();
  const q = plainFold($('#projectPickerFilter').value).trim();
  const finds = (x) => plainFold([x.name, x.client_name].filter(Boolean).join(' ')).includes(q);
  const found = q ? projects.filter(finds) : projects;
  list.replaceChildren(...found.map((x) => new Option(x.name, x.id)));
  if (found.length) list.value = found.some((x) => x.id === wanted) ? wanted : found[0].id;
  $('#projectPickerListLabel').hidden = found.length === 0;
  // A project the text finds among the archived ones is named: it is not
  // offered (nothing is added to an archived project) but it is there.
  const asked = $('#projectPickerFilter').value.trim();
  const archived = found.length || !q ? [] : state.workspace.projects.filter((x) => x.status === 'archived' && !isDeleted(x) && finds(x));
  const archivedWords = archived.length === 1
    ? ` “${archived[0].name}” arşivde; ürün eklemek için önce arşivden çıkarın.`
    : archived.length ? ` Eşleşen ${archived.length} proje arşivde; ürün eklemek için önce arşivden çıkarın.` : '';
  empty.textContent = projects.length === 0 ? 'Önce bir proje oluşturun.' : `“${asked}” ile eşleşen aktif proje yok.${archivedWords}`;
  empty.hidden = found.length > 0;
  $('#projectPickerAdd').disabled = found.length === 0 || !workspaceWritable();
  pickerCurrentLine();
}

async function submitPicker() {
  const p = ws.pickerProduct;
  const projectId = $('#projectPickerList').value;
  if (!p || !projectId) return;
  const quantity = quantityOf($('#projectPickerQty'));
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
    closes: '#projectPicker',
    ok: ['Projeye eklendi', `${project ? project.name : ''} · ${p.name} · +${quantity} adet`],
    failTitle: 'Projeye eklenemedi',
  });
  render();
}

// ---- new and edited project ----

export function openProjectCreate() {
  clearFormMessages(formOf('projectCreate'));
  openModal('#projectCreate');
  $('#projectCreateName').focus();
}

// Opens a project by its id (the workspace view's own opener, given at set-up).
let openProject = () => {};

async function submitCreate() {
  const name = nameOf($('#projectCreateName'));
  if (name === null || !checkForm(formOf('projectCreate'))) return;
  let created = null;
  const done = await runAction({
    kind: 'project_create',
    payload: {
      name,
      client_name: optionalText($('#projectCreateClient').value),
      description: optionalText($('#projectCreateDescription').value),
    },
    button: $('#projectCreateSubmit'),
    after: (reply) => {
      created = reply && reply.data && typeof reply.data.id === 'string' ? reply.data.id : null;
      for (const id of ['#projectCreateName', '#projectCreateClient', '#projectCreateDescription']) $(id).value = '';
      closeModal('#projectCreate');
    },
    ok: ['Proje oluşturuldu'],
    failTitle: 'Proje oluşturulamadı',
  });
  // The new project opens, so the user lands on it and adds its products.
  if (done && created && state.workspace.projects.some((p) => p.id === created)) openProject(created);
  else render();
}

export function openProjectRename() {
  const p = currentProject();
  if (!p) return;
  $('#projectRenameName').value = p.name || '';
  $('#projectRenameClient').value = p.client_name || '';
  $('#projectRenameDescription').value = p.description || '';
  clearFormMessages(formOf('projectRename'));
  openModal('#projectRename');
  $('#projectRenameName').focus();
  $('#projectRenameName').select();
}

async function submitRename() {
  const p = currentProject();
  if (!p) return;
  const name = nameOf($('#projectRenameName'));
  if (name === null || !checkForm(formOf('projectRename'))) return;
  await runAction({
    kind: 'project_edit',
    payload: {
      project_id: p.id, name,
      client_name: optionalText($('#projectRenameClient').value),
      description: optionalText($('#projectRenameDescription').value),
    },
    button: $('#projectRenameSubmit'),
    closes: '#projectRename',
    ok: ['Proje güncellendi', name],
    failTitle: 'Proje güncellenemedi',
  });
}

// ---- a project item ----

export function openProjectItemEdit(item) {
  ws.editingItemId = item.id;
  $('#projectItemQty').value = String(item.quantity ?? 1);
  $('#projectItemNote').value = item.note || '';
  clearFormMessages(formOf('projectItemEdit'));
  openModal('#projectItemEdit');
  $('#projectItemQty').focus();
}

async function submitItemEdit() {
  const note = $('#projectItemNote');
  if (!ws.editingItemId) return;
  const quantity = quantityOf($('#projectItemQty'));
  if (quantity === null || !note.checkValidity()) return;
  await runAction({
    kind: 'item_update',
    payload: { item_id: ws.editingItemId, quantity, note: optionalText(note.value) },
    button: $('#projectItemSubmit'),
    closes: '#projectItemEdit',
    ok: ['Proje kalemi güncellendi'],
    failTitle: 'Kalem güncellenemedi',
  });
}

// ---- set-up ----

export function setupModals({ open = null } = {}) {
  if (open) openProject = open;
  const forms = {
    projectPicker: submitPicker,
    projectCreate: submitCreate,
    projectRename: submitRename,
    projectItemEdit: submitItemEdit,
  };
  for (const [id, submit] of Object.entries(forms)) {
    const modal = document.getElementById(id);
    watchForm(modal.querySelector('form'));
    modal.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      submit().catch((err) => toast('İşlem tamamlanamadı', failureText(err)));
    });
    for (const b of modal.querySelectorAll('[data-close]')) b.addEventListener('click', () => closeModal(modal));
    modal.addEventListener('click', (e) => {
      if (e.target === modal) closeModal(modal);
    });
  }
  $('#projectPickerList').addEventListener('change', pickerCurrentLine);
  $('#projectPickerFilter').addEventListener('input', () => fillPickerList());
  // Down from the search field goes into the list; Enter adds to the project found.
  $('#projectPickerFilter').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' && !$('#projectPickerListLabel').hidden) {
      e.preventDefault();
      $('#projectPickerList').focus();
    }
  });
}
