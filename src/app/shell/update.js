// The update gate: the check after entering the application and from the
// settings, the gate over everything, the installation with its progress on
// the starting button, and the restart once the package has been handed over.
import { $, invoke, openModal, closeModal, isModalOpen, toast } from '../frame/frame.js';
import { G } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { gateTexts, progressLabel, installFailureText } from './update-labels.js';

export { progressLabel, gateTexts };

const byId = (id) => document.getElementById(id);

export async function checkAppUpdate(manual) {
  let reply;
  try {
    reply = await invoke('check_app_update');
  } catch (e) {
    if (manual) toast('Güncelleme denetlenemedi', errorText(e));
    return;
  }
  const settingsBtn = byId('setInstallUpdate');
  if (!reply || reply.update !== true) {
    if (settingsBtn) settingsBtn.hidden = true;
    if (manual) toast('Uygulama güncel', 'v' + G.APP_VERSION);
    return;
  }
  const t = gateTexts(reply);
  $('#ugTitle').textContent = t.title;
  $('#ugVersion').textContent = t.version;
  $('#ugNote').textContent = t.note;
  $('#ugLater').hidden = !t.later;
  if (settingsBtn) {
    settingsBtn.hidden = t.settingsLabel === null;
    if (t.settingsLabel !== null) settingsBtn.textContent = t.settingsLabel;
  }
  openModal($('#updateGate'));
}

export async function installAppUpdate(btn) {
  const button = btn || byId('setInstallUpdate');
  if (!button) return;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'İndiriliyor…';
  try {
    await invoke('install_app_update');
  } catch (e) {
    button.disabled = false;
    button.textContent = label;
    toast('Güncelleme kurulamadı', installFailureText(errorText(e)));
    return;
  }
  button.textContent = 'Yeniden başlatılıyor…';
  try {
    await window.__TARN__.process.relaunch();
  } catch {
    // The installer restarts the program itself.
  }
}

export function onUpdateProgress(p) {
  const gate = $('#updateGate');
  const button = gate && isModalOpen(gate) ? byId('ugInstall') : byId('setInstallUpdate');
  if (!button || button.hidden) return;
  button.textContent = progressLabel(p);
}

// Wires the buttons; Escape is the frame's (it closes the gate only while
// "Şimdi değil" is shown), and a click beside the card does nothing.
export function setupUpdate() {
  const gate = $('#updateGate');
  byId('ugInstall')?.addEventListener('click', (e) => installAppUpdate(e.currentTarget));
  byId('ugLater')?.addEventListener('click', () => {
    if (!byId('ugLater').hidden) closeModal(gate);
  });
  byId('setCheckUpdate')?.addEventListener('click', () => checkAppUpdate(true));
  byId('setInstallUpdate')?.addEventListener('click', (e) => installAppUpdate(e.currentTarget));
}
