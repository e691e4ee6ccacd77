/*
 * Judges package names, version numbers, paths and manifests from their text alone, with no state
 * kept between calls. Manifest text goes through two separate steps: parse_plugin_manifest only
 * decodes it, and validate_plugin_manifest then applies the rules, so a caller needs both before
 * relying on the content. Validation is built from the smaller checks here, which package
 * inspection and upload also call directly, so a change to one of them shifts what those steps
 * accept.
 */
#include "plugins/package_format.hpp"

#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarn {

// Only "/" separates components, so the dot of a folder does not count: "v1.2/readme" looks at
// "readme" and gives nothing. A name ending in "." gives an empty text as well.
std::string lower_extension(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(last.substr(dot + 1));
}

bool is_script_extension(std::string_view ext) { return ext == "ms" || ext == "mcr" || ext == "mse"; }

bool is_refused_extension(std::string_view ext) {
  // The size must equal the number of entries. A spare slot would hold an empty view, which equals
  // the empty extension, and files without an extension would be refused.
  static constexpr std::array<std::string_view, 33> refused = {
      "exe", "dll", "dlo", "dlm", "dlu", "dlx", "dle", "dlr", "dlt", "dlc", "dlb", "dli", "dlf", "dlk", "dlh", "gup", "bmi",
      "bmf", "flt", "msi", "bat", "cmd", "ps1", "vbs", "js",  "jse", "wsf", "scr", "com", "reg", "py",  "pyc", "pyd"};
  return std::find(refused.begin(), refused.end(), ext) != refused.end();
}

bool is_valid_slug(std::string_view text) {
  // The length test comes first because front() and back() need a non-empty text.
  if (text.size() < 3 || text.size() > 64 || text.front() == '-' || text.back() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_valid_plugin_version(std::string_view text) {
  static constexpr std::size_t max_digits[] = {4, 4, 6};
  std::size_t part = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part > 2 || piece.empty() || piece.size() > max_digits[part]) return false;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return part == 3;
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.find('\\') != std::string_view::npos || text.front() == '/') return false;
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Whole pieces are compared: "a/../b" is refused while "a..b/c" passes.
    if (piece == "..") return false;
    if (first && piece == ".") return false;
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

Result<PluginManifest> parse_plugin_manifest(std::string_view text) {
  // A manifest is JSON text without a byte-order mark; one that begins with
  // a mark does not read (as the JSON reader sees it: no value at its start).
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  return record::decode_text<PluginManifest>(text);
}

std::string manifest_pretty_text(const PluginManifest& manifest) {
  // Bytes that are not UTF-8 become the replacement character; with the default handler dump would
  // throw.
  return record::encode(manifest).dump(2, ' ', false, OJson::error_handler_t::replace);
}

namespace {

// The double quote, the backslash, the backquote and the C0 and C1 controls
// cannot stand in a category or a menu label: the bridge writes both into
// MAXScript string literals.
bool is_forbidden_in_label(char32_t c) {
  return c == U'"' || c == U'\\' || c == U'`' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool valid_macro_name(std::string_view name) {
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || name.size() > 80) return false;
  if (!(name.front() == '_' || ascii_letter(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return c == '_' || (c >= '0' && c <= '9') || ascii_letter(c); });
}

bool valid_category(std::string_view category) {
  // This limit counts UTF-8 bytes, whereas valid_label counts characters: "ş" takes two of the 80
  // here and one of the 60 there.
  if (category.size() > 80) return false;
  std::u32string chars = utf8_to_scalars(category);
  if (std::any_of(chars.begin(), chars.end(), is_forbidden_in_label)) return false;
  // An empty category has no non-space character either, so it is refused here too.
  return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return !is_unicode_space(c); });
}

bool valid_label(std::string_view label) {
  std::u32string chars = utf8_to_scalars(label);
  return chars.size() <= 60 && std::none_of(chars.begin(), chars.end(), is_forbidden_in_label);
}

}  // namespace

bool is_well_formed_macro(std::string_view name, std::string_view category) {
  return valid_macro_name(name) && valid_category(category);
}

// Stops at the first broken rule. It sees the manifest alone; that the entries exist in the
// package is compared at upload.
Result<void> validate_plugin_manifest(const PluginManifest& m) {
  if (m.schema != 1) return fail(fmt::format("manifest şeması desteklenmiyor ({})", m.schema));
  if (m.entry.empty()) return fail("en az bir giriş script'i seçilmeli");
  if (m.entry.size() > 50 || m.macros.size() > 100) return fail("manifest çok büyük");
  for (const auto& e : m.entry) {
    std::string ext = lower_extension(e);
    if (!is_safe_relative_path(e) || !is_script_extension(ext)) return fail(fmt::format("geçersiz giriş script'i: {}", e));
  }
  for (const auto& macro : m.macros) {
    if (!valid_macro_name(macro.name)) return fail(fmt::format("geçersiz macroScript adı: {}", macro.name));
    if (!valid_category(macro.category)) return fail(fmt::format("geçersiz macroScript kategorisi: {}", macro.category));
    if (macro.label && !valid_label(*macro.label)) return fail(fmt::format("geçersiz menü etiketi: {}", *macro.label));
  }
  return {};
}

}  // namespace tarn
