#pragma once
// Shared fixtures: a temporary user folder per test, so that the data root,
// the settings and the log live apart from everything else.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarn::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary folder and
// clears the program's own variables; restores everything afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-test-XXXXXX";
    home_ = fs::path(mkdtemp(tmpl));
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("XDG_DATA_HOME", (home_ / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "roaming").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  fs::path home() const { return home_; }
  fs::path expected_data_root() const { return home_ / "local" / "Brivanelle" / "RezuzAvuzira"; }

 private:
  static constexpr const char* kVars[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "KAVO_LOCAL_TEST",
                                          "KAVO_SUPABASE_URL", "KAVO_SUPABASE_ANON_KEY", "TARN_DIALOG_SCRIPT",
                                          "TARN_OPENER_LOG", "XDG_RUNTIME_DIR"};
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A TCP socket listening on an ephemeral port of the loopback address: its
// descriptor and port (a test failure when none could be made).
inline std::pair<int, int> loopback_listener(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    ADD_FAILURE() << "no loopback listener";
  return {fd, ntohs(addr.sin_port)};
}

// A loopback socket that takes connections (the kernel completes them) but
// never answers: a server gone silent.
class SilentServer {
 public:
  SilentServer() { std::tie(fd_, port_) = loopback_listener(4); }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Another process of this user that does nothing for as long as the test
// needs it (`sleep`), ended and reaped by `end` or at the latest when it
// goes out of scope: a real running process, or once ended a real process
// id that no process bears now.
class OtherProcess {
 public:
  OtherProcess() {
    char name[] = "sleep", seconds[] = "600";
    char* argv[] = {name, seconds, nullptr};
    char* envp[] = {nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, envp) != 0) pid_ = -1;
    EXPECT_GT(pid_, 0) << "sleep could not be started";
  }
  ~OtherProcess() { end(); }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  pid_t pid() const { return pid_ >= 0 ? pid_ : ended_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = pid_;
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t ended_ = -1;
};

// Two copies at work on one data folder at the same moment: `work` runs in
// a forked process (as "other") and here (as "this"), both let go together.
// Each answers how many of its steps went wrong.
struct TwoCopiesRun {
  int failures_here = 0;
  bool other_ended = false;  // the other copy ended by itself (not by a signal)
  int failures_other = 0;    // its count, held to at most 100
};
inline TwoCopiesRun run_as_two_copies(const std::function<int(const std::string& who)>& work) {
  TwoCopiesRun run;
  int go[2];
  if (::pipe(go) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  const pid_t other = ::fork();
  if (other == 0) {
    char c = 0;
    (void)!::read(go[0], &c, 1);
    ::_exit(std::min(work("other"), 100));
  }
  if (other == -1) ADD_FAILURE() << "fork";
  else if (::write(go[1], "g", 1) != 1) ADD_FAILURE() << "write";
  run.failures_here = work("this");
  int status = 0;
  if (other != -1 && ::waitpid(other, &status, 0) == other && WIFEXITED(status)) {
    run.other_ended = true;
    run.failures_other = WEXITSTATUS(status);
  }
  ::close(go[0]);
  ::close(go[1]);
  return run;
}

}  // namespace tarn::testing
