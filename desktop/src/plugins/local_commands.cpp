/*
 * Reports which 3ds Max versions are present and changes what is installed, working on the record
 * file and the folders on disk. Detection merges its sources into one table keyed by year and
 * touches no record. Uninstalling and retargeting follow one path: check the arguments, take
 * `plugin_install_lock`, load the record, find the slug, change the entry, save. Files are deleted
 * only after the save has succeeded, and a failed deletion does not turn the answer into an error.
 */
#include "plugins/local_commands.hpp"

#include "core/data_files.hpp"

#include "plugins/install.hpp"
#include "plugins/local_install.hpp"
#include "plugins/max_deploy.hpp"
#include "plugins/package_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tarn {

namespace {

constexpr std::string_view kNotInstalledText = "eklenti kurulu değil";

// "2024", "+2026": digits only after an optional "+", at most 65535.
std::optional<std::uint16_t> fake_version(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  // A lone "+" is empty by now. Five digits give at most 99999, so the sum below cannot overflow;
  // "65536" passes here and is refused by the check after the loop.
  if (piece.empty() || piece.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The iterator points into `state.plugins`, so erasing or adding an entry invalidates it.
std::vector<InstalledPlugin>::iterator find_slug(InstalledState& state, const std::string& slug) {
  return std::find_if(state.plugins.begin(), state.plugins.end(),
                      [&](const InstalledPlugin& p) { return p.slug == slug; });
}

// Deletes `installed/<slug>` below the plug-in root: every folder on the way
// is opened without following a link, only regular files and folders are
// deleted, and a link met on the way stops the deletion. Logged, never
// answered.
void remove_installed_folder(const std::string& slug) {
  auto fail_log = [&](const std::string& reason) {
    log_error(fmt::format("eklenti klasörü silinemedi ({}): {}", slug, reason));
  };
  auto link_log = [&](const fs::path& link) {
    fail_log(fmt::format("yolda bir bağlantı (kısayol) bulundu, silme durduruldu: {}", lossy_utf8(link.string())));
  };
  auto root = DataFolder::open(data_root());
  if (!root) return fail_log(system_errno_text(ENOENT));
  fs::path shown = data_root();
  // One level is opened at a time, so a link in place of `plugins` or `installed` shows up as
  // ELOOP and is logged with the path reached so far.
  for (const char* name : {"plugins", "installed"}) {
    shown /= name;
    auto next = root->folder(name);
    if (!next) return next.error() == ELOOP ? link_log(shown) : fail_log(system_errno_text(next.error()));
    root = std::move(*next);
  }
  if (root->kind(slug) == DataFolder::Kind::missing) return fail_log(system_errno_text(ENOENT));
  const auto removal = root->remove_tree(slug);
  if (!removal.stopped_at.empty()) return link_log(shown / removal.stopped_at);
  if (removal.error_number) return fail_log(system_errno_text(removal.error_number));
}

}  // namespace

OJson detect_max_versions() {
  struct Found {
    bool installed = false;
    bool profile = false;
  };
  // Ordered by year, which makes the answer ascending. A year first touched through `[]` starts
  // with both flags false.
  std::map<std::uint16_t, Found> table;
  if (const char* fake = std::getenv(kFakeMaxVersionsVariable)) {
    std::string_view rest = fake;
    while (true) {
      const auto comma = rest.find(',');
      // Without a further comma `find` gives npos and `substr` takes the whole rest, so the last
      // piece is read before the loop ends. In "2024,,+2026" the empty piece is skipped and two
      // years remain.
      const std::string piece = trim_blanks(rest.substr(0, comma));
      if (auto year = fake_version(piece)) table[*year] = {true, true};
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const auto& [year, folder] : max_user_profile_dirs()) table[year].profile = true;

  std::vector<fs::path> bases;
  for (const char* name : {"ProgramW6432", "ProgramFiles"})
    if (const char* base = std::getenv(name)) bases.emplace_back(base);
  for (std::uint16_t year = kMaxVersionFirst; year <= kMaxVersionLast; ++year) {
    for (const auto& base : bases) {
      std::error_code ec;
      // With `ec` a path that cannot be examined counts as not found instead of throwing.
      if (fs::is_regular_file(base / "Autodesk" / fmt::format("3ds Max {}", year) / "3dsmax.exe", ec)) {
        table[year].installed = true;
        break;
      }
    }
  }

  OJson detected = OJson::array();
  for (const auto& [year, found] : table) {
    // The other sources are not limited to the supported range: a fake "2019" enters the table and
    // is dropped here.
    if (year < kMaxVersionFirst || year > kMaxVersionLast) continue;
    OJson entry = OJson::object();
    entry["installed"] = found.installed;
    entry["profile"] = found.profile;
    entry["year"] = year;
    detected.push_back(std::move(entry));
  }
  OJson answer = OJson::object();
  answer["detected"] = std::move(detected);
  answer["supported"] = OJson::array({kMaxVersionFirst, kMaxVersionLast});
  return answer;
}

Result<void> uninstall_plugin(AppState& app, Runtime& runtime, const std::string& slug) {
  // Checked before the slug is used as a folder name in the deletion.
  if (!is_valid_slug(slug)) return fail("eklenti adı geçersiz");
  InstalledPlugin removed;
  {
    std::lock_guard lock(app.plugin_install_lock);
    InstalledState state = load_installed_state();
    auto entry = find_slug(state, slug);
    if (entry == state.plugins.end()) return fail(std::string(kNotInstalledText));
    // Moved out before the erase because the macros, version id and years are still needed once
    // the entry is gone.
    removed = std::move(*entry);
    state.plugins.erase(entry);
    // A failed save returns here, before the folder or a macro file has been touched.
    if (auto saved = save_installed_state(state); !saved) return fail(saved.error());

    remove_installed_folder(slug);
    (void)remove_user_macros(std::nullopt, removed.macros);  // its outcome is logged there
    log_info(fmt::format("eklenti kaldırıldı: {}", slug));
  }
  // Sent after the lock's scope has ended, so starting the event does not hold up another
  // installation or change.
  if (!removed.version_id.empty()) spawn_plugin_event(app, runtime, removed.version_id, "uninstall", removed.max_versions);
  return {};
}

Result<InstalledPlugin> set_plugin_targets(AppState& app, const std::string& slug,
                                           const std::vector<std::uint16_t>& max_versions) {
  // The result is sorted and free of duplicates, {2026, 2024, 2026} becoming {2024, 2026}; the
  // binary search below depends on that order.
  auto years = normalize_max_versions(max_versions);
  if (!years) return fail(years.error());
  std::lock_guard lock(app.plugin_install_lock);
  InstalledState state = load_installed_state();
  auto entry = find_slug(state, slug);
  if (entry == state.plugins.end()) return fail(std::string(kNotInstalledText));
  // Normalizing checked only the range supported overall; this is the installed version's own
  // range. The lowest year outside it is the one named in the refusal.
  for (auto year : *years)
    if (year < entry->max_min || year > entry->max_max)
      return fail(max_range_refusal(entry->max_min, entry->max_max, year));
  // Years given up by this change: from {2023, 2024, 2025} to {2024, 2026} it holds 2023 and 2025.
  // The added 2026 does not appear.
  std::vector<std::uint16_t> dropped;
  for (auto year : entry->max_versions)
    if (!std::binary_search(years->begin(), years->end(), year)) dropped.push_back(year);
  entry->max_versions = *years;
  InstalledPlugin changed = *entry;
  if (auto saved = save_installed_state(state); !saved) return fail(saved.error());
  // Runs after the save, so a failed save leaves the macro files of the old years in place.
  if (!dropped.empty()) (void)remove_user_macros(dropped, changed.macros);  // logged there
  return changed;
}

}  // namespace tarn
