// tarn-localbackend --data DIR [--port N] [--seed demo]
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "localbackend/server.hpp"

namespace {

void usage() {
  std::cerr << "usage: tarn-localbackend --data DIR [--port N] [--seed demo]\n";
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 for an exception from the server, 0 after a normal stop.
int main(int argc, char** argv) {
  localbackend::Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      // Moves the loop's own index, so the value is not read again as an option.
      return argv[++i];
    };
    if (a == "--data") {
      opts.data_dir = next();
    } else if (a == "--port") {
      try {
        // stoi throws on text without a number and on values too large for int; both end in the
        // usage text.
        opts.port = std::stoi(next());
      } catch (...) {
        usage();
        return 2;
      }
      if (opts.port < 0 || opts.port > 65535) {
        usage();
        return 2;
      }
    } else if (a == "--seed") {
      if (next() != "demo") {
        usage();
        return 2;
      }
      opts.seed_demo = true;
    } else {
      usage();
      return 2;
    }
  }
  if (opts.data_dir.empty()) {
    usage();
    return 2;
  }

  // Signals are taken by a waiting thread, not by a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread is started: new threads inherit the mask, and one without it could
  // take the signal with its default action, ending the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  try {
    localbackend::Server server(opts);
    server.start();
    std::cout << "localbackend: " << server.base_url() << " anon_key=" << server.anon_key() << std::endl;
    if (opts.seed_demo) {
      // For whoever runs the demo: the accounts to sign in with. Standard
      // output keeps its one line.
      std::cerr << "localbackend: demo accounts (sign in with an address; its code appears here):\n";
      for (const auto& line : server.demo_accounts()) std::cerr << "localbackend:   " << line << "\n";
      std::cerr << std::flush;
    }
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&set, &sig);
      server.stop();
    });
    server.wait();
    // Joined before the block ends, since destroying a running std::thread terminates the program
    // and the waiter uses `server` by reference.
    waiter.join();
  } catch (const std::exception& e) {
    std::cerr << "tarn-localbackend: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
