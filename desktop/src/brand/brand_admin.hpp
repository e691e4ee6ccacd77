#pragma once
// The brand manager's panel and its checks.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <string_view>

namespace tarn {

// Passes for the platform role "admin" or when any brand of the brand list
// carries the membership role "manager".
Result<void> require_brand_manager_role(AppState& state);

// The answer of a panel procedure (or of another call read the same way) as
// JSON: a 2xx body gives its value (null when empty or blank); any other
// status "{label} ({status}): {detail}". No " [401]" marker, no refresh.
Result<OJson> read_brand_admin_response(std::string_view label, const HttpResponse& response);

}  // namespace tarn
