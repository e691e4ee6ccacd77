// The support window's pure rules: the draft built from the form, the head
// line of a ticket, the screenshot check and the type of a stored screenshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildDraft, ticketMetaLine, acceptableImage, imageMimeForPath, maxReportOf, supportFieldProblems,
  pictureMime, messageAuthor,
} from '../../src/app/support/support-helpers.js';

test('the draft takes the trimmed fields and the selected product', () => {
  const products = [{ id: 'p1', sku: 'NV-1' }, { id: 'p2', sku: 'NV-2' }];
  const values = { category: 'max', subject: '  Konu ', description: ' Açıklama\n', project: '', job: '  ', diagnostics: 1 };
  assert.deepEqual(buildDraft(values, 'NV-2', products), {
    category: 'max', subject: 'Konu', description: 'Açıklama', product_id: 'p2', project_id: null, job_id: null,
    include_diagnostics: true,
  });
  const other = buildDraft({ ...values, project: 'pr', job: ' j-1 ' }, 'NV-9', products);
  assert.equal(other.product_id, null);
  assert.equal(other.project_id, 'pr');
  assert.equal(other.job_id, 'j-1');
  assert.equal(buildDraft(values, null, products).product_id, null);
});

test('a ticket head names the status, the date and a waiting screenshot', () => {
  const t = { status: 'waiting_user', created_at: '2026-12-14T12:00:00.123+00:00' };
  assert.equal(ticketMetaLine(t, false), 'Yanıtınız bekleniyor · 14.12.2026');
  assert.equal(ticketMetaLine({ ...t, status: 'archived' }, true), 'archived · 14.12.2026 · Görsel bekliyor');
  assert.equal(ticketMetaLine({ ...t, status: 'toString' }, false), 'toString · 14.12.2026');
});

test('screenshots: accepted files and the type of a stored one', () => {
  const mib = 1024 * 1024;
  assert.equal(acceptableImage({ size: 5 * mib, type: 'image/webp' }), true);
  assert.equal(acceptableImage({ size: 5 * mib + 1, type: 'image/png' }), false);
  assert.equal(acceptableImage({ size: 10, type: 'image/gif' }), false);
  assert.deepEqual(['a/0.png', 'a/0.webp', 'a/0.jpg', 'a/0.PNG'].map(imageMimeForPath),
    ['image/png', 'image/webp', 'image/jpeg', 'image/jpeg']);
  assert.equal(maxReportOf({ diagnostics: { max_bridge: { kind: 'max_bridge' } } }).kind, 'max_bridge');
  assert.equal(maxReportOf({ diagnostics: null }), null);
});

test('subject and description are counted trimmed, each refusal names its field', () => {
  const cases = [
    [{ supportSubject: 'Çizim', supportDescription: 'Model açılmıyor.' }, []],
    [{ supportSubject: '  ab  ', supportDescription: '   ' },
      [['supportSubject', 'En az 3 karakter girin (şu an 2).'], ['supportDescription', 'Bu alanı doldurun.']]],
    [{ supportSubject: 'ğüş', supportDescription: 'Dokuz har' }, [['supportDescription', 'En az 10 karakter girin (şu an 9).']]],
    [{ supportSubject: 'a'.repeat(161), supportDescription: 'x'.repeat(5000) }, [['supportSubject', 'En çok 160 karakter girin.']]],
  ];
  for (const [values, problems] of cases) assert.deepEqual(supportFieldProblems(values), problems, JSON.stringify(values));
});

test('a screenshot is known by its first bytes, not by its name or declared type', () => {
  const bytes = (text) => [...Buffer.from(text, 'latin1')];
  for (const [head, mime] of [
    ['\x89PNG\r\n\x1a\n\0\0', 'image/png'],
    ['\xff\xd8\xff\xe0JFIF', 'image/jpeg'],
    ['RIFF\x10\0\0\0WEBPVP8 ', 'image/webp'],
    ['RIFF\x10\0\0\0WAVEfmt ', null],
    ['GIF89a\x01\0', null],
    ['Bu bir resim değil', null],
    ['\x89PNG', null],
    ['', null],
  ]) assert.equal(pictureMime(bytes(head)), mime, JSON.stringify(head));
  assert.equal(pictureMime(new Uint8Array([0xff, 0xd8, 0xff, 0xdb])), 'image/jpeg');
  assert.equal(pictureMime(null), null);
});

test('a thread names its writers: the ticket\'s own as "Siz" (or "Kullanıcı" to an administrator), others as "Destek"', () => {
  const ticket = { profile_id: 'u-1' };
  const mine = { sender_profile_id: 'u-1', body: 'x' };
  const staff = { sender_profile_id: 'a-9', body: 'y' };
  assert.deepEqual(messageAuthor(mine, ticket, 'designer'), { name: 'Siz', own: true });
  assert.deepEqual(messageAuthor(staff, ticket, 'designer'), { name: 'Destek', own: false });
  assert.deepEqual(messageAuthor(mine, ticket, 'admin'), { name: 'Kullanıcı', own: true });
  assert.deepEqual(messageAuthor(staff, ticket, 'admin'), { name: 'Destek', own: false });
  // A row without a writer, or a ticket without an owner, is nobody's own.
  assert.deepEqual(messageAuthor({ body: 'z' }, { profile_id: '' }, 'designer'), { name: 'Destek', own: false });
});
