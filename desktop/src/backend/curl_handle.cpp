#include "backend/curl_handle.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarn {

namespace {

// Set once the program stops; read by every transfer's progress callback.
std::atomic<bool> stopped_transfers{false};

int end_when_cancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return transfers_cancelled() ? 1 : 0;
}

}  // namespace

void cancel_transfers() { stopped_transfers.store(true); }
bool transfers_cancelled() { return stopped_transfers.load(); }
void allow_transfers() { stopped_transfers.store(false); }

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandle new_curl_handle(const std::string& url, char (&errbuf)[CURL_ERROR_SIZE], long max_redirects,
                           std::chrono::milliseconds connect_timeout) {
  curl_global_once();
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  CURL* h = curl.get();
  errbuf[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  // A server that sends nothing (not a byte of the reply, nor takes a byte
  // of the request) for this long counts as unreachable; a slow transfer
  // that moves goes on. Callers whose server may think longer set their own.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kSilentServerLimit.count()));
  // libcurl asks this while the transfer runs, at least about once a second
  // also while nothing moves: the program's stop ends it there.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, end_when_cancelled);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  return curl;
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

}  // namespace tarn
