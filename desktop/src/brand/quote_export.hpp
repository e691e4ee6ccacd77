#pragma once
// The branded PDFs of a price request: the quote (items, unit prices, line
// totals, subtotal, tax, grand total, notes) and the request itself (items
// with quantities and notes). Both wear the brand's logo or name, its name
// in the footers and its accent colour in the header rule. Amounts are whole
// cents in unsigned 128-bit integers; every step is checked for overflow.
#include "brand/price_requests.hpp"
#include "core/app_state.hpp"
#include "exports/pdf_common.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

using Cents = unsigned __int128;

// The accent colour of a brand theme: its "brass" text with leading "#"
// removed, when six hex digits remain; otherwise grey 0.2.
PdfRgb quote_accent_colour(const OJson& theme);

struct LinePrice {
  Cents unit_cents = 0;
  std::optional<std::string> note;
};
// Item id → its unit price in cents and note (a later line replaces an
// earlier one). Prices: at most 12 integer digits after an optional "+", an
// optional point with at most two digits; else "Birim fiyat okunamadı".
Result<std::map<std::string, LinePrice>> quote_line_cents(const std::vector<QuoteLine>& lines);

// 123456789 → "1.234.567,89".
std::string format_money_cents(Cents cents);

struct QuoteTotals {
  Cents subtotal = 0, tax = 0, total = 0;
};
// The totals of a sum under the quote's tax settings; a rate above 100 %
// gives "Teklifin vergi oranı geçersiz", an overflow "Birim fiyat okunamadı".
Result<QuoteTotals> quote_totals(Cents sum, bool tax_enabled, bool tax_included, double tax_rate);

// The documents' bytes, after the consistency checks of each.
Result<std::string> build_quote_pdf(const Brand& brand, const std::optional<std::filesystem::path>& logo,
                                    const PriceRequest& request, const PriceQuote& quote,
                                    const std::vector<PriceRequestItem>& items);
Result<std::string> build_request_pdf(const Brand& brand, const std::optional<std::filesystem::path>& logo,
                                      const PriceRequest& request, const std::vector<PriceRequestItem>& items);

// "teklif-{slug}-{first 8 of id}.pdf" / "urun-talebi-{slug}-{…}.pdf".
std::string quote_pdf_name(std::string_view slug, std::string_view request_id);
std::string request_pdf_name(std::string_view slug, std::string_view request_id);

class Dispatcher;
// price_quote_export_pdf, price_request_export_pdf.
void register_quote_export_commands(Dispatcher& dispatcher);

}  // namespace tarn
