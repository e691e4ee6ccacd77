// Support tickets: the tables `support_tickets` and
// `support_ticket_messages` and the procedure `support_attach_image`. The
// screenshots themselves lie in the bucket `support-attachments` (storage.cpp:
// each user's own `<user id>/` folder, administrators read all).
//
// A user reads her own tickets and files tickets only in her own name;
// status, resolution time and attachment are set by administrators (the
// status) or by the procedure (the attachment). Messages are read through
// their ticket and written by the ticket's owner in her own name, or by an
// administrator.
#include <fmt/format.h>

#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

namespace {

Column text_col(std::string n, bool not_null = false, std::optional<std::string> def = std::nullopt) {
  return {std::move(n), ColType::Text, not_null, def ? "'" + *def + "'" : ""};
}
Column uuid_col(std::string n, bool not_null = false) { return {std::move(n), ColType::Uuid, not_null, {}}; }
Column json_col(std::string n) { return {std::move(n), ColType::Json, false, {}}; }
Column stamp_col(std::string n, bool defaulted = false) {
  return {std::move(n), ColType::Timestamp, defaulted, defaulted ? kNowSql : ""};
}
Column id_col() { return {"id", ColType::Uuid, true, kUuidSql}; }

constexpr const char* kAttach = "support_attach_image";

// support_attach_image(p_path, p_ticket_id): links a stored screenshot to one
// of the caller's tickets. The path must lie in the ticket's folder of the
// caller's own folder of the bucket, so that no ticket names another user's
// object.
json support_attach_image(RpcContext& ctx) {
  const Caller& caller = require_user(ctx, kAttach);
  const std::string path = text_arg(ctx, kAttach, "p_path");
  const std::string ticket = text_arg(ctx, kAttach, "p_ticket_id");
  const std::string folder = caller.user_id + "/" + ticket + "/";
  if (!is_uuid(ticket) || !path.starts_with(folder) || path.size() == folder.size() ||
      path.find('/', folder.size()) != std::string::npos || !safe_object_key(path))
    throw raise("Görsel yolu bu destek kaydına ait değil");
  Transaction tx(*ctx.b.db);
  const std::string id = lower_ascii(ticket);
  auto owner = ctx.b.db->query_one("SELECT profile_id FROM support_tickets WHERE id = ?", {id});
  if (!owner || value_text((*owner)[0]) != caller.user_id)
    throw ApiError{404, "P0002", "Destek kaydı bulunamadı", std::nullopt, std::nullopt};
  ctx.b.db->execute(fmt::format("UPDATE support_tickets SET attachment_path = ?, updated_at = {} WHERE id = ?", kNowSql),
                    {path, id});
  tx.commit();
  return nullptr;
}

}  // namespace

void declare_support_tables(Schema& schema) {
  using namespace rules;
  const Rule own_ticket = own("profile_id");
  {
    TableDef t;
    t.name = "support_tickets";
    t.columns = {id_col(), uuid_col("profile_id", true), text_col("category", true), text_col("subject", true),
                 text_col("description", true), text_col("status", true, "new"), text_col("product_id"),
                 text_col("project_id"), text_col("job_id"), text_col("app_version"), json_col("diagnostics"),
                 text_col("attachment_path"), stamp_col("created_at", true), stamp_col("updated_at", true),
                 stamp_col("resolved_at")};
    t.indexes = {{"profile_id"}};
    t.foreign_keys = {{"support_tickets_profile_id_fkey", "profile_id", "profiles"}};
    t.read = own_ticket;
    t.write = own_ticket;
    t.admin_columns = {"id", "status", "resolved_at", "attachment_path", "created_at", "updated_at"};
    t.touch_updated_at = true;
    schema.add(std::move(t));
  }
  {
    TableDef t;
    t.name = "support_ticket_messages";
    t.columns = {id_col(), uuid_col("ticket_id", true), uuid_col("sender_profile_id", true), text_col("body", true),
                 stamp_col("created_at", true)};
    t.indexes = {{"ticket_id", "created_at"}};
    t.foreign_keys = {{"support_ticket_messages_ticket_id_fkey", "ticket_id", "support_tickets"}};
    t.read = via_parent("ticket_id", "support_tickets", own_ticket);
    t.write = all_of(own("sender_profile_id"), via_parent("ticket_id", "support_tickets", own_ticket));
    t.admin_columns = {"id", "created_at"};
    schema.add(std::move(t));
  }
}

void register_support_procedures(Backend& b) { b.procedures[kAttach] = {{"p_path", "p_ticket_id"}, support_attach_image}; }

}  // namespace localbackend
