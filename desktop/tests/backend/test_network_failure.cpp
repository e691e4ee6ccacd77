// What a user is told when the way to the server fails: the words of each
// kind, over real transfers to a loopback server that answers each path as a
// broken network would (reset, cut, silent, a portal's page and redirect, a
// gateway's error page, a garbled answer), and the technical text in the log
// only.
#include "backend/backend.hpp"
#include "backend/network_failure.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "support/test_support.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

// A loopback server that reads each request's head and answers the bytes
// scripted for its path, then closes the connection, or resets it (`reset`),
// or holds it open without a word (`silent`).
class ScriptedServer {
 public:
  struct Script {
    std::string bytes;
    bool reset = false;
    bool silent = false;
  };

  explicit ScriptedServer(std::map<std::string, Script> scripts) : scripts_(std::move(scripts)) {
    std::tie(fd_, port_) = loopback_listener(16);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (int held : held_) ::close(held);
    ::close(fd_);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const auto start = head.find(' ') + 1;
      std::string path = head.substr(start, head.find(' ', start) - start);
      path = path.substr(0, path.find('?'));
      auto it = scripts_.find(path);
      const Script script = it == scripts_.end() ? Script{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"} : it->second;
      if (script.silent) {
        held_.push_back(c);
        continue;
      }
      (void)!::send(c, script.bytes.data(), script.bytes.size(), MSG_NOSIGNAL);
      // What was sent is read before the reset, which would drop it.
      if (script.reset && !script.bytes.empty()) std::this_thread::sleep_for(200ms);
      if (script.reset) {
        linger hard{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(c);
    }
  }

  std::map<std::string, Script> scripts_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread thread_;
};

std::string reply(std::string_view status, std::string_view type, std::string_view body, std::string_view extra = {}) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}", status,
                     type, body.size(), extra, body);
}

constexpr std::string_view kPortalPage =
    "<!DOCTYPE html><html><head><title>Otel Wi-Fi</title></head><body><form>Giriş</form></body></html>";

class NetworkFailureTexts : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(logs_dir());
  }
  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
};

}  // namespace

// Each way a transfer fails reads as its own Turkish words, after
// "ağ hatası: " where the call says that; never the HTTP client's English,
// which the log keeps with the address (without its query).
TEST_F(NetworkFailureTexts, EachFailureOfTheWayReadsAsItsOwnWords) {
  ScriptedServer server({
      {"/reset", {"", true}},
      {"/closed", {""}},
      {"/cut", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n[{\"id\":1},", false}},
      {"/cut-reset", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n[{\"id\":1},", true}},
      {"/silent", {"", false, true}},
      {"/portal", {reply("200 OK", "text/html; charset=utf-8", kPortalPage)}},
      {"/portal-untyped", {reply("200 OK", "application/octet-stream", std::string("\n ") + std::string(kPortalPage))}},
      {"/redirect", {reply("302 Found", "text/html", "", "Location: /portal\r\n")}},
      {"/redirect-away", {reply("302 Found", "text/html", "", "Location: http://portal.invalid/login\r\n")}},
      {"/redirect-unfollowed", {reply("302 Found", "text/plain", "")}},
  });
  struct Case {
    std::string path;
    std::string_view words;
    std::string logged;  // a piece of the technical text the log keeps
  } cases[] = {
      {"/reset", kConnectionBrokeWords, "Connection reset by peer"},
      {"/closed", kConnectionBrokeWords, "Empty reply from server"},
      {"/cut?token=sirri-123", kAnswerCutWords, "bytes remaining to read"},
      {"/cut-reset", kAnswerCutWords, "/cut-reset"},
      {"/silent", kTimedOutWords, "Operation timed out"},
      {"/portal", kWebPageWords, "200 (text/html; charset=utf-8"},
      {"/portal-untyped", kWebPageWords, "application/octet-stream"},
      {"/redirect", kWebPageWords, "1 yönlendirme"},
      {"/redirect-away", kWebPageWords, "portal.invalid"},
      {"/redirect-unfollowed", kWebPageWords, "302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
    Timeouts timeouts;
    if (c.path == "/silent") timeouts.total = 1500ms;
    auto sent = with_timeouts(http_request("GET", server.url(c.path)), timeouts).send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "ağ hatası: " + std::string(c.words));
    auto raw = with_timeouts(http_request("GET", server.url(c.path)), timeouts).send_raw();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), c.words);
    const std::string log = log_text();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("sirri"), std::string::npos) << "the query stays out of the log: " << log;
  }
  // A server that is not there at all.
  auto refused = http_request("GET", "http://127.0.0.1:1/").send();
  EXPECT_EQ(refused.error(), "ağ hatası: " + std::string(kNoConnectionWords));
  EXPECT_NE(log_text().find("Couldn't connect to server"), std::string::npos);
  // A request the builders refused is never sent, and says so in words.
  auto invalid = http_request("GET", "not a url").send();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().find("builder"), std::string::npos) << invalid.error();
  EXPECT_NE(log_text().find("builder error"), std::string::npos);
}

// An error page (HTML with a status that is no success) keeps its status for
// the caller's text, with words in place of its HTML; a page where data was
// streamed into a sink never reaches the sink.
TEST_F(NetworkFailureTexts, AnErrorPageKeepsItsStatusWithWordsInPlaceOfItsHtml) {
  const std::string gateway = "<html><head><title>502 Bad Gateway</title></head><body><h1>502</h1></body></html>";
  ScriptedServer server({
      {"/gateway", {reply("502 Bad Gateway", "text/html", gateway)}},
      {"/json-refusal", {reply("500 Internal Server Error", "application/json", R"({"message":"x"})")}},
      {"/portal", {reply("200 OK", "text/html", kPortalPage)}},
      {"/file", {reply("200 OK", "image/png", "\x89PNG\r\n\x1a\n")}},
  });
  auto page = http_request("GET", server.url("/gateway")).send();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 502);
  EXPECT_EQ(page->body, kServerErrorPageWords);
  EXPECT_EQ(format_rest_error("senkron başarısız", *page),
            "senkron başarısız (502 Bad Gateway): " + std::string(kServerErrorPageWords));
  EXPECT_NE(log_text().find("/gateway → 502"), std::string::npos);
  // The server's own refusal in JSON is its text, as it was.
  EXPECT_EQ(http_request("GET", server.url("/json-refusal")).send()->body, R"({"message":"x"})");

  std::string streamed;
  HttpRequest download = http_request("GET", server.url("/portal"));
  download.body_sink = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  EXPECT_EQ(download.send().error(), "ağ hatası: " + std::string(kWebPageWords));
  EXPECT_TRUE(streamed.empty());
  download.url = server.url("/file");
  ASSERT_TRUE(download.send());
  EXPECT_EQ(streamed, "\x89PNG\r\n\x1a\n");
}

// An answer that came whole but is not what was asked reads as an answer
// that cannot be read, in words; the JSON reader's text goes to the log.
TEST_F(NetworkFailureTexts, AnAnswerThatCannotBeReadSaysSoInWords) {
  EXPECT_EQ(response_json_value(HttpResponse{200, "nope", {}}).error(), kGarbledAnswerWords);
  EXPECT_EQ(read_json_reply("kod denenemedi", HttpResponse{200, "nope", {}}).error(), kGarbledAnswerWords);
  EXPECT_EQ(parse_json_body(R"({"a":)").error(), kGarbledAnswerWords);
  EXPECT_NE(log_text().find("EOF while parsing"), std::string::npos) << log_text();
}

TEST(NetworkFailureKinds, WhichPageIsWhose) {
  struct Case {
    int status;
    bool html;
    bool proxy;
    std::optional<NetworkFailure> kind;
  } cases[] = {
      {200, true, false, NetworkFailure::web_page},     {204, true, true, NetworkFailure::web_page},
      {302, false, false, NetworkFailure::web_page},    {200, false, false, std::nullopt},
      {502, true, false, NetworkFailure::server_error_page}, {502, true, true, NetworkFailure::proxy_error_page},
      {407, true, false, NetworkFailure::proxy_error_page},  {502, false, true, std::nullopt},
      {404, false, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_instead_of_data(c.status, c.html, c.proxy), c.kind) << c.status << c.html << c.proxy;

  EXPECT_TRUE(is_html_reply("Text/HTML ; charset=utf-8", "{}"));
  EXPECT_TRUE(is_html_reply(std::nullopt, "\xEF\xBB\xBF\r\n<HTML><body>x"));
  EXPECT_FALSE(is_html_reply("application/json", "[1]"));
  EXPECT_FALSE(is_html_reply("application/xml", "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>"));
  // A proxy's refusal of the tunnel, and a redirect that led nowhere, say
  // whose the failure was whatever libcurl called it.
  EXPECT_EQ(transport_failure_kind(CURLE_RECV_ERROR, false, true, false), NetworkFailure::proxy_error_page);
  EXPECT_EQ(transport_failure_kind(CURLE_COULDNT_RESOLVE_HOST, false, false, true), NetworkFailure::web_page);
  EXPECT_EQ(transport_failure_kind(CURLE_OPERATION_TIMEDOUT, true, false, true), NetworkFailure::timed_out);
  EXPECT_EQ(transport_failure_kind(CURLE_PEER_FAILED_VERIFICATION, false, false, false), NetworkFailure::insecure);
  EXPECT_EQ(loggable_url("https://user:pw@api.example:8443/storage/v1/object/sign/a.max?token=abc#x"),
            "https://api.example:8443/storage/v1/object/sign/a.max");
}
