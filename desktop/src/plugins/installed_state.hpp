#pragma once
// The record of the plug-ins installed on this computer: `installed.json` in
// the plug-in root, the whole hand-over to the 3ds Max bridge. Never cached:
// every operation reads the file anew, and every change is made under
// `AppState::plugin_install_lock`.
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"
#include "plugins/package_format.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct InstalledPlugin {
  std::string slug;
  std::string plugin_id;
  std::string version_id;
  std::string version;
  std::string name;
  std::vector<std::uint16_t> max_versions;  // ascending, each within 2020..2027
  std::uint16_t max_min = 0;
  std::uint16_t max_max = 0;
  std::string installed_at;  // RFC 3339 UTC with "+00:00"
  std::vector<std::string> entry;
  std::vector<MacroItem> macros;
  std::string dir;  // the installed folder; empty when the file had none

  static constexpr std::string_view record_name = "InstalledPlugin";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("slug", &InstalledPlugin::slug),
                      field("plugin_id", &InstalledPlugin::plugin_id),
                      field("version_id", &InstalledPlugin::version_id),
                      field("version", &InstalledPlugin::version),
                      field("name", &InstalledPlugin::name),
                      field("max_versions", &InstalledPlugin::max_versions),
                      field("max_min", &InstalledPlugin::max_min),
                      field("max_max", &InstalledPlugin::max_max),
                      field("installed_at", &InstalledPlugin::installed_at),
                      field("entry", &InstalledPlugin::entry),
                      field("macros", &InstalledPlugin::macros),
                      record::field_or_default("dir", &InstalledPlugin::dir)};
  }
  bool operator==(const InstalledPlugin&) const = default;
};

struct InstalledState {
  std::uint32_t schema = 0;
  std::uint64_t revision = 0;
  std::vector<InstalledPlugin> plugins;  // at most one per slug, by slug in byte order

  static constexpr std::string_view record_name = "InstalledState";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field_or_default;
    return std::tuple{field_or_default("schema", &InstalledState::schema),
                      field_or_default("revision", &InstalledState::revision),
                      field_or_default("plugins", &InstalledState::plugins)};
  }
};

// A larger `installed.json` counts as damaged.
inline constexpr std::uint64_t kMaxInstalledStateBytes = 16ull << 20;

fs::path installed_state_path();
// The plug-in root's `installed` folder joined with the slug, unaltered.
fs::path installed_plugin_dir(std::string_view slug);

// Never fails: a missing, unreadable or damaged file gives the default state
// (schema 0, revision 0, no plug-ins).
InstalledState load_installed_state();

// Sets schema 1, raises the revision by one (both kept in `state`) and
// writes the pretty rendering through `installed.json.tmp` and a rename. A
// damaged `installed.json` is first kept beside it as
// `installed.json.bad-<UTC stamp>`, with one ERROR line. Fails with the
// system's text when the plug-in root cannot be made, else with "kurulum
// listesi yazılamadı: {}".
Result<void> save_installed_state(InstalledState& state, RenameFn rename_file = nullptr);

// The renderings: compact (the commands' answers) and pretty (the file).
std::string installed_state_compact_text(const InstalledState& state);
std::string installed_plugin_compact_text(const InstalledPlugin& plugin);
std::string installed_state_pretty_text(const InstalledState& state);

// Replaces the entry of the plug-in's slug (if any) by `plugin` and keeps
// the list in slug order.
void put_installed_plugin(InstalledState& state, InstalledPlugin plugin);

}  // namespace tarn
