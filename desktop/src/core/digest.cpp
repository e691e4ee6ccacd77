/*
 * Hashes a text with libsodium's unkeyed generic hash and spells each byte as two hexadecimal
 * digits, high half first: byte 0xa7 gives "a7".
 */
#include "core/digest.hpp"

#include <sodium.h>

namespace tarn {

std::string short_digest_hex(std::string_view text) {
  unsigned char out[16];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * sizeof out);
  for (unsigned char c : out) {
    digits += hex[c >> 4];
    digits += hex[c & 15];
  }
  return digits;
}

}  // namespace tarn
