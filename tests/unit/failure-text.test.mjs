// The words a screen shows for a failed command (src/app/frame/failure-text.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  failureWords, lineWords, failureText, failureAfter, connectionFailure, NETWORK_WORDS, failureOfMessageFirst,
} from '../../src/app/frame/failure-text.js';

const OFFLINE = 'çevrimdışı — sunucuya bağlanılamadı';
const SLOW = 'sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin';

test('a lost connection reads as offline, with or without what failed before it', () => {
  const cases = [
    ["ağ hatası: Couldn't connect to server: Failed to connect to 127.0.0.1 port 39307 after 0 ms", OFFLINE],
    ["Bağlantı yok: Couldn't connect to server", OFFLINE],
    ['ağ hatası (models/nordvik/NV-1001.max): Recv failure: Connection reset by peer', OFFLINE],
    ['ağ hatası', OFFLINE],
    ['ağ hatası: Operation timed out after 30001 milliseconds with 0 bytes received', SLOW],
    ['ağ hatası: Timeout was reached', SLOW],
    ['Oturum durumu okunamadı: ağ hatası: Could not resolve host: x', `Oturum durumu okunamadı: ${OFFLINE}`],
    ['koleksiyonlar güncellenemedi: ağ hatası', `koleksiyonlar güncellenemedi: ${OFFLINE}`],
    ['eklenti kataloğu alınamadı: ağ hatası: zaman aşımı', `eklenti kataloğu alınamadı: ${SLOW}`],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
});

test('the HTTP client\'s own description of a lost connection, bare or after what failed, reads as offline', () => {
  // Commands that pass the client's text on as it stands (the registry, the
  // variants, the price requests, the support records).
  const cases = [
    ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 40993 after 0 ms: Couldn't connect to server", OFFLINE],
    ["Couldn't resolve host name: Could not resolve host: api.example", OFFLINE],
    ['Failure when receiving data from the peer: Recv failure: Connection reset by peer', OFFLINE],
    ['Server returned nothing (no headers, no data): Empty reply from server', OFFLINE],
    ['Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received', SLOW],
    ["yasal onay durumu alınamadı: Couldn't connect to server", `yasal onay durumu alınamadı: ${OFFLINE}`],
    ["Varyant kaydedilemedi: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms",
      `Varyant kaydedilemedi: ${OFFLINE}`],
    ["Kullanıcılar alınamadı: Couldn't connect to server", `Kullanıcılar alınamadı: ${OFFLINE}`],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
  // The same English inside the program's own sentence is no description of the client's.
  assert.deepEqual(failureWords("Dosya adı: Couldn't connect.txt okunamadı"), {
    text: "Dosya adı: Couldn't connect.txt okunamadı", detail: null,
  });
});

test('a failure is the connection\'s when the server could not be reached or did not answer in time', () => {
  const cases = [
    ["ağ hatası: Couldn't connect to server: Failed to connect to 127.0.0.1 port 39307 after 0 ms", true],
    ["oturum yenilenemedi: ağ hatası: Couldn't connect to server", true],
    ['ağ hatası: Operation timed out after 30001 milliseconds with 0 bytes received', true],
    ['Failure when receiving data from the peer', true],
    // The server answered, or the reply came and could not be kept.
    ['senkron başarısız (503 Service Unavailable): ağ hatası: upstream', false],
    ['ağ hatası: sunucunun yanıtı 64 MB sınırını aşıyor', false],
    ['bu markaya erişiminiz yok', false],
    ['', false],
  ];
  for (const [raw, lost] of cases) assert.equal(connectionFailure(raw), lost, raw);
});

test('the HTTP layer\'s own words for a reply it could not take are no lost connection and stay words', () => {
  const cases = [
    ['ağ hatası: sunucunun yanıtı 256 MB sınırını aşıyor', 'sunucunun yanıtı 256 MB sınırını aşıyor'],
    ['Koleksiyonlar alınamadı: ağ hatası: sunucunun yanıtı saklanamadı', 'Koleksiyonlar alınamadı: sunucunun yanıtı saklanamadı'],
    ['ağ hatası (models/nordvik/NV-1001.max): sunucunun yanıtı saklanamadı', 'sunucunun yanıtı saklanamadı'],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
  // Passed on bare (after what failed), they are words already.
  const bare = 'yasal onay durumu alınamadı: sunucunun yanıtı 256 MB sınırını aşıyor';
  assert.deepEqual(failureWords(bare), { text: bare, detail: null });
});

test('a refusal reads as what failed and the server\'s message, or what its status means', () => {
  const cases = [
    // The JSON body's message (PostgREST's `message`, the sign-in service's `msg`).
    ['İşlem kabul edilmedi (403 Forbidden): {"code":"42501","details":null,"hint":null,"message":"Ürün erişimi yok"}',
      'İşlem kabul edilmedi: Ürün erişimi yok'],
    ['kod gönderilemedi (400 Bad Request): {"msg":"E-posta adresi geçersiz"}', 'kod gönderilemedi: E-posta adresi geçersiz'],
    // A server fault's and a 401's message are no user's reading.
    ['senkron başarısız (500 Internal Server Error): {"message":"relation \\"products\\" does not exist"}',
      'senkron başarısız: sunucuda bir hata oluştu'],
    ['yasal onay durumu alınamadı (401 Unauthorized): {"message":"JWT expired"} [401]',
      'yasal onay durumu alınamadı: oturum doğrulanamadı — yeniden giriş yapmanız gerekebilir'],
    ['rol okunamadı (401 Unauthorized) [401]', 'rol okunamadı: oturum doğrulanamadı — yeniden giriş yapmanız gerekebilir'],
    // No message: a gateway's page, an empty body, no body at all.
    ['projeler alınamadı (502 Bad Gateway): <html><body>bad gateway</body></html>',
      'projeler alınamadı: sunucuda bir hata oluştu'],
    ['favoriler alınamadı (404 Not Found): ', 'favoriler alınamadı: sunucuda bulunamadı'],
    ['kod gönderilemedi (429 Too Many Requests)', 'kod gönderilemedi: çok fazla istek — biraz sonra yeniden deneyin'],
    ['Destek görseli yüklenemedi (403 Forbidden): [1,2]', 'Destek görseli yüklenemedi: bu işlem için yetkiniz yok'],
    ['teklif kaydedilemedi (418 <unknown status code>): {"message":5}', 'teklif kaydedilemedi: sunucu isteği kabul etmedi'],
    // A hint of the program's own between the status and the body says it.
    ["hero görsel yüklenemedi (413 Payload Too Large) — görsel 5 MB'lık koleksiyon hero sınırını aşıyor: ",
      "hero görsel yüklenemedi — görsel 5 MB'lık koleksiyon hero sınırını aşıyor"],
    // A body that quotes a lost connection is still the server's refusal.
    ['senkron başarısız (503 Service Unavailable): ağ hatası: upstream', 'senkron başarısız: sunucuda bir hata oluştu'],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
});

test('a refusal whose text already holds the server\'s message (the body\'s message taken out) says that message', () => {
  const long = 'çok uzun bir gerekçe '.repeat(40).trim();
  const cases = [
    ['ürünler alınamadı (409 Conflict): SKU çakışıyor', 'ürünler alınamadı: SKU çakışıyor'],
    ['koleksiyon silinemedi (400 Bad Request): Bu koleksiyonda ürün var', 'koleksiyon silinemedi: Bu koleksiyonda ürün var'],
    ['varyant kaydedilemedi (403 Forbidden): <img src=x onerror=alert(1)>', 'varyant kaydedilemedi: bu işlem için yetkiniz yok'],
    ['koleksiyon oluşturulamadı (413 Payload Too Large): <html><body>too big</body></html>',
      'koleksiyon oluşturulamadı: dosya sunucunun kabul ettiği boyutu aşıyor'],
    ['kod gönderilemedi (429 Too Many Requests): Too Many Requests', 'kod gönderilemedi: çok fazla istek — biraz sonra yeniden deneyin'],
    ['ürünler alınamadı (404 Not Found): satır 1\nsatır 2', 'ürünler alınamadı: sunucuda bulunamadı'],
    ['ürünler alınamadı (500 Internal Server Error): Bu koleksiyonda ürün var', 'ürünler alınamadı: sunucuda bir hata oluştu'],
    // A very long message is cut, in either form.
    [`ürünler alınamadı (409 Conflict): ${long}`, `ürünler alınamadı: ${long.slice(0, 300)}…`],
    [`ürünler alınamadı (409 Conflict): {"message":"${long}"}`, `ürünler alınamadı: ${long.slice(0, 300)}…`],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
});

// The hosted service's own refusals are English; the backend's procedures
// answer in Turkish. Only a Turkish message is shown as it stands.
test('a server message that is not Turkish is said by its status, a Turkish one as it stands', () => {
  const cases = [
    ['rol okunamadı (403 Forbidden): permission denied for table profiles', 'rol okunamadı: bu işlem için yetkiniz yok'],
    ['rol okunamadı (403 Forbidden): {"code":"42501","message":"permission denied for table profiles"}',
      'rol okunamadı: bu işlem için yetkiniz yok'],
    ['Destek görseli yüklenemedi (413 Payload Too Large): Request Entity Too Large',
      'Destek görseli yüklenemedi: dosya sunucunun kabul ettiği boyutu aşıyor'],
    ['kod gönderilemedi (429 Too Many Requests): Rate limit exceeded, retry in 30 s',
      'kod gönderilemedi: çok fazla istek — biraz sonra yeniden deneyin'],
    ['favoriler alınamadı (404 Not Found): {"message":"Not Found"}', 'favoriler alınamadı: sunucuda bulunamadı'],
    ['Destek görseli alınamadı (400 Bad Request): {"statusCode":"404","error":"not_found","message":"Object not found"}',
      'Destek görseli alınamadı: sunucu isteği kabul etmedi'],
    // English that quotes a Turkish name is English.
    ['marka kaydedilemedi (409 Conflict): Key (slug)=(çam) already exists', 'marka kaydedilemedi: sunucudaki kayıtla çakışıyor'],
    // What cannot be told Turkish (a bare code) is said by its status.
    ['ürün kaydedilemedi (400 Bad Request): PGRST204', 'ürün kaydedilemedi: sunucu isteği kabul etmedi'],
    // Turkish: by its letters, or by its words when written without them.
    ['kod doğrulanamadı (400 Bad Request): Bu kod gecersiz', 'kod doğrulanamadı: Bu kod gecersiz'],
    ['kod doğrulanamadı (400 Bad Request): {"msg":"KOD SURESI DOLMUS, TEKRAR DENEYIN"}',
      'kod doğrulanamadı: KOD SURESI DOLMUS, TEKRAR DENEYIN'],
    ['marka kaydedilemedi (409 Conflict): {"message":"Bu kısa ad başka bir markada kullanılıyor."}',
      'marka kaydedilemedi: Bu kısa ad başka bir markada kullanılıyor.'],
    ['İŞLEM YAPILAMADI (403 Forbidden): İZİN YOK', 'İŞLEM YAPILAMADI: İZİN YOK'],
    // "not" (a note) and "on" (ten) are Turkish words too.
    ['talep gönderilemedi (400 Bad Request): Not en fazla on satır olabilir',
      'talep gönderilemedi: Not en fazla on satır olabilir'],
  ];
  for (const [raw, words] of cases) assert.deepEqual(failureWords(raw), { text: words, detail: raw }, raw);
});

test('a warning that joins failures with " · " is said part by part', () => {
  const raw = 'yetki bilgisi alınamadı: ağ hatası: x · marka listesi alınamadı (500 Internal Server Error): ';
  assert.deepEqual(failureWords(raw), {
    text: `yetki bilgisi alınamadı: ${OFFLINE} · marka listesi alınamadı: sunucuda bir hata oluştu`,
    detail: raw,
  });
  // One refusal whose message holds " · " stays one.
  assert.equal(failureWords('İşlem kabul edilmedi (409 Conflict): {"message":"Koltuk · NV-1 zaten var"}').text,
    'İşlem kabul edilmedi: Koltuk · NV-1 zaten var');
  assert.equal(failureWords('İşlem kabul edilmedi (409 Conflict): Koltuk · NV-1 zaten var').text,
    'İşlem kabul edilmedi: Koltuk · NV-1 zaten var');
  // A first part whose plain message the server gave does not swallow the
  // failures after it.
  for (const [raw, words] of [
    ['yetki bilgisi alınamadı (403 Forbidden): yasak · marka listesi alınamadı: ağ hatası: x',
      `yetki bilgisi alınamadı: yasak · marka listesi alınamadı: ${OFFLINE}`],
    ['yetki bilgisi alınamadı (400 Bad Request): Geçersiz istek · marka listesi alınamadı (500 Internal Server Error): ',
      'yetki bilgisi alınamadı: Geçersiz istek · marka listesi alınamadı: sunucuda bir hata oluştu'],
  ]) assert.deepEqual(failureWords(raw), { text: words, detail: raw });
});

test('the program\'s own words, and parentheses that are no status, stay as they are', () => {
  for (const raw of [
    'backend yapılandırılmamış (config.json) — çevrimdışı mod',
    'oturum yok',
    'Koltuk (400 cm)',
    'Masa (300 x 90): stokta yok',
    'indirme başarısız (404)',
    'Yerel işlem dosyası bozuk (a.json): beklenmeyen son',
    'Kodunuz doğrulandı, ancak hesap bilgileri alınamadı (yasal onay durumu alınamadı (401 Unauthorized) [401]).',
    'Dokular indirilemedi: ağ hatasından sonra',
    '',
  ]) {
    assert.deepEqual(failureWords(raw), { text: raw, detail: null }, raw);
  }
  assert.deepEqual(failureWords(null), { text: '', detail: null });
  // The words read as themselves again.
  const words = failureWords('senkron başarısız (500 Internal Server Error): x').text;
  assert.deepEqual(failureWords(words), { text: words, detail: null });
});

test('failureText takes what a caller catches', () => {
  assert.equal(failureText("ağ hatası: Couldn't connect"), OFFLINE);
  assert.equal(failureText(new Error('İşlem kabul edilmedi (403 Forbidden): {"message":"Ürün erişimi yok"}')),
    'İşlem kabul edilmedi: Ürün erişimi yok');
  assert.equal(failureText({ message: 'oturum yok' }), 'oturum yok');
});

const UNKNOWN_INVITE = 'Davetin sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, davet oluşturulmuş olabilir. '
  + 'Marka panelinin Erişim bölümündeki davetlere bakabilirsiniz; yeniden gönderirseniz ikinci kez yapılmaz.';

test('a line that names what failed says it once, though the command\'s text names it too', () => {
  const cases = [
    ['Koleksiyonlar alınamadı', 'koleksiyonlar alınamadı (500 Internal Server Error): {"message":"x"}',
      'Koleksiyonlar alınamadı: sunucuda bir hata oluştu'],
    ['Kullanıcılar alınamadı', 'kullanıcılar alınamadı (403 Forbidden): {"code":"42501","message":"Yönetici yetkisi yok"}',
      'Kullanıcılar alınamadı: Yönetici yetkisi yok'],
    ['İşlem yapılamadı', 'işlem yapılamadı (409 Conflict): {"message":"Kayıt değişti"}', 'İşlem yapılamadı: Kayıt değişti'],
    ['Davet iptal edilemedi', 'davet iptal edilemedi: davet bulunamadı', 'Davet iptal edilemedi: davet bulunamadı'],
    // Another text, a lost connection and a text that only begins alike keep the line's label.
    ['Koleksiyonlar alınamadı', "ağ hatası: Couldn't connect to server", `Koleksiyonlar alınamadı: ${OFFLINE}`],
    ['Koleksiyonlar alınamadı', 'oturum sona erdi — yeniden giriş yapın',
      'Koleksiyonlar alınamadı: oturum sona erdi — yeniden giriş yapın'],
    ['Ürünler alınamadı', 'ürünler alınamadıysa tekrar deneyin', 'Ürünler alınamadı: ürünler alınamadıysa tekrar deneyin'],
    ['Geçmiş alınamadı', '', 'Geçmiş alınamadı: '],
    // A write whose result is not known did not fail: its own words stand, under no label of a failure.
    ['Davet oluşturulamadı', UNKNOWN_INVITE, UNKNOWN_INVITE],
  ];
  for (const [label, raw, words] of cases) assert.equal(failureAfter(label, new Error(raw)), words, raw);
});

test('a long server message is cut between whole characters, never inside an emoji or a letter with its marks', () => {
  const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  const thumb = '\u{1F44D}\u{1F3FD}';
  const flag = '\u{1F1F9}\u{1F1F7}';
  // Turkish letters: only a Turkish message is shown (and cut).
  for (const [head, cluster] of [['ş'.repeat(299), family], ['ş'.repeat(298), thumb], ['ş'.repeat(299), flag],
    ['ş'.repeat(299), 'e\u0301']]) {
    const message = head + cluster.repeat(10);
    const { text } = failureWords(`ürünler alınamadı (409 Conflict): ${message}`);
    const shown = text.slice('ürünler alınamadı: '.length);
    assert.ok(shown.endsWith('…'), shown);
    const kept = shown.slice(0, -1);
    assert.ok(message.startsWith(kept) && kept.length <= 300, kept);
    assert.equal((message.slice(kept.length)).startsWith(cluster) || kept.length === message.length, true,
      `cut inside a character: ${JSON.stringify(message.slice(kept.length - 2, kept.length + 2))}`);
  }
  // A message that is one very long character is still cut, and never inside a surrogate pair.
  const one = 'ş' + '\u0301'.repeat(50) + '\u{1F600}'.repeat(400);
  const shown = failureWords(`ürünler alınamadı (409 Conflict): {"message":"${one}"}`).text;
  assert.ok(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(shown), shown);
});

// The back end's words for a failure of the way (network_failure.hpp), in
// its order: the page knows them to say them as they are and to tell a lost
// connection from an answer that could not be read.
test('the page knows the back end\'s words for each failure of the way', () => {
  const header = readFileSync(new URL('../../desktop/src/backend/network_failure.hpp', import.meta.url), 'utf8');
  const words = [...header.matchAll(/inline constexpr std::string_view k\w+Words =\s*((?:"[^"]*"\s*)+);/g)]
    .map((m) => [...m[1].matchAll(/"([^"]*)"/g)].map((p) => p[1]).join(''));
  assert.deepEqual(NETWORK_WORDS, words);
});

test('the back end\'s words for a failure of the way are said as they are, in every form a command gives them', () => {
  const [offline, broke, cut, slow, insecure, serverPage, proxyPage, webPage, garbled] = NETWORK_WORDS;
  const cases = [
    [`ağ hatası: ${broke}`, broke, true],
    [`ağ hatası: ${cut}`, cut, true],
    [`Bağlantı yok: ${slow}`, slow, true],
    [`ağ hatası: ${insecure}`, insecure, true],
    [`senkron başarısız: ağ hatası: ${webPage}`, `senkron başarısız: ${webPage}`, true],
    [`oturum yenilenemedi: ağ hatası: ${offline}`, `oturum yenilenemedi: ${offline}`, true],
    [`Bağlantı yok: ${garbled}`, garbled, false],
    // A queued change that the server answered with a failure of its own
    // met the server: no lost connection, whatever the form's head says.
    ['Bağlantı yok: 503 Service Unavailable: {"message":"x"}', 'sunucuda bir hata oluştu', false],
    ['Bağlantı yok: 429 Too Many Requests: geçici', 'çok fazla istek — biraz sonra yeniden deneyin', false],
    // Passed on bare, after what failed or not (the price requests, the registry).
    [`Talep alınamadı: ${broke}`, `Talep alınamadı: ${broke}`, true],
    [webPage, webPage, true],
    [garbled, garbled, false],
    // An error page in place of the server's answer is whose page it was.
    [`senkron başarısız (502 Bad Gateway): ${proxyPage}`, `senkron başarısız: ${proxyPage}`, false],
    [`projeler alınamadı (503 Service Unavailable): ${serverPage}`, `projeler alınamadı: ${serverPage}`, false],
    [`favoriler alınamadı (404 Not Found): ${serverPage}`, `favoriler alınamadı: ${serverPage}`, false],
  ];
  for (const [raw, words, lost] of cases) {
    assert.equal(failureWords(raw).text, words, raw);
    assert.equal(connectionFailure(raw), lost, raw);
  }
});

// Turkish messages the rule once hid: a word folded to an English one ("iş"
// as "is"), a suffix after an apostrophe read as a word ("1001'in"), English
// words inside a quoted name.
test('a Turkish server message is told Turkish though it folds, takes suffixes or quotes an English name', () => {
  const shown = [
    'Bu iş zaten kayıtlı',
    'İŞ EMRİ KAPALI',
    "NV-1001'in fiyatı girilmemiş",
    "Ürün 1001’in kaydı silinmiş",
    '"The Chair for Two" adlı ürün zaten var',
    "Koleksiyon 'Made for You' zaten var",
    '«The Edge» adı başka bir markada',
  ];
  for (const message of shown) {
    assert.equal(failureWords(`ürün kaydedilemedi (409 Conflict): ${message}`).text, `ürün kaydedilemedi: ${message}`, message);
  }
  const english = [
    'The name "Çam Sehpa" is taken',
    'PERMISSION IS DENIED',
    "Product 'Koltuk' can't be found in the catalog",
  ];
  for (const message of english) {
    assert.equal(failureWords(`ürün kaydedilemedi (409 Conflict): ${message}`).text,
      'ürün kaydedilemedi: sunucudaki kayıtla çakışıyor', message);
  }
});

// The brand registry puts the server's message first and names no label:
// the rule for server texts reaches it too, and its failure is said once.
test('a refusal that puts the server\'s message first is said as a refusal of what failed', () => {
  const [, broke] = NETWORK_WORDS;
  const cases = [
    ['Markalar yüklenemedi', 'permission denied for table brands (500 Internal Server Error)',
      'Markalar yüklenemedi: sunucuda bir hata oluştu'],
    ['Marka kaydedilemedi', 'Bu kısa ad başka bir markada kullanılıyor. (400 Bad Request)',
      'Marka kaydedilemedi: Bu kısa ad başka bir markada kullanılıyor.'],
    ['Marka kaydedilemedi', 'duplicate key value violates unique constraint "brands_slug_key" (409 Conflict)',
      'Marka kaydedilemedi: sunucudaki kayıtla çakışıyor'],
    ['Marka silinemedi', broke, `Marka silinemedi: ${broke}`],
    ['', 'permission denied for table brands (500 Internal Server Error)', 'sunucuda bir hata oluştu'],
    ['', 'Yetkiniz yok (403 Forbidden)', 'Yetkiniz yok'],
    ['', broke, broke],
  ];
  for (const [label, raw, words] of cases) assert.equal(failureOfMessageFirst(label, new Error(raw)), words, raw);
});

// A download that goes on where it stopped and whose part here does not
// match the server's file gets a 416: said as that, in Turkish, never as
// HTTP's English phrase or as a refusal of the request.
test('a range the server cannot give reads as a download that does not match the server\'s file', () => {
  assert.equal(failureText('indirme başarısız (416 Range Not Satisfiable)'),
    'indirme başarısız: yarıda kalan indirme sunucudaki dosyayla uyuşmuyor — yeniden deneyin');
  assert.equal(connectionFailure('indirme başarısız (416 Range Not Satisfiable)'), false);
});

test('lineWords: the program’s failure words begin a toast’s line with a capital; names and other texts stay', () => {
  const cases = [
    ["ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir",
      "Ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir"],
    ['ağ hatası: sunucuyla bağlantı koptu', 'Sunucuyla bağlantı koptu'],
    ['ağ hatası: çevrimdışı — sunucuya bağlanılamadı', 'Çevrimdışı — sunucuya bağlanılamadı'],
    ['koleksiyonlar alınamadı (500 Internal Server Error): {}', 'Koleksiyonlar alınamadı: sunucuda bir hata oluştu'],
    ['ıhlamur projesi', 'ıhlamur projesi'], // a name is written as its owner wrote it
    ['/home/ev/proje.pdf', '/home/ev/proje.pdf'],
    ['Proje silindi', 'Proje silindi'],
    // A failure whose words begin with a path or a file's or product's name
    // keeps it as written.
    ['models/nordvik/nv-1001.max indirilemedi (500 Internal Server Error): x', 'models/nordvik/nv-1001.max indirilemedi: sunucuda bir hata oluştu'],
    ['nordvik-koltuk.max alınamadı (404 Not Found): {}', 'nordvik-koltuk.max alınamadı: sunucuda bulunamadı'],
    ['iPhone yedeği okunamadı (403 Forbidden): {}', 'iPhone yedeği okunamadı: bu işlem için yetkiniz yok'],
    ['ürün bulunamadı (404 Not Found): {}', 'Ürün bulunamadı: sunucuda bulunamadı'],
  ];
  for (const [raw, want] of cases) assert.equal(lineWords(raw), want, raw);
});
