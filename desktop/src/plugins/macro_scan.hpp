#pragma once
// Reading MAXScript files as text and finding their macroScript definitions
// (name, category, button text, tooltip). The scan knows only as much of
// MAXScript as it needs to skip strings and comments; it runs nothing.
#include "core/json.hpp"
#include "core/record.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct DetectedMacro {
  std::string name;
  std::string category;
  std::optional<std::string> button_text;
  std::optional<std::string> tooltip;
  std::optional<std::string> file;  // the script's package path; the scan leaves it empty

  static constexpr std::string_view record_name = "DetectedMacro";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("name", &DetectedMacro::name), field("category", &DetectedMacro::category),
                      field("button_text", &DetectedMacro::button_text), field("tooltip", &DetectedMacro::tooltip),
                      field("file", &DetectedMacro::file)};
  }
  bool operator==(const DetectedMacro&) const = default;
};

// Script files larger than this are not read.
inline constexpr std::uint64_t kMaxScriptBytes = 32ull << 20;

// A script file as UTF-8 text: UTF-16 little-endian after the mark FF FE,
// else UTF-8 without its mark EF BB BF; undecodable parts become U+FFFD.
// None when the file cannot be read (or is not a regular file, or is larger
// than kMaxScriptBytes).
std::optional<std::string> read_script_text(const std::filesystem::path& file);
// The same decoding of bytes already read.
std::string script_text_from_bytes(std::string_view bytes);

// The macroScript definitions of a text, in text order (definitions inside
// another's body included). Definitions without a name or category are left
// out.
std::vector<DetectedMacro> scan_macroscripts(std::string_view text);

}  // namespace tarn
