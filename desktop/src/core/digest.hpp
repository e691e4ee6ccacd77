#pragma once
// A short, one-way name for a text the program must recognise again without
// keeping it (a token, the content of a form).
#include <string>
#include <string_view>

namespace tarn {

// 16 bytes of the text's BLAKE2b digest as 32 lower-case hexadecimal digits.
std::string short_digest_hex(std::string_view text);

}  // namespace tarn
