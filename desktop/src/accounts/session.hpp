#pragma once
// The signed-in session: the fresh-session step every signed-in command runs
// before its first request, the token refresh, the refresh token in the
// credential store, and the one place that changes who is signed in.
//
//   auto config = require_backend_config(state);       // backend.hpp
//   if (!config) return fail(config.error());
//   auto session = ensure_fresh_session(state);        // good for 60 more seconds
//   if (!session) return fail(session.error());
//   ... session->access_token, session->user_id ...
//
// Commands that recover from a refused token by themselves wrap their whole
// backend work (including its own ensure_fresh_session) in
// retry_after_unauthorized.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

inline constexpr std::string_view kNoSessionText = "oturum yok";
inline constexpr std::string_view kSessionExpiredText = "oturum sona erdi — yeniden giriş yapın";
// Why the backend refused the refresh token, as the user is told.
inline constexpr std::string_view kSessionEndedReusedText =
    "Oturumunuz sunucu tarafından kapatıldı: oturum anahtarı daha önce kullanılmıştı (bağlantı koparken bir "
    "yenilemenin yanıtı kaybolmuş olabilir). Yeniden giriş yapın.";
inline constexpr std::string_view kSessionEndedByServerText =
    "Oturumunuz sunucu tarafından kapatıldı (başka bir yerden çıkış yapılmış ya da oturumun süresi dolmuş "
    "olabilir). Yeniden giriş yapın.";
// Why a renewal did not take place: another copy of the program on the
// data folder holds the session's renewal and has not finished in the few
// seconds waited for it (stopped in a debugger, a frozen desktop, a slow
// keyring). Nothing was sent: its token may be the one that copy spends.
inline constexpr std::string_view kOtherCopyRenewsText =
    "başka bir kopya oturumu yeniliyor ve birkaç saniyedir bitirmedi (durdurulmuş ya da yavaşlamış olabilir); "
    "oturum o kopya bitirince yenilenecek";
inline constexpr std::string_view kLegacyCredentialService = "com.brivanelle.kavobridge";
inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";

struct UserInfo {
  std::string id;
  std::string email;
  static constexpr std::string_view record_name = "UserInfo";
  static constexpr auto fields() {
    return std::tuple{record::field("id", &UserInfo::id), record::field("email", &UserInfo::email)};
  }
};

// The token reply of the code verification and of the refresh.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  UserInfo user;
  std::int64_t expires_in = 0;
  std::optional<std::int64_t> expires_at;
  static constexpr std::string_view record_name = "TokenResponse";
  static constexpr auto fields() {
    return std::tuple{record::field("access_token", &TokenResponse::access_token),
                      record::field("refresh_token", &TokenResponse::refresh_token),
                      record::field("user", &TokenResponse::user),
                      record::field_or_default("expires_in", &TokenResponse::expires_in),
                      record::field("expires_at", &TokenResponse::expires_at)};
  }
};

// Reads a token reply; anything else gives kDecodeErrorText.
Result<TokenResponse> read_token_response(std::string_view body);
// 0 when `expires_at` is 0; else now + `expires_in` when it is given, else
// `expires_at` when present, else now.
std::int64_t session_expires_at(const TokenResponse& tokens);
// The session of a token reply, received now.
Session session_from(const TokenResponse& tokens);
// Yes when `expires_at` is 0 or now + 60 >= `expires_at`.
bool session_needs_refresh(std::int64_t expires_at);
// The same for a session, its age measured on the boot clock since it was
// received (see Session): one renewal per token lifetime, whatever the wall
// clock says.
bool session_needs_refresh(const Session& session);

// A copy of the session, or kNoSessionText.
Result<Session> current_session(AppState& state);
// A copy of a session whose access token is good for at least 60 more
// seconds (refreshing it, one refresh at a time, when due or when `force`),
// or the text of why there is none. Clears the session and sends
// `session-expired` when the backend refuses the refresh token.
Result<Session> ensure_fresh_session(AppState& state, bool force = false);

// The configuration and a fresh session: the two steps a signed-in command
// runs before its first request; the first failing step's text.
struct SignedIn {
  BackendConfig config;
  Session session;
};
Result<SignedIn> require_signed_in(AppState& state, bool force = false);

struct RefreshOutcome {
  enum class Kind {
    Refreshed,   // new tokens stored, `session` installed in the state
    Expired,     // no refresh token, or the backend refused it (tokens deleted, state signed out;
                 // `message`: why, in the user's words, when the backend refused it)
    Failed,      // not completed (`message`); nothing changed
    Superseded,  // someone signed in or out while it ran; nothing stored
    Waiting,     // another copy holds the renewal (`message`); nothing sent, nothing changed
  };
  RefreshOutcome(Kind k = Kind::Failed, Session s = {}, std::string m = {})
      : kind(k), session(std::move(s)), message(std::move(m)) {}
  Kind kind = Kind::Failed;
  Session session;
  std::string message;
  // Refreshed, but the keyring could not keep the new token (it stalled or
  // refused during this renewal): it lives in memory for this run, and the
  // stored one is spent. What the user is told, in their words.
  std::string not_kept;
};
// One refresh against /auth/v1/token. The caller holds state.refresh_lock;
// the copies of the program on the data folder take turns at it (and at a
// sign-in's storing of its token), reading the stored token when their turn
// comes. A turn another copy keeps longer than a few seconds is not waited
// for: the outcome is Waiting, and nothing is sent (the token that copy
// holds may be spent by it yet). A stored token this program noted as spent
// (a renewal whose successor the keyring did not keep) is not sent either:
// the outcome is Expired, with why. What it stores (the new refresh token and session) it stores only
// when nobody signed in or out since it began. A stored token that turns
// out to be another user's than the session's (signed in by another copy on
// the same credential store) is never taken up: the other user's next token
// goes back into the entry, this copy's session ends (Expired), and until
// someone signs in here every later refresh of this copy is Expired without
// touching the entry.
RefreshOutcome refresh_access_token(AppState& state, const BackendConfig& config);

// The session's access token is still good (not yet past its expiry,
// counted as session_needs_refresh counts), though it may be due.
bool session_still_valid(const Session& session);

// Writes `last_online_ok` = now into the settings (serialised with every
// other settings change). Failures are ignored by every caller.
Result<void> mark_online_ok();

// The service name of the current credential entry: the application
// identifier, with ".localtest" in the local-test mode.
std::string credential_service();
// The stored refresh token, moving the earlier product's entry once. None
// while a sign-out's removal is still owed (see delete_stored_refresh_token):
// the removal is tried again first.
std::optional<std::string> load_stored_refresh_token(AppState& state);
// Stores the token. A removal still owed stays owed: the sign-in that
// replaces the entry settles it (install_new_sign_in).
Result<void> store_refresh_token(AppState& state, const std::string& token);
// Deletes the current entry and, outside the local-test mode, the earlier
// one. Where the keyring refused a removal, a note in the data folder keeps
// what it holds from being taken up until it is removed or replaced; false
// then.
bool delete_stored_refresh_token(AppState& state);
// Whether a sign-out's removal from the keyring is still owed (the keyring
// refused it): the sign-in card says so.
bool signed_out_session_left_in_keyring();

// Signs a freshly verified user in: stores the refresh token (in turn with
// the refreshes of every copy on the data folder) and installs the session,
// under the sign-in lock. When the user differs from the one
// signed in before, the brand list and the role go back to empty and
// "architect", and brands.json of another user is deleted. Fails with the
// store's text (nothing changed). When another copy holds the turn (a slow
// renewal), `waiting` is called before it is waited for.
Result<void> install_new_sign_in(AppState& state, const TokenResponse& tokens,
                                 const std::function<void()>& waiting = {});
// Signs out: deletes the stored tokens, clears the session, empties the
// brand list, resets the role and deletes brands.json, under the sign-in
// lock, so that a refresh in flight cannot sign the user back in.
void sign_out(AppState& state);

// Logs the refused call, forces one refresh and gives its failure text, if
// any. The second half of retry_after_unauthorized.
Result<void> force_refresh_after_unauthorized(AppState& state, const std::string& error_text);

// Runs `work` (a callable giving Result<T>) once; when it fails with a text
// holding " [401]", forces one session refresh (its failure is the result)
// and runs `work` once more, whose result is final.
template <class F>
auto retry_after_unauthorized(AppState& state, F&& work) -> decltype(work()) {
  auto first = work();
  if (first || !has_unauthorized_marker(first.error())) return first;
  if (auto refreshed = force_refresh_after_unauthorized(state, first.error()); !refreshed)
    return fail(refreshed.error());
  return work();
}

}  // namespace tarn
