#pragma once
// The SketchUp side of the host bridges: the plug-in's heartbeat files and
// status, the installation of the plug-in, and sending to SketchUp.
#include "hosts/bridge.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// The Ruby version line: the first line holding "BRIDGE_VERSION =", the
// version between single quotes.
std::optional<BridgeVersion> parse_sketchup_bridge_version(std::string_view text);

const HostKind& sketchup_host_kind();
std::vector<Json> sketchup_instances();
Json sketchup_host_status(std::optional<std::int64_t> target_pid);

// Whether the running plug-in version (a status's `bridge_version`) is
// older than the shipped one: both read as up to three "."-separated
// unsigned numbers (other pieces skipped); a running version with fewer than
// two numbers, or no shipped version, is not outdated.
bool sketchup_bridge_outdated(const Json& running, const std::optional<std::string>& shipped);
// The shipped plug-in version of `resource_dir`/bridge/sketchup/tarn_library/version.rb.
std::optional<std::string> shipped_sketchup_version(const std::filesystem::path& resource_dir);

// (year, <roaming>/SketchUp/SketchUp <year>/SketchUp/Plugins) for every
// SketchUp 2021 or later with a user folder; by year, then path.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> sketchup_plugin_dirs();

// Copies the loader, bridge.rb and version.rb into every plug-in folder that
// does not already hold them current (all three present, and either a newer
// installed version or exactly the shipped texts). Each copy goes through a
// temporary file and a rename.
void install_sketchup_plugin(const std::filesystem::path& resource_dir);

class Dispatcher;
// sketchup_status, send_to_sketchup.
void register_sketchup_commands(Dispatcher& dispatcher);

}  // namespace tarn
