#include "workspace/project_commands.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarn {

namespace {

constexpr std::string_view kProjectUpdateLabel = "proje güncellenemedi";

// ---- limits (counted in code points) ----

Result<std::string> checked_project_name(const std::string& raw) {
  std::string name = trim_whitespace(raw);
  const std::size_t n = code_point_count(name);
  if (n < 1 || n > 120) return fail("proje adı 1–120 karakter olmalı");
  return name;
}

// An optional text as sent: trimmed, null when blank, refused beyond `limit`
// characters (measured before trimming unless `measure_trimmed`).
Result<OJson> checked_optional_text(const std::optional<std::string>& raw, std::size_t limit, bool measure_trimmed,
                                    std::string_view message) {
  if (!raw) return OJson(nullptr);
  std::string trimmed = trim_whitespace(*raw);
  if (code_point_count(measure_trimmed ? trimmed : *raw) > limit) return fail(std::string(message));
  if (trimmed.empty()) return OJson(nullptr);
  return OJson(std::move(trimmed));
}

Result<void> checked_quantity(std::int64_t quantity) {
  if (quantity < 1 || quantity > 999) return fail("Adet 1 ile 999 arasında olmalı");
  return {};
}

constexpr std::string_view kClientNameText = "müşteri adı en fazla 160 karakter olabilir";
constexpr std::string_view kDescriptionText = "proje açıklaması en fazla 2000 karakter olabilir";

// The name, client name and description of `project_create` and
// `project_edit`, checked and as sent; the two texts are measured before
// trimming on creation and after it on editing.
Result<OJson> checked_project_fields(const Args& args, bool measure_trimmed) {
  auto name = checked_project_name(args.text("name"));
  if (!name) return fail(name.error());
  auto client = checked_optional_text(args.opt_text("clientName"), 160, measure_trimmed, kClientNameText);
  if (!client) return fail(client.error());
  auto description = checked_optional_text(args.opt_text("description"), 2000, measure_trimmed, kDescriptionText);
  if (!description) return fail(description.error());
  OJson fields = OJson::object();
  fields["name"] = std::move(*name);
  fields["client_name"] = std::move(*client);
  fields["description"] = std::move(*description);
  return fields;
}

// ---- requests ----

std::string eq(std::string_view value) { return form_encode(fmt::format("eq.{}", value)); }

// A request of this area: `apikey`, the bearer token, the JSON content type,
// and `Prefer` when given.
HttpRequest request(const SignedIn& s, std::string method, std::string_view path,
                    std::optional<std::string_view> prefer = std::nullopt) {
  HttpRequest req = with_header(postgrest_request(std::move(method), s.config, s.session.access_token, path),
                                "Content-Type", "application/json");
  if (prefer) req = with_header(std::move(req), "Prefer", *prefer);
  return req;
}

// Sends; a transport failure is "ağ hatası: {}", a status outside 2xx the
// area's error text with the label.
Result<HttpResponse> exchange(const HttpRequest& req, std::string_view label) {
  auto response = req.send();
  if (!response) return fail(response.error());
  if (!response->success()) return fail(http_error_text(*response, label));
  return response;
}

Result<OJson> reply_null(const Result<HttpResponse>& response) {
  if (!response) return fail(response.error());
  return OJson(nullptr);
}

OJson number_or_null(double v) { return std::isfinite(v) ? OJson(v) : OJson(nullptr); }

// ---- a deleted project takes nothing ----

// Whether the first row of a read names a deleted project: `deleted_at` of
// the row itself, or of its embedded `user_projects` row.
Result<bool> first_row_deleted(const HttpResponse& response, std::string_view label, bool embedded) {
  auto rows = parse_json_body(response.body);
  if (!rows) return fail(unreadable_answer(label, rows.error()));
  if (!rows->is_array() || rows->empty() || !rows->front().is_object()) return false;
  const OJson* row = &rows->front();
  if (embedded) {
    auto project = row->find("user_projects");
    if (project == row->end() || !project->is_object()) return false;
    row = &*project;
  }
  auto deleted = row->find("deleted_at");
  return deleted != row->end() && !deleted->is_null();
}

// Nothing is added to or changed in a deleted project, whichever path the
// change takes: the project (of the item, with `item`) is read as the
// backend holds it now, and a deleted one refuses the change in words. A
// project or item the read does not find is left to the change's own
// request, which answers for it as before.
Result<void> refuse_deleted_project(const SignedIn& s, std::string_view label, std::string_view project_id) {
  const std::string path = fmt::format("user_projects?id={}&profile_id={}&select=deleted_at", eq(project_id),
                                       eq(s.session.user_id));
  auto response = exchange(request(s, "GET", path), label);
  if (!response) return fail(response.error());
  auto deleted = first_row_deleted(*response, label, false);
  if (!deleted) return fail(deleted.error());
  if (*deleted) return fail(std::string(kDeletedProjectText));
  return {};
}

Result<void> refuse_deleted_project_of_item(const SignedIn& s, std::string_view label, std::string_view item_id) {
  const std::string path =
      fmt::format("project_items?id={}&select={}", eq(item_id), form_encode("project_id,user_projects(deleted_at)"));
  auto response = exchange(request(s, "GET", path), label);
  if (!response) return fail(response.error());
  auto deleted = first_row_deleted(*response, label, true);
  if (!deleted) return fail(deleted.error());
  if (*deleted) return fail(std::string(kDeletedProjectText));
  return {};
}

// ---- commands ----

CommandResult project_create(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  auto fields = checked_project_fields(args, false);
  if (!fields) return fail(fields.error());
  OJson body = OJson::object();
  body["profile_id"] = signed_in->session.user_id;
  body.update(*fields);
  auto response = exchange(with_json_body(request(*signed_in, "POST", "user_projects", "return=representation"), body),
                           "proje oluşturulamadı");
  if (!response) return fail(response.error());
  auto rows = read_user_project_rows(*response);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("proje yanıtı boş");
  return record::encode(rows->front());
}

CommandResult patch_project(const SignedIn& signed_in, const std::string& project_id, const OJson& body) {
  if (auto patched = patch_user_project(signed_in, project_id, body); !patched) return fail(patched.error());
  return OJson(nullptr);
}

CommandResult project_rename(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  auto name = checked_project_name(args.text("name"));
  if (!name) return fail(name.error());
  return patch_project(*signed_in, args.text("projectId"), OJson{{"name", *name}});
}

CommandResult project_edit(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  auto fields = checked_project_fields(args, true);
  if (!fields) return fail(fields.error());
  return patch_project(*signed_in, args.text("projectId"), *fields);
}

CommandResult project_undelete(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  const std::string path = fmt::format("user_projects?id={}&profile_id={}&deleted_at={}", eq(args.text("projectId")),
                                       eq(signed_in->session.user_id), form_encode("not.is.null"));
  OJson body = OJson::object();
  body["deleted_at"] = nullptr;
  body["status"] = "active";
  auto response = exchange(with_json_body(request(*signed_in, "PATCH", path, "return=representation"), body),
                           "proje geri alınamadı");
  if (!response) return fail(response.error());
  auto rows = read_user_project_rows(*response);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("silinen proje bulunamadı");
  return OJson(nullptr);
}

// What the two commands of a catalogue product need, in their order: the
// product in the brand's local catalogue, the brand's name, then the
// configuration and a fresh session.
struct ProductCall {
  LocalProduct product;
  std::string brand_name;
  SignedIn signed_in;
};

Result<ProductCall> product_call(AppState& state, const Args& args) {
  auto product = find_local_product(args.text("brand"), args.text("sku"));
  if (!product) return fail(product.error());
  auto brand_name = brand_name_by_slug(state, args.text("brand"));
  if (!brand_name) return fail(brand_name.error());
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  return ProductCall{std::move(*product), std::move(*brand_name), std::move(*signed_in)};
}

CommandResult project_add_product(AppState& state, const Args& args) {
  auto call = product_call(state, args);
  if (!call) return fail(call.error());
  const std::int64_t quantity = args.integer("quantity");
  if (auto q = checked_quantity(quantity); !q) return fail(q.error());
  constexpr std::string_view label = "ürün projeye eklenemedi";
  if (auto open = refuse_deleted_project(call->signed_in, label, args.text("projectId")); !open) return fail(open.error());
  const Product& p = call->product.product;
  OJson body = OJson::object();
  body["p_project_id"] = args.text("projectId");
  body["p_product_id"] = p.id;
  body["p_quantity"] = quantity;
  body["p_snapshot_sku"] = p.sku;
  body["p_snapshot_name"] = p.name;
  body["p_snapshot_brand"] = call->brand_name;
  body["p_snapshot_w_cm"] = number_or_null(p.w_cm);
  body["p_snapshot_d_cm"] = number_or_null(p.d_cm);
  body["p_snapshot_h_cm"] = number_or_null(p.h_cm);
  auto variant = args.opt_text("variantId");
  body["p_variant_id"] = variant ? OJson(*variant) : OJson(nullptr);
  // The procedure adds to the item's quantity: sent again after a lost
  // answer it would add twice. So the item is read before the send and,
  // when the answer is lost, after it: what it holds then tells whether the
  // quantity was added (the item answered as done), not (sent once more),
  // or cannot be told (said so, with where to look).
  const std::string item_path =
      fmt::format("project_items?project_id={}&product_id={}&variant_id={}&select=*", eq(args.text("projectId")),
                  eq(p.id), variant ? eq(*variant) : form_encode("is.null"));
  auto read_item = [&]() -> Result<std::optional<ProjectItem>> {
    auto response = exchange(request(call->signed_in, "GET", item_path), label);
    if (!response) return fail(response.error());
    auto rows = read_project_item_rows(*response);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return std::optional<ProjectItem>();
    return std::optional<ProjectItem>(std::move(rows->front()));
  };
  auto before = read_item();
  if (!before) return fail(before.error());
  const std::int64_t had = *before ? (*before)->quantity : 0;
  const std::string unknown = outcome_unknown_unguarded_text(
      "Ürünün projeye eklenmesinin", fmt::format("{} adet eklenmiş", quantity),
      "Projeyi açıp ürünün adedine bakabilirsiniz", "yeniden eklerseniz adet bir kez daha artar");
  const HttpRequest add = with_json_body(request(call->signed_in, "POST", "rpc/project_item_add_quantity"), body);
  for (int sends = 0; sends < 2; ++sends) {
    auto sent = send_write_once(add);
    if (!outcome_open(sent)) {
      if (!sent) return fail(network_error_text(sent.error()));
      if (!sent->success()) return fail(http_error_text(*sent, label));
      auto item = record::decode_text<ProjectItem>(sent->body);
      if (!item) return fail(unreadable_answer(label, item.error()));
      return record::encode(*item);
    }
    log_info("ürün ekleme yanıtı alınamadı; adedin eklenip eklenmediğine bakılıyor");
    auto after = read_item();
    if (!after) {
      log_error(fmt::format("yanıtı kaybolan ürün eklemesi okunamadı: {}", after.error()));
      return fail(unknown);
    }
    const std::int64_t has = *after ? (*after)->quantity : 0;
    if (has == had + quantity) return record::encode(**after);
    // Changed otherwise (by another computer meanwhile): what this send did cannot be told.
    if (has != had) return fail(unknown);
  }
  return fail(unknown);
}

CommandResult project_remove_item(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  constexpr std::string_view label = "proje kalemi silinemedi";
  if (auto open = refuse_deleted_project_of_item(*signed_in, label, args.text("itemId")); !open) return fail(open.error());
  return reply_null(exchange(request(*signed_in, "DELETE", "project_items?id=" + eq(args.text("itemId"))), label));
}

CommandResult project_update_item(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  const std::int64_t quantity = args.integer("quantity");
  if (auto q = checked_quantity(quantity); !q) return fail(q.error());
  auto note = checked_optional_text(args.opt_text("note"), 1000, true, "ürün notu en fazla 1000 karakter olabilir");
  if (!note) return fail(note.error());
  constexpr std::string_view label = "proje kalemi güncellenemedi";
  if (auto open = refuse_deleted_project_of_item(*signed_in, label, args.text("itemId")); !open) return fail(open.error());
  OJson body = OJson::object();
  body["quantity"] = quantity;
  body["note"] = *note;
  auto response = exchange(with_json_body(request(*signed_in, "PATCH", "project_items?id=" + eq(args.text("itemId")),
                                                  "return=representation"),
                                          body),
                           label);
  if (!response) return fail(response.error());
  auto rows = read_project_item_rows(*response);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("proje kalemi bulunamadı");
  return record::encode(rows->front());
}

CommandResult project_reorder_items(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  constexpr std::string_view label = "kalemler sıralanamadı";
  if (auto open = refuse_deleted_project(*signed_in, label, args.text("projectId")); !open) return fail(open.error());
  OJson body = OJson::object();
  body["p_project_id"] = args.text("projectId");
  body["p_item_ids"] = args.texts("itemIds");
  return reply_null(exchange(with_json_body(request(*signed_in, "POST", "rpc/project_items_reorder"), body), label));
}

CommandResult favorite_set(AppState& state, const Args& args) {
  auto call = product_call(state, args);
  if (!call) return fail(call.error());
  const Product& p = call->product.product;
  const auto variant_id = args.opt_text("variantId");
  OJson variant_name = nullptr;
  if (variant_id) {
    auto it = std::find_if(p.product_variants.begin(), p.product_variants.end(),
                           [&](const ProductVariant& v) { return v.id == *variant_id; });
    if (it == p.product_variants.end()) return fail("Varyant yerel katalogda bulunamadı");
    variant_name = it->name;
  }
  const std::string& user_id = call->signed_in.session.user_id;
  constexpr std::string_view label = "favori güncellenemedi";
  if (args.boolean("enabled")) {
    OJson body = OJson::object();
    body["profile_id"] = user_id;
    body["product_id"] = p.id;
    body["variant_id"] = variant_id ? OJson(*variant_id) : OJson(nullptr);
    body["snapshot_sku"] = p.sku;
    body["snapshot_name"] = p.name;
    body["snapshot_brand"] = call->brand_name;
    body["snapshot_variant"] = variant_name;
    const std::string path = "user_favorites?on_conflict=" + form_encode("profile_id,product_id,variant_id");
    return reply_null(
        exchange(with_json_body(request(call->signed_in, "POST", path, "resolution=ignore-duplicates"), body), label));
  }
  const std::string path =
      fmt::format("user_favorites?profile_id={}&product_id={}&variant_id={}", eq(user_id), eq(p.id),
                  variant_id ? eq(*variant_id) : form_encode("is.null"));
  return reply_null(exchange(request(call->signed_in, "DELETE", path), label));
}

}  // namespace

Result<void> patch_user_project(const SignedIn& signed_in, const std::string& project_id, const OJson& body) {
  const std::string path = fmt::format("user_projects?id={}&profile_id={}&deleted_at={}", eq(project_id),
                                       eq(signed_in.session.user_id), form_encode("is.null"));
  auto response =
      exchange(with_json_body(request(signed_in, "PATCH", path, "return=representation"), body), kProjectUpdateLabel);
  if (!response) return fail(response.error());
  auto rows = read_user_project_rows(*response);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("proje bulunamadı");
  return {};
}

// ---- a deletion other computers learn of ----

// The workspace revision moves only through a queued operation: a project
// deleted by its row patch alone leaves it where it was, and another
// computer's waiting changes, sent under that revision, are then applied to
// the deleted project as if nothing had happened. So the deletion is also
// applied as an operation of the workspace (the same effect on the same row)
// under the revision read just before; the other computer's changes then
// meet a conflict and are settled against what changed here. A send whose
// answer was lost is sent again with the same operation id (applied once);
// lost again, `unknown` is set: it may have been applied.
Result<void> move_workspace_revision(const SignedIn& s, const std::string& project_id, bool& unknown) {
  const std::string revision_path =
      fmt::format("workspace_revisions?profile_id={}&select=revision", eq(s.session.user_id));
  const std::string op_id = new_uuid_v4();
  for (int tries = 0; tries < 4; ++tries) {
    auto read = exchange(request(s, "GET", revision_path), "çalışma alanı sürümü okunamadı");
    if (!read) return fail(read.error());
    auto rows = parse_json_body(read->body);
    if (!rows || !rows->is_array()) return fail("çalışma alanı sürümü okunamadı");
    std::int64_t revision = 0;
    if (!rows->empty()) {
      const OJson& row = rows->front();
      if (!row.is_object() || !row.contains("revision") || !row["revision"].is_number_integer())
        return fail("çalışma alanı sürümü okunamadı");
      revision = row["revision"].get<std::int64_t>();
    }
    OJson body = OJson::object();
    body["p_expected_revision"] = revision;
    body["p_id"] = op_id;
    body["p_kind"] = "project_delete";
    body["p_payload"] = OJson{{"project_id", project_id}};
    auto sent = send_repeatable(with_json_body(request(s, "POST", "rpc/apply_workspace_operation"), body));
    unknown = outcome_open(sent);
    if (unknown) return fail(sent ? http_error_text(*sent, "çalışma alanı sürümü") : network_error_text(sent.error()));
    if (!sent) return fail(network_error_text(sent.error()));
    if (!sent->success()) return fail(http_error_text(*sent, "çalışma alanı sürümü ilerletilemedi"));
    auto answer = parse_json_body(sent->body);
    if (!answer || !answer->is_object()) return fail("çalışma alanı sürümü ilerletilemedi: yanıt okunamadı");
    const std::string status = answer->value("status", std::string());
    if (status == "applied") return {};
    if (status != "conflict") return fail(fmt::format("çalışma alanı sürümü ilerletilemedi: {}", status));
    // Another computer moved it meanwhile: read it again.
  }
  return fail("çalışma alanı sürümü ilerletilemedi: sürüm sürekli değişiyor");
}

CommandResult project_delete(AppState& state, const Args& args) {
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  const std::string project_id = args.text("projectId");
  if (auto patched = patch_user_project(*signed_in, project_id, OJson{{"deleted_at", rfc3339_offset(utc_now())}});
      !patched)
    return fail(patched.error());
  // The project is deleted either way; what could not be done is that other
  // computers learn of it before sending changes to it, and that is said.
  bool unknown = false;
  if (auto moved = move_workspace_revision(*signed_in, project_id, unknown); !moved) {
    log_error(fmt::format("silinen proje çalışma alanı sürümüne işlenemedi: {}", moved.error()));
    if (unknown)
      return fail(fmt::format("Proje silindi; diğer bilgisayarlarınıza bildirilip bildirilmediği bilinmiyor ({}): "
                              "yanıt gelmeden bağlantı kesildi. Silmeyi yeniden gönderirseniz bildirim bir kez "
                              "daha yapılır, proje silinmiş kalır.",
                              moved.error()));
    return fail(fmt::format("Proje silindi, ancak diğer bilgisayarlarınıza bildirilemedi ({}); oralarda bekleyen "
                            "değişiklikler bu projeye uygulanabilir.",
                            moved.error()));
  }
  return OJson(nullptr);
}

void register_project_commands(Dispatcher& d) {
  auto attach = [&d](std::string_view name, CommandResult (*body)(AppState&, const Args&)) {
    d.attach(name, [body](CallContext& ctx, const Args& args) { return body(ctx.state, args); });
  };
  attach("project_create", project_create);
  attach("project_rename", project_rename);
  attach("project_edit", project_edit);
  attach("project_undelete", project_undelete);
  attach("project_add_product", project_add_product);
  attach("project_remove_item", project_remove_item);
  attach("project_update_item", project_update_item);
  attach("project_reorder_items", project_reorder_items);
  attach("favorite_set", favorite_set);
  // The project row patches that need no checks of their own.
  auto patch_only = [&d](std::string_view name, std::function<OJson()> body) {
    d.attach(name, [body](CallContext& ctx, const Args& args) -> CommandResult {
      auto signed_in = require_signed_in(ctx.state);
      if (!signed_in) return fail(signed_in.error());
      return patch_project(*signed_in, args.text("projectId"), body());
    });
  };
  patch_only("project_archive", [] { return OJson{{"status", "archived"}}; });
  patch_only("project_restore", [] { return OJson{{"status", "active"}}; });
  attach("project_delete", project_delete);
}

}  // namespace tarn
