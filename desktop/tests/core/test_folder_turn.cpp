// The turn the copies of the program take on a shared folder: where the file
// system has no locks at all (a network home without its lock service), the
// tests of TurnWithoutLocks run only with every flock failing, as the tests
// of FolderTurn run them; beside a copy whose locks work; and with the clock
// moved (TurnUnderFakedClock, run under libfaketime).
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/run_owner.hpp"
#include "core/timefmt.hpp"

#include "support/test_processes.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

using namespace tarn;
using tarn::testing::read_text;
using tarn::testing::write_text;

namespace {

bool file_locks_work(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool works = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return works;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A folder shared by the copies, in a user folder of the test's own.
class SharedFolder : public tarn::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    folder = home() / "shared";
    fs::create_directories(folder);
  }
  std::string log() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
  fs::path owner_file() const { return folder / ".turn.owner"; }
  fs::path folder;
};

class TurnWithoutLocks : public SharedFolder {
 protected:
  void SetUp() override {
    SharedFolder::SetUp();
    if (file_locks_work(folder)) GTEST_SKIP() << "run by FolderTurn.HoldsWhereNoFileLockWorks";
  }
};

// Takes the turn of `folder` `rounds` times, each time making the file
// "inside" there for a moment; the times it found that file made already
// (another holder of the turn at the same moment).
int overlaps_in_turns(const fs::path& folder, int rounds) {
  int overlaps = 0;
  const fs::path inside = folder / "inside";
  for (int i = 0; i < rounds; ++i) {
    FolderTurn turn(folder, std::chrono::seconds(120), "the test's turn was passed by");
    const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      ++overlaps;
      continue;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::unlink(inside.c_str());
  }
  return overlaps;
}

// Two threads of this process that take the turn of `folder` 300 times
// each: the times one found the other holding it.
int overlaps_of_two_threads(const fs::path& folder) {
  std::atomic<int> inside{0}, overlaps{0};
  auto work = [&] {
    for (int i = 0; i < 300; ++i) {
      FolderTurn turn(folder, std::chrono::seconds(120), "the test's turn was passed by");
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::yield();
      inside.fetch_sub(1);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  return overlaps;
}

}  // namespace

// A lock that every thread of one process is granted at once (NFS emulates
// flock by a lock of the whole process): each thread found the owner file
// naming its own run and took it away as one left behind, and two threads
// held the turn together. Run by FolderTurn.ThreadsTakeTurnsWhereTheLockKeepsNoThreadApart.
class TurnWithLocksThatKeepNothingApart : public SharedFolder {
 protected:
  void SetUp() override {
    SharedFolder::SetUp();
    if (!std::getenv("TARN_TEST_LOCKS_GRANTED"))
      GTEST_SKIP() << "run by FolderTurn.ThreadsTakeTurnsWhereTheLockKeepsNoThreadApart";
  }
};

TEST_F(TurnWithLocksThatKeepNothingApart, AThreadNeverTakesTheTurnAnotherThreadHolds) {
  {
    const FolderTurn held = FolderTurn::try_now(folder);
    ASSERT_FALSE(held.taken_elsewhere());
    const std::string mine = read_text(owner_file());
    ASSERT_EQ(mine, run_owner_text(this_run()) + "\nkilitli\n");
    std::thread([&] {
      const FolderTurn other = FolderTurn::try_now(folder);
      EXPECT_TRUE(other.taken_elsewhere());
      EXPECT_TRUE(other.taken_here());
    }).join();
    EXPECT_EQ(read_text(owner_file()), mine);
  }
  EXPECT_FALSE(fs::exists(owner_file()));
  // Many turns of two threads: never both inside.
  EXPECT_EQ(overlaps_of_two_threads(folder), 0);
  EXPECT_EQ(log().find("passed by"), std::string::npos) << log();
  // An owner file this run left (a removal that failed) is still taken away.
  write_text(owner_file(), run_owner_text(this_run()) + "\nkilitli\n");
  EXPECT_FALSE(FolderTurn::try_now(folder).taken_elsewhere());
}

TEST(FolderTurn, ThreadsTakeTurnsWhereTheLockKeepsNoThreadApart) {
  EXPECT_TRUE(tarn::testing::TestsInChild("TurnWithLocksThatKeepNothingApart.*", {"TARN_TEST_LOCKS_GRANTED=1"},
                                          TARN_NOLOCK_PRELOAD)
                  .wait())
      << "two threads held the turn at once (the output is above)";
}

TEST_F(TurnWithoutLocks, TwoThreadsNeverHoldItAtOnce) {
  EXPECT_EQ(overlaps_of_two_threads(folder), 0);
  // The log says once how the turn is taken here.
  const std::string said = log();
  EXPECT_NE(said.find("kilit dosyası kilitlenemedi (" + system_errno_text(ENOLCK) + ")"), std::string::npos) << said;
  EXPECT_EQ(said.find("passed by"), std::string::npos) << said;
}

// A copy killed inside its turn leaves the turn's file naming its run; once
// that run has ended the next turn takes it away instead of waiting.
TEST_F(TurnWithoutLocks, TheTurnOfARunThatHasEndedIsTakenAway) {
  write_text(owner_file(), run_owner_text(tarn::testing::ended_run()));
  {
    FolderTurn turn(folder, std::chrono::seconds(120), "the test's turn was passed by");
    EXPECT_EQ(read_text(owner_file()), run_owner_text(this_run()));
  }
  EXPECT_FALSE(fs::exists(owner_file()));
  EXPECT_EQ(log().find("passed by"), std::string::npos) << log();
}

// Two copies that find an ended run's turn at one moment: one takes it away and
// makes its own, which the file system may put on the very inode just freed
// (ext4 does at once); the other must not take that one for the ended
// run's and take it away too.
TEST_F(TurnWithoutLocks, CopiesThatFindAnEndedRunsTurnAtOnceNeverHoldItTogether) {
  const std::string ended = run_owner_text(tarn::testing::ended_run());
  std::atomic<int> inside{0}, overlaps{0};
  for (int round = 0; round < 1000 && overlaps == 0; ++round) {
    write_text(owner_file(), ended);
    std::atomic<bool> start{false};
    auto work = [&] {
      while (!start) std::this_thread::yield();
      FolderTurn turn(folder, std::chrono::seconds(120), "the test's turn was passed by");
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      inside.fetch_sub(1);
    };
    std::thread a(work), b(work);
    start = true;
    a.join();
    b.join();
  }
  EXPECT_EQ(overlaps, 0);
}

// The copy without locks of FolderTurn.ACopyThatCanLockAndOneThatCannotTakeTurns.
TEST_F(TurnWithoutLocks, TakesTurnsBesideACopyThatCanLock) {
  const char* shared = std::getenv("TARN_TEST_SHARED_TURN");
  if (!shared) GTEST_SKIP() << "run by FolderTurn.ACopyThatCanLockAndOneThatCannotTakeTurns";
  {
    // Held for a moment first, so that the other copy meets this one's turn.
    FolderTurn turn(shared, std::chrono::seconds(120), "the test's turn was passed by");
    write_text(fs::path(shared) / "ready", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(overlaps_in_turns(shared, 300), 0);
}

TEST(FolderTurn, HoldsWhereNoFileLockWorks) {
  EXPECT_TRUE(tarn::testing::passes_without_file_locks("TurnWithoutLocks.*"))
      << "the turn failed without file locks (the output is above)";
}

// Two copies on one folder, one whose locks work and one for which every
// lock fails: the first took the lock, the second its owner file, and both
// held the turn at once (two changes expecting one revision, a conflict
// nobody made). The copy that holds the lock takes and honours the owner
// file too, and the log says once that the two disagreed.
TEST_F(SharedFolder, ACopyThatCanLockAndOneThatCannotTakeTurns) {
  if (!file_locks_work(folder)) GTEST_SKIP() << "no file lock works here";
  tarn::testing::TestsInChild other("TurnWithoutLocks.TakesTurnsBesideACopyThatCanLock",
                                    {"TARN_TEST_SHARED_TURN=" + folder.string()}, TARN_NOLOCK_PRELOAD);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(folder / "ready") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(overlaps_in_turns(folder, 300), 0);
  EXPECT_TRUE(other.wait()) << "the copy without locks met the other in its turn (its output is above)";
  EXPECT_EQ(count_of(log(), "sıra kilitleyemeyen başka bir kopyanın sıra dosyasında"), 1u) << log();
}

// An owner file of a copy that runs is honoured by a copy holding the lock,
// whoever made it: a copy without locks, or one whose lock succeeded too
// (a lock that keeps nothing apart, which only the file shows); each
// disagreement is said once. Once that copy has ended, its file is taken
// away at once.
TEST_F(SharedFolder, ALockHolderHonoursTheOwnerFileOfACopyThatRunsAndSaysOnceThatTheyDisagree) {
  if (!file_locks_work(folder)) GTEST_SKIP() << "no file lock works here";
  tarn::testing::OtherProcess other;
  const auto run = running_process(other.pid());
  ASSERT_TRUE(run);
  for (const std::string note : {"", "\nkilitli\n"}) {
    write_text(owner_file(), run_owner_text(*run) + note);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FolderTurn::try_now(folder).taken_elsewhere()) << note;
  }
  other.end();
  {
    const FolderTurn turn = FolderTurn::try_now(folder);
    EXPECT_FALSE(turn.taken_elsewhere());
    EXPECT_EQ(read_text(owner_file()), run_owner_text(this_run()) + "\nkilitli\n");
  }
  EXPECT_FALSE(fs::exists(owner_file()));
  const std::string said = log();
  EXPECT_EQ(count_of(said, "sıra kilitleyemeyen başka bir kopyanın sıra dosyasında (" + run_owner_text(*run) + ")"),
            1u)
      << said;
  EXPECT_EQ(count_of(said, "kilit burada kopyaları birbirinden ayırmıyor"), 1u) << said;
}

// A copy in a sandbox of its own (another PID namespace) that held the lock
// and was killed inside its turn left its owner file, saying it held the
// lock. No /proc here shows that run, so the restarted copy waited two
// minutes at every turn: a sign-in 100 s behind "another copy renews the
// session", a change said to wait for another copy. On this boot of this
// computer the lock is this kernel's own: a copy holding it now knows the
// file's maker has let it go, and the file goes at once. Where the lock
// cannot tell (a file of a copy without locks, one of another computer's
// boot), the file still waits its time.
TEST_F(SharedFolder, TheOwnerFileOfALockHolderNotSeenFromHereGoesAtOnceWhereTheLockIsThisKernels) {
  if (!file_locks_work(folder)) GTEST_SKIP() << "no file lock works here";
  RunOwner sandboxed = this_run();
  sandboxed.pid = 2;
  sandboxed.pid_namespace = 1;  // a namespace this /proc does not show
  RunOwner other_computer = sandboxed;
  other_computer.computer = sandboxed.computer == "00000000" ? "00000001" : "00000000";
  other_computer.boot = sandboxed.boot == "00000000" ? "00000001" : "00000000";
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"a lock holder of this boot", run_owner_text(sandboxed) + "\nkilitli\n", true},
      {"a copy of this boot without locks", run_owner_text(sandboxed), false},
      {"a lock holder of another computer", run_owner_text(other_computer) + "\nkilitli\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path own = folder / std::to_string(++n);
    fs::create_directories(own);
    write_text(own / ".turn.owner", c.text);
    {
      const FolderTurn turn = FolderTurn::try_now(own);
      EXPECT_EQ(turn.taken_elsewhere(), !c.taken);
      EXPECT_EQ(read_text(own / ".turn.owner"), c.taken ? run_owner_text(this_run()) + "\nkilitli\n" : c.text);
    }
    EXPECT_EQ(fs::exists(own / ".turn.owner"), !c.taken);
    for (const auto& e : fs::directory_iterator(own))
      EXPECT_TRUE(e.path().filename() == ".turn.lock" || e.path().filename() == ".turn.owner") << e.path();
  }
  // Not said to be a lock that keeps nothing apart: its maker let it go.
  EXPECT_EQ(log().find("(" + run_owner_text(sandboxed) + "); kilit burada"), std::string::npos) << log();
}

// Run under libfaketime by FolderTurn.OwnerFilesAgeByElapsedTimeNeverByTheTimeOfDay:
// with the time of day moved (a day and a year forward, an hour and a day
// back) no owner file goes whose run may still run; with time passing, one
// whose run cannot be seen running goes once it has stood unchanged longer
// than any turn lasts, and one of a copy that is seen running stays
// (stopped ten minutes, as on a laptop asleep).
TEST_F(SharedFolder, UnderAFakedClockOwnerFilesGoOnlyAfterTheirTime) {
  const char* clock = std::getenv("FAKETIME_TIMESTAMP_FILE");
  if (!clock) GTEST_SKIP() << "run by FolderTurn.OwnerFilesAgeByElapsedTimeNeverByTheTimeOfDay";
  const bool time_passes = std::getenv("FAKETIME_DONT_FAKE_MONOTONIC") == nullptr;
  auto set_clock = [&](const char* offset) { write_text(clock, offset); };
  tarn::testing::OtherProcess alive, stopped;
  ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
  const auto alive_run = running_process(alive.pid()), stopped_run = running_process(stopped.pid());
  ASSERT_TRUE(alive_run && stopped_run);
  RunOwner elsewhere = *alive_run;
  elsewhere.computer = elsewhere.computer == "00000000" ? "00000001" : "00000000";
  RunOwner unseen = *alive_run;
  unseen.pid_namespace = 1;  // a namespace this /proc does not show (a sandbox, one since killed)
  struct Case {
    const char* name;
    std::string text;
    bool stays;  // after time has passed
  };
  const Case cases[] = {
      {"another computer's run", run_owner_text(elsewhere), false},
      {"a run of a PID namespace not seen from here", run_owner_text(unseen), false},
      {"no run (its maker was killed before writing)", "", false},
      {"a copy that runs, stopped", run_owner_text(*stopped_run), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path own = folder / std::to_string(++n);
    fs::create_directories(own);
    set_clock("+0");
    write_text(own / ".turn.owner", c.text);
    EXPECT_TRUE(FolderTurn::try_now(own).taken_elsewhere());
    if (!time_passes) {
      for (const char* offset : {"+1d", "+1y", "-1h", "-1d", "+0"}) {
        set_clock(offset);
        EXPECT_TRUE(FolderTurn::try_now(own).taken_elsewhere()) << offset;
      }
      EXPECT_EQ(read_text(own / ".turn.owner"), c.text);
      continue;
    }
    set_clock("+1m");
    EXPECT_TRUE(FolderTurn::try_now(own).taken_elsewhere());
    set_clock("+10m");
    EXPECT_EQ(FolderTurn::try_now(own).taken_elsewhere(), c.stays);
    EXPECT_EQ(fs::exists(own / ".turn.owner"), c.stays);
  }
  set_clock("+0");
}

TEST(FolderTurn, OwnerFilesAgeByElapsedTimeNeverByTheTimeOfDay) {
  ASSERT_TRUE(fs::exists(tarn::testing::kFaketimeLibrary)) << "libfaketime is missing (scripts/install-deps)";
  char tmpl[] = "/tmp/tarn-clock-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  for (const bool time_passes : {false, true}) {
    const fs::path clock = dir / (time_passes ? "passes" : "set");
    write_text(clock, "+0");
    // Where no lock works the owner file is all there is of the turn.
    EXPECT_TRUE(tarn::testing::TestsInChild("SharedFolder.UnderAFakedClockOwnerFilesGoOnlyAfterTheirTime",
                                            tarn::testing::faked_clock_env(clock, time_passes),
                                            std::string(TARN_NOLOCK_PRELOAD) + " " + tarn::testing::kFaketimeLibrary)
                    .wait())
        << (time_passes ? "with time passing" : "with the clock moved") << " (the output is above)";
  }
  fs::remove_all(dir);
}
