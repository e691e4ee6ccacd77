// Small generated pictures for the demo catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localbackend {

struct Rgb {
  std::uint8_t r, g, b;
};

// A w×h RGB canvas.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  Canvas(int w_, int h_, Rgb fill);
  void rect(int x, int y, int rw, int rh, Rgb c);
  void gradient(Rgb top, Rgb bottom);
  void disc(int cx, int cy, int radius, Rgb c);
};

std::string encode_webp(const Canvas& c, float quality = 90.f);
std::string encode_png(const Canvas& c);  // uncompressed deflate blocks

// The CRC-32 of PNG chunks and ZIP entries.
std::uint32_t crc32(const std::string& data);

Rgb parse_hex_colour(const std::string& hex);
Rgb mix(Rgb a, Rgb b, double t);

}  // namespace localbackend
