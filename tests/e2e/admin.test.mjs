// The administrators' product list from outside: browser mode's command
// channel against the stand-in with its demo catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, startBrowserMode, startLocalBackend } from './lib/app.mjs';

let backend;
let app;
before(async () => {
  backend = await startLocalBackend();
  app = await startBrowserMode({ env: backend.env });
});
after(async () => {
  await app?.stop();
  await backend?.stop();
});

async function signIn(email) {
  assert.equal((await app.invoke('auth_request_code', { email })).status, 200);
  const login = await app.invoke('auth_login', { email, code: await backend.lastCode(email) });
  assert.equal(login.status, 200, JSON.stringify(login.body));
  return login.body;
}

test('an administrator lists a brand\'s products and a designer is refused', async () => {
  assert.equal((await signIn('admin@tarn.local')).role, 'admin');
  assert.deepEqual((await app.invoke('admin_status')).body, { is_admin: true, role: 'admin' });
  const listed = await app.invoke('admin_list_products', { brand: 'nordvik' });
  assert.equal(listed.status, 200, JSON.stringify(listed.body));
  assert.equal(listed.body.length, 320);
  assert.deepEqual(Object.keys(listed.body[0]), [
    'id', 'sku', 'name', 'collection', 'category', 'subcategory', 'w_cm', 'd_cm', 'h_cm', 'materials', 'colors',
    'tags', 'poly_count', 'version', 'is_active', 'is_draft', 'updated_at', 'thumbnail_path', 'health_status',
    'health_score', 'health_approved_at', 'models', 'host_models',
  ]);
  assert.ok(listed.body.some((p) => !p.is_active), 'inactive products are listed too');

  assert.equal((await app.invoke('auth_logout')).status, 200);
  await signIn('deniz@tarn.local');
  assert.equal((await app.invoke('admin_status')).body.is_admin, false);
  const refused = await app.invoke('admin_list_products', { brand: 'nordvik' });
  assert.equal(refused.status, 422);
  assert.equal(refused.body, 'bu işlem için yönetici yetkisi gerekir');
});

test('an imported package reaches a designer\'s next catalogue synchronisation', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarn-zip-'));
  try {
    // A package with one Corona model, a picture and a texture folder.
    mkdirSync(path.join(dir, 'pkg/textures'), { recursive: true });
    writeFileSync(path.join(dir, 'pkg/Sehpa_Corona.max'), 'max model bytes');
    copyFileSync(path.join(repoRoot, 'desktop/tests/exports/fixtures/photo.jpg'), path.join(dir, 'pkg/01.jpg'));
    writeFileSync(path.join(dir, 'pkg/textures/wood.jpg'), 'wood');
    const zipPath = path.join(dir, 'NV-ZIP-9001.zip');
    execFileSync('zip', ['-q', '-r', zipPath, '.'], { cwd: path.join(dir, 'pkg') });

    await signIn('admin@tarn.local');
    const listed = await app.invoke('admin_zip_max_files', { zipPath });
    assert.deepEqual(listed.body, [{ file: 'Sehpa_Corona.max', size: 15, suggested: 'corona' }]);
    const form = {
      sku: 'NV-ZIP-9001', name: 'Dış Sehpa', collection: 'Fjord', category: 'Sehpa', w_cm: 60, d_cm: 60, h_cm: 45,
      materials: ['meşe'], colors: ['bej'], tags: [], version: '1.0', poly_count: null,
      models: { [listed.body[0].file]: 'corona' },
    };
    const uploaded = await app.invoke('admin_upload_zip', { brand: 'nordvik', zipPath, form });
    assert.equal(uploaded.status, 200, JSON.stringify(uploaded.body));
    assert.equal(uploaded.body.model_path, 'nordvik/nv-zip-9001_corona.max');
    assert.equal(uploaded.body.texture_count, 1);
    assert.equal(uploaded.body.draft, false);

    assert.equal((await app.invoke('auth_logout')).status, 200);
    await signIn('deniz@tarn.local');
    const synced = await app.invoke('catalog_sync', { brand: 'nordvik' });
    assert.equal(synced.status, 200, JSON.stringify(synced.body));
    const products = (await app.invoke('catalog_read', { brand: 'nordvik' })).body;
    const product = products.find((p) => p.sku === 'NV-ZIP-9001');
    assert.ok(product, 'the imported product is in the designer\'s catalogue');
    assert.equal(product.models.corona.path, 'nordvik/nv-zip-9001_corona.max');
    assert.equal(product.texture_path, 'nordvik/nv-zip-9001/');
    assert.equal((await app.invoke('auth_logout')).status, 200);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
