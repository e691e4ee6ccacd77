// The sign-in screens: the card with its e-mail, code and legal
// steps, the legal text dialog, the card's error line and the session watch.
import { $, invoke, toast, askChoice, IN_APP, events } from '../frame/frame.js';
import { G } from '../frame/state.js';
import { normaliseEmail, normaliseCode, resendLabel } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { errorText } from '../frame/helpers.js';
import { open } from '../frame/router.js';
import { onConnectionChange } from '../frame/connection.js';
import {
  LEGAL_DOCUMENTS, LEGAL_VERSIONS, rememberLegalRefusal, forgetLegalRefusal, legalRefusalStands,
} from './legal-texts.js';

export const RESEND_SECONDS = 30;
// How the back end's texts begin when the service did not take the
// acceptance of the texts this version shows (a newer text is out), and
// when a code request's answer was lost though the code may have gone.
export const LEGAL_VERSION_REFUSED = 'Sunucu, programın bu sürümünün gösterdiği yasal metinlerin onayını kabul etmedi';
export const CODE_MAY_HAVE_BEEN_SENT = 'Kod isteğinin yanıtı gelmeden bağlantı koptu';
// The legal step's words for a user who accepted an earlier text (the
// markup's own words are those of a new account's registration).
export const LEGAL_STEP_RETURNING = Object.freeze({
  title: 'Yasal metinler güncellendi',
  note: 'Kullanım koşullarının ve aydınlatma metninin yeni sürümü yayımlandı. Devam etmeden önce güncel metinleri '
    + 'okuyup onaylayın.',
});
let legalStepWords = null;
// What the legal step says at once when the service already refused this
// version's texts on this computer.
export const LEGAL_REFUSAL_REMEMBERED = 'Sunucu, programın bu sürümünün gösterdiği yasal metinlerin onayını daha önce '
  + 'kabul etmedi: sunucudaki metinler daha yeni. Devam etmek için programı güncelleyin ("Güncellemeyi denetle"); yeni '
  + 'sürüm henüz yayımlanmadıysa onayı yine de yeniden deneyebilirsiniz.';
export const SESSION_CHECK_MS = 300000;
export const SESSION_CHECK_MIN_GAP_MS = 60000;
const RELOAD_AFTER_EXPIRY_MS = 1500;

let authSentEmail = null;
let resendTimer = null;
let lastSessionCheck = 0;
let reloadTimer = null;

const steps = ['#authStepEmail', '#authStepCode', '#authStepLegal', '#authStepOnboard'];

function showStep(which) {
  for (const s of steps) $(s).hidden = s !== which;
  $('.auth-card').classList.toggle('legal', which === '#authStepLegal');
}

function hideError() {
  $('#authErr').hidden = true;
}

export function showAuth() {
  $('#auth').hidden = false;
  showStep('#authStepEmail');
  hideError();
  showAuthNotice('');
  resetAuthCode();
}

// What the card says before anything is typed (why the last session ended,
// that the session is not kept on this computer); empty hides it.
export function showAuthNotice(text) {
  const line = $('#authNotice');
  line.textContent = typeof text === 'string' ? text : '';
  line.hidden = !line.textContent;
}

// `returning`: the user accepted an earlier text (the legal step shown over
// the application, or the back end knows the user here): the step says the
// texts changed, not that a registration is to be completed.
export function showLegalStep({ returning = false } = {}) {
  const title = $('#authStepLegal .auth-legal-title');
  const note = $('#authStepLegal .auth-note');
  if (!legalStepWords) legalStepWords = { title: title.textContent, note: note.textContent };
  const words = returning ? LEGAL_STEP_RETURNING : legalStepWords;
  title.textContent = words.title;
  note.textContent = words.note;
  $('#auth').hidden = false;
  showStep('#authStepLegal');
  hideError();
  $('#legalKvkkCheck').checked = false;
  $('#legalPrivacyCheck').checked = false;
  $('#authLegalAcceptBtn').disabled = true;
  $('#legalKvkkCheck').focus();
  sayRememberedRefusal();
}

// The program's version (the start's answer may not have come yet).
async function appVersion() {
  if (G.APP_VERSION && G.APP_VERSION !== 'dev') return G.APP_VERSION;
  try {
    const v = await invoke('app_version');
    return typeof v === 'string' && v ? v : 'dev';
  } catch {
    return G.APP_VERSION;
  }
}

// The legal step says at once that this version's texts were refused here
// before, unless it already says something else or an acceptance is on its way.
async function sayRememberedRefusal() {
  const version = await appVersion();
  if (!legalRefusalStands(version)) return;
  if ($('#auth').hidden || $('#authStepLegal').hidden || !$('#authErr').hidden) return;
  if ($('#authLegalAcceptBtn').classList.contains('busy')) return;
  showAuthError(LEGAL_REFUSAL_REMEMBERED, { update: true });
}

// A new legal text waits for the user's acceptance while the application
// is open (the connection came back, the session was renewed): the legal
// step stands over the application, which nothing queued leaves before it
// is accepted (the back end holds it); once accepted the page goes online
// where it stands. A step already shown keeps its ticks.
export function showLegalOverApp() {
  if (G.MODE !== 'online' && G.MODE !== 'offline') return;
  if (G.legalOverApp && !$('#auth').hidden && !$('#authStepLegal').hidden) return;
  G.legalOverApp = true;
  // What the card said at the sign-in is not said again over the application.
  showAuthNotice('');
  showLegalStep({ returning: true });
}

// The legal step over the application is no longer due (the texts were
// accepted elsewhere: another copy of the program, another computer): it
// closes, and the page goes on where it stands, online once the back end
// says so.
async function legalAcceptedElsewhere() {
  if (!G.legalOverApp || $('#auth').hidden || $('#authStepLegal').hidden) return;
  if (G.MODE === 'online') {
    G.legalOverApp = false;
    $('#auth').hidden = true;
    // A load begun now: one in flight may have met the acceptance still pending.
    open('loadWorkspace', { since: Number.MAX_SAFE_INTEGER }).catch(() => {});
    return;
  }
  let reply;
  try {
    reply = await invoke('auth_status');
  } catch {
    return;
  }
  if (reply && reply.mode === 'online' && G.legalOverApp) await open('enterApp', reply);
}

export function showAuthError(message, options = {}) {
  $('#auth').hidden = false;
  const line = $('#authErr');
  line.replaceChildren();
  const text = document.createElement('span');
  text.className = 'auth-err-text';
  text.textContent = String(message ?? '');
  line.append(text);
  const button = (label, action) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn-ghost auth-retry';
    b.textContent = label;
    b.addEventListener('click', action);
    line.append(b);
  };
  if (options.retry) button('Tekrar dene', () => location.reload());
  // The update's check, for a step this version cannot complete.
  if (options.update) button('Güncellemeyi denetle', () => open('checkAppUpdateNow'));
  line.hidden = false;
}

export function btnBusy(selector, flag) {
  const b = typeof selector === 'string' ? $(selector) : selector;
  b.classList.toggle('busy', !!flag);
  b.disabled = !!flag;
}

export function stopResendCountdown() {
  if (resendTimer !== null) clearInterval(resendTimer);
  resendTimer = null;
}

export function startResendCountdown() {
  stopResendCountdown();
  let remaining = RESEND_SECONDS;
  const btn = $('#authResendBtn');
  const tick = () => {
    btn.textContent = resendLabel(remaining);
    btn.disabled = remaining > 0;
    if (remaining <= 0) stopResendCountdown();
    remaining -= 1;
  };
  tick();
  resendTimer = setInterval(tick, 1000);
}

export function resetAuthCode() {
  $('#authCode').value = '';
  authSentEmail = null;
  stopResendCountdown();
}

export function enterAuthenticatedResult(reply) {
  return open('enterApp', {
    mode: 'online',
    user: reply.user,
    brands: reply.brands,
    memberships: reply.memberships,
    role: reply.role,
    warning: reply.warning,
  });
}

export function updateLegalAcceptButton() {
  $('#authLegalAcceptBtn').disabled = !($('#legalKvkkCheck').checked && $('#legalPrivacyCheck').checked);
}

let legalOpener = null;

function openLegalDialog(button) {
  const doc = Object.prototype.hasOwnProperty.call(LEGAL_DOCUMENTS, button.dataset.legalDoc)
    ? LEGAL_DOCUMENTS[button.dataset.legalDoc] : null;
  if (!doc) return;
  for (const b of document.querySelectorAll('.legal-link.last-opened')) b.classList.remove('last-opened');
  button.classList.add('last-opened');
  legalOpener = button;
  $('#legalDialogTitle').textContent = doc.title;
  $('#legalDialogBody').innerHTML = doc.html;
  $('#legalDialogBody').scrollTop = 0;
  $('#legalDialog').hidden = false;
  $('#legalDialogBody').focus();
}

export function closeLegalDialog() {
  $('#legalDialog').hidden = true;
  const opener = legalOpener || document.querySelector('.legal-link.last-opened');
  legalOpener = null;
  if (opener) {
    opener.classList.remove('last-opened');
    opener.focus();
  }
}

// ---- the steps ----

async function sendCode() {
  const email = normaliseEmail($('#authEmail').value);
  if (!email) {
    showAuthError('Geçerli bir e-posta girin.');
    return;
  }
  btnBusy('#authSendBtn', true);
  hideError();
  try {
    await invoke('auth_request_code', { email });
    $('#authCode').value = '';
    authSentEmail = email;
    $('#authEmailEcho').textContent = email;
    showStep('#authStepCode');
    startResendCountdown();
    $('#authCode').focus();
  } catch (e) {
    // The request reached the service and its answer was lost: the code may
    // be on its way, so the code step opens with the words, and asking again
    // is at hand at once.
    if (errorText(e).startsWith(CODE_MAY_HAVE_BEEN_SENT)) {
      $('#authCode').value = '';
      authSentEmail = email;
      $('#authEmailEcho').textContent = email;
      showStep('#authStepCode');
      stopResendCountdown();
      $('#authResendBtn').textContent = resendLabel(0);
      $('#authResendBtn').disabled = false;
      showAuthError(errorText(e));
      $('#authCode').focus();
    } else {
      showAuthError(failureText(e));
    }
  } finally {
    btnBusy('#authSendBtn', false);
  }
}

async function resendCode() {
  if (!authSentEmail) return;
  const btn = $('#authResendBtn');
  btnBusy(btn, true);
  hideError();
  try {
    await invoke('auth_request_code', { email: authSentEmail });
    $('#authCode').value = '';
    toast('Yeni kod gönderildi', authSentEmail);
    startResendCountdown();
    $('#authCode').focus();
  } catch (e) {
    showAuthError(errorText(e).startsWith(CODE_MAY_HAVE_BEEN_SENT) ? errorText(e) : failureText(e));
    btn.textContent = resendLabel(0);
    btn.disabled = false;
  } finally {
    btn.classList.remove('busy');
  }
}

async function verifyCode() {
  const email = authSentEmail;
  if (!email) {
    showAuthError('Önce e-posta adresinize kod isteyin.');
    return;
  }
  const code = normaliseCode($('#authCode').value);
  if (!code) {
    showAuthError('6 haneli kodu girin.');
    return;
  }
  btnBusy('#authVerifyBtn', true);
  hideError();
  // A sign-in that waits for another copy's renewal of the session says so.
  const wait = $('#authWait');
  const stopListening = events ? events.listen('sign-in-waiting', (e) => {
    wait.textContent = e && e.payload && typeof e.payload.text === 'string' ? e.payload.text : '';
    wait.hidden = !wait.textContent;
  }) : null;
  try {
    const reply = await invoke('auth_login', { email, code });
    // Without a keyring the session lasts for this run only: said on the
    // card's next step, or once the application is entered.
    const sessionNote = reply && typeof reply.session_note === 'string' ? reply.session_note : '';
    showAuthNotice(sessionNote);
    if (reply && reply.check_failed === true) {
      stopResendCountdown();
      $('#authStepCode').hidden = true;
      showAuthError('Kodunuz doğrulandı, ancak hesap bilgileri alınamadı (' + failureText(reply.message) +
        '). Bağlantınızı kontrol edip tekrar deneyin; yeni kod gerekmez.', { retry: true });
    } else if (reply && reply.requires_legal === true) {
      stopResendCountdown();
      showLegalStep({ returning: reply.returning === true });
    } else {
      stopResendCountdown();
      await enterAuthenticatedResult(reply || {});
      if (sessionNote) toast('Oturum bu bilgisayarda saklanamıyor', sessionNote);
    }
  } catch (e) {
    showAuthError(failureText(e));
  } finally {
    if (stopListening) stopListening();
    wait.hidden = true;
    btnBusy('#authVerifyBtn', false);
  }
}

function backToEmail() {
  $('#authStepCode').hidden = true;
  $('#authStepEmail').hidden = false;
  hideError();
  resetAuthCode();
  $('#authEmail').focus();
}

async function acceptLegal() {
  if (!($('#legalKvkkCheck').checked && $('#legalPrivacyCheck').checked)) {
    showAuthError('Devam etmek için iki beyanı da işaretleyin.');
    return;
  }
  btnBusy('#authLegalAcceptBtn', true);
  hideError();
  try {
    const reply = await invoke('auth_accept_legal', { kvkkVersion: LEGAL_VERSIONS.kvkk, privacyVersion: LEGAL_VERSIONS.privacy });
    forgetLegalRefusal();
    await enterAuthenticatedResult(reply || {});
  } catch (e) {
    // A newer text than this version shows: only an update goes on.
    if (errorText(e).startsWith(LEGAL_VERSION_REFUSED)) {
      rememberLegalRefusal(await appVersion());
      showAuthError(errorText(e), { update: true });
    } else {
      // A retry that did not reach the service leaves its earlier refusal
      // standing: the update's check stays at hand.
      showAuthError(failureText(e), { update: legalRefusalStands(await appVersion()) });
    }
  } finally {
    btnBusy('#authLegalAcceptBtn', false);
    updateLegalAcceptButton();
  }
}

async function legalLogout() {
  try {
    await invoke('auth_logout');
  } catch {
    // ignored: the card goes back to the e-mail step all the same
  }
  // The legal step shown over the application (a new text met when the
  // connection came back or the session was renewed): the page starts anew,
  // signed out.
  if (G.legalOverApp) {
    location.reload();
    return;
  }
  showAuth();
  $('#authEmail').focus();
}

// A renewal whose new token the keyring did not keep (it stalled or refused
// meanwhile): the session lasts for this run only, and the user is told at
// once, in a dialog that stays until it is read.
let notKeptSaid = false;
export function sessionNotKept(text) {
  // Said once: the start's answer and its event may both carry it.
  if (typeof text !== 'string' || !text || notKeptSaid) return;
  notKeptSaid = true;
  askChoice({
    title: 'Oturum bu bilgisayarda saklanamadı',
    message: text,
    choices: [{ label: 'Tamam', value: true, primary: true }],
    dismiss: false,
  });
}

// ---- the session watch ----

function reloadSoon() {
  if (reloadTimer !== null) return;
  reloadTimer = setTimeout(() => location.reload(), RELOAD_AFTER_EXPIRY_MS);
}

// `reason`: why the backend ended it, when it said.
export function sessionEnded(reason) {
  toast('Oturum sona erdi', typeof reason === 'string' && reason ? reason : 'Yeniden giriş yapmanız gerekiyor');
  reloadSoon();
}

// `now`: asked at once, however recently it was asked (the connection is back).
export async function revalidateSession({ now: atOnce = false } = {}) {
  if (!IN_APP || G.MODE !== 'online') return;
  const now = Date.now();
  if (!atOnce && now - lastSessionCheck < SESSION_CHECK_MIN_GAP_MS) return;
  lastSessionCheck = now;
  let reply;
  try {
    reply = await invoke('session_check');
  } catch {
    return;
  }
  if (!reply) return;
  if (reply.ok === true) {
    await open('checkMembershipUpdates', { source: 'session' });
    return;
  }
  if (reply.reason === 'login') {
    sessionEnded();
    return;
  }
  if (reply.reason === 'legal') {
    showLegalOverApp();
    return;
  }
  console.warn('oturum doğrulanamadı:', reply.message);
}

let watching = false;
export function setupSessionWatch() {
  if (watching) return;
  watching = true;
  window.addEventListener('focus', () => revalidateSession());
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) revalidateSession();
  });
  setInterval(() => revalidateSession(), SESSION_CHECK_MS);
  // Back after a lost connection: asked at once (a new legal text may have
  // come out meanwhile).
  onConnectionChange((lost) => {
    if (!lost) revalidateSession({ now: true });
  });
  if (IN_APP && events) {
    events.listen('session-expired', (e) => sessionEnded(e && e.payload && e.payload.reason));
    // The back end holds what is queued until a new legal text is accepted.
    events.listen('legal-required', () => showLegalOverApp());
    events.listen('legal-accepted', () => legalAcceptedElsewhere());
    // A renewal whose new token the keyring did not keep: said at once, as
    // the next start will ask for a sign-in code.
    events.listen('session-not-kept', (e) => sessionNotKept(e && e.payload && e.payload.text));
  }
}

// ---- wiring ----

function onEnter(input, button) {
  $(input).addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    $(button).click();
  });
}

export function setupAuth() {
  $('#authSendBtn').addEventListener('click', sendCode);
  $('#authResendBtn').addEventListener('click', resendCode);
  $('#authVerifyBtn').addEventListener('click', verifyCode);
  $('#authBackBtn').addEventListener('click', backToEmail);
  $('#authLegalAcceptBtn').addEventListener('click', acceptLegal);
  $('#authLegalLogoutBtn').addEventListener('click', legalLogout);
  $('#legalKvkkCheck').addEventListener('change', updateLegalAcceptButton);
  $('#legalPrivacyCheck').addEventListener('change', updateLegalAcceptButton);
  onEnter('#authEmail', '#authSendBtn');
  onEnter('#authCode', '#authVerifyBtn');
  for (const b of document.querySelectorAll('[data-legal-doc]')) b.addEventListener('click', () => openLegalDialog(b));
  $('#legalDialogClose').addEventListener('click', closeLegalDialog);
  $('#legalDialog').addEventListener('click', (e) => {
    if (e.target === e.currentTarget) closeLegalDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('#legalDialog').hidden) {
      e.preventDefault();
      closeLegalDialog();
    }
  });
}
