// Whether two names are one for a reader, as the back end decides it for the
// names it keeps apart (brands, collections, option groups and values,
// variants): blanks at both ends ignored, composed and decomposed letters
// alike, letter case ignored the Turkish way (I with ı, İ with i) and the
// other way (I with i). Pure, so node:test loads it.
import { fold } from '../frame/helpers.js';

export function sameName(a, b) {
  const x = String(a ?? '').trim().normalize('NFC');
  const y = String(b ?? '').trim().normalize('NFC');
  return x === y || fold(x) === fold(y) || x.toLowerCase() === y.toLowerCase();
}
