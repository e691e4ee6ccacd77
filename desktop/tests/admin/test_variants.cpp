// Variant setup, a variant's own models and textures, through the
// dispatcher against the stand-in, with the native dialogs answered from a
// script.
#include "admin/variants.hpp"
#include "support/admin_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

namespace tarn {
namespace {

class VariantAdmin : public testing::AdminBackend {
 protected:
  // An ASSERT that fails in the base SetUp returns from that function alone, so the check here
  // keeps the products from being seeded on a backend that did not come up.
  void SetUp() override {
    AdminBackend::SetUp();
    if (HasFatalFailure()) return;
    product_ = add_product("AC-KLT-0001");
    other_product_ = add_product("AC-KLT-0002");
  }
  // seed() answers with the stored rows, and the id is taken from the first. The product has a
  // Corona model of its own, for AC-KLT-0001 the path acme/AC-KLT-0001_corona.max.
  std::string add_product(const std::string& sku) {
    return seed("products", OJson::array({OJson{{"brand_id", brand_id()},
                                                 {"sku", sku},
                                                 {"name", "Koltuk " + sku},
                                                 {"version", "1"},
                                                 {"models", {{"corona", {{"path", "acme/" + sku + "_corona.max"}}}}}}}))[0]["id"];
  }
  // A group with values straight in the stand-in; the value ids.
  std::vector<std::string> add_group(const std::string& product, const std::string& name, int values) {
    // The group goes in first because each value row must carry its id.
    std::string group = seed("product_option_groups", OJson::array({OJson{{"product_id", product}, {"name", name}}}))[0]["id"];
    std::vector<std::string> ids;
    for (int i = 0; i < values; ++i)
      ids.push_back(seed("product_option_values",
                         OJson::array({OJson{{"group_id", group}, {"name", fmt::format("{} {}", name, i)}}}))[0]["id"]);
    return ids;
  }
  // The row is written without option values and without the create procedure, which is enough for
  // tests of a variant's files.
  std::string add_variant(const std::string& product, const std::string& name) {
    return seed("product_variants", OJson::array({OJson{{"product_id", product}, {"name", name}}}))[0]["id"];
  }
  testing::CmdReply setup() { return call("admin_variant_setup", OJson{{"productId", product_}}); }
  // Reads the variant back through the setup command, so tests see what an administrator would. A
  // null value means that product_ has no variant with this id; a failed read is recorded here as
  // well.
  OJson variant_in_setup(const std::string& id) {
    auto s = setup();
    EXPECT_TRUE(s.ok) << s.text;
    for (const auto& v : s.value["variants"])
      if (v["id"] == id) return v;
    return nullptr;
  }
  // The content is filler, since these tests depend on a file's name and size alone. The same name
  // given twice overwrites the earlier file, and 0 bytes makes an empty one.
  fs::path make_file(const std::string& name, std::size_t bytes) {
    const fs::path p = home() / "secilen" / name;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the full size is on disk before
    // the path is handed out.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p;
  }
  // The product is fixed to product_, so passing a variant of other_product_ gives a mismatched
  // pair. The renderer is left out for texture uploads, which take none.
  OJson file_args(const std::string& variant, std::optional<std::string> renderer = std::nullopt) {
    OJson a{{"brand", "acme"}, {"productId", product_}, {"variantId", variant}};
    if (renderer) a["renderer"] = *renderer;
    return a;
  }
  // Counts direct storage POSTs and create-upload requests together, so an upload started either
  // way shows up. Callers compare two readings, because earlier uploads in the same test count
  // too.
  int storage_posts() {
    int n = 0;
    for (const auto& [key, count] : server().request_counts())
      if (key.starts_with("POST /storage/v1/") || key.find("create-upload") != std::string::npos) n += count;
    return n;
  }
  std::string product_, other_product_;
};

TEST_F(VariantAdmin, GroupsValuesAndVariantsAreAddedAndReadInOrder) {
  // The letter ş takes two bytes in UTF-8, so s80 is 80 characters but 160 bytes: a limit counted
  // in bytes would refuse it.
  std::string s80, s81;
  for (int i = 0; i < 80; ++i) s80 += "ş";
  s81 = s80 + "ş";
  // The first name fits only after its two spaces and the no-break space are trimmed, the second
  // is one character too long, and the third is made of blanks alone and trims to length 0.
  const std::vector<std::tuple<std::string, bool>> names = {{"  " + s80 + "\u00a0", true}, {s81, false}, {" \t\u3000", false}};
  for (const auto& [name, ok] : names) {
    auto r = call("admin_option_group_add", OJson{{"productId", product_}, {"name", name}, {"required", true}});
    EXPECT_EQ(r.ok, ok) << r.text;
    if (!ok) {
      EXPECT_EQ(r.text, "Grup adı 1–80 karakter olmalı");
    }
  }
  auto groups = setup().value["groups"];
  // One group from three attempts: the two refused names stored nothing.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], s80);  // trimmed of the blanks and the no-break space
  const std::string group = groups[0]["id"];
  EXPECT_EQ(call("admin_option_value_add", OJson{{"groupId", group}, {"name", s81}}).text, "Değer adı 1–80 karakter olmalı");
  ASSERT_TRUE(call("admin_option_value_add", OJson{{"groupId", group}, {"name", " Krem "}}).ok);
  groups = setup().value["groups"];
  ASSERT_EQ(groups[0]["product_option_values"].size(), 1u);
  EXPECT_EQ(groups[0]["product_option_values"][0]["name"], "Krem");

  // 20 groups of one value each for the largest variant.
  std::vector<std::string> values{groups[0]["product_option_values"][0]["id"]};
  // Twenty more values join Krem, which makes 21: one more than a variant may have.
  for (int g = 1; g < 21; ++g) values.push_back(add_group(product_, fmt::format("Grup {:02}", g), 1)[0]);
  // Read before the refused attempts, so that the comparison after the loop shows that neither
  // reached the create procedure.
  const int procedures_before = requests("POST /rest/v1/rpc/create_product_variant");
  // The two counts just outside the allowed 1 to 20; for 0 the slice of values is empty.
  for (std::size_t n : {0u, 21u}) {
    auto r = call("admin_variant_create",
                  OJson{{"productId", product_}, {"name", "Fazla"}, {"valueIds", std::vector(values.begin(), values.begin() + n)}});
    EXPECT_EQ(r.text, "Varyant için seçenek değeri seçin") << n;
  }
  EXPECT_EQ(requests("POST /rest/v1/rpc/create_product_variant"), procedures_before);
  ASSERT_TRUE(call("admin_variant_create", OJson{{"productId", product_}, {"name", " Tek "}, {"valueIds", {values[0]}}}).ok);
  // The first 20 of the 21 values, the largest combination accepted.
  auto twenty = call("admin_variant_create", OJson{{"productId", product_}, {"name", "Yirmi"},
                                                   {"valueIds", std::vector(values.begin(), values.begin() + 20)}});
  ASSERT_TRUE(twenty.ok) << twenty.text;
  // A value of another product is the backend's refusal, quoted whole.
  const auto foreign = add_group(other_product_, "Kumaş", 1);
  auto refused = call("admin_variant_create", OJson{{"productId", product_}, {"name", "X"}, {"valueIds", foreign}});
  EXPECT_TRUE(refused.text.starts_with("Varyant oluşturulamadı (400 Bad Request): {")) << refused.text;
  EXPECT_NE(refused.text.find("Seçenek değeri bu ürüne ait değil"), std::string::npos);

  auto s = setup();
  ASSERT_TRUE(s.ok) << s.text;
  // The whole key list is compared, so an added, missing or reordered key fails.
  EXPECT_EQ(testing::keys_of(s.value), (std::vector<std::string>{"groups", "variants"}));
  // The attempts with 0 values, 21 values and a foreign value left no variant behind.
  ASSERT_EQ(s.value["variants"].size(), 2u);
  EXPECT_EQ(s.value["variants"][0]["name"], "Tek");
  EXPECT_EQ(s.value["variants"][1]["name"], "Yirmi");
  EXPECT_EQ(s.value["variants"][1]["product_variant_values"].size(), 20u);
  // The first group and the 20 seeded ones; the group of other_product_ must not appear.
  EXPECT_EQ(s.value["groups"].size(), 21u);

  // Signing in as a designer comes last, because the reads above need an administrator.
  sign_in_as(designer());
  EXPECT_EQ(setup().text, "bu işlem için yönetici yetkisi gerekir");
}

// Names are compared trimmed and without regard to letter case, the Turkish
// way and the other (IŞIK is ışık, LINEN is linen); a combination of values
// counts whatever the order of its ids.
TEST_F(VariantAdmin, DuplicateGroupsValuesAndCombinationsAreRefused) {
  auto group = [&](const std::string& product, const std::string& name) {
    return call("admin_option_group_add", OJson{{"productId", product}, {"name", name}, {"required", true}});
  };
  ASSERT_TRUE(group(product_, "Kumaş").ok);
  ASSERT_TRUE(group(product_, "Ayak").ok);
  ASSERT_TRUE(group(other_product_, " kumaş ").ok);  // another product's own group
  // Each refusal quotes the name as it was stored, not as it was typed. An empty text means
  // accepted: "Kumaş rengi" merely begins like an existing name.
  const std::vector<std::tuple<std::string, std::string>> groups = {
      {" KUMAŞ ", "Bu üründe \"Kumaş\" seçenek grubu zaten var"},
      {"kumaş", "Bu üründe \"Kumaş\" seçenek grubu zaten var"},
      {"AYAK\u00a0", "Bu üründe \"Ayak\" seçenek grubu zaten var"},
      {"Kumaş rengi", ""},
  };
  for (const auto& [name, text] : groups) {
    auto r = group(product_, name);
    EXPECT_EQ(r.ok ? "" : r.text, text) << name;
  }
  // Copied out of the reply before the loop: before C++23, a range-for straight over
  // setup().value["groups"] would walk a temporary that is already gone.
  const OJson setup_groups = setup().value["groups"];
  // Kumaş, Ayak and Kumaş rengi; the refused spellings added nothing.
  ASSERT_EQ(setup_groups.size(), 3u);
  std::map<std::string, std::string> group_id;
  for (const auto& g : setup_groups) group_id[g["name"].get<std::string>()] = g["id"].get<std::string>();
  const std::string fabric = group_id["Kumaş"], legs = group_id["Ayak"];

  auto value = [&](const std::string& group_id, const std::string& name) {
    return call("admin_option_value_add", OJson{{"groupId", group_id}, {"name", name}});
  };
  for (const char* name : {"Krem", "Işık", "Linen"}) ASSERT_TRUE(value(fabric, name).ok) << name;
  // Neither lower-casing suffices alone. IŞIK becomes ışık by the Turkish rule but işik by the
  // other, while LINEN becomes linen by the other rule but lınen by the Turkish one. Kir is new
  // and is stored for the variant checks below.
  const std::vector<std::tuple<std::string, std::string>> values = {
      {"KREM ", "Bu grupta \"Krem\" değeri zaten var"},
      {"IŞIK", "Bu grupta \"Işık\" değeri zaten var"},
      {"ışık", "Bu grupta \"Işık\" değeri zaten var"},
      {"LINEN", "Bu grupta \"Linen\" değeri zaten var"},
      {"Kir", ""},
  };
  for (const auto& [name, text] : values) {
    auto r = value(fabric, name);
    EXPECT_EQ(r.ok ? "" : r.text, text) << name;
  }
  ASSERT_TRUE(value(legs, "krem").ok);  // another group's own value

  std::map<std::string, std::string> id_of;
  // Read again because setup_groups dates from before the values were added. The keys join group
  // and value name, since both groups hold a krem.
  const OJson all_groups = setup().value["groups"];
  for (const auto& g : all_groups)
    for (const auto& v : g["product_option_values"])
      id_of[g["name"].get<std::string>() + "/" + v["name"].get<std::string>()] = v["id"].get<std::string>();
  const std::string krem = id_of["Kumaş/Krem"], kir = id_of["Kumaş/Kir"], leg = id_of["Ayak/krem"];
  auto variant = [&](const std::string& name, const std::vector<std::string>& ids) {
    return call("admin_variant_create", OJson{{"productId", product_}, {"name", name}, {"valueIds", ids}});
  };
  // The second combination is a subset of the first and still counts as different, so both are
  // created.
  for (const auto& [name, ids] : std::vector<std::pair<std::string, std::vector<std::string>>>{{"Krem", {krem, leg}},
                                                                                           {"Krem yalnız", {krem}}}) {
    auto made = variant(name, ids);
    ASSERT_TRUE(made.ok) << made.text;
  }
  // Taken after the two successful creations; the refusals that follow must leave it unchanged.
  const int procedures = requests("POST /rest/v1/rpc/create_product_variant");
  EXPECT_EQ(variant("Aynı", {leg, krem}).text, "Bu değerlerle bir varyant zaten var: Krem");
  // An id given twice counts once, so this is the combination {krem} of "Krem yalnız".
  EXPECT_EQ(variant("Aynı", {krem, krem}).text, "Bu değerlerle bir varyant zaten var: Krem yalnız");
  // Designers choose a variant by its name: another variant's name is
  // refused by the rule of the groups' and values' names, before the
  // combination is looked at.
  for (const auto& [name, ids, text] : std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {" KREM ", {kir}, "Bu üründe \"Krem\" varyantı zaten var"},
           {"KREM YALNIZ", {kir}, "Bu üründe \"Krem yalnız\" varyantı zaten var"},
           {"Krem", {leg, krem}, "Bu üründe \"Krem\" varyantı zaten var"},
       })
    EXPECT_EQ(variant(name, ids).text, text) << name;
  // No variant consists of kir alone yet, so here only the name can be the reason: blanks trim to
  // 0 characters, and 161 is one over the limit.
  EXPECT_EQ(variant("  ", {kir}).text, "Varyant adı 1–160 karakter olmalı");
  EXPECT_EQ(variant(std::string(161, 'a'), {kir}).text, "Varyant adı 1–160 karakter olmalı");
  EXPECT_EQ(requests("POST /rest/v1/rpc/create_product_variant"), procedures);
  // The longest name allowed, with the same value as the refused attempts, which shows that none
  // of them had used up the combination.
  EXPECT_TRUE(variant(std::string(160, 'a'), {kir}).ok);

  // Another product's variant may bear the name.
  const auto other_values = add_group(other_product_, "Renk", 1);
  auto twin = call("admin_variant_create", OJson{{"productId", other_product_}, {"name", "Krem"}, {"valueIds", other_values}});
  EXPECT_TRUE(twin.ok) << twin.text;
}

TEST_F(VariantAdmin, AVariantsOwnModelIsStoredRegisteredAndRemoved) {
  const std::string variant = add_variant(product_, "Keten");
  // The capital extension checks that .MAX is accepted as a model; the stored key below ends in
  // .max all the same.
  const fs::path model = make_file("Koltuk.MAX", 3000);
  // One answer for each upload below: the first dialog returns the file, and the null stands for a
  // cancelled second dialog.
  script_dialogs(OJson::array({model.string(), nullptr}));
  auto up = call("admin_variant_upload_model", file_args(variant, "vray"));
  ASSERT_TRUE(up.ok) << up.text;
  EXPECT_EQ(up.text, "true");
  EXPECT_EQ(dialogs_shown()[0]["title"], "Varyantın V-Ray .max modelini seç");

  OJson v = variant_in_setup(variant);
  const std::string version = v["model_version"];
  // The version is made during the upload, so its form is checked first and its value then serves
  // to build the expected key.
  EXPECT_TRUE(std::regex_match(version, std::regex("[1-9][0-9]{12}"))) << version;
  const std::string key = fmt::format("acme/variants/{}/{}_vray.max", variant, version);
  EXPECT_EQ(v["model_path"], key);
  EXPECT_EQ(v["models"]["vray"]["path"], key);
  EXPECT_TRUE(fs::exists(lb_dir_ / "storage" / "models" / key));
  // Cancelled: false, nothing else.
  EXPECT_EQ(call("admin_variant_upload_model", file_args(variant, "corona")).text, "false");

  // Removing the last renderer leaves the variant on the product's model.
  ASSERT_TRUE(call("admin_variant_remove_model", file_args(variant, "vray")).ok);
  v = variant_in_setup(variant);
  EXPECT_TRUE(v["model_path"].is_null());
  // An empty object, not null, is what remains once the last renderer is gone.
  EXPECT_EQ(v["models"], OJson::object());
}

TEST_F(VariantAdmin, TheChecksRefuseBeforeAnythingIsSent) {
  const std::string variant = add_variant(product_, "Keten");
  const std::string foreign = add_variant(other_product_, "Bukle");
  const fs::path model = make_file("koltuk.max", 10);
  // The first two cases script no dialog answer, as the ids and the renderer are judged without a
  // file. "Corona" fails because renderer names are matched in lower case, and koltuk.max.bak
  // because the last extension decides.
  const std::vector<std::tuple<OJson, OJson, std::string>> cases = {
      {file_args("not-a-uuid", "vray"), OJson::array(), "Varyant kimliği geçersiz"},
      {file_args(variant, "Corona"), OJson::array(), "Renderer geçersiz"},
      {file_args(foreign, "vray"), OJson::array({model.string()}), "Varyant bu ürüne ait değil"},
      {file_args(variant, "vray"), OJson::array({make_file("koltuk.max.bak", 10).string()}), "Yalnızca .max modeli seçin"},
      {file_args(variant, "vray"), OJson::array({make_file("bos.max", 0).string()}), "Model boyutu 1 B–4 GB arasında olmalı"},
  };
  for (const auto& [args, dialogs, text] : cases) {
    script_dialogs(dialogs);
    EXPECT_EQ(call("admin_variant_upload_model", args).text, text);
  }
  // This product id is well formed but belongs to no seeded product, so the refusal is about the
  // brand and not about the form of the id.
  OJson other = file_args(variant, "vray");
  other["productId"] = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(call("admin_variant_upload_model", other).text, "Ürün seçilen markaya ait değil");

  // Textures: the variant needs its own model first, whatever is chosen.
  script_dialogs(OJson::array({OJson::array({make_file("oak.jpg", 5).string()})}));
  EXPECT_EQ(call("admin_variant_upload_textures", file_args(variant)).text, "Önce varyanta ayrı model yükleyin");
  script_dialogs(OJson::array({model.string()}));
  // From here on the variant has its own model, so the refusals below come from the chosen files.
  ASSERT_TRUE(call("admin_variant_upload_model", file_args(variant, "corona")).ok);

  // None of these 201 files exists. The expected text is still the one about the count, so the
  // number is checked before any file is looked at.
  OJson many = OJson::array();
  for (int i = 0; i < 201; ++i) many.push_back((home() / fmt::format("yok-{}.png", i)).string());
  // Where a good file stands beside a bad one, the whole choice is refused and the text names the
  // offender. Wood.PNG and wood.png clash because letter case is ignored, and 177 letters with
  // ".png" make a name of 181 characters.
  const std::vector<std::pair<OJson, std::string>> textures = {
      {many, "1–200 doku dosyası seçin"},
      {OJson::array({make_file("a.png", 4).string(), make_file("kumaş.jpg", 4).string()}),
       "Doku dosyası adı uygun değil: kumaş.jpg"},
      {OJson::array({make_file("Wood.PNG", 4).string(), make_file("wood.png", 4).string()}),
       "Aynı adlı doku birden fazla seçildi: wood.png"},
      {OJson::array({make_file("kaplama.tga", 4).string()}), "Doku dosyası türü desteklenmiyor: kaplama.tga"},
      {OJson::array({make_file(std::string(177, 'a') + ".png", 4).string()}),
       "Doku dosyası adı uygun değil: " + std::string(177, 'a') + ".png"},
      {OJson::array({make_file("a.png", 4).string(), make_file("bos.png", 0).string()}), "Doku 1 B–512 MB arasında olmalı: bos.png"},
  };
  // The model upload above has already used storage, so the count is compared with this reading
  // and not with zero.
  const int sent_before = storage_posts();
  for (const auto& [files, text] : textures) {
    script_dialogs(OJson::array({files}));
    EXPECT_EQ(call("admin_variant_upload_textures", file_args(variant)).text, text);
  }
  EXPECT_EQ(storage_posts(), sent_before);
  EXPECT_TRUE(variant_in_setup(variant)["texture_path"].is_null());
}

TEST_F(VariantAdmin, TexturesArriveUnderTheirExactNamesAndAreRegistered) {
  const std::string variant = add_variant(product_, "Keten");
  // Both uploads are scripted at once, in the order of the calls: a single path for the model,
  // then an array for the textures.
  script_dialogs(OJson::array({make_file("koltuk.max", 10).string(),
                               OJson::array({make_file("oak wood_2-final.tiff", 7).string(), make_file("Normal.PNG", 9).string()})}));
  ASSERT_TRUE(call("admin_variant_upload_model", file_args(variant, "corona")).ok);
  auto r = call("admin_variant_upload_textures", file_args(variant));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "2");
  const std::string folder = variant_in_setup(variant)["texture_path"];
  // The folder ends in a slash, which the checks below need when they append the file name
  // directly.
  EXPECT_TRUE(std::regex_match(folder, std::regex("acme/variants/" + variant + "/textures/[0-9]{13}/"))) << folder;
  // The sizes 7 and 9 differ, so two files stored under each other's names would be noticed.
  EXPECT_EQ(fs::file_size(lb_dir_ / "storage" / "textures" / (folder + "oak wood_2-final.tiff")), 7u);
  EXPECT_EQ(fs::file_size(lb_dir_ / "storage" / "textures" / (folder + "Normal.PNG")), 9u);
}

// A designer's delta synchronisation after a variant write brings the new
// variant: the write moved the product's updated_at.
TEST_F(VariantAdmin, ADesignersDeltaSyncBringsANewVariant) {
  // Seeded before the first synchronisation, so that creating the variant is the only catalogue
  // write between the two.
  const auto values = add_group(product_, "Kumaş", 1);
  sign_in_as(designer());
  // Gives the designer a local catalogue, from which the second synchronisation fetches the
  // difference.
  ASSERT_TRUE(call("catalog_sync", OJson{{"brand", "acme"}}).ok);
  sign_in_as(admin());
  ASSERT_TRUE(call("admin_variant_create", OJson{{"productId", product_}, {"name", "Yeni Keten"}, {"valueIds", values}}).ok);
  sign_in_as(designer());
  auto synced = call("catalog_sync", OJson{{"brand", "acme"}});
  ASSERT_TRUE(synced.ok) << synced.text;
  auto read = call("catalog_read", OJson{{"brand", "acme"}});
  ASSERT_TRUE(read.ok) << read.text;
  bool found = false;
  // The reply may be a bare array of products or an object holding them under "products"; both are
  // read.
  const OJson& products = read.value.is_array() ? read.value : read.value["products"];
  for (const auto& p : products)
    for (const auto& v : p.value("product_variants", OJson::array())) found = found || v["name"] == "Yeni Keten";
  EXPECT_TRUE(found) << read.text.substr(0, 2000);
}

}  // namespace
}  // namespace tarn
