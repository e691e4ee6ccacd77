// The service's interface as the reference server holds it: a procedure is
// found by its name and its argument names, a write names only columns the
// table has, and a create sent twice makes two rows: nothing here knows a
// key, a header or an id that would make it the same write.
#include <set>

#include "support.hpp"

using lbtest::json;

namespace {

// Part size four makes the ten-byte upload opened further down a multipart one, which is what
// gives it an uploadId to count.
struct InterfaceTest : ::testing::Test {
  lbtest::Backend b{options()};
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  static localbackend::Options options() {
    localbackend::Options o;
    o.part_size = 4;
    return o;
  }
  lbtest::Reply rpc(const std::string& name, const json& args, const std::string& token) {
    return b.post("/rest/v1/rpc/" + name, args, token);
  }
  // Counts the whole table through the test route, so tests can compare the number before and
  // after a call.
  size_t rows(const std::string& table) { return b.post("/__test/select", json{{"table", table}}).body.size(); }
  // Takes the first match, so a profile with this address must already exist; the catalogue is
  // built before a test body runs.
  std::string profile_id(const std::string& email) {
    return b.post("/__test/select", json{{"table", "profiles"}, {"match", {{"email", email}}}}).body[0]["id"];
  }
};

TEST_F(InterfaceTest, AProcedureIsFoundByItsArgumentNamesOnly) {
  // Merely a well-formed id. The lookup fails on argument names before a row is sought, so nothing
  // has to exist under it.
  const std::string item = "00000000-0000-4000-8000-000000000001";
  // message lists the sent argument names in alphabetical order, whatever order the body has; hint
  // lists those the procedure takes. hint is json so that it can be null, as for a procedure whose
  // name is unknown. For a GET the arguments are part of path and body stays unused.
  struct Case {
    const char* name;
    std::string method, path;
    json body;
    std::string message;
    json hint;
  } cases[] = {
      {"an argument the procedure lacks", "POST", "create_price_requests",
       json{{"p_project_id", item}, {"p_item_ids", {item}}, {"p_message", nullptr}, {"p_request_key", item}},
       "Could not find the function public.create_price_requests(p_item_ids, p_message, p_project_id, p_request_key) "
       "in the schema cache",
       "Perhaps you meant to call the function public.create_price_requests(p_item_ids, p_message, p_project_id)"},
      {"a required argument missing", "POST", "create_invite", json{{"p_brand", c.alpha}},
       "Could not find the function public.create_invite(p_brand) in the schema cache",
       "Perhaps you meant to call the function public.create_invite(p_brand, p_email)"},
      {"arguments to a procedure that takes none", "POST", "my_memberships", json{{"p_brand", c.alpha}},
       "Could not find the function public.my_memberships(p_brand) in the schema cache",
       "Perhaps you meant to call the function public.my_memberships"},
      {"no arguments to one that takes some", "POST", "accept_invite", json::object(),
       "Could not find the function public.accept_invite without parameters in the schema cache",
       "Perhaps you meant to call the function public.accept_invite(p_token)"},
      {"an unknown procedure", "POST", "no_such_procedure", json{{"p_a", 1}},
       "Could not find the function public.no_such_procedure(p_a) in the schema cache", nullptr},
      {"a read with a query parameter the procedure lacks", "GET", "brand_members?p_brand=" + c.alpha + "&p_limit=5",
       nullptr, "Could not find the function public.brand_members(p_brand, p_limit) in the schema cache",
       "Perhaps you meant to call the function public.brand_members(p_brand)"},
  };
  // Taken before the loop so that the equal counts after it prove that no refused call reached a
  // procedure's body and wrote a row.
  const size_t invites = rows("brand_invites"), requests = rows("price_requests");
  for (const auto& cs : cases) {
    auto r = cs.method == "GET" ? b.get("/rest/v1/rpc/" + cs.path, c.admin) : rpc(cs.path, cs.body, c.admin);
    EXPECT_EQ(r.status, 404) << cs.name << ": " << r.raw;
    EXPECT_EQ(r.body["code"], "PGRST202") << cs.name;
    EXPECT_EQ(r.body["message"], cs.message) << cs.name;
    EXPECT_EQ(r.body["hint"], cs.hint) << cs.name;
    // contains has to come first: operator[] on a missing key would add a null, and the is_null
    // check alone would then pass.
    EXPECT_TRUE(r.body.contains("details") && r.body["details"].is_null()) << cs.name;
  }
  EXPECT_EQ(rows("brand_invites"), invites);
  EXPECT_EQ(rows("price_requests"), requests);
  // An argument with a default may be left out; the call reaches the body.
  auto revoke = rpc("decide_membership", json{{"p_decision", "revoke"}, {"p_membership", item}}, c.admin);
  // Not 404 is all that is asked here. The id names no membership, so the procedure may well
  // refuse, but it must have been found without its optional argument.
  EXPECT_NE(revoke.status, 404) << revoke.raw;
  EXPECT_EQ(rpc("brand_members", json{{"p_brand", c.alpha}}, c.admin).status, 200);
}

TEST_F(InterfaceTest, AColumnATableLacksIsRefusedInEveryWrite) {
  // Every case names one column the table lacks. In the second the body is correct and just the
  // columns parameter names the extra one, so the parameter has to be checked as well as the body.
  struct Case {
    const char* name;
    std::string method, path, body;
  } cases[] = {
      {"insert", "POST", "/rest/v1/collections", R"({"brand_id":")" + c.alpha + R"(","name":"Yaz","request_key":"k"})"},
      {"insert with columns", "POST", "/rest/v1/collections?columns=brand_id,name,request_key",
       R"({"brand_id":")" + c.alpha + R"(","name":"Yaz"})"},
      {"upsert", "POST", "/rest/v1/collections?on_conflict=id",
       R"({"id":"00000000-0000-4000-8000-000000000009","brand_id":")" + c.alpha + R"(","name":"Yaz","batch_key":"k"})"},
      {"patch", "PATCH", "/rest/v1/products?sku=eq.AL-1", R"({"name":"Yeni","client_key":"k"})"},
  };
  const size_t collections = rows("collections");
  for (const auto& cs : cases) {
    httplib::Headers prefer;
    // The preference makes that case an upsert that skips duplicates; the other cases go without
    // it, as plain writes.
    if (std::string(cs.name) == "upsert") prefer = {{"Prefer", "resolution=ignore-duplicates"}};
    auto r = b.call(cs.method, cs.path, c.admin, cs.body, prefer);
    EXPECT_EQ(r.status, 400) << cs.name << ": " << r.raw;
    // PGRST204 is the code for an unknown column, as PGRST202 above is the one for an unknown
    // procedure.
    EXPECT_EQ(r.body["code"], "PGRST204") << cs.name;
  }
  EXPECT_EQ(rows("collections"), collections);
  // The patch mixed a valid new name with the unknown column. The old name must still stand: a
  // write is refused whole, not stripped of the column it cannot place.
  EXPECT_EQ(b.get("/rest/v1/products?sku=eq.AL-1&select=name", c.admin).body[0]["name"], "Ürün AL-1");
  // An upsert on columns without a unique key names no conflict target.
  auto upsert = b.call("POST", "/rest/v1/collections?on_conflict=name", c.admin,
                       R"({"brand_id":")" + c.alpha + R"(","name":"Yaz"})", {{"Prefer", "resolution=ignore-duplicates"}});
  // The columns all exist here, so the refusal has another cause and another code: 42P10 is
  // PostgreSQL's error for a conflict target that no unique constraint matches.
  EXPECT_EQ(upsert.status, 400) << upsert.raw;
  EXPECT_EQ(upsert.body["code"], "42P10");
}

// Each create sent twice as it was (a second send after a lost answer, with
// whatever key or header the first carried) makes a second row.
TEST_F(InterfaceTest, ACreateSentTwiceMakesTwo) {
  const std::string me = profile_id("deniz@example.test");
  const std::string project = "00000000-0000-4000-8000-0000000000a1", item = "00000000-0000-4000-8000-0000000000a2";
  // The project is seeded before its item, which refers to it, and belongs to the profile looked
  // up above, for which the price requests are then made.
  b.seed("user_projects", json{{"id", project}, {"profile_id", me}, {"name", "Ev"}});
  b.seed("project_items", json{{"id", item}, {"project_id", project}, {"product_id", c.alpha_product}, {"quantity", 2}});
  const std::string key = "6f1c2a9e-3b7d-4e58-9a0c-1d2e3f405162";
  // Sent with the last two cases. Both sends carry the same key, and the server must still treat
  // them as separate writes.
  const httplib::Headers keyed{{"Idempotency-Key", key}};
  // Takes the id of the first value in the product's first option group. The variant case needs a
  // value that belongs to this product.
  const std::string value =
      b.get("/rest/v1/product_option_groups?product_id=eq." + c.alpha_product + "&select=product_option_values(id)",
            c.admin).body[0]["product_option_values"][0]["id"];
  // Opened uploads are counted by their ids instead of by table rows. As a set it drops repeats,
  // so a server that returned the same upload twice would raise the count by one and fail the
  // test.
  std::set<std::string> uploads;
  // send performs one create and made counts its results. The lambdas capture the locals above by
  // reference, so these must stay in scope until the loop has ended.
  struct Case {
    const char* name;
    std::function<lbtest::Reply()> send;
    std::function<size_t()> made;
  } cases[] = {
      {"price request",
       [&] {
         // The same item is requested twice with the same message; an open request for it does not
         // stop the second.
         return rpc("create_price_requests",
                    json{{"p_project_id", project}, {"p_item_ids", {item}}, {"p_message", "Fiyat?"}}, c.designer);
       },
       [&] { return rows("price_requests"); }},
      {"invitation",
       [&] { return rpc("create_invite", json{{"p_brand", c.alpha}, {"p_email", "yeni@example.test"}}, c.admin); },
       [&] { return rows("brand_invites"); }},
      {"legal acceptance",
       [&] {
         // Accepting the same document versions again is recorded again, not folded into the first
         // acceptance.
         return rpc("accept_current_legal_documents",
                    json{{"p_kvkk_version", "2026-09-21"}, {"p_privacy_version", "2026-09-21"}}, c.designer);
       },
       [&] { return rows("legal_acceptances"); }},
      {"variant",
       [&] {
         // Name and option value are the same in both sends, so neither of them acts as a unique
         // key for variants.
         return rpc("create_product_variant",
                    json{{"p_model_path", nullptr}, {"p_name", "Keten 2"}, {"p_product_id", c.alpha_product},
                         {"p_texture_path", nullptr}, {"p_value_ids", {value}}},
                    c.admin);
       },
       [&] { return rows("product_variants"); }},
      {"health report",
       [&] {
         return rpc("record_product_max_health",
                    json{{"p_checks", json::array()}, {"p_max_version", "2025"}, {"p_model_version", "1"},
                         {"p_product_id", c.alpha_product}, {"p_renderer", "corona"}, {"p_score", 100},
                         {"p_status", "healthy"}},
                    c.admin);
       },
       [&] { return rows("product_health_checks"); }},
      {"usage events under a key header",
       [&] {
         // One event per send, so the count rises by two for the pair although key and content are
         // identical.
         return b.post("/functions/v1/log-event", json{{"events", {json{{"action", "sync"}}}}}, c.designer, keyed);
       },
       [&] { return rows("usage_events"); }},
      {"upload opening under a key header",
       [&] {
         auto r = b.post("/functions/v1/create-upload",
                         json{{"action", "init"}, {"bucket", "models"}, {"key", "m/big.max"}, {"size", 10}}, c.admin,
                         keyed);
         // Guarded so that an error reply adds nothing and shows up as a wrong count, instead of
         // throwing on a missing uploadId.
         if (r.body.is_object() && r.body.contains("uploadId")) uploads.insert(r.body["uploadId"].get<std::string>());
         return r;
       },
       [&] { return uploads.size(); }},
  };
  for (const auto& cs : cases) {
    // Counted afresh for each case, since the catalogue may already hold rows of that kind, such
    // as its variant. What matters is the growth by exactly two.
    const size_t before = cs.made();
    for (int i = 0; i < 2; ++i) {
      auto r = cs.send();
      EXPECT_TRUE(r.status >= 200 && r.status < 300) << cs.name << ": " << r.status << " " << r.raw;
    }
    EXPECT_EQ(cs.made(), before + 2) << cs.name;
  }
}

// A ticket's and a message's id are the server's to choose: only
// administrators write that column.
TEST_F(InterfaceTest, OnlyAdministratorsNameASupportRowsId) {
  const std::string me = profile_id("deniz@example.test");
  const std::string chosen = "00000000-0000-4000-8000-0000000000c1";
  const json ticket{{"profile_id", me}, {"category", "model"}, {"subject", "Model açılmıyor"}, {"description", "Ayrıntı"}};
  // Differs from ticket in the id alone, and ticket is accepted below, so the refusal can come
  // from nothing but that column.
  json with_id = ticket;
  with_id["id"] = chosen;
  const httplib::Headers once{{"Prefer", "resolution=ignore-duplicates,return=representation"}};
  // Tried as a plain insert and as an upsert on id, since skipping duplicates must not open a way
  // round the column rule.
  for (const auto& [path, headers] : {std::pair<std::string, httplib::Headers>{"/rest/v1/support_tickets", {}},
                                      {"/rest/v1/support_tickets?on_conflict=id", once}}) {
    auto refused = b.post(path, with_id, c.designer, headers);
    EXPECT_EQ(refused.status, 403) << path << ": " << refused.raw;
    // 42501 is PostgreSQL's code for insufficient privilege.
    EXPECT_EQ(refused.body["code"], "42501") << path;
  }
  EXPECT_EQ(rows("support_tickets"), 0u);
  auto made = b.post("/rest/v1/support_tickets", ticket, c.designer, {{"Prefer", "return=representation"}});
  ASSERT_EQ(made.status, 201) << made.raw;
  // The server chose this id. The messages below need it, as they must refer to a ticket that
  // exists.
  const std::string id = made.body[0]["id"];
  const json message{{"ticket_id", id}, {"sender_profile_id", me}, {"body", "Ek bilgi"}};
  json message_with_id = message;
  message_with_id["id"] = chosen;
  // Ticket and sender are valid, and the same message without an id is accepted below, so again
  // just the id is refused.
  auto refused = b.post("/rest/v1/support_ticket_messages", message_with_id, c.designer);
  EXPECT_EQ(refused.status, 403) << refused.raw;
  EXPECT_EQ(refused.body["code"], "42501");
  EXPECT_EQ(b.post("/rest/v1/support_ticket_messages", message, c.designer).status, 201);
  // The same body that the designer was refused succeeds for the administrator, which also shows
  // that the earlier attempts had not used up the chosen id.
  EXPECT_EQ(b.post("/rest/v1/support_tickets", with_id, c.admin).status, 201);
}

}  // namespace
