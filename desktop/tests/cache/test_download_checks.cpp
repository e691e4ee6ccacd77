// Downloads into the cache over a bad network (the proxy of netproxy/
// between the program and the stand-in): a hotel's login page, a redirect
// to it, a proxy's error page, a reset, a Content-Length shorter than the
// file. Nothing enters the cache that is not the file asked for, a side
// file left by a cut is kept for the next attempt, and a file in the cache
// that is not what its name says is not answered.
#include "backend/web_page_answer.hpp"
#include "cache/file_check.hpp"
#include "cache/model_downloads.hpp"
#include "cache/picture_downloads.hpp"
#include "netproxy/proxy.hpp"
#include "support/cache_files.hpp"
#include "support/through_proxy.hpp"
#include "support/download_harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarn;
using namespace tarn::testing;
using netproxy::Fault;
using netproxy::FaultKind;

namespace {

// Every request of the program goes through the proxy, as libcurl takes
// http_proxy from the environment.
class BadNetwork : public DownloadBackend {
 protected:
  void SetUp() override {
    DownloadBackend::SetUp();
    if (HasFatalFailure()) return;
    net.emplace();
    // Files of their real kinds, where the harness's are plain bytes.
    put_object("models", "acme/AB-100/m.skp", sketchup_model(4000));
    image = webp_picture(6000);
    put_object("images", "acme/AB-100/1.webp", image);
    put_object("textures", "acme/AB-100/tex/a.jpg", png_picture(300));
    put_object("textures", "acme/AB-100/tex/maps/wood.jpg", png_picture(400));
    logo = png_picture(500);
    put_object("brand-logos", "acme/logo.png", logo);
    state->brands.with([](std::vector<Brand>& brands) { brands[0].logo_url = "acme/logo.png"; });
    hero = webp_picture(700);
    put_object("collection-heroes", "acme/c1.webp", hero);
  }
  void TearDown() override {
    net.reset();
    DownloadBackend::TearDown();
  }

  std::pair<bool, std::string> corona_model() {
    return call("ensure_model", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"renderer", "corona"}});
  }
  fs::path corona_path() { return models() / "AB-100_corona_v3.max"; }

  // The cache's downloads, as the page asks for them: whether it answered
  // a file, and its text (the error, or for the logo and the hero their log).
  struct Download {
    const char* name;
    std::function<std::pair<bool, std::string>()> run;
    fs::path target;
    std::string content;
  };
  std::vector<Download> downloads() {
    auto logged = [this](std::optional<std::string> path) {
      return std::pair<bool, std::string>(path.has_value(), log_text());
    };
    return {
        {"model", [this] { return corona_model(); }, corona_path(), corona},
        {"SketchUp model", [this] { return call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}}); },
         models() / "AB-100_sketchup_v3.skp", sketchup_model(4000)},
        {"image",
         [this] { return call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}}); },
         cache_root() / "images" / "acme" / "ab-100_v3_00.jpg", image},
        {"textures", [this] { return call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}}); },
         cache_root() / "textures" / "acme" / "ab-100" / "maps" / "wood.jpg", png_picture(400)},
        {"logo", [=, this] { return logged(ensure_brand_logo(*state, "acme", std::nullopt)); },
         cache_root() / "logos" / logo_file_name("acme", "acme/logo.png"), logo},
        {"hero", [=, this] { return logged(ensure_collection_hero(*state, "acme/c1.webp")); },
         cache_root() / "collection-heroes" / "c1.webp", hero},
    };
  }

  std::optional<ThroughProxy> net;
  std::string image, logo, hero;
};

}  // namespace

// A 1.5 MB side file that a cut left stays through a login page, a redirect
// to it, a proxy's error page, a reset and a 200 that answers its range with
// a web page; the next good answer resumes it.
TEST_F(BadNetwork, TheSideFileOfACutModelOutlivesEveryBadAnswer) {
  corona = max_scene(1'600'000);
  put_object("models", "acme/AB-100/c.max", corona);
  // Cut after 1.5 MB; the second address's download meets a reset.
  net->proxy.add_fault({FaultKind::cut, "/storage/v1/object/sign/models/*", "GET", 1, 0, 1'500'000});
  net->proxy.add_fault({FaultKind::reset_before, "/storage/v1/object/sign/models/*", "GET", 1});
  auto [ok, reply] = corona_model();
  ASSERT_FALSE(ok);
  net->proxy.clear_faults();
  const fs::path side = part_path(corona_path());
  ASSERT_EQ(read_text(side), corona.substr(0, 1'500'000));

  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string error;  // the start of it
  };
  const std::string storage = "/storage/v1/object/sign/*";
  const std::vector<Case> cases = {
      {"login page", [&] { net->proxy.add_fault({FaultKind::portal, storage, "", 0}); }, std::string(web_page_answer_text())},
      {"redirect to it", [&] { net->proxy.add_fault({FaultKind::portal_redirect, storage, "", 0}); },
       std::string(web_page_answer_text())},
      {"proxy's error page", [&] { net->proxy.add_fault({FaultKind::error_page, storage, "", 0}); },
       "indirme başarısız (502 Bad Gateway)"},
      {"reset", [&] { net->proxy.add_fault({FaultKind::reset_before, storage, "", 0}); }, "ağ hatası: "},
      // The stand-in answers the range 200 with a page it calls a file.
      {"200 to a range",
       [&] {
         fault({{"path", "/storage/v1/object/sign/*"},
                {"status", 200},
                {"count", 10},
                {"body", std::string(kPortalPage)},
                {"headers", {{"Content-Type", "application/octet-stream"}}}});
       },
       std::string(web_page_answer_text())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    std::tie(ok, reply) = corona_model();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(reply.starts_with(c.error)) << reply;
    EXPECT_FALSE(fs::exists(corona_path()));
    EXPECT_EQ(fs::file_size(side), 1'500'000u);
    net->proxy.clear_faults();
    client->Delete("/__test/faults");
  }
  EXPECT_TRUE(read_text(side) == corona.substr(0, 1'500'000));

  const auto before = handle->events("download-progress").size();
  std::tie(ok, reply) = corona_model();
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(read_text(corona_path()) == corona);
  // Resumed: the first progress of this download counts the kept bytes.
  auto events = handle->events("download-progress");
  ASSERT_GT(events.size(), before);
  EXPECT_GT(Json::parse(events[before])["received"].get<long long>(), 1'500'000);
}

// Models, SketchUp models, pictures, textures, logos and heroes: the login
// page and the redirect to it are refused, and the same download completes
// once the network is real.
TEST_F(BadNetwork, NoDownloadStoresTheLoginPage) {
  for (auto kind : {FaultKind::portal, FaultKind::portal_redirect}) {
    for (const auto& d : downloads()) {
      SCOPED_TRACE(std::string(d.name) + " · " + std::string(netproxy::fault_kind_name(kind)));
      net->proxy.add_fault({kind, "/storage/*", "", 0});
      auto [ok, reply] = d.run();
      EXPECT_FALSE(ok);
      EXPECT_NE(reply.find(web_page_answer_text()), std::string::npos) << reply;
      EXPECT_FALSE(fs::exists(d.target));
      net->proxy.clear_faults();
    }
  }
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    auto [ok, reply] = d.run();
    EXPECT_TRUE(ok) << reply;
    EXPECT_TRUE(read_text(d.target) == d.content);
  }
}

// What an older version kept of a login page is not answered: each download
// fetches the real file in its place, and offline none answers it.
TEST_F(BadNetwork, ALoginPageInTheCacheIsNotServed) {
  for (const auto& d : downloads()) write_text(d.target, std::string(kPortalPage));
  // Offline: the page is not answered as the file.
  server->stop();
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    auto [ok, reply] = d.run();
    EXPECT_FALSE(ok) << reply;
  }
  EXPECT_NE(log_text().find("önbellekteki dosya kullanılmadı (bir web sayfası): " + corona_path().string()),
            std::string::npos);
}

TEST_F(BadNetwork, ALoginPageInTheCacheIsReplacedOnceTheNetworkIsReal) {
  for (const auto& d : downloads()) write_text(d.target, std::string(kPortalPage));
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    auto [ok, reply] = d.run();
    EXPECT_TRUE(ok) << reply;
    EXPECT_TRUE(read_text(d.target) == d.content);
  }
}

// A picture whose Content-Length was cut to half its length: not stored, its
// half kept, and the next attempt asks for the rest.
TEST_F(BadNetwork, APictureShorterThanItSaysIsNotStoredAndIsResumed) {
  net->proxy.add_fault({FaultKind::short_length, "/storage/v1/object/sign/images/*", "GET", 1, 0, -1});
  const fs::path target = cache_root() / "images" / "acme" / "ab-100_v3_00.jpg";
  const Json args{{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}};
  auto [ok, reply] = call("ensure_image", args);
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, refused_download_text(FileVerdict::incomplete));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(read_text(part_path(target)) == image.substr(0, image.size() / 2));

  std::tie(ok, reply) = call("ensure_image", args);
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(read_text(target) == image);
  EXPECT_FALSE(fs::exists(part_path(target)));
}

// The catalogue's size: a model far smaller than its row says is refused
// before a byte of it is written.
TEST_F(BadNetwork, AModelFarSmallerThanTheCatalogueSaysIsRefused) {
  auto rows = Json::array({Json{{"brand_id", brand_id},
                                {"sku", "BG-1"},
                                {"name", "Büyük"},
                                {"models", {{"corona", {{"path", "acme/BG-1/c.max"}, {"size_mb", 1.5}}}}},
                                {"version", "1"},
                                {"updated_at", "2026-01-02T00:00:00.000+00:00"},
                                {"is_active", true}}});
  seed("products", rows);
  put_object("models", "acme/BG-1/c.max", max_scene(300'000));
  SyncContext ctx{*state, nullptr};
  ASSERT_TRUE(sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true));
  auto [ok, reply] = call("ensure_model", {{"brand", "acme"}, {"sku", "BG-1"}, {"version", "1"}, {"renderer", "corona"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, refused_download_text(FileVerdict::too_small));
  EXPECT_FALSE(fs::exists(models() / "BG-1_corona_v1.max"));
  EXPECT_FALSE(fs::exists(part_path(models() / "BG-1_corona_v1.max")));
}

// A real file is taken whatever type the network gives it, none included:
// only a web page's type is refused.
TEST_F(BadNetwork, ARealFileIsTakenUnderAnyTypeButAWebPages) {
  for (std::string type : {"", "application/octet-stream", "text/plain"}) {
    for (const auto& d : downloads()) {
      SCOPED_TRACE(std::string(d.name) + " · " + type);
      net->proxy.add_fault({FaultKind::retype, "/storage/*", "", 0, 0, 0, type});
      auto [ok, reply] = d.run();
      EXPECT_TRUE(ok) << reply;
      EXPECT_TRUE(read_text(d.target) == d.content);
      fs::remove(d.target);
      net->proxy.clear_faults();
    }
  }
}

// A network that compresses what nobody asked to be compressed: the file is
// stored as it was sent, not as its compressed bytes, and not refused.
TEST_F(BadNetwork, ACompressedAnswerIsStoredAsTheFileItCarries) {
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    net->proxy.add_fault({FaultKind::gzip, "/storage/*", "", 0});
    auto [ok, reply] = d.run();
    EXPECT_TRUE(ok) << reply;
    EXPECT_TRUE(fs::exists(d.target) && read_text(d.target) == d.content);
    net->proxy.clear_faults();
  }
}

// A resume whose answer states a shorter length than its range: what came
// is kept and the rest is asked for, never a cut model stored.
TEST_F(BadNetwork, AResumeCutShortByItsLengthIsNotStored) {
  corona = max_scene(400'000);
  put_object("models", "acme/AB-100/c.max", corona);
  const std::string models_path = "/storage/v1/object/sign/models/*";
  net->proxy.add_fault({FaultKind::cut, models_path, "GET", 1, 0, 150'000});
  net->proxy.add_fault({FaultKind::reset_before, models_path, "GET", 1});
  auto [ok, reply] = corona_model();
  ASSERT_FALSE(ok);
  ASSERT_EQ(fs::file_size(part_path(corona_path())), 150'000u);
  // The resume states 20,000 bytes of the 250,000 left; the next address's
  // answer is whole.
  net->proxy.add_fault({FaultKind::short_length, models_path, "GET", 1, 0, 20'000});
  std::tie(ok, reply) = corona_model();
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(read_text(corona_path()) == corona) << fs::file_size(corona_path());
  EXPECT_FALSE(fs::exists(part_path(corona_path())));
}

// Every fault that cuts a body, for every download: a cut under its true
// length, a cut under a length that matches the cut, a compressed body cut
// short under a length that matches, and a whole body under a length longer
// than it. Whatever the first call answers, no cut file is stored, no 416
// is shown, and once the network is real the whole file is answered.
TEST_F(BadNetwork, NoCutFileEntersTheCacheUnderAnyCut) {
  // The catalogue's sizes (one decimal of a MiB) for both models.
  corona = max_scene(3'150'000);
  put_object("models", "acme/AB-100/c.max", corona);
  const std::string skp = sketchup_model(400'000);
  put_object("models", "acme/AB-100/m.skp", skp);
  control("/__test/update",
          {{"table", "products"},
           {"match", {{"sku", "AB-100"}}},
           {"set",
            {{"models", {{"corona", {{"path", "acme/AB-100/c.max"}, {"size_mb", 3.0}}}, {"vray", {{"path", "acme/AB-100/v.max"}}}}},
             {"host_models", {{"sketchup", {{"path", "acme/AB-100/m.skp"}, {"size_mb", 0.4}, {"version", "3"}}}}},
             {"updated_at", "2026-03-01T00:00:00.000+00:00"}}}});
  SyncContext ctx{*state, nullptr};
  ASSERT_TRUE(sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true));
  // A GIF with a byte after its trailer is a true picture, as a product's
  // picture and as a logo.
  image = gif_picture(3007) + "x";
  put_object("images", "acme/AB-100/1.webp", image);
  logo = gif_picture(800) + "x";
  put_object("brand-logos", "acme/logo.png", logo);

  struct Cut {
    const char* name;
    std::function<Fault(std::size_t)> fault;  // for a file of that size
  };
  const std::string storage = "/storage/*";
  const std::vector<Cut> cuts = {
      {"cut under its true length",
       [&](std::size_t n) { return Fault{FaultKind::cut, storage, "GET", 0, 0, static_cast<long long>(n / 2)}; }},
      {"cut under a length that matches", [&](std::size_t) { return Fault{FaultKind::short_length, storage, "GET", 0, 0, -1}; }},
      {"compressed and cut", [&](std::size_t) { return Fault{FaultKind::gzip, storage, "GET", 0, 0, -1}; }},
      {"length longer than the body", [&](std::size_t) { return Fault{FaultKind::long_length, storage, "GET", 0, 0, 1}; }},
  };
  auto downloads_now = downloads();
  downloads_now[1].content = skp;
  for (const auto& cut : cuts) {
    for (const auto& d : downloads_now) {
      SCOPED_TRACE(std::string(d.name) + " · " + cut.name);
      net->proxy.add_fault(cut.fault(d.content.size()));
      auto [ok, reply] = d.run();
      if (ok) {
        EXPECT_TRUE(read_text(d.target) == d.content) << fs::file_size(d.target) << " of " << d.content.size();
      } else {
        EXPECT_FALSE(fs::exists(d.target));
      }
      EXPECT_EQ(reply.find("416"), std::string::npos) << reply;
      net->proxy.clear_faults();
      // Once the network is real: the whole file, and no 416 on the way.
      std::tie(ok, reply) = d.run();
      EXPECT_TRUE(ok) << reply;
      EXPECT_TRUE(fs::exists(d.target) && read_text(d.target) == d.content);
      EXPECT_EQ(reply.find("416"), std::string::npos) << reply;
      for (const auto& f : {d.target, part_path(d.target)}) fs::remove(f);
      fs::remove_all(cache_root() / "textures");
    }
  }
}

// Files whose kind tells no length of its own (a SketchUp model, a texture
// of a kind without a signature) and whose row gives no size: a body cut
// under a length that matches the cut is known cut by the size the storage
// states of the whole file, is not stored, and is resumed once the network
// is real.
TEST_F(BadNetwork, AFileThatTellsNoLengthIsNotStoredCutWithoutACatalogueSize) {
  const std::string skp = sketchup_model(400'000);
  put_object("models", "acme/AB-100/m.skp", skp);
  const std::string exr = patterned("v/1\x01", 300'000, 'e');
  put_object("textures", "acme/AB-100/tex/maps/rough.exr", exr);
  struct Case {
    const char* name;
    std::function<std::pair<bool, std::string>()> run;
    std::string path;  // of the request the network cuts
    fs::path target;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"SketchUp model", [this] { return call("ensure_sketchup_model", {{"brand", "acme"}, {"sku", "AB-100"}}); },
       "/storage/*/m.skp", models() / "AB-100_sketchup_v3.skp", skp},
      {"texture", [this] { return call("ensure_textures", {{"brand", "acme"}, {"sku", "AB-100"}}); },
       "/storage/*/rough.exr", cache_root() / "textures" / "acme" / "ab-100" / "maps" / "rough.exr", exr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net->proxy.add_fault({FaultKind::short_length, c.path, "GET", 0, 0, -1});
    auto [ok, reply] = c.run();
    EXPECT_FALSE(ok) << reply;
    EXPECT_FALSE(fs::exists(c.target)) << fs::file_size(c.target) << " of " << c.content.size();
    net->proxy.clear_faults();
    std::tie(ok, reply) = c.run();
    EXPECT_TRUE(ok) << reply;
    EXPECT_TRUE(fs::exists(c.target) && read_text(c.target) == c.content);
  }
}

// The case that was reported: a 3.15 MB model answered with 1.57 MB under a
// length that matches the cut is refused, and a cut model that an older
// version stored is not answered, not even offline.
TEST_F(BadNetwork, AModelCutUnderAMatchingLengthIsNeverServed) {
  corona = max_scene(3'150'000);
  put_object("models", "acme/AB-100/c.max", corona);
  net->proxy.add_fault({FaultKind::short_length, "/storage/*", "GET", 0, 0, 1'570'000});
  auto [ok, reply] = corona_model();
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, refused_download_text(FileVerdict::incomplete));
  EXPECT_FALSE(fs::exists(corona_path()));
  net->proxy.clear_faults();

  write_text(corona_path(), corona.substr(0, 1'570'000));
  server->stop();
  std::tie(ok, reply) = corona_model();
  EXPECT_FALSE(ok) << reply;
  EXPECT_NE(log_text().find("önbellekteki dosya kullanılmadı (eksik): " + corona_path().string()), std::string::npos);
}

// Thumbnails: an AVIF kept under its thumbnail's name and a GIF with a byte
// after its trailer are stored; one the cache refuses for good (a TIFF, which
// the page cannot show) is not fetched again by the next synchronisations.
TEST_F(BadNetwork, ThumbnailsAreStoredOrPausedNotFetchedAtEverySync) {
  forget_download_pauses(*state);
  const std::string avif = avif_picture(5000), gif = gif_picture(900) + "x";
  put_object("thumbs", "acme/AB-100/thumb.webp", avif);
  put_object("thumbs", "acme/VR-1/t.gif", gif);
  put_object("thumbs", "acme/PL-1/t.png", patterned(std::string_view("II*\0", 4), 2000));
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "VR-1"}}},
                             {"set", {{"thumbnail_path", "acme/VR-1/t.gif"}, {"updated_at", "2026-03-01T00:00:00.000+00:00"}}}});
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "PL-1"}}},
                             {"set", {{"thumbnail_path", "acme/PL-1/t.png"}, {"updated_at", "2026-03-01T00:00:01.000+00:00"}}}});
  auto sync = [&] {
    auto [ok, reply] = call("catalog_sync", {{"brand", "acme"}});
    ASSERT_TRUE(ok) << reply;
    for (int i = 0; i < 800 && !state->thumbs_in_flight.get().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(state->thumbs_in_flight.get().empty());
  };
  sync();
  const fs::path thumbs = cache_root() / "thumbs" / "acme";
  EXPECT_TRUE(read_text(thumbs / "ab-100.webp") == avif);
  EXPECT_TRUE(read_text(thumbs / "vr-1.webp") == gif);
  EXPECT_FALSE(fs::exists(thumbs / "pl-1.png"));
  EXPECT_TRUE(download_paused(*state, thumbs / "pl-1.png"));
  const int fetched = requests("GET /storage/v1/object/sign/thumbs/acme/PL-1/t.png");
  EXPECT_EQ(fetched, 1);
  sync();
  sync();
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/PL-1/t.png"), fetched);
  // A new start of the program tries it again.
  forget_download_pauses(*state);
  sync();
  EXPECT_EQ(requests("GET /storage/v1/object/sign/thumbs/acme/PL-1/t.png"), fetched + 1);
}

// A model's row may state its size in decimal megabytes or in MiB, rounded
// to none to three decimals: a whole model is never refused for it (the
// reported one: 5,003,000 bytes under 5.003, refused at every press). A
// small model cut to half under a length that matches the cut is never
// taken, whatever its row says (the demo's models are 3,000 bytes whose
// header does not read as a compound document's), and the next call, the
// network real again, stores it whole.
TEST_F(BadNetwork, AModelIsJudgedByItsTransferNotByItsRowsUnits) {
  const std::pair<std::uint64_t, double> rows[] = {
      {5'003'000, 5.003}, {5'003'000, 5.0},   {5'003'000, 5},      {5'003'000, 4.771}, {5'003'000, 4.8},
      {2'500'000, 2.5},   {2'500'000, 3},     {2'500'000, 2.384},  {2'500'000, 2.38},  {3'000, 0.003},
      {3'000, 0.0029},    {10'485'760, 10.49}, {10'485'760, 10.5}, {10'485'760, 10.0}, {10'485'760, 10.486}};
  for (const auto& [bytes, row] : rows) {
    EXPECT_LE(declared_size_floor(row).value_or(0), bytes) << row;
  }
  // A file far smaller than its row is still not the file.
  EXPECT_GT(declared_size_floor(1.5).value_or(0), 300'000u);

  auto product_with = [&](const std::string& sku, const Json& size_mb, const std::string& bytes) {
    Json corona{{"path", "acme/" + sku + "/c.max"}};
    if (!size_mb.is_null()) corona["size_mb"] = size_mb;
    seed("products", Json::array({Json{{"brand_id", brand_id},
                                       {"sku", sku},
                                       {"name", "Model"},
                                       {"models", {{"corona", corona}}},
                                       {"version", "1"},
                                       {"updated_at", "2026-01-02T00:00:00.000+00:00"},
                                       {"is_active", true}}}));
    put_object("models", "acme/" + sku + "/c.max", bytes);
    SyncContext ctx{*state, nullptr};
    ASSERT_TRUE(sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true));
  };
  auto model_of = [&](const std::string& sku) {
    return call("ensure_model", {{"brand", "acme"}, {"sku", sku}, {"version", "1"}, {"renderer", "corona"}});
  };

  const std::string reported = max_scene(5'003'000);
  product_with("DM-5", 5.003, reported);
  auto [ok, reply] = model_of("DM-5");
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(read_text(models() / "DM-5_corona_v1.max") == reported);

  const std::string small = patterned(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 3'000, 'd');
  const Json small_rows[] = {nullptr, 0.0, 0.003};
  for (std::size_t i = 0; i < std::size(small_rows); ++i) {
    const std::string sku = "SM-" + std::to_string(i);
    SCOPED_TRACE(sku + " " + small_rows[i].dump());
    product_with(sku, small_rows[i], small);
    const fs::path target = models() / (sku + "_corona_v1.max");
    net->proxy.add_fault({FaultKind::short_length, "/storage/*", "GET", 0, 0, -1});
    std::tie(ok, reply) = model_of(sku);
    EXPECT_FALSE(ok) << "a model cut to half was taken";
    EXPECT_FALSE(fs::exists(target));
    net->proxy.clear_faults();
    std::tie(ok, reply) = model_of(sku);
    ASSERT_TRUE(ok) << reply;
    EXPECT_TRUE(read_text(target) == small);
  }
}

// A file replaced at the server under the same key between a cut download
// and its resume: the resume never joins the old file's start to the new
// one's rest; the new file is stored whole. Pictures (the reported case) and
// models alike, a replacement of the same size included.
TEST_F(BadNetwork, AResumeNeverJoinsTwoVersionsOfAFile) {
  struct Case {
    const char* name;
    std::string bucket, key;
    std::string before, after;
    std::function<std::pair<bool, std::string>()> run;
    fs::path target;
  };
  const std::vector<Case> cases = {
      {"picture, same size", "images", "acme/AB-100/1.webp", webp_picture(200'000, 'a'), webp_picture(200'000, 'b'),
       [this] { return call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}}); },
       cache_root() / "images" / "acme" / "ab-100_v3_00.jpg"},
      {"picture, larger", "images", "acme/AB-100/1.webp", webp_picture(200'000, 'c'), webp_picture(260'000, 'd'),
       [this] { return call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}}); },
       cache_root() / "images" / "acme" / "ab-100_v3_00.jpg"},
      {"model", "models", "acme/AB-100/c.max", max_scene(400'000, 'e'), max_scene(400'000, 'f'),
       [this] { return corona_model(); }, corona_path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.target);
    put_object(c.bucket, c.key, c.before);
    net->proxy.add_fault({FaultKind::cut, "/storage/*", "GET", 0, 0, static_cast<long long>(c.before.size() / 3)});
    auto [ok, reply] = c.run();
    ASSERT_FALSE(ok) << reply;
    ASSERT_GT(fs::file_size(part_path(c.target)), 0u);
    net->proxy.clear_faults();
    put_object(c.bucket, c.key, c.after);
    std::tie(ok, reply) = c.run();
    ASSERT_TRUE(ok) << reply;
    EXPECT_TRUE(read_text(c.target) == c.after) << "the stored file is not the new one whole";
    EXPECT_FALSE(fs::exists(part_path(c.target)));
  }
}
