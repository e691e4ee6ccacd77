#pragma once
// The download cache below the cache root, and the one routine through which
// every file enters it.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace tarn {

class AppHandle;

std::filesystem::path thumbs_dir();
std::filesystem::path images_dir();
std::filesystem::path models_dir();
std::filesystem::path textures_dir();
std::filesystem::path logos_dir();
std::filesystem::path collection_heroes_dir();

// Time limits of one download. There is no limit on the whole transfer
// (models may be large); a stalled one is ended instead.
struct DownloadLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // End the transfer when it moves less than one byte per second for this
  // long (whole seconds, at least one).
  std::chrono::seconds stall{std::chrono::seconds(30)};
};

// Streams `url` (a plain GET, no other header) into `target` through the
// side file `<target>.part`, resuming a side file left by an earlier attempt
// with a byte range. A 206 reply is appended only when its Content-Range
// starts exactly at the side file's size; any other range starts the file
// again from zero. The side file takes the target's name only when the whole
// body has arrived. With `events`, each chunk sends `download-progress`
// {"received", "sku": label, "total" (null when the reply states no length)}.
//
// Failures: the file system's text (folders, opening, renaming),
// "ağ hatası: {}" (no reply), "indirme başarısız ({})" (status outside 2xx;
// 416 also deletes the side file), "disk yazma hatası" (side file deleted),
// "indirme kesildi: {}" (body cut off; the side file stays for the next try).
Result<void> download_resumable(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits = {});

// The side file of a target: its full name with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& target);

}  // namespace tarn
