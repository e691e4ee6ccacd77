#include "accounts/session.hpp"
#include "backend/storage.hpp"
#include "platform/credentials.hpp"
#include "support/test_support.hpp"
#include "support/through_proxy.hpp"

#include <localbackend/server.hpp>

#include <future>

#include <fmt/format.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

class StorageTest : public TempHome {
 protected:
  void start(bool multipart, std::uint64_t part_size = 4, std::uint64_t limit = 50ull << 20) {
    localbackend::Options o;
    o.data_dir = home() / "backend";
    o.print_codes = false;
    o.multipart = multipart;
    o.part_size = part_size;
    o.upload_limit = limit;
    server = std::make_unique<localbackend::Server>(o);
    server->start();
    config = BackendConfig{server->base_url(), server->anon_key()};
    server->sign_in("admin@tarn.local");
    server->set_role("admin@tarn.local", "admin");
    token = server->sign_in("admin@tarn.local").access_token;
  }
  void TearDown() override {
    if (server) server->stop();
    TempHome::TearDown();
  }
  UploadItem file(const std::string& key, const std::string& bytes) {
    fs::path p = home() / "files" / std::to_string(++files);
    write_text(p, bytes);
    return UploadItem{p, key, "models", bytes.size()};
  }
  std::string stored(const std::string& key) { return read_text(home() / "backend" / "storage" / "models" / key); }
  int count(const std::string& prefix) {
    int n = 0;
    for (const auto& [route, c] : server->request_counts())
      if (route.starts_with(prefix)) n += c;
    return n;
  }
  void plan_reply(const std::string& body, int status = 200) {
    server->add_fault({.method = "POST", .path = "/functions/v1/create-upload", .count = 1, .status = status, .body = body});
  }

  int files = 0;
  std::unique_ptr<localbackend::Server> server;
  BackendConfig config;
  std::string token;
};

}  // namespace

TEST(Storage, ContentTypesAndObjectPaths) {
  const std::pair<const char*, const char*> types[] = {
      {"a/b.jpg", "image/jpeg"}, {"b.png", "image/png"}, {"c.webp", "image/webp"}, {"d.zip", "application/zip"},
      {"zip", "application/zip"}, {"e.JPG", "application/octet-stream"}, {"f.jpeg", "application/octet-stream"},
      {"g.max", "application/octet-stream"}, {"h.skp", "application/octet-stream"}};
  for (const auto& [key, type] : types) EXPECT_EQ(content_type_for_ext(key_extension(key)), type) << key;

  EXPECT_EQ(storage_object_path("models", "nordvik/NV-1/ana model.max").value(), "models/nordvik/NV-1/ana%20model.max");
  EXPECT_EQ(storage_object_path("images", "kumaş?#%.webp").value(), "images/kuma%C5%9F%3F%23%25.webp");
  for (const char* bad : {"", "a//b", "/a", "a/", "../x", "a/../b", "a/./b", "."})
    EXPECT_EQ(storage_object_path("models", bad).error(), fmt::format("{}: geçersiz depo anahtarı", bad)) << bad;
}

TEST(Storage, SizeLimitOfTheDirectWay) {
  auto item = [](const char* key, std::uint64_t size) { return UploadItem{"/nonexistent", key, "models", size}; };
  EXPECT_TRUE(check_upload_size_limit({item("a.max", 52428800), item("b.max", 1)}));
  EXPECT_EQ(check_upload_size_limit({item("a.max", 52428801)}).error(),
            "Yükleme sınırı 50 MB — bu dosyalar aşıyor: a.max (50.0 MB). Modeli sadeleştirin ya da Supabase "
            "Dashboard → Storage → Settings üzerinden sınırı yükseltin.");
  EXPECT_EQ(check_upload_size_limit({item("a.max", 80 << 20), item("ok.max", 5), item("c.zip", 104857600)}).error(),
            "Yükleme sınırı 50 MB — bu dosyalar aşıyor: a.max (80.0 MB), c.zip (100.0 MB). Modeli sadeleştirin ya da "
            "Supabase Dashboard → Storage → Settings üzerinden sınırı yükseltin.");
}

TEST_F(StorageTest, ProbeAnswers) {
  start(true);
  EXPECT_EQ(probe_create_upload(config, token).value(), true);
  plan_reply("{}", 201);
  EXPECT_EQ(probe_create_upload(config, token).error(), "depo arka ucu belirlenemedi (201)");
  const std::string user = server->sign_in("deniz@tarn.local").access_token;
  EXPECT_EQ(probe_create_upload(config, user).error(), "admin yetkisi yok ya da oturum eskimiş");
  BackendConfig dead{"http://127.0.0.1:1", config.supabase_anon_key};
  EXPECT_TRUE(probe_create_upload(dead, token).error().starts_with("ağ hatası: "));
}

TEST_F(StorageTest, ProbeConflictLeadsToTheDirectWay) {
  start(false, 4, 4096 * 3);
  ASSERT_EQ(probe_create_upload(config, token).value(), false);
  // A file several chunks long, with a key that needs encoding.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += fmt::format("{:04}", i);
  bytes.resize(4096 * 2 + 100);
  auto ok = file("nordvik/NV 1/ana model.max", bytes);
  ASSERT_TRUE(check_upload_size_limit({ok}));
  auto up = upload_storage_object(config, token, ok);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(stored("nordvik/NV 1/ana model.max"), bytes);

  auto big = file("nordvik/big.zip", std::string(4096 * 3 + 1, 'b'));
  auto refused = upload_storage_object(config, token, big);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("nordvik/big.zip yüklenemedi (413 Payload Too Large) — dosya proje yükleme "
                                          "sınırını aşıyor (Dashboard → Storage → Settings): "))
      << refused.error();

  const std::string user = server->sign_in("deniz@tarn.local").access_token;
  auto forbidden = upload_storage_object(config, user, ok);
  EXPECT_TRUE(forbidden.error().starts_with("nordvik/NV 1/ana model.max yüklenemedi (403 Forbidden) — admin yetkisi "
                                            "yok ya da oturum eskimiş: "))
      << forbidden.error();

  EXPECT_FALSE(has_unauthorized_marker(forbidden.error()));

  server->reset_request_counts();
  EXPECT_EQ(upload_storage_object(config, token, file("../escape.max", "x")).error(),
            "../escape.max: geçersiz depo anahtarı");
  auto missing = file("gone.max", "x");
  fs::remove(missing.local_path);
  EXPECT_EQ(upload_storage_object(config, token, missing).error(), "gone.max: Dosya veya klasör bulunamadı");
  EXPECT_EQ(count("POST /storage"), 0);
}

// Storage answers an expired access token with 400 InvalidJWT, not 401: the
// upload's text carries the marker, so the caller's forced refresh and
// second try still happen.
TEST_F(StorageTest, AnExpiredTokenLeadsToOneRefreshAndOneMoreUpload) {
  start(false);
  AppState state(config);
  state.credentials = std::make_shared<MemoryCredentialStore>();
  const auto fresh = server->sign_in("admin@tarn.local");
  ASSERT_TRUE(store_refresh_token(state, fresh.refresh_token));
  // The session believes its token good for an hour; the backend does not.
  const auto late = server->sign_in("admin@tarn.local", -10);
  state.session.set(Session{late.access_token, fresh.email, fresh.user_id, fresh.expires_at});

  const UploadItem item = file("nordvik/late.max", "late model");
  std::vector<std::string> errors;
  auto up = retry_after_unauthorized(state, [&]() -> Result<void> {
    auto s = require_signed_in(state);
    if (!s) return fail(s.error());
    auto r = upload_storage_object(s->config, s->session.access_token, item);
    if (!r) errors.push_back(r.error());
    return r;
  });
  ASSERT_TRUE(up) << up.error();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("nordvik/late.max yüklenemedi (400 Bad Request) — admin yetkisi yok ya da oturum "
                                    "eskimiş: "))
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(" [401]")) << errors[0];
  EXPECT_EQ(stored("nordvik/late.max"), "late model");
  EXPECT_EQ(count("POST /auth/v1/token"), 1);
}

TEST_F(StorageTest, MultipartSendsEveryPartAndASortedComplete) {
  start(true, 4);
  auto item = file("kestrel/model.zip", "0123456789");  // parts of 4, 4 and 2 bytes
  auto up = upload_multipart(config, token, item);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(stored("kestrel/model.zip"), "0123456789");
  EXPECT_EQ(count("PUT /storage/v1/upload/part/"), 3);
  EXPECT_EQ(count("POST /functions/v1/create-upload"), 2);  // init and complete

  // Two failed attempts are made up for by the third.
  server->reset_request_counts();
  server->add_fault({.method = "PUT", .path = "/storage/v1/upload/part/*", .count = 2, .status = 500, .body = ""});
  auto retried = upload_multipart(config, token, file("kestrel/retried.zip", "abcdefgh"));
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(stored("kestrel/retried.zip"), "abcdefgh");
  EXPECT_EQ(count("PUT /storage/v1/upload/part/"), 4);

  // A file within one part gets the single way: one PUT, no complete.
  server->reset_request_counts();
  ASSERT_TRUE(upload_multipart(config, token, file("kestrel/small.png", "abc")));
  EXPECT_EQ(stored("kestrel/small.png"), "abc");
  EXPECT_EQ(count("POST /functions/v1/create-upload"), 1);
}

TEST_F(StorageTest, FailingPartsAbortTheUpload) {
  start(true, 4);
  server->add_fault({.method = "PUT", .path = "/storage/v1/upload/part/*", .count = 100, .status = 500, .body = ""});
  EXPECT_EQ(upload_multipart(config, token, file("k/fail.zip", "0123456789")).error(),
            "k/fail.zip yüklenemedi: parça 3 denemede gönderilemedi: HTTP 500 Internal Server Error");
  EXPECT_EQ(count("POST /functions/v1/create-upload"), 2);  // init and abort
  EXPECT_FALSE(fs::exists(home() / "backend" / "storage" / "models" / "k" / "fail.zip"));
  server->clear_faults();

  // A reply without ETag ends the part at once.
  server->reset_request_counts();
  server->add_fault({.method = "PUT", .path = "/storage/v1/upload/part/*", .count = 100, .status = 200, .body = ""});
  EXPECT_EQ(upload_multipart(config, token, file("k/noetag.zip", "01234")).error(),
            "k/noetag.zip yüklenemedi: parça yanıtında ETag yok");
  // One attempt at most for each of the two parts (the second may be
  // abandoned in flight once the first has failed).
  EXPECT_GE(count("PUT /storage/v1/upload/part/"), 1);
  EXPECT_LE(count("PUT /storage/v1/upload/part/"), 2);
  EXPECT_EQ(count("POST /functions/v1/create-upload"), 2);
}

TEST_F(StorageTest, PlansThatCannotBeFollowed) {
  start(true, 4);
  // A refused plan that opened an upload (it names one) is aborted.
  struct Case {
    const char* plan;
    const char* message;
    bool aborted;
  } cases[] = {
      {R"({"mode":"single"})", "tek parça yükleme için url gelmedi", false},
      {R"({"mode":"multipart","partSize":4,"urls":["x"]})", "multipart için uploadId gelmedi", false},
      {R"({"mode":"multipart","uploadId":"u","urls":["x"],"partSize":null})", "multipart için partSize gelmedi", true},
      {R"({"mode":"multipart","uploadId":"u","partSize":0,"urls":["x","y","z"]})", "multipart planı geçersiz", true},
      {R"({"mode":"multipart","uploadId":"u","partSize":4,"urls":[]})", "multipart planı geçersiz", true},
      // Two parts of 4 bytes cannot carry 10: the object would be cut off.
      {R"({"mode":"multipart","uploadId":"u","partSize":4,"urls":["x","y"]})", "multipart planı dosyanın tamamını kapsamıyor",
       true},
      {R"({"mode":7})", kGarbledAnswerWords.data(), false},
      {R"({"mode":"multipart","partSize":-4})", kGarbledAnswerWords.data(), false},
      // A page where the plan was asked: the network's, not the server's.
      {"<html>", "ağ hatası: ağ, veri yerine bir web sayfası gönderdi — otel ya da kafe Wi-Fi'sinde önce ağın giriş "
                 "sayfasını açmanız gerekebilir", false},
  };
  for (const auto& c : cases) {
    server->reset_request_counts();
    plan_reply(c.plan);
    EXPECT_EQ(upload_multipart(config, token, file("k/p.zip", "0123456789")).error(), c.message) << c.plan;
    EXPECT_EQ(count("POST /functions/v1/create-upload"), c.aborted ? 2 : 1) << c.plan;
    EXPECT_EQ(count("PUT "), 0) << c.plan;
  }
  plan_reply(R"({"message":"boyut gerekli"})", 400);
  EXPECT_EQ(upload_multipart(config, token, file("k/p.zip", "0123456789")).error(),
            R"(yükleme isteği reddedildi (400 Bad Request): {"message":"boyut gerekli"})");
}

// The opening of a multipart upload whose answer was lost after the storage
// opened it (reset once, a gateway's 502 in its place, reset at the
// program's second send too). The opening stores nothing of the file, so it
// is sent again: the storage opens a second upload, the file is stored whole
// through it, and the upload the lost send opened is left unfinished there
// holding nothing (the storage names an upload only in that lost answer).
// When both answers are lost nothing of the file is stored and the failure
// says so, not that the result is unknown; the user's next try stores it.
TEST_F(StorageTest, AnUploadWhoseOpeningLostItsAnswerIsStoredWholeOrSaidNotStored) {
  start(true, 4);
  ThroughProxy net;
  auto open_uploads = [&] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home() / "backend" / "uploads")) ++n;
    return n;
  };
  struct Loss {
    netproxy::FaultKind kind;
    int times;
  };
  int run = 0;
  for (Loss loss : {Loss{netproxy::FaultKind::reset_after, 1}, Loss{netproxy::FaultKind::gateway_after, 1},
                    Loss{netproxy::FaultKind::reset_after, 2}}) {
    SCOPED_TRACE(fmt::format("{} {} time(s)", netproxy::fault_kind_name(loss.kind), loss.times));
    const std::string key = fmt::format("kestrel/kayip-{}.zip", ++run);
    const std::string bytes = "0123456789-" + key;
    auto item = file(key, bytes);
    const int open_before = open_uploads();
    net.proxy.add_fault({loss.kind, "/functions/v1/create-upload", "POST", loss.times});
    auto sent = upload_multipart(config, token, item);
    net.proxy.clear_faults();
    if (loss.times == 2) {
      ASSERT_FALSE(sent);
      EXPECT_NE(sent.error().find("yüklenemedi"), std::string::npos) << sent.error();
      EXPECT_NE(sent.error().find("dosya depoya yazılmadı"), std::string::npos) << sent.error();
      EXPECT_EQ(sent.error().find("sonucu bilinmiyor"), std::string::npos) << sent.error();
      EXPECT_EQ(stored(key), "");
      sent = upload_multipart(config, token, item);
    }
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(stored(key), bytes);
    // Left open at the storage: one upload for each opening whose answer was lost.
    EXPECT_EQ(open_uploads() - open_before, loss.times);
  }
}

// The same file sent to the same object twice at once (pressed twice, the
// second a little later): both store it; the one that finishes first does
// not close an upload the other is still sending into.
TEST_F(StorageTest, TheSameFileUploadedTwiceAtOnceIsStoredByBoth) {
  start(true, 4);
  ThroughProxy net;
  const std::string key = "kestrel/ikiz.zip";
  const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  auto item = file(key, bytes);
  // Parts held on their way, so that the two sends overlap.
  net.proxy.add_fault({netproxy::FaultKind::latency, "/storage/v1/upload/part/*", "PUT", 0, 100});
  auto first = std::async(std::launch::async, [&] { return upload_multipart(config, token, item); });
  auto second = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return upload_multipart(config, token, item);
  });
  auto a = first.get();
  auto b = second.get();
  net.proxy.clear_faults();
  EXPECT_TRUE(a) << a.error();
  EXPECT_TRUE(b) << b.error();
  EXPECT_EQ(stored(key), bytes);
}
