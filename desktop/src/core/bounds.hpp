#pragma once
// Plausible bounds on the numbers that administrators and brand managers
// type and designers later see: a product's sizes, its polygon count and a
// quote's unit price. One table for every command that takes such a value
// (the product edit, the ZIP upload, the bulk manifest, the quote save), so
// the screens and the texts agree.
//
//   sizes          0,1 cm to 10.000 cm (100 m) each
//   polygon count  a whole number from 1 to 100.000.000
//   unit price     0 to 999.999.999,99 (at most nine whole digits)
//   product name   at most 160 characters, as a variant's name
#include "core/json.hpp"
#include "core/timefmt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

inline constexpr double kMinSizeCm = 0.1;
inline constexpr double kMaxSizeCm = 10'000.0;
inline constexpr std::int64_t kMinPolyCount = 1;
inline constexpr std::int64_t kMaxPolyCount = 100'000'000;
inline constexpr std::size_t kMaxUnitPriceWholeDigits = 9;
inline constexpr std::size_t kMaxProductNameChars = 160;

// "{label} 0,1 ile 10.000 cm arasında olmalı"; `label` as it opens a
// sentence ("Genişlik").
std::string size_range_text(std::string_view label);
// A size from 0,1 to 10.000 cm, or the range text.
Result<void> check_size_cm(std::string_view label, double cm);

// "Poligon sayısı 1 ile 100.000.000 arasında bir tam sayı olmalı".
std::string poly_count_range_text();
Result<void> check_poly_count(std::int64_t count);
// A polygon count as the page or a file gives it: null or absent is none, a
// whole JSON number within the bounds is the count; a fraction, a number
// beyond 64 bits or any other value gives the range text.
Result<std::optional<std::int64_t>> read_poly_count(const OJson* value);
// The `poly_count` member of a form object checked before the form is read
// as a record, so that a fraction is refused with the range text rather
// than the record reader's type error. Anything that is not an object
// passes (the record reader refuses it).
Result<void> check_form_poly_count(const OJson& form);

// "Ürün adı en fazla 160 karakter olabilir" when the (trimmed) name has more
// characters (code points) than that.
Result<void> check_product_name(std::string_view trimmed_name);

// "Birim fiyat 0 ile 999.999.999,99 arasında olmalı".
std::string unit_price_range_text();
// Whether a unit price in the editor's form (digits, optionally a point and
// one or two digits) stays within the bound.
bool unit_price_within_bound(std::string_view decimal_text);

// "Bitiş tarihi geçmişte olamaz" when an access's end, given as RFC 3339
// text (or a bare date, read as the end of that day in UTC), lies before
// `now`: such a grant would end the moment it is made. No end, a blank one
// or a text that reads as no time passes (the backend judges those).
Result<void> check_expiry_not_past(const std::optional<std::string>& expires_at, UtcTime now);

}  // namespace tarn
