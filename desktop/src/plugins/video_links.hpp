#pragma once
// The video service of the plug-in pages: its host names in one place (the
// watch page, the thumbnail images, and every host whose links name a video
// of the service), the video id rule, and the addresses built from an id.
#include <array>
#include <string>
#include <string_view>

namespace tarn {

// The site whose /watch page plays a video.
inline constexpr std::string_view kVideoWatchHost = "www.youtube.com";
// The host of the thumbnail images (/vi/<id>/<variant>.jpg).
inline constexpr std::string_view kVideoThumbHost = "i.ytimg.com";
// Every host whose links name a video of the service.
inline constexpr std::array<std::string_view, 5> kVideoLinkHosts = {"youtube.com", "www.youtube.com", "m.youtube.com",
                                                                    "youtu.be", "www.youtu.be"};

// In the local test mode only, this variable may point the thumbnail
// downloads at a stand-in ("http://127.0.0.1:PORT").
inline constexpr const char* kVideoThumbBaseVariable = "TARN_VIDEO_THUMB_BASE";

// Exactly 11 characters, each an ASCII letter, digit, "-" or "_".
bool is_video_id(std::string_view text);

// "https://www.youtube.com/watch?v=<id>".
std::string video_watch_url(std::string_view id);
// "<base>/vi/<id>/<variant>.jpg" with the thumbnail host as base (or the
// stand-in's, see kVideoThumbBaseVariable).
std::string video_thumb_url(std::string_view id, std::string_view variant);

}  // namespace tarn
