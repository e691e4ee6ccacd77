#include "brand/brand_admin.hpp"

#include <algorithm>

namespace tarn {

Result<void> require_brand_manager_role(AppState& state) {
  if (state.role.get() == "admin") return {};
  bool manager = state.brands.with([](const std::vector<Brand>& brands) {
    return std::any_of(brands.begin(), brands.end(), [](const Brand& b) { return b.membership_role == "manager"; });
  });
  if (manager) return {};
  return fail("bu işlem için marka yöneticisi yetkisi gerekir");
}

Result<OJson> read_brand_admin_response(std::string_view label, const HttpResponse& response) {
  return read_json_reply(label, response);
}

}  // namespace tarn
