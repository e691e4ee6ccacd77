#include "cache/cache.hpp"

#include "backend/backend.hpp"
#include "backend/curl_handle.hpp"
#include "backend/network_failure.hpp"
#include "core/app_handle.hpp"
#include "core/paths.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tarn {


std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part";
  return p;
}

// ---- one download per target ----------------------------------------------------

namespace {

std::string path_key(const std::filesystem::path& p) { return p.lexically_normal().string(); }

struct InFlight {
  std::mutex mutex;
  std::condition_variable freed;
  std::set<std::string> targets;
};

InFlight& in_flight() {
  static InFlight registry;
  return registry;
}

}  // namespace

DownloadLease::DownloadLease(std::filesystem::path target) : target_(std::move(target)) {
  auto& r = in_flight();
  const std::string key = path_key(target_);
  std::unique_lock lock(r.mutex);
  while (r.targets.contains(key)) {
    waited_ = true;
    r.freed.wait(lock);
  }
  r.targets.insert(key);
}

DownloadLease::~DownloadLease() {
  auto& r = in_flight();
  {
    std::lock_guard lock(r.mutex);
    r.targets.erase(path_key(target_));
  }
  r.freed.notify_all();
}

bool download_in_flight(const std::filesystem::path& path) {
  std::string key = path_key(path);
  auto& r = in_flight();
  std::lock_guard lock(r.mutex);
  if (r.targets.contains(key)) return true;
  if (key.ends_with(".part")) return r.targets.contains(key.substr(0, key.size() - 5));
  return false;
}

namespace {

std::string errno_text(int e) { return system_error_text(std::error_code(e, std::generic_category())); }

std::optional<long long> parse_decimal(std::string_view s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The first byte position of "bytes START-END/SIZE".
std::optional<long long> content_range_start(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_decimal(value.substr(0, dash));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// One attempt of the transfer and what it met.
struct Attempt {
  CURL* curl = nullptr;
  const std::filesystem::path* side = nullptr;
  long long offset = 0;  // the side file's size when the attempt began
  AppHandle* events = nullptr;
  std::string label;
  std::optional<std::uint64_t> max_bytes;  // the most the whole file may hold

  std::vector<std::pair<std::string, std::string>> headers;  // of the last reply head
  bool head_done = false;
  bool decided = false;
  int fd = -1;
  long long received = 0;
  std::optional<long long> total;

  // What ended the attempt early, if anything.
  int refused_status = 0;           // status outside 2xx
  bool restart = false;             // a range that does not continue the side file
  std::optional<std::string> open_error;
  bool write_failed = false;
  bool oversize = false;            // more than max_bytes announced or sent

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }

  long status() const {
    long s = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &s);
    return s;
  }

  // Called once the reply head is known, before any body byte is kept.
  // False ends the transfer.
  bool decide() {
    decided = true;
    const long s = status();
    if (s < 200 || s > 299) {
      refused_status = static_cast<int>(s);
      return false;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (s == 206) {
      auto start = header("content-range").and_then([](const std::string& v) { return content_range_start(v); });
      if (!start || *start != offset) {
        restart = true;
        return false;
      }
      flags |= O_APPEND;
      received = offset;
    } else {
      flags |= O_TRUNC;
      received = 0;
    }
    if (auto length = header("content-length").and_then([](const std::string& v) { return parse_decimal(trim(v)); });
        length && !header("transfer-encoding"))
      total = received + *length;
    if (max_bytes && total && static_cast<std::uint64_t>(*total) > *max_bytes) {
      oversize = true;
      return false;
    }
    fd = ::open(side->c_str(), flags, 0644);
    if (fd < 0) {
      open_error = errno_text(errno);
      return false;
    }
    return true;
  }

  bool write_chunk(const char* data, std::size_t len) {
    if (max_bytes && static_cast<std::uint64_t>(received) + len > *max_bytes) {
      oversize = true;
      return false;
    }
    if (write_all(fd, std::string_view(data, len)) != 0) {
      write_failed = true;
      return false;
    }
    received += static_cast<long long>(len);
    if (events) {
      OJson payload = OJson::object();  // members in ascending key order
      payload["received"] = received;
      payload["sku"] = label;
      payload["total"] = total ? OJson(*total) : OJson(nullptr);
      (void)emit_event(*events, "download-progress", payload);
    }
    return true;
  }

  void close_fd() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    a->headers.clear();
    a->head_done = false;
    return len;
  }
  if (trim(line).empty()) {
    a->head_done = true;
    return len;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    a->headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  if (!a->decided && !a->decide()) return 0;
  if (a->fd < 0) return 0;
  return a->write_chunk(data, len) ? len : 0;
}

long long file_size_or_zero(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

}  // namespace

namespace {

Result<void> download_leased(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                             std::string_view label, const DownloadLimits& limits) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(system_error_text(ec));
  }
  const std::filesystem::path side = part_path(target);
  note_cache_file(target);
  long long offset = file_size_or_zero(side);
  // A second attempt only follows a reply whose range did not continue the
  // side file; it asks for the whole file.
  for (int round = 0; round < 2; ++round) {
    char errbuf[CURL_ERROR_SIZE] = {0};
    CurlHandle curl = new_curl_handle(url, errbuf, 5L, limits.connect);
    if (!curl) return fail(network_error_text("the HTTP client could not be created"));
    Attempt a;
    a.curl = curl.get();
    a.side = &side;
    a.offset = offset;
    a.events = events;
    a.label = std::string(label);
    a.max_bytes = limits.max_bytes;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall.count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
    // Larger reads than libcurl's 16 KiB: a fast link then costs a quarter
    // of the receive and write calls, and a progress event per 256 KiB.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    const std::string range = fmt::format("{}-", offset);
    if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // sends "Range: bytes=N-"

    const CURLcode code = curl_easy_perform(h);
    // An empty body never reached the write callback: decide now.
    if (code == CURLE_OK && !a.decided) (void)a.decide();
    a.close_fd();

    if (a.restart) {
      std::filesystem::remove(side, ec);
      offset = 0;
      continue;
    }
    if (a.refused_status) {
      if (a.refused_status == 416) std::filesystem::remove(side, ec);
      return fail(fmt::format("indirme başarısız ({})", status_text(a.refused_status)));
    }
    if (a.open_error) return fail(*a.open_error);
    if (a.oversize) {
      // Nothing of it is kept: a next attempt starts again from zero.
      std::filesystem::remove(side, ec);
      return fail(std::string(kOversizeDownloadText));
    }
    if (a.write_failed) {
      std::filesystem::remove(side, ec);
      return fail("disk yazma hatası");
    }
    if (code != CURLE_OK) {
      std::string what = curl_easy_strerror(code);
      if (*errbuf && what != errbuf) what += std::string(": ") + errbuf;
      long redirects = 0;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
      const std::string words = transport_failure_words(code, what, "GET", url, a.head_done, false, redirects > 0);
      if (!a.head_done) return fail(network_error_text(words));
      return fail(fmt::format("indirme kesildi: {}", words));
    }
    std::filesystem::rename(side, target, ec);
    if (ec) return fail(system_error_text(ec));
    return {};
  }
  return fail(fmt::format("indirme başarısız ({})", "206 Partial Content"));
}

}  // namespace

Result<void> download_resumable(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits) {
  DownloadLease lease(target);
  std::error_code ec;
  if (lease.waited() && std::filesystem::exists(target, ec)) return {};
  return download_leased(url, lease.target(), events, label, limits);
}

Result<void> download_resumable(const DownloadLease& lease, const std::string& url, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits) {
  return download_leased(url, lease.target(), events, label, limits);
}

}  // namespace tarn

// ---- what the cache wrote ------------------------------------------------------

#include "core/dispatcher.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <unordered_map>

namespace tarn {

namespace {

fs::path cache_files_path() { return data_root() / "cache-files.jsonl"; }

constexpr std::size_t kMaxNotedPath = 4096;  // PATH_MAX

// The list of each data root, loaded once and then kept in step with every
// append and rewrite (only this process writes it).
struct NotedFiles {
  std::mutex mutex;
  std::unordered_map<std::string, std::unordered_set<std::string>> by_list;
};

NotedFiles& noted_files() {
  static NotedFiles n;
  return n;
}

std::unordered_set<std::string>& loaded_list(NotedFiles& n, const fs::path& list) {
  auto [it, fresh] = n.by_list.try_emplace(list.string());
  if (!fresh) return it->second;
  std::ifstream in(list, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = parse_json_strict(line);
    if (parsed && parsed->is_string()) it->second.insert(parsed->get<std::string>());
  }
  return it->second;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

void note_cache_file(const fs::path& target) {
  const std::string key = path_key(target);
  // A name that is not UTF-8 text cannot be listed; such a file is then
  // never deleted by clearing or eviction. Nor is a path longer than any
  // the file system can hold (no such file can be written).
  if (!is_valid_utf8(key) || key.size() > kMaxNotedPath) return;
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  auto& set = loaded_list(n, list);
  if (set.contains(key)) return;
  const std::string line = to_text(OJson(key)) + "\n";
  int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (ok) set.insert(key);
}

std::unordered_set<std::string> cache_file_set() {
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  return loaded_list(n, list);
}

bool is_cache_written(const std::unordered_set<std::string>& noted, const fs::path& path) {
  std::string key = path_key(path);
  if (noted.contains(key)) return true;
  return key.ends_with(".part") && noted.contains(key.substr(0, key.size() - 5));
}

void prune_cache_files() {
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  auto& set = loaded_list(n, list);
  std::unordered_set<std::string> kept;
  std::string text;
  for (const auto& key : set) {
    if (!exists_no_follow(key) && !exists_no_follow(key + ".part")) continue;
    kept.insert(key);
    text += to_text(OJson(key));
    text += '\n';
  }
  if (kept.size() == set.size()) return;
  if (write_file_atomic(list, text)) set = std::move(kept);
}

Result<bool> delete_cache_file(const std::unordered_set<std::string>& noted, const fs::path& path) {
  if (!is_cache_written(noted, path) || download_in_flight(path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) return fail(errno_text(errno));
  return true;
}

namespace {
// Removes the empty folders from `deepest` up to `top`; `top` itself only
// when `including_top`.
void remove_empty_folders(const fs::path& deepest, const fs::path& top, bool including_top) {
  for (fs::path dir = deepest; dir.has_parent_path(); dir = dir.parent_path()) {
    if (dir == top && !including_top) break;
    std::error_code e;
    if (!fs::is_empty(dir, e) || e || !fs::remove(dir, e)) break;
    if (dir == top) break;
  }
}
}  // namespace

int delete_cache_folder(const std::unordered_set<std::string>& noted, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
  std::vector<CacheFile> files;
  collect_cache_files(folder, files);
  int count = 0;
  std::set<fs::path> emptied{folder};
  for (const auto& f : files)
    if (auto d = delete_cache_file(noted, f.path); d && *d) {
      ++count;
      emptied.insert(f.path.parent_path());
    }
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) remove_empty_folders(*it, folder, true);
  return count;
}

// ---- limit -------------------------------------------------------------------------

std::optional<std::uint64_t> declared_size_bound(const std::optional<double>& size_mb) {
  if (!size_mb || !std::isfinite(*size_mb) || *size_mb < 0) return std::nullopt;
  constexpr double kMiB = 1048576.0;
  constexpr double kSlack = 32 * kMiB;
  const double bound = *size_mb * kMiB * 3 + kSlack;
  if (bound >= 9.0e18) return std::nullopt;  // no file is that large
  return static_cast<std::uint64_t>(bound);
}

std::uint64_t cache_limit_bytes(const std::optional<double>& limit_gb) {
  if (!limit_gb) return 21474836480ULL;
  const double bytes = *limit_gb * 1024.0 * 1024.0 * 1024.0;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t cache_limit_bytes() { return cache_limit_bytes(load_settings().cache_limit_gb); }

// ---- walking -----------------------------------------------------------------------

void collect_cache_files(const fs::path& folder, std::vector<CacheFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    const auto status = it->symlink_status(e);
    if (e) continue;
    if (fs::is_directory(status)) {
      collect_cache_files(it->path(), out);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const auto size = it->file_size(e);
    if (e) continue;
    const auto modified = it->last_write_time(e);
    if (e) continue;
    out.push_back({it->path(), static_cast<std::uint64_t>(size), modified});
  }
}

// ---- eviction ----------------------------------------------------------------------

void evict_models_lru(const std::optional<fs::path>& keep) {
  const std::uint64_t limit = cache_limit_bytes();
  std::vector<CacheFile> all;
  collect_cache_files(models_dir(), all);
  const auto noted = cache_file_set();
  std::vector<CacheFile> files;
  std::uint64_t total = 0;
  for (auto& f : all) {
    if (!is_cache_written(noted, f.path)) continue;
    total += f.size;
    files.push_back(std::move(f));
  }
  if (files.empty() || total <= limit) return;
  std::stable_sort(files.begin(), files.end(),
                   [](const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });
  const std::string keep_key = keep ? path_key(*keep) : std::string();
  std::uint64_t excess = total - limit;
  bool deleted = false;
  for (const auto& f : files) {
    if (excess == 0) break;
    if (keep && path_key(f.path) == keep_key) continue;
    if (auto d = delete_cache_file(noted, f.path); !d || !*d) continue;
    deleted = true;
    log_info(fmt::format("önbellek LRU silme: {}", f.path.string()));
    excess -= std::min(excess, f.size);
  }
  if (deleted) prune_cache_files();
}

// ---- statistics --------------------------------------------------------------------

namespace {

std::string extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

OJson cache_stats_json() {
  std::vector<CacheFile> files;
  collect_cache_files(cache_root(), files);
  std::uint64_t total = 0, models = 0, thumbs = 0;
  for (const auto& f : files) {
    total += f.size;
    const std::string ext = extension_of(f.path);
    if (ext == "max" || ext == "skp") ++models;
    const std::string low = lower(ext);
    if (low == "jpg" || low == "png" || low == "webp" || low == "jpeg") ++thumbs;
  }
  OJson reply = OJson::object();
  reply["total_bytes"] = total;
  reply["model_count"] = models;
  reply["thumb_count"] = thumbs;
  reply["limit_bytes"] = cache_limit_bytes();
  return reply;
}

// ---- clearing ----------------------------------------------------------------------

Result<void> clear_cache() {
  const fs::path root = cache_root();
  const auto noted = cache_file_set();
  for (const char* name : {"models", "images", "thumbs", "textures"}) {
    const fs::path folder = root / name;
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) continue;
    std::vector<CacheFile> files;
    collect_cache_files(folder, files);
    std::set<fs::path> emptied;
    for (const auto& f : files) {
      auto deleted = delete_cache_file(noted, f.path);
      if (!deleted) return fail(deleted.error());
      if (*deleted) emptied.insert(f.path.parent_path());
    }
    // Folders left empty by the deletions go too (deepest first); the
    // folder itself stays.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) remove_empty_folders(*it, folder, false);
  }
  prune_cache_files();
  log_info("önbellek temizlendi");
  return {};
}

// ---- the cache folder --------------------------------------------------------------

Result<OJson> set_cache_dir(const std::optional<std::string>& dir, AppHandle* handle) {
  const fs::path previous = cache_root();
  std::optional<std::string> chosen;
  if (dir) {
    std::string trimmed = trim_whitespace(*dir);
    if (!trimmed.empty()) {
      if (!is_absolute_cache_dir(trimmed)) return fail("Klasör yolu tam olmalı");
      // Stored in the settings and prefixed to every cached file's path.
      if (trimmed.size() > kMaxNotedPath) return fail("Klasör yolu çok uzun");
      std::error_code ec;
      fs::create_directories(trimmed, ec);
      if (!ec && !fs::is_directory(trimmed, ec)) ec = std::make_error_code(std::errc::not_a_directory);
      if (ec) return fail(fmt::format("Klasör oluşturulamadı: {}", system_error_text(ec)));
      const fs::path probe = fs::path(trimmed) / ".tarn-write-test";
      int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return fail(fmt::format("Bu klasöre yazılamıyor: {}", errno_text(errno)));
      const bool wrote = ::write(fd, "x", 1) == 1;
      const int write_errno = errno;
      ::close(fd);
      if (!wrote) {
        ::unlink(probe.c_str());
        return fail(fmt::format("Bu klasöre yazılamıyor: {}", errno_text(write_errno)));
      }
      ::unlink(probe.c_str());
      chosen = std::move(trimmed);
    }
  }
  if (auto saved = modify_settings([&](Settings& s) { s.cache_dir = chosen; }); !saved) return fail(saved.error());
  if (auto dirs = ensure_app_dirs(); !dirs) return fail(dirs.error());
  const fs::path now = cache_root();
  if (handle) extend_asset_scope(*handle);
  log_info(fmt::format("indirme konumu: {}", now.string()));
  OJson reply = OJson::object();
  reply["cache_dir"] = lossy_utf8(now.native());
  reply["moved"] = false;
  reply["previous"] = lossy_utf8(previous.native());
  return reply;
}

void register_cache_commands(Dispatcher& d) {
  d.attach("cache_stats", [](CallContext&, const Args&) -> CommandResult { return cache_stats_json(); });
  d.attach("cache_clear", [](CallContext&, const Args&) -> CommandResult {
    if (auto r = clear_cache(); !r) return fail(r.error());
    return nullptr;
  });
  d.attach("set_cache_dir", [](CallContext& ctx, const Args& args) -> CommandResult {
    std::shared_ptr<AppHandle> handle = ctx.handle ? ctx.handle : ctx.state.app_handle.get();
    return set_cache_dir(args.opt_text("dir"), handle.get());
  });
}

}  // namespace tarn
