// The project export of the project toolbar: "PDF kaydet" and "Excel kaydet"
// save the open project (state.projectId) through `project_export_save`.
// `exportProject` is the entry the toolbar calls; `setupProjectExport` wires
// the two toolbar buttons.
import { $, invoke, toast, state } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';

// Saves the open project as `kind` ("pdf" or "xlsx"). The button stays
// disabled until the command settles; a cancelled dialog shows nothing.
export async function exportProject(kind, button) {
  if (!state.projectId) return;
  if (button) button.disabled = true;
  try {
    const path = await invoke('project_export_save', { projectId: state.projectId, kind });
    if (typeof path === 'string' && path) toast('Proje çıktısı kaydedildi', path);
  } catch (e) {
    toast('Proje çıktısı kaydedilemedi', errorText(e));
  } finally {
    if (button) button.disabled = false;
  }
}

export function setupProjectExport() {
  for (const [id, kind] of [['projectPdfBtn', 'pdf'], ['projectXlsxBtn', 'xlsx']]) {
    const button = $('#' + id);
    if (button) button.addEventListener('click', () => exportProject(kind, button));
  }
}
