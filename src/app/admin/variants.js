// The variant console of the platform administrators (#variantAdmin): a
// product's option groups and values, its variants (valid combinations) with
// their own 3ds Max models per renderer, texture sets, SketchUp models and
// health controls (the 3ds Max report import and the approval of a warning).
// Opened for one product row of the product console.
import { $, invoke, toast, openModal, closeModal, closeOnEscapeAndBackdrop, askConfirm } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureWords, failureText } from '../frame/failure-text.js';
import { listFailure, loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import { el, button } from '../frame/dom.js';
import { setFieldMessage, clearFieldMessage } from '../frame/field-message.js';
import { padmBrand, padmRefreshMainWindow, addPadmRowAction } from './products.js';
import {
  RENDERERS, rendererLabel, variantRowText, maxReportHint, presentRenderers, hasOwnModel, preselectedRenderer,
  uploadLabel, removeQuestion, showsVariantApproval, canCreateVariant, groupLine, reportLines, createBlockText,
  variantValuesText, takenVariantName, variantNameTakenText, isVariantNameTaken,
} from './variants-helpers.js';

// The product row the console shows (id, sku, name), null while closed.
let product = null;
// The last report recorded in this opening, by variant id: its state and
// findings, shown under the variant's row.
let reports = new Map();
// The product's variants as last drawn: a new variant's name is checked
// against theirs before it is sent.
let shownVariants = [];

const modal = () => $('#variantAdmin');

function showError(message) {
  const e = $('#variantAdminErr');
  e.textContent = failureWords(message).text;
  e.hidden = false;
}

// The renderer setting of the brand open in the main window.
const activeBrandRenderer = () => (state.brand && state.brand.renderer) || '';

function hideError() {
  $('#variantAdminErr').hidden = true;
}

// Another action starts: what the console said of the one before (its
// error line, the name field's refusal) goes, whichever press it was.
function startAction() {
  hideError();
  clearFieldMessage($('#variantName'));
}

// Runs a row control's call; a failure goes to the error line, and an
// earlier failure goes away when the next action starts.
async function guarded(work) {
  startAction();
  try {
    return await work();
  } catch (err) {
    showError(errorText(err));
    return undefined;
  }
}

function variantArgs(v) {
  return { brand: padmBrand(), productId: product.id, variantId: v.id };
}

function modelControls(v, row) {
  const select = el('select', 'adm-input vadm-renderer');
  select.setAttribute('aria-label', "Yüklenecek modelin renderer'ı");
  for (const [id, name] of RENDERERS) {
    const o = el('option', null, name);
    o.value = id;
    select.append(o);
  }
  select.value = preselectedRenderer(v, activeBrandRenderer());
  const upload = button(uploadLabel(v, select.value), 'btn-mini vadm-upload-model', async () => {
    const renderer = select.value;
    const done = await guarded(() => invoke('admin_variant_upload_model', { ...variantArgs(v), renderer }));
    if (done === true) {
      await renderVariantAdmin();
      toast(`Varyant ${rendererLabel(renderer)} modeli yüklendi`, 'MaxScript raporu bekleniyor.');
    }
  });
  select.addEventListener('change', () => {
    upload.textContent = uploadLabel(v, select.value);
  });
  row.append(select, upload);
  for (const renderer of presentRenderers(v)) {
    row.append(button(`${rendererLabel(renderer)} modelini kaldır`, 'btn-mini vadm-remove-model', async () => {
      startAction();
      if (!(await askConfirm(removeQuestion(v, renderer), { ok: 'Kaldır', danger: true }))) return;
      const brand = padmBrand();
      const done = await guarded(async () => {
        await invoke('admin_variant_remove_model', { ...variantArgs(v), renderer });
        return true;
      });
      if (!done) return;
      await renderVariantAdmin();
      padmRefreshMainWindow(brand);
    }));
  }
}

function sketchupControls(v, row) {
  const su = v.host_models && typeof v.host_models === 'object' ? v.host_models.sketchup : null;
  const upload = button(su ? 'SketchUp modelini değiştir' : 'SketchUp modeli yükle', 'btn-mini vadm-sketchup', async () => {
    const brand = padmBrand();
    upload.disabled = true;
    const done = await guarded(() => invoke('admin_sketchup_upload', variantArgs(v)));
    upload.disabled = false;
    if (done === true) {
      await renderVariantAdmin();
      padmRefreshMainWindow(brand);
      toast('Varyant SketchUp modeli yüklendi', v.name ?? '');
    }
  });
  row.append(upload);
  if (!su) return;
  row.append(button('SketchUp modelini kaldır', 'btn-mini vadm-sketchup-remove', async () => {
    startAction();
    const ok = await askConfirm('Varyantın SketchUp modeli kaldırılsın mı? Varyant SketchUp\'ta ürünün ana modelini kullanır.',
      { ok: 'Kaldır', danger: true });
    if (!ok) return;
    const brand = padmBrand();
    const done = await guarded(async () => {
      await invoke('admin_sketchup_remove', variantArgs(v));
      return true;
    });
    if (!done) return;
    await renderVariantAdmin();
    padmRefreshMainWindow(brand);
  }));
}

function ownModelControls(v, row) {
  const textures = button(v.texture_path ? 'Dokuları değiştir' : 'Ayrı doku yükle', 'btn-mini vadm-textures', async () => {
    const brand = padmBrand();
    textures.disabled = true;
    const n = await guarded(() => invoke('admin_variant_upload_textures', variantArgs(v)));
    textures.disabled = false;
    if (typeof n === 'number' && n > 0) {
      await renderVariantAdmin();
      padmRefreshMainWindow(brand);
      toast('Varyant dokuları yüklendi', `${n} dosya · MaxScript raporu yeniden gerekli.`);
    }
  });
  const report = button('Max raporu', 'btn-mini vadm-max-report', async () => {
    const brand = padmBrand();
    const done = await guarded(() => invoke('admin_variant_import_max_health', variantArgs(v)));
    // false: the dialog was closed; otherwise the recorded report (or true).
    if (done !== undefined && done !== false) {
      if (done && typeof done === 'object') reports.set(v.id, done);
      await renderVariantAdmin();
      padmRefreshMainWindow(brand);
      toast('Varyant raporu kaydedildi', reportLines(done)[0]?.replace('Son 3ds Max raporu: ', 'sağlık: ') ?? '');
    }
  });
  report.title = maxReportHint(product.sku, v);
  row.append(textures, report);
  if (showsVariantApproval(v)) {
    row.append(button('Uyarıyı onayla', 'btn-mini vadm-approve', async () => {
      const brand = padmBrand();
      const done = await guarded(async () => {
        await invoke('admin_variant_approve_health', { variantId: v.id });
        return true;
      });
      if (!done) return;
      await renderVariantAdmin();
      padmRefreshMainWindow(brand);
    }));
  }
}

function variantRow(v, groups) {
  const row = el('div', 'vadm-row');
  row.dataset.variantId = v.id ?? '';
  const text = el('span', 'vadm-text', variantRowText(v));
  if (hasOwnModel(v)) text.title = maxReportHint(product.sku, v);
  const values = el('span', 'vadm-values', variantValuesText(v, groups) || 'Seçenek değeri yok');
  const controls = el('div', 'vadm-controls');
  modelControls(v, controls);
  sketchupControls(v, controls);
  if (hasOwnModel(v)) ownModelControls(v, controls);
  row.append(text, values, controls);
  const lines = reportLines(reports.get(v.id));
  if (lines.length > 0) {
    const box = el('div', 'vadm-report');
    for (const line of lines) box.append(el('div', 'vadm-report-line', line));
    row.append(box);
  }
  return row;
}

function drawGroups(groups) {
  const list = $('#variantGroups');
  if (groups.length === 0) {
    list.append(el('p', 'vadm-empty', 'Henüz seçenek grubu yok.'));
    return;
  }
  for (const g of groups) {
    const line = groupLine(g);
    const section = el('div', 'vadm-group');
    section.append(el('b', null, line.name), document.createTextNode(line.rest));
    list.append(section);
  }
}

function fillValueGroups(groups) {
  const select = $('#variantValueGroup');
  select.replaceChildren();
  for (const g of groups) {
    const o = el('option', null, g.name ?? '');
    o.value = g.id ?? '';
    select.append(o);
  }
}

function fillChoices(groups) {
  const box = $('#variantChoices');
  box.replaceChildren();
  for (const g of groups) {
    const label = el('label', 'vadm-choice');
    label.append(el('span', null, g.name ?? ''));
    const select = el('select', 'adm-input');
    select.dataset.groupId = g.id ?? '';
    if (!g.required) {
      const none = el('option', null, 'Seçilmedi');
      none.value = '';
      select.append(none);
    }
    for (const v of g.product_option_values || []) {
      const o = el('option', null, v.name ?? '');
      o.value = v.id ?? '';
      select.append(o);
    }
    label.append(select);
    box.append(label);
  }
}

// Each load of the setup is numbered; only the newest one's answer is drawn.
const setupLoads = loadTurns();

export async function renderVariantAdmin() {
  if (!product) return;
  const turn = nextLoad(setupLoads);
  $('#variantGroups').replaceChildren();
  $('#variantCombinations').replaceChildren();
  let setup;
  try {
    setup = await invoke('admin_variant_setup', { productId: product.id });
  } catch (err) {
    if (!isNewestLoad(setupLoads, turn)) return;
    // The groups and combinations are not known: nothing is added on top,
    // and nothing of the product shown before (its groups in the forms,
    // the note about them) stays. The failure is said once, in their
    // place with its retry.
    $('#variantCombinations').replaceChildren(
      listFailure('Seçenek grupları ve kombinasyonlar yüklenemedi', failureText(err), () => {
        startAction();
        return renderVariantAdmin();
      }));
    shownVariants = [];
    fillValueGroups([]);
    fillChoices([]);
    $('#variantCreateNote').textContent = '';
    $('#variantCreateNote').hidden = true;
    $('#variantCreate').disabled = true;
    $('#variantValueAdd').disabled = true;
    $('#variantGroupAdd').disabled = true;
    return;
  }
  if (!isNewestLoad(setupLoads, turn)) return;
  const groups = Array.isArray(setup?.groups) ? setup.groups : [];
  const variants = Array.isArray(setup?.variants) ? setup.variants : [];
  shownVariants = variants;
  drawGroups(groups);
  fillValueGroups(groups);
  fillChoices(groups);
  const list = $('#variantCombinations');
  if (variants.length === 0) list.append(el('p', 'vadm-empty', 'Henüz geçerli kombinasyon tanımlanmadı.'));
  for (const v of variants) list.append(variantRow(v, groups));
  $('#variantCreate').disabled = !canCreateVariant(groups);
  const blocked = canCreateVariant(groups) ? null : createBlockText(groups);
  $('#variantCreateNote').textContent = blocked ?? '';
  $('#variantCreateNote').hidden = !blocked;
  $('#variantValueAdd').disabled = groups.length === 0;
  $('#variantGroupAdd').disabled = false;
}

export async function openVariantAdmin(row) {
  product = row;
  reports = new Map();
  shownVariants = [];
  $('#variantAdminProduct').textContent = `${row.sku ?? ''} · ${row.name ?? ''}`;
  $('#variantAdminErr').hidden = true;
  clearFieldMessage($('#variantName'));
  openModal(modal());
  await renderVariantAdmin();
}

function closeVariantAdmin() {
  closeModal(modal());
  product = null;
  // A load still on its way draws nothing into the closed window.
  nextLoad(setupLoads);
}

// The forms, like the row controls, take an earlier refusal away when
// they start: a success never shows beside the refusal of the try before.
async function addGroup() {
  const name = $('#variantGroupName').value.trim();
  if (!product || !name) return;
  const done = await guarded(async () => {
    await invoke('admin_option_group_add', { productId: product.id, name, required: $('#variantGroupRequired').checked });
    return true;
  });
  if (!done) return;
  $('#variantGroupName').value = '';
  await renderVariantAdmin();
}

async function addValue() {
  const groupId = $('#variantValueGroup').value;
  const name = $('#variantValueName').value.trim();
  if (!groupId || !name) return;
  const done = await guarded(async () => {
    await invoke('admin_option_value_add', { groupId, name });
    return true;
  });
  if (!done) return;
  $('#variantValueName').value = '';
  await renderVariantAdmin();
}

// A name another variant of the product bears is refused at the name field,
// by the page from the variants it shows and by the back end for one that
// came meanwhile; other refusals go to the error line.
async function createVariant() {
  const field = $('#variantName');
  const name = field.value.trim();
  if (!product || !name) return;
  startAction();
  const taken = takenVariantName(shownVariants, name);
  if (taken !== null) {
    setFieldMessage(field, variantNameTakenText(taken));
    field.focus();
    return;
  }
  const valueIds = [...$('#variantChoices').querySelectorAll('select')].map((s) => s.value).filter((v) => v !== '');
  const brand = padmBrand();
  const sku = product.sku ?? '';
  try {
    await invoke('admin_variant_create', { productId: product.id, name, valueIds });
  } catch (err) {
    const text = errorText(err);
    if (isVariantNameTaken(text)) {
      setFieldMessage(field, text);
      field.focus();
    } else {
      showError(text);
    }
    return;
  }
  field.value = '';
  await renderVariantAdmin();
  padmRefreshMainWindow(brand);
  toast('Varyant oluşturuldu', sku);
}

export function setupVariantAdmin() {
  const m = modal();
  if (!m) return;
  $('#variantAdminClose').addEventListener('click', closeVariantAdmin);
  $('#variantGroupAdd').addEventListener('click', addGroup);
  $('#variantValueAdd').addEventListener('click', addValue);
  $('#variantCreate').addEventListener('click', createVariant);
  closeOnEscapeAndBackdrop(m, closeVariantAdmin);
  addPadmRowAction((row) => button('Varyantlar', 'btn-mini padm-variants', () => openVariantAdmin(row)));
}
