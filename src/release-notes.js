// What is new: a one-time announcement for each account on this computer,
// opened once the user is in the library and nothing else is on screen.
// Uses the frame through `window.tarn`; loaded after the page's script.
const ANNOUNCEMENT = 'tarn-ai-max2020-v1';
const RETRY_MS = 400;
const AFTER_SESSION_MS = 650;
const OPEN_ASSISTANT_MS = 370;

const tarn = window.tarn;
const modal = document.getElementById('releaseNotes');
const closeBtn = document.getElementById('releaseNotesClose');
const startBtn = document.getElementById('releaseNotesStart');

const dismissed = new Set();
let retry = null;
let activeKey = null;
let returnFocus = null;

function keyFor(user) {
  return user ? 'tarn-release-seen:' + ANNOUNCEMENT + ':' + user : null;
}

function seen(key) {
  if (dismissed.has(key)) return true;
  try {
    return window.localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

function visible(el) {
  return !!el && !el.hidden && el.getClientRects().length > 0;
}

// Something else is on screen or about to be: the boot curtain, the update
// check of the start (its gate comes first), a modal (open, or still fading
// out), or the brand splash.
function busy() {
  if (visible(document.getElementById('boot'))) return true;
  if (document.documentElement.dataset.updateCheck === 'pending') return true;
  for (const m of document.querySelectorAll('.modal')) {
    if (m === modal) continue;
    if (!m.hidden || tarn.isModalOpen(m)) return true;
  }
  const splash = document.getElementById('brandSplash');
  return visible(splash);
}

function assistantAvailable() {
  return !!tarn.state.brand && window.tarnAiPilotEnabled === true;
}

function cancelRetry() {
  if (retry !== null) clearTimeout(retry);
  retry = null;
}

function maybeShow() {
  cancelRetry();
  const key = keyFor(tarn.state.user);
  if (!key || seen(key) || tarn.isModalOpen(modal)) return;
  if (tarn.MODE !== 'online' && tarn.MODE !== 'offline') return;
  if (visible(document.getElementById('auth'))) return;
  if (busy()) {
    retry = setTimeout(maybeShow, RETRY_MS);
    return;
  }
  activeKey = key;
  returnFocus = document.activeElement;
  startBtn.textContent = assistantAvailable() ? "Tarn AI'yi keşfet " : 'Keşfetmeye başla ';
  const arrow = document.createElement('span');
  arrow.setAttribute('aria-hidden', 'true');
  arrow.textContent = '↗';
  startBtn.append(arrow);
  tarn.openModal(modal);
  closeBtn.focus({ preventScroll: true });
}

function dismiss() {
  if (!activeKey || !tarn.isModalOpen(modal)) return;
  dismissed.add(activeKey);
  try {
    window.localStorage.setItem(activeKey, '1');
  } catch {
    // Seen for this page's life all the same.
  }
  activeKey = null;
  tarn.closeModal(modal);
  if (returnFocus && returnFocus.isConnected) returnFocus.focus({ preventScroll: true });
  returnFocus = null;
}

closeBtn.addEventListener('click', dismiss);
modal.addEventListener('click', (e) => {
  if (e.target === modal) dismiss();
});
startBtn.addEventListener('click', () => {
  const user = tarn.state.user;
  const offer = assistantAvailable();
  dismiss();
  if (!offer) return;
  setTimeout(() => {
    if (tarn.state.user === user && tarn.state.brand) document.getElementById('aiPilotOpen')?.click();
  }, OPEN_ASSISTANT_MS);
});
modal.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    dismiss();
  } else if (e.key === 'Tab') {
    // Only the two buttons take the focus in turn.
    e.preventDefault();
    e.stopPropagation();
    (document.activeElement === closeBtn ? startBtn : closeBtn).focus();
  }
});

window.addEventListener('tarn:session-ready', () => {
  cancelRetry();
  retry = setTimeout(maybeShow, AFTER_SESSION_MS);
});
