#pragma once
// The project export: `project_export_save` writes one project of the local
// workspace copy (the stored snapshot with the queued changes replayed) as an
// XLSX list or a PDF catalogue (project_pdf) to a file the user chooses, so
// that it also works offline. Also the pieces the presentation export shares:
// `effective_workspace_snapshot`, the export rows and their thumbnails.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "exports/image.hpp"
#include "workspace/workspace_records.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn {

// The most items one export may hold.
inline constexpr std::size_t kMaxExportRows = 500;
// Thumbnails are fitted into this many pixels square.
inline constexpr int kExportThumbSide = 160;

// The stored snapshot of the user with the queued operations replayed over
// it in queue order; an error reading the queue is returned unchanged.
Result<WorkspaceSnapshot> effective_workspace_snapshot(std::string_view user_id);

// Product id → where it was found: the path of its cached thumbnail, when
// that file exists, and the name its brand bears now, for the active
// products of the brands' local catalogues (a later brand's entry replaces
// an earlier one).
struct CatalogThumb {
  std::optional<std::filesystem::path> path;
  std::string brand_name;
};
using CatalogThumbs = std::unordered_map<std::string, CatalogThumb>;
CatalogThumbs catalog_thumbs(const std::vector<Brand>& brands);

// What the hosted service says of products by id: the brand of each product
// it answered. It answers only the products the user may see, so one it
// does not answer is out of her reach (access ended, never hers, or gone).
// `told`: product id -> its brand id, or none when the service did not
// answer for it; a product not in `told` cannot be told here. `known`: the
// service answered now; when it could not be asked (offline, no session),
// what it said last on this computer is told (kept per user beside the
// workspace copy).
struct ProductOrigins {
  bool known = false;
  std::unordered_map<std::string, std::optional<std::string>> told;
};
// The service's own product rows for `product_ids` (products?id=in.(...),
// id and brand_id, a hundred ids to a read, each read page after page).
ProductOrigins product_origins(AppState& state, std::string_view user_id, const std::vector<std::string>& product_ids);
// The same for the project's items that no local catalogue of `brands`
// holds.
ProductOrigins project_product_origins(AppState& state, const std::vector<Brand>& brands, std::string_view user_id,
                                       std::string_view project_id);

struct ExportRow {
  // The item as stored, but for an item found in a catalogue, whose brand
  // (`snapshot_brand`) is named as it is named now, as the presentation
  // names it: the stored name is the brand's name when the item was added.
  ProjectItem item;
  bool in_catalog = false;
  std::optional<std::filesystem::path> thumb_path;
  // Not in any local catalogue, and whether it is in a catalogue of hers
  // not on this computer cannot be told otherwise (item_catalog_absent):
  // the export says neither that it is there nor that access is missing.
  bool catalog_absent = false;
};
// The project's items as export rows, by sort order and then creation time
// (as text), the snapshot's order kept among equals. `absent`: the brands of
// the user's list without a local catalogue (absent_catalog_brands);
// `origins`: what the service said of the products not found here (none:
// not asked).
std::vector<ExportRow> export_rows(const WorkspaceSnapshot& snapshot, std::string_view project_id,
                                   const CatalogThumbs& thumbs, const std::vector<Brand>& absent = {},
                                   const ProductOrigins& origins = {});

// The brands of the list whose catalogue is not on this computer: never
// brought here, or its file lost or damaged since (catalog_on_this_computer).
// A catalogue brought here without products (a brand with none) is here.
std::vector<Brand> absent_catalog_brands(const std::vector<Brand>& brands);
// Whether an item that no local catalogue holds may be in the catalogue of
// one of `absent` (brands of the user's list not on this computer). Told by
// its product, never by the brand name stored with it: when the service
// told of the product, the brand it names (none when it did not answer for
// it: out of her reach); when nothing is told of it here, any of them.
bool item_catalog_absent(const ProjectItem& item, const std::vector<Brand>& absent, const ProductOrigins& origins);

// Before an export: when an item of the project is in no local catalogue,
// the catalogue of every brand of the list that is not on this computer and
// that the item may be in (item_catalog_absent with `origins`; when the
// service could not be asked, every such brand, those named by the items'
// stored names first, until the network is out of reach) is brought in
// through the catalogue synchronisation (as opening the brand would). The
// page hears of each through kCatalogFetchEvent: "start" before
// the fetch, then "done", or "failed" with the error. A failure leaves that
// brand without catalogue and is logged; after a transport failure the
// remaining brands are not tried. Without a backend configuration (offline)
// nothing is tried.
inline constexpr std::string_view kCatalogFetchEvent = "catalog-fetch";
void bring_in_absent_catalogs(AppState& state, Runtime* runtime, const std::vector<Brand>& brands,
                              std::string_view user_id, std::string_view project_id, const ProductOrigins& origins);

// Then the pictures: the thumbnail of every item found in a local catalogue
// whose file is not in the cache (a catalogue just brought in, whose
// thumbnails the background task has not fetched yet) is downloaded before
// the file is written, kExportPictureDownloads at a time. The page hears
// kExportPicturesEvent {"done", "projectId", "total"} before the first and
// after each. Nothing is tried offline (no backend configuration or no
// session to renew), for a project above kMaxExportRows items, and after a
// transport failure the remaining pictures are not tried.
inline constexpr std::string_view kExportPicturesEvent = "export-pictures";
inline constexpr std::size_t kExportPictureDownloads = 4;
void bring_in_missing_thumbnails(AppState& state, const std::vector<Brand>& brands, std::string_view user_id,
                                 std::string_view project_id);

// The file name stem: Unicode letters and digits, "-" and "_" of the name
// (and spaces when asked), at most 60 of them (may be empty).
std::string export_file_stem(std::string_view project_name, bool keep_spaces = false);

// The cached thumbnail fitted into 160 × 160 pixels (smaller ones enlarged);
// none when it cannot be read or decoded (a picture above the decoder's
// pixel limit included).
std::optional<Image> load_export_thumbnail(const std::filesystem::path& path);
// That thumbnail as PNG bytes.
std::optional<std::string> thumbnail_png_bytes(const std::filesystem::path& path);

// The workbook "Proje kalemleri" as XLSX bytes, or the writer's text. With
// `unpictured`, the positions of the rows that got no picture are appended.
Result<std::string> write_project_xlsx(const UserProject& project, const std::vector<ExportRow>& rows,
                                       std::vector<std::size_t>* unpictured = nullptr);

// The bytes of a project export of `kind` ("pdf" or "xlsx") and the file
// name to propose, after every check of the command but the dialog. Exposed
// for the benchmark, which skips the dialog.
struct ProjectExport {
  std::string bytes;
  std::string file_name;
  std::string extension;
  // The items the file shows without a picture, whatever the reason (their
  // thumbnail could not be had or read, their catalogue is not here, no
  // access), in row order.
  std::vector<ProjectItem> without_picture;
};
Result<ProjectExport> build_project_export(const std::vector<Brand>& brands, std::string_view user_id,
                                           std::string_view project_id, std::string_view kind,
                                           const ProductOrigins& origins = {});

// The reply of an export saved to `saved`: {"path": the saved file,
// "without_picture": [{"sku", "name"} of each item the file shows without a
// picture, null for what the item lacks]}.
OJson saved_export_reply(const std::filesystem::path& saved, const std::vector<ProjectItem>& without_picture);

class Dispatcher;
// project_export_save. Its reply: null when the dialog was cancelled, else
// saved_export_reply with ProjectExport::without_picture.
void register_project_export_commands(Dispatcher& dispatcher);

}  // namespace tarn
