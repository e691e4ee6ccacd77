#include "exports/export_text.hpp"

#include "core/unicode_text.hpp"

#include <algorithm>

namespace tarn {

bool export_safe_char(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x20) return c == U'\t' || c == U'\n' || c == U'\r';
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return (c & 0xFFFE) != 0xFFFE;
}

std::string export_safe_text(std::string_view text) {
  std::u32string chars = utf8_to_scalars(text);  // invalid sequences are U+FFFD already
  std::replace_if(chars.begin(), chars.end(), [](char32_t c) { return !export_safe_char(c); }, U'\uFFFD');
  return scalars_to_utf8(chars);
}

std::u32string text_in_lines(std::u32string_view given) {
  std::u32string chars;
  chars.reserve(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char32_t c = given[i];
    if (c == U'\r' && i + 1 < given.size() && given[i + 1] == U'\n') continue;  // one break with the LF
    if (c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
      chars.push_back(U'\n');
    else if (c == U'\t' || c == 0x0B || c == 0x0C)
      chars.push_back(U' ');
    else if (c > 0x1F && (c < 0x7F || c > 0x9F))
      chars.push_back(c);
  }
  return chars;
}

}  // namespace tarn
