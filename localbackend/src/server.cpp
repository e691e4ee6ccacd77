#include <sodium.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "backend.hpp"
#include "demo_sample.hpp"
#include "jwt.hpp"
#include "rest.hpp"

namespace localbackend {

namespace fs = std::filesystem;

// ---- small helpers -------------------------------------------------------

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {
// Expects millis in 0..999. format_time(0, 5) gives 1970-01-01T00:00:00.005+00:00; the fixed width
// makes text order match time order.
std::string format_time(long long secs, int millis) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // UTC, as the fixed +00:00 suffix promises. The reentrant call fills a local tm, so request
  // threads do not share gmtime's static buffer.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}
}  // namespace

// Splits one clock reading, so seconds and milliseconds belong together: 1700000000123 becomes
// 1700000000 and 123, giving 2023-11-14T22:13:20.123+00:00. Two calls within a millisecond return
// equal text, unlike the strictly rising stamps of kNowSql.
std::string now_timestamp() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return format_time(ms / 1000, static_cast<int>(ms % 1000));
}

std::string timestamp_at(long long unix_seconds) { return format_time(unix_seconds, 0); }

namespace {
// "Thu, 17 Dec 2026 22:24:31 GMT": an HTTP date of now, whole seconds.
std::string http_date_now() {
  const std::time_t t = static_cast<std::time_t>(now_seconds());
  std::tm tm{};
  gmtime_r(&t, &tm);
  // HTTP dates need English names; strftime would take them from the process locale. tm_wday
  // counts from Sunday as 0, tm_mon from January as 0.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
}  // namespace

std::string hex_encode(const std::string& raw) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps c >> 4 within 0..15; a negative char would index outside the digits.
  // Byte 0xAB gives "ab".
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The result has two digits per byte, so random_hex(16) is 32 characters long. libsodium must be
// initialised first, which the constructor does before it loads the keys.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return hex_encode(raw);
}

// Unkeyed BLAKE2b. The requested length must lie within libsodium's 16 to 64 bytes and is part of
// the hash itself, so a shorter digest is not a prefix of a longer one.
std::string digest_hex(const std::string& text, size_t bytes) {
  std::string out(bytes, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return hex_encode(out);
}

// Needs 32 hex digits. The same digits give the same UUID, so a digest can serve as a stable id;
// digits 12 and 16 are overwritten to mark version 4 and the RFC variant.
std::string uuid_from_hex(std::string h) {
  h[12] = '4';
  // Maps the digit's character code to one of four allowed variant digits: 'f' is 102, 102 % 4 is
  // 2, so it becomes 'a'.
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

std::string new_uuid() { return uuid_from_hex(random_hex(16)); }

// Checks the form alone: any version and either letter case pass, braces or missing dashes do not.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// Leaves bytes outside A-Z alone, so UTF-8 sequences stay intact whatever the locale.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to keep; substr with npos would throw.
  if (a == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(a, e - a + 1);
}

json parse_body(const std::string& body, bool allow_empty) {
  if (trim(body).empty()) {
    // An empty body becomes JSON null, not an empty object.
    if (allow_empty) return json();
    throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
  }
  // With exceptions switched off, broken input comes back as a discarded value. It is then
  // answered as PGRST102 rather than the 22P02 that run_route gives for a json exception.
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded()) throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
  return v;
}

// The gzip form of a reply body.
static std::optional<std::string> gzip(std::string_view data) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound covers the worst case, so one deflate call with Z_FINISH can take the whole input
  // without a loop.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Another code means the stream did not finish; the caller then sends the body uncompressed.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

void send_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

void send_pgrst_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                      const std::optional<std::string>& details, const std::optional<std::string>& hint) {
  // Absent details and hint are sent as null, so clients find the same four fields in each error.
  ojson body;
  body["code"] = code;
  body["details"] = details ? ojson(*details) : ojson(nullptr);
  body["hint"] = hint ? ojson(*hint) : ojson(nullptr);
  body["message"] = message;
  send_json(res, status, body);
}

// ---- identity ----------------------------------------------------------

namespace {

// Why a presented token was refused.
enum class TokenFault { Missing, Expired, Malformed, BadSignature, Invalid };

// Counts dots plus one: "a.b" has 2 parts, and text without a dot, even empty, has 1.
size_t jwt_parts(const std::string& token) { return static_cast<size_t>(std::count(token.begin(), token.end(), '.')) + 1; }

// The refusal of a token, in the answer of the service that was asked.
[[noreturn]] void refuse_token(const httplib::Request& req, Service service, TokenFault fault, const std::string& token) {
  switch (service) {
    case Service::Rest: {
      if (fault == TokenFault::Expired)
        throw ServiceError{401,
                           ojson{{"code", "PGRST303"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}},
                           {{"WWW-Authenticate", R"(Bearer error="invalid_token", error_description="JWT expired")"}}};
      // Stays in place for Invalid and for a malformed token that does have three parts. "a.b"
      // gives "Expected 3 parts in JWT; got 2".
      std::string message = "JWT could not be decoded";
      if (fault == TokenFault::Missing) message = "Sign-in required: no user token in the Authorization header";
      if (fault == TokenFault::Malformed && jwt_parts(token) != 3)
        message = fmt::format("Expected 3 parts in JWT; got {}", jwt_parts(token));
      if (fault == TokenFault::BadSignature) message = "JWSError JWSInvalidSignature";
      throw ServiceError{401, ojson{{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", message}},
                         {{"WWW-Authenticate", fmt::format(R"(Bearer error="invalid_token", error_description="{}")", message)}}};
    }
    case Service::Auth: {
      // A missing token answers 401, whereas one that was presented and refused answers 403.
      if (fault == TokenFault::Missing)
        throw auth_service_error(req, 401, "no_authorization", "This endpoint requires a valid Bearer token");
      std::string why = "token is malformed: token contains an invalid number of segments";
      if (fault == TokenFault::Expired) why = "token has invalid claims: token is expired";
      if (fault == TokenFault::BadSignature) why = "token signature is invalid: signature is invalid";
      if (fault == TokenFault::Invalid) why = "token has invalid claims";
      throw auth_service_error(req, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + why);
    }
    case Service::Storage: {
      // Malformed and Invalid share this text; the status is 400 for every fault here.
      std::string message = "jwt malformed";
      if (fault == TokenFault::Missing) message = "jwt must be provided";
      if (fault == TokenFault::Expired) message = "jwt expired";
      if (fault == TokenFault::BadSignature) message = "invalid signature";
      throw storage_service_error(400, "InvalidJWT", message);
    }
    case Service::Functions:
      throw ServiceError{401, ojson{{"code", 401},
                                    {"message", fault == TokenFault::Missing ? "Missing authorization header" : "Invalid JWT"}}};
  }
  // Each case above throws. This line keeps the noreturn promise for a value outside the enum.
  throw std::logic_error("unknown service");
}

}  // namespace

ServiceError storage_service_error(int status, const std::string& error, const std::string& message) {
  // The body repeats the HTTP status as a string, so 400 appears as "400".
  return ServiceError{status, ojson{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}};
}

// Two checks in turn: the API key, which every caller must send, then the bearer token, which
// decides who the caller is. Without a user token the result is an anonymous Caller, unless need
// is Required.
Caller authenticate(Backend& b, const httplib::Request& req, BearerNeed need, Service service) {
  std::string key = req.get_header_value("apikey");
  if (key.empty() && req.has_param("apikey")) key = req.get_param_value("apikey");
  if (key.empty())
    throw ServiceError{401, ojson{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}}};
  // sodium_memcmp compares equal lengths in constant time, so the length test has to come first.
  if (key.size() != b.anon_key.size() || sodium_memcmp(key.data(), b.anon_key.data(), key.size()) != 0)
    throw ServiceError{401, ojson{{"message", "Invalid API key"}, {"hint", "Double check your anonymous key."}}};

  Caller c;
  std::string auth = req.get_header_value("Authorization");
  std::string token;
  if (!auth.empty()) {
    // Just these two spellings are accepted; both are seven characters long, which the substr
    // below relies on. For another scheme the whole header is passed on as the token.
    if (auth.rfind("Bearer ", 0) != 0 && auth.rfind("bearer ", 0) != 0)
      refuse_token(req, service, TokenFault::Malformed, auth);
    token = trim(auth.substr(7));
  }
  // Clients that are not signed in may send the anon key as bearer too. It counts as no user token
  // instead of going on to fail the role check.
  if (token.empty() || token == b.anon_key) {
    if (need == BearerNeed::Required) refuse_token(req, service, TokenFault::Missing, token);
    return c;
  }
  JwtResult r = jwt_verify(token, b.secret, now_seconds());
  if (r.status == JwtStatus::Expired) refuse_token(req, service, TokenFault::Expired, token);
  if (r.status == JwtStatus::BadSignature) refuse_token(req, service, TokenFault::BadSignature, token);
  if (r.status != JwtStatus::Ok) refuse_token(req, service, TokenFault::Malformed, token);
  // A valid signature is not enough: the anon key is signed with the same secret but carries the
  // role "anon".
  if (r.claims.value("role", "") != "authenticated" || !r.claims.contains("sub") || !r.claims["sub"].is_string())
    refuse_token(req, service, TokenFault::Invalid, token);
  std::string sub = r.claims["sub"];
  // The account is looked up on each request, so a token whose user row is gone is refused
  // although it has not expired. The left join keeps users without a profile; their role is empty,
  // hence not admin.
  auto user = b.db->query_one(
      "SELECT u.email, COALESCE(p.role, '') FROM auth_users u LEFT JOIN profiles p ON p.id = u.id WHERE u.id = ?",
      {sub});
  if (!user) refuse_token(req, service, TokenFault::Invalid, token);
  c.signed_in = true;
  c.user_id = sub;
  c.email = value_text((*user)[0]);
  // The role comes from the database and not from the token, so a change made by set_role applies
  // to tokens already issued.
  c.admin = value_text((*user)[1]) == "admin";
  return c;
}

// ---- the common frame of every route ---------------------------------------

namespace {

bool fault_matches(const Fault& f, const httplib::Request& req) {
  if (!f.method.empty() && f.method != req.method) return false;
  if (!f.path.empty() && f.path.back() == '*') return req.path.rfind(f.path.substr(0, f.path.size() - 1), 0) == 0;
  return f.path == req.path;
}

void cut_string_body(httplib::Response& res, long long keep) {
  // The provider runs after this function has returned, so the body is kept alive through shared
  // ownership.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  // Response headers form a multimap and set_content_provider adds its own Content-Type; the old
  // entry would remain as a duplicate.
  res.headers.erase("Content-Type");
  const size_t limit = static_cast<size_t>(keep);
  // Announces the full length but breaks off after limit bytes. With a body of 100 and limit 40,
  // the first call writes 40 and returns false, so the client gets 40 of 100 promised bytes. A
  // limit at or above the size sends everything.
  res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                           [body, limit](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= limit) return false;
                             size_t n = std::min(length, limit - offset);
                             sink.write(body->data() + offset, n);
                             return offset + n < limit || limit >= body->size();
                           });
}

}  // namespace

void run_route(Backend& b, const httplib::Request& req, httplib::Response& res,
               const std::function<void(Call&)>& handler) {
  std::optional<Fault> hit;
  {
    // The lock covers just the bookkeeping; delays and the handler run without it, so one slow
    // request does not hold up others.
    std::lock_guard lock(b.control_mu);
    // The key looks like "GET /rest/v1/products"; the path has no query string, so calls with
    // different filters add up under one key.
    b.counts[req.method + " " + req.path]++;
    for (auto it = b.faults.begin(); it != b.faults.end(); ++it) {
      if (it->count > 0 && fault_matches(*it, req)) {
        // Copied before the erase below, which invalidates the iterator. At most one fault applies
        // per request, the earliest added that matches; a count of 2 serves two requests.
        hit = *it;
        if (--it->count == 0) b.faults.erase(it);
        break;
      }
    }
  }
  if (hit && hit->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delay_ms));
  // The handler does not run, so nothing is written; cut_after and answer_delay_ms have no effect
  // on this path.
  if (hit && hit->status > 0) {
    res.status = hit->status;
    res.set_content(hit->body.empty() ? R"({"message":"injected failure"})" : hit->body, "application/json");
    for (const auto& [name, value] : hit->headers) res.set_header(name, value);
    return;
  }
  Call call{b, req, res, hit ? hit->cut_after : -1, hit ? hit->chunked : false};
  // The json handler must stand before std::exception, its base class, or broken input would be
  // answered as a 500.
  try {
    handler(call);
  } catch (const ApiError& e) {
    send_pgrst_error(res, e.status, e.code, e.message, e.details, e.hint);
  } catch (const ServiceError& e) {
    send_json(res, e.status, e.body);
    for (const auto& [name, value] : e.headers) res.set_header(name, value);
  } catch (const DbError& e) {
    ApiError a = database_error(b, e);
    send_pgrst_error(res, a.status, a.code, a.message, a.details, a.hint);
  } catch (const json::exception& e) {
    send_pgrst_error(res, 400, "22P02", "invalid input", e.what());
  } catch (const std::exception& e) {
    send_pgrst_error(res, 500, "XX000", "internal error", e.what());
  }
  // Placed after the catch blocks so that error replies are cut as well. A reply that already
  // streams through its own provider is left as it is.
  if (call.cut_after >= 0 && !res.content_provider_) cut_string_body(res, call.cut_after);
  // The route has acted; its answer is slow to leave.
  if (hit && hit->answer_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->answer_delay_ms));
}

// ---- server ------------------------------------------------------------

struct Server::Impl {
  Backend b;
};

namespace {

void load_or_create_keys(Backend& b) {
  fs::path file = b.opts.data_dir / "keys.json";
  if (fs::exists(file)) {
    std::ifstream in(file);
    json k = json::parse(in, nullptr, false);
    // On a mutable json object, operator[] inserts null for an absent key, so a missing entry
    // fails is_string and ends in the error below.
    if (k.is_object() && k["anon_key"].is_string() && k["secret"].is_string()) {
      std::string hex = k["secret"];
      std::string raw;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      // The secret is 32 bytes, stored as 64 hex digits.
      if (raw.size() == 32) {
        b.secret = raw;
        b.anon_key = k["anon_key"];
        return;
      }
    }
    // Stops instead of making new keys: with another secret, tokens issued earlier would no longer
    // verify.
    throw std::runtime_error("keys.json in the data folder is damaged: " + file.string());
  }
  std::string hex = random_hex(32);
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  b.secret = raw;
  long long now = now_seconds();
  // The anon key is itself a JWT signed with the new secret, so b.secret must be set first. It
  // expires after ten years of 365 days, 315360000 seconds.
  b.anon_key = jwt_sign(json{{"iss", "localbackend"}, {"ref", random_hex(10)}, {"role", "anon"}, {"iat", now},
                             {"exp", now + 10LL * 365 * 24 * 3600}},
                        b.secret);
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json{{"anon_key", b.anon_key}, {"secret", hex}}.dump(2);
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  ::chmod(tmp.c_str(), 0600);
  // The name keys.json appears in one step. If the process ends before this, just the .tmp file is
  // left and the next start makes new keys.
  fs::rename(tmp, file);
}

void register_rest_routes(Backend& b) {
  auto rpc = [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) { handle_rpc(call, call.req.matches[1]); });
  };
  b.http.Post(R"(/rest/v1/rpc/([^/]+))", rpc);
  b.http.Get(R"(/rest/v1/rpc/([^/]+))", rpc);
  auto table = [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) { handle_rest(call, call.req.matches[1]); });
  };
  // The pattern allows no further slash, so it cannot take the /rest/v1/rpc/ paths.
  b.http.Get(R"(/rest/v1/([^/]+))", table);
  b.http.Post(R"(/rest/v1/([^/]+))", table);
  b.http.Patch(R"(/rest/v1/([^/]+))", table);
  b.http.Delete(R"(/rest/v1/([^/]+))", table);
  auto fn = [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      std::string name = call.req.matches[1];
      // The lookup precedes authentication, so an unknown function name answers 404 even without
      // an API key.
      auto it = call.b.functions.find(name);
      if (it == call.b.functions.end()) {
        send_json(call.res, 404, json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
        return;
      }
      // Anonymous callers get through with the API key alone; a function that needs a user has to
      // check caller.signed_in.
      Caller caller = authenticate(call.b, call.req, BearerNeed::Optional, Service::Functions);
      json body = parse_body(call.req.body, true);
      FunctionContext ctx{call, caller, body};
      it->second(ctx);
    });
  };
  b.http.Post(R"(/functions/v1/([^/]+))", fn);
  b.http.Get(R"(/functions/v1/([^/]+))", fn);
  // Goes through run_route too, so unmatched requests are counted and can be given faults.
  auto unknown = [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [](Call& call) {
      send_json(call.res, 404, json{{"message", "no route for " + call.req.method + " " + call.req.path}});
    });
  };
  b.http.Get(".*", unknown);
  b.http.Post(".*", unknown);
  b.http.Put(".*", unknown);
  b.http.Patch(".*", unknown);
  b.http.Delete(".*", unknown);
}

}  // namespace

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  // Must precede load_or_create_keys, which draws random bytes. A result of 1 means already
  // initialised and is fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  Backend& b = impl_->b;
  b.opts = std::move(options);
  // Kept apart from opts because set_max_rows and set_refresh_reuse_interval change the live
  // values later.
  b.max_rows = b.opts.max_rows;
  b.refresh_reuse_interval = b.opts.refresh_reuse_interval;
  b.access_token_ttl = b.opts.access_token_ttl;
  if (b.opts.data_dir.empty()) throw std::runtime_error("a data folder is required");
  fs::create_directories(b.opts.data_dir);
  load_or_create_keys(b);
  // Every table must be declared before ddl() runs below, or it would not be created.
  add_workspace_tables(b.schema);
  declare_brand_panel_tables(b.schema);
  declare_plugin_tables(b.schema);
  declare_support_tables(b.schema);
  declare_price_request_tables(b.schema);
  b.db = std::make_unique<Db>((b.opts.data_dir / "backend.sqlite3").string());
  // Creates missing tables but leaves existing ones as they are; the next call adds their new
  // columns, and triggers come last because they may name those columns.
  b.db->exec(b.schema.ddl());
  b.schema.add_missing_columns(*b.db);
  b.schema.install_after_write(*b.db);
  register_sql_functions(*b.db);
  init_auth_tables(b);
  init_storage(b);
  register_account_procedures(b);
  register_workspace_procedures(b);
  register_brand_panel_procedures(b);
  register_catalog_admin_procedures(b);
  register_variant_procedures(b);
  register_brand_registry_procedures(b);
  register_core_functions(b);
  register_assistant_function(b);
  register_upload_function(b);
  register_plugin_procedures(b);
  register_support_procedures(b);
  register_price_request_procedures(b);
  // Current legal texts; the sign-in screens accept these versions.
  b.db->execute(
      "INSERT OR IGNORE INTO legal_documents (kind, version, title) VALUES "
      "('kvkk', '2026-09-21', 'KVKK Aydınlatma Metni'), ('privacy', '2026-09-21', 'Gizlilik ve Kullanım Politikası')");
  // Runs after install_after_write, so the seeded rows pass through the triggers like any other
  // write.
  if (b.opts.seed_demo) {
    seed_demo(b);
    write_demo_sample_package(b.opts.data_dir);
  }

  // Ranges are answered by the storage routes themselves (see storage.cpp);
  // the library must not apply them a second time.
  b.http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers compressed when the caller asks for gzip, as the hosted service
  // does (the library itself would also offer brotli at its slowest level).
  // Every answer carries the standard Date header of the server's time, as
  // the web server in front of the hosted service sends it.
  b.http.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.has_header("Date")) res.set_header("Date", http_date_now());
    // Bodies sent by a provider, cut ones included, leave res.body empty and so stay uncompressed.
    if (res.body.size() < 1024 || res.has_header("Content-Encoding")) return;
    if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) return;
    const std::string type = res.get_header_value("Content-Type");
    if (!type.starts_with("application/json") && !type.starts_with("text/")) return;
    auto packed = gzip(res.body);
    if (!packed) return;
    res.body = std::move(*packed);
    // set_header appends, so the length of the uncompressed body has to go first or two lengths
    // would be sent.
    res.headers.erase("Content-Length");
    res.set_header("Content-Length", std::to_string(res.body.size()));
    res.set_header("Content-Encoding", "gzip");
    // Tells caches to keep the gzip and plain forms apart.
    res.set_header("Vary", "Accept-Encoding");
    // With a parameter the library leaves the type alone (it would compress
    // the bare JSON type once more).
    if (type.find(';') == std::string::npos) {
      res.headers.erase("Content-Type");
      res.set_header("Content-Type", type + "; charset=utf-8");
    }
  });
  // A connection waits 5 s for its next request (a client on a busy machine
  // may take more than a second between connecting and sending), and a
  // request under way may pause up to a minute between reads.
  b.http.set_keep_alive_timeout(5);
  b.http.set_read_timeout(60, 0);
  register_test_routes(b);
  register_stream_test_route(b);
  register_auth_routes(b);
  register_storage_routes(b);
  register_video_thumb_route(b);
  // Must stay last: the library takes the first pattern that matches, and the ".*" routes added
  // here would hide any GET, POST, PUT, PATCH or DELETE route registered later.
  register_rest_routes(b);
}

// The listening thread refers to the Backend, so it must be joined before impl_ is destroyed.
Server::~Server() { stop(); }

void Server::start() {
  Backend& b = impl_->b;
  if (b.running) return;
  // Port 0 lets the system choose a free port. Binding happens here rather than in the thread, so
  // the port is known and a failure reaches the caller as an exception.
  int port = b.opts.port == 0 ? b.http.bind_to_any_port("127.0.0.1") : b.opts.port;
  if (b.opts.port != 0 && !b.http.bind_to_port("127.0.0.1", b.opts.port)) port = -1;
  if (port <= 0) throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}", b.opts.port));
  b.port = port;
  b.running = true;
  {
    std::lock_guard lock(b.stop_mu);
    // Clears the flag of an earlier stop, so wait() blocks again after a restart.
    b.stopped = false;
  }
  // The loop below holds the caller until the listener runs, so requests can be sent as soon as
  // start() returns.
  b.thread = std::thread([&b] { b.http.listen_after_bind(); });
  while (!b.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
  Backend& b = impl_->b;
  // The exchange lets one of several callers do the stop and join; later calls skip it.
  if (b.running.exchange(false)) {
    b.http.stop();
    if (b.thread.joinable()) b.thread.join();
  }
  std::lock_guard lock(b.stop_mu);
  // Set even if the server was not running, so a pending wait() is released in that case too.
  b.stopped = true;
  b.stop_cv.notify_all();
}

void Server::wait() {
  Backend& b = impl_->b;
  std::unique_lock lock(b.stop_mu);
  // The predicate handles spurious wake-ups and a stop that came before the wait.
  b.stop_cv.wait(lock, [&] { return b.stopped; });
}

std::string Server::base_url() const { return impl_->b.base_url(); }
int Server::port() const { return impl_->b.port; }
std::string Server::anon_key() const { return impl_->b.anon_key; }

std::vector<std::string> Server::demo_accounts() const { return demo_account_lines(impl_->b); }

std::optional<std::string> Server::last_code(const std::string& email) const {
  std::lock_guard lock(impl_->b.control_mu);
  auto it = impl_->b.otps.find(lower_ascii(trim(email)));
  if (it == impl_->b.otps.end()) return std::nullopt;
  return it->second.code;
}

// Issues tokens directly, without a code being sent or entered.
Tokens Server::sign_in(const std::string& email, std::optional<int> ttl_seconds) {
  std::string id = ensure_user(impl_->b, email);
  return issue_tokens(impl_->b, id, lower_ascii(trim(email)), ttl_seconds);
}

void Server::set_role(const std::string& email, const std::string& role) {
  std::string id = ensure_user(impl_->b, email);
  // Changes an existing profile row; without one the update affects nothing.
  impl_->b.db->execute("UPDATE profiles SET role = ? WHERE id = ?", {role, id});
}

void Server::set_max_rows(long long rows) { impl_->b.max_rows = rows; }
void Server::set_refresh_reuse_interval(int seconds) { impl_->b.refresh_reuse_interval = seconds; }

void Server::add_fault(const Fault& f) {
  std::lock_guard lock(impl_->b.control_mu);
  // Appended at the end, so faults that match the same request are used up in the order they were
  // added.
  impl_->b.faults.push_back(f);
}

void Server::clear_faults() {
  std::lock_guard lock(impl_->b.control_mu);
  impl_->b.faults.clear();
}

std::map<std::string, int> Server::request_counts() const {
  std::lock_guard lock(impl_->b.control_mu);
  // Returns a copy made under the lock; later requests do not change it.
  return impl_->b.counts;
}

void Server::reset_request_counts() {
  std::lock_guard lock(impl_->b.control_mu);
  impl_->b.counts.clear();
}

}  // namespace localbackend
