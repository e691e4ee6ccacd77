// Catalogue records: reading backend rows and catalogue files strictly,
// writing them back in declared order.
#include "catalog/catalog_records.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string_view>

using namespace tarn;

namespace {

// A complete product row as the backend sends it (with columns that name no
// field of the record).
OJson base_row() {
  return OJson::parse(R"({
    "id":"p1","brand_id":"b1","sku":"AB-100","name":"Koltuk","collection":"Ada","category":"Oturma",
    "subcategory":null,"w_cm":120,"d_cm":80.5,"h_cm":75,"materials":["ahşap"],"colors":[],"tags":["yeni"],
    "poly_count":1200,"model_path":"m/ab.max","model_size_mb":12.5,
    "models":{"vray":{"path":"m/v.max","size_mb":null},"corona":{"path":"m/c.max","size_mb":3}},
    "host_models":{"sketchup":{"path":"s/ab.skp","size_mb":1.5,"version":"2"}},
    "texture_path":"t/ab","thumbnail_path":"th/ab.JPG","images":["i/1.jpg"],"version":"3",
    "product_variants":[{"id":"v1","product_id":"p1","name":"Keten","model_path":null,"model_version":null,
      "models":{},"host_models":{},"texture_path":null,"health_status":"ok","is_active":true,
      "product_variant_values":[{"option_value_id":"o1"}]}],
    "product_option_groups":[{"id":"g1","product_id":"p1","name":"Kumaş","required":true,"sort_order":0,
      "product_option_values":[{"id":"o1","group_id":"g1","name":"Keten","sort_order":1}]}],
    "health_status":"ok","health_score":90,"health_approved_at":null,
    "updated_at":"2026-01-02T03:04:05.123+00:00","is_active":true})");
}

// Damaged copies of a valid text: each has one to `max_edits` random edits
// (a piece inserted or written over, up to `max_erase` bytes erased, or the
// text cut short), drawn from a fixed seed so a failure repeats.
class DamagedCopies {
 public:
  DamagedCopies(std::string valid, std::span<const std::string_view> pieces, std::uint64_t seed, int max_edits,
                int max_erase)
      : valid_(std::move(valid)), pieces_(pieces), seed_(seed), max_edits_(max_edits), max_erase_(max_erase) {}

  std::string next() {
    std::string text = valid_;
    const int edits = 1 + static_cast<int>(random() % static_cast<std::uint64_t>(max_edits_));
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % text.size();
      const auto piece = pieces_[random() % pieces_.size()];
      switch (random() % 4) {
        case 0: text.insert(at, piece); break;
        case 1: text.replace(at, std::min<std::size_t>(piece.size(), text.size() - at), piece); break;
        case 2: text.erase(at, 1 + random() % static_cast<std::uint64_t>(max_erase_)); break;
        default: text.resize(at); break;
      }
      if (text.empty()) text = "{";
    }
    return text;
  }

 private:
  std::uint64_t random() {  // xorshift64
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return seed_;
  }

  std::string valid_;
  std::span<const std::string_view> pieces_;
  std::uint64_t seed_;
  int max_edits_;
  int max_erase_;
};

}  // namespace

TEST(CatalogRecords, ProductRowReadingRules) {
  struct Case {
    const char* what;
    std::function<void(OJson&)> change;
    const char* error;                          // empty: reads
    std::function<void(const Product&)> check;  // on success
  };
  const Case cases[] = {
      {"complete row", [](OJson&) {}, "",
       [](const Product& p) {
         EXPECT_EQ(p.w_cm, 120.0);
         EXPECT_EQ(*p.poly_count, 1200);
         EXPECT_EQ(p.models.size(), 2u);
         EXPECT_EQ(p.product_variants.at(0).product_variant_values.at(0).option_value_id, "o1");
         EXPECT_EQ(p.product_option_groups.at(0).product_option_values.at(0).sort_order, 1);
       }},
      {"defaulted members missing",
       [](OJson& r) {
         for (const char* k : {"materials", "colors", "tags", "images", "product_variants", "product_option_groups",
                               "models", "host_models", "health_status"})
           r.erase(k);
       },
       "",
       [](const Product& p) {
         EXPECT_TRUE(p.materials.empty() && p.images.empty() && p.models.empty() && p.host_models.empty());
         EXPECT_TRUE(p.product_variants.empty() && p.product_option_groups.empty());
         EXPECT_EQ(p.health_status, "pending");
       }},
      {"defaulted list null", [](OJson& r) { r["materials"] = nullptr; }, "invalid type: null, expected a sequence", {}},
      {"defaulted map null", [](OJson& r) { r["models"] = nullptr; }, "invalid type: null, expected a map", {}},
      {"product health null", [](OJson& r) { r["health_status"] = nullptr; }, "invalid type: null, expected a string", {}},
      {"variant without health", [](OJson& r) { r["product_variants"][0].erase("health_status"); },
       "missing field `health_status`", {}},
      {"poly_count with fraction", [](OJson& r) { r["poly_count"] = 1200.0; },
       "invalid type: floating point `1200.0`, expected i64", {}},
      {"poly_count null", [](OJson& r) { r["poly_count"] = nullptr; }, "",
       [](const Product& p) { EXPECT_FALSE(p.poly_count); }},
      {"poly_count missing", [](OJson& r) { r.erase("poly_count"); }, "",
       [](const Product& p) { EXPECT_FALSE(p.poly_count); }},
      {"width as text", [](OJson& r) { r["w_cm"] = "120"; }, "invalid type: string \"120\", expected f64", {}},
      {"no thumbnail_path", [](OJson& r) { r.erase("thumbnail_path"); }, "missing field `thumbnail_path`", {}},
      {"category null", [](OJson& r) { r["category"] = nullptr; }, "invalid type: null, expected a string", {}},
      {"no id and no sku", [](OJson& r) { r.erase("id"), r.erase("sku"); }, "missing field `id`", {}},
      {"model file without path", [](OJson& r) { r["models"]["corona"].erase("path"); }, "missing field `path`", {}},
      {"model size null", [](OJson& r) { r["models"]["corona"]["size_mb"] = nullptr; }, "",
       [](const Product& p) { EXPECT_FALSE(p.models.at("corona").size_mb); }},
      {"host model without version", [](OJson& r) { r["host_models"]["sketchup"].erase("version"); },
       "missing field `version`", {}},
      {"other renderer key kept", [](OJson& r) { r["models"]["arnold"] = OJson{{"path", "a.max"}}; }, "",
       [](const Product& p) { EXPECT_EQ(p.models.at("arnold").path, "a.max"); }},
      // A value of the wrong type is reported where it is met, before a
      // missing field is looked for.
      {"wrong type before missing field", [](OJson& r) { r.erase("id"), r["sku"] = 5; },
       "invalid type: integer `5`, expected a string", {}},
  };
  for (const auto& c : cases) {
    OJson row = base_row();
    c.change(row);
    auto p = read_product_row(row);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(p.has_value()) << c.what << ": " << p.error();
      if (c.check) c.check(*p);
    } else {
      ASSERT_FALSE(p.has_value()) << c.what;
      EXPECT_EQ(p.error(), c.error) << c.what;
    }
  }
}

TEST(CatalogRecords, CatalogueTextRulesAndRoundTrip) {
  // A field twice fails; a map key twice keeps the later entry; members that
  // name no field are skipped whatever they hold.
  const std::string product = to_text(base_row());
  std::string twice_sku = product;
  twice_sku.insert(1, R"("sku":"X",)");
  auto dup = read_local_catalog_text(R"({"brand":"acme","products":[)" + twice_sku + "]}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `sku`");

  std::string twice_corona = product;
  twice_corona.replace(twice_corona.find(R"("models":{)"), 10, R"("models":{"corona":{"path":"old.max"},)");
  auto later = read_local_catalog_text(R"({"brand":"acme","extra":{"a":1,"a":2},"products":[)" + twice_corona + "]}");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->products[0].models.at("corona").path, "m/c.max");

  EXPECT_EQ(read_local_catalog_text(R"({"brand":"acme"})").error(), "missing field `products`");
  EXPECT_EQ(read_local_catalog_text(R"({"products":[]})").error(), "missing field `brand`");
  EXPECT_FALSE(read_local_catalog_text(R"({"brand":"acme","products":[)"));  // cut off

  // Writing: every field in declared order, defaults filled in, absent
  // values as null, unknown members dropped, numbers with ".0", text as is.
  OJson row = base_row();
  row.erase("health_status");
  row["name"] = "Köşe \"L\"\n";
  LocalCatalog cat{"acme", {*read_product_row(row)}};
  const std::string text = local_catalog_text(cat);
  EXPECT_EQ(text.find("brand_id"), std::string::npos);
  EXPECT_EQ(text.find("health_score"), std::string::npos);
  EXPECT_NE(text.find(R"("name":"Köşe \"L\"\n")"), std::string::npos);
  EXPECT_NE(text.find(R"("w_cm":120.0,"d_cm":80.5,"h_cm":75.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("models":{"corona":{"path":"m/c.max","size_mb":3.0},"vray":{"path":"m/v.max","size_mb":null}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("host_models":{"sketchup":{"path":"s/ab.skp","size_mb":1.5,"version":"2"}})"), std::string::npos);
  EXPECT_NE(text.find(R"("subcategory":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("health_status":"pending","updated_at")"), std::string::npos);
  std::vector<std::string> keys;
  const OJson written = OJson::parse(text);
  for (const auto& [k, v] : written["products"][0].items()) keys.push_back(k);
  const std::vector<std::string> order{"id", "sku", "name", "collection", "category", "subcategory", "w_cm", "d_cm",
                                       "h_cm", "materials", "colors", "tags", "poly_count", "model_path",
                                       "model_size_mb", "models", "host_models", "texture_path", "thumbnail_path",
                                       "images", "version", "product_variants", "product_option_groups",
                                       "health_status", "updated_at", "is_active"};
  EXPECT_EQ(keys, order);
  EXPECT_NE(text.find(R"({"id":"v1","product_id":"p1","name":"Keten","model_path":null,"model_version":null,)"
                      R"("texture_path":null,"models":{},"host_models":{},"health_status":"ok","is_active":true,)"
                      R"("product_variant_values":[{"option_value_id":"o1"}]})"),
            std::string::npos);

  auto again = read_local_catalog_text(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, cat);
  EXPECT_EQ(local_catalog_text(*again), text);
}

TEST(CatalogRecords, ModelMapWritersMatchTheCodec) {
  ModelMap models{{"vray", {"v.max", 1.0}}, {"corona", {"c.max", std::nullopt}}};
  HostModelMap hosts{{"sketchup", {"s.skp", std::nullopt, "4"}}};
  OJson o = OJson::object();
  serialize_models_field(o, models);
  serialize_host_models_field(o, hosts);
  EXPECT_EQ(to_text(o), R"({"models":{"corona":{"path":"c.max","size_mb":null},"vray":{"path":"v.max","size_mb":1.0}},)"
                        R"("host_models":{"sketchup":{"path":"s.skp","size_mb":null,"version":"4"}}})");
  EXPECT_EQ(to_text(o["models"]), to_text(record::encode(models)));
}

// The catalogue file is read by simdjson first and by the record codec
// when simdjson does not take it: both ways must agree on every file, down
// to the values read. And each product's text is written directly, byte for
// byte as the generic writer writes it.
TEST(CatalogRecords, FastReadingAndWritingAgreeWithTheCodec) {
  const std::string product = to_text(base_row());
  auto with = [&](std::string_view from, std::string_view to) {
    std::string p = product;
    p.replace(p.find(from), from.size(), to);
    return R"({"brand":"acme","products":[)" + p + "]}";
  };
  const std::string documents[] = {
      R"({"brand":"acme","products":[)" + product + "]}",
      "\xEF\xBB\xBF" R"({"brand":"acme","products":[]})",        // a byte-order mark
      R"({"brand":"acme","products":[]} x)",                      // trailing text
      R"({"brand":"acme","products":[]}   )",                     // trailing blanks
      R"({"brand":"a\u00e7\ud83d\ude00\u0000","products":[]})",  // escapes, a surrogate pair, NUL
      R"({"brand":"\ud800","products":[]})",                      // a lone surrogate
      R"({"brand":"\udc00x","products":[]})",
      R"({"brand":"acme"})",                                     // no products list
      R"(["acme"])",
      with(R"("w_cm":120)", R"("w_cm":-0)"),
      with(R"("w_cm":120)", R"("w_cm":-0.0)"),
      with(R"("w_cm":120)", R"("w_cm":1e308)"),
      with(R"("w_cm":120)", R"("w_cm":1e400)"),
      with(R"("w_cm":120)", R"("w_cm":123456789012345678901234567890)"),
      with(R"("w_cm":120)", R"("w_cm":0.1)"),
      with(R"("poly_count":1200)", R"("poly_count":18446744073709551615)"),
      with(R"("poly_count":1200)", R"("poly_count":-9223372036854775808)"),
      with(R"("poly_count":1200)", R"("poly_count":1200.0)"),
      with(R"("poly_count":1200)", R"("poly_count":-0)"),
      with(R"("sku":"AB-100")", R"("sku":"AB-100","sku":"AB-100")"),
      with(R"("version":"3")", R"("version":3)"),
      with(R"("materials":["ahşap"])", R"("materials":["ahşap",null])"),
      with(R"("subcategory":null)", R"("subcategory":"x","extra":[[[{"a":1,"a":2}]]])"),
      R"(["acme",[]])",  // a record as an array of its fields
      R"({"brand":"acme","products":[)" + product + "," + product + "]}",
      R"({"brand":)" + std::string(600, '[') + std::string(600, ']') + "}",
  };
  for (const auto& text : documents) {
    auto codec = record::decode_document<LocalCatalog>(text);
    auto read = read_local_catalog_text(text);
    ASSERT_EQ(read.has_value(), codec.has_value()) << text.substr(0, 120);
    if (read) {
      EXPECT_EQ(*read, *codec) << text.substr(0, 120);
      EXPECT_EQ(local_catalog_text(*read), local_catalog_text(*codec));
      for (const auto& p : read->products) EXPECT_EQ(product_json_text(p), to_text(product_json(p)));
    } else {
      EXPECT_EQ(read.error(), codec.error());
    }
  }
  Product odd = *read_product_row(base_row());
  odd.name = std::string("tab\t quote\" back\\ bell\x07 del\x7f şğ 😀");
  odd.w_cm = 1e-7;
  odd.d_cm = 123456789012.5;
  odd.h_cm = -0.0;
  odd.model_size_mb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(product_json_text(odd), to_text(product_json(odd)));
  odd.name = "bad \xff byte";  // not UTF-8: the generic writer's replacement
  EXPECT_EQ(product_json_text(odd), to_text(product_json(odd)));
}

// The same agreement on thousands of damaged files: a valid catalogue with
// random edits of the bytes that matter to a JSON reader (quotes, brackets,
// commas, digits, escapes, signs, high bytes), cut short or doubled in part.
TEST(CatalogRecords, FastReadingAgreesWithTheCodecOnDamagedFiles) {
  std::string product = to_text(base_row());
  const std::string valid = R"({"brand":"acme","products":[)" + product + "," + product + "]}";
  static constexpr std::string_view pieces[] = {"\"", "{", "}", "[", "]", ",", ":", "0", "-", "1e9", ".5", "\\",
                                                "\\u00e7", "\\ud800", "null", "true", "\xc3", "\xff", " ", "\"x\":1,"};
  DamagedCopies damaged(valid, pieces, 0x9e3779b97f4a7c15ull, 3, 8);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = damaged.next();
    auto codec = record::decode_document<LocalCatalog>(text);
    auto read = read_local_catalog_text(text);
    ASSERT_EQ(read.has_value(), codec.has_value()) << text;
    if (read) {
      ++accepted;
      ASSERT_EQ(*read, *codec) << text;
    } else {
      ASSERT_EQ(read.error(), codec.error()) << text;
    }
  }
  EXPECT_GT(accepted, 50);  // the edits leave enough readable files to compare values
}

namespace {

// A canonical catalogue file and its products read by the codec.
std::string written_catalogue(const std::vector<Product>& products, const std::string& brand = "acme") {
  return local_catalog_text(LocalCatalog{brand, products});
}

// Whether the outline of `text` (when it takes one) agrees with the codec:
// the same catalogue, each product's kept text the writer's text of it.
void expect_outline_agrees(const std::string& text) {
  auto outline = read_catalog_outline(text);
  if (!outline) return;
  auto codec = record::decode_document<LocalCatalog>(text);
  ASSERT_TRUE(codec) << "outline took what the codec refuses: " << text;
  EXPECT_EQ(outline->brand, codec->brand);
  ASSERT_EQ(outline->products.size(), codec->products.size()) << text;
  for (std::size_t i = 0; i < outline->products.size(); ++i) {
    const ProductOutline& o = outline->products[i];
    const Product& p = codec->products[i];
    ASSERT_EQ(o.json, product_json_text(p)) << text;
    EXPECT_EQ(o.sku, p.sku);
    EXPECT_EQ(o.thumbnail_path, p.thumbnail_path);
    EXPECT_EQ(o.version, p.version);
    EXPECT_EQ(o.models, p.models);
    auto read = read_product_text(o.json);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, p);
  }
}

}  // namespace

// A file in the form this program writes is taken in outline, each product's
// text kept as it is: only when that text is exactly the writer's text of
// the product. Any other form of the same catalogue is left to the general
// readers, which still read it.
TEST(CatalogRecords, OutlineTakesOnlyTheWrittenForm) {
  Product odd = *read_product_row(base_row());
  odd.name = std::string("tab\t quote\" back\\ bell\x07 nul") + '\0' + " del\x7f /slash şğ 😀";
  odd.w_cm = 1e-7;
  odd.d_cm = 123456789012.5;
  odd.h_cm = -0.0;
  odd.poly_count = std::numeric_limits<std::int64_t>::min();
  odd.models["arnold \"x\""] = {"m/a.max", 1e21};
  Product plain = *read_product_row(base_row());
  plain.sku = "AB-200";
  plain.poly_count = std::nullopt;
  plain.models.clear();
  plain.product_variants.clear();
  plain.product_option_groups.clear();
  const std::string brand = "ac\"me\x01";
  const std::string text = written_catalogue({odd, plain}, brand);
  auto outline = read_catalog_outline(text);
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->brand, brand);
  ASSERT_EQ(outline->products.size(), 2u);
  EXPECT_EQ(outline->products[0].json, product_json_text(odd));
  EXPECT_EQ(outline->products[0].models, odd.models);
  EXPECT_EQ(*read_product_text(outline->products[0].json), odd);
  EXPECT_EQ(*read_product_text(outline->products[1].json), plain);
  expect_outline_agrees(text);
  EXPECT_TRUE(read_catalog_outline(R"({"brand":"acme","products":[]})"));

  const std::string product = product_json_text(*read_product_row(base_row()));
  const std::string canonical = written_catalogue({*read_product_row(base_row())});
  struct Case {
    const char* what;
    std::string text;
  };
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = canonical;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const Case others[] = {
      {"a blank", with(R"("name":"Koltuk")", R"("name": "Koltuk")")},
      {"pretty", OJson::parse(canonical).dump(2)},
      {"a byte-order mark", "\xEF\xBB\xBF" + canonical},
      {"a line end after", canonical + "\n"},
      {"members in another order", with(R"("id":"p1","sku":"AB-100")", R"("sku":"AB-100","id":"p1")")},
      {"the catalogue's members in another order", R"({"products":[)" + product + R"(],"brand":"acme"})"},
      {"an unknown member", with(R"("is_active":true})", R"("is_active":true,"x":[1]})")},
      {"a defaulted member left out", with(R"("colors":[],)", "")},
      {"an escaped slash", with(R"("t/ab")", R"("t\/ab")")},
      {"a letter escaped", with(R"("Oturma")", R"("Otur\u006da")")},
      {"a non-ASCII letter escaped", with(R"("ahşap")", R"("ah\u015fap")")},
      {"a short escape written long", with(R"("Koltuk")", R"("Kol\u0009tuk")")},
      {"an escape in capitals", with(R"("Koltuk")", R"("Kol\u001Ftuk")")},
      {"an escaped brand", with(R"("acme")", R"("ac\u006de")")},
      {"a decimal written as an integer", with(R"("w_cm":120.0)", R"("w_cm":120)")},
      {"a decimal with an exponent", with(R"("d_cm":80.5)", R"("d_cm":8.05e1)")},
      {"a decimal with a trailing zero", with(R"("d_cm":80.5)", R"("d_cm":80.50)")},
      {"an integer as minus zero", with(R"("poly_count":1200)", R"("poly_count":-0)")},
      {"map keys out of order", with(R"({"corona":{"path":"m/c.max","size_mb":3.0},"vray":{"path":"m/v.max","size_mb":null}})",
                                     R"({"vray":{"path":"m/v.max","size_mb":null},"corona":{"path":"m/c.max","size_mb":3.0}})")},
      {"a map key twice", with(R"("models":{)", R"("models":{"corona":{"path":"old.max","size_mb":null},)")},
  };
  for (const auto& c : others) {
    EXPECT_FALSE(read_catalog_outline(c.text)) << c.what;
    EXPECT_TRUE(read_local_catalog_text(c.text)) << c.what;
  }
  // A catalogue without its products list is no catalogue in any form.
  EXPECT_FALSE(read_catalog_outline(R"({"brand":"acme"})"));
  auto bare = read_local_catalog_text(R"({"brand":"acme"})");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "missing field `products`");
}

// The outline and the codec agree on thousands of damaged files (edits as
// in the test above): whatever the outline takes, the codec reads as the
// same catalogue, and each kept text is the writer's text of its product.
TEST(CatalogRecords, OutlineAgreesWithTheCodecOnDamagedFiles) {
  Product odd = *read_product_row(base_row());
  odd.name = "q\" b\\ t\t c\x01 şğ";
  const std::string valid = written_catalogue({*read_product_row(base_row()), odd});
  static constexpr std::string_view pieces[] = {"\"", "{", "}", "[", "]", ",", ":", "0", "-", "1e9", ".5", "\\",
                                                "\\u00e7", "\\u0001", "\\n", "null", "true", "\xc3", "\xff", " ", "\"x\":1,", "a"};
  DamagedCopies damaged(valid, pieces, 0x2545f4914f6cdd1dull, 2, 4);
  int taken = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string text = damaged.next();
    if (read_catalog_outline(text)) ++taken;
    expect_outline_agrees(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 100);  // enough edits leave the written form to compare
}
