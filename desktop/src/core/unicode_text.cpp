#include "core/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarn {

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  // Back off continuation bytes (10xxxxxx) to the start of the character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace tarn

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarn {

std::u32string utf8_to_scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string scalars_to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    if (error) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_unicode_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::size_t> grapheme_ends(std::u32string_view chars) {
  std::vector<std::size_t> ends;
  if (chars.empty()) return ends;
  // ICU counts in UTF-16 units: each unit's character position, to map its
  // boundaries back.
  icu::UnicodeString u;
  std::vector<std::size_t> position;  // UTF-16 index -> index in chars
  position.reserve(chars.size() * 2 + 1);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto c = static_cast<UChar32>(chars[i]);
    u.append(c);
    position.resize(static_cast<std::size_t>(u.length()), i);
  }
  position.push_back(chars.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without the break rules, every code point is its own cluster.
    for (std::size_t i = 1; i <= chars.size(); ++i) ends.push_back(i);
    return ends;
  }
  it->setText(u);
  for (std::int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
    ends.push_back(position[static_cast<std::size_t>(b)]);
  if (ends.empty() || ends.back() != chars.size()) ends.push_back(chars.size());
  return ends;
}

namespace {

// The text without white space at both ends, composed (NFC), as ICU text.
icu::UnicodeString trimmed_composed(std::string_view text) {
  std::u32string chars = utf8_to_scalars(text);
  std::size_t first = 0, last = chars.size();
  while (first < last && is_unicode_space(chars[first])) ++first;
  while (last > first && is_unicode_space(chars[last - 1])) --last;
  const std::string trimmed = scalars_to_utf8(std::u32string_view(chars).substr(first, last - first));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return u;
  icu::UnicodeString composed = nfc->normalize(u, status);
  return U_FAILURE(status) ? u : composed;
}

}  // namespace

bool same_name_folded(std::string_view a, std::string_view b) {
  const icu::UnicodeString x = trimmed_composed(a), y = trimmed_composed(b);
  if (x == y) return true;
  for (const icu::Locale& locale : {icu::Locale("tr"), icu::Locale::getRoot()}) {
    icu::UnicodeString lx(x), ly(y);
    if (lx.toLower(locale) == ly.toLower(locale)) return true;
  }
  return false;
}

}  // namespace tarn
