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
#include "core/local_time.hpp"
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

// The row a save works from: the administration's columns, those the write
// may change beside them, and the brand's slug.
const std::string& edit_read_select() {
  static const std::string select =
      fmt::format("{},model_path,model_size_mb,health_checked_at,brands!inner(slug)", kAdminProductSelect);
  return select;
}

// The product's row as stored: the raw object and the administration's record.
struct StoredRow {
  Json raw;
  AdminProductRow row;
};

Result<StoredRow> read_stored_row(const Guarded& g, const std::string& product_id) {
  auto raw = read_brand_product(g, product_id, edit_read_select());
  if (!raw) return fail(raw.error());
  auto row = record::decode<AdminProductRow>(to_ordered(*raw));
  if (!row) return fail(unreadable_answer("ürün", row.error()));
  return StoredRow{std::move(*raw), std::move(*row)};
}

// Whether the stored row holds every value of the write.
bool holds_write(const Json& raw, const Json& body) {
  for (const auto& [key, value] : body.items()) {
    auto it = raw.find(key);
    if (it == raw.end() || *it != value) return false;
  }
  return true;
}

std::string trimmed(const std::optional<std::string>& text) { return trim_whitespace(text.value_or("")); }

// The write of a save: the fields the form changed from the row it opened on.
Json changed_fields(const ProductEdit& form, const AdminProductRow& opened) {
  Json body = Json::object();  // keys in ascending order
  if (trim_whitespace(form.name) != trimmed(opened.name)) body["name"] = trimmed_or_null(form.name);
  if (trim_whitespace(form.collection) != trim_whitespace(opened.collection))
    body["collection"] = trim_whitespace(form.collection);
  if (trim_whitespace(form.category) != trimmed(opened.category)) body["category"] = trimmed_or_null(form.category);
  if (trimmed(form.subcategory) != trimmed(opened.subcategory)) body["subcategory"] = trimmed_or_null(trimmed(form.subcategory));
  if (form.w_cm != opened.w_cm) body["w_cm"] = optional_number(form.w_cm);
  if (form.d_cm != opened.d_cm) body["d_cm"] = optional_number(form.d_cm);
  if (form.h_cm != opened.h_cm) body["h_cm"] = optional_number(form.h_cm);
  if (form.tags != opened.tags) body["tags"] = text_list(form.tags);
  if (form.poly_count != opened.poly_count) body["poly_count"] = form.poly_count ? Json(*form.poly_count) : Json(nullptr);
  if (trim_whitespace(form.version) != trim_whitespace(opened.version)) body["version"] = trim_whitespace(form.version);
  return body;
}

// The write of a save's fields, materials and colours as stored (a material
// the taxonomy no longer knows stays when the row holds it).
Result<Json> form_write(const ProductEdit& form, const AdminProductRow& opened, const std::vector<std::string>& held) {
  Json body = changed_fields(form, opened);
  if (form.materials != opened.materials) {
    std::vector<std::string> materials;
    if (!form.materials.empty()) {
      auto normalized = normalize_materials(form.materials, held);
      if (!normalized) return fail(normalized.error());
      materials = std::move(*normalized);
    }
    body["materials"] = text_list(materials);
  }
  if (form.colors != opened.colors) {
    auto colors = normalize_colors(form.colors);
    if (!colors) return fail(colors.error());
    body["colors"] = text_list(*colors);
  }
  return body;
}

// A write whose answer was lost, or that matched no row, is done when the
// row holds its values and nothing else the form shows moved since the form
// opened; the row then answers it.
bool write_done(const StoredRow& now, const AdminProductRow& opened, const Json& body) {
  return holds_write(now.raw, body) && changed_row_fields(opened, now.row, body).empty();
}

// The write of a save, matching the product only while its time is `stamp`;
// sent again when its answer was lost (`resent` then says so).
Result<HttpResponse> patch_while_unchanged(const Guarded& g, const std::string& product_id, const std::string& stamp,
                                           const Json& body, bool* resent) {
  const std::string path = fmt::format("products?id={}&brand_id={}&select={}&updated_at={}", eq(product_id),
                                       eq(g.brand_id), form_encode(kAdminProductSelect), eq(stamp));
  return send_repeatable(
      with_json_body(with_header(postgrest_request("PATCH", g.config, g.session.access_token, path), "Prefer",
                                 "return=representation"),
                     body),
      resent);
}

// A model file this save put at the renderer's one object path.
struct SentModel {
  UploadItem item;
  std::string digest;  // of the file's content, to know it again in storage
  bool multipart = false;
};

Result<void> send_model(const Guarded& g, const SentModel& sent) {
  if (sent.multipart) return upload_multipart(g.config, g.session.access_token, sent.item);
  if (auto fits = check_upload_size_limit({sent.item}); !fits) return fail(fits.error());
  return upload_storage_object(g.config, g.session.access_token, sent.item);
}

std::string model_version_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
  return fmt::format("{}.0", ms);
}

// Whether the row names `entry` for the renderer under `version`.
bool row_names_entry(const StoredRow& now, const std::string& renderer, const Json& entry, const std::string& version) {
  const Json* models = now.raw.contains("models") && now.raw["models"].is_object() ? &now.raw["models"] : nullptr;
  return models && models->contains(renderer) && (*models)[renderer] == entry && now.row.version == version;
}

std::optional<std::pair<AdminProductRow, std::string>> keep_stored_model(const Guarded& g,
                                                                         const std::string& product_id,
                                                                         const StoredRow& now,
                                                                         const std::string& renderer,
                                                                         const SentModel& sent, const Json& entry);

// Another administrator may upload to the same object path at the same
// time: the row written, the stored object must still be this save's file.
// When it is not and the row still names this save's entry and version, the
// file is sent again (twice at most). Nothing when the object is ours; else
// the words of what designers now receive.
std::optional<std::string> confirm_stored_model(const Guarded& g, const std::string& product_id, const SentModel& sent,
                                                const std::string& renderer, const Json& entry,
                                                const std::string& version) {
  const std::string label(find_renderer(renderer)->label);
  for (int turn = 0;; ++turn) {
    auto mine = stored_object_is(g.config, g.session.access_token, sent.item, sent.digest);
    if (!mine)
      return fmt::format("Ürün kaydedildi, ancak depodaki {} dosyasının sizin yüklediğiniz dosya olduğu doğrulanamadı "
                         "({}). Emin olmak için modeli yeniden kaydedin.",
                         label, mine.error());
    if (*mine && turn == 0) return std::nullopt;
    auto now = read_stored_row(g, product_id);
    if (*mine) {
      // Sent again: meanwhile the other save may have taken the row onto its
      // own file, which this send then replaced. The row takes this file's
      // entry back, so that it names the file designers receive.
      if (now && row_names_entry(*now, renderer, entry, version)) return std::nullopt;
      if (now)
        if (auto kept = keep_stored_model(g, product_id, *now, renderer, sent, entry))
          return fmt::format("Ürün kaydedildi. Başka bir oturum aynı anda bu ürüne {} modeli yükledi ve ürünü kendi "
                             "dosyasına çevirdi; depoda sizin dosyanız kaldığından ürün yeniden sizin modelinizi "
                             "gösterecek biçimde kaydedildi (sürüm {}). Tasarımcılar sizin modelinizi alıyor.",
                             label, kept->second);
      return fmt::format("Ürün kaydedildi, ancak başka bir oturum aynı anda bu ürüne {} modeli yükledi ve depodaki "
                         "dosya sizinkiyle değişti; tasarımcıların aldığı dosya ürün kaydıyla uyuşmayabilir. Modeli "
                         "yeniden kaydedin.",
                         label);
    }
    if (now && !row_names_entry(*now, renderer, entry, version))
      return fmt::format("Ürün kaydedildi, ancak hemen ardından başka bir oturum bu ürüne yeni bir {} modeli yükledi; "
                         "tasarımcılar artık o dosyayı alıyor. Sizin dosyanızın geçerli olması için modeli yeniden "
                         "kaydedin.",
                         label);
    if (!now || turn >= 2)
      return fmt::format("Ürün kaydedildi, ancak başka bir oturum aynı anda bu ürüne {} modeli yükledi ve depodaki "
                         "dosya sizinkiyle değişti; tasarımcıların aldığı dosya ürün kaydıyla uyuşmayabilir. Modeli "
                         "yeniden kaydedin.",
                         label);
    log_info(fmt::format("depodaki model başka bir yüklemeyle değişmiş, yeniden gönderiliyor: {}", sent.item.key));
    if (auto again = send_model(g, sent); !again)
      return fmt::format("Ürün kaydedildi, ancak depodaki {} dosyası başka bir yüklemeyle değişti ve sizinki yeniden "
                         "gönderilemedi ({}). Modeli yeniden kaydedin.",
                         label, again.error());
  }
}

// A new file stored at the renderer's object path, whose save was then
// refused because the product changed meanwhile: when the row still names
// that path for the renderer and the object stored there is still this
// save's file (also when another save wrote its own entry for the same path
// meanwhile, its file since replaced by this one), the row takes the file's
// entry, a new version and the pending health check (and nothing else of
// the save), so that the file served and the row agree. The row as written
// with its version, or none when it was not (then it says nothing of the
// file).
std::optional<std::pair<AdminProductRow, std::string>> keep_stored_model(const Guarded& g,
                                                                         const std::string& product_id,
                                                                         const StoredRow& now,
                                                                         const std::string& renderer,
                                                                         const SentModel& sent, const Json& entry) {
  const Json* models = now.raw.contains("models") && now.raw["models"].is_object() ? &now.raw["models"] : nullptr;
  if (!models || !models->contains(renderer) || text_member((*models)[renderer], "path") != sent.item.key)
    return std::nullopt;
  if (auto mine = stored_object_is(g.config, g.session.access_token, sent.item, sent.digest); !mine || !*mine)
    return std::nullopt;
  const std::string version = model_version_now();
  Json kept_models = *models;
  kept_models[renderer] = entry;
  Json body{{"models", kept_models},        {"version", version},           {"health_status", "pending"},
            {"health_score", nullptr},      {"health_checked_at", nullptr}, {"health_approved_at", nullptr}};
  put_main_model_columns(body, kept_models);
  auto response = patch_while_unchanged(g, product_id, now.row.updated_at, body, nullptr);
  if (response && !outcome_open(response) && response->success())
    if (auto rows = read_admin_product_rows(response->body); rows && !rows->empty())
      return std::make_pair(std::move(rows->front()), version);
  // No answer, or none that names the row: the row itself tells.
  auto after = read_stored_row(g, product_id);
  if (after && holds_write(after->raw, body)) return std::make_pair(std::move(after->row), version);
  return std::nullopt;
}

Result<OJson> update_product(CallContext& ctx, const std::string& slug, const std::string& product_id,
                             const ProductEdit& form) {
  auto g = guard(ctx.state, slug);
  if (!g) return fail(g.error());
  auto current = read_stored_row(*g, product_id);
  if (!current) return fail(current.error());
  const Json& row = current->raw;
  const AdminProductRow& opened = form.opened ? *form.opened : current->row;
  if (opened.id != product_id) return fail("Form başka bir ürünün; formu yeniden açın");
  // The row moved since the form opened: refused before anything is
  // uploaded, unless nothing the form shows or writes is different (a
  // variant, a health report or the SketchUp model moved its time).
  std::string stamp = opened.updated_at;
  if (current->row.updated_at != opened.updated_at) {
    const auto moved = changed_row_fields(opened, current->row);
    if (!moved.empty()) {
      // The same form pressed again after a save whose outcome was not
      // known: the row holds every value it changed, so that save was done
      // (whatever else changed beside it stays). A new model has a version
      // of its own each time, so a save with a file is never taken as done.
      if (!form.model_local && !form.remove_renderer)
        if (auto mine = form_write(form, opened, current->row.materials);
            mine && !mine->empty() && holds_write(row, *mine)) {
          log_info(fmt::format("ürün güncellemesi zaten kayıtlı: {} ({})", current->row.sku, slug));
          return admin_product_row_json(current->row);
        }
      return fail(changed_since_opened_text(current->row, moved));
    }
    stamp = current->row.updated_at;
  }
  const bool draft = current->row.is_draft;

  auto missing = dogrula_edit(form, draft);
  if (!missing) return fail(missing.error());

  auto written_fields = form_write(form, opened, current->row.materials);
  if (!written_fields) return fail(written_fields.error());
  Json body = std::move(*written_fields);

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
  // The object path the new file went to, and the renderer's entry naming it.
  std::optional<std::pair<std::string, Json>> uploaded;
  std::optional<SentModel> sent_model;
  if (form.model_local) {
    if (!is_renderer(form.model_renderer)) return fail("Yeni modelin renderer'ını seçin (Corona / V-Ray)");
    const auto brand_slug = row.contains("brands") ? text_member(row["brands"], "slug") : std::nullopt;
    if (!brand_slug) return fail("Marka okunamadı");
    const std::string version = model_version_now();
    const std::string& sku = current->row.sku;
    if (ascii_lower(fs::path(*form.model_local).extension().string()) != ".max") return fail("Yalnızca .max modeli seçin");
    auto size = checked_model_size(*form.model_local);
    if (!size) return fail(size.error());
    const UploadItem item{*form.model_local, product_model_object_path(*brand_slug, sku, *form.model_renderer), "models",
                          *size};
    auto digest = file_content_digest(*form.model_local);
    if (!digest) return fail(digest.error());
    auto multipart = probe_create_upload(g->config, g->session.access_token);
    if (!multipart) return fail(multipart.error());
    sent_model = SentModel{item, *digest, *multipart};
    if (auto sent = send_model(*g, *sent_model); !sent) return fail(sent.error());
    models[*form.model_renderer] = Json{{"path", item.key}, {"size_mb", rounded_size_mb(*size)}};
    uploaded.emplace(item.key, models[*form.model_renderer]);
    // The copy in the product's own folder goes only when it was the
    // replaced renderer's file and nothing in the new map still uses it.
    cleanup = *multipart && replaced_copy_deletable(*brand_slug, product_id, old_models, models, *form.model_renderer,
                                                    row.value("model_path", Json()));
    model_patch = Json{{"models", models},        {"version", version},       {"health_status", "pending"},
                       {"health_score", nullptr}, {"health_checked_at", nullptr}, {"health_approved_at", nullptr}};
  }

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
  // Nothing changed: nothing is written, and the row answers.
  if (body.empty()) return admin_product_row_json(current->row);

  std::optional<AdminProductRow> written;
  // Sent again when its answer was lost; a send that then matches no row
  // (the first one moved the row's time) is settled by the row itself. A
  // row whose time moved while nothing the form knows changed (a variant or
  // a health report written meanwhile) takes the write on its new time.
  for (int turn = 0; !written; ++turn) {
    bool resent = false;
    auto response = patch_while_unchanged(*g, product_id, stamp, body, &resent);
    if (outcome_open(response)) {
      auto now = read_stored_row(*g, product_id);
      if (!now || !write_done(*now, opened, body))
        return fail(outcome_unknown_text("Ürün güncellemesinin", "ürün güncellenmiş", kSeeProducts));
      written = std::move(now->row);
      break;
    }
    if (!response) return fail(network_error_text(response.error()));
    if (!response->success())
      return fail(format_rest_error("ürün güncellenemedi", response->status, utf8_lossy(response->body)));
    auto rows = read_admin_product_rows(response->body);
    if (!rows) return fail(rows.error());
    if (!rows->empty()) {
      written = std::move(rows->front());
      break;
    }
    auto now = read_stored_row(*g, product_id);
    if (!now) {
      if (resent) return fail(outcome_unknown_text("Ürün güncellemesinin", "ürün güncellenmiş", kSeeProducts));
      return fail(now.error());
    }
    if (write_done(*now, opened, body)) {
      written = std::move(now->row);
      break;
    }
    const auto moved = changed_row_fields(opened, now->row);
    if (!moved.empty() || turn >= 2) {
      // The file went to the renderer's one object path before the row
      // changed under the write. Where the row names that path, designers
      // already download the new file: the row takes its entry and a new
      // version, so that no copy of it is kept under the old one.
      if (uploaded) {
        if (auto kept = keep_stored_model(*g, product_id, *now, *form.model_renderer, *sent_model, uploaded->second)) {
          const std::string label(find_renderer(*form.model_renderer)->label);
          if (auto other = confirm_stored_model(*g, product_id, *sent_model, *form.model_renderer, uploaded->second,
                                                kept->second))
            return fail(changed_since_opened_text(now->row, moved, "Kaydınız uygulanmadı. " + *other));
          return fail(changed_since_opened_text(
              now->row, moved,
              fmt::format("Yalnızca yeni {} {} (dosyası ürünün eski dosyasının yerine yüklenmişti; sürüm yenilendi); "
                          "diğer değişiklikleriniz uygulanmadı.",
                          label, kModelKeptWords)));
        }
        if (const Json* models = now->raw.contains("models") && now->raw["models"].is_object() ? &now->raw["models"] : nullptr;
            models && models->contains(*form.model_renderer) &&
            text_member((*models)[*form.model_renderer], "path") == uploaded->first)
          return fail(changed_since_opened_text(now->row, moved) +
                      " Seçtiğiniz .max dosyası ürüne işlenmedi; depodaki dosyanın yerini bu arada başka bir oturumun "
                      "yüklediği dosya aldı. Kendi dosyanızın geçerli olması için yeniden kaydedin.");
      }
      const char* upload = form.model_local ? " Seçtiğiniz .max dosyası depoya yüklendi ama ürüne işlenmedi; yeniden kaydedin." : "";
      return fail(changed_since_opened_text(now->row, moved) + upload);
    }
    stamp = now->row.updated_at;
  }

  if (sent_model)
    if (auto other = confirm_stored_model(*g, product_id, *sent_model, *form.model_renderer, uploaded->second,
                                          model_patch->value("version", std::string())))
      return fail(*other);

  if (cleanup) {
    OJson request = OJson::object();
    request["action"] = "delete_replaced_model";
    request["bucket"] = "models";
    request["product_id"] = product_id;
    request["key"] = row["model_path"].get<std::string>();
    if (auto done = call_create_upload(g->config, g->session.access_token, request); !done)
      log_error(fmt::format("Eski model kopyası temizlenemedi: {}", done.error()));
  }
  log_info(fmt::format("ürün güncellendi: {} ({})", written->sku, slug));
  return admin_product_row_json(*written);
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

namespace {

// A field of the row that the edit form shows or writes: its name for
// people, the key its write carries, and whether two rows hold the same.
struct FormField {
  const char* label;
  const char* key;
  bool (*same)(const AdminProductRow&, const AdminProductRow&);
};

const FormField kFormFields[] = {
    {"ürün adı", "name", [](const AdminProductRow& a, const AdminProductRow& b) { return a.name == b.name; }},
    {"koleksiyon", "collection", [](const AdminProductRow& a, const AdminProductRow& b) { return a.collection == b.collection; }},
    {"kategori", "category", [](const AdminProductRow& a, const AdminProductRow& b) { return a.category == b.category; }},
    {"alt kategori", "subcategory",
     [](const AdminProductRow& a, const AdminProductRow& b) { return a.subcategory == b.subcategory; }},
    {"sürüm", "version", [](const AdminProductRow& a, const AdminProductRow& b) { return a.version == b.version; }},
    {"genişlik", "w_cm", [](const AdminProductRow& a, const AdminProductRow& b) { return a.w_cm == b.w_cm; }},
    {"derinlik", "d_cm", [](const AdminProductRow& a, const AdminProductRow& b) { return a.d_cm == b.d_cm; }},
    {"yükseklik", "h_cm", [](const AdminProductRow& a, const AdminProductRow& b) { return a.h_cm == b.h_cm; }},
    {"poligon sayısı", "poly_count",
     [](const AdminProductRow& a, const AdminProductRow& b) { return a.poly_count == b.poly_count; }},
    {"materyaller", "materials", [](const AdminProductRow& a, const AdminProductRow& b) { return a.materials == b.materials; }},
    {"renkler", "colors", [](const AdminProductRow& a, const AdminProductRow& b) { return a.colors == b.colors; }},
    {"etiketler", "tags", [](const AdminProductRow& a, const AdminProductRow& b) { return a.tags == b.tags; }},
    {"modeller", "models", [](const AdminProductRow& a, const AdminProductRow& b) { return a.models == b.models; }},
    {"yayın durumu", "is_active",
     [](const AdminProductRow& a, const AdminProductRow& b) {
       return a.is_active == b.is_active && a.is_draft == b.is_draft;
     }},
};

}  // namespace

std::vector<std::string> changed_row_fields(const AdminProductRow& before, const AdminProductRow& after,
                                            const Json& except) {
  std::vector<std::string> out;
  for (const auto& f : kFormFields)
    if (!f.same(before, after) && !except.contains(f.key)) out.emplace_back(f.label);
  return out;
}

std::string changed_since_opened_text(const AdminProductRow& now, const std::vector<std::string>& fields,
                                      std::string_view outcome) {
  std::string when;
  if (auto t = parse_rfc3339(now.updated_at)) {
    const std::string local = rfc3339_local(*t);
    when = local_date(*t) == local_date(utc_now())
               ? fmt::format(" (saat {})", local.substr(11, 5))
               : fmt::format(" ({}.{}.{} {})", local.substr(8, 2), local.substr(5, 2), local.substr(0, 4),
                             local.substr(11, 5));
  }
  const std::string what =
      fields.empty() ? std::string("; formdaki alanlar aynı kaldı") : fmt::format(": {}", fmt::join(fields, ", "));
  return fmt::format("Ürün, {} başka bir oturumda değiştirildi{}{}. {}", kChangedSinceOpenedWords, when, what, outcome);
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
