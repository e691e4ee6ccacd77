#include "model_downloads.hpp"

#include "backend.hpp"
#include "cache.hpp"

#include <fmt/format.h>

namespace tarn {

namespace fs = std::filesystem;

fs::path variant_model_path(const std::string& brand, const std::string& variant_id,
                            const std::optional<std::string>& renderer, const std::string& version) {
  const std::string name = renderer ? fmt::format("variant_{}_{}_v{}.max", variant_id, *renderer, version)
                                    : fmt::format("variant_{}_v{}.max", variant_id, version);
  return brand_models_dir(brand) / name;
}

fs::path product_model_path(const std::string& brand, const std::string& sku,
                            const std::optional<std::string>& renderer, const std::string& version) {
  return brand_models_dir(brand) / product_model_file_name(sku, renderer, version);
}

Result<ProductAndVariant> find_product_variant(const std::string& brand, const std::string& sku,
                                               const std::optional<std::string>& variant_id) {
  if (variant_id && !is_uuid(*variant_id)) return fail("Varyant kimliği geçersiz");
  auto local = find_local_product(brand, sku);
  if (!local) return fail(local.error());
  ProductAndVariant out{std::move(*local), std::nullopt};
  if (variant_id) {
    for (const auto& v : out.product.product.product_variants)
      if (v.id == *variant_id && v.is_active) {
        out.variant = v;
        break;
      }
    if (!out.variant) return fail("Varyant güncel katalogda kullanılamıyor");
  }
  return out;
}

std::optional<SketchupChoice> choose_sketchup_model(const Product& product, const ProductVariant* variant) {
  if (variant)
    if (auto it = variant->host_models.find("sketchup"); it != variant->host_models.end())
      return SketchupChoice{it->second, true};
  if (auto it = product.host_models.find("sketchup"); it != product.host_models.end())
    return SketchupChoice{it->second, false};
  return std::nullopt;
}

fs::path sketchup_model_path(const std::string& brand, const std::string& sku,
                             const std::optional<std::string>& variant_id, const std::string& version) {
  const std::string name = variant_id ? fmt::format("variant_{}_sketchup_v{}.skp", *variant_id, version)
                                      : fmt::format("{}_sketchup_v{}.skp", sku, version);
  return brand_models_dir(brand) / name;
}

fs::path product_textures_dir(const std::string& brand, const std::string& sku) {
  std::string lower = sku;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return textures_dir() / brand / lower;
}

fs::path variant_textures_dir(const std::string& brand, const std::string& variant_id) {
  return textures_dir() / brand / "variants" / variant_id;
}

}  // namespace tarn
