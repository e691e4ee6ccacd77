/*
 * Compares and classifies text byte by byte, so UTF-8 letters outside ASCII match only when their
 * bytes are identical, and none counts as alphanumeric.
 */
#include "core/ascii_text.hpp"

#include <algorithm>

namespace tarn {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace tarn
