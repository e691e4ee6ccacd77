#pragma once
// The plug-in catalogue: the published plug-ins with their published
// versions and the active showcase collections, read from the backend, with
// the last good answer kept as the offline copy `catalog.json` in the
// plug-in root.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

#include <string_view>

namespace tarn {

// A larger offline copy is not read.
inline constexpr std::uint64_t kMaxCatalogCopyBytes = 64ull << 20;

// The columns of a plug-in row and of a version row as the catalogue and
// the administration read them.
inline constexpr std::string_view kPluginColumns =
    "id,slug,name,tagline,description,category,tags,publisher_kind,publisher_name,publisher_url,icon_path,screenshots,"
    "video_url,status,pricing_model,download_count,published_at,updated_at,created_at";
inline constexpr std::string_view kPluginVersionColumns =
    "id,version,package_size,max_min,max_max,changelog,is_mandatory,status,published_at,created_at,manifest";

// The plug-in root's `catalog.json`.
fs::path plugin_catalog_path();

// GET "{base}/rest/v1/{path}" with the key and the token, page after page
// until every row is read (the service answers a part at a time; `path`'s
// order ends in a unique column): the rows, "ağ hatası: {}",
// format_rest_error(label, ...) for a status outside 2xx (" [401]" on 401),
// or the client's decode text for a body that is not a JSON array.
Result<OJson> rest_get_json(const BackendConfig& config, std::string_view access_token, std::string_view path,
                            std::string_view label);

// Both catalogue requests with one token; the catalogue object (`offline`
// false), also written as the offline copy (failures to write are ignored).
Result<OJson> fetch_plugin_catalog(const Session& session, const BackendConfig& config);

// The whole `plugins_catalog`: online, with one forced refresh after a 401,
// else the offline copy (`offline` true, `error` the online path's error),
// else the online path's error.
Result<OJson> plugins_catalog(AppState& state);

}  // namespace tarn
