/*
 * Writes random scripts and assets to a scratch directory, packs them into one zip and removes the
 * scratch files. All content and sizes come from a single generator with a fixed seed, so adding,
 * dropping or reordering a draw changes everything generated after it.
 */
#pragma once
// The generated plug-in package of the benchmarks: about 150 MB holding
// some 2,000 files (deflated MAXScript-like scripts, stored and deflated
// binary assets).
#include <fmt/format.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench_fixture {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// MAXScript-like text: compressible, not trivially so.
inline std::string script_text(std::mt19937& rng, std::size_t size) {
  static const char* words[] = {"local", "fn", "if", "then", "else", "for", "in", "do", "collect", "macroScript",
                                "category:\"Tarn\"", "(", ")", "=", "+", "node", "material", "bitmap", "#name", "\n"};
  std::string out;
  // The last word may overshoot `size`; the resize below cuts the text to the exact length.
  while (out.size() < size) {
    out += words[rng() % std::size(words)];
    out += rng() % 7 ? ' ' : '\n';
    if (rng() % 11 == 0) out += std::to_string(rng() % 100000);
  }
  out.resize(size);
  return out;
}

inline std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string out(size, '\0');
  // Fills whole 4-byte words only, so a size such as 300002 leaves its last two bytes zero.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t v = rng();
    std::memcpy(out.data() + i, &v, 4);
  }
  return out;
}

// Writes the package as `bench-package.zip` in `home`.
inline fs::path make_package(const fs::path& home) {
  std::mt19937 rng(20260102);
  const fs::path src = home / "src";
  struct Item {
    std::string name;
    bool store;
  };
  std::vector<Item> items;
  for (int i = 0; i < 1600; ++i) {
    std::string name = fmt::format("scripts/part{:02}/tool_{:04}.ms", i % 40, i);
    write_file(src / name, script_text(rng, 8000 + rng() % 24000));
    items.push_back({name, false});
  }
  for (int i = 0; i < 400; ++i) {
    std::string name = fmt::format("assets/set{:02}/image_{:03}.{}", i % 20, i, i % 2 ? "png" : "dat");
    write_file(src / name, random_bytes(rng, 300000 + rng() % 120000));
    // Odd numbers are the `.png` files and are stored; even ones are `.dat` and get deflated.
    items.push_back({name, i % 2 == 1});
  }
  const fs::path zip_path = home / "bench-package.zip";
  int code = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  for (const auto& item : items) {
    // libzip reads the source files only when `zip_close` writes the archive, so `src` has to
    // exist until then.
    zip_source_t* s = zip_source_file(z, (src / item.name).c_str(), 0, -1);
    zip_int64_t index = zip_file_add(z, item.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) {
    fmt::print(stderr, "zip: {}\n", zip_strerror(z));
    std::exit(1);
  }
  fs::remove_all(src);
  return zip_path;
}

// The first script of the package (an entry script for an installation).
inline constexpr const char* kFirstScript = "scripts/part00/tool_0000.ms";

}  // namespace bench_fixture
