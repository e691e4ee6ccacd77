#pragma once
// Support tickets and their messages on the backend: the list, the
// conversation, replies, the administrators' status change, the creation of
// a ticket from the form's draft and the 3ds Max diagnostics report sent as a
// ticket. No request carries a filter for the user: the backend's row rules
// decide what the access token sees. A refused call is not retried, also not
// on 401.
#include "core/app_state.hpp"
#include "support/support_records.hpp"

#include <optional>
#include <string>

namespace tarn {

inline constexpr std::string_view kTicketNotFoundText = "Destek kaydı bulunamadı";

// The note as filed with a diagnostics report: trimmed, at most 2000
// characters; none when nothing is left.
std::optional<std::string> diagnostics_note(const std::optional<std::string>& note);
// The fixed description, with "\n\nKullanıcı notu: {note}" when there is one.
std::string diagnostics_description(const std::optional<std::string>& note);

class Dispatcher;
// support_list, support_messages, support_reply, support_set_status,
// support_create, support_diagnostics_preview, max_diagnostics_send.
void register_support_ticket_commands(Dispatcher& dispatcher);
// All support commands.
void register_support_commands(Dispatcher& dispatcher);

}  // namespace tarn
