// Building elements: a tag with its class and text (always set as text,
// never as markup), a plain button with its click handler and the hidden
// root of a modal dialog.

export function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

export function button(label, className, onClick) {
  const b = el('button', className, label);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

// A modal dialog's root, hidden until shown: named by the element whose id
// is `labelledBy`, or by `label` when it shows no title.
export function dialogRoot(className, id, { labelledBy = null, label = null } = {}) {
  const root = el('div', className);
  root.id = id;
  root.hidden = true;
  root.setAttribute('role', 'dialog');
  root.setAttribute('aria-modal', 'true');
  if (labelledBy) root.setAttribute('aria-labelledby', labelledBy);
  else if (label) root.setAttribute('aria-label', label);
  return root;
}
