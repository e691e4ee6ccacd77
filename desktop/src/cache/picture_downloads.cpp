#include "cache/picture_downloads.hpp"

#include "backend/backend.hpp"
#include "cache/cache.hpp"
#include "cache/file_check.hpp"
#include "backend/file_url.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "accounts/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace tarn {

namespace {

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

OJson optional_text_json(const std::optional<std::string>& path) { return path ? OJson(*path) : OJson(nullptr); }

}  // namespace

std::string encode_storage_path(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

std::string public_object_url(const BackendConfig& config, std::string_view bucket, std::string_view normalized) {
  return fmt::format("{}/storage/v1/object/public/{}/{}", config.supabase_url, bucket, encode_storage_path(normalized));
}

// ---- pauses after a refusal -------------------------------------------------------

namespace {

using PauseClock = std::chrono::steady_clock;
using Pauses = std::map<std::string, DownloadPause>;

constexpr auto kFirstPause = std::chrono::minutes(30);
constexpr auto kLongestPause = std::chrono::hours(24);
constexpr std::size_t kMostPauses = 4096;

std::string pause_key(const fs::path& target) { return target.lexically_normal().string(); }

// Whether the storage's status refuses what was asked for good: a 4xx, but
// not 401 (a session to renew), 408 (a time-out) nor 429 (too many
// requests), which pass. A lost connection (no status) and a 5xx are not.
bool status_refused_for_good(int status) {
  return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// Whether a failed download's text says that the file itself was refused:
// not a file of its kind, not of the catalogue's size, or refused by the
// storage. A web page in its place and a cut are the network's doing; the
// next synchronisation tries again.
bool refused_for_good(std::string_view error) {
  for (auto v : {FileVerdict::wrong_kind, FileVerdict::too_small, FileVerdict::too_large})
    if (error == refused_download_text(v)) return true;
  constexpr std::string_view failed = "indirme başarısız (";
  if (!error.starts_with(failed) || error.size() < failed.size() + 3) return false;
  int status = 0;
  for (char c : error.substr(failed.size(), 3)) {
    if (c < '0' || c > '9') return false;
    status = status * 10 + (c - '0');
  }
  return status_refused_for_good(status);
}

void note_refusal(AppState& state, const fs::path& target) {
  state.download_pauses.with([&](Pauses& pauses) {
    const auto now = PauseClock::now();
    auto it = pauses.find(pause_key(target));
    if (it == pauses.end()) {
      if (pauses.size() >= kMostPauses) {
        auto nearest = std::min_element(pauses.begin(), pauses.end(),
                                        [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
        pauses.erase(nearest);
      }
      pauses.emplace(pause_key(target), DownloadPause{now + kFirstPause, kFirstPause});
      return;
    }
    const auto step = std::min<PauseClock::duration>(it->second.step * 2, kLongestPause);
    it->second = DownloadPause{now + step, step};
  });
}

void forget_refusal(AppState& state, const fs::path& target) {
  state.download_pauses.with([&](Pauses& pauses) { pauses.erase(pause_key(target)); });
}

std::optional<PauseClock::duration> pause_left(AppState& state, const fs::path& target) {
  return state.download_pauses.with([&](const Pauses& pauses) -> std::optional<PauseClock::duration> {
    auto it = pauses.find(pause_key(target));
    if (it == pauses.end()) return std::nullopt;
    const auto now = PauseClock::now();
    if (it->second.until <= now) return std::nullopt;
    return it->second.until - now;
  });
}

std::string paused_text(PauseClock::duration left) {
  const auto minutes = std::chrono::ceil<std::chrono::minutes>(left).count();
  return fmt::format("indirme bekletiliyor: dosya daha önce reddedildi, {} dakika sonra yeniden denenecek", minutes);
}

}  // namespace

bool download_paused(AppState& state, const fs::path& target) { return pause_left(state, target).has_value(); }

void forget_download_pause(AppState& state, const fs::path& target) { forget_refusal(state, target); }

Result<void> download_in_background(AppState& state, const std::string& url, const fs::path& target,
                                    std::string_view label) {
  if (auto left = pause_left(state, target)) return fail(paused_text(*left));
  auto got = download_resumable(url, target, nullptr, label);
  if (got) {
    forget_refusal(state, target);
  } else if (refused_for_good(got.error())) {
    note_refusal(state, target);
  }
  return got;
}

Result<void> download_thumbnail_in_background(AppState& state, const BackendConfig& config, const Session& session,
                                              const std::string& sku, const fs::path& target) {
  if (auto left = pause_left(state, target)) return fail(paused_text(*left));
  int refused_status = 0;
  auto url = request_image_url(config, session, sku, "thumb", 0, &refused_status);
  if (!url) {
    if (status_refused_for_good(refused_status)) note_refusal(state, target);
    return fail(url.error());
  }
  if (trim_whitespace(*url).empty()) {
    note_refusal(state, target);
    return fail("indirme linki alınamadı (boş adres)");
  }
  return download_in_background(state, *url, target, sku);
}

void forget_download_pauses(AppState& state) { state.download_pauses.set({}); }

// ---- product images -------------------------------------------------------------

fs::path brand_images_dir(const std::string& brand) { return images_dir() / brand; }

std::string image_file_name(const std::string& sku, const std::string& version, std::uint64_t index) {
  return fmt::format("{}_v{}_{:02}.jpg", unicode_lower(sku), version, index);
}

Result<std::string> ensure_image(AppState& state, const std::string& brand, const std::string& sku,
                                 const std::string& version, std::int64_t index) {
  const bool version_ok = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (!version_ok) return fail("geçersiz görsel sürümü");
  if (index < 0) return fail("geçersiz görsel sırası");
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  if (!is_safe_name_part(sku) || sku.empty()) return fail(fmt::format("geçersiz SKU: {}", debug_quote(sku)));
  const fs::path target = brand_images_dir(brand) / image_file_name(sku, version, static_cast<std::uint64_t>(index));
  if (cache_file_usable(target)) return path_text(target);
  auto signed_in = require_signed_in(state);
  if (!signed_in) return fail(signed_in.error());
  auto url = request_image_url(signed_in->config, signed_in->session, sku, "image", static_cast<std::uint64_t>(index));
  if (!url) return fail(url.error());
  if (auto r = download_resumable(*url, target, nullptr, sku); !r) return fail(r.error());
  return path_text(target);
}

// ---- storage paths of the public buckets ----------------------------------------

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string normalize_storage_path(std::string_view path) {
  std::string out = trim_whitespace(path);
  std::size_t n = 0;
  while (n < out.size() && out[n] == '/') ++n;
  return out.substr(n);
}

bool is_safe_storage_path(std::string_view p) {
  if (p.empty()) return true;
  if (p.front() == '/' || p.front() == '\\') return false;  // a root or a network prefix
  const auto first_sep = p.find_first_of("/\\");
  if (p.substr(0, first_sep).find(':') != std::string_view::npos) return false;  // a drive
  std::size_t start = 0;
  while (true) {
    const auto sep = p.find_first_of("/\\", start);
    if (p.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start) == "..") return false;
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

std::string logo_file_name(const std::string& brand, const std::string& normalized) {
  std::string ext = "png";
  std::string_view last = normalized;
  if (auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) {
    std::string given = ascii_lower(last.substr(dot + 1));
    if (given == "png" || given == "jpg" || given == "jpeg" || given == "webp" || given == "svg") ext = given;
  }
  return fmt::format("{}-{:016x}.{}", brand, fnv1a64(normalized), ext);
}

// ---- brand logos ---------------------------------------------------------------------

Result<fs::path> fetch_brand_logo(AppState& state, const BackendConfig& config, const std::string& brand,
                                  std::string_view logo_path) {
  const std::string normalized = normalize_storage_path(logo_path);
  if (normalized.empty()) return fail("markanın logosu tanımlı değil");
  if (!is_safe_storage_path(normalized)) return fail("logo yolu reddedildi");
  // The brand key names the file: a slug or an id, never a path.
  if (!is_safe_path_component(brand)) return fail(fmt::format("geçersiz marka adı: {}", debug_quote(brand)));
  const fs::path target = logos_dir() / logo_file_name(brand, normalized);
  if (cache_file_usable(target)) return target;
  if (auto r = download_in_background(state, public_object_url(config, "brand-logos", normalized), target, brand); !r)
    return fail(r.error());
  return target;
}

std::optional<std::string> ensure_brand_logo(AppState& state, const std::string& brand,
                                             const std::optional<std::string>& logo_url) {
  std::optional<std::string> candidate;
  if (logo_url && !trim_whitespace(*logo_url).empty()) {
    candidate = *logo_url;
  } else {
    candidate = state.brands.with([&](const std::vector<Brand>& brands) -> std::optional<std::string> {
      for (const auto& b : brands)
        if (b.slug == brand) return b.logo_url;
      return std::nullopt;
    });
  }
  if (!candidate || trim_whitespace(*candidate).empty()) return std::nullopt;
  if (!state.backend) return std::nullopt;
  auto path = fetch_brand_logo(state, *state.backend, brand, *candidate);
  if (!path) {
    log_error(fmt::format("marka logosu indirilemedi ({}): {}", brand, path.error()));
    return std::nullopt;
  }
  return path_text(*path);
}

// ---- collection heroes ---------------------------------------------------------------

std::optional<std::string> ensure_collection_hero(AppState& state, const std::string& hero_image_path) {
  if (!state.backend) return std::nullopt;
  auto result = [&]() -> Result<fs::path> {
    const std::string normalized = normalize_storage_path(hero_image_path);
    if (normalized.empty()) return fail("koleksiyonun hero görseli tanımlı değil");
    if (!is_safe_storage_path(normalized)) return fail("hero görsel yolu reddedildi");
    const auto slash = normalized.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
    if (!is_safe_path_component(name)) return fail("geçersiz hero yolu");
    const fs::path target = collection_heroes_dir() / name;
    if (cache_file_usable(target)) return target;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(system_error_text(ec));
    if (auto r = download_in_background(state, public_object_url(*state.backend, "collection-heroes", normalized),
                                        target, name);
        !r)
      return fail(r.error());
    return target;
  }();
  if (!result) {
    log_error(fmt::format("koleksiyon hero görseli indirilemedi ({}): {}", hero_image_path, result.error()));
    return std::nullopt;
  }
  return path_text(*result);
}

// ---- commands ----------------------------------------------------------------------

void register_picture_download_commands(Dispatcher& d) {
  d.attach("ensure_image", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto path = ensure_image(ctx.state, args.text("brand"), args.text("sku"), args.text("version"), args.integer("index"));
    if (!path) return fail(path.error());
    return OJson(*path);
  });
  d.attach("ensure_brand_logo", [](CallContext& ctx, const Args& args) -> CommandResult {
    return optional_text_json(ensure_brand_logo(ctx.state, args.text("brand"), args.opt_text("logoUrl")));
  });
  d.attach("ensure_collection_hero", [](CallContext& ctx, const Args& args) -> CommandResult {
    return optional_text_json(ensure_collection_hero(ctx.state, args.text("heroImagePath")));
  });
}

}  // namespace tarn
