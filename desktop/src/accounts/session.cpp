#include "accounts/session.hpp"

#include "core/app_handle.hpp"
#include "core/data_files.hpp"
#include "core/digest.hpp"
#include "core/timefmt.hpp"
#include "core/version.hpp"
#include "accounts/auth.hpp"
#include "accounts/membership.hpp"
#include "accounts/offline_user.hpp"
#include "core/paths.hpp"
#include "platform/credentials.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn {

Result<TokenResponse> read_token_response(std::string_view body) {
  auto parsed = record::decode_text<TokenResponse>(body);
  if (!parsed) return fail(unreadable_answer("oturum yanıtı", parsed.error()));
  return parsed;
}

namespace {

// The longest an access token is taken to live, whatever lifetime or expiry
// its reply states (the hosted service gives an hour by default, a week at
// most).
constexpr std::int64_t kLongestTokenLifetime = 7 * 86400;

}  // namespace

std::int64_t session_expires_at(const TokenResponse& tokens) {
  if (tokens.expires_at && *tokens.expires_at == 0) return 0;
  const std::int64_t now = unix_now();
  // Both numbers come from outside: a lifetime is taken as at most
  // kLongestTokenLifetime before it is added to anything (a value near the
  // largest integer would wrap the sum, and the session would be renewed at
  // every command), and an absolute expiry lies no further ahead. A token
  // the backend takes for expired sooner is refused with 401, which renews it.
  const std::int64_t latest = now + kLongestTokenLifetime;
  // The lifetime the backend gives is counted from now on this computer's
  // clock: its absolute expiry would be compared with a clock that may be
  // wrong (set by hand, a year ahead).
  if (tokens.expires_in > 0) return now + std::min(tokens.expires_in, kLongestTokenLifetime);
  if (tokens.expires_at) return std::min(*tokens.expires_at, latest);
  return now;
}

Session session_from(const TokenResponse& tokens) {
  const std::int64_t wall = unix_now(), boot = boot_seconds();
  return Session{tokens.access_token, tokens.user.email, tokens.user.id, session_expires_at(tokens), wall, boot};
}

bool session_needs_refresh(std::int64_t expires_at) { return expires_at == 0 || unix_now() + 60 >= expires_at; }

bool session_needs_refresh(const Session& session) {
  if (session.expires_at == 0) return true;
  if (session.received_boot == 0) return session_needs_refresh(session.expires_at);
  // The wall time of receipt plus the boot clock's time since then: a wall
  // clock moved during the run (or wrong all along) changes neither.
  const std::int64_t now = session.received_wall + (boot_seconds() - session.received_boot);
  return now + 60 >= session.expires_at;
}

bool session_still_valid(const Session& session) {
  if (session.expires_at == 0 || session.access_token.empty()) return false;
  const std::int64_t now = session.received_boot == 0
                               ? unix_now()
                               : session.received_wall + (boot_seconds() - session.received_boot);
  return now < session.expires_at;
}

Result<Session> current_session(AppState& state) {
  auto s = state.session.get();
  if (!s) return fail(std::string(kNoSessionText));
  return *s;
}

// ---- credential store ----

namespace {

CredentialStore& store_of(AppState& state) {
  if (!state.credentials) throw std::logic_error("the credential store is not set up");
  return *state.credentials;
}

}  // namespace

std::string credential_service() {
  std::string service(kAppIdentifier);
  if (is_local_test()) service += ".localtest";
  return service;
}

// A sign-out whose removal the keyring refused (it answered, and kept the
// entry) leaves this note in the data folder: what the keyring holds is a
// session signed out of. It is not taken up; the removal is tried again at
// each read until it holds, or a sign-in replaces the entry there. A run
// whose session is kept in memory (the keyring could not keep it) reads
// none of the keyring's entry, and leaves the note for a later run.
namespace {

fs::path removal_owed_path() { return data_root() / "signed_out"; }

// Whatever stands in the note's place (a link too, not followed) is the note.
bool removal_owed() {
  std::error_code ec;
  return fs::symlink_status(removal_owed_path(), ec).type() != fs::file_type::not_found && !ec;
}

// The note is gone once this returns, unless the data folder lets nothing
// be removed or renamed (logged). What cannot be removed (a folder with
// something in it, made by hand) is set aside under a name of its own in
// the data folder, its contents untouched: left in place it would count as
// a sign-out owed at every read, end every later session at its first
// renewal and keep the next note from being written.
void settle_owed_removal() {
  const fs::path note = removal_owed_path();
  std::error_code ec;
  if (fs::remove(note, ec) || !ec) return;
  const std::string why = ec.message();
  for (int n = 0; n < 10; ++n) {
    const fs::path aside = data_root() / fmt::format("signed_out.settled-{}-{}", unix_now(), n);
    std::error_code there;
    if (fs::symlink_status(aside, there).type() != fs::file_type::not_found) continue;
    std::error_code moved;
    fs::rename(note, aside, moved);
    if (!moved) {
      log_error(fmt::format("çıkış notu {} silinemedi ({}); {} adıyla kenara kondu", note.string(), why,
                            aside.filename().string()));
      return;
    }
    // Another copy settled it meanwhile.
    if (moved == std::errc::no_such_file_or_directory) return;
    log_error(fmt::format("çıkış notu {} silinemedi ({}) ve kenara da konamadı: {}", note.string(), why,
                          moved.message()));
    return;
  }
  log_error(fmt::format("çıkış notu {} silinemedi ({}); kenara konacak boş bir ad bulunamadı", note.string(), why));
}

bool remove_entries(CredentialStore& store) {
  const std::string account(kRefreshTokenAccount);
  bool removed = true;
  if (auto r = store.remove(credential_service(), account); !r) {
    log_error(fmt::format("oturum anahtarı anahtar zincirinden silinemedi: {}", r.error()));
    removed = false;
  }
  if (!is_local_test())
    if (auto r = store.remove(std::string(kLegacyCredentialService), account); !r) {
      log_error(fmt::format("eski adla saklanan oturum anahtarı anahtar zincirinden silinemedi: {}", r.error()));
      removed = false;
    }
  return removed;
}

}  // namespace

bool signed_out_session_left_in_keyring() { return removal_owed(); }

Result<void> store_refresh_token(AppState& state, const std::string& token) {
  return store_of(state).write(credential_service(), std::string(kRefreshTokenAccount), token);
}

std::optional<std::string> load_stored_refresh_token(AppState& state) {
  CredentialStore& store = store_of(state);
  if (removal_owed() && store.keeps_across_runs()) {
    if (remove_entries(store) && store.keeps_across_runs()) {
      settle_owed_removal();
      log_info("çıkışta silinemeyen oturum anahtarı anahtar zincirinden silindi");
    }
    return std::nullopt;
  }
  const std::string account(kRefreshTokenAccount);
  if (auto current = store.read(credential_service(), account); current && *current) return **current;
  if (is_local_test()) return std::nullopt;
  const std::string legacy(kLegacyCredentialService);
  auto earlier = store.read(legacy, account);
  if (!earlier || !*earlier) return std::nullopt;
  if (store_refresh_token(state, **earlier)) {
    (void)store.remove(legacy, account);
    log_info("oturum anahtarı yeni uygulama adına taşındı");
  }
  return **earlier;
}

bool delete_stored_refresh_token(AppState& state) {
  if (remove_entries(store_of(state))) return true;
  if (auto written = write_file_atomic(removal_owed_path(), "1\n"); !written)
    log_error(fmt::format("silinemeyen oturum anahtarının notu yazılamadı: {}", written.error()));
  return false;
}

// Whose the stored refresh token is: a note beside the token in the data
// folder, written with it under the credential turn and removed with it, so
// that an offline start can tell whether the saved brand list is of the user
// who signed in last (another copy may have saved its user's list after a
// newer sign-in). Three lines: the user's id, a digest of the token it was
// written with, and the user's e-mail address. The digest ties the note to
// its token: a token stored without the note (by an earlier version of the
// program, which knows no note) leaves a note that no longer matches. The
// note is written only where the token itself is kept beyond the run.
namespace {

fs::path token_owner_path() { return data_root() / "token_owner"; }

struct TokenNote {
  std::string user_id;
  std::string digest;
  std::string email;
};

// Not the token: 16 bytes of its BLAKE2b digest, which cannot give it back.
std::string token_digest(const std::string& token) {
  return short_digest_hex(token);
}

std::optional<TokenNote> read_token_note() {
  auto text = read_regular_file(token_owner_path(), 1024);
  if (!text) return std::nullopt;
  TokenNote note;
  std::string* parts[] = {&note.user_id, &note.digest, &note.email};
  std::size_t at = 0;
  for (std::string* part : parts) {
    if (at > text->size()) break;
    const auto nl = text->find('\n', at);
    *part = text->substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text->size() + 1 : nl + 1;
  }
  if (note.user_id.empty()) return std::nullopt;
  return note;
}

void note_token_owner(AppState& state, const TokenResponse& tokens) {
  if (!store_of(state).keeps_across_runs()) return;
  const std::string text =
      fmt::format("{}\n{}\n{}\n", tokens.user.id, token_digest(tokens.refresh_token), tokens.user.email);
  if (read_regular_file(token_owner_path(), 1024) == text) return;
  if (auto written = write_file_atomic(token_owner_path(), text); !written)
    log_error(fmt::format("oturum anahtarının sahibi yazılamadı: {}", written.error()));
}

void forget_token_owner() {
  std::error_code ec;
  fs::remove(token_owner_path(), ec);
}

// A renewal spent the stored token and the keyring did not keep its
// successor (it stalled past its time limit, or refused): the successor
// lives in that run's memory only, and what the keyring holds is spent. A
// note in the data folder says so: why the keyring did not keep it, whose
// session it was, then the digests of the tokens spent since (the keyring
// may have taken one of them late, after its call was given up). A later
// start (or another copy) that finds one of them stored sends it nowhere
// and says what happened, instead of having it refused as reused. Removed
// once a token is stored in the keyring again.
fs::path spent_note_path() { return data_root() / "token_spent"; }
constexpr std::size_t kMaxSpentNoted = 64;

constexpr std::pair<KeyringTrouble, std::string_view> kTroubleNames[] = {
    {KeyringTrouble::unavailable, "unavailable"}, {KeyringTrouble::locked, "locked"},
    {KeyringTrouble::refused, "refused"},         {KeyringTrouble::failing, "failing"},
    {KeyringTrouble::unreadable, "unreadable"}};

std::vector<std::string> note_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// `first`: the renewal at which the keyring stopped keeping the token (a
// new note); else one more spent by this run since.
void note_spent_token(const std::string& spent, KeyringTrouble why, const std::string& user_id, bool first) {
  std::vector<std::string> lines;
  if (!first)
    if (auto text = read_regular_file(spent_note_path(), 8192)) lines = note_lines(*text);
  if (lines.size() < 2) {
    std::string_view name = "failing";
    for (const auto& [trouble, n] : kTroubleNames)
      if (trouble == why) name = n;
    lines = {std::string(name), user_id};
  }
  lines.push_back(token_digest(spent));
  if (lines.size() > kMaxSpentNoted + 2) lines.erase(lines.begin() + 2, lines.end() - kMaxSpentNoted);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  if (auto written = write_file_atomic(spent_note_path(), text); !written)
    log_error(fmt::format("yenilemede kullanılan oturum anahtarının notu yazılamadı: {}", written.error()));
}

// Why the keyring did not keep the successor of `stored`, and whose session
// it was, when the note says `stored` was spent by such a renewal.
struct SpentToken {
  KeyringTrouble why = KeyringTrouble::failing;
  std::string user_id;
};
std::optional<SpentToken> spent_by_unkept_renewal(const std::string& stored) {
  auto text = read_regular_file(spent_note_path(), 8192);
  if (!text) return std::nullopt;
  const auto lines = note_lines(*text);
  if (lines.size() < 3 || std::find(lines.begin() + 2, lines.end(), token_digest(stored)) == lines.end())
    return std::nullopt;
  SpentToken out;
  out.user_id = lines[1];
  for (const auto& [trouble, n] : kTroubleNames)
    if (n == lines.front()) out.why = trouble;
  return out;
}

void forget_spent_token() {
  std::error_code ec;
  fs::remove(spent_note_path(), ec);
}

}  // namespace

std::optional<TokenOwner> stored_token_owner(AppState& state) {
  auto note = read_token_note();
  if (!note) return std::nullopt;
  auto stored = load_stored_refresh_token(state);
  if (!stored || token_digest(*stored) != note->digest) {
    log_info("oturum anahtarının sahibi notu saklanan anahtardan eski; hesaba katılmıyor");
    return std::nullopt;
  }
  return TokenOwner{note->user_id, note->email};
}

Result<void> mark_online_ok() {
  auto saved = modify_settings([](Settings& s) { s.last_online_ok = utc_now(); });
  if (!saved) return fail(saved.error());
  return {};
}

// ---- who is signed in ----

namespace {

// The copies of the program on one data folder share the credential entry
// (one keyring): a refresh (reading the entry, spending its token, storing
// the next one) and a sign-in's storing of its token take turns on the data
// folder, so that a rotating token is never spent twice, which would end
// the session of every copy holding it. The longest turn waited for is
// longer than a refresh may take (its request's and the credential store's
// time limits).
constexpr std::chrono::seconds kLongestCredentialTurn{100};
// How long a renewal waits for the turn another copy (or a sign-in of this
// one) holds before it goes on without renewing: a copy stopped inside its
// renewal must not hold up every command of the other.
constexpr std::chrono::seconds kCredentialTurnPatience{5};

FolderTurn credential_turn() {
  return FolderTurn(data_root(), kLongestCredentialTurn,
                    "oturum anahtarı sırası başka bir kopyada kaldı; oturum sırasız yenileniyor");
}

// Forgets what belonged to the previous user. Called with sign_in_lock held.
void reset_user_state(AppState& state) {
  state.brands.set({});
  state.role.set("architect");
  state.legal.set(LegalStanding::Unknown);
  // Downloads refused under the session that ends (no access to a brand's
  // files, for one) say nothing of the next one: they are asked for again.
  state.download_pauses.set({});
}

// Installs a session, with sign_in_lock held: a different user than before
// starts a new generation with an empty brand list and the default role,
// and a saved brand list of anybody else is deleted.
void put_session(AppState& state, const Session& session) {
  auto previous = state.session.exchange(session);
  if (!previous || previous->user_id != session.user_id) {
    ++state.session_generation;
    reset_user_state(state);
    forget_cached_brands_of_others(session.user_id);
  }
}

void clear_session(AppState& state) {
  ++state.session_generation;
  state.session.set(std::nullopt);
  reset_user_state(state);
}

}  // namespace

Result<void> install_new_sign_in(AppState& state, const TokenResponse& tokens, const std::function<void()>& waiting) {
  FolderTurn turn = FolderTurn::try_now(data_root());
  if (turn.taken_elsewhere()) {
    if (waiting) waiting();
    turn = credential_turn();
  }
  std::lock_guard lock(state.sign_in_lock);
  if (auto stored = store_refresh_token(state, tokens.refresh_token); !stored) return stored;
  // Only a sign-in settles a sign-out's note. A renewal stores its token
  // only where it found none (or took one meant for another copy's user):
  // a note there then is of a sign-out made meanwhile in another copy, which
  // takes no turn, and it covers the token just stored.
  if (store_of(state).keeps_across_runs()) {
    settle_owed_removal();
    forget_spent_token();
  }
  note_token_owner(state, tokens);
  put_session(state, session_from(tokens));
  // A new sign-in of the same user also ends any refresh begun before it.
  ++state.session_generation;
  state.stored_token_of_other_copy = false;
  state.ended_session.set(std::nullopt);
  state.legal.set(LegalStanding::Unknown);
  return {};
}

void take_up_offline_user(AppState& state, const std::string& user_id, const std::string& email) {
  std::lock_guard lock(state.sign_in_lock);
  if (user_id.empty() || state.session.get() || state.stored_token_of_other_copy) return;
  // No access token, and an expiry of 0 that always counts as due: the first
  // signed-in call renews it.
  put_session(state, Session{{}, email, user_id, 0});
}

void sign_out(AppState& state) {
  std::lock_guard lock(state.sign_in_lock);
  delete_stored_refresh_token(state);
  forget_token_owner();
  clear_session(state);
  clear_cached_brands();
  state.ended_session.set(std::nullopt);
}

namespace {

// The stored token turned out to be another user's than this copy's session
// (another copy of the program signed them in since this copy's last
// refresh). Their next token goes back into the entry, so that their copy
// carries on; this copy's session ends as an expired one does, and this
// copy takes no stored token up until someone signs in here. When that
// user signed out there while the renewal ran, nothing is written back: the
// sign-out holds. Called with sign_in_lock held.
bool entry_emptied(AppState& state);
RefreshOutcome leave_to_other_copy(AppState& state, const TokenResponse& theirs) {
  if (entry_emptied(state))
    log_info("oturum anahtarının sahibi başka bir kopyada çıkış yaptı; yenilenen anahtar saklanmadı");
  else if (auto saved = store_refresh_token(state, theirs.refresh_token); !saved)
    log_error(fmt::format("başka bir kopyanın oturum anahtarı geri yazılamadı: {}", saved.error()));
  else
    note_token_owner(state, theirs);
  log_info("saklanan oturum anahtarı başka bir kopyada giriş yapan başka bir kullanıcının; bu kopyanın oturumu sona erdi");
  state.stored_token_of_other_copy = true;
  if (state.session.get()) clear_session(state);
  return {RefreshOutcome::Kind::Expired, {}, {}};
}

// The entry was read and holds no token, nor does the former program name's
// entry a token is taken over from (a sign-out deletes both, or notes that
// the keyring refused; a read that failed says nothing).
bool entry_emptied(AppState& state) {
  CredentialStore& store = store_of(state);
  if (removal_owed() && store.keeps_across_runs()) return true;
  const std::string account(kRefreshTokenAccount);
  auto current = store.read(credential_service(), account);
  if (!current || *current) return false;
  if (is_local_test()) return true;
  auto earlier = store.read(std::string(kLegacyCredentialService), account);
  return earlier && !*earlier;
}

// The hosted service accepts a spent refresh token again for a short time
// after it rotated it (10 s by default), so that a client whose answer was
// lost can ask once more and get the session it would have had. A refresh
// whose answer never came is sent again at once with the same token, while
// the send that lost it took less than that time: the service rotated the
// token no earlier than that send began, so the next one may still come
// within the interval, and a later renewal would send the same spent token
// all the same. A send that took longer is of a network too slow to ask
// again now; so are more than two sends in a row.
constexpr std::chrono::seconds kRefreshReuseInterval{10};
constexpr int kRefreshResends = 2;

Result<HttpResponse> send_refresh(const BackendConfig& config, const std::string& token) {
  auto send = [&] {
    return with_json_body(anon_request("POST", config, "/auth/v1/token?grant_type=refresh_token"),
                          OJson{{"refresh_token", token}})
        .send();
  };
  for (int resends = 0;; ++resends) {
    const auto began = std::chrono::steady_clock::now();
    auto res = send();
    if (!token_answer_lost(res) || resends == kRefreshResends ||
        std::chrono::steady_clock::now() - began >= kRefreshReuseInterval)
      return res;
    log_error(fmt::format("oturum yenileme yanıtı gelmedi ({}); aynı anahtarla yeniden soruluyor",
                          res ? fmt::format("{}, {} bayt", res->status, res->body.size()) : res.error()));
  }
}

// The sign-in service's code of a refusal: `error_code` in its older shape,
// `code` as text in the newer one.
std::string refusal_code(const HttpResponse& res) {
  auto body = parse_json_strict(res.body);
  if (!body || !body->is_object()) return {};
  for (const char* key : {"error_code", "code"})
    if (auto it = body->find(key); it != body->end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Why the backend ended the session, in the user's words.
std::string refusal_words(const HttpResponse& res) {
  if (refusal_code(res) == "refresh_token_already_used")
    return std::string(kSessionEndedReusedText);
  return std::string(kSessionEndedByServerText);
}

// A reply body as the log shows it: one bounded line.
std::string shown_body(const std::string& body) {
  std::string line = body.substr(0, 300);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

RefreshOutcome refresh_access_token(AppState& state, const BackendConfig& config) {
  using Kind = RefreshOutcome::Kind;
  FolderTurn turn = FolderTurn::try_now(data_root());
  for (const auto until = std::chrono::steady_clock::now() + kCredentialTurnPatience; turn.taken_elsewhere();) {
    if (std::chrono::steady_clock::now() >= until) {
      log_info(turn.taken_here() ? "oturum yenilenmedi: bu kopyada bir giriş oturum anahtarını saklıyor"
                                 : "oturum yenilenmedi: başka bir kopya oturumu yeniliyor ve bitirmedi");
      return {Kind::Waiting, {}, std::string(kOtherCopyRenewsText)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    turn = FolderTurn::try_now(data_root());
  }
  CredentialStore& store = store_of(state);
  // Whether the keyring kept what it was given before this renewal: one
  // that stops keeping it during the renewal (stalls past its limit,
  // refuses) leaves the new token in memory and the stored one spent.
  const bool kept_before = store.keeps_across_runs();
  std::uint64_t started = 0;
  // Whom the stored token may renew: the user of this copy's session; with
  // none, whoever signed in last, unless this copy has left the entry to
  // another copy.
  std::optional<std::string> signed_in_as;
  {
    std::lock_guard lock(state.sign_in_lock);
    started = state.session_generation;
    if (auto current = state.session.get()) signed_in_as = current->user_id;
    else if (state.stored_token_of_other_copy) return {Kind::Expired, {}, {}};
  }
  auto stored = load_stored_refresh_token(state);
  if (!stored) {
    std::lock_guard lock(state.sign_in_lock);
    if (state.session_generation != started) return {Kind::Superseded, {}, {}};
    if (state.session.get()) clear_session(state);
    return {Kind::Expired, {}, {}};
  }
  // A token a renewal spent without its successor being kept is not sent:
  // the service would refuse it as reused, and say nothing of why.
  const std::optional<SpentToken> spent = spent_by_unkept_renewal(*stored);
  std::optional<Result<HttpResponse>> res;
  if (!spent) {
    res = send_refresh(config, *stored);
    if (!*res) return {Kind::Failed, {}, res->error()};
  }
  if (spent || (*res)->status == 400 || (*res)->status == 401) {
    std::lock_guard lock(state.sign_in_lock);
    // Someone signed in meanwhile: the token refused is not theirs.
    if (state.session_generation != started) return {Kind::Superseded, {}, {}};
    std::string reason;
    if (spent) {
      reason = spent_by_unkept_renewal_text(spent->why);
      log_error("saklanan oturum anahtarı, yenisi saklanamayan bir yenilemede kullanılmış; gönderilmedi");
    } else {
      reason = refusal_words(**res);
      log_error(fmt::format("oturum anahtarı reddedildi ({}): {}", (*res)->status, shown_body((*res)->body)));
    }
    // Whose workspace stays readable here until the next sign-in.
    std::optional<std::string> owner = signed_in_as;
    if (auto note = read_token_note(); !owner && note && note->digest == token_digest(*stored)) owner = note->user_id;
    if (!owner && spent && !spent->user_id.empty()) owner = spent->user_id;
    if (owner) state.ended_session.set(EndedSession{*owner, reason});
    delete_stored_refresh_token(state);
    forget_token_owner();
    forget_spent_token();
    clear_session(state);
    return {Kind::Expired, {}, std::move(reason)};
  }
  if (!(*res)->success()) return {Kind::Failed, {}, status_error("oturum yenilenemedi", **res)};
  auto tokens = read_token_response((*res)->body);
  if (!tokens) return {Kind::Failed, {}, tokens.error()};
  Session session = session_from(*tokens);
  {
    std::lock_guard lock(state.sign_in_lock);
    if (signed_in_as && tokens->user.id != *signed_in_as) return leave_to_other_copy(state, *tokens);
    // A logout (or another sign-in) while the request ran: keep nothing.
    if (state.session_generation != started) return {Kind::Superseded, {}, {}};
    // Another copy signed out while the request ran (a sign-out empties the
    // entry without waiting for a turn, sign-ins wait for this one): the
    // next token is not written back, and this session ends as the next
    // renewal would end it, so that the sign-out holds, also at the next start.
    if (entry_emptied(state)) {
      log_info("oturum başka bir kopyada kapatıldı; yenilenen oturum anahtarı saklanmadı");
      clear_session(state);
      return {Kind::Expired, {}, {}};
    }
    if (auto saved = store_refresh_token(state, tokens->refresh_token); !saved) return {Kind::Failed, {}, saved.error()};
    note_token_owner(state, *tokens);
    put_session(state, session);
    // A renewed session asks again whether a new legal text came out
    // before anything queued is sent (a laptop that slept, a long run).
    state.legal.set(LegalStanding::Unknown);
  }
  (void)mark_online_ok();
  RefreshOutcome out{Kind::Refreshed, session, {}};
  if (kept_before && !store.keeps_across_runs()) {
    // The token sent is spent at the service, and the keyring still holds
    // it: the next start must not take it for a session ended elsewhere.
    state.renewals_not_kept.set(true);
    note_spent_token(*stored, store.trouble(), session.user_id, true);
    out.not_kept = renewal_not_kept_text(store.trouble());
    log_error("yenilenen oturum anahtarı anahtar zincirine yazılamadı; yalnızca bu çalışma boyunca bellekte");
    if (auto handle = state.app_handle.get())
      (void)emit_event(*handle, "session-not-kept", OJson{{"text", out.not_kept}});
  } else if (store.keeps_across_runs()) {
    forget_spent_token();
  } else if (state.renewals_not_kept.get()) {
    note_spent_token(*stored, store.trouble(), session.user_id, false);
  }
  return out;
}

namespace {

// The event's `reason` says why, when the backend refused the token.
void send_session_expired(AppState& state, const std::string& reason) {
  auto handle = state.app_handle.get();
  OJson payload = OJson::object();
  if (!reason.empty()) payload["reason"] = reason;
  if (handle) (void)emit_event(*handle, "session-expired", payload);
}

}  // namespace

Result<Session> ensure_fresh_session(AppState& state, bool force) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = current_session(state);
  if (!session) return session;
  if (!force && !session_needs_refresh(*session)) return session;

  std::lock_guard refreshing(state.refresh_lock);
  if (auto again = state.session.get(); again && !force && !session_needs_refresh(*again)) return *again;
  RefreshOutcome outcome = refresh_access_token(state, *config);
  switch (outcome.kind) {
    case RefreshOutcome::Kind::Refreshed: return outcome.session;
    case RefreshOutcome::Kind::Expired:
      send_session_expired(state, outcome.message);
      return fail(std::string(kSessionExpiredText));
    case RefreshOutcome::Kind::Failed: {
      // The connection may be lost: whether a new legal text came out
      // meanwhile is asked again once it is back.
      state.legal.set(LegalStanding::Unknown);
      // A refusal's text names the renewal already; a transport failure's
      // does not.
      constexpr std::string_view label = "oturum yenilenemedi";
      if (outcome.message.starts_with(label)) return fail(outcome.message);
      return fail(fmt::format("{}: {}", label, outcome.message));
    }
    case RefreshOutcome::Kind::Waiting: {
      // Not renewed, and nothing spent: the session goes on with the access
      // token it has while that is still good (a renewal is due a minute
      // early); one that was refused or has run out cannot.
      auto now = state.session.get();
      if (!force && now && session_still_valid(*now)) return *now;
      return fail(fmt::format("oturum yenilenemedi: {}", outcome.message));
    }
    case RefreshOutcome::Kind::Superseded: break;
  }
  return current_session(state);
}

Result<SignedIn> require_signed_in(AppState& state, bool force) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(state, force);
  if (!session) return fail(session.error());
  return SignedIn{*config, *session};
}

Result<void> force_refresh_after_unauthorized(AppState& state, const std::string& error_text) {
  log_error(fmt::format("401 alındı, oturum zorla yenileniyor: {}", error_text));
  auto refreshed = ensure_fresh_session(state, true);
  if (!refreshed) return fail(refreshed.error());
  return {};
}

}  // namespace tarn
