#pragma once
// A benchmark's own application home: a fresh folder under /tmp whose
// "local" and "roaming" sub-folders stand for the user's data
// (XDG_DATA_HOME) and settings (XDG_CONFIG_HOME) folders, for this process
// and the programs it starts, so that no run reads or leaves anything in the
// user's own folders. The benchmark keeps its other files below the same
// folder and removes it at the end.
//
//   const fs::path home = tarn::bench::bench_home("tarn-export-bench", tarn::bench::LocalTest::off);
//   ...
//   fs::remove_all(home);
#include "core/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace tarn::bench {

// Local-test mode (KAVO_LOCAL_TEST=1) keeps the data below "test-local" and
// the credentials apart; off, the variable is removed so that the caller's
// environment does not decide it.
enum class LocalTest { off, on };

// Makes /tmp/<name>-XXXXXX, points the variables below it, sets the mode and
// creates the application's folders; a failure ends the benchmark.
inline std::filesystem::path bench_home(std::string_view name, LocalTest mode) {
  std::string tmpl = "/tmp/" + std::string(name) + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::filesystem::path home(tmpl);
  ::setenv("XDG_DATA_HOME", (home / "local").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "roaming").c_str(), 1);
  if (mode == LocalTest::on)
    ::setenv("KAVO_LOCAL_TEST", "1", 1);
  else
    ::unsetenv("KAVO_LOCAL_TEST");
  if (!ensure_app_dirs()) {
    std::fprintf(stderr, "the application folders could not be made below %s\n", home.c_str());
    std::exit(1);
  }
  return home;
}

}  // namespace tarn::bench
