// The project export through the dispatcher: a project made with the
// workspace commands against the stand-in, its local catalogue synchronised,
// thumbnails in the cache, the save dialog answered from a script; the PDF
// read back with poppler's tools and the workbook with libzip.
#include "exports/project_export.hpp"
#include "accounts/membership.hpp"
#include "cache/cache.hpp"
#include "core/unicode_text.hpp"
#include "exports/export_text.hpp"
#include "exports/pdf_common.hpp"
#include "exports/project_pdf.hpp"
#include "support/pdf_tools.hpp"
#include "support/turkish_desktop.hpp"
#include "support/workspace_harness.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::poppler_output;
using testing::read_text;
using testing::write_text;

Image test_picture(int w, int h, std::uint8_t shade) {
  Image img;
  img.width = w, img.height = h, img.channels = 3;
  img.pixels.resize(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(shade + i % 7 * 20);
  return img;
}

// A PNG whose header declares 40,000 × 40,000 pixels.
std::string huge_png_header() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (int i = 0; i < 2; ++i) png += std::string("\x00\x00\x9c\x40", 4);
  png += std::string("\x08\x06\0\0\0", 5);
  png += std::string("\0\0\0\0", 4);  // CRC (never checked: the size is refused first)
  return png + std::string(64, '\0');
}

// Everything of a zip entry, or "" when it is missing.
std::string zip_entry(const fs::path& file, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return "";
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

int zip_entries_under(const fs::path& file, const std::string& prefix) {
  int err = 0, count = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return -1;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    if (std::string(zip_get_name(z, i, 0)).starts_with(prefix)) ++count;
  zip_close(z);
  return count;
}

// The texts of a column of the workbook on the item rows, sorted.
std::vector<std::string> sheet_column(const fs::path& file, char column) {
  std::vector<std::string> strings, out;
  const std::string sst = zip_entry(file, "xl/sharedStrings.xml");
  const std::regex si(R"re(<si><t[^>]*>([^<]*)</t></si>)re");
  for (std::sregex_iterator it(sst.begin(), sst.end(), si), end; it != end; ++it) strings.push_back((*it)[1]);
  const std::string sheet = zip_entry(file, "xl/worksheets/sheet1.xml");
  const std::regex cell(std::string("<c r=\"") + column + R"re(([0-9]+)"[^>]*t="s"[^>]*><v>([0-9]+)</v></c>)re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
    const std::size_t k = std::stoul((*it)[2]);
    if (std::stoi((*it)[1]) >= 6 && k < strings.size()) out.push_back(strings[k]);
  }
  std::sort(out.begin(), out.end());
  return out;
}
// The "Erişim" column (G).
std::vector<std::string> access_column(const fs::path& file) { return sheet_column(file, 'G'); }

class ProjectExport : public testing::WorkspaceBackend {
 protected:
  void SetUp() override {
    WorkspaceBackend::SetUp();
    dialog_script_ = home() / "dialogs.json";
    ::setenv("TARN_DIALOG_SCRIPT", dialog_script_.c_str(), 1);
  }

  void answer_dialogs(const OJson& answers) { write_text(dialog_script_, answers.dump()); }
  std::vector<OJson> dialogs_shown() {
    std::vector<OJson> out;
    std::istringstream lines(read_text(fs::path(dialog_script_.string() + ".requests")));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(*parse_json_strict(line));
    return out;
  }

  // A project of `count` items (quantities 1..count) of products AC-1..,
  // synchronised, with the catalogue of the brand stored locally.
  std::string make_project(int count, const std::string& name = "Çağla'nın Evi / Salon") {
    std::vector<Json> products;
    for (int i = 3; i <= count; ++i) {
      products.push_back(product(fmt::format("AC-{}", i), "2026-01-01T00:00:00Z"));
      // The cache names this thumbnail ".jpg"; it holds WebP.
      if (i == 9) products.back()["thumbnail_path"] = "acme/AC-9/thumb.jpg";
    }
    if (!products.empty()) {
      auto rows = seed("products", products);
      for (const auto& r : rows) product_ids.push_back(r["id"].get<std::string>());
    }
    OJson project = mutate("project_create", {{"name", name}, {"client_name", "Ayşe Işık"}, {"description", "Şömine önü düzeni"}});
    for (int i = 1; i <= count; ++i) {
      mutate("item_add", {{"project_id", project["id"]},
                          {"product_id", product_ids[std::size_t(i - 1) % product_ids.size()]},
                          {"variant_id", fmt::format("v{}", i)},
                          {"quantity", i},
                          {"snapshot_sku", fmt::format("AC-{}", i)},
                          {"snapshot_name", fmt::format("Koltuk Ğ{}", i)},
                          {"snapshot_brand", "Acme"},
                          {"snapshot_variant", fmt::format("Kadife {}", i)}});
    }
    load();
    auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
    EXPECT_TRUE(ok) << text;
    return project["id"].get<std::string>();
  }

  fs::path thumbs() { return brand_thumbs_dir("acme"); }

  fs::path dialog_script_;
};

TEST_F(ProjectExport, PdfAndXlsxOfATwentyItemProject) {
  const std::string project_id = make_project(20);
  // The last product leaves the catalogue.
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "AC-20"}}},
                             {"set", {{"is_active", false}, {"updated_at", "2026-02-01T00:00:00Z"}}}});
  ASSERT_TRUE(call("catalog_sync", {{"brand", "acme"}}).first);

  // One change still queued: a note on the first item.
  OJson reply = run("workspace_load").value;
  std::string first_item;
  for (const auto& item : reply["data"]["items"])
    if (item["snapshot_sku"] == "AC-1") first_item = item["id"].get<std::string>();
  mutate("item_update", {{"item_id", first_item}, {"quantity", 1}, {"note", "Kuyrukta bekleyen not"}});

  // Thumbnails: PNG, JPEG-named WebP, a picture declaring 40,000² pixels.
  fs::create_directories(thumbs());
  for (int i = 1; i <= 6; ++i) write_text(thumbs() / fmt::format("ac-{}.webp", i), *encode_webp(test_picture(60, 40, 30 * i)));
  write_text(thumbs() / "ac-7.webp", *encode_png(test_picture(50, 50, 90)));
  write_text(thumbs() / "ac-8.webp", huge_png_header());
  write_text(thumbs() / "ac-9.jpg", *encode_webp(test_picture(80, 80, 10)));
  write_text(thumbs() / "ac-20.webp", *encode_png(test_picture(50, 50, 90)));  // not in the catalogue

  const fs::path pdf = home() / "out" / "katalog.pdf";
  fs::create_directories(pdf.parent_path());
  answer_dialogs({pdf.string()});
  auto a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["path"], pdf.string());
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Proje çıktısını kaydet");
  EXPECT_EQ(shown[0]["suggested_name"], "ÇağlanınEviSalon.pdf");
  EXPECT_EQ(shown[0]["filters"], OJson::parse(R"([{"label":"pdf","extensions":["pdf"]}])"));

  // pdftotext writes the two spaces around a slash as one (pdf_words).
  const std::string text = testing::pdf_words(pdf);
  for (const char* expected :
       {"PROJE KATALOĞU", "Çağla'nın Evi / Salon", "MÜŞTERİ / Ayşe Işık", "Şömine önü düzeni", "ÜRÜN LİSTESİ",
        "20 KALEM / 210 ADET", "Acme / AC-1", "Koltuk Ğ1", "Varyant: Kadife 1", "1 ADET", "NOT / Kuyrukta bekleyen not",
        "Acme / AC-20", "20 ADET", "ERİŞİM YOK / Ürün katalogdan kaldırılmış olabilir", "SAYFA 1", "SAYFA 2"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  for (int n = 1; n <= 20; ++n)
    EXPECT_TRUE(std::regex_search(text, std::regex(fmt::format("(^|\\n)\\s*{:02}\\s", n)))) << n;
  // Only the removed product carries the warning.
  EXPECT_EQ(text.find("ERİŞİM YOK"), text.rfind("ERİŞİM YOK"));
  const std::string fonts = poppler_output("pdffonts", {}, pdf);
  EXPECT_TRUE(std::regex_search(fonts, std::regex("IBMPlexSans\\s+(CID )?TrueType.*yes\\s+yes\\s+yes"))) << fonts;
  const std::string info = poppler_output("pdfinfo", {}, pdf);
  EXPECT_TRUE(std::regex_search(info, std::regex("Title:\\s+Çağla'nın Evi / Salon\n"))) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  // Eight thumbnails (fitted into 160 pixels) beside the logo of each page;
  // the picture declaring 40,000 × 40,000 pixels and the removed product's
  // are left out.
  const std::string images = poppler_output("pdfimages", {"-list"}, pdf);
  int pictures = 0;
  std::istringstream lines(images);
  for (std::string line; std::getline(lines, line);)
    pictures += std::regex_search(line, std::regex(" image +160 +(107|160) "));
  EXPECT_EQ(pictures, 8) << images;

  // The same project as a workbook.
  const fs::path xlsx = home() / "out" / "liste.xlsx";
  answer_dialogs({xlsx.string()});
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["path"], xlsx.string());
  EXPECT_EQ(dialogs_shown().back()["filters"], OJson::parse(R"([{"label":"xlsx","extensions":["xlsx"]}])"));
  const std::string workbook = zip_entry(xlsx, "xl/workbook.xml");
  EXPECT_NE(workbook.find("name=\"Proje kalemleri\""), std::string::npos) << workbook;
  const std::string strings = zip_entry(xlsx, "xl/sharedStrings.xml");
  for (const char* expected : {"Çağla'nın Evi / Salon", "Müşteri", "Ayşe Işık", "Açıklama", "Şömine önü düzeni", "SKU",
                               "Ürün", "Marka", "Varyant", "Adet", "Not", "Erişim", "Görsel", "Katalogda",
                               "Erişim yok / kaldırıldı", "Kuyrukta bekleyen not", "Koltuk Ğ20"})
    EXPECT_NE(strings.find(expected), std::string::npos) << expected;
  const std::string sheet = zip_entry(xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<col min=\"6\" max=\"6\" width=\"52.7109375\""), std::string::npos) << sheet.substr(0, 900);
  // Row 6 holds the first item with a picture, 49.5 points high; row 13
  // (the 40,000² picture) keeps the default height.
  EXPECT_NE(sheet.find("<row r=\"6\" spans=\"1:8\" ht=\"49.5\" customHeight=\"1\">"), std::string::npos);
  EXPECT_EQ(sheet.find("<row r=\"13\" spans=\"1:8\" ht="), std::string::npos);
  EXPECT_EQ(zip_entries_under(xlsx, "xl/media/"), 8);
  const std::string drawing = zip_entry(xlsx, "xl/drawings/drawing1.xml");
  EXPECT_NE(drawing.find("<xdr:col>7</xdr:col>"), std::string::npos);
}

// The first export right after a catalogue came in: the thumbnails the
// background task has not fetched yet are fetched before the file is
// written, the page hearing the count; what cannot be had is named in the
// reply, and the file shows the rest. Offline nothing is tried and the
// items whose thumbnail is not here are named.
TEST_F(ProjectExport, ThumbnailsNotYetFetchedAreFetchedBeforeTheFile) {
  const std::string project_id = make_project(4);
  // The background task after the synchronisation found no picture stored.
  for (int i = 0; i < 2000 && !state->thumbs_in_flight.get().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(state->thumbs_in_flight.get().empty());
  for (int i = 1; i <= 3; ++i)
    put_object("thumbs", fmt::format("acme/AC-{}/thumb.webp", i), *encode_webp(test_picture(60, 40, 30 * i)));
  ASSERT_FALSE(fs::exists(thumbs() / "ac-1.webp"));
  const auto pictures_heard = [&] {
    std::vector<std::string> out;
    for (const std::string& e : handle->events("export-pictures")) {
      const OJson p = *parse_json_strict(e);
      EXPECT_EQ(p["projectId"], project_id);
      out.push_back(fmt::format("{}/{}", p["done"].get<int>(), p["total"].get<int>()));
    }
    return out;
  };

  const fs::path xlsx = home() / "ilk.xlsx";
  answer_dialogs({xlsx.string()});
  auto a = run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["path"], xlsx.string());
  EXPECT_EQ(a.value["without_picture"], OJson::parse(R"([{"sku":"AC-4","name":"Koltuk Ğ4"}])"));
  EXPECT_EQ(zip_entries_under(xlsx, "xl/media/"), 3);
  // The file itself says which item went without its picture.
  EXPECT_EQ(sheet_column(xlsx, 'H'), std::vector<std::string>{"Görsel yok"});
  EXPECT_EQ(pictures_heard(), (std::vector<std::string>{"0/4", "1/4", "2/4", "3/4", "4/4"}));
  EXPECT_NE(log_text().find("çıktı öncesi küçük resim alınamadı (AC-4)"), std::string::npos) << log_text();

  // The catalogue has them now; only the one not stored is tried again.
  const fs::path pdf = home() / "ilk.pdf";
  answer_dialogs({pdf.string()});
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["without_picture"], OJson::parse(R"([{"sku":"AC-4","name":"Koltuk Ğ4"}])"));
  int placed = 0;
  std::istringstream lines(poppler_output("pdfimages", {"-list"}, pdf));
  for (std::string line; std::getline(lines, line);) placed += std::regex_search(line, std::regex(" image +160 +107 "));
  EXPECT_EQ(placed, 3);
  EXPECT_EQ(pictures_heard().back(), "1/1");

  // Offline: nothing tried, the missing ones named.
  fs::remove(thumbs() / "ac-2.webp");
  stop_backend();
  const std::size_t heard = pictures_heard().size();
  answer_dialogs({xlsx.string()});
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["without_picture"],
            OJson::parse(R"([{"sku":"AC-2","name":"Koltuk Ğ2"},{"sku":"AC-4","name":"Koltuk Ğ4"}])"));
  EXPECT_EQ(zip_entries_under(xlsx, "xl/media/"), 2);
  EXPECT_EQ(sheet_column(xlsx, 'H'), (std::vector<std::string>{"Görsel yok", "Görsel yok"}));
  // The count still ends whole when the network is out of reach.
  EXPECT_EQ(pictures_heard().size(), heard + 3);
  EXPECT_EQ(pictures_heard().back(), "2/2");
}

// How often `needle` occurs in `text`.
int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Projects holding items of a second brand of the user's, Lume, whose
// catalogue this computer has not loaded.
class ProjectExportOtherBrand : public ProjectExport {
 protected:
  void SetUp() override {
    ProjectExport::SetUp();
    lume_id = seed("brands", {{{"slug", "lume"}, {"name", "Lume Mobilya"}}})[0]["id"].get<std::string>();
    seed("brand_memberships",
         {{{"profile_id", session.user_id}, {"brand_id", lume_id}, {"status", "active"}, {"role", "architect"}}});
    name_lume("Lume Mobilya");
  }

  // Lume's name in the user's brand list, as a reload of the brand list
  // after a rename by the administrator gives it.
  void name_lume(const std::string& name) {
    Brand lume;
    lume.id = lume_id, lume.slug = "lume", lume.name = name;
    Brand first = state->brands.get()[0];
    ASSERT_TRUE(set_user_brands(*state, session.user_id, {first, lume}));
  }

  // A product of Lume's on the stand-in; its id.
  std::string lume_product(const std::string& sku, const std::string& name, bool active = true) {
    Json p = product(sku, "2026-01-01T00:00:00Z", active);
    p["brand_id"] = lume_id, p["name"] = name, p["collection"] = "Kuzey";
    return seed("products", {p})[0]["id"].get<std::string>();
  }

  struct Files {
    std::vector<std::string> access;  // the workbook's access column, sorted
    std::string catalogue, presentation;
    // Of each reply (workbook, catalogue, presentation), the codes of the
    // items it names as shown without a picture.
    std::vector<std::vector<std::string>> without_picture;
  };
  // Each export of the project on its own, Lume's local catalogue removed
  // before each (unless asked to keep it), so that every command must bring
  // it in itself.
  Files export_all(const std::string& project_id, const std::string& tag, bool keep_lume = false) {
    const fs::path dir = home() / tag;
    fs::create_directories(dir);
    auto forget_lume = [keep_lume] {
      if (!keep_lume) fs::remove(local_catalog_path("lume"));
    };
    Files out;
    const auto named = [&](const auto& reply) {
      std::vector<std::string> codes;
      if (reply.value.is_object())
        for (const OJson& item : reply.value.value("without_picture", OJson::array()))
          codes.push_back(item.value("sku", std::string("?")));
      std::sort(codes.begin(), codes.end());
      out.without_picture.push_back(std::move(codes));
    };
    forget_lume();
    answer_dialogs({(dir / "liste.xlsx").string()});
    auto a = run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}});
    EXPECT_TRUE(a.ok) << a.error;
    out.access = access_column(dir / "liste.xlsx");
    named(a);
    forget_lume();
    answer_dialogs({(dir / "katalog.pdf").string()});
    a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
    EXPECT_TRUE(a.ok) << a.error;
    out.catalogue = testing::pdf_words(dir / "katalog.pdf");
    named(a);
    forget_lume();
    answer_dialogs({(dir / "sunum.pdf").string()});
    a = run("presentation_export_save", {{"projectId", project_id}, {"options", {{"layout", "detailed"}}}});
    EXPECT_TRUE(a.ok) << a.error;
    out.presentation = testing::pdf_words(dir / "sunum.pdf");
    named(a);
    return out;
  }

  // The catalogue fetches the page heard of since the last call ("brand
  // phase"), each with the brand's name of the list for its progress line
  // and the error of a failure.
  std::vector<std::string> fetches(const std::string& project_id) {
    std::vector<std::string> out;
    const auto all = handle->events("catalog-fetch");
    for (; heard_ < all.size(); ++heard_) {
      const OJson e = *parse_json_strict(all[heard_]);
      EXPECT_EQ(e["projectId"], project_id);
      for (const Brand& b : state->brands.get()) {
        if (e["brand"] == b.slug) {
          EXPECT_EQ(e["name"], b.name) << e;
        }
      }
      EXPECT_EQ(e.contains("error"), e["phase"] == "failed") << e;
      if (e.contains("error")) {
        EXPECT_TRUE(e["error"].get<std::string>().starts_with("ağ hatası")) << e;
      }
      out.push_back(e["brand"].get<std::string>() + " " + e["phase"].get<std::string>());
    }
    return out;
  }

  const std::string absent{kCatalogAbsentText};
  std::string lume_id;
  std::size_t heard_ = 0;
};

TEST_F(ProjectExportOtherBrand, ABrandWhoseCatalogueWasNeverOpenedHere) {
  // A bed of Lume, stored under its name in other letter case, and an item
  // of a brand the user does not belong to (her access ended, or another
  // computer of hers added it while she had it) are in a project.
  const std::string bed_id = lume_product("LU-1", "Yatak Ilgaz");
  OJson project = mutate("project_create", {{"name", "Kuzey Evi"}});
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", bed_id}, {"quantity", 1},
                      {"snapshot_sku", "LU-1"}, {"snapshot_name", "Yatak Ilgaz"}, {"snapshot_brand", " LUME mobilya"}});
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", new_uuid_v4()}, {"quantity", 2},
                      {"snapshot_sku", "YB-7"}, {"snapshot_name", "Sehpa Yaban"}, {"snapshot_brand", "Yaban Tasarım"}});
  load();
  const std::string project_id = project["id"].get<std::string>();
  ASSERT_TRUE(load_catalog("lume")->products.empty());
  ASSERT_TRUE(load_catalog("acme")->products.empty());

  // Offline, nothing told on this computer yet: no catalogue can be had and
  // which brand either item is of cannot be told (a stored name is no
  // evidence). Both are printed from their snapshots with the neutral words,
  // never as access missing or ended. Each export tries the catalogue the
  // stored names suggest first and, the network out of reach, no other.
  stop_backend();
  Files offline = export_all(project_id, "offline");
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"lume start", "lume failed", "lume start", "lume failed",
                                                           "lume start", "lume failed"}));
  EXPECT_TRUE(load_catalog("lume")->products.empty());
  EXPECT_EQ(offline.access, std::vector<std::string>(2, absent));
  EXPECT_EQ(occurrences(offline.catalogue, absent), 2) << offline.catalogue;
  EXPECT_EQ(occurrences(offline.catalogue, "ERİŞİM YOK"), 0) << offline.catalogue;
  EXPECT_NE(offline.catalogue.find("Yatak Ilgaz"), std::string::npos);
  // The presentation: both pages show the neutral placeholder and notice.
  EXPECT_EQ(occurrences(offline.presentation, absent), 2) << offline.presentation;
  EXPECT_EQ(occurrences(offline.presentation, "Bilgiler projeye eklendiği andaki hâliyle gösteriliyor."), 2);
  EXPECT_EQ(occurrences(offline.presentation, "Erişim sona erdi"), 0) << offline.presentation;
  EXPECT_NE(offline.presentation.find("Yatak Ilgaz"), std::string::npos);
  // Neither has a picture in any file, and every reply names both.
  EXPECT_EQ(offline.without_picture, std::vector<std::vector<std::string>>(3, {"LU-1", "YB-7"}));
  EXPECT_EQ(occurrences(offline.catalogue, "GÖRSEL YOK"), 2) << offline.catalogue;

  // Online: each export brings Lume's catalogue in (removed before each),
  // and Acme's, which no unfound item may be in, not. The bed is in the
  // catalogue in all three files; the other brand's item has no access.
  // The bed's model and texture folder, cached here, stay: a lost
  // catalogue file tells nothing of a change.
  restart_backend();
  const fs::path bed_model = cache_root() / "models/lume/LU-1_corona_v1.max";
  const fs::path bed_texture = cache_root() / "textures/lume/lu-1/a.png";
  for (const fs::path& f : {bed_model, bed_texture}) {
    testing::write_text(f, "x");
    note_cache_file(f);  // as the downloads do
  }
  Files online = export_all(project_id, "online");
  EXPECT_FALSE(load_catalog("lume")->products.empty()) << log_text();
  EXPECT_TRUE(fs::exists(bed_model)) << log_text();
  EXPECT_TRUE(fs::exists(bed_texture));
  EXPECT_TRUE(load_catalog("acme")->products.empty()) << log_text();
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"lume start", "lume done", "lume start", "lume done",
                                                           "lume start", "lume done"}));
  EXPECT_EQ(online.access, (std::vector<std::string>{"Erişim yok / kaldırıldı", "Katalogda"}));
  for (const std::string* text : {&online.catalogue, &online.presentation})
    EXPECT_EQ(text->find(absent), std::string::npos) << *text;
  EXPECT_EQ(occurrences(online.catalogue, "ERİŞİM YOK"), 1) << online.catalogue;
  // Its page says only that no catalogue of hers holds it: she never had
  // that brand, and no access of hers ended.
  EXPECT_EQ(occurrences(online.presentation, "Katalogda bulunamayan ürün"), 1) << online.presentation;
  EXPECT_EQ(occurrences(online.presentation, "Erişim sona erdi"), 0) << online.presentation;
  EXPECT_EQ(occurrences(online.presentation, "erişim artık yok"), 0) << online.presentation;
  EXPECT_NE(online.presentation.find("LUME MOBİLYA · KUZEY"), std::string::npos) << online.presentation;
  // The bed's thumbnail is not on the stand-in: it goes without its
  // picture too, and so every reply says.
  EXPECT_EQ(online.without_picture, std::vector<std::vector<std::string>>(3, {"LU-1", "YB-7"}));

  // A project whose unfound items all name brands of the user's brings in
  // only those: Acme's catalogue, absent again, is not fetched for Lume's bed.
  fs::remove(local_catalog_path("acme"));
  OJson beds = mutate("project_create", {{"name", "Yalnız Lume"}});
  mutate("item_add", {{"project_id", beds["id"]}, {"product_id", bed_id}, {"quantity", 1},
                      {"snapshot_sku", "LU-1"}, {"snapshot_name", "Yatak Ilgaz"}, {"snapshot_brand", "Lume Mobilya"}});
  load();
  fs::remove(local_catalog_path("lume"));
  answer_dialogs({(home() / "yalniz.xlsx").string()});
  ASSERT_TRUE(run("project_export_save", {{"projectId", beds["id"]}, {"kind", "xlsx"}}).ok);
  EXPECT_EQ(fetches(beds["id"].get<std::string>()), std::vector<std::string>({"lume start", "lume done"}));
  EXPECT_TRUE(load_catalog("acme")->products.empty());
  EXPECT_EQ(access_column(home() / "yalniz.xlsx"), std::vector<std::string>{"Katalogda"});
}

TEST_F(ProjectExportOtherBrand, ABrandRenamedAfterItsItemsWereAdded) {
  // Lume's bed and an archived chair of Lume's were added while the brand
  // was "Lume Mobilya"; the administrator renamed it since. Acme's catalogue
  // is on this computer, Lume's not.
  const std::string bed_id = lume_product("LM-1001", "Nehir Yatak");
  const std::string chair_id = lume_product("LM-1002", "Arşiv Sandalye", false);
  ASSERT_TRUE(call("catalog_sync", {{"brand", "acme"}}).first);
  OJson project = mutate("project_create", {{"name", "Nehir Evi"}});
  for (const auto& [id, sku, name] : {std::tuple{bed_id, "LM-1001", "Nehir Yatak"},
                                      std::tuple{chair_id, "LM-1002", "Arşiv Sandalye"}})
    mutate("item_add", {{"project_id", project["id"]}, {"product_id", id}, {"quantity", 1},
                        {"snapshot_sku", sku}, {"snapshot_name", name}, {"snapshot_brand", "Lume Mobilya"}});
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", product_ids[0]}, {"quantity", 1},
                      {"snapshot_sku", "AC-1"}, {"snapshot_name", "Ürün AC-1"}, {"snapshot_brand", "Acme"}});
  load();
  control("/__test/update", {{"table", "brands"}, {"match", {{"slug", "lume"}}}, {"set", {{"name", "Lume Tasarım Evi"}}}});
  name_lume("Lume Tasarım Evi");
  const std::string project_id = project["id"].get<std::string>();

  // Offline: Lume's two items may be in its absent catalogue; neither is
  // said to be without access.
  stop_backend();
  Files offline = export_all(project_id, "offline");
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"lume start", "lume failed", "lume start", "lume failed",
                                                           "lume start", "lume failed"}));
  EXPECT_EQ(offline.access, (std::vector<std::string>{absent, absent, "Katalogda"}));
  EXPECT_EQ(occurrences(offline.catalogue, absent), 2) << offline.catalogue;
  EXPECT_EQ(occurrences(offline.catalogue, "ERİŞİM YOK"), 0) << offline.catalogue;
  EXPECT_EQ(occurrences(offline.presentation, absent), 2) << offline.presentation;
  EXPECT_EQ(occurrences(offline.presentation, "Erişim sona erdi"), 0) << offline.presentation;
  // After a restart, the list saved on this computer still knows the name
  // Lume bore: its items are still taken for Lume's.
  state->brands.set(load_cached_brands(session.user_id));
  ASSERT_EQ(state->brands.get().at(1).former_names, std::vector<std::string>{"Lume Mobilya"});
  answer_dialogs({(home() / "yeniden.xlsx").string()});
  ASSERT_TRUE(run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}}).ok);
  EXPECT_EQ(access_column(home() / "yeniden.xlsx"), (std::vector<std::string>{absent, absent, "Katalogda"}));
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"lume start", "lume failed"}));

  // Online: every export brings Lume's catalogue in; the bed is in it, the
  // archived chair keeps the no-access texts.
  restart_backend();
  Files online = export_all(project_id, "online");
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"lume start", "lume done", "lume start", "lume done",
                                                           "lume start", "lume done"}));
  EXPECT_EQ(online.access, (std::vector<std::string>{"Erişim yok / kaldırıldı", "Katalogda", "Katalogda"}));
  for (const std::string* text : {&online.catalogue, &online.presentation})
    EXPECT_EQ(text->find(absent), std::string::npos) << *text;
  EXPECT_EQ(occurrences(online.catalogue, "ERİŞİM YOK"), 1) << online.catalogue;
  EXPECT_EQ(occurrences(online.presentation, "Katalogda bulunamayan ürün"), 1) << online.presentation;
  EXPECT_EQ(occurrences(online.presentation, "Erişim sona erdi"), 0) << online.presentation;
  EXPECT_NE(online.presentation.find("LUME TASARIM EVİ · KUZEY"), std::string::npos) << online.presentation;
  // The bed, found in Lume's catalogue, is named by the brand's name now in
  // the workbook and the PDF as in the presentation; the archived chair,
  // found nowhere, by the name it was stored with.
  EXPECT_EQ(sheet_column(home() / "online/liste.xlsx", 'C'),
            (std::vector<std::string>{"Acme", "Lume Mobilya", "Lume Tasarım Evi"}));
  EXPECT_EQ(occurrences(online.catalogue, "Lume Tasarım Evi / LM-1001"), 1) << online.catalogue;
  EXPECT_EQ(occurrences(online.catalogue, "Lume Mobilya / LM-1002"), 1) << online.catalogue;

  // A new computer: the rename was never seen here (no earlier name kept),
  // nothing of the service's answers is on disk, Lume's catalogue is not
  // here, and one more bed of Lume's was stored under the short "Lume".
  // Offline nothing can be told: the neutral words. Online the items are
  // Lume's by their products: its catalogue is brought in, both beds are in
  // it, the archived chair is out of reach.
  const std::string short_id = lume_product("LM-1003", "Kısa Yatak");
  mutate("item_add", {{"project_id", project_id}, {"product_id", short_id}, {"quantity", 1},
                      {"snapshot_sku", "LM-1003"}, {"snapshot_name", "Kısa Yatak"}, {"snapshot_brand", "Lume"}});
  fs::remove(brand_names_file_path());
  fs::path told = workspace_file_path(session.user_id);
  fs::remove(told.replace_extension(".product-brands.json"));
  {
    std::vector<Brand> list = state->brands.get();
    for (Brand& b : list) b.former_names.clear();
    state->brands.set(list);
  }
  stop_backend();
  fs::remove(local_catalog_path("lume"));
  answer_dialogs({(home() / "yeni-offline.xlsx").string()});
  ASSERT_TRUE(run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}}).ok);
  EXPECT_EQ(access_column(home() / "yeni-offline.xlsx"), (std::vector<std::string>{absent, absent, absent, "Katalogda"}));
  restart_backend();
  Files fresh = export_all(project_id, "yeni");
  EXPECT_EQ(fresh.access,
            (std::vector<std::string>{"Erişim yok / kaldırıldı", "Katalogda", "Katalogda", "Katalogda"}));
  for (const std::string* text : {&fresh.catalogue, &fresh.presentation})
    EXPECT_EQ(text->find(absent), std::string::npos) << *text;
  EXPECT_EQ(occurrences(fresh.catalogue, "ERİŞİM YOK"), 1) << fresh.catalogue;
  EXPECT_EQ(occurrences(fresh.presentation, "Katalogda bulunamayan ürün"), 1) << fresh.presentation;
  EXPECT_EQ(occurrences(fresh.presentation, "Erişim sona erdi"), 0) << fresh.presentation;
}

// A brand of the user's whose every product is still a draft: its
// catalogue, once brought here, is here though it holds no product. An item
// of that draft, stored without a brand name, is the brand's by its product
// (the service shows the draft to the brand's members): its catalogue is
// brought in, holds it not, and the item is then in none of the user's
// catalogues, all here: it has no access, and no export fetches the empty
// catalogue again. A file of it that is gone, cut or not a file tells
// nothing of the brand: not here, as before it was brought in.
TEST_F(ProjectExportOtherBrand, AnEmptyBrandsCatalogueBroughtHereIsHere) {
  const std::string empty_id = seed("brands", {{{"slug", "bos"}, {"name", "Boş Marka"}}})[0]["id"].get<std::string>();
  seed("brand_memberships",
       {{{"profile_id", session.user_id}, {"brand_id", empty_id}, {"status", "active"}, {"role", "architect"}}});
  Json draft = product("BM-1", "2026-01-01T00:00:00Z", false);
  draft["brand_id"] = empty_id;
  const std::string draft_id = seed("products", {draft})[0]["id"].get<std::string>();
  Brand empty;
  empty.id = empty_id, empty.slug = "bos", empty.name = "Boş Marka";
  state->brands.set({state->brands.get()[0], state->brands.get()[1], empty});

  const std::string bed_id = lume_product("LU-1", "Yatak Ilgaz");
  for (const char* brand : {"acme", "lume"}) ASSERT_TRUE(call("catalog_sync", {{"brand", brand}}).first);
  OJson project = mutate("project_create", {{"name", "Kuzey Evi"}});
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", bed_id}, {"quantity", 1},
                      {"snapshot_sku", "LU-1"}, {"snapshot_name", "Yatak Ilgaz"}, {"snapshot_brand", "Lume Mobilya"}});
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", draft_id}, {"quantity", 2},
                      {"snapshot_sku", "BM-1"}, {"snapshot_name", "Taslak Sehpa"}});
  load();
  const std::string project_id = project["id"].get<std::string>();
  const std::vector<std::string> no_access{"Erişim yok / kaldırıldı", "Katalogda"};
  const auto holds_no_access = [&](const Files& f, const std::string& when) {
    EXPECT_EQ(f.access, no_access) << when;
    for (const std::string* text : {&f.catalogue, &f.presentation}) EXPECT_EQ(text->find(absent), std::string::npos) << when;
    EXPECT_EQ(occurrences(f.catalogue, "ERİŞİM YOK"), 1) << when << f.catalogue;
    EXPECT_EQ(occurrences(f.presentation, "Katalogda bulunamayan ürün"), 1) << when << f.presentation;
    EXPECT_EQ(occurrences(f.presentation, "Erişim sona erdi"), 0) << when << f.presentation;
  };

  // Online: the one catalogue not here, the empty brand's, is brought in by
  // the first export and by none after it; the page hears that it came.
  Files online = export_all(project_id, "online", true);
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"bos start", "bos done"}));
  EXPECT_TRUE(fs::is_regular_file(local_catalog_path("bos")));
  EXPECT_TRUE(load_catalog("bos")->products.empty());
  const auto synced = handle->events("catalog-synced");
  EXPECT_NE(std::find(synced.begin(), synced.end(), R"({"brand":"bos"})"), synced.end());
  holds_no_access(online, "online");

  // Offline, all of them still here: nothing to fetch, the same words.
  stop_backend();
  Files offline = export_all(project_id, "offline", true);
  EXPECT_EQ(fetches(project_id), std::vector<std::string>{});
  holds_no_access(offline, "offline");

  // A lost or damaged file: the item may be in that catalogue again.
  const fs::path file = local_catalog_path("bos");
  const std::string whole = testing::read_text(file);
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"gone", [&] { fs::remove(file); }},
      {"cut", [&] { testing::write_text(file, whole.substr(0, whole.size() / 2)); }},
      {"a folder", [&] { fs::remove(file), fs::create_directory(file); }},
  };
  for (const auto& [what, damage] : damages) {
    damage();
    answer_dialogs({(home() / ("kirik-" + what + ".xlsx")).string()});
    ASSERT_TRUE(run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}}).ok) << what;
    EXPECT_EQ(fetches(project_id), std::vector<std::string>({"bos start", "bos failed"})) << what;
    EXPECT_EQ(access_column(home() / ("kirik-" + what + ".xlsx")), (std::vector<std::string>{absent, "Katalogda"})) << what;
    fs::remove_all(file);
    testing::write_text(file, whole);
  }
  // Online again, a cut file is read whole anew.
  restart_backend();
  testing::write_text(file, whole.substr(0, whole.size() / 2));
  answer_dialogs({(home() / "yeniden.xlsx").string()});
  ASSERT_TRUE(run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}}).ok);
  EXPECT_EQ(fetches(project_id), std::vector<std::string>({"bos start", "bos done"}));
  EXPECT_EQ(access_column(home() / "yeniden.xlsx"), no_access);
}

// The service is asked of the products no local catalogue holds by their
// ids, a hundred to a read and each read page after page whatever its row
// limit. An id that cannot be a product's (not a UUID) is no product of
// hers and does not spoil the read of the others; one in capitals is the
// product of the same id. What the service said is kept on this computer
// for when it cannot be asked; a kept file that is damaged (random bytes, a
// list, values of the wrong kind, a folder in its place) tells nothing and
// breaks nothing.
TEST_F(ProjectExportOtherBrand, ProductBrandsAskedByIdAndKept) {
  Json rows = Json::array();
  for (int i = 0; i < 230; ++i) {
    Json p = product("LM-" + std::to_string(i), "2026-01-01T00:00:00Z");
    p["brand_id"] = lume_id;
    rows.push_back(p);
  }
  std::vector<std::string> ids;
  for (const Json& r : seed("products", rows)) ids.push_back(r["id"].get<std::string>());
  const std::vector<std::string> lume_ids = ids;
  const std::string gone = new_uuid_v4();
  std::string upper = lume_ids[7];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> malformed{"abc", "0000-1111", std::string(36, 'a'), "", lume_ids[3] + "0"};
  ids.push_back(gone), ids.push_back(upper);
  ids.insert(ids.end(), malformed.begin(), malformed.end());
  control("/__test/max-rows", {{"rows", 40}});

  const auto holds_answers = [&](const ProductOrigins& o, const std::string& when) {
    for (const std::string& id : lume_ids) {
      ASSERT_TRUE(o.told.contains(id)) << when << " " << id;
      EXPECT_EQ(o.told.at(id), std::optional<std::string>(lume_id)) << when;
    }
    ASSERT_TRUE(o.told.contains(upper)) << when;
    EXPECT_EQ(o.told.at(upper), std::optional<std::string>(lume_id)) << when;
    ASSERT_TRUE(o.told.contains(gone)) << when;
    EXPECT_EQ(o.told.at(gone), std::nullopt) << when;
  };
  const auto no_product = [&](const ProductOrigins& o, const std::string& when) {
    for (const std::string& id : malformed)
      if (!id.empty()) {
        ASSERT_TRUE(o.told.contains(id)) << when << " " << id;
        EXPECT_EQ(o.told.at(id), std::nullopt) << when << " " << id;
      }
  };
  const ProductOrigins online = product_origins(*state, session.user_id, ids);
  EXPECT_TRUE(online.known) << log_text();
  holds_answers(online, "online");
  no_product(online, "online");

  // A lost answer, on the first read or a later one: what was said last.
  for (int lost_at : {0, 2}) {
    for (int i = 0; i < lost_at; ++i)
      fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"delay_ms", 1}});
    fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"cut_after", 0}});
    const ProductOrigins lost = product_origins(*state, session.user_id, ids);
    client->Delete("/__test/faults");
    EXPECT_FALSE(lost.known) << lost_at;
    holds_answers(lost, "lost " + std::to_string(lost_at));
    no_product(lost, "lost");
  }

  // Offline, the kept file damaged: nothing told of a product that could be
  // one, and no garbage believed.
  stop_backend();
  const fs::path kept = fs::path(workspace_file_path(session.user_id)).replace_extension(".product-brands.json");
  ASSERT_TRUE(fs::is_regular_file(kept));
  std::string noise(4096, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<std::pair<std::string, std::function<void()>>> damages = {
      {"random bytes", [&] { write_text(kept, noise); }},
      {"a list", [&] { write_text(kept, "[\"" + lume_ids[0] + "\"]"); }},
      {"wrong kinds", [&] { write_text(kept, OJson{{lume_ids[0], 5}, {lume_ids[1], OJson::array()}}.dump()); }},
      {"deep", [&] { write_text(kept, std::string(200000, '[')); }},
      {"a folder", [&] { fs::remove(kept), fs::create_directories(kept / "x"); }},
  };
  for (const auto& [what, damage] : damages) {
    damage();
    const ProductOrigins o = product_origins(*state, session.user_id, ids);
    EXPECT_FALSE(o.known) << what;
    for (const std::string& id : lume_ids) EXPECT_FALSE(o.told.contains(id)) << what;
    no_product(o, what);
    fs::remove_all(kept);
  }
  // Online with a folder in the kept file's place: the answers still hold.
  restart_backend();
  control("/__test/max-rows", {{"rows", 40}});
  fs::create_directories(kept / "x");
  const ProductOrigins again = product_origins(*state, session.user_id, ids);
  EXPECT_TRUE(again.known);
  holds_answers(again, "a folder, online");
}

TEST_F(ProjectExport, RefusalsAndCancel) {
  const std::string project_id = make_project(2, "!!! ... ///");
  struct Case {
    OJson args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"projectId", project_id}, {"kind", "doc"}}, "Çıktı türü geçersiz"},
      {{{"projectId", project_id}, {"kind", "PDF"}}, "Çıktı türü geçersiz"},
      {{{"projectId", "yok"}, {"kind", "pdf"}}, "Proje yerel kopyada bulunamadı"},
  };
  for (const auto& c : cases) {
    auto a = run("project_export_save", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error) << c.args;
  }
  EXPECT_TRUE(dialogs_shown().empty());

  // Cancelled: null and nothing written; the proposed name falls back.
  answer_dialogs({nullptr});
  auto a = run("project_export_save", {{"projectId", project_id}, {"kind", "xlsx"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(dialogs_shown().back()["suggested_name"], "proje.xlsx");

  // A folder that cannot take the file.
  answer_dialogs({(home() / "missing" / "x.pdf").string()});
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("Çıktı kaydedilemedi: ")) << a.error;

  // A deleted project is not found although it is still listed.
  mutate("project_delete", {{"project_id", project_id}});
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
  EXPECT_EQ(a.error, "Proje yerel kopyada bulunamadı");

  // No session.
  state->session.set(std::nullopt);
  a = run("project_export_save", {{"projectId", project_id}, {"kind", "pdf"}});
  EXPECT_EQ(a.error, "oturum yok");
}

TEST_F(ProjectExport, FiveHundredItemsAtMost) {
  // The limit is checked on the local copy, before the kind: write the
  // snapshot directly.
  WorkspaceSnapshot snapshot;
  UserProject project;
  project.id = "p1", project.profile_id = session.user_id, project.name = "Büyük", project.status = "active";
  snapshot.projects.push_back(project);
  for (int i = 0; i < 501; ++i) {
    ProjectItem item;
    item.id = fmt::format("i{}", i), item.project_id = "p1", item.product_id = "x", item.quantity = 1;
    item.sort_order = 501 - i;
    snapshot.items.push_back(item);
  }
  ASSERT_TRUE(write_workspace_snapshot(session.user_id, snapshot));
  auto a = run("project_export_save", {{"projectId", "p1"}, {"kind", "doc"}});
  EXPECT_EQ(a.error, "Çıktı en fazla 500 kalem içerebilir");

  snapshot.items.pop_back();
  ASSERT_TRUE(write_workspace_snapshot(session.user_id, snapshot));
  const fs::path target = home() / "big.pdf";
  answer_dialogs({target.string()});
  a = run("project_export_save", {{"projectId", "p1"}, {"kind", "pdf"}});
  ASSERT_TRUE(a.ok) << a.error;
  const std::string text = testing::pdf_words(target);
  EXPECT_NE(text.find("500 KALEM / 500 ADET"), std::string::npos);
  EXPECT_NE(text.find("100"), std::string::npos);
}

TEST(ProjectExportRows, OrderAndCatalogue) {
  WorkspaceSnapshot s;
  auto item = [](std::string id, std::string product, std::int64_t order, std::string created) {
    ProjectItem i;
    i.id = std::move(id), i.project_id = "p", i.product_id = std::move(product), i.sort_order = order;
    i.created_at = std::move(created);
    return i;
  };
  s.items = {item("c", "a", 2, "2026-01-01"), item("b", "b", 1, "2026-01-03"), item("a", "gone", 1, "2026-01-02"),
             item("o", "a", 0, "2026-01-01")};
  s.items[3].project_id = "other";
  for (ProjectItem& i : s.items) i.snapshot_brand = "Eski Ad";
  CatalogThumbs thumbs{{"a", {fs::path("/t/a.webp"), "Acme"}}, {"b", {std::nullopt, "Lume"}}};
  auto rows = export_rows(s, "p", thumbs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].item.id, "a");
  EXPECT_FALSE(rows[0].in_catalog);
  EXPECT_EQ(rows[1].item.id, "b");
  EXPECT_TRUE(rows[1].in_catalog);
  EXPECT_FALSE(rows[1].thumb_path);
  EXPECT_EQ(rows[2].item.id, "c");
  EXPECT_EQ(rows[2].thumb_path, fs::path("/t/a.webp"));
  // A found item is named by its brand's name now; the unfound keeps its own.
  EXPECT_EQ(rows[0].item.snapshot_brand, "Eski Ad");
  EXPECT_EQ(rows[1].item.snapshot_brand, "Lume");
  EXPECT_EQ(rows[2].item.snapshot_brand, "Acme");
}

// An unfound item is "not on this computer" when the catalogue of the brand
// its product is of is absent: the brand the service named for the product,
// whatever name the item was stored with (a rename seen elsewhere, a short
// form, another brand's name); none when the service did not answer for the
// product (out of her reach); any absent one when the service could not be
// asked.
TEST(ProjectExportRows, CatalogueAbsentByTheProductsBrandNeverTheStoredName) {
  Brand acme, lume;
  acme.id = "b-acme", acme.slug = "acme", acme.name = "Acme";
  lume.id = "b-lume", lume.slug = "lume", lume.name = "Lume Tasarım Evi";
  ProductOrigins asked;
  asked.known = true;
  asked.told = {{"p-lume", "b-lume"}, {"p-acme", "b-acme"}, {"p-kestrel", "b-kestrel"}, {"gone", std::nullopt}};
  const ProductOrigins offline;
  struct Case {
    std::string product;
    std::optional<std::string> stored;
    std::vector<Brand> absent;
    const ProductOrigins* origins;
    bool want;
  };
  const std::vector<Case> cases = {
      {"p-lume", "Lume", {lume}, &asked, true},             // a short form
      {"p-lume", "Lume Mobilya", {lume}, &asked, true},     // a rename not seen here
      {"p-lume", "Acme", {lume}, &asked, true},             // another brand's name
      {"p-lume", std::nullopt, {lume}, &asked, true},
      {"p-lume", "Lume Tasarım Evi", {acme}, &asked, false}, // its own catalogue is here
      {"p-acme", "Lume Tasarım Evi", {acme, lume}, &asked, true},
      {"p-kestrel", "Lume Tasarım Evi", {acme, lume}, &asked, false},  // a brand not hers
      {"gone", "Lume Tasarım Evi", {lume}, &asked, false},  // the service shows her no such product
      {"gone", "Kestrel Home", {lume}, &offline, true},     // cannot be told here
      {"gone", std::nullopt, {acme}, &offline, true},
      {"gone", "Lume Tasarım Evi", {}, &offline, false},   // every catalogue of hers is here
  };
  for (const Case& c : cases) {
    WorkspaceSnapshot s;
    ProjectItem item;
    item.id = "i", item.project_id = "p", item.product_id = c.product, item.snapshot_brand = c.stored;
    s.items = {item};
    const auto rows = export_rows(s, "p", CatalogThumbs{}, c.absent, *c.origins);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].catalog_absent, c.want)
        << c.product << " / " << c.stored.value_or("(yok)") << " / " << c.absent.size() << " / " << c.origins->known;
  }
}

using testing::PdfWord;

// An item's brand and code line with a 60-character code wraps inside the
// item's text column: no word runs past the band's edge, none covers
// another (the quantity beside it, the name below it), and the code reads
// back whole.
TEST(ProjectPdf, ALongCodeWrapsInsideItsBox) {
  UserProject project;
  project.id = "p", project.name = "Uzun kodlar";
  const std::string plain = "NVK-KNP-0914-MESE-KADIFE-ANTRASIT-190X90-SOL-KOSE-MODUL-0001";
  const std::string wide(60, 'W');  // the widest letters: cut between characters
  std::vector<ExportRow> rows;
  for (const auto& [sku, name] : {std::pair{plain, "Köşe Kanepe Modülü"}, std::pair{wide, "Geniş Harfler"},
                                  std::pair{std::string("NV-1"), "Kısa Kod"}}) {
    ProjectItem item;
    item.id = sku, item.project_id = "p", item.product_id = sku, item.quantity = 12;
    item.snapshot_sku = sku, item.snapshot_name = name, item.snapshot_brand = "Lume Mobilya";
    rows.push_back({item, true, std::nullopt, false});
  }
  auto pdf = write_project_pdf(project, rows);
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-project-pdf-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "katalog.pdf";
  testing::write_text(file, *pdf);

  const std::vector<PdfWord> boxes = testing::pdf_word_boxes(file);
  ASSERT_GT(boxes.size(), 20u);
  for (const PdfWord& b : boxes) EXPECT_LE(b.x1, kBandRightMm + 0.2) << b.text;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j)
      EXPECT_TRUE(testing::words_apart(boxes[i], boxes[j], 0.035)) << boxes[i].text << " / " << boxes[j].text;
  std::string squeezed;
  for (char c : poppler_output("pdftotext", {}, file))
    if (!std::isspace(static_cast<unsigned char>(c))) squeezed += c;
  for (const std::string& expected : {"LumeMobilya/" + plain, "LumeMobilya/" + wide, std::string("LumeMobilya/NV-1"),
                                      std::string("KöşeKanepeModülü"), std::string("GenişHarfler")})
    EXPECT_NE(squeezed.find(expected), std::string::npos) << expected << "\n" << squeezed;
  fs::remove_all(dir);
}

// A note typed in lines keeps them as typed: its blank lines, and each
// line's indentation past the note's column. The project PDF left its blank
// lines out and began every line at the column.
TEST(ProjectPdf, ANoteKeepsItsLinesAsTyped) {
  UserProject project;
  project.id = "p", project.name = "Notlar";
  ProjectItem item;
  item.id = "i", item.project_id = "p", item.product_id = "x", item.quantity = 1;
  item.snapshot_sku = "NV-KLT-1001", item.snapshot_name = "Koltuk";
  item.note = "\n  \nBirinci satır\r\n\n    İkinci girintili\nÜçüncü\n\n";
  auto pdf = write_project_pdf(project, {{item, true, std::nullopt, false}});
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path file = fs::temp_directory_path() / fmt::format("tarn-project-note-{}.pdf", ::getpid());
  testing::write_text(file, *pdf);
  const std::vector<PdfWord> boxes = testing::pdf_word_boxes(file);
  fs::remove(file);
  const auto word = [&](const std::string& text) {
    auto it = std::find_if(boxes.begin(), boxes.end(), [&](const PdfWord& b) { return b.text == text; });
    EXPECT_NE(it, boxes.end()) << text;
    return it == boxes.end() ? PdfWord{} : *it;
  };
  const PdfWord label = word("NOT"), first = word("Birinci"), second = word("İkinci"), third = word("Üçüncü");
  EXPECT_NEAR(first.y0, label.y0, 0.5);  // the blank lines before the note are left out
  EXPECT_NEAR(second.y0, first.y0 + 8, 0.5);  // the blank line between kept
  EXPECT_GT(second.x0, label.x0 + 2);  // four blanks in
  EXPECT_NEAR(third.y0, second.y0 + 4, 0.5);
  EXPECT_NEAR(third.x0, label.x0, 0.5);
}

// A note too long for the rest of its page goes on at the top of the next,
// where its first line names the item it belongs to.
TEST(ProjectPdf, ANoteGoingOnToTheNextPageNamesItsItem) {
  UserProject project;
  project.id = "p", project.name = "Uzun not";
  ProjectItem item;
  item.id = "i", item.project_id = "p", item.product_id = "x", item.quantity = 1;
  item.snapshot_sku = "NV-KLT-1001", item.snapshot_name = "Koltuk";
  std::string note;
  for (int n = 1; n <= 70; ++n) note += fmt::format("Satır{}\n", n);
  item.note = note;
  auto pdf = write_project_pdf(project, {{item, true, std::nullopt, false}});
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path file = fs::temp_directory_path() / fmt::format("tarn-project-long-note-{}.pdf", ::getpid());
  testing::write_text(file, *pdf);
  const std::vector<PdfWord> boxes = testing::pdf_word_boxes(file);
  fs::remove(file);
  // The words of page 2 at the note's column, top down.
  std::vector<PdfWord> column;
  for (const PdfWord& b : boxes)
    if (b.page == 2 && std::abs(b.x0 - 49) < 1) column.push_back(b);
  std::sort(column.begin(), column.end(), [](const PdfWord& a, const PdfWord& b) { return a.y0 < b.y0; });
  ASSERT_GE(column.size(), 2u);
  std::string line;
  for (const PdfWord& b : boxes)
    if (b.page == 2 && std::abs(b.y0 - column[0].y0) < 0.5) line += (line.empty() ? "" : " ") + b.text;
  EXPECT_EQ(line, "Koltuk / NV-KLT-1001 (devam)");
  EXPECT_TRUE(column[1].text.starts_with("Satır")) << column[1].text;
  // No line of the note is lost between the pages.
  for (int n = 1; n <= 70; ++n)
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [&](const PdfWord& b) { return b.text == fmt::format("Satır{}", n); }), 1)
        << n;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Items whose stored brand, code, name or variant runs to thousands of
// characters: each block still fits a page. Every page starts an item's
// block (none is left blank before a block too tall for it), no item text
// reaches the footer, and every item keeps its name and "Varyant" line.
TEST(ProjectPdf, NoItemBlockIsTallerThanAPage) {
  UserProject project;
  project.id = "p", project.name = "Uzun kayıtlar";
  struct Item {
    std::string brand, sku, name, variant;
  };
  const std::vector<Item> items = {
      {repeat("Lume Mobilya ", 400), "LM-1", "Koltuk Uzun Markalı", "Kadife"},
      {"Lume Mobilya", std::string(3000, 'X'), "Sehpa Uzun Kodlu", "Meşe"},
      {"Lume Mobilya", "LM-3", "Yatak " + repeat("çok uzun ad ", 300), "Keten"},
      {"Lume Mobilya", "LM-4", "Masa Uzun Varyantlı", repeat("meşe kaplama ", 300)},
      {repeat("Ğ", 2000), repeat("İ", 2000), "Dolap Kısa", "Ceviz"},
      {"Lume Mobilya", "LM-6", "Komodin Kısa", "Ceviz"},
  };
  std::vector<ExportRow> rows;
  for (const Item& i : items) {
    ProjectItem item;
    item.id = i.sku.substr(0, 8), item.project_id = "p", item.product_id = item.id, item.quantity = 1;
    item.snapshot_sku = i.sku, item.snapshot_name = i.name, item.snapshot_brand = i.brand, item.snapshot_variant = i.variant;
    rows.push_back({item, true, std::nullopt, false});
  }
  auto pdf = write_project_pdf(project, rows);
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-project-pdf-tall-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "katalog.pdf";
  testing::write_text(file, *pdf);
  const std::vector<PdfWord> boxes = testing::pdf_word_boxes(file);
  fs::remove_all(dir);
  ASSERT_FALSE(boxes.empty());

  // Below the lowest line a block may reach only the footer's words.
  constexpr double kPageHeightMm = 297;
  const std::set<std::string> footer = {"TARN", "LIBRARY", "/", "PROJE", "ÇIKTISI", "SAYFA"};
  std::map<int, int> blocks;  // page → item numbers at the band's left edge
  int variants = 0;
  std::string text;
  for (const PdfWord& b : boxes) {
    if (b.y1 > kPageHeightMm - (kPageBottomMm - 1.5)) {
      EXPECT_TRUE(footer.contains(b.text) || std::all_of(b.text.begin(), b.text.end(), ::isdigit))
          << "page " << b.page << ": " << b.text.substr(0, 40);
    }
    if (std::regex_match(b.text, std::regex("0[1-6]")) && std::abs(b.x0 - kBandLeftMm) < 0.35) ++blocks[b.page];
    variants += b.text == "Varyant:";
    text += b.text;
  }
  const int pages = boxes.back().page;
  for (int p = 1; p <= pages; ++p) EXPECT_GT(blocks[p], 0) << "page " << p << " holds no item's block";
  EXPECT_EQ(variants, 6);
  for (const char* name : {"KoltukUzunMarkalı", "SehpaUzunKodlu", "Yatakçokuzun", "MasaUzunVaryantlı", "DolapKısa",
                           "KomodinKısa"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  // A text cut short ends with "…".
  EXPECT_GE(std::count_if(boxes.begin(), boxes.end(), [](const PdfWord& b) { return b.text.ends_with("…"); }), 4);
}

// The workbook's cells as a reader finds them: reference → text and the
// number of its cell format.
struct SheetCell {
  std::string text;
  std::size_t format = 0;
};
std::map<std::string, SheetCell> sheet_cells(const fs::path& file) {
  std::vector<std::string> strings;
  const std::string sst = zip_entry(file, "xl/sharedStrings.xml");
  const std::regex si(R"re(<si><t[^>]*>([^<]*)</t></si>)re");
  for (std::sregex_iterator it(sst.begin(), sst.end(), si), end; it != end; ++it) strings.push_back((*it)[1]);
  std::map<std::string, SheetCell> cells;
  const std::string sheet = zip_entry(file, "xl/worksheets/sheet1.xml");
  const std::regex cell(R"re(<c r="([A-Z]+[0-9]+)"(?: s="([0-9]+)")? t="s"><v>([0-9]+)</v></c>)re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
    const std::size_t k = std::stoul((*it)[3]);
    cells[(*it)[1]] = {k < strings.size() ? strings[k] : "?", (*it)[2].matched ? std::stoul((*it)[2]) : 0};
  }
  return cells;
}
// Whether cell format `n` of the workbook wraps its text.
bool format_wraps(const fs::path& file, std::size_t n) {
  const std::string styles = zip_entry(file, "xl/styles.xml");
  const std::size_t from = styles.find("<cellXfs"), to = styles.find("</cellXfs>");
  if (from == std::string::npos || to == std::string::npos) return false;
  std::vector<std::string> formats;
  for (std::size_t at = styles.find("<xf ", from); at != std::string::npos && at < to;) {
    const std::size_t next = styles.find("<xf ", at + 1);
    formats.push_back(styles.substr(at, std::min(next, to) - at));
    at = next;
  }
  return n < formats.size() && formats[n].find("wrapText=\"1\"") != std::string::npos;
}

// A note or a description keeps its line breaks in the workbook (CR LF and
// a lone CR each one break) in a cell that wraps, its row high enough for
// its lines (15 points each, a line longer than the column taking more);
// in the cells of one line a break or a tab between words becomes a space
// instead of joining them, and a note of one line stays as it was.
TEST(ProjectXlsx, LineBreaksAreKeptAndShown) {
  UserProject project;
  // Unicode's line and paragraph separators are line breaks too.
  project.id = "p", project.name = "Kıyı\tEvi\u2028Bahçe", project.client_name = "Ayşe\r\nIşık";
  project.description = "Salon\r\nMutfak\rBanyo\u2029Bahçe";
  std::vector<ExportRow> rows;
  const std::string long_line(60, 'a');  // two lines of column F (52 wide)
  for (const std::string& note : {"ofisten not\nikinci satır\r\n\n" + long_line, std::string("tek satır")}) {
    ExportRow row;
    row.item.id = note.substr(0, 3), row.item.project_id = "p", row.item.product_id = "x", row.item.quantity = 2;
    row.item.snapshot_sku = "NV\n1", row.item.snapshot_name = "Koltuk\xC2\x85İkili";  // NEL between the words
    row.item.snapshot_variant = "Keten\tBej", row.item.note = note;
    rows.push_back(row);
  }
  auto bytes = write_project_xlsx(project, rows);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-xlsx-lines-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "proje.xlsx";
  write_text(file, *bytes);
  const auto cells = sheet_cells(file);
  struct Want {
    std::string ref, text;
    bool wraps;
  };
  const std::vector<Want> wants = {
      {"A1", "Kıyı Evi Bahçe", false}, {"B2", "Ayşe Işık", false}, {"B3", "Salon\nMutfak\nBanyo\nBahçe", true},
      {"A6", "NV 1", false},       {"B6", "Koltuk İkili", false}, {"D6", "Keten Bej", false},
      {"F6", "ofisten not\nikinci satır\n\n" + long_line, true}, {"F7", "tek satır", false},
  };
  for (const Want& w : wants) {
    ASSERT_TRUE(cells.contains(w.ref)) << w.ref;
    EXPECT_EQ(cells.at(w.ref).text, w.text) << w.ref;
    EXPECT_EQ(format_wraps(file, cells.at(w.ref).format), w.wraps) << w.ref;
  }
  const std::string sheet = zip_entry(file, "xl/worksheets/sheet1.xml");
  for (const auto& [row, height] : std::vector<std::pair<int, std::string>>{{3, "60"}, {6, "75"}, {7, ""}}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sheet, m, std::regex(fmt::format(R"re(<row r="{}"[^>]*>)re", row)))) << row;
    const std::string tag = m[0];
    if (height.empty()) {
      EXPECT_EQ(tag.find(" ht="), std::string::npos) << tag;
    } else {
      EXPECT_NE(tag.find(fmt::format(R"( ht="{}")", height)), std::string::npos) << tag;
    }
  }
  fs::remove_all(dir);
}

// A text longer than a cell holds is cut between the characters a reader
// sees: a letter keeps its combining accent before the "…".
TEST(ProjectXlsx, ALongTextIsCutBetweenGraphemes) {
  UserProject project;
  project.id = "p", project.name = "Ev";
  std::string description = "x";
  for (int i = 0; i < 20000; ++i) description += "e\u0301";
  project.description = description;
  auto bytes = write_project_xlsx(project, {});
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-xlsx-cut-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "proje.xlsx";
  write_text(file, *bytes);
  // The shared string of the description (read as it stands: it is too
  // long for the regular expressions of sheet_cells).
  const std::string strings = zip_entry(file, "xl/sharedStrings.xml");
  const std::size_t end = strings.find("…</t>");
  ASSERT_NE(end, std::string::npos);
  const std::size_t start = strings.rfind('>', end) + 1;
  const std::string text = strings.substr(start, end + std::string("…").size() - start);
  EXPECT_TRUE(text.starts_with("xe\u0301")) << text.substr(0, 12);
  EXPECT_TRUE(text.ends_with("e\u0301…")) << text.substr(text.size() - 12);
  EXPECT_LE(utf8_to_scalars(text).size(), 32767u);
  fs::remove_all(dir);
}

// On a Turkish desktop (the window takes the user's locale at start, and
// its decimal mark is a comma) the workbook's XML still writes its numbers
// with a point: a reader stops at a comma, so "18,7109375" was a column
// 18 characters wide and "49,5" a row 49 points high, or a file to repair.
TEST(ProjectXlsx, NumbersKeepTheirPointOnATurkishDesktop) {
  testing::TurkishDesktop desktop;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-xlsx-locale-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path thumb = dir / "thumb.png";
  write_text(thumb, *encode_png(test_picture(60, 40, 30)));
  UserProject project;
  project.id = "p", project.name = "Işıklı Ofis";
  ExportRow row;
  row.item.id = "i", row.item.project_id = "p", row.item.product_id = "x", row.item.quantity = 3;
  row.item.snapshot_sku = "NV-1", row.item.snapshot_name = "Koltuk";
  row.in_catalog = true, row.thumb_path = thumb;
  auto bytes = write_project_xlsx(project, {row});
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = dir / "proje.xlsx";
  write_text(file, *bytes);
  const std::string sheet = zip_entry(file, "xl/worksheets/sheet1.xml");
  fs::remove_all(dir);
  for (const char* expected : {R"(<col min="1" max="1" width="18.7109375")", R"(<row r="6" spans="1:8" ht="49.5")",
                               R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3")",
                               R"(<c r="E6"><v>3</v></c>)"})
    EXPECT_NE(sheet.find(expected), std::string::npos) << expected << "\n" << sheet;
  // No number of any attribute or value holds a comma.
  EXPECT_FALSE(std::regex_search(sheet, std::regex(R"re(="[0-9]+,[0-9]+"|<v>[0-9]+,)re"))) << sheet;
}

TEST(ProjectExportStem, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Moda Konut 2026", "ModaKonut2026"},
      {"Şişli / Ofis.v2", "ŞişliOfisv2"},
      {"---", "---"},
      {"a_b-c", "a_b-c"},
      {" . / ! ", ""},
      {std::string(70, 'x'), std::string(60, 'x')},
      {std::string(30, ' ') + repeat("ğ", 61), repeat("ğ", 60)},
      {"Ev ٣ 三", "Ev٣三"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(export_file_stem(name), stem) << name;
}

}  // namespace
}  // namespace tarn
