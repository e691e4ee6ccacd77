#pragma once
// One running copy per user: the first copy listens on an abstract local
// socket named after the application identifier (and the user's data
// folder); a later copy hands over its arguments and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class SingleInstanceGuard {
 public:
  ~SingleInstanceGuard();
  // Whether another copy is running (same test as `acquire`).
  static bool other_running();
  // Becomes the running copy, or gives null when another copy runs; in that
  // case the arguments and working folder have been passed to it.
  // `on_second_launch` is called on a background thread of the first copy.
  static std::unique_ptr<SingleInstanceGuard> acquire(const std::vector<std::string>& args, const std::string& cwd,
                                                      std::function<void()> on_second_launch);

 private:
  SingleInstanceGuard() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn
