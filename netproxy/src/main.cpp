// tarn-netproxy [--port N] [--fault JSON]...
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "netproxy/proxy.hpp"

namespace {

// The only text for wrong arguments; main() answers exit code 2 after it, and 1 for failures while
// running.
void usage() {
  std::cerr << "usage: tarn-netproxy [--port N] [--fault JSON]... [--idle-timeout-s N] [--io-timeout-s N]\n";
}

// Leaves `out` alone unless the whole text is a number from `low` to `high`. std::stoi stops at
// the first odd character, so "80x" gives 80 with 2 of 3 characters used and is refused; no digits
// or an overflow throw, which also ends in false.
bool number(const std::string& text, int low, int high, int& out) {
  try {
    std::size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size() || v < low || v > high) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  netproxy::Options opts;
  std::vector<netproxy::Fault> faults;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options come in pairs, so a name without a value ends here.
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    std::string value = argv[++i];
    int n = 0;
    if (a == "--port" && number(value, 0, 65535, n)) {
      opts.port = n;
    } else if (a == "--idle-timeout-s" && number(value, 1, 3600, n)) {
      opts.idle_timeout = std::chrono::seconds(n);
    } else if (a == "--io-timeout-s" && number(value, 1, 3600, n)) {
      opts.io_timeout = std::chrono::seconds(n);
    } else if (a == "--fault") {
      auto parsed = netproxy::fault_from_json(value);
      if (!parsed.fault) {
        std::cerr << "tarn-netproxy: --fault: " << parsed.error << "\n";
        return 2;
      }
      faults.push_back(*parsed.fault);
    } else {
      usage();
      return 2;
    }
  }

  // Signals are taken by a waiting thread, not by a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Threads inherit this mask, so it must be set before the proxy or the waiter starts one.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  try {
    netproxy::Proxy proxy(opts);
    // Queued before start(), so the first request already meets them.
    for (const auto& f : faults) proxy.add_fault(f);
    proxy.start();
    // Flushed at once, because a reader on a pipe may need the port that was picked.
    std::cout << "netproxy: " << proxy.base_url() << std::endl;
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&set, &sig);
      proxy.stop();
    });
    proxy.wait();
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "tarn-netproxy: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
