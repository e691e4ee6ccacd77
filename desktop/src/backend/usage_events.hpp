#pragma once
// Usage events: the outbox events-pending.jsonl in the logs folder and its
// sending to the backend function `log-event`.
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>

namespace tarn {

// Appends one usage event record. Never fails towards its caller.
void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version);

// Sends the records of the outbox in one request (10 s to connect, 30 s in
// all) and, once the backend accepted them, removes exactly what was sent:
// records written meanwhile stay for the next flush. One flush at a time.
Result<void> flush_pending_events(const BackendConfig& config, const std::string& access_token);

class Dispatcher;
void register_event_commands(Dispatcher& dispatcher);

}  // namespace tarn
