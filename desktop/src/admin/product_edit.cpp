#include "admin/product_edit.hpp"

#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "admin/sketchup_upload.hpp"
#include "admin/zip_import.hpp"
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "catalog/materials.hpp"
#include "core/app_handle.hpp"
#include "core/bounds.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEditReadSelect = "sku,materials,version,model_path,models,updated_at,is_draft,brands!inner(slug)";
constexpr std::string_view kNotInBrand = "ürün bulunamadı ya da bu markaya ait değil";

bool is_renderer(const std::optional<std::string>& r) { return r == "corona" || r == "vray"; }

std::string eq(std::string_view value) { return form_encode(fmt::format("eq.{}", value)); }

Json text_list(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json trimmed_or_null(std::string_view text) {
  std::string t = trim_whitespace(text);
  return t.empty() ? Json(nullptr) : Json(std::move(t));
}

// The guards every command of the console passes first, in order.
struct Guarded {
  BackendConfig config;
  Session session;
  std::string brand_id;
};

Result<Guarded> guard(AppState& state, const std::string& slug) {
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  auto brand_id = brand_id_by_slug(state, slug);
  if (!brand_id) return fail(brand_id.error());
  return Guarded{*config, *session, *brand_id};
}

// One product of the brand, read with `select`; "ürün okunamadı" for a
// refused read, the "not in brand" text when nothing comes back.
Result<Json> read_brand_product(const Guarded& g, const std::string& product_id, std::string_view select) {
  const std::string path = fmt::format("products?id={}&brand_id={}&select={}", eq(product_id), eq(g.brand_id),
                                       form_encode(select));
  auto response = postgrest_request("GET", g.config, g.session.access_token, path).send();
  if (!response) return fail(response.error());
  if (!response->success()) return fail(format_rest_error("ürün okunamadı", response->status, utf8_lossy(response->body)));
  Json rows = Json::parse(response->body, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) return fail(unreadable_answer("ürün", "JSON dizisi değil"));
  if (rows.empty()) return fail(std::string(kNotInBrand));
  return rows.front();
}

// The count a PATCH with "count=exact" reports, or `fallback` when its
// `content-range` does not read.
std::uint64_t changed_count(const HttpResponse& response, std::uint64_t fallback) {
  if (auto range = response.header("content-range"))
    if (auto total = content_range_total(*range)) return *total;
  return fallback;
}

// Where a product's write whose outcome is not known can be seen.
constexpr std::string_view kSeeProducts = "Ürün listesini yenileyerek bakabilirsiniz";

// A PATCH of the brand's products matched by `filter` that asks for the
// count of changed rows and no rows back.
Result<HttpResponse> patch_counted(const Guarded& g, const std::string& filter, const Json& body) {
  const std::string path = fmt::format("products?id={}&brand_id={}", filter, eq(g.brand_id));
  // It sets values: sent again when its answer was lost.
  auto sent = send_repeatable(with_json_body(
      with_header(postgrest_request("PATCH", g.config, g.session.access_token, path), "Prefer",
                  "return=headers-only,count=exact"),
      body));
  if (outcome_open(sent))
    return fail(outcome_unknown_text("Ürün değişikliğinin", "değişiklik kaydedilmiş", kSeeProducts));
  if (!sent) return fail(network_error_text(sent.error()));
  return sent;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<OJson> update_product(CallContext& ctx, const std::string& slug, const std::string& product_id,
                             const ProductEdit& form) {
  auto g = guard(ctx.state, slug);
  if (!g) return fail(g.error());
  auto current = read_brand_product(*g, product_id, kEditReadSelect);
  if (!current) return fail(current.error());
  const Json& row = *current;
  const bool draft = row.is_object() && row.value("is_draft", Json()) == Json(true);

  auto missing = dogrula_edit(form, draft);
  if (!missing) return fail(missing.error());

  std::vector<std::string> keep;
  {
    auto it = row.find("materials");
    if (it == row.end() || !it->is_array()) return fail("Materyal verisi okunamadı");
    for (const auto& m : *it) {
      if (!m.is_string()) return fail("Materyal verisi okunamadı");
      keep.push_back(m.get<std::string>());
    }
  }
  std::vector<std::string> materials;
  if (!form.materials.empty()) {
    auto normalized = normalize_materials(form.materials, keep);
    if (!normalized) return fail(normalized.error());
    materials = std::move(*normalized);
  }
  auto colors = normalize_colors(form.colors);
  if (!colors) return fail(colors.error());

  const Json old_models = row.contains("models") && row["models"].is_object() ? row["models"] : Json::object();
  Json models = old_models;
  std::optional<Json> model_patch;

  if (form.remove_renderer) {
    if (!is_renderer(form.remove_renderer)) return fail("Renderer geçersiz");
    if (form.model_renderer == form.remove_renderer) return fail("Aynı renderer hem değiştirilip hem kaldırılamaz");
    if (models.erase(*form.remove_renderer) == 0) return fail("Üründe bu renderer için model yok");
    if (models.empty() && !form.model_local) return fail("Ürünün son modeli kaldırılamaz");
    model_patch = Json{{"models", models}};
  }

  bool cleanup = false;
  if (form.model_local) {
    if (!is_renderer(form.model_renderer)) return fail("Yeni modelin renderer'ını seçin (Corona / V-Ray)");
    const auto brand_slug = row.contains("brands") ? text_member(row["brands"], "slug") : std::nullopt;
    if (!brand_slug) return fail("Marka okunamadı");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
    const std::string version = fmt::format("{}.0", ms);
    const auto sku = text_member(row, "sku");
    if (!sku) return fail("Ürün SKU bilgisi okunamadı");
    if (ascii_lower(fs::path(*form.model_local).extension().string()) != ".max") return fail("Yalnızca .max modeli seçin");
    auto size = checked_model_size(*form.model_local);
    if (!size) return fail(size.error());
    const UploadItem item{*form.model_local, product_model_object_path(*brand_slug, *sku, *form.model_renderer), "models",
                          *size};
    auto multipart = probe_create_upload(g->config, g->session.access_token);
    if (!multipart) return fail(multipart.error());
    if (*multipart) {
      if (auto sent = upload_multipart(g->config, g->session.access_token, item); !sent) return fail(sent.error());
    } else {
      if (auto fits = check_upload_size_limit({item}); !fits) return fail(fits.error());
      if (auto sent = upload_storage_object(g->config, g->session.access_token, item); !sent) return fail(sent.error());
    }
    models[*form.model_renderer] = Json{{"path", item.key}, {"size_mb", rounded_size_mb(*size)}};
    // The copy in the product's own folder goes only when it was the
    // replaced renderer's file and nothing in the new map still uses it.
    cleanup = *multipart && replaced_copy_deletable(*brand_slug, product_id, old_models, models, *form.model_renderer,
                                                    row.value("model_path", Json()));
    model_patch = Json{{"models", models},        {"version", version},       {"health_status", "pending"},
                       {"health_score", nullptr}, {"health_checked_at", nullptr}, {"health_approved_at", nullptr}};
  }

  Json body = Json::object();  // keys in ascending order
  body["name"] = trimmed_or_null(form.name);
  body["collection"] = trim_whitespace(form.collection);
  body["category"] = trimmed_or_null(form.category);
  body["subcategory"] = form.subcategory ? trimmed_or_null(*form.subcategory) : Json(nullptr);
  body["w_cm"] = optional_number(form.w_cm);
  body["d_cm"] = optional_number(form.d_cm);
  body["h_cm"] = optional_number(form.h_cm);
  body["materials"] = text_list(materials);
  body["colors"] = text_list(*colors);
  body["tags"] = text_list(form.tags);
  body["poly_count"] = form.poly_count ? Json(*form.poly_count) : Json(nullptr);
  body["version"] = trim_whitespace(form.version);
  if (model_patch) {
    for (const auto& [key, value] : model_patch->items()) body[key] = value;
    // The single-model columns follow the map in the same write, as the
    // import keeps them, so they never name a file the map dropped.
    put_main_model_columns(body, models);
  }
  if (draft && missing->empty()) {
    body["is_draft"] = false;
    body["is_active"] = true;
  }

  const auto updated_at = text_member(row, "updated_at");
  if (!updated_at) return fail("Ürün güncelleme zamanı okunamadı");

  const std::string path = fmt::format("products?id={}&brand_id={}&select={}&updated_at={}", eq(product_id),
                                       eq(g->brand_id), form_encode(kAdminProductSelect), eq(*updated_at));
  // Sent again when its answer was lost; the second send then finds the
  // row's time moved, by the first one or by another change, which cannot
  // be told apart here.
  bool resent = false;
  auto response = send_repeatable(with_json_body(
                                      with_header(postgrest_request("PATCH", g->config, g->session.access_token, path),
                                                  "Prefer", "return=representation"),
                                      body),
                                  &resent);
  if (outcome_open(response))
    return fail(outcome_unknown_text("Ürün güncellemesinin", "ürün güncellenmiş", kSeeProducts));
  if (!response) return fail(network_error_text(response.error()));
  if (!response->success())
    return fail(format_rest_error("ürün güncellenemedi", response->status, utf8_lossy(response->body)));
  auto rows = read_admin_product_rows(response->body);
  if (!rows) return fail(rows.error());
  if (rows->empty() && resent)
    return fail(outcome_unknown_text("Ürün güncellemesinin", "ürün güncellenmiş", kSeeProducts));
  if (rows->empty()) return fail("Ürün başka bir işlemde değişmiş olabilir; listeyi yenileyip tekrar deneyin");

  if (cleanup) {
    OJson request = OJson::object();
    request["action"] = "delete_replaced_model";
    request["bucket"] = "models";
    request["product_id"] = product_id;
    request["key"] = row["model_path"].get<std::string>();
    if (auto done = call_create_upload(g->config, g->session.access_token, request); !done)
      log_error(fmt::format("Eski model kopyası temizlenemedi: {}", done.error()));
  }
  log_info(fmt::format("ürün güncellendi: {} ({})", rows->front().sku, slug));
  return admin_product_row_json(rows->front());
}

Result<OJson> set_product_active(AppState& state, const std::string& slug, const std::string& product_id, bool active) {
  auto g = guard(state, slug);
  if (!g) return fail(g.error());
  Json body;
  bool published = false;
  if (!active) {
    body = Json{{"is_active", false}, {"is_draft", false}};
  } else {
    auto row = read_brand_product(*g, product_id, "name,category,w_cm,d_cm,h_cm,materials,colors");
    if (!row) return fail(row.error());
    published = missing_publish_fields(Json::object(), *row).empty();
    body = published ? Json{{"is_active", true}, {"is_draft", false}} : Json{{"is_draft", true}};
  }
  // The count of changed rows tells an id of another brand (or none) from a
  // real change: such a call changes nothing and must not report success.
  auto response = patch_counted(*g, eq(product_id), body);
  if (!response) return fail(response.error());
  if (!response->success())
    return fail(format_rest_error(active ? "ürün geri alınamadı" : "ürün silinemedi", response->status,
                                  utf8_lossy(response->body)));
  if (changed_count(*response, 1) == 0) return fail(std::string(kNotInBrand));
  log_info(fmt::format("ürün {}: {} ({})", !active ? "pasifleştirildi" : published ? "geri alındı" : "taslağa geri alındı",
                       product_id, slug));
  return OJson(published);
}

Result<OJson> bulk_set_collection(AppState& state, const std::string& slug, const std::vector<std::string>& ids,
                                  const std::string& collection) {
  auto g = guard(state, slug);
  if (!g) return fail(g.error());
  std::uint64_t count = 0;
  const std::string target = trim_whitespace(collection);
  for (std::size_t start = 0; start < ids.size(); start += kBulkMoveChunk) {
    const std::size_t end = std::min(ids.size(), start + kBulkMoveChunk);
    const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto response =
        patch_counted(*g, form_encode(fmt::format("in.({})", fmt::join(chunk, ","))), Json{{"collection", target}});
    if (!response) return fail(response.error());
    if (!response->success())
      return fail(format_rest_error("ürünler taşınamadı", response->status, utf8_lossy(response->body)));
    count += changed_count(*response, chunk.size());
  }
  log_info(fmt::format("{} ürün '{}' koleksiyonuna taşındı ({})", count, collection, slug));
  return OJson(count);
}

// The checks the SketchUp commands pass before any dialog opens or request
// goes out; the product's row.
Result<std::pair<Guarded, AdminProductRow>> sketchup_target(AppState& state, const Args& args) {
  if (auto admin = require_admin(state); !admin) return fail(admin.error());
  const auto variant = args.opt_text("variantId");
  if (variant && !is_uuid(*variant)) return fail("Varyant kimliği geçersiz");
  auto brand_id = brand_id_by_slug(state, args.text("brand"));
  if (!brand_id) return fail(brand_id.error());
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());
  Guarded g{*config, *session, *brand_id};
  auto row = find_brand_product(g.config, g.session, g.brand_id, args.text("productId"));
  if (!row) return fail(row.error());
  return std::pair{std::move(g), std::move(*row)};
}

}  // namespace

Result<std::vector<std::string>> dogrula_edit(const ProductEdit& form, bool draft) {
  if (trim_whitespace(form.version).empty()) return fail("sürüm boş olamaz");
  const std::pair<const std::optional<double>*, const char*> dims[] = {
      {&form.w_cm, "genişlik"}, {&form.d_cm, "derinlik"}, {&form.h_cm, "yükseklik"}};
  for (const auto& [value, label] : dims)
    if (*value && !(std::isfinite(**value) && **value > 0)) return fail(fmt::format("{} sıfırdan büyük olmalı", label));
  for (const auto& [value, title] : {std::pair{&form.w_cm, "Genişlik"}, {&form.d_cm, "Derinlik"}, {&form.h_cm, "Yükseklik"}})
    if (*value)
      if (auto within = check_size_cm(title, **value); !within) return fail(within.error());
  if (form.poly_count)
    if (auto within = check_poly_count(*form.poly_count); !within) return fail(within.error());
  if (auto name = check_product_name(trim_whitespace(form.name)); !name) return fail(name.error());
  std::vector<std::string> missing;
  if (trim_whitespace(form.name).empty()) missing.emplace_back("ürün adı");
  if (trim_whitespace(form.category).empty()) missing.emplace_back("kategori");
  for (const auto& [value, label] : dims)
    if (!*value) missing.emplace_back(label);
  if (form.materials.empty()) missing.emplace_back("materyal");
  if (form.colors.empty()) missing.emplace_back("renk");
  if (draft || missing.empty()) return missing;
  return fail(fmt::format("{} boş olamaz", fmt::join(missing, ", ")));
}

std::string product_model_object_path(std::string_view slug, std::string_view sku, std::string_view renderer) {
  return fmt::format("{}/{}_{}.max", slug, ascii_lower(sku), renderer);
}

bool replaced_copy_deletable(std::string_view slug, std::string_view product_id, const Json& old_models,
                             const Json& new_models, std::string_view renderer, const Json& model_path) {
  if (!model_path.is_string()) return false;
  const std::string& path = model_path.get_ref<const std::string&>();
  if (!path.starts_with(fmt::format("{}/products/{}/", slug, product_id))) return false;
  if (!old_models.is_object()) return false;
  auto replaced = old_models.find(renderer);
  if (replaced == old_models.end() || text_member(*replaced, "path") != path) return false;
  if (new_models.is_object())
    for (const auto& [key, entry] : new_models.items())
      if (text_member(entry, "path") == path) return false;
  return true;
}

void register_product_edit_commands(Dispatcher& d) {
  d.attach("admin_update_product", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto poly = check_form_poly_count(args.value("form")); !poly) return fail(poly.error());
    auto form = args.decode<ProductEdit>("form");
    if (!form) return fail(form.error());
    return update_product(ctx, args.text("brand"), args.text("productId"), *form);
  });
  d.attach("admin_pick_product_model", [](CallContext& ctx, const Args&) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    if (!ctx.handle) return nullptr;
    auto chosen = ctx.handle->dialogs().run(
        {DialogRequest::Kind::PickFile, "Yeni .max dosyasını seç", {{"3ds Max model", {"max"}}}, {}});
    if (!chosen || chosen->empty()) return nullptr;
    return lossy_utf8(chosen->front());
  });
  d.attach("admin_set_product_active", [](CallContext& ctx, const Args& args) -> CommandResult {
    return set_product_active(ctx.state, args.text("brand"), args.text("productId"), args.boolean("active"));
  });
  d.attach("admin_bulk_set_collection", [](CallContext& ctx, const Args& args) -> CommandResult {
    return bulk_set_collection(ctx.state, args.text("brand"), args.texts("productIds"), args.text("collection"));
  });
  d.attach("admin_sketchup_upload", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto target = sketchup_target(ctx.state, args);
    if (!target) return fail(target.error());
    const auto& [g, row] = *target;
    const auto variant = args.opt_text("variantId");
    if (!ctx.handle) return false;
    auto chosen = ctx.handle->dialogs().run({DialogRequest::Kind::PickFile,
                                             variant ? "Varyantın SketchUp modelini seç" : "Ürünün SketchUp modelini seç",
                                             {{"SketchUp model", {"skp"}}},
                                             {}});
    if (!chosen || chosen->empty()) return false;
    auto size = upload_sketchup_model(g.config, g.session, args.text("brand"), row.id, row.sku, chosen->front(), variant);
    if (!size) return fail(size.error());
    return true;
  });
  d.attach("admin_sketchup_remove", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto target = sketchup_target(ctx.state, args);
    if (!target) return fail(target.error());
    const auto& [g, row] = *target;
    const auto variant = args.opt_text("variantId");
    OJson body = OJson::object();  // keys in ascending order
    body["p_host"] = "sketchup";
    body["p_product_id"] = row.id;
    body["p_variant_id"] = variant ? OJson(*variant) : OJson(nullptr);
    // Removing the host's model leaves none: sent again when its answer was
    // lost.
    auto response = send_repeatable(rpc_request(g.config, g.session.access_token, "remove_host_model", body));
    if (outcome_open(response))
      return fail(outcome_unknown_text("SketchUp modelinin kaldırılmasının", "model kaldırılmış", kSeeProducts));
    if (!response) return fail(response.error());
    if (!response->success())
      return fail(format_rest_error("SketchUp modeli kaldırılamadı", response->status, utf8_lossy(response->body)));
    log_info(fmt::format("SketchUp modeli kaldırıldı: {}", row.sku));
    return nullptr;
  });
}

}  // namespace tarn
