// Material and colour picker fields. Every form input marked
// `data-material-input` or `data-color-input` becomes a field with chips, a
// search box and an option list over the taxonomy of assets/data/. The
// globals TarnMaterials and TarnColors let the forms read and set the values.
import { foldTaxonomy, canonicalEntry } from './app/library/catalog.js';

const upperFirst = (s) => s.charAt(0).toLocaleUpperCase('tr-TR') + s.slice(1);
// The option list's height at most, and at least where room is short.
const LIST_MAX = 240;
const LIST_MIN = 72;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function picker(cfg) {
  const Noun = upperFirst(cfg.noun);
  let entries = [];
  let loaded = false;
  let failed = false;
  const fields = new Map(); // input id → field

  const ready = fetch(cfg.file).then(async (res) => {
    if (!res.ok) throw new Error(Noun + ' listesi yüklenemedi.');
    const list = await res.json();
    entries = Array.isArray(list) ? list : [];
    loaded = true;
    for (const f of fields.values()) f.redraw();
  });
  ready.catch(() => {
    failed = true;
    for (const f of fields.values()) f.redraw();
  });

  const find = (value) => canonicalEntry(entries, value);

  function makeField(input) {
    const wrap = el('div', 'mp-field');
    wrap.id = input.id + '-picker';
    const chips = el('div', 'mp-chips');
    const search = el('input', 'mp-search');
    search.type = 'text';
    search.setAttribute('role', 'combobox');
    search.setAttribute('aria-autocomplete', 'list');
    search.setAttribute('aria-expanded', 'false');
    search.placeholder = cfg.placeholder;
    search.autocomplete = 'off';
    search.spellcheck = false;
    const listBox = el('div', 'mp-list');
    listBox.setAttribute('role', 'listbox');
    listBox.id = input.id + '-mp-list';
    search.setAttribute('aria-controls', listBox.id);
    listBox.hidden = true;
    const hint = el('p', 'mp-hint');
    input.type = 'hidden';
    input.after(wrap);
    wrap.append(input, chips, search, listBox, hint);

    let values = String(input.value || '').split(',').map((s) => s.trim()).filter(Boolean);
    let active = -1;
    let shown = [];

    const write = () => {
      input.value = values.join(', ');
      input.dispatchEvent(new Event('change', { bubbles: true }));
    };
    // The list opens where the field's scrolling area shows room for it:
    // below the field, or above the search box when there is less room
    // below than the list needs and more above. The area's scroll padding
    // is the part that a bar at its edge covers (a form's buttons), so the
    // list, held to the room it opens into, never reaches over them.
    const place = () => {
      listBox.classList.remove('up');
      listBox.style.maxHeight = '';
      listBox.style.bottom = '';
      let top = 0;
      let bottom = window.innerHeight;
      for (let p = wrap.parentElement; p; p = p.parentElement) {
        const style = getComputedStyle(p);
        if (!/auto|scroll|hidden|clip/.test(style.overflowY)) continue;
        const r = p.getBoundingClientRect();
        top = Math.max(top, r.top + (parseFloat(style.scrollPaddingTop) || 0));
        bottom = Math.min(bottom, r.bottom - (parseFloat(style.scrollPaddingBottom) || 0));
      }
      const margin = parseFloat(getComputedStyle(listBox).marginTop) || 0;
      const below = bottom - wrap.getBoundingClientRect().bottom - margin;
      const above = search.getBoundingClientRect().top - top - margin;
      const up = below < Math.min(listBox.scrollHeight, LIST_MAX) && above > below;
      listBox.classList.toggle('up', up);
      if (up) listBox.style.bottom = wrap.clientHeight - search.offsetTop + 'px';
      listBox.style.maxHeight = Math.max(LIST_MIN, Math.min(LIST_MAX, Math.floor(up ? above : below))) + 'px';
    };
    const open = (on) => {
      const was = !listBox.hidden;
      listBox.hidden = !on;
      search.setAttribute('aria-expanded', on ? 'true' : 'false');
      if (!on) active = -1;
      else if (!was) place();
    };
    // A pick closes the list: left open it would lie over the buttons below
    // the field, and the next click there would pick again. Typing or the
    // arrow keys open it anew.
    const choose = (entry) => {
      values.push(entry.label);
      search.value = '';
      write();
      redraw();
      search.focus();
      open(false);
    };

    function redraw() {
      chips.replaceChildren();
      let legacy = false;
      values.forEach((value, i) => {
        const entry = loaded ? find(value) : null;
        const chip = el('span', 'mp-chip');
        if (entry && entry.hex) {
          const sw = el('span', 'mp-swatch');
          sw.style.background = entry.hex;
          chip.append(sw);
        }
        chip.append(el('span', 'mp-chip-text', value));
        if (loaded && !entry) {
          legacy = true;
          chip.classList.add('legacy');
          chip.title = 'Eski serbest değer. Listeden standart ' + cfg.noun + ' ile değiştirebilirsiniz.';
          chip.append(el('small', 'mp-legacy', 'eski'));
        }
        const rm = el('button', 'mp-remove', '×');
        rm.type = 'button';
        rm.setAttribute('aria-label', value + ' ' + cfg.noun + ' seçimini kaldır');
        rm.addEventListener('click', () => {
          values.splice(i, 1);
          write();
          redraw();
        });
        chip.append(rm);
        chips.append(chip);
      });
      hint.textContent = legacy ? cfg.legacy : cfg.hint;
      if (failed) search.placeholder = Noun + ' listesi yüklenemedi';

      listBox.replaceChildren();
      if (!loaded) {
        listBox.append(el('p', 'mp-empty', failed ? 'Liste yüklenemedi.' : Noun + ' listesi yükleniyor…'));
        shown = [];
        return;
      }
      const key = foldTaxonomy(search.value.trim());
      const chosen = new Set(values.map((v) => find(v)).filter(Boolean));
      shown = entries.filter((e) => !chosen.has(e) && (!key
        || [e.label, e.group || '', ...(e.aliases || [])].some((t) => foldTaxonomy(t).includes(key))));
      if (active >= shown.length) active = -1;
      shown.forEach((e, i) => {
        const opt = el('div', 'mp-option' + (i === active ? ' active' : ''));
        opt.setAttribute('role', 'option');
        opt.setAttribute('aria-selected', i === active ? 'true' : 'false');
        if (e.hex) {
          const sw = el('span', 'mp-swatch');
          sw.style.background = e.hex;
          opt.append(sw);
        }
        opt.append(el('span', 'mp-label', e.label));
        if (e.group) opt.append(el('span', 'mp-group', e.group));
        opt.addEventListener('mousedown', (ev) => {
          ev.preventDefault();
          choose(e);
        });
        listBox.append(opt);
      });
      if (shown.length === 0) {
        listBox.append(el('p', 'mp-empty', 'Eşleşen ' + cfg.noun + ' yok. Listeden başka bir ' + cfg.noun + ' seçin.'));
      }
    }

    search.addEventListener('focus', () => open(true));
    search.addEventListener('input', () => {
      active = -1;
      redraw();
      open(true);
    });
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        if (!listBox.hidden) {
          e.stopPropagation();
          e.preventDefault();
          open(false);
        }
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        open(true);
        if (shown.length === 0) return;
        const down = e.key === 'ArrowDown';
        if (active < 0) active = down ? 0 : shown.length - 1;
        else active = (active + (down ? 1 : -1) + shown.length) % shown.length;
        redraw();
      } else if (e.key === 'Enter') {
        const pick = active >= 0 ? shown[active] : shown.length === 1 ? shown[0] : null;
        if (pick) {
          e.preventDefault();
          choose(pick);
        }
      } else if (e.key === 'Backspace' && search.value === '' && values.length > 0) {
        values.pop();
        write();
        redraw();
      }
    });
    wrap.addEventListener('focusout', (e) => {
      if (!wrap.contains(e.relatedTarget)) open(false);
    });
    document.addEventListener('pointerdown', (e) => {
      if (!wrap.contains(e.target)) open(false);
    });

    const field = {
      redraw,
      set(list) {
        const out = [];
        for (const v of list) {
          const entry = find(v);
          const label = entry ? entry.label : String(v);
          if (!out.includes(label)) out.push(label);
        }
        values = out;
        search.value = '';
        input.value = values.join(', ');
        open(false);
        redraw();
      },
      // The search box takes the focus with the list closed: a form that
      // points at the field's refusal, shown below it, must not cover it
      // with the list. Typing or the arrow keys open it as usual.
      focus(options) {
        search.focus(options);
        open(false);
        return search;
      },
      get() {
        if (entries.length === 0) throw new Error(Noun + ' listesi yüklenemedi. Ekranı tekrar açın.');
        if (search.value.trim()) throw new Error('Yazdığınız ' + cfg.noun + ' adını listeden seçin veya arama kutusunu temizleyin.');
        return values.slice();
      },
    };
    redraw();
    return field;
  }

  function fieldFor(id) {
    if (fields.has(id)) return fields.get(id);
    const input = document.getElementById(id);
    if (!input || !input.matches('[' + cfg.marker + ']')) return null;
    const f = makeField(input);
    fields.set(id, f);
    return f;
  }

  function scan(root = document) {
    for (const input of root.querySelectorAll('input[' + cfg.marker + ']')) if (input.id) fieldFor(input.id);
  }

  return Object.freeze({
    ready,
    find: (value) => find(value) || undefined,
    async setValues(id, list) {
      await ready;
      const f = fieldFor(id);
      if (f) f.set(Array.isArray(list) ? list : []);
    },
    getValues(id) {
      const f = fieldFor(id);
      if (!f) return [];
      return f.get();
    },
    // Focuses the field's search box without opening its list (see the
    // field's focus); answers the search box, or null for no such field.
    focus(id, options) {
      const f = fieldFor(id);
      return f ? f.focus(options) : null;
    },
    scan,
  });
}

window.TarnMaterials = picker({
  marker: 'data-material-input',
  file: 'assets/data/materials.json',
  noun: 'materyal',
  hint: 'Birden fazla materyal seçebilirsiniz. Rengi aşağıdaki Renkler alanından seçin.',
  legacy: 'Eski değerler korunur; isterseniz listeden standart materyalle değiştirin.',
  placeholder: 'Materyal yazıp listeden seçin…',
});
window.TarnColors = picker({
  marker: 'data-color-input',
  file: 'assets/data/colors.json',
  noun: 'renk',
  hint: 'Ürünün görünür ana renklerini seçin; birden fazla renk seçebilirsiniz. Tarn AI renk aramasında bu alanı kullanır.',
  legacy: 'Listede olmayan değeri kaldırıp standart bir renk seçin.',
  placeholder: 'Renk yazıp listeden seçin…',
});
window.TarnMaterials.scan();
window.TarnColors.scan();
