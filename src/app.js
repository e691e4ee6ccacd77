// The page's script: the frame, the sign-in screens
// and the boot, as native ES modules under app/. The other
// scripts of the page reach the frame through `window.tarn`.
import * as frame from './app/frame.js';
import { G, state, features, TARN_LOGO, RENDERER_LABEL } from './app/state.js';
import { setupAuth, showAuth, showLegalStep, showAuthError, btnBusy } from './app/auth.js';
import { boot, enterApp, endBoot, startWatchdog } from './app/boot.js';
import { screens } from './app/screens.js';
import { views } from './app/views.js';
import { setupLibrary } from './app/library.js';
import { setupPeek } from './app/peek.js';
import { setupBrandControls } from './app/brand.js';
import { setupHostLink } from './app/hostlink.js';
import { setupOnboarding } from './app/onboarding.js';
import { setupBrandPick } from './app/brandpick.js';
import { setupJoin } from './app/join.js';
import { setupUpdate, checkAppUpdate, installAppUpdate } from './app/update.js';

startWatchdog();
frame.setupFrame();
setupAuth();
setupLibrary();
setupPeek();
setupBrandControls();
setupHostLink();
setupOnboarding();
setupBrandPick();
setupJoin();
setupUpdate();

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
