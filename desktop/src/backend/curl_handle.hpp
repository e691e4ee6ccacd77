#pragma once
// One libcurl easy handle per transfer, set up alike for every transfer the
// program makes: http and https only (also after a redirect), redirects
// followed, no signals (handles run on worker threads), the library's error
// text written into the caller's buffer, a connect time-out, and an end to
// a transfer that moves nothing for kSilentServerLimit.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarn {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Initialises libcurl once for the process.
void curl_global_once();

// How long a transfer may go without moving a byte before it is ended as
// unreachable (libcurl's low-speed limit of one byte a second).
inline constexpr std::chrono::seconds kSilentServerLimit{15};

// A new handle for `url` (null when libcurl cannot make one). `url` and
// `errbuf` must outlive the transfer.
CurlHandle new_curl_handle(const std::string& url, char (&errbuf)[CURL_ERROR_SIZE], long max_redirects,
                           std::chrono::milliseconds connect_timeout);

// Whether `value` may stand in an HTTP header: no control characters but tab.
bool valid_header_value(std::string_view value);

}  // namespace tarn
