// The offline queue on disk: operation and acknowledgement files, queue
// order, the replay of the eleven kinds and the change command's checks and
// revisions.
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "core/unicode_text.hpp"
#include "core/uuid.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include "support/test_processes.hpp"
#include "support/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <functional>
#include <numeric>
#include <regex>
#include <set>

using namespace tarn;
using tarn::testing::read_text;
using tarn::testing::TurnHeldElsewhere;
using tarn::testing::write_text;

namespace {

constexpr const char* kUser = "8c3f0f7e-5a6b-4c1d-9e2f-0a1b2c3d4e5f";

class QueueFiles : public tarn::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  fs::path ops() { return workspace_ops_dir(kUser); }
  fs::path put_op(const std::string& name, const std::string& id, std::int64_t expected, const std::string& created,
                  const OJson& payload = OJson::object(), const std::string& kind = "project_delete") {
    PendingOp op{id, expected, kind, payload, created};
    write_text(ops() / name, pending_op_to_json(op));
    return ops() / name;
  }
  std::vector<std::string> queue_ids() {
    auto q = load_pending_ops(kUser);
    EXPECT_TRUE(q) << (q ? "" : q.error());
    std::vector<std::string> ids;
    if (q)
      for (const auto& e : *q) ids.push_back(e.op.id);
    return ids;
  }
  Result<OJson> change(const std::string& kind, const OJson& payload) {
    return queue_workspace_change(kUser, kind, payload, utc_now());
  }
};

}  // namespace

TEST(WorkspaceIds, UuidVersion4AndCompactStamp) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  auto t = parse_rfc3339("2026-01-02T03:04:05.123456Z");
  EXPECT_EQ(compact_stamp_millis(*t), "20260102030405123");
  EXPECT_EQ(compact_stamp_millis(*parse_rfc3339("2026-12-31T23:59:59Z")), "20261231235959000");
  EXPECT_EQ(code_point_count("çğü"), 3u);
  EXPECT_EQ(code_point_count("a😀"), 2u);
}

TEST_F(QueueFiles, QueueOrderIsRevisionTimeAndIdAndOnlyJsonFilesAreOperations) {
  EXPECT_TRUE(queue_ids().empty());  // no folder: an empty queue
  put_op("20260101000000003-c.json", "c", 5, "2026-01-01T00:00:03+00:00");
  put_op("20260101000000001-a.json", "a", 6, "2026-01-01T00:00:01+00:00");
  put_op("20260101000000002-d.json", "d", 5, "2026-01-01T00:00:02+00:00");
  put_op("20260101000000009-b.json", "b", 5, "2026-01-01T00:00:02+00:00");
  // Not operations: temporary and acknowledgement files, other letter case,
  // a folder.
  write_text(ops() / "20260101000000005-e.tmp", "{");
  write_text(ops() / "20260101000000003-c.ack", "6");
  write_text(ops() / "20260101000000003-c.ack.tmp-0f8fad5b-d9cb-469f-a165-70867728950e", "{");
  write_text(ops() / "20260101000000006-f.JSON", "{");
  fs::create_directories(ops() / "folder.json");
  EXPECT_EQ(queue_ids(), (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST_F(QueueFiles, ADamagedOperationFileStopsLoadReplayAndNewChanges) {
  put_op("20260101000000001-a.json", "a", 1, "t");
  for (std::string damaged : {std::string(R"({"id":"b","expected_revision":2,"kind":"item_remove","payl)"),
                              std::string(R"({"id":"b","expected_revision":2,"kind":"item_remove","payload":{}})"),
                              std::string(R"({"id":"b","expected_revision":"2","kind":"k","payload":{},"created_at":"t"})")}) {
    const fs::path bad = ops() / "20260101000000002-b.json";
    write_text(bad, damaged);
    auto q = load_pending_ops(kUser);
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().starts_with("Yerel işlem dosyası bozuk (" + bad.string() + "): ")) << q.error();
    WorkspaceSnapshot s;
    EXPECT_EQ(apply_pending_op(s, kUser).error(), q.error());
    EXPECT_EQ(change("project_delete", OJson::object()).error(), q.error());
  }
}

TEST_F(QueueFiles, AcknowledgementsHoldExactlyASignedDecimalNumber) {
  const fs::path op = put_op("20260101000000001-a.json", "a", 1, "t");
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"7", 7}, {"+7", 7}, {"-3", -3}, {"0007", 7}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"7\n", std::nullopt}, {" 7", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt}, {"--1", std::nullopt}, {"7a", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(ack_path(op), c.text);
    EXPECT_EQ(read_ack(op), c.value) << '"' << c.text << '"';
  }
  fs::remove(ack_path(op));
  EXPECT_EQ(read_ack(op), std::nullopt);

  // Written once, as bare digits, through a temporary file that goes away.
  ASSERT_TRUE(write_ack(op, -12));
  EXPECT_EQ(read_text(ack_path(op)), "-12");
  ASSERT_TRUE(write_ack(op, 99));
  EXPECT_EQ(read_text(ack_path(op)), "-12");
  EXPECT_EQ(std::distance(fs::directory_iterator(ops()), fs::directory_iterator()), 2);
}

TEST_F(QueueFiles, RemovingAnOperationThatIsAlreadyGoneIsNoError) {
  const fs::path op = put_op("20260101000000001-a.json", "a", 1, "t");
  ASSERT_TRUE(write_ack(op, 2));
  auto loaded = load_pending_ops(kUser);
  ASSERT_TRUE(loaded);
  // Another load or a conflict resolution deleted the file meanwhile, and its
  // acknowledgement is still there.
  fs::remove(op);
  ASSERT_TRUE(remove_queued_op((*loaded)[0].path));
  EXPECT_FALSE(fs::exists(ack_path(op)));
  // A file gone between listing and reading is not part of the queue either.
  EXPECT_TRUE(queue_ids().empty());

  // A load that sent the operation too (in another copy of the program on
  // this data folder) hears it was applied after the first one deleted it:
  // its acknowledgement would have no operation, and nothing ever deletes
  // such a file.
  ASSERT_TRUE(write_ack(op, 2));
  EXPECT_FALSE(fs::exists(ack_path(op)));
  EXPECT_EQ(std::distance(fs::directory_iterator(ops()), fs::directory_iterator()), 0);
}

namespace {

WorkspaceSnapshot baseline() {
  auto s = record::decode_text<WorkspaceSnapshot>(R"({
    "projects":[
      {"id":"p1","profile_id":"u","name":"Ev","client_name":"Ayşe","description":"d","status":"active",
       "created_at":"c","updated_at":"u","last_opened_at":null,"deleted_at":null},
      {"id":"p2","profile_id":"u","name":"Ofis","client_name":null,"description":null,"status":"archived",
       "created_at":"c","updated_at":"u","last_opened_at":null,"deleted_at":"d"}],
    "items":[
      {"id":"i1","project_id":"p1","product_id":"A","variant_id":null,"quantity":2,"note":"n","sort_order":1,
       "created_at":"c","updated_at":"u"},
      {"id":"i2","project_id":"p1","product_id":"A","variant_id":"V","quantity":1,"sort_order":2,
       "created_at":"c","updated_at":"u"},
      {"id":"i3","project_id":"p2","product_id":"B","quantity":4,"sort_order":5,"created_at":"c","updated_at":"u"}],
    "favorites":[
      {"profile_id":"u","product_id":"A","variant_id":null,"created_at":"c"},
      {"profile_id":"u","product_id":"A","variant_id":"V","created_at":"c"}],
    "revision":3})");
  EXPECT_TRUE(s) << s.error();
  return *s;
}

const ProjectItem* item(const WorkspaceSnapshot& s, const std::string& id) {
  for (const auto& i : s.items)
    if (i.id == id) return &i;
  return nullptr;
}
const UserProject* project(const WorkspaceSnapshot& s, const std::string& id) {
  for (const auto& p : s.projects)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

TEST(WorkspaceReplay, EachKindChangesTheSnapshotAsQueued) {
  const std::string now = "2026-02-03T04:05:06.5+00:00";
  struct Case {
    const char* kind;
    const char* payload;
    std::function<void(const WorkspaceSnapshot&)> check;
  } cases[] = {
      {"item_add", R"({"id":"n","project_id":"p1","product_id":"A","quantity":3})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(s.items.size(), 3u);
         EXPECT_EQ(item(s, "i1")->quantity, 5);
         EXPECT_EQ(item(s, "i1")->updated_at, now);
         EXPECT_EQ(item(s, "i1")->sort_order, 1);
       }},
      {"item_add",
       R"({"id":"n","project_id":"p1","product_id":"A","variant_id":"W","quantity":2,"snapshot_sku":"S",)"
       R"("snapshot_name":"N","snapshot_brand":"B","snapshot_variant":"W","snapshot_w_cm":60,"snapshot_d_cm":"x"})",
       [&](const WorkspaceSnapshot& s) {
         const ProjectItem* n = item(s, "n");
         ASSERT_NE(n, nullptr);
         EXPECT_EQ(n->variant_id, "W");
         EXPECT_EQ(n->quantity, 2);
         EXPECT_EQ(n->sort_order, 0);
         EXPECT_FALSE(n->note.has_value());
         EXPECT_EQ(n->snapshot_sku, "S");
         EXPECT_EQ(n->snapshot_variant, "W");
         EXPECT_EQ(n->snapshot_w_cm, 60.0);
         EXPECT_FALSE(n->snapshot_d_cm.has_value());
         EXPECT_EQ(n->created_at, now);
         EXPECT_EQ(item(s, "i2")->quantity, 1);
       }},
      {"item_add", R"({"id":"n","project_id":"p9","product_id":"C"})",
       [&](const WorkspaceSnapshot& s) { EXPECT_EQ(item(s, "n")->quantity, 0); }},
      {"item_update", R"({"item_id":"i1","quantity":7,"note":null})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(item(s, "i1")->quantity, 7);
         EXPECT_FALSE(item(s, "i1")->note.has_value());
         EXPECT_EQ(item(s, "i1")->updated_at, now);
       }},
      {"item_update", R"({"item_id":"i1","note":"yeni"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(item(s, "i1")->quantity, 2);
         EXPECT_EQ(item(s, "i1")->note, "yeni");
       }},
      {"item_update", R"({"item_id":"zz","quantity":7})",
       [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
      {"item_remove", R"({"item_id":"i2"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(s.items.size(), 2u);
         EXPECT_EQ(item(s, "i2"), nullptr);
       }},
      {"items_reorder", R"({"project_id":"p1","item_ids":["i2","i3",5,"i1"]})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(item(s, "i2")->sort_order, 1);
         EXPECT_EQ(item(s, "i3")->sort_order, 5);  // another project's item uses up position 2
         EXPECT_EQ(item(s, "i1")->sort_order, 4);
         EXPECT_EQ(item(s, "i1")->updated_at, "u");
       }},
      {"items_reorder", R"({"project_id":"p1","item_ids":[]})",
       [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
      {"favorite_set", R"({"product_id":"A","enabled":false})",
       [&](const WorkspaceSnapshot& s) {
         ASSERT_EQ(s.favorites.size(), 1u);
         EXPECT_EQ(s.favorites[0].variant_id, "V");
       }},
      {"favorite_set", R"({"product_id":"A","enabled":"true"})",
       [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s.favorites.size(), 1u); }},
      {"favorite_set", R"({"product_id":"A","variant_id":"V","enabled":true,"snapshot_name":"N"})",
       [&](const WorkspaceSnapshot& s) {
         ASSERT_EQ(s.favorites.size(), 2u);
         EXPECT_EQ(s.favorites[1].profile_id, "me");
         EXPECT_EQ(s.favorites[1].snapshot_name, "N");
         EXPECT_EQ(s.favorites[1].created_at, now);
       }},
      {"project_create", R"({"id":"p1","name":"X"})", [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
      {"project_create", R"({"id":"p3","name":"Yalı","client_name":"Can"})",
       [&](const WorkspaceSnapshot& s) {
         const UserProject* p = project(s, "p3");
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->profile_id, "me");
         EXPECT_EQ(p->status, "active");
         EXPECT_EQ(p->client_name, "Can");
         EXPECT_FALSE(p->description.has_value());
         EXPECT_EQ(p->created_at, now);
       }},
      {"project_edit", R"({"project_id":"p1","name":"Yeni"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(project(s, "p1")->name, "Yeni");
         EXPECT_FALSE(project(s, "p1")->client_name.has_value());
         EXPECT_FALSE(project(s, "p1")->description.has_value());
         EXPECT_EQ(project(s, "p1")->updated_at, now);
       }},
      {"project_delete", R"({"project_id":"p1"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(project(s, "p1")->deleted_at, now);
         EXPECT_EQ(project(s, "p1")->status, "active");
       }},
      {"project_archive", R"({"project_id":"p1"})",
       [&](const WorkspaceSnapshot& s) { EXPECT_EQ(project(s, "p1")->status, "archived"); }},
      {"project_restore", R"({"project_id":"p2"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(project(s, "p2")->status, "active");
         EXPECT_EQ(project(s, "p2")->deleted_at, "d");
       }},
      {"project_undelete", R"({"project_id":"p2"})",
       [&](const WorkspaceSnapshot& s) {
         EXPECT_EQ(project(s, "p2")->status, "active");
         EXPECT_FALSE(project(s, "p2")->deleted_at.has_value());
       }},
      {"project_archive", R"({"project_id":"p9"})", [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
      {"project_delete", R"([1,2])", [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
      {"something_else", R"({"project_id":"p1"})", [&](const WorkspaceSnapshot& s) { EXPECT_EQ(s, baseline()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.payload);
    WorkspaceSnapshot s = baseline();
    replay_operation(s, "me", PendingOp{"op", 0, c.kind, *parse_json_strict(c.payload), now});
    c.check(s);
  }
}

TEST_F(QueueFiles, ReplaySkipsWhatTheSnapshotHoldsAndCountsTheRest) {
  WorkspaceSnapshot empty;
  EXPECT_EQ(apply_pending_op(empty, kUser), 0);
  // Two additions of one product without variant make one item of 5.
  put_op("20260101000000001-a.json", "a", 6, "t1", OJson{{"id", "n1"}, {"project_id", "p"}, {"product_id", "A"}, {"quantity", 2}},
         "item_add");
  const fs::path second = put_op("20260101000000002-b.json", "b", 7, "t2",
                                 OJson{{"id", "n2"}, {"project_id", "p"}, {"product_id", "A"}, {"quantity", 3}}, "item_add");
  put_op("20260101000000003-c.json", "c", 8, "t3", OJson{{"project_id", "p"}}, "unknown_kind");
  ASSERT_TRUE(write_ack(second, 7));
  for (std::int64_t revision : {6, 7}) {
    WorkspaceSnapshot s;
    s.revision = revision;
    auto counted = apply_pending_op(s, kUser);
    ASSERT_TRUE(counted);
    // Acknowledged at 7: the snapshot of revision 7 holds it already.
    EXPECT_EQ(*counted, revision == 6 ? 3 : 2);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].id, "n1");
    EXPECT_EQ(s.items[0].quantity, revision == 6 ? 5 : 2);
    EXPECT_EQ(s.items[0].sort_order, 0);
  }
}

TEST_F(QueueFiles, AChangeIsCheckedBeforeItIsQueued) {
  std::string letters;
  for (int i = 0; i < 120; ++i) letters += "ş";
  struct Case {
    const char* kind;
    OJson payload;
    const char* error;  // empty: queued
  } cases[] = {
      {"Item_add", OJson{{"quantity", 1}}, "Çalışma alanı işlemi geçersiz"},
      {"item_add", OJson::array(), "İşlem verisi geçersiz"},
      {"favorite_set", nullptr, "İşlem verisi geçersiz"},
      {"item_add", OJson::object(), "Adet 1–999 arasında olmalı"},
      {"item_add", OJson{{"quantity", 0}}, "Adet 1–999 arasında olmalı"},
      {"item_add", OJson{{"quantity", 1000}}, "Adet 1–999 arasında olmalı"},
      {"item_add", OJson{{"quantity", 2.5}}, "Adet 1–999 arasında olmalı"},
      {"item_add", OJson{{"quantity", 5.0}}, "Adet 1–999 arasında olmalı"},
      {"item_update", OJson{{"quantity", "5"}}, "Adet 1–999 arasında olmalı"},
      {"item_update", OJson{{"item_id", "i"}, {"quantity", 999}}, ""},
      {"project_create", OJson{{"name", "   "}}, "Proje adı 1–120 karakter olmalı"},
      {"project_create", OJson{{"name", 5}}, "Proje adı 1–120 karakter olmalı"},
      {"project_edit", OJson{{"name", letters + "ş"}}, "Proje adı 1–120 karakter olmalı"},
      {"project_create", OJson{{"name", " " + letters + " "}}, ""},
      // The client's name and the description have the direct commands'
      // limits too.
      {"project_create", OJson{{"name", "Ev"}, {"client_name", letters + letters.substr(0, 82)}},
       "Müşteri adı en fazla 160 karakter olabilir"},
      {"project_edit", OJson{{"name", "Ev"}, {"description", std::string(2001, 'a')}},
       "Proje açıklaması en fazla 2000 karakter olabilir"},
      {"project_edit", OJson{{"name", "Ev"}, {"client_name", " " + letters + letters.substr(0, 80) + " "},
                             {"description", std::string(2000, 'a')}},
       ""},
      {"favorite_set", OJson::object(), ""},
      {"project_delete", OJson::object(), ""},
  };
  for (const auto& c : cases) {
    auto r = change(c.kind, c.payload);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r) << c.kind << " " << c.payload.dump() << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.kind << " " << c.payload.dump();
      EXPECT_EQ(r.error(), c.error) << c.kind << " " << c.payload.dump();
    }
  }
  EXPECT_EQ(load_pending_ops(kUser)->size(), 5u);  // only the accepted ones
}

TEST_F(QueueFiles, QueuedChangesChainRevisionsFromTheSnapshot) {
  WorkspaceSnapshot s;
  s.revision = 12;
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  auto first = change("project_create", OJson{{"id", "mine"}, {"name", "Ev"}, {"client_name", nullptr}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["queued"], true);
  EXPECT_NE((*first)["data"]["id"], "mine");  // a new id replaces the one sent
  EXPECT_EQ((*first)["data"]["name"], "Ev");
  EXPECT_TRUE((*first)["data"].contains("client_name"));
  ASSERT_TRUE(change("project_archive", OJson{{"project_id", (*first)["data"]["id"]}}));
  ASSERT_TRUE(change("project_restore", OJson{{"project_id", (*first)["data"]["id"]}}));

  auto queue = load_pending_ops(kUser);
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 3u);
  EXPECT_EQ((*queue)[0].op.expected_revision, 12);
  EXPECT_EQ((*queue)[1].op.expected_revision, 13);
  EXPECT_EQ((*queue)[2].op.expected_revision, 14);
  EXPECT_EQ((*queue)[0].op.id, (*first)["id"]);
  EXPECT_EQ((*queue)[0].op.payload, (*first)["data"]);
  const std::regex name("[0-9]{17}-" + (*queue)[0].op.id + "\\.json");
  EXPECT_TRUE(std::regex_match((*queue)[0].path.filename().string(), name)) << (*queue)[0].path;
  EXPECT_TRUE(parse_rfc3339((*queue)[0].op.created_at).has_value());
  EXPECT_TRUE((*queue)[0].op.created_at.ends_with("+00:00"));

  // An acknowledged operation still counts until it is deleted.
  ASSERT_TRUE(write_ack((*queue)[2].path, 15));
  ASSERT_TRUE(change("project_delete", OJson::object()));
  EXPECT_EQ(load_pending_ops(kUser)->back().op.expected_revision, 15);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(ops())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Two copies of the program on one data folder share the user's queue, and
// each change expects the revision after the one queued before it. Changes
// made in both copies at the same moment must still take turns: two of them
// expecting one revision leave every later change a revision short, so once
// the first ones are applied and deleted the next one is sent at a revision
// the backend has passed, and a conflict stops the user's changes.
TEST_F(QueueFiles, ChangesQueuedByTwoCopiesAtOnceEachExpectTheirOwnRevision) {
  WorkspaceSnapshot s;
  s.revision = 40;
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  constexpr int kEach = 150;
  auto queue_many = [&](const std::string& who) {
    int failures = 0;
    for (int i = 0; i < kEach; ++i)
      if (auto r = change("project_edit", OJson{{"project_id", "p"}, {"name", fmt::format("{} {}", who, i)}});
          !r && failures++ == 0)
        std::fprintf(stderr, "%s: %s\n", who.c_str(), r.error().c_str());
    return failures;
  };
  const auto run = tarn::testing::run_as_two_copies(queue_many);
  EXPECT_EQ(run.failures_here, 0);
  ASSERT_TRUE(run.other_ended);
  EXPECT_EQ(run.failures_other, 0) << "failures of the other copy";
  // What waited for its turn when each copy made its last change is queued
  // at the next turn (the command's worker, the next load).
  auto waited = queue_waiting_changes(kUser);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_TRUE(*waited);

  auto queue = load_pending_ops(kUser);
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_EQ(queue->size(), 2u * kEach);
  std::vector<std::int64_t> expected;
  for (const auto& q : *queue) expected.push_back(q.op.expected_revision);
  std::vector<std::int64_t> wanted(2 * kEach);
  std::iota(wanted.begin(), wanted.end(), 40);
  EXPECT_EQ(expected, wanted);
}

// Two loads side by side (in one copy, or in two copies on one data folder)
// each store what they fetched: one that fetched before a change was applied
// may store its snapshot after the other stored the newer one and deleted the
// applied change from the queue. The older fetch must not take the newer
// one's place, or the next change, behind an empty queue, expects a revision
// the backend has passed and stops at a conflict nobody made.
TEST_F(QueueFiles, AnOlderFetchStoredLastLeavesTheNewerSnapshot) {
  WorkspaceSnapshot newer;
  newer.revision = 6;
  newer.cached_at = "2026-12-16T01:00:00.5+00:00";
  newer.projects.push_back(UserProject{});
  newer.projects.back().id = "p", newer.projects.back().name = "Ev";
  WorkspaceSnapshot older;
  older.revision = 5;
  older.cached_at = "2026-12-16T01:00:00.25+00:00";
  ASSERT_TRUE(write_workspace_snapshot(kUser, newer));
  ASSERT_TRUE(write_workspace_snapshot(kUser, older));
  EXPECT_EQ(read_workspace_snapshot(kUser).revision, 6);
  ASSERT_EQ(read_workspace_snapshot(kUser).projects.size(), 1u);
  ASSERT_TRUE(change("project_archive", OJson{{"project_id", "p"}}));
  EXPECT_EQ(load_pending_ops(kUser)->back().op.expected_revision, 6);
  // A later fetch still replaces it, and so does one begun later at a lower
  // revision (a backend restored from an older state).
  WorkspaceSnapshot later;
  later.revision = 7;
  later.cached_at = "2026-12-16T01:00:01+00:00";
  ASSERT_TRUE(write_workspace_snapshot(kUser, later));
  EXPECT_EQ(read_workspace_snapshot(kUser).revision, 7);
  WorkspaceSnapshot restored;
  restored.revision = 2;
  restored.cached_at = "2026-12-16T01:00:02+00:00";
  ASSERT_TRUE(write_workspace_snapshot(kUser, restored));
  EXPECT_EQ(read_workspace_snapshot(kUser).revision, 2);
}

// A snapshot dated after the present was stored before the clock went back
// (a correction, a machine set back by hand): its date says nothing of which
// fetch began later, so a fetch now replaces it, or every load (and "use the
// server's version") would answer it until the clock passed its date, and
// every change would expect a revision the backend does not have.
TEST_F(QueueFiles, ASnapshotDatedInTheFutureIsReplacedByAFetchNow) {
  WorkspaceSnapshot ahead;
  ahead.revision = 9;
  ahead.cached_at = rfc3339_offset(utc_now() + std::chrono::hours(1));
  ASSERT_TRUE(write_workspace_snapshot(kUser, ahead));
  WorkspaceSnapshot now;
  now.revision = 3;
  now.cached_at = rfc3339_offset(utc_now());
  ASSERT_TRUE(write_workspace_snapshot(kUser, now));
  EXPECT_EQ(read_workspace_snapshot(kUser).revision, 3);
}

TEST_F(QueueFiles, AddedPiecesMayNotPassNineHundredNinetyNine) {
  WorkspaceSnapshot s;
  ProjectItem stored;
  stored.id = "i";
  stored.project_id = "p";
  stored.product_id = "A";
  stored.quantity = 985;
  stored.created_at = stored.updated_at = "t";
  s.items.push_back(stored);
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  const OJson add{{"project_id", "p"}, {"product_id", "A"}, {"quantity", 5}};
  ASSERT_TRUE(change("item_add", add));  // 990 with the queued pieces
  auto nine = add;
  nine["quantity"] = 9;
  auto ten = add;
  ten["quantity"] = 10;
  EXPECT_EQ(change("item_add", ten).error(), "Toplam adet 999 değerini aşamaz");
  // Another variant is another item.
  auto other = ten;
  other["variant_id"] = "V";
  EXPECT_TRUE(change("item_add", other));
  EXPECT_TRUE(change("item_add", nine));
  EXPECT_EQ(change("item_add", OJson{{"project_id", "p"}, {"product_id", "A"}, {"quantity", 1}}).error(),
            "Toplam adet 999 değerini aşamaz");
}

TEST_F(QueueFiles, ALinkInPlaceOfAQueueFolderIsMovedAsideAndNeverFollowed) {
  // Another folder with an operation of its own that must stay unread and
  // untouched.
  const fs::path outside = home() / "outside";
  write_text(outside / "20260101000000001-x.json",
             pending_op_to_json(PendingOp{"x", 1, "project_delete", OJson::object(), "t"}));
  struct Case {
    const char* what;
    fs::path link;
  };
  const std::vector<Case> cases = {
      {"the queue folder", ops()},
      {"the user's folder", ops().parent_path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(workspace_dir());
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(outside, c.link);
    EXPECT_TRUE(queue_ids().empty());  // not read through the link
    auto queued = change("project_create", OJson{{"id", "p1"}, {"name", "Ev"}});
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ(queue_ids().size(), 1u);
    EXPECT_FALSE(fs::is_symlink(ops()));
    EXPECT_FALSE(fs::is_symlink(ops().parent_path()));
    // The outside folder holds only what it held; the link is kept beside.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    bool kept = false;
    for (const auto& e : fs::directory_iterator(c.link.parent_path()))
      kept |= fs::is_symlink(e.symlink_status()) && e.path().filename().string().starts_with(c.link.filename().string() + ".aside-");
    EXPECT_TRUE(kept);
    const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
    EXPECT_NE(log.find("[ERROR] klasörün yerinde başka bir şey vardı (bağlantı ya da dosya), kenara alındı: " +
                       c.link.string() + " → " + c.link.filename().string() + ".aside-"),
              std::string::npos)
        << log;
  }
}

TEST_F(QueueFiles, OrphanTemporariesAreRemovedAtStartAndNothingQueuedGoes) {
  const fs::path op = put_op("20260101000000001-a.json", "a", 1, "t");
  write_text(ack_path(op), "2");
  const fs::path other_user_ops = workspace_dir() / "0f8fad5b-d9cb-469f-a165-70867728950e" / "ops";
  const std::vector<fs::path> orphans = {
      ops() / "20260101000000005-e.tmp",
      ops() / "20260101000000001-a.ack.tmp-0f8fad5b-d9cb-469f-a165-70867728950e",
      other_user_ops / "20260101000000007-g.tmp",
      workspace_dir() / (std::string(kUser) + ".json.tmp"),
      // Acknowledgements whose operations are gone (a kill between the
      // removal of an operation and of its acknowledgement).
      ops() / "20260101000000003-c.ack",
      other_user_ops / "20260101000000008-h.ack",
  };
  for (const auto& f : orphans) write_text(f, "{");
  // Kept: the snapshot and its backup, others' files, and a link named like
  // a temporary (not followed, not deleted).
  const std::vector<fs::path> kept = {workspace_dir() / (std::string(kUser) + ".json"),
                                      workspace_dir() / (std::string(kUser) + ".json.bak"),
                                      workspace_dir() / "batch-x.json.tmp", workspace_dir() / "support-pending" / "a.tmp"};
  for (const auto& f : kept) write_text(f, "{}");
  write_text(home() / "outside.tmp", "outside");
  fs::create_symlink(home() / "outside.tmp", ops() / "20260101000000009-z.tmp");

  remove_orphan_workspace_temporaries();
  for (const auto& f : orphans) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(op));
  EXPECT_EQ(read_ack(op), 2);
  EXPECT_TRUE(fs::is_symlink(ops() / "20260101000000009-z.tmp"));
  EXPECT_EQ(read_text(home() / "outside.tmp"), "outside");
  EXPECT_EQ(queue_ids(), std::vector<std::string>{"a"});
}

namespace {

std::vector<std::string> names_in(const fs::path& dir, std::string_view extension) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == extension) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// While another copy holds the turn (stopped inside it, or writing slowly
// to a network home), a change made here neither waits for it nor passes
// it by: it is accepted at once and shown, waits on disk, and is queued at
// the next turn, before any later change, each with its own revision.
TEST_F(QueueFiles, AChangeMadeWhileAnotherCopyHoldsTheTurnWaitsOnDiskAndIsQueuedAtTheNextTurn) {
  WorkspaceSnapshot s;
  s.revision = 12;
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  fs::create_directories(ops());
  std::string first_id;
  {
    TurnHeldElsewhere other(workspace_dir());
    ASSERT_TRUE(other.holding());
    auto made = change("project_create", OJson{{"name", "Beklerken"}});
    ASSERT_TRUE(made) << made.error();
    first_id = (*made)["data"]["id"];
    // Answered while the other copy still holds the turn: nothing was queued
    // without it, and the change is shown all the same.
    EXPECT_EQ(names_in(ops(), ".json"), std::vector<std::string>{});
    WorkspaceSnapshot view = read_workspace_snapshot(kUser);
    ASSERT_TRUE(apply_pending_op(view, kUser));
    ASSERT_EQ(view.projects.size(), 1u);
    EXPECT_EQ(view.projects[0].name, "Beklerken");
    // Adding pieces counts what waits too.
    ASSERT_TRUE(change("item_add", OJson{{"project_id", first_id}, {"product_id", "p"}, {"quantity", 990}}));
    EXPECT_EQ(change("item_add", OJson{{"project_id", first_id}, {"product_id", "p"}, {"quantity", 10}}).error(),
              "Toplam adet 999 değerini aşamaz");
    EXPECT_EQ(names_in(ops(), ".json"), std::vector<std::string>{});
  }
  // The next change, with the turn free, queues the waiting ones first.
  ASSERT_TRUE(change("project_archive", OJson{{"project_id", first_id}}));
  auto queue = load_pending_ops(kUser);
  ASSERT_TRUE(queue) << queue.error();
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& q : *queue) got.emplace_back(q.op.kind, q.op.expected_revision);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"project_create", 12}, {"item_add", 13}, {"project_archive", 14}}));
  EXPECT_EQ(queue->front().op.payload["id"], first_id);
  // Nothing waits any more, and nothing is left of the waiting.
  EXPECT_EQ(names_in(ops(), ".json").size(), 3u);
  EXPECT_EQ(names_in(ops(), ".wait"), std::vector<std::string>{});
  EXPECT_EQ(names_in(ops(), ".tmp"), std::vector<std::string>{});
}

// A change made while the workspace folder's turn is held waits on disk.
// The load used to say then that it waited for another copy whoever held
// the turn, also when it was this copy's own load storing what it fetched
// (3 of 80 loads beside changes). A turn this copy holds lasts a moment: the
// load waits for it, queues the change and says nothing of another copy;
// only another copy's turn is said.
TEST_F(QueueFiles, ChangesAreSaidToWaitForAnotherCopyOnlyWhileAnotherCopyHoldsTheTurn) {
  WorkspaceSnapshot s;
  s.revision = 3;
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  fs::create_directories(ops());
  {
    std::atomic<bool> held{false};
    std::thread own([&] {
      FolderTurn turn(workspace_dir(), std::chrono::seconds(60), "the test's holder passed by",
                      FolderTurn::Link::refused);
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    while (!held) std::this_thread::yield();
    ASSERT_TRUE(change("project_create", OJson{{"name", "Kendi sırası"}}));
    EXPECT_EQ(names_in(ops(), ".wait").size(), 1u);
    auto loaded = load_workspace(kUser, std::nullopt, std::nullopt);
    own.join();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)["warning"], nullptr) << loaded->dump();
    EXPECT_EQ((*loaded)["pendingCount"], 1);
    EXPECT_EQ(names_in(ops(), ".wait"), std::vector<std::string>{});
  }
  TurnHeldElsewhere other(workspace_dir());
  ASSERT_TRUE(other.holding());
  ASSERT_TRUE(change("project_create", OJson{{"name", "Öteki kopya"}}));
  auto loaded = load_workspace(kUser, std::nullopt, std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["warning"], std::string(kWaitingForTurnText));
  EXPECT_EQ((*loaded)["pendingCount"], 2);
  EXPECT_EQ(names_in(ops(), ".wait").size(), 1u);
}

// A file system on which no file lock works (a network home without its
// lock service): the two-copies run above again, with every flock answering
// ENOLCK (the test program run once more with the no-lock stand-in
// preloaded).
TEST(WorkspaceQueueWithoutFileLocks, ChangesQueuedByTwoCopiesAtOnceEachExpectTheirOwnRevision) {
  EXPECT_TRUE(tarn::testing::passes_without_file_locks(
      "QueueFiles.ChangesQueuedByTwoCopiesAtOnceEachExpectTheirOwnRevision"))
      << "the two copies' run failed without file locks (its output is above)";
}

// A kill while a waiting change is queued, between the writing of its
// operation and the removal of its waiting file, leaves both. Meanwhile
// another copy may hold the turn at the next load, which sends the operation
// and removes it once a fetch shows it: the waiting file left behind must go
// with it, or the change would be shown again and queued a second time.
TEST_F(QueueFiles, AChangeQueuedAndSentIsNeverQueuedAgainFromAWaitingFileAKillLeft) {
  WorkspaceSnapshot s;
  s.revision = 20;
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  fs::create_directories(ops());
  const std::string stem = "20260101000000001-" + new_uuid_v4();
  const PendingOp op{stem.substr(18), 19, "project_rename", OJson{{"project_id", "p"}, {"name", "Bir kez"}},
                     "2026-01-01T00:00:00.001+00:00"};
  write_text(ops() / (stem + ".wait"), pending_op_to_json(op));
  write_text(ops() / (stem + ".json"), pending_op_to_json(op));
  // Sent and applied at 20; the fetch of revision 20 shows it, so it leaves
  // the queue (as a load does it, with the turn held elsewhere).
  ASSERT_TRUE(write_ack(ops() / (stem + ".json"), 20));
  ASSERT_TRUE(remove_queued_op(ops() / (stem + ".json")));
  // Nothing waits now, and a later turn queues nothing again.
  auto waiting = load_waiting_changes(kUser);
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_TRUE(waiting->empty());
  auto queued = queue_waiting_changes(kUser);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(queue_ids(), std::vector<std::string>{});
  EXPECT_EQ(names_in(ops(), ".wait"), std::vector<std::string>{});
}
