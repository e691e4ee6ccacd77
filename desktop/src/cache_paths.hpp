#pragma once
// The cache paths of variant models (Part 3.107) and of texture folders
// (Part 3.110) that sending to 3ds Max names in its jobs.
//
// SEAM(models/textures): these belong with `ensure_model` and
// `ensure_textures` (the models, textures and cache issue), which are not
// built yet. They are written here, with the Parts' names and meanings, so
// that `send_to_max` finds the same files those commands will write. When
// that work lands it should take these over (delete this pair and keep one
// definition); a second definition fails the link loudly rather than drifting.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// `models/<brand>/variant_<variantId>_v<version>.max`, or
// `variant_<variantId>_<renderer>_v<version>.max` with a renderer key.
std::filesystem::path variant_model_path(std::string_view brand, std::string_view variant_id,
                                         const std::optional<std::string>& renderer, std::string_view version);

// `textures/<brand>/<sku in lower case (A-Z only)>` in the cache root.
std::filesystem::path product_textures_dir(std::string_view brand, std::string_view sku);
// `textures/<brand>/variants/<variantId>` in the cache root (without the
// texture-set folder below it).
std::filesystem::path variant_textures_dir(std::string_view brand, std::string_view variant_id);

}  // namespace tarn
