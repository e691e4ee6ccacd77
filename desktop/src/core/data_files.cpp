#include "core/data_files.hpp"

#include "core/paths.hpp"
#include "core/run_owner.hpp"
#include "core/timefmt.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarn {

namespace {

std::filesystem::file_time_type modified_of(const struct stat& st) {
  using namespace std::chrono;
  // Both clocks count nanoseconds in 64 bits: the system's from 1678 to
  // 2262, the files' from 1882 to 2466. A time outside 1906 to 2255 reads as
  // the nearer of those two, which keeps it in both and keeps every
  // comparison with it (older than a day, later than a process's start)
  // what it was.
  constexpr std::int64_t earliest = -2'000'000'000, latest = 9'000'000'000;
  const std::int64_t s = std::clamp<std::int64_t>(st.st_mtim.tv_sec, earliest, latest);
  const auto since_epoch = seconds(s) + nanoseconds(s == st.st_mtim.tv_sec ? st.st_mtim.tv_nsec : 0);
  // file_time_type's clock counts from its own epoch; go through the system clock.
  const auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
  return std::chrono::file_clock::from_sys(sys);
}

// Reads an open regular file of at most `max_bytes`; closes `fd`. A failure
// leaves its error number in `error_number` when given: EISDIR or EINVAL for
// what is not a regular file, EFBIG for a file above the cap.
std::optional<std::string> read_capped(int fd, std::size_t max_bytes, int* error_number) {
  auto failed = [&](int e) -> std::optional<std::string> {
    ::close(fd);
    if (error_number) *error_number = e;
    return std::nullopt;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(EFBIG);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A file that grows while it is read is cut at the cap plus one byte,
  // which then refuses it.
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(max_bytes + 1, out.size() + 4096));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return failed(EFBIG);
  ::close(fd);
  out.resize(got);
  return out;
}

constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kOpenFolder = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::optional<DataFolder> DataFolder::open(const std::filesystem::path& root,
                                           std::initializer_list<std::string_view> below) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (std::string_view part : below) {
    const std::string name(part);
    const int next = ::openat(fd, name.c_str(), kOpenFolder);
    ::close(fd);
    if (next < 0) return std::nullopt;
    fd = next;
  }
  return DataFolder(fd);
}

DataFolder::DataFolder(DataFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolder& DataFolder::operator=(DataFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolder::~DataFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<DataFolder::Entry> DataFolder::list() const {
  std::vector<Entry> out;
  const int dup = ::openat(fd_, ".", kOpenFolder);
  if (dup < 0) return out;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return out;
  }
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.name = std::string(name);
    struct stat st;
    if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.regular = S_ISREG(st.st_mode);
      e.modified = modified_of(st);
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> DataFolder::read(std::string_view name, std::size_t max_bytes, int* error_number) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), kOpenFile);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return read_capped(fd, max_bytes, error_number);
}

bool DataFolder::remove_file(std::string_view name) const {
  const std::string n(name);
  struct stat st;
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return remove_entry(name);
}

bool DataFolder::remove_entry(std::string_view name) const {
  const std::string n(name);
  return ::unlinkat(fd_, n.c_str(), 0) == 0;
}

bool DataFolder::stat(std::string_view name, struct ::stat& out) const {
  const std::string n(name);
  return ::fstatat(fd_, n.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

DataFolder::Kind DataFolder::kind(std::string_view name) const {
  struct stat st;
  if (!stat(name, st)) return errno == ENOENT ? Kind::missing : Kind::other;
  if (S_ISREG(st.st_mode)) return Kind::regular;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  return Kind::other;
}

std::expected<DataFolder, int> DataFolder::folder(std::string_view name) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), kOpenFolder);
  if (fd >= 0) return DataFolder(fd);
  const int e = errno;
  switch (kind(name)) {
    case Kind::link: return std::unexpected(ELOOP);
    case Kind::regular:
    case Kind::other: return std::unexpected(ENOTDIR);
    default: return std::unexpected(e);
  }
}

std::expected<DataFolder, int> DataFolder::own_folder(std::string_view name, bool create,
                                                      const std::filesystem::path& shown,
                                                      const std::function<void()>& before_move_aside) const {
  const std::string n(name);
  const std::string where = lossy_utf8((shown / n).string());
  // Another copy may set the same entry aside, or make the folder, between
  // a look here and the step that follows it: each round looks again. Only
  // the entry found is ever set aside, never one that took its place.
  int error_number = EAGAIN;
  for (int round = 0; round < 8; ++round) {
    struct ::stat found;
    if (!stat(name, found)) {
      if (errno != ENOENT) return std::unexpected(errno);
      if (!create) return std::unexpected(ENOENT);
      if (::mkdirat(fd_, n.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
      continue;  // opened on the next round, whoever made it
    }
    if (S_ISDIR(found.st_mode)) {
      auto opened = folder(name);
      if (opened || (opened.error() != ENOENT && opened.error() != ELOOP && opened.error() != ENOTDIR)) return opened;
      error_number = opened.error();
      continue;  // replaced meanwhile
    }
    auto aside = move_aside(name, "aside", &found, before_move_aside);
    if (!aside) {
      error_number = aside.error();
      // Set aside or replaced by another meanwhile: looked at anew.
      if (error_number == ESTALE || error_number == ENOENT) continue;
      log_error(fmt::format("klasörün yerinde başka bir şey var ve kenara alınamadı ({}): {}", where,
                            system_errno_text(error_number)));
      return std::unexpected(error_number);
    }
    log_error(fmt::format("klasörün yerinde başka bir şey vardı (bağlantı ya da dosya), kenara alındı: {} → {}", where,
                          lossy_utf8(*aside)));
  }
  return std::unexpected(error_number);
}

namespace {

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Renames inside `dir` without replacing what stands under `to` (EEXIST
// then). A file system without such a rename (EINVAL) gets a plain rename
// once `to` is seen free.
int rename_no_replace(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

}  // namespace

std::expected<std::string, int> DataFolder::move_aside(std::string_view name, std::string_view tag,
                                                       const struct ::stat* found,
                                                       const std::function<void()>& before_rename) const {
  std::string stamp = utc_stamp_seconds(utc_now());
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string from(name);
  if (found) {
    struct stat now;
    if (!stat(name, now)) return std::unexpected(errno);
    if (!same_entry(now, *found)) return std::unexpected(ESTALE);
  }
  if (before_rename) before_rename();
  std::string to;
  for (int n = 1;; ++n) {
    if (n > 99) return std::unexpected(EEXIST);
    to = n == 1 ? fmt::format("{}.{}-{}", name, tag, stamp) : fmt::format("{}.{}-{}-{}", name, tag, stamp, n);
    if (kind(to) != Kind::missing) continue;
    const int e = rename_no_replace(fd_, from.c_str(), to.c_str());
    if (e == 0) break;
    if (e != EEXIST) return std::unexpected(e);
  }
  // Between the look and the rename another process may have put its own
  // entry under the name (a copy starting beside this one): that one goes
  // back where it stood, and the entry found is left to whoever moved it.
  struct stat moved;
  if (found && stat(to, moved) && !same_entry(moved, *found)) {
    if (const int e = rename_no_replace(fd_, to.c_str(), from.c_str()))
      log_error(fmt::format("kenara alınan başka bir öge yerine geri konamadı ({} → {}): {}",
                            lossy_utf8((where() / to).string()), lossy_utf8(from), system_errno_text(e)));
    return std::unexpected(ESTALE);
  }
  return to;
}

int DataFolder::open_file(std::string_view name, int flags, unsigned mode) const {
  const std::string n(name);
  return ::openat(fd_, n.c_str(), flags, static_cast<mode_t>(mode));
}

int DataFolder::rename(std::string_view from, std::string_view to) const {
  const std::string f(from), t(to);
  return ::renameat(fd_, f.c_str(), fd_, t.c_str()) == 0 ? 0 : errno;
}

int DataFolder::write_file(std::string_view name, std::string_view tmp_name, std::string_view contents,
                           bool sync) const {
  const std::string tmp(tmp_name), target(name);
  // A leftover of an earlier write, whatever it is, is not written through.
  if (::unlinkat(fd_, tmp.c_str(), 0) != 0 && errno != ENOENT) return errno;
  const int fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  auto failed = [&](int e) {
    ::unlinkat(fd_, tmp.c_str(), 0);
    return e;
  };
  if (const int e = write_all(fd, contents)) {
    ::close(fd);
    return failed(e);
  }
  if (const int e = sync ? sync_to_disk(fd) : 0) {
    ::close(fd);
    return failed(e);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::renameat(fd_, tmp.c_str(), fd_, target.c_str()) != 0) return failed(errno);
  // The new file stands under its name from here on, so the write is done.
  // The rename is kept through a power cut only once the folder is flushed;
  // when that fails, only the log can say so.
  if (const int e = sync ? sync_to_disk(fd_) : 0) log_unflushed_folder(where() / target, e);
  return 0;
}

std::filesystem::path DataFolder::where() const {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
  return ec ? std::filesystem::path("(?)") : path;
}

std::optional<std::filesystem::file_time_type> DataFolder::time_now() const {
  // Both read through fstatat, as `list` reads the entries' times.
  struct stat st;
  int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const bool read = ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
    ::close(fd);
    if (read) return modified_of(st);
    return std::nullopt;
  }
  static std::atomic<unsigned> counter{0};
  const std::string name = fmt::format(".now-{}-{}", ::getpid(), counter++);
  fd = ::openat(fd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const bool read = ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
  ::close(fd);
  ::unlinkat(fd_, name.c_str(), 0);
  if (read) return modified_of(st);
  return std::nullopt;
}

namespace {

// Folders nested deeper than this are not walked (nothing the program
// writes comes near it).
constexpr int kMaxTreeDepth = 64;

// Empties the open folder `dir` (shown as `shown` in a stop), following no
// link; false when the walk stopped.
bool empty_folder(int dir, const std::string& shown, int depth, DataFolder::Others others,
                  DataFolder::TreeRemoval& out) {
  std::vector<std::string> names;
  {
    const int dup = ::openat(dir, ".", kOpenFolder);
    if (dup < 0) {
      out.error_number = errno;
      return false;
    }
    DIR* listing = ::fdopendir(dup);
    if (!listing) {
      out.error_number = errno;
      ::close(dup);
      return false;
    }
    while (const dirent* d = ::readdir(listing)) {
      const std::string_view name = d->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const auto& name : names) {
    const std::string here = shown + "/" + name;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      out.error_number = errno;
      return false;
    }
    if (S_ISREG(st.st_mode) || (!S_ISDIR(st.st_mode) && others == DataFolder::Others::remove)) {
      // A link goes itself: unlinkat never follows one.
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        out.error_number = errno;
        return false;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxTreeDepth) {
      out.stopped_at = here;
      return false;
    }
    const int sub = ::openat(dir, name.c_str(), kOpenFolder);
    if (sub < 0) {
      // Replaced by a link since it was looked at: not followed.
      if (errno == ELOOP || errno == ENOTDIR) out.stopped_at = here;
      else out.error_number = errno;
      return false;
    }
    const bool emptied = empty_folder(sub, here, depth + 1, others, out);
    ::close(sub);
    if (!emptied) return false;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      out.error_number = errno;
      return false;
    }
  }
  return true;
}

}  // namespace

DataFolder::TreeRemoval DataFolder::remove_tree(std::string_view name, Others others) const {
  TreeRemoval out;
  const std::string n(name);
  switch (kind(name)) {
    case Kind::missing: out.removed = true; return out;
    case Kind::folder: break;
    default: out.stopped_at = n; return out;
  }
  auto dir = folder(name);
  if (!dir) {
    if (dir.error() == ELOOP || dir.error() == ENOTDIR) out.stopped_at = n;
    else out.error_number = dir.error();
    return out;
  }
  return remove_found_tree(name, *dir, others);
}

DataFolder::TreeRemoval DataFolder::remove_found_tree(std::string_view name, const DataFolder& found,
                                                      Others others) const {
  TreeRemoval out;
  const std::string n(name);
  if (!empty_folder(found.fd_, n, 1, others, out)) return out;
  // Only the folder emptied: a folder that took the name since is another's
  // (the found one is then no longer under it).
  struct stat mine, now;
  if (::fstat(found.fd_, &mine) != 0) {
    out.error_number = errno;
    return out;
  }
  if (stat(name, now) && same_entry(mine, now) && ::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    out.error_number = errno;
    return out;
  }
  out.removed = true;
  return out;
}

namespace {

// The log line of a work folder's removal (`where` is its path); true when
// it is gone.
bool log_work_folder_removal(const DataFolder::TreeRemoval& gone, const std::string& where) {
  if (gone.removed) {
    log_info(fmt::format("yarım kalmış çalışma klasörü silindi: {}", where));
  } else if (!gone.stopped_at.empty()) {
    log_error(fmt::format("yarım kalmış çalışma klasörü silinemedi ({}): {} ne dosya ne klasör", where,
                          lossy_utf8(gone.stopped_at)));
  } else {
    log_error(fmt::format("yarım kalmış çalışma klasörü silinemedi ({}): {}", where,
                          system_errno_text(gone.error_number)));
  }
  return gone.removed;
}

}  // namespace

std::vector<std::string> remove_left_work_folders(
    const DataFolder& folder, const std::function<bool(std::string_view, const DataFolder&)>& left_behind,
    const std::filesystem::path& shown) {
  std::vector<std::string> removed;
  for (const auto& entry : folder.list()) {
    if (folder.kind(entry.name) != DataFolder::Kind::folder) continue;
    auto opened = folder.folder(entry.name);
    if (!opened || !left_behind(entry.name, *opened)) continue;
    if (log_work_folder_removal(folder.remove_found_tree(entry.name, *opened),
                                lossy_utf8((shown / entry.name).string())))
      removed.push_back(entry.name);
  }
  return removed;
}

std::vector<std::string> remove_left_work_folders(const DataFolder& folder,
                                                  const std::function<bool(std::string_view)>& left_behind,
                                                  const std::filesystem::path& shown) {
  return remove_left_work_folders(
      folder, [&](std::string_view name, const DataFolder&) { return left_behind(name); }, shown);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                             int* error_number) {
  const int fd = ::open(path.c_str(), kOpenFile);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return read_capped(fd, max_bytes, error_number);
}

std::optional<std::string> read_chosen_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            int* error_number) {
  const int fd = ::open(path.c_str(), kOpenFile & ~O_NOFOLLOW);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return read_capped(fd, max_bytes, error_number);
}

namespace {

constexpr const char* kTurnLockName = ".turn.lock";
constexpr const char* kTurnOwnerName = ".turn.owner";
// What follows the run in a turn's owner file whose maker holds the turn's
// lock as well. A copy that holds the lock and finds such a file of a run
// that is not over is on a file system where the lock keeps no copy from
// another (a lock each computer keeps to itself).
constexpr std::string_view kOwnerLockedNote = "\nkilitli\n";
// No turn lasts nearly this long: an owner file that has stayed exactly as
// it is for this long, counted by this process's own clock of elapsed time
// (which a clock set by hand does not move), while its run cannot be seen
// running from here (another computer's, another PID namespace's), or that
// names no run (its maker was killed before writing it), was left behind.
constexpr std::chrono::minutes kOwnerFileOutlived{2};
// A run that /proc does not show is looked for at most this often while the
// same owner file stands: the look reads all of /proc.
constexpr std::chrono::seconds kUnseenLookedAgain{1};
constexpr std::size_t kMaxOwnerFileBytes = 256;

// The answers by which a file system says it has no locks at all.
bool no_locks_here(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL || e == EBADF; }

// Says `message` in the log once per `key`: every turn would say it again.
void say_once(const std::string& key, bool error, const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mutex);
    if (!said.insert(key).second) return;
  }
  if (error) log_error(message);
  else log_info(message);
}

// Says in the log that a turn could not be taken as it should, once per
// folder and cause.
void log_turn_trouble(const std::filesystem::path& folder, std::string_view what, int error_number) {
  say_once(folder.string() + '\n' + std::string(what) + '\n' + std::to_string(error_number), true,
           fmt::format("{} klasöründe sıra: {} ({})", lossy_utf8(folder.string()), what,
                       system_errno_text(error_number)));
}

// What this process knows of the turns of its folders (by device and inode):
// how many of its threads hold one now, and the owner file it last found
// standing in another's name, since when it has seen it unchanged and what
// was last seen of its run.
using FolderKey = std::pair<std::uint64_t, std::uint64_t>;
struct OwnerSighting {
  std::string identity;  // device, inode, size, time of change and text
  std::chrono::steady_clock::time_point first_seen, looked;
  std::optional<RunSight> sight;
};
std::mutex turn_memory_mutex;
std::map<FolderKey, int> turns_held_here;
// The threads of this process trying for a turn of the folder at this
// moment: one of them may have made an owner file naming this run before it
// is counted among the holders.
std::map<FolderKey, int> turns_tried_here;
// The folder this thread is trying for a turn of, counted there.
thread_local std::optional<FolderKey> trying_here;
std::map<FolderKey, OwnerSighting> owner_sightings;

// Whether a thread of this process other than the caller (itself counted
// among those trying) holds or is taking a turn of the folder `key`.
bool other_thread_at_turn(FolderKey key) {
  std::lock_guard lock(turn_memory_mutex);
  const auto held = turns_held_here.find(key);
  const auto tried = turns_tried_here.find(key);
  return (held != turns_held_here.end() ? held->second : 0) + (tried != turns_tried_here.end() ? tried->second : 0) > 1;
}

// Whether the owner file `found` (with the text `seen`, naming `owner`) of
// the folder `key` was left behind: its run has ended, or it has stood
// unchanged for kOwnerFileOutlived while its run is not seen running. A run
// that is seen running keeps its turn however long it lasts (a copy stopped
// in a debugger, a laptop asleep). `lock_let_go`: the file says its maker
// held the turn's lock, which this kernel keeps for that maker too, and this
// copy holds it now: a maker that cannot be seen from here has let it go
// (killed inside its turn in a sandbox of its own), so its turn is over.
enum class OwnerFile { holds, run_ended, lock_let_go, outlived };
OwnerFile owner_file_state(FolderKey key, const struct stat& found, const std::optional<std::string>& seen,
                           const std::optional<RunOwner>& owner, bool lock_let_go) {
  const auto now = std::chrono::steady_clock::now();
  const std::string identity = fmt::format("{}:{}:{}:{}.{}\n{}", found.st_dev, found.st_ino, found.st_size,
                                           found.st_mtim.tv_sec, found.st_mtim.tv_nsec, seen.value_or(""));
  std::lock_guard lock(turn_memory_mutex);
  OwnerSighting& s = owner_sightings[key];
  if (s.identity != identity) s = OwnerSighting{identity, now, now, std::nullopt};
  if (owner && (!s.sight || *s.sight != RunSight::unseen || now - s.looked >= kUnseenLookedAgain)) {
    s.sight = look_at_run(*owner);
    s.looked = now;
  }
  if (s.sight == RunSight::ended) return OwnerFile::run_ended;
  if (lock_let_go && s.sight != RunSight::running) return OwnerFile::lock_let_go;
  if (s.sight == RunSight::running || now - s.first_seen < kOwnerFileOutlived) return OwnerFile::holds;
  return OwnerFile::outlived;
}

}  // namespace

FolderTurn FolderTurn::try_now(const std::filesystem::path& folder, Link link) {
  FolderTurn turn;
  turn.elsewhere_ = turn.attempt(folder, link) == Attempt::elsewhere;
  return turn;
}

FolderTurn::FolderTurn(const std::filesystem::path& folder, std::chrono::milliseconds longest,
                       std::string_view passed_by, Link link) {
  const auto until = std::chrono::steady_clock::now() + longest;
  while (attempt(folder, link) == Attempt::elsewhere) {
    if (std::chrono::steady_clock::now() >= until) {
      log_error(passed_by);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FolderTurn::FolderTurn(FolderTurn&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      file_fd_(std::exchange(other.file_fd_, -1)),
      owner_file_(std::exchange(other.owner_file_, false)),
      owner_dev_(other.owner_dev_),
      owner_ino_(other.owner_ino_),
      folder_dev_(other.folder_dev_),
      folder_ino_(other.folder_ino_),
      counted_(std::exchange(other.counted_, false)),
      elsewhere_(other.elsewhere_),
      here_(other.here_) {}

FolderTurn& FolderTurn::operator=(FolderTurn&& other) noexcept {
  if (this != &other) {
    release();
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    file_fd_ = std::exchange(other.file_fd_, -1);
    owner_file_ = std::exchange(other.owner_file_, false);
    owner_dev_ = other.owner_dev_;
    owner_ino_ = other.owner_ino_;
    folder_dev_ = other.folder_dev_;
    folder_ino_ = other.folder_ino_;
    counted_ = std::exchange(other.counted_, false);
    elsewhere_ = other.elsewhere_;
    here_ = other.here_;
  }
  return *this;
}

FolderTurn::Attempt FolderTurn::attempt(const std::filesystem::path& folder, Link link) {
  release();
  here_ = false;
  const Attempt out = attempt_once(folder, link);
  std::lock_guard lock(turn_memory_mutex);
  const FolderKey key{folder_dev_, folder_ino_};
  // From trying to holding in one step: another thread never finds this
  // one's owner file counted nowhere.
  if (trying_here) --turns_tried_here[*std::exchange(trying_here, std::nullopt)];
  if (out == Attempt::held) {
    ++turns_held_here[key];
    counted_ = true;
  } else if (out == Attempt::elsewhere) {
    // Held by another thread of this process, or by another copy.
    const auto it = turns_held_here.find(key);
    here_ = it != turns_held_here.end() && it->second > 0;
  }
  return out;
}

FolderTurn::Attempt FolderTurn::attempt_once(const std::filesystem::path& folder, Link link) {
  folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == Link::refused ? O_NOFOLLOW : 0));
  if (folder_fd_ < 0) {
    log_turn_trouble(folder, "klasör açılamadı; iş sırasız sürüyor", errno);
    return Attempt::without;
  }
  if (struct stat st; ::fstat(folder_fd_, &st) == 0) {
    folder_dev_ = st.st_dev;
    folder_ino_ = st.st_ino;
  }
  {
    std::lock_guard lock(turn_memory_mutex);
    trying_here = FolderKey{folder_dev_, folder_ino_};
    ++turns_tried_here[*trying_here];
  }
  // The lock file, opened for writing where it may be; a folder where
  // nothing may be written still has its own lock.
  file_fd_ = ::openat(folder_fd_, kTurnLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (file_fd_ < 0 && (errno == EACCES || errno == EROFS))
    file_fd_ = ::openat(folder_fd_, kTurnLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int file_lock = file_fd_ < 0 ? errno : 0;
  if (file_fd_ >= 0) {
    struct stat st;
    if (::fstat(file_fd_, &st) != 0 || !S_ISREG(st.st_mode)) file_lock = EINVAL;
    else if (::flock(file_fd_, LOCK_EX | LOCK_NB) != 0) file_lock = errno;
  }
  const auto busy = [](int e) { return e == EWOULDBLOCK || e == EINTR; };
  if (busy(file_lock)) {
    release();
    return Attempt::elsewhere;
  }
  const int folder_lock = ::flock(folder_fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (busy(folder_lock)) {
    release();
    return Attempt::elsewhere;
  }
  if (file_lock != 0) log_turn_trouble(folder, "kilit dosyası kilitlenemedi", file_lock);
  // A copy for which no lock works on this folder (another computer without
  // the lock service, a mount of its own) takes turns by the owner file
  // alone: a copy that holds the lock takes that file too and honours it.
  if (file_lock == 0 || folder_lock == 0) return take_owner_file(folder, true, file_lock == 0 && folder_lock == 0);
  if (!no_locks_here(file_lock) && !no_locks_here(folder_lock)) {
    log_turn_trouble(folder, "kilitlenemedi; iş sırasız sürüyor", folder_lock);
    return Attempt::without;
  }
  return take_owner_file(folder, false, false);
}

FolderTurn::Attempt FolderTurn::take_owner_file(const std::filesystem::path& folder, bool locked, bool both_locks) {
  const std::string mine = run_owner_text(this_run()) + (locked ? std::string(kOwnerLockedNote) : std::string());
  int failure = 0;
  for (int round = 0; round < 2; ++round) {
    const int fd = ::openat(folder_fd_, kTurnOwnerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      struct stat st;
      failure = write_all(fd, mine);
      if (failure == 0 && ::fstat(fd, &st) != 0) failure = errno;
      ::close(fd);
      if (failure != 0) {
        ::unlinkat(folder_fd_, kTurnOwnerName, 0);
        break;
      }
      owner_file_ = true;
      owner_dev_ = st.st_dev;
      owner_ino_ = st.st_ino;
      return Attempt::held;
    }
    failure = errno;
    if (errno != EEXIST) break;
    // Whose turn it is: a run that still runs, or may run, keeps it.
    struct stat found;
    if (::fstatat(folder_fd_, kTurnOwnerName, &found, AT_SYMLINK_NOFOLLOW) != 0) continue;  // just given back
    std::optional<RunOwner> owner;
    std::optional<std::string> seen;
    bool owner_locked = false;
    if (S_ISREG(found.st_mode)) {
      const int rd = ::openat(folder_fd_, kTurnOwnerName, kOpenFile);
      if (rd >= 0) seen = read_capped(rd, kMaxOwnerFileBytes, nullptr);
      if (seen) {
        std::string_view run = *seen;
        owner_locked = run.ends_with(kOwnerLockedNote);
        if (owner_locked) run.remove_suffix(kOwnerLockedNote.size());
        owner = parse_run_owner(run);
      }
    }
    // Not a file: nobody's turn. Nor is one naming this run while this turn
    // holds the lock and no other thread of this run holds or takes a turn
    // here: it was left (a removal that failed). Where the lock keeps no
    // thread from another (NFS's emulated lock is one per process), another
    // thread's file is its turn, which this thread waits for.
    const bool own_left = locked && owner && *owner == this_run() && !other_thread_at_turn({folder_dev_, folder_ino_});
    // A maker of this boot of this kernel that held a lock which this copy
    // holds now (both locks held here: whichever the maker held) has let
    // it go, in whatever PID namespace it ran.
    const bool lock_let_go = both_locks && owner_locked && owner && owner->boot == this_run().boot;
    const OwnerFile state = S_ISREG(found.st_mode) && !own_left
                                ? owner_file_state({folder_dev_, folder_ino_}, found, seen, owner, lock_let_go)
                                : OwnerFile::run_ended;
    if (state == OwnerFile::holds) {
      if (locked) {
        // The lock and the owner file disagree: the file's maker cannot
        // lock here, or the lock keeps no copy from another.
        const std::string who = owner ? run_owner_text(*owner) : "?";
        if (owner_locked)
          say_once(folder.string() + "\nlock excludes nothing", true,
                   fmt::format("{} klasöründe sıra: kilit alındı, ama sıra dosyası kilidi tuttuğunu söyleyen başka "
                               "bir kopyanın ({}); kilit burada kopyaları birbirinden ayırmıyor, sıra dosyasına "
                               "uyuluyor",
                               lossy_utf8(folder.string()), who));
        else
          say_once(folder.string() + "\ncopy without locks", false,
                   fmt::format("{} klasöründe sıra: kilit alındı, ama sıra kilitleyemeyen başka bir kopyanın sıra "
                               "dosyasında ({}); sıra dosyasına uyuluyor",
                               lossy_utf8(folder.string()), who));
      }
      release();
      return Attempt::elsewhere;
    }
    // Only the entry looked at goes: another copy may have taken it away and
    // made its own meanwhile.
    auto dir = DataFolder::open(folder);
    if (!dir) break;
    auto aside = dir->move_aside(kTurnOwnerName, "left", &found);
    if (!aside) {
      if (aside.error() == ESTALE || aside.error() == ENOENT) continue;
      failure = aside.error();
      break;
    }
    // Another copy may have taken the left file away and made its own
    // meanwhile, which the file system may put on the inode just freed: a
    // file that says something else, or was written at another time, is that
    // copy's turn and goes back.
    if (S_ISREG(found.st_mode)) {
      struct stat moved;
      std::optional<std::string> text;
      const int rd = ::openat(folder_fd_, aside->c_str(), kOpenFile);
      if (rd >= 0) text = read_capped(rd, kMaxOwnerFileBytes, nullptr);
      if (::fstatat(folder_fd_, aside->c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || text != seen ||
          modified_of(moved) != modified_of(found)) {
        if (const int e = rename_no_replace(folder_fd_, aside->c_str(), kTurnOwnerName))
          log_error(fmt::format("{} klasöründe başka bir kopyanın sıra dosyası yerine geri konamadı: {}",
                                lossy_utf8(folder.string()), system_errno_text(e)));
        release();
        return Attempt::elsewhere;
      }
    }
    if (dir->kind(*aside) == DataFolder::Kind::folder) (void)dir->remove_tree(*aside, DataFolder::Others::remove);
    else (void)dir->remove_entry(*aside);
    const std::string whose = owner ? " (" + run_owner_text(*owner) + ")" : "";
    if (state == OwnerFile::outlived)
      log_info(fmt::format("{} klasöründe çalıştığı buradan görülemeyen bir kopyanın {} dakikadır değişmeyen sıra "
                           "dosyası bırakılmış sayıldı ve kaldırıldı{}",
                           lossy_utf8(folder.string()), kOwnerFileOutlived.count(), whose));
    else if (state == OwnerFile::lock_let_go)
      log_info(fmt::format("{} klasöründe kilidini bırakmış, buradan görülemeyen bir kopyanın sıra dosyası "
                           "kaldırıldı{}",
                           lossy_utf8(folder.string()), whose));
    else
      log_info(fmt::format("{} klasöründe kapanmış bir çalıştırmanın sıra dosyası kaldırıldı{}",
                           lossy_utf8(folder.string()), whose));
  }
  // Where the lock is held, it alone makes the turn (a folder where nothing
  // may be written).
  if (locked) return Attempt::held;
  log_turn_trouble(folder, "sıra dosyası yapılamadı; iş sırasız sürüyor", failure);
  release();
  return Attempt::without;
}

void FolderTurn::release() {
  if (owner_file_ && folder_fd_ >= 0) {
    // Only the file this turn made: nobody takes a running run's away.
    struct stat st;
    if (::fstatat(folder_fd_, kTurnOwnerName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == owner_dev_ &&
        st.st_ino == owner_ino_)
      ::unlinkat(folder_fd_, kTurnOwnerName, 0);
  }
  owner_file_ = false;
  if (counted_) {
    std::lock_guard lock(turn_memory_mutex);
    --turns_held_here[{folder_dev_, folder_ino_}];
    counted_ = false;
  }
  // Closing the descriptors lets the locks go.
  if (file_fd_ >= 0) ::close(std::exchange(file_fd_, -1));
  if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

FolderTurn::~FolderTurn() { release(); }

BoundedFlock flock_until(int fd, int operation, std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& give_up) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return BoundedFlock::locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return BoundedFlock::unsupported;
    if (std::chrono::steady_clock::now() >= until || (give_up && give_up())) return BoundedFlock::held_elsewhere;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tarn
