#pragma once
// Creating writes whose answer may be lost. A write that reached the server
// may have been done there even when its answer never came (the connection
// broke after the server acted, the answer was cut, no answer in time). Such
// a write is never reported as failed, and sending it again never makes a
// second one: what still cannot be known is said as such
// (outcome_unknown_text), with how to see it.
//
// The service gives creating writes no key of the client's, so a write whose
// answer was lost is settled by reading what the service holds: the rows of
// the user's own that the write would have made since its first send began
// (a price request by its project, items and message; an invitation in the
// brand's list). Only when none is there is the write sent again.
//
// A write whose outcome is open is kept as pending in the data folder (a
// digest of the user, the command and the form, and the time its first send
// began), so that the user's own second press of the same form after a lost
// answer reads first too, also after the program was started anew. The
// record goes once the outcome is known. Some writes still keep a key of
// their own there (a row id they carry); they use the same records.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The words every "result not known" text holds (the page tells such a
// failure from a refusal by them).
inline constexpr std::string_view kOutcomeUnknownWords = "sonucu bilinmiyor";

// "{what} sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, {done} olabilir.
// {see}; yeniden gönderirseniz ikinci kez yapılmaz."
std::string outcome_unknown_text(std::string_view what, std::string_view done, std::string_view see);
bool is_outcome_unknown(std::string_view failure_text);
// The same for a write that nothing keeps from being made again (no record,
// nothing to read it by on the next press): "{what} sonucu bilinmiyor: yanıt
// gelmeden bağlantı kesildi, {done} olabilir. {see}; {again}." with `again`
// saying what a second send does.
std::string outcome_unknown_unguarded_text(std::string_view what, std::string_view done, std::string_view see,
                                           std::string_view again);

// Whether a request layer failure (send_raw's words, or send's "ağ hatası: "
// form) leaves open that the server got the request and acted on it: the
// connection broke, the answer was cut, no answer came in time. A server
// that could not be reached at all, a refusal of a secure connection or a
// request never sent is not such a failure.
bool answer_may_be_lost(std::string_view failure_text);

// Whether the outcome of a write sent is still open: its answer may have
// been lost (above), or a gateway on the way answered in the server's place
// that the server gave no answer (502, 504), which it may give after the
// server acted. Any other answer that came is the outcome (a 500 or 503 is
// the server's own refusal).
bool outcome_open(const Result<HttpResponse>& sent);

// Pending records kept at most. A record is never dropped to make room while
// its write's outcome is open: a new write is refused with kPendingFullText
// instead. Records older than kPendingRecordLifetime are no longer kept (the
// same form pressed a week later is a new write).
inline constexpr std::size_t kMaxPendingRecords = 256;
inline constexpr std::chrono::hours kPendingRecordLifetime{24 * 7};
extern const std::string_view kPendingFullText;

// A creating write whose outcome is open, as kept for its form.
struct PendingWrite {
  std::string slot;           // a digest of the user, the command and the form
  std::string key;            // a key the write carries, for the writes that keep one; else empty
  std::int64_t began_ms = 0;  // when its first send began: milliseconds since 1970 by this computer's clock
  bool earlier = false;       // kept by an earlier send of the same form (its outcome not known)
  // The same time by the service's clock (as its answers told it, never
  // later than the true one); 0 when it was not known.
  std::int64_t server_began_ms = 0;
  // The ids of the rows like the write's that the service held just before
  // its first send (note_rows_before): none of them is what it made.
  std::vector<std::string> rows_before;
  bool existed_before(std::string_view row_id) const;
};

// The record pending for this user, command and form (`earlier`), or a new
// one begun now and kept before anything is sent. Refused (kPendingFullText)
// when as many records as are kept are open. `content` is what the user
// asked for (the form), not the request.
Result<PendingWrite> begin_pending_write(AppState& state, std::string_view user_id, std::string_view command,
                                         const OJson& content);
// The record kept for this form by an earlier send, if any (nothing is kept here).
std::optional<PendingWrite> earlier_pending_write(AppState& state, std::string_view user_id, std::string_view command,
                                                  const OJson& content);
// The write's outcome is known (done, or refused by the server): a later
// write of the same form is a new one.
void settle_pending_write(AppState& state, const PendingWrite& write);

// The user may make the same content again on purpose (a second "Tamam",
// the same form once more) a moment after the first was stored. So for a
// write looked for by its content, the rows of that content there before
// its first send are read first (`read` answers their ids, lower case) and
// never taken for what the write made: note_rows_before below, which keeps
// them with the write's record, so that the next press after an unknown
// outcome, also after a new start, skips them too.
Result<std::set<std::string>> rows_there_before(AppState& state, PendingWrite& write,
                                                const std::function<Result<std::vector<std::string>>()>& read);

// The rows of the service made since `began_ms` are looked for from this
// long before it: the service stamps them by its own clock, which may stand a
// little apart from this computer's.
inline constexpr std::chrono::minutes kServerClockMargin{5};
// "2026-01-02T03:04:05.678Z": the time from which a write begun at
// `began_ms` is looked for among the service's rows.
std::string made_since_stamp(std::int64_t began_ms);

// The same for a pending write, by the service's clock: from the time its
// first send began as the service's answers told it, or when that is not
// known, by this computer's clock moved by what the service's answers tell
// now; with the margin above either way (the Date of the service's answers
// and the stamps of its rows need not agree to the second). Which of the
// rows read is the write's own is told by the rows read before it was sent
// (note_rows_before), never by the time.
std::string made_since_stamp(AppState& state, const PendingWrite& write);

// Rows of a write's kind kept by id at most with its record on disk (the
// run that sends the write goes by all it read).
inline constexpr std::size_t kMaxRowsBefore = 64;
// For a write about to be sent the first time (not `earlier`): `read` gives
// the ids of the rows like it that the service holds made since the stamp
// it is given; they are kept with the write's record, with the time by the
// service's clock, so that none of them is ever taken for what the write
// made (an identical request made on purpose a moment before). Failed, and
// the record settled (nothing was sent), when they cannot be read.
Result<void> note_rows_before(AppState& state, PendingWrite& write,
                              const std::function<Result<std::vector<std::string>>(const std::string& since)>& read);

// The writes that carry a key of their own (a row id): the key pending for
// this user, command and content, or a new one kept as pending; refused as
// begin_pending_write is.
struct WriteKey {
  std::string slot;
  std::string key;  // a UUID
};
Result<WriteKey> pending_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                   const OJson& content);
std::optional<WriteKey> earlier_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                          const OJson& content);
void settle_write_key(AppState& state, const WriteKey& key);

// Sends a write once. A success whose JSON body does not read was cut on the
// way in a way the connection did not show, and is answered as a lost answer.
Result<HttpResponse> send_write_once(const HttpRequest& request);

// Sends a write that is safe to repeat (it sets a state rather than adding
// to one, or it carries its key); when its answer was lost, sends it once
// more. The answer of the last send; `resent`, when given, tells whether it
// was the second (a refusal then may say the first one was done).
Result<HttpResponse> send_repeatable(const HttpRequest& request, bool* resent = nullptr);

// What reading the service found of a creating write whose answer was lost:
// what it made (a row, or the rows), none (nothing was made: it may be sent
// again), or a failure when that cannot be read or told now.
using FoundWrite = Result<std::optional<OJson>>;

// The outcome of a creating write settled by reading (send_create_settled).
struct SettledCreate {
  // The answer of the send whose outcome is known: done, refused by the
  // server, or never reached it.
  std::optional<Result<HttpResponse>> answer;
  // What a send whose answer was lost made, read back.
  std::optional<OJson> found;
  // Neither: the outcome is not known (the caller says so, outcome_unknown_text).
  bool unknown() const { return !answer && !found; }
};

// Sends a creating write that the service keys by nothing of the client's.
// Sent once; when its answer was lost, `look` reads whether it was made
// since `write.began_ms`: made, that is the outcome; none, it is sent once
// more; not to be told, the outcome is not known. A write kept by an earlier
// send (`write.earlier`) is looked for before anything is sent. The pending
// record is settled once the outcome is known. `what` names the write in
// the log ("fiyat talebi").
SettledCreate send_create_settled(AppState& state, const PendingWrite& write, const HttpRequest& request,
                                  const std::function<FoundWrite()>& look, std::string_view what);

// The same for a write that keeps no pending record (a change of a state,
// which the user's second press may send again): sent once; when its answer
// was lost, `look` reads whether it was done, and only when it was not is
// it sent once more.
SettledCreate send_settled_by_reading(const HttpRequest& request, const std::function<FoundWrite()>& look,
                                      std::string_view what, bool look_first = false);

}  // namespace tarn
