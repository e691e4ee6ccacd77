// Fields with a length limit: the browser stops a text at a field's
// `maxlength` without a word (a pasted text is cut short), so once the user
// fills a field a small line under it says "En fazla N karakter". The line
// shows when the field is full after an edit or on focus, and goes as soon as
// the text is shorter; it stays through a blur, so that a click on the
// button below does not land on a moving button. One listener on the document
// serves every field with a limit, the ones that screens make later
// included; a window that opens re-checks its fields (their texts may have
// been set by a script meanwhile).
//
//   limitText(max)              the line's text (pure, no DOM)
//   watchLengthLimits(root)     serve the fields inside root (the document)
//   recheckLengthLimits(root)   drop the lines of fields that are no longer full

const FIELDS = 'input[maxlength], textarea[maxlength]';
const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', '']);
// Fixed-format fields (a six-digit code, a currency) are full when done:
// they get no line.
const SHORTEST_NOTED = 20;

export function limitText(max) {
  const n = Number(max);
  return `En fazla ${Number.isFinite(n) ? n.toLocaleString('tr-TR') : String(max)} karakter`;
}

function limitOf(field) {
  if (!field.matches || !field.matches(FIELDS)) return 0;
  if (field.tagName === 'INPUT' && !TEXT_TYPES.has(String(field.getAttribute('type') || '').toLowerCase())) return 0;
  const max = field.maxLength;
  return Number.isInteger(max) && max >= SHORTEST_NOTED ? max : 0;
}

// Where the line goes: after the field, or after its row when the field
// stands beside other controls (a flex row, a grid of several columns).
function anchorOf(field) {
  const parent = field.parentElement;
  if (!parent) return field;
  const css = getComputedStyle(parent);
  const row = css.display.includes('flex') && !css.flexDirection.startsWith('column');
  const columns = css.display.includes('grid') && css.gridTemplateColumns.trim().split(/\s+/).length > 1;
  return row || columns ? parent : field;
}

const lines = new WeakMap();
let counter = 0;

function describe(field, id, on) {
  const ids = (field.getAttribute('aria-describedby') || '').split(/\s+/).filter((x) => x && x !== id);
  if (on) ids.push(id);
  if (ids.length) field.setAttribute('aria-describedby', ids.join(' '));
  else field.removeAttribute('aria-describedby');
}

function hide(field) {
  const line = lines.get(field);
  if (!line) return;
  lines.delete(field);
  describe(field, line.id, false);
  line.remove();
}

function follow(field) {
  const max = limitOf(field);
  if (!max) return;
  if (field.value.length < max) {
    hide(field);
    return;
  }
  let line = lines.get(field);
  if (!line || !line.isConnected) {
    line = document.createElement('p');
    line.className = 'field-limit';
    line.id = 'field-limit-' + ++counter;
    line.setAttribute('aria-live', 'polite');
    anchorOf(field).insertAdjacentElement('afterend', line);
    lines.set(field, line);
    describe(field, line.id, true);
  }
  line.textContent = limitText(max);
}

export function recheckLengthLimits(root) {
  for (const line of root.querySelectorAll('.field-limit')) {
    const field = document.querySelector(`[aria-describedby~="${line.id}"]`);
    if (!field || field.value.length < limitOf(field)) {
      if (field) hide(field);
      else line.remove();
    }
  }
}

export function watchLengthLimits(root = document) {
  const on = (e) => {
    if (e.target instanceof Element) follow(e.target);
  };
  root.addEventListener('input', on, true);
  root.addEventListener('focusin', on, true);
  root.addEventListener('reset', (e) => {
    if (e.target instanceof Element) setTimeout(() => recheckLengthLimits(e.target), 0);
  }, true);
}
