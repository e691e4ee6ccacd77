#include "workspace/workspace_records.hpp"

#include "core/data_files.hpp"
#include "core/in_slices.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarn {

namespace {

// Larger than any workspace the backend hands out; a file beyond it is not
// read (and the backup or the next fetch takes its place).
constexpr std::size_t kMaxSnapshotBytes = 256u * 1024 * 1024;

bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The snapshot as reading its written form gives it back: a measurement
// that is not finite is written as null. (Texts are valid UTF-8: every one
// comes from a JSON reader.)
WorkspaceSnapshot as_written(const WorkspaceSnapshot& snapshot) {
  WorkspaceSnapshot out = snapshot;
  for (auto& i : out.items)
    for (auto* v : {&i.snapshot_w_cm, &i.snapshot_d_cm, &i.snapshot_h_cm})
      if (*v && !std::isfinite(**v)) v->reset();
  return out;
}

}  // namespace

namespace {

// A list written one record at a time: the text of a large workspace is
// made without its whole tree in memory at once, its slices on every core.
template <class T>
void append_records(std::string& out, const std::vector<T>& records) {
  constexpr std::size_t kRecordsPerSlice = 2048;
  std::vector<std::string> texts(slice_count(records.size(), kRecordsPerSlice));
  in_slices(records.size(), kRecordsPerSlice, [&](std::size_t slice, std::size_t begin, std::size_t end) {
    std::string& text = texts[slice];
    for (std::size_t i = begin; i < end; ++i) {
      if (i) text += ',';
      text += to_text(record::encode(records[i]));
    }
  });
  std::size_t size = out.size() + 2;
  for (const auto& t : texts) size += t.size();
  out.reserve(size);
  out += '[';
  for (auto& t : texts) {
    out += t;
    std::string().swap(t);
  }
  out += ']';
}

}  // namespace

std::string workspace_snapshot_text(const WorkspaceSnapshot& snapshot) {
  // The same text as the whole record's encoding, field by field.
  std::string out = "{\"projects\":";
  append_records(out, snapshot.projects);
  out += ",\"items\":";
  append_records(out, snapshot.items);
  out += ",\"favorites\":";
  append_records(out, snapshot.favorites);
  out += ",\"cached_at\":";
  out += snapshot.cached_at ? to_text(OJson(*snapshot.cached_at)) : std::string("null");
  out += ",\"revision\":";
  out += std::to_string(snapshot.revision);
  out += '}';
  return out;
}

std::filesystem::path workspace_file_path(std::string_view user_id) {
  return workspace_dir() / (user_file_stem(user_id) + ".json");
}

namespace {

// The last snapshot read from each file, while the file stays the same file:
// changes are queued on the window's thread, and each one looks at the
// snapshot, which only a load replaces. A memo of the files only; every read
// checks the file's identity first.
struct ReadSnapshot {
  FileId id;
  std::shared_ptr<const WorkspaceSnapshot> snapshot;
};
std::mutex read_mutex;
std::map<std::string, ReadSnapshot> read_memo;

// The identity of the regular file `name` of `folder` (a link is not
// followed), or none.
std::optional<FileId> regular_id(const DataFolder& folder, const std::string& name) {
  struct stat st {};
  if (!folder.stat(name, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_id_of(st);
}

std::shared_ptr<const WorkspaceSnapshot> read_snapshot_file(const DataFolder& folder, const std::string& name) {
  const std::string key = (workspace_dir() / name).string();
  const auto before = regular_id(folder, name);
  if (!before) return nullptr;
  {
    std::lock_guard lock(read_mutex);
    auto it = read_memo.find(key);
    if (it != read_memo.end() && it->second.id == *before) return it->second.snapshot;
  }
  auto text = folder.read(name, kMaxSnapshotBytes);
  if (!text) return nullptr;
  auto parsed = record::decode_text<WorkspaceSnapshot>(*text);
  if (!parsed) return nullptr;
  auto snapshot = std::make_shared<const WorkspaceSnapshot>(std::move(*parsed));
  // Kept only when the file was not replaced while it was read.
  if (regular_id(folder, name) == before) {
    std::lock_guard lock(read_mutex);
    read_memo[key] = {*before, snapshot};
  }
  return snapshot;
}

// Snapshot writes take turns on the workspace folder (FolderTurn): two
// copies of the program on one data folder (each under its own runtime
// folder) both store what they fetch, through the same temporary and backup
// names. A turn held longer than this (a copy stopped in a debugger, a slow
// network home) is not waited for: the load that fetched answers at once and
// a later one stores.
constexpr std::chrono::seconds kLongestSnapshotWrite{2};
constexpr std::string_view kSnapshotTurnTakenText =
    "Başka bir kopya bekleniyor; çalışma alanı o kopyada kullanılıyor, sunucudan alınan sürüm bu bilgisayarda henüz "
    "saklanmadı";
// The same when this copy's own work has held the folder for longer than it
// ever should.
constexpr std::string_view kSnapshotOwnTurnText =
    "Çalışma alanı bu kopyada başka bir işle meşgul; sunucudan alınan sürüm bu bilgisayarda henüz saklanmadı";

}  // namespace

std::expected<DataFolder, int> open_workspace_folder(bool create) {
  auto root = DataFolder::open(data_root());
  if (!root) return std::unexpected(ENOENT);
  return root->own_folder("workspace", create, data_root());
}

FolderTurn workspace_turn_unless_other_copy() {
  const auto until = std::chrono::steady_clock::now() + kLongestOwnTurn;
  FolderTurn turn = FolderTurn::try_now(workspace_dir(), FolderTurn::Link::refused);
  while (turn.taken_here() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    turn = FolderTurn::try_now(workspace_dir(), FolderTurn::Link::refused);
  }
  return turn;
}

bool workspace_turn_held_by_other_copy() {
  const FolderTurn turn = FolderTurn::try_now(workspace_dir(), FolderTurn::Link::refused);
  return turn.taken_elsewhere() && !turn.taken_here();
}

std::shared_ptr<const WorkspaceSnapshot> stored_workspace_snapshot(std::string_view user_id) {
  static const auto empty = std::make_shared<const WorkspaceSnapshot>();
  auto folder = open_workspace_folder(false);
  if (!folder) return empty;
  const std::string file = user_file_stem(user_id) + ".json";
  for (const std::string& candidate : {file, file + ".bak"})
    if (auto snapshot = read_snapshot_file(*folder, candidate)) return snapshot;
  return empty;
}

WorkspaceSnapshot read_workspace_snapshot(std::string_view user_id) { return *stored_workspace_snapshot(user_id); }

Result<void> write_workspace_snapshot(std::string_view user_id, const WorkspaceSnapshot& snapshot,
                                      const SnapshotFileOps& ops) {
  auto rename_file = ops.rename_file ? ops.rename_file : &::rename;
  auto unlink_file = ops.unlink_file ? ops.unlink_file : &::unlink;
  // Loads running side by side write one after the other, in this copy and
  // in another one on the same data folder: they share the temporary file's
  // name, and the last write wins.
  static std::mutex write_mutex;
  std::lock_guard write_lock(write_mutex);
  auto folder = open_workspace_folder(true);
  if (!folder) return fail(system_errno_text(folder.error()));
  // A turn that another thread of this copy holds (a change being queued)
  // is over in a moment and is waited for; only another copy's is given up
  // on, and said.
  const auto until = std::chrono::steady_clock::now() + kLongestSnapshotWrite;
  FolderTurn other_copies = workspace_turn_unless_other_copy();
  while (other_copies.taken_elsewhere()) {
    if (std::chrono::steady_clock::now() >= until)
      return fail(std::string(other_copies.taken_here() ? kSnapshotOwnTurnText : kSnapshotTurnTakenText));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    other_copies = workspace_turn_unless_other_copy();
  }

  const fs::path file = workspace_file_path(user_id);
  // Two loads side by side store what they fetched, and the one that fetched
  // first may come last: a snapshot of an older revision, fetched from a
  // moment no later than the stored one's, leaves the stored one in place, or
  // the next change would expect a revision the backend has passed. (A fetch
  // begun after it replaces it whatever its revision, and so does any fetch
  // when the stored one is dated after the present: it was stored before the
  // clock went back, and its date tells nothing.)
  if (auto stored = read_snapshot_file(*folder, file.filename().string());
      stored && stored->revision > snapshot.revision && stored->cached_at && snapshot.cached_at) {
    const auto stored_at = parse_rfc3339(*stored->cached_at), fetched_at = parse_rfc3339(*snapshot.cached_at);
    if (stored_at && fetched_at && *stored_at >= *fetched_at && *stored_at <= utc_now()) return {};
  }
  fs::path tmp = file, backup = file;
  tmp.replace_extension("json.tmp");
  backup.replace_extension("json.bak");
  const std::string backup_name = backup.string();

  // Something other than a file under one of the three names (a folder, a
  // link) would stop this write and every later one, since a folder can be
  // neither deleted nor replaced as a file: it is moved aside, never
  // followed, and the log says where.
  for (const fs::path& own : {file, backup, tmp}) {
    const std::string name = own.filename().string();
    const auto kind = folder->kind(name);
    if (kind == DataFolder::Kind::missing || kind == DataFolder::Kind::regular) continue;
    auto aside = folder->move_aside(name, "aside");
    if (!aside) return fail(system_errno_text(aside.error()));
    log_error(fmt::format("çalışma alanı dosyasının yerinde dosya olmayan bir şey vardı, kenara alındı: {} → {}",
                          own.string(), (workspace_dir() / *aside).string()));
  }

  // Runs once the temporary file is complete on disk: the current snapshot
  // becomes the backup, then the new one takes its name. Between the two
  // renames readers find the previous state in the backup.
  std::optional<FileId> written;  // the new file's identity (a rename keeps it)
  auto replace = [&](const char* from, const char* to) -> int {
    written = regular_file_id(from);
    if (exists_no_follow(to)) {
      if (exists_no_follow(backup_name) && unlink_file(backup_name.c_str()) != 0) return -1;
      if (rename_file(to, backup_name.c_str()) != 0) return -1;
    }
    if (rename_file(from, to) != 0) {
      const int e = errno;
      if (exists_no_follow(backup_name)) (void)rename_file(backup_name.c_str(), to);
      errno = e;
      return -1;
    }
    return 0;
  };
  if (ops.in_turn)
    if (auto refused = ops.in_turn()) return fail(std::move(*refused));
  auto stored = write_file_via(tmp, file, workspace_snapshot_text(snapshot), true, replace);
  if (stored && written) {
    // The next change reads what this write stored without parsing it again.
    auto copy = std::make_shared<const WorkspaceSnapshot>(as_written(snapshot));
    std::lock_guard lock(read_mutex);
    read_memo[file.string()] = {*written, std::move(copy)};
  }
  return stored;
}

}  // namespace tarn
