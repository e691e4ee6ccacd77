// The whole product import, `admin_upload_zip` through the dispatcher, of a
// generated package of about 300 MB (two 100 MB models, 40 textures, 10 WebP
// pictures) into the stand-in with multipart uploads on, against a floor
// taken in the same run on the same stand-in: `unzip -q` of the package plus
// `curl` uploading the same files (the first picture twice, as the import
// sends it as thumbnail too) one after another straight into storage (each
// file streamed, without waiting for "100 Continue"). The
// two take turns; the best wall time of each counts. Also the listing
// (`admin_zip_max_files`) of that package.
//   build/bench/zip_import_bench [runs, default 2]
#include "admin_bench_fixture.hpp"
#include "child_process.hpp"
#include "admin/zip_import.hpp"
#include "core/app_handle.hpp"
#include "core/paths.hpp"
#include "exports/image.hpp"
#include "bench_home.hpp"

#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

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

void write_random(const fs::path& p, std::size_t size, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::string data(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  std::ofstream(p, std::ios::binary) << data;
}

struct Upload {
  fs::path rel;  // below the package's top
  std::string bucket;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const fs::path root = bench::bench_home("tarn-zip-bench", bench::LocalTest::on);

  // ---- the package ----
  const fs::path src = root / "src";
  std::mt19937_64 rng(42);
  std::vector<Upload> uploads;
  write_random(src / "Sofa_Corona.max", 100u << 20, rng);
  write_random(src / "Sofa_VRay.max", 100u << 20, rng);
  uploads.push_back({"Sofa_Corona.max", "models"});
  uploads.push_back({"Sofa_VRay.max", "models"});
  std::vector<fs::path> pictures;
  for (int i = 0; i < 10; ++i) {
    Image image{1600, 1200, 3, std::vector<std::uint8_t>(1600u * 1200u * 3u)};
    std::mt19937 noise(static_cast<unsigned>(i));
    for (std::size_t k = 0; k < image.pixels.size(); ++k)
      image.pixels[k] = static_cast<std::uint8_t>((k / 3 % 1600) / 7 + (noise() % 64));
    const fs::path p = src / fmt::format("{:02}.webp", i + 1);
    std::ofstream(p, std::ios::binary) << *encode_webp(image);
    pictures.push_back(p.filename());
  }
  uploads.push_back({pictures.front(), "thumbs"});
  for (const auto& p : pictures) uploads.push_back({p, "images"});
  for (int i = 0; i < 40; ++i) {
    const fs::path rel = fs::path("textures") / fmt::format("tex_{:02}.jpg", i);
    write_random(src / rel, 2u << 20, rng);
    uploads.push_back({rel, "textures"});
  }
  const fs::path package = root / "QXL-KNP-0088.zip";
  {
    int code = 0;
    zip_t* z = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().lexically_relative(src).generic_string();
      zip_source_t* s = zip_source_file(z, e.path().c_str(), 0, -1);
      zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) return 1;
  }
  fmt::print("package: {:.1f} MB, {} uploads\n", static_cast<double>(fs::file_size(package)) / 1048576.0, uploads.size());

  // ---- the stand-in and a signed-in administrator ----
  // Multipart uploads on; the floor's direct uploads of the models need the larger limit.
  auto bench = std::make_unique<tarn::bench::AdminBench>(root / "backend", true, 256ull << 20);
  auto& server = bench->server;
  const auto& tokens = bench->tokens;
  auto call = [&](std::string_view name, const OJson& args) { return bench->call(name, args); };
  const OJson form{{"sku", "QXL-KNP-0088"}, {"name", "Koltuk"},      {"collection", "Ada"},  {"category", "Oturma"},
                   {"w_cm", 90},            {"d_cm", 80},            {"h_cm", 75},           {"materials", {"oak"}},
                   {"colors", {"brown"}},   {"poly_count", 1200},
                   {"models", {{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}}}};

  double listing = 1e9, import = 1e9, floor = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    call("admin_zip_max_files", OJson{{"zipPath", package.string()}});
    listing = std::min(listing, seconds_since(start));

    start = std::chrono::steady_clock::now();
    call("admin_upload_zip", OJson{{"brand", "acme"}, {"zipPath", package.string()}, {"form", form}});
    import = std::min(import, seconds_since(start));

    const fs::path out = root / "unzipped";
    fs::remove_all(out);
    start = std::chrono::steady_clock::now();
    tarn::bench::run_child({"unzip", "-q", "-o", package.string(), "-d", out.string()});
    for (const auto& u : uploads) {
      const std::string key = "floor/" + u.rel.generic_string();
      tarn::bench::run_child({"curl", "-sS", "-f", "-o", "/dev/null", "-X", "POST", "-T", (out / u.rel).string(), "-H", "Expect:",
                 "-H", "apikey: " + server.anon_key(), "-H", "Authorization: Bearer " + tokens.access_token, "-H",
                 "x-upsert: true", "-H", "Content-Type: application/octet-stream",
                 fmt::format("{}/storage/v1/object/{}/{}", server.base_url(), u.bucket, key)});
    }
    fs::remove_all(out);  // the import removes its working folder too
    floor = std::min(floor, seconds_since(start));
    fmt::print("run {}: import {:.2f} s, floor {:.2f} s\n", r + 1, import, floor);
  }
  fmt::print("listing (admin_zip_max_files): {:.1f} ms\n", listing * 1000);
  fmt::print("import (admin_upload_zip): {:.2f} s\nfloor (unzip + curl uploads): {:.2f} s\nratio: {:.2f} (goal: at most 1.25)\n",
             import, floor, import / floor);
  bench.reset();
  fs::remove_all(root);
  return 0;
}
