#pragma once
// The program in browser mode as a process of its own, on the data folder
// of the test's environment, with its commands called over HTTP.
#include "support/test_support.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tarn::testing {

// With the runtime folder `runtime` (none: the variable unset), on a file
// system where no lock works when `without_locks`; its standard error goes
// to `errors` when given.
struct CopyOptions {
  std::optional<fs::path> runtime;
  bool without_locks = false;
  fs::path errors;
  std::vector<std::string> started_by;  // a program that starts it (`unshare ...`), if any
  std::vector<std::string> env = {};    // added to the environment
  std::string preload = {};             // a library preloaded (besides the no-lock stand-in)
};

class ProgramCopy {
 public:
  explicit ProgramCopy(const fs::path& runtime) : ProgramCopy(CopyOptions{runtime, false, {}, {}}) {}
  explicit ProgramCopy(const CopyOptions& options) {
    std::vector<std::string> env;
    std::string asan_options;
    const bool preloading = options.without_locks || !options.preload.empty();
    for (char** e = environ; *e; ++e) {
      const std::string_view var = *e;
      if (var.starts_with("XDG_RUNTIME_DIR=")) continue;
      // Of two ASAN_OPTIONS the sanitizer reads the first: an inherited one
      // is merged with this one's own option, which comes last and wins.
      if (preloading && var.starts_with("ASAN_OPTIONS=")) {
        asan_options = std::string(var.substr(13)) + ":";
        continue;
      }
      env.emplace_back(var);
    }
    if (options.runtime) env.push_back("XDG_RUNTIME_DIR=" + options.runtime->string());
    if (preloading) {
      std::string preload = options.without_locks ? TARN_NOLOCK_PRELOAD : "";
      if (!options.preload.empty()) preload += (preload.empty() ? "" : " ") + options.preload;
      env.push_back("LD_PRELOAD=" + preload);
      env.push_back("ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0");
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.started_by;
    args.push_back(TARN_BINARY);
    args.push_back("--browser-mode");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (!options.errors.empty())
      posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Its one line comes once the start is over (and its sweep with it).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string line;
    char c = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(fds[0]);
    static const std::string prefix = "browser mode: http://127.0.0.1:";
    ready_ = line.starts_with(prefix);
    if (ready_) {
      const std::string rest = line.substr(prefix.size());
      port_ = std::atoi(rest.c_str());
      if (const auto at = rest.find("token="); at != std::string::npos) token_ = rest.substr(at + 6);
    }
  }
  ~ProgramCopy() { stop(); }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Whether it is still running (not ended by itself).
  bool running() {
    int status = 0;
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // The command's HTTP status and body (the reply's JSON, or the failure
  // text as a JSON string); status 0 when no answer came.
  std::pair<int, std::string> call(const std::string& command, const std::string& args = "{}") const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/ipc/" + command, httplib::Headers{{"X-Tarn-Token", token_}}, args, "application/json");
    if (!res) return {0, ""};
    return {res->status, res->body};
  }
  // Killed as a crash or a power cut would end it: it tidies nothing up.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the copy did not end on SIGTERM";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int port_ = 0;
  std::string token_;
};

}  // namespace tarn::testing
