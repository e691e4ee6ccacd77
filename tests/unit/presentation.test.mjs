// The presentation window's rules: the office name line, the options sent
// to the export, the status texts and the logo preview address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  officeNameText, presentationOptions, downloadStatus, downloadWarning, logoPreviewSrc,
} from '../../src/app/exports/presentation-rules.js';

test('office name: company, else person, else the online notice', () => {
  const cases = [
    [{ online: true, profile: { company_name: '  Kara Mimarlık ', full_name: 'Deniz' } }, 'Kara Mimarlık'],
    [{ online: true, profile: { company_name: '   ', full_name: 'Deniz Kara' } }, 'Deniz Kara'],
    [{ online: true, profile: { company_name: null } }, 'Ofis adı girilmemiş'],
    [{ online: true, profile: null }, 'Ofis adı girilmemiş'],
    [{ online: false, profile: null }, ''],
    [null, ''],
  ];
  for (const [reply, want] of cases) assert.equal(officeNameText(reply), want, JSON.stringify(reply));
});

test('options, status texts and the preview address', () => {
  assert.deepEqual(presentationOptions({ layout: 'compact', cover: false, quantities: 1, notes: true }),
    { layout: 'compact', cover: false, quantities: true, notes: true });
  assert.equal(presentationOptions({ layout: null, cover: true, quantities: true, notes: true }).layout, 'detailed');
  assert.equal(downloadStatus(3, 10), 'Görseller hazırlanıyor… 3 / 10');
  assert.equal(downloadWarning(3), '3 görsel indirilemedi; yerine küçük görsel kullanılacak.');
  assert.ok(downloadWarning(3).includes('indirilemedi'));
  const window = (p) => `asset://localhost/${encodeURIComponent(p)}`;
  const browser = (p) => `/asset/${encodeURIComponent(p)}?token=x`;
  assert.equal(logoPreviewSrc('/c/office-u.png', 42, window), 'asset://localhost/%2Fc%2Foffice-u.png?t=42');
  assert.equal(logoPreviewSrc('/c/office-u.png', 42, browser), '/asset/%2Fc%2Foffice-u.png?token=x&t=42');
  assert.equal(logoPreviewSrc(null, 42, window), null);
});
