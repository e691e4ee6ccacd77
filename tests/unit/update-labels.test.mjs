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

test('the gate texts of a mandatory and an optional update, and of one this build cannot install', () => {
  assert.deepEqual(gateTexts({ update: true, version: '0.3.0', notes: '', mandatory: true, installable: true }), {
    title: 'Güncelleme gerekli', version: 'v0.3.0', note: 'Devam etmek için yeni sürümü kurmanız gerekiyor.',
    install: true, manual: null, later: false, settingsLabel: null,
  });
  assert.deepEqual(gateTexts({ update: true, version: '0.2.0', notes: 'Hatalar giderildi.', mandatory: false, installable: true }), {
    title: 'Yeni sürüm hazır', version: 'v0.2.0', note: 'Hatalar giderildi.',
    install: true, manual: null, later: true, settingsLabel: 'v0.2.0 sürümünü kur ve yeniden başlat',
  });
  assert.equal(gateTexts({ version: '1.0.0', notes: '' }).note, 'Bu sürümü şimdi kurabilir veya sonraya bırakabilirsiniz.');
  // No install button, no settings button and no "kurabilir" promise; the
  // way to the new version instead.
  const manual = 'Bu kurulum güncellemeleri kendisi yükleyemiyor. v0.2.0 sürümünü kurulum dosyasıyla elle kurun.';
  assert.deepEqual(gateTexts({ update: true, version: '0.2.0', notes: '', mandatory: false, installable: false }), {
    title: 'Yeni sürüm hazır', version: 'v0.2.0', note: '', install: false, manual, later: true, settingsLabel: null,
  });
  const mandatory = gateTexts({ update: true, version: '0.2.0', notes: '', mandatory: true, installable: false });
  assert.equal(mandatory.note, 'Devam etmek için yeni sürümü kurmanız gerekiyor.');
  assert.equal(mandatory.install, false);
  assert.equal(mandatory.manual, manual);
});

test('a failed installation names its reason once under the toast title', () => {
  assert.equal(installFailureText('güncelleme kurulamadı: paket indirilemedi (400 Bad Request)'), 'paket indirilemedi (400 Bad Request)');
  assert.equal(installFailureText('Güncelleme kurulamadı: imza paketle eşleşmiyor'), 'imza paketle eşleşmiyor');
  assert.equal(installFailureText('kurulacak güncelleme yok — önce “Güncelleme denetle” ile yeni sürümü arayın'),
    'kurulacak güncelleme yok — önce “Güncelleme denetle” ile yeni sürümü arayın');
});
