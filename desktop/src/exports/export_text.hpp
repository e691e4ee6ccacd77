#pragma once
// Text as every export can carry it. A workbook's XML and a PDF's text
// layer each refuse characters that a project's texts may hold (they come
// from users, other devices and the backend): invalid UTF-8 and encoded
// surrogates, the Unicode noncharacters and the control characters that
// XML 1.0 forbids. One function replaces each with U+FFFD, so that every
// export (project workbook and catalogue, presentation, quote and request
// PDFs) writes the same text for the same input and none fails on it.
#include <string>
#include <string_view>

namespace tarn {

// Whether the character is one an export writes as it is: a Unicode scalar
// value that is no noncharacter (U+FDD0..U+FDEF, U+nFFFE, U+nFFFF) and no
// control character that XML 1.0 forbids (U+0000..U+001F other than tab,
// line feed and carriage return).
bool export_safe_char(char32_t c);

// The text with every character that is not export_safe_char, and every
// invalid UTF-8 sequence, replaced by U+FFFD.
std::string export_safe_text(std::string_view text);

// The text's characters with each of its line breaks (LF, CR LF, CR, NEL,
// and Unicode's line and paragraph separators, which a reader of a workbook
// shows as nothing) one LF and a tab, vertical tab or form feed a space, so that no words run
// together; any other control character (U+0000..U+001F, U+007F..U+009F)
// left out. For the texts typed in a box of many lines (a note, a
// description) where an export shows their lines.
std::u32string text_in_lines(std::u32string_view chars);

// What every export (workbook, project catalogue, presentation) prints for
// an item of a brand of the user's whose catalogue is not on this computer,
// instead of the no-access verdict.
inline constexpr std::string_view kCatalogAbsentText = "Katalog bu bilgisayarda yok";

}  // namespace tarn
