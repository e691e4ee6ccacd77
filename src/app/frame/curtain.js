// The boot curtain: `endBoot` takes it down (and shows the application when
// asked); the watchdog keeps it from staying up longer than 20 seconds. A
// curtain still up after BOOT_SLOW_MS says what it waits for: the start asks
// the server how the session stands, which a slow network holds.
import { $, invoke } from './frame.js';
import { G, state } from './state.js';

export const BOOT_WATCHDOG_MS = 20000;
export const BOOT_SLOW_MS = 4000;
export const BOOT_SLOW_TEXT = 'Sunucudan yanıt bekleniyor — bağlantı yavaş olabilir…';

let watchdog = null;
let slowNote = null;

// `onTimeout` runs when the curtain is still up after BOOT_WATCHDOG_MS.
export function startWatchdog(onTimeout) {
  if (watchdog !== null) return;
  watchdog = setTimeout(() => {
    watchdog = null;
    if ($('#boot').hidden) return;
    onTimeout();
  }, BOOT_WATCHDOG_MS);
  slowNote = setTimeout(() => {
    slowNote = null;
    const note = $('#bootNote');
    if (!note || $('#boot').hidden) return;
    note.textContent = BOOT_SLOW_TEXT;
    note.hidden = false;
  }, BOOT_SLOW_MS);
}

// Stops the watchdog without ending the curtain (the onboarding waits for the
// user, as long as the user takes): the curtain waits for the server no more.
export function cancelWatchdog() {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  if (slowNote !== null) clearTimeout(slowNote);
  slowNote = null;
  const note = $('#bootNote');
  if (note) note.hidden = true;
}

export function endBoot(show) {
  cancelWatchdog();
  const first = !$('#boot').hidden;
  $('#boot').hidden = true;
  if (show === 'app') $('#app').hidden = false;
  // The first screen has settled once its entrance animations (if any) have
  // ended and two frames more are drawn: the window notes it in the start-up
  // line of its log.
  if (first) {
    const entrances = document.getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => {}));
    Promise.all(entrances).then(() => requestAnimationFrame(() => requestAnimationFrame(
      () => invoke('plugin:app|first_screen').catch(() => {}))));
  }
  if (state.user && (G.MODE === 'online' || G.MODE === 'offline')) {
    window.dispatchEvent(new CustomEvent('tarn:session-ready'));
  }
}
