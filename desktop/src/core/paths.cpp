#include "core/paths.hpp"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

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

std::string system_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string system_errno_text(int error_number) {
  return system_error_text(std::error_code(error_number, std::generic_category()));
}

Result<void> ensure_app_dirs() {
  // Built lazily, one at a time, so the cache root is formed anew for each
  // cache folder and nothing after a failure is attempted.
  const std::function<fs::path()> folders[] = {
      catalog_dir,
      thumbs_dir,
      images_dir,
      models_dir,
      textures_dir,
      logos_dir,
      collection_heroes_dir,
      workspace_dir,
      queue_inbox_dir,
      queue_done_dir,
      queue_processing_dir,
      [] { return sketchup_queue_dir("inbox"); },
      [] { return sketchup_queue_dir("done"); },
      [] { return sketchup_queue_dir("processing"); },
      status_dir,
      logs_dir,
  };
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::path p = folder();
    fs::create_directories(p, ec);
    if (!ec && !fs::is_directory(p, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail(system_error_text(ec));
  }
  return {};
}

// ---- settings ----

Settings load_settings() {
  std::ifstream in(settings_path(), std::ios::binary);
  if (!in) return {};
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = record::decode_text<Settings>(buf.str());
  if (!parsed) return {};
  return *parsed;
}

std::string settings_file_text(const Settings& settings) {
  return record::encode(settings).dump(2, ' ', false, OJson::error_handler_t::replace);
}

Result<void> save_settings(const Settings& settings) {
  fs::path target = settings_path();
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  std::string text = settings_file_text(settings);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(system_error_text(std::error_code(errno, std::generic_category())));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return fail(system_error_text(std::error_code(errno, std::generic_category())));
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

namespace {
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Result<Settings> modify_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  Settings s = load_settings();
  change(s);
  if (auto saved = save_settings(s); !saved) return fail(saved.error());
  return s;
}

Result<void> write_file_via(const fs::path& tmp, const fs::path& target, std::string_view contents, bool sync,
                            RenameFn rename_file) {
  if (!rename_file) rename_file = &::rename;
  auto failed = [&](int e) {
    ::unlink(tmp.c_str());
    return fail(system_error_text(std::error_code(e, std::generic_category())));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(std::error_code(errno, std::generic_category())));
  std::size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    off += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  if (::close(fd) != 0) return failed(errno);
  if (rename_file(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

FileId file_id_of(const struct ::stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<FileId> regular_file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_id_of(st);
}

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes, int* errno_out) {
  auto failed = [&](int e) {
    if (errno_out) *errno_out = e;
    return fail(system_error_text(std::error_code(e, std::generic_category())));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return failed(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return failed(EFBIG);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return failed(e);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return failed(EFBIG);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
  return write_file_via(tmp, target, contents, true);
}

// ---- log ----

void write_log_line_at(UtcTime now, std::string_view level, std::string_view message) {
  std::string line = fmt::format("{} [{}] {}\n", utc_stamp_seconds(now), level, message);
  fs::path file = logs_dir() / fmt::format("app-{}.log", utc_date(now));
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines from several threads never interleave.
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void write_log_line(std::string_view level, std::string_view message) {
  write_log_line_at(utc_now(), level, message);
}

}  // namespace tarn

// ---- commands ----

#include "core/dispatcher.hpp"

namespace tarn {

void register_settings_commands(Dispatcher& d) {
  d.attach("get_settings", [](CallContext&, const Args&) -> CommandResult { return record::encode(load_settings()); });
  d.attach("set_settings", [](CallContext&, const Args& args) -> CommandResult {
    auto brand = args.opt_text("selectedBrand");
    auto limit = args.opt_number("cacheLimitGb");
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
