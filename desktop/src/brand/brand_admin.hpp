#pragma once
// The brand manager's panel: its two access guards (also used by the
// statistics, the pricing commands and the CSV save), the procedure caller,
// and the ten panel commands: who may use a brand (members, applications,
// e-mail grants, invitations), decisions, the history, discovery, the join
// code and the pending count; and the usage statistics `brand_stats`. Every
// change is one procedure of the backend, which checks that the caller
// manages the brand the id belongs to.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class Dispatcher;

inline constexpr std::string_view kNotBrandManagerText = "bu marka için yönetici yetkiniz yok";
inline constexpr std::string_view kNoManagerRoleText = "bu işlem için marka yöneticisi yetkisi gerekir";

// Passes for the platform role "admin", or when the brand list holds the
// brand `slug` with the membership role "manager".
Result<void> require_brand_manager(AppState& state, std::string_view slug);

// Passes for the platform role "admin" or when any brand of the brand list
// carries the membership role "manager".
Result<void> require_brand_manager_role(AppState& state);

// The answer of a panel procedure (or of another call read the same way) as
// JSON: a 2xx body gives its value (null when empty or blank); any other
// status "{label} ({status}): {detail}". No " [401]" marker, no refresh.
Result<OJson> read_brand_admin_response(std::string_view label, const HttpResponse& response);

// POST rpc/{name} with the body on a new HTTP client, read by
// read_brand_admin_response; "ağ hatası: {}" when it cannot be sent.
Result<OJson> brand_admin_rpc(const OJson& body, const BackendConfig& config, std::string_view access_token,
                              std::string_view name, std::string_view label);

// The whole set a panel procedure answers: asked page after page (`offset`,
// the service's exact count) until every row is in, as the service answers
// at most a fixed number of rows to one call. A refused page reads as
// read_brand_admin_response says.
Result<OJson> brand_admin_rpc_rows(const OJson& body, const BackendConfig& config, std::string_view access_token,
                                   std::string_view name, std::string_view label);

// One procedure of a group run at the same time; `whole_set` for one that
// answers a list (read as brand_admin_rpc_rows).
struct BrandAdminCall {
  std::string name;
  OJson body;
  std::string label;
  bool whole_set = false;
};
// Runs the procedures at the same time, each on a thread and HTTP client of
// its own. Gives their answers in the order of `calls`, or the error of the
// first one to fail, after the others have been aborted.
Result<std::vector<OJson>> brand_admin_rpc_all(const std::vector<BrandAdminCall>& calls, const BackendConfig& config,
                                               std::string_view access_token);

// The first element of an answer that is a non-empty array, else null.
OJson first_row_or_null(const OJson& answer);

// `brand_admin_invite`'s address: trimmed; blank or absent gives none (an
// invitation code handed over in person).
std::optional<std::string> invite_address(const std::optional<std::string>& email);
// `brand_admin_decide`'s reply: the answer when it is a JSON string, else
// the decision that was sent.
std::string decision_reply(const OJson& answer, const std::string& decision);
// `brand_admin_pending_count`'s reply: an integer answer, else 0.
std::int64_t pending_count_reply(const OJson& answer);

// The panel's log lines. None holds an address, an invitation code or a
// join code.
std::string invite_log_line(std::string_view brand_id, bool addressed);
std::string decision_log_line(std::string_view membership_id, std::string_view reply);
std::string discovery_log_line(std::string_view brand_id, std::string_view discovery, bool accepting);
std::string join_code_log_line(std::string_view brand_id);

void register_brand_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
