// The single-instance guard: one running copy per user and data folder.
#include "core/paths.hpp"
#include "core/run_owner.hpp"
#include "core/version.hpp"
#include "platform/single_instance.hpp"
#include "support/test_processes.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

class SingleInstance : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    runtime = home() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  fs::path runtime;
};

// What the guard used to listen on: an abstract name any local user could
// bind first.
int squat_the_abstract_name() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = std::string(kAppIdentifier) + "." + std::to_string(::getuid()) + "." +
                     std::to_string(std::hash<std::string>{}(local_app_data_dir().string()));
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof(addr.sun_path) - 2));
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(addr.sun_path) - 2));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

}  // namespace

// A squatter on the old abstract name made the program end silently and hand
// its command line over; the guard's lock and socket now live in a folder
// only the user can enter, and a second copy hands over to the first.
TEST_F(SingleInstance, OnlyTheUsersOwnCopyAnswers) {
  const int squatter = squat_the_abstract_name();
  std::atomic<int> second_launches{0};
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", [&] { ++second_launches; });
  ASSERT_TRUE(first);
  EXPECT_TRUE(SingleInstanceGuard::other_running());
  EXPECT_FALSE(SingleInstanceGuard::acquire({"tarn-library", "again"}, "/", nullptr));
  for (int i = 0; i < 500 && second_launches == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(second_launches, 1);
  first.reset();
  EXPECT_FALSE(SingleInstanceGuard::other_running());
  ::close(squatter);
}

// A runtime folder that others may enter is not used: the guard goes to a
// private folder beside the data root instead.
TEST_F(SingleInstance, AnOpenRuntimeFolderIsNotUsed) {
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::replace);
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", nullptr);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_empty(runtime));
  const fs::path run = home() / "local" / "Brivanelle" / ".run";
  ASSERT_TRUE(fs::is_directory(run));
  EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::is_empty(run));
  EXPECT_TRUE(SingleInstanceGuard::other_running());
}

namespace {

// What a planter can put in the lock file's place, one entry each.
std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> plants_in_place_of(const fs::path& outside) {
  return {
      {"a link", [=](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a folder", [=](const fs::path& p) { write_text(p / "inside.txt", "x"); }},
      {"a folder holding a link",
       [=](const fs::path& p) {
         write_text(p / "inside.txt", "x");
         fs::create_symlink(outside, p / "zz-link");
         fs::create_directories(p / "sub");
         fs::create_directory_symlink(outside.parent_path(), p / "sub" / "zz-folder-link");
       }},
      {"a folder holding a pipe",
       [=](const fs::path& p) {
         fs::create_directories(p / "sub");
         ASSERT_EQ(::mkfifo((p / "sub" / "pipe").c_str(), 0600), 0);
       }},
      {"a pipe", [=](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
}

std::vector<fs::path> set_aside(const fs::path& root) {
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with(".instance.lock.aside-")) aside.push_back(e.path());
  return aside;
}

}  // namespace

// Something found in place of the data folder's lock file is moved aside;
// found again at the next starts, it used to leave one more entry aside
// each time, and they piled up; a folder holding a link or a pipe then still
// stayed, silently, at every start. Only the newest is kept, and nothing is
// followed on the way.
TEST_F(SingleInstance, OnlyTheNewestEntrySetAsideFromTheLockFilesPlaceIsKept) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path root = data_root();
  const fs::path lock_file = root / ".instance.lock";
  const fs::path outside = home() / "precious" / "precious.txt";
  write_text(outside, "keep");
  for (const auto& [what, plant] : plants_in_place_of(outside)) {
    SCOPED_TRACE(what);
    fs::remove(lock_file);
    plant(lock_file);
    auto lock = DataFolderLock::take(root);
    EXPECT_EQ(lock->state(), DataFolderLock::State::held);
    EXPECT_EQ(set_aside(root).size(), 1u);
  }
  const auto aside = set_aside(root);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0])));  // the last one found
  EXPECT_EQ(read_text(outside), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
  const std::string log = read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log"));
  EXPECT_EQ(log.find("silinemedi"), std::string::npos) << log;
}

// Two copies starting together beside something in the lock file's place
// could both end up holding the lock: the second, stopped just before it set
// the entry aside, renamed aside the lock file that the first had meanwhile
// made and locked, and made one of its own. Only the entry found is set
// aside; a lock file that took its place stays, and the second copy finds it
// locked.
TEST_F(SingleInstance, TwoCopiesStartingBesideAnEntryInTheLockFilesPlaceDoNotBothHoldTheLock) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path root = data_root();
  const fs::path lock_file = root / ".instance.lock";
  const fs::path outside = home() / "precious" / "precious.txt";
  write_text(outside, "keep");
  for (const auto& [what, plant] : plants_in_place_of(outside)) {
    SCOPED_TRACE(what);
    for (const auto& entry : set_aside(root)) fs::remove_all(entry);
    fs::remove_all(lock_file);
    plant(lock_file);
    std::unique_ptr<DataFolderLock> first;
    // The second copy has found the entry; the first runs its whole start
    // before the second goes on.
    auto second = DataFolderLock::take(root, nullptr, [&] { first = DataFolderLock::take(root); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state(), DataFolderLock::State::held);
    EXPECT_EQ(second->state(), DataFolderLock::State::other_copy);
    // The lock file in place is the one held: a third copy finds it locked.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
    EXPECT_EQ(DataFolderLock::take(root)->state(), DataFolderLock::State::other_copy);
    EXPECT_EQ(set_aside(root).size(), 1u);
    EXPECT_EQ(read_text(outside), "keep");
  }
}

// A mark in `.instances` that reads as another computer's of this boot
// (after a change of the machine id or the host name, a container with a
// host name of its own) was never removed, and every start then skipped the sweep of the
// work that names no run. A copy locks its mark for its whole run and says
// so in it: such a mark whose lock is free is a copy's that has ended, and
// goes; one whose lock is held, or that says nothing of a lock (an earlier
// version, a file system without locks), stays.
TEST_F(SingleInstance, AnotherComputersMarkGoesOnceItsLockShowsItsCopyHasEnded) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path copies = data_root() / ".instances";
  struct Case {
    const char* what;
    std::string text;
    bool held;
    bool stays;
  };
  const Case cases[] = {
      {"its lock is free", "kilitli\n", false, false},
      {"its lock is held", "kilitli\n", true, true},
      {"it says nothing of a lock", "", false, true},
  };
  long pid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A run of its own each: one known to have ended stays so.
    RunOwner other = this_run();
    other.computer = other.computer == "00000000" ? "00000001" : "00000000";
    other.pid = ++pid;
    const fs::path mark = copies / run_owner_text(other);
    fs::remove_all(copies);
    write_text(mark, c.text);
    const int fd = ::open(mark.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.held) {
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const CopiesBeside beside = enter_data_folder(data_root());
    ::close(fd);
    EXPECT_EQ(fs::exists(mark), c.stays);
    EXPECT_EQ(beside.elsewhere, c.stays ? 1u : 0u);
    EXPECT_EQ(beside.here, 0u);
    // This copy's own mark says that it holds its lock, and holds it.
    EXPECT_EQ(read_text(copies / run_owner_text(this_run())), "kilitli\n");
    const int own = ::open((copies / run_owner_text(this_run())).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_NE(::flock(own, LOCK_EX | LOCK_NB), 0);
    ::close(own);
    leave_data_folder(data_root());
  }
}

// A damaged record of what this computer saw of a mark (numbers near the
// smallest integer, from a disk error or a hand) overflowed the difference
// in the mark's age. Its numbers are bounded first: such a record is no
// sighting, the mark is seen anew and the record written again.
TEST_F(SingleInstance, ADamagedSightingOfAMarkIsSeenAnew) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path copies = data_root() / ".instances";
  RunOwner other = this_run();
  other.computer = other.computer == "00000000" ? "00000001" : "00000000";
  other.pid = 4100;
  const std::string mark = run_owner_text(other);
  const std::string other_boot = this_run().boot == "00000000" ? "00000001" : "00000000";
  struct Case {
    const char* what;
    std::string boot, since_boot, wall;
    std::string identity = "";  // the mark's own when empty
    bool anew = true;           // taken for no sighting at all
  };
  const std::string zeros(400, '0');
  const Case cases[] = {
      {"this boot, a time since it near the smallest integer", this_run().boot, "-9223372036854775808", "1"},
      {"another boot, a time of day near the smallest integer", other_boot, "1", "-9223372036854775807"},
      {"this boot, a negative time since it", this_run().boot, "-5", "1"},
      // Further damage: numbers past either end, a cut record, a record
      // longer than is read, fields that are no numbers. None is a time
      // this computer saw; the mark stays and the record is written anew.
      {"this boot, the largest time since it", this_run().boot, "9223372036854775807", "1", "", false},
      {"another boot, the largest time of day", other_boot, "1", "9223372036854775807", "", false},
      // Past either end of a 64-bit integer: no number at all (no number
      // clamped to the largest one, read as a time seen).
      {"this boot, a time past the largest integer", this_run().boot, "99999999999999999999", "1"},
      {"another boot, a time of day past the largest integer", other_boot, "1", "99999999999999999999"},
      {"this boot, a time past the smallest integer", this_run().boot, "-99999999999999999999", "1"},
      {"cut after the boot", this_run().boot, "", "", "-"},
      {"numbers that are none", this_run().boot, "x", "0x10", ""},
      {"longer than is read", this_run().boot, zeros, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(copies);
    write_text(copies / mark, "");  // says nothing of a lock: nothing shows whether it runs
    struct stat st {};
    ASSERT_EQ(::stat((copies / mark).c_str(), &st), 0);
    const std::string identity =
        fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const fs::path sighting = copies / (mark + ".seen." + this_run().computer);
    write_text(sighting, c.identity == "-" ? c.boot
                                           : fmt::format("{} {} {} {}\n", c.boot, c.since_boot, c.wall,
                                                         c.identity.empty() ? identity : c.identity));
    const CopiesBeside beside = enter_data_folder(data_root());
    leave_data_folder(data_root());
    EXPECT_TRUE(fs::exists(copies / mark));
    EXPECT_EQ(beside.unproven, 1u);
    if (c.anew) {
      EXPECT_EQ(beside.unproven_new, 1u);
    }
    const std::string again = read_text(sighting);
    EXPECT_TRUE(again.starts_with(this_run().boot + " ")) << again;
    EXPECT_EQ(again.find(" -"), std::string::npos) << again;
  }
}

// A mark's free lock told that its copy had ended even where it cannot: a
// cut-short mark "<run>.tmp" saying it was locked (a copy killed between
// its writing and its rename, or one planted by hand) beside the held mark
// of a copy running in a PID namespace not seen from here made the start
// take that copy for ended and sweep its work; and the lock of another
// computer's mark is that computer's (a folder shared over NFS from one of
// them, sshfs, a mount whose locks are local) unless the mark is of this
// very boot of the kernel, as a container with a host name of its own is.
// Such marks stay, and the run's work with them.
TEST_F(SingleInstance, AMarksFreeLockShowsItsCopyEndedOnlyWhereTheLockIsOneForBoth) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path copies = data_root() / ".instances";
  const RunOwner& me = this_run();
  RunOwner unseen = me;  // a PID namespace that no /proc here shows
  unseen.pid = 4001;
  unseen.pid_namespace = 1;
  RunOwner other_boot = me;
  other_boot.pid = 4002;
  other_boot.computer = me.computer == "00000000" ? "00000001" : "00000000";
  other_boot.boot = me.boot == "00000000" ? "00000001" : "00000000";
  struct Case {
    const char* what;
    RunOwner run;
    bool held_mark;        // the copy's mark, its lock held
    std::string free_mark;  // a mark saying "kilitli" whose lock is free
    std::size_t here, elsewhere;
  };
  const Case cases[] = {
      {"a cut-short mark beside a running copy's", unseen, true, run_owner_text(unseen) + ".tmp", 1, 0},
      {"another computer's mark of another boot", other_boot, false, run_owner_text(other_boot), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(copies);
    const fs::path temporary = catalog_dir() / fmt::format("nordvik.json.{}.1.tmp", run_owner_text(c.run));
    write_text(temporary, "{");
    int held = -1;
    if (c.held_mark) {
      write_text(copies / run_owner_text(c.run), "kilitli\n");
      held = ::open((copies / run_owner_text(c.run)).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    write_text(copies / c.free_mark, "kilitli\n");
    const CopiesBeside beside = enter_data_folder(data_root());
    remove_stale_temporaries("catalog");
    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_TRUE(fs::exists(copies / run_owner_text(c.run)));
    EXPECT_EQ(beside.here, c.here);
    EXPECT_EQ(beside.elsewhere, c.elsewhere);
    if (held >= 0) ::close(held);
    leave_data_folder(data_root());
  }
}

// Run under libfaketime by
// SingleInstance.WhateverStandsWhereASightingIsKeptTheMarkStopsHoldingInItsTime,
// with the time since the boot moving with the clock.
TEST_F(SingleInstance, UnderAFakedClockAMarkStopsHoldingWhateverStandsWhereItsSightingIsKept) {
  const char* clock = std::getenv("FAKETIME_TIMESTAMP_FILE");
  if (!clock) GTEST_SKIP() << "run by SingleInstance.WhateverStandsWhereASightingIsKeptTheMarkStopsHoldingInItsTime";
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path copies = data_root() / ".instances";
  RunOwner restored = this_run();  // marks of another computer, restored here
  restored.computer = restored.computer == "00000000" ? "00000001" : "00000000";
  restored.boot = restored.boot == "00000000" ? "00000001" : "00000000";
  const fs::path outside = home() / "outside.txt";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { write_text(p / "inside", "x"); }},
      {"a folder where its temporary is written", [](const fs::path& p) { write_text(fs::path(p.string() + ".tmp") / "inside", "x"); }},
      {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  int pid = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A run of its own for each case: this process remembers the runs it
    // has found ended.
    restored.pid = ++pid;
    const std::string mark = run_owner_text(restored);
    const std::string sighting = mark + ".seen." + this_run().computer;
    write_text(clock, "+0");
    fs::remove_all(copies);
    write_text(outside, "kept");
    write_text(copies / mark, "kilitli\n");
    c.plant(copies / sighting);
    CopiesBeside beside = enter_data_folder(data_root());
    leave_data_folder(data_root());
    EXPECT_EQ(beside.elsewhere, 1u);
    EXPECT_EQ(beside.unproven, 1u);
    write_text(clock, "+2h");
    beside = enter_data_folder(data_root());
    leave_data_folder(data_root());
    EXPECT_EQ(beside.elsewhere, 0u);
    EXPECT_FALSE(fs::exists(copies / mark));
    EXPECT_EQ(read_text(outside), "kept");
  }
  write_text(clock, "+0");
}

// A mark that nothing shows running stops holding the folder after an hour
// that this computer has seen it unrenewed, kept in a record of that
// sighting beside it. Something other than a file in the record's place (a
// folder) could be neither read nor replaced: the mark was seen anew at
// every start and held the folder for good.
TEST_F(SingleInstance, WhateverStandsWhereASightingIsKeptTheMarkStopsHoldingInItsTime) {
  ASSERT_TRUE(fs::exists(kFaketimeLibrary)) << "libfaketime is missing (scripts/install-deps)";
  const fs::path clock = home() / "clock";
  write_text(clock, "+0");
  EXPECT_TRUE(TestsInChild("SingleInstance.UnderAFakedClockAMarkStopsHoldingWhateverStandsWhereItsSightingIsKept",
                           faked_clock_env(clock, true), kFaketimeLibrary)
                  .wait())
      << "the output is above";
}
