/*
 * Accepts clients on a loopback socket and serves each connection it takes on a thread of its own.
 * A worker reads a request whole, decides whether it is meant for the proxy, the portal or a
 * loopback server, and takes the faults it meets before connecting onward. Faults that replace an
 * answer are played at once; the others travel along and change the server's answer on its way
 * back. Through the request methods a bool says whether the client's connection may carry another
 * request. Workers share the fault list and the counters under one mutex, and an atomic stop flag,
 * looked at between short waits, ends their loops.
 */
#include "netproxy/proxy.hpp"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace netproxy {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The closing slash counts: control() cuts off exactly this prefix, so "/__netproxy/faults" leaves
// the route "faults".
constexpr std::string_view kControlPrefix = "/__netproxy/";
// The .invalid domain is reserved and never resolves, so a client gets this page only by sending
// the whole address to the proxy.
constexpr std::string_view kPortalHost = "portal.netproxy.invalid";
// Holds for the body of a control request and for the text of a single fault.
constexpr std::size_t kControlBodyLimit = 64 * 1024;
// Bounds what read_line() buffers while it looks for a line's end, for chunk sizes and trailers
// alike.
constexpr std::size_t kChunkLineLimit = 1024;

const std::string kPortalPage =
    "<!DOCTYPE html><html><head><title>Misafir Wi-Fi</title></head>"
    "<body><form method=\"post\" action=\"/login\"><input name=\"room\"><button>Giriş</button></form></body></html>";

// The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Nothing unless the whole trimmed text is one number: "12a", "-1", "+1", an empty text and a
// value above 64 bits are all refused.
std::optional<std::uint64_t> parse_u64(std::string_view s, int base = 10) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Header {
  std::string name;  // as sent
  std::string value;
};

// A request's or an answer's head. Headers keep their order, their spelling and their duplicates,
// so that forward() can write them out again as they came; lookups ignore case.
struct Head {
  std::string first_line;
  std::vector<Header> headers;

  // The first header of that name wins. The pointer leads into `headers`; null means absent, while
  // a header with an empty value still gives a pointer.
  const std::string* get(std::string_view name) const {
    for (const auto& h : headers)
      if (lower(h.name) == lower(name)) return &h.value;
    return nullptr;
  }
  // Looks through all headers of that name, each a comma-separated list. `token` must be given in
  // lower case, as only the header's side is lowered. For "keep-alive, Close" and "close", the
  // first part ends at index 10, the search goes on at 11, and the trimmed "close" matches.
  bool has_token(std::string_view name, std::string_view token) const {
    for (const auto& h : headers) {
      if (lower(h.name) != lower(name)) continue;
      std::string v = lower(h.value);
      std::size_t start = 0;
      while (start <= v.size()) {
        auto comma = v.find(',', start);
        auto part = trim(std::string_view(v).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (part == token) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    return false;
  }
};

// Splits a head (without its blank line) into its first line and headers;
// nothing on a malformed or oversized head.
std::optional<Head> parse_head(std::string_view text, std::size_t max_headers) {
  Head head;
  std::size_t pos = text.find("\r\n");
  head.first_line = std::string(text.substr(0, pos));
  // `pos` stands on the CRLF before the next line. The text still ends with its last header's
  // CRLF, so the last round sees an empty line, finds no further CRLF and ends the loop.
  while (pos != std::string_view::npos && pos + 2 <= text.size()) {
    std::size_t start = pos + 2;
    pos = text.find("\r\n", start);
    auto line = text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;  // no folded headers
    auto colon = line.find(':');
    // A line without a colon, or with nothing before it, makes the whole head malformed.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto name = line.substr(0, colon);
    // Blanks inside the name or before the colon are refused, so that "Content-Length : 5" is not
    // stored under a name that later lookups would miss.
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (head.headers.size() >= max_headers) return std::nullopt;
    head.headers.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
  }
  return head;
}

// Headers that forward() does not copy in either direction. Content-Length is among them because
// the proxy holds or re-frames the body and states the length itself; Expect because
// serve_request() has already answered it.
bool hop_by_hop(std::string_view name) {
  static const char* const names[] = {"connection", "keep-alive", "proxy-connection", "proxy-authorization",
                                      "proxy-authenticate", "te", "trailer", "transfer-encoding", "upgrade",
                                      "expect", "content-length"};
  auto n = lower(name);
  return std::any_of(std::begin(names), std::end(names), [&](const char* h) { return n == h; });
}

bool glob_match(const std::string& pattern, const std::string& path) {
  return ::fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

// Whether a host name or address is on this machine's loopback.
bool loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, std::string(host).c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// A socket with a read buffer; every wait is cut into short slices so that
// the proxy's stop ends it.
class Socket {
 public:
  // Owns `fd` from here on. `stopping` is kept by reference and must outlive the socket, which
  // holds because the proxy joins its workers before its state goes away.
  Socket(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  // A client's socket ends with an orderly close: what it still sends is
  // read and dropped for a moment, so that an answer given before its whole
  // request was read (413, 431) is not lost to a reset.
  void linger_on_close() { linger_ = true; }
  // Does nothing once the descriptor is gone, so the destructor may follow an earlier close() or
  // reset().
  void close() {
    if (fd_ < 0) return;
    // Ends the sending side first, so the client sees the end of the answer while its leftover
    // bytes are still being read. Closing with unread bytes in the socket would make the kernel
    // send a reset.
    if (linger_ && ::shutdown(fd_, SHUT_WR) == 0) {
      auto until = Clock::now() + 1s;
      std::size_t dropped = 0;
      char tmp[16384];
      // Three bounds keep a client that goes on sending from holding the worker: about one second,
      // 1 MiB, and 200 ms of silence. A stop ends it as well, through wait().
      while (dropped < (1u << 20) && Clock::now() < until && wait(POLLIN, 200ms)) {
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
      }
    }
    ::close(fd_);
    fd_ = -1;
  }
  // Closes with a reset (RST) instead of an orderly end.
  void reset() {
    if (fd_ < 0) return;
    // Lingering switched on with a time of zero makes close() drop unsent data and send RST.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close a number that may by then
    // belong to another connection.
    fd_ = -1;
  }

  // Waits until the socket can be read or written, within `limit`.
  bool wait(short events, std::chrono::milliseconds limit) {
    // The limit is looked at after a poll, so even a limit of zero polls once and a wait can run
    // about 100 ms over. A hang-up or socket error also answers true; the recv() or send() that
    // follows then reports it.
    auto until = Clock::now() + limit;
    while (!stopping_.load()) {
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, 100);
      if (r > 0) return true;
      // A signal that interrupts the poll is no failure; the loop goes on until the limit.
      if (r < 0 && errno != EINTR) return false;
      if (Clock::now() >= until) return false;
    }
    return false;
  }

  // Reads more into the buffer: false at the end, on a failure or a time-out.
  bool fill(std::chrono::milliseconds limit) {
    // One successful read is enough, whatever its size; callers loop until they have what they
    // need.
    if (!wait(POLLIN, limit)) return false;
    char tmp[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      // The end of the stream and an error look the same to callers: nothing more will come.
      return false;
    }
  }

  // `limit` starts anew for each wait, so it bounds how long the peer may take nothing, not the
  // whole transfer. On false, part of the data may already have gone out, so the answer cannot be
  // replaced by another.
  bool send_all(std::string_view data, std::chrono::milliseconds limit) {
    while (!data.empty()) {
      if (!wait(POLLOUT, limit)) return false;
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
      // process. MSG_DONTWAIT keeps a large write on a blocking client socket from waiting inside
      // send(), where the stop flag is not seen.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        // A full socket buffer goes back to wait().
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  enum class HeadResult { ok, closed, too_large };
  // Reads up to the blank line that ends a head; the first byte may take
  // `first_limit` (a kept-alive client between requests), the rest `limit`.
  HeadResult read_head(std::string& head, std::size_t max, std::chrono::milliseconds first_limit,
                       std::chrono::milliseconds limit) {
    for (;;) {
      auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The blank line counts toward the limit: 4 bytes beyond `end`.
        if (end + 4 > max) return HeadResult::too_large;
        // Keeps the last header's CRLF and drops the blank line. For "GET / HTTP/1.1\r\nHost:
        // a\r\n\r\n" `end` is 23, so 25 bytes are handed over and 27 leave the buffer.
        head = buf_.substr(0, end + 2);
        // What follows stays buffered: the start of the body, or the client's next request.
        buf_.erase(0, end + 4);
        return HeadResult::ok;
      }
      if (buf_.size() > max) return HeadResult::too_large;
      // An empty buffer means that no byte of this head has come, so the longer idle wait applies;
      // after that the client is in the middle of a head.
      if (!fill(buf_.empty() ? first_limit : limit)) return HeadResult::closed;
    }
  }

  // Gathers all `n` bytes in the buffer before handing them over, so the caller must have bounded
  // `n`. On failure `out` is unchanged.
  bool read_exact(std::string& out, std::size_t n, std::chrono::milliseconds limit) {
    while (buf_.size() < n)
      if (!fill(limit)) return false;
    out.append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }

  // The line comes without its CRLF. Nothing means the stream ended or failed, or more than
  // kChunkLineLimit bytes were buffered with no line end among them.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    for (;;) {
      auto end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      if (buf_.size() > kChunkLineLimit) return std::nullopt;
      if (!fill(limit)) return std::nullopt;
    }
  }

  // Hands over what is buffered, up to `max` bytes, reading more first when
  // the buffer is empty: nothing at the end of the stream.
  std::optional<std::string> take_some(std::size_t max, std::chrono::milliseconds limit) {
    if (buf_.empty() && !fill(limit)) return std::nullopt;
    // Bytes beyond `max` stay buffered, which keeps a sized body from running into what follows
    // it.
    std::size_t n = std::min(max, buf_.size());
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string buf_;
  bool linger_ = false;
};

// How an answer's body is framed.
struct Framing {
  // With `none` no body follows at all; `until_close` has no stated end, so only the sender's
  // close marks it. `length` has a meaning for `sized` alone.
  enum Kind { none, sized, chunked, until_close } kind = none;
  std::uint64_t length = 0;
};

// Reads a body framed as `f` from `s`, handing each piece to `piece`
// (which answers false to stop early). Answers whether the body ended as
// framed.
template <class Piece>
bool read_body(Socket& s, const Framing& f, std::chrono::milliseconds limit, Piece&& piece) {
  switch (f.kind) {
    case Framing::none:
      return true;
    case Framing::sized: {
      // A stated length of 0 reads nothing and counts as whole.
      std::uint64_t left = f.length;
      while (left > 0) {
        // Never asks for more than is left of the body, in pieces of at most 64 KiB.
        auto part = s.take_some(static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536)), limit);
        if (!part) return false;
        left -= part->size();
        if (!piece(*part)) return false;
      }
      return true;
    }
    case Framing::chunked: {
      for (;;) {
        auto line = s.read_line(limit);
        if (!line) return false;
        // Anything after ';' is a chunk extension and is dropped. Without one `semi` is npos and
        // the whole line is the size.
        auto semi = line->find(';');
        // Chunk sizes are hexadecimal: "1a" means 26 bytes.
        auto size = parse_u64(std::string_view(*line).substr(0, semi), 16);
        if (!size) return false;
        // The zero chunk ends the data; trailer lines are read off and dropped, so they do not
        // reach the other side.
        if (*size == 0) {
          // Trailers, up to the blank line.
          for (;;) {
            auto t = s.read_line(limit);
            if (!t) return false;
            if (t->empty()) return true;
          }
        }
        // A large chunk is handed on in pieces of up to 64 KiB, so the pieces do not follow the
        // sender's chunk borders.
        std::uint64_t left = *size;
        while (left > 0) {
          std::string part;
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536));
          if (!s.read_exact(part, n, limit)) return false;
          left -= n;
          if (!piece(part)) return false;
        }
        // The data of a chunk must be followed by a bare CRLF; anything else means that the sizes
        // and the data do not agree.
        auto crlf = s.read_line(limit);
        if (!crlf || !crlf->empty()) return false;
      }
    }
    case Framing::until_close:
      for (;;) {
        auto part = s.take_some(65536, limit);
        // With no length to compare against, the end of reading is taken as the end of the body,
        // so this framing reports false only when `piece` stops it.
        if (!part) return true;
        if (!piece(*part)) return false;
      }
  }
  return false;
}

// Covers answers the proxy writes itself; a server's answer keeps its own first line.
std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

// Builds a whole answer whose length always matches its body. `extra` goes in between the headers
// as it stands, so it must be complete header lines, each with its CRLF. `close` only announces
// the end; the caller has to close the connection by returning false.
std::string simple_answer(int status, std::string_view type, std::string_view body, bool close,
                          std::string_view extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra;
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// `bytes` as a gzip stream.
std::string gzip_compress(std::string_view bytes) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 asks for a gzip wrapper instead of a zlib one.
  if (::deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Room for the worst case, so that one deflate() call with Z_FINISH can take all the input and
  // end the stream.
  std::string out(::deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = ::deflate(&z, Z_FINISH);
  // Cut down to what was written, or to nothing if the stream did not finish; the caller sees a
  // failure as an empty text.
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  ::deflateEnd(&z);
  return out;
}

// `why` is put into the page unescaped; the callers pass fixed texts.
std::string error_page_html(std::string_view why) {
  return "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center><hr>"
         "<center>" + std::string(why) + "</center></body></html>\n";
}

// Parses a control request's JSON, at most a few levels deep.
std::optional<nlohmann::json> parse_shallow(std::string_view text) {
  // Thrown from the parser's callback to leave a deeply nested text at once. The parser's own
  // errors do not throw, because of the `false` below; they come back as a discarded value.
  struct TooDeep {};
  try {
    // The text's size is not bounded here; both callers check it against kControlBodyLimit first.
    auto j = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > 4) throw TooDeep{};
          return true;
        },
        false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace

// The names here are also what fault_kind_from() compares with, so the two directions cannot drift
// apart.
std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::latency: return "latency";
    case FaultKind::cut: return "cut";
    case FaultKind::portal: return "portal";
    case FaultKind::portal_redirect: return "portal_redirect";
    case FaultKind::error_page: return "error_page";
    case FaultKind::reset_before: return "reset_before";
    case FaultKind::reset_after: return "reset_after";
    case FaultKind::short_length: return "short_length";
    case FaultKind::gzip: return "gzip";
    case FaultKind::retype: return "retype";
    case FaultKind::long_length: return "long_length";
    case FaultKind::gateway_after: return "gateway_after";
  }
  return "";
}

// A new kind must be added to this list as well as to the names above, or the control route and
// --fault refuse it as unknown. Names match exactly, case included.
std::optional<FaultKind> fault_kind_from(std::string_view name) {
  for (auto k : {FaultKind::latency, FaultKind::cut, FaultKind::portal, FaultKind::portal_redirect,
                 FaultKind::error_page, FaultKind::reset_before, FaultKind::reset_after, FaultKind::short_length,
                 FaultKind::gzip, FaultKind::retype, FaultKind::long_length, FaultKind::gateway_after})
    if (fault_kind_name(k) == name) return k;
  return std::nullopt;
}

ParsedFault fault_from_json(std::string_view text) {
  using nlohmann::json;
  // Fields may come in any order, and those left out keep the defaults of Fault. The first field
  // that does not fit refuses the whole fault, so a misspelt name is reported instead of being
  // ignored.
  if (text.size() > kControlBodyLimit) return {std::nullopt, "fault too large"};
  auto parsed = parse_shallow(text);
  if (!parsed || !parsed->is_object()) return {std::nullopt, "a fault is a JSON object"};
  const json& j = *parsed;
  Fault f;
  bool have_kind = false;
  for (auto& [key, value] : j.items()) {
    if (key == "kind" && value.is_string()) {
      auto k = fault_kind_from(value.get<std::string>());
      if (!k) return {std::nullopt, "unknown kind: " + value.get<std::string>()};
      f.kind = *k;
      have_kind = true;
    } else if (key == "path" && value.is_string() && !value.get<std::string>().empty()) {
      f.path = value.get<std::string>();
    } else if (key == "method" && value.is_string()) {
      f.method = value.get<std::string>();
    } else if (key == "count" && value.is_number_integer() && value.get<long long>() >= 0 &&
               value.get<long long>() <= 1000000) {
      // The range is checked as long long before narrowing, so 5000000000 is refused instead of
      // wrapping into some small int.
      f.count = value.get<int>();
    } else if (key == "delay_ms" && value.is_number_integer() && value.get<long long>() >= 0 &&
               value.get<long long>() <= 600000) {
      f.delay_ms = value.get<int>();
    } else if (key == "bytes" && value.is_number_integer() && value.get<long long>() >= -1) {
      // -1 is let through as the sign for half the body; there is no upper bound here, as
      // forward() clamps the value where it needs to.
      f.bytes = value.get<long long>();
    } else if (key == "pass" && value.is_number_integer() && value.get<long long>() >= 0 &&
               value.get<long long>() <= 1000000) {
      f.pass = value.get<int>();
    } else if (key == "type" && value.is_string() && value.get<std::string>().size() <= 256 &&
               value.get<std::string>().find_first_of("\r\n") == std::string::npos) {
      // Goes into a header line as it stands. CR and LF were refused above, because they would end
      // that line and begin another.
      f.type = value.get<std::string>();
    } else {
      // Also reached by a known field with a wrong type, a value out of range or an empty path.
      return {std::nullopt, "bad field: " + key};
    }
  }
  if (!have_kind) return {std::nullopt, "kind missing"};
  return {f, ""};
}

// Writes the fields that fault_from_json() reads, in a fixed order. For a fault in use, `count`
// and `pass` are what is left of them, not what was first asked.
std::string fault_to_json(const Fault& f) {
  nlohmann::ordered_json j{{"kind", fault_kind_name(f.kind)}, {"path", f.path},      {"method", f.method},
                           {"count", f.count},                {"delay_ms", f.delay_ms}, {"bytes", f.bytes},
                           {"type", f.type},                  {"pass", f.pass}};
  return j.dump();
}

namespace {
// An HTTP date ("Thu, 17 Dec 2026 22:24:31 GMT") moved by `seconds`; one
// that does not read is passed as it came.
std::string moved_http_date(const std::string& text, int seconds) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  char day[4] = {}, month[4] = {};
  // All seven values must be read. The weekday is read only to get past it; the new one is worked
  // out from the moved date.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &tm.tm_mday, month, &tm.tm_year, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 7)
    return text;
  const auto m = std::find_if(std::begin(months), std::end(months),
                              [&](const char* name) { return std::strcmp(name, month) == 0; });
  if (m == std::end(months)) return text;
  tm.tm_mon = static_cast<int>(m - std::begin(months));
  // The full year was read into tm_year, which counts from 1900.
  tm.tm_year -= 1900;
  // timegm() takes the fields as UTC, whatever the machine's time zone. Moving by seconds carries
  // over by itself: "Thu, 31 Dec 2026 23:59:58 GMT" moved by 5 becomes "Fri, 01 Jan 2027 00:00:03
  // GMT".
  const std::time_t t = ::timegm(&tm) + seconds;
  std::tm out{};
  ::gmtime_r(&t, &out);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[out.tm_wday], out.tm_mday,
                months[out.tm_mon], out.tm_year + 1900, out.tm_hour, out.tm_min, out.tm_sec);
  return buf;
}
}  // namespace

// Everything the threads share. `opts`, `listen_fd` and `port` are set before the acceptor starts
// and are then read without a lock, and `listen_fd` changes again only after the threads have
// ended.
struct Proxy::Impl {
  Options opts;
  int listen_fd = -1;
  int port = 0;
  // Goes from false to true once and is never set back, so a stopped proxy cannot serve again.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mu;  // faults, counts
  std::vector<Fault> faults;
  std::map<std::string, int> seen;
  std::map<std::string, int> forwarded;
  // Atomic and outside `mu`, so forward() can read it for each Date header without the lock.
  std::atomic<int> date_lead{0};

  std::mutex workers_mu;
  // `done` is the last thing a worker sets, so joining one that shows it takes hardly any time.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A list, because each thread keeps a reference to its own entry, and those must stay valid
  // while others are added and erased.
  std::list<Worker> workers;

  std::mutex stop_mu;
  std::condition_variable stopped_cv;
  // Set under `stop_mu` as the last step of stop(), so that wait() returns only after all threads
  // have been joined.
  bool stopped = false;

  explicit Impl(Options o) : opts(std::move(o)) {}

  // The latency and the one other fault that this request meets; each used
  // one counts down.
  std::pair<int, std::optional<Fault>> take_faults(const std::string& method, const std::string& path) {
    // Matching and counting down happen under one lock, so two requests at once cannot both use up
    // a fault with a count of 1.
    std::lock_guard lock(mu);
    int delay = 0;
    std::optional<Fault> action;
    bool have_latency = false;
    for (auto it = faults.begin(); it != faults.end();) {
      bool matches = (it->method.empty() || it->method == method) && glob_match(it->path, path);
      // Faults apply in the order they were added. Once a request has its latency or its action,
      // later faults of that sort are skipped untouched: with two cuts of count 1 on one path, the
      // first request uses the first and the next request the second.
      bool wanted = it->kind == FaultKind::latency ? !have_latency : !action.has_value();
      if (!matches || !wanted) {
        ++it;
        continue;
      }
      // Letting a request through uses up one `pass` and leaves the slot free, so a later fault
      // may still hit this request. With `pass` 2 and `count` 1, the third matching request is
      // hit.
      if (it->pass > 0) {
        --it->pass;
        ++it;
        continue;
      }
      if (it->kind == FaultKind::latency) {
        delay = it->delay_ms;
        have_latency = true;
      } else {
        // Copied before the fault may be erased below; the request works on its own copy from
        // here.
        action = *it;
      }
      // A count of 0 skips the countdown, so that fault stays until it is cleared. The count goes
      // 1 to 0 exactly once, at which point the fault leaves the list.
      if (it->count > 0 && --it->count == 0) it = faults.erase(it);
      else ++it;
    }
    return {delay, action};
  }

  // `m` must be `seen` or `forwarded`, which `mu` guards. The caller must not hold `mu`, as it is
  // not recursive.
  void count(std::map<std::string, int>& m, const std::string& key) {
    std::lock_guard lock(mu);
    ++m[key];
  }

  // Sleeps `ms`, or less when the proxy stops.
  void pause(int ms) {
    // Sleeps in steps of at most 50 ms to notice a stop; a delay of 120 ms takes steps of about
    // 50, 50 and 20.
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopping.load() && Clock::now() < until)
      std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
  }

  void accept_loop() {
    while (!stopping.load()) {
      pollfd p{listen_fd, POLLIN, 0};
      // Polling in 100 ms slices lets the loop see the stop flag with no client knocking.
      int r = ::poll(&p, 1, 100);
      if (r <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Heads and bodies are sent in separate writes. Without TCP_NODELAY a small second write
      // could wait for an acknowledgement and add a delay that no fault asked for.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(workers_mu);
      // Finished workers are joined and removed as a new client arrives, ahead of the limit check,
      // so that they do not count as connections.
      for (auto it = workers.begin(); it != workers.end();) {
        if (it->done.load()) {
          it->thread.join();
          it = workers.erase(it);
        } else {
          ++it;
        }
      }
      // The client gets no answer, just a closed connection.
      if (static_cast<int>(workers.size()) >= opts.max_connections) {
        ::close(fd);
        continue;
      }
      // The entry is made before its thread, because the thread needs the entry's address to set
      // `done`.
      auto& w = workers.emplace_back();
      w.thread = std::thread([this, fd, &w] {
        serve_client(fd);
        w.done.store(true);
      });
    }
  }

  void serve_client(int fd) {
    // Owns the descriptor, so each return below closes the connection.
    Socket client(fd, stopping);
    client.linger_on_close();
    while (!stopping.load()) {
      std::string head_text;
      auto got = client.read_head(head_text, opts.max_head, opts.idle_timeout, opts.io_timeout);
      // Also the usual end: the client closed, stayed idle too long, or the proxy is stopping. No
      // answer is due.
      if (got == Socket::HeadResult::closed) return;
      if (got == Socket::HeadResult::too_large) {
        client.send_all(simple_answer(431, "text/plain", "request head too large\n", true), opts.io_timeout);
        return;
      }
      auto head = parse_head(head_text, opts.max_headers);
      if (!head) {
        client.send_all(simple_answer(400, "text/plain", "malformed request head\n", true), opts.io_timeout);
        return;
      }
      if (!serve_request(client, *head)) return;
    }
  }

  // Answers one request; false when the connection is to be closed.
  bool serve_request(Socket& client, const Head& head) {
    // METHOD SP target SP HTTP/1.x
    auto sp1 = head.first_line.find(' ');
    // The target is what stands between the first and the last space. With a single space both
    // searches find the same one, and the line is malformed.
    auto sp2 = head.first_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
      client.send_all(simple_answer(400, "text/plain", "malformed request line\n", true), opts.io_timeout);
      return false;
    }
    std::string method = head.first_line.substr(0, sp1);
    std::string target = head.first_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = head.first_line.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
      client.send_all(simple_answer(400, "text/plain", "unsupported version\n", true), opts.io_timeout);
      return false;
    }
    // HTTP/1.1 keeps a connection unless told to close it; HTTP/1.0 closes unless asked to keep
    // it. Proxy-Connection is heeded too, as some clients send it to proxies in place of
    // Connection.
    bool keep_alive = version == "HTTP/1.1" ? !head.has_token("Connection", "close") &&
                                                  !head.has_token("Proxy-Connection", "close")
                                            : head.has_token("Connection", "keep-alive") ||
                                                  head.has_token("Proxy-Connection", "keep-alive");
    if (method == "CONNECT") {
      client.send_all(simple_answer(405, "text/plain", "CONNECT is not offered\n", true), opts.io_timeout);
      return false;
    }

    // The request body, whole and bounded.
    std::string body;
    // Chunked framing goes before a Content-Length that may also be present. The body is read
    // whole before any fault is played, so reset_before and the page faults also happen after the
    // upload.
    if (head.has_token("Transfer-Encoding", "chunked")) {
      if (head.has_token("Expect", "100-continue") &&
          !client.send_all("HTTP/1.1 100 Continue\r\n\r\n", opts.io_timeout))
        return false;
      // Tells a body over the limit, which is answered 413, from one that broke off or was framed
      // badly, which just ends the connection. Both make read_body() answer false.
      bool too_large = false;
      bool whole = read_body(client, Framing{Framing::chunked, 0}, opts.io_timeout, [&](const std::string& part) {
        if (body.size() + part.size() > opts.max_body) {
          too_large = true;
          return false;
        }
        body += part;
        return true;
      });
      if (too_large) {
        client.send_all(simple_answer(413, "text/plain", "request body too large\n", true), opts.io_timeout);
        return false;
      }
      if (!whole) return false;
    } else if (head.get("Transfer-Encoding")) {
      // Without chunked framing the end of such a body is not known, so the connection cannot be
      // read any further.
      client.send_all(simple_answer(400, "text/plain", "unsupported transfer encoding\n", true), opts.io_timeout);
      return false;
    } else if (auto cl = head.get("Content-Length")) {
      auto n = parse_u64(*cl);
      if (!n) {
        client.send_all(simple_answer(400, "text/plain", "bad Content-Length\n", true), opts.io_timeout);
        return false;
      }
      // Checked before reading, as read_exact() buffers the full length.
      if (*n > opts.max_body) {
        client.send_all(simple_answer(413, "text/plain", "request body too large\n", true), opts.io_timeout);
        return false;
      }
      // A client that sent Expect may hold its body back until it gets this interim answer. With a
      // length of 0 there is nothing to wait for.
      if (*n > 0 && head.has_token("Expect", "100-continue") &&
          !client.send_all("HTTP/1.1 100 Continue\r\n\r\n", opts.io_timeout))
        return false;
      if (!client.read_exact(body, static_cast<std::size_t>(*n), opts.io_timeout)) return false;
    }

    // Where it goes: an absolute address is forwarded; a path alone is
    // meant for the proxy itself.
    std::string host;
    std::string host_port;
    int upstream_port = 80;
    std::string path_and_query;
    if (target.rfind("http://", 0) == 0) {
      auto rest = std::string_view(target).substr(7);
      auto slash = rest.find_first_of("/?");
      std::string authority(rest.substr(0, slash));
      path_and_query = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
      if (!path_and_query.empty() && path_and_query.front() == '?') path_and_query.insert(0, "/");
      if (authority.find('@') != std::string::npos) {
        client.send_all(simple_answer(400, "text/plain", "credentials in the address\n", true), opts.io_timeout);
        return false;
      }
      // Kept as the client wrote it, port included, for a Host header should the request lack one.
      host_port = authority;
      // IPv6 addresses stand in brackets, since they contain colons themselves. In "[::1]:8080"
      // `close` is 4, the host is "::1" and the port begins at index 6.
      if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) {
          client.send_all(simple_answer(400, "text/plain", "bad host\n", true), opts.io_timeout);
          return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
          if (authority[close + 1] != ':') {
            client.send_all(simple_answer(400, "text/plain", "bad host\n", true), opts.io_timeout);
            return false;
          }
          auto p = parse_u64(std::string_view(authority).substr(close + 2));
          if (!p || *p == 0 || *p > 65535) {
            client.send_all(simple_answer(400, "text/plain", "bad port\n", true), opts.io_timeout);
            return false;
          }
          upstream_port = static_cast<int>(*p);
        }
      } else {
        // Without a colon the whole authority is the host and the port stays 80. A colon with
        // nothing after it is refused as a bad port.
        auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
          auto p = parse_u64(std::string_view(authority).substr(colon + 1));
          if (!p || *p == 0 || *p > 65535) {
            client.send_all(simple_answer(400, "text/plain", "bad port\n", true), opts.io_timeout);
            return false;
          }
          upstream_port = static_cast<int>(*p);
        }
      }
      // loopback_host() and the comparison with the portal's name expect lower case.
      host = lower(host);
    } else if (!target.empty() && target.front() == '/') {
      path_and_query = target;
    } else {
      client.send_all(simple_answer(400, "text/plain", "only http:// addresses are forwarded\n", true),
                      opts.io_timeout);
      return false;
    }
    std::string path = path_and_query.substr(0, path_and_query.find('?'));
    // The counters leave out the query, so "/a?x=1" and "/a?x=2" both count as "GET /a".
    const std::string key = method + " " + path;

    // A request to the proxy's own port, by path alone or by full address, is answered here;
    // forwarding it would make the proxy connect to itself.
    bool to_self = host.empty() || (loopback_host(host) && upstream_port == port);
    if (to_self && path.rfind(kControlPrefix, 0) == 0)
      return control(client, method, path, body, keep_alive);
    // Comes before the loopback check, which would refuse this name. No fault is used up here, so
    // a pattern of "*" does not hit the portal's own page.
    if (host == kPortalHost) {
      count(seen, key);
      return client.send_all(simple_answer(200, "text/html; charset=utf-8", kPortalPage, !keep_alive),
                             opts.io_timeout) && keep_alive;
    }
    if (to_self) {
      return client.send_all(simple_answer(404, "text/plain", "no such route\n", !keep_alive), opts.io_timeout) &&
             keep_alive;
    }

    // Counted even if the address is refused just below or a fault keeps the request from the
    // server; comparing with `forwarded` shows which ones got through.
    count(seen, key);
    // Refused before take_faults(), so such a request uses up no fault.
    if (!loopback_host(host)) {
      return client.send_all(simple_answer(502, "text/html",
                                           error_page_html("this proxy forwards to loopback addresses only"),
                                           !keep_alive),
                             opts.io_timeout) && keep_alive;
    }

    // Both are taken in one step, and the delay is served first, so it comes before whatever the
    // action does.
    auto [delay, action] = take_faults(method, path);
    if (delay > 0) pause(delay);
    if (stopping.load()) return false;
    if (action) {
      switch (action->kind) {
        case FaultKind::portal:
          return client.send_all(simple_answer(200, "text/html; charset=utf-8", kPortalPage, !keep_alive),
                                 opts.io_timeout) && keep_alive;
        case FaultKind::portal_redirect:
          return client.send_all(simple_answer(302, "text/html; charset=utf-8",
                                               "<html><body><a href=\"" + portal_url() + "\">Giriş</a></body></html>",
                                               !keep_alive, "Location: " + portal_url() + "\r\n"),
                                 opts.io_timeout) && keep_alive;
        case FaultKind::error_page:
          return client.send_all(simple_answer(502, "text/html", error_page_html("netproxy"), !keep_alive),
                                 opts.io_timeout) && keep_alive;
        case FaultKind::reset_before:
          client.reset();
          return false;
        // The remaining kinds need the server's answer and are played in forward(). Latency does
        // not turn up here, as take_faults() returns it as the delay.
        default:
          break;
      }
    }
    return forward(client, head, method, host, host_port, upstream_port, path_and_query, key, body, keep_alive,
                   action);
  }

  // Answers a connected descriptor that the caller then owns, or -1. `host` has passed
  // loopback_host(), so it is "localhost" or a numeric address.
  int connect_upstream(const std::string& host, int upstream_port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Pins the name to IPv4, whatever the machine's resolver says; a server that listens on ::1
    // alone has to be addressed as [::1].
    std::string lookup = host == "localhost" ? "127.0.0.1" : host;
    if (::getaddrinfo(lookup.c_str(), std::to_string(upstream_port).c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (auto* ai = res; ai; ai = ai->ai_next) {
      // Non-blocking, so that connect() returns at once and the wait for it can be bounded.
      fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) continue;
      int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (r < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // Waits for the shorter of io_timeout and 10 seconds: 10000 ms with the default of 60000.
        // A failed connect also makes the socket writable, so SO_ERROR has to tell the two apart.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(opts.io_timeout.count(), 10000))) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
          r = 0;
      }
      if (r == 0) {
        int flags = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
        break;
      }
      ::close(fd);
      // Back to -1 before the next address, so that running out of addresses answers a failure and
      // not a closed descriptor.
      fd = -1;
    }
    ::freeaddrinfo(res);
    return fd;
  }

  // For failures found before any of the server's answer has gone to the client. The client's
  // connection is still in step, so it may be kept.
  bool bad_gateway(Socket& client, std::string_view why, bool keep_alive) {
    return client.send_all(simple_answer(502, "text/html", error_page_html(why), !keep_alive), opts.io_timeout) &&
           keep_alive;
  }

  bool forward(Socket& client, const Head& head, const std::string& method, const std::string& host,
               const std::string& host_port, int upstream_port, const std::string& path_and_query,
               const std::string& key, const std::string& body, bool keep_alive, const std::optional<Fault>& action) {
    // Each request gets a connection of its own to the server, closed when this method returns.
    int ufd = connect_upstream(host, upstream_port);
    if (ufd < 0) return bad_gateway(client, "the server could not be reached", keep_alive);
    Socket server(ufd, stopping);

    std::string out = method + " " + path_and_query + " HTTP/1.1\r\n";
    bool have_host = false;
    for (const auto& h : head.headers) {
      if (hop_by_hop(h.name)) continue;
      if (lower(h.name) == "host") have_host = true;
      out += h.name + ": " + h.value + "\r\n";
    }
    if (!have_host) out += "Host: " + host_port + "\r\n";
    // The body arrived whole and without its chunk framing, so its real size is stated. An empty
    // body gets "Content-Length: 0" only if the client framed one, and a plain GET gets no length.
    if (!body.empty() || head.get("Content-Length") || head.has_token("Transfer-Encoding", "chunked"))
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // One request per connection: the server closes after its answer, which also ends bodies that
    // carry no length.
    out += "Connection: close\r\n\r\n";
    // Counted once the connection stands and before sending: a server that cannot be reached
    // leaves the count alone, one that breaks off during the request does not.
    count(forwarded, key);
    if (!server.send_all(out, opts.io_timeout) || !server.send_all(body, opts.io_timeout))
      return bad_gateway(client, "the server did not take the request", keep_alive);

    // The answer's head; interim answers (1xx) are passed over.
    Head answer;
    int status = 0;
    for (;;) {
      std::string text;
      auto got = server.read_head(text, opts.max_head, opts.io_timeout, opts.io_timeout);
      if (got != Socket::HeadResult::ok) return bad_gateway(client, "the server gave no answer", keep_alive);
      auto parsed = parse_head(text, opts.max_headers);
      // "HTTP/1.1 200" is 12 characters, the shortest first line that holds a status; the code
      // sits at index 9.
      if (!parsed || parsed->first_line.size() < 12 || parsed->first_line.rfind("HTTP/1.", 0) != 0)
        return bad_gateway(client, "the server's answer was malformed", keep_alive);
      auto code = parse_u64(std::string_view(parsed->first_line).substr(9, 3));
      if (!code) return bad_gateway(client, "the server's answer was malformed", keep_alive);
      status = static_cast<int>(*code);
      // Interim answers have no body, so the next head follows directly.
      if (status >= 100 && status < 200) continue;
      answer = std::move(*parsed);
      break;
    }

    Framing framing;
    // These answers have no body whatever their headers say; waiting for a stated length would
    // hang until the time-out.
    if (method == "HEAD" || status == 204 || status == 304) {
      framing.kind = Framing::none;
    } else if (answer.has_token("Transfer-Encoding", "chunked")) {
      framing.kind = Framing::chunked;
    } else if (auto cl = answer.get("Content-Length")) {
      auto n = parse_u64(*cl);
      if (!n) return bad_gateway(client, "the server's answer was malformed", keep_alive);
      framing = {Framing::sized, *n};
    } else {
      // No length and no chunks: the body runs until the server closes.
      framing.kind = Framing::until_close;
    }

    // Latency stands for "no action" here, since take_faults() never returns it as one, so none of
    // the checks below match it.
    const FaultKind kind = action ? action->kind : FaultKind::latency;
    if (kind == FaultKind::reset_after) {
      // The server acted and answered; the client hears nothing of it.
      read_body(server, framing, opts.io_timeout, [](const std::string&) { return true; });
      client.reset();
      return false;
    }
    if (kind == FaultKind::gateway_after) {
      // The server acted and answered; the client hears the gateway's page.
      read_body(server, framing, opts.io_timeout, [](const std::string&) { return true; });
      (void)client.send_all(simple_answer(502, "text/html", error_page_html("netproxy"), true), opts.io_timeout);
      return false;
    }

    // The head is gathered and not yet sent, so the faults that hold the whole body can still fall
    // back to a 502. Length and framing headers are left out by hop_by_hop() and added once the
    // framing is settled.
    std::string out_head = answer.first_line + "\r\n";
    for (const auto& h : answer.headers) {
      if (hop_by_hop(h.name)) continue;
      // Dropped here so that the answer carries only the type added after the loop, or none at
      // all.
      if (kind == FaultKind::retype && lower(h.name) == "content-type") continue;
      // The fault states its own encoding further down; two such headers would contradict each
      // other.
      if (kind == FaultKind::gzip && lower(h.name) == "content-encoding") continue;
      if (const int lead = date_lead.load(); lead != 0 && lower(h.name) == "date") {
        out_head += h.name + ": " + moved_http_date(h.value, lead) + "\r\n";
        continue;
      }
      out_head += h.name + ": " + h.value + "\r\n";
    }
    if (kind == FaultKind::retype && !action->type.empty()) out_head += "Content-Type: " + action->type + "\r\n";

    // These kinds need the body's full size before the head can be finished, so it is held in
    // memory up to max_body instead of being streamed.
    if (kind == FaultKind::short_length || kind == FaultKind::gzip || kind == FaultKind::long_length) {
      std::string whole;
      bool too_large = false;
      bool complete = read_body(server, framing, opts.io_timeout, [&](const std::string& part) {
        if (whole.size() + part.size() > opts.max_body) {
          too_large = true;
          return false;
        }
        whole += part;
        return true;
      });
      if (too_large) return bad_gateway(client, "the server's answer is too large to hold", keep_alive);
      if (!complete) return bad_gateway(client, "the server's answer broke off", keep_alive);
      if (kind == FaultKind::gzip) {
        whole = gzip_compress(whole);
        out_head += "Content-Encoding: gzip\r\n";
      }
      // For a body of 1000 bytes, short_length with -1 states 500, with 300 states 300, and with
      // 5000 is clamped to 1000. For gzip the size is that of the compressed bytes, and 0 leaves
      // them whole.
      std::size_t stated = whole.size();
      if (kind == FaultKind::short_length || (kind == FaultKind::gzip && action->bytes != 0))
        stated = action->bytes < 0 ? whole.size() / 2
                                   : std::min<std::size_t>(whole.size(), static_cast<std::size_t>(action->bytes));
      if (kind == FaultKind::long_length) {
        // The whole body under a length it does not reach; the connection
        // then ends, as the client waits for the rest.
        out_head += "Content-Length: " + std::to_string(whole.size() + std::max<long long>(action->bytes, 1)) +
                    "\r\nConnection: close\r\n\r\n";
        (void)(client.send_all(out_head, opts.io_timeout) && client.send_all(whole, opts.io_timeout));
        return false;
      }
      // Exactly `stated` bytes follow, so to the client the answer looks complete and the
      // connection can be kept.
      out_head += "Content-Length: " + std::to_string(stated) + "\r\n";
      if (!keep_alive) out_head += "Connection: close\r\n";
      out_head += "\r\n";
      return client.send_all(out_head, opts.io_timeout) &&
             client.send_all(std::string_view(whole).substr(0, stated), opts.io_timeout) && keep_alive;
    }

    // Streamed as it comes, re-framed for the client.
    bool client_keeps = keep_alive && framing.kind != Framing::until_close;
    // States the framing anew, since the server's own framing headers were left out above.
    switch (framing.kind) {
      case Framing::none:
        // An answer without a body, such as one to HEAD, may still state the length a GET would
        // have; it is passed on as it came.
        if (auto cl = answer.get("Content-Length")) out_head += "Content-Length: " + *cl + "\r\n";
        break;
      case Framing::sized:
        out_head += "Content-Length: " + std::to_string(framing.length) + "\r\n";
        break;
      case Framing::chunked:
        out_head += "Transfer-Encoding: chunked\r\n";
        break;
      case Framing::until_close:
        // The client finds the end only by the close, which is why `client_keeps` is false for
        // this framing.
        break;
    }
    if (!client_keeps) out_head += "Connection: close\r\n";
    out_head += "\r\n";
    // From here on the status line is out: a failure can no longer become a 502 and shows only as
    // a connection that ends early.
    if (!client.send_all(out_head, opts.io_timeout)) return false;

    const bool cutting = kind == FaultKind::cut;
    // Counts body bytes, not chunk framing; negative values count as 0.
    std::uint64_t budget = cutting ? static_cast<std::uint64_t>(std::max<long long>(action->bytes, 0)) : 0;
    bool client_failed = false;
    // With nothing to pass, the client gets the head alone and the server's body is not read.
    bool cut_now = cutting && budget == 0;
    bool whole = cut_now ? false : read_body(server, framing, opts.io_timeout, [&](const std::string& part) {
      std::string_view piece = part;
      if (cutting) {
        // With a budget of 1000 and pieces of 600, the first leaves 400 and the second is trimmed
        // to 400 and ends the reading. A body of exactly the budget also passes whole and then
        // ends with the close.
        if (piece.size() >= budget) {
          piece = piece.substr(0, static_cast<std::size_t>(budget));
          cut_now = true;
        }
        budget -= piece.size();
      }
      if (!piece.empty()) {
        std::string framed;
        // Each piece becomes a chunk of its own, after the cut has trimmed it: 26 bytes go out as
        // "1a", CRLF, the data, CRLF.
        if (framing.kind == Framing::chunked) {
          char size[32];
          auto [p, ec] = std::to_chars(size, size + sizeof size, piece.size(), 16);
          (void)ec;
          framed.append(size, p).append("\r\n").append(piece).append("\r\n");
          piece = framed;
        }
        if (!client.send_all(piece, opts.io_timeout)) {
          client_failed = true;
          return false;
        }
      }
      return !cut_now;
    });
    if (cut_now || client_failed) return false;  // the connection ends here, the answer short
    // The server broke off in the middle; closing early passes that on.
    if (!whole) return false;
    // The ending chunk goes out only after a whole body, so a cut or broken chunked answer can be
    // told from a complete one.
    if (framing.kind == Framing::chunked && !client.send_all("0\r\n\r\n", opts.io_timeout)) return false;
    return client_keeps;
  }

  bool control(Socket& client, const std::string& method, const std::string& path, const std::string& body,
               bool keep_alive) {
    auto reply = [&](int status, const std::string& json) {
      return client.send_all(simple_answer(status, "application/json", json, !keep_alive), opts.io_timeout) &&
             keep_alive;
    };
    // Errors go out as a JSON string, so quotes in the reason are escaped.
    auto error = [&](int status, const std::string& why) { return reply(status, nlohmann::json(why).dump()); };
    // The caller has made sure that the path begins with the prefix.
    std::string route(path.substr(kControlPrefix.size()));
    if (route == "faults") {
      if (method == "GET") {
        std::string out = "[";
        // faults_copy() takes the lock for the copy alone; the text is built and sent without it.
        for (const auto& f : faults_copy()) out += (out.size() > 1 ? "," : "") + fault_to_json(f);
        return reply(200, out + "]");
      }
      if (method == "DELETE") {
        std::lock_guard lock(mu);
        faults.clear();
        return reply(200, "{}");
      }
      if (method == "POST") {
        if (body.size() > kControlBodyLimit) return error(413, "too large");
        // One fault, or a list of them.
        auto j = parse_shallow(body);
        if (!j) return error(400, "not JSON, or nested too deep");
        // Gathered first and added only when all have parsed, so one bad entry in a list leaves
        // the proxy's faults as they were.
        std::vector<Fault> added;
        auto take = [&](const nlohmann::json& one) {
          // Written back to text so that list entries pass the same checks as a --fault argument.
          // An empty answer from `take` means the fault was accepted.
          auto parsed = fault_from_json(one.dump());
          if (!parsed.fault) return parsed.error;
          added.push_back(*parsed.fault);
          return std::string();
        };
        if (j->is_array()) {
          for (const auto& one : *j)
            if (auto why = take(one); !why.empty()) return error(400, why);
        } else if (auto why = take(*j); !why.empty()) {
          return error(400, why);
        }
        // A list goes in under one lock and in its own order, so no request meets half of it. An
        // empty list changes nothing.
        std::lock_guard lock(mu);
        faults.insert(faults.end(), added.begin(), added.end());
        return reply(200, "{}");
      }
      return error(405, "GET, POST or DELETE");
    }
    if (route == "requests") {
      if (method == "GET") {
        std::lock_guard lock(mu);
        return reply(200, nlohmann::json{{"seen", seen}, {"forwarded", forwarded}}.dump());
      }
      if (method == "DELETE") {
        std::lock_guard lock(mu);
        seen.clear();
        forwarded.clear();
        return reply(200, "{}");
      }
      return error(405, "GET or DELETE");
    }
    return error(404, "no such route");
  }

  std::vector<Fault> faults_copy() {
    std::lock_guard lock(mu);
    return faults;
  }
};

Proxy::Proxy(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Joins the threads before the state they refer to is destroyed.
Proxy::~Proxy() { stop(); }

// Meant to be called once: a second call would assign over a running acceptor thread, which ends
// the program.
void Proxy::start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(impl_->opts.port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Copied before close(), which may change errno.
    std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->opts.port) + ": " + why);
  }
  // With port 0 the kernel picks one; asking the socket tells which. serve_request() needs the
  // real number to recognise requests to the proxy itself.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  // Started last, so the thread finds the descriptor and the port already set.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

void Proxy::stop() {
  if (!impl_) return;
  // Must come first, as the joins below wait for threads that end by seeing this flag.
  impl_->stopping.store(true);
  // The acceptor goes before the workers, so that no new worker can appear while they are joined.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->workers_mu);
    for (auto& w : impl_->workers) w.thread.join();
    impl_->workers.clear();
  }
  // Closed only now that nothing polls it. A second stop() finds no joinable acceptor, no workers
  // and -1 here, and passes through.
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
  std::lock_guard lock(impl_->stop_mu);
  impl_->stopped = true;
  impl_->stopped_cv.notify_all();
}

void Proxy::wait() {
  std::unique_lock lock(impl_->stop_mu);
  // The condition is checked before sleeping too, so a wait() that begins after stop() returns at
  // once.
  impl_->stopped_cv.wait(lock, [&] { return impl_->stopped; });
}

int Proxy::port() const { return impl_->port; }
// Holds the real port only after start(); before that it is 0.
std::string Proxy::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string Proxy::portal_url() { return "http://" + std::string(kPortalHost) + "/login"; }
const std::string& Proxy::portal_page() { return kPortalPage; }

// Goes to the end of the list, behind faults that get their chance first. The values are not
// checked here, unlike those that come through fault_from_json().
void Proxy::add_fault(const Fault& fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(fault);
}

void Proxy::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

std::vector<Fault> Proxy::faults() const { return impl_->faults_copy(); }

std::map<std::string, int> Proxy::seen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::map<std::string, int> Proxy::forwarded() const {
  std::lock_guard lock(impl_->mu);
  return impl_->forwarded;
}

// Takes effect from the next Date header that is passed on; pages the proxy writes itself carry no
// Date.
void Proxy::set_date_lead(int seconds) { impl_->date_lead = seconds; }

void Proxy::reset_counts() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
  impl_->forwarded.clear();
}

}  // namespace netproxy
