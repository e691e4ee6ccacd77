// Which of a project's items a price request can ask a price for, by what
// this computer knows: the user's brands and memberships, and the products
// of the catalogues here (`located`: product id → the slug of the brand whose
// catalogue holds it; `absentSlugs`: the brands whose catalogue was never
// brought here). A row is ticked when the window opens only when a price can
// be asked there; one that cannot is locked and says why; one this computer
// cannot decide is left unticked (or ticked, when its brand is the user's)
// with the words that say so. Where the service said which brand of hers
// holds a product no catalogue here holds (`origins`, item_brand_origins),
// the item is of that brand, whatever name it was stored with; one the
// service does not show her is out of reach, no brand named. Pure, so
// node:test loads it.
import { sameName, bpTarih } from '../frame/helpers.js';

const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : []);

function accessEnded(m, role, now) {
  if (!m || role === 'admin') return false;
  if (m.status === 'expired') return true;
  const t = m.expires_at ? Date.parse(m.expires_at) : NaN;
  return !Number.isNaN(t) && t <= now;
}

function endedWords(name, m) {
  const when = bpTarih(m.expires_at);
  return when ? `${name} markasına erişiminiz ${when} tarihinde sona erdi.` : `${name} markasına erişiminizin süresi doldu.`;
}

// Why a brand that is not among the user's brands cannot be asked, by its
// membership when there is one.
function noAccessWords(name, m, role, now) {
  if (accessEnded(m, role, now)) return endedWords(name, m);
  if (m && m.status === 'pending') return `${name} markasına erişiminiz henüz açılmadı.`;
  if (m && m.status === 'revoked') return `${name} markasına erişiminiz kaldırıldı.`;
  return `${name} markasına erişiminiz yok.`;
}

const asked = { ask: true, locked: false, why: '' };

// `item`: a project item (`product_id`, `snapshot_brand`); answers {ask, locked, why}.
export function priceItemStanding(item, { brands, memberships, role, located, absentSlugs, origins, now = Date.now() }) {
  const mine = list(brands).filter((b) => typeof b.slug === 'string' && b.slug);
  const membershipOf = (b) => list(memberships).find((m) => m.brand_id === b.id || (b.slug && m.slug === b.slug)) || null;
  const ended = (b) => {
    const m = membershipOf(b);
    return accessEnded(m, role, now) ? { ask: false, locked: true, why: endedWords(b.name, m) } : null;
  };
  const slug = located.get(item.product_id);
  if (slug) {
    const brand = mine.find((b) => b.slug === slug);
    return (brand && ended(brand)) || asked;
  }
  const stored = typeof item.snapshot_brand === 'string' ? item.snapshot_brand.trim() : '';
  const told = origins && origins.of instanceof Map && origins.of.has(item.product_id) ? origins.of.get(item.product_id) : undefined;
  if (told === null || (told && !mine.some((b) => b.slug === told))) {
    return { ask: false, locked: true, why: 'Katalog erişimi yok veya ürün kaldırıldı.' };
  }
  const brand = told ? mine.find((b) => b.slug === told) : stored ? mine.find((b) => sameName(b.name, stored)) : null;
  if (brand) {
    const refused = ended(brand);
    if (refused) return refused;
    if (absentSlugs.has(brand.slug)) {
      return { ...asked, why: `${brand.name} kataloğu bu bilgisayarda yok; ürünün katalogda durduğu denetlenemedi.` };
    }
    return { ask: false, locked: false, why: `Ürün bu bilgisayardaki ${brand.name} kataloğunda yok; katalogdan kaldırılmış olabilir.` };
  }
  // The brand it was stored with is none of the user's: no price can be
  // asked there. Without a stored brand it may lie in a catalogue of the
  // user's that is not here to say.
  if (stored) {
    const m = list(memberships).find((x) => sameName(x.name, stored)) || null;
    return { ask: false, locked: true, why: noAccessWords(stored, m, role, now) };
  }
  if (mine.some((b) => absentSlugs.has(b.slug))) {
    return { ask: false, locked: false, why: 'Ürünün markası bilinmiyor; bu bilgisayarda olmayan bir kataloğunuzda olabilir.' };
  }
  return { ask: false, locked: true, why: 'Ürünün markası bilinmiyor.' };
}

// The line over the rows: how many are ticked, and how many cannot be asked.
export function pickCountText(ticked, locked) {
  const head = `${ticked} kalem seçili`;
  return locked > 0 ? `${head} · ${locked} kalem için fiyat istenemez` : head;
}
