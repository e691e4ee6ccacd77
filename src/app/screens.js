// The screens that the boot and the sign-in hand over to, reached through
// the `screens` object, so the boot needs none of their modules. Entries
// that other modules own are set by those modules when they load.
import { $ } from './frame.js';
import { state } from './state.js';
import { pendingOnboarding, runOnboarding } from './onboarding.js';
import {
  showBrandPick, pickBrand, checkMembershipUpdates, syncMembershipPolling, stopMembershipPolling, brandLogoSrc,
} from './brandpick.js';
import { refreshMemberships, openJoinForm, openJoinPane, loadInviteStrip } from './join.js';
import { checkAppUpdate, onUpdateProgress } from './update.js';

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

  // Filled by the modules that own them: brand.js (the brand entry and the
  // catalogue), hostlink.js (the link check and the download progress),
  // cachedir.js (the download folder).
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
