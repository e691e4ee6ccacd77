#include "brand/quote_export.hpp"

#include "platform/file_choice.hpp"
#include "accounts/membership.hpp"
#include "brand/brand_admin.hpp"
#include "cache/picture_downloads.hpp"
#include "catalog/catalog.hpp"
#include "core/app_handle.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/local_time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPriceUnreadable = "Birim fiyat okunamadı";
constexpr std::string_view kQuoteLinesMissing = "Teklif kalemleri eksik";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first `n` bytes when they end a character, else none.
std::optional<std::string> utf8_prefix(std::string_view text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  if (text.size() > n && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) return std::nullopt;
  return std::string(text.substr(0, n));
}

}  // namespace

PdfRgb quote_accent_colour(const OJson& theme) {
  std::string brass = "#333333";
  if (theme.is_object()) {
    auto it = theme.find("brass");
    if (it != theme.end() && it->is_string()) brass = it->get<std::string>();
  }
  std::string_view hex = brass;
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](char c) { return hex_value(c) >= 0; })) {
    auto pair = [&](std::size_t i) { return (hex_value(hex[i]) * 16 + hex_value(hex[i + 1])) / 255.0; };
    return {pair(0), pair(2), pair(4)};
  }
  return PdfRgb::grey(0.2);
}

Result<std::map<std::string, LinePrice>> quote_line_cents(const std::vector<QuoteLine>& lines) {
  std::map<std::string, LinePrice> out;
  for (const QuoteLine& line : lines) {
    std::string_view text = line.unit_price;
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view decimals = point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
    if (decimals.find('.') != std::string_view::npos) return fail(std::string(kPriceUnreadable));
    if (whole.starts_with('+')) whole.remove_prefix(1);
    // At most 12 integer digits: any line total or sum of 200 lines stays
    // far inside 128 bits.
    if (whole.empty() || whole.size() > 12 || !all_digits(whole)) return fail(std::string(kPriceUnreadable));
    if (decimals.size() > 2 || !all_digits(decimals)) return fail(std::string(kPriceUnreadable));
    Cents cents = 0;
    for (char c : whole) cents = cents * 10 + static_cast<unsigned>(c - '0');
    std::string padded(decimals);
    padded.resize(2, '0');
    cents = cents * 100 + static_cast<unsigned>((padded[0] - '0') * 10 + (padded[1] - '0'));
    out[line.id] = LinePrice{cents, line.note};
  }
  return out;
}

std::string format_money_cents(Cents cents) {
  Cents units = cents / 100;
  const unsigned rest = static_cast<unsigned>(cents % 100);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<unsigned>(units % 10)));
    units /= 10;
  } while (units != 0);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  return fmt::format("{},{:02}", grouped, rest);
}

namespace {

// A stored rate in percent as the basis points the tax is computed with:
// rounded, a negative or undefined rate taken as 0; none above 100 %.
std::optional<unsigned> tax_basis_points(double tax_rate) {
  double rounded = std::round(tax_rate * 100);
  if (!(rounded >= 0)) rounded = 0;  // negative or undefined
  if (rounded > 10000) return std::nullopt;
  return static_cast<unsigned>(rounded);
}

// Basis points as the rate is written: 2000 → "20", 1850 → "18,5",
// 713 → "7,13".
std::string rate_text(unsigned bp) {
  if (bp % 100 == 0) return std::to_string(bp / 100);
  if (bp % 10 == 0) return fmt::format("{},{}", bp / 100, bp % 100 / 10);
  return fmt::format("{},{:02}", bp / 100, bp % 100);
}

}  // namespace

Result<QuoteTotals> quote_totals(Cents sum, bool tax_enabled, bool tax_included, double tax_rate) {
  const auto bp = tax_basis_points(tax_rate);
  if (!bp) return fail("Teklifin vergi oranı geçersiz");
  const Cents r = *bp;
  QuoteTotals t{sum, 0, sum};
  if (!tax_enabled) return t;
  const auto overflow = [] { return fail(std::string(kPriceUnreadable)); };
  if (tax_included) {
    Cents scaled = 0;
    if (__builtin_mul_overflow(sum, Cents{10000}, &scaled) ||
        __builtin_add_overflow(scaled, (10000 + r) / 2, &scaled))
      return overflow();
    t.subtotal = scaled / (10000 + r);
    t.tax = sum - t.subtotal;
    return t;
  }
  Cents scaled = 0;
  if (__builtin_mul_overflow(sum, r, &scaled) || __builtin_add_overflow(scaled, Cents{5000}, &scaled))
    return overflow();
  t.tax = scaled / 10000;
  if (__builtin_add_overflow(sum, t.tax, &t.total)) return overflow();
  return t;
}

std::string quote_pdf_name(std::string_view slug, std::string_view request_id) {
  return fmt::format("teklif-{}-{}.pdf", slug, utf8_prefix(request_id, 8).value_or("teklif"));
}
std::string request_pdf_name(std::string_view slug, std::string_view request_id) {
  return fmt::format("urun-talebi-{}-{}.pdf", slug, utf8_prefix(request_id, 8).value_or("talep"));
}

// ---- layout -----------------------------------------------------------------

namespace {

// One quote or request document being laid out.
struct BrandedPdf {
  std::unique_ptr<PdfDocument> doc;
  std::unique_ptr<PdfLayout> layout;
  PdfLayout& l() { return *layout; }
};

Result<BrandedPdf> start_branded_pdf(const Brand& brand, const std::optional<fs::path>& logo_path,
                                     const std::string& title) {
  auto doc = PdfDocument::create(title);
  if (!doc) return fail(doc.error());
  std::optional<PdfImage> logo;
  if (logo_path)
    if (auto image = decode_image_file(*logo_path))
      if (auto prepared = prepare_logo(*image, kQuoteLogo)) logo = make_pdf_image(*prepared);
  BrandedPdf pdf{std::move(*doc), nullptr};
  pdf.layout = std::make_unique<PdfLayout>(*pdf.doc, quote_frame(brand.name, title, quote_accent_colour(brand.theme)),
                                           std::move(logo));
  pdf_page_header(pdf.l());
  return pdf;
}

void pdf_next_page(PdfLayout& l) {
  pdf_page_footer(l);
  l.doc.next_page();
  ++l.page;
  pdf_page_header(l);
}

// A new page when a block of h mm would reach below `bottom`.
bool break_if(PdfLayout& l, double h, double bottom = kPageBottomMm) {
  if (!(l.y - h < bottom)) return false;
  pdf_next_page(l);
  return true;
}

// The widths of the text boxes: the band, the product column of the quote
// (up to its "ADET" column) and that of the request.
constexpr double kBandWidthMm = kBandRightMm - kBandLeftMm;
constexpr double kQuoteNameWidthMm = 108 - kBandLeftMm;
constexpr double kRequestNameWidthMm = 169 - kBandLeftMm;
// The most lines a note takes (a longer note ends with "…"): in a request's
// row, with the name's and the details' most, a row stays shorter than the
// room below the head of a first page; under a quote's row, each of its two
// notes takes no more, and so does a general note (the customer's, the
// quote's).
constexpr std::size_t kNoteMaxLines = 30;

// The text's lines in the Regular face at `size` pt within `width` mm, at
// most `max_lines` of them.
std::vector<std::string> wrapped(PdfLayout& l, std::string_view text, std::size_t limit, double size, double width,
                                 std::size_t max_lines = std::numeric_limits<std::size_t>::max()) {
  return pdf_wrap_lines(l.doc, PdfFace::Regular, text, limit, size, width, max_lines);
}

// A note's lines: those it was typed in, each wrapped, at most kNoteMaxLines.
std::vector<std::string> note_wrapped(PdfLayout& l, std::string_view text, std::size_t limit, double size,
                                      double width) {
  return pdf_wrap_text_lines(l.doc, PdfFace::Regular, text, limit, size, width, kNoteMaxLines);
}

void draw_paragraph(PdfLayout& l, const std::vector<std::string>& lines, double size, double step) {
  for (const std::string& line : lines) {
    break_if(l, step);
    pdf_text(l, line, kBandLeftMm, l.y, size);
    l.y -= step;
  }
}

void pdf_paragraph(PdfLayout& l, std::string_view text, double size, std::size_t limit, double step) {
  draw_paragraph(l, wrapped(l, text, limit, size, kBandWidthMm), size, step);
}

// A general note in 8 pt across the band, 4.5 mm a line.
void note_paragraph(PdfLayout& l, std::string_view text) {
  draw_paragraph(l, note_wrapped(l, text, 100, 8, kBandWidthMm), 8, 4.5);
}

// Whether a stored note prints a line: one of white space only prints
// nothing, as in the project PDF.
bool printed(const std::optional<std::string>& note) { return note && !pdf_wrap_lines(*note, 100).empty(); }

// The day the request was made where the user is (a time stamp read in the
// user's time zone, as the page shows it); a stored text that is no time
// stamp, by its first 10 characters as before.
std::string created_date(const PriceRequest& request) {
  if (auto day = local_date_of(request.created_at)) return *day;
  return utf8_prefix(request.created_at, 10).value_or("");
}

std::string detail_text(const PriceRequestItem& item) {
  return fmt::format("{}  /  {}", item.snapshot_sku, item.snapshot_variant.value_or("Standart"));
}

// A line of the head at (16, y) in 8 pt, then y lower by `step`; on a new
// page when the step would reach below the bottom margin.
void head_line(PdfLayout& l, const std::string& text, double step) {
  break_if(l, step);
  pdf_text(l, text, kBandLeftMm, l.y, 8);
  l.y -= step;
}

void document_head(PdfLayout& l, const PriceRequest& request) {
  pdf_paragraph(l, request.snapshot_project_name, 16, 45, 8);
  l.y -= 2;
  head_line(l, fmt::format("TALEP NO  {}", request.id), 5);
}

void quote_table_header(PdfLayout& l, std::string_view currency) {
  break_if(l, 12);
  pdf_rule(l, l.y, 0.55, 0.6);
  l.y -= 6;
  pdf_text(l, "ÜRÜN / VARYANT", 16, l.y, 8);
  pdf_text(l, "ADET", 110, l.y, 8);
  // The currency as stored, which another client may have written as a
  // longer text: the column's head ends before "TUTAR".
  pdf_text(l, pdf_fit_line(l.doc, PdfFace::Regular, fmt::format("BİRİM ({})", currency), 8, 161 - 126), 126, l.y, 8);
  pdf_text(l, "TUTAR", 163, l.y, 8);
  l.y -= 6;
  pdf_rule(l, l.y, 0.8, 0.4);
  l.y -= 3;
}

// A table row's name lines (10 pt, 5 mm apart, the first 5 mm below the
// row's top) and then its smaller lines (7 pt, 4 mm apart).
void row_lines(PdfLayout& l, const std::vector<std::string>& names, const std::vector<std::string>& details,
               double top) {
  double y = top - 5;
  for (const auto& line : names) {
    pdf_text(l, line, kBandLeftMm, y, 10);
    y -= 5;
  }
  for (const auto& line : details) {
    pdf_text(l, line, kBandLeftMm, y, 7);
    y -= 4;
  }
}

// An amount at (x, y), or as far left of x as keeps its end within the
// band: a long total is moved, never cut.
void amount_text(PdfLayout& l, const std::string& text, double x, double y, double size) {
  const double width = pdf_text_width(l.doc, PdfFace::Regular, text, size);
  pdf_text(l, text, std::min(x, kBandRightMm - width), y, size);
}

// A quantity in the "ADET" column, between the product's name (up to 108
// mm) and the unit price (from 126 mm): at 112 mm, a long one further left
// and one wider than the column in a smaller size, so that it never runs
// into the price.
void quantity_text(PdfLayout& l, const std::string& text, double y) {
  constexpr double left = 110, right = 125, size = 8;
  const double width = pdf_text_width(l.doc, PdfFace::Regular, text, size);
  const double shown = width > right - left ? size * (right - left) / width : size;
  pdf_text(l, text, std::max(left, std::min(112.0, right - width)), y, shown);
}

// An item's note under its quote row, at most kNoteMaxLines lines.
void note_lines(PdfLayout& l, const std::string& text) {
  for (const std::string& line : note_wrapped(l, text, 100, 7, kBandWidthMm)) {
    break_if(l, 4);
    pdf_text(l, line, kBandLeftMm, l.y, 7);
    l.y -= 4;
  }
}

}  // namespace

Result<std::string> build_quote_pdf(const Brand& brand, const std::optional<fs::path>& logo, const PriceRequest& request,
                                    const PriceQuote& quote, const std::vector<PriceRequestItem>& items) {
  const bool items_ok = std::all_of(items.begin(), items.end(), [](const PriceRequestItem& i) { return i.quantity >= 0; });
  if (quote.request_id != request.id || request.brand_id != brand.id || items.empty() ||
      quote.lines.size() != items.size() || !items_ok)
    return fail(std::string(kQuoteLinesMissing));
  auto prices = quote_line_cents(quote.lines);
  if (!prices) return fail(prices.error());
  auto pdf = start_branded_pdf(brand, logo, "FİYAT TEKLİFİ");
  if (!pdf) return fail(pdf.error());
  PdfLayout& l = pdf->l();
  document_head(l, request);
  head_line(l,
            fmt::format("TARİH  {}    DURUM  {}", created_date(request), quote.published_at ? "YAYIMLANDI" : "TASLAK"),
            8);
  if (printed(request.message)) {
    note_paragraph(l, fmt::format("MÜŞTERİ NOTU  /  {}", *request.message));
    l.y -= 4;
  }
  quote_table_header(l, quote.currency);
  Cents sum = 0;
  for (const PriceRequestItem& item : items) {
    auto found = prices->find(item.id);
    if (found == prices->end()) return fail("Teklif kalemi fiyatı bulunamadı");
    Cents line_total = 0;
    if (__builtin_mul_overflow(found->second.unit_cents, static_cast<Cents>(item.quantity), &line_total) ||
        __builtin_add_overflow(sum, line_total, &sum))
      return fail(std::string(kPriceUnreadable));
    const auto names = wrapped(l, item.snapshot_name, 42, 10, kQuoteNameWidthMm, kPdfItemNameMaxLines);
    const auto details = wrapped(l, detail_text(item), 54, 7, kQuoteNameWidthMm, kPdfItemDetailMaxLines);
    const double h = std::max(12.0, 5.0 * names.size() + 4.0 * details.size()) + 7;
    if (break_if(l, h, 34)) quote_table_header(l, quote.currency);
    const double y0 = l.y;
    row_lines(l, names, details, y0);
    quantity_text(l, std::to_string(item.quantity), y0 - 5);
    amount_text(l, format_money_cents(found->second.unit_cents), 126, y0 - 5, 8);
    amount_text(l, format_money_cents(line_total), 161, y0 - 5, 8);
    l.y = y0 - h;
    if (printed(item.note)) note_lines(l, fmt::format("MÜŞTERİ NOTU  /  {}", *item.note));
    if (printed(found->second.note)) note_lines(l, fmt::format("ÜRÜN TEKLİF NOTU  /  {}", *found->second.note));
    break_if(l, 3);
    pdf_rule(l, l.y, 0.85, 0.4);
    l.y -= 4;
  }
  break_if(l, 31);
  pdf_rule(l, l.y, l.frame.header_rule_colour, 1.1);
  auto totals = quote_totals(sum, quote.tax_enabled, quote.tax_included, quote.tax_rate);
  if (!totals) return fail(totals.error());
  // A total with its currency, which is shortened with "…" to 30 mm where
  // it is longer (the amount itself is never cut).
  auto amount = [&](Cents c, double size) {
    return fmt::format("{} {}", format_money_cents(c), pdf_fit_line(l.doc, PdfFace::Regular, quote.currency, size, 30));
  };
  l.y -= 7;
  pdf_text(l, "ARA TOPLAM", 16, l.y, 8);
  amount_text(l, amount(totals->subtotal, 9), 144, l.y, 9);
  l.y -= 7;
  // The rate written is the one the tax was computed with (quote_totals has
  // refused any it cannot compute with).
  pdf_text(l,
           quote.tax_enabled ? fmt::format("VERGİ %{}{}", rate_text(tax_basis_points(quote.tax_rate).value_or(0)),
                                           quote.tax_included ? " (DAHİL)" : "")
                             : std::string("VERGİ UYGULANMIYOR"),
           16, l.y, 8);
  amount_text(l, amount(totals->tax, 9), 144, l.y, 9);
  l.y -= 9;
  pdf_text(l, "GENEL TOPLAM", 16, l.y, 10);
  amount_text(l, amount(totals->total, 12), 144, l.y, 12);
  l.y -= 11;
  if (printed(quote.note)) note_paragraph(l, fmt::format("TEKLİF NOTU  /  {}", *quote.note));
  return pdf_finish(l);
}

Result<std::string> build_request_pdf(const Brand& brand, const std::optional<fs::path>& logo,
                                      const PriceRequest& request, const std::vector<PriceRequestItem>& items) {
  const bool items_ok = std::all_of(items.begin(), items.end(),
                                    [&](const PriceRequestItem& i) { return i.request_id == request.id; });
  if (request.brand_id != brand.id || items.empty() || !items_ok) return fail("Talep kalemleri eksik");
  auto pdf = start_branded_pdf(brand, logo, "ÜRÜN TALEBİ");
  if (!pdf) return fail(pdf.error());
  PdfLayout& l = pdf->l();
  document_head(l, request);
  head_line(l, fmt::format("TARİH  {}", created_date(request)), 9);
  if (printed(request.message)) {
    note_paragraph(l, fmt::format("GENEL TALEP NOTU  /  {}", *request.message));
    l.y -= 4;
  }
  break_if(l, 13);
  pdf_rule(l, l.y, 0.55, 0.6);
  l.y -= 7;
  pdf_text(l, "ÜRÜN / VARYANT", 16, l.y, 8);
  pdf_text(l, "ADET", 171, l.y, 8);
  l.y -= 7;
  pdf_rule(l, l.y, 0.8, 0.4);
  l.y -= 3;
  for (const PriceRequestItem& item : items) {
    const auto names = wrapped(l, item.snapshot_name, 70, 10, kRequestNameWidthMm, kPdfItemNameMaxLines);
    auto details = wrapped(l, detail_text(item), 85, 7, kRequestNameWidthMm, kPdfItemDetailMaxLines);
    if (printed(item.note))
      for (auto& line : note_wrapped(l, fmt::format("ÜRÜN NOTU  /  {}", *item.note), 100, 7, kRequestNameWidthMm))
        details.push_back(line);
    const double h = std::max(10.0, 5.0 * names.size() + 4.0 * details.size()) + 8;
    break_if(l, h);
    const double y0 = l.y;
    row_lines(l, names, details, y0);
    pdf_text(l, std::to_string(item.quantity), 173, y0 - 5, 9);
    l.y = y0 - h;
    pdf_rule(l, l.y, 0.85, 0.4);
    l.y -= 4;
  }
  return pdf_finish(l);
}

// ---- commands ---------------------------------------------------------------

namespace {

std::optional<Brand> brand_with_id(AppState& state, const std::string& id) {
  return state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<Brand> {
    for (const Brand& b : brands)
      if (b.id == id) return b;
    return std::nullopt;
  });
}

// The brand as it is now: the brand list kept since sign-in (or from the
// last run's file) may hold a name, logo or colour the brand has changed
// since, so it is read again first; when it cannot be, the list held.
std::optional<Brand> current_brand(AppState& state, const SignedIn& who, const std::string& id) {
  if (auto read = reload_memberships(state, who.config, who.session); !read)
    log_info(fmt::format("marka listesi yenilenemedi, PDF bilinen marka bilgisiyle hazırlanıyor: {}", read.error()));
  return brand_with_id(state, id);
}

std::optional<fs::path> brand_logo(AppState& state, const BackendConfig& config, const Brand& brand) {
  if (!brand.logo_url) return std::nullopt;
  auto path = fetch_brand_logo(state, config, brand.slug, *brand.logo_url);
  if (!path) return std::nullopt;
  return *path;
}

// The save dialog, then the file; null when the user cancels.
CommandResult save_pdf(CallContext& ctx, const std::string& title, const std::string& name, const std::string& bytes) {
  if (!ctx.handle) return nullptr;
  auto chosen = ctx.handle->dialogs().run({DialogRequest::Kind::SaveFile, title, {{"PDF", {"pdf"}}}, name});
  if (!chosen || chosen->empty()) return nullptr;
  const fs::path target = chosen->front();
  if (auto written = write_file_atomic(target, bytes); !written)
    return fail(fmt::format("PDF kaydedilemedi: {}", written.error()));
  return path_text(target.string());
}

CommandResult quote_export(CallContext& ctx, const Args& args) {
  AppState& state = ctx.state;
  const auto slug = args.opt_text("brand");
  const std::string request_id = args.text("requestId");
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  auto request = fetch_price_request(who->config, who->session, request_id);
  if (!request) return fail(fmt::format("PDF için talep okunamadı: {}", request.error()));
  if (!slug) {
    if (request->profile_id != who->session.user_id) return fail("Bu teklif size ait değil");
  } else {
    if (auto allowed = require_brand_manager(state, *slug); !allowed) return fail(allowed.error());
    auto id = brand_id_by_slug(state, *slug);
    if (!id) return fail(id.error());
    if (request->brand_id != *id) return fail("Talep seçilen markaya ait değil");
  }
  auto brand = current_brand(state, *who, request->brand_id);
  if (!brand) return fail("Marka bulunamadı");
  auto quote = fetch_price_quote(who->config, who->session, request_id);
  if (!quote) return fail(fmt::format("PDF için teklif okunamadı: {}", quote.error()));
  if (!*quote) return fail("Kaydedilmiş teklif bulunamadı");
  if (!slug && !(*quote)->published_at) return fail("Teklif henüz yayımlanmadı");
  auto items = fetch_price_request_items(who->config, who->session, request_id);
  if (!items) return fail(fmt::format("PDF için kalemler okunamadı: {}", items.error()));
  auto bytes = build_quote_pdf(*brand, brand_logo(state, who->config, *brand), *request, **quote, *items);
  if (!bytes) return fail(bytes.error());
  return save_pdf(ctx, "Markalı fiyat teklifini kaydet", quote_pdf_name(brand->slug, request->id), *bytes);
}

CommandResult request_export(CallContext& ctx, const Args& args) {
  AppState& state = ctx.state;
  const std::string request_id = args.text("requestId");
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  auto request = fetch_price_request(who->config, who->session, request_id);
  if (!request) return fail(request.error());
  auto brand = current_brand(state, *who, request->brand_id);
  if (!brand) return fail("Marka bilgileri bulunamadı");
  auto items = fetch_price_request_items(who->config, who->session, request_id);
  if (!items) return fail(items.error());
  auto bytes = build_request_pdf(*brand, brand_logo(state, who->config, *brand), *request, *items);
  if (!bytes) return fail(bytes.error());
  return save_pdf(ctx, "Markalı ürün talebini kaydet", request_pdf_name(brand->slug, request->id), *bytes);
}

}  // namespace

void register_quote_export_commands(Dispatcher& d) {
  d.attach("price_quote_export_pdf", quote_export);
  d.attach("price_request_export_pdf", request_export);
}

}  // namespace tarn
