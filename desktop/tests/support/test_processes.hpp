#pragma once
// Processes a test starts: an ended run to point at, another copy holding
// a folder's turn, the test program's own tests run once more in a process
// of their own with another environment (a preloaded stand-in, a faked
// clock).
#include "core/data_files.hpp"
#include "core/run_owner.hpp"
#include "support/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <string>
#include <vector>

namespace tarn::testing {

// The run of a process that has ended: a real process id that no process
// bears now, with the start it had.
inline RunOwner ended_run() {
  OtherProcess process;
  const auto run = running_process(process.pid());
  process.end();
  EXPECT_TRUE(run) << "no run of a process of this test";
  return run.value_or(RunOwner{});
}

// Another copy of the program holding the turn on `folder`: a process of
// its own that takes the turn and keeps it until `release`.
class TurnHeldElsewhere {
 public:
  explicit TurnHeldElsewhere(const fs::path& folder) {
    int held[2], go[2];
    if (::pipe(held) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      FolderTurn turn(folder, std::chrono::seconds(60), "the test's holder passed by", FolderTurn::Link::refused);
      (void)!::write(held[1], "h", 1);
      char c = 0;
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    holding_ = pid_ > 0 && ::read(held[0], &c, 1) == 1;
    release_ = go[1];
    ::close(held[0]);
    ::close(held[1]);
    ::close(go[0]);
  }
  ~TurnHeldElsewhere() { release(); }
  TurnHeldElsewhere(const TurnHeldElsewhere&) = delete;
  TurnHeldElsewhere& operator=(const TurnHeldElsewhere&) = delete;
  bool holding() const { return holding_; }
  void release() {
    if (release_ < 0) return;
    (void)!::write(release_, "g", 1);
    ::close(release_);
    release_ = -1;
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
  int release_ = -1;
};

// The tests of `filter` (a --gtest_filter pattern) of this test program,
// run once more in a process of their own with `env` added to this one's
// environment (a variable of the same name replaced) and `preload` (a
// library or a blank-separated list, or nothing) preloaded. `wait` answers
// whether they passed; their output goes where this program's goes.
class TestsInChild {
 public:
  TestsInChild(const std::string& filter, const std::vector<std::string>& env, const std::string& preload = {}) {
    std::vector<std::string> all;
    auto replaced = [&](std::string_view var) {
      for (const auto& e : env)
        if (var.substr(0, var.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
      return false;
    };
    for (char** e = environ; *e; ++e) {
      const std::string_view var = *e;
      if (replaced(var) || (!preload.empty() && (var.starts_with("LD_PRELOAD=") || var.starts_with("ASAN_OPTIONS="))))
        continue;
      all.emplace_back(var);
    }
    all.insert(all.end(), env.begin(), env.end());
    if (!preload.empty()) {
      all.push_back("LD_PRELOAD=" + preload);
      // The stand-in comes before a sanitizer's runtime; an inherited
      // setting is kept after that one.
      const char* asan = std::getenv("ASAN_OPTIONS");
      all.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan ? std::string(":") + asan : ""));
    }
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string only = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), only.data(), nullptr};
    if (::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~TestsInChild() { (void)wait(); }
  TestsInChild(const TestsInChild&) = delete;
  TestsInChild& operator=(const TestsInChild&) = delete;
  bool wait() {
    if (pid_ > 0) {
      int status = 0;
      passed_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      pid_ = -1;
    }
    return passed_;
  }

 private:
  pid_t pid_ = -1;
  bool passed_ = false;
};

// Runs the tests of `filter` once more on a file system where no file lock
// works: every flock answers ENOLCK (the no-lock stand-in preloaded). True
// when they passed.
inline bool passes_without_file_locks(const std::string& filter) {
  return TestsInChild(filter, {}, TARN_NOLOCK_PRELOAD).wait();
}

// libfaketime, which tests preload to move a process's clock.
inline constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// The environment of a process whose clock follows the file `clock` ("+0",
// "+1d", "-1h": how far from the real time), read at every look, so that
// the test moves it while the process runs. With `elapsed_moves` the
// process's count of elapsed time moves with it (time that passes);
// otherwise only the time of day moves (a clock set by hand), as on a real
// computer.
inline std::vector<std::string> faked_clock_env(const fs::path& clock, bool elapsed_moves) {
  std::vector<std::string> env = {"FAKETIME_TIMESTAMP_FILE=" + clock.string(), "FAKETIME_NO_CACHE=1"};
  if (!elapsed_moves) env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  return env;
}

}  // namespace tarn::testing
