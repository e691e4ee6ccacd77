#include "app/features.hpp"

#include "brand/brand_admin.hpp"
#include "core/dispatcher.hpp"
#include "accounts/session.hpp"

namespace tarn {

void register_feature_commands(Dispatcher& d) {
  d.attach("app_features", [](CallContext& ctx, const Args&) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    auto res = postgrest_request("GET", s->config, s->session.access_token, "app_features?select=name,enabled").send();
    if (!res) return fail(res.error());
    return read_brand_admin_response("özellik ayarları alınamadı", *res);
  });
}

}  // namespace tarn
