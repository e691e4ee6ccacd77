#pragma once
// The application update: the running version, the check against the
// backend's `check-update` function and the installation of a verified
// package.
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class AppHandle;
class Dispatcher;
class UpdateInstaller;

// What the updater is built with: the signing key and the running build.
struct UpdaterSettings {
  // Base64 of a minisign public-key file (the build setting
  // TARN_UPDATE_PUBLIC_KEY); empty: no package can be verified.
  std::string public_key;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  std::string installer_kind = "run";
};

// The settings this program was built with.
UpdaterSettings builtin_updater_settings();

// A semantic version: MAJOR.MINOR.PATCH[-PRE][+BUILD]; a leading "v" is
// allowed. Build metadata plays no part in the order.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by precedence; a pre-release ranks below its release.
int compare_semver(const SemVer& a, const SemVer& b);

// An RFC 3339 time in the reply's form: "2026-03-01 9:05:07.25 +03:00:00".
std::optional<std::string> format_release_date(std::string_view rfc3339);

// The command bodies, with what they are built on passed in.
Result<OJson> check_app_update(AppState& state, const UpdaterSettings& settings);
Result<void> install_app_update(AppState& state, AppHandle* events, const UpdaterSettings& settings,
                                UpdateInstaller& installer);

void register_update_commands(Dispatcher& d);

}  // namespace tarn
