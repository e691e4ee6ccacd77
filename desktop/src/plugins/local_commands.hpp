#pragma once
// The plug-in commands that work on this computer only: the installed list,
// the 3ds Max versions found here, uninstalling and changing the 3ds Max
// versions of an installed plug-in.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "plugins/installed_state.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

// The variable naming 3ds Max versions that count as found (tests).
inline constexpr const char* kFakeMaxVersionsVariable = "TARN_FAKE_MAX_VERSIONS";

// {"detected":[{"installed","profile","year"}...],"supported":[2020,2027]}:
// the versions named in TARN_FAKE_MAX_VERSIONS, the user-profile folders and
// the program files below ProgramW6432 and ProgramFiles, 2020..2027 only.
OJson detect_max_versions();

// The whole `plugins_uninstall`: the record first, then the folder and the
// macro files; the usage event afterwards when the record had a version id.
Result<void> uninstall_plugin(AppState& state, Runtime& runtime, const std::string& slug);

// The whole `plugins_set_targets`: the changed record.
Result<InstalledPlugin> set_plugin_targets(AppState& state, const std::string& slug,
                                           const std::vector<std::uint16_t>& max_versions);

}  // namespace tarn
