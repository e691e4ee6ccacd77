// From outside, in browser mode against the demo: a designer reads the
// plug-in catalogue, installs a plug-in, and the media and video commands
// answer cached files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowserMode, startLocalBackend } from './lib/app.mjs';

let lb;
let app;
before(async () => {
  lb = await startLocalBackend();
  app = await startBrowserMode({ env: { ...lb.env, KAVO_LOCAL_TEST: '1', TARN_VIDEO_THUMB_BASE: lb.env.KAVO_SUPABASE_URL } });
});
after(async () => {
  await app?.stop();
  await lb?.stop();
});

test('deniz lists the demo plug-ins and installs one', async () => {
  const email = 'deniz@tarn.local';
  assert.equal((await app.invoke('auth_request_code', { email })).status, 200);
  const login = await app.invoke('auth_login', { email, code: await lb.lastCode(email) });
  assert.equal(login.status, 200, JSON.stringify(login.body));

  const catalog = await app.invoke('plugins_catalog');
  assert.equal(catalog.status, 200, JSON.stringify(catalog.body));
  assert.equal(catalog.body.offline, false);
  const slugs = catalog.body.plugins.map((p) => p.slug).sort();
  assert.deepEqual(slugs, ['light-mixer', 'quick-align', 'tarn-scene-tools']);
  assert.equal(catalog.body.collections.length, 1);
  const tools = catalog.body.plugins.find((p) => p.slug === 'tarn-scene-tools');
  const newest = tools.plugin_versions.find((v) => v.is_mandatory);
  assert.equal(newest.version, '1.1.0');

  const installed = await app.invoke('plugins_install', { versionId: newest.id, maxVersions: [2025, 2024] });
  assert.equal(installed.status, 200, JSON.stringify(installed.body));
  assert.deepEqual(installed.body.max_versions, [2024, 2025]);
  const root = path.join(app.home.dataRoot, 'test-local', 'plugins');
  assert.ok(existsSync(path.join(root, 'installed', 'tarn-scene-tools', 'tarn-scene-tools.ms')));
  const record = JSON.parse(readFileSync(path.join(root, 'installed.json'), 'utf8'));
  assert.deepEqual(record.plugins.map((p) => [p.slug, p.version]), [['tarn-scene-tools', '1.1.0']]);
  const listed = await app.invoke('plugins_installed');
  assert.equal(listed.body.plugins[0].version_id, newest.id);

  const align = catalog.body.plugins.find((p) => p.slug === 'quick-align');
  const icon = await app.invoke('plugins_media', { path: align.icon_path });
  assert.equal(icon.status, 200);
  assert.ok(icon.body && existsSync(icon.body), JSON.stringify(icon.body));
  const videoId = new URL(align.video_url).searchParams.get('v');
  const thumb = await app.invoke('plugins_video_thumb', { videoId });
  assert.ok(thumb.body && thumb.body.endsWith(`yt-${videoId}.jpg`), JSON.stringify(thumb.body));

  const removed = await app.invoke('plugins_uninstall', { slug: 'tarn-scene-tools' });
  assert.deepEqual(removed, { status: 200, body: null });
  assert.ok(!existsSync(path.join(root, 'installed', 'tarn-scene-tools')));
});
