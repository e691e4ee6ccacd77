#pragma once
// The data root, the cache root and the folders below them; the user's
// settings; the daily log.
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/timefmt.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarn {

namespace fs = std::filesystem;

// Local-test mode: on exactly when KAVO_LOCAL_TEST is "1".
bool is_local_test();

// The user's local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share) and roaming one ($XDG_CONFIG_HOME, else ~/.config).
// Empty when neither the variable nor HOME gives an absolute path.
fs::path local_app_data_dir();
fs::path roaming_app_data_dir();

// Brivanelle/RezuzAvuzira in the local application-data folder, its
// `test-local` sub-folder in the local-test mode. Ends the process with
// "yerel veri klasörü bulunamadı" when the folder cannot be determined.
fs::path data_root();
fs::path cache_root();
fs::path logs_dir();
fs::path workspace_dir();
fs::path status_dir();
fs::path settings_path();
fs::path pending_events_path();

// The folder layout of the data and cache roots, created at start.
fs::path catalog_dir();
fs::path thumbs_dir();
fs::path images_dir();
fs::path models_dir();
fs::path textures_dir();
fs::path logos_dir();
fs::path collection_heroes_dir();
fs::path queue_inbox_dir();
fs::path queue_done_dir();
fs::path queue_processing_dir();
// `sub` is "inbox", "processing" or "done".
fs::path sketchup_queue_dir(std::string_view sub);

// Whether a settings `cache_dir` may serve as the cache root: an absolute path.
bool is_absolute_cache_dir(const std::string& dir);

// Creates the sixteen folders of the layout in order; stops at the first
// failure and gives its system error.
Result<void> ensure_app_dirs();

struct Settings {
  std::optional<std::string> selected_brand;
  std::optional<double> cache_limit_gb;
  std::optional<std::string> cache_dir;
  std::map<std::string, std::string> sync_since;
  std::optional<UtcTime> last_online_ok;
  std::map<std::string, UtcTime> last_full_refresh;

  static constexpr std::string_view record_name = "Settings";
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    return std::tuple{field("selected_brand", &Settings::selected_brand),
                      field("cache_limit_gb", &Settings::cache_limit_gb),
                      field("cache_dir", &Settings::cache_dir),
                      field_or_default("sync_since", &Settings::sync_since),
                      field("last_online_ok", &Settings::last_online_ok),
                      field_or_default("last_full_refresh", &Settings::last_full_refresh)};
  }
};

// Never fails: a missing or unusable file gives the default settings.
Settings load_settings();
// Writes settings.json through settings.json.tmp and a rename.
Result<void> save_settings(const Settings& settings);
// Load, change, save under one process-wide lock, so that changes made at
// the same time from several threads are all kept. Gives the saved settings.
Result<Settings> modify_settings(const std::function<void(Settings&)>& change);
std::string settings_file_text(const Settings& settings);

// Appends "<UTC time> [LEVEL] message" to the day's log. Never fails.
void write_log_line(std::string_view level, std::string_view message);
inline void log_info(std::string_view message) { write_log_line("INFO", message); }
inline void log_error(std::string_view message) { write_log_line("ERROR", message); }
// The same, with an explicit clock reading (tests).
void write_log_line_at(UtcTime now, std::string_view level, std::string_view message);

// Writes `contents` to `target` through a temporary sibling and a rename.
Result<void> write_file_atomic(const fs::path& target, std::string_view contents);
// The same through the temporary file `tmp` of the caller's choosing (a name
// that readers of the folder skip), renamed with `rename_file`. `sync`
// flushes the file to disk before the rename. A failure removes `tmp`.
using RenameFn = int (*)(const char*, const char*);
Result<void> write_file_via(const fs::path& tmp, const fs::path& target, std::string_view contents, bool sync,
                            RenameFn rename_file = nullptr);
// Deletes from `folder` (not followed when it is a link) the temporaries
// that write_file_atomic of an earlier process left when it was killed
// between the write and the rename: regular files "<name>.<pid>.<n>.tmp"
// of another process id. Run at start, while no other copy runs.
void remove_stale_temporaries(std::string_view folder_below_data_root);
// The operating system's text for an error code.
std::string system_error_text(const std::error_code& ec);
// The same for an errno value.
std::string system_errno_text(int error_number);

class Dispatcher;
void register_settings_commands(Dispatcher& dispatcher);

}  // namespace tarn

namespace tarn {
class AppHandle;
// Lets the page read the files below the current cache root. A refusal is
// logged.
void extend_asset_scope(AppHandle& handle);
}  // namespace tarn
