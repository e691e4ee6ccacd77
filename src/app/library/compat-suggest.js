// Compatible suggestions: which products of the brand go with the open one
// (same collection, shared colours and materials, complementary categories).
// Pure logic over the products in memory; no DOM, no network.

export const SCORE = Object.freeze({
  collection: 5, color: 2, colorMax: 4, family: 1, material: 2, materialMax: 4,
  complementFirst: 3, complement: 2, sameCategory: -4,
});
export const MIN_SCORE = 4;
export const LIMIT = 8;

// The matching key of a text. Keys are kept: a brand's texts repeat (a few
// hundred collections, categories, colours and materials over all its
// products), and the strip scores every product at each opening.
const folded = new Map();
const FOLD_KEEP = 50000;
export function fold(text) {
  const s = String(text ?? '');
  let key = folded.get(s);
  if (key !== undefined) return key;
  key = s
    .toLocaleLowerCase('tr-TR')
    .replace(/ı/g, 'i')
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (folded.size >= FOLD_KEEP) folded.clear();
  folded.set(s, key);
  return key;
}

const list = (v) => (Array.isArray(v) ? v : []);

function target(text) {
  const s = String(text ?? '');
  const at = s.indexOf('/');
  return at < 0 ? { cat: fold(s), sub: '' } : { cat: fold(s.slice(0, at)), sub: fold(s.slice(at + 1)) };
}

// The table with its keys and targets reduced to matching keys.
export function compileMap(map) {
  const out = new Map();
  if (!map || typeof map !== 'object') return out;
  for (const [key, targets] of Object.entries(map)) {
    const k = target(key);
    out.set(k.sub ? `${k.cat}/${k.sub}` : k.cat, list(targets).map(target));
  }
  return out;
}

function targetsOf(p, compiled) {
  const cat = fold(p.category);
  const sub = fold(p.subcategory);
  if (sub && compiled.has(`${cat}/${sub}`)) return compiled.get(`${cat}/${sub}`);
  return compiled.get(cat) || [];
}

function complementRank(c, targets) {
  const cat = fold(c.category);
  const sub = fold(c.subcategory);
  return targets.findIndex((t) => t.cat === cat && (!t.sub || t.sub === sub));
}

export function sameCategory(a, b) {
  const ca = fold(a.category);
  if (!ca || ca !== fold(b.category)) return false;
  const sa = fold(a.subcategory);
  const sb = fold(b.subcategory);
  return sa && sb ? sa === sb : true;
}

function shared(candidateValues, openValues) {
  const keys = new Set(list(openValues).map(fold));
  const seen = new Set();
  const out = [];
  for (const v of list(candidateValues)) {
    const k = fold(v);
    if (seen.has(k)) continue;
    seen.add(k);
    if (keys.has(k)) out.push(v);
  }
  return out;
}

// `ctx`: { targets, colorFamily(name) → family or null }.
export function score(open, c, ctx = {}) {
  const targets = ctx.targets || [];
  const family = ctx.colorFamily || (() => null);
  let total = 0;
  const parts = [];
  if (open.collection && fold(open.collection) === fold(c.collection)) {
    total += SCORE.collection;
    parts.push('Aynı koleksiyon');
  }
  const colors = shared(c.colors, open.colors);
  total += Math.min(colors.length * SCORE.color, SCORE.colorMax);
  const sharedKeys = new Set(colors.map(fold));
  const openFamilies = new Set(list(open.colors).map(family).filter(Boolean));
  if (list(c.colors).some((x) => !sharedKeys.has(fold(x)) && openFamilies.has(family(x)))) total += SCORE.family;
  const materials = shared(c.materials, open.materials);
  total += Math.min(materials.length * SCORE.material, SCORE.materialMax);
  const rank = complementRank(c, targets);
  if (rank === 0) total += SCORE.complementFirst;
  else if (rank > 0) total += SCORE.complement;
  if (sameCategory(open, c)) total += SCORE.sameCategory;
  for (const x of [...materials, ...colors]) {
    if (parts.length >= 2) break;
    parts.push(x);
  }
  const reason = parts.length ? parts.join(' · ') : (rank >= 0 ? 'Tamamlayıcı' : '');
  return { total, reason };
}

const byName = new Intl.Collator('tr', { numeric: true });

// `opts`: { compiled | map, colorFamily, collectionOrder }. The best LIMIT
// entries in order, as a stable sort of all of them would give, without
// sorting the whole brand.
export function suggest(open, products, opts = {}) {
  const compiled = opts.compiled || compileMap(opts.map);
  const families = new Map();
  const family = opts.colorFamily
    ? (name) => {
      if (!families.has(name)) families.set(name, opts.colorFamily(name));
      return families.get(name);
    }
    : undefined;
  const ctx = { targets: targetsOf(open, compiled), colorFamily: family };
  const order = new Map();
  list(opts.collectionOrder).forEach((name, i) => { if (!order.has(name)) order.set(name, i); });
  const pos = (name) => (order.has(name) ? order.get(name) : Infinity);
  const before = (a, b) => (b.total - a.total)
    || (pos(a.product.collection) - pos(b.product.collection))
    || byName.compare(String(a.product.name), String(b.product.name));
  const best = [];
  for (const product of list(products)) {
    if (!product || product.id === open.id) continue;
    const e = { product, ...score(open, product, ctx) };
    if (e.total < MIN_SCORE) continue;
    if (best.length === LIMIT && before(e, best[LIMIT - 1]) >= 0) continue;
    let at = best.length;
    while (at > 0 && before(e, best[at - 1]) < 0) at -= 1;
    best.splice(at, 0, e);
    if (best.length > LIMIT) best.pop();
  }
  return best;
}
