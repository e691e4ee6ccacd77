// The image module: decoding by content, the pixel limit from the header,
// fitting into a box, PNG and WebP encoding.
#include "exports/image.hpp"
#include "exports/bad_pictures.hpp"
#include "support/test_support.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Starts from the source directory fixed at build time, so the tests find their pictures from any
// working directory.
fs::path fixture(std::string_view name) { return fs::path(TARN_DESKTOP_SOURCE_DIR) / "tests/exports/fixtures" / name; }

// One row of the decoding table. A null error means the file must decode to the given size and
// channels. Otherwise only the start of the error text is compared, and the size fields are left
// at zero and not read.
struct DecodeCase {
  const char* file;
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> first_pixel;  // when given
  const char* error = nullptr;             // the start of the decoder's text
};

// Several fixtures carry an extension that contradicts their bytes, such as a PNG named .jpg, so a
// decoder that went by the name would fail here. Error texts are matched by their start because
// some continue with a detail after the colon.
TEST(ImageDecode, FormatsAreRecognisedByContentWhateverTheName) {
  const std::vector<DecodeCase> cases = {
      {"photo.jpg", 6, 4, 3, {}, nullptr},
      {"alpha.png", 5, 3, 4, {10, 200, 30, 127}, nullptr},
      {"plain.webp", 7, 5, 3, {}, nullptr},
      {"png-inside.jpg", 4, 2, 3, {1, 2, 3}, nullptr},
      {"webp-inside.jpg", 3, 3, 4, {}, nullptr},
      // 16-bit RGBA and 8-bit grey with alpha both come out as 8-bit RGBA.
      {"deep.png", 2, 1, 4, {255, 128, 0, 192}, nullptr},
      {"grey-alpha.png", 2, 1, 4, {60, 60, 60, 204}, nullptr},
      {"text.png", 0, 0, 0, {}, "görsel biçimi tanınmadı (PNG, JPEG ya da WebP değil)"},
      {"empty.png", 0, 0, 0, {}, "görsel dosyası boş"},
      {"cut.jpg", 0, 0, 0, {}, "JPEG okunamadı: "},
      {"picture.gif", 0, 0, 0, {}, "görsel biçimi tanınmadı"},
      {"missing.png", 0, 0, 0, {}, "dosya açılamadı: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = decode_image_file(fixture(c.file));
    if (c.error) {
      ASSERT_FALSE(image);
      EXPECT_TRUE(image.error().starts_with(c.error)) << image.error();
      // A refused file has no picture to look at, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->channels, c.channels);
    // Rows are packed without padding: photo.jpg at 6 × 4 with 3 channels gives exactly 72 bytes.
    ASSERT_EQ(image->pixels.size(), std::size_t(c.width * c.height * c.channels));
    if (!c.first_pixel.empty()) {
      // Takes one pixel's worth of bytes, 3 or 4 by the channel count, and so catches swapped
      // channels. Rows with an empty first_pixel check the size only.
      EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + c.channels), c.first_pixel);
    }
    // The header alone gives the same size, without decoding.
    auto info = read_image_file_info(fixture(c.file));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

TEST(ImageDecode, TheFormatCheckNamesOnlyPngJpegAndWebp) {
  // Only the bytes are handed over here, never the file name.
  EXPECT_EQ(image_format_of(read_text(fixture("png-inside.jpg"))), ImageFormat::Png);
  EXPECT_EQ(image_format_of(read_text(fixture("photo.jpg"))), ImageFormat::Jpeg);
  EXPECT_EQ(image_format_of(read_text(fixture("webp-inside.jpg"))), ImageFormat::Webp);
  EXPECT_EQ(image_format_of(read_text(fixture("picture.gif"))), std::nullopt);
  EXPECT_EQ(image_format_of("RIFF1234WEB"), std::nullopt);  // too short to hold "WEBP"
}

// ---- the pixel limit -----------------------------------------------------------

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  // Most significant byte first, as PNG stores its numbers: 40000 is 0x9C40 and becomes 00 00 9C
  // 40. It overwrites in place, so the string must already reach at + 4.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Least significant byte first, as RIFF and WebP store their numbers, in as many bytes as the
// field has: le(39999, 3) gives 3F 9C 00.
std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}
// The checksum PNG puts after each chunk, computed bit by bit. Reading the data as unsigned char
// keeps bytes from 0x80 up from being sign-extended into the high bits of c.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    // The subtraction yields all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A real PNG whose IHDR now declares w × h (with a matching checksum).
std::string png_declaring(std::uint32_t w, std::uint32_t h) {
  // Offsets follow from the layout: 8 bytes of signature, 4 of chunk length and 4 of chunk type
  // put the width at 16 and the height at 20. The pixel data stay those of the small fixture, so
  // only the header claims the large size.
  std::string png = read_text(fixture("alpha.png"));
  put_be32(png, 16, w);
  put_be32(png, 20, h);
  // Must come after both sizes are written. The checksum covers the type and the 13 data bytes, 17
  // bytes from offset 12, and is stored right behind them at 12 + 17 = 29. With a stale checksum
  // the file could be refused as broken, not as too large.
  put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}
// A real JPEG whose frame header now declares w × h.
std::string jpeg_declaring(std::uint16_t w, std::uint16_t h) {
  std::string jpg = read_text(fixture("photo.jpg"));
  // The marker of a baseline frame header. After its two bytes come two of length and one of
  // precision, which puts the height at +5 and the width at +7; height comes first.
  const auto sof = jpg.find("\xff\xc0");
  EXPECT_NE(sof, std::string::npos);
  jpg[sof + 5] = static_cast<char>(h >> 8), jpg[sof + 6] = static_cast<char>(h);
  jpg[sof + 7] = static_cast<char>(w >> 8), jpg[sof + 8] = static_cast<char>(w);
  return jpg;
}
// A real lossy WebP with an extended header whose canvas is w × h.
std::string webp_declaring(std::uint32_t w, std::uint32_t h) {
  // The VP8X chunk holds 10 bytes: 4 for flags and reserved bits, then 3 each for width and
  // height, both stored less one. substr(12) drops the fixture's own RIFF header and keeps its
  // picture chunk. The new RIFF length counts everything after the length field, "WEBP" included.
  const std::string plain = read_text(fixture("plain.webp"));
  const std::string vp8x = "VP8X" + le(10, 4) + std::string(4, '\0') + le(w - 1, 3) + le(h - 1, 3);
  const std::string body = "WEBP" + vp8x + plain.substr(12);
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}
// A lossless WebP header of the largest size libwebp decodes, with alpha:
// about 1 GiB of pixels that libwebp would allocate before reading on.
std::string webp_lossless_declaring(std::uint32_t w, std::uint32_t h) {
  // Width and height less one take 14 bits each, and bit 28 says that alpha is used. 16383 is
  // stored as 16382, which still fits. The chunk length 5 + 16 counts the signature byte, these
  // four bytes and the 16 zero bytes behind them.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14) | (1u << 28);
  const std::string chunk = "VP8L" + le(5 + 16, 4) + "\x2f" + le(bits, 4) + std::string(16, '\0');
  const std::string body = "WEBP" + chunk;
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// Lets this process map only `headroom` more bytes than it has mapped now.
void limit_address_space(std::uint64_t headroom) {
  // The first number in statm is the whole mapped size in pages, while RLIMIT_AS counts bytes,
  // hence the multiplication by the page size below.
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  // Soft and hard limit are both lowered, and an ordinary process cannot raise the hard one again,
  // so this must run only in a child that is about to exit.
  const rlimit limit{static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + headroom),
                     static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + headroom)};
  // Without a working limit the test would prove nothing. Exit code 3 makes the parent's
  // expectation of 0 fail.
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}

TEST(ImageLimit, HugeHeadersAreRefusedBeforeAnyPixelIsAllocated) {
  // This style starts the test afresh in a new process, which runs the lines above the death
  // statement again before entering it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The limit is on decoded bytes, not on sides: 12000 × 12000 × 4 is 576,000,000 bytes, about 549
  // MB and just over the 512 MB allowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PNG 40000×40000", png_declaring(40000, 40000)},
      {"PNG 12000×12000 RGBA", png_declaring(12000, 12000)},  // small enough that the PNG reader would try
      {"JPEG 40000×40000", jpeg_declaring(40000, 40000)},
      {"WebP canvas 40000×40000", webp_declaring(40000, 40000)},
      {"WebP 16383×16383 with alpha", webp_lossless_declaring(16383, 16383)},
  };
  // In a child process whose address space cannot take such an allocation:
  // a decoder that allocated first would fail with another text (or die).
  EXPECT_EXIT(
      {
        limit_address_space(256u << 20);
        int bad = 0;
        for (const auto& [name, bytes] : cases) {
          auto image = decode_image(bytes);
          // A successful decode counts as a failure too, and testing it first keeps error() from
          // being called on a result that holds a picture.
          if (image || !image.error().starts_with("görsel çok büyük: ")) {
            // The parent sees only the child's exit code and stderr, so the failing case is named
            // here and the number of failures becomes the exit code.
            std::fprintf(stderr, "%s: %s\n", name.c_str(), image ? "decoded" : image.error().c_str());
            ++bad;
          }
        }
        std::_Exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
  // The fixture behind this header is RGBA: 40000 × 40000 × 4 bytes divided by 1024 × 1024 is
  // 6103.5, shown as 6104.
  EXPECT_EQ(decode_image(png_declaring(40000, 40000)).error(),
            "görsel çok büyük: 40000×40000 piksel, çözmek için 6104 MB gerekir (sınır 512 MB)");
}

TEST(ImageLimit, TheHeaderOfALargeFileThatHoldsNoPictureIsReadFromItsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process id keeps runs apart. The child of the death test runs this line as well and so
  // works in a directory of its own.
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarn-image-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 400 MB (sparse: no disk space is used) that begin as no picture does,
  // and as a PNG whose header is broken.
  const std::vector<std::pair<fs::path, std::string>> files = {{dir / "large-text.jpg", "hello"},
                                                               {dir / "large-broken.png", "\x89PNG\r\n\x1a\n"}};
  for (const auto& [path, start] : files) {
    testing::write_text(path, start);
    // Growing a file fills it with zeros, so the PNG signature is followed by zeros where the
    // header chunk should be.
    fs::resize_file(path, 400u << 20);
  }
  // Reading such a file whole would need more memory than the child has.
  EXPECT_EXIT(
      {
        limit_address_space(64u << 20);
        int bad = 0;
        for (const auto& [path, start] : files) {
          auto info = read_image_file_info(path);
          // Each file must fail for its own reason: the PNG for a broken header, the text for not
          // being a known format. Running out of memory would give another ending.
          if (info || !info.error().ends_with(path.extension() == ".png" ? "başlık bozuk" : "değil)")) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), info ? "read" : info.error().c_str());
            ++bad;
          }
        }
        std::_Exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

// ---- fitting into a box -----------------------------------------------------------

Image noise(int w, int h, int channels, unsigned seed = 7) {
  // The fixed default seed gives the same pixels on every run, so a failure can be repeated.
  Image img{w, h, channels, {}};
  std::mt19937 rng(seed);
  img.pixels.resize(std::size_t(w) * h * channels);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng());
  return img;
}

// The side that fills its box first sets the scale: for 100 × 20 in 480 × 180 that is the smaller
// of 4.8 and 9, giving 480 × 96. Enlarge decides only what happens to a picture already inside its
// box.
TEST(ImageFit, SidesAreRoundedAndAtLeastOne) {
  struct Case {
    int w, h, box_w, box_h;
    Enlarge enlarge;
    ImageSize expected;
  };
  const std::vector<Case> cases = {
      {100, 20, 480, 180, Enlarge::Yes, {480, 96}},    // a logo is enlarged to its box
      {3000, 1200, 1000, 1000, Enlarge::No, {1000, 400}},
      {1, 500, 160, 160, Enlarge::Yes, {1, 160}},      // 0.32 rounds to 0, kept at 1
      {1000, 400, 1000, 1000, Enlarge::No, {1000, 400}},  // inside the box: unchanged
      {100, 20, 480, 180, Enlarge::No, {100, 20}},
      {333, 1000, 160, 160, Enlarge::Yes, {53, 160}},  // 53.28
  };
  for (const auto& c : cases) {
    // The rows have no names, so the four input numbers identify a failing one.
    SCOPED_TRACE(::testing::PrintToString(std::vector{c.w, c.h, c.box_w, c.box_h}));
    EXPECT_EQ(fit_size(c.w, c.h, c.box_w, c.box_h, c.enlarge), c.expected);
  }
}

TEST(ImageFit, ResamplingGivesThePlannedSizeAndKeepsAlpha) {
  auto logo = fit_within(noise(100, 20, 4), 480, 180, Enlarge::Yes);
  ASSERT_TRUE(logo) << logo.error();
  // The extra parentheses are needed because braces do not shield their commas from the macro.
  EXPECT_EQ((ImageSize{logo->width, logo->height}), (ImageSize{480, 96}));
  EXPECT_EQ(logo->channels, 4);
  EXPECT_EQ(logo->pixels.size(), 480u * 96u * 4u);

  auto photo = fit_within(noise(300, 120, 3), 100, 100, Enlarge::No);
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ((ImageSize{photo->width, photo->height}), (ImageSize{100, 40}));

  const Image small = noise(40, 30, 3);
  // Compares the whole picture, so one that already fits must come back with its pixels untouched,
  // not merely at the same size.
  EXPECT_EQ(fit_within(small, 100, 100, Enlarge::No), small);
}

// ---- encoding -----------------------------------------------------------------------

TEST(ImageEncode, PngRoundTripsThePixelsExactly) {
  // An odd width makes rows of 37 × 3 = 111 bytes, not a multiple of four, so any row padding
  // would show up in the exact comparison below.
  for (int channels : {3, 4}) {
    const Image original = noise(37, 11, channels, 11 + channels);
    auto png = encode_png(original);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(image_format_of(*png), ImageFormat::Png);
    auto back = decode_image(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, original);
  }
}

TEST(ImageEncode, WebpDecodesBackToTheSameSizeAndRefusesOversizedPictures) {
  for (int channels : {3, 4}) {
    auto webp = encode_webp(noise(64, 48, channels));
    ASSERT_TRUE(webp) << webp.error();
    auto back = decode_image(*webp);
    ASSERT_TRUE(back) << back.error();
    // Only size and channel count are compared here, unlike the PNG test, which demands identical
    // pixels.
    EXPECT_EQ((std::vector{back->width, back->height, back->channels}), (std::vector{64, 48, channels}));
  }
  // One side over the limit is enough: this picture has just 20000 pixels, but its width passes
  // 16383.
  auto wide = encode_webp(Image{20000, 1, 3, std::vector<std::uint8_t>(20000 * 3, 200)});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), "WebP yazılamadı: 20000×1 piksel; WebP en çok 16383×16383 piksel olabilir");
}

// ---- checking a picture by its content ---------------------------------------------

TEST(PictureCheck, GoodPicturesGiveTheirKindAndSizeFromTheContent) {
  struct Case {
    std::string name;
    std::string bytes;
    PictureLimits limits;
    PictureKind kind;
    int width, height;
  };
  // These rows also fix the edges of the rules: a side equal to min_side is accepted, bytes after
  // a PNG's end do no harm, and GIF passes only where the limits ask for it.
  const std::vector<Case> cases = {
      {"photo.jpg", read_text(fixture("photo.jpg")), {}, PictureKind::Jpeg, 6, 4},
      {"png named .jpg", read_text(fixture("png-inside.jpg")), {}, PictureKind::Png, 4, 2},
      {"webp named .jpg", read_text(fixture("webp-inside.jpg")), {}, PictureKind::Webp, 3, 3},
      {"plain.webp", read_text(fixture("plain.webp")), {}, PictureKind::Webp, 7, 5},
      {"16-bit PNG", read_text(fixture("deep.png")), {}, PictureKind::Png, 2, 1},
      {"GIF where GIF is taken", read_text(fixture("picture.gif")), {.gif = true}, PictureKind::Gif, 2, 2},
      {"icon at the minimum", testing::png_picture(256, 300), {.min_side = 256}, PictureKind::Png, 256, 300},
      {"PNG with bytes after its end", testing::png_picture(8, 8) + "trailing", {}, PictureKind::Png, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = check_picture(c.bytes, c.limits);
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ(info->kind, c.kind);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

// The fault is what callers can branch on and is compared for each row. The wording is compared
// only where a row gives one.
TEST(PictureCheck, BadPicturesAreRefusedWithTheirReason) {
  struct Case {
    std::string name;
    std::string bytes;
    PictureLimits limits;
    PictureFault fault;
    std::string text;  // the whole text, or its start when it ends with "…"
  };
  std::vector<Case> cases;
  // The shared pictures carry no wording, so their text stays empty.
  for (auto& bad : testing::bad_pictures()) cases.push_back({bad.name, bad.bytes, {}, bad.fault, ""});
  const std::string jpeg = testing::jpeg_picture(32, 32);
  // Some rows fix the order of checks: the 6 MB row is no valid PNG yet must be refused for its
  // size, and the 40000×40000 row for its pixels although its data are too short. In the thumbnail
  // row an APP1 segment of length 6 holds two end markers, while the real picture loses its last
  // 28 bytes, so finding FF D9 somewhere must not count as a complete file.
  cases.insert(cases.end(), {
      {"empty", "", {}, PictureFault::Empty, "Görsel dosyası boş"},
      {"text", "hello", {}, PictureFault::NotPicture, "Dosya bir görsel değil; PNG, JPEG ya da WebP olmalı"},
      {"GIF where it is not taken", read_text(fixture("picture.gif")), {}, PictureFault::NotPicture, ""},
      {"text where GIF is taken", "hello", {.gif = true}, PictureFault::NotPicture,
       "Dosya bir görsel değil; PNG, JPEG, WebP ya da GIF olmalı"},
      {"GIF without its trailer", read_text(fixture("picture.gif")).substr(0, 40), {.gif = true}, PictureFault::Broken,
       "Görsel bozuk ya da eksik; GIF dosyası sonuna kadar okunamadı"},
      {"PNG cut before its end", testing::png_picture(64, 64).substr(0, 200), {}, PictureFault::Broken,
       "Görsel bozuk ya da eksik; PNG dosyası sonuna kadar okunamadı"},
      {"JPEG cut in its data", read_text(fixture("cut.jpg")), {}, PictureFault::Broken, ""},
      {"JPEG whose end is in an embedded thumbnail only",
       std::string("\xff\xd8\xff\xe1\x00\x06\xff\xd9\xff\xd9", 10) + jpeg.substr(2, jpeg.size() - 30), {},
       PictureFault::Broken, ""},
      {"WebP cut off", read_text(fixture("plain.webp")).substr(0, 60), {}, PictureFault::Broken, ""},
      {"20×20 icon", testing::png_picture(20, 20), {.min_side = 256}, PictureFault::TooSmall,
       "Görsel çok küçük (20×20 piksel); en az 256×256 piksel olmalı"},
      {"255 px high", testing::png_picture(400, 255), {.min_side = 256}, PictureFault::TooSmall, ""},
      {"6 MB over 5 MB", "\x89PNG" + std::string(6 << 20, 'x'), {.max_bytes = 5 << 20}, PictureFault::TooLarge,
       "Görsel çok büyük (6.0 MB); en fazla 5 MB olabilir"},
      {"40000×40000 declared", png_declaring(40000, 40000), {}, PictureFault::TooManyPixels,
       "Görsel çok büyük (40000×40000 piksel); çözmek için 6104 MB gerekir, sınır 512 MB"},
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = check_picture(c.bytes, c.limits);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().fault, c.fault) << info.error().text;
    if (c.text.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so three are cut to leave the start to compare.
      EXPECT_TRUE(info.error().text.starts_with(c.text.substr(0, c.text.size() - 3))) << info.error().text;
    } else if (!c.text.empty()) {
      EXPECT_EQ(info.error().text, c.text);
    }
  }
}

TEST(PictureCheck, FilesAreReadOnlyWhenRegularAndWithinTheLimit) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarn-picture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  testing::write_text(dir / "icon.png", testing::png_picture(300, 300));
  EXPECT_EQ(check_picture_file(dir / "icon.png", {.min_side = 256})->width, 300);
  // A file far over the limit is refused from its size (sparse: no disk used).
  testing::write_text(dir / "huge.jpg", "x");
  fs::resize_file(dir / "huge.jpg", 400u << 20);
  // The one real byte is not a picture, so getting the size message shows that the size is judged
  // before the content.
  auto huge = check_picture_file(dir / "huge.jpg", {.max_bytes = 5 << 20});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "Görsel çok büyük (400.0 MB); en fazla 5 MB olabilir");
  // A directory and a missing path give the same fault, so callers need not tell them apart.
  for (const fs::path& odd : {dir, dir / "missing.png"}) {
    auto refused = check_picture_file(odd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, PictureFault::Unreadable);
    EXPECT_TRUE(refused.error().text.starts_with("Görsel okunamadı: ")) << refused.error().text;
  }
  fs::remove_all(dir);
}

// The picture libraries are reached through this module only.
TEST(ImageModule, NoOtherModuleCallsThePictureLibraries) {
  const fs::path src = fs::path(TARN_DESKTOP_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = entry.path().lexically_relative(src);
    // The only exemption. The module's own header is scanned like the rest, so the libraries'
    // types cannot leak out through it.
    if (rel == "exports/image.cpp") continue;
    const std::string text = read_text(entry.path());
    // These are beginnings of include paths: "webp/" covers every header in that directory, and
    // "stb_image" also its sibling headers whose names start the same way.
    for (const char* name : {"webp/", "stb_image"})
      for (const char* open : {"#include <", "#include \""})
        EXPECT_EQ(text.find(std::string(open) + name), std::string::npos) << rel << " includes " << name;
  }
}

}  // namespace
}  // namespace tarn
