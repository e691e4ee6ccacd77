#pragma once
// The bulk import of a folder of product packages: the scan that lists the
// folder's ZIPs (and those of its direct sub-folders), reads each ZIP's
// directory without extracting anything, merges it with its entry of the
// folder's `manifest.json`, checks it and asks the backend which SKUs exist
// already; and the template writer that creates a starting `manifest.json`.
//
//   auto report = scan_bulk_folder(folder, "acme", "corona");  // no backend
//   auto path = write_manifest_template(folder, "acme", "corona");
#include "admin/product_form.hpp"
#include "admin/zip_listing.hpp"
#include "admin/zip_plan.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "plugins/zip_archive.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// What the directory of one product package holds.
struct ZipSummary {
  std::vector<ZipModelEntry> max_files;  // archive order
  std::size_t image_count = 0;           // product images, the thumbnail not counted
  std::size_t texture_count = 0;
  std::size_t skp_count = 0;
  bool has_thumbnail = false;
};

// One product of the manifest. `form` carries the catalogue fields as
// written (its `sku` stays empty; `draft_ok` unset); a value that did not
// read is left out of it and named in `problems`.
struct ManifestEntry {
  std::string zip;
  bool zip_given = false;
  std::optional<std::string> sku;
  std::optional<std::string> note;
  ProductForm form;
  std::vector<std::string> problems;  // Turkish, in the order met
};

struct Manifest {
  std::optional<std::string> brand;
  std::vector<ManifestEntry> products;
};

// A manifest that does not read: the byte offset of the offending token's
// last byte and the reader's text.
struct ManifestError {
  std::size_t offset = 0;
  std::string message;
};

// Reads `manifest.json`: the declared keys only, each once, each with its
// own JSON type (null allowed for all but `zip`). A fault of the file as a
// whole fails with its place and a Turkish text; a fault inside one product
// is kept in that entry's `problems` and the other products read on.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view text);
// The 1-based line and column (in characters) of a byte offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset);

struct BulkScanItem {
  std::string zip;
  std::string zip_path;
  std::string sku;
  std::string status;  // "ready", "draft" or "error"
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::vector<std::string> missing;
  std::optional<ProductForm> form;
  // The SKU is a product of this brand: "update", "draft" (stored as a
  // draft) or "archived" (removed; the upload brings it back).
  std::optional<std::string> existing;
  // What the static checks of the import will find in the package (its
  // directory and its pictures read, nothing extracted): "healthy",
  // "warning" or "blocked", none for a row that will not be uploaded; and
  // the messages of the blockers, as the import will store them.
  std::optional<std::string> health;
  std::vector<std::string> findings;

  static constexpr std::string_view record_name = "BulkScanItem";
  static constexpr auto fields() {
    using record::field;
    using R = BulkScanItem;
    return std::tuple{field("zip", &R::zip),           field("zip_path", &R::zip_path), field("sku", &R::sku),
                      field("status", &R::status),     field("problems", &R::problems), field("warnings", &R::warnings),
                      field("missing", &R::missing),   field("form", &R::form),         field("existing", &R::existing),
                      field("health", &R::health),     field("findings", &R::findings)};
  }
};

struct BulkScanReport {
  std::string folder;
  bool manifest_found = false;
  std::vector<BulkScanItem> items;

  static constexpr std::string_view record_name = "BulkScanReport";
  static constexpr auto fields() {
    using record::field;
    using R = BulkScanReport;
    return std::tuple{field("folder", &R::folder), field("manifest_found", &R::manifest_found), field("items", &R::items)};
  }
};

// The ZIPs of the folder and of its direct sub-folders as (name, path),
// names byte-ordered; hidden files and folders left out, and links too
// (neither a linked file nor a linked folder is listed). Fails with
// "klasör okunamadı: {}".
Result<std::vector<std::pair<std::string, std::filesystem::path>>> list_folder_zips(const std::filesystem::path& folder);
// The package's directory, read without extracting: "ZIP açılamadı: {}",
// "ZIP okunamadı (bozuk olabilir): {}" or the reader's text for a bad entry.
Result<ZipSummary> inspect_product_zip(const std::filesystem::path& zip_path);
// The static checks of the import (`run_static_checks`) as they will judge
// the package at `zip_path` (open as `archive`) under `form`: planned as the
// import plans it, with the sizes of the package's directory and each
// picture judged once by its header, streamed from the archive (no entry is
// unpacked further). None when the package cannot be planned (the scan
// names why).
std::optional<StaticCheckResult> predict_static_checks(ZipArchive& archive, const std::filesystem::path& zip_path,
                                                       const ProductForm& form, std::string_view slug);
// ".max" entry name -> "corona" | "vray", from the manifest's `models` when
// given, else from the file names and the brand's default.
Result<std::map<std::string, std::string>> assign_max_renderers(
    const std::vector<ZipModelEntry>& files, const std::optional<std::map<std::string, std::string>>& models,
    const std::string& default_renderer);

// The report without `existing` values, or the message that ends the scan.
Result<BulkScanReport> scan_bulk_folder(const std::filesystem::path& folder, const std::string& brand,
                                        const std::string& default_renderer);
// Creates `manifest.json` in the folder (never over an existing one); its path.
Result<std::string> write_manifest_template(const std::filesystem::path& folder, const std::string& brand,
                                            const std::string& default_renderer);
// The manifest text the template writer creates.
std::string manifest_template_text(const std::string& brand, const std::vector<std::pair<std::string, OJson>>& entries);

// The existing products among the SKUs (the valid ones, at most 100 per
// request): SKU -> the backend's row of its brand, state and the fields the
// import judges it by (kJudgedProductColumns).
Result<std::map<std::string, OJson>> fetch_existing_products(const BackendConfig& config, const Session& session,
                                                             const std::vector<std::string>& skus);

// The renderer of the brand in the user's brand list; "corona" when the
// brand is unknown or names no known renderer.
std::string brand_default_renderer(AppState& state, const std::string& slug);
std::string normalize_zip_key(std::string_view text);
// Only the ASCII letters a-z raised; every other byte unchanged.
std::string ascii_upper(std::string_view text);
// The first character upper-cased by Unicode's default (not a language's)
// full mapping ("ß" gives "SS", "i" gives "I"), the rest unchanged.
std::string upper_first_character(std::string_view text);
std::string sku_from_zip_name(std::string_view name);

class Dispatcher;
// admin_pick_bulk_folder, admin_bulk_scan, admin_bulk_write_template.
void register_bulk_commands(Dispatcher& dispatcher);

}  // namespace tarn
