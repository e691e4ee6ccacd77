// The page's script: the frame, the screens of every area and the boot, as
// native ES modules under app/. The other scripts of the page reach the frame
// through `window.tarn`.
import * as frame from './app/frame/frame.js';
import { G, state, features, TARN_LOGO, RENDERER_LABEL } from './app/frame/state.js';
import { screens } from './app/frame/router.js';
import { views } from './app/frame/views.js';
import { endBoot } from './app/frame/curtain.js';
import { setupFileDialog } from './app/frame/file-dialog.js';
import { wire, watchBoot, boot, enterApp } from './app/boot.js';
import { setupAuth, showAuth, showLegalStep, showAuthError, btnBusy } from './app/auth/signin.js';
import { setupOnboarding } from './app/auth/onboarding.js';
import { setupBrandPick } from './app/auth/brandpick.js';
import { setupJoin } from './app/auth/join.js';
import { setupLibrary } from './app/library/library.js';
import { setupPeek } from './app/library/peek.js';
import { setupBrandControls } from './app/library/brand-entry.js';
import { setupHostLink } from './app/hosts/hostlink.js';
import { setupBatch } from './app/hosts/batch.js';
import { setupUpdate, checkAppUpdate, installAppUpdate } from './app/shell/update.js';
import { setupSettings } from './app/shell/settings.js';
import { setupCacheSettings } from './app/library/cachedir.js';
import { setupDiagnostics } from './app/hosts/diagnostics.js';
import { setupBrandConsole } from './app/admin/brands.js';
import { setupUsersConsole } from './app/admin/users.js';
import { setupProdAdmin } from './app/admin/products.js';
import { setupVariantAdmin } from './app/admin/variants.js';
import { setupProductHealth } from './app/admin/health.js';
import { setupBrandPanel } from './app/brand/panel.js';
import { setupAdminUpload } from './app/admin/upload.js';
import { setupBulkUpload } from './app/admin/bulk.js';
import { setupCollAdmin } from './app/admin/collections.js';
import { setupWorkspace } from './app/workspace/views.js';
import { setupPlugins } from './app/plugins/plugins.js';
import { setupPluginAdmin } from './app/plugins/plugin-admin.js';
import { setupSupport } from './app/support/support.js';
import { setupProjectExport } from './app/workspace/export.js';
import { setupPriceQuotes } from './app/brand/price-requests.js';
import { setupPresentation } from './app/exports/presentation.js';
import { setupAssistant } from './app/assistant/assistant.js';

watchBoot();
wire();
frame.setupFrame();
setupFileDialog();
setupAuth();
setupLibrary();
setupPeek();
setupBrandControls();
setupHostLink();
setupBatch();
setupOnboarding();
setupBrandPick();
setupJoin();
setupUpdate();
setupSettings();
setupCacheSettings();
setupDiagnostics();
setupBrandConsole();
setupUsersConsole();
setupProdAdmin();
setupVariantAdmin();
setupProductHealth();
setupBrandPanel();
setupAdminUpload();
setupBulkUpload();
setupCollAdmin();
setupWorkspace();
setupPlugins();
setupPluginAdmin();
setupSupport();
setupProjectExport();
setupPriceQuotes();
setupPresentation();
setupAssistant();

window.tarn = Object.freeze({
  invoke: frame.invoke,
  fileSrc: frame.fileSrc,
  openModal: frame.openModal,
  closeModal: frame.closeModal,
  isModalOpen: frame.isModalOpen,
  askConfirm: frame.askConfirm,
  showNotice: frame.showNotice,
  toast: frame.toast,
  render: frame.render,
  fold: frame.fold,
  state,
  features,
  get MODE() { return G.MODE; },
  get APP_VERSION() { return G.APP_VERSION; },
  TARN_LOGO,
  RENDERER_LABEL,
  enterApp,
  endBoot,
  showAuth,
  showLegalStep,
  showAuthError,
  btnBusy,
  screens,
  views,
  checkAppUpdate,
  installAppUpdate,
});

boot();
