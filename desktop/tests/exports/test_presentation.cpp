// The customer presentation: its drawing primitives on a real document, the
// office logo commands and the export commands through the dispatcher
// against the stand-in (dialogs answered from a script), the PDFs read back
// with poppler's tools.
#include "core/unicode_text.hpp"
#include "exports/bad_pictures.hpp"
#include "exports/office_logo.hpp"
#include "exports/presentation_export.hpp"
#include "support/pdf_tools.hpp"
#include "support/workspace_harness.hpp"
#include "core/data_files.hpp"
#include "cache/picture_downloads.hpp"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::poppler_output;
using testing::read_text;
using testing::write_text;

Image picture(int w, int h, std::uint8_t shade, int channels = 3) {
  Image img;
  img.width = w, img.height = h, img.channels = channels;
  img.pixels.resize(std::size_t(w) * h * std::size_t(channels));
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(shade + i % 11 * 9);
  return img;
}

// A PNG whose header declares 40,000 × 40,000 pixels.
std::string huge_png_header() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (int i = 0; i < 2; ++i) png += std::string("\x00\x00\x9c\x40", 4);
  png += std::string("\x08\x06\0\0\0", 5);
  png += std::string("\0\0\0\0", 4);
  return png + std::string(64, '\0');
}

// The text without blanks: pdftotext leaves out the narrow blanks of the
// small page labels ("1 / 4" reads "1/4").
std::string squeezed(std::string text) {
  std::erase(text, ' ');
  return text;
}

// ---- primitives -------------------------------------------------------------

class PresentationDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_presentation_document("t");
    ASSERT_TRUE(opened) << opened.error();
    doc = std::move(*opened);
    canvas = std::make_unique<PresentationCanvas>(*doc.doc, doc.metrics);
  }
  double width(std::string_view text, double size = 10) { return text_width_mm(*canvas, PdfFace::Regular, text, size); }
  PresentationDocument doc;
  std::unique_ptr<PresentationCanvas> canvas;
};

TEST_F(PresentationDraw, MeasuresFitsAndWraps) {
  // Widths come from the face: "W" is wider than "i"; a character no
  // embedded face has is left out of the PDF and measures 0, like nothing.
  EXPECT_GT(width("W"), width("i"));
  EXPECT_EQ(width("\U000F0000", 10), 0);
  EXPECT_EQ(width("a\U0001F600"), width("a"));
  EXPECT_EQ(width(""), 0);

  const std::string name = "Salon Koltuğu Üç Kişilik";
  EXPECT_EQ(fit_text_to_width(*canvas, PdfFace::Regular, name, 10, width(name)), name);
  const std::string cut = fit_text_to_width(*canvas, PdfFace::Regular, name, 10, width(name) - 3);
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  EXPECT_LE(width(cut), width(name) - 3);
  EXPECT_EQ(fit_text_to_width(*canvas, PdfFace::Regular, "Wide", 10, 0.5), "…");
  EXPECT_EQ(fit_text_to_width(*canvas, PdfFace::Regular, "a\tb", 10, 100), "a b");

  const double w = width("aaaa bbbb") + 0.01;
  // Three lines cut to two: the second ends with "…" and fits.
  auto two = wrap_text_to_width(*canvas, PdfFace::Regular, "aaaa bbbb cccc dddd eeee", 10, w, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "aaaa bbbb");
  EXPECT_TRUE(two[1].ends_with("…"));
  EXPECT_LE(width(two[1]), w);
  EXPECT_EQ(wrap_text_to_width(*canvas, PdfFace::Regular, "aaaa bbbb cccc", 10, w, 2),
            (std::vector<std::string>{"aaaa bbbb", "cccc"}));
  // A word wider than the line is cut; its last piece shares a line.
  auto cut_word = wrap_text_to_width(*canvas, PdfFace::Regular, "aaaaaaaaaaaaaaa b", 10, width("aaaaaa"), 9);
  ASSERT_GE(cut_word.size(), 3u);
  EXPECT_EQ(cut_word[0], "aaaaaa");
  EXPECT_EQ(cut_word.back(), "aaa b");
  // Blank lines between paragraphs give no empty line.
  EXPECT_EQ(wrap_text_to_width(*canvas, PdfFace::Regular, "bir\n\n\niki", 10, 100, 9),
            (std::vector<std::string>{"bir", "iki"}));
  // A line break of any kind (LF, CR LF, CR, NEL) ends a line; a tab, a
  // vertical tab or a form feed keeps the words apart as a space.
  for (const auto& [text, lines] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"bir\r\niki", {"bir", "iki"}},
           {"bir\riki", {"bir", "iki"}},
           {"bir\u0085iki\u2028üç\u2029dört", {"bir", "iki", "üç", "dört"}},
           {"bir\tiki\vüç\fdört", {"bir iki üç dört"}},
       })
    EXPECT_EQ(wrap_text_to_width(*canvas, PdfFace::Regular, text, 10, 100, 9), lines) << text;
}

// A text shortened with "…" keeps whole the characters a reader sees: at
// any width, a letter keeps its combining accent before the "…".
TEST_F(PresentationDraw, ShortenedBetweenGraphemes) {
  std::string word;
  for (int i = 0; i < 30; ++i) word += "e\u0301u\u0308";
  const std::u32string chars = utf8_to_scalars(word);
  const auto check = [&](const std::string& shown, const std::string& what) {
    EXPECT_EQ(testing::cut_between_graphemes_fault(chars, shown), "") << what;
  };
  for (double w = 2; w < 40; w += 0.1) {
    check(fit_text_to_width(*canvas, PdfFace::Regular, word, 10, w), "fit " + std::to_string(w));
    check(wrap_text_to_width(*canvas, PdfFace::Regular, word + " son", 10, w, 1).at(0), "wrap " + std::to_string(w));
  }
}

// One grapheme cluster wider than a line (Arabic number signs join what
// follows them) is cut between its code points: every line stays in the box.
TEST_F(PresentationDraw, ClusterWiderThanALineStaysInTheBox) {
  std::string cluster;
  for (int i = 0; i < 300; ++i) cluster += "\u0600";
  cluster += "1";
  ASSERT_EQ(grapheme_ends(utf8_to_scalars(cluster)).size(), 1u);
  ASSERT_GT(width(cluster), 40);
  const auto lines = wrap_text_to_width(*canvas, PdfFace::Regular, "Masa " + cluster + " son", 10, 40, 200);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(width(line), 40 + 1e-6) << line.size();
    joined += line;
  }
  std::erase(joined, ' ');
  EXPECT_EQ(joined, "Masa" + cluster + "son");
}

TEST_F(PresentationDraw, TextsColoursAndPictures) {
  EXPECT_EQ(dimensions_text(120, 60.04, 75.56), "G 120 × D 60 × Y 75,6 cm");
  EXPECT_EQ(dimensions_text(45.25, 1, 2), "G 45,3 × D 1 × Y 2 cm");
  EXPECT_EQ(dimensions_text(120, std::nullopt, 75), std::nullopt);
  EXPECT_EQ(turkish_upper("bilgi ışık"), "BİLGİ IŞIK");
  EXPECT_EQ(turkish_upper("ikinci") + "  ·  " + turkish_upper("lima"), "İKİNCİ  ·  LİMA");

  auto swatches = colour_swatches({{"Antrasit", {}, "##3a3d40"}, {"Bad", {}, "#12345"}, {"Işık", {}, " #FFEEDD "},
                                   {"antrasit", {}, "#000000"}});
  ASSERT_TRUE(swatches.contains("antrasit"));
  EXPECT_EQ(swatches.at("antrasit").r, 0);  // the later row wins
  EXPECT_FALSE(swatches.contains("bad"));
  EXPECT_TRUE(swatches.contains("işık"));  // "I" lower-cased by the default rules
  EXPECT_FALSE(colour_swatches(color_taxonomy()).empty());  // the packed list carries its colours

  // A 3000 × 2000 picture under a limit of 1600 is embedded at 1600 × 1067,
  // once however often it is drawn; a 640 × 480 one keeps its size.
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-pres-{}", ::getpid());
  fs::create_directories(dir);
  write_text(dir / "big.jpg", *encode_webp(picture(3000, 2000, 40)));
  write_text(dir / "small.png", *encode_png(picture(640, 480, 90, 4)));
  for (int i = 0; i < 3; ++i) draw_image_box(*canvas, dir / "big.jpg", 1600, 16, 84, 178, 173, 8, "x");
  draw_image_box(*canvas, dir / "small.png", 800, 16, 84, 50, 50, 2, "x");
  draw_image_box(*canvas, dir / "missing.png", 800, 16, 84, 50, 50, 2, "yok");
  ASSERT_EQ(canvas->picture_cache.size(), 3u);
  EXPECT_EQ(canvas->picture_cache.at({(dir / "big.jpg").string(), 1600})->width, 1600);
  EXPECT_EQ(canvas->picture_cache.at({(dir / "big.jpg").string(), 1600})->height, 1067);
  EXPECT_EQ(canvas->picture_cache.at({(dir / "small.png").string(), 800})->width, 640);
  EXPECT_FALSE(canvas->picture_cache.at({(dir / "missing.png").string(), 800}));

  // A fully transparent logo gives none; a brand without slug is its name.
  Image clear = picture(40, 20, 0, 4);
  for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
  EXPECT_FALSE(make_logo_image(clear, true));
  canvas->brand_logo_files["acme"] = dir / "small.png";
  draw_brand_row(*canvas, {{"", "Acme"}, {"acme", "Acme"}}, 105, 33, 30, 9, 12, 0.5, 9, 178);
  EXPECT_EQ(canvas->brand_logo_cache.size(), 1u);  // only the slug is looked up
  fs::remove_all(dir);
}

// ---- the brand rows -----------------------------------------------------------

using testing::PdfWord;
// The words of each page (pdftotext -bbox), in millimetres from the page's
// left and top edges.
std::vector<std::vector<PdfWord>> page_words(const fs::path& pdf) {
  std::vector<std::vector<PdfWord>> pages;
  for (PdfWord& w : testing::pdf_word_boxes(pdf)) {
    pages.resize(std::max(pages.size(), std::size_t(w.page)));
    pages[std::size_t(w.page) - 1].push_back(std::move(w));
  }
  return pages;
}

// Six or seven brands of ordinary names (12 to 23 letters, Turkish ones
// among them), shown by name or by wide logos, or a name far too long: the
// cover's brand row (six brands at most) stays inside the page's margins
// (16 to 194 mm), ordinary names whole; no footer's brands run into the
// page number or the program's line; no word covers another.
TEST(PresentationBrandRows, StayInsideThePageWhateverTheNames) {
  const std::vector<std::string> ordinary = {"Nordvik Atelier",     "Ege Tekstil Koleksiyon", "Marmara Aydınlatma",
                                             "Çağdaş Ahşap Atölyesi", "Işıklı Seramik Evi",     "Göksu Döşeme Sanatları",
                                             "Lume Tasarım Evi"};
  std::string endless;
  for (int i = 0; i < 12; ++i) endless += "Çok Uzun Adlı Marka ";
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-brand-rows-{}", ::getpid());
  fs::create_directories(dir);
  Image wide = picture(900, 100, 0);
  std::fill(wide.pixels.begin(), wide.pixels.end(), std::uint8_t(20));
  write_text(dir / "wide.png", *encode_png(wide));

  struct Case {
    std::string label;
    std::vector<std::string> names;
    std::vector<int> with_logo;  // brands drawn by a 9:1 logo
    std::string layout;
  };
  const std::vector<Case> cases = {
      {"names", ordinary, {}, "compact"},
      {"logos", ordinary, {0, 1, 2, 3, 4, 5}, "compact"},
      {"mixed", ordinary, {1, 3}, "detailed"},
      {"endless", {endless, "Nordvik Atelier", endless + "2"}, {}, "detailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PresentationData data;
    data.project.id = "p", data.project.name = "Kıyı Evi";
    data.date = "15 Aralık 2026";
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      PresentationEntry e;
      e.item.id = fmt::format("i{}", i), e.item.project_id = "p", e.item.quantity = 1;
      e.item.snapshot_name = fmt::format("Ürün {}", i), e.item.snapshot_sku = fmt::format("SKU-{}", i);
      e.product = PresentationProduct{fmt::format("brand-{}", i), c.names[i], "Koleksiyon", {}, {}, 100, 50, 80};
      data.entries.push_back(std::move(e));
    }
    for (int i : c.with_logo) data.brand_logos[fmt::format("brand-{}", i)] = dir / "wide.png";
    auto pdf = compose_presentation_pdf(data, {c.layout, true, true, true});
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / (c.label + ".pdf");
    write_text(file, *pdf);

    // The cover's lower part (the brand row and its label) inked only
    // within the margins.
    const auto [left, right] = testing::pdf_render_page(file, 1).ink_extent(297 - 62, 297 - 22);
    EXPECT_GE(left, 16 - 0.3);
    EXPECT_LE(right, 194 + 0.3);
    EXPECT_LT(left, right);  // the row is there
    const auto pages = page_words(file);
    ASSERT_FALSE(pages.empty());
    for (std::size_t p = 0; p < pages.size(); ++p) {
      for (const PdfWord& w : pages[p]) {
        EXPECT_GE(w.x0, 16 - 0.3) << "page " << p + 1 << ": " << w.text;
        EXPECT_LE(w.x1, 194 + 0.3) << "page " << p + 1 << ": " << w.text;
      }
      for (std::size_t i = 0; i < pages[p].size(); ++i)
        for (std::size_t j = i + 1; j < pages[p].size(); ++j) {
          const PdfWord &a = pages[p][i], &b = pages[p][j];
          EXPECT_TRUE(testing::words_apart(a, b, 0.05)) << "page " << p + 1 << ": " << a.text << " / " << b.text;
        }
    }
    if (c.label == "names") {
      // The first six names printed whole on the cover, the seventh not.
      std::string cover;
      for (const PdfWord& w : pages[0]) cover += w.text;
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(cover.find(squeezed(c.names[i])), std::string::npos) << c.names[i];
      EXPECT_EQ(cover.find("Lume"), std::string::npos);
    }
    if (c.label == "endless") {
      std::string cover;
      for (const PdfWord& w : pages[0]) cover += w.text;
      EXPECT_NE(cover.find("NordvikAtelier"), std::string::npos) << cover;
      EXPECT_NE(cover.find("…"), std::string::npos) << cover;
    }
  }
  fs::remove_all(dir);
}

// Products of many colours with long labels (and two lines of materials):
// a detailed page's colours and quantity end above the footer, a compact
// cell's colours above the picture of the cell below, a label wider than
// its line is shortened with "…" and so are colours left out; no word runs
// past the page's margins or out of its cell, none covers another.
TEST(PresentationColours, StayInTheirPlaceWhateverTheirNumberAndLength) {
  std::vector<std::string> colours = {"Antrasit Gri Mat Lake", std::string("Çok Uzun Renk Adı ") + "Antrasit Mat",
                                      "Doğal Meşe Yağlı", "Fildişi Beyaz Parlak"};
  std::string endless;
  for (int i = 0; i < 20; ++i) endless += "Çok uzun renk adı ";
  colours.push_back(endless);
  for (int i = 0; i < 12; ++i) colours.push_back(fmt::format("Işıltılı Kadife Tonu {}", i + 1));
  const std::vector<std::vector<std::string>> palettes = {colours, {endless, "Antrasit", "Kum Beji", "Zeytin Yeşili"}};
  PresentationData data;
  data.project.id = "p", data.project.name = "Kıyı Evi";
  data.date = "15 Aralık 2026";
  for (std::size_t i = 0; i < 8; ++i) {
    PresentationEntry e;
    e.item.id = fmt::format("i{}", i), e.item.project_id = "p", e.item.quantity = 3;
    e.item.snapshot_name = fmt::format("Ürün {}", i), e.item.snapshot_sku = fmt::format("SKU-{}", i);
    e.product = PresentationProduct{"lume", "Lume", "Koleksiyon", {"Meşe masif gövde ve ayaklar", "Kadife döşeme kumaşı",
                                                                  "Paslanmaz çelik bağlantılar", "Pirinç kulp"},
                                    palettes[i % 2], 100, 50, 80};
    data.entries.push_back(std::move(e));
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-colours-{}", ::getpid());
  fs::create_directories(dir);
  for (const std::string layout : {"detailed", "compact"}) {
    SCOPED_TRACE(layout);
    auto pdf = compose_presentation_pdf(data, {layout, false, true, true});
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / (layout + ".pdf");
    write_text(file, *pdf);
    const auto pages = page_words(file);
    ASSERT_EQ(pages.size(), layout == "compact" ? 2u : 8u);
    int shortened = 0, left_out = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      for (const PdfWord& w : pages[p]) {
        shortened += w.text.ends_with("…");
        // The colours left out: "…" after those drawn on the last line.
        left_out += w.text == "…" && w.x0 > 42 + 10;
        EXPECT_GE(w.x0, 16 - 0.3) << "page " << p + 1 << ": " << w.text;
        EXPECT_LE(w.x1, 194 + 0.3) << "page " << p + 1 << ": " << w.text;
        // Nothing between the lowest row and the footer's rule (19 mm).
        if (w.y1 > 297 - 20.5) {
          EXPECT_GT(w.y0, 297 - 19) << "page " << p + 1 << ": " << w.text;
        }
        if (layout == "compact" && w.y1 < 297 - 19) {
          // Inside its cell's column, and on no cell's picture.
          if (w.x0 < 105) {
            EXPECT_LE(w.x1, 16 + 85 + 0.3) << "page " << p + 1 << ": " << w.text;
          }
          for (double t : {257.0, 178.5, 100.0})
            EXPECT_TRUE(w.y1 <= 297 - t || w.y0 >= 297 - (t - 50)) << "page " << p + 1 << ": " << w.text;
        }
      }
      for (std::size_t i = 0; i < pages[p].size(); ++i)
        for (std::size_t j = i + 1; j < pages[p].size(); ++j)
          EXPECT_TRUE(testing::words_apart(pages[p][i], pages[p][j], 0.05))
              << "page " << p + 1 << ": " << pages[p][i].text << " / " << pages[p][j].text;
    }
    EXPECT_GE(shortened, 4);
    EXPECT_EQ(left_out, layout == "detailed" ? 8 : 0);
  }
  fs::remove_all(dir);
}

// The entries whose picture box shows no picture, in both layouts, whatever
// kept the picture away: a file gone, one that is no picture, none at all,
// no product (no catalogue here, no access). A second picture does not
// stand in for a first one that cannot be read.
TEST(PresentationPictures, TheEntriesDrawnWithoutTheirPictureAreCounted) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-unpictured-{}", ::getpid());
  fs::create_directories(dir);
  write_text(dir / "good.png", *encode_png(picture(60, 40, 30)));
  write_text(dir / "broken.jpg", "not a picture");
  const std::vector<std::vector<fs::path>> pictures = {
      {dir / "good.png"}, {dir / "gone.png"}, {}, {}, {dir / "broken.jpg"}, {dir / "good.png", dir / "good.png"},
      {dir / "broken.jpg", dir / "good.png"}};
  PresentationData data;
  data.project.id = "p", data.project.name = "Kıyı Evi";
  data.date = "15 Aralık 2026";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    PresentationEntry e;
    e.item.id = fmt::format("i{}", i), e.item.project_id = "p", e.item.quantity = 1;
    e.item.snapshot_name = fmt::format("Ürün {}", i);
    e.pictures = pictures[i];
    if (i != 3) e.product = PresentationProduct{"lume", "Lume", "Koleksiyon", {}, {}, 100, 50, 80};
    e.catalog_absent = i == 3;
    data.entries.push_back(std::move(e));
  }
  for (const std::string layout : {"detailed", "compact"}) {
    std::vector<std::size_t> unpictured;
    auto pdf = compose_presentation_pdf(data, {layout, true, true, true}, &unpictured);
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(unpictured, (std::vector<std::size_t>{1, 2, 3, 4, 6})) << layout;
  }
  fs::remove_all(dir);
}

// ---- commands against the stand-in ------------------------------------------

class Presentation : public testing::WorkspaceBackend {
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
  Json profile_row() { return rows("profiles", {{"id", session.user_id}})[0]; }

  // A project of `count` items of the products PR-1..PR-n (the i-th item
  // takes product (i - 1) % products), synchronised and catalogued.
  std::string make_project(int count, int products = 0, const std::string& name = "Çağla'nın Evi: Salon") {
    if (products == 0) products = count;
    std::vector<Json> seeded;
    for (int i = 1; i <= products; ++i) {
      Json p = product(fmt::format("PR-{}", i), "2026-01-01T00:00:00Z");
      p["collection"] = "lima";
      p["w_cm"] = 120, p["d_cm"] = 60.04, p["h_cm"] = 75.56;
      p["materials"] = {"Meşe", "Kadife"};
      p["colors"] = {"Antrasit", "Bilinmeyen renk"};
      p["images"] = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
      seeded.push_back(p);
    }
    std::vector<std::string> ids;
    for (const auto& r : seed("products", seeded)) ids.push_back(r["id"].get<std::string>());
    OJson project = mutate("project_create", {{"name", name}, {"client_name", "Ayşe Işık"}, {"description", "Şömine"}});
    for (int i = 1; i <= count; ++i)
      mutate("item_add", {{"project_id", project["id"]},
                          {"product_id", ids[std::size_t(i - 1) % ids.size()]},
                          {"variant_id", fmt::format("v{}", i)},
                          {"quantity", i},
                          {"snapshot_sku", fmt::format("PR-{}", i)},
                          {"snapshot_name", fmt::format("Koltuk {}", i)},
                          {"snapshot_brand", "Acme"},
                          {"snapshot_variant", "Kadife"}});
    OJson loaded = load();
    for (const auto& item : loaded["data"]["items"])
      if (item["snapshot_sku"] == "PR-1")
        mutate("item_update", {{"item_id", item["id"]}, {"quantity", 1}, {"note", "Pencere önüne, ışığa dikkat"}});
    EXPECT_TRUE(call("catalog_sync", {{"brand", "acme"}}).first);
    return project["id"].get<std::string>();
  }
  fs::path pictures() { return brand_images_dir("acme"); }

  fs::path dialog_script_;
};

std::string jpeg_bytes(int w, int h) {
  Image img = picture(w, h, 60);
  std::string out;
  stbi_write_jpg_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size)); },
                         &out, w, h, 3, img.pixels.data(), 85);
  return out;
}

TEST_F(Presentation, OfficeLogoUploadReadAndRemove) {
  const std::string uid = session.user_id;
  const fs::path chosen = home() / "logo.png";  // a JPEG under a ".png" name
  write_text(chosen, jpeg_bytes(3000, 1200));
  answer_dialogs(OJson::array({chosen.string()}));
  auto up = run("office_logo_pick_and_upload");
  ASSERT_TRUE(up.ok) << up.error;
  const fs::path local = up.value.get<std::string>();
  EXPECT_EQ(local, office_logo_png_path(uid));
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Ofis logosunu seçin");
  EXPECT_EQ(shown[0]["filters"][0]["label"], "Görsel");

  const std::string key = profile_row()["office_logo_path"].get<std::string>();
  EXPECT_TRUE(std::regex_match(key, std::regex(uid + "/logo-[0-9]{13}\\.png"))) << key;
  EXPECT_EQ(read_text(office_logo_key_path(uid)), key);
  auto stored = decode_image_file(local);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 1000);
  EXPECT_EQ(stored->height, 400);

  // Online: the path and the profile; offline: the local copy, no profile.
  auto got = run("office_logo_get");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value["logo"], local.string());
  EXPECT_EQ(got.value["online"], true);
  EXPECT_EQ(got.value["profile"]["office_logo_path"], key);
  {
    AppState offline(std::nullopt);
    offline.session.set(session);
    Dispatcher d(offline, *runtime);
    register_all_commands(d);
    std::promise<std::pair<bool, std::string>> done;
    d.dispatch("office_logo_get", OJson::object(), handle, [&](bool ok, std::string text) { done.set_value({ok, text}); });
    auto [ok, text] = done.get_future().get();
    ASSERT_TRUE(ok) << text;
    const OJson reply = *parse_json_strict(text);
    EXPECT_EQ(reply["logo"], local.string());
    EXPECT_EQ(reply["online"], false);
    EXPECT_TRUE(reply["profile"].is_null());
  }

  // Another user cannot read the object.
  auto bob = server->sign_in("bob@example.com");
  auto other = client->Get(("/storage/v1/object/authenticated/office-logos/" + key).c_str(),
                           httplib::Headers{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + bob.access_token}});
  ASSERT_TRUE(other);
  EXPECT_NE(other->status, 200);
  auto own = client->Get(("/storage/v1/object/authenticated/office-logos/" + key).c_str(),
                         httplib::Headers{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + session.access_token}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);

  // A new logo replaces the old object.
  write_text(chosen, *encode_png(picture(1000, 400, 20)));
  answer_dialogs(OJson::array({chosen.string()}));
  ASSERT_TRUE(run("office_logo_pick_and_upload").ok);
  const std::string second = profile_row()["office_logo_path"].get<std::string>();
  EXPECT_NE(second, key);
  EXPECT_EQ(decode_image_file(local)->width, 1000);
  auto old = client->Get(("/storage/v1/object/authenticated/office-logos/" + key).c_str(),
                         httplib::Headers{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + session.access_token}});
  EXPECT_NE(old->status, 200);

  // Removal clears the column, the object and the local pair.
  auto removed = run("office_logo_remove");
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(profile_row()["office_logo_path"].is_null());
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(office_logo_key_path(uid)));
  const fs::path folder = home() / "backend" / "storage" / "office-logos" / uid;
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  EXPECT_TRUE(run("office_logo_remove").ok);  // nothing set: still fine
}

TEST_F(Presentation, OfficeLogoRefusalsAndStoredValues) {
  const std::string uid = session.user_id;
  const fs::path fixtures = fs::path(TARN_DESKTOP_SOURCE_DIR) / "tests/exports/fixtures";
  write_text(home() / "huge.png", huge_png_header());
  write_text(home() / "large.png", std::string(kOfficeLogoMaxFile + 1, 'x'));
  // Each refused by its content with its own reason, before any upload.
  std::vector<std::pair<fs::path, std::string>> cases = {
      {fixtures / "picture.gif", "Logo PNG, JPG veya WebP olmalı"},
      {home() / "huge.png", "Logo okunamadı: Görsel çok büyük (40000×40000 piksel); çözmek için 6104 MB gerekir, sınır 512 MB"},
      {home() / "large.png", "Logo 8 MB'den küçük olmalı"},
  };
  const std::map<PictureFault, std::string> reasons = {
      {PictureFault::Empty, "Logo dosyası boş"},
      {PictureFault::NotPicture, "Logo PNG, JPG veya WebP olmalı"},
      {PictureFault::Broken, "Logo okunamadı: dosya bozuk ya da eksik"},
  };
  for (const auto& bad : testing::bad_pictures()) {
    write_text(home() / bad.name, bad.bytes);
    cases.emplace_back(home() / bad.name, reasons.at(bad.fault));
  }
  for (const auto& [file, text] : cases) {
    answer_dialogs(OJson::array({file.string()}));
    auto a = run("office_logo_pick_and_upload");
    EXPECT_FALSE(a.ok) << file;
    EXPECT_EQ(a.error, text) << file;
  }
  answer_dialogs(OJson::array());  // cancelled
  auto cancelled = run("office_logo_pick_and_upload");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(requests("POST /storage/v1/object/office-logos/" + uid), 0);

  // The profile PATCH reaches no row but answers 200: the upload fails, the
  // object goes again and nothing is stored locally.
  fault({{"path", "/rest/v1/profiles"}, {"method", "PATCH"}, {"status", 200}, {"body", "[]"}});
  write_text(home() / "logo.png", *encode_png(picture(200, 80, 10)));
  answer_dialogs(OJson::array({(home() / "logo.png").string()}));
  auto lost = run("office_logo_pick_and_upload");
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.error, "profil güncellenemedi (200 OK)");
  EXPECT_TRUE(profile_row()["office_logo_path"].is_null());
  const fs::path folder = home() / "backend" / "storage" / "office-logos" / uid;
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(office_logo_png_path(uid)));

  // A stored value of another form counts as no logo and drops the local pair.
  answer_dialogs(OJson::array({(home() / "logo.png").string()}));
  ASSERT_TRUE(run("office_logo_pick_and_upload").ok);
  for (const std::string& bad : {uid + "/logo-123456789.png", uid + "/logo-12345678901234567.png",
                                std::string("00000000-0000-0000-0000-000000000000/logo-1234567890.png"), uid + "/logo-1234567890"}) {
    control("/__test/update", {{"table", "profiles"}, {"match", {{"id", uid}}}, {"set", {{"office_logo_path", bad}}}});
    auto got = run("office_logo_get");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.value["logo"].is_null()) << bad;
    EXPECT_FALSE(fs::exists(office_logo_png_path(uid))) << bad;
    EXPECT_FALSE(fs::exists(office_logo_key_path(uid))) << bad;
  }
}

TEST_F(Presentation, MissingPicturesAndTheCompactLayout) {
  const std::string project_id = make_project(13);
  // Every product has all three pictures but PR-1, which has only picture 2.
  fs::create_directories(pictures());
  for (int i = 1; i <= 13; ++i)
    for (int k = 0; k < 3; ++k)
      if (i != 1 || k == 2) write_text(pictures() / image_file_name(fmt::format("PR-{}", i), "1", std::uint64_t(k)), jpeg_bytes(300, 200));
  auto missing = run("presentation_missing_images", {{"projectId", project_id}});
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.value, OJson::parse(R"([{"brand":"acme","sku":"PR-1","version":"1","index":0},
                                            {"brand":"acme","sku":"PR-1","version":"1","index":1}])"));

  const fs::path out = home() / "sunum.pdf";
  answer_dialogs(OJson::array({out.string()}));
  auto saved = run("presentation_export_save", {{"projectId", project_id}, {"options", {{"layout", "compact"}}}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value["path"], out.string());
  // Every product has a picture: none named.
  EXPECT_EQ(saved.value["without_picture"], OJson::array());
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["title"], "Sunum PDF'ini kaydet");
  EXPECT_EQ(shown[0]["suggested_name"], "Çağlanın Evi Salon - Sunum.pdf");
  EXPECT_EQ(shown[0]["filters"], OJson::parse(R"([{"label":"pdf","extensions":["pdf"]}])"));

  const std::string text = poppler_output("pdftotext", {}, out);
  for (int p = 1; p <= 4; ++p) EXPECT_NE(squeezed(text).find(fmt::format("{}/4", p)), std::string::npos) << p;
  EXPECT_NE(text.find("MÜŞTERİ SUNUMU"), std::string::npos);
  EXPECT_NE(text.find("13 ÜRÜN"), std::string::npos);
  EXPECT_NE(text.find("Tarn Library ile hazırlandı"), std::string::npos);
  EXPECT_NE(poppler_output("pdfinfo", {}, out).find("Pages:           4"), std::string::npos);
  const std::string fonts = poppler_output("pdffonts", {}, out);
  // The faces' own names: Regular, Medium, SemiBold.
  EXPECT_TRUE(std::regex_search(fonts, std::regex("\\+IBMPlexSans +.*yes")) ) << fonts;
  EXPECT_NE(fonts.find("+IBMPlexSans-Medm"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+IBMPlexSans-SmBld"), std::string::npos) << fonts;
}

TEST_F(Presentation, DetailedPagesEmbedAPictureOnce) {
  // Ten items of one product: its pictures appear on ten pages.
  const std::string project_id = make_project(10, 1);
  fs::create_directories(pictures());
  for (int k = 0; k < 3; ++k) write_text(pictures() / image_file_name("PR-1", "1", std::uint64_t(k)), jpeg_bytes(900, 600));
  const fs::path out = home() / "detay.pdf";
  answer_dialogs(OJson::array({out.string()}));
  auto saved = run("presentation_export_save", {{"projectId", project_id}, {"options", {{"layout", "detailed"}}}});
  ASSERT_TRUE(saved.ok) << saved.error;
  const std::string text = poppler_output("pdftotext", {}, out);
  for (const char* want : {"ÖLÇÜLER", "G 120 × D 60 × Y 75,6 cm", "MİMAR NOTU", "Pencere önüne", "ACME", "LİMA",
                           "MALZEME", "Meşe, Kadife", "RENK", "Antrasit", "ADET", "SKU PR-1"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  EXPECT_NE(squeezed(text).find("11/11"), std::string::npos);
  // pdfimages -list: one row per drawing, the object number in column 12.
  std::set<std::string> objects;
  int drawn = 0;
  std::istringstream rows(poppler_output("pdfimages", {"-list"}, out));
  for (std::string line; std::getline(rows, line);) {
    std::istringstream cols(line);
    std::vector<std::string> c{std::istream_iterator<std::string>(cols), {}};
    if (c.size() < 12 || c[2] != "image") continue;
    ++drawn;
    objects.insert(c[10]);
  }
  EXPECT_GE(drawn, 30);  // three pictures on ten pages (and the logos)
  EXPECT_GE(objects.size(), 3u);
  EXPECT_LE(objects.size(), 4u);  // the three pictures and the program's logo, each once
}

TEST_F(Presentation, OptionsAndRefusals) {
  const std::string project_id = make_project(7);
  const fs::path out = home() / "o.pdf";
  // ["compact", false]: no cover, quantities and notes on.
  answer_dialogs(OJson::array({out.string()}));
  auto saved = run("presentation_export_save", {{"projectId", project_id}, {"options", Json::array({"compact", false})}});
  ASSERT_TRUE(saved.ok) << saved.error;
  const std::string text = poppler_output("pdftotext", {}, out);
  EXPECT_NE(squeezed(text).find("1/2"), std::string::npos);
  EXPECT_EQ(text.find("MÜŞTERİ SUNUMU"), std::string::npos);
  EXPECT_NE(squeezed(text).find("×7"), std::string::npos);

  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array(), "invalid length 0, expected struct Options with 1 to 4 elements"},
      {Json::array({"compact", true, true, true, true}), "invalid length 5, expected struct Options with 1 to 4 elements"},
      {Json::array({"compact", "no"}), "invalid type"},
      {Json{{"cover", true}}, "missing field `layout`"},
      {Json{{"layout", "wide"}}, "Düzen geçersiz"},
  };
  for (const auto& [options, text] : refused) {
    auto a = run("presentation_export_save", {{"projectId", project_id}, {"options", options}});
    EXPECT_FALSE(a.ok) << options.dump();
    EXPECT_NE(a.error.find(text), std::string::npos) << options.dump() << ": " << a.error;
  }
  EXPECT_EQ(run("presentation_export_save", {{"projectId", "nope"}, {"options", {{"layout", "compact"}}}}).error,
            "Proje yerel kopyada bulunamadı");

  // 201 items (queued, not yet sent) fail before any dialog.
  OJson big = mutate("project_create", {{"name", "Büyük"}});
  for (int i = 0; i < 201; ++i)
    mutate("item_add", {{"project_id", big["id"]}, {"product_id", product_ids[0]}, {"variant_id", fmt::format("v{}", i)},
                        {"quantity", 1}});
  const std::size_t dialogs_before = dialogs_shown().size();
  auto too_many = run("presentation_export_save", {{"projectId", big["id"]}, {"options", {{"layout", "detailed"}}}});
  EXPECT_EQ(too_many.error, "Sunum en fazla 200 ürün içerebilir");
  EXPECT_EQ(dialogs_shown().size(), dialogs_before);
}

}  // namespace
}  // namespace tarn
