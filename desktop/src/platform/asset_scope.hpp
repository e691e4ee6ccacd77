#pragma once
// Which local files the page may load through the asset scheme: everything
// below the data root (both application-data folders) and below the cache
// folders added at run time. The scope only grows during a run.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class AssetScope {
 public:
  // The built-in scope: Brivanelle/RezuzAvuzira in the local and the roaming
  // application-data folders.
  AssetScope();
  void allow(const std::filesystem::path& dir);
  // The canonical path of `requested` when it exists, is a regular file and
  // lies below an allowed folder (links are resolved first).
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

// Percent-decoding of a URL path segment; empty on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tarn
