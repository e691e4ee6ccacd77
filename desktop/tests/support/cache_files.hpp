#pragma once
// Small files of the kinds the cache takes, each with the leading bytes (and
// the end, where the kind has one) that a real one has, so that the cache's
// checks take them; and the web page a hotel's Wi-Fi answers in their place.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::testing {

// `n` bytes of a pattern that starts with `head`.
inline std::string patterned(std::string_view head, std::size_t n, char seed = 'a') {
  std::string s(head);
  for (std::size_t i = s.size(); i < n; ++i) s += static_cast<char>(seed + (i * 7 + i / 97) % 23);
  if (s.size() > n) s.resize(n);
  return s;
}

// A 3ds Max scene (a compound document's signature) of `n` bytes.
inline std::string max_scene(std::size_t n, char seed = 'm') {
  return patterned(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), n, seed);
}

// A SketchUp model (FF FE FF) of `n` bytes.
inline std::string sketchup_model(std::size_t n, char seed = 's') {
  return patterned(std::string_view("\xFF\xFE\xFF\x0ES\0k\0", 8), n, seed);
}

// A WebP picture of `n` bytes (at least 20): its RIFF header gives its length.
inline std::string webp_picture(std::size_t n, char seed = 'w') {
  const auto riff = static_cast<std::uint32_t>(n - 8);
  std::string head = "RIFF";
  for (int i = 0; i < 4; ++i) head += static_cast<char>((riff >> (8 * i)) & 0xFF);
  head += "WEBPVP8 ";
  return patterned(head, n, seed);
}

// A PNG of `n` bytes (at least 20): its signature, then its IEND chunk.
inline std::string png_picture(std::size_t n, char seed = 'p') {
  static constexpr std::string_view end{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
  return patterned(std::string_view("\x89PNG\r\n\x1a\n", 8), n - end.size(), seed) + std::string(end);
}

// A ZIP holding nothing but its end record.
inline std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// The login page of a hotel's Wi-Fi.
inline constexpr std::string_view kPortalPage =
    "<!DOCTYPE html><html><head><title>Otel Wi-Fi</title></head><body><form action=\"/login\"><input "
    "name=\"oda\"><button>Giri\xC5\x9F</button></form></body></html>";

}  // namespace tarn::testing
