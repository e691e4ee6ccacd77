#include "catalog/catalog_sync.hpp"

#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "cache/cache.hpp"
#include "cache/picture_downloads.hpp"
#include "backend/usage_events.hpp"
#include "backend/file_url.hpp"
#include "core/ages.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "accounts/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace tarn {

namespace {

constexpr std::string_view kProductSelect =
    "*,product_variants(id,product_id,name,model_path,model_version,models,host_models,texture_path,health_status,"
    "is_active,product_variant_values(option_value_id)),product_option_groups(id,product_id,name,required,sort_order,"
    "product_option_values(id,group_id,name,sort_order))";
constexpr std::string_view kCollectionSelect = "id,brand_id,name,hero_image_path,sort_order";

std::string failed_call_text(std::string_view label, const HttpResponse& response) {
  return fmt::format("{} ({}): {}{}", label, status_text(response.status), lossy_utf8(response.body),
                     response.status == 401 ? kUnauthorizedMarker : "");
}

// A value for a logic-tree filter, in double quotes so that dots, colons
// and commas inside it stay part of it.
std::string quoted_filter_value(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Keeps the last occurrence of each product id (a row changed while the
// pages were being read comes again at the end, in its newer form).
void keep_last_of_each_id(std::vector<Product>& products) {
  std::unordered_set<std::string> seen;
  std::vector<bool> keep(products.size(), false);
  bool dropped = false;
  for (std::size_t i = products.size(); i-- > 0;) {
    keep[i] = seen.insert(products[i].id).second;
    dropped |= !keep[i];
  }
  if (!dropped) return;
  std::vector<Product> out;
  out.reserve(seen.size());
  for (std::size_t i = 0; i < products.size(); ++i)
    if (keep[i]) out.push_back(std::move(products[i]));
  products = std::move(out);
}

bool entry_sku_less(const CatalogEntryPtr& a, const CatalogEntryPtr& b) {
  return a->sku < b->sku;  // byte order
}

// Why the brand's local catalogue does not say what the brand held, or
// nothing when it does: the file is gone, cannot be read, or is not this
// brand's catalogue. Such a file cannot take a delta (which adds what
// changed since the stamp to what the file holds, and would stand alone as
// the whole catalogue), and a full refresh cannot tell from it which
// products changed.
std::optional<std::string> catalog_lost(const std::string& brand, const CatalogSnapshot& catalog) {
  switch (catalog.file) {
    case CatalogFile::missing: return "yerel katalog dosyası yok";
    case CatalogFile::unreadable: return fmt::format("yerel katalog dosyası okunamadı ({})", catalog.fault);
    case CatalogFile::malformed: return fmt::format("yerel katalog dosyası bozuk ({})", catalog.fault);
    case CatalogFile::whole: break;
  }
  if (catalog.brand != brand) return fmt::format("yerel katalog dosyası başka bir markanın ({})", catalog.brand);
  return std::nullopt;
}

// Purges the cached files of the SKUs `purge`, keeping every file that a
// product of `products` (the catalogue about to be written) other than
// those may own.
void purge_keeping_the_rest(const std::string& brand, const std::vector<std::string>& purge,
                            const std::vector<CatalogEntryPtr>& products) {
  if (purge.empty()) return;
  const std::unordered_set<std::string_view> purged(purge.begin(), purge.end());
  std::vector<std::string> kept;
  for (const auto& e : products)
    if (!purged.contains(e->sku)) kept.push_back(e->sku);
  purge_product_cache(brand, purge, kept);
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

constexpr std::chrono::seconds kFullRefreshAge{3600};
// A stamp this far ahead of the clock is no clock step of a moment: the
// clock has gone back since it was written.
constexpr std::chrono::seconds kClockStep{5};

// The full-refresh stamps this copy wrote, with the boot stamp of their
// writing: while the settings still hold one, it is aged by the time since
// boot, which a clock set forward or back does not move.
struct OwnStamp {
  UtcTime written;
  BootStamp boot;
};
std::mutex own_stamps_mutex;
std::map<std::string, OwnStamp> own_stamps;

}  // namespace

bool full_refresh_due(const std::string& brand) {
  Settings s = load_settings();
  auto it = s.last_full_refresh.find(brand);
  if (it == s.last_full_refresh.end()) return true;
  {
    std::lock_guard lock(own_stamps_mutex);
    if (auto own = own_stamps.find(brand); own != own_stamps.end() && own->second.written == it->second)
      if (auto age = age_in_this_boot(own->second.boot)) return *age > kFullRefreshAge;
  }
  const auto age = utc_now() - it->second;
  // A stamp from ahead of the clock tells no age: the refresh is due.
  return age > kFullRefreshAge || age < -kClockStep;
}

std::vector<Product> parse_product_rows(const OJson& rows) {
  std::vector<Product> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto product = read_product_row(row);
    if (!product) {
      std::string sku = "?";
      if (row.is_object())
        if (auto it = row.find("sku"); it != row.end() && it->is_string()) sku = it->get<std::string>();
      log_info(fmt::format("katalog: {} atlandı (taslak/eksik satır): {}", sku, product.error()));
      continue;
    }
    if (!is_safe_path_component(product->sku) || !is_safe_name_part(product->version)) {
      log_info(fmt::format("katalog: {} atlandı (SKU ya da sürüm dosya adı olarak kullanılamaz: sürüm {})",
                           debug_quote(product->sku), debug_quote(product->version)));
      continue;
    }
    out.push_back(std::move(*product));
  }
  return out;
}

Result<std::vector<Product>> fetch_product_rows(const BackendConfig& config, const Session& session,
                                                const std::string& brand_id, const std::optional<std::string>& since) {
  std::string fixed = fmt::format("{}/rest/v1/products?brand_id={}&select={}&order={}", config.supabase_url,
                                  form_encode("eq." + brand_id), form_encode(kProductSelect),
                                  form_encode("updated_at.asc,id.asc"));
  if (since) fixed += "&updated_at=" + form_encode("gt." + *since);
  fixed += fmt::format("&limit={}", kProductPageSize);

  std::vector<Product> products;
  // The position after the last row received: its `updated_at` and `id`.
  // Each page asks for the rows after it, so rows are neither skipped nor
  // read twice when the backend answers fewer rows than asked for.
  std::optional<std::pair<std::string, std::string>> after;
  for (;;) {
    std::string url = fixed;
    if (after) {
      // The lower bound on `updated_at` says nothing the `or` does not, but
      // the database can seek its (brand, updated_at, id) index to it; with
      // the `or` alone it walks the brand's rows from the oldest on every
      // page, so a refresh cost grew with the square of the catalogue.
      url += "&updated_at=" + form_encode("gte." + after->first);
      url += "&or=" + form_encode(fmt::format("(updated_at.gt.{0},and(updated_at.eq.{0},id.gt.{1}))",
                                              quoted_filter_value(after->first), quoted_filter_value(after->second)));
    }
    auto response = with_bearer(with_apikey(http_request("GET", url), config.supabase_anon_key), session.access_token).send();
    if (!response) return fail(response.error());
    if (!response->success()) return fail(failed_call_text("senkron başarısız", *response));
    // A value nested too deep inside a row fails only that row's reader.
    auto parsed = parse_json_pruning_deep(response->body);
    if (!parsed || !parsed->is_array())
      return fail(unreadable_answer("katalog sayfası", parsed ? "JSON dizisi değil" : parsed.error()));
    const OJson& rows = *parsed;
    if (rows.empty()) break;
    const OJson& last = rows.back();
    if (!last.is_object() || !last.contains("updated_at") || !last["updated_at"].is_string() || !last.contains("id") ||
        !last["id"].is_string())
      return fail("senkron başarısız: ürün satırında sayfalama için updated_at ya da id yok");
    std::pair<std::string, std::string> reached{last["updated_at"].get<std::string>(), last["id"].get<std::string>()};
    // A backend that ignores the position answers the same page again: stop
    // rather than ask for ever (nothing is applied from an unfinished read).
    if (after && reached <= *after) return fail("senkron başarısız: sunucu sonraki sayfayı vermedi");
    after = std::move(reached);
    auto page = parse_product_rows(rows);
    std::move(page.begin(), page.end(), std::back_inserter(products));
  }
  keep_last_of_each_id(products);
  return products;
}

void advance_sync_since(const std::string& brand, const std::vector<Product>& rows) {
  if (rows.empty()) return;
  const std::string* newest = &rows.front().updated_at;
  for (const auto& r : rows)
    if (*newest < r.updated_at) newest = &r.updated_at;
  (void)modify_settings([&](Settings& s) { s.sync_since[brand] = *newest; });
}

void stamp_full_refresh(const std::string& brand) {
  const UtcTime now = utc_now();
  const BootStamp boot = boot_stamp_now();
  auto saved = modify_settings([&](Settings& s) { s.last_full_refresh[brand] = now; });
  if (!saved) {
    log_error(fmt::format("tam yenileme damgası yazılamadı: {}", saved.error()));
    return;
  }
  std::lock_guard lock(own_stamps_mutex);
  own_stamps[brand] = OwnStamp{now, boot};
}

// ---- thumbnails -------------------------------------------------------------

namespace {

struct ThumbnailJob {
  AppState* state = nullptr;
  BackendConfig config;
  Session session;
  std::string brand;
  std::vector<std::pair<std::string, fs::path>> pairs;  // SKU, target
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> workers{0};
};

void thumbnail_worker(const std::shared_ptr<ThumbnailJob>& job) {
  for (;;) {
    const std::size_t i = job->next++;
    if (i >= job->pairs.size()) break;
    const auto& [sku, target] = job->pairs[i];
    (void)download_thumbnail_in_background(*job->state, job->config, job->session, sku, target);
  }
  if (--job->workers == 0) {
    job->state->thumbs_in_flight.with([&](std::set<std::string>& slugs) { slugs.erase(job->brand); });
    log_info(fmt::format("küçük resimler: {} — {} eksik dosya denendi", job->brand, job->pairs.size()));
  }
}

}  // namespace

void schedule_thumbnails(SyncContext& ctx, const BackendConfig& config, const Session& session,
                         const std::string& brand, const std::vector<CatalogEntryPtr>& products) {
  if (!ctx.runtime || !is_safe_path_component(brand)) return;
  auto job = std::make_shared<ThumbnailJob>();
  const fs::path dir = brand_thumbs_dir(brand);
  for (const auto& e : products) {
    if (!is_safe_path_component(e->sku)) continue;
    fs::path target = dir / e->thumb_name;
    // A thumbnail that is not a whole picture (a Wi-Fi login page an older
    // version kept) is fetched again, unless its last download was refused
    // a short while ago.
    if (!cache_file_usable(target) && !download_paused(ctx.state, target)) job->pairs.emplace_back(e->sku, std::move(target));
  }
  if (job->pairs.empty()) return;
  const bool started = ctx.state.thumbs_in_flight.with([&](std::set<std::string>& slugs) { return slugs.insert(brand).second; });
  if (!started) return;  // the running task serves the brand
  job->state = &ctx.state;
  job->config = config;
  job->session = session;
  job->brand = brand;
  const std::size_t n = std::min(kThumbnailDownloads, job->pairs.size());
  job->workers = n;
  for (std::size_t i = 0; i < n; ++i) ctx.runtime->spawn([job] { thumbnail_worker(job); });
}

// ---- delta and full refresh ---------------------------------------------------

Result<std::int64_t> sync_brand_catalog(SyncContext& ctx, const BackendConfig& config, const Session& session,
                                        const std::string& brand, const std::string& brand_id, bool full) {
  if (full) return refresh_brand_catalog(ctx, config, session, brand, brand_id);
  // The loaded catalogue is shared: products that did not change are kept
  // as they are (with their written text), so the work follows the change.
  // Read before the request (runs of a brand take turns, so no other run
  // writes it meanwhile): a file that cannot take a delta brings the whole
  // catalogue instead.
  auto catalog = load_catalog(brand);
  if (auto why = catalog_lost(brand, *catalog)) {
    log_info(fmt::format("senkron: {} — {}; tam yenileme yapılıyor", brand, *why));
    return refresh_brand_catalog(ctx, config, session, brand, brand_id);
  }
  const Settings settings = load_settings();
  auto stamp = settings.sync_since.find(brand);
  const std::string since = stamp == settings.sync_since.end() ? std::string(kSyncEpoch) : stamp->second;
  auto rows = fetch_product_rows(config, session, brand_id, since);
  if (!rows) return fail(rows.error());
  if (rows->empty()) {
    schedule_thumbnails(ctx, config, session, brand, catalog->products);
    return 0;
  }
  std::unordered_map<std::string_view, CatalogEntryPtr> index;
  index.reserve(catalog->products.size() + rows->size());
  for (const auto& e : catalog->products) index.insert_or_assign(e->sku, e);
  std::vector<std::string> purge;
  for (const auto& row : *rows) {
    if (!row.is_active) continue;
    auto it = index.find(row.sku);
    if (it == index.end() || it->second->product().id != row.id) purge.push_back(row.sku);
  }
  for (const auto& row : *rows) {
    index.erase(row.sku);
    if (!row.is_active) continue;
    CatalogEntryPtr entry = make_catalog_entry(row);
    // A changed row may name a thumbnail that is there now.
    forget_download_pause(ctx.state, brand_thumbs_dir(brand) / entry->thumb_name);
    const std::string_view key = entry->sku;
    index.emplace(key, std::move(entry));
  }
  std::vector<CatalogEntryPtr> products;
  products.reserve(index.size());
  for (auto& [sku, e] : index) products.push_back(std::move(e));
  std::sort(products.begin(), products.end(), entry_sku_less);
  purge_keeping_the_rest(brand, purge, products);
  // Written under the slug that was asked for, whatever an old file said.
  if (auto written = store_catalog(brand, products); !written) return fail(written.error());
  advance_sync_since(brand, *rows);
  log_info(fmt::format("senkron: {} — {} değişiklik", brand, rows->size()));
  schedule_thumbnails(ctx, config, session, brand, products);
  return static_cast<std::int64_t>(rows->size());
}

Result<std::int64_t> refresh_brand_catalog(SyncContext& ctx, const BackendConfig& config, const Session& session,
                                           const std::string& brand, const std::string& brand_id) {
  auto rows = fetch_product_rows(config, session, brand_id, std::nullopt);
  if (!rows) return fail(rows.error());
  const auto old = load_catalog(brand);
  std::vector<CatalogEntryPtr> fresh;
  fresh.reserve(rows->size());
  for (const auto& row : *rows)
    if (row.is_active) fresh.push_back(make_catalog_entry(row));
  std::stable_sort(fresh.begin(), fresh.end(), entry_sku_less);

  // The cached files of a product go when its SKU now names another
  // product (a new id) or it left the catalogue. Without the old catalogue
  // nothing tells a changed product from an unchanged one: the files of
  // every product of the fresh catalogue stay (the files of the products
  // that did not change are what an offline user and the open scenes rely
  // on), and only those of products in none of it go.
  std::size_t removed = 0;
  if (auto lost = catalog_lost(brand, *old)) {
    std::vector<std::string> skus;
    skus.reserve(fresh.size());
    for (const auto& e : fresh) skus.push_back(e->sku);
    const int deleted = purge_cache_outside(brand, skus);
    log_info(fmt::format("tam yenileme: {} — {}; yalnızca yeni katalogda olmayan ürünlerin önbellek dosyaları silindi "
                         "({} dosya)",
                         brand, *lost, deleted));
  } else {
    std::unordered_map<std::string_view, std::string_view> old_ids;  // SKU -> id (a later duplicate counts)
    std::unordered_map<std::string_view, std::string_view> old_stamps;  // SKU -> updated_at
    for (const auto& e : old->products) {
      old_ids.insert_or_assign(e->sku, e->product().id);
      old_stamps.insert_or_assign(e->sku, e->product().updated_at);
    }
    std::unordered_set<std::string_view> new_skus;
    for (const auto& e : fresh) new_skus.insert(e->sku);
    std::vector<std::string> purge;
    for (const auto& e : fresh) {
      auto it = old_ids.find(e->sku);
      if (it == old_ids.end() || it->second != e->product().id) purge.push_back(e->sku);
      // A changed row may name a thumbnail that is there now.
      auto stamp = old_stamps.find(e->sku);
      if (stamp == old_stamps.end() || stamp->second != e->product().updated_at)
        forget_download_pause(ctx.state, brand_thumbs_dir(brand) / e->thumb_name);
    }
    for (const auto& e : old->products)
      if (!new_skus.contains(e->sku)) {
        purge.push_back(e->sku);
        ++removed;
      }
    purge_keeping_the_rest(brand, purge, fresh);
  }

  const std::size_t count = fresh.size();
  if (auto written = store_catalog(brand, fresh); !written) return fail(written.error());
  advance_sync_since(brand, *rows);
  schedule_thumbnails(ctx, config, session, brand, fresh);
  log_info(fmt::format("tam yenileme: {} — {} ürün ({} kayıt yerelden düştü)", brand, count, removed));
  return static_cast<std::int64_t>(count);
}

// ---- collections ---------------------------------------------------------------

namespace {

// Every collection of a brand, page after page (the service answers a part
// at a time; the read's order ends in the id).
Result<std::vector<Collection>> read_brand_collection_pages(const HttpRequest& request,
                                                            std::function<std::string(const HttpResponse&)> refused) {
  auto rows = read_all_rows(request, {.refused = std::move(refused), .label = "koleksiyonlar", .page_size = std::nullopt});
  if (!rows) return fail(rows.error());
  auto collections = read_collection_rows(rows->dump());
  if (!collections) return fail(unreadable_answer("koleksiyonlar", collections.error()));
  return collections;
}

}  // namespace

Result<std::vector<Collection>> fetch_collections(const BackendConfig& config, const Session& session,
                                                  const std::string& brand, const std::string& brand_id) {
  const std::string url =
      fmt::format("{}/rest/v1/collections?brand_id={}&select={}&order={}", config.supabase_url,
                  form_encode("eq." + brand_id), form_encode(kCollectionSelect), form_encode("sort_order.asc,id.asc"));
  auto rows = read_brand_collection_pages(
      with_bearer(with_apikey(http_request("GET", url), config.supabase_anon_key), session.access_token),
      [](const HttpResponse& r) { return failed_call_text("koleksiyonlar alınamadı", r); });
  if (!rows) return rows;
  if (auto written = write_local_collections(brand, *rows); !written) return fail(written.error());
  return rows;
}

Result<std::vector<Collection>> fetch_brand_collections(const BackendConfig& config, const Session& session,
                                                        const std::string& brand_id) {
  const std::string path = fmt::format("collections?brand_id=eq.{}&select={}&order=sort_order.asc,id.asc",
                                       form_encode(brand_id), kCollectionSelect);
  return read_brand_collection_pages(postgrest_request("GET", config, session.access_token, path),
                                     [](const HttpResponse& r) { return format_rest_error("koleksiyonlar alınamadı", r); });
}

namespace {

void sync_collections(AppState& state, const BackendConfig& config, const Session& session, const std::string& brand,
                      const std::string& brand_id) {
  auto fetched = fetch_collections(config, session, brand, brand_id);
  if (fetched) return;
  log_error(fmt::format("koleksiyon senkronu başarısız ({}): {}", brand, fetched.error()));
  if (auto handle = state.app_handle.get()) {
    OJson payload = OJson::object();  // keys in ascending order
    payload["brand"] = brand;
    payload["message"] = fmt::format("koleksiyonlar güncellenemedi: {}", fetched.error());
    (void)emit_event(*handle, "catalog-warning", payload);
  }
}

}  // namespace

// ---- the commands -------------------------------------------------------------------

namespace {

// One synchronisation of a brand at a time. Each run reads the brand's
// catalogue, merges what it fetched into it, writes it whole and then moves
// the brand's stamp; two at once could write a catalogue without the rows of
// the other while the stamp went past them (lost until the next full
// refresh). Like the loaded catalogues, it belongs to the brand's files,
// which the whole process shares.
std::mutex brand_sync_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> brand_sync_locks;

std::shared_ptr<std::mutex> brand_sync_lock(const std::string& brand) {
  std::lock_guard lock(brand_sync_locks_mutex);
  auto& slot = brand_sync_locks[brand];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

Result<std::int64_t> run_catalog_sync(AppState& state, Runtime* runtime, const std::string& brand, bool refresh) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto brand_id = state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<std::string> {
    for (const auto& b : brands)
      if (b.slug == brand) return b.id;
    return std::nullopt;
  });
  if (!brand_id) return fail("bu markaya erişiminiz yok");
  if (!may_be_brand_slug(brand)) return fail(invalid_brand_text(brand));
  // Held across the requests: a second caller waits for the run before it
  // and then starts from what that run stored (its stamp, its full refresh).
  const auto brand_lock = brand_sync_lock(brand);
  std::lock_guard serial(*brand_lock);
  const bool full = refresh || full_refresh_due(brand);
  auto session = ensure_fresh_session(state);
  if (!session) return fail(session.error());

  SyncContext ctx{state, runtime};
  auto count = retry_after_unauthorized(state, [&]() -> Result<std::int64_t> {
    auto current = current_session(state);
    if (!current) return fail(current.error());
    return sync_brand_catalog(ctx, *config, *current, brand, *brand_id, full);
  });
  if (!count) return fail(count.error());
  if (full) stamp_full_refresh(brand);
  if (auto handle = state.app_handle.get()) {
    OJson payload = OJson::object();
    payload["brand"] = brand;
    (void)emit_event(*handle, kCatalogSyncedEvent, payload);
  }

  auto after = ensure_fresh_session(state);
  if (!after) return fail(after.error());
  sync_collections(state, *config, *after, brand, *brand_id);
  append_event_record(std::nullopt, "sync", std::nullopt, std::nullopt);
  return *count;
}

void register_catalog_sync_commands(Dispatcher& d) {
  d.attach("catalog_sync", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto n = run_catalog_sync(ctx.state, &ctx.runtime, args.text("brand"), false);
    if (!n) return fail(n.error());
    return OJson(*n);
  });
  d.attach("catalog_refresh", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto n = run_catalog_sync(ctx.state, &ctx.runtime, args.text("brand"), true);
    if (!n) return fail(n.error());
    return OJson(*n);
  });
}

}  // namespace tarn
