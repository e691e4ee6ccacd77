// The detail view of one plug-in: its head, gallery (video and screenshots),
// description, where it shows in 3ds Max, version history, the side box with
// the 3ds Max years and the install, update, save, folder and uninstall
// buttons, and the facts list. Every text from the catalogue is set as text.
import { $, invoke, toast } from '../frame/frame.js';
import { el, button } from '../frame/dom.js';
import { errorText } from '../frame/helpers.js';
import {
  updateInfo, supportedRange, mainAction, versionsNewestFirst, macroLines, videoId, publisherBadge, joinParts,
  fmtCount, fmtDate, fmtSize,
} from './plugin-helpers.js';
import { S, hooks, pluginName, install, saveTargets, uninstall } from './plugin-store.js';
import { pluginIcon, resolveMedia, resolvedMediaSrc, resolveThumb, resolvedThumbSrc, swapWhenLoaded } from './plugin-media.js';
import { openViewer } from './plugin-viewer.js';

const text = (v) => (typeof v === 'string' ? v : '');

function back() {
  S.detail = null;
  hooks.redraw();
  const scroller = $('#main');
  if (scroller) scroller.scrollTop = S.listScroll;
}

function head(plugin, info) {
  const h = el('header', 'plg-detail-head');
  h.append(pluginIcon(plugin, true));
  const body = el('div', 'plg-detail-titles');
  const tags = el('div', 'plg-detail-tags');
  const b = publisherBadge(plugin);
  tags.append(el('span', 'plg-publisher' + (b.official ? ' official' : ''), b.text));
  if (text(plugin.category)) tags.append(el('span', 'plg-pill', plugin.category));
  if (info.installed) tags.append(el('span', 'plg-pill ok', 'Kurulu · v' + text(info.installed.version)));
  const lv = info.latest;
  const line = joinParts(lv
    ? ['v' + text(lv.version), Number.isInteger(lv.max_min) && Number.isInteger(lv.max_max) ? '3ds Max ' + lv.max_min + '–' + lv.max_max : '',
      fmtSize(lv.package_size), fmtCount(plugin.download_count) + ' kurulum']
    : [fmtCount(plugin.download_count) + ' kurulum']);
  body.append(tags, el('h1', 'plg-detail-name', pluginName(plugin)), el('p', 'plg-detail-tagline', text(plugin.tagline)),
    el('div', 'plg-detail-line', line));
  h.append(body);
  return h;
}

function screenshotPaths(plugin) {
  return Array.isArray(plugin.screenshots) ? plugin.screenshots.filter((s) => typeof s === 'string' && s) : [];
}

function videoTile(id) {
  const tile = button('', 'plg-tile video');
  tile.setAttribute('aria-label', 'Tanıtım videosunu YouTube\'da izle');
  const spot = el('span', 'plg-tile-pic');
  tile.append(spot, el('span', 'plg-tile-play', 'YouTube\'da izle'));
  const known = resolvedThumbSrc(id);
  if (known) {
    const img = el('img');
    img.alt = '';
    img.src = known;
    spot.append(img);
  } else {
    const blank = el('span', 'plg-tile-blank');
    spot.append(blank);
    resolveThumb(id).then((src) => {
      if (src) swapWhenLoaded(blank, src);
    });
  }
  tile.addEventListener('click', () => {
    invoke('plugins_open_video', { videoId: id }).catch((e) => toast('Video açılamadı', errorText(e)));
  });
  return tile;
}

function shotTile(path, index, paths) {
  const tile = button('', 'plg-tile shot');
  tile.setAttribute('aria-label', 'Ekran görüntüsünü büyüt');
  const known = resolvedMediaSrc(path);
  let loaded = false;
  if (known) {
    const img = el('img');
    img.alt = '';
    img.addEventListener('load', () => { loaded = true; });
    img.src = known;
    if (img.complete && img.naturalWidth) loaded = true;
    tile.append(img);
  } else {
    const blank = el('span', 'plg-tile-blank');
    tile.append(blank);
    resolveMedia(path).then((src) => {
      if (!src) return;
      const img = el('img');
      img.alt = '';
      img.addEventListener('load', () => {
        loaded = true;
        if (blank.isConnected) blank.replaceWith(img);
      }, { once: true });
      img.src = src;
    });
  }
  tile.addEventListener('click', () => {
    if (!loaded) return;
    const pictures = [];
    let at = 0;
    paths.forEach((p, i) => {
      const src = resolvedMediaSrc(p);
      if (!src) return;
      if (i === index) at = pictures.length;
      pictures.push(src);
    });
    openViewer(pictures, at, () => (tile.isConnected ? tile : document.querySelectorAll('#pluginsView .plg-tile.shot')[index]));
  });
  return tile;
}

function gallery(plugin) {
  const paths = screenshotPaths(plugin);
  const id = videoId(plugin.video_url);
  if (!paths.length && !id) return null;
  const g = el('div', 'plg-gallery');
  if (id) g.append(videoTile(id));
  paths.forEach((p, i) => g.append(shotTile(p, i, paths)));
  return g;
}

function block(title, ...children) {
  const s = el('section', 'plg-block');
  s.append(el('h2', 'plg-block-title', title), ...children);
  return s;
}

function history(plugin) {
  const list = el('ol', 'plg-history');
  for (const v of versionsNewestFirst(plugin)) {
    const item = el('li', 'plg-history-item');
    const top = el('div', 'plg-history-top');
    top.append(el('span', 'plg-history-ver', 'v' + text(v.version)), el('span', 'plg-history-date', fmtDate(v.published_at)));
    if (v.is_mandatory === true) top.append(el('span', 'plg-pill warn', 'Zorunlu'));
    item.append(top);
    if (text(v.changelog)) item.append(el('p', 'plg-history-log', v.changelog));
    list.append(item);
  }
  return list;
}

function sideBox(plugin, info) {
  const box = el('aside', 'plg-side');
  const lv = info.latest;
  if (!lv) {
    box.append(el('p', 'plg-side-note', 'Bu eklentinin yayınlanmış bir sürümü yok.'));
    return box;
  }
  const slug = plugin.slug;
  const busy = S.busy.has(slug);
  box.append(el('h2', 'plg-block-title', '3ds Max sürümleri'));
  const detected = new Set(S.max.detected.map((d) => d.year));
  if (!detected.size) box.append(el('p', 'plg-side-note', 'Bilgisayarda 3ds Max bulunamadı. Yükleneceği sürümleri elle seçin.'));
  const years = el('div', 'plg-years');
  const ticked = S.targets || new Set();
  for (const year of supportedRange(lv, S.max.supported)) {
    const label = el('label', 'plg-year');
    const box1 = el('input');
    box1.type = 'checkbox';
    box1.id = 'plgYear-' + year;
    box1.value = String(year);
    box1.checked = ticked.has(year);
    box1.disabled = busy;
    box1.addEventListener('change', () => {
      const next = new Set(S.targets || []);
      if (box1.checked) next.add(year);
      else next.delete(year);
      S.targets = next;
      hooks.redraw();
    });
    label.append(box1, el('span', 'plg-year-text', String(year)));
    if (detected.has(year)) {
      const dot = el('span', 'plg-found');
      dot.title = 'Bu bilgisayarda bulundu';
      dot.setAttribute('aria-label', 'Bu bilgisayarda bulundu');
      label.append(dot);
    }
    years.append(label);
  }
  box.append(years);
  const action = mainAction(info, ticked, busy, S.max.supported);
  const main = button(busy ? 'İşleniyor…' : action.label, 'btn-primary plg-main', () => {
    if (action.kind === 'install' || action.kind === 'update') install(plugin, lv, action.years);
    else if (action.kind === 'save') saveTargets(slug, action.years);
  });
  main.disabled = action.disabled;
  box.append(main);
  if (info.installed) {
    const dir = info.installed.dir;
    const folder = button('Klasörü aç', 'btn-ghost', () => {
      invoke('open_in_explorer', { path: text(dir) }).catch((e) => toast('Klasör açılamadı', errorText(e)));
    });
    const remove = button(busy ? 'İşleniyor…' : 'Kaldır', 'btn-ghost warn', () => uninstall(slug, pluginName(plugin)));
    remove.disabled = busy;
    const row = el('div', 'plg-side-row');
    row.append(folder, remove);
    box.append(row);
  }
  box.append(el('p', 'plg-side-note', 'Açık olan 3ds Max eklentiyi birkaç saniye içinde yükler; kapalıysa bir sonraki açılışta yüklenir.'));
  return box;
}

function facts(plugin, info) {
  const rows = [
    ['Kategori', text(plugin.category)],
    ['Etiketler', Array.isArray(plugin.tags) ? plugin.tags.filter((t) => typeof t === 'string' && t).join(', ') : ''],
    ['Yayıncı', plugin.publisher_kind === 'brivanelle' ? 'Brivanelle' : text(plugin.publisher_name)],
    ['Web', text(plugin.publisher_url)],
    ['Son güncelleme', fmtDate(info.latest && info.latest.published_at ? info.latest.published_at : plugin.updated_at)],
  ].filter(([, v]) => v);
  if (!rows.length) return null;
  const dl = el('dl', 'plg-facts');
  for (const [k, v] of rows) dl.append(el('dt', null, k), el('dd', null, v));
  return dl;
}

export function buildDetail(plugin) {
  const info = updateInfo(plugin, S.installed);
  const view = el('div', 'plg-detail');
  const backBtn = button('← Tarn Plugins', 'btn-ghost plg-back', back);
  view.append(backBtn, head(plugin, info));
  const cols = el('div', 'plg-detail-cols');
  const main = el('div', 'plg-detail-main');
  const g = gallery(plugin);
  if (g) main.append(g);
  if (text(plugin.description)) main.append(block('Açıklama', el('p', 'plg-description', plugin.description)));
  const lines = macroLines(pluginName(plugin), info.latest);
  if (lines.length) {
    const list = el('ul', 'plg-where');
    for (const l of lines) {
      const li = el('li');
      li.append(el('span', 'plg-where-menu', l.menu), el('span', 'plg-where-place', l.place));
      list.append(li);
    }
    main.append(block('Max\'te nerede?', list));
  }
  if (versionsNewestFirst(plugin).length) main.append(block('Sürüm geçmişi', history(plugin)));
  const side = el('div', 'plg-detail-side');
  side.append(sideBox(plugin, info));
  const f = facts(plugin, info);
  if (f) side.append(f);
  cols.append(main, side);
  view.append(cols);
  return view;
}
