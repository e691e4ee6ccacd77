// The service refused the acceptance of the legal texts this version of the
// program shows (a newer text is out): remembered on this computer for this
// program version (its texts are its own, so the version names them), so
// that the legal step and the update's check say so at once next time; a
// successful acceptance forgets it.
const REFUSAL_KEY = 'tarn.legalRefusal';

function refusalRecord(appVersion) {
  return JSON.stringify({ app: String(appVersion) });
}

export function rememberLegalRefusal(appVersion) {
  try {
    localStorage.setItem(REFUSAL_KEY, refusalRecord(appVersion));
  } catch {
    // Storage unavailable: the refusal is said after the press, as before.
  }
}

export function forgetLegalRefusal() {
  try {
    localStorage.removeItem(REFUSAL_KEY);
  } catch {
    // Nothing kept.
  }
}

export function legalRefusalStands(appVersion) {
  try {
    return localStorage.getItem(REFUSAL_KEY) === refusalRecord(appVersion);
  } catch {
    return false;
  }
}
