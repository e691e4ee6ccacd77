#include "backend/write_keys.hpp"

#include "backend/network_failure.hpp"
#include "backend/server_clock.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "core/data_files.hpp"
#include "core/digest.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

const std::string_view kPendingFullText =
    "Yanıtı kaybolan çok sayıda gönderimin sonucu henüz bilinmiyor; bu gönderim yapılmadı. Bağlantı düzelince "
    "sonucu bilinmeyen gönderimleri aynı formla yeniden gönderin: sonuçları öğrenildikçe yenilerine yer açılır.";

namespace {

// The pending records outlive the run: the user who read that a write's
// outcome is not known may send it again after starting the program anew.
// One line a record: a digest of what it stands for (not the form itself), a
// tab, the key the write carries or "-" for none, a tab, the time its first
// send began in milliseconds since 1970, a tab, the same time by the
// service's clock or "-" when not known, a tab, the ids of the rows like the
// write's that the service held before it (comma-separated) or "-" for none.
// Written whole through a rename at each change. Lines of earlier versions
// lack the last two fields (read as not known and none), or the time too
// (they take the file's time of change).
fs::path pending_keys_path() { return data_root() / "pending-write-keys"; }
// A file of records beside it that could not be read whole, kept as it was.
fs::path damaged_keys_path() { return data_root() / "pending-write-keys.damaged"; }
// What is read of the file at most: far more than the records kept take.
constexpr std::size_t kMaxPendingKeysFile = 1u << 20;
constexpr char kNoKey[] = "-";
// How long a change waits for another copy's turn on the pending keys.
constexpr auto kLockPatience = std::chrono::seconds(5);
// Once the lock was found held for good, how long later changes only look
// whether it is free again (for a moment, not the whole patience) before
// one waits the whole patience again.
constexpr auto kGiveUpKept = std::chrono::minutes(1);
constexpr auto kGiveUpGlance = std::chrono::milliseconds(100);
// How often a change is made again on what another copy wrote meanwhile
// before it is written regardless.
constexpr int kMaxRewrites = 8;

std::string slot_digest(std::string_view user_id, std::string_view command, const OJson& content) {
  return short_digest_hex(fmt::format("{}\n{}\n{}", user_id, command, to_text(content)));
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One pending record. Records are the same when all their parts are: a
// form's record settled and begun anew is another record.
struct Record {
  std::string slot;
  std::string value;  // the key, or kNoKey
  std::int64_t began_ms = 0;
  std::int64_t server_ms = 0;  // 0: not known
  std::string before;          // ids, comma-separated; empty for none
  bool operator==(const Record&) const = default;
};

// What follows the slot in a line of the file (and in the run's own list).
std::string record_tail(const Record& r) {
  return fmt::format("{}\t{}\t{}\t{}", r.value, r.began_ms, r.server_ms > 0 ? std::to_string(r.server_ms) : kNoKey,
                     r.before.empty() ? std::string(kNoKey) : r.before);
}

bool read_ms(std::string_view text, std::int64_t& out) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && out > 0;
}

bool ids_list(std::string_view text) {
  if (text.empty()) return false;
  while (true) {
    const auto comma = text.find(',');
    if (!is_uuid(text.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// A record of `slot` from what follows it; none when it does not read whole.
// A tail without its time (an earlier version's) takes `undated_ms`; fields
// after the known ones (a later version's) are left.
std::optional<Record> parse_tail(std::string_view slot, std::string_view tail, std::int64_t undated_ms) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto tab = tail.find('\t');
    fields.push_back(tail.substr(0, tab));
    if (tab == std::string_view::npos) break;
    tail.remove_prefix(tab + 1);
  }
  if (fields.size() == 3) return std::nullopt;
  Record r{std::string(slot), std::string(fields[0]), undated_ms, 0, {}};
  if (!(fields[0] == kNoKey || is_uuid(fields[0]))) return std::nullopt;
  if (fields.size() >= 2 && !read_ms(fields[1], r.began_ms)) return std::nullopt;
  if (fields.size() >= 4) {
    if (fields[2] != kNoKey && !read_ms(fields[2], r.server_ms)) return std::nullopt;
    if (fields[3] != kNoKey && !ids_list(fields[3])) return std::nullopt;
    if (fields[3] != kNoKey) r.before = std::string(fields[3]);
  }
  return r;
}
using Records = std::vector<Record>;
using Clock = std::chrono::steady_clock;

// The last give-up on the folder's lock in this process: the lock's path
// and when. Every thread and every change of this process shares it, so
// that a copy stopped while holding the lock costs one wait, not one at
// each step of each write.
struct LockGiveUp {
  std::mutex mutex;
  fs::path lock_path;
  std::optional<Clock::time_point> at;
};
LockGiveUp& lock_give_up() {
  static LockGiveUp memory;
  return memory;
}

// Other copies of the program on the same data folder keep their keys in
// the same file: each change is made on what the file holds now, read and
// written again under a lock of the folder's side file, so that a key
// another copy added or settled meanwhile is neither lost nor brought back.
// A file system without locks reads and writes without. The lock is taken
// before the run's own list of unsaved keys: a change waiting for it holds
// up no other thread's change, and threads of this run take turns on the
// lock as copies do (each has a descriptor of its own).
class PendingKeysLock {
 public:
  PendingKeysLock() {
    const fs::path path = data_root() / "pending-write-keys.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The lock is held only while a small file is read and written; one
    // held far longer belongs to a copy that stopped (paused, or hung on
    // its folder): after a while the keys are read and written without it,
    // rather than leaving this write, and every later one, waiting for good.
    // Once that was found, later changes only glance at the lock until it
    // is free again or a while has passed.
    const auto start = Clock::now();
    const bool given_up = recently_given_up(path, start);
    const auto give_up = start + (given_up ? Clock::duration(kGiveUpGlance) : Clock::duration(kLockPatience));
    switch (flock_until(fd_, LOCK_EX, give_up, [&] { return !given_up && given_up_since(path, start); })) {
      case BoundedFlock::locked: note_held(path); return;
      case BoundedFlock::unsupported:
        log_error("bekleyen yazma anahtarlarının kilidi alınamadı; kilitsiz devam ediliyor");
        return;
      case BoundedFlock::held_elsewhere:
        if (!given_up) note_give_up(path, start, Clock::now());  // else said when it was given up
        return;
    }
  }
  ~PendingKeysLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }
  PendingKeysLock(const PendingKeysLock&) = delete;
  PendingKeysLock& operator=(const PendingKeysLock&) = delete;

 private:
  static bool recently_given_up(const fs::path& path, Clock::time_point now) {
    auto& memory = lock_give_up();
    std::lock_guard hold(memory.mutex);
    return memory.at && memory.lock_path == path && now - *memory.at < kGiveUpKept;
  }
  // Whether another thread gave up on the lock while this one waited.
  static bool given_up_since(const fs::path& path, Clock::time_point start) {
    auto& memory = lock_give_up();
    std::lock_guard hold(memory.mutex);
    return memory.at && memory.lock_path == path && *memory.at >= start;
  }
  static void note_give_up(const fs::path& path, Clock::time_point start, Clock::time_point now) {
    auto& memory = lock_give_up();
    std::lock_guard hold(memory.mutex);
    if (memory.at && memory.lock_path == path && *memory.at >= start) return;  // said by the thread that gave up
    memory.lock_path = path;
    memory.at = now;
    log_error(fmt::format("bekleyen yazma anahtarlarının kilidi alınamadı; kilitsiz devam ediliyor (kilit {} "
                          "saniyedir başka bir kopyada; bir dakika boyunca yeniden beklenmeyecek)",
                          std::chrono::duration_cast<std::chrono::seconds>(kLockPatience).count()));
  }
  static void note_held(const fs::path& path) {
    auto& memory = lock_give_up();
    std::lock_guard hold(memory.mutex);
    if (!memory.at || memory.lock_path != path) return;
    memory.at.reset();
    log_info("bekleyen yazma anahtarlarının kilidi yeniden alındı");
  }

  int fd_ = -1;
};

// The run's own records are kept in the state as (slot, what follows the
// slot in the file).
std::pair<std::string, std::string> to_pair(const Record& r) { return {r.slot, record_tail(r)}; }
Record from_pair(const std::pair<std::string, std::string>& p) {
  auto r = parse_tail(p.first, p.second, 0);
  return r ? std::move(*r) : Record{p.first, p.second, 0, 0, {}};
}
// The records file as it stands: its text (at most the cap; `cut` when it
// holds more) and its time of change. None when there is no regular file
// there: a link, a FIFO or a folder is not followed.
struct KeysText {
  std::string text;
  bool cut = false;
  std::int64_t modified_ms = 0;
  bool operator==(const KeysText& o) const { return text == o.text && cut == o.cut; }
};
std::optional<KeysText> read_keys_text() {
  const int fd = ::open(pending_keys_path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  KeysText out;
  out.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  char buffer[16384];
  while (out.text.size() < kMaxPendingKeysFile) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxPendingKeysFile - out.text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
  char more;
  ssize_t n;
  while ((n = ::read(fd, &more, 1)) < 0 && errno == EINTR) {
  }
  out.cut = n > 0;
  return out;
}

bool is_digest(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The records the file holds, those its lines hold whole; the lines that are
// no record, and a file read only in part, are said in the log (once for the
// same text) and the file as it was is kept beside it, so that nothing of it
// goes unsaid when the next change writes the records read.
struct ParsedKeys {
  Records records;
  std::size_t unread_lines = 0;
};
ParsedKeys parse_keys(const std::optional<KeysText>& file) {
  ParsedKeys out;
  if (!file) return out;
  std::string_view rest(file->text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Every line this program writes ends the line: one that does not was
    // cut, and even when what is left reads (a time cut short), it is not
    // the record that was written.
    if (nl == std::string_view::npos) {
      ++out.unread_lines;
      continue;
    }
    const auto tab = line.find('\t');
    const std::string_view slot = line.substr(0, tab);
    auto r = is_digest(slot) && tab != std::string_view::npos
                 ? parse_tail(slot, line.substr(tab + 1), file->modified_ms)
                 : std::nullopt;
    if (!r || std::any_of(out.records.begin(), out.records.end(), [&](const Record& k) { return k.slot == r->slot; })) {
      ++out.unread_lines;
      continue;
    }
    out.records.push_back(std::move(*r));
  }
  return out;
}

// The slots of the writes settled since records were last found unreadable
// (one a line): their forms were read for before being sent, and a later
// write of the same form is a new one.
fs::path checked_path() { return data_root() / "pending-write-keys.checked"; }
constexpr std::size_t kMaxCheckedFile = 256u * 1024;

// Records were found unreadable: writes settled before are no longer known
// to be checked.
void forget_checked() {
  std::error_code ec;
  fs::remove(checked_path(), ec);
}

// Says once, for the same text, that the records file could not be read
// whole, and keeps that text beside it.
void note_damaged(const KeysText& file, std::size_t unread_lines) {
  static std::mutex mutex;
  static std::string said;
  const std::string digest = short_digest_hex(file.text);
  {
    std::lock_guard hold(mutex);
    if (said == digest) return;
    said = digest;
  }
  auto kept = write_file_atomic(damaged_keys_path(), file.text);
  forget_checked();
  log_error(fmt::format("bekleyen yazma kayıtları dosyası bozuk: {} satırı okunamadı{}; okunabilen kayıtlar "
                        "kullanılıyor, dosyanın bu hâli {}",
                        unread_lines, file.cut ? fmt::format(" ve {} bayttan sonrası okunmadı", file.text.size()) : "",
                        kept ? fmt::format("{} olarak saklandı", damaged_keys_path().filename().string())
                             : fmt::format("saklanamadı: {}", kept.error())));
}

// Something other than a file stands where the records belong (a folder, a
// link, a FIFO): records kept there before cannot be read. Said once a run,
// and noted beside it as a damaged file is.
void note_unreadable_place() {
  struct stat st {};
  if (::lstat(pending_keys_path().c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  static std::mutex mutex;
  static std::set<std::string> said;  // the data folders it was said for
  {
    std::lock_guard hold(mutex);
    if (!said.insert(pending_keys_path().string()).second) return;
  }
  {
    auto kept = write_file_atomic(damaged_keys_path(), std::string("(kayıtların yerinde dosya olmayan bir şey var)\n"));
    forget_checked();
    log_error(fmt::format("bekleyen yazma kayıtları okunamadı: {} bir dosya değil{}", pending_keys_path().string(),
                          kept ? "" : fmt::format(" ({} yazılamadı: {})", damaged_keys_path().filename().string(),
                                                  kept.error())));
  }
}

bool expired(const Record& r, std::int64_t now) {
  return now - r.began_ms > std::chrono::duration_cast<std::chrono::milliseconds>(kPendingRecordLifetime).count();
}

enum class Stored { done, failed, moved };

// Writes `records` as the file's new text. With `based_on` (the text they
// were made from), the file is read once more just before the rename: when
// it holds something else by then (another copy wrote it meanwhile, with the
// lock or without), nothing is written and the answer is `moved`.
Stored store_keys(const Records& records, const std::optional<KeysText>* based_on) {
  std::string text;
  for (const auto& r : records) text += fmt::format("{}\t{}\n", r.slot, record_tail(r));
  const fs::path path = pending_keys_path();
  auto moved = [&] { return based_on && read_keys_text() != *based_on; };
  if (text.empty()) {
    if (moved()) return Stored::moved;
    // The file itself, never what a link names nor a folder.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      log_error(fmt::format("bekleyen yazma anahtarları saklanamadı: {}", file_error_text(errno, path)));
      return Stored::failed;
    }
    return Stored::done;
  }
  bool moved_meanwhile = false;
  fs::path tmp = path;
  tmp += temporary_suffix();
  auto written = write_file_via(tmp, path, text, true, [&](const char* from, const char* to) {
    if (moved()) {
      moved_meanwhile = true;
      errno = EAGAIN;
      return -1;
    }
    return ::rename(from, to);
  });
  if (moved_meanwhile) return Stored::moved;
  if (!written) {
    log_error(fmt::format("bekleyen yazma anahtarları saklanamadı: {}", written.error()));
    return Stored::failed;
  }
  return Stored::done;
}

// Runs `change` on the pending records as the data folder holds them now,
// and stores what it leaves when it changed them. The change is made again
// on the file as it stands just before the write when another copy rewrote
// it meanwhile (this one stopped between its read and its write, or the
// other went on without the lock), so a write only ever carries this change
// of its own, never an older view of the others' records. `change` must give
// the same answer for the same records. The run's own list (`unsaved` in the
// state) holds only what this run changed and could not store: records it
// added, and records it took out (their slot marked by kTakenOut); they
// count beside the file's until a store succeeds. Records past their
// lifetime are left out (and out of the file at the next store).
constexpr char kTakenOut = '-';
template <class Change>
auto with_pending_keys(AppState& state, Change change) {
  const PendingKeysLock lock;
  return state.pending_write_keys.with([&](std::vector<std::pair<std::string, std::string>>& unsaved) {
    for (int attempt = 1;; ++attempt) {
      const std::optional<KeysText> seen = read_keys_text();
      ParsedKeys parsed = parse_keys(seen);
      if (seen && (parsed.unread_lines > 0 || seen->cut)) note_damaged(*seen, parsed.unread_lines);
      if (!seen) note_unreadable_place();
      const Records stored = parsed.records;
      Records records = std::move(parsed.records);
      for (const auto& entry : unsaved)
        if (entry.first.starts_with(kTakenOut)) {
          Record taken = from_pair(entry);
          taken.slot.erase(0, 1);
          std::erase(records, taken);
        }
      for (const auto& entry : unsaved) {
        if (entry.first.starts_with(kTakenOut)) continue;
        Record mine = from_pair(entry);
        if (std::none_of(records.begin(), records.end(), [&](const Record& r) { return r.slot == mine.slot; }))
          records.push_back(std::move(mine));
      }
      const std::int64_t now = now_ms();
      bool changed = std::erase_if(records, [&](const Record& r) { return expired(r, now); }) > 0;
      auto out = change(records, changed);
      if (!changed && unsaved.empty()) return out;
      const Stored result = store_keys(records, attempt < kMaxRewrites ? &seen : nullptr);
      if (result == Stored::moved) continue;
      unsaved.clear();
      if (result == Stored::failed) {
        // Kept: what this run added that the file does not hold, and what
        // it took out that the file still holds, never the other copies'
        // records as read now (they may be settled meanwhile).
        for (const auto& r : records)
          if (std::find(stored.begin(), stored.end(), r) == stored.end()) unsaved.push_back(to_pair(r));
        for (const auto& r : stored)
          if (std::find(records.begin(), records.end(), r) == records.end() && !expired(r, now)) {
            auto taken = to_pair(r);
            taken.first.insert(taken.first.begin(), kTakenOut);
            unsaved.push_back(std::move(taken));
          }
      }
      return out;
    }
  });
}

std::optional<std::int64_t> service_clock_lead(const AppState& state) {
  if (!state.backend) return std::nullopt;
  return server_clock_lead_ms(state.backend->supabase_url);
}

PendingWrite to_pending(const Record& r, bool earlier) {
  PendingWrite out{r.slot, r.value == kNoKey ? std::string() : r.value, r.began_ms, earlier, r.server_ms, {}};
  std::string_view ids(r.before);
  while (!ids.empty()) {
    const auto comma = ids.find(',');
    out.rows_before.emplace_back(ids.substr(0, comma));
    ids = comma == std::string_view::npos ? std::string_view() : ids.substr(comma + 1);
  }
  return out;
}

std::int64_t lifetime_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kPendingRecordLifetime).count();
}

// When records kept before could not be read (a damaged file, or no file
// where they belong) within a record's lifetime: from when a write whose
// record was lost may have begun. None when every record was read.
std::optional<std::int64_t> records_lost_since() {
  struct stat st {};
  const std::int64_t now = now_ms();
  if (::lstat(pending_keys_path().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return now - lifetime_ms();
  if (::lstat(damaged_keys_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t found_ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (now - found_ms > lifetime_ms()) return std::nullopt;
  return found_ms - lifetime_ms();
}

bool slot_checked(const std::string& slot) {
  auto text = read_regular_file(checked_path(), kMaxCheckedFile);
  if (!text) return false;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (rest.substr(0, nl) == slot) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

void note_checked(const std::string& slot) {
  auto text = read_regular_file(checked_path(), kMaxCheckedFile);
  std::string lines = text ? std::move(*text) : std::string();
  if (lines.size() + slot.size() + 1 > kMaxCheckedFile) return;  // read again when pressed again: never sent blind
  lines += slot + "\n";
  if (auto written = write_file_atomic(checked_path(), lines); !written)
    log_error(fmt::format("denetlenen yazma kaydı saklanamadı: {}", written.error()));
}

// The record of this slot, or a new one (with a key when `keyed`), refused
// when as many records as are kept are open. A new record of a write
// settled by reading, begun while records kept before could not be read,
// is read for before it is sent (`earlier`, from when the lost record may
// have begun): its form may be one of those whose outcome was not known.
Result<PendingWrite> begin_new_record(AppState& state, const std::string& slot, bool keyed);
Result<PendingWrite> begin_record(AppState& state, std::string slot, bool keyed) {
  auto out = begin_new_record(state, slot, keyed);
  if (!out || out->earlier || keyed) return out;
  if (const auto since = records_lost_since(); since && !slot_checked(slot)) {
    log_info("bekleyen yazma kayıtları okunamamıştı; bu gönderimden önce sunucuda aranıyor");
    out->earlier = true;
    out->began_ms = *since;
    out->server_began_ms = 0;
    out->rows_before.clear();
  }
  return out;
}

Result<PendingWrite> begin_new_record(AppState& state, const std::string& slot, bool keyed) {
  return with_pending_keys(state, [&](Records& records, bool& changed) -> Result<PendingWrite> {
    for (const auto& r : records)
      if (r.slot == slot) return to_pending(r, true);
    if (records.size() >= kMaxPendingRecords) {
      log_error(fmt::format("bekleyen yazma kayıtları dolu ({}); yeni yazma yapılmadı", records.size()));
      return fail(std::string(kPendingFullText));
    }
    const std::int64_t now = now_ms();
    const auto lead = service_clock_lead(state);
    records.push_back(Record{slot, keyed ? new_uuid_v4() : std::string(kNoKey), now, lead ? now + *lead : 0, {}});
    changed = true;
    return to_pending(records.back(), false);
  });
}

std::optional<PendingWrite> find_record(AppState& state, const std::string& slot) {
  return with_pending_keys(state, [&](Records& records, bool&) -> std::optional<PendingWrite> {
    for (const auto& r : records)
      if (r.slot == slot) return to_pending(r, true);
    return std::nullopt;
  });
}

// Keeps the write's time by the service's clock and the rows before it with
// its record.
void update_record(AppState& state, const PendingWrite& write) {
  // Kept on disk up to the bound; the run that sends the write goes by all it read.
  std::string before;
  const std::size_t kept = std::min(write.rows_before.size(), kMaxRowsBefore);
  for (std::size_t i = 0; i < kept; ++i) before += (before.empty() ? "" : ",") + ascii_lower(write.rows_before[i]);
  with_pending_keys(state, [&](Records& records, bool& changed) {
    for (auto& r : records)
      if (r.slot == write.slot && r.began_ms == write.began_ms) {
        r.server_ms = write.server_began_ms;
        r.before = before;
        changed = true;
      }
    return 0;
  });
}

void settle_record(AppState& state, const std::string& slot) {
  with_pending_keys(state, [&](Records& records, bool& changed) {
    changed = std::erase_if(records, [&](const Record& r) { return r.slot == slot; }) > 0;
    return 0;
  });
  if (records_lost_since()) note_checked(slot);
}

}  // namespace

std::string outcome_unknown_text(std::string_view what, std::string_view done, std::string_view see) {
  return fmt::format("{} {}: yanıt gelmeden bağlantı kesildi, {} olabilir. {}; yeniden gönderirseniz ikinci kez "
                     "yapılmaz.",
                     what, kOutcomeUnknownWords, done, see);
}

std::string outcome_unknown_unguarded_text(std::string_view what, std::string_view done, std::string_view see,
                                           std::string_view again) {
  return fmt::format("{} {}: yanıt gelmeden bağlantı kesildi, {} olabilir. {}; {}.", what, kOutcomeUnknownWords, done,
                     see, again);
}

bool is_outcome_unknown(std::string_view failure_text) {
  return failure_text.find(kOutcomeUnknownWords) != std::string_view::npos;
}

bool answer_may_be_lost(std::string_view failure_text) {
  for (std::string_view prefix : {std::string_view("ağ hatası: "), std::string_view("Bağlantı yok: ")})
    if (failure_text.starts_with(prefix)) failure_text.remove_prefix(prefix.size());
  return failure_text == kConnectionBrokeWords || failure_text == kAnswerCutWords || failure_text == kTimedOutWords;
}

bool outcome_open(const Result<HttpResponse>& sent) {
  if (!sent) return answer_may_be_lost(sent.error());
  // A gateway's 502 or 504 stands in for the server's answer: the server
  // may have acted on the request before the gateway gave up on it.
  return sent->status == 502 || sent->status == 504;
}

Result<PendingWrite> begin_pending_write(AppState& state, std::string_view user_id, std::string_view command,
                                         const OJson& content) {
  return begin_record(state, slot_digest(user_id, command, content), false);
}

std::optional<PendingWrite> earlier_pending_write(AppState& state, std::string_view user_id, std::string_view command,
                                                  const OJson& content) {
  return find_record(state, slot_digest(user_id, command, content));
}

void settle_pending_write(AppState& state, const PendingWrite& write) { settle_record(state, write.slot); }

std::string made_since_stamp(std::int64_t began_ms) {
  const auto since = std::chrono::milliseconds(began_ms) - kServerClockMargin;
  return rfc3339_utc(UtcTime(std::chrono::duration_cast<UtcTime::duration>(since)));
}

bool PendingWrite::existed_before(std::string_view row_id) const {
  return std::any_of(rows_before.begin(), rows_before.end(),
                     [&](const std::string& id) { return ascii_iequals(id, row_id); });
}

std::string made_since_stamp(AppState& state, const PendingWrite& write) {
  std::chrono::milliseconds since{0};
  if (write.server_began_ms > 0) {
    // The rows the service stamps and the Date of its answers come from
    // clocks that need not agree to the second: what the write made is told
    // by what was there before it (rows_before) against what is there
    // after, and the time only bounds the read, generously.
    since = std::chrono::milliseconds(write.server_began_ms) - kServerClockMargin;
  } else {
    // Begun before the service's clock was known (or by an earlier version):
    // its lead now stands for the one then.
    const auto lead = service_clock_lead(state);
    since = std::chrono::milliseconds(write.began_ms + lead.value_or(0)) - kServerClockMargin;
  }
  return rfc3339_utc(UtcTime(std::chrono::duration_cast<UtcTime::duration>(since)));
}

Result<void> note_rows_before(AppState& state, PendingWrite& write,
                              const std::function<Result<std::vector<std::string>>(const std::string& since)>& read) {
  if (write.earlier) return {};
  // Read from the service's time now, by its clock when known; when this
  // read is what tells that clock, read once more by it.
  for (int reads = 0; reads < 2; ++reads) {
    const auto lead = service_clock_lead(state);
    if (lead) write.server_began_ms = now_ms() + *lead;
    auto ids = read(made_since_stamp(state, write));
    if (!ids) {
      settle_pending_write(state, write);
      return fail(ids.error());
    }
    write.rows_before = std::move(*ids);
    if (lead || !service_clock_lead(state)) break;
  }
  std::erase_if(write.rows_before, [](const std::string& id) { return !is_uuid(id); });
  if (write.rows_before.size() > kMaxRowsBefore)
    log_error(fmt::format("gönderimden önce benzeri {} satır bulundu; diskte ilk {} tanesi saklandı",
                          write.rows_before.size(), kMaxRowsBefore));
  update_record(state, write);
  return {};
}

Result<std::set<std::string>> rows_there_before(AppState& state, PendingWrite& write,
                                                const std::function<Result<std::vector<std::string>>()>& read) {
  auto noted = note_rows_before(state, write, [&](const std::string&) { return read(); });
  if (!noted) return fail(noted.error());
  std::set<std::string> there;
  for (const auto& id : write.rows_before) there.insert(ascii_lower(id));
  return there;
}

Result<WriteKey> pending_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                   const OJson& content) {
  auto record = begin_record(state, slot_digest(user_id, command, content), true);
  if (!record) return fail(record.error());
  // A record of this form kept without a key (by a write settled by
  // reading) has none to give: it stands for that write.
  if (record->key.empty()) return fail("Bu formun önceki gönderiminin sonucu henüz bilinmiyor; yeniden gönderilmedi.");
  return WriteKey{record->slot, record->key};
}

std::optional<WriteKey> earlier_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                          const OJson& content) {
  auto record = find_record(state, slot_digest(user_id, command, content));
  if (!record || record->key.empty()) return std::nullopt;
  return WriteKey{record->slot, record->key};
}

void settle_write_key(AppState& state, const WriteKey& key) { settle_record(state, key.slot); }

// The server's answer as the write's outcome: a success whose JSON body does
// not read was cut on the way in a way the connection did not show (under a
// length that matched the cut, compressed and cut short), and is as good as
// lost, as a cut the connection showed is.
Result<HttpResponse> send_write_once(const HttpRequest& request) {
  auto sent = request.send_raw();
  if (!sent || !sent->success() || sent->body.empty()) return sent;
  const auto type = sent->header("content-type");
  if (!type || type->find("json") == std::string::npos || parse_json_body(sent->body)) return sent;
  log_error(fmt::format("yazmanın yanıtı okunamadı (yolda kesilmiş): {} {} — {} bayt", request.method,
                        loggable_url(request.url), sent->body.size()));
  return fail(std::string(kAnswerCutWords));
}

Result<HttpResponse> send_repeatable(const HttpRequest& request, bool* resent) {
  if (resent) *resent = false;
  auto first = send_write_once(request);
  if (!outcome_open(first)) return first;
  if (resent) *resent = true;
  log_info(fmt::format("yanıtı alınamayan yazma yeniden gönderiliyor: {} {}", request.method, loggable_url(request.url)));
  return send_write_once(request);
}

SettledCreate send_settled_by_reading(const HttpRequest& request, const std::function<FoundWrite()>& look,
                                      std::string_view what, bool look_first) {
  SettledCreate out;
  // True when reading decided the outcome: found, or not to be told now.
  auto settled_by_reading = [&] {
    auto found = look();
    if (!found) {
      log_error(fmt::format("yanıtı kaybolan {} okunamadı: {}", what, found.error()));
      return true;
    }
    if (!*found) return false;
    log_info(fmt::format("yanıtı kaybolan {} sunucuda bulundu", what));
    out.found = std::move(**found);
    return true;
  };
  if (look_first && settled_by_reading()) return out;
  // Sent once; when its answer was lost and nothing was made, once more.
  for (int sends = 0; sends < 2; ++sends) {
    auto sent = send_write_once(request);
    if (!outcome_open(sent)) {
      out.answer = std::move(sent);
      return out;
    }
    log_info(fmt::format("{} yanıtı alınamadı; yapılıp yapılmadığına bakılıyor", what));
    if (settled_by_reading()) return out;
  }
  return out;
}

SettledCreate send_create_settled(AppState& state, const PendingWrite& write, const HttpRequest& request,
                                  const std::function<FoundWrite()>& look, std::string_view what) {
  SettledCreate out = send_settled_by_reading(request, look, what, write.earlier);
  if (!out.unknown()) settle_pending_write(state, write);
  return out;
}

}  // namespace tarn
