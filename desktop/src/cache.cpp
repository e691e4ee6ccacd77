/*
 * Fetches a URL into a file through a side file that can be continued later. download_resumable
 * sets up one Attempt per round and hands it to libcurl, whose callbacks fill it: on_header
 * collects the reply head, and the first on_body call runs decide, which opens the side file or
 * refuses the reply before write_chunk stores anything. A callback can only stop libcurl by
 * returning a short count, so the real reason is left in the Attempt's fields and read after the
 * transfer, before libcurl's own code. The side file is closed before it is removed or renamed.
 */
#include "cache.hpp"

#include "backend.hpp"
#include "lib/app_handle.hpp"
#include "paths.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace tarn {

// None of these create their folder; download_resumable makes the target's parent when it needs
// it.
std::filesystem::path thumbs_dir() { return cache_root() / "thumbs"; }
std::filesystem::path images_dir() { return cache_root() / "images"; }
std::filesystem::path models_dir() { return cache_root() / "models"; }
std::filesystem::path textures_dir() { return cache_root() / "textures"; }
std::filesystem::path logos_dir() { return cache_root() / "logos"; }
std::filesystem::path collection_heroes_dir() { return cache_root() / "collection-heroes"; }

// Appending keeps the extension ("a.max" gives "a.max.part") and the folder, so the final rename
// stays within one directory.
std::filesystem::path part_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part";
  return p;
}

namespace {

std::string errno_text(int e) { return system_error_text(std::error_code(e, std::generic_category())); }

// Digits only: a sign, a space or empty text gives nullopt. The limit of 18 digits keeps the sum
// below the long long maximum, so the loop needs no overflow check.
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

// Also strips the line ending libcurl leaves on header lines, so the blank line that closes a head
// becomes empty. The result points into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// One attempt of the transfer and what it met.
struct Attempt {
  // Borrowed, like side: download_resumable owns both for the length of the round.
  CURL* curl = nullptr;
  const std::filesystem::path* side = nullptr;
  long long offset = 0;  // the side file's size when the attempt began
  AppHandle* events = nullptr;
  std::string label;

  std::vector<std::pair<std::string, std::string>> headers;  // of the last reply head
  bool head_done = false;
  bool decided = false;
  int fd = -1;
  // Bytes in the side file, resumed part included; total counts on the same basis.
  long long received = 0;
  std::optional<long long> total;

  // What ended the attempt early, if anything.
  int refused_status = 0;           // status outside 2xx
  bool restart = false;             // a range that does not continue the side file
  std::optional<std::string> open_error;
  bool write_failed = false;

  // Names are stored in lower case, so ask in lower case; the first of several equal names wins.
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
    // Refused before the file is opened, so an error page neither replaces nor extends the bytes
    // already kept.
    if (s < 200 || s > 299) {
      refused_status = static_cast<int>(s);
      return false;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (s == 206) {
      // With 1000 bytes on disk, "bytes 1000-4999/5000" is appended; a missing, unreadable or
      // different start would leave a gap or an overlap, so it asks for a restart.
      auto start = header("content-range").and_then([](const std::string& v) { return content_range_start(v); });
      if (!start || *start != offset) {
        restart = true;
        return false;
      }
      flags |= O_APPEND;
      received = offset;
    } else {
      // Any other 2xx reply carries the file from its beginning, even when a range was asked for,
      // so the old bytes must go.
      flags |= O_TRUNC;
      received = 0;
    }
    // Content-Length covers this reply's body only: 1000 bytes kept plus a length of 4000 gives a
    // total of 5000.
    if (auto length = header("content-length").and_then([](const std::string& v) { return parse_decimal(trim(v)); });
        length && !header("transfer-encoding"))
      total = received + *length;
    fd = ::open(side->c_str(), flags, 0644);
    if (fd < 0) {
      open_error = errno_text(errno);
      return false;
    }
    return true;
  }

  // write may take only part of the data or be interrupted by a signal, hence the loop; received
  // moves on only once the whole chunk is stored.
  bool write_chunk(const char* data, std::size_t len) {
    std::size_t off = 0;
    while (off < len) {
      ssize_t n = ::write(fd, data + off, len - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_failed = true;
        return false;
      }
      off += static_cast<std::size_t>(n);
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

// Following redirects brings several heads; each status line drops the previous one's headers, so
// decide sees those of the final reply.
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
    // Later separates a connection that never answered from a body that was cut off.
    a->head_done = true;
    return len;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    a->headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return len;
}

// Returning 0 for a non-empty chunk makes libcurl end the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  if (!a->decided && !a->decide()) return 0;
  if (a->fd < 0) return 0;
  return a->write_chunk(data, len) ? len : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// A file that cannot be examined counts as absent, which leads to a request for the whole file.
long long file_size_or_zero(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

}  // namespace

Result<void> download_resumable(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(system_error_text(ec));
  }
  const std::filesystem::path side = part_path(target);
  long long offset = file_size_or_zero(side);
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // A second attempt only follows a reply whose range did not continue the
  // side file; it asks for the whole file.
  for (int round = 0; round < 2; ++round) {
    // A fresh handle and Attempt each round, so the first round's range and flags do not carry
    // over.
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail(network_error_text("the HTTP client could not be created"));
    Attempt a;
    a.curl = curl.get();
    a.side = &side;
    a.offset = offset;
    a.events = events;
    a.label = std::string(label);
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps a redirect from leading to another scheme, such as file.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Zero would switch libcurl's stall check off, hence the minimum of one second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall.count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
    const std::string range = fmt::format("{}-", offset);
    // Without an offset no range is sent, so the server answers with the whole file.
    if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // sends "Range: bytes=N-"

    const CURLcode code = curl_easy_perform(h);
    // An empty body never reached the write callback: decide now.
    if (code == CURLE_OK && !a.decided) (void)a.decide();
    a.close_fd();

    // Checked ahead of code, which reports just a write error when decide has stopped the
    // transfer.
    if (a.restart) {
      std::filesystem::remove(side, ec);
      offset = 0;
      continue;
    }
    if (a.refused_status) {
      // The server has nothing from this offset on; keeping the side file would repeat the same
      // request next time.
      if (a.refused_status == 416) std::filesystem::remove(side, ec);
      return fail(fmt::format("indirme başarısız ({})", status_text(a.refused_status)));
    }
    if (a.open_error) return fail(*a.open_error);
    if (a.write_failed) {
      std::filesystem::remove(side, ec);
      return fail("disk yazma hatası");
    }
    if (code != CURLE_OK) {
      std::string what = curl_easy_strerror(code);
      if (*errbuf && what != errbuf) what += std::string(": ") + errbuf;
      while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
      // Once a head has arrived, the side file stays and its size becomes the next call's offset.
      if (!a.head_done) return fail(network_error_text(what));
      return fail(fmt::format("indirme kesildi: {}", what));
    }
    // Replaces an existing target in one step, so a reader finds the old file or the complete new
    // one.
    std::filesystem::rename(side, target, ec);
    if (ec) return fail(system_error_text(ec));
    return {};
  }
  // Reached when the second round's range did not fit either.
  return fail(fmt::format("indirme başarısız ({})", "206 Partial Content"));
}

}  // namespace tarn
