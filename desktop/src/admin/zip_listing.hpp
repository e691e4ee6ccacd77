#pragma once
// The 3ds Max models of a product package, listed from the ZIP's directory
// without extracting anything, so that the upload window can give each a
// renderer before the import. A listed `file` is the relative path the
// extraction writes (both go through `enclosed_entry_name`), so the form's
// `models` keys match the extracted files.
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

struct ZipModelEntry {
  std::string file;                      // path inside the package, "/" between components
  std::uint64_t size = 0;                // uncompressed size as the directory records it
  std::optional<std::string> suggested;  // "corona", "vray" or none, from the file name alone
};

// The ".max" entries in directory order. Fails with "ZIP açılamadı: {}" or
// "ZIP okunamadı (bozuk olabilir): {}", the latter also for an entry the
// reader cannot open (an encrypted one, say): no partial list. Every text is
// one Turkish sentence the screen shows as it is.
Result<std::vector<ZipModelEntry>> list_zip_max_files(const std::filesystem::path& zip_path);

// [{"file", "size", "suggested"}, ...]
OJson zip_model_entries_json(const std::vector<ZipModelEntry>& entries);

class Dispatcher;
// admin_zip_max_files.
void register_zip_listing_commands(Dispatcher& dispatcher);

}  // namespace tarn
