// The page's global values, reset only by reloading the page.
import { initialFeatures } from './helpers.js';

export const TARN_LOGO = 'assets/img/brand/tarn-logo-mark.png';
export const RENDERER_LABEL = Object.freeze({ corona: 'Corona', vray: 'V-Ray' });

// Values that change (an ES module binding cannot be assigned from another
// module, so they live on one object): the application mode, the version and
// the renderer of the 3ds Max scene; `legalOverApp` while the legal step
// stands over the application (a new legal text met when the connection
// came back or the session was renewed).
export const G = { MODE: 'login', APP_VERSION: 'dev', lastMaxRenderer: null, legalOverApp: false };

// The feature switches, both off until the online entry.
export const features = initialFeatures();

export const state = {
  view: 'home',
  collection: 'all',
  category: 'all',
  q: '',
  projectId: null,
  projectListMode: 'active',
  selected: null,
  brand: null,
  brands: [],
  memberships: [],
  // Why the brand list could not be read at sign-in (words), or null.
  brandListFailure: null,
  products: [],
  collections: [],
  user: null,
  role: 'user',
  maxPid: null,
  host: 'max',
  skpPid: null,
  onlySketchup: false,
  catalogLoading: false,
  // The slug of the brand whose catalogue is neither on this computer nor
  // fetched by the last synchronisation.
  catalogUnfetched: null,
  workspace: {
    projects: [], items: [], favorites: [], source: null, cachedAt: null, warning: null, pendingCount: 0,
    conflictRevision: null,
  },
};

// Whether nothing of the active brand's catalogue is on this computer: it was
// never brought here (or its file was lost) and the last synchronisation
// could not fetch it, so its screens can tell nothing of what it holds.
export function activeCatalogAbsent() {
  return !!state.brand && state.catalogUnfetched === state.brand.slug && state.products.length === 0;
}
