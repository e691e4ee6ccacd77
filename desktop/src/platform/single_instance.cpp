#include "platform/single_instance.hpp"

#include "core/data_files.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"
#include "core/run_owner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <functional>
#include <optional>
#include <string_view>
#include <iostream>
#include <thread>

namespace tarn {

namespace {

// A folder only this user can enter: not a link, owned by the user, no
// access for anyone else.
bool is_private_folder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

int open_folder(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder of the guard's lock and socket: the user's runtime folder when
// it is private, else `.run` (made private) beside the data root. Another
// user can create nothing there, so nobody can take the name first.
int guard_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    int fd = open_folder(runtime);
    if (fd >= 0 && is_private_folder(fd)) return fd;
    if (fd >= 0) ::close(fd);
  }
  const std::filesystem::path base = local_app_data_dir();
  if (base.empty()) return -1;
  const std::filesystem::path run = base / "Brivanelle" / ".run";
  std::error_code ec;
  std::filesystem::create_directories(run.parent_path(), ec);
  ::mkdir(run.c_str(), 0700);
  int fd = open_folder(run);
  if (fd >= 0 && !is_private_folder(fd)) {
    // Made by us but with a wider mode: narrow it; anyone else's: refused.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::fchmod(fd, 0700) != 0 || !is_private_folder(fd)) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// One name per application and user data folder (the local-test mode
// shares it).
std::string guard_name(std::string_view suffix) {
  return fmt::format("{}-{:016x}.{}", kAppIdentifier, std::hash<std::string>{}(local_app_data_dir().string()), suffix);
}

// The socket's address through the open folder, short whatever the folder's
// path is.
sockaddr_un socket_address(int folder, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = fmt::format("/proc/self/fd/{}/{}", folder, guard_name("sock"));
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(addr.sun_path) + 1);
  return addr;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int connect_to_running(int folder) {
  socklen_t len;
  sockaddr_un addr = socket_address(folder, len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || !peer_is_this_user(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lock that the running copy holds for its whole run.
int open_lock(int folder) {
  return ::openat(folder, guard_name("lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

struct SingleInstanceGuard::Impl {
  int folder = -1;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
};

SingleInstanceGuard::~SingleInstanceGuard() {
  if (!impl_) return;
  if (impl_->wake[1] >= 0) [[maybe_unused]] auto n = ::write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->folder >= 0 && impl_->listen_fd >= 0) ::unlinkat(impl_->folder, guard_name("sock").c_str(), 0);
  for (int fd : {impl_->listen_fd, impl_->wake[0], impl_->wake[1], impl_->lock_fd, impl_->folder})
    if (fd >= 0) ::close(fd);
}

namespace {

// Hands the arguments and the working folder to the running copy reached on
// `connection`, says so and closes it.
void hand_over(int connection, const std::vector<std::string>& args, const std::string& cwd) {
  OJson msg = {{"args", args}, {"cwd", cwd}};
  std::string text = to_text(msg);
  [[maybe_unused]] auto n = ::write(connection, text.data(), text.size());
  ::close(connection);
  std::cerr << "Tarn Library zaten açık; açık olan pencere öne getirildi." << std::endl;
}

// Tries the guard's lock on `lock_fd`: 0, or the error number.
int try_lock(int lock_fd, FileLockCall lock_call) {
  return (lock_call ? lock_call : &::flock)(lock_fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

}  // namespace

SingleInstanceGuard::Look SingleInstanceGuard::look(FileLockCall lock_call) {
  Look out;
  int folder = guard_folder();
  if (folder < 0) return out;
  int lock = open_lock(folder);
  const int e = lock >= 0 ? try_lock(lock, lock_call) : 0;
  if (lock >= 0) ::close(lock);  // releases the lock if it was taken here
  if (e == EWOULDBLOCK) {
    out.finding = Finding::other_copy;
  } else if (e != 0) {
    out.error = system_errno_text(e);
    out.finding = Finding::cannot_lock;
    // A connection that sends nothing is not taken for a second launch.
    if (int c = connect_to_running(folder); c >= 0) {
      ::close(c);
      out.finding = Finding::other_copy;
    }
  }
  ::close(folder);
  return out;
}

bool SingleInstanceGuard::other_running() { return look().finding == Finding::other_copy; }

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(const std::vector<std::string>& args,
                                                                  const std::string& cwd,
                                                                  std::function<void()> on_second_launch,
                                                                  FileLockCall lock_call) {
  std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
  guard->impl_ = std::make_unique<Impl>();
  Impl* im = guard->impl_.get();
  im->folder = guard_folder();
  // Without a private folder there is no guard: this copy runs on its own.
  if (im->folder < 0) return guard;
  im->lock_fd = open_lock(im->folder);
  if (im->lock_fd < 0) return guard;

  if (const int e = try_lock(im->lock_fd, lock_call); e == EWOULDBLOCK) {
    // Another copy runs: hand it the arguments and the folder. It may still
    // be starting, so its socket is given a moment to appear.
    int c = -1;
    for (int attempt = 0; attempt < 50 && c < 0; ++attempt) {
      c = connect_to_running(im->folder);
      if (c < 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (c >= 0) hand_over(c, args, cwd);
    else std::cerr << "Tarn Library zaten açık, ancak açık olan kopya yanıt vermedi." << std::endl;
    return nullptr;
  } else if (e != 0) {
    // The file system cannot lock (the start has logged it): a copy that
    // answers on the socket is the running one; else this copy runs, known
    // to later ones by its socket alone.
    ::close(im->lock_fd);
    im->lock_fd = -1;
    if (int c = connect_to_running(im->folder); c >= 0) {
      hand_over(c, args, cwd);
      return nullptr;
    }
  }

  // This copy runs: the socket of an earlier run that ended without tidying
  // up is replaced.
  ::unlinkat(im->folder, guard_name("sock").c_str(), 0);
  socklen_t len;
  sockaddr_un addr = socket_address(im->folder, len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return guard;  // the lock alone still keeps a second copy from running
  }
  im->listen_fd = fd;
  if (::pipe2(im->wake, O_CLOEXEC) != 0) im->wake[0] = im->wake[1] = -1;
  im->thread = std::thread([im, cb = std::move(on_second_launch)] {
    for (;;) {
      pollfd fds[2] = {{im->listen_fd, POLLIN, 0}, {im->wake[0], POLLIN, 0}};
      if (::poll(fds, im->wake[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int c = ::accept4(im->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Only a copy of this user counts. Its message (arguments and folder)
      // is read and discarded: a second launch only brings the window to
      // the front.
      // A connection that sends nothing (another copy's look) is no launch.
      const bool ours = peer_is_this_user(c);
      char buf[4096];
      pollfd pc{c, POLLIN, 0};
      ssize_t n = 0;
      if (ours && ::poll(&pc, 1, 1000) > 0) n = ::read(c, buf, sizeof buf);
      ::close(c);
      if (ours && n > 0 && cb) cb();
    }
  });
  return guard;
}

namespace {

constexpr const char* kDataLockName = ".instance.lock";

// The lock file of `folder`, opened without following a link and without
// blocking (a pipe in its place reads as nothing), for writing where it may
// be: a network file system grants no exclusive lock through a descriptor
// opened only for reading. -1 with errno set when it cannot be opened, or
// with EINVAL when something other than a regular file stands there.
int open_data_lock(const fs::path& folder) {
  const fs::path path = folder / kDataLockName;
  constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | kFlags, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Something found again in the lock file's place at each start would leave
// one more entry aside each time: only the newest (`kept`) stays. A folder
// goes with all it holds, a link or a pipe inside it included, following
// none; a link goes, not its target. What cannot go is logged.
void remove_older_asides(const DataFolder& dir, const std::string& kept, const fs::path& folder) {
  const std::string prefix = std::string(kDataLockName) + ".aside-";
  for (const auto& entry : dir.list()) {
    if (!entry.name.starts_with(prefix) || entry.name == kept) continue;
    const std::string shown = lossy_utf8((folder / entry.name).string());
    if (dir.kind(entry.name) != DataFolder::Kind::folder) {
      if (dir.remove_entry(entry.name))
        log_info(fmt::format("kilit dosyasının yerinden daha önce kenara alınan öge silindi: {}", shown));
      else
        log_error(fmt::format("kilit dosyasının yerinden daha önce kenara alınan öge silinemedi ({}): {}", shown,
                              system_errno_text(errno)));
      continue;
    }
    const auto gone = dir.remove_tree(entry.name, DataFolder::Others::remove);
    if (gone.removed)
      log_info(fmt::format("kilit dosyasının yerinden daha önce kenara alınan öge silindi: {}", shown));
    else
      log_error(fmt::format("kilit dosyasının yerinden daha önce kenara alınan öge silinemedi ({}): {}", shown,
                            gone.stopped_at.empty() ? system_errno_text(gone.error_number)
                                                    : "takıldığı öge " + lossy_utf8(gone.stopped_at)));
  }
}

// The folder of the copies' marks in the data folder.
constexpr const char* kCopiesFolderName = ".instances";

// What a copy's mark says once the copy holds the mark's lock, which it
// keeps for its whole run: a mark that says so and whose lock is free is
// the mark of a copy that has ended, wherever it ran in this boot of this
// kernel (another PID namespace, this computer under an identity it has
// since changed).
constexpr std::string_view kHeldMark = "kilitli\n";

// A running copy renews its mark (its time of change) this often, so that
// a copy that neither /proc nor the mark's lock can show (another
// computer's, one in a PID namespace this one cannot see where no lock
// works) still shows a sign of life. A mark that this computer has seen
// unchanged for kMarkOutlived, counted by the time since its boot within
// one boot and by the time of day only across boots (kMarkOutlived), stops
// holding the folder: its copy is taken for ended, with the work it named.
constexpr std::chrono::seconds kMarkRenewed{15};
// What this computer saw of such a mark and when: "<mark>.seen.<computer>".
constexpr std::string_view kSightingInfix = ".seen.";

// This copy's mark, open (and locked where locks work) for the whole run,
// and where it stands.
std::mutex own_mark_mutex;
int own_mark_fd = -1;
fs::path own_mark_root;

// Writes this copy's mark `mine`: made under "<mine>.tmp", locked and said
// to be so, then renamed into place, so that no mark is ever found saying
// it is locked before it is. Its descriptor, or minus the error number.
int write_own_mark(const DataFolder& copies, const std::string& mine) {
  const std::string tmp = mine + ".tmp";
  copies.remove_entry(tmp);  // a leftover, whatever it is, is not written through
  const int fd = copies.open_file(tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  int e = 0;
  // Where the file system has no locks, the mark says nothing of its lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) e = write_all(fd, kHeldMark);
  if (e == 0) e = copies.rename(tmp, mine);
  if (e != 0) {
    // Gone before its lock is let go: a mark saying it is locked is never
    // found free while this copy runs.
    copies.remove_entry(tmp);
    ::close(fd);
    return -e;
  }
  return fd;
}

// Keeps `fd` as this copy's mark on `root`.
void keep_own_mark(int fd, const fs::path& root) {
  std::lock_guard guard(own_mark_mutex);
  if (own_mark_fd >= 0) ::close(own_mark_fd);
  own_mark_fd = fd;
  own_mark_root = root;
}

// Renews this copy's mark; one that is gone (another computer took this
// copy for ended while it was asleep) is made anew.
void renew_own_mark() {
  std::lock_guard guard(own_mark_mutex);
  if (own_mark_fd < 0) return;
  auto root = DataFolder::open(own_mark_root);
  if (!root) return;
  const std::string mine = run_owner_text(this_run());
  struct stat held, there;
  if (auto copies = root->folder(kCopiesFolderName);
      copies && ::fstat(own_mark_fd, &held) == 0 && copies->stat(mine, there) && held.st_dev == there.st_dev &&
      held.st_ino == there.st_ino) {
    ::futimens(own_mark_fd, nullptr);
    return;
  }
  auto copies = root->own_folder(kCopiesFolderName, true, own_mark_root);
  if (!copies) return;
  const int fd = write_own_mark(*copies, mine);
  if (fd < 0) return;
  ::close(own_mark_fd);
  own_mark_fd = fd;
  log_error(fmt::format("bu kopyanın işareti kaldırılmıştı (çalıştığı görülemeyen bir kopya sanıldı); yeniden "
                        "yazıldı: {}",
                        lossy_utf8((own_mark_root / kCopiesFolderName / mine).string())));
}

// What a mark's lock shows: `held` by a copy now; `let_go`: the mark says
// its copy held the lock, and the lock is free (that copy has ended, where
// this kernel's lock tells); `unknown` otherwise.
enum class MarkLock { held, let_go, unknown };
MarkLock mark_lock(const DataFolder& copies, const std::string& name) {
  const int fd = copies.open_file(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return MarkLock::unknown;
  MarkLock out = MarkLock::unknown;
  struct stat st;
  char text[16];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    const bool says_held = n == static_cast<ssize_t>(kHeldMark.size()) &&
                           std::string_view(text, static_cast<std::size_t>(n)) == kHeldMark;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) out = says_held ? MarkLock::let_go : MarkLock::unknown;
    else if (errno == EWOULDBLOCK) out = MarkLock::held;
  }
  ::close(fd);  // and with it the lock taken here
  return out;
}

std::int64_t nanoseconds_since_boot() {
  struct timespec t {};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Weighs a mark whose copy cannot be shown to run by what this computer saw
// of it before (its record "<mark>.seen.<computer>"): `fresh` when it is
// seen for the first time as it is now (a new record is made), `holds`
// while it has stood unchanged for less than kMarkOutlived, `outlived`
// after that.
enum class Unproven { fresh, holds, outlived };

// A sighting's record: "<boot> <nanoseconds since that boot> <seconds since
// 1970> <mark as seen>", fields apart by blanks, a boot of at most 8 and a
// mark of at most 127 characters; anything after the fourth field is not
// read. A field missing or too long, or a number that is none or lies
// beyond a 64-bit integer, is no record.
struct Sighting {
  std::string_view boot;
  std::int64_t since_boot = 0;
  std::int64_t wall = 0;
  std::string_view identity;
};
std::optional<Sighting> read_sighting(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t at = 0;
  auto field = [&]() -> std::string_view {
    while (at < text.size() && blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !blank(text[at]) && text[at] != '\0') ++at;
    return text.substr(start, at - start);
  };
  auto number = [](std::string_view f) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (f.empty() || ec != std::errc() || end != f.data() + f.size()) return std::nullopt;
    return v;
  };
  Sighting s;
  s.boot = field();
  const auto since_boot = number(field());
  const auto wall = number(field());
  s.identity = field();
  if (s.boot.empty() || s.boot.size() > 8 || !since_boot || !wall || s.identity.empty() || s.identity.size() > 127)
    return std::nullopt;
  s.since_boot = *since_boot;
  s.wall = *wall;
  return s;
}
Unproven weigh_unproven_mark(const DataFolder& copies, const std::string& name, const struct stat& st) {
  const std::string record = name + std::string(kSightingInfix) + this_run().computer;
  const std::string identity =
      fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const std::int64_t since_boot = nanoseconds_since_boot();
  const std::int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // A folder in the record's place (or its temporary's) can be neither read
  // nor replaced by a file: the mark would be seen anew at every start and
  // hold for good. It goes, followed nowhere; anything else there (a link, a
  // pipe) is replaced by the write below.
  for (const std::string& own : {record, record + ".tmp"})
    if (copies.kind(own) == DataFolder::Kind::folder) {
      const auto gone = copies.remove_tree(own, DataFolder::Others::remove);
      log_error(fmt::format("kopya işaretinin görüldüğü anın yerinde bir klasör vardı; {}: {}",
                            gone.removed ? "silindi" : "silinemedi", lossy_utf8(own)));
    }
  bool said = false;
  if (auto text = copies.read(record, 256)) {
    // The numbers are bounded before they are subtracted (a damaged record
    // near the smallest integer would overflow the difference): a time
    // before the boot or before 1970 is no sighting, which is made anew.
    const auto seen = read_sighting(*text);
    if (seen && identity == seen->identity && seen->since_boot >= 0 && seen->wall >= 0) {
      said = true;
      const std::int64_t age = seen->boot == this_run().boot
                                   ? (since_boot - seen->since_boot) / 1'000'000'000
                                   : wall - seen->wall;  // across boots only the time of day tells
      if (age >= std::chrono::duration_cast<std::chrono::seconds>(kMarkOutlived).count()) return Unproven::outlived;
      // A time of day that went back across boots: seen from now on.
      if (age >= 0) return Unproven::holds;
    }
  }
  const std::string line = fmt::format("{} {} {} {}\n", this_run().boot, since_boot, wall, identity);
  if (const int e = copies.write_file(record, record + ".tmp", line, false))
    log_error(fmt::format("kopya işaretinin görüldüğü an yazılamadı ({}): {}", lossy_utf8(record),
                          system_errno_text(e)));
  return said ? Unproven::holds : Unproven::fresh;
}

// Removes the records of sightings whose mark is gone.
void remove_orphan_sightings(const DataFolder& copies) {
  for (const auto& entry : copies.list()) {
    const auto at = entry.name.find(kSightingInfix);
    if (!entry.regular || at == std::string::npos || at == 0) continue;
    if (copies.kind(entry.name.substr(0, at)) == DataFolder::Kind::missing) copies.remove_file(entry.name);
  }
}

}  // namespace

struct DataFolderLock::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

std::unique_ptr<DataFolderLock> DataFolderLock::take(const fs::path& folder, LockCall lock_call,
                                                     const std::function<void()>& before_move_aside) {
  std::unique_ptr<DataFolderLock> lock(new DataFolderLock());
  lock->lock_call_ = lock_call ? lock_call : &::flock;
  int fd = open_data_lock(folder);
  if (fd < 0 && (errno == EINVAL || errno == ELOOP || errno == EISDIR || errno == ENXIO)) {
    // A link, a folder or a pipe of that name is not ours: it goes aside,
    // followed nowhere, and the lock file is made anew. Only that entry: a
    // copy starting at the same moment may have set it aside already and
    // made and locked its lock file there, which stays where it is.
    struct stat found;
    if (auto dir = DataFolder::open(folder); dir && dir->stat(kDataLockName, found) && !S_ISREG(found.st_mode)) {
      if (auto aside = dir->move_aside(kDataLockName, "aside", &found, before_move_aside)) {
        log_error(fmt::format("veri klasörünün kilit dosyasının yerindeki öge kenara alındı: {}",
                              lossy_utf8((folder / *aside).string())));
        remove_older_asides(*dir, *aside, folder);
      } else if (aside.error() != ESTALE && aside.error() != ENOENT) {
        log_error(fmt::format("veri klasörünün kilit dosyasının yerindeki öge kenara alınamadı: {}",
                              system_errno_text(aside.error())));
      }
    }
    fd = open_data_lock(folder);
  }
  if (fd < 0) {
    lock->error_ = system_errno_text(errno);
    return lock;
  }
  lock->fd_ = fd;
  if (lock->lock_call_(fd, LOCK_EX | LOCK_NB) == 0) {
    lock->state_ = State::held;
    return lock;
  }
  const int e = errno;
  if (e == EWOULDBLOCK) {
    lock->state_ = State::other_copy;
    return lock;
  }
  lock->error_ = system_errno_text(e);
  // The answers by which a file system says it has no locks at all.
  if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL) lock->state_ = State::cannot_lock;
  return lock;
}

DataFolderLock::~DataFolderLock() {
  if (waiter_) {
    {
      std::lock_guard guard(waiter_->mutex);
      waiter_->stop = true;
    }
    waiter_->cv.notify_all();
    if (waiter_->thread.joinable()) waiter_->thread.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::State DataFolderLock::state() const { return state_; }

void DataFolderLock::take_when_free(std::function<void()> taken) {
  if (state_ != State::other_copy || waiter_) return;
  waiter_ = std::make_unique<Waiter>();
  // Tried again every second rather than waited for in the kernel, so that
  // the thread can be told to stop.
  waiter_->thread = std::thread([this, w = waiter_.get(), taken = std::move(taken)] {
    std::unique_lock guard(w->mutex);
    while (!w->cv.wait_for(guard, std::chrono::seconds(1), [w] { return w->stop; })) {
      if (lock_call_(fd_, LOCK_EX | LOCK_NB) != 0) continue;
      state_ = State::held;
      guard.unlock();
      if (taken) taken();
      return;
    }
  });
}

CopiesBeside enter_data_folder(const fs::path& folder) {
  CopiesBeside out;
  auto root = DataFolder::open(folder);
  if (!root) return out;
  auto copies = root->own_folder(kCopiesFolderName, true, folder);
  if (!copies) {
    log_error(fmt::format("kopya işaretleri klasörü açılamadı ({}): {}",
                          lossy_utf8((folder / kCopiesFolderName).string()), system_errno_text(copies.error())));
    return out;
  }
  // This copy's mark first, so that of two copies starting together at least
  // one sees the other.
  const std::string mine = run_owner_text(this_run());
  if (copies->kind(mine) == DataFolder::Kind::missing) {
    const int fd = write_own_mark(*copies, mine);
    if (fd < 0)
      log_error(fmt::format("bu kopyanın işareti yazılamadı: {}",
                            lossy_utf8((folder / kCopiesFolderName / mine).string())));
    else
      keep_own_mark(fd, folder);
  }
  // Renewed for the whole run.
  static std::once_flag renewing;
  std::call_once(renewing, [] {
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(kMarkRenewed);
        renew_own_mark();
      }
    }).detach();
  });
  for (const auto& entry : copies->list()) {
    // A mark whose writing was cut short is still "<run>.tmp".
    std::string_view run = entry.name;
    const bool cut_short = run.ends_with(".tmp");
    if (cut_short) run.remove_suffix(4);
    if (run == mine || !entry.regular) continue;
    const auto owner = parse_run_owner(run);
    if (!owner) continue;
    RunSight sight = look_at_run(*owner);
    bool unproven = false;
    if (sight == RunSight::unseen || sight == RunSight::elsewhere) {
      // What /proc cannot show, the mark's lock may: a lock held is a copy
      // at work. A free one tells that the copy has ended only where the
      // lock is this boot of this kernel's: another computer's lock on a
      // shared folder may be its own alone (NFS served from one of the two,
      // sshfs, a mount whose locks are local), and its copy may run
      // whatever this one finds.
      const MarkLock lock = mark_lock(*copies, entry.name);
      const bool lock_tells = sight == RunSight::unseen || owner->boot == this_run().boot;
      if (lock == MarkLock::let_go && lock_tells) {
        // A cut-short mark free of its lock shows only that its own writing
        // ended (a copy killed then, or one whose rename failed and that
        // runs on): it goes, and says nothing of the run.
        if (cut_short) {
          copies->remove_file(entry.name);
          continue;
        }
        note_run_ended(*owner);
        sight = RunSight::ended;
      } else if (lock != MarkLock::held) {
        // Nothing shows the copy running: its mark holds the folder while
        // it is renewed, and for a bounded time after.
        struct stat st;
        if (!copies->stat(entry.name, st)) continue;
        const Unproven weighed = weigh_unproven_mark(*copies, entry.name, st);
        if (weighed == Unproven::outlived) {
          log_info(fmt::format("{} bir kopyanın işareti {} saattir yenilenmedi; kopya kapanmış sayıldı: {}",
                               sight == RunSight::elsewhere ? "başka bir bilgisayardaki"
                                                            : "bu bilgisayarda buradan görünmeyen",
                               kMarkOutlived.count(), lossy_utf8(entry.name)));
          if (cut_short) {
            copies->remove_file(entry.name);
            continue;
          }
          note_run_ended(*owner);
          sight = RunSight::ended;
        } else if (!cut_short) {
          unproven = true;
          if (weighed == Unproven::fresh) ++out.unproven_new;
        }
      }
    }
    if (cut_short && sight != RunSight::ended) continue;
    switch (sight) {
      case RunSight::running:
      case RunSight::unseen: ++out.here; break;
      case RunSight::elsewhere: ++out.elsewhere; break;
      case RunSight::ended: copies->remove_file(entry.name); break;
    }
    if (unproven) ++out.unproven;
  }
  remove_orphan_sightings(*copies);
  return out;
}

void leave_data_folder(const fs::path& folder) {
  std::lock_guard guard(own_mark_mutex);
  if (auto copies = DataFolder::open(folder, {kCopiesFolderName})) copies->remove_file(run_owner_text(this_run()));
  if (own_mark_fd >= 0) ::close(own_mark_fd);
  own_mark_fd = -1;
}

}  // namespace tarn
