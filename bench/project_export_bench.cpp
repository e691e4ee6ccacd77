// The project export at its limit: a 500-item project whose products have
// cached 600 × 600 thumbnails (WebP, JPEG and PNG in turn), built as PDF and
// as XLSX without the dialog, against decoding and resizing those
// thumbnails alone; prints the median of each and the ratios.
//   build/bench/project_export_bench [runs]
#include "catalog/catalog.hpp"
#include "core/paths.hpp"
#include "exports/image.hpp"
#include "exports/project_export.hpp"
#include "workspace/workspace_records.hpp"
#include "bench_home.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tarn;
namespace fs = std::filesystem;

namespace {

// Everything the exports use is laid down first: main writes one thumbnail per product, then the
// local catalogue and the workspace snapshot, all under a temporary home. The timed closures run
// only after that, and build_project_export is handed just the brands, user, project id and
// format. The slug "bench", the project id "p" and kUser therefore have to agree across the
// records and the calls. Each closure aborts on failure, so a broken run never yields a time.
constexpr int kItems = 500;
constexpr const char* kUser = "4b825dc6-42a7-4f2b-9c41-0e1f2a3b4c5d";

// Fills an RGB gradient whose channels wrap at 256; the seed shifts red and green, so neighbouring
// items get different pictures. With seed 2, the pixel at x = 250 has red (250 + 14) & 255 = 8.
Image photo(int seed) {
  Image img;
  img.width = img.height = 600;
  img.channels = 3;
  img.pixels.resize(600 * 600 * 3);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 600; ++x) {
      // Rows lie one after another with no padding: x = 2, y = 1 starts at byte (600 + 2) * 3 =
      // 1806.
      std::uint8_t* p = &img.pixels[std::size_t(y * 600 + x) * 3];
      p[0] = std::uint8_t((x + seed * 7) & 255), p[1] = std::uint8_t((y * 2 + seed) & 255), p[2] = std::uint8_t((x ^ y) & 255);
    }
  return img;
}

// stb hands over the encoded file in pieces, so each one is added to the end; ctx must be the
// std::string given to the encoder.
void append(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

std::string jpeg(const Image& img) {
  std::string out;
  stbi_write_jpg_to_func(append, &out, img.width, img.height, 3, img.pixels.data(), 90);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete when write
  // returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With an even count this takes the upper of the two middle times: 4 runs give index 2, the
  // third smallest. It needs at least one run, which main's clamp ensures.
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path home = bench::bench_home("tarn-export-bench", bench::LocalTest::off);

  LocalCatalog catalog{"bench", {}};
  WorkspaceSnapshot snapshot;
  snapshot.projects.push_back(UserProject{"p", kUser, "Büyük Proje", "Ayşe", "500 kalem", "active", "2026-01-01", "2026-01-01", {}, {}});
  fs::create_directories(brand_thumbs_dir("bench"));
  // The order must match the encoder choice below: i % 3 picks both the extension and the format,
  // giving 167 WebP, 167 JPEG and 166 PNG files.
  const char* kinds[] = {"webp", "jpg", "png"};
  std::vector<fs::path> thumbs;
  for (int i = 0; i < kItems; ++i) {
    Product p;
    p.id = fmt::format("id-{}", i);
    p.sku = fmt::format("BN-{}", i);
    p.name = "Ürün";
    p.version = "1";
    p.thumbnail_path = fmt::format("bench/{}.{}", p.sku, kinds[i % 3]);
    p.updated_at = "2026-01-01T00:00:00Z";
    p.is_active = true;
    const Image img = photo(i);
    const std::string bytes = i % 3 == 0 ? *encode_webp(img) : i % 3 == 1 ? jpeg(img) : *encode_png(img);
    // The file name is derived from the product, so its fields are filled in before this call.
    thumbs.push_back(brand_thumbs_dir("bench") / thumb_file_name(p));
    write(thumbs.back(), bytes);
    catalog.products.push_back(p);
    ProjectItem item;
    item.id = fmt::format("item-{}", i), item.project_id = "p", item.product_id = p.id, item.quantity = 1 + i % 4;
    item.sort_order = i, item.snapshot_sku = p.sku, item.snapshot_name = "Koltuk " + p.sku;
    item.snapshot_brand = "Bench", item.snapshot_variant = "Kadife", item.created_at = "2026-01-01";
    snapshot.items.push_back(item);
  }
  if (!write_local_catalog(catalog) || !write_workspace_snapshot(kUser, snapshot)) return 1;
  Brand brand;
  brand.slug = "bench";
  const std::vector<Brand> brands{brand};

  std::size_t pdf_size = 0, xlsx_size = 0;
  const double decode = median_ms(runs, [&] {
    // A thumbnail that fails to load would make the baseline look faster, hence the abort.
    for (const auto& t : thumbs)
      if (!load_export_thumbnail(t)) std::abort();
  });
  const double pdf = median_ms(runs, [&] {
    auto out = build_project_export(brands, kUser, "p", "pdf");
    if (!out) std::abort();
    pdf_size = out->bytes.size();
  });
  const double xlsx = median_ms(runs, [&] {
    auto out = build_project_export(brands, kUser, "p", "xlsx");
    if (!out) std::abort();
    xlsx_size = out->bytes.size();
  });
  fmt::print("500 items, 600 x 600 thumbnails (WebP, JPEG, PNG), median of {} runs\n", runs);
  fmt::print("{:<34} {:>10}\n", "decode + resize the thumbnails", fmt::format("{:.0f} ms", decode));
  fmt::print("{:<34} {:>10}  x{:.2f}  ({} KB)\n", "PDF catalogue", fmt::format("{:.0f} ms", pdf), pdf / decode, pdf_size / 1024);
  fmt::print("{:<34} {:>10}  x{:.2f}  ({} KB)\n", "XLSX workbook", fmt::format("{:.0f} ms", xlsx), xlsx / decode, xlsx_size / 1024);
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing once the results are printed.
  fs::remove_all(home, ec);
}
