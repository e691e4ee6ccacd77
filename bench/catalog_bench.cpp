// The catalogue at size, against the stand-in backend started in-process.
// Prints one JSON line per measure (scripts/bench makes the table of them):
//   catalog_read_changed    `catalog_read` of 5,000 products x 4 variants
//                           after the file changed since the last read,
//                           against simdjson parsing the same file
//   catalog_read_unchanged  the same read of an unchanged file
//   refresh_scaling         a full refresh of 20,000 products against one of
//                           10,000 (each brand its own)
//   delta_vs_full           a delta synchronisation of 10 changed products
//                           against a full refresh of the 5,000
// Times are medians of interleaved runs (ours and the reference in turn).
//   build/bench/catalog_bench [--rounds N] [--no-scaling]
#include "accounts/session.hpp"
#include "app/startup.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "localbackend/server.hpp"
#include "platform/credentials.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <simdjson.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

constexpr int kVariants = 4;
constexpr int kChanged = 10;

// One SKU names one product across all brands: each brand's SKUs begin with its slug.
std::string sku_of(const std::string& slug, int i) { return fmt::format("{}-{:05}", slug, i); }

double ms_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct World {
  fs::path home;
  std::unique_ptr<localbackend::Server> server;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<AppState> state;
  std::string user_id;
  std::vector<Brand> brands;
  int round = 0;

  Json control(const std::string& path, const Json& body) {
    auto res = client->Post(path, body.dump(), "application/json");
    if (!res || res->status >= 300) throw std::runtime_error("test control failed: " + path);
    return res->body.empty() ? Json() : Json::parse(res->body);
  }

  World() {
    home = bench::bench_home("tarn-bench", bench::LocalTest::off);
    localbackend::Options opts;
    opts.data_dir = home / "backend";
    opts.print_codes = false;
    server = std::make_unique<localbackend::Server>(opts);
    server->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(600, 0);
    client->set_write_timeout(600, 0);
    auto tokens = server->sign_in("bench@example.com");
    user_id = tokens.user_id;
    state = std::make_unique<AppState>(BackendConfig{server->base_url(), server->anon_key()});
    state->credentials = std::make_shared<MemoryCredentialStore>();
    (void)store_refresh_token(*state, tokens.refresh_token);
    state->session.set(Session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at});
  }

  // A brand with `count` products of kVariants variants each.
  void add_brand(const std::string& slug, int count) {
    const std::string id = control("/__test/seed", {{"table", "brands"}, {"rows", {{{"slug", slug}, {"name", slug}}}}})[0]["id"];
    control("/__test/seed", {{"table", "brand_memberships"},
                             {"rows", {{{"profile_id", user_id}, {"brand_id", id}, {"status", "active"}}}}});
    for (int start = 0; start < count; start += 2500) {
      Json products = Json::array();
      for (int i = start; i < std::min(count, start + 2500); ++i)
        products.push_back({{"brand_id", id},
                            {"sku", sku_of(slug, i)},
                            {"name", fmt::format("Ürün {}", i)},
                            {"collection", fmt::format("Koleksiyon {}", i % 12)},
                            {"category", "Oturma"},
                            {"thumbnail_path", fmt::format("{}/{}/thumb.webp", slug, i)},
                            {"materials", {"ahşap", "kumaş"}},
                            {"tags", {"yeni"}},
                            {"models", {{"corona", {{"path", fmt::format("{}/{}/c.max", slug, i)}, {"size_mb", 12.5}}},
                                        {"vray", {{"path", fmt::format("{}/{}/v.max", slug, i)}, {"size_mb", 12.0}}}}},
                            {"images", {fmt::format("{}/{}/1.jpg", slug, i), fmt::format("{}/{}/2.jpg", slug, i)}},
                            {"version", "3"},
                            {"updated_at", fmt::format("2026-01-01T00:{:02}:{:02}.{:03}+00:00", i / 60000, i / 1000 % 60, i % 1000)}});
      Json stored = control("/__test/seed", {{"table", "products"}, {"rows", products}});
      Json variants = Json::array();
      for (const auto& p : stored)
        for (int v = 0; v < kVariants; ++v)
          variants.push_back({{"product_id", p["id"]}, {"name", fmt::format("Varyant {}", v)}, {"health_status", "ok"}});
      control("/__test/seed", {{"table", "product_variants"}, {"rows", variants}});
    }
    Brand b;
    b.id = id;
    b.slug = slug;
    brands.push_back(b);
    state->brands.set(brands);
  }

  std::int64_t sync(const std::string& slug, bool full) {
    auto n = run_catalog_sync(*state, nullptr, slug, full);
    if (!n) throw std::runtime_error("synchronisation failed: " + n.error());
    return *n;
  }

  // Changes kChanged products of the brand (a new name and a newer stamp).
  // The stamps lie in the future: seeding the variants moved every product's
  // stamp to the stand-in's clock, and a delta takes only later ones.
  void change_products(const std::string& slug, int count) {
    ++round;
    const std::string id = std::find_if(brands.begin(), brands.end(), [&](const Brand& b) { return b.slug == slug; })->id;
    for (int k = 0; k < kChanged; ++k) {
      const int i = (round * 97 + k * 491) % count;
      control("/__test/update", {{"table", "products"},
                                 {"match", {{"brand_id", id}, {"sku", sku_of(slug, i)}}},
                                 {"set", {{"name", fmt::format("Ürün {} r{}", i, round)},
                                          {"updated_at", fmt::format("2099-02-01T00:{:02}:{:02}.{:03}+00:00",
                                                                     round / 60 % 60, round % 60, k)}}}});
    }
  }

  ~World() {
    state.reset();
    server->stop();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

void print(std::string_view measure, double ours, double ref, const std::string& extra = "") {
  std::cout << fmt::format(R"({{"measure":"{}","ours_ms":{:.2f},"ref_ms":{:.2f}{}}})", measure, ours, ref,
                           extra.empty() ? "" : "," + extra)
            << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  bool scaling = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--no-scaling") == 0) scaling = false;
  }
  World w;
  constexpr int kProducts = 5000;
  w.add_brand("acme", kProducts);
  w.sync("acme", true);
  const fs::path file = local_catalog_path("acme");
  std::size_t reply_bytes = catalog_read_text("acme").size();

  // The reference: simdjson reading the same file (its parser reused, as a
  // reader of the file would keep it).
  simdjson::dom::parser parser;
  auto simdjson_read = [&] {
    auto text = simdjson::padded_string::load(file.string());
    simdjson::dom::element root;
    if (text.error() || parser.parse(text.value()).get(root)) throw std::runtime_error("simdjson could not read the file");
  };
  simdjson_read();
  std::vector<double> changed, unchanged, reference;
  for (int r = 0; r < rounds; ++r) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(r + 1));
    changed.push_back(ms_of([&] { reply_bytes = catalog_read_text("acme").size(); }));
    reference.push_back(ms_of(simdjson_read));
    unchanged.push_back(ms_of([&] { reply_bytes = catalog_read_text("acme").size(); }));
  }
  const std::string sizes = fmt::format(R"("file_bytes":{},"reply_bytes":{})", fs::file_size(file), reply_bytes);
  print("catalog_read_changed", median(changed), median(reference), sizes);
  print("catalog_read_unchanged", median(unchanged), median(reference), sizes);

  // A delta of 10 changed products against a full refresh of the 5,000.
  std::vector<double> delta, full;
  for (int r = 0; r < std::max(3, rounds / 2); ++r) {
    w.change_products("acme", kProducts);
    delta.push_back(ms_of([&] {
      if (const auto n = w.sync("acme", false); n != kChanged) throw std::runtime_error(fmt::format("unexpected delta count {}", n));
    }));
    full.push_back(ms_of([&] { w.sync("acme", true); }));
  }
  print("delta_vs_full", median(delta), median(full));

  if (scaling) {
    w.add_brand("ten", 10000);
    w.add_brand("twenty", 20000);
    std::vector<double> ten, twenty;
    for (int r = 0; r < 3; ++r) {
      ten.push_back(ms_of([&] { w.sync("ten", true); }));
      twenty.push_back(ms_of([&] { w.sync("twenty", true); }));
    }
    print("refresh_scaling", median(twenty), median(ten));
  }
  return 0;
}
