// What the brand panel's procedures decide themselves: invitation codes kept
// as digests, grants that never demote, the rules of decisions, and the
// buckets of the usage time series.
#include "backend.hpp"
#include "support.hpp"

using lbtest::json;

namespace {

// Each test calls the procedures over REST as a signed-in manager of alpha and checks the answers,
// the error codes and the rows left behind. The fixture signs users in, finds their profiles and
// seeds the manager's membership directly, so no invitation or request is needed to get started.
// Invitations are followed from creation to use, an application from request to rejection, and
// usage events from seeding to counted buckets. Within a test the calls build on each other, so
// their order matters.
struct BrandPanelProcedures : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  lbtest::Reply rpc(const std::string& name, const json& args, const std::string& token) {
    return b.post("/rest/v1/rpc/" + name, args, token);
  }
  // Uses the first row unchecked, so the address must already have a profile; manager() therefore
  // signs in before it asks for the id.
  std::string profile_id(const std::string& email) {
    return b.post("/__test/select", json{{"table", "profiles"}, {"match", {{"email", email}}}}).body[0]["id"];
  }
  // A manager of alpha.
  std::string manager() {
    const std::string token = b.token_for("yonetici@example.test");
    b.seed("brand_memberships", json{{"profile_id", profile_id("yonetici@example.test")}, {"brand_id", c.alpha},
                                     {"role", "manager"}, {"status", "active"}, {"source", "admin"}});
    return token;
  }
};

TEST_F(BrandPanelProcedures, InvitationCodeIsAnsweredOnceAndKeptAsDigest) {
  const std::string m = manager();
  // With no address in the invitation, whoever holds the code can use it, as the second user does
  // below.
  auto created = rpc("create_invite", json{{"p_brand", c.alpha}, {"p_email", nullptr}}, m);
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string code = created.body[0]["token"];
  EXPECT_EQ(code.size(), 14u) << code;
  // Neither the list nor a read of the table gives the code back.
  auto listed = rpc("brand_invites_list", json{{"p_brand", c.alpha}}, m);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_FALSE(listed.body[0].contains("token"));
  // Asks for the column by name and searches the raw answer, so the code would be found wherever
  // it appeared.
  EXPECT_EQ(b.get("/rest/v1/brand_invites?select=token", m).raw.find(code), std::string::npos);
  // Whoever holds it joins, once.
  const std::string holder = b.token_for("elden@example.test");
  // The spaces stand for a carelessly pasted code: they are trimmed before the code is matched.
  EXPECT_EQ(rpc("accept_invite", json{{"p_token", " " + code + " "}}, holder).status, 200);
  EXPECT_EQ(rpc("accept_invite", json{{"p_token", code}}, holder).status, 400);
  EXPECT_EQ(rpc("brand_invites_list", json{{"p_brand", c.alpha}}, m).body, json::array());
}

TEST_F(BrandPanelProcedures, GrantsAndDecisionsKeepTheirRules) {
  const std::string m = manager();
  // A grant for the address of someone who manages the brand changes
  // nothing: signing in later does not demote them.
  EXPECT_EQ(rpc("grant_brand_email_access", json{{"p_brand", c.alpha}, {"p_email", " Yonetici@Example.test "}}, m).status, 204);
  // The address was sent with a capital and outer spaces, so an empty list also shows that it is
  // normalised before it is matched to the member.
  EXPECT_EQ(rpc("brand_email_grants_list", json{{"p_brand", c.alpha}}, m).body, json::array());
  // The answer is the bare number of grants claimed, hence the comparison with raw text.
  EXPECT_EQ(rpc("claim_my_brand_email_access", json::object(), m).raw, "0");
  // The same address twice is one grant.
  for (int i = 0; i < 2; ++i) rpc("grant_brand_email_access", json{{"p_brand", c.alpha}, {"p_email", "yeni@example.test"}}, m);
  EXPECT_EQ(rpc("brand_email_grants_list", json{{"p_brand", c.alpha}}, m).body.size(), 1u);

  const std::string applicant = b.token_for("aday@example.test");
  rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", nullptr}, {"p_source", "request"}}, applicant);
  const std::string id = rpc("brand_requests", json{{"p_brand", c.alpha}}, m).body[0]["membership_id"];
  auto decide = [&](const std::string& decision, const json& expires = nullptr) {
    return rpc("decide_membership", json{{"p_membership", id}, {"p_decision", decision}, {"p_expires", expires}}, m);
  };
  // The three refused decisions must leave the application pending, or the rejection after them
  // could not succeed.
  EXPECT_EQ(decide("revoke").body["message"], "Bu kişinin etkin bir erişimi yok.");
  EXPECT_EQ(decide("promote").body["message"], "Geçersiz karar.");
  // An expiry that is no timestamp gives PostgreSQL's code for invalid text, and the approval it
  // came with must not take effect.
  EXPECT_EQ(decide("approve", "yarın").body["code"], "22P02");
  auto rejected = decide("reject");
  EXPECT_EQ(rejected.body, "rejected");
  // A new application waits 30 days.
  const std::string retry =
      b.post("/__test/select", json{{"table", "brand_memberships"}, {"match", {{"id", id}}}}).body[0]["retry_after"];
  // Read after the decision, so the check allows a minute either way around 30 * 86400 = 2592000
  // seconds.
  const long long now = localbackend::now_seconds();
  EXPECT_GT(retry, localbackend::timestamp_at(now + 30 * 86400 - 60));
  EXPECT_LT(retry, localbackend::timestamp_at(now + 30 * 86400 + 60));
  // A rejection is final for this application: it can't be approved afterwards, and the applicant
  // can't apply again during the wait.
  EXPECT_EQ(decide("approve").body["message"], "Bu başvuru artık beklemede değil.");
  EXPECT_EQ(rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", nullptr}, {"p_source", "request"}}, applicant).status, 400);
}

TEST_F(BrandPanelProcedures, TimeSeriesBucketsFromTheFirstEventToThePeriodsEnd) {
  const std::string m = manager();
  const std::string user = profile_id("deniz@example.test");
  auto event = [&](const std::string& sku, const std::string& action, const std::string& at, const json& host = nullptr) {
    b.seed("usage_events", json{{"profile_id", user}, {"action", action}, {"sku", sku}, {"created_at", at}, {"max_version", host}});
  };
  event("AL-1", "download", "2026-03-04T10:00:00Z");    // a Wednesday
  event("AL-1", "merge_ok", "2026-03-04T10:01:00Z", "2025");
  event("AL-2", "download", "2026-03-18T09:00:00Z");
  // Still counts as a download on the 18th, but its merge adds no scene use; the "2025" merge
  // above does.
  event("AL-2", "merge_ok", "2026-03-18T09:01:00Z", "SketchUp 24.0");  // not a 3ds Max scene
  event("BE-1", "download", "2026-03-10T09:00:00Z");    // another brand
  auto series = [&](const std::string& from, const std::string& to, const std::string& bucket) {
    return rpc("brand_stats_timeseries", json{{"p_brand", c.alpha}, {"p_from", from}, {"p_to", to}, {"p_bucket", bucket}}, m);
  };
  struct Case {
    std::string from, to, bucket;
    json expected;  // [bucket, downloads, scene_uses] per row
  };
  // Weeks are named by their Monday: the event of Wednesday 4 March falls in 2026-03-02, and the
  // week of the 9th stays as zeros because its only event is another brand's. The monthly case
  // asks from January but starts in March, with the first event. The daily case has a zero row for
  // the 17th, as the brand already had events on the 4th. April, without events, gives no rows at
  // all.
  const std::vector<Case> cases{
      {"2026-03-01T00:00:00Z", "2026-03-22T23:00:00Z", "week",
       json::array({json::array({"2026-03-02", 1, 1}), json::array({"2026-03-09", 0, 0}), json::array({"2026-03-16", 1, 0})})},
      {"2026-01-01T00:00:00Z", "2026-03-31T00:00:00Z", "month", json::array({json::array({"2026-03-01", 2, 1})})},
      {"2026-03-17T00:00:00Z", "2026-03-19T23:59:59Z", "day",
       json::array({json::array({"2026-03-17", 0, 0}), json::array({"2026-03-18", 1, 0}), json::array({"2026-03-19", 0, 0})})},
      {"2026-04-01T00:00:00Z", "2026-05-01T00:00:00Z", "day", json::array()},
  };
  for (const auto& k : cases) {
    auto r = series(k.from, k.to, k.bucket);
    ASSERT_EQ(r.status, 200) << r.raw;
    json got = json::array();
    // Keeps three fields in a fixed order, so a mismatch prints as compact rows and other fields
    // don't matter.
    for (const auto& x : r.body) got.push_back(json::array({x["bucket"], x["downloads"], x["scene_uses"]}));
    EXPECT_EQ(got, k.expected) << k.bucket << " " << k.from;
  }
  EXPECT_EQ(series("2026-03-01", "2026-03-22", "hour").body["code"], "P0001");
  EXPECT_EQ(series("dün", "2026-03-22", "day").body["code"], "22P02");
  // Even counted from the first event in March 2026, the days up to year 9999 come to about 2.9
  // million, so the request is refused instead of filled with zeros.
  EXPECT_EQ(series("0001-01-01", "9999-01-01", "day").body["code"], "P0001");  // too many buckets
}

}  // namespace
