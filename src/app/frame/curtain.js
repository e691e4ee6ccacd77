// The boot curtain: `endBoot` takes it down (and shows the application when
// asked); the watchdog keeps it from staying up longer than 20 seconds.
import { $, invoke } from './frame.js';
import { G, state } from './state.js';

export const BOOT_WATCHDOG_MS = 20000;

let watchdog = null;

// `onTimeout` runs when the curtain is still up after BOOT_WATCHDOG_MS.
export function startWatchdog(onTimeout) {
  if (watchdog !== null) return;
  watchdog = setTimeout(() => {
    watchdog = null;
    if ($('#boot').hidden) return;
    onTimeout();
  }, BOOT_WATCHDOG_MS);
}

// Stops the watchdog without ending the curtain (the onboarding waits for the
// user, as long as the user takes).
export function cancelWatchdog() {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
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
