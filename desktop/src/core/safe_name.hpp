#pragma once
// Names from outside (brand slugs, SKUs, versions, ids) that become part of a
// file or folder name must stay one plain path component.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tarn {

// True when `name` can be joined to a folder without leaving it: not empty,
// not "." or "..", and free of path separators ('/' and '\\') and control
// characters (NUL included).
// True when `part` may stand inside a file name built of several parts
// (such as the version in "<sku>_v<version>.max"): free of path separators
// and control characters; it may be empty.
inline bool is_safe_name_part(std::string_view part) {
  for (char c : part) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

inline bool is_safe_path_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && is_safe_name_part(name);
}

// The longest slug a brand is given.
inline constexpr std::size_t kMaxBrandSlugBytes = 64;

// A brand's short name (slug): 2 to 64 characters, each a–z, 0–9 or '-'.
inline bool is_brand_slug(std::string_view slug) {
  if (slug.size() < 2 || slug.size() > kMaxBrandSlugBytes) return false;
  return std::all_of(slug.begin(), slug.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Whether `name` may be the slug of a brand whose local files are looked
// for: one plain path component no longer than a slug. Looser than
// is_brand_slug in its characters, since the brand list holds the slugs the
// backend gives.
inline bool may_be_brand_slug(std::string_view name) {
  return name.size() <= kMaxBrandSlugBytes && is_safe_path_component(name);
}

}  // namespace tarn
