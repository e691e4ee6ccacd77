#include "plugins/video_links.hpp"

#include "core/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tarn {

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string video_watch_url(std::string_view id) { return fmt::format("https://{}/watch?v={}", kVideoWatchHost, id); }

std::string video_thumb_url(std::string_view id, std::string_view variant) {
  std::string base = fmt::format("https://{}", kVideoThumbHost);
  if (is_local_test()) {
    // Only a loopback stand-in may take the thumbnail host's place.
    const char* override_base = std::getenv(kVideoThumbBaseVariable);
    if (override_base && std::string_view(override_base).starts_with("http://127.0.0.1:")) base = override_base;
  }
  return fmt::format("{}/vi/{}/{}.jpg", base, id, variant);
}

}  // namespace tarn
