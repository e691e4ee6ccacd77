#include "support/support_tickets.hpp"

#include "accounts/session.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "core/version.hpp"
#include "hosts/max_diag.hpp"
#include "support/support_attachments.hpp"
#include "support/support_drafts.hpp"

#include <fmt/format.h>

#include <array>
#include <algorithm>

namespace tarn {

namespace {

constexpr std::array<std::string_view, 7> kCategories = {"product", "texture", "max",  "access",
                                                         "catalog", "suggestion", "other"};
constexpr std::array<std::string_view, 4> kStatuses = {"new", "reviewing", "waiting_user", "resolved"};

template <class List>
bool one_of(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

OJson tickets_json(const std::vector<SupportTicket>& tickets) {
  OJson out = OJson::array();
  for (const auto& t : tickets) out.push_back(record::encode(t));
  return out;
}

// Every row of a read of `path`, page after page (the service answers a
// part at a time; `path`'s order ends in the id): the rows, or the
// transport text, the refusal under `label`, or the decoding text.
template <class Row>
Result<std::vector<Row>> read_every_row(const SignedIn& in, const std::string& path, std::string_view label) {
  const std::string refused_label(label);
  auto rows = read_all_rows(postgrest_request("GET", in.config, in.session.access_token, path),
                            {.refused = [&](const HttpResponse& r) { return support_response_error(refused_label, r); },
                             .label = std::string(Row::record_name), .page_size = std::nullopt});
  if (!rows) return fail(rows.error());
  auto out = record::decode<std::vector<Row>>(*rows);
  if (!out) return fail(unreadable_answer(Row::record_name, out.error()));
  return out;
}

// The ids of the rows read, or the read's failure.
template <class Row>
Result<std::vector<std::string>> ids_of(const Result<std::vector<Row>>& rows) {
  if (!rows) return fail(rows.error());
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  return ids;
}

// POSTs a new ticket row and answers the row the backend stored. The
// service keys a ticket only by its own id: a ticket whose answer was lost
// (also the user's press of the same form before, whose outcome was not
// known) is looked for among the user's own tickets made since its first
// send began (the same category, subject and description, and the same
// product, project and job; none of those there before it, as the user may
// open the same ticket again on purpose), and sent again only when none is
// there.
// `command` and `form` keep the pending record; `unknown` is the text of a
// ticket whose outcome stays open.
Result<SupportTicket> insert_ticket(AppState& state, const SignedIn& in, std::string_view command, const OJson& form,
                                    const Json& body, std::string_view failure_label, std::string_view empty_text,
                                    std::string_view unknown) {
  auto pending = begin_pending_write(state, in.session.user_id, command, form);
  if (!pending) return fail(pending.error());
  // The user's tickets of this content made since the first send began, the newest first.
  auto same_tickets = [&]() -> Result<std::vector<SupportTicket>> {
    auto rows = read_every_row<SupportTicket>(
        in,
        fmt::format("support_tickets?select=*&profile_id={}&created_at={}&order={}",
                    form_encode("eq." + in.session.user_id), form_encode("gte." + made_since_stamp(state, *pending)),
                    form_encode("created_at.desc,id.asc")),
        "Destek kayıtları alınamadı");
    if (!rows) return fail(rows.error());
    auto opt = [&](const char* key) {
      return body.contains(key) && body[key].is_string() ? std::optional<std::string>(body[key].get<std::string>())
                                                         : std::nullopt;
    };
    std::erase_if(*rows, [&](const SupportTicket& t) {
      return !(t.category == body["category"] && t.subject == body["subject"] && t.description == body["description"] &&
               t.product_id == opt("product_id") && t.project_id == opt("project_id") && t.job_id == opt("job_id"));
    });
    return rows;
  };
  auto before = rows_there_before(state, *pending, [&] { return ids_of(same_tickets()); });
  if (!before) {
    settle_pending_write(state, *pending);  // nothing was sent
    return fail(fmt::format("{}: {}", failure_label, before.error()));
  }
  std::optional<SupportTicket> made;
  auto look = [&]() -> FoundWrite {
    auto rows = same_tickets();
    if (!rows) return fail(rows.error());
    for (auto& t : *rows)
      if (!before->contains(t.id)) {
        made = std::move(t);
        return std::optional<OJson>(OJson(made->id));
      }
    return std::optional<OJson>();
  };
  auto sent = send_create_settled(
      state, *pending,
      with_json_body(with_rows_back(postgrest_request("POST", in.config, in.session.access_token, "support_tickets")),
                     to_ordered(body)),
      look, "destek kaydı");
  if (sent.unknown()) return fail(std::string(unknown));
  if (sent.found) return std::move(*made);
  auto& res = *sent.answer;
  if (!res) return fail(res.error());
  if (!res->success()) return fail(support_response_error(failure_label, *res));
  auto rows = read_support_tickets(*res);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(std::string(empty_text));
  return std::move(rows->front());
}

Result<OJson> support_list(AppState& state) {
  auto in = require_signed_in(state);
  if (!in) return fail(in.error());
  auto rows = read_every_row<SupportTicket>(*in, "support_tickets?select=*&order=created_at.desc,id.asc",
                                            "Destek kayıtları alınamadı");
  if (!rows) return fail(rows.error());
  return tickets_json(*rows);
}

Result<OJson> support_messages(AppState& state, const std::string& ticket_id) {
  auto in = require_signed_in(state);
  if (!in) return fail(in.error());
  auto rows = read_every_row<SupportMessage>(
      *in,
      fmt::format("support_ticket_messages?select=*&ticket_id={}&order={}", form_encode("eq." + ticket_id),
                  form_encode("created_at.asc,id.asc")),
      "Destek yazışması alınamadı");
  if (!rows) return fail(rows.error());
  OJson out = OJson::array();
  for (const auto& m : *rows) out.push_back(record::encode(m));
  return out;
}

Result<OJson> support_reply(AppState& state, const std::string& ticket_id, const std::string& body) {
  auto in = require_signed_in(state);
  if (!in) return fail(in.error());
  const std::string text = trim_whitespace(body);
  const std::size_t chars = code_point_count(text);
  if (chars < 1 || chars > 5000) return fail("Yanıt 1–5000 karakter olmalı");
  const Json row{{"body", text}, {"sender_profile_id", in->session.user_id}, {"ticket_id", ticket_id}};
  // The service keys a message only by its own id: a reply whose answer was
  // lost (also the user's press before, whose outcome was not known) is
  // looked for among the ticket's messages made since its first send began
  // (hers, with this text; none of those there before it, as she may send
  // the same text again on purpose), and sent again only when none is there.
  auto pending = begin_pending_write(state, in->session.user_id, "support_reply", to_ordered(row));
  if (!pending) return fail(pending.error());
  // Her messages of this text on the ticket since the first send began, the newest first.
  auto same_messages = [&]() -> Result<std::vector<SupportMessage>> {
    auto rows = read_every_row<SupportMessage>(
        *in,
        fmt::format("support_ticket_messages?select=*&ticket_id={}&created_at={}&order={}",
                    form_encode("eq." + ticket_id), form_encode("gte." + made_since_stamp(state, *pending)),
                    form_encode("created_at.desc,id.asc")),
        "Destek yazışması alınamadı");
    if (!rows) return fail(rows.error());
    std::erase_if(*rows, [&](const SupportMessage& m) { return m.sender_profile_id != in->session.user_id || m.body != text; });
    return rows;
  };
  auto before = rows_there_before(state, *pending, [&] { return ids_of(same_messages()); });
  if (!before) {
    settle_pending_write(state, *pending);  // nothing was sent
    return fail(fmt::format("Destek yanıtı gönderilemedi: {}", before.error()));
  }
  std::optional<SupportMessage> made;
  auto look = [&]() -> FoundWrite {
    auto rows = same_messages();
    if (!rows) return fail(rows.error());
    for (auto& m : *rows)
      if (!before->contains(m.id)) {
        made = std::move(m);
        return std::optional<OJson>(OJson(made->id));
      }
    return std::optional<OJson>();
  };
  auto sent = send_create_settled(
      state, *pending,
      with_json_body(
          with_rows_back(postgrest_request("POST", in->config, in->session.access_token, "support_ticket_messages")),
          to_ordered(row)),
      look, "destek yanıtı");
  if (sent.unknown())
    return fail(outcome_unknown_text("Destek yanıtının", "yanıt kayda eklenmiş",
                                     "Kaydın yazışmasını yeniden açarak bakabilirsiniz"));
  if (sent.found) return record::encode(*made);
  auto& res = *sent.answer;
  if (!res) return fail(res.error());
  if (!res->success()) return fail(support_response_error("Destek yanıtı gönderilemedi", *res));
  auto rows = read_support_messages(*res);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("Yanıt boş döndü");
  return record::encode(rows->front());
}

Result<OJson> support_set_status(AppState& state, const std::string& ticket_id, const std::string& status) {
  if (state.role.get() != "admin") return fail("platform yöneticisi yetkisi gerekli");
  auto in = require_signed_in(state);
  if (!in) return fail(in.error());
  if (!one_of(kStatuses, status)) return fail("Destek durumu geçersiz");
  Json body{{"resolved_at", status == "resolved" ? Json(rfc3339_offset(utc_now())) : Json(nullptr)},
            {"status", status}};
  // The changed row comes back, so that an id that matches no row (or a row
  // the rules keep from this user) is not reported as changed.
  // It sets the status: sent again when its answer was lost.
  auto res = send_repeatable(with_json_body(with_rows_back(postgrest_request("PATCH", in->config, in->session.access_token,
                                                                             "support_tickets?id=" +
                                                                                 form_encode("eq." + ticket_id))),
                                            body));
  if (outcome_open(res))
    return fail(outcome_unknown_text("Destek durumunun", "durum kaydedilmiş", "Destek listesini yenileyerek bakabilirsiniz"));
  if (!res) return fail(res.error());
  if (!res->success()) return fail(support_response_error("Destek durumu güncellenemedi", *res));
  auto rows = parse_json_strict(res->body);
  if (!rows || !rows->is_array())
    return fail(unreadable_answer("destek kaydı", rows ? std::string("JSON dizisi değil") : rows.error()));
  if (rows->empty()) return fail(std::string(kTicketNotFoundText));
  return OJson(nullptr);
}

Result<OJson> support_create(AppState& state, const SupportDraft& draft) {
  auto in = require_signed_in(state);
  if (!in) return fail(in.error());
  if (!one_of(kCategories, draft.category)) return fail("Destek kategorisi geçersiz");
  const std::string subject = trim_whitespace(draft.subject);
  const std::string description = trim_whitespace(draft.description);
  const std::size_t subject_chars = code_point_count(subject), description_chars = code_point_count(description);
  if (subject_chars < 3 || subject_chars > 160 || description_chars < 10 || description_chars > 5000)
    return fail("Konu 3–160, açıklama 10–5000 karakter olmalı");
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json body{{"app_version", std::string(kAppVersion)},
            {"category", draft.category},
            {"description", description},
            {"diagnostics", draft.include_diagnostics ? support_diagnostics() : Json(nullptr)},
            {"job_id", opt(draft.job_id)},
            {"product_id", opt(draft.product_id)},
            {"profile_id", in->session.user_id},
            {"project_id", opt(draft.project_id)},
            {"subject", subject}};
  auto ticket = insert_ticket(state, *in, "support_create", record::encode(draft), body, "Destek kaydı oluşturulamadı",
                              "Destek kaydı boş döndü",
                              outcome_unknown_text("Destek kaydının", "kayıt açılmış",
                                                   "“Kayıtlarım” bölümünden bakabilirsiniz"));
  if (!ticket) return fail(ticket.error());

  const std::string& user = in->session.user_id;
  if (auto image = load_draft_image(user)) {
    PendingAttachment pending{ticket->id, std::move(image->mime), std::move(image->bytes)};
    if (auto queued = queue_pending_attachment(user, pending); !queued)
      log_error(fmt::format("destek eki yerel kuyruğa alınamadı: {}", queued.error()));
  }
  if (auto cleared = write_support_draft(state, user, SupportDraft{}); !cleared)
    log_error(fmt::format("destek taslağı temizlenemedi: {}", cleared.error()));
  return record::encode(*ticket);
}

Result<OJson> max_diagnostics_send(CallContext& ctx, const std::optional<std::string>& raw_note) {
  auto in = require_signed_in(ctx.state);
  if (!in) return fail(in.error());
  std::optional<fs::path> resources = ctx.handle ? ctx.handle->resource_dir() : std::nullopt;
  Json report;
  try {
    report = ctx.runtime.run_blocking([resources] { return collect_max_diagnostics(resources); });
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  Json diagnostics = support_diagnostics();
  diagnostics["max_bridge"] = std::move(report);
  Json body{{"app_version", std::string(kAppVersion)},
            {"category", "max"},
            {"description", diagnostics_description(diagnostics_note(raw_note))},
            {"diagnostics", std::move(diagnostics)},
            {"profile_id", in->session.user_id},
            {"subject", "3ds Max bağlantı tanılaması"}};
  auto ticket = insert_ticket(ctx.state, *in, "max_diagnostics_send",
                              OJson{{"note", raw_note ? OJson(*raw_note) : OJson(nullptr)}}, body,
                              "Tanılama raporu gönderilemedi", "Tanılama kaydı boş döndü",
                              outcome_unknown_text("Tanılama raporunun", "rapor destek kaydı olarak açılmış",
                                                   "Destek → “Kayıtlarım” bölümünden bakabilirsiniz"));
  if (!ticket) return fail(ticket.error());
  log_info(fmt::format("Max tanılama raporu gönderildi: {}", ticket->id));
  return record::encode(*ticket);
}

}  // namespace

std::optional<std::string> diagnostics_note(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  std::u32string chars = utf8_to_scalars(trim_whitespace(*note));
  if (chars.empty()) return std::nullopt;
  if (chars.size() > 2000) chars.resize(2000);
  return scalars_to_utf8(chars);
}

std::string diagnostics_description(const std::optional<std::string>& note) {
  std::string text = "Ayarlar → Tanılama raporu gönder ile otomatik oluşturuldu (3ds Max köprü bağlantısı).";
  if (note) text += "\n\nKullanıcı notu: " + *note;
  return text;
}

void register_support_ticket_commands(Dispatcher& d) {
  d.attach("support_list", [](CallContext& ctx, const Args&) -> CommandResult { return support_list(ctx.state); });
  d.attach("support_messages", [](CallContext& ctx, const Args& args) -> CommandResult {
    return support_messages(ctx.state, args.text("ticketId"));
  });
  d.attach("support_reply", [](CallContext& ctx, const Args& args) -> CommandResult {
    return support_reply(ctx.state, args.text("ticketId"), args.text("body"));
  });
  d.attach("support_set_status", [](CallContext& ctx, const Args& args) -> CommandResult {
    return support_set_status(ctx.state, args.text("ticketId"), args.text("status"));
  });
  d.attach("support_create", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto draft = args.decode<SupportDraft>("draft");
    if (!draft) return fail(draft.error());
    return support_create(ctx.state, *draft);
  });
  d.attach("support_diagnostics_preview",
           [](CallContext&, const Args&) -> CommandResult { return to_ordered(support_diagnostics()); });
  d.attach("max_diagnostics_send", [](CallContext& ctx, const Args& args) -> CommandResult {
    return max_diagnostics_send(ctx, args.opt_text("note"));
  });
}

void register_support_commands(Dispatcher& d) {
  register_support_draft_commands(d);
  register_support_attachment_commands(d);
  register_support_ticket_commands(d);
}

}  // namespace tarn
