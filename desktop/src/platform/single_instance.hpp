#pragma once
// One running copy per user: the first copy holds a lock and listens on a
// local socket, both named after the application identifier and the user's
// data folder, in a folder only the user can enter (the runtime folder, else
// one beside the data root), so no other user can take the name first. A
// later copy hands over its arguments to a peer of the same user, says so on
// the standard error stream and ends.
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
