// Procedures of the variant and model-health administration: creating a
// variant from option values, a variant's own models per renderer and its
// texture set, recording 3ds Max health reports of products and variants,
// and approving a warning. All are for administrators only. The products'
// `updated_at` moves through the tables' after-write hooks.
#include <fmt/format.h>

#include <optional>
#include <set>

#include "procedures.hpp"

namespace localbackend {

namespace {

void require_admin(RpcContext& ctx, const char* procedure) {
  const Caller& c = require_user(ctx, procedure);
  if (!c.admin)
    throw ApiError{403, "42501", fmt::format("permission denied for function {}", procedure), std::nullopt, std::nullopt};
}

json object_or_empty(const DbValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return json::object();
  json j = json::parse(value_text(v), nullptr, false);
  return j.is_object() ? j : json::object();
}

std::string renderer_arg(RpcContext& ctx, const char* procedure) {
  std::string r = text_arg(ctx, procedure, "p_renderer");
  if (r != "corona" && r != "vray") throw raise("Renderer geçersiz");
  return r;
}

// The variant's models and its product, or "varyant bulunamadı".
struct VariantRow {
  std::string product_id;
  json models;
  std::optional<std::string> model_path;
  std::string model_version;
  std::string health_status;
};

VariantRow variant_row(Backend& b, const std::string& id) {
  auto row = b.db->query_one(
      "SELECT product_id, models, model_path, model_version, health_status FROM product_variants WHERE id = ?", {id});
  if (!row) throw raise("varyant bulunamadı");
  VariantRow v{value_text((*row)[0]), object_or_empty((*row)[1]), std::nullopt, value_text((*row)[3]),
               value_text((*row)[4])};
  if (!std::holds_alternative<std::monostate>((*row)[2])) v.model_path = value_text((*row)[2]);
  return v;
}

// What the procedures that change one variant share, in their order: the
// caller must be an administrator, p_variant_id and (where the procedure
// takes one) p_renderer are read; the procedure checks its other arguments;
// open() then starts the transaction and reads the variant's row, and
// commit() ends it (a throw before rolls it back).
class VariantChange {
 public:
  enum class Renderer { none, argument };
  VariantChange(RpcContext& ctx, const char* procedure, Renderer renderer = Renderer::none) : b_(ctx.b) {
    require_admin(ctx, procedure);
    id = uuid_arg(ctx, procedure, "p_variant_id");
    if (renderer == Renderer::argument) this->renderer = renderer_arg(ctx, procedure);
  }
  VariantRow& open() {
    tx_.emplace(*b_.db);
    row_ = variant_row(b_, id);
    return row_;
  }
  void commit() { tx_->commit(); }

  std::string id;
  std::string renderer;

 private:
  Backend& b_;
  std::optional<Transaction> tx_;
  VariantRow row_;
};

// create_product_variant(p_model_path, p_name, p_product_id, p_texture_path,
// p_value_ids): a variant of the product from 1 to 20 option values of the
// product's groups, at most one per group; answers the new variant's id.
json create_product_variant(RpcContext& ctx) {
  const char* name = "create_product_variant";
  require_admin(ctx, name);
  const std::string product = uuid_arg(ctx, name, "p_product_id");
  const std::string variant_name = text_arg(ctx, name, "p_name");
  const auto model_path = optional_text_arg(ctx, "p_model_path");
  const auto texture_path = optional_text_arg(ctx, "p_texture_path");
  if (!ctx.args.contains("p_value_ids") || !ctx.args["p_value_ids"].is_array())
    throw ApiError{404, "PGRST202", "Could not find the function public.create_product_variant(p_value_ids) in the schema cache",
                   std::nullopt, std::nullopt};
  const json& ids = ctx.args["p_value_ids"];
  if (ids.empty() || ids.size() > 20) throw raise("Varyant 1–20 seçenek değeri içermeli");

  Backend& b = ctx.b;
  Transaction tx(*b.db);
  if (!b.db->query_one("SELECT 1 FROM products WHERE id = ?", {product})) throw raise("ürün bulunamadı");
  std::set<std::string> groups, values;
  for (const auto& id : ids) {
    if (!id.is_string() || !is_uuid(id.get<std::string>()))
      throw ApiError{400, "22P02", fmt::format("invalid input syntax for type uuid: \"{}\"", id.dump()), std::nullopt,
                     std::nullopt};
    const std::string value = lower_ascii(id.get<std::string>());
    auto group = b.db->query_one(
        "SELECT g.id FROM product_option_values v JOIN product_option_groups g ON g.id = v.group_id "
        "WHERE v.id = ? AND g.product_id = ?",
        {value, product});
    if (!group) throw raise("Seçenek değeri bu ürüne ait değil");
    if (!groups.insert(value_text((*group)[0])).second) throw raise("Bir gruptan yalnızca bir değer seçilebilir");
    values.insert(value);
  }
  auto made = b.db->query_one(
      fmt::format("INSERT INTO product_variants (id, product_id, name, model_path, texture_path) VALUES ({}, ?, ?, ?, ?) "
                  "RETURNING id",
                  kUuidSql),
      {product, variant_name, model_path ? DbValue(*model_path) : DbValue{},
       texture_path ? DbValue(*texture_path) : DbValue{}});
  const std::string variant = value_text((*made)[0]);
  for (const auto& v : values)
    b.db->execute("INSERT INTO product_variant_values (variant_id, option_value_id) VALUES (?, ?)", {variant, v});
  tx.commit();
  return variant;
}

// register_variant_model_renderer(p_model_path, p_model_size_mb,
// p_model_version, p_renderer, p_variant_id): the renderer's model of the
// variant; the variant's model path and version become this upload's, and
// the variant waits for a new health report (inactive, "pending").
json register_variant_model_renderer(RpcContext& ctx) {
  const char* name = "register_variant_model_renderer";
  VariantChange change(ctx, name, VariantChange::Renderer::argument);
  const std::string path = text_arg(ctx, name, "p_model_path");
  const std::string version = text_arg(ctx, name, "p_model_version");
  if (path.empty() || version.empty()) throw raise("p_model_path ve p_model_version boş olamaz");
  json size = nullptr;
  if (ctx.args.contains("p_model_size_mb") && ctx.args["p_model_size_mb"].is_number()) size = ctx.args["p_model_size_mb"];
  VariantRow& v = change.open();
  v.models[change.renderer] = json{{"path", path}, {"size_mb", size}};
  ctx.b.db->execute(fmt::format("UPDATE product_variants SET models = ?, model_path = ?, model_version = ?, "
                                "health_status = 'pending', is_active = 0, updated_at = {} WHERE id = ?",
                                kNowSql),
                    {v.models.dump(), path, version, change.id});
  change.commit();
  return nullptr;
}

// remove_variant_model_renderer(p_renderer, p_variant_id): drops the
// renderer's model; without any model left the variant uses its product's
// model and textures again (no model path, version or texture set) and is
// active again.
json remove_variant_model_renderer(RpcContext& ctx) {
  VariantChange change(ctx, "remove_variant_model_renderer", VariantChange::Renderer::argument);
  const std::string& renderer = change.renderer;
  const std::string& variant = change.id;
  Backend& b = ctx.b;
  VariantRow& v = change.open();
  if (!v.models.contains(renderer)) throw raise("Varyantın bu renderer için modeli yok");
  const json removed = v.models[renderer];
  v.models.erase(renderer);
  if (v.models.empty()) {
    b.db->execute(fmt::format("UPDATE product_variants SET models = '{{}}', model_path = NULL, model_version = NULL, "
                              "texture_path = NULL, health_status = 'pending', is_active = 1, updated_at = {} WHERE id = ?",
                              kNowSql),
                  {variant});
  } else {
    // The variant's model path names one of its remaining models.
    std::string path = v.model_path.value_or("");
    if (removed.is_object() && removed.value("path", "") == path) path = v.models.begin().value().value("path", "");
    b.db->execute(
        fmt::format("UPDATE product_variants SET models = ?, model_path = ?, updated_at = {} WHERE id = ?", kNowSql),
        {v.models.dump(), path, variant});
  }
  change.commit();
  return nullptr;
}

// register_variant_textures(p_texture_path, p_variant_id): the texture folder
// of a variant that has a model of its own; a new report is needed.
json register_variant_textures(RpcContext& ctx) {
  const char* name = "register_variant_textures";
  VariantChange change(ctx, name);
  const std::string path = text_arg(ctx, name, "p_texture_path");
  if (path.empty()) throw raise("p_texture_path boş olamaz");
  if (!change.open().model_path) throw raise("Önce varyanta ayrı model yükleyin");
  ctx.b.db->execute(fmt::format("UPDATE product_variants SET texture_path = ?, health_status = 'pending', is_active = 0, "
                                "updated_at = {} WHERE id = ?",
                                kNowSql),
                    {path, change.id});
  change.commit();
  return nullptr;
}

// The common arguments of both report procedures, checked.
struct Report {
  std::string status;
  long long score = 0;
  json checks;
  DbValue max_version, renderer;
  std::string model_version;
};

Report report_args(RpcContext& ctx, const char* procedure) {
  Report r;
  r.status = text_arg(ctx, procedure, "p_status");
  if (r.status != "healthy" && r.status != "warning" && r.status != "blocked") throw raise("Geçersiz sağlık durumu");
  if (!ctx.args.contains("p_score") || !ctx.args["p_score"].is_number_integer()) throw raise("Geçersiz puan");
  r.score = ctx.args["p_score"].get<long long>();
  if (r.score < 0 || r.score > 100) throw raise("Geçersiz puan");
  r.checks = ctx.args.contains("p_checks") ? ctx.args["p_checks"] : json::array();
  if (!r.checks.is_array()) throw raise("p_checks bir dizi olmalı");
  r.model_version = text_arg(ctx, procedure, "p_model_version");
  if (auto v = optional_text_arg(ctx, "p_max_version")) r.max_version = *v;
  if (auto v = optional_text_arg(ctx, "p_renderer")) r.renderer = *v;
  return r;
}

// The validator version the history records for imported 3ds Max reports
// (the ZIP import's static checks are "static-1").
constexpr const char* kMaxValidator = "max-1";

// record_product_max_health(p_checks, p_max_version, p_model_version,
// p_product_id, p_renderer, p_score, p_status): one history row and the
// product's health state; a new report clears an earlier approval. A healthy
// report publishes a complete product; a warning or a block takes it off
// until a warning is approved or a healthy report comes.
json record_product_max_health(RpcContext& ctx) {
  const char* name = "record_product_max_health";
  require_admin(ctx, name);
  const std::string product = uuid_arg(ctx, name, "p_product_id");
  const Report r = report_args(ctx, name);
  Backend& b = ctx.b;
  Transaction tx(*b.db);
  if (!b.db->query_one("SELECT 1 FROM products WHERE id = ?", {product})) throw raise("ürün bulunamadı");
  b.db->execute(fmt::format("INSERT INTO product_health_checks (id, product_id, status, score, validator_version, "
                            "model_version, max_version, renderer_detected, checks, created_by) "
                            "VALUES ({}, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            kUuidSql),
                {product, r.status, static_cast<std::int64_t>(r.score), kMaxValidator, r.model_version, r.max_version,
                 r.renderer, r.checks.dump(), ctx.caller.user_id});
  b.db->execute(fmt::format("UPDATE products SET health_status = ?, health_score = ?, health_checked_at = {0}, "
                            "health_approved_at = NULL, is_active = CASE WHEN ? = 'healthy' THEN NOT is_draft ELSE 0 END, "
                            "updated_at = {0} WHERE id = ?",
                            kNowSql),
                {r.status, static_cast<std::int64_t>(r.score), r.status, product});
  tx.commit();
  return nullptr;
}

// record_variant_max_health(p_checks, p_max_version, p_model_version,
// p_renderer, p_score, p_status, p_variant_id): the variant's health state;
// it is offered (active) only when healthy, a warning waits for approval.
json record_variant_max_health(RpcContext& ctx) {
  const char* name = "record_variant_max_health";
  VariantChange change(ctx, name);
  const Report r = report_args(ctx, name);
  if (change.open().model_version != r.model_version) throw raise("Rapor varyantın model sürümüyle eşleşmiyor");
  ctx.b.db->execute(
      fmt::format("UPDATE product_variants SET health_status = ?, is_active = ?, updated_at = {} WHERE id = ?", kNowSql),
      {r.status, static_cast<std::int64_t>(r.status == "healthy"), change.id});
  change.commit();
  return nullptr;
}

// approve_product_health_warning(p_product_id): accepts a product's warning
// and publishes it; a draft, or a product without a warning, is refused.
json approve_product_health_warning(RpcContext& ctx) {
  const char* name = "approve_product_health_warning";
  require_admin(ctx, name);
  const std::string product = uuid_arg(ctx, name, "p_product_id");
  Backend& b = ctx.b;
  Transaction tx(*b.db);
  auto row = b.db->query_one("SELECT health_status, is_draft FROM products WHERE id = ?", {product});
  if (!row) throw raise("ürün bulunamadı");
  if (value_text((*row)[0]) != "warning") throw raise("Onaylanacak bir sağlık uyarısı yok");
  if (value_text((*row)[1]) == "1") throw raise("Taslak ürün onayla yayınlanamaz");
  b.db->execute(fmt::format("UPDATE products SET health_approved_at = {0}, is_active = 1, updated_at = {0} WHERE id = ?",
                            kNowSql),
                {product});
  tx.commit();
  return nullptr;
}

// approve_variant_health_warning(p_variant_id): a variant with a warning is
// offered again.
json approve_variant_health_warning(RpcContext& ctx) {
  VariantChange change(ctx, "approve_variant_health_warning");
  if (change.open().health_status != "warning") throw raise("Onaylanacak bir sağlık uyarısı yok");
  ctx.b.db->execute(fmt::format("UPDATE product_variants SET is_active = 1, updated_at = {} WHERE id = ?", kNowSql),
                    {change.id});
  change.commit();
  return nullptr;
}

}  // namespace

void register_variant_procedures(Backend& b) {
  b.procedures["create_product_variant"] = {{"p_model_path", "p_name", "p_product_id", "p_texture_path",
                                             "p_value_ids"},
                                            create_product_variant};
  b.procedures["register_variant_model_renderer"] = {{"p_model_path", "p_model_size_mb", "p_model_version",
                                                      "p_renderer", "p_variant_id"},
                                                     register_variant_model_renderer};
  b.procedures["remove_variant_model_renderer"] = {{"p_renderer", "p_variant_id"}, remove_variant_model_renderer};
  b.procedures["register_variant_textures"] = {{"p_texture_path", "p_variant_id"}, register_variant_textures};
  b.procedures["record_product_max_health"] = {{"p_checks", "p_max_version", "p_model_version", "p_product_id",
                                                "p_renderer", "p_score", "p_status"},
                                               record_product_max_health};
  b.procedures["record_variant_max_health"] = {{"p_checks", "p_max_version", "p_model_version", "p_renderer",
                                                "p_score", "p_status", "p_variant_id"},
                                               record_variant_max_health};
  b.procedures["approve_product_health_warning"] = {{"p_product_id"}, approve_product_health_warning};
  b.procedures["approve_variant_health_warning"] = {{"p_variant_id"}, approve_variant_health_warning};
}

}  // namespace localbackend
