#include "support.hpp"
#include <chrono>

using lbtest::json;

namespace {

struct AuthTest : ::testing::Test {
  lbtest::Backend b;
};

TEST_F(AuthTest, CodeSignInGivesTokensAndRefreshRotates) {
  auto otp = b.post("/auth/v1/otp", json{{"email", "Yeni@Example.test"}, {"create_user", true}});
  ASSERT_EQ(otp.status, 200) << otp.raw;
  auto code = b.server().last_code("yeni@example.test");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->size(), 6u);
  // The test-control route gives the same code.
  EXPECT_EQ(b.get("/__test/last-code?email=yeni%40example.test").body["code"], *code);

  std::string wrong = *code == "000000" ? "111111" : "000000";
  EXPECT_EQ(b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "yeni@example.test"}, {"token", wrong}}).status, 403);

  auto ok = b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "yeni@example.test"}, {"token", *code}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["user"]["email"], "yeni@example.test");
  EXPECT_TRUE(ok.body["user"]["id"].is_string());
  EXPECT_GT(ok.body["expires_at"].get<long long>(), ok.body["expires_in"].get<long long>());
  const std::string access = ok.body["access_token"], refresh = ok.body["refresh_token"];
  // A code works once.
  EXPECT_EQ(b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "yeni@example.test"}, {"token", *code}}).status, 403);
  // The new user has a profile and can call signed-in procedures.
  EXPECT_EQ(b.post("/rest/v1/rpc/my_memberships", json::object(), access).body, json::array());

  auto r1 = b.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh}});
  ASSERT_EQ(r1.status, 200) << r1.raw;
  EXPECT_NE(r1.body["refresh_token"], refresh);
  EXPECT_EQ(r1.body["user"]["email"], "yeni@example.test");
  // Past the reuse interval the spent token is refused, and presenting it
  // ends the session it belonged to.
  b.server().set_refresh_reuse_interval(0);
  auto reuse = b.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", refresh}});
  EXPECT_EQ(reuse.status, 400);
  EXPECT_EQ(reuse.body["error_code"], "refresh_token_already_used");
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", r1.body["refresh_token"]}}).status, 400);
  EXPECT_EQ(b.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", "nonsense"}}).status, 400);
}

// A client whose refresh answer was lost asks again with the spent token:
// within the reuse interval it gets the session's current refresh token and
// a working access token. The token before that one, or any spent token once
// the interval has passed, ends the session.
TEST_F(AuthTest, SpentRefreshTokenIsAnsweredAgainWithinTheReuseInterval) {
  auto refresh = [&](const std::string& token) {
    return b.post("/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}});
  };
  const std::string first = b.server().sign_in("kayip@example.test").refresh_token;
  auto lost = refresh(first);
  ASSERT_EQ(lost.status, 200) << lost.raw;
  const std::string second = lost.body["refresh_token"];
  auto again = refresh(first);
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["refresh_token"], second);
  EXPECT_EQ(again.body["user"]["email"], "kayip@example.test");
  EXPECT_EQ(b.get("/auth/v1/user", again.body["access_token"]).status, 200);
  // The session goes on with that token; the one before it is no lost answer.
  auto next = refresh(second);
  ASSERT_EQ(next.status, 200) << next.raw;
  auto stale = refresh(first);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body["error_code"], "refresh_token_already_used");
  EXPECT_EQ(refresh(next.body["refresh_token"]).status, 400);

  // The interval is a setting: at 0 a spent token ends the session at once;
  // the test-control route sets it back.
  ASSERT_EQ(b.post("/__test/auth-settings", json{{"refresh_reuse_interval", 0}}).status, 200);
  const std::string other = b.server().sign_in("kayip@example.test").refresh_token;
  auto rotated = refresh(other);
  ASSERT_EQ(rotated.status, 200);
  EXPECT_EQ(refresh(other).status, 400);
  EXPECT_EQ(refresh(rotated.body["refresh_token"]).status, 400);
  ASSERT_EQ(b.post("/__test/auth-settings", json{{"refresh_reuse_interval", 10}}).status, 200);
  const std::string third = b.server().sign_in("kayip@example.test").refresh_token;
  ASSERT_EQ(refresh(third).status, 200);
  EXPECT_EQ(refresh(third).status, 200);
  EXPECT_EQ(b.post("/__test/auth-settings", json{{"refresh_reuse_interval", -1}}).status, 400);
  // So is the access tokens' lifetime.
  ASSERT_EQ(b.post("/__test/auth-settings", json{{"access_token_ttl", 90}}).status, 200);
  auto short_lived = refresh(b.server().sign_in("kayip@example.test").refresh_token);
  EXPECT_EQ(short_lived.body["expires_in"], 90);
}

TEST_F(AuthTest, GuessingSpendsTheCode) {
  b.post("/auth/v1/otp", json{{"email", "g@example.test"}});
  std::string code = *b.server().last_code("g@example.test");
  std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i)
    b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "g@example.test"}, {"token", wrong}});
  EXPECT_EQ(b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "g@example.test"}, {"token", code}}).status, 403);
}

TEST(AuthExpiry, ExpiredCodeIsRefused) {
  localbackend::Options o;
  o.otp_ttl = -1;
  lbtest::Backend b(o);
  b.post("/auth/v1/otp", json{{"email", "late@example.test"}});
  std::string code = *b.server().last_code("late@example.test");
  EXPECT_EQ(b.post("/auth/v1/verify", json{{"type", "email"}, {"email", "late@example.test"}, {"token", code}}).status, 403);
}

TEST_F(AuthTest, KeyAndTokenChecks) {
  std::string good = b.server().sign_in("k@example.test").access_token;
  std::string expired = b.server().sign_in("k@example.test", -10).access_token;
  std::string tampered = good;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string token;
    int status;
  } cases[] = {
      {"no apikey", {{"apikey", ""}}, good, 401},
      {"wrong apikey", {{"apikey", "not-the-key"}}, good, 401},
      {"expired token", {}, expired, 401},
      {"tampered token", {}, tampered, 401},
      {"no token on a signed-in procedure", {}, "", 401},
      {"valid", {}, good, 200},
  };
  for (auto& c : cases) {
    auto r = b.call("POST", "/rest/v1/rpc/my_memberships", c.token, "{}", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
  }
  auto r = b.call("POST", "/rest/v1/rpc/my_memberships", expired, "{}");
  EXPECT_EQ(r.body["code"], "PGRST303");
  // Requests without the key never reach the sign-in service either.
  EXPECT_EQ(b.call("POST", "/auth/v1/otp", "", R"({"email":"x@example.test"})", {{"apikey", ""}}).status, 401);
  EXPECT_FALSE(b.server().last_code("x@example.test").has_value());
}

TEST_F(AuthTest, InjectedFaultsAndRequestCounts) {
  // The next two code requests fail with 429, the third goes through.
  ASSERT_EQ(b.post("/__test/faults", json{{"method", "POST"}, {"path", "/auth/v1/otp"}, {"count", 2}, {"status", 429}}).status, 201);
  EXPECT_EQ(b.post("/auth/v1/otp", json{{"email", "f@example.test"}}).status, 429);
  EXPECT_EQ(b.post("/auth/v1/otp", json{{"email", "f@example.test"}}).status, 429);
  EXPECT_FALSE(b.server().last_code("f@example.test").has_value());
  EXPECT_EQ(b.post("/auth/v1/otp", json{{"email", "f@example.test"}}).status, 200);
  EXPECT_EQ(b.get("/__test/requests").body["POST /auth/v1/otp"], 3);

  // A delay alone holds the answer back, then runs the route as usual.
  ASSERT_EQ(b.post("/__test/faults", json{{"path", "/auth/v1/otp"}, {"delay_ms", 300}}).status, 201);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(b.post("/auth/v1/otp", json{{"email", "f@example.test"}}).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(b.post("/__test/faults", json{{"path", "/x"}}).status, 400);
}

}  // namespace
