// Small generated pictures for the demo catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localbackend {

struct Rgb {
  std::uint8_t r, g, b;
};

// A w×h RGB canvas; with `transparent` it also has an alpha channel, starts
// fully transparent and every drawing makes its pixels opaque.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  std::vector<std::uint8_t> alpha;  // empty: opaque
  Canvas(int w_, int h_, Rgb fill);
  static Canvas transparent(int w, int h);
  void rect(int x, int y, int rw, int rh, Rgb c);
  void gradient(Rgb top, Rgb bottom);
  void disc(int cx, int cy, int radius, Rgb c);
  // A stroke of the given thickness from (x0, y0) to (x1, y1), round ends.
  void line(int x0, int y0, int x1, int y1, int thickness, Rgb c);
  // Makes the pixels of a disc transparent again (a cut-out).
  void clear_disc(int cx, int cy, int radius);
  // The picture `factor` times smaller, each pixel the mean of its block
  // (weighted by alpha): drawn large and made small, its edges are smooth.
  Canvas reduced(int factor) const;

 private:
  void set(int x, int y, Rgb c);
};

std::string encode_webp(const Canvas& c, float quality = 90.f);
std::string encode_png(const Canvas& c);  // uncompressed deflate blocks; RGBA with an alpha channel

// The CRC-32 of PNG chunks and ZIP entries.
std::uint32_t crc32(const std::string& data);

Rgb parse_hex_colour(const std::string& hex);
Rgb mix(Rgb a, Rgb b, double t);

}  // namespace localbackend
