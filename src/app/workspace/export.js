// The project export of the project toolbar: "PDF kaydet" and "Excel kaydet"
// save the open project through `project_export_save`. The toolbar keeps the
// clicked button disabled until the call settles (setToolbarAction).
import { invoke, toast } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { open } from '../frame/router.js';
import { setToolbarAction } from './views.js';

// Saves the project as `kind` ("pdf" or "xlsx"): a toast with the saved
// path, nothing when the dialog was cancelled, a toast with the error.
export async function exportProject(projectId, kind) {
  try {
    const path = await invoke('project_export_save', { projectId, kind });
    if (typeof path === 'string' && path) toast('Proje çıktısı kaydedildi', path);
  } catch (e) {
    toast('Proje çıktısı kaydedilemedi', errorText(e));
  }
}

export function setupProjectExport() {
  setToolbarAction('projectPdfBtn', (projectId) => exportProject(projectId, 'pdf'));
  setToolbarAction('projectXlsxBtn', (projectId) => exportProject(projectId, 'xlsx'));
  // "Sunum PDF'i" opens the presentation window (exports/).
  setToolbarAction('projectPresentationBtn', () => open('openPresentation'));
  // "Seçilenleri sahneye aktar" opens the batch transfer window (hosts/).
  setToolbarAction('projectBatchBtn', () => open('openBatch'));
  // "Fiyat talep et" opens the price request window (brand/).
  setToolbarAction('projectQuoteBtn', () => open('openPriceCreate'));
}
