#pragma once
// Runs a program as a child process for the benchmarks that compare with
// outside tools: its wall time and peak resident memory. A child that fails
// ends the benchmark.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace tarn::bench
