// The stand-in's Nordvik Atelier grown to a large brand for the page's
// benchmarks: products added until it holds `total`.
export async function seedLargeBrand(backend, total) {
  const nordvik = (await backend.control('POST', 'select', { table: 'brands', match: { slug: 'nordvik' } })).body[0].id;
  const have = (await backend.control('POST', 'select', { table: 'products', match: { brand_id: nordvik } })).body.length;
  const base = { brand_id: nordvik, thumbnail_path: 'nordvik/t.webp', version: '1', materials: ['Meşe'], colors: ['Siyah'],
    category: 'Oturma', collection: 'Toplu', w_cm: 80, d_cm: 80, h_cm: 90, is_active: true, health_status: 'ok' };
  const rows = [];
  for (let i = have; i < total; i++) rows.push({ ...base, sku: `BN-${String(i).padStart(6, '0')}`, name: `Toplu Ürün ${i}` });
  for (let i = 0; i < rows.length; i += 1000) {
    const r = await backend.control('POST', 'seed', { table: 'products', rows: rows.slice(i, i + 1000) });
    if (r.status !== 201) throw new Error(`seeding products: ${r.status} ${r.text.slice(0, 200)}`);
  }
}
