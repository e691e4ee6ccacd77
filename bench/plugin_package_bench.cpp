// Package digest and extraction on a generated plug-in package of about
// 150 MB holding some 2,000 files (deflated scripts, stored and deflated
// binary assets): `package_digest` against `sha256sum` and
// `extract_package_zip` against `unzip -q`, the same file in the same run.
// Each measurement runs in a child process of its own, so its peak resident
// memory is its own; the best wall time of the runs counts.
//   build/bench/plugin_package_bench [runs, default 3]
#include "child_process.hpp"
#include "plugins/package_files.hpp"
#include "plugin_package_fixture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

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
using bench_fixture::make_package;

namespace {

struct Measure {
  double seconds = 1e9;   // best of the runs
  long peak_kib = 0;      // highest of the runs
};

// Runs argv in a child process; keeps the best wall time and the highest
// peak resident set.
void run_child(const std::vector<std::string>& argv, Measure& m) {
  const auto run = tarn::bench::run_child(argv);
  m.seconds = std::min(m.seconds, run.seconds);
  m.peak_kib = std::max(m.peak_kib, run.peak_kib);
}

int child(int argc, char** argv) {
  std::string mode = argv[1];
  if (mode == "--child-noop") return 0;
  if (mode == "--child-digest" && argc == 3) return package_digest(argv[2]) ? 0 : 1;
  if (mode == "--child-extract" && argc == 4) {
    fs::create_directories(argv[3]);
    auto r = extract_package_zip(argv[2], argv[3]);
    if (!r) fmt::print(stderr, "{}\n", r.error());
    return r ? 0 : 1;
  }
  return 2;
}

std::string mib(long kib) { return fmt::format("{:.1f} MiB", kib / 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("--child-")) return child(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  char tmpl[] = "/tmp/tarn-pkgbench-XXXXXX";
  const fs::path home(::mkdtemp(tmpl));
  const fs::path zip = make_package(home);
  fmt::print("package: {:.1f} MB, 2000 files, {} runs\n", fs::file_size(zip) / 1e6, runs);

  Measure noop, ours_digest, sha256sum, ours_extract, unzip;
  run_child({self, "--child-noop"}, noop);
  Measure warm_up;
  run_child({"sha256sum", zip.string()}, warm_up);  // brings the file into the page cache
  for (int r = 0; r < runs; ++r) {
    run_child({self, "--child-digest", zip.string()}, ours_digest);
    run_child({"sha256sum", zip.string()}, sha256sum);
    const fs::path a = home / fmt::format("ours-{}", r), b = home / fmt::format("unzip-{}", r);
    run_child({self, "--child-extract", zip.string(), a.string()}, ours_extract);
    run_child({"unzip", "-q", zip.string(), "-d", b.string()}, unzip);
    fs::remove_all(a);
    fs::remove_all(b);
  }
  fs::remove_all(home);

  fmt::print("{:<22} {:>9} {:>12}\n", "", "seconds", "peak RSS");
  fmt::print("{:<22} {:>9.3f} {:>12}\n", "package_digest", ours_digest.seconds, mib(ours_digest.peak_kib));
  fmt::print("{:<22} {:>9.3f} {:>12}\n", "sha256sum", sha256sum.seconds, mib(sha256sum.peak_kib));
  fmt::print("{:<22} {:>9.3f} {:>12}\n", "extract_package_zip", ours_extract.seconds, mib(ours_extract.peak_kib));
  fmt::print("{:<22} {:>9.3f} {:>12}\n", "unzip -q", unzip.seconds, mib(unzip.peak_kib));
  fmt::print("{:<22} {:>9} {:>12}\n", "(bench child, no work)", "", mib(noop.peak_kib));
  fmt::print("digest ratio (ours / sha256sum): {:.2f}\n", ours_digest.seconds / sha256sum.seconds);
  fmt::print("extract ratio (ours / unzip -q): {:.2f}\n", ours_extract.seconds / unzip.seconds);
  return 0;
}
