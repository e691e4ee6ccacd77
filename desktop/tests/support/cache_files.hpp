#pragma once
// Small files of the kinds the cache takes, each with the leading bytes (and
// the end, where the kind has one) that a real one has, so that the cache's
// checks take them; and the web page a hotel's Wi-Fi answers in their place.
#include <algorithm>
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

inline void put_le(std::string& s, std::size_t at, std::uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 3ds Max scene of `n` bytes: from 1,536 bytes on a compound document
// (512-byte sectors: its header, its allocation table, a directory sector
// naming the root and one stream filling the rest, the last sector partly
// written when `n` asks for it, as some writers leave it; a stream under
// 4,096 bytes belongs in the mini stream and is not looked at); below that,
// a compound document's signature and a pattern.
inline std::string max_scene(std::size_t n, char seed = 'm') {
  const std::string_view signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (n < 1536) return patterned(signature, n, seed);
  const std::size_t sectors = (n - 512 + 511) / 512;  // a last one begun counts
  const std::size_t fat = (sectors + 127) / 128;      // at most 109 here (7 MB)
  std::string s = patterned("", 512 * (sectors + 1), seed);
  std::fill(s.begin(), s.begin() + 512, '\0');
  s.replace(0, 8, signature);
  put_le(s, 24, 0x3E, 2);
  put_le(s, 26, 3, 2);
  put_le(s, 28, 0xFFFE, 2);
  put_le(s, 30, 9, 2);
  put_le(s, 32, 6, 2);
  put_le(s, 44, static_cast<std::uint32_t>(fat));
  put_le(s, 48, static_cast<std::uint32_t>(fat));  // the directory follows the table
  put_le(s, 56, 4096);
  put_le(s, 60, 0xFFFFFFFEu);
  put_le(s, 68, 0xFFFFFFFEu);
  for (std::size_t i = 0; i < 109; ++i)
    put_le(s, 76 + 4 * i, i < fat ? static_cast<std::uint32_t>(i) : 0xFFFFFFFFu);
  for (std::size_t i = 0; i < fat * 128; ++i) {
    std::uint32_t entry = 0xFFFFFFFFu;                           // free
    if (i < fat) entry = 0xFFFFFFFDu;                            // the table's own sectors
    else if (i == fat || i + 1 == sectors) entry = 0xFFFFFFFEu;  // the directory; the stream's end
    else if (i < sectors) entry = static_cast<std::uint32_t>(i + 1);
    put_le(s, 512 * (1 + i / 128) + 4 * (i % 128), entry);
  }
  std::fill(s.begin() + static_cast<std::ptrdiff_t>(512 * (1 + fat)), s.begin() + static_cast<std::ptrdiff_t>(512 * (2 + fat)), '\0');
  const std::size_t directory = 512 * (1 + fat);
  for (std::size_t entry = 0; entry < 4; ++entry)
    for (std::size_t link : {68, 72, 76}) put_le(s, directory + 128 * entry + link, 0xFFFFFFFFu);
  s.replace(directory, 20, std::string("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20));
  put_le(s, directory + 64, 22, 2);
  s[directory + 66] = 5;                     // the root
  put_le(s, directory + 76, 1);              // holds the stream
  put_le(s, directory + 116, 0xFFFFFFFEu);   // an empty mini stream
  s.replace(directory + 128, 10, std::string("S\0c\0e\0n\0e\0", 10));
  put_le(s, directory + 128 + 64, 12, 2);
  s[directory + 128 + 66] = 2;
  put_le(s, directory + 128 + 116, static_cast<std::uint32_t>(fat + 1));
  put_le(s, directory + 128 + 120, static_cast<std::uint32_t>(n > directory + 512 ? n - directory - 512 : 0));
  s.resize(n);
  return s;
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

inline void put_be(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

// A PNG of `n` bytes (at least 20): its signature, then its IEND chunk;
// from 64 bytes on, chunks that read as a PNG's (IHDR, a data chunk, IEND).
inline std::string png_picture(std::size_t n, char seed = 'p') {
  static constexpr std::string_view end{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
  std::string s = patterned(std::string_view("\x89PNG\r\n\x1a\n", 8), n - end.size(), seed) + std::string(end);
  if (n >= 64) {
    put_be(s, 8, 13);
    s.replace(12, 4, "IHDR");
    put_be(s, 33, static_cast<std::uint32_t>(n - 33 - 12 - 12));
    s.replace(37, 4, "IDAT");
  }
  return s;
}

// A GIF of about `n` bytes (at least 40): its header, one picture in
// sub-blocks of up to 255 bytes, its trailer.
inline std::string gif_picture(std::size_t n, char seed = 'g') {
  std::string s("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13);
  s += std::string(6, '\x33');  // a colour table of two colours
  s += std::string("\x2C\0\0\0\0\x10\0\x10\0\0\x02", 11);
  std::size_t left = n > s.size() + 3 ? n - s.size() - 3 : 1;
  for (char c = seed; left > 0; ++c) {
    const std::size_t k = std::min<std::size_t>(left > 256 ? 255 : left - 1, 255);
    if (k == 0) break;
    s += static_cast<char>(k);
    s += std::string(k, static_cast<char>(0x40 | (c & 0x1F)));  // never 0x3B, the trailer
    left -= k + 1;
  }
  s += '\0';
  s += ';';
  return s;
}

// An AVIF of `n` bytes (at least 64): its "ftyp" box, a "meta" box, and its
// media data ("mdat") to the end.
inline std::string avif_picture(std::size_t n, char seed = 'a') {
  std::string s(std::string_view("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28));
  std::string meta(20, '\0');
  put_be(meta, 0, 20);
  meta.replace(4, 4, "meta");
  s += meta;
  std::string media = patterned("", n - s.size(), seed);
  put_be(media, 0, static_cast<std::uint32_t>(media.size()));
  media.replace(4, 4, "mdat");
  return s + media;
}

// A ZIP holding nothing but its end record.
inline std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// The login page of a hotel's Wi-Fi.
inline constexpr std::string_view kPortalPage =
    "<!DOCTYPE html><html><head><title>Otel Wi-Fi</title></head><body><form action=\"/login\"><input "
    "name=\"oda\"><button>Giri\xC5\x9F</button></form></body></html>";

}  // namespace tarn::testing
