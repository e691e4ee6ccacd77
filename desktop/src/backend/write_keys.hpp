#pragma once
// Creating writes whose answer may be lost. A write that reached the server
// may have been done there even when its answer never came (the connection
// broke after the server acted, the answer was cut, no answer in time). Such
// a write is never reported as failed, and sending it again never makes a
// second one: each creating write carries a key chosen here before the first
// send (a row id the service takes from the client, inserted with
// `resolution=ignore-duplicates`, or a procedure's key argument), the same
// request is sent once more when its answer was lost, and what still cannot
// be known is said as such (outcome_unknown_text), with how to see it.
//
// The key of a write stays the same for the same user, command and content
// until the write's outcome is known, so that the user's own second press of
// the same form after a lost answer sends the same key, also after the
// program was started anew (the pending keys are kept in the data folder).
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The words every "result not known" text holds (the page tells such a
// failure from a refusal by them).
inline constexpr std::string_view kOutcomeUnknownWords = "sonucu bilinmiyor";

// "{what} sonucu bilinmiyor: yanıt gelmeden bağlantı kesildi, {done} olabilir.
// {see}; yeniden gönderirseniz ikinci kez yapılmaz."
std::string outcome_unknown_text(std::string_view what, std::string_view done, std::string_view see);
bool is_outcome_unknown(std::string_view failure_text);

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

// The key of one creating write, kept while its outcome is not known.
struct WriteKey {
  std::string slot;  // a digest of the user, the command and the content the key stands for
  std::string key;   // a UUID
};

// The key pending for this user, command and content, or a new one kept as
// pending. `content` is what the user asked for (the form), not the request.
WriteKey pending_write_key(AppState& state, std::string_view user_id, std::string_view command, const OJson& content);
// The key kept for this user, command and content by an earlier send whose
// outcome is not known, if any (nothing is kept here).
std::optional<WriteKey> earlier_write_key(AppState& state, std::string_view user_id, std::string_view command,
                                          const OJson& content);
// The write's outcome is known (done, or refused by the server): a later
// write of the same content is a new one.
void settle_write_key(AppState& state, const WriteKey& key);

// Sends a write that is safe to repeat (it carries its key, or it sets a
// state rather than adding to one); when its answer was lost, sends it once
// more. The answer of the last send; `resent`, when given, tells whether it
// was the second (a refusal then may say the first one was done).
Result<HttpResponse> send_repeatable(const HttpRequest& request, bool* resent = nullptr);

// The answer of a creating write sent with its key, and whether its outcome
// is still open (then `answer` is the last send's, and says nothing sure).
struct KeyedAnswer {
  Result<HttpResponse> answer;
  bool open = false;
};

// POSTs one row whose `id` is its key to a table, so that a second send of
// it adds nothing (`on_conflict=id`, `resolution=ignore-duplicates`), sent
// again once when its answer was lost. A stored row answers as a JSON array
// of that row: the one written, or, when the row was there already (the
// service answers none for it), the row read back by its id.
KeyedAnswer insert_once(const BackendConfig& config, std::string_view access_token, std::string_view table,
                        const OJson& row);

}  // namespace tarn
