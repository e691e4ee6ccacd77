// The list of what the downloads wrote (cache-files.jsonl) on a disk that
// fills: a note is a whole line or none, a line cut short by an older
// version is set aside and the note glued onto it is still read, and
// clearing says what it could not clear.
#include "cache/cache.hpp"
#include "core/whole_lines.hpp"
#include "support/cache_files.hpp"
#include "support/download_harness.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <fstream>

using namespace tarn;
using namespace tarn::testing;

namespace {

class CacheLedger : public DownloadBackend {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(data_root().c_str(), MNT_DETACH);
    DownloadBackend::TearDown();
  }

  fs::path ledger() { return data_root() / "cache-files.jsonl"; }

  // Puts the data root on a small disk of its own (a tmpfs) and synchronises
  // the catalogue onto it again. False when this machine does not let us.
  bool data_root_on_small_disk() {
    if (::mount("tmpfs", data_root().c_str(), "tmpfs", 0, "size=512k") != 0) return false;
    mounted_ = true;
    EXPECT_TRUE(ensure_app_dirs());
    SyncContext ctx{*state, nullptr};
    auto synced = sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true);
    EXPECT_TRUE(synced) << synced.error();
    return true;
  }

  // Fills the disk until a write fails for want of space.
  void fill_disk() {
    std::ofstream out(data_root() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) out.flush();
  }

  std::pair<bool, std::string> corona_model() {
    return call("ensure_model", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"renderer", "corona"}});
  }

  bool mounted_ = false;
};

}  // namespace

// The disk fills while a picture downloads: its note is not written at all
// (not cut), the download says the disk is full, and once space is freed
// the next note stands on its own line; after a restart clearing removes
// that model.
TEST_F(CacheLedger, ANoteIsAWholeLineOrNoneWhenTheDiskFills) {
  if (!data_root_on_small_disk()) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
  put_object("images", "acme/AB-100/1.webp", webp_picture(3000));
  // Notes up to five bytes before the end of a page: the next one would
  // need a page the full disk does not have.
  std::string notes;
  for (int i = 0; notes.size() < 4000; ++i) notes += fmt::format("\"/gone/{:04}.max\"\n", i);
  notes += "\"/gone/" + std::string(4096 - 5 - notes.size() - 13, 'x') + ".max\"\n";
  ASSERT_EQ(notes.size() % 4096, 4091u);
  write_text(ledger(), notes);
  fill_disk();

  auto [ok, reply] = call("ensure_image", {{"brand", "acme"}, {"sku", "AB-100"}, {"version", "3"}, {"index", 0}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "Diskte yer kalmadı: " + ledger().string());
  EXPECT_EQ(read_text(ledger()), notes);
  EXPECT_FALSE(fs::exists(part_path(cache_root() / "images" / "acme" / "ab-100_v3_00.jpg")));

  fs::remove(data_root() / "filler");
  std::tie(ok, reply) = corona_model();
  ASSERT_TRUE(ok) << reply;
  const fs::path model = models() / "AB-100_corona_v3.max";
  EXPECT_EQ(read_text(ledger()), notes + Json(model.string()).dump() + "\n");

  forget_loaded_cache_files();  // a restart
  std::tie(ok, reply) = call("cache_clear", Json::object());
  EXPECT_TRUE(ok) << reply;
  EXPECT_FALSE(fs::exists(model));
}

// A list an older version left: a line cut short with the next note glued
// onto it, and a last line cut short. The glued note is read, so its model
// is cleared; the next note starts a line of its own; and clearing says
// which file it left because no note names it.
TEST_F(CacheLedger, ALineCutShortIsSetAsideAndClearingSaysWhatItLeft) {
  ASSERT_TRUE(corona_model().first);
  const fs::path glued = models() / "AB-100_corona_v3.max";
  const fs::path lost = models() / "AB-100_vray_v3.max";
  write_text(lost, max_scene(1000));
  const std::string cut = Json(lost.string()).dump().substr(0, 20);
  write_text(ledger(), "\"/gone/a.max\"\n" + cut + Json(glued.string()).dump() + "\n" + cut);
  forget_loaded_cache_files();

  auto [ok, reply] = call("ensure_model", {{"brand", "acme"}, {"sku", "PL-1"}, {"version", "2"}});
  ASSERT_TRUE(ok) << reply;
  const fs::path plain = models() / "PL-1_v2.max";
  EXPECT_TRUE(read_text(ledger()).ends_with(cut + "\n" + Json(plain.string()).dump() + "\n"));

  forget_loaded_cache_files();
  std::tie(ok, reply) = call("cache_clear", Json::object());
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "1 dosya silinmedi: uygulamanın indirdiği dosyalar arasında kayıtlı değil (" + lost.string() + ")");
  EXPECT_FALSE(fs::exists(glued));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_TRUE(fs::exists(lost));
}

// A second copy of the program notes what it downloads into the same cache
// while this one runs: clearing here removes that file too and says nothing
// was left.
TEST_F(CacheLedger, NotesOfAnotherCopyCountHere) {
  ASSERT_TRUE(corona_model().first);  // this copy has read the list
  const fs::path theirs = models() / "AB-100_vray_v3.max";
  write_text(theirs, max_scene(1000));
  ASSERT_EQ(append_whole_line(ledger(), Json(theirs.string()).dump() + "\n"), 0);

  auto [ok, reply] = call("cache_clear", Json::object());
  EXPECT_TRUE(ok) << reply;
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_EQ(read_text(ledger()), "");
}

// ---- a failed append and the lines of others --------------------------------

namespace {

// What a copy of the program without the append lock (an older version)
// appends while this copy's write fails: run when the write passes the
// file-size limit, before the failed write returns.
const char* g_other_ledger = nullptr;
const char* g_other_line = nullptr;
struct rlimit g_saved_limit {};

void other_copy_appends(int) {
  ::setrlimit(RLIMIT_FSIZE, &g_saved_limit);
  const int fd = ::open(g_other_ledger, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, g_other_line, std::strlen(g_other_line));
  ::close(fd);
}

class LedgerAppend : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    g_saved_limit = saved_;
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, SIG_DFL);
    TempHome::TearDown();
  }
  struct rlimit saved_ {};
};

}  // namespace

// This copy's note fails part-way (the file may grow no further), and
// another copy appended its whole note meanwhile. The failed append used to
// cut the file back to where it began, taking the other copy's note with it
// (its file was then never cleared). Now only a piece of its own that still
// ends the file is taken back: the other note is read, and clearing removes
// its file.
TEST_F(LedgerAppend, AFailedNoteLeavesTheNoteAnotherCopyAppended) {
  const fs::path ledger = data_root() / "cache-files.jsonl";
  const fs::path first = cache_root() / "models" / "acme" / "A_v1.max";
  const fs::path mine = cache_root() / "models" / "acme" / "B_v1.max";
  const fs::path theirs = cache_root() / "models" / "acme" / "C_v1.max";
  ASSERT_TRUE(note_cache_file(first));
  for (const auto& p : {first, theirs}) write_text(p, "model");
  const std::string other_line = Json(theirs.string()).dump() + "\n";
  const std::string ledger_text = ledger.string();
  g_other_ledger = ledger_text.c_str();
  g_other_line = other_line.c_str();
  ASSERT_NE(::signal(SIGXFSZ, other_copy_appends), SIG_ERR);
  const auto size = fs::file_size(ledger);
  struct rlimit small = saved_;
  small.rlim_cur = size + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto noted = note_cache_file(mine);
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ASSERT_FALSE(noted);
  EXPECT_TRUE(read_text(ledger).ends_with(other_line)) << read_text(ledger);

  forget_loaded_cache_files();  // a restart
  const auto listed = noted_cache_files();
  EXPECT_TRUE(listed.contains(theirs.string()));
  EXPECT_TRUE(listed.contains(first.string()));
  ASSERT_TRUE(clear_cache());
  EXPECT_FALSE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(first));

  // Where nobody appended meanwhile, the piece is taken back whole.
  ASSERT_TRUE(note_cache_file(first));
  const std::string before = read_text(ledger);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved_;
  tight.rlim_cur = before.size() + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  noted = note_cache_file(mine);
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  EXPECT_FALSE(noted);
  EXPECT_EQ(read_text(ledger), before);
}
