// Plug-in icons, screenshots and video thumbnails: the back end downloads
// each once and answers a local file, shown through the asset scheme. One
// request per storage path and per video id for the page's life; a resolved
// address lets a redraw show the picture at once.
import { invoke, fileSrc } from '../frame/frame.js';
import { el } from '../frame/dom.js';
import { initials } from './plugin-helpers.js';

export const TARN_DEFAULT_ICON = 'assets/img/brand/tarn-logo.png';

const pendingMedia = new Map();
const resolvedMedia = new Map();
const pendingThumbs = new Map();
const resolvedThumbs = new Map();

function resolveWith(pending, resolved, key, ask) {
  if (!pending.has(key)) {
    pending.set(key, ask().then((local) => {
      const src = typeof local === 'string' && local ? fileSrc(local) : null;
      if (src) resolved.set(key, src);
      return src;
    }).catch(() => null));
  }
  return pending.get(key);
}

const mediaPath = (p) => (typeof p === 'string' && p ? p : null);

export function resolveMedia(path) {
  return resolveWith(pendingMedia, resolvedMedia, path, () => invoke('plugins_media', { path }));
}
export const resolvedMediaSrc = (path) => resolvedMedia.get(path) || null;

export function resolveThumb(id) {
  return resolveWith(pendingThumbs, resolvedThumbs, id, () => invoke('plugins_video_thumb', { videoId: id }));
}
export const resolvedThumbSrc = (id) => resolvedThumbs.get(id) || null;

function picture(src, className) {
  const img = el('img', className);
  img.alt = '';
  img.decoding = 'async';
  img.src = src;
  return img;
}

// Shows `src` in place of `placeholder` once the picture has loaded; a
// picture that fails keeps the placeholder.
export function swapWhenLoaded(placeholder, src, className) {
  const img = picture(src, className);
  img.addEventListener('load', () => {
    if (placeholder.isConnected) placeholder.replaceWith(img);
  }, { once: true });
}

// The icon of a plug-in (or of an installed record without one): the
// platform's own logo for its own plug-ins without an icon, a resolved icon
// at once, else the initials until the icon has loaded.
export function pluginIcon(plugin, large = false) {
  const box = el('span', 'plg-icon' + (large ? ' large' : ''));
  box.setAttribute('aria-hidden', 'true');
  const path = mediaPath(plugin.icon_path);
  if (plugin.publisher_kind === 'brivanelle' && !path) {
    box.classList.add('own');
    box.append(picture(TARN_DEFAULT_ICON, 'tarn-default tarn-logo'));
    return box;
  }
  if (path && resolvedMedia.has(path)) {
    box.append(picture(resolvedMedia.get(path), 'plg-icon-img'));
    return box;
  }
  const letters = el('span', 'plg-initials', initials(plugin.name));
  box.append(letters);
  if (path) {
    resolveMedia(path).then((src) => {
      if (src) swapWhenLoaded(letters, src, 'plg-icon-img');
    });
  }
  return box;
}
