#pragma once
// The data root, the cache root and the folders below them; the user's
// settings; the daily log.
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/timefmt.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

struct stat;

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
// The user id reduced to the characters that may name the user's files in
// the workspace folder: "-", "0"-"9", "A"-"F" and "a"-"f", in their order and
// case; every other character is dropped ("{ABCD-12}" gives "ABCD-12").
std::string user_file_stem(std::string_view user_id);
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
// The ten of them in the data root alone: the start cannot go on without
// these, where a cache folder may lie on a disk that is not there now.
Result<void> ensure_data_dirs();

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
// Writes settings.json through settings.json.tmp and a rename. Refuses a
// record whose file the reader would not take (larger than 1 MiB).
Result<void> save_settings(const Settings& settings);
// Run at start: a settings file that cannot be used is moved to
// settings.json.bak (and the log says so) rather than replaced unseen by
// the next save. modify_settings does the same when it meets one.
void set_aside_unusable_settings();
// Load, change, save under one process-wide lock, so that changes made at
// the same time from several threads are all kept. Gives the saved settings.
Result<Settings> modify_settings(const std::function<void(Settings&)>& change);
std::string settings_file_text(const Settings& settings);

// The bounds of the log: a message longer than `message_bytes` is cut
// (at a character's start, with a note of how much was left out); a day's
// file that would grow beyond `file_bytes` rolls over to
// "app-<date>.1.log" (the older parts move up to ".<kept_parts>.log", the
// oldest is dropped) and the day goes on in a new file.
struct LogLimits {
  std::size_t message_bytes = 4096;
  std::uint64_t file_bytes = 8u << 20;
  int kept_parts = 3;
};
// The message as the log writes it: whole when it fits, else cut.
std::string capped_log_message(std::string_view message, std::size_t max_bytes);

// Appends "<UTC time> [LEVEL] message" to the day's log. Never fails.
void write_log_line(std::string_view level, std::string_view message);
inline void log_info(std::string_view message) { write_log_line("INFO", message); }
inline void log_error(std::string_view message) { write_log_line("ERROR", message); }
// The same, with an explicit clock reading and bounds (tests).
void write_log_line_at(UtcTime now, std::string_view level, std::string_view message, const LogLimits& limits = {});

// Writes all of `data` to `fd`, repeating interrupted and partial writes;
// 0, or the errno of the failure.
int write_all(int fd, std::string_view data);
// The same for `pieces` one after the other, with as few calls as the
// system allows (writev), never joined into one buffer.
int write_all(int fd, std::span<const std::string_view> pieces);

// Flushes an open file or folder to the disk: 0, or the error number. A
// folder is flushed after a rename into it, so that the rename outlives a
// power cut; a file system that cannot flush a folder (EINVAL) counts as
// flushed, since nothing more can be done.
int sync_to_disk(int fd);
// The same for the folder that holds `file`.
int sync_parent_folder(const fs::path& file);
// What `sync_to_disk` calls (fsync unless a test puts an observer in its
// place; it reports failure as -1 with errno set). Gives the one before.
using SyncFn = int (*)(int fd);
SyncFn set_sync_call(SyncFn call);

// A file's change time as the system keeps it, in whole seconds since 1970
// and the nanoseconds beyond: one count of nanoseconds in 64 bits holds only
// the years 1678 to 2262, and a file may be dated outside them.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};
FileTime file_time_of(const struct ::timespec& t);
// The same as one count of nanoseconds since 1970, where it fits.
std::optional<std::int64_t> nanoseconds_since_epoch(const FileTime& t);

// What tells one version of a file from another (a file rewritten through a
// rename is a new file): device, inode, size and change time.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  FileTime modified;
  bool operator==(const FileId&) const = default;
};
FileId file_id_of(const struct ::stat& st);

// Writes `contents` to `target` through a temporary sibling and a rename.
Result<void> write_file_atomic(const fs::path& target, std::string_view contents);
// The same through the temporary file `tmp` of the caller's choosing (a name
// that readers of the folder skip), renamed with `rename_file` (which may do
// more around the rename; it reports failure as -1 with errno set). `sync`
// flushes the file to disk before the rename and the folder after it, so
// that a write that succeeded is still there after a power cut. A failure
// before the rename removes `tmp`, leaves `target` as it was and answers
// `file_error_text` of `target`. Once the rename is done the new file stands
// and the write has succeeded: a failed flush of the folder after it is
// logged (a power cut could still bring the old file back), not answered.
using RenameFn = std::function<int(const char*, const char*)>;
Result<void> write_file_via(const fs::path& tmp, const fs::path& target, std::string_view contents, bool sync,
                            RenameFn rename_file = nullptr);
// The same for a text given in pieces, written one after the other and never
// joined into one buffer; gives the identity of the file now under the
// target's name.
Result<FileId> write_pieces_via(const fs::path& tmp, const fs::path& target, std::span<const std::string_view> pieces,
                                bool sync, RenameFn rename_file = nullptr);
// The flush of a folder after a rename into it (`file` is what now stands
// there; `error_number` the flush's failure): the log line that says so.
void log_unflushed_folder(const fs::path& file, int error_number);
// The identity of the regular file at `path` (a link is not followed), or
// none when there is no such file.
std::optional<FileId> regular_file_id(const fs::path& path);

// The ending of a temporary that names the run writing it,
// ".<run owner>.<n>.tmp" (core/run_owner.hpp), so that a start can tell
// whether its writer still runs.
std::string temporary_suffix();
// Deletes from `folder` (not followed when it is a link) the temporaries
// that write_file_atomic of a run that has ended left when it was killed
// between the write and the rename: regular files "<name>.<run owner>.<n>.tmp"
// of a run that has ended, and "<name>.<pid>.<n>.tmp" of earlier versions
// whose process has ended (`process_state`). Whatever the locks say, the
// temporary of a run that goes on stays, and so does one of another
// computer's run (logged).
void remove_stale_temporaries(std::string_view folder_below_data_root);
// The operating system's error as the user reads it: Turkish for the
// errors that files and folders meet ("Diskte yer kalmadı" for a full disk,
// "Erişim izni yok", ...), else the system's own words followed by
// "(sistem hatası <number>)".
std::string system_error_text(const std::error_code& ec);
// The same for an errno value.
std::string system_errno_text(int error_number);
// A file that could not be written: "<system_errno_text>: <file>".
std::string file_error_text(int error_number, const fs::path& file);

// The cache limit the settings take: whole gigabytes from 1 to 500, the
// range of the settings window's field.
inline constexpr double kMinCacheLimitGb = 1;
inline constexpr double kMaxCacheLimitGb = 500;
bool is_cache_limit_gb(double gb);
inline constexpr std::string_view kBadCacheLimitText = "Önbellek limiti 1 ile 500 GB arasında bir tam sayı olmalı";
// `selectedBrand` must be a brand's short name (is_brand_slug).
inline constexpr std::string_view kBadBrandSettingText = "Seçilen marka geçersiz";

class Dispatcher;
// get_settings; set_settings, which refuses a brand that is not a brand's
// short name and a cache limit outside the field's range, saving nothing.
void register_settings_commands(Dispatcher& dispatcher);

}  // namespace tarn

namespace tarn {
class AppHandle;
// Lets the page read the files below the current cache root. A refusal is
// logged.
void extend_asset_scope(AppHandle& handle);
}  // namespace tarn
