#include "cache/cache.hpp"

#include "backend/backend.hpp"
#include "backend/curl_handle.hpp"
#include "backend/network_failure.hpp"
#include "backend/web_page_answer.hpp"
#include "cache/file_check.hpp"
#include "core/app_handle.hpp"
#include "core/paths.hpp"
#include "core/whole_lines.hpp"
#include "hosts/queue.hpp"

#include <curl/curl.h>
#include <zlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

std::filesystem::path part_origin_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p += ".part.origin";
  return p;
}

bool cache_file_usable(const std::filesystem::path& file, const DownloadLimits& limits) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return false;
  const auto verdict = check_cache_file(file, cache_file_kind(file), SizeRange{limits.min_bytes, limits.max_bytes});
  if (verdict == FileVerdict::ok) return true;
  log_error(fmt::format("önbellekteki dosya kullanılmadı ({}): {}", verdict_log_text(verdict), file.string()));
  return false;
}

// ---- one download per target ----------------------------------------------------

namespace {

std::string path_key(const std::filesystem::path& p) { return p.lexically_normal().string(); }
// A folder's path as text, without a separator at its end.
std::string folder_key_of(const std::filesystem::path& folder) {
  std::string key = path_key(folder);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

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
  if (key.ends_with(".part.origin")) return r.targets.contains(key.substr(0, key.size() - 12));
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

// "bytes START-END/SIZE" (SIZE "*" when the server does not say).
struct ContentRange {
  long long start = 0;
  long long end = 0;
  std::optional<long long> size;
};
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto start = parse_decimal(value.substr(0, dash));
  auto end = parse_decimal(value.substr(dash + 1, slash - dash - 1));
  if (!start || !end || *end < *start) return std::nullopt;
  ContentRange r{*start, *end, std::nullopt};
  if (value.substr(slash + 1) != "*") {
    r.size = parse_decimal(value.substr(slash + 1));
    if (!r.size || *r.size <= *end) return std::nullopt;
  }
  return r;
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

// What the answer that began a side file said of its file. Only a strong
// ETag (never "W/…", which promises no identical bytes) or a Last-Modified
// can tell the rest of that same file from another's.
struct PartOrigin {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<long long> size;  // the whole file's, where the answer stated it

  std::optional<std::string> strong_etag() const {
    if (etag && etag->starts_with('"')) return etag;
    return std::nullopt;
  }
  bool usable() const { return strong_etag() || last_modified; }
  // The value of If-Range: the ETag, else the date.
  std::optional<std::string> if_range() const { return strong_etag() ? strong_etag() : last_modified; }
};

std::optional<PartOrigin> read_part_origin(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fd);
  text.resize(got);
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  PartOrigin o;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  o.etag = text_of("etag");
  o.last_modified = text_of("last_modified");
  if (auto it = parsed->find("size"); it != parsed->end() && it->is_number_integer()) o.size = it->get<long long>();
  if (!o.usable()) return std::nullopt;
  return o;
}

// Written once the side file has been emptied for a new file and before a
// byte of it is kept; a note cut short reads as none (the side file then
// starts again).
void write_part_origin(const std::filesystem::path& file, const PartOrigin& o) {
  if (!o.usable()) return;
  OJson j = OJson::object();
  if (o.etag) j["etag"] = *o.etag;
  if (o.last_modified) j["last_modified"] = *o.last_modified;
  if (o.size) j["size"] = *o.size;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const bool wrote = write_all(fd, to_text(j)) == 0;
  ::close(fd);
  if (!wrote) ::unlink(file.c_str());
}

// One attempt of the transfer and what it met.
struct Attempt {
  CURL* curl = nullptr;
  const std::filesystem::path* side = nullptr;
  const std::filesystem::path* origin_file = nullptr;
  long long offset = 0;  // the side file's size when the attempt began (a range was asked when above 0)
  // What began the side file (when a resume was asked).
  std::optional<PartOrigin> origin;
  AppHandle* events = nullptr;
  std::string label;
  std::optional<std::uint64_t> max_bytes;  // the most the whole file may hold
  std::optional<std::uint64_t> min_bytes;  // the fewest
  CacheFileKind kind = CacheFileKind::other;

  std::vector<std::pair<std::string, std::string>> headers;  // of the last reply head
  bool head_done = false;
  bool decided = false;
  int fd = -1;
  long long received = 0;
  std::optional<long long> total;
  // The whole file's size as a range answer states it: a body that ends
  // before it (a Content-Length cut short on the way) leaves the file short.
  std::optional<long long> whole_size;
  // A body that starts the file: its first bytes are held until they show
  // whether it is the file, and only then is the side file emptied.
  bool sniffing = false;
  std::string head;
  // A body compressed on the way (gzip or deflate) is decoded here, not by
  // libcurl, so that one whose compressed stream did not reach its end is
  // known to be cut even when its stated length matched the cut.
  std::unique_ptr<z_stream, void (*)(z_stream*)> inflater{nullptr, [](z_stream* z) {
                                                             inflateEnd(z);
                                                             delete z;
                                                           }};
  bool stream_ended = false;
  std::string decoded;                          // the decoder's output buffer
  std::optional<std::string> unknown_encoding;  // an encoding this routine does not decode

  // What ended the attempt early, if anything.
  int refused_status = 0;           // status outside 2xx
  bool restart = false;             // an answer that does not continue the side file
  bool other_file = false;          // a range of another file than the side file's
  std::optional<FileVerdict> refused;  // not the file asked for; nothing of it written
  bool garbled = false;                // a compressed body that does not decode
  std::optional<std::string> open_error;
  int write_errno = 0;              // a chunk that could not be written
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
    if (auto type = header("content-type"); type && is_web_page_type(*type)) {
      refused = FileVerdict::web_page;
      return false;
    }
    const bool ranged = offset > 0;
    if (s == 206) {
      // Only the rest of the side file, to the file's end, continues it.
      auto range = header("content-range").and_then([](const std::string& v) { return parse_content_range(v); });
      if (!range || range->start != offset || (range->size && range->end + 1 != *range->size)) {
        restart = true;
        return false;
      }
      // The rest of the side file's own file only: a server that did not
      // honour If-Range would send the rest of a file replaced since.
      if (offset > 0 && !same_file(range->size)) {
        other_file = true;
        restart = true;
        return false;
      }
      whole_size = range->size;
    } else if (ranged) {
      // A range was asked and the answer is not one: whatever it is, it is
      // taken only when asked for as the whole file.
      restart = true;
      return false;
    }
    received = s == 206 ? offset : 0;
    // A compressed body (a proxy may compress unasked) states the length of
    // its compressed bytes, not of the file.
    const auto encoding = header("content-encoding");
    const std::string coding = encoding ? lower(trim(*encoding)) : std::string();
    const bool encoded = !coding.empty() && coding != "identity";
    if (encoded) {
      if (coding != "gzip" && coding != "x-gzip" && coding != "deflate") {
        unknown_encoding = coding;
        refused = FileVerdict::wrong_kind;
        return false;
      }
      inflater.reset(new z_stream{});
      // 32 more window bits: a gzip or a zlib header, whichever comes.
      if (inflateInit2(inflater.get(), 15 + 32) != Z_OK) {
        delete inflater.release();
        garbled = true;
        return false;
      }
    }
    if (auto length = header("content-length").and_then([](const std::string& v) { return parse_decimal(trim(v)); });
        length && !header("transfer-encoding") && !encoded)
      total = received + *length;
    if (max_bytes && total && static_cast<std::uint64_t>(*total) > *max_bytes) {
      oversize = true;
      return false;
    }
    if (min_bytes && total && static_cast<std::uint64_t>(*total) < *min_bytes) {
      refused = FileVerdict::too_small;
      return false;
    }
    if (s == 206 && offset > 0) return open_side(O_APPEND);
    sniffing = true;
    return true;
  }

  // Whether this answer names the file the side file began with.
  bool same_file(const std::optional<long long>& size) const {
    if (!origin) return false;
    if (origin->size && size && *origin->size != *size) return false;
    if (auto etag = origin->strong_etag()) return header("etag") == etag;
    return header("last-modified") == origin->last_modified;
  }

  // What this answer says of the file it begins.
  PartOrigin answer_origin() const {
    PartOrigin o{header("etag"), header("last-modified"), whole_size ? whole_size : total};
    return o;
  }

  bool open_side(int mode) {
    fd = ::open(side->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd < 0) {
      open_error = errno_text(errno);
      return false;
    }
    return true;
  }

  // Takes the held first bytes for the file when they are of its kind
  // (`whole`: they are all of it): the side file starts anew with them.
  bool begin_file(bool whole) {
    sniffing = false;
    if (auto verdict = check_file_head(kind, head, whole); verdict != FileVerdict::ok) {
      refused = verdict;
      return false;
    }
    // The origin of the bytes the side file held goes first, so that a side
    // file is never paired with another file's origin.
    ::unlink(origin_file->c_str());
    if (!open_side(O_TRUNC)) return false;
    write_part_origin(*origin_file, answer_origin());
    std::string first = std::move(head);
    head.clear();
    return first.empty() || write_chunk(first.data(), first.size());
  }

  bool write_chunk(const char* data, std::size_t len) {
    if (max_bytes && static_cast<std::uint64_t>(received) + len > *max_bytes) {
      oversize = true;
      return false;
    }
    if (int e = write_all(fd, std::string_view(data, len)); e != 0) {
      write_errno = e;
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

  // Whether the transfer itself shows that the body ended whole: a range
  // answer's whole size (held against what arrived), a length libcurl held
  // the body to, the end of a chunked or a compressed stream, or HTTP/2's
  // framing. A body that ends where the connection closed shows nothing.
  bool transfer_framed() const {
    if (whole_size || total || header("transfer-encoding") || (inflater && stream_ended)) return true;
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    return version >= CURL_HTTP_VERSION_2_0;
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

// Bytes of the file (decoded, where the body was compressed).
bool take_file_bytes(Attempt* a, const char* data, std::size_t len) {
  if (a->sniffing) {
    a->head.append(data, len);
    if (a->head.size() < kFileHeadBytes) return true;
    return a->begin_file(false);
  }
  if (a->fd < 0) return false;
  return a->write_chunk(data, len);
}

// Decodes a compressed piece of the body; a gzip answer of several members
// goes on with the next. False ends the transfer.
bool inflate_piece(Attempt* a, const char* data, std::size_t len) {
  z_stream* z = a->inflater.get();
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z->avail_in = static_cast<uInt>(len);
  std::string& out = a->decoded;
  if (out.empty()) out.resize(256 * 1024);
  for (;;) {
    if (a->stream_ended) {
      if (z->avail_in == 0) return true;
      // Bytes after the end of a member: the next member begins.
      if (inflateReset(z) != Z_OK) break;
      a->stream_ended = false;
    }
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    const std::size_t made = out.size() - z->avail_out;
    if (made > 0 && !take_file_bytes(a, out.data(), made)) return false;
    if (rc == Z_STREAM_END) {
      a->stream_ended = true;
      continue;
    }
    // All taken and nothing held back, or nothing more to be had from it.
    if ((z->avail_in == 0 && z->avail_out != 0) || (rc == Z_BUF_ERROR && made == 0)) return true;
  }
  a->garbled = true;
  return false;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  if (!a->decided && !a->decide()) return 0;
  if (a->inflater) return inflate_piece(a, data, len) ? len : 0;
  return take_file_bytes(a, data, len) ? len : 0;
}

long long file_size_or_zero(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

}  // namespace

namespace {

// A side file and the note of its origin go together.
void remove_side_file(const std::filesystem::path& side, const std::filesystem::path& origin) {
  std::error_code ec;
  std::filesystem::remove(side, ec);
  std::filesystem::remove(origin, ec);
}

// A side file left by an earlier attempt that is not the start of a file of
// its kind (a web page an older version kept, another file) is not resumed;
// nor is one whose origin is not known (one an older version left, one from
// a server that names no version of its files): it stays until a new
// file's first bytes replace it.
long long resumable_offset(const std::filesystem::path& side, const std::filesystem::path& origin_file,
                           CacheFileKind kind, std::optional<PartOrigin>& origin) {
  const long long size = file_size_or_zero(side);
  if (size <= 0) return 0;
  origin = read_part_origin(origin_file);
  if (!origin) {
    log_info(fmt::format("yarım kalan indirmenin hangi dosyadan olduğu bilinmiyor, baştan indiriliyor: {}", side.string()));
    return 0;
  }
  std::string head(kFileHeadBytes, '\0');
  std::size_t got = 0;
  if (int fd = ::open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); fd >= 0) {
    ssize_t n;
    while (got < head.size() && (n = ::read(fd, head.data() + got, head.size() - got)) > 0)
      got += static_cast<std::size_t>(n);
    ::close(fd);
  }
  head.resize(got);
  const auto verdict = check_file_head(kind, head, false);
  if (verdict == FileVerdict::ok) return size;
  log_error(fmt::format("yarım kalan indirme atıldı ({}): {}", verdict_log_text(verdict), side.string()));
  remove_side_file(side, origin_file);
  origin.reset();
  return 0;
}

Result<void> download_leased(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                             std::string_view label, const DownloadLimits& limits) {
  std::error_code ec;
  if (target.has_parent_path()) {
    // With the folder: the cache folder may lie on a disk that is not there.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(file_error_text(ec.value(), target.parent_path()));
  }
  const std::filesystem::path side = part_path(target);
  const std::filesystem::path origin_file = part_origin_path(target);
  if (auto noted = note_cache_file(target); !noted) return fail(noted.error());
  const CacheFileKind kind = cache_file_kind(target);
  std::optional<PartOrigin> origin;
  long long offset = resumable_offset(side, origin_file, kind, origin);
  // A new file is asked for as the range from its first byte: the storage's
  // answer then states the whole file's size, which a body cut under a
  // length that matches the cut does not reach, whatever its kind and size.
  // A server that ignores ranges answers the whole file as before.
  bool whole_size_asked = true;
  // A second attempt only follows a reply that did not continue the side
  // file; it asks for the whole file.
  for (int round = 0; round < 2; ++round) {
    char errbuf[CURL_ERROR_SIZE] = {0};
    CurlHandle curl = new_curl_handle(url, errbuf, 5L, limits.connect);
    if (!curl) return fail(network_error_text("the HTTP client could not be created"));
    Attempt a;
    a.curl = curl.get();
    a.side = &side;
    a.origin_file = &origin_file;
    a.offset = offset;
    if (offset > 0) a.origin = origin;
    a.events = events;
    a.label = std::string(label);
    a.max_bytes = limits.max_bytes;
    a.min_bytes = limits.min_bytes;
    a.kind = kind;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stall.count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
    // Nothing compressed is asked for (a range is of the file's own bytes),
    // but a body compressed on the way is decoded rather than stored as it
    // came: by on_body, which knows whether its compressed stream ended.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Larger reads than libcurl's 16 KiB: a fast link then costs a quarter
    // of the receive and write calls, and a progress event per 256 KiB.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    const std::string range = fmt::format("{}-", offset);
    if (offset > 0 || whole_size_asked) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // sends "Range: bytes=N-"
    // The rest only of the same file: a server whose file changed answers
    // the whole new file instead.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> if_range(nullptr, curl_slist_free_all);
    if (offset > 0 && origin)
      if (auto validator = origin->if_range(); validator && valid_header_value(*validator)) {
        if_range.reset(curl_slist_append(nullptr, ("If-Range: " + *validator).c_str()));
        if (if_range) curl_easy_setopt(h, CURLOPT_HTTPHEADER, if_range.get());
      }

    const CURLcode code = curl_easy_perform(h);
    // An empty body never reached the write callback: decide now; a body
    // shorter than the held head is all there is.
    if (code == CURLE_OK && !a.decided) (void)a.decide();
    // A compressed body whose stream did not end was cut on the way, even
    // when its stated length matched the cut: what it gave is kept for the
    // next attempt, as after any cut.
    const bool stream_cut = code == CURLE_OK && a.inflater && !a.stream_ended && !a.refused && !a.garbled;
    if (code == CURLE_OK && a.sniffing && !stream_cut) (void)a.begin_file(true);
    a.close_fd();

    if (a.refused_status == 416 && offset == 0 && whole_size_asked) {
      // An empty file has no first byte: it is asked for without a range.
      whole_size_asked = false;
      --round;
      continue;
    }
    if (a.restart) {
      // The side file stays until a whole file's first bytes replace it.
      // They are asked for as a range again when the server answered this
      // one as ranges go (the whole file, or the rest of a file replaced
      // since), without one when its range did not read.
      if (a.other_file)
        log_info(fmt::format("yarım kalan indirme sunucuda değişmiş bir dosyanın, baştan indiriliyor: {}", target.string()));
      whole_size_asked = a.other_file || a.status() == 200;
      offset = 0;
      continue;
    }
    if (a.refused_status == 416 && offset > 0) {
      // The server has no byte where the side file ends: an answer before
      // announced more than it sent, or the file changed. When the server
      // says the file is as long as the side file, the side file is the
      // whole file (if it is whole by its kind); else it starts again.
      const auto size = a.header("content-range").and_then([](const std::string& v) -> std::optional<long long> {
        std::string_view t = trim(v);
        if (!t.starts_with("bytes */")) return std::nullopt;
        return parse_decimal(t.substr(8));
      });
      // Every byte of the side file is its origin's (each resume was checked
      // against it); a 416 that names another version does not end it.
      const bool names_version = a.header("etag") || a.header("last-modified");
      if (size && *size == offset && (!names_version || a.same_file(size))) {
        const auto verdict = check_cache_file(side, kind, SizeRange{limits.min_bytes, limits.max_bytes});
        if (verdict != FileVerdict::ok) {
          log_error(fmt::format("indirme reddedildi ({}): {} — sunucudaki dosya {} bayt, hepsi indirilmiş",
                                verdict_log_text(verdict), target.string(), offset));
          remove_side_file(side, origin_file);
          // All of the server's file is here and it does not read as whole:
          // it is not a file of its kind, and fetching it again gives the same.
          return fail(refused_download_text(verdict == FileVerdict::incomplete ? FileVerdict::wrong_kind : verdict));
        }
        std::filesystem::rename(side, target, ec);
        if (ec) return fail(system_error_text(ec));
        std::filesystem::remove(origin_file, ec);
        return {};
      }
      log_info(fmt::format("yarım kalan indirme sunucudaki dosyaya uymadı, baştan indiriliyor: {}", target.string()));
      offset = 0;
      continue;
    }
    if (a.refused_status) {
      if (a.refused_status == 416) remove_side_file(side, origin_file);
      return fail(fmt::format("indirme başarısız ({})", status_text(a.refused_status)));
    }
    if (a.refused) {
      log_error(fmt::format("indirme reddedildi ({}): {} — HTTP {}, Content-Type {}{}", verdict_log_text(*a.refused),
                            target.string(), a.status(), a.header("content-type").value_or("yok"),
                            a.unknown_encoding ? ", çözülemeyen sıkıştırma " + *a.unknown_encoding : std::string()));
      return fail(refused_download_text(*a.refused));
    }
    if (a.garbled) {
      // What was written of it cannot be trusted.
      log_error(fmt::format("indirme reddedildi (sıkıştırılmış yanıt çözülemedi): {}", target.string()));
      remove_side_file(side, origin_file);
      return fail(refused_download_text(FileVerdict::incomplete));
    }
    if (a.open_error) return fail(*a.open_error);
    if (a.oversize) {
      // Nothing of it is kept: a next attempt starts again from zero.
      remove_side_file(side, origin_file);
      return fail(std::string(kOversizeDownloadText));
    }
    if (a.write_errno != 0) {
      // A full disk is said as such, with the file; what was written goes,
      // to give the space back.
      remove_side_file(side, origin_file);
      log_error(fmt::format("indirme diske yazılamadı: {}", file_error_text(a.write_errno, side)));
      return fail(file_error_text(a.write_errno, side));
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
    if (stream_cut) {
      log_error(fmt::format("indirme kesildi: {} — sıkıştırılmış yanıt sonuna ulaşmadan bitti ({} bayt geldi)",
                            target.string(), file_size_or_zero(side)));
      return fail(fmt::format("indirme kesildi: {}", network_failure_words(NetworkFailure::answer_cut)));
    }
    // The whole body: the file it makes must be whole and of its size. One
    // shorter than its kind says (an answer whose length was cut) is kept
    // for the next attempt to resume.
    auto verdict = check_cache_file(side, kind, SizeRange{limits.min_bytes, limits.max_bytes});
    if (verdict == FileVerdict::ok && a.whole_size && file_size_or_zero(side) < *a.whole_size)
      verdict = FileVerdict::incomplete;
    if (verdict == FileVerdict::ok && !a.transfer_framed() && !file_marks_its_end(side, kind))
      verdict = FileVerdict::unconfirmed;
    if (verdict != FileVerdict::ok) {
      log_error(fmt::format("indirme reddedildi ({}): {} — HTTP {}, {} bayt", verdict_log_text(verdict), target.string(),
                            a.status(), file_size_or_zero(side)));
      if (verdict != FileVerdict::incomplete && verdict != FileVerdict::unconfirmed) remove_side_file(side, origin_file);
      return fail(refused_download_text(verdict));
    }
    std::filesystem::rename(side, target, ec);
    if (ec) return fail(system_error_text(ec));
    std::filesystem::remove(origin_file, ec);
    return {};
  }
  return fail(fmt::format("indirme başarısız ({})", "206 Partial Content"));
}

}  // namespace

bool download_failure_is_final(std::string_view error) {
  if (error == kOversizeDownloadText) return true;
  for (int full : {ENOSPC, EDQUOT})
    if (error.starts_with(system_errno_text(full) + ": ")) return true;
  return false;
}

Result<void> download_resumable(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits) {
  DownloadLease lease(target);
  if (lease.waited() && cache_file_usable(target, limits)) return {};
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

// The list of each data root as this process last read it. Another copy of
// the program may append to the same list (or write it anew) at any time:
// each use reads what was appended since, or the whole list again when it
// was replaced or shortened.
struct LoadedList {
  std::unordered_set<std::string> paths;
  bool loaded = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t read_to = 0;  // bytes taken, up to the end of the last whole line
};

struct NotedFiles {
  std::mutex mutex;
  std::unordered_map<std::string, LoadedList> by_list;
};

NotedFiles& noted_files() {
  static NotedFiles n;
  return n;
}

// The note a line holds. A line cut short by a full disk or a crash holds
// none; an older version appended the next note right behind such a line,
// so the note that ends a line is taken when the line as a whole is none.
std::optional<std::string> noted_path_of(std::string_view line) {
  auto as_note = [](std::string_view text) -> std::optional<std::string> {
    auto parsed = parse_json_strict(text);
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    return std::nullopt;
  };
  if (auto whole = as_note(line)) return whole;
  for (auto quote = line.find('"', 1); quote != std::string_view::npos; quote = line.find('"', quote + 1))
    if (auto glued = as_note(line.substr(quote))) return glued;
  return std::nullopt;
}

std::unordered_set<std::string>& loaded_list(NotedFiles& n, const fs::path& list) {
  LoadedList& l = n.by_list[list.string()];
  const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    l = LoadedList{};
    l.loaded = true;
    return l.paths;
  }
  if (!l.loaded || st.st_dev != l.dev || st.st_ino != l.ino || st.st_size < l.read_to) {
    l = LoadedList{};
    l.loaded = true;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
  }
  // Whole lines from where the last reading stopped; a last line without
  // its newline counts when it is a whole note, and is read again next time.
  std::string pending;
  std::string chunk(1 << 20, '\0');
  off_t at = l.read_to;
  for (;;) {
    const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    at += got;
    pending.append(chunk.data(), static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      if (auto path = noted_path_of(std::string_view(pending).substr(start, end - start)))
        l.paths.insert(std::move(*path));
      start = end + 1;
    }
    l.read_to += static_cast<off_t>(start);
    pending.erase(0, start);
  }
  ::close(fd);
  if (!pending.empty())
    if (auto path = noted_path_of(pending)) l.paths.insert(std::move(*path));
  return l.paths;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<void> note_cache_file(const fs::path& target) {
  const std::string key = path_key(target);
  // A name that is not UTF-8 text cannot be listed; such a file is then
  // never deleted by clearing or eviction. Nor is a path longer than any
  // the file system can hold (no such file can be written).
  if (!is_valid_utf8(key) || key.size() > kMaxNotedPath) return {};
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  auto& set = loaded_list(n, list);
  if (set.contains(key)) return {};
  if (int e = append_whole_line(list, to_text(OJson(key)) + "\n"); e != 0) return fail(file_error_text(e, list));
  set.insert(key);
  return {};
}

std::unordered_set<std::string> noted_cache_files() {
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  return loaded_list(n, list);
}

bool HeldCacheFiles::holds(const fs::path& path) const {
  if (all) return true;
  const std::string key = path_key(path);
  if (files.contains(key)) return true;
  for (const auto& folder : folders)
    if (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/') return true;
  return false;
}

CacheFileSet::CacheFileSet(std::unordered_set<std::string> noted, HeldCacheFiles held, std::shared_ptr<void> turn)
    : noted_(std::move(noted)), held_(std::move(held)), turn_(std::move(turn)) {}

CacheFileSet cache_file_set() {
  // The turn first: the jobs read below are then all the jobs there are
  // until the clean-up ends.
  auto turn = std::make_shared<SentModelsTurn>();
  auto held = files_named_by_waiting_jobs();
  return CacheFileSet(noted_cache_files(), std::move(held), std::move(turn));
}

bool is_cache_written(const std::unordered_set<std::string>& noted, const fs::path& path) {
  std::string key = path_key(path);
  if (noted.contains(key)) return true;
  if (key.ends_with(".part.origin")) return noted.contains(key.substr(0, key.size() - 12));
  return key.ends_with(".part") && noted.contains(key.substr(0, key.size() - 5));
}

void prune_cache_files() {
  auto& n = noted_files();
  const fs::path list = cache_files_path();
  std::lock_guard lock(n.mutex);
  // Read and rewritten under the lock the appends take (whole_lines.hpp):
  // a note another copy appends meanwhile waits, and then goes into the
  // rewritten list rather than the one replaced.
  const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0)
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);  // the lock goes with the descriptor
    }
  } unlock{fd};
  auto& set = loaded_list(n, list);
  std::unordered_set<std::string> kept;
  std::string text;
  for (const auto& key : set) {
    // A running download notes its target before it makes the side file:
    // that note stays, or the file it brings would be nobody's.
    if (!exists_no_follow(key) && !exists_no_follow(key + ".part") && !exists_no_follow(key + ".part.origin") &&
        !download_in_flight(key))
      continue;
    kept.insert(key);
    text += to_text(OJson(key));
    text += '\n';
  }
  if (kept.size() == set.size()) return;
  (void)write_file_atomic(list, text);  // read again at its next use
}

Result<bool> delete_cache_file(const CacheFileSet& files, const fs::path& path) {
  if (!files.written(path) || files.held(path) || download_in_flight(path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) return fail(errno_text(errno));
  return true;
}

namespace {
// Removes the empty folders from `deepest` up to `top`; `top` itself only
// when `including_top`. A folder a running download is to write into stays
// (it makes its folder before its side file): asked and removed under the
// downloads' registry, so no download begins in between.
void remove_empty_folders(const fs::path& deepest, const fs::path& top, bool including_top) {
  auto& r = in_flight();
  for (fs::path dir = deepest; dir.has_parent_path(); dir = dir.parent_path()) {
    if (dir == top && !including_top) break;
    std::error_code e;
    {
      std::lock_guard lock(r.mutex);
      std::string below = folder_key_of(dir) + "/";
      auto it = r.targets.lower_bound(below);
      if (it != r.targets.end() && it->starts_with(below)) break;
      if (!fs::is_empty(dir, e) || e || !fs::remove(dir, e)) break;
    }
    if (dir == top) break;
  }
}
}  // namespace

int delete_cache_folder(const CacheFileSet& noted, const fs::path& folder) {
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

std::optional<std::uint64_t> declared_size_floor(const std::optional<double>& size_mb) {
  if (!size_mb || !std::isfinite(*size_mb) || *size_mb <= 0 || *size_mb >= 9.0e12) return std::nullopt;
  // The decimals the row shows (a value with more is taken as rounded to
  // three): its last one may have been rounded up by a whole step.
  double step = 0.001;
  for (double scale : {1.0, 10.0, 100.0}) {
    const double scaled = *size_mb * scale;
    if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled)) {
      step = 1.0 / scale;
      break;
    }
  }
  // Decimal megabytes are the smaller unit; a byte more for the arithmetic.
  const double floor = (*size_mb - step) * 1e6 - 1;
  if (floor < 1) return std::nullopt;
  return static_cast<std::uint64_t>(floor);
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
    if (!noted.written(f.path)) continue;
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
    // The note of a side file's origin is older than the side file: taken
    // alone, it would leave a side file that can never be resumed. It goes
    // with its side file.
    const std::string name = f.path.filename().string();
    if (name.ends_with(".part.origin")) continue;
    if (noted.held(f.path)) {
      // A job a host has not finished yet names it: the next older file goes instead.
      log_info(fmt::format("önbellek LRU: {} bekleyen bir iş tarafından kullanılıyor, silinmedi", f.path.string()));
      continue;
    }
    if (auto d = delete_cache_file(noted, f.path); !d || !*d) continue;
    deleted = true;
    log_info(fmt::format("önbellek LRU silme: {}", f.path.string()));
    excess -= std::min(excess, f.size);
    if (name.ends_with(".part")) {
      fs::path origin = f.path;
      origin += ".origin";
      const auto note = std::find_if(files.begin(), files.end(), [&](const CacheFile& o) { return o.path == origin; });
      if (note != files.end() && delete_cache_file(noted, origin).value_or(false))
        excess -= std::min(excess, note->size);
    }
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

namespace {

// The folders the program keeps below a cache root (the start-up layout and
// the plug-in media). Nothing of the program's lies elsewhere below it.
constexpr std::array<const char*, 7> kCacheFolders = {"thumbs", "images",           "models",      "textures",
                                                      "logos",  "collection-heroes", "plugin-media"};
// The note the program leaves in a folder it took as its cache root.
constexpr const char* kCacheMark = ".tarn-cache";

// Changes of the cache folder and clearings take turns.
std::mutex& cache_folder_turn() {
  static std::mutex m;
  return m;
}

// The default cache root is the program's alone: whatever lies in its
// folders is the program's. In a chosen folder only what the downloads
// wrote is.
// A folder's path as text, without a separator at its end.
std::string folder_key(const fs::path& folder) { return folder_key_of(folder); }

// The folder as the file system resolves it (links followed, as far as it
// exists); the text itself when it cannot be resolved.
fs::path resolved_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  return ec || real.empty() ? folder : real;
}

bool is_default_cache_root(const fs::path& root) { return folder_key(root) == folder_key(data_root() / "cache"); }

// Whether two paths name one folder (one of them through a link).
bool same_folder(const fs::path& a, const fs::path& b) {
  return folder_key(a) == folder_key(b) || folder_key(resolved_folder(a)) == folder_key(resolved_folder(b));
}

OJson walk_cache_stats() {
  const fs::path root = cache_root();
  const bool all_ours = is_default_cache_root(root);
  const auto noted = noted_cache_files();
  std::vector<CacheFile> files;
  for (const char* folder : kCacheFolders) collect_cache_files(root / folder, files);
  const std::string models_folder = path_key(root / "models") + "/";
  std::uint64_t total = 0, models = 0, thumbs = 0, model_bytes = 0;
  for (const auto& f : files) {
    const bool written = is_cache_written(noted, f.path);
    if (!all_ours && !written) continue;
    total += f.size;
    // Counted as the eviction counts them.
    if (written && path_key(f.path).starts_with(models_folder)) model_bytes += f.size;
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
  // The limit holds the models alone: images, thumbnails, textures and logos
  // count in the total but not against the limit.
  reply["model_bytes"] = model_bytes;
  reply["limit_covers"] = "models";
  return reply;
}

}  // namespace

OJson cache_stats_json() {
  // One walk at a time; a call that comes while one runs takes the next
  // one, which begins after it came, with every call waiting then.
  static std::mutex mutex;
  static std::condition_variable done;
  static bool running = false;
  static std::uint64_t started = 0, finished = 0;
  static OJson latest;
  std::unique_lock lock(mutex);
  const std::uint64_t wanted = started + 1;
  for (;;) {
    if (finished >= wanted) return latest;
    if (!running) break;
    done.wait(lock);
  }
  running = true;
  started = wanted;
  lock.unlock();
  OJson reply;
  try {
    reply = walk_cache_stats();
  } catch (...) {
    lock.lock();
    running = false;
    done.notify_all();
    throw;
  }
  lock.lock();
  latest = reply;
  finished = wanted;
  running = false;
  done.notify_all();
  return reply;
}

// ---- clearing ----------------------------------------------------------------------

Result<void> clear_cache() {
  std::lock_guard turn(cache_folder_turn());
  const fs::path root = cache_root();
  const auto noted = cache_file_set();
  std::vector<fs::path> held;  // named by jobs waiting for a host
  for (const char* name : {"models", "images", "thumbs", "textures"}) {
    const fs::path folder = root / name;
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) continue;
    std::vector<CacheFile> files;
    collect_cache_files(folder, files);
    std::set<fs::path> emptied;
    for (const auto& f : files) {
      if (noted.held(f.path)) {
        held.push_back(f.path);
        continue;
      }
      auto deleted = delete_cache_file(noted, f.path);
      if (!deleted) return fail(deleted.error());
      if (*deleted) emptied.insert(f.path.parent_path());
    }
    // Folders left empty by the deletions go too (deepest first); the
    // folder itself stays.
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) remove_empty_folders(*it, folder, false);
  }
  prune_cache_files();
  // What a host is still to read stays, and the log says so.
  const std::string kept =
      held.empty() ? std::string()
                   : fmt::format("; 3ds Max / SketchUp'ın henüz bitirmediği işlerin {} dosyası bırakıldı", held.size());
  for (const auto& f : held) log_info(fmt::format("önbellek temizlenirken bırakıldı (bekleyen bir iş kullanıyor): {}", f.string()));
  // A folder the user chose may hold files of the user's own, named like ours:
  // those stay and are no failure. In the program's own cache folder nobody
  // else writes, so a file left there (its note lost) is said.
  if (!is_default_cache_root(root)) {
    log_info(fmt::format("önbellek temizlendi (seçilen klasördeki diğer dosyalar bırakıldı{})", kept));
    return {};
  }
  std::vector<fs::path> left;
  for (const char* name : {"models", "images", "thumbs", "textures"}) {
    std::vector<CacheFile> files;
    collect_cache_files(root / name, files);
    for (const auto& f : files)
      if (!download_in_flight(f.path) && std::find(held.begin(), held.end(), f.path) == held.end()) left.push_back(f.path);
  }
  if (left.empty()) {
    log_info(fmt::format("önbellek temizlendi{}", kept));
    return {};
  }
  for (const auto& f : left) log_error(fmt::format("önbellek temizlenirken silinmedi (indirilenler listesinde yok): {}", f.string()));
  return fail(fmt::format("{} dosya silinmedi: uygulamanın indirdiği dosyalar arasında kayıtlı değil ({}{})", left.size(),
                          lossy_utf8(left.front().native()), left.size() > 1 ? " ve diğerleri" : ""));
}

void forget_loaded_cache_files() {
  auto& n = noted_files();
  std::lock_guard lock(n.mutex);
  n.by_list.clear();
}

// ---- the cache folder --------------------------------------------------------------

namespace {

// Whether an existing folder may become the cache root: an empty one, or
// one that is the program's own (the default, the present root, one that
// carries the program's note, or one that holds nothing but the cache's
// folders and is either empty below them or named by the list of what the
// downloads wrote). Only its first entries are read, never a walk below.
// A folder that cannot be listed gives the system's text.
Result<bool> may_hold_cache(const fs::path& dir) {
  const std::string key = folder_key(dir);
  if (same_folder(dir, data_root() / "cache") || same_folder(dir, cache_root())) return true;
  // A folder an earlier version took (without the note): the list of what
  // the downloads wrote names files in its cache folders. Files of the
  // user's beside them do not make it another folder: only listed files are
  // ever deleted or counted there.
  {
    const auto noted = noted_cache_files();
    for (const std::string& base : {key, folder_key(resolved_folder(dir))}) {
      const std::string root = base == "/" ? base : base + "/";
      for (const char* folder : kCacheFolders) {
        const std::string below = root + folder + "/";
        for (const auto& n : noted)
          if (n.starts_with(below)) return true;
      }
    }
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return fail(system_error_text(ec));
  bool marked = false;
  std::vector<fs::path> layout;
  for (int seen = 0; it != end; it.increment(ec), ++seen) {
    if (ec) return fail(system_error_text(ec));
    if (seen >= 16) return false;
    const std::string name = it->path().filename().string();
    if (name == kCacheMark || name == ".tarn-write-test") {
      marked = marked || name == kCacheMark;
      continue;
    }
    std::error_code e;
    const bool folder = fs::is_directory(it->symlink_status(e)) && !e;
    if (!folder || std::find(kCacheFolders.begin(), kCacheFolders.end(), name) == kCacheFolders.end()) return false;
    layout.push_back(it->path());
  }
  if (marked || layout.empty()) return true;
  return std::all_of(layout.begin(), layout.end(), [](const fs::path& f) {
    std::error_code e;
    return fs::is_empty(f, e) && !e;
  });
}

// Creates `dir` with its missing parents; gives those it created, deepest
// first, so that a failure after it can take them back.
Result<std::vector<fs::path>> create_folder(const fs::path& dir) {
  std::vector<fs::path> made;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    made.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    for (const auto& p : made) fs::remove(p, ec);
    return fail(fmt::format("Klasör oluşturulamadı: {}", system_error_text(ec)));
  }
  return made;
}

// Writes `text` to `file`; the system's error text when it cannot.
Result<void> write_small_file(const fs::path& file, std::string_view text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(errno_text(errno));
  const int e = write_all(fd, text);
  ::close(fd);
  if (e != 0) {
    ::unlink(file.c_str());
    return fail(errno_text(e));
  }
  return {};
}

}  // namespace

Result<OJson> set_cache_dir(const std::optional<std::string>& dir, AppHandle* handle) {
  std::lock_guard turn(cache_folder_turn());
  const fs::path previous = cache_root();
  std::optional<std::string> chosen;
  if (dir) {
    std::string trimmed = trim_whitespace(*dir);
    if (!trimmed.empty()) {
      if (!is_absolute_cache_dir(trimmed)) return fail("Klasör yolu tam olmalı");
      // Stored in the settings and prefixed to every cached file's path.
      if (trimmed.size() > kMaxNotedPath) return fail("Klasör yolu çok uzun");
      const fs::path folder(trimmed);
      // A folder that holds what is not the program's (a disk's root, a
      // home folder, a folder of the user's own files) is not taken: the
      // cache's walks and clearings are not for other files, and nothing is
      // created there.
      std::error_code ec;
      if (fs::is_directory(folder, ec)) {
        auto may = may_hold_cache(folder);
        if (!may) return fail(fmt::format("Klasör okunamadı: {}", may.error()));
        if (!*may)
          return fail(fmt::format("Bu klasör boş değil ve uygulamanın önbellek klasörü değil: {}. İndirmeler için "
                                  "boş bir klasör seçin ya da yeni bir klasör oluşturun.",
                                  lossy_utf8(folder.native())));
      }
      auto made = create_folder(folder);
      if (!made) return fail(made.error());
      auto take_back = [&] {
        for (const auto& p : *made) fs::remove(p, ec);
      };
      const fs::path probe = folder / ".tarn-write-test";
      if (auto wrote = write_small_file(probe, "x"); !wrote) {
        take_back();
        return fail(fmt::format("Bu klasöre yazılamıyor: {}", wrote.error()));
      }
      ::unlink(probe.c_str());
      if (auto marked = write_small_file(folder / kCacheMark, "Tarn Library indirme önbelleği\n"); !marked) {
        take_back();
        return fail(fmt::format("Bu klasöre yazılamıyor: {}", marked.error()));
      }
      // Another path to a folder (a link to it) is taken as the folder
      // itself: the list of what the downloads wrote, the statistics and
      // clearing know each file by one path only. The default folder,
      // reached through a link, is the default.
      const fs::path real = resolved_folder(folder);
      if (same_folder(real, data_root() / "cache"))
        chosen.reset();
      else
        chosen = lossy_utf8(real.native()) == real.native() ? real.string() : std::move(trimmed);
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
