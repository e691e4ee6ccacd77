// A 5 MiB support screenshot through the dispatcher: `support_draft_image_save`
// (the argument text parsed as the transport parses it, then the command,
// which checks and writes the file) and `support_draft_image_read` (the file
// read, checked and answered as JSON text), each against the JSON library
// alone parsing the same text and writing it to a file. Both commands run
// on the window's thread. Prints medians and the ratios.
//   build/bench/support_bench [runs]
#include "app/startup.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "exports/image.hpp"
#include "support/support_records.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string dispatch(Dispatcher& d, std::string_view name, const OJson& args) {
  std::string out;
  bool ok = false;
  d.dispatch(name, args, nullptr, [&](bool good, std::string text) {
    ok = good;
    out = std::move(text);
  });
  if (!ok) throw std::runtime_error(fmt::format("{}: {}", name, out));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const fs::path home = bench::bench_home("tarn-support-bench", bench::LocalTest::off);

  AppState state(std::nullopt);
  state.session.set(Session{"token", "bench@tarn.test", "4b825dc6-42a7-4f2b-9c41-0e1f2a3b4c5d", 0});
  Runtime runtime(1, 1);
  Dispatcher d(state, runtime);
  register_all_commands(d);

  // A real picture of noise (which does not compress), padded after its
  // end to exactly 5 MiB: the check decodes it whole, as it would a
  // screenshot.
  Image noise{1250, 1250, 3, std::vector<std::uint8_t>(1250 * 1250 * 3)};
  std::mt19937 rng(7);
  for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(rng());
  const std::string png = encode_png(noise).value();
  DraftImage image{"image/png", std::vector<std::uint8_t>(png.begin(), png.end())};
  image.bytes.resize(std::max<std::size_t>(image.bytes.size(), kSupportImageMaxBytes));
  const std::string image_text = draft_image_text(image);
  const std::string arg_text = "{\"image\":" + image_text + "}";
  const fs::path plain = home / "plain.json";

  std::vector<double> save, read, lib;
  std::size_t reply_bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto args = parse_json_strict(arg_text);
    if (!args) throw std::runtime_error(args.error());
    dispatch(d, "support_draft_image_save", *args);
    save.push_back(ms_since(t));

    t = Clock::now();
    reply_bytes = dispatch(d, "support_draft_image_read", OJson::object()).size();
    read.push_back(ms_since(t));

    t = Clock::now();
    Json value = Json::parse(image_text);
    std::ofstream(plain, std::ios::binary | std::ios::trunc) << value.dump();
    lib.push_back(ms_since(t));
  }
  const double s = median(save), r = median(read), l = median(lib);
  std::cout << fmt::format("5 MiB draft image, {} bytes of JSON, median of {} runs\n", image_text.size(), runs);
  std::cout << fmt::format("  support_draft_image_save (parse + command)  {:8.1f} ms  {:5.2f}x\n", s, s / l);
  std::cout << fmt::format("  support_draft_image_read (reply {} bytes)  {:8.1f} ms  {:5.2f}x\n", reply_bytes, r, r / l);
  std::cout << fmt::format("  JSON library: parse + write the same text   {:8.1f} ms  1.00x\n", l);
  runtime.stop();
  fs::remove_all(home);
  return 0;
}
