// Models and textures into the cache against the stand-in: the renderer's
// model, variants, retries, SketchUp versions, texture folders, and the
// faults around eviction, running downloads and paths from the backend.
#include "support/download_harness.hpp"
#include "cache/model_downloads.hpp"
#include "accounts/membership.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

class ModelDownloads : public DownloadBackend {
 protected:
  std::pair<bool, std::string> model(const Json& extra) {
    Json args{{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}};
    if (extra.is_object()) args.update(extra);
    return call("ensure_model", args);
  }
};

}  // namespace

TEST_F(ModelDownloads, DownloadsTheRenderersModelOnceWithProgress) {
  auto [ok, reply] = model({{"renderer", "corona"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path expected = models() / "AB-100_corona_v3.max";
  EXPECT_EQ(text_of(reply), expected.string());
  EXPECT_EQ(read_text(expected), corona);
  EXPECT_FALSE(fs::exists(part_path(expected)));
  auto events = handle->events("download-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), fmt::format(R"({{"received":{},"sku":"AB-100","total":{}}})", corona.size(), corona.size()));
  EXPECT_NE(log_text().find("[INFO] indirildi: AB-100 v3 (corona)"), std::string::npos);
  EXPECT_NE(pending_events().find(R"("action":"download")"), std::string::npos);
  const int asked = file_url_requests();

  // The second time from the cache: no request, no event, no log line.
  const auto log_before = log_text();
  std::tie(ok, reply) = model({{"renderer", "corona"}});
  ASSERT_TRUE(ok) << reply;
  EXPECT_EQ(text_of(reply), expected.string());
  EXPECT_EQ(file_url_requests(), asked);
  EXPECT_EQ(log_text(), log_before);
  // Also offline and signed out.
  state->session.set(std::nullopt);
  std::tie(ok, reply) = model({{"renderer", "corona"}});
  EXPECT_TRUE(ok) << reply;
}

TEST_F(ModelDownloads, RendererVariantAndServerReplyTexts) {
  struct Case {
    const char* sku;
    Json extra;
    std::string expected;  // the error, or the file name of a success
  } cases[] = {
      {"AB-100", {}, "AB-100_corona_v3.max"},
      {"AB-100", {{"renderer", "vray"}}, "AB-100_vray_v3.max"},
      {"AB-100", {{"renderer", "Corona"}}, "Renderer geçersiz"},
      {"VR-1", {{"renderer", "corona"}, {"version", "1"}}, "Bu ürünün Corona modeli yok"},
      {"VR-1", {{"version", "1"}}, "VR-1_vray_v1.max"},
      {"PL-1", {{"renderer", "corona"}, {"version", "2"}}, "PL-1_v2.max"},
      {"AB-100", {{"variantId", "not-a-uuid"}}, "Varyant kimliği geçersiz"},
      {"AB-100", {{"variantId", kInactiveVariant}}, "Varyant güncel katalogda kullanılamıyor"},
      {"AB-100", {{"variantId", kOwnVariant}}, "Varyant modeli sürümü güncel değil"},
      {"AB-100", {{"variantId", kOwnVariant}, {"version", "2"}}, fmt::format("variant_{}_corona_v2.max", kOwnVariant)},
      {"AB-100", {{"variantId", kPlainVariant}, {"version", "4"}}, "AB-100_corona_v3.max"},
      {"AB-100", {{"renderer", "vray"}, {"version", "7"}}, "AB-100_vray_v3.max"},
      {"XX-1", {}, "ürün yerel katalogda bulunamadı"},
      {"AB-100", {{"version", "../../../x"}}, "Model sürümü geçersiz"},
  };
  // The product's own model serves the plain variant. Asked for v4 or v7
  // while the server holds v3, the file is named and answered as v3: a file
  // never holds another version than its name says.
  for (const auto& c : cases) {
    Json args{{"brand", "acme"}, {"sku", c.sku}, {"version", "3"}};
    if (c.extra.is_object()) args.update(c.extra);
    auto [ok, reply] = call("ensure_model", args);
    if (c.expected.ends_with(".max")) {
      ASSERT_TRUE(ok) << c.expected << ": " << reply;
      EXPECT_EQ(text_of(reply), (models() / c.expected).string());
    } else {
      EXPECT_FALSE(ok) << c.expected;
      EXPECT_EQ(reply, c.expected);
    }
  }
  EXPECT_EQ(read_text(models() / fmt::format("variant_{}_corona_v2.max", kOwnVariant)), max_scene(3000, 'w'));
  EXPECT_FALSE(fs::exists(cache_root().parent_path() / "x"));

  // What the server says back about the renderer.
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 200}, {"body", R"({"url":"http://127.0.0.1:1/x","renderer":"vray"})"}});
  auto [ok, reply] = model({{"renderer", "corona"}, {"version", "9"}});
  EXPECT_EQ(reply, "sunucu corona yerine vray modelini döndürdü");
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 200}, {"body", R"({"url":"http://127.0.0.1:1/x"})"}});
  std::tie(ok, reply) = model({{"renderer", "corona"}, {"version", "9"}});
  EXPECT_EQ(reply, "sunucu renderer seçimini desteklemiyor — get-file-url güncellenmeli");
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 403}});
  std::tie(ok, reply) = model({{"renderer", "corona"}, {"version", "9"}});
  EXPECT_EQ(reply, "indirme linki alınamadı (403 Forbidden)");
  EXPECT_FALSE(fs::exists(models() / "AB-100_corona_v9.max"));
}

TEST_F(ModelDownloads, ASecondAddressAfterAFailedDownload) {
  fault({{"path", "/storage/v1/object/sign/*"}, {"status", 404}});
  auto [ok, reply] = model({{"renderer", "corona"}});
  ASSERT_TRUE(ok) << reply;
  EXPECT_EQ(file_url_requests(), 2);
  const auto log = log_text();
  EXPECT_EQ(log.find("indirildi: AB-100"), log.rfind("indirildi: AB-100"));
  // Both attempts failing: the second one's text.
  fault({{"path", "/storage/v1/object/sign/*"}, {"count", 2}, {"status", 500}});
  std::tie(ok, reply) = model({{"renderer", "vray"}});
  EXPECT_EQ(reply, "indirme başarısız (500 Internal Server Error)");
  // Not configured: the guard's text.
  AppState offline(std::nullopt);
  EXPECT_EQ(ensure_model(offline, nullptr, "acme", "AB-100", "3", std::nullopt, "vray").error(),
            "backend yapılandırılmamış (config.json) — çevrimdışı mod");
}

// Eviction used to delete the model that had just arrived (with limit 0,
// always) while the command still answered its path.
TEST_F(ModelDownloads, EvictionNeverDeletesTheAnsweredModel) {
  ASSERT_TRUE(model({{"renderer", "vray"}}).first);
  ASSERT_TRUE(modify_settings([](Settings& s) { s.cache_limit_gb = 0.0; }));
  auto [ok, reply] = model({{"renderer", "corona"}});
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(fs::exists(text_of(reply)));
  EXPECT_FALSE(fs::exists(models() / "AB-100_vray_v3.max"));
  EXPECT_NE(log_text().find("önbellek LRU silme: " + (models() / "AB-100_vray_v3.max").string()), std::string::npos);
}

// Two downloads of one file used to share its side file.
TEST_F(ModelDownloads, OneDownloadPerTarget) {
  std::vector<std::pair<bool, std::string>> replies(3);
  std::vector<std::thread> threads;
  for (auto& r : replies) threads.emplace_back([&] { r = model({{"renderer", "corona"}}); });
  for (auto& t : threads) t.join();
  for (const auto& [ok, reply] : replies) EXPECT_TRUE(ok) << reply;
  EXPECT_EQ(read_text(models() / "AB-100_corona_v3.max"), corona);
  EXPECT_EQ(requests("GET /storage/v1/object/sign/models/acme/AB-100/c.max"), 1);
}

TEST_F(ModelDownloads, SketchupModelAndItsOlderVersions) {
  // Earlier downloads of the cache, a side file and a neighbour's model.
  for (const char* name : {"AB-100_sketchup_v2.skp", "AB-100_sketchup_v1.skp", "AB-1000_sketchup_v1.skp"}) {
    write_text(models() / name, "old");
    note_cache_file(models() / name);
  }
  write_text(models() / "AB-100_sketchup_v2.skp.part", "half");
  // A file of the same form the cache did not write stays too.
  write_text(models() / "AB-100_sketchup_v0.skp", "mine");

  auto [ok, reply] = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path target = models() / "AB-100_sketchup_v3.skp";
  EXPECT_EQ(reply, Json({{"downloaded", true}, {"from_product", false}, {"path", target.string()}}).dump());
  EXPECT_EQ(read_text(target), sketchup_model(4000, 's'));
  EXPECT_FALSE(fs::exists(models() / "AB-100_sketchup_v2.skp"));
  EXPECT_FALSE(fs::exists(models() / "AB-100_sketchup_v1.skp"));
  EXPECT_TRUE(fs::exists(models() / "AB-100_sketchup_v2.skp.part"));
  EXPECT_TRUE(fs::exists(models() / "AB-1000_sketchup_v1.skp"));
  EXPECT_TRUE(fs::exists(models() / "AB-100_sketchup_v0.skp"));
  EXPECT_NE(log_text().find("indirildi: AB-100 SketchUp v3"), std::string::npos);
  EXPECT_FALSE(handle->events("download-progress").empty());

  // Cached: answered offline.
  state->session.set(std::nullopt);
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}});
  EXPECT_EQ(Json::parse(reply)["downloaded"], false);
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}, {"variantId", kPlainVariant}});
  EXPECT_EQ(reply, Json({{"downloaded", false}, {"from_product", true}, {"path", target.string()}}).dump());
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}, {"variantId", kInactiveVariant}});
  EXPECT_EQ(reply, "Varyant güncel katalogda kullanılamıyor");
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "VR-1"}});
  EXPECT_EQ(reply, "Bu ürünün SketchUp modeli yok");
}

TEST_F(ModelDownloads, SketchupReplyTexts) {
  auto own = [&] { return call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}, {"variantId", kOwnVariant}}); };
  struct Case {
    int status;
    const char* body;
    const char* error;
  } cases[] = {{404, "", "Bu ürünün SketchUp modeli sunucuda bulunamadı — kataloğu yenileyin"},
               {500, "", "indirme linki alınamadı (500 Internal Server Error)"},
               {200, R"({"url":"http://127.0.0.1:1/x"})", "sunucu SketchUp modellerini desteklemiyor — get-file-url güncellenmeli"},
               {200, R"({"url":"http://127.0.0.1:1/x","host":"sketchup","version":"6"})",
                "SketchUp modeli güncellenmiş — kataloğu yenileyip yeniden deneyin"}};
  for (const auto& c : cases) {
    fault({{"path", "/functions/v1/get-file-url"}, {"status", c.status}, {"body", c.body}});
    auto [ok, reply] = own();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, c.error);
  }
  client->Delete("/__test/faults");  // nothing left over
  auto [ok, reply] = own();
  ASSERT_TRUE(ok) << reply;
  const fs::path target = models() / fmt::format("variant_{}_sketchup_v5.skp", kOwnVariant);
  EXPECT_EQ(reply, Json({{"downloaded", true}, {"from_product", false}, {"path", target.string()}}).dump());
}

TEST_F(ModelDownloads, TexturesFillTheirFolder) {
  auto [ok, reply] = call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path folder = cache_root() / "textures" / "acme" / "ab-100";
  EXPECT_EQ(text_of(reply), folder.string());
  EXPECT_EQ(read_text(folder / "a.jpg"), png_picture(30, 'A'));
  EXPECT_EQ(read_text(folder / "maps" / "wood.jpg"), png_picture(40, 'W'));
  EXPECT_NE(log_text().find("doku indirildi: AB-100 · 2 dosya"), std::string::npos);
  // Again: nothing downloaded, nothing logged.
  const auto log = log_text();
  std::tie(ok, reply) = call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}});
  EXPECT_EQ(text_of(reply), folder.string());
  EXPECT_EQ(log_text(), log);
  // A variant with textures of its own: its set folder.
  std::tie(ok, reply) = call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}, {"variantId", kOwnVariant}});
  ASSERT_TRUE(ok) << reply;
  const fs::path set = cache_root() / "textures" / "acme" / "variants" / kOwnVariant / "v7";
  EXPECT_EQ(text_of(reply), set.string());
  EXPECT_EQ(read_text(set / "b.jpg"), png_picture(30, 'B'));
  // A product without textures: null, no folder.
  std::tie(ok, reply) = call("ensure_textures", {{"brand", "acme"}, {"sku", "VR-1"}});
  EXPECT_EQ(reply, "null");
  EXPECT_FALSE(fs::exists(cache_root() / "textures" / "acme" / "vr-1"));
  // A set name with a full stop.
  fault({{"path", "/functions/v1/get-file-url"},
         {"status", 200},
         {"body", R"({"files":[{"path":"b.jpg","url":"http://127.0.0.1:1/b"}],"texture_version":"2024.1"})"}});
  std::tie(ok, reply) = call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}, {"variantId", kOwnVariant}});
  EXPECT_EQ(reply, "Doku sürümü geçersiz");
}

// Texture paths from the backend are joined to the texture folder; one that
// leads out of it is refused and logged, the others still arrive.
TEST_F(ModelDownloads, TexturePathsStayInTheirFolder) {
  put_object("brand-logos", "t/ok.jpg", png_picture(30, 'O'));
  const std::string url = server->base_url() + "/storage/v1/object/public/brand-logos/t/ok.jpg";
  Json files = Json::array();
  for (const char* p : {"../x.jpg", "C:/x.jpg", "/x.jpg", "\\x.jpg", "maps/../../x.jpg", "a\\..\\..\\x.jpg", "./ok.jpg"})
    files.push_back({{"path", p}, {"url", url}});
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 200}, {"body", Json({{"files", files}}).dump()}});
  auto [ok, reply] = call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path folder = cache_root() / "textures" / "acme" / "ab-100";
  EXPECT_EQ(read_text(folder / "ok.jpg"), png_picture(30, 'O'));
  const auto log = log_text();
  for (const char* p : {"../x.jpg", "C:/x.jpg", "/x.jpg", "\\x.jpg", "maps/../../x.jpg", "a\\..\\..\\x.jpg"})
    EXPECT_NE(log.find(fmt::format("[ERROR] doku yolu reddedildi: {}", p)), std::string::npos) << p;
  EXPECT_FALSE(fs::exists(cache_root() / "textures" / "acme" / "x.jpg"));
  EXPECT_FALSE(fs::exists(fs::path("/x.jpg")));
  EXPECT_NE(log.find("doku indirildi: AB-100 · 1 dosya"), std::string::npos);
}

// A model whose row says 0.003 MB used to be stored whatever arrived (1.5 GB).
// The 3ds Max and SketchUp downloads stop far beyond the row's size, ask no
// second address for it, and keep nothing.
TEST_F(ModelDownloads, AModelFarBeyondItsRowsSizeIsStoppedAndNothingKept) {
  const std::string stamp = "2026-01-02T00:00:00.000+00:00";
  seed("products", {{{"brand_id", brand_id},
                     {"sku", "BIG-1"},
                     {"name", "Dolap"},
                     {"models", {{"corona", {{"path", "acme/BIG-1/c.max"}, {"size_mb", 0.003}}}}},
                     {"host_models", {{"sketchup", {{"path", "acme/BIG-1/m.skp"}, {"size_mb", 0.003}, {"version", "1"}}}}},
                     {"thumbnail_path", ""},
                     {"version", "1"},
                     {"updated_at", stamp},
                     {"is_active", true}}});
  const std::string huge = bytes((32u << 20) + (1u << 20), 'h');  // beyond 3 × 0.003 MB + 32 MiB
  put_object("models", "acme/BIG-1/c.max", huge);
  put_object("models", "acme/BIG-1/m.skp", huge);
  SyncContext ctx{*state, nullptr};
  ASSERT_TRUE(sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true));
  client->Delete("/__test/requests");

  auto [ok, reply] = call("ensure_model", {{"brand", "acme"}, {"sku", "BIG-1"}, {"version", "1"}, {"renderer", "corona"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, kOversizeDownloadText);
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "BIG-1"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, kOversizeDownloadText);
  EXPECT_EQ(file_url_requests(), 2);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(models(), ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("BIG-1")) << e.path();
  EXPECT_EQ(log_text().find("indirildi: BIG-1"), std::string::npos);
}

// A model a host could not read ("file_corrupt") used to be sent again from
// the same cached file at every later send ("Hazır model kullanılıyor"), so
// the failure repeated until the whole cache was cleared. The result takes
// the file out of the cache, and the next send downloads it anew: for 3ds
// Max and SketchUp alike, and when the result is first read after a restart
// (the batch window reads its jobs' results again then). Other failures, and
// a file downloaded anew since the job was written, keep the file.
TEST_F(ModelDownloads, AModelAHostCouldNotReadIsDownloadedAnewAtTheNextSend) {
  write_text(status_dir() / "max-7101.json",
             fmt::format(R"({{"alive_at":"{}","pid":7101,"max_version":"2024"}})", rfc3339_offset(utc_now())));
  write_text(status_dir() / "sketchup-7201.json",
             fmt::format(R"({{"alive_at":"{}","pid":7201,"host_version":"24.0.553"}})", rfc3339_offset(utc_now())));
  struct Host {
    const char* ensure;
    Json ensure_args;
    const char* send;
    Json send_args;
    fs::path done;
    fs::path inbox;
  };
  const Host max{"ensure_model",
                 {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"renderer", "corona"}},
                 "send_to_max",
                 {{"brand", "acme"}, {"sku", "AB-100"}, {"renderer", "corona"}},
                 queue_done_dir(),
                 queue_inbox_dir()};
  const Host sketchup{"ensure_sketchup_model",
                      {{"brand", "acme"}, {"sku", "AB-100"}},
                      "send_to_sketchup",
                      {{"brand", "acme"}, {"sku", "AB-100"}, {"placement", "origin"}},
                      sketchup_queue_dir("done"),
                      sketchup_queue_dir("inbox")};
  // The model's path, from the cache or downloaded.
  auto ensure = [&](const Host& host) {
    auto [ok, reply] = call(host.ensure, host.ensure_args);
    EXPECT_TRUE(ok) << reply;
    const Json answer = Json::parse(reply);
    return fs::path(answer.is_string() ? answer.get<std::string>() : answer.value("path", ""));
  };
  auto send = [&](const Host& host) {
    auto [ok, reply] = call(host.send, host.send_args);
    EXPECT_TRUE(ok) << reply;
    return text_of(reply);
  };
  // The host's result for the job, as a bridge writes it (having taken the
  // job out of its inbox).
  auto result = [&](const Host& host, const std::string& id, const char* status, const char* code) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host.inbox, ec))
      if (e.path().filename().string().ends_with("_" + id + ".json")) fs::remove(e.path(), ec);
    write_text(host.done / (id + ".json"),
               Json{{"job_id", id}, {"status", status}, {"sku", "AB-100"}, {"error_code", code ? Json(code) : Json()},
                    {"error", code ? Json("model dosyası okunamadı") : Json()}}
                   .dump());
  };
  auto job_status = [&](const std::string& id) {
    auto [ok, reply] = call("job_status", {{"jobId", id}});
    EXPECT_TRUE(ok) << reply;
  };

  struct Case {
    const char* name;
    const Host* host;
    const char* status;
    const char* code;
    bool restart;  // the result is first read by a later run of the program
    bool anew;
  };
  // The cache now takes and sends only a model that begins as one of its
  // kind, and such a file is kept whatever its host says (it may have been
  // saved by a newer version); a file that does not begin as a model is
  // neither sent nor answered, but downloaded anew (test_download_checks).
  const Case cases[] = {
      {"3ds Max could not read it", &max, "error", "file_corrupt", false, false},
      {"read after a restart", &max, "error", "file_corrupt", true, false},
      {"SketchUp could not read it", &sketchup, "error", "file_corrupt", false, false},
      {"the file was missing", &max, "error", "file_missing", false, false},
      {"merged", &max, "ok", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path model = ensure(*c.host);
    ASSERT_TRUE(fs::exists(model));
    const std::string bytes = read_text(model);
    const std::string id = send(*c.host);
    result(*c.host, id, c.status, c.code);
    if (c.restart) state->jobs.set({});
    const int asked = file_url_requests();
    job_status(id);
    EXPECT_EQ(fs::exists(model), !c.anew);
    EXPECT_EQ(ensure(*c.host), model);
    EXPECT_EQ(file_url_requests(), asked + (c.anew ? 1 : 0));
    EXPECT_EQ(read_text(model), bytes);
    job_status(id);  // read again: nothing more happens
    EXPECT_TRUE(fs::exists(model));
  }

  // Two jobs named the same file and both failed: the second result, read
  // after the file was downloaded anew, leaves the new file alone.
  const fs::path model = ensure(max);
  const std::string first = send(max);
  const std::string second = send(max);
  result(max, first, "error", "file_corrupt");
  result(max, second, "error", "file_corrupt");
  job_status(first);
  EXPECT_TRUE(fs::exists(model));
  EXPECT_EQ(ensure(max), model);
  const int asked = file_url_requests();
  job_status(second);
  EXPECT_TRUE(fs::exists(model));
  EXPECT_EQ(ensure(max), model);
  EXPECT_EQ(file_url_requests(), asked);
}

// The access to the brand ended (or the brand went) after its catalogue was
// stored: the server then refuses the product's files, and the words say
// why, not that a link could not be had; the brand list follows, so that a
// send of a model still cached says the same.
TEST_F(ModelDownloads, AFileOfABrandWhoseAccessEndedSaysSo) {
  control("/__test/update", {{"table", "brand_memberships"}, {"match", {{"brand_id", brand_id}}}, {"set", {{"status", "revoked"}}}});
  auto [ok, reply] = model({{"renderer", "corona"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, kBrandAccessEndedText);
  EXPECT_TRUE(state->brands.get().empty());
  std::tie(ok, reply) = call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, kBrandAccessEndedText);
  control("/__test/update", {{"table", "brands"}, {"match", {{"id", brand_id}}}, {"set", {{"is_deleted", true}}}});
  std::tie(ok, reply) = model({{"renderer", "vray"}});
  EXPECT_EQ(reply, kBrandGoneText);
  EXPECT_FALSE(fs::exists(models() / "AB-100_vray_v3.max"));
  // Still one of the user's brands, a missing file is a missing file.
  control("/__test/update", {{"table", "brands"}, {"match", {{"id", brand_id}}}, {"set", {{"is_deleted", false}}}});
  control("/__test/update", {{"table", "brand_memberships"}, {"match", {{"brand_id", brand_id}}}, {"set", {{"status", "active"}}}});
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 404}});
  std::tie(ok, reply) = model({{"renderer", "corona"}});
  EXPECT_EQ(reply, "indirme linki alınamadı (404 Not Found)");
  EXPECT_EQ(state->brands.get().size(), 1u);
}

// A full disk used to fetch the model twice (a new address and the whole
// file again) before saying so: the second attempt meets the same disk.
// Here the side file leads to the device that is always full; what the
// first attempt wrote there is gone, so a second attempt would succeed.
TEST_F(ModelDownloads, AFullDiskIsSaidAfterOneAttempt) {
  struct Case {
    const char* name;
    std::function<std::pair<bool, std::string>()> run;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"3ds Max", [this] { return model({{"renderer", "corona"}}); }, models() / "AB-100_corona_v3.max"},
      {"SketchUp", [this] { return call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}}); },
       models() / "AB-100_sketchup_v3.skp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client->Delete("/__test/requests");
    fs::create_directories(c.target.parent_path());
    fs::create_symlink("/dev/full", part_path(c.target));
    auto [ok, reply] = c.run();
    EXPECT_FALSE(ok) << "fetched again after a full disk";
    EXPECT_EQ(reply, "Diskte yer kalmadı: " + part_path(c.target).string());
    EXPECT_EQ(file_url_requests(), 1);
    EXPECT_FALSE(fs::exists(c.target));
  }
}
