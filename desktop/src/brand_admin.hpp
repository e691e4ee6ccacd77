#pragma once
// The brand manager's panel and its checks.
#include "lib/app_state.hpp"
#include "lib/json.hpp"

namespace tarn {

// Passes for the platform role "admin" or when any brand of the brand list
// carries the membership role "manager".
Result<void> require_brand_manager_role(AppState& state);

}  // namespace tarn
