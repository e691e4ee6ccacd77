// The toast and the modal manager: their timers and class
// changes, written against a small environment (timers, animation frames, the
// document's focus) so that node:test can drive them with fakes.

export const TOAST_SHOW_MS = 5000;
export const TOAST_FADE_MS = 340;
export const MODAL_HIDE_MS = 400;

export function browserEnv() {
  return {
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (id) => window.clearTimeout(id),
    requestAnimationFrame: (fn) => window.requestAnimationFrame(fn),
    activeElement: () => document.activeElement,
    body: () => document.body,
  };
}

// Runs fn after `count` animation frames.
export function afterFrames(env, count, fn) {
  if (count <= 0) return fn();
  env.requestAnimationFrame(() => afterFrames(env, count - 1, fn));
}

// The toast: `write(title, text)` fills the two lines as plain text.
export function createToaster(el, write, env) {
  let showTimer = null;
  let fadeTimer = null;
  let generation = 0;
  return function toast(title, text) {
    write(String(title ?? ''), text === undefined || text === null ? '' : String(text));
    env.clearTimeout(showTimer);
    env.clearTimeout(fadeTimer);
    showTimer = fadeTimer = null;
    const mine = ++generation;
    el.hidden = false;
    afterFrames(env, 2, () => {
      if (mine === generation) el.classList.add('on');
    });
    showTimer = env.setTimeout(() => {
      showTimer = null;
      el.classList.remove('on');
      fadeTimer = env.setTimeout(() => {
        fadeTimer = null;
        if (!el.classList.contains('on')) el.hidden = true;
      }, TOAST_FADE_MS);
    }, TOAST_SHOW_MS);
  };
}

// The modal manager. `focusTarget(modal)` picks the element to focus when the
// modal opens (autofocus, else the card, else the modal).
export function createModalManager(env, focusTarget) {
  const hideTimers = new Map();
  const returnFocus = new Map();

  function open(modal) {
    if (!modal) return;
    if (hideTimers.has(modal)) {
      env.clearTimeout(hideTimers.get(modal));
      hideTimers.delete(modal);
    }
    const active = env.activeElement();
    if (modal.hidden && !(active && modal.contains(active))) returnFocus.set(modal, active);
    modal.hidden = false;
    afterFrames(env, 2, () => {
      if (modal.hidden) return;
      modal.classList.add('on');
      const now = env.activeElement();
      if (now && modal.contains(now)) return;
      const target = focusTarget(modal);
      if (!target) return;
      if (!target.hasAttribute('tabindex') && !target.hasAttribute('autofocus')) target.setAttribute('tabindex', '-1');
      target.focus({ preventScroll: true });
    });
  }

  function close(modal) {
    if (!modal || modal.hidden) return;
    modal.classList.remove('on');
    const back = returnFocus.get(modal);
    const active = env.activeElement();
    if (back && back.isConnected && (modal.contains(active) || active === env.body() || !active)) {
      back.focus({ preventScroll: true });
    }
    if (hideTimers.has(modal)) env.clearTimeout(hideTimers.get(modal));
    hideTimers.set(modal, env.setTimeout(() => {
      hideTimers.delete(modal);
      if (!modal.classList.contains('on')) modal.hidden = true;
    }, MODAL_HIDE_MS));
  }

  function isOpen(modal) {
    return !!modal && !modal.hidden && modal.classList.contains('on');
  }

  return { open, close, isOpen };
}
