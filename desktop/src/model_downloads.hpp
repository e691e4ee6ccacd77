#pragma once
// The file-name helpers and product lookups that the model and texture
// downloads (Parts 3.107, 3.110, 4.108) share with the sending commands.
//
// SEAM(models/textures): the downloads themselves (`ensure_model`,
// `ensure_sketchup_model`, `ensure_textures`) belong to the models, textures
// and cache work, which is building this same module. Only the helpers that
// sending needs are here, declared exactly as that work declares them, so
// that its fuller module replaces this one when the two meet.
#include "catalog.hpp"
#include "lib/app_state.hpp"
#include "lib/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

// `models/<brand>/variant_<id>[_<renderer>]_v<version>.max` and
// `models/<brand>/<sku>[_<renderer>]_v<version>.max`.
std::filesystem::path variant_model_path(const std::string& brand, const std::string& variant_id,
                                         const std::optional<std::string>& renderer, const std::string& version);
std::filesystem::path product_model_path(const std::string& brand, const std::string& sku,
                                         const std::optional<std::string>& renderer, const std::string& version);

// ---- SketchUp -------------------------------------------------------------------

struct ProductAndVariant {
  LocalProduct product;
  std::optional<ProductVariant> variant;
};
// The local product and, with an id, its active variant: "Varyant kimliği
// geçersiz", the product lookup's text, or "Varyant güncel katalogda
// kullanılamıyor".
Result<ProductAndVariant> find_product_variant(const std::string& brand, const std::string& sku,
                                               const std::optional<std::string>& variant_id);

struct SketchupChoice {
  HostModel model;
  bool own = false;  // the variant's own model
};
// The variant's "sketchup" model, else the product's; none when neither has one.
std::optional<SketchupChoice> choose_sketchup_model(const Product& product, const ProductVariant* variant);
// `models/<brand>/<sku>_sketchup_v<version>.skp`, or with a variant id
// `models/<brand>/variant_<id>_sketchup_v<version>.skp`.
std::filesystem::path sketchup_model_path(const std::string& brand, const std::string& sku,
                                          const std::optional<std::string>& variant_id, const std::string& version);

// ---- textures ---------------------------------------------------------------------

// `textures/<brand>/<sku in ASCII lower case>` and `textures/<brand>/variants/<id>`.
std::filesystem::path product_textures_dir(const std::string& brand, const std::string& sku);
std::filesystem::path variant_textures_dir(const std::string& brand, const std::string& variant_id);

}  // namespace tarn
