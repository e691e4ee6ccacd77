// The request layer: builders, the HTTP client with its time-outs, the texts
// of failed calls, the administrator and identifier checks.
#include "backend/backend.hpp"
#include "support/test_support.hpp"
#include "support/trickle_server.hpp"
#include "support/turkish_desktop.hpp"

#include "backend/curl_handle.hpp"

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <thread>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// A loopback server that records the last request and answers as told.
class EchoServer {
 public:
  EchoServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        last_ = req;
      }
      if (req.path == "/slow") std::this_thread::sleep_for(2s);
      if (req.path == "/status/500") {
        res.status = 500;
        res.set_content("", "text/plain");
        return;
      }
      res.set_header("Content-Range", "0-9/42");
      res.set_content(R"({"b":1,"a":2})", "application/json");
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Patch(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Request last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  httplib::Request last_;
};

// A folder of its own for each test: failed transfers are logged.
class RequestLayer : public tarn::testing::TempHome {};

}  // namespace

TEST_F(RequestLayer, ConfigurationGuard) {
  AppState off(std::nullopt);
  auto r = require_backend_config(off);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "backend yapılandırılmamış (config.json) — çevrimdışı mod");
  AppState on(BackendConfig{"http://x", "key"});
  EXPECT_EQ(require_backend_config(on)->supabase_anon_key, "key");
}

TEST_F(RequestLayer, StatusTexts) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_error("rol okunamadı", 401), "rol okunamadı (401 Unauthorized)");
}

TEST_F(RequestLayer, FormatRestError) {
  EXPECT_EQ(format_rest_error("ürünler alınamadı", 403, R"({"message":"permission denied"})"),
            "ürünler alınamadı (403 Forbidden): permission denied");
  EXPECT_EQ(format_rest_error("x", 502, "\n\n  <html>bad gateway</html>\n  \n"), "x (502 Bad Gateway): <html>bad gateway</html>");
  EXPECT_EQ(format_rest_error("x", 400, R"( {"message": 5} )"), R"(x (400 Bad Request): {"message": 5})");
  EXPECT_EQ(format_rest_error("koleksiyonlar", 404,
                              R"({"code":"PGRST205","message":"Could not find the table 'public.collections' in the schema cache"})"),
            "koleksiyonlar: veritabanında 'collections' tablosu yok. backend/migrations/0014_collections.sql henüz "
            "uygulanmamış — Supabase panelinde SQL Editor'den çalıştırın.");
  EXPECT_EQ(format_rest_error("x", 404, R"({"code":"PGRST205","message":"Could not find the table 'public.products'"})"),
            "x (404 Not Found): Could not find the table 'public.products'");
  EXPECT_EQ(format_rest_error("x", 401, R"({"message":"JWT expired"})"), "x (401 Unauthorized): JWT expired [401]");
  EXPECT_EQ(format_rest_error("x", 500, ""), "x (500 Internal Server Error): ");
  EXPECT_TRUE(has_unauthorized_marker("a (401 Unauthorized): b [401]"));
  EXPECT_FALSE(has_unauthorized_marker("a (403 Forbidden): b"));
}

// Each service refuses an expired or broken access token in its own way.
TEST_F(RequestLayer, TokenRefusedInEachServicesForm) {
  struct Case {
    int status;
    const char* body;
    bool refused;
  } cases[] = {
      {401, R"({"code":"PGRST303","message":"JWT expired"})", true},
      {401, R"({"code":401,"message":"Invalid JWT"})", true},
      {403, R"({"code":403,"error_code":"bad_jwt","msg":"invalid JWT"})", true},
      {403, R"({"code":"bad_jwt","message":"invalid JWT"})", true},
      {403, R"({"code":"session_not_found","message":"Session from session_id claim in JWT does not exist"})", true},
      {400, R"({"statusCode":"400","error":"InvalidJWT","message":"jwt expired"})", true},
      {403, R"({"statusCode":"403","error":"Unauthorized","message":"new row violates row-level security policy"})", false},
      {403, R"({"code":"42501","message":"permission denied for table products"})", false},
      {400, R"({"code":"InvalidJWT"})", false},
      {400, "not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_refused(HttpResponse{c.status, c.body, {}}), c.refused) << c.body;
}

// Header names are matched with A-Z and a-z as one on a Turkish desktop
// too, where the C library lowers "I" to nothing it can write in a byte: a
// proxy that sends its names in capitals is still read.
TEST(RequestLayer, HeaderNamesMatchOnATurkishDesktop) {
  tarn::testing::TurkishDesktop desktop;
  const HttpResponse reply{200, "", {{"TRANSFER-ENCODING", "chunked"}, {"content-disposition", "inline"}}};
  EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
  EXPECT_EQ(reply.header("CONTENT-DISPOSITION"), "inline");
}

// A write that must change a row reads the rows it asked back.
TEST_F(RequestLayer, ChangedRows) {
  EXPECT_EQ(changed_rows("profil kaydedilemedi", HttpResponse{200, R"([{"id":"a"}])", {}}).value().size(), 1u);
  EXPECT_EQ(changed_rows("profil kaydedilemedi", HttpResponse{200, "[]", {}}).error(),
            "profil kaydedilemedi: kayıt bulunamadı ya da değiştirme yetkiniz yok");
  EXPECT_EQ(changed_rows("x", HttpResponse{204, "", {}}).error(), std::string(kDecodeErrorText));
  EXPECT_EQ(changed_rows("x", HttpResponse{200, R"({"id":"a"})", {}}).error(), std::string(kDecodeErrorText));
}

TEST_F(RequestLayer, ErrorDetailKeepsOrTrimsTheBody) {
  EXPECT_EQ(error_detail(" {\"message\":\"m\"} ", false), "m");
  EXPECT_EQ(error_detail(" plain \n", false), " plain \n");
  EXPECT_EQ(error_detail(" plain \n", true), "plain");
}

TEST_F(RequestLayer, UuidCheck) {
  EXPECT_TRUE(is_uuid("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(is_uuid("123E4567-E89B-12D3-A456-426614174ABC"));
  EXPECT_FALSE(is_uuid("{123e4567-e89b-12d3-a456-426614174000}"));
  EXPECT_FALSE(is_uuid("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(is_uuid("123e456-7e89b-12d3-a456-426614174000"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-12d3-a456-4266141740000"));
  EXPECT_FALSE(is_uuid("123e4567-e89b-12d3-a456-42661417400g"));
  EXPECT_FALSE(is_uuid(""));
}

TEST_F(RequestLayer, AdminCheck) {
  AppState state(std::nullopt);
  EXPECT_EQ(require_admin(state).error(), "bu işlem için yönetici yetkisi gerekir");
  for (const char* r : {"Admin", "admin ", " admin", "ADMIN"}) {
    state.role.set(r);
    EXPECT_FALSE(require_admin(state)) << r;
  }
  state.role.set("admin");
  EXPECT_TRUE(require_admin(state));
}

TEST_F(RequestLayer, BuildersSendHeadersAndBody) {
  EchoServer srv;
  BackendConfig cfg{srv.url(), "anon-key"};
  auto res = with_json_body(postgrest_request("POST", cfg, "tok", "rpc/x?select=*"), OJson{{"z", 1}, {"a", 2}}).send();
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("content-range"), "0-9/42");
  EXPECT_EQ(res->header("Content-Range"), "0-9/42");
  auto last = srv.last();
  EXPECT_EQ(last.path, "/rest/v1/rpc/x");
  EXPECT_EQ(last.get_header_value("apikey"), "anon-key");
  EXPECT_EQ(last.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(last.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(last.body, R"({"z":1,"a":2})");

  // A Content-Type set before the body stays the only one.
  auto r2 = with_json_body(with_header(http_request("PATCH", srv.url() + "/p"), "Content-Type", "application/x-custom"),
                           Json{{"b", 1}, {"a", 2}})
                .send();
  ASSERT_TRUE(r2);
  last = srv.last();
  EXPECT_EQ(last.method, "PATCH");
  EXPECT_EQ(last.get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(last.get_header_value("Content-Type"), "application/x-custom");
  EXPECT_EQ(last.body, R"({"a":2,"b":1})");

  // The reply as a generic value: members in ascending order.
  EXPECT_EQ(to_text(*response_json_value(*r2)), R"({"a":2,"b":1})");
  EXPECT_EQ(response_json_value(HttpResponse{200, "nope", {}}).error(), kGarbledAnswerWords);

  ASSERT_TRUE(postgrest_request("DELETE", cfg, "tok", "t?id=eq.1").send());
  EXPECT_EQ(srv.last().method, "DELETE");
  ASSERT_TRUE(postgrest_request("GET", cfg, "tok", "profiles?id=eq.5&select=role").send());
  EXPECT_EQ(srv.last().get_param_value("id"), "eq.5");
}

TEST_F(RequestLayer, InvalidPartsFailAsNetworkErrorsWithoutLeakingTheToken) {
  EchoServer srv;
  BackendConfig cfg{srv.url(), "anon-key"};
  auto broken = postgrest_request("GET", cfg, "secret-token\nInjected: 1", "profiles").send();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("ağ hatası: ")) << broken.error();
  EXPECT_EQ(broken.error().find("secret-token"), std::string::npos);
  EXPECT_TRUE(srv.last().path.empty());  // nothing was sent

  EXPECT_TRUE(with_header(http_request("GET", srv.url()), "Bad Name", "v").send().error().starts_with("ağ hatası: "));
  EXPECT_TRUE(with_header(http_request("GET", srv.url()), "X", std::string("a\x7f")).send().error().starts_with("ağ hatası: "));
  EXPECT_TRUE(with_header(http_request("GET", srv.url() + "/tab"), "X", "a\tb").send());
  EXPECT_TRUE(http_request("GET", "not a url").send().error().starts_with("ağ hatası: "));
  EXPECT_TRUE(http_request("GET", "file:///etc/passwd").send().error().starts_with("ağ hatası: "));
  // A later builder passes the failed request through.
  auto chained = with_json_body(with_bearer(http_request("POST", "::"), "t"), OJson::object());
  EXPECT_TRUE(chained.invalid.has_value());
}

TEST_F(RequestLayer, TransportFailuresAndTimeouts) {
  auto refused = http_request("GET", "http://127.0.0.1:1/").send();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ağ hatası: ")) << refused.error();
  auto raw = http_request("GET", "http://127.0.0.1:1/").send_raw();
  EXPECT_FALSE(raw.error().starts_with("ağ hatası"));

  EchoServer srv;
  Timeouts t;
  t.total = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto slow = with_timeouts(http_request("GET", srv.url() + "/slow"), t).send();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("ağ hatası: ")) << slow.error();
  EXPECT_LT(took, 1500ms);
  // Every request carries a bound by default.
  EXPECT_GT(HttpRequest{}.timeouts.total.count(), 0);
  EXPECT_GT(HttpRequest{}.timeouts.connect.count(), 0);
}

// A backend that took the connection and never answered held each call for
// its whole 60 s bound (workspace_load: two of them before "pending"). A
// server that sends nothing for kSilentServerLimit counts as unreachable
// now; the whole-request bound stays for a reply that moves.
TEST_F(RequestLayer, ASilentServerCountsAsUnreachable) {
  tarn::testing::SilentServer silent;
  Timeouts generous;
  generous.total = 600s;
  auto r = with_timeouts(with_json_body(http_request("POST", silent.url("/rest/v1/rpc/x")), OJson::object()), generous)
               .send();
  ASSERT_FALSE(r);
  // Ended by the silence limit, not by the whole request's bound.
  EXPECT_EQ(r.error(), "ağ hatası: " + std::string(kTimedOutWords));
  EXPECT_EQ(kSilentServerLimit, 15s);
}

// A backend that answered a byte every half second held a request (and the
// program's exit after SIGTERM) for its whole time-out. The program's stop
// ends the requests in flight and keeps new ones from being sent; their
// callers see a transport failure.
TEST_F(RequestLayer, TheStopEndsTransfersInFlightAndKeepsNewOnesFromStarting) {
  struct AllowAgain {
    ~AllowAgain() { allow_transfers(); }
  } allow_again;
  tarn::testing::TrickleServer slow;
  Timeouts generous;
  generous.total = 600s;
  generous.stall = 600s;
  auto request = [&](std::string path) {
    return with_timeouts(with_json_body(http_request("POST", slow.url(path)), OJson::object()), generous);
  };
  auto reply = std::async(std::launch::async, [&] { return request("/rest/v1/rpc/apply").send(); });
  for (int i = 0; i < 3000 && slow.sent() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(slow.sent(), 3u) << "the reply is on its way";
  EXPECT_FALSE(transfers_cancelled());
  cancel_transfers();
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  auto ended = reply.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "ağ hatası: uygulama kapanıyor");
  // A request made after the stop never reaches the server; nor does a call
  // with a progress callback of its own.
  EXPECT_EQ(request("/later").send().error(), "ağ hatası: uygulama kapanıyor");
  HttpRequest watched = request("/watched");
  watched.progress = [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return true; };
  EXPECT_EQ(watched.send_raw().error(), "uygulama kapanıyor");
  EXPECT_EQ(slow.requests(), 1);

  allow_transfers();
  HttpRequest quick = http_request("GET", slow.url("/again"));
  quick.body_sink = [](std::string_view) { return false; };  // the first byte is enough
  EXPECT_NE(quick.send().error(), "ağ hatası: uygulama kapanıyor");
  EXPECT_EQ(slow.requests(), 2);
}

TEST_F(RequestLayer, BodySinkAndFileBody) {
  EchoServer srv;
  std::string got;
  HttpRequest req = http_request("GET", srv.url() + "/stream");
  req.body_sink = [&](std::string_view chunk) {
    got.append(chunk);
    return true;
  };
  auto res = req.send();
  ASSERT_TRUE(res);
  EXPECT_EQ(got, R"({"b":1,"a":2})");
  EXPECT_TRUE(res->body.empty());

  req.body_sink = [](std::string_view) { return false; };
  auto refused = req.send();
  ASSERT_FALSE(refused);
  // The user reads it (after what failed): in Turkish, and no lost connection.
  EXPECT_EQ(refused.error(), "ağ hatası: sunucunun yanıtı saklanamadı");

  char tmpl[] = "/tmp/tarn-body-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::string payload(100000, 'x');
  ASSERT_EQ(::write(fd, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
  ::close(fd);
  HttpRequest up = with_header(http_request("POST", srv.url() + "/upload"), "Content-Type", "application/octet-stream");
  up.body_file = tmpl;
  ASSERT_TRUE(up.send());
  EXPECT_EQ(srv.last().body, payload);
  std::filesystem::remove(tmpl);
}

// A reply that unpacks to more than a reply kept in memory may hold (a
// small gzip of zeros) ends the call with a text a user can read.
TEST_F(RequestLayer, AReplyLargerThanTheBoundFailsInWords) {
  std::string packed(8 << 20, '\0');
  {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string zeros(1 << 20, '\0');
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    for (int i = 0; i < 257; ++i) {
      z.next_in = reinterpret_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(zeros.size());
      while (z.avail_in > 0) ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    }
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    packed.resize(z.total_out);
    deflateEnd(&z);
  }
  httplib::Server server;
  server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
  auto big = http_request("GET", "http://127.0.0.1:" + std::to_string(port) + "/big").send();
  server.stop();
  thread.join();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "ağ hatası: sunucunun yanıtı 256 MB sınırını aşıyor");
}

TEST_F(RequestLayer, JsonReplies) {
  auto reply = [](int status, std::string body) { return read_json_reply("kod denenemedi", HttpResponse{status, std::move(body), {}}); };
  EXPECT_EQ(to_text(*reply(200, R"({"b":1,"a":[2]})")), R"({"a":[2],"b":1})");
  EXPECT_TRUE(reply(200, "")->is_null());
  EXPECT_TRUE(reply(204, " \n\t")->is_null());
  EXPECT_EQ(reply(200, "nope").error(), kGarbledAnswerWords);
  EXPECT_EQ(reply(200, "\"a\xff\"").value(), "a\xEF\xBF\xBD");
  EXPECT_EQ(reply(400, R"({"message":"kod hatalı"})").error(), "kod denenemedi (400 Bad Request): kod hatalı");
  EXPECT_EQ(reply(400, R"( {"message":7} )").error(), R"(kod denenemedi (400 Bad Request):  {"message":7} )");
  EXPECT_EQ(reply(401, "").error(), "kod denenemedi (401 Unauthorized): ");
  EXPECT_EQ(reply(409, "<html>").error(), "kod denenemedi (409 Conflict): <html>");
  EXPECT_EQ(utf8_lossy("ok \xC3\xA7 \xE2\x82"), "ok \xC3\xA7 \xEF\xBF\xBD");
  EXPECT_EQ(trim_whitespace("\xC2\xA0 x y\n\xE3\x80\x80"), "x y");
}
