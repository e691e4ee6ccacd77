#pragma once
// Synchronisation of a brand's local catalogue with the backend's `products`
// table (delta and full refresh), the purge of cached files of products that
// changed or left, the collections refresh, and the background thumbnail
// downloads.
#include "catalog/catalog.hpp"
#include "core/app_state.hpp"
#include "core/runtime.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

class AppHandle;
class Dispatcher;

// The stamp asked for when a brand has never been synchronised.
inline constexpr std::string_view kSyncEpoch = "1970-01-01T00:00:00Z";
// Rows asked for per request; pages follow one another until one comes back
// empty, so a backend that answers fewer rows per request loses nothing.
inline constexpr std::size_t kProductPageSize = 1000;
// Thumbnail downloads running at once for one brand.
inline constexpr std::size_t kThumbnailDownloads = 6;

// Whether `catalog_sync` must run a full refresh: no stamp for the brand, or
// one more than an hour old. A stamp this copy wrote is aged by the time
// since boot; another by the clock, and one ahead of the clock (written
// before the clock went back) counts as due.
bool full_refresh_due(const std::string& brand);

// Every product row of the brand changed after `since` (all rows without
// it), oldest change first, read page by page. Rows that cannot be read, or
// whose SKU or version cannot name a file, are skipped with a log line.
Result<std::vector<Product>> fetch_product_rows(const BackendConfig& config, const Session& session,
                                                const std::string& brand_id, const std::optional<std::string>& since);
// Reads rows (a JSON array) into products, skipping those that fail.
std::vector<Product> parse_product_rows(const OJson& rows);

// What a synchronisation run needs besides its arguments.
struct SyncContext {
  AppState& state;
  Runtime* runtime = nullptr;  // where thumbnail downloads run; none: not scheduled
};

// A delta synchronisation (or a full refresh when `full`, or when the local
// file cannot take a delta: missing, unreadable, broken or another brand's,
// said in an INFO line): the number of rows received (for a full refresh,
// the products now in the catalogue).
Result<std::int64_t> sync_brand_catalog(SyncContext& ctx, const BackendConfig& config, const Session& session,
                                        const std::string& brand, const std::string& brand_id, bool full);
Result<std::int64_t> refresh_brand_catalog(SyncContext& ctx, const BackendConfig& config, const Session& session,
                                           const std::string& brand, const std::string& brand_id);

// Stores the greatest `updated_at` of the products as the brand's stamp.
void advance_sync_since(const std::string& brand, const std::vector<Product>& rows);
void stamp_full_refresh(const std::string& brand);

// Starts the brand's thumbnail task for the products whose thumbnail file is
// missing, unless one is running for the brand. Does not wait.
void schedule_thumbnails(SyncContext& ctx, const BackendConfig& config, const Session& session,
                         const std::string& brand, const std::vector<CatalogEntryPtr>& products);

// The brand's collections from the backend; rewrites the local copy.
Result<std::vector<Collection>> fetch_collections(const BackendConfig& config, const Session& session,
                                                  const std::string& brand, const std::string& brand_id);
// The same without touching the local copy (collections administration).
Result<std::vector<Collection>> fetch_brand_collections(const BackendConfig& config, const Session& session,
                                                        const std::string& brand_id);

// Sent to the page, with the brand's slug (`brand`), once a run has stored
// the brand's catalogue, whoever asked for it (the brand's screen, an
// export, an administration screen): screens that show what other brands'
// catalogues hold read them again.
inline constexpr std::string_view kCatalogSyncedEvent = "catalog-synced";

// The whole command: `catalog_sync` (full = false) or `catalog_refresh`.
// Runs for one brand take turns: a run waits for the one before it, and a
// `catalog_sync` that finds a full refresh done meanwhile asks only for what
// changed after it. Ends with kCatalogSyncedEvent when it succeeds.
Result<std::int64_t> run_catalog_sync(AppState& state, Runtime* runtime, const std::string& brand, bool refresh);

// catalog_sync, catalog_refresh.
void register_catalog_sync_commands(Dispatcher& dispatcher);

// Form-URL-encodes a query parameter value (spaces as "+").
std::string form_encode(std::string_view text);

}  // namespace tarn
