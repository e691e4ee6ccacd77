/*
 * Reads, checks, decodes, scales and encodes PNG, JPEG and WebP pictures, with GIF accepted by the
 * checks alone. A decode starts from the size the file's header declares, parsed here from the raw
 * bytes, and measures the memory that size implies against a fixed limit before stb or libwebp
 * gets the data. The result is 8-bit RGB or RGBA in one packed buffer, the form that scaling and
 * the encoders require. The check of a picture goes through the same header and decode steps, and
 * walks the file's structure to its end in between. Failures are returned as values that carry a
 * Turkish text.
 */
#include "exports/image.hpp"

#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarn {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// A picture file larger than this is not read: no picture within the pixel
// limit needs a bigger file.
constexpr std::uint64_t kMaxImageFileBytes = kMaxDecodedImageBytes;
// The first read of a header; doubled while the header needs more.
constexpr std::size_t kHeaderPrefix = 64 * 1024;

std::string empty_text() { return "görsel dosyası boş"; }
std::string unknown_format_text() { return "görsel biçimi tanınmadı (PNG, JPEG ya da WebP değil)"; }

// The need is rounded up to whole megabytes, so that a need just past a limit is not shown as
// equal to it: 1,048,577 bytes give 2 MB, not 1.
std::string limit_text(const ImageInfo& info, std::uint64_t bytes) {
  return fmt::format("görsel çok büyük: {}×{} piksel, çözmek için {} MB gerekir (sınır {} MB)", info.width, info.height,
                     (bytes + (1 << 20) - 1) >> 20, kMaxDecodedImageBytes >> 20);
}

std::string stb_text(ImageFormat format) {
  // stb keeps the reason of its last failure apart from the call's result, and the pointer is null
  // when it has recorded none; hence the fallback text.
  const char* reason = stbi_failure_reason();
  return fmt::format("{} okunamadı: {}", image_format_name(format), reason ? reason : "bilinmeyen hata");
}

// Also used for faults found here without libwebp: the header parser picks the status code that
// fits, so both sources of a refusal read the same to the user.
std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP okunamadı: bellek yetmedi";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP okunamadı: desteklenmeyen özellik";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP okunamadı: dosya eksik";
    default: return "WebP okunamadı: bozuk veri";
  }
}

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
// The top byte is made unsigned before its shift; as an int, a value from 0x80 up would be shifted
// into the sign bit.
std::uint32_t le32(const unsigned char* p) { return le24(p) | (std::uint32_t(p[3]) << 24); }

// The size a WebP file declares in its first chunk (the canvas of an
// extended file, else the bitstream's own), read without libwebp: libwebp
// refuses a canvas that does not match its bitstream, and the limit must
// still name such a file's declared size.
Result<ImageInfo> webp_declared_header(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // A RIFF file has 12 bytes of container header, then the first chunk: its four-letter name at
  // 12, its length at 16, its payload from 20. With fewer than 16 bytes the name stays empty,
  // matches no branch below and ends as "not enough data".
  const std::string_view chunk = bytes.size() >= 16 ? bytes.substr(12, 4) : std::string_view{};
  ImageInfo info;
  info.format = ImageFormat::Webp;
  bool alpha = false;
  if (chunk == "VP8X" && bytes.size() >= 30) {
    // The payload's first byte holds the flags, with alpha at 0x10. The canvas sides follow as
    // 24-bit values stored less one, so 799 in the file means 800 pixels, and a stored zero still
    // gives a side of 1.
    alpha = (b[20] & 0x10) != 0;
    info.width = static_cast<int>(1 + le24(b + 24));
    info.height = static_cast<int>(1 + le24(b + 27));
  } else if (chunk == "VP8L" && bytes.size() >= 25 && b[20] == 0x2f) {
    // After the signature byte 0x2f one 32-bit word packs everything: 14 bits of width less one,
    // 14 bits of height less one, then the alpha bit. The low word 0x31f, for example, gives 799 +
    // 1 = 800 pixels of width.
    const std::uint32_t bits = le32(b + 21);
    info.width = static_cast<int>(1 + (bits & 0x3fff));
    info.height = static_cast<int>(1 + ((bits >> 14) & 0x3fff));
    alpha = ((bits >> 28) & 1) != 0;
  } else if (chunk == "VP8 " && bytes.size() >= 30 && b[23] == 0x9d && b[24] == 0x01 && b[25] == 0x2a) {
    // The three bytes tested above are the start code of a key frame. Each 16-bit field after it
    // has the side in its low 14 bits and a scaling hint in the top two, which the mask drops.
    // These sides are not stored less one, so they can be zero and need the test below.
    info.width = static_cast<int>(le16(b + 26) & 0x3fff);
    info.height = static_cast<int>(le16(b + 28) & 0x3fff);
  } else {
    return fail(webp_status_text(bytes.size() < 30 ? VP8_STATUS_NOT_ENOUGH_DATA : VP8_STATUS_BITSTREAM_ERROR));
  }
  if (info.width <= 0 || info.height <= 0) return fail(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  info.channels = alpha ? 4 : 3;
  return info;
}

std::uint32_t be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

std::string header_text(ImageFormat format) { return fmt::format("{} okunamadı: başlık bozuk", image_format_name(format)); }

// The IHDR chunk, which a PNG file must begin with.
Result<ImageInfo> png_header(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // 33 bytes are the signature (8), the chunk's length (4), its name (4), the 13 bytes of IHDR
  // data and the checksum (4). The checksum is not compared here; png_complete does that.
  if (bytes.size() < 33 || be32(b + 8) != 13 || bytes.substr(12, 4) != "IHDR") return fail(header_text(ImageFormat::Png));
  ImageInfo info;
  info.format = ImageFormat::Png;
  const std::uint32_t w = be32(b + 16), h = be32(b + 20);
  const int depth = b[24], colour = b[25];
  switch (colour) {
    case 0: info.channels = 1; break;  // grey
    case 2: info.channels = 3; break;  // RGB
    case 3: info.channels = 4; break;  // palette: RGBA at most, after expansion
    case 4: info.channels = 2; break;  // grey and alpha
    case 6: info.channels = 4; break;  // RGBA
    default: return fail(header_text(ImageFormat::Png));
  }
  // Which depths go with which colour type: 8 with each of them, 16 with all but the palette, and
  // 1, 2 or 4 with grey and palette alone. An RGB file of depth 4 is refused here, before a
  // decoder sees it.
  const bool depth_ok = depth == 8 || (depth == 16 && colour != 3) || (depth < 8 && (colour == 0 || colour == 3) &&
                                                                       (depth == 1 || depth == 2 || depth == 4));
  // The sides are read as unsigned 32-bit numbers but kept as int, so a value above 0x7fffffff
  // must be refused before the casts, or it would turn negative.
  if (!depth_ok || w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return fail(header_text(ImageFormat::Png));
  info.width = static_cast<int>(w);
  info.height = static_cast<int>(h);
  // Depths below 8 count as 8, since such samples are widened to whole bytes when decoded.
  // decoded_bytes divides this value by 8, so a smaller one would make its layout size zero.
  info.bits_per_channel = depth == 16 ? 16 : 8;
  return info;
}

// The frame header (SOFn) found by walking the segments after SOI.
Result<ImageInfo> jpeg_header(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // Starts after the two bytes of the start-of-image marker, which image_format_of has already
  // matched. At the head of each round pos must stand on the 0xff that opens a marker.
  std::size_t pos = 2;
  for (;;) {
    if (pos >= bytes.size() || b[pos] != 0xff) return fail(header_text(ImageFormat::Jpeg));
    while (pos < bytes.size() && b[pos] == 0xff) ++pos;  // fill bytes
    if (pos >= bytes.size()) return fail(header_text(ImageFormat::Jpeg));
    const int marker = b[pos++];
    // These markers stand alone. Reading a length after one would take the next marker's bytes for
    // it and lose the walk's place.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // segments without a length
    // Scan data or the end of the image before a frame header means that no size was declared. The
    // last test keeps the two length bytes within the data, which matters when the caller passes
    // just the start of a file.
    if (marker == 0xd9 || marker == 0xda || pos + 2 > bytes.size()) return fail(header_text(ImageFormat::Jpeg));
    const std::size_t length = be16(b + pos);
    // The length counts its own two bytes, so a value below 2 is malformed and could leave pos
    // where it is.
    if (length < 2) return fail(header_text(ImageFormat::Jpeg));
    // The frame headers lie in 0xc0 to 0xcf, but three codes in that range are something else:
    // 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc (arithmetic coding conditions). Taking one
    // of them for a frame would read a size out of unrelated bytes.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      // The fields read below end 8 bytes from pos: length (2), sample precision (1), height (2),
      // width (2) and the number of components (1). Height comes before width.
      if (length < 8 || pos + 8 > bytes.size()) return fail(header_text(ImageFormat::Jpeg));
      ImageInfo info;
      info.format = ImageFormat::Jpeg;
      info.height = static_cast<int>(be16(b + pos + 3));
      info.width = static_cast<int>(be16(b + pos + 5));
      info.channels = b[pos + 7];
      if (info.width == 0 || info.height == 0 || (info.channels != 1 && info.channels != 3 && info.channels != 4))
        return fail(header_text(ImageFormat::Jpeg));
      return info;
    }
    // pos still stands on the length field, which counts itself, so adding the length lands on the
    // next marker.
    pos += length;
  }
}

// What the header declares, read without the decoders (which may refuse a
// size of their own accord, or only after allocating): the size the limit
// is measured on.
Result<ImageInfo> declared_header(std::string_view bytes) {
  if (bytes.empty()) return fail(empty_text());
  // The format is taken from the leading bytes, not from a file name, and each parser below relies
  // on the signature it implies having been matched.
  auto format = image_format_of(bytes);
  if (!format) return fail(unknown_format_text());
  switch (*format) {
    case ImageFormat::Png: return png_header(bytes);
    case ImageFormat::Jpeg: return jpeg_header(bytes);
    case ImageFormat::Webp: return webp_declared_header(bytes);
  }
  return fail(unknown_format_text());
}

// The memory the decode needs at its peak for one picture: the larger of
// the file's own pixel layout and the 8-bit RGB or RGBA result.
std::uint64_t decoded_bytes(const ImageInfo& info) {
  const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
  // For a 100×100 RGB PNG of 16 bits per channel the layout is 3 × 2 = 6 bytes a pixel, more than
  // the 8-bit result needs, so 60,000 bytes are counted. For 8-bit grey the layout is 1 byte and
  // the result's 3 bytes decide.
  const std::uint64_t layout = std::uint64_t(info.channels) * std::uint64_t(info.bits_per_channel / 8);
  const std::uint64_t result = info.has_alpha() ? 4 : 3;
  // The product is taken in 128 bits because two sides near 2^31 at 8 bytes a pixel come close to
  // 2^65. A wrapped 64-bit product could come out small and pass the limit; the clamp to
  // UINT64_MAX keeps it above.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(pixels) * std::max(layout, result);
  return bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

// Owns one file descriptor and closes it on each way out of a function, early returns included. A
// copy would close the same descriptor twice, so it is handed around by reference.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// errno must be read before another call changes it, so this is called directly after the system
// call that failed.
std::string errno_text() { return system_error_text(std::error_code(errno, std::system_category())); }

// Opens a regular file for reading; its size.
Result<std::uint64_t> open_regular(const std::filesystem::path& path, Fd& f) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return fail(fmt::format("dosya açılamadı: {}", errno_text()));
  struct stat st {};
  // Asked of the open descriptor rather than the path, so that the type and size belong to the
  // very file that will be read, even if the path is replaced meanwhile. On a failure after the
  // open, the caller's Fd still closes the file.
  if (::fstat(f.fd, &st) != 0) return fail(fmt::format("dosya okunamadı: {}", errno_text()));
  if (!S_ISREG(st.st_mode)) return fail("dosya okunamadı: düzenli bir dosya değil");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxImageFileBytes)
    return fail(fmt::format("görsel dosyası çok büyük: {} MB (sınır {} MB)", size >> 20, kMaxImageFileBytes >> 20));
  return size;
}

// Up to `want` bytes from the start of the open file.
Result<std::string> read_prefix(const Fd& f, std::uint64_t want) {
  // The buffer has its full size before the first read, so the caller must have bounded `want`;
  // both callers do so by a size limit.
  std::string out(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // pread may deliver less than asked, so the loop continues at the offset reached. It leaves
    // the descriptor's own position untouched and restarts after an interrupting signal.
    const ssize_t n = ::pread(f.fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("dosya okunamadı: {}", errno_text()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank after its size was taken ends early; the unread tail of zero bytes is cut
  // off, so that it is not taken for content.
  out.resize(got);
  return out;
}

// Copies 8-bit pixels of 1 to 4 channels into RGB (1, 3) or RGBA (2, 4).
Image to_rgb_or_rgba(const stbi_uc* src, int width, int height, int channels) {
  Image img;
  img.width = width;
  img.height = height;
  // Grey widens to RGB, grey with alpha to RGBA. Past the memcpy below, where the layouts are
  // equal, just 1 and 2 channels are left for the loop: a pixel (200, 128) becomes (200, 200, 200,
  // 128), while a plain grey 200 becomes three bytes of 200.
  img.channels = (channels == 2 || channels == 4) ? 4 : 3;
  const std::size_t count = std::size_t(width) * std::size_t(height);
  img.pixels.resize(count * std::size_t(img.channels));
  if (channels == img.channels) {
    std::memcpy(img.pixels.data(), src, img.pixels.size());
    return img;
  }
  std::uint8_t* out = img.pixels.data();
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* p = src + i * std::size_t(channels);
    *out++ = p[0];
    *out++ = p[0];
    *out++ = p[0];
    if (channels == 2) *out++ = p[1];
  }
  return img;
}

Result<Image> decode_webp(std::string_view bytes, const ImageInfo& declared) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) return fail(webp_status_text(status));
  if (features.has_animation) return fail("WebP okunamadı: hareketli WebP desteklenmiyor");
  // The memory limit was measured on the declared size, while the buffer below is sized from
  // libwebp's. Insisting that they are equal keeps a file from passing the limit with one size and
  // being decoded at another.
  if (features.width != declared.width || features.height != declared.height)
    return fail(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  Image img;
  img.width = features.width;
  img.height = features.height;
  img.channels = features.has_alpha ? 4 : 3;
  // Rows are packed without padding, as valid_image and the encoders expect. The buffer's size
  // goes to libwebp as well, which refuses to write if the picture does not fit in it.
  const std::size_t stride = std::size_t(img.width) * std::size_t(img.channels);
  img.pixels.resize(stride * std::size_t(img.height));
  const std::uint8_t* done =
      img.has_alpha()
          ? WebPDecodeRGBAInto(data, bytes.size(), img.pixels.data(), img.pixels.size(), static_cast<int>(stride))
          : WebPDecodeRGBInto(data, bytes.size(), img.pixels.data(), img.pixels.size(), static_cast<int>(stride));
  if (!done) return fail(webp_status_text(VP8_STATUS_BITSTREAM_ERROR));
  return img;
}

// Lets a unique_ptr release stb's pixels with stb's own function on each return path.
struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// Output callback for stb's writers. context must point to a std::string; stb can deliver a file
// in many pieces, so each is appended to what came before.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string webp_encoder_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "WebP yazılamadı: bellek yetmedi";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP yazılamadı: görsel boyutu geçersiz";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "WebP yazılamadı: çıktı çok büyük";
    default: return fmt::format("WebP yazılamadı (kodlayıcı hatası {})", static_cast<int>(error));
  }
}

// The exact size test matters because the encoders and the resizer get a bare pointer and compute
// the extent from the sides: a shorter buffer would be read past its end. Zero sides and other
// channel counts are refused too.
bool valid_image(const Image& image) {
  return image.width > 0 && image.height > 0 && (image.channels == 3 || image.channels == 4) &&
         image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels);
}

// ---- the structure of a picture file, walked to its end ----

// Every chunk whole with its checksum, IHDR first, at least one IDAT, and
// IEND reached (bytes after IEND are ignored, as every reader does).
bool png_complete(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t pos = kPngSignature.size();
  bool first = true, idat = false;
  // A chunk takes 12 bytes besides its data: length, name and checksum. That much must be left
  // before the length is read; it also keeps the subtraction below from wrapping around.
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = be32(b + pos);
    if (length > 0x7fffffffu || length > bytes.size() - pos - 12) return false;
    const std::string_view type = bytes.substr(pos + 4, 4);
    // The checksum covers the name and the data but not the length field. For IHDR at position 8
    // that is 17 bytes from 12, with the stored value at 29 and the next chunk at 33.
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), b + pos + 4, static_cast<uInt>(length + 4));
    if (crc != be32(b + pos + 8 + length)) return false;
    // One comparison holds two rules: the first chunk must be IHDR, and no later chunk may be
    // another.
    if (first != (type == "IHDR")) return false;
    first = false;
    if (type == "IDAT") idat = true;
    if (type == "IEND") return idat;
    pos += 12 + length;
  }
  return false;
}

// The segments up to the first scan, then the entropy-coded data and any
// further segments (progressive files) up to the end-of-image marker. A cut
// file has no end marker; one inside an embedded thumbnail is skipped with
// its segment.
bool jpeg_complete(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = 2;
  bool in_scan = false;
  while (pos < n) {
    // Bytes that do not open a marker are picture data, which is allowed after the first scan
    // header alone; before it the segments must follow one another without a gap.
    if (b[pos] != 0xff) {
      if (!in_scan) return false;
      ++pos;
      continue;
    }
    if (pos + 1 >= n) return false;
    const int marker = b[pos + 1];
    if (marker == 0xff) {  // fill byte
      ++pos;
      continue;
    }
    // An end marker counts after a scan has begun; a file with headers and no picture data is not
    // whole.
    if (marker == 0xd9) return in_scan;
    // Within a scan, 0xff 0x00 stands for a data byte 0xff, and 0xd0 to 0xd7 are restart marks.
    // None has a length, so just the two bytes are passed over. The stuffed form makes no sense
    // outside a scan and is refused there.
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      if (!in_scan && marker == 0x00) return false;
      pos += 2;
      continue;
    }
    if (pos + 4 > n) return false;
    const std::size_t length = be16(b + pos + 2);
    // The length runs from the two bytes after the marker, so it must fit in what is left from
    // there. A segment cut short by the end of the file fails here.
    if (length < 2 || length > n - pos - 2) return false;
    if (marker == 0xda) in_scan = true;
    // Jumping over the whole segment is what hides an end marker within its contents. in_scan
    // stays set from the first scan on, so tables and further scans of a progressive file may
    // follow in turn.
    pos += 2 + length;
  }
  return false;
}

// The RIFF container holds as many bytes as it declares.
bool webp_complete(std::string_view bytes) {
  if (bytes.size() < 12) return false;
  // The declared number leaves out the first 8 bytes, the RIFF name and the number itself: 1000
  // declared needs a file of 1008. Extra bytes at the end are accepted. The 64-bit type keeps the
  // added 8 from wrapping.
  const std::uint64_t declared = le32(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);
  return declared + 8 <= bytes.size();
}

// "GIF87a" or "GIF89a" and the logical screen's size.
std::optional<ImageInfo> gif_header(std::string_view bytes) {
  // 13 bytes are the signature (6) and the logical screen descriptor (7); gif_complete reads the
  // flags at byte 10 and relies on this test having passed. A zero side is let through here and
  // refused in check_picture.
  if (bytes.size() < 13 || !(bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  ImageInfo info;
  info.width = static_cast<int>(le16(b + 6));
  info.height = static_cast<int>(le16(b + 8));
  info.channels = 4;
  return info;
}

// The blocks of a GIF file up to its trailer, each whole.
bool gif_complete(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // The high bit tells whether a table is present, the low three bits its size: 2^(n+1) colours of
  // 3 bytes. With n = 7 that is 3 << 8 = 768 bytes.
  auto colour_table = [](unsigned char flags) -> std::size_t { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; };
  // Moves the caller's pos over a chain of blocks, each led by one length byte, until a length of
  // zero ends it. Returns false if the data ends first, within a block or before the closing zero.
  auto sub_blocks = [&](std::size_t& pos) {
    while (pos < n) {
      const std::size_t size = b[pos++];
      if (size == 0) return true;
      if (size > n - pos) return false;
      pos += size;
    }
    return false;
  };
  std::size_t pos = 13 + colour_table(b[10]);
  bool frame = false;
  while (pos < n) {
    const unsigned char block = b[pos++];
    // The trailer makes the file whole if at least one image came before it.
    if (block == 0x3b) return frame;
    if (block == 0x21) {  // extension: label, then sub-blocks
      if (pos >= n) return false;
      ++pos;
      if (!sub_blocks(pos)) return false;
    } else if (block == 0x2c) {  // image: descriptor, local colour table, code size, data
      // The descriptor is 9 bytes after the block's mark, and its last byte holds the flags of the
      // local colour table, so all 9 must be there before that byte is read. The single step
      // further down passes the code size byte ahead of the data.
      if (pos + 9 > n) return false;
      pos += 9 + colour_table(b[pos + 8]);
      if (pos >= n) return false;
      ++pos;
      if (!sub_blocks(pos)) return false;
      frame = true;
    } else {
      return false;
    }
  }
  return false;
}

// Whole megabytes are shown without a decimal, others with one: 2,097,152 bytes give "2 MB" and
// 1,572,864 give "1.5 MB".
std::string megabytes_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

PictureRefusal refusal(PictureFault fault, std::string text) { return {fault, std::move(text)}; }

std::string not_picture_text(const PictureLimits& limits) {
  return limits.gif ? "Dosya bir görsel değil; PNG, JPEG, WebP ya da GIF olmalı"
                    : "Dosya bir görsel değil; PNG, JPEG ya da WebP olmalı";
}

PictureRefusal too_large(std::uint64_t size, const PictureLimits& limits) {
  return refusal(PictureFault::TooLarge, fmt::format("Görsel çok büyük ({:.1f} MB); en fazla {} olabilir",
                                                     static_cast<double>(size) / 1048576.0,
                                                     megabytes_text(limits.max_bytes)));
}

PictureRefusal broken(PictureKind kind) {
  return refusal(PictureFault::Broken,
                 fmt::format("Görsel bozuk ya da eksik; {} dosyası sonuna kadar okunamadı", picture_kind_name(kind)));
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Webp: return "WebP";
  }
  return "?";
}

std::optional<ImageFormat> image_format_of(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return ImageFormat::Png;
  if (bytes.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
  // RIFF is a container for other content too, such as sound, so the name at byte 8 must match as
  // well; bytes 4 to 7 between them are the file's length.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  return std::nullopt;
}

Result<ImageInfo> read_image_info(std::string_view bytes) {
  auto info = declared_header(bytes);
  // Errors, PNG and JPEG are answered from the declared header alone. A WebP goes on to libwebp,
  // whose size and alpha then replace the declared ones.
  if (!info || info->format != ImageFormat::Webp) return info;
  // libwebp's own reading of the header: the file must be one it decodes.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return fail(webp_status_text(status));
  if (features.has_animation) return fail("WebP okunamadı: hareketli WebP desteklenmiyor");
  info->width = features.width;
  info->height = features.height;
  info->channels = features.has_alpha ? 4 : 3;
  return info;
}

std::uint64_t decoded_image_bytes(const ImageInfo& info) { return decoded_bytes(info); }

// Reads a growing prefix and parses it again from its start until the header is found, the input
// ends or `most` bytes are held. With most = 100,000 the first attempt has 65,536 bytes and the
// second 100,000. beyond_most is set when the cap, not the end of the input, stopped the search in
// a JPEG or WebP.
Result<ImageInfo> read_image_info_streamed(const ImagePieceReader& read, std::uint64_t most, bool* beyond_most) {
  if (beyond_most) *beyond_most = false;
  std::string prefix;
  bool at_end = false;
  for (std::uint64_t want = std::min<std::uint64_t>(kHeaderPrefix, most);; want = std::min(want * 2, most)) {
    // The reader may return fewer bytes than the piece has room for, so it is asked until the
    // target is met; zero bytes mean the end. It must not report more than the piece's size, since
    // the prefix is cut to the reported count.
    while (!at_end && prefix.size() < want) {
      const std::size_t had = prefix.size();
      prefix.resize(static_cast<std::size_t>(want));
      auto n = read(std::span<char>(prefix.data() + had, prefix.size() - had));
      if (!n) return fail(n.error());
      prefix.resize(had + *n);
      at_end = *n == 0;
    }
    auto info = read_image_info(prefix);
    // At the end of the input a failure is final, as no further bytes could complete the header.
    if (info || at_end) return info;
    // A header may lie beyond the prefix (JPEG segments before the frame,
    // WebP chunks before the bitstream): read on. A PNG's header comes first
    // and other content is no picture at all, so a large file of that kind
    // is not read into memory in vain.
    const auto format = image_format_of(prefix);
    if (!format || *format == ImageFormat::Png) return info;
    if (want >= most) {
      if (beyond_most) *beyond_most = true;
      return info;
    }
  }
}

Result<ImageInfo> read_image_file_info(const std::filesystem::path& path) {
  Fd f;
  auto size = open_regular(path, f);
  if (!size) return fail(size.error());
  // Up to the whole file: one byte past its size, so that the read that
  // meets its end tells that all of it was seen.
  return read_image_info_streamed(
      [&f](std::span<char> piece) -> Result<std::size_t> {
        while (true) {
          // Reads on from the descriptor's own position, so successive pieces follow one another.
          // A signal that interrupts the read is not an error and leads to another attempt.
          const ssize_t n = ::read(f.fd, piece.data(), piece.size());
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return fail(fmt::format("dosya okunamadı: {}", errno_text()));
        }
      },
      *size + 1);
}

Result<Image> decode_image(std::string_view bytes) {
  auto info = declared_header(bytes);
  if (!info) return fail(info.error());
  // Must come before both decoders, as they allocate for the size the header claims: a file of a
  // few bytes can declare a picture of many gigabytes.
  if (const std::uint64_t need = decoded_bytes(*info); need > kMaxDecodedImageBytes) return fail(limit_text(*info, need));
  if (info->format == ImageFormat::Webp) return decode_webp(bytes, *info);
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail(stb_text(info->format));
  int width = 0, height = 0, channels = 0;
  // The last argument, 0, keeps the file's own number of channels; the widening to RGB or RGBA is
  // left to to_rgb_or_rgba. stb delivers 8 bits per channel here even for a 16-bit file.
  std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                                 static_cast<int>(bytes.size()), &width, &height,
                                                                 &channels, 0));
  if (!pixels) return fail(stb_text(info->format));
  // As with WebP, the decoder's size must be the one the limit was measured on. The channel range
  // is what to_rgb_or_rgba can take.
  if (width != info->width || height != info->height || channels < 1 || channels > 4)
    return fail(fmt::format("{} okunamadı: başlık ile veri uyuşmuyor", image_format_name(info->format)));
  return to_rgb_or_rgba(pixels.get(), width, height, channels);
}

Result<Image> decode_image_file(const std::filesystem::path& path) {
  Fd f;
  auto size = open_regular(path, f);
  if (!size) return fail(size.error());
  auto bytes = read_prefix(f, *size);
  if (!bytes) return fail(bytes.error());
  return decode_image(*bytes);
}

// An image that does not have 4 channels is taken to have 3, with its buffer filled to match;
// neither is tested here. The added alpha is 255, fully opaque.
Image to_rgba(const Image& image) {
  if (image.channels == 4) return image;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.channels = 4;
  const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
  out.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&out.pixels[i * 4], &image.pixels[i * 3], 3);
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

// The smaller of the two ratios decides, so both sides fit and the proportions stay: 400×300 in a
// box of 200×200 has the ratios 0.5 and 0.67 and becomes 200×150. A size that is not positive is
// returned as it came, which also avoids a division by zero.
ImageSize fit_size(int width, int height, int box_width, int box_height, Enlarge enlarge) {
  if (width <= 0 || height <= 0) return {width, height};
  if (enlarge == Enlarge::No && width <= box_width && height <= box_height) return {width, height};
  const double factor = std::min(double(box_width) / width, double(box_height) / height);
  // A very thin picture keeps at least one pixel: 1000×1 in 100×100 has the factor 0.1, and the
  // height, rounded to 0, is raised to 1.
  auto side = [factor](int n) { return static_cast<int>(std::max(1L, std::lround(n * factor))); };
  return {side(width), side(height)};
}

Result<Image> fit_within(const Image& image, int box_width, int box_height, Enlarge enlarge) {
  if (!valid_image(image)) return fail("görsel boyutlandırılamadı: görsel boş");
  const ImageSize size = fit_size(image.width, image.height, box_width, box_height, enlarge);
  // An unchanged size returns a copy of the pixels without resampling, which would cost time and
  // could soften them.
  if (size.width == image.width && size.height == image.height) return image;
  Image out;
  out.width = size.width;
  out.height = size.height;
  out.channels = image.channels;
  // Packed rows again; the zero strides given to the resizer below mean exactly that for source
  // and target. The alpha channel's index, 3, is passed for RGBA so that it is not treated as a
  // colour.
  out.pixels.resize(std::size_t(size.width) * std::size_t(size.height) * std::size_t(image.channels));
  // Filtered in linear light, alpha-weighted, so that edges against
  // transparency keep their colour.
  if (!stbir_resize_uint8_srgb(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), out.width,
                               out.height, 0, image.channels, image.has_alpha() ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0))
    return fail("görsel boyutlandırılamadı: bellek yetmedi");
  return out;
}

Result<std::string> encode_png(const Image& image) {
  if (!valid_image(image)) return fail("PNG yazılamadı: görsel boş");
  std::string out;
  if (!stbi_write_png_to_func(append_bytes, &out, image.width, image.height, image.channels, image.pixels.data(),
                              image.width * image.channels))
    return fail("PNG yazılamadı");
  return out;
}

// JPEG has no alpha and stb ignores the fourth channel: a transparent pixel is written in the
// colour it has stored. A caller who wants a background must blend it in beforehand. Empty output
// counts as a failure too.
Result<std::string> encode_jpeg(const Image& image, int quality) {
  if (!valid_image(image)) return fail("JPEG yazılamadı: görsel boş");
  std::string out;
  if (!stbi_write_jpg_to_func(append_bytes, &out, image.width, image.height, image.channels, image.pixels.data(),
                              quality) ||
      out.empty())
    return fail("JPEG yazılamadı");
  return out;
}

Result<std::string> encode_webp(const Image& image, float quality) {
  if (!valid_image(image)) return fail("WebP yazılamadı: görsel boş");
  // Tested before the import, so that the user learns the allowed size rather than a general
  // encoder error.
  if (image.width > kMaxWebpSide || image.height > kMaxWebpSide)
    return fail(fmt::format("WebP yazılamadı: {}×{} piksel; WebP en çok {}×{} piksel olabilir", image.width,
                            image.height, kMaxWebpSide, kMaxWebpSide));
  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail("WebP yazılamadı: kodlayıcı başlatılamadı");
  config.quality = quality;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return fail("WebP yazılamadı: kodlayıcı başlatılamadı");
  picture.width = image.width;
  picture.height = image.height;
  const int stride = image.width * image.channels;
  // The import copies the pixels into buffers that the picture owns, so from here on each way out
  // has to free it.
  const int imported = image.has_alpha() ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                                         : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  if (!imported) {
    const WebPEncodingError error = picture.error_code;
    WebPPictureFree(&picture);
    // If the import failed without setting an error code, lack of memory is reported, so that the
    // text does not name the code for success.
    return fail(webp_encoder_text(error == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : error));
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &picture) != 0;
  // The result and the error code are kept in locals before the picture is freed. The encoded
  // bytes belong to the writer, not the picture, so they outlive that call and can still be copied
  // below.
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  // Runs after success and failure alike, as a failed encode may have left partial output in the
  // writer. `out` already has its own copy by now.
  WebPMemoryWriterClear(&writer);
  if (!ok) return fail(webp_encoder_text(error));
  return out;
}

}  // namespace tarn

namespace tarn {

namespace {

struct PictureKindNames {
  std::string_view name, extension, mime;
};
// In the order of PictureKind.
constexpr PictureKindNames kPictureKindNames[] = {
    {"PNG", "png", "image/png"}, {"JPEG", "jpg", "image/jpeg"}, {"WebP", "webp", "image/webp"}, {"GIF", "gif", "image/gif"}};

}  // namespace

// The three lookups use the enum's value as an index without a range test, so a new PictureKind
// needs its row at the matching place in the table.
std::string_view picture_kind_name(PictureKind kind) { return kPictureKindNames[static_cast<int>(kind)].name; }
std::string_view picture_kind_extension(PictureKind kind) { return kPictureKindNames[static_cast<int>(kind)].extension; }
std::string_view picture_kind_mime(PictureKind kind) { return kPictureKindNames[static_cast<int>(kind)].mime; }

// The tests run from cheap to costly: file size, format, declared size, memory need, structure,
// smallest side, full decode. The order also decides which fault is reported when several apply; a
// cut file that is also small is reported as broken.
PictureCheck check_picture(std::string_view bytes, const PictureLimits& limits) {
  if (bytes.empty()) return std::unexpected(refusal(PictureFault::Empty, "Görsel dosyası boş"));
  if (bytes.size() > limits.max_bytes) return std::unexpected(too_large(bytes.size(), limits));

  PictureKind kind = PictureKind::Png;
  std::optional<ImageInfo> declared;
  // GIF is tried after the other formats and just when the limits allow it; otherwise a GIF is
  // refused as no picture, with a text that leaves GIF out of the accepted list.
  if (auto format = image_format_of(bytes)) {
    kind = *format == ImageFormat::Png ? PictureKind::Png : *format == ImageFormat::Jpeg ? PictureKind::Jpeg : PictureKind::Webp;
    auto header = declared_header(bytes);
    if (!header) return std::unexpected(broken(kind));
    declared = *header;
  } else if (auto gif = limits.gif ? gif_header(bytes) : std::nullopt) {
    kind = PictureKind::Gif;
    declared = *gif;
  } else {
    return std::unexpected(refusal(PictureFault::NotPicture, not_picture_text(limits)));
  }
  if (declared->width <= 0 || declared->height <= 0) return std::unexpected(broken(kind));
  // Refusals about the picture's dimensions carry the declared size as numbers besides the text;
  // the others leave those fields as they are.
  const auto sized = [&](PictureFault fault, std::string text) {
    PictureRefusal r = refusal(fault, std::move(text));
    r.width = declared->width;
    r.height = declared->height;
    return std::unexpected(std::move(r));
  };
  if (const std::uint64_t need = decoded_bytes(*declared); need > kMaxDecodedImageBytes)
    return sized(PictureFault::TooManyPixels,
                 fmt::format("Görsel çok büyük ({}×{} piksel); çözmek için {} MB gerekir, sınır {} MB", declared->width,
                             declared->height, (need + (1 << 20) - 1) >> 20, kMaxDecodedImageBytes >> 20));

  bool whole = false;
  switch (kind) {
    // The walk covers the file to its end marker or declared length, which a successful decode
    // alone does not prove: the GIF decode below, for one, yields a single frame, while the walk
    // passes over all of them.
    case PictureKind::Png: whole = png_complete(bytes); break;
    case PictureKind::Jpeg: whole = jpeg_complete(bytes); break;
    case PictureKind::Webp: whole = webp_complete(bytes); break;
    case PictureKind::Gif: whole = gif_complete(bytes); break;
  }
  if (!whole) return std::unexpected(broken(kind));
  // Both sides must reach the minimum: with min_side 64, a picture of 63×200 is refused and one of
  // 64×200 passes.
  if (declared->width < limits.min_side || declared->height < limits.min_side)
    return sized(PictureFault::TooSmall, fmt::format("Görsel çok küçük ({}×{} piksel); en az {}×{} piksel olmalı",
                                                     declared->width, declared->height, limits.min_side, limits.min_side));

  // The pixels, decoded once and dropped: the proof that every reader can
  // show the picture.
  PictureInfo info{kind, declared->width, declared->height};
  // decode_image does not know GIF, so stb is called directly, with 4 channels asked for. The size
  // must equal the logical screen's, on which the memory limit was measured.
  if (kind == PictureKind::Gif) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected(broken(kind));
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                                   static_cast<int>(bytes.size()), &width, &height,
                                                                   &channels, 4));
    if (!pixels || width != info.width || height != info.height) return std::unexpected(broken(kind));
    return info;
  }
  auto image = decode_image(bytes);
  if (!image || image->width != info.width || image->height != info.height) return std::unexpected(broken(kind));
  return info;
}

PictureCheck check_picture_file(const std::filesystem::path& path, const PictureLimits& limits) {
  auto unreadable = [](std::string reason) {
    return std::unexpected(refusal(PictureFault::Unreadable, fmt::format("Görsel okunamadı: {}", reason)));
  };
  Fd f;
  // O_NONBLOCK lets the open of a named pipe without a writer return at once instead of hanging;
  // the test for a regular file below then refuses it. For regular files the flag has no effect on
  // the reads.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return unreadable(errno_text());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return unreadable(errno_text());
  if (!S_ISREG(st.st_mode)) return unreadable("düzenli bir dosya değil");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return std::unexpected(refusal(PictureFault::Empty, "Görsel dosyası boş"));
  // Answered from the file's size alone, so that a file over the limit is refused without being
  // read into memory.
  if (size > limits.max_bytes) return std::unexpected(too_large(size, limits));
  // One byte more than the file had: a file that grew since is caught by
  // the size limit of check_picture.
  auto bytes = read_prefix(f, std::min<std::uint64_t>(size + 1, limits.max_bytes + 1));
  if (!bytes) return std::unexpected(refusal(PictureFault::Unreadable, bytes.error()));
  // The size tests are made again on the bytes really read, since the file may have changed after
  // its size was taken; one emptied meanwhile is reported as empty.
  return check_picture(*bytes, limits);
}

}  // namespace tarn
