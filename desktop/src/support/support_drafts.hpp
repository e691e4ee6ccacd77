#pragma once
// The support form kept on this computer, per signed-in user: the draft (the
// form's fields) and the draft image (the chosen screenshot), two files of
// the workspace folder named by the user id, each replaced through a
// temporary file and one rename.
#include "core/app_state.hpp"
#include "support/support_records.hpp"

#include <optional>
#include <string_view>

namespace tarn {

// "Destek taslağı çok uzun" above 160 subject or 5000 description
// characters; else writes the draft, taking turns with the other writer of
// the user's draft under the state's support draft lock.
Result<void> write_support_draft(AppState& state, std::string_view user_id, const SupportDraft& draft);
// The stored draft, or the empty draft when there is no usable file (a
// damaged file is left as it is).
SupportDraft read_support_draft(std::string_view user_id);
// The stored screenshot when it is there, readable and passes the image check.
std::optional<DraftImage> load_draft_image(std::string_view user_id);

class Dispatcher;
// support_draft_read, support_draft_save, support_draft_image_read,
// support_draft_image_save, support_draft_image_clear, support_pick_image.
void register_support_draft_commands(Dispatcher& dispatcher);

}  // namespace tarn
