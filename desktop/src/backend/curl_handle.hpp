#pragma once
// One libcurl easy handle per transfer, set up alike for every transfer the
// program makes: http and https only (also after a redirect), redirects
// followed, no signals (handles run on worker threads), the library's error
// text written into the caller's buffer, a connect time-out, and an end to
// a transfer that moves nothing for kSilentServerLimit, and an end to every
// transfer once the program stops them (cancel_transfers).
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

// Ends every transfer in flight within moments and every later one before
// it sends, for the end of the program: a request waiting for a slow server
// must not hold the exit for its whole time-out. Their owners see a transport
// failure, as for a dropped connection: a change being sent stays queued for
// the next start, a download stays in its side file. Handles whose caller
// sets its own CURLOPT_XFERINFOFUNCTION must ask transfers_cancelled() in it.
void cancel_transfers();
// What a request that the stop ended (or kept from starting) fails with; a
// backend call's send() says "ağ hatası: uygulama kapanıyor".
inline constexpr std::string_view kTransfersCancelledText = "uygulama kapanıyor";
bool transfers_cancelled();
// Lets transfers run again (tests only: the program never takes the stop
// back).
void allow_transfers();

// Whether `value` may stand in an HTTP header: no control characters but tab.
bool valid_header_value(std::string_view value);

}  // namespace tarn
