// Browser mode's round trip: a cheap command (`app_version`) on one
// kept-alive connection to the program started with --browser-mode, against
// an HTTP echo served on loopback in this process, called the same way.
// Prints one JSON line with the medians of the two:
//   {"measure":"ipc_round_trip","ours_ms":..,"ref_ms":..}
//   build/bench/ipc_bench PATH-OF-tarn-library [calls, default 400]
#include "bench_home.hpp"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times `calls` POSTs of `body` to `path` on one kept-alive connection.
std::vector<double> round_trips(int port, const std::string& path, const httplib::Headers& headers, int calls) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  std::vector<double> out;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post(path.c_str(), headers, "{}", "application/json");
    if (!res || res->status != 200) throw std::runtime_error("call failed");
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ipc_bench PATH-OF-tarn-library [calls]\n";
    return 2;
  }
  const int calls = argc > 2 ? std::atoi(argv[2]) : 400;
  const std::filesystem::path home = tarn::bench::bench_home("tarn-ipcbench", tarn::bench::LocalTest::off);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  char* args[] = {argv[1], const_cast<char*>("--browser-mode"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[1], &actions, nullptr, args, environ) != 0) return 1;
  ::close(out_pipe[1]);
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
    std::cerr << "browser mode did not start: " << line << "\n";
    ::kill(pid, SIGTERM);
    return 1;
  }
  const int port = std::stoi(m[1]);
  const std::string token = m[2];

  httplib::Server echo;
  echo.set_tcp_nodelay(true);
  echo.set_keep_alive_max_count(100000);
  echo.Post("/echo", [](const httplib::Request& q, httplib::Response& r) { r.set_content(q.body, "application/json"); });
  const int echo_port = echo.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { echo.listen_after_bind(); });
  while (!echo.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<double> ours, ref;
  for (int block = 0; block < 4; ++block) {
    auto a = round_trips(port, "/ipc/app_version", {{"X-Tarn-Token", token}}, calls / 4);
    auto b = round_trips(echo_port, "/echo", {}, calls / 4);
    ours.insert(ours.end(), a.begin(), a.end());
    ref.insert(ref.end(), b.begin(), b.end());
  }
  std::cout << fmt::format(R"({{"measure":"ipc_round_trip","ours_ms":{:.3f},"ref_ms":{:.3f}}})", median(ours), median(ref))
            << std::endl;
  echo.stop();
  serving.join();
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
