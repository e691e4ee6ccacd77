#pragma once
// The program's half of the deployment into 3ds Max: finding the 3ds Max
// user-profile folders and deleting the macro files of macroScripts that a
// plug-in no longer offers. The 3ds Max bridge loads the installed plug-ins
// (desktop/bridge/tarn-library-bridge.ms); nothing is written into 3ds Max's
// folders here.
#include "plugins/package_format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

// The folders below <local application data>/Autodesk/3dsMax whose names
// begin with a version number (four digits, or "+" and three digits: "2025 -
// 64bit" is 2025), in listing order. Empty when nothing is found.
std::vector<std::pair<std::uint16_t, fs::path>> max_user_profile_dirs();

// Deletes every macro file (".mcr" in a `usermacros` folder of a language
// folder of a profile) that defines at least one of `macros` (same name and
// category, exactly), in the profiles of `versions` (none: all profiles).
// Each deletion is logged (INFO, or ERROR with the system's text). Every
// folder on the way is opened without following a link, and only regular
// files are read and deleted; a link met on the way (in place of a profile,
// a language folder, `usermacros` or a macro file) ends the removal with a
// Turkish text, logged as ERROR and answered, and nothing beyond it is
// deleted. The callers go on either way: the text is only for the log.
Result<void> remove_user_macros(const std::optional<std::vector<std::uint16_t>>& versions,
                                const std::vector<MacroItem>& macros);

// The old macros, in order, whose (name, category) no new macro has.
std::vector<MacroItem> stale_macros(const std::vector<MacroItem>& old_macros, const std::vector<MacroItem>& new_macros);

}  // namespace tarn
