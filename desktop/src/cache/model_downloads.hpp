#pragma once
// Models and textures into the cache before a product goes to a host:
// `ensure_model` (3ds Max, per renderer), `ensure_sketchup_model` and
// `ensure_textures`, with the file-name helpers the sending commands share.
//
// Brand slugs, SKUs, versions and variant ids become parts of file names;
// each is checked before it is joined to a folder.
#include "catalog/catalog.hpp"
#include "backend/file_url.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

class AppHandle;
class Dispatcher;

// `models/<brand>/variant_<id>[_<renderer>]_v<version>.max` and
// `models/<brand>/<sku>[_<renderer>]_v<version>.max`.
std::filesystem::path variant_model_path(const std::string& brand, const std::string& variant_id,
                                         const std::optional<std::string>& renderer, const std::string& version);
std::filesystem::path product_model_path(const std::string& brand, const std::string& sku,
                                         const std::optional<std::string>& renderer, const std::string& version);

// The whole `ensure_model`: the model file's path.
Result<std::string> ensure_model(AppState& state, AppHandle* events, const std::string& brand, const std::string& sku,
                                 const std::string& version, const std::optional<std::string>& variant_id,
                                 const std::optional<std::string>& renderer);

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

// The whole `ensure_sketchup_model`: {"downloaded", "from_product", "path"}.
Result<OJson> ensure_sketchup_model(AppState& state, AppHandle* events, const std::string& brand,
                                    const std::string& sku, const std::optional<std::string>& variant_id);

// ---- textures ---------------------------------------------------------------------

// `textures/<brand>/<sku in ASCII lower case>` and `textures/<brand>/variants/<id>`.
std::filesystem::path product_textures_dir(const std::string& brand, const std::string& sku);
std::filesystem::path variant_textures_dir(const std::string& brand, const std::string& variant_id);

// Whether a texture path from the backend stays inside its folder: not
// absolute, no drive or other prefix, no leading slash or backslash, no ".."
// component (either separator), no control character.
bool is_safe_texture_path(std::string_view path);

// The whole `ensure_textures`: the texture folder, or none when the list is
// empty.
Result<std::optional<std::string>> ensure_textures(AppState& state, const std::string& brand, const std::string& sku,
                                                   const std::optional<std::string>& variant_id);

// ensure_model, ensure_sketchup_model, ensure_textures.
void register_model_download_commands(Dispatcher& dispatcher);

}  // namespace tarn
