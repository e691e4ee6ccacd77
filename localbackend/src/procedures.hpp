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
// A procedure's own refusal: 400, code P0001, the message shown to the user.
ApiError raise(const std::string& message);

// Turns a stored value into JSON text/null.
json text_or_null(const DbValue& v);

}  // namespace localbackend
