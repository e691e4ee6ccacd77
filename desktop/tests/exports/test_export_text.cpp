// Rare characters in every export: the one text-cleaning function, and each
// export of a project holding them opened with a real reader (LibreOffice
// for the workbook, qpdf and poppler for the PDFs). Hebrew and Arabic letters
// are drawn with their own faces, and read back as letters.
#include "brand/quote_export.hpp"
#include "exports/export_text.hpp"
#include "exports/presentation_pdf.hpp"
#include "exports/project_export.hpp"
#include "exports/project_pdf.hpp"
#include "core/unicode_text.hpp"
#include "support/pdf_tools.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::poppler_output;
using testing::write_text;

// Every kind of character that a workbook's XML or cairo's text refuses,
// between plain words: U+FFFF, U+FFFE, U+FDD0, U+10FFFF, a byte that starts
// no character, an encoded surrogate and a control character.
const std::string kRare =
    "Kanepe \xEF\xBF\xBF ffff \xEF\xBF\xBE fffe \xEF\xB7\x90 fdd0 \xF4\x8F\xBF\xBF max \xC3( bad \xED\xA0\x80 sur "
    "\x01 ctl son";
const std::string kHebrew = "כורסה עגולה";
const std::string kArabic = "أريكة زاوية";

TEST(ExportText, WhatNoExportCarriesBecomesTheReplacementCharacter) {
  const std::string cleaned = export_safe_text(kRare);
  EXPECT_TRUE(cleaned.starts_with("Kanepe \uFFFD ffff \uFFFD fffe \uFFFD fdd0 \uFFFD max \uFFFD( bad ")) << cleaned;
  EXPECT_TRUE(cleaned.ends_with(" sur \uFFFD ctl son")) << cleaned;
  for (char32_t c : utf8_to_scalars(cleaned)) EXPECT_TRUE(export_safe_char(c)) << std::hex << std::uint32_t(c);
  // Everything else stays as it is: letters of any script, symbols beyond
  // the first plane, tab, line feed and carriage return.
  const std::string plain = "Çağla Işık — " + kHebrew + " " + kArabic + " 𝄞 €\t\n\r U+FFFD \uFFFD";
  EXPECT_EQ(export_safe_text(plain), plain);
  for (char32_t c : {U'\uFDEF', U'\U0001FFFE', U'\U0010FFFE', U'\0', U'\x1F'}) EXPECT_FALSE(export_safe_char(c));
  for (char32_t c : {U'\uFDCF', U'\uFDF0', U'\uFFFD', U'\U0010FFFD', U'\x7F', U'\t'}) EXPECT_TRUE(export_safe_char(c));
}

// The text without blanks and without the direction marks pdftotext puts
// around right-to-left text: it breaks Arabic words where a letter does not
// join the next, and lines where the layout wraps them.
std::string squeezed(std::string_view text) {
  std::u32string chars = utf8_to_scalars(text);
  std::erase_if(chars, [](char32_t c) { return is_unicode_space(c) || (c >= 0x202A && c <= 0x202E); });
  return scalars_to_utf8(chars);
}

class RareExports : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    project_.id = "p1";
    project_.name = "Proje " + kRare;
    project_.client_name = kHebrew;
    project_.description = kArabic;
    const std::vector<std::string> names = {kRare, "Sandalye " + kHebrew, "Masa " + kArabic, "Son kalem"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      ProjectItem item;
      item.id = "i" + std::to_string(i);
      item.project_id = "p1";
      item.quantity = static_cast<std::int64_t>(i + 1);
      item.snapshot_sku = "SKU-" + std::to_string(i + 1);
      item.snapshot_name = names[i];
      item.snapshot_brand = "Acme";
      item.snapshot_variant = i == 0 ? kRare : "Kadife";
      item.note = i == 0 ? std::optional<std::string>(kRare) : std::nullopt;
      rows_.push_back({item, true, std::nullopt});
    }
  }

  fs::path save(const std::string& name, const Result<std::string>& bytes) {
    EXPECT_TRUE(bytes) << bytes.error();
    const fs::path file = home() / name;
    write_text(file, bytes ? *bytes : std::string());
    return file;
  }

  // A sound PDF whose text holds the words around every rare character,
  // each of those as U+FFFD, and the Hebrew and Arabic letters drawn with
  // their embedded faces.
  void expect_readable_pdf(const fs::path& pdf, const std::vector<std::string>& expected) {
    if (!testing::have_program("qpdf") || !testing::have_program("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    const auto check = testing::qpdf_check(pdf);
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string text = poppler_output("pdftotext", {}, pdf);
    for (const auto& piece : expected)
      EXPECT_NE(squeezed(text).find(squeezed(piece)), std::string::npos) << piece << "\n" << text;
    const std::string fonts = poppler_output("pdffonts", {}, pdf);
    for (const char* face : {"IBMPlexSansHebrew", "IBMPlexSansArabic"})
      EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
  }

  UserProject project_;
  std::vector<ExportRow> rows_;
};

// Hebrew and Arabic words come back as their letters in reading order
// (pdftotext puts right-to-left text back in logical order).
const std::vector<std::string> kWords = {"Kanepe \uFFFD ffff \uFFFD fffe", kHebrew, kArabic, "Son kalem"};

TEST_F(RareExports, TheWorkbookOpensInLibreOfficeWithEveryCell) {
  const fs::path xlsx = save("liste.xlsx", write_project_xlsx(project_, rows_));
  if (!testing::have_program("soffice")) GTEST_SKIP() << "LibreOffice missing";
  const std::string csv = testing::libreoffice_csv(xlsx, home() / "lo");
  ASSERT_FALSE(csv.empty()) << "LibreOffice could not read the workbook";
  // Every text cell after the rare characters is there too: a workbook
  // whose strings are not well-formed shows them blank. (Control characters
  // are left out of a workbook's cells.) The items have no picture: their
  // picture cells say so.
  for (const std::string& cell :
       {std::string("Proje Kanepe \uFFFD ffff \uFFFD fffe \uFFFD fdd0 \uFFFD max"), std::string(" sur  ctl son"), kHebrew, kArabic,
        "Sandalye " + kHebrew, "Masa " + kArabic, std::string("Son kalem"), std::string("SKU-4"), std::string("Kadife"),
        std::string("Katalogda"), std::string("Erişim"), std::string("Görsel yok")})
    EXPECT_NE(csv.find(cell), std::string::npos) << cell << "\n" << csv;
}

TEST_F(RareExports, TheCatalogueAndThePresentationAreSoundPdfs) {
  expect_readable_pdf(save("katalog.pdf", write_project_pdf(project_, rows_)), kWords);

  PresentationData data;
  data.project = project_;
  data.date = "5 Mart 2026";
  data.office_name = kArabic;
  for (const auto& row : rows_) data.entries.push_back({row.item, {}, std::nullopt});
  for (const char* layout : {"compact", "detailed"})
    expect_readable_pdf(save(std::string("sunum-") + layout + ".pdf", compose_presentation_pdf(data, {layout})),
                        kWords);
}

TEST_F(RareExports, TheQuoteAndRequestPdfsAreSound) {
  Brand brand;
  brand.id = "b1";
  brand.slug = "acme";
  brand.name = "Acme " + kHebrew;
  PriceRequest request;
  request.id = "r1234567";
  request.brand_id = "b1";
  request.snapshot_project_name = "Proje " + kRare;
  request.message = kRare;
  std::vector<PriceRequestItem> items;
  PriceQuote quote;
  quote.request_id = request.id;
  quote.currency = "TRY";
  quote.note = kArabic;
  for (const auto& row : rows_) {
    PriceRequestItem item;
    item.id = row.item.id;
    item.request_id = request.id;
    item.snapshot_sku = *row.item.snapshot_sku;
    item.snapshot_name = *row.item.snapshot_name;
    item.snapshot_brand = "Acme";
    item.snapshot_variant = row.item.snapshot_variant;
    item.quantity = static_cast<std::int32_t>(row.item.quantity);
    item.note = row.item.note;
    items.push_back(item);
    quote.lines.push_back({item.id, "1250.75", kRare});
  }
  expect_readable_pdf(save("teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, items)), kWords);
  expect_readable_pdf(save("talep.pdf", build_request_pdf(brand, std::nullopt, request, items)), kWords);
}

}  // namespace
}  // namespace tarn
