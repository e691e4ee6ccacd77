#pragma once
// What a user is told when the way to a server or back failed: Turkish words
// for what happened (no connection, the connection broke, the answer was cut,
// no answer in time, a page instead of data), never the HTTP client's or the
// JSON reader's English nor a page's HTML. The technical text goes to the
// log, one ERROR line per failure, with the address but never its query (a
// signed address carries its token there).
//
// The request layer (backend.hpp) uses it for every backend call; the
// downloads and the updater, which drive libcurl themselves, call
// transport_failure_words for their transport failures.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

enum class NetworkFailure {
  no_connection,      // the server could not be reached (no network, a name that does not resolve, refused)
  connection_broke,   // the connection broke before an answer came (reset, closed)
  answer_cut,         // the answer stopped before its end
  timed_out,          // no answer in time, or the answer stopped moving
  insecure,           // no secure connection (a certificate that is not the server's)
  server_error_page,  // the server answered an error page (HTML) where data was asked
  proxy_error_page,   // a proxy on the way answered an error page
  web_page,           // the network answered a web page (or a redirect) where data was asked
  garbled,            // an answer came whole but cannot be read
};

// The words of each kind, in the order above.
inline constexpr std::string_view kNoConnectionWords = "çevrimdışı — sunucuya bağlanılamadı";
inline constexpr std::string_view kConnectionBrokeWords = "sunucuyla bağlantı koptu";
inline constexpr std::string_view kAnswerCutWords = "sunucunun yanıtı yarıda kesildi";
inline constexpr std::string_view kTimedOutWords = "sunucu zamanında yanıt vermedi — bağlantınızı kontrol edin";
inline constexpr std::string_view kInsecureWords =
    "güvenli bağlantı kurulamadı — bağlı olduğunuz ağ araya giriyor olabilir";
inline constexpr std::string_view kServerErrorPageWords = "sunucu veri yerine bir hata sayfası gönderdi";
inline constexpr std::string_view kProxyErrorPageWords = "ağdaki ara sunucu (proxy) bir hata sayfası gönderdi";
inline constexpr std::string_view kWebPageWords =
    "ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş sayfasını açmanız "
    "gerekebilir";
inline constexpr std::string_view kGarbledAnswerWords = "sunucunun yanıtı okunamadı";

std::string_view network_failure_words(NetworkFailure kind);

// Whether `text` is the words of a failure of the way (any kind above), bare.
bool is_network_failure_words(std::string_view text);

// The kind of a transfer libcurl ended with `code`: `reply_began` when the
// reply's status line had come, `proxy_refused` when a proxy answered the
// tunnel request with a refusal, `redirected` when a redirect was followed
// before it failed.
NetworkFailure transport_failure_kind(CURLcode code, bool reply_began, bool proxy_refused, bool redirected);

// The words of a transfer that libcurl ended with `code` (its description
// `technical`), after logging "{method} {address}: {technical}".
std::string transport_failure_words(CURLcode code, std::string_view technical, std::string_view method,
                                    std::string_view url, bool reply_began, bool proxy_refused = false,
                                    bool redirected = false);

// Whether a reply is an HTML page: its content type says so, or its body
// begins as one (white space and a byte-order mark before it allowed).
bool is_html_reply(std::optional<std::string_view> content_type, std::string_view body);

// The kind of a reply that is a page where data was asked, or nullopt:
// a redirect that was not followed to its end, or an HTML page with a 2xx
// status, is the network's web page; an HTML page with another status is an
// error page, the proxy's when the answer came through a proxy or is 407.
std::optional<NetworkFailure> page_instead_of_data(int status, bool html, bool through_proxy);

// Whether the transfer on `handle` connected to another port than its
// address names, or to another IP address than the one it names: the
// connection was a proxy's. An address named by a host name on its own port
// counts as reached directly.
bool came_through_proxy(CURL* handle);

// The address as the log shows it: scheme, host, port and path, without
// user, query or fragment; the text itself when it does not parse.
std::string loggable_url(std::string_view url);

// The words of an answer that came but cannot be read as what was asked
// (kDecodeErrorText), after logging `what` and the technical `detail` (the
// JSON reader's or the record codec's text).
std::string unreadable_answer(std::string_view what, std::string_view detail);

}  // namespace tarn
