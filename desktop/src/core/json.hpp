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

// How deep a JSON document from outside may nest (arrays and objects). Every
// record of this program is a handful of levels deep; a deeper document is
// refused before any recursive copy, conversion or dump could meet it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON text. Duplicate member names are refused, and nothing but
// white space may follow the value. A document nested deeper than
// kMaxJsonDepth is refused ("recursion limit exceeded at line {} column {}").
// Messages name line and column.
Result<OJson> parse_json_strict(std::string_view text);
// The same, except that a member given twice in one object is kept twice, in
// the order of the text (OJson::find then finds the first). Record readers
// that tell a repeated field from a repeated map key read such documents.
Result<OJson> parse_json_keeping_duplicates(std::string_view text);
// For lists whose entries are judged one by one (the backend's product
// rows): a member given twice keeps its later value, and a value nested
// deeper than kMaxJsonDepth is replaced by a flat marker (see
// `is_too_deep`), so that only the entry holding it fails its reader.
Result<OJson> parse_json_pruning_deep(std::string_view text);
// The marker that stands for a pruned value; no record reader accepts it.
bool is_too_deep(const OJson& value);
// Whether the text nests arrays and objects deeper than `limit` (a quick
// scan that skips strings; for texts handed to another parser).
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);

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
