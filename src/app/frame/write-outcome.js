// A write whose answer was lost on the way may have been done on the server:
// the back end then says that its result is not known (with how to see it),
// never that it failed, and a second press of the same form sends the same
// key, so that nothing is made twice. Pure: no DOM.
import { errorText } from './helpers.js';

// The words every such failure text holds (desktop/src/backend/write_keys.hpp).
export const OUTCOME_UNKNOWN_WORDS = 'sonucu bilinmiyor';

// Whether a rejected command's failure says that its write's result is not
// known.
export function outcomeUnknown(err) {
  return errorText(err).includes(OUTCOME_UNKNOWN_WORDS);
}
