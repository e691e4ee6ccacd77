// Price requests, quotes and their PDFs: the record readers, the checks of
// price_quote_save, the quote arithmetic, and the whole way through the
// dispatcher against the stand-in's demo data (deniz@tarn.local asks,
// manager@tarn.local answers for nordvik, admin@tarn.local manages all).
#include "brand/price_requests.hpp"
#include "brand/quote_export.hpp"
#include "support/accounts_support.hpp"
#include "support/pdf_tools.hpp"
#include "support/through_proxy.hpp"
#include "support/turkish_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace tarn {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nordvik and a request of the project "Moda" that the layout tests start from.
Brand nordvik() {
  Brand brand;
  brand.id = "b", brand.slug = "nordvik", brand.name = "Nordvik";
  return brand;
}
PriceRequest moda_request() {
  PriceRequest request;
  request.id = "0123456789abcdef", request.brand_id = "b", request.snapshot_project_name = "Moda";
  request.created_at = "2026-12-01T10:00:00Z";
  return request;
}

// Every word of the document ends inside the band and covers no other word
// of its page.
void expect_words_in_place(const std::vector<testing::PdfWord>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const testing::PdfWord& w = words[i];
    EXPECT_LE(w.x1, kBandRightMm + 0.2) << "page " << w.page << ": " << w.text;
    for (std::size_t j = i + 1; j < words.size() && words[j].page == w.page; ++j)
      EXPECT_TRUE(testing::words_apart(w, words[j], 0.035)) << "page " << w.page << ": " << w.text << " / " << words[j].text;
  }
}

TEST(PriceRecords, ReadStrictlyAndWriteEveryKeyInOrder) {
  const std::string row =
      R"({"id":"r1","profile_id":"p","brand_id":"b","snapshot_project_name":"Ev","status":"submitted",)"
      R"("created_at":"c","updated_at":"u","extra":1})";
  auto read = record::decode_text<PriceRequest>(row);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(record::encode(*read).dump(),
            R"({"id":"r1","profile_id":"p","project_id":null,"brand_id":"b","snapshot_project_name":"Ev",)"
            R"("status":"submitted","message":null,"manager_response":null,"created_at":"c","updated_at":"u",)"
            R"("responded_at":null})");
  EXPECT_FALSE(record::decode_text<PriceRequest>(R"({"id":"r1","profile_id":"p","brand_id":"b",)"
                                                 R"("snapshot_project_name":"Ev","created_at":"c","updated_at":"u"})"));
  EXPECT_FALSE(record::decode_text<QuoteLine>(R"({"id":"a","id":"b","unit_price":"1"})"));
  EXPECT_FALSE(record::decode_text<QuoteLine>(R"({"id":"a","unit_price":12.5})"));
  auto quote = record::decode_text<PriceQuote>(R"({"request_id":"r","currency":"TRY","updated_at":"u"})");
  ASSERT_TRUE(quote) << quote.error();
  EXPECT_EQ(record::encode(*quote).dump(),
            R"({"request_id":"r","currency":"TRY","note":null,"tax_enabled":false,"tax_included":false,)"
            R"("tax_rate":0.0,"published_at":null,"updated_at":"u","lines":[]})");
}

TEST(PriceQuoteChecks, RefuseInOrder) {
  auto draft = [](std::vector<QuoteLine> lines) {
    return QuoteDraft{"TRY", std::move(lines), std::nullopt, false, true, false, 20};
  };
  struct Case {
    QuoteDraft d;
    std::string error;  // empty: accepted
  };
  QuoteDraft lower = draft({}), four = draft({}), long_note = draft({}), longer_note = draft({}), many = draft({});
  lower.currency = "try";
  four.currency = "TRYX";
  long_note.note = repeat("ş", 5000);
  longer_note.note = repeat("ş", 5001);
  many.lines.assign(201, QuoteLine{"x", "abc", std::nullopt});
  std::vector<Case> cases = {
      {draft({}), ""},
      {lower, "Üç harfli para birimi seçin"},
      {four, "Üç harfli para birimi seçin"},
      {long_note, ""},
      {longer_note, "Teklif çok uzun"},
      {many, "Teklif çok uzun"},  // before any line is looked at
      {draft({{"a", "0", std::nullopt}, {"b", "1250.00", std::nullopt}, {"c", "0.5", repeat("ğ", 2000)}}), ""},
      {draft({{"a", "1", repeat("ğ", 2001)}}), "Kalem notu en fazla 2000 karakter olabilir"},
      // A unit price is at most 999.999.999,99; a well-formed larger one
      // is refused with the range.
      {draft({{"a", "999999999.99", std::nullopt}, {"b", "000999999999", std::nullopt}}), ""},
      {draft({{"a", "1000000000", std::nullopt}}), "Birim fiyat 0 ile 999.999.999,99 arasında olmalı"},
      {draft({{"a", "999999999999.99", std::nullopt}}), "Birim fiyat 0 ile 999.999.999,99 arasında olmalı"},
  };
  for (std::string bad : {"1e3", "0.505", "1234567890123", "-0.01", "abc", "", "NaN", "+1", ".5", "1.", " 1"})
    cases.push_back({draft({{"a", "1", std::nullopt}, {"b", bad, std::nullopt}}), "Birim fiyat geçersiz"});
  cases.push_back({draft({{"a", "1", std::nullopt}, {"a", "2", std::nullopt}}), "Teklif kalemleri eksik"});
  for (double rate : {0.0, 2.3, 18.5, 100.0}) {
    QuoteDraft d = draft({});
    d.tax_rate = rate;
    cases.push_back({d, ""});
  }
  // A bad rate is named as the rate, not as a quote too long.
  for (double rate : {100.01, -1.0, 12.345, std::nan("")}) {
    QuoteDraft d = draft({});
    d.tax_rate = rate;
    cases.push_back({d, "Vergi oranı 0 ile 100 arasında, en fazla iki ondalıklı olmalı"});
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = check_quote_draft(cases[i].d);
    EXPECT_EQ(r ? std::string() : r.error(), cases[i].error) << "case " << i;
  }

  std::vector<PriceRequestItem> items(2);
  items[0].id = "a";
  items[1].id = "b";
  EXPECT_TRUE(check_quote_covers({{"a", "1", {}}, {"b", "2", {}}}, items));
  EXPECT_EQ(check_quote_covers({{"a", "1", {}}}, items).error(), "Teklif kalemleri eksik");
  EXPECT_EQ(check_quote_covers({{"a", "1", {}}, {"c", "2", {}}}, items).error(), "Teklif kalemleri eksik");
}

TEST(QuoteArithmetic, CentsMoneyAndTax) {
  for (auto [text, cents] : std::vector<std::pair<std::string, unsigned>>{
           {"1250", 125000}, {"1250.5", 125050}, {"+12", 1200}, {"0.05", 5}, {"1250.", 125000}}) {
    auto r = quote_line_cents({{"a", text, std::nullopt}});
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(static_cast<unsigned>(r->at("a").unit_cents), cents) << text;
  }
  for (const std::string& bad : std::vector<std::string>{"1250.505", "1e3", ".5", "-1", "", "+", "1.2.3", "1 000", "1,5",
                          "1" + std::string(38, '0'), "1234567890123"})
    EXPECT_EQ(quote_line_cents({{"a", bad, std::nullopt}}).error(), "Birim fiyat okunamadı") << bad;

  EXPECT_EQ(format_money_cents(0), "0,00");
  EXPECT_EQ(format_money_cents(123456789), "1.234.567,89");
  EXPECT_EQ(format_money_cents(100000), "1.000,00");
  EXPECT_EQ(format_money_cents(static_cast<Cents>(-1)), "3.402.823.669.209.384.634.633.746.074.317.682.114,55");

  auto t = quote_totals(10000, true, false, 20).value();
  EXPECT_EQ(std::make_tuple(unsigned(t.subtotal), unsigned(t.tax), unsigned(t.total)), std::make_tuple(10000u, 2000u, 12000u));
  t = quote_totals(12000, true, true, 20).value();
  EXPECT_EQ(std::make_tuple(unsigned(t.subtotal), unsigned(t.tax), unsigned(t.total)), std::make_tuple(10000u, 2000u, 12000u));
  t = quote_totals(12000, false, true, 20).value();
  EXPECT_EQ(std::make_tuple(unsigned(t.subtotal), unsigned(t.tax), unsigned(t.total)), std::make_tuple(12000u, 0u, 12000u));
  EXPECT_TRUE(quote_totals(100, true, false, 100.004));
  EXPECT_TRUE(quote_totals(100, true, false, -5));
  EXPECT_EQ(quote_totals(100, true, false, 100.006).error(), "Teklifin vergi oranı geçersiz");
  EXPECT_EQ(quote_totals(static_cast<Cents>(-1) / 2, true, false, 20).error(), "Birim fiyat okunamadı");
}

TEST(QuoteArithmetic, AccentColourAndFileNames) {
  auto rgb = [](const OJson& theme) {
    PdfRgb c = quote_accent_colour(theme);
    return std::make_tuple(std::lround(c.r * 255), std::lround(c.g * 255), std::lround(c.b * 255));
  };
  EXPECT_EQ(rgb(OJson{{"brass", "##0A7F3C"}}), std::make_tuple(10, 127, 60));
  EXPECT_EQ(rgb(OJson{{"brass", "#12345"}}), std::make_tuple(51, 51, 51));
  EXPECT_EQ(rgb(OJson{{"ink", "#ffffff"}}), std::make_tuple(51, 51, 51));
  EXPECT_EQ(rgb(nullptr), std::make_tuple(51, 51, 51));
  EXPECT_EQ(quote_pdf_name("nordvik", "0123456789abcdef"), "teklif-nordvik-01234567.pdf");
  EXPECT_EQ(quote_pdf_name("nordvik", "short"), "teklif-nordvik-teklif.pdf");
  EXPECT_EQ(request_pdf_name("lume", "1234567ş"), "urun-talebi-lume-talep.pdf");
}

// Long unbroken words in the quote's and the request's texts stay inside
// the page's band (pdftotext -bbox: no word ends right of 194 mm), and an
// emoji is left out rather than drawn as a box.
TEST(QuotePdfText, LongWordsStayInTheirBoxes) {
  std::string wide, link = "https://ornek.invalid/";
  for (int i = 0; i < 140; ++i) wide += "Ş";
  for (int i = 0; i < 30; ++i) link += "MWMW";
  Brand brand;
  brand.id = "b", brand.slug = "nordvik", brand.name = "Nordvik";
  PriceRequest request;
  request.id = "0123456789abcdef", request.brand_id = "b", request.snapshot_project_name = "Moda " + wide;
  request.created_at = "2026-12-01T10:00:00Z", request.message = "Acil \U0001F525 " + link;
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk " + wide;
  item.snapshot_brand = "Nordvik", item.quantity = 2, item.note = "Not " + wide + " \U0001F600";
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY", quote.note = "Teslim " + wide + " " + link;
  quote.lines = {QuoteLine{"i1", "10.00", std::string("Renk ") + wide}};

  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-words-{}", ::getpid());
  fs::create_directories(dir);
  for (const auto& [name, pdf] : {std::pair{"teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, {item})},
                                  std::pair{"talep.pdf", build_request_pdf(brand, std::nullopt, request, {item})}}) {
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / name;
    testing::write_text(file, *pdf);
    const std::vector<testing::PdfWord> words = testing::pdf_word_boxes(file);
    for (const testing::PdfWord& w : words) EXPECT_LE(w.x1, kBandRightMm + 0.2) << name << ": " << w.text;
    EXPECT_GT(words.size(), 10u);
    const std::string text = testing::poppler_output("pdftotext", {}, file);
    EXPECT_EQ(text.find("\U0001F600"), std::string::npos) << text;
    EXPECT_EQ(text.find("\U0001F525"), std::string::npos) << text;
    EXPECT_NE(text.find("ŞŞŞŞ"), std::string::npos) << text;
  }
  fs::remove_all(dir);
}

// The largest amounts a quote can hold: every unit price the highest the
// program saves (999.999.999,99), every quantity the highest a request takes
// (999), many rows, with and without tax. Each amount, line total and total
// stays within the band and clear of the column beside it.
TEST(QuotePdfLayout, LargestAmountsStayInTheirColumns) {
  const Brand brand = nordvik();
  const PriceRequest request = moda_request();
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY", quote.tax_enabled = true, quote.tax_rate = 20;
  std::vector<PriceRequestItem> items;
  for (int i = 0; i < 120; ++i) {
    PriceRequestItem item;
    item.id = fmt::format("i{}", i), item.request_id = request.id, item.quantity = 999;
    item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk", item.snapshot_brand = "Nordvik";
    items.push_back(item);
    quote.lines.push_back(QuoteLine{item.id, "999999999.99", std::nullopt});
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-amounts-{}", ::getpid());
  fs::create_directories(dir);
  // A currency another client stored as a long text stays in its place too.
  PriceQuote long_currency = quote;
  long_currency.currency = repeat("Türk Lirası ", 12);
  for (const auto& [name, q] : {std::pair{"teklif.pdf", quote}, std::pair{"uzun-para-birimi.pdf", long_currency}}) {
    SCOPED_TRACE(name);
    auto pdf = build_quote_pdf(brand, std::nullopt, request, q, items);
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / name;
    testing::write_text(file, *pdf);
    const std::vector<testing::PdfWord> words = testing::pdf_word_boxes(file);
    ASSERT_FALSE(words.empty());
    expect_words_in_place(words);
    EXPECT_TRUE(std::ranges::any_of(words, [](const testing::PdfWord& w) { return w.text.starts_with("119."); }));
  }
  fs::remove_all(dir);
}

// The largest quantity a stored item can carry stays in its column, clear of
// the unit price beside it, in the quote and in the request.
TEST(QuotePdfLayout, LargestQuantityStaysInItsColumn) {
  const Brand brand = nordvik();
  const PriceRequest request = moda_request();
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = std::numeric_limits<std::int32_t>::max();
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY";
  quote.lines = {QuoteLine{"i1", "888888888.88", std::nullopt}};
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-quantity-{}", ::getpid());
  fs::create_directories(dir);
  for (const auto& [name, pdf] : {std::pair{"teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, {item})},
                                  std::pair{"talep.pdf", build_request_pdf(brand, std::nullopt, request, {item})}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / name;
    testing::write_text(file, *pdf);
    const std::vector<testing::PdfWord> words = testing::pdf_word_boxes(file);
    expect_words_in_place(words);
    EXPECT_TRUE(std::ranges::any_of(words, [](const testing::PdfWord& w) { return w.text == "2147483647"; }));
  }
  fs::remove_all(dir);
}

// The tax line prints the rate the tax was computed with, as the requests
// window writes it: a stored negative rate computes no tax and reads "%0",
// a rate of more than two decimals the rounded one, with a decimal comma.
TEST(QuotePdfText, TaxLinePrintsTheRateItComputes) {
  const Brand brand = nordvik();
  const PriceRequest request = moda_request();
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = 1;
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY", quote.tax_enabled = true;
  quote.lines = {QuoteLine{"i1", "100.00", std::nullopt}};
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-tax-{}", ::getpid());
  fs::create_directories(dir);
  struct Case {
    double rate;
    bool included;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{{-5, false, "VERGİ %0 0,00 TRY"},
                                         {-0.004, true, "VERGİ %0 (DAHİL) 0,00 TRY"},
                                         {20, false, "VERGİ %20 20,00 TRY"},
                                         {18.5, false, "VERGİ %18,5 18,50 TRY"},
                                         {7.125, false, "VERGİ %7,13 7,13 TRY"},
                                         {8.05, false, "VERGİ %8,05 8,05 TRY"}}) {
    SCOPED_TRACE(c.rate);
    PriceQuote q = quote;
    q.tax_rate = c.rate, q.tax_included = c.included;
    auto pdf = build_quote_pdf(brand, std::nullopt, request, q, {item});
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / "teklif.pdf";
    testing::write_text(file, *pdf);
    const std::string text = testing::pdf_words(file);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  fs::remove_all(dir);
}

// Notes stored empty or of white space only (another client, a note
// cleared): no note line is printed for them, as in the project PDF, in
// neither the request nor the quote.
TEST(QuotePdfText, BlankNotesPrintNoNoteLine) {
  const Brand brand = nordvik();
  PriceRequest request = moda_request();
  request.message = " \n\t ";
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = 2, item.note = "";
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY", quote.note = "\n";
  quote.lines = {QuoteLine{"i1", "10.00", std::string("  ")}};

  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-blank-{}", ::getpid());
  fs::create_directories(dir);
  for (const auto& [name, pdf] : {std::pair{"teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, {item})},
                                  std::pair{"talep.pdf", build_request_pdf(brand, std::nullopt, request, {item})}}) {
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / name;
    testing::write_text(file, *pdf);
    const std::string text = testing::poppler_output("pdftotext", {}, file);
    EXPECT_NE(text.find("Koltuk"), std::string::npos) << name << ": " << text;
    EXPECT_EQ(text.find("NOTU"), std::string::npos) << name << ": " << text;
  }
  fs::remove_all(dir);
}

// Requests and quotes whose stored texts run to thousands of characters:
// an item's name, code, variant and notes, the brand's name (drawn as text
// in the header and in every footer), or a project name that ends just
// above a page's bottom margin. In each document no row is taller than a
// page (the first page holds the first row, every row is there), nothing is
// drawn between the bottom margin and the footer, no word runs past the
// band or covers another (the brand's name and the title, the footer's name
// and the page number), every note is kept and a text cut short ends with
// "…".
TEST(QuotePdfLayout, LongStoredTextsStayOnTheirPages) {
  Brand brand;
  brand.id = "b", brand.slug = "nordvik", brand.name = "Nordvik Atelier";
  Brand endless = brand;
  endless.name = repeat("Nordvik Atelier ", 20);
  PriceRequest request;
  request.id = "0123456789abcdef", request.brand_id = "b", request.snapshot_project_name = "Moda Konut";
  request.created_at = "2026-12-01T10:00:00Z";
  // 27 lines of the project's name end 32 mm above the page's foot.
  PriceRequest tall_head = request;
  tall_head.snapshot_project_name = repeat(repeat("Ş", 30) + " ", 27);
  struct Item {
    std::string sku, name, variant, note;
  };
  const std::vector<Item> long_items = {
      {"NV-1", "Koltuk " + repeat("çok uzun ad ", 400), "Kadife", "Kısa not"},
      {repeat("X", 3000), "Sehpa", repeat("meşe kaplama ", 300), "ofisten " + repeat("uzun not ", 500)},
      {"NV-3", "Masa Kısa", "Ceviz", "Pencere önüne"},
      {"NV-4", repeat("Ğ", 3000), repeat("İ", 3000), repeat("Ş", 4000)},
  };
  std::vector<PriceRequestItem> items;
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY";
  for (std::size_t i = 0; i < long_items.size(); ++i) {
    PriceRequestItem item;
    item.id = fmt::format("i{}", i), item.request_id = request.id, item.quantity = std::int32_t(11 + i);
    item.snapshot_sku = long_items[i].sku, item.snapshot_name = long_items[i].name;
    item.snapshot_variant = long_items[i].variant, item.note = long_items[i].note, item.snapshot_brand = "Nordvik";
    items.push_back(item);
    quote.lines.push_back(QuoteLine{item.id, "10.00", i == 1 ? std::optional(repeat("teklif notu ", 300)) : std::nullopt});
  }
  std::vector<PriceRequestItem> one = {items[2]};
  one[0].quantity = 11;
  PriceQuote one_line = quote;
  one_line.lines = {QuoteLine{one[0].id, "10.00", std::nullopt}};

  struct Case {
    std::string label;
    Result<std::string> pdf;
    double quantity_x;  // where a row's quantity starts
    std::string note_label;
    std::size_t rows;  // each with a note
  };
  std::vector<Case> cases;
  cases.push_back({"talep", build_request_pdf(brand, std::nullopt, request, items), 173, "ÜRÜNNOTU/", 4});
  cases.push_back({"teklif", build_quote_pdf(brand, std::nullopt, request, quote, items), 112, "MÜŞTERİNOTU/", 4});
  cases.push_back({"uzun-marka-talep", build_request_pdf(endless, std::nullopt, request, one), 173, "ÜRÜNNOTU/", 1});
  cases.push_back({"uzun-marka-teklif", build_quote_pdf(endless, std::nullopt, request, one_line, one), 112,
                   "MÜŞTERİNOTU/", 1});
  cases.push_back({"uzun-baslik-talep", build_request_pdf(brand, std::nullopt, tall_head, one), 173, "ÜRÜNNOTU/", 1});
  cases.push_back({"uzun-baslik-teklif", build_quote_pdf(brand, std::nullopt, tall_head, one_line, one), 112,
                   "MÜŞTERİNOTU/", 1});

  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-layout-{}", ::getpid());
  fs::create_directories(dir);
  constexpr double kPageMm = 297;
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.pdf) << c.pdf.error();
    const fs::path file = dir / (c.label + ".pdf");
    testing::write_text(file, *c.pdf);
    const std::vector<testing::PdfWord> words = testing::pdf_word_boxes(file);
    ASSERT_FALSE(words.empty());
    const int pages = words.back().page;
    std::string text;
    std::map<int, std::set<std::string>> quantities;  // page → the rows' quantities
    for (const testing::PdfWord& w : words) {
      text += w.text;
      EXPECT_GE(w.x0, kBandLeftMm - 0.2) << "page " << w.page << ": " << w.text.substr(0, 40);
      EXPECT_LE(w.x1, kBandRightMm + 0.2) << "page " << w.page << ": " << w.text.substr(0, 40);
      // Below the bottom margin only the footer, which lies below its rule.
      if (w.y1 > kPageMm - (kPageBottomMm - 1.5)) {
        EXPECT_GT(w.y0, kPageMm - 22) << "page " << w.page << ": " << w.text.substr(0, 40);
      } else if (w.y0 > kPageMm - 259 && std::abs(w.x0 - c.quantity_x) < 0.5 &&
                 std::all_of(w.text.begin(), w.text.end(), ::isdigit)) {
        quantities[w.page].insert(w.text);
      }
    }
    for (std::size_t i = 0; i < words.size(); ++i)
      for (std::size_t j = i + 1; j < words.size() && words[j].page == words[i].page; ++j)
        EXPECT_TRUE(testing::words_apart(words[i], words[j], 0.035))
            << "page " << words[i].page << ": " << words[i].text.substr(0, 30) << " / " << words[j].text.substr(0, 30);
    for (int p = 1; p <= pages; ++p) {
      const testing::PdfRaster page = testing::pdf_render_page(file, p, 72);
      ASSERT_FALSE(page.empty()) << "page " << p;
      const auto [left, right] = page.ink_extent(kPageMm - (kPageBottomMm - 1), kPageMm - 23);
      EXPECT_GT(left, right) << "page " << p << " is inked between its bottom margin and its footer";
    }
    std::set<std::string> all;
    for (const auto& [page, qs] : quantities) all.insert(qs.begin(), qs.end());
    EXPECT_EQ(all.size(), c.rows) << text.substr(0, 400);
    if (c.label.find("baslik") == std::string::npos) {
      EXPECT_TRUE(quantities[1].contains("11")) << "page 1 holds no row";
    }
    std::size_t notes = 0;
    for (std::size_t at = text.find(c.note_label); at != std::string::npos; at = text.find(c.note_label, at + 1)) ++notes;
    EXPECT_EQ(notes, c.rows);
    if (c.label == "talep" || c.label == "teklif") {
      EXPECT_NE(text.find("Kısanot"), std::string::npos);
      EXPECT_NE(text.find("Pencereönüne"), std::string::npos);
      EXPECT_GE(std::count_if(words.begin(), words.end(), [](const auto& w) { return w.text.ends_with("…"); }), 3);
    }
  }
  fs::remove_all(dir);
}

// The lines of a PDF in reading order, each its words.
std::vector<std::vector<std::string>> pdf_lines(const fs::path& file) {
  std::vector<std::vector<std::string>> lines;
  std::pair<int, long> at{0, 0};
  for (const testing::PdfWord& w : testing::pdf_word_boxes(file)) {
    const std::pair<int, long> here{w.page, std::lround(w.y0 * 4)};
    if (lines.empty() || here != at) lines.emplace_back();
    at = here;
    lines.back().push_back(w.text);
  }
  return lines;
}

// A note of thousands of characters under an item's row (stored by another
// client): the request shortens it to 30 lines ending with "…", and the
// quote does the same with the customer's note and with its own line note,
// so the row's notes stay on its page instead of running on for pages.
TEST(QuotePdfLayout, LongItemNotesAreCutAt30Lines) {
  const Brand brand = nordvik();
  const PriceRequest request = moda_request();
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = 2, item.note = repeat("müşteri notu ", 324);  // 4,212 characters
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY";
  quote.lines = {QuoteLine{"i1", "10.00", repeat("teklif notu ", 350)}};

  struct Case {
    const char* label;
    Result<std::string> pdf;
    std::vector<std::string> notes;  // the word that opens each note's lines after its label
  };
  const Case cases[] = {
      {"talep", build_request_pdf(brand, std::nullopt, request, {item}), {"müşteri"}},
      {"teklif", build_quote_pdf(brand, std::nullopt, request, quote, {item}), {"müşteri", "teklif"}},
  };
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-notes-{}", ::getpid());
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.pdf) << c.pdf.error();
    const fs::path file = dir / (std::string(c.label) + ".pdf");
    testing::write_text(file, *c.pdf);
    const auto lines = pdf_lines(file);
    for (const std::string& first : c.notes) {
      // A note's lines hold its own words.
      std::size_t count = 0;
      std::string last;
      for (const auto& line : lines) {
        if (std::none_of(line.begin(), line.end(), [&](const std::string& w) { return w.starts_with(first); })) continue;
        ++count;
        last = line.back();
      }
      EXPECT_GE(count, 20u) << first;
      EXPECT_LE(count, 30u) << first;
      EXPECT_TRUE(last.ends_with("…")) << first << ": " << last;
    }
  }
  fs::remove_all(dir);
}

// The general notes (the quote's own, the customer's of the request) keep
// the lines they were typed in, each on a line of its own, and one of more
// than 30 lines is cut there with "…", as an item's notes are: 41 lines
// ran on as one paragraph onto the next page.
TEST(QuotePdfText, GeneralNotesKeepTheirLinesAndAreCutAt30) {
  const Brand brand = nordvik();
  PriceRequest request = moda_request();
  request.message = "Teslimat\r\nofise yapılacak";
  PriceRequestItem item;
  item.id = "i1", item.request_id = request.id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = 1;
  PriceQuote quote;
  quote.request_id = request.id, quote.currency = "TRY";
  quote.lines = {QuoteLine{"i1", "10.00", std::nullopt}};
  std::string note;
  for (int i = 1; i <= 41; ++i) note += fmt::format("madde{}\n", i);
  quote.note = note;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-general-{}", ::getpid());
  fs::create_directories(dir);
  for (const auto& [name, pdf] : {std::pair{"teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, {item})},
                                  std::pair{"talep.pdf", build_request_pdf(brand, std::nullopt, request, {item})}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path file = dir / name;
    testing::write_text(file, *pdf);
    const auto lines = pdf_lines(file);
    const auto line_of = [&](const std::string& word) {
      return std::find_if(lines.begin(), lines.end(),
                          [&](const auto& l) { return std::find(l.begin(), l.end(), word) != l.end(); });
    };
    const auto teslimat = line_of("Teslimat");
    ASSERT_NE(teslimat, lines.end());
    EXPECT_EQ(teslimat->back(), "Teslimat");
    ASSERT_NE(teslimat + 1, lines.end());
    EXPECT_EQ(teslimat[1], (std::vector<std::string>{"ofise", "yapılacak"}));
    if (std::string(name) != "teklif.pdf") continue;
    std::vector<std::string> items;
    for (const auto& l : lines)
      for (const auto& w : l)
        if (w.starts_with("madde")) items.push_back(fmt::format("{}/{}", w, l.size()));
    ASSERT_EQ(items.size(), 30u) << ::testing::PrintToString(items);
    EXPECT_EQ(items.front(), "madde1/4");  // "TEKLİF NOTU / madde1"
    for (std::size_t i = 1; i < 29; ++i) EXPECT_EQ(items[i], fmt::format("madde{}/1", i + 1));
    EXPECT_EQ(items.back(), "madde30…/1");
  }
  fs::remove_all(dir);
}

// The date of a request or a quote is the calendar day on which it was made
// where the user is: a request made at 00:25 on 16 December in Istanbul
// (21:25 UTC the day before) reads 2026-12-16, as the page shows it.
TEST(QuotePdfText, TheDateIsTheDayWhereTheUserIs) {
  const Brand brand = nordvik();
  PriceRequestItem item;
  item.id = "i1", item.request_id = moda_request().id, item.snapshot_sku = "NV-1", item.snapshot_name = "Koltuk";
  item.snapshot_brand = "Nordvik", item.quantity = 1;
  PriceQuote quote;
  quote.request_id = item.request_id, quote.currency = "TRY";
  quote.lines = {QuoteLine{"i1", "10.00", std::nullopt}};
  struct Case {
    const char* zone;
    const char* created_at;
    const char* day;
  };
  const Case cases[] = {
      {"Europe/Istanbul", "2026-12-15T21:25:00Z", "2026-12-16"},
      {"Europe/Istanbul", "2026-12-15T21:25:00.123456+00:00", "2026-12-16"},
      {"Europe/Istanbul", "2026-12-15T20:59:59Z", "2026-12-15"},
      {"America/New_York", "2026-12-16T03:00:00Z", "2026-12-15"},
      {"UTC", "2026-12-15T21:25:00Z", "2026-12-15"},
      // A day without a time is that day wherever the user is.
      {"America/New_York", "2026-12-15", "2026-12-15"},
  };
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-quote-date-{}", ::getpid());
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.zone, c.created_at));
    testing::TurkishDesktop desktop(c.zone);
    PriceRequest request = moda_request();
    request.created_at = c.created_at;
    for (const auto& [name, pdf] : {std::pair{"teklif.pdf", build_quote_pdf(brand, std::nullopt, request, quote, {item})},
                                    std::pair{"talep.pdf", build_request_pdf(brand, std::nullopt, request, {item})}}) {
      ASSERT_TRUE(pdf) << pdf.error();
      const fs::path file = dir / name;
      testing::write_text(file, *pdf);
      const std::string text = testing::pdf_words(file);
      EXPECT_NE(text.find(fmt::format("TARİH {}", c.day)), std::string::npos) << name << ": " << text;
    }
  }
  fs::remove_all(dir);
}

// ---- through the dispatcher ---------------------------------------------------

class PriceQuoteFlow : public testing::AccountsTest {
 protected:
  void SetUp() override {
    seed_demo_ = true;
    AccountsTest::SetUp();
  }
  void as(const std::string& email) {
    auto r = sign_in(email);
    ASSERT_TRUE(r.ok) << r.text;
  }
  std::string profile(const std::string& email) {
    return select("profiles", OJson{{"email", email}}).at(0)["id"].get<std::string>();
  }
  std::string brand(const std::string& slug) { return select("brands", OJson{{"slug", slug}}).at(0)["id"]; }
  void dialog_answer(const fs::path& path) {
    const fs::path script = home() / "dialogs.json";
    testing::write_text(script, OJson::array({path.string()}).dump());
    ::setenv("TARN_DIALOG_SCRIPT", script.c_str(), 1);
  }
  // Exports and gives the PDF's words, or the failure text.
  std::string export_text(const std::string& command, const OJson& args, const std::string& file) {
    const fs::path out = home() / file;
    dialog_answer(out);
    auto r = call(command, args);
    if (!r.ok) return "ERROR " + r.text;
    EXPECT_EQ(r.value, out.string());
    return testing::pdf_words(out);
  }
  OJson save(const std::string& slug, const std::string& request, const OJson& lines, bool publish, bool tax = true,
             bool included = false) {
    auto r = call("price_quote_save", OJson{{"brand", slug},
                                            {"requestId", request},
                                            {"currency", "TRY"},
                                            {"lines", lines},
                                            {"note", "Teslim 4 hafta"},
                                            {"publish", publish},
                                            {"taxEnabled", tax},
                                            {"taxIncluded", included},
                                            {"taxRate", 20}});
    return r.ok ? r.value : OJson(r.text);
  }
  // A request of deniz's to nordvik with its items and a published quote,
  // put in place directly (quantities and prices the commands would refuse).
  std::string seed_quote(const std::vector<std::pair<std::int64_t, std::string>>& items) {
    const std::string request = seed("price_requests", OJson::array({OJson{{"profile_id", profile("deniz@tarn.local")},
                                                                            {"brand_id", brand("nordvik")},
                                                                            {"snapshot_project_name", "Büyük Proje"},
                                                                            {"status", "answered"}}}))[0]["id"];
    OJson lines = OJson::array();
    int n = 0;
    for (auto& [quantity, price] : items) {
      OJson row = seed("price_request_items", OJson::array({OJson{{"request_id", request},
                                                                  {"snapshot_sku", fmt::format("NV-{:03}", n)},
                                                                  {"snapshot_name", fmt::format("Koltuk {}", n)},
                                                                  {"snapshot_brand", "Nordvik"},
                                                                  {"quantity", quantity}}}))[0];
      lines.push_back(OJson{{"id", row["id"]}, {"unit_price", price}, {"note", nullptr}});
      ++n;
    }
    seed("price_quotes", OJson::array({OJson{{"request_id", request},
                                             {"currency", "TRY"},
                                             {"lines", lines},
                                             {"published_at", "2026-12-01T10:00:00Z"}}}));
    return request;
  }
};

TEST_F(PriceQuoteFlow, RequestQuotePublishAndPdfs) {
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile("deniz@tarn.local")}})
          .at(0)["id"];
  OJson rows = select("project_items", OJson{{"project_id", project}});
  std::sort(rows.begin(), rows.end(), [](const OJson& a, const OJson& b) { return a["sort_order"] < b["sort_order"]; });
  // Two nordvik items, then the first lume item (the demo project lists
  // nordvik's items first).
  OJson ids = OJson::array({rows[0]["id"], rows[1]["id"], rows[rows.size() - 2]["id"]});
  as("deniz@tarn.local");
  auto created = call("price_request_create", OJson{{"projectId", project}, {"itemIds", ids}, {"message", "Acil"}});
  ASSERT_TRUE(created.ok) << created.text;
  ASSERT_EQ(created.value.size(), 2u);
  EXPECT_EQ(testing::keys_of(created.value[0]).size(), 11u);
  const std::string nordvik = created.value[0]["brand_id"] == brand("nordvik") ? created.value[0]["id"] : created.value[1]["id"];
  const std::string lume = created.value[0]["id"] == nordvik ? created.value[1]["id"] : created.value[0]["id"];
  EXPECT_EQ(created.value[0]["status"], "submitted");
  EXPECT_EQ(call("price_request_list").value.size(), 2u);
  auto items = call("price_request_items", OJson{{"requestId", nordvik}});
  ASSERT_TRUE(items.ok) << items.text;
  ASSERT_EQ(items.value.size(), 2u);
  EXPECT_EQ(call("price_request_create", OJson{{"projectId", project}, {"itemIds", OJson::array()}}).text,
            "1–200 proje kalemi seçin");

  // The brand's manager sees the request, saves a draft the requester cannot read.
  as("manager@tarn.local");
  auto listed = call("price_request_list", OJson{{"managerBrand", "nordvik"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["id"], nordvik);
  EXPECT_EQ(call("price_request_respond", OJson{{"requestId", nordvik}, {"status", "Answered"}}).text,
            "Talep durumu geçersiz");
  EXPECT_EQ(call("price_request_respond", OJson{{"requestId", nordvik}, {"status", "reviewing"}, {"response", repeat("ü", 5001)}}).text,
            "Yanıt en fazla 5000 karakter olabilir");
  OJson lines = OJson::array();
  for (const auto& item : items.value) {
    // 10.000,00 in all: the whole sum on the first item.
    const std::int64_t q = item["quantity"];
    lines.push_back(OJson{{"id", item["id"]},
                          {"unit_price", lines.empty() ? fmt::format("{}.00", 10000 / q) : "0.00"},
                          {"note", nullptr}});
  }
  ASSERT_EQ(10000 % items.value[0]["quantity"].get<std::int64_t>(), 0);
  EXPECT_EQ(save("nordvik", nordvik, lines, false)["status"], "reviewing");
  EXPECT_EQ(save("nordvik", nordvik, OJson::array({lines[0]}), true), "Teklif kalemleri eksik");
  EXPECT_EQ(save("nordvik", nordvik, OJson::array({lines[0], lines[0]}), false), "Teklif kalemleri eksik");
  OJson exponent = lines;
  exponent[1]["unit_price"] = "1e3";
  EXPECT_EQ(save("nordvik", nordvik, exponent, false), "Birim fiyat geçersiz");
  EXPECT_NE(export_text("price_quote_export_pdf", OJson{{"brand", "nordvik"}, {"requestId", nordvik}}, "draft.pdf")
                .find("TASLAK"),
            std::string::npos);

  as("deniz@tarn.local");
  EXPECT_TRUE(call("price_quote_get", OJson{{"requestId", nordvik}}).value.is_null());
  EXPECT_EQ(call("price_quote_export_pdf", OJson{{"requestId", nordvik}}).text, "Kaydedilmiş teklif bulunamadı");
  EXPECT_EQ(call("price_request_respond", OJson{{"requestId", nordvik}, {"status", "closed"}}).text,
            "bu işlem için marka yöneticisi yetkisi gerekir");

  // An administrator manages every brand, but not through another brand.
  as("admin@tarn.local");
  EXPECT_EQ(save("lume", nordvik, lines, true), "Talep seçilen markaya ait değil");
  EXPECT_EQ(call("price_quote_export_pdf", OJson{{"brand", "lume"}, {"requestId", nordvik}}).text,
            "Talep seçilen markaya ait değil");
  auto lume_items = call("price_request_items", OJson{{"requestId", lume}}).value;
  ASSERT_EQ(lume_items.size(), 1u);
  const std::int64_t lq = lume_items[0]["quantity"];
  ASSERT_EQ(12000 % lq, 0);
  OJson lume_lines = OJson::array({OJson{{"id", lume_items[0]["id"]}, {"unit_price", fmt::format("{}", 12000 / lq)}}});
  EXPECT_EQ(save("lume", lume, lume_lines, true, true, true)["status"], "answered");

  as("manager@tarn.local");
  EXPECT_EQ(save("nordvik", nordvik, lines, true)["status"], "answered");
  // The same quote saved again (a second press after a lost answer) is the
  // save done; another quote for an answered request is refused.
  EXPECT_EQ(save("nordvik", nordvik, lines, true)["status"], "answered");
  OJson other = lines;
  other[0]["unit_price"] = "1.00";
  const std::string again = save("nordvik", nordvik, other, true);
  EXPECT_TRUE(again.starts_with("Teklif kaydedilemedi (400 Bad Request)")) << again;

  as("deniz@tarn.local");
  auto quote = call("price_quote_get", OJson{{"requestId", nordvik}});
  ASSERT_TRUE(quote.ok) << quote.text;
  EXPECT_FALSE(quote.value["published_at"].is_null());
  const std::string brand_name = select("brands", OJson{{"slug", "nordvik"}}).at(0)["name"];
  const std::string text = export_text("price_quote_export_pdf", OJson{{"requestId", nordvik}}, "teklif.pdf");
  for (const std::string& want : std::vector<std::string>{"FİYAT TEKLİFİ", "ARA TOPLAM 10.000,00 TRY", "VERGİ %20 2.000,00 TRY",
                                 "GENEL TOPLAM 12.000,00 TRY", "YAYIMLANDI", "MÜŞTERİ NOTU / Acil",
                                 "TEKLİF NOTU / Teslim 4 hafta", brand_name + " SAYFA 1"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  const std::string included = export_text("price_quote_export_pdf", OJson{{"requestId", lume}}, "dahil.pdf");
  for (const std::string& want : std::vector<std::string>{"ARA TOPLAM 10.000,00 TRY", "VERGİ %20 (DAHİL) 2.000,00 TRY", "GENEL TOPLAM 12.000,00 TRY"})
    EXPECT_NE(included.find(want), std::string::npos) << want << "\n" << included;
  const std::string request_text = export_text("price_request_export_pdf", OJson{{"requestId", nordvik}}, "talep.pdf");
  EXPECT_NE(request_text.find("ÜRÜN TALEBİ"), std::string::npos) << request_text;
  EXPECT_NE(request_text.find("GENEL TALEP NOTU / Acil"), std::string::npos) << request_text;
  for (const auto& item : items.value)
    EXPECT_NE(request_text.find(fmt::format("{} {}", item["snapshot_name"].get<std::string>(),
                                            item["quantity"].get<std::int64_t>())),
              std::string::npos)
        << request_text;
}

TEST_F(PriceQuoteFlow, LongQuotesBreakPagesAndBadStoredQuotesGiveNoPdf) {
  as("deniz@tarn.local");
  std::vector<std::pair<std::int64_t, std::string>> forty(40, {2, "150.25"});
  const std::string text = export_text("price_quote_export_pdf", OJson{{"requestId", seed_quote(forty)}}, "uzun.pdf");
  std::size_t heads = 0;
  for (std::size_t at = text.find("ÜRÜN / VARYANT"); at != std::string::npos; at = text.find("ÜRÜN / VARYANT", at + 1))
    ++heads;
  EXPECT_GE(heads, 2u) << text;
  EXPECT_NE(text.find("SAYFA 2"), std::string::npos);
  EXPECT_NE(text.find("GENEL TOPLAM 12.020,00 TRY"), std::string::npos) << text;  // 40 × 2 × 150,25

  const std::string huge = "1" + std::string(38, '0');
  EXPECT_EQ(export_text("price_quote_export_pdf", OJson{{"requestId", seed_quote({{1, huge}})}}, "a.pdf"),
            "ERROR Birim fiyat okunamadı");
  EXPECT_EQ(export_text("price_quote_export_pdf", OJson{{"requestId", seed_quote({{-1, "10.00"}})}}, "b.pdf"),
            "ERROR Teklif kalemleri eksik");
  EXPECT_FALSE(fs::exists(home() / "a.pdf"));
}

// A service that answers at most 100 rows to a read: a request of 150 items
// is read whole (its items, both PDFs), the request lists hold their own
// 200 newest past it, and how many they leave out, and how many wait for
// the brand, are the service's counts.
TEST_F(PriceQuoteFlow, RequestsAndTheirItemsReachPastTheRowLimit) {
  server_->set_max_rows(100);
  const std::string deniz = profile("deniz@tarn.local"), nordvik = brand("nordvik");
  const std::string request = seed("price_requests", OJson::array({OJson{{"profile_id", deniz},
                                                                          {"brand_id", nordvik},
                                                                          {"snapshot_project_name", "Otel Lobisi"},
                                                                          {"status", "answered"}}}))[0]["id"];
  OJson items = OJson::array();
  for (int i = 0; i < 150; ++i)
    items.push_back(OJson{{"request_id", request},
                          {"snapshot_sku", fmt::format("NV-{:03}", i)},
                          {"snapshot_name", fmt::format("Koltuk {:03}", i)},
                          {"snapshot_brand", "Nordvik"},
                          {"quantity", 1},
                          {"created_at", fmt::format("2026-11-01T10:{:02}:{:02}Z", i / 60, i % 60)}});
  OJson lines = OJson::array();
  for (const OJson& row : seed("price_request_items", items))
    lines.push_back(OJson{{"id", row["id"]}, {"unit_price", "10.00"}, {"note", nullptr}});
  seed("price_quotes", OJson::array({OJson{{"request_id", request}, {"currency", "TRY"}, {"lines", lines},
                                           {"published_at", "2026-12-01T10:00:00Z"}}}));

  as("deniz@tarn.local");
  auto read = call("price_request_items", OJson{{"requestId", request}});
  ASSERT_TRUE(read.ok) << read.text;
  ASSERT_EQ(read.value.size(), 150u);
  EXPECT_EQ(read.value.back()["snapshot_name"], "Koltuk 149");
  const std::string quote = export_text("price_quote_export_pdf", OJson{{"requestId", request}}, "teklif.pdf");
  EXPECT_NE(quote.find("Koltuk 149"), std::string::npos) << quote;
  EXPECT_NE(quote.find("GENEL TOPLAM 1.500,00 TRY"), std::string::npos) << quote;  // 150 × 10,00
  const std::string asked = export_text("price_request_export_pdf", OJson{{"requestId", request}}, "talep.pdf");
  EXPECT_NE(asked.find("Koltuk 149"), std::string::npos) << asked;

  // 230 more requests of deniz's to nordvik, 40 of them waiting.
  OJson more = OJson::array();
  for (int i = 0; i < 230; ++i)
    more.push_back(OJson{{"profile_id", deniz},
                         {"brand_id", nordvik},
                         {"snapshot_project_name", fmt::format("Proje {:03}", i)},
                         {"status", i < 40 ? "submitted" : "closed"},
                         {"created_at", fmt::format("2026-10-01T10:{:02}:{:02}Z", i / 60, i % 60)}});
  seed("price_requests", more);
  OJson all = select("price_requests", OJson{{"brand_id", nordvik}});
  const auto waiting = std::count_if(all.begin(), all.end(), [](const OJson& r) {
    return r["status"] == "submitted" || r["status"] == "reviewing";
  });
  ASSERT_GT(all.size(), 230u);

  const OJson mine = call("price_request_list").value;
  ASSERT_EQ(mine.size(), 200u);
  EXPECT_EQ(mine[0]["id"], request);  // newest first
  std::set<std::string> ids;
  for (const OJson& r : mine) ids.insert(r["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 200u);  // no row twice across the pages
  auto own = call("price_request_counts");
  ASSERT_TRUE(own.ok) << own.text;
  EXPECT_EQ(own.value["total"], select("price_requests", OJson{{"profile_id", deniz}}).size());

  as("manager@tarn.local");
  EXPECT_EQ(call("price_request_list", OJson{{"managerBrand", "nordvik"}}).value.size(), 200u);
  auto counts = call("price_request_counts", OJson{{"managerBrand", "nordvik"}});
  ASSERT_TRUE(counts.ok) << counts.text;
  EXPECT_EQ(counts.value, (OJson{{"total", all.size()}, {"open", waiting}}));
  EXPECT_EQ(call("price_request_counts", OJson{{"managerBrand", "lume"}}).text, "bu marka için yönetici yetkiniz yok");
}

// ---- two managers of one brand -------------------------------------------------

// nordvik's manager here, and another manager of nordvik (the administrator)
// in a program of his own (a keyring of its own), on one request of deniz's
// with two items still open.
class QuoteTwoManagers : public PriceQuoteFlow {
 protected:
  void SetUp() override {
    PriceQuoteFlow::SetUp();
    request_ = seed("price_requests", OJson::array({OJson{{"profile_id", profile("deniz@tarn.local")},
                                                          {"brand_id", brand("nordvik")},
                                                          {"snapshot_project_name", "Ortak Teklif"},
                                                          {"status", "submitted"}}}))[0]["id"];
    for (int q : {2, 3})
      items_.push_back(seed("price_request_items", OJson::array({OJson{{"request_id", request_},
                                                                       {"snapshot_sku", fmt::format("NV-{}", q)},
                                                                       {"snapshot_name", "Koltuk"},
                                                                       {"snapshot_brand", "Nordvik"},
                                                                       {"quantity", q}}}))[0]["id"]);
    other_ = other_copy();
    other_->state->credentials = std::make_shared<MemoryCredentialStore>();
    auto signed_in = sign_in("admin@tarn.local", other_.get());
    ASSERT_TRUE(signed_in.ok) << signed_in.text;
    as("manager@tarn.local");
  }
  // The stamp of the quote an editor opened now sees ("" for none).
  static std::string stamp(const testing::CmdReply& quote) {
    return quote.value.is_object() ? quote.value["updated_at"].get<std::string>() : std::string();
  }
  OJson quote_args(const std::string& currency, const std::string& price, bool publish,
                   const std::optional<std::string>& seen) {
    OJson lines = OJson::array();
    for (const std::string& id : items_) lines.push_back(OJson{{"id", id}, {"unit_price", price}, {"note", nullptr}});
    OJson a{{"brand", "nordvik"},   {"requestId", request_}, {"currency", currency}, {"lines", lines},
            {"publish", publish},   {"taxEnabled", false},   {"taxIncluded", false}, {"taxRate", 0}};
    if (seen) a["seenUpdatedAt"] = *seen;
    return a;
  }
  // The quote stored now, as the other manager reads it.
  OJson stored() { return other_->call("price_quote_get", OJson{{"requestId", request_}}).value; }
  std::string request_;
  std::vector<std::string> items_;
  std::unique_ptr<testing::OtherCopy> other_;
};

// C saves a draft in EUR; M, whose editor was opened before, saves TRY over
// it; C publishes from the editor it reopened after its save. Each save from
// an editor that saw an older quote is refused with what the quote is now,
// and nothing is written; M, having read the quote again, may save over it.
TEST_F(QuoteTwoManagers, ASaveFromAnEditorOpenedBeforeAnotherSaveIsRefused) {
  auto as_m = [&](std::string_view name, const OJson& args) { return other_->call(name, args); };
  const OJson get{{"requestId", request_}};
  const std::string m_seen = stamp(as_m("price_quote_get", get));  // M opens the editor: no quote yet
  ASSERT_EQ(m_seen, "");
  const std::string c_seen = stamp(call("price_quote_get", get));
  auto c_draft = call("price_quote_save", quote_args("EUR", "500.00", false, c_seen));
  ASSERT_TRUE(c_draft.ok) << c_draft.text;
  const std::string c_reopened = stamp(call("price_quote_get", get));  // C's editor reopens on its save

  auto m_draft = as_m("price_quote_save", quote_args("TRY", "300.00", false, m_seen));
  EXPECT_FALSE(m_draft.ok);
  EXPECT_EQ(m_draft.text,
            "Teklif kaydedilmedi: bu teklif siz açtıktan sonra başka bir oturumda kaydedildi (şimdi taslak, EUR, 2 "
            "kalem fiyatlı). Güncel teklifi yükleyip yeniden kaydedin.");
  EXPECT_EQ(stored()["currency"], "EUR");

  // M loads the quote as it is now and saves his own over it, knowingly.
  const std::string m_loaded = stamp(as_m("price_quote_get", get));
  EXPECT_EQ(m_loaded, c_reopened);
  auto m_again = as_m("price_quote_save", quote_args("TRY", "300.00", false, m_loaded));
  ASSERT_TRUE(m_again.ok) << m_again.text;
  EXPECT_EQ(stored()["currency"], "TRY");

  // C publishes from its editor, which still shows its EUR draft.
  auto c_publish = call("price_quote_save", quote_args("EUR", "500.00", true, c_reopened));
  EXPECT_FALSE(c_publish.ok);
  EXPECT_NE(c_publish.text.find("başka bir oturumda kaydedildi (şimdi taslak, TRY"), std::string::npos) << c_publish.text;
  EXPECT_EQ(stored()["currency"], "TRY");
  EXPECT_TRUE(stored()["published_at"].is_null());
  EXPECT_EQ(select("price_requests", OJson{{"id", request_}})[0]["status"], "reviewing");

  // Once published by M, C's old editor is refused with that.
  const std::string m_now = stamp(as_m("price_quote_get", get));
  ASSERT_TRUE(as_m("price_quote_save", quote_args("TRY", "300.00", true, m_now)).ok);
  auto c_late = call("price_quote_save", quote_args("EUR", "500.00", false, c_reopened));
  EXPECT_NE(c_late.text.find("(şimdi yayımlanmış, TRY, 2 kalem fiyatlı)"), std::string::npos) << c_late.text;
}

// A save whose answer is lost is settled by reading the quote back: stored
// as sent, it is done; as it was before, it never reached the server and is
// sent once more. A second press of an editor not read again since finds
// its own quote stored and is not refused as another's save.
TEST_F(QuoteTwoManagers, ALostAnswerOfASaveIsSettledByTheQuoteReadBack) {
  testing::ThroughProxy net;
  const OJson get{{"requestId", request_}};
  const std::string path = "/rest/v1/rpc/save_price_quote";
  auto saves = [&] {
    const auto seen = net.proxy.seen();
    const auto it = seen.find("POST " + path);
    return it == seen.end() ? 0 : it->second;
  };
  struct Case {
    const char* label;
    netproxy::FaultKind kind;
    int count;
    int sends;  // saves that reached the proxy
  };
  const Case cases[] = {
      {"done, answer lost", netproxy::FaultKind::reset_after, 1, 1},
      {"not reached, then sent again", netproxy::FaultKind::reset_before, 1, 2},
      {"lost twice, read back", netproxy::FaultKind::reset_after, 2, 1},
  };
  std::string price = "100.00";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    price = price == "100.00" ? "200.00" : "100.00";
    const std::string seen = stamp(call("price_quote_get", get));
    const int before = saves();
    net.proxy.add_fault({c.kind, path, "POST", c.count});
    auto r = call("price_quote_save", quote_args("EUR", price, false, seen));
    net.proxy.clear_faults();
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(saves() - before, c.sends);
    EXPECT_EQ(stored()["lines"][0]["unit_price"], price);
  }

  // The user presses again in an editor not read again since (the outcome
  // was not known to it): its own quote is stored, the save done, nothing
  // sent.
  const std::string seen = stamp(call("price_quote_get", get));
  ASSERT_TRUE(call("price_quote_save", quote_args("USD", "700.00", false, seen)).ok);
  const int before = saves();
  auto again = call("price_quote_save", quote_args("USD", "700.00", false, seen));
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value["status"], "reviewing");
  EXPECT_EQ(saves(), before);
}

// The quote and request PDFs name the brand as it is called now: renamed at
// the server after the requester signed in, the PDF carried the old name
// from the brand list kept since then.
TEST_F(PriceQuoteFlow, PdfsCarryTheBrandsCurrentName) {
  const std::string request = seed_quote({{1, "10.00"}});
  as("deniz@tarn.local");
  const std::string old_name = select("brands", OJson{{"slug", "nordvik"}}).at(0)["name"];
  auto renamed = lb("POST", "/__test/update",
                    OJson{{"table", "brands"}, {"match", {{"slug", "nordvik"}}}, {"set", {{"name", "Nordvik Stüdyo"}}}});
  ASSERT_TRUE(renamed && renamed->status == 200) << (renamed ? renamed->body : renamed.error());
  for (const auto& [command, file] : {std::pair{"price_quote_export_pdf", "teklif.pdf"},
                                      std::pair{"price_request_export_pdf", "talep.pdf"}}) {
    SCOPED_TRACE(command);
    const std::string text = export_text(command, OJson{{"requestId", request}}, file);
    EXPECT_NE(text.find("Nordvik Stüdyo SAYFA 1"), std::string::npos) << text;
    EXPECT_EQ(text.find(old_name), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarn
