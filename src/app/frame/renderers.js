// The renderer models of a product: the family of a renderer name and which
// families a product or its variant has a model for. The product panel shows
// them and the transfer chooses among them. Pure, so node:test loads them.

// "corona", "vray" or null for a renderer name ("V-Ray 6" is vray).
export function rendererFamily(text) {
  const k = String(text ?? '').toLowerCase().replace(/[^a-z0-9]/g, '');
  if (k.startsWith('corona')) return 'corona';
  if (k.startsWith('vray')) return 'vray';
  return null;
}

export function variantHasOwnModel(v) {
  return !!(v && !v.unavailable && (v.model_path || (v.models && Object.keys(v.models).length)));
}

export function modelRenderers(p, v) {
  const models = variantHasOwnModel(v) ? v.models || {} : p.models || {};
  return ['corona', 'vray'].filter((r) => models[r]);
}

// The SketchUp model a transfer of `p` with variant `v` takes: the variant's,
// else the product's, else null.
export function sketchupModel(p, v) {
  return (v && !v.unavailable && v.host_models && v.host_models.sketchup) || (p.hostModels && p.hostModels.sketchup) || null;
}
