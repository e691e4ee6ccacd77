#pragma once
// SketchUp models of products and variants: the upload core that checks one
// ".skp" file, stores it under a new versioned object path in the bucket
// `models` and registers it with `register_host_model`, and the lookup of a
// product among its brand's rows. The ZIP import, the product console and
// the bulk SketchUp upload use them.
#include "admin/admin.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

inline constexpr std::uint64_t kMaxSketchupBytes = 4'294'967'296;  // 4 GiB, itself allowed

// The size of a model file to upload (SketchUp or 3ds Max): its metadata
// read following links ("Model okunamadı: {}"), a regular file of 1 B to
// 4 GiB, else "Model boyutu 1 B–4 GB arasında olmalı".
Result<std::uint64_t> checked_model_size(const std::filesystem::path& file);

// Whether the path's extension is "skp" in any ASCII case.
bool has_skp_extension(const std::filesystem::path& path);

// "{slug}/variants/{variant}/{version}_sketchup.skp" for a variant, else
// "{slug}/{sku in lower case}_sketchup_{version}.skp".
std::string sketchup_object_path(std::string_view slug, std::string_view sku,
                                 const std::optional<std::string>& variant_id, std::string_view version);

// Checks, uploads and registers the file as the SketchUp model of the
// product (or of the variant); the file's size in bytes. The version is the
// upload's UTC time in milliseconds, so every upload writes a new object.
Result<std::uint64_t> upload_sketchup_model(const BackendConfig& config, const Session& session,
                                            std::string_view slug, const std::string& product_id,
                                            std::string_view sku, const std::filesystem::path& file,
                                            const std::optional<std::string>& variant_id);

// The brand's product row with exactly this id, or "Ürün seçilen markaya ait
// değil"; a failure of the load is passed on.
Result<AdminProductRow> find_brand_product(const BackendConfig& config, const Session& session,
                                           const std::string& brand_id, const std::string& product_id);

}  // namespace tarn
