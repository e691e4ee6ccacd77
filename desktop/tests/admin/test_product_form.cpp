// The product form check and the file-name rules of the imports.
#include "admin/product_form.hpp"
#include "support/accounts_support.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// Exercises the product form from JSON text through decoding to the rule check, then the pure
// functions that judge SKUs and file names. Every rule case starts from one complete form that
// passes, and changes it so that a chosen rule is the first to fail. The check is tested as a step
// that also rewrites the form, since accepted materials and colours come back as their listed
// labels. The last test sends seeded catalogue rows down the same path of SKU rule, decoding and
// check, so a tightened rule can fail there as well as in the tables.
ProductForm complete_form() {
  auto form = record::decode_text<ProductForm>(R"({
    "sku": "QXL-KNP-0088", "name": "Koltuk", "category": "Oturma", "w_cm": 90, "d_cm": 80.5, "h_cm": 75,
    "materials": ["oak", "MEŞE"], "colors": ["brown"], "poly_count": 1200, "unknown_key": 1})");
  EXPECT_TRUE(form) << form.error();
  return *form;
}

TEST(ProductForm, TheCheckGivesTheFirstFailingRule) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ProductForm&);
    const char* error;  // null: passes
  };
  const std::vector<Case> cases = {
      {"complete", [](ProductForm&) {}, nullptr},
      {"lower-case SKU", [](ProductForm& f) { f.sku = "qxl-knp-0088"; },
       "SKU biçimi geçersiz: qxl-knp-0088 — beklenen MARKA-KATEGORİ-XXXX (örn. QXL-KNP-0088)"},
      {"no width", [](ProductForm& f) { f.w_cm.reset(); }, "zorunlu alanlar boş: genişlik"},
      {"blank name, no colours", [](ProductForm& f) { f.name = "  "; f.colors = std::vector<std::string>{}; },
       "zorunlu alanlar boş: ad, renk"},
      {"width 0", [](ProductForm& f) { f.w_cm = 0; }, "genişlik sıfırdan büyük olmalı"},
      {"negative height", [](ProductForm& f) { f.h_cm = -1; }, "yükseklik sıfırdan büyük olmalı"},
      {"poly count 0", [](ProductForm& f) { f.poly_count = 0; }, "poligon sayısı sıfırdan büyük olmalı"},
      {"unknown material", [](ProductForm& f) { f.materials = std::vector<std::string>{"kristal taş"}; },
       "Materyali hazır listeden seçin: kristal taş"},
      {"unknown colour", [](ProductForm& f) { f.colors = std::vector<std::string>{"gökkuşağı"}; },
       "Rengi hazır listeden seçin: gökkuşağı"},
      // A draft needs only its SKU; empty colours still go through the
      // colour check, empty materials do not reach the material check.
      {"draft with a SKU only",
       [](ProductForm& f) {
         // Starting from an empty form drops all that complete_form() filled in. The two lists are
         // then set but empty, which differs from the case below, where they stay unset.
         f = ProductForm{};
         f.sku = "QXL-KNP-0088";
         f.draft_ok = true;
         f.materials = std::vector<std::string>{};
         f.colors = std::vector<std::string>{};
       },
       nullptr},
      {"not a draft with a SKU only",
       [](ProductForm& f) {
         f = ProductForm{};
         f.sku = "QXL-KNP-0088";
       },
       "zorunlu alanlar boş: ad, kategori, genişlik, derinlik, yükseklik, materyal, renk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own form, because both the change and the check may alter it.
    ProductForm form = complete_form();
    c.change(form);
    auto checked = validate_product_form(form);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // The whole text is compared, so the order of the missing fields is fixed too: a blank name
      // and empty colours must read "ad, renk".
      EXPECT_EQ(checked.error(), c.error);
    }
  }
  ProductForm form = complete_form();
  // The check works on the form in place: "oak" and "MEŞE" both turn into "Meşe", leaving one
  // entry, and "brown" turns into "Kahverengi".
  ASSERT_TRUE(validate_product_form(form));
  EXPECT_EQ(*form.materials, (std::vector<std::string>{"Meşe"}));  // labels, repeats dropped
  EXPECT_EQ(*form.colors, (std::vector<std::string>{"Kahverengi"}));
}

TEST(ProductForm, TheReaderTakesNullAsNoneAndRefusesFractionalCounts) {
  auto form = record::decode_text<ProductForm>(R"({"sku":"AB-CD-123","models":null,"images":null,"draft_ok":null})");
  ASSERT_TRUE(form) << form.error();
  EXPECT_TRUE(form->model_renderers().empty());
  EXPECT_TRUE(form->outside_images().empty());
  EXPECT_FALSE(form->allows_draft());
  // These two fail while decoding, before any rule check: a count must be whole, and the SKU is
  // the one field the text above could not do without.
  EXPECT_FALSE(record::decode_text<ProductForm>(R"({"sku":"AB-CD-123","poly_count":12.5})"));
  EXPECT_FALSE(record::decode_text<ProductForm>(R"({"name":"no sku"})"));
}

TEST(ProductForm, FileNameRules) {
  for (const char* sku : {"QXL-KNP-0088", "AB-12-123", "ABCDE-Z9-12345"}) EXPECT_TRUE(is_valid_sku(sku)) << sku;
  // Each sample breaks the pattern in its own way: lower case, two final digits, a fourth part, a
  // one-letter first part, a letter among the final digits, no dashes, nothing at all.
  for (const char* sku : {"qxl-knp-0088", "QXL-KNP-88", "QXL-KNP-0088-B", "Q-KNP-0088", "QXL-KNP-008A", "QXLKNP0088", ""})
    EXPECT_FALSE(is_valid_sku(sku)) << sku;

  using Opt = std::optional<std::string>;
  const std::vector<std::pair<const char*, Opt>> names = {
      {"V-Ray 6 Hotfix 2", "vray"}, {"vray6", "vray"}, {"VRay Next", "vray"}, {"Corona 12", "corona"},
      {"Arnold", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& [text, renderer] : names) EXPECT_EQ(renderer_from_name(text), renderer) << text;
  // A file name that holds both renderers is ambiguous and gives none, rather than the first
  // match.
  const std::vector<std::pair<const char*, Opt>> files = {
      {"Chair_V-Ray.max", "vray"}, {"chair-CORONA.max", "corona"}, {"chair_corona_vray.max", std::nullopt},
      {"chair.max", std::nullopt},
  };
  for (const auto& [name, renderer] : files) EXPECT_EQ(renderer_from_file_name(name), renderer) << name;

  // The result is what follows the innermost texture folder, subfolders and letter case kept:
  // "maps/textures/x.png" gives "x.png". A file merely called maps.jpg has no such folder.
  const std::vector<std::pair<const char*, Opt>> textures = {
      {"Chair/Maps/wood.jpg", "wood.jpg"},       {"a/textures/sub/x.png", "sub/x.png"},
      {"maps/textures/x.png", "x.png"},          {"maps.jpg", std::nullopt},
      {"model/chair.max", std::nullopt},         {"Texture/Map/A.JPG", "A.JPG"},
      // The Turkish names of a texture folder count as the English ones.
      {"Koltuk/Dokular/kumas.jpg", "kumas.jpg"}, {"doku/ahşap/a.png", "ahşap/a.png"},
      {"DOKULAR/x.png", "x.png"},                {"dokular.jpg", std::nullopt},
  };
  for (const auto& [path, rel] : textures) {
    std::string lower = path;
    // Lowering byte by byte keeps the length, so positions in both strings match. The cast is
    // needed because tolower is undefined for negative values, which bytes of letters like "ş" can
    // be as plain char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(texture_relative_path(path, lower), rel) << path;
  }

  // The kind is normalised, so "JPEG" gives "jpg", and a bare "jpg" without a dot has no extension
  // to read.
  const std::vector<std::pair<const char*, Opt>> kinds = {
      {"PHOTO.JPEG", "jpg"}, {"a.jpg", "jpg"}, {"b.PNG", "png"}, {"c.WebP", "webp"}, {"photo.gif", std::nullopt},
      {"jpg", std::nullopt},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(image_kind_from_name(name), kind) << name;
}

// The stand-in's demo catalogue passes the rules the program holds every
// product to: each SKU is of the form the upload and the bulk import
// accept, and each product's catalogue fields pass the form check.
class DemoCatalogue : public testing::AccountsTest {
 protected:
  void SetUp() override {
    // The flag has to be set before the base SetUp runs, so that it is in place during the set-up.
    seed_demo_ = true;
    AccountsTest::SetUp();
  }
};

TEST_F(DemoCatalogue, EveryProductPassesTheProductRules) {
  const OJson products = select("products");
  // Without a lower bound, an empty catalogue would pass the loop below without checking anything.
  ASSERT_GT(products.size(), 300u);
  for (const OJson& row : products) {
    const std::string sku = row["sku"].get<std::string>();
    EXPECT_TRUE(is_valid_sku(sku)) << sku;
    OJson fields = OJson::object();
    // Only the form's own fields are copied, and an absent one stays absent, so the check can
    // report it as missing.
    for (const char* key : {"sku", "name", "collection", "category", "subcategory", "w_cm", "d_cm", "h_cm", "materials",
                            "colors", "tags", "version", "poly_count"})
      if (row.contains(key)) fields[key] = row[key];
    auto form = record::decode_text<ProductForm>(fields.dump());
    ASSERT_TRUE(form) << sku << ": " << form.error();
    auto checked = validate_product_form(*form);
    EXPECT_TRUE(checked) << sku << ": " << (checked ? "" : checked.error());
  }
}

}  // namespace
}  // namespace tarn
