// /rest/v1/rpc/<name>: procedures are C++ handlers kept in one table.
#include <fmt/format.h>

#include <algorithm>

#include "backend.hpp"

namespace localbackend {

namespace {

// "a, b, c": names in byte order, as the reference server lists them.
std::string name_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// A call whose name or argument names match no function: the reference
// server's answer, naming the function with the arguments given (or
// "without parameters"), and, when the name exists with other arguments,
// the function to call instead.
ApiError no_function(const std::string& name, const std::vector<std::string>& given, const Procedure* known) {
  const std::string called = given.empty() ? " without parameters" : "(" + name_list(given) + ")";
  std::optional<std::string> hint;
  if (known) {
    std::vector<std::string> all = known->args;
    all.insert(all.end(), known->defaulted.begin(), known->defaulted.end());
    hint = fmt::format("Perhaps you meant to call the function public.{}{}", name,
                       all.empty() ? std::string() : "(" + name_list(all) + ")");
  }
  return ApiError{404, "PGRST202", fmt::format("Could not find the function public.{}{} in the schema cache", name, called),
                  std::nullopt, hint};
}

bool matches(const Procedure& p, const json& args) {
  auto declared = [&](const std::string& k) {
    return std::find(p.args.begin(), p.args.end(), k) != p.args.end() ||
           std::find(p.defaulted.begin(), p.defaulted.end(), k) != p.defaulted.end();
  };
  for (auto it = args.begin(); it != args.end(); ++it)
    if (!declared(it.key())) return false;
  for (const auto& a : p.args)
    if (!args.contains(a)) return false;
  return true;
}

}  // namespace

void handle_rpc(Call& call, const std::string& name) {
  Backend& b = call.b;
  Caller caller = authenticate(b, call.req, BearerNeed::Optional);
  json args;
  if (call.req.method == "GET") {
    args = json::object();
    for (const auto& [k, v] : call.req.params)
      if (k != "apikey" && k != "limit" && k != "offset" && k != "select" && k != "order" && k != "columns" &&
          k != "on_conflict")
        args[k] = v;
  } else {
    args = parse_body(call.req.body, true);
    if (args.is_null()) args = json::object();
  }
  if (!args.is_object()) throw ApiError{400, "PGRST102", "procedure arguments must be a JSON object", std::nullopt, std::nullopt};
  std::vector<std::string> given;
  for (auto a = args.begin(); a != args.end(); ++a) given.push_back(a.key());
  auto it = b.procedures.find(name);
  if (it == b.procedures.end()) throw no_function(name, given, nullptr);
  if (!matches(it->second, args)) throw no_function(name, given, &it->second);
  RpcContext ctx{b, caller, args};
  json result = it->second.run(ctx);
  if (result.is_null()) {
    call.res.status = 204;
    return;
  }
  // Results are ranged like table reads: `limit` and `offset` take a page of
  // a set, Content-Range states it (with the total under Prefer: count=...),
  // and a page short of the whole set is partial content.
  bool count = false;
  for (size_t i = 0; i < call.req.get_header_value_count("Prefer"); ++i)
    count = count || call.req.get_header_value("Prefer", i).find("count=") != std::string::npos;
  if (!result.is_array()) {
    call.res.set_header("Content-Range", count ? "0-0/1" : "0-0/*");
    send_json(call.res, 200, result);
    return;
  }
  auto number = [&](const char* name) -> std::optional<long long> {
    if (!call.req.has_param(name)) return std::nullopt;
    json n = json::parse(call.req.get_param_value(name), nullptr, false);
    if (!n.is_number_integer() || n.get<long long>() < 0)
      throw ApiError{400, "PGRST100", fmt::format("\"{}\" must be a non-negative integer", name), std::nullopt, std::nullopt};
    return n.get<long long>();
  };
  const long long total = static_cast<long long>(result.size());
  const long long first = std::min(number("offset").value_or(0), total);
  long long limit = number("limit").value_or(total);
  // The service's row limit holds for a procedure's set as for a table read.
  if (const long long cap = b.max_rows; cap > 0) limit = std::min(limit, cap);
  json page = json::array();
  for (long long i = first; i < total && i < first + limit; ++i) page.push_back(result[static_cast<size_t>(i)]);
  const std::string of = count ? std::to_string(total) : "*";
  const long long n = static_cast<long long>(page.size());
  call.res.set_header("Content-Range", n == 0 ? "*/" + of : fmt::format("{}-{}/{}", first, first + n - 1, of));
  send_json(call.res, count && n < total ? 206 : 200, page);
}

}  // namespace localbackend
