// The 3ds Max diagnostics report read in plain Turkish: the findings of a
// report and the preview text. Pure (no DOM, no imports), so node:test loads
// it; the settings window and the support screens read a report through the
// same two functions, so one report always reads the same way.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (v === undefined || v === null ? '' : String(v));

// Hidden and system attribute words of an attribute object, in that order.
function attrWords(attrs) {
  if (!isObject(attrs)) return [];
  const words = [];
  if (attrs.hidden === true) words.push('GİZLİ');
  if (attrs.system === true) words.push('SİSTEM');
  return words;
}

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The findings of one language folder of one version folder.
function languageFindings(folder, lang, ref, out) {
  const where = text(folder) + ' / ' + text(lang.lang);
  const code = typeof lang.lang === 'string' ? lang.lang : '';
  const hits = list(lang.max_log_hits).map(text);

  if (!lang.bridge_present) {
    out.push(where + ": köprü script'i startup klasöründe YOK" +
      (code !== 'ENU' ? ' (ENU dışı dil klasörü — otomatik kopya buraya yapılmıyor)' : ''));
  } else if (ref !== null && lang.bridge_version !== ref) {
    out.push(where + ': köprü v' + text(lang.bridge_version) + ' (uygulamadaki v' + ref + ')');
  } else {
    out.push(where + ': köprü v' + text(lang.bridge_version) + ' kurulu');
  }

  if (lang.legacy_bridge_present === true) out.push(where + ': eski kavo-bridge.ms hâlâ duruyor (çift köprü)');

  const words = attrWords(lang.bridge_attrs);
  if (words.length > 0) {
    out.push(where + ': köprü dosyası ' + words.join('+') +
      ' öznitelikli → Max bu dosyayı yüklemez (uygulama açılışta temizler).');
  }

  if (hits.some((l) => /hidden\/system startup script.*tarn-library-bridge/i.test(l))) {
    out.push(where + ': Max.log köprüyü "Hidden/System startup script" diyerek atlamış.');
  }

  if (isObject(lang.ini_directories)) {
    const key = Object.keys(lang.ini_directories).find((k) => /^additional\s*startup\s*scripts$/i.test(k));
    if (key === undefined) {
      out.push(where + ": 3dsMax.ini'de kullanıcı startup yolu (Additional Startup Scripts) yok.");
    } else {
      const value = text(lang.ini_directories[key]);
      const ours = new RegExp('[\\\\/]' + escapeRe(code) + '[\\\\/]scripts[\\\\/]startup[\\\\/]?$', 'i');
      if (!ours.test(value)) {
        out.push(where + ': kullanıcı startup yolu = ' + (value || '(boş)') + ' → köprünün kopyalandığı klasör DEĞİL.');
      }
    }
  }

  const errors = hits.filter((l) => /tarn-?library/i.test(l) || /maxscript.*(?:err|exception)/i.test(l) || /err:.*maxscript/i.test(l));
  for (const l of errors.slice(-5)) out.push(where + ' Max.log: ' + l);
}

// Whether a process status says it does not answer, in English or Turkish.
function notResponding(status) {
  const s = text(status);
  const lower = [s.toLowerCase(), s.toLocaleLowerCase('tr-TR')];
  return lower.some((l) => l.includes('not responding') || l.includes('yanıt vermiyor'));
}

function loadFindings(lines, out) {
  const load = list(lines).map(text);
  let start = -1;
  load.forEach((l, i) => {
    if (l.includes('LOAD_START')) start = i;
  });
  if (start < 0) {
    out.push("bridge-load.log'da iz yok — Max köprü dosyasını (v0.4.1+) hiç okumamış (startup klasörü yanlış/eski kopya ya da Max yeniden başlatılmadı).");
    return;
  }
  const block = load.slice(start);
  const at = block[0].indexOf('file=');
  if (at >= 0 && block[0].length > at + 5) {
    const file = block[0].slice(at + 5);
    out.push('Son okunan köprü kopyası: ' + (/applicationplugins/i.test(file) ? 'ApplicationPlugins paketi' : 'startup klasörü') +
      ' (' + file + ')');
  }
  const error = block.find((l) => l.includes('LOAD_ERROR'));
  if (block.some((l) => l.includes('LOAD_SKIP'))) {
    out.push('İkinci kopya atlandı (LOAD_SKIP) — tek köprü çalışıyor, beklenen durum.');
  } else if (error !== undefined) {
    out.push('Köprü başlatılırken hata: ' + error);
  } else if (!block.some((l) => l.includes('LOAD_OK'))) {
    out.push('Köprü okunmuş ama yüklenememiş (LOAD_OK yok) → script derleme hatası; Max Listener/Max.log satırlarına bakın.');
  }
}

// The findings of a report, in order; empty for anything but a 3ds Max
// bridge report. A report without the expected members yields fewer
// findings, never an error.
export function summarizeMaxDiag(report) {
  const out = [];
  if (!isObject(report) || report.kind !== 'max_bridge') return out;
  const ref = typeof report.bundled_bridge_version === 'string' ? report.bundled_bridge_version : null;
  const userDirs = list(report.max_user_dirs);

  if (report.truncated) out.push('Rapor boyut sınırı nedeniyle kırpıldı (Max klasör ayrıntısı yok).');
  else if (userDirs.length === 0) out.push('3ds Max kullanıcı klasörü yok — Max bu Windows kullanıcısıyla hiç açılmamış olabilir.');

  if (Array.isArray(report.max_program_dirs) && report.max_program_dirs.length > 0) {
    out.push('Kurulu: ' + report.max_program_dirs.map(text).join(', '));
  }

  for (const version of userDirs) {
    if (!isObject(version)) continue;
    for (const lang of list(version.languages)) {
      if (!isObject(lang)) continue;
      if (!lang.startup_exists && !lang.bridge_present) continue;
      // Only language folders such as ENU; 3ds Max's "-recover-" backups are not read.
      if (typeof lang.lang !== 'string' || !/^[A-Za-z]{3}$/.test(lang.lang)) continue;
      languageFindings(version.folder, lang, ref, out);
    }
  }

  if (isObject(report.app_package)) {
    const pkg = report.app_package;
    out.push(pkg.manifest_present !== true || !pkg.bridge_version
      ? 'ApplicationPlugins paketi kurulu değil.'
      : 'ApplicationPlugins paketi kurulu · köprü v' + text(pkg.bridge_version));
    if (attrWords(pkg.bridge_attrs).length > 0) out.push('ApplicationPlugins paketindeki köprü dosyası gizli/sistem öznitelikli.');
  }

  if (Array.isArray(report.max_process_details)) {
    for (const p of report.max_process_details) {
      if (!isObject(p)) continue;
      if (p.same_user === false) {
        out.push('3dsmax.exe (PID ' + text(p.pid) + ") BAŞKA bir Windows hesabıyla çalışıyor → kendi LOCALAPPDATA'sını kullanır, köprümüzü görmez.");
      }
      if (notResponding(p.status)) out.push('3dsmax.exe (PID ' + text(p.pid) + ') yanıt vermiyor.');
    }
  }

  const beats = list(report.heartbeats).filter((b) => isObject(b) && isObject(b.parsed) && b.parsed.pid && b.parsed.pid !== 0);
  const fresh = beats.filter((b) => typeof b.age_s === 'number' && b.age_s < 45);
  if (Array.isArray(report.max_processes)) {
    if (report.max_processes.length === 0) out.push('Çalışan 3dsmax.exe yok — rapor Max açıkken gönderilmeli.');
    for (const id of report.max_processes) {
      const beat = beats.find((b) => b.parsed.pid === id);
      if (!beat) {
        out.push('3dsmax.exe (PID ' + text(id) + ') çalışıyor ama heartbeat dosyası YOK → köprü bu örnekte yüklenmemiş ya da yazamıyor.');
      } else if (typeof beat.age_s === 'number' && beat.age_s >= 45) {
        out.push('PID ' + text(id) + " heartbeat'i " + beat.age_s + " sn eski → köprü timer'ı durmuş.");
      } else {
        out.push('PID ' + text(id) + ' bağlı · Max ' + (beat.parsed.max_version || '?') + ' · köprü v' + (beat.parsed.bridge_version || '?'));
      }
    }
  } else if (fresh.length === 0) {
    out.push('Taze heartbeat yok.');
  }

  loadFindings(isObject(report.logs) ? report.logs.bridge_load : [], out);

  const queue = isObject(report.queue) ? report.queue : {};
  const waiting = list(queue.inbox).filter((e) => isObject(e) && e.dir !== true && typeof e.age_s === 'number' && e.age_s > 60);
  if (waiting.length > 0) out.push('Kuyrukta ' + waiting.length + ' iş 1 dakikadan uzun süredir bekliyor.');

  if (report.debug_flag === true) out.push('Ayrıntılı köprü kaydı açık.');
  return out;
}

// The preview text: the findings under "— Bulgular —", one "• " line each and
// an empty line, when there are any; then the report as JSON indented by two.
export function renderMaxDiag(report) {
  const findings = summarizeMaxDiag(report);
  const head = findings.length > 0 ? ['— Bulgular —', ...findings.map((f) => '• ' + f), '', ''].join('\n') : '';
  return head + JSON.stringify(report ?? null, null, 2);
}
