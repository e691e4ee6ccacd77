#pragma once
// Pictures of the plug-in pages: icons and screenshots from the public
// bucket `plugin-media` and video thumbnails, each downloaded once into the
// cache root's `plugin-media` folder and answered as a local path.
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The cache root's `plugin-media` folder.
fs::path plugin_media_dir();

// The cached file's name for a normalised media path: the 64-bit FNV-1a of
// its bytes as 16 hex digits, ".", the lower-cased extension.
std::string plugin_media_file_name(std::string_view normalized);

// The whole `plugins_media` and `plugins_video_thumb`: the local file's path,
// or none (failures are logged).
std::optional<std::string> plugin_media(AppState& state, const std::string& path);
std::optional<std::string> plugin_video_thumb(const std::string& video_id);

// The whole `plugins_open_video`.
Result<void> open_plugin_video(const std::string& video_id);

}  // namespace tarn
