/*
 * Calls the procedures under /rest/v1/rpc/ over HTTP, as different signed-in users, and checks
 * both the reply and what later reads show. The fixture owns a backend and a seeded catalogue; its
 * helpers turn a procedure name, JSON arguments and a user token into a request. State that no
 * procedure can set, such as a past expiry date, is written through the /__test/ routes, and the
 * procedures are then asked again. Steps inside a test build on one another, so their order
 * matters.
 */
#include "procedures.hpp"
#include "support.hpp"

using lbtest::json;

namespace {

// GoogleTest builds a new fixture for each test, so b and c are made afresh and one test's members
// hold nothing from another. b must stay declared before c, because c's initialiser already uses
// it.
struct ProcedureTest : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  // An empty token stands for a caller who is not signed in; the legal acceptance test relies on
  // that to get its 401.
  lbtest::Reply rpc(const std::string& name, const json& args, const std::string& token) {
    return b.post("/rest/v1/rpc/" + name, args, token);
  }
  // Only the body is passed on, so a refused call would hand its error object to the caller. Tests
  // therefore check the size before they read fields, where the number of rows matters.
  json memberships(const std::string& token) { return rpc("my_memberships", json::object(), token).body; }
  std::string profile_id(const std::string& email) {
    return b.post("/__test/select", json{{"table", "profiles"}, {"match", {{"email", email}}}}).body[0]["id"];
  }
};

TEST_F(ProcedureTest, LegalAcceptanceOfTheCurrentVersions) {
  // The procedure answers with a bare JSON boolean, so the raw text is compared.
  EXPECT_EQ(rpc("has_current_legal_acceptance", json::object(), c.designer).raw, "false");
  // One of the two versions is current and the other is not. The call must fail as a whole, and
  // the matching privacy version alone must not count as acceptance.
  auto stale = rpc("accept_current_legal_documents", json{{"p_kvkk_version", "2020-01-01"}, {"p_privacy_version", "2026-09-21"}}, c.designer);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body["code"], "P0001");
  EXPECT_EQ(rpc("has_current_legal_acceptance", json::object(), c.designer).raw, "false");
  auto ok = rpc("accept_current_legal_documents", json{{"p_kvkk_version", "2026-09-21"}, {"p_privacy_version", "2026-09-21"}}, c.designer);
  EXPECT_EQ(ok.status, 204) << ok.raw;
  EXPECT_EQ(rpc("has_current_legal_acceptance", json::object(), c.designer).raw, "true");
  // A new version of a text asks everyone again.
  b.post("/__test/update", json{{"table", "legal_documents"}, {"match", {{"kind", "privacy"}}}, {"set", {{"version", "2027-01-01"}}}});
  // Acceptance is measured against the versions now in force: the stored acceptance names
  // 2026-09-21 while the privacy text is at 2027-01-01, so the answer falls back to false although
  // the other text did not change.
  EXPECT_EQ(rpc("has_current_legal_acceptance", json::object(), c.designer).raw, "false");
  EXPECT_EQ(rpc("has_current_legal_acceptance", json::object(), "").status, 401);
}

TEST_F(ProcedureTest, MembershipsCarryBrandDetailsAndExpiry) {
  json m = memberships(c.designer);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["slug"], "alpha");
  EXPECT_EQ(m[0]["status"], "active");
  EXPECT_EQ(m[0]["role"], "architect");
  EXPECT_EQ(m[0]["source"], "invite");
  EXPECT_EQ(m[0]["units"], "cm");
  EXPECT_TRUE(m[0].contains("theme") && m[0].contains("retry_after") && m[0].contains("catalog_version"));
  // Access that ran out reads as expired and closes the catalogue.
  b.post("/__test/update", json{{"table", "brand_memberships"}, {"match", {{"brand_id", c.alpha}}},
                                {"set", {{"expires_at", "2001-01-01T00:00:00.000+00:00"}}}});
  // Only expires_at was changed, so the status is worked out from the date when the row is read.
  // The date 2001 is past whenever the test runs.
  EXPECT_EQ(memberships(c.designer)[0]["status"], "expired");
  EXPECT_EQ(b.get("/rest/v1/products?select=sku", c.designer).body, json::array());
}

TEST_F(ProcedureTest, InvitationsAcceptAndDecline) {
  const std::string other = b.token_for("ece@example.test");
  // The first address differs in case from the designer's, to show that matching ignores case. The
  // third invitation stores the digest of its token in place of the token itself, which matters
  // for the last acceptance below.
  json invites = b.seed("brand_invites", json::array({json{{"brand_id", c.beta}, {"email", "Deniz@Example.test"}, {"token", "tok-1"}},
                                                      json{{"brand_id", c.alpha}, {"email", "deniz@example.test"}, {"token", "tok-2"}},
                                                      json{{"brand_id", c.beta}, {"email", "nobody@example.test"}, {"token", localbackend::invite_token_digest("tok-3")}}}));
  json mine = rpc("my_invites", json::object(), c.designer).body;
  // Three invitations exist, but the third is for another address.
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["name"], "Beta");
  EXPECT_EQ(mine[0]["invite_id"], invites[0]["id"]);

  // Someone else's invitation cannot be taken by id.
  EXPECT_EQ(rpc("accept_invite_by_id", json{{"p_invite", invites[0]["id"]}}, other).status, 400);
  auto accepted = rpc("accept_invite_by_id", json{{"p_invite", invites[0]["id"]}}, c.designer);
  ASSERT_EQ(accepted.status, 200) << accepted.raw;
  EXPECT_EQ(accepted.body[0]["slug"], "beta");
  // The designer began with alpha alone, so accepting beta makes two.
  EXPECT_EQ(memberships(c.designer).size(), 2u);
  EXPECT_EQ(b.get("/rest/v1/products?select=sku&brand_id=eq." + c.beta, c.designer).body.size(), 2u);
  EXPECT_EQ(rpc("accept_invite_by_id", json{{"p_invite", invites[0]["id"]}}, c.designer).status, 400);  // used

  EXPECT_EQ(rpc("decline_invite", json{{"p_invite", invites[1]["id"]}}, c.designer).status, 204);
  // One invitation was accepted and the other declined; both must leave the list.
  EXPECT_EQ(rpc("my_invites", json::object(), c.designer).body, json::array());
  // A token handed over works for whoever holds it.
  auto by_token = rpc("accept_invite", json{{"p_token", "  tok-3 "}}, other);
  // The token was sent with blanks around it, while the table holds only a digest. It must be
  // trimmed and then digested before the lookup can succeed. The caller's address is not the
  // invited one, unlike with acceptance by id, where that is refused.
  EXPECT_EQ(by_token.status, 200) << by_token.raw;
  EXPECT_EQ(rpc("accept_invite_by_id", json{{"p_invite", "not-a-uuid"}}, c.designer).status, 400);
  EXPECT_EQ(rpc("accept_invite", json::object(), c.designer).status, 404);  // no such signature
}

TEST_F(ProcedureTest, DiscoveryCodesAndApplications) {
  const std::string ece = b.token_for("ece@example.test");
  json listed = rpc("discover_brands", json::object(), ece).body;
  // Beta is left out of the list because it takes members by invitation only.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Alpha");
  EXPECT_EQ(listed[0]["accepting"], true);

  EXPECT_EQ(rpc("resolve_join_code", json{{"p_code", "  alpha-1 "}}, ece).body[0]["brand_id"], c.alpha);
  EXPECT_EQ(rpc("resolve_join_code", json{{"p_code", "WRONG"}}, ece).body, json::array());
  // An invitation-only brand's code leads nowhere.
  b.post("/__test/update", json{{"table", "brands"}, {"match", {{"id", c.beta}}}, {"set", {{"join_code", "BETA-1"}}}});
  // The code was stored just above, so the empty answer comes from the brand's way of admitting
  // members and not from an unknown code.
  EXPECT_EQ(rpc("resolve_join_code", json{{"p_code", "BETA-1"}}, ece).body, json::array());

  auto applied = rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", nullptr}, {"p_source", "code"}}, ece);
  ASSERT_EQ(applied.status, 200) << applied.raw;
  EXPECT_EQ(applied.body, "pending");
  json m = memberships(ece);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["status"], "pending");
  EXPECT_EQ(m[0]["source"], "code");
  EXPECT_TRUE(m[0]["requested_at"].is_string());
  EXPECT_EQ(b.get("/rest/v1/products?select=sku", ece).body, json::array());  // pending opens nothing

  EXPECT_EQ(rpc("request_brand_access", json{{"p_brand", c.beta}, {"p_note", nullptr}, {"p_source", "request"}}, ece).status, 400);
  // A member, and an applicant whose application waits, get no second
  // application: the answer says so and nothing new is recorded.
  const auto history = [&] {
    return b.post("/__test/select", json{{"table", "brand_history"}, {"match", {{"brand_id", c.alpha}}}}).body.size();
  };
  // Taken after the first application, so whatever that one recorded is already counted.
  const auto before = history();
  // A member is told her present status with no error, while a waiting applicant gets a 400 below.
  EXPECT_EQ(rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", nullptr}, {"p_source", "request"}}, c.designer).body, "active");
  auto twice = rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", "yine"}, {"p_source", "request"}}, ece);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body["message"], "Bu markaya başvurunuz zaten inceleniyor.");
  EXPECT_EQ(history(), before);
  // The first application sent a null note; the refused second one must not have put "yine" in its
  // place.
  EXPECT_TRUE(memberships(ece)[0]["note"].is_null());
  // A refused applicant must wait until retry_after.
  b.post("/__test/update", json{{"table", "brand_memberships"}, {"match", {{"profile_id", profile_id("ece@example.test")}}},
                                {"set", {{"status", "rejected"}, {"retry_after", "2999-01-01T00:00:00.000+00:00"}}}});
  EXPECT_EQ(rpc("request_brand_access", json{{"p_brand", c.alpha}, {"p_note", nullptr}, {"p_source", "request"}}, ece).status, 400);
}

TEST_F(ProcedureTest, EmailGrantsAreClaimedOnce) {
  b.seed("brand_email_grants", json{{"brand_id", c.beta}, {"email", "new@example.test"}, {"role", "manager"}});
  const std::string fresh = b.token_for("NEW@example.test");
  // The grant was stored under a lower-case address and the user signed in with capitals. A result
  // of 1 also shows that signing in had not claimed it yet.
  EXPECT_EQ(rpc("claim_my_brand_email_access", json::object(), fresh).body, 1);
  json m = memberships(fresh);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["slug"], "beta");
  EXPECT_EQ(m[0]["status"], "active");
  EXPECT_EQ(m[0]["role"], "manager");
  EXPECT_EQ(m[0]["source"], "email_grant");
  EXPECT_EQ(rpc("claim_my_brand_email_access", json::object(), fresh).body, 0);
  // As a manager of beta she now reads its brand row; not alpha's.
  EXPECT_EQ(b.get("/rest/v1/brands?select=slug", fresh).body, json::parse(R"([{"slug":"beta"}])"));
}

TEST_F(ProcedureTest, UnknownProcedure) {
  // Asked as an administrator, so the 404 cannot come from missing rights.
  auto r = rpc("drop_everything", json::object(), c.admin);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["code"], "PGRST202");
}

}  // namespace
