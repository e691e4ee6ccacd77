// A variant's texture set, `admin_variant_upload_textures` through the
// dispatcher with the dialog answered from a script, of 200 files of 2 MB
// into the stand-in, against `curl` uploading the same files one after
// another straight into storage in the same run (each file streamed, without
// waiting for "100 Continue"). The two take turns; the best wall time of each
// counts.
//   build/bench/variant_textures_bench [runs, default 3]
#include "child_process.hpp"
#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "localbackend/server.hpp"
#include "platform/credentials.hpp"
#include "bench_home.hpp"

#include <httplib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

// One process holds both ends: main writes the input files, starts the local server, seeds a
// brand, a product and a variant, and points an AppState and Dispatcher at it. Seeding returns the
// ids that the command arguments carry. BenchHandle goes along with each dispatched command and
// supplies the paths a user would have picked. The model is uploaded once before the timing
// starts; then every run times the texture command and a curl loop over the same files, keeping
// the smaller time of each.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A shell whose file dialogs answer the given paths.
class BenchHandle : public AppHandle, public DialogService {
 public:
  explicit BenchHandle(std::vector<std::string> files) : files_(std::move(files)) {}
  bool deliver_event(std::string_view, const std::string&) override { return true; }
  Result<void> allow_asset_dir(const fs::path&) override { return {}; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  // The handle is its own dialog service, so passing it to the dispatcher is enough to script the
  // answers.
  DialogService& dialogs() override { return *this; }
  void restart() override {}
  std::optional<std::vector<std::string>> run(const DialogRequest& request) override {
    // A PickFiles request gets the whole texture list; any other kind gets the single model path,
    // so model_ must be set before the model upload.
    if (request.kind == DialogRequest::Kind::PickFiles) return files_;
    return std::vector<std::string>{model_};
  }
  std::string model_;

 private:
  std::vector<std::string> files_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path root = bench::bench_home("tarn-variant-bench", bench::LocalTest::on);

  // The fixed seed gives the same file contents on each start of the program.
  std::mt19937_64 rng(42);
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    const fs::path p = root / "textures" / fmt::format("doku_{:03}.jpg", i);
    fs::create_directories(p.parent_path());
    std::string data(2u << 20, '\0');
    // 2u << 20 is 2,097,152 bytes, a multiple of 8, so 262,144 draws fill the buffer with no zero
    // tail.
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      const std::uint64_t v = rng();
      std::memcpy(data.data() + k, &v, 8);
    }
    std::ofstream(p, std::ios::binary) << data;
    files.push_back(p.string());
  }
  const fs::path model = root / "model.max";
  std::ofstream(model, std::ios::binary) << std::string(1024, 'm');

  localbackend::Options o;
  o.data_dir = root / "backend";
  o.print_codes = false;
  localbackend::Server server(o);
  server.start();
  // The port is asked for only after start().
  httplib::Client control("127.0.0.1", server.port());
  // Inserts rows through the server's test route and returns the stored rows; callers take the id
  // from element 0. The order below follows the references: brand, then product, then variant.
  auto post = [&](const std::string& table, const Json& rows) {
    auto r = control.Post("/__test/seed", Json{{"table", table}, {"rows", rows}}.dump(), "application/json");
    return Json::parse(r->body);
  };
  const std::string brand_id = post("brands", Json::array({{{"slug", "acme"}, {"name", "Acme"}}}))[0]["id"];
  const std::string product_id =
      post("products", Json::array({{{"brand_id", brand_id}, {"sku", "AC-KLT-0001"}, {"name", "Koltuk"}}}))[0]["id"];
  const std::string variant_id =
      post("product_variants", Json::array({{{"product_id", product_id}, {"name", "Keten"}}}))[0]["id"];
  server.set_role("admin@bench.test", "admin");
  const auto tokens = server.sign_in("admin@bench.test");

  AppState state(BackendConfig{server.base_url(), server.anon_key()});
  state.credentials = std::make_shared<MemoryCredentialStore>();
  state.session.set(Session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at});
  Brand acme;
  acme.id = brand_id;
  acme.slug = "acme";
  acme.name = "Acme";
  state.brands.set({acme});
  // The role is set twice, on the server for the account and here in the app's own state.
  state.role.set("admin");
  Runtime runtime(8, 2);
  Dispatcher dispatcher(state, runtime);
  register_all_commands(dispatcher);
  auto handle = std::make_shared<BenchHandle>(files);
  handle->model_ = model.string();

  auto call = [&](std::string_view name, const OJson& args) {
    // The promise is shared with the callback, so it outlives this function if the callback is
    // still finishing when get() returns. A failed command ends the whole program, so no time is
    // reported for it.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    dispatcher.dispatch(name, args, handle, [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    auto [ok, text] = done->get_future().get();
    if (!ok) {
      fmt::print(stderr, "{} failed: {}\n", name, text);
      std::exit(1);
    }
    return text;
  };
  const OJson args{{"brand", "acme"}, {"productId", product_id}, {"variantId", variant_id}};
  // A copy, so that the texture arguments stay without a renderer.
  OJson model_args = args;
  model_args["renderer"] = "corona";
  call("admin_variant_upload_model", model_args);

  // Both start far above a real time, so the first run replaces them.
  double ours = 1e9, floor = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    const std::string n = call("admin_variant_upload_textures", args);
    ours = std::min(ours, seconds_since(start));
    // The reply is compared as text and must equal the number of files made above; a partial
    // upload ends the benchmark.
    if (n != "200") return 1;

    start = std::chrono::steady_clock::now();
    // Each file costs a new curl process, and its start-up counts in the time. The run number is
    // part of the target path, so run r = 1 writes floor/1/doku_007.jpg and does not replace an
    // object from run 0.
    for (std::size_t i = 0; i < files.size(); ++i)
      tarn::bench::run_child({"curl", "-sS", "-f", "-o", "/dev/null", "-X", "POST", "-T", files[i], "-H", "Expect:", "-H",
                              "apikey: " + server.anon_key(), "-H", "Authorization: Bearer " + tokens.access_token, "-H",
                              "x-upsert: true", "-H", "Content-Type: image/jpeg",
                              fmt::format("{}/storage/v1/object/textures/floor/{}/doku_{:03}.jpg", server.base_url(), r, i)});
    floor = std::min(floor, seconds_since(start));
    // These are the best times so far, not the times of this run alone.
    fmt::print("run {}: textures {:.2f} s, curl {:.2f} s\n", r + 1, ours, floor);
  }
  fmt::print("admin_variant_upload_textures (200 × 2 MB): {:.2f} s\ncurl one after another: {:.2f} s\n"
             "ratio: {:.2f} (goal: at most 1.2)\n",
             ours, floor, ours / floor);
  // The server stops first because its data directory lies under root.
  server.stop();
  fs::remove_all(root);
  return 0;
}
