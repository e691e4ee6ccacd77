// One user on two computers against the stand-in: this program (its own
// data folder) and another computer signed in with a session of its own,
// which changes the workspace at the server while changes wait here. Changes
// that touch no row the other computer changed go on the new revision
// without a conflict; changes to the same rows meet as a conflict that names
// them; a change to a project or item removed there is never applied and is
// said so.
#include "support/workspace_harness.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_review.hpp"

#include <functional>

using namespace tarn;
using namespace tarn::testing;

namespace {

class TwoComputers : public WorkspaceBackend {
 protected:
  void SetUp() override {
    WorkspaceBackend::SetUp();
    other_token = server->sign_in(session.email).access_token;
    ASSERT_NE(other_token, session.access_token);
    // A project with one item and a favourite, made on the other computer
    // and known here.
    project_id = new_uuid_v4();
    item_id = new_uuid_v4();
    elsewhere("project_create", {{"id", project_id}, {"name", "Ortak"}});
    elsewhere("item_add", {{"id", item_id}, {"project_id", project_id}, {"product_id", product_ids[0]}, {"quantity", 2},
                           {"snapshot_name", "Koltuk"}, {"snapshot_sku", "AC-1"}});
    elsewhere("favorite_set", {{"product_id", product_ids[1]}, {"enabled", true}, {"snapshot_name", "Sehpa"}});
    ASSERT_EQ(load()["source"], "online");
  }

  std::int64_t server_revision() {
    auto r = rows("workspace_revisions", {{"profile_id", session.user_id}});
    return r.empty() ? 0 : r[0]["revision"].get<std::int64_t>();
  }

  // The other computer applies one change at the server's revision.
  void elsewhere(const std::string& kind, const Json& payload) {
    httplib::Headers h{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + other_token}};
    Json body{{"p_id", new_uuid_v4()}, {"p_expected_revision", server_revision()}, {"p_kind", kind}, {"p_payload", payload}};
    auto res = client->Post("/rest/v1/rpc/apply_workspace_operation", h, body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(Json::parse(res->body)["status"], "applied") << res->body;
  }

  // Queues a change here and gives its operation id.
  std::string queue(const std::string& kind, const Json& payload) {
    auto a = run("workspace_mutate", {{"kind", kind}, {"payload", payload}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.ok ? a.value["id"].get<std::string>() : std::string();
  }

  Json project_row() { return rows("user_projects", {{"id", project_id}})[0]; }
  Json item_rows() { return rows("project_items", {{"project_id", project_id}}); }

  std::string other_token;
  std::string project_id;
  std::string item_id;
};

// The texts a reply gives for the changes it did not apply, by operation id.
std::map<std::string, std::string> not_applied(const OJson& reply) {
  std::map<std::string, std::string> out;
  for (const auto& n : reply["notApplied"]) out[n["id"].get<std::string>()] = n["text"].get<std::string>();
  return out;
}

// The rows a conflict names, as "table name: change fields".
std::vector<std::string> named_rows(const OJson& reply) {
  std::vector<std::string> out;
  for (const auto& r : reply["conflictRows"]) {
    std::string line = r["table"].get<std::string>() + " " + r["name"].get<std::string>() + ": " +
                       r["change"].get<std::string>();
    for (const auto& f : r["fields"]) line += " " + f.get<std::string>();
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The other computer deleted the project while changes to it waited here:
// none of them reaches the project, each is said not applied with the
// project's name, nothing waits any more and no conflict is asked about.
// Once this computer knows of the deletion, a new change to the project is
// refused at once.
TEST_F(TwoComputers, ChangesWaitingForAProjectDeletedElsewhereAreNotAppliedAndSaidSo) {
  const std::vector<std::pair<std::string, Json>> changes = {
      {"item_add", {{"project_id", project_id}, {"product_id", product_ids[1]}, {"quantity", 1}, {"snapshot_name", "Sehpa"}}},
      {"item_update", {{"item_id", item_id}, {"quantity", 7}, {"note", "cam"}}},
      {"items_reorder", {{"project_id", project_id}, {"item_ids", {item_id}}}},
      {"project_edit", {{"project_id", project_id}, {"name", "Yeni ad"}}},
  };
  std::vector<std::string> ids;
  for (const auto& [kind, payload] : changes) ids.push_back(queue(kind, payload));
  elsewhere("project_delete", {{"project_id", project_id}});

  OJson reply = load();
  EXPECT_EQ(reply["source"], "online") << reply.dump();
  EXPECT_TRUE(reply["conflictRevision"].is_null());
  EXPECT_EQ(reply["pendingCount"], 0);
  const auto texts = not_applied(reply);
  ASSERT_EQ(texts.size(), ids.size()) << reply["notApplied"].dump();
  for (const auto& id : ids) {
    ASSERT_TRUE(texts.contains(id)) << id;
    EXPECT_TRUE(texts.at(id).starts_with("“Ortak” projesi başka bir cihazda silinmiş; ")) << texts.at(id);
    EXPECT_TRUE(texts.at(id).ends_with(" uygulanmadı.")) << texts.at(id);
  }
  EXPECT_NE(texts.at(ids[0]).find("“Sehpa”"), std::string::npos) << texts.at(ids[0]);
  // Nothing reached the deleted project.
  EXPECT_EQ(project_row()["name"], "Ortak");
  ASSERT_EQ(item_rows().size(), 1u);
  EXPECT_EQ(item_rows()[0]["quantity"], 2);
  EXPECT_TRUE(item_rows()[0]["note"].is_null());
  const auto left = queue_files();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const fs::path& p) { return p.extension() == ".json"; }));

  // Said until the page has shown it.
  EXPECT_EQ(not_applied(load()).size(), ids.size());
  OJson seen_args{{"noticesSeen", OJson::array()}};
  for (const auto& id : ids) seen_args["noticesSeen"].push_back(id);
  auto seen = run("workspace_load", seen_args);
  ASSERT_TRUE(seen.ok) << seen.error;
  EXPECT_TRUE(seen.value["notApplied"].empty());

  // Known here now: a new change to the deleted project is refused.
  for (const auto& [kind, payload] : changes) {
    SCOPED_TRACE(kind);
    auto refused = run("workspace_mutate", {{"kind", kind}, {"payload", payload}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Bu proje silinmiş; değişiklik kaydedilmedi. Silinenler sekmesinden geri alınabilir.");
  }
  // Bringing it back is a change of its own.
  queue("project_undelete", {{"project_id", project_id}});
  EXPECT_EQ(load()["source"], "online");
  EXPECT_TRUE(project_row()["deleted_at"].is_null());
}

// An item the other computer took out of the project: a change to it that
// waited here is not applied and is said so; the rest of the queue goes.
// The project is deleted by the direct command (the row patch, not a queued
// operation) while changes to it wait on another computer: those changes
// still meet the deletion, are not applied and are said so.
TEST_F(TwoComputers, ChangesWaitingForAProjectDeletedByTheDirectCommandAreNotApplied) {
  const std::vector<std::pair<std::string, Json>> changes = {
      {"project_edit", {{"project_id", project_id}, {"name", "Yeni ad"}}},
      {"item_update", {{"item_id", item_id}, {"quantity", 7}, {"note", "cam"}}},
  };
  std::vector<std::string> ids;
  for (const auto& [kind, payload] : changes) ids.push_back(queue(kind, payload));
  const std::int64_t before = server_revision();
  // The direct command does not touch the queue: for the server it is as
  // if another computer had deleted the project.
  auto deleted = run("project_delete", {{"projectId", project_id}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(server_revision(), before + 1);
  EXPECT_FALSE(project_row()["deleted_at"].is_null());

  OJson reply = load();
  EXPECT_EQ(reply["pendingCount"], 0) << reply.dump();
  const auto texts = not_applied(reply);
  EXPECT_EQ(texts.size(), ids.size()) << reply["notApplied"].dump();
  EXPECT_EQ(project_row()["name"], "Ortak");
  ASSERT_EQ(item_rows().size(), 1u);
  EXPECT_EQ(item_rows()[0]["quantity"], 2);

  // A project that is not there (deleted already) moves nothing.
  EXPECT_EQ(run("project_delete", {{"projectId", project_id}}).error, "proje bulunamadı");
  EXPECT_EQ(server_revision(), before + 1);
}

TEST_F(TwoComputers, AChangeToAnItemRemovedElsewhereIsNotAppliedAndTheRestGoes) {
  const std::string update = queue("item_update", {{"item_id", item_id}, {"quantity", 3}, {"note", "meşe"}});
  const std::string edit = queue("project_edit", {{"project_id", project_id}, {"name", "Ortak 2"}});
  elsewhere("item_remove", {{"item_id", item_id}});

  OJson reply = load();
  EXPECT_EQ(reply["source"], "online") << reply.dump();
  const auto texts = not_applied(reply);
  ASSERT_EQ(texts.size(), 1u) << reply["notApplied"].dump();
  ASSERT_TRUE(texts.contains(update));
  EXPECT_EQ(texts.at(update),
            "“Koltuk” kalemi başka bir cihazda “Ortak” projesinden çıkarılmış; bu bilgisayarda bekleyen adet ve not "
            "değişikliği uygulanmadı.");
  EXPECT_TRUE(item_rows().empty());
  EXPECT_EQ(project_row()["name"], "Ortak 2");
  EXPECT_EQ(reply["pendingCount"], 0);
}

// A favourite removed on the other computer and an item's note changed
// here touch different rows: the note goes on the new revision without a
// conflict, and the favourite stays removed.
TEST_F(TwoComputers, UnrelatedChangesOfTheTwoComputersMeetNoConflict) {
  queue("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", "koyu ceviz"}});
  queue("project_create", {{"id", new_uuid_v4()}, {"name", "Buradan"}});
  elsewhere("favorite_set", {{"product_id", product_ids[1]}, {"enabled", false}});
  elsewhere("project_create", {{"id", new_uuid_v4()}, {"name", "Oradan"}});

  OJson reply = load();
  EXPECT_EQ(reply["source"], "online") << reply.dump();
  EXPECT_TRUE(reply["conflictRevision"].is_null());
  EXPECT_EQ(reply["pendingCount"], 0);
  EXPECT_TRUE(reply["notApplied"].empty());
  EXPECT_EQ(item_rows()[0]["note"], "koyu ceviz");
  EXPECT_TRUE(rows("user_favorites").empty());
  EXPECT_EQ(rows("user_projects").size(), 3u);
  EXPECT_TRUE(queue_files().empty());
}

// Both computers changed the same project and the same item: a conflict,
// which names the project and the item and what differs on each. Each choice
// then does what it says.
TEST_F(TwoComputers, ChangesToTheSameRowsMeetAsAConflictThatNamesThem) {
  for (const std::string mode : {"remote", "local"}) {
    SCOPED_TRACE(mode);
    queue("project_edit", {{"project_id", project_id}, {"name", "Benim " + mode}});
    queue("item_update", {{"item_id", item_id}, {"quantity", 4}, {"note", "benim " + mode}});
    elsewhere("project_edit", {{"project_id", project_id}, {"name", "Ortak"}, {"description", "öteki " + mode}});
    elsewhere("item_update", {{"item_id", item_id}, {"quantity", mode == "remote" ? 9 : 8}});

    OJson reply = load();
    ASSERT_EQ(reply["source"], "conflict") << reply.dump();
    EXPECT_EQ(reply["pendingCount"], 2);
    EXPECT_EQ(named_rows(reply), (std::vector<std::string>{"item Koltuk: changed adet", "project Ortak: changed açıklama"}))
        << reply["conflictRows"].dump();
    EXPECT_EQ(reply["conflictRows"][0]["table"] == "item" ? reply["conflictRows"][0]["project"]
                                                          : reply["conflictRows"][1]["project"],
              "Ortak");

    auto settled = run("workspace_resolve", {{"mode", mode}});
    ASSERT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.value["source"], "online");
    EXPECT_EQ(project_row()["name"], mode == "local" ? "Benim local" : "Ortak");
    EXPECT_EQ(item_rows()[0]["quantity"], mode == "local" ? 4 : 9);  // the other computer's 9, or this one's 4
    EXPECT_TRUE(queue_files().empty());
  }
}

// The send failed while the fetch went through, so the workspace stored here
// already shows the other computer's change to the item: the change that
// waits here was made before it, and still meets it as a conflict (the rows
// it was made on are kept until it is sent), never sent over it unseen.
TEST_F(TwoComputers, AChangeMadeBeforeAFetchThatShowedTheOtherComputersChangeStillMeetsIt) {
  queue("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", "buradan"}});
  elsewhere("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", "oradan"}});
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", 503}, {"body", "x"}});
  OJson waiting = load();
  EXPECT_EQ(waiting["source"], "pending") << waiting.dump();
  client->Delete("/__test/faults");

  OJson reply = load();
  EXPECT_EQ(reply["source"], "conflict") << reply.dump();
  EXPECT_EQ(named_rows(reply), std::vector<std::string>{"item Koltuk: changed not"}) << reply["conflictRows"].dump();
  EXPECT_EQ(item_rows()[0]["note"], "oradan");
}

// The rows a waiting change was made on cannot be told: the file that keeps
// them is damaged, is a link or a folder, or belongs to another user, or it
// could not be kept when the server's rows came. The change is then never
// sent over the other computer's change to the same row unseen: the conflict
// stays for the user to choose.
TEST_F(TwoComputers, AChangeWhoseRowsCannotBeToldIsNeverSentOverTheOtherComputersUnseen) {
  const fs::path user_folder = workspace_ops_dir(session.user_id).parent_path();
  const fs::path base = user_folder / "base.snapshot";
  struct Case {
    const char* what;
    std::function<void()> before_fetch;  // done before the server's rows are stored here
    std::function<void()> after_fetch;   // done to the kept rows
  };
  auto another_users = [&] {
    // Another user's workspace in its form, the note as the other computer left it.
    std::string text = read_text(base);
    for (std::size_t at; (at = text.find(session.user_id)) != std::string::npos;)
      text.replace(at, session.user_id.size(), "00000000-0000-4000-8000-000000000000");
    const std::string from = "\"note\":null";
    ASSERT_NE(text.find(from), std::string::npos) << text;
    text.replace(text.find(from), from.size(), "\"note\":\"oradan\"");
    write_text(base, text);
  };
  const Case cases[] = {
      {"damaged", [] {}, [&] { write_text(base, "{\"projects\":[{\"id\""); }},
      {"a link to the stored rows",
       [] {},
       [&] {
         fs::remove(base);
         fs::create_symlink(workspace_file_path(session.user_id), base);
       }},
      {"a folder", [] {}, [&] {
         fs::remove(base);
         fs::create_directories(base / "x");
       }},
      {"another user's", [] {}, another_users},
      {"not kept", [&] { fs::create_directories(user_folder / "base.snapshot.tmp" / "x"); }, [] {}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mine = fmt::format("buradan {}", ++round);
    queue("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", mine}});
    elsewhere("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", "oradan"}});
    // The send fails while the fetch goes through: the rows the change was
    // made on are kept here, the server's are stored.
    c.before_fetch();
    fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", 503}, {"body", "x"}});
    load();
    client->Delete("/__test/faults");
    c.after_fetch();

    OJson reply = load();
    EXPECT_EQ(reply["source"], "conflict") << reply.dump();
    EXPECT_EQ(item_rows()[0]["note"], "oradan");
    EXPECT_EQ(reply["pendingCount"], 1);

    // Either choice clears what was in the way.
    auto settled = run("workspace_resolve", {{"mode", "remote"}});
    ASSERT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.value["source"], "online") << settled.value.dump();
    std::error_code ec;
    fs::remove_all(user_folder / "base.snapshot.tmp", ec);
    fs::remove_all(base, ec);
    elsewhere("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", nullptr}});
    ASSERT_EQ(load()["source"], "online");
  }
}

// Changes of this computer that the server applied while a later one waited
// (refused for now) are this computer's own: when the other computer then
// changes something else, the change that waits meets no conflict over them.
TEST_F(TwoComputers, ThisComputersChangesAppliedWhileOthersWaitedAreNotNamedAsAnothers) {
  queue("item_update", {{"item_id", item_id}, {"quantity", 2}, {"note", "bir"}});
  // A product this user may not see: the server refuses its addition.
  queue("item_add", {{"project_id", project_id}, {"product_id", new_uuid_v4()}, {"quantity", 1}, {"snapshot_name", "Yabancı"}});
  queue("item_update", {{"item_id", item_id}, {"quantity", 5}, {"note", "bir"}});
  OJson refused = load();
  ASSERT_EQ(refused["conflictRevision"], -1) << refused.dump();
  EXPECT_EQ(item_rows()[0]["note"], "bir");

  elsewhere("favorite_set", {{"product_id", product_ids[1]}, {"enabled", false}});
  OJson reply = load();
  EXPECT_TRUE(reply["conflictRows"].empty()) << reply["conflictRows"].dump();
  EXPECT_EQ(reply["conflictRevision"], -1) << reply.dump();
  EXPECT_EQ(reply["pendingCount"], 2);
}

// The review alone, on rows given here: which waiting change meets which row
// the other computer changed, and which has lost its project or item.
class WaitingChangesReviewRows : public TempHome {
 protected:
  static UserProject project(const std::string& id, const std::string& name) {
    UserProject p;
    p.id = id;
    p.profile_id = "u";
    p.name = name;
    p.status = "active";
    p.created_at = p.updated_at = "2026-01-01T00:00:00Z";
    return p;
  }
  static ProjectItem item(const std::string& id, const std::string& project_id, const std::string& product,
                          std::int64_t quantity, std::int64_t order) {
    ProjectItem i;
    i.id = id;
    i.project_id = project_id;
    i.product_id = product;
    i.quantity = quantity;
    i.sort_order = order;
    i.snapshot_name = "Ürün " + product;
    i.created_at = i.updated_at = "2026-01-01T00:00:00Z";
    return i;
  }
  // A queued change; `acked` writes its acknowledgement at that revision.
  QueuedOp op(const std::string& kind, const OJson& payload, std::optional<std::int64_t> acked = std::nullopt) {
    QueuedOp q{home() / (std::to_string(++count_) + ".json"), PendingOp{"op" + std::to_string(count_), 1, kind, payload, "t"}};
    if (acked) write_text(ack_path(q.path), std::to_string(*acked));
    return q;
  }
  int count_ = 0;
};

TEST_F(WaitingChangesReviewRows, EachKindMeetsOnlyTheRowsItTouches) {
  WorkspaceSnapshot base;
  base.revision = 5;
  base.projects = {project("p", "Salon"), project("q", "Mutfak")};
  base.items = {item("a", "p", "x", 1, 1), item("b", "p", "y", 2, 2), item("c", "q", "z", 3, 1)};
  base.favorites = {Favorite{"u", "x", std::nullopt, std::nullopt, std::string("Ürün x"), std::nullopt, std::nullopt, "t"}};

  struct Case {
    const char* what;
    std::function<void(WorkspaceSnapshot&)> elsewhere;  // the other computer's change
    std::string kind;
    OJson payload;
    std::vector<std::string> differing;  // "table id change"
    bool removed;
  } cases[] = {
      {"a new item elsewhere meets an order of that project", [](auto& s) { s.items.push_back(item("d", "p", "w", 1, 0)); },
       "items_reorder", {{"project_id", "p"}, {"item_ids", {"b", "a"}}}, {"item d added"}, false},
      {"and not one of another project", [](auto& s) { s.items.push_back(item("d", "q", "w", 1, 0)); }, "items_reorder",
       {{"project_id", "p"}, {"item_ids", {"b", "a"}}}, {}, false},
      {"a note elsewhere does not meet an order", [](auto& s) { s.items[0].note = "n"; }, "items_reorder",
       {{"project_id", "p"}, {"item_ids", {"b", "a"}}}, {}, false},
      {"an added quantity meets the same item changed", [](auto& s) { s.items[0].quantity = 4; }, "item_add",
       {{"project_id", "p"}, {"product_id", "x"}, {"quantity", 1}}, {"item a changed"}, false},
      {"and meets nothing in another project", [](auto& s) { s.items[2].quantity = 9; }, "item_add",
       {{"project_id", "p"}, {"product_id", "x"}, {"quantity", 1}}, {}, false},
      {"an item added to a project deleted elsewhere is not applied", [](auto& s) { s.projects[0].deleted_at = "t"; },
       "item_add", {{"project_id", "p"}, {"product_id", "w"}, {"quantity", 1}}, {}, true},
      {"a favourite removed elsewhere meets its own change", [](auto& s) { s.favorites.clear(); }, "favorite_set",
       {{"product_id", "x"}, {"enabled", false}}, {"favorite x\x1f removed"}, false},
      {"and not another product's", [](auto& s) { s.favorites.clear(); }, "favorite_set",
       {{"product_id", "y"}, {"enabled", true}}, {}, false},
      {"an archive meets a rename of the same project", [](auto& s) { s.projects[1].name = "Kiler"; }, "project_archive",
       {{"project_id", "q"}}, {"project q changed"}, false},
      {"a project gone from the server altogether", [](auto& s) { s.projects.erase(s.projects.begin() + 1); },
       "project_edit", {{"project_id", "q"}, {"name", "Kiler"}}, {}, true},
      {"a removal of an item removed elsewhere", [](auto& s) { s.items.erase(s.items.begin()); }, "item_remove",
       {{"item_id", "a"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkspaceSnapshot server = base;
    server.revision = 6;
    c.elsewhere(server);
    auto review = review_waiting_changes(base, server, {op(c.kind, c.payload)}, "u");
    std::vector<std::string> differing;
    for (const auto& r : review.differing)
      differing.push_back(r["table"].get<std::string>() + " " + r["id"].get<std::string>() + " " +
                          r["change"].get<std::string>());
    EXPECT_EQ(differing, c.differing);
    EXPECT_EQ(review.removed.size(), c.removed ? 1u : 0u);
  }

  // This computer's own change, applied since the base, is no change
  // elsewhere; an item made by an addition that was not applied is as gone.
  WorkspaceSnapshot server = base;
  server.revision = 6;
  server.items[0].quantity = 7;
  server.projects[0].deleted_at = "t";
  std::vector<QueuedOp> queue = {op("item_update", {{"item_id", "c"}, {"quantity", 7}}, 6),
                                 op("item_add", {{"id", "new"}, {"project_id", "p"}, {"product_id", "w"}, {"quantity", 1}}),
                                 op("item_update", {{"item_id", "new"}, {"quantity", 2}}),
                                 op("item_update", {{"item_id", "c"}, {"quantity", 8}})};
  server.items[2].quantity = 7;  // what the acknowledged change did
  auto review = review_waiting_changes(base, server, queue, "u");
  EXPECT_TRUE(review.differing.empty()) << review.differing.dump();
  ASSERT_EQ(review.removed.size(), 2u);
  EXPECT_EQ(review.removed[1].op.op.id, queue[2].op.id);
  EXPECT_TRUE(review.removed[1].text.starts_with("“Salon” projesi başka bir cihazda silinmiş; ")) << review.removed[1].text;
}
