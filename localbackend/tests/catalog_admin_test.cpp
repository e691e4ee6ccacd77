// What the product import writes: products keyed by SKU alone, the health
// history table and the host-model procedure.
#include "support.hpp"

using lbtest::json;

namespace {

// Members initialise in declaration order, so the backend must stay declared before the catalogue
// that make_catalogue builds in it. product reads one row back as the administrator and takes
// body[0], so it needs an id that exists.
struct CatalogAdminTest : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  json product(const std::string& id, const std::string& select) {
    return b.get("/rest/v1/products?id=eq." + id + "&select=" + select, c.admin).body[0];
  }
};

TEST_F(CatalogAdminTest, ProductsAreUpsertedBySkuAcrossBrands) {
  // on_conflict=sku together with merge-duplicates turns this insert into an update of the row
  // already holding AL-1. Columns in the body overwrite, an explicit null included, while absent
  // ones such as w_cm keep their value.
  auto up = b.post("/rest/v1/products?on_conflict=sku",
                   json{{"brand_id", c.alpha}, {"sku", "AL-1"}, {"name", "Birleşti"}, {"category", nullptr}},
                   c.admin, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
  ASSERT_EQ(up.status, 201) << up.raw;
  EXPECT_EQ(up.body[0]["id"], c.alpha_product);
  EXPECT_EQ(up.body[0]["w_cm"], 120.0);  // not sent: kept
  EXPECT_TRUE(up.body[0]["category"].is_null());  // a draft may lack it

  // The same SKU in another brand is the same key.
  auto clash = b.post("/rest/v1/products", json{{"brand_id", c.beta}, {"sku", "AL-1"}, {"name", "X"}}, c.admin);
  // Without on_conflict there is nothing to merge into, so the repeated SKU is refused even though
  // brand_id differs.
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(clash.body["message"], "duplicate key value violates unique constraint \"products_sku_key\"");
  // A draft row without a name or sizes.
  EXPECT_EQ(b.post("/rest/v1/products", json{{"brand_id", c.beta}, {"sku", "BE-9"}, {"name", nullptr}, {"w_cm", nullptr}},
                   c.admin).status, 201);
}

TEST_F(CatalogAdminTest, HealthChecksAreWrittenAndReadByAdministrators) {
  const json row{{"product_id", c.alpha_product}, {"status", "warning"}, {"score", 75}, {"validator_version", "static-1"},
                 {"model_version", "1.0"}, {"checks", json::array({json{{"code", "texture_none"}}})}};
  // The refused write comes first on purpose: the single row counted below then also shows that it
  // stored nothing.
  EXPECT_EQ(b.post("/rest/v1/product_health_checks", row, c.designer).status, 403);
  EXPECT_EQ(b.post("/rest/v1/product_health_checks", row, c.admin).status, 201);
  auto read = b.get("/rest/v1/product_health_checks?product_id=eq." + c.alpha_product + "&order=checked_at.desc&limit=30",
                    c.admin);
  ASSERT_EQ(read.status, 200);
  ASSERT_EQ(read.body.size(), 1u);
  EXPECT_EQ(read.body[0]["checks"][0]["code"], "texture_none");
  EXPECT_TRUE(read.body[0]["checked_at"].is_string());
  EXPECT_TRUE(read.body[0]["max_version"].is_null());
  // Reading is filtered rather than refused: the designer gets an empty list although a row
  // exists.
  EXPECT_EQ(b.get("/rest/v1/product_health_checks", c.designer).body, json::array());
}

TEST_F(CatalogAdminTest, RegisterHostModelSetsTheProductsSketchupModel) {
  // A null p_variant_id aims the call at the product itself; the later copy with a variant id
  // writes to the variant's host_models instead.
  const json args{{"p_host", "sketchup"},           {"p_path", "alpha/al-1_sketchup_17.skp"},
                  {"p_product_id", c.alpha_product}, {"p_size_mb", 2.5},
                  {"p_variant_id", nullptr},         {"p_version", "17"}};
  EXPECT_EQ(b.post("/rest/v1/rpc/register_host_model", args, c.designer).status, 403);
  // Read after the refused call and before the accepted one, so the comparison below measures the
  // accepted call alone. The two timestamps are compared as text, which orders them by time as
  // long as both have the same format.
  const std::string before = product(c.alpha_product, "updated_at")["updated_at"];
  auto r = b.post("/rest/v1/rpc/register_host_model", args, c.admin);
  ASSERT_EQ(r.status, 204) << r.raw;
  json row = product(c.alpha_product, "host_models,updated_at");
  EXPECT_EQ(row["host_models"]["sketchup"],
            (json{{"path", "alpha/al-1_sketchup_17.skp"}, {"size_mb", 2.5}, {"version", "17"}}));
  EXPECT_GT(row["updated_at"].get<std::string>(), before);

  // Copied from args, so host, size and version stay the same and just the target and path differ.
  json variant = args;
  variant["p_variant_id"] = c.alpha_variant;
  variant["p_path"] = "alpha/variants/v/18_sketchup.skp";
  ASSERT_EQ(b.post("/rest/v1/rpc/register_host_model", variant, c.admin).status, 204);
  auto v = b.get("/rest/v1/product_variants?id=eq." + c.alpha_variant + "&select=host_models", c.admin);
  EXPECT_EQ(v.body[0]["host_models"]["sketchup"]["path"], "alpha/variants/v/18_sketchup.skp");

  json unknown = args;
  // A well-formed id with no product behind it: the procedure is found and runs, and answers 400,
  // not 404.
  unknown["p_product_id"] = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(b.post("/rest/v1/rpc/register_host_model", unknown, c.admin).status, 400);
}

}  // namespace
