// The plug-ins screen's state and its work: the refresh of the catalogue, the
// installed list and the detected 3ds Max versions, the rail badge with its
// one-time mandatory-update notice, and installing, updating, uninstalling
// and re-targeting a plug-in. Drawing is left to `hooks.redraw`, which the
// screen sets.
import { $, invoke, toast, askConfirm, state as shell, IN_APP } from '../frame/frame.js';
import { failureText } from '../frame/failure-text.js';
import { waitIfUnreached, forgetConnectionWait, connectionBack } from '../frame/connection.js';
import { loadTurns, nextLoad, isNewestLoad } from '../frame/list-load.js';
import {
  SUPPORTED, latest, updateInfo, updatesOf, installedRecord, defaultTargets, updateYears, mandatoryNotice,
} from './plugin-helpers.js';

// The module state, kept for the life of the page.
export const S = {
  catalog: null,
  installed: { plugins: [] },
  max: { detected: [], supported: [...SUPPORTED] },
  tab: 'discover',
  q: '',
  category: 'all',
  detail: null,
  targets: null,
  busy: new Set(),
  loading: false,
  loaded: false,
  error: null,
  mandatoryWarned: false,
  listScroll: 0,
};

export const hooks = { redraw: () => {} };

export const isOpen = () => shell.view === 'plugins';

export function redrawIfOpen() {
  if (isOpen()) hooks.redraw();
}

// ---- the answers, taken over only in the shapes the screen reads ----

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const objects = (v) => (Array.isArray(v) ? v.filter(isObject) : []);

function readCatalog(reply) {
  if (!isObject(reply)) return null;
  return {
    plugins: objects(reply.plugins),
    collections: objects(reply.collections),
    fetched_at: typeof reply.fetched_at === 'string' ? reply.fetched_at : null,
    offline: reply.offline === true,
    // Why the copy answered (the backend's failure), when it did.
    error: typeof reply.error === 'string' ? reply.error : null,
  };
}

function readInstalled(reply) {
  return { plugins: isObject(reply) ? objects(reply.plugins).filter((r) => typeof r.slug === 'string') : [] };
}

// An empty answer keeps what was known.
function readMax(reply, before) {
  if (!isObject(reply)) return before;
  const detected = objects(reply.detected).filter((d) => Number.isInteger(d.year));
  const s = reply.supported;
  const supported = Array.isArray(s) && s.length === 2 && s.every(Number.isInteger) ? [s[0], s[1]] : before.supported;
  return { detected, supported };
}

export const catalogPlugins = () => (S.catalog ? S.catalog.plugins : []);
export const findPlugin = (slug) => catalogPlugins().find((p) => p.slug === slug) || null;
export const pluginName = (p) => (typeof p.name === 'string' ? p.name : String(p.slug ?? ''));

// ---- refresh ----

// Reads the three answers together. A catalogue failure keeps the catalogue
// shown; a failure of the installed list or of the 3ds Max versions takes
// over nothing of this refresh.
// Refreshes overlap (the screen's opening, a retry, a sign-in, an
// administrator's change): only the newest one's answers are taken.
const refreshes = loadTurns();

export async function refresh(options) {
  if (!IN_APP) return;
  const quiet = options === true || (isObject(options) && options.quiet === true);
  const turn = nextLoad(refreshes);
  S.loading = true;
  if (!quiet) redrawIfOpen();
  const [catalog, installed, max] = await Promise.allSettled([
    invoke('plugins_catalog'), invoke('plugins_installed'), invoke('plugins_max_versions'),
  ]);
  if (!isNewestLoad(refreshes, turn)) return;
  const local = [installed, max].find((r) => r.status === 'rejected');
  if (local) {
    S.error = failureText(local.reason);
  } else {
    if (catalog.status === 'rejected') {
      S.error = failureText(catalog.reason);
      // No copy to show either: the screen's failure waits for the connection too.
      waitIfUnreached('plugins', catalog.reason, refreshQuietly);
    } else {
      const read = readCatalog(catalog.value);
      if (read) {
        S.catalog = read;
        S.error = null;
        followConnection(read);
      } else {
        S.error = 'beklenmeyen katalog yanıtı';
      }
    }
    S.installed = readInstalled(installed.value);
    S.max = readMax(max.value, S.max);
    S.loaded = true;
  }
  S.loading = false;
  updateBadge();
  redrawIfOpen();
}

// A catalogue answered from the copy because the server could not be
// reached is news of the connection for the whole page (the status bar
// follows it); the catalogue is read again once the connection is back, so
// the screen's notice does not outlast the loss. One read from the server
// says that the connection is back.
const refreshQuietly = () => refresh({ quiet: true });

function followConnection(catalog) {
  if (catalog.offline) {
    waitIfUnreached('plugins', catalog.error, refreshQuietly);
    return;
  }
  forgetConnectionWait('plugins');
  connectionBack();
}

// ---- badge ----

export function updateBadge() {
  const updates = updatesOf(catalogPlugins(), S.installed);
  const badge = $('#pluginsBadge');
  if (badge) {
    badge.hidden = updates.length === 0;
    badge.textContent = updates.length ? String(updates.length) : '';
    badge.classList.toggle('urgent', updates.some((u) => u.info.mandatory));
  }
  const mandatory = updates.filter((u) => u.info.mandatory);
  if (mandatory.length && !S.mandatoryWarned) {
    S.mandatoryWarned = true;
    toast('Zorunlu eklenti güncellemesi', mandatoryNotice(mandatory.map((u) => pluginName(u.plugin))));
  }
}

// ---- changes ----

function mark(slug) {
  S.busy.add(slug);
  redrawIfOpen();
}

// The installed list after a change. When it cannot be read, the change
// that succeeded is applied to the list known (`patch`), so the screen does
// not show the old state.
async function reloadInstalled(patch) {
  try {
    S.installed = readInstalled(await invoke('plugins_installed'));
  } catch {
    S.installed = { plugins: patch(S.installed.plugins.slice()) };
  }
}

// Installs `version` of `plugin` for `years` (an update when it is installed).
export async function install(plugin, version, years) {
  if (!years.length) {
    toast('3ds Max sürümü seçin', 'Eklentinin yükleneceği en az bir Max sürümü gerekli.');
    return;
  }
  const slug = plugin.slug;
  const name = pluginName(plugin);
  const was = !!installedRecord(S.installed, slug);
  mark(slug);
  try {
    const rec = await invoke('plugins_install', { versionId: version.id, maxVersions: years });
    await reloadInstalled((list) => {
      const i = list.findIndex((r) => r.slug === slug);
      if (isObject(rec) && typeof rec.slug === 'string') {
        if (i >= 0) list[i] = rec;
        else list.push(rec);
      }
      return list;
    });
    const done = installedRecord(S.installed, slug);
    const shownVersion = done ? done.version : version.version;
    const shownYears = done && Array.isArray(done.max_versions) ? done.max_versions : years;
    toast(name + (was ? ' güncellendi' : ' kuruldu'),
      'v' + shownVersion + ' · 3ds Max ' + shownYears.join(', ') + ' — açık Max birkaç saniye içinde yükler, menü: Tarn Plugins');
  } catch (e) {
    toast(name + ' kurulamadı', failureText(e));
  } finally {
    S.busy.delete(slug);
    updateBadge();
    redrawIfOpen();
  }
}

// Opens the detail view of a slug with the default years ticked.
export function openDetail(slug) {
  const plugin = findPlugin(slug);
  if (!plugin) return;
  const scroller = $('#main');
  if (!S.detail && scroller) S.listScroll = scroller.scrollTop;
  S.detail = slug;
  const lv = latest(plugin);
  S.targets = new Set(lv ? defaultTargets(lv, installedRecord(S.installed, slug), S.max.detected, S.max.supported) : []);
  redrawIfOpen();
  if (scroller) scroller.scrollTop = 0;
}

// The card's "Kur": the latest version for the default years; without any,
// the detail view to choose them.
export function quickInstall(plugin) {
  const lv = latest(plugin);
  if (!lv) return;
  const years = defaultTargets(lv, installedRecord(S.installed, plugin.slug), S.max.detected, S.max.supported);
  if (!years.length) {
    openDetail(plugin.slug);
    toast('3ds Max sürümü seçin', 'Bilgisayarda uyumlu bir 3ds Max bulunamadı; sürümü elle seçin.');
    return;
  }
  return install(plugin, lv, years);
}

// The latest version for the installed years it supports.
export function update(plugin) {
  const info = updateInfo(plugin, S.installed);
  if (!info.hasUpdate) return Promise.resolve();
  return install(plugin, info.latest, updateYears(info, S.max.supported));
}

// One after the other, each waiting for the previous.
export async function updateAll(plugins) {
  for (const p of plugins) await update(p);
}

export async function uninstall(slug, name) {
  const ok = await askConfirm('“' + name + '” kaldırılsın mı?\n\nMenüden hemen çıkar; açık Max oturumunda tamamen silinmesi için Max\'i yeniden başlatın.',
    { ok: 'Kaldır', danger: true });
  if (!ok) return;
  mark(slug);
  try {
    await invoke('plugins_uninstall', { slug });
    await reloadInstalled((list) => list.filter((r) => r.slug !== slug));
    toast(name + ' kaldırıldı', '');
  } catch (e) {
    toast('Kaldırılamadı', failureText(e));
  } finally {
    S.busy.delete(slug);
    updateBadge();
    redrawIfOpen();
  }
}

export async function saveTargets(slug, years) {
  if (!years.length) {
    toast('3ds Max sürümü seçin', 'Tüm sürümlerden kaldırmak için “Kaldır” düğmesini kullanın.');
    return;
  }
  mark(slug);
  try {
    const rec = await invoke('plugins_set_targets', { slug, maxVersions: years });
    await reloadInstalled((list) => list.map((r) => (r.slug === slug && isObject(rec) ? rec : r)));
    toast('Max sürümleri güncellendi', '3ds Max ' + years.join(', '));
  } catch (e) {
    toast('Kaydedilemedi', failureText(e));
  } finally {
    S.busy.delete(slug);
    redrawIfOpen();
  }
}
