#pragma once
// The brand registry of the administrators: the list, save and soft delete
// of brands through the backend's procedures of the same names, and the
// logo upload into the public bucket `brand-logos`. None of the four checks
// the local role: the backend's procedures and the bucket's rules decide
// who may use them.
//
//   auto id = call_registry_rpc(config, token, "admin_save_brand", body);
//   auto name = upload_brand_logo(config, token, "nordvik", "/home/a/logo.png");  // "nordvik-1765...png"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/safe_name.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The largest logo, in bytes (2 MiB).
inline constexpr std::uint64_t kBrandLogoMaxBytes = 2 * 1024 * 1024;

// POST "rpc/{procedure}" with the body: the answer's JSON value; a refusal
// as "{detail} ({status})" with the body's `message` or the whole body; a
// transport failure as the HTTP client's own text; a 2xx body that is not
// JSON (an empty one included) as the JSON reader's text.
Result<OJson> call_registry_rpc(const BackendConfig& config, std::string_view access_token,
                                std::string_view procedure, const OJson& body);

// Checks the slug, the extension, the size (from the file's metadata, before
// anything is read) and the format's signature, then stores the file under a
// new object name "{slug}-{ms}.{ext}" without replacing an existing object.
// Answers the object name.
Result<std::string> upload_brand_logo(const BackendConfig& config, std::string_view access_token,
                                      std::string_view slug, const std::filesystem::path& path);

// The refusal of a brand name that another brand bears already (the other's
// name follows after ": ").
inline constexpr std::string_view kBrandNameTakenText = "Bu adla bir marka zaten kayıtlı";

// The name of the brand among `rows` (the list of `admin_brand_list`) other
// than the one with id `id` that bears `name` for a reader: white space at
// both ends and letter case ignored, the Turkish way as well (same_name_folded).
std::optional<std::string> brand_name_taken(const OJson& rows, std::string_view name, std::string_view id);

class Dispatcher;
// admin_brand_list, admin_save_brand, admin_soft_delete_brand,
// admin_upload_brand_logo.
void register_brand_registry_commands(Dispatcher& dispatcher);

}  // namespace tarn
