// The screens that the boot and the sign-in hand over to, which later issues
// build in full: the brand choice and onboarding (Part 2.109), the brand
// entry and catalogue (Part 0.3), the host link (Part 0.4), the update check
// (Part 1.108) and the administration's role (Part 0.8). Each entry here is
// the least that lets the routes of Part 1.112 be walked and tested; the
// issues that own them replace the entries (the boot calls them through this
// object).
import { $, invoke, render, toast } from './frame.js';
import { endBoot } from './boot.js';
import { state, G, features } from './state.js';
import { parseHex, errorText, brandInitials } from './helpers.js';
import { views } from './views.js';
import { checkAppUpdate, onUpdateProgress } from './update.js';

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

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
  // Part 0.8: the platform role and the administrative buttons.
  async applyRole(role) {
    state.role = typeof role === 'string' && role ? role : 'user';
    $('#bpAdminBrands').hidden = state.role !== 'admin';
  },

  // Part 2.109: the profile when onboarding is due, else null (the onboarding
  // step comes with the brand choice's issue).
  async pendingOnboarding() {
    return null;
  },
  async runOnboarding() {},

  // Part 2.109: the brand choice, one card per membership (or brand).
  showBrandPick(highlight) {
    $('#app').hidden = true;
    $('#auth').hidden = true;
    $('#brandPick').hidden = false;
    $('#bpUser').textContent = state.user || '';
    const online = G.MODE === 'online';
    let note = 'Seçtiğiniz markanın kataloğu ve kimliği uygulamaya uygulanır.';
    if (G.MODE === 'offline') note = 'Çevrimdışı — seçtiğiniz markanın yerel kopyası açılır.';
    else if (state.role === 'admin') note = 'Yönetici hesabınızla tüm markaları üyelik gerektirmeden yönetebilirsiniz.';
    else if (!features.brand_applications) note = 'Marka yöneticisinin e-posta adresinize verdiği erişimler burada görünür. Erişiminiz otomatik kontrol edilir.';
    else if (state.memberships.some((m) => m.status === 'pending')) note = 'Başvurularınız otomatik kontrol edilir; onaylandığında erişiminiz yeniden giriş yapmadan açılır.';
    $('#bpNote').textContent = note;

    const grid = $('#brandGrid');
    grid.replaceChildren();
    const cards = online && state.memberships.length > 0
      ? state.memberships
      : state.brands.map((b) => ({ ...b, brand_id: b.id, status: 'active' }));
    if (cards.length === 0) {
      const text = state.role === 'admin'
        ? 'Marka listesi yüklenemedi veya henüz marka oluşturulmadı. Marka konsolundan yeni bir marka oluşturabilirsiniz.'
        : 'Henüz bir marka erişiminiz yok. Marka yöneticisinden ' + (state.user || 'kayıtlı e-posta adresiniz') + ' için erişim isteyin.';
      grid.append(el('p', 'usr-none', text));
    }
    let focus = null;
    for (const m of cards) {
      const status = m.status || 'active';
      const active = status === 'active';
      const card = el(active ? 'button' : 'div', 'brand-card' + (active ? '' : ' ' + status));
      if (active) card.type = 'button';
      if (active && m.slug === highlight) card.classList.add('last');
      const theme = m.theme && typeof m.theme === 'object' ? m.theme : {};
      const bg = parseHex(theme.ink);
      const fg = parseHex(theme.paper);
      if (bg) card.style.background = `rgb(${bg.r}, ${bg.g}, ${bg.b})`;
      if (fg) card.style.color = `rgb(${fg.r}, ${fg.g}, ${fg.b})`;
      card.append(el('span', 'brand-card-logo', brandInitials(m.name)));
      card.append(el('span', 'brand-card-name', m.name));
      if (active) card.addEventListener('click', () => screens.pickBrand(m.slug));
      else card.append(el('span', 'brand-card-status', status));
      grid.append(card);
      if (card.classList.contains('last')) focus = card;
    }
    const first = focus || grid.firstElementChild;
    if (first && typeof first.focus === 'function') {
      if (!first.matches('button')) first.setAttribute('tabindex', '-1');
      first.focus({ preventScroll: true });
    }
  },

  async pickBrand(slug) {
    const grid = $('#brandGrid');
    grid.classList.add('busy');
    try {
      await screens.enterBrandWithSplash(slug);
    } catch (e) {
      toast('Marka açılamadı', errorText(e));
    } finally {
      grid.classList.remove('busy');
    }
  },

  // Part 0.3: the one way into a brand's library.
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
  async checkMembershipUpdates() {},
  syncMembershipPolling() {},
  stopMembershipPolling() {},
};

$('#bpLogout').addEventListener('click', async () => {
  try {
    await invoke('auth_logout');
  } catch {
    // a failed logout still leaves the screen
  }
  location.reload();
});
