// The product console's commands through the dispatcher against the
// stand-in: the edit with its rules, models and the `updated_at` guard,
// archiving and restoring, the bulk collection move in chunks, and the
// product's SketchUp model with the scripted dialog.
#include "admin/product_edit.hpp"
#include "admin/sketchup_upload.hpp"
#include "backend/storage.hpp"
#include "support/admin_harness.hpp"
#include "support/through_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <fstream>
#include <thread>

namespace tarn {
namespace {

class ProductEdit : public testing::AdminBackend {
 protected:
  // One product of brand "acme"; `extra` replaces or adds columns.
  OJson add_product(const std::string& sku, const OJson& extra = OJson::object()) {
    OJson row{{"brand_id", brand_id()},      {"sku", sku},
              {"name", "Koltuk"},            {"collection", "Ada"},
              {"category", "Oturma"},        {"w_cm", 120},
              {"d_cm", 80},                  {"h_cm", 75},
              {"materials", {"Meşe"}},       {"colors", {"Siyah"}},
              {"thumbnail_path", "acme/t.webp"}, {"version", "3"},
              {"is_active", true},           {"is_draft", false},
              {"models", {{"corona", {{"path", "acme/" + ascii_lower_copy(sku) + "_corona.max"}, {"size_mb", 2.0}}}}}};
    for (auto& [k, v] : extra.items()) row[k] = v;
    return seed("products", OJson::array({row}))[0];
  }
  static std::string ascii_lower_copy(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  OJson row_of(const OJson& id) { return select("products", OJson{{"id", id}})[0]; }
  void update_row(const OJson& id, const OJson& set) {
    auto r = lb("POST", "/__test/update", OJson{{"table", "products"}, {"match", {{"id", id}}}, {"set", set}});
    ASSERT_TRUE(r && r->success()) << (r ? r->body : r.error());
  }

  // The form as the page sends it, from a stored or listed row.
  static OJson form_of(const OJson& row) {
    auto text = [&](const char* key) { return row.value(key, OJson()).is_null() ? OJson("") : row[key]; };
    return OJson{{"model_local", nullptr}, {"model_renderer", nullptr}, {"remove_renderer", nullptr},
                 {"name", text("name")}, {"collection", row["collection"]}, {"category", text("category")},
                 {"subcategory", row.value("subcategory", OJson())},
                 {"w_cm", row["w_cm"]}, {"d_cm", row["d_cm"]}, {"h_cm", row["h_cm"]},
                 {"materials", row["materials"]}, {"colors", row["colors"]}, {"tags", row.value("tags", OJson::array())},
                 {"version", row["version"]}, {"poly_count", row.value("poly_count", OJson())}};
  }
  // The form the page sends when it was opened on `listed` (the row as the
  // product list gave it) and changed by `changes`.
  static OJson form_opened_on(const OJson& listed, const OJson& changes = OJson::object()) {
    OJson form = form_of(listed);
    for (auto& [k, v] : changes.items()) form[k] = v;
    form["opened"] = listed;
    return form;
  }
  testing::CmdReply save(const OJson& id, const OJson& form, testing::OtherCopy* copy = nullptr) {
    const OJson args{{"brand", "acme"}, {"productId", id}, {"form", form}};
    return copy ? copy->call("admin_update_product", args) : call("admin_update_product", args);
  }
  // The product's row as the console's list shows it (to this copy, or to
  // `copy`).
  OJson listed(const OJson& id, testing::OtherCopy* copy = nullptr) {
    const OJson args{{"brand", "acme"}};
    auto r = copy ? copy->call("admin_list_products", args) : call("admin_list_products", args);
    EXPECT_TRUE(r.ok) << r.text;
    for (const auto& row : r.value)
      if (row["id"] == id) return row;
    ADD_FAILURE() << "not listed: " << id;
    return OJson();
  }
  // A second administrator signed in in another copy of the program.
  std::unique_ptr<testing::OtherCopy> second_administrator() {
    add_user("ikinci@tarn.test", "admin", "manager");
    auto copy = other_copy();
    auto signed_in = sign_in("ikinci@tarn.test", copy.get());
    EXPECT_TRUE(signed_in.ok) << signed_in.text;
    return copy;
  }
  // A file of `size` bytes (sparse beyond its first byte).
  fs::path file(const std::string& name, std::uintmax_t size) {
    const fs::path p = home() / name;
    fs::create_directories(p.parent_path());
    { std::ofstream out(p, std::ios::binary); if (size) out.put('x'); }
    fs::resize_file(p, size);
    return p;
  }
  fs::path stored(const std::string& key) { return home() / "backend" / "storage" / "models" / key; }
};

TEST_F(ProductEdit, TheRulesOfASave) {
  const OJson draft = add_product("AC-DRF-0001", {{"name", nullptr}, {"w_cm", nullptr},
                                                  {"d_cm", nullptr}, {"h_cm", nullptr}, {"colors", OJson::array()},
                                                  {"is_draft", true}, {"is_active", false}});
  const OJson live = add_product("AC-PUB-0001", {{"materials", {"Meşe", "Eski Doku"}}});
  struct Case {
    const char* what;
    const OJson* row;
    OJson changes;
    std::string error;  // empty: saved
  };
  const std::vector<Case> cases = {
      {"blank version first", &live, {{"version", "  "}, {"w_cm", 0}, {"name", ""}}, "sürüm boş olamaz"},
      {"first bad dimension", &live, {{"w_cm", 10}, {"d_cm", -1}, {"h_cm", 0}}, "derinlik sıfırdan büyük olmalı"},
      {"published needs every field", &live, {{"name", " "}, {"category", ""}}, "ürün adı, kategori boş olamaz"},
      {"published needs materials", &live, {{"materials", OJson::array()}}, "materyal boş olamaz"},
      {"unknown material not held", &live, {{"materials", {"Uzay Tozu"}}}, "Materyali hazır listeden seçin: Uzay Tozu"},
      {"unknown material held", &live, {{"materials", {"Eski Doku", "meşe"}}}, ""},
      {"removing the only model", &live, {{"remove_renderer", "corona"}}, "Ürünün son modeli kaldırılamaz"},
      {"removing an absent model", &live, {{"remove_renderer", "vray"}}, "Üründe bu renderer için model yok"},
      {"renderer in capitals", &live, {{"remove_renderer", "Corona"}}, "Renderer geçersiz"},
      {"draft saved with blanks", &draft, {{"category", "  "}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OJson form = form_of(row_of((*c.row)["id"]));
    for (auto& [k, v] : c.changes.items()) form[k] = v;
    auto r = save((*c.row)["id"], form);
    if (!c.error.empty()) {
      EXPECT_EQ(r.text, c.error);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
  }
  // The draft stayed a draft, its blanked category written as null; the
  // held material was kept.
  const OJson d = row_of(draft["id"]);
  EXPECT_EQ(d["is_draft"], true);
  EXPECT_TRUE(d["name"].is_null());
  EXPECT_TRUE(d["category"].is_null());
  EXPECT_EQ(row_of(live["id"])["materials"], (OJson{"Eski Doku", "Meşe"}));

  // Completing its last fields publishes it in the same write.
  OJson form = form_of(d);
  form["name"] = "Sandalye";
  form["category"] = "Oturma";
  for (const char* k : {"w_cm", "d_cm", "h_cm"}) form[k] = 45.5;
  form["colors"] = {"Siyah"};
  auto published = save(draft["id"], form);
  ASSERT_TRUE(published.ok) << published.text;
  EXPECT_EQ(published.value["is_draft"], false);
  EXPECT_EQ(published.value["is_active"], true);
  EXPECT_EQ(published.value["w_cm"], 45.5);
  EXPECT_EQ(published.value.size(), 23u);
}

// Two saves from one reading of the row: the first to write wins, the
// other finds the row changed and leaves it as the first left it.
TEST_F(ProductEdit, TwoSavesFromOneReadingTheSecondIsRefused) {
  const OJson p = add_product("AC-TWO-0001");
  const OJson read = row_of(p["id"]);
  OJson slow = form_of(read), quick = form_of(read);
  slow["name"] = "Yavaş";
  quick["name"] = "Hızlı";
  // The first save's write waits at the stand-in while the second save
  // reads the same row and writes.
  fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 1500}});
  auto pending = std::async(std::launch::async, [&] { return save(p["id"], slow); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto first = save(p["id"], quick);
  ASSERT_TRUE(first.ok) << first.text;
  const OJson after_first = row_of(p["id"]);
  EXPECT_EQ(after_first["name"], "Hızlı");
  const std::string refused = pending.get().text;
  EXPECT_TRUE(refused.starts_with("Ürün, bu formu açtığınızdan sonra başka bir oturumda değiştirildi (saat ")) << refused;
  EXPECT_TRUE(refused.ends_with("): ürün adı. Kaydınız uygulanmadı.")) << refused;
  EXPECT_EQ(row_of(p["id"]), after_first);
}

// Administrator A renames and widens a product; B, in another copy of the
// program, whose form opened before A's save, adds a tag. B's save is
// refused naming what changed, and A's values stay; B's tag saved from the
// form showing the current row goes on top of them.
TEST_F(ProductEdit, TwoAdministratorsOnOneProductNeitherOverwritesTheOther) {
  const OJson p = add_product("AC-KNP-1005", {{"name", "Alva Kanepe"}, {"w_cm", 200}, {"tags", {"salon"}}});
  const std::string id = p["id"];
  auto b = second_administrator();
  const OJson a_opened = listed(id), b_opened = listed(id, b.get());

  auto a_saved = save(id, form_opened_on(a_opened, {{"name", "Alva Geniş Kanepe"}, {"w_cm", 240}}));
  ASSERT_TRUE(a_saved.ok) << a_saved.text;
  auto refused = save(id, form_opened_on(b_opened, {{"tags", {"salon", "yeni"}}}), b.get());
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("Ürün, bu formu açtığınızdan sonra başka bir oturumda değiştirildi (saat "))
      << refused.text;
  EXPECT_TRUE(refused.text.ends_with("): ürün adı, genişlik. Kaydınız uygulanmadı.")) << refused.text;
  OJson row = row_of(id);
  EXPECT_EQ(row["name"], "Alva Geniş Kanepe");
  EXPECT_EQ(row["w_cm"], 240.0);
  EXPECT_EQ(row["tags"], OJson{"salon"});

  auto on_top = save(id, form_opened_on(listed(id, b.get()), {{"tags", {"salon", "yeni"}}}), b.get());
  ASSERT_TRUE(on_top.ok) << on_top.text;
  row = row_of(id);
  EXPECT_EQ(row["name"], "Alva Geniş Kanepe");
  EXPECT_EQ(row["w_cm"], 240.0);
  EXPECT_EQ(row["tags"], (OJson{"salon", "yeni"}));
  EXPECT_EQ(on_top.value, listed(id));
}

// A form opened before another console's write of the same product: its
// save never undoes that write. A write of something the form shows
// (a new model with its version, the archive, a collection move) refuses
// the save and names it; one of nothing the form shows (the SketchUp
// model) lets the save through beside it. The form's unchanged version is
// never written back.
TEST_F(ProductEdit, AStaleFormUndoesNoOtherWrite) {
  auto b = second_administrator();
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> write;  // by administrator A
    std::string named;                                 // empty: B's save goes through
    std::function<void(const OJson& row)> kept;
  };
  const std::vector<Case> cases = {
      {"a new model",
       [&](const std::string& id) {
         auto r = save(id, form_opened_on(listed(id), {{"model_local", file("a/corona.max", 3000).string()},
                                                       {"model_renderer", "corona"}}));
         ASSERT_TRUE(r.ok) << r.text;
       },
       "): sürüm, modeller. ",
       [](const OJson& row) {
         EXPECT_TRUE(row["version"].get<std::string>().ends_with(".0")) << row["version"];
         EXPECT_EQ(row["health_status"], "pending");
       }},
      {"archived",
       [&](const std::string& id) {
         ASSERT_TRUE(call("admin_set_product_active", OJson{{"brand", "acme"}, {"productId", id}, {"active", false}}).ok);
       },
       "): yayın durumu. ", [](const OJson& row) { EXPECT_EQ(row["is_active"], false); }},
      {"moved to a collection",
       [&](const std::string& id) {
         ASSERT_TRUE(call("admin_bulk_set_collection",
                          OJson{{"brand", "acme"}, {"productIds", {id}}, {"collection", "Yeni Seri"}}).ok);
       },
       "): koleksiyon. ", [](const OJson& row) { EXPECT_EQ(row["collection"], "Yeni Seri"); }},
      {"a SketchUp model attached",
       [&](const std::string& id) {
         script_dialogs(OJson::array({file("a/koltuk.skp", 2048).string()}));
         ASSERT_EQ(call("admin_sketchup_upload", OJson{{"brand", "acme"}, {"productId", id}, {"variantId", nullptr}}).text,
                   "true");
       },
       "", [](const OJson& row) { EXPECT_TRUE(row["host_models"].contains("sketchup")); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OJson p = add_product(fmt::format("AC-OLD-{:04}", ++n));
    const std::string id = p["id"];
    const OJson b_opened = listed(id, b.get());
    c.write(id);
    const OJson before = row_of(id);
    auto r = save(id, form_opened_on(b_opened, {{"tags", {"yeni"}}}), b.get());
    const OJson after = row_of(id);
    c.kept(after);
    EXPECT_EQ(after["version"], before["version"]);
    if (c.named.empty()) {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(after["tags"], OJson{"yeni"});
      continue;
    }
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.text.find(c.named), std::string::npos) << r.text;
    EXPECT_EQ(after, before);
  }

  // A model picked in a form opened before A's new model is refused before
  // it is uploaded: the stored file stays A's.
  const OJson p = add_product("AC-MDL-1005");
  const std::string id = p["id"];
  const OJson b_opened = listed(id, b.get());
  ASSERT_TRUE(save(id, form_opened_on(listed(id), {{"model_local", file("a/vray.max", 3000).string()},
                                                   {"model_renderer", "vray"}})).ok);
  const int uploads = requests("POST /functions/v1/create-upload");
  auto r = save(id, form_opened_on(b_opened, {{"model_local", file("b/vray.max", 5000).string()},
                                              {"model_renderer", "vray"}}), b.get());
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.text.find("modeller"), std::string::npos) << r.text;
  EXPECT_EQ(requests("POST /functions/v1/create-upload"), uploads);
  EXPECT_EQ(fs::file_size(stored("acme/ac-mdl-1005_vray.max")), 3000u);
}

// B picks a new Corona file and saves; while B's write travels (the file
// already stored), A renames the product. B's write is refused. The file
// went to the renderer's one object path: where the row names that path,
// the stored file is already what designers download, so the row takes
// the model (its size, a new version, the health check pending) on top of
// A's name, and nothing else of B's; where the row names another file, the
// row stays as A left it.
TEST_F(ProductEdit, AFileStoredBeforeARefusedWriteIsNeverServedUnderTheOldVersion) {
  auto b = second_administrator();
  struct Case {
    const char* what;
    OJson corona;       // the row's Corona entry before
    bool model_on_row;  // the row takes the new file
  };
  const std::vector<Case> cases = {
      {"the row names the object path", {{"path", "acme/ac-upl-0001_corona.max"}, {"size_mb", 2.0}}, true},
      {"the row names another file", {{"path", "acme/eski/ac-upl-0002_corona.max"}, {"size_mb", 2.0}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sku = fmt::format("AC-UPL-{:04}", ++n);
    const OJson p = add_product(sku, {{"models", {{"corona", c.corona}}}});
    const std::string id = p["id"];
    const OJson b_opened = listed(id, b.get());
    const int patches = requests("PATCH /rest/v1/products");
    // B's write waits at the stand-in, its file stored, while A renames.
    fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 10000}});
    auto pending = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(b_opened, {{"model_local", file(fmt::format("b/{}.max", n), 3 * 1024 * 1024).string()},
                                                {"model_renderer", "corona"}, {"tags", {"yeni"}}}), b.get());
    });
    for (int waited = 0; requests("PATCH /rest/v1/products") == patches && waited < 60000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto renamed = save(id, form_opened_on(listed(id), {{"name", "Başka Ad"}}));
    ASSERT_TRUE(renamed.ok) << renamed.text;
    const auto refused = pending.get();
    ASSERT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("Ürün, bu formu açtığınızdan sonra başka bir oturumda değiştirildi (saat "))
        << refused.text;
    EXPECT_EQ(fs::file_size(stored(fmt::format("acme/ac-upl-{:04}_corona.max", n))), 3u * 1024 * 1024);
    const OJson row = row_of(id);
    EXPECT_EQ(row["name"], "Başka Ad");
    EXPECT_EQ(row["tags"], OJson::array());
    if (c.model_on_row) {
      EXPECT_NE(refused.text.find("): ürün adı. Yalnızca yeni Corona modeli ürüne kaydedildi"), std::string::npos)
          << refused.text;
      EXPECT_EQ(row["models"]["corona"], (OJson{{"path", c.corona["path"]}, {"size_mb", 3.0}}));
      EXPECT_EQ(row["model_size_mb"], 3.0);
      EXPECT_TRUE(row["version"].get<std::string>().ends_with(".0")) << row["version"];
      EXPECT_EQ(row["health_status"], "pending");
    } else {
      EXPECT_TRUE(refused.text.ends_with(
          "): ürün adı. Kaydınız uygulanmadı. Seçtiğiniz .max dosyası depoya yüklendi ama ürüne işlenmedi; yeniden kaydedin."))
          << refused.text;
      EXPECT_EQ(row["models"]["corona"], c.corona);
      EXPECT_EQ(row["version"], "3");
    }
  }
}

// Two administrators save a new Corona model for one product at nearly the
// same time; both files go to the renderer's one object path. Whatever the
// order in which the files and the row writes land, the row ends naming the
// file that is stored (its size, a version of its own) and each is told
// what designers now receive.
TEST_F(ProductEdit, TwoModelsSavedAtOnceLeaveTheRowNamingTheStoredFile) {
  auto b = second_administrator();
  // Files of one byte repeated: same sizes tell apart by content.
  auto filled = [&](const std::string& name, std::size_t size, char c) {
    const fs::path p = home() / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, c);
    return p;
  };
  auto content = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto wait_for = [&](const std::string& key, int before) {
    for (int waited = 0; requests(key) == before && waited < 60000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(requests(key), before) << key;
  };

  {
    SCOPED_TRACE("the slow upload lands after the other save is done");
    const OJson p = add_product("AC-RCE-0001", {{"models", {{"corona", {{"path", "acme/ac-rce-0001_corona.max"},
                                                                        {"size_mb", 1.0}}}}}});
    const std::string id = p["id"];
    const std::string key = "acme/ac-rce-0001_corona.max";
    const std::string put = "PUT /storage/v1/object/upload/sign/models/" + key;
    const OJson d_opened = listed(id, b.get());
    const fs::path d_file = filled("d/corona.max", 3 * 1024 * 1024, 'd');
    const int puts = requests(put);
    // Held long enough for the whole of C's save on a busy machine.
    fault(OJson{{"path", "/storage/v1/object/upload/sign/*"}, {"method", "PUT"}, {"delay_ms", 12000}});
    auto d = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(d_opened, {{"model_local", d_file.string()}, {"model_renderer", "corona"}}),
                  b.get());
    });
    wait_for(put, puts);
    auto c = save(id, form_opened_on(listed(id), {{"model_local", filled("c/corona.max", 2 * 1024 * 1024, 'c').string()},
                                                  {"model_renderer", "corona"}}));
    ASSERT_TRUE(c.ok) << c.text;
    // D's file is still held: it lands after C's save is done.
    ASSERT_EQ(content(stored(key)).substr(0, 1), "c");
    const std::string c_version = c.value["version"];
    const auto d_said = d.get();
    ASSERT_FALSE(d_said.ok);
    // D's file stands at the path: the row now names it, and D is told so.
    EXPECT_NE(d_said.text.find("Yalnızca yeni Corona modeli ürüne kaydedildi"), std::string::npos) << d_said.text;
    EXPECT_EQ(content(stored(key)), content(d_file));
    const OJson row = row_of(id);
    EXPECT_EQ(row["models"]["corona"], (OJson{{"path", key}, {"size_mb", 3.0}}));
    EXPECT_NE(row["version"], c_version);
  }
  {
    SCOPED_TRACE("the other file lands between the upload and the row write of the save that wins");
    const OJson p = add_product("AC-RCE-0002", {{"models", {{"corona", {{"path", "acme/ac-rce-0002_corona.max"},
                                                                        {"size_mb", 1.0}}}}}});
    const std::string id = p["id"];
    const std::string key = "acme/ac-rce-0002_corona.max";
    const std::string put = "PUT /storage/v1/object/upload/sign/models/" + key;
    const OJson d_opened = listed(id, b.get());
    const fs::path c_file = filled("c2/corona.max", 2 * 1024 * 1024, 'c');
    const fs::path d_file = filled("d2/corona.max", 2 * 1024 * 1024, 'd');
    // C's file is stored and its row write waits; D's file then lands and
    // D's row write waits longer.
    const int patches = requests("PATCH /rest/v1/products");
    fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 10000}});
    auto c = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(listed(id), {{"model_local", c_file.string()}, {"model_renderer", "corona"}}));
    });
    wait_for("PATCH /rest/v1/products", patches);
    const int c_puts = requests(put);
    fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 16000}});
    auto d = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(d_opened, {{"model_local", d_file.string()}, {"model_renderer", "corona"}}),
                  b.get());
    });
    wait_for("PATCH /rest/v1/products", patches + 1);
    ASSERT_EQ(requests(put), c_puts + 1);
    // D's file is stored and C's row write has not yet been applied.
    ASSERT_EQ(content(stored(key)).substr(0, 1), "d");
    ASSERT_EQ(row_of(id)["version"], "3");
    const auto c_said = c.get();
    ASSERT_TRUE(c_said.ok) << c_said.text;
    const auto d_said = d.get();
    ASSERT_FALSE(d_said.ok);
    // C's save found D's file at the path and sent its own again; D is not
    // told that its file is stored.
    EXPECT_EQ(content(stored(key)), content(c_file));
    EXPECT_EQ(row_of(id)["version"], c_said.value["version"]);
    EXPECT_EQ(d_said.text.find("depoya yüklendi"), std::string::npos) << d_said.text;
    EXPECT_NE(d_said.text.find("Seçtiğiniz .max dosyası ürüne işlenmedi"), std::string::npos) << d_said.text;
  }
  {
    SCOPED_TRACE("the file sent again lands after the other save took the row onto its own file");
    const OJson p = add_product("AC-RCE-0003", {{"models", {{"corona", {{"path", "acme/ac-rce-0003_corona.max"},
                                                                        {"size_mb", 1.0}}}}}});
    const std::string id = p["id"];
    const std::string key = "acme/ac-rce-0003_corona.max";
    const std::string put = "PUT /storage/v1/object/upload/sign/models/" + key;
    const OJson d_opened = listed(id, b.get());
    const fs::path c_file = filled("c3/corona.max", 2 * 1024 * 1024, 'c');
    const fs::path d_file = filled("d3/corona.max", 3 * 1024 * 1024, 'd');
    // As above, C's row write waits while D's file lands; C then sends its
    // file again, and that send is held until D's save has taken the row
    // onto D's file and checked it.
    const int patches = requests("PATCH /rest/v1/products");
    fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 10000}});
    auto c = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(listed(id), {{"model_local", c_file.string()}, {"model_renderer", "corona"}}));
    });
    wait_for("PATCH /rest/v1/products", patches);
    const int c_puts = requests(put);
    fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"delay_ms", 16000}});
    auto d = std::async(std::launch::async, [&] {
      return save(id, form_opened_on(d_opened, {{"model_local", d_file.string()}, {"model_renderer", "corona"}}),
                  b.get());
    });
    wait_for("PATCH /rest/v1/products", patches + 1);
    ASSERT_EQ(requests(put), c_puts + 1);
    ASSERT_EQ(row_of(id)["version"], "3");
    fault(OJson{{"path", "/storage/v1/object/upload/sign/*"}, {"method", "PUT"}, {"delay_ms", 15000}});
    const auto d_said = d.get();
    const auto c_said = c.get();
    // The row names the file that is stored, and a save told it holds does
    // not end with another's file under its version.
    const OJson row = row_of(id);
    const std::string stored_text = content(stored(key));
    ASSERT_FALSE(stored_text.empty());
    const bool c_stands = stored_text[0] == 'c';
    EXPECT_EQ(row["models"]["corona"]["size_mb"], c_stands ? 2.0 : 3.0) << d_said.text << " / " << c_said.text;
    if (c_said.ok) {
      EXPECT_TRUE(c_stands && row["version"] == c_said.value["version"]) << c_said.text;
    }
  }
}

// The network passes a product's write to the server and loses its answer,
// once or twice: the save is sent again, finds the row's time moved by its
// own first send, reads the row, finds its values there and reports the
// save done.
TEST_F(ProductEdit, AWriteWhoseAnswerWasLostIsSettledByTheRow) {
  testing::ThroughProxy net;
  for (int lost : {1, 2}) {
    SCOPED_TRACE(lost);
    const OJson p = add_product(fmt::format("AC-LST-{:04}", lost));
    const std::string id = p["id"];
    const int sent = net.proxy.forwarded()["PATCH /rest/v1/products"];
    net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/products", "PATCH", lost});
    auto r = save(id, form_opened_on(listed(id), {{"name", "Yeni Ad"}}));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["name"], "Yeni Ad");
    EXPECT_EQ(r.value, listed(id));
    EXPECT_EQ(net.proxy.forwarded()["PATCH /rest/v1/products"], sent + 2);
  }
}

// The answers of a save's write and of the read after it were lost: the
// save's outcome was not known, and the user was told that pressing again
// writes nothing twice. The write had been done (and another session may
// have changed another field after it). The second press from the same
// form finds its own values on the row and answers the row, instead of
// blaming another session for them and saying that nothing was saved.
TEST_F(ProductEdit, APressAgainAfterAnUnknownOutcomeFindsItsOwnWrite) {
  const OJson p = add_product("AC-UNK-0001", {{"tags", {"salon"}}, {"is_draft", true}, {"colors", OJson::array()}});
  const std::string id = p["id"];
  const OJson opened = listed(id);
  const OJson form = form_opened_on(opened, {{"name", "  Yeni Ad "}, {"tags", {"salon", "yeni"}}, {"colors", {"Siyah"}}});
  auto later = [] { return rfc3339_utc(utc_now() + std::chrono::seconds(1)); };
  // What the first press left on the row: its write done, the draft
  // published by it; then another session's category.
  update_row(id, {{"name", "Yeni Ad"}, {"tags", {"salon", "yeni"}}, {"colors", {"Siyah"}}, {"is_draft", false},
                  {"is_active", true}, {"category", "Başka"}, {"updated_at", later()}});
  const int writes = requests("PATCH /rest/v1/products");
  auto again = save(id, form);
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value, listed(id));
  EXPECT_EQ(again.value["category"], "Başka");
  EXPECT_EQ(requests("PATCH /rest/v1/products"), writes);

  // A form whose changes the row does not hold is refused, naming them.
  auto refused = save(id, form_opened_on(opened, {{"name", "Üçüncü Ad"}}));
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.ends_with("): ürün adı, kategori, renkler, etiketler, yayın durumu. Kaydınız uygulanmadı."))
      << refused.text;
}

TEST_F(ProductEdit, ANewModelRenewsTheVersionAndTheSingleModelColumns) {
  const OJson p = add_product("AC-MDL-0001", {{"model_path", "acme/ac-mdl-0001_corona.max"}});
  OJson form = form_of(row_of(p["id"]));
  form["model_local"] = file("yeni/MODEL.MAX", 3 * 1024 * 1024 + 1000).string();
  form["model_renderer"] = "vray";
  form["version"] = "elle yazılan";
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
  auto r = save(p["id"], form);
  ASSERT_TRUE(r.ok) << r.text;
  const std::string version = r.value["version"];
  ASSERT_TRUE(version.ends_with(".0")) << version;
  EXPECT_GE(std::stoll(version), before);
  EXPECT_EQ(r.value["health_status"], "pending");
  EXPECT_EQ(r.value["models"]["vray"], (OJson{{"path", "acme/ac-mdl-0001_vray.max"}, {"size_mb", 3.0}}));
  EXPECT_TRUE(fs::exists(stored("acme/ac-mdl-0001_vray.max")));
  // Corona stays the single-model column while it exists.
  const OJson row = row_of(p["id"]);
  EXPECT_EQ(row["model_path"], "acme/ac-mdl-0001_corona.max");

  // Removing Corona while adding nothing more is allowed now (V-Ray stays):
  // the single-model column follows the map to V-Ray.
  form = form_of(row);
  form["remove_renderer"] = "corona";
  auto removed = save(p["id"], form);
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(removed.value["version"], version);  // a removal alone keeps the version
  const OJson after = row_of(p["id"]);
  EXPECT_EQ(after["model_path"], "acme/ac-mdl-0001_vray.max");
  EXPECT_EQ(after["model_size_mb"], 3.0);
}

TEST_F(ProductEdit, RemovingTheOnlyModelWhileAddingTheOtherRenderer) {
  const OJson p = add_product("AC-SWP-0001");
  OJson form = form_of(row_of(p["id"]));
  form["remove_renderer"] = "corona";
  form["model_local"] = file("vray.max", 10).string();
  form["model_renderer"] = "vray";
  auto r = save(p["id"], form);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["models"].size(), 1u);
  EXPECT_TRUE(r.value["models"].contains("vray"));
  // The same renderer replaced and removed at once is refused.
  form["remove_renderer"] = "vray";
  EXPECT_EQ(save(p["id"], form).text, "Aynı renderer hem değiştirilip hem kaldırılamaz");
}

TEST_F(ProductEdit, TheModelFileIsCheckedBeforeAnyUpload) {
  const OJson p = add_product("AC-BIG-0001");
  const std::string id = p["id"];
  fs::create_directories(home() / "klasor.max");
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {file("bos.max", 0), "Model boyutu 1 B–4 GB arasında olmalı"},
      {home() / "klasor.max", "Model boyutu 1 B–4 GB arasında olmalı"},
      {file("buyuk.max", kMaxSketchupBytes + 1), "Model boyutu 1 B–4 GB arasında olmalı"},
      {file("model.obj", 10), "Yalnızca .max modeli seçin"},
      {home() / "yok.max", "Model okunamadı: "},
  };
  const int probes = requests("POST /functions/v1/create-upload");
  for (const auto& c : cases) {
    OJson form = form_of(row_of(id));
    form["model_local"] = c.path.string();
    form["model_renderer"] = "corona";
    auto r = save(id, form);
    EXPECT_TRUE(r.text.starts_with(c.error)) << c.path << ": " << r.text;
  }
  EXPECT_EQ(requests("POST /functions/v1/create-upload"), probes);

  // Exactly 4 GiB passes the check; on the direct path it meets the 50 MiB
  // limit before anything is sent.
  fault(OJson{{"path", "/functions/v1/create-upload"}, {"status", 409}, {"body", R"({"multipart":false})"}});
  OJson form = form_of(row_of(id));
  form["model_local"] = file("tam.max", kMaxSketchupBytes).string();
  form["model_renderer"] = "corona";
  auto r = save(id, form);
  EXPECT_TRUE(r.text.starts_with("Yükleme sınırı 50 MB — bu dosyalar aşıyor: acme/ac-big-0001_corona.max (4096.0 MB)"))
      << r.text;
  EXPECT_EQ(requests("POST /storage/v1/object/models/acme/ac-big-0001_corona.max"), 0);
}

// A legacy product whose single-model column names its Corona file in its
// own folder: replacing V-Ray keeps that file, replacing Corona deletes it
// after the write.
TEST_F(ProductEdit, TheReplacedCopyGoesOnlyWhenNothingUsesIt) {
  const OJson p = add_product("AC-OLD-0001");
  const std::string id = p["id"];
  const std::string legacy = fmt::format("acme/products/{}/eski.max", id);
  update_row(id, {{"model_path", legacy},
                  {"models", {{"corona", {{"path", legacy}, {"size_mb", 1.0}}}, {"vray", {{"path", legacy}, {"size_mb", 1.0}}}}}});
  fs::create_directories(stored(legacy).parent_path());
  { std::ofstream(stored(legacy)) << "eski"; }

  OJson form = form_of(row_of(id));
  form["model_local"] = file("vray.max", 10).string();
  form["model_renderer"] = "vray";
  ASSERT_TRUE(save(id, form).ok);
  EXPECT_TRUE(fs::exists(stored(legacy)));
  EXPECT_EQ(row_of(id)["model_path"], legacy);

  form = form_of(row_of(id));
  form["model_local"] = file("corona.max", 10).string();
  form["model_renderer"] = "corona";
  ASSERT_TRUE(save(id, form).ok);
  EXPECT_FALSE(fs::exists(stored(legacy)));
  EXPECT_EQ(row_of(id)["model_path"], "acme/ac-old-0001_corona.max");

  // The stand-in deletes nothing outside the product's own folder.
  const fs::path outside = stored("acme/ac-old-0001_corona.max");
  ASSERT_TRUE(fs::exists(outside));
  auto refused = call_create_upload(config_, state().session.get()->access_token,
                                    OJson{{"action", "delete_replaced_model"}, {"bucket", "models"}, {"product_id", id},
                                          {"key", "acme/ac-old-0001_corona.max"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("yükleme isteği reddedildi (403")) << refused.error();
  EXPECT_TRUE(fs::exists(outside));

  EXPECT_TRUE(replaced_copy_deletable("acme", id, OJson{{"corona", {{"path", legacy}}}}, OJson::object(), "corona", legacy));
  EXPECT_FALSE(replaced_copy_deletable("acme", id, OJson{{"corona", {{"path", legacy}}}}, OJson::object(), "corona",
                                       "acme/x.max"));
}

TEST_F(ProductEdit, ArchiveRestoreAndReturnToDraft) {
  const OJson p = add_product("AC-ARC-0001");
  const OJson no_colour = add_product("AC-ARC-0002", {{"colors", OJson::array()}});
  const std::string id = p["id"];
  auto set = [&](const OJson& pid, bool active) {
    return call("admin_set_product_active", OJson{{"brand", "acme"}, {"productId", pid}, {"active", active}});
  };
  auto flags = [&](const OJson& pid) {
    const OJson r = row_of(pid);
    return std::pair{r["is_active"].get<bool>(), r["is_draft"].get<bool>()};
  };
  EXPECT_EQ(set(id, false).text, "false");
  EXPECT_EQ(flags(id), std::pair(false, false));
  EXPECT_EQ(set(id, true).text, "true");
  EXPECT_EQ(flags(id), std::pair(true, false));
  ASSERT_EQ(set(no_colour["id"], false).text, "false");
  EXPECT_EQ(set(no_colour["id"], true).text, "false");
  EXPECT_EQ(flags(no_colour["id"]), std::pair(false, true));
  // A draft archived leaves the draft state too.
  EXPECT_EQ(set(no_colour["id"], false).text, "false");
  EXPECT_EQ(flags(no_colour["id"]), std::pair(false, false));

  // An id of another brand, or none: nothing changes and nothing succeeds.
  const std::string other_brand = add_brand("baska");
  const OJson other = seed("products", OJson::array({OJson{{"brand_id", other_brand}, {"sku", "BS-XXX-0001"},
                                                           {"thumbnail_path", "t"}, {"is_active", true}}}))[0];
  EXPECT_EQ(set(other["id"], false).text, "ürün bulunamadı ya da bu markaya ait değil");
  EXPECT_EQ(set(other["id"], true).text, "ürün bulunamadı ya da bu markaya ait değil");
  EXPECT_EQ(row_of(other["id"])["is_active"], true);
  EXPECT_EQ(set("00000000-0000-0000-0000-000000000000", false).text, "ürün bulunamadı ya da bu markaya ait değil");
}

TEST_F(ProductEdit, ABulkMoveGoesInChunksOfAHundred) {
  OJson rows = OJson::array();
  for (int n = 0; n < 248; ++n)
    rows.push_back(OJson{{"brand_id", brand_id()}, {"sku", fmt::format("AC-BLK-{:04}", n)}, {"thumbnail_path", "t"}});
  std::vector<std::string> ids;
  for (const auto& r : seed("products", rows)) ids.push_back(r["id"]);
  const std::string other_brand = add_brand("baska");
  for (const auto& r : seed("products", OJson::array({OJson{{"brand_id", other_brand}, {"sku", "BS-BLK-0001"}, {"thumbnail_path", "t"}},
                                                      OJson{{"brand_id", other_brand}, {"sku", "BS-BLK-0002"}, {"thumbnail_path", "t"}}})))
    ids.push_back(r["id"]);
  auto move = [&](const std::string& collection) {
    return call("admin_bulk_set_collection", OJson{{"brand", "acme"}, {"productIds", ids}, {"collection", collection}});
  };
  const int before = requests("PATCH /rest/v1/products");
  EXPECT_EQ(move("  Yeni Seri ").text, "248");
  EXPECT_EQ(requests("PATCH /rest/v1/products"), before + 3);
  EXPECT_EQ(row_of(ids[0])["collection"], "Yeni Seri");
  EXPECT_EQ(row_of(ids[249])["collection"], "");

  // The first chunk says 37 changed; the others send no count and count
  // their size: 37 + 100 + 50.
  fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"status", 204}, {"headers", {{"Content-Range", "*/37"}}}});
  fault(OJson{{"path", "/rest/v1/products"}, {"method", "PATCH"}, {"count", 2}, {"status", 204}});
  EXPECT_EQ(move("").text, "187");

  ids.clear();
  const int none = requests("PATCH /rest/v1/products");
  EXPECT_EQ(move("X").text, "0");
  EXPECT_EQ(requests("PATCH /rest/v1/products"), none);
}

TEST_F(ProductEdit, TheSketchupModelIsAttachedAndDetachedAtOnce) {
  const OJson p = add_product("AC-SKP-0001");
  const std::string id = p["id"];
  auto upload = [&](const OJson& pid) {
    return call("admin_sketchup_upload", OJson{{"brand", "acme"}, {"productId", pid}, {"variantId", nullptr}});
  };
  script_dialogs(OJson::array({nullptr}));
  EXPECT_EQ(upload(id).text, "false");
  EXPECT_EQ(row_of(id)["host_models"], OJson::object());

  const fs::path skp = file("koltuk.SKP", 2048);
  script_dialogs(OJson::array({skp.string()}));
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
  EXPECT_EQ(upload(id).text, "true");
  const OJson host = row_of(id)["host_models"]["sketchup"];
  const std::string version = host["version"];
  EXPECT_GE(std::stoll(version), before);
  EXPECT_EQ(host["path"], fmt::format("acme/ac-skp-0001_sketchup_{}.skp", version));
  EXPECT_TRUE(fs::exists(stored(host["path"])));
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1]["title"], "Ürünün SketchUp modelini seç");

  // A product of another brand fails before any dialog opens.
  const std::string other_brand = add_brand("baska");
  const OJson other = seed("products", OJson::array({OJson{{"brand_id", other_brand}, {"sku", "BS-SKP-0001"},
                                                           {"thumbnail_path", "t"}}}))[0];
  EXPECT_EQ(upload(other["id"]).text, "Ürün seçilen markaya ait değil");
  EXPECT_EQ(call("admin_sketchup_upload", OJson{{"brand", "acme"}, {"productId", id}, {"variantId", "x"}}).text,
            "Varyant kimliği geçersiz");
  EXPECT_EQ(dialogs_shown().size(), 2u);

  const std::string stamp = row_of(id)["updated_at"];
  auto removed = call("admin_sketchup_remove", OJson{{"brand", "acme"}, {"productId", id}, {"variantId", nullptr}});
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(row_of(id)["host_models"], OJson::object());
  EXPECT_NE(row_of(id)["updated_at"], stamp);
  EXPECT_TRUE(fs::exists(stored(host["path"])));  // nothing is deleted from storage

  // Only administrators may call the stand-in's procedure.
  sign_in_as(designer());
  EXPECT_EQ(call("admin_sketchup_remove", OJson{{"brand", "acme"}, {"productId", id}, {"variantId", nullptr}}).text,
            "bu işlem için yönetici yetkisi gerekir");
}

}  // namespace
}  // namespace tarn
