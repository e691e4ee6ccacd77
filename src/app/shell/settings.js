// The settings window. The frame's card holds the account, the version and
// update rows, the two folder buttons and the sign-out; the other areas fill their
// own sections (downloads, 3ds Max diagnostics) through the openers that
// boot.js registers with the router, so no area imports another.
import { $, invoke, openModal, closeModal, toast } from '../frame/frame.js';
import { G, state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { open, has } from '../frame/router.js';

// The router names of the sections' openers, run at every opening.
export const SETTINGS_SECTIONS = Object.freeze(['cacheSettingsOpened', 'diagnosticsOpened']);

export function openSettings() {
  $('#setAccount').textContent = state.user || '—';
  $('#setVersion').textContent = 'v' + G.APP_VERSION;
  for (const name of SETTINGS_SECTIONS) if (has(name)) open(name);
  openModal($('#settings'));
}

export function closeSettings() {
  closeModal($('#settings'));
}

// The download folder ("cache": the cache root at this moment) or the log
// folder ("logs") in the file manager.
async function openFolder(name) {
  try {
    await invoke('open_in_explorer', { path: name });
  } catch (e) {
    toast('Açılamadı', errorText(e));
  }
}

// Escape is the frame's: it closes the window when nothing above it is open.
export function setupSettings() {
  $('#gearBtn').addEventListener('click', () => open('openSettings'));
  $('#setClose').addEventListener('click', closeSettings);
  $('#setOpenCache').addEventListener('click', () => openFolder('cache'));
  $('#setOpenLogs').addEventListener('click', () => openFolder('logs'));
  $('#setLogout').addEventListener('click', () => open('logout'));
}
