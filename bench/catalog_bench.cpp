// Catalogue at size: 5,000 products with 4 variants each in the stand-in
// backend. Times `catalog_read` (runs on the window's thread) and a delta
// `catalog_sync` of 10 changed products, after one full refresh.
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "localbackend/server.hpp"
#include "core/paths.hpp"
#include "platform/credentials.hpp"
#include "accounts/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

constexpr int kProducts = 5000;
constexpr int kVariants = 4;
constexpr int kChanged = 10;

struct World {
  fs::path home;
  std::unique_ptr<localbackend::Server> server;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Runtime> runtime;
  std::string brand_id;
  int round = 0;

  Json control(const std::string& path, const Json& body) {
    auto res = client->Post(path, body.dump(), "application/json");
    if (!res || res->status >= 300) throw std::runtime_error("test control failed: " + path);
    return Json::parse(res->body);
  }

  World() {
    char tmpl[] = "/tmp/tarn-bench-XXXXXX";
    home = fs::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (home / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "roaming").c_str(), 1);
    ::unsetenv("KAVO_LOCAL_TEST");
    if (!ensure_app_dirs()) throw std::runtime_error("folders");
    localbackend::Options opts;
    opts.data_dir = home / "backend";
    opts.print_codes = false;
    server = std::make_unique<localbackend::Server>(opts);
    server->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(120, 0);
    brand_id = control("/__test/seed", {{"table", "brands"}, {"rows", {{{"slug", "acme"}, {"name", "Acme"}}}}})[0]["id"];
    auto tokens = server->sign_in("bench@example.com");
    control("/__test/seed", {{"table", "brand_memberships"},
                             {"rows", {{{"profile_id", tokens.user_id}, {"brand_id", brand_id}, {"status", "active"}}}}});
    Json products = Json::array();
    for (int i = 0; i < kProducts; ++i)
      products.push_back({{"brand_id", brand_id},
                          {"sku", fmt::format("SKU-{:05}", i)},
                          {"name", fmt::format("Ürün {}", i)},
                          {"collection", fmt::format("Koleksiyon {}", i % 12)},
                          {"category", "Oturma"},
                          {"thumbnail_path", fmt::format("acme/{}/thumb.webp", i)},
                          {"materials", {"ahşap", "kumaş"}},
                          {"tags", {"yeni"}},
                          {"models", {{"corona", {{"path", fmt::format("acme/{}/c.max", i)}, {"size_mb", 12.5}}},
                                      {"vray", {{"path", fmt::format("acme/{}/v.max", i)}, {"size_mb", 12.0}}}}},
                          {"images", {fmt::format("acme/{}/1.jpg", i), fmt::format("acme/{}/2.jpg", i)}},
                          {"version", "3"},
                          {"updated_at", fmt::format("2026-01-01T00:00:{:02}.{:03}+00:00", i / 1000, i % 1000)}});
    Json stored = control("/__test/seed", {{"table", "products"}, {"rows", products}});
    Json variants = Json::array();
    for (const auto& p : stored)
      for (int v = 0; v < kVariants; ++v)
        variants.push_back({{"product_id", p["id"]}, {"name", fmt::format("Varyant {}", v)}, {"health_status", "ok"}});
    control("/__test/seed", {{"table", "product_variants"}, {"rows", variants}});

    state = std::make_unique<AppState>(BackendConfig{server->base_url(), server->anon_key()});
    state->credentials = std::make_shared<MemoryCredentialStore>();
    (void)store_refresh_token(*state, tokens.refresh_token);
    state->session.set(Session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at});
    Brand acme;
    acme.id = brand_id;
    acme.slug = "acme";
    state->brands.set({acme});
    runtime = std::make_unique<Runtime>(8, 2);

    const auto start = std::chrono::steady_clock::now();
    auto n = run_catalog_sync(*state, nullptr, "acme", true);
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!n || *n != kProducts) throw std::runtime_error("full refresh failed: " + (n ? std::to_string(*n) : n.error()));
    std::cerr << fmt::format("full refresh of {} products: {:.0f} ms, catalogue file {} bytes\n", *n, took,
                             fs::file_size(local_catalog_path("acme")));
  }

  // Changes kChanged products in the backend (a new name and a newer stamp).
  void change_products() {
    ++round;
    for (int k = 0; k < kChanged; ++k) {
      const int i = (round * 97 + k * 491) % kProducts;
      control("/__test/update", {{"table", "products"},
                                 {"match", {{"sku", fmt::format("SKU-{:05}", i)}}},
                                 {"set", {{"name", fmt::format("Ürün {} r{}", i, round)},
                                          {"updated_at", fmt::format("2026-02-01T00:{:02}:{:02}.{:03}+00:00",
                                                                     round / 60 % 60, round % 60, k)}}}});
    }
  }

  ~World() {
    runtime.reset();
    state.reset();
    server->stop();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_CatalogRead(benchmark::State& st) {
  World& w = world();
  std::size_t bytes = 0;
  for (auto _ : st) {
    // What the command does: the view and its JSON reply text.
    std::string reply = catalog_read_text("acme");
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  (void)w;
  st.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CatalogRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first read after the file changed (or after start): parses the file.
void BM_CatalogReadCold(benchmark::State& st) {
  World& w = world();
  (void)w;
  for (auto _ : st) {
    st.PauseTiming();
    fs::last_write_time(local_catalog_path("acme"), fs::file_time_type::clock::now());
    st.ResumeTiming();
    benchmark::DoNotOptimize(catalog_read_text("acme"));
  }
}
BENCHMARK(BM_CatalogReadCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeltaSync10(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    st.PauseTiming();
    w.change_products();
    st.ResumeTiming();
    auto n = run_catalog_sync(*w.state, nullptr, "acme", false);
    if (!n || *n != kChanged) st.SkipWithError(n ? "unexpected count" : n.error().c_str());
  }
}
BENCHMARK(BM_DeltaSync10)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
