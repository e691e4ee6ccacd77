#pragma once
// One running copy per user: the first copy holds a lock and listens on a
// local socket, both named after the application identifier and the user's
// data folder, in a folder only the user can enter (the runtime folder, else
// one beside the data root), so no other user can take the name first. A
// later copy hands over its arguments to a peer of the same user, says so on
// the standard error stream and ends.
#include <atomic>
#include <filesystem>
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

// The lock a running copy holds on its data folder for its whole run: a
// regular file in the data folder itself (".instance.lock", no link
// followed). Copies that cannot see each other's single-instance guard
// (each under another runtime folder: another login, ssh, sudo) still meet
// here, so one does not take the other's working folders for leftovers of
// a killed run.
class DataFolderLock {
 public:
  // `cannot_lock`: the folder's file system cannot lock at all (NFS without
  // its lock service, some network and FUSE mounts), which says nothing of
  // other copies; `failed`: the lock file cannot be opened, or the lock
  // failed otherwise.
  enum class State { held, other_copy, cannot_lock, failed };
  // What locks the open lock file: flock unless a test puts a double in its
  // place (-1 with errno set on failure, as flock answers).
  using LockCall = int (*)(int fd, int operation);
  // Opens the lock file of `folder` (made when missing; something else in
  // its place is moved aside, only the entry found there and never a lock
  // file another copy has made meanwhile, and only the newest of those set
  // aside is kept) and tries the lock once, without waiting.
  // `before_move_aside` runs just before such a move (a test's stand-in for
  // a copy starting at the same moment).
  static std::unique_ptr<DataFolderLock> take(const std::filesystem::path& folder, LockCall lock_call = nullptr,
                                              const std::function<void()>& before_move_aside = {});
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  State state() const;
  // Why it could not be taken (`cannot_lock`, `failed`): the system's text.
  const std::string& error() const { return error_; }
  // While another copy holds it: a thread of its own takes it once that
  // copy has ended and then calls `taken` (on that thread).
  void take_when_free(std::function<void()> taken);

 private:
  DataFolderLock() = default;
  struct Waiter;
  int fd_ = -1;
  LockCall lock_call_ = nullptr;
  std::string error_;
  std::atomic<State> state_{State::failed};
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace tarn
