// The plug-ins screen's pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cmpVer, latest, updateInfo, updatesOf, supportedRange, defaultTargets, mainAction, updateYears, fmtSize, fmtDate,
  videoId, filterPlugins, categories, showcaseSections, macroLines, copyNotice,
} from '../../src/app/plugins/plugin-helpers.js';

const v = (version, extra = {}) => ({ id: 'id-' + version, version, max_min: 2020, max_max: 2027, ...extra });

test('versions compare by number over three parts', () => {
  const cases = [
    ['1.2.10', '1.2.9', 1], ['1.3.0', '1.2.10', 1], ['1.0', '1.0.0', 0], ['1.x.2', '1.0.2', 0],
    [undefined, '0.0.0', 0], ['2', '1.9.9', 1], ['0.9.0', '1.0.0', -1],
  ];
  for (const [a, b, want] of cases) assert.equal(Math.sign(cmpVer(a, b)), want, `${a} vs ${b}`);
});

test('an installed 1.2.10 against 1.2.9 and a mandatory 1.3.0 is a mandatory update; 1.3.0 is up to date', () => {
  const plugin = { slug: 'tool', plugin_versions: [v('1.2.9'), v('1.3.0', { is_mandatory: true }), v('1.2.10')] };
  assert.equal(latest(plugin).version, '1.3.0');
  const at = (version) => ({ plugins: [{ slug: 'tool', version, max_versions: [2024] }] });
  const old = updateInfo(plugin, at('1.2.10'));
  assert.equal(old.hasUpdate, true);
  assert.equal(old.mandatory, true);
  assert.deepEqual(updateInfo(plugin, at('1.3.0')), { installed: at('1.3.0').plugins[0], latest: plugin.plugin_versions[1], hasUpdate: false, mandatory: false });
  // A mandatory version at or below the installed one does not make a newer one mandatory.
  const optional = { slug: 'tool', plugin_versions: [v('1.0.0', { is_mandatory: true }), v('1.1.0')] };
  assert.deepEqual([updateInfo(optional, at('1.0.0')).hasUpdate, updateInfo(optional, at('1.0.0')).mandatory], [true, false]);
  assert.equal(updateInfo(plugin, { plugins: [] }).hasUpdate, false);
  assert.equal(latest({ plugin_versions: [] }), null);
  assert.deepEqual(updatesOf([plugin, optional, { slug: 'x' }], at('1.2.10')).map((u) => u.plugin), [plugin]);
});

test('a version offers only the supported years; the first ticks follow the installed or detected ones', () => {
  assert.deepEqual(supportedRange({ max_min: 2018, max_max: 2030 }), [2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027]);
  assert.deepEqual(supportedRange({ max_min: 2022, max_max: 2024 }), [2022, 2023, 2024]);
  assert.deepEqual(supportedRange({ max_min: 2026, max_max: 2025 }), []);
  const version = { max_min: 2022, max_max: 2025 };
  const detected = [{ year: 2021 }, { year: 2024 }, { year: 2026 }];
  assert.deepEqual(defaultTargets(version, null, detected), [2024]);
  assert.deepEqual(defaultTargets(version, { max_versions: [2025, 2020, 2023] }, detected), [2023, 2025]);
  assert.deepEqual(defaultTargets(version, null, []), []);
});

test('the detail button installs, updates, saves changed years or stands as installed', () => {
  const lv = v('1.1.0', { max_min: 2022, max_max: 2026 });
  const rec = { slug: 't', version: '1.1.0', max_versions: [2024, 2025] };
  const table = [
    [{ installed: null, latest: lv, hasUpdate: false }, [2025, 2021, 2024], false, 'install', 'Kur', [2024, 2025], false],
    [{ installed: null, latest: lv, hasUpdate: false }, [2021], false, 'install', 'Kur', [], true],
    [{ installed: { ...rec, version: '1.0.0' }, latest: lv, hasUpdate: true }, [2024], false, 'update', 'v1.1.0 sürümüne güncelle', [2024], false],
    [{ installed: rec, latest: lv, hasUpdate: false }, [2025, 2024], false, 'installed', 'Kurulu', [2024, 2025], true],
    [{ installed: rec, latest: lv, hasUpdate: false }, [2024], false, 'save', 'Max sürümlerini kaydet', [2024], false],
    [{ installed: rec, latest: lv, hasUpdate: false }, [2024], true, 'save', 'Max sürümlerini kaydet', [2024], true],
  ];
  for (const [info, ticked, busy, kind, label, years, disabled] of table) {
    assert.deepEqual(mainAction(info, new Set(ticked), busy), { kind, label, years, disabled }, JSON.stringify([kind, ticked]));
  }
  assert.deepEqual(updateYears({ installed: { max_versions: [2021, 2023, 2027] }, latest: lv }), [2023]);
});

test('sizes, dates and video links', () => {
  const sizes = [[0, '1 KB'], [300, '1 KB'], [1536, '2 KB'], [1048575, '1.024 KB'], [1048576, '1,0 MB'], [5767168, '5,5 MB'], [null, '']];
  for (const [bytes, want] of sizes) assert.equal(fmtSize(bytes), want, String(bytes));
  assert.equal(fmtDate('2026-03-03T10:00:00Z'), '3 Mart 2026');
  assert.equal(fmtDate(null), '');
  assert.equal(fmtDate('dün'), '');
  const links = [
    ['https://www.youtube.com/watch?v=Tarn0Demo01', 'Tarn0Demo01'],
    ['https://www.youtube.com/watch?feature=share&v=a_b-C1d2E3f', 'a_b-C1d2E3f'],
    ['https://www.youtube.com/watch?v=Tarn0Demo01&t=3', null],
    ['https://www.youtube.com/watch?v=Tarn0Demo0', null],
    ['https://www.youtube.com/watch?v=Tarn0Demo012', null],
    ['https://youtu.be/Tarn0Demo01', null],
    ['https://www.youtube.com/watch?xv=Tarn0Demo01', null],
    [null, null],
  ];
  for (const [url, want] of links) assert.equal(videoId(url), want, String(url));
});

test('the Discover tab: Turkish search, chips and the showcase sections', () => {
  const p = (id, extra) => ({ id, slug: id, name: id, category: '', tags: [], download_count: 0, published_at: '2026-01-0' + id.length, ...extra });
  const draw = p('a', { name: 'Kalem', tags: ['Çizim'], category: 'Modelleme' });
  const light = p('bb', { name: 'IŞIK', category: 'Render', publisher_name: 'Lumen' });
  const plain = p('ccc', { category: 'Çevre' });
  const all = [draw, light, plain];
  assert.deepEqual(filterPlugins(all, ' çizim ', 'all'), [draw]);
  assert.deepEqual(filterPlugins(all, 'ışık', 'all'), [light]);
  assert.deepEqual(filterPlugins(all, 'lumen', 'Modelleme'), []);
  assert.deepEqual(filterPlugins(all, '', 'Render'), [light]);
  assert.deepEqual(categories([...all, p('d', { category: 'Render' })]), ['Çevre', 'Modelleme', 'Render']);

  const catalog = {
    plugins: all,
    collections: [
      { title: 'Vitrin', subtitle: 's', plugin_collection_items: [{ plugin_id: 'ccc', sort_order: 2 }, { plugin_id: 'gone', sort_order: 0 }, { plugin_id: 'a', sort_order: 1 }] },
      { title: 'Boş', plugin_collection_items: [{ plugin_id: 'gone' }] },
    ],
  };
  assert.deepEqual(showcaseSections(catalog).map((s) => [s.title, s.plugins.map((x) => x.id)]), [['Vitrin', ['a', 'ccc']]]);
  // Two plug-ins with downloads are no "Popüler"; three are. Six plug-ins are no "Yeni eklenenler"; seven are.
  const counted = (n, total) => Array.from({ length: total }, (_, i) => p('p' + i, { download_count: i < n ? 10 + i : 0, published_at: '2026-01-1' + i }));
  assert.deepEqual(showcaseSections({ plugins: counted(2, 6), collections: [] }), []);
  const seven = showcaseSections({ plugins: counted(3, 7), collections: [] });
  assert.deepEqual(seven.map((s) => [s.title, s.plugins.map((x) => x.id)]),
    [['Popüler', ['p2', 'p1', 'p0']], ['Yeni eklenenler', ['p6', 'p5', 'p4', 'p3', 'p2', 'p1']]]);
});

test('where the macros show in 3ds Max', () => {
  const one = { manifest: { macros: [{ name: 'qa', category: 'Tarn', label: 'Hizala' }, { name: 'hidden', menu: false }] } };
  assert.deepEqual(macroLines('Quick Align', one), [{ menu: 'Tarn Plugins › Quick Align', place: 'Customize UI: Tarn / qa' }]);
  const two = { manifest: { macros: [{ name: 'a', category: 'C', label: 'Bir' }, { name: 'b', category: 'C' }] } };
  assert.deepEqual(macroLines('X', two).map((l) => l.menu), ['Tarn Plugins › X › Bir', 'Tarn Plugins › X › b']);
  assert.deepEqual(macroLines('X', { manifest: null }), []);
});

test('a catalogue answered from the copy says why: offline only when the server could not be reached', () => {
  const at = '2026-03-03T10:00:00+03:00';
  const seen = 'son görülen katalog gösteriliyor (' + fmtDate(at) + ').';
  const cases = [
    ["ağ hatası: Couldn't connect to server", 'Çevrimdışı — ' + seen, false],
    ['eklenti kataloğu alınamadı: ağ hatası: Timeout was reached', 'Çevrimdışı — ' + seen, false],
    // The server answered: an error of its own, never "offline".
    ['eklenti kataloğu alınamadı (500 Internal Server Error): permission denied for table plugins',
      'Katalog yenilenemedi: eklenti kataloğu alınamadı: sunucuda bir hata oluştu. S' + seen.slice(1), true],
    ['oturum yok', 'Katalog yenilenemedi: oturum yok. S' + seen.slice(1), true],
    // The network answered in the server's place (a hotel's login page, a
    // connection someone stands in): not offline, and what to do is in the words.
    ["eklenti kataloğu alınamadı: ağ hatası: ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir",
      "Katalog yenilenemedi: eklenti kataloğu alınamadı: ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız gerekebilir. S" + seen.slice(1), true],
    ['ağ hatası: güvenli bağlantı kurulamadı — bağlı olduğunuz ağ araya giriyor olabilir',
      'Katalog yenilenemedi: güvenli bağlantı kurulamadı — bağlı olduğunuz ağ araya giriyor olabilir. S' + seen.slice(1), true],
    ['Bağlantı yok: çevrimdışı — sunucuya bağlanılamadı', 'Çevrimdışı — ' + seen, false],
    // The server was reached and its answer lost or cut: not offline.
    ['eklenti kataloğu alınamadı: ağ hatası: sunucuyla bağlantı koptu',
      'Katalog yenilenemedi: eklenti kataloğu alınamadı: sunucuyla bağlantı koptu. S' + seen.slice(1), true],
    ['ağ hatası: sunucunun yanıtı yarıda kesildi',
      'Katalog yenilenemedi: sunucunun yanıtı yarıda kesildi. S' + seen.slice(1), true],
    // No reason given: only that it may be old.
    [null, 'Son görülen katalog gösteriliyor (' + fmtDate(at) + '); güncel olmayabilir.', false],
  ];
  for (const [error, text, failed] of cases) {
    assert.deepEqual(copyNotice({ fetched_at: at, offline: true, error }), { text, failed }, String(error));
  }
  assert.equal(copyNotice({ fetched_at: null, error: 'oturum yok' }).text, 'Katalog yenilenemedi: oturum yok. Son görülen katalog gösteriliyor.');
});
