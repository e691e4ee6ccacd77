// The local catalogue file, the product view with its cache state, the
// collections file, the brand lookup and the purge of cached files.
#include <fstream>
#include "cache/cache.hpp"
#include "catalog/catalog.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <set>

using namespace tarn;
using tarn::testing::read_text;
using tarn::testing::write_text;

namespace {

Product make_product(std::string sku, std::string version, std::vector<std::string> renderers = {}) {
  Product p;
  p.id = "id-" + sku;
  p.sku = std::move(sku);
  p.name = "Ürün";
  p.version = std::move(version);
  p.thumbnail_path = "th/main.JPG";
  p.updated_at = "2026-01-01T00:00:00Z";
  p.is_active = true;
  for (auto& r : renderers) p.models[r] = ModelFile{"m/" + r + ".max", std::nullopt};
  return p;
}

class CatalogView : public tarn::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  void touch(const fs::path& p) { write_text(p, "x"); }
  fs::path models(const std::string& name) { return brand_models_dir("acme") / name; }
};

}  // namespace

TEST_F(CatalogView, MissingOrBrokenFileReadsEmpty) {
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  write_text(local_catalog_path("acme"), R"({"brand":"acme"})");
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  write_text(local_catalog_path("acme"), R"({"brand":"acme","products":[{"id":)");
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(read_text(local_catalog_path("acme")), R"({"brand":"acme","products":[{"id":)");  // left as it was
  auto missing = find_local_product("acme", "AB-100");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ürün yerel katalogda bulunamadı");

  // The log says what the empty answers hide: the cut file once, not at
  // every read; a folder in the file's place too. A missing file is no fault.
  auto log = [] { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); };
  auto count = [](const std::string& text, std::string_view what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(count(log(), "[ERROR] yerel katalog dosyası bozuk ("), 2) << log();
  // The first of the two: a file without a products list is damaged too.
  EXPECT_NE(log().find("bozuk (" + local_catalog_path("acme").string() + "): missing field `products`"),
            std::string::npos)
      << log();
  fs::remove(local_catalog_path("acme"));
  fs::create_directory(local_catalog_path("acme"));
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(count(log(), "[ERROR] yerel katalog dosyası okunamadı ("), 1) << log();
  // A file past the bound is not taken in (a sparse file: no disk is used).
  fs::remove(local_catalog_path("acme"));
  {
    std::ofstream(local_catalog_path("acme")) << R"({"brand":"acme","products":[]})";
    fs::resize_file(local_catalog_path("acme"), kMaxCatalogFileBytes + 1);
  }
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(count(log(), "[ERROR] yerel katalog dosyası okunamadı ("), 2) << log();
  EXPECT_NE(log().find("dosya 1073741824 baytı aşıyor"), std::string::npos) << log();
  fs::remove(local_catalog_path("acme"));
  const std::string before = log();
  EXPECT_EQ(*catalog_read_text("acme"), "[]");
  EXPECT_EQ(log(), before);
}

TEST_F(CatalogView, CacheStateOfEachProduct) {
  struct Case {
    const char* what;
    std::vector<std::string> renderers;
    std::vector<std::string> files;  // in the brand's models folder
    const char* state;
    std::optional<std::string> cached_version;
    std::vector<std::string> entries;  // "renderer:version:current"
  };
  const Case cases[] = {
      {"current corona, older vray", {"corona", "vray"}, {"AB-100_corona_v3.max", "AB-100_vray_v2.max"}, "cached",
       "3", {"corona:3:1", "vray:2:0"}},
      {"older vray only", {"corona", "vray"}, {"AB-100_vray_v2.max"}, "update_available", "2", {"vray:2:0"}},
      {"no renderers, current", {}, {"AB-100_v3.max"}, "cached", "3", {"-:3:1"}},
      {"no renderers, empty version", {}, {"AB-100_v.max"}, "update_available", "", {"-::0"}},
      {"case differs", {}, {"ab-100_v2.max", "AB-100_v2.MAX"}, "cloud", std::nullopt, {}},
      {"only unknown renderer keys", {"arnold"}, {"AB-100_v3.max", "AB-100_arnold_v3.max"}, "cached", "3", {"-:3:1"}},
      {"nothing cached", {"corona"}, {"AB-200_corona_v3.max"}, "cloud", std::nullopt, {}},
      {"other products' names beside", {}, {"AB-1000_v3.max", "AB-10_v3.max", "AB-100_v2.txt", "AB-100_v2.max", "AB-100_v"},
       "update_available", "2", {"-:2:0"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(brand_models_dir("acme"));
    fs::create_directories(brand_models_dir("acme"));
    for (const auto& f : c.files) touch(models(f));
    ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3", c.renderers)}}));
    auto p = find_local_product("acme", "AB-100");
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->local_state, c.state) << c.what;
    EXPECT_EQ(p->cached_version, c.cached_version) << c.what;
    std::vector<std::string> got;
    for (const auto& m : p->cached_models)
      got.push_back(m.renderer.value_or("-") + ":" + m.version + ":" + (m.current ? "1" : "0"));
    EXPECT_EQ(got, c.entries) << c.what;
    if (!p->cached_models.empty()) {
      const auto& chosen = p->cached_models.front();
      EXPECT_EQ(p->cached_model_path, chosen.path) << c.what;
      EXPECT_EQ(fs::path(chosen.path).parent_path(), brand_models_dir("acme")) << c.what;
    }
  }
  EXPECT_FALSE(find_local_product("acme", "ab-100"));  // SKUs match exactly
}

TEST_F(CatalogView, ThumbnailNamesAndReplyForm) {
  struct Case {
    const char* sku;
    const char* thumb;
    const char* name;
  } cases[] = {{"AB-100", "x/main.JPG", "ab-100.jpg"}, {"AB-100", "x/c.JPEG", "ab-100.jpeg"},
               {"AB-100", "x/c", "ab-100.webp"},       {"AB-100", "x/c.avif", "ab-100.webp"},
               {"AB-100", "x.png/.hidden", "ab-100.webp"}, {"ÇİFT-Σ", "a.png", "çi̇ft-σ.png"}};
  for (const auto& c : cases) {
    Product p = make_product(c.sku, "1");
    p.thumbnail_path = c.thumb;
    EXPECT_EQ(thumb_file_name(p), c.name) << c.thumb;
  }

  Product p = make_product("AB-100", "3", {"corona"});
  ASSERT_TRUE(write_local_catalog({"acme", {p}}));
  touch(brand_thumbs_dir("acme") / "ab-100.jpg");
  touch(models("AB-100_corona_v3.max"));
  OJson reply = OJson::parse(*catalog_read_text("acme"));
  ASSERT_EQ(reply.size(), 1u);
  const std::string text = reply[0].dump();
  const std::string thumb = (brand_thumbs_dir("acme") / "ab-100.jpg").string();
  const std::string model = models("AB-100_corona_v3.max").string();
  EXPECT_NE(text.find(R"("updated_at":"2026-01-01T00:00:00Z","is_active":true,"local_state":"cached","cached_version":"3","local_thumb":")" +
                      thumb + R"(","cached_model_path":")" + model + R"(","cached_models":[{"renderer":"corona","version":"3","path":")" +
                      model + R"(","current":true}]})"),
            std::string::npos)
      << text;
}

TEST_F(CatalogView, UnsafeNamesFindNothingAndWriteNothing) {
  EXPECT_FALSE(write_local_catalog({"../evil", {}}));
  EXPECT_FALSE(fs::exists(data_root() / "evil.json"));
  write_text(data_root() / "evil.json", R"({"brand":"x","products":[]})");
  EXPECT_EQ(read_local_catalog("../evil").products.size(), 0u);
  EXPECT_EQ(catalog_read_collections_json("../catalog/x").dump(), "[]");
  // A product whose SKU cannot name a file has no cache state.
  Product bad = make_product("../../x", "3");
  ASSERT_TRUE(write_local_catalog({"acme", {bad}}));
  auto view = local_catalog_view("acme");
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].local_state, "cloud");
  EXPECT_FALSE(view[0].local_thumb);
}

// The page's reads of a brand's local files with a name no brand can have
// (longer than any slug, or not one plain name) used to answer [] and log
// an ERROR about a damaged catalogue file as long as the name, once for
// every such name, each kept in memory. They are refused as invalid
// arguments now, and nothing is logged about a file.
TEST_F(CatalogView, ReadsRefuseANameNoBrandCanHave) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto call = [&](std::string_view command, const std::string& brand) {
    std::promise<std::pair<bool, std::string>> done;
    EXPECT_TRUE(dispatcher.dispatch(command, OJson{{"brand", brand}}, nullptr,
                                    [&](bool ok, ReplyText text) { done.set_value({ok, std::string(std::move(text))}); }));
    return done.get_future().get();
  };
  auto log = [] {
    const fs::path p = logs_dir() / ("app-" + utc_date(utc_now()) + ".log");
    return fs::exists(p) ? read_text(p) : std::string();
  };
  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3")}}));
  const std::string before = log();
  struct Case {
    std::string brand;
    std::string shown;  // in the refusal
  };
  const Case cases[] = {
      {std::string(300, 'a'), std::string(64, 'a') + "…"},
      {std::string(100000, 'b'), std::string(64, 'b') + "…"},
      {std::string(65, 'c'), std::string(64, 'c') + "…"},
      {"../catalog/acme", "../catalog/acme"},
      {"", ""},
  };
  for (const auto& c : cases) {
    for (const char* command : {"catalog_read", "catalog_read_collections"}) {
      auto [ok, text] = call(command, c.brand);
      EXPECT_FALSE(ok) << command << " " << c.brand.size();
      EXPECT_EQ(text, "geçersiz marka adı: \"" + c.shown + "\"") << command;
    }
    // The other readers of the catalogue find nothing, without a word.
    EXPECT_FALSE(find_local_product(c.brand, "AB-100"));
  }
  EXPECT_EQ(log(), before);
  // The longest slug a brand is given is read as usual.
  const std::string longest(64, 'd');
  auto [ok, text] = call("catalog_read", longest);
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "[]");
  ASSERT_TRUE(write_local_catalog({longest, {make_product("AB-100", "3")}}));
  std::tie(ok, text) = call("catalog_read", longest);
  EXPECT_EQ(OJson::parse(text).size(), 1u);
  std::tie(ok, text) = call("catalog_read_collections", longest);
  EXPECT_EQ(text, "[]");
  EXPECT_EQ(log(), before);
}

// A catalogue is on this computer once a synchronisation brought it here,
// whether the brand has products or none; a file that is gone, cannot be
// read, is cut or damaged, or is another brand's tells nothing of the brand.
TEST_F(CatalogView, ACatalogueBroughtHereIsPresentWithOrWithoutProducts) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto present = [&](const std::string& brand) {
    std::promise<std::pair<bool, std::string>> done;
    if (!dispatcher.dispatch("catalog_present", OJson{{"brand", brand}}, nullptr,
                             [&](bool ok, ReplyText text) { done.set_value({ok, std::string(std::move(text))}); }))
      return std::pair<bool, std::string>{false, "not handled"};
    return done.get_future().get();
  };
  const fs::path file = local_catalog_path("acme");
  struct Case {
    std::string_view what;
    std::function<void()> make;
    bool here;
  };
  const Case cases[] = {
      {"no file", [&] { fs::remove_all(file); }, false},
      {"a brand without products", [&] { ASSERT_TRUE(write_local_catalog({"acme", {}})); }, true},
      {"a brand with products", [&] { ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3")}})); }, true},
      {"a cut file", [&] { write_text(file, R"({"brand":"acme","products":[{"id":)"); }, false},
      {"no products list", [&] { write_text(file, R"({"brand":"acme"})"); }, false},
      {"another brand's file", [&] { ASSERT_TRUE(write_local_catalog({"lume", {}})); fs::rename(local_catalog_path("lume"), file); }, false},
      {"a folder", [&] { fs::remove_all(file); fs::create_directory(file); }, false},
  };
  for (const Case& c : cases) {
    c.make();
    auto [ok, text] = present("acme");
    EXPECT_TRUE(ok) << c.what << ": " << text;
    EXPECT_EQ(text, c.here ? "true" : "false") << c.what;
    EXPECT_EQ(catalog_on_this_computer("acme"), c.here) << c.what;
    fs::remove_all(file);
  }
  // A name no brand can have is refused as the reads refuse it.
  auto [ok, text] = present(std::string(65, 'c'));
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "geçersiz marka adı: \"" + std::string(64, 'c') + "…\"");
}

TEST_F(CatalogView, CollectionsFile) {
  EXPECT_EQ(catalog_read_collections_json("acme").dump(), "[]");
  auto rows = read_collection_rows(R"([{"sort_order":2,"name":"Ada","id":"c1","brand_id":"b","x":1},)"
                                   R"({"id":"c2","brand_id":"b","name":"Bora","hero_image_path":"h/b.webp"}])");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_TRUE(write_local_collections("acme", *rows));
  EXPECT_EQ(read_text(collections_cache_path("acme")),
            R"([{"id":"c1","brand_id":"b","name":"Ada","hero_image_path":null,"sort_order":2},)"
            R"({"id":"c2","brand_id":"b","name":"Bora","hero_image_path":"h/b.webp","sort_order":0}])");
  EXPECT_EQ(catalog_read_collections_json("acme").dump(), read_text(collections_cache_path("acme")));
  ASSERT_TRUE(write_local_collections("acme", {}));
  EXPECT_EQ(read_text(collections_cache_path("acme")), "[]");

  EXPECT_EQ(read_collection_rows(R"([{"id":"c1","brand_id":"b"}])").error(), "missing field `name`");
  EXPECT_EQ(read_collection_rows(R"([{"id":"c1","id":"c2","brand_id":"b","name":"n"}])").error(), "duplicate field `id`");

  // A broken local file answers [] and says so in the log.
  write_text(collections_cache_path("acme"), R"({"id":"c1"})");
  EXPECT_EQ(catalog_read_collections_json("acme").dump(), "[]");
  const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
  EXPECT_NE(log.find("[ERROR] yerel koleksiyon dosyası bozuk ("), std::string::npos) << log;
  // One that cannot be read at all is no less a fault than a broken one.
  fs::remove(collections_cache_path("acme"));
  fs::create_directory(collections_cache_path("acme"));
  EXPECT_EQ(catalog_read_collections_json("acme").dump(), "[]");
  const std::string after = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
  EXPECT_NE(after.find("[ERROR] yerel koleksiyon dosyası okunamadı ("), std::string::npos) << after;
}

TEST_F(CatalogView, BrandLookupIsExact) {
  AppState state(std::nullopt);
  Brand a, b;
  a.id = "b1", a.slug = "acme";
  b.id = "b2", b.slug = "bora";
  state.brands.set({a, b});
  EXPECT_EQ(*brand_id_by_slug(state, "bora"), "b2");
  EXPECT_EQ(brand_id_by_slug(state, "ACME").error(), "marka bulunamadı");
}

// The purge deletes through the cache's one deletion path: only files the
// downloads wrote, none a running download holds, with one case-folding
// rule for every folder (an SKU with a capital Ç matches its thumbnail).
TEST_F(CatalogView, PurgeDeletesOnlyTheProductsFiles) {
  const fs::path root = cache_root();
  for (const char* f : {"thumbs/acme/ab-100.webp", "thumbs/acme/ab-1000.webp", "images/acme/ab-100_v3_00.jpg",
                        "images/acme/ab-100x_v3_00.jpg", "models/acme/AB-100_corona_v3.max", "models/acme/AB-100_v2.max",
                        "models/acme/variant_1234_v1.max", "textures/acme/ab-100/t/a.png", "textures/acme/ab-1000/a.png",
                        "models/other/AB-100_v3.max", "thumbs/acme/ça-1.webp", "images/acme/ça-1_v1_00.jpg",
                        "models/acme/ÇA-1_v1.max", "models/acme/AB-100_vray_v3.max"}) {
    write_text(root / f, "x");
    note_cache_file(root / f);
  }
  // The user's own file in a chosen cache folder, named like the product.
  write_text(root / "models/acme/AB-100_notes.txt", "mine");
  {
    DownloadLease running(root / "models/acme/AB-100_vray_v3.max");
    purge_product_cache("acme", {"AB-100", "ÇA-1"});
  }
  for (const char* gone : {"thumbs/acme/ab-100.webp", "images/acme/ab-100_v3_00.jpg", "models/acme/AB-100_corona_v3.max",
                           "models/acme/AB-100_v2.max", "textures/acme/ab-100", "thumbs/acme/ça-1.webp",
                           "images/acme/ça-1_v1_00.jpg", "models/acme/ÇA-1_v1.max"})
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  for (const char* kept : {"thumbs/acme/ab-1000.webp", "images/acme/ab-100x_v3_00.jpg", "models/acme/variant_1234_v1.max",
                           "textures/acme/ab-1000/a.png", "models/other/AB-100_v3.max", "models/acme/AB-100_notes.txt",
                           "models/acme/AB-100_vray_v3.max"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
  EXPECT_NE(log.find("önbellek: acme/AB-100 — eski ürünün 5 dosyası silindi"), std::string::npos) << log;
  EXPECT_NE(log.find("önbellek: acme/ÇA-1 — eski ürünün 3 dosyası silindi"), std::string::npos) << log;
}

// A SKU of "../../.." once made the purge delete the data root. Such SKUs
// are refused and everything stays.
TEST_F(CatalogView, PurgeRefusesUnsafeSkusAndSlugs) {
  const fs::path root = cache_root();
  write_text(root / "thumbs/acme/keep.webp", "x");
  write_text(data_root() / "catalog/acme.json", "{}");
  purge_product_cache("acme", {"../../..", "..", "a/b", ""});
  purge_product_cache("..", {"textures"});
  EXPECT_TRUE(fs::exists(data_root() / "catalog/acme.json"));
  EXPECT_TRUE(fs::exists(root / "thumbs/acme/keep.webp"));
  EXPECT_TRUE(fs::exists(root / "textures"));
}

TEST(CatalogRenderers, ChooseRenderer) {
  Product p = make_product("A", "1", {"corona", "vray"});
  EXPECT_EQ(*choose_renderer(p, nullptr, std::nullopt), std::optional<std::string>("corona"));
  EXPECT_EQ(*choose_renderer(p, nullptr, std::string("vray")), std::optional<std::string>("vray"));
  ProductVariant own;
  own.models["vray"] = ModelFile{"v.max", std::nullopt};
  EXPECT_EQ(choose_renderer(p, &own, std::string("corona")).error(), "Bu ürünün Corona modeli yok");
  EXPECT_EQ(choose_renderer(p, nullptr, std::string("arnold")).error(), "Renderer geçersiz");
  ProductVariant none;  // a variant's empty map is used as it is
  EXPECT_EQ(*choose_renderer(p, &none, std::string("arnold")), std::nullopt);
}

// The reply of an unchanged catalogue is the kept text itself, at every call
// and through the dispatcher to the shell: however large the catalogue, a
// call copies nothing. Any change (the file, a cached thumbnail) gives a new
// text.
TEST_F(CatalogView, UnchangedReplyIsHandedOutSharedNotCopied) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto read = [&] {
    std::promise<std::pair<bool, ReplyText>> done;
    EXPECT_TRUE(dispatcher.dispatch("catalog_read", OJson{{"brand", "acme"}}, nullptr,
                                    [&](bool ok, ReplyText text) { done.set_value({ok, std::move(text)}); }));
    auto [ok, text] = done.get_future().get();
    EXPECT_TRUE(ok);
    return std::move(text).share();
  };

  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3"), make_product("AB-200", "3")}}));
  const auto first = catalog_read_text("acme");
  EXPECT_EQ(catalog_read_text("acme"), first);
  const auto replied = read();
  EXPECT_EQ(replied, first);
  EXPECT_EQ(read(), first);
  EXPECT_EQ(OJson::parse(*replied).size(), 2u);

  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "4")}}));
  const auto changed = read();
  EXPECT_NE(changed, first);
  EXPECT_EQ(OJson::parse(*changed).size(), 1u);
  EXPECT_EQ(*first, *replied);  // a text handed out stays as it was

  touch(brand_thumbs_dir("acme") / "ab-100.jpg");
  const auto with_thumb = read();
  EXPECT_NE(*with_thumb, *changed);
  EXPECT_NE(with_thumb->find((brand_thumbs_dir("acme") / "ab-100.jpg").string()), std::string::npos);
}

// A caller that names the revision it holds gets the products only when
// they differ from it: a catalogue written again with the same products (a
// full refresh that changed nothing) keeps its revision; another product, or
// another cache state, gives a new one.
TEST_F(CatalogView, ReadNamingItsRevisionGetsOnlyWhatChanged) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto read = [&](std::optional<std::string> known) {
    OJson args{{"brand", "acme"}};
    if (known) args["known"] = *known;
    std::promise<std::pair<bool, std::string>> done;
    EXPECT_TRUE(dispatcher.dispatch("catalog_read", args, nullptr, [&](bool ok, ReplyText text) {
      done.set_value({ok, *std::move(text).share()});
    }));
    auto [ok, text] = done.get_future().get();
    EXPECT_TRUE(ok) << text;
    return OJson::parse(text);
  };

  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3"), make_product("AB-200", "3")}}));
  const OJson first = read("");
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["products"], read(std::nullopt));  // the plain reply's products
  const std::string revision = first["revision"];
  EXPECT_EQ(read(revision), (OJson{{"products", nullptr}, {"revision", revision}}));

  // Written again, the same products: still the same.
  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3"), make_product("AB-200", "3")}}));
  EXPECT_EQ(read(revision)["products"], nullptr);
  EXPECT_EQ(read(revision)["revision"], revision);

  // Each change gives the products and a new revision.
  std::set<std::string> seen{revision};
  auto changed = [&](std::size_t count) {
    const OJson r = read(revision);
    EXPECT_EQ(r["products"].size(), count);
    EXPECT_TRUE(seen.insert(r["revision"].get<std::string>()).second) << r["revision"];
  };
  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "3")}}));
  changed(1);
  ASSERT_TRUE(write_local_catalog({"acme", {make_product("AB-100", "4"), make_product("AB-200", "3")}}));
  changed(2);
  touch(brand_thumbs_dir("acme") / "ab-100.jpg");
  changed(2);
  // An empty catalogue, and a revision of no read at all.
  ASSERT_TRUE(write_local_catalog({"acme", {}}));
  const OJson empty = read("");
  EXPECT_EQ(empty["products"], OJson::array());
  EXPECT_EQ(read(empty["revision"].get<std::string>())["products"], nullptr);
  EXPECT_EQ(read("nonsense")["products"], OJson::array());
}

// Read in pages, the catalogue comes whole and in order, each page from the
// revision the first one named; a page of a revision no longer kept says so
// (null) instead of mixing two catalogues, and a first page naming the
// revision held says that nothing changed.
TEST_F(CatalogView, PagedReadGivesTheWholeReplyOfOneRevision) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto call = [&](OJson args) {
    args["brand"] = "acme";
    std::promise<std::pair<bool, std::string>> done;
    EXPECT_TRUE(dispatcher.dispatch("catalog_read", args, nullptr, [&](bool ok, ReplyText text) {
      done.set_value({ok, *std::move(text).share()});
    }));
    auto [ok, text] = done.get_future().get();
    EXPECT_TRUE(ok) << text;
    return OJson::parse(text);
  };
  std::vector<Product> products;
  for (int i = 0; i < 7; ++i) products.push_back(make_product("AB-" + std::to_string(100 + i), "3"));
  ASSERT_TRUE(write_local_catalog({"acme", products}));
  const OJson whole = call(OJson::object());
  ASSERT_EQ(whole.size(), 7u);

  for (const int limit : {1, 3, 7, 50}) {
    const OJson first = call({{"known", ""}, {"offset", 0}, {"limit", limit}});
    EXPECT_EQ(first["total"], 7);
    const std::string revision = first["revision"];
    OJson got = first["products"];
    while (got.size() < 7) {
      const OJson part = call({{"at", revision}, {"offset", got.size()}, {"limit", limit}});
      ASSERT_EQ(part["revision"], revision);
      ASSERT_TRUE(part["products"].is_array() && !part["products"].empty()) << part.dump();
      for (const auto& p : part["products"]) got.push_back(p);
    }
    EXPECT_EQ(got, whole) << "limit " << limit;
    EXPECT_EQ(call({{"at", revision}, {"offset", 7}, {"limit", limit}})["products"], OJson::array());
    EXPECT_EQ(call({{"known", revision}, {"offset", 0}, {"limit", limit}})["products"], nullptr);
  }

  const std::string before = call({{"offset", 0}, {"limit", 2}})["revision"];
  products.pop_back();
  ASSERT_TRUE(write_local_catalog({"acme", products}));
  // Until a new read replaces it, the revision being paged stays whole.
  EXPECT_EQ(call({{"at", before}, {"offset", 2}, {"limit", 2}})["revision"], before);
  EXPECT_EQ(call({{"offset", 0}, {"limit", 2}})["total"], 6);
  const OJson next = call({{"at", before}, {"offset", 2}, {"limit", 2}});
  EXPECT_EQ(next["products"], nullptr);
  EXPECT_NE(next["revision"], before);
  EXPECT_EQ(next["total"], 6);

  ASSERT_TRUE(write_local_catalog({"acme", {}}));
  EXPECT_EQ(call({{"offset", 0}, {"limit", 5}}), (OJson{{"products", OJson::array()}, {"revision", "0"}, {"total", 0}}));
}

// A catalogue that a refresh emptied while a reader paged through it: once a
// read has seen it empty, the pages of the revision before are no longer
// given (the reader starts again and finds no products), as for any other
// change, instead of ending the read with the products taken off.
TEST_F(CatalogView, PagedReadOfACatalogueEmptiedMeanwhileStartsAgain) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto call = [&](OJson args) {
    args["brand"] = "acme";
    std::promise<std::pair<bool, std::string>> done;
    EXPECT_TRUE(dispatcher.dispatch("catalog_read", args, nullptr, [&](bool ok, ReplyText text) {
      done.set_value({ok, *std::move(text).share()});
    }));
    auto [ok, text] = done.get_future().get();
    EXPECT_TRUE(ok) << text;
    return OJson::parse(text);
  };
  std::vector<Product> products;
  for (int i = 0; i < 4; ++i) products.push_back(make_product("AB-" + std::to_string(100 + i), "3"));
  ASSERT_TRUE(write_local_catalog({"acme", products}));
  const OJson first = call({{"known", ""}, {"offset", 0}, {"limit", 2}});
  const std::string revision = first["revision"];
  ASSERT_EQ(first["products"].size(), 2u);

  ASSERT_TRUE(write_local_catalog({"acme", {}}));
  const OJson empty = call({{"known", ""}, {"offset", 0}, {"limit", 2}});
  EXPECT_EQ(empty["total"], 0);
  const OJson next = call({{"at", revision}, {"offset", 2}, {"limit", 2}});
  EXPECT_EQ(next["products"], nullptr) << next.dump();
  EXPECT_EQ(next["total"], 0);
}

// A page asked for from outside is bounded: a start or a size that cannot be
// one is refused with a Turkish message (never read as another page), a
// size or start past the bounds only cuts the page, and a revision that
// was never given says that the reader must start again.
TEST_F(CatalogView, PagedReadRefusesWhatIsNoPageAndBoundsTheRest) {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  register_catalog_commands(dispatcher);
  auto call = [&](OJson args) {
    args["brand"] = "acme";
    std::promise<std::pair<bool, std::string>> done;
    EXPECT_TRUE(dispatcher.dispatch("catalog_read", args, nullptr, [&](bool ok, ReplyText text) {
      done.set_value({ok, *std::move(text).share()});
    }));
    return done.get_future().get();
  };
  std::vector<Product> products;
  for (int i = 0; i < 3; ++i) products.push_back(make_product("AB-" + std::to_string(100 + i), "3"));
  ASSERT_TRUE(write_local_catalog({"acme", products}));

  const struct {
    OJson args;
    const char* message;
  } refused[] = {
      {{{"offset", -1}, {"limit", 2}}, "geçersiz sayfa başlangıcı: -1"},
      {{{"offset", std::numeric_limits<std::int64_t>::min()}, {"limit", 2}}, "geçersiz sayfa başlangıcı: -9223372036854775808"},
      {{{"offset", 0}, {"limit", 0}}, "geçersiz sayfa boyu: 0"},
      {{{"offset", 0}, {"limit", -5}}, "geçersiz sayfa boyu: -5"},
      {{{"offset", 1}}, "sayfa boyu verilmeden katalog sayfası okunamaz"},
      {{{"at", "1-1"}}, "sayfa boyu verilmeden katalog sayfası okunamaz"},
  };
  for (const auto& c : refused) {
    const auto [ok, text] = call(c.args);
    EXPECT_FALSE(ok) << c.args.dump();
    EXPECT_NE(text.find(c.message), std::string::npos) << c.args.dump() << ": " << text;
  }
  // Not integers: the command layer refuses them before the read.
  for (const OJson& bad : {OJson{{"offset", 1.5}, {"limit", 2}}, OJson{{"offset", 0}, {"limit", "10"}},
                          OJson{{"offset", 0}, {"limit", 1e30}}}) {
    EXPECT_FALSE(call(bad).first) << bad.dump();
  }

  const auto page = [&](OJson args) {
    const auto [ok, text] = call(std::move(args));
    EXPECT_TRUE(ok) << text;
    return ok ? OJson::parse(text) : OJson();
  };
  const OJson huge = page({{"offset", 0}, {"limit", std::numeric_limits<std::int64_t>::max()}});
  EXPECT_EQ(huge["products"].size(), 3u);
  EXPECT_EQ(huge["total"], 3);
  const OJson far = page({{"offset", std::numeric_limits<std::int64_t>::max()}, {"limit", 2}});
  EXPECT_EQ(far["products"], OJson::array());
  EXPECT_EQ(far["total"], 3);
  const OJson bogus = page({{"at", "no-such-revision"}, {"offset", 1}, {"limit", 2}});
  EXPECT_EQ(bogus["products"], nullptr);
  EXPECT_EQ(bogus["revision"], huge["revision"]);
}

// The reply depends on the catalogue, never on the form of its file: the
// file as this program writes it (whose texts the reply reuses) and the same
// catalogue written by hand in other forms give the same bytes, which are
// the products' own texts followed by their cache state. The products read
// from any of them are the catalogue's, from any number of threads at once.
TEST_F(CatalogView, ReplyIsTheSameWhateverFormTheFileIsIn) {
  Product a = make_product("AB-100", "3", {"vray", "corona"});
  a.name = "Çanta \"L\" / \\ \t\x01 ş 😀";
  a.w_cm = 120;
  a.d_cm = 0.1;
  a.h_cm = 1e-7;
  a.poly_count = 42;
  a.materials = {"ahşap", "kumaş"};
  a.host_models["sketchup"] = {"s/a.skp", 1.5, "2"};
  ProductVariant v;
  v.id = "v1";
  v.product_id = a.id;
  v.name = "Keten";
  v.models["vray"] = {"v/v.max", std::nullopt};
  v.health_status = "ok";
  v.product_variant_values = {{"o1"}};
  a.product_variants = {v};
  a.product_option_groups = {{"g1", a.id, "Kumaş", true, 0, {{"o1", "g1", "Keten", 1}}}};
  Product b = make_product("AB-200", "7");
  const LocalCatalog catalog{"acme", {a, b}};
  touch(models("AB-100_corona_v3.max"));
  touch(models("AB-200_v6.max"));
  touch(brand_thumbs_dir("acme") / "ab-100.jpg");
  ASSERT_TRUE(write_local_catalog(catalog));
  const std::string canonical = read_text(local_catalog_path("acme"));

  const auto view = local_catalog_view("acme");
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].local_state, "cached");
  EXPECT_EQ(view[1].local_state, "update_available");
  std::string expected = "[";
  for (std::size_t i = 0; i < view.size(); ++i) {
    LocalProduct lp = view[i];
    lp.product = catalog.products[i];
    if (i) expected += ',';
    expected += to_text(local_product_json(lp));
  }
  expected += ']';

  auto replaced = [&](std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  auto reversed = [](const OJson& o) {
    OJson r = OJson::object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) r[it.key()] = it.value();
    return r;
  };
  OJson members_reversed = OJson::parse(canonical);
  for (auto& p : members_reversed["products"]) {
    p["models"] = reversed(p["models"]);
    p = reversed(p);
  }
  std::string escaped = replaced(replaced(replaced(canonical, "ş", "\\u015f"), "/", "\\/"), "\\t", "\\u0009");
  escaped = replaced(escaped, R"("w_cm":120.0)", R"("w_cm":1.2e2)");
  const std::pair<const char*, std::string> forms[] = {
      {"as written", canonical},
      {"pretty", OJson::parse(canonical).dump(2)},
      {"members in reverse order", members_reversed.dump()},
      {"other escapes and numbers", escaped},
      {"an unknown member", replaced(canonical, R"({"id":"id-AB-200",)", R"({"x":[1,{"y":2}],"id":"id-AB-200",)")},
  };
  int round = 0;
  for (const auto& [what, text] : forms) {
    // Through a new file each time: its identity always changes.
    const fs::path tmp = local_catalog_path("acme").string() + "." + std::to_string(round++);
    write_text(tmp, text);
    fs::rename(tmp, local_catalog_path("acme"));
    EXPECT_EQ(*catalog_read_text("acme"), expected) << what;
    std::vector<std::future<LocalCatalog>> readers;
    for (int t = 0; t < 4; ++t) readers.push_back(std::async(std::launch::async, [] { return read_local_catalog("acme"); }));
    for (auto& r : readers) EXPECT_EQ(r.get(), catalog) << what;
    auto found = find_local_product("acme", "AB-100");
    ASSERT_TRUE(found) << what;
    EXPECT_EQ(found->product, a);
    EXPECT_EQ(found->local_state, "cached");
  }
}
