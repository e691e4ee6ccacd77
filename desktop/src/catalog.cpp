/*
 * Reads and writes the catalogue and collection files of a brand, matches its products with the
 * models and thumbnails in the cache, and deletes the cached files of given SKUs. A catalogue read
 * goes from the file's text to a LocalCatalog, then to LocalProduct rows, then to the JSON the
 * commands answer with. No state is kept between calls: a view reads the catalogue file and lists
 * the models folder afresh. The path helpers join a brand as given, so the functions that open or
 * delete files check the name first. Faulty input gives an empty answer when reading and an error
 * when writing.
 */
#include "catalog.hpp"

#include "cache.hpp"
#include "lib/dispatcher.hpp"
#include "lib/unicode_text.hpp"
#include "paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <unordered_set>

namespace tarn {

namespace {

// Follows links, so a link whose target is gone counts as absent, and so does a path that cannot
// be queried for some other reason.
bool exists_info(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  struct stat st;
  // The size is only a hint that spares regrowing the string; the loop below reads to the end of
  // the file whatever it says.
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread gives 0 both at the end and on an error, so this must be asked before the file is
  // closed; without it a half-read file would pass as a whole one.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Names of the entries of a folder (one level), in listing order; entries
// that cannot be read and names that are not valid UTF-8 are left out.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  return names;
}

// Asks the disk for the exact version first, then falls back to the first listed name with the
// same SKU and renderer, whatever its version. With SKU "AB", no renderer and version "3", it
// tries "AB_v3.max"; if the listing has only "AB_v2.max", the result has version "2" and `current`
// false. The fallback follows listing order and does not look for the highest version.
std::optional<CachedModel> find_cached_model(const std::vector<std::string>& names, const fs::path& models_dir,
                                             const std::string& sku, const std::optional<std::string>& renderer,
                                             const std::string& version) {
  const fs::path exact = models_dir / product_model_file_name(sku, renderer, version);
  if (exists_info(exact)) return CachedModel{renderer, version, path_text(exact), true};
  const std::string prefix = renderer ? sku + "_" + *renderer + "_v" : sku + "_v";
  for (const auto& name : names) {
    // The 4 is the length of ".max". The length test keeps prefix and extension from overlapping
    // and the subtraction below from wrapping: "AB_v2.max" has 9 characters, and 9 - 4 - 4 leaves
    // 1, the "2".
    if (name.size() < prefix.size() + 4 || !starts_with(name, prefix) || !name.ends_with(".max")) continue;
    std::string found = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return CachedModel{renderer, std::move(found), path_text(models_dir / name), false};
  }
  return std::nullopt;
}

OJson optional_text_json(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

// Appends straight to the vector under the ordered object, which skips the search for an equal
// key. Members keep the order of the calls, and the caller must not pass a name the object already
// has, or it would be there twice.
void append_member(OJson& object, std::string_view name, OJson value) {
  auto& entries = static_cast<OJson::object_t::Container&>(object.get_ref<OJson::object_t&>());
  entries.emplace_back(std::string(name), std::move(value));
}

}  // namespace

// ---- folders and file names ----------------------------------------------

fs::path catalog_dir() { return data_root() / "catalog"; }

// The brand must have been checked by the caller, because a name with a separator in it would lead
// out of the catalogue folder.
fs::path local_catalog_path(std::string_view brand) { return catalog_dir() / (std::string(brand) + ".json"); }

fs::path brand_models_dir(std::string_view brand) { return models_dir() / std::string(brand); }

fs::path brand_thumbs_dir(std::string_view brand) { return thumbs_dir() / std::string(brand); }

// Takes the extension from the last part of the thumbnail path, split at either kind of slash, and
// falls back to webp for a missing or unlisted one. For SKU "AB1", "x/Photo.JPG" gives "ab1.jpg",
// while "a.gif" and ".png" (a dot in first place) both give "ab1.webp".
std::string thumb_file_name(const Product& product) {
  std::string_view path = product.thumbnail_path;
  const auto slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string ext = "webp";
  const auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string given = ascii_lower(last.substr(dot + 1));
    if (given == "jpg" || given == "png" || given == "webp" || given == "jpeg") ext = std::move(given);
  }
  return unicode_lower(product.sku) + "." + ext;
}

// ---- renderers -----------------------------------------------------------------

const RendererInfo* find_renderer(std::string_view key) {
  // The pointer refers to the table's own entry, so the caller does not free it; an unknown key
  // gives nullptr, which must be tested.
  for (const auto& r : kRenderers)
    if (r.key == key) return &r;
  return nullptr;
}

// The prefixes in find_cached_model repeat this pattern up to the version, so the two must change
// together or older files are no longer found.
std::string product_model_file_name(std::string_view sku, const std::optional<std::string>& renderer,
                                    std::string_view version) {
  if (renderer) return fmt::format("{}_{}_v{}.max", sku, *renderer, version);
  return fmt::format("{}_v{}.max", sku, version);
}

Result<std::optional<std::string>> choose_renderer(const Product& product, const ProductVariant* variant,
                                                   const std::optional<std::string>& requested) {
  // A variant's models replace the product's entirely; the two maps are not merged.
  const ModelMap& models = variant ? variant->models : product.models;
  std::vector<std::string_view> available;
  for (const auto& r : kRenderers)
    if (models.contains(std::string(r.key))) available.push_back(r.key);
  // Having no known renderer is a success without a value, even when one was requested, so callers
  // must tell this apart from an error.
  if (available.empty()) return std::optional<std::string>();
  // `available` follows the order of kRenderers, so that table's order decides the default.
  if (!requested) return std::optional<std::string>(std::string(available.front()));
  for (auto key : available)
    if (key == *requested) return std::optional<std::string>(*requested);
  // Two different errors: a renderer that exists but that this product lacks is named by its
  // label, and a key outside the table is called invalid.
  if (const RendererInfo* r = find_renderer(*requested)) return fail(fmt::format("Bu ürünün {} modeli yok", r->label));
  return fail("Renderer geçersiz");
}

// ---- the local catalogue file ---------------------------------------------

LocalCatalog read_local_catalog(const std::string& brand) {
  // Every failure below returns this same value, so a caller cannot tell a missing file from an
  // unreadable or malformed one.
  LocalCatalog empty{brand, {}};
  if (!is_safe_path_component(brand)) return empty;
  auto text = read_whole_file(local_catalog_path(brand));
  if (!text) return empty;
  auto catalog = read_local_catalog_text(*text);
  if (!catalog) return empty;
  return std::move(*catalog);
}

Result<void> write_local_catalog(const LocalCatalog& catalog) {
  if (!is_safe_path_component(catalog.brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(catalog.brand)));
  return write_file_atomic(local_catalog_path(catalog.brand), local_catalog_text(catalog));
}

// ---- the local product view -----------------------------------------------

std::vector<LocalProduct> local_catalog_view(const std::string& brand) {
  std::vector<LocalProduct> view;
  LocalCatalog catalog = read_local_catalog(brand);
  // An unsafe brand ends here too, since read_local_catalog answers it with no products; the
  // folder paths below are therefore built only from a checked name.
  if (catalog.products.empty()) return view;
  const fs::path root = cache_root();
  const fs::path models = root / "models" / brand;
  const fs::path thumbs = root / "thumbs" / brand;
  // One listing serves all products. A file that arrives after it can still be found by its exact
  // name, which is asked of the disk, but not by the search for other versions.
  const std::vector<std::string> names = folder_names(models);
  view.reserve(catalog.products.size());
  for (auto& product : catalog.products) {
    LocalProduct lp;
    // A product whose SKU or version cannot name a file has nothing cached.
    if (is_safe_path_component(product.sku) && is_safe_name_part(product.version)) {
      std::vector<std::string> renderers;
      for (const auto& r : kRenderers)
        if (product.models.contains(std::string(r.key))) renderers.emplace_back(r.key);
      // The name without a renderer is tried only when the product lists no known renderer;
      // otherwise each listed renderer can add one model of its own.
      if (renderers.empty()) {
        if (auto m = find_cached_model(names, models, product.sku, std::nullopt, product.version))
          lp.cached_models.push_back(std::move(*m));
      } else {
        for (const auto& r : renderers)
          if (auto m = find_cached_model(names, models, product.sku, r, product.version))
            lp.cached_models.push_back(std::move(*m));
      }
      const fs::path thumb = thumbs / thumb_file_name(product);
      if (exists_info(thumb)) lp.local_thumb = path_text(thumb);
    }
    // Points into `lp.cached_models`, so that vector must not change until the fields are copied
    // below. The first current model wins, else the first older one: with an older file for one
    // renderer and a current one for the next, the second is chosen and the state is "cached".
    const CachedModel* chosen = nullptr;
    for (const auto& m : lp.cached_models)
      if (m.current) {
        chosen = &m;
        break;
      }
    if (!chosen && !lp.cached_models.empty()) chosen = &lp.cached_models.front();
    lp.local_state = lp.cached_models.empty() ? "cloud" : (chosen->current ? "cached" : "update_available");
    if (chosen) {
      lp.cached_version = chosen->version;
      lp.cached_model_path = chosen->path;
    }
    // Moved last, because the lookups above still read the product's SKU, version and thumbnail
    // path.
    lp.product = std::move(product);
    view.push_back(std::move(lp));
  }
  return view;
}

// Builds the view of the whole brand to find one product. The SKU is compared exactly, case
// included, and the first match wins when it occurs twice.
Result<LocalProduct> find_local_product(const std::string& brand, const std::string& sku) {
  for (auto& p : local_catalog_view(brand))
    if (p.product.sku == sku) return std::move(p);
  return fail("ürün yerel katalogda bulunamadı");
}

OJson local_product_json(const LocalProduct& p) {
  OJson o = product_json(p.product);
  append_member(o, "local_state", p.local_state);
  // An absent value is written as null instead of being left out, so the page finds the same local
  // members on every product.
  append_member(o, "cached_version", optional_text_json(p.cached_version));
  append_member(o, "local_thumb", optional_text_json(p.local_thumb));
  append_member(o, "cached_model_path", optional_text_json(p.cached_model_path));
  OJson models = OJson::array();
  for (const auto& m : p.cached_models) {
    OJson e = OJson::object();
    append_member(e, "renderer", optional_text_json(m.renderer));
    append_member(e, "version", m.version);
    append_member(e, "path", m.path);
    append_member(e, "current", m.current);
    models.push_back(std::move(e));
  }
  append_member(o, "cached_models", std::move(models));
  return o;
}

OJson catalog_read_json(const std::string& brand) {
  OJson out = OJson::array();
  auto view = local_catalog_view(brand);
  out.get_ref<OJson::array_t&>().reserve(view.size());
  for (const auto& p : view) out.push_back(local_product_json(p));
  return out;
}

// ---- collections -------------------------------------------------------------

fs::path collections_cache_path(std::string_view brand) {
  return catalog_dir() / (std::string(brand) + ".collections.json");
}

Result<std::vector<Collection>> read_collection_rows(std::string_view text) {
  return record::decode_document<std::vector<Collection>>(text);
}

std::string collections_to_json(const std::vector<Collection>& collections) {
  return to_text(record::encode(collections));
}

Result<void> write_local_collections(const std::string& brand, const std::vector<Collection>& collections) {
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  return write_file_atomic(collections_cache_path(brand), collections_to_json(collections));
}

OJson catalog_read_collections_json(const std::string& brand) {
  if (!is_safe_path_component(brand)) return OJson::array();
  const fs::path path = collections_cache_path(brand);
  auto text = read_whole_file(path);
  // A file that cannot be read gives an empty array without a log line; only text that was read
  // but does not decode is logged.
  if (!text) return OJson::array();
  auto rows = read_collection_rows(*text);
  if (!rows) {
    log_error(fmt::format("yerel koleksiyon dosyası bozuk ({}): {}", path_text(path), rows.error()));
    return OJson::array();
  }
  return record::encode(*rows);
}

// ---- brands --------------------------------------------------------------------

Result<std::string> brand_id_by_slug(AppState& state, const std::string& slug) {
  // The id is copied out inside the callback, so nothing refers to the brand list after `with`
  // returns.
  auto id = state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<std::string> {
    for (const auto& b : brands)
      if (b.slug == slug) return b.id;
    return std::nullopt;
  });
  if (!id) return fail("marka bulunamadı");
  return *id;
}

// ---- cache purge -----------------------------------------------------------------

namespace {

// One cache folder of the brand, listed once for the whole purge.
struct PurgeFolder {
  fs::path dir;
  std::string suffix;  // what follows the key in the names to delete
  std::vector<std::pair<std::string, std::string>> names;  // name, ASCII-lowered text
  bool listed = false;
};

// Deletes the files whose lowered name begins with the key and the folder's suffix, and returns
// how many went. The key must come in already lowered. With key "ab1" and suffix "_v",
// "AB1_v3.webp" matches but "ab12_v1.webp" does not, because the suffix must follow directly.
int purge_files(PurgeFolder& folder, const std::string& key) {
  if (!folder.listed) {
    // Set before the folder is opened, so a missing folder is not tried again for each further
    // SKU.
    folder.listed = true;
    std::error_code ec;
    fs::directory_iterator it(folder.dir, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().native();
      // Used for matching only; the original name is kept beside it, since the path to delete
      // needs the exact bytes.
      std::string lowered = ascii_lower(lossy_utf8(name));
      folder.names.emplace_back(std::move(name), std::move(lowered));
    }
  }
  const std::string prefix = key + folder.suffix;
  int count = 0;
  for (auto& [name, lowered] : folder.names) {
    if (name.empty() || !starts_with(lowered, prefix)) continue;
    const fs::path p = folder.dir / name;
    std::error_code ec;
    // Leaves subfolders alone. The test follows links but the removal does not, so a link to a
    // file is deleted while its target stays.
    if (!fs::is_regular_file(p, ec)) continue;
    if (fs::remove(p, ec) && !ec) {
      ++count;
      name.clear();  // gone: no second attempt for a later key
    }
  }
  return count;
}

}  // namespace

// An unsafe brand stops the whole purge, while an unsafe SKU is skipped and the others go on. The
// folder listings are shared by all SKUs of the call.
void purge_product_cache(const std::string& brand, const std::vector<std::string>& skus) {
  if (skus.empty()) return;
  if (!is_safe_path_component(brand)) {
    log_error(fmt::format("önbellek: geçersiz marka adı {} — silme yapılmadı", debug_quote(brand)));
    return;
  }
  const fs::path root = cache_root();
  // Each suffix is what ends the key in that folder's names. The bare "_" for models covers both
  // forms, "ab1_v2.max" and the one with a renderer before the version.
  PurgeFolder folders[] = {{root / "thumbs" / brand, ".", {}, false},
                           {root / "images" / brand, "_v", {}, false},
                           {root / "models" / brand, "_", {}, false}};
  const fs::path textures = root / "textures" / brand;
  for (const auto& sku : skus) {
    if (!is_safe_path_component(sku)) {
      log_info(fmt::format("önbellek: {}/{} — geçersiz SKU, dosyalar silinmedi", brand, debug_quote(sku)));
      continue;
    }
    const std::string key = ascii_lower(sku);
    int count = 0;
    for (auto& folder : folders) count += purge_files(folder, key);
    const fs::path tex = textures / key;
    std::error_code ec;
    // The status is taken without following links, so a link under this name is not treated as a
    // folder and what it points to is not emptied. A removed folder adds one to the count, however
    // many files it held.
    if (fs::is_directory(fs::symlink_status(tex, ec))) {
      fs::remove_all(tex, ec);
      if (!ec) ++count;
    }
    if (count > 0) log_info(fmt::format("önbellek: {}/{} — eski ürünün {} dosyası silindi", brand, sku, count));
  }
}

// ---- commands ----------------------------------------------------------------------

void register_catalog_commands(Dispatcher& d) {
  // A missing catalogue or an unsafe brand name reaches the page as an empty array, not as a
  // failed command.
  d.attach("catalog_read", [](CallContext&, const Args& args) -> CommandResult {
    return catalog_read_json(args.text("brand"));
  });
  d.attach("catalog_read_collections", [](CallContext&, const Args& args) -> CommandResult {
    return catalog_read_collections_json(args.text("brand"));
  });
}

}  // namespace tarn
