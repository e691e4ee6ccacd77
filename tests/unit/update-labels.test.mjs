// The update gate's texts (src/app/shell/update-labels.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { progressLabel, gateTexts, installFailureText } from '../../src/app/shell/update-labels.js';

test('the install button shows a percentage, or megabytes without a size', () => {
  const cases = [
    [{ downloaded: 0, total: 200 }, 'İndiriliyor… %0'],
    [{ downloaded: 50, total: 200 }, 'İndiriliyor… %25'],
    [{ downloaded: 1, total: 3 }, 'İndiriliyor… %33'],
    [{ downloaded: 300, total: 200 }, 'İndiriliyor… %100'],
    [{ downloaded: 3500000, total: null }, 'İndiriliyor… 4 MB'],
    [{ downloaded: 400000, total: 0 }, 'İndiriliyor… 0 MB'],
  ];
  for (const [p, label] of cases) assert.equal(progressLabel(p), label, JSON.stringify(p));
});

test('the gate texts of a mandatory and an optional update', () => {
  assert.deepEqual(gateTexts({ update: true, version: '0.3.0', notes: '', mandatory: true }), {
    title: 'Güncelleme gerekli', version: 'v0.3.0', note: 'Devam etmek için yeni sürümü kurmanız gerekiyor.',
    later: false, settingsLabel: null,
  });
  assert.deepEqual(gateTexts({ update: true, version: '0.2.0', notes: 'Hatalar giderildi.', mandatory: false }), {
    title: 'Yeni sürüm hazır', version: 'v0.2.0', note: 'Hatalar giderildi.',
    later: true, settingsLabel: 'v0.2.0 sürümünü kur ve yeniden başlat',
  });
  assert.equal(gateTexts({ version: '1.0.0', notes: '' }).note, 'Bu sürümü şimdi kurabilir veya sonraya bırakabilirsiniz.');
});

test('a failed installation names its reason once under the toast title', () => {
  assert.equal(installFailureText('güncelleme kurulamadı: paket indirilemedi (400 Bad Request)'), 'paket indirilemedi (400 Bad Request)');
  assert.equal(installFailureText('Güncelleme kurulamadı: imza paketle eşleşmiyor'), 'imza paketle eşleşmiyor');
  assert.equal(installFailureText('kurulacak güncelleme yok — önce check_app_update çağrılmalı'),
    'kurulacak güncelleme yok — önce check_app_update çağrılmalı');
});
