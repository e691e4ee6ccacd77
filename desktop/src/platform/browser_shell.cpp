#include "platform/browser_shell.hpp"

#include "core/version.hpp"
#include "core/paths.hpp"
#include "platform/asset_pack.hpp"
#include "platform/shell_handle.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <sstream>
#include <atomic>
#include <chrono>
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

struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

// The largest command body taken: the largest honest argument is a support
// picture of up to 5 MB sent as a list of numbers (up to four characters a
// byte).
constexpr std::size_t kMaxCommandBody = 24u << 20;
// Open event streams each hold a server thread; a page needs one. Beyond
// this many the oldest stream is ended.
constexpr std::size_t kMaxEventStreams = 8;
// Server threads; event streams and slow clients cannot take them all.
constexpr std::size_t kServerThreads = 48;

// The reason phrases of the refusals.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

void close_subscriber(Subscriber& sub) {
  std::lock_guard lock(sub.mutex);
  sub.closed = true;
  sub.cv.notify_all();
}

}  // namespace

struct BrowserShell::Impl : ShellHandle, std::enable_shared_from_this<BrowserShell::Impl> {
  Impl(Dispatcher& d, AssetScope& s, DialogService& dl, std::vector<std::string> argv)
      : ShellHandle(s, std::move(argv)), dispatcher(d), scope(s), dialog_service(dl) {}

  Dispatcher& dispatcher;
  AssetScope& scope;
  DialogService& dialog_service;
  asio::io_context main_loop;
  httplib::Server server;
  // Set once the program is told to end: commands that arrive later are
  // refused rather than left waiting for a loop that no longer runs.
  std::atomic<bool> stopping{false};
  std::string token = random_token();
  int port = 0;
  std::mutex subscribers_mutex;
  std::list<std::shared_ptr<Subscriber>> subscribers;

  // ---- AppHandle ----
  bool deliver_event(std::string_view name, const std::string& payload_json) override {
    std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, payload_json);
    std::lock_guard lock(subscribers_mutex);
    for (auto& sub : subscribers) {
      std::lock_guard l2(sub->mutex);
      sub->queue.push_back(frame);
      sub->cv.notify_one();
    }
    return true;
  }
  DialogService& dialogs() override { return dialog_service; }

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
      // A body that was announced is never read: the connection ends here.
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
        end_connection(req, status, res.body);
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!host_ok(req)) return refuse(403, "forbidden");
    const bool command = req.path.starts_with("/ipc/") || req.path == "/test/emit";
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

  // Answers a refused request on its own socket and ends the connection.
  // Left open, the server would take the unread body for the next request
  // and read it whole (it bounds no line), so the socket is found by its two
  // ports and shut down after the answer.
  void end_connection(const httplib::Request& req, int status, const std::string& body) const {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (fd <= 2) continue;
      sockaddr_storage local{}, peer{};
      socklen_t local_len = sizeof local, peer_len = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.ss_family != AF_INET) continue;
      if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.ss_family != AF_INET) continue;
      if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != req.remote_port) continue;
      const std::string answer =
          fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
                      "Connection: close\r\n\r\n{}",
                      status, reason_phrase(status), body.size(), body);
      [[maybe_unused]] auto sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
    ::closedir(dir);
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
    auto reply = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = reply->get_future();
    if (name.starts_with("plugin:")) {
      // The shell's own services: there is no window to move or close here.
      reply->set_value({true, "null"});
    } else {
      auto self = shared_from_this();
      asio::post(main_loop, [self, name, args = std::move(args), reply] {
        bool handled = self->dispatcher.dispatch(name, args, self, [reply](bool ok, std::string text) {
          reply->set_value({ok, std::move(text)});
        });
        if (!handled) reply->set_value({false, command_not_found(name)});
      });
    }
    auto [ok, text] = future.get();
    res.status = ok ? 200 : 422;
    res.set_content(ok ? text : to_text(OJson(text)), "application/json; charset=utf-8");
  }

  void handle_events(const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(subscribers_mutex);
      subscribers.push_back(sub);
      // A page that reloads leaves its old stream open until the next write
      // fails; the oldest streams give way instead of holding every thread.
      while (subscribers.size() > kMaxEventStreams) {
        close_subscriber(*subscribers.front());
        subscribers.pop_front();
      }
    }
    res.set_header("Cache-Control", "no-cache");
    auto self = shared_from_this();
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = std::make_shared<bool>(true)](size_t, httplib::DataSink& sink) {
          if (*first) {
            *first = false;
            std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(sub->mutex);
          sub->cv.wait_for(lock, std::chrono::seconds(15), [&] { return !sub->queue.empty() || sub->closed; });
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
        [self, sub](bool) {
          std::lock_guard lock(self->subscribers_mutex);
          self->subscribers.remove(sub);
        });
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

  void stop_subscribers() {
    std::lock_guard lock(subscribers_mutex);
    for (auto& sub : subscribers) close_subscriber(*sub);
  }
};

BrowserShell::BrowserShell(Dispatcher& dispatcher, AssetScope& scope, DialogService& dialogs,
                           std::vector<std::string> argv)
    : impl_(std::make_shared<Impl>(dispatcher, scope, dialogs, std::move(argv))) {}

BrowserShell::~BrowserShell() = default;

std::shared_ptr<AppHandle> BrowserShell::handle() { return impl_; }

int BrowserShell::run(int port, const std::function<void()>& ready) {
  Impl& im = *impl_;
  im.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Replies go out at once (headers and body are written apart), and a
  // page's connection serves all its requests.
  im.server.set_tcp_nodelay(true);
  im.server.set_keep_alive_max_count(10000);
  im.server.set_read_timeout(10, 0);
  im.server.set_write_timeout(10, 0);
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
  im.server.Get("/events", [&](const httplib::Request& q, httplib::Response& r) { im.handle_events(q, r); });
  im.server.Get(R"(/asset/(.+))", [&](const httplib::Request& q, httplib::Response& r) { im.handle_asset(q, r); });
  im.server.Get(R"(/.*)", [&](const httplib::Request& q, httplib::Response& r) { im.handle_page(q, r); });

  if (port > 0) {
    if (!im.server.bind_to_port("127.0.0.1", port)) {
      std::cerr << fmt::format("browser mode: port {} could not be bound", port) << std::endl;
      return 101;
    }
    im.port = port;
  } else {
    im.port = im.server.bind_to_any_port("127.0.0.1");
    if (im.port <= 0) {
      std::cerr << "browser mode: no port could be bound" << std::endl;
      return 101;
    }
  }

  auto work = asio::make_work_guard(im.main_loop);
  asio::signal_set signals(im.main_loop, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) {
    im.stopping = true;
    im.stop_subscribers();
    im.server.stop();
    work.reset();
    im.main_loop.stop();
  });
  if (ready) asio::post(im.main_loop, ready);
  std::atomic<bool> listened{false};
  std::thread listener([&] {
    im.server.listen_after_bind();
    listened = true;
  });
  std::printf("browser mode: http://127.0.0.1:%d/?token=%s\n", im.port, im.token.c_str());
  std::fflush(stdout);
  im.main_loop.run();
  im.stopping = true;
  im.stop_subscribers();
  im.server.stop();
  // A request read just before the stop may have posted its command after
  // the loop ended; the server waits for that request's thread, which waits
  // for the command. Run what was posted until the server has let go.
  while (!listened) {
    im.main_loop.restart();
    im.main_loop.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listener.join();
  return 0;
}

}  // namespace tarn
