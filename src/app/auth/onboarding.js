// The onboarding of a new profile: three questions (name, profession,
// company) on the sign-in card, between the legal step and the brand choice.
// It is a courtesy, not a gate: when the profile cannot be read it is skipped.
import { $, invoke } from '../frame/frame.js';
import { G, state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { failureText } from '../frame/failure-text.js';
import { outcomeUnknown } from '../frame/write-outcome.js';
import { cancelWatchdog } from '../frame/curtain.js';
import { PROFESSIONS, ONBOARD_STEPS, professionQuestion, onboardNextEnabled, onboardingDue } from './membership-helpers.js';
import { showAuthError, btnBusy } from './signin.js';

export const ONBOARD_ADVANCE_MS = 280;

// null while no onboarding runs; else {step, profession, resolve, advance}.
let onboard = null;

export function onboardState() {
  return onboard;
}

// The profile when the onboarding is due, else null.
export async function pendingOnboarding() {
  if (G.MODE !== 'online' || state.role === 'admin') return null;
  let profile;
  try {
    profile = await invoke('profile_read');
  } catch (e) {
    console.warn('profil okunamadı:', errorText(e));
    return null;
  }
  return onboardingDue(profile) ? profile : null;
}

// Runs the onboarding; completes when the profile has been saved.
export function runOnboarding(profile) {
  return new Promise((resolve) => {
    const p = profile || {};
    onboard = {
      step: 1,
      profession: PROFESSIONS.includes(p.profession) ? p.profession : null,
      resolve,
      advance: null,
    };
    cancelWatchdog();
    $('#boot').hidden = true;
    $('#auth').hidden = false;
    for (const id of ['#authStepEmail', '#authStepCode', '#authStepLegal']) $(id).hidden = true;
    $('#authErr').hidden = true;
    $('.auth-card').classList.remove('legal');
    $('.auth-card').classList.add('onboard');
    $('#obName').value = typeof p.full_name === 'string' ? p.full_name : '';
    $('#obCompany').value = typeof p.company_name === 'string' ? p.company_name : '';
    $('#authStepOnboard').hidden = false;
    showOnboardStep(1, false);
  });
}

function stepElements() {
  return [...document.querySelectorAll('#authStepOnboard .ob-step')];
}

function cancelAdvance() {
  if (onboard && onboard.advance !== null) {
    clearTimeout(onboard.advance);
    onboard.advance = null;
  }
}

export function showOnboardStep(n, back) {
  if (!onboard) return;
  onboard.step = n;
  cancelAdvance();
  $('#authErr').hidden = true;
  for (const el of stepElements()) {
    const mine = Number(el.dataset.step) === n;
    el.hidden = !mine;
    if (mine) {
      el.classList.toggle('back', !!back);
      // Restart the entrance animation.
      el.classList.remove('enter');
      void el.offsetWidth;
      el.classList.add('enter');
    }
  }
  $('#obBar').style.width = (n / ONBOARD_STEPS) * 100 + '%';
  $('#obProgress').setAttribute('aria-valuenow', String(n));
  $('#obCount').textContent = n + ' / ' + ONBOARD_STEPS;
  $('#obBack').hidden = n === 1;
  $('#obSkip').hidden = n !== 3;
  $('#obLinks').hidden = $('#obBack').hidden && $('#obSkip').hidden;
  $('#obNext').textContent = n === 3 ? 'Bitir' : 'Devam';
  if (n === 2) {
    $('#obProfessionQ').textContent = professionQuestion($('#obName').value);
    for (const b of document.querySelectorAll('.ob-option')) {
      b.setAttribute('aria-pressed', b.dataset.value === onboard.profession ? 'true' : 'false');
    }
  }
  updateOnboardNext();
  if (n === 1) $('#obName').focus();
  else if (n === 2) (document.querySelector('.ob-option[aria-pressed="true"]') || document.querySelector('.ob-option')).focus();
  else $('#obCompany').focus();
}

export function updateOnboardNext() {
  if (!onboard) return;
  $('#obNext').disabled = !onboardNextEnabled(onboard.step, $('#obName').value, onboard.profession);
}

function chooseProfession(button) {
  if (!onboard || onboard.step !== 2) return;
  onboard.profession = button.dataset.value;
  for (const b of document.querySelectorAll('.ob-option')) b.setAttribute('aria-pressed', b === button ? 'true' : 'false');
  updateOnboardNext();
  cancelAdvance();
  onboard.advance = setTimeout(() => {
    if (!onboard) return;
    onboard.advance = null;
    if (onboard.step === 2) showOnboardStep(3, false);
  }, ONBOARD_ADVANCE_MS);
}

function pressNext() {
  if (!onboard || $('#obNext').disabled) return;
  if (onboard.step < ONBOARD_STEPS) showOnboardStep(onboard.step + 1, false);
  else finishOnboarding(true);
}

export async function finishOnboarding(withCompany) {
  if (!onboard) return;
  const button = withCompany ? '#obNext' : '#obSkip';
  btnBusy(button, true);
  $('#obBack').disabled = true;
  $('#authErr').hidden = true;
  const company = $('#obCompany').value.trim();
  try {
    await invoke('profile_onboard', {
      fullName: $('#obName').value.trim(),
      profession: onboard.profession,
      companyName: withCompany && company ? company : null,
    });
    const done = onboard.resolve;
    cancelAdvance();
    onboard = null;
    $('#authStepOnboard').hidden = true;
    $('.auth-card').classList.remove('onboard');
    $('#auth').hidden = true;
    done();
  } catch (e) {
    // A save whose result is not known says so in its own words (sent again,
    // it is stored once), never that it failed.
    if (outcomeUnknown(e)) showAuthError(failureText(e));
    else showAuthError('Bilgileriniz kaydedilemedi: ' + failureText(e) + ' — tekrar deneyin.');
  } finally {
    btnBusy(button, false);
    $('#obBack').disabled = false;
    updateOnboardNext();
  }
}

// Enter in a field presses the next button; the default action is suppressed
// so that the same key press cannot reach the first option of step 2 once the
// focus has moved there.
function onEnter(input) {
  $(input).addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (!$('#obNext').disabled) $('#obNext').click();
  });
}

export function setupOnboarding() {
  $('#obName').addEventListener('input', updateOnboardNext);
  for (const b of document.querySelectorAll('.ob-option')) b.addEventListener('click', () => chooseProfession(b));
  $('#obNext').addEventListener('click', pressNext);
  $('#obBack').addEventListener('click', () => {
    if (onboard && onboard.step > 1) showOnboardStep(onboard.step - 1, true);
  });
  $('#obSkip').addEventListener('click', () => finishOnboarding(false));
  onEnter('#obName');
  onEnter('#obCompany');
}
