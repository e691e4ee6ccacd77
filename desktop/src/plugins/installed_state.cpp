#include "plugins/installed_state.hpp"

#include "plugins/package_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace tarn {

fs::path installed_state_path() { return plugin_root_dir() / "installed.json"; }

fs::path installed_plugin_dir(std::string_view slug) { return plugin_root_dir() / "installed" / std::string(slug); }

namespace {

enum class StateFile { missing_or_unreadable, damaged, readable };

// Reads `installed.json`. A file that is there but is not a record (bad
// UTF-8, bad JSON, wrong fields, too large) is damaged; one that cannot be
// read at all (missing, not a regular file, refused) is not.
std::pair<StateFile, InstalledState> read_state_file() {
  int error_number = 0;
  auto text = read_regular_file(installed_state_path(), kMaxInstalledStateBytes, &error_number);
  if (!text) return {error_number == EFBIG ? StateFile::damaged : StateFile::missing_or_unreadable, {}};
  if (!is_valid_utf8(*text)) return {StateFile::damaged, {}};
  auto state = record::decode_text<InstalledState>(*text);
  if (!state) return {StateFile::damaged, {}};
  return {StateFile::readable, std::move(*state)};
}

// Moves a damaged record aside under a name of its own, so that the write
// that replaces it loses nothing a person may want back.
void keep_damaged_state_file() {
  const fs::path path = installed_state_path();
  auto root = DataFolder::open(data_root(), {"plugins"});
  std::expected<std::string, int> aside = std::unexpected(ENOENT);
  if (root) aside = root->move_aside("installed.json", "bad");
  if (!aside)
    log_error(fmt::format("bozuk kurulum listesi kenara alınamadı ({}): {}", path.string(), system_errno_text(aside.error())));
  else
    log_error(fmt::format("kurulum listesi okunamadı, yerine yenisi yazılıyor; eskisi: {}",
                          (path.parent_path() / *aside).string()));
}

}  // namespace

InstalledState load_installed_state() { return read_state_file().second; }

std::string installed_state_compact_text(const InstalledState& state) { return to_text(record::encode(state)); }

std::string installed_plugin_compact_text(const InstalledPlugin& plugin) { return to_text(record::encode(plugin)); }

std::string installed_state_pretty_text(const InstalledState& state) {
  return record::encode(state).dump(2, ' ', false, OJson::error_handler_t::replace);
}

Result<void> save_installed_state(InstalledState& state, RenameFn rename_file) {
  state.schema = 1;
  state.revision += 1;
  std::error_code ec;
  fs::create_directories(plugin_root_dir(), ec);
  if (ec) return fail(system_error_text(ec));
  if (read_state_file().first == StateFile::damaged) keep_damaged_state_file();
  const fs::path target = installed_state_path();
  fs::path tmp = target;
  tmp += ".tmp";
  auto written = write_file_via(tmp, target, installed_state_pretty_text(state), true, rename_file);
  if (!written) return fail(fmt::format("kurulum listesi yazılamadı: {}", written.error()));
  return {};
}

void put_installed_plugin(InstalledState& state, InstalledPlugin plugin) {
  std::erase_if(state.plugins, [&](const InstalledPlugin& p) { return p.slug == plugin.slug; });
  state.plugins.push_back(std::move(plugin));
  std::stable_sort(state.plugins.begin(), state.plugins.end(),
                   [](const InstalledPlugin& a, const InstalledPlugin& b) { return a.slug < b.slug; });
}

}  // namespace tarn
