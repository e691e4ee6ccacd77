// The diagnostics section of the settings window: the bridge's detailed
// logging switch, the report preview with its findings, and sending the
// report to the support team.
import { $, invoke, toast, askConfirm } from '../frame/frame.js';
import { errorText } from '../frame/helpers.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import { renderMaxDiag } from './max-diag.js';

const PREVIEW_LABEL = 'Raporu önizle';
const HIDE_LABEL = 'Önizlemeyi gizle';
const SEND_LABEL = 'Tanılama raporu gönder';

// Ticks the switch when the flag file is there; a failed read counts as off.
export async function refreshBridgeDebug() {
  let on = false;
  try {
    on = (await invoke('max_bridge_debug_get')) === true;
  } catch {
    on = false;
  }
  $('#diagDebug').checked = on;
}

// Each opening of the settings window starts with the preview hidden.
export function openDiagnostics() {
  $('#diagOutput').hidden = true;
  $('#diagPreview').textContent = PREVIEW_LABEL;
  return refreshBridgeDebug();
}

async function onDebugChange(e) {
  const box = e.currentTarget;
  const on = box.checked;
  try {
    await invoke('max_bridge_debug_set', { on });
  } catch (err) {
    box.checked = !on;
    toast('Ayar değiştirilemedi', errorText(err));
    return;
  }
  if (on) {
    toast('Ayrıntılı köprü kaydı açık', 'Köprü 15 sn içinde ayrıntılı log yazmaya başlar. Sorun tekrarlandıktan sonra raporu gönderin.');
  }
}

async function onPreview() {
  const out = $('#diagOutput');
  const button = $('#diagPreview');
  if (!out.hidden) {
    out.hidden = true;
    button.textContent = PREVIEW_LABEL;
    return;
  }
  button.disabled = true;
  try {
    const report = await invoke('max_diagnostics_collect');
    out.textContent = renderMaxDiag(report);
    out.hidden = false;
    button.textContent = HIDE_LABEL;
  } catch (err) {
    toast('Rapor toplanamadı', errorText(err));
  } finally {
    button.disabled = false;
  }
}

async function onSend() {
  const confirmed = await askConfirm(
    'Tanılama raporu destek ekibine gönderilecek.\n\nMax kurulum klasörleri, köprü sürümleri, kuyruk durumu ve son log ' +
      'satırları içerir; kullanıcı adınız ve sahne adları gizlenir. En doğru sonuç için 3ds Max açıkken gönderin.',
    { ok: 'Gönder', cancel: 'Vazgeç' },
  );
  if (!confirmed) return;
  const button = $('#diagSend');
  const noteField = $('#diagNote');
  button.disabled = true;
  button.textContent = 'Gönderiliyor…';
  const note = noteField.value.trim();
  try {
    await invoke('max_diagnostics_send', { note: note || null });
    noteField.value = '';
    toast('Tanılama raporu gönderildi', 'Destek → Kayıtlarım bölümünden yanıtı takip edebilirsiniz.');
  } catch (err) {
    toast(outcomeUnknown(err) ? 'Rapor gönderildi mi bilinmiyor' : 'Rapor gönderilemedi', errorText(err));
  } finally {
    button.disabled = false;
    button.textContent = SEND_LABEL;
  }
}

export function setupDiagnostics() {
  $('#diagDebug').addEventListener('change', onDebugChange);
  $('#diagPreview').addEventListener('click', onPreview);
  $('#diagSend').addEventListener('click', onSend);
}
