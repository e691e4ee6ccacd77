#pragma once
// The local catalogue of each brand: its file `catalog/<brand>.json`, the
// local product view (each product joined with what the cache holds for it),
// the collections file `catalog/<brand>.collections.json`, the brand lookup
// and the renderer table. Nothing here touches the network.
//
// Brand slugs, SKUs and versions become parts of file names; every routine
// that joins one to a folder first checks it with `is_safe_path_component`
// and refuses (or, for readers, finds nothing) when it is not one plain name.
#include "core/paths.hpp"
#include "catalog/catalog_records.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/safe_name.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// ---- folders and file names ----------------------------------------------

// `catalog/<brand>.json`. The slug is joined as given: check it first.
std::filesystem::path local_catalog_path(std::string_view brand);
// `models/<brand>` and `thumbs/<brand>` in the cache root.
std::filesystem::path brand_models_dir(std::string_view brand);
std::filesystem::path brand_thumbs_dir(std::string_view brand);

// The thumbnail's file name: the SKU in full Unicode lower case, a dot and
// the extension of `thumbnail_path` when it is jpg, png, webp or jpeg (any
// case), else "webp".
std::string thumb_file_name(const Product& product);
std::string thumb_file_name(std::string_view sku, std::string_view thumbnail_path);

// ---- renderers and model file names ---------------------------------------

struct RendererInfo {
  std::string_view key;
  std::string_view label;
};
// The renderers in their fixed order.
inline constexpr std::array<RendererInfo, 2> kRenderers{{{"corona", "Corona"}, {"vray", "V-Ray"}}};
const RendererInfo* find_renderer(std::string_view key);

// `<sku>_v<version>.max`, or `<sku>_<renderer>_v<version>.max`.
std::string product_model_file_name(std::string_view sku, const std::optional<std::string>& renderer,
                                    std::string_view version);

// Picks the renderer of a product (or of a variant with a model of its own):
// none when its `models` map holds no known renderer, else the requested one
// ("Bu ürünün {} modeli yok" when the map lacks it, "Renderer geçersiz" for
// an unknown key), else the first available.
Result<std::optional<std::string>> choose_renderer(const Product& product, const ProductVariant* variant,
                                                   const std::optional<std::string>& requested);

// ---- the local catalogue file ---------------------------------------------

// One product of a loaded catalogue, with what is derived from it once.
// An entry read from a file in canonical form keeps its piece of the file's
// text and reads the whole product from it when first asked (from any
// thread); the local view needs only the members beside `json`.
class CatalogEntry {
 public:
  explicit CatalogEntry(Product product);  // writes its text
  // `file` holds the outline's text.
  CatalogEntry(ProductOutline outline, std::shared_ptr<const std::string> file);

  std::string_view json;   // its 26 members as compact JSON text, in `text_`
  std::string sku;         // product().sku
  std::string version;     // product().version
  std::string thumb_name;  // thumb_file_name(product())
  // Whether product().models names each of kRenderers.
  std::array<bool, kRenderers.size()> renderers{};

  const Product& product() const;

 private:
  std::shared_ptr<const std::string> text_;
  mutable std::once_flag read_once_;
  mutable std::unique_ptr<const Product> product_;
};
using CatalogEntryPtr = std::shared_ptr<const CatalogEntry>;
CatalogEntryPtr make_catalog_entry(Product product);

// How the brand's file read: a whole catalogue, or why the snapshot is
// empty.
enum class CatalogFile { whole, missing, unreadable, malformed };

struct CatalogSnapshot {
  std::string brand;  // as the file says
  std::vector<CatalogEntryPtr> products;
  CatalogFile file = CatalogFile::whole;
  std::string fault;  // unreadable, malformed: the error text
};

// The brand's catalogue, shared and read-only. It is parsed once and kept in
// memory while the file stays the same file with the same size and change
// time; the file remains the only state (a changed or replaced file is read
// again). Never fails: like read_local_catalog. A file that cannot be read
// or is not a catalogue (its products list included) writes an ERROR line
// (once while it stays so); a name that may_be_brand_slug refuses reads as
// a missing file, without a line.
std::shared_ptr<const CatalogSnapshot> load_catalog(const std::string& brand);

// Whether the brand's catalogue has been brought to this computer: its file
// reads whole and is this brand's, with products or without (a brand with
// none). A missing, unreadable or damaged file, another brand's, or a name
// that may_be_brand_slug refuses tells nothing of the brand: not here.
bool catalog_on_this_computer(const std::string& brand);

// The largest catalogue file read (far above the largest brand's); a larger
// one counts as unreadable and the next synchronisation reads it whole.
inline constexpr std::uint64_t kMaxCatalogFileBytes = std::uint64_t{1} << 30;
// Writes the brand's file from the entries' texts (temporary sibling, then a
// rename) and keeps them as the loaded catalogue. Refuses an unsafe slug.
Result<void> store_catalog(const std::string& brand, std::vector<CatalogEntryPtr> products);

// The brand's catalogue; a missing, unreadable or malformed file, or a
// name that may_be_brand_slug refuses, gives an empty catalogue of that
// slug. Never fails.
LocalCatalog read_local_catalog(const std::string& brand);
// Writes the catalogue's file (named by its `brand`) through a temporary
// sibling and a rename. Refuses a brand that is not a plain name.
Result<void> write_local_catalog(const LocalCatalog& catalog);

// ---- the local product view -----------------------------------------------

struct CachedModel {
  std::optional<std::string> renderer;
  std::string version;
  std::string path;
  bool current = false;
};

struct LocalProduct {
  Product product;
  std::string local_state;  // "cloud", "update_available" or "cached"
  std::optional<std::string> cached_version;
  std::optional<std::string> local_thumb;
  std::optional<std::string> cached_model_path;
  std::vector<CachedModel> cached_models;
};

// The brand's products in file order, each with its cache state. Never
// fails; an unreadable catalogue gives an empty list.
std::vector<LocalProduct> local_catalog_view(const std::string& brand);
// The first product of the view whose SKU equals `sku` byte for byte, or
// "ürün yerel katalogda bulunamadı".
Result<LocalProduct> find_local_product(const std::string& brand, const std::string& sku);
// The 26 product members followed by the five local ones.
OJson local_product_json(const LocalProduct& product);
// The JSON text of the reply of `catalog_read`. Shared and never changed:
// while nothing it was made from changes, every call hands out the same text.
std::shared_ptr<const std::string> catalog_read_text(const std::string& brand);
// The same with its revision: a name for what the text says, the same for
// as long as the text made anew comes out the same (a full refresh that
// changed nothing, the file written again), another once it differs. Never
// the same in two runs of the program.
struct CatalogReadReply {
  std::shared_ptr<const std::string> text;
  std::string revision;
};
CatalogReadReply catalog_read_reply(const std::string& brand);
// The reply of `catalog_read` given `known`, the revision of the reply the
// caller holds: {"products": the products, or null when their revision is
// still `known`, "revision": their revision}.
std::shared_ptr<const std::string> catalog_read_since(const std::string& brand, std::string_view known);

// ---- collections -------------------------------------------------------------

struct Collection {
  std::string id;
  std::string brand_id;
  std::string name;
  std::optional<std::string> hero_image_path;
  std::int64_t sort_order = 0;

  static constexpr std::string_view record_name = "Collection";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using C = Collection;
    return std::tuple{field("id", &C::id), field("brand_id", &C::brand_id), field("name", &C::name),
                      field("hero_image_path", &C::hero_image_path), field_or_default("sort_order", &C::sort_order)};
  }
  bool operator==(const Collection&) const = default;
};

// `catalog/<brand>.collections.json`. The slug is joined as given.
std::filesystem::path collections_cache_path(std::string_view brand);
// Reads a JSON array of collections (a member given twice, a missing
// required member or a wrong type fails the whole read).
Result<std::vector<Collection>> read_collection_rows(std::string_view text);
// The compact JSON array text of the list.
std::string collections_to_json(const std::vector<Collection>& collections);
// Rewrites the brand's collections file whole.
Result<void> write_local_collections(const std::string& brand, const std::vector<Collection>& collections);
// The reply of `catalog_read_collections`: the file's collections, or an
// empty array (a file that is there but cannot be read, or is malformed,
// also writes an ERROR line).
OJson catalog_read_collections_json(const std::string& brand);

// ---- brands --------------------------------------------------------------------

// The id of the signed-in user's brand with exactly this slug, or
// "marka bulunamadı".
Result<std::string> brand_id_by_slug(AppState& state, const std::string& slug);
// The name of that brand, or "marka bulunamadı".
Result<std::string> brand_name_by_slug(AppState& state, const std::string& slug);

// ---- cache purge -----------------------------------------------------------------

// Deletes the cached thumbnails, images, SKU-named models and texture folder
// of each SKU of the brand, except a file that is also one of a product of
// `kept` (SKUs that stay in the catalogue): a name may be read as either's
// when one SKU begins the other ("ab_x_v1.max" of "AB" or of "AB_X"), and
// SKUs that differ only in case share their files. Unsafe slugs and SKUs are
// passed over with a log line. Never fails.
void purge_product_cache(const std::string& brand, const std::vector<std::string>& skus,
                         const std::vector<std::string>& kept = {});

// Deletes every cached file of the brand's products that is no file of a
// product of `kept` (the SKUs of the catalogue), for a full refresh that has
// no old catalogue to tell which products left: thumbnails, pictures,
// SKU-named models and product texture folders in the brand's own folders.
// A name that may be a kept product's stays, and so do the variants' files
// (named by variant id, they say nothing of their product). Only what the
// downloads wrote goes, never while its download runs. Gives the number of
// files deleted.
int purge_cache_outside(const std::string& brand, const std::vector<std::string>& kept);

// "geçersiz marka adı: …" with the name quoted, cut after the length of a
// slug: the refusal of a name that may_be_brand_slug refuses.
std::string invalid_brand_text(std::string_view brand);

class Dispatcher;
// catalog_read, catalog_read_collections and catalog_present (whether
// catalog_on_this_computer); each refuses a name that may_be_brand_slug
// refuses with invalid_brand_text.
void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace tarn
