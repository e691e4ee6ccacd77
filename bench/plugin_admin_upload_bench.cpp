// `plugin_admin_upload_version` of the generated 150 MB plug-in package
// against the stand-in on loopback (listing, digest, the plug-in check,
// upload, row), once by the direct way and once by multipart, each against
// the reference of the same run: the curl program sending the same file to
// the stand-in's storage route. Command and reference take turns; the best
// wall time of each counts.
//   build/bench/plugin_admin_upload_bench [runs, default 3]
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "backend/backend.hpp"
#include "localbackend/server.hpp"
#include "plugins/package_files.hpp"
#include "plugins/plugin_admin.hpp"

#include "child_process.hpp"
#include "plugin_package_fixture.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
  double ours = 1e9;
  double curl = 1e9;
};

// One stand-in (direct or multipart) and `runs` turns of command and curl.
Timing measure(const fs::path& home, const fs::path& zip, bool multipart, int runs) {
  localbackend::Options opts;
  opts.data_dir = home / (multipart ? "backend-multipart" : "backend-direct");
  opts.print_codes = false;
  opts.multipart = multipart;
  opts.upload_limit = 400ull << 20;  // above the package
  localbackend::Server server(opts);
  server.start();
  const BackendConfig config{server.base_url(), server.anon_key()};

  auto seeded = with_json_body(anon_request("POST", config, "/__test/seed"),
                               OJson{{"table", "plugins"}, {"rows", {OJson{{"slug", "bench-tool"}, {"name", "Bench"}}}}})
                    .send();
  if (!seeded || seeded->status != 201) fmt::print(stderr, "seed failed\n"), std::exit(1);
  const std::string plugin_id = (*parse_json_strict(seeded->body))[0]["id"].get<std::string>();

  (void)server.sign_in("bench@tarn.local");  // makes the user
  server.set_role("bench@tarn.local", "admin");
  const auto tokens = server.sign_in("bench@tarn.local");
  AppState state(config);
  state.session.set(Session{tokens.access_token, tokens.email, tokens.user_id, unix_now() + 3600});
  state.role.set("admin");
  Runtime runtime(4, 1);
  Dispatcher dispatcher(state, runtime);
  register_plugin_admin_commands(dispatcher);

  Timing t;
  for (int r = 0; r < runs; ++r) {
    const std::string version = fmt::format("1.0.{}", r);
    const OJson input{{"plugin_id", plugin_id},
                      {"slug", "bench-tool"},
                      {"zip_path", zip.string()},
                      {"version", version},
                      {"manifest", OJson{{"entry", {bench_fixture::kFirstScript}}}},
                      {"max_min", 2022},
                      {"max_max", 2026}};
    std::promise<std::pair<bool, std::string>> done;
    double start = now_seconds();
    dispatcher.dispatch("plugin_admin_upload_version", OJson{{"input", input}}, nullptr,
                        [&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    auto [ok, text] = done.get_future().get();
    if (!ok) fmt::print(stderr, "upload: {}\n", text), std::exit(1);
    t.ours = std::min(t.ours, now_seconds() - start);
    fs::remove_all(opts.data_dir / "storage" / "plugins" / "bench-tool");

    start = now_seconds();
    // Streamed from the file (-T), as the command streams it.
    tarn::bench::run_child({"curl", "-s", "-f", "-X", "POST", "-T", zip.string(), "-H", "Expect:", "-H",
                            "apikey: " + config.supabase_anon_key, "-H", "Authorization: Bearer " + tokens.access_token,
                            "-H", "content-type: application/zip", "-H", "x-upsert: true",
                            fmt::format("{}/storage/v1/object/plugins/reference/{}.zip", config.supabase_url, version)});
    t.curl = std::min(t.curl, now_seconds() - start);
    fs::remove_all(opts.data_dir / "storage" / "plugins" / "reference");
  }
  server.stop();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path home = bench::bench_home("tarn-adminuploadbench", bench::LocalTest::on);

  const fs::path zip = bench_fixture::make_package(home);
  const auto digest = package_digest(zip);
  if (!digest) return 1;
  fmt::print("package: {:.1f} MB, {} runs\n", digest->second / 1e6, runs);

  const Timing direct = measure(home, zip, false, runs);
  const Timing multipart = measure(home, zip, true, runs);
  fs::remove_all(home);
  fmt::print("direct     plugin_admin_upload_version {:>8.3f} s   curl {:>8.3f} s   ratio {:.2f}\n", direct.ours,
             direct.curl, direct.ours / direct.curl);
  fmt::print("multipart  plugin_admin_upload_version {:>8.3f} s   curl {:>8.3f} s   ratio {:.2f}\n", multipart.ours,
             multipart.curl, multipart.ours / multipart.curl);
  return 0;
}
