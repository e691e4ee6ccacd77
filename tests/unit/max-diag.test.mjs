// The diagnostics report read in plain Turkish: the findings of each rule
// group and the preview's layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { summarizeMaxDiag, renderMaxDiag } from '../../src/app/hosts/max-diag.js';

// A quiet report: one healthy ENU folder, the bundle installed, one connected
// 3ds Max, a bridge that loaded. Each test changes what its rules read.
function report(extra = {}) {
  return {
    kind: 'max_bridge',
    bundled_bridge_version: '0.4.1',
    max_program_dirs: [],
    max_user_dirs: [{ folder: '2025 - 64bit', languages: [lang()] }],
    app_package: { manifest_present: true, bridge_version: '0.4.1', bridge_attrs: { hidden: false, readonly: false, system: false } },
    max_processes: [42],
    max_process_details: [{ pid: 42, session: '1', status: 'Running', same_user: true }],
    heartbeats: [{ file: 'max-42.json', age_s: 3, parsed: { pid: 42, max_version: '2025', bridge_version: '0.4.1' }, parse_error: null }],
    queue: { inbox: [], processing: [], done_count: 0 },
    logs: { bridge_load: ['LOAD_START file=C:\\Users\\%USER%\\AppData\\Local\\Autodesk\\3dsMax\\2025 - 64bit\\ENU\\scripts\\startup\\tarn-library-bridge.ms', 'LOAD_OK'] },
    debug_flag: false,
    ...extra,
  };
}
function lang(extra = {}) {
  return {
    lang: 'ENU',
    startup_exists: true,
    bridge_present: true,
    bridge_version: '0.4.1',
    bridge_attrs: { hidden: false, readonly: false, system: false },
    legacy_bridge_present: false,
    max_log_hits: [],
    ini_directories: { 'Additional Startup Scripts': 'C:\\Users\\%USER%\\AppData\\Local\\Autodesk\\3dsMax\\2025 - 64bit\\ENU\\scripts\\startup' },
    ...extra,
  };
}
const withLang = (l) => report({ max_user_dirs: [{ folder: '2025 - 64bit', languages: [l] }] });
const W = '2025 - 64bit / ENU';

const QUIET = [
  `${W}: köprü v0.4.1 kurulu`,
  'ApplicationPlugins paketi kurulu · köprü v0.4.1',
  'PID 42 bağlı · Max 2025 · köprü v0.4.1',
  'Son okunan köprü kopyası: startup klasörü (C:\\Users\\%USER%\\AppData\\Local\\Autodesk\\3dsMax\\2025 - 64bit\\ENU\\scripts\\startup\\tarn-library-bridge.ms)',
];

test('only a 3ds Max bridge report has findings; a quiet one gives the state lines', () => {
  for (const r of [undefined, null, 5, 'x', [], {}, { kind: 'other' }]) assert.deepEqual(summarizeMaxDiag(r), []);
  assert.deepEqual(summarizeMaxDiag(report()), QUIET);
  // Members missing or of another type give fewer findings, never an error.
  assert.deepEqual(summarizeMaxDiag({ kind: 'max_bridge', max_user_dirs: 'x', logs: 5, queue: null, heartbeats: {} }), [
    '3ds Max kullanıcı klasörü yok — Max bu Windows kullanıcısıyla hiç açılmamış olabilir.',
    'Taze heartbeat yok.',
    "bridge-load.log'da iz yok — Max köprü dosyasını (v0.4.1+) hiç okumamış (startup klasörü yanlış/eski kopya ya da Max yeniden başlatılmadı).",
  ]);
});

test('the head: cut report, no user folder, installed programs', () => {
  const first = (r) => summarizeMaxDiag(r).slice(0, 2);
  assert.deepEqual(first(report({ truncated: true, max_user_dirs: undefined, max_program_dirs: ['3ds Max 2024', '3ds Max 2025'] })), [
    'Rapor boyut sınırı nedeniyle kırpıldı (Max klasör ayrıntısı yok).',
    'Kurulu: 3ds Max 2024, 3ds Max 2025',
  ]);
  assert.equal(first(report({ max_user_dirs: [] }))[0],
    '3ds Max kullanıcı klasörü yok — Max bu Windows kullanıcısıyla hiç açılmamış olabilir.');
});

test('language folders: bridge copy, old script, attributes, Max.log and 3dsMax.ini', () => {
  const cases = [
    [lang({ bridge_present: false }), [`${W}: köprü script'i startup klasöründe YOK`]],
    [lang({ lang: 'TRK', bridge_present: false, ini_directories: null }),
      ["2025 - 64bit / TRK: köprü script'i startup klasöründe YOK (ENU dışı dil klasörü — otomatik kopya buraya yapılmıyor)"]],
    [lang({ bridge_version: '0.3.9' }), [`${W}: köprü v0.3.9 (uygulamadaki v0.4.1)`]],
    [lang({ legacy_bridge_present: true, bridge_attrs: { hidden: true, readonly: true, system: true } }), [
      `${W}: köprü v0.4.1 kurulu`,
      `${W}: eski kavo-bridge.ms hâlâ duruyor (çift köprü)`,
      `${W}: köprü dosyası GİZLİ+SİSTEM öznitelikli → Max bu dosyayı yüklemez (uygulama açılışta temizler).`,
    ]],
    [lang({ bridge_attrs: { hidden: false, system: true } }),
      [`${W}: köprü v0.4.1 kurulu`, `${W}: köprü dosyası SİSTEM öznitelikli → Max bu dosyayı yüklemez (uygulama açılışta temizler).`]],
    [lang({ max_log_hits: ['2025 hidden/system STARTUP SCRIPT skipped: ...\\Tarn-Library-Bridge.ms'] }), [
      `${W}: köprü v0.4.1 kurulu`,
      `${W}: Max.log köprüyü "Hidden/System startup script" diyerek atlamış.`,
      `${W} Max.log: 2025 hidden/system STARTUP SCRIPT skipped: ...\\Tarn-Library-Bridge.ms`,
    ]],
    // 3dsMax.ini: no section (empty object) names the missing path; an
    // unreadable one (null) says nothing; our folder with either slash and
    // an optional final one is fine; another folder or an empty value is not.
    [lang({ ini_directories: {} }),
      [`${W}: köprü v0.4.1 kurulu`, `${W}: 3dsMax.ini'de kullanıcı startup yolu (Additional Startup Scripts) yok.`]],
    [lang({ ini_directories: null }), [`${W}: köprü v0.4.1 kurulu`]],
    [lang({ ini_directories: { additionalstartupscripts: 'D:/max/enu/Scripts/Startup/' } }), [`${W}: köprü v0.4.1 kurulu`]],
    [lang({ ini_directories: { Other: 'x', 'ADDITIONAL  Startup Scripts': 'D:\\scripts' } }),
      [`${W}: köprü v0.4.1 kurulu`, `${W}: kullanıcı startup yolu = D:\\scripts → köprünün kopyalandığı klasör DEĞİL.`]],
    [lang({ ini_directories: { 'Additional Startup Scripts': '' } }),
      [`${W}: köprü v0.4.1 kurulu`, `${W}: kullanıcı startup yolu = (boş) → köprünün kopyalandığı klasör DEĞİL.`]],
    [lang({ ini_directories: { 'Additional Startup Scripts': 'D:\\ENU\\scripts\\startup\\x' } }),
      [`${W}: köprü v0.4.1 kurulu`, `${W}: kullanıcı startup yolu = D:\\ENU\\scripts\\startup\\x → köprünün kopyalandığı klasör DEĞİL.`]],
  ];
  for (const [l, want] of cases) {
    const got = summarizeMaxDiag(withLang(l)).filter((f) => f.startsWith('2025 - 64bit /'));
    assert.deepEqual(got, want, JSON.stringify(l));
  }

  // Max.log error lines: the last five of those naming the bridge or a
  // MAXScript error.
  const hits = ['a tarnlibrary 1', 'MAXScript runtime ERR 2', '-- Err: in maxscript 3', 'startup only', 'Tarn-Library 4',
    'maxscript exception 5', 'maxscript fine', 'tarn library no', 'tarn-library 6'];
  const lines = summarizeMaxDiag(withLang(lang({ max_log_hits: hits }))).filter((f) => f.startsWith(`${W} Max.log: `));
  assert.deepEqual(lines.map((f) => f.slice(`${W} Max.log: `.length)),
    ['MAXScript runtime ERR 2', '-- Err: in maxscript 3', 'Tarn-Library 4', 'maxscript exception 5', 'tarn-library 6']);

  // Not read: a -recover- backup, a folder without startup folder and bridge, an odd name.
  for (const l of [lang({ lang: 'ENU-recover-2025-01-30', bridge_present: false }), lang({ startup_exists: false, bridge_present: false }),
    lang({ lang: 'EN' }), lang({ lang: null })]) {
    assert.deepEqual(summarizeMaxDiag(withLang(l)).filter((f) => f.startsWith('2025 - 64bit')), [], JSON.stringify(l));
  }
  // Without a shipped version every installed one reads as installed.
  assert.equal(summarizeMaxDiag(report({ bundled_bridge_version: null, max_user_dirs: [{ folder: 'X', languages: [lang({ bridge_version: '0.1.0' })] }] }))[0],
    'X / ENU: köprü v0.1.0 kurulu');
});

test('the bundle', () => {
  const pkg = (p) => summarizeMaxDiag(report({ app_package: p })).filter((f) => f.startsWith('ApplicationPlugins'));
  assert.deepEqual(pkg({ manifest_present: false, bridge_version: '0.4.1' }), ['ApplicationPlugins paketi kurulu değil.']);
  assert.deepEqual(pkg({ manifest_present: true, bridge_version: '' }), ['ApplicationPlugins paketi kurulu değil.']);
  assert.deepEqual(pkg({ manifest_present: true, bridge_version: '0.4.1', bridge_attrs: { hidden: true } }),
    ['ApplicationPlugins paketi kurulu · köprü v0.4.1', 'ApplicationPlugins paketindeki köprü dosyası gizli/sistem öznitelikli.']);
  assert.deepEqual(pkg(null), []);
});

test('processes and heartbeats', () => {
  const run = (extra) => summarizeMaxDiag(report(extra)).filter((f) => !QUIET.includes(f) && !f.startsWith('Son okunan'));
  assert.deepEqual(run({
    max_processes: [42, 43, 44],
    max_process_details: [{ pid: 43, same_user: false, status: 'Not Responding' }, { pid: 44, same_user: null, status: 'YANIT VERMİYOR' }],
    heartbeats: [
      { age_s: 3, parsed: { pid: 0 } },
      { age_s: 90, parsed: { pid: 43 } },
      { age_s: null, parsed: { pid: 44 } },
      { age_s: 1, parsed: { pid: 42 } },
      { age_s: 1, parsed: null },
    ],
  }), [
    '3dsmax.exe (PID 43) BAŞKA bir Windows hesabıyla çalışıyor → kendi LOCALAPPDATA\'sını kullanır, köprümüzü görmez.',
    '3dsmax.exe (PID 43) yanıt vermiyor.',
    '3dsmax.exe (PID 44) yanıt vermiyor.',
    'PID 42 bağlı · Max ? · köprü v?',
    "PID 43 heartbeat'i 90 sn eski → köprü timer'ı durmuş.",
    // A beat without an age counts as connected.
    'PID 44 bağlı · Max ? · köprü v?',
  ]);
  assert.deepEqual(run({ max_processes: [7], max_process_details: [] }),
    ['3dsmax.exe (PID 7) çalışıyor ama heartbeat dosyası YOK → köprü bu örnekte yüklenmemiş ya da yazamıyor.']);
  assert.deepEqual(run({ max_processes: [], max_process_details: [], heartbeats: [] }),
    ['Çalışan 3dsmax.exe yok — rapor Max açıkken gönderilmeli.']);
  // The process list failed: no process findings; only the missing fresh beat.
  const failed = { error: 'Permission denied' };
  assert.deepEqual(run({ max_processes: failed, max_process_details: failed, heartbeats: [{ age_s: 45, parsed: { pid: 5 } }] }),
    ['Taze heartbeat yok.']);
  assert.deepEqual(run({ max_processes: failed, max_process_details: failed, heartbeats: [{ age_s: 44, parsed: { pid: 5 } }] }), []);
});

test('the load log: only the last block is judged', () => {
  const load = (lines) => summarizeMaxDiag(report({ logs: { bridge_load: lines } })).slice(3);
  assert.deepEqual(load(['LOAD_START file=a', 'LOAD_ERROR first', 'LOAD_START file=%APPDATA%\\Autodesk\\applicationplugins\\TarnLibrary.bundle\\x.ms', 'LOAD_OK']),
    ['Son okunan köprü kopyası: ApplicationPlugins paketi (%APPDATA%\\Autodesk\\applicationplugins\\TarnLibrary.bundle\\x.ms)']);
  assert.deepEqual(load(['LOAD_START file=', 'LOAD_SKIP second copy']),
    ['İkinci kopya atlandı (LOAD_SKIP) — tek köprü çalışıyor, beklenen durum.']);
  assert.deepEqual(load(['LOAD_START', 'LOAD_ERROR -- Syntax error', 'LOAD_ERROR again']),
    ['Köprü başlatılırken hata: LOAD_ERROR -- Syntax error']);
  assert.deepEqual(load(['LOAD_OK', 'LOAD_START file=x']), [
    'Son okunan köprü kopyası: startup klasörü (x)',
    'Köprü okunmuş ama yüklenememiş (LOAD_OK yok) → script derleme hatası; Max Listener/Max.log satırlarına bakın.',
  ]);
  assert.deepEqual(load(['LOAD_OK']), [
    "bridge-load.log'da iz yok — Max köprü dosyasını (v0.4.1+) hiç okumamış (startup klasörü yanlış/eski kopya ya da Max yeniden başlatılmadı).",
  ]);
});

test('the queue and the detailed log switch', () => {
  const tail = (extra) => summarizeMaxDiag(report(extra)).slice(QUIET.length);
  assert.deepEqual(tail({
    queue: { inbox: [{ name: 'a', age_s: 61, dir: false }, { name: 'b', age_s: 60, dir: false }, { name: 'c', age_s: 900, dir: true },
      { name: 'd', age_s: null, dir: false }, { name: 'e', age_s: 3600, dir: false }] },
    debug_flag: true,
  }), ['Kuyrukta 2 iş 1 dakikadan uzun süredir bekliyor.', 'Ayrıntılı köprü kaydı açık.']);
  assert.deepEqual(tail({ debug_flag: 'yes' }), []);
});

test('the preview: findings, an empty line, then the indented report', () => {
  const r = report();
  assert.equal(renderMaxDiag(r), ['— Bulgular —', ...QUIET.map((f) => '• ' + f), '', JSON.stringify(r, null, 2)].join('\n'));
  const other = { kind: 'other', a: [1] };
  assert.equal(renderMaxDiag(other), '{\n  "kind": "other",\n  "a": [\n    1\n  ]\n}');
  assert.equal(renderMaxDiag(undefined), 'null');
});
