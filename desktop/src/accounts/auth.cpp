#include "accounts/auth.hpp"
#include "backend/write_keys.hpp"

#include "backend/backend.hpp"
#include "backend/usage_events.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "accounts/membership.hpp"
#include "accounts/offline_user.hpp"
#include "core/paths.hpp"
#include "accounts/session.hpp"
#include "core/ascii_text.hpp"
#include "core/safe_name.hpp"
#include "platform/credentials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tarn {

namespace {

// A reply object: a generic object, so its members are written in ascending
// key order (the values keep theirs).
OJson reply_object(std::vector<std::pair<std::string, OJson>> members) {
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  OJson out = OJson::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

OJson warning_value(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return nullptr;
  std::string joined;
  for (const auto& w : warnings) joined += (joined.empty() ? "" : " · ") + w;
  return joined;
}

struct RoleRow {
  std::string role;
  static constexpr std::string_view record_name = "Row";
  static constexpr auto fields() { return std::tuple{record::field("role", &RoleRow::role)}; }
};

// What a signed-in reply is made of: the role and the memberships read for
// the user, the brands derived from them, and the warnings of failed reads.
struct UserData {
  std::string role;
  std::vector<Membership> memberships;
  std::vector<Brand> brands;
  std::vector<std::string> warnings;
};

UserData read_user_data(const BackendConfig& config, const Session& session) {
  UserData d;
  if (auto role = fetch_own_role(config, session)) {
    d.role = *role;
  } else {
    d.warnings.push_back(fmt::format("yetki bilgisi alınamadı: {}", role.error()));
    d.role = "user";
  }
  if (auto memberships = fetch_memberships(config, session.access_token, d.role)) {
    d.memberships = std::move(*memberships);
  } else {
    d.warnings.push_back(fmt::format("marka listesi alınamadı: {}", memberships.error()));
  }
  d.brands = derive_brands(d.memberships);
  return d;
}

// The brand list saved at the last online sign-in becomes the state's; for
// the offline modes.
std::vector<Brand> adopt_cached_brands(AppState& state, const std::optional<std::string>& user_id) {
  auto brands = load_cached_brands(user_id);
  state.brands.set(brands);
  return brands;
}

// The legal calls' refusal: "{label} ({status})" with the words for an error
// page that stood in for the answer, marked " [401]" on 401.
std::string legal_refusal(std::string_view label, const HttpResponse& response) {
  return status_error(label, response) + (response.status == 401 ? std::string(kUnauthorizedMarker) : std::string());
}

// What the run knew of the way to the server and of the computer's sleep
// before it asked the backend for the legal standing.
AppState::LegalLearnt legal_asked_now() {
  return {requests_failed_on_the_way(), slept_ms(), std::chrono::steady_clock::now()};
}

// Records what the backend said of the legal acceptance of `user_id`, while
// that user is still the one signed in. `asked`: legal_asked_now() before
// the backend was asked. Gives whether an acceptance this run knew as
// pending is now found done.
bool note_legal_standing(AppState& state, const std::string& user_id, bool accepted,
                         const AppState::LegalLearnt& asked = legal_asked_now()) {
  std::lock_guard lock(state.sign_in_lock);
  auto current = state.session.get();
  if (!current || current->user_id != user_id) return false;
  const LegalStanding now = accepted ? LegalStanding::Accepted : LegalStanding::Pending;
  state.legal_learnt.set(asked);
  return state.legal.exchange(now) == LegalStanding::Pending && accepted;
}

// Whether `user_id` used the program on this computer before (a workspace
// kept here, or the saved brand list is theirs): a legal step met then is a
// new text for a user who accepted the earlier one, not a new account's.
bool used_here_before(const std::string& user_id) {
  if (!is_safe_path_component(user_id)) return false;
  std::error_code ec;
  if (fs::is_regular_file(workspace_dir() / (user_id + ".json"), ec)) return true;
  auto owner = cached_brands_owner();
  return owner && *owner == user_id;
}

bool within_grace(const std::optional<UtcTime>& last_online_ok) {
  if (!last_online_ok) return false;
  return utc_now() - *last_online_ok < std::chrono::seconds(kOfflineGraceSeconds);
}

}  // namespace

bool token_answer_lost(const Result<HttpResponse>& res) {
  // A server that could not be reached got nothing: no answer was lost.
  if (!res) return answer_may_be_lost(res.error());
  if (res->status == 502 || res->status == 504) return true;
  return res->success() && !read_token_response(res->body);
}

Result<std::string> fetch_own_role(const BackendConfig& config, const Session& session) {
  auto res = postgrest_request("GET", config, session.access_token,
                               fmt::format("profiles?id=eq.{}&select=role", session.user_id))
                 .send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("rol okunamadı", *res));
  auto rows = record::decode_text<std::vector<RoleRow>>(res->body);
  if (!rows) return fail(unreadable_answer("rol", rows.error()));
  if (rows->empty()) return std::string("architect");
  return rows->front().role;
}

namespace {

// The check of the legal acceptance; `unreached` is set when the request did
// not reach the server (its failure then the bare words of the way).
Result<bool> ask_legal_acceptance(const BackendConfig& config, const Session& session, bool& unreached) {
  auto res = rpc_request(config, session.access_token, "has_current_legal_acceptance", OJson::object()).send_raw();
  if (!res) {
    unreached = true;
    return fail(res.error());
  }
  if (!res->success()) return fail(legal_refusal("yasal onay durumu alınamadı", *res));
  auto value = parse_json_strict(res->body);
  if (!value || !value->is_boolean())
    return fail(unreadable_answer("yasal onay durumu", value ? std::string("doğru/yanlış değeri değil") : value.error()));
  return value->get<bool>();
}

}  // namespace

Result<bool> check_legal_acceptance(const BackendConfig& config, const Session& session) {
  bool unreached = false;
  auto accepted = ask_legal_acceptance(config, session, unreached);
  if (!accepted && unreached) return fail(fmt::format("yasal onay durumu alınamadı: {}", accepted.error()));
  return accepted;
}

namespace {

// The acceptance waits: the page shows the legal step over what it shows.
Result<void> legal_pending(AppState& state) {
  if (auto handle = state.app_handle.get())
    (void)emit_event(*handle, "legal-required", OJson{{"message", std::string(kLegalPendingText)}});
  return fail(std::string(kLegalPendingText));
}

}  // namespace

namespace {

// A sleep shorter than this is not told from the clocks' own reading.
constexpr std::int64_t kSleepNoticedMs = 1000;
// How long a pending acceptance is taken as still pending before the
// backend is asked again.
constexpr auto kPendingAskedAgain = std::chrono::seconds(15);

}  // namespace

Result<void> require_current_legal(AppState& state, const BackendConfig& config, const Session& session) {
  const AppState::LegalLearnt now = legal_asked_now();
  const AppState::LegalLearnt learnt = state.legal_learnt.get();
  switch (state.legal.get()) {
    case LegalStanding::Accepted:
      // Unless a request found the way to the server broken since (the
      // connection was lost and is back), or the computer slept since (a
      // laptop's lid closed, whose requests all went well): a new text may
      // have come out meanwhile.
      if (learnt.failures == now.failures && now.slept_ms - learnt.slept_ms < kSleepNoticedMs) return {};
      break;
    case LegalStanding::Pending:
      // Asked again now and then: the text may have been accepted elsewhere
      // (another copy of the program, another computer).
      if (now.at - learnt.at < kPendingAskedAgain) return legal_pending(state);
      break;
    case LegalStanding::Unknown: break;
  }
  bool unreached = false;
  auto accepted = ask_legal_acceptance(config, session, unreached);
  // Not reached: nothing is sent, for the reason any send would give.
  if (!accepted) return fail(unreached ? fmt::format("ağ hatası: {}", accepted.error()) : accepted.error());
  // A pending acceptance done elsewhere (another copy, another computer):
  // the page closes the legal step it shows.
  if (note_legal_standing(state, session.user_id, *accepted, now))
    if (auto handle = state.app_handle.get()) (void)emit_event(*handle, "legal-accepted", OJson::object());
  if (!*accepted) return legal_pending(state);
  return {};
}

void forget_legal_standing(AppState& state) { state.legal.set(LegalStanding::Unknown); }

OJson complete_sign_in(AppState& state, const Session& session) {
  const BackendConfig config = *state.backend;
  note_legal_standing(state, session.user_id, true);
  UserData d = read_user_data(config, session);
  set_user_brands(state, session.user_id, d.brands, d.role);
  log_info(fmt::format("giriş: {} ({})", session.email, d.role));
  return reply_object({{"user", session.email},
                       {"brands", brands_json(d.brands)},
                       {"memberships", memberships_json(d.memberships)},
                       {"role", d.role},
                       {"requires_legal", false},
                       {"warning", warning_value(d.warnings)}});
}

namespace {

// Why the keyring keeps nothing beyond the run, in the user's words.
std::string_view keyring_cause(KeyringTrouble trouble) {
  switch (trouble) {
    case KeyringTrouble::locked: return "anahtar zinciri kilitli (oturum açılırken kilidi açılmamış)";
    case KeyringTrouble::refused:
      return "anahtar zinciri oturumunuzu saklamayı reddetti (kilidini açma sorusu kapatılmış olabilir)";
    case KeyringTrouble::failing: return "anahtar zinciri oturumunuzu saklayamadı";
    case KeyringTrouble::unreadable: return "anahtar zinciri oturumunuzu okutmadı";
    case KeyringTrouble::none:
    case KeyringTrouble::unavailable: break;
  }
  return "anahtar zinciri (Secret Service) yanıt vermiyor";
}

}  // namespace

std::string session_not_kept_text(KeyringTrouble trouble) {
  if (trouble == KeyringTrouble::none || trouble == KeyringTrouble::unavailable) return std::string(kSessionNotKeptText);
  return fmt::format("Bu bilgisayarda {}: oturumunuz yalnızca program açıkken sürer. Programı yeniden açtığınızda "
                     "yeniden giriş yapmanız gerekecek.",
                     keyring_cause(trouble));
}

std::string renewal_not_kept_text(KeyringTrouble trouble) {
  return fmt::format("Oturumunuz yenilendi, ancak {}: yeni oturum anahtarı saklanamadı ve yalnızca program açıkken "
                     "geçerli. Programı yeniden açtığınızda yeniden giriş yapmanız gerekecek.",
                     keyring_cause(trouble));
}

std::string spent_by_unkept_renewal_text(KeyringTrouble trouble) {
  std::string_view why = "anahtar zinciri oturumu saklayamadı";
  switch (trouble) {
    case KeyringTrouble::unavailable: why = "anahtar zinciri (Secret Service) zamanında yanıt vermedi"; break;
    case KeyringTrouble::locked: why = "anahtar zinciri kilitliydi"; break;
    case KeyringTrouble::refused: why = "anahtar zinciri oturumu saklamayı reddetti"; break;
    case KeyringTrouble::unreadable: why = "anahtar zinciri saklı oturumu okutmadı"; break;
    case KeyringTrouble::failing:
    case KeyringTrouble::none: break;
  }
  return fmt::format("Önceki oturumunuz sürdürülemedi: son yenilenmesi sırasında {} ve yeni oturum anahtarı "
                     "saklanamadı; anahtar zincirinde kalan eski anahtar o yenilemede kullanılmıştı. Yeniden giriş "
                     "yapın.",
                     why);
}

std::string session_not_kept_start_text(KeyringTrouble trouble) {
  if (trouble == KeyringTrouble::none || trouble == KeyringTrouble::unavailable)
    return std::string(kSessionNotKeptStartText);
  // A locked keyring, or one that does not let it be read, may hold the
  // session; it cannot be taken up.
  return fmt::format("Önceki oturumunuz bu bilgisayarda {}, çünkü {}. Kayıtlı projeleriniz ve favorileriniz bu "
                     "bilgisayarda duruyor; bağlantı varken e-posta kodunuzla giriş yaptığınızda açılır.",
                     trouble == KeyringTrouble::locked || trouble == KeyringTrouble::unreadable ? "açılamadı"
                                                                                                  : "saklanamadı",
                     keyring_cause(trouble));
}

bool is_valid_email(std::string_view email) {
  if (email.empty() || email.size() > 254) return false;
  const auto at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  // Bytes of a non-ASCII character count as letters; the markup and quoting
  // characters, blanks and controls are all ASCII and are refused.
  auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  auto alnum = [](char c) { return is_ascii_alnum(c); };
  constexpr std::string_view local_marks = "!#$%&'*+/=?^_`{|}~.-";
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos)
    return false;
  for (char c : local)
    if (!wide(c) && !alnum(c) && local_marks.find(c) == std::string_view::npos) return false;
  std::size_t labels = 0;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!wide(c) && !alnum(c) && c != '-') return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const bool digits_only = std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  return labels >= 2 && last.size() >= 2 && !digits_only;
}

namespace {

CommandResult auth_request_code(AppState& state, const Args& args) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  if (!is_valid_email(args.text("email"))) return fail(std::string(kInvalidEmailText));
  auto res = with_json_body(anon_request("POST", *config, "/auth/v1/otp"),
                            OJson{{"email", args.text("email")}, {"create_user", true}})
                 .send();
  // The service may have sent the code before the answer was lost. Not
  // asked again here: a second request would mail a second code (and meet
  // the service's limit on requests).
  if (outcome_open(res)) return fail(std::string(kCodeRequestAnswerLostText));
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("kod gönderilemedi", *res));
  return nullptr;
}

// Said while a sign-in waits for another copy's renewal of the session.
constexpr std::string_view kSignInWaitsText = "Başka bir kopya oturumu yeniliyor; giriş onun bitmesini bekliyor…";

CommandResult auth_login(AppState& state, const Args& args) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  if (!is_valid_email(args.text("email"))) return fail(std::string(kInvalidEmailText));
  const auto attempt = std::make_pair(args.text("email"), args.text("code"));
  auto res = with_json_body(anon_request("POST", *config, "/auth/v1/verify"),
                            OJson{{"type", "email"}, {"email", attempt.first}, {"token", attempt.second}})
                 .send();
  if (token_answer_lost(res)) {
    // The service may have taken the code before the answer was lost.
    state.unanswered_code.set(attempt);
    if (!res) return fail(res.error());
    if (!res->success()) return fail(status_error("kod doğrulanamadı", *res));
    return fail(std::string(kDecodeErrorText));
  }
  if (!res->success()) {
    if (state.unanswered_code.get() == attempt) return fail(std::string(kCodeSpentByLostAnswerText));
    return fail("kod doğrulanamadı — süresi dolmuş veya hatalı olabilir");
  }
  state.unanswered_code.set(std::nullopt);
  auto tokens = read_token_response(res->body);
  if (!tokens) return fail(tokens.error());
  auto waiting = [&state] {
    if (auto handle = state.app_handle.get())
      (void)emit_event(*handle, "sign-in-waiting", OJson{{"text", std::string(kSignInWaitsText)}});
  };
  if (auto installed = install_new_sign_in(state, *tokens, waiting); !installed) return fail(installed.error());
  (void)mark_online_ok();
  const Session session = session_from(*tokens);

  auto reply = [&]() -> OJson {
    auto legal = check_legal_acceptance(*config, session);
    if (!legal) {
      log_error(fmt::format("giriş sonrası yasal onay kontrolü: {}", legal.error()));
      return reply_object(
          {{"user", session.email}, {"requires_legal", false}, {"check_failed", true}, {"message", legal.error()}});
    }
    if (!*legal) {
      note_legal_standing(state, session.user_id, false);
      std::vector<std::pair<std::string, OJson>> members{{"user", session.email}, {"requires_legal", true}};
      if (used_here_before(session.user_id)) members.emplace_back("returning", true);
      return reply_object(std::move(members));
    }
    return complete_sign_in(state, session);
  }();
  // Without a keyring the session ends with the run: the user is told now.
  if (!state.credentials->keeps_across_runs()) reply["session_note"] = session_not_kept_text(state.credentials->trouble());
  return reply;
}

// Statuses with which the service refuses the acceptance itself (not the
// session): the versions sent are not the current texts.
bool refuses_versions(int status) { return status == 400 || status == 409 || status == 422; }

CommandResult auth_accept_legal(AppState& state, const Args& args) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  // The step may have stayed open longer than the access token lives (the
  // texts read at leisure, a laptop asleep): the session is renewed first.
  Session used;
  auto accepted = retry_after_unauthorized(state, [&]() -> Result<void> {
    auto session = ensure_fresh_session(state);
    if (!session) return fail(session.error());
    used = *session;
    auto unknown = [] {
      return fail(outcome_unknown_text("Yasal onayın", "onay kaydedilmiş",
                                       "Bağlantı düzelince yeniden onaylayın ya da yeniden giriş yapın"));
    };
    // The service keeps a row for each acceptance sent: one whose answer
    // was lost (now, or at an earlier press) is never sent again blindly.
    // The standing is read first, and the texts are accepted again only
    // when they are still not accepted.
    auto still_to_accept = [&]() -> Result<bool> {
      auto standing = check_legal_acceptance(*config, *session);
      if (!standing) return fail(standing.error());
      if (*standing) state.legal_accept_open.set(false);
      return !*standing;
    };
    if (state.legal_accept_open.get()) {
      auto to_accept = still_to_accept();
      if (!to_accept) return unknown();
      if (!*to_accept) return {};
    }
    const HttpRequest accept = rpc_request(*config, session->access_token, "accept_current_legal_documents",
                                           OJson{{"p_kvkk_version", args.text("kvkkVersion")},
                                                 {"p_privacy_version", args.text("privacyVersion")}});
    auto res = accept.send_raw();
    for (int sends = 1; outcome_open(res); ++sends) {
      state.legal_accept_open.set(true);
      auto to_accept = still_to_accept();
      if (!to_accept) return unknown();
      if (!*to_accept) return {};
      // Not recorded, as far as the service says now (the request that
      // went unanswered may still be under way there: the next press reads
      // the standing first).
      if (sends == 2)
        return fail(res ? legal_refusal("yasal onay kaydedilemedi", *res)
                        : fmt::format("yasal onay kaydedilemedi: {}", res.error()));
      log_info("yasal onayın yanıtı gelmedi; onay kaydedilmemiş, bir kez daha gönderiliyor");
      res = accept.send_raw();
    }
    state.legal_accept_open.set(false);
    if (!res) return fail(fmt::format("yasal onay kaydedilemedi: {}", res.error()));
    if (!res->success()) {
      if (refuses_versions(res->status)) {
        log_error(fmt::format("yasal onay reddedildi ({}): {}; gönderilen sürümler {} / {}", res->status,
                              error_detail(res->body, true), args.text("kvkkVersion"), args.text("privacyVersion")));
        return fail(std::string(kLegalVersionRefusedText));
      }
      return fail(legal_refusal("yasal onay kaydedilemedi", *res));
    }
    return {};
  });
  if (!accepted) return fail(accepted.error());
  return complete_sign_in(state, used);
}

// `user`: the address of the user taken up, when it is known here.
OJson offline_reply(const std::vector<Brand>& brands, const std::optional<std::string>& warning,
                    const std::string& email) {
  std::vector<std::pair<std::string, OJson>> members{{"mode", "offline"}, {"brands", brands_json(brands)}};
  if (warning) members.emplace_back("warning", *warning);
  if (!email.empty()) members.emplace_back("user", email);
  return reply_object(std::move(members));
}

OJson mode_reply(const char* mode) { return reply_object({{"mode", mode}}); }

// Whether the backend answers at all: a short anonymous request.
bool backend_reachable(const BackendConfig& config) {
  Timeouts limits;
  limits.connect = std::chrono::seconds(5);
  limits.total = std::chrono::seconds(8);
  auto res = with_timeouts(anon_request("GET", config, "/auth/v1/health"), limits).send();
  // A hotel's login page answers too: only the service's own JSON counts.
  if (!res || !res->success()) return false;
  auto body = parse_json_strict(res->body);
  return body && body->is_object();
}

// The sign-in card's mode, with `notice` when the card has something to say
// before anything is typed: why the backend ended this run's session, or
// that a user whose workspace is stored here cannot be taken up because no
// keyring kept the session (and whether the backend can be reached to sign
// in again).
OJson login_reply(AppState& state, const BackendConfig& config) {
  if (auto ended = state.ended_session.get())
    return reply_object({{"mode", "login"}, {"notice", ended->reason + " " + std::string(kStoredWorkspaceKeptText)}});
  if (signed_out_session_left_in_keyring()) return reply_object({{"mode", "login"}, {"notice", kSignedOutSessionLeftText}});
  if (!state.credentials || state.credentials->keeps_across_runs()) return mode_reply("login");
  auto owner = cached_brands_owner();
  std::error_code ec;
  if (!owner || !is_safe_path_component(*owner) || !fs::is_regular_file(workspace_dir() / (*owner + ".json"), ec))
    return mode_reply("login");
  std::string notice = session_not_kept_start_text(state.credentials->trouble());
  if (!backend_reachable(config)) notice = std::string(kNoConnectionText) + " " + notice;
  return reply_object({{"mode", "login"}, {"notice", notice}});
}

CommandResult auth_status(AppState& state) {
  if (!state.backend) {
    log_error("backend yapılandırması yok — uygulama kullanılamaz");
    return mode_reply("unconfigured");
  }
  const BackendConfig config = *state.backend;
  RefreshOutcome outcome;
  {
    // Refreshes take turns: a rotating refresh token spent twice would end
    // the session.
    std::lock_guard refreshing(state.refresh_lock);
    outcome = refresh_access_token(state, config);
  }
  switch (outcome.kind) {
    case RefreshOutcome::Kind::Expired:
    case RefreshOutcome::Kind::Superseded:
      return login_reply(state, config);
    case RefreshOutcome::Kind::Failed:
    case RefreshOutcome::Kind::Waiting: {
      // Whether a new legal text came out meanwhile is not known any more:
      // the first send after the connection returns asks again.
      state.legal.set(LegalStanding::Unknown);
      std::optional<std::string> warning;
      // Another copy holding the renewal is said whenever it keeps this
      // start offline: it is no lost connection, and it passes.
      if (outcome.kind == RefreshOutcome::Kind::Waiting)
        warning = fmt::format("Oturum yenilenemedi: {}. Şimdilik bu bilgisayardaki kopyalarla çalışılıyor.",
                              outcome.message);
      if (!within_grace(load_settings().last_online_ok)) {
        if (!load_stored_refresh_token(state)) return login_reply(state, config);
        if (!warning) warning = outcome.message;
      }
      // Whom this start works for: this run's user, else the one the saved
      // brand list belongs to, who signed in last here. When the stored
      // token is noted as somebody else's, the list is not theirs: nobody is
      // taken up and no list is shown. The address is the one noted with
      // the token, when the note is of the same user.
      std::optional<std::string> user;
      std::string email;
      if (auto current = state.session.get()) {
        user = current->user_id;
        email = current->email;
      } else {
        user = cached_brands_owner();
        auto owner = stored_token_owner(state);
        if (user && owner && owner->user_id != *user)
          return offline_reply(adopt_cached_brands(state, owner->user_id), warning, {});
        if (user && owner) email = owner->email;
      }
      if (user) take_up_offline_user(state, *user, email);
      return offline_reply(adopt_cached_brands(state, user), warning, email);
    }
    case RefreshOutcome::Kind::Refreshed: break;
  }
  const Session session = outcome.session;

  auto legal = check_legal_acceptance(config, session);
  if (!legal) {
    log_error(fmt::format("açılışta yasal onay kontrolü: {}", legal.error()));
    return offline_reply(adopt_cached_brands(state, session.user_id), legal.error(), session.email);
  }
  note_legal_standing(state, session.user_id, *legal);
  // A renewal whose new token the keyring did not keep is said on the
  // screen the start opens.
  auto with_note = [&](OJson reply) {
    if (!outcome.not_kept.empty()) reply["session_note"] = outcome.not_kept;
    return reply;
  };
  if (!*legal) {
    std::vector<std::pair<std::string, OJson>> members{{"mode", "legal"}, {"user", session.email}};
    if (used_here_before(session.user_id)) members.emplace_back("returning", true);
    return with_note(reply_object(std::move(members)));
  }

  UserData d = read_user_data(config, session);
  set_user_brands(state, session.user_id, d.brands, d.role);
  (void)flush_pending_events(config, session.access_token);
  return with_note(reply_object({{"mode", "online"},
                                 {"user", session.email},
                                 {"brands", brands_json(d.brands)},
                                 {"memberships", memberships_json(d.memberships)},
                                 {"role", d.role},
                                 {"warning", warning_value(d.warnings)}}));
}

CommandResult session_check(AppState& state) {
  if (!state.backend) return reply_object({{"ok", false}, {"reason", "unconfigured"}});
  auto session = ensure_fresh_session(state);
  if (session) {
    // Renewed, or back after a lost connection: whether a new legal text
    // waits is asked again. A check that fails says nothing of the session,
    // and the gate before any send asks once more.
    if (auto legal = require_current_legal(state, *state.backend, *session);
        !legal && legal.error() == kLegalPendingText)
      return reply_object({{"ok", false}, {"reason", "legal"}, {"user", session->email}, {"message", legal.error()}});
    return reply_object({{"ok", true}, {"user", session->email}});
  }
  const std::string& e = session.error();
  bool login = e.find("oturum sona erdi") != std::string::npos || e.find(kNoSessionText) != std::string::npos;
  return reply_object({{"ok", false}, {"reason", login ? "login" : "network"}, {"message", e}});
}

}  // namespace

void register_auth_commands(Dispatcher& d) {
  d.attach("auth_request_code", [](CallContext& ctx, const Args& args) { return auth_request_code(ctx.state, args); });
  d.attach("auth_login", [](CallContext& ctx, const Args& args) { return auth_login(ctx.state, args); });
  d.attach("auth_accept_legal", [](CallContext& ctx, const Args& args) { return auth_accept_legal(ctx.state, args); });
  d.attach("auth_status", [](CallContext& ctx, const Args&) { return auth_status(ctx.state); });
  d.attach("session_check", [](CallContext& ctx, const Args&) { return session_check(ctx.state); });
  d.attach("auth_logout", [](CallContext& ctx, const Args&) -> CommandResult {
    sign_out(ctx.state);
    log_info("çıkış yapıldı");
    if (signed_out_session_left_in_keyring()) return reply_object({{"session_note", kSignedOutSessionLeftText}});
    return nullptr;
  });
}

}  // namespace tarn
