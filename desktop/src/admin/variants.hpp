#pragma once
// A product's option groups, values and variants for administration, and a
// variant's own 3ds Max models per renderer and its texture set: the raw
// setup read that the variant, model and health commands share, the naming
// of the stored objects, the texture checks, and the commands
// admin_variant_setup, admin_option_group_add, admin_option_value_add,
// admin_variant_create, admin_variant_upload_model,
// admin_variant_remove_model and admin_variant_upload_textures.
//
// These commands report a refused call as "{label} ({status}): {body}" with
// the reply body whole, a transport failure with the HTTP client's own text,
// nothing appended on 401 and nothing retried.
//
// A group whose name the product has already, a value its group has
// already, a variant whose name another variant of the product bears (names
// compared by same_name_folded) and a variant of a combination of values
// that a variant has already are refused before anything is written; a
// variant's name has 1 to 160 characters.
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::uint64_t kMaxVariantModelBytes = 4'294'967'296;  // 4 GiB, itself allowed
inline constexpr std::uint64_t kMaxTextureBytes = 536'870'912;         // 512 MiB, itself allowed
inline constexpr std::size_t kMaxTextureFiles = 200;
inline constexpr std::size_t kMaxOptionNameChars = 80;
inline constexpr std::size_t kMaxVariantNameChars = 160;
inline constexpr std::size_t kMaxVariantValues = 20;

// "{label} ({status}): {body}" with the body as text (invalid UTF-8
// replaced), the form of every refusal of these commands.
std::string variant_call_error(std::string_view label, int status, std::string_view body);

// A POST whose 2xx reply is not read: the transport text, or the refusal
// as variant_call_error under `label`.
Result<void> post_unread(const HttpRequest& request, std::string_view label);

// A POST that sets a state (a registration, an approval, a removal) whose
// 2xx reply is not read, sent again when its answer was lost: when its
// outcome still cannot be known, outcome_unknown_text of `what` and `done`.
// With `gone_is_done`, a refusal (400) of the second send says the first one
// did it (a removal finding nothing left to remove).
Result<void> post_change(const HttpRequest& request, std::string_view label, std::string_view what,
                         std::string_view done, bool gone_is_done = false);

// require_admin, require_backend_config and ensure_fresh_session, in this
// order; the configuration and session, or the first failure's text.
Result<std::pair<BackendConfig, Session>> admin_guards(AppState& state);

// One product's option groups with their values (by sort order) and its
// variants (by creation), as the backend returned them:
// {"groups": [...], "variants": [...]}.
Result<OJson> admin_fetch_variant_setup(const BackendConfig& config, std::string_view access_token,
                                        const std::string& product_id);

// The variant element of the setup whose id is `variant_id`: "Varyant
// listesi okunamadı" when `variants` is no array, "Varyant bu ürüne ait
// değil" when none matches.
Result<OJson> find_setup_variant(const OJson& setup, const std::string& variant_id);

// "{slug}/variants/{variant}/{version}_{renderer}.max".
std::string variant_model_key(std::string_view slug, std::string_view variant_id, std::string_view version,
                              std::string_view renderer);
// "{slug}/variants/{variant}/textures/{version}/".
std::string variant_texture_folder(std::string_view slug, std::string_view variant_id, std::string_view version);

// Checks the chosen texture files in order, each completely before the
// next, and forms their upload items under `folder` (bucket `textures`);
// the first failure's text.
Result<std::vector<UploadItem>> texture_upload_items(const std::vector<std::filesystem::path>& files,
                                                     std::string_view folder);

// Sends the items one after another through the storage uploader (one probe
// for them all); the first failure's text, later items not sent.
Result<void> upload_items_in_turn(const BackendConfig& config, std::string_view access_token,
                                  const std::vector<UploadItem>& items);

class Dispatcher;
void register_variant_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
