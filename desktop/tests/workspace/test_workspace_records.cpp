// The workspace records and the snapshot file: strict reading, the written
// form, the backup fallback and the write protocol with its failures.
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "hosts/bridge.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include "support/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

using namespace tarn;
using tarn::testing::read_text;
using tarn::testing::write_text;

namespace {

constexpr const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

const char* kProject =
    R"({"id":"p1","profile_id":"u","name":"Ev","client_name":null,"description":null,"status":"active",)"
    R"("created_at":"t0","updated_at":"t1","last_opened_at":null,"deleted_at":null})";

std::string snapshot_with(const std::string& project, const std::string& tail = R"(,"revision":4)") {
  return R"({"projects":[)" + project + R"(],"items":[],"favorites":[],"cached_at":"c")" + tail + "}";
}

class SnapshotFile : public tarn::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  fs::path file() { return workspace_file_path(kUser); }
  fs::path backup() { return fs::path(file().string() + ".bak"); }
  fs::path tmp() { return fs::path(file().string() + ".tmp"); }

  WorkspaceSnapshot with_project(const std::string& name, std::int64_t revision) {
    WorkspaceSnapshot s;
    UserProject p;
    p.id = "p-" + name;
    p.profile_id = kUser;
    p.name = name;
    p.status = "active";
    p.created_at = p.updated_at = "2026-01-01T00:00:00+00:00";
    s.projects.push_back(p);
    s.revision = revision;
    s.cached_at = "2026-01-01T00:00:00+00:00";
    return s;
  }
};

}  // namespace

TEST_F(SnapshotFile, ReadFallsBackToTheBackupWhenTheFileDoesNotRead) {
  const std::string good_backup = snapshot_with(kProject, R"(,"revision":2)");
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::int64_t revision;  // expected; -1: the empty snapshot
  } cases[] = {
      {"sound file", snapshot_with(kProject), 4},
      {"leading and trailing blanks", "  \n" + snapshot_with(kProject) + "\n ", 4},
      {"cut off", snapshot_with(kProject).substr(0, 40), 2},
      {"fractional revision", snapshot_with(kProject, R"(,"revision":3.5)"), 2},
      {"exponent revision", snapshot_with(kProject, R"(,"revision":1e2)"), 2},
      {"revision beyond 64 bits", snapshot_with(kProject, R"(,"revision":9223372036854775808)"), 2},
      {"project without status",
       snapshot_with(R"({"id":"p","profile_id":"u","name":"n","created_at":"a","updated_at":"b"})"), 2},
      {"items given twice", R"({"projects":[],"items":[],"items":[],"revision":4})", 2},
      {"text after the object", snapshot_with(kProject) + "x", 2},
      {"no file", "", 2},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    write_text(backup(), good_backup);
    if (!c.file.empty()) write_text(file(), c.file);
    WorkspaceSnapshot s = read_workspace_snapshot(kUser);
    EXPECT_EQ(s.revision, c.revision) << c.what;
    EXPECT_EQ(s.projects.size(), 1u) << c.what;
  }

  // Neither file readable: the empty snapshot.
  write_text(backup(), "{");
  write_text(file(), "[]");
  WorkspaceSnapshot empty = read_workspace_snapshot(kUser);
  EXPECT_EQ(empty, WorkspaceSnapshot{});
  EXPECT_FALSE(empty.cached_at.has_value());
  fs::remove(backup());
  fs::remove(file());
  EXPECT_EQ(read_workspace_snapshot(kUser), WorkspaceSnapshot{});
}

TEST_F(SnapshotFile, MissingListsDefaultAndUnknownKeysAreSkippedAndNotWrittenBack) {
  const std::string project = std::string(kProject).insert(1, R"("colour":"mavi",)");
  write_text(file(), R"({"projects":[)" + project + R"(],"items":[],"revision":7})");
  WorkspaceSnapshot s = read_workspace_snapshot(kUser);
  ASSERT_EQ(s.projects.size(), 1u);
  EXPECT_TRUE(s.favorites.empty());
  EXPECT_FALSE(s.cached_at.has_value());
  EXPECT_EQ(s.revision, 7);
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  EXPECT_EQ(read_text(file()).find("colour"), std::string::npos);
}

TEST_F(SnapshotFile, WrittenFormIsCompactInFieldOrderWithNullForNonFiniteMeasures) {
  WorkspaceSnapshot s;
  ProjectItem item;
  item.id = "i";
  item.project_id = "p";
  item.product_id = "x";
  item.quantity = 2;
  item.snapshot_w_cm = std::numeric_limits<double>::infinity();
  item.snapshot_d_cm = 60;
  item.created_at = item.updated_at = "t";
  s.items.push_back(item);
  s.revision = 3;
  EXPECT_EQ(workspace_snapshot_text(s),
            R"({"projects":[],"items":[{"id":"i","project_id":"p","product_id":"x","variant_id":null,"quantity":2,)"
            R"("note":null,"sort_order":0,"snapshot_sku":null,"snapshot_name":null,"snapshot_brand":null,)"
            R"("snapshot_variant":null,"snapshot_w_cm":null,"snapshot_d_cm":60.0,"snapshot_h_cm":null,)"
            R"("created_at":"t","updated_at":"t"}],"favorites":[],"cached_at":null,"revision":3})");
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  WorkspaceSnapshot back = read_workspace_snapshot(kUser);
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_FALSE(back.items[0].snapshot_w_cm.has_value());
  EXPECT_EQ(back.items[0].snapshot_d_cm, 60.0);
}

// An office's workspace is written in slices side by side: the text is the
// whole record's, every item once and in its place.
TEST_F(SnapshotFile, ALargeWorkspaceIsWrittenWholeAndInOrder) {
  WorkspaceSnapshot s;
  for (int i = 0; i < 10'007; ++i) {
    ProjectItem item;
    item.id = "i" + std::to_string(i);
    item.project_id = "p" + std::to_string(i % 200);
    item.product_id = "x";
    item.quantity = i;
    item.created_at = item.updated_at = "t";
    s.items.push_back(item);
  }
  s.projects = with_project("ofis", 4).projects;
  s.revision = 4;
  EXPECT_EQ(workspace_snapshot_text(s), to_text(record::encode(s)));
  ASSERT_TRUE(write_workspace_snapshot(kUser, s));
  EXPECT_EQ(read_workspace_snapshot(kUser), s);
}

TEST_F(SnapshotFile, WritingKeepsThePreviousSnapshotAsBackup) {
  ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("first", 1)));
  EXPECT_FALSE(fs::exists(backup()));  // nothing to keep yet
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(read_workspace_snapshot(kUser).projects[0].name, "first");
  ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("second", 2)));
  EXPECT_EQ(read_workspace_snapshot(kUser).projects[0].name, "second");
  EXPECT_NE(read_text(backup()).find("\"first\""), std::string::npos);
  ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("third", 3)));
  EXPECT_NE(read_text(backup()).find("\"second\""), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp()));
}

// Two copies of the program on one data folder (each under its own runtime
// folder) both load the workspace, so both store its snapshot, at moments
// of their own: no write of one may fail for the other's, and a reader
// finds a whole snapshot (the file or its backup) at every moment.
TEST_F(SnapshotFile, TwoCopiesStoringAtOnceNeitherFailNorLeaveTheFilesEmpty) {
  ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("start", 1)));
  // Each copy writes and reads in turn; what went wrong is counted.
  auto store_and_read = [this](const std::string& who) {
    int failures = 0;
    for (int i = 0; i < 150; ++i) {
      if (auto r = write_workspace_snapshot(kUser, with_project(who, i + 2)); !r && failures++ == 0)
        std::fprintf(stderr, "%s: %s\n", who.c_str(), r.error().c_str());
      if (read_workspace_snapshot(kUser).projects.empty()) ++failures;
    }
    return failures;
  };
  const auto run = tarn::testing::run_as_two_copies(store_and_read);
  EXPECT_EQ(run.failures_here, 0);
  ASSERT_TRUE(run.other_ended);
  EXPECT_EQ(run.failures_other, 0) << "failures of the other copy";
  const auto last = read_workspace_snapshot(kUser);
  ASSERT_EQ(last.projects.size(), 1u);
  EXPECT_EQ(last.revision, 151);
  EXPECT_FALSE(fs::exists(tmp()));
}

namespace {
// Which step of a write fails, and how.
int fail_step = 0;  // 1: deleting the backup, 2: snapshot -> backup, 3: temporary -> snapshot
int unlink_failing(const char* path) {
  if (fail_step == 1) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}
int rename_failing(const char* from, const char* to) {
  const bool to_backup = std::string(to).ends_with(".bak");
  const bool from_tmp = std::string(from).ends_with(".tmp");
  if ((fail_step == 2 && to_backup) || (fail_step == 3 && from_tmp)) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}
}  // namespace

TEST_F(SnapshotFile, AFailedStepReportsTheSystemTextAndLeavesAReadableSnapshot) {
  struct Case {
    int step;
    const char* error_part;
    const char* file_holds;    // what the snapshot file holds afterwards
    const char* backup_holds;  // what the backup holds afterwards
  } cases[] = {
      {1, "Erişim izni yok: ", "second", "first"},
      // The old backup was deleted just before.
      {2, "Dosya başka bir diske taşınamaz: ", "second", nullptr},
      // The temporary file could not take the name: the backup is moved back.
      {3, "Dosya başka bir diske taşınamaz: ", "second", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    fs::remove(backup());
    fail_step = 0;
    ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("first", 1)));
    ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("second", 2)));
    fail_step = c.step;
    auto r = write_workspace_snapshot(kUser, with_project("third", 3), {rename_failing, unlink_failing});
    fail_step = 0;
    ASSERT_FALSE(r) << c.step;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    EXPECT_EQ(read_workspace_snapshot(kUser).projects[0].name, c.file_holds) << c.step;
    if (c.backup_holds) {
      EXPECT_NE(read_text(backup()).find(c.backup_holds), std::string::npos) << c.step;
    } else {
      EXPECT_FALSE(fs::exists(backup())) << c.step;
    }
    EXPECT_FALSE(fs::exists(tmp())) << c.step;
  }
}

TEST_F(SnapshotFile, TheUserIdIsReducedToHexDigitsAndHyphensForEveryFile) {
  EXPECT_EQ(user_file_stem("{ABCD-12}"), "ABCD-12");
  EXPECT_EQ(user_file_stem("ABC-xyz"), "ABC-");
  EXPECT_EQ(user_file_stem("../../etc"), "ec");  // no separator or dot survives
  EXPECT_EQ(user_file_stem("/x"), "");
  EXPECT_EQ(workspace_file_path("{ABCD-12}"), workspace_dir() / "ABCD-12.json");
  EXPECT_EQ(workspace_ops_dir("{ABCD-12}"), workspace_dir() / "ABCD-12" / "ops");
  EXPECT_EQ(batch_record_path("{ABCD-12}"), workspace_dir() / "batch-ABCD-12.json");
  EXPECT_EQ(workspace_file_path(kUser).filename(), std::string(kUser) + ".json");
}

namespace {
std::string todays_log() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
}  // namespace

TEST_F(SnapshotFile, SomethingElseUnderAFileNameIsMovedAsideNotFollowedAndNeverBlocksAWrite) {
  // A file outside the workspace that no write may reach through a link.
  const fs::path outside = home() / "outside.json";
  const std::string outside_text = snapshot_with(kProject, R"(,"revision":99)");
  struct Case {
    const char* what;
    std::function<void()> put;
  };
  const std::vector<Case> cases = {
      {"a folder as the snapshot", [&] { write_text(file() / "inside.txt", "keep"); }},
      {"a folder as the backup", [&] { write_text(backup() / "inside.txt", "keep"); }},
      {"a folder as the temporary", [&] { write_text(tmp() / "inside.txt", "keep"); }},
      {"a link as the snapshot", [&] { fs::create_symlink(outside, file()); }},
      {"a link as the temporary", [&] { fs::create_symlink(outside, tmp()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(workspace_dir())) fs::remove_all(e.path());
    write_text(outside, outside_text);
    c.put();
    // A link is never read as the snapshot.
    EXPECT_EQ(read_workspace_snapshot(kUser).revision, 0);
    // Every later write goes through, not only the first one.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(write_workspace_snapshot(kUser, with_project("w" + std::to_string(i), i)));
    EXPECT_EQ(read_workspace_snapshot(kUser).projects[0].name, "w3");
    EXPECT_NE(read_text(backup()).find("\"w2\""), std::string::npos);
    EXPECT_EQ(read_text(outside), outside_text);
    // What stood in the way is kept beside, under a name of its own.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(workspace_dir()))
      if (e.path().filename().string().find(".aside-") != std::string::npos) ++aside;
    EXPECT_EQ(aside, 1);
    EXPECT_NE(todays_log().find("[ERROR] çalışma alanı dosyasının yerinde dosya olmayan bir şey vardı, kenara alındı: "),
              std::string::npos);
  }
}
