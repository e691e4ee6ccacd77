// Pure rules of the variant console and the product health panel: a
// variant's row text and state word, the renderers it has models for, the
// preselected renderer and the button labels, the health entries' lines and
// when an approval button is offered.
import { sizeText, trDateTime } from '../frame/helpers.js';
import { sameName } from './names.js';

export const RENDERERS = Object.freeze([['corona', 'Corona'], ['vray', 'V-Ray']]);

const label = (r) => (r === 'corona' ? 'Corona' : 'V-Ray');
const has = (v, k) => v && typeof v === 'object' && Object.prototype.hasOwnProperty.call(v, k);
export const rendererLabel = label;

export function variantStateWord(v) {
  if (v.is_active === true) return 'Aktif';
  if (v.health_status === 'blocked') return 'Engellendi';
  if (v.health_status === 'warning') return 'Uyarı · onay bekliyor';
  return 'Kontrol bekliyor';
}

// The lines a recorded report adds under its variant's row: its verdict,
// then one line per finding. Nothing for a reply that is not a report.
export function reportLines(recorded) {
  if (!recorded || typeof recorded !== 'object') return [];
  const head = `Son 3ds Max raporu: ${healthStatusWord(recorded.status)} · ${recorded.score ?? '?'}/100`;
  return [head, ...healthCheckLines(recorded)];
}

// corona and vray, in this order, that have an entry in the variant's models.
export function presentRenderers(v) {
  const models = v.models && typeof v.models === 'object' && !Array.isArray(v.models) ? v.models : {};
  return RENDERERS.map(([id]) => id).filter((id) => has(models, id));
}

export const hasOwnModel = (v) => typeof v.model_path === 'string' && v.model_path !== '';

export function variantRowText(v) {
  let text = `${v.name ?? ''} · ${variantStateWord(v)}`;
  if (hasOwnModel(v)) {
    const labels = presentRenderers(v).map(label).join(', ') || '?';
    text += ` · Ayrı model (${labels}) v${v.model_version ?? '?'}`;
  } else {
    text += ' · Ürün modeli';
  }
  if (v.texture_path) text += ' · Ayrı dokular';
  const su = v.host_models && typeof v.host_models === 'object' ? v.host_models.sketchup : null;
  if (su) text += ` · SketchUp modeli (${sizeText(su.size_mb) ?? '? MB'})`;
  return text;
}

export function maxReportHint(sku, v) {
  return `MaxScript raporu: SKU = ${sku ?? ''}, MODEL_VERSION = ${v.model_version ?? ''}`;
}

// The renderer family of a brand's renderer setting, corona when none.
export function brandRendererFamily(setting) {
  const s = String(setting ?? '').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
  if (s.startsWith('corona')) return 'corona';
  if (s.startsWith('vray')) return 'vray';
  return 'corona';
}

export function preselectedRenderer(v, brandRenderer) {
  const present = presentRenderers(v);
  if (present.length === 1) return present[0] === 'corona' ? 'vray' : 'corona';
  return brandRendererFamily(brandRenderer);
}

export function uploadLabel(v, renderer) {
  if (presentRenderers(v).includes(renderer)) return 'Modeli değiştir';
  if (hasOwnModel(v)) return 'Model ekle';
  return 'Ayrı model yükle';
}

export function removeQuestion(v, renderer) {
  const present = presentRenderers(v);
  if (present.length === 1 && present[0] === renderer)
    return 'Varyantın son ayrı modeli kaldırılacak; varyant ürün modelini kullanmaya döner. Devam edilsin mi?';
  return `Varyantın ${label(renderer)} modeli kaldırılsın mı?`;
}

export const showsVariantApproval = (v) => hasOwnModel(v) && v.health_status === 'warning' && v.is_active !== true;

// "Varyant oluştur" needs a group and a value in every required group.
export function canCreateVariant(groups) {
  if (groups.length === 0) return false;
  return groups.every((g) => !g.required || (g.product_option_values || []).length > 0);
}

// Why "Varyant oluştur" is refused, said beside the button: no group yet,
// or the required groups that have no value, named; null when it may run.
export function createBlockText(groups) {
  if (groups.length === 0) return 'Önce bir seçenek grubu ekleyin.';
  const empty = groups.filter((g) => g.required && (g.product_option_values || []).length === 0)
    .map((g) => `"${g.name ?? ''}"`);
  if (empty.length === 0) return null;
  return empty.length === 1
    ? `Zorunlu ${empty[0]} grubunda değer yok — önce bir değer ekleyin.`
    : `Zorunlu ${empty.join(', ')} gruplarında değer yok — önce değer ekleyin.`;
}

// The values a variant stands for, group by group in the groups' order:
// "Kumaş: Keten Bej · Ayak: Meşe"; a group it has no value in is left out,
// an id no group knows is left out. Empty when it has none.
export function variantValuesText(v, groups) {
  const ids = new Set((Array.isArray(v.product_variant_values) ? v.product_variant_values : [])
    .map((x) => (x && typeof x === 'object' ? x.option_value_id : null)).filter((id) => typeof id === 'string'));
  const parts = [];
  for (const g of groups) {
    const names = (g.product_option_values || []).filter((o) => ids.has(o.id)).map((o) => o.name ?? '');
    if (names.length > 0) parts.push(`${g.name ?? ''}: ${names.join(', ')}`);
  }
  return parts.join(' · ');
}

// The name as stored of the product's variant that bears `name` for a
// reader (the back end's rule, sameName), or null: designers choose a
// variant by its name, so two may not share one.
export function takenVariantName(variants, name) {
  if (!String(name ?? '').trim()) return null;
  const other = (Array.isArray(variants) ? variants : []).find((v) => v && typeof v.name === 'string' && sameName(v.name, name));
  return other ? other.name : null;
}

// The refusal of a name another variant bears, in the back end's words, and
// whether a refusal of the back end is that one (it belongs at the name).
export const variantNameTakenText = (stored) => `Bu üründe "${stored}" varyantı zaten var`;
export const isVariantNameTaken = (message) => /^Bu üründe ".*" varyantı zaten var$/s.test(String(message ?? ''));

export function groupLine(g) {
  const values = (g.product_option_values || []).map((v) => v.name ?? '').join(', ');
  return { name: (g.name ?? '') + (g.required ? ' *' : ''), rest: ' · ' + values };
}

// ---- health panel ----

// The Turkish words of the health states and of a finding's weight; other
// values are shown as they come.
const STATUS_WORDS = Object.freeze({ healthy: 'sağlıklı', warning: 'uyarı', blocked: 'engellendi' });
const SEVERITY_WORDS = Object.freeze({ blocker: 'engel', warning: 'uyarı' });
const word = (words, v) => (Object.hasOwn(words, v) ? words[v] : String(v ?? ''));
export const healthStatusWord = (status) => word(STATUS_WORDS, status);

export function healthHead(entry) {
  const when = trDateTime(entry.checked_at) || String(entry.checked_at ?? '');
  return `${when} · ${healthStatusWord(entry.status)} · ${entry.score}/100 · ${entry.validator_version}`;
}

export function healthMeta(entry) {
  return [entry.max_version, entry.renderer_detected].filter((x) => x !== null && x !== undefined && x !== '').join(' · ');
}

export function healthCheckLines(entry) {
  if (!Array.isArray(entry.checks)) return [];
  return entry.checks.map((c) => {
    const o = c && typeof c === 'object' ? c : {};
    return `${o.severity === undefined || o.severity === null ? 'bilgi' : word(SEVERITY_WORDS, o.severity)}: ${o.message ?? o.code ?? ''}`;
  });
}

export const showsProductApproval = (row) =>
  row.health_status === 'warning' && !row.health_approved_at && row.is_draft !== true;
