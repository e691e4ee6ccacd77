// The update gate: the check after entering the application and from the
// settings, the gate over everything, the installation with its progress on
// the starting button, and the restart once the package has been handed over.
import { $, invoke, openModal, closeModal, isModalOpen, toast } from '../frame/frame.js';
import { G } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { gateTexts, progressLabel, installFailureText } from './update-labels.js';
import { legalRefusalStands } from '../frame/legal-refusal.js';

export { progressLabel, gateTexts };

const byId = (id) => document.getElementById(id);

// Whether the back end holds the update that the buttons offer: a check that
// found one arms it; an installation attempt takes it, so a failed one leaves
// nothing to install until the next check.
let armed = false;

// Shows a found update on the gate and the settings button.
function applyUpdate(reply) {
  const t = gateTexts(reply);
  $('#ugTitle').textContent = t.title;
  $('#ugVersion').textContent = t.version;
  $('#ugNote').textContent = t.note;
  $('#ugNote').hidden = !t.note;
  const manual = byId('ugManual');
  if (manual) {
    manual.textContent = t.manual || '';
    manual.hidden = !t.manual;
  }
  $('#ugInstall').hidden = !t.install;
  $('#ugLater').hidden = !t.later;
  const settingsBtn = byId('setInstallUpdate');
  if (settingsBtn) {
    settingsBtn.hidden = t.settingsLabel === null;
    if (t.settingsLabel !== null) settingsBtn.textContent = t.settingsLabel;
  }
  return t;
}

function noUpdate() {
  armed = false;
  const settingsBtn = byId('setInstallUpdate');
  if (settingsBtn) settingsBtn.hidden = true;
}

// While the check at the start runs, the root element carries
// data-update-check="pending": the one-time announcements wait for it, so
// that the gate, when there is one, comes first however slow the answer.
export async function checkAppUpdate(manual) {
  const root = document.documentElement;
  if (!manual) root.dataset.updateCheck = 'pending';
  try {
    await checkAndShow(manual);
  } finally {
    if (!manual) delete root.dataset.updateCheck;
  }
}

async function checkAndShow(manual) {
  let reply;
  try {
    reply = await invoke('check_app_update');
  } catch (e) {
    if (manual) toast('Güncelleme denetlenemedi', errorText(e));
    return;
  }
  if (!reply || reply.update !== true) {
    noUpdate();
    if (manual) toast(...upToDateWords());
    return;
  }
  armed = applyUpdate(reply).install;
  openModal($('#updateGate'));
}

// What the manual check says when no newer version is out: while the
// service refuses the legal texts this version shows, "up to date" alone
// would leave the user on the legal step with nothing to do.
export const LEGAL_UPDATE_PENDING = 'Uygulama güncel; ancak sunucudaki yeni yasal metinleri gösterecek sürüm henüz '
  + 'yayımlanmadı. Yayımlandığında buradan güncelleyebilirsiniz.';

function upToDateWords() {
  const legalStep = byId('auth') && !byId('auth').hidden && byId('authStepLegal') && !byId('authStepLegal').hidden;
  if (legalStep && legalRefusalStands(G.APP_VERSION)) return ['Yeni sürüm henüz yayımlanmadı', LEGAL_UPDATE_PENDING + ' (v' + G.APP_VERSION + ')'];
  return ['Uygulama güncel', 'v' + G.APP_VERSION];
}

// After a failed attempt the update is checked again before the next one; a
// check that finds nothing installable stops there with the screen updated.
async function rearm() {
  if (armed) return true;
  const reply = await invoke('check_app_update');
  if (!reply || reply.update !== true) {
    noUpdate();
    throw new Error('yeni sürüm artık sunulmuyor');
  }
  armed = applyUpdate(reply).install;
  if (!armed) throw new Error('bu kurulum güncellemeleri kendisi yükleyemiyor; yeni sürümü elle kurun');
  return true;
}

export async function installAppUpdate(btn) {
  const button = btn || byId('setInstallUpdate');
  if (!button) return;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'İndiriliyor…';
  try {
    await rearm();
    armed = false;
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
