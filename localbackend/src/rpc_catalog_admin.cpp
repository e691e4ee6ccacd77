// Procedures of the catalogue administration: registering a host model
// (SketchUp) of a product or of one of its variants.
#include <fmt/format.h>

#include "procedures.hpp"

namespace localbackend {

namespace {

json json_or_empty_object(const DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return json::object();
  json j = json::parse(value_text(v), nullptr, false);
  return j.is_object() ? j : json::object();
}

// register_host_model(p_host, p_path, p_product_id, p_size_mb, p_variant_id,
// p_version): puts {path, size_mb, version} under the host's key of the
// product's (or, with a variant id, the variant's) `host_models` and moves
// its `updated_at`, so that delta synchronisations bring it.
json register_host_model(RpcContext& ctx) {
  const char* name = "register_host_model";
  const Caller& c = require_user(ctx, name);
  if (!c.admin) throw ApiError{403, "42501", "permission denied for function register_host_model", std::nullopt, std::nullopt};
  const std::string host = text_arg(ctx, name, "p_host");
  const std::string path = text_arg(ctx, name, "p_path");
  const std::string version = text_arg(ctx, name, "p_version");
  const std::string product_id = uuid_arg(ctx, name, "p_product_id");
  if (host.empty() || path.empty()) throw raise("p_host ve p_path boş olamaz");
  json size = nullptr;
  if (ctx.args.contains("p_size_mb") && ctx.args["p_size_mb"].is_number()) size = ctx.args["p_size_mb"];
  std::optional<std::string> variant_id;
  if (ctx.args.contains("p_variant_id") && !ctx.args["p_variant_id"].is_null())
    variant_id = uuid_arg(ctx, name, "p_variant_id");

  Backend& b = ctx.b;
  const std::string table = variant_id ? "product_variants" : "products";
  const std::string id = variant_id ? *variant_id : product_id;
  std::string where = "id = ?";
  std::vector<DbValue> params{id};
  if (variant_id) {
    where += " AND product_id = ?";
    params.push_back(product_id);
  }
  auto row = b.db->query_one(fmt::format("SELECT host_models FROM {} WHERE {}", table, where), params);
  if (!row) throw raise(variant_id ? "varyant bulunamadı" : "ürün bulunamadı");
  json hosts = json_or_empty_object((*row)[0]);
  hosts[host] = json{{"path", path}, {"size_mb", size}, {"version", version}};
  std::vector<DbValue> update{hosts.dump()};
  update.insert(update.end(), params.begin(), params.end());
  b.db->execute(fmt::format("UPDATE {} SET host_models = ?, updated_at = {} WHERE {}", table, kNowSql, where), update);
  return nullptr;
}

// remove_host_model(p_host, p_product_id, p_variant_id): drops the host's key
// from the product's (or the variant's) `host_models` and moves its
// `updated_at`; the stored object stays.
json remove_host_model(RpcContext& ctx) {
  const char* name = "remove_host_model";
  const Caller& c = require_user(ctx, name);
  if (!c.admin) throw ApiError{403, "42501", "permission denied for function remove_host_model", std::nullopt, std::nullopt};
  const std::string host = text_arg(ctx, name, "p_host");
  const std::string product_id = uuid_arg(ctx, name, "p_product_id");
  std::optional<std::string> variant_id;
  if (ctx.args.contains("p_variant_id") && !ctx.args["p_variant_id"].is_null())
    variant_id = uuid_arg(ctx, name, "p_variant_id");
  Backend& b = ctx.b;
  const std::string table = variant_id ? "product_variants" : "products";
  std::string where = "id = ?";
  std::vector<DbValue> params{variant_id ? *variant_id : product_id};
  if (variant_id) {
    where += " AND product_id = ?";
    params.push_back(product_id);
  }
  auto row = b.db->query_one(fmt::format("SELECT host_models FROM {} WHERE {}", table, where), params);
  if (!row) throw raise(variant_id ? "varyant bulunamadı" : "ürün bulunamadı");
  json hosts = json_or_empty_object((*row)[0]);
  hosts.erase(host);
  std::vector<DbValue> update{hosts.dump()};
  update.insert(update.end(), params.begin(), params.end());
  b.db->execute(fmt::format("UPDATE {} SET host_models = ?, updated_at = {} WHERE {}", table, kNowSql, where), update);
  return nullptr;
}

}  // namespace

void register_catalog_admin_procedures(Backend& b) {
  b.procedures["register_host_model"] = {{"p_host", "p_path", "p_product_id", "p_size_mb", "p_variant_id",
                                          "p_version"},
                                         register_host_model};
  b.procedures["remove_host_model"] = {{"p_host", "p_product_id", "p_variant_id"}, remove_host_model};
}

}  // namespace localbackend
