// From outside, in browser mode against the demo: the platform administrator
// lists every plug-in with every version (drafts included), and a designer
// is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInByCommands, useBrowserSetup } from './lib/app.mjs';

let lb;
let app;
useBrowserSetup({ browser: false, env: { KAVO_LOCAL_TEST: '1' } }, (s) => ({ backend: lb, app } = s));

test('the administrator lists the demo plug-ins with every version; a designer is refused', async () => {
  const admin = await signInByCommands(app, lb, 'admin@tarn.local');
  assert.equal(admin.role, 'admin');
  const listed = await app.invoke('plugin_admin_list');
  assert.equal(listed.status, 200, JSON.stringify(listed.body));
  const versions = Object.fromEntries(
    listed.body.plugins.map((p) => [p.slug, p.plugin_versions.map((v) => `${v.version} ${v.status}`).sort()]));
  assert.deepEqual(versions, {
    'tarn-scene-tools': ['1.0.0 published', '1.1.0 published'],
    'quick-align': ['2.0.1 published'],
    'light-mixer': ['0.9.0 published', '1.0.0 draft'],
    'texture-baker': ['0.1.0 draft'],
  });
  assert.equal(listed.body.plugins.find((p) => p.slug === 'texture-baker').status, 'draft');
  for (const p of listed.body.plugins)
    for (const v of p.plugin_versions) assert.match(v.sha256, /^[0-9a-f]{64}$/);
  assert.deepEqual(listed.body.collections.map((c) => [c.title, c.is_active, c.plugin_collection_items.length]),
    [['Öne çıkanlar', true, 2]]);

  await signInByCommands(app, lb, 'deniz@tarn.local');
  assert.deepEqual(await app.invoke('plugin_admin_list'),
    { status: 422, body: 'bu işlem için yönetici yetkisi gerekir' });
});
