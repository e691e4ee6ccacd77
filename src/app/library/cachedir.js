// Where new downloads go: the folder label that the product panel's folder
// button shows, and moving new downloads to another folder.
import { $, invoke, toast, render } from '../frame/frame.js';
import { state } from '../frame/state.js';
import { errorText } from '../frame/helpers.js';
import { readProducts } from './brand-entry.js';

export const cacheDir = { label: 'varsayılan klasör' };

// Reads the settings and updates the label (and the settings window's folder
// row when it is on the page).
export async function refreshCacheDir() {
  let dir = null;
  try {
    const s = await invoke('get_settings');
    if (s && typeof s.cache_dir === 'string' && s.cache_dir) dir = s.cache_dir;
  } catch {
    // no settings: the default folder
  }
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
    const s = await invoke('cache_stats');
    row.textContent = `${(s.total_bytes / 1073741824).toFixed(2)} GB · ${s.model_count} model`;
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
  toast('İndirme konumu değişti', 'Yeni indirmeler burada tutulacak. Önceden inen dosyalar eski klasörde kaldı:\n' + ((reply && reply.previous) || ''));
  return true;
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
