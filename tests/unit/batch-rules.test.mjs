// The batch transfer window's rules: bridge fit, texts, send outcomes and
// the repair of a record found interrupted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bridgeSupportsBatch, batchBridgeOk, batchSummary, batchTargetText, batchProgress, rowName, rowStatusText, rowTitle,
  startButton, endStatus, applyResult, applySendFailure, repairRecord, settleUnknown, itemLabel, newBatchRecord,
} from '../../src/app/hosts/batch-rules.js';

test('bridge fit of 3ds Max versions for both placements; SketchUp always fits', () => {
  const table = [
    ['0.3.2', false, true], ['0.3.3', true, true], ['1.0.0', true, true], ['0.4.0', true, true],
    ['0.4', false, false], ['0.3.x', false, false], ['0.2.9', false, false], [null, false, false],
    ['', false, false], ['0.3.3.7', true, true], ['0.3.-3', false, false],
  ];
  for (const [v, row, origin] of table) {
    assert.equal(bridgeSupportsBatch(v, 'row'), row, `${v} row`);
    assert.equal(bridgeSupportsBatch(v, 'origin'), origin, `${v} origin`);
    assert.equal(batchBridgeOk('sketchup', v, 'row'), true);
  }
});

const item = (status, extra = {}) => ({
  brand: null, project_item_id: 'pi', product_id: 'p', variant_id: null, variant_name: null, sku: 'SKU', status,
  job_id: null, error: null, warnings: [], ...extra,
});
const rec = (items, extra = {}) => ({
  id: 'b', project_id: 'pr', brand: 'nordvik', target_pid: 4242, host: 'max', placement: 'row', status: 'Kısmi sonuç',
  items, created_at: 'x', updated_at: 'x', ...extra,
});

test('summary, target, progress and start button texts', () => {
  const r = rec([item('ok'), item('partial'), item('failed', { error: 'E' }), item('unknown'), item('pending')]);
  assert.equal(batchSummary(r, true), '4 / 5 ürün işlendi · 2 sahneye eklendi · 1 eklenemedi');
  assert.equal(batchSummary(r, false), 'Kısmi sonuç · 2 / 5 ürün sahneye eklendi · 1 eklenemedi');
  assert.equal(batchSummary(rec([item('ok')], { status: 'Tamamlandı' }), false), 'Tamamlandı · 1 / 1 ürün sahneye eklendi');
  assert.equal(batchProgress(r), 80);
  assert.equal(batchProgress(rec([])), 0);
  assert.equal(batchTargetText(r), 'Hedef 3ds Max PID: 4242');
  assert.equal(batchTargetText(rec([], { host: 'sketchup', target_pid: null })), 'Hedef SketchUp bulunamadı');
  assert.deepEqual(startButton(r, true, false), { enabled: true, text: 'Bekleyenleri / hataları yeniden dene' });
  assert.deepEqual(startButton(rec([item('pending')]), true, false), { enabled: true, text: 'Aktarımı başlat' });
  assert.equal(startButton(rec([item('ok'), item('unknown')]), true, false).enabled, false);
  assert.equal(startButton(r, true, true).enabled, false);
  assert.equal(startButton(r, false, false).enabled, false);
  // "Yeniden dene" names something to try again: not during a run, nor after
  // a run that left nothing undone.
  const buttonTexts = [
    [rec([item('ok'), item('failed'), item('pending')]), true, 'Aktarımı başlat'],
    [rec([item('ok'), item('sending'), item('pending')]), true, 'Aktarımı başlat'],
    [rec([item('ok'), item('ok'), item('ok')], { status: 'Tamamlandı' }), false, 'Aktarımı başlat'],
    [rec([item('ok'), item('pending')], { status: 'Durduruldu' }), false, 'Bekleyenleri / hataları yeniden dene'],
  ];
  for (const [r2, running, text] of buttonTexts) assert.equal(startButton(r2, true, running).text, text, JSON.stringify(r2.items.map((i) => i.status)));
  assert.equal(rowName(item('ok', { variant_name: 'Meşe' }), r), 'nordvik · SKU · Meşe');
  assert.equal(rowStatusText(item('failed', { error: 'E' })), 'Eklenemedi · E');
  assert.equal(rowStatusText(item('partial', { error: 'E' })), 'Eklendi · uyarı var');
  assert.equal(rowTitle(item('partial', { warnings: ['a', 'b'] })), 'a\nb');
  // A record saved with the script engine's English prefix reads in Turkish alone.
  assert.equal(rowStatusText(item('failed', { error: 'Error: SketchUp modeli yok' })), 'Eklenemedi · SketchUp modeli yok');
  assert.equal(rowTitle(item('failed', { error: 'Error: SketchUp modeli yok' })), 'SketchUp modeli yok');
  assert.equal(rowTitle(item('ok', { warnings: ['Dokular indirilemedi: Error: ağ hatası'] })), 'Dokular indirilemedi: ağ hatası');
  // A lost connection reads as offline in the row; the tooltip keeps the command's text.
  const lost = item('failed', { error: "Error: ağ hatası: Couldn't connect to server" });
  assert.equal(rowStatusText(lost), 'Eklenemedi · çevrimdışı — sunucuya bağlanılamadı');
  assert.equal(rowTitle(lost), "ağ hatası: Couldn't connect to server");
  assert.equal(itemLabel('odd'), 'Bekliyor');
  assert.equal(endStatus(rec([item('ok'), item('unknown')]), false), 'Kısmi sonuç');
  assert.equal(endStatus(rec([item('ok')]), false), 'Tamamlandı');
  assert.equal(endStatus(rec([item('ok')]), true), 'Durduruldu');
});

test('send outcomes: after the job id is stored every failure leaves the item unknown', () => {
  const cases = [
    [null, 'Seçilen 3ds Max örneği artık bağlı değil', 'failed'],
    [null, 'zaman aşımı — iş kuyrukta bekliyor', 'unknown'],
    ['job-1', 'Sonuç dosyası okunamadı', 'unknown'],
    ['job-1', 'zaman aşımı — iş kuyrukta bekliyor', 'unknown'],
  ];
  for (const [job, text, status] of cases) {
    const i = item('merging', { job_id: job });
    applySendFailure(i, text);
    assert.deepEqual([i.status, i.error], [status, text]);
  }
  const i = item('merging', { job_id: 'j', warnings: ['w0'] });
  applyResult(i, { status: 'partial', warnings: ['w1'] }, 'max');
  assert.deepEqual([i.status, i.warnings], ['partial', ['w0', 'w1']]);
  applyResult(i, { status: 'error' }, 'sketchup');
  assert.deepEqual([i.status, i.error], ['failed', 'SketchUp aktarımı başarısız']);
});

test('resume repair of every stored state', async () => {
  const answers = { jOk: { status: 'ok' }, jPartial: { status: 'partial' }, jFail: { status: 'error', error: 'Dosya bozuk' }, jPending: { status: 'pending' } };
  const asked = [];
  const askJob = async (id) => {
    asked.push(id);
    if (id === 'jThrow') throw new Error('okunamadı');
    return answers[id];
  };
  const r = rec([
    item('downloading'), item('ready'), item('merging'), item('processing', { job_id: 'jOk' }),
    item('merging', { job_id: 'jPartial' }), item('merging', { job_id: 'jFail' }), item('merging', { job_id: 'jPending' }),
    item('merging', { job_id: 'jThrow' }), item('ok'), item('failed', { error: 'x' }), item('unknown'),
  ], { status: 'Aktarılıyor' });
  assert.equal(await repairRecord(r, askJob), true);
  const unknown = 'Önceki 3ds Max işinin sonucu kesinleşmedi; otomatik tekrar yapılmaz.';
  assert.equal(r.status, 'Yarım kaldı');
  assert.deepEqual(r.items.map((i) => [i.status, i.error]), [
    ['pending', null], ['pending', null], ['interrupted', null], ['ok', null], ['partial', null], ['failed', 'Dosya bozuk'],
    ['unknown', unknown], ['unknown', unknown], ['ok', null], ['failed', 'x'], ['unknown', null],
  ]);
  assert.deepEqual(asked, ['jOk', 'jPartial', 'jFail', 'jPending', 'jThrow']);
  // A settled record is left as it is.
  const done = rec([item('ok'), item('failed')], { status: 'Kısmi sonuç' });
  assert.equal(await repairRecord(done, askJob), false);
  assert.equal(done.status, 'Kısmi sonuç');
});

// An item that timed out stayed "zaman aşımı — iş kuyrukta bekliyor" for
// good, also once the job had been taken out of the queue at a later start
// (or its host had answered late): opening the window asks again.
test('unknown items take the answer their job has since', async () => {
  const dropped = 'İş 24 saat içinde alınmadı';
  const answers = { jDropped: { status: 'dropped', error: dropped }, jLate: { status: 'ok' }, jPending: { status: 'pending' } };
  const askJob = async (id) => {
    if (id === 'jThrow') throw new Error('okunamadı');
    return answers[id];
  };
  const waiting = 'zaman aşımı — iş kuyrukta bekliyor';
  const r = rec([
    item('unknown', { job_id: 'jDropped', error: waiting }), item('unknown', { job_id: 'jLate', error: waiting }),
    item('unknown', { job_id: 'jPending', error: waiting }), item('unknown', { job_id: 'jThrow', error: waiting }),
    item('unknown', { error: waiting }), item('ok'),
  ], { status: 'Kısmi sonuç' });
  assert.equal(await settleUnknown(r, askJob), true);
  assert.deepEqual(r.items.map((i) => [i.status, i.error]), [
    ['failed', dropped], ['ok', null], ['unknown', waiting], ['unknown', waiting], ['unknown', waiting], ['ok', null],
  ]);
  assert.equal(r.status, 'Kısmi sonuç');
  const late = rec([item('unknown', { job_id: 'jLate', error: waiting }), item('ok')], { status: 'Kısmi sonuç' });
  assert.equal(await settleUnknown(late, askJob), true);
  assert.equal(late.status, 'Tamamlandı');
  assert.equal(await settleUnknown(rec([item('unknown', { job_id: 'jPending' })], { status: 'Kısmi sonuç' }), askJob), false);
});

test('a new record: missing products and SketchUp items without a model start failed', () => {
  const products = {
    a: { product: { sku: 'A1', variants: [{ id: 'va', host_models: { sketchup: 'a.skp' } }], hostModels: {} }, slug: 'nordvik' },
    b: { product: { sku: 'B1', variants: [], hostModels: {} }, slug: 'lume' },
  };
  const r = newBatchRecord({
    id: 'id', projectId: 'pr', brand: 'nordvik', targetPid: 7, host: 'sketchup', lookup: (id) => products[id] || null,
    now: new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
    items: [
      { id: '1', product_id: 'a', variant_id: 'va', snapshot_variant: 'Meşe' },
      { id: '2', product_id: 'b' },
      { id: '3', product_id: 'gone', snapshot_sku: 'OLD' },
      { id: '4', product_id: 'gone2' },
    ],
  });
  assert.equal(r.created_at, '2026-01-02T03:04:05.006Z');
  assert.deepEqual(r.items.map((i) => [i.sku, i.brand, i.status, i.error]), [
    ['A1', 'nordvik', 'pending', null],
    ['B1', 'lume', 'failed', 'SketchUp modeli yok'],
    ['OLD', null, 'failed', 'Katalog erişimi yok veya ürün kaldırıldı'],
    ['Ürün', null, 'failed', 'Katalog erişimi yok veya ürün kaldırıldı'],
  ]);
});

// An item whose product is in no local catalogue: of a brand of hers (by
// its product, whatever name it was stored with), it is "not on this
// computer" while a catalogue it may be in is absent; one the service does
// not show her is out of reach, and no brand is named by the stored name
// (a short form of a brand of hers, or a brand not hers, alike). A
// catalogue brought here without products is here.
test('a new record says a catalogue is not on this computer where the item may be in it, and never names a brand by the stored name', () => {
  const brands = [{ slug: 'nordvik', name: 'NORDVIK ATELIER' }, { slug: 'lume', name: 'Lume Tasarım' }, { slug: 'bos', name: 'Boş Marka' }];
  const absent = 'Katalog bu bilgisayarda yok';
  const gone = 'Katalog erişimi yok veya ürün kaldırıldı';
  // The service says the product is Lume's, whatever name it was stored
  // with; offline it cannot be told.
  const lumes = { known: true, of: new Map([['p', 'lume']]) };
  const hidden = { known: true, of: new Map([['p', null]]) };
  const foreignBrand = { known: true, of: new Map([['p', null]]) };
  const offline = { known: false, of: new Map() };
  const cases = [
    // [stored brand name, catalogues not here, what the service said, text]
    ['Lume Mobilya', ['lume'], lumes, absent],
    ['Lume', ['lume', 'bos'], lumes, absent],
    ['Kestrel Home', ['lume'], lumes, absent],
    ['Lume Mobilya', ['bos'], lumes, gone],
    ['Nordvik Atelier', ['lume'], hidden, gone],
    ['Eski Marka', ['lume'], hidden, gone],
    ['Lume', ['bos'], hidden, gone],
    ['Kestrel Home', ['bos'], foreignBrand, gone],
    ['Kestrel Home', ['bos'], offline, absent],
    [null, ['lume'], offline, absent],
    [null, [], offline, gone],
    [null, ['lume'], hidden, gone],
  ];
  for (const [snapshotBrand, absentSlugs, origins, text] of cases) {
    const r = newBatchRecord({
      id: 'id', projectId: 'pr', brand: 'nordvik', host: 'max', lookup: () => null,
      catalogs: { brands, absentSlugs: new Set(absentSlugs), origins },
      items: [{ id: '1', product_id: 'p', snapshot_sku: 'X-1', snapshot_brand: snapshotBrand }],
    });
    assert.deepEqual([r.items[0].status, r.items[0].error], ['failed', text], JSON.stringify([snapshotBrand, absentSlugs]));
  }
});
