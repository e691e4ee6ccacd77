#include "admin/collections.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>

namespace tarn {

void register_collection_admin_commands(Dispatcher& d) {
  d.attach("admin_list_collections", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    const std::string slug = args.text("brand");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    auto collections = retry_after_unauthorized(ctx.state, [&]() -> Result<std::vector<Collection>> {
      auto session = ensure_fresh_session(ctx.state);
      if (!session) return fail(session.error());
      return fetch_brand_collections(*config, *session, *brand_id);
    });
    if (!collections) return fail(collections.error());
    if (auto written = write_local_collections(slug, *collections); !written)
      log_error(fmt::format("yerel koleksiyon kopyası yazılamadı ({}): {}", slug, written.error()));
    return raw_json_reply(collections_to_json(*collections));
  });
}

}  // namespace tarn
