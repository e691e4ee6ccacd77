// The after-write hooks of the table declarations: writes to a product's
// variants, options and health rows move the product's updated_at (what the
// designers' delta synchronisation reads), and a hook declared by any table
// runs on every write path.
#include "support.hpp"

#include "db.hpp"
#include "schema.hpp"

using lbtest::json;

namespace {

// Two routes to the same hooks are tested. The fixture's test works through a running backend: it
// reads a product's updated_at as admin, makes one write below the product, and reads it again.
// Its steps share ids, so they must run in the order listed. The other test builds a small Schema
// by hand on its own SQLite file, installs its hook, and installs a changed declaration over it to
// see which condition still fires.
struct AfterWriteTest : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  std::string stamp(const std::string& product) {
    return b.get("/rest/v1/products?id=eq." + product + "&select=updated_at", c.admin).body[0]["updated_at"];
  }
};

TEST_F(AfterWriteTest, WritesBelowAProductMoveItsUpdatedAt) {
  // Takes the first group the catalogue gave the product; the group added by a later step is not
  // used again.
  const auto group = b.get("/rest/v1/product_option_groups?product_id=eq." + c.alpha_product + "&select=id", c.admin)
                         .body[0]["id"].get<std::string>();
  // Read before any write, this stamp serves twice: as the control that must not move and as the
  // cut-off of the delta read at the end.
  const std::string other = stamp(c.beta_product);
  // Filled by the "value insert" step and read by the three after it. The lambdas capture by
  // reference, so they see the id when they run, not when the list is built.
  std::string value;
  // Each step is a write through REST or a procedure-like seed; each moves
  // the product's stamp forward.
  const std::vector<std::pair<std::string, std::function<void()>>> writes{
      {"variant insert",
       [&] {
         ASSERT_EQ(b.post("/rest/v1/product_variants", json{{"product_id", c.alpha_product}, {"name", "Yeni"}}, c.admin).status,
                   201);
       }},
      {"variant change",
       [&] {
         ASSERT_EQ(b.patch("/rest/v1/product_variants?id=eq." + c.alpha_variant, json{{"texture_path", "x/"}}, c.admin).status,
                   204);
       }},
      {"group insert",
       [&] {
         ASSERT_EQ(b.post("/rest/v1/product_option_groups", json{{"product_id", c.alpha_product}, {"name", "Ayak"}}, c.admin)
                       .status,
                   201);
       }},
      {"value insert",
       [&] {
         // Without this Prefer header the test would have no row in the answer to take the new id
         // from.
         auto r = b.post("/rest/v1/product_option_values", json{{"group_id", group}, {"name", "Bukle"}}, c.admin,
                         {{"Prefer", "return=representation"}});
         ASSERT_EQ(r.status, 201);
         value = r.body[0]["id"];
       }},
      {"variant value insert",
       [&] {
         // The row names a variant and an option value but no product, so the hook has to reach
         // the product through them.
         ASSERT_EQ(b.post("/rest/v1/product_variant_values", json{{"variant_id", c.alpha_variant}, {"option_value_id", value}},
                          c.admin).status,
                   201);
       }},
      {"variant value delete",
       [&] {
         ASSERT_EQ(b.call("DELETE", "/rest/v1/product_variant_values?option_value_id=eq." + value, c.admin).status, 204);
       }},
      {"value delete",
       [&] { ASSERT_EQ(b.call("DELETE", "/rest/v1/product_option_values?id=eq." + value, c.admin).status, 204); }},
      {"health row",
       [&] {
         ASSERT_EQ(b.post("/rest/v1/product_health_checks",
                          json{{"product_id", c.alpha_product}, {"status", "ok"}, {"score", 100},
                               {"validator_version", "static-1"}, {"model_version", "1"}},
                          c.admin).status,
                   201);
       }},
      {"seeded variant (no REST)", [&] { b.seed("product_variants", json{{"product_id", c.alpha_product}, {"name", "S"}}); }},
  };
  std::string before = stamp(c.alpha_product);
  for (const auto& [what, write] : writes) {
    // A failed ASSERT inside a step leaves only its lambda; the loop still compares the stamps and
    // goes on.
    write();
    const std::string after = stamp(c.alpha_product);
    // Strings are compared, so this relies on stamps whose text order is their time order. It is
    // strict: two writes in quick succession must still get different stamps.
    EXPECT_GT(after, before) << what;
    // Each step is measured against the one before, so a write that moves nothing fails under its
    // own name.
    before = after;
  }
  EXPECT_EQ(stamp(c.beta_product), other);  // another product stays put

  // A designer's delta read from the old stamp finds the product.
  auto delta = b.get("/rest/v1/products?brand_id=eq." + c.alpha + "&updated_at=gt." + lbtest::urlencode(other) +
                         "&select=sku",
                     c.designer);
  ASSERT_EQ(delta.status, 200);
  EXPECT_NE(delta.raw.find("AL-1"), std::string::npos);
}

// Any table may declare hooks with a condition; they are made again when the
// declaration changes (a data folder opened by an older server).
TEST(AfterWriteHooks, DeclaredHooksWithConditionsAreReplacedOnInstall) {
  // The process id keeps parallel runs apart; a folder left by an earlier run with the same id is
  // cleared first.
  const auto dir = std::filesystem::temp_directory_path() / ("lb-hooks-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // Lives in the inner block so that the database is closed before its folder is removed.
    localbackend::Db db((dir / "t.sqlite3").string());
    auto declare = [](std::string when) {
      localbackend::Schema s;
      localbackend::TableDef t;
      t.name = "plugins_t";
      t.columns = {{"id", localbackend::ColType::Text, true, {}}, {"status", localbackend::ColType::Text, false, {}},
                   {"published_at", localbackend::ColType::Timestamp, false, {}}};
      s.add(std::move(t));
      // The hook listens to status only, so its own write to published_at does not set it off
      // again.
      s.add_after_write("plugins_t", {{"stamp_published", "UPDATE OF status", std::move(when),
                                       "UPDATE plugins_t SET published_at = tarn_stamp() WHERE id = NEW.id;"}});
      return s;
    };
    // IS NOT also holds when the old status is NULL, where != would give NULL and the hook would
    // stay silent.
    auto first = declare("NEW.status = 'published' AND OLD.status IS NOT 'published'");
    // The table must exist before a trigger can be made on it; the second declaration reuses this
    // table and skips the ddl.
    db.exec(first.ddl());
    first.install_after_write(db);
    first.install_after_write(db);  // twice: still one trigger
    db.execute("INSERT INTO plugins_t (id, status) VALUES ('a', 'draft'), ('b', 'draft')");
    db.execute("UPDATE plugins_t SET status = 'published' WHERE id = 'a'");
    auto read = [&](const char* id) {
      return localbackend::value_text((*db.query_one("SELECT published_at FROM plugins_t WHERE id = ?", {id}))[0]);
    };
    EXPECT_FALSE(read("a").empty());
    EXPECT_TRUE(read("b").empty());

    auto second = declare("NEW.status = 'archived'");
    second.install_after_write(db);
    // Draft to published is just what the first condition matched, so an empty published_at proves
    // that trigger was dropped, not merely joined by the new one.
    db.execute("UPDATE plugins_t SET status = 'published' WHERE id = 'b'");
    EXPECT_TRUE(read("b").empty());  // the old condition is gone
    db.execute("UPDATE plugins_t SET status = 'archived' WHERE id = 'b'");
    EXPECT_FALSE(read("b").empty());
    EXPECT_EQ(localbackend::value_text((*db.query_one("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'plugins_t'"))[0]),
              "1");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
