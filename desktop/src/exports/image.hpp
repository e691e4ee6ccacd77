#pragma once
// The one place where the program reads, resizes and writes pictures: PNG,
// JPEG and WebP recognised by their content (never by the file name: the
// cache names large pictures ".jpg" whatever they hold), decoded into 8-bit
// RGB or RGBA, fitted into a box, and encoded as PNG or as lossy WebP.
//
// Every decode first reads the picture's header and refuses a picture whose
// pixels would need more than kMaxDecodedImageBytes before any pixel is
// allocated, so a small file that declares a huge picture cannot exhaust
// the memory.
//
//   auto image = decode_image_file(path);                 // the decoder's text on failure
//   auto fitted = fit_within(*image, 160, 160, Enlarge::Yes);
//   auto png = encode_png(*fitted);
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class ImageFormat { Png, Jpeg, Webp };

// 512 MiB: the most memory the decoded pixels of one picture may need.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 536'870'912;
// The largest width or height libwebp encodes.
inline constexpr int kMaxWebpSide = 16383;
// The lossy WebP quality of every picture the program stores.
inline constexpr float kWebpQuality = 90.0f;

// "PNG", "JPEG" or "WebP".
std::string_view image_format_name(ImageFormat format);

// The format the bytes hold, from their first bytes: the PNG signature,
// FF D8 FF (JPEG), or "RIFF" with "WEBP" at offset 8. None for anything else
// (GIF, text, too short).
std::optional<ImageFormat> image_format_of(std::string_view bytes);

// What a picture's header declares.
struct ImageInfo {
  ImageFormat format = ImageFormat::Png;
  int width = 0;
  int height = 0;
  int channels = 0;        // in the file: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bits_per_channel = 8;  // 8 or 16
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// Reads the header only: the format, the size and the pixel layout; no pixel
// is decoded. The decoder's text when the bytes hold no readable picture.
Result<ImageInfo> read_image_info(std::string_view bytes);
// The same for a file, reading no more of it than its header needs.
Result<ImageInfo> read_image_file_info(const std::filesystem::path& path);

// A decoded picture: 8 bits per channel, 3 (RGB) or 4 (RGBA) channels, rows
// from top to bottom without padding.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;

  bool has_alpha() const { return channels == 4; }
  bool operator==(const Image&) const = default;
};

// Decodes a PNG, JPEG or WebP picture into RGB, or RGBA when the file has
// an alpha channel (grey becomes RGB, 16-bit channels become 8-bit). The
// decoder's text on failure; the limit text, from the header, for a picture
// whose pixels would need more than kMaxDecodedImageBytes.
Result<Image> decode_image(std::string_view bytes);
// The same for a regular file.
Result<Image> decode_image_file(const std::filesystem::path& path);

// The picture with an alpha channel (opaque where it had none).
Image to_rgba(const Image& image);

enum class Enlarge { No, Yes };

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size of a w × h picture fitted into a box keeping its aspect ratio:
// factor min(box_w / w, box_h / h), each side rounded to the nearest whole
// pixel and at least 1. With Enlarge::No a picture already inside the box
// keeps its size.
ImageSize fit_size(int width, int height, int box_width, int box_height, Enlarge enlarge);
// Resamples the picture to fit_size (a copy when the size stays).
Result<Image> fit_within(const Image& image, int box_width, int box_height, Enlarge enlarge);

// The picture as a PNG file in memory.
Result<std::string> encode_png(const Image& image);
// The picture as a baseline JPEG file in memory (an alpha channel is
// dropped), `quality` 1 to 100.
Result<std::string> encode_jpeg(const Image& image, int quality = 90);
// The picture as a lossy WebP file in memory (libwebp's defaults otherwise);
// pictures wider or taller than kMaxWebpSide are refused.
Result<std::string> encode_webp(const Image& image, float quality = kWebpQuality);

}  // namespace tarn
