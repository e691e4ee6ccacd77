/*
 * Converts the pictures among a list of upload items to WebP before they are sent, and keeps an
 * original wherever that fails or saves nothing. convert_upload_images first gathers the distinct
 * source files, converts each once into a "_webp" folder, and then points the items at the
 * results. Conversion errors are logged, not returned, so they do not stop an upload.
 */
#include "admin/webp_convert.hpp"

#include "core/app_handle.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "exports/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

namespace tarn {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> size_of(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

bool is_picture_item(const UploadItem& item) { return item.bucket == "images" || item.bucket == "thumbs"; }

// "{:03}-{stem}.webp"; "img" for a stem that is missing or not text.
std::string webp_name(std::size_t position, const fs::path& source) {
  // The position keeps names apart: x.png and x.jpg at 0 and 1 become 000-x.webp and 001-x.webp.
  std::string stem = source.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "img";
  return fmt::format("{:03}-{}.webp", position, stem);
}

std::string with_webp_extension(const std::string& key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/photo" stays as it is, while
  // "v1/photo.jpg" becomes "v1/photo.webp".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return key;
  return key.substr(0, dot) + ".webp";
}

void send_progress(AppHandle* handle, std::size_t done, std::size_t total) {
  if (!handle) return;
  OJson payload = OJson::object();
  payload["done"] = done;
  payload["phase"] = "convert";
  payload["total"] = total;
  (void)emit_event(*handle, "admin-upload-progress", payload);
}

}  // namespace

Result<void> convert_image_to_webp(const fs::path& source, const fs::path& target) {
  auto image = decode_image_file(source);
  if (!image) return fail(fmt::format("görsel okunamadı: {}", image.error()));
  auto webp = encode_webp(*image);
  if (!webp) return fail(webp.error());
  std::error_code ec;
  // With no parent path `ec` keeps its initial success, so the test below passes.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(system_error_text(ec));
  return write_file_atomic(target, *webp);
}

ConvertedUploads convert_upload_images(AppHandle* handle, const fs::path& extraction_dir, std::vector<UploadItem> items) {
  const fs::path webp_dir = extraction_dir / "_webp";
  std::vector<fs::path> sources;
  for (const auto& item : items) {
    if (!is_picture_item(item) || ascii_lower(item.key).ends_with(".webp")) continue;
    // Several items may share one file, for instance a picture and its thumbnail; it is converted
    // once.
    if (std::find(sources.begin(), sources.end(), item.local_path) == sources.end()) sources.push_back(item.local_path);
  }

  std::map<fs::path, std::pair<fs::path, std::uint64_t>> converted;  // source -> WebP file and size
  for (std::size_t n = 0; n < sources.size(); ++n) {
    // Sent before the work, so `done` counts the files finished: 0, 1, 2 for three sources.
    send_progress(handle, n, sources.size());
    const fs::path& source = sources[n];
    const fs::path target = webp_dir / webp_name(n, source);
    if (auto done = convert_image_to_webp(source, target); !done) {
      log_error(fmt::format("webp'ye çevrilemedi, özgün dosya yüklenecek ({}): {}", source.string(), done.error()));
      continue;
    }
    const auto source_size = size_of(source);
    const auto webp_size = size_of(target);
    if (!source_size || !webp_size) continue;  // keeps the source; the WebP file stays with the folder
    // Strictly smaller: on equal sizes the original stays.
    if (*webp_size < *source_size) {
      converted.emplace(source, std::make_pair(target, *webp_size));
    } else {
      log_info(fmt::format("webp çıktısı kaynaktan büyük, özgün dosya korunuyor ({})", source.string()));
      std::error_code ignored;
      fs::remove(target, ignored);
    }
  }

  ConvertedUploads out;
  for (auto& item : items) {
    if (!is_picture_item(item)) continue;
    auto hit = converted.find(item.local_path);
    if (hit == converted.end()) continue;
    // Path, size and key change together; the uploader would otherwise get a size or an extension
    // that does not fit the file.
    item.local_path = hit->second.first;
    item.size = hit->second.second;
    item.key = with_webp_extension(item.key);
    // Counts items, not files, so one shared source can add two.
    ++out.rewritten;
  }
  out.items = std::move(items);
  return out;
}

}  // namespace tarn
