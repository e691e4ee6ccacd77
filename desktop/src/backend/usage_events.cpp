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

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace tarn {

namespace {

// The texts of a record come from the page and the host bridges; each is
// stored (and sent) at a sane length.
constexpr std::size_t kMaxEventText = 256;

OJson text_or_null(const std::optional<std::string>& v) {
  return v ? OJson(truncate_utf8(*v, kMaxEventText)) : OJson(nullptr);
}

// Guards the outbox file within this copy: appends, reads, and the removal
// of what a flush sent.
std::mutex& outbox_mutex() {
  static std::mutex m;
  return m;
}

// One flush owns the outbox at a time.
std::mutex& flush_mutex() {
  static std::mutex m;
  return m;
}

// A new batch takes whole records from the outbox's start up to this many
// bytes, so that it goes well within the request's time limit on a slow
// line: an outbox that grew long (days offline) drains in several batches,
// each a batch of its own. A record the program writes is far shorter.
constexpr std::size_t kMaxBatchBytes = 256 * 1024;
// A batch kept by an earlier version, which took the whole outbox, is still
// sent whole (another cut of it would join records of two batches) up to
// this length; a longer one is not taken (the outbox is not read so far).
constexpr std::size_t kMaxKeptBatchBytes = 64u << 20;
// The batches one flush sends at most (a kept one among them); the rest go
// at the next flushes.
constexpr int kMaxSendsPerFlush = 4;
// A flush starts another batch only this soon after its own start: the start
// of the program waits for its flush, and on a slow line (each answer late)
// it is held up by one send at most past this, as when a flush sent one
// batch, not by one wait for each batch.
constexpr auto kFlushGoesOnWithin = std::chrono::seconds(3);

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// How long the outbox's lock that another copy holds (it rewrites the
// outbox after a send, or stopped while doing so) is waited for: then an
// append gives its record up and the log says so, a flush leaves the outbox
// as it is for a later one.
constexpr auto kAppendPatience = std::chrono::seconds(5);

// The outbox opened for reading and locked with flock `operation` (LOCK_SH
// to read it, LOCK_EX to rewrite it; every append takes LOCK_EX), or -1;
// `held_elsewhere` when that was for another copy holding the lock past the
// wait. Only a regular file is opened: anything else in its place (a link,
// a FIFO, a device, a folder) is not opened at all, and is left as it is.
// An outbox replaced while this waited for its lock is opened again.
int open_outbox_locked(int operation, bool* held_elsewhere = nullptr) {
  const fs::path path = pending_events_path();
  if (held_elsewhere) *held_elsewhere = false;
  for (int tries = 0; tries < 8; ++tries) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (flock_until(fd, operation, std::chrono::steady_clock::now() + kAppendPatience) ==
        BoundedFlock::held_elsewhere) {
      ::close(fd);
      if (held_elsewhere) *held_elsewhere = true;
      return -1;
    }
    struct stat held {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

// At most `max_bytes` of an open file from where it stands; none when a
// read fails.
std::optional<std::string> read_up_to(int fd, std::size_t max_bytes) {
  std::string text;
  char piece[64 * 1024];
  while (text.size() < max_bytes) {
    const ssize_t n = ::read(fd, piece, std::min(sizeof piece, max_bytes - text.size()));
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    text.append(piece, static_cast<std::size_t>(n));
  }
  return text;
}

// The start of the outbox, read under its shared lock, so that no record an
// append is writing at that moment is read in part (an append without the
// lock, as by a file system that has none, can still be: a batch takes
// whole lines only).
struct OutboxHead {
  std::string text;   // at most the bytes asked for
  bool more = false;  // the outbox holds more than `text`
};
std::optional<OutboxHead> read_outbox(std::size_t max_bytes) {
  std::lock_guard lock(outbox_mutex());
  const FdCloser fd{open_outbox_locked(LOCK_SH)};
  if (fd.fd < 0) return std::nullopt;
  auto text = read_up_to(fd.fd, max_bytes + 1);
  if (!text) return std::nullopt;
  OutboxHead head;
  head.more = text->size() > max_bytes;
  if (head.more) text->resize(max_bytes);
  head.text = std::move(*text);
  return head;
}

// Removes the text a flush sent from the head of the outbox (with
// `to_line_end`, also the rest of the line it ends in): the file goes when
// nothing else was appended since, else the later records stay. An outbox
// that no longer begins with that text (replaced meanwhile, or cut by a
// copy on a file system without locks) keeps what it holds: those are
// records nobody has sent. Whether the sent records are gone.
bool remove_sent(std::string_view sent, bool to_line_end = false) {
  std::lock_guard lock(outbox_mutex());
  const fs::path path = pending_events_path();
  // The outbox's lock (flock, the one every append takes) is held from the
  // read to the rewrite, so that a record another copy appends meanwhile is
  // not left in the file replaced.
  bool held_elsewhere = false;
  const FdCloser fd{open_outbox_locked(LOCK_EX, &held_elsewhere)};
  // Left for a later flush, which sends the batch kept for them again
  // whole.
  if (held_elsewhere) return false;
  std::string now;
  if (fd.fd >= 0) {
    auto read = read_up_to(fd.fd, std::numeric_limits<std::size_t>::max());
    // Unread, the file stays as it is (a batch kept for it is sent again
    // whole).
    if (!read) return false;
    now = std::move(*read);
  }
  if (!std::string_view(now).starts_with(sent)) return true;
  std::size_t cut = sent.size();
  if (to_line_end) {
    const auto nl = now.find('\n', cut);
    cut = nl == std::string::npos ? now.size() : nl + 1;
  }
  std::error_code ec;
  if (now.size() == cut) {
    fs::remove(path, ec);
    return !ec;
  }
  // Not rewritten (a full disk), the outbox keeps them, and a batch kept for
  // them goes again whole.
  auto written = write_file_atomic(path, std::string_view(now).substr(cut));
  if (!written) log_error(fmt::format("gönderilen olaylar olay kutusundan çıkarılamadı: {}", written.error()));
  return written.has_value();
}

// The lock of the flushes of every copy of the program on this data folder
// (flock on a file beside the outbox; one flush within a copy holds it, as
// the flush mutex orders them): a flush that finds another copy's flush at
// work leaves the outbox to it, and what that one did not take goes at the
// next flush. Without it, both would send the same records, each as a
// batch of its own, or each would cut the batch from the outbox, the second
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

// The batch a flush sends: the first `length` bytes of the outbox, named by
// a key of this program's own (the service is not told it). A batch whose
// answer was lost is sent again, the same records, until it is accepted: the
// service keeps what each send brings, so such a batch may be counted twice,
// as the service's design has it; none of its records is lost. The batch is
// kept beside the outbox, so that a new start sends it again whole too: the
// key, the length and a digest of those bytes, one line. Records written
// after the batch was formed lie after it and go in a later batch.
struct Batch {
  std::string key;
  std::size_t length = 0;
};

fs::path pending_batch_path() {
  fs::path path = pending_events_path();
  path.replace_extension(".batch");
  return path;
}

std::string batch_line(const Batch& batch, std::string_view outbox) {
  return fmt::format("{}\t{}\t{}\n", batch.key, batch.length, short_digest_hex(outbox.substr(0, batch.length)));
}

// The batch kept from an earlier send, as its line says; whether the
// outbox still begins with the bytes it was formed of is `matches`. A batch
// the service accepted whose records could not be taken out of the outbox
// then (a full disk) is kept marked as accepted: its records are taken out
// at the next flush, not sent again.
constexpr char kAcceptedMark = '+';
struct KeptBatch {
  Batch batch;
  std::string line;
  bool accepted = false;
  // Not when they were removed once accepted and the kept batch was not, or
  // the outbox was replaced.
  bool matches(std::string_view outbox) const {
    return batch.length <= outbox.size() && batch_line(batch, outbox) == line;
  }
};
std::optional<KeptBatch> kept_batch() {
  auto text = read_regular_file(pending_batch_path(), 256);
  if (!text) return std::nullopt;
  const bool accepted = text->starts_with(kAcceptedMark);
  if (accepted) text->erase(0, 1);
  std::string_view line(*text);
  if (line.ends_with('\n')) line.remove_suffix(1);
  const auto first = line.find('\t');
  const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  KeptBatch kept;
  kept.batch.key = std::string(line.substr(0, first));
  const std::string_view length = line.substr(first + 1, second - first - 1);
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), kept.batch.length);
  if (!is_uuid(kept.batch.key) || parsed.ec != std::errc() || parsed.ptr != length.data() + length.size() ||
      kept.batch.length == 0 || kept.batch.length > kMaxKeptBatchBytes)
    return std::nullopt;
  kept.line = std::move(*text);
  kept.accepted = accepted;
  return kept;
}

// What a mode's file is, in the log's words.
std::string_view file_kind_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISDIR(mode)) return "klasör";
  if (S_ISLNK(mode)) return "bağlantı";
  if (S_ISSOCK(mode)) return "soket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "aygıt";
  return "bilinmeyen tür";
}

// Says in the log that records cannot be written to the outbox: once for a
// fault, again when it is another or once it is over (every event would say
// it again). Called under the outbox's mutex; an empty `fault` is a record
// written.
void say_outbox_fault(const std::string& fault) {
  static std::string said;
  if (fault == said) return;
  if (!fault.empty()) log_error(fmt::format("kullanım olayları kaydedilemiyor: {}", fault));
  else log_info("kullanım olayları yeniden kaydediliyor");
  said = fault;
}

void drop_kept_batch() {
  std::error_code ec;
  fs::remove(pending_batch_path(), ec);
}

// The values of the batch's lines, in order; lines that do not parse (or
// are not UTF-8) are skipped.
OJson batch_events(std::string_view text) {
  OJson events = OJson::array();
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line) || json_nesting_exceeds(line)) continue;
    Json v = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!v.is_discarded()) events.push_back(to_ordered(v));
  }
  return events;
}

}  // namespace

namespace {

std::string event_line(const std::optional<std::string>& sku, const std::string& action,
                       const std::optional<std::string>& error_code, const std::optional<std::string>& max_version) {
  // Keys in ascending order, as every generic object is written.
  OJson rec = OJson::object();
  rec["action"] = action;
  rec["app_version"] = std::string(kAppVersion);
  rec["created_at"] = utc_stamp_seconds(utc_now());
  rec["error_code"] = text_or_null(error_code);
  rec["max_version"] = text_or_null(max_version);
  rec["sku"] = text_or_null(sku);
  return to_text(rec) + "\n";
}

enum class Appended { written, busy, waited_in_vain, failed };

// Appends `line` to the outbox, the process's turn on it already held.
// `busy` (nothing written, nothing said) when the outbox's lock was not free
// at once and `patience` is zero; a record given up otherwise is said in
// the log (once while the same fault lasts).
Appended append_line_held(const std::string& line, std::chrono::milliseconds patience) {
  const fs::path path = pending_events_path();
  // Anything but a regular file in the outbox's place is not opened (a FIFO
  // can hold up whoever opens it, or hand the records to whatever reads it)
  // and stays as it is; the records are lost meanwhile, which the log says.
  std::string fault;
  Appended out = Appended::written;
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fault = fmt::format("{} düzenli bir dosya değil ({})", lossy_utf8(path.string()), file_kind_text(st.st_mode));
    out = Appended::failed;
  } else if (const int e = append_whole_line(path, line, patience); e == EWOULDBLOCK) {
    if (patience.count() == 0) return Appended::busy;
    fault = fmt::format("{} başka bir kopyada {} saniyedir kilitli; kayıt yazılamadı", lossy_utf8(path.string()),
                        std::chrono::duration_cast<std::chrono::seconds>(patience).count());
    out = Appended::waited_in_vain;
  } else if (e != 0) {
    fault = file_error_text(e, path);
    out = Appended::failed;
  }
  say_outbox_fault(fault);
  return out;
}

}  // namespace

void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version) {
  const std::string line = event_line(sku, action, error_code, max_version);
  std::lock_guard lock(outbox_mutex());
  append_line_held(line, kAppendPatience);
}

namespace {

// Records the window's thread handed over while the outbox was busy, and
// whether a worker is writing them: one worker at a time, so that another
// copy holding the lock for good ties up one worker, not one per record.
struct HandedOver {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool writing = false;
};
HandedOver& handed_over() {
  static HandedOver h;
  return h;
}
// At most this many wait for the worker; later ones are given up.
constexpr std::size_t kMaxHandedOver = 1000;

void write_handed_over() {
  auto& h = handed_over();
  for (;;) {
    std::vector<std::string> lines;
    {
      std::lock_guard hold(h.mutex);
      if (h.lines.empty()) {
        h.writing = false;
        return;
      }
      lines.swap(h.lines);
    }
    std::lock_guard lock(outbox_mutex());
    // Once the lock was waited for in vain (said in the log), the rest of
    // these go only if it is free at once.
    bool waited_in_vain = false;
    for (const auto& line : lines)
      if (append_line_held(line, waited_in_vain ? std::chrono::milliseconds(0) : kAppendPatience) ==
          Appended::waited_in_vain)
        waited_in_vain = true;
  }
}

}  // namespace

void record_event_without_waiting(Runtime& runtime, const std::optional<std::string>& sku, const std::string& action) {
  std::string line = event_line(sku, action, std::nullopt, std::nullopt);
  auto& h = handed_over();
  {
    // The outbox is this moment another thread's (a flush rewriting it) or
    // another copy's: a worker waits for it instead of the caller.
    std::lock_guard hold(h.mutex);
    if (!h.writing) {
      if (std::unique_lock lock(outbox_mutex(), std::try_to_lock); lock.owns_lock())
        if (append_line_held(line, std::chrono::milliseconds(0)) != Appended::busy) return;
    }
    if (h.lines.size() >= kMaxHandedOver) return;
    h.lines.push_back(std::move(line));
    if (h.writing) return;
    h.writing = true;
  }
  runtime.spawn(write_handed_over);
}

Result<void> flush_pending_events(const BackendConfig& config, const std::string& access_token) {
  std::lock_guard flushing(flush_mutex());
  const CopiesFlushLock copies;
  if (copies.other_copy()) return {};
  // A batch kept from a send whose outcome is not known goes first, then
  // what the outbox held when it was read, a batch at a time.
  const auto began = std::chrono::steady_clock::now();
  for (int round = 0; round < kMaxSendsPerFlush; ++round) {
    if (round > 0 && std::chrono::steady_clock::now() - began >= kFlushGoesOnWithin) return {};
    std::optional<KeptBatch> kept = kept_batch();
    auto head = read_outbox(kept ? std::max(kMaxBatchBytes, kept->batch.length) : kMaxBatchBytes);
    if (!head) {
      if (std::error_code ec; !fs::exists(pending_events_path(), ec) && !ec) drop_kept_batch();
      return {};
    }
    if (kept && !kept->matches(head->text)) kept.reset();

    Batch batch;
    if (kept) {
      batch = kept->batch;
    } else {
      // Whole lines only: a last line without its line feed is still being
      // written (or was cut by a crash, and the next append closes it) and
      // stays in the outbox whole.
      const auto last_feed = head->text.rfind('\n');
      batch = Batch{new_uuid_v4(), last_feed == std::string::npos ? 0 : last_feed + 1};
      if (batch.length == 0) {
        if (!head->more) return {};
        // A first line longer than a batch is no record of the program's:
        // it would stop every later one.
        if (!remove_sent(head->text, true)) return {};
        log_error(fmt::format("olay kutusunun başındaki {} baytı aşan satır kayıt değil, atıldı", kMaxBatchBytes));
        continue;
      }
    }
    const std::string_view text = std::string_view(head->text).substr(0, batch.length);
    OJson events = batch_events(text);
    // What goes from the outbox once the batch is accepted: its whole lines.
    // A batch kept by an earlier version can end within a record that was
    // being written when it was read; that record is none of the batch's
    // (a record in part does not parse) and stays whole for a later batch.
    const std::string_view sent = text.substr(0, text.rfind('\n') + 1);
    // After a kept batch come the records after it; after a new batch, only
    // when the bound cut it: records written during its send wait for the
    // next flush.
    const bool go_on = kept || head->more;
    if (kept && kept->accepted) {
      if (!sent.empty() && !remove_sent(sent)) return {};
      drop_kept_batch();
      continue;
    }
    if (events.empty()) {
      if (!sent.empty() && !remove_sent(sent)) return {};
      drop_kept_batch();
      if (!go_on) return {};
      continue;
    }
    // The batch is kept before the first send, so that a send whose answer
    // was lost is followed by the same batch, not another cut of the outbox.
    if (!kept) {
      if (auto written = write_file_atomic(pending_batch_path(), batch_line(batch, text)); !written)
        return fail(fmt::format("olay kümesi saklanamadı: {}", written.error()));
    }

    Timeouts t;
    t.connect = std::chrono::seconds(10);
    t.total = std::chrono::seconds(30);
    auto res = with_timeouts(with_json_body(function_request(config, access_token, "log-event"),
                                            OJson{{"events", events}}),
                             t)
                   .send();
    if (!res) return fail(res.error());
    if (!res->success()) return fail(status_error("olay gönderimi başarısız", *res));
    log_info(fmt::format("{} olay gönderildi", events.size()));
    // The batch is dropped once its records are gone from the outbox; while
    // they are still there it stays, marked as accepted, and a later flush
    // takes them out.
    if (!sent.empty() && !remove_sent(sent)) {
      if (auto marked = write_file_atomic(pending_batch_path(), kAcceptedMark + batch_line(batch, text)); !marked)
        log_error(fmt::format("gönderilen olay kümesi işaretlenemedi: {}", marked.error()));
      return {};
    }
    drop_kept_batch();
    if (!go_on) return {};
  }
  return {};
}

void register_event_commands(Dispatcher& d) {
  // Called on the window's thread: it never waits for the outbox.
  d.attach("log_preview", [](CallContext& ctx, const Args& args) -> CommandResult {
    record_event_without_waiting(ctx.runtime, args.text("sku"), "preview");
    return nullptr;
  });
}

}  // namespace tarn
