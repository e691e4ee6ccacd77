// Helpers for writing procedures.
#pragma once

#include "backend.hpp"

namespace localbackend {

// The signed-in caller, or 401.
const Caller& require_user(RpcContext& ctx, const std::string& procedure);
// A text argument; missing or of another type: the procedure does not exist
// with these arguments (404, as the reference server answers).
std::string text_arg(RpcContext& ctx, const std::string& procedure, const std::string& name);
std::optional<std::string> optional_text_arg(RpcContext& ctx, const std::string& name);
// A UUID argument, lower-cased; missing: as text_arg; not a UUID: 400 (22P02).
std::string uuid_arg(RpcContext& ctx, const std::string& procedure, const std::string& name);
// A procedure's own refusal: 400, code P0001, the message shown to the user.
ApiError raise(const std::string& message);

// A time text the database can read, as given; else refused as the hosted
// service refuses a malformed timestamp (400, 22P02).
std::string checked_timestamp(RpcContext& ctx, const std::string& text);

// Turns a stored value into JSON text/null.
json text_or_null(const DbValue& v);

// Passes for administrators and active managers of a brand not deleted;
// anyone else is refused as the hosted service refuses (403, 42501).
void require_manager_of(RpcContext& ctx, const std::string& procedure, const std::string& brand_id);

// Brand access (rpc_brand_panel.cpp): one row of a brand's history of access
// decisions. `profile` is the person the row is about, `email` an address
// shown with it (invitations and grants only), the actor the caller.
void record_brand_history(Backend& b, const std::string& brand_id, const std::string& action,
                          const DbValue& profile, const DbValue& email, const DbValue& actor);
// What brand_invites.token holds for an invitation code: its SHA-256 digest
// in hex, so that no read of the table gives the code back.
std::string invite_token_digest(const std::string& token);

}  // namespace localbackend
