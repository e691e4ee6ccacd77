/*
 * Puts together the paths of variant model files and of texture folders by joining names; nothing
 * here looks whether they exist on disk.
 */
#include "cache_paths.hpp"

#include "cache.hpp"
#include "catalog.hpp"

#include <fmt/format.h>

namespace tarn {

std::filesystem::path variant_model_path(std::string_view brand, std::string_view variant_id,
                                         const std::optional<std::string>& renderer, std::string_view version) {
  std::string name = renderer ? fmt::format("variant_{}_{}_v{}.max", variant_id, *renderer, version)
                              : fmt::format("variant_{}_v{}.max", variant_id, version);
  return brand_models_dir(brand) / name;
}

std::filesystem::path product_textures_dir(std::string_view brand, std::string_view sku) {
  std::string lower(sku);
  // Changes A to Z only, so "AB-Ç1" becomes "ab-Ç1": the bytes of a multi-byte UTF-8 letter lie
  // above 0x7F and pass through as they are.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return textures_dir() / std::string(brand) / lower;
}

std::filesystem::path variant_textures_dir(std::string_view brand, std::string_view variant_id) {
  return textures_dir() / std::string(brand) / "variants" / std::string(variant_id);
}

}  // namespace tarn
