#pragma once
// One running copy per user: the first copy holds a lock and listens on a
// local socket, both named after the application identifier and the user's
// data folder, in a folder only the user can enter (the runtime folder, else
// one beside the data root), so no other user can take the name first. A
// later copy hands over its arguments to a peer of the same user, says so on
// the standard error stream and ends.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

// What locks an open lock file: flock unless a test puts a double in its
// place (-1 with errno set on failure, as flock answers).
using FileLockCall = int (*)(int fd, int operation);

class SingleInstanceGuard {
 public:
  ~SingleInstanceGuard();
  // What the guard finds. Its lock taken by another copy means that copy
  // runs. A lock that fails otherwise (a file system without locks: the
  // folder beside the data root on NFS without its lock service, some
  // network and FUSE mounts) says nothing of other copies: then a copy of
  // this user answering on the guard's socket is the running one, and
  // without one this copy runs (`cannot_lock`, `error` saying why).
  enum class Finding { no_other_copy, other_copy, cannot_lock };
  struct Look {
    Finding finding = Finding::no_other_copy;
    std::string error;  // the lock's failure, whatever the finding
  };
  static Look look(FileLockCall lock_call = nullptr);
  // Whether another copy is running (`look`, the same test as `acquire`).
  static bool other_running();
  // Becomes the running copy, or gives null when another copy runs; in that
  // case the arguments and working folder have been passed to it.
  // `on_second_launch` is called on a background thread of the first copy.
  static std::unique_ptr<SingleInstanceGuard> acquire(const std::vector<std::string>& args, const std::string& cwd,
                                                      std::function<void()> on_second_launch,
                                                      FileLockCall lock_call = nullptr);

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
  using LockCall = FileLockCall;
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

// The copies using one data folder mark themselves in its folder
// ".instances", one file per copy named after its run (`run_owner_text`),
// so that a start knows of copies that no lock shows: a copy whose lock
// failed (a lock service that fails for one copy and not for another) or a
// file system without locks. Where locks work, a copy holds its mark's lock
// for its whole run and the mark says so: a copy of this boot of this
// computer that /proc does not show (another PID namespace, this computer
// under an identity it has since changed, a container with a host name of
// its own) is known to have ended once that lock is free. Another
// computer's lock may be its own alone: its copy is never taken for ended
// by it. A running copy also renews its mark every few seconds; a mark that
// nothing shows running (neither /proc nor a held lock) holds the folder
// only until this computer has seen it unrenewed for an hour (a data folder
// restored from another computer, a copy killed in a sandbox where no lock
// works), and is then taken for its copy's end.
inline constexpr std::chrono::hours kMarkOutlived{1};
struct CopiesBeside {
  std::size_t here = 0;       // copies that run, or may run, on this computer
  std::size_t elsewhere = 0;  // marks of another computer's copies, which may run or not
  // Of those, the copies that nothing shows running, and of these the ones
  // whose marks this computer has not seen before.
  std::size_t unproven = 0;
  std::size_t unproven_new = 0;
};
// Marks this copy on `folder` and gives the other copies marked there; the
// marks of copies that have ended are removed (a copy that only its mark's
// lock shows to have ended is taken for ended, with its work, by
// `run_state` from then on).
CopiesBeside enter_data_folder(const std::filesystem::path& folder);
// Takes this copy's mark away (a copy that is killed leaves it; the next
// start removes it).
void leave_data_folder(const std::filesystem::path& folder);

}  // namespace tarn
