// From outside, in browser mode against the demo stand-in: the workspace's
// change command and its synchronisation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { signInByCommands, startBrowserMode, tempHome, useBrowserSetup } from './lib/app.mjs';
import { waitFor } from './lib/page.mjs';

let lb;
let app;
useBrowserSetup({ browser: false, env: { KAVO_LOCAL_TEST: '1' } }, (s) => ({ backend: lb, app } = s));

const signIn = (email) => signInByCommands(app, lb, email);

async function load() {
  const reply = await app.invoke('workspace_load');
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  return reply.body;
}

const names = (reply) => reply.data.projects.map((p) => p.name).sort();

test('changes are queued, sent and answered with the whole workspace', async () => {
  await signIn('deniz@tarn.local');
  const first = await load();
  assert.deepEqual(Object.keys(first).sort(),
    ['conflictRevision', 'conflictRows', 'data', 'notApplied', 'pendingCount', 'rejectedOperation', 'source', 'warning',
      'warningKind']);
  assert.deepEqual(Object.keys(first.data).sort(), ['cached_at', 'favorites', 'items', 'projects', 'revision']);
  assert.equal(first.source, 'online');
  assert.equal(first.pendingCount, 0);
  assert.equal(first.conflictRevision, null);
  assert.equal(first.warning, null);
  assert.equal(first.warningKind, null);
  assert.equal(first.rejectedOperation, null);
  assert.deepEqual([first.conflictRows, first.notApplied], [[], []]);
  assert.deepEqual(names(first), ['Bodrum Yazlık', 'Karaköy Ofis', 'Moda Konut']);
  assert.ok(first.data.items.length >= 4);
  assert.ok(first.data.items.some((i) => i.snapshot_brand === 'Lume Mobilya'));
  assert.equal(first.data.favorites.length, 4);

  const refused = await app.invoke('workspace_mutate', { kind: 'Project_create', payload: { name: 'x' } });
  assert.equal(refused.status, 422);
  assert.equal(refused.body, 'Çalışma alanı işlemi geçersiz');
  const blank = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name: '  ' } });
  assert.equal(blank.body, 'Proje adı 1–120 karakter olmalı');

  const queued = await app.invoke('workspace_mutate', {
    kind: 'project_create', payload: { id: 'benim', name: 'Dışarıdan', client_name: 'Can' },
  });
  assert.equal(queued.status, 200);
  // What the change did comes with it, for the page to patch its copy.
  assert.deepEqual(Object.keys(queued.body).sort(), ['changes', 'data', 'id', 'queued']);
  assert.equal(queued.body.queued, true);
  assert.match(queued.body.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(queued.body.data.id, 'benim');
  assert.equal(queued.body.data.name, 'Dışarıdan');

  const sample = first.data.items[0];
  const added = await app.invoke('workspace_mutate', {
    kind: 'item_add',
    payload: {
      project_id: queued.body.data.id, product_id: sample.product_id, variant_id: null, quantity: 2,
      snapshot_sku: sample.snapshot_sku, snapshot_name: sample.snapshot_name, snapshot_brand: sample.snapshot_brand,
    },
  });
  assert.equal(added.status, 200, JSON.stringify(added.body));

  await lb.control('DELETE', '/__test/requests');
  const second = await load();
  assert.equal(second.source, 'online');
  assert.equal(second.pendingCount, 0);
  assert.equal(second.data.revision, first.data.revision + 2);
  assert.ok(names(second).includes('Dışarıdan'));
  const mine = second.data.items.filter((i) => i.project_id === queued.body.data.id);
  assert.deepEqual(mine.map((i) => [i.product_id, i.quantity]), [[sample.product_id, 2]]);
  const counts = (await lb.control('GET', '/__test/requests')).body;
  assert.equal(counts['POST /rest/v1/rpc/apply_workspace_operation'], 2);
});

test("an administrator's workspace holds only her own projects", async () => {
  assert.equal((await app.invoke('auth_logout')).status, 200);
  await signIn('admin@tarn.local');
  assert.deepEqual(names(await load()), []);
  const queued = await app.invoke('workspace_mutate', { kind: 'project_create', payload: { name: 'Yönetim' } });
  assert.equal(queued.status, 200);
  const reply = await load();
  assert.equal(reply.source, 'online');
  assert.deepEqual(names(reply), ['Yönetim']);
  assert.deepEqual(reply.data.items, []);
  assert.deepEqual(reply.data.favorites, []);
});

test('the direct project and favourite commands answer from outside', async () => {
  // Signed in as the administrator, a manager of lume.
  assert.equal((await app.invoke('memberships_refresh')).status, 200);
  const synced = await app.invoke('catalog_sync', { brand: 'lume' });
  assert.equal(synced.status, 200, JSON.stringify(synced.body));
  const product = (await app.invoke('catalog_read', { brand: 'lume' })).body[0];

  const created = await app.invoke('project_create', { name: '  Sergi  ', clientName: ' ', description: 'Fuar standı' });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  assert.deepEqual(Object.keys(created.body), ['id', 'profile_id', 'name', 'client_name', 'description', 'status',
    'created_at', 'updated_at', 'last_opened_at', 'deleted_at']);
  assert.equal(created.body.name, 'Sergi');
  assert.equal(created.body.client_name, null);
  assert.equal(created.body.status, 'active');
  assert.equal(created.body.deleted_at, null);
  const blank = await app.invoke('project_create', { name: '   ' });
  assert.equal(blank.status, 422);
  assert.equal(blank.body, 'proje adı 1–120 karakter olmalı');

  const marked = await app.invoke('favorite_set', { brand: 'lume', sku: product.sku, enabled: true });
  assert.equal(marked.status, 200, JSON.stringify(marked.body));
  assert.equal(marked.body, null);
  const unknownVariant = await app.invoke('favorite_set', {
    brand: 'lume', sku: product.sku, enabled: true, variantId: '00000000-0000-4000-8000-000000000000',
  });
  assert.equal(unknownVariant.body, 'Varyant yerel katalogda bulunamadı');

  const reply = await load();
  assert.ok(names(reply).includes('Sergi'));
  assert.deepEqual(reply.data.favorites.map((f) => [f.product_id, f.variant_id, f.snapshot_brand]),
    [[product.id, null, 'Lume Mobilya']]);
});

// A loopback server in front of the stand-in that passes every request on,
// except that while `slow` is set it answers the workspace's operations with
// a status and then a byte every half second, for two minutes: a backend
// that is slow but never silent, so only a request's whole time-out ends it.
async function startSlowProxy(target) {
  const proxy = { slow: false, slowAnswers: 0 };
  const server = http.createServer((req, res) => {
    if (proxy.slow && req.url.startsWith('/rest/v1/rpc/apply_workspace_operation')) {
      proxy.slowAnswers += 1;
      req.resume();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      let sent = 0;
      const timer = setInterval(() => {
        if (++sent > 240) {
          clearInterval(timer);
          res.end();
        } else {
          res.write(' ');
        }
      }, 500);
      res.on('close', () => clearInterval(timer));
      return;
    }
    const onward = http.request(target + req.url, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    onward.on('error', () => res.destroy());
    req.pipe(onward);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  proxy.url = `http://127.0.0.1:${server.address().port}`;
  proxy.close = () => new Promise((r) => {
    server.closeAllConnections();
    server.close(r);
  });
  return proxy;
}

// The files below `dir` whose names end so, at any depth.
function filesEndingIn(dir, ending) {
  return readdirSync(dir, { recursive: true }).map(String).filter((f) => f.endsWith(ending)).map((f) => path.join(dir, f));
}

// A change being sent to a slow backend used to hold the program's exit after
// SIGTERM for the request's whole time-out (35–58 s). The stop now ends the
// request: the program ends at once, and the change stays queued (not
// acknowledged, not dropped) and is sent at the next start.
test('SIGTERM ends a change being sent to a slow backend; it stays queued for the next start', async () => {
  const proxy = await startSlowProxy(lb.url);
  const home = tempHome();
  const env = { KAVO_SUPABASE_URL: proxy.url, KAVO_SUPABASE_ANON_KEY: lb.anonKey, KAVO_LOCAL_TEST: '1' };
  let own = await startBrowserMode({ home, env });
  try {
    await signInByCommands(own, lb, 'mert@tarn.local');
    const queued = await own.invoke('workspace_mutate', { kind: 'project_create', payload: { name: 'Kapanışta' } });
    assert.equal(queued.status, 200, JSON.stringify(queued.body));
    const opFile = `-${queued.body.id}.json`;
    assert.equal(filesEndingIn(home.home, opFile).length, 1);

    proxy.slow = true;
    const sending = own.invoke('workspace_load').catch(() => null);
    await waitFor(() => proxy.slowAnswers > 0, 'the change on its way', 60000);
    const exited = new Promise((r) => own.proc.once('exit', (code, signal) => r({ code, signal })));
    own.proc.kill('SIGTERM');
    // Well below the request's time-out (60 s); the end itself takes moments.
    const outcome = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 15000))]);
    if (outcome === null) own.proc.kill('SIGKILL');
    await sending;
    assert.notEqual(outcome, null, 'still running 15 s after SIGTERM');
    assert.equal(outcome.code, 0);

    // Nothing half-written: the change is queued as it was, unacknowledged.
    assert.equal(filesEndingIn(home.home, opFile).length, 1);
    assert.deepEqual(filesEndingIn(home.home, '.ack'), []);
    assert.deepEqual(filesEndingIn(home.home, '.tmp'), []);

    // The next start sends it.
    proxy.slow = false;
    const applied = await lb.requests('POST /rest/v1/rpc/apply_workspace_operation');
    own = await startBrowserMode({ home, env });
    await signInByCommands(own, lb, 'mert@tarn.local');
    const reply = await own.invoke('workspace_load');
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.equal(reply.body.source, 'online');
    assert.equal(reply.body.pendingCount, 0);
    assert.ok(names(reply.body).includes('Kapanışta'), JSON.stringify(names(reply.body)));
    assert.equal(await lb.requests('POST /rest/v1/rpc/apply_workspace_operation'), applied + 1);
  } finally {
    await own.stop();
    await proxy.close();
  }
});
