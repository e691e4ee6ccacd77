// The users and grants: the grant body's rules, the strict user rows, the
// procedures' error texts, and the commands through the dispatcher against
// the stand-in, as an administrator and as a designer.
#include "admin/admin.hpp"
#include "support/admin_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarn {
namespace {

// Only the exact word "manager" grants that role; another spelling, another role or none at all
// becomes "architect". An expiry that is missing, empty or blank is sent as null, and any other
// text goes out untouched, with its surrounding spaces.
TEST(GrantBody, RoleAndExpiryRules) {
  struct Case {
    std::optional<std::string> role;
    std::optional<std::string> expires;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"manager", std::nullopt, R"({"p_brand":"b","p_expires":null,"p_profile":"p","p_role":"manager"})"},
      {"Manager", "", R"({"p_brand":"b","p_expires":null,"p_profile":"p","p_role":"architect"})"},
      {"admin", " \t ", R"({"p_brand":"b","p_expires":null,"p_profile":"p","p_role":"architect"})"},
      {std::nullopt, " 2027-01-01T20:59:59.000Z ",
       R"({"p_brand":"b","p_expires":" 2027-01-01T20:59:59.000Z ","p_profile":"p","p_role":"architect"})"},
  };
  // Comparing the text and not the parsed value also fixes the order of the keys.
  for (const auto& c : cases) EXPECT_EQ(to_text(grant_membership_body("p", "b", c.role, c.expires)), c.body);
}

TEST(UserRows, ReadStrictlyAndWrittenInFieldOrder) {
  // The first user has shuffled keys, an unknown key and no full_name; the second has no
  // brand_memberships. Together they cover what the reader tolerates.
  auto rows = read_user_rows(R"([{"email":"a@b.c","id":"u1","role":"user","created_at":"2026-01-02T03:04:05+00:00",
      "extra":1,"brand_memberships":[{"status":"active","id":"m1","brand_id":"b1","role":"manager"}]},
      {"id":"u2","email":"b@b.c","full_name":"Ada","company_name":null,"role":"admin","created_at":"2026-01-03"}])");
  ASSERT_TRUE(rows) << rows.error();
  // Unknown keys are dropped, missing optional texts become null and missing memberships an empty
  // list. Dates are carried as text: "2026-01-03" is not widened to a full timestamp.
  EXPECT_EQ(to_text(record::encode(*rows)),
            R"([{"id":"u1","email":"a@b.c","full_name":null,"company_name":null,"role":"user",)"
            R"("created_at":"2026-01-02T03:04:05+00:00","brand_memberships":[{"id":"m1","brand_id":"b1",)"
            R"("role":"manager","status":"active","expires_at":null,"decided_at":null,"requested_at":null}]},)"
            R"({"id":"u2","email":"b@b.c","full_name":"Ada","company_name":null,"role":"admin",)"
            R"("created_at":"2026-01-03","brand_memberships":[]}])");
  EXPECT_FALSE(read_user_rows(R"([{"id":"u1","email":"a@b.c","role":"user"}])"));  // created_at missing
  // A required text may not be null either, whereas company_name was read as null above.
  EXPECT_FALSE(read_user_rows(R"([{"id":"u1","email":null,"role":"user","created_at":"x"}])"));
  EXPECT_EQ(read_user_rows("{}").error(), kGarbledAnswerWords);
}

class AdminUsers : public testing::AdminBackend {
 protected:
  testing::CmdReply users() { return call("admin_list_users"); }
  // Reads the stored row, not a command's answer, so the tests see what really changed. Without a
  // membership the result is a null value, which callers test with is_null().
  OJson membership_of(const std::string& profile, const std::string& brand) {
    auto rows = select("brand_memberships", OJson{{"profile_id", profile}, {"brand_id", brand}});
    return rows.empty() ? OJson() : rows[0];
  }
};

TEST_F(AdminUsers, GrantRenewMakeManagerAndRevoke) {
  // A second brand, in which the designer has no membership yet, so the first grant has to create
  // one.
  const std::string lume = add_brand("lume");
  auto listed = users();
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["email"], "deniz@tarn.test");  // by e-mail address
  EXPECT_EQ(listed.value[1]["email"], "yonetici@tarn.test");
  EXPECT_EQ(listed.value[0]["brand_memberships"].size(), 1u);

  auto granted = call("admin_grant_brand", OJson{{"profileId", designer().id}, {"brandId", lume}, {"role", nullptr},
                                                 {"expiresAt", "2099-01-01T20:59:59.000Z"}});
  ASSERT_TRUE(granted.ok) << granted.text;
  // The command has no value to return; success is the JSON null.
  EXPECT_EQ(granted.text, "null");
  OJson m = membership_of(designer().id, lume);
  EXPECT_EQ(m["status"], "active");
  EXPECT_EQ(m["role"], "architect");
  // The stored time comes back with a written-out offset in place of the Z, so the text differs
  // from the one sent although the moment is the same.
  EXPECT_EQ(m["expires_at"], "2099-01-01T20:59:59.000+00:00");
  // The log names the role that was granted; the request itself gave null.
  EXPECT_NE(log_text().find(fmt::format("marka yetkisi verildi: {} → {} (architect)", designer().id, lume)),
            std::string::npos);

  // Granting again renews the same row; "manager" only when exactly so.
  ASSERT_TRUE(call("admin_grant_brand", OJson{{"profileId", designer().id}, {"brandId", lume}, {"role", "Manager"},
                                              {"expiresAt", "  "}}).ok);
  m = membership_of(designer().id, lume);
  EXPECT_EQ(m["role"], "architect");
  // A blank expiry on renewal clears the end date set by the first grant; it does not keep the old
  // one.
  EXPECT_TRUE(m["expires_at"].is_null());

  // Changing the role and revoking address the membership by its own id, not by person and brand.
  const std::string id = m["id"];
  ASSERT_TRUE(call("admin_set_membership_role", OJson{{"membershipId", id}, {"role", "manager"}}).ok);
  EXPECT_EQ(membership_of(designer().id, lume)["role"], "manager");
  EXPECT_NE(log_text().find(fmt::format("üyelik rolü: {} → manager", id)), std::string::npos);

  auto listed_again = users();
  ASSERT_TRUE(listed_again.ok);
  // The fixture's brand and the new one. A renewal that had inserted a second row would make this
  // 3.
  EXPECT_EQ(listed_again.value[0]["brand_memberships"].size(), 2u);

  ASSERT_TRUE(call("admin_revoke_brand", OJson{{"membershipId", id}}).ok);
  // Revoking keeps the row and changes its status, so the membership can still be read afterwards.
  EXPECT_EQ(membership_of(designer().id, lume)["status"], "revoked");
  EXPECT_NE(log_text().find(fmt::format("marka yetkisi kaldırıldı: {}", id)), std::string::npos);
  // A revoked membership has nothing left to revoke: the backend says so.
  EXPECT_EQ(call("admin_revoke_brand", OJson{{"membershipId", id}}).text,
            "yetki kaldırılamadı (400 Bad Request): Bu kişinin etkin bir erişimi yok.");
}

// A grant whose end has passed would read "Yetki verildi" and at once
// "süresi doldu": it is refused before the procedure is called.
TEST_F(AdminUsers, AGrantEndingInThePastIsRefused) {
  using namespace std::chrono_literals;
  const std::string lume = add_brand("lume");
  auto grant = [&](const std::string& expires) {
    return call("admin_grant_brand",
                OJson{{"profileId", designer().id}, {"brandId", lume}, {"role", nullptr}, {"expiresAt", expires}});
  };
  // The past ends come in several forms: UTC, an offset with spaces around it, a bare date, and
  // one minute before now. The last is taken from the clock, so it also catches a check that only
  // compares days.
  for (const std::string& past : {std::string("2020-05-01T20:59:59.000Z"), std::string(" 2021-01-01T00:00:00+03:00 "),
                                   std::string("2020-05-01"), rfc3339_utc(utc_now() - 1min)})
    EXPECT_EQ(grant(past).text, "Bitiş tarihi geçmişte olamaz") << past;
  // The refusal happens on this side: the procedure got no request, and no row was stored.
  EXPECT_EQ(requests("POST /rest/v1/rpc/admin_grant_membership"), 0);
  EXPECT_TRUE(membership_of(designer().id, lume).is_null());
  // The end of today, still ahead, is accepted.
  ASSERT_TRUE(grant(rfc3339_utc(utc_now() + 1h)).ok);
  EXPECT_EQ(membership_of(designer().id, lume)["status"], "active");
}

TEST_F(AdminUsers, RefusedCallsAndTheirTexts) {
  struct Case {
    std::string path;
    std::string command;
    OJson args;
    int status;
    std::string body;
    std::string text;
  };
  const OJson grant{{"profileId", designer().id}, {"brandId", brand_id()}};
  const OJson role{{"membershipId", "m"}, {"role", "manager"}};
  // A JSON body with a "message" is reduced to that message. Any other body is shown as it came,
  // with its trailing space or its JSON braces. 599 has no standard name, so the status text says
  // it is unknown.
  const std::vector<Case> cases = {
      {"/rest/v1/rpc/admin_grant_membership", "admin_grant_brand", grant, 400, R"({"message":"olmaz","code":"P0001"})",
       "yetki verilemedi (400 Bad Request): olmaz"},
      {"/rest/v1/rpc/admin_grant_membership", "admin_grant_brand", grant, 401, "düz metin ",
       "yetki verilemedi (401 Unauthorized): düz metin "},
      {"/rest/v1/rpc/set_membership_role", "admin_set_membership_role", role, 409, R"({"msg":"x"})",
       R"(rol değiştirilemedi (409 Conflict): {"msg":"x"})"},
      {"/rest/v1/rpc/decide_membership", "admin_revoke_brand", OJson{{"membershipId", "m"}}, 599, "x",
       "yetki kaldırılamadı (599 <unknown status code>): x"},
      {"/rest/v1/profiles", "admin_list_users", OJson::object(), 403, "yasak", "kullanıcılar alınamadı (403 Forbidden): yasak"},
      {"/rest/v1/profiles", "admin_list_users", OJson::object(), 200, R"([{"id":"u"}])",
       std::string(kGarbledAnswerWords)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    // A list read asks again from the last row it holds: a server that
    // answers a garbled list answers it each time.
    const int times = c.status == 200 ? 2 : 1;
    // The count has to match the requests the command makes. A fault left over would answer the
    // next case on the same path, as the two profiles cases follow each other.
    fault({{"path", c.path}, {"status", c.status}, {"body", c.body}, {"count", times}});
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.text);
  }
  // A successful answer with a blank body counts as success.
  fault({{"path", "/rest/v1/rpc/set_membership_role"}, {"status", 200}, {"body", " \n"}});
  // The procedure returns nothing the command needs, so whitespace alone is enough after a 200.
  EXPECT_TRUE(call("admin_set_membership_role", role).ok);
}

TEST_F(AdminUsers, ADesignerReadsHerOwnRowAndChangesNothing) {
  sign_in_as(designer());
  auto listed = users();
  ASSERT_TRUE(listed.ok) << listed.text;
  // Listing is not refused to a designer; the backend narrows the answer to her own row.
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["email"], designer().email);
  // The whole reply text is searched, so the administrator's address may not appear in any other
  // field either.
  EXPECT_EQ(listed.text.find(admin().email), std::string::npos);

  EXPECT_EQ(call("admin_grant_brand", OJson{{"profileId", designer().id}, {"brandId", brand_id()}, {"role", "manager"}}).text,
            "yetki verilemedi (403 Forbidden): Bu işlem yalnızca platform yöneticilerine açık.");
  // She already has access to this brand; the refused call must leave her role where it was.
  EXPECT_EQ(membership_of(designer().id, brand_id())["role"], "architect");
}

}  // namespace
}  // namespace tarn
