// The tab "Vitrin" of the plug-in administration window: the showcase
// collections in their order and the editor of one collection with its
// ordered plug-ins. Leaving the editor drops its edits. A save of an existing
// collection first reads the collections again and is refused when another
// session changed its members, their order, its title, subtitle, place or
// state since the editor opened (the
// table offers no guard of its own, so a change made between that read and
// the write still goes unseen).
import { invoke, toast, askConfirm } from '../frame/frame.js';
import { el, button } from '../frame/dom.js';
import { A, draw, run, load, publicRefresh, staleListNote, field, input, checkbox, pill } from './plugin-admin-core.js';
import { toCollection, newCollection, wholeNumber, moved, memberLabel, collectionMovedSince } from './plugin-admin-helpers.js';

export function collectionsTab() {
  return A.coll ? editor(A.coll) : list();
}

function open(coll) {
  A.coll = coll;
  if (coll) coll.opened = { ...coll, plugin_ids: [...coll.plugin_ids] };
  draw();
}

function list() {
  const wrap = el('div', 'pa-list-wrap');
  wrap.append(el('p', 'pa-hint', 'Vitrin koleksiyonları Tarn Plugins’in Keşfet sekmesinde sırayla gösterilir '
    + '(ör. “Editörün seçimi”, “Mimarlar için”). Yalnızca yayındaki eklentiler görünür.'));
  const bar = el('div', 'pa-toolbar');
  bar.append(button('+ Yeni koleksiyon', 'btn-primary pa-add', () => open(newCollection(A.data.collections))));
  wrap.append(bar);
  const stale = staleListNote();
  if (stale) wrap.append(stale);
  const collections = A.data.collections;
  if (!collections.length) {
    wrap.append(el('p', 'pa-empty', 'Henüz koleksiyon yok.'));
    return wrap;
  }
  const rows = el('div', 'pa-list');
  for (const c of collections) {
    const row = button('', 'pa-row', () => open(toCollection(c)));
    row.dataset.id = String(c.id ?? '');
    const count = Array.isArray(c.plugin_collection_items) ? c.plugin_collection_items.length : 0;
    const texts = el('span', 'pa-row-text');
    texts.append(el('b', 'pa-row-name', c.title), el('span', 'pa-row-meta', count + ' eklenti · sıra ' + c.sort_order));
    row.append(texts, c.is_active === false ? pill('Gizli') : pill('Aktif', 'ok'));
    rows.append(row);
  }
  wrap.append(rows);
  return wrap;
}

function editor(c) {
  const wrap = el('div', 'pa-editor');
  const bar = el('div', 'pa-toolbar');
  bar.append(button('← Listeye dön', 'btn-ghost pa-back', () => open(null)));
  wrap.append(bar);

  const grid = el('div', 'pa-grid');
  const title = input(c.title, { maxLength: 80, onInput: (v) => { c.title = v; } });
  title.dataset.key = 'coll-title';
  const order = input(String(c.sort_order), { type: 'number', onInput: (v) => { c.sort_order = wholeNumber(v); } });
  order.step = '1';
  grid.append(field('Başlık', title), field('Sıra', order),
    field('Alt başlık', input(c.subtitle, { maxLength: 200, onInput: (v) => { c.subtitle = v; } }), 'wide'));
  const active = checkbox('Keşfet sekmesinde göster', c.is_active, (on) => { c.is_active = on; });
  active.classList.add('wide');
  grid.append(active);
  wrap.append(grid);

  const members = el('section', 'pa-section pa-members');
  members.append(el('h3', 'pa-section-title', 'Eklentiler (sıralı)'));
  const plugins = A.data.plugins;
  c.plugin_ids.forEach((id, i) => {
    const line = el('div', 'pa-member');
    line.dataset.id = id;
    const label = memberLabel(id, plugins);
    line.append(el('span', 'pa-member-name' + (label.missing ? ' missing' : ''), label.text));
    const act = (text, name, fn) => {
      const b = button(text, 'btn-mini', fn);
      b.title = name;
      b.setAttribute('aria-label', name);
      return b;
    };
    const reorder = (delta) => () => {
      c.plugin_ids = moved(c.plugin_ids, i, delta);
      draw();
    };
    line.append(act('↑', 'Yukarı', reorder(-1)), act('↓', 'Aşağı', reorder(1)), act('×', 'Çıkar', () => {
      c.plugin_ids = c.plugin_ids.filter((_, j) => j !== i);
      draw();
    }));
    members.append(line);
  });
  const add = el('select', 'adm-input pa-input pa-member-add');
  add.setAttribute('aria-label', 'Eklenti ekle');
  const none = el('option', null, 'Eklenti ekle…');
  none.value = '';
  add.append(none);
  for (const p of plugins) {
    if (typeof p.id !== 'string' || c.plugin_ids.includes(p.id)) continue;
    const o = el('option', null, p.name);
    o.value = p.id;
    add.append(o);
  }
  add.addEventListener('change', () => {
    if (!add.value) return;
    c.plugin_ids = [...c.plugin_ids, add.value];
    draw();
  });
  members.append(add);
  wrap.append(members);

  const actions = el('div', 'pa-toolbar');
  actions.append(button('Koleksiyonu kaydet', 'btn-primary pa-save', () => run(() => save(c))));
  if (c.id) actions.append(button('Koleksiyonu sil', 'btn-ghost warn', () => remove(c)));
  wrap.append(actions);
  return wrap;
}

async function save(c) {
  if (c.id && c.opened) {
    const reply = await invoke('plugin_admin_list');
    const rows = reply && Array.isArray(reply.collections) ? reply.collections : [];
    const changed = collectionMovedSince(c.opened, rows.find((r) => r && r.id === c.id));
    if (changed) throw new Error(changed);
  }
  await invoke('plugin_admin_collection_save', {
    form: {
      id: c.id, title: c.title, subtitle: c.subtitle, sort_order: c.sort_order, is_active: c.is_active,
      plugin_ids: [...c.plugin_ids],
    },
  });
  toast('Koleksiyon kaydedildi', c.title);
  A.coll = null;
  await load();
  publicRefresh();
}

async function remove(c) {
  if (!(await askConfirm('“' + c.title + '” koleksiyonu silinsin mi? Eklentiler etkilenmez.', { ok: 'Sil', danger: true }))) return;
  await run(async () => {
    await invoke('plugin_admin_collection_delete', { id: c.id });
    A.coll = null;
    await load();
    publicRefresh();
  });
}
