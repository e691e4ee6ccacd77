#pragma once
// The import of one product package: `admin_upload_zip` checks the caller and
// the form and prepares a private working folder; `run_zip_import` extracts
// the package there, plans and converts its files, runs the static checks,
// uploads the files, writes the product row (an upsert keyed by the SKU) with
// its static health, records the health check, adds the SketchUp model and
// answers the report. Progress goes to the page as `admin-upload-progress`.
//
// A re-import of an SKU writes the same object paths again; a renderer's
// model replaces only that renderer's entry, and a draft form leaves the
// stored values of the fields it does not set.
#include "admin/product_form.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class AppHandle;
class Runtime;

struct ZipUploadReport {
  std::string sku;
  std::string model_path;              // the first uploaded renderer's model ("" when none)
  std::vector<std::string> renderers;  // ascending
  bool sketchup = false;
  std::string thumbnail_path;
  std::vector<std::string> images;
  std::uint64_t texture_count = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t converted_images = 0;
  bool draft = false;
  std::vector<std::string> missing;
  // The SKU was a product of the brand already: its row was updated.
  bool updated = false;
  // That product had been removed (archived: neither active nor a draft);
  // the import brought it back, published or as a draft.
  bool restored = false;
  // The static checks stored with the product: "healthy", "warning" or
  // "blocked", the score, and the message of the first check of the
  // verdict's severity (the first blocker of a blocked product; "" when
  // healthy), so that a result line never says only "uploaded".
  std::string health_status;
  std::int32_t health_score = 0;
  std::string health_finding;
};

// The reply of `admin_upload_zip`, keys in the record's order.
OJson zip_upload_report_json(const ZipUploadReport& report);

// The labels of the publish fields ("ad", "kategori", "genişlik",
// "derinlik", "yükseklik", "materyal", "renk") that are missing: a field's
// value comes from `values` when it has the key (null included), else from
// `existing` when that is an object with the key; null, an empty array and
// a blank text count as missing.
std::vector<std::string> missing_publish_fields(const Json& values, const std::optional<Json>& existing);

// The catalogue fields the import writes for `form` over `existing`, the
// stored row of its SKU (none for a new product): a given field is written;
// one not given keeps its stored value under a draft form (`draft_ok`) of an
// existing product, and is written with its default otherwise.
Json import_form_fields(const ProductForm& form, const std::optional<Json>& existing);
// The publish fields the product lacks once the import has written `form`
// over `existing`; not empty: it is stored as a draft. The import decides
// by this, and the bulk scan foretells each row by it, so that what a row
// says its product will become is what the import makes of it.
std::vector<std::string> missing_after_import(const ProductForm& form, const std::optional<Json>& existing);
// Whether `key` holds a value (as the publish fields count one: no null,
// empty list or blank text) once the fields `values` are written over
// `existing`.
bool present_after_import(const Json& values, const std::optional<Json>& existing, std::string_view key);
// The stored columns that judgement reads of an existing product: the
// publish fields, the collection and the polygon count.
inline constexpr std::string_view kJudgedProductColumns =
    "name,collection,category,w_cm,d_cm,h_cm,materials,colors,poly_count";

// "corona" or "vray" when the object path ends with "_corona.max" or
// "_vray.max".
std::optional<std::string> renderer_from_model_path(std::string_view path);

// Size in MiB rounded to one decimal, halves away from zero.
double rounded_size_mb(std::uint64_t bytes);

// The row's single-model columns from its models map, as older readers
// expect them: `model_path` and `model_size_mb` of the Corona model, else of
// the V-Ray model, else null.
void put_main_model_columns(Json& body, const Json& models);

struct ZipImportJob {
  BackendConfig config;
  Session session;
  std::string brand_id;
  std::string slug;
  ProductForm form;  // validated
  std::filesystem::path zip_path;
  std::filesystem::path work_dir;  // exists and holds only its owner mark (kWorkFolderOwnerMark)
};

// One import run; the first failure ends it with its message. What it
// stored before a failure stays. `handle` receives the progress events (may
// be null); extraction and conversion run on `runtime`'s blocking pool.
Result<ZipUploadReport> run_zip_import(AppState& state, const ZipImportJob& job, Runtime& runtime, AppHandle* handle);

// tmp/upload-{sku in lower case} in the data root.
std::filesystem::path zip_upload_work_dir(std::string_view sku);

// The working folder of one import of an SKU, emptied and marked with this
// run (kWorkFolderOwnerMark) for as long as the import holds it; let go, it
// is removed. One import of an SKU at a time: in this copy, and among the
// copies sharing the data folder. The SKU must have passed the form check, so that the folder's
// name stays inside `tmp`.
class ZipUploadWorkFolder {
 public:
  // `between` runs after the folder's owner was looked at and before the
  // folder is emptied (a test's stand-in for another copy starting the same
  // SKU at that moment).
  static Result<ZipUploadWorkFolder> claim(std::string_view sku, const std::function<void()>& between = {});
  ZipUploadWorkFolder(ZipUploadWorkFolder&& other) noexcept;
  ZipUploadWorkFolder& operator=(ZipUploadWorkFolder&&) = delete;
  ZipUploadWorkFolder(const ZipUploadWorkFolder&) = delete;
  ZipUploadWorkFolder& operator=(const ZipUploadWorkFolder&) = delete;
  ~ZipUploadWorkFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ZipUploadWorkFolder(std::string sku) : sku_(std::move(sku)) {}
  std::string sku_;
  std::filesystem::path path_;  // empty until the folder is made
  bool held_ = true;            // the SKU is among this copy's imports
};
// The file in the working folder that names the run importing there
// (`run_owner_text`, core/run_owner.hpp). A package's entries whose names
// begin with a dot are never unpacked, so none takes its place.
inline constexpr std::string_view kWorkFolderOwnerMark = ".owner";
// Run at start, before any command: removes the folders of `tmp` that
// imports killed halfway left, "upload-" and a valid SKU in lower case,
// whose mark names a run that has ended; a folder without a mark (made by an
// earlier version) only when `no_other_copy`. Whatever the locks say, the
// folder of an import that goes on stays, and so does one of another
// computer's run (logged). No other entry is touched and no link is
// followed. Logged at INFO.
void remove_abandoned_upload_folders(bool no_other_copy);

class Dispatcher;
// admin_upload_zip.
void register_zip_import_commands(Dispatcher& dispatcher);

}  // namespace tarn
