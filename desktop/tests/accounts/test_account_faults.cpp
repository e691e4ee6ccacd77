// Faults of the earlier design that are mended here, each shown by a test
// that fails on the earlier behaviour.
#include "support/accounts_support.hpp"
#include "backend/usage_events.hpp"
#include "accounts/membership.hpp"

#include <thread>
#include <future>
#include <unistd.h>
#include <sys/file.h>
#include <fcntl.h>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

// brands.json belongs to one user: another user is never offered it, a new
// user's sign-in removes it, a logout deletes it.
TEST_F(AccountsTest, SavedBrandListIsOnlyOfferedToItsUser) {
  const std::string a = user_id("a@example.test");
  accept_legal(a);
  add_membership(a, add_brand("alfa"));
  ASSERT_TRUE(sign_in("a@example.test").ok);
  ASSERT_TRUE(fs::exists(brands_file_path()));

  // B signs in without a logout (A's session ended) and stands at the legal step.
  auto b = sign_in("b@example.test");
  ASSERT_EQ(b.value["requires_legal"], true);
  // B starts offline within the grace period: A's brands are not B's.
  stop_backend();
  restart();
  auto offline = call("auth_status");
  ASSERT_EQ(offline.value["mode"], "offline");
  EXPECT_EQ(offline.value["brands"], OJson::array());
  EXPECT_TRUE(state().brands.get().empty());

  // A list written without its user belongs to nobody.
  write_text(brands_file_path(), R"([{"id":"1","slug":"eski","name":"E","logo_url":null,"theme":null,"renderer":"","units":"cm","catalog_version":""}])");
  EXPECT_TRUE(load_cached_brands(std::nullopt).empty());
  EXPECT_TRUE(load_cached_brands(std::string("anyone")).empty());

  // A logout deletes the list.
  start_backend();
  restart();
  ASSERT_TRUE(sign_in("a@example.test").ok);
  ASSERT_EQ(load_cached_brands(a).size(), 1u);
  EXPECT_TRUE(load_cached_brands(std::string("someone-else")).empty());
  call("auth_logout");
  EXPECT_FALSE(fs::exists(brands_file_path()));
  // Written by a temporary sibling and a rename: nothing else is left behind.
  for (auto& e : fs::directory_iterator(brands_file_path().parent_path()))
    EXPECT_EQ(e.path().string().find("brands.json."), std::string::npos) << e.path();
}

// A logout while a refresh is in flight stays a logout.
TEST_F(AccountsTest, LogoutDuringRefreshStaysSignedOut) {
  accept_legal(user_id("yaris@example.test"));
  ASSERT_TRUE(sign_in("yaris@example.test").ok);
  state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 600}});
  auto refresh = std::async(std::launch::async, [this] { return ensure_fresh_session(state()); });
  while (requests("POST /auth/v1/token") == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(call("auth_logout").text, "null");
  auto r = refresh.get();
  EXPECT_FALSE(r);
  EXPECT_FALSE(state().session.get());
  EXPECT_FALSE(stored_token());
  EXPECT_TRUE(state().brands.get().empty());
}

// auth_status takes turns with other refreshes: a rotating refresh token is
// never spent twice.
TEST_F(AccountsTest, StatusRefreshTakesTurnsWithOtherRefreshes) {
  accept_legal(user_id("sira@example.test"));
  ASSERT_TRUE(sign_in("sira@example.test").ok);
  state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 400}});
  auto check = std::async(std::launch::async, [this] { return call("session_check"); });
  while (requests("POST /auth/v1/token") == 0) std::this_thread::sleep_for(5ms);
  auto status = call("auth_status");
  auto checked = check.get();
  EXPECT_EQ(checked.value["ok"], true) << checked.text;
  EXPECT_EQ(status.value["mode"], "online") << status.text;
  // The stored token still works.
  EXPECT_TRUE(ensure_fresh_session(state(), true)) << "the session was lost";
  EXPECT_TRUE(stored_token());
}

// A new user's session never carries the previous user's role or brands, and
// an expired session leaves none behind.
TEST_F(AccountsTest, PreviousUsersRoleAndBrandsAreReset) {
  const std::string a = user_id("yonetici@example.test");
  accept_legal(a);
  server_->set_role("yonetici@example.test", "admin");
  add_membership(a, add_brand("lambda"), "active", "manager");
  ASSERT_TRUE(sign_in("yonetici@example.test").ok);
  ASSERT_EQ(state().role.get(), "admin");
  ASSERT_EQ(state().brands.get().size(), 1u);

  // The legal step pending.
  ASSERT_EQ(sign_in("ikinci@example.test").value["requires_legal"], true);
  EXPECT_EQ(state().role.get(), "architect");
  EXPECT_TRUE(state().brands.get().empty());
  EXPECT_FALSE(require_admin(state()));

  // The legal check failing.
  ASSERT_TRUE(sign_in("yonetici@example.test").ok);
  ASSERT_EQ(state().role.get(), "admin");
  fault(OJson{{"path", "/rest/v1/rpc/has_current_legal_acceptance"}, {"status", 500}});
  ASSERT_EQ(sign_in("ucuncu@example.test").value["check_failed"], true);
  EXPECT_EQ(state().role.get(), "architect");
  EXPECT_TRUE(state().brands.get().empty());

  // The session expiring.
  ASSERT_TRUE(sign_in("yonetici@example.test").ok);
  state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", "spent"));
  EXPECT_EQ(call("session_check").value["reason"], "login");
  EXPECT_EQ(state().role.get(), "architect");
  EXPECT_TRUE(state().brands.get().empty());
}

// The flush sends a snapshot and removes only what it sent; one flush at a time.
TEST_F(AccountsTest, EventFlushKeepsLaterRecordsAndNeverSendsTwice) {
  accept_legal(user_id("olay@example.test"));
  ASSERT_TRUE(sign_in("olay@example.test").ok);
  const std::string token = state().session.get()->access_token;
  append_event_record("A", "preview", std::nullopt, std::nullopt);
  append_event_record("B", "download", std::nullopt, std::nullopt);

  fault(OJson{{"path", "/functions/v1/log-event"}, {"delay_ms", 500}});
  auto first = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  while (requests("POST /functions/v1/log-event") == 0) std::this_thread::sleep_for(5ms);
  // Recorded while the first flush waits for its reply; a second flush overlaps.
  append_event_record("C", "preview", std::nullopt, std::nullopt);
  auto second = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // A and B once, C once.
  auto rows = select("usage_events");
  std::multiset<std::string> skus;
  for (auto& r : rows) skus.insert(r["sku"].get<std::string>());
  EXPECT_EQ(skus, (std::multiset<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(fs::exists(pending_events_path()));

  // A record written during a flush's send stays for the next one.
  append_event_record("D", "preview", std::nullopt, std::nullopt);
  fault(OJson{{"path", "/functions/v1/log-event"}, {"delay_ms", 400}});
  const int before = requests("POST /functions/v1/log-event");
  auto third = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  while (requests("POST /functions/v1/log-event") == before) std::this_thread::sleep_for(5ms);
  append_event_record("E", "preview", std::nullopt, std::nullopt);
  ASSERT_TRUE(third.get());
  std::string left = read_text(pending_events_path());
  EXPECT_NE(left.find("\"sku\":\"E\""), std::string::npos) << left;
  EXPECT_EQ(left.find("\"sku\":\"D\""), std::string::npos) << left;
}

// Another copy holding the outbox's lock for good (stopped while rewriting
// it): a flush gives up within a few seconds and keeps the records, and a
// recorder on another thread is not held up behind it. Once the lock is
// free, the records go once.
TEST_F(AccountsTest, EventFlushGivesUpOnAnOutboxAnotherCopyHoldsForGood) {
  accept_legal(user_id("kilit@example.test"));
  ASSERT_TRUE(sign_in("kilit@example.test").ok);
  const std::string token = state().session.get()->access_token;
  append_event_record("A", "preview", std::nullopt, std::nullopt);
  const int other = ::open(pending_events_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  auto flushed = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  auto recorded = std::async(std::launch::async, [] { append_event_record("B", "download", std::nullopt, std::nullopt); });
  const bool flush_ended = flushed.wait_for(60s) == std::future_status::ready;
  const bool record_ended = recorded.wait_for(60s) == std::future_status::ready;
  ::close(other);
  EXPECT_TRUE(flush_ended);
  EXPECT_TRUE(record_ended);
  flushed.get();
  recorded.get();
  ASSERT_TRUE(flush_pending_events(config_, token));
  std::multiset<std::string> skus;
  for (auto& r : select("usage_events")) skus.insert(r["sku"].get<std::string>());
  EXPECT_EQ(skus.count("A"), 1u);
}

// The lock taken by another copy while a batch is being sent and held past
// the removal's wait: the batch the service accepted stays kept, marked as
// accepted, and once the lock is free the next flush takes its records out
// of the outbox without sending them again (the service would count them
// twice), so each record is counted once and the outbox ends empty.
TEST_F(AccountsTest, EventBatchAcceptedWhoseRemovalTimedOutIsNotSentAgain) {
  accept_legal(user_id("kaldirma@example.test"));
  ASSERT_TRUE(sign_in("kaldirma@example.test").ok);
  const std::string token = state().session.get()->access_token;
  append_event_record("A", "preview", std::nullopt, std::nullopt);
  fault(OJson{{"path", "/functions/v1/log-event"}, {"delay_ms", 3000}});
  const int before = requests("POST /functions/v1/log-event");
  auto flushed = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  while (requests("POST /functions/v1/log-event") == before) std::this_thread::sleep_for(5ms);
  const int other = ::open(pending_events_path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const bool flush_ended = flushed.wait_for(60s) == std::future_status::ready;
  ::close(other);
  ASSERT_TRUE(flush_ended);
  EXPECT_TRUE(flushed.get());
  EXPECT_TRUE(fs::exists(pending_events_path()));
  ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_EQ(requests("POST /functions/v1/log-event") - before, 1);
  std::multiset<std::string> skus;
  for (auto& r : select("usage_events")) skus.insert(r["sku"].get<std::string>());
  EXPECT_EQ(skus.count("A"), 1u);
  EXPECT_FALSE(fs::exists(pending_events_path()));
}

// Settings changes made at the same time from several threads are all kept.
TEST_F(AccountsTest, OverlappingSettingsChangesAreAllKept) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) (void)mark_online_ok();
    });
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        (void)modify_settings([&](Settings& s) { s.sync_since[fmt::format("m{}-{}", t, i)] = "x"; });
        if (i % 5 == 0) call("set_settings", OJson{{"selectedBrand", fmt::format("b{}", t)}});
      }
    });
  }
  for (auto& th : threads) th.join();
  Settings s = load_settings();
  EXPECT_EQ(s.sync_since.size(), 100u);
  EXPECT_TRUE(s.last_online_ok.has_value());
  EXPECT_TRUE(s.selected_brand.has_value());
}

// A result's failure text; "(succeeded)" when it did not fail.
template <class T>
std::string failure_of(const Result<T>& r) {
  return r ? std::string("(succeeded)") : r.error();
}

// Two copies of the program on one credential store (one keyring) share its
// one entry. A copy signed in as one user never renews its session with a
// token another copy stored for another user: whichever way its renewal
// comes (a session due, a refused call, the page loading again), its session
// ends as an expired one does, the other user's entry stays usable, and this
// copy takes it up no more until someone signs in here.
TEST_F(AccountsTest, AnotherUsersTokenFromAnotherCopyIsNeverTakenUp) {
  accept_legal(user_id("birinci@example.test"));
  accept_legal(user_id("ikinci@example.test"));
  auto other = other_copy();
  const auto due = [](AppState& s) { s.session.with([](std::optional<Session>& v) { v->expires_at = 0; }); };
  struct Route {
    const char* what;
    std::function<void()> renew;
    int expired_events;  // session-expired sent to this copy's page
  };
  const std::vector<Route> routes{
      {"a due session", [&] {
         due(state());
         EXPECT_EQ(call("session_check").value["reason"], "login");
       }, 1},
      {"a refused call", [&] {
         EXPECT_EQ(failure_of(force_refresh_after_unauthorized(state(), "x [401]")), kSessionExpiredText);
       }, 1},
      {"the page loading again", [&] { EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})"); }, 0},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    const int expired_before = handle_->count("session-expired");
    ASSERT_TRUE(sign_in("birinci@example.test").ok);
    ASSERT_TRUE(sign_in("ikinci@example.test", other.get()).ok);
    route.renew();
    EXPECT_FALSE(state().session.get()) << "renewed as " << state().session.get()->email;
    EXPECT_EQ(handle_->count("session-expired") - expired_before, route.expired_events);
    EXPECT_TRUE(state().brands.get().empty());
    // The other copy renews from the entry, as its own user.
    auto theirs = ensure_fresh_session(*other->state, true);
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(theirs->email, "ikinci@example.test");
    // The page of this copy, loaded again after the expiry, stays at the
    // sign-in card.
    EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
    EXPECT_FALSE(state().session.get());
    EXPECT_TRUE(stored_token());
  }
  EXPECT_EQ(other->handle->count("session-expired"), 0);

  // A sign-in here takes the entry over; the other copy's renewal then ends
  // its session alike, and this copy renews as itself.
  ASSERT_TRUE(sign_in("birinci@example.test").ok);
  due(*other->state);
  EXPECT_EQ(failure_of(ensure_fresh_session(*other->state)), kSessionExpiredText);
  EXPECT_EQ(other->handle->count("session-expired"), 1);
  auto mine = ensure_fresh_session(state(), true);
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(mine->email, "birinci@example.test");
  // A new start of the program takes up whoever signed in last.
  restart();
  EXPECT_EQ(call("auth_status").value["user"], "birinci@example.test");
}

// Two copies signed in as one user renew from the entry as it stands at
// their turn: a token the other copy has rotated is picked up, and two
// renewals due at once take turns instead of spending one token twice
// (which ends the session everywhere).
TEST_F(AccountsTest, CopiesOfOneUserRenewInTurnsFromTheEntry) {
  accept_legal(user_id("ortak@example.test"));
  ASSERT_TRUE(sign_in("ortak@example.test").ok);
  auto other = other_copy();
  ASSERT_EQ(other->call("auth_status").value["mode"], "online");
  const auto due = [](AppState& s) { s.session.with([](std::optional<Session>& v) { v->expires_at = 0; }); };
  due(state());
  ASSERT_TRUE(ensure_fresh_session(state())) << "the token the other copy rotated was not picked up";

  due(state());
  due(*other->state);
  const int before = requests("POST /auth/v1/token");
  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 1000}});
  auto first = std::async(std::launch::async, [this] { return ensure_fresh_session(state()); });
  while (requests("POST /auth/v1/token") == before) std::this_thread::sleep_for(5ms);
  auto second = ensure_fresh_session(*other->state);
  auto first_done = first.get();
  EXPECT_TRUE(first_done) << first_done.error();
  EXPECT_TRUE(second) << second.error();
  for (AppState* s : {&state(), other->state.get()}) {
    auto again = ensure_fresh_session(*s, true);
    EXPECT_TRUE(again) << again.error();
  }
  EXPECT_EQ(handle_->count("session-expired") + other->handle->count("session-expired"), 0);
}

// A sign-out in one copy while another copy of the same user is renewing
// (its request under way) stays a sign-out: the renewal stores no token into
// the entry the sign-out emptied, so that the next start of the program is
// signed out, and the renewing copy's session ends as an expired one does.
TEST_F(AccountsTest, ASignOutWhileAnotherCopyRenewsStaysASignOut) {
  accept_legal(user_id("ortak@example.test"));
  ASSERT_TRUE(sign_in("ortak@example.test").ok);
  auto other = other_copy();
  ASSERT_EQ(other->call("auth_status").value["mode"], "online");
  const int before = requests("POST /auth/v1/token");
  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 1500}});
  auto renewing = std::async(std::launch::async, [&] { return ensure_fresh_session(*other->state, true); });
  while (requests("POST /auth/v1/token") == before) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(call("auth_logout").ok);
  const auto renewed = renewing.get();
  EXPECT_EQ(failure_of(renewed), kSessionExpiredText);
  EXPECT_FALSE(other->state->session.get());
  EXPECT_EQ(other->handle->count("session-expired"), 1);
  EXPECT_FALSE(stored_token()) << "the renewal stored a token after the sign-out";
  restart();
  EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
}
