#include "catalog/catalog.hpp"

#include "cache/cache.hpp"
#include "cache/model_downloads.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "core/paths.hpp"
#include "core/data_files.hpp"

#include <fmt/format.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace tarn {

namespace {

bool exists_info(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A folder of the cache as one listing: its names in listing order (those
// that are valid UTF-8), and which names exist the way a file-information
// query says (a link counts when its target exists).
struct FolderLook {
  fs::path dir;
  std::vector<std::string> names;
  std::unordered_set<std::string> present;
  // Positions in `names`, in the order of the names' bytes: the names that
  // begin with a given text are found without going through all of them.
  std::vector<std::size_t> by_name;

  explicit FolderLook(fs::path folder) : dir(std::move(folder)) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool exists = e->d_type != DT_LNK && e->d_type != DT_UNKNOWN;
      if (!exists) exists = exists_info(dir / e->d_name);
      if (exists) present.emplace(name);
      if (is_valid_utf8(name)) names.emplace_back(name);
    }
    ::closedir(d);
    by_name.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  }
  bool has(const std::string& name) const { return present.contains(name); }
  bool empty() const { return names.empty() && present.empty(); }
  // The first name in listing order that begins with `prefix` and passes
  // `take`, or nullptr.
  template <class Take>
  const std::string* first_with_prefix(std::string_view prefix, Take take) const {
    auto it = std::lower_bound(by_name.begin(), by_name.end(), prefix,
                               [&](std::size_t i, std::string_view p) { return std::string_view(names[i]) < p; });
    const std::string* first = nullptr;
    std::size_t first_at = names.size();
    for (; it != by_name.end() && starts_with(names[*it], prefix); ++it)
      if (*it < first_at && take(names[*it])) {
        first_at = *it;
        first = &names[*it];
      }
    return first;
  }
};

std::optional<CachedModel> find_cached_model(const FolderLook& models, const std::string& sku,
                                             const std::optional<std::string>& renderer, const std::string& version) {
  if (models.empty()) return std::nullopt;
  std::string prefix = sku;
  prefix += '_';
  if (renderer) {
    prefix += *renderer;
    prefix += '_';
  }
  prefix += 'v';
  const std::string exact = prefix + version + ".max";  // product_model_file_name
  if (models.has(exact)) return CachedModel{renderer, version, path_text(models.dir / exact), true};
  const std::string* name = models.first_with_prefix(
      prefix, [&](const std::string& n) { return n.size() >= prefix.size() + 4 && n.ends_with(".max"); });
  if (!name) return std::nullopt;
  std::string found = name->substr(prefix.size(), name->size() - prefix.size() - 4);
  return CachedModel{renderer, std::move(found), path_text(models.dir / *name), false};
}

}  // namespace

// ---- folders and file names ----------------------------------------------

fs::path local_catalog_path(std::string_view brand) { return catalog_dir() / (std::string(brand) + ".json"); }

fs::path brand_models_dir(std::string_view brand) { return models_dir() / std::string(brand); }

fs::path brand_thumbs_dir(std::string_view brand) { return thumbs_dir() / std::string(brand); }

std::string thumb_file_name(const Product& product) { return thumb_file_name(product.sku, product.thumbnail_path); }

std::string thumb_file_name(std::string_view sku, std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string ext = "webp";
  const auto dot = last.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string given = ascii_lower(last.substr(dot + 1));
    if (given == "jpg" || given == "png" || given == "webp" || given == "jpeg") ext = std::move(given);
  }
  std::string name = unicode_lower(sku);
  name += '.';
  name += ext;
  return name;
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
// file's identity first. A file that is not a catalogue is kept too (as its
// empty snapshot), so it is neither parsed nor logged again while it stays.
std::mutex loaded_mutex;
std::unordered_map<std::string, LoadedCatalog> loaded;
// By slug, the last fault logged of a file that could not be opened or read
// (which `loaded` cannot hold): the same fault is not logged at every read.
std::unordered_map<std::string, std::string> reported_faults;

std::shared_ptr<const CatalogSnapshot> empty_snapshot(const std::string& brand, CatalogFile file = CatalogFile::missing,
                                                      std::string fault = {}) {
  auto s = std::make_shared<CatalogSnapshot>();
  s->brand = brand;
  s->file = file;
  s->fault = std::move(fault);
  return s;
}

// The file is there or gone as it should be: a fault that comes back is
// logged again.
void forget_fault(const std::string& brand) {
  std::lock_guard lock(loaded_mutex);
  if (!reported_faults.empty()) reported_faults.erase(brand);
}

std::string too_large_text() { return fmt::format("dosya {} baytı aşıyor", kMaxCatalogFileBytes); }

// The empty catalogue of a file that is there but cannot be read; the log
// says so, once while the same fault lasts. The page is answered [] as for
// a missing file, and the next synchronisation reads the whole catalogue.
std::shared_ptr<const CatalogSnapshot> unreadable_snapshot(const std::string& brand, const fs::path& path,
                                                           std::string fault) {
  {
    std::lock_guard lock(loaded_mutex);
    auto [it, added] = reported_faults.try_emplace(brand, fault);
    if (!added && it->second == fault) return empty_snapshot(brand, CatalogFile::unreadable, std::move(fault));
    it->second = fault;
  }
  log_error(fmt::format("yerel katalog dosyası okunamadı ({}): {}", path_text(path), fault));
  return empty_snapshot(brand, CatalogFile::unreadable, std::move(fault));
}

// A catalogue read whole (its products written again) or in outline (its
// products' texts kept where they are in `file`).
template <class Catalog, class... File>
std::shared_ptr<const CatalogSnapshot> snapshot_of(Catalog catalog, const File&... file) {
  auto s = std::make_shared<CatalogSnapshot>();
  s->brand = std::move(catalog.brand);
  s->products.reserve(catalog.products.size());
  for (auto& p : catalog.products) s->products.push_back(std::make_shared<const CatalogEntry>(std::move(p), file...));
  return s;
}

std::array<bool, kRenderers.size()> renderers_of(const ModelMap& models) {
  std::array<bool, kRenderers.size()> named{};
  for (std::size_t i = 0; i < kRenderers.size(); ++i) named[i] = models.contains(std::string(kRenderers[i].key));
  return named;
}

// Writes the pieces through a temporary sibling and a rename; gives the
// identity of the file now under the final name. The file's text is never
// built as one string: past 32 MiB such a buffer would be mapped afresh for
// every write of a large brand.
Result<FileId> write_and_identify(const fs::path& target, std::span<const std::string_view> pieces) {
  fs::path tmp = target;
  tmp += temporary_suffix();
  return write_pieces_via(tmp, target, pieces, true);
}

}  // namespace

CatalogEntry::CatalogEntry(Product product)
    : sku(product.sku),
      version(product.version),
      thumb_name(thumb_file_name(product)),
      renderers(renderers_of(product.models)),
      text_(std::make_shared<const std::string>(product_json_text(product))),
      product_(std::make_unique<const Product>(std::move(product))) {
  json = *text_;
}

CatalogEntry::CatalogEntry(ProductOutline outline, std::shared_ptr<const std::string> file)
    : json(outline.json),
      sku(std::move(outline.sku)),
      version(std::move(outline.version)),
      thumb_name(thumb_file_name(sku, outline.thumbnail_path)),
      renderers(renderers_of(outline.models)),
      text_(std::move(file)) {}

const Product& CatalogEntry::product() const {
  std::call_once(read_once_, [this] {
    if (product_) return;
    auto read = read_product_text(json);
    // The text was taken as canonical when the file was read: it reads.
    if (!read) log_error(fmt::format("katalog ürünü okunamadı ({}): {}", sku, read.error()));
    product_ = std::make_unique<const Product>(read ? std::move(*read) : Product{});
  });
  return *product_;
}

CatalogEntryPtr make_catalog_entry(Product product) { return std::make_shared<const CatalogEntry>(std::move(product)); }

std::shared_ptr<const CatalogSnapshot> load_catalog(const std::string& brand) {
  // A name no brand can have is no file's: nothing to log or keep for it.
  if (!may_be_brand_slug(brand)) return empty_snapshot(brand);
  const fs::path path = local_catalog_path(brand);
  // Not through a link, never blocking (a FIFO reads as no catalogue), only
  // a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    if (e != ENOENT) return unreadable_snapshot(brand, path, system_errno_text(e));
    forget_fault(brand);
    return empty_snapshot(brand);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return unreadable_snapshot(brand, path, system_errno_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable_snapshot(brand, path, "düzenli bir dosya değil");
  }
  if (static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) > kMaxCatalogFileBytes) {
    ::close(fd);
    return unreadable_snapshot(brand, path, too_large_text());
  }
  const FileId id = file_id_of(st);
  {
    std::lock_guard lock(loaded_mutex);
    if (auto it = loaded.find(brand); it != loaded.end() && it->second.id == id) {
      ::close(fd);
      if (!reported_faults.empty()) reported_faults.erase(brand);
      return it->second.snapshot;
    }
  }
  // Read with room behind the text, so the fast reader takes it in place.
  const std::size_t expected = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  std::string text;
  text.reserve(expected + 64);  // before the size: a reserve after it would copy the whole buffer
  text.resize(expected);
  std::size_t got = 0;
  int read_error = 0;
  char chunk[4096];
  for (;;) {
    // Into the text while the size it had lasts, then through a chunk (a
    // file that grew while it was read).
    const bool direct = got < expected;
    const ssize_t n = direct ? ::read(fd, text.data() + got, expected - got) : ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (n == 0) break;
    if (!direct) text.append(chunk, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
    if (got > kMaxCatalogFileBytes) break;  // grew past the bound while read
  }
  ::close(fd);
  if (read_error) return unreadable_snapshot(brand, path, system_errno_text(read_error));
  if (got > kMaxCatalogFileBytes) return unreadable_snapshot(brand, path, too_large_text());
  text.resize(got);
  const auto file = std::make_shared<const std::string>(std::move(text));
  std::shared_ptr<const CatalogSnapshot> snapshot;
  // The file as this program writes it is kept, and its products' texts
  // with it; any other form is read whole and its products written again.
  if (auto outline = read_catalog_outline(*file)) {
    snapshot = snapshot_of(std::move(*outline), file);
  } else if (auto catalog = read_local_catalog_text(*file, file->capacity())) {
    snapshot = snapshot_of(std::move(*catalog));
  } else {
    // Cut short, or not a catalogue: said once for this file, which is left
    // as it is for the next synchronisation to replace.
    log_error(fmt::format("yerel katalog dosyası bozuk ({}): {}", path_text(path), catalog.error()));
    snapshot = empty_snapshot(brand, CatalogFile::malformed, catalog.error());
  }
  std::lock_guard lock(loaded_mutex);
  loaded[brand] = {id, snapshot};
  if (!reported_faults.empty()) reported_faults.erase(brand);
  return snapshot;
}

Result<void> store_catalog(const std::string& brand, std::vector<CatalogEntryPtr> products) {
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  // {"brand":…,"products":[…]} from the entries' own texts.
  const std::string head = R"({"brand":)" + to_text(OJson(brand)) + R"(,"products":[)";
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * products.size() + 2);
  pieces.push_back(head);
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i) pieces.push_back(",");
    pieces.push_back(products[i]->json);
  }
  pieces.push_back("]}");
  auto id = write_and_identify(local_catalog_path(brand), pieces);
  if (!id) return fail(id.error());
  auto snapshot = std::make_shared<CatalogSnapshot>();
  snapshot->brand = brand;
  snapshot->products = std::move(products);
  std::lock_guard lock(loaded_mutex);
  loaded[brand] = {*id, std::move(snapshot)};
  reported_faults.erase(brand);
  return {};
}

LocalCatalog read_local_catalog(const std::string& brand) {
  auto snapshot = load_catalog(brand);
  LocalCatalog out{snapshot->brand, {}};
  out.products.reserve(snapshot->products.size());
  for (const auto& e : snapshot->products) out.products.push_back(e->product());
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

// What the cache holds for the products of one brand, looked at once per
// view: one listing of its models folder and one of its thumbnails folder.
struct CacheLook {
  FolderLook models;
  FolderLook thumbs;

  explicit CacheLook(const std::string& brand) : CacheLook(cache_root(), brand) {}
  CacheLook(const fs::path& root, const std::string& brand)
      : models(root / "models" / brand), thumbs(root / "thumbs" / brand) {}

  // Every field of the view but the product itself.
  LocalProduct local_fields(const CatalogEntry& entry) const {
    LocalProduct lp;
    // A product whose SKU or version cannot name a file has nothing cached.
    if (is_safe_path_component(entry.sku) && is_safe_name_part(entry.version)) {
      bool any_renderer = false;
      for (std::size_t i = 0; i < kRenderers.size(); ++i) {
        if (!entry.renderers[i]) continue;
        any_renderer = true;
        if (auto m = find_cached_model(models, entry.sku, std::string(kRenderers[i].key), entry.version))
          lp.cached_models.push_back(std::move(*m));
      }
      if (!any_renderer)
        if (auto m = find_cached_model(models, entry.sku, std::nullopt, entry.version))
          lp.cached_models.push_back(std::move(*m));
      if (thumbs.has(entry.thumb_name)) lp.local_thumb = path_text(thumbs.dir / entry.thumb_name);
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
    lp.product = entry->product();
    view.push_back(std::move(lp));
  }
  return view;
}

Result<LocalProduct> find_local_product(const std::string& brand, const std::string& sku) {
  // The same answer as the first match of the whole view, without building it.
  auto snapshot = load_catalog(brand);
  for (const auto& entry : snapshot->products) {
    if (entry->sku != sku) continue;
    LocalProduct lp = CacheLook(brand).local_fields(*entry);
    lp.product = entry->product();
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

namespace {

// What a folder's listing depends on: the folder itself (missing, or which
// folder and when it last changed).
struct FolderStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  FileTime modified;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp stamp_of(const fs::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, file_time_of(st.st_mtim)};
}

// A folder whose last change lies this far back can be trusted to show any
// later change in its change time (which the file system keeps only to a
// clock tick).
constexpr std::int64_t kSettledSeconds = 2;

bool settled(const FolderStamp& stamp, const FileTime& now) {
  return !stamp.exists || stamp.modified < FileTime{now.seconds - kSettledSeconds, now.nanoseconds};
}

// The last reply of `catalog_read` of each brand, handed out again while the
// catalogue, the cache folder and the brand's models and thumbnails folders
// stay as they were (the reply is all the page asks for at every entry and
// refresh), with its revision.
struct ReplyMemo {
  std::shared_ptr<const CatalogSnapshot> snapshot;
  fs::path models, thumbs;
  FolderStamp models_stamp, thumbs_stamp;
  // Whether the folders' stamps can show a later change; when not, the text
  // is kept only to tell whether the next one says the same.
  bool reusable = false;
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::vector<std::size_t>> starts;
  std::uint64_t revision = 0;
};
std::mutex memo_mutex;
std::unordered_map<std::string, ReplyMemo> reply_memos;
std::uint64_t last_revision = 0;  // guarded by memo_mutex

// What makes this run's revisions its own.
const std::string& run_mark() {
  static const std::string mark = [] {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
  }();
  return mark;
}

std::string revision_text(std::uint64_t revision) {
  // The empty catalogue's reply is the same in every run.
  if (revision == 0) return "0";
  return fmt::format("{}-{}", run_mark(), revision);
}

// The reply with where each product's text begins in it.
struct PagedReply {
  std::shared_ptr<const std::string> text;
  std::string revision;
  std::shared_ptr<const std::vector<std::size_t>> starts;
};

PagedReply paged_reply(const std::string& brand) {
  auto snapshot = load_catalog(brand);
  if (snapshot->products.empty()) {
    static const auto empty = std::make_shared<const std::string>("[]");
    static const auto none = std::make_shared<const std::vector<std::size_t>>();
    // The reply kept from before is no longer the catalogue: a reader still
    // paging it is told to start again.
    std::lock_guard lock(memo_mutex);
    reply_memos.erase(brand);
    return {empty, revision_text(0), none};
  }
  const fs::path root = cache_root();
  const fs::path models = root / "models" / brand;
  const fs::path thumbs = root / "thumbs" / brand;
  // Stamped before they are listed: a change during the listing shows in
  // the next call's stamps.
  const FolderStamp models_stamp = stamp_of(models);
  const FolderStamp thumbs_stamp = stamp_of(thumbs);
  {
    std::lock_guard lock(memo_mutex);
    if (auto it = reply_memos.find(brand); it != reply_memos.end()) {
      const ReplyMemo& m = it->second;
      if (m.reusable && m.snapshot == snapshot && m.models == models && m.thumbs == thumbs &&
          m.models_stamp == models_stamp && m.thumbs_stamp == thumbs_stamp)
        return {m.text, revision_text(m.revision), m.starts};
    }
  }
  const CacheLook look(root, brand);
  auto out = std::make_shared<std::string>();
  std::size_t size = 2;
  for (const auto& e : snapshot->products) size += e->json.size() + 256;
  out->reserve(size);
  auto starts = std::make_shared<std::vector<std::size_t>>();
  starts->reserve(snapshot->products.size());
  *out += '[';
  for (std::size_t i = 0; i < snapshot->products.size(); ++i) {
    const CatalogEntry& entry = *snapshot->products[i];
    if (i) *out += ',';
    starts->push_back(out->size());
    out->append(entry.json.substr(0, entry.json.size() - 1));  // without its closing brace
    append_local_members(*out, look.local_fields(entry));
  }
  *out += ']';
  timespec clock_now {};
  ::clock_gettime(CLOCK_REALTIME, &clock_now);
  const FileTime now = file_time_of(clock_now);
  std::lock_guard lock(memo_mutex);
  ReplyMemo& memo = reply_memos[brand];
  std::shared_ptr<const std::string> text = std::move(out);
  std::shared_ptr<const std::vector<std::size_t>> product_starts = std::move(starts);
  // The same text as before keeps its revision (and the one copy of it).
  if (memo.text && *memo.text == *text && memo.starts) {
    text = memo.text;
    product_starts = memo.starts;
  } else {
    memo.revision = ++last_revision;
  }
  memo.snapshot = snapshot;
  memo.models = models;
  memo.thumbs = thumbs;
  memo.models_stamp = models_stamp;
  memo.thumbs_stamp = thumbs_stamp;
  memo.reusable = settled(models_stamp, now) && settled(thumbs_stamp, now);
  memo.text = text;
  memo.starts = product_starts;
  return {text, revision_text(memo.revision), product_starts};
}

// The most products one page carries, and the furthest page.
constexpr std::int64_t kMaxCatalogPage = 10000;
constexpr std::int64_t kMaxCatalogPageOffset = 1000000;

// One page of the reply, so that a large catalogue reaches the page in parts
// it takes one at a time: {"products": the products from `offset`, at most
// `limit` of them, or null when their revision is still `known` (given on a
// first page) or is no longer `at` (the revision the earlier pages came
// from; the reader starts again), "revision", "total": how many products
// the revision holds}. While the reply of `at` is the one kept it is paged
// as it was, even where the cache changed meanwhile.
std::shared_ptr<const std::string> catalog_read_page(const std::string& brand, std::string_view known,
                                                     std::string_view at, std::size_t offset, std::size_t limit) {
  PagedReply reply;
  if (!at.empty()) {
    // The reply the earlier pages came from, as long as it is the one kept.
    std::lock_guard lock(memo_mutex);
    if (auto it = reply_memos.find(brand); it != reply_memos.end()) {
      const ReplyMemo& m = it->second;
      if (m.text && m.starts && revision_text(m.revision) == at) reply = {m.text, std::string(at), m.starts};
    }
  }
  if (!reply.text) reply = paged_reply(brand);
  const std::vector<std::size_t>& starts = *reply.starts;
  const std::size_t total = starts.size();
  const bool moved = !at.empty() && reply.revision != at;
  const bool same = !known.empty() && reply.revision == known;
  const std::size_t first = std::min(offset, total);
  const std::size_t last = std::min(total, first + std::max<std::size_t>(limit, 1));  // one past
  auto out = std::make_shared<std::string>();
  *out += R"({"products":)";
  if (moved || same) {
    *out += "null";
  } else {
    *out += '[';
    if (first < last) {
      // From the first product's start to the last one's end: the comma
      // before the next product, or the closing bracket.
      const std::size_t end = last < total ? starts[last] - 1 : reply.text->size() - 1;
      out->reserve(end - starts[first] + reply.revision.size() + 64);
      out->append(std::string_view(*reply.text).substr(starts[first], end - starts[first]));
    }
    *out += ']';
  }
  *out += R"(,"revision":")";
  *out += reply.revision;
  *out += R"(","total":)";
  *out += std::to_string(total);
  *out += '}';
  return out;
}

}  // namespace

CatalogReadReply catalog_read_reply(const std::string& brand) {
  PagedReply reply = paged_reply(brand);
  return {std::move(reply.text), std::move(reply.revision)};
}

std::shared_ptr<const std::string> catalog_read_text(const std::string& brand) {
  return catalog_read_reply(brand).text;
}

std::shared_ptr<const std::string> catalog_read_since(const std::string& brand, std::string_view known) {
  const CatalogReadReply reply = catalog_read_reply(brand);
  const bool same = reply.revision == known;
  // Keys in ascending order; the revision is plain ASCII.
  auto out = std::make_shared<std::string>();
  out->reserve((same ? 4 : reply.text->size()) + reply.revision.size() + 32);
  *out += R"({"products":)";
  *out += same ? std::string_view("null") : std::string_view(*reply.text);
  *out += R"(,"revision":")";
  *out += reply.revision;
  *out += "\"}";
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
  if (!may_be_brand_slug(brand)) return OJson::array();
  const fs::path path = collections_cache_path(brand);
  // Never blocking, only a regular file of a sane size.
  int error = 0;
  auto text = read_regular_file(path, 64u << 20, &error);
  if (!text) {
    // Missing: not yet fetched. Anything else is a fault the log must show.
    if (error != ENOENT)
      log_error(fmt::format("yerel koleksiyon dosyası okunamadı ({}): {}", path_text(path),
                            error == EISDIR || error == EINVAL ? "düzenli bir dosya değil" : system_errno_text(error)));
    return OJson::array();
  }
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
  std::string suffix;  // what follows a product's key in the names of its files
  std::vector<std::pair<std::string, std::string>> names;  // name, lower-cased text
  bool listed = false;
};

// The brand's folders whose file names begin with a product's key.
std::vector<PurgeFolder> purge_folders(const std::string& brand) {
  const fs::path root = cache_root();
  std::vector<PurgeFolder> folders;
  folders.push_back({root / "thumbs" / brand, ".", {}, false});
  folders.push_back({root / "images" / brand, "_v", {}, false});
  folders.push_back({root / "models" / brand, "_", {}, false});
  return folders;
}

// The one case-folding rule of the purge: full Unicode lower case, as the
// thumbnails and pictures are named (an SKU with a capital Ç or İ matches
// its files like any other).
std::string purge_key(std::string_view text) { return unicode_lower(lossy_utf8(text)); }

// The keys of the SKUs.
std::unordered_set<std::string> purge_keys(const std::vector<std::string>& skus) {
  std::unordered_set<std::string> keys;
  for (const auto& sku : skus) keys.insert(purge_key(sku));
  return keys;
}

void list_once(PurgeFolder& folder) {
  if (folder.listed) return;
  folder.listed = true;
  std::error_code ec;
  fs::directory_iterator it(folder.dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    std::string lowered = purge_key(name);
    folder.names.emplace_back(std::move(name), std::move(lowered));
  }
}

// Whether the file `lowered` (its name in lower case) of `folder` is one of
// the files of a product whose key is in `keys`: its name begins with such
// a key followed by the folder's suffix. A name can be read so for more than
// one product ("ab_x_v1.max": "AB" or "AB_X"); any of them counts.
bool of_any_product(const PurgeFolder& folder, std::string_view lowered, const std::unordered_set<std::string>& keys) {
  if (keys.empty()) return false;
  for (auto at = lowered.find(folder.suffix); at != std::string_view::npos; at = lowered.find(folder.suffix, at + 1))
    if (at > 0 && keys.contains(std::string(lowered.substr(0, at)))) return true;
  return false;
}

int purge_files(PurgeFolder& folder, const std::string& key, const std::unordered_set<std::string>& kept,
                const CacheFileSet& noted) {
  list_once(folder);
  const std::string prefix = key + folder.suffix;
  int count = 0;
  for (auto& [name, lowered] : folder.names) {
    if (name.empty() || !starts_with(lowered, prefix) || of_any_product(folder, lowered, kept)) continue;
    if (auto deleted = delete_cache_file(noted, folder.dir / name); deleted && *deleted) {
      ++count;
      name.clear();  // gone: no second attempt for a later key
    }
  }
  return count;
}

// The variants' own files, which name no product: "variant_<id>…" models
// and the folder "variants" of the textures.
constexpr std::string_view kVariantModelPrefix = "variant_";
constexpr std::string_view kVariantTextures = "variants";

}  // namespace

void purge_product_cache(const std::string& brand, const std::vector<std::string>& skus,
                         const std::vector<std::string>& kept) {
  if (skus.empty()) return;
  if (!is_safe_path_component(brand)) {
    log_error(fmt::format("önbellek: geçersiz marka adı {} — silme yapılmadı", debug_quote(brand)));
    return;
  }
  auto folders = purge_folders(brand);
  const auto kept_keys = purge_keys(kept);
  // Only what the downloads wrote goes, and nothing a running download holds.
  const auto noted = cache_file_set();
  bool deleted = false;
  for (const auto& sku : skus) {
    if (!is_safe_path_component(sku)) {
      log_info(fmt::format("önbellek: {}/{} — geçersiz SKU, dosyalar silinmedi", brand, debug_quote(sku)));
      continue;
    }
    const std::string key = purge_key(sku);
    int count = 0;
    for (auto& folder : folders) count += purge_files(folder, key, kept_keys, noted);
    // The texture folder is named as the texture downloads name it.
    if (!kept_keys.contains(key) && delete_cache_folder(noted, product_textures_dir(brand, sku)) > 0) ++count;
    deleted |= count > 0;
    if (count > 0) log_info(fmt::format("önbellek: {}/{} — eski ürünün {} dosyası silindi", brand, sku, count));
  }
  if (deleted) prune_cache_files();
}

int purge_cache_outside(const std::string& brand, const std::vector<std::string>& kept) {
  if (!is_safe_path_component(brand)) {
    log_error(fmt::format("önbellek: geçersiz marka adı {} — silme yapılmadı", debug_quote(brand)));
    return 0;
  }
  const auto keys = purge_keys(kept);
  const auto noted = cache_file_set();
  int count = 0;
  for (auto& folder : purge_folders(brand)) {
    list_once(folder);
    const bool models = folder.suffix == "_";
    for (const auto& [name, lowered] : folder.names) {
      if (models && lowered.starts_with(kVariantModelPrefix)) continue;
      if (of_any_product(folder, lowered, keys)) continue;
      if (auto deleted = delete_cache_file(noted, folder.dir / name); deleted && *deleted) ++count;
    }
  }
  // A product's texture folder is named by its SKU in lower case.
  const fs::path textures = cache_root() / "textures" / brand;
  std::error_code ec;
  fs::directory_iterator it(textures, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
    const std::string name = it->path().filename().native();
    if (name == kVariantTextures || keys.contains(purge_key(name))) continue;
    count += delete_cache_folder(noted, it->path());
  }
  if (count > 0) prune_cache_files();
  return count;
}

// ---- commands ----------------------------------------------------------------------

std::string invalid_brand_text(std::string_view brand) {
  // A name past any slug's length is shown by its start.
  const std::string shown =
      brand.size() > kMaxBrandSlugBytes ? truncate_utf8(brand, kMaxBrandSlugBytes) + "…" : std::string(brand);
  return fmt::format("geçersiz marka adı: {}", debug_quote(shown));
}

bool catalog_on_this_computer(const std::string& brand) {
  const auto catalog = load_catalog(brand);
  return catalog->file == CatalogFile::whole && catalog->brand == brand;
}

void register_catalog_commands(Dispatcher& d) {
  d.attach_text("catalog_read", [](CallContext&, const Args& args) -> Result<SharedText> {
    const std::string brand = args.text("brand");
    if (!may_be_brand_slug(brand)) return fail(invalid_brand_text(brand));
    const auto offset = args.opt_integer("offset");
    const auto limit = args.opt_integer("limit");
    // A page is asked for by its size: a start or a revision to page without
    // one is a caller's mistake, not a request for the whole catalogue.
    if (!limit && (offset || args.opt_text("at"))) return fail("sayfa boyu verilmeden katalog sayfası okunamaz");
    if (limit) {
      if (*limit < 1) return fail(fmt::format("geçersiz sayfa boyu: {}", *limit));
      if (offset && *offset < 0) return fail(fmt::format("geçersiz sayfa başlangıcı: {}", *offset));
      // Beyond the bounds a page is only cut: the reply's total tells the
      // reader how far the catalogue goes.
      return catalog_read_page(brand, args.opt_text("known").value_or(""), args.opt_text("at").value_or(""),
                               static_cast<std::size_t>(std::min(offset.value_or(0), kMaxCatalogPageOffset)),
                               static_cast<std::size_t>(std::min(*limit, kMaxCatalogPage)));
    }
    if (auto known = args.opt_text("known")) return catalog_read_since(brand, *known);
    return catalog_read_text(brand);
  });
  d.attach("catalog_read_collections", [](CallContext&, const Args& args) -> CommandResult {
    const std::string brand = args.text("brand");
    if (!may_be_brand_slug(brand)) return fail(invalid_brand_text(brand));
    return catalog_read_collections_json(brand);
  });
  d.attach("catalog_present", [](CallContext&, const Args& args) -> CommandResult {
    const std::string brand = args.text("brand");
    if (!may_be_brand_slug(brand)) return fail(invalid_brand_text(brand));
    return OJson(catalog_on_this_computer(brand));
  });
}

}  // namespace tarn
