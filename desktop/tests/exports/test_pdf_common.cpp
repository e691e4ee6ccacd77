// The shared PDF layout: wrapping, the control-character filter, the logo
// treatment and preparation, the page break, and a framed document read back
// with poppler's tools.
#include "exports/pdf_common.hpp"
#include "core/unicode_text.hpp"
#include "support/pdf_tools.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::poppler_output;

TEST(PdfWrapLines, Table) {
  const std::string word100(100, 'x');
  struct Case {
    std::string text;
    std::size_t limit;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", 43, {}},
      {" \t\n  ", 43, {}},
      {"bir\niki\tüç    dört", 43, {"bir iki üç dört"}},
      {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}},
      // A long word is cut at the limit; its rest starts a line that the
      // following words may join.
      {word100 + " son", 43, {std::string(43, 'x'), std::string(43, 'x'), std::string(14, 'x') + " son"}},
      // Counted in characters, not bytes.
      {"ĞÜŞİÖÇ ğüşıöç", 6, {"ĞÜŞİÖÇ", "ğüşıöç"}},
      {"MÜŞTERİ  /  Ada", 95, {"MÜŞTERİ / Ada"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_wrap_lines(c.text, c.limit), c.lines) << c.text;
}

// Lines within a box: the width counts as well as the limit.
TEST(PdfWrapLines, WithinTheBox) {
  auto doc = PdfDocument::create("t");
  ASSERT_TRUE(doc) << doc.error();
  PdfDocument& d = **doc;
  auto width = [&](const std::string& text, double size = 8) { return pdf_text_width(d, PdfFace::Regular, text, size); };
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  };

  // A word of 150 wide letters at 8 pt: cut at 100 characters, a line runs
  // off the band; within 178 mm every line fits and nothing is lost.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "W";
  ASSERT_GT(width(pdf_wrap_lines(wide, 100)[0]), 178);
  const auto lines = pdf_wrap_lines(d, PdfFace::Regular, "TEKLİF NOTU  /  " + wide + " son", 100, 8, 178);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "TEKLİF NOTU /");
  for (const auto& line : lines) EXPECT_LE(width(line), 178 + 1e-6) << line;
  EXPECT_EQ(joined(lines), "TEKLİF NOTU /" + wide + " son");
  EXPECT_TRUE(lines.back().ends_with("W son")) << lines.back();

  // Text that fits breaks as the count alone breaks it: any white space
  // between words (a line break of any kind, a tab, a vertical tab or form
  // feed, which no face draws) keeps them apart as one space.
  for (const std::string& text :
       {std::string("aaa bbb ccc"), std::string(100, 'x') + " son", std::string("ofisten not\nikinci satır"),
        std::string("bir\r\niki\rüç\tdört"), std::string("bir\u0085iki\u2028üç\u2029dört"),
        std::string("bir\viki\füç")})
    EXPECT_EQ(pdf_wrap_lines(d, PdfFace::Regular, text, 43, 8, 178), pdf_wrap_lines(text, 43)) << text;

  // A long word of letters with combining accents is cut between letters,
  // never between a letter and its accent.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "e\u0301u\u0308";
  const auto cut = pdf_wrap_lines(d, PdfFace::Regular, accented, 25, 8, 178);
  ASSERT_GE(cut.size(), 3u);
  for (const auto& line : cut) {
    EXPECT_TRUE(line.starts_with("e") || line.starts_with("u")) << line;
    EXPECT_LE(utf8_to_scalars(line).size(), 25u);
  }
  EXPECT_EQ(joined(cut), accented);

  // Characters no embedded face has (emoji) are left out, and take no room.
  EXPECT_EQ(width("a\U0001F600b\u200D\uFE0F"), width("ab"));
  EXPECT_EQ(pdf_wrap_lines(d, PdfFace::Regular, "Koltuk \U0001F600 rahat \U0001F44D\U0001F3FD", 43, 8, 178),
            (std::vector<std::string>{"Koltuk rahat"}));
  // What stands for a character an export cannot carry is still drawn.
  EXPECT_GT(width("\uFFFD"), 0);
}

// A text shortened with "…" keeps whole the characters a reader sees: at
// any width, what comes before the "…" ends between grapheme clusters, so a
// letter never loses its combining accent ("é" written as e + U+0301).
TEST(PdfWrapLines, ShortenedBetweenGraphemes) {
  auto doc = PdfDocument::create("t");
  ASSERT_TRUE(doc) << doc.error();
  PdfDocument& d = **doc;
  std::string word;
  for (int i = 0; i < 30; ++i) word += "e\u0301u\u0308";
  const std::u32string chars = utf8_to_scalars(word);
  const auto check = [&](const std::string& shown, const std::string& what) {
    EXPECT_EQ(testing::cut_between_graphemes_fault(chars, shown), "") << what;
  };
  for (double w = 3; w < 40; w += 0.25) {
    check(pdf_fit_line(d, PdfFace::Regular, word, 8, w), "fit " + std::to_string(w));
    check(pdf_wrap_lines(d, PdfFace::Regular, word + " son", 100, 8, w, 1).at(0), "wrap " + std::to_string(w));
  }
  for (std::size_t limit = 2; limit < 20; ++limit)
    check(pdf_wrap_lines(d, PdfFace::Regular, word, limit, 8, 178, 1).at(0), "limit " + std::to_string(limit));
}

// One grapheme cluster can be any length: Arabic's number sign joins what
// follows it, so three hundred of them and a digit are one. Wider than a
// line, it is cut between its code points and every piece stays in the box.
TEST(PdfWrapLines, ClusterWiderThanALineStaysInTheBox) {
  auto doc = PdfDocument::create("t");
  ASSERT_TRUE(doc) << doc.error();
  PdfDocument& d = **doc;
  std::string cluster;
  for (int i = 0; i < 300; ++i) cluster += "\u0600";
  cluster += "1";
  ASSERT_EQ(grapheme_ends(utf8_to_scalars(cluster)).size(), 1u);
  ASSERT_GT(pdf_text_width(d, PdfFace::Regular, cluster, 8), 50);
  const auto lines = pdf_wrap_lines(d, PdfFace::Regular, "Masa " + cluster + " son", 40, 8, 50);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(pdf_text_width(d, PdfFace::Regular, line, 8), 50 + 1e-6) << line.size();
    EXPECT_LE(utf8_to_scalars(line).size(), 40u);
    joined += line;
  }
  std::erase(joined, ' ');
  EXPECT_EQ(joined, "Masa" + cluster + "son");
}

TEST(PdfStripControlChars, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\tb\nc", "abc"},
      {std::string("x\0y", 3), "xy"},
      {"del\x7f", "del"},
      {"c1\xc2\x85\xc2\x9f", "c1"},           // U+0085, U+009F
      {"nbsp\xc2\xa0kalır", "nbsp\xc2\xa0kalır"},  // U+00A0 stays
      {"Çiçek  Şişe", "Çiçek  Şişe"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_chars(in), out);
}

Image rgba_pixels(const std::vector<std::array<std::uint8_t, 4>>& px) {
  Image img;
  img.width = static_cast<int>(px.size());
  img.height = 1;
  img.channels = 4;
  for (const auto& p : px) img.pixels.insert(img.pixels.end(), p.begin(), p.end());
  return img;
}

bool all_black(const Image& img) {
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    if (img.pixels[i] || img.pixels[i + 1] || img.pixels[i + 2]) return false;
  return true;
}

TEST(PdfDarkenLightLogo, RecolouredOnlyWhenTransparentLightAndNotDark) {
  using P = std::array<std::uint8_t, 4>;
  const P white{255, 255, 255, 200}, black{0, 0, 0, 200}, grey{128, 128, 128, 200}, red{255, 40, 40, 200};
  auto repeat = [](P p, int n) { return std::vector<P>(n, p); };
  auto join = [](std::vector<std::vector<P>> parts) {
    std::vector<P> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<P> pixels;
    bool recoloured;
  };
  const std::vector<Case> cases = {
      {"opaque white is never recoloured", repeat({255, 255, 255, 255}, 10), false},
      {"exactly 80 % light and 10 % dark", join({repeat(white, 8), repeat(black, 1), repeat(grey, 1)}), true},
      {"70 % light", join({repeat(white, 7), repeat(black, 1), repeat(grey, 2)}), false},
      {"20 % dark", join({repeat(white, 8), repeat(black, 2)}), false},
      {"light but coloured", repeat(red, 10), false},
      {"all but invisible", repeat({255, 255, 255, 10}, 4), false},
      {"white with a transparent margin", join({repeat(white, 5), repeat({0, 0, 0, 0}, 5)}), true},
  };
  for (const auto& c : cases) {
    Image img = rgba_pixels(c.pixels);
    const Image before = img;
    darken_light_logo(img);
    if (c.recoloured) {
      EXPECT_TRUE(all_black(img)) << c.name;
      for (std::size_t i = 3; i < img.pixels.size(); i += 4) EXPECT_EQ(img.pixels[i], before.pixels[i]) << c.name;
    } else {
      EXPECT_EQ(img, before) << c.name;
    }
  }
}

TEST(PdfLogoPreparation, TrimsFitsAndPaints) {
  // 100 × 20 opaque becomes 480 × 96 in the 480 × 180 box.
  Image wide;
  wide.width = 100, wide.height = 20, wide.channels = 3;
  wide.pixels.assign(100 * 20 * 3, 200);
  auto quote = prepare_logo(wide, kQuoteLogo);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->width, 480);
  EXPECT_EQ(quote->height, 96);
  EXPECT_EQ(quote->channels, 4);

  // A 10 × 10 picture whose visible part is 4 × 2 (alpha 17 counts, 16 not)
  // is trimmed to it before fitting, and painted black for the catalogue.
  Image framed;
  framed.width = 10, framed.height = 10, framed.channels = 4;
  framed.pixels.assign(10 * 10 * 4, 0);
  auto set = [&](int x, int y, std::uint8_t a) {
    std::uint8_t* p = &framed.pixels[(y * 10 + x) * 4];
    p[0] = 250, p[1] = 100, p[2] = 50, p[3] = a;
  };
  set(3, 4, 255), set(6, 5, 17), set(8, 8, 16);
  auto trimmed = trim_transparent_edges(framed);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->width, 4);
  EXPECT_EQ(trimmed->height, 2);
  auto catalogue = prepare_logo(framed, kCatalogueLogo);
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->width, 360);
  EXPECT_EQ(catalogue->height, 180);
  EXPECT_TRUE(all_black(*catalogue));

  Image empty = framed;
  std::fill(empty.pixels.begin(), empty.pixels.end(), 0);
  EXPECT_FALSE(prepare_logo(empty, kCatalogueLogo));

  auto ours = product_logo();
  ASSERT_TRUE(ours) << "the page's logo is packed into the program";
  EXPECT_TRUE(prepare_logo(*ours, kCatalogueLogo));
}

TEST(PdfDocument, UnreadableFaceFails) {
  auto doc = PdfDocument::create_with_faces("x", {{PdfFace::Regular, "not a font"}});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "PDF yazı tipi okunamadı");
  EXPECT_FALSE(PdfDocument::create_with_faces("x", {{PdfFace::Regular, ""}}));
}

class PdfFrameTest : public testing::TempHome {};

TEST_F(PdfFrameTest, FramedDocumentReadsBack) {
  auto doc = PdfDocument::create("Çalışma Odası");
  ASSERT_TRUE(doc) << doc.error();
  PdfLayout layout(**doc, catalogue_frame());
  pdf_page_header(layout);
  EXPECT_EQ(layout.y, 250);

  // A block of 8 mm fits at y = 40; one of 8.5 mm starts a new page.
  layout.y = 40;
  pdf_ensure_space(layout, 8);
  EXPECT_EQ(layout.page, 1);
  pdf_text(layout, "Şişli ofisi\tığdır", 16, layout.y, 11);
  pdf_ensure_space(layout, 8.5);
  EXPECT_EQ(layout.page, 2);
  EXPECT_EQ(layout.y, 250);
  pdf_text(layout, "İkinci sayfa \U0001F60A \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1F9\U0001F1F7son", 16,
           layout.y, 11);
  pdf_rule(layout, 200, 0.84, 0.4);
  auto bytes = pdf_finish(layout);
  ASSERT_TRUE(bytes) << bytes.error();

  const fs::path file = home() / "frame.pdf";
  testing::write_text(file, *bytes);
  const std::string text = testing::pdf_words(file);
  for (const char* expected : {"TARN LIBRARY", "PROJE KATALOĞU", "Şişli ofisiığdır", "İkinci sayfa", "SAYFA 1",
                               "SAYFA 2", "TARN LIBRARY / PROJE ÇIKTISI"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The emoji are left out, not drawn as empty boxes: nothing of them is
  // in the text layer (a box would carry its character).
  for (const char* emoji : {"\U0001F60A", "\U0001F468", "\U0001F1F9"})
    EXPECT_EQ(text.find(emoji), std::string::npos) << text;
  EXPECT_NE(text.find("son"), std::string::npos) << text;
  EXPECT_NE(poppler_output("pdffonts", {}, file).find("IBMPlexSans"), std::string::npos);
  const std::string info = poppler_output("pdfinfo", {}, file);
  EXPECT_NE(info.find("Çalışma Odası"), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
}

}  // namespace
}  // namespace tarn
