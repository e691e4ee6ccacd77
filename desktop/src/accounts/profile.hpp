#pragma once
// The signed-in user's own profile row: reading it, saving name and company,
// and completing the onboarding.
#include "core/app_state.hpp"
#include "core/json.hpp"

namespace tarn {

// The row of `profiles` for the session's user as the backend sends it, or
// null when there is none.
Result<OJson> fetch_own_profile(const BackendConfig& config, const Session& session);

class Dispatcher;
void register_profile_commands(Dispatcher& dispatcher);

}  // namespace tarn
