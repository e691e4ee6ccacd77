// The bulk upload window's rules: the summary line, the rows' badges,
// details and classes, the queue with its confirmation, the progress and
// result texts, and the SketchUp bulk result.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  summaryText, badgeText, detailText, rowClass, queueOf, startLabel, confirmText, runningText, doneText, endText,
  skpSummary, tally, doneResult, failedResult, uploadedSkus, rowChanges,
} from '../../src/app/admin/bulk-helpers.js';

const form = { sku: 'X' };
const ready = { zip: 'a.zip', zip_path: '/t/a.zip', sku: 'AA-BB-001', status: 'ready', problems: [], warnings: [], missing: [], form, existing: null };
const draft = {
  zip: 'sub/b.zip', zip_path: '/t/sub/b.zip', sku: 'AA-BB-002', status: 'draft', problems: [], warnings: ['koleksiyonsuz yüklenecek', 'poligon sayısı yok'],
  missing: ['ad', 'renk'], form, existing: 'draft',
};
const error = {
  zip: 'c.zip', zip_path: '/t/c.zip', sku: 'AA-BB-003', status: 'error', problems: ['ZIP içinde .max dosyası yok', 'x'], warnings: ['w'],
  missing: ['ad'], form: null, existing: 'update',
};

test('the summary counts the rows, the warned ones, the existing SKUs and a missing manifest', () => {
  assert.equal(summaryText(null), null);
  assert.equal(summaryText({ manifest_found: false, items: [] }), 'Klasörde .zip dosyası yok.');
  assert.equal(summaryText({ manifest_found: true, items: [ready, draft, error] }),
    '3 ZIP · 1 hazır · 1 taslak · 1 hatalı · 1 uyarılı (yine yüklenir) · 2 SKU sunucuda var');
  assert.equal(summaryText({ manifest_found: false, items: [ready] }),
    '1 ZIP · 1 hazır · 0 taslak · 0 hatalı · manifest.json yok: bilgiler boş, tümü taslak yüklenir');
});

test('after uploads the head and the status line count the same rows where they stand', () => {
  const more = { ...ready, zip: 'd.zip' };
  const plan = { manifest_found: true, items: [ready, draft, error, more] };
  const results = new Map([
    ['a.zip', { state: 'fail', draft: false, text: 'hata: x' }],
    ['sub/b.zip', { state: 'fail', draft: false, text: 'hata: y' }],
    ['d.zip', { state: 'done', draft: false, text: 'yüklendi' }],
  ]);
  assert.equal(summaryText(plan, results), '4 ZIP · 1 yayında · 0 taslak · 3 hatalı · 2 SKU sunucuda var');
  assert.equal(endText(tally(plan, results), false), '1 yayında · 0 taslak · 3 hatalı');
  // A row still running counts as it was planned.
  assert.equal(summaryText(plan, new Map([['a.zip', { state: 'run', text: 'başlıyor…' }]])),
    '4 ZIP · 2 hazır · 1 taslak · 1 hatalı · 1 uyarılı (yine yüklenir) · 2 SKU sunucuda var');
});

// A package whose pictures do not read: its static checks come out blocked,
// yet it is stored like any other and, unless a draft, published. The head,
// the status line and the row count it where it stands (ready, then
// published; or a draft) and say that its health check is blocked.
test('a row whose health check is blocked counts as published (or a draft) and says its check is blocked', () => {
  const findings = ['.max dosyası boş veya eksik', 'Görsel okunamadı: acme/aa-bb-005/01.png'];
  const blocking = { ...ready, zip: 'e.zip', zip_path: '/t/e.zip', sku: 'AA-BB-005', health: 'blocked', findings };
  const blockingDraft = { ...draft, zip: 'h.zip', zip_path: '/t/h.zip', sku: 'AA-BB-008', warnings: [], health: 'blocked', findings };
  const plan = { manifest_found: true, items: [ready, blocking, blockingDraft, error] };
  assert.equal(summaryText(plan),
    '4 ZIP · 2 hazır (1 tanesinin sağlık kontrolü engelli çıkacak) · 1 taslak (1 tanesinin sağlık kontrolü engelli çıkacak)' +
    ' · 1 hatalı · 2 SKU sunucuda var');
  assert.equal(detailText(blocking), 'sağlık kontrolü engelli çıkacak: ' + findings.join(' · '));
  assert.equal(confirmText([ready, blocking, blockingDraft]),
    '3 ürün yüklenecek (1 tanesi taslak olarak); 2 tanesinin sağlık kontrolü engelli çıkacak. Devam edilsin mi?');
  const reply = { renderers: ['corona'], images: [], texture_count: 0, uploaded_bytes: 0, health_status: 'blocked',
    health_finding: findings[0] };
  const published = doneResult({ ...reply, draft: false });
  const drafted = doneResult({ ...reply, draft: true, missing: ['ad'] });
  const healthy = doneResult({ ...reply, draft: false, updated: true, health_status: 'healthy', health_finding: null });
  const cases = [
    // [item, result, badge, class, head, status line]
    [blocking, undefined, 'Hazır', 'bulk-row bulk-ready bulk-health', null, null],
    [blockingDraft, undefined, 'Taslak', 'bulk-row bulk-draft bulk-health', null, null],
    [blocking, published, 'Yüklendi', 'bulk-row bulk-ok bulk-health',
      '4 ZIP · 1 yayında (1 tanesinin sağlık kontrolü engelli) · 0 taslak · 1 hatalı · 2 bekliyor · 2 SKU sunucuda var',
      '1 yayında (1 tanesinin sağlık kontrolü engelli) · 0 taslak · 1 hatalı'],
    [blockingDraft, drafted, 'Taslak ✓', 'bulk-row bulk-draft bulk-health',
      '4 ZIP · 0 yayında · 1 taslak (1 tanesinin sağlık kontrolü engelli) · 1 hatalı · 2 bekliyor · 2 SKU sunucuda var',
      '0 yayında · 1 taslak (1 tanesinin sağlık kontrolü engelli) · 1 hatalı'],
    [ready, healthy, 'Güncellendi', 'bulk-row bulk-ok',
      '4 ZIP · 1 yayında · 0 taslak · 1 hatalı · 2 bekliyor · 2 SKU sunucuda var', '1 yayında · 0 taslak · 1 hatalı'],
  ];
  for (const [item, result, badge, cls, head, line] of cases) {
    assert.equal(badgeText(item, result), badge, badge);
    assert.equal(rowClass(item, result), cls, badge);
    if (!result) continue;
    assert.match(detailText(item, result), result === healthy ? /^sağlık: sağlıklı · / : /sağlık: engellendi — /);
    const results = new Map([[item.zip, result]]);
    assert.equal(summaryText(plan, results), head, badge);
    const counts = tally(plan, results);
    assert.equal(endText(counts, false), line, badge);
    assert.equal(counts.healthBlocked, result === healthy ? 0 : 1, badge);
  }
  // An error row never says anything of its health, whatever the scan said.
  assert.equal(badgeText({ ...error, health: 'blocked' }), 'Hatalı');
  assert.equal(rowClass({ ...error, health: 'blocked', warnings: [] }), 'bulk-row bulk-error');
});

// A manifest row whose ZIP is not in the folder: the head counts the rows
// and the ZIPs that are there apart (the row statuses after it add up to the
// rows), and the row is counted among the faulty ones.
test('the head counts the rows and the ZIPs of the folder apart when a manifest row has no ZIP', () => {
  const absent = { zip: 'yok.zip', zip_path: '', sku: 'NVK-ZZZ-0704', status: 'error', problems: ['ZIP klasörde yok'],
    warnings: [], missing: [], form: null, existing: null };
  const twice = { ...absent, zip: 'manifest.json #3', sku: 'AA-BB-001', problems: ['manifest.json: a.zip iki kez yazılmış'] };
  for (const [items, head] of [
    [[absent, ready, draft, error],
      '4 satır (3 ZIP, 1 ZIP\'siz manifest satırı) · 1 hazır · 1 taslak · 2 hatalı · 1 uyarılı (yine yüklenir) · 2 SKU sunucuda var'],
    [[absent, twice, ready], '3 satır (1 ZIP, 2 ZIP\'siz manifest satırı) · 1 hazır · 0 taslak · 2 hatalı'],
    [[absent], '1 satır (0 ZIP, 1 ZIP\'siz manifest satırı) · 0 hazır · 0 taslak · 1 hatalı'],
  ]) assert.equal(summaryText({ manifest_found: true, items }), head);
  // After a run too.
  assert.equal(summaryText({ manifest_found: true, items: [absent, ready] }, new Map([['a.zip', { state: 'done', draft: false }]])),
    '2 satır (1 ZIP, 1 ZIP\'siz manifest satırı) · 1 yayında · 0 taslak · 1 hatalı');
});

test('a row shows its scan until it has a result', () => {
  assert.equal(detailText(draft), 'eksik: ad, renk — sunucuda taslak olarak var — ⚠ koleksiyonsuz yüklenecek · poligon sayısı yok');
  // A refused row says only why it is refused.
  assert.equal(detailText(error), 'ZIP içinde .max dosyası yok · x');
  assert.equal(detailText(ready), '');
  for (const [item, result, badge, cls] of [
    [ready, undefined, 'Hazır', 'bulk-row bulk-ready'],
    [draft, undefined, 'Taslak', 'bulk-row bulk-draft bulk-warn'],
    [error, undefined, 'Hatalı', 'bulk-row bulk-error bulk-warn'],
    [draft, { state: 'run', text: 't' }, 'Yükleniyor', 'bulk-row bulk-run'],
    [draft, { state: 'fail', text: 't' }, 'Hata', 'bulk-row bulk-fail'],
    [draft, { state: 'done', draft: true, text: 't' }, 'Taslak ✓', 'bulk-row bulk-draft'],
    [ready, { state: 'done', draft: false, text: 't' }, 'Yüklendi', 'bulk-row bulk-ok'],
  ]) {
    assert.equal(badgeText(item, result), badge);
    assert.equal(rowClass(item, result), cls);
    if (result) assert.equal(detailText(item, result), 't');
  }
});

test('the queue leaves out errors, finished rows and, when asked, existing SKUs', () => {
  const plan = { manifest_found: true, items: [ready, draft, error] };
  assert.deepEqual(queueOf(plan, new Map(), false), [ready, draft]);
  assert.deepEqual(queueOf(plan, new Map(), true), [ready]);
  assert.deepEqual(queueOf(plan, new Map([['a.zip', { state: 'done' }], ['sub/b.zip', { state: 'fail' }]]), false), [draft]);
  assert.equal(startLabel([ready, draft]), 'Yüklemeyi başlat (2)');
  assert.equal(startLabel([]), 'Yüklemeyi başlat');
  assert.equal(confirmText([ready, draft]), '2 ürün yüklenecek (1 tanesi taslak olarak). Devam edilsin mi?');
  assert.equal(confirmText([ready]), '1 ürün yüklenecek. Devam edilsin mi?');
});

test('progress, result and end texts', () => {
  assert.equal(runningText({ phase: 'extract' }), 'ZIP açılıyor…');
  assert.equal(runningText({ phase: 'convert', done: 0, total: 3 }), "görseller webp'ye çevriliyor 1/3");
  assert.equal(runningText({ phase: 'upload', done: 4, total: 9, bucket: 'models' }), 'yükleniyor 5/9 · models');
  // A count that reaches its total never shows one more.
  assert.equal(runningText({ phase: 'upload', done: 6, total: 6, bucket: 'models' }), 'yükleniyor 6/6 · models');
  assert.equal(runningText({ phase: 'catalog' }), 'katalog kaydı yazılıyor…');
  assert.equal(runningText({ phase: 'done' }), null);
  assert.equal(doneText({ draft: true, missing: ['ad', 'renk'], renderers: ['corona', 'vray'], sketchup: true, images: ['a', 'b'],
    texture_count: 3, uploaded_bytes: 1572864 }), 'yüklendi · eksik: ad, renk · Corona + V-Ray + SketchUp · 2 görsel · 3 doku · 1,5 MB');
  assert.equal(doneText({ draft: false, renderers: ['vray'], images: [], texture_count: 0, uploaded_bytes: 0 }),
    'V-Ray · 0 görsel · 0 doku · 0 KB');
  assert.equal(doneText({ draft: false, renderers: ['corona'], images: ['a'], texture_count: 0, uploaded_bytes: 0,
    health_status: 'blocked', health_finding: '.max dosyası boş veya eksik' }),
  'sağlık: engellendi — .max dosyası boş veya eksik · Corona · 1 görsel · 0 doku · 0 KB');
  assert.equal(doneText({ draft: false, updated: true, renderers: ['vray'], images: [], texture_count: 0, uploaded_bytes: 0 }),
    'V-Ray · 0 görsel · 0 doku · 0 KB');
  assert.equal(endText({ published: 1, drafts: 2, blocked: 0, failed: 0 }, true), '1 yayında · 2 taslak · 0 hatalı · durduruldu');
});

// A product the administrator had removed (archived) and the upload brings
// back: the scan, the question, the line and the badge say so, and a
// re-run's badge agrees with its line.
test('a removed product brought back and an updated one say so on their rows', () => {
  const archived = { ...ready, zip: 'f.zip', sku: 'AA-BB-006', existing: 'archived' };
  const archivedDraft = { ...draft, zip: 'g.zip', sku: 'AA-BB-007', warnings: [], existing: 'archived' };
  assert.equal(detailText(archived), 'arşivde — yeniden yayınlanacak');
  assert.equal(detailText(archivedDraft), 'eksik: ad, renk — arşivde — taslak olarak geri alınacak');
  assert.equal(summaryText({ manifest_found: true, items: [ready, archived, archivedDraft] }),
    '3 ZIP · 2 hazır · 1 taslak · 0 hatalı · 2 SKU sunucuda var (2 arşivde)');
  assert.equal(confirmText([ready, archived]), '2 ürün yüklenecek; 1 tanesi arşivden geri alınacak. Devam edilsin mi?');
  assert.equal(summaryText({ manifest_found: true, items: [archived, archivedDraft] },
    new Map([['f.zip', doneResult({ updated: true, restored: true })]])),
  '2 ZIP · 1 yayında · 0 taslak · 0 hatalı · 1 bekliyor · 2 SKU sunucuda var (1 arşivde)');
  const reply = { renderers: ['corona'], images: ['a'], texture_count: 1, uploaded_bytes: 2048, health_status: 'warning',
    health_finding: 'Poligon bilgisi girilmedi' };
  const tail = ' · sağlık: uyarı — Poligon bilgisi girilmedi · Corona · 1 görsel · 1 doku · 2 KB';
  // The line goes on from its badge and never says the badge's words again.
  const words = (t) => t.toLocaleLowerCase('tr').match(/\p{L}+/gu);
  for (const [r, badge, text] of [
    [{ draft: false, updated: false }, 'Yüklendi', ''],
    [{ draft: false, updated: true }, 'Güncellendi', ''],
    [{ draft: false, updated: true, restored: true }, 'Geri alındı', 'yeniden yayında'],
    [{ draft: false, updated: false, health_status: 'healthy', health_finding: null }, 'Yüklendi', ''],
    [{ draft: true, updated: false, missing: ['renk'] }, 'Taslak ✓', 'yüklendi · eksik: renk'],
    [{ draft: true, updated: true, missing: ['renk'] }, 'Taslak ✓', 'güncellendi · eksik: renk'],
    [{ draft: true, updated: true, restored: true, missing: ['renk'] }, 'Taslak ✓', 'arşivden geri alındı · eksik: renk'],
  ]) {
    const result = doneResult({ ...reply, ...r });
    const want = r.health_status === 'healthy' ? 'sağlık: sağlıklı · Corona · 1 görsel · 1 doku · 2 KB' : (text ? text + tail : tail.slice(3));
    assert.equal(result.text, want);
    assert.ok(!words(badge).some((w) => words(result.text).includes(w)), `${badge} / ${result.text}`);
    assert.equal(badgeText(archived, result), badge, text);
    assert.equal(rowClass(archived, result), r.draft ? 'bulk-row bulk-draft' : 'bulk-row bulk-ok', text);
  }
});

// The scan judges a row that updates a stored product on the stored values
// together with the manifest's: its status is what the product becomes, and
// its line says what becomes of the product the server holds.
test('a row says what its upload makes of the product on the server', () => {
  for (const [existing, status, want] of [
    ['update', 'ready', 'sunucuda var, güncellenecek'],
    ['update', 'draft', 'sunucuda yayında — güncellenince taslağa dönecek'],
    ['draft', 'ready', 'sunucuda taslak olarak var — yayınlanacak'],
    ['draft', 'draft', 'sunucuda taslak olarak var'],
    ['archived', 'ready', 'arşivde — yeniden yayınlanacak'],
    ['archived', 'draft', 'arşivde — taslak olarak geri alınacak'],
  ]) {
    const item = { ...ready, status, existing, missing: status === 'draft' ? ['kategori'] : [] };
    assert.equal(detailText(item), [status === 'draft' ? 'eksik: kategori' : '', want].filter(Boolean).join(' — '), `${existing} ${status}`);
  }
  // Without a manifest a stored product keeps its data: not everything goes
  // up as a draft then.
  const stored = { ...ready, existing: 'update' };
  const fresh = { ...draft, zip: 'n.zip', existing: null };
  assert.match(summaryText({ manifest_found: false, items: [stored, fresh] }),
    / · manifest\.json yok: yeni ürünler taslak yüklenir, sunucudakiler kayıtlı bilgilerini korur$/);
  assert.match(summaryText({ manifest_found: false, items: [fresh] }), / · manifest\.json yok: bilgiler boş, tümü taslak yüklenir$/);
});

test('the SketchUp result names the files that were not uploaded', () => {
  assert.deepEqual(skpSummary([
    { file: 'A-1.skp', sku: 'A-1', status: 'uploaded', error: null },
    { file: 'X.skp', sku: 'X', status: 'unmatched', error: 'Bu SKU markada yok' },
    { file: 'a-1.skp', sku: 'A-1', status: 'failed', error: 'Aynı SKU için ikinci dosya' },
  ]), {
    text: '1 SketchUp modeli eklendi · 1 dosya eşleşmedi · 1 dosya yüklenemedi',
    lines: ['X.skp → X · Bu SKU markada yok', 'a-1.skp → A-1 · Aynı SKU için ikinci dosya'],
    uploaded: 1,
  });
});

test('a product whose answer was lost is said to be not known on its row and in the counts, never failed', () => {
  const lost = 'Ürün kaydının sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, ürün kataloğa yazılmış olabilir. ' +
    'Ürün listesinden bakabilir ya da yüklemeyi yeniden başlatabilirsiniz; yeniden gönderirseniz ikinci kez yapılmaz.';
  const result = failedResult(new Error(lost));
  assert.deepEqual(result, { state: 'fail', unknown: true, draft: false, text: lost });
  assert.equal(badgeText(ready, result), 'Bilinmiyor');
  const more = { ...ready, zip: 'd.zip' };
  const plan = { manifest_found: true, items: [ready, more] };
  const results = new Map([['a.zip', result], ['d.zip', { state: 'done', draft: false, text: 'yüklendi' }]]);
  assert.equal(endText(tally(plan, results), false), '1 yayında · 0 taslak · 0 hatalı · 1 sonucu bilinmiyor');
  // A new run uploads it again (by its SKU: no second product).
  assert.deepEqual(queueOf(plan, results, false).map((i) => i.zip), ['a.zip']);
});

test('a product or a SketchUp file the server refused, or that met no connection, is said in words on its row', () => {
  const offline = "ağ hatası: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms";
  assert.deepEqual(failedResult(offline), { state: 'fail', draft: false, text: 'hata: çevrimdışı — sunucuya bağlanılamadı' });
  assert.equal(failedResult(new Error('ürün kaydedilemedi (403 Forbidden): {"code":"42501","message":"Marka yetkisi yok"}')).text,
    'hata: ürün kaydedilemedi: Marka yetkisi yok');
  assert.deepEqual(skpSummary([
    { file: 'A-1.skp', sku: 'A-1', status: 'failed', error: "SketchUp modeli kaydedilemedi: Couldn't connect to server" },
    { file: 'A-2.skp', sku: 'A-2', status: 'failed', error: 'SketchUp modeli kaydedilemedi (500 Internal Server Error): {"message":"x"}' },
  ]).lines, [
    'A-1.skp → A-1 · SketchUp modeli kaydedilemedi: çevrimdışı — sunucuya bağlanılamadı',
    'A-2.skp → A-2 · SketchUp modeli kaydedilemedi: sunucuda bir hata oluştu',
  ]);
});

// A manifest that names one archived SKU's ZIP twice: the scan gives the ZIP's
// row and the repeated line's row, both of that SKU, and a missing ZIP's row
// carries its SKU as well. The head counts the SKUs on the server, each once,
// and one brought back by its ZIP's upload is no longer in the archive.
test('the head counts each SKU on the server once, whatever rows name it', () => {
  const zipRow = { ...ready, zip: 'NVK-ZZZ-0701.zip', sku: 'NVK-ZZZ-0701', existing: 'archived' };
  const repeated = { ...error, zip: 'manifest.json #2', zip_path: '', sku: 'NVK-ZZZ-0701', warnings: [],
    problems: ['manifest.json: NVK-ZZZ-0701.zip iki kez yazılmış'], missing: [], existing: 'archived' };
  const missing = { ...error, zip: 'NVK-ZZZ-0702.zip', zip_path: '', sku: 'NVK-ZZZ-0702', warnings: [],
    problems: ['ZIP klasörde yok'], missing: [], existing: 'update' };
  const plan = { manifest_found: true, items: [repeated, missing, zipRow] };
  assert.equal(summaryText(plan),
    "3 satır (1 ZIP, 2 ZIP'siz manifest satırı) · 1 hazır · 0 taslak · 2 hatalı · 2 SKU sunucuda var (1 arşivde)");
  assert.equal(summaryText(plan, new Map([[zipRow.zip, doneResult({ updated: true, restored: true })]])),
    "3 satır (1 ZIP, 2 ZIP'siz manifest satırı) · 1 yayında · 0 taslak · 2 hatalı · 2 SKU sunucuda var");
  // A row that stands for no package uploads nothing: it says what the
  // server holds, not what an upload would do to it.
  assert.equal(detailText(repeated), 'manifest.json: NVK-ZZZ-0701.zip iki kez yazılmış — arşivde');
  assert.equal(detailText(missing), 'ZIP klasörde yok — sunucuda var');
  assert.equal(detailText({ ...missing, existing: 'draft' }), 'ZIP klasörde yok — sunucuda taslak olarak var');
  // Once its SKU's upload is done, the row says what the server holds now:
  // no longer in the archive, or no longer a draft once published.
  const restored = new Map([[zipRow.zip, doneResult({ updated: true, restored: true })]]);
  assert.equal(detailText(repeated, undefined, uploadedSkus(plan, restored).get(repeated.sku)),
    'manifest.json: NVK-ZZZ-0701.zip iki kez yazılmış — sunucuda var');
  const drafted = new Map([[zipRow.zip, doneResult({ draft: true, restored: true })]]);
  assert.equal(detailText(repeated, undefined, uploadedSkus(plan, drafted).get(repeated.sku)),
    'manifest.json: NVK-ZZZ-0701.zip iki kez yazılmış — sunucuda taslak olarak var');
  // A failed upload changed nothing on the server.
  const failed = new Map([[zipRow.zip, failedResult('x')]]);
  assert.equal(detailText(repeated, undefined, uploadedSkus(plan, failed).get(repeated.sku)),
    'manifest.json: NVK-ZZZ-0701.zip iki kez yazılmış — arşivde');
});

// A row that updates a stored product says what its upload replaces: the
// stored and the new name and the other fields it sets otherwise (a draft
// form leaves the rest as stored); the question before the run counts them.
// Until the stored products are read nothing is claimed; when they cannot
// be, the row and the question say so.
test('a row that updates a stored product names what its upload replaces, and the question counts them', () => {
  const stored = new Map([
    ['AA-BB-010', { sku: 'AA-BB-010', name: 'Eski Koltuk', collection: 'Fjord', category: 'Koltuk', w_cm: 80, d_cm: 85, h_cm: 90,
      materials: ['Meşe'], colors: ['Bej'], tags: [], poly_count: null, version: '1.0' }],
    ['AA-BB-011', { sku: 'AA-BB-011', name: 'Aynı', collection: '', category: null, w_cm: null, d_cm: null, h_cm: null,
      materials: [], colors: [], tags: [], poly_count: null, version: '1.0' }],
  ]);
  const draftForm = { name: null, collection: null, category: null, subcategory: null, w_cm: null, d_cm: null, h_cm: null,
    materials: [], colors: [], tags: null, poly_count: null, version: null, draft_ok: true };
  const renamed = { ...ready, zip: 'r.zip', zip_path: '/t/r.zip', sku: 'AA-BB-010', existing: 'update',
    form: { ...draftForm, sku: 'AA-BB-010', name: 'Yeni Koltuk', w_cm: 100, materials: ['Ceviz'] } };
  const same = { ...ready, zip: 's.zip', zip_path: '/t/s.zip', sku: 'AA-BB-011', existing: 'archived',
    form: { ...draftForm, sku: 'AA-BB-011', name: 'Aynı' } };
  const absent = { ...renamed, zip: 'x.zip', zip_path: '/t/x.zip', sku: 'AA-BB-012' };
  for (const [item, known, want] of [
    [renamed, stored, 'sunucuda var, güncellenecek — değişecek: ad: Eski Koltuk → Yeni Koltuk; ölçüler: 80×85×90 cm → 100×85×90 cm' +
      '; materyaller: Meşe → Ceviz; sürüm: 1.0 → yükleme zamanıyla yenilenecek'],
    [same, stored, 'arşivde — yeniden yayınlanacak — değişecek: sürüm: 1.0 → yükleme zamanıyla yenilenecek'],
    // A stored product that holds no version keeps the rest as it is.
    [same, new Map([['AA-BB-011', { ...stored.get('AA-BB-011'), version: null }]]), 'arşivde — yeniden yayınlanacak — bilgileri aynı kalacak'],
    [absent, stored, 'sunucuda var, güncellenecek — kayıtlı bilgileri okunamadı, neyin değişeceği bilinmiyor'],
    [renamed, 'failed', 'sunucuda var, güncellenecek — kayıtlı bilgileri okunamadı, neyin değişeceği bilinmiyor'],
    [renamed, null, 'sunucuda var, güncellenecek'],
    // A new product, and a row that uploads nothing: no changes to name.
    [ready, stored, ''],
    [{ ...renamed, zip_path: '', form: null, status: 'error', problems: ['ZIP klasörde yok'] }, stored, 'ZIP klasörde yok — sunucuda var'],
  ]) assert.equal(detailText(item, undefined, undefined, rowChanges(item, known)), want, `${item.zip} ${known}`);
  assert.equal(confirmText([renamed, same, absent, ready], (i) => rowChanges(i, stored)),
    '4 ürün yüklenecek; 1 tanesi arşivden geri alınacak; 2 tanesi sunucudaki ürünün bilgilerini değiştirecek (satırında yazıyor)' +
    '; 1 tanesinin sunucudaki bilgileri okunamadı, neyin değişeceği bilinmiyor. Devam edilsin mi?');
});
