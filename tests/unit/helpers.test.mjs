// The page's pure helpers (src/app/frame/helpers.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fold, isLocalPath, fileSrcWith, parseHex, featureBlocks, readFeatureRows, initialFeatures, FEATURE_OFF_MESSAGE,
  BRAND_APPLICATION_COMMANDS, outsideAppMessage, errorText, brandInitials, resendLabel, normaliseEmail, normaliseCode,
  sizeText, isValidEmail, csvCell,
} from '../../src/app/frame/helpers.js';

test('fold lower-cases with the Turkish rules', () => {
  assert.equal(fold('IŞIK'), 'ışık');
  assert.equal(fold('İSTANBUL'), 'istanbul');
  assert.equal(fold('Çağrı Ötüken'), 'çağrı ötüken');
  assert.equal(fold('ABC 123'), 'abc 123');
  assert.equal(fold(undefined), '');
  assert.equal(fold(null), '');
  assert.equal(fold(''), '');
  assert.equal(fold(42), '42');
});

test('fileSrc converts local paths only', () => {
  const convert = (p) => 'asset://localhost/' + encodeURIComponent(p);
  assert.equal(fileSrcWith('', convert), null);
  assert.equal(fileSrcWith(null, convert), null);
  assert.equal(fileSrcWith(undefined, convert), null);
  assert.equal(fileSrcWith('C:\\Users\\a\\logo.png', convert), 'asset://localhost/C%3A%5CUsers%5Ca%5Clogo.png');
  assert.equal(fileSrcWith('d:/cache/x.webp', convert), 'asset://localhost/d%3A%2Fcache%2Fx.webp');
  assert.equal(fileSrcWith('/home/ayşe/.local/share/x.webp', convert), convert('/home/ayşe/.local/share/x.webp'));
  assert.equal(fileSrcWith('assets/img/brand/tarn-logo.png', convert), 'assets/img/brand/tarn-logo.png');
  assert.equal(fileSrcWith('https://cdn.example/logo.png', convert), 'https://cdn.example/logo.png');
  assert.equal(fileSrcWith('C:relative', convert), 'C:relative');
  // Without the framework (the page opened on its own) nothing is converted.
  assert.equal(fileSrcWith('/home/a/x.png', null), '/home/a/x.png');
  assert.equal(isLocalPath('Z:\\'), true);
  assert.equal(isLocalPath('data:image/png;base64,AA'), false);
});

test('parseHex reads #RRGGBB and #RGB, blanks and # optional', () => {
  assert.deepEqual(parseHex('#8A6A4A'), { r: 138, g: 106, b: 74 });
  assert.deepEqual(parseHex('  8a6a4a '), { r: 138, g: 106, b: 74 });
  assert.deepEqual(parseHex('#fff'), { r: 255, g: 255, b: 255 });
  assert.deepEqual(parseHex('0a3'), { r: 0, g: 170, b: 51 });
  for (const bad of ['#12345', '#1234567', 'gggggg', '', '#', 'rgb(1,2,3)', '# fff', null, undefined, 123, {}]) {
    assert.equal(parseHex(bad), null, String(bad));
  }
});

test('the feature gate refuses switched-off commands', () => {
  const f = initialFeatures();
  assert.deepEqual(f, { brand_applications: false, price_quotes: false });
  assert.equal(featureBlocks('price_request_list', f), true);
  assert.equal(featureBlocks('price_quote_save', f), true);
  assert.equal(featureBlocks('price_requests', f), false);
  for (const name of BRAND_APPLICATION_COMMANDS) assert.equal(featureBlocks(name, f), true, name);
  assert.equal(BRAND_APPLICATION_COMMANDS.length, 10);
  assert.equal(featureBlocks('brand_admin_decide', f), false);
  assert.equal(featureBlocks('auth_status', f), false);
  f.price_quotes = true;
  assert.equal(featureBlocks('price_request_list', f), false);
  assert.equal(featureBlocks('join_discover', f), true);
  f.brand_applications = true;
  assert.equal(featureBlocks('join_discover', f), false);
  assert.equal(FEATURE_OFF_MESSAGE, 'Bu özellik geçici olarak devre dışı.');
  assert.equal(outsideAppMessage('auth_status'), 'Bu arayüz yalnızca Tarn Library uygulaması içinde çalışır (auth_status)');
});

test('the feature rows set the switches', () => {
  const f = initialFeatures();
  readFeatureRows(f, [{ name: 'price_quotes', enabled: true }, { name: 'brand_applications', enabled: false }]);
  assert.deepEqual(f, { brand_applications: false, price_quotes: true });
  // Only exactly true counts; the later row wins; unknown and inherited names change nothing.
  readFeatureRows(f, [
    { name: 'price_quotes', enabled: 'true' }, { name: 'brand_applications', enabled: 1 },
    { name: 'toString', enabled: true }, { name: 'unknown', enabled: true }, { name: '__proto__', enabled: true },
  ]);
  assert.deepEqual(f, { brand_applications: false, price_quotes: false });
  assert.equal(Object.keys(f).length, 2);
  readFeatureRows(f, [{ name: 'brand_applications', enabled: true }, { name: 'brand_applications', enabled: false }]);
  assert.equal(f.brand_applications, false);
  readFeatureRows(f, []);
  assert.deepEqual(f, { brand_applications: false, price_quotes: false });
});

test('a reply that is not a list leaves the switches off', () => {
  for (const bad of [null, {}, 'x', [null], [{ name: 'price_quotes', enabled: true }, null]]) {
    const f = { brand_applications: true, price_quotes: true };
    assert.throws(() => readFeatureRows(f, bad));
    // readFeatureRows changes nothing when it throws; the entry sets both off first.
    assert.deepEqual(f, { brand_applications: true, price_quotes: true });
  }
});

test('texts of the sign-in card', () => {
  assert.equal(errorText('kod doğrulanamadı'), 'kod doğrulanamadı');
  assert.equal(errorText(new Error(FEATURE_OFF_MESSAGE)), FEATURE_OFF_MESSAGE);
  assert.equal(resendLabel(30), 'Kodu tekrar gönder (30)');
  assert.equal(resendLabel(1), 'Kodu tekrar gönder (1)');
  assert.equal(resendLabel(0), 'Kodu tekrar gönder');
  assert.equal(normaliseEmail('  ayse@ofis.com.tr '), 'ayse@ofis.com.tr');
  assert.equal(normaliseEmail('ayse.ofis'), null);
  assert.equal(normaliseEmail(''), null);
  assert.equal(normaliseCode(' 123456 '), '123456');
  assert.equal(normaliseCode('12345'), null);
  assert.equal(normaliseCode('1234567'), null);
  assert.equal(normaliseCode('ab12cd'), 'ab12cd');
  assert.equal(brandInitials('Nordvik Atelier Studio'), 'NA');
  assert.equal(brandInitials('  ışık  '), 'I');
  assert.equal(brandInitials('istanbul'), 'İ');
  assert.equal(brandInitials(''), '?');
});

test('sizes are written the Turkish way, in KB below one MB', () => {
  const cases = [[0.003, '3,1 KB'], [0.5, '512 KB'], [1, '1 MB'], [12.25, '12,3 MB'], [1536.5, '1.536,5 MB'], [0, '0 KB']];
  for (const [mb, text] of cases) assert.equal(sizeText(mb), text, String(mb));
  for (const bad of [null, undefined, '3', -1, NaN, Infinity]) assert.equal(sizeText(bad), null, String(bad));
});

test('the sign-in takes an address with a domain and without markup, as the back end does', () => {
  const valid = ['deniz@tarn.local', 'ayse.yilmaz+teklif@ofis.com.tr', "o'neil@example.test", 'kullanıcı@şirket.com.tr',
    'a@b-c.example.test'];
  const invalid = ['deniz@tarn', 'deniz', '@tarn.local', 'deniz@', 'deniz@@tarn.local', 'a@b@c.local',
    '<b>deniz</b>@tarn.local', 'deniz@tarn.local<script>', '"deniz"@tarn.local', 'deniz @tarn.local', ' deniz@tarn.local',
    'deniz@tarn..local', 'deniz@.tarn.local', 'deniz@-tarn.local', 'deniz@tarn.l', 'deniz@10.0.0.1', '.deniz@tarn.local',
    'de..niz@tarn.local', 'deniz@tarn.local\n', '', 'a'.repeat(65) + '@tarn.local', 'a@' + 'b'.repeat(250) + '.tr'];
  for (const e of valid) assert.equal(isValidEmail(e), true, e);
  for (const e of invalid) assert.equal(isValidEmail(e), false, JSON.stringify(e));
  assert.equal(normaliseEmail('  deniz@tarn  '), null);
});

test('csvCell: a text a spreadsheet would run as a formula opens as text; numbers stay numbers', () => {
  const cases = [
    ['=HYPERLINK("http://ornek.invalid","Nora")', '"\'=HYPERLINK(""http://ornek.invalid"",""Nora"")"'],
    ['+cmd|x', '"\'+cmd|x"'],
    ['-2+3', '"\'-2+3"'],
    ['@SUM(A1)', '"\'@SUM(A1)"'],
    ['\t=1', '"\'\t=1"'],
    ['\r=1', '"\'\r=1"'],
    ['-', '"\'-"'],
    ['Koltuk = rahat', '"Koltuk = rahat"'],
    [' =1', '" =1"'],
    ['-3', '"-3"'],
    ['+2', '"+2"'],
    ['-1,5', '"-1,5"'],
    [-3, '"-3"'],
    [0, '"0"'],
    [12, '"12"'],
    [null, '""'],
    [undefined, '""'],
    ['', '""'],
    ['2026-05-01T10:00:00Z', '"2026-05-01T10:00:00Z"'],
  ];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, JSON.stringify(value));
});
