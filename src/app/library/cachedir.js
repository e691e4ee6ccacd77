// Where new downloads go: the folder label that the product panel's folder
// button shows, moving new downloads to another folder, and the cache rows of
// the settings window (statistics, limit, folder and clearing).
import { $, invoke, toast, render, askConfirm } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { readProducts } from './brand-entry.js';
import { cacheStatsText, cacheLimitProblem, storedLimitView } from './cache-figures.js';

export const cacheDir = { label: 'varsayılan klasör' };

// The settings; a failed read counts as no settings.
async function readSettings() {
  try {
    return await invoke('get_settings');
  } catch {
    return null;
  }
}

// Reads the settings and updates the label (and the settings window's folder
// row when it is on the page).
export async function refreshCacheDir() {
  const s = await readSettings();
  const dir = s && typeof s.cache_dir === 'string' && s.cache_dir ? s.cache_dir : null;
  cacheDir.label = dir || 'varsayılan klasör';
  const row = $('#cacheDirValue');
  if (row) {
    row.textContent = dir || 'Varsayılan konum';
    row.title = dir || 'Uygulama veri klasörü altındaki cache';
  }
  const reset = $('#cacheDirDefault');
  if (reset) reset.hidden = !dir;
  return dir;
}

// The statistics row of the settings window, when it is on the page.
export async function refreshCacheStats() {
  const row = $('#cacheStatsValue');
  if (!row) return;
  try {
    const text = cacheStatsText(await invoke('cache_stats'));
    if (text) row.textContent = text;
  } catch {
    // the row keeps its text
  }
}

// Reads the open brand's catalogue again so the cache marks follow the folder.
export async function reloadOpenCatalog() {
  if (!state.brand) return;
  try {
    state.products = await readProducts(state.brand.slug);
    render();
  } catch {
    // the screens keep the catalogue they have
  }
}

// Sends new downloads to `dir` (null: the default folder).
export async function applyCacheDir(dir) {
  let reply;
  try {
    reply = await invoke('set_cache_dir', { dir });
  } catch (e) {
    toast('Konum değiştirilemedi', errorText(e));
    return false;
  }
  await refreshCacheDir();
  await refreshCacheStats();
  await reloadOpenCatalog();
  // The folder the downloads already went to, chosen again: nothing moved,
  // and no files stayed behind in another folder.
  if (reply && sameFolder(reply.cache_dir, reply.previous)) {
    toast('İndirme konumu aynı', 'İndirmeler zaten bu klasörde tutuluyor:\n' + reply.cache_dir);
  } else {
    toast('İndirme konumu değişti', 'Yeni indirmeler burada tutulacak. Önceden inen dosyalar eski klasörde kaldı:\n' + ((reply && reply.previous) || ''));
  }
  return true;
}

// Two folder paths as the same folder (a separator at the end aside).
function sameFolder(a, b) {
  const bare = (p) => (typeof p === 'string' ? p.replace(/(.)\/+$/, '$1') : null);
  return bare(a) !== null && bare(a) === bare(b);
}

// The folder dialog, then the folder; a failed dialog counts as cancelled.
export async function pickCacheDir() {
  let dir = null;
  try {
    dir = await invoke('pick_folder');
  } catch {
    dir = null;
  }
  if (typeof dir !== 'string' || !dir) return false;
  return applyCacheDir(dir);
}

// ---- the cache rows of the settings window ----

// The note under the limit field (empty: none).
function limitNote(text) {
  const note = $('#cacheLimitNote');
  if (!note) return;
  note.textContent = text;
  note.hidden = !text;
  $('#cacheLimit').setAttribute('aria-invalid', text ? 'true' : 'false');
}

// The field shows what is stored (20 when nothing is), with a note when
// the stored value lies outside the field's range.
// With `still` given, nothing is shown unless it holds once the settings
// are read (a later change may have come meanwhile); null then.
async function showStoredLimit(still = () => true) {
  const settings = await readSettings();
  if (!still()) return null;
  const view = storedLimitView(settings && settings.cache_limit_gb);
  $('#cacheLimit').value = view.value;
  return view.note;
}

// Each opening of the settings window: the stored limit, then the
// statistics and the folder row.
export async function openCacheSettings() {
  limitNote(await showStoredLimit());
  await refreshCacheStats();
  await refreshCacheDir();
}

// A value the command would refuse is not sent: the field springs back to
// the stored limit and the note says why; so does a refusal of the command.
// Only the latest change is answered on the screen, and only while the
// field still holds what was sent: a value typed while an earlier one is
// still being written is not overwritten by that one's answer (a value set
// by the page fires no change, so leaving the field would then send nothing).
let limitChanges = 0;
async function onLimitChange(e) {
  const field = e.currentTarget;
  const typed = field.value;
  const mine = ++limitChanges;
  let problem = cacheLimitProblem(typed);
  if (!problem) {
    try {
      await invoke('set_settings', { cacheLimitGb: Number(typed) });
    } catch (err) {
      problem = errorText(err);
    }
  }
  const storedNote = await showStoredLimit(() => mine === limitChanges && field.value === typed);
  if (storedNote === null) return;
  limitNote(problem || storedNote);
}

async function clearCache() {
  const confirmed = await askConfirm('İndirilen tüm modeller ve görseller silinecek. Emin misiniz?',
    { ok: 'Önbelleği temizle', cancel: 'Vazgeç', danger: true });
  if (!confirmed) return;
  try {
    await invoke('cache_clear');
  } catch (e) {
    toast('Temizlenemedi', errorText(e));
  }
  await refreshCacheStats();
  await reloadOpenCatalog();
}

export function setupCacheSettings() {
  $('#cacheLimit').addEventListener('change', onLimitChange);
  $('#setPickDir').addEventListener('click', () => pickCacheDir());
  $('#cacheDirDefault').addEventListener('click', () => applyCacheDir(null));
  $('#setClearCache').addEventListener('click', clearCache);
}
