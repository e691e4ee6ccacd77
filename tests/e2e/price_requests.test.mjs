// From outside, in browser mode against the demo: deniz asks nordvik and
// lume for prices on items of a synced project; nordvik's manager lists the
// brand's requests with `managerBrand` and her own (none) without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInByCommands, useBrowserSetup } from './lib/app.mjs';

let lb;
let app;
useBrowserSetup({ browser: false, env: { KAVO_LOCAL_TEST: '1' } }, (s) => ({ backend: lb, app } = s));

test('price_request_list answers the brand\'s requests with managerBrand and the caller\'s own without', async () => {
  await signInByCommands(app, lb, 'deniz@tarn.local');
  const load = await app.invoke('workspace_load', {});
  assert.equal(load.status, 200, JSON.stringify(load.body));
  const project = load.body.data.projects.find((p) => p.name === 'Moda Konut');
  const items = load.body.data.items.filter((i) => i.project_id === project.id).map((i) => i.id);
  const created = await app.invoke('price_request_create', { projectId: project.id, itemIds: items, message: null });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  assert.equal(created.body.length, 2);
  const own = await app.invoke('price_request_list', {});
  assert.deepEqual(own.body.map((r) => r.id).sort(), created.body.map((r) => r.id).sort());

  await signInByCommands(app, lb, 'manager@tarn.local');
  const brandList = await app.invoke('price_request_list', { managerBrand: 'nordvik' });
  assert.equal(brandList.status, 200, JSON.stringify(brandList.body));
  assert.equal(brandList.body.length, 1);
  assert.equal(brandList.body[0].snapshot_project_name, 'Moda Konut');
  assert.equal(brandList.body[0].status, 'submitted');
  const mine = await app.invoke('price_request_list', { managerBrand: null });
  assert.deepEqual(mine, { status: 200, body: [] });
  const refused = await app.invoke('price_request_list', { managerBrand: 'lume' });
  assert.deepEqual(refused, { status: 422, body: 'bu marka için yönetici yetkiniz yok' });
});
