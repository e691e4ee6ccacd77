#pragma once
// The administrators' view of the catalogue: who is an administrator
// (`admin_status`), and the one way products are read for administration,
// `admin_fetch_products`, with the strict `AdminProductRow` reader and its
// writer. Commands that change or check a product find "their" row among
// the rows of the brand, and so refuse a product of another brand.
//
//   auto rows = admin_fetch_products(config, session.access_token, brand_id);
//   if (!rows) return fail(rows.error());
//   for (const auto& row : *rows) ... admin_product_row_json(row) ...
#include "backend/paged_read.hpp"  // content_range_total
#include "catalog/catalog_records.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The most rows one administration list holds; there is no paging.
inline constexpr std::uint64_t kAdminProductCap = 2000;

// One product row as the backend's `products` table gives it to
// administrators. Reading is strict: a null or missing required field, or a
// value of another type (a fractional polygon count), fails the whole answer.
struct AdminProductRow {
  std::string id;
  std::string sku;
  std::optional<std::string> name;
  std::string collection;  // empty: no collection
  std::optional<std::string> category;
  std::optional<std::string> subcategory;
  std::optional<double> w_cm;
  std::optional<double> d_cm;
  std::optional<double> h_cm;
  std::vector<std::string> materials;
  std::vector<std::string> colors;
  std::vector<std::string> tags;
  std::optional<std::int64_t> poly_count;
  std::string version;
  bool is_active = false;
  bool is_draft = false;
  std::string updated_at;
  std::string thumbnail_path;
  std::string health_status;
  std::optional<std::int32_t> health_score;
  std::optional<std::string> health_approved_at;
  ModelMap models;
  HostModelMap host_models;

  static constexpr std::string_view record_name = "AdminProductRow";
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using R = AdminProductRow;
    return std::tuple{field("id", &R::id),
                      field("sku", &R::sku),
                      field("name", &R::name),
                      field("collection", &R::collection),
                      field("category", &R::category),
                      field("subcategory", &R::subcategory),
                      field("w_cm", &R::w_cm),
                      field("d_cm", &R::d_cm),
                      field("h_cm", &R::h_cm),
                      field_or_default("materials", &R::materials),
                      field_or_default("colors", &R::colors),
                      field_or_default("tags", &R::tags),
                      field("poly_count", &R::poly_count),
                      field("version", &R::version),
                      field("is_active", &R::is_active),
                      field_or_default("is_draft", &R::is_draft),
                      field("updated_at", &R::updated_at),
                      field("thumbnail_path", &R::thumbnail_path),
                      field_or_default("health_status", &R::health_status),
                      field("health_score", &R::health_score),
                      field("health_approved_at", &R::health_approved_at),
                      field_or_default("models", &R::models),
                      field_or_default("host_models", &R::host_models)};
  }
  bool operator==(const AdminProductRow&) const = default;
};

// The select list of the administration's product reads, in field order.
inline constexpr std::string_view kAdminProductSelect =
    "id,sku,name,collection,category,subcategory,w_cm,d_cm,h_cm,materials,colors,tags,poly_count,version,is_active,"
    "is_draft,updated_at,thumbnail_path,health_status,health_score,health_approved_at,models,host_models";

// Reads a JSON array of rows; the HTTP client's decoding text with the
// reader's detail when it does not read.
Result<std::vector<AdminProductRow>> read_admin_product_rows(std::string_view body);
// The row as a compact JSON object: its 23 keys in field order, absent
// values as null, floats in their shortest form ("120.0"), the two model
// maps through the catalogue's writers.
OJson admin_product_row_json(const AdminProductRow& row);
OJson admin_product_rows_json(const std::vector<AdminProductRow>& rows);


// Every product row of a brand in one request (collection, then name), or
// one message: "ağ hatası: {}", the refused call's text (" [401]" on 401),
// the decoding text, the cap text for a brand of more than 2,000 products,
// or the short-list text when the backend sent fewer rows than it counted.
Result<std::vector<AdminProductRow>> admin_fetch_products(const BackendConfig& config, std::string_view access_token,
                                                          const std::string& brand_id);

// One membership of a user, as the profile list embeds it.
struct UserAccess {
  std::string id;
  std::string brand_id;
  std::string role;    // "manager", otherwise "architect"
  std::string status;  // "active", "pending", "rejected", "revoked", ...
  std::optional<std::string> expires_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> requested_at;

  static constexpr std::string_view record_name = "UserAccess";
  static constexpr auto fields() {
    using record::field;
    using R = UserAccess;
    return std::tuple{field("id", &R::id),         field("brand_id", &R::brand_id),     field("role", &R::role),
                      field("status", &R::status), field("expires_at", &R::expires_at), field("decided_at", &R::decided_at),
                      field("requested_at", &R::requested_at)};
  }
};

// One user profile with its memberships, read strictly.
struct UserRow {
  std::string id;
  std::string email;
  std::optional<std::string> full_name;
  std::optional<std::string> company_name;
  std::string role;
  std::string created_at;
  std::vector<UserAccess> brand_memberships;

  static constexpr std::string_view record_name = "UserRow";
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using R = UserRow;
    return std::tuple{field("id", &R::id),
                      field("email", &R::email),
                      field("full_name", &R::full_name),
                      field("company_name", &R::company_name),
                      field("role", &R::role),
                      field("created_at", &R::created_at),
                      field_or_default("brand_memberships", &R::brand_memberships)};
  }
};

// The profiles with their memberships, by e-mail address.
inline constexpr std::string_view kUserListPath =
    "profiles?select=id,email,full_name,company_name,role,created_at,"
    "brand_memberships!brand_memberships_profile_id_fkey(id,brand_id,role,status,expires_at,decided_at,requested_at)"
    "&order=email.asc,id.asc";

// Reads a JSON array of user rows; the HTTP client's decoding text with the
// reader's detail when it does not read.
Result<std::vector<UserRow>> read_user_rows(std::string_view body);

// A procedure of the user and grant commands: POST "rpc/{procedure}". The
// answer's JSON value (null for an empty body); a refusal as
// "{label} ({status}): {detail}" with the body's `message` or the whole body,
// nothing appended and nothing retried; "ağ hatası: {}" for a transport
// failure.
Result<OJson> admin_rpc(const BackendConfig& config, const Session& session, std::string_view procedure,
                        std::string_view label, const OJson& body);

// The body of `admin_grant_membership`: `p_role` "manager" only for exactly
// "manager"; `p_expires` null for a missing or blank expiry, otherwise the
// text as received.
OJson grant_membership_body(const std::string& profile_id, const std::string& brand_id,
                            const std::optional<std::string>& role, const std::optional<std::string>& expires_at);

// What the commands that leave the role check to the backend need first:
// the configuration (kUnconfiguredText without one) and the session,
// refreshed when it is near its expiry; the first failure's text.
Result<std::pair<BackendConfig, Session>> backend_and_session(AppState& state);

// The reply of `admin_status`: {"is_admin", "role"}.
OJson admin_status_json(AppState& state);

class Dispatcher;
// admin_status, admin_list_products, and the user and grant commands
// admin_list_users, admin_grant_brand, admin_revoke_brand,
// admin_set_membership_role (which leave the role check to the backend).
void register_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
