#include "plugins/max_deploy.hpp"

#include "core/paths.hpp"
#include "plugins/macro_scan.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarn {

namespace {

// "2025 - 64bit" → 2025, "+202x" → 202; the first four bytes must be whole
// characters and read as four digits or "+" and three digits.
std::optional<std::uint16_t> profile_version(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  if (name.size() > 4 && (static_cast<unsigned char>(name[4]) & 0xC0) == 0x80) return std::nullopt;
  std::string_view head = name.substr(0, 4);
  if (head.front() == '+') head.remove_prefix(1);
  std::uint16_t value = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

bool defines_any(const std::vector<DetectedMacro>& found, const std::vector<MacroItem>& macros) {
  return std::any_of(found.begin(), found.end(), [&](const DetectedMacro& d) {
    return std::any_of(macros.begin(), macros.end(),
                       [&](const MacroItem& m) { return m.name == d.name && m.category == d.category; });
  });
}

}  // namespace

std::vector<std::pair<std::uint16_t, fs::path>> max_user_profile_dirs() {
  std::vector<std::pair<std::uint16_t, fs::path>> out;
  const fs::path local = local_app_data_dir();
  if (local.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(local / "Autodesk" / "3dsMax", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // A link is not followed: macro files are deleted below these folders.
    auto status = it->symlink_status(kind_ec);
    if (kind_ec || !fs::is_directory(status)) continue;
    std::string name = lossy_utf8(it->path().filename().string());
    if (auto version = profile_version(name)) out.emplace_back(*version, it->path());
  }
  return out;
}

void remove_user_macros(const std::optional<std::vector<std::uint16_t>>& versions, const std::vector<MacroItem>& macros) {
  if (macros.empty()) return;
  for (const auto& [version, profile] : max_user_profile_dirs()) {
    if (versions && std::find(versions->begin(), versions->end(), version) == versions->end()) continue;
    std::error_code ec;
    fs::directory_iterator languages(profile, ec);
    for (; !ec && languages != fs::directory_iterator(); languages.increment(ec)) {
      std::error_code list_ec;
      fs::directory_iterator files(languages->path() / "usermacros", list_ec);
      for (; !list_ec && files != fs::directory_iterator(); files.increment(list_ec)) {
        const fs::path file = files->path();
        if (lower_extension(file.filename().string()) != "mcr") continue;
        auto text = read_script_text(file);
        if (!text || !defines_any(scan_macroscripts(*text), macros)) continue;
        std::error_code rm_ec;
        if (fs::remove(file, rm_ec))
          log_info(fmt::format("usermacro silindi: {}", file.string()));
        else
          log_error(fmt::format("usermacro silinemedi ({}): {}", file.string(),
                                system_error_text(rm_ec ? rm_ec : std::make_error_code(std::errc::no_such_file_or_directory))));
      }
    }
  }
}

std::vector<MacroItem> stale_macros(const std::vector<MacroItem>& old_macros, const std::vector<MacroItem>& new_macros) {
  std::vector<MacroItem> out;
  for (const auto& m : old_macros) {
    bool kept = std::any_of(new_macros.begin(), new_macros.end(),
                            [&](const MacroItem& n) { return n.name == m.name && n.category == m.category; });
    if (!kept) out.push_back(m);
  }
  return out;
}

}  // namespace tarn
