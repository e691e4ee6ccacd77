#pragma once
// Which local files the page may load through the asset scheme: everything
// below the data root (both application-data folders) and below the current
// cache folder. A cache folder the user left is no longer served.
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
  // The cache folder chosen at run time; it replaces the one set before.
  void follow_cache_root(const std::filesystem::path& dir);
  // The canonical path of `requested` when it exists, is a regular file and
  // lies below an allowed folder (links are resolved first).
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
  std::optional<std::filesystem::path> cache_root_;
};

// How an asset answer declares a file: the media type for its name, except
// that documents and scripts (.html, .svg's neighbours .xml/.xhtml, .js) are
// plain text, so nothing from the cache runs as the page's own content.
std::string asset_media_type(std::string_view name);
// The answer headers' policy for a local file: the page's policy, sandboxed
// (an SVG or any document opened from the cache runs no script).
std::string asset_security_policy(std::string_view page_policy);

// Percent-decoding of a URL path segment; empty on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tarn
