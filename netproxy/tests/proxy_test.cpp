// The proxy between libcurl (as the program uses it) and a loopback server:
// answers pass whole, each fault does what it says to the client and to
// the server, and what comes from outside is bounded.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "netproxy/proxy.hpp"

extern char** environ;

namespace {

using netproxy::Fault;
using netproxy::FaultKind;
using netproxy::Proxy;
using namespace std::chrono_literals;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// A loopback server: /file answers 10,000 bytes with a length (and Range),
// /stream the same bytes chunked, POST /echo its body back.
class Upstream {
 public:
  Upstream() {
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(body_, "application/octet-stream");
    });
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body_.size()) {
          sink.done();
          return true;
        }
        return sink.write(body_.data() + offset, std::min<std::size_t>(3000, body_.size() - offset));
      });
    });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_content(req.body, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Upstream() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int hits() const { return hits_; }
  const std::string& body() const { return body_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::string body_ = pattern(10000);
};

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string type;
  std::string effective_url;
  std::string head;  // the last answer's header lines
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t collect_head(char* data, std::size_t size, std::size_t n, void* out) {
  std::string_view line(data, size * n);
  auto* head = static_cast<std::string*>(out);
  if (line.starts_with("HTTP/")) head->clear();
  head->append(line);
  return size * n;
}

// One request through `proxy` as the program makes it (redirects followed;
// with `decoded`, compressed answers are asked for and decoded).
Answer fetch(const std::string& proxy, const std::string& url, const std::string* post = nullptr,
             const char* range = nullptr, CURLSH* share = nullptr, bool decoded = false) {
  Answer a;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_head);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.head);
  if (decoded) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_slist* headers = nullptr;
  if (post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
  a.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) a.type = type;
  char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) a.effective_url = eff;
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  return a;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { proxy.start(); }
  Answer get(const std::string& path, const char* range = nullptr) {
    return fetch(proxy.base_url(), upstream.url(path), nullptr, range);
  }
  Answer post(const std::string& path, const std::string& body) {
    return fetch(proxy.base_url(), upstream.url(path), &body);
  }
  Upstream upstream;
  Proxy proxy;
};

TEST_F(ProxyTest, PassesAnswersThroughWholeOnKeptConnections) {
  // One connection to the proxy carries all of them, as libcurl keeps it.
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  auto whole = fetch(proxy.base_url(), upstream.url("/file"), nullptr, nullptr, share);
  auto ranged = fetch(proxy.base_url(), upstream.url("/file"), nullptr, "9000-", share);
  auto chunked = fetch(proxy.base_url(), upstream.url("/stream"), nullptr, nullptr, share);
  // Past libcurl's 1 MB mark it asks the proxy to continue first.
  std::string big = pattern(3 * 1024 * 1024 + 5);
  auto echoed = fetch(proxy.base_url(), upstream.url("/echo"), &big, nullptr, share);
  curl_share_cleanup(share);

  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, upstream.body());
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, upstream.body().substr(9000));
  EXPECT_EQ(chunked.code, CURLE_OK);
  EXPECT_EQ(chunked.body, upstream.body());
  EXPECT_EQ(echoed.code, CURLE_OK);
  EXPECT_TRUE(echoed.body == big) << echoed.body.size();
  EXPECT_EQ(proxy.seen(), (std::map<std::string, int>{{"GET /file", 2}, {"GET /stream", 1}, {"POST /echo", 1}}));
  EXPECT_EQ(proxy.forwarded(), proxy.seen());
}

TEST_F(ProxyTest, EachFaultDoesToClientAndServerWhatItSays) {
  struct Case {
    const char* name;
    Fault fault;
    bool post;             // POST /echo, else GET of `path`
    const char* path;
    bool transfer_ok;      // libcurl ends without an error
    long status;           // when it ends without one
    std::string body;      // what the client got
    const char* type;      // Content-Type it got ("" for any)
    int server_hits;
  };
  const std::string file = pattern(10000);
  const std::string portal = Proxy::portal_page();
  const std::vector<Case> cases = {
      {"cut", {FaultKind::cut, "/file", "", 1, 0, 1000}, false, "/file", false, 0, file.substr(0, 1000), "", 1},
      {"cut chunked", {FaultKind::cut, "/stream", "", 1, 0, 4500}, false, "/stream", false, 0, file.substr(0, 4500), "",
       1},
      {"portal", {FaultKind::portal}, false, "/file", true, 200, portal, "text/html; charset=utf-8", 0},
      {"portal redirect", {FaultKind::portal_redirect}, false, "/file", true, 200, portal, "text/html; charset=utf-8",
       0},
      {"error page", {FaultKind::error_page}, false, "/file", true, 502, "", "text/html", 0},
      {"reset before", {FaultKind::reset_before}, true, "/echo", false, 0, "", "", 0},
      {"reset after", {FaultKind::reset_after}, true, "/echo", false, 0, "", "", 1},
      {"short length half", {FaultKind::short_length, "*", "", 1, 0, -1}, false, "/file", true, 200,
       file.substr(0, 5000), "application/octet-stream", 1},
      {"short length chunked", {FaultKind::short_length, "*", "", 1, 0, 10}, false, "/stream", true, 200,
       file.substr(0, 10), "application/octet-stream", 1},
      {"retype", {FaultKind::retype, "*", "", 1, 0, 0, "text/plain"}, false, "/file", true, 200, file, "text/plain", 1},
      // The whole body, but a length one byte longer: the client waits for
      // the byte and the connection ends.
      {"long length", {FaultKind::long_length, "*", "", 1, 0, 1}, false, "/file", false, 0, file, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream server;
    proxy.clear_faults();
    proxy.add_fault(c.fault);
    auto a = c.post ? fetch(proxy.base_url(), server.url(c.path), &file) : fetch(proxy.base_url(), server.url(c.path));
    EXPECT_EQ(a.code == CURLE_OK, c.transfer_ok) << curl_easy_strerror(a.code);
    if (c.transfer_ok) {
      EXPECT_EQ(a.status, c.status);
      if (std::string(c.type).size()) {
        EXPECT_EQ(a.type, c.type);
      }
    }
    if (c.fault.kind == FaultKind::error_page) {
      EXPECT_NE(a.body.find("<title>502 Bad Gateway</title>"), std::string::npos) << a.body;
    } else {
      EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes: " << a.body.substr(0, 200);
    }
    EXPECT_EQ(server.hits(), c.server_hits);
    if (c.fault.kind == FaultKind::portal_redirect) {
      EXPECT_EQ(a.effective_url, Proxy::portal_url());
    }
    // The fault is used up: the same request now passes.
    auto again = c.post ? fetch(proxy.base_url(), server.url(c.path), &file) : fetch(proxy.base_url(), server.url(c.path));
    EXPECT_EQ(again.code, CURLE_OK);
    EXPECT_TRUE(again.body == file);
  }
}

TEST_F(ProxyTest, FaultsHitMatchingRequestsForTheirCountAndCountsTellWhatReachedTheServer) {
  proxy.add_fault({FaultKind::error_page, "/fi*", "GET", 2});
  proxy.add_fault({FaultKind::portal, "/echo", "GET", 0});  // never meets a POST
  std::vector<long> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(get("/file").status);
  EXPECT_EQ(statuses, (std::vector<long>{502, 502, 200}));
  EXPECT_EQ(post("/echo", "x").body, "x");
  EXPECT_EQ(get("/stream").body, upstream.body());
  EXPECT_EQ(proxy.faults().size(), 1u);  // the one for every request stays

  EXPECT_EQ(proxy.seen(), (std::map<std::string, int>{{"GET /file", 3}, {"GET /stream", 1}, {"POST /echo", 1}}));
  EXPECT_EQ(proxy.forwarded(), (std::map<std::string, int>{{"GET /file", 1}, {"GET /stream", 1}, {"POST /echo", 1}}));
  EXPECT_EQ(upstream.hits(), 3);

  // Until cleared, every matching request meets it; the query is not part
  // of the path.
  proxy.add_fault({FaultKind::cut, "/stream", "", 0, 0, 10});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/stream?x=" + std::to_string(i)).body.size(), 10u);
  proxy.clear_faults();
  EXPECT_EQ(get("/stream").body, upstream.body());

  // Latency goes with another fault, and both count down.
  proxy.reset_counts();
  proxy.add_fault({FaultKind::latency, "*", "", 1, 300});
  proxy.add_fault({FaultKind::short_length, "*", "", 1, 0, 7});
  auto start = std::chrono::steady_clock::now();
  auto slow = get("/file");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(slow.body, upstream.body().substr(0, 7));
  EXPECT_TRUE(proxy.faults().empty());
  EXPECT_EQ(proxy.forwarded(), (std::map<std::string, int>{{"GET /file", 1}}));
}

// A gzip answer nobody asked for reaches a client that did not ask for it
// compressed, and decodes to the file for one that did; a retype without a
// type leaves the answer with none.
TEST_F(ProxyTest, CompressesOrUntypesAnswersUnasked) {
  for (const char* path : {"/file", "/stream"}) {
    SCOPED_TRACE(path);
    proxy.add_fault({FaultKind::gzip, "*", "", 2});
    auto raw = get(path);
    EXPECT_EQ(raw.status, 200);
    EXPECT_TRUE(raw.body.starts_with("\x1f\x8b")) << raw.body.substr(0, 20);
    EXPECT_LT(raw.body.size(), upstream.body().size());
    EXPECT_NE(raw.head.find("Content-Encoding: gzip\r\n"), std::string::npos) << raw.head;
    EXPECT_NE(raw.head.find("Content-Length: " + std::to_string(raw.body.size()) + "\r\n"), std::string::npos)
        << raw.head;
    auto decoded = fetch(proxy.base_url(), upstream.url(path), nullptr, nullptr, nullptr, true);
    EXPECT_EQ(decoded.code, CURLE_OK);
    EXPECT_EQ(decoded.body, upstream.body());
  }
  // Cut to half its compressed bytes, under a length that matches: what
  // decodes of it is the start of the file, and no more.
  proxy.add_fault({FaultKind::gzip, "/file", "", 1});
  const std::string whole = get("/file").body;
  proxy.add_fault({FaultKind::gzip, "/file", "", 2, 0, -1});
  auto cut = get("/file");
  EXPECT_EQ(cut.status, 200);
  EXPECT_TRUE(cut.body == whole.substr(0, whole.size() / 2)) << cut.body.size() << " of " << whole.size();
  EXPECT_NE(cut.head.find("Content-Length: " + std::to_string(cut.body.size()) + "\r\n"), std::string::npos);
  auto decoded = fetch(proxy.base_url(), upstream.url("/file"), nullptr, nullptr, nullptr, true);
  EXPECT_LT(decoded.body.size(), upstream.body().size());
  EXPECT_TRUE(upstream.body().starts_with(decoded.body));
  proxy.add_fault({FaultKind::retype, "/file"});
  auto untyped = get("/file");
  EXPECT_EQ(untyped.body, upstream.body());
  EXPECT_EQ(untyped.type, "");
  EXPECT_EQ(untyped.head.find("Content-Type"), std::string::npos) << untyped.head;
}

// A raw exchange with the proxy: what it answers to `request`, up to the
// end of the connection or `limit` bytes.
std::string raw_exchange(int port, const std::string& request, std::size_t limit = 1 << 20) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the proxy may answer and close before taking it all
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.size() < limit && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

TEST(ProxyBounds, RefusesWhatItMustNotCarry) {
  Upstream upstream;
  netproxy::Options opts;
  opts.max_body = 1000;
  opts.idle_timeout = 200ms;
  Proxy proxy(opts);
  proxy.start();
  const std::string file = upstream.url("/file");

  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
  };
  const std::vector<Case> cases = {
      {"huge head", "GET " + file + " HTTP/1.1\r\nX-Pad: " + std::string(40000, 'p') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"body over the limit", "POST " + upstream.url("/echo") + " HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
       "HTTP/1.1 413 "},
      {"chunked body over the limit",
       "POST " + upstream.url("/echo") + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" +
           std::string(1001, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 "},
      {"not loopback", "GET http://example.invalid/file HTTP/1.1\r\nHost: example.invalid\r\n\r\n", "HTTP/1.1 502 "},
      {"tunnel", "CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 405 "},
      {"bad content length", "POST " + file + " HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 "},
      {"folded header", "GET " + file + " HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", "HTTP/1.1 400 "},
      {"credentials", "GET http://u:p@127.0.0.1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = raw_exchange(proxy.port(), c.request);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 200);
  }
  EXPECT_EQ(upstream.hits(), 0);
  EXPECT_TRUE(proxy.forwarded().empty());

  // A client that says nothing is closed after the idle limit, and the
  // proxy stops with clients still connected.
  EXPECT_EQ(raw_exchange(proxy.port(), ""), "");
  int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(proxy.port()));
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(idle, "GET ", 4, MSG_NOSIGNAL);
  proxy.stop();
  ::close(idle);
}

TEST(ProxyFaultText, ControlFaultsReadBackAndRefuseBadFields) {
  auto ok = netproxy::fault_from_json(R"({"kind":"cut","path":"/storage/*","method":"GET","count":0,"bytes":1500,"pass":2})");
  ASSERT_TRUE(ok.fault) << ok.error;
  EXPECT_EQ(netproxy::fault_to_json(*ok.fault),
            R"({"kind":"cut","path":"/storage/*","method":"GET","count":0,"delay_ms":0,"bytes":1500,"type":"","pass":2})");
  auto typed = netproxy::fault_from_json(R"({"kind":"retype","type":"text/plain"})");
  ASSERT_TRUE(typed.fault) << typed.error;
  EXPECT_EQ(typed.fault->type, "text/plain");
  for (const char* bad : {R"({"path":"/x"})", R"({"kind":"flood"})", R"({"kind":"cut","bytes":"1"})",
                          R"({"kind":"cut","count":-1})", R"({"kind":"cut","extra":1})", R"([{"kind":"cut"}])",
                          R"({"kind":"cut","path":[[[[[[1]]]]]]})", "{",
                          R"({"kind":"retype","type":"a\r\nX-Injected: 1"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(netproxy::fault_from_json(bad).fault);
  }
}

// The program the browser tests start: one line with its address, faults
// from its switches and from its control routes while it runs.
TEST(ProxyProgram, PrintsItsAddressAndTakesFaultsWhileItRuns) {
  Upstream upstream;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string fault = R"({"kind":"error_page","path":"/file"})";
  const char* argv[] = {TARN_NETPROXY_EXE, "--fault", fault.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TARN_NETPROXY_EXE, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  ASSERT_EQ(line.rfind("netproxy: http://127.0.0.1:", 0), 0u) << line;
  const std::string base = line.substr(10);
  const int port = std::stoi(base.substr(base.rfind(':') + 1));

  EXPECT_EQ(fetch(base, upstream.url("/file")).status, 502);
  httplib::Client control("127.0.0.1", port);
  auto added = control.Post("/__netproxy/faults", R"([{"kind":"portal","path":"/file","count":2}])", "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200);
  EXPECT_EQ(nlohmann::json::parse(control.Get("/__netproxy/faults")->body).size(), 1u);
  auto refused = control.Post("/__netproxy/faults", R"({"kind":"storm"})", "application/json");
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(fetch(base, upstream.url("/file")).body, Proxy::portal_page());
  EXPECT_EQ(control.Delete("/__netproxy/faults")->status, 200);
  EXPECT_EQ(fetch(base, upstream.url("/file")).body, upstream.body());
  auto counts = nlohmann::json::parse(control.Get("/__netproxy/requests")->body);
  EXPECT_EQ(counts["seen"]["GET /file"], 3);
  EXPECT_EQ(counts["forwarded"]["GET /file"], 1);
  EXPECT_EQ(control.Delete("/__netproxy/requests")->status, 200);
  EXPECT_TRUE(nlohmann::json::parse(control.Get("/__netproxy/requests")->body)["seen"].empty());

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
