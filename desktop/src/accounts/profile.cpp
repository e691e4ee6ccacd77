#include "accounts/profile.hpp"

#include "backend/backend.hpp"
#include "backend/write_keys.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "accounts/session.hpp"

#include <fmt/format.h>

#include <array>

namespace tarn {

namespace {

constexpr std::array<std::string_view, 3> kProfessions = {"architect", "designer", "brand_manager"};

// PATCH of the user's own row; `label` names a refusal. The row comes back,
// so that a write that reached no row (gone, or filtered out by the
// backend's row rules) fails instead of passing for saved.
// The PATCH sets the row, so it is sent again when its answer was lost.
Result<void> patch_profile(const SignedIn& s, const OJson& body, std::string_view label) {
  auto res = send_repeatable(with_json_body(with_rows_back(postgrest_request("PATCH", s.config, s.session.access_token,
                                                                             fmt::format("profiles?id=eq.{}",
                                                                                         s.session.user_id))),
                                            body));
  if (outcome_open(res))
    return fail(outcome_unknown_text("Profil kaydının", "profil kaydedilmiş",
                                     "Profil bilgilerinizi yeniden açarak bakabilirsiniz"));
  if (!res) return fail(network_error_text(res.error()));
  if (!res->success()) return fail(status_error(label, *res));
  if (auto rows = changed_rows(label, *res); !rows) return fail(rows.error());
  return {};
}

}  // namespace

Result<OJson> fetch_own_profile(const BackendConfig& config, const Session& session) {
  auto res =
      postgrest_request("GET", config, session.access_token, fmt::format("profiles?id=eq.{}&select=*", session.user_id))
          .send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("profil alınamadı", *res));
  auto value = response_json_value(*res);
  if (!value) return value;
  if (value->is_array() && !value->empty()) return value->front();
  return OJson(nullptr);
}

void register_profile_commands(Dispatcher& d) {
  d.attach("profile_read", [](CallContext& ctx, const Args&) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    return fetch_own_profile(s->config, s->session);
  });

  d.attach("profile_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    OJson body{{"full_name", trim_whitespace(args.text("fullName"))}, {"company_name", trim_whitespace(args.text("companyName"))}};
    if (auto saved = patch_profile(*s, body, "profil kaydedilemedi"); !saved) return fail(saved.error());
    return nullptr;
  });

  d.attach("profile_onboard", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto s = require_signed_in(ctx.state);
    if (!s) return fail(s.error());
    std::string name = trim_whitespace(args.text("fullName"));
    std::string profession = trim_whitespace(args.text("profession"));
    std::optional<std::string> company;
    if (auto c = args.opt_text("companyName"); c && !trim_whitespace(*c).empty()) company = trim_whitespace(*c);
    if (name.empty()) return fail("ad boş olamaz");
    if (std::find(kProfessions.begin(), kProfessions.end(), profession) == kProfessions.end())
      return fail("geçersiz meslek seçimi");
    OJson body{{"full_name", name}, {"profession", profession}, {"onboarded_at", rfc3339_offset(utc_now())}};
    if (company) body["company_name"] = *company;
    if (auto saved = patch_profile(*s, body, "bilgiler kaydedilemedi"); !saved) return fail(saved.error());
    return nullptr;
  });
}

}  // namespace tarn
