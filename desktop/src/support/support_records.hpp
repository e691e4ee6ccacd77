#pragma once
// The records of the support service and what every support command shares:
// tickets and messages as the backend stores them, the local draft and its
// screenshot, a screenshot waiting for upload, the image check, the
// diagnostics block, the local file names, and the text of a refused call.
#include "backend/backend.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One row of `support_tickets`; always written with all 15 keys.
struct SupportTicket {
  std::string id;
  std::string profile_id;
  std::string category;
  std::string subject;
  std::string description;
  std::string status;
  std::optional<std::string> product_id;
  std::optional<std::string> project_id;
  std::optional<std::string> job_id;
  std::optional<std::string> app_version;
  std::optional<OJson> diagnostics;
  std::optional<std::string> attachment_path;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> resolved_at;

  static constexpr std::string_view record_name = "SupportTicket";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &SupportTicket::id),
                      field("profile_id", &SupportTicket::profile_id),
                      field("category", &SupportTicket::category),
                      field("subject", &SupportTicket::subject),
                      field("description", &SupportTicket::description),
                      field("status", &SupportTicket::status),
                      field("product_id", &SupportTicket::product_id),
                      field("project_id", &SupportTicket::project_id),
                      field("job_id", &SupportTicket::job_id),
                      field("app_version", &SupportTicket::app_version),
                      field("diagnostics", &SupportTicket::diagnostics),
                      field("attachment_path", &SupportTicket::attachment_path),
                      field("created_at", &SupportTicket::created_at),
                      field("updated_at", &SupportTicket::updated_at),
                      field("resolved_at", &SupportTicket::resolved_at)};
  }
};

// One row of `support_ticket_messages`.
struct SupportMessage {
  std::string id;
  std::string ticket_id;
  std::string sender_profile_id;
  std::string body;
  std::string created_at;

  static constexpr std::string_view record_name = "SupportMessage";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &SupportMessage::id), field("ticket_id", &SupportMessage::ticket_id),
                      field("sender_profile_id", &SupportMessage::sender_profile_id),
                      field("body", &SupportMessage::body), field("created_at", &SupportMessage::created_at)};
  }
};

// The support form's content as kept on this computer.
struct SupportDraft {
  std::string category;
  std::string subject;
  std::string description;
  std::optional<std::string> product_id;
  std::optional<std::string> project_id;
  std::optional<std::string> job_id;
  bool include_diagnostics = false;

  static constexpr std::string_view record_name = "SupportDraft";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("category", &SupportDraft::category),
                      field("subject", &SupportDraft::subject),
                      field("description", &SupportDraft::description),
                      field("product_id", &SupportDraft::product_id),
                      field("project_id", &SupportDraft::project_id),
                      field("job_id", &SupportDraft::job_id),
                      field("include_diagnostics", &SupportDraft::include_diagnostics)};
  }
};

// The screenshot chosen in the form.
struct DraftImage {
  std::string mime;
  std::vector<std::uint8_t> bytes;

  static constexpr std::string_view record_name = "DraftImage";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("mime", &DraftImage::mime), field("bytes", &DraftImage::bytes)};
  }
};

// A screenshot of a created ticket that waits for its upload.
struct PendingAttachment {
  std::string ticket_id;
  std::string mime;
  std::vector<std::uint8_t> bytes;

  static constexpr std::string_view record_name = "PendingAttachment";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("ticket_id", &PendingAttachment::ticket_id), field("mime", &PendingAttachment::mime),
                      field("bytes", &PendingAttachment::bytes)};
  }
};

inline constexpr std::size_t kSupportImageMaxBytes = 5 * 1024 * 1024;
inline constexpr std::string_view kSupportBucket = "support-attachments";
inline constexpr std::string_view kTicketIdInvalidText = "Destek kaydı kimliği geçersiz";
inline constexpr std::string_view kImagePathInvalidText = "Görsel yolu geçersiz";

// The extension of an accepted screenshot ("png", "jpg", "webp"): 1 to
// 5 MiB, a whole PNG, JPEG or WebP picture by its content (check_picture),
// sent with that picture's own media type.
Result<std::string> check_support_image(const std::vector<std::uint8_t>& bytes, std::string_view mime);

// {app_version, architecture, operating_system} of this build, keys sorted.
Json support_diagnostics();

// "{label} ({status} {reason}): {body}", the body unchanged (invalid UTF-8
// replaced). No " [401]" marker.
std::string support_response_error(std::string_view label, const HttpResponse& response);
// The rows of a 2xx reply; a body that is not an array of the record gives
// the client's decode text.
Result<std::vector<SupportTicket>> read_support_tickets(const HttpResponse& response);
Result<std::vector<SupportMessage>> read_support_messages(const HttpResponse& response);

// A ticket id that may name a file and a storage folder: 36 bytes of
// hexadecimal digits and hyphens.
bool is_ticket_id(std::string_view ticket_id);

// Files in the workspace folder, named by the user id's file form.
fs::path support_draft_path(std::string_view user_id);        // support-draft-<id>.json
fs::path support_draft_tmp_path(std::string_view user_id);    // support-draft-<id>.json.tmp
fs::path support_draft_image_path(std::string_view user_id);  // support-draft-<id>.image.json
fs::path support_draft_image_tmp_path(std::string_view user_id);  // support-draft-<id>.image.image.tmp
fs::path support_pending_dir(std::string_view user_id);       // support-pending/<id>
// The pending file of a ticket, or kTicketIdInvalidText.
Result<fs::path> support_pending_path(std::string_view user_id, std::string_view ticket_id);

// Largest draft, draft image and pending file read back: the image as
// numbers with separators, and room for the other members.
inline constexpr std::size_t kDraftFileMaxBytes = 1 << 20;
inline constexpr std::size_t kImageFileMaxBytes = kSupportImageMaxBytes * 4 + (64 << 10);

// Compact JSON of a record whose last member is a byte list: written
// directly, since a 5 MiB screenshot would otherwise pass through millions of
// JSON values.
std::string draft_image_text(const DraftImage& image);
std::string pending_attachment_text(const PendingAttachment& pending);
// A JSON array of integers 0-255.
std::string byte_array_text(std::string_view bytes);
// Reads a draft image file: the compact form draft_image_text writes is
// scanned directly (a 5 MiB screenshot is read on the window's thread);
// any other text goes through the strict record reader.
Result<DraftImage> read_draft_image_text(std::string_view text);

}  // namespace tarn
