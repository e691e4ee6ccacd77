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

}  // namespace tarn
