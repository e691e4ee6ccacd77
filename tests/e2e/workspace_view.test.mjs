// From outside, in browser mode against the stand-in with a larger
// workspace: what the page's loads and changes carry (summaries, one
// project's items, what a change did, nothing when nothing changed), and a
// large reply that a slow reader takes in whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { signInByCommands, useBrowserSetup } from './lib/app.mjs';

let lb;
let app;
let home;
useBrowserSetup({ browser: false, env: { KAVO_LOCAL_TEST: '1' } }, (s) => ({ backend: lb, app, home } = s));

const EMAIL = 'deniz@tarn.local';
const bytes = (v) => Buffer.byteLength(JSON.stringify(v));

async function call(name, args) {
  const reply = await app.invoke(name, args);
  assert.equal(reply.status, 200, `${name}: ${JSON.stringify(reply.body)}`);
  return reply.body;
}

test('the page loads summaries and one project, a change answers only what it did', async () => {
  await lb.control('POST', 'seed-workspace', { email: EMAIL, projects: 30, items: 40, favorites: 60 });
  await signInByCommands(app, lb, EMAIL);
  const whole = await call('workspace_load');
  assert.ok(whole.data.items.length >= 1200);

  // The list: every project with its count of items, the favourites, no items.
  const list = await call('workspace_load', { summary: true });
  assert.equal(list.source, 'online');
  assert.equal(list.unchanged, false);
  assert.equal(list.data.projects.length, whole.data.projects.length);
  assert.deepEqual(list.data.items, []);
  const seeded = list.data.projects.find((p) => p.name === 'Proje 007');
  assert.equal(seeded.item_count, 40);
  assert.equal(list.data.favorites.length, whole.data.favorites.length);
  assert.equal(typeof list.view, 'string');
  assert.ok(bytes(list) < bytes(whole) / 5, `${bytes(list)} of ${bytes(whole)}`);

  // Opening a project: its items alone; the summaries the page holds stay out.
  const opened = await call('workspace_load', { summary: true, projectId: seeded.id, since: list.view });
  assert.equal(opened.unchanged, true);
  assert.equal(opened.data.projects, undefined);
  assert.equal(opened.data.favorites, undefined);
  assert.equal(opened.data.items.length, 40);
  assert.ok(opened.data.items.every((i) => i.project_id === seeded.id));
  const stored = await call('workspace_load', { summary: true, projectId: seeded.id, since: list.view, storedOnly: true });
  assert.equal(stored.source, 'cache');
  assert.equal(stored.data.items.length, 40);

  // A quantity change answers the changed item and its project, not the workspace.
  const item = opened.data.items[5];
  await lb.control('DELETE', '/__test/requests');
  const changed = await call('workspace_mutate', { kind: 'item_update', payload: { item_id: item.id, quantity: 7, note: 'yeni not' } });
  assert.equal(changed.queued, true);
  assert.deepEqual(changed.changes.items.map((i) => [i.id, i.quantity, i.note]), [[item.id, 7, 'yeni not']]);
  assert.deepEqual(changed.changes.projects.map((p) => [p.id, p.item_count]), [[seeded.id, 40]]);
  assert.deepEqual(changed.changes.removedItems, []);
  assert.notEqual(changed.changes.view, list.view);
  assert.ok(bytes(changed) < bytes(whole) / 100, `${bytes(changed)} of ${bytes(whole)}`);

  // The load after it sends the change and, nothing else having moved, fetches nothing.
  const sent = await call('workspace_load', { summary: true, projectId: seeded.id, since: changed.changes.view });
  assert.equal(sent.source, 'online');
  assert.deepEqual(sent.pendingIds, []);
  assert.equal(sent.unchanged, true);
  assert.equal(sent.data.items.find((i) => i.id === item.id).quantity, 7);
  const counts = (await lb.control('GET', '/__test/requests')).body;
  assert.equal(counts['POST /rest/v1/rpc/apply_workspace_operation'], 1);
  assert.equal(counts['GET /rest/v1/project_items'] || 0, 0);
  const [row] = (await lb.control('POST', 'select', { table: 'project_items', match: { id: item.id } })).body;
  assert.equal(row.quantity, 7);

  // Removing an item, adding a favourite: the page gets what went and what came.
  const removed = await call('workspace_mutate', { kind: 'item_remove', payload: { item_id: item.id } });
  assert.deepEqual(removed.changes.removedItems, [item.id]);
  assert.deepEqual(removed.changes.projects.map((p) => p.item_count), [39]);
  const [fav] = list.data.favorites;
  const liked = await call('workspace_mutate', {
    kind: 'favorite_set', payload: { product_id: fav.product_id, variant_id: fav.variant_id, enabled: false },
  });
  assert.deepEqual(liked.changes.favoriteKey, { product_id: fav.product_id, variant_id: fav.variant_id });
  assert.deepEqual(liked.changes.favorites, []);

  // Another device's change moves the revision: the next load brings the summaries again.
  const again = await call('workspace_load', { summary: true, since: liked.changes.view });
  assert.equal(again.pendingCount, 0);
  await lb.control('POST', 'seed-workspace', { email: EMAIL, projects: 1, items: 2, favorites: 0 });
  const moved = await call('workspace_load', { summary: true, since: again.view });
  assert.equal(moved.unchanged, false);
  assert.equal(moved.data.projects.length, list.data.projects.length + 1);
});

// Another computer of the same user writes at the stand-in directly.
async function otherComputer(method, route, body) {
  const tokens = (await lb.control('POST', 'sign-in', { email: EMAIL })).body;
  const res = await fetch(`${lb.url}/rest/v1/${route}`, {
    method,
    headers: {
      apikey: lb.anonKey, Authorization: `Bearer ${tokens.access_token}`, 'Content-Type': 'application/json',
      Prefer: 'return=minimal',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(res.ok, `${method} ${route}: ${res.status} ${await res.text()}`);
}

// The workspace stored on this computer (its one snapshot file, in the
// data folder of the local-test mode).
function storedFile() {
  const dir = path.join(home.dataRoot, 'test-local', 'workspace');
  const [name] = readdirSync(dir).filter((f) => f.endsWith('.json'));
  return path.join(dir, name);
}
const byKey = (rows, key) => [...rows].sort((a, b) => key(a).localeCompare(key(b)));
const favKey = (f) => `${f.product_id}/${f.variant_id}`;

test('a reload brings what another computer changed or removed, and keeps an order set here', async () => {
  await lb.control('POST', 'seed-workspace', { email: EMAIL, projects: 3, items: 5, favorites: 4 });
  await signInByCommands(app, lb, EMAIL);
  const list = await call('workspace_load', { summary: true });
  const [kept, gone, renamed] = list.data.projects.filter((p) => p.item_count === 5 && !p.deleted_at);
  const opened = await call('workspace_load', { summary: true, projectId: kept.id, since: list.view });
  assert.equal(opened.data.items.length, 5);
  const [changedItem, removedItem] = opened.data.items;
  const fav = list.data.favorites[0];

  // Direct writes that move no revision: a changed and a removed item, a
  // project deleted and one renamed, a favourite removed.
  await otherComputer('PATCH', `project_items?id=eq.${changedItem.id}`, { quantity: 9, note: 'öbür bilgisayar' });
  await otherComputer('DELETE', `project_items?id=eq.${removedItem.id}`);
  await otherComputer('PATCH', `user_projects?id=eq.${gone.id}`, { deleted_at: new Date().toISOString() });
  await otherComputer('PATCH', `user_projects?id=eq.${renamed.id}`, { name: 'Öbür ad' });
  await otherComputer('DELETE', `user_favorites?product_id=eq.${fav.product_id}&variant_id=${fav.variant_id ? `eq.${fav.variant_id}` : 'is.null'}`);

  const after = await call('workspace_load', { summary: true, projectId: kept.id, since: opened.view });
  assert.equal(after.source, 'online');
  assert.equal(after.unchanged, false);
  const project = new Map(after.data.projects.map((p) => [p.id, p]));
  assert.equal(project.get(kept.id).item_count, 4);
  assert.ok(project.get(gone.id).deleted_at);
  assert.equal(project.get(renamed.id).name, 'Öbür ad');
  assert.deepEqual(after.data.items.map((i) => i.id).sort(),
    opened.data.items.map((i) => i.id).filter((id) => id !== removedItem.id).sort());
  const item = after.data.items.find((i) => i.id === changedItem.id);
  assert.deepEqual([item.quantity, item.note], [9, 'öbür bilgisayar']);
  assert.equal(after.data.favorites.length, list.data.favorites.length - 1);
  assert.ok(!after.data.favorites.some((f) => favKey(f) === favKey(fav)));
  // Nothing moved since: the page keeps what it holds.
  const quiet = await call('workspace_load', { summary: true, projectId: kept.id, since: after.view });
  assert.equal(quiet.unchanged, true);

  // What is stored is the server's workspace, as a whole fetch brings it.
  const stored = JSON.parse(readFileSync(storedFile(), 'utf8'));
  const whole = await call('workspace_load');
  assert.deepEqual(byKey(stored.projects, (p) => p.id), byKey(whole.data.projects, (p) => p.id));
  assert.deepEqual(byKey(stored.items, (i) => i.id), byKey(whole.data.items, (i) => i.id));
  assert.deepEqual(byKey(stored.favorites, favKey), byKey(whole.data.favorites, favKey));

  // An order set here moves no row's stamp: once the change has left the
  // queue, the reload that takes it in still holds that order.
  const order = [...after.data.items].sort((a, b) => a.sort_order - b.sort_order).map((i) => i.id).reverse();
  const reordered = await call('workspace_mutate', { kind: 'items_reorder', payload: { project_id: kept.id, item_ids: order } });
  const sent = await call('workspace_load', { summary: true, projectId: kept.id, since: reordered.changes.view });
  assert.deepEqual(sent.pendingIds, []);
  // The stored fetch made older than a load takes on trust.
  const file = storedFile();
  const aged = JSON.parse(readFileSync(file, 'utf8'));
  aged.cached_at = new Date(Date.now() - 15 * 60000).toISOString();
  writeFileSync(`${file}.test`, JSON.stringify(aged));
  renameSync(`${file}.test`, file);
  const reread = await call('workspace_load', { summary: true, projectId: kept.id, since: sent.view });
  const shown = (items) => items.filter((i) => i.project_id === kept.id).sort((a, b) => a.sort_order - b.sort_order).map((i) => i.id);
  assert.deepEqual(shown(reread.data.items), order);
  assert.deepEqual(shown(JSON.parse(readFileSync(storedFile(), 'utf8')).items), order);
});

// Sends one command on a raw connection and reads nothing for `pauseMs`,
// then everything: the head's length and the bytes that came.
function slowCommand(name, args, pauseMs) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(args);
    const socket = net.connect(app.port, '127.0.0.1');
    const chunks = [];
    socket.on('error', reject);
    socket.on('connect', () => {
      socket.write(`POST /ipc/${name} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nX-Tarn-Token: ${app.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
      socket.pause();
      setTimeout(() => socket.resume(), pauseMs);
    });
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => {
      const all = Buffer.concat(chunks);
      const headEnd = all.indexOf('\r\n\r\n');
      const head = all.subarray(0, headEnd).toString();
      const length = Number(/content-length: (\d+)/i.exec(head)?.[1]);
      resolve({ head, length, body: all.subarray(headEnd + 4) });
    });
  });
}

test('a reply larger than the socket buffers reaches a reader that takes nothing for a while', async () => {
  await lb.control('POST', 'seed-workspace', { email: EMAIL, projects: 60, items: 200, favorites: 0 });
  await signInByCommands(app, lb, EMAIL);
  await call('workspace_load', { summary: true });
  // The page busy for longer than a write waits for an idle reader.
  const { head, length, body } = await slowCommand('workspace_load', {}, 13000);
  assert.match(head, /^HTTP\/1\.1 200/);
  assert.ok(length > 5e6, `reply of ${length} bytes`);
  assert.equal(body.length, length);
  assert.ok(JSON.parse(body.toString()).data.items.length >= 12000);
});
