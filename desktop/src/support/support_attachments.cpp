/*
 * Moves ticket screenshots between this computer and the storage bucket. An upload runs in two
 * steps, first the object and then its link to the ticket, and both the direct command and the
 * retry command go through it. A picture that has to wait is kept as a pending file, which the
 * retry reads back and deletes only after both steps succeeded. Reading a stored picture goes the
 * other way, with a size limit applied while the answer arrives. The commands take the user from
 * the session, not from their arguments.
 */
#include "support/support_attachments.hpp"

#include "accounts/session.hpp"
#include "backend/storage.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace tarn {

namespace {

// The stored image at `path` of the bucket, each segment percent-encoded;
// an empty path, or one with an empty, "." or ".." segment, a leading "/" or
// a backslash is refused.
Result<std::string> attachment_object_path(std::string_view path) {
  // The search for ".." looks at the whole text, so a name such as "a..b" is refused as well as a
  // parent segment.
  if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos ||
      path.find('\\') != std::string_view::npos)
    return fail(std::string(kImagePathInvalidText));
  auto encoded = storage_object_path(kSupportBucket, path);
  if (!encoded) return fail(std::string(kImagePathInvalidText));
  return encoded;
}

}  // namespace

Result<std::string> upload_support_image(const BackendConfig& config, const Session& session,
                                         std::string_view ticket_id, const std::vector<std::uint8_t>& bytes,
                                         std::string_view mime) {
  // The extension comes from the picture's content, so the object's name agrees with its bytes.
  auto ext = check_support_image(bytes, mime);
  if (!ext) return fail(ext.error());
  // The ticket id names a folder of the object's path: one that is not an
  // id could name another object ("/", "..", "?", "#").
  if (!is_ticket_id(ticket_id)) return fail(std::string(kTicketIdInvalidText));
  // This plain key is what the ticket stores and the caller gets; the percent-encoded form below
  // serves only the request's address.
  const std::string key = fmt::format("{}/{}/0.{}", session.user_id, ticket_id, *ext);
  auto object = storage_object_path(kSupportBucket, key);
  if (!object) return fail(std::string(kTicketIdInvalidText));

  HttpRequest put = http_request("POST", config.supabase_url + "/storage/v1/object/" + *object);
  put = with_header(with_bearer(with_apikey(std::move(put), config.supabase_anon_key), session.access_token),
                    "content-type", mime);
  put = with_header(std::move(put), "x-upsert", "true");
  put.body = std::string(bytes.begin(), bytes.end());
  // The picture replaces the ticket's one object (x-upsert) and the link sets
  // the ticket's one attachment: each is sent again when its answer was lost.
  const std::string unknown = outcome_unknown_text("Destek görselinin", "görsel kayda eklenmiş",
                                                   "Kaydı “Kayıtlarım” bölümünde açarak bakabilirsiniz");
  auto stored = send_repeatable(put);
  // An open outcome is tested first, so that the user is told the picture may already be attached
  // instead of getting a plain failure. The two checks after it cover a request without an answer
  // and an answer with an error status.
  if (outcome_open(stored)) return fail(unknown);
  if (!stored) return fail(stored.error());
  if (!stored->success()) return fail(support_response_error("Destek görseli yüklenemedi", *stored));

  auto linked = send_repeatable(rpc_request(config, session.access_token, "support_attach_image",
                                            OJson{{"p_path", key}, {"p_ticket_id", std::string(ticket_id)}}));
  if (outcome_open(linked)) {
    // The ticket tells whether the link was set.
    auto ticket = postgrest_request("GET", config, session.access_token,
                                    fmt::format("support_tickets?select=attachment_path&id={}",
                                                form_encode(fmt::format("eq.{}", ticket_id))))
                      .send_raw();
    // Parsing without exceptions gives a discarded value for a damaged body, and a failed request
    // gives null. Neither is an array, so both end in the unknown outcome below.
    const OJson rows = ticket && ticket->success() ? OJson::parse(ticket->body, nullptr, false) : OJson();
    // Only exactly one row that holds this very key proves the link. A missing or null
    // attachment_path compares unequal to the key.
    if (rows.is_array() && rows.size() == 1 && rows[0].is_object() && rows[0].value("attachment_path", OJson()) == key)
      return key;
    return fail(unknown);
  }
  if (!linked) return fail(linked.error());
  if (!linked->success()) return fail(support_response_error("Görsel bağlantısı kaydedilemedi", *linked));
  return key;
}

Result<void> queue_pending_attachment(std::string_view user_id, const PendingAttachment& pending) {
  // The ticket id is checked here, before it becomes part of the temporary file's name below.
  auto target = support_pending_path(user_id, pending.ticket_id);
  if (!target) return fail(target.error());
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return fail(system_error_text(ec));
  // The temporary file lies in the same folder as the target, so the rename stays within one file
  // system.
  return write_file_via(target->parent_path() / (pending.ticket_id + ".tmp"), *target, pending_attachment_text(pending),
                        true);
}

void register_support_attachment_commands(Dispatcher& d) {
  d.attach("support_upload_image", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto in = require_signed_in(ctx.state);
    if (!in) return fail(in.error());
    auto path = upload_support_image(in->config, in->session, args.text("ticketId"), args.bytes("bytes"), args.text("mime"));
    if (!path) return fail(path.error());
    return OJson(*path);
  });

  d.attach("support_retry_attachment", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto in = require_signed_in(ctx.state);
    if (!in) return fail(in.error());
    const std::string ticket_id = args.text("ticketId");
    // The path is built from the signed-in user's id, so a retry looks only in that user's folder.
    auto file = support_pending_path(in->session.user_id, ticket_id);
    if (!file) return fail(file.error());
    int error_number = 0;
    auto text = read_regular_file(*file, kImageFileMaxBytes, &error_number);
    if (!text)
      return fail(fmt::format("Bekleyen ekran görüntüsü bulunamadı: {}", system_errno_text(error_number)));
    auto pending = record::decode_text<PendingAttachment>(*text);
    if (!pending) return fail(pending.error());
    // The file name and the record inside both carry the ticket id. They must agree, or the
    // picture would be attached to another ticket.
    if (pending->ticket_id != ticket_id) return fail("Ekran görüntüsü kaydı eşleşmiyor");
    auto path = upload_support_image(in->config, in->session, ticket_id, pending->bytes, pending->mime);
    if (!path) return fail(path.error());
    // The pending file goes last, so a failed upload leaves it for another try. If the deletion
    // itself fails, the command reports an error although the picture is linked; a further retry
    // then sends the same picture to the same key.
    if (::unlink(file->c_str()) != 0) return fail(system_errno_text(errno));
    return OJson(*path);
  });

  d.attach("support_pending_attachments", [](CallContext& ctx, const Args&) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    const std::string stem = user_file_stem(session->user_id);
    std::error_code ec;
    const fs::path dir = support_pending_dir(session->user_id);
    // No folder means that nothing is waiting, which is an empty list and no error. The link
    // itself is looked at, not its target, so a dangling link goes on to the open below.
    if (!fs::exists(fs::symlink_status(dir, ec))) return OJson::array();
    // With an empty stem the user's folder is support-pending itself, so no third name is passed.
    auto folder = stem.empty() ? DataFolder::open(data_root(), {"workspace", "support-pending"})
                               : DataFolder::open(data_root(), {"workspace", "support-pending", stem});
    if (!folder) return fail(system_errno_text(ENOTDIR));
    OJson ids = OJson::array();
    for (const auto& entry : folder->list()) {
      std::string_view name = entry.name;
      // The length test demands at least one character before ".json". A ticket's file has 36 + 5
      // = 41 characters and gives back the 36 of the id, while a leftover ".tmp" file is passed
      // over.
      if (name.size() > 5 && name.ends_with(".json") && is_valid_utf8(name))
        ids.push_back(std::string(name.substr(0, name.size() - 5)));
    }
    return ids;
  });

  d.attach("support_read_image", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto in = require_signed_in(ctx.state);
    if (!in) return fail(in.error());
    auto object = attachment_object_path(args.text("path"));
    if (!object) return fail(object.error());
    auto req = with_bearer(with_apikey(http_request("GET", in->config.supabase_url +
                                                              "/storage/v1/object/authenticated/" + *object),
                                       in->config.supabase_anon_key),
                           in->session.access_token);
    // A stored screenshot is at most 5 MiB: a longer answer is cut off, and
    // said to be too large.
    std::string body;
    // This flag tells a transfer stopped by the size limit from one that failed by itself, as both
    // come back without an answer.
    bool too_large = false;
    req.body_sink = [&body, &too_large](std::string_view chunk) {
      // The limit has 64 << 10 = 65536 bytes of slack. The test comes before the append, so the
      // body never grows beyond that sum.
      if (body.size() + chunk.size() > kSupportImageMaxBytes + (64 << 10)) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    auto got = req.send_raw();
    if (!got && too_large) return fail("Destek görseli alınamadı: görsel 5 MB sınırını aşıyor");
    if (!got) return fail(got.error());
    // The sink also received the body of an error answer, so it is put back before the error text
    // below reads it.
    got->body = std::move(body);
    if (!got->success()) return fail(support_response_error("Destek görseli alınamadı", *got));
    return raw_json_reply(byte_array_text(got->body));
  });
}

}  // namespace tarn
