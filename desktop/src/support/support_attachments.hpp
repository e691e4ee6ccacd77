#pragma once
// Screenshots of support tickets: the upload into the bucket
// `support-attachments` and its link to the ticket (procedure
// `support_attach_image`), the pending attachments that wait on this
// computer for a retry, and the read of a stored screenshot.
#include "core/app_state.hpp"
#include "support/support_records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Checks the image and the ticket id, stores the image as
// "<user id>/<ticket id>/0.<ext>" (replacing an earlier one of that type) and
// links it to the ticket; the object's path, or the first failure's text.
Result<std::string> upload_support_image(const BackendConfig& config, const Session& session,
                                         std::string_view ticket_id, const std::vector<std::uint8_t>& bytes,
                                         std::string_view mime);

// Writes the pending file of a new ticket through "<ticket id>.tmp",
// flushed and renamed.
Result<void> queue_pending_attachment(std::string_view user_id, const PendingAttachment& pending);

class Dispatcher;
// support_upload_image, support_retry_attachment, support_pending_attachments,
// support_read_image.
void register_support_attachment_commands(Dispatcher& dispatcher);

}  // namespace tarn
