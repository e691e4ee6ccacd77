// The session and the legal step at their edges: a keyring that stalls
// during a renewal, another copy stopped while it holds the renewal, a
// server that cannot be reached (no lost answer), answers lost on the way of
// the code request and of the legal acceptance, a legal text newer than the
// one this version shows, a sleep, and an acceptance made elsewhere.
#include "support/accounts_support.hpp"
#include "support/test_processes.hpp"
#include "accounts/auth.hpp"
#include "backend/write_keys.hpp"
#include "core/timefmt.hpp"
#include "netproxy/proxy.hpp"
#include "support/through_proxy.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

template <class T>
std::string failure_of(const Result<T>& r) {
  return r ? std::string("(no failure)") : r.error();
}

// A keyring in memory that can stall: each call then ends as the Secret
// Service's does when it gives no answer within its limit.
struct StallingKeyring : Keyring {
  std::mutex mutex;
  bool stalled = false;
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  KeyringError timed_out() { return {"Timeout was reached", KeyringTrouble::unavailable}; }
  KeyringResult<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    if (stalled) return std::unexpected(timed_out());
    auto it = secrets.find({s, a});
    return it == secrets.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  KeyringResult<void> write(const std::string& s, const std::string& a, const std::string& secret) override {
    std::lock_guard lock(mutex);
    if (stalled) return std::unexpected(timed_out());
    secrets[{s, a}] = secret;
    return {};
  }
  KeyringResult<void> remove(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    if (stalled) return std::unexpected(timed_out());
    secrets.erase({s, a});
    return {};
  }
  std::optional<std::string> entry() {
    std::lock_guard lock(mutex);
    auto it = secrets.find({credential_service(), std::string(kRefreshTokenAccount)});
    return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

class SessionEdgesTest : public AccountsTest {
 protected:
  void make_due() {
    state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  }
  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
  static int lines_with(const std::string& text, std::string_view words) {
    int n = 0;
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
  }
  // The user's acceptance made out of date: a newer text is current.
  void outdate_acceptance(const std::string& id) {
    lb("POST", "/__test/update",
       OJson{{"table", "legal_acceptances"}, {"match", {{"profile_id", id}}}, {"set", {{"kvkk_version", "2025-01-01"}}}});
  }
  CmdReply accept_texts() {
    return call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}});
  }
};

// The keyring stalls while a renewal runs (about 20 s, longer than its
// calls wait): the renewal spent the stored token at the service and kept
// the next one only in memory, the page was not told, and the next start
// signed the user out with "the key had been used before", which was not
// what happened. The user is told at once; the next start sends the spent
// token nowhere and says why the session could not go on, also when the
// keyring took one of the spent tokens late (its call given up, done after).
TEST_F(SessionEdgesTest, ARenewalWhoseTokenTheKeyringDidNotKeepIsSaidAtOnceAndAtTheNextStart) {
  struct Case {
    const char* what;
    bool taken_late;
  } cases[] = {{"the keyring kept the token the renewal spent", false},
               {"the keyring took a spent token late", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string email = fmt::format("yavas.zincir{}@example.test", ++n);
    accept_legal(user_id(email));
    auto keyring = std::make_shared<StallingKeyring>();
    restart();
    state().credentials = std::make_shared<SystemCredentialStore>(keyring);
    ASSERT_TRUE(sign_in(email).ok);
    const int told = handle_->count("session-not-kept");

    keyring->stalled = true;
    make_due();
    auto renewed = ensure_fresh_session(state());
    ASSERT_TRUE(renewed) << renewed.error();
    auto events = handle_->events("session-not-kept");
    ASSERT_EQ(events.size(), told + 1u);
    EXPECT_EQ(parse_json_strict(events.back())->value("text", ""),
              renewal_not_kept_text(KeyringTrouble::unavailable));
    // Said once: the run goes on in memory, renewing as before.
    auto in_memory = state().credentials->read(credential_service(), std::string(kRefreshTokenAccount));
    make_due();
    ASSERT_TRUE(ensure_fresh_session(state()));
    EXPECT_EQ(handle_->count("session-not-kept"), told + 1);
    keyring->stalled = false;
    if (c.taken_late) keyring->secrets[{credential_service(), std::string(kRefreshTokenAccount)}] = **in_memory;

    // The next start, the keyring answering again.
    restart();
    state().credentials = std::make_shared<SystemCredentialStore>(keyring);
    const int sent = requests("POST /auth/v1/token");
    auto start = call("auth_status");
    EXPECT_EQ(start.value["mode"], "login") << start.text;
    EXPECT_EQ(start.value.value("notice", ""), spent_by_unkept_renewal_text(KeyringTrouble::unavailable) + " " +
                                                   std::string(kStoredWorkspaceKeptText));
    EXPECT_EQ(requests("POST /auth/v1/token"), sent) << "the spent token was sent";
    EXPECT_FALSE(keyring->entry());
    // A new sign-in keeps its session across the next start as before.
    ASSERT_TRUE(sign_in(email).ok);
    restart();
    state().credentials = std::make_shared<SystemCredentialStore>(keyring);
    EXPECT_EQ(call("auth_status").value["mode"], "online");
  }
}

// Another copy holds the session's renewal and does not finish (stopped in
// a debugger, SIGSTOP, a frozen desktop): the first call of this copy
// waited 101 s, then spent the token the stopped copy was renewing with, so
// that copy's renewal was refused as reused. A renewal waits a few seconds
// at most and spends nothing: a session still good goes on, one that ran
// out says why, a start opens offline saying why, and once the other copy
// lets go the stored token still renews.
TEST_F(SessionEdgesTest, ARenewalWaitsAFewSecondsAtMostForAnotherCopyAndSpendsNothing) {
  const std::string email = "durdurulan.kopya@example.test";
  accept_legal(user_id(email));
  ASSERT_TRUE(sign_in(email).ok);
  const std::string stored = *stored_token();
  const int sent = requests("POST /auth/v1/token");
  auto quickly = [](auto&& step) {
    const auto began = std::chrono::steady_clock::now();
    auto out = step();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    return out;
  };
  {
    TurnHeldElsewhere other(data_root());
    ASSERT_TRUE(other.holding());
    // Due within the minute, still good: it goes on with what it has.
    state().session.with([](std::optional<Session>& s) {
      s->expires_at = unix_now() + 30;
      s->received_boot = 0;
    });
    auto going_on = quickly([&] { return ensure_fresh_session(state()); });
    ASSERT_TRUE(going_on) << going_on.error();
    EXPECT_FALSE(going_on->access_token.empty());
    // Run out: it says why.
    make_due();
    auto ran_out = quickly([&] { return ensure_fresh_session(state()); });
    EXPECT_EQ(failure_of(ran_out), fmt::format("oturum yenilenemedi: {}", kOtherCopyRenewsText));
    EXPECT_EQ(handle_->count("session-expired"), 0);
    // A start: offline, saying why.
    restart();
    auto start = quickly([&] { return call("auth_status"); });
    EXPECT_EQ(start.value["mode"], "offline") << start.text;
    EXPECT_NE(start.value.value("warning", "").find(kOtherCopyRenewsText), std::string::npos) << start.text;
    EXPECT_EQ(requests("POST /auth/v1/token"), sent);
    EXPECT_EQ(stored_token(), stored);
  }
  auto online = call("auth_status");
  EXPECT_EQ(online.value["mode"], "online") << online.text;
  EXPECT_TRUE(ensure_fresh_session(state(), true));
}

// A server that cannot be reached got no request: no answer was lost, so
// the renewal is not sent again (each resend logged "aynı anahtarla yeniden
// soruluyor"), and a start without a network logs the unreachable server
// once, not at every command.
TEST_F(SessionEdgesTest, AnUnreachableServerIsNoLostAnswerAndIsLoggedOnce) {
  const std::string id = user_id("agsiz@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  ASSERT_TRUE(sign_in("agsiz@example.test").ok);
  stop_backend();
  restart();
  ASSERT_EQ(call("auth_status").value["mode"], "offline");
  const std::string before = log_text();
  for (const char* command : {"session_check", "app_features", "profile_read", "memberships_refresh", "session_check"})
    (void)call(command);
  const std::string added = log_text().substr(before.size());
  EXPECT_EQ(lines_with(added, "yeniden soruluyor"), 0) << added;
  EXPECT_LE(lines_with(added, "ağ isteği başarısız"), 1) << added;
}

// The code request reached the service, which sent the code, and its
// answer was lost: it said "ağ hatası" as if nothing had been sent. It says
// that the code may have come, and asks nothing twice.
TEST_F(SessionEdgesTest, ACodeRequestWhoseAnswerWasLostSaysTheCodeMayHaveBeenSent) {
  const std::string email = "kayip.yanit@example.test";
  fault(OJson{{"path", "/auth/v1/otp"}, {"cut_after", 0}});
  auto requested = call("auth_request_code", OJson{{"email", email}});
  EXPECT_EQ(requested.text, kCodeRequestAnswerLostText);
  EXPECT_EQ(requests("POST /auth/v1/otp"), 1);
  // The code did go: it signs in.
  auto code = server_->last_code(email);
  ASSERT_TRUE(code);
  EXPECT_TRUE(call("auth_login", OJson{{"email", email}, {"code", *code}}).ok);
  // A server that cannot be reached sent nothing, and says so.
  stop_backend();
  EXPECT_EQ(call("auth_request_code", OJson{{"email", email}}).text,
            "ağ hatası: " + std::string(kNoConnectionWords));
}

// The service keeps a row for each acceptance sent. One whose answer was
// lost is read back before anything is sent again: recorded, it is not
// sent twice; not recorded (lost before it reached the service), it is sent
// once more; when nothing can be read, the words say the outcome is not
// known, and the next press reads the standing first.
TEST_F(SessionEdgesTest, ALostAcceptanceIsReadBackBeforeItIsSentAgain) {
  ThroughProxy net;
  using netproxy::FaultKind;
  const std::string accept = "/rest/v1/rpc/accept_current_legal_documents";
  const std::string standing = "/rest/v1/rpc/has_current_legal_acceptance";
  struct Case {
    const char* email;
    std::vector<netproxy::Fault> faults;
    int sent;  // acceptances that reached the service
    bool done;
  } cases[] = {
      {"kaydedildi@example.test", {{FaultKind::reset_after, accept, "POST", 1}}, 1, true},
      {"ulasmadi@example.test", {{FaultKind::reset_before, accept, "POST", 1}}, 1, true},
      {"bilinmiyor@example.test",
       {{FaultKind::reset_after, accept, "POST", 1}, {FaultKind::reset_before, standing, "POST", 1}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    auto in = sign_in(c.email);
    ASSERT_EQ(in.value["requires_legal"], true) << in.text;
    const int before = requests("POST " + accept);
    for (const auto& f : c.faults) net.proxy.add_fault(f);
    auto accepted = accept_texts();
    net.proxy.clear_faults();
    EXPECT_EQ(requests("POST " + accept) - before, c.sent);
    EXPECT_EQ(select("legal_acceptances", OJson{{"profile_id", user_id(c.email)}}).size(), 1u);
    if (c.done) {
      EXPECT_TRUE(accepted.ok) << accepted.text;
      continue;
    }
    EXPECT_TRUE(is_outcome_unknown(accepted.text)) << accepted.text;
    // Pressed again: the acceptance stands, and nothing is sent.
    auto again = accept_texts();
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_EQ(requests("POST " + accept) - before, c.sent);
  }
}

// The server's current text is newer than the one this version shows:
// every "Kaydı tamamla" failed with "sunucu isteği kabul etmedi" and the
// only way on was to sign out. The versions sent stay this version's; the
// words say that an update is needed. A user who used the program here
// before is told the texts changed; a new account is not.
TEST_F(SessionEdgesTest, ANewerLegalTextThanThisVersionShowsAsksForAnUpdate) {
  const std::string known = "bilinen@example.test";
  const std::string id = user_id(known);
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  ASSERT_TRUE(sign_in(known).ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");
  outdate_acceptance(id);
  auto returning = sign_in(known);
  EXPECT_EQ(returning.value["requires_legal"], true) << returning.text;
  EXPECT_EQ(returning.value["returning"], true) << returning.text;
  restart();
  EXPECT_EQ(call("auth_status").value["returning"], true);
  auto fresh = sign_in("yeni.hesap@example.test");
  EXPECT_EQ(fresh.value["requires_legal"], true) << fresh.text;
  EXPECT_FALSE(fresh.value.contains("returning")) << fresh.text;

  lb("POST", "/__test/update",
     OJson{{"table", "legal_documents"}, {"match", {{"kind", "kvkk"}}}, {"set", {{"version", "2027-01-01"}}}});
  auto refused = accept_texts();
  EXPECT_EQ(refused.text, kLegalVersionRefusedText);
  EXPECT_TRUE(select("legal_acceptances", OJson{{"profile_id", user_id("yeni.hesap@example.test")}}).empty());
}

// A run that met a pending acceptance never asked the server again: the
// text accepted elsewhere (another copy, another computer) left its queue
// waiting for good. It is asked again after a while, the queue goes, and
// the page is told to close its legal step. And after a sleep in which no
// request failed, a queued change went before a new text was asked for:
// the standing is asked again after a sleep.
TEST_F(SessionEdgesTest, TheLegalStandingIsAskedAgainAfterASleepAndWhilePending) {
  const std::string id = user_id("uyku@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  ASSERT_TRUE(sign_in("uyku@example.test").ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");
  const std::string apply = "POST /rest/v1/rpc/apply_workspace_operation";

  // Slept ten minutes since the acceptance was learnt; a new text came out.
  outdate_acceptance(id);
  state().legal_learnt.with([](AppState::LegalLearnt& l) { l.slept_ms -= 600000; });
  ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", "Uykudan Sonra"}}}}).ok);
  auto load = call("workspace_load");
  ASSERT_TRUE(load.ok) << load.text;
  EXPECT_EQ(load.value["warning"], kLegalPendingText);
  EXPECT_EQ(requests(apply), 0);

  ASSERT_TRUE(accept_texts().ok);
  ASSERT_EQ(call("workspace_load").value["pendingCount"], 0);

  // Pending, as learnt at a renewal; then accepted elsewhere, and this run
  // learnt "pending" a while ago.
  outdate_acceptance(id);
  ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", "Başka Yerde"}}}}).ok);
  make_due();
  ASSERT_EQ(call("workspace_load").value["warning"], kLegalPendingText);
  const int sent = requests(apply);
  accept_legal(id);
  EXPECT_EQ(call("workspace_load").value["warning"], kLegalPendingText);
  state().legal_learnt.with([](AppState::LegalLearnt& l) { l.at -= 1min; });
  auto load_after = call("workspace_load");
  EXPECT_EQ(load_after.value["pendingCount"], 0) << load_after.text;
  EXPECT_EQ(requests(apply), sent + 1);
  EXPECT_EQ(handle_->count("legal-accepted"), 1);
}

}  // namespace
