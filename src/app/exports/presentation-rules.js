// The presentation window's rules, without the page: the office name line,
// the options sent to `presentation_export_save`, the status texts and the
// preview address of the office logo.

// The profile's company name, else the person's name, else (online) the
// notice that none is entered.
export function officeNameText(reply) {
  const profile = reply && reply.profile && typeof reply.profile === 'object' ? reply.profile : null;
  for (const key of ['company_name', 'full_name']) {
    const v = profile ? profile[key] : null;
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  return reply && reply.online === true ? 'Ofis adı girilmemiş' : '';
}

// `layout` of the chosen tile ("detailed" when none) and the three boxes.
export function presentationOptions({ layout, cover, quantities, notes }) {
  return {
    layout: layout === 'compact' || layout === 'detailed' ? layout : 'detailed',
    cover: !!cover,
    quantities: !!quantities,
    notes: !!notes,
  };
}

export function downloadStatus(position, count) {
  return `Görseller hazırlanıyor… ${position} / ${count}`;
}

export function downloadWarning(failed) {
  return `${failed} görsel indirilemedi; yerine küçük görsel kullanılacak.`;
}

// The local file through the asset address with "?t=" and the time, so that
// a new logo written to the same path is loaded again ("&t=" when the
// address has a query already, as browser mode's has its token).
export function logoPreviewSrc(path, now, toSrc) {
  if (typeof path !== 'string' || !path) return null;
  const src = toSrc(path);
  if (!src) return null;
  return `${src}${src.includes('?') ? '&' : '?'}t=${now}`;
}
