// The WebP conversion step of a product import, on small fixture pictures.
#include "admin/webp_convert.hpp"
#include "core/paths.hpp"
#include "exports/image.hpp"
#include "support/recording_handle.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Builds a path into the source tree by test area, "exports" or "admin" here. Tests copy the file
// with put() before converting, so the fixtures themselves stay unchanged.
fs::path fixture(std::string_view area, std::string_view name) {
  return fs::path(TARN_DESKTOP_SOURCE_DIR) / "tests" / area / "fixtures" / name;
}

class WebpConvert : public testing::TempHome {
 protected:
  // The app folders are made after the base has set up the temporary home, because the conversion
  // writes to the log that log_text() reads.
  void SetUp() override {
    TempHome::SetUp();
    ::setenv("KAVO_LOCAL_TEST", "1", 1);
    ASSERT_TRUE(ensure_app_dirs());
  }
  fs::path work() { return home() / "upload"; }
  // A copy of a fixture inside the extraction folder.
  fs::path put(const fs::path& from, const std::string& name) {
    fs::create_directories(work());
    fs::copy_file(from, work() / name, fs::copy_options::overwrite_existing);
    return work() / name;
  }
  // The size is read from disk at this moment, so the file must exist before its item is made.
  static UploadItem item(const fs::path& local, std::string key, std::string bucket) {
    return UploadItem{local, std::move(key), std::move(bucket), fs::file_size(local)};
  }
  // Sorted because a directory iterator promises no order. A missing _webp folder gives an empty
  // list, the same as an empty one.
  std::vector<std::string> webp_files() {
    std::vector<std::string> out;
    if (fs::exists(work() / "_webp"))
      for (const auto& e : fs::directory_iterator(work() / "_webp")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
  testing::RecordingHandle handle;
};

TEST_F(WebpConvert, EachPictureIsConvertedOnceWithAnEventBeforeIt) {
  const fs::path photo = put(fixture("exports", "photo.jpg"), "photo.jpg");
  const fs::path alpha = put(fixture("exports", "alpha.png"), "alpha.png");
  // The bytes FF FE are not valid UTF-8, so the stem cannot appear in the output name; "img" takes
  // its place below.
  const fs::path odd = put(fixture("exports", "png-inside.jpg"), "\xff\xfe.jpg");  // a stem that is not text
  const fs::path webp = put(fixture("exports", "plain.webp"), "plain.webp");
  // Six items over four files. The photo appears three times, yet it is converted once and shared
  // by its thumbnail and its image.
  const std::vector<UploadItem> items = {
      item(photo, "acme/qxl.jpg", "models"),  // not a picture bucket: untouched
      item(photo, "acme/qxl.jpg", "thumbs"),
      item(photo, "acme/qxl/01.jpg", "images"),
      item(alpha, "acme/qxl/02.png", "images"),
      item(webp, "acme/qxl/03.WEBP", "images"),
      item(odd, "acme/qxl/noext", "images"),
  };
  auto out = convert_upload_images(&handle, work(), items);

  // Three files need converting: photo, alpha and odd. Each event precedes its conversion, so the
  // last one says 2 of 3 and none says 3 of 3.
  EXPECT_EQ(handle.events("admin-upload-progress"),
            (std::vector<std::string>{R"({"done":0,"phase":"convert","total":3})", R"({"done":1,"phase":"convert","total":3})",
                                      R"({"done":2,"phase":"convert","total":3})"}));
  // The number in front follows the order of conversion, which keeps equal stems apart.
  EXPECT_EQ(webp_files(), (std::vector<std::string>{"000-photo.webp", "001-alpha.webp", "002-img.webp"}));
  EXPECT_EQ(out.rewritten, 4u);  // the photo counts as thumbnail and as image 01
  ASSERT_EQ(out.items.size(), items.size());
  // A replaced picture's key gets the extension .webp, but a key without an extension stays as it
  // is. The models item and the picture that is already WebP keep both key and file.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"acme/qxl.jpg", "photo.jpg"},          {"acme/qxl.webp", "_webp/000-photo.webp"},
      {"acme/qxl/01.webp", "_webp/000-photo.webp"}, {"acme/qxl/02.webp", "_webp/001-alpha.webp"},
      {"acme/qxl/03.WEBP", "plain.webp"},       {"acme/qxl/noext", "_webp/002-img.webp"},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.items[i].key, expected[i].first);
    EXPECT_EQ(out.items[i].local_path, work() / expected[i].second);
    // The size must be that of the file now pointed to, not the one measured on the source.
    EXPECT_EQ(out.items[i].size, fs::file_size(out.items[i].local_path));
    EXPECT_EQ(out.items[i].bucket, items[i].bucket);
  }
  auto back = decode_image_file(work() / "_webp/001-alpha.webp");
  ASSERT_TRUE(back) << back.error();
  // Four channels show that the transparency survived, along with the 5×3 size.
  EXPECT_EQ((std::vector{back->width, back->height, back->channels}), (std::vector{5, 3, 4}));
}

TEST_F(WebpConvert, WhatDoesNotConvertOrPayKeepsItsSource) {
  const fs::path noise = put(fixture("admin", "noise.png"), "noise.png");  // its WebP is larger
  // 20000 pixels exceed the 16383 that WebP allows for a side, so this valid PNG cannot be
  // encoded.
  const fs::path wide = work() / "wide.png";
  write_text(wide, *encode_png(Image{20000, 1, 3, std::vector<std::uint8_t>(20000 * 3, 90)}));
  const fs::path text = work() / "not-a-picture.jpg";
  write_text(text, "hello");
  const std::vector<UploadItem> items = {item(noise, "acme/qxl/01.png", "images"), item(wide, "acme/qxl/02.png", "images"),
                                         item(text, "acme/qxl.jpg", "thumbs")};
  // Neither a failed conversion nor a larger result stops the run: each such item falls back to
  // its source.
  auto out = convert_upload_images(&handle, work(), items);

  EXPECT_EQ(out.rewritten, 0u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(out.items[i].local_path, items[i].local_path);
    EXPECT_EQ(out.items[i].key, items[i].key);
    EXPECT_EQ(out.items[i].size, items[i].size);
  }
  // The larger WebP of the noise picture must not stay behind in the folder.
  EXPECT_EQ(webp_files(), std::vector<std::string>{});
  // Events count attempts, so three are sent although no item was rewritten.
  EXPECT_EQ(handle.count("admin-upload-progress"), 3);
  // A larger result is logged as information, whereas a picture that could not be read or written
  // is an error with its reason.
  const std::string log = log_text();
  EXPECT_NE(log.find("[INFO] webp çıktısı kaynaktan büyük, özgün dosya korunuyor (" + noise.string() + ")"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR] webp'ye çevrilemedi, özgün dosya yüklenecek (" + wide.string() +
                     "): WebP yazılamadı: 20000×1 piksel; WebP en çok 16383×16383 piksel olabilir"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR] webp'ye çevrilemedi, özgün dosya yüklenecek (" + text.string() +
                     "): görsel okunamadı: görsel biçimi tanınmadı (PNG, JPEG ya da WebP değil)"),
            std::string::npos)
      << log;
}

TEST_F(WebpConvert, WebpPicturesOnlyNeedNothing) {
  const fs::path webp = put(fixture("exports", "plain.webp"), "plain.webp");
  // The second key is spelled .WebP, so the extension has to be recognised whatever its letter
  // case.
  const std::vector<UploadItem> items = {item(webp, "acme/qxl.webp", "thumbs"), item(webp, "acme/qxl/01.WebP", "images")};
  auto out = convert_upload_images(&handle, work(), items);
  EXPECT_EQ(out.rewritten, 0u);
  EXPECT_EQ(out.items[1].key, "acme/qxl/01.WebP");
  EXPECT_EQ(out.items[1].local_path, webp);
  // With nothing to convert, no progress is reported and the _webp folder is not even created.
  EXPECT_EQ(handle.all().size(), 0u);
  EXPECT_FALSE(fs::exists(work() / "_webp"));
}

}  // namespace
}  // namespace tarn
