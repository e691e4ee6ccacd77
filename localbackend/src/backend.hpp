// Internal state shared by the areas of the server (auth, REST, procedures,
// storage, functions, test control).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db.hpp"
#include "localbackend/server.hpp"
#include "schema.hpp"

namespace localbackend {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

struct Backend;

// One request on its way through the server.
struct Call {
  Backend& b;
  const httplib::Request& req;
  httplib::Response& res;
  long long cut_after = -1;  // storage downloads honour this themselves
  bool chunked = false;      // storage downloads: no Content-Length
};

// ---- answers -------------------------------------------------------------

void send_json(httplib::Response& res, int status, const std::string& body);
template <class J>
void send_json(httplib::Response& res, int status, const J& value) {
  send_json(res, status, value.dump());
}
// PostgREST-shaped error body: code, details, hint, message.
void send_pgrst_error(httplib::Response& res, int status, const std::string& code, const std::string& message,
                      const std::optional<std::string>& details = std::nullopt,
                      const std::optional<std::string>& hint = std::nullopt);

// Thrown by handlers to answer with a PostgREST-shaped error.
struct ApiError {
  int status;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
};

// Thrown by handlers to answer with a body of a service's own shape (the
// sign-in service, storage, functions, the gateway's key check).
struct ServiceError {
  int status;
  ojson body;
  std::vector<std::pair<std::string, std::string>> headers{};
};

// ---- identity ----------------------------------------------------------

enum class BearerNeed { Optional, Required };
// The service a request is for: each answers a refused token in its own way.
enum class Service { Rest, Auth, Storage, Functions };
// Checks `apikey` and the bearer token. A missing or wrong key is refused
// (401) by the gateway; a bad or expired token, and, when required, a
// missing user token, as the service documents it: the REST interface 401
// with PGRST301/PGRST303, the sign-in service 403 `bad_jwt` (401
// `no_authorization` when missing), storage 400 `InvalidJWT`, functions 401
// "Invalid JWT". Throws ApiError (REST) or ServiceError.
Caller authenticate(Backend& b, const httplib::Request& req, BearerNeed need, Service service = Service::Rest);

// An error of the sign-in service in the shape the request asked for: with
// the header X-Supabase-Api-Version 2024-01-01 `{code, message}` (the code
// a text), else `{code, error_code, msg}` (the code the status).
ServiceError auth_service_error(const httplib::Request& req, int status, const std::string& error_code,
                                const std::string& message);
// An error of the storage service: `{statusCode, error, message}`.
ServiceError storage_service_error(int status, const std::string& error, const std::string& message);

// ---- procedures and functions -----------------------------------------

struct RpcContext {
  Backend& b;
  const Caller& caller;
  const json& args;  // the JSON object of named arguments
};
// A procedure answers any JSON value (null for "no content") or throws ApiError.
using RpcHandler = std::function<json(RpcContext&)>;

// A procedure as the service declares it: its named arguments and its body.
// A call is matched by its argument names, as the reference server matches
// a function: every name given must be an argument, and every argument
// without a default must be given; anything else finds no function (404,
// PGRST202) and never reaches the body.
struct Procedure {
  std::vector<std::string> args;  // arguments every call gives
  RpcHandler run;
  std::vector<std::string> defaulted = {};  // arguments a call may leave out
};

struct FunctionContext {
  Call& call;
  const Caller& caller;
  const json& body;  // parsed JSON body (null when empty)
};
using FunctionHandler = std::function<void(FunctionContext&)>;

struct Bucket {
  std::string name;
  bool is_public = false;
  Rule write;  // who may upload and delete
  Rule read;   // who may read through authenticated addresses
};

struct Otp {
  std::string code;
  long long expires_at = 0;
  int attempts = 0;
};

struct Backend {
  Options opts;
  Schema schema;
  std::unique_ptr<Db> db;
  std::string anon_key;
  std::string secret;  // 32 bytes
  std::filesystem::path storage_root;
  std::filesystem::path uploads_root;
  std::map<std::string, Bucket> buckets;
  std::map<std::string, Procedure> procedures;
  std::map<std::string, FunctionHandler> functions;
  std::atomic<long long> max_rows{1000};  // see Options::max_rows
  // Options::access_token_ttl and Options::refresh_reuse_interval, which
  // /__test/auth-settings changes while serving.
  std::atomic<int> access_token_ttl{3600};
  std::atomic<int> refresh_reuse_interval{10};

  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::atomic<bool> running{false};
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopped = false;

  // The whole order of the last counted table reads (rest.cpp), each kept
  // while the database's version stays as it was; used under the database's
  // lock.
  struct OrderedRead {
    std::string key;
    std::string version;
    std::shared_ptr<const std::vector<std::int64_t>> rowids;
  };
  std::vector<OrderedRead> ordered_reads;

  // test control
  mutable std::mutex control_mu;
  std::map<std::string, int> counts;
  std::vector<Fault> faults;
  std::map<std::string, Otp> otps;  // by lower-cased e-mail

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// ---- helpers shared by the areas -----------------------------------------

long long now_seconds();
std::string now_timestamp();                       // same format as the timestamp columns
std::string timestamp_at(long long unix_seconds);  // same format
std::string hex_encode(const std::string& raw);
std::string random_hex(size_t bytes);
// The first `bytes` bytes (16 to 64) of the BLAKE2b digest of the text, in hex.
std::string digest_hex(const std::string& text, size_t bytes);
// A version-4-shaped UUID made of 32 hex digits (random, or a digest for a
// stable one).
std::string uuid_from_hex(std::string hex);
std::string new_uuid();
bool is_uuid(const std::string& s);
std::string lower_ascii(std::string s);
std::string trim(const std::string& s);
// Parses a JSON request body; throws ApiError 400 (PGRST102) when it is not JSON.
json parse_body(const std::string& body, bool allow_empty);
// Looks up or creates the auth user and profile for an e-mail; returns the id.
std::string ensure_user(Backend& b, const std::string& email);
Tokens issue_tokens(Backend& b, const std::string& user_id, const std::string& email, std::optional<int> ttl,
                    const std::string& family = {});
json token_reply(const Tokens& t, long long ttl);

// ---- areas ---------------------------------------------------------------

void init_auth_tables(Backend& b);
void register_auth_routes(Backend& b);           // /auth/v1/...
void handle_rest(Call& call, const std::string& table);  // /rest/v1/<table>
void handle_rpc(Call& call, const std::string& name);    // /rest/v1/rpc/<name>
void register_account_procedures(Backend& b);
// The workspace: its tables (declared before the database is opened), its
// procedures and the demo user's projects and favourites.
void add_workspace_tables(Schema& schema);
void register_workspace_procedures(Backend& b);
void seed_workspace_demo(Backend& b, const std::string& profile_id);
void declare_brand_panel_tables(Schema& schema);  // before the database is opened
void register_brand_panel_procedures(Backend& b);
// Price requests and their quotes (price_requests.cpp).
void declare_price_request_tables(Schema& schema);  // before the database is opened
void register_price_request_procedures(Backend& b);
void register_catalog_admin_procedures(Backend& b);  // register_host_model
void register_variant_procedures(Backend& b);  // variants, their models and textures, health reports and approvals
// admin_brand_list, admin_save_brand, admin_soft_delete_brand,
// admin_grant_membership, set_membership_role (administrators only).
void register_brand_registry_procedures(Backend& b);
void init_storage(Backend& b);
void register_storage_routes(Backend& b);
std::string signed_object_url(Backend& b, const std::string& bucket, const std::string& key, int ttl);
std::string signed_upload_url(Backend& b, const std::string& bucket, const std::string& key, int ttl);
bool safe_object_key(const std::string& key);
std::filesystem::path object_path(Backend& b, const std::string& bucket, const std::string& key);
void write_object(Backend& b, const std::string& bucket, const std::string& key, const std::string& bytes);
void register_core_functions(Backend& b);
void register_assistant_function(Backend& b);  // tarn-ai (tarn_ai.cpp)
void register_upload_function(Backend& b);
void register_test_routes(Backend& b);
void register_stream_test_route(Backend& b);  // /__test/stream-object
void seed_demo(Backend& b);
// One demo row as given (no rules, no transaction of its own: the caller
// holds the demo's transaction).
void insert_demo_row(Backend& b, const std::string& table, const json& row);
// Plug-ins (plugins.cpp): tables before the database is opened; the
// function get-plugin-url and the procedure record_plugin_event; the video
// thumbnail route; the demo plug-ins.
void declare_plugin_tables(Schema& schema);
void register_plugin_procedures(Backend& b);
void register_video_thumb_route(Backend& b);
void seed_demo_plugins(Backend& b, const std::string& admin_id);
// Support tickets (support_tickets.cpp): the tables before the database is
// opened; the procedure support_attach_image.
void declare_support_tables(Schema& schema);
void register_support_procedures(Backend& b);
// A ZIP archive of stored (uncompressed) entries, names in UTF-8.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files);
std::string sha256_hex(const std::string& bytes);
// One line per demo account (an address of the demo's domain): what it may
// open and what waits for it.
std::vector<std::string> demo_account_lines(Backend& b);

// Runs a handler inside the common frame: request counting, injected
// faults, ApiError and database error mapping.
void run_route(Backend& b, const httplib::Request& req, httplib::Response& res,
               const std::function<void(Call&)>& handler);

// Inserts rows as the system (no row rules); used by seeding and tests.
json system_insert(Backend& b, const std::string& table, const json& rows);

}  // namespace localbackend
