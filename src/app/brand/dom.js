// The brand panel's drawing helpers, shared by its tabs: the error line, the
// loading indicator, a list row and a table. Every text is set as text.
import { $ } from '../frame/frame.js';
import { el, button } from '../frame/dom.js';

export { el, button };

// The error line under the panel; an empty text hides it.
export function bpError(text) {
  const line = $('#bpErr');
  if (!line) return;
  line.textContent = text || '';
  line.hidden = !text;
}

// Replaces the element's content with a loading indicator.
export function bpLoading(selector) {
  const target = typeof selector === 'string' ? $(selector) : selector;
  if (!target) return;
  const spinner = el('div', 'bpn-loading');
  spinner.setAttribute('role', 'status');
  spinner.setAttribute('aria-label', 'Yükleniyor');
  target.replaceChildren(spinner);
}

// A list row: the title and a monospaced subline, each with its full text as
// tooltip (long texts are cut off), and an optional button at the right.
export function bpRow(title, sub, btn) {
  const row = el('div', 'bpn-row');
  const text = el('div', 'bpn-row-text');
  const t = el('div', 'bpn-row-title', title);
  t.title = String(title ?? '');
  text.append(t);
  if (sub) {
    const s = el('div', 'bpn-row-sub', sub);
    s.title = String(sub);
    text.append(s);
  }
  row.append(text);
  if (btn) row.append(btn);
  return row;
}

// A table into `target`: fixed headers, rows of cell texts (absent: "—"),
// the columns from `numFrom` on right-aligned figures; each cell's text is its
// tooltip. No rows give one row saying so.
export function bpTable(target, headers, rows, numFrom) {
  const table = el('table', 'bps-table');
  const head = el('tr');
  headers.forEach((h, i) => head.append(el('th', i >= numFrom ? 'num' : '', h)));
  const thead = el('thead');
  thead.append(head);
  const body = el('tbody');
  if (rows.length === 0) {
    const tr = el('tr');
    const td = el('td', 'bps-none', 'Bu dönemde kayıt yok.');
    td.colSpan = headers.length;
    tr.append(td);
    body.append(tr);
  }
  for (const row of rows) {
    const tr = el('tr');
    row.forEach((cell, i) => {
      const text = cell === null || cell === undefined || cell === '' ? '—' : String(cell);
      const td = el('td', i >= numFrom ? 'num' : '', text);
      td.title = text;
      tr.append(td);
    });
    body.append(tr);
  }
  table.append(thead, body);
  target.replaceChildren(table);
}
