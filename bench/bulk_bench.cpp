// The bulk import against the stand-in, through the dispatcher:
// - `admin_bulk_scan` of a folder of 300 generated product ZIPs (a third of
//   them in sub-folders) with a manifest entry for each: every ZIP's
//   directory is read, nothing extracted, and the existing products are
//   asked for in three chunks of 100 SKUs (goal: under 2 s);
// - `admin_sketchup_bulk` of 50 SketchUp files of 20 MB against `curl`
//   uploading the same files one after another to the same stand-in in the
//   same run (goal: at most 1.1). The two take turns; the best of each counts.
//   build/bench/bulk_bench [runs, default 2]
#include "admin_bench_fixture.hpp"
#include "child_process.hpp"
#include "core/paths.hpp"
#include "bench_home.hpp"

#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_package(const fs::path& path, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::vector<std::string> contents;
  contents.reserve(5);
  for (std::size_t size : {200'000u, 150'000u, 40'000u, 30'000u, 30'000u}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    contents.push_back(std::move(data));
  }
  const char* names[] = {"model_corona.max", "model_vray.max", "01.jpg", "maps/wood.jpg", "maps/fabric.png"};
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  for (std::size_t i = 0; i < contents.size(); ++i)
    zip_file_add(z, names[i], zip_source_buffer(z, contents[i].data(), contents[i].size(), 0), ZIP_FL_ENC_UTF_8);
  if (zip_close(z) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const fs::path root = bench::bench_home("tarn-bulk-bench", bench::LocalTest::on);

  // ---- the bulk folder: 300 packages and their manifest ----
  const fs::path folder = root / "bulk";
  std::mt19937_64 rng(7);
  OJson products = OJson::array();
  for (int i = 1; i <= 300; ++i) {
    const std::string sku = fmt::format("BEN-KLT-{:04}", i);
    const std::string name = i % 3 == 0 ? fmt::format("koleksiyon{}/{}.zip", i % 7, sku) : sku + ".zip";
    write_package(folder / name, rng);
    products.push_back(OJson{{"zip", name},          {"sku", sku},         {"name", "Koltuk " + sku},
                             {"collection", "Ada"},  {"category", "Oturma"}, {"w_cm", 90},
                             {"d_cm", 80.5},         {"h_cm", 75},         {"materials", {"oak"}},
                             {"colors", {"brown"}},  {"poly_count", 1200}});
  }
  std::ofstream(folder / "manifest.json") << OJson{{"brand", "acme"}, {"products", products}}.dump(2);

  // ---- 50 SketchUp models of 20 MB ----
  const fs::path skp = root / "skp";
  fs::create_directories(skp);
  std::vector<fs::path> skp_files;
  {
    std::string data(20u << 20, '\0');
    for (int i = 1; i <= 50; ++i) {
      for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
        const std::uint64_t v = rng();
        std::memcpy(data.data() + k, &v, 8);
      }
      skp_files.push_back(skp / fmt::format("SKP-BEN-{:04}.skp", i));
      std::ofstream(skp_files.back(), std::ios::binary) << data;
    }
  }

  // ---- the stand-in and a signed-in administrator ----
  // The stand-in offers multipart uploads, as the hosted service does.
  auto bench = std::make_unique<tarn::bench::AdminBench>(root / "backend", true, 0);
  auto& server = bench->server;
  auto& control = bench->control;
  const auto& tokens = bench->tokens;
  OJson rows = OJson::array();
  for (int i = 1; i <= 100; ++i)  // a third of the scanned SKUs exist already
    rows.push_back(OJson{{"brand_id", bench->brand_id}, {"sku", fmt::format("BEN-KLT-{:04}", i * 3)}, {"name", "x"},
                         {"collection", ""}, {"thumbnail_path", ""}, {"version", "1"}, {"is_active", true}});
  for (int i = 1; i <= 50; ++i)
    rows.push_back(OJson{{"brand_id", bench->brand_id}, {"sku", fmt::format("SKP-BEN-{:04}", i)}, {"name", "x"},
                         {"collection", ""}, {"thumbnail_path", ""}, {"version", "1"}, {"is_active", true}});
  control.Post("/__test/seed", OJson{{"table", "products"}, {"rows", rows}}.dump(), "application/json");
  auto call = [&](std::string_view name, const OJson& args) { return bench->call(name, args); };

  double scan = 1e9, bulk = 1e9, floor = 1e9;
  for (int r = 0; r < runs; ++r) {
    control.Delete("/__test/requests");
    auto start = std::chrono::steady_clock::now();
    const OJson report = OJson::parse(call("admin_bulk_scan", OJson{{"brand", "acme"}, {"folder", folder.string()}}));
    scan = std::min(scan, seconds_since(start));
    const OJson counts = OJson::parse(control.Get("/__test/requests")->body);
    const int ready = static_cast<int>(std::ranges::count_if(report["items"], [](const OJson& i) { return i["status"] == "ready"; }));
    fmt::print("scan: {} rows, {} ready, {} products requests\n", report["items"].size(), ready,
               counts.value("GET /rest/v1/products", 0));

    start = std::chrono::steady_clock::now();
    call("admin_sketchup_bulk", OJson{{"brand", "acme"}, {"folder", skp.string()}});
    bulk = std::min(bulk, seconds_since(start));

    start = std::chrono::steady_clock::now();
    for (const auto& f : skp_files)
      tarn::bench::run_child({"curl", "-sS", "-f", "-o", "/dev/null", "-X", "POST", "-T", f.string(), "-H", "Expect:", "-H",
                              "apikey: " + server.anon_key(), "-H", "Authorization: Bearer " + tokens.access_token, "-H",
                              "x-upsert: true", "-H", "Content-Type: application/octet-stream",
                              fmt::format("{}/storage/v1/object/models/floor/{}", server.base_url(), f.filename().string())});
    floor = std::min(floor, seconds_since(start));
    fmt::print("run {}: scan {:.3f} s, sketchup bulk {:.2f} s, floor {:.2f} s\n", r + 1, scan, bulk, floor);
  }
  fmt::print("scan of 300 ZIPs (admin_bulk_scan): {:.3f} s (goal: under 2 s)\n", scan);
  fmt::print("sketchup bulk of 50 x 20 MB (admin_sketchup_bulk): {:.2f} s\nfloor (curl uploads): {:.2f} s\nratio: {:.2f} (goal: at most 1.1)\n",
             bulk, floor, bulk / floor);
  bench.reset();
  fs::remove_all(root);
  return 0;
}
