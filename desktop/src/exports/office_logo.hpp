#pragma once
// The office logo of the customer presentations: one PNG per user in the
// private bucket `office-logos` under "{uid}/logo-{ms}.png", named by the
// profile column `office_logo_path`, with a local copy ("office-{uid}.png"
// and the key it came as, "office-{uid}.key", in the cache's logos folder)
// so that a presentation made offline carries it too.
//
// The profile column is the source of truth: the local pair is replaced
// when the key changes and removed when the column is empty or holds
// anything but a key of the accepted form.
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

inline constexpr std::string_view kOfficeLogoBucket = "office-logos";
// The chosen file: 1 byte to 8 MiB; the PNG sent: at most 2 MiB.
inline constexpr std::size_t kOfficeLogoMaxFile = 8'388'608;
inline constexpr std::size_t kOfficeLogoMaxPng = 2'097'152;
inline constexpr int kOfficeLogoMaxSide = 1000;

// The session to use and whether the backend can be reached with it: a
// fresh session with the configuration (online), else the session held in
// memory (offline); the text of `current_session` without any.
struct OfficeLogoSession {
  Session session;
  std::optional<BackendConfig> config;  // set when online
  bool online() const { return config.has_value(); }
};
Result<OfficeLogoSession> office_logo_session(AppState& state);

// "{uid}/logo-{10 to 16 digits}.png" of this user.
bool is_office_logo_key(std::string_view key, std::string_view user_id);

std::filesystem::path office_logo_png_path(std::string_view user_id);
std::filesystem::path office_logo_key_path(std::string_view user_id);

// The key named by the profile, none when it has none of the accepted form.
Result<std::optional<std::string>> fetch_office_logo_key(const BackendConfig& config, const Session& session);
// Writes the profile column; a write that reaches no row fails.
Result<void> set_office_logo_key(const BackendConfig& config, const Session& session,
                                 const std::optional<std::string>& key);

// The local PNG to use, downloading the logo when the profile names another
// one; never fails (no logo, or the previous copy when the backend cannot
// tell).
std::optional<std::filesystem::path> fetch_office_logo(const OfficeLogoSession& session);

// A chosen picture as the PNG to upload: 1 byte to 8 MiB, PNG, JPEG or
// WebP by content, fitted within 1000 × 1000, at most 2 MiB encoded.
Result<std::string> office_logo_png(std::string_view file_bytes);

class Dispatcher;
// office_logo_get, office_logo_pick_and_upload, office_logo_remove.
void register_office_logo_commands(Dispatcher& dispatcher);

}  // namespace tarn
