#pragma once
// Signing in with an e-mail code, the legal acceptance, the sign-in status at
// start, the session check and the logout.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "platform/credentials.hpp"

#include <string>
#include <string_view>

namespace tarn {

// How long the application may start offline, silently, after the last
// successful contact with the backend.
inline constexpr std::int64_t kOfflineGraceSeconds = 1209600;  // 14 days

// Whether the answer to a request for tokens (a code's verification, a
// refresh) never came, though the service may have acted on the request:
// no answer at all (the connection broke, was reset, the answer was cut), a
// gateway's or proxy's 502 or 504, or a success whose body is no token reply
// (a proxy cut it to a shorter stated length).
bool token_answer_lost(const Result<HttpResponse>& res);

// The platform role from the user's profile row: "architect" without a row.
Result<std::string> fetch_own_role(const BackendConfig& config, const Session& session);
// Whether the user accepted the current legal texts.
Result<bool> check_legal_acceptance(const BackendConfig& config, const Session& session);

inline constexpr std::string_view kLegalPendingText =
    "yasal metinlerin yeni sürümü onayınızı bekliyor; bekleyen değişiklikler onayladıktan sonra gönderilecek";
// What must hold before anything queued on this computer (workspace
// changes, usage events) is sent for the session's user: the current legal
// texts accepted, as learnt since the session was last renewed and since
// the connection was last found lost (a new text may have come out
// meanwhile). Asks the backend when this run does not know it so; fails
// with kLegalPendingText while the acceptance waits (and sends the page the
// event `legal-required`, which shows the legal step), or with the check's
// text.
Result<void> require_current_legal(AppState& state, const BackendConfig& config, const Session& session);
// The connection was found lost (a send, a fetch or a renewal did not reach
// the server): the legal acceptance is asked again before anything queued
// is sent.
void forget_legal_standing(AppState& state);
// Reads role and memberships, fills the brand list and the role of the state,
// saves brands.json and gives the signed-in reply. Never fails: failures of
// the reads become warnings.
OJson complete_sign_in(AppState& state, const Session& session);

// Whether `email` is an address a code can be sent to: one "@", a local part
// of the characters an address allows (no markup, no blanks, no leading,
// trailing or doubled dot) and a domain of at least two labels whose last is
// not all digits; at most 254 bytes. The page applies the same rule.
bool is_valid_email(std::string_view email);
inline constexpr std::string_view kInvalidEmailText = "Geçerli bir e-posta girin.";

// What the sign-in and the sign-in card say when the session cannot be
// kept, and when a code may have been spent by a sign-in whose answer was lost.
inline constexpr std::string_view kSessionNotKeptText =
    "Bu bilgisayarda anahtar zinciri (Secret Service) yanıt vermiyor: oturumunuz yalnızca program açıkken sürer. "
    "Programı yeniden açtığınızda yeniden giriş yapmanız gerekecek.";
inline constexpr std::string_view kSessionNotKeptStartText =
    "Önceki oturumunuz bu bilgisayarda saklanamadı, çünkü anahtar zinciri (Secret Service) yanıt vermiyor. "
    "Kayıtlı projeleriniz ve favorileriniz bu bilgisayarda duruyor; bağlantı varken e-posta kodunuzla giriş "
    "yaptığınızda açılır.";
// The same for each reason a keyring keeps nothing beyond the run; for
// KeyringTrouble::unavailable the two texts above.
std::string session_not_kept_text(KeyringTrouble trouble);
std::string session_not_kept_start_text(KeyringTrouble trouble);
// A renewal whose new token the keyring did not keep (it stalled or refused
// during the renewal): said at once; and at the next start, which finds the
// token the keyring still holds spent by that renewal.
std::string renewal_not_kept_text(KeyringTrouble trouble);
std::string spent_by_unkept_renewal_text(KeyringTrouble trouble);
// After a sign-out whose removal the keyring refused, until it is removed.
inline constexpr std::string_view kSignedOutSessionLeftText =
    "Çıkış yaptığınız oturum anahtar zincirinden silinemedi (anahtar zinciri silmeyi reddetti); program o oturumu "
    "açmıyor ve silmeyi her açılışta yeniden deniyor.";
inline constexpr std::string_view kNoConnectionText = "Sunucuya şu anda bağlanılamıyor.";
inline constexpr std::string_view kStoredWorkspaceKeptText =
    "Projeleriniz ve favorileriniz bu bilgisayarda duruyor; yeniden giriş yaptığınızda açılır.";
inline constexpr std::string_view kCodeSpentByLostAnswerText =
    "Bağlantı kod doğrulanırken koptu; bu kod artık kullanılamıyor. Yeni bir kod isteyin.";
// The code request reached the service, but its answer was lost: the code
// may well have been sent.
inline constexpr std::string_view kCodeRequestAnswerLostText =
    "Kod isteğinin yanıtı gelmeden bağlantı koptu; kod yine de gönderilmiş olabilir. E-postanızı kontrol edin; "
    "kod gelmediyse yeniden isteyin.";
// The service did not take the acceptance of the texts this version of the
// program shows: a newer text is out, which only a newer version shows.
inline constexpr std::string_view kLegalVersionRefusedText =
    "Sunucu, programın bu sürümünün gösterdiği yasal metinlerin onayını kabul etmedi: metinlerin daha yeni bir "
    "sürümü yayımlanmış olmalı ve bu sürüm onu gösteremiyor. Devam etmek için programı güncelleyin.";

class Dispatcher;
void register_auth_commands(Dispatcher& dispatcher);

}  // namespace tarn
