// The figures of the download cache as the settings window shows them, and
// the check of its limit field. Pure: the unit tests load it.

export const DEFAULT_LIMIT_GB = 20;
export const MIN_LIMIT_GB = 1;
export const MAX_LIMIT_GB = 500;

const LIMIT_TEXT = 'Önbellek limiti 1 ile 500 GB arasında bir tam sayı olmalı';
const GIB = 1073741824;
const MIB = 1048576;

const turkish = (value, digits) =>
  value.toLocaleString('tr-TR', { minimumFractionDigits: digits, maximumFractionDigits: digits });

// A byte count the Turkish way (decimal comma, thousands dots): GB with two
// decimals from 1 GB on ("3,25 GB"), MB with one decimal below it
// ("512,4 MB"), KB below 1 MB ("4,2 KB"); an empty cache "0 MB".
export function cacheBytesText(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return null;
  if (bytes === 0) return '0 MB';
  if (bytes >= GIB) return turkish(bytes / GIB, 2) + ' GB';
  if (bytes >= MIB) return turkish(bytes / MIB, 1) + ' MB';
  return turkish(bytes / 1024, 1) + ' KB';
}

// The statistics row: "3,25 GB · 12 model · modeller 1,10 GB / 20,00 GB
// limit". The total holds every cached file, but the limit holds the models
// alone, so the row sets the models' share beside the limit (a total above
// the limit is no fault). Without those figures: "3,25 GB · 12 model".
export function cacheStatsText(stats) {
  const size = cacheBytesText(stats && stats.total_bytes);
  if (size === null || !Number.isInteger(stats.model_count)) return null;
  const text = `${size} · ${stats.model_count} model`;
  const models = cacheBytesText(stats.model_bytes);
  const limit = cacheBytesText(stats.limit_bytes);
  if (models === null || limit === null || stats.limit_covers !== 'models') return text;
  return `${text} · modeller ${models} / ${limit} limit`;
}

// Why a limit the user typed cannot be stored, or null when it can: whole
// gigabytes from 1 to 500, as the command takes them.
export function cacheLimitProblem(text) {
  const value = String(text ?? '').trim();
  if (!/^\d+$/.test(value)) return LIMIT_TEXT;
  const gb = Number(value);
  return gb >= MIN_LIMIT_GB && gb <= MAX_LIMIT_GB ? null : LIMIT_TEXT;
}

// What the field shows for the stored setting (the default when none is
// stored), and the note beside it when a stored value lies outside the range
// (written before the range was checked).
export function storedLimitView(stored) {
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return { value: String(DEFAULT_LIMIT_GB), note: '' };
  const inRange = Number.isInteger(stored) && stored >= MIN_LIMIT_GB && stored <= MAX_LIMIT_GB;
  return {
    value: String(stored),
    note: inRange ? '' : 'Kayıtlı limit geçersiz: 1 ile 500 GB arasında bir tam sayı girin',
  };
}
