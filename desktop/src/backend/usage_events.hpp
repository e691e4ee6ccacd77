#pragma once
// Usage events: the outbox events-pending.jsonl in the logs folder and its
// sending to the backend function `log-event`.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

#include <optional>
#include <string>

namespace tarn {

// Appends one usage event record. Never fails towards its caller; a record
// that cannot be written (anything but a regular file in the outbox's place,
// which is then left unopened, or a failing disk) is said in the log once
// while the same fault lasts.
// The outbox's lock held by another copy is waited for a few seconds, then
// the record is given up (said once in the log).
void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version);
// The same for a caller that must not wait (the window's thread): written
// at once when the outbox is free, else by a worker of `runtime`.
void record_event_without_waiting(Runtime& runtime, const std::optional<std::string>& sku, const std::string& action);

// Sends the records of the outbox in batches of whole records of a bounded
// size, one request each (10 s to connect, 30 s in all), a few batches per
// flush, and, once the backend accepted a batch, removes exactly what was
// sent: records written meanwhile stay for the next batch. A last line
// without its line feed (a record still being written) is left whole for a
// later flush. One flush at a time.
// The records sent go as one batch, kept beside the outbox until the batch
// is accepted: a batch whose answer was lost is sent again, whole, by the
// next flush or after a new start (the backend keeps what every send brings,
// so it may count such a batch twice; no record is lost). A flush that finds
// such a batch sends it first, then the records written after it as a batch
// of their own.
Result<void> flush_pending_events(const BackendConfig& config, const std::string& access_token);

class Dispatcher;
void register_event_commands(Dispatcher& dispatcher);

}  // namespace tarn
