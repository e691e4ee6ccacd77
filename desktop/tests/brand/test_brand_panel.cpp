// The brand panel's commands and statistics through the dispatcher against
// the stand-in backend, with several users taking turns on one program.
#include "support/accounts_support.hpp"
#include "backend/usage_events.hpp"
#include "support/through_proxy.hpp"

#include <chrono>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

class BrandPanelTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    nordvik_ = add_brand("nordvik", OJson{{"discovery", "code"}, {"join_code", "NORD-1"}});
    lume_ = add_brand("lume", OJson{{"discovery", "listed"}, {"join_code", "LUME-1"}});
    kestrel_ = add_brand("kestrel");
    manager_ = person("manager@example.test", "Selin Aydın", "Nordvik Atelier");
    add_membership(manager_, nordvik_, "active", "manager");
    add_membership(manager_, lume_, "active", "architect");
  }

  // A user who has accepted the legal texts, with a name and a company.
  std::string person(const std::string& email, const std::string& name, const std::string& company) {
    const std::string id = user_id(email);
    accept_legal(id);
    auto r = lb("POST", "/__test/update",
                OJson{{"table", "profiles"}, {"match", {{"id", id}}}, {"set", {{"full_name", name}, {"company_name", company}}}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
    return id;
  }
  void as(const std::string& email) {
    auto r = sign_in(email);
    ASSERT_TRUE(r.ok) << email << ": " << r.text;
  }
  OJson membership(const std::string& profile, const std::string& brand) {
    auto rows = select("brand_memberships", OJson{{"profile_id", profile}, {"brand_id", brand}});
    return rows.empty() ? OJson() : rows[0];
  }
  std::string log_text() {
    std::string all;
    for (auto& e : fs::directory_iterator(logs_dir()))
      if (e.path().filename().string().starts_with("app-")) all += read_text(e.path());
    return all;
  }
  // The stand-in's answer to a procedure called directly with a user's token.
  int raw_rpc_status(const std::string& email, const std::string& name, const OJson& body) {
    auto r = lb("POST", "/rest/v1/rpc/" + name, body, server_->sign_in(email).access_token);
    return r ? r->status : 0;
  }

  std::string nordvik_, lume_, kestrel_, manager_;
};

TEST_F(BrandPanelTest, ManagerAdmitsGrantsInvitesDecidesAndRunsTheBrand) {
  const std::string ece = person("ece@example.test", "Ece Yalın", "Yalın İç Mimarlık");
  const std::string mert = person("mert@example.test", "Mert Oral", "Oral Tasarım");
  for (const char* email : {"ece@example.test", "mert@example.test"}) {
    as(email);
    auto applied = call("join_request", OJson{{"brandId", nordvik_}, {"note", "Otel projesi"}, {"source", "code"}});
    ASSERT_EQ(applied.text, "\"pending\"") << email;
  }

  as("manager@example.test");
  EXPECT_EQ(call("brand_admin_pending_count", OJson{{"brand", "nordvik"}}).text, "2");
  auto access = call("brand_admin_list_access", OJson{{"brand", "nordvik"}});
  ASSERT_TRUE(access.ok) << access.text;
  EXPECT_EQ(keys_of(access.value), (std::vector<std::string>{"email_grants", "members", "requests", "invites", "settings"}));
  ASSERT_EQ(access.value["members"].size(), 1u);
  EXPECT_EQ(access.value["members"][0]["full_name"], "Selin Aydın");
  EXPECT_EQ(access.value["members"][0]["role"], "manager");
  ASSERT_EQ(access.value["requests"].size(), 2u);
  EXPECT_EQ(access.value["requests"][0]["company_name"], "Yalın İç Mimarlık");
  EXPECT_EQ(access.value["requests"][0]["note"], "Otel projesi");
  EXPECT_EQ(access.value["requests"][0]["source"], "code");
  EXPECT_EQ(access.value["settings"], (OJson{{"accepting_requests", true}, {"discovery", "code"}, {"join_code", "NORD-1"}}));
  EXPECT_EQ(access.value["invites"], OJson::array());
  const std::string ece_membership = access.value["requests"][0]["membership_id"];
  const std::string mert_membership = access.value["requests"][1]["membership_id"];

  // The settings procedure answering no row gives null.
  fault(OJson{{"path", "/rest/v1/rpc/brand_settings"}, {"status", 200}, {"body", "[]"}});
  EXPECT_TRUE(call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).value["settings"].is_null());

  // An address, stored until its first sign-in.
  EXPECT_EQ(call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "Yeni@Example.test"}}).text, "null");
  auto grants = call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).value["email_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["email"], "yeni@example.test");

  // An invitation without an address: its code is answered once.
  auto code_invite = call("brand_admin_invite", OJson{{"brand", "nordvik"}, {"email", "   "}});
  ASSERT_TRUE(code_invite.ok) << code_invite.text;
  const std::string token = code_invite.value["token"];
  EXPECT_TRUE(code_invite.value["email"].is_null());
  auto mailed = call("brand_admin_invite", OJson{{"brand", "nordvik"}, {"email", " davet@example.test\t"}});
  ASSERT_TRUE(mailed.ok) << mailed.text;
  EXPECT_EQ(mailed.value["email"], "davet@example.test");
  auto invites = call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).value["invites"];
  ASSERT_EQ(invites.size(), 2u);
  for (const auto& i : invites) EXPECT_FALSE(i.contains("token")) << i.dump();
  for (const auto& row : select("brand_invites")) EXPECT_NE(row["token"], token);  // only its digest is kept

  // Decisions: an approval ending in the past is refused before it is sent;
  // an approval with an expiry, a rejection.
  const int decisions = requests("POST /rest/v1/rpc/decide_membership");
  EXPECT_EQ(call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", ece_membership},
                                             {"decision", "approve"}, {"expiresAt", "2020-06-30T21:00:00.000Z"}})
                .text,
            "Bitiş tarihi geçmişte olamaz");
  EXPECT_EQ(requests("POST /rest/v1/rpc/decide_membership"), decisions);
  auto approved = call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", ece_membership},
                                                   {"decision", "approve"}, {"expiresAt", "2031-06-30T21:00:00.000Z"}});
  EXPECT_EQ(approved.text, "\"active\"");
  EXPECT_EQ(membership(ece, nordvik_)["expires_at"], "2031-06-30T21:00:00.000Z");
  auto rejected = call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", mert_membership},
                                                   {"decision", "reject"}, {"expiresAt", nullptr}});
  EXPECT_EQ(rejected.text, "\"rejected\"");
  EXPECT_EQ(call("brand_admin_pending_count", OJson{{"brand", "nordvik"}}).text, "0");

  // The join code and the discovery.
  auto rotated = call("brand_admin_rotate_code", OJson{{"brand", "nordvik"}});
  ASSERT_TRUE(rotated.ok) << rotated.text;
  const std::string new_code = rotated.value;
  EXPECT_TRUE(new_code.starts_with("NORD-")) << new_code;
  EXPECT_NE(new_code, "NORD-1");
  EXPECT_EQ(call("brand_admin_set_discovery", OJson{{"brand", "nordvik"}, {"discovery", "listed"}, {"accepting", false}}).text,
            "null");
  auto settings = call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).value["settings"];
  EXPECT_EQ(settings, (OJson{{"accepting_requests", false}, {"discovery", "listed"}, {"join_code", new_code}}));
  call("brand_admin_set_discovery", OJson{{"brand", "nordvik"}, {"discovery", "code"}, {"accepting", true}});

  // The history answers the decisions, newest first.
  auto history = call("brand_admin_history", OJson{{"brand", "nordvik"}});
  ASSERT_TRUE(history.ok) << history.text;
  std::vector<std::string> actions;
  for (const auto& h : history.value) actions.push_back(h["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"discovery_changed", "discovery_changed", "code_rotated", "rejected",
                                               "approved", "invited", "invited", "invited", "requested", "requested"}));
  EXPECT_EQ(history.value[3]["who"], "Mert Oral");
  EXPECT_EQ(history.value[3]["company"], "Oral Tasarım");
  EXPECT_EQ(history.value[3]["actor"], "Selin Aydın");
  EXPECT_TRUE(history.value[3]["email"].is_null());  // no address for a rejection
  EXPECT_EQ(history.value[5]["email"], "davet@example.test");

  // The log names what was done, never an address, a code or a token.
  const std::string log = log_text();
  EXPECT_NE(log.find("davet oluşturuldu: " + nordvik_ + " (adressiz)"), std::string::npos) << log;
  EXPECT_NE(log.find("davet oluşturuldu: " + nordvik_ + " (adresli)"), std::string::npos) << log;
  EXPECT_NE(log.find("üyelik kararı: " + ece_membership + " → active"), std::string::npos) << log;
  EXPECT_NE(log.find("üyelik kararı: " + mert_membership + " → rejected"), std::string::npos) << log;
  EXPECT_NE(log.find("keşif ayarı: " + nordvik_ + " → listed (açık: false)"), std::string::npos) << log;
  EXPECT_NE(log.find("katılma kodu yenilendi: " + nordvik_), std::string::npos) << log;
  for (const std::string& secret : {token, new_code, std::string("NORD-1"), std::string("davet@example.test"),
                                    std::string("yeni@example.test"), std::string("Yeni@Example.test")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;

  // The others see the outcome: the address receives the brand on sign-in,
  // the code opens it for whoever holds it, the rejected applicant waits.
  person("yeni@example.test", "Yeni Kişi", "Yeni Ofis");
  as("yeni@example.test");
  ASSERT_EQ(state().brands.get().size(), 1u);
  EXPECT_EQ(state().brands.get()[0].slug, "nordvik");

  person("kod@example.test", "Kod Sahibi", "Elden Mimarlık");
  as("kod@example.test");
  auto accepted = call("invite_accept", OJson{{"token", token}});
  ASSERT_TRUE(accepted.ok) << accepted.text;
  EXPECT_EQ(accepted.value["slug"], "nordvik");
  EXPECT_TRUE(call("invite_accept", OJson{{"token", token}}).text.starts_with("davet kabul edilemedi (400 Bad Request)"));
  auto resolved = call("join_resolve_code", OJson{{"code", new_code}});
  EXPECT_EQ(resolved.value["brand_id"], nordvik_);
  EXPECT_EQ(call("join_resolve_code", OJson{{"code", "NORD-1"}}).text, "null");

  as("mert@example.test");
  auto again = call("join_request", OJson{{"brandId", nordvik_}, {"note", nullptr}, {"source", "request"}});
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.text.find("yeniden başvurulamaz"), std::string::npos) << again.text;
  EXPECT_EQ(membership(mert, nordvik_)["status"], "rejected");

  // Claims and acceptances join the history; at most 50 rows are answered.
  as("manager@example.test");
  auto later = call("brand_admin_history", OJson{{"brand", "nordvik"}});
  EXPECT_EQ(later.value[0]["action"], "accepted");
  EXPECT_EQ(later.value[0]["who"], "Kod Sahibi");
  OJson many = OJson::array();
  for (int i = 0; i < 60; ++i) many.push_back(OJson{{"brand_id", nordvik_}, {"action", "code_rotated"}});
  seed("brand_history", many);
  EXPECT_EQ(call("brand_admin_history", OJson{{"brand", "nordvik"}}).value.size(), 50u);
}

TEST_F(BrandPanelTest, GuardsOfTheProgramAndOfTheBackend) {
  // Another brand's manager, grant, invitation and application, seeded
  // through the stand-in's seed route.
  const std::string other = person("kestrel.yonetici@example.test", "Kestrel Yönetici", "Kestrel Home");
  add_membership(other, kestrel_, "active", "manager");
  const std::string applicant = person("aday@example.test", "Aday", "Aday Ofis");
  add_membership(applicant, kestrel_, "pending");
  const std::string kestrel_membership = membership(applicant, kestrel_)["id"];
  const std::string kestrel_grant =
      seed("brand_email_grants", OJson::array({OJson{{"brand_id", kestrel_}, {"email", "bekleyen@example.test"}}}))[0]["id"];
  const std::string kestrel_invite =
      seed("brand_invites", OJson::array({OJson{{"brand_id", kestrel_}, {"email", "x@example.test"}, {"token", "t"}}}))[0]["id"];

  as("manager@example.test");
  // lume's panel: the program refuses before asking anything.
  server_->reset_request_counts();
  for (const char* name : {"brand_admin_list_access", "brand_admin_history", "brand_admin_rotate_code",
                           "brand_admin_pending_count", "brand_stats"}) {
    OJson args{{"brand", "lume"}};
    if (std::string(name) == "brand_stats") args.update(OJson{{"from", "2026-01-01T00:00:00.000Z"}, {"to", "2026-02-01T00:00:00.000Z"}, {"bucket", "day"}});
    EXPECT_EQ(call(name, args).text, "bu marka için yönetici yetkiniz yok") << name;
  }
  EXPECT_EQ(call("brand_admin_invite", OJson{{"brand", "lume"}, {"email", nullptr}}).text, "bu marka için yönetici yetkiniz yok");
  EXPECT_EQ(call("brand_admin_decide", OJson{{"brand", "lume"}, {"membershipId", kestrel_membership}, {"decision", "approve"}}).text,
            "bu marka için yönetici yetkiniz yok");
  for (const auto& [key, n] : server_->request_counts()) EXPECT_FALSE(key.find("/rpc/") != std::string::npos) << key;

  // Ids of kestrel's rows pass the program's guard and are refused by the
  // stand-in, which knows their brand.
  const std::string forbidden = " (403 Forbidden): Bu marka için yönetici yetkiniz yok.";
  EXPECT_EQ(call("brand_admin_revoke_email", OJson{{"grantId", kestrel_grant}}).text, "erişim iptal edilemedi" + forbidden);
  EXPECT_EQ(call("brand_admin_revoke_invite", OJson{{"inviteId", kestrel_invite}}).text, "davet iptal edilemedi" + forbidden);
  EXPECT_EQ(call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", kestrel_membership}, {"decision", "approve"}}).text,
            "karar kaydedilemedi" + forbidden);
  EXPECT_EQ(select("brand_email_grants", OJson{{"id", kestrel_grant}})[0]["status"], "active");
  EXPECT_EQ(select("brand_invites", OJson{{"id", kestrel_invite}})[0]["status"], "pending");
  EXPECT_EQ(membership(applicant, kestrel_)["status"], "pending");
  // Nor may a manager take away another manager's access.
  const std::string co_manager = person("ikinci@example.test", "İkinci Yönetici", "Nordvik Atelier");
  add_membership(co_manager, nordvik_, "active", "manager");
  EXPECT_EQ(call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", membership(co_manager, nordvik_)["id"]},
                                              {"decision", "revoke"}}).text,
            "karar kaydedilemedi (400 Bad Request): Yönetici erişimini yalnızca platform yöneticisi kaldırabilir.");

  // A designer: refused by the program, and by the stand-in when asking it
  // directly.
  person("tasarimci@example.test", "Tasarımcı", "Serbest");
  add_membership(user_id("tasarimci@example.test"), nordvik_);
  as("tasarimci@example.test");
  EXPECT_EQ(call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).text, "bu marka için yönetici yetkiniz yok");
  EXPECT_EQ(call("brand_admin_revoke_email", OJson{{"grantId", kestrel_grant}}).text,
            "bu işlem için marka yöneticisi yetkisi gerekir");
  EXPECT_EQ(call("brand_admin_revoke_invite", OJson{{"inviteId", kestrel_invite}}).text,
            "bu işlem için marka yöneticisi yetkisi gerekir");
  EXPECT_EQ(raw_rpc_status("tasarimci@example.test", "brand_members", OJson{{"p_brand", nordvik_}}), 403);
  EXPECT_EQ(raw_rpc_status("tasarimci@example.test", "revoke_brand_email_access", OJson{{"p_grant", kestrel_grant}}), 403);
  EXPECT_EQ(raw_rpc_status("tasarimci@example.test", "brand_stats_overview",
                           OJson{{"p_brand", nordvik_}, {"p_from", "2026-01-01"}, {"p_to", "2026-02-01"}}),
            403);

  // An administrator passes both guards: her brand list holds every brand,
  // and a decision needs none.
  server_->set_role("kestrel.yonetici@example.test", "admin");
  as("kestrel.yonetici@example.test");
  EXPECT_TRUE(call("brand_admin_list_access", OJson{{"brand", "lume"}}).ok);
  EXPECT_EQ(call("brand_admin_decide", OJson{{"brand", "lume"}, {"membershipId", kestrel_membership}, {"decision", "approve"}}).text,
            "\"active\"");
}

TEST_F(BrandPanelTest, FailuresCarryTheLabelAndStopTheList) {
  as("manager@example.test");
  fault(OJson{{"path", "/rest/v1/rpc/brand_requests"}, {"status", 409}, {"body", R"({"message":"çakışma"})"}});
  server_->reset_request_counts();
  EXPECT_EQ(call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).text, "başvurular alınamadı (409 Conflict): çakışma");
  EXPECT_EQ(requests("POST /rest/v1/rpc/brand_email_grants_list"), 0);
  // The first failure does not wait for a slow sibling: it is aborted.
  fault(OJson{{"path", "/rest/v1/rpc/brand_members"}, {"delay_ms", 6000}});
  fault(OJson{{"path", "/rest/v1/rpc/brand_invites_list"}, {"status", 500}, {"body", R"({"message":"yok"})"}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("brand_admin_list_access", OJson{{"brand", "nordvik"}}).text, "davetler alınamadı (500 Internal Server Error): yok");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  fault(OJson{{"path", "/rest/v1/rpc/create_invite"}, {"status", 400}, {"body", "düz metin"}});
  EXPECT_EQ(call("brand_admin_invite", OJson{{"brand", "nordvik"}}).text, "davet oluşturulamadı (400 Bad Request): düz metin");
  EXPECT_EQ(call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "adres-degil"}}).text,
            "erişim kaydedilemedi (400 Bad Request): Geçerli bir e-posta adresi girin.");
  fault(OJson{{"path", "/rest/v1/rpc/brand_pending_count"}, {"status", 200}, {"body", "2.5"}});
  EXPECT_EQ(call("brand_admin_pending_count", OJson{{"brand", "nordvik"}}).text, "0");
  fault(OJson{{"path", "/rest/v1/rpc/rotate_join_code"}, {"status", 200}, {"body", "  "}});
  EXPECT_EQ(call("brand_admin_rotate_code", OJson{{"brand", "nordvik"}}).text, "\"\"");

  stop_backend();
  EXPECT_TRUE(call("brand_admin_history", OJson{{"brand", "nordvik"}}).text.starts_with("ağ hatası: "));
}

// "Erişim ver" for an address that has access already, or whose grant is
// waiting, changes nothing at the backend, which answers it as it answers a
// new grant: the reply says which it was (a member whose access ran out is
// granted anew, and the reply says the address is a registered user's). A grant whose answer is lost twice is settled by the
// brand's lists read again; when they cannot be read, the words say the
// outcome is not known and name where the panel shows them.
TEST_F(BrandPanelTest, AGrantSaysWhatTheAddressHasAlreadyAndSettlesALostAnswer) {
  add_membership(person("ece@example.test", "Ece Yalın", "Yalın"), nordvik_);
  seed("brand_memberships", OJson::array({OJson{{"profile_id", person("baran@example.test", "Baran", "B")},
                                                {"brand_id", nordvik_},
                                                {"status", "active"},
                                                {"role", "architect"},
                                                {"source", "admin"},
                                                {"expires_at", "2020-01-01T00:00:00Z"}}}));
  seed("brand_email_grants", OJson::array({OJson{{"brand_id", nordvik_}, {"email", "bekleyen@example.test"}}}));
  as("manager@example.test");
  auto grants_of = [&](const std::string& email) {
    return select("brand_email_grants", OJson{{"brand_id", nordvik_}, {"email", email}}).size();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"ECE@example.test", R"({"already":"member"})"},
      {"manager@example.test", R"({"already":"member"})"},
      {"bekleyen@example.test", R"({"already":"waiting"})"},
      {"baran@example.test", R"({"registered":true})"},
      {"yeni@example.test", "null"},
  };
  for (const auto& [email, reply] : cases) {
    SCOPED_TRACE(email);
    EXPECT_EQ(call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", email}}).text, reply);
  }
  EXPECT_EQ(grants_of("bekleyen@example.test"), 1u);
  EXPECT_EQ(grants_of("baran@example.test"), 1u);

  ThroughProxy net;
  const std::string path = "/rest/v1/rpc/grant_brand_email_access";
  net.proxy.add_fault({netproxy::FaultKind::reset_after, path, "POST", 2});
  auto lost = call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "kayip@example.test"}});
  net.proxy.clear_faults();
  EXPECT_EQ(lost.text, "null");
  EXPECT_EQ(grants_of("kayip@example.test"), 1u);

  net.proxy.add_fault({netproxy::FaultKind::reset_after, path, "POST", 2});
  fault(OJson{{"path", "/rest/v1/rpc/brand_members"}, {"status", 503}, {"count", 2}});
  auto unknown = call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "bilinmez@example.test"}});
  net.proxy.clear_faults();
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.text.find("sonucu bilinmiyor"), std::string::npos) << unknown.text;
  EXPECT_NE(unknown.text.find("Kullanıcılar sekmesinde"), std::string::npos) << unknown.text;
  EXPECT_EQ(unknown.text.find("Erişim bölüm"), std::string::npos) << unknown.text;

  // A gateway answered twice in the server's place, and the address is not
  // in the lists: not stored, said under the panel's own label (which the
  // panel does not put before it a second time).
  net.proxy.add_fault({netproxy::FaultKind::error_page, path, "POST", 2});
  auto lost_before = call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "gitmedi@example.test"}});
  net.proxy.clear_faults();
  EXPECT_FALSE(lost_before.ok);
  EXPECT_EQ(lost_before.text,
            "Erişim kaydedilemedi: sunucunun yanıtı gelmedi ve adres markanın listelerinde yok; yeniden deneyin.");
  EXPECT_EQ(grants_of("gitmedi@example.test"), 0u);
}

// A new join code whose answers were lost twice: nothing is kept that
// would stop a second press from making yet another code, so the words
// say what a second press does instead of promising it is not done twice.
TEST_F(BrandPanelTest, ANewJoinCodeWhoseOutcomeIsNotKnownSaysWhatAnotherPressDoes) {
  as("manager@example.test");
  ThroughProxy net;
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/rpc/rotate_join_code", "POST", 2});
  auto lost = call("brand_admin_rotate_code", OJson{{"brand", "nordvik"}});
  net.proxy.clear_faults();
  EXPECT_FALSE(lost.ok);
  EXPECT_NE(lost.text.find("sonucu bilinmiyor"), std::string::npos) << lost.text;
  EXPECT_EQ(lost.text.find("ikinci kez yapılmaz"), std::string::npos) << lost.text;
  EXPECT_NE(lost.text.find("yeni bir kod üretilir"), std::string::npos) << lost.text;
}

// A service that answers at most 100 rows to a read, and a brand with just
// over 100 of everything: the panel's lists, its statistics and the reads
// its decisions rest on hold every row. The newest application and the
// oldest grant lie past the first 100 rows of their lists.
TEST_F(BrandPanelTest, ListsStatisticsAndDecisionsReachPastTheRowLimit) {
  constexpr int kMany = 101;
  server_->set_max_rows(100);
  OJson profiles = OJson::array(), members = OJson::array(), applications = OJson::array(), grants = OJson::array(),
        invites = OJson::array(), products = OJson::array();
  auto uuid = [](int kind, int i) { return fmt::format("00000000-0000-4000-8{:03}-{:012}", kind, i); };
  for (int i = 0; i < kMany; ++i) {
    // Members sort by name: "Üye 000"… ahead of the last one, "Zeynep Zor".
    const std::string member = uuid(1, i), applicant = uuid(2, i);
    profiles.push_back(OJson{{"id", member},
                             {"email", fmt::format("uye{}@example.test", i)},
                             {"full_name", i == kMany - 1 ? std::string("Zeynep Zor") : fmt::format("Ahmet {:03}", i)}});
    profiles.push_back(OJson{{"id", applicant},
                             {"email", fmt::format("basvuran{}@example.test", i)},
                             {"full_name", fmt::format("Başvuran {:03}", i)}});
    members.push_back(OJson{{"profile_id", member}, {"brand_id", nordvik_}, {"status", "active"}, {"role", "architect"},
                            {"source", "admin"}});
    // Applications oldest first: the newest is the last.
    applications.push_back(OJson{{"profile_id", applicant}, {"brand_id", nordvik_}, {"status", "pending"},
                                 {"source", "request"},
                                 {"requested_at", fmt::format("2026-01-01T00:{:02}:{:02}Z", i / 60, i % 60)}});
    // Grants newest first: the oldest is the last.
    grants.push_back(OJson{{"brand_id", nordvik_}, {"email", fmt::format("bekleyen{}@example.test", i)},
                           {"created_at", fmt::format("2026-02-01T00:{:02}:{:02}Z", i / 60, i % 60)}});
    invites.push_back(OJson{{"brand_id", nordvik_}, {"email", fmt::format("davet{}@example.test", i)},
                            {"token", fmt::format("kod-{}", i)}});
  }
  for (int i = 0; i < 150; ++i)
    products.push_back(OJson{{"brand_id", nordvik_}, {"sku", fmt::format("NV-{:03}", i)}, {"name", fmt::format("Ürün {}", i)},
                             {"collection", "Fjord"}, {"category", "Koltuk"}});
  seed("profiles", profiles);
  seed("brand_memberships", members);
  seed("brand_memberships", applications);
  seed("brand_email_grants", grants);
  seed("brand_invites", invites);
  seed("products", products);
  as("manager@example.test");

  auto lists = call("brand_admin_list_access", OJson{{"brand", "nordvik"}});
  ASSERT_TRUE(lists.ok) << lists.text;
  EXPECT_EQ(lists.value["members"].size(), static_cast<std::size_t>(kMany + 1));  // and the manager
  EXPECT_EQ(lists.value["members"].back()["full_name"], "Zeynep Zor");
  EXPECT_EQ(lists.value["requests"].size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(lists.value["requests"].back()["full_name"], fmt::format("Başvuran {:03}", kMany - 1));
  EXPECT_EQ(lists.value["email_grants"].size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(lists.value["invites"].size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(call("brand_admin_pending_count", OJson{{"brand", "nordvik"}}).value, kMany);

  auto stats = call("brand_stats", OJson{{"brand", "nordvik"}, {"from", "2020-01-01T00:00:00.000Z"},
                                         {"to", "2100-01-01T00:00:00.000Z"}, {"bucket", "month"}});
  ASSERT_TRUE(stats.ok) << stats.text;
  EXPECT_EQ(stats.value["products"].size(), 150u);
  EXPECT_EQ(stats.value["overview"]["active_products"], 150);

  // An address past the first 100 rows of either list has its standing.
  EXPECT_EQ(call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", "bekleyen0@example.test"}}).text,
            R"({"already":"waiting"})");
  EXPECT_EQ(call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", fmt::format("uye{}@example.test", kMany - 1)}}).text,
            R"({"already":"member"})");

  // A rejection of the newest application lost on its way (a gateway's page
  // in the server's place, the server never reached): it is still waiting
  // in the whole list, so it is sent again and done, not taken as done.
  const std::string newest = membership(uuid(2, kMany - 1), nordvik_)["id"];
  ThroughProxy net;
  net.proxy.add_fault({netproxy::FaultKind::error_page, "/rest/v1/rpc/decide_membership", "POST", 1});
  auto rejected = call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", newest}, {"decision", "reject"}});
  net.proxy.clear_faults();
  EXPECT_EQ(rejected.text, "\"rejected\"");
  EXPECT_EQ(membership(uuid(2, kMany - 1), nordvik_)["status"], "rejected");
}

TEST_F(BrandPanelTest, StatisticsFollowTheUsageEvents) {
  seed("products", OJson::array({OJson{{"brand_id", nordvik_}, {"sku", "NV-1"}, {"name", "Fjord Koltuk"}, {"collection", "Fjord"}, {"category", "Koltuk"}},
                                 OJson{{"brand_id", nordvik_}, {"sku", "NV-2"}, {"name", "Fjord Sehpa"}, {"collection", "Fjord"}, {"category", "Sehpa"}},
                                 OJson{{"brand_id", nordvik_}, {"sku", "NV-3"}, {"name", "Havn Masa"}, {"collection", "Havn"}, {"category", "Masa"}},
                                 OJson{{"brand_id", lume_}, {"sku", "LM-1"}, {"name", "Ada"}, {"collection", "Ada"}, {"category", "Masa"}}}));
  const std::string from = "2020-01-01T00:00:00.000Z", to = "2100-01-01T00:00:00.000Z";
  auto stats = [&](const std::string& f, const std::string& t, const std::string& bucket = "month") {
    return call("brand_stats", OJson{{"brand", "nordvik"}, {"from", f}, {"to", t}, {"bucket", bucket}});
  };

  as("manager@example.test");
  auto empty = stats(from, to);
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(keys_of(empty.value),
            (std::vector<std::string>{"overview", "products", "timeseries", "companies", "collections", "health"}));
  EXPECT_EQ(empty.value["overview"]["downloads"], 0);
  EXPECT_EQ(empty.value["overview"]["active_products"], 3);
  EXPECT_EQ(empty.value["timeseries"], OJson::array());
  EXPECT_EQ(empty.value["health"], OJson::array({OJson{{"error_code", nullptr}, {"fails", 0}, {"oks", 0}}}));

  // What the program records and sends through log-event: a download and a
  // transfer of NV-1, a failed transfer of NV-2, previews, a SketchUp
  // transfer (not a 3ds Max scene) and a download of another brand.
  append_event_record("NV-1", "preview", std::nullopt, std::nullopt);
  append_event_record("NV-1", "download", std::nullopt, std::nullopt);
  append_event_record("NV-1", "merge_ok", std::nullopt, "2025");
  append_event_record("NV-2", "preview", std::nullopt, std::nullopt);
  append_event_record("NV-2", "merge_fail", "MISSING_TEXTURE", "2025");
  append_event_record("NV-1", "merge_ok", std::nullopt, "SketchUp 24.0");
  append_event_record("LM-1", "download", std::nullopt, std::nullopt);
  ASSERT_TRUE(flush_pending_events(config_, state().session.get()->access_token));

  auto r = stats(from, to);
  ASSERT_TRUE(r.ok) << r.text;
  const OJson& o = r.value["overview"];
  EXPECT_EQ(o["downloads"], 1);
  EXPECT_EQ(o["scene_uses"], 1);
  EXPECT_EQ(o["previews"], 2);
  EXPECT_EQ(o["active_companies"], 1);
  EXPECT_EQ(o["active_users"], 1);
  EXPECT_EQ(o["products_used"], 1);
  const OJson& top = r.value["products"][0];
  EXPECT_EQ(top["sku"], "NV-1");
  EXPECT_EQ(top["downloads"], 1);
  EXPECT_EQ(top["scene_uses"], 1);
  EXPECT_EQ(top["companies"], 1);
  EXPECT_TRUE(top["last_download"].is_string());
  EXPECT_EQ(r.value["products"].size(), 3u);
  ASSERT_EQ(r.value["companies"].size(), 1u);
  EXPECT_EQ(r.value["companies"][0]["company"], "Nordvik Atelier");
  EXPECT_EQ(r.value["companies"][0]["products_used"], 1);  // a failed transfer uses nothing
  EXPECT_EQ(r.value["collections"][0], (OJson{{"category", "Koltuk"}, {"collection", "Fjord"}, {"downloads", 1},
                                                {"product_count", 1}, {"scene_uses", 1}}));
  EXPECT_EQ(r.value["health"], (OJson::array({OJson{{"error_code", nullptr}, {"fails", 1}, {"oks", 1}},
                                              OJson{{"error_code", "MISSING_TEXTURE"}, {"fails", 1}, {"oks", 0}}})));
  // Monthly buckets from the first event's month to the period's end, the
  // empty ones included.
  const OJson& series = r.value["timeseries"];
  ASSERT_GT(series.size(), 12u);
  EXPECT_EQ(series[0]["downloads"], 1);
  EXPECT_EQ(series[0]["scene_uses"], 1);
  EXPECT_TRUE(series[0]["bucket"].get<std::string>().ends_with("-01")) << series[0];
  EXPECT_EQ(series.back()["bucket"], "2100-01-01");
  for (std::size_t i = 1; i < series.size(); ++i) EXPECT_EQ(series[i]["downloads"], 0) << series[i];

  // A period before the events counts nothing.
  auto before = stats("2020-01-01T00:00:00.000Z", "2020-02-01T00:00:00.000Z", "day");
  EXPECT_EQ(before.value["overview"]["downloads"], 0);
  EXPECT_EQ(before.value["products"][0]["downloads"], 0);
  EXPECT_EQ(before.value["timeseries"], OJson::array());

  // One report failing fails the whole command.
  fault(OJson{{"path", "/rest/v1/rpc/brand_stats_health"}, {"status", 500}, {"body", R"({"message":"rapor bozuk"})"}});
  EXPECT_EQ(stats(from, to).text, "istatistik alınamadı (500 Internal Server Error): rapor bozuk");
  fault(OJson{{"path", "/rest/v1/rpc/brand_stats_overview"}, {"status", 200}, {"body", "[]"}});
  EXPECT_TRUE(stats(from, to).value["overview"].is_null());
}

// A rejection whose answer was lost is looked for in the applications,
// read page by page at a row limit of 100. While the second page is on its
// way, another manager approves the oldest application and a new one
// arrives: the count stays 101, every row after the first moves up one, and
// the page starting at row 100 no longer holds the rejected one. Its
// absence from that read is no rejection: it is still waiting.
TEST_F(BrandPanelTest, ALostRejectionIsNotSettledByARowThatMovedBetweenPages) {
  constexpr int kMany = 101;
  server_->set_max_rows(100);
  auto uuid = [](int i) { return fmt::format("00000000-0000-4000-8002-{:012}", i); };
  auto application = [&](int i) {
    return OJson{{"profile_id", uuid(i)}, {"brand_id", nordvik_}, {"status", "pending"}, {"source", "request"},
                 {"requested_at", fmt::format("2026-01-01T{:02}:{:02}:00Z", i / 60, i % 60)}};
  };
  OJson profiles = OJson::array(), applications = OJson::array();
  for (int i = 0; i <= kMany; ++i)
    profiles.push_back(OJson{{"id", uuid(i)}, {"email", fmt::format("basvuran{}@example.test", i)},
                             {"full_name", fmt::format("Başvuran {:03}", i)}});
  for (int i = 0; i < kMany; ++i) applications.push_back(application(i));
  seed("profiles", profiles);
  seed("brand_memberships", applications);
  as("manager@example.test");
  const std::string newest = membership(uuid(kMany - 1), nordvik_)["id"];

  ThroughProxy net;
  // The rejection never reaches the server; the second page of the
  // applications waits on its way.
  net.proxy.add_fault({netproxy::FaultKind::error_page, "/rest/v1/rpc/decide_membership", "POST", 1});
  netproxy::Fault slow{netproxy::FaultKind::latency, "/rest/v1/rpc/brand_requests", "POST", 1, 3000};
  slow.pass = 1;
  net.proxy.add_fault(slow);
  CmdReply rejected;
  std::thread decide([&] {
    rejected = call("brand_admin_decide", OJson{{"brand", "nordvik"}, {"membershipId", newest}, {"decision", "reject"}});
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto pages = [&] {
    auto seen = net.proxy.seen();
    auto it = seen.find("POST /rest/v1/rpc/brand_requests");
    return it == seen.end() ? 0 : it->second;
  };
  while (pages() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(pages(), 2);
  auto approved = lb("POST", "/__test/update",
                     OJson{{"table", "brand_memberships"},
                           {"match", {{"id", membership(uuid(0), nordvik_)["id"]}}},
                           {"set", {{"status", "active"}}}});
  EXPECT_TRUE(approved && approved->status == 200);
  seed("brand_memberships", OJson::array({application(kMany)}));
  decide.join();
  net.proxy.clear_faults();

  // Read again, the lists hold it waiting: sent again and done, never
  // "rejected" while the server holds it waiting.
  EXPECT_EQ(rejected.text, "\"rejected\"");
  EXPECT_EQ(membership(uuid(kMany - 1), nordvik_)["status"], "rejected");
  EXPECT_EQ(membership(uuid(0), nordvik_)["status"], "active");
}

}  // namespace
