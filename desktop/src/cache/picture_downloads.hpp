#pragma once
// Pictures into the cache: product images through signed addresses, brand
// logos and collection heroes from the public buckets `brand-logos` and
// `collection-heroes`. Each answers from the cache without the network when
// the file is there.
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

class Dispatcher;

// `images/<brand>`.
std::filesystem::path brand_images_dir(const std::string& brand);
// `<sku in lower case>_v<version>_<index, two digits at least>.jpg`.
std::string image_file_name(const std::string& sku, const std::string& version, std::uint64_t index);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
// White space trimmed at both ends, then every leading "/" removed.
std::string normalize_storage_path(std::string_view path);
// Whether a normalised storage path stays inside its bucket: not absolute,
// no drive or network prefix, no ".." component.
bool is_safe_storage_path(std::string_view normalized);
// Each segment of a storage path percent-encoded for an address; "/" stays
// the separator, and plain names (letters, digits, "-", ".", "_", "~") are
// unchanged.
std::string encode_storage_path(std::string_view path);
// The public address of an object: "{base}/storage/v1/object/public/{bucket}/"
// and the encoded path.
std::string public_object_url(const BackendConfig& config, std::string_view bucket, std::string_view normalized);
// `<brand>-<hash, 16 hex digits>.<png|jpg|jpeg|webp|svg, else png>`.
std::string logo_file_name(const std::string& brand, const std::string& normalized);

// The whole `ensure_image`: the cached image's path.
Result<std::string> ensure_image(AppState& state, const std::string& brand, const std::string& sku,
                                 const std::string& version, std::int64_t index);
// The brand's logo in the cache (downloading it when missing). No log line.
Result<std::filesystem::path> fetch_brand_logo(AppState& state, const BackendConfig& config,
                                               const std::string& brand, std::string_view logo_path);
// The whole `ensure_brand_logo` and `ensure_collection_hero`: a path or none;
// failures are logged.
std::optional<std::string> ensure_brand_logo(AppState& state, const std::string& brand,
                                             const std::optional<std::string>& logo_url);
std::optional<std::string> ensure_collection_hero(AppState& state, const std::string& hero_image_path);

// ---- pauses after a refusal -------------------------------------------------------

// A picture that a background download (a synchronisation's thumbnails, a
// brand logo, a collection hero) fetched and the cache refused for good (a
// file not of its kind or not of the catalogue's size, a file or an address
// the storage refused with a 4xx status other than 401, 408 and 429, or an
// answer with an empty address; not a web page in its place, a cut, a lost
// connection nor a 5xx) is not fetched again before a pause: half an hour
// after the first refusal, doubling with each further one, up to a day.
// Remembered in memory per target file (so per brand and SKU for a
// thumbnail), for at most 4,096 targets (the pause nearest its end is let go
// first); a download that succeeds forgets it.
bool download_paused(AppState& state, const std::filesystem::path& target);
// Lets one target's pause go (a product whose row changed may now have the
// file).
void forget_download_pause(AppState& state, const std::filesystem::path& target);
// download_resumable without progress events, under the pause: while it
// runs, nothing is fetched and the text says until when.
Result<void> download_in_background(AppState& state, const std::string& url, const std::filesystem::path& target,
                                    std::string_view label);
// A product's thumbnail in the background, under the same pause: its signed
// address from the storage, then download_in_background. An address refused
// for good pauses the target as a refused file does.
Result<void> download_thumbnail_in_background(AppState& state, const BackendConfig& config, const Session& session,
                                              const std::string& sku, const std::filesystem::path& target);
// Forgets every pause, as a new start of the program would (tests).
void forget_download_pauses(AppState& state);

// ensure_image, ensure_brand_logo, ensure_collection_hero.
void register_picture_download_commands(Dispatcher& dispatcher);

}  // namespace tarn
