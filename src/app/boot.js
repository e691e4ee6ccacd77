// Boot and routing: `boot` asks the back end how to start and
// routes to the first screen; `enterApp` takes a signed-in user, online or
// offline, into the application; `endBoot` ends the boot curtain; the
// watchdog keeps the curtain from staying up longer than 20 seconds.
import { $, invoke, toast, render, setupWindowControls, IN_APP, TRANSPORT, events, features } from './frame.js';
import { G, state } from './state.js';
import { errorText, readFeatureRows, setAllFeatures } from './helpers.js';
import { showAuth, showLegalStep, showAuthError, setupSessionWatch } from './auth.js';
import { screens } from './screens.js';
import { views } from './views.js';

export const BOOT_WATCHDOG_MS = 20000;
export const LINK_CHECK_MS = 15000;

let watchdog = null;
let linkTimer = null;

export function startWatchdog() {
  if (watchdog !== null) return;
  watchdog = setTimeout(() => {
    watchdog = null;
    if ($('#boot').hidden) return;
    endBoot();
    showAuthError('Uygulama başlatılamadı — yanıt gelmedi.', { retry: true });
    $('#authStepEmail').hidden = true;
  }, BOOT_WATCHDOG_MS);
}

// Stops the watchdog without ending the curtain (the onboarding waits for the
// user, as long as the user takes).
export function cancelWatchdog() {
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
}

export function endBoot(show) {
  cancelWatchdog();
  $('#boot').hidden = true;
  if (show === 'app') $('#app').hidden = false;
  if (state.user && (G.MODE === 'online' || G.MODE === 'offline')) {
    window.dispatchEvent(new CustomEvent('tarn:session-ready'));
  }
}

// The error of a failed boot step on the sign-in card, without the e-mail
// step.
function bootError(message, retry) {
  endBoot();
  showAuthError(message, { retry });
  $('#authStepEmail').hidden = true;
}

// Feature switches, read at every online entry.
async function readFeatures() {
  setAllFeatures(features, false);
  try {
    readFeatureRows(features, await invoke('app_features'));
  } catch (e) {
    setAllFeatures(features, false);
    toast('Özellik ayarları alınamadı', errorText(e));
  }
  document.documentElement.dataset.brandApplications = String(features.brand_applications);
  document.documentElement.dataset.priceQuotes = String(features.price_quotes);
}

async function savedBrand() {
  try {
    const s = await invoke('get_settings');
    return s && typeof s.selected_brand === 'string' && s.selected_brand ? s.selected_brand : null;
  } catch {
    return null;
  }
}

export async function enterApp(reply) {
  G.MODE = reply.mode;
  $('#auth').hidden = true;
  state.user = reply.user ?? null;
  if (reply.warning) toast('Bazı bilgiler alınamadı', reply.warning);

  if (G.MODE === 'online') {
    await readFeatures();
    state.brands = Array.isArray(reply.brands) ? reply.brands : [];
    state.memberships = Array.isArray(reply.memberships) ? reply.memberships : [];
    await screens.applyRole(reply.role);
    const profile = await screens.pendingOnboarding();
    if (profile) await screens.runOnboarding(profile);
    if (state.brands.length === 0) {
      screens.showBrandPick(null);
      endBoot();
      return;
    }
    const saved = await savedBrand();
    if (state.brands.length > 1) {
      screens.showBrandPick(saved);
      endBoot();
    } else {
      const only = state.brands[0].slug;
      await screens.enterBrandWithSplash(only, { skipSave: only === saved });
    }
    screens.checkAppUpdate();
  } else {
    state.brands = Array.isArray(reply.brands) ? reply.brands : [];
    const saved = await savedBrand();
    if (!saved && state.brands.length === 0) {
      endBoot();
      showAuth();
      return;
    }
    $('#netState').textContent = 'çevrimdışı';
    if (state.brands.length > 1) {
      screens.showBrandPick(saved);
      endBoot();
    } else {
      const brand = state.brands.find((b) => b.slug === saved) || state.brands[0] || {
        id: saved, slug: saved, name: saved.toUpperCase(), logo_url: null, theme: {}, renderer: '',
        units: 'cm', catalog_version: '', membership_role: 'architect',
      };
      state.brand = brand;
      if (brand.theme && typeof brand.theme === 'object') screens.applyBrandTheme(brand);
      screens.applyBrandIdentity(brand);
      try {
        const products = await invoke('catalog_read', { brand: brand.slug });
        state.products = Array.isArray(products) ? products.map(screens.fromBackend) : [];
      } catch {
        state.products = [];
      }
      await screens.reloadCollections(brand.slug);
      views.applyBrandHeader();
      render();
      endBoot('app');
    }
  }

  screens.refreshCacheDir();
  screens.checkLink();
  if (linkTimer === null) linkTimer = setInterval(() => screens.checkLink(), LINK_CHECK_MS);
}

export async function boot() {
  setupWindowControls();
  try {
    const v = await invoke('app_version');
    G.APP_VERSION = typeof v === 'string' && v ? v : 'dev';
  } catch {
    G.APP_VERSION = 'dev';
  }
  $('#footBridge').textContent = (IN_APP ? 'dosya kuyruğu' : 'tarayıcı önizleme') + ' · v' + G.APP_VERSION;

  if (IN_APP && events) {
    events.listen('download-progress', (e) => screens.onDownloadProgress(e.payload));
    events.listen('update-progress', (e) => screens.onUpdateProgress(e.payload));
    events.listen('catalog-warning', (e) => {
      const p = e.payload || {};
      toast('Katalog uyarısı', typeof p.message === 'string' ? p.message : undefined);
    });
  }
  setupSessionWatch();

  let status;
  try {
    status = await invoke('auth_status');
  } catch (e) {
    bootError('Oturum durumu okunamadı: ' + errorText(e), true);
    return;
  }
  const mode = status && status.mode;
  if (mode === 'unconfigured') {
    bootError('Backend yapılandırması okunamadı. Bu kurulum kullanılamaz — Brivanelle ile iletişime geçin.', false);
  } else if (mode === 'login') {
    endBoot();
    showAuth();
    $('#authEmail').focus();
  } else if (mode === 'legal') {
    endBoot();
    showLegalStep();
  } else if (mode === 'online' || mode === 'offline') {
    try {
      await enterApp(status);
    } catch (e) {
      bootError('Kütüphane açılamadı: ' + errorText(e), true);
    }
  } else {
    bootError('Oturum durumu okunamadı: ' + errorText('beklenmeyen yanıt'), true);
  }
}

export { TRANSPORT };
