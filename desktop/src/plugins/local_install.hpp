#pragma once
// The local half of a plug-in installation: a downloaded and verified package
// becomes the plug-in's folder below `installed` and its record in
// `installed.json`. Also the package link that the backend's package-link
// function answers, and the normalisation of chosen 3ds Max versions.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"
#include "plugins/installed_state.hpp"
#include "plugins/package_format.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// Supported 3ds Max versions (years).
inline constexpr std::uint16_t kMaxVersionFirst = 2020;
inline constexpr std::uint16_t kMaxVersionLast = 2027;

struct PluginRef {
  std::string id;
  std::string slug;
  std::string name;

  static constexpr std::string_view record_name = "PluginRef";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &PluginRef::id), field("slug", &PluginRef::slug), field("name", &PluginRef::name)};
  }
};

// Where a published version's package lies and what it must be.
struct PackageLink {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string version;
  OJson manifest;  // the published `PluginManifest`, read by the caller
  std::uint16_t max_min = 0;
  std::uint16_t max_max = 0;
  PluginRef plugin;

  static constexpr std::string_view record_name = "PackageLink";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("url", &PackageLink::url),         field("sha256", &PackageLink::sha256),
                      field("size", &PackageLink::size),       field("version", &PackageLink::version),
                      field("manifest", &PackageLink::manifest), field("max_min", &PackageLink::max_min),
                      field("max_max", &PackageLink::max_max), field("plugin", &PackageLink::plugin)};
  }
};

// Sorted ascending without repetitions. Fails with "En az bir 3ds Max sürümü
// seçin" for none and "3ds Max {} desteklenmiyor (2020–2027 arası)" for the
// first year outside the supported ones.
Result<std::vector<std::uint16_t>> normalize_max_versions(std::vector<std::uint16_t> years);

// Unpacks `package` into a staging folder, checks it (no refused file, every
// entry script present), writes the published manifest into it, puts it in
// place of the plug-in's folder and records the plug-in; an update removes
// the macro files of macroScripts the new version no longer has. Runs under
// `state.plugin_install_lock`. Gives the new record and "install" or
// "update". `rename_dir` moves the folders and the record into place (tests
// make it fail).
//
// The plug-in keeps a folder that matches its record: before the folder is
// touched, the new record is noted beside the staging folder; the old folder
// is moved aside below `staging` and deleted only once the record names the
// new one. A failed move-in, or a record that cannot be written, puts the old
// folder back.
Result<std::pair<InstalledPlugin, std::string>> install_plugin_package(AppState& state, const PackageLink& link,
                                                                        const PluginManifest& manifest,
                                                                        const fs::path& package,
                                                                        const std::vector<std::uint16_t>& years,
                                                                        std::string_view version_id,
                                                                        RenameFn rename_dir = nullptr);

// Run at start, before any command: what installations and package
// inspections killed halfway left in the plug-in root, so that each plug-in's
// record names the version its folder holds. An installation whose new
// folder had come in ("<slug>-<8 hex digits>.record", the note, names that
// folder) gets its record written, and its old folder is removed. Otherwise
// the old folder ("<slug>-<8 hex digits>.old") goes back in place of the
// plug-in's folder, since the record still names it. The folders of
// `staging` named "<slug>-<8 hex digits>" (an unpacked package) and those of
// `admin-inspect` named "<8 hex digits>" are removed, and so are the notes.
// Nothing else there is touched and no link is followed. Logged at INFO.
void remove_abandoned_plugin_work();

}  // namespace tarn
