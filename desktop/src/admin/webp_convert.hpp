#pragma once
// Product and collection pictures are stored as WebP whenever WebP makes the
// file smaller: the conversion of one picture, and the conversion step of a
// product import that points the upload plan at the WebP files.
#include "backend/storage.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace tarn {

class AppHandle;

// Decodes the source (PNG, JPEG or WebP, by content) and writes it to the
// target as a lossy WebP at quality 90, through a temporary file and a
// rename; missing folders above the target are made. "görsel okunamadı: {}"
// with the decoder's text, the encoder's refusal (wider or taller than
// 16,383 pixels), or the file system's text.
Result<void> convert_image_to_webp(const std::filesystem::path& source, const std::filesystem::path& target);

struct ConvertedUploads {
  std::vector<UploadItem> items;  // the same items, converted pictures pointing at their WebP files
  std::size_t rewritten = 0;      // items switched to a WebP file (a picture used twice counts twice)
};

// Converts every picture of the plan (items of the buckets "images" and
// "thumbs" whose object path does not end in ".webp") once, into the `_webp`
// folder of the extraction folder, sending `admin-upload-progress` {"done",
// "phase": "convert", "total"} through `handle` (may be null) before each.
// A conversion that fails or gives a larger file leaves its items on the
// source file, with a log line. Never fails.
ConvertedUploads convert_upload_images(AppHandle* handle, const std::filesystem::path& extraction_dir,
                                       std::vector<UploadItem> items);

}  // namespace tarn
