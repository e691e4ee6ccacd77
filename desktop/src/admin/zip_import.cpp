#include "admin/zip_import.hpp"

#include "accounts/session.hpp"
#include "admin/health.hpp"
#include "admin/sketchup_upload.hpp"
#include "admin/webp_convert.hpp"
#include "admin/zip_plan.hpp"
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/app_handle.hpp"
#include "core/bounds.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/run_owner.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"
#include "plugins/package_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressEvent = "admin-upload-progress";
constexpr std::string_view kSketchupProgressName = "SketchUp modeli";

// The publish fields with their labels, in the order the labels are listed.
constexpr std::pair<const char*, const char*> kPublishFields[] = {
    {"name", "ad"},         {"category", "kategori"}, {"w_cm", "genişlik"}, {"d_cm", "derinlik"},
    {"h_cm", "yükseklik"}, {"materials", "materyal"}, {"colors", "renk"}};

bool counts_as_present(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_array()) return !v.empty();
  if (v.is_string()) return !trim_whitespace(v.get<std::string>()).empty();
  return true;
}

// Sends one progress event; its keys in ascending order. A failure to send
// is ignored.
void progress(AppHandle* handle, std::string_view phase, std::uint64_t done, std::uint64_t total,
              const std::optional<std::pair<std::string, std::string>>& upload = std::nullopt) {
  if (!handle) return;
  OJson p = OJson::object();
  if (upload) p["bucket"] = upload->second;
  p["done"] = done;
  if (upload) p["file"] = upload->first;
  p["phase"] = phase;
  p["total"] = total;
  (void)emit_event(*handle, kProgressEvent, p);
}

// Runs blocking work (giving a Result) on the pool while the run waits; an
// exception of the task becomes its text.
template <class F>
auto on_blocking_pool(Runtime& runtime, F&& work) -> std::invoke_result_t<F> {
  try {
    return runtime.run_blocking(std::forward<F>(work));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The product row of this SKU as the import reads it: none for a new SKU.
// Its brand, models, the fields the import judges it by, version (the
// version decides whether a re-import must renew it) and state (a removed
// product the import brings back is reported so).
Result<std::optional<Json>> read_existing_product(const BackendConfig& config, std::string_view token,
                                                  const std::string& sku) {
  const std::string select = fmt::format("brand_id,models,{},version,is_active,is_draft", kJudgedProductColumns);
  const std::string path = fmt::format("products?sku={}&select={}", form_encode("eq." + sku), form_encode(select));
  auto res = postgrest_request("GET", config, token, path).send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(format_rest_error("mevcut ürün okunamadı", res->status, utf8_lossy(res->body)));
  Json rows = Json::parse(res->body, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) return fail(unreadable_answer("mevcut ürün", "JSON dizisi değil"));
  if (rows.empty()) return std::optional<Json>();
  return std::optional<Json>(rows.front());
}

// A removed product: its row says it is neither active nor a draft.
bool is_archived(const Json& row) {
  return row.is_object() && row.value("is_active", Json()) == false && row.value("is_draft", Json()) == false;
}

// An existing row of another brand (or one whose brand cannot be read).
Result<void> refuse_other_brand(const std::optional<Json>& existing, const ZipImportJob& job) {
  if (!existing) return {};
  const Json* brand = existing->is_object() && existing->contains("brand_id") ? &(*existing)["brand_id"] : nullptr;
  if (brand && brand->is_string() && brand->get<std::string>() == job.brand_id) return {};
  return fail(fmt::format("{} SKU'su başka bir markada kayıtlı", job.form.sku));
}

std::optional<std::string> given_text(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = trim_whitespace(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

Json text_list(const std::vector<std::string>& items) {
  Json a = Json::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

// The form's fields into the body: a given field is written; a field not
// given keeps the stored value of an existing row under a draft form, and is
// written with its default otherwise.
void put_form_fields(Json& body, const ProductForm& form, bool keep_stored) {
  auto put = [&](const char* key, std::optional<Json> given, Json fallback) {
    if (given) body[key] = std::move(*given);
    else if (!keep_stored) body[key] = std::move(fallback);
  };
  auto text = [](const std::optional<std::string>& v) -> std::optional<Json> {
    if (auto t = given_text(v)) return Json(*t);
    return std::nullopt;
  };
  auto number = [](const std::optional<double>& v) -> std::optional<Json> {
    if (v) return Json(*v);
    return std::nullopt;
  };
  auto filled_list = [](const std::optional<std::vector<std::string>>& v) -> std::optional<Json> {
    if (v && !v->empty()) return text_list(*v);
    return std::nullopt;
  };
  put("name", text(form.name), nullptr);
  put("collection", text(form.collection), "");
  put("category", text(form.category), nullptr);
  put("subcategory", text(form.subcategory), nullptr);
  put("w_cm", number(form.w_cm), nullptr);
  put("d_cm", number(form.d_cm), nullptr);
  put("h_cm", number(form.h_cm), nullptr);
  put("materials", filled_list(form.materials), Json::array());
  put("colors", filled_list(form.colors), Json::array());
  put("tags", form.tags ? std::optional<Json>(text_list(*form.tags)) : std::nullopt, Json::array());
  put("poly_count", form.poly_count ? std::optional<Json>(*form.poly_count) : std::nullopt, nullptr);
  put("version", text(form.version), "1.0");
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct PlannedUploads {
  std::vector<UploadItem> items;
  std::uint64_t converted = 0;
  StaticCheckResult health;
  std::optional<fs::path> sketchup;
};

// Steps before anything leaves the machine: extraction, outside pictures,
// the SketchUp file, the plan, the WebP conversion and the static checks.
Result<PlannedUploads> prepare_uploads(const ZipImportJob& job, Runtime& runtime, AppHandle* handle) {
  progress(handle, "extract", 0, 0);
  auto files = on_blocking_pool(runtime,
                                [&] { return extract_package_zip(job.zip_path, job.work_dir, kProductPackageLimits); });
  if (!files) return fail(files.error());

  for (const auto& image : job.form.outside_images()) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(image), ec)) return fail(fmt::format("ürün görseli bulunamadı: {}", image));
  }

  PlannedUploads out;
  for (const auto& f : *files) {
    if (!has_skp_extension(f)) continue;
    if (out.sketchup) return fail("ZIP içinde en fazla bir .skp olabilir (SketchUp modeli)");
    out.sketchup = f;
  }

  auto planned = plan_zip_uploads(*files, job.work_dir, job.slug, job.form.sku, job.form.model_renderers(),
                                  job.form.outside_images());
  if (!planned) return fail(planned.error());

  auto converted = on_blocking_pool(runtime, [&]() -> Result<ConvertedUploads> {
    return convert_upload_images(handle, job.work_dir, std::move(*planned));
  });
  if (!converted) return fail(converted.error());
  out.items = std::move(converted->items);
  out.converted = converted->rewritten;
  out.health = run_static_checks(out.items, job.form, job.work_dir);
  // A file that only bears a picture's name (text saved as "02.png") is
  // named by the checks ("Görsel okunamadı") and is not sent as a picture;
  // the checks read the content whole, so a cut-off picture stays back too.
  std::erase_if(out.items, [&](const UploadItem& item) {
    return std::ranges::find(out.health.unreadable_pictures, item.key) != out.health.unreadable_pictures.end();
  });
  return out;
}

}  // namespace

double rounded_size_mb(std::uint64_t bytes) { return std::round(static_cast<double>(bytes) / 1048576.0 * 10.0) / 10.0; }

bool present_after_import(const Json& values, const std::optional<Json>& existing, std::string_view key) {
  const std::string k(key);
  const Json* v = nullptr;
  if (values.is_object() && values.contains(k)) v = &values[k];
  else if (existing && existing->is_object() && existing->contains(k)) v = &(*existing)[k];
  return v && counts_as_present(*v);
}

std::vector<std::string> missing_publish_fields(const Json& values, const std::optional<Json>& existing) {
  std::vector<std::string> out;
  for (const auto& [key, label] : kPublishFields)
    if (!present_after_import(values, existing, key)) out.push_back(label);
  return out;
}

Json import_form_fields(const ProductForm& form, const std::optional<Json>& existing) {
  Json fields = Json::object();
  put_form_fields(fields, form, form.allows_draft() && existing.has_value());
  return fields;
}

std::vector<std::string> missing_after_import(const ProductForm& form, const std::optional<Json>& existing) {
  return missing_publish_fields(import_form_fields(form, existing), existing);
}

void put_main_model_columns(Json& body, const Json& models) {
  const Json* main_model = nullptr;
  if (models.is_object()) {
    if (auto it = models.find("corona"); it != models.end()) main_model = &*it;
    else if (auto it2 = models.find("vray"); it2 != models.end()) main_model = &*it2;
  }
  body["model_path"] = nullptr;
  body["model_size_mb"] = nullptr;
  if (main_model && main_model->is_object()) {
    if (auto it = main_model->find("path"); it != main_model->end() && it->is_string()) body["model_path"] = *it;
    if (auto it = main_model->find("size_mb"); it != main_model->end()) body["model_size_mb"] = *it;
  }
}

std::optional<std::string> renderer_from_model_path(std::string_view path) {
  for (const char* renderer : {"corona", "vray"})
    if (path.ends_with(fmt::format("_{}.max", renderer))) return std::string(renderer);
  return std::nullopt;
}

OJson zip_upload_report_json(const ZipUploadReport& r) {
  auto list = [](const std::vector<std::string>& items) {
    OJson a = OJson::array();
    for (const auto& s : items) a.push_back(s);
    return a;
  };
  OJson o = OJson::object();
  o["sku"] = r.sku;
  o["model_path"] = r.model_path;
  o["renderers"] = list(r.renderers);
  o["sketchup"] = r.sketchup;
  o["thumbnail_path"] = r.thumbnail_path;
  o["images"] = list(r.images);
  o["texture_count"] = r.texture_count;
  o["uploaded_bytes"] = r.uploaded_bytes;
  o["converted_images"] = r.converted_images;
  o["draft"] = r.draft;
  o["missing"] = list(r.missing);
  o["updated"] = r.updated;
  o["restored"] = r.restored;
  o["health_status"] = r.health_status;
  o["health_score"] = r.health_score;
  o["health_finding"] = r.health_finding;
  return o;
}

fs::path zip_upload_work_dir(std::string_view sku) { return data_root() / "tmp" / ("upload-" + ascii_lower(sku)); }

namespace {

// "upload-" and a valid SKU in lower case.
bool is_upload_folder_name(std::string_view name) {
  constexpr std::string_view prefix = "upload-";
  if (!name.starts_with(prefix)) return false;
  std::string sku(name.substr(prefix.size()));
  for (char& c : sku) {
    if (c >= 'A' && c <= 'Z') return false;  // the folder's name is in lower case
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return is_valid_sku(sku);
}

// The SKUs this copy imports now (a second page in browser mode, a reload
// of the window, the bulk import beside the single upload), each held from
// before its folder is looked at until after it is removed.
std::mutex importing_mutex;
std::set<std::string> importing;

// The run that the working folder's mark names, if it has a mark that reads.
std::optional<RunOwner> work_folder_owner(const DataFolder& folder) {
  auto text = folder.read(kWorkFolderOwnerMark, 256);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return parse_run_owner(*text);
}

}  // namespace

// The import's working folder, emptied and marked with this run, so that
// the start of another copy sees that it is in use. An SKU that this copy
// imports already is refused; the folder of another copy importing the same
// SKU at this moment is left to it. The look at the folder's owner, its
// emptying and the new mark take one turn on `tmp`, so two copies starting
// one SKU at once never both take the folder.
Result<ZipUploadWorkFolder> ZipUploadWorkFolder::claim(std::string_view sku, const std::function<void()>& between) {
  {
    std::lock_guard lock(importing_mutex);
    if (!importing.emplace(sku).second)
      return fail(fmt::format("{} zaten yükleniyor; o yükleme bitince yeniden deneyin", sku));
  }
  ZipUploadWorkFolder held{std::string(sku)};
  const fs::path dir = zip_upload_work_dir(sku);
  const std::string name = dir.filename().string();
  // The turn is taken on `tmp`, which the start made; made here too, as a
  // turn on a folder that is not there would not hold.
  std::error_code made;
  fs::create_directories(dir.parent_path(), made);
  FolderTurn turn(dir.parent_path(), std::chrono::seconds(20),
                  "geçici klasörün sırası başka bir kopyada kaldı; yükleme klasörü sırasız hazırlanıyor");
  // A folder this run left (its removal failed) belongs to no import now:
  // this copy's imports are those held above.
  if (auto tmp = DataFolder::open(dir.parent_path()))
    if (auto existing = tmp->folder(name))
      if (auto owner = work_folder_owner(*existing);
          owner && *owner != this_run() && run_state(*owner) == RunState::running)
        return fail(fmt::format("{} başka bir açık kopyada şu anda yükleniyor; o yükleme bitince yeniden deneyin", sku));
  if (between) between();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (fs::create_directories(dir, ec); ec) return fail(system_error_text(ec));
  held.path_ = dir;
  auto folder = DataFolder::open(dir.parent_path(), {name});
  if (!folder) return fail(file_error_text(errno, dir));
  const std::string mark(kWorkFolderOwnerMark);
  if (int e = folder->write_file(mark, mark + ".tmp", run_owner_text(this_run()) + "\n", false))
    return fail(file_error_text(e, dir / mark));
  return held;
}

ZipUploadWorkFolder::ZipUploadWorkFolder(ZipUploadWorkFolder&& other) noexcept
    : sku_(std::move(other.sku_)), path_(std::exchange(other.path_, {})), held_(std::exchange(other.held_, false)) {}

// The folder goes before the SKU is let go, so that a next import of it
// never finds its folder being removed.
ZipUploadWorkFolder::~ZipUploadWorkFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
  if (!held_) return;
  std::lock_guard lock(importing_mutex);
  importing.erase(sku_);
}

void remove_abandoned_upload_folders(bool no_other_copy) {
  auto tmp = DataFolder::open(data_root(), {"tmp"});
  if (!tmp) return;
  const fs::path shown = data_root() / "tmp";
  remove_left_work_folders(
      *tmp,
      [&](std::string_view name, const DataFolder& folder) {
        if (!is_upload_folder_name(name)) return false;
        // An earlier version's folder names no run: it goes only while no
        // other copy runs.
        const auto owner = work_folder_owner(folder);
        if (!owner) return no_other_copy;
        const RunState state = run_state(*owner);
        if (state == RunState::unknown)
          log_info(fmt::format("çalışma klasörü başka bir bilgisayardaki bir kopyanın, bırakıldı: {}",
                               lossy_utf8((shown / std::string(name)).string())));
        return state == RunState::ended;
      },
      shown);
}

Result<ZipUploadReport> run_zip_import(AppState& state, const ZipImportJob& job, Runtime& runtime, AppHandle* handle) {
  const ProductForm& form = job.form;
  const std::string& token = job.session.access_token;
  auto prepared = prepare_uploads(job, runtime, handle);
  if (!prepared) return fail(prepared.error());
  const std::vector<UploadItem>& items = prepared->items;
  const std::uint64_t n = items.size();
  // The SketchUp model is sent after the catalogue record, as the last file
  // of the count: the page shows the file being sent as `done` + 1 of
  // `total`, which must hold it.
  const std::uint64_t files = n + (prepared->sketchup ? 1 : 0);

  // An SKU of another brand is refused before any file is sent, so that a
  // refused package leaves nothing in storage.
  {
    auto existing = read_existing_product(job.config, token, form.sku);
    if (!existing) return fail(existing.error());
    if (auto mine = refuse_other_brand(*existing, job); !mine) return fail(mine.error());
  }

  auto multipart = probe_create_upload(job.config, token);
  if (!multipart) return fail(multipart.error());
  if (!*multipart)
    if (auto fits = check_upload_size_limit(items); !fits) return fail(fits.error());

  std::uint64_t uploaded = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const UploadItem& item = items[i];
    progress(handle, "upload", i, files, std::make_pair(item.key, item.bucket));
    auto sent = *multipart ? upload_multipart(job.config, token, item) : upload_storage_object(job.config, token, item);
    if (!sent) return fail(sent.error());
    uploaded += item.size;
  }

  std::map<std::string, Json> run_models;  // renderer -> {path, size_mb}
  ZipUploadReport report;
  report.sku = form.sku;
  for (const auto& item : items) {
    if (item.bucket == "models") {
      auto renderer = renderer_from_model_path(item.key);
      if (!renderer) return fail("model anahtarında renderer yok");
      run_models[*renderer] = Json{{"path", item.key}, {"size_mb", rounded_size_mb(item.size)}};
    } else if (item.bucket == "thumbs") {
      if (report.thumbnail_path.empty()) report.thumbnail_path = item.key;
    } else if (item.bucket == "images") {
      report.images.push_back(item.key);
    } else if (item.bucket == "textures") {
      ++report.texture_count;
    }
  }

  progress(handle, "catalog", n, files);
  auto existing = read_existing_product(job.config, token, form.sku);
  if (!existing) return fail(existing.error());
  if (auto mine = refuse_other_brand(*existing, job); !mine) return fail(mine.error());
  const bool exists = existing->has_value();
  report.updated = exists;
  report.restored = exists && is_archived(**existing);

  Json models = exists && (**existing).contains("models") && (**existing)["models"].is_object() ? (**existing)["models"]
                                                                                                : Json::object();
  for (const auto& [renderer, entry] : run_models) models[renderer] = entry;

  const UtcTime now = utc_now();
  Json body = Json::object();
  body["sku"] = form.sku;
  body["brand_id"] = job.brand_id;
  body["models"] = models;
  put_main_model_columns(body, models);
  // A re-import without textures keeps the stored texture folder.
  if (report.texture_count > 0) body["texture_path"] = fmt::format("{}/{}/", job.slug, ascii_lower(form.sku));
  else if (!exists) body["texture_path"] = nullptr;
  body["thumbnail_path"] = report.thumbnail_path;
  body["images"] = text_list(report.images);
  // A form that leaves the polygon count out keeps the stored one: the
  // health is judged on the count the product will hold.
  const Json written_fields = import_form_fields(form, *existing);
  settle_static_checks(prepared->health,
                       !form.poly_count && present_after_import(written_fields, *existing, "poly_count"));
  body["health_status"] = prepared->health.status;
  body["health_score"] = prepared->health.score;
  body["health_checked_at"] = rfc3339_offset(now);
  body["health_approved_at"] = nullptr;
  body.update(written_fields);

  // The models were replaced at their fixed paths: a version equal to the
  // stored one would keep designers' caches on the old files, so it is
  // renewed with the run's time stamp, as a product edit does for a new model.
  const std::optional<std::string> stored_version = exists ? text_member(**existing, "version") : std::nullopt;
  if (stored_version) {
    const std::optional<std::string> writing = body.contains("version") ? text_member(body, "version") : stored_version;
    if (writing == stored_version) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      body["version"] = fmt::format("{}.0", ms);
    }
  }

  report.missing = missing_after_import(form, *existing);
  report.draft = !report.missing.empty();
  body["is_draft"] = report.draft;
  body["is_active"] = !report.draft;

  // The product is written by its SKU (an upsert): sent again when its
  // answer was lost, it makes no second product.
  auto written = send_repeatable(with_json_body(with_header(postgrest_request("POST", job.config, token,
                                                                              "products?on_conflict=sku"),
                                                            "Prefer", "resolution=merge-duplicates,return=representation"),
                                                body));
  if (outcome_open(written))
    return fail(outcome_unknown_text("Ürün kaydının", "ürün kataloğa yazılmış",
                                     "Ürün listesinden bakabilir ya da yüklemeyi yeniden başlatabilirsiniz"));
  if (!written) return fail(network_error_text(written.error()));
  if (!written->success())
    return fail(fmt::format("katalog kaydı yazılamadı ({}): {}", status_text(written->status), utf8_lossy(written->body)));
  Json rows = Json::parse(written->body, nullptr, false);
  if (rows.is_discarded() || !rows.is_array()) return fail(unreadable_answer("katalog kaydı", "JSON dizisi değil"));
  const std::optional<std::string> product_id = rows.empty() ? std::nullopt : text_member(rows.front(), "id");
  if (!product_id) return fail("Ürün sağlık kaydı için ürün kimliği alınamadı");

  std::string model_version;
  if (auto v = text_member(body, "version")) model_version = *v;
  else if (stored_version) model_version = *stored_version;
  else model_version = given_text(form.version).value_or("1.0");
  Json health = Json::object();
  health["product_id"] = *product_id;
  health["status"] = prepared->health.status;
  health["score"] = prepared->health.score;
  health["validator_version"] = std::string(kStaticValidatorVersion);
  health["model_version"] = model_version;
  health["checks"] = to_generic(static_checks_json(prepared->health.checks));
  health["created_by"] = job.session.user_id;
  // The run adds one row to the product's history: a row whose answer was
  // lost is looked for there among the rows checked since its first send
  // began, and sent again only when it is not there.
  auto pending = begin_pending_write(state, job.session.user_id, "admin_upload_zip_health", to_ordered(health));
  if (!pending) return fail(pending.error());
  OJson wanted = to_ordered(health);
  wanted.erase("product_id");
  wanted.erase("created_by");
  auto before = health_checks_there_before(state, *pending, job.config, token, *product_id, wanted);
  if (!before) {
    settle_pending_write(state, *pending);  // nothing was sent
    return fail(fmt::format("Sağlık kaydı gönderilemedi: {}", before.error()));
  }
  auto health_sent = send_create_settled(
      state, *pending,
      with_json_body(postgrest_request("POST", job.config, token, "product_health_checks"), to_ordered(health)),
      [&] { return health_check_made_since(job.config, token, *product_id, wanted, made_since_stamp(state, *pending), *before); },
      "sağlık kaydı");
  if (health_sent.unknown())
    return fail(outcome_unknown_text("Sağlık kaydının", "ürün ve sağlık kaydı yazılmış",
                                     "Ürün listesinden bakabilir ya da yüklemeyi yeniden başlatabilirsiniz"));
  if (health_sent.answer) {
    auto& recorded = *health_sent.answer;
    if (!recorded) return fail(fmt::format("Sağlık kaydı gönderilemedi: {}", recorded.error()));
    if (!recorded->success())
      return fail(fmt::format("Sağlık geçmişi kaydedilemedi ({}): {}", status_text(recorded->status),
                              utf8_lossy(recorded->body)));
  }

  if (prepared->sketchup) {
    progress(handle, "upload", n, files, std::make_pair(std::string(kSketchupProgressName), std::string("models")));
    auto size = upload_sketchup_model(job.config, job.session, job.slug, *product_id, form.sku, *prepared->sketchup,
                                      std::nullopt);
    if (!size) return fail(size.error());
    uploaded += *size;
    report.sketchup = true;
  }

  log_info(fmt::format("admin yükleme: {} · {} dosya · {:.1f} MB{}", form.sku, n, static_cast<double>(uploaded) / 1048576.0,
                       report.draft ? fmt::format(" · taslak (eksik: {})", fmt::join(report.missing, ", ")) : ""));
  progress(handle, "done", files, files);

  for (const auto& [renderer, entry] : run_models) report.renderers.push_back(renderer);
  if (!run_models.empty())
    if (auto path = text_member(run_models.begin()->second, "path")) report.model_path = *path;
  report.uploaded_bytes = uploaded;
  report.converted_images = prepared->converted;
  report.health_status = prepared->health.status;
  report.health_score = prepared->health.score;
  const std::string severity = prepared->health.status == "blocked" ? "blocker" : "warning";
  for (const auto& check : prepared->health.checks)
    if (prepared->health.status != "healthy" && check.severity == severity) {
      report.health_finding = check.message;
      break;
    }
  return report;
}

void register_zip_import_commands(Dispatcher& d) {
  d.attach("admin_upload_zip", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto poly = check_form_poly_count(args.value("form")); !poly) return fail(poly.error());
    auto form = args.decode<ProductForm>("form");
    if (!form) return fail(form.error());
    const std::string slug = args.text("brand");
    const std::string zip_path = args.text("zipPath");
    log_info(fmt::format("admin_upload_zip çağrıldı: marka={} zip={}", slug, zip_path));
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    auto session = ensure_fresh_session(ctx.state);
    if (!session) return fail(session.error());
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    log_info(fmt::format("admin: marka çözüldü ({}), ZIP açılıyor", *brand_id));
    if (auto valid = validate_product_form(*form); !valid) return fail(valid.error());
    std::error_code ec;
    if (const auto st = fs::status(zip_path, ec); ec || !fs::exists(st)) return fail("ZIP dosyası bulunamadı");

    // The SKU passed the form check (capitals, digits and two hyphens), so
    // the folder name stays inside `tmp`.
    auto work = ZipUploadWorkFolder::claim(form->sku);
    if (!work) return fail(work.error());

    ZipImportJob job{*config, *session, *brand_id, slug, std::move(*form), zip_path, work->path()};
    auto report = run_zip_import(ctx.state, job, ctx.runtime, ctx.handle.get());
    { const ZipUploadWorkFolder done = std::move(*work); }
    if (!report) {
      log_error(fmt::format("admin yükleme hatası ({}): {}", job.form.sku, report.error()));
      return fail(report.error());
    }
    return zip_upload_report_json(*report);
  });
}

}  // namespace tarn
