#include "app/features.hpp"

#include "backend/paged_read.hpp"
#include "brand/brand_admin.hpp"
#include "core/dispatcher.hpp"
#include "accounts/session.hpp"

namespace tarn {

void register_feature_commands(Dispatcher& d) {
  d.attach("app_features", [](CallContext& ctx, const Args&) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    // Every switch, page after page (the service answers a part at a time).
    return read_all_rows(
        postgrest_request("GET", s->config, s->session.access_token, "app_features?select=name,enabled&order=name.asc"),
        {.refused =
             [](const HttpResponse& r) {
               auto read = read_brand_admin_response("özellik ayarları alınamadı", r);
               return read ? std::string("özellik ayarları alınamadı") : read.error();
             },
         .label = "özellik ayarları", .page_size = std::nullopt});
  });
}

}  // namespace tarn
