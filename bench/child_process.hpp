#pragma once
// Runs a program as a child process for the benchmarks that compare with
// outside tools: its wall time and peak resident memory. A child that fails
// ends the benchmark.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tarn::bench {

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
};

// Standard output goes to /dev/null.
inline ChildRun run_child(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "failed: {}\n", fmt::join(argv, " "));
    std::exit(1);
  }
  return {s, usage.ru_maxrss};
}

// The program started in browser mode: its process, and the port and token
// of the address it prints on its first line. Its standard output stays
// open (`out_fd`), so that later lines never meet a closed pipe.
struct BrowserModeChild {
  pid_t pid = 0;
  int port = 0;
  std::string token;
  int out_fd = -1;
};

// Throws when the program cannot be started or prints no address (it is
// stopped then).
inline BrowserModeChild start_browser_mode(const std::string& program) {
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--browser-mode"), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    throw std::runtime_error("spawn " + program);
  }
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
    ::kill(pid, SIGTERM);
    throw std::runtime_error("browser mode did not start: " + line);
  }
  return {pid, std::stoi(m[1]), m[2], out_pipe[0]};
}

}  // namespace tarn::bench
