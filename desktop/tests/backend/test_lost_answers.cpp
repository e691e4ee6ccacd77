// Creating writes whose answer is lost on the way: a network that passes the
// request to the server, which acts, and then resets the connection. Such a
// write is never reported as failed while it may have been done, and sending
// it again (by the program, or by the user pressing once more) never makes a
// second one. One table of writes, each through the proxy: lost once, lost
// twice and then sent again by the user.
#include "backend/usage_events.hpp"
#include "core/digest.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "netproxy/proxy.hpp"
#include "support/accounts_support.hpp"
#include "support/through_proxy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

constexpr std::string_view kUnknown = "sonucu bilinmiyor";

// The usage-event sends that went through `net`'s proxy.
int event_sends_seen(const ThroughProxy& net) {
  const auto seen = net.proxy.seen();
  const auto it = seen.find("POST /functions/v1/log-event");
  return it == seen.end() ? 0 : it->second;
}

class LostAnswers : public AccountsTest {
 protected:
  void SetUp() override {
    seed_demo_ = true;
    AccountsTest::SetUp();
  }
  std::string profile(const std::string& email) {
    return select("profiles", OJson{{"email", email}}).at(0)["id"].get<std::string>();
  }
  std::string brand(const std::string& slug) { return select("brands", OJson{{"slug", slug}}).at(0)["id"]; }
  void as(const std::string& email) {
    auto r = sign_in(email);
    ASSERT_TRUE(r.ok) << r.text;
  }
  std::size_t rows(const std::string& table, const OJson& match) { return select(table, match).size(); }
  // The usage events the server stored for `email`, by SKU.
  std::multiset<std::string> stored_event_skus(const std::string& email) {
    std::multiset<std::string> skus;
    for (const auto& row : select("usage_events", OJson{{"profile_id", profile(email)}})) skus.insert(row["sku"]);
    return skus;
  }

  // A request of deniz's to nordvik with one item, still open.
  std::pair<std::string, std::string> open_request() {
    const std::string request = seed("price_requests", OJson::array({OJson{{"profile_id", profile("deniz@tarn.local")},
                                                                            {"brand_id", brand("nordvik")},
                                                                            {"snapshot_project_name", "Kayıp Yanıt"},
                                                                            {"status", "submitted"}}}))[0]["id"];
    const std::string item = seed("price_request_items", OJson::array({OJson{{"request_id", request},
                                                                              {"snapshot_sku", "NV-001"},
                                                                              {"snapshot_name", "Koltuk"},
                                                                              {"snapshot_brand", "Nordvik"},
                                                                              {"quantity", 2}}}))[0]["id"];
    return {request, item};
  }
};

// One creating write: made ready (signed in as its user, what it needs in
// place), sent, and the rows it made counted on the server.
struct Write {
  std::string name;
  std::string path;  // the request whose answer the network loses
  std::function<void(int run)> prepare;
  std::function<CmdReply()> send;
  std::function<std::size_t()> made;
  // Whether the program can read the outcome back once the answer is lost
  // twice (then it answers the write as done).
  bool reads_back = false;
  // The read that settles a lost answer (a table read, or a procedure's),
  // and how many such reads the write makes before it sends: lost too, the
  // outcome is not known until the user's next press.
  std::string read{};
  int read_pass = 0;
};

// Loses the read that would settle a write's lost answer (not the same read
// made before the write was sent).
void lose_settling_read(netproxy::Proxy& proxy, const Write& w) {
  netproxy::Fault fault{netproxy::FaultKind::reset_before, w.read,
                        w.read.find("/rpc/") != std::string::npos ? "POST" : "GET", 1};
  fault.pass = w.read_pass;
  proxy.add_fault(fault);
}

TEST_F(LostAnswers, AWriteWhoseAnswerWasLostIsNeitherFailedNorMadeTwice) {
  ThroughProxy net;
  netproxy::Proxy& proxy = net.proxy;

  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  OJson items = select("project_items", OJson{{"project_id", project}});
  std::sort(items.begin(), items.end(), [](const OJson& a, const OJson& b) { return a["sort_order"] < b["sort_order"]; });
  const OJson item_ids = OJson::array({items[0]["id"], items[1]["id"]});
  std::string ticket;       // the ticket the replies go to
  std::string legal_user;   // a new user for each run of the acceptance
  std::pair<std::string, std::string> quoted;  // the request the quote answers, and its item
  // The stand-in's current legal texts.
  const std::string kvkk = "2026-09-21", privacy = "2026-09-21";

  std::vector<Write> writes = {
      {"price request",
       "/rest/v1/rpc/create_price_requests",
       [&](int) { as(deniz); },
       [&] {
         return call("price_request_create",
                     OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", "Yanıtı kaybolan talep"}});
       },
       [&] { return rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", "Yanıtı kaybolan talep"}}); },
       true,
       "/rest/v1/price_requests",
       1},
      {"support ticket",
       "/rest/v1/support_tickets",
       [&](int) { as(deniz); },
       [&] {
         return call("support_create", OJson{{"draft",
                                              {{"category", "product"},
                                               {"subject", "Kapak eksik"},
                                               {"description", "Koltuk modelinin kapağı eksik geliyor."},
                                               {"product_id", nullptr},
                                               {"project_id", nullptr},
                                               {"job_id", nullptr},
                                               {"include_diagnostics", false}}}});
       },
       [&] { return rows("support_tickets", OJson{{"profile_id", profile(deniz)}, {"subject", "Kapak eksik"}}); },
       true,
       "/rest/v1/support_tickets",
       1},
      {"support reply",
       "/rest/v1/support_ticket_messages",
       [&](int) {
         as(deniz);
         if (ticket.empty())
           ticket = seed("support_tickets", OJson::array({OJson{{"profile_id", profile(deniz)},
                                                                {"category", "other"},
                                                                {"subject", "Yazışma"},
                                                                {"description", "Yanıtları kaybolan kayıt."}}}))[0]["id"];
       },
       [&] { return call("support_reply", OJson{{"ticketId", ticket}, {"body", "Ekran görüntüsü ekledim."}}); },
       [&] { return rows("support_ticket_messages", OJson{{"ticket_id", ticket}}); },
       true,
       "/rest/v1/support_ticket_messages",
       1},
      {"legal acceptance",
       "/rest/v1/rpc/accept_current_legal_documents",
       [&](int run) {
         legal_user = fmt::format("onay{}@example.test", run);
         auto pending = sign_in(legal_user);
         ASSERT_TRUE(pending.ok) << pending.text;
         ASSERT_EQ(pending.value["requires_legal"], true);
       },
       [&] { return call("auth_accept_legal", OJson{{"kvkkVersion", kvkk}, {"privacyVersion", privacy}}); },
       [&] { return rows("legal_acceptances", OJson{{"profile_id", profile(legal_user)}}); },
       true},
      {"published quote",
       "/rest/v1/rpc/save_price_quote",
       [&](int) {
         quoted = open_request();
         as("manager@tarn.local");
       },
       [&] {
         return call("price_quote_save",
                     OJson{{"brand", "nordvik"},
                           {"requestId", quoted.first},
                           {"currency", "TRY"},
                           {"lines", OJson::array({OJson{{"id", quoted.second}, {"unit_price", "1500.00"}, {"note", nullptr}}})},
                           {"note", nullptr},
                           {"publish", true},
                           {"taxEnabled", true},
                           {"taxIncluded", false},
                           {"taxRate", 20}});
       },
       [&] {
         return rows("price_requests", OJson{{"id", quoted.first}, {"status", "answered"}});
       },
       true},
  };

  // A brand that takes applications, and a new applicant for each run.
  std::string open_brand;
  std::string applicant;
  writes.push_back({"application",
                    "/rest/v1/rpc/request_brand_access",
                    [&](int run) {
                      if (open_brand.empty())
                        open_brand = add_brand("acik", OJson{{"discovery", "listed"}, {"accepting_requests", true}});
                      applicant = fmt::format("basvuru{}@example.test", run);
                      accept_legal(user_id(applicant));
                      as(applicant);
                    },
                    [&] {
                      return call("join_request",
                                  OJson{{"brandId", open_brand}, {"source", "discover"}, {"note", "Katalog için"}});
                    },
                    [&] {
                      return rows("brand_memberships",
                                  OJson{{"profile_id", profile(applicant)}, {"brand_id", open_brand}, {"status", "pending"}});
                    },
                    true,
                    "/rest/v1/rpc/my_memberships",
                    1});
  std::string invited;
  writes.push_back({"e-mail grant",
                    "/rest/v1/rpc/grant_brand_email_access",
                    [&](int run) {
                      invited = fmt::format("davetli{}@example.test", run);
                      as("manager@tarn.local");
                    },
                    [&] { return call("brand_admin_grant_email", OJson{{"brand", "nordvik"}, {"email", invited}}); },
                    [&] { return rows("brand_email_grants", OJson{{"email", invited}}); },
                    true});

  int run = 0;
  for (const Write& w : writes) {
    // Lost once; lost twice (the program's own second send too); lost, and
    // so is the read that would settle it.
    for (int lost : {1, 2, 3}) {
      const bool read_lost = lost == 3;
      if (read_lost && w.read.empty()) continue;
      SCOPED_TRACE(fmt::format("{}, answer lost {} time(s){}", w.name, std::min(lost, 2),
                               read_lost ? ", the settling read too" : ""));
      w.prepare(++run);
      const std::size_t before = w.made();
      proxy.add_fault({netproxy::FaultKind::reset_after, w.path, "POST", std::min(lost, 2)});
      if (read_lost) lose_settling_read(proxy, w);
      auto first = w.send();
      proxy.clear_faults();
      EXPECT_EQ(w.made(), before + 1);
      if (lost == 1 || (w.reads_back && !read_lost)) {
        // Sent once more with the same key: the answer of the write done.
        EXPECT_TRUE(first.ok) << first.text;
      } else {
        // Not known: said so, never as a failure of the write.
        EXPECT_FALSE(first.ok);
        EXPECT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
        // The user presses again: the same write, made once.
        auto again = w.send();
        EXPECT_TRUE(again.ok) << again.text;
        EXPECT_EQ(w.made(), before + 1);
      }
      // Once known, the same form sent anew is a new write.
      if (w.name == "price request" && lost == 2) {
        ASSERT_TRUE(w.send().ok);
        EXPECT_EQ(w.made(), before + 2);
      }
    }
  }
}

// The answer lost twice, the outcome said to be unknown, and the program
// started anew before the user sends the same form again: still made once.
TEST_F(LostAnswers, AWriteWhoseOutcomeWasNotKnownIsMadeOnceAfterANewStart) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  struct Case {
    const char* name;
    const char* path;
    std::function<CmdReply()> send;
    std::function<std::size_t()> made;
    // What the program reads to settle a lost answer, lost too this time,
    // and how many such reads it makes before it sends.
    const char* read_path = nullptr;
    int read_pass = 0;  // such reads made before the first send
  };
  const Case cases[] = {
      {"price request", "/rest/v1/rpc/create_price_requests",
       [&] {
         return call("price_request_create",
                     OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", "Yeniden açılışta talep"}});
       },
       [&] { return rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", "Yeniden açılışta talep"}}); },
       "/rest/v1/price_requests", 1},
      {"support ticket", "/rest/v1/support_tickets",
       [&] {
         return call("support_create", OJson{{"draft",
                                              {{"category", "other"},
                                               {"subject", "Yeniden açılış"},
                                               {"description", "Program kapanıp açıldıktan sonra gönderildi."},
                                               {"product_id", nullptr},
                                               {"project_id", nullptr},
                                               {"job_id", nullptr},
                                               {"include_diagnostics", false}}}});
       },
       [&] { return rows("support_tickets", OJson{{"profile_id", profile(deniz)}, {"subject", "Yeniden açılış"}}); },
       "/rest/v1/support_tickets", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    as(deniz);
    const std::size_t before = c.made();
    net.proxy.add_fault({netproxy::FaultKind::reset_after, c.path, "POST", 2});
    if (c.read_path) {
      netproxy::Fault read_lost{netproxy::FaultKind::reset_before, c.read_path, "GET", 1};
      read_lost.pass = c.read_pass;
      net.proxy.add_fault(read_lost);
    }
    auto first = c.send();
    net.proxy.clear_faults();
    ASSERT_FALSE(first.ok);
    ASSERT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
    ASSERT_EQ(c.made(), before + 1);
    restart();
    as(deniz);
    auto again = c.send();
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_EQ(c.made(), before + 1);
  }
}

// Two copies of the program on one data folder, each with a write whose
// outcome is not known: what one copy learns of its own write (and the keys
// it keeps) never takes away the other's key, so the other's form sent
// again, in either copy or after a new start, is still made once.
// A brand application whose outcome was not known, decided by the brand
// before her next press: that press tells her the decision, and never turns
// an application the brand rejected back into a waiting one.
TEST_F(LostAnswers, AnApplicationDecidedWhileItsOutcomeWasNotKnownIsToldAsDecided) {
  ThroughProxy net;
  const std::string open_brand = add_brand("acik", OJson{{"discovery", "listed"}, {"accepting_requests", true}});
  struct Case {
    const char* name;
    const char* status;  // what the brand decided meanwhile
    bool ok;             // her next press answered as done
    const char* says;    // words of its failure text
  };
  const Case cases[] = {
      {"rejected", "rejected", false, "reddedil"},
      {"approved", "active", true, ""},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string applicant = fmt::format("karar{}@example.test", ++run);
    accept_legal(user_id(applicant));
    as(applicant);
    net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/rpc/request_brand_access", "POST", 1});
    // The read that settles it is lost too (not the one before the send).
    netproxy::Fault read_lost{netproxy::FaultKind::reset_before, "/rest/v1/rpc/my_memberships", "POST", 1};
    read_lost.pass = 1;
    net.proxy.add_fault(read_lost);
    auto first = call("join_request", OJson{{"brandId", open_brand}, {"source", "discover"}, {"note", nullptr}});
    net.proxy.clear_faults();
    ASSERT_FALSE(first.ok);
    ASSERT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
    const OJson match{{"profile_id", profile(applicant)}, {"brand_id", open_brand}};
    ASSERT_EQ(select("brand_memberships", match).at(0)["status"], "pending");
    auto decided = lb("POST", "/__test/update",
                      OJson{{"table", "brand_memberships"},
                            {"match", match},
                            {"set", {{"status", c.status}, {"decided_at", "2030-01-01T00:00:00Z"}}}});
    ASSERT_TRUE(decided && decided->status == 200) << (decided ? decided->body : decided.error());
    restart();
    as(applicant);
    auto again = call("join_request", OJson{{"brandId", open_brand}, {"source", "discover"}, {"note", nullptr}});
    EXPECT_EQ(again.ok, c.ok) << again.text;
    if (!c.ok) {
      EXPECT_NE(again.text.find(c.says), std::string::npos) << again.text;
    }
    EXPECT_EQ(select("brand_memberships", match).at(0)["status"], c.status);
  }
}

TEST_F(LostAnswers, TwoCopiesOnOneDataFolderKeepEachOthersKeys) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  const OJson request{{"projectId", project}, {"itemIds", item_ids}, {"message", "İki kopyadan talep"}};
  const OJson ticket{{"draft",
                      {{"category", "other"},
                       {"subject", "İki kopya"},
                       {"description", "Aynı veri klasöründe iki kopya açıkken gönderildi."},
                       {"product_id", nullptr},
                       {"project_id", nullptr},
                       {"job_id", nullptr},
                       {"include_diagnostics", false}}}};
  auto requests_made = [&] {
    return rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", "İki kopyadan talep"}});
  };
  auto tickets_made = [&] { return rows("support_tickets", OJson{{"profile_id", profile(deniz)}, {"subject", "İki kopya"}}); };
  auto other = other_copy();
  ASSERT_TRUE(sign_in(deniz, other.get()).ok);
  as(deniz);

  // The read that would settle the request's lost answer (not the one
  // before its first send).
  netproxy::Fault request_read_lost{netproxy::FaultKind::reset_before, "/rest/v1/price_requests", "GET", 1};
  request_read_lost.pass = 1;
  // The other copy's ticket first, then this copy's request: both not known.
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/support_tickets", "POST", 2});
  netproxy::Fault settling_read{netproxy::FaultKind::reset_before, "/rest/v1/support_tickets", "GET", 1};
  settling_read.pass = 1;  // the read of what was there before the send
  net.proxy.add_fault(settling_read);
  auto lost_ticket = other->call("support_create", ticket);
  net.proxy.clear_faults();
  ASSERT_NE(lost_ticket.text.find(kUnknown), std::string::npos) << lost_ticket.text;
  // Lost, and so is the read that would settle it.
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/rpc/create_price_requests", "POST", 2});
  net.proxy.add_fault(request_read_lost);
  auto lost_request = call("price_request_create", request);
  net.proxy.clear_faults();
  ASSERT_NE(lost_request.text.find(kUnknown), std::string::npos) << lost_request.text;
  ASSERT_EQ(requests_made(), 1u);
  ASSERT_EQ(tickets_made(), 1u);

  // The other copy learns its ticket's outcome; then the request is sent
  // again from the other copy, and from this one after a new start.
  auto ticket_again = other->call("support_create", ticket);
  EXPECT_TRUE(ticket_again.ok) << ticket_again.text;
  EXPECT_EQ(tickets_made(), 1u);
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/rpc/create_price_requests", "POST", 2});
  // Its record is there: the other copy reads first, and that read is lost.
  net.proxy.add_fault({netproxy::FaultKind::reset_before, "/rest/v1/price_requests", "GET", 1});
  auto from_other = other->call("price_request_create", request);
  net.proxy.clear_faults();
  EXPECT_EQ(requests_made(), 1u) << from_other.text;
  restart();
  as(deniz);
  auto again = call("price_request_create", request);
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_EQ(requests_made(), 1u);
  // Known now in both copies: the same form is a new request.
  auto anew = other->call("price_request_create", request);
  EXPECT_TRUE(anew.ok) << anew.text;
  EXPECT_EQ(requests_made(), 2u);
}

// The server acted and its answer came cut in ways the connection does not
// show: under a length that matches the cut, or compressed and cut short.
// Such an answer is as good as lost: the write is not reported as failed,
// and is made once.
TEST_F(LostAnswers, AWriteWhoseAnswerCameCutUnderAMatchingLengthIsNeitherFailedNorMadeTwice) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  as(deniz);
  const std::string path = "/rest/v1/rpc/create_price_requests";
  const std::vector<std::pair<const char*, netproxy::Fault>> faults = {
      {"cut under a matching length", {netproxy::FaultKind::short_length, path, "POST", 1, 0, -1}},
      {"compressed and cut", {netproxy::FaultKind::gzip, path, "POST", 1, 0, -1}},
  };
  int n = 0;
  for (const auto& [what, fault] : faults) {
    SCOPED_TRACE(what);
    const std::string message = fmt::format("Kesik yanıt {}", ++n);
    auto made = [&] { return rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", message}}); };
    net.proxy.add_fault(fault);
    auto sent = call("price_request_create", OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", message}});
    net.proxy.clear_faults();
    EXPECT_EQ(made(), 1u);
    if (!sent.ok) {
      EXPECT_NE(sent.text.find(kUnknown), std::string::npos) << sent.text;
    }
    auto again = call("price_request_create", OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", message}});
    EXPECT_EQ(made(), sent.ok ? 2u : 1u) << again.text;
  }
}

// A price request or an invitation whose answer was lost is settled by
// reading what the service holds before anything is sent again: found, it
// is the answer and nothing more is sent; not there (the request never
// reached the service), it is sent again, once; an identical request made
// before the first send, an hour or a minute before (the same form sent on
// purpose a moment ago), or another code without address made a minute
// before, is not taken for it; with the read lost too, the outcome is said
// to be not known, and the next press reads first.
TEST_F(LostAnswers, APriceRequestOrInvitationWhoseAnswerWasLostIsReadBackBeforeItIsSentAgain) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local", manager = "manager@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  enum class Kind { request, invitation };
  struct Case {
    const char* name;
    Kind kind;
    netproxy::FaultKind loss;
    bool read_lost = false;
    // The same request (or another invitation of the same address) made
    // this many minutes before; 0: none.
    int twin_minutes = 0;
    bool code_only = false;  // an invitation without address
  };
  const Case cases[] = {
      {"request never reached the service", Kind::request, netproxy::FaultKind::reset_before},
      {"request made, answer lost", Kind::request, netproxy::FaultKind::reset_after},
      {"request beside an identical one of an hour ago", Kind::request, netproxy::FaultKind::reset_before, false, 60},
      {"request beside an identical one of a minute ago", Kind::request, netproxy::FaultKind::reset_before, false, 1},
      {"request made, answer and read lost", Kind::request, netproxy::FaultKind::reset_after, true},
      {"invitation never reached the service", Kind::invitation, netproxy::FaultKind::reset_before},
      {"invitation made, answer lost", Kind::invitation, netproxy::FaultKind::reset_after},
      {"invitation made, answer and read lost", Kind::invitation, netproxy::FaultKind::reset_after, true},
      {"code beside another code of a minute ago", Kind::invitation, netproxy::FaultKind::reset_before, false, 1,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool request = c.kind == Kind::request;
    const std::string post = request ? "/rest/v1/rpc/create_price_requests" : "/rest/v1/rpc/create_invite";
    const std::string read = request ? "/rest/v1/price_requests" : "/rest/v1/rpc/brand_invites_list";
    const std::string text = fmt::format("okuma{}@example.test", ++n);  // the message, or the address
    const OJson address = c.code_only ? OJson(nullptr) : OJson(text);
    auto send = [&] {
      return request ? call("price_request_create", OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", text}})
                     : call("brand_admin_invite", OJson{{"brand", "nordvik"}, {"email", address}});
    };
    auto made = [&] {
      return request ? rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", text}})
                     : rows("brand_invites", OJson{{"brand_id", brand("nordvik")}, {"email", address}});
    };
    as(request ? deniz : manager);
    std::string twin;
    const auto twin_made_at = rfc3339_utc(utc_now() - std::chrono::minutes(c.twin_minutes));
    if (c.twin_minutes > 0 && !request) {
      twin = seed("brand_invites", OJson::array({OJson{{"brand_id", brand("nordvik")},
                                                       {"email", address},
                                                       {"token", short_digest_hex(text)},
                                                       {"role", "architect"},
                                                       {"created_by", profile(manager)},
                                                       {"created_at", twin_made_at}}}))[0]["id"];
    } else if (c.twin_minutes > 0) {
      twin = seed("price_requests", OJson::array({OJson{{"profile_id", profile(deniz)},
                                                        {"project_id", project},
                                                        {"brand_id", brand("nordvik")},
                                                        {"snapshot_project_name", "Moda Konut"},
                                                        {"message", text},
                                                        {"created_at", twin_made_at}}}))[0]["id"];
      seed("price_request_items", OJson::array({OJson{{"request_id", twin},
                                                      {"project_item_id", item_ids[0]},
                                                      {"snapshot_sku", "NV-001"},
                                                      {"snapshot_name", "Koltuk"},
                                                      {"snapshot_brand", "Nordvik"},
                                                      {"quantity", 1}}}));
    }
    const std::size_t before = made();
    net.proxy.reset_counts();
    net.proxy.add_fault({c.loss, post, "POST", 1});
    if (c.read_lost) {
      // The read before the send passes (its answer as it was), the read
      // after the lost answer is lost too.
      net.proxy.add_fault({netproxy::FaultKind::retype, read, "", 1, 0, 0, "application/json; charset=utf-8"});
      net.proxy.add_fault({netproxy::FaultKind::reset_before, read, "", 1});
    }
    auto first = send();
    net.proxy.clear_faults();
    const bool arrived = c.loss == netproxy::FaultKind::reset_after;
    if (c.read_lost) {
      EXPECT_FALSE(first.ok);
      EXPECT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
      EXPECT_EQ(made(), before + 1);
      first = send();  // the user's next press reads first
    }
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(made(), before + 1);
    // Sent once more only when the first never arrived.
    EXPECT_EQ(net.proxy.forwarded()["POST " + post], 1) << "sent again although it was made";
    EXPECT_EQ(net.proxy.seen()["POST " + post], arrived ? 1 : 2);
    if (request) {
      ASSERT_TRUE(first.value.is_array() && first.value.size() == 1) << first.value;
      EXPECT_NE(first.value[0]["id"], twin);
    } else if (arrived) {
      EXPECT_TRUE(first.value["token"].is_null()) << first.value;
      EXPECT_TRUE(first.value["notice"].is_string()) << first.value;
    } else {
      EXPECT_TRUE(first.value["token"].is_string()) << first.value;
      EXPECT_NE(first.value["invite_id"], twin);
    }
  }
}

// The same support text sent again on purpose a moment after the first was
// stored: when the second's answer is lost, the first one (already in view)
// is not taken for it. Not there, it is sent again and made; made, it is
// found; with every send lost, the next press still makes it once.
TEST_F(LostAnswers, TheSameSupportTextSentAgainOnPurposeIsNotTakenForTheFirst) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  as(deniz);
  const std::string ticket = seed("support_tickets", OJson::array({OJson{{"profile_id", profile(deniz)},
                                                                          {"category", "other"},
                                                                          {"subject", "Yineleme"},
                                                                          {"description", "Aynı yanıt iki kez."}}}))[0]["id"];
  struct Case {
    const char* name;
    const char* path;
    netproxy::FaultKind loss;
    int lost;  // sends whose answer is lost
    std::function<CmdReply()> send;
    std::function<std::size_t()> made;
  };
  auto reply = [&] { return call("support_reply", OJson{{"ticketId", ticket}, {"body", "Tamam, teşekkürler."}}); };
  auto replies = [&] { return rows("support_ticket_messages", OJson{{"ticket_id", ticket}}); };
  auto open = [&] {
    return call("support_create", OJson{{"draft",
                                         {{"category", "max"},
                                          {"subject", "Max bağlanmıyor"},
                                          {"description", "Köprü yine kapandı, yeniden açınca da olmadı."},
                                          {"product_id", nullptr},
                                          {"project_id", nullptr},
                                          {"job_id", nullptr},
                                          {"include_diagnostics", false}}}});
  };
  auto opened = [&] { return rows("support_tickets", OJson{{"profile_id", profile(deniz)}, {"subject", "Max bağlanmıyor"}}); };
  const Case cases[] = {
      {"reply never reached the service", "/rest/v1/support_ticket_messages", netproxy::FaultKind::reset_before, 1, reply, replies},
      {"reply made, answer lost", "/rest/v1/support_ticket_messages", netproxy::FaultKind::reset_after, 1, reply, replies},
      {"reply lost twice, pressed again", "/rest/v1/support_ticket_messages", netproxy::FaultKind::reset_before, 2, reply, replies},
      {"ticket never reached the service", "/rest/v1/support_tickets", netproxy::FaultKind::reset_before, 1, open, opened},
      {"ticket made, answer lost", "/rest/v1/support_tickets", netproxy::FaultKind::reset_after, 1, open, opened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = c.send();
    ASSERT_TRUE(first.ok) << first.text;
    const std::size_t before = c.made();
    net.proxy.add_fault({c.loss, c.path, "POST", c.lost});
    auto second = c.send();
    net.proxy.clear_faults();
    if (c.lost > 1) {
      EXPECT_FALSE(second.ok);
      EXPECT_NE(second.text.find(kUnknown), std::string::npos) << second.text;
      second = c.send();  // the user's next press
    }
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(c.made(), before + 1) << "the second text is not stored, though it was said to be";
    EXPECT_NE(second.value["id"], first.value["id"]);
  }
}

// A reply whose answer was lost and whose settling read was lost too, the
// program started anew and the reply pressed again: made once, and the same
// text sent on purpose just before is never taken for it. Nor is any of many
// such replies (more than a write keeps by id on disk) when the lost send
// never reached the service.
TEST_F(LostAnswers, ARepeatedSupportReplyWhoseOutcomeWasNotKnownIsMadeOnce) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  as(deniz);
  const std::string path = "/rest/v1/support_ticket_messages";
  struct Case {
    const char* name;
    netproxy::FaultKind loss;
    int earlier;  // identical replies stored just before
    bool restart;
  };
  const Case cases[] = {
      {"made, read lost, new start", netproxy::FaultKind::reset_after, 1, true},
      {"not made, read lost, new start", netproxy::FaultKind::reset_before, 1, true},
      {"not made, many identical before", netproxy::FaultKind::reset_before, 70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticket = seed("support_tickets", OJson::array({OJson{{"profile_id", profile(deniz)},
                                                                            {"category", "other"},
                                                                            {"subject", c.name},
                                                                            {"description", "Aynı yanıt yeniden."}}}))[0]["id"];
    OJson earlier = OJson::array();
    for (int i = 0; i < c.earlier; ++i)
      earlier.push_back(OJson{{"ticket_id", ticket}, {"sender_profile_id", profile(deniz)}, {"body", "Tamam."}});
    const OJson seeded = seed("support_ticket_messages", earlier);
    std::set<std::string> earlier_ids;
    for (const auto& row : seeded) earlier_ids.insert(row["id"].get<std::string>());
    auto reply = [&] { return call("support_reply", OJson{{"ticketId", ticket}, {"body", "Tamam."}}); };
    auto replies = [&] { return rows("support_ticket_messages", OJson{{"ticket_id", ticket}}); };
    const std::size_t before = replies();
    net.proxy.add_fault({c.loss, path, "POST", 1});
    if (c.restart) {
      netproxy::Fault read_lost{netproxy::FaultKind::reset_before, path, "GET", 1};
      read_lost.pass = 1;  // the read before the send goes through
      net.proxy.add_fault(read_lost);
    }
    auto first = reply();
    net.proxy.clear_faults();
    if (c.restart) {
      ASSERT_FALSE(first.ok);
      ASSERT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
      restart();
      as(deniz);
      first = reply();
    }
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(replies(), before + 1) << "the reply is stored once, and is what was answered";
    EXPECT_FALSE(earlier_ids.contains(first.value["id"].get<std::string>()));
  }
}

// The record of a write whose outcome was not known is damaged before the
// next start (random bytes over it, cut short, a folder in its place): the
// same form sent again is read for before it is sent, so it is still made
// once, and once that is known, the same form sent anew is a new write.
TEST_F(LostAnswers, AWriteWhoseRecordCouldNotBeReadIsReadForBeforeItIsSentAgain) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  const fs::path record = data_root() / "pending-write-keys";
  auto clear_record = [&] {
    std::error_code ec;
    for (const char* name : {"pending-write-keys", "pending-write-keys.damaged", "pending-write-keys.checked"})
      fs::remove_all(data_root() / name, ec);
  };
  auto read_whole = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"random bytes",
       [&] {
         std::string noise;
         for (int i = 0; i < 300; ++i) noise += static_cast<char>((i * 151 + 7) % 256);
         std::ofstream(record, std::ios::binary | std::ios::trunc) << noise;
       }},
      {"cut",
       [&] {
         const std::string text = read_whole(record);
         ASSERT_GT(text.size(), 50u);
         std::ofstream(record, std::ios::binary | std::ios::trunc) << text.substr(0, 45);
       }},
      {"a folder in its place",
       [&] {
         fs::remove(record);
         fs::create_directories(record / "inside");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_record();
    as(deniz);
    const std::string message = fmt::format("Kaydı bozulan talep {}", ++n);
    auto send = [&] {
      return call("price_request_create", OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", message}});
    };
    auto made = [&] { return rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", message}}); };
    net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/rpc/create_price_requests", "POST", 1});
    netproxy::Fault read_lost{netproxy::FaultKind::reset_before, "/rest/v1/price_requests", "GET", 1};
    read_lost.pass = 1;  // the read before the send goes through
    net.proxy.add_fault(read_lost);
    auto first = send();
    net.proxy.clear_faults();
    ASSERT_FALSE(first.ok);
    ASSERT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
    ASSERT_EQ(made(), 1u);
    c.damage();
    if (HasFatalFailure()) return;
    restart();
    as(deniz);
    auto again = send();
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_EQ(made(), 1u) << "sent again blind although its record could not be read";
    // Known now: the same form sent on purpose is a new request.
    auto anew = send();
    EXPECT_TRUE(anew.ok) << anew.text;
    EXPECT_EQ(made(), 2u);
  }
  clear_record();
}

// The service's Date header stands a few seconds apart from the clock that
// stamps its rows: a write whose answer was lost is still told by the rows
// there before it and after, so it is made once (and one never reached the
// service is made).
TEST_F(LostAnswers, ALostAnswerIsSettledWhateverTheServicesDateSays) {
  ThroughProxy net;
  const std::string deniz = "deniz@tarn.local";
  const std::string project =
      select("user_projects", OJson{{"name", "Moda Konut"}, {"profile_id", profile(deniz)}}).at(0)["id"];
  const OJson item_ids = OJson::array({select("project_items", OJson{{"project_id", project}}).at(0)["id"]});
  const std::string ticket = seed("support_tickets", OJson::array({OJson{{"profile_id", profile(deniz)},
                                                                          {"category", "other"},
                                                                          {"subject", "Saat farkı"},
                                                                          {"description", "Yanıtlar."}}}))[0]["id"];
  struct Case {
    const char* name;
    bool request;  // else a support reply
    int date_lead;
    netproxy::FaultKind loss;
    // The same text made on purpose just before (answered whole): the lost
    // one is a second, never taken for the first.
    bool made_before = false;
  };
  const Case cases[] = {
      {"price request, Date 3 s ahead", true, 3, netproxy::FaultKind::reset_after},
      {"support reply, Date 3 s behind", false, -3, netproxy::FaultKind::reset_after},
      {"price request made before too, Date 3 s ahead", true, 3, netproxy::FaultKind::reset_after, true},
      {"price request made before too, Date 3 s behind", true, -3, netproxy::FaultKind::reset_after, true},
      {"support reply made before too, Date 3 s behind", false, -3, netproxy::FaultKind::reset_after, true},
      {"price request made before too, Date 3 s behind, never arrived", true, -3, netproxy::FaultKind::reset_before,
       true},
      {"support reply, Date 3 s ahead", false, 3, netproxy::FaultKind::reset_after},
      {"price request, Date 3 s behind", true, -3, netproxy::FaultKind::reset_after},
      {"support reply, Date 90 s ahead", false, 90, netproxy::FaultKind::reset_after},
      {"price request, Date 3 s ahead, never arrived", true, 3, netproxy::FaultKind::reset_before},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net.proxy.set_date_lead(c.date_lead);
    as(deniz);  // the program learns the service's clock from this answer on
    const std::string text = fmt::format("Saat farkında {}", ++n);
    auto send = [&] {
      return c.request ? call("price_request_create",
                              OJson{{"projectId", project}, {"itemIds", item_ids}, {"message", text}})
                       : call("support_reply", OJson{{"ticketId", ticket}, {"body", text}});
    };
    auto made = [&] {
      return c.request ? rows("price_requests", OJson{{"profile_id", profile(deniz)}, {"message", text}})
                       : rows("support_ticket_messages", OJson{{"ticket_id", ticket}, {"body", text}});
    };
    const std::string post = c.request ? "/rest/v1/rpc/create_price_requests" : "/rest/v1/support_ticket_messages";
    if (c.made_before) {
      ASSERT_TRUE(send().ok);
    }
    const std::size_t had = made();
    net.proxy.add_fault({c.loss, post, "POST", 1});
    auto first = send();
    net.proxy.clear_faults();
    EXPECT_TRUE(first.ok) << first.text;
    EXPECT_EQ(made(), had + 1);
  }
  net.proxy.set_date_lead(0);
}

// Another administrator makes what this one sends meanwhile, under a name
// that differs only in letter case (the Turkish way too): while this one's
// send is held on the way and then lost before the service got it. The
// service holds one of it: a variant or a collection is refused as taken, an
// option value the reader takes for the same name is answered as there.
TEST_F(LostAnswers, WhatAnotherAdministratorMadeMeanwhileIsNotMadeTwice) {
  ThroughProxy net;
  const std::string nordvik = brand("nordvik");
  const std::string product = select("products", OJson{{"brand_id", nordvik}}).at(0)["id"];
  const std::string group =
      seed("product_option_groups", OJson::array({OJson{{"product_id", product}, {"name", "Renk"}}}))[0]["id"];
  const std::string red =
      seed("product_option_values", OJson::array({OJson{{"group_id", group}, {"name", "Kırmızı"}}}))[0]["id"];
  struct Case {
    const char* name;
    const char* path;
    std::function<CmdReply()> send;
    std::function<void()> made_by_the_other;
    std::function<std::size_t()> held;  // rows of it the service holds
    const char* refusal;                // nullptr: answered as there
  };
  const Case cases[] = {
      {"variant", "/rest/v1/rpc/create_product_variant",
       [&] {
         return call("admin_variant_create",
                     OJson{{"productId", product}, {"name", "İnci Kırmızı"}, {"valueIds", OJson::array({red})}});
       },
       [&] {
         const std::string v = seed("product_variants", OJson::array({OJson{{"product_id", product},
                                                                           {"name", "inci kırmızı"},
                                                                           {"is_active", false}}}))[0]["id"];
         seed("product_variant_values", OJson::array({OJson{{"variant_id", v}, {"option_value_id", red}}}));
       },
       [&] { return rows("product_variant_values", OJson{{"option_value_id", red}}); },
       "varyantı zaten var"},
      {"collection", "/rest/v1/collections",
       [&] { return call("admin_create_collection", OJson{{"brand", "nordvik"}, {"name", "IŞIK Serisi"}}); },
       [&] { seed("collections", OJson::array({OJson{{"brand_id", nordvik}, {"name", "ışık serisi"}}})); },
       [&] {
         return rows("collections", OJson{{"brand_id", nordvik}, {"name", "IŞIK Serisi"}}) +
                rows("collections", OJson{{"brand_id", nordvik}, {"name", "ışık serisi"}});
       },
       "aynı isimde bir koleksiyon zaten var"},
      {"option value", "/rest/v1/product_option_values",
       [&] { return call("admin_option_value_add", OJson{{"groupId", group}, {"name", "İpek"}}); },
       [&] { seed("product_option_values", OJson::array({OJson{{"group_id", group}, {"name", "ipek"}}})); },
       [&] {
         return rows("product_option_values", OJson{{"group_id", group}, {"name", "İpek"}}) +
                rows("product_option_values", OJson{{"group_id", group}, {"name", "ipek"}});
       },
       nullptr},
  };
  as("admin@tarn.local");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net.proxy.reset_counts();
    // Held on the way long enough for the other administrator's write, then lost.
    net.proxy.add_fault({netproxy::FaultKind::latency, c.path, "POST", 1, 8000});
    net.proxy.add_fault({netproxy::FaultKind::reset_before, c.path, "POST", 1});
    auto sending = std::async(std::launch::async, c.send);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (net.proxy.seen()[fmt::format("POST {}", c.path)] == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.made_by_the_other();
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other administrator's write came after this one's send";
    auto sent = sending.get();
    net.proxy.clear_faults();
    EXPECT_EQ(c.held(), 1u) << sent.text;
    if (c.refusal) {
      EXPECT_FALSE(sent.ok);
      EXPECT_NE(sent.text.find(c.refusal), std::string::npos) << sent.text;
      EXPECT_EQ(sent.text.find(kUnknown), std::string::npos) << sent.text;
    } else {
      EXPECT_TRUE(sent.ok) << sent.text;
    }
  }
}

// The administrators' and brand managers' writes, each sent through a proxy
// that loses the answer after the server acted: reset once, reset twice (the
// program's own second send lost too), or a gateway's 502 page in the
// server's answer's place. Each is stored once and never reported failed;
// where the program cannot know, it says so, and the user's second press
// makes nothing more.
TEST_F(LostAnswers, ManagersAndAdministratorsWritesAreStoredOnceWhateverAnswerIsLost) {
  ThroughProxy net;
  netproxy::Proxy& proxy = net.proxy;
  const std::string admin = "admin@tarn.local", manager = "manager@tarn.local";
  const std::string nordvik = brand("nordvik");
  const std::string product = select("products", OJson{{"brand_id", nordvik}}).at(0)["id"];
  const std::string group =
      seed("product_option_groups", OJson::array({OJson{{"product_id", product}, {"name", "Kumaş"}}}))[0]["id"];
  std::string name;      // what this run names
  std::string subject;   // the row this run works on
  std::string person;    // the user this run works for

  std::vector<Write> writes = {
      {"brand invitation",
       "/rest/v1/rpc/create_invite",
       [&](int run) {
         name = fmt::format("davet{}@example.test", run);
         as(manager);
       },
       [&] { return call("brand_admin_invite", OJson{{"brand", "nordvik"}, {"email", name}}); },
       [&] { return rows("brand_invites", OJson{{"email", name}}); },
       true,
       "/rest/v1/rpc/brand_invites_list",
       1},
      {"membership decision",
       "/rest/v1/rpc/decide_membership",
       [&](int run) {
         person = user_id(fmt::format("basvuran{}@example.test", run));
         subject = seed("brand_memberships", OJson::array({OJson{{"profile_id", person},
                                                                  {"brand_id", nordvik},
                                                                  {"status", "pending"},
                                                                  {"role", "architect"},
                                                                  {"source", "discover"}}}))[0]["id"];
         as(manager);
       },
       [&] {
         return call("brand_admin_decide",
                     OJson{{"brand", "nordvik"}, {"membershipId", subject}, {"decision", "approve"}, {"expiresAt", nullptr}});
       },
       [&] { return rows("brand_memberships", OJson{{"id", subject}, {"status", "active"}}); },
       true,
       "/rest/v1/rpc/brand_members"},
      {"accepted invitation",
       "/rest/v1/rpc/accept_invite_by_id",
       [&](int run) {
         name = fmt::format("kabul{}@example.test", run);
         person = user_id(name);
         accept_legal(person);
         subject = seed("brand_invites", OJson::array({OJson{{"brand_id", nordvik},
                                                              {"email", name},
                                                              {"token", fmt::format("kod-{}", run)}}}))[0]["id"];
         as(name);
       },
       [&] { return call("invite_accept_id", OJson{{"inviteId", subject}}); },
       [&] { return rows("brand_memberships", OJson{{"profile_id", person}, {"brand_id", nordvik}, {"status", "active"}}); },
       true},
      {"new brand",
       "/rest/v1/rpc/admin_save_brand",
       [&](int run) {
         name = fmt::format("yeni-{}", run);
         as(admin);
       },
       [&] {
         return call("admin_save_brand", OJson{{"id", nullptr},
                                               {"slug", name},
                                               {"name", "Yeni Marka " + name},
                                               {"logoUrl", nullptr},
                                               {"theme",
                                                {{"ink", "#102030"},
                                                 {"paper", "#f0f0e0"},
                                                 {"brass", "#c0a060"},
                                                 {"btn_bg", "#102030"},
                                                 {"btn_fg", "#f0f0e0"}}}});
       },
       [&] { return rows("brands", OJson{{"slug", name}}); },
       true},
      {"product collection",
       "/rest/v1/collections",
       [&](int run) {
         name = fmt::format("Koleksiyon {}", run);
         as(admin);
       },
       [&] { return call("admin_create_collection", OJson{{"brand", "nordvik"}, {"name", name}}); },
       [&] { return rows("collections", OJson{{"brand_id", nordvik}, {"name", name}}); },
       true,
       "/rest/v1/collections",
       1},
      {"option group",
       "/rest/v1/product_option_groups",
       [&](int run) {
         name = fmt::format("Grup {}", run);
         as(admin);
       },
       [&] { return call("admin_option_group_add", OJson{{"productId", product}, {"name", name}, {"required", false}}); },
       [&] { return rows("product_option_groups", OJson{{"product_id", product}, {"name", name}}); },
       true,
       "/rest/v1/product_option_groups",
       1},
      {"option value",
       "/rest/v1/product_option_values",
       [&](int run) {
         name = fmt::format("Değer {}", run);
         as(admin);
       },
       [&] { return call("admin_option_value_add", OJson{{"groupId", group}, {"name", name}}); },
       [&] { return rows("product_option_values", OJson{{"group_id", group}, {"name", name}}); },
       true,
       "/rest/v1/product_option_values",
       1},
      {"variant",
       "/rest/v1/rpc/create_product_variant",
       [&](int run) {
         name = fmt::format("Varyant {}", run);
         subject = seed("product_option_values",
                        OJson::array({OJson{{"group_id", group}, {"name", fmt::format("Değer {}", run)}}}))[0]["id"];
         as(admin);
       },
       [&] {
         return call("admin_variant_create",
                     OJson{{"productId", product}, {"name", name}, {"valueIds", OJson::array({subject})}});
       },
       [&] { return rows("product_variants", OJson{{"product_id", product}, {"name", name}}); },
       true,
       "/rest/v1/product_variants",
       1},
      {"showcase collection",
       "/rest/v1/plugin_collections",
       [&](int run) {
         name = fmt::format("Vitrin {}", run);
         as(admin);
       },
       [&] { return call("plugin_admin_collection_save", OJson{{"form", OJson{{"title", name}}}}); },
       [&] { return rows("plugin_collections", OJson{{"title", name}}); },
       true,
       "/rest/v1/plugin_collections",
       1},
      {"plug-in",
       "/rest/v1/plugins",
       [&](int run) {
         name = fmt::format("kayip-eklenti-{}", run);
         as(admin);
       },
       [&] {
         return call("plugin_admin_save", OJson{{"form",
                                                 {{"slug", name},
                                                  {"name", "Kayıp eklenti"},
                                                  {"publisher_kind", "third_party"},
                                                  {"publisher_name", "Atölye"},
                                                  {"status", "draft"}}}});
       },
       [&] { return rows("plugins", OJson{{"slug", name}}); },
       true,
       "/rest/v1/plugins"},
  };

  struct Loss {
    netproxy::FaultKind kind;
    int times;
    bool read_lost = false;  // the read that would settle it lost too
  };
  int run = 0;
  for (const Write& w : writes) {
    for (Loss loss : {Loss{netproxy::FaultKind::reset_after, 1}, Loss{netproxy::FaultKind::reset_after, 2},
                      Loss{netproxy::FaultKind::gateway_after, 1}, Loss{netproxy::FaultKind::reset_after, 2, true}}) {
      if (loss.read_lost && w.read.empty()) continue;
      SCOPED_TRACE(fmt::format("{}, {} {} time(s){}", w.name, netproxy::fault_kind_name(loss.kind), loss.times,
                               loss.read_lost ? ", the settling read too" : ""));
      w.prepare(++run);
      if (HasFatalFailure()) return;
      const std::size_t before = w.made();
      proxy.add_fault({loss.kind, w.path, "POST", loss.times});
      if (loss.read_lost) lose_settling_read(proxy, w);
      auto first = w.send();
      proxy.clear_faults();
      EXPECT_EQ(w.made(), before + 1);
      if (loss.times == 1 || (w.reads_back && !loss.read_lost)) {
        EXPECT_TRUE(first.ok) << first.text;
      } else {
        EXPECT_FALSE(first.ok);
        EXPECT_NE(first.text.find(kUnknown), std::string::npos) << first.text;
        auto again = w.send();
        EXPECT_TRUE(again.ok) << again.text;
        EXPECT_EQ(w.made(), before + 1);
      }
      // An invitation's code is told once, in its answer: an invitation
      // found after its answer was lost comes without it, and says so.
      if (w.name == "brand invitation" && first.ok) {
        ASSERT_TRUE(first.value.is_object()) << first.text;
        EXPECT_TRUE(first.value["token"].is_null());
        EXPECT_NE(first.value.value("notice", "").find("davet kodu alınamadı"), std::string::npos) << first.value;
      }
    }
  }
}

// A lost answer settled against a service that answers 100 rows at a time,
// the parent already holding 130: the row the lost send made lies beyond
// the first answer (a new collection is ordered last), and is found there
// rather than taken for missing and made again.
TEST_F(LostAnswers, AWriteWhoseAnswerWasLostIsFoundBeyondTheFirstAnswerOfTheService) {
  ThroughProxy net;
  const std::string nordvik = brand("nordvik");
  const std::string product = select("products", OJson{{"brand_id", nordvik}}).at(0)["id"];
  OJson collections = OJson::array(), groups = OJson::array(), showcase = OJson::array();
  for (int n = 0; n < 130; ++n) {
    collections.push_back(OJson{{"brand_id", nordvik}, {"name", fmt::format("Dolu {:03}", n)}, {"sort_order", n}});
    groups.push_back(OJson{{"product_id", product}, {"name", fmt::format("Dolu grup {:03}", n)}, {"sort_order", n}});
    showcase.push_back(OJson{{"title", fmt::format("Dolu vitrin {:03}", n)}, {"sort_order", n}});
  }
  seed("collections", collections);
  seed("product_option_groups", groups);
  seed("plugin_collections", showcase);
  server_->set_max_rows(100);
  as("admin@tarn.local");

  std::string name;
  struct Case {
    const char* what;
    const char* path;
    std::function<CmdReply()> send;
    std::function<std::size_t()> made;
  };
  const std::vector<Case> cases = {
      {"product collection", "/rest/v1/collections",
       [&] { return call("admin_create_collection", OJson{{"brand", "nordvik"}, {"name", name}}); },
       [&] { return rows("collections", OJson{{"brand_id", nordvik}, {"name", name}}); }},
      {"option group", "/rest/v1/product_option_groups",
       [&] { return call("admin_option_group_add", OJson{{"productId", product}, {"name", name}, {"required", false}}); },
       [&] { return rows("product_option_groups", OJson{{"product_id", product}, {"name", name}}); }},
      {"showcase collection", "/rest/v1/plugin_collections",
       [&] { return call("plugin_admin_collection_save", OJson{{"form", OJson{{"title", name}}}}); },
       [&] { return rows("plugin_collections", OJson{{"title", name}}); }},
  };
  int run = 0;
  for (const auto& c : cases)
    for (int lost : {1, 2}) {
      SCOPED_TRACE(fmt::format("{}, lost {} time(s)", c.what, lost));
      name = fmt::format("Kayıp {}", ++run);
      net.proxy.add_fault({netproxy::FaultKind::reset_after, c.path, "POST", lost});
      auto sent = c.send();
      net.proxy.clear_faults();
      EXPECT_TRUE(sent.ok) << sent.text;
      EXPECT_EQ(c.made(), 1u);
    }
}

// Usage events whose sending lost its answer after the server took them
// (reset once, reset at two flushes in a row, a gateway's 502 in the
// server's place). The next flush sends the same batch again: the service
// keeps what every send brings, so the lost batch is counted once for each
// send that reached it (its design); none of its records is lost, and a
// record written while the lost send was on its way goes once, in a later
// batch.
TEST_F(LostAnswers, UsageEventsWhoseAnswerWasLostAreSentAgainAndNoneIsLost) {
  ThroughProxy net;
  const std::string who = "olay@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  const std::string path = "/functions/v1/log-event";
  auto stored = [&] { return stored_event_skus(who); };
  auto sends_seen = [&] { return event_sends_seen(net); };
  struct Loss {
    netproxy::FaultKind kind;
    int flushes;  // flushes in a row whose answer is lost
  };
  std::multiset<std::string> expected;
  int run = 0;
  for (Loss loss : {Loss{netproxy::FaultKind::reset_after, 1}, Loss{netproxy::FaultKind::reset_after, 2},
                    Loss{netproxy::FaultKind::gateway_after, 1}}) {
    SCOPED_TRACE(fmt::format("{} at {} flush(es)", netproxy::fault_kind_name(loss.kind), loss.flushes));
    ++run;
    const std::string a = fmt::format("A{}", run), b = fmt::format("B{}", run), late = fmt::format("C{}", run);
    append_event_record(a, "preview", std::nullopt, std::nullopt);
    append_event_record(b, "download", std::nullopt, std::nullopt);
    for (int lost = 0; lost < loss.flushes; ++lost) {
      // The first lost send is held on the way while one more event is recorded.
      if (lost == 0) net.proxy.add_fault({netproxy::FaultKind::latency, path, "POST", 1, 300});
      net.proxy.add_fault({loss.kind, path, "POST", 1});
      const int before = sends_seen();
      auto flush = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
      if (lost == 0) {
        for (int i = 0; i < 2000 && sends_seen() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        append_event_record(late, "preview", std::nullopt, std::nullopt);
      }
      EXPECT_FALSE(flush.get());
      net.proxy.clear_faults();
      // The service took the batch each time; its answer never came.
      expected.insert({a, b});
      EXPECT_EQ(stored(), expected);
    }
    // Sent again whole, then the record written meanwhile in a batch of its own.
    ASSERT_TRUE(flush_pending_events(config_, token));
    expected.insert({a, b, late});
    EXPECT_EQ(stored(), expected);
    EXPECT_FALSE(fs::exists(pending_events_path()));
  }

  // The program stopped after an accepted batch was removed from the outbox
  // and before the batch kept beside it was: the kept batch takes none of
  // the records written later (they go once, in a batch of their own).
  fs::path kept_batch = pending_events_path();
  kept_batch.replace_extension(".batch");
  append_event_record("D", "preview", std::nullopt, std::nullopt);
  net.proxy.add_fault({netproxy::FaultKind::reset_after, path, "POST", 1});
  EXPECT_FALSE(flush_pending_events(config_, token));
  net.proxy.clear_faults();
  const std::string kept = read_text(kept_batch);
  ASSERT_FALSE(kept.empty());
  ASSERT_TRUE(flush_pending_events(config_, token));
  write_text(kept_batch, kept);
  append_event_record("E", "preview", std::nullopt, std::nullopt);
  ASSERT_TRUE(flush_pending_events(config_, token));
  expected.insert({"D", "D", "E"});  // D's first send reached the service too
  EXPECT_EQ(stored(), expected);
}

}  // namespace

namespace {

// Two copies of the program on one data folder flush at the same moment
// (each has its own process, so nothing within one copy orders them), while
// a record is written during their sends: every record reaches the server
// once, none twice and none lost.
TEST_F(LostAnswers, UsageEventsFlushedByTwoCopiesAtOnceAreCountedOnce) {
  ThroughProxy net;
  const std::string who = "ikikopya@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  const std::string path = "/functions/v1/log-event";
  auto sends_seen = [&] { return event_sends_seen(net); };
  std::multiset<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    expected.insert(fmt::format("A{}", i));
    append_event_record(fmt::format("A{}", i), "preview", std::nullopt, std::nullopt);
  }
  // Each send is held on its way, so that the two copies' sends overlap;
  // the one sent first is answered first.
  net.proxy.add_fault({netproxy::FaultKind::latency, path, "POST", 1, 1000});
  net.proxy.add_fault({netproxy::FaultKind::latency, path, "POST", 1, 2500});
  const auto run = run_as_two_copies([&](const std::string& copy) {
    if (copy == "other") return flush_pending_events(config_, token) ? 0 : 1;
    auto flush = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
    // Records written while both sends are on their way (or once this
    // copy's flush is over, when it sent nothing), more of them than the
    // copies send.
    for (int i = 0; i < 4000 && sends_seen() < 2 &&
                    flush.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 10; ++i) append_event_record(fmt::format("C{}", i), "preview", std::nullopt, std::nullopt);
    return flush.get() ? 0 : 1;
  });
  EXPECT_TRUE(run.other_ended);
  EXPECT_EQ(run.failures_here + run.failures_other, 0);
  net.proxy.clear_faults();
  ASSERT_TRUE(flush_pending_events(config_, token));
  for (int i = 0; i < 10; ++i) expected.insert(fmt::format("C{}", i));
  EXPECT_EQ(stored_event_skus(who), expected);
  EXPECT_FALSE(fs::exists(pending_events_path()));

  // The outbox replaced while a send was on its way (by hand, or by a copy
  // on a file system without locks that sent and removed those records):
  // the accepted batch cuts nothing of the records found there now.
  append_event_record("D", "preview", std::nullopt, std::nullopt);
  net.proxy.add_fault({netproxy::FaultKind::latency, path, "POST", 1, 300});
  const int before = sends_seen();
  auto flush = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  for (int i = 0; i < 4000 && sends_seen() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove(pending_events_path());
  for (const char* sku : {"E0", "E1", "E2"}) append_event_record(sku, "preview", std::nullopt, std::nullopt);
  EXPECT_TRUE(flush.get());
  net.proxy.clear_faults();
  ASSERT_TRUE(flush_pending_events(config_, token));
  expected.insert({"D", "E0", "E1", "E2"});
  EXPECT_EQ(stored_event_skus(who), expected);
}

}  // namespace

namespace {

// Another copy of the program records events while this one's flushes take
// what they sent from the outbox: none of its records is lost, none is
// counted twice.
TEST_F(LostAnswers, UsageEventsRecordedByAnotherCopyDuringFlushesAreKept) {
  const std::string who = "yazan@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  constexpr int kRecords = 400;
  append_event_record("first", "preview", std::nullopt, std::nullopt);
  const auto run = run_as_two_copies([&](const std::string& copy) {
    if (copy == "other") {
      for (int i = 0; i < kRecords; ++i) {
        append_event_record(fmt::format("R{}", i), "preview", std::nullopt, std::nullopt);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      return 0;
    }
    int failures = 0;
    for (int i = 0; i < 200; ++i)
      if (!flush_pending_events(config_, token)) ++failures;
    return failures;
  });
  EXPECT_TRUE(run.other_ended);
  EXPECT_EQ(run.failures_here + run.failures_other, 0);
  ASSERT_TRUE(flush_pending_events(config_, token));
  std::multiset<std::string> expected{"first"};
  for (int i = 0; i < kRecords; ++i) expected.insert(fmt::format("R{}", i));
  const std::multiset<std::string> stored = stored_event_skus(who);
  EXPECT_EQ(stored.size(), expected.size());
  EXPECT_EQ(stored, expected);
}

}  // namespace

namespace {

// A link in the outbox's place is not followed: what it points at is not
// sent, at any flush, and stays as it was.
TEST_F(LostAnswers, UsageEventsOutboxThatIsALinkIsNotFollowed) {
  const std::string who = "bag@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  const fs::path elsewhere = home() / "elsewhere.jsonl";
  const std::string text = R"({"action":"preview","sku":"L1"})"
                           "\n"
                           R"({"action":"preview","sku":"L2"})"
                           "\n";
  write_text(elsewhere, text);
  fs::remove(pending_events_path());
  fs::create_symlink(elsewhere, pending_events_path());
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(flush_pending_events(config_, token));
  EXPECT_TRUE(select("usage_events", OJson{{"profile_id", profile(who)}}).empty());
  EXPECT_EQ(read_text(elsewhere), text);
}

}  // namespace

namespace {

// One record as the program writes it, for an outbox made by hand.
std::string event_line(const std::string& sku) {
  return fmt::format(R"({{"action":"preview","app_version":"0.1.0","created_at":"2026-12-17T09:00:00Z",)"
                     R"("error_code":null,"max_version":null,"sku":"{}"}})"
                     "\n",
                     sku);
}

void append_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << bytes;
}

// A record being appended when a flush reads the outbox (written in part by
// a writer the lock does not hold back, or up to its line feed): the flush
// sends the whole records before it and leaves that one in the outbox as it
// is, and it is sent, once, when it is whole.
TEST_F(LostAnswers, UsageEventRecordStillBeingWrittenIsLeftWholeAndSentOnce) {
  const std::string who = "yarim@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  std::multiset<std::string> expected;
  auto stored = [&] { return stored_event_skus(who); };
  struct Cut {
    std::string name;
    std::size_t keep_from_end;  // bytes of the record not yet written
  };
  int run = 0;
  for (const Cut& cut : {Cut{"within the record", 20}, Cut{"before its line feed", 1}}) {
    SCOPED_TRACE(cut.name);
    ++run;
    const std::string a = fmt::format("A{}", run), b = fmt::format("B{}", run), c = fmt::format("C{}", run);
    append_event_record(a, "preview", std::nullopt, std::nullopt);
    append_event_record(b, "preview", std::nullopt, std::nullopt);
    const std::string record = event_line(c);
    const std::string written = record.substr(0, record.size() - cut.keep_from_end);
    append_bytes(pending_events_path(), written);
    ASSERT_TRUE(flush_pending_events(config_, token));
    expected.insert({a, b});
    EXPECT_EQ(stored(), expected);
    ASSERT_TRUE(fs::exists(pending_events_path()));
    EXPECT_EQ(read_text(pending_events_path()), written);
    append_bytes(pending_events_path(), record.substr(written.size()));
    ASSERT_TRUE(flush_pending_events(config_, token));
    expected.insert(c);
    EXPECT_EQ(stored(), expected);
    EXPECT_FALSE(fs::exists(pending_events_path()));
  }
}

// An outbox that grew long (days offline), or holds lines that are no
// records, drains: each send takes whole records within a bound, under a
// key of its own, and every record reaches the server once. A batch kept by
// an earlier version, which took the whole outbox, still goes whole under
// its key.
TEST_F(LostAnswers, UsageEventsOfALongOutboxDrainInBoundedBatches) {
  const std::string who = "uzun@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  // The most a send takes (256 KiB), well within its time limit.
  constexpr std::size_t kBound = 256 * 1024;
  const std::string long_sku(240, 'x');
  std::map<std::string, std::size_t> line_size;  // sku -> bytes of its line
  auto records = [&](const std::string& prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      const std::string sku = fmt::format("{}{}-{}", prefix, i, long_sku);
      const std::string line = event_line(sku);
      line_size[sku] = line.size();
      text += line;
    }
    return text;
  };
  struct Outbox {
    std::string name;
    std::string prefix;
    std::function<std::string()> text;
    int records;
    int least_batches;
  };
  const std::vector<Outbox> outboxes = {
      {"a long outbox", "L", [&] { return records("L", 3000); }, 3000, 4},
      {"a first line longer than a batch", "G",
       [&] { return std::string(kBound + 1000, 'g') + "\n" + records("G", 5); }, 5, 1},
      {"a line that is not UTF-8", "U",
       [&] { return records("U", 2) + "{\"sku\":\"\xff\xfe\"}\n" + records("UV", 2); }, 4, 1},
  };
  for (const Outbox& o : outboxes) {
    SCOPED_TRACE(o.name);
    const int sends_before = requests("POST /functions/v1/log-event");
    write_text(pending_events_path(), o.text());
    for (int i = 0; i < 40 && fs::exists(pending_events_path()); ++i) ASSERT_TRUE(flush_pending_events(config_, token));
    EXPECT_FALSE(fs::exists(pending_events_path()));
    std::multiset<std::string> stored, expected;
    for (const auto& row : select("usage_events", OJson{{"profile_id", profile(who)}})) {
      const std::string sku = row["sku"];
      if (sku.starts_with(o.prefix)) stored.insert(sku);
    }
    for (const auto& [sku, size] : line_size)
      if (sku.starts_with(o.prefix)) expected.insert(sku);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(o.records));
    EXPECT_EQ(stored, expected);
    // Each send takes whole records within the bound: as many sends as that needs.
    std::size_t bytes = 0;
    for (const auto& [sku, size] : line_size)
      if (sku.starts_with(o.prefix)) bytes += size;
    const int sends = requests("POST /functions/v1/log-event") - sends_before;
    EXPECT_GE(sends, std::max<int>(o.least_batches, static_cast<int>((bytes + kBound - 1) / kBound)));
  }

  // A batch kept by an earlier version, beyond the bound.
  const std::string text = records("K", 1200);
  ASSERT_GT(text.size(), kBound);
  write_text(pending_events_path(), text);
  fs::path kept = pending_events_path();
  kept.replace_extension(".batch");
  const std::string key = "5b0f3c1e-8d2a-4c6b-9e7f-1a2b3c4d5e6f";
  write_text(kept, fmt::format("{}\t{}\t{}\n", key, text.size(), short_digest_hex(text)));
  const int sends_before = requests("POST /functions/v1/log-event");
  ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_FALSE(fs::exists(pending_events_path()));
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(requests("POST /functions/v1/log-event") - sends_before, 1);  // whole, in one send
  std::size_t whole = 0;
  for (const auto& row : select("usage_events", OJson{{"profile_id", profile(who)}}))
    if (row["sku"].get<std::string>().starts_with("K")) ++whole;
  EXPECT_EQ(whole, 1200u);

  // One kept by an earlier version that read a record while it was being
  // written: the batch ends within it, so that record was not among those
  // it took; it stays whole in the outbox and goes in a batch of its own.
  const std::string head = event_line("M0"), cut = event_line("M1");
  write_text(pending_events_path(), head + cut);
  const std::string sent = head + cut.substr(0, cut.size() / 2);
  const std::string old_key = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
  write_text(kept, fmt::format("{}\t{}\t{}\n", old_key, sent.size(), short_digest_hex(sent)));
  for (int i = 0; i < 3 && fs::exists(pending_events_path()); ++i) ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_FALSE(fs::exists(pending_events_path()));
  std::multiset<std::string> mid;
  for (const auto& row : select("usage_events", OJson{{"profile_id", profile(who)}}))
    if (row["sku"].get<std::string>().starts_with("M")) mid.insert(row["sku"]);
  EXPECT_EQ(mid, (std::multiset<std::string>{"M0", "M1"}));
}

// The start sends the outbox before it answers: on a slow line (each answer
// seconds late) a long outbox holds it up for no more than one batch, as a
// flush took one send before, instead of one wait for each batch; the rest
// goes at later flushes, every record once.
TEST_F(LostAnswers, UsageEventsOfALongOutboxOnASlowLineHoldAFlushForOneBatch) {
  ThroughProxy net;
  const std::string who = "yavas@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  const std::string path = "/functions/v1/log-event";
  auto sends_seen = [&] { return event_sends_seen(net); };
  // About three batches' worth.
  std::string text;
  const std::string long_sku(240, 'y');
  for (int i = 0; i < 2500; ++i) text += event_line(fmt::format("Y{}-{}", i, long_sku));
  ASSERT_GT(text.size(), 2u * 256 * 1024);
  write_text(pending_events_path(), text);
  net.proxy.add_fault({netproxy::FaultKind::latency, path, "POST", 10, 4000});
  ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_EQ(sends_seen(), 1);
  EXPECT_TRUE(fs::exists(pending_events_path()));
  net.proxy.clear_faults();
  for (int i = 0; i < 10 && fs::exists(pending_events_path()); ++i) ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_FALSE(fs::exists(pending_events_path()));
  const std::multiset<std::string> stored = stored_event_skus(who);
  std::multiset<std::string> expected;
  for (int i = 0; i < 2500; ++i) expected.insert(fmt::format("Y{}-{}", i, long_sku));
  EXPECT_EQ(stored, expected);
}

// Something other than a regular file in the outbox's place (a FIFO, a
// folder) is left as it is, never waited on, and the records that cannot be
// written are said in the log once for each fault, not once for each
// record; records are written again once the outbox can take them.
TEST_F(LostAnswers, UsageEventOutboxThatIsNoFileIsLeftAndSaidOnce) {
  const std::string who = "fifo@example.test";
  accept_legal(user_id(who));
  as(who);
  const std::string token = state().session.get()->access_token;
  const fs::path outbox = pending_events_path();
  const fs::path log = logs_dir() / ("app-" + utc_date(utc_now()) + ".log");
  auto said = [&](std::string_view what) {
    const std::string text = fs::exists(log) ? read_text(log) : std::string();
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  constexpr std::string_view kFault = "kullanım olayları kaydedilemiyor";
  fs::remove(outbox);
  ASSERT_EQ(::mkfifo(outbox.c_str(), 0600), 0);
  for (int i = 0; i < 3; ++i) append_event_record(fmt::format("F{}", i), "preview", std::nullopt, std::nullopt);
  auto flush = std::async(std::launch::async, [&] { return flush_pending_events(config_, token); });
  ASSERT_EQ(flush.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(flush.get());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(outbox)));
  EXPECT_EQ(said(kFault), 1u);
  EXPECT_NE(read_text(log).find("FIFO"), std::string::npos);

  // Another fault is said again, once.
  fs::remove(outbox);
  fs::create_directory(outbox);
  for (int i = 0; i < 3; ++i) append_event_record(fmt::format("D{}", i), "preview", std::nullopt, std::nullopt);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(outbox)));
  EXPECT_EQ(said(kFault), 2u);

  // Gone: the records are written and sent again, and a fault that comes
  // back is said again.
  fs::remove(outbox);
  append_event_record("W", "preview", std::nullopt, std::nullopt);
  ASSERT_TRUE(flush_pending_events(config_, token));
  EXPECT_EQ(stored_event_skus(who), std::multiset<std::string>{"W"});
  ASSERT_EQ(::mkfifo(outbox.c_str(), 0600), 0);
  append_event_record("F9", "preview", std::nullopt, std::nullopt);
  EXPECT_EQ(said(kFault), 3u);
}

}  // namespace
