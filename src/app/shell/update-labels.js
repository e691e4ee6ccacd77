// Texts of the update gate, kept apart so that node:test can load them.

// The install button's label while the package downloads.
export function progressLabel(p) {
  const downloaded = Number(p && p.downloaded) || 0;
  const total = p && typeof p.total === 'number' ? p.total : 0;
  if (total > 0) return 'İndiriliyor… %' + Math.min(100, Math.round((downloaded / total) * 100));
  return 'İndiriliyor… ' + Math.round(downloaded / 1000000) + ' MB';
}

// What the gate shows for a found update. `installable` false: this build
// cannot check the package, so it offers no installation and says how to get
// the new version instead (`manual`).
export function gateTexts(reply) {
  const mandatory = reply.mandatory === true;
  const installable = reply.installable !== false;
  let note = typeof reply.notes === 'string' ? reply.notes : '';
  if (!note && (mandatory || installable)) {
    note = mandatory
      ? 'Devam etmek için yeni sürümü kurmanız gerekiyor.'
      : 'Bu sürümü şimdi kurabilir veya sonraya bırakabilirsiniz.';
  }
  return {
    title: mandatory ? 'Güncelleme gerekli' : 'Yeni sürüm hazır',
    version: 'v' + reply.version,
    note,
    install: installable,
    manual: installable ? null
      : 'Bu kurulum güncellemeleri kendisi yükleyemiyor. v' + reply.version + ' sürümünü kurulum dosyasıyla elle kurun.',
    later: !mandatory,
    settingsLabel: mandatory || !installable ? null : 'v' + reply.version + ' sürümünü kur ve yeniden başlat',
  };
}

// The second line of the toast "Güncelleme kurulamadı": the reason, without
// the same words again at its start.
export function installFailureText(message) {
  const text = String(message ?? '');
  const lead = 'güncelleme kurulamadı: ';
  return text.toLocaleLowerCase('tr-TR').startsWith(lead) ? text.slice(lead.length) : text;
}
