#pragma once
// The request layer of every backend call: the configuration guard, the
// request builders (base URL, `apikey`, bearer token, JSON body, headers), the
// HTTP client (libcurl, one easy handle per call, a connect and a total
// time-out on every request), the shared texts of failed calls, the
// administrator check and the identifier check.
//
// A signed-in call runs, in this order:
//   auto config = require_backend_config(state);            // stop with its text
//   auto session = ensure_fresh_session(state);             // session.hpp
//   auto req = postgrest_request("GET", *config, session->access_token, "profiles?select=*");
//   auto res = req.send();                                  // "ağ hatası: {}" on transport failure
//   if (!res->success()) return fail(format_rest_error("...", res->status, res->body));
//
// Builders take the request by value and give it back, so they chain:
//   with_json_body(with_header(postgrest_request(...), "Prefer", "return=representation"), body)
// A builder that meets an invalid URL, header name or header value marks the
// request failed; later builders pass it through and `send` reports the
// failure as a network failure, without sending anything.
#include "backend/network_failure.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

inline constexpr std::string_view kUnconfiguredText = "backend yapılandırılmamış (config.json) — çevrimdışı mod";
inline constexpr std::string_view kAdminRequiredText = "bu işlem için yönetici yetkisi gerekir";
// The words for a reply body that is not what the caller expects (the
// technical reason goes to the log: unreadable_answer).
inline constexpr std::string_view kDecodeErrorText = kGarbledAnswerWords;
// Marker that a table or procedure call was refused with status 401.
inline constexpr std::string_view kUnauthorizedMarker = " [401]";
// What a write that must change a row says when it changed none: the row is
// gone, or the backend's row rules do not let this user change it (such a
// write is not refused there; it simply reaches no row).
inline constexpr std::string_view kNoRowChangedText = "kayıt bulunamadı ya da değiştirme yetkiniz yok";

// The backend configuration, or kUnconfiguredText.
Result<BackendConfig> require_backend_config(const AppState& state);

// "404 Not Found"; a status without a standard reason phrase gives
// "599 <unknown status code>".
std::string status_text(int status);
// "{label} ({status_text})", the form of most per-area HTTP failure texts.
std::string status_error(std::string_view label, int status);

// "ağ hatası: {}" with the HTTP client's description of a transport failure.
std::string network_error_text(std::string_view description);

// How many requests of this run met the way to the server broken (a
// transport failure, the network's page or a proxy's error page in the
// server's place): what was learnt from the server before the count moved
// may be out of date once the connection is back.
std::uint64_t requests_failed_on_the_way();

struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // The whole request, from connecting to the last byte of the reply.
  std::chrono::milliseconds total{std::chrono::seconds(60)};
  // Abort a transfer that moves less than one byte per second for this
  // long. Unset: the handle's own limit (kSilentServerLimit, 15 s), after
  // which a silent server counts as unreachable. Longer for uploads whose
  // server stores before it answers, and for calls whose server may think
  // long before the first byte.
  std::optional<std::chrono::milliseconds> stall;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty when the request had a body sink
  // Reply headers in arrival order, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// status_error for a reply; when the reply was an error page (its HTML
// replaced by the words for it on receipt), ": {those words}" follows, so
// that whose page it was is said.
std::string status_error(std::string_view label, const HttpResponse& response);

// A request under construction. Build it with the functions below.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order added
  std::optional<std::string> body;
  // Streams the request body from a file instead of `body` (uploads).
  std::optional<std::filesystem::path> body_file;
  // When set: the most bytes read from `body_file` at a time.
  std::size_t body_chunk = 0;
  Timeouts timeouts;
  // Receives the reply body in pieces instead of HttpResponse::body; gives
  // false to abort the transfer (a transport failure).
  std::function<bool(std::string_view chunk)> body_sink;
  // Called while the transfer runs with (received, expected download bytes,
  // sent, expected upload bytes); gives false to abort it.
  std::function<bool(std::int64_t, std::int64_t, std::int64_t, std::int64_t)> progress;
  // Set by a builder that met an invalid URL, header name or value.
  std::optional<std::string> invalid;

  bool has_header(std::string_view name) const;

  // Sends the request on a new easy handle. What failed on the way gives
  // network_error_text of its words (network_failure.hpp): a transport
  // failure, an invalid request, and a web page (or a redirect not followed
  // to its end) answered with a success status where data was asked: the
  // network's, not the server's. The HTML of an error page with another
  // status is replaced in `body` by the words for it (kServerErrorPageWords,
  // kProxyErrorPageWords). The technical text goes to the log.
  Result<HttpResponse> send() const;
  // The same, but a failure gives the words alone.
  Result<HttpResponse> send_raw() const;
};

// A request for a full URL text (invalid when the URL does not parse as an
// http or https address).
HttpRequest http_request(std::string method, std::string url);
// Header `apikey` with the anonymous key.
HttpRequest with_apikey(HttpRequest req, std::string_view anon_key);
// Header `Authorization: Bearer {token}`. The token never appears in an
// error text or a log line.
HttpRequest with_bearer(HttpRequest req, std::string_view access_token);
// The value as compact JSON text; `Content-Type: application/json` unless a
// Content-Type header is present already.
HttpRequest with_json_body(HttpRequest req, const OJson& value);
HttpRequest with_json_body(HttpRequest req, const Json& value);
// One more header. Names must be HTTP tokens; values may not hold bytes
// below 32 (other than tab) or 127.
HttpRequest with_header(HttpRequest req, std::string_view name, std::string_view value);
HttpRequest with_timeouts(HttpRequest req, Timeouts timeouts);
// "{base}/rest/v1/{path}" (path with its query) with `apikey` and the bearer
// token.
HttpRequest postgrest_request(std::string method, const BackendConfig& config, std::string_view access_token,
                              std::string_view path);
// POST "{base}/rest/v1/rpc/{name}" with `apikey`, the bearer token and the
// named arguments as JSON body.
HttpRequest rpc_request(const BackendConfig& config, std::string_view access_token, std::string_view name,
                        const OJson& args);
// "{base}{path}" with `apikey` only: the calls made without a session
// (authentication).
HttpRequest anon_request(std::string method, const BackendConfig& config, std::string_view path);
// "{base}/functions/v1/{name}" with `apikey` and the bearer token.
HttpRequest function_request(const BackendConfig& config, std::string_view access_token, std::string_view name);

// Parses a reply body as a generic JSON value (objects with their members in
// ascending key order); a body that is not JSON gives kDecodeErrorText, and
// the log the JSON reader's text.
Result<OJson> response_json_value(const HttpResponse& response);
// The body as a generic JSON value the way pass-through readers take it: an
// empty or all-blank body gives null; text that is not JSON gives
// kDecodeErrorText, and the log the JSON reader's text.
Result<OJson> parse_json_body(std::string_view body);

// The reply of a call whose answer is passed on as JSON: a 2xx body (invalid
// UTF-8 replaced by U+FFFD) as parse_json_body reads it; any other status
// "{label} ({status}): {detail}" with the `message` of a JSON object body or
// else the whole body text. No " [401]" marker.
Result<OJson> read_json_reply(std::string_view label, const HttpResponse& response);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without white space (Unicode White_Space) at either end.
std::string trim_whitespace(std::string_view text);

// The detail of a refused call: the `message` string of a JSON object body,
// else the body text (trimmed of white space at both ends when `trim`).
std::string error_detail(std::string_view body, bool trim);

// The shared text of a failed table or procedure call:
// "{label} ({status}): {detail}", plus " [401]" on status 401, or the
// migration hint when the `collections` table is missing.
std::string format_rest_error(std::string_view label, int status, std::string_view body);
inline std::string format_rest_error(std::string_view label, const HttpResponse& response) {
  return format_rest_error(label, response.status, response.body);
}
bool has_unauthorized_marker(std::string_view error_text);

// Whether a refused call's answer says that the access token itself was
// refused, in the form of the service that answered: status 401 (tables,
// procedures, functions), the sign-in service's `bad_jwt` or
// `session_not_found` (403), storage's `InvalidJWT` (400).
bool token_refused(const HttpResponse& response);

// `Prefer: return=representation`: a table write answers the rows it wrote.
HttpRequest with_rows_back(HttpRequest req);
// The rows of a write sent with_rows_back that must change a row: the JSON
// array when it holds at least one row, else "{label}: {kNoRowChangedText}";
// a body that is not a JSON array gives kDecodeErrorText.
Result<OJson> changed_rows(std::string_view label, const HttpResponse& response);

// Passes when the platform role is exactly "admin"; else kAdminRequiredText.
Result<void> require_admin(AppState& state);

// A hyphenated UUID: 36 bytes, '-' at 8, 13, 18 and 23, hex digits elsewhere.
bool is_uuid(std::string_view text);

}  // namespace tarn
