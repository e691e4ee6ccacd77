#pragma once
// Letter case and letters of texts for machines (header names, file
// extensions, environment values, event names), whatever the locale. The C
// library's tolower and isalnum follow the process's locale, which on a
// user's desktop is theirs: under tr_TR tolower leaves "I" as it is (its
// lower case is "ı", no byte), and a legacy one-byte locale counts bytes
// above 127 as letters.
#include <string_view>

namespace tarn {

// A-Z lowered; every other byte unchanged (ascii_lower of unicode_text
// does the same for a whole text).
char ascii_lower(char c);
// Whether two texts are equal with A-Z and a-z taken as one.
bool ascii_iequals(std::string_view a, std::string_view b);
// A-Z, a-z or 0-9.
bool is_ascii_alnum(char c);

}  // namespace tarn
