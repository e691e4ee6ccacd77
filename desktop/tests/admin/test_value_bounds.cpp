// The bounds of sizes, polygon counts and the name's length at every door a
// product's values come in by: the edit form's save, the upload form's
// command and the bulk manifest. Each refuses the same out-of-range values
// with the same Turkish text, a fractional polygon count included, and
// stores nothing. (The quote's unit price bound is in the quote checks'
// table.)
#include "support/admin_harness.hpp"
#include "support/zip_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;

const std::string kPoly = "Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı";
const std::string kName = "Ürün adı en fazla 160 karakter olabilir";

// A name of `n` characters, Turkish letters of two bytes each among them:
// the bound counts characters, not bytes.
std::string name_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i % 2 ? "ş" : "K";
  return s;
}

struct Case {
  const char* key;
  OJson value;
  std::string text;  // empty: accepted
};

// The values are written as JSON text so that 1.5 stays a fraction and
// 99999999999999 a whole number on their way through every reader.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"w_cm", OJson::parse("1e15"), "Genişlik 0,1 ile 10.000 cm arasında olmalı"},
      {"d_cm", OJson::parse("0.05"), "Derinlik 0,1 ile 10.000 cm arasında olmalı"},
      {"h_cm", OJson::parse("1e12"), "Yükseklik 0,1 ile 10.000 cm arasında olmalı"},
      {"poly_count", OJson::parse("99999999999999"), kPoly},
      {"poly_count", OJson::parse("1.5"), kPoly},
      {"poly_count", OJson::parse("1e30"), kPoly},
      {"w_cm", OJson::parse("10000"), ""},
      {"d_cm", OJson::parse("0.1"), ""},
      {"name", OJson(name_of(161)), kName},
      {"name", OJson(name_of(160)), ""},
      {"poly_count", OJson::parse("100000000"), ""},
  };
  return all;
}

class ValueBounds : public testing::AdminBackend {
 protected:
  // An armchair of the brand, with `extra` fields set; its stored row.
  OJson seed_chair(const std::string& sku, const OJson& extra = OJson::object()) {
    OJson row{{"brand_id", brand_id()}, {"sku", sku},          {"name", "Koltuk"},      {"collection", ""},
              {"category", "Oturma"},   {"w_cm", 90},          {"d_cm", 80},            {"h_cm", 75},
              {"materials", {"Meşe"}},  {"colors", {"Siyah"}}, {"thumbnail_path", ""},  {"version", "1"},
              {"is_active", true},      {"is_draft", false}};
    row.update(extra);
    return seed("products", OJson::array({row}))[0];
  }
  // The edit form's fields as the chair holds them, no polygon count.
  static OJson chair_form() {
    return OJson{{"name", "Koltuk"}, {"collection", ""},  {"category", "Oturma"}, {"w_cm", 90},
                 {"d_cm", 80},       {"h_cm", 75},        {"materials", {"Meşe"}}, {"colors", {"Siyah"}},
                 {"version", "1"},   {"poly_count", nullptr}};
  }
};

TEST_F(ValueBounds, TheEditFormsSaveRefusesValuesOutOfBounds) {
  const OJson row = seed_chair("AC-KLT-0001");
  for (const auto& c : cases()) {
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.value.dump()));
    OJson form = chair_form();
    form[c.key] = c.value;
    auto r = call("admin_update_product", OJson{{"brand", "acme"}, {"productId", row["id"]}, {"form", form}});
    if (c.text.empty()) {
      EXPECT_TRUE(r.ok) << r.text;
      continue;
    }
    EXPECT_EQ(r.text, c.text);
  }
  // Only the accepted values reached the row.
  const OJson stored = select("products", OJson{{"id", row["id"]}})[0];
  EXPECT_EQ(stored["w_cm"], 90);
  EXPECT_EQ(stored["poly_count"], 100000000);
}

// A count of 0 or below is refused like a fraction, and the stored count
// stays.
TEST_F(ValueBounds, TheEditFormsSaveRefusesAPolygonCountOfZero) {
  const OJson row = seed_chair("AC-KLT-0003", OJson{{"poly_count", 120000}});
  for (const char* count : {"0", "-5", "1.5"}) {
    SCOPED_TRACE(count);
    OJson form = chair_form();
    form["poly_count"] = OJson::parse(count);
    auto r = call("admin_update_product", OJson{{"brand", "acme"}, {"productId", row["id"]}, {"form", form}});
    EXPECT_EQ(r.text, kPoly);
  }
  EXPECT_EQ(select("products", OJson{{"id", row["id"]}})[0]["poly_count"], 120000);
}

TEST_F(ValueBounds, TheUploadFormsCommandRefusesThemBeforeThePackageIsOpened) {
  const fs::path package = home() / "paket.zip";
  testing::write_zip(package, {{"a_corona.max", "m"}, {"front.png", "p"}});
  for (const auto& c : cases()) {
    if (c.text.empty()) continue;
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.value.dump()));
    OJson form{{"sku", "AC-KLT-0002"}, {"name", "Koltuk"},       {"collection", ""},      {"category", "Oturma"},
               {"w_cm", 90},           {"d_cm", 80},             {"h_cm", 75},            {"materials", {"oak"}},
               {"colors", {"brown"}},  {"version", "1"},         {"models", {{"a_corona.max", "corona"}}}};
    form[c.key] = c.value;
    auto r = call("admin_upload_zip", OJson{{"brand", "acme"}, {"zipPath", package.string()}, {"form", form}});
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_TRUE(select("products", OJson{{"sku", "AC-KLT-0002"}}).empty());
}

TEST_F(ValueBounds, TheManifestMarksTheRowOfEachValueOutOfBounds) {
  const fs::path dir = home() / "toplu";
  fs::create_directories(dir);
  OJson products = OJson::array();
  std::vector<std::string> skus;
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const std::string sku = fmt::format("AC-KLT-{:04}", i + 10);
    skus.push_back(sku);
    testing::write_zip(dir / (sku + ".zip"), {{"a_corona.max", "m"}, {"front.png", "p"}, {"maps/wood.jpg", "t"}});
    OJson entry{{"zip", sku + ".zip"}, {"name", "Koltuk"}, {"category", "Oturma"}, {"w_cm", 90}, {"d_cm", 80},
                {"h_cm", 75},          {"materials", {"oak"}}, {"colors", {"brown"}}, {"poly_count", 1000}};
    entry[cases()[i].key] = cases()[i].value;
    products.push_back(entry);
  }
  testing::write_text(dir / "manifest.json", OJson{{"brand", "acme"}, {"products", products}}.dump());
  auto r = call("admin_bulk_scan", OJson{{"brand", "acme"}, {"folder", dir.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["items"].size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const auto& c = cases()[i];
    const OJson& item = r.value["items"][i];
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.value.dump()));
    ASSERT_EQ(item["sku"], skus[i]);
    if (c.text.empty()) {
      EXPECT_EQ(item["status"], "ready") << item.dump();
      continue;
    }
    EXPECT_EQ(item["status"], "error");
    EXPECT_TRUE(item["form"].is_null());
    ASSERT_EQ(item["problems"].size(), 1u) << item.dump();
    // A fraction is named with what was written.
    EXPECT_TRUE(item["problems"][0].get<std::string>().starts_with(c.text)) << item["problems"][0];
  }
}

}  // namespace
}  // namespace tarn
