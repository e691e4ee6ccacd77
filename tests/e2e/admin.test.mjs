// The administrators' product list from outside: browser mode's command
// channel against the stand-in with its demo catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { signInByCommands, startBrowserMode, startLocalBackend } from './lib/app.mjs';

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

const signIn = (email) => signInByCommands(app, backend, email);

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
