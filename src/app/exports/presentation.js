// The customer presentation window ("Sunum PDF'i" of the project toolbar):
// layout tiles, the three choices, the office logo with its preview, pick and
// removal (online only), and "PDF oluştur", which first downloads the large
// pictures the cache lacks (online), then has the back end compose and save
// the PDF. A brand's catalogue that the export first brings in is named on
// the status line while it is fetched. While an export runs
// `window.presentationBusy` is set: the frame's Escape, the backdrop and
// "Vazgeç" then leave the window open.
import { invoke, toast, fileSrc, openModal, closeModal, isModalOpen, askConfirm, G, state } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { el, button, dialogRoot } from '../frame/dom.js';
import { register, open, has } from '../frame/router.js';
import { watchCatalogFetch, catalogFetchNote } from '../frame/catalog-fetch.js';
import { savedExportPath, withoutPictureNote, savedFileLine } from '../frame/export-reply.js';
import {
  officeNameText, presentationOptions, downloadStatus, downloadWarning, logoPreviewSrc,
} from './presentation-rules.js';

let ui = null;
let busy = false;

function setBusy(on) {
  busy = on;
  window.presentationBusy = on;
  ui.create.disabled = on;
  ui.cancel.disabled = on;
}

function setStatus(text) {
  ui.status.textContent = text;
}

function tile(value, title, hint, checked) {
  const label = el('label', 'pres-tile');
  const input = el('input');
  input.type = 'radio';
  input.name = 'presentationLayout';
  input.value = value;
  input.checked = checked;
  label.append(input, el('span', 'pres-tile-title', title), el('span', 'pres-tile-hint', hint));
  return label;
}

function check(id, text) {
  const label = el('label', 'pres-check');
  const input = el('input');
  input.type = 'checkbox';
  input.id = id;
  input.checked = true;
  label.append(input, el('span', null, text));
  return label;
}

function build() {
  const modal = dialogRoot('modal pres-modal', 'presentationModal', { labelledBy: 'presentationTitle' });
  const card = el('div', 'modal-card pres-card');
  card.tabIndex = -1;

  const title = el('h2', 'pres-title', 'Müşteri sunumu');
  title.id = 'presentationTitle';
  const lead = el('p', 'pres-hint', 'Projeden müşteriye gösterilecek görselli bir PDF hazırlanır.');

  const layoutLabel = el('div', 'pres-label', 'Düzen');
  layoutLabel.id = 'presentationLayoutLabel';
  const layout = el('div', 'pres-tiles');
  layout.id = 'presentationLayout';
  layout.setAttribute('role', 'radiogroup');
  layout.setAttribute('aria-labelledby', 'presentationLayoutLabel');
  layout.append(
    tile('detailed', 'Detaylı', 'Her ürün için bir sayfa: büyük görsel, ölçü, malzeme, renk ve not', true),
    tile('compact', 'Kompakt', 'Sayfa başına 6 ürün; kısa bir katalog', false),
  );

  const checks = el('div', 'pres-checks');
  checks.append(
    check('presentationCover', 'Kapak sayfası'),
    check('presentationQuantities', 'Adetleri göster'),
    check('presentationNotes', 'Mimar notlarını göster'),
  );

  const logoLabel = el('div', 'pres-label', 'Ofis logosu');
  const logoRow = el('div', 'pres-logo-row');
  const preview = el('div', 'pres-logo-preview');
  preview.id = 'officeLogoPreview';
  const img = el('img');
  img.alt = 'Ofis logosu';
  img.hidden = true;
  const none = el('span', 'pres-logo-none', 'Logo yok');
  preview.append(img, none);
  const info = el('div', 'pres-logo-info');
  const name = el('div', 'pres-office-name');
  name.id = 'officeName';
  info.append(name, el('div', 'pres-hint', 'Kapakta büyük, diğer sayfalarda sol üstte görünür. PNG, JPG veya WebP.'));
  const pick = button('Logo seç', 'btn-mini', onPick);
  pick.id = 'officeLogoPick';
  const remove = button('Kaldır', 'btn-mini', onRemove);
  remove.id = 'officeLogoRemove';
  remove.hidden = true;
  const logoButtons = el('div', 'pres-logo-buttons');
  logoButtons.append(pick, remove);
  logoRow.append(preview, info, logoButtons);

  const status = el('p', 'pres-status');
  status.id = 'presentationStatus';
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');

  const cancel = button('Vazgeç', 'btn-ghost', () => closePresentation());
  cancel.id = 'presentationCancel';
  const create = button('PDF oluştur', 'btn-primary', onCreate);
  create.id = 'presentationCreate';
  const actions = el('div', 'pres-actions');
  actions.append(cancel, create);

  card.append(title, lead, layoutLabel, layout, checks, logoLabel, logoRow, status, actions);
  modal.append(card);
  // A click on the dimmed backdrop closes the window unless an export runs;
  // Escape is the frame's (it reads window.presentationBusy).
  let downOnBackdrop = false;
  modal.addEventListener('pointerdown', (e) => { downOnBackdrop = e.target === modal; });
  modal.addEventListener('click', (e) => {
    if (e.target === modal && downOnBackdrop) closePresentation();
  });
  document.body.append(modal);
  ui = { modal, img, none, name, pick, remove, status, cancel, create, layout };
}

function closePresentation() {
  if (busy) return;
  closeModal(ui.modal);
}

function setOfficeLogo(path) {
  const src = logoPreviewSrc(path, Date.now(), fileSrc);
  if (src) {
    ui.img.src = src;
    ui.img.hidden = false;
    ui.none.hidden = true;
    ui.remove.hidden = false;
  } else {
    ui.img.removeAttribute('src');
    ui.img.hidden = true;
    ui.none.hidden = false;
    ui.remove.hidden = true;
  }
}

function logoButtonsEnabled() {
  const online = G.MODE === 'online';
  ui.pick.disabled = !online;
  ui.remove.disabled = !online;
}

export async function openPresentation() {
  if (!ui || !state.projectId) return;
  setStatus('');
  ui.create.disabled = busy;
  ui.cancel.disabled = busy;
  logoButtonsEnabled();
  ui.name.textContent = '';
  if (!isModalOpen(ui.modal)) openModal(ui.modal);
  try {
    const reply = await invoke('office_logo_get');
    setOfficeLogo(reply && typeof reply.logo === 'string' ? reply.logo : null);
    ui.name.textContent = officeNameText(reply);
  } catch {
    setOfficeLogo(null);
  }
}

async function onPick() {
  ui.pick.disabled = true;
  try {
    const path = await invoke('office_logo_pick_and_upload');
    if (typeof path === 'string' && path) {
      setOfficeLogo(path);
      toast('Ofis logosu kaydedildi');
    }
  } catch (e) {
    toast('Ofis logosu yüklenemedi', errorText(e));
  } finally {
    ui.pick.disabled = G.MODE !== 'online';
  }
}

async function onRemove() {
  const yes = await askConfirm('Ofis logosu kaldırılsın mı? Sunumlarda yalnızca ofis adı görünür.', {
    ok: 'Kaldır', cancel: 'Vazgeç', danger: true,
  });
  if (!yes) return;
  try {
    await invoke('office_logo_remove');
    setOfficeLogo(null);
  } catch (e) {
    toast('Ofis logosu kaldırılamadı', errorText(e));
  }
}

function chosenOptions() {
  const chosen = ui.layout.querySelector('input[name="presentationLayout"]:checked');
  return presentationOptions({
    layout: chosen ? chosen.value : null,
    cover: document.getElementById('presentationCover').checked,
    quantities: document.getElementById('presentationQuantities').checked,
    notes: document.getElementById('presentationNotes').checked,
  });
}

async function onCreate() {
  if (busy) return;
  const projectId = state.projectId;
  if (!projectId) return;
  setBusy(true);
  // While a catalogue is fetched its line stands in for the status, which
  // comes back when the fetch is over.
  let before = null;
  const stopWatching = watchCatalogFetch(projectId, (text) => {
    if (text) {
      if (before === null) before = ui.status.textContent;
      setStatus(text);
    } else if (before !== null) {
      setStatus(before);
      before = null;
    }
  });
  try {
    const options = chosenOptions();
    if (G.MODE === 'online') {
      const jobs = await invoke('presentation_missing_images', { projectId });
      const list = Array.isArray(jobs) ? jobs : [];
      let failed = 0;
      for (let i = 0; i < list.length; i += 1) {
        setStatus(downloadStatus(i + 1, list.length));
        try {
          await invoke('ensure_image', list[i]);
        } catch {
          failed += 1;
        }
      }
      if (failed > 0) setStatus(downloadWarning(failed));
    }
    if (!ui.status.textContent.includes('indirilemedi')) setStatus('PDF oluşturuluyor…');
    const reply = await invoke('presentation_export_save', { projectId, options });
    stopWatching();
    const path = savedExportPath(reply);
    if (path) {
      setBusy(false);
      closeModal(ui.modal);
      toast("Sunum PDF'i kaydedildi", savedFileLine(path, catalogFetchNote(stopWatching.failures), withoutPictureNote(reply)));
    } else {
      setStatus('');
    }
  } catch (e) {
    stopWatching();
    setStatus('');
    toast("Sunum PDF'i oluşturulamadı", errorText(e));
  } finally {
    setBusy(false);
    // The project's cards follow what the export found (workspace/).
    if (has('readOtherCatalogsAgain')) open('readOtherCatalogsAgain');
  }
}

export function setupPresentation() {
  build();
  register('openPresentation', openPresentation);
}
