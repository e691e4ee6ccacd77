// The plug-ins screen's list: the header, the mandatory banner, the offline
// and error notices, the tabs "Keşfet", "Kurulu" and "Güncellemeler", and
// their content (showcase, search, chips and cards; installed rows; update
// rows). Every text from the catalogue is set as text.
import { STALE_TEXT } from '../frame/list-load.js';
import { el, button } from '../frame/dom.js';
import {
  updateInfo, updatesOf, filterPlugins, categories, showcaseSections, cardAction, publisherBadge, joinParts, fmtCount,
  copyNotice,
} from './plugin-helpers.js';
import {
  S, hooks, catalogPlugins, findPlugin, pluginName, refresh, openDetail, quickInstall, update, updateAll, uninstall,
} from './plugin-store.js';
import { pluginIcon } from './plugin-media.js';

function badgeOf(plugin) {
  const b = publisherBadge(plugin);
  return el('span', 'plg-publisher' + (b.official ? ' official' : ''), b.text);
}

function text(v) {
  return typeof v === 'string' ? v : '';
}

// ---- cards ----

function card(plugin) {
  const info = updateInfo(plugin, S.installed);
  const busy = S.busy.has(plugin.slug);
  const c = el('div', 'plg-card');
  c.tabIndex = 0;
  c.dataset.slug = String(plugin.slug ?? '');
  const head = el('div', 'plg-card-head');
  const names = el('div', 'plg-card-names');
  names.append(el('div', 'plg-card-name', pluginName(plugin)), badgeOf(plugin));
  head.append(pluginIcon(plugin), names);
  const meta = joinParts([text(plugin.category), info.latest ? 'v' + info.latest.version : '',
    fmtCount(plugin.download_count) + ' kurulum']);
  const action = cardAction(info, busy);
  const btn = button(action.label, 'plg-card-btn ' + (action.act === 'detail' ? 'btn-ghost' : 'btn-primary'), (e) => {
    e.stopPropagation();
    if (action.act === 'update') update(plugin);
    else if (action.act === 'detail') openDetail(plugin.slug);
    else if (action.act === 'quick') quickInstall(plugin);
  });
  btn.disabled = action.disabled;
  const foot = el('div', 'plg-card-foot');
  foot.append(el('span', 'plg-card-meta', meta), btn);
  c.append(head, el('p', 'plg-card-tagline', text(plugin.tagline)), foot);
  c.addEventListener('click', () => openDetail(plugin.slug));
  c.addEventListener('keydown', (e) => {
    if (e.target !== c || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    openDetail(plugin.slug);
  });
  return c;
}

function cards(list) {
  const grid = el('div', 'plg-cards');
  for (const p of list) grid.append(card(p));
  return grid;
}

function skeletons() {
  const grid = el('div', 'plg-cards');
  grid.setAttribute('aria-busy', 'true');
  for (let i = 0; i < 6; i++) {
    const c = el('div', 'plg-card skeleton');
    c.append(el('div', 'plg-sk-head'), el('div', 'sk-line'), el('div', 'sk-line short'));
    grid.append(c);
  }
  return grid;
}

function retryButton() {
  const retry = button(S.loading ? 'Deneniyor…' : 'Tekrar dene', 'btn-ghost', () => refresh());
  retry.disabled = S.loading;
  return retry;
}

function empty(title, sub, action) {
  const box = el('div', 'plg-empty');
  box.append(el('p', 'plg-empty-title', title), el('p', 'plg-empty-sub', sub));
  if (action) box.append(action);
  return box;
}

function section(title, subtitle, body) {
  const s = el('section', 'plg-section');
  const h = el('div', 'plg-section-head');
  h.append(el('h2', 'plg-section-title', title));
  if (subtitle) h.append(el('span', 'plg-section-sub', subtitle));
  s.append(h, body);
  return s;
}

// ---- Keşfet ----

function discover() {
  const out = el('div', 'plg-tab');
  const plugins = catalogPlugins();
  if (plugins.length === 0) {
    if (S.error && !S.catalog) {
      out.append(empty('Katalog yüklenemedi', S.error, retryButton()));
    } else {
      out.append(empty('Henüz eklenti yok', 'Yayınlanan eklentiler burada görünecek.'));
    }
    return out;
  }
  const q = S.q.trim();
  if (!q && S.category === 'all') {
    for (const s of showcaseSections(S.catalog)) out.append(section(text(s.title), text(s.subtitle), cards(s.plugins)));
  }
  const shown = filterPlugins(plugins, S.q, S.category);
  const all = el('div', 'plg-all');
  const chips = categories(plugins);
  if (chips.length >= 2) {
    const row = el('div', 'plg-chips');
    row.setAttribute('role', 'group');
    row.setAttribute('aria-label', 'Kategoriler');
    for (const [value, label] of [['all', 'Tümü'], ...chips.map((c) => [c, c])]) {
      const chip = button(label, 'plg-chip', () => {
        S.category = value;
        hooks.redraw();
      });
      chip.setAttribute('aria-pressed', S.category === value ? 'true' : 'false');
      row.append(chip);
    }
    all.append(row);
  }
  all.append(shown.length ? cards(shown) : el('p', 'plg-none', 'Eşleşen eklenti yok.'));
  out.append(section(q ? '“' + q + '” için sonuçlar' : 'Tüm eklentiler', shown.length + ' eklenti', all));
  return out;
}

// ---- Kurulu and Güncellemeler ----

function row(rec, { changelog = false, updateLabel = null } = {}) {
  const plugin = findPlugin(rec.slug);
  const info = plugin ? updateInfo(plugin, S.installed) : { hasUpdate: false, mandatory: false, latest: null };
  const busy = S.busy.has(rec.slug);
  const name = plugin ? pluginName(plugin) : text(rec.name) || rec.slug;
  const r = el('div', 'plg-row');
  r.dataset.slug = rec.slug;
  const body = el('div', 'plg-row-body');
  const title = el('div', 'plg-row-title');
  title.append(el('span', 'plg-row-name', name));
  if (updateLabel && info.mandatory) title.append(el('span', 'plg-pill warn', 'Zorunlu'));
  if (!plugin && S.catalog && !S.catalog.offline) {
    const pill = el('span', 'plg-pill', 'Yayında değil');
    pill.title = 'Eklenti yayından kaldırılmış; kurulu sürüm çalışmaya devam eder';
    title.append(pill);
  }
  body.append(title);
  if (changelog && info.latest && text(info.latest.changelog)) body.append(el('p', 'plg-row-log', info.latest.changelog));
  const years = Array.isArray(rec.max_versions) ? rec.max_versions.join(', ') : '';
  body.append(el('div', 'plg-row-meta', 'v' + text(rec.version) + ' · 3ds Max ' + years));
  const actions = el('div', 'plg-row-actions');
  if (info.hasUpdate) {
    const label = busy ? 'İşleniyor…' : updateLabel || 'v' + info.latest.version + ' — Güncelle';
    const up = button(label, 'btn-primary btn-mini', () => update(plugin));
    up.disabled = busy;
    actions.append(up);
  }
  if (plugin) {
    const more = button('Ayrıntılar', 'btn-ghost btn-mini', () => openDetail(rec.slug));
    more.disabled = busy;
    actions.append(more);
  }
  const remove = button(busy ? 'İşleniyor…' : 'Kaldır', 'btn-ghost btn-mini warn', () => uninstall(rec.slug, name));
  remove.disabled = busy;
  actions.append(remove);
  r.append(plugin ? pluginIcon(plugin) : pluginIcon({ name }), body, actions);
  return r;
}

function installedTab() {
  const out = el('div', 'plg-tab');
  const list = S.installed.plugins;
  // Before the installed list was ever read it is not known to be empty.
  if (!S.loaded && S.error) {
    out.append(empty('Kurulu eklentiler okunamadı', S.error, retryButton()));
    return out;
  }
  if (!list.length) {
    out.append(empty('Kurulu eklenti yok', 'Keşfet sekmesinden bir eklenti kurun.'));
    return out;
  }
  const rows = el('div', 'plg-rows');
  for (const rec of list) rows.append(row(rec));
  out.append(rows);
  return out;
}

function updatesTab(updates) {
  const out = el('div', 'plg-tab');
  // Without the catalogue (or the installed list) no update can be known.
  if (!updates.length && S.error && (!S.loaded || !S.catalog)) {
    out.append(empty('Güncellemeler denetlenemedi', S.error, retryButton()));
    return out;
  }
  if (!updates.length) {
    out.append(empty('Her şey güncel', 'Kurulu eklentilerin son sürümleri yüklü.'));
    return out;
  }
  if (updates.length > 1) {
    const bar = el('div', 'plg-tab-bar');
    bar.append(button('Tümünü güncelle', 'btn-primary btn-mini', () => updateAll(updates.map((u) => u.plugin))));
    out.append(bar);
  }
  const rows = el('div', 'plg-rows');
  for (const u of updates) {
    rows.append(row(u.info.installed, {
      changelog: true, updateLabel: 'v' + u.info.installed.version + ' → v' + u.info.latest.version,
    }));
  }
  out.append(rows);
  return out;
}

// ---- the list ----

function header() {
  const h = el('header', 'plg-head');
  h.append(el('div', 'plg-eyebrow', '3ds Max · MAXScript araçları'), el('h1', 'plg-title', 'Tarn Plugins'),
    el('p', 'plg-sub', 'Seçilmiş 3ds Max eklentileri. Tek tıkla kurun; Max\'te “Tarn Plugins” menüsünden hemen kullanın.'));
  return h;
}

function tabs(installedCount, updateCount) {
  const bar = el('div', 'plg-tabs');
  bar.setAttribute('role', 'tablist');
  const defs = [['discover', 'Keşfet', 0], ['installed', 'Kurulu', installedCount], ['updates', 'Güncellemeler', updateCount]];
  for (const [key, label, count] of defs) {
    const t = button(label, 'plg-tabbtn', () => {
      S.tab = key;
      S.detail = null;
      hooks.redraw();
    });
    t.setAttribute('role', 'tab');
    t.dataset.tab = key;
    t.setAttribute('aria-selected', S.tab === key ? 'true' : 'false');
    if (count) t.append(el('span', 'plg-tabcount', count));
    bar.append(t);
  }
  if (S.tab === 'discover') {
    const search = el('input', 'plg-search');
    search.id = 'plgSearch';
    search.type = 'search';
    search.placeholder = 'Eklenti ara';
    search.setAttribute('aria-label', 'Eklenti ara');
    search.autocomplete = 'off';
    search.spellcheck = false;
    search.value = S.q;
    search.addEventListener('input', () => {
      S.q = search.value;
      hooks.redraw();
    });
    bar.append(search);
  }
  return bar;
}

export function buildList() {
  const view = el('div', 'plg-list');
  view.append(header());
  const updates = updatesOf(catalogPlugins(), S.installed);
  const mandatory = updates.filter((u) => u.info.mandatory);
  if (mandatory.length) {
    const banner = el('div', 'plg-banner');
    banner.setAttribute('role', 'alert');
    banner.append(el('span', 'plg-banner-text', 'Zorunlu güncelleme: ' + mandatory.map((u) => pluginName(u.plugin)).join(', ')));
    const now = button('Şimdi güncelle', 'btn-primary btn-mini', () => updateAll(mandatory.map((u) => u.plugin)));
    now.disabled = mandatory.some((u) => S.busy.has(u.plugin.slug));
    banner.append(now);
    view.append(banner);
  }
  if (S.catalog && S.catalog.offline) {
    const notice = copyNotice(S.catalog);
    view.append(el('p', 'plg-notice' + (notice.failed ? ' err' : ''), notice.text));
  } else if (S.error && !S.catalog && S.tab !== 'discover') {
    view.append(el('p', 'plg-notice err', 'Katalog alınamadı: ' + S.error));
  } else if (S.error && S.catalog) {
    view.append(el('p', 'plg-notice err', 'Eklentiler yenilenemedi: ' + S.error + '. ' + STALE_TEXT));
  }
  view.append(tabs(S.installed.plugins.length, updates.length));
  if (!S.loaded && S.loading) view.append(skeletons());
  else if (S.tab === 'installed') view.append(installedTab());
  else if (S.tab === 'updates') view.append(updatesTab(updates));
  else view.append(discover());
  return view;
}
