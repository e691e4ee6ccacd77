// Browser mode's round trip: a cheap command (`app_version`) on one
// kept-alive connection to the program started with --browser-mode, against
// an HTTP echo served on loopback in this process, called the same way.
// Then the same program under 200 local clients that trickle request heads
// without the token (a byte every 100 ms, opening again when closed):
// commands on fresh connections meanwhile, and the time from SIGTERM to the
// program's end with those clients still connected. Prints JSON lines:
//   {"measure":"ipc_round_trip","ours_ms":..,"ref_ms":..}
//   {"measure":"ipc_under_trickle","max_ms":..,"median_ms":..,"calls":..}
//   {"measure":"sigterm_under_trickle","ms":..}
//   build/bench/ipc_bench PATH-OF-tarn-library [calls, default 400]
#include "bench_home.hpp"
#include "child_process.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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

// `count` clients that each send one byte of an endless request head every
// 100 ms, and connect again when the server closes them, until `stop`.
void trickle(int port, int count, const std::atomic<bool>& stop) {
  const std::string head = fmt::format("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Slow: ", port);
  auto connect_one = [port] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
  };
  std::vector<int> fds(count);
  std::vector<std::size_t> sent(count, 0);
  for (auto& fd : fds) fd = connect_one();
  while (!stop) {
    for (int i = 0; i < count; ++i) {
      const char byte = sent[i] < head.size() ? head[sent[i]] : 'a';
      if (::send(fds[i], &byte, 1, MSG_NOSIGNAL) == 1) {
        ++sent[i];
      } else if (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) {
        ::close(fds[i]);
        fds[i] = connect_one();
        sent[i] = 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : fds) ::close(fd);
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

  tarn::bench::BrowserModeChild child;
  try {
    child = tarn::bench::start_browser_mode(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const pid_t pid = child.pid;
  const int port = child.port;
  const std::string token = child.token;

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

  std::atomic<bool> stop_trickle{false};
  std::thread tricklers([&] { trickle(port, 200, stop_trickle); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> loaded;
  for (int i = 0; i < 50; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/ipc/app_version", {{"X-Tarn-Token", token}}, "{}", "application/json");
    loaded.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!res || res->status != 200) {
      std::cerr << "a command failed under the trickling clients\n";
      loaded.back() = 60000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cout << fmt::format(R"({{"measure":"ipc_under_trickle","max_ms":{:.1f},"median_ms":{:.2f},"calls":{}}})",
                           *std::max_element(loaded.begin(), loaded.end()), median(loaded), loaded.size())
            << std::endl;

  const auto term = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
  const double ended = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - term).count();
  stop_trickle = true;
  tricklers.join();
  std::cout << fmt::format(R"({{"measure":"sigterm_under_trickle","ms":{:.0f}}})", ended) << std::endl;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
