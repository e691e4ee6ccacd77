// A forward HTTP proxy on 127.0.0.1 that plays a bad network between the
// program and the stand-in backend: added latency, answers cut short, a
// captive portal's login page, a proxy's error page, connections reset
// before or after the server acted, a Content-Length shorter than the body,
// an answer compressed that was not asked to be, a wrong Content-Type.
// Each fault hits the next N requests whose path matches a pattern. It
// forwards plain HTTP to loopback addresses only (no CONNECT, no TLS).
// Tests run it in-process; the program tarn-netproxy wraps it for the
// browser and window tests, with the control routes below /__netproxy/.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netproxy {

enum class FaultKind {
  latency,          // wait `delay_ms` before forwarding (goes with one other fault)
  cut,              // forward; pass `bytes` bytes of the answer's body, then close the connection
                    // (a shorter body passes whole)
  portal,           // answer 200 with the captive portal's login page (text/html); forward nothing
  portal_redirect,  // answer 302 to the portal's page, which answers that page; forward nothing
  error_page,       // answer 502 Bad Gateway with an HTML body; forward nothing
  reset_before,     // reset the connection; forward nothing
  reset_after,      // forward the request whole, read the server's answer, reset without answering
  short_length,     // forward; state a Content-Length of `bytes` (-1: half the body) and send that much
  gzip,             // forward; send the answer's body gzip-compressed with Content-Encoding: gzip, asked or not;
                    // with `bytes` (-1: half), the compressed body cut to that many under a length that matches
  retype,           // forward; the answer's Content-Type becomes `type` (left out when `type` is empty)
  long_length,      // forward; state a Content-Length `bytes` (at least 1) longer than the body, send the body,
                    // close the connection
  gateway_after,    // forward the request whole, read the server's answer, answer 502 Bad Gateway with an HTML
                    // body in its place (a gateway that gave up after the server acted)
};

// "latency", "cut", "portal", "portal_redirect", "error_page",
// "reset_before", "reset_after", "short_length", "gzip", "retype",
// "long_length", "gateway_after".
std::string_view fault_kind_name(FaultKind kind);
std::optional<FaultKind> fault_kind_from(std::string_view name);

struct Fault {
  FaultKind kind = FaultKind::latency;
  std::string path = "*";  // the request's path without its query; '*' matches any run of characters, '/' too
  std::string method{};    // empty: any method
  int count = 1;           // requests it hits; 0: every matching request until cleared
  int delay_ms = 0;        // latency
  long long bytes = 0;     // cut: body bytes passed; short_length: the length stated (-1: half the body);
                           // gzip: the compressed bytes sent (0: all; -1: half); long_length: the length's excess
  std::string type{};      // retype: the Content-Type the answer carries (empty: none)
  int pass = 0;            // matching requests it lets through untouched before it hits
};

// A fault as the control route takes it:
// {"kind":"cut","path":"/storage/*","method":"GET","count":1,"bytes":1000,"delay_ms":0,"type":"","pass":0}
// (only "kind" is required). Answers the fault, or why it is refused.
struct ParsedFault {
  std::optional<Fault> fault;
  std::string error;
};
ParsedFault fault_from_json(std::string_view text);
std::string fault_to_json(const Fault& fault);

struct Options {
  int port = 0;                                   // 0: an ephemeral port
  std::size_t max_head = 32 * 1024;               // a request's or an answer's head (431 / 502 above)
  std::size_t max_headers = 100;                  // header lines in a head
  std::uint64_t max_body = 256ull * 1024 * 1024;  // a request body, or an answer held for short_length (413 / 502)
  std::chrono::milliseconds idle_timeout{30000};  // a kept-alive client that sends nothing is closed
  std::chrono::milliseconds io_timeout{60000};    // a read or write that moves nothing fails
  int max_connections = 256;                      // clients served at once; more are closed at once
};

class Proxy {
 public:
  explicit Proxy(Options options = {});
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Binds 127.0.0.1 and serves on background threads. Throws on failure.
  void start();
  // Stops serving and ends every connection; safe to call twice.
  void stop();
  // Blocks until stop() has been called.
  void wait();

  int port() const;
  std::string base_url() const;  // http://127.0.0.1:PORT, for http_proxy
  // Where portal_redirect sends the client; the proxy answers the portal's
  // page for any request to that host.
  static std::string portal_url();
  static const std::string& portal_page();

  void add_fault(const Fault& fault);
  void clear_faults();
  std::vector<Fault> faults() const;  // those not used up, in order

  // "METHOD /path" -> requests the proxy took from clients (the portal's
  // page included, control routes not), and those it passed on to the
  // server.
  std::map<std::string, int> seen() const;
  std::map<std::string, int> forwarded() const;
  void reset_counts();

  // Every answer passed on carries a Date header moved this many seconds
  // from the server's (a server whose front clock stands apart from the
  // one that stamps its rows); 0 leaves it as it came.
  void set_date_lead(int seconds);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace netproxy
