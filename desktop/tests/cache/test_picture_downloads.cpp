// Product images, brand logos and collection heroes into the cache.
#include "support/download_harness.hpp"
#include "cache/picture_downloads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {
class PictureDownloads : public DownloadBackend {
 protected:
  // One synchronisation of acme, and the thumbnail downloads it started
  // waited for.
  void sync() {
    auto [ok, reply] = call("catalog_sync", {{"brand", "acme"}});
    ASSERT_TRUE(ok) << reply;
    for (int i = 0; i < 2000 && !state->thumbs_in_flight.get().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(state->thumbs_in_flight.get().empty());
  }
};
}

TEST(PictureNames, FileNamesAndHash) {
  EXPECT_EQ(image_file_name("AB-12", "2.1-3", 0), "ab-12_v2.1-3_00.jpg");
  EXPECT_EQ(image_file_name("ÇA-1", "1", 7), "ça-1_v1_07.jpg");
  EXPECT_EQ(image_file_name("A", "1", 123), "a_v1_123.jpg");
  // The published FNV-1a 64 test values.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(normalize_storage_path("  /acme/logo.PNG "), "acme/logo.PNG");
  EXPECT_EQ(logo_file_name("acme", "acme/logo.PNG"), fmt::format("acme-{:016x}.png", fnv1a64("acme/logo.PNG")));
  EXPECT_TRUE(logo_file_name("b", "x/l.gif").ends_with(".png"));
  EXPECT_TRUE(logo_file_name("b", "x/l.svg").ends_with(".svg"));
  EXPECT_TRUE(logo_file_name("b", "x/.svg").ends_with(".png"));
  for (const char* bad : {"../a.png", "a/../../b.png", "\\\\server\\x.png", "C:/x.png", "a\\..\\b.png"})
    EXPECT_FALSE(is_safe_storage_path(bad)) << bad;
  EXPECT_TRUE(is_safe_storage_path("a/b..c/./d.png"));
}

TEST_F(PictureDownloads, ProductImages) {
  auto [ok, reply] = call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}});
  ASSERT_TRUE(ok) << reply;
  const fs::path target = cache_root() / "images" / "acme" / "ab-100_v3_00.jpg";
  EXPECT_EQ(text_of(reply), target.string());
  EXPECT_EQ(read_text(target), webp_picture(40, 'I'));
  EXPECT_TRUE(handle->events("download-progress").empty());
  // Cached: answered without configuration or session.
  AppState offline(std::nullopt);
  EXPECT_EQ(ensure_image(offline, "acme", "AB-100", "3", 0).value(), target.string());
  EXPECT_EQ(ensure_image(offline, "acme", "AB-100", "3", 1).error(), "backend yapılandırılmamış (config.json) — çevrimdışı mod");
  struct Case {
    const char* brand;
    const char* sku;
    const char* version;
    int index;
    const char* error;
  } cases[] = {{"acme", "AB-100", "", 0, "geçersiz görsel sürümü"},
               {"acme", "AB-100", "3a", 0, "geçersiz görsel sürümü"},
               {"acme", "AB-100", "3", 5, "indirme linki alınamadı (404 Not Found)"},
               {"..", "AB-100", "3", 0, "geçersiz marka adı: \"..\""},
               {"acme", "../x", "3", 0, "geçersiz SKU: \"../x\""}};
  for (const auto& c : cases) {
    std::tie(ok, reply) = call("ensure_image", {{"brand", c.brand}, {"sku", c.sku}, {"version", c.version}, {"index", c.index}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, c.error);
  }
  // The request carries the SKU as given and no brand or version.
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 500}});
  std::tie(ok, reply) = call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "4"}, {"index", 3}});
  EXPECT_EQ(reply, "indirme linki alınamadı (500 Internal Server Error)");
}

TEST_F(PictureDownloads, BrandLogos) {
  put_object("brand-logos", "acme/logo.PNG", png_picture(50));
  state->brands.with([](std::vector<Brand>& brands) { brands[0].logo_url = " /acme/logo.PNG "; });
  auto [ok, reply] = call("ensure_brand_logo", {{"brand", "acme"}, {"logoUrl", nullptr}});
  ASSERT_TRUE(ok) << reply;
  const fs::path target = cache_root() / "logos" / logo_file_name("acme", "acme/logo.PNG");
  EXPECT_EQ(text_of(reply), target.string());
  EXPECT_EQ(read_text(target), png_picture(50));
  // No session needed: the bucket is public.
  state->session.set(std::nullopt);
  std::tie(ok, reply) = call("ensure_brand_logo", {{"brand", "acme"}, {"logoUrl", "acme/logo.PNG"}});
  EXPECT_EQ(text_of(reply), target.string());

  client->Delete("/__test/requests");
  std::tie(ok, reply) = call("ensure_brand_logo", {{"brand", "yok"}, {"logoUrl", nullptr}});
  EXPECT_EQ(reply, "null");
  std::tie(ok, reply) = call("ensure_brand_logo", {{"brand", "acme"}, {"logoUrl", "../secret.png"}});
  EXPECT_EQ(reply, "null");
  std::tie(ok, reply) = call("ensure_brand_logo", {{"brand", "../x"}, {"logoUrl", "acme/logo.PNG"}});
  EXPECT_EQ(reply, "null");
  std::tie(ok, reply) = call("ensure_brand_logo", {{"brand", "acme"}, {"logoUrl", "acme/none.png"}});
  EXPECT_EQ(reply, "null");
  const auto log = log_text();
  EXPECT_NE(log.find("[ERROR] marka logosu indirilemedi (acme): logo yolu reddedildi"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] marka logosu indirilemedi (acme): indirme başarısız (404 Not Found)"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] marka logosu indirilemedi (../x): geçersiz marka adı"), std::string::npos);
  EXPECT_EQ(requests("GET /storage/v1/object/public/brand-logos/acme/none.png"), 1);
  EXPECT_EQ(server->request_counts().size(), 1u);
  AppState offline(std::nullopt);
  EXPECT_EQ(ensure_brand_logo(offline, "acme", "acme/other.png"), std::nullopt);
}

TEST_F(PictureDownloads, CollectionHeroes) {
  put_object("collection-heroes", "collections/c1/hero.webp", webp_picture(60));
  auto [ok, reply] = call("ensure_collection_hero", {{"heroImagePath", "collections/c1/hero.webp"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path target = cache_root() / "collection-heroes" / "hero.webp";
  EXPECT_EQ(text_of(reply), target.string());
  EXPECT_EQ(read_text(target), webp_picture(60));
  const std::pair<const char*, const char*> failures[] = {{"  ", "koleksiyonun hero görseli tanımlı değil"},
                                                          {"c/../../x.webp", "hero görsel yolu reddedildi"},
                                                          {"collections/c1/", "geçersiz hero yolu"},
                                                          {"collections/c2/missing.webp", "indirme başarısız (404 Not Found)"}};
  for (const auto& [path, error] : failures) {
    std::tie(ok, reply) = call("ensure_collection_hero", {{"heroImagePath", path}});
    EXPECT_EQ(reply, "null") << path;
    EXPECT_NE(log_text().find(fmt::format("[ERROR] koleksiyon hero görseli indirilemedi ({}): {}", path, error)),
              std::string::npos)
        << path;
  }
  // Unconfigured: null without a log line.
  const auto log = log_text();
  AppState offline(std::nullopt);
  EXPECT_EQ(ensure_collection_hero(offline, "collections/c3/x.webp"), std::nullopt);
  EXPECT_EQ(log_text(), log);
}

// A thumbnail whose address the storage refuses (an empty `thumbnail_path`
// for VR-1 and PL-1, a missing object for AB-100) is not asked for again by
// the next synchronisation; an address lost to a server error is.
TEST_F(PictureDownloads, ThumbnailAddressesRefusedForGoodArePaused) {
  forget_download_pauses(*state);
  const fs::path thumbs = cache_root() / "thumbs" / "acme";
  const fs::path targets[] = {thumbs / "ab-100.webp", thumbs / "vr-1.webp", thumbs / "pl-1.webp"};
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 503}, {"count", 100}});
  sync();
  client->Delete("/__test/faults");
  const int after_errors = file_url_requests();
  EXPECT_GE(after_errors, 3);
  for (const auto& t : targets) EXPECT_FALSE(download_paused(*state, t)) << t;

  sync();
  EXPECT_EQ(file_url_requests(), after_errors + 3);
  for (const auto& t : targets) {
    EXPECT_TRUE(download_paused(*state, t)) << t;
    EXPECT_FALSE(fs::exists(t)) << t;
  }
  sync();
  EXPECT_EQ(file_url_requests(), after_errors + 3);
  // A row that changed is asked for at once: its picture may be there now.
  put_object("thumbs", "acme/VR-1/t.webp", webp_picture(300));
  // (The stand-in stamped its rows when they were seeded.)
  const std::string later = rfc3339_offset(std::chrono::floor<std::chrono::seconds>(utc_now() + std::chrono::minutes(1)));
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "VR-1"}}},
                             {"set", {{"thumbnail_path", "acme/VR-1/t.webp"}, {"updated_at", later}}}});
  sync();
  EXPECT_EQ(file_url_requests(), after_errors + 4);
  EXPECT_TRUE(read_text(targets[1]) == webp_picture(300));
  // A new start of the program asks again for the others.
  forget_download_pauses(*state);
  sync();
  EXPECT_EQ(file_url_requests(), after_errors + 6);
}

// A thumbnail address refused to one user (403: no access to the brand's
// files) says nothing of the next user who signs in on this computer: the
// pauses go with the session.
TEST_F(PictureDownloads, ThumbnailPausesEndWithTheSessionTheyWereMetIn) {
  forget_download_pauses(*state);
  const fs::path target = cache_root() / "thumbs" / "acme" / "ab-100.webp";
  fault({{"path", "/functions/v1/get-file-url"}, {"status", 403}, {"count", 100}});
  sync();
  client->Delete("/__test/faults");
  ASSERT_TRUE(download_paused(*state, target));

  const Session before = *state->session.get();
  const auto brands = state->brands.get();
  auto [ok, reply] = call("auth_logout", Json::object());
  ASSERT_TRUE(ok) << reply;
  EXPECT_FALSE(download_paused(*state, target));
  // Someone signs in again (here the harness's user): the thumbnails are
  // asked for at the next synchronisation.
  state->session.set(before);
  state->legal.set(LegalStanding::Accepted);
  state->brands.set(brands);
  const int asked = file_url_requests();
  sync();
  EXPECT_GT(file_url_requests(), asked);
}
