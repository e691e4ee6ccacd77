#include "backend/usage_events.hpp"

#include "backend/backend.hpp"
#include "core/data_files.hpp"
#include "core/digest.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"
#include "core/whole_lines.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tarn {

namespace {

// The texts of a record come from the page and the host bridges; each is
// stored (and sent) at a sane length.
constexpr std::size_t kMaxEventText = 256;

OJson text_or_null(const std::optional<std::string>& v) {
  return v ? OJson(truncate_utf8(*v, kMaxEventText)) : OJson(nullptr);
}

// Guards the outbox file: appends, and the removal of what a flush sent.
std::mutex& outbox_mutex() {
  static std::mutex m;
  return m;
}

// One flush owns the outbox at a time.
std::mutex& flush_mutex() {
  static std::mutex m;
  return m;
}

// The outbox's bytes, read from a regular file only: a link in its place is
// not followed (the removal of what was sent does not follow it either, so
// what it points at would be sent at every flush).
std::optional<std::string> read_outbox() {
  std::lock_guard lock(outbox_mutex());
  const int fd = ::open(pending_events_path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  bool read_whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (read_whole) {
    char piece[64 * 1024];
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_whole = false;
    else text.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!read_whole) return std::nullopt;
  return text;
}

// Removes the text a flush sent from the head of the outbox: the file goes
// when nothing else was appended since, else the later records stay. An
// outbox that no longer begins with that text (replaced meanwhile, or cut
// by a copy on a file system without locks) keeps what it holds: those are
// records nobody has sent. Whether the sent records are gone.
bool remove_sent(std::string_view sent) {
  std::lock_guard lock(outbox_mutex());
  const fs::path path = pending_events_path();
  // The outbox's lock (flock, the one every append takes) is held from the
  // read to the rewrite, so that a record another copy appends meanwhile is
  // not left in the file replaced; an outbox replaced before the lock was
  // had is opened again.
  int fd = -1;
  for (int tries = 0; tries < 8; ++tries) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) break;
    int r;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      break;
    ::close(fd);
    fd = -1;
  }
  std::string now;
  if (fd >= 0) {
    char piece[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) now.append(piece, static_cast<std::size_t>(n));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (!std::string_view(now).starts_with(sent)) return true;
  std::error_code ec;
  if (now.size() == sent.size()) {
    fs::remove(path, ec);
    return !ec;
  }
  return write_file_atomic(path, std::string_view(now).substr(sent.size())).has_value();
}

// The lock of the flushes of every copy of the program on this data folder
// (flock on a file beside the outbox; one flush within a copy holds it, as
// the flush mutex orders them): a flush that finds another copy's flush at
// work leaves the outbox to it, and what that one did not take goes at the
// next flush. Without it, both would send the same records, each under a
// key of its own, or each would cut the batch from the outbox, the second
// cutting records sent by nobody. Where the file cannot be opened or the
// file system cannot lock, the flush goes on without it.
class CopiesFlushLock {
 public:
  CopiesFlushLock() {
    fs::path path = pending_events_path();
    path.replace_extension(".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    int r;
    while ((r = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    other_copy_ = r != 0 && errno == EWOULDBLOCK;
  }
  ~CopiesFlushLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CopiesFlushLock(const CopiesFlushLock&) = delete;
  CopiesFlushLock& operator=(const CopiesFlushLock&) = delete;
  bool other_copy() const { return other_copy_; }

 private:
  int fd_ = -1;
  bool other_copy_ = false;
};

// The batch a flush sends: the first `length` bytes of the outbox, under a
// key chosen before its first send. The server takes a batch once under its
// key, so a batch whose answer was lost (the server may have stored it) is
// sent again under the same key until it is accepted, and is never counted
// twice. The batch is kept beside the outbox, so that a new start sends it
// again under its key too: the key, the length and a digest of those bytes,
// one line. Records written after the batch was formed lie after it and go
// in a later batch with a key of its own.
struct Batch {
  std::string key;
  std::size_t length = 0;
};

constexpr std::string_view kBatchKeyHeader = "Idempotency-Key";

fs::path pending_batch_path() {
  fs::path path = pending_events_path();
  path.replace_extension(".batch");
  return path;
}

std::string batch_line(const Batch& batch, std::string_view outbox) {
  return fmt::format("{}\t{}\t{}\n", batch.key, batch.length, short_digest_hex(outbox.substr(0, batch.length)));
}

// The batch kept from an earlier send, when the outbox still begins with the
// bytes it was formed of (not when they were removed once accepted and the
// kept batch was not, or the outbox was replaced).
std::optional<Batch> kept_batch(std::string_view outbox) {
  auto text = read_regular_file(pending_batch_path(), 256);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  if (line.ends_with('\n')) line.remove_suffix(1);
  const auto first = line.find('\t');
  const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Batch batch;
  batch.key = std::string(line.substr(0, first));
  const std::string_view length = line.substr(first + 1, second - first - 1);
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), batch.length);
  if (!is_uuid(batch.key) || parsed.ec != std::errc() || parsed.ptr != length.data() + length.size() ||
      batch.length == 0 || batch.length > outbox.size() || batch_line(batch, outbox) != *text)
    return std::nullopt;
  return batch;
}

void drop_kept_batch() {
  std::error_code ec;
  fs::remove(pending_batch_path(), ec);
}

// The values of the batch's lines, in order; lines that do not parse are
// skipped.
OJson batch_events(std::string_view text) {
  OJson events = OJson::array();
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (json_nesting_exceeds(line)) continue;
    Json v = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!v.is_discarded()) events.push_back(to_ordered(v));
  }
  return events;
}

}  // namespace

void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version) {
  // Keys in ascending order, as every generic object is written.
  OJson rec = OJson::object();
  rec["action"] = action;
  rec["app_version"] = std::string(kAppVersion);
  rec["created_at"] = utc_stamp_seconds(utc_now());
  rec["error_code"] = text_or_null(error_code);
  rec["max_version"] = text_or_null(max_version);
  rec["sku"] = text_or_null(sku);
  std::string line = to_text(rec) + "\n";
  std::lock_guard lock(outbox_mutex());
  (void)append_whole_line(pending_events_path(), line);
}

Result<void> flush_pending_events(const BackendConfig& config, const std::string& access_token) {
  std::lock_guard flushing(flush_mutex());
  const CopiesFlushLock copies;
  if (copies.other_copy()) return {};
  // At most two sends: a batch kept from a send whose outcome is not known,
  // then what was recorded after it.
  for (int round = 0; round < 2; ++round) {
    auto text = read_outbox();
    if (!text) {
      if (std::error_code ec; !fs::exists(pending_events_path(), ec) && !ec) drop_kept_batch();
      return {};
    }
    if (utf8_lossy(*text) != *text) return {};

    std::optional<Batch> kept = kept_batch(*text);
    Batch batch = kept ? *kept : Batch{new_uuid_v4(), text->size()};
    OJson events = batch_events(std::string_view(*text).substr(0, batch.length));
    if (events.empty()) {
      if (remove_sent(std::string_view(*text).substr(0, batch.length))) drop_kept_batch();
      return {};
    }
    // The key is kept before the first send: a batch that is sent with a key
    // nobody kept could be sent again under another one.
    if (!kept) {
      if (auto written = write_file_atomic(pending_batch_path(), batch_line(batch, *text)); !written)
        return fail(fmt::format("olay kümesi saklanamadı: {}", written.error()));
    }

    Timeouts t;
    t.connect = std::chrono::seconds(10);
    t.total = std::chrono::seconds(30);
    auto res = with_timeouts(with_header(with_json_body(function_request(config, access_token, "log-event"),
                                                        OJson{{"events", events}}),
                                         kBatchKeyHeader, batch.key),
                             t)
                   .send();
    if (!res) return fail(res.error());
    if (!res->success()) return fail(status_error("olay gönderimi başarısız", *res));
    // The batch is dropped once its records are gone from the outbox: while
    // they are still there, a later flush sends them again under its key.
    if (remove_sent(std::string_view(*text).substr(0, batch.length))) drop_kept_batch();
    log_info(fmt::format("{} olay gönderildi", events.size()));
    if (!kept) return {};
  }
  return {};
}

void register_event_commands(Dispatcher& d) {
  d.attach("log_preview", [](CallContext&, const Args& args) -> CommandResult {
    append_event_record(args.text("sku"), "preview", std::nullopt, std::nullopt);
    return nullptr;
  });
}

}  // namespace tarn
