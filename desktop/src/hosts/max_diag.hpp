#pragma once
// The 3ds Max diagnostics report: everything on this computer that explains
// why the bridge does not load or does not answer (the shipped and installed
// bridge scripts, the 3ds Max folders, log and settings files, the running
// 3ds Max processes, the bundle, the SketchUp copies, the heartbeats, the
// queue and the bridge logs), as one JSON object whose keys are sorted. The
// user's name is masked in every value, scene names are reduced to a flag and
// the compact text stays at or under 204,800 bytes.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

// ---- processes ----

// One running process as a process list gives it.
struct ListedProcess {
  std::int64_t pid = 0;
  std::string image;  // the executable's file name, e.g. "3dsmax.exe"
  std::optional<std::string> session;
  std::optional<std::string> status;
  std::string user;  // the account it runs under; empty when unknown
};
// Lists the running processes, or fails with the operating system's text.
using ProcessList = std::function<Result<std::vector<ListedProcess>>()>;

// The processes below `proc_root` (a /proc file system), by pid. The image is
// the last component of the first command-line argument, split at "/" and
// "\" (so a Windows program under Wine shows as "3dsmax.exe"), else the
// process name; the session is the session id; the status is "Running",
// "Not Responding" for a stopped process, else "Unknown"; the user is the
// owner's account name.
ProcessList proc_process_list(fs::path proc_root = "/proc");

// ---- masking ----

// One replacement: `stem` (matched without regard to letter case) becomes
// `replacement` where the separator, the end of the text, a quote, white
// space, ",", ";" or ")" follows it.
struct MaskPair {
  std::string stem;
  std::string replacement;
  char separator = '/';
};
using MaskPairs = std::vector<MaskPair>;

// The pairs for the names to hide (the user names `username` and `user` and
// the last component of the home folder; empty ones dropped, sorted, without
// duplicates): "\Users\N" and "/Users/N" for each name N, and before them the
// home folder itself as a path prefix, which becomes "/home/%USER%".
MaskPairs user_mask_pairs(const std::optional<std::string>& username, const std::optional<std::string>& user,
                          const std::optional<std::string>& home);
// The same from USERNAME, USER and HOME.
MaskPairs current_user_mask_pairs();
// One text with every pair applied in order.
std::string mask_text(std::string text, const MaskPairs& pairs);
// Every text value at any depth; object keys are never changed.
void mask_user_names(Json& value, const MaskPairs& pairs);

// ---- readers ----

// Up to 50 entries {name, age_s, dir} of a folder, sorted by name; [] when it
// cannot be listed.
Json list_dir_entries(const fs::path& dir);
// The last `n` lines of a file decoded as UTF-8 (invalid bytes replaced), each
// cut at 400 characters with "…"; [] when it cannot be read. Only the last
// 4 MiB of a larger file are read.
std::vector<std::string> tail_lines(const fs::path& path, std::size_t n);
// The last `limit` bytes of a file as text: UTF-16LE when the file begins
// with its byte-order mark, else UTF-8 (invalid units replaced).
std::optional<std::string> read_tail_text(const fs::path& path, std::uint64_t limit);
// {file, lines} of the regular file in `dir` whose name begins with `prefix`,
// ends with ".log" and sorts last; null when there is none.
Json newest_log(const fs::path& dir, std::string_view prefix, std::size_t n);
// The text between the quotes of a MAXScript's version line; "sürüm
// okunamadı" when it has none; null when the file cannot be read as UTF-8.
Json read_script_version(const fs::path& path);
// {hidden, readonly, system} from the file attributes; null for a missing file.
Json file_attrs(const fs::path& path);
// Whole seconds since the last modification; null when unknown or in the future.
Json file_age_s(const fs::path& path);
bool is_max_log_keyword_line(std::string_view line);
// The keyword lines of the last 2 MiB of Max.log, each cut at 400 characters,
// the last 40 of them.
std::vector<std::string> max_log_hits(const fs::path& max_log);
// The [Directories] section of the last 512 KiB of 3dsMax.ini as an object
// (empty without the section); null when the file cannot be read.
Json ini_directories(const fs::path& ini);

// ---- the report ----

struct MaxDiagSources {
  std::optional<fs::path> resource_dir;  // where bridge/tarn-library-bridge.ms is shipped
  ProcessList processes;                 // proc_process_list() when empty
};

// One unmasked report with the given numbers of application and bridge log lines.
Json build_max_diag_report(const MaxDiagSources& sources, std::size_t app_lines, std::size_t bridge_lines);

inline constexpr std::size_t kMaxDiagBytes = 204800;
// The first of the size levels (150, 200), (60, 100), (20, 40), (0, 15) whose
// masked compact text is at most `limit` bytes; else the (0, 0) report
// without `max_user_dirs`, with `truncated` true.
Json fit_max_diag_report(const std::function<Json(std::size_t, std::size_t)>& build, const MaskPairs& pairs,
                         std::size_t limit = kMaxDiagBytes);
// Builds, masks and size-limits the report; never fails. Runs on the
// blocking pool.
Json collect_max_diagnostics(const std::optional<fs::path>& resource_dir, ProcessList processes = {});

class Dispatcher;
// max_diagnostics_collect.
void register_max_diag_commands(Dispatcher& dispatcher);

}  // namespace tarn
