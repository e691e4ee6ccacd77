/*
 * Answers plug-in pictures and video thumbnails as paths in the local cache, downloading one only
 * when no usable file is there, and opens videos in the browser. Both picture functions work
 * inside a lambda that returns a Result, so each refusal or failed download in it reaches a single
 * log line and becomes none. Paths and video ids are checked before they become part of a URL or
 * file name.
 */
#include "plugins/media.hpp"

#include "backend/backend.hpp"
#include "cache/cache.hpp"
#include "cache/picture_downloads.hpp"
#include "platform/opener.hpp"
#include "plugins/package_format.hpp"
#include "plugins/video_links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tarn {

namespace {

// Lower case only, because the extension is lower-cased before the comparison.
constexpr std::array<std::string_view, 5> kMediaExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

std::string local_path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace

fs::path plugin_media_dir() { return cache_root() / "plugin-media"; }

std::string plugin_media_file_name(std::string_view normalized) {
  // Hashing makes one flat file name out of a path with folders. Padding keeps the hash at 16
  // digits, and the extension stays readable: "icons/A.PNG" ends in ".png".
  return fmt::format("{:016x}.{}", fnv1a64(normalized), lower_extension(normalized));
}

std::optional<std::string> plugin_media(AppState& state, const std::string& path) {
  // Comes before the cache lookup, so without a backend configuration even a picture already
  // downloaded is answered with none.
  auto config = require_backend_config(state);
  if (!config) return std::nullopt;
  auto local = [&]() -> Result<fs::path> {
    const std::string normalized = normalize_storage_path(path);
    // Tests the normalised form, since that is the text the file name and the URL are built from.
    if (!is_safe_relative_path(normalized)) return fail("görsel yolu reddedildi");
    const std::string ext = lower_extension(normalized);
    if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) == kMediaExtensions.end())
      return fail("desteklenmeyen görsel türü");
    const fs::path target = plugin_media_dir() / plugin_media_file_name(normalized);
    if (cache_file_usable(target)) return target;
    // Each segment is percent-encoded, so that a stored name holding a blank,
    // "?", "#" or "%" reaches that very object.
    if (auto got = download_resumable(public_object_url(*config, "plugin-media", normalized), target, nullptr, normalized);
        !got)
      return fail(got.error());
    return target;
  }();
  if (!local) {
    log_error(fmt::format("eklenti görseli indirilemedi ({}): {}", path, local.error()));
    return std::nullopt;
  }
  return local_path_text(*local);
}

std::optional<std::string> plugin_video_thumb(const std::string& video_id) {
  auto local = [&]() -> Result<fs::path> {
    if (!is_video_id(video_id)) return fail("video kimliği geçersiz");
    const fs::path target = plugin_media_dir() / fmt::format("yt-{}.jpg", video_id);
    if (cache_file_usable(target)) return target;
    // Tries the larger picture first; YouTube does not have it for every video. Both variants are
    // stored under the same name, so later calls find whichever one arrived.
    for (std::string_view variant : {"maxresdefault", "hqdefault"}) {
      if (download_resumable(video_thumb_url(video_id, variant), target, nullptr, video_id)) return target;
      // A part left by a cut-off variant must not be continued by the next one.
      std::error_code ec;
      // Errors are ignored, as there may be no such part.
      fs::remove(part_path(target), ec);
      fs::remove(part_origin_path(target), ec);
    }
    return fail("video kapak görseli indirilemedi");
  }();
  if (!local) {
    log_error(fmt::format("video kapağı indirilemedi ({}): {}", video_id, local.error()));
    return std::nullopt;
  }
  return local_path_text(*local);
}

Result<void> open_plugin_video(const std::string& video_id) {
  if (!is_video_id(video_id)) return fail("video kimliği geçersiz");
  if (auto opened = open_url(video_watch_url(video_id)); !opened)
    return fail(fmt::format("tarayıcı açılamadı: {}", opened.error()));
  return {};
}

}  // namespace tarn
