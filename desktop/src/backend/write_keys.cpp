#include "backend/write_keys.hpp"

#include "backend/network_failure.hpp"
#include "core/data_files.hpp"
#include "core/digest.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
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

namespace {

// Pending keys kept at most; the oldest go first (a form abandoned long ago).
constexpr std::size_t kMaxPendingKeys = 256;

// The pending keys outlive the run: the user who read that a write's
// outcome is not known may send it again after starting the program anew.
// One line a key: a digest of what it stands for (not the form itself), a
// tab, the key. Written whole through a rename at each change.
fs::path pending_keys_path() { return data_root() / "pending-write-keys"; }
constexpr std::size_t kMaxPendingKeysFile = kMaxPendingKeys * 128;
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

std::string slot_digest(std::string_view slot) {
  return short_digest_hex(slot);
}

using PendingKeys = std::vector<std::pair<std::string, std::string>>;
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

// The keys file's text as it stands (none when there is no regular file of
// at most the cap: a link, a FIFO or a folder is not followed).
std::optional<std::string> read_keys_text() {
  return read_regular_file(pending_keys_path(), kMaxPendingKeysFile);
}

PendingKeys parse_keys(const std::optional<std::string>& text) {
  PendingKeys keys;
  if (!text) return keys;
  std::string_view rest(*text);
  while (!rest.empty() && keys.size() < kMaxPendingKeys) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const auto tab = line.find('\t');
    if (tab != 32 || !is_uuid(line.substr(tab + 1))) continue;
    keys.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return keys;
}

enum class Stored { done, failed, moved };

// Writes `keys` as the file's new text. With `based_on` (the text they were
// made from), the file is read once more just before the rename: when it
// holds something else by then (another copy wrote it meanwhile, with the
// lock or without), nothing is written and the answer is `moved`.
Stored store_keys(const PendingKeys& keys, const std::optional<std::string>* based_on) {
  std::string text;
  for (const auto& [digest, key] : keys) text += digest + "\t" + key + "\n";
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

// Runs `change` on the pending keys as the data folder holds them now, and
// stores what it leaves when it changed them. The change is made again on
// the file as it stands just before the write when another copy rewrote it
// meanwhile (this one stopped between its read and its write, or the other
// went on without the lock), so a write only ever carries this change of
// its own, never an older view of the others' keys. `change` must give the
// same answer for the same keys. The run's own list (`unsaved` in the
// state) holds only what this run changed and could not store: keys it
// added, and keys it took out (their slot marked by kTakenOut); they count
// beside the file's until a store succeeds.
constexpr char kTakenOut = '-';
template <class Change>
auto with_pending_keys(AppState& state, Change change) {
  const PendingKeysLock lock;
  return state.pending_write_keys.with([&](PendingKeys& unsaved) {
    for (int attempt = 1;; ++attempt) {
      const std::optional<std::string> seen = read_keys_text();
      const PendingKeys stored = parse_keys(seen);
      PendingKeys keys = stored;
      for (auto& [slot, key] : unsaved)
        if (slot.starts_with(kTakenOut)) {
          const std::string_view taken = std::string_view(slot).substr(1);
          std::erase_if(keys, [&](const auto& k) { return k.first == taken && k.second == key; });
        }
      for (auto& entry : unsaved)
        if (!entry.first.starts_with(kTakenOut) &&
            std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == entry.first; }))
          keys.push_back(entry);
      // No more than a read of the file keeps: the oldest go first.
      if (keys.size() > kMaxPendingKeys) keys.erase(keys.begin(), keys.end() - kMaxPendingKeys);
      bool changed = false;
      auto out = change(keys, changed);
      if (!changed && unsaved.empty()) return out;
      const Stored result = store_keys(keys, attempt < kMaxRewrites ? &seen : nullptr);
      if (result == Stored::moved) continue;
      if (result == Stored::done) {
        unsaved.clear();
      } else {
        // Kept: what this run added that the file does not hold, and what
        // it took out that the file still holds, never the other copies'
        // keys as read now (they may be settled meanwhile).
        unsaved.clear();
        for (auto& entry : keys)
          if (std::find(stored.begin(), stored.end(), entry) == stored.end()) unsaved.push_back(entry);
        for (auto& entry : stored)
          if (std::find(keys.begin(), keys.end(), entry) == keys.end())
            unsaved.emplace_back(kTakenOut + entry.first, entry.second);
      }
      return out;
    }
  });
}

}  // namespace

std::string outcome_unknown_text(std::string_view what, std::string_view done, std::string_view see) {
  return fmt::format("{} {}: yanıt gelmeden bağlantı kesildi, {} olabilir. {}; yeniden gönderirseniz ikinci kez "
                     "yapılmaz.",
                     what, kOutcomeUnknownWords, done, see);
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

WriteKey pending_write_key(AppState& state, std::string_view user_id, std::string_view command, const OJson& content) {
  WriteKey out;
  out.slot = slot_digest(fmt::format("{}\n{}\n{}", user_id, command, to_text(content)));
  out.key = with_pending_keys(state, [&](PendingKeys& keys, bool& changed) {
    for (auto& [slot, key] : keys)
      if (slot == out.slot) return key;
    while (keys.size() >= kMaxPendingKeys) keys.erase(keys.begin());
    keys.emplace_back(out.slot, new_uuid_v4());
    changed = true;
    return keys.back().second;
  });
  return out;
}

std::optional<WriteKey> earlier_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                          const OJson& content) {
  WriteKey out;
  out.slot = slot_digest(fmt::format("{}\n{}\n{}", user_id, command, to_text(content)));
  auto key = with_pending_keys(state, [&](PendingKeys& keys, bool&) -> std::optional<std::string> {
    for (auto& [slot, key] : keys)
      if (slot == out.slot) return key;
    return std::nullopt;
  });
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

void settle_write_key(AppState& state, const WriteKey& key) {
  with_pending_keys(state, [&](PendingKeys& keys, bool& changed) {
    changed = std::erase_if(keys, [&](const auto& entry) { return entry.first == key.slot; }) > 0;
    return 0;
  });
}

namespace {

// The server's answer as the write's outcome: a success whose JSON body does
// not read was cut on the way in a way the connection did not show (under a
// length that matched the cut, compressed and cut short), and is as good as
// lost, as a cut the connection showed is.
Result<HttpResponse> send_write(const HttpRequest& request) {
  auto sent = request.send_raw();
  if (!sent || !sent->success() || sent->body.empty()) return sent;
  const auto type = sent->header("content-type");
  if (!type || type->find("json") == std::string::npos || parse_json_body(sent->body)) return sent;
  log_error(fmt::format("yazmanın yanıtı okunamadı (yolda kesilmiş): {} {} — {} bayt", request.method,
                        loggable_url(request.url), sent->body.size()));
  return fail(std::string(kAnswerCutWords));
}

}  // namespace

Result<HttpResponse> send_repeatable(const HttpRequest& request, bool* resent) {
  if (resent) *resent = false;
  auto first = send_write(request);
  if (!outcome_open(first)) return first;
  if (resent) *resent = true;
  log_info(fmt::format("yanıtı alınamayan yazma yeniden gönderiliyor: {} {}", request.method, loggable_url(request.url)));
  return send_write(request);
}

KeyedAnswer insert_once(const BackendConfig& config, std::string_view access_token, std::string_view table,
                        const OJson& row) {
  // The key is a UUID this program made: it needs no encoding in the query.
  const std::string id = row.value("id", std::string());
  auto insert = with_json_body(with_header(postgrest_request("POST", config, access_token,
                                                             fmt::format("{}?on_conflict=id", table)),
                                           "Prefer", "resolution=ignore-duplicates,return=representation"),
                               row);
  KeyedAnswer out{send_repeatable(insert), false};
  if (outcome_open(out.answer)) {
    out.open = true;
    return out;
  }
  if (!out.answer || !out.answer->success()) return out;
  auto written = parse_json_body(out.answer->body);
  if (!written || !written->is_array() || !written->empty()) return out;
  // The row was there already: a send whose answer was lost stored it.
  auto back = send_repeatable(postgrest_request(
      "GET", config, access_token, fmt::format("{}?select=*&id=eq.{}", table, id)));
  if (!back || !back->success()) {
    // Stored, as far as the first answer says, but not to be seen now.
    out.open = true;
    return out;
  }
  out.answer = std::move(back);
  return out;
}

}  // namespace tarn
