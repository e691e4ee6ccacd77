// Brand logos, shown by the brand choice and the join pane as well as by the
// brand's splash and header: the cached logo's page address, and a logo box
// that swaps its initials for the logo once it has loaded.
import { invoke, fileSrc } from './frame.js';

// The brand's cached logo as a page address, or null; never fails.
export async function brandLogoSrc(key, logoUrl = null) {
  if (!key) return null;
  try {
    const path = await invoke('ensure_brand_logo', { brand: key, logoUrl: logoUrl ?? null });
    return typeof path === 'string' && path ? fileSrc(path) : null;
  } catch {
    return null;
  }
}

// Puts the logo into a logo box once it has loaded; the initials stay until
// then, and for good when there is none.
export async function attachLogo(box, initials, key, logoUrl) {
  const src = await brandLogoSrc(key, logoUrl);
  if (!src || !box.isConnected) return;
  const img = document.createElement('img');
  img.alt = '';
  img.addEventListener('load', () => {
    initials.hidden = true;
  });
  img.src = src;
  box.append(img);
}
