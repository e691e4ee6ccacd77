// The customer presentation at its limit: 200 detailed pages, each with
// three cached 2400 × 1600 pictures (JPEG and WebP in turn), the third
// picture of every entry taken from a pool of ten shared between entries;
// composed without the dialog, against decoding and downscaling the
// distinct pictures alone (to the 1600 and 700 pixel limits of the page).
// Also prints the file's size, and the size of one page against ten pages
// of the same picture.
//   build/bench/presentation_bench [runs]
#include "exports/image.hpp"
#include "exports/presentation_pdf.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 200;
constexpr int kShared = 10;

Image photo(int seed) {
  Image img;
  img.width = 2400, img.height = 1600, img.channels = 3;
  img.pixels.resize(std::size_t(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * img.width + x) * 3];
      p[0] = std::uint8_t((x / 3 + seed * 7) & 255), p[1] = std::uint8_t((y / 2 + seed) & 255),
      p[2] = std::uint8_t(((x ^ y) / 4) & 255);
    }
  return img;
}

void append(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size)); }

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

PresentationEntry entry(int i, std::vector<fs::path> pictures) {
  PresentationEntry e;
  e.item.id = fmt::format("item-{}", i);
  e.item.quantity = i + 1;
  e.item.snapshot_name = fmt::format("Koltuk {}", i);
  e.item.snapshot_sku = fmt::format("PR-{}", i);
  e.item.note = "Pencere önüne; kumaş numunesi müşteriye gönderilecek.";
  e.pictures = std::move(pictures);
  e.product = PresentationProduct{"acme", "Acme", "Lima", {"Meşe", "Kadife"}, {"Antrasit", "Bej"}, 120, 60, 75};
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / fmt::format("tarn-presentation-bench-{}", ::getpid());
  fs::create_directories(dir);

  // Pictures: two of each entry's own, and the shared pool.
  std::vector<fs::path> own, shared;
  auto make = [&](int seed) {
    const Image img = photo(seed);
    std::string bytes;
    if (seed % 2 == 0) {
      stbi_write_jpg_to_func(append, &bytes, img.width, img.height, 3, img.pixels.data(), 90);
    } else {
      bytes = *encode_webp(img);
    }
    fs::path p = dir / fmt::format("p{}.jpg", seed);  // the cache names every picture ".jpg"
    write(p, bytes);
    return p;
  };
  for (int i = 0; i < kShared; ++i) shared.push_back(make(1000 + i));
  for (int i = 0; i < 2 * kEntries; ++i) own.push_back(make(i));

  PresentationData data;
  data.project.name = "Yalı Konağı";
  data.date = "5 Mart 2026";
  for (int i = 0; i < kEntries; ++i)
    data.entries.push_back(entry(i, {own[std::size_t(2 * i)], own[std::size_t(2 * i + 1)], shared[std::size_t(i % kShared)]}));
  const PresentationOptions options{"detailed", true, true, true};

  std::size_t size = 0;
  const double compose = median_ms(runs, [&] {
    auto pdf = compose_presentation_pdf(data, options);
    if (!pdf) std::abort();
    size = pdf->size();
  });
  const double reference = median_ms(runs, [&] {
    for (std::size_t i = 0; i < own.size(); ++i) {
      auto image = decode_image_file(own[i]);
      const int limit = i % 2 == 0 ? 1600 : 700;
      if (!image || !fit_within(*image, limit, limit, Enlarge::No)) std::abort();
    }
    for (const fs::path& p : shared) {
      auto image = decode_image_file(p);
      if (!image || !fit_within(*image, 700, 700, Enlarge::No)) std::abort();
    }
  });

  // The same picture on one page and on ten.
  auto pages = [&](int n) {
    PresentationData d = data;
    d.entries.clear();
    for (int i = 0; i < n; ++i) d.entries.push_back(entry(i, {shared[0]}));
    return compose_presentation_pdf(d, options)->size();
  };
  const std::size_t one = pages(1), ten = pages(10);

  fmt::print("| measure | value |\n|---|---|\n");
  fmt::print("| compose 200 detailed pages, 410 distinct pictures | {:.0f} ms |\n", compose);
  fmt::print("| decode and downscale the 410 pictures alone | {:.0f} ms |\n", reference);
  fmt::print("| ratio | {:.2f}× |\n", compose / reference);
  fmt::print("| file size | {:.1f} MiB |\n", double(size) / 1048576.0);
  fmt::print("| one picture on 1 page / on 10 pages | {} / {} bytes |\n", one, ten);
  fs::remove_all(dir);
  return 0;
}
