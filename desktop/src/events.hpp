#pragma once
// Usage events: the outbox events-pending.jsonl in the logs folder.
#include <optional>
#include <string>

namespace tarn {

// Appends one usage event record. Never fails towards its caller.
void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version);

class Dispatcher;
void register_event_commands(Dispatcher& dispatcher);

}  // namespace tarn
