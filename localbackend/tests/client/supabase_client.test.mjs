// The stand-in driven by the hosted service's own JavaScript client: every
// answer must have the status and the shape the client (and the service's
// documentation) expects, so that what passes here passes there.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient, FunctionsHttpError } from '@supabase/supabase-js';
import { startLocalBackend } from '../../../tests/e2e/lib/app.mjs';

let backend;
let alpha;       // brand the designer is a member of
let beta;        // brand she is not
let designer;    // { access_token, refresh_token, user }
let admin;
let expired;     // the designer's access token, already expired

// A client with no stored session; with a token it acts as that user.
function client(token) {
  return createClient(backend.url, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // No live updates are used; Node 20 has no WebSocket of its own.
    realtime: { transport: class {} },
    global: token ? { headers: { Authorization: `Bearer ${token}` } } : {},
  });
}

async function control(route, body) {
  const r = await backend.control('POST', route, body);
  assert.ok(r.status < 300, `${route}: ${r.text}`);
  return r.body;
}
const seed = (table, rows) => control('seed', { table, rows });
const signIn = (email, extra = {}) => control('sign-in', { email, ...extra });
const rows = async (table, match) => control('select', { table, match });

before(async () => {
  backend = await startLocalBackend({ seed: null });
  admin = await signIn('admin@example.test', { role: 'admin' });
  designer = await signIn('deniz@example.test');
  expired = (await signIn('deniz@example.test', { ttl: -10 })).access_token;
  [alpha, beta] = (await seed('brands', [
    { slug: 'alpha', name: 'Alpha', discovery: 'listed' },
    { slug: 'beta', name: 'Beta', discovery: 'listed' },
  ])).map((b) => b.id);
  await seed('brand_memberships', [{ profile_id: designer.user.id, brand_id: alpha, status: 'active', source: 'invite' }]);
  const products = await seed('products', [
    { brand_id: alpha, sku: 'AL-1', name: 'Koltuk', w_cm: 120, tags: ['sofa', 'salon'], thumbnail_path: 'alpha/AL-1.webp' },
    { brand_id: alpha, sku: 'AL-2', name: 'Sehpa', w_cm: 80, tags: ['table'] },
    { brand_id: alpha, sku: 'AL-3', name: 'Berjer', w_cm: 120, tags: ['sofa'], subcategory: 'tekli' },
    { brand_id: beta, sku: 'BE-1', name: 'Dolap', w_cm: 60 },
  ]);
  await seed('product_variants', [
    { product_id: products[0].id, name: 'Keten' },
    { product_id: products[0].id, name: 'Kadife' },
  ]);
  const stored = await fetch(`${backend.url}/__test/object?bucket=thumbs&key=alpha/AL-1.webp`, { method: 'POST', body: 'thumb' });
  assert.equal(stored.status, 201);
});

after(async () => {
  await backend?.stop();
});

describe('sign-in service', () => {
  test('code sign-in, user object, refresh and sign-out', async () => {
    const sb = client();
    const email = 'kod@example.test';
    assert.equal((await sb.auth.signInWithOtp({ email })).error, null);
    const code = await backend.lastCode(email);
    const wrong = await sb.auth.verifyOtp({ email, token: code === '000000' ? '111111' : '000000', type: 'email' });
    assert.equal(wrong.error.status, 403);
    assert.equal(wrong.error.code, 'otp_expired');

    const signed = await sb.auth.verifyOtp({ email, token: code, type: 'email' });
    assert.equal(signed.error, null);
    const { user, session } = signed.data;
    assert.equal(user.email, email);
    assert.equal(user.aud, 'authenticated');
    assert.deepEqual(user.app_metadata, { provider: 'email', providers: ['email'] });
    assert.equal(user.user_metadata.email, email);
    assert.equal(user.identities[0].provider, 'email');
    assert.ok(session.expires_at > Date.now() / 1000);
    assert.equal((await sb.auth.getUser()).data.user.id, user.id);

    const refreshed = await sb.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token);
    // Within the reuse interval the spent token gets the session's current
    // one again; past it, it is refused in the current error shape.
    const lost = await client().auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(lost.error, null);
    assert.equal(lost.data.session.refresh_token, refreshed.data.session.refresh_token);
    await control('auth-settings', { refresh_reuse_interval: 0 });
    const again = await client().auth.refreshSession({ refresh_token: session.refresh_token });
    await control('auth-settings', { refresh_reuse_interval: 10 });
    assert.equal(again.error.status, 400);
    assert.equal(again.error.code, 'refresh_token_already_used');

    const token = refreshed.data.session.access_token;
    assert.equal((await sb.auth.signOut()).error, null);
    const gone = await client().auth.getUser(token);
    assert.equal(gone.error.name, 'AuthSessionMissingError');
    const raw = await fetch(`${backend.url}/auth/v1/user`, { headers: { apikey: backend.anonKey, Authorization: `Bearer ${token}` } });
    assert.equal(raw.status, 403);
    assert.equal((await raw.json()).error_code, 'session_not_found');
  });

  test('a refused token is answered 403 bad_jwt, in the legacy shape without a version header', async () => {
    const r = await client().auth.getUser(expired);
    assert.equal(r.error.status, 403);
    assert.equal(r.error.code, 'bad_jwt');
    const raw = await fetch(`${backend.url}/auth/v1/user`, { headers: { apikey: backend.anonKey, Authorization: `Bearer ${expired}` } });
    const body = await raw.json();
    assert.deepEqual(Object.keys(body).sort(), ['code', 'error_code', 'msg']);
    assert.equal(body.code, 403);
    assert.equal(body.error_code, 'bad_jwt');
  });
});

describe('tables', () => {
  test('embedded rows, filters and a two-column order', async () => {
    const sb = client(designer.access_token);
    const r = await sb.from('products').select('sku, w_cm, product_variants(name)')
      .order('w_cm', { ascending: false }).order('sku', { ascending: false });
    assert.equal(r.status, 200);
    assert.deepEqual(r.data.map((p) => p.sku), ['AL-3', 'AL-1', 'AL-2']);
    assert.deepEqual(r.data[1].product_variants.map((v) => v.name).sort(), ['Kadife', 'Keten']);
    assert.deepEqual(r.data[0].product_variants, []);

    const cases = [
      [(q) => q.eq('sku', 'AL-2'), ['AL-2']],
      [(q) => q.gt('w_cm', 100), ['AL-1', 'AL-3']],
      [(q) => q.in('sku', ['AL-1', 'BE-1']), ['AL-1']],
      [(q) => q.is('subcategory', null), ['AL-1', 'AL-2']],
      [(q) => q.ilike('name', 'k%'), ['AL-1']],
      [(q) => q.or('sku.eq.AL-2,w_cm.gt.100'), ['AL-1', 'AL-2', 'AL-3']],
      [(q) => q.contains('tags', ['sofa']), ['AL-1', 'AL-3']],
      [(q) => q.contains('tags', ['sofa', 'salon']), ['AL-1']],
      [(q) => q.not('tags', 'cs', '{sofa}'), ['AL-2']],
    ];
    for (const [filter, skus] of cases) {
      const res = await filter(sb.from('products').select('sku')).order('sku');
      assert.equal(res.error, null, String(filter));
      assert.deepEqual(res.data.map((p) => p.sku), skus, String(filter));
    }
  });

  test('pages with exact counts: 206 for a partial page, 416 past the end', async () => {
    const sb = client(designer.access_token);
    const page = await sb.from('products').select('sku', { count: 'exact' }).order('sku').range(0, 1);
    assert.equal(page.status, 206);
    assert.equal(page.count, 3);
    assert.deepEqual(page.data.map((p) => p.sku), ['AL-1', 'AL-2']);
    const whole = await sb.from('products').select('sku', { count: 'exact' }).range(0, 9);
    assert.equal(whole.status, 200);
    assert.equal(whole.count, 3);
    const head = await sb.from('products').select('*', { count: 'exact', head: true });
    assert.equal(head.count, 3);
    const past = await sb.from('products').select('sku', { count: 'exact' }).range(5, 6);
    assert.equal(past.status, 416);
    assert.equal(past.error.code, 'PGRST103');
    const single = await sb.from('products').select('sku').eq('sku', 'AL-1').single();
    assert.deepEqual(single.data, { sku: 'AL-1' });
    assert.equal((await sb.from('products').select('sku').single()).error.code, 'PGRST116');
  });

  test('rows the rules hide are not there; tokens are refused with 401', async () => {
    const anonymous = await client().from('products').select('sku');
    assert.equal(anonymous.status, 200);
    assert.deepEqual(anonymous.data, []);
    const other = await client(designer.access_token).from('products').select('sku').eq('brand_id', beta);
    assert.deepEqual(other.data, []);

    const late = await client(expired).from('products').select('sku');
    assert.equal(late.status, 401);
    assert.equal(late.error.code, 'PGRST303');
    assert.equal(late.error.message, 'JWT expired');
    const forged = await client(designer.access_token.slice(0, -4) + 'AAAA').from('products').select('sku');
    assert.equal(forged.status, 401);
    assert.equal(forged.error.code, 'PGRST301');
  });

  test('inserts, upserts with onConflict and ignoreDuplicates, constraint errors', async () => {
    const sb = client(admin.access_token);
    const inserted = await sb.from('products').insert({ brand_id: alpha, sku: 'AL-10', name: 'Yeni' }).select('sku, collection');
    assert.equal(inserted.status, 201);
    assert.deepEqual(inserted.data, [{ sku: 'AL-10', collection: '' }]);

    const duplicate = await sb.from('products').insert({ brand_id: alpha, sku: 'AL-10', name: 'Yine' });
    assert.equal(duplicate.status, 409);
    assert.equal(duplicate.error.code, '23505');
    assert.equal(duplicate.error.message, 'duplicate key value violates unique constraint "products_sku_key"');
    assert.equal(duplicate.error.details, `Key (sku)=(AL-10) already exists.`);

    const orphan = await sb.from('products').insert({ brand_id: '00000000-0000-4000-8000-000000000000', sku: 'X', name: 'X' });
    assert.equal(orphan.status, 409);
    assert.equal(orphan.error.code, '23503');
    assert.equal(orphan.error.message, 'insert or update on table "products" violates foreign key constraint "products_brand_id_fkey"');

    // A bulk insert names its columns: a key a row lacks is NULL, not the
    // column default, unless missing keys are asked to take the default.
    const bulk = [
      { brand_id: alpha, sku: 'AL-20', name: 'a', collection: 'Salon' },
      { brand_id: alpha, sku: 'AL-21', name: 'b' },
    ];
    const nulls = await sb.from('products').insert(bulk).select('sku');
    assert.equal(nulls.status, 400);
    assert.equal(nulls.error.code, '23502');
    assert.equal(nulls.error.message, 'null value in column "collection" of relation "products" violates not-null constraint');
    assert.deepEqual(await rows('products', { sku: 'AL-20' }), [], 'the failed bulk insert wrote nothing');
    const defaults = await sb.from('products').insert(bulk, { defaultToNull: false }).select('sku, collection').order('sku');
    assert.deepEqual(defaults.data, [{ sku: 'AL-20', collection: 'Salon' }, { sku: 'AL-21', collection: '' }]);

    const merged = await sb.from('products')
      .upsert([{ brand_id: alpha, sku: 'AL-10', name: 'Birleşti' }, { brand_id: alpha, sku: 'AL-11', name: 'Eklendi' }],
        { onConflict: 'sku' })
      .select('sku, name');
    assert.equal(merged.status, 201);
    assert.deepEqual(merged.data.map((p) => `${p.sku}:${p.name}`).sort(), ['AL-10:Birleşti', 'AL-11:Eklendi']);
    const ignored = await sb.from('products')
      .upsert([{ brand_id: alpha, sku: 'AL-10', name: 'Yok sayıldı' }, { brand_id: alpha, sku: 'AL-12', name: 'Eklendi' }],
        { onConflict: 'sku', ignoreDuplicates: true })
      .select('sku');
    assert.deepEqual(ignored.data, [{ sku: 'AL-12' }]);
    assert.equal((await rows('products', { sku: 'AL-10' }))[0].name, 'Birleşti');
    const noKey = await sb.from('products').upsert({ brand_id: alpha, name: 'x' }, { onConflict: 'name' });
    assert.equal(noKey.error.code, '42P10');
  });

  test('updates and deletes: allowed, filtered out by the rules, refused without a filter', async () => {
    const adminDb = client(admin.access_token);
    const designerDb = client(designer.access_token);
    const [target] = await rows('products', { sku: 'AL-2' });

    // The designer may not change the catalogue: her writes reach no row.
    const update = await designerDb.from('products').update({ name: 'Ele geçirildi' }).eq('id', target.id).select();
    assert.equal(update.status, 200);
    assert.deepEqual(update.data, []);
    const counted = await designerDb.from('products').update({ name: 'Ele geçirildi' }, { count: 'exact' }).eq('id', target.id);
    assert.equal(counted.status, 204);
    assert.equal(counted.count, 0);
    const removal = await designerDb.from('products').delete().eq('id', target.id).select();
    assert.deepEqual(removal.data, []);
    assert.equal((await rows('products', { id: target.id }))[0].name, 'Sehpa');
    const insert = await designerDb.from('products').insert({ brand_id: alpha, sku: 'AL-99', name: 'x' });
    assert.equal(insert.status, 403);
    assert.equal(insert.error.code, '42501');
    assert.equal(insert.error.message, 'new row violates row-level security policy for table "products"');

    // Her own profile she may change.
    const own = await designerDb.from('profiles').update({ full_name: 'Deniz' }).eq('id', designer.user.id).select('full_name');
    assert.deepEqual(own.data, [{ full_name: 'Deniz' }]);

    const renamed = await adminDb.from('products').update({ name: 'Orta sehpa' }).eq('id', target.id).select('name');
    assert.deepEqual(renamed.data, [{ name: 'Orta sehpa' }]);
    for (const [what, query] of [['UPDATE', adminDb.from('products').update({ name: 'hepsi' })],
      ['DELETE', adminDb.from('products').delete()]]) {
      const r = await query;
      assert.equal(r.status, 400, what);
      assert.equal(r.error.code, '21000', what);
      assert.equal(r.error.message, `${what} requires a WHERE clause`);
    }
    const deleted = await adminDb.from('products').delete({ count: 'exact' }).in('sku', ['AL-11', 'AL-12']);
    assert.equal(deleted.status, 204);
    assert.equal(deleted.count, 2);
  });
});

describe('procedures', () => {
  test('results, counts and ranges', async () => {
    const sb = client(designer.access_token);
    const mine = await sb.rpc('my_memberships');
    assert.equal(mine.status, 200);
    assert.deepEqual(mine.data.map((m) => [m.slug, m.status]), [['alpha', 'active']]);
    const legal = await sb.rpc('has_current_legal_acceptance');
    assert.equal(legal.data, false);

    const counted = await sb.rpc('discover_brands', {}, { count: 'exact' });
    assert.equal(counted.status, 200);
    assert.equal(counted.count, 2);
    const page = await sb.rpc('discover_brands', {}, { count: 'exact' }).range(1, 1);
    assert.equal(page.status, 206);
    assert.equal(page.count, 2);
    assert.deepEqual(page.data.map((b) => b.slug), ['beta']);

    const missing = await sb.rpc('no_such_procedure');
    assert.equal(missing.status, 404);
    assert.equal(missing.error.code, 'PGRST202');
    const late = await client(expired).rpc('my_memberships');
    assert.equal(late.status, 401);
    assert.equal(late.error.code, 'PGRST303');
  });
});

describe('storage', () => {
  test('upload, download, signed URLs, list, info and remove', async () => {
    const models = client(admin.access_token).storage.from('models');
    const up = await models.upload('alpha/AL-1/a.max', Buffer.from('model-1'), { contentType: 'application/octet-stream' });
    assert.equal(up.error, null);
    assert.equal(up.data.fullPath, 'models/alpha/AL-1/a.max');
    assert.match(up.data.id, /^[0-9a-f-]{36}$/);
    const dup = await models.upload('alpha/AL-1/a.max', Buffer.from('model-2'));
    assert.equal(dup.error.statusCode, '409');
    // A Blob goes out as a multipart form.
    const form = await models.upload('alpha/AL-1/notes.txt', new Blob(['form body'], { type: 'text/plain' }));
    assert.equal(form.error, null);
    assert.equal(await (await models.download('alpha/AL-1/notes.txt')).data.text(), 'form body');
    assert.equal(await (await models.download('alpha/AL-1/a.max')).data.text(), 'model-1');

    const signed = await models.createSignedUrl('alpha/AL-1/a.max', 60);
    assert.equal(signed.error, null);
    const fetched = await fetch(signed.data.signedUrl);
    assert.equal(await fetched.text(), 'model-1');
    const ranged = await fetch(signed.data.signedUrl, { headers: { Range: 'bytes=2-' } });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.headers.get('content-range'), 'bytes 2-6/7');

    const listed = await models.list('alpha/AL-1');
    assert.equal(listed.error, null);
    assert.deepEqual(listed.data.map((o) => o.name), ['a.max', 'notes.txt']);
    assert.equal(listed.data[1].metadata.size, 9);
    assert.equal(listed.data[1].metadata.mimetype, 'text/plain');
    const folders = await models.list('alpha');
    assert.deepEqual(folders.data.map((o) => [o.name, o.id, o.metadata]), [['AL-1', null, null]]);
    assert.deepEqual((await models.list('alpha/AL-1', { search: 'no' })).data.map((o) => o.name), ['notes.txt']);
    assert.deepEqual((await models.list('alpha/AL-1', { limit: 1, offset: 1 })).data.map((o) => o.name), ['notes.txt']);

    const info = await models.info('alpha/AL-1/notes.txt');
    assert.equal(info.error, null);
    assert.equal(info.data.size, 9);
    assert.equal(info.data.contentType, 'text/plain');
    assert.equal((await models.exists('alpha/AL-1/a.max')).data, true);
    assert.equal((await models.exists('alpha/AL-1/none.max')).data, false);

    const removed = await models.remove(['alpha/AL-1/a.max', 'alpha/AL-1/notes.txt', 'alpha/AL-1/none.max']);
    assert.equal(removed.error, null);
    assert.deepEqual(removed.data.map((o) => o.name).sort(), ['alpha/AL-1/a.max', 'alpha/AL-1/notes.txt']);
    assert.deepEqual((await models.list('alpha')).data, []);
    assert.equal((await models.download('alpha/AL-1/a.max')).error.status, 404);
  });

  test('the bucket rules: own folders, and what a user may not read is not there', async () => {
    await client(admin.access_token).storage.from('models').upload('alpha/secret.max', Buffer.from('secret'));
    const models = client(designer.access_token).storage.from('models');
    for (const r of [await models.createSignedUrl('alpha/secret.max', 60), await models.download('alpha/secret.max')]) {
      assert.equal(r.error.status, 404);
    }
    assert.deepEqual((await models.list('alpha')).data, []);
    const refused = await models.upload('alpha/mine.max', Buffer.from('x'));
    assert.equal(refused.error.status, 403);
    assert.equal(refused.error.statusCode, '403');
    assert.deepEqual((await models.remove(['alpha/secret.max'])).data, []);

    const logos = client(designer.access_token).storage.from('office-logos');
    const mine = `${designer.user.id}/logo.png`;
    assert.equal((await logos.upload(mine, Buffer.from('png'), { contentType: 'image/png' })).error, null);
    assert.deepEqual((await logos.list()).data.map((o) => o.name), [designer.user.id]);
    assert.equal((await logos.upload('someone-else/logo.png', Buffer.from('png'))).error.status, 403);

    const late = await client(expired).storage.from('office-logos').upload(mine, Buffer.from('png'), { upsert: true });
    assert.equal(late.error.status, 400);
    assert.equal(late.error.message, 'jwt expired');
  });
});

describe('functions', () => {
  test('get-file-url answers a signed address; a refused token is 401 "Invalid JWT"', async () => {
    const sb = client(designer.access_token);
    const r = await sb.functions.invoke('get-file-url', { body: { sku: 'AL-1', kind: 'thumb', index: 0, variant_id: null } });
    assert.equal(r.error, null);
    assert.equal(await (await fetch(r.data.url)).text(), 'thumb');

    const late = await client(expired).functions.invoke('get-file-url', { body: { sku: 'AL-1', kind: 'thumb' } });
    assert.ok(late.error instanceof FunctionsHttpError);
    assert.equal(late.error.context.status, 401);
    assert.deepEqual(await late.error.context.json(), { code: 401, message: 'Invalid JWT' });
  });
});
