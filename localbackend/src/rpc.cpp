// /rest/v1/rpc/<name>: procedures are C++ handlers kept in one table.
#include <fmt/format.h>

#include "backend.hpp"

namespace localbackend {

void handle_rpc(Call& call, const std::string& name) {
  Backend& b = call.b;
  Caller caller = authenticate(b, call.req, BearerNeed::Optional);
  auto it = b.procedures.find(name);
  if (it == b.procedures.end())
    throw ApiError{404, "PGRST202", fmt::format("Could not find the function public.{} in the schema cache", name),
                   std::nullopt, "Perhaps the procedure name is misspelled."};
  json args;
  if (call.req.method == "GET") {
    args = json::object();
    for (const auto& [k, v] : call.req.params)
      if (k != "apikey") args[k] = v;
  } else {
    args = parse_body(call.req.body, true);
    if (args.is_null()) args = json::object();
  }
  if (!args.is_object()) throw ApiError{400, "PGRST102", "procedure arguments must be a JSON object", std::nullopt, std::nullopt};
  RpcContext ctx{b, caller, args};
  json result = it->second(ctx);
  if (result.is_null()) {
    call.res.status = 204;
    return;
  }
  send_json(call.res, 200, result);
}

}  // namespace localbackend
