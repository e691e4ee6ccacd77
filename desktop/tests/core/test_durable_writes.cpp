// Writes that the program acknowledges outlive a power cut: the file is on
// the disk before its rename and the folder after it. A failed flush of the
// file fails the write and leaves neither a temporary nor an open
// descriptor; a failed flush of the folder comes after the new file stands
// under its name, so the write answers what is on disk (done) and the log
// keeps the failure. The flushes are watched through the call that makes
// them; a full disk is played by a file flush that answers ENOSPC.
#include "catalog/catalog.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"

#include "support/test_support.hpp"
#include "support/workspace_harness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>

#include <fmt/format.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

// What the watching flush saw: the text of `target` each time the folder
// holding it was flushed; and the failures it was told to give.
struct FlushProbe {
  fs::path folder;
  fs::path target;
  std::vector<std::string> seen;
  int file_error = 0;    // fail the flush of every regular file with this
  int folder_error = 0;  // fail the flush of every folder with this
};
FlushProbe probe;

int watching_flush(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    if (probe.folder_error) {
      errno = probe.folder_error;
      return -1;
    }
    char where[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), where, sizeof where);
    if (n > 0 && fs::path(std::string(where, static_cast<std::size_t>(n))) == probe.folder)
      probe.seen.push_back(fs::exists(probe.target) ? read_text(probe.target) : "(no file)");
  } else if (S_ISREG(st.st_mode) && probe.file_error) {
    errno = probe.file_error;
    return -1;
  }
  return ::fsync(fd);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DurableWrites : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    probe = {};
    before_ = set_sync_call(&watching_flush);
  }
  void TearDown() override {
    set_sync_call(before_);
    TempHome::TearDown();
  }

  // The writes that the program acknowledges, each with the file it writes
  // and the text it writes there.
  struct Writer {
    const char* what;
    fs::path target;
    std::function<bool()> write;
  };
  std::vector<Writer> writers() {
    std::vector<Writer> out;
    out.push_back({"write_file_atomic", data_root() / "brands.json",
                   [] { return write_file_atomic(data_root() / "brands.json", "[\"acme\"]").has_value(); }});
    out.push_back({"write_file_via", workspace_dir() / "ack",
                   [] { return write_file_via(workspace_dir() / "ack.tmp-1", workspace_dir() / "ack", "7", true).has_value(); }});
    out.push_back({"a data-folder file", workspace_dir() / "op.json", [] {
                     auto folder = DataFolder::open(workspace_dir());
                     return folder && folder->write_file("op.json", "op.tmp", "{\"id\":1}", true) == 0;
                   }});
    out.push_back({"the settings", settings_path(), [] {
                     Settings s;
                     s.selected_brand = "acme";
                     return save_settings(s).has_value();
                   }});
    out.push_back({"a catalogue", local_catalog_path("acme"), [] { return store_catalog("acme", {}).has_value(); }});
    return out;
  }

  // The entries of the target's folder other than the target itself.
  std::vector<std::string> beside(const fs::path& target) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path()))
      if (e.path() != target) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  SyncFn before_ = nullptr;
};

}  // namespace

TEST_F(DurableWrites, TheFolderIsFlushedAfterTheRenameOfEveryAcknowledgedWrite) {
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.what);
    probe.folder = fs::canonical(w.target.parent_path());
    probe.target = w.target;
    probe.seen.clear();
    ASSERT_FALSE(fs::exists(w.target));
    ASSERT_TRUE(w.write());
    // Flushed once the new file was under its name, not before.
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0], read_text(w.target));
  }
}

TEST_F(DurableWrites, AFailedFileFlushFailsTheWriteAndHoldsNothing) {
  const auto w = writers();
  // Warm up what each write opens once for good (the log, say), so that the
  // count below sees only what a failed write would leave open.
  for (const auto& writer : w) ASSERT_TRUE(writer.write()) << writer.what;

  probe.file_error = EIO;
  for (const auto& writer : w) {
    SCOPED_TRACE(writer.what);
    const auto names = beside(writer.target);
    const std::string before = read_text(writer.target);
    const std::size_t open_before = open_descriptors();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(writer.write());
    EXPECT_EQ(open_descriptors(), open_before);
    EXPECT_EQ(beside(writer.target), names);  // no temporary left behind
    EXPECT_EQ(read_text(writer.target), before);
  }
  probe.file_error = 0;
  for (const auto& writer : w) EXPECT_TRUE(writer.write()) << writer.what;
}

// The folder is flushed after the rename: the new file stands whatever that
// flush answers, so the write is done, and the log says that a power cut
// could still bring the old file back.
TEST_F(DurableWrites, AFailedFolderFlushAfterTheRenameKeepsTheWriteAndLogsIt) {
  const auto w = writers();
  for (const auto& writer : w) ASSERT_TRUE(writer.write()) << writer.what;
  for (const auto& writer : w) write_text(writer.target, "old");

  probe.folder_error = EIO;
  for (const auto& writer : w) {
    SCOPED_TRACE(writer.what);
    const auto names = beside(writer.target);
    const std::size_t open_before = open_descriptors();
    EXPECT_TRUE(writer.write());
    EXPECT_NE(read_text(writer.target), "old");  // the new text stands
    EXPECT_EQ(open_descriptors(), open_before);
    EXPECT_EQ(beside(writer.target), names);
  }
  probe.folder_error = 0;
  const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
  for (const auto& writer : w)
    EXPECT_NE(log.find(fmt::format("[ERROR] dosya yazıldı ama klasörü diske işlenemedi ({}): ", writer.target.string())),
              std::string::npos)
        << writer.what << "\n" << log;
}

namespace {

// The stand-in backend with a signed-in user, and the flushes watched.
class FullDisk : public WorkspaceBackend {
 protected:
  void SetUp() override {
    WorkspaceBackend::SetUp();
    probe = {};
    before_ = set_sync_call(&watching_flush);
  }
  void TearDown() override {
    set_sync_call(before_);
    WorkspaceBackend::TearDown();
  }

 private:
  SyncFn before_ = nullptr;
};

}  // namespace

// With the data folder full, the commands that save answer in Turkish
// which file could not be written, and what was saved before stands.
TEST_F(FullDisk, SavingCommandsSayTheDiskIsFullAndKeepTheFilesBefore) {
  ASSERT_TRUE(run("set_settings", {{"cacheLimitGb", 20}}).ok);
  ASSERT_TRUE(run("catalog_refresh", {{"brand", "acme"}}).ok);
  const std::string settings = read_text(settings_path());
  const std::string catalog = read_text(local_catalog_path("acme"));
  seed("products", {product("AC-3", "2026-02-01T00:00:00Z")});

  probe.file_error = ENOSPC;
  const struct {
    const char* command;
    Json args;
    std::string answer;
  } cases[] = {
      {"set_settings", {{"cacheLimitGb", 40}}, "Diskte yer kalmadı: " + settings_path().string()},
      {"workspace_mutate",
       {{"kind", "project_create"}, {"payload", {{"name", "Salon"}}}},
       "Diskte yer kalmadı: " + workspace_ops_dir(session.user_id).string()},
      {"catalog_refresh", {{"brand", "acme"}}, "Diskte yer kalmadı: " + local_catalog_path("acme").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = run(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.answer);
  }
  probe.file_error = 0;
  EXPECT_EQ(read_text(settings_path()), settings);
  EXPECT_EQ(read_text(local_catalog_path("acme")), catalog);
  EXPECT_TRUE(queue_files().empty());
}
