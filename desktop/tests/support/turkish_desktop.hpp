#pragma once
// A Turkish user's desktop for the length of a test: LANG and LC_ALL
// tr_TR.UTF-8 and TZ Europe/Istanbul in the environment, the process's
// locale taken from it as the program takes it at start, the time zone
// read again. Everything is put back at the end. The locale is made by
// scripts/install-deps; without it the test fails rather than pass in the
// C locale unseen.
#include "core/desktop_locale.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::testing {

class TurkishDesktop {
 public:
  explicit TurkishDesktop(const char* zone = "Europe/Istanbul") {
    set("LANG", "tr_TR.UTF-8");
    set("LC_ALL", "tr_TR.UTF-8");
    set("TZ", zone);
    ::tzset();
    use_desktop_locale();
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype.rfind("tr_TR", 0) != 0)
      ADD_FAILURE() << "the locale tr_TR.UTF-8 is missing here (scripts/install-deps makes it)";
  }
  ~TurkishDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    ::tzset();
    std::setlocale(LC_ALL, "C");
  }
  TurkishDesktop(const TurkishDesktop&) = delete;
  TurkishDesktop& operator=(const TurkishDesktop&) = delete;

 private:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value, 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarn::testing
