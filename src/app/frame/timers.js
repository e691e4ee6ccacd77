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

// Where the toast goes so that it covers no open window's card (their
// result lines and action rows are what it usually reports on). `view`:
// {width, height, top} (top: the title bar's foot); `box`: the toast's
// place from the style sheet {x, y, w, h}; `cards`: the rects {left, top,
// right, bottom} to keep clear. Answers null when that place is clear, else
// {x, y}: beside the cards on the left, under them, above them, or, when
// nothing is free, at the top of the window's middle, over the card's head
// and clear of its foot.
export function toastPlace(view, box, cards, margin = 18, gap = 12) {
  const hits = (x, y) => cards.some((c) => x < c.right + gap && x + box.w > c.left - gap
    && y < c.bottom + gap && y + box.h > c.top - gap);
  if (cards.length === 0 || !hits(box.x, box.y)) return null;
  const bottom = Math.max(...cards.map((c) => c.bottom));
  const low = view.height - margin - box.h;
  const spots = [
    { x: margin, y: box.y },
    { x: box.x, y: Math.max(bottom + gap, Math.min(box.y, low)) },
    { x: box.x, y: view.top + margin },
  ];
  for (const s of spots) {
    if (s.x >= 0 && s.y >= view.top && s.y + box.h <= view.height && !hits(s.x, s.y)) return s;
  }
  return { x: Math.max(0, Math.round((view.width - box.w) / 2)), y: view.top + 8 };
}

// The toast: `write(title, text)` fills the two lines as plain text;
// `place()`, when given, runs as it comes into view.
export function createToaster(el, write, env, place = null) {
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
      if (mine !== generation) return;
      if (place) place();
      el.classList.add('on');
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
      // Closed since (its hiding under way) or already hidden: it stays so.
      if (modal.hidden || hideTimers.has(modal)) return;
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
