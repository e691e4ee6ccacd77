// The upload plan of a product package and its static model checks, on
// small folders made for each case.
#include "admin/zip_plan.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// A real PNG, which picture() copies because the checks read product pictures. A file of zeros
// made by file() is reported as unreadable there.
fs::path picture_fixture() { return fs::path(TARN_DESKTOP_SOURCE_DIR) / "tests/exports/fixtures/alpha.png"; }

// A planned upload reduced to three strings, so that a whole plan can be compared with one ==. The
// size is left out here because plan() checks it for each item.
struct Planned {
  std::string bucket, key, local;  // local: below the working folder, or the outside path
  // Compares member by member. Vector equality built on it also fixes the order of the plan, not
  // just its contents.
  bool operator==(const Planned&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Planned.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Planned& p, std::ostream* os) { *os << p.bucket << ":" << p.key << "<-" << p.local; }

class ZipPlan : public testing::TempHome {
 protected:
  fs::path work() { return home() / "upload-qxl-knp-0088"; }
  // Files below the working folder, in the given (extraction) order.
  std::vector<fs::path> extract(const std::vector<std::string>& names) {
    // Each file holds the single byte "x", which is the size plan() later expects for everything
    // below the working folder.
    std::vector<fs::path> out;
    for (const auto& n : names) {
      write_text(work() / n, "x");
      out.push_back(work() / n);
    }
    return out;
  }
  // Extracts the named files, plans them and flattens the items. A refusal is passed on unchanged
  // so that tests can compare its text. The product code goes in with capitals, while the expected
  // keys carry it in lower case.
  Result<std::vector<Planned>> plan(const std::vector<std::string>& names, const std::map<std::string, std::string>& models,
                                    const std::vector<std::string>& outside = {}) {
    auto items = plan_zip_uploads(extract(names), work(), "acme", "QXL-KNP-0088", models, outside);
    if (!items) return fail(items.error());
    std::vector<Planned> out;
    for (const auto& i : *items) {
      // A purely textual comparison, so the file need not exist. With a working folder
      // /tmp/t/upload-qxl-knp-0088, /fotograflar/on.jpg becomes ../../../fotograflar/on.jpg, and
      // the leading dots mark it as outside.
      const std::string rel = i.local_path.lexically_relative(work()).generic_string();
      out.push_back({i.bucket, i.key, rel.starts_with("..") ? i.local_path.string() : rel});
      // Outside paths in these tests name files that are never created, hence size 0. This has to
      // be EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
      EXPECT_EQ(i.size, rel.starts_with("..") ? 0u : 1u) << i.key;
    }
    return out;
  }
};

// The key is the path below the working folder, so it fits only packages whose model lies at the
// top as chair.max.
const std::map<std::string, std::string> kCorona{{"chair.max", "corona"}};

TEST_F(ZipPlan, PackagesArePlannedModelsThumbnailImagesTextures) {
  // b.jpg is given before A.png, yet A.png becomes image 01, so images are numbered by name and
  // not by extraction order. chair.skp and notes.txt get no item and cause no error.
  auto two = plan({"Model_Corona.max", "b.jpg", "A.png", "maps/wood.jpg", "c.webp", "Model_VRay.max", "chair.skp", "notes.txt"},
                  {{"Model_Corona.max", "corona"}, {"Model_VRay.max", "vray"}});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*two, (std::vector<Planned>{
                      {"models", "acme/qxl-knp-0088_corona.max", "Model_Corona.max"},
                      {"models", "acme/qxl-knp-0088_vray.max", "Model_VRay.max"},
                      {"thumbs", "acme/qxl-knp-0088.png", "A.png"},  // the first image, uploaded twice
                      {"images", "acme/qxl-knp-0088/01.png", "A.png"},
                      {"images", "acme/qxl-knp-0088/02.jpg", "b.jpg"},
                      {"images", "acme/qxl-knp-0088/03.webp", "c.webp"},
                      {"textures", "acme/qxl-knp-0088/wood.jpg", "maps/wood.jpg"},
                  }));

  fs::remove_all(work());
  // The thumbnail name is matched whatever its case, and the extension is lowered in the key. A
  // picture chosen by name is left out of the images, unlike the first image standing in for a
  // missing thumbnail above.
  auto thumb = plan({"chair.max", "01.png", "Thumb.JPG"}, kCorona);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(*thumb, (std::vector<Planned>{{"models", "acme/qxl-knp-0088_corona.max", "chair.max"},
                                          {"thumbs", "acme/qxl-knp-0088.jpg", "Thumb.JPG"},
                                          {"images", "acme/qxl-knp-0088/01.png", "01.png"}}));

  // Textures under a Turkish folder are textures, not the first picture
  // and the thumbnail.
  fs::remove_all(work());
  // kumas.jpg comes before on.png both in the list and by name, so it would take image 01 if its
  // folder were not recognised.
  auto turkish = plan({"chair.max", "Dokular/kumas.jpg", "on.png", "doku/ahsap.png"}, kCorona);
  ASSERT_TRUE(turkish) << turkish.error();
  EXPECT_EQ(*turkish, (std::vector<Planned>{{"models", "acme/qxl-knp-0088_corona.max", "chair.max"},
                                            {"thumbs", "acme/qxl-knp-0088.png", "on.png"},
                                            {"images", "acme/qxl-knp-0088/01.png", "on.png"},
                                            {"textures", "acme/qxl-knp-0088/kumas.jpg", "Dokular/kumas.jpg"},
                                            {"textures", "acme/qxl-knp-0088/ahsap.png", "doku/ahsap.png"}}));
}

TEST_F(ZipPlan, OutsideImagesMakeTheLooseFilesTextures) {
  const std::vector<std::string> outside = {"/fotograflar/on.jpg", "/fotograflar/Thumbnail.png"};
  // front.png would be a product image without the outside ones. Files in maps come first, then
  // the loose ones in extraction order. Keys drop the model's own folder, so model/leather.jpg
  // becomes leather.jpg, but other/x.png lies beside that folder and keeps its path.
  auto planned = plan({"model/chair.max", "model/leather.jpg", "model/readme.txt", "model/maps/wood.jpg", "other/x.png",
                       "model/chair.skp", "model/front.png"},
                      {{"model/chair.max", "vray"}}, outside);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(*planned, (std::vector<Planned>{
                          {"models", "acme/qxl-knp-0088_vray.max", "model/chair.max"},
                          {"thumbs", "acme/qxl-knp-0088.png", "/fotograflar/Thumbnail.png"},
                          {"images", "acme/qxl-knp-0088/01.jpg", "/fotograflar/on.jpg"},
                          {"textures", "acme/qxl-knp-0088/wood.jpg", "model/maps/wood.jpg"},
                          {"textures", "acme/qxl-knp-0088/leather.jpg", "model/leather.jpg"},
                          {"textures", "acme/qxl-knp-0088/other/x.png", "other/x.png"},
                          {"textures", "acme/qxl-knp-0088/front.png", "model/front.png"},
                      }));
}

TEST_F(ZipPlan, RefusalsComeInTheirOrder) {
  std::vector<std::string> ten, eleven;
  for (int i = 1; i <= 11; ++i) (i <= 10 ? ten : eleven).push_back(fmt::format("img{:02}.jpg", i));
  // Must run before the thumbnail and model are added to ten, or eleven would receive them too. It
  // ends up with img01 to img11.
  eleven.insert(eleven.begin(), ten.begin(), ten.end());
  ten.push_back("thumb.png");  // not counted among the images
  ten.push_back("chair.max");
  eleven.push_back("chair.max");

  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::map<std::string, std::string> models;
    std::vector<std::string> outside;
    const char* error;  // null: planned
  };
  // Several rows break more than one rule, which pins the order of the checks. The first has
  // neither a model nor a valid outside image, and the image is reported. In "three models" two
  // files also lack a renderer, but the count is reported.
  const std::vector<Case> cases = {
      {"no model, bad outside image", {"a.jpg"}, {}, {"/x/photo.gif"}, "ürün görseli webp/jpg/png olmalı: /x/photo.gif"},
      {"no model", {"a.jpg"}, {}, {}, "ZIP içinde .max dosyası yok"},
      {"three models", {"a.max", "b.max", "chair.max", "a.jpg"}, kCorona, {},
       "ZIP içinde en fazla iki .max olabilir (Corona ve V-Ray)"},
      {"no renderer", {"chair.max", "a.jpg"}, {{"other.max", "corona"}}, {}, "chair.max için renderer seçin (Corona / V-Ray)"},
      {"capital renderer", {"chair.max", "a.jpg"}, {{"chair.max", "Corona"}}, {}, "chair.max: renderer geçersiz"},
      {"same renderer", {"a.max", "chair.max", "a.jpg"}, {{"a.max", "corona"}, {"chair.max", "corona"}}, {},
       "İki model aynı renderer'a atanamaz"},
      {"only a thumbnail", {"chair.max", "thumb.jpg"}, kCorona, {}, "ZIP içinde en az bir ürün görseli olmalı (webp/jpg/png)"},
      {"ten and a thumbnail", ten, kCorona, {}, nullptr},
      {"eleven", eleven, kCorona, {}, "en fazla 10 görsel yüklenebilir — ZIP'te 11 tane var"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work());
    auto planned = plan(c.files, c.models, c.outside);
    if (!c.error) {
      ASSERT_TRUE(planned) << planned.error();
      EXPECT_EQ(std::count_if(planned->begin(), planned->end(), [](const Planned& p) { return p.bucket == "images"; }), 10);
      // Item 0 is the model, so the thumbnail is at index 1, ahead of the ten images.
      EXPECT_EQ(planned->at(1).local, "thumb.png");
    } else {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error(), c.error);
    }
  }
}

// ---- static checks --------------------------------------------------------------------

class StaticChecks : public testing::TempHome {
 protected:
  // A file of `size` bytes (sparse: no disk space is used).
  UploadItem file(const std::string& bucket, const std::string& name, std::uint64_t size) {
    const fs::path p = home() / bucket / name;
    // The file has to exist first, because resize_file throws on a missing path. The bytes it adds
    // read as zeros.
    write_text(p, "");
    fs::resize_file(p, size);
    return UploadItem{p, "acme/" + name, bucket, size};
  }
  UploadItem picture(const std::string& bucket, const std::string& name) {
    const fs::path p = home() / bucket / name;
    // copy_file does not create missing parent folders.
    fs::create_directories(p.parent_path());
    fs::copy_file(picture_fixture(), p, fs::copy_options::overwrite_existing);
    return UploadItem{p, "acme/" + name, bucket, fs::file_size(p)};
  }
  // Keeps the order of the checks, for cases where the codes matter and the message texts do not.
  static std::vector<std::string> codes(const StaticCheckResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.checks) out.push_back(c.code);
    return out;
  }
};

TEST_F(StaticChecks, ChecksStatusesAndScores) {
  ProductForm complete;
  complete.poly_count = 1200;
  complete.w_cm = 90;
  const auto model = file("models", "m.max", 1'073'741'824);  // exactly 1 GiB passes
  const auto image = picture("images", "01.png");
  const auto thumb = picture("thumbs", "t.png");
  // Ten zero bytes are enough for a texture: it must not be empty, but its content is not judged
  // as a picture's is.
  const auto texture = file("textures", "a/Wood.jpg", 10);

  auto healthy = run_static_checks({model, thumb, image, texture}, complete, home());
  EXPECT_TRUE(healthy.checks.empty());
  EXPECT_EQ(healthy.status, "healthy");
  EXPECT_EQ(healthy.score, 100);

  ProductForm no_poly = complete;
  no_poly.poly_count.reset();
  // One byte above the limit turns the model into a warning. The three warnings together cost 25
  // points and do not block.
  auto warned = run_static_checks({file("models", "big.max", 1'073'741'825), thumb, image}, no_poly, home());
  EXPECT_EQ(codes(warned), (std::vector<std::string>{"model_large", "texture_none", "polygon_unknown"}));
  EXPECT_EQ(warned.status, "warning");
  EXPECT_EQ(warned.score, 75);

  ProductForm bad_size = complete;
  bad_size.w_cm.reset();
  bad_size.d_cm = 0;
  bad_size.h_cm = -2;
  const auto broken = file("thumbs", "broken.jpg", 3);
  // An empty model counts as missing, and a thumbnail does not stand in for a product image. The
  // three textures share the name wood.jpg once case is ignored, and each one after the first
  // gives a warning, hence two. They lie in separate folders, so they also stay distinct on a file
  // system that ignores case.
  auto blocked = run_static_checks(
      {file("models", "empty.max", 0), broken, texture, file("textures", "b/wood.JPG", 0), file("textures", "c/WOOD.jpg", 4)},
      bad_size, home());
  EXPECT_EQ(blocked.status, "blocked");
  EXPECT_EQ(blocked.score, 0);
  // Comparing the whole text fixes order, wording and severity together. The zero depth and the
  // negative height give a single dimensions entry.
  EXPECT_EQ(static_checks_json(blocked.checks).dump(),
            R"([{"code":"model_missing","message":".max dosyası boş veya eksik","severity":"blocker"},)"
            R"({"code":"image_missing","message":"Ürün görseli yok","severity":"blocker"},)"
            R"({"code":"image_invalid","message":"Görsel okunamadı: thumbs/broken.jpg","severity":"blocker"},)"
            R"({"code":"texture_empty","message":"Doku dosyası boş: acme/b/wood.JPG","severity":"blocker"},)"
            R"({"code":"texture_name_duplicate","message":"Aynı dosya adı birden çok dokuda var: wood.jpg","severity":"warning"},)"
            R"({"code":"texture_name_duplicate","message":"Aynı dosya adı birden çok dokuda var: wood.jpg","severity":"warning"},)"
            R"({"code":"dimensions_invalid","message":"Ölçüler geçersiz","severity":"blocker"}])");

  // No model item at all, and no dimensions given: only the model is missing.
  auto no_model = run_static_checks({thumb, image, texture}, complete, home());
  EXPECT_EQ(codes(no_model), (std::vector<std::string>{"model_missing"}));
  ProductForm no_sizes;
  no_sizes.poly_count = 1;
  // Unset sizes are accepted, whereas a given size of zero or less is refused.
  EXPECT_TRUE(run_static_checks({model, thumb, image, texture}, no_sizes, home()).checks.empty());

  // A picture planned as the thumbnail and as image 01 is judged once and
  // named once, by its path in the package; both its items stay back.
  const auto bad = file("images", "01.png", 3);
  // The copy keeps local_path, and this shared path is what lets the two items be judged as one
  // picture.
  UploadItem bad_thumb = bad;
  bad_thumb.key = "acme/x.png";
  bad_thumb.bucket = "thumbs";
  int judged = 0;
  // The callback takes the place of the real picture reading, and false means unreadable. The
  // texture is not passed to it, or the count would be above one.
  auto once = run_static_checks({model, bad_thumb, bad, texture}, complete, home(), [&](const UploadItem&) {
    ++judged;
    return false;
  });
  EXPECT_EQ(judged, 1);
  EXPECT_EQ(static_checks_json(once.checks).dump(),
            R"([{"code":"image_invalid","message":"Görsel okunamadı: images/01.png","severity":"blocker"}])");
  // These are upload keys in item order, so the thumbnail's comes first although the message names
  // the file only once.
  EXPECT_EQ(once.unreadable_pictures, (std::vector<std::string>{"acme/x.png", "acme/01.png"}));
}

}  // namespace
}  // namespace tarn
