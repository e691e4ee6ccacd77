#include <fmt/format.h>

#include "support.hpp"

using lbtest::json;

namespace {

struct WorkspaceTest : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  int next_id = 0;

  // Applies one operation; a fresh id unless one is given.
  lbtest::Reply apply(const std::string& kind, const json& payload, long long expected, const std::string& token,
                      std::string id = {}) {
    if (id.empty()) id = "op-" + std::to_string(++next_id);
    return b.post("/rest/v1/rpc/apply_workspace_operation",
                  json{{"p_id", id}, {"p_expected_revision", expected}, {"p_kind", kind}, {"p_payload", payload}}, token);
  }
  json rows(const std::string& path, const std::string& token) {
    auto r = b.get("/rest/v1/" + path, token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  std::string uuid(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }
};

}  // namespace

TEST_F(WorkspaceTest, OperationsMoveTheUsersRevisionOnlyFromTheExpectedOne) {
  EXPECT_EQ(rows("workspace_revisions?select=revision", c.designer), json::array());
  auto first = apply("project_create", json{{"id", uuid(1)}, {"name", "Ev"}, {"client_name", "Ayşe"}}, 0, c.designer, "a");
  EXPECT_EQ(first.body, (json{{"status", "applied"}, {"revision", 1}})) << first.raw;
  // A stale expectation is answered with the current revision.
  EXPECT_EQ(apply("project_archive", json{{"project_id", uuid(1)}}, 0, c.designer).body,
            (json{{"status", "conflict"}, {"revision", 1}}));
  EXPECT_EQ(apply("project_archive", json{{"project_id", uuid(1)}}, 1, c.designer).body["revision"], 2);
  // The same id again: the first application stands, whatever is expected.
  EXPECT_EQ(apply("project_create", json{{"id", uuid(1)}, {"name", "Ev"}}, 0, c.designer, "a").body,
            (json{{"status", "applied"}, {"revision", 1}}));
  json projects = rows("user_projects?select=name,status,client_name", c.designer);
  EXPECT_EQ(projects, (json::array({json{{"name", "Ev"}, {"status", "archived"}, {"client_name", "Ayşe"}}})));
  EXPECT_EQ(rows("workspace_revisions?select=revision", c.designer)[0]["revision"], 2);
  // Revisions are per user.
  EXPECT_EQ(apply("project_create", json{{"id", uuid(2)}, {"name", "Yönetim"}}, 0, c.admin).body["revision"], 1);
  EXPECT_EQ(apply("project_delete", json{{"project_id", uuid(2)}}, 1, c.admin, "a").body["status"], "applied");
  EXPECT_EQ(b.post("/rest/v1/rpc/apply_workspace_operation", json{{"p_id", "x"}}, c.designer).status, 404);
  EXPECT_EQ(apply("project_delete", json::object(), 0, "").status, 401);
}

TEST_F(WorkspaceTest, WorkspaceRowsAreTheOwnersAloneEvenForAdministrators) {
  apply("project_create", json{{"id", uuid(1)}, {"name", "Deniz"}}, 0, c.designer);
  apply("project_create", json{{"id", uuid(2)}, {"name", "Yönetici"}}, 0, c.admin);
  apply("item_add", json{{"id", uuid(3)}, {"project_id", uuid(1)}, {"product_id", c.alpha_product}, {"quantity", 1}}, 1,
        c.designer);
  apply("favorite_set", json{{"product_id", c.alpha_product}, {"enabled", true}}, 2, c.designer);
  EXPECT_EQ(rows("user_projects?select=name", c.admin), (json::array({json{{"name", "Yönetici"}}})));
  EXPECT_EQ(rows("project_items?select=id", c.admin), json::array());
  EXPECT_EQ(rows("user_favorites?select=product_id", c.admin), json::array());
  EXPECT_EQ(rows("workspace_revisions?select=revision", c.admin), (json::array({json{{"revision", 1}}})));
  EXPECT_EQ(rows("project_items?select=id", c.designer).size(), 1u);
  // Someone else's project takes no item, and changes to it change nothing.
  auto foreign = apply("item_add", json{{"project_id", uuid(2)}, {"product_id", c.alpha_product}, {"quantity", 1}}, 3,
                       c.designer);
  EXPECT_EQ(foreign.status, 400);
  apply("project_edit", json{{"project_id", uuid(2)}, {"name", "Ele geçti"}}, 3, c.designer);
  EXPECT_EQ(rows("user_projects?select=name", c.admin)[0]["name"], "Yönetici");
  // Without a sign-in the rows are not there, as for the hosted service.
  auto anonymous = b.get("/rest/v1/workspace_revisions");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, json::array());
}

TEST_F(WorkspaceTest, ItemsAndFavouritesNeedAccessToTheProductsBrand) {
  apply("project_create", json{{"id", uuid(1)}, {"name", "Ev"}}, 0, c.designer);
  auto refused = apply("item_add", json{{"project_id", uuid(1)}, {"product_id", c.beta_product}, {"quantity", 1}}, 1,
                       c.designer);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["message"], "Ürün erişimi yok");
  EXPECT_EQ(apply("favorite_set", json{{"product_id", c.beta_product}, {"enabled", true}}, 1, c.designer).status, 403);
  // A refusal changes nothing, the revision included.
  EXPECT_EQ(rows("workspace_revisions?select=revision", c.designer)[0]["revision"], 1);

  json add{{"id", uuid(5)}, {"project_id", uuid(1)}, {"product_id", c.alpha_product}, {"quantity", 990},
           {"snapshot_sku", "AL-1"}, {"snapshot_w_cm", 120.5}};
  ASSERT_EQ(apply("item_add", add, 1, c.designer).status, 200);
  add["quantity"] = 9;
  EXPECT_EQ(apply("item_add", add, 2, c.designer).body["revision"], 3);
  add["quantity"] = 1;
  EXPECT_EQ(apply("item_add", add, 3, c.designer).body["message"], "Toplam adet 999 değerini aşamaz");
  json items = rows("project_items?select=id,quantity,sort_order,snapshot_sku,snapshot_w_cm", c.designer);
  EXPECT_EQ(items, (json::array({json{{"id", uuid(5)}, {"quantity", 999}, {"sort_order", 0}, {"snapshot_sku", "AL-1"},
                                       {"snapshot_w_cm", 120.5}}})));

  // Once the membership has ended the brand's products are closed too.
  b.post("/__test/update", json{{"table", "brand_memberships"}, {"match", {{"brand_id", c.alpha}}},
                                {"set", {{"expires_at", "2001-01-01T00:00:00.000+00:00"}}}});
  json other{{"project_id", uuid(1)}, {"product_id", c.alpha_product}, {"variant_id", c.alpha_variant}, {"quantity", 1}};
  EXPECT_EQ(apply("item_add", other, 3, c.designer).body["message"], "Ürün erişimi yok");
  // Removing a favourite needs no access.
  EXPECT_EQ(apply("favorite_set", json{{"product_id", c.alpha_product}, {"enabled", false}}, 3, c.designer).status, 200);
}

TEST_F(WorkspaceTest, AFavouriteWithoutVariantIsOneValue) {
  const std::string path = "/rest/v1/user_favorites?on_conflict=profile_id,product_id,variant_id";
  const httplib::Headers ignore{{"Prefer", "resolution=ignore-duplicates,return=representation"}};
  json me = b.post("/__test/select", json{{"table", "profiles"}, {"match", {{"email", "deniz@example.test"}}}}).body;
  json row{{"profile_id", me[0]["id"]}, {"product_id", c.alpha_product}, {"variant_id", nullptr}};
  EXPECT_EQ(b.post(path, row, c.designer, ignore).body.size(), 1u);
  EXPECT_EQ(b.post(path, row, c.designer, ignore).body, json::array());
  row["variant_id"] = c.alpha_variant;
  EXPECT_EQ(b.post(path, row, c.designer, ignore).body.size(), 1u);
  EXPECT_EQ(b.post(path, row, c.designer, ignore).body, json::array());
  EXPECT_EQ(rows("user_favorites?select=variant_id", c.designer).size(), 2u);

  // The operation replaces the favourite of that variant only.
  apply("favorite_set", json{{"product_id", c.alpha_product}, {"enabled", true}, {"snapshot_name", "Ürün AL-1"}}, 0,
        c.designer);
  json favs = rows("user_favorites?select=variant_id,snapshot_name&order=variant_id.asc", c.designer);
  ASSERT_EQ(favs.size(), 2u);
  EXPECT_EQ(favs[1], (json{{"variant_id", nullptr}, {"snapshot_name", "Ürün AL-1"}}));
  apply("favorite_set", json{{"product_id", c.alpha_product}, {"enabled", false}}, 1, c.designer);
  EXPECT_EQ(rows("user_favorites?select=variant_id", c.designer), (json::array({json{{"variant_id", c.alpha_variant}}})));
}

TEST_F(WorkspaceTest, ItemChangesReachOnlyTheCallersOwnItems) {
  apply("project_create", json{{"id", uuid(1)}, {"name", "Ev"}}, 0, c.designer);
  for (int i = 0; i < 3; ++i)
    apply("item_add", json{{"id", uuid(10 + i)}, {"project_id", uuid(1)}, {"product_id", c.alpha_product},
                           {"variant_id", i == 0 ? json(nullptr) : json(i == 1 ? c.alpha_variant : uuid(99))},
                           {"quantity", 1}},
          1 + i, c.designer);
  apply("items_reorder", json{{"project_id", uuid(1)}, {"item_ids", {uuid(12), 7, uuid(10)}}}, 4, c.designer);
  apply("item_update", json{{"item_id", uuid(11)}, {"quantity", 4}, {"note", "köşe"}}, 5, c.designer);
  // Another user's operations name the same items and change nothing.
  const std::string other = b.token_for("ece@example.test");
  apply("item_update", json{{"item_id", uuid(11)}, {"quantity", 9}, {"note", nullptr}}, 0, other);
  apply("item_remove", json{{"item_id", uuid(10)}}, 1, other);
  apply("items_reorder", json{{"project_id", uuid(1)}, {"item_ids", {uuid(10)}}}, 2, other);
  json items = rows("project_items?select=id,sort_order,quantity,note&order=sort_order.asc", c.designer);
  EXPECT_EQ(items, (json::array({json{{"id", uuid(11)}, {"sort_order", 0}, {"quantity", 4}, {"note", "köşe"}},
                                 json{{"id", uuid(12)}, {"sort_order", 1}, {"quantity", 1}, {"note", nullptr}},
                                 json{{"id", uuid(10)}, {"sort_order", 3}, {"quantity", 1}, {"note", nullptr}}})));
  apply("item_remove", json{{"item_id", uuid(10)}}, 6, c.designer);
  EXPECT_EQ(rows("project_items?select=id", c.designer).size(), 2u);
}

TEST_F(WorkspaceTest, DirectItemProceduresKeepToTheCallersProjects) {
  apply("project_create", json{{"id", uuid(1)}, {"name", "Ev"}}, 0, c.designer);
  auto add = [&](const std::string& project, const std::string& product, int quantity, const std::string& token) {
    return b.post("/rest/v1/rpc/project_item_add_quantity",
                  json{{"p_project_id", project}, {"p_product_id", product}, {"p_quantity", quantity},
                       {"p_snapshot_sku", "AL-1"}, {"p_snapshot_name", "Ürün AL-1"}, {"p_snapshot_brand", "Alpha"},
                       {"p_snapshot_w_cm", 120}, {"p_snapshot_d_cm", nullptr}, {"p_snapshot_h_cm", 75.5},
                       {"p_variant_id", nullptr}},
                  token);
  };
  auto first = add(uuid(1), c.alpha_product, 990, c.designer);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["quantity"], 990);
  EXPECT_EQ(first.body["snapshot_h_cm"], 75.5);
  EXPECT_EQ(add(uuid(1), c.alpha_product, 10, c.designer).body["message"], "Toplam adet 999 değerini aşamaz");
  EXPECT_EQ(add(uuid(1), c.beta_product, 1, c.designer).body["message"], "Ürün erişimi yok");
  auto foreign = add(uuid(1), c.alpha_product, 1, c.admin);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body["message"], "proje bulunamadı");
  EXPECT_EQ(b.post("/rest/v1/rpc/project_items_reorder", json{{"p_project_id", uuid(1)}, {"p_item_ids", json::array()}},
                   c.admin)
                .status,
            403);
  EXPECT_EQ(rows("project_items?select=quantity", c.designer), (json::array({json{{"quantity", 990}}})));
}
