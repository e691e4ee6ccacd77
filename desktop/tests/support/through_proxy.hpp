#pragma once
// Every request of the program through a proxy of netproxy/ for the length
// of a test, as libcurl takes http_proxy from the environment; the proxy
// variables are put back as they were.
#include "netproxy/proxy.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::testing {

struct ThroughProxy {
  netproxy::Proxy proxy;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  ThroughProxy() {
    proxy.start();
    for (const char* v : {"http_proxy", "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(v);
      saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  }
  ~ThroughProxy() {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    proxy.stop();
  }
  ThroughProxy(const ThroughProxy&) = delete;
  ThroughProxy& operator=(const ThroughProxy&) = delete;
};

}  // namespace tarn::testing
