// The variant and model-health procedures: who may call them, the checks
// they make and what they change.
#include "support.hpp"

using lbtest::json;

namespace {

struct VariantProcedures : ::testing::Test {
  lbtest::Backend b;
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  lbtest::Reply rpc(const std::string& name, const json& args, const std::string& token = {}) {
    return b.post("/rest/v1/rpc/" + name, args, token.empty() ? c.admin : token);
  }
  json variant(const std::string& id) {
    return b.get("/rest/v1/product_variants?id=eq." + id + "&select=*", c.admin).body[0];
  }
  json product(const std::string& id) { return b.get("/rest/v1/products?id=eq." + id + "&select=*", c.admin).body[0]; }
  std::string value_of(const std::string& product_id) {
    return b.get("/rest/v1/product_option_groups?product_id=eq." + product_id + "&select=product_option_values(id)",
                 c.admin).body[0]["product_option_values"][0]["id"];
  }
};

TEST_F(VariantProcedures, OnlyAdministratorsCallThem) {
  const std::string id = "00000000-0000-4000-8000-0000000000aa";
  const json report{{"p_checks", json::array()}, {"p_max_version", nullptr}, {"p_model_version", "1"},
                    {"p_renderer", nullptr},     {"p_score", 90},           {"p_status", "healthy"}};
  json product_report = report, variant_report = report;
  product_report["p_product_id"] = id;
  variant_report["p_variant_id"] = id;
  const std::pair<const char*, json> calls[] = {
      {"create_product_variant",
       {{"p_model_path", nullptr}, {"p_name", "X"}, {"p_product_id", id}, {"p_texture_path", nullptr}, {"p_value_ids", {id}}}},
      {"register_variant_model_renderer",
       {{"p_model_path", "m/x.max"}, {"p_model_size_mb", 1.5}, {"p_model_version", "1"}, {"p_renderer", "corona"},
        {"p_variant_id", id}}},
      {"remove_variant_model_renderer", {{"p_renderer", "corona"}, {"p_variant_id", id}}},
      {"register_variant_textures", {{"p_texture_path", "t/"}, {"p_variant_id", id}}},
      {"record_product_max_health", product_report},
      {"record_variant_max_health", variant_report},
      {"approve_product_health_warning", {{"p_product_id", id}}},
      {"approve_variant_health_warning", {{"p_variant_id", id}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(rpc(name, args, c.designer).status, 403) << name;
}

// An unknown variant is refused once the other arguments pass their checks.
TEST_F(VariantProcedures, AnUnknownVariantIsRefusedAfterTheArgumentChecks) {
  const std::string unknown = "00000000-0000-4000-8000-0000000000aa";
  const json model{{"p_model_path", "m/x.max"}, {"p_model_size_mb", 1.5}, {"p_model_version", "1"},
                   {"p_renderer", "corona"},    {"p_variant_id", unknown}};
  const json report{{"p_checks", json::array()}, {"p_max_version", nullptr}, {"p_model_version", "1"},
                    {"p_renderer", nullptr},     {"p_score", 90},           {"p_status", "healthy"},
                    {"p_variant_id", unknown}};
  json empty_path = model;
  empty_path["p_model_path"] = "";
  const json bad_renderer{{"p_renderer", "arnold"}, {"p_variant_id", unknown}};
  const struct {
    const char* name;
    json args;
    const char* message;
  } cases[] = {
      {"register_variant_model_renderer", model, "varyant bulunamadı"},
      {"register_variant_model_renderer", empty_path, "p_model_path ve p_model_version boş olamaz"},
      {"remove_variant_model_renderer", bad_renderer, "Renderer geçersiz"},
      {"remove_variant_model_renderer", {{"p_renderer", "vray"}, {"p_variant_id", unknown}}, "varyant bulunamadı"},
      {"register_variant_textures", {{"p_texture_path", "t/"}, {"p_variant_id", unknown}}, "varyant bulunamadı"},
      {"record_variant_max_health", report, "varyant bulunamadı"},
      {"approve_variant_health_warning", {{"p_variant_id", unknown}}, "varyant bulunamadı"},
  };
  for (const auto& k : cases) EXPECT_EQ(rpc(k.name, k.args).body["message"], k.message) << k.name << " " << k.args.dump();
}

TEST_F(VariantProcedures, AVariantIsMadeOfTheProductsValuesOnePerGroup) {
  const std::string own = value_of(c.alpha_product);
  const json base{{"p_model_path", nullptr}, {"p_name", "Yeni"}, {"p_product_id", c.alpha_product}, {"p_texture_path", nullptr}};
  json foreign = base, twice = base, ok = base;
  foreign["p_value_ids"] = {value_of(c.beta_product)};
  twice["p_value_ids"] = {own, own};
  ok["p_value_ids"] = {own};
  EXPECT_EQ(rpc("create_product_variant", foreign).body["message"], "Seçenek değeri bu ürüne ait değil");
  EXPECT_EQ(rpc("create_product_variant", twice).body["message"], "Bir gruptan yalnızca bir değer seçilebilir");
  auto made = rpc("create_product_variant", ok);
  ASSERT_EQ(made.status, 200) << made.raw;
  const json v = variant(made.body.get<std::string>());
  EXPECT_EQ(v["name"], "Yeni");
  EXPECT_EQ(v["is_active"], true);
}

TEST_F(VariantProcedures, ModelsTexturesReportsAndApprovals) {
  const std::string v = c.alpha_variant;
  EXPECT_EQ(rpc("register_variant_textures", json{{"p_texture_path", "t/"}, {"p_variant_id", v}}).body["message"],
            "Önce varyanta ayrı model yükleyin");
  for (const char* r : {"corona", "vray"})
    ASSERT_EQ(rpc("register_variant_model_renderer", json{{"p_model_path", std::string("m/") + r + ".max"}, {"p_model_size_mb", 1.5},
                                                          {"p_model_version", "17"}, {"p_renderer", r}, {"p_variant_id", v}})
                  .status, 204);
  json row = variant(v);
  EXPECT_EQ(row["model_path"], "m/vray.max");
  EXPECT_EQ(row["models"]["corona"], (json{{"path", "m/corona.max"}, {"size_mb", 1.5}}));
  EXPECT_EQ(row["is_active"], false);
  ASSERT_EQ(rpc("remove_variant_model_renderer", json{{"p_renderer", "vray"}, {"p_variant_id", v}}).status, 204);
  EXPECT_EQ(variant(v)["model_path"], "m/corona.max");  // the remaining model

  const json report{{"p_checks", json::array({json{{"code", "bitmap_none"}}})}, {"p_max_version", "2025"},
                    {"p_model_version", "16"}, {"p_renderer", nullptr}, {"p_score", 70}, {"p_status", "warning"},
                    {"p_variant_id", v}};
  EXPECT_EQ(rpc("record_variant_max_health", report).status, 400);  // another model version
  json matching = report;
  matching["p_model_version"] = "17";
  ASSERT_EQ(rpc("record_variant_max_health", matching).status, 204);
  EXPECT_EQ(variant(v)["health_status"], "warning");
  ASSERT_EQ(rpc("approve_variant_health_warning", json{{"p_variant_id", v}}).status, 204);
  EXPECT_EQ(variant(v)["is_active"], true);
  ASSERT_EQ(rpc("remove_variant_model_renderer", json{{"p_renderer", "corona"}, {"p_variant_id", v}}).status, 204);
  EXPECT_TRUE(variant(v)["model_path"].is_null());
  EXPECT_EQ(rpc("remove_variant_model_renderer", json{{"p_renderer", "corona"}, {"p_variant_id", v}}).status, 400);

  // A product report clears an earlier approval.
  json product_report = matching;
  product_report.erase("p_variant_id");
  product_report["p_product_id"] = c.alpha_product;
  ASSERT_EQ(rpc("record_product_max_health", product_report).status, 204);
  ASSERT_EQ(rpc("approve_product_health_warning", json{{"p_product_id", c.alpha_product}}).status, 204);
  EXPECT_TRUE(product(c.alpha_product)["health_approved_at"].is_string());
  ASSERT_EQ(rpc("record_product_max_health", product_report).status, 204);
  json p = product(c.alpha_product);
  EXPECT_TRUE(p["health_approved_at"].is_null());
  EXPECT_EQ(p["is_active"], false);
  auto history = b.get("/rest/v1/product_health_checks?product_id=eq." + c.alpha_product + "&order=checked_at.desc", c.admin);
  ASSERT_EQ(history.body.size(), 2u);
  EXPECT_EQ(history.body[0]["validator_version"], "max-1");
}

}  // namespace
