#include "catalog/catalog.hpp"

#include "cache/cache.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tarn {

namespace {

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
  if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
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

std::optional<CachedModel> find_cached_model(const std::vector<std::string>& names, const fs::path& models_dir,
                                             const std::string& sku, const std::optional<std::string>& renderer,
                                             const std::string& version) {
  const fs::path exact = models_dir / product_model_file_name(sku, renderer, version);
  if (exists_info(exact)) return CachedModel{renderer, version, path_text(exact), true};
  const std::string prefix = renderer ? sku + "_" + *renderer + "_v" : sku + "_v";
  for (const auto& name : names) {
    if (name.size() < prefix.size() + 4 || !starts_with(name, prefix) || !name.ends_with(".max")) continue;
    std::string found = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return CachedModel{renderer, std::move(found), path_text(models_dir / name), false};
  }
  return std::nullopt;
}


}  // namespace

// ---- folders and file names ----------------------------------------------

fs::path local_catalog_path(std::string_view brand) { return catalog_dir() / (std::string(brand) + ".json"); }

fs::path brand_models_dir(std::string_view brand) { return models_dir() / std::string(brand); }

fs::path brand_thumbs_dir(std::string_view brand) { return thumbs_dir() / std::string(brand); }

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
  for (const auto& r : kRenderers)
    if (r.key == key) return &r;
  return nullptr;
}

std::string product_model_file_name(std::string_view sku, const std::optional<std::string>& renderer,
                                    std::string_view version) {
  if (renderer) return fmt::format("{}_{}_v{}.max", sku, *renderer, version);
  return fmt::format("{}_v{}.max", sku, version);
}

Result<std::optional<std::string>> choose_renderer(const Product& product, const ProductVariant* variant,
                                                   const std::optional<std::string>& requested) {
  const ModelMap& models = variant ? variant->models : product.models;
  std::vector<std::string_view> available;
  for (const auto& r : kRenderers)
    if (models.contains(std::string(r.key))) available.push_back(r.key);
  if (available.empty()) return std::optional<std::string>();
  if (!requested) return std::optional<std::string>(std::string(available.front()));
  for (auto key : available)
    if (key == *requested) return std::optional<std::string>(*requested);
  if (const RendererInfo* r = find_renderer(*requested)) return fail(fmt::format("Bu ürünün {} modeli yok", r->label));
  return fail("Renderer geçersiz");
}

// ---- the local catalogue file ---------------------------------------------

namespace {

struct LoadedCatalog {
  FileId id;
  std::shared_ptr<const CatalogSnapshot> snapshot;
};

// Loaded catalogues by slug. A memo of the files only: every read checks the
// file's identity first.
std::mutex loaded_mutex;
std::unordered_map<std::string, LoadedCatalog> loaded;

std::shared_ptr<const CatalogSnapshot> empty_snapshot(const std::string& brand) {
  auto s = std::make_shared<CatalogSnapshot>();
  s->brand = brand;
  return s;
}

std::shared_ptr<const CatalogSnapshot> snapshot_of(LocalCatalog catalog) {
  auto s = std::make_shared<CatalogSnapshot>();
  s->brand = std::move(catalog.brand);
  s->products.reserve(catalog.products.size());
  for (auto& p : catalog.products) s->products.push_back(make_catalog_entry(std::move(p)));
  return s;
}

std::string catalog_file_text(const std::string& brand, const std::vector<CatalogEntryPtr>& products) {
  std::size_t size = 64 + brand.size();
  for (const auto& e : products) size += e->json.size() + 1;
  std::string text;
  text.reserve(size);
  text += R"({"brand":)";
  text += to_text(OJson(brand));
  text += R"(,"products":[)";
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i) text += ',';
    text += products[i]->json;
  }
  text += "]}";
  return text;
}

// Writes through a temporary sibling and a rename; gives the identity of the
// file now under the final name.
Result<FileId> write_and_identify(const fs::path& target, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
  auto os_error = [](int e) { return system_error_text(std::error_code(e, std::generic_category())); };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  std::size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(os_error(e));
    }
    off += static_cast<std::size_t>(n);
  }
  struct stat st;
  if (::fsync(fd) != 0 || ::fstat(fd, &st) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(e));
  }
  return file_id_of(st);
}

}  // namespace

CatalogEntryPtr make_catalog_entry(Product product) {
  auto e = std::make_shared<CatalogEntry>();
  e->json = to_text(product_json(product));
  e->thumb_name = thumb_file_name(product);
  e->product = std::move(product);
  return e;
}

std::shared_ptr<const CatalogSnapshot> load_catalog(const std::string& brand) {
  if (!is_safe_path_component(brand)) return empty_snapshot(brand);
  const fs::path path = local_catalog_path(brand);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return empty_snapshot(brand);
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) {
    std::fclose(f);
    return empty_snapshot(brand);
  }
  const FileId id = file_id_of(st);
  {
    std::lock_guard lock(loaded_mutex);
    if (auto it = loaded.find(brand); it != loaded.end() && it->second.id == id) {
      std::fclose(f);
      return it->second.snapshot;
    }
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return empty_snapshot(brand);
  auto catalog = read_local_catalog_text(text);
  if (!catalog) return empty_snapshot(brand);
  auto snapshot = snapshot_of(std::move(*catalog));
  std::lock_guard lock(loaded_mutex);
  loaded[brand] = {id, snapshot};
  return snapshot;
}

Result<void> store_catalog(const std::string& brand, std::vector<CatalogEntryPtr> products) {
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  auto id = write_and_identify(local_catalog_path(brand), catalog_file_text(brand, products));
  if (!id) return fail(id.error());
  auto snapshot = std::make_shared<CatalogSnapshot>();
  snapshot->brand = brand;
  snapshot->products = std::move(products);
  std::lock_guard lock(loaded_mutex);
  loaded[brand] = {*id, std::move(snapshot)};
  return {};
}

LocalCatalog read_local_catalog(const std::string& brand) {
  auto snapshot = load_catalog(brand);
  LocalCatalog out{snapshot->brand, {}};
  out.products.reserve(snapshot->products.size());
  for (const auto& e : snapshot->products) out.products.push_back(e->product);
  return out;
}

Result<void> write_local_catalog(const LocalCatalog& catalog) {
  std::vector<CatalogEntryPtr> entries;
  entries.reserve(catalog.products.size());
  for (const auto& p : catalog.products) entries.push_back(make_catalog_entry(p));
  return store_catalog(catalog.brand, std::move(entries));
}

// ---- the local product view -----------------------------------------------

namespace {

// What the cache holds for the products of one brand, looked at once per view.
struct CacheLook {
  fs::path models;
  fs::path thumbs;
  std::vector<std::string> names;  // the models folder's entries

  explicit CacheLook(const std::string& brand) {
    const fs::path root = cache_root();
    models = root / "models" / brand;
    thumbs = root / "thumbs" / brand;
    names = folder_names(models);
  }

  // Every field of the view but the product itself.
  LocalProduct local_fields(const CatalogEntry& entry) const {
    const Product& product = entry.product;
    LocalProduct lp;
    // A product whose SKU or version cannot name a file has nothing cached.
    if (is_safe_path_component(product.sku) && is_safe_name_part(product.version)) {
      bool any_renderer = false;
      for (const auto& r : kRenderers) {
        if (!product.models.contains(std::string(r.key))) continue;
        any_renderer = true;
        if (auto m = find_cached_model(names, models, product.sku, std::string(r.key), product.version))
          lp.cached_models.push_back(std::move(*m));
      }
      if (!any_renderer)
        if (auto m = find_cached_model(names, models, product.sku, std::nullopt, product.version))
          lp.cached_models.push_back(std::move(*m));
      const fs::path thumb = thumbs / entry.thumb_name;
      if (exists_info(thumb)) lp.local_thumb = path_text(thumb);
    }
    const CachedModel* chosen = nullptr;
    for (const auto& m : lp.cached_models)
      if (m.current) {
        chosen = &m;
        break;
      }
    if (!chosen && !lp.cached_models.empty()) chosen = &lp.cached_models.front();
    lp.local_state = !chosen ? "cloud" : (chosen->current ? "cached" : "update_available");
    if (chosen) {
      lp.cached_version = chosen->version;
      lp.cached_model_path = chosen->path;
    }
    return lp;
  }
};

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) append_json_string(out, *v);
  else out += "null";
}

// The five local members, written after a product's own members:
// ,"local_state":…,"cached_models":[…]}
void append_local_members(std::string& out, const LocalProduct& p) {
  out += R"(,"local_state":)";
  append_json_string(out, p.local_state);
  out += R"(,"cached_version":)";
  append_optional(out, p.cached_version);
  out += R"(,"local_thumb":)";
  append_optional(out, p.local_thumb);
  out += R"(,"cached_model_path":)";
  append_optional(out, p.cached_model_path);
  out += R"(,"cached_models":[)";
  for (std::size_t i = 0; i < p.cached_models.size(); ++i) {
    const auto& m = p.cached_models[i];
    if (i) out += ',';
    out += R"({"renderer":)";
    append_optional(out, m.renderer);
    out += R"(,"version":)";
    append_json_string(out, m.version);
    out += R"(,"path":)";
    append_json_string(out, m.path);
    out += m.current ? R"(,"current":true})" : R"(,"current":false})";
  }
  out += "]}";
}

}  // namespace

std::vector<LocalProduct> local_catalog_view(const std::string& brand) {
  std::vector<LocalProduct> view;
  auto snapshot = load_catalog(brand);
  if (snapshot->products.empty()) return view;
  const CacheLook look(brand);
  view.reserve(snapshot->products.size());
  for (const auto& entry : snapshot->products) {
    LocalProduct lp = look.local_fields(*entry);
    lp.product = entry->product;
    view.push_back(std::move(lp));
  }
  return view;
}

Result<LocalProduct> find_local_product(const std::string& brand, const std::string& sku) {
  // The same answer as the first match of the whole view, without building it.
  auto snapshot = load_catalog(brand);
  for (const auto& entry : snapshot->products) {
    if (entry->product.sku != sku) continue;
    LocalProduct lp = CacheLook(brand).local_fields(*entry);
    lp.product = entry->product;
    return lp;
  }
  return fail("ürün yerel katalogda bulunamadı");
}

OJson local_product_json(const LocalProduct& p) {
  std::string text = to_text(product_json(p.product));
  text.pop_back();
  append_local_members(text, p);
  return OJson::parse(text);
}

std::string catalog_read_text(const std::string& brand) {
  auto snapshot = load_catalog(brand);
  if (snapshot->products.empty()) return "[]";
  const CacheLook look(brand);
  std::string out;
  std::size_t size = 2;
  for (const auto& e : snapshot->products) size += e->json.size() + 256;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < snapshot->products.size(); ++i) {
    const CatalogEntry& entry = *snapshot->products[i];
    if (i) out += ',';
    out.append(entry.json, 0, entry.json.size() - 1);  // without its closing brace
    append_local_members(out, look.local_fields(entry));
  }
  out += ']';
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
  if (!text) return OJson::array();
  auto rows = read_collection_rows(*text);
  if (!rows) {
    log_error(fmt::format("yerel koleksiyon dosyası bozuk ({}): {}", path_text(path), rows.error()));
    return OJson::array();
  }
  return record::encode(*rows);
}

// ---- brands --------------------------------------------------------------------

namespace {

// One field of the first brand with exactly this slug, looked up under the
// brand list's lock.
Result<std::string> brand_field_by_slug(AppState& state, const std::string& slug, std::string Brand::*field) {
  auto value = state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<std::string> {
    for (const auto& b : brands)
      if (b.slug == slug) return b.*field;
    return std::nullopt;
  });
  if (!value) return fail("marka bulunamadı");
  return *value;
}

}  // namespace

Result<std::string> brand_id_by_slug(AppState& state, const std::string& slug) {
  return brand_field_by_slug(state, slug, &Brand::id);
}

Result<std::string> brand_name_by_slug(AppState& state, const std::string& slug) {
  return brand_field_by_slug(state, slug, &Brand::name);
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

int purge_files(PurgeFolder& folder, const std::string& key) {
  if (!folder.listed) {
    folder.listed = true;
    std::error_code ec;
    fs::directory_iterator it(folder.dir, ec), end;
    if (ec) return 0;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().native();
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
    if (!fs::is_regular_file(p, ec)) continue;
    if (fs::remove(p, ec) && !ec) {
      ++count;
      name.clear();  // gone: no second attempt for a later key
    }
  }
  return count;
}

}  // namespace

void purge_product_cache(const std::string& brand, const std::vector<std::string>& skus) {
  if (skus.empty()) return;
  if (!is_safe_path_component(brand)) {
    log_error(fmt::format("önbellek: geçersiz marka adı {} — silme yapılmadı", debug_quote(brand)));
    return;
  }
  const fs::path root = cache_root();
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
    if (fs::is_directory(fs::symlink_status(tex, ec))) {
      fs::remove_all(tex, ec);
      if (!ec) ++count;
    }
    if (count > 0) log_info(fmt::format("önbellek: {}/{} — eski ürünün {} dosyası silindi", brand, sku, count));
  }
}

// ---- commands ----------------------------------------------------------------------

void register_catalog_commands(Dispatcher& d) {
  d.attach("catalog_read", [](CallContext&, const Args& args) -> CommandResult {
    return raw_json_reply(catalog_read_text(args.text("brand")));
  });
  d.attach("catalog_read_collections", [](CallContext&, const Args& args) -> CommandResult {
    return catalog_read_collections_json(args.text("brand"));
  });
}

}  // namespace tarn
