// The screens that the boot and the sign-in hand over to, reached through
// the `screens` object. The onboarding, the brand choice and the join pane
// live in onboarding.js, brandpick.js and join.js; the brand entry and the
// catalogue, the host link, the update check and the administration's role
// are still the least that lets the boot's routes be walked and tested, until
// their own screens replace these entries.
import { $, invoke, render, toast } from './frame.js';
import { endBoot } from './boot.js';
import { state } from './state.js';
import { parseHex, errorText } from './helpers.js';
import { pendingOnboarding, runOnboarding } from './onboarding.js';
import {
  showBrandPick, pickBrand, checkMembershipUpdates, syncMembershipPolling, stopMembershipPolling, brandLogoSrc,
} from './brandpick.js';
import { refreshMemberships, openJoinForm, openJoinPane, loadInviteStrip } from './join.js';
import { views } from './views.js';
import { checkAppUpdate, onUpdateProgress } from './update.js';

// Relative luminance of an sRGB colour (0 black … 1 white).
function luminance({ r, g, b }) {
  const lin = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

const THEME_KEYS = [['ink', '--ink'], ['paper', '--paper'], ['brass', '--brass'], ['btn_bg', '--btn-bg'], ['btn_fg', '--btn-fg']];

export const screens = {
  // The platform role and the administrative buttons.
  async applyRole(role) {
    state.role = typeof role === 'string' && role ? role : 'user';
    $('#bpAdminBrands').hidden = state.role !== 'admin';
  },

  // The onboarding and the brand choice (onboarding.js, brandpick.js).
  pendingOnboarding,
  runOnboarding,
  showBrandPick,
  pickBrand,
  brandLogoSrc,
  openJoinPane,
  openJoinForm,
  loadInviteStrip,

  // The one way into a brand's library.
  async enterBrandWithSplash(slug, options = {}) {
    const brand = state.brands.find((b) => b.slug === slug);
    if (!brand) return;
    if (!options.skipSave) await invoke('set_settings', { selectedBrand: slug });
    state.brand = brand;
    screens.applyBrandTheme(brand);
    screens.applyBrandIdentity(brand);
    try {
      const products = await invoke('catalog_read', { brand: slug });
      state.products = Array.isArray(products) ? products.map(screens.fromBackend) : [];
    } catch {
      state.products = [];
    }
    await screens.reloadCollections(slug);
    screens.enterCatalog();
  },

  enterCatalog() {
    screens.stopMembershipPolling();
    $('#brandPick').hidden = true;
    state.view = 'home';
    views.applyBrandHeader();
    render();
    endBoot('app');
  },

  applyBrandTheme(brand) {
    const root = document.documentElement;
    const theme = brand && brand.theme && typeof brand.theme === 'object' ? brand.theme : {};
    for (const [key, variable] of THEME_KEYS) {
      const c = parseHex(theme[key]);
      if (c) root.style.setProperty(variable, `rgb(${c.r}, ${c.g}, ${c.b})`);
      else root.style.removeProperty(variable);
    }
    // The product logo is white artwork: inverted on light grounds only.
    const ground = parseHex(theme.ink);
    if (ground) root.style.setProperty('--logo-invert', luminance(ground) > 0.5 ? '1' : '0');
    else root.style.removeProperty('--logo-invert');
  },

  applyBrandIdentity(brand) {
    $('#appMarkName').textContent = brand ? brand.name : '';
  },

  fromBackend(product) {
    return product;
  },

  async reloadCollections(slug) {
    try {
      const list = await invoke('catalog_read_collections', { brand: slug });
      state.collections = Array.isArray(list) ? list : [];
    } catch (e) {
      toast('Koleksiyonlar okunamadı', errorText(e));
    }
  },

  async refreshCacheDir() {},
  async checkLink() {},
  // The automatic check after entering the application; not awaited.
  checkAppUpdate() {
    checkAppUpdate(false);
  },
  onDownloadProgress() {},
  onUpdateProgress(p) {
    onUpdateProgress(p);
  },
  checkMembershipUpdates,
  syncMembershipPolling,
  stopMembershipPolling,
  refreshMemberships,
};
