// Where a project item whose product is in no local catalogue may be, by one
// rule for every screen that says it (the project cards, the batch window)
// and the same as the exports' (item_catalog_absent): the brand an item's
// product is of, told by the local catalogues and the service's own product
// rows, the catalogues never brought to this computer. Pure, so node:test loads it.
import { sameName } from './helpers.js';

const list = (v) => (Array.isArray(v) ? v : []);

// What a line that stands for a catalogue says when it was never brought to
// this computer (the rail's foot, the project's placeholder cards, the batch
// window's rows); a catalogue brought here without products is here.
export const CATALOG_ABSENT_TEXT = 'Katalog bu bilgisayarda yok';

// Whether two brand names are one for a reader, by the rule the back end
// uses (same_name_folded).
export const sameBrandName = sameName;

// What the hosted service says of the products no local catalogue holds
// (item_brand_origins, what it said last when it cannot be asked now): `of`
// maps a product to the slug of the user's brand that holds it, or to null
// when it is out of her reach (the service did not answer for it, or it is
// of a brand not in her list); a product not in `of` cannot be told here.
// An item's brand is told by its product, never by the name stored with it.
export const UNKNOWN_ORIGINS = Object.freeze({ known: false, of: new Map() });
const originOf = (item, origins) => {
  const of = origins && origins.of instanceof Map ? origins.of : null;
  return of && of.has(item.product_id) ? of.get(item.product_id) : undefined;
};

// The brand of the user's list in whose catalogue a project item's product
// lies when it is not among the active brand's products, or null (no access,
// or removed, or not known here). `located` maps product ids to the slugs of
// the other brands' local catalogues; for a product none holds, the brand
// the service names for it, when its catalogue was never brought here
// (`absentSlugs`).
export function itemBrandElsewhere(item, { brands, activeSlug, located, absentSlugs, origins }) {
  const mine = list(brands).filter((b) => b && typeof b.slug === 'string' && b.slug !== activeSlug);
  const slug = located.get(item.product_id);
  if (slug) return mine.find((b) => b.slug === slug) || null;
  const origin = originOf(item, origins);
  if (!origin) return null;
  return mine.find((b) => absentSlugs.has(b.slug) && b.slug === origin) || null;
}

// The brands of the user's list whose catalogue is not on this computer
// (`absentSlugs`, the open brand's included when its own is not here either)
// that may hold a project item found in no local catalogue, as the exports
// decide it (item_catalog_absent): the brand the service names for its
// product; none when the service did not answer for it (out of her reach);
// any of them when the service could not be asked. A catalogue brought here
// without products is here: a brand with no product holds none of the items.
export function itemAbsentCatalogs(item, { brands, located, absentSlugs, origins }) {
  if (located.has(item.product_id)) return [];
  const mine = list(brands).filter((b) => b && typeof b.slug === 'string' && absentSlugs.has(b.slug));
  const origin = originOf(item, origins);
  if (origin === undefined) return mine;
  return origin ? mine.filter((b) => b.slug === origin) : [];
}

// A product the service does not show her (withdrawn, or of a brand not in
// her list) cannot be told apart here, and the name an item was stored with
// is its words, not its brand: no screen names a brand as out of her reach
// by it; such an item says only that no catalogue of hers holds it.

// `item_brand_origins` as the rule above takes it; not known when it cannot
// be read.
export function originsOf(reply) {
  if (!reply || typeof reply !== 'object') return UNKNOWN_ORIGINS;
  const of = new Map();
  if (reply.of && typeof reply.of === 'object' && !Array.isArray(reply.of)) {
    for (const [id, slug] of Object.entries(reply.of)) of.set(id, typeof slug === 'string' ? slug : null);
  }
  return { known: reply.known === true, of };
}
