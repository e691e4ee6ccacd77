#pragma once
// JSON value types used across the back end.
//  - OJson keeps members in insertion order: records and replies use it, so a
//    record is written with its fields in their declared order.
//  - Json keeps members sorted by key: generic objects use it.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tarn {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A command or routine outcome: a value or one user-facing message text.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// Compact JSON text. Text that is not valid UTF-8 is written with the
// replacement character, so this never fails.
std::string to_text(const OJson& value);

// Converts a generic (sorted) value into an ordered one, keeping the sorted
// member order; used where a generic object is placed inside a record.
OJson to_ordered(const Json& value);
Json to_generic(const OJson& value);

// Parses one JSON text. Duplicate member names are refused, and nothing but
// white space may follow the value. Messages name line and column.
Result<OJson> parse_json_strict(std::string_view text);
// The same, except that a member given twice in one object is kept twice, in
// the order of the text (OJson::find then finds the first). Record readers
// that tell a repeated field from a repeated map key read such documents.
Result<OJson> parse_json_keeping_duplicates(std::string_view text);

// Serde-like description of what a JSON value is, for type error texts:
// `integer `5``, `string "x"`, `null`, `sequence`, `map`.
std::string describe_unexpected(const OJson& value);
std::string invalid_type(const OJson& value, std::string_view expected);

// UTF-8 checks for text that comes from the file system.
bool is_valid_utf8(std::string_view text);
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Text quoted the way a debug print shows it: in double quotes with inner
// quotes and backslashes escaped.
std::string debug_quote(std::string_view text);
// A list of texts in debug notation: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace tarn
