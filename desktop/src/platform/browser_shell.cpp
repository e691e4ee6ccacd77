#include "platform/browser_shell.hpp"

#include "core/version.hpp"
#include "core/paths.hpp"
#include "platform/asset_pack.hpp"
#include "platform/event_streams.hpp"
#include "platform/shell_handle.hpp"
#include "core/ascii_text.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <sstream>
#include <thread>

namespace tarn {

namespace {

std::string random_token() {
  unsigned char bytes[24];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Compares without leaking where the first difference lies.
bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The largest command body taken: the largest honest argument is a support
// picture of up to 5 MB sent as a list of numbers (up to four characters a
// byte).
constexpr std::size_t kMaxCommandBody = 24u << 20;
// Open event streams each hold a server thread; a page needs one. Beyond
// this many the oldest stream is ended.
constexpr std::size_t kMaxEventStreams = 8;
// An idle event stream sends a comment this often; between two, it looks
// this often whether its page has closed the connection (a killed browser
// sends nothing more, and its stream would otherwise be noticed only when a
// write fails).
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr auto kPeerCheckEvery = std::chrono::milliseconds(500);
// Threads for the requests that carry the run's token (commands, event
// streams, local files) and, apart, for every other request (the page's
// files, refusals): clients without the token never take the threads that
// the page's commands need.
constexpr std::size_t kServerThreads = 48;
constexpr std::size_t kPublicThreads = 8;
// Replies from this size on are sent from their own text, not copied into
// the response.
constexpr std::size_t kSharedReplyBytes = 64u << 10;
// Requests one connection may carry before it is closed.
constexpr std::size_t kKeepAliveRequests = 10000;

// A request head is read by one thread for all connections, without
// blocking, and handed to a thread only once it is complete. It must be
// complete within this time of the moment the connection began to wait for
// it (accepted, or its previous answer sent: the keep-alive time), however
// its bytes trickle in, and no longer than kMaxHeadBytes.
constexpr auto kHeadTimeLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxHeadBytes = 32u << 10;
// Connections waiting for a head beyond this many: the oldest is closed.
constexpr std::size_t kMaxWaitingConnections = 512;
// Reading a body and writing an answer: each wait for the socket.
constexpr auto kBodyReadLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(10);
// Writing an answer to a request that carries the run's token: the page
// reads a large reply only as fast as its own thread takes it in, and a
// page busy drawing for a while takes nothing meanwhile. Its answer is cut
// only when the page has taken nothing for this long (a page that closed
// the connection ends the write at once, through the socket's error).
constexpr auto kPageWriteLimit = std::chrono::minutes(10);
// After SIGTERM every wait for a socket ends within this time.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
// A refused request's unread body is taken in and dropped for this long
// after the answer (so that the answer is not lost to a reset), then the
// connection ends.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 8u << 20;

using Clock = std::chrono::steady_clock;

// One client connection: its socket and what was read from it and not yet
// taken by a request.
struct Connection {
  int fd = -1;
  std::string buf;
  std::size_t pos = 0;
  Clock::time_point deadline;
  std::size_t served = 0;
  // Set while a request is answered when it was refused: the connection
  // ends after the answer (an announced body is never read).
  bool close_after = false;
  bool lingering = false;
  std::size_t lingered = 0;
  // Whether the request being answered carries the run's token.
  bool trusted = false;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  std::size_t buffered() const { return buf.size() - pos; }
  void compact() {
    if (pos == 0) return;
    buf.erase(0, pos);
    pos = 0;
  }
};

// The connection whose request this thread answers (read by the admission
// check, which sees only the request).
thread_local Connection* current_connection = nullptr;

// When the shell was told to stop (0: running), for the waits below.
struct StopClock {
  std::atomic<std::int64_t> at_ns{0};
  void start() {
    std::int64_t expected = 0;
    at_ns.compare_exchange_strong(expected, Clock::now().time_since_epoch().count() | 1);
  }
  bool over() const {
    const std::int64_t at = at_ns.load();
    return at != 0 && Clock::now().time_since_epoch().count() - at >
                          std::chrono::duration_cast<Clock::duration>(kStopGrace).count();
  }
};

// Waits up to `limit` for the socket to be ready for `events`; ends early
// (false) once the stop's grace is over.
bool wait_socket(int fd, short events, Clock::duration limit, const StopClock& stop) {
  const auto end = Clock::now() + limit;
  while (true) {
    if (stop.over()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    if (r > 0) return true;  // ready, or an error the read or write will report
    if (r < 0 && errno != EINTR) return false;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in->sin_port);
}

// The server's view of one connection: the bytes already read first, then
// the socket, each wait bounded.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const StopClock& stop) : c_(c), stop_(stop) {}
  bool is_readable() const override { return c_.buffered() > 0 || wait_socket(c_.fd, POLLIN, kBodyReadLimit, stop_); }
  bool is_writable() const override { return wait_socket(c_.fd, POLLOUT, write_limit(), stop_); }
  ssize_t read(char* ptr, size_t size) override {
    if (c_.buffered() > 0) {
      const std::size_t n = std::min(size, c_.buffered());
      std::memcpy(ptr, c_.buf.data() + c_.pos, n);
      c_.pos += n;
      if (c_.pos == c_.buf.size()) {
        c_.buf.clear();
        c_.pos = 0;
      }
      return static_cast<ssize_t>(n);
    }
    while (true) {
      const ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait_socket(c_.fd, POLLIN, kBodyReadLimit, stop_)) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    while (true) {
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!wait_socket(c_.fd, POLLOUT, write_limit(), stop_)) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(c_.fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(c_.fd, false, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  // How long a write waits for the client to take anything in.
  Clock::duration write_limit() const {
    return c_.trusted ? Clock::duration(kPageWriteLimit) : Clock::duration(kWriteLimit);
  }
  Connection& c_;
  const StopClock& stop_;
};

// The library's server, driven one request at a time on connections this
// shell accepts and reads heads for.
class RequestServer : public httplib::Server {
 public:
  // Answers the one request whose head is at the front of the stream.
  bool answer_one(httplib::Stream& strm, bool close_connection, bool& connection_closed) {
    return process_request(strm, close_connection, connection_closed, {});
  }
  // Streamed answers go on while the server counts as listening.
  void set_listening(int fd) { svr_sock_ = fd; }
  void set_stopped() { svr_sock_ = INVALID_SOCKET; }
};

// Paths of requests that act (commands, the pages' dialog answers, the test
// hook): POST only, with the token in the header X-Tarn-Token.
bool is_command_path(std::string_view path) {
  return path.starts_with("/ipc/") || path.starts_with("/dialog/") || path == "/test/emit";
}

// The end of the head ("\r\n\r\n") in `text`, after the blank lines a
// client may send before a request line; npos when it has not come yet.
std::size_t head_end(std::string_view text) {
  std::size_t start = 0;
  while (text.substr(start).starts_with("\r\n")) start += 2;
  const auto end = text.find("\r\n\r\n", start);
  return end == std::string_view::npos ? end : end + 4;
}

// Whether a complete head carries the run's token where its path wants it:
// the header X-Tarn-Token for commands, the query's `token` otherwise. Only
// picks the threads that answer it; the admission check decides.
bool head_has_token(std::string_view head, const std::string& token) {
  while (head.starts_with("\r\n")) head.remove_prefix(2);
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view path = target.substr(0, target.find('?'));
  if (is_command_path(path)) {
    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
      const auto end = rest.find("\r\n");
      const std::string_view field = rest.substr(0, end);
      const auto colon = field.find(':');
      if (colon != std::string_view::npos && ascii_iequals(field.substr(0, colon), "X-Tarn-Token")) {
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return same_token(std::string(value), token);
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
    return false;
  }
  const auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=") && same_token(std::string(pair.substr(6)), token)) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// Whether the client has closed the connection `fd` (or it failed): an
// event stream's client sends nothing after its request, so any end of its
// side means it is gone.
bool peer_closed(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

struct BrowserShell::Impl : ShellHandle, std::enable_shared_from_this<BrowserShell::Impl> {
  Impl(Dispatcher& d, AssetScope& s, PageDialogs& dl, std::vector<std::string> argv)
      : ShellHandle(s, std::move(argv)), dispatcher(d), scope(s), dialog_service(dl) {}

  Dispatcher& dispatcher;
  AssetScope& scope;
  PageDialogs& dialog_service;
  asio::io_context main_loop;
  RequestServer server;
  // Set once the program is told to end: commands that arrive later are
  // refused rather than left waiting for a loop that no longer runs.
  std::atomic<bool> stopping{false};
  StopClock stop_clock;
  std::string token = random_token();
  int port = 0;
  // The pages' event streams; a dialog that no page can answer any more
  // is cancelled when a stream ends.
  EventStreams streams{kMaxEventStreams, [this](PageDialogs::StreamId stream, std::size_t left) {
                         dialog_service.stream_ended(stream, left);
                       }};

  // ---- connections ----
  int listen_fd = -1;
  int wake_fd = -1;  // an eventfd: the head reader looks again
  asio::thread_pool trusted_pool{kServerThreads};
  asio::thread_pool public_pool{kPublicThreads};
  std::mutex returned_mutex;
  std::vector<std::shared_ptr<Connection>> returned;  // answered, waiting for their next head
  std::thread head_reader;

  // ---- AppHandle ----
  bool deliver_event(std::string_view name, const std::string& payload_json) override {
    streams.send(event_frame(name, payload_json));
    return true;
  }
  DialogService& dialogs() override { return dialog_service; }

  static std::string event_frame(std::string_view name, std::string_view payload_json) {
    return fmt::format("event: {}\ndata: {}\n\n", name, payload_json);
  }
  // An event for the pages' file dialogs. The streams it goes to are told
  // and the event queued in one hold of the streams' lock: no stream joins
  // between the two (it would have the dialog without being counted), and
  // none can have it before the dialog knows its streams.
  void send_to_pages(std::string_view name, const OJson& payload, const PageDialogs::Reached& reached) {
    streams.send(event_frame(name, to_text(payload)), reached);
  }

  // ---- HTTP ----
  bool host_ok(const httplib::Request& req) const {
    auto host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }

  // Decided from the request line and the headers alone, before any byte of
  // a body is read: the Host, the run's token (a header for commands, the
  // query for event streams and local files) and the body's declared size.
  // Refused requests are answered and their connection closed unread.
  httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](int status, std::string_view text) {
      res.status = status;
      res.set_header("Connection", "close");
      res.set_content(to_text(OJson(text)), "application/json; charset=utf-8");
      // A body that was announced is never read: the connection ends after
      // the answer.
      if (current_connection) current_connection->close_after = true;
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!host_ok(req)) return refuse(403, "forbidden");
    const bool command = is_command_path(req.path);
    if (command) {
      if (req.method != "POST" || !same_token(req.get_header_value("X-Tarn-Token"), token)) return refuse(403, "forbidden");
      if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length"))
        return refuse(411, "length required");
      if (req.get_header_value<std::uint64_t>("Content-Length") > kMaxCommandBody) return refuse(413, "payload too large");
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.method != "GET" && req.method != "HEAD") return refuse(405, "method not allowed");
    if ((req.path == "/events" || req.path.starts_with("/asset/")) && !same_token(req.get_param_value("token"), token))
      return refuse(403, "forbidden");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    OJson args = nullptr;
    if (!req.body.empty()) {
      auto parsed = parse_json_strict(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content(OJson(parsed.error()).dump(), "application/json; charset=utf-8");
        return;
      }
      args = std::move(*parsed);
    }
    if (stopping) {
      res.status = 503;
      res.set_content(to_text(OJson("uygulama kapanıyor")), "application/json; charset=utf-8");
      return;
    }
    auto reply = std::make_shared<std::promise<std::pair<bool, ReplyText>>>();
    auto future = reply->get_future();
    if (name.starts_with("plugin:")) {
      // The shell's own services: there is no window to move or close here.
      reply->set_value({true, "null"});
    } else {
      auto self = shared_from_this();
      asio::post(main_loop, [self, name, args = std::move(args), reply] {
        bool handled = self->dispatcher.dispatch(name, args, self, [reply](bool ok, ReplyText text) {
          reply->set_value({ok, std::move(text)});
        });
        if (!handled) reply->set_value({false, command_not_found(name)});
      });
    }
    auto [ok, text] = future.get();
    res.status = ok ? 200 : 422;
    const std::string type = "application/json; charset=utf-8";
    if (!ok) {
      res.set_content(to_text(OJson(std::string(text.view()))), type);
    } else if (text.view().size() < kSharedReplyBytes) {
      res.set_content(text.view().data(), text.view().size(), type);
    } else {
      // A large reply (a whole catalogue, often the very text the command
      // keeps for its next call) is sent from that text, not from a copy.
      auto body = std::move(text).share();
      res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
      });
    }
  }

  void handle_events(const httplib::Request&, httplib::Response& res) {
    // A stream asked for after the stop ends at once; beyond the most
    // streams the oldest give way instead of holding every thread.
    auto sub = streams.join();
    const int fd = current_connection ? current_connection->fd : -1;
    res.set_header("Cache-Control", "no-cache");
    auto self = shared_from_this();
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, fd, first = std::make_shared<bool>(true)](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(sub->mutex);
          const auto ping_at = Clock::now() + kKeepAliveEvery;
          while (sub->queue.empty() && !sub->closed && Clock::now() < ping_at) {
            if (peer_closed(fd)) return false;  // the stream ends; its page is gone
            sub->cv.wait_for(lock, kPeerCheckEvery, [&] { return !sub->queue.empty() || sub->closed; });
          }
          if (sub->closed) {
            sink.done();
            return false;
          }
          if (sub->queue.empty()) {
            std::string ping = ": keep-alive\n\n";
            lock.unlock();
            return sink.write(ping.data(), ping.size());
          }
          std::string out;
          while (!sub->queue.empty()) {
            out += sub->queue.front();
            sub->queue.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [self, sub](bool) { self->streams.leave(sub); });
  }

  void handle_asset(const httplib::Request& req, httplib::Response& res) {
    auto decoded = percent_decode(std::string(req.matches[1]));
    auto file = decoded ? scope.resolve(*decoded) : std::nullopt;
    if (!file) {
      res.status = 404;
      return;
    }
    std::ifstream in(*file, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", asset_security_policy(page_policy()));
    res.set_content(buf.str(), asset_media_type(file->filename().string()));
  }

  std::string page_policy() const {
    std::string origin = fmt::format("http://127.0.0.1:{}", port);
    return content_security_policy(origin, origin);
  }

  void handle_page(const httplib::Request& req, httplib::Response& res) {
    auto file = find_packed(req.path);
    if (!file) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", page_policy());
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (req.get_header_value("Accept-Encoding").find("br") != std::string::npos) {
      // The stored bytes as they are: a body given through a provider with
      // a known length is sent without the server's own compression.
      res.set_header("Content-Encoding", "br");
      const std::string_view bytes = file->brotli;
      res.set_content_provider(bytes.size(), std::string(file->mime),
                               [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                               });
    } else {
      res.set_content(unpack(*file), std::string(file->mime));
    }
  }

  void stop_subscribers() { streams.close_all(); }

  // ---- connections ----

  // Binds 127.0.0.1:port (0: any free port); the port, or 0.
  int bind_loopback(int wanted) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) return 0;
    int yes = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(wanted));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, SOMAXCONN) != 0)
      return 0;
    std::string ip;
    int bound = 0;
    address_of(listen_fd, false, ip, bound);
    return bound;
  }

  void wake_head_reader() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // Hands a connection whose head is complete to the threads of its kind.
  void answer(std::shared_ptr<Connection> c) {
    const std::string_view pending(c->buf.data() + c->pos, c->buffered());
    const bool trusted = head_has_token(pending.substr(0, head_end(pending)), token);
    c->trusted = trusted;
    auto self = shared_from_this();
    asio::post(trusted ? trusted_pool : public_pool, [self, c = std::move(c)]() mutable { self->serve(std::move(c)); });
  }

  // Answers one request, then gives the connection back to the head reader
  // for the next one, or ends it.
  void serve(std::shared_ptr<Connection> c) {
    ConnectionStream stream(*c, stop_clock);
    const bool last = stopping || c->served + 1 >= kKeepAliveRequests;
    bool closed = false;
    current_connection = c.get();
    const bool ok = server.answer_one(stream, last, closed);
    current_connection = nullptr;
    ++c->served;
    if (c->close_after) {
      // What the client still sends is taken in and dropped for a while,
      // so that it reads the answer rather than a reset.
      ::shutdown(c->fd, SHUT_WR);
      c->lingering = true;
      c->buf.clear();
      c->pos = 0;
      c->deadline = Clock::now() + kLingerLimit;
    } else if (!ok || closed || last) {
      return;  // the connection ends with its last owner
    } else {
      c->compact();
      c->deadline = Clock::now() + kHeadTimeLimit;
    }
    if (stopping) return;
    {
      std::lock_guard lock(returned_mutex);
      returned.push_back(std::move(c));
    }
    wake_head_reader();
  }

  // One thread reads every connection's request head without blocking and
  // hands each complete head on: a client that trickles its head, or sends
  // none, holds a socket for kHeadTimeLimit and never a thread.
  void read_heads() {
    std::deque<std::shared_ptr<Connection>> waiting;  // oldest first
    std::vector<pollfd> fds;
    char scratch[16 << 10];
    auto accept_new = [&] {
      while (true) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE) {
            if (!waiting.empty()) {
              waiting.pop_front();  // the oldest waiting connection makes room
              continue;
            }
            // Nothing to make room with: look again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->deadline = Clock::now() + kHeadTimeLimit;
        waiting.push_back(std::move(c));
        if (waiting.size() > kMaxWaitingConnections) waiting.pop_front();
      }
    };
    while (!stopping) {
      {
        std::lock_guard lock(returned_mutex);
        for (auto& c : returned) waiting.push_back(std::move(c));
        returned.clear();
      }
      // Heads already read in whole (a client that sent several requests
      // at once) go on at once.
      for (auto it = waiting.begin(); it != waiting.end();) {
        Connection& c = **it;
        if (!c.lingering && head_end({c.buf.data() + c.pos, c.buffered()}) != std::string_view::npos) {
          answer(std::move(*it));
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
      const auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      for (const auto& c : waiting) next = std::min(next, c->deadline);
      fds.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      fds.push_back({listen_fd, POLLIN, 0});
      for (const auto& c : waiting) fds.push_back({c->fd, POLLIN, 0});
      const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<std::int64_t>(wait_ms, 0, 1000)));
      if (r < 0 && errno != EINTR) break;
      if (stopping) break;
      if (fds[0].revents) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
      }
      // Connections of this round, by their place in `fds`.
      std::vector<std::shared_ptr<Connection>> round(waiting.begin(), waiting.end());
      waiting.clear();
      const auto after = Clock::now();
      for (std::size_t i = 0; i < round.size(); ++i) {
        auto& c = round[i];
        bool keep = true;
        if (fds[i + 2].revents) {
          while (keep) {
            // A complete head is read no further here: what follows is the
            // request's body or the next request, read by the thread.
            if (!c->lingering && head_end({c->buf.data() + c->pos, c->buffered()}) != std::string_view::npos) break;
            const std::size_t head_room = kMaxHeadBytes + 1 - std::min(kMaxHeadBytes + 1, c->buffered());
            const std::size_t room = c->lingering ? sizeof scratch : std::min(sizeof scratch, head_room);
            if (room == 0) {
              keep = false;  // a head longer than any honest one
              break;
            }
            const ssize_t n = ::recv(c->fd, scratch, room, 0);
            if (n > 0) {
              if (c->lingering) {
                c->lingered += static_cast<std::size_t>(n);
                if (c->lingered > kMaxLingerBytes) keep = false;
              } else {
                c->buf.append(scratch, static_cast<std::size_t>(n));
              }
              continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            keep = false;  // closed by the client, or failed
          }
        }
        if (!keep) continue;
        if (!c->lingering && head_end({c->buf.data() + c->pos, c->buffered()}) != std::string_view::npos)
          answer(std::move(c));
        else if (after < c->deadline)
          waiting.push_back(std::move(c));
        // else: its time is up, and the connection ends here
      }
      if (fds[1].revents) accept_new();
    }
    // Whatever still waits for its head ends with the reader.
  }

  // The end of serving: no new connection, no new head; waits for a socket
  // end within the stop's grace.
  void stop_connections() {
    stopping = true;
    stop_clock.start();
    server.set_stopped();
    if (wake_fd >= 0) wake_head_reader();
  }
};

BrowserShell::BrowserShell(Dispatcher& dispatcher, AssetScope& scope, PageDialogs& dialogs,
                           std::vector<std::string> argv)
    : impl_(std::make_shared<Impl>(dispatcher, scope, dialogs, std::move(argv))) {}

BrowserShell::~BrowserShell() = default;

std::shared_ptr<AppHandle> BrowserShell::handle() { return impl_; }

int BrowserShell::run(int port, const std::function<void()>& ready, const std::function<void()>& stopping) {
  Impl& im = *impl_;
  // A page's connection serves all its requests.
  im.server.set_keep_alive_max_count(kKeepAliveRequests);
  im.server.set_payload_max_length(kMaxCommandBody);
  im.server.set_pre_routing_handler([&](const httplib::Request& q, httplib::Response& r) { return im.admit(q, r); });
  im.server.Post(R"(/ipc/([^/]+))", [&](const httplib::Request& q, httplib::Response& r) { im.handle_ipc(q, r); });
  if (const char* hooks = std::getenv("TARN_TEST_HOOKS"); hooks && std::string(hooks) == "1") {
    // Test runs only: sends an event to the page as a back-end module would.
    im.server.Post("/test/emit", [&](const httplib::Request& q, httplib::Response& r) {
      auto body = parse_json_strict(q.body);
      if (!body || !body->is_object() || !(*body)["name"].is_string()) {
        r.status = 400;
        return;
      }
      auto sent = emit_event(im, (*body)["name"].get<std::string>(), body->value("payload", OJson::object()));
      r.status = sent ? 204 : 400;
    });
  }
  im.server.Post(R"(/dialog/([a-z]+))", [&](const httplib::Request& q, httplib::Response& r) {
    auto [status, text] = im.dialog_service.route(std::string(q.matches[1]), q.body);
    r.status = status;
    r.set_content(text, "application/json; charset=utf-8");
  });
  im.server.Get("/events", [&](const httplib::Request& q, httplib::Response& r) { im.handle_events(q, r); });
  im.server.Get(R"(/asset/(.+))", [&](const httplib::Request& q, httplib::Response& r) { im.handle_asset(q, r); });
  im.server.Get(R"(/.*)", [&](const httplib::Request& q, httplib::Response& r) { im.handle_page(q, r); });

  im.port = im.bind_loopback(port > 0 ? port : 0);
  if (im.port <= 0) {
    if (port > 0) std::cerr << fmt::format("browser mode: port {} could not be bound", port) << std::endl;
    else std::cerr << "browser mode: no port could be bound" << std::endl;
    return 101;
  }
  im.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (im.wake_fd < 0) {
    std::cerr << "browser mode: no event descriptor" << std::endl;
    return 101;
  }
  im.server.set_listening(im.listen_fd);

  im.dialog_service.connect(
      [&im](std::string_view name, const OJson& payload, const PageDialogs::Reached& reached) {
        im.send_to_pages(name, payload, reached);
      },
      std::this_thread::get_id());
  auto work = asio::make_work_guard(im.main_loop);
  asio::signal_set signals(im.main_loop, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) {
    if (stopping) stopping();
    im.stop_connections();
    im.dialog_service.close();
    im.stop_subscribers();
    work.reset();
    im.main_loop.stop();
  });
  if (ready) asio::post(im.main_loop, ready);
  im.head_reader = std::thread([&] { im.read_heads(); });
  std::printf("browser mode: http://127.0.0.1:%d/?token=%s\n", im.port, im.token.c_str());
  std::fflush(stdout);
  im.main_loop.run();
  im.stop_connections();
  im.dialog_service.close();
  im.stop_subscribers();
  im.head_reader.join();
  ::close(im.listen_fd);
  // A request read just before the stop may have posted its command after
  // the loop ended, and its thread waits for it: run what was posted until
  // every thread has let go (their socket waits end within the stop's
  // grace; the commands they wait for run here).
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    im.trusted_pool.join();
    im.public_pool.join();
    joined = true;
  });
  while (!joined) {
    im.main_loop.restart();
    im.main_loop.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  joiner.join();
  return 0;
}

}  // namespace tarn
