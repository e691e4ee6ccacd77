#include "plugins/catalog.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "core/data_files.hpp"
#include "plugins/package_files.hpp"

#include <fmt/format.h>

namespace tarn {

namespace {

const std::string kPluginsPath =
    fmt::format("plugins?select={},plugin_versions({})&status=eq.published&plugin_versions.status=eq.published"
                "&order=published_at.desc.nullslast,id.asc",
                kPluginColumns, kPluginVersionColumns);
constexpr std::string_view kCollectionsPath =
    "plugin_collections?select=id,title,subtitle,sort_order,plugin_collection_items(plugin_id,sort_order)"
    "&is_active=eq.true&order=sort_order.asc,id.asc";

// The offline copy as an object with `offline` true and `error` the reason
// the backend's answer could not be had (the screen tells an unreachable
// server from one that answered with an error); none when the file is
// missing, unreadable, not JSON, or neither an object nor null.
std::optional<OJson> read_offline_copy(const std::string& error) {
  auto text = read_regular_file(plugin_catalog_path(), kMaxCatalogCopyBytes);
  if (!text || trim_whitespace(*text).empty()) return std::nullopt;
  auto parsed = parse_json_body(*text);
  if (!parsed) return std::nullopt;
  Json copy = to_generic(*parsed);
  if (copy.is_null()) copy = Json::object();
  if (!copy.is_object()) return std::nullopt;
  copy["offline"] = true;
  copy["error"] = error;
  return to_ordered(copy);
}

}  // namespace

fs::path plugin_catalog_path() { return plugin_root_dir() / "catalog.json"; }

Result<OJson> rest_get_json(const BackendConfig& config, std::string_view access_token, std::string_view path,
                            std::string_view label) {
  const std::string refused_label(label);
  return read_all_rows(postgrest_request("GET", config, access_token, path),
                       {.refused = [&](const HttpResponse& r) { return format_rest_error(refused_label, r); },
                        .label = refused_label, .page_size = std::nullopt});
}

Result<OJson> fetch_plugin_catalog(const Session& session, const BackendConfig& config) {
  auto plugins = rest_get_json(config, session.access_token, kPluginsPath, "eklenti kataloğu alınamadı");
  if (!plugins) return fail(plugins.error());
  auto collections = rest_get_json(config, session.access_token, kCollectionsPath, "vitrin alınamadı");
  if (!collections) return fail(collections.error());

  // A generic object: its keys in ascending order, as in the stored copy.
  Json catalog = Json::object();
  catalog["collections"] = to_generic(*collections);
  catalog["fetched_at"] = rfc3339_offset(utc_now());
  catalog["offline"] = false;
  catalog["plugins"] = to_generic(*plugins);

  std::error_code ec;
  fs::create_directories(plugin_root_dir(), ec);
  // Written whole under a temporary name and renamed, so that overlapping
  // fetches and readers never meet a half-written copy.
  (void)write_file_atomic(plugin_catalog_path(), catalog.dump(-1, ' ', false, Json::error_handler_t::replace));
  return to_ordered(catalog);
}

Result<OJson> plugins_catalog(AppState& state) {
  auto online = [&]() -> Result<OJson> {
    auto config = require_backend_config(state);
    if (!config) return fail(config.error());
    return retry_after_unauthorized(state, [&]() -> Result<OJson> {
      // The second run, after a forced refresh, reads the new token.
      auto session = ensure_fresh_session(state);
      if (!session) return fail(session.error());
      return fetch_plugin_catalog(*session, *config);
    });
  }();
  if (online) return online;
  log_error(fmt::format("eklenti kataloğu alınamadı: {}", online.error()));
  if (auto copy = read_offline_copy(online.error())) return *copy;
  return fail(online.error());
}

}  // namespace tarn
