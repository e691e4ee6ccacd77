// Sign-in, status, session, memberships, profile, invitations, usage events
// and feature switches through the dispatcher against the stand-in backend.
#include "support/accounts_support.hpp"
#include "accounts/auth.hpp"
#include "backend/usage_events.hpp"
#include "accounts/membership.hpp"

#include <thread>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

// One membership is active and one pending, so the two lists in the reply must differ: brands
// holds the active brand alone, while memberships holds both rows. Legal acceptance is recorded
// first, because without it sign-in stops at the legal step and its reply carries neither role nor
// brands.
TEST_F(AccountsTest, CodeSignInSignsInAndWritesBrandsJson) {
  const std::string uid = user_id("mimar@example.test");
  accept_legal(uid);
  const std::string alpha = add_brand("alpha", OJson{{"theme", OJson{{"paper", "#fff"}, {"ink", "#000"}}}, {"renderer", "corona"}});
  const std::string beta = add_brand("beta");
  add_membership(uid, alpha, "active", "manager");
  add_membership(uid, beta, "pending");

  auto r = sign_in("mimar@example.test");
  ASSERT_TRUE(r.ok) << r.text;
  // The vectors are compared element by element, so the order of the keys counts as well as their
  // names. The reply's own keys come in alphabetical order, while those of a brand keep a fixed
  // order that starts with id.
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"brands", "memberships", "requires_legal", "role", "user", "warning"}));
  EXPECT_EQ(r.value["user"], "mimar@example.test");
  EXPECT_EQ(r.value["role"], "user");
  EXPECT_EQ(r.value["requires_legal"], false);
  EXPECT_TRUE(r.value["warning"].is_null());
  ASSERT_EQ(r.value["brands"].size(), 1u);
  EXPECT_EQ(r.value["brands"][0]["slug"], "alpha");
  EXPECT_EQ(r.value["brands"][0]["membership_role"], "manager");
  EXPECT_EQ(r.value["brands"][0]["units"], "cm");
  EXPECT_EQ(keys_of(r.value["brands"][0]), (std::vector<std::string>{"id", "slug", "name", "logo_url", "theme", "renderer",
                                                                       "units", "catalog_version", "membership_role"}));
  EXPECT_EQ(r.value["memberships"].size(), 2u);

  // The state, the stored token, the online moment and the file.
  EXPECT_EQ(state().session.get()->email, "mimar@example.test");
  EXPECT_EQ(state().brands.get().size(), 1u);
  EXPECT_TRUE(stored_token().has_value());
  EXPECT_TRUE(load_settings().last_online_ok.has_value());
  const std::string file = read_text(brands_file_path());
  // The last byte must be the closing brace, so the file is written without a newline at its end.
  EXPECT_EQ(file.back(), '}');
  auto saved = parse_json_strict(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["user_id"], uid);
  EXPECT_EQ((*saved)["brands"][0]["slug"], "alpha");
  // theme members in ascending key order, indented by two blanks
  EXPECT_NE(file.find("\"theme\": {\n        \"ink\": \"#000\",\n        \"paper\": \"#fff\"\n      }"), std::string::npos) << file;
  // The token is in no file of the data root.
  for (auto& entry : fs::recursive_directory_iterator(data_root()))
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_text(entry.path()).find(*stored_token()), std::string::npos) << entry.path();
    }
}

// Accepted are letters beyond ASCII on both sides of the @, plus signs, apostrophes and dots
// before it, and hyphens inside a domain label. A rule narrowed to ASCII would turn away the
// Turkish address in this list.
TEST(EmailRule, AddressesACodeCanBeSentTo) {
  for (const char* ok : {"deniz@tarn.local", "ayse.yilmaz+teklif@ofis.com.tr", "o'neil@example.test",
                         "kullanıcı@şirket.com.tr", "a@b-c.example.test"})
    EXPECT_TRUE(is_valid_email(ok)) << ok;
  // Each entry breaks a different part of the rule: no dot in the domain, an empty side, a second
  // @, markup, quotes, blanks, an empty label, a leading hyphen, a one-letter ending, a numeric
  // host, or misplaced dots before the @. The entry ending in a newline shows that the match must
  // cover the whole string, not just one line of it.
  for (const char* bad : {"deniz@tarn", "deniz", "@tarn.local", "deniz@", "deniz@@tarn.local", "a@b@c.local",
                          "<b>deniz</b>@tarn.local", "deniz@tarn.local<script>", "\"deniz\"@tarn.local", "deniz @tarn.local",
                          " deniz@tarn.local", "deniz@tarn..local", "deniz@.tarn.local", "deniz@-tarn.local", "deniz@tarn.l",
                          "deniz@10.0.0.1", ".deniz@tarn.local", "de..niz@tarn.local", "deniz@tarn.local\n", ""})
    EXPECT_FALSE(is_valid_email(bad)) << bad;
  // Lengths just past the mail and DNS limits: 65 characters before the @ where 64 are allowed,
  // then a single domain label of 250 where 63 are allowed.
  EXPECT_FALSE(is_valid_email(std::string(65, 'a') + "@tarn.local"));
  EXPECT_FALSE(is_valid_email("a@" + std::string(250, 'b') + ".tr"));
}

TEST_F(AccountsTest, AnAddressWithoutADomainOrWithMarkupIsRefusedBeforeAnyRequest) {
  for (const char* bad : {"deniz@tarn", "<img src=x>@tarn.local"}) {
    EXPECT_EQ(call("auth_request_code", OJson{{"email", bad}}).text, "Geçerli bir e-posta girin.") << bad;
    EXPECT_EQ(call("auth_login", OJson{{"email", bad}, {"code", "123456"}}).text, "Geçerli bir e-posta girin.") << bad;
  }
  // The counts stay at zero because both commands check the address themselves. Dropping the check
  // from either one would let its request through and show up here.
  EXPECT_EQ(requests("POST /auth/v1/otp"), 0);
  EXPECT_EQ(requests("POST /auth/v1/verify"), 0);
}

TEST_F(AccountsTest, SignInFailures) {
  auto wrong = call("auth_login", OJson{{"email", "x@example.test"}, {"code", "000000"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text, "kod doğrulanamadı — süresi dolmuş veya hatalı olabilir");
  // A fault answers the next matching request and is then used up, so it must be set right before
  // the call it is meant for. A "count" member makes it last for more requests.
  fault(OJson{{"path", "/auth/v1/otp"}, {"status", 429}});
  EXPECT_EQ(call("auth_request_code", OJson{{"email", "x@example.test"}}).text, "kod gönderilemedi (429 Too Many Requests)");

  // The store refuses the token: nothing changes.
  store_->fail_writes("kilitli");
  // The reply carries the store's own words. Session and last-online time are both still unset
  // afterwards, so a token that cannot be saved leaves no half-finished sign-in behind.
  auto refused = sign_in("x@example.test");
  EXPECT_EQ(refused.text, "kilitli");
  EXPECT_FALSE(state().session.get());
  EXPECT_FALSE(load_settings().last_online_ok);
  // The empty text switches the failures off again; the sign-ins further down need a store that
  // accepts the token.
  store_->fail_writes("");

  // Without a profile row: role architect, no warning.
  accept_legal(user_id("rolsuz@example.test"));
  // An empty list with status 200 is a good answer that finds no profile, hence "architect" and no
  // warning. The status 500 used later means the role could not be read, which gives "user" and a
  // warning, so the two cases must not be merged.
  fault(OJson{{"method", "GET"}, {"path", "/rest/v1/profiles"}, {"status", 200}, {"body", "[]"}});
  auto ok = sign_in("rolsuz@example.test");
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.value["role"], "architect");
  EXPECT_TRUE(ok.value["warning"].is_null());

  // Role and memberships both unreadable: warnings in order, role "user".
  call("auth_logout");
  fault(OJson{{"method", "GET"}, {"path", "/rest/v1/profiles"}, {"status", 500}});
  fault(OJson{{"path", "/rest/v1/rpc/my_memberships"}, {"status", 500}});
  auto warned = sign_in("rolsuz@example.test");
  EXPECT_EQ(warned.value["role"], "user");
  // The two warnings are joined by " · " into one string, the role's first and the brand list's
  // second.
  EXPECT_EQ(warned.value["warning"], "yetki bilgisi alınamadı: rol okunamadı (500 Internal Server Error) · marka listesi "
                                     "alınamadı: markalar alınamadı (500 Internal Server Error)");

  // The fixture's own state has a configuration, so a second one is built without any to reach the
  // error path.
  AppState off(std::nullopt);
  EXPECT_EQ(require_backend_config(off).error(), kUnconfiguredText);
}

TEST_F(AccountsTest, LegalStepAndCheckFailure) {
  // This address has never accepted the legal texts, so the reply has just two members. The
  // session is set all the same, because auth_accept_legal needs one: without it the command
  // answers "oturum yok", as the end of this test shows.
  auto pending = sign_in("yeni@example.test");
  ASSERT_TRUE(pending.ok);
  EXPECT_EQ(to_text(pending.value), R"({"requires_legal":true,"user":"yeni@example.test"})");
  EXPECT_TRUE(state().session.get());

  auto accepted = call("auth_accept_legal", OJson{{"kvkkVersion", "2026-09-21"}, {"privacyVersion", "2026-09-21"}});
  ASSERT_TRUE(accepted.ok) << accepted.text;
  // Accepting also finishes the interrupted sign-in: the role missing from the first reply is
  // delivered here, without a second code.
  EXPECT_EQ(accepted.value["requires_legal"], false);
  EXPECT_EQ(accepted.value["role"], "user");

  // Versions the service does not take (its current text is another):
  // the words say that this version cannot complete the step.
  auto old_versions = call("auth_accept_legal", OJson{{"kvkkVersion", "2020"}, {"privacyVersion", "2020"}});
  EXPECT_FALSE(old_versions.ok);
  EXPECT_EQ(old_versions.text, kLegalVersionRefusedText);

  // The check answers 401: the check-failed reply, the session stays.
  fault(OJson{{"path", "/rest/v1/rpc/has_current_legal_acceptance"}, {"status", 401}});
  auto failed = sign_in("yeni@example.test");
  ASSERT_TRUE(failed.ok) << failed.text;
  EXPECT_EQ(failed.value["check_failed"], true);
  // requires_legal is false here although nothing was confirmed, so a caller has to look at
  // check_failed before relying on it.
  EXPECT_EQ(failed.value["requires_legal"], false);
  EXPECT_EQ(failed.value["message"], "yasal onay durumu alınamadı (401 Unauthorized) [401]");
  EXPECT_TRUE(state().session.get());

  call("auth_logout");
  EXPECT_EQ(call("auth_accept_legal", OJson{{"kvkkVersion", "a"}, {"privacyVersion", "b"}}).text, "oturum yok");
}

TEST_F(AccountsTest, RestartWithStoredTokenIsOnlineAndFlushesEvents) {
  const std::string uid = user_id("geri@example.test");
  accept_legal(uid);
  add_membership(uid, add_brand("gamma"));
  ASSERT_TRUE(sign_in("geri@example.test").ok);

  // Two good events and one line that is not JSON are left in the outbox. The broken line must
  // neither block the good ones nor be sent: two rows arrive in one request and the file is
  // removed.
  append_event_record("SKU-1", "preview", std::nullopt, std::nullopt);
  append_event_record(std::nullopt, "sync", std::nullopt, std::nullopt);
  { std::ofstream(pending_events_path(), std::ios::app) << "broken line\n"; }

  // A restart drops the session held in memory but keeps the token store and the files, so
  // auth_status has to rebuild the session from the stored token.
  restart();
  EXPECT_FALSE(state().session.get());
  // Clearing the counts leaves out the requests of the first sign-in, so the totals below belong
  // to auth_status alone: one token renewal and one event upload.
  server_->reset_request_counts();
  auto r = call("auth_status");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"brands", "memberships", "mode", "role", "user", "warning"}));
  EXPECT_EQ(r.value["mode"], "online");
  EXPECT_EQ(r.value["user"], "geri@example.test");
  EXPECT_EQ(r.value["brands"][0]["slug"], "gamma");
  EXPECT_EQ(state().brands.get().size(), 1u);
  EXPECT_EQ(state().role.get(), "user");
  // The pending lines went once, and the outbox is gone.
  EXPECT_EQ(requests("POST /functions/v1/log-event"), 1);
  auto events = select("usage_events");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["sku"], "SKU-1");
  EXPECT_FALSE(fs::exists(pending_events_path()));
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
}

TEST_F(AccountsTest, OfflineStartWithinAndAfterTheGracePeriod) {
  const std::string uid = user_id("yol@example.test");
  accept_legal(uid);
  add_membership(uid, add_brand("delta"));
  ASSERT_TRUE(sign_in("yol@example.test").ok);
  // With the backend stopped and the program restarted, the brands reported below can only come
  // from what the sign-in saved on disk.
  stop_backend();

  restart();
  // Thirteen days lies inside the grace period and the fifteen used further down lies outside it,
  // so the limit is somewhere between the two. Inside it the reply has no warning member at all.
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_online_ok = utc_now() - std::chrono::days(13); }));
  auto silent = call("auth_status");
  ASSERT_TRUE(silent.ok);
  // The account is named: its address was noted with the stored token.
  EXPECT_EQ(keys_of(silent.value), (std::vector<std::string>{"brands", "mode", "user"}));
  EXPECT_EQ(silent.value["user"], "yol@example.test");
  EXPECT_EQ(silent.value["mode"], "offline");
  EXPECT_EQ(silent.value["brands"][0]["slug"], "delta");
  EXPECT_EQ(state().brands.get().size(), 1u);

  restart();
  ASSERT_TRUE(modify_settings([](Settings& s) { s.last_online_ok = utc_now() - std::chrono::days(15); }));
  auto warned = call("auth_status");
  EXPECT_EQ(warned.value["mode"], "offline");
  // Past the grace period the mode is still "offline" and the saved brand is still listed; what
  // changes is the added warning. Only its beginning is compared, since the rest depends on the
  // network error.
  EXPECT_TRUE(warned.value["warning"].get<std::string>().starts_with("ağ hatası: ")) << warned.text;
  EXPECT_EQ(warned.value["brands"].size(), 1u);

  // Never online and no token: the sign-in card.
  store_->remove(credential_service(), "refresh_token");
  restart();
  EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
}

TEST_F(AccountsTest, RefusedRefreshEndsInSignInAndDeletesTheToken) {
  const std::string uid = user_id("red@example.test");
  accept_legal(uid);
  ASSERT_TRUE(sign_in("red@example.test").ok);
  // The good token is replaced by one the backend will refuse. A refusal is final, unlike a
  // network failure: the token is deleted and the user must sign in again, whereas an unreachable
  // backend leads to offline mode.
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", "not-a-token"));
  restart();
  EXPECT_EQ(to_text(call("auth_status").value), R"({"mode":"login"})");
  EXPECT_FALSE(stored_token());

  // The same through the session check, with a session that is due.
  ASSERT_TRUE(sign_in("red@example.test").ok);
  // Ten seconds left counts as due, so session_check has to renew. The bad token is written after
  // the sign-in because signing in stores a good one over it.
  state().session.with([](std::optional<Session>& s) { s->expires_at = unix_now() + 10; });
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", "not-a-token"));
  auto check = call("session_check");
  EXPECT_EQ(to_text(check.value), R"({"message":"oturum sona erdi — yeniden giriş yapın","ok":false,"reason":"login"})");
  EXPECT_FALSE(state().session.get());
  EXPECT_FALSE(stored_token());
  // The event is sent once, when the session is lost. The next check finds no session at all, so
  // it gives the other message, "oturum yok", with the same reason "login".
  EXPECT_EQ(handle_->count("session-expired"), 1);
  EXPECT_EQ(to_text(call("session_check").value), R"({"message":"oturum yok","ok":false,"reason":"login"})");
}

TEST_F(AccountsTest, SessionCheckRefreshesThirtySecondsBeforeExpiry) {
  accept_legal(user_id("otuz@example.test"));
  ASSERT_TRUE(sign_in("otuz@example.test").ok);
  auto fresh = call("session_check");
  EXPECT_EQ(to_text(fresh.value), R"({"ok":true,"user":"otuz@example.test"})");
  server_->reset_request_counts();
  EXPECT_EQ(requests("POST /auth/v1/token"), 0);

  // Thirty seconds left already counts as due although the session is still valid. One renewal
  // follows, and an expiry more than 600 seconds ahead proves that the renewed session replaced
  // the old one in the state.
  state().session.with([](std::optional<Session>& s) { s->expires_at = unix_now() + 30; });
  auto due = call("session_check");
  EXPECT_EQ(due.value["ok"], true);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_GT(state().session.get()->expires_at, unix_now() + 600);

  // With the network down: reason "network", the renewal's text.
  state().session.with([](std::optional<Session>& s) { s->expires_at = unix_now() + 30; });
  fault(OJson{{"path", "/auth/v1/token"}, {"status", 503}});
  auto down = call("session_check");
  EXPECT_EQ(down.value["reason"], "network");
  EXPECT_EQ(down.value["message"], "oturum yenilenemedi (503 Service Unavailable)");
  // A failed renewal with status 503 says nothing about the token, so the session is kept and a
  // later check can try again. Only a refused token ends it.
  EXPECT_TRUE(state().session.get());
}

TEST_F(AccountsTest, ConcurrentCallsNeedingAFreshSessionRefreshOnce) {
  accept_legal(user_id("iki@example.test"));
  ASSERT_TRUE(sign_in("iki@example.test").ok);
  // An expiry of 0 makes the session due for each of the four commands, so each would renew on its
  // own if they did not share one renewal.
  state().session.with([](std::optional<Session>& s) { s->expires_at = 0; });
  server_->reset_request_counts();
  // The delay of 300 ms keeps the first renewal open long enough for the other calls to arrive
  // while it runs. With an instant answer they might find a fresh session, and the count of one
  // would prove little.
  fault(OJson{{"path", "/auth/v1/token"}, {"delay_ms", 300}});
  std::vector<std::future<CmdReply>> calls;
  for (const char* name : {"profile_read", "memberships_refresh", "app_features", "invites_mine"})
    calls.push_back(std::async(std::launch::async, [this, name] { return call(name); }));
  // The calls run on threads of their own because of std::launch::async; a deferred start would
  // run them one after another inside get() and hide any race.
  for (auto& f : calls) {
    auto r = f.get();
    EXPECT_TRUE(r.ok) << r.text;
  }
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
}

TEST_F(AccountsTest, ForcedRefreshAfterUnauthorized) {
  accept_legal(user_id("zor@example.test"));
  ASSERT_TRUE(sign_in("zor@example.test").ok);
  server_->reset_request_counts();
  int runs = 0;
  // The work fails with a 401 each time, while its session is fresh by the clock. Any renewal
  // counted below is therefore forced by the answer and not by the expiry time.
  auto work = [&]() -> Result<int> {
    ++runs;
    auto s = require_signed_in(state());
    if (!s) return fail(s.error());
    return fail(format_rest_error("x", 401, R"({"message":"JWT expired"})"));
  };
  auto r = retry_after_unauthorized(state(), work);
  // The order is work, renewal, work again. After the second 401 the helper gives up and returns
  // that error, so a backend that keeps refusing cannot cause an endless loop.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(r.error(), "x (401 Unauthorized): JWT expired [401]");
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);

  // The forced refresh reports an expired session: no second try.
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", "spent"));
  runs = 0;
  r = retry_after_unauthorized(state(), work);
  // The renewal is refused this time, so the work is not repeated and the caller gets the
  // renewal's message in place of the 401 text.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(r.error(), "oturum sona erdi — yeniden giriş yapın");
}

TEST_F(AccountsTest, MembershipsRefreshAndFailures) {
  const std::string uid = user_id("uye@example.test");
  accept_legal(uid);
  const std::string eps = add_brand("epsilon");
  // The grant names an e-mail address, not a user, and no membership is added for this brand. It
  // becomes one when the account with that address signs in.
  seed("brand_email_grants", OJson::array({OJson{{"brand_id", eps}, {"email", "uye@example.test"}}}));
  ASSERT_TRUE(sign_in("uye@example.test").ok);
  // The grant was claimed on sign-in.
  EXPECT_EQ(state().brands.get().at(0).slug, "epsilon");

  // A revoked membership still counts among the memberships, which makes two, but its brand stays
  // out of brands, which remains at one.
  add_membership(uid, add_brand("zeta"), "revoked");
  auto r = call("memberships_refresh");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"brands", "memberships"}));
  EXPECT_EQ(r.value["brands"].size(), 1u);
  EXPECT_EQ(r.value["memberships"].size(), 2u);
  EXPECT_EQ(keys_of(r.value["memberships"][0]),
            (std::vector<std::string>{"brand_id", "slug", "name", "logo_url", "status", "role", "source", "requested_at",
                                      "decided_at", "expires_at", "retry_after", "theme", "renderer", "units",
                                      "catalog_version"}));

  fault(OJson{{"path", "/rest/v1/rpc/my_memberships"}, {"status", 401}});
  // The fault covers a single request, so a second try would have succeeded. The error text shows
  // that this command does not repeat itself after a 401.
  EXPECT_EQ(call("memberships_refresh").text, "markalar alınamadı (401 Unauthorized)");
  fault(OJson{{"path", "/rest/v1/rpc/claim_my_brand_email_access"}, {"status", 500}});
  // Claiming e-mail grants comes before the list is read, and a failure there ends the refresh.
  EXPECT_EQ(call("memberships_refresh").text, "e-posta erişimi kontrol edilemedi (500 Internal Server Error)");
  // PGRST202 is PostgREST's code for a function it cannot find. A backend without the claim
  // procedure is tolerated, so the refresh goes on to the list and succeeds.
  fault(OJson{{"path", "/rest/v1/rpc/claim_my_brand_email_access"}, {"status", 404}, {"body", R"({"code":"PGRST202"})"}});
  EXPECT_TRUE(call("memberships_refresh").ok);
  // A server that answers so every time (a whole-list read asks twice: the
  // page, then from its last row on).
  fault(OJson{{"path", "/rest/v1/rpc/my_memberships"}, {"status", 200}, {"body", R"([{"brand_id":"b","slug":"s"}])"},
              {"count", 2}});
  // The row is valid JSON but has only two of the members a membership carries; such an answer is
  // refused as a whole instead of being filled with blanks.
  EXPECT_EQ(call("memberships_refresh").text, kGarbledAnswerWords);
  EXPECT_EQ(state().brands.get().size(), 1u);  // a failed fetch changes nothing
}

TEST_F(AccountsTest, ProfileCommands) {
  accept_legal(user_id("profil@example.test"));
  ASSERT_TRUE(sign_in("profil@example.test").ok);
  auto row = call("profile_read");
  ASSERT_TRUE(row.ok) << row.text;
  EXPECT_EQ(row.value["email"], "profil@example.test");
  EXPECT_TRUE(row.value["onboarded_at"].is_null());

  // The name is trimmed before it is tested, so three blanks count as empty. The profession is
  // compared with its case: "Architect" is refused where "architect" is accepted.
  EXPECT_EQ(call("profile_onboard", OJson{{"fullName", "   "}, {"profession", "architect"}}).text, "ad boş olamaz");
  EXPECT_EQ(call("profile_onboard", OJson{{"fullName", "Ada"}, {"profession", "Architect"}}).text, "geçersiz meslek seçimi");
  ASSERT_TRUE(call("profile_save", OJson{{"fullName", " Ada Yıldız "}, {"companyName", " Ofis "}}).ok);
  ASSERT_TRUE(call("profile_onboard", OJson{{"fullName", "Ada Y"}, {"profession", " designer "}, {"companyName", "  "}}).ok);
  row = call("profile_read");
  EXPECT_EQ(row.value["full_name"], "Ada Y");
  // profile_save stored " Ofis " trimmed. The onboarding call then sent a blank company name,
  // which leaves the stored one alone instead of erasing it.
  EXPECT_EQ(row.value["company_name"], "Ofis");
  EXPECT_EQ(row.value["profession"], "designer");
  EXPECT_FALSE(row.value["onboarded_at"].is_null());

  fault(OJson{{"method", "PATCH"}, {"path", "/rest/v1/profiles"}, {"status", 401}});
  EXPECT_EQ(call("profile_save", OJson{{"fullName", "a"}, {"companyName", ""}}).text, "profil kaydedilemedi (401 Unauthorized)");
  fault(OJson{{"path", "/rest/v1/profiles"}, {"status", 200}, {"body", "[]"}});
  // A missing profile row is not an error for reading: the empty list becomes null. The write
  // commands treat the same situation as a failure.
  EXPECT_EQ(call("profile_read").text, "null");
}

// The profile writes ask for their row back: one that reaches no row (here
// the row is no longer the user's, so the rules keep it from her) fails
// instead of passing for saved.
TEST_F(AccountsTest, ProfileWritesThatReachNoRowFail) {
  const std::string uid = user_id("satir@example.test");
  // No legal acceptance is recorded, so sign-in stops at that step; the session it leaves is
  // enough for the profile writes below.
  sign_in("satir@example.test");
  ASSERT_TRUE(state().session.get());
  const std::string other = "00000000-0000-4000-8000-000000000001";
  auto moved = lb("POST", "/__test/update", OJson{{"table", "profiles"}, {"match", {{"id", uid}}}, {"set", {{"id", other}}}});
  ASSERT_TRUE(moved && moved->status == 200) << (moved ? moved->body : moved.error());

  EXPECT_EQ(call("profile_save", OJson{{"fullName", "Ada"}, {"companyName", "Ofis"}}).text,
            "profil kaydedilemedi: kayıt bulunamadı ya da değiştirme yetkiniz yok");
  EXPECT_EQ(call("profile_onboard", OJson{{"fullName", "Ada"}, {"profession", "architect"}}).text,
            "bilgiler kaydedilemedi: kayıt bulunamadı ya da değiştirme yetkiniz yok");
  // The row is looked up under its new id to show that the refused writes did not reach it by
  // another way.
  auto row = select("profiles", OJson{{"id", other}});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_TRUE(row[0]["full_name"].is_null());
  EXPECT_TRUE(row[0]["onboarded_at"].is_null());
}

TEST_F(AccountsTest, InvitationsAndJoining) {
  const std::string uid = user_id("davet@example.test");
  accept_legal(uid);
  // Three ways into a brand: eta by invitation, theta through the public list, iota by code or
  // invitation. Each later step depends on which of these a brand offers.
  const std::string eta = add_brand("eta");
  const std::string theta = add_brand("theta", OJson{{"discovery", "listed"}, {"join_code", "THETA-1"}});
  const std::string iota = add_brand("iota", OJson{{"discovery", "code"}, {"join_code", "IOTA-9"}});
  auto invite = seed("brand_invites", OJson::array({OJson{{"brand_id", eta}, {"email", "davet@example.test"}, {"token", "tok-eta"}}}));
  seed("brand_invites", OJson::array({OJson{{"brand_id", iota}, {"email", "davet@example.test"}, {"token", "tok-iota"}}}));
  ASSERT_TRUE(sign_in("davet@example.test").ok);

  auto mine = call("invites_mine");
  ASSERT_TRUE(mine.ok) << mine.text;
  ASSERT_EQ(mine.value.size(), 2u);
  EXPECT_EQ(mine.value[0]["name"], "eta Marka");
  const std::string invite_id = invite[0]["id"];

  auto accepted = call("invite_accept_id", OJson{{"inviteId", invite_id}});
  ASSERT_TRUE(accepted.ok) << accepted.text;
  EXPECT_EQ(accepted.value["slug"], "eta");
  EXPECT_EQ(state().brands.get().at(0).slug, "eta");  // memberships reloaded
  // Accepting an invitation reloads the memberships and also rewrites the brands file, so an
  // offline start right afterwards would already list the new brand.
  EXPECT_EQ(parse_json_strict(read_text(brands_file_path()))->at("brands")[0]["slug"], "eta");

  auto other = call("invites_mine");
  ASSERT_EQ(other.value.size(), 1u);
  EXPECT_EQ(call("invite_decline", OJson{{"inviteId", other.value[0]["invite_id"]}}).text, "null");
  EXPECT_EQ(call("invites_mine").text, "[]");
  EXPECT_TRUE(call("invite_accept", OJson{{"token", "  nope  "}}).text.starts_with("davet kabul edilemedi (400 Bad Request): Davet"));

  auto discover = call("join_discover");
  // Only theta is listed. Iota is reachable by its code alone and must not show up here.
  ASSERT_EQ(discover.value.size(), 1u);
  EXPECT_EQ(discover.value[0]["brand_id"], theta);
  EXPECT_EQ(discover.value[0]["accepting"], true);
  EXPECT_TRUE(discover.value[0].contains("logo_url"));

  // The code is trimmed and compared without regard to case: "  iota-9 " finds "IOTA-9". An
  // unknown code gives null and not an error.
  auto resolved = call("join_resolve_code", OJson{{"code", "  iota-9 "}});
  EXPECT_EQ(resolved.value["brand_id"], iota);
  EXPECT_EQ(call("join_resolve_code", OJson{{"code", "NOPE"}}).text, "null");

  auto requested = call("join_request", OJson{{"brandId", iota}, {"note", "   "}, {"source", "code"}});
  EXPECT_EQ(requested.text, "\"pending\"");
  auto rows = select("brand_memberships", OJson{{"brand_id", iota}});
  ASSERT_EQ(rows.size(), 1u);
  // A note of blanks is stored as null, so nobody deciding on the application sees an empty note.
  EXPECT_TRUE(rows[0]["note"].is_null());
  EXPECT_EQ(rows[0]["source"], "code");
  EXPECT_NE(read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))).find("marka başvurusu: " + iota + " (code)"),
            std::string::npos);

  // What records no application is refused, never confirmed: a second one
  // while the first waits, and one from a member (the procedure's "active").
  auto twice = call("join_request", OJson{{"brandId", iota}, {"source", "code"}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.text, "başvuru gönderilemedi (400 Bad Request): Bu markaya başvurunuz zaten inceleniyor.");
  fault(OJson{{"path", "/rest/v1/rpc/request_brand_access"}, {"status", 200}, {"body", R"("active")"}});
  auto member = call("join_request", OJson{{"brandId", theta}, {"source", "listed"}});
  EXPECT_FALSE(member.ok);
  EXPECT_EQ(member.text, "Bu markaya zaten üyesiniz; yeni başvuru kaydedilmedi.");
  EXPECT_EQ(select("brand_memberships", OJson{{"brand_id", theta}}).size(), 0u);

  fault(OJson{{"path", "/rest/v1/rpc/resolve_join_code"}, {"status", 400}, {"body", R"({"message":"kod hatalı"})"}});
  EXPECT_EQ(call("join_resolve_code", OJson{{"code", "x"}}).text, "kod denenemedi (400 Bad Request): kod hatalı");
  fault(OJson{{"path", "/rest/v1/rpc/request_brand_access"}, {"status", 200}, {"body", R"({"state":"x"})"}});
  // An answer of status 200 in an unexpected shape still counts as a waiting application, in
  // contrast to the plain "active" above, which is refused.
  EXPECT_EQ(call("join_request", OJson{{"brandId", theta}, {"source", "listed"}}).text, "\"pending\"");
  fault(OJson{{"path", "/rest/v1/rpc/my_invites"}, {"status", 200}, {"body", " "}});
  EXPECT_EQ(call("invites_mine").text, "null");
}

TEST_F(AccountsTest, FeatureSwitches) {
  accept_legal(user_id("ozellik@example.test"));
  EXPECT_EQ(call("app_features").text, "oturum yok");
  ASSERT_TRUE(sign_in("ozellik@example.test").ok);
  EXPECT_EQ(call("app_features").text, "[]");
  seed("app_features", OJson::array({OJson{{"name", "price_quotes"}, {"enabled", true}}}));
  // The second call sees the row seeded after the first one, so the switches are read from the
  // backend each time and not kept from an earlier call.
  EXPECT_EQ(call("app_features").text, R"([{"enabled":true,"name":"price_quotes"}])");
  fault(OJson{{"path", "/rest/v1/app_features"}, {"status", 503}, {"body", R"({"message":"bakımda"})"}});
  EXPECT_EQ(call("app_features").text, "özellik ayarları alınamadı (503 Service Unavailable): bakımda");
}

TEST_F(AccountsTest, LogoutSignsOutEverywhere) {
  const std::string uid = user_id("cikis@example.test");
  accept_legal(uid);
  add_membership(uid, add_brand("kappa"), "active", "manager");
  ASSERT_TRUE(sign_in("cikis@example.test").ok);
  // An entry under the earlier service name is planted next to the current one. Logout has to
  // clear both; a leftover earlier entry would be picked up by the next load and bring the login
  // back.
  ASSERT_TRUE(store_->write(std::string(kLegacyCredentialService), "refresh_token", "old"));
  ::unsetenv("KAVO_LOCAL_TEST");
  auto r = call("auth_logout");
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(state().session.get());
  EXPECT_TRUE(state().brands.get().empty());
  // The signed-out role is "architect", although this user had "user" while signed in.
  EXPECT_EQ(state().role.get(), "architect");
  EXPECT_FALSE(store_->peek(std::string(kLegacyCredentialService), "refresh_token"));
  EXPECT_FALSE(store_->peek(credential_service(), "refresh_token"));
  // Signed out already: the same, without complaint.
  EXPECT_EQ(call("auth_logout").text, "null");
}

TEST_F(AccountsTest, EarlierCredentialEntryIsMovedOnce) {
  ::unsetenv("KAVO_LOCAL_TEST");
  ASSERT_TRUE(store_->write(std::string(kLegacyCredentialService), "refresh_token", "eski"));
  // The first load finds nothing under the current name, takes the earlier entry, writes it under
  // the current name and deletes the old one. The second load then works from the current entry
  // alone.
  EXPECT_EQ(load_stored_refresh_token(state()), "eski");
  EXPECT_EQ(store_->peek("com.brivanelle.tarnlibrary", "refresh_token"), "eski");
  EXPECT_FALSE(store_->peek(std::string(kLegacyCredentialService), "refresh_token"));
  EXPECT_EQ(load_stored_refresh_token(state()), "eski");

  // In the local-test mode the earlier entry is not read.
  ::setenv("KAVO_LOCAL_TEST", "1", 1);
  ASSERT_TRUE(store_->write(std::string(kLegacyCredentialService), "refresh_token", "eski2"));
  EXPECT_EQ(credential_service(), "com.brivanelle.tarnlibrary.localtest");
  // Two tokens exist at this point, the moved one and "eski2", yet nothing is found: the
  // local-test mode looks under its own service name and leaves both alone.
  EXPECT_FALSE(load_stored_refresh_token(state()));
}

TEST_F(AccountsTest, TokenExpiryRules) {
  EXPECT_TRUE(session_needs_refresh(0));
  EXPECT_TRUE(session_needs_refresh(unix_now() + 60));
  // Sixty seconds left is due and sixty-two is not. The value 61 is skipped because the clock may
  // tick between the two readings of unix_now().
  EXPECT_FALSE(session_needs_refresh(unix_now() + 62));
  auto t = read_token_response(R"({"access_token":"a","refresh_token":"r","user":{"id":"i","email":"e"}})");
  ASSERT_TRUE(t);
  // Without any expiry in the answer the session counts as expired at once, so it is renewed
  // before use instead of being kept for an unknown time.
  EXPECT_LE(session_expires_at(*t), unix_now());
  t = read_token_response(R"({"access_token":"a","refresh_token":"r","user":{"id":"i","email":"e"},"expires_at":0,"expires_in":99})");
  // An expires_at of 0 is taken as given and wins over expires_in; treating 0 as absent would give
  // now plus 99 instead.
  EXPECT_EQ(session_expires_at(*t), 0);
  EXPECT_EQ(read_token_response(R"({"access_token":"a","refresh_token":"r"})").error(), kGarbledAnswerWords);
}

TEST_F(AccountsTest, LegalCheckReadsOneBoolean) {
  accept_legal(user_id("bool@example.test"));
  ASSERT_TRUE(sign_in("bool@example.test").ok);
  Session session = *state().session.get();
  // The check is called directly with a copy of the session, past the dispatcher, so its bare
  // result can be compared for each body.
  auto answer = [&](const char* body) {
    fault(OJson{{"path", "/rest/v1/rpc/has_current_legal_acceptance"}, {"status", 200}, {"body", body}});
    return check_legal_acceptance(config_, session);
  };
  EXPECT_EQ(answer(" true\n"), true);
  EXPECT_EQ(answer("false"), false);
  // Blanks around the word are accepted, but null, a quoted "true", the number 1 and trailing text
  // are errors. None of them may pass for consent or for its absence.
  for (const char* bad : {"null", "\"true\"", "1", "true x"})
    EXPECT_EQ(answer(bad).error(), kGarbledAnswerWords) << bad;
  fault(OJson{{"path", "/rest/v1/rpc/has_current_legal_acceptance"}, {"status", 500}});
  EXPECT_EQ(check_legal_acceptance(config_, session).error(), "yasal onay durumu alınamadı (500 Internal Server Error)");
  // The fault has been used up, so this is the backend's real answer for the acceptance recorded
  // at the start.
  EXPECT_TRUE(check_legal_acceptance(config_, session).value());
  stop_backend();
  EXPECT_TRUE(check_legal_acceptance(config_, session).error().starts_with("yasal onay durumu alınamadı: "));
}
