// The WebP conversion of a product import against `cwebp -q 90` converting
// the same files one after another: ten 4,000 × 3,000 JPEG photographs and
// ten PNG pictures with alpha. Prints both times and their ratio (the goal
// is at most 1.1), and each side's peak memory. The pictures go through
// convert_upload_images one at a time, each followed by cwebp on the same
// file. The inputs are written by a child process, so that this process's
// peak memory is the conversion's own.
//
//   build/bench/webp_bench [rounds]
//
// Needs ImageMagick's `convert` (to write the inputs) and `cwebp`.
#include "admin/webp_convert.hpp"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Smooth value noise with a few octaves and a per-pixel grain: enough
// detail that the encoders work as they would on a photograph.
class Texture {
 public:
  explicit Texture(unsigned seed) : rng_(seed) {
    for (auto& v : lattice_) v = static_cast<float>(rng_() % 1000) / 1000.0f;
  }
  float at(float x, float y) const {
    float sum = 0, amp = 0.5f, freq = 1.0f / 256;
    for (int o = 0; o < 5; ++o, amp *= 0.5f, freq *= 2) sum += amp * smooth(x * freq + o * 17.0f, y * freq + o * 31.0f);
    return sum;
  }

 private:
  float cell(int x, int y) const { return lattice_[(static_cast<unsigned>(x * 73856093 ^ y * 19349663)) % lattice_.size()]; }
  float smooth(float x, float y) const {
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = x - ix, fy = y - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = cell(ix, iy) + (cell(ix + 1, iy) - cell(ix, iy)) * fx;
    const float b = cell(ix, iy + 1) + (cell(ix + 1, iy + 1) - cell(ix, iy + 1)) * fx;
    return a + (b - a) * fy;
  }
  std::mt19937 rng_;
  std::vector<float> lattice_ = std::vector<float>(4096);
};

// Writes a PAM (RGB or RGBA) file and has ImageMagick turn it into `target`.
void write_picture(const fs::path& target, int w, int h, bool alpha, unsigned seed, const std::string& options) {
  Texture r(seed), g(seed + 1), b(seed + 2);
  std::mt19937 grain(seed);
  const int channels = alpha ? 4 : 3;
  std::string pixels(static_cast<std::size_t>(w) * h * channels, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      char* p = &pixels[(static_cast<std::size_t>(y) * w + x) * channels];
      const int noise = static_cast<int>(grain() % 13) - 6;
      p[0] = static_cast<char>(std::clamp(static_cast<int>(r.at(x, y) * 255) + noise, 0, 255));
      p[1] = static_cast<char>(std::clamp(static_cast<int>(g.at(x, y) * 255) + noise, 0, 255));
      p[2] = static_cast<char>(std::clamp(static_cast<int>(b.at(x, y) * 255) + noise, 0, 255));
      if (alpha) {  // an object on a transparent ground, with a soft edge
        const float dx = (x - w / 2.0f) / (w * 0.4f), dy = (y - h / 2.0f) / (h * 0.45f);
        p[3] = static_cast<char>(std::clamp(static_cast<int>((1.08f - std::sqrt(dx * dx + dy * dy)) * 2550), 0, 255));
      }
    }
  }
  const fs::path pam = fs::path(target).replace_extension(".pam");
  {
    std::ofstream out(pam, std::ios::binary);
    out << fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL 255\nTUPLTYPE {}\nENDHDR\n", w, h, channels,
                       alpha ? "RGB_ALPHA" : "RGB")
        << pixels;
  }
  const std::string cmd = fmt::format("convert '{}' {} '{}'", pam.string(), options, target.string());
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  fs::remove(pam);
}

// Runs cwebp on one file; false when it fails. Its peak resident memory in
// KiB goes into `peak_kib` when larger.
bool run_cwebp(const fs::path& from, const fs::path& to, long& peak_kib) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execlp("cwebp", "cwebp", "-quiet", "-q", "90", from.c_str(), "-o", to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long own_peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (std::system("command -v cwebp >/dev/null && command -v convert >/dev/null") != 0) {
    std::fprintf(stderr, "webp_bench needs cwebp and ImageMagick's convert (scripts/install-deps)\n");
    return 1;
  }
  char tmpl[] = "/tmp/tarn-webp-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::vector<tarn::UploadItem> items;
  std::fprintf(stderr, "writing the inputs into %s ...\n", dir.c_str());
  for (int i = 0; i < 10; ++i) {
    const fs::path photo = dir / fmt::format("photo{:02}.jpg", i);
    const fs::path cutout = dir / fmt::format("cutout{:02}.png", i);
    items.push_back({photo, fmt::format("bench/sku/{:02}.jpg", 2 * i + 1), "images", 0});
    items.push_back({cutout, fmt::format("bench/sku/{:02}.png", 2 * i + 2), "images", 0});
  }
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int i = 0; i < 10; ++i) {
      write_picture(items[2 * i].local_path, 4000, 3000, false, 100 + i, "-quality 92 -sampling-factor 2x2");
      write_picture(items[2 * i + 1].local_path, 2400, 1800, true, 200 + i, "");
    }
    std::fflush(nullptr);
    ::_exit(0);
  }
  int writer_status = 0;
  if (writer < 0 || ::waitpid(writer, &writer_status, 0) != writer || !WIFEXITED(writer_status) ||
      WEXITSTATUS(writer_status) != 0) {
    std::fprintf(stderr, "writing the inputs failed\n");
    return 1;
  }
  for (auto& item : items) item.size = fs::file_size(item.local_path);
  const long baseline_kib = own_peak_kib();

  // The two sides take turns picture by picture, so that both meet the same
  // load on a shared machine; each side's times are summed.
  double ours = 0, reference = 0;
  long cwebp_peak_kib = 0;
  std::size_t rewritten = 0;
  fs::create_directories(dir / "cwebp");
  for (int round = 0; round < rounds; ++round) {
    double ours_round = 0, reference_round = 0;
    for (const auto& item : items) {
      fs::remove_all(dir / "_webp");
      auto start = std::chrono::steady_clock::now();
      rewritten += tarn::convert_upload_images(nullptr, dir, {item}).rewritten;
      ours_round += seconds_since(start);

      const fs::path out = (dir / "cwebp" / item.local_path.filename()).replace_extension(".webp");
      start = std::chrono::steady_clock::now();
      if (!run_cwebp(item.local_path, out, cwebp_peak_kib)) {
        std::fprintf(stderr, "cwebp failed\n");
        return 1;
      }
      reference_round += seconds_since(start);
    }
    std::fprintf(stderr, "round %d: convert_upload_images %.2f s, cwebp %.2f s, ratio %.3f\n", round + 1, ours_round,
                 reference_round, ours_round / reference_round);
    ours += ours_round;
    reference += reference_round;
  }
  std::printf("%d rounds over %zu pictures (%zu conversions kept)\n", rounds, items.size(), rewritten);
  std::printf("convert_upload_images: %.2f s\n", ours);
  std::printf("cwebp -q 90, one after another: %.2f s\n", reference);
  std::printf("ratio: %.3f (goal: at most 1.1)\n", ours / reference);
  std::printf("peak memory: convert_upload_images %.0f MiB (this process, %.0f MiB before converting), cwebp %.0f MiB\n",
              own_peak_kib() / 1024.0, baseline_kib / 1024.0, cwebp_peak_kib / 1024.0);
  fs::remove_all(dir);
  return 0;
}
