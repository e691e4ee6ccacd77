/*
 * Decides which local file a requested path may reach and how the answer declares it. resolve
 * turns the request into a canonical path and returns it only when it lies below a fixed root or
 * the current cache folder. The mutex lets the cache folder be changed while other threads resolve
 * paths. The free functions decode URL text and choose the media type and policy.
 */
#include "platform/asset_scope.hpp"

#include "core/paths.hpp"
#include "platform/asset_pack.hpp"
#include "core/unicode_text.hpp"

#include <cctype>

namespace tarn {

namespace fs = std::filesystem;

AssetScope::AssetScope() {
  for (const fs::path& base : {local_app_data_dir(), roaming_app_data_dir()}) {
    // An empty base is skipped because joining to it would give a relative root.
    if (!base.empty()) roots_.push_back(base / "Brivanelle" / "RezuzAvuzira");
  }
}

void AssetScope::follow_cache_root(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  cache_root_ = dir;
}

namespace {
bool is_below(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so /data/cache2/a is not below /data/cache: "cache2" differs
  // from "cache".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}
}  // namespace

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Working on a copy keeps the file system calls below outside the lock.
  std::vector<fs::path> roots;
  {
    std::lock_guard lock(mutex_);
    roots = roots_;
    if (cache_root_) roots.push_back(*cache_root_);
  }
  for (const auto& root : roots) {
    fs::path real_root = fs::weakly_canonical(root, ec);
    if (ec) continue;
    if (is_below(real, real_root)) return real;
  }
  return std::nullopt;
}

std::string asset_media_type(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : ascii_lower(name.substr(dot + 1));
  if (ext == "html" || ext == "htm" || ext == "xhtml" || ext == "xml" || ext == "js" || ext == "mjs")
    return "text/plain; charset=utf-8";
  return std::string(mime_for(name));
}

std::string asset_security_policy(std::string_view page_policy) { return std::string(page_policy) + "; sandbox"; }

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two hex digits must follow: "%2F" gives 2 * 16 + 15 = 47, a slash, while a final "%2" is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tarn
