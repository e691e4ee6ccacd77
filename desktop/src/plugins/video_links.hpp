#pragma once
// The video service of the plug-in pages: its host names in one place (the
// watch page, the thumbnail images, and every host whose links name a video
// of the service), the video id rule, and the addresses built from an id.
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The site whose /watch page plays a video.
inline constexpr std::string_view kVideoWatchHost = "www.youtube.com";
// The host of the thumbnail images (/vi/<id>/<variant>.jpg).
inline constexpr std::string_view kVideoThumbHost = "i.ytimg.com";
// The domains whose links name a video of the service (after the prefixes
// "www.", "m." and "music." are taken off): the main site, its
// privacy-enhanced embedding domain and the short-link domain.
inline constexpr std::string_view kVideoSiteDomain = "youtube.com";
inline constexpr std::string_view kVideoEmbedDomain = "youtube-nocookie.com";
inline constexpr std::string_view kVideoShortDomain = "youtu.be";

// In the local test mode only, this variable may point the thumbnail
// downloads at a stand-in ("http://127.0.0.1:PORT").
inline constexpr const char* kVideoThumbBaseVariable = "TARN_VIDEO_THUMB_BASE";

// Exactly 11 characters, each an ASCII letter, digit, "-" or "_".
bool is_video_id(std::string_view text);

// The video id a link names, or none. The link is trimmed; a leading
// "https://" or "http://" (lower case) is taken off; the host (up to the
// first "/") is lowered and loses its leading "www.", then "m.", then
// "music." prefixes, and must then be one of the three domains above. A
// short link names the id as its first path piece (up to "?", "#" or "/");
// on the other two domains the page "watch" takes the first "v=" part of
// its "&"-separated query, and the pages "shorts/", "embed/", "live/" and
// "v/" the piece that follows (up to "/" or "#"). The candidate must pass
// `is_video_id`.
std::optional<std::string> youtube_id(std::string_view link);

// "https://www.youtube.com/watch?v=<id>".
std::string video_watch_url(std::string_view id);
// "<base>/vi/<id>/<variant>.jpg" with the thumbnail host as base (or the
// stand-in's, see kVideoThumbBaseVariable).
std::string video_thumb_url(std::string_view id, std::string_view variant);

}  // namespace tarn
