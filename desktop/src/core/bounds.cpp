/*
 * Checks values entered for products and expiry dates against fixed limits and answers with
 * Turkish messages meant for the user. The range texts are functions of their own, so that
 * different checks of one value give the same wording. An absent polygon count or expiry date is
 * no error here.
 */
#include "core/bounds.hpp"

#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarn {

std::string size_range_text(std::string_view label) {
  return fmt::format("{} 0,1 ile 10.000 cm arasında olmalı", label);
}

Result<void> check_size_cm(std::string_view label, double cm) {
  // NaN needs the finite test: both comparisons are false for it, so it would pass as in range.
  if (!std::isfinite(cm) || cm < kMinSizeCm || cm > kMaxSizeCm) return fail(size_range_text(label));
  return {};
}

std::string poly_count_range_text() { return "Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı"; }

Result<void> check_poly_count(std::int64_t count) {
  if (count < kMinPolyCount || count > kMaxPolyCount) return fail(poly_count_range_text());
  return {};
}

Result<std::optional<std::int64_t>> read_poly_count(const OJson* value) {
  if (!value || value->is_null()) return std::optional<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Compared while still unsigned, because the cast below could turn a huge value into a
    // negative one.
    if (u > static_cast<std::uint64_t>(kMaxPolyCount)) return fail(poly_count_range_text());
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (auto ok = check_poly_count(n); !ok) return fail(ok.error());
    return std::optional<std::int64_t>(n);
  }
  return fail(poly_count_range_text());
}

Result<void> check_form_poly_count(const OJson& form) {
  if (!form.is_object()) return {};
  const auto it = form.find("poly_count");
  if (it == form.end() || it->is_null()) return {};
  // Only a number that is not a 64-bit whole number is this check's: any
  // other type is the record reader's to refuse, and a whole number's bounds
  // are checked with the rest of the form.
  if (it->is_number_float()) return fail(poly_count_range_text());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return fail(poly_count_range_text());
  return {};
}

Result<void> check_product_name(std::string_view trimmed_name) {
  // Counts code points, not bytes: "Ürün" is 4 characters, though it takes 6 bytes in UTF-8.
  if (code_point_count(trimmed_name) > kMaxProductNameChars)
    return fail(fmt::format("Ürün adı en fazla {} karakter olabilir", kMaxProductNameChars));
  return {};
}

std::string unit_price_range_text() { return "Birim fiyat 0 ile 999.999.999,99 arasında olmalı"; }

bool unit_price_within_bound(std::string_view text) {
  // Only the length of the whole part is compared, so a long number cannot overflow. "000123.50"
  // is cut to "123", 3 digits; a lone "0" is kept, and a text without a dot is taken whole.
  std::string_view whole = text.substr(0, text.find('.'));
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  return whole.size() <= kMaxUnitPriceWholeDigits;
}

Result<void> check_expiry_not_past(const std::optional<std::string>& expires_at, UtcTime now) {
  if (!expires_at) return {};
  std::string_view text = *expires_at;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  auto end = parse_rfc3339(text);
  // A bare date of ten characters lasts to the end of its day in UTC, so today's date is not yet
  // past.
  if (!end && text.size() == 10) end = parse_rfc3339(std::string(text) + "T23:59:59Z");
  // An end equal to `now` still passes, and a text that neither form can read is not refused here.
  if (end && *end < now) return fail("Bitiş tarihi geçmişte olamaz");
  return {};
}

}  // namespace tarn
