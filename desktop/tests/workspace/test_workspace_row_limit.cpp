// The workspace against the service's row limit: an office's projects,
// items and favourites run to many more rows than one read answers, and
// every load, reload, review and export holds them all.
#include "exports/project_export.hpp"
#include "support/workspace_harness.hpp"
#include "workspace/workspace.hpp"

#include <zip.h>

#include <map>
#include <regex>
#include <set>

using namespace tarn;
using namespace tarn::testing;

namespace {

// A text of a row, "" for null.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

class WorkspaceRowLimit : public WorkspaceBackend {
 protected:
  // `projects` projects of `items` items each ("Proje 001"…, items in
  // sort order 1…) and `favorites` favourites, made at the server.
  void seed_office(int projects, int items, int favorites) {
    control("/__test/seed-workspace",
            {{"email", session.email}, {"projects", projects}, {"items", items}, {"favorites", favorites}});
  }

  // The page's load: the project list, favourites and one project's items.
  OJson page_load(const std::optional<std::string>& project_id = std::nullopt,
                  const std::optional<std::string>& since = std::nullopt) {
    OJson args = OJson::object();
    args["summary"] = true;
    if (project_id) args["projectId"] = *project_id;
    if (since) args["since"] = *since;
    auto a = run("workspace_load", Json::parse(args.dump()));
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }

  std::string project_named(const OJson& reply, const std::string& name) {
    for (const auto& p : reply["data"]["projects"])
      if (p["name"] == name) return p["id"].get<std::string>();
    ADD_FAILURE() << name << " is not in the list";
    return "";
  }

  // The stored workspace holds the server's rows, every one of them, as the
  // server holds them now.
  void expect_stored_as_at_server() {
    const WorkspaceSnapshot s = read_workspace_snapshot(session.user_id);
    std::map<std::string, std::string> server_projects, stored_projects;
    for (const auto& p : rows("user_projects")) server_projects[text(p["id"])] = text(p["name"]);
    for (const auto& p : s.projects) stored_projects[p.id] = p.name;
    EXPECT_EQ(stored_projects.size(), server_projects.size());
    EXPECT_TRUE(stored_projects == server_projects);

    using Item = std::tuple<std::string, std::int64_t, std::int64_t, std::string>;
    std::map<std::string, Item> server_items, stored_items;
    for (const auto& i : rows("project_items"))
      server_items[text(i["id"])] = {text(i["project_id"]), i["quantity"].get<std::int64_t>(),
                                     i["sort_order"].get<std::int64_t>(), text(i["note"])};
    for (const auto& i : s.items) stored_items[i.id] = {i.project_id, i.quantity, i.sort_order, i.note.value_or("")};
    EXPECT_EQ(stored_items.size(), server_items.size());
    EXPECT_TRUE(stored_items == server_items);

    std::set<std::pair<std::string, std::string>> server_favorites, stored_favorites;
    for (const auto& f : rows("user_favorites"))
      server_favorites.emplace(text(f["product_id"]), text(f["variant_id"]));
    for (const auto& f : s.favorites) stored_favorites.emplace(f.product_id, f.variant_id.value_or(""));
    EXPECT_EQ(stored_favorites.size(), server_favorites.size());
    EXPECT_TRUE(stored_favorites == server_favorites);
  }

  // The page's list counts each project's items as the server holds them,
  // and shows every favourite.
  void expect_page_counts_as_at_server(const OJson& reply) {
    std::map<std::string, std::int64_t> at_server;
    for (const auto& i : rows("project_items")) ++at_server[text(i["project_id"])];
    ASSERT_EQ(reply["data"]["projects"].size(), rows("user_projects").size());
    for (const auto& p : reply["data"]["projects"])
      EXPECT_EQ(p["item_count"], at_server[p["id"].get<std::string>()]) << p["name"];
    EXPECT_EQ(reply["data"]["favorites"].size(), rows("user_favorites").size());
  }

  // A request of this user straight to the server (another computer's
  // direct edit, which moves no workspace revision).
  void elsewhere(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Headers h{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + session.access_token}};
    auto res = method == "PATCH" ? client->Patch(("/rest/v1/" + path).c_str(), h, body.dump(), "application/json")
                                 : client->Delete(("/rest/v1/" + path).c_str(), h);
    ASSERT_TRUE(res) << path;
    ASSERT_LT(res->status, 300) << path << ": " << res->body;
  }
};

// Everything of a zip entry, or "" when it is missing.
std::string zip_entry(const std::string& bytes, const std::string& name) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* z = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  std::string out;
  if (z) {
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
      char buf[8192];
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
      zip_fclose(f);
    }
    zip_close(z);
  } else if (source) {
    zip_source_free(source);
  }
  zip_error_fini(&error);
  return out;
}

// The product codes on the item rows of a project workbook, sorted.
std::vector<std::string> workbook_codes(const std::string& xlsx) {
  std::vector<std::string> strings, out;
  const std::string sst = zip_entry(xlsx, "xl/sharedStrings.xml");
  const std::regex si(R"re(<si><t[^>]*>([^<]*)</t></si>)re");
  for (std::sregex_iterator it(sst.begin(), sst.end(), si), end; it != end; ++it) strings.push_back((*it)[1]);
  const std::string sheet = zip_entry(xlsx, "xl/worksheets/sheet1.xml");
  const std::regex cell(R"re(<c r="A([0-9]+)"[^>]*t="s"[^>]*><v>([0-9]+)</v></c>)re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
    const std::size_t k = std::stoul((*it)[2]);
    if (std::stoi((*it)[1]) >= 6 && k < strings.size()) out.push_back(strings[k]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// At a limit of 100 rows a read: 120 projects of 4 items and 150
// favourites. The first load holds them all; so do the list's counts, the
// last project's items and its export.
TEST_F(WorkspaceRowLimit, TheFirstLoadHoldsEveryRowPastTheLimit) {
  server->set_max_rows(100);
  seed_office(120, 4, 150);

  OJson whole = load();
  EXPECT_EQ(whole["source"], "online");
  EXPECT_EQ(whole["data"]["projects"].size(), 120u);
  EXPECT_EQ(whole["data"]["items"].size(), 480u);
  EXPECT_EQ(whole["data"]["favorites"].size(), 150u);
  expect_stored_as_at_server();

  OJson list = page_load();
  expect_page_counts_as_at_server(list);
  const std::string last = project_named(list, "Proje 120");
  OJson opened = page_load(last, list["view"].get<std::string>());
  ASSERT_EQ(opened["data"]["items"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(opened["data"]["items"][i]["sort_order"], i + 1);

  // The export reads the stored workspace: the project whole.
  auto exported = build_project_export({}, session.user_id, last, "xlsx");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(workbook_codes(exported->bytes), (std::vector<std::string>{"AC-1", "AC-2", "SEED-00002", "SEED-00003"}));
}

// The same at the service's own limit of 1,000: 1,200 items in three
// projects and 1,100 favourites.
TEST_F(WorkspaceRowLimit, TheFirstLoadHoldsEveryRowPastTheServicesDefaultLimit) {
  seed_office(3, 400, 1100);
  OJson list = page_load();
  expect_page_counts_as_at_server(list);
  EXPECT_EQ(list["data"]["favorites"].size(), 1100u);
  expect_stored_as_at_server();
  EXPECT_EQ(read_workspace_snapshot(session.user_id).items.size(), 1200u);
}

// A page's reload reads only what changed since the stored workspace: more
// changed rows than one read answers, and rows removed elsewhere among more
// rows than one read lists, each come whole; no row is dropped that the
// server still holds.
TEST_F(WorkspaceRowLimit, ReloadsBringEveryChangedRowAndDropOnlyTheRemovedOnes) {
  server->set_max_rows(100);
  seed_office(120, 4, 150);
  OJson list = page_load();
  expect_page_counts_as_at_server(list);

  const Json items = rows("project_items");
  const Json favorites = rows("user_favorites");
  const std::string last_item = text(items.back()["id"]);
  const std::string last_favorite = text(favorites.back()["product_id"]);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"every item's note edited elsewhere",
       [&] { elsewhere("PATCH", "project_items?quantity=gt.0", {{"note", "Başka bilgisayardan not"}}); }},
      {"one item removed elsewhere", [&] { elsewhere("DELETE", "project_items?id=eq." + last_item); }},
      {"one favourite removed elsewhere",
       [&] { elsewhere("DELETE", "user_favorites?product_id=eq." + last_favorite + "&variant_id=is.null"); }},
      {"a project's items' quantities edited elsewhere",
       [&] {
         elsewhere("PATCH", "project_items?project_id=eq." + project_named(list, "Proje 120"), {{"quantity", 7}});
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    OJson reloaded = page_load(std::nullopt, list["view"].get<std::string>());
    EXPECT_EQ(reloaded["source"], "online");
    EXPECT_TRUE(reloaded["warning"].is_null()) << reloaded["warning"];
    ASSERT_FALSE(reloaded["unchanged"].get<bool>());
    expect_stored_as_at_server();
    expect_page_counts_as_at_server(reloaded);
    list = reloaded;
  }
  const WorkspaceSnapshot s = read_workspace_snapshot(session.user_id);
  EXPECT_EQ(s.items.size(), 479u);
  EXPECT_EQ(s.favorites.size(), 149u);
  EXPECT_TRUE(std::all_of(s.items.begin(), s.items.end(),
                          [](const ProjectItem& i) { return i.note == "Başka bilgisayardan not"; }));
}

// A change queued here to an item past the first 100 rows meets a conflict
// (another computer moved the workspace on with a change of its own): the
// review of what changed at the server finds the item there, so the change
// is sent, not set aside as if the item had been removed.
TEST_F(WorkspaceRowLimit, AChangeToAnItemPastTheLimitSurvivesAConflictsReview) {
  server->set_max_rows(100);
  seed_office(120, 4, 0);
  OJson whole = load();
  ASSERT_EQ(whole["data"]["items"].size(), 480u);
  const std::string item = text(rows("project_items").back()["id"]);
  mutate("item_update", {{"item_id", item}, {"quantity", 9}, {"note", "Buradan"}});
  const std::int64_t revision = whole["data"]["revision"];
  ASSERT_EQ(other_device("project_create", {{"id", new_uuid_v4()}, {"name", "Öteki"}}, revision)["status"], "applied");

  OJson reply = load();
  EXPECT_EQ(reply["source"], "online") << reply.dump().substr(0, 600);
  EXPECT_EQ(reply["pendingCount"], 0);
  EXPECT_TRUE(reply["notApplied"].empty()) << reply["notApplied"];
  const Json at_server = rows("project_items", {{"id", item}});
  ASSERT_EQ(at_server.size(), 1u);
  EXPECT_EQ(at_server[0]["quantity"], 9);
  EXPECT_EQ(at_server[0]["note"], "Buradan");
  expect_stored_as_at_server();
}

// The page's list and an opened project, built from the stored workspace
// with the changes queued here over several projects, show what the whole
// workspace with those changes shows: every project's count, and the opened
// project's items in their order. So they do once a load has replaced the
// stored workspace.
TEST_F(WorkspaceRowLimit, PageViewsMatchTheWholeWorkspaceWithChangesQueuedOverSeveralProjects) {
  seed_office(4, 3, 0);
  load();
  auto stored = [&](const OJson& args) {
    auto a = run("workspace_load", Json::parse(args.dump()));
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  };
  auto expect_pages_as_whole = [&](const std::string& when) {
    const OJson whole = stored(OJson{{"storedOnly", true}});
    std::map<std::string, std::int64_t> counts;
    for (const auto& i : whole["data"]["items"]) ++counts[i["project_id"].get<std::string>()];
    std::vector<std::optional<std::string>> opened{std::nullopt};
    for (const auto& p : whole["data"]["projects"]) opened.push_back(p["id"].get<std::string>());
    for (const auto& id : opened) {
      OJson args{{"summary", true}, {"storedOnly", true}};
      if (id) args["projectId"] = *id;
      const OJson page = stored(args);
      ASSERT_EQ(page["data"]["projects"].size(), whole["data"]["projects"].size()) << when;
      for (const auto& p : page["data"]["projects"])
        EXPECT_EQ(p["item_count"], counts[p["id"].get<std::string>()]) << when << ": " << p["name"];
      OJson own = OJson::array();
      for (const auto& i : whole["data"]["items"])
        if (id && i["project_id"] == *id) own.push_back(i);
      EXPECT_EQ(page["data"]["items"], own) << when << ": " << id.value_or("no project");
    }
  };

  const Json items = rows("project_items");
  stop_backend();
  std::map<std::string, std::vector<std::string>> by_project;
  for (const auto& i : items) by_project[text(i["project_id"])].push_back(text(i["id"]));
  ASSERT_EQ(by_project.size(), 4u);
  auto it = by_project.begin();
  const auto& [first, first_items] = *it++;
  const auto& [second, second_items] = *it++;
  const auto& [third, third_items] = *it++;
  const std::string fourth = it->first;
  mutate("item_remove", {{"item_id", first_items[0]}});
  mutate("items_reorder", {{"project_id", first}, {"item_ids", {first_items[2], first_items[1]}}});
  mutate("item_add", {{"project_id", second}, {"product_id", product_ids[0]}, {"quantity", 2}});
  mutate("item_update", {{"item_id", third_items[1]}, {"quantity", 7}});
  OJson created = mutate("project_create", {{"name", "Yeni"}});
  mutate("item_add", {{"project_id", created["id"]}, {"product_id", product_ids[1]}, {"quantity", 1}});
  mutate("item_add", {{"project_id", created["id"]}, {"product_id", product_ids[0]}, {"quantity", 1}});
  mutate("project_delete", {{"project_id", fourth}});
  (void)second_items;
  expect_pages_as_whole("queued here");

  restart_backend();
  load();
  expect_pages_as_whole("after a load");
}
