// End-to-end `plugins_install` of the generated 150 MB plug-in package from
// the stand-in on loopback (package link, download, digest, extraction,
// record), against the reference of the same run: the curl program fetching
// the same signed address, then `sha256sum` and `unzip -q` of the file. The
// two take turns; the best wall time of each counts.
//   build/bench/plugin_install_bench [runs, default 3]
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "backend/backend.hpp"
#include "localbackend/server.hpp"
#include "plugins/install.hpp"
#include "plugins/package_files.hpp"

#include "child_process.hpp"
#include "plugin_package_fixture.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

// Seconds on the steady clock, whose zero point is arbitrary: only the difference of two readings
// means anything.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Posts JSON and returns the parsed answer. With an empty `token` no bearer header is added, which
// is how the seeding calls go out. A failed send, a status that is not a success and a body that
// does not parse all come back as an error; for a bad status the text carries path, status and
// body.
Result<OJson> post_json(const BackendConfig& config, const std::string& token, const std::string& path, const OJson& body) {
  auto req = with_json_body(anon_request("POST", config, path), body);
  if (!token.empty()) req = with_bearer(std::move(req), token);
  auto r = req.send();
  if (!r) return fail(r.error());
  if (!r->success()) return fail(fmt::format("{} {}: {}", path, r->status, r->body));
  return parse_json_strict(r->body);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path home = bench::bench_home("tarn-installbench", bench::LocalTest::on);

  const fs::path zip = bench_fixture::make_package(home);
  const auto digest = package_digest(zip);
  if (!digest) return 1;

  localbackend::Options opts;
  opts.data_dir = home / "backend";
  opts.print_codes = false;
  localbackend::Server server(opts);
  server.start();
  const BackendConfig config{server.base_url(), server.anon_key()};
  const std::string key = "bench-tool/1.0.0/bench-tool-1.0.0.zip";
  fs::create_directories((opts.data_dir / "storage" / "plugins" / key).parent_path());
  fs::copy_file(zip, opts.data_dir / "storage" / "plugins" / key);

  // The answer is an array of the inserted rows; the `id` of its first element ties the version
  // row below to this plug-in.
  auto seeded = post_json(config, "", "/__test/seed",
                          OJson{{"table", "plugins"}, {"rows", {OJson{{"slug", "bench-tool"}, {"name", "Bench"}, {"status", "published"}}}}});
  if (!seeded) return fmt::print(stderr, "{}\n", seeded.error()), 1;
  // Digest and size are taken from the very file copied into storage, so the row describes the
  // bytes that are served.
  auto version = post_json(
      config, "", "/__test/seed",
      OJson{{"table", "plugin_versions"},
            {"rows", {OJson{{"plugin_id", (*seeded)[0]["id"]}, {"version", "1.0.0"}, {"status", "published"},
                            {"sha256", digest->first}, {"package_size", digest->second}, {"package_path", key},
                            {"manifest", OJson{{"entry", {bench_fixture::kFirstScript}}}}}}}});
  if (!version) return fmt::print(stderr, "{}\n", version.error()), 1;
  const std::string version_id = (*version)[0]["id"];

  const auto tokens = server.sign_in("bench@tarn.local");
  AppState state(config);
  state.session.set(Session{tokens.access_token, tokens.email, tokens.user_id, unix_now() + 3600});
  Runtime runtime(4, 1);
  fmt::print("package: {:.1f} MB, {} runs\n", digest->second / 1e6, runs);

  // Start values far above a real run, so the first round replaces them through `std::min`.
  double ours = 1e9, reference = 1e9;
  for (int r = 0; r < runs; ++r) {
    double start = now_seconds();
    auto installed = plugins_install(state, runtime, version_id, {2024});
    if (!installed) return fmt::print(stderr, "install: {}\n", installed.error()), 1;
    ours = std::min(ours, now_seconds() - start);

    const fs::path file = home / "ref.zip", out = home / "ref";
    start = now_seconds();
    // The link is asked for inside the timed span because `plugins_install` also has to get one
    // from the version id.
    auto link = post_json(config, tokens.access_token, "/functions/v1/get-plugin-url", OJson{{"version_id", version_id}});
    if (!link) return fmt::print(stderr, "{}\n", link.error()), 1;
    tarn::bench::run_child({"curl", "-s", "-f", "-o", file.string(), (*link)["url"].get<std::string>()});
    tarn::bench::run_child({"sha256sum", file.string()});
    tarn::bench::run_child({"unzip", "-q", file.string(), "-d", out.string()});
    reference = std::min(reference, now_seconds() - start);
    // Cleared after the clock is read, so removal costs the reference nothing. `unzip` would ask
    // before overwriting files left from the previous round.
    fs::remove(file);
    fs::remove_all(out);
  }
  // The server's data directory lies inside `home`, so it stops before the tree is removed.
  server.stop();
  fs::remove_all(home);
  fmt::print("plugins_install            {:>8.3f} s\n", ours);
  fmt::print("curl + sha256sum + unzip   {:>8.3f} s\n", reference);
  // Below 1 the install is faster: 1.2 s against 1.5 s gives 0.80.
  fmt::print("ratio (ours / reference): {:.2f}\n", ours / reference);
  return 0;
}
