// The session on a user's own computer and network: a refresh answer lost on
// the way, a code whose answer was lost, a wall clock that is wrong, no
// keyring, a new legal text met when the connection returns, and the note of
// whose the stored token is after an earlier version's sign-in.
#include "support/accounts_support.hpp"
#include "accounts/auth.hpp"
#include "accounts/membership.hpp"
#include "accounts/offline_user.hpp"
#include "backend/network_failure.hpp"
#include "core/data_files.hpp"
#include "core/timefmt.hpp"
#include "netproxy/proxy.hpp"
#include "support/through_proxy.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

class SessionFaultsTest : public AccountsTest {
 protected:
  // The stored token spent outside the program, past the reuse interval, as
  // a refresh whose answer was lost long ago leaves it.
  void spend_stored_token() {
    server_->set_refresh_reuse_interval(0);
    auto spent = lb("POST", "/auth/v1/token?grant_type=refresh_token", OJson{{"refresh_token", *stored_token()}});
    ASSERT_TRUE(spent && spent->status == 200);
  }
  void make_due() {
    state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  }
  // A new run of the program on the same data folder with `keyring`; what
  // its start (`auth_status`) answers.
  template <class Keyring>
  OJson start_with(const std::shared_ptr<Keyring>& keyring) {
    restart();
    state().credentials = std::make_shared<SystemCredentialStore>(keyring);
    return call("auth_status").value;
  }
  // A saved brand list of one brand, as a sign-in would leave it.
  static std::vector<Brand> one_brand(const std::string& slug) {
    Brand b;
    b.id = slug + "-id";
    b.slug = slug;
    b.name = slug;
    return {b};
  }
  std::string project_names(const OJson& reply) {
    std::string names;
    for (const auto& p : reply["data"]["projects"]) names += p["name"].get<std::string>() + ";";
    return names;
  }
};

TEST_F(SessionFaultsTest, RefreshWhoseAnswerWasLostIsAskedAgainWithTheSameToken) {
  accept_legal(user_id("otel@example.test"));
  ASSERT_TRUE(sign_in("otel@example.test").ok);
  make_due();
  // The stand-in rotates the token, then the connection drops its answer.
  fault(OJson{{"path", "/auth/v1/token"}, {"cut_after", 0}});
  auto renewed = ensure_fresh_session(state());
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(requests("POST /auth/v1/token"), 2);
  EXPECT_EQ(handle_->count("session-expired"), 0);
  // The token kept is the session's current one: the next renewal works.
  EXPECT_TRUE(ensure_fresh_session(state(), true));
  EXPECT_EQ(call("session_check").value["ok"], true);
}

// The same through a network between the program and the service: the
// service rotated the token, and what came back of its answer is no answer.
TEST_F(SessionFaultsTest, RefreshAnswerLostOnTheNetworkIsAskedAgainWithTheSameToken) {
  ThroughProxy net;
  netproxy::Proxy& proxy = net.proxy;
  using netproxy::FaultKind;
  const std::string token = "/auth/v1/token";
  struct Case {
    const char* what;
    std::vector<netproxy::Fault> faults;
    int sent;  // refresh requests in all
  } cases[] = {
      {"reset after the service answered", {{FaultKind::reset_after, token, "POST", 1}}, 2},
      {"cut in the body", {{FaultKind::cut, token, "POST", 1, 0, 20}}, 2},
      {"a Content-Length shorter than the answer", {{FaultKind::short_length, token, "POST", 1, 0, -1}}, 2},
      {"lost twice", {{FaultKind::reset_after, token, "POST", 2}}, 3},
      // The request reached the service late: the retry is within the
      // reuse interval of the rotation, however long the first one took.
      {"reached the service after 8.5 s",
       {{FaultKind::latency, token, "POST", 1, 8500}, {FaultKind::reset_after, token, "POST", 1}}, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string email = fmt::format("otel{}@example.test", ++n);
    accept_legal(user_id(email));
    ASSERT_TRUE(sign_in(email).ok);
    make_due();
    const int before = requests("POST /auth/v1/token");
    for (const auto& f : c.faults) proxy.add_fault(f);
    auto renewed = ensure_fresh_session(state());
    EXPECT_TRUE(renewed) << (renewed ? "" : renewed.error());
    EXPECT_EQ(requests("POST /auth/v1/token") - before, c.sent);
    proxy.clear_faults();
    // The token kept is the session's current one, also once the spent
    // one would no longer be taken.
    server_->set_refresh_reuse_interval(0);
    EXPECT_TRUE(ensure_fresh_session(state(), true));
    server_->set_refresh_reuse_interval(10);
  }
  EXPECT_EQ(handle_->count("session-expired"), 0);
}

TEST_F(SessionFaultsTest, RefusedRenewalSaysWhyAndLeavesTheStoredWorkspaceReadable) {
  accept_legal(user_id("reddedilen@example.test"));
  ASSERT_TRUE(sign_in("reddedilen@example.test").ok);
  ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", "Otel Lobisi"}}}}).ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");
  spend_stored_token();
  make_due();

  auto check = call("session_check");
  EXPECT_EQ(check.value["reason"], "login") << check.text;
  auto expired = handle_->events("session-expired");
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(parse_json_strict(expired[0])->value("reason", ""), kSessionEndedReusedText);
  // Her stored workspace is still read, with the reason, until a new sign-in.
  for (int i = 0; i < 2; ++i) {
    auto load = call("workspace_load");
    ASSERT_TRUE(load.ok) << load.text;
    EXPECT_EQ(load.value["source"], "cache");
    EXPECT_EQ(project_names(load.value), "Otel Lobisi;");
  }
  auto status = call("auth_status");
  EXPECT_EQ(status.value["mode"], "login");
  EXPECT_EQ(status.value["notice"],
            std::string(kSessionEndedReusedText) + " " + std::string(kStoredWorkspaceKeptText));

  ASSERT_TRUE(sign_in("reddedilen@example.test").ok);
  EXPECT_EQ(call("workspace_load").value["source"], "online");
  EXPECT_FALSE(call("auth_status").value.contains("notice"));
  call("auth_logout");
  EXPECT_EQ(call("workspace_load").text, kNoSessionText);
}

// The code was taken by the service, but its answer never came: the same
// code is refused next, and the user is told a new one is needed.
TEST_F(SessionFaultsTest, CodeReusedAfterALostAnswerAsksForANewCode) {
  const std::string email = "kod@example.test";
  accept_legal(user_id(email));
  ASSERT_TRUE(call("auth_request_code", OJson{{"email", email}}).ok);
  const std::string code = *server_->last_code(email);
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(call("auth_login", OJson{{"email", email}, {"code", wrong}}).text,
            "kod doğrulanamadı — süresi dolmuş veya hatalı olabilir");
  fault(OJson{{"path", "/auth/v1/verify"}, {"cut_after", 0}});
  EXPECT_FALSE(call("auth_login", OJson{{"email", email}, {"code", code}}).ok);
  EXPECT_EQ(call("auth_login", OJson{{"email", email}, {"code", code}}).text, kCodeSpentByLostAnswerText);
  // A new code signs in; a wrong one afterwards reads as before.
  ASSERT_TRUE(sign_in(email).ok);
  EXPECT_EQ(call("auth_login", OJson{{"email", email}, {"code", wrong}}).text,
            "kod doğrulanamadı — süresi dolmuş veya hatalı olabilir");
}

// The same through a network that loses the answer after the service took
// the code: reset, cut to a shorter length, or a gateway's error page.
TEST_F(SessionFaultsTest, CodeWhoseAnswerWasLostOnTheNetworkAsksForANewCode) {
  ThroughProxy net;
  using netproxy::FaultKind;
  const std::string verify = "/auth/v1/verify";
  struct Case {
    const char* email;
    netproxy::Fault fault;
  } cases[] = {
      {"sifirlandi@example.test", {FaultKind::reset_after, verify, "POST", 1}},
      {"kisa@example.test", {FaultKind::short_length, verify, "POST", 1, 0, -1}},
      {"kesik@example.test", {FaultKind::cut, verify, "POST", 1, 0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    accept_legal(user_id(c.email));
    ASSERT_TRUE(call("auth_request_code", OJson{{"email", c.email}}).ok);
    const std::string code = *server_->last_code(c.email);
    net.proxy.add_fault(c.fault);
    EXPECT_FALSE(call("auth_login", OJson{{"email", c.email}, {"code", code}}).ok);
    EXPECT_EQ(call("auth_login", OJson{{"email", c.email}, {"code", code}}).text, kCodeSpentByLostAnswerText);
  }
}

// The token's lifetime counts from its receipt on this computer: the
// backend's absolute expiry, compared with a local clock a year ahead or
// behind, decides nothing.
TEST(SessionClock, LifetimeCountsFromReceiptWhateverTheWallClockSays) {
  const std::int64_t now = unix_now(), year = 365 * 86400;
  struct Case {
    const char* what;
    std::int64_t expires_in;
    std::optional<std::int64_t> expires_at;
    bool due;
  } cases[] = {
      {"the local clock a year ahead", 3600, now + 3600 - year, false},
      {"the local clock a year behind, a short lifetime", 30, now + 30 + year, true},
      {"an hour left by the backend's clock", 3600, now + 3600, false},
      {"no lifetime given, the expiry alone", 0, now + 3600, false},
      {"nothing given", 0, std::nullopt, true},
      {"an expiry of 0", 3600, 0, true},
      // Numbers from outside near the largest integer: nothing wraps.
      {"a lifetime near the largest integer", std::numeric_limits<std::int64_t>::max(), std::nullopt, false},
      {"a lifetime near the largest integer with an expiry", std::numeric_limits<std::int64_t>::max() - 1,
       std::numeric_limits<std::int64_t>::max(), false},
      {"an expiry near the largest integer alone", 0, std::numeric_limits<std::int64_t>::max(), false},
      {"an expiry near the smallest integer alone", 0, std::numeric_limits<std::int64_t>::min(), true},
      {"a lifetime near the smallest integer", std::numeric_limits<std::int64_t>::min(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    TokenResponse tokens{"access", "refresh", UserInfo{"id", "a@b.test"}, c.expires_in, c.expires_at};
    const Session session = session_from(tokens);
    EXPECT_EQ(session_needs_refresh(session), c.due) << c.what;
    EXPECT_EQ(session_needs_refresh(session.expires_at), c.due) << c.what;
    EXPECT_LE(session.expires_at, unix_now() + 7 * 86400) << c.what;
  }
}

// The same numbers as the backend's reply states them, and worse: past
// either end of a 64-bit integer, fractions, exponents, strings, nulls.
// Each reply is refused as unreadable or gives an expiry no further than a
// week ahead; none wraps.
TEST(SessionClock, HostileLifetimesInTheReplyNeverWrap) {
  const char* numbers[] = {"9223372036854775807",  "9223372036854775808", "18446744073709551615",
                           "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                           "1e400",                "-1e400",               "3600.5",
                           "1e18",                 "0",                    "-1",
                           "\"3600\"",             "null",                 "[]"};
  for (const char* lifetime : numbers)
    for (const char* expiry : numbers)
      for (bool with_expiry : {false, true}) {
        const std::string body =
            fmt::format(R"({{"access_token":"a","refresh_token":"r","user":{{"id":"i","email":"e"}},"expires_in":{}{}}})",
                        lifetime, with_expiry ? fmt::format(R"(,"expires_at":{})", expiry) : std::string());
        SCOPED_TRACE(body);
        const std::int64_t before = unix_now();
        auto tokens = read_token_response(body);
        if (!tokens) continue;
        const Session session = session_from(*tokens);
        EXPECT_LE(session.expires_at, unix_now() + 7 * 86400);
        // A lifetime given counts from now, whatever its size.
        if (tokens->expires_in > 0 && tokens->expires_at != 0) {
          EXPECT_GT(session.expires_at, before);
        }
      }
}

TEST_F(SessionFaultsTest, WithoutAKeyringTheSignInSaysTheSessionLastsForTheRun) {
  accept_legal(user_id("anahtarsiz@example.test"));
  store_->set_keeps_across_runs(false);
  auto in = sign_in("anahtarsiz@example.test");
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.value["session_note"], kSessionNotKeptText);
  EXPECT_TRUE(in.value["warning"].is_null());
  // The legal step is told the same.
  EXPECT_EQ(sign_in("yeni.anahtarsiz@example.test").value["session_note"], kSessionNotKeptText);
  // No note of whose the token is where no token is kept.
  EXPECT_FALSE(fs::exists(data_root() / "token_owner"));

  store_->set_keeps_across_runs(true);
  auto kept = sign_in("anahtarsiz@example.test");
  EXPECT_FALSE(kept.value.contains("session_note"));
  EXPECT_TRUE(fs::exists(data_root() / "token_owner"));
}

// A keyring that answers but cannot keep the session (its collection locked
// on a desktop that signs in without unlocking it, an unlock prompt
// dismissed, another failure) failed the sign-in with libsecret's English.
// Every such keyring is met as a missing one: the user is signed in for
// this run and told in Turkish why the session is not kept.
TEST_F(SessionFaultsTest, AKeyringThatCannotKeepTheSessionSignsInForTheRunAndSaysWhy) {
  struct RefusingKeyring : Keyring {
    KeyringError error;
    int writes = 0;
    KeyringResult<std::optional<std::string>> read(const std::string&, const std::string&) override {
      return std::optional<std::string>();
    }
    KeyringResult<void> write(const std::string&, const std::string&, const std::string&) override {
      ++writes;
      return std::unexpected(error);
    }
    KeyringResult<void> remove(const std::string&, const std::string&) override { return {}; }
  };
  struct Case {
    const char* email;
    KeyringError error;
    const char* why;  // what the note says of the keyring
  };
  const Case cases[] = {
      {"kilitli@example.test", {"Cannot create an item in a locked collection", KeyringTrouble::locked}, "kilitli"},
      {"soru.kapandi@example.test", {"credential could not be stored", KeyringTrouble::refused}, "reddetti"},
      {"bozuk@example.test", {"Couldn't create item: Unknown error", KeyringTrouble::failing}, "saklayamadı"},
      {"yanitsiz@example.test", {"The name is not activatable", KeyringTrouble::unavailable}, "yanıt vermiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    accept_legal(user_id(c.email));
    restart();
    auto keyring = std::make_shared<RefusingKeyring>();
    keyring->error = c.error;
    state().credentials = std::make_shared<SystemCredentialStore>(keyring);
    auto in = sign_in(c.email);
    ASSERT_TRUE(in.ok) << in.text;
    const std::string note = in.value.value("session_note", "");
    EXPECT_EQ(note, session_not_kept_text(c.error.trouble));
    EXPECT_NE(note.find(c.why), std::string::npos) << note;
    EXPECT_EQ(note.find(c.error.text), std::string::npos) << note;
    EXPECT_EQ(call("session_check").value["ok"], true);
    // Kept in memory for the run: the session renews from it, without
    // asking the keyring again.
    ASSERT_TRUE(ensure_fresh_session(state(), true));
    EXPECT_EQ(keyring->writes, 1);
    EXPECT_EQ(state().credentials->trouble(), c.error.trouble);
    EXPECT_FALSE(fs::exists(data_root() / "token_owner"));
  }
  EXPECT_EQ(session_not_kept_text(KeyringTrouble::unavailable), kSessionNotKeptText);
  EXPECT_EQ(session_not_kept_start_text(KeyringTrouble::unavailable), kSessionNotKeptStartText);
}

// A keyring in memory that can be locked (every call refused) or refuse
// only its reads or only its removals.
namespace {
struct PartialKeyring : Keyring {
  std::mutex mutex;
  bool refuse_reads = false, refuse_removes = false, locked = false;
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  // Run before a write, outside the keyring's lock (another copy's call).
  std::function<void()> before_write;
  KeyringError refusal() { return {"Cannot get secret of a locked object", KeyringTrouble::locked}; }
  KeyringResult<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    if (locked) return std::unexpected(refusal());
    if (refuse_reads) return std::unexpected(KeyringError{"Couldn't get secret: Unknown error", KeyringTrouble::failing});
    auto it = secrets.find({s, a});
    return it == secrets.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  KeyringResult<void> write(const std::string& s, const std::string& a, const std::string& secret) override {
    if (before_write) std::exchange(before_write, nullptr)();
    std::lock_guard lock(mutex);
    if (locked) return std::unexpected(refusal());
    secrets[{s, a}] = secret;
    return {};
  }
  KeyringResult<void> remove(const std::string& s, const std::string& a) override {
    std::lock_guard lock(mutex);
    if (locked) return std::unexpected(refusal());
    if (refuse_removes) return std::unexpected(KeyringError{"Couldn't delete item: Access denied", KeyringTrouble::refused});
    secrets.erase({s, a});
    return {};
  }
};
}  // namespace

// A keyring locked at the start (the desktop signed in without unlocking
// it) holds the session of an earlier run that this run cannot read; the
// user signs in for the run, unlocks the keyring meanwhile and signs out.
// The sign-out empties the keyring too: the next start, the keyring open,
// does not take up the session the user signed out of.
TEST_F(SessionFaultsTest, ASignOutEmptiesAKeyringThatWasLockedAtTheStart) {
  const std::string email = "ortak.bilgisayar@example.test";
  accept_legal(user_id(email));
  auto keyring = std::make_shared<PartialKeyring>();
  state().credentials = std::make_shared<SystemCredentialStore>(keyring);
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_EQ(keyring->secrets.size(), 1u);

  // The next run starts with the keyring locked.
  restart();
  keyring->locked = true;
  state().credentials = std::make_shared<SystemCredentialStore>(keyring);
  EXPECT_EQ(call("auth_status").value["mode"], "login");
  EXPECT_EQ(state().credentials->trouble(), KeyringTrouble::locked);
  keyring->locked = false;
  auto in = sign_in(email);
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.value["session_note"], session_not_kept_text(KeyringTrouble::locked));
  ASSERT_TRUE(call("auth_logout").ok);
  EXPECT_TRUE(keyring->secrets.empty());

  // The run after it: nobody is signed in.
  restart();
  state().credentials = std::make_shared<SystemCredentialStore>(keyring);
  EXPECT_EQ(call("auth_status").value["mode"], "login");
}

// A keyring that refuses only some calls. One whose reads fail (its writes
// work) made the user sign in at every start with nothing said: it cannot
// keep the session either, so it is met as no keyring, and says why. One
// whose removals fail kept the token after a sign-out, and the next start
// signed the user back in: the token is not taken up, its removal is tried
// again at each start until it holds, and the sign-in card says so.
TEST_F(SessionFaultsTest, AKeyringThatRefusesOnlyReadsOrRemovalsIsNeitherSilentNorKeepsASessionSignedOutOf) {
  const std::string email = "yarim.anahtar@example.test";
  const std::string id = user_id(email);
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  auto keyring = std::make_shared<PartialKeyring>();
  auto start = [&] { return start_with(keyring); };
  start();
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");

  // Reads refused: the start says why the session did not open, and the
  // sign-in that follows says it lasts for the run.
  keyring->refuse_reads = true;
  const OJson unread = start();
  EXPECT_EQ(unread["mode"], "login");
  EXPECT_EQ(unread.value("notice", ""), session_not_kept_start_text(KeyringTrouble::unreadable));
  auto in = sign_in(email);
  ASSERT_TRUE(in.ok) << in.text;
  EXPECT_EQ(in.value.value("session_note", ""), session_not_kept_text(KeyringTrouble::unreadable));
  EXPECT_EQ(call("session_check").value["ok"], true);
  ASSERT_TRUE(ensure_fresh_session(state(), true));

  // Removals refused: the sign-out says so, and no later start takes up
  // the session the user signed out of while the keyring still holds it.
  keyring->refuse_reads = false;
  keyring->refuse_removes = true;
  ASSERT_EQ(start()["mode"], "online");
  auto out = call("auth_logout");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value.value("session_note", ""), kSignedOutSessionLeftText);
  ASSERT_EQ(keyring->secrets.size(), 1u);
  const OJson after = start();
  EXPECT_EQ(after["mode"], "login");
  EXPECT_EQ(after.value("notice", ""), kSignedOutSessionLeftText);
  // Once the keyring lets it go, it goes at the next start, and nothing
  // more is said of it.
  keyring->refuse_removes = false;
  EXPECT_EQ(to_text(start()), R"({"mode":"login"})");
  EXPECT_TRUE(keyring->secrets.empty());
  // Whatever stands in the note's place is a note, a link that points
  // nowhere too: the link is not followed.
  ASSERT_TRUE(sign_in(email).ok);
  fs::create_symlink(data_root() / "nowhere", data_root() / "signed_out");
  EXPECT_EQ(start()["mode"], "login");
  EXPECT_TRUE(keyring->secrets.empty());
  // A sign-in after a refused removal replaces the entry and is kept.
  keyring->refuse_removes = true;
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_TRUE(call("auth_logout").ok);
  keyring->refuse_removes = false;
  ASSERT_TRUE(sign_in(email).ok);
  EXPECT_EQ(start()["mode"], "online");
  // A keyring that stops giving the session back during the run does not
  // end it: the renewal takes the token this run last had.
  keyring->refuse_reads = true;
  EXPECT_TRUE(ensure_fresh_session(state(), true));
  EXPECT_EQ(call("session_check").value["ok"], true);
  // The token the keyring still holds was spent by that renewal: the next
  // start says so, and sends it nowhere.
  keyring->refuse_reads = false;
  EXPECT_EQ(start().value("notice", ""), spent_by_unkept_renewal_text(KeyringTrouble::unreadable) + " " +
                                             std::string(kStoredWorkspaceKeptText));
  ASSERT_TRUE(sign_in(email).ok);

  // A keyring locked through a whole run keeps the token of the run before:
  // a sign-out cannot remove it, a sign-in for the run (kept in memory,
  // renewed from there) does not replace it, and the next start, the
  // keyring open again, does not take it up.
  start();
  keyring->locked = true;
  const std::string earlier = keyring->secrets.begin()->second;
  ASSERT_EQ(start()["mode"], "login");
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_TRUE(call("auth_logout").ok);
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_TRUE(ensure_fresh_session(state(), true));
  ASSERT_TRUE(call("auth_logout").ok);
  EXPECT_EQ(keyring->secrets.begin()->second, earlier);
  keyring->locked = false;
  EXPECT_EQ(start()["mode"], "login");
  EXPECT_TRUE(keyring->secrets.empty());
}

// A note that cannot be removed (a folder with something in it, put in the
// note's place by hand) kept the user signed out at every start, and a
// fresh sign-in ended at its first renewal as if another copy had signed
// out, with nothing logged. Whatever stands in the note's place still counts
// as a sign-out until it is settled; a sign-in, or the start whose removal
// holds, settles it for good, the folder's contents kept: the session
// renews and the next start takes it up, and a later sign-out of another
// copy is still seen.
TEST_F(SessionFaultsTest, ANoteThatCannotBeRemovedIsSettledOnceAndItsContentsKept) {
  const std::string email = "elle.klasor@example.test";
  accept_legal(user_id(email));
  auto keyring = std::make_shared<PartialKeyring>();
  auto start = [&] { return start_with(keyring); };
  const fs::path note = data_root() / "signed_out";
  auto folder_with_a_file = [&] {
    fs::create_directory(note);
    ASSERT_TRUE(write_file_atomic(note / "kendi.txt", "kullanıcının dosyası\n"));
  };
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a file", [&] { ASSERT_TRUE(write_file_atomic(note, "1\n")); }},
      {"an empty folder", [&] { fs::create_directory(note); }},
      {"a folder with a file in it", folder_with_a_file},
      {"a link pointing nowhere", [&] { fs::create_symlink(data_root() / "nowhere", note); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    ASSERT_TRUE(sign_in(email).ok);
    c.make();
    // The keyring keeps the token at the start: the note stays for the sign-in.
    keyring->refuse_removes = true;
    EXPECT_EQ(start()["mode"], "login");
    keyring->refuse_removes = false;
    ASSERT_TRUE(sign_in(email).ok);
    EXPECT_EQ(fs::symlink_status(note).type(), fs::file_type::not_found);
    auto renewed = ensure_fresh_session(state(), true);
    EXPECT_TRUE(renewed) << (renewed ? "" : renewed.error());
    EXPECT_EQ(call("session_check").value["ok"], true);
    EXPECT_EQ(start()["mode"], "online");
  }
  // Settled by the start whose removal holds: nothing more is said of it.
  folder_with_a_file();
  EXPECT_EQ(start()["mode"], "login");
  EXPECT_TRUE(keyring->secrets.empty());
  EXPECT_EQ(to_text(start()), R"({"mode":"login"})");
  EXPECT_EQ(handle_->count("session-expired"), 0);

  // Both folders are in the data folder with what they held, set aside.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(data_root()))
    if (entry.path().filename().string().starts_with("signed_out.settled-")) {
      EXPECT_EQ(read_text(entry.path() / "kendi.txt"), "kullanıcının dosyası\n");
      ++kept;
    }
  EXPECT_EQ(kept, 2);
  const std::string log = read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now())));
  EXPECT_NE(log.find("signed_out silinemedi"), std::string::npos) << log;

  // Another copy's sign-out is still seen, whether the keyring removes the
  // token or refuses to (its note then stands where the folder stood).
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "removal refused" : "removal held");
    start();
    ASSERT_TRUE(sign_in(email).ok);
    auto other = other_copy();
    other->state->credentials = std::make_shared<SystemCredentialStore>(keyring);
    keyring->refuse_removes = refused;
    ASSERT_TRUE(other->call("auth_logout").ok);
    EXPECT_EQ(fs::is_regular_file(note), refused);
    EXPECT_FALSE(ensure_fresh_session(state(), true));
    EXPECT_EQ(call("session_check").value["ok"], false);
    keyring->refuse_removes = false;
    EXPECT_EQ(start()["mode"], "login");
  }
}

// A sign-out in another copy takes no turn: its keyring removal refused, its
// note may come while a renewal here stores the token it got (the same
// user's, or that of another copy's user the entry is left to). The note
// covers that token too: it stays, the renewed session ends at its next
// renewal, and no later start takes it up.
TEST_F(SessionFaultsTest, ANoteWrittenWhileARenewalStoresItsTokenStays) {
  const std::string email = "yenileme.sirasi@example.test", other_email = "baska.kopya@example.test";
  accept_legal(user_id(email));
  accept_legal(user_id(other_email));
  auto keyring = std::make_shared<PartialKeyring>();
  auto start = [&] { return start_with(keyring); };
  for (bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "the token of another copy's user" : "the same user's token");
    keyring->refuse_removes = false;
    start();
    ASSERT_TRUE(sign_in(email).ok);
    auto other = other_copy();
    other->state->credentials = std::make_shared<SystemCredentialStore>(keyring);
    if (other_user) ASSERT_TRUE(sign_in(other_email, other.get()).ok);
    else ASSERT_EQ(other->call("auth_status").value["mode"], "online");
    keyring->before_write = [&] {
      keyring->refuse_removes = true;
      ASSERT_TRUE(other->call("auth_logout").ok);
    };
    (void)ensure_fresh_session(state(), true);
    ASSERT_FALSE(keyring->before_write);
    EXPECT_TRUE(fs::exists(fs::symlink_status(data_root() / "signed_out")));
    keyring->refuse_removes = false;
    EXPECT_FALSE(ensure_fresh_session(state(), true));
    EXPECT_EQ(start()["mode"], "login");
    EXPECT_TRUE(keyring->secrets.empty());
  }
}

// The entry holds the token of another copy's user; a renewal here renews
// it and leaves the entry to that copy. When that user signs out there while
// the renewal runs (a removal that works leaves no note), the renewed token
// is not written back: the sign-out holds, also at the next start.
TEST_F(SessionFaultsTest, ASignOutInTheCopyTheEntryIsLeftToWhileARenewalRunsHolds) {
  const std::string email = "bu.kopya@example.test", other_email = "oteki.kopya@example.test";
  accept_legal(user_id(email));
  accept_legal(user_id(other_email));
  auto keyring = std::make_shared<PartialKeyring>();
  start_with(keyring);
  ASSERT_TRUE(sign_in(email).ok);
  auto other = other_copy();
  other->state->credentials = std::make_shared<SystemCredentialStore>(keyring);
  ASSERT_TRUE(sign_in(other_email, other.get()).ok);
  ASSERT_EQ(keyring->secrets.size(), 1u);

  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 600}});
  const auto sent = requests("POST /auth/v1/token");
  auto renewal = std::async(std::launch::async, [this] { return ensure_fresh_session(state(), true); });
  while (requests("POST /auth/v1/token") == sent) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(other->call("auth_logout").ok);
  EXPECT_FALSE(renewal.get());
  EXPECT_TRUE(keyring->secrets.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_root() / "signed_out")));
  EXPECT_EQ(start_with(keyring)["mode"], "login");
}

// The first run after an update from a version that wrote no owner note: a
// stored token without the note is no sign of a sign-out. The renewal keeps
// the session and its token, and notes whose it is from then on.
TEST_F(SessionFaultsTest, ARenewalOfATokenStoredWithoutAnOwnerNoteCarriesOn) {
  const std::string email = "eski.surum@example.test";
  accept_legal(user_id(email));
  auto keyring = std::make_shared<PartialKeyring>();
  start_with(keyring);
  ASSERT_TRUE(sign_in(email).ok);
  ASSERT_TRUE(fs::remove(data_root() / "token_owner"));
  ASSERT_EQ(start_with(keyring)["mode"], "online");
  auto renewed = ensure_fresh_session(state(), true);
  EXPECT_TRUE(renewed) << (renewed ? "" : renewed.error());
  EXPECT_EQ(keyring->secrets.size(), 1u);
  EXPECT_TRUE(fs::exists(data_root() / "token_owner"));
  EXPECT_EQ(start_with(keyring)["mode"], "online");
}

// A start that finds no kept session while the last user's workspace is
// stored here says why on the sign-in card, and whether the backend answers.
TEST_F(SessionFaultsTest, StartWithoutAKeyringSaysWhyTheStoredWorkspaceDoesNotOpen) {
  const std::string id = user_id("dizustu@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  store_->set_keeps_across_runs(false);
  ASSERT_TRUE(sign_in("dizustu@example.test").ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");

  // The next run has no keyring either: the token was in the last run's memory.
  store_ = std::make_shared<MemoryCredentialStore>();
  store_->set_keeps_across_runs(false);
  restart();
  auto online = call("auth_status");
  EXPECT_EQ(online.value["mode"], "login");
  EXPECT_EQ(online.value["notice"], kSessionNotKeptStartText);

  stop_backend();
  restart();
  auto offline = call("auth_status");
  EXPECT_EQ(offline.value["mode"], "login");
  EXPECT_EQ(offline.value["notice"], std::string(kNoConnectionText) + " " + std::string(kSessionNotKeptStartText));

  // A keyring that answers, or nobody's workspace stored here: nothing to say.
  store_->set_keeps_across_runs(true);
  restart();
  EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
  store_->set_keeps_across_runs(false);
  fs::remove(workspace_dir() / (id + ".json"));
  restart();
  EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
}

// A start without a connection takes the user up; once the backend answers
// and a new legal text waits for her acceptance, nothing queued is sent
// before she accepts it.
TEST_F(SessionFaultsTest, QueuedChangesWaitForTheAcceptanceOfANewLegalText) {
  const std::string id = user_id("yasal@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  ASSERT_TRUE(sign_in("yasal@example.test").ok);
  ASSERT_EQ(call("workspace_load").value["source"], "online");
  stop_backend();
  restart();
  ASSERT_EQ(call("auth_status").value["mode"], "offline");
  ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", "Bekleyen"}}}}).ok);

  start_backend();
  lb("POST", "/__test/update",
     OJson{{"table", "legal_acceptances"}, {"match", {{"profile_id", id}}}, {"set", {{"kvkk_version", "2025-01-01"}}}});
  const std::string apply = "POST /rest/v1/rpc/apply_workspace_operation";
  auto load = call("workspace_load");
  ASSERT_TRUE(load.ok) << load.text;
  EXPECT_EQ(load.value["source"], "pending");
  EXPECT_EQ(load.value["pendingCount"], 1);
  EXPECT_EQ(load.value["warning"], kLegalPendingText);
  EXPECT_EQ(call("workspace_resolve", OJson{{"mode", "local"}}).text, kLegalPendingText);
  EXPECT_EQ(requests(apply), 0);
  EXPECT_EQ(call("auth_status").value["mode"], "legal");
  EXPECT_EQ(requests(apply), 0);

  ASSERT_TRUE(call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}}).ok);
  auto sent = call("workspace_load");
  EXPECT_EQ(sent.value["source"], "online") << sent.text;
  EXPECT_EQ(sent.value["pendingCount"], 0);
  EXPECT_EQ(requests(apply), 1);
}

// The same for a run that started online: the connection is lost, a change
// waits in the queue, a new legal text comes out meanwhile and the
// connection returns; and for a session renewed while online (a laptop that
// slept). The waiting change was sent with no acceptance, and the session
// check said all was well. Whenever the connection returns or the session
// is renewed, the acceptance is asked again before anything queued is sent,
// the session check says the legal step is due, and the page is told.
TEST_F(SessionFaultsTest, QueuedChangesWaitForANewLegalTextWhenTheConnectionReturnsOrTheSessionIsRenewed) {
  const std::string id = user_id("cevrimici@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  const std::string apply = "POST /rest/v1/rpc/apply_workspace_operation";
  auto new_text = [&](const char* version) {
    lb("POST", "/__test/update",
       OJson{{"table", "legal_acceptances"}, {"match", {{"profile_id", id}}}, {"set", {{"kvkk_version", version}}}});
  };
  struct Case {
    const char* what;
    bool connection_lost;  // else the session is renewed while online
  };
  const Case cases[] = {{"the connection lost and back", true}, {"the session renewed while online", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sign_in("cevrimici@example.test").ok);
    ASSERT_EQ(call("workspace_load").value["source"], "online");
    const std::string name = fmt::format("Bekleyen {}", ++n);
    if (c.connection_lost) {
      stop_backend();
      ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", name}}}}).ok);
      auto offline = call("workspace_load");
      ASSERT_TRUE(offline.ok) << offline.text;
      ASSERT_EQ(offline.value["pendingCount"], 1);
      start_backend();
      new_text("2025-01-01");
    } else {
      new_text("2025-01-01");
      ASSERT_TRUE(call("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", name}}}}).ok);
      make_due();
    }
    const int sent = requests(apply);
    const int told = handle_->count("legal-required");
    auto load = call("workspace_load");
    ASSERT_TRUE(load.ok) << load.text;
    EXPECT_EQ(load.value["pendingCount"], 1);
    EXPECT_EQ(load.value["warning"], kLegalPendingText);
    EXPECT_EQ(requests(apply), sent);
    EXPECT_GT(handle_->count("legal-required"), told);
    auto check = call("session_check");
    EXPECT_EQ(check.value["ok"], false) << check.text;
    EXPECT_EQ(check.value["reason"], "legal");
    EXPECT_EQ(check.value["user"], "cevrimici@example.test");
    EXPECT_EQ(requests(apply), sent);

    ASSERT_TRUE(call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}}).ok);
    auto after = call("workspace_load");
    EXPECT_EQ(after.value["source"], "online") << after.text;
    EXPECT_EQ(after.value["pendingCount"], 0);
    EXPECT_EQ(requests(apply), sent + 1);
    EXPECT_EQ(call("session_check").value["ok"], true);
  }
}

// The connection lost as any call finds it, not only a workspace load or a
// renewal: the page's question whether the server answers, a catalogue's
// synchronisation. A new legal text comes out meanwhile; once the server
// answers again the session check says the legal step is due, and a change
// queued after the return waits for the acceptance.
TEST_F(SessionFaultsTest, ANewLegalTextIsAskedForAfterAnyCallFoundTheConnectionLost) {
  const std::string id = user_id("herhangi@example.test");
  accept_legal(id);
  add_membership(id, add_brand("nordvik"));
  const std::string apply = "POST /rest/v1/rpc/apply_workspace_operation";
  struct Case {
    const char* what;
    const char* command;
    OJson args;
  };
  const Case cases[] = {
      {"the page's question", "app_features", OJson::object()},
      {"a catalogue synchronisation", "catalog_sync", OJson{{"brand", "nordvik"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lb("POST", "/__test/update",
       OJson{{"table", "legal_acceptances"}, {"match", {{"profile_id", id}}}, {"set", {{"kvkk_version", "2026-09-21"}}}});
    ASSERT_TRUE(sign_in("herhangi@example.test").ok);
    ASSERT_EQ(call("workspace_load").value["source"], "online");
    ASSERT_EQ(call("session_check").value["ok"], true);
    stop_backend();
    EXPECT_FALSE(call(c.command, c.args).ok);
    start_backend();
    lb("POST", "/__test/update",
       OJson{{"table", "legal_acceptances"}, {"match", {{"profile_id", id}}}, {"set", {{"kvkk_version", "2025-01-01"}}}});
    auto check = call("session_check");
    EXPECT_EQ(check.value["ok"], false) << check.text;
    EXPECT_EQ(check.value["reason"], "legal");
    const int sent = requests(apply);
    ASSERT_TRUE(call("workspace_mutate",
                     OJson{{"kind", "project_create"}, {"payload", {{"name", fmt::format("Sonra {}", ++n)}}}})
                    .ok);
    auto load = call("workspace_load");
    ASSERT_TRUE(load.ok) << load.text;
    EXPECT_EQ(load.value["warning"], kLegalPendingText);
    EXPECT_EQ(requests(apply), sent);
    ASSERT_TRUE(call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}}).ok);
    EXPECT_EQ(call("workspace_load").value["pendingCount"], 0);
    EXPECT_EQ(requests(apply), sent + 1);
  }
}

// The legal step stays open longer than the access token lives (the user
// reads the texts, the laptop sleeps): accepting renews the session first.
TEST_F(SessionFaultsTest, LegalAcceptanceAfterTheAccessTokenRanOutRenewsTheSession) {
  ASSERT_TRUE(lb("POST", "/__test/auth-settings", OJson{{"access_token_ttl", 1}}));
  auto in = sign_in("yavas@example.test");
  ASSERT_EQ(in.value["requires_legal"], true) << in.text;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto accepted = call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}});
  ASSERT_TRUE(accepted.ok) << accepted.text;
  EXPECT_EQ(accepted.value["requires_legal"], false);
  EXPECT_EQ(handle_->count("session-expired"), 0);
}

// A proxy on the way answers a sign-in step with its error page: the step
// fails in the words for that page, whichever call of the sign-in it met;
// the legal acceptance, which sets a state and may have been done behind a
// gateway's 502, is sent again and is done once.
TEST_F(SessionFaultsTest, SignInStepsMetByAProxysErrorPageSaySo) {
  ThroughProxy net;
  using netproxy::FaultKind;
  const std::string legal_text = "2026-09-21";
  struct Case {
    const char* email;
    const char* path;
    const char* failing;  // the call that meets the page
  } cases[] = {
      {"dogrulama@example.test", "/auth/v1/verify", "auth_login"},
      {"durum@example.test", "/rest/v1/rpc/has_current_legal_acceptance", "auth_login"},
      {"kabul@example.test", "/rest/v1/rpc/accept_current_legal_documents", "auth_accept_legal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(call("auth_request_code", OJson{{"email", c.email}}).ok);
    const std::string code = *server_->last_code(c.email);
    net.proxy.add_fault({FaultKind::error_page, c.path, "POST", 1});
    std::string said;
    auto login = call("auth_login", OJson{{"email", c.email}, {"code", code}});
    if (std::string_view(c.failing) == "auth_login") {
      said = login.ok ? login.value.value("message", std::string()) : login.text;
    } else {
      ASSERT_TRUE(login.ok) << login.text;
      ASSERT_EQ(login.value["requires_legal"], true);
      auto accepted = call("auth_accept_legal", OJson{{"kvkkVersion", legal_text}, {"privacyVersion", legal_text}});
      EXPECT_TRUE(accepted.ok) << accepted.text;
      EXPECT_EQ(accepted.value["requires_legal"], false);
      EXPECT_EQ(select("legal_acceptances", OJson{{"profile_id", user_id(c.email)}}).size(), 1u);
      net.proxy.clear_faults();
      continue;
    }
    EXPECT_NE(said.find(kProxyErrorPageWords), std::string::npos) << said;
    net.proxy.clear_faults();
  }
}

// An earlier version of the program, which knows no note of whose the
// stored token is, signed out and signed another user in: the note left by
// this version names the earlier user and is older than the stored token,
// so it is not trusted, and the offline start opens the newer user's list.
TEST_F(SessionFaultsTest, TokenOwnerNoteOlderThanTheStoredTokenIsNotTrusted) {
  const std::string a = user_id("once@example.test"), b = user_id("sonra@example.test");
  accept_legal(a);
  accept_legal(b);
  add_membership(a, add_brand("alfa"));
  add_membership(b, add_brand("beta"));
  ASSERT_TRUE(sign_in("once@example.test").ok);
  ASSERT_TRUE(fs::exists(data_root() / "token_owner"));

  // The earlier version: its sign-out removes the token and the list, its
  // sign-in stores b's token and list, and the note stays as it was.
  const std::string note = *read_regular_file(data_root() / "token_owner", 1024);
  call("auth_logout");
  write_text(data_root() / "token_owner", note);
  auto tokens = server_->sign_in("sonra@example.test");
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", tokens.refresh_token));
  save_cached_brands(b, one_brand("beta"));

  stop_backend();
  restart();
  auto offline = call("auth_status");
  ASSERT_EQ(offline.value["mode"], "offline") << offline.text;
  ASSERT_EQ(offline.value["brands"].size(), 1u) << offline.text;
  EXPECT_EQ(offline.value["brands"][0]["slug"], "beta");
  EXPECT_EQ(state().session.get()->user_id, b);
}

// Offline, the reply names whose account is open when the note says it, and
// nobody's when the note and the list disagree.
TEST_F(SessionFaultsTest, OfflineStartNamesTheAccountWhenItIsKnown) {
  const std::string a = user_id("adli@example.test");
  accept_legal(a);
  add_membership(a, add_brand("alfa"));
  ASSERT_TRUE(sign_in("adli@example.test").ok);
  stop_backend();
  restart();
  auto offline = call("auth_status");
  EXPECT_EQ(offline.value["user"], "adli@example.test") << offline.text;
  EXPECT_EQ(state().session.get()->email, "adli@example.test");

  // Another copy signed somebody else in since (the note is theirs): the
  // list is not shown, and no address is named.
  start_backend();
  auto other = other_copy();
  accept_legal(user_id("baska@example.test"));
  ASSERT_TRUE(sign_in("baska@example.test", other.get()).ok);
  save_cached_brands(a, one_brand("alfa"));
  stop_backend();
  restart();
  auto theirs = call("auth_status");
  EXPECT_EQ(theirs.value["brands"], OJson::array()) << theirs.text;
  EXPECT_FALSE(theirs.value.contains("user"));
}

}  // namespace

// A renewal that fails, each way a user's network or the server makes it
// fail: the command that needed it, the workspace's load and the session
// check say the renewal once, then what kept it from the server: the
// server's refusal with its status, the network's words for a way that
// failed.
TEST_F(SessionFaultsTest, FailedRenewalIsNamedOnceEachWayItFails) {
  auto net = std::make_unique<ThroughProxy>();
  using netproxy::FaultKind;
  const std::string token = "/auth/v1/token";
  const std::string web_page = std::string(network_failure_words(NetworkFailure::web_page));
  struct Case {
    const char* what;
    OJson server_fault;                         // the stand-in's, or null
    std::optional<netproxy::Fault> on_the_way;  // the network's, or none
    std::string said;
  } cases[] = {
      {"503 without a message", OJson{{"path", token}, {"status", 503}, {"count", 10}}, std::nullopt,
       "oturum yenilenemedi (503 Service Unavailable)"},
      {"500 with a message",
       OJson{{"path", token}, {"status", 500}, {"count", 10}, {"body", OJson{{"message", "Bakım çalışması"}}}},
       std::nullopt, "oturum yenilenemedi (500 Internal Server Error)"},
      {"a whole answer that cannot be read", OJson{{"path", token}, {"status", 200}, {"count", 10}, {"body", "{bozuk"}},
       std::nullopt, "oturum yenilenemedi: " + std::string(kGarbledAnswerWords)},
      {"a proxy's error page", nullptr, netproxy::Fault{FaultKind::error_page, token, "POST", 0},
       "oturum yenilenemedi (502 Bad Gateway): " + std::string(kProxyErrorPageWords)},
      {"a hotel's login page", nullptr, netproxy::Fault{FaultKind::portal, token, "POST", 0},
       "oturum yenilenemedi: ağ hatası: " + web_page},
      {"a redirect to the login page", nullptr, netproxy::Fault{FaultKind::portal_redirect, token, "POST", 0},
       "oturum yenilenemedi: ağ hatası: " + web_page},
      {"a reset", nullptr, netproxy::Fault{FaultKind::reset_before, token, "POST", 0},
       "oturum yenilenemedi: ağ hatası: " + std::string(network_failure_words(NetworkFailure::connection_broke))},
      {"a cut answer", nullptr, netproxy::Fault{FaultKind::cut, token, "POST", 0, 0, 10},
       "oturum yenilenemedi: ağ hatası: " + std::string(network_failure_words(NetworkFailure::answer_cut))},
  };
  auto said_everywhere = [&](const std::string& expected) {
    auto renewed = ensure_fresh_session(state());
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error(), expected);
    auto load = call("workspace_load");
    EXPECT_EQ(load.ok ? load.value.value("warning", std::string()) : load.text, expected);
    auto check = call("session_check");
    EXPECT_EQ(check.value["reason"], "network");
    EXPECT_EQ(check.value["message"], expected);
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string email = fmt::format("yenileme{}@example.test", ++n);
    accept_legal(user_id(email));
    ASSERT_TRUE(sign_in(email).ok);
    if (!c.server_fault.is_null()) fault(c.server_fault);
    if (c.on_the_way) net->proxy.add_fault(*c.on_the_way);
    make_due();
    said_everywhere(c.said);
    net->proxy.clear_faults();
    (void)lb("DELETE", "/__test/faults");
  }
  // Straight to the server, not through a proxy (which answers its own
  // error page for a server it cannot reach).
  net.reset();
  SCOPED_TRACE("the server stopped");
  stop_backend();
  said_everywhere("oturum yenilenemedi: ağ hatası: " + std::string(network_failure_words(NetworkFailure::no_connection)));
}
