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
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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
// Reads the next bytes of a picture into the span: how many, 0 at its end.
using ImagePieceReader = std::function<Result<std::size_t>(std::span<char>)>;
// The same for a picture read in order through `read`: 64 KiB first, then
// twice as much at a time while the header lies further on (a JPEG's frame
// or a WebP's bitstream may follow large metadata; a PNG's header comes
// first, and other content is no picture at all), up to `most` bytes. The
// reader's error, or the header's. `beyond_most`, when given, tells whether
// the reading stopped at `most` with a JPEG or WebP header still ahead.
Result<ImageInfo> read_image_info_streamed(const ImagePieceReader& read, std::uint64_t most,
                                           bool* beyond_most = nullptr);
// The memory that decoding a picture with this header needs at its peak:
// what kMaxDecodedImageBytes bounds.
std::uint64_t decoded_image_bytes(const ImageInfo& info);

// ---- checking a picture by its content -------------------------------------
//
// Every place that takes a picture from outside (a chosen file, pasted
// bytes, an entry of a package) asks check_picture before it stores or
// uploads anything: the kind and the size are read from the content (never
// from the name), the file's structure is walked to its end (a cut-off PNG
// or JPEG decodes without complaint in lenient decoders) and the pixels are
// decoded once, so that an accepted picture is one that every later reader
// can show.
//
//   auto picture = check_picture_file(path, {.max_bytes = 5 << 20, .min_side = 256});
//   if (!picture) return fail(picture.error().text);   // or a text of the caller's by picture.error().fault
//   upload(..., picture_kind_mime(picture->kind));

enum class PictureKind { Png, Jpeg, Webp, Gif };
// "PNG", "JPEG", "WebP", "GIF".
std::string_view picture_kind_name(PictureKind kind);
// "png", "jpg", "webp", "gif".
std::string_view picture_kind_extension(PictureKind kind);
// "image/png", "image/jpeg", "image/webp", "image/gif".
std::string_view picture_kind_mime(PictureKind kind);

struct PictureLimits {
  // The most bytes the file may have (at least 1 is always asked).
  std::uint64_t max_bytes = kMaxDecodedImageBytes;
  // The least width and height in pixels.
  int min_side = 1;
  // GIF is taken besides PNG, JPEG and WebP (its first frame is checked).
  bool gif = false;
};

struct PictureInfo {
  PictureKind kind = PictureKind::Png;
  int width = 0;
  int height = 0;
};

enum class PictureFault {
  Unreadable,     // the file could not be opened or read (or is not a regular file)
  Empty,          // no byte at all
  TooLarge,       // more bytes than max_bytes
  NotPicture,     // not one of the kinds taken
  Broken,         // the kind's signature, but cut off, damaged or not decodable
  TooSmall,       // width or height below min_side
  TooManyPixels,  // more pixels than any picture may decode into (kMaxDecodedImageBytes)
};

// Why a picture was refused, with a Turkish text that says so (and names
// the limit where there is one).
struct PictureRefusal {
  PictureFault fault = PictureFault::Broken;
  std::string text;
  // The size the header declares, where it was read (TooSmall, TooManyPixels).
  int width = 0;
  int height = 0;
};

using PictureCheck = std::expected<PictureInfo, PictureRefusal>;

// The picture's kind and pixel size, once it is known to decode whole.
PictureCheck check_picture(std::string_view bytes, const PictureLimits& limits = {});
// The same for a regular file; a file over the limit is refused from its
// size, before it is read.
PictureCheck check_picture_file(const std::filesystem::path& path, const PictureLimits& limits = {});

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
