#pragma once
// What a plug-in package is: the identifier rules for slugs and version
// numbers, the classes of files inside a package (script, refused, other),
// the size limit, the manifest `tarn-plugin.json` with its validation, and the
// rule for safe relative paths. Pure functions; nothing here touches files.
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A package file may be at most 200 MiB; exactly this many bytes is accepted.
inline constexpr std::uint64_t kMaxPackageBytes = 209'715'200;

// The manifest file at a package's top level and in an installed folder.
inline constexpr std::string_view kManifestFileName = "tarn-plugin.json";

// The extension of a path's last component: the text after its last ".",
// with A-Z lowered. None (empty) when the component has no "." or only a
// leading one (".gitignore"); "a.tar.gz" gives "gz".
std::string lower_extension(std::string_view path);

// "ms", "mcr" (MAXScript source) and "mse" (encrypted MAXScript).
bool is_script_extension(std::string_view ext);
// Compiled 3ds Max plug-ins, programs and scripts of other languages: one of
// them anywhere makes a whole package unacceptable.
bool is_refused_extension(std::string_view ext);

// 3 to 64 bytes of a-z, 0-9 and "-", neither first nor last byte "-".
bool is_valid_slug(std::string_view text);
// major.minor.patch of 1-4, 1-4 and 1-6 ASCII digits.
bool is_valid_plugin_version(std::string_view text);
// A relative path that stays below the folder it is joined to: not empty, no
// backslash, no root, no drive letter, no ".." piece and no leading "." piece
// (empty and "." pieces after the first are ignored).
bool is_safe_relative_path(std::string_view text);

// One macroScript of a plug-in, identified by (name, category).
struct MacroItem {
  std::string name;
  std::string category;
  std::optional<std::string> label;  // the menu text; none: chosen by the bridge
  bool menu = true;                  // shown in the "Tarn Plugins" menu

  static constexpr std::string_view record_name = "MacroItem";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("name", &MacroItem::name), field("category", &MacroItem::category),
                      field("label", &MacroItem::label), record::field_or_default("menu", &MacroItem::menu)};
  }
  bool operator==(const MacroItem&) const = default;
};

// A macroScript's name and category as a manifest may carry them: the name
// a MAXScript identifier (an ASCII letter or "_", then letters, digits and
// "_", at most 80 bytes), the category not blank, at most 80 bytes, without a
// double quote, backslash, backquote or control character (the bridge writes
// both into MAXScript).
bool is_well_formed_macro(std::string_view name, std::string_view category);

// The manifest of a plug-in version: the entry scripts that 3ds Max loads, in
// order, and the macroScripts its menu can offer.
struct PluginManifest {
  std::uint32_t schema = 1;
  std::vector<std::string> entry;
  std::vector<MacroItem> macros;

  static constexpr std::string_view record_name = "PluginManifest";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field_or_default;
    return std::tuple{field_or_default("schema", &PluginManifest::schema),
                      field_or_default("entry", &PluginManifest::entry),
                      field_or_default("macros", &PluginManifest::macros)};
  }
  bool operator==(const PluginManifest&) const = default;
};

// Reads a manifest from JSON text (a byte-order mark, a key given twice, a
// missing required key or a value of the wrong type is refused with the
// reader's description).
Result<PluginManifest> parse_plugin_manifest(std::string_view text);
// The manifest as written into an installed folder: indented by two blanks.
std::string manifest_pretty_text(const PluginManifest& manifest);

// The first rule the manifest breaks, as its Turkish text; success when none.
Result<void> validate_plugin_manifest(const PluginManifest& manifest);

}  // namespace tarn
