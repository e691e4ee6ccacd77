#pragma once
// Unicode helpers on UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Full Unicode lower-casing, independent of the locale (so "İ" and "Σ" are
// handled as Unicode says, not only A-Z). Invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// The number of Unicode code points in UTF-8 text (every byte that does not
// continue a sequence starts one), for length limits counted in characters.
std::size_t code_point_count(std::string_view text);

// Only the ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// At most `max_bytes` of the text, cut before a character that would not
// fit whole (a text from outside that is stored keeps a sane length).
std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

}  // namespace tarn

namespace tarn {

// The Unicode scalar values of UTF-8 text; every invalid sequence gives one
// U+FFFD.
std::u32string utf8_to_scalars(std::string_view text);
std::string scalars_to_utf8(std::u32string_view chars);
// Unicode's White_Space property (blank, tab, line feed, no-break space...).
bool is_unicode_space(char32_t c);
// Unicode alphabetic or numeric (letters of any script, digits, numerals).
bool is_unicode_alnum(char32_t c);

// The ends of the text's grapheme clusters (what a reader takes for one
// character: a letter with its combining marks, an emoji sequence, a flag),
// as positions in `chars`, ascending; the last is chars.size(). A text may be
// cut at these positions without splitting a character a reader sees.
std::vector<std::size_t> grapheme_ends(std::u32string_view chars);

// Whether two names are one for a reader: white space at both ends ignored,
// composed and decomposed letters alike, and letter case ignored both the
// Turkish way (I with ı, İ with i) and the way of other languages (I with
// i), so "KUMAŞ" meets "kumaş ", "IŞIK" meets "ışık" and "LINEN" "linen".
bool same_name_folded(std::string_view a, std::string_view b);

}  // namespace tarn
