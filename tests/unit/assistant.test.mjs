// The assistant's pure rules: reading the stored history back, the scope
// key, thread titles, the least presentation time, notices, result rows,
// stored pictures, and the picture panel's sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  scopeOf, storageKey, readHistory, threadTitle, presentationDelay, noticeText, resultIds, resultsText,
  isShowableImage, mimeForName, threadsByDate,
} from '../../src/app/assistant/history.js';
import { fitBox, scaledSize } from '../../src/app/assistant/visual-fit.js';
import { VISUAL_SEARCH_AVAILABLE } from '../../src/app/assistant/visual-switch.js';

test('the scope key names the user (or "local") and the brand', () => {
  assert.equal(storageKey(scopeOf('deniz@tarn.local', 'nordvik')), 'tarn-ai-history-v1:["deniz@tarn.local","nordvik"]');
  assert.equal(storageKey(scopeOf(null, 'lume')), 'tarn-ai-history-v1:["local","lume"]');
});

test('reading the history drops what it does not know', () => {
  const stored = {
    version: 1,
    activeId: 'gone',
    threads: [
      { id: 't1', title: 'A', updatedAt: 5, messages: [
        { role: 'user', text: 'soru' }, { role: 'system', text: 'x' }, { role: 'assistant', text: 7 },
        { role: 'assistant', text: 'yanıt', notice: 'not_configured' }], draft: 'd'.repeat(5000), mode: 'moodboard' },
      { id: 2, title: 'numeric id', updatedAt: 1, messages: [] },
      { id: 't3', title: 'B', updatedAt: Infinity, messages: [] },
      { id: 't4', title: 'C', updatedAt: 9, messages: 'no', draft: 3 },
      { id: 't5', title: 'D', updatedAt: 9, messages: [], draft: 3, lastFilters: [1] },
    ],
  };
  const { history, error } = readHistory(JSON.stringify(stored));
  assert.equal(error, false);
  assert.deepEqual(history.threads.map((t) => t.id), ['t1', 't5']);
  const [t1, t5] = history.threads;
  assert.equal(t1.draft.length, 4000);
  assert.deepEqual(t1.messages.map((m) => m.text), ['soru', 'yanıt']);
  assert.equal(t1.mode, 'moodboard');
  assert.equal(t5.draft, '');
  assert.equal(t5.mode, 'visual');
  assert.equal('lastFilters' in t5, false);
  assert.equal(history.activeId, 't1', 'an unknown active id falls back to the first thread');

  assert.deepEqual(readHistory(null), { history: { version: 1, activeId: null, threads: [] }, error: false });
  assert.equal(readHistory('{broken').error, true);
  assert.deepEqual(readHistory('{"version":2,"threads":[]}').history.threads, []);
});

test('titles, order and the least presentation time', () => {
  assert.equal(threadTitle([]), 'Yeni sohbet');
  assert.equal(threadTitle([{ role: 'assistant', text: 'x' }, { role: 'user', text: 'ş'.repeat(70) }]), 'ş'.repeat(60));
  assert.deepEqual(threadsByDate([{ updatedAt: 1 }, { updatedAt: 3 }, { updatedAt: 2 }]).map((t) => t.updatedAt), [3, 2, 1]);
  assert.equal(presentationDelay('text', 1000, 1200), 900);
  assert.equal(presentationDelay('moodboard', 0, 0), 1800);
  assert.equal(presentationDelay('text', 0, 5000), 0, 'slow answers get no extra delay');
});

test('notices, result rows and their bubble text', () => {
  assert.equal(noticeText('rate_limited'), 'AI kullanım limitine ulaşıldı. Standart yanıt gösteriliyor.');
  assert.equal(noticeText('toString'), null);
  assert.equal(noticeText(undefined), null);
  assert.deepEqual(resultIds(['a', { id: 'b' }, { id: 3 }, null, 5]), ['a', 'b']);
  assert.deepEqual(resultIds('a'), []);
  assert.equal(resultsText({ message: 'M' }, 'text', 0), 'M');
  assert.equal(resultsText({}, 'text', 0), 'Eşleşen ürün bulunamadı.');
  assert.equal(resultsText({}, 'moodboard', 2), 'Mekâna uygun kategori seçkisi:');
  assert.equal(resultsText({}, 'visual', 2), 'Aktif markadan bulduğum ürünler:');
});

test('stored pictures and file types', () => {
  assert.equal(isShowableImage('data:image/jpeg;base64,/9j/AA=='), true);
  assert.equal(isShowableImage('data:image/png;base64,AAAA'), false);
  assert.equal(isShowableImage('data:image/jpeg;base64,<svg>'), false);
  assert.equal(isShowableImage('data:image/jpeg;base64,' + 'A'.repeat(300000)), false);
  assert.equal(mimeForName('Foto.PNG'), 'image/png');
  assert.equal(mimeForName('/a.b/c.JPEG'), 'image/jpeg');
  assert.equal(mimeForName('x.gif'), null);
  assert.equal(mimeForName('noext'), null);
});

test('the picture panel fits and scales pictures and ships switched off', () => {
  assert.deepEqual(fitBox(600, 360, 1200, 360), { x: 0, y: 90, w: 600, h: 180, scale: 0.5 });
  assert.deepEqual(scaledSize(3200, 1000, 1600), { w: 1600, h: 500 });
  assert.deepEqual(scaledSize(800, 600, 1600), { w: 800, h: 600 }, 'never scaled up');
  assert.deepEqual(scaledSize(0.2, 0.2, 1600), { w: 1, h: 1 });
  assert.equal(VISUAL_SEARCH_AVAILABLE, false);
});
