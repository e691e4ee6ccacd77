// The project export of the project toolbar: "PDF kaydet" and "Excel kaydet"
// save the open project through `project_export_save`. The toolbar keeps the
// clicked button disabled until the call settles (setToolbarAction); while
// the export first brings in a brand's catalogue, the toolbar's status line
// says so.
import { invoke, toast, events } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { el } from '../frame/dom.js';
import { watchCatalogFetch, catalogFetchNote } from '../frame/catalog-fetch.js';
import { open } from '../frame/router.js';
import { setToolbarAction, readOtherCatalogsAgain } from './views.js';
import { picturesProgressText } from './rules.js';
import { savedExportPath, withoutPictureNote, savedFileLine } from '../frame/export-reply.js';

// Sent while the export fetches the thumbnails its file needs.
const EXPORT_PICTURES_EVENT = 'export-pictures';

let statusLine = null;

// The toolbar's status line, at its end (nothing moves when it shows).
function exportStatus() {
  if (statusLine) return statusLine;
  statusLine = el('span', 'project-export-status');
  statusLine.id = 'projectExportStatus';
  statusLine.setAttribute('role', 'status');
  statusLine.setAttribute('aria-live', 'polite');
  statusLine.hidden = true;
  document.getElementById('projectToolbar')?.append(statusLine);
  return statusLine;
}

function showStatus(text) {
  const line = exportStatus();
  line.textContent = text;
  line.hidden = !text;
}

// Listens for the picture fetches of `projectId`'s export; answers the
// function that stops listening (and ends a line still shown).
function watchPictures(projectId) {
  let shown = false;
  const stop = events ? events.listen(EXPORT_PICTURES_EVENT, (e) => {
    const p = e && e.payload;
    if (!p || p.projectId !== projectId) return;
    const text = picturesProgressText(p);
    shown = !!text;
    showStatus(text);
  }) : null;
  return () => {
    if (stop) stop();
    if (shown) showStatus('');
    shown = false;
  };
}

// Saves the project as `kind` ("pdf" or "xlsx"): a toast with the saved
// path (and the items the file shows without a picture), nothing when the
// dialog was cancelled, a toast with the error.
export async function exportProject(projectId, kind) {
  const stopWatching = watchCatalogFetch(projectId, showStatus);
  const stopPictures = watchPictures(projectId);
  try {
    const reply = await invoke('project_export_save', { projectId, kind });
    stopWatching();
    stopPictures();
    // The toast of the file takes the place of a failed fetch's: it says it.
    const path = savedExportPath(reply);
    if (path) toast('Proje çıktısı kaydedildi', savedFileLine(path, catalogFetchNote(stopWatching.failures), withoutPictureNote(reply)));
  } catch (e) {
    stopWatching();
    stopPictures();
    toast('Proje çıktısı kaydedilemedi', errorText(e));
  }
  readOtherCatalogsAgain();
}

export function setupProjectExport() {
  exportStatus();
  setToolbarAction('projectPdfBtn', (projectId) => exportProject(projectId, 'pdf'));
  setToolbarAction('projectXlsxBtn', (projectId) => exportProject(projectId, 'xlsx'));
  // "Sunum PDF'i" opens the presentation window (exports/).
  setToolbarAction('projectPresentationBtn', () => open('openPresentation'));
  // "Seçilenleri sahneye aktar" opens the batch transfer window (hosts/).
  setToolbarAction('projectBatchBtn', () => open('openBatch'));
  // "Fiyat talep et" opens the price request window (brand/).
  setToolbarAction('projectQuoteBtn', () => open('openPriceCreate'));
}
