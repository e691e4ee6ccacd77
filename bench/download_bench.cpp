// Download throughput from the stand-in on loopback: `download_resumable`
// into the cache against the curl program fetching the same signed address
// in the same run, curl timed on its own transfer time (its %{time_total},
// not its process start). After one warm-up of each, nine paired rounds in
// alternating order; prints the medians and the median of the paired ratios
// (curl's time over ours, so above 1 is faster than curl):
//   {"measure":"download","ours_ms":..,"ref_ms":..,"ratio":..,"rounds":9,"bytes":..}
//   build/bench/download_bench [MiB, default 48; the stand-in stores up to 50 MiB]
#include "cache/cache.hpp"
#include "backend/file_url.hpp"
#include "localbackend/server.hpp"
#include "core/paths.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <vector>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

double seconds_of(const std::function<bool()>& run) {
  const auto start = std::chrono::steady_clock::now();
  if (!run()) throw std::runtime_error("download failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kRounds = 9;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 48;
  const fs::path home = bench::bench_home("tarn-dlbench", bench::LocalTest::off);
  localbackend::Options opts;
  opts.data_dir = home / "backend";
  opts.print_codes = false;
  localbackend::Server server(opts);
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_write_timeout(120, 0);
  auto control = [&](const std::string& path, const std::string& body, const char* type) {
    auto res = client.Post(path, body, type);
    if (!res || res->status >= 300) throw std::runtime_error("test control failed: " + path);
    return res->body;
  };
  const std::string brand = Json::parse(control("/__test/seed", R"({"table":"brands","rows":[{"slug":"acme","name":"Acme"}]})",
                                                "application/json"))[0]["id"];
  auto tokens = server.sign_in("bench@example.com");
  control("/__test/seed",
          Json({{"table", "brand_memberships"},
                {"rows", {{{"profile_id", tokens.user_id}, {"brand_id", brand}, {"status", "active"}}}}})
              .dump(),
          "application/json");
  control("/__test/seed",
          Json({{"table", "products"},
                {"rows", {{{"brand_id", brand}, {"sku", "BIG-1"}, {"name", "Büyük"}, {"thumbnail_path", "acme/big.bin"},
                           {"updated_at", "2026-01-01T00:00:00Z"}}}}})
              .dump(),
          "application/json");
  std::string body(mib << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  // A 3ds Max scene's leading bytes: the cache takes a .max only as one.
  body.replace(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  control("/__test/object?bucket=thumbs&key=acme/big.bin", body, "application/octet-stream");

  BackendConfig config{server.base_url(), server.anon_key()};
  Session session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at};
  auto url = request_image_url(config, session, "BIG-1", "thumb", 0);
  if (!url) {
    std::cerr << url.error() << "\n";
    return 1;
  }
  const fs::path ours = cache_root() / "models" / "acme" / "BIG-1_v1.max";
  const fs::path theirs = home / "curl.bin";
  auto run_ours = [&] {
    fs::remove(ours);
    return seconds_of([&] { return download_resumable(*url, ours, nullptr, "BIG-1").has_value(); });
  };
  auto run_curl = [&]() -> double {
    fs::remove(theirs);
    const std::string cmd = fmt::format("curl -sS -f -o '{}' -w '%{{time_total}}' '{}'", theirs.string(), *url);
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("curl could not be started");
    char out[64] = {0};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    if (::pclose(pipe) != 0 || n == 0) throw std::runtime_error("curl failed");
    return std::strtod(out, nullptr);
  };
  (void)run_ours();  // warm-up of both: the stand-in's object and the page cache
  (void)run_curl();
  std::vector<double> ours_s, curl_s, ratios;
  for (int round = 0; round < kRounds; ++round) {
    double o = 0, c = 0;
    if (round % 2 == 0) {
      o = run_ours();
      c = run_curl();
    } else {
      c = run_curl();
      o = run_ours();
    }
    ours_s.push_back(o);
    curl_s.push_back(c);
    ratios.push_back(c / o);  // throughput against curl's
  }
  if (fs::file_size(ours) != body.size() || fs::file_size(theirs) != body.size()) {
    std::cerr << "size mismatch\n";
    return 1;
  }
  std::cout << fmt::format(R"({{"measure":"download","ours_ms":{:.1f},"ref_ms":{:.1f},"ratio":{:.3f},"rounds":{},"bytes":{}}})",
                           median(ours_s) * 1000, median(curl_s) * 1000, median(ratios), kRounds, body.size())
            << std::endl;
  server.stop();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
