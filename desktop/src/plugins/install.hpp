#pragma once
// Installing a published plug-in version: the package link from the
// backend's `get-plugin-url`, its checks, the download into the plug-in
// root's `downloads` folder with its verification, the local installation
// step, and the usage event sent in the background afterwards (also by an
// uninstallation).
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "plugins/installed_state.hpp"
#include "plugins/local_install.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// `downloads/<slug>-<version>.zip` in the plug-in root.
fs::path plugin_download_path(std::string_view slug, std::string_view version);

// POST get-plugin-url {"version_id"}: the link, or the texts of a refused or
// unreadable answer.
Result<PackageLink> fetch_package_link(const BackendConfig& config, std::string_view access_token,
                                       std::string_view version_id);

// The link's own checks, in order: slug, version and lower-case digest; the
// size limit; the published manifest (read and validated); the chosen years
// within the version's range. Gives the manifest.
Result<PluginManifest> check_package_link(const PackageLink& link, const std::vector<std::uint16_t>& years);

// "Bu sürüm 3ds Max {first}–{last} aralığını destekliyor; {year} seçilemez".
std::string max_range_refusal(std::uint16_t first, std::uint16_t last, std::uint16_t year);

// The whole `plugins_install` after its arguments were read.
Result<InstalledPlugin> plugins_install(AppState& state, Runtime& runtime, const std::string& version_id,
                                        const std::vector<std::uint16_t>& max_versions);

// The body of `record_plugin_event`, keys in this order: p_app_version,
// p_event, p_max_versions, p_version_id.
OJson plugin_event_body(std::string_view version_id, std::string_view event,
                        const std::vector<std::uint16_t>& max_versions);

// Starts `post_plugin_event` as its own task when a backend is configured
// and someone is signed in (read now, no refresh); else does nothing.
void spawn_plugin_event(AppState& state, Runtime& runtime, const std::string& version_id, const std::string& event,
                        const std::vector<std::uint16_t>& max_versions);

// Sends the usage event once; failures are only logged.
void post_plugin_event(const BackendConfig& config, const Session& session, const OJson& body);

}  // namespace tarn
