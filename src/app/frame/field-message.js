// Messages at a form field: when the page refuses a value, a Turkish line
// under the field says why, and the field is marked aria-invalid and names
// the line in aria-describedby. Editing the field takes the message away.
//
// Forms that check their own fields carry `novalidate`, so the browser never
// shows its own (English) bubbles; `watchForm` then turns every failed
// `checkValidity()` of a field inside the form into its message here.
//
//   watchForm(form)            report the form's failed validity checks
//   checkForm(form)            check every field; report, focus the first; true when all pass
//   setFieldMessage(field, t)  show t at the field (an empty t clears it)
//   clearFieldMessage(field)   and clearFormMessages(form)
//   validityText(v, f)         the text for a validity state (pure, no DOM)

const FIELDS = 'input, select, textarea';

// Number formatting of the limits as a Turkish reader writes them.
const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n.toLocaleString('tr-TR', { maximumFractionDigits: 6 }) : String(v);
};
const has = (v) => v !== undefined && v !== null && v !== '' && !(typeof v === 'number' && v < 0);

// The text for a field whose validity check failed. `v`: the ValidityState
// (or an object with its flags); `f`: what the field declares: `type`, `tag`
// ("input", "select", "textarea"), `min`, `max`, `step`, `minLength`,
// `maxLength`, `length` (the value's length) and `custom` (the page's own
// custom message). Null when nothing failed.
export function validityText(v, f = {}) {
  const type = String(f.type || '').toLowerCase();
  const tag = String(f.tag || 'input').toLowerCase();
  if (v.customError && f.custom) return String(f.custom);
  if (type === 'number' || type === 'range') {
    const whole = !has(f.step) || (f.step !== 'any' && Number.isInteger(Number(f.step)));
    const kind = whole ? 'bir tam sayı' : 'bir sayı';
    const span = has(f.min) && has(f.max)
      ? `${num(f.min)} ile ${num(f.max)} arasında ${kind} girin.`
      : has(f.min) ? `En az ${num(f.min)} olan ${kind} girin.`
        : has(f.max) ? `En çok ${num(f.max)} olan ${kind} girin.` : `Geçerli ${kind} girin.`;
    if (v.valueMissing || v.badInput || v.rangeUnderflow || v.rangeOverflow || v.stepMismatch) return span;
  }
  if (v.valueMissing) {
    if (tag === 'select') return 'Bir seçenek seçin.';
    if (type === 'checkbox') return 'Devam etmek için bu kutuyu işaretleyin.';
    if (type === 'file') return 'Bir dosya seçin.';
    return 'Bu alanı doldurun.';
  }
  if (v.typeMismatch) {
    if (type === 'email') return 'Geçerli bir e-posta girin.';
    if (type === 'url') return 'Geçerli bir adres girin (https://…).';
    return 'Değer beklenen biçimde değil.';
  }
  if (v.tooShort) {
    return has(f.length)
      ? `En az ${num(f.minLength)} karakter girin (şu an ${num(f.length)}).`
      : `En az ${num(f.minLength)} karakter girin.`;
  }
  if (v.tooLong) return `En çok ${num(f.maxLength)} karakter girin.`;
  if (v.patternMismatch) return 'Değer beklenen biçimde değil.';
  if (v.badInput) return 'Geçerli bir değer girin.';
  if (v.rangeUnderflow) return `En az ${num(f.min)} olmalı.`;
  if (v.rangeOverflow) return `En çok ${num(f.max)} olmalı.`;
  if (v.stepMismatch) return 'Geçerli bir değer girin.';
  if (v.customError) return 'Değer geçerli değil.';
  return v.valid === false ? 'Değer geçerli değil.' : null;
}

// What `validityText` reads of a field element.
function declared(field) {
  const attr = (name) => (field.hasAttribute(name) ? field.getAttribute(name) : null);
  const value = typeof field.value === 'string' ? field.value : '';
  return {
    type: field.type, tag: field.tagName, min: attr('min'), max: attr('max'), step: attr('step'),
    minLength: attr('minlength'), maxLength: attr('maxlength'), length: value.length,
    custom: field.validationMessage && field.validity.customError ? field.validationMessage : null,
  };
}

// ---- the message line ----

let counter = 0;

function messageOf(field) {
  const id = field.dataset.fieldMessage;
  return id ? document.getElementById(id) : null;
}

function describe(field, id, on) {
  const ids = (field.getAttribute('aria-describedby') || '').split(/\s+/).filter((x) => x && x !== id);
  if (on) ids.push(id);
  if (ids.length) field.setAttribute('aria-describedby', ids.join(' '));
  else field.removeAttribute('aria-describedby');
}

// Where the line goes: after the field, or after the element named by the
// field's `data-message-after` (a selector; e.g. a button that stands in
// for a hidden file input).
function anchorOf(field) {
  const sel = field.dataset.messageAfter;
  const anchor = sel ? field.closest('form, .modal-card, body')?.querySelector(sel) : null;
  return anchor || field;
}

export function clearFieldMessage(field) {
  if (!field) return;
  const line = messageOf(field);
  if (line) {
    describe(field, line.id, false);
    line.remove();
  }
  delete field.dataset.fieldMessage;
  field.removeAttribute('aria-invalid');
}

// Shows `text` under `field` (replacing an earlier one); an empty text clears.
export function setFieldMessage(field, text) {
  if (!field) return;
  if (!text) {
    clearFieldMessage(field);
    return;
  }
  let line = messageOf(field);
  if (!line) {
    line = document.createElement('p');
    line.className = 'field-msg';
    line.id = 'field-msg-' + ++counter;
    line.setAttribute('role', 'alert');
    anchorOf(field).insertAdjacentElement('afterend', line);
    field.dataset.fieldMessage = line.id;
    describe(field, line.id, true);
  }
  line.textContent = String(text);
  field.setAttribute('aria-invalid', 'true');
  if (!field.dataset.fieldMessageWatch) {
    field.dataset.fieldMessageWatch = '1';
    const clear = () => clearFieldMessage(field);
    field.addEventListener('input', clear);
    field.addEventListener('change', clear);
  }
}

export function clearFormMessages(form) {
  if (!form) return;
  for (const f of form.querySelectorAll(FIELDS)) clearFieldMessage(f);
}

function reportField(field) {
  setFieldMessage(field, validityText(field.validity, declared(field)));
}

// Every failed validity check of a field inside `form` (the page's own
// `checkValidity()` calls included) shows its message. Sets `novalidate`, so
// the browser's own bubbles never show.
export function watchForm(form) {
  if (!form || form.dataset.fieldMessages) return;
  form.dataset.fieldMessages = '1';
  form.noValidate = true;
  form.addEventListener('invalid', (e) => {
    e.preventDefault();
    if (e.target instanceof Element && e.target.matches(FIELDS)) reportField(e.target);
  }, true);
}

// Checks every field of `form`: each one that fails shows its message, the
// first of them gets the focus. True when all pass.
export function checkForm(form) {
  if (!form) return true;
  watchForm(form);
  let first = null;
  for (const f of form.querySelectorAll(FIELDS)) {
    if (f.disabled || f.closest('[hidden]')) continue;
    if (f.checkValidity()) clearFieldMessage(f);
    else if (!first) first = f;
  }
  if (first) first.focus();
  return first === null;
}
