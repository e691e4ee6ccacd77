#include "backend/backend.hpp"

#include "backend/curl_handle.hpp"
#include "backend/server_clock.hpp"
#include "backend/network_failure.hpp"
#include "core/ascii_text.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace tarn {

Result<BackendConfig> require_backend_config(const AppState& state) {
  if (!state.backend) return fail(std::string(kUnconfiguredText));
  return *state.backend;
}

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// Length of the White_Space character at the start (or, with `back`, at the
// end) of `s`; 0 when there is none.
std::size_t space_len(std::string_view s, bool back) {
  static constexpr std::string_view kSpaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
      "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto sp : kSpaces)
    if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  return 0;
}

std::string_view trim_view(std::string_view s) {
  while (std::size_t n = space_len(s, false)) s.remove_prefix(n);
  while (std::size_t n = space_len(s, true)) s.remove_suffix(n);
  return s;
}

bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(static_cast<char>(c))) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}


// The largest reply body kept in memory (a catalogue page is a few MB).
constexpr std::size_t kMaxReplyBytes = 256u << 20;

struct Transfer {
  const HttpRequest& req;
  HttpResponse res;
  // request body
  std::string_view body;
  std::size_t body_offset = 0;
  std::FILE* body_file = nullptr;
  bool sink_refused = false;
  bool too_large = false;
  // The status line of a reply has come (a failure after it cut the reply).
  bool reply_began = false;
  // Whether the reply streamed into the sink has been looked at, and found
  // a web page: then none of it reached the sink.
  bool sink_began = false;
  bool web_page = false;
  CURL* handle = nullptr;
};

// Whether the reply whose body begins now is a web page with a success
// status, which no caller's sink is to receive.
bool streamed_web_page(const Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299 && is_html_reply(t.res.header("content-type"), {});
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->req.body_sink) {
    if (!t->sink_began) {
      t->sink_began = true;
      t->web_page = streamed_web_page(*t);
    }
    if (t->web_page) return 0;
    if (!t->req.body_sink(std::string_view(data, len))) {
      t->sink_refused = true;
      return 0;
    }
    return len;
  }
  // A reply kept in memory has a bound (a compressed one may unpack to
  // far more than came over the wire).
  if (t->res.body.size() + len > kMaxReplyBytes) {
    t->too_large = true;
    return 0;
  }
  t->res.body.append(data, len);
  return len;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t room = size * n;
  if (t->body_file) {
    if (t->req.body_chunk) room = std::min(room, t->req.body_chunk);
    std::size_t got = std::fread(buffer, 1, room, t->body_file);
    if (got == 0 && std::ferror(t->body_file)) return CURL_READFUNC_ABORT;
    return got;
  }
  std::size_t left = t->body.size() - t->body_offset;
  std::size_t take = std::min(left, room);
  std::copy_n(t->body.data() + t->body_offset, take, buffer);
  t->body_offset += take;
  return take;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect or an interim 1xx): start afresh.
    t->res.headers.clear();
    t->reply_began = true;
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->res.headers.emplace_back(ascii_lower(trim_view(line.substr(0, colon))),
                                std::string(trim_view(line.substr(colon + 1))));
  }
  return len;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (transfers_cancelled()) return 1;
  if (t->req.progress && !t->req.progress(dlnow, dltotal, ulnow, ultotal)) return 1;
  return 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string describe(CURLcode code, const char* errbuf) {
  std::string what = curl_easy_strerror(code);
  if (errbuf && *errbuf) {
    std::string detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (detail != what) what += ": " + detail;
  }
  return what;
}

}  // namespace

std::string status_text(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string status_error(std::string_view label, int status) {
  return fmt::format("{} ({})", label, status_text(status));
}

std::string status_error(std::string_view label, const HttpResponse& response) {
  std::string text = status_error(label, response.status);
  if (is_network_failure_words(response.body)) text += fmt::format(": {}", response.body);
  return text;
}

std::string network_error_text(std::string_view description) { return fmt::format("ağ hatası: {}", description); }

namespace {

std::atomic<std::uint64_t> failed_on_the_way{0};

}  // namespace

std::uint64_t requests_failed_on_the_way() { return failed_on_the_way.load(); }

namespace {

// A request that a builder found invalid is never sent; the log keeps which
// part was refused.
constexpr std::string_view kInvalidRequestText = "istek hazırlanamadı (geçersiz adres ya da başlık)";

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); });
}

Result<HttpResponse> HttpRequest::send() const {
  auto r = send_raw();
  if (!r) return fail(network_error_text(r.error()));
  return r;
}

std::optional<UtcTime> parse_http_date(std::string_view s) {
  // "Www, DD Mon YYYY HH:MM:SS GMT"
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  auto number = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
             second = number(23, 2);
  if (!month || !day || !year || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(month), std::chrono::day(unsigned(*day))};
  if (!date.ok()) return std::nullopt;
  return UtcTime(sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second));
}

namespace {

// "https://host:port" of a URL, in lower case.
std::string url_origin(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", scheme + 3);
  return ascii_lower(url.substr(0, end));
}

// The servers' clock leads learnt from their answers, by origin (a few: the
// service and the hosts it sends the program to).
struct ClockLeads {
  std::mutex mutex;
  std::map<std::string, std::int64_t, std::less<>> by_origin;
};
ClockLeads& clock_leads() {
  static ClockLeads leads;
  return leads;
}
constexpr std::size_t kMaxClockLeads = 32;

void note_server_clock(std::string_view url, const HttpResponse& res) {
  const auto header = res.header("date");
  const auto date = header ? parse_http_date(*header) : std::nullopt;
  if (!date) return;
  const auto lead = std::chrono::duration_cast<std::chrono::milliseconds>(*date - utc_now()).count();
  auto& leads = clock_leads();
  std::lock_guard hold(leads.mutex);
  std::string origin = url_origin(url);
  if (!leads.by_origin.contains(origin) && leads.by_origin.size() >= kMaxClockLeads) leads.by_origin.clear();
  leads.by_origin[std::move(origin)] = lead;
}

}  // namespace

std::optional<std::int64_t> server_clock_lead_ms(std::string_view url) {
  auto& leads = clock_leads();
  std::lock_guard hold(leads.mutex);
  const auto found = leads.by_origin.find(url_origin(url));
  if (found == leads.by_origin.end()) return std::nullopt;
  return found->second;
}

Result<HttpResponse> HttpRequest::send_raw() const {
  if (invalid) {
    log_error(fmt::format("istek gönderilmedi: {} {}: {}", method, loggable_url(url), *invalid));
    return fail(std::string(kInvalidRequestText));
  }
  if (transfers_cancelled()) return fail(std::string(kTransfersCancelledText));
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle curl = new_curl_handle(url, errbuf, 10L, timeouts.connect);
  if (!curl) {
    log_error(fmt::format("istek gönderilmedi: {} {}: libcurl tutamacı oluşturulamadı", method, loggable_url(url)));
    return fail(std::string(kInvalidRequestText));
  }
  CURL* h = curl.get();
  Transfer t{*this, {}, {}, 0, nullptr, false};
  t.handle = h;
  std::unique_ptr<std::FILE, FileCloser> file;

  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  if (timeouts.stall) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(timeouts.stall->count() / 1000)));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // A proxy's answer to the tunnel request is no part of the reply.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Replies may come compressed (a catalogue page shrinks several times);
  // libcurl unpacks them.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [name, value] : headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" pause before bodies, and no form content type
  // made up by the client.
  add("Expect:");
  if (!has_header("Content-Type")) add("Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const bool has_body = body.has_value() || body_file.has_value();
  if (has_body) {
    curl_off_t size = 0;
    if (body_file) {
      file.reset(std::fopen(body_file->c_str(), "rb"));
      if (!file) return fail(file_error_text(errno, *body_file));
      std::error_code ec;
      auto n = std::filesystem::file_size(*body_file, ec);
      if (ec) return fail(file_error_text(ec.value(), *body_file));
      size = static_cast<curl_off_t>(n);
      t.body_file = file.get();
    } else {
      t.body = *body;
      size = static_cast<curl_off_t>(body->size());
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode code = curl_easy_perform(h);
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  const auto page_text = [&](NetworkFailure kind, long status) {
    log_error(fmt::format("sunucu yerine sayfa geldi: {} {} → {} ({}, {} bayt, {} yönlendirme){}", method,
                          loggable_url(url), status, t.res.header("content-type").value_or("içerik türü yok"),
                          t.res.body.size(), redirects, kind == NetworkFailure::proxy_error_page ? ", ara sunucudan" : ""));
    return std::string(network_failure_words(kind));
  };
  if (code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK && transfers_cancelled()) return fail(std::string(kTransfersCancelledText));
    if (!t.sink_refused && !t.too_large) ++failed_on_the_way;
    if (t.web_page) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      return fail(page_text(NetworkFailure::web_page, status));
    }
    if (t.sink_refused) return fail(std::string("sunucunun yanıtı saklanamadı"));
    if (t.too_large) return fail(fmt::format("sunucunun yanıtı {} MB sınırını aşıyor", kMaxReplyBytes >> 20));
    long connect_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    return fail(transport_failure_words(code, describe(code, errbuf), method, url, t.reply_began, connect_code >= 300,
                                        redirects > 0));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.res.status = static_cast<int>(status);
  if (redirects == 0) note_server_clock(url, t.res);
  // A page where data was asked never reaches the caller: the network's own
  // page (a login page, a redirect to one) fails as the way does, and an
  // error page's HTML is replaced by words for it.
  // (A streamed page met the sink's check above; an empty body is no page.)
  const bool html = !body_sink && !t.res.body.empty() && is_html_reply(t.res.header("content-type"), t.res.body);
  if (auto page = page_instead_of_data(t.res.status, html, came_through_proxy(h))) {
    if (*page != NetworkFailure::server_error_page) ++failed_on_the_way;
    if (*page == NetworkFailure::web_page) return fail(page_text(*page, status));
    t.res.body = page_text(*page, status);
  }
  return std::move(t.res);
}

HttpRequest http_request(std::string method, std::string url) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  bool valid_method = !req.method.empty() && std::all_of(req.method.begin(), req.method.end(),
                                                         [](char c) { return is_token_char(c); });
  if (!valid_method) {
    req.invalid = "builder error: invalid HTTP method";
    return req;
  }
  CURLU* u = curl_url();
  CURLUcode rc = u ? curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  bool web = false;
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      web = ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https");
      curl_free(scheme);
    }
  }
  if (u) curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    req.invalid = fmt::format("builder error: relative URL without a base or malformed URL ({})", curl_url_strerror(rc));
  } else if (!web) {
    req.invalid = "builder error: URL scheme is not allowed";
  }
  return req;
}

HttpRequest with_header(HttpRequest req, std::string_view name, std::string_view value) {
  if (req.invalid) return req;
  if (!valid_header_name(name)) {
    req.invalid = "builder error: invalid HTTP header name";
    return req;
  }
  if (!valid_header_value(value)) {
    // The value is never shown: it may be a token.
    req.invalid = fmt::format("builder error: invalid HTTP header value for {}", name);
    return req;
  }
  req.headers.emplace_back(std::string(name), std::string(value));
  return req;
}

HttpRequest with_apikey(HttpRequest req, std::string_view anon_key) {
  return with_header(std::move(req), "apikey", anon_key);
}

HttpRequest with_bearer(HttpRequest req, std::string_view access_token) {
  return with_header(std::move(req), "Authorization", fmt::format("Bearer {}", access_token));
}

HttpRequest with_json_body(HttpRequest req, const OJson& value) {
  if (req.invalid) return req;
  req.body = to_text(value);
  req.body_file.reset();
  if (!req.has_header("Content-Type")) req.headers.emplace_back("Content-Type", "application/json");
  return req;
}

HttpRequest with_json_body(HttpRequest req, const Json& value) {
  return with_json_body(std::move(req), to_ordered(value));
}

HttpRequest with_timeouts(HttpRequest req, Timeouts timeouts) {
  req.timeouts = timeouts;
  return req;
}

HttpRequest postgrest_request(std::string method, const BackendConfig& config, std::string_view access_token,
                              std::string_view path) {
  return with_bearer(
      with_apikey(http_request(std::move(method), fmt::format("{}/rest/v1/{}", config.supabase_url, path)),
                  config.supabase_anon_key),
      access_token);
}

HttpRequest rpc_request(const BackendConfig& config, std::string_view access_token, std::string_view name,
                        const OJson& args) {
  return with_json_body(postgrest_request("POST", config, access_token, fmt::format("rpc/{}", name)), args);
}

HttpRequest anon_request(std::string method, const BackendConfig& config, std::string_view path) {
  return with_apikey(http_request(std::move(method), config.supabase_url + std::string(path)),
                     config.supabase_anon_key);
}

HttpRequest function_request(const BackendConfig& config, std::string_view access_token, std::string_view name) {
  return with_bearer(anon_request("POST", config, fmt::format("/functions/v1/{}", name)), access_token);
}

namespace {

// Parses to a generic value: members in ascending key order, a repeated
// member keeping its last value.
std::optional<Json> parse_generic(std::string_view text) {
  // Too deep a reply is refused before any recursive conversion meets it.
  if (json_nesting_exceeds(text)) return std::nullopt;
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace

namespace {

// Why a body is not JSON, in the JSON reader's words (for the log).
std::string json_reader_text(std::string_view body) {
  auto strict = parse_json_strict(body);
  return strict ? std::string("iç içe geçme sınırı aşıldı") : strict.error();
}

}  // namespace

Result<OJson> response_json_value(const HttpResponse& response) {
  auto v = parse_generic(response.body);
  if (!v) return fail(unreadable_answer(status_text(response.status), json_reader_text(response.body)));
  return to_ordered(*v);
}

Result<OJson> parse_json_body(std::string_view body) {
  if (trim_view(body).empty()) return OJson(nullptr);
  if (auto v = parse_generic(body)) return to_ordered(*v);
  return fail(unreadable_answer("JSON", json_reader_text(body)));
}

Result<OJson> read_json_reply(std::string_view label, const HttpResponse& response) {
  std::string text = utf8_lossy(response.body);
  if (response.success()) return parse_json_body(text);
  return fail(fmt::format("{} ({}): {}", label, status_text(response.status), error_detail(text, false)));
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t ok = 1;
    while (ok < len && i + ok < n) {
      unsigned char b = p[i + ok];
      unsigned char l = ok == 1 ? lo : 0x80, h = ok == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++ok;
    }
    if (ok == len) {
      out.append(text.substr(i, len));
    } else {
      // A broken sequence counts as one replacement for the part read.
      out += "\xEF\xBF\xBD";
    }
    i += ok;
  }
  return out;
}

std::string trim_whitespace(std::string_view text) { return std::string(trim_view(text)); }

std::string error_detail(std::string_view body, bool trim) {
  if (auto v = parse_generic(body); v && v->is_object()) {
    auto it = v->find("message");
    if (it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(trim ? trim_view(body) : body);
}

std::string format_rest_error(std::string_view label, int status, std::string_view body) {
  std::string detail = error_detail(body, true);
  bool missing_table = detail.find("Could not find the table") != std::string::npos;
  if (auto v = parse_generic(body); v && v->is_object()) {
    auto it = v->find("code");
    if (it != v->end() && it->is_string() && it->get<std::string>() == "PGRST205") missing_table = true;
  }
  if (missing_table && detail.find("collections") != std::string::npos) {
    return fmt::format(
        "{}: veritabanında 'collections' tablosu yok. backend/migrations/0014_collections.sql henüz uygulanmamış — "
        "Supabase panelinde SQL Editor'den çalıştırın.",
        label);
  }
  return fmt::format("{} ({}): {}{}", label, status_text(status), detail, status == 401 ? kUnauthorizedMarker : "");
}

bool has_unauthorized_marker(std::string_view error_text) {
  return error_text.find(kUnauthorizedMarker) != std::string_view::npos;
}

bool token_refused(const HttpResponse& response) {
  if (response.status == 401) return true;
  auto v = parse_generic(response.body);
  if (!v || !v->is_object()) return false;
  auto text = [&](const char* key) {
    auto it = v->find(key);
    return it != v->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (response.status == 403)
    for (const char* key : {"error_code", "code"})
      if (text(key) == "bad_jwt" || text(key) == "session_not_found") return true;
  // Storage states its own code beside the HTTP status.
  return v->contains("statusCode") && text("error") == "InvalidJWT";
}

HttpRequest with_rows_back(HttpRequest req) { return with_header(std::move(req), "Prefer", "return=representation"); }

Result<OJson> changed_rows(std::string_view label, const HttpResponse& response) {
  auto rows = response_json_value(response);
  if (!rows) return rows;
  if (!rows->is_array()) return fail(unreadable_answer(label, "JSON dizisi değil"));
  if (rows->empty()) return fail(fmt::format("{}: {}", label, kNoRowChangedText));
  return rows;
}

Result<void> require_admin(AppState& state) {
  if (state.role.get() == "admin") return {};
  return fail(std::string(kAdminRequiredText));
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace tarn
