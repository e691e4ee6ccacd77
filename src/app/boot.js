// The start. `wire` hands every area's screens to the router, the library's
// builders to `render` and the transfer to the product panel; `boot` asks the
// back end how to start and routes to the first screen; `enterApp` takes a
// signed-in user, online or offline, into the application. Only app.js
// imports this module.
import { $, invoke, toast, render, setupWindowControls, IN_APP, TRANSPORT, events, features } from './frame/frame.js';
import { G, state } from './frame/state.js';
import { readFeatureRows, setAllFeatures } from './frame/helpers.js';
import { failureText } from './frame/failure-text.js';
import { waitForConnection, forgetConnectionWait, watchConnection } from './frame/connection.js';
import { register, open } from './frame/router.js';
import { views } from './frame/views.js';
import { endBoot, startWatchdog } from './frame/curtain.js';
import { brandLogoSrc } from './frame/brand-logo.js';
import {
  showAuth, showAuthNotice, showLegalStep, showLegalOverApp, showAuthError, setupSessionWatch, sessionEnded, sessionNotKept,
} from './auth/signin.js';
import { pendingOnboarding, runOnboarding } from './auth/onboarding.js';
import {
  applyRole, showBrandPick, pickBrand, checkMembershipUpdates, syncMembershipPolling, stopMembershipPolling, bpLogout,
} from './auth/brandpick.js';
import { refreshMemberships, openJoinForm, openJoinPane, loadInviteStrip } from './auth/join.js';
import { brandListFailure } from './auth/membership-helpers.js';
import {
  enterBrandWithSplash, enterCatalog, selectBrand, syncBrand, showBrandSplash, hideBrandSplash, applyBrandTheme,
  applyBrandIdentity, paintBrandCard, fromBackend, reloadCollections, readProducts, catalogStanding, catalogSettled, catalogHere,
} from './library/brand-entry.js';
import {
  buildRail, buildHome, buildGrid, applyBrandHeader, goHome, goCollection, followHost, heroSrc, heroChanged,
  selectProduct, resolveImage,
} from './library/library.js';
import { hostHooks, buildPanel, currentVariant } from './library/panel.js';
import { refreshCacheDir, openCacheSettings } from './library/cachedir.js';
import {
  checkLink, recheckLink, onDownloadProgress, runImport, runEnsureModel, importLabel, downloadBar, transferSku, transferNode,
  panelModelState,
} from './hosts/hostlink.js';
import { checkAppUpdate, onUpdateProgress } from './shell/update.js';
import { openSettings } from './shell/settings.js';
import { openDiagnostics } from './hosts/diagnostics.js';
import { summarizeMaxDiag, renderMaxDiag } from './hosts/max-diag.js';
import {
  applyBrandRole, refreshPendingBadge, bpOpen, bpTab, bpClosePanel, bpSetPreviousBrand, bpTemizleListeler,
} from './brand/panel.js';
import { openBrandConsole } from './admin/brands.js';
import { openBatch, onBatchDownloadProgress } from './hosts/batch.js';
import { openUsersConsole } from './admin/users.js';
import { bpStatsTemizle } from './brand/stats.js';
import { bpLoadQuotes, bpQuotesTemizle, bpOpenQuote } from './brand/quotes.js';
import { openPriceCreate, openPriceRequests } from './brand/price-requests.js';
import { openAdminUpload, listenAdminDrops, reloadUploadCollections } from './admin/upload.js';
import { openBulkUpload } from './admin/bulk.js';
import { loadWorkspace, orderedProjectItems, batchSelection, workspaceEmpty, updateRailCounts } from './workspace/core.js';
import { showWorkspaceView, drawWorkspaceChrome, readOtherCatalogsAgain } from './workspace/views.js';
import { openProjectPicker } from './workspace/modals.js';

export const LINK_CHECK_MS = 15000;
const OFFLINE_NOTHING_TO_OPEN = 'Sunucuya şu anda bağlanılamıyor ve bu bilgisayarda açılabilecek bir marka kopyası yok. '
  + 'Bağlantı gelince e-posta kodunuzla giriş yapın.';
// How the back end's warning begins when the start stayed offline because
// another copy of the program holds the session's renewal (the server
// answers); and what the card says then when nothing here can be opened.
export const OTHER_COPY_RENEWS = 'Oturum yenilenemedi: başka bir kopya oturumu yeniliyor';
const OTHER_COPY_NOTHING_TO_OPEN = 'Oturum yenilenemedi: programın bu bilgisayarda açık olan başka bir kopyası oturumu '
  + 'yeniliyor ve bitirmedi (durdurulmuş ya da yavaşlamış olabilir); bu bilgisayarda açılabilecek bir marka kopyası da '
  + 'yok. O kopya bitirince yeniden deneyin.';

let linkTimer = null;

// ---- wiring ----

const SCREENS = {
  // The sign-in hands over to the application.
  enterApp,
  // The platform role, the onboarding and the brand choice (auth/).
  applyRole,
  pendingOnboarding,
  runOnboarding,
  showBrandPick,
  pickBrand,
  openJoinPane,
  openJoinForm,
  loadInviteStrip,
  checkMembershipUpdates,
  syncMembershipPolling,
  stopMembershipPolling,
  refreshMemberships,
  // The administrators' brand registry and users consoles (admin/).
  openBrandConsole,
  openUsersConsole,
  // Signing out: the brand choice's and the settings window's button.
  logout: bpLogout,
  // The brand entry and the catalogue (library/).
  enterBrandWithSplash,
  enterCatalog,
  selectBrand,
  syncBrand,
  showBrandSplash,
  hideBrandSplash,
  applyBrandTheme,
  applyBrandIdentity,
  paintBrandCard,
  brandLogoSrc,
  fromBackend,
  readProducts,
  reloadCollections,
  // Every brand's products the user may open and the catalogues never
  // brought to this computer (the batch transfer, the project view's items
  // of other brands), whether a brand's catalogue is on this computer, and
  // the end of a brand's synchronisation that is running.
  catalogStanding,
  catalogHere,
  catalogSettled,
  goHome,
  goCollection,
  // The collection heroes' addresses, and a replaced hero shown at once
  // (the collections console).
  heroSrc,
  heroChanged,
  // Opens a product in the catalogue (the assistant's result cards), and a
  // product's first picture as the grid's cards resolve it.
  selectProduct,
  productPicture: (p) => resolveImage(p, 0),
  currentVariant,
  refreshCacheDir,
  // The library follows a change of the target host.
  hostChanged: followHost,
  // The brand panel (brand/): the button's rule for the selected brand, the
  // pending dot, and the window for the screens that open it on a tab.
  applyBrandRole,
  refreshPendingBadge,
  bpOpen,
  bpTab,
  bpClosePanel,
  bpSetPreviousBrand,
  bpStatsTemizle,
  bpTemizleListeler,
  // The panel's quote tab and the price request windows (brand/).
  bpLoadQuotes,
  bpQuotesTemizle,
  bpOpenQuote,
  openPriceCreate,
  openPriceRequests,
  // The administrators' product upload window (admin/): opened by its button,
  // its drop area fed by the window's drag events once an administrator is
  // in, its collection list reloaded after the collections console changed it.
  openAdminUpload,
  listenAdminDrops,
  reloadUploadCollections,
  // The bulk upload window, opened from the upload window's "Toplu yükleme…".
  bulkAdmin: openBulkUpload,
  // The host link and the download progress (hosts/).
  checkLink,
  recheckLink,
  startLinkCheck,
  onDownloadProgress(e) {
    onDownloadProgress(e);
    onBatchDownloadProgress(e);
  },
  // The batch transfer window, opened from the project toolbar.
  openBatch,
  // The settings window (shell/) and the sections the areas fill in it.
  openSettings,
  cacheSettingsOpened: openCacheSettings,
  diagnosticsOpened: openDiagnostics,
  // The diagnostics report read in plain Turkish, for every screen that shows one.
  summarizeMaxDiag,
  renderMaxDiag,
  // The automatic check after entering the application; not awaited.
  checkAppUpdate() {
    checkAppUpdate(false);
  },
  // The check the user asks for (the legal step this version cannot complete).
  checkAppUpdateNow() {
    return checkAppUpdate(true);
  },
  onUpdateProgress(p) {
    onUpdateProgress(p);
  },
  // The workspace (workspace/): the load after a brand opens, its views, the
  // project picker, and what the batch transfer and the price request read.
  loadWorkspace,
  showWorkspaceView,
  // The project's cards read the other catalogues again after an export.
  readOtherCatalogsAgain,
  openProjectPicker,
  orderedProjectItems,
  batchSelection: () => batchSelection,
  workspaceEmpty,
};

export function wire() {
  for (const [name, fn] of Object.entries(SCREENS)) register(name, fn);
  // The workspace's rail counts follow every drawing of the rail, its grid
  // head, tabs, toolbar and project list every drawing of the home page and
  // the grid.
  Object.assign(views, {
    buildRail() { buildRail(); updateRailCounts(); },
    buildHome() { buildHome(); drawWorkspaceChrome(); },
    buildGrid() { buildGrid(); drawWorkspaceChrome(); },
    buildPanel,
    applyBrandHeader,
  });
  // The panel's send and file buttons run the hosts' transfer.
  Object.assign(hostHooks, {
    transferSku,
    progressNode: transferNode,
    send: (p) => runImport(p),
    fetchModel: (p, v, line) => runEnsureModel(p, line || null),
    maxRenderer: () => G.lastMaxRenderer,
    importLabel,
    downloadBar,
    modelState: panelModelState,
  });
}

// ---- the start ----

// The curtain's watchdog: a boot that gets no answer ends on the sign-in
// card's error line.
export function watchBoot() {
  startWatchdog(() => bootError('Uygulama başlatılamadı — yanıt gelmedi.', true));
}

// The error of a failed boot step on the sign-in card, without the e-mail
// step.
function bootError(message, retry) {
  endBoot();
  showAuthError(message, { retry });
  $('#authStepEmail').hidden = true;
}

// Feature switches, read at every online entry. The last switches read
// are kept on this computer: a start without the network shows what the
// page showed when it was last online (as a page whose network drops later
// keeps them), not a side bar missing its rows.
const FEATURES_KEY = 'tarn.features';
function showFeatures() {
  document.documentElement.dataset.brandApplications = String(features.brand_applications);
  document.documentElement.dataset.priceQuotes = String(features.price_quotes);
}
async function readFeatures() {
  setAllFeatures(features, false);
  try {
    readFeatureRows(features, await invoke('app_features'));
    try {
      localStorage.setItem(FEATURES_KEY, JSON.stringify(Object.entries(features).map(([name, enabled]) => ({ name, enabled }))));
    } catch {
      // kept for the next offline start only
    }
  } catch (e) {
    setAllFeatures(features, false);
    toast('Özellik ayarları alınamadı', failureText(e));
  }
  showFeatures();
}
function knownFeatures() {
  try {
    readFeatureRows(features, JSON.parse(localStorage.getItem(FEATURES_KEY) ?? 'null'));
  } catch {
    setAllFeatures(features, false);
  }
  showFeatures();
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
  // The legal step accepted over the application (a page that started
  // offline, or lost its connection, or whose session was renewed): it goes
  // online where it stands.
  if (G.legalOverApp && reply.mode === 'online') {
    G.legalOverApp = false;
    $('#auth').hidden = true;
    await becomeOnline(reply, { afterAcceptance: true });
    return;
  }
  G.MODE = reply.mode;
  $('#auth').hidden = true;
  $('#auth').classList.remove('still');
  state.user = reply.user ?? null;
  // Offline because another copy holds the renewal: said once it is known
  // whether anything here opens (it says the copies here are worked with).
  const otherCopy = G.MODE === 'offline' && String(reply.warning ?? '').startsWith(OTHER_COPY_RENEWS);
  if (reply.warning && !otherCopy) toast('Bazı bilgiler alınamadı', reply.warning);

  if (G.MODE === 'online') {
    await readFeatures();
    state.brands = Array.isArray(reply.brands) ? reply.brands : [];
    state.memberships = Array.isArray(reply.memberships) ? reply.memberships : [];
    state.brandListFailure = brandListFailure(reply.warning);
    await open('applyRole', reply.role);
    const profile = await open('pendingOnboarding');
    if (profile) await open('runOnboarding', profile);
    if (state.brands.length === 0) {
      open('showBrandPick', null);
      endBoot();
      return;
    }
    const saved = await savedBrand();
    if (state.brands.length > 1) {
      open('showBrandPick', saved);
      endBoot();
    } else {
      const only = state.brands[0].slug;
      await open('enterBrandWithSplash', only, { skipSave: only === saved });
    }
    open('checkAppUpdate');
  } else {
    knownFeatures();
    state.brands = Array.isArray(reply.brands) ? reply.brands : [];
    // Offline no role is applied (that asks the backend): the plug-ins'
    // session hook runs here, so their badge and mandatory-update notice
    // come from the local copy before Tarn Plugins is opened.
    pluginsSession();
    const saved = await savedBrand();
    if (!saved && state.brands.length === 0) {
      // Nothing of this computer's to open, and no connection to sign in:
      // the card says so rather than standing bare.
      endBoot();
      showAuth();
      // Another copy holding the renewal is no lost connection: trying
      // again once it is done opens the program.
      if (otherCopy) showAuthError(OTHER_COPY_NOTHING_TO_OPEN, { retry: true });
      else showAuthNotice(OFFLINE_NOTHING_TO_OPEN);
      return;
    }
    if (otherCopy) toast('Bazı bilgiler alınamadı', reply.warning);
    $('#netState').textContent = 'çevrimdışı';
    if (state.brands.length > 1) {
      open('showBrandPick', saved);
      endBoot();
    } else {
      const brand = state.brands.find((b) => b.slug === saved) || state.brands[0] || {
        id: saved, slug: saved, name: saved.toUpperCase(), logo_url: null, theme: {}, renderer: '',
        units: 'cm', catalog_version: '', membership_role: 'architect',
      };
      state.brand = brand;
      if (brand.theme && typeof brand.theme === 'object') open('applyBrandTheme', brand);
      open('applyBrandIdentity', brand);
      try {
        const products = await invoke('catalog_read', { brand: brand.slug });
        state.products = Array.isArray(products) ? products.map((p) => open('fromBackend', p)) : [];
      } catch {
        state.products = [];
      }
      // Nothing is fetched offline: without its catalogue here the screens
      // say so instead of calling the brand empty.
      if (state.products.length === 0 && !(await open('catalogHere', brand.slug))) state.catalogUnfetched = brand.slug;
      await open('reloadCollections', brand.slug);
      views.applyBrandHeader();
      render();
      endBoot('app');
    }
    // The session could not be renewed: once the backend answers again,
    // the page goes online where it stands.
    waitForConnection('session', retryOnline);
  }

  startLinkCheck({ entry: false });
}

// Offline since the start: asks again how the session stands. Online, the
// page becomes what an online start would have made it (the switches, the
// brand list, the role), keeping the open brand and screen, and fetches the
// open brand's catalogue again; still out of reach, it waits again. A
// session that has ended ends as the session watch ends it. A new legal text
// waiting for the user's acceptance gets the legal step first, as an online
// start does (the back end sends nothing queued before it is accepted); once
// accepted the page goes online where it stands.
async function retryOnline() {
  if (G.MODE !== 'offline') return;
  let reply;
  try {
    reply = await invoke('auth_status');
  } catch {
    reply = null;
  }
  if (G.MODE !== 'offline') return;
  const mode = reply && reply.mode;
  if (mode === 'online') await becomeOnline(reply);
  else if (mode === 'login') sessionEnded(reply.notice);
  else if (mode === 'legal') showLegalOverApp();
  else waitForConnection('session', retryOnline);
}

// `afterAcceptance`: the legal texts were accepted just now; the workspace's
// answer must come from a load begun after it (one in flight began before,
// while what waited was still held back).
async function becomeOnline(reply, { afterAcceptance = false } = {}) {
  G.MODE = 'online';
  if (reply.user) state.user = reply.user;
  $('#netState').textContent = '';
  if (reply.warning) toast('Bazı bilgiler alınamadı', reply.warning);
  await readFeatures();
  state.brands = Array.isArray(reply.brands) ? reply.brands : [];
  state.memberships = Array.isArray(reply.memberships) ? reply.memberships : [];
  await open('applyRole', reply.role);
  // The open brand's record as the list has it now (colours, logo, version).
  const brand = state.brand && state.brands.find((b) => b.slug === state.brand.slug);
  if (state.brand && !brand) {
    // Its access ended (or the brand went) while the page was offline: an
    // online start would not open it, so the page leaves it for the choice
    // of the brands the user has now, as when the open brand is deleted.
    toast('Marka erişimi yok', `${state.brand.name ?? state.brand.slug} artık erişebildiğiniz markalar arasında değil.`);
    forgetConnectionWait('catalog');
    state.brand = null;
    state.products = [];
    state.collections = [];
    open('applyBrandTheme', null);
    open('applyBrandIdentity', null);
    open('showBrandPick', null);
  } else if (brand && brand !== state.brand) {
    state.brand = brand;
    if (brand.theme && typeof brand.theme === 'object') open('applyBrandTheme', brand);
    open('applyBrandIdentity', brand);
    // The role at the brand as the record has it now (the role above was
    // applied with the record of the offline start).
    open('applyBrandRole');
  }
  views.applyBrandHeader();
  $('#brandSwitchBtn').hidden = false;
  if (!$('#brandPick').hidden) open('showBrandPick', state.brand ? state.brand.slug : await savedBrand());
  if (state.brand) {
    render();
    syncBrand(state.brand.slug);
    open('loadWorkspace', afterAcceptance ? { since: Number.MAX_SAFE_INTEGER } : {}).catch(() => {});
  }
  open('checkAppUpdate');
}

function pluginsSession() {
  const plugins = window.tarnPlugins;
  if (plugins && typeof plugins.onSession === 'function') {
    Promise.resolve().then(() => plugins.onSession()).catch((e) => console.error(e));
  }
}

// The host link and the download folder's label, checked when the
// application is entered and then every 15 seconds. A user who had no brand
// at the start gets here through the first brand entry (an approved
// application, an accepted invitation). Every later brand entry checks the
// link anew, showing its checking state until the answer; `entry` false (the
// end of the sign-in) only starts the checks when they are not running.
export function startLinkCheck({ entry = true } = {}) {
  if (linkTimer === null) {
    open('refreshCacheDir');
    open('checkLink');
  } else if (entry) {
    clearInterval(linkTimer);
    open('recheckLink');
  } else {
    return;
  }
  linkTimer = setInterval(() => open('checkLink'), LINK_CHECK_MS);
}

// The start's renewal kept its new token in memory only (the keyring did
// not keep it): said at once, as the next start will ask for a code.
function sessionNote(reply) {
  sessionNotKept(reply.session_note);
}

export async function boot() {
  setupWindowControls();
  // Both asked at once: the first screen waits for the session's state only,
  // the version fills in the footer when it comes.
  const status = invoke('auth_status');
  status.catch(() => {});
  invoke('app_version').then((v) => (typeof v === 'string' && v ? v : 'dev'), () => 'dev').then((v) => {
    G.APP_VERSION = v;
    $('#footBridge').textContent = (IN_APP ? 'dosya kuyruğu' : 'tarayıcı önizleme') + ' · v' + v;
  });

  if (IN_APP && events) {
    events.listen('download-progress', (e) => open('onDownloadProgress', e.payload));
    events.listen('update-progress', (e) => open('onUpdateProgress', e.payload));
    events.listen('catalog-warning', (e) => {
      const p = e.payload || {};
      toast('Katalog uyarısı', typeof p.message === 'string' ? p.message : undefined);
    });
  }
  setupSessionWatch();
  watchConnection();

  let reply;
  try {
    reply = await status;
  } catch (e) {
    bootError('Oturum durumu okunamadı: ' + failureText(e), true);
    return;
  }
  const mode = reply && reply.mode;
  if (mode === 'unconfigured') {
    bootError('Backend yapılandırması okunamadı. Bu kurulum kullanılamaz — Brivanelle ile iletişime geçin.', false);
  } else if (mode === 'login') {
    endBoot();
    showAuth();
    showAuthNotice(reply.notice);
    $('#authEmail').focus();
  } else if (mode === 'legal') {
    endBoot();
    showLegalStep({ returning: reply.returning === true });
    sessionNote(reply);
  } else if (mode === 'online' || mode === 'offline') {
    try {
      await enterApp(reply);
    } catch (e) {
      bootError('Kütüphane açılamadı: ' + failureText(e), true);
    }
    sessionNote(reply);
  } else {
    bootError('Oturum durumu okunamadı: ' + failureText('beklenmeyen yanıt'), true);
  }
}

export { TRANSPORT };
