#pragma once
// The 3ds Max side of the host bridges: the heartbeat files and the host
// status, the installation of the bridge script, the bridge's verbose-log
// flag, sending to 3ds Max and the batch transfer record. The SketchUp side
// is in sketchup.hpp.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/timefmt.hpp"
#include "core/paths.hpp"

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

// ---- shared helpers ----

// The whole file as text when it can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path);

// A bridge version: major, minor, patch; compares from the left.
struct BridgeVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const BridgeVersion&) const = default;
  std::string text() const;
};

// The version between the quotes of the first line that `line_matches`
// accepts (pieces split at full stops; pieces that are not unsigned 32-bit
// decimal numbers are skipped; two numbers required, the third 0 when
// missing).
std::optional<BridgeVersion> parse_version_in_line(std::string_view text,
                                                   const std::function<bool(std::string_view)>& line_matches,
                                                   char quote);
// Whether a MAXScript line is the script's version line: after leading white
// space it begins with "version =".
bool is_max_version_line(std::string_view line);
// MAXScript: the first version line, the version between double quotes.
std::optional<BridgeVersion> parse_max_bridge_version(std::string_view text);

// Writes `contents` through a temporary file beside the target and a rename,
// so that an interrupted write never leaves a truncated target.
Result<void> replace_file(const fs::path& target, std::string_view contents);

// ---- host status ----

// Whether a status value is a live heartbeat at `now`: an object whose
// `alive_at` (RFC 3339, at least 19 characters) is less than 45 s old and
// not in the future (beyond a clock step of a few seconds). `now` is the
// status folder's clock (`FolderClock`, core/ages.hpp), which stamps the
// hosts' files, not this copy's own.
inline constexpr std::chrono::seconds kHeartbeatLife{45};
inline constexpr std::chrono::seconds kHeartbeatClockSkew{5};
bool heartbeat_alive(const OJson& status, UtcTime now);
// The same with another life than 45 s.
bool heartbeat_within(const OJson& status, UtcTime now, std::chrono::seconds life);
// The largest status file read (a status is a few hundred bytes).
inline constexpr std::size_t kMaxStatusBytes = 64 * 1024;

// One host's instance summaries from the status folder, sorted. A file
// counts while its heartbeat is alive by the folder's clock and this copy
// has not seen it stay the same file for 45 s (by the time since boot: a
// host rewrites it every 10 s). Stale files last written more than 600 s
// ago by the folder's clock are deleted, unless this copy has seen their
// host rewrite them within those 600 s. Only regular files are read or
// deleted, and a `status` that is a link is not entered.
struct HostKind {
  std::function<bool(std::string_view)> name_matches;
  std::vector<const char*> keys;        // copied from the file, besides pid
  std::array<const char*, 2> sort_keys;  // text keys, then the pid
  const char* list_key = nullptr;        // a key that is [] instead of null
};
std::vector<Json> read_host_instances(const HostKind& kind);
// The reply: connected false with instances [], or connected true with the
// selected summary's keys and every summary under `instances`.
Json host_reply(const HostKind& kind, std::vector<Json> instances, std::optional<std::int64_t> target_pid);

// Whether a host of `kind` (the one of process `pid`, or any) wrote a
// heartbeat less than `within` ago by the status folder's clock: one that
// may still be at work (a host writes none while it merges).
bool host_beat_within(const HostKind& kind, std::optional<std::int64_t> pid, std::chrono::seconds within);

const HostKind& max_host_kind();
Json max_host_status(std::optional<std::int64_t> target_pid);

// ---- installation ----

// Linux stand-in of the Windows file attributes: read-only (0x1) when the
// owner may not write, hidden (0x2) and system (0x4) never, archive (0x20)
// for regular files, directory (0x10). Makes a read-only file writable
// again and logs its INFO line. Nothing for a missing file or one
// that carries none of the three attributes.
std::optional<std::uint32_t> file_attributes(const fs::path& path);
void clear_file_attributes(const fs::path& path);

// Autodesk/ApplicationPlugins/TarnLibrary.bundle in the roaming application
// data; none when that folder cannot be resolved.
std::optional<fs::path> max_bundle_dir();
// <local app data>/Autodesk/3dsMax, where 3ds Max keeps one folder per
// version; empty when the local application-data folder cannot be resolved.
fs::path max_user_root();
// <max_user_root>/<entry>/ENU/scripts/startup for every entry that holds
// ENU/scripts.
std::vector<fs::path> max_startup_dirs();

// Installs or refreshes the bundle and the startup scripts from
// `resource_dir`/bridge and removes the earlier product's script. An
// installed copy is kept when it is newer than the shipped one or holds the
// shipped text exactly; otherwise it is replaced (through a temporary file).
void install_max_bridge(const fs::path& resource_dir);

// ---- verbose-log flag ----

fs::path bridge_debug_flag_path();
// Whether the flag is on: the metadata of its path can be read.
bool bridge_debug_on();

// ---- batch transfer record ----

struct BatchItem {
  std::optional<std::string> brand;
  std::optional<std::string> project_item_id;
  std::string product_id;
  std::optional<std::string> variant_id;
  std::optional<std::string> variant_name;
  std::string sku;
  std::string status;
  std::optional<std::string> job_id;
  std::optional<std::string> error;
  std::vector<std::string> warnings;

  static constexpr std::string_view record_name = "BatchItem";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("brand", &BatchItem::brand),
                      field("project_item_id", &BatchItem::project_item_id),
                      field("product_id", &BatchItem::product_id),
                      field("variant_id", &BatchItem::variant_id),
                      field("variant_name", &BatchItem::variant_name),
                      field("sku", &BatchItem::sku),
                      field("status", &BatchItem::status),
                      field("job_id", &BatchItem::job_id),
                      field("error", &BatchItem::error),
                      field("warnings", &BatchItem::warnings)};
  }
};

struct BatchRecord {
  std::string id;
  std::string project_id;
  std::string brand;
  std::optional<std::int64_t> target_pid;
  std::optional<std::string> host;
  std::optional<std::string> placement;
  std::string status;
  std::vector<BatchItem> items;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view record_name = "BatchRecord";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &BatchRecord::id),
                      field("project_id", &BatchRecord::project_id),
                      field("brand", &BatchRecord::brand),
                      field("target_pid", &BatchRecord::target_pid),
                      field("host", &BatchRecord::host),
                      field("placement", &BatchRecord::placement),
                      field("status", &BatchRecord::status),
                      field("items", &BatchRecord::items),
                      field("created_at", &BatchRecord::created_at),
                      field("updated_at", &BatchRecord::updated_at)};
  }
};

// <workspace>/batch-<user>.json, the user id reduced to "-", digits and the
// letters A-F / a-f.
fs::path batch_record_path(std::string_view user_id);
// The limits of batch_save.
bool batch_record_within_limits(const BatchRecord& record);
// Replaces the user's record file through batch-<user>.json.tmp and a rename
// over the old file. `rename_file` (POSIX rename by default) lets tests make
// the rename fail.
Result<void> save_batch_record(std::string_view user_id, const BatchRecord& record, RenameFn rename_file = nullptr);
std::optional<BatchRecord> load_batch_record(std::string_view user_id);

// ---- sending ----

struct CachedModel;
// Among the cached models of that renderer (both absent counts as equal):
// the last current one, else the last one; none when there is none.
const CachedModel* pick_cached_model(const std::vector<CachedModel>& models, const std::optional<std::string>& renderer);

class Dispatcher;
// max_status, send_to_max, max_bridge_debug_get, max_bridge_debug_set,
// batch_load, batch_save.
void register_bridge_commands(Dispatcher& dispatcher);

}  // namespace tarn
