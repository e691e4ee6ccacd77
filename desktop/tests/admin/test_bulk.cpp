// The bulk import through the dispatcher against the stand-in: the folder
// scan with its manifest and the existing-products read, the manifest
// reader's positions, the manifest template, and the SketchUp models of a
// folder.
#include "admin/bulk.hpp"
#include "exports/image.hpp"
#include "plugins/zip_archive.hpp"
#include "support/admin_harness.hpp"
#include "support/zip_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ZipItem;

// A sound package: one Corona scene, a picture and a texture.
const std::vector<ZipItem> kSound = {{"a_corona.max", "m"}, {"front.png", "p"}, {"maps/wood.jpg", "t"}};

class Bulk : public testing::AdminBackend {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path dir = home() / name;
    fs::create_directories(dir);
    return dir;
  }
  void zip(const fs::path& path, const std::vector<ZipItem>& items = kSound) {
    fs::create_directories(path.parent_path());
    testing::write_zip(path, items);
  }
  // A product stored as a draft, published, or removed (`active` false and
  // not a draft: archived).
  void seed_product(const std::string& brand, const std::string& sku, bool draft, bool active = true) {
    seed("products", OJson::array({OJson{{"brand_id", brand},
                                         {"sku", sku},
                                         {"name", "Ürün " + sku},
                                         {"collection", ""},
                                         {"thumbnail_path", ""},
                                         {"version", "1"},
                                         {"is_active", !draft && active},
                                         {"is_draft", draft}}}));
  }
  testing::CmdReply scan(const fs::path& dir) {
    return call("admin_bulk_scan", OJson{{"brand", "acme"}, {"folder", dir.string()}});
  }
};

TEST_F(Bulk, TheFixtureFolderScansIntoItsRowsAndRetriesTheExistingReadOnce) {
  const fs::path dir = folder("bulk");
  zip(dir / "QXL-KNP-0001.zip");
  zip(dir / "sub" / "qxl-knp-0002.zip", {{"chair.max", "m"}, {"thumb.png", "p"}});  // single scene, no texture
  zip(dir / "QXL-KNP-0003.zip");
  zip(dir / "QXL-KNP-0004.zip");
  zip(dir / "QXL-KNP-0005.zip");
  zip(dir / "QXL-KNP-0011.zip");
  zip(dir / "a" / "QXL-KNP-0006.zip");
  zip(dir / "b" / "qxl-knp-0006.zip");
  zip(dir / ".hidden" / "QXL-KNP-0007.zip");
  zip(dir / "sub" / "deep" / "QXL-KNP-0008.zip");
  zip(dir / ".QXL-KNP-0009.zip");
  testing::write_text(dir / "manifest.json", R"({
  "brand": "ACME",
  "products": [
    {"zip": "QXL-KNP-0001.zip", "sku": " qxl-knp-0001 ", "name": "Koltuk", "collection": "Ada", "category": "Oturma",
     "w_cm": 90, "d_cm": 80.5, "h_cm": 75, "materials": ["oak"], "colors": ["brown"], "poly_count": 1200,
     "models": null, "images": null, "note": "tamam"},
    {"zip": "QXL-KNP-0005.zip", "name": "Eski"},
    {"zip": ".\\QXL-KNP-0005.zip", "name": "Yeni"},
    {"zip": "yok/QXL-KNP-0010.zip", "sku": " qxl-knp-0001"}
  ]
})");
  const std::string other = add_brand("baska");
  seed_product(brand_id(), "QXL-KNP-0003", false);
  seed_product(brand_id(), "QXL-KNP-0004", true);
  seed_product(other, "QXL-KNP-0005", false);
  seed_product(brand_id(), "QXL-KNP-0011", false, false);
  fault({{"path", "/rest/v1/products"}, {"method", "GET"}, {"status", 401}, {"count", 1}});

  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(testing::keys_of(r.value), (std::vector<std::string>{"folder", "manifest_found", "items"}));
  EXPECT_EQ(r.value["folder"], dir.string());
  EXPECT_EQ(r.value["manifest_found"], true);

  struct Row {
    std::string zip, sku, status;
    std::vector<std::string> problems, warnings, missing;
    OJson existing;
  };
  const std::vector<std::string> all_missing = {"ad", "kategori", "genişlik", "derinlik", "yükseklik", "materyal", "renk"};
  const std::vector<std::string> plain = {"koleksiyonsuz yüklenecek", "poligon sayısı yok"};
  // A product of the brand keeps what it has stored where the manifest gives
  // nothing: its name, and its dimensions (the stand-in stores 0 for none,
  // which counts as given).
  const std::vector<std::string> named = {"kategori", "materyal", "renk"};
  const std::vector<Row> expected = {
      // Every row whose SKU the backend knows is checked, an error row too.
      // The repeated line is named by its place in the file.
      {"manifest.json #3", "QXL-KNP-0005", "error",
       {"manifest.json: .\\QXL-KNP-0005.zip iki kez yazılmış", "QXL-KNP-0005 SKU'su başka bir markada kayıtlı"}, {}, {}, nullptr},
      // The row of a ZIP that is not there names the SKU its entry gives; it
      // is no second ZIP of that SKU.
      {"yok/QXL-KNP-0010.zip", "QXL-KNP-0001", "error", {"ZIP klasörde yok"}, {}, {}, nullptr},
      {"QXL-KNP-0001.zip", "QXL-KNP-0001", "ready", {}, {}, {}, nullptr},
      {"QXL-KNP-0003.zip", "QXL-KNP-0003", "draft", {}, plain, named, "update"},
      {"QXL-KNP-0004.zip", "QXL-KNP-0004", "draft", {}, plain, named, "draft"},
      // The repeated line is no second ZIP of the SKU; the backend names
      // the other brand.
      {"QXL-KNP-0005.zip", "QXL-KNP-0005", "error",
       {"QXL-KNP-0005 SKU'su başka bir markada kayıtlı"},
       {"koleksiyonsuz yüklenecek", "poligon sayısı yok"},
       {"kategori", "genişlik", "derinlik", "yükseklik", "materyal", "renk"}, nullptr},
      // A product the administrator removed: the upload will bring it back.
      {"QXL-KNP-0011.zip", "QXL-KNP-0011", "draft", {}, plain, named, "archived"},
      {"a/QXL-KNP-0006.zip", "QXL-KNP-0006", "error", {"QXL-KNP-0006 SKU'su birden çok ZIP'te"}, plain, all_missing, nullptr},
      {"b/qxl-knp-0006.zip", "QXL-KNP-0006", "error", {"QXL-KNP-0006 SKU'su birden çok ZIP'te"}, plain, all_missing, nullptr},
      {"sub/qxl-knp-0002.zip", "QXL-KNP-0002", "draft", {},
       {"doku klasörü (textures/, maps/ ya da dokular/) yok — model dokusuz yüklenecek", "koleksiyonsuz yüklenecek", "poligon sayısı yok"},
       all_missing, nullptr},
  };
  const OJson& items = r.value["items"];
  ASSERT_EQ(items.size(), expected.size()) << items.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const OJson& it = items[i];
    SCOPED_TRACE(e.zip);
    EXPECT_EQ(testing::keys_of(it), (std::vector<std::string>{"zip", "zip_path", "sku", "status", "problems", "warnings",
                                                              "missing", "form", "existing", "health", "findings"}));
    EXPECT_EQ(it["zip"], e.zip);
    EXPECT_EQ(it["sku"], e.sku);
    EXPECT_EQ(it["status"], e.status);
    EXPECT_EQ(it["problems"], OJson(e.problems));
    EXPECT_EQ(it["warnings"], OJson(e.warnings));
    EXPECT_EQ(it["missing"], OJson(e.missing));
    EXPECT_EQ(it["existing"], e.existing);
    EXPECT_EQ(it["form"].is_null(), e.status == "error");
    EXPECT_EQ(it["zip_path"], i < 2 ? "" : (dir / e.zip).string());
  }
  EXPECT_EQ(items[2]["form"].dump(),
            R"({"sku":"QXL-KNP-0001","name":"Koltuk","collection":"Ada","category":"Oturma","subcategory":null,)"
            R"("w_cm":90.0,"d_cm":80.5,"h_cm":75.0,"materials":["Meşe"],"colors":["Kahverengi"],"tags":null,)"
            R"("version":null,"poly_count":1200,"models":{"a_corona.max":"corona"},"images":[],"draft_ok":true})");
  // The single scene without a renderer in its name takes the brand's default.
  EXPECT_EQ(items[9]["form"]["models"], OJson({{"chair.max", "corona"}}));

  EXPECT_EQ(requests("GET /rest/v1/products"), 2);  // one chunk, refused once with 401
  const std::string log = log_text();
  // The folder's ZIPs, not the manifest's rows without one.
  EXPECT_NE(log.find(fmt::format("toplu yükleme taraması: {} · 8 ZIP (acme)", dir.string())), std::string::npos) << log;
  EXPECT_NE(log.find("401 alındı, oturum zorla yenileniyor"), std::string::npos);
}

// What a row says its product will become is what the import makes of it:
// a row that updates a product is judged on the stored values together with
// the manifest's, as the import writes them (a field the manifest leaves
// empty keeps its stored value), and the labels the scan names missing are
// the ones the upload of that row reports.
TEST_F(Bulk, AnUpdateIsJudgedOnTheStoredValuesAsTheImportWritesThem) {
  const fs::path dir = folder("update");
  const std::string png = *encode_png(Image{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)});
  const std::vector<ZipItem> package = {{"a_corona.max", "m"}, {"01.png", png}, {"maps/wood.jpg", "t"}};
  for (const char* sku : {"QXL-KNP-0021", "QXL-KNP-0022", "QXL-KNP-0023", "QXL-KNP-0024"})
    zip(dir / fmt::format("{}.zip", sku), package);
  testing::write_text(dir / "manifest.json", R"({"products": [
    {"zip": "QXL-KNP-0021.zip", "name": "Yeni Koltuk", "h_cm": 100},
    {"zip": "QXL-KNP-0022.zip", "name": "Yeni Sehpa"},
    {"zip": "QXL-KNP-0023.zip", "w_cm": 40, "d_cm": 40, "h_cm": 45, "category": "Sehpa"},
    {"zip": "QXL-KNP-0024.zip", "name": "Yeni Ürün", "h_cm": 100}
  ]})");
  auto stored = [&](const std::string& sku, bool draft, OJson fields) {
    OJson row{{"brand_id", brand_id()}, {"sku", sku}, {"thumbnail_path", ""}, {"version", "1"},
              {"is_active", !draft},    {"is_draft", draft}};
    for (auto& [k, v] : fields.items()) row[k] = v;
    seed("products", OJson::array({row}));
  };
  const OJson complete{{"name", "Eski Koltuk"}, {"collection", "Ada"}, {"category", "Oturma"}, {"w_cm", 90},
                       {"d_cm", 80},           {"h_cm", 75},          {"materials", {"Meşe"}},  {"colors", {"Kahverengi"}},
                       {"poly_count", 1200}};
  OJson no_category = complete;
  no_category["category"] = "";
  OJson no_dimensions = complete;
  for (const char* k : {"category", "w_cm", "d_cm", "h_cm"}) no_dimensions[k] = nullptr;
  stored("QXL-KNP-0021", false, complete);       // live, every field stored
  stored("QXL-KNP-0022", false, no_category);    // live, but stored without a category
  stored("QXL-KNP-0023", true, no_dimensions);   // a draft the manifest completes

  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  struct Row {
    std::string status;
    std::vector<std::string> missing, warnings;
  };
  const std::vector<Row> expected = {
      {"ready", {}, {}},
      {"draft", {"kategori"}, {}},
      {"ready", {}, {}},
      // A new product has only what the manifest gives.
      {"draft",
       {"kategori", "genişlik", "derinlik", "materyal", "renk"},
       {"koleksiyonsuz yüklenecek", "poligon sayısı yok"}},
  };
  const OJson items = r.value["items"];
  ASSERT_EQ(items.size(), expected.size()) << items.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OJson& item = items[i];
    SCOPED_TRACE(item["zip"].get<std::string>());
    EXPECT_EQ(item["status"], expected[i].status);
    EXPECT_EQ(item["missing"], OJson(expected[i].missing));
    EXPECT_EQ(item["warnings"], OJson(expected[i].warnings));
    // The upload of the row makes of it what the row said.
    ASSERT_FALSE(item["form"].is_null());
    auto up = call("admin_upload_zip", OJson{{"brand", "acme"}, {"zipPath", item["zip_path"]}, {"form", item["form"]}});
    ASSERT_TRUE(up.ok) << up.text;
    EXPECT_EQ(up.value["draft"], expected[i].status == "draft");
    EXPECT_EQ(up.value["missing"], OJson(expected[i].missing));
  }
}

TEST_F(Bulk, AManifestThatDoesNotReadAsAWholeEndsTheScanWithItsLineAndColumn) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {R"(    {"zip": "a.zip",})", "(satır 4, sütun 21): JSON yazımı bozuk"},
      {R"(    {"zip": "a.zip"}], "extra": 1, "x": [)",
       "(satır 4, sütun 30): bilinmeyen alan \"extra\" — en üstte yalnızca brand ve products yazılabilir"},
  };
  const fs::path dir = folder("broken");
  for (const auto& c : cases) {
    testing::write_text(dir / "manifest.json", "{\n  \"brand\": \"acme\",\n  \"products\": [\n" + c.line + "\n  ]\n}\n");
    auto r = scan(dir);
    ASSERT_FALSE(r.ok) << c.line;
    EXPECT_EQ(r.text, "manifest.json geçersiz " + c.message);
  }
  testing::write_text(dir / "manifest.json", R"({"brand": "acme", "products": {"zip": "a.zip"}})");
  EXPECT_EQ(scan(dir).text, "manifest.json geçersiz (satır 1, sütun 31): products liste olmalı (nesne yazılmış)");
  testing::write_text(dir / "manifest.json", R"({"brand": "lume"})");
  EXPECT_EQ(scan(dir).text, R"(manifest.json "lume" markası için hazırlanmış, seçili marka "acme")");
  EXPECT_EQ(requests("GET /rest/v1/products"), 0);
}

// One product written wrong in several ways: its row lists every problem at
// once in Turkish, and the other rows are scanned as if nothing happened.
TEST_F(Bulk, ABadProductOfTheManifestMarksItsRowAndTheOthersAreScanned) {
  const fs::path dir = folder("rows");
  zip(dir / "QXL-KNP-0001.zip");
  zip(dir / "QXL-KNP-0002.zip");
  zip(dir / "QXL-KNP-0003.zip");
  testing::write_text(dir / "manifest.json", R"({
  "brand": "acme",
  "products": [
    {"zip": "QXL-KNP-0001.zip", "name": "Koltuk", "category": "Oturma", "w_cm": 90, "d_cm": 80, "h_cm": 75,
     "materials": ["oak"], "colors": ["brown"], "poly_count": 1200},
    {"zip": "QXL-KNP-0002.zip", "name": "Masa", "d_cm": "abc", "extra": {"a": [1, 2]}, "poly_count": 1.5,
     "name": "Sehpa", "h_cm": 1e12, "colors": ["brown", 3], "models": {"a_corona.max": ["corona"]},
     "materials": ["Uzay Tozu"]},
    {"name": "ZIP'siz"},
    "QXL-KNP-0009.zip",
    {"zip": "QXL-KNP-0003.zip", "category": "Oturma"}
  ]
})");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  const OJson& items = r.value["items"];
  ASSERT_EQ(items.size(), 5u) << items.dump(1);

  EXPECT_EQ(items[0]["zip"], "manifest.json #3");
  EXPECT_EQ(items[0]["problems"], OJson({"zip alanı yok — ürünün ZIP adını yazın"}));
  EXPECT_EQ(items[1]["zip"], "manifest.json #4");
  EXPECT_EQ(items[1]["problems"], OJson({"ürün bir nesne olmalı (\"QXL-KNP-0009.zip\" yazılmış)"}));

  EXPECT_EQ(items[2]["sku"], "QXL-KNP-0001");
  EXPECT_EQ(items[2]["status"], "ready");

  const OJson& bad = items[3];
  EXPECT_EQ(bad["sku"], "QXL-KNP-0002");
  EXPECT_EQ(bad["status"], "error");
  EXPECT_TRUE(bad["form"].is_null());
  EXPECT_EQ(bad["problems"],
            OJson({"d_cm: sayı (cm) olmalı (\"abc\" yazılmış)", "bilinmeyen alan \"extra\"",
                   "Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı (1.5 yazılmış)",
                   "name alanı iki kez yazılmış", "colors: yalnızca metin içermeli (3 yazılmış)",
                   "models: a_corona.max için renderer adı metin olmalı (liste yazılmış)",
                   "Materyali hazır listeden seçin: Uzay Tozu",
                   "Yükseklik 0,1 ile 10.000 cm arasında olmalı"}))
      << bad.dump(1);
  // The first of the repeated name counts; the values that did not read are
  // left out, so the missing fields are those of the rest.
  EXPECT_EQ(bad["missing"], OJson({"kategori", "genişlik", "derinlik"}));

  EXPECT_EQ(items[4]["sku"], "QXL-KNP-0003");
  EXPECT_EQ(items[4]["status"], "draft");
  EXPECT_EQ(items[4]["problems"], OJson::array());
}

// A ZIP the manifest names twice is one ZIP: its later entry is the one
// used, the repeated line is a row of its own named by its place in the
// file (the window tells its rows apart by their names) and no second ZIP
// of the SKU; a missing ZIP written twice is one missing row.
TEST_F(Bulk, AZipTheManifestNamesTwiceIsOneZip) {
  const fs::path dir = folder("twice");
  zip(dir / "QXL-KNP-0001.zip");
  testing::write_text(dir / "manifest.json", R"({
  "brand": "acme",
  "products": [
    {"zip": "QXL-KNP-0001.zip", "name": "Eski"},
    {"zip": "QXL-KNP-0001.zip", "name": "Yeni"},
    {"zip": "QXL-KNP-0002.zip"},
    {"zip": "QXL-KNP-0002.zip"}
  ]
})");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  const OJson& items = r.value["items"];
  std::set<std::string> names;
  for (const auto& item : items) names.insert(item["zip"].get<std::string>());
  EXPECT_EQ(names.size(), items.size()) << items.dump(1);
  ASSERT_EQ(items.size(), 4u) << items.dump(1);
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"manifest.json #2", {"manifest.json: QXL-KNP-0001.zip iki kez yazılmış"}},
      {"manifest.json #4", {"manifest.json: QXL-KNP-0002.zip iki kez yazılmış"}},
      {"QXL-KNP-0002.zip", {"ZIP klasörde yok"}},
      {"QXL-KNP-0001.zip", {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(items[i]["zip"], expected[i].first);
    EXPECT_EQ(items[i]["problems"], OJson(expected[i].second));
  }
  EXPECT_EQ(items[3]["status"], "draft");
  EXPECT_EQ(items[3]["form"]["name"], "Yeni");
}

// A repeated line that names its SKU stands for that SKU, as its ZIP's row
// and a missing ZIP's row do: the server is asked about it, not about a SKU
// read from the ZIP's file name that no line of the manifest gives.
TEST_F(Bulk, ARepeatedLineNamesTheSkuItGives) {
  const fs::path dir = folder("twice-sku");
  zip(dir / "koltuk.zip");
  testing::write_text(dir / "manifest.json", R"({
  "brand": "acme",
  "products": [
    {"zip": "koltuk.zip", "sku": "QXL-KNP-0009"},
    {"zip": "koltuk.zip", "sku": "QXL-KNP-0009"}
  ]
})");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  const OJson& items = r.value["items"];
  ASSERT_EQ(items.size(), 2u) << items.dump(1);
  for (const auto& item : items) EXPECT_EQ(item["sku"], "QXL-KNP-0009") << items.dump(1);
}

// A link inside the folder is neither a package nor a sub-folder: a link to
// the folder itself does not list every package twice.
TEST_F(Bulk, TheScanFollowsNoLinks) {
  const fs::path dir = folder("links");
  zip(dir / "QXL-KNP-0001.zip");
  zip(home() / "outside" / "QXL-KNP-0002.zip");
  fs::create_directory_symlink(dir, dir / "again");
  fs::create_symlink(home() / "outside" / "QXL-KNP-0002.zip", dir / "QXL-KNP-0002.zip");
  fs::create_directory_symlink(home() / "outside", dir / "outside");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["items"].size(), 1u) << r.value.dump(1);
  EXPECT_EQ(r.value["items"][0]["zip"], "QXL-KNP-0001.zip");
  EXPECT_EQ(r.value["items"][0]["status"], "draft");
}

// The scan tells what the import's static checks will find, from the
// package's directory and its pictures (nothing is extracted), and says when
// the models carry another SKU than the row's.
TEST_F(Bulk, TheScanForetellsTheStaticChecksAndNamesAnotherSkuInTheModels) {
  const fs::path dir = folder("health");
  const std::string png = *encode_png(Image{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)});
  struct Case {
    std::string zip;
    std::vector<ZipItem> items;
    OJson health;
    std::vector<std::string> findings;
    std::vector<std::string> warnings;
  };
  const std::vector<std::string> plain = {"koleksiyonsuz yüklenecek", "poligon sayısı yok"};
  const std::vector<Case> cases = {
      {"QXL-KNP-0001.zip", {{"QXL-KNP-0001_corona.max", "m"}, {"01.png", png}, {"maps/wood.jpg", "t"}}, "warning", {}, plain},
      // An empty scene, a picture that is text and an empty texture.
      {"QXL-KNP-0002.zip",
       {{"koltuk_corona.max", ""}, {"01.png", "bu bir resim değil"}, {"02.png", png}, {"maps/wood.jpg", ""}},
       "blocked",
       {".max dosyası boş veya eksik", "Görsel okunamadı: 01.png", "Doku dosyası boş: acme/qxl-knp-0002/wood.jpg"},
       plain},
      // The package of another product under this name.
      {"QXL-KNP-0003.zip", {{"QXL-KNP-0009_corona.max", "m"}, {"thumb.png", png}, {"01.png", png}, {"maps/a.jpg", "t"}},
       "warning", {},
       {"Model dosyalarının adında QXL-KNP-0009 yazıyor, SKU QXL-KNP-0003", "koleksiyonsuz yüklenecek", "poligon sayısı yok"}},
      // A row the scan refuses says nothing of its health.
      {"QXL-KNP-0004.zip", {{"a.max", "m"}, {"b.max", "m"}, {"01.png", png}}, nullptr, {},
       {"doku klasörü (textures/, maps/ ya da dokular/) yok — model dokusuz yüklenecek", "koleksiyonsuz yüklenecek", "poligon sayısı yok"}},
  };
  for (const auto& c : cases) zip(dir / c.zip, c.items);
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  const OJson& items = r.value["items"];
  ASSERT_EQ(items.size(), cases.size()) << items.dump(1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].zip);
    EXPECT_EQ(items[i]["health"], cases[i].health);
    EXPECT_EQ(items[i]["findings"], OJson(cases[i].findings));
    EXPECT_EQ(items[i]["warnings"], OJson(cases[i].warnings));
  }
  EXPECT_EQ(items[1]["status"], "draft");  // still uploaded, as the import stores a blocked product
  EXPECT_EQ(items[3]["status"], "error");
}

// A picture that unpacks into 500 MiB of zeros, in a ZIP of half a
// megabyte: the scan holds the package to the import's archive bounds from
// its directory, names the refused entry on its row and unpacks nothing of
// it. The pictures it may read it judges by their headers: a 60 MiB entry
// (below the bounds' floor) that is no picture is named once by its place
// in the package, after its first bytes.
TEST_F(Bulk, TheScanUnpacksNoPictureWholeAndRefusesAnArchiveBomb) {
  const fs::path dir = folder("bomb");
  testing::write_zip_with_zeros(dir / "QXL-KNP-0001.zip", {{"a_corona.max", "m"}, {"maps/wood.jpg", "t"}},
                                "images/01.png", 500);
  ASSERT_LT(fs::file_size(dir / "QXL-KNP-0001.zip"), 1u << 20);
  testing::write_zip_with_zeros(dir / "QXL-KNP-0002.zip", {{"a_corona.max", "m"}, {"maps/wood.jpg", "t"}},
                                "images/01.png", 60);
  const auto peak_kib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
  };
  const std::uint64_t peak_before = peak_kib();
  const std::uint64_t unpacked_before = zip_bytes_unpacked();

  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  const std::uint64_t unpacked = zip_bytes_unpacked() - unpacked_before;
  const std::uint64_t grown_mib = (peak_kib() - peak_before) >> 10;
  EXPECT_LT(unpacked, 1u << 20) << "bytes unpacked by the scan";
  EXPECT_LT(grown_mib, 128u) << "growth of the peak memory, MiB";
  const OJson& items = r.value["items"];
  ASSERT_EQ(items.size(), 2u) << items.dump(1);
  EXPECT_EQ(items[0]["status"], "error");
  ASSERT_EQ(items[0]["problems"].size(), 1u) << items[0].dump(1);
  EXPECT_EQ(items[0]["problems"][0],
            "ZIP'teki images/01.png olağan dışı yüksek oranda sıkıştırılmış (506 KB veri 500 MB olarak açılıyor); "
            "paket güvenli görünmüyor, açılmadı");
  EXPECT_EQ(items[1]["status"], "draft");
  EXPECT_EQ(items[1]["health"], "blocked");
  EXPECT_EQ(items[1]["findings"], OJson({"Görsel okunamadı: images/01.png"}));
}

// The pictures a manifest names outside the package lie in the
// administrator's own folders: one that does not read is named by its file
// name, on the scan's row and in the health that the import stores on the
// server for every administrator, never by its path on this computer.
TEST_F(Bulk, AnOutsidePictureThatDoesNotReadIsNamedByItsFileNameOnly) {
  const fs::path dir = folder("outside-pictures");
  const std::string png = *encode_png(Image{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 90)});
  zip(dir / "QXL-KNP-0001.zip", {{"QXL-KNP-0001_corona.max", "m"}, {"maps/wood.jpg", "t"}});
  testing::write_text(dir / "fotograflar" / "on.png", png);
  testing::write_text(dir / "fotograflar" / "arka.png", "bu bir resim değil");
  testing::write_text(dir / "manifest.json", R"({"brand": "acme", "products": [
    {"zip": "QXL-KNP-0001.zip", "name": "Koltuk", "category": "Oturma", "w_cm": 90, "d_cm": 80, "h_cm": 75,
     "materials": ["oak"], "colors": ["brown"], "poly_count": 1200,
     "images": ["fotograflar/on.png", "fotograflar\\arka.png"]}]})");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["items"].size(), 1u) << r.value.dump(1);
  const OJson& item = r.value["items"][0];
  EXPECT_EQ(item["status"], "ready") << item.dump(1);
  EXPECT_EQ(item["health"], "blocked");
  EXPECT_EQ(item["findings"], OJson({"Görsel okunamadı: arka.png"}));

  // The console uploads the row's form as the scan gave it.
  auto uploaded = call("admin_upload_zip", OJson{{"brand", "acme"}, {"zipPath", item["zip_path"]}, {"form", item["form"]}});
  ASSERT_TRUE(uploaded.ok) << uploaded.text;
  EXPECT_EQ(uploaded.value["health_finding"], "Görsel okunamadı: arka.png");
  const OJson products = select("products", OJson{{"sku", "QXL-KNP-0001"}});
  ASSERT_EQ(products.size(), 1u);
  const OJson history = select("product_health_checks", OJson{{"product_id", products[0]["id"]}});
  ASSERT_EQ(history.size(), 1u);
  std::vector<std::string> unreadable;
  for (const auto& check : history[0]["checks"])
    if (check["code"] == "image_invalid") unreadable.push_back(check["message"]);
  EXPECT_EQ(unreadable, std::vector<std::string>{"Görsel okunamadı: arka.png"}) << history[0]["checks"].dump();
  EXPECT_EQ(history[0].dump().find(home().string()), std::string::npos) << history[0].dump();
}

TEST_F(Bulk, AnInvalidSkuIsReportedAndNeverAskedFor) {
  const fs::path dir = folder("invalid");
  zip(dir / "qxl-knp-88.zip");
  auto r = scan(dir);
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["items"].size(), 1u);
  EXPECT_EQ(r.value["manifest_found"], false);
  EXPECT_EQ(r.value["items"][0]["problems"],
            OJson({"SKU biçimi geçersiz: QXL-KNP-88 — beklenen MARKA-KATEGORİ-XXXX (örn. QXL-KNP-0088)"}));
  EXPECT_EQ(requests("GET /rest/v1/products"), 0);
}

TEST_F(Bulk, TheTemplateIsWrittenOnceInItsFormatAndScansAgain) {
  const fs::path dir = folder("tpl");
  zip(dir / "sub" / "qxl-knp-0088.zip", {{"chair_vray.max", "m"}, {"a.png", "p"}});
  auto r = call("admin_bulk_write_template", OJson{{"brand", "acme"}, {"folder", dir.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, (dir / "manifest.json").string());
  const std::string text = testing::read_text(dir / "manifest.json");
  EXPECT_EQ(text, R"({
  "brand": "acme",
  "products": [
    {
      "zip": "sub/qxl-knp-0088.zip",
      "sku": "QXL-KNP-0088",
      "name": null,
      "collection": "Sub",
      "category": null,
      "subcategory": null,
      "w_cm": null,
      "d_cm": null,
      "h_cm": null,
      "materials": null,
      "colors": null,
      "tags": null,
      "poly_count": null,
      "version": null,
      "models": {
        "chair_vray.max": "vray"
      },
      "images": null,
      "note": null
    }
  ]
})");
  auto scanned = scan(dir);
  ASSERT_TRUE(scanned.ok) << scanned.text;
  EXPECT_EQ(scanned.value["manifest_found"], true);
  EXPECT_EQ(scanned.value["items"][0]["status"], "draft");
  EXPECT_EQ(scanned.value["items"][0]["form"]["collection"], "Sub");

  auto again = call("admin_bulk_write_template", OJson{{"brand", "acme"}, {"folder", dir.string()}});
  EXPECT_EQ(again.text, "manifest.json zaten var — üzerine yazılmadı");
  EXPECT_EQ(testing::read_text(dir / "manifest.json"), text);

  const fs::path with_folder = folder("tpl-dir");
  zip(with_folder / "qxl-knp-0001.zip");
  fs::create_directory(with_folder / "manifest.json");
  EXPECT_EQ(call("admin_bulk_write_template", OJson{{"brand", "acme"}, {"folder", with_folder.string()}}).text,
            "manifest.json zaten var — üzerine yazılmadı");
  EXPECT_TRUE(fs::is_directory(with_folder / "manifest.json"));
  EXPECT_TRUE(fs::is_empty(with_folder / "manifest.json"));

  const fs::path empty = folder("tpl-empty");
  zip(empty / ".hidden" / "qxl-knp-0001.zip");
  EXPECT_EQ(call("admin_bulk_write_template", OJson{{"brand", "acme"}, {"folder", empty.string()}}).text,
            "klasörde .zip dosyası yok");
  EXPECT_FALSE(fs::exists(empty / "manifest.json"));
}

TEST_F(Bulk, SketchupModelsOfAFolderGoToTheProductsTheirNamesCarry) {
  seed_product(brand_id(), "ABC-12", false);
  seed_product(brand_id(), "Y-2", false);
  const fs::path dir = folder("skp");
  testing::write_text(dir / "ABC-12.skp", "first");
  testing::write_text(dir / "abc-12.skp", "second");
  testing::write_text(dir / "X-1.skp", "none");
  testing::write_text(dir / "Y-2.skp", "");
  testing::write_text(dir / ".x.skp", "hidden");
  fs::create_directory(dir / "z.skp");

  auto r = call("admin_sketchup_bulk", OJson{{"brand", "acme"}, {"folder", dir.string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value, OJson::parse(R"([
    {"file": "ABC-12.skp", "sku": "ABC-12", "status": "uploaded", "error": null},
    {"file": "X-1.skp", "sku": "X-1", "status": "unmatched", "error": "Bu SKU markada yok"},
    {"file": "Y-2.skp", "sku": "Y-2", "status": "failed", "error": "Model boyutu 1 B–4 GB arasında olmalı"},
    {"file": "abc-12.skp", "sku": "ABC-12", "status": "failed", "error": "Aynı SKU için ikinci dosya"}])"));
  EXPECT_EQ(handle().events("admin-sketchup-bulk-progress"),
            (std::vector<std::string>{R"({"done":0,"total":4,"file":"ABC-12.skp"})", R"({"done":1,"total":4,"file":"X-1.skp"})",
                                      R"({"done":2,"total":4,"file":"Y-2.skp"})", R"({"done":3,"total":4,"file":"abc-12.skp"})",
                                      R"({"done":4,"total":4,"file":""})"}));
  const OJson row = select("products", OJson{{"sku", "ABC-12"}})[0];
  ASSERT_TRUE(row["host_models"].contains("sketchup")) << row.dump();
  const std::string key = row["host_models"]["sketchup"]["path"];
  EXPECT_TRUE(key.starts_with("acme/abc-12_sketchup_")) << key;
  EXPECT_EQ(testing::read_text(lb_dir_ / "storage" / "models" / key), "first");

  const fs::path none = folder("skp-none");
  fs::create_directory(none / "y.skp");
  testing::write_text(none / "z.skp.bak", "x");
  EXPECT_EQ(call("admin_sketchup_bulk", OJson{{"brand", "acme"}, {"folder", none.string()}}).text, "Klasörde .skp dosyası yok");
}

}  // namespace
}  // namespace tarn
