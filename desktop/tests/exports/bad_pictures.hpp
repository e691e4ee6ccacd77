#pragma once
// Pictures that every entry point taking a picture from outside must refuse
// by their content, and a good one of a chosen size, shared by the tests of
// those entry points.
#include "exports/image.hpp"

#include <string>
#include <vector>

namespace tarn::testing {

// A real PNG of w × h opaque pixels.
inline std::string png_picture(int width, int height) {
  Image image{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
  return encode_png(image).value();
}

// A real JPEG of w × h pixels.
inline std::string jpeg_picture(int width, int height) {
  Image image{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 90)};
  return encode_jpeg(image).value();
}

struct BadPicture {
  std::string name;   // what the case is, and the file name it is offered under
  std::string bytes;
  PictureFault fault;
};

// Empty, a PNG cut off at its end, the PNG signature followed by junk, a
// text file named .jpg, a JPEG without its end. (A picture that is too small
// is refused only where a minimum is set: see png_picture(20, 20).)
inline std::vector<BadPicture> bad_pictures() {
  const std::string png = png_picture(64, 64);
  const std::string jpeg = jpeg_picture(64, 64);
  return {
      {"empty.png", "", PictureFault::Empty},
      // Lenient decoders take this one: only the end chunk's checksum is missing.
      {"truncated.png", png.substr(0, png.size() - 3), PictureFault::Broken},
      {"signature-junk.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'x'), PictureFault::Broken},
      {"text.jpg", "Bu bir metin dosyası, görsel değil.\n", PictureFault::NotPicture},
      {"cut.jpg", jpeg.substr(0, jpeg.size() - 40), PictureFault::Broken},
  };
}

}  // namespace tarn::testing
