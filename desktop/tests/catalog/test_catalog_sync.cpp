// Catalogue synchronisation against the stand-in backend, through the
// dispatcher: full refresh and delta, purge, paging, the forced session
// refresh on 401, the collections warning and the thumbnail task.
#include "support/cache_files.hpp"
#include "support/catalog_harness.hpp"
#include "catalog/catalog_sync.hpp"
#include "backend/usage_events.hpp"
#include "cache/cache.hpp"
#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

class CatalogSync : public CatalogBackend {
 protected:
  void seed_catalogue() {
    seed("products", {product("AB-200", "2026-01-01T10:00:02.000+00:00"), product("AB-100", "2026-01-01T10:00:01.000+00:00"),
                      product("CD-300", "2026-01-01T10:00:03.000+00:00", false)});
    seed("collections", {{{"brand_id", brand_id}, {"name", "Bora"}, {"sort_order", 2}},
                         {{"brand_id", brand_id}, {"name", "Ada"}, {"sort_order", 1}, {"hero_image_path", "acme/ada.webp"}}});
    for (const char* sku : {"AB-100", "AB-200"}) put_object("thumbs", std::string("acme/") + sku + "/thumb.webp", webp_picture(40));
  }
  // AB-100 deleted and created again under the same SKU (a new id); AB-200
  // unpublished.
  void renew_ab100_and_unpublish_ab200() {
    control("/__test/update", {{"table", "products"},
                               {"match", {{"sku", "AB-100"}}},
                               {"set", {{"id", "00000000-0000-4000-8000-000000000001"}, {"updated_at", "2026-02-01T00:00:00.000+00:00"}}}});
    control("/__test/update", {{"table", "products"},
                               {"match", {{"sku", "AB-200"}}},
                               {"set", {{"is_active", false}, {"updated_at", "2026-02-01T00:00:01.000+00:00"}}}});
  }
  bool wait_for(const fs::path& p) {
    for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(25ms);
    return fs::exists(p);
  }
};

}  // namespace

TEST_F(CatalogSync, FirstSyncIsAFullRefreshThenDeltasFollow) {
  seed_catalogue();
  auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");  // the two published products

  // The file: products by SKU, every field in declared order, compact.
  const std::string file = read_text(local_catalog_path("acme"));
  auto catalog = read_local_catalog_text(file);
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->products.size(), 2u);
  EXPECT_EQ(catalog->products[0].sku, "AB-100");
  EXPECT_EQ(catalog->products[1].sku, "AB-200");
  EXPECT_EQ(file, local_catalog_text(*catalog));
  EXPECT_TRUE(file.starts_with(R"({"brand":"acme","products":[{"id":")")) << file.substr(0, 80);

  Settings s = load_settings();
  EXPECT_EQ(s.sync_since.at("acme"), "2026-01-01T10:00:03.000+00:00");  // unpublished rows advance it too
  EXPECT_TRUE(s.last_full_refresh.contains("acme"));
  auto collections = OJson::parse(read_text(collections_cache_path("acme")));
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0]["name"], "Ada");
  EXPECT_NE(read_text(pending_events_path()).find(R"("action":"sync")"), std::string::npos);

  std::tie(ok, text) = call("catalog_read", {{"brand", "acme"}});
  ASSERT_TRUE(ok);
  auto products = OJson::parse(text);
  ASSERT_EQ(products.size(), 2u);
  for (const auto& p : products) EXPECT_EQ(p["local_state"], "cloud");

  // The thumbnail task fetched the missing thumbnails in the background.
  EXPECT_TRUE(wait_for(brand_thumbs_dir("acme") / "ab-100.webp"));
  EXPECT_TRUE(wait_for(brand_thumbs_dir("acme") / "ab-200.webp"));
  for (int i = 0; i < 100 && !state->thumbs_in_flight.get().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(state->thumbs_in_flight.get().empty());

  // One product changes: the next sync within the hour is a delta of one row.
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "AB-200"}}},
                             {"set", {{"name", "Yeni ad"}, {"updated_at", "2026-01-02T00:00:00.000+00:00"}}}});
  server->reset_request_counts();
  std::tie(ok, text) = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "1");
  EXPECT_EQ(read_local_catalog("acme").products[1].name, "Yeni ad");
  EXPECT_EQ(load_settings().sync_since.at("acme"), "2026-01-02T00:00:00.000+00:00");
  // Nothing changed: 0, the file is not written again.
  const auto written = fs::last_write_time(local_catalog_path("acme"));
  std::this_thread::sleep_for(10ms);
  std::tie(ok, text) = call("catalog_sync", {{"brand", "acme"}});
  EXPECT_EQ(text, "0");
  EXPECT_EQ(fs::last_write_time(local_catalog_path("acme")), written);

  std::tie(ok, text) = call("catalog_read", {{"brand", "acme"}});
  EXPECT_NE(text.find(R"("local_thumb":")"), std::string::npos);
}

TEST_F(CatalogSync, PurgeOnDeltaAndFullRefresh) {
  seed_catalogue();
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  const Product old_ab200 = read_local_catalog("acme").products.at(1);
  const fs::path root = cache_root();
  for (const char* f : {"models/acme/AB-100_corona_v1.max", "models/acme/AB-200_corona_v1.max", "textures/acme/ab-100/a.png",
                        "images/acme/ab-200_v1_00.jpg"}) {
    write_text(root / f, "x");
    note_cache_file(root / f);  // as the downloads do
  }

  // AB-100 deleted and created again under the same SKU (a new id): its files
  // go. AB-200 unpublished: a delta drops it but keeps its files.
  renew_ab100_and_unpublish_ab200();
  auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");
  EXPECT_FALSE(fs::exists(root / "models/acme/AB-100_corona_v1.max"));
  EXPECT_FALSE(fs::exists(root / "textures/acme/ab-100"));
  EXPECT_TRUE(fs::exists(root / "models/acme/AB-200_corona_v1.max"));
  LocalCatalog cat = read_local_catalog("acme");
  ASSERT_EQ(cat.products.size(), 1u);
  EXPECT_EQ(cat.products[0].id, "00000000-0000-4000-8000-000000000001");

  // A full refresh deletes the files of a product that left the catalogue.
  cat.products.push_back(old_ab200);
  ASSERT_TRUE(write_local_catalog(cat));
  std::tie(ok, text) = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "1");
  EXPECT_FALSE(fs::exists(root / "models/acme/AB-200_corona_v1.max"));
  EXPECT_FALSE(fs::exists(root / "images/acme/ab-200_v1_00.jpg"));
  EXPECT_NE(log_text().find("tam yenileme: acme — 1 ürün (1 kayıt yerelden düştü)"), std::string::npos);
}

// A SKU that begins others' ("AB" beside "AB.1" and "AB_V2") used to take
// their files with its own when it was purged: "ab.1.webp" begins with
// "ab.", "AB_V2_corona_v1.max" with "ab_" and "ab_v2_v1_00.jpg" with "ab_v".
// The files a product still in the catalogue may own stay, after a delta (AB
// under a new id) as after a full refresh (AB unpublished).
TEST_F(CatalogSync, APurgedProductTakesNoFilesOfTheProductsItsSkuBegins) {
  seed("products", {product("AB", "2026-01-01T10:00:01.000+00:00"), product("AB.1", "2026-01-01T10:00:02.000+00:00"),
                    product("AB_V2", "2026-01-01T10:00:03.000+00:00")});
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  for (int i = 0; i < 400 && !state->thumbs_in_flight.get().empty(); ++i) std::this_thread::sleep_for(25ms);
  const fs::path root = cache_root();
  auto files_of = [&](const std::string& sku) {
    const std::string key = ascii_lower(sku);
    return std::vector<fs::path>{root / "models/acme" / (sku + "_corona_v1.max"), root / "textures/acme" / key / "a.png",
                                 root / "images/acme" / (key + "_v1_00.jpg"), root / "thumbs/acme" / (key + ".webp")};
  };
  auto lay_out = [&] {
    for (const char* sku : {"AB", "AB.1", "AB_V2"})
      for (const auto& f : files_of(sku)) {
        write_text(f, "x");
        note_cache_file(f);  // as the downloads do
      }
  };
  struct Step {
    const char* name;
    Json set;
    const char* command;
  };
  const Step steps[] = {
      {"a delta with AB under a new id",
       {{"id", "00000000-0000-4000-8000-000000000002"}, {"updated_at", "2026-02-01T00:00:00.000+00:00"}}, "catalog_sync"},
      {"a full refresh with AB unpublished", {{"is_active", false}, {"updated_at", "2026-02-02T00:00:00.000+00:00"}},
       "catalog_refresh"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    lay_out();
    control("/__test/update", {{"table", "products"}, {"match", {{"sku", "AB"}}}, {"set", step.set}});
    auto [ok, text] = call(step.command, {{"brand", "acme"}});
    ASSERT_TRUE(ok) << text;
    for (const auto& f : files_of("AB")) EXPECT_FALSE(fs::exists(f)) << f;
    for (const char* sku : {"AB.1", "AB_V2"})
      for (const auto& f : files_of(sku)) EXPECT_TRUE(fs::exists(f)) << f;
  }
}

// A catalogue whose file was lost while the stamps stayed (deleted, cut
// short, replaced by other JSON) used to take the next delta as the whole
// catalogue: the one changed product, or none when nothing changed, until
// the hourly full refresh. A cut file read as empty without a word in the
// log. Such a file now brings a full refresh, and the log says why.
TEST_F(CatalogSync, ALostOrBrokenFileIsRefreshedWholeNotDelta) {
  seed_catalogue();
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  const fs::path file = local_catalog_path("acme");
  const std::string whole = read_text(file);
  struct Case {
    const char* name;
    std::string text;        // none: the file is deleted
    const char* why;         // in the INFO line of the sync
    const char* read_error;  // in the ERROR line of the read; none: no such line
  };
  const Case cases[] = {
      {"deleted", "", "yerel katalog dosyası yok", nullptr},
      {"cut in the middle", whole.substr(0, whole.size() / 2), "yerel katalog dosyası bozuk",
       "[ERROR] yerel katalog dosyası bozuk ("},
      {"not a catalogue", R"({"products":[]})", "yerel katalog dosyası bozuk", "[ERROR] yerel katalog dosyası bozuk ("},
      {"no products list", R"({"brand":"acme"})", "yerel katalog dosyası bozuk",
       "[ERROR] yerel katalog dosyası bozuk ("},
      {"another brand's", R"({"brand":"zeta","products":[]})", "yerel katalog dosyası başka bir markanın (zeta)",
       nullptr},
  };
  std::string ab200 = "Ürün AB-200";
  int n = 0;
  auto check = [&](const Case& c) {
    // Read in full, then the file is lost; the stamps stay.
    ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
    if (c.text.empty()) fs::remove(file);
    else write_text(file, c.text);
    // Every other case, one product changed meanwhile; else nothing did.
    if (++n % 2 == 1) {
      ab200 = fmt::format("Ad {}", n);
      control("/__test/update", {{"table", "products"},
                                 {"match", {{"sku", "AB-200"}}},
                                 {"set", {{"name", ab200}, {"updated_at", fmt::format("2026-02-0{}T00:00:00.000+00:00", n)}}}});
    }
    const std::size_t log_before = log_text().size();
    auto [read_ok, read] = call("catalog_read", {{"brand", "acme"}});
    ASSERT_TRUE(read_ok);
    EXPECT_EQ(read, "[]");
    if (c.read_error) {
      EXPECT_NE(log_text().find(c.read_error, log_before), std::string::npos) << log_text().substr(log_before);
    }

    ASSERT_FALSE(full_refresh_due("acme"));  // by the stamp, a delta would do
    auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, "2");  // the products now in the catalogue
    const LocalCatalog catalog = read_local_catalog("acme");
    EXPECT_EQ(catalog.brand, "acme");
    ASSERT_EQ(catalog.products.size(), 2u);
    EXPECT_EQ(catalog.products[1].name, ab200);
    std::tie(read_ok, read) = call("catalog_read", {{"brand", "acme"}});
    EXPECT_EQ(OJson::parse(read).size(), 2u);
    const std::string log = log_text().substr(log_before);
    EXPECT_NE(log.find(fmt::format("[INFO] senkron: acme — {}", c.why)), std::string::npos) << log;
    EXPECT_NE(log.find("tam yenileme: acme — 2 ürün"), std::string::npos) << log;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
  // A whole file takes deltas again.
  auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "0");
}

// A refresh after the file was lost used to find no old products, take every
// product as changed and delete every cached file of the brand: models,
// texture folders that open scenes point at, pictures, thumbnails. Without
// a readable old catalogue nothing tells a changed product from an
// unchanged one, so the files of the products in the fresh catalogue stay;
// but a product that is in none of it (removed while the file was lost)
// loses its files, which would otherwise stay for good: only models count
// towards the cache limit. Variant files, and the folders of other brands,
// are no product's of this catalogue and stay. With a readable old
// catalogue, a product that left the catalogue or came back under a new id
// still loses its files.
TEST_F(CatalogSync, ARefreshAfterALostFileKeepsTheFilesOfTheProductsInTheFreshCatalogue) {
  seed_catalogue();
  seed("products", {product("EF-400", "2026-01-01T10:00:04.000+00:00")});
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  for (int i = 0; i < 400 && !state->thumbs_in_flight.get().empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(state->thumbs_in_flight.get().empty());
  const fs::path root = cache_root();
  auto files_of = [&](const std::string& sku, const std::string& brand = "acme") {
    const std::string key = ascii_lower(sku);
    return std::vector<fs::path>{root / "models" / brand / (sku + "_corona_v1.max"),
                                 root / "textures" / brand / key / "a.png",
                                 root / "images" / brand / (key + "_v1_00.jpg"), root / "thumbs" / brand / (key + ".webp")};
  };
  // GH-500 was removed from the catalogue while the file was lost; "AB" is
  // a removed product whose SKU begins another's. The same names in another
  // brand's folders, and variant files, belong to no product of acme's
  // catalogue.
  const std::string variant = "44444444-4444-4444-8444-444444444444";
  const std::vector<fs::path> others = {root / "models/acme" / ("variant_" + variant + "_corona_v2.max"),
                                        root / "textures/acme/variants" / variant / "b.png"};
  auto lay_out = [&] {
    std::vector<fs::path> all = others;
    for (const char* sku : {"AB-100", "AB-200", "EF-400", "GH-500", "AB"})
      for (const auto& f : files_of(sku)) all.push_back(f);
    for (const auto& f : files_of("GH-500", "zeta")) all.push_back(f);
    for (const auto& f : all) {
      if (!fs::exists(f)) write_text(f, "x");
      note_cache_file(f);  // as the downloads do
    }
  };
  auto kept = [&](const std::string& sku, const std::string& brand = "acme") {
    int n = 0;
    for (const auto& f : files_of(sku, brand)) n += fs::exists(f);
    return n;
  };

  const fs::path file = local_catalog_path("acme");
  const std::string whole = read_text(file);
  struct Case {
    const char* name;
    std::string text;  // none: the file is deleted; "/": a folder in its place
    const char* command;
  };
  const Case cases[] = {
      {"a folder in its place", "/", "catalog_refresh"},
      {"deleted, then synchronised", "", "catalog_sync"},
      {"deleted, then refreshed", "", "catalog_refresh"},
      {"cut in the middle", whole.substr(0, whole.size() / 2), "catalog_sync"},
      {"no products list", R"({"brand":"acme"})", "catalog_refresh"},
      {"another brand's", R"({"brand":"zeta","products":[]})", "catalog_sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    fs::remove_all(file);
    if (c.text == "/") fs::create_directory(file);
    else if (!c.text.empty()) write_text(file, c.text);
    const std::size_t log_before = log_text().size();
    auto [ok, text] = call(c.command, {{"brand", "acme"}});
    for (const char* sku : {"AB-100", "AB-200", "EF-400"}) EXPECT_EQ(kept(sku), 4) << sku;
    EXPECT_EQ(kept("GH-500"), 0);
    EXPECT_EQ(kept("AB"), 0);
    EXPECT_FALSE(fs::exists(root / "textures/acme/gh-500"));
    EXPECT_EQ(kept("GH-500", "zeta"), 4);
    for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
    const std::string log = log_text().substr(log_before);
    EXPECT_NE(log.find("; yalnızca yeni katalogda olmayan ürünlerin önbellek dosyaları silindi (8 dosya)"),
              std::string::npos)
        << log;
    if (c.text == "/") {
      // A folder cannot be replaced by the file: the refresh fails.
      EXPECT_FALSE(ok) << text;
      fs::remove_all(file);
      continue;
    }
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, "3");
    EXPECT_NE(log.find("tam yenileme: acme — 3 ürün (0 kayıt yerelden düştü)"), std::string::npos) << log;
  }

  // The file reads: AB-100 comes back under a new id and AB-200 leaves the
  // catalogue; their files go, EF-400's stay.
  renew_ab100_and_unpublish_ab200();
  for (int i = 0; i < 400 && !state->thumbs_in_flight.get().empty(); ++i) std::this_thread::sleep_for(25ms);
  const std::size_t log_before = log_text().size();
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");
  EXPECT_EQ(log_text().find("yalnızca yeni katalogda olmayan", log_before), std::string::npos);
  EXPECT_FALSE(fs::exists(files_of("AB-100")[0]));
  EXPECT_FALSE(fs::exists(root / "textures/acme/ab-100"));
  EXPECT_FALSE(fs::exists(files_of("AB-100")[2]));
  for (const auto& f : files_of("AB-200")) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_EQ(kept("EF-400"), 4);
}

// A backend that caps the rows of one reply used to cost every product past
// the cap: dropped from the catalogue and their cached files purged.
TEST_F(CatalogSync, FullRefreshReadsEveryPageBeyondARowCap) {
  Json rows = Json::array();
  for (int i = 0; i < 7; ++i)
    rows.push_back(product(fmt::format("P-{}", i), i < 4 ? "2026-03-01T00:00:00.000+00:00" : fmt::format("2026-03-0{}T00:00:00.000+00:00", i)));
  seed("products", rows);
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  write_text(cache_root() / "models/acme/P-6_corona_v1.max", "x");
  control("/__test/max-rows", {{"rows", 2}});
  server->reset_request_counts();
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "7");
  EXPECT_EQ(read_local_catalog("acme").products.size(), 7u);
  EXPECT_TRUE(fs::exists(cache_root() / "models/acme/P-6_corona_v1.max"));
  EXPECT_EQ(load_settings().sync_since.at("acme"), "2026-03-06T00:00:00.000+00:00");
  EXPECT_EQ(requests("GET /rest/v1/products"), 5);  // four pages of at most two rows, then an empty one

  // A delta pages the same way: five changes sharing one stamp, cut by the
  // cap inside the group, each arrive once.
  for (int i = 1; i <= 5; ++i)
    control("/__test/update", {{"table", "products"},
                               {"match", {{"sku", fmt::format("P-{}", i)}}},
                               {"set", {{"name", fmt::format("Yeni {}", i)}, {"updated_at", "2026-04-01T00:00:00.000+00:00"}}}});
  server->reset_request_counts();
  std::tie(ok, text) = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "5");
  const LocalCatalog after = read_local_catalog("acme");
  ASSERT_EQ(after.products.size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(after.products[i].name, i >= 1 && i <= 5 ? fmt::format("Yeni {}", i) : fmt::format("Ürün P-{}", i));
  EXPECT_EQ(requests("GET /rest/v1/products"), 4);  // three pages, then an empty one
}

// A row whose SKU cannot name a file is skipped with a log line; the purge of
// a full refresh then never sees it.
TEST_F(CatalogSync, RowsWithUnsafeSkusAreSkipped) {
  seed("products", {product("../../..", "2026-01-01T00:00:00.000+00:00"), product("OK-1", "2026-01-01T00:00:01.000+00:00")});
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "1");
  EXPECT_TRUE(fs::exists(data_root()));
  EXPECT_TRUE(fs::exists(cache_root() / "textures"));
  EXPECT_NE(log_text().find(R"(katalog: "../../.." atlandı)"), std::string::npos);
}

TEST_F(CatalogSync, UnauthorizedForcesOneRefreshAndOneRetry) {
  seed_catalogue();
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 401}, {"body", R"({"message":"JWT expired"})"}});
  server->reset_request_counts();
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_NE(log_text().find("401 alındı, oturum zorla yenileniyor: senkron başarısız (401 Unauthorized): "
                            R"({"message":"JWT expired"} [401])"),
            std::string::npos);

  // A second 401 after the refresh fails the command with its text.
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 401}, {"count", 2}});
  server->reset_request_counts();
  std::tie(ok, text) = call("catalog_refresh", {{"brand", "acme"}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(text.starts_with("senkron başarısız (401 Unauthorized): ")) << text;
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_EQ(requests("GET /rest/v1/products"), 2);
}

// The backend's own answer to an expired access token (401, PGRST303) that
// the session's local expiry did not foresee: one refresh, one more try.
TEST_F(CatalogSync, ATokenTheBackendRefusesIsRefreshedOnce) {
  seed_catalogue();
  const auto late = server->sign_in("ada@example.com", -10);
  state->session.with([&](std::optional<Session>& s) { s->access_token = late.access_token; });
  server->reset_request_counts();
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_NE(log_text().find("senkron başarısız (401 Unauthorized): "), std::string::npos);
  EXPECT_NE(log_text().find("PGRST303"), std::string::npos);
}

TEST_F(CatalogSync, FailuresOfTheCommand) {
  struct Case {
    std::string brand;
    const char* error;
  } cases[] = {{"other", "bu markaya erişiminiz yok"}, {"ACME", "bu markaya erişiminiz yok"}};
  for (const auto& c : cases) {
    auto [ok, text] = call("catalog_sync", {{"brand", c.brand}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.error);
  }
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 500}, {"body", "boom"}});
  auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "senkron başarısız (500 Internal Server Error): boom");
  EXPECT_FALSE(fs::exists(local_catalog_path("acme")));
  EXPECT_FALSE(load_settings().last_full_refresh.contains("acme"));
}

TEST_F(CatalogSync, CollectionsFailureWarnsThePageAndTheSyncGoesOn) {
  seed_catalogue();
  write_text(collections_cache_path("acme"), R"([{"id":"c0","brand_id":"b","name":"Eski","hero_image_path":null,"sort_order":0}])");
  fault({{"method", "GET"}, {"path", "/rest/v1/collections"}, {"status", 500}, {"body", "db down"}});
  auto [ok, text] = call("catalog_sync", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");
  auto warnings = handle->events("catalog-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            R"({"brand":"acme","message":"koleksiyonlar güncellenemedi: koleksiyonlar alınamadı (500 Internal Server Error): db down"})");
  EXPECT_NE(log_text().find("[ERROR] koleksiyon senkronu başarısız (acme): koleksiyonlar alınamadı (500"), std::string::npos);
  // The old copy stays for the screens.
  EXPECT_NE(read_text(collections_cache_path("acme")).find("Eski"), std::string::npos);
}

// A stamp ahead of the clock (written before the clock was set back, a
// year at worst) used to hold every full refresh off until the clock caught
// up with it: it tells no age, and the refresh is due. A clock step of a
// few seconds is no such thing.
TEST_F(CatalogSync, FullRefreshIsDueAfterAnHour) {
  EXPECT_TRUE(full_refresh_due("acme"));
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_full_refresh["acme"] = utc_now() - 3599s; }));
  EXPECT_FALSE(full_refresh_due("acme"));
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_full_refresh["acme"] = utc_now() - 3601s; }));
  EXPECT_TRUE(full_refresh_due("acme"));
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_full_refresh["acme"] = utc_now() + 2s; }));
  EXPECT_FALSE(full_refresh_due("acme"));
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_full_refresh["acme"] = utc_now() + 3600s; }));
  EXPECT_TRUE(full_refresh_due("acme"));
}

// A value nested tens of thousands deep in a backend reply used to reach the
// recursive conversions of the generic replies and end the process. A deep
// row of the products is skipped like any unreadable row; a deep generic
// reply fails its command with the decoding text.
TEST_F(CatalogSync, DeeplyNestedRepliesAreRefused) {
  seed_catalogue();
  Product deep;
  deep.id = "00000000-0000-4000-8000-000000000001";
  deep.sku = "DEEP-1";
  deep.updated_at = "2026-01-01T00:00:00.000+00:00";
  deep.is_active = true;
  std::string row = to_text(product_json(deep));
  row.replace(row.find(R"("tags":[])"), 9, R"("tags":)" + std::string(100000, '[') + std::string(100000, ']'));
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 200}, {"body", "[" + row + "]"}});
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "2");  // the rows after it, from the next page
  EXPECT_NE(log_text().find("katalog: DEEP-1 atlandı (taslak/eksik satır): invalid type: "),
            std::string::npos);

  fault({{"method", "GET"}, {"path", "/rest/v1/profiles"}, {"status", 200},
         {"body", "[{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}]"}});
  std::tie(ok, text) = call("profile_read", Json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, kDecodeErrorText);
}

// A backend that ignores the position of the next page answers the first
// page again and again; the reading used to go on for ever.
TEST_F(CatalogSync, PagingStopsWhenAPageBringsNothingNew) {
  seed_catalogue();
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  const std::string before = read_text(local_catalog_path("acme"));
  auto page = client->Get(("/rest/v1/products?brand_id=eq." + brand_id + "&order=updated_at.asc,id.asc&limit=1").c_str(),
                          {{"apikey", server->anon_key()}, {"Authorization", "Bearer " + state->session.get()->access_token}});
  ASSERT_TRUE(page && page->status == 200);
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 200}, {"count", 50}, {"body", page->body}});
  server->reset_request_counts();
  auto [ok, text] = call("catalog_refresh", {{"brand", "acme"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "senkron başarısız: sunucu sonraki sayfayı vermedi");
  EXPECT_EQ(requests("GET /rest/v1/products"), 2);
  EXPECT_EQ(read_text(local_catalog_path("acme")), before);
}

namespace {

// Dispatches without waiting: the reply (ok and text) comes later.
std::future<std::pair<bool, std::string>> start(Dispatcher& dispatcher, const std::shared_ptr<RecordingHandle>& handle,
                                                std::string_view name, const Json& args) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto reply = done->get_future();
  if (!dispatcher.dispatch(name, to_ordered(args), handle,
                           [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); }))
    done->set_value({false, "not handled"});
  return reply;
}

}  // namespace

// The page's entry sync, the upload's catalog_sync and the product editor's
// catalog_refresh of one brand used to run side by side, each merging into
// the catalogue it had loaded and writing it whole, then moving the stamp: a
// refresh that read its rows before a change and wrote after a delta that
// brought the change put the old row back and moved the stamp back (and in
// the other order of the two stamp writes, the stamp stayed past rows the
// file lacked). Runs of a brand take turns now; the delta comes after the
// refresh and finds the change.
TEST_F(CatalogSync, ARefreshAndADeltaOfOneBrandTakeTurns) {
  seed_catalogue();
  ASSERT_TRUE(call("catalog_refresh", {{"brand", "acme"}}).first);
  server->reset_request_counts();
  // The refresh reads its rows at once; the empty page that ends its reading
  // was read then too but arrives late.
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"delay_ms", 1}});
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"status", 200}, {"body", "[]"}, {"delay_ms", 3000}});
  auto refresh = start(*dispatcher, handle, "catalog_refresh", {{"brand", "acme"}});
  for (int i = 0; i < 3000 && requests("GET /rest/v1/products") < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(requests("GET /rest/v1/products"), 2);
  // Meanwhile a product changes and a delta is asked for.
  control("/__test/update", {{"table", "products"},
                             {"match", {{"sku", "AB-200"}}},
                             {"set", {{"name", "Yeni ad"}, {"updated_at", "2026-01-02T00:00:00.000+00:00"}}}});
  auto delta = start(*dispatcher, handle, "catalog_sync", {{"brand", "acme"}});

  auto [refresh_ok, refreshed] = refresh.get();
  ASSERT_TRUE(refresh_ok) << refreshed;
  EXPECT_EQ(refreshed, "2");
  auto [delta_ok, changed] = delta.get();
  ASSERT_TRUE(delta_ok) << changed;
  EXPECT_EQ(changed, "1");
  LocalCatalog catalog = read_local_catalog("acme");
  ASSERT_EQ(catalog.products.size(), 2u);
  EXPECT_EQ(catalog.products[1].name, "Yeni ad");
  EXPECT_EQ(load_settings().sync_since.at("acme"), "2026-01-02T00:00:00.000+00:00");
}

// Two synchronisations asked for at once, the first of the brand (a full
// refresh is due): the second waits for the first and then finds the
// catalogue current, instead of reading the whole catalogue again.
TEST_F(CatalogSync, ASecondSyncWaitsAndFindsTheCatalogueCurrent) {
  seed_catalogue();
  fault({{"method", "GET"}, {"path", "/rest/v1/products"}, {"delay_ms", 1500}});
  auto first = start(*dispatcher, handle, "catalog_sync", {{"brand", "acme"}});
  for (int i = 0; i < 3000 && requests("GET /rest/v1/products") < 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(requests("GET /rest/v1/products"), 1);
  auto second = start(*dispatcher, handle, "catalog_sync", {{"brand", "acme"}});
  std::vector<std::string> replies;
  for (auto* reply : {&first, &second}) {
    auto [ok, text] = reply->get();
    ASSERT_TRUE(ok) << text;
    replies.push_back(text);
  }
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{"0", "2"}));
  // The full refresh's page and the empty one after it; then the delta's one
  // empty page.
  EXPECT_EQ(requests("GET /rest/v1/products"), 3);
  EXPECT_EQ(read_local_catalog("acme").products.size(), 2u);
}
