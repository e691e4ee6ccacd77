// Where a project item whose product is in no local catalogue may be, by one
// rule for every screen that says it (the project cards, the batch window)
// and the same as the exports' (item_may_be_in): brand names compared as
// the back end compares them, the brand a stored name names, the catalogues
// never brought to this computer. Pure, so node:test loads it.
import { nameKey, sameName } from './helpers.js';

const list = (v) => (Array.isArray(v) ? v : []);

// What a line that stands for a catalogue says when it was never brought to
// this computer (the rail's foot, the project's placeholder cards, the batch
// window's rows); a catalogue brought here without products is here.
export const CATALOG_ABSENT_TEXT = 'Katalog bu bilgisayarda yok';

// Whether two brand names are one for a reader, by the rule the back end
// uses (same_name_folded), so that the cards and the exports take a stored
// name for the same brand.
export const sameBrandName = sameName;
// The brand name a project item was stored with, '' for none (or only
// white space).
const storedBrandName = (item) => (typeof item.snapshot_brand === 'string' ? nameKey(item.snapshot_brand) : '');

// Whether `name` is the brand's name, or one it bore before as this
// computer saw it (`formerNames`: slug → names, brand_former_names): an
// item keeps the name its brand had when it was added.
function brandBears(brand, name, formerNames) {
  if (sameBrandName(brand.name, name)) return true;
  const before = formerNames instanceof Map ? formerNames.get(brand.slug) : null;
  return Array.isArray(before) && before.some((n) => sameBrandName(n, name));
}

// The brand of the user's list in whose catalogue a project item's product
// lies when it is not among the active brand's products, or null (no access,
// or removed). `located` maps product ids to the slugs of the other brands'
// local catalogues; a brand whose catalogue was never brought to this
// computer (`absentSlugs`) is taken by the brand name the item was stored
// with.
export function itemBrandElsewhere(item, { brands, activeSlug, located, absentSlugs, formerNames }) {
  const mine = list(brands).filter((b) => b && typeof b.slug === 'string' && b.slug !== activeSlug);
  const slug = located.get(item.product_id);
  if (slug) return mine.find((b) => b.slug === slug) || null;
  const name = storedBrandName(item);
  if (!name) return null;
  return mine.find((b) => absentSlugs.has(b.slug) && brandBears(b, name, formerNames)) || null;
}

// The brands of the user's list whose catalogue is not on this computer
// (never brought here; `absentSlugs`, the open brand's included when its own
// is not here either) that may hold a project item found in no local
// catalogue, as the exports decide it (item_may_be_in): the brand its stored
// name names (now or before a rename); none when that name is no brand of
// the list (the item is of a brand the user has no access to); any of them
// when the item was stored without a brand name. A catalogue brought here
// without products is here: a brand with no product holds none of the items.
export function itemAbsentCatalogs(item, { brands, located, absentSlugs, formerNames }) {
  if (located.has(item.product_id)) return [];
  const mine = list(brands).filter((b) => b && typeof b.slug === 'string');
  const name = storedBrandName(item);
  const candidates = name ? mine.filter((b) => brandBears(b, name, formerNames)) : mine;
  return candidates.filter((b) => absentSlugs.has(b.slug));
}

// The brand name an item found in no local catalogue was stored with, when
// it names no brand of the user's list (now or before a rename): the item
// is of a brand the user has no access to. Null otherwise (a brand of hers,
// or no name).
export function itemBrandOutOfReach(item, { brands, formerNames }) {
  const name = storedBrandName(item);
  if (!name) return null;
  return list(brands).some((b) => b && typeof b.slug === 'string' && brandBears(b, name, formerNames)) ? null : name;
}

// What a screen says of such an item.
export const noBrandAccessText = (name) => `${name} markasına erişiminiz yok`;

// `brand_former_names` as the rule above takes it (slug → names); empty
// when it cannot be read.
export function formerNamesOf(reply) {
  const out = new Map();
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return out;
  for (const [slug, names] of Object.entries(reply)) {
    if (Array.isArray(names)) out.set(slug, names.filter((n) => typeof n === 'string'));
  }
  return out;
}
