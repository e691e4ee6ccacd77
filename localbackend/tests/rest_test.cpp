/*
 * Checks the table routes under /rest/v1/ by sending HTTP requests as designer, administrator or
 * nobody and comparing rows, status codes and headers. The same catalogue of four products in two
 * brands, AL-1 and AL-2 in alpha and BE-1 and BE-2 in beta, lies under the fixture's tests, so
 * expected lists and counts follow from it. Reads cover embedding, filters, paging and counts;
 * writes cover row rules, merging and time stamps. Several tests read again as administrator after
 * a write, since a status alone does not show whether a row changed. The last test stands apart
 * and starts a backend on a data folder it prepares by hand.
 */
#include "support.hpp"

#include <regex>

#include <sqlite3.h>
#include <unistd.h>

using lbtest::json;
using lbtest::urlencode;

namespace {

// Asks for each product with its variants, their value links, its option groups and their values,
// nested two levels deep. The pieces join into one string without blanks, so each must end or
// begin with the comma it needs. It is URL-encoded before use.
const std::string kSyncSelect =
    "*,product_variants(id,product_id,name,model_path,model_version,models,host_models,texture_path,health_status,"
    "is_active,product_variant_values(option_value_id)),product_option_groups(id,product_id,name,required,sort_order,"
    "product_option_values(id,group_id,name,sort_order))";

// Built anew for each test; c is filled through b, so b must be declared first.
struct RestTest : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  // Counts through the test route, without a token. The row rules do not apply there: it gives 4
  // where an anonymous read of products gives none, so it shows the true state of the table.
  int product_count() { return static_cast<int>(b.post("/__test/select", json{{"table", "products"}}).body.size()); }
};

TEST_F(RestTest, MemberReadsHerBrandWithEmbeddedRowsAndNothingElse) {
  auto r = b.get("/rest/v1/products?brand_id=eq." + c.alpha + "&select=" + urlencode(kSyncSelect) + "&order=updated_at.asc",
                 c.designer);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body.size(), 2u);
  const json& p = r.body[0];
  // The rows come in order of updated_at, and the checks below rely on AL-1 being the older of the
  // two.
  EXPECT_EQ(p["sku"], "AL-1");
  EXPECT_EQ(p["w_cm"], 120.0);
  EXPECT_EQ(p["materials"], json::array({"meşe"}));
  EXPECT_EQ(p["models"]["corona"]["path"], "m/AL-1_corona.max");
  EXPECT_EQ(p["is_active"], true);
  ASSERT_EQ(p["product_variants"].size(), 1u);
  EXPECT_EQ(p["product_variants"][0]["health_status"], "ok");
  EXPECT_EQ(p["product_variants"][0]["product_variant_values"].size(), 1u);
  ASSERT_EQ(p["product_option_groups"].size(), 1u);
  EXPECT_EQ(p["product_option_groups"][0]["required"], true);
  EXPECT_EQ(p["product_option_groups"][0]["product_option_values"][0]["name"], "Keten");
  // The variant's value links point at the group's value.
  EXPECT_EQ(p["product_variants"][0]["product_variant_values"][0]["option_value_id"],
            p["product_option_groups"][0]["product_option_values"][0]["id"]);

  // Naming a brand she does not belong to is no error; its rows are just not there. The variants
  // of a beta product, asked for directly, are hidden in the same way.
  EXPECT_EQ(b.get("/rest/v1/products?brand_id=eq." + c.beta, c.designer).body, json::array());
  EXPECT_EQ(b.get("/rest/v1/products?select=sku&order=sku.asc", c.designer).body,
            json::parse(R"([{"sku":"AL-1"},{"sku":"AL-2"}])"));
  EXPECT_EQ(b.get("/rest/v1/product_variants?product_id=eq." + c.beta_product, c.designer).body, json::array());
  EXPECT_EQ(b.get("/rest/v1/collections", c.designer).status, 200);
  // Without a user token the rules hide every row.
  auto anonymous = b.get("/rest/v1/products");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, json::array());
  // An administrator sees both brands.
  EXPECT_EQ(b.get("/rest/v1/products?select=sku", c.admin).body.size(), 4u);
}

TEST_F(RestTest, FiltersOrderPagingAndCount) {
  struct Case {
    std::string query;
    std::vector<std::string> skus;
  } cases[] = {
      {"sku=eq.AL-1", {"AL-1"}},
      {"sku=neq.AL-1", {"AL-2", "BE-1", "BE-2"}},
      {"w_cm=gt.80", {"AL-1", "BE-2"}},
      {"w_cm=gte.80", {"AL-1", "AL-2", "BE-2"}},
      {"w_cm=lt.80", {"BE-1"}},
      {"w_cm=lte.80", {"AL-2", "BE-1"}},
      {"sku=in.(AL-2,%22BE-1%22)", {"AL-2", "BE-1"}},
      {"subcategory=is.null&is_active=is.true", {"AL-1", "AL-2", "BE-1", "BE-2"}},
      {"sku=not.in.(AL-1,AL-2)", {"BE-1", "BE-2"}},
      {"sku=like.AL*", {"AL-1", "AL-2"}},
      {"or=(sku.eq.AL-1,w_cm.eq.60)", {"AL-1", "BE-1"}},
      {"order=w_cm.desc", {"AL-1", "BE-2", "AL-2", "BE-1"}},
      {"order=w_cm.asc&limit=2&offset=1", {"AL-2", "BE-2"}},
  };
  for (const auto& cs : cases) {
    // The lists are compared in order, so a query without an order of its own is sorted by SKU.
    // Widths put the products as BE-1 (60), AL-2 (80), BE-2, AL-1 (120); ascending with offset 1
    // and limit 2 that leaves AL-2 and BE-2.
    std::string q = cs.query.find("order=") == std::string::npos ? cs.query + "&order=sku.asc" : cs.query;
    auto r = b.get("/rest/v1/products?select=sku&" + q, c.admin);
    ASSERT_EQ(r.status, 200) << cs.query << ": " << r.raw;
    std::vector<std::string> got;
    for (auto& row : r.body) got.push_back(row["sku"]);
    EXPECT_EQ(got, cs.skus) << cs.query;
  }
  auto counted = b.get("/rest/v1/products?select=sku&limit=1", c.admin, {{"Prefer", "count=exact"}});
  // The limit cuts the rows to the first one, 0-0, but the count still covers all four matches.
  EXPECT_EQ(counted.header("Content-Range"), "0-0/4");
  auto one = b.get("/rest/v1/products?sku=eq.AL-1", c.admin, {{"Accept", "application/vnd.pgrst.object+json"}});
  EXPECT_TRUE(one.body.is_object());
  // The object form needs exactly one row; with four matches the request is refused instead of
  // giving the first.
  EXPECT_EQ(b.get("/rest/v1/products", c.admin, {{"Accept", "application/vnd.pgrst.object+json"}}).status, 406);
}

// Counted pages of one list are slices of its current state: a write made
// between two pages, here or by another connection on the same data folder,
// shows in the next page and its count.
TEST_F(RestTest, CountedPagesFollowWritesMadeBetweenThem) {
  // Returns the range header together with the SKUs, so a stale count and stale rows would both
  // show in one comparison.
  auto page = [&](int offset) {
    auto r = b.get("/rest/v1/products?select=sku&order=sku.asc&limit=2&offset=" + std::to_string(offset), c.admin,
                   {{"Prefer", "count=exact"}});
    std::vector<std::string> skus;
    for (auto& row : r.body) skus.push_back(row["sku"]);
    return std::pair{r.header("Content-Range"), skus};
  };
  EXPECT_EQ(page(0), (std::pair{std::string("0-1/4"), std::vector<std::string>{"AL-1", "AL-2"}}));
  EXPECT_EQ(page(2), (std::pair{std::string("2-3/4"), std::vector<std::string>{"BE-1", "BE-2"}}));
  ASSERT_EQ(b.post("/rest/v1/products", json{{"brand_id", c.alpha}, {"sku", "AL-0"}, {"name", "Yeni"}}, c.admin).status, 201);
  // AL-0 sorts first and moves the others on by one: AL-0, AL-1, AL-2, BE-1, BE-2. Offset 2 now
  // begins at AL-2, and the total is 5.
  EXPECT_EQ(page(2), (std::pair{std::string("2-3/5"), std::vector<std::string>{"AL-2", "BE-1"}}));

  // A second connection writes straight to the database file, so the server is not told of the
  // change through any request.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((b.dir() / "backend.sqlite3").c_str(), &other), SQLITE_OK);
  // The server may hold a lock for a moment; wait up to five seconds for it instead of failing at
  // once.
  sqlite3_busy_timeout(other, 5000);
  EXPECT_EQ(sqlite3_exec(other, "DELETE FROM products WHERE sku = 'AL-2'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Without AL-2 the list is AL-0, AL-1, BE-1, BE-2, so the same offset gives another pair.
  EXPECT_EQ(page(2), (std::pair{std::string("2-3/4"), std::vector<std::string>{"BE-1", "BE-2"}}));
  // An offset at the end of the list has no rows to name, so the range is a star, but the total is
  // still given.
  EXPECT_EQ(page(4).first, "*/4");
}

// A counted read answers with the rows its own filters give, whatever counted
// read of the same shape came before it: each pair differs only in its
// values, and the second read must match the same query read without count.
TEST_F(RestTest, CountedReadsOfSameShapeButOtherValuesAreNotTakenForOneAnother) {
  struct Case {
    std::string first, second;
  } cases[] = {
      // Numbers that differ only past the sixth decimal.
      {"w_cm=gt.79.9999999", "w_cm=gt.80.0000001"},
      {"w_cm=lt.80.0000001", "w_cm=lt.79.9999999"},
      // Texts holding the unit separator: the same characters cut elsewhere.
      {"or=(sku.eq.AL-1%1F3:AL-2,sku.eq.BE-1)", "or=(sku.eq.AL-1,sku.eq.AL-2%1F3:BE-1)"},
  };
  auto skus = [](const lbtest::Reply& r) {
    std::vector<std::string> out;
    for (auto& row : r.body) out.push_back(row["sku"]);
    return out;
  };
  for (const auto& cs : cases) {
    const std::string base = "/rest/v1/products?select=sku&order=sku.asc&";
    // This read comes first so that anything kept from it could wrongly serve the second. Printed
    // with six decimals, 79.9999999 and 80.0000001 both read 80.000000, yet "greater than" gives
    // three rows for the first and two for the second, because AL-2 is exactly 80 wide.
    ASSERT_EQ(b.get(base + cs.first, c.admin, {{"Prefer", "count=exact"}}).status, 200) << cs.first;
    // The read without a count is the yardstick for the counted one, so no expected list has to be
    // written out per case.
    auto plain = b.get(base + cs.second, c.admin);
    auto counted = b.get(base + cs.second, c.admin, {{"Prefer", "count=exact"}});
    ASSERT_EQ(counted.status, 200) << cs.second << ": " << counted.raw;
    EXPECT_EQ(skus(counted), skus(plain)) << cs.first << " then " << cs.second;
    const auto n = skus(plain).size();
    // Ranges count from 0 and include the last row: two rows give "0-1/2". The empty case is kept
    // apart because n is unsigned and n - 1 would wrap round to a huge number.
    EXPECT_EQ(counted.header("Content-Range"), n ? "0-" + std::to_string(n - 1) + "/" + std::to_string(n) : std::string("*/0")) << cs.second;
  }
}

// A limit as large as the request may give, past an offset, is the rest of
// the list, counted or not (with no row cap, as a server may be set up).
TEST_F(RestTest, CountedReadWithTheLargestLimitPastAnOffset) {
  // The limit below is the largest signed 64-bit number, so adding the offset of 1 to it would
  // overflow. The end of the page has to be found without that sum.
  b.server().set_max_rows(0);
  auto r = b.get("/rest/v1/products?select=sku&order=sku.asc&offset=1&limit=9223372036854775807", c.admin,
                 {{"Prefer", "count=exact"}});
  // The reply is partial content because the first of the four rows is skipped.
  ASSERT_EQ(r.status, 206) << r.raw;
  EXPECT_EQ(r.header("Content-Range"), "1-3/4");
  EXPECT_EQ(r.body, json::parse(R"([{"sku":"AL-2"},{"sku":"BE-1"},{"sku":"BE-2"}])"));
}

TEST_F(RestTest, AdministratorWritesWhereTheRulesFilterTheDesignerOut) {
  const std::string path = "/rest/v1/products?id=eq." + c.alpha_product;
  // Updates and deletes the rules filter out reach no row; they are not refused.
  auto filtered = b.patch(path, json{{"name", "Yeni ad"}}, c.designer, {{"Prefer", "return=representation"}});
  // The same filtered update answers 200 with an empty list when the changed rows are asked for
  // and 204 when they are not. Neither tells the caller that a row exists which she may not
  // change.
  EXPECT_EQ(filtered.status, 200);
  EXPECT_EQ(filtered.body, json::array());
  EXPECT_EQ(b.patch(path, json{{"name", "Yeni ad"}}, c.designer).status, 204);
  EXPECT_EQ(b.call("DELETE", path, c.designer).status, 204);
  // An insert the rules forbid is refused.
  auto refused = b.post("/rest/v1/products", json{{"brand_id", c.alpha}, {"sku", "X"}, {"name", "X"}}, c.designer);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["code"], "42501");
  EXPECT_EQ(product_count(), 4);
  EXPECT_EQ(b.get(path + "&select=name", c.admin).body[0]["name"], "Ürün AL-1") << "the filtered update changed nothing";

  const std::string before = b.get(path + "&select=updated_at", c.admin).body[0]["updated_at"];
  auto ok = b.patch(path + "&select=id,name,updated_at", json{{"name", "Yeni ad"}}, c.admin,
                    {{"Prefer", "return=representation"}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body[0]["name"], "Yeni ad");
  // The stamps are texts of one fixed form, so comparing them as strings compares the times.
  EXPECT_GT(ok.body[0]["updated_at"].get<std::string>(), before);
  EXPECT_EQ(b.patch(path, json{{"name", "Sessiz"}}, c.admin).status, 204);

  // Upsert by SKU: one existing row merged, one new row added.
  auto up = b.post("/rest/v1/products?on_conflict=sku",
                   json::array({json{{"brand_id", c.alpha}, {"sku", "AL-1"}, {"name", "Birleşti"}},
                                json{{"brand_id", c.alpha}, {"sku", "AL-3"}, {"name", "Yeni"}}}),
                   c.admin, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  // The reply is 201 although one of the two rows already existed and was merged.
  ASSERT_EQ(up.status, 201) << up.raw;
  EXPECT_EQ(up.body.size(), 2u);
  // The id is unchanged, so the existing row was updated and not replaced by a new one.
  EXPECT_EQ(up.body[0]["id"], c.alpha_product);
  EXPECT_EQ(up.body[0]["name"], "Birleşti");
  EXPECT_EQ(up.body[0]["w_cm"], 120.0);  // columns not sent keep their values
  // Two rows were sent but only AL-3 is new, so four becomes five.
  EXPECT_EQ(product_count(), 5);
  auto del = b.call("DELETE", "/rest/v1/products?sku=eq.AL-3", c.admin, {}, {{"Prefer", "return=representation"}});
  EXPECT_EQ(del.body[0]["sku"], "AL-3");
  EXPECT_EQ(product_count(), 4);
}

TEST_F(RestTest, EveryWriteStampsALaterTimeEvenWithinOneMillisecond) {
  // Writes in a row, as fast as the server takes them: many fall within one
  // millisecond, and each must still move the stamp on.
  const std::string path = "/rest/v1/products?id=eq." + c.alpha_product + "&select=updated_at,is_draft,health_checked_at";
  std::vector<std::string> stamps;
  for (int i = 0; i < 40; ++i) {
    // Each turn sends another version value, so no write repeats the one before it.
    auto r = b.patch(path, json{{"version", std::to_string(i)}}, c.admin, {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.raw;
    stamps.push_back(r.body[0]["updated_at"]);
    EXPECT_EQ(r.body[0]["is_draft"], false);
    EXPECT_EQ(r.body[0]["health_checked_at"], nullptr);
  }
  // Year to milliseconds have a fixed number of digits and the offset is always +00:00. This makes
  // the string comparisons below follow the order in time.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00)");
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_TRUE(std::regex_match(stamps[i], form)) << stamps[i];
    // The first stamp has no earlier one to be compared with.
    if (i > 0) {
      // Strictly less: two writes with an equal stamp would fail here, even when they fall within
      // the same millisecond.
      EXPECT_LT(stamps[i - 1], stamps[i]);
    }
  }
  // A new row's stamps come after them too.
  auto added = b.post("/rest/v1/products?select=updated_at",
                      json{{"brand_id", c.alpha}, {"sku", "AL-9"}, {"name", "Yeni"}}, c.admin,
                      {{"Prefer", "return=representation"}});
  ASSERT_EQ(added.status, 201) << added.raw;
  EXPECT_LT(stamps.back(), added.body[0]["updated_at"].get<std::string>());
}

TEST_F(RestTest, OwnProfileOnlyAndRoleIsNotSelfService) {
  auto mine = b.get("/rest/v1/profiles?select=*", c.designer);
  ASSERT_EQ(mine.body.size(), 1u);
  EXPECT_EQ(mine.body[0]["email"], "deniz@example.test");
  const std::string me = mine.body[0]["id"];
  EXPECT_EQ(b.patch("/rest/v1/profiles?id=eq." + me, json{{"full_name", "Deniz"}, {"company_name", ""}}, c.designer).status, 204);
  EXPECT_EQ(b.get("/rest/v1/profiles?id=eq." + me + "&select=full_name", c.designer).body[0]["full_name"], "Deniz");
  // The row is her own and other columns of it may be changed, so this is a refusal because of the
  // column. It is a 403 and not the quiet empty result that a filtered row gives.
  EXPECT_EQ(b.patch("/rest/v1/profiles?id=eq." + me, json{{"role", "admin"}}, c.designer).status, 403);
  // Another user's row is not there for her: nothing changes.
  auto admin_row = b.get("/rest/v1/profiles?email=eq.admin%40example.test&select=id", c.admin).body[0]["id"];
  // The reply is not looked at; what counts is the administrator's own reading of the row
  // afterwards, where the name must still be null.
  b.patch("/rest/v1/profiles?id=eq." + admin_row.get<std::string>(), json{{"full_name", "Ele geçirildi"}}, c.designer);
  EXPECT_EQ(b.get("/rest/v1/profiles?email=eq.admin%40example.test&select=full_name", c.admin).body[0]["full_name"], nullptr);
}

TEST_F(RestTest, BadRequestsAreRefusedAndChangeNothing) {
  // Each case pairs a request with the status and error code it must give. The codes are of two
  // kinds: those beginning with PGRST, and five-character SQLSTATE codes such as 42703.
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    std::string code;
  } cases[] = {
      {"malformed JSON", "POST", "/rest/v1/products", "{\"sku\":", 400, "PGRST102"},
      {"unknown table", "GET", "/rest/v1/secrets", "", 404, "PGRST205"},
      {"unknown column in select", "GET", "/rest/v1/products?select=password", "", 400, "42703"},
      {"unknown column in filter", "GET", "/rest/v1/products?password=eq.x", "", 400, "42703"},
      {"SQL in a filter name", "GET", "/rest/v1/products?" + urlencode("sku;DROP TABLE products") + "=eq.x", "", 400, "PGRST100"},
      {"SQL in an order", "GET", "/rest/v1/products?order=" + urlencode("sku;DROP TABLE products"), "", 400, "42703"},
      {"unknown operator", "GET", "/rest/v1/products?sku=union.x", "", 400, "PGRST100"},
      {"unknown column in body", "POST", "/rest/v1/products", R"({"brand_id":"x","evil":1})", 400, "PGRST204"},
      {"not a UUID", "GET", "/rest/v1/products?id=eq.1", "", 400, "22P02"},
      {"embedding without a relation", "GET", "/rest/v1/products?select=*,profiles(*)", "", 400, "PGRST200"},
      {"patch with SQL in the value", "PATCH", "/rest/v1/products?sku=eq.AL-1", R"({"w_cm":"1; DROP TABLE products"})", 400, "22P02"},
  };
  for (const auto& cs : cases) {
    // Sent as administrator, so the row rules hide nothing and each refusal comes from the request
    // itself.
    auto r = b.call(cs.method, cs.path, c.admin, cs.body);
    EXPECT_EQ(r.status, cs.status) << cs.name << ": " << r.raw;
    EXPECT_EQ(r.body["code"], cs.code) << cs.name;
    // Clients may read all of these keys, so they must be present in each error, whatever their
    // value.
    EXPECT_TRUE(r.body.contains("message") && r.body.contains("details") && r.body.contains("hint")) << cs.name;
  }
  // A value that looks like SQL is only a value.
  auto injected = b.get("/rest/v1/products?sku=eq." + urlencode("AL-1' OR '1'='1"), c.admin);
  EXPECT_EQ(injected.status, 200);
  // The quote stays part of the text compared with the SKU, so no row matches; had it ended the
  // string, the OR would have returned all four.
  EXPECT_EQ(injected.body, json::array());
  EXPECT_EQ(product_count(), 4);
  // The refused PATCH in the table was aimed at this width, which must still be 120.
  EXPECT_EQ(b.get("/rest/v1/products?sku=eq.AL-1&select=w_cm", c.admin).body[0]["w_cm"], 120.0);
}

// A data folder made by an older server gains the columns declared since,
// with their defaults, so a kept demo folder goes on working.
TEST(SchemaUpgrade, AnOlderDataFolderGetsTheColumnsDeclaredSince) {
  // The process number keeps test runs at the same time apart, and clearing the folder first
  // removes what an earlier run with the same number may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("lbtest-upgrade-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "backend.sqlite3").c_str(), &db), SQLITE_OK);
    // Only four columns, so the backend has to add the others that the read below asks for. The
    // row is put in beforehand, to show that existing data is kept and filled in.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE products (id TEXT PRIMARY KEY, brand_id TEXT NOT NULL, sku TEXT NOT NULL, "
                           "name TEXT NOT NULL); INSERT INTO products VALUES ('p1', 'b1', 'OLD-1', 'Eski');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the backend starts, so that this connection cannot hold the file while the
    // tables are being changed.
    sqlite3_close(db);
  }
  {
    localbackend::Options o;
    o.data_dir = dir;
    // Lives only in this block: the backend is gone before the folder is removed below.
    lbtest::Backend b(o);
    auto r = b.get("/rest/v1/products?select=sku,is_draft,health_checked_at,updated_at", b.token_for("yonetici@x.test", "admin"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // is_draft takes its default, false, while the columns without one are null. updated_at is
    // null too, so the upgrade does not count as a write to the row.
    EXPECT_EQ(r.body, json::parse(R"([{"sku":"OLD-1","is_draft":false,"health_checked_at":null,"updated_at":null}])"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
