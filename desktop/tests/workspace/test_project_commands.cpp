// The twelve direct project and favourite commands through the dispatcher
// against the stand-in: one request each, the rows they leave, their answers
// and their limits.
#include "netproxy/proxy.hpp"
#include "support/through_proxy.hpp"
#include "support/workspace_harness.hpp"

using namespace tarn;
using namespace tarn::testing;

namespace {

class ProjectCommands : public WorkspaceBackend {
 protected:
  void SetUp() override {
    WorkspaceBackend::SetUp();
    variant_id = seed("product_variants", {{{"product_id", product_ids[0]}, {"name", "Keten"}, {"health_status", "ok"}}})[0]
                     ["id"]
                         .get<std::string>();
    auto synced = run("catalog_sync", {{"brand", "acme"}});
    ASSERT_TRUE(synced.ok) << synced.error;
    // The sync fetches the missing thumbnails in the background; the
    // commands' request counts start once those requests are over.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!state->thumbs_in_flight.get().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(state->thumbs_in_flight.get().empty()) << "the sync's thumbnails are still being fetched";
  }

  // The command's answer; the stand-in's request counts are reset first.
  Answer command(std::string_view name, const Json& args) {
    server->reset_request_counts();
    return run(name, args);
  }
  Json project_row(const std::string& id) { return rows("user_projects", {{"id", id}}).at(0); }
  Json own_rows(const std::string& table) { return rows(table); }

  std::string variant_id;
};

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

TEST_F(ProjectCommands, EachCommandSendsOneChangeAndLeavesItsRows) {
  std::string project, item1, item2;
  struct Step {
    const char* name;
    std::function<Json()> args;
    const char* request;  // "METHOD /path" of the change, reached once
    std::function<void(const Answer&, const OJson& load)> check;
  };
  const std::vector<Step> steps = {
      {"project_create", [&] { return Json{{"name", "  Yalı  "}, {"clientName", "   "}, {"description", "Deniz"}}; },
       "POST /rest/v1/user_projects",
       [&](const Answer& a, const OJson& load) {
         project = a.value["id"];
         EXPECT_EQ(a.value["name"], "Yalı");
         EXPECT_TRUE(a.value["client_name"].is_null());
         EXPECT_EQ(a.value["profile_id"], session.user_id);
         std::vector<std::string> keys;
         for (auto& [k, v] : a.value.items()) keys.push_back(k);
         EXPECT_EQ(keys, (std::vector<std::string>{"id", "profile_id", "name", "client_name", "description", "status",
                                                   "created_at", "updated_at", "last_opened_at", "deleted_at"}));
         EXPECT_EQ(project_names(load), std::vector<std::string>{"Yalı"});
       }},
      {"project_rename", [&] { return Json{{"projectId", project}, {"name", " Yalı Evi "}}; },
       "PATCH /rest/v1/user_projects",
       [&](const Answer& a, const OJson& load) {
         EXPECT_TRUE(a.value.is_null());
         EXPECT_EQ(project_names(load), std::vector<std::string>{"Yalı Evi"});
       }},
      {"project_edit", [&] { return Json{{"projectId", project}, {"name", "Yalı Evi"}, {"clientName", " Can "}, {"description", " "}}; },
       "PATCH /rest/v1/user_projects",
       [&](const Answer&, const OJson& load) {
         EXPECT_EQ(load["data"]["projects"][0]["client_name"], "Can");
         EXPECT_TRUE(load["data"]["projects"][0]["description"].is_null());
       }},
      {"project_archive", [&] { return Json{{"projectId", project}}; }, "PATCH /rest/v1/user_projects",
       [&](const Answer&, const OJson& load) { EXPECT_EQ(load["data"]["projects"][0]["status"], "archived"); }},
      {"project_restore", [&] { return Json{{"projectId", project}}; }, "PATCH /rest/v1/user_projects",
       [&](const Answer&, const OJson& load) { EXPECT_EQ(load["data"]["projects"][0]["status"], "active"); }},
      {"project_add_product", [&] { return Json{{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 2}}; },
       "POST /rest/v1/rpc/project_item_add_quantity",
       [&](const Answer& a, const OJson& load) {
         item1 = a.value["id"];
         EXPECT_EQ(a.value["quantity"], 2);
         EXPECT_EQ(a.value["snapshot_sku"], "AC-1");
         EXPECT_EQ(a.value["snapshot_name"], "Ürün AC-1");
         EXPECT_EQ(a.value["snapshot_brand"], "Acme");
         EXPECT_TRUE(a.value["variant_id"].is_null());
         EXPECT_EQ(load["data"]["items"].size(), 1u);
       }},
      {"project_add_product", [&] { return Json{{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 3}}; },
       "POST /rest/v1/rpc/project_item_add_quantity",
       [&](const Answer& a, const OJson& load) {
         EXPECT_EQ(a.value["id"], item1);  // added up in one item
         EXPECT_EQ(a.value["quantity"], 5);
         EXPECT_EQ(load["data"]["items"].size(), 1u);
       }},
      {"project_add_product",
       [&] { return Json{{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1}, {"variantId", variant_id}}; },
       "POST /rest/v1/rpc/project_item_add_quantity",
       [&](const Answer& a, const OJson& load) {
         item2 = a.value["id"];
         EXPECT_EQ(a.value["variant_id"], variant_id);
         EXPECT_EQ(a.value["snapshot_variant"], "Keten");
         EXPECT_EQ(load["data"]["items"].size(), 2u);
       }},
      {"project_update_item", [&] { return Json{{"itemId", item1}, {"quantity", 4}, {"note", " köşe "}}; },
       "PATCH /rest/v1/project_items",
       [&](const Answer& a, const OJson&) {
         EXPECT_EQ(a.value["quantity"], 4);
         EXPECT_EQ(a.value["note"], "köşe");
       }},
      {"project_reorder_items", [&] { return Json{{"projectId", project}, {"itemIds", {item2, item1}}}; },
       "POST /rest/v1/rpc/project_items_reorder",
       [&](const Answer& a, const OJson& load) {
         EXPECT_TRUE(a.value.is_null());
         EXPECT_EQ(load["data"]["items"][0]["id"], item2);
         EXPECT_EQ(load["data"]["items"][1]["id"], item1);
       }},
      {"project_remove_item", [&] { return Json{{"itemId", item2}}; }, "DELETE /rest/v1/project_items",
       [&](const Answer& a, const OJson& load) {
         EXPECT_TRUE(a.value.is_null());
         ASSERT_EQ(load["data"]["items"].size(), 1u);
         EXPECT_EQ(load["data"]["items"][0]["note"], "köşe");
       }},
      {"favorite_set", [&] { return Json{{"brand", "acme"}, {"sku", "AC-2"}, {"enabled", true}}; },
       "POST /rest/v1/user_favorites",
       [&](const Answer&, const OJson& load) {
         ASSERT_EQ(load["data"]["favorites"].size(), 1u);
         EXPECT_EQ(load["data"]["favorites"][0]["snapshot_sku"], "AC-2");
         EXPECT_EQ(load["data"]["favorites"][0]["snapshot_brand"], "Acme");
       }},
      {"favorite_set", [&] { return Json{{"brand", "acme"}, {"sku", "AC-2"}, {"enabled", false}}; },
       "DELETE /rest/v1/user_favorites",
       [&](const Answer&, const OJson& load) { EXPECT_TRUE(load["data"]["favorites"].empty()); }},
      {"project_delete", [&] { return Json{{"projectId", project}}; }, "PATCH /rest/v1/user_projects",
       [&](const Answer&, const OJson& load) {
         const std::string deleted = load["data"]["projects"][0]["deleted_at"];
         EXPECT_TRUE(parse_rfc3339(deleted).has_value()) << deleted;
         EXPECT_EQ(load["data"]["projects"][0]["status"], "active");
       }},
      {"project_undelete", [&] { return Json{{"projectId", project}}; }, "PATCH /rest/v1/user_projects",
       [&](const Answer&, const OJson& load) { EXPECT_TRUE(load["data"]["projects"][0]["deleted_at"].is_null()); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Answer a = command(step.name, step.args());
    ASSERT_TRUE(a.ok) << a.error;
    auto counts = server->request_counts();
    EXPECT_EQ(counts[step.request], 1);
    // Besides it, a change to a project or its items first reads that
    // project once (a deleted one takes nothing).
    counts.erase(step.request);
    if (step.name == std::string("project_delete")) {
      // The deletion also moves the workspace revision, so that another
      // computer's waiting changes meet it: the revision read, one operation.
      EXPECT_EQ(counts["GET /rest/v1/workspace_revisions"], 1);
      EXPECT_EQ(counts[kApply], 1);
      counts.erase("GET /rest/v1/workspace_revisions");
      counts.erase(kApply);
    }
    for (const auto& [key, n] : counts) {
      EXPECT_TRUE(key == "GET /rest/v1/user_projects" || key == "GET /rest/v1/project_items") << key;
      EXPECT_EQ(n, 1) << key;
    }
    step.check(a, load());
  }
  EXPECT_TRUE(queue_files().empty());  // nothing went through the queue
}

TEST_F(ProjectCommands, LimitsAreCountedInCharactersAfterTheSession) {
  const std::string project = run("project_create", {{"name", "Ev"}}).value["id"];
  const std::string blanked_client = "   " + repeat("ğ", 158) + "   ";
  struct Case {
    const char* name;
    Json args;
    const char* error;  // empty: accepted
  } cases[] = {
      {"project_create", {{"name", " \t\u3000 "}}, "proje adı 1–120 karakter olmalı"},
      {"project_create", {{"name", repeat("ş", 120)}}, ""},
      {"project_create", {{"name", repeat("ş", 121)}}, "proje adı 1–120 karakter olmalı"},
      {"project_rename", {{"projectId", project}, {"name", ""}}, "proje adı 1–120 karakter olmalı"},
      {"project_create", {{"name", "Ev"}, {"clientName", blanked_client}}, "müşteri adı en fazla 160 karakter olabilir"},
      {"project_edit", {{"projectId", project}, {"name", "Ev"}, {"clientName", blanked_client}}, ""},
      {"project_create", {{"name", "Ev"}, {"description", repeat("ö", 2001)}}, "proje açıklaması en fazla 2000 karakter olabilir"},
      {"project_edit", {{"projectId", project}, {"name", "Ev"}, {"description", repeat("ö", 2001)}},
       "proje açıklaması en fazla 2000 karakter olabilir"},
      {"project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 0}},
       "Adet 1 ile 999 arasında olmalı"},
      {"project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1000}},
       "Adet 1 ile 999 arasında olmalı"},
      {"project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "YOK"}, {"quantity", 1}},
       "ürün yerel katalogda bulunamadı"},
      {"project_add_product", {{"projectId", project}, {"brand", "başka"}, {"sku", "AC-1"}, {"quantity", 1}},
       "ürün yerel katalogda bulunamadı"},
      {"project_update_item", {{"itemId", project}, {"quantity", 1000}}, "Adet 1 ile 999 arasında olmalı"},
      {"project_update_item", {{"itemId", project}, {"quantity", 1}, {"note", " " + repeat("ı", 1001) + " "}},
       "ürün notu en fazla 1000 karakter olabilir"},
      {"favorite_set", {{"brand", "acme"}, {"sku", "AC-2"}, {"enabled", false}, {"variantId", variant_id}},
       "Varyant yerel katalogda bulunamadı"},
      {"favorite_set", {{"brand", "acme"}, {"sku", "AC-1"}, {"enabled", true}, {"variantId", product_ids[0]}},
       "Varyant yerel katalogda bulunamadı"},
  };
  for (const auto& c : cases) {
    Answer a = command(c.name, c.args);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(a.ok) << c.name << " " << c.args.dump() << ": " << a.error;
    } else {
      EXPECT_EQ(a.error, c.error) << c.name << " " << c.args.dump();
      // Refused before any request (the session is fresh: no refresh either).
      EXPECT_TRUE(server->request_counts().empty()) << c.name;
    }
  }
  // The client name was stored trimmed, 158 letters.
  const std::string stored = project_row(project)["client_name"];
  EXPECT_EQ(stored, repeat("ğ", 158));
  EXPECT_EQ(run("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 2.5}}).error,
            "invalid args `quantity` for command `project_add_product`: invalid type: floating point `2.5`, expected i64");

  // An item's blank note is stored as null.
  const std::string item =
      run("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1}}).value["id"];
  ASSERT_TRUE(run("project_update_item", {{"itemId", item}, {"quantity", 2}, {"note", "not"}}).ok);
  Answer blank = run("project_update_item", {{"itemId", item}, {"quantity", 3}, {"note", "  "}});
  ASSERT_TRUE(blank.ok) << blank.error;
  EXPECT_TRUE(blank.value["note"].is_null());
  EXPECT_TRUE(rows("project_items", {{"id", item}})[0]["note"].is_null());

  // Without a configuration the configuration's text comes first, even for a
  // value out of range.
  AppState unconfigured(std::nullopt);
  unconfigured.session.set(session);
  unconfigured.brands.set(state->brands.get());
  Runtime rt(2, 1);
  Dispatcher d(unconfigured, rt);
  register_all_commands(d);
  std::promise<std::string> done;
  d.dispatch("project_create", OJson{{"name", "  "}}, handle, [&](bool, std::string text) { done.set_value(text); });
  EXPECT_EQ(done.get_future().get(), "backend yapılandırılmamış (config.json) — çevrimdışı mod");
}

TEST_F(ProjectCommands, DeletedProjectsAndFavouritesOfVariants) {
  const std::string project = run("project_create", {{"name", "Ev"}}).value["id"];
  ASSERT_TRUE(run("project_delete", {{"projectId", project}}).ok);
  for (const char* name : {"project_archive", "project_restore", "project_delete"})
    EXPECT_EQ(command(name, {{"projectId", project}}).error, "proje bulunamadı") << name;
  EXPECT_EQ(command("project_rename", {{"projectId", project}, {"name", "X"}}).error, "proje bulunamadı");
  ASSERT_TRUE(run("project_undelete", {{"projectId", project}}).ok);
  EXPECT_EQ(command("project_undelete", {{"projectId", project}}).error, "silinen proje bulunamadı");
  EXPECT_EQ(command("project_archive", {{"projectId", new_uuid_v4()}}).error, "proje bulunamadı");

  // A favourite without variant counts once; removing it leaves the
  // variant's favourite in place.
  const Json plain{{"brand", "acme"}, {"sku", "AC-1"}, {"enabled", true}};
  Json with_variant = plain;
  with_variant["variantId"] = variant_id;
  ASSERT_TRUE(run("favorite_set", plain).ok);
  ASSERT_TRUE(run("favorite_set", plain).ok);
  ASSERT_TRUE(run("favorite_set", with_variant).ok);
  EXPECT_EQ(rows("user_favorites").size(), 2u);
  Json off = plain;
  off["enabled"] = false;
  ASSERT_TRUE(run("favorite_set", off).ok);
  Json left = rows("user_favorites");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["variant_id"], variant_id);
  EXPECT_EQ(left[0]["snapshot_variant"], "Keten");
}

// A project deleted (here, or on another computer meanwhile) takes nothing
// through the item commands either: each is refused in words, and the
// project's items stay as they were until it is brought back.
TEST_F(ProjectCommands, NothingIsAddedToOrChangedInADeletedProject) {
  const std::string project = run("project_create", {{"name", "Ev"}}).value["id"];
  const Json add{{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 2}};
  const std::string item = run("project_add_product", add).value["id"];
  ASSERT_TRUE(run("project_delete", {{"projectId", project}}).ok);

  const std::vector<std::pair<const char*, Json>> changes = {
      {"project_add_product", add},
      {"project_add_product", Json{{"projectId", project}, {"brand", "acme"}, {"sku", "AC-2"}, {"quantity", 1}}},
      {"project_update_item", {{"itemId", item}, {"quantity", 9}, {"note", "geç"}}},
      {"project_remove_item", {{"itemId", item}}},
      {"project_reorder_items", {{"projectId", project}, {"itemIds", {item}}}},
  };
  for (const auto& [name, args] : changes)
    EXPECT_EQ(command(name, args).error, std::string(kDeletedProjectText)) << name;
  Json items = rows("project_items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["quantity"], 2);
  EXPECT_TRUE(items[0]["note"].is_null());
  EXPECT_EQ(items[0]["sort_order"], 0);

  // Brought back, the same commands change it again.
  ASSERT_TRUE(run("project_undelete", {{"projectId", project}}).ok);
  Answer updated = command("project_update_item", {{"itemId", item}, {"quantity", 9}, {"note", "geç"}});
  ASSERT_TRUE(updated.ok) << updated.error;
  EXPECT_EQ(updated.value["quantity"], 9);
  Answer added = command("project_add_product", add);
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_EQ(added.value["quantity"], 11);
}

TEST_F(ProjectCommands, AnotherUsersItemIdsChangeNothing) {
  const std::string project = run("project_create", {{"name", "Ev"}}).value["id"];
  const std::string item =
      run("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 2}}).value["id"];
  // Someone else, signed in on this computer.
  auto other = server->sign_in("ece@example.com");
  state->session.set(Session{other.access_token, other.email, other.user_id, other.expires_at});
  EXPECT_EQ(command("project_update_item", {{"itemId", item}, {"quantity", 9}}).error, "proje kalemi bulunamadı");
  EXPECT_EQ(requests("PATCH /rest/v1/project_items"), 1);
  Answer removed = command("project_remove_item", {{"itemId", item}});
  EXPECT_TRUE(removed.ok) << removed.error;  // a delete answers null whether or not a row matched
  EXPECT_EQ(command("project_archive", {{"projectId", project}}).error, "proje bulunamadı");
  Answer reorder = command("project_reorder_items", {{"projectId", project}, {"itemIds", {item}}});
  EXPECT_TRUE(reorder.error.starts_with("kalemler sıralanamadı (403 Forbidden): ")) << reorder.error;
  Answer add = command("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1}});
  EXPECT_TRUE(add.error.starts_with("ürün projeye eklenemedi (403 Forbidden): ")) << add.error;
  Json items = rows("project_items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["quantity"], 2);
  EXPECT_EQ(project_row(project)["status"], "active");
}

TEST_F(ProjectCommands, FailuresOfTheRequest) {
  fault({{"method", "POST"}, {"path", "/rest/v1/user_projects"}, {"status", 401}, {"body", "jwt expired"}});
  EXPECT_EQ(command("project_create", {{"name", "Ev"}}).error, "proje oluşturulamadı (401 Unauthorized): jwt expired [401]");
  fault({{"method", "POST"}, {"path", "/rest/v1/user_projects"}, {"status", 201}, {"body", "[]"}});
  EXPECT_EQ(command("project_create", {{"name", "Ev"}}).error, "proje yanıtı boş");
  const std::string project = run("project_create", {{"name", "Ev"}}).value["id"];
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/project_item_add_quantity"}, {"status", 200}, {"body", "{}"}});
  Answer bad = command("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1}});
  EXPECT_EQ(bad.error, "sunucunun yanıtı okunamadı");
  // An answer cut on the way (JSON that does not end) may stand for a
  // quantity added: the item read after it tells, and it is added once.
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/project_item_add_quantity"}, {"status", 200}, {"body", "{} x"}});
  Answer cut = command("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 1}});
  EXPECT_TRUE(cut.ok) << cut.error;
  Json items = rows("project_items", {{"project_id", project}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["quantity"], 1);
  stop_backend();
  Answer offline = command("favorite_set", {{"brand", "acme"}, {"sku", "AC-1"}, {"enabled", true}});
  EXPECT_TRUE(offline.error.starts_with("ağ hatası: ")) << offline.error;
}

// Adding a product adds to the item's quantity, so a send whose answer was
// lost is never simply sent again: the item read before the send and after
// it tells whether the quantity was added (answered as done), was not (sent
// once more), or cannot be told (said so, without promising that a second
// press adds nothing). The quantity is added once either way.
TEST_F(ProjectCommands, AProductWhoseAddingLostItsAnswerIsAddedOnce) {
  const std::string project = run("project_create", {{"name", "Kayıp adet"}}).value["id"];
  ASSERT_TRUE(run("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 2}}).ok);
  ThroughProxy net;
  struct Case {
    const char* name;
    netproxy::FaultKind loss;
    bool read_lost;  // the read after the lost answer is lost too
    bool done;       // answered as done
  };
  const Case cases[] = {
      {"added, answer lost", netproxy::FaultKind::reset_after, false, true},
      {"never arrived", netproxy::FaultKind::reset_before, false, true},
      {"added, a gateway answered in its place", netproxy::FaultKind::gateway_after, false, true},
      {"added, answer and read lost", netproxy::FaultKind::reset_after, true, false},
  };
  auto quantity = [&] {
    return rows("project_items", {{"project_id", project}, {"product_id", product_ids[0]}}).at(0)["quantity"].get<int>();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int had = quantity();
    net.proxy.add_fault({c.loss, "/rest/v1/rpc/project_item_add_quantity", "POST", 1});
    if (c.read_lost) {
      netproxy::Fault read{netproxy::FaultKind::reset_before, "/rest/v1/project_items", "GET", 1};
      read.pass = 1;  // the read before the send goes through
      net.proxy.add_fault(read);
    }
    auto a = run("project_add_product", {{"projectId", project}, {"brand", "acme"}, {"sku", "AC-1"}, {"quantity", 3}});
    net.proxy.clear_faults();
    EXPECT_EQ(quantity(), had + 3);
    EXPECT_EQ(a.ok, c.done) << a.error;
    if (a.ok) {
      EXPECT_EQ(a.value["quantity"], had + 3);
    } else {
      EXPECT_NE(a.error.find("sonucu bilinmiyor"), std::string::npos) << a.error;
      EXPECT_EQ(a.error.find("ikinci kez yapılmaz"), std::string::npos) << a.error;
      EXPECT_NE(a.error.find("adet bir kez daha artar"), std::string::npos) << a.error;
    }
  }
}

// A direct deletion is done by its row patch; what follows it only tells
// other computers. When that cannot be done, or cannot be known, the answer
// says the project is deleted and which of the two it is: never that the
// others were not told when they may have been.
TEST_F(ProjectCommands, ADeletionWhoseRevisionStepFailsOrIsLostSaysWhatIsKnown) {
  ThroughProxy net;
  struct Case {
    const char* name;
    netproxy::Fault fault;
    const char* says;  // words of the answer
  };
  const Case cases[] = {
      {"revision read lost", {netproxy::FaultKind::reset_before, "/rest/v1/workspace_revisions", "GET", 1},
       "bildirilemedi"},
      {"operation's answer lost twice", {netproxy::FaultKind::reset_after, "/rest/v1/rpc/apply_workspace_operation", "POST", 2},
       "bilinmiyor"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = run("project_create", {{"name", fmt::format("Silinecek {}", ++n)}}).value["id"];
    net.proxy.add_fault(c.fault);
    auto a = run("project_delete", {{"projectId", project}});
    net.proxy.clear_faults();
    EXPECT_FALSE(rows("user_projects", {{"id", project}}).at(0)["deleted_at"].is_null());
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("Proje silindi"), std::string::npos) << a.error;
    EXPECT_NE(a.error.find(c.says), std::string::npos) << a.error;
  }
}
