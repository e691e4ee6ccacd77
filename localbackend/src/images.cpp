/*
 * Draws simple pictures in memory and turns them into WebP or PNG bytes. Drawing goes through the
 * clipped rect and disc, which hand single pixels to set; gradient and line are built from those
 * two. An empty alpha vector marks an opaque canvas, and that one test decides what set,
 * clear_disc, reduced and encode_png do. The PNG writer needs no compression library: it wraps the
 * rows in stored blocks and adds the checksums itself.
 */
#include "images.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace localbackend {

Canvas::Canvas(int w_, int h_, Rgb fill) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_ * 3)) {
  for (size_t i = 0; i < px.size(); i += 3) {
    px[i] = fill.r;
    px[i + 1] = fill.g;
    px[i + 2] = fill.b;
  }
}

Canvas Canvas::transparent(int w, int h) {
  Canvas c(w, h, Rgb{0, 0, 0});
  c.alpha.assign(static_cast<size_t>(w * h), 0);
  return c;
}

// Does no bounds check: callers clip to the canvas first, as rect and disc do.
void Canvas::set(int x, int y, Rgb c) {
  const size_t i = static_cast<size_t>(y * w + x);
  px[i * 3] = c.r;
  px[i * 3 + 1] = c.g;
  px[i * 3 + 2] = c.b;
  if (!alpha.empty()) alpha[i] = 255;
}

void Canvas::rect(int x, int y, int rw, int rh, Rgb c) {
  for (int j = std::max(0, y); j < std::min(h, y + rh); ++j)
    for (int i = std::max(0, x); i < std::min(w, x + rw); ++i) set(i, j, c);
}

void Canvas::gradient(Rgb top, Rgb bottom) {
  // Dividing by h - 1 makes the last row exactly `bottom`; a single row takes `top`, which avoids
  // 0/0.
  for (int j = 0; j < h; ++j) rect(0, j, w, 1, mix(top, bottom, h > 1 ? double(j) / (h - 1) : 0));
}

void Canvas::disc(int cx, int cy, int radius, Rgb c) {
  for (int j = std::max(0, cy - radius); j <= std::min(h - 1, cy + radius); ++j)
    for (int i = std::max(0, cx - radius); i <= std::min(w - 1, cx + radius); ++i)
      if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= radius * radius) set(i, j, c);
}

void Canvas::line(int x0, int y0, int x1, int y1, int thickness, Rgb c) {
  // One disc per pixel of the longer axis leaves no gaps. The minimum of 1 keeps a zero-length
  // line from dividing by zero.
  const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
  for (int k = 0; k <= steps; ++k)
    disc(x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps, std::max(1, thickness / 2), c);
}

void Canvas::clear_disc(int cx, int cy, int radius) {
  if (alpha.empty()) return;
  for (int j = std::max(0, cy - radius); j <= std::min(h - 1, cy + radius); ++j)
    for (int i = std::max(0, cx - radius); i <= std::min(w - 1, cx + radius); ++i)
      if ((i - cx) * (i - cx) + (j - cy) * (j - cy) <= radius * radius) alpha[static_cast<size_t>(j * w + i)] = 0;
}

Canvas Canvas::reduced(int factor) const {
  // Integer division drops leftover columns and rows: width 130 with factor 4 gives 32, and the
  // last two columns are ignored. The factor must be at least 1.
  Canvas out(w / factor, h / factor, Rgb{0, 0, 0});
  if (!alpha.empty()) out.alpha.assign(static_cast<size_t>(out.w * out.h), 0);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int j = 0; j < factor; ++j)
        for (int i = 0; i < factor; ++i) {
          const size_t s = static_cast<size_t>((y * factor + j) * w + x * factor + i);
          // Transparent pixels weigh nothing, so their colour does not bleed into edges. With
          // factor 2, two opaque pixels of red 200 and two clear ones give red 400 / 2 = 200 and
          // alpha 2 * 255 / 4 + 0.5 = 128.
          const double weight = alpha.empty() ? 1.0 : alpha[s] / 255.0;
          r += px[s * 3] * weight;
          g += px[s * 3 + 1] * weight;
          b += px[s * 3 + 2] * weight;
          a += weight;
        }
      const size_t o = static_cast<size_t>(y * out.w + x);
      if (a > 0) {
        out.px[o * 3] = static_cast<std::uint8_t>(r / a + 0.5);
        out.px[o * 3 + 1] = static_cast<std::uint8_t>(g / a + 0.5);
        out.px[o * 3 + 2] = static_cast<std::uint8_t>(b / a + 0.5);
      }
      if (!out.alpha.empty()) out.alpha[o] = static_cast<std::uint8_t>(a * 255.0 / (factor * factor) + 0.5);
    }
  return out;
}

Rgb mix(Rgb a, Rgb b, double t) {
  // Truncates, so 181 mixed with 255 at 0.7 is 232.8 and becomes 232. Keep t within 0 to 1, or the
  // result can leave the byte range.
  auto m = [t](int x, int y) { return static_cast<std::uint8_t>(x + (y - x) * t); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

Rgb parse_hex_colour(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return {128, 128, 128};
  auto v = std::stoul(hex.substr(1), nullptr, 16);
  // The casts keep the low eight bits: "#2f5d50" gives 47, 93, 80.
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::string encode_webp(const Canvas& c, float quality) {
  std::uint8_t* out = nullptr;
  size_t n = WebPEncodeRGB(c.px.data(), c.w, c.h, c.w * 3, quality, &out);
  if (n == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(out), n);
  // The buffer belongs to libwebp, so it is released with WebPFree once its bytes are copied.
  WebPFree(out);
  return bytes;
}

std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

namespace {


void be32(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v >> 24);
  s += static_cast<char>(v >> 16);
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, hence the joined body.
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(png, crc32(body));
}

}  // namespace

std::string encode_png(const Canvas& c) {
  const bool rgba = !c.alpha.empty();
  std::string raw;
  for (int j = 0; j < c.h; ++j) {
    raw += '\0';  // no filter
    if (!rgba) {
      raw.append(reinterpret_cast<const char*>(&c.px[static_cast<size_t>(j * c.w * 3)]), static_cast<size_t>(c.w * 3));
      continue;
    }
    for (int i = 0; i < c.w; ++i) {
      const size_t k = static_cast<size_t>(j * c.w + i);
      raw.append(reinterpret_cast<const char*>(&c.px[k * 3]), 3);
      raw += static_cast<char>(c.alpha[k]);
    }
  }
  // zlib stream made of stored blocks
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  // Adler-32 over the unpacked rows, filter bytes included.
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes. A 480x360 RGB picture has 360 * 1441 = 518760 raw
  // bytes, so seven full blocks and one of 60015. The `pos == 0` case still writes a final block
  // when there are no rows.
  for (size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n >= raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xff);
    z += static_cast<char>(n >> 8);
    // The length is followed by its complement, which inflaters check.
    z += static_cast<char>(~n & 0xff);
    z += static_cast<char>((~n >> 8) & 0xff);
    z.append(raw, pos, n);
    if (last) break;
  }
  be32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(c.w));
  be32(ihdr, static_cast<std::uint32_t>(c.h));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  ihdr += rgba ? std::string("\x08\x06\x00\x00\x00", 5)   // 8-bit RGBA
               : std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace localbackend
