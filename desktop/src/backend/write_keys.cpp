#include "backend/write_keys.hpp"

#include "backend/network_failure.hpp"
#include "core/data_files.hpp"
#include "core/digest.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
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

std::string slot_digest(std::string_view slot) {
  return short_digest_hex(slot);
}

using PendingKeys = std::vector<std::pair<std::string, std::string>>;

// Other copies of the program on the same data folder keep their keys in
// the same file: each change is made on what the file holds now, read and
// written again under a lock of the folder's side file, so that a key
// another copy added or settled meanwhile is neither lost nor brought back.
// A file system without locks reads and writes without.
class PendingKeysLock {
 public:
  PendingKeysLock() {
    fd_ = ::open((data_root() / "pending-write-keys.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The lock is held only while a small file is read and written; one
    // held far longer belongs to a copy that stopped (paused, or hung on
    // its folder): after a while the keys are read and written without it,
    // rather than leaving this write, and every later one, waiting for good.
    const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
        log_error("bekleyen yazma anahtarlarının kilidi alınamadı; kilitsiz devam ediliyor");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PendingKeysLock() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  }
  PendingKeysLock(const PendingKeysLock&) = delete;
  PendingKeysLock& operator=(const PendingKeysLock&) = delete;

 private:
  int fd_ = -1;
};

PendingKeys read_stored_keys() {
  PendingKeys keys;
  auto text = read_regular_file(pending_keys_path(), kMaxPendingKeysFile);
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

bool store_keys(const PendingKeys& keys) {
  std::string text;
  for (const auto& [digest, key] : keys) text += digest + "\t" + key + "\n";
  std::error_code ec;
  if (text.empty()) {
    fs::remove(pending_keys_path(), ec);
    return !ec;
  }
  if (auto written = write_file_atomic(pending_keys_path(), text); !written) {
    log_error(fmt::format("bekleyen yazma anahtarları saklanamadı: {}", written.error()));
    return false;
  }
  return true;
}

// Runs `change` on the pending keys as the data folder holds them now, and
// stores what it leaves when it changed them. `unsaved` (the state's own
// list) holds only keys this run could not store: they count beside the
// file's until a store succeeds.
template <class Change>
auto with_pending_keys(PendingKeys& unsaved, Change change) {
  const PendingKeysLock lock;
  PendingKeys keys = read_stored_keys();
  for (auto& entry : unsaved)
    if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == entry.first; }))
      keys.push_back(entry);
  bool changed = false;
  auto out = change(keys, changed);
  if (changed || !unsaved.empty()) {
    if (store_keys(keys))
      unsaved.clear();
    else
      unsaved = keys;
  }
  return out;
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
  out.key = state.pending_write_keys.with([&](auto& unsaved) {
    return with_pending_keys(unsaved, [&](PendingKeys& keys, bool& changed) {
      for (auto& [slot, key] : keys)
        if (slot == out.slot) return key;
      while (keys.size() >= kMaxPendingKeys) keys.erase(keys.begin());
      keys.emplace_back(out.slot, new_uuid_v4());
      changed = true;
      return keys.back().second;
    });
  });
  return out;
}

std::optional<WriteKey> earlier_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                          const OJson& content) {
  WriteKey out;
  out.slot = slot_digest(fmt::format("{}\n{}\n{}", user_id, command, to_text(content)));
  auto key = state.pending_write_keys.with([&](auto& unsaved) {
    return with_pending_keys(unsaved, [&](PendingKeys& keys, bool&) -> std::optional<std::string> {
      for (auto& [slot, key] : keys)
        if (slot == out.slot) return key;
      return std::nullopt;
    });
  });
  if (!key) return std::nullopt;
  out.key = std::move(*key);
  return out;
}

void settle_write_key(AppState& state, const WriteKey& key) {
  state.pending_write_keys.with([&](auto& unsaved) {
    std::erase_if(unsaved, [&](const auto& entry) { return entry.first == key.slot; });
    with_pending_keys(unsaved, [&](PendingKeys& keys, bool& changed) {
      changed = std::erase_if(keys, [&](const auto& entry) { return entry.first == key.slot; }) > 0;
      return 0;
    });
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
