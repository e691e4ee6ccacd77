// The catalogue at size. Prints one JSON line per measure (bench/table.mjs
// makes the table of them):
//   catalog_read_changed     `catalog_read` through the dispatcher, 5,000
//                            products × 4 variants, the file changed since
//                            the last read; against simdjson reading and
//                            parsing the same file
//   catalog_read_unchanged   the same command called again on an unchanged
//                            file, at 5,000, 20,000 and 50,000 products, each
//                            against simdjson reading its file
//   delta_vs_full            a delta synchronisation of 10 changed products
//                            against a full refresh of 5,000
//   refresh_scaling          a full refresh of 20,000 products against one of
//                            10,000 (each brand its own), against the
//                            stand-in backend started in-process; each
//                            refreshed twice first, the order alternating
//   browser_read_memory      browser mode (with --program): the program's
//                            resident memory after 10 and after 80 reads of
//                            the 5,000-product catalogue, each read on a new
//                            connection
// Each round measures ours and the reference back to back; a row's ratio is
// the median of the rounds' ratios, so the load of a busy machine falls on
// both sides of each ratio alike. Times printed are the medians of the
// rounds.
//   build/bench/catalog_bench [--rounds N] [--only read|sync|memory] [--program PATH-OF-tarn-library]
#include "accounts/session.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "localbackend/server.hpp"
#include "platform/credentials.hpp"
#include "bench_home.hpp"
#include "child_process.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <simdjson.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

constexpr int kVariants = 4;
constexpr int kChanged = 10;
constexpr int kProducts = 5000;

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

// Rounds of ours against the reference, each pair measured back to back.
struct Paired {
  std::vector<double> ours, ref;
  void add(double o, double r) {
    ours.push_back(o);
    ref.push_back(r);
  }
  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / ref[i]);
    return out;
  }
  // {"ours_ms":..,"ref_ms":..,"ratio":..,"ratio_max":..}
  std::string fields() const {
    const auto r = ratios();
    return fmt::format(R"("ours_ms":{:.3f},"ref_ms":{:.3f},"ratio":{:.3f},"ratio_max":{:.3f},"rounds":{})", median(ours),
                       median(ref), median(r), *std::max_element(r.begin(), r.end()), r.size());
  }
};

void print_line(std::string_view measure, const std::string& fields) {
  std::cout << fmt::format(R"({{"measure":"{}",{}}})", measure, fields) << std::endl;
}

// ---- the catalogue read -------------------------------------------------------

// A product as the stand-in's demo and the synchronisation give it: two
// renderer models, two pictures, four variants.
Product bench_product(const std::string& slug, int i) {
  Product p;
  p.id = new_uuid_v4();
  p.sku = sku_of(slug, i);
  p.name = fmt::format("Ürün {}", i);
  p.collection = fmt::format("Koleksiyon {}", i % 12);
  p.category = "Oturma";
  p.w_cm = 120 + i % 7;
  p.d_cm = 85.5;
  p.h_cm = 74;
  p.materials = {"ahşap", "kumaş"};
  p.tags = {"yeni"};
  p.models["corona"] = {fmt::format("{}/{}/c.max", slug, i), 12.5};
  p.models["vray"] = {fmt::format("{}/{}/v.max", slug, i), 12.0};
  p.thumbnail_path = fmt::format("{}/{}/thumb.webp", slug, i);
  p.images = {fmt::format("{}/{}/1.jpg", slug, i), fmt::format("{}/{}/2.jpg", slug, i)};
  p.version = "3";
  for (int v = 0; v < kVariants; ++v) {
    ProductVariant variant;
    variant.id = new_uuid_v4();
    variant.product_id = p.id;
    variant.name = fmt::format("Varyant {}", v);
    variant.health_status = "ok";
    variant.is_active = true;
    p.product_variants.push_back(std::move(variant));
  }
  p.updated_at = fmt::format("2026-01-01T00:{:02}:{:02}.{:03}+00:00", i / 60000, i / 1000 % 60, i % 1000);
  p.is_active = true;
  return p;
}

void write_bench_catalog(const std::string& slug, int count) {
  LocalCatalog c{slug, {}};
  for (int i = 0; i < count; ++i) c.products.push_back(bench_product(slug, i));
  if (auto written = write_local_catalog(c); !written) throw std::runtime_error("catalogue not written: " + written.error());
}

// `catalog_read` as the page calls it, through the dispatcher; gives the
// reply's size.
struct Reader {
  AppState state{std::nullopt};
  Runtime runtime{1, 1};
  Dispatcher dispatcher{state, runtime};
  Reader() { register_catalog_commands(dispatcher); }

  std::size_t read(const std::string& slug) {
    std::size_t size = 0;
    bool ok = false;
    dispatcher.dispatch("catalog_read", OJson{{"brand", slug}}, nullptr, [&](bool good, ReplyText text) {
      ok = good;
      size = text.view().size();
    });
    if (!ok || size < 3) throw std::runtime_error("catalog_read failed");
    return size;
  }
};

// The reference: simdjson reading and parsing the same file (its parser
// reused, as a reader of the file would keep it).
struct SimdjsonRead {
  simdjson::dom::parser parser;
  void operator()(const fs::path& file) {
    auto text = simdjson::padded_string::load(file.string());
    simdjson::dom::element root;
    if (text.error() || parser.parse(text.value()).get(root)) throw std::runtime_error("simdjson could not read the file");
  }
};

void bench_reads(int rounds) {
  Reader reader;
  SimdjsonRead simdjson_read;
  write_bench_catalog("acme", kProducts);
  const fs::path file = local_catalog_path("acme");
  std::size_t reply_bytes = reader.read("acme");
  simdjson_read(file);

  // A changed file is read again: its change time moves back a second each
  // round (the contents are what a synchronisation writes).
  Paired changed;
  for (int r = 0; r < rounds; ++r) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(r + 1));
    const double ours = ms_of([&] { reply_bytes = reader.read("acme"); });
    changed.add(ours, ms_of([&] { simdjson_read(file); }));
  }
  print_line("catalog_read_changed", changed.fields() + fmt::format(R"(,"products":{},"file_bytes":{},"reply_bytes":{})",
                                                                    kProducts, fs::file_size(file), reply_bytes));

  for (int count : {kProducts, 20000, 50000}) {
    const std::string slug = fmt::format("unchanged{}", count);
    write_bench_catalog(slug, count);
    const fs::path path = local_catalog_path(slug);
    reply_bytes = reader.read(slug);  // read once: the calls measured find it unchanged
    Paired unchanged;
    for (int r = 0; r < rounds; ++r) {
      const double ours = ms_of([&] { reply_bytes = reader.read(slug); });
      unchanged.add(ours, ms_of([&] { simdjson_read(path); }));
    }
    print_line("catalog_read_unchanged", unchanged.fields() + fmt::format(R"(,"products":{},"file_bytes":{},"reply_bytes":{})",
                                                                          count, fs::file_size(path), reply_bytes));
  }
}

// ---- synchronisation against the stand-in ----------------------------------------

struct World {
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

  explicit World(const fs::path& home) {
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
  }
};

void bench_sync(const fs::path& home, int rounds) {
  World w(home);
  w.add_brand("acme", kProducts);
  w.sync("acme", true);
  // A delta of 10 changed products against a full refresh of the 5,000.
  Paired delta_full;
  for (int r = 0; r < std::max(3, rounds / 2); ++r) {
    w.change_products("acme", kProducts);
    const double delta = ms_of([&] {
      if (const auto n = w.sync("acme", false); n != kChanged) throw std::runtime_error(fmt::format("unexpected delta count {}", n));
    });
    delta_full.add(delta, ms_of([&] { w.sync("acme", true); }));
  }
  print_line("delta_vs_full", delta_full.fields());

  w.add_brand("ten", 10000);
  w.add_brand("twenty", 20000);
  // The first refreshes of each write its file and thumbnail list for the
  // first time and settle the allocator; they are not measured.
  for (int warm = 0; warm < 2; ++warm) {
    w.sync("ten", true);
    w.sync("twenty", true);
  }
  // Which size goes first alternates, so neither always follows the other's
  // freed memory.
  Paired scaling;
  for (int r = 0; r < std::max(5, rounds); ++r) {
    double ten = 0, twenty = 0;
    if (r % 2 == 0) {
      ten = ms_of([&] { w.sync("ten", true); });
      twenty = ms_of([&] { w.sync("twenty", true); });
    } else {
      twenty = ms_of([&] { w.sync("twenty", true); });
      ten = ms_of([&] { w.sync("ten", true); });
    }
    scaling.add(twenty, ten);
  }
  print_line("refresh_scaling", scaling.fields());
}

// ---- browser mode's memory over repeated reads --------------------------------------

long resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  throw std::runtime_error("no VmRSS for the program");
}

void bench_memory(const std::string& program) {
  write_bench_catalog("acme", kProducts);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  const auto child = tarn::bench::start_browser_mode(program);
  const pid_t pid = child.pid;
  const int port = child.port;
  const httplib::Headers headers{{"X-Tarn-Token", child.token}};
  long after_first = 0, after_ten = 0, after_all = 0;
  constexpr int kReads = 80;
  for (int i = 1; i <= kReads; ++i) {
    httplib::Client client("127.0.0.1", port);  // a new connection for each read, as a reloaded page makes
    client.set_read_timeout(120, 0);
    auto res = client.Post("/ipc/catalog_read", headers, R"({"brand":"acme"})", "application/json");
    if (!res || res->status != 200 || res->body.size() < 1000) throw std::runtime_error("catalog_read over HTTP failed");
    const long kib = resident_kib(pid);
    if (i == 1) after_first = kib;
    if (i == 10) after_ten = kib;
    if (i == kReads) after_all = kib;
  }
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  print_line("browser_read_memory", fmt::format(R"("ours_mb":{:.1f},"ref_mb":{:.1f},"first_mb":{:.1f},"reads":{})",
                                                after_all / 1024.0, after_ten / 1024.0, after_first / 1024.0, kReads));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  std::string only, program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
  }
  const fs::path home = bench::bench_home("tarn-bench", bench::LocalTest::off);
  int code = 0;
  try {
    if (only.empty() || only == "read") bench_reads(rounds);
    if (only.empty() || only == "sync") bench_sync(home, rounds);
    if ((only.empty() || only == "memory") && !program.empty()) bench_memory(program);
  } catch (const std::exception& e) {
    std::cerr << "catalog_bench: " << e.what() << std::endl;
    code = 1;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return code;
}
