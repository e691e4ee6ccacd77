#include "core/paths.hpp"
#include "core/whole_lines.hpp"

#include "core/data_files.hpp"
#include "core/run_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace tarn {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path xdg_dir(const char* var, const char* fallback_below_home) {
  if (auto v = env(var); v && !v->empty() && v->front() == '/') return fs::path(*v);
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/')
    return fs::path(*home) / fallback_below_home;
  return {};
}

}  // namespace

bool is_local_test() { return env("KAVO_LOCAL_TEST") == std::optional<std::string>("1"); }

fs::path local_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
fs::path roaming_app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

fs::path data_root() {
  fs::path base = local_app_data_dir();
  if (base.empty()) {
    std::cerr << "yerel veri klasörü bulunamadı" << std::endl;
    std::_Exit(101);
  }
  fs::path root = base / "Brivanelle" / "RezuzAvuzira";
  if (is_local_test()) root /= "test-local";
  return root;
}

bool is_absolute_cache_dir(const std::string& dir) { return !dir.empty() && dir.front() == '/'; }

fs::path cache_root() {
  Settings s = load_settings();
  if (s.cache_dir && is_absolute_cache_dir(*s.cache_dir)) return fs::path(*s.cache_dir);
  return data_root() / "cache";
}

fs::path logs_dir() { return data_root() / "logs"; }
fs::path catalog_dir() { return data_root() / "catalog"; }
fs::path thumbs_dir() { return cache_root() / "thumbs"; }
fs::path images_dir() { return cache_root() / "images"; }
fs::path models_dir() { return cache_root() / "models"; }
fs::path textures_dir() { return cache_root() / "textures"; }
fs::path logos_dir() { return cache_root() / "logos"; }
fs::path collection_heroes_dir() { return cache_root() / "collection-heroes"; }
fs::path queue_inbox_dir() { return data_root() / "queue" / "inbox"; }
fs::path queue_done_dir() { return data_root() / "queue" / "done"; }
fs::path queue_processing_dir() { return data_root() / "queue" / "processing"; }
fs::path sketchup_queue_dir(std::string_view sub) { return data_root() / "queue" / "sketchup" / std::string(sub); }
fs::path workspace_dir() { return data_root() / "workspace"; }

std::string user_file_stem(std::string_view user_id) {
  std::string kept;
  for (char c : user_id)
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) kept += c;
  return kept;
}
fs::path status_dir() { return data_root() / "status"; }
fs::path settings_path() { return data_root() / "settings.json"; }
fs::path pending_events_path() { return logs_dir() / "events-pending.jsonl"; }

namespace {

// The errors that files and folders meet, as the user reads them.
const char* turkish_errno_text(int error_number) {
  switch (error_number) {
    case ENOSPC: return "Diskte yer kalmadı";
    case EDQUOT: return "Disk kotası doldu";
    case EROFS: return "Disk salt okunur";
    case EIO: return "Disk okuma/yazma hatası";
    case EACCES:
    case EPERM: return "Erişim izni yok";
    case ENOENT: return "Dosya veya klasör bulunamadı";
    case ENOTDIR: return "Yoldaki bir öğe klasör değil";
    case EISDIR: return "Bu bir klasör, dosya değil";
    case EEXIST: return "Bu adda bir dosya zaten var";
    case ENOTEMPTY: return "Klasör boş değil";
    case ENAMETOOLONG: return "Dosya yolu çok uzun";
    case ELOOP: return "Yolda izlenmeyen bir bağlantı var";
    case EFBIG: return "Dosya çok büyük";
    case EMFILE:
    case ENFILE: return "Açık dosya sınırına ulaşıldı";
    case EBUSY:
    case ETXTBSY: return "Dosya kullanımda";
    case EXDEV: return "Dosya başka bir diske taşınamaz";
    case ENOMEM: return "Bellek yetersiz";
    case ENODEV:
    case ENXIO: return "Aygıt bulunamadı";
    case EOPNOTSUPP: return "Dosya sistemi bu işlemi desteklemiyor";
    case ESTALE: return "Ağ üzerindeki dosya artık geçerli değil";
    case EINVAL: return "Geçersiz işlem";
    default: return nullptr;
  }
}

}  // namespace

std::string system_error_text(const std::error_code& ec) {
  const bool errno_value = ec.category() == std::generic_category() || ec.category() == std::system_category();
  if (const char* text = errno_value ? turkish_errno_text(ec.value()) : nullptr) return text;
  return fmt::format("{} (sistem hatası {})", ec.message(), ec.value());
}

std::string system_errno_text(int error_number) {
  return system_error_text(std::error_code(error_number, std::generic_category()));
}

std::string file_error_text(int error_number, const fs::path& file) {
  return fmt::format("{}: {}", system_errno_text(error_number), file.string());
}

namespace {

// The sixteen folders of the layout in their order, each built when its
// turn comes (so the cache root is formed anew for each cache folder), and
// whether it lies in the cache root.
struct LayoutFolder {
  fs::path (*path)();
  bool in_cache;
};
constexpr LayoutFolder kLayout[] = {
    {catalog_dir, false},
    {thumbs_dir, true},
    {images_dir, true},
    {models_dir, true},
    {textures_dir, true},
    {logos_dir, true},
    {collection_heroes_dir, true},
    {workspace_dir, false},
    {queue_inbox_dir, false},
    {queue_done_dir, false},
    {queue_processing_dir, false},
    {[] { return sketchup_queue_dir("inbox"); }, false},
    {[] { return sketchup_queue_dir("done"); }, false},
    {[] { return sketchup_queue_dir("processing"); }, false},
    {status_dir, false},
    {logs_dir, false},
};

// Creates the folders of the layout that `wanted` picks, in order; nothing
// after a failure is attempted.
Result<void> ensure_layout(bool (*wanted)(const LayoutFolder&)) {
  for (const auto& folder : kLayout) {
    if (!wanted(folder)) continue;
    std::error_code ec;
    fs::path p = folder.path();
    fs::create_directories(p, ec);
    if (!ec && !fs::is_directory(p, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(system_error_text(ec));
  }
  return {};
}

}  // namespace

Result<void> ensure_app_dirs() {
  return ensure_layout([](const LayoutFolder&) { return true; });
}

Result<void> ensure_data_dirs() {
  return ensure_layout([](const LayoutFolder& f) { return !f.in_cache; });
}

// ---- settings ----

namespace {

// The largest settings file read; the real one is well under a kilobyte.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The stored settings; the defaults when there is no file; the reason when
// a file is there but cannot be used.
Result<Settings> read_settings_file() {
  const fs::path path = settings_path();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Settings{};
  auto text = read_regular_file(path, kMaxSettingsBytes);
  if (!text) return fail("okunamadı (normal bir dosya değil ya da fazla büyük)");
  auto parsed = record::decode_text<Settings>(*text);
  if (!parsed) return fail(parsed.error());
  return *parsed;
}

fs::path settings_backup_path() {
  fs::path backup = settings_path();
  backup.replace_extension("json.bak");
  return backup;
}

// Moves an unusable settings file to settings.json.bak (replacing an older
// one), so that what it held can still be looked at, and says so in the log.
void set_aside(const std::string& reason) {
  const fs::path backup = settings_backup_path();
  if (::rename(settings_path().c_str(), backup.c_str()) == 0)
    log_error(fmt::format("ayar dosyası okunamadı, {} olarak kenara alındı: {}", backup.filename().string(), reason));
  else
    log_error(fmt::format("ayar dosyası okunamadı ve kenara alınamadı ({}): {}", system_errno_text(errno), reason));
}

}  // namespace

Settings load_settings() { return read_settings_file().value_or(Settings{}); }

std::string settings_file_text(const Settings& settings) {
  return record::encode(settings).dump(2, ' ', false, OJson::error_handler_t::replace);
}

Result<void> save_settings(const Settings& settings) {
  fs::path target = settings_path();
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  const std::string text = settings_file_text(settings);
  // A file the reader would refuse loses every setting at the next start.
  if (text.size() > kMaxSettingsBytes) return fail("ayarlar kaydedilemedi: ayar dosyası fazla büyüyor");
  // On the disk before it replaces the old file, like every rewrite.
  return write_file_via(tmp, target, text, true);
}

namespace {
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void set_aside_unusable_settings() {
  std::lock_guard lock(settings_mutex());
  if (auto stored = read_settings_file(); !stored) set_aside(stored.error());
}

Result<Settings> modify_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  auto stored = read_settings_file();
  // The save below starts again from the defaults; the unusable file is
  // kept beside it and the log says so.
  if (!stored) set_aside(stored.error());
  Settings s = stored.value_or(Settings{});
  change(s);
  if (auto saved = save_settings(s); !saved) return fail(saved.error());
  return s;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

// The file's lock for one append (flock: other threads' and other copies'
// descriptors wait for it). A file system without locks appends without.
// With a patience, the wait ends after it: `held_elsewhere()`, and nothing
// may be written.
class AppendLock {
 public:
  explicit AppendLock(int fd, std::optional<std::chrono::milliseconds> patience = std::nullopt) : fd_(fd) {
    if (!patience) {
      int r;
      while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
      }
      locked_ = r == 0;
      return;
    }
    const BoundedFlock got = flock_until(fd_, LOCK_EX, std::chrono::steady_clock::now() + *patience);
    locked_ = got == BoundedFlock::locked;
    held_elsewhere_ = got == BoundedFlock::held_elsewhere;
  }
  ~AppendLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;
  bool held_elsewhere() const { return held_elsewhere_; }

 private:
  int fd_;
  bool locked_ = false;
  bool held_elsewhere_ = false;
};

// The append itself, under the file's lock. Every writer of this program
// appends under that lock, so the file ends where this write left it
// unless a writer without it (an older version) appended meanwhile: what
// a failed write let through is taken back only when the file's size is
// still exactly what this write made it, so another writer's line is never
// cut. Otherwise the piece stays, and readers set aside the line it cut.
int append_locked(int fd, std::string_view line) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  const off_t before = st.st_size;
  std::string text;
  if (before > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') text += '\n';
  }
  text += line;
  std::string_view rest = text;
  off_t written = 0;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (written > 0 && ::fstat(fd, &st) == 0 && st.st_size == before + written)
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
      return e;
    }
    written += n;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int append_whole_line(const fs::path& file, std::string_view line, std::optional<std::chrono::milliseconds> patience) {
  // A file rewritten whole (renamed over) while this one waited for the lock
  // takes the line in its new self: the old one is no longer read.
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return errno;
    struct stat st;
    int e = 0;
    if (::fstat(fd, &st) != 0) e = errno;
    else if (!S_ISREG(st.st_mode)) e = EINVAL;
    if (e != 0) {
      ::close(fd);
      return e;
    }
    bool replaced = false;
    {
      const AppendLock lock(fd, patience);
      if (lock.held_elsewhere()) {
        ::close(fd);
        return EWOULDBLOCK;
      }
      struct stat now;
      replaced = attempt < 8 && (::lstat(file.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino);
      if (!replaced) e = append_locked(fd, line);
    }
    ::close(fd);
    if (!replaced) return e;
  }
}

int append_whole_line(int fd, std::string_view line) {
  const AppendLock lock(fd);
  return append_locked(fd, line);
}

int write_all(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> vec;
  vec.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;  // the first piece not yet in `vec`
  while (next < pieces.size() || !vec.empty()) {
    while (vec.size() < IOV_MAX && next < pieces.size()) {
      const std::string_view p = pieces[next++];
      if (!p.empty()) vec.push_back({const_cast<char*>(p.data()), p.size()});
    }
    if (vec.empty()) break;
    const ssize_t n = ::writev(fd, vec.data(), static_cast<int>(vec.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Drop what was written; a piece written in part stays with its rest.
    std::size_t done = static_cast<std::size_t>(n);
    std::size_t i = 0;
    while (i < vec.size() && done >= vec[i].iov_len) done -= vec[i++].iov_len;
    if (i < vec.size()) {
      vec[i].iov_base = static_cast<char*>(vec[i].iov_base) + done;
      vec[i].iov_len -= done;
    }
    vec.erase(vec.begin(), vec.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return 0;
}

namespace {
std::atomic<SyncFn> sync_call{&::fsync};
}  // namespace

SyncFn set_sync_call(SyncFn call) { return sync_call.exchange(call ? call : &::fsync); }

int sync_to_disk(int fd) {
  while (sync_call.load()(fd) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    struct stat st {};
    if (e == EINVAL && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return e;
  }
  return 0;
}

int sync_parent_folder(const fs::path& file) {
  const fs::path parent = file.parent_path();
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = sync_to_disk(fd);
  ::close(fd);
  return e;
}

void log_unflushed_folder(const fs::path& file, int error_number) {
  log_error(fmt::format("dosya yazıldı ama klasörü diske işlenemedi ({}): {}", file.string(),
                        system_errno_text(error_number)));
}

Result<FileId> write_pieces_via(const fs::path& tmp, const fs::path& target, std::span<const std::string_view> pieces,
                                bool sync, RenameFn rename_file) {
  if (!rename_file) rename_file = &::rename;
  auto failed = [&](int e) {
    ::unlink(tmp.c_str());
    return fail(file_error_text(e, target));
  };
  // The temporary is made afresh: whatever an earlier write left under its
  // name (a file, a link) is removed, never written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(file_error_text(errno, target));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(file_error_text(errno, target));
  struct stat st {};
  // The descriptor is closed whatever failed: an open one would hold the
  // deleted temporary's blocks until the program ends.
  int e = write_all(fd, pieces);
  if (e == 0 && sync) e = sync_to_disk(fd);
  if (e == 0 && ::fstat(fd, &st) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return failed(e);
  if (rename_file(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  // The new file stands under its name from here on, so the write is done
  // whatever follows. Its name lives in the folder's own blocks: until they
  // are on the disk too, a power cut can bring the old file back, which only
  // the log can tell.
  if (sync)
    if (const int flushed = sync_parent_folder(target)) log_unflushed_folder(target, flushed);
  return file_id_of(st);
}

Result<void> write_file_via(const fs::path& tmp, const fs::path& target, std::string_view contents, bool sync,
                            RenameFn rename_file) {
  const std::string_view pieces[] = {contents};
  auto written = write_pieces_via(tmp, target, pieces, sync, std::move(rename_file));
  if (!written) return fail(written.error());
  return {};
}

FileTime file_time_of(const struct ::timespec& t) {
  return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)};
}

std::optional<std::int64_t> nanoseconds_since_epoch(const FileTime& t) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(t.seconds, std::int64_t{1'000'000'000}, &out) ||
      __builtin_add_overflow(out, t.nanoseconds, &out))
    return std::nullopt;
  return out;
}

FileId file_id_of(const struct ::stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_size), file_time_of(st.st_mtim)};
}

std::optional<FileId> regular_file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_id_of(st);
}

std::string temporary_suffix() {
  static std::atomic<unsigned> counter{0};
  return fmt::format(".{}.{}.tmp", run_owner_text(this_run()), counter++);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view contents) {
  fs::path tmp = target;
  tmp += temporary_suffix();
  return write_file_via(tmp, target, contents, true);
}

namespace {

// Who wrote "<name>.<owner>.<n>.tmp": the run (`temporary_suffix`), or the
// process id alone in the names of earlier versions.
struct TemporaryOwner {
  std::optional<RunOwner> run;
  long pid = 0;
};

std::optional<TemporaryOwner> temporary_owner(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  // The part after the last dot, taken off `s`.
  auto last_part = [](std::string_view& s) -> std::optional<std::string_view> {
    const auto dot = s.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == s.size()) return std::nullopt;
    const std::string_view part = s.substr(dot + 1);
    s = s.substr(0, dot);
    return part;
  };
  auto digits = [](std::string_view s) -> std::optional<long> {
    long v = 0;
    for (char c : s) {
      if (c < '0' || c > '9' || v > 100000000) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto counter = last_part(name);
  if (!counter || !digits(*counter)) return std::nullopt;
  auto owner = last_part(name);
  if (!owner || name.empty()) return std::nullopt;
  if (auto run = parse_run_owner(*owner)) return TemporaryOwner{std::move(run), run->pid};
  if (auto pid = digits(*owner)) return TemporaryOwner{std::nullopt, *pid};
  return std::nullopt;
}

}  // namespace

void remove_stale_temporaries(std::string_view folder_below_data_root) {
  auto folder = DataFolder::open(data_root(), {folder_below_data_root});
  if (!folder) return;
  for (const auto& e : folder->list()) {
    auto owner = temporary_owner(e.name);
    if (!e.regular || !owner) continue;
    const RunState state = owner->run ? run_state(*owner->run) : process_state(owner->pid, e.modified);
    if (state == RunState::ended && folder->remove_file(e.name))
      log_info(fmt::format("yarım kalmış geçici dosya silindi: {}", lossy_utf8(e.name)));
    else if (state == RunState::unknown)
      log_info(fmt::format("geçici dosya başka bir bilgisayardaki bir kopyanın, bırakıldı: {}", lossy_utf8(e.name)));
    else if (owner->run && look_at_run(*owner->run) == RunSight::unseen)
      log_info(fmt::format("geçici dosya bu bilgisayarda buradan görünmeyen (başka bir süreç ad alanındaki) bir "
                           "kopyanın, bırakıldı: {}",
                           lossy_utf8(e.name)));
  }
}

// ---- log ----

std::string capped_log_message(std::string_view message, std::size_t max_bytes) {
  if (message.size() <= max_bytes) return std::string(message);
  std::size_t cut = max_bytes;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} … [{} bayt kısaltıldı]", message.substr(0, cut), message.size() - cut);
}

namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

// "app-<date>.log" and its older parts "app-<date>.1.log" … ".<kept>.log".
fs::path log_part(const fs::path& folder, const std::string& date, int part) {
  return folder / (part == 0 ? fmt::format("app-{}.log", date) : fmt::format("app-{}.{}.log", date, part));
}

// The day's file, not followed when it is a link, never blocking (a FIFO
// without a reader is not waited for); only a regular file is written.
int open_log_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void write_log_line_at(UtcTime now, std::string_view level, std::string_view message, const LogLimits& limits) {
  std::string line =
      fmt::format("{} [{}] {}\n", utc_stamp_seconds(now), level, capped_log_message(message, limits.message_bytes));
  const fs::path folder = logs_dir();
  const std::string date = utc_date(now);
  const fs::path file = log_part(folder, date, 0);
  // One writer at a time in this process, so a roll-over never loses a line
  // written beside it.
  std::lock_guard lock(log_mutex());
  int fd = open_log_file(file);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) + line.size() > limits.file_bytes) {
    // The full file becomes part 1, part 1 part 2 and so on; the oldest
    // part beyond `kept` is replaced.
    ::close(fd);
    for (int part = limits.kept_parts; part >= 1; --part) {
      if (part == limits.kept_parts) {
        (void)::unlink(log_part(folder, date, part).c_str());
        continue;
      }
      (void)::rename(log_part(folder, date, part).c_str(), log_part(folder, date, part + 1).c_str());
    }
    if (limits.kept_parts > 0) (void)::rename(file.c_str(), log_part(folder, date, 1).c_str());
    else (void)::unlink(file.c_str());
    fd = open_log_file(file);
    if (fd < 0) return;
  }
  // One write per line, so lines from several threads never interleave;
  // a whole line or none.
  (void)append_whole_line(fd, line);
  ::close(fd);
}

void write_log_line(std::string_view level, std::string_view message) {
  write_log_line_at(utc_now(), level, message);
}

}  // namespace tarn

// ---- commands ----

#include "core/dispatcher.hpp"
#include "core/safe_name.hpp"

#include <cmath>

namespace tarn {

bool is_cache_limit_gb(double gb) {
  return std::isfinite(gb) && gb >= kMinCacheLimitGb && gb <= kMaxCacheLimitGb && std::floor(gb) == gb;
}

void register_settings_commands(Dispatcher& d) {
  d.attach("get_settings", [](CallContext&, const Args&) -> CommandResult { return record::encode(load_settings()); });
  d.attach("set_settings", [](CallContext&, const Args& args) -> CommandResult {
    auto brand = args.opt_text("selectedBrand");
    auto limit = args.opt_number("cacheLimitGb");
    if (brand && !is_brand_slug(*brand)) return fail(std::string(kBadBrandSettingText));
    if (limit && !is_cache_limit_gb(*limit)) return fail(std::string(kBadCacheLimitText));
    auto saved = modify_settings([&](Settings& s) {
      if (brand) s.selected_brand = *brand;
      if (limit) s.cache_limit_gb = *limit;
    });
    if (!saved) return fail(saved.error());
    return nullptr;
  });
}

}  // namespace tarn

#include "core/app_handle.hpp"

namespace tarn {

void extend_asset_scope(AppHandle& handle) {
  fs::path root = cache_root();
  if (auto r = handle.allow_asset_dir(root); !r)
    log_error(fmt::format("asset kapsamı genişletilemedi ({}): {}", root.string(), r.error()));
}

}  // namespace tarn
