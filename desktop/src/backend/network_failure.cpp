#include "backend/network_failure.hpp"

#include "backend/web_page_answer.hpp"
#include "core/ascii_text.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <array>
#include <cctype>
#include <cstring>

namespace tarn {

namespace {

constexpr std::array kAllWords = {kNoConnectionWords,    kConnectionBrokeWords, kAnswerCutWords,
                                  kTimedOutWords,        kInsecureWords,        kServerErrorPageWords,
                                  kProxyErrorPageWords,  kWebPageWords,         kGarbledAnswerWords};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The text as one line of the log: control characters as blanks, at most
// `limit` bytes (cut before a UTF-8 continuation byte).
std::string one_line(std::string_view text, std::size_t limit) {
  std::string out;
  for (char ch : text.substr(0, std::min(text.size(), limit))) {
    auto c = static_cast<unsigned char>(ch);
    out += c < 32 || c == 127 ? ' ' : ch;
  }
  if (text.size() > limit) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "…";
  }
  return out;
}

}  // namespace

std::string_view network_failure_words(NetworkFailure kind) {
  return kAllWords[static_cast<std::size_t>(kind)];
}

bool is_network_failure_words(std::string_view text) {
  return std::find(kAllWords.begin(), kAllWords.end(), text) != kAllWords.end();
}

NetworkFailure transport_failure_kind(CURLcode code, bool reply_began, bool proxy_refused, bool redirected) {
  if (proxy_refused) return NetworkFailure::proxy_error_page;
  if (code == CURLE_OPERATION_TIMEDOUT) return NetworkFailure::timed_out;
  // The backend sends nobody elsewhere: a redirect that then led nowhere
  // was the network's, to its own page.
  if (redirected) return NetworkFailure::web_page;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
      return NetworkFailure::no_connection;
    case CURLE_PARTIAL_FILE:
      return NetworkFailure::answer_cut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return NetworkFailure::insecure;
    case CURLE_TOO_MANY_REDIRECTS:
      return NetworkFailure::web_page;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
      return NetworkFailure::garbled;
    default:
      // The connection ended some other way (reset, closed, nothing sent
      // back): after the answer had begun, the answer was cut.
      return reply_began ? NetworkFailure::answer_cut : NetworkFailure::connection_broke;
  }
}

namespace {

// A server that cannot be reached (offline, a start without a network) is
// met by every request: its failure is logged once a minute per server,
// with how many requests met it meanwhile, not once per request.
constexpr auto kUnreachableLoggedEvery = std::chrono::minutes(1);

struct UnreachableLog {
  std::mutex mutex;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, int>> by_server;  // last line, unsaid since
};
UnreachableLog& unreachable_log() {
  static UnreachableLog log;
  return log;
}

// The scheme, host and port of a loggable address.
std::string server_of(std::string_view loggable) {
  const auto scheme = loggable.find("://");
  const auto path = loggable.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(loggable.substr(0, path));
}

// Whether to write the line of an unreachable server now; `unsaid` gets how
// many failures since the last line went unwritten.
bool log_unreachable_now(const std::string& server, int& unsaid) {
  auto& log = unreachable_log();
  std::lock_guard lock(log.mutex);
  const auto now = std::chrono::steady_clock::now();
  auto [it, added] = log.by_server.try_emplace(server, now, 0);
  if (!added && now - it->second.first < kUnreachableLoggedEvery) {
    ++it->second.second;
    return false;
  }
  unsaid = std::exchange(it->second.second, 0);
  it->second.first = now;
  return true;
}

}  // namespace

std::string transport_failure_words(CURLcode code, std::string_view technical, std::string_view method,
                                    std::string_view url, bool reply_began, bool proxy_refused, bool redirected) {
  const NetworkFailure kind = transport_failure_kind(code, reply_began, proxy_refused, redirected);
  const std::string shown = loggable_url(url);
  int unsaid = 0;
  if (kind != NetworkFailure::no_connection || log_unreachable_now(server_of(shown), unsaid))
    log_error(fmt::format("ağ isteği başarısız: {} {}: {}{}", method, shown, one_line(technical, 500),
                          unsaid > 0 ? fmt::format(" (önceki satırdan beri bu sunucuya {} istek daha ulaşamadı)", unsaid)
                                     : std::string()));
  return std::string(network_failure_words(kind));
}

bool is_html_reply(std::optional<std::string_view> content_type, std::string_view body) {
  if (content_type && is_web_page_type(*content_type)) return true;
  if (looks_like_web_page(body)) return true;
  // A page that opens with something else first (a comment, an XML
  // declaration). JSON never begins with "<"; an XML answer (a storage
  // error) is no page.
  std::string_view head = body.substr(0, 1024);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
  if (!head.starts_with('<')) return false;
  const std::string lower = lower_ascii(head);
  return lower.find("<html") != std::string::npos || lower.find("<title") != std::string::npos;
}

std::optional<NetworkFailure> page_instead_of_data(int status, bool html, bool through_proxy) {
  if (status >= 300 && status <= 399) return NetworkFailure::web_page;
  if (!html) return std::nullopt;
  if (status >= 200 && status <= 299) return NetworkFailure::web_page;
  if (status == 407 || through_proxy) return NetworkFailure::proxy_error_page;
  return NetworkFailure::server_error_page;
}

bool came_through_proxy(CURL* handle) {
  char* effective = nullptr;
  char* ip = nullptr;
  long connected_port = 0;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return false;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip || !*ip) return false;
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &connected_port) != CURLE_OK || connected_port <= 0) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool other = false;
  if (curl_url_set(u, CURLUPART_URL, effective, 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
      other = std::string_view(port) != std::to_string(connected_port);
    if (!other && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      std::string name(host);
      if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
      // Only an address can be compared with the one connected to: a name
      // may stand for many.
      unsigned char a[16], b[16];
      for (int family : {AF_INET, AF_INET6})
        if (inet_pton(family, name.c_str(), a) == 1)
          other = inet_pton(family, ip, b) != 1 || std::memcmp(a, b, family == AF_INET ? 4 : 16) != 0;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return other;
}

std::string loggable_url(std::string_view url) {
  std::string text(url);
  CURLU* u = curl_url();
  if (!u) return one_line(text, 300);
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    auto part = [&](CURLUPart which) {
      char* value = nullptr;
      std::string got;
      if (curl_url_get(u, which, &value, 0) == CURLUE_OK && value) got = value;
      curl_free(value);
      return got;
    };
    out = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
    if (std::string port = part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    out += part(CURLUPART_PATH);
  } else {
    out = text.substr(0, text.find_first_of("?#"));
  }
  curl_url_cleanup(u);
  return one_line(out, 300);
}

std::string unreadable_answer(std::string_view what, std::string_view detail) {
  log_error(fmt::format("sunucunun yanıtı okunamadı ({}): {}", what, one_line(detail, 500)));
  return std::string(kGarbledAnswerWords);
}

}  // namespace tarn
