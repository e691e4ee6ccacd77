#include "admin/admin.hpp"
#include "backend/write_keys.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/bounds.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tarn {

namespace {

OJson optional_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
OJson optional_number(const std::optional<double>& v) { return v ? OJson(*v) : OJson(nullptr); }

OJson text_list(const std::vector<std::string>& items) {
  OJson a = OJson::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// A JSON array of strict records; kDecodeErrorText, with the reader's detail
// in the log, when it does not read.
template <class Row>
Result<std::vector<Row>> read_rows(std::string_view body) {
  OJson value = OJson::parse(body, nullptr, false);
  if (value.is_discarded()) return fail(unreadable_answer(Row::record_name, "JSON değil"));
  auto rows = record::decode<std::vector<Row>>(value);
  if (!rows) return fail(unreadable_answer(Row::record_name, rows.error()));
  return rows;
}

// The user and grant commands. None checks the local role: the backend's
// row rules and procedures decide what the caller may read and change.
void register_user_commands(Dispatcher& d);

}  // namespace

Result<std::vector<AdminProductRow>> read_admin_product_rows(std::string_view body) {
  return read_rows<AdminProductRow>(body);
}

OJson admin_product_row_json(const AdminProductRow& r) {
  OJson o = OJson::object();
  o["id"] = r.id;
  o["sku"] = r.sku;
  o["name"] = optional_text(r.name);
  o["collection"] = r.collection;
  o["category"] = optional_text(r.category);
  o["subcategory"] = optional_text(r.subcategory);
  // nlohmann writes a float in its shortest round-trip form, keeping ".0"
  // on whole numbers, and a value that is not finite as null.
  o["w_cm"] = optional_number(r.w_cm);
  o["d_cm"] = optional_number(r.d_cm);
  o["h_cm"] = optional_number(r.h_cm);
  o["materials"] = text_list(r.materials);
  o["colors"] = text_list(r.colors);
  o["tags"] = text_list(r.tags);
  o["poly_count"] = r.poly_count ? OJson(*r.poly_count) : OJson(nullptr);
  o["version"] = r.version;
  o["is_active"] = r.is_active;
  o["is_draft"] = r.is_draft;
  o["updated_at"] = r.updated_at;
  o["thumbnail_path"] = r.thumbnail_path;
  o["health_status"] = r.health_status;
  o["health_score"] = r.health_score ? OJson(*r.health_score) : OJson(nullptr);
  o["health_approved_at"] = optional_text(r.health_approved_at);
  serialize_models_field(o, r.models);
  serialize_host_models_field(o, r.host_models);
  return o;
}

OJson admin_product_rows_json(const std::vector<AdminProductRow>& rows) {
  OJson a = OJson::array();
  for (const auto& r : rows) a.push_back(admin_product_row_json(r));
  return a;
}

Result<std::vector<AdminProductRow>> admin_fetch_products(const BackendConfig& config, std::string_view access_token,
                                                          const std::string& brand_id) {
  // The id ends the order, so that the pages of a brand larger than one
  // answer of the service neither overlap nor leave a gap.
  const std::string path =
      fmt::format("products?brand_id={}&select={}&order={}&limit={}", form_encode("eq." + brand_id),
                  form_encode(kAdminProductSelect), form_encode("collection.asc,name.asc,id.asc"), kAdminProductCap);
  const HttpRequest request = postgrest_request("GET", config, access_token, path);
  auto refused = [](const HttpResponse& r) {
    return format_rest_error("ürünler alınamadı", r.status, utf8_lossy(r.body));
  };
  auto too_many = [](std::uint64_t total) {
    return fmt::format("bu markada {} ürün var; yönetim listesi tek seferde en fazla {} satır gösterebiliyor", total,
                       kAdminProductCap);
  };
  // The first page carries the brand's count: a brand beyond the list's cap
  // is refused before anything more is read, and a brand that fits in one
  // answer is read once; the rest comes page after page, the cap still
  // holding.
  auto paged = read_every_page(
      request, {.refused = refused, .label = "ürünler", .max_rows = kAdminProductCap, .beyond = too_many});
  if (!paged) return fail(paged.error());
  return read_admin_product_rows(paged->rows.dump());
}

Result<std::vector<UserRow>> read_user_rows(std::string_view body) { return read_rows<UserRow>(body); }

Result<OJson> admin_rpc(const BackendConfig& config, const Session& session, std::string_view procedure,
                        std::string_view label, const OJson& body) {
  // Each of these sets a membership to a state: sent again when its answer
  // was lost. A revocation's second send, the first one done, is refused as
  // there is no access left to revoke.
  bool resent = false;
  auto response = send_repeatable(rpc_request(config, session.access_token, procedure, body), &resent);
  if (outcome_open(response))
    return fail(outcome_unknown_text("Üyelik değişikliğinin", "değişiklik yapılmış",
                                     "Kullanıcının üyeliklerini yeniden açarak bakabilirsiniz"));
  if (!response) return fail(network_error_text(response.error()));
  if (resent && procedure == "decide_membership" && response->status == 400) return OJson(nullptr);
  return read_json_reply(label, *response);
}

OJson grant_membership_body(const std::string& profile_id, const std::string& brand_id,
                            const std::optional<std::string>& role, const std::optional<std::string>& expires_at) {
  const bool has_expiry = expires_at && !trim_whitespace(*expires_at).empty();
  OJson body = OJson::object();  // keys in ascending order
  body["p_brand"] = brand_id;
  body["p_expires"] = has_expiry ? OJson(*expires_at) : OJson(nullptr);
  body["p_profile"] = profile_id;
  body["p_role"] = role == "manager" ? "manager" : "architect";
  return body;
}

Result<std::pair<BackendConfig, Session>> backend_and_session(AppState& state) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  return std::pair{*config, *session};
}

OJson admin_status_json(AppState& state) {
  const std::string role = state.role.get();
  OJson o = OJson::object();
  o["is_admin"] = role == "admin";
  o["role"] = role;
  return o;
}

void register_admin_commands(Dispatcher& d) {
  d.attach("admin_status", [](CallContext& ctx, const Args&) -> CommandResult { return admin_status_json(ctx.state); });
  d.attach("admin_list_products", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    auto brand_id = brand_id_by_slug(ctx.state, args.text("brand"));
    if (!brand_id) return fail(brand_id.error());
    auto rows = retry_after_unauthorized(ctx.state, [&]() -> Result<std::vector<AdminProductRow>> {
      auto session = ensure_fresh_session(ctx.state);
      if (!session) return fail(session.error());
      return admin_fetch_products(*config, session->access_token, *brand_id);
    });
    if (!rows) return fail(rows.error());
    return admin_product_rows_json(*rows);
  });
  register_user_commands(d);
}

namespace {

void register_user_commands(Dispatcher& d) {
  d.attach("admin_list_users", [](CallContext& ctx, const Args&) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    // Every profile, page after page: the service answers a part at a time.
    auto all = read_all_rows(postgrest_request("GET", backend->first, backend->second.access_token, kUserListPath),
                             {.refused =
                                  [](const HttpResponse& r) {
                                    return fmt::format("kullanıcılar alınamadı ({}): {}", status_text(r.status),
                                                       utf8_lossy(r.body));
                                  },
                              .label = "kullanıcılar", .page_size = std::nullopt});
    if (!all) return fail(all.error());
    auto rows = read_user_rows(all->dump());
    if (!rows) return fail(rows.error());
    return record::encode(*rows);
  });
  d.attach("admin_grant_brand", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    const std::string profile = args.text("profileId"), brand = args.text("brandId");
    const auto role = args.opt_text("role");
    if (auto future = check_expiry_not_past(args.opt_text("expiresAt"), utc_now()); !future) return fail(future.error());
    auto done = admin_rpc(backend->first, backend->second, "admin_grant_membership", "yetki verilemedi",
                          grant_membership_body(profile, brand, role, args.opt_text("expiresAt")));
    if (!done) return fail(done.error());
    log_info(fmt::format("marka yetkisi verildi: {} → {} ({})", profile, brand, role.value_or("architect")));
    return nullptr;
  });
  d.attach("admin_revoke_brand", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    const std::string membership = args.text("membershipId");
    auto done = admin_rpc(backend->first, backend->second, "decide_membership", "yetki kaldırılamadı",
                          OJson{{"p_decision", "revoke"}, {"p_membership", membership}});
    if (!done) return fail(done.error());
    log_info(fmt::format("marka yetkisi kaldırıldı: {}", membership));
    return nullptr;
  });
  d.attach("admin_set_membership_role", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto backend = backend_and_session(ctx.state);
    if (!backend) return fail(backend.error());
    const std::string membership = args.text("membershipId"), role = args.text("role");
    auto done = admin_rpc(backend->first, backend->second, "set_membership_role", "rol değiştirilemedi",
                          OJson{{"p_membership", membership}, {"p_role", role}});
    if (!done) return fail(done.error());
    log_info(fmt::format("üyelik rolü: {} → {}", membership, role));
    return nullptr;
  });
}

}  // namespace

}  // namespace tarn
