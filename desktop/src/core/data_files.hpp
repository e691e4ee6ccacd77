#pragma once
// Files of the data folder that others write too (the host bridges' status
// and result files, the job queues) or that anyone could replace: a folder
// is opened without following a link, and only regular files are read or
// deleted, opened without following a link and without blocking (a FIFO or
// a device reads as nothing), each read capped to a size that fits it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace tarn {

class DataFolder {
 public:
  // `root` (followed as it is: the data root may lie elsewhere on purpose)
  // and then each folder of `below`, none of which may be a link. Empty when
  // any of them is missing, is a link or is not a folder.
  static std::optional<DataFolder> open(const std::filesystem::path& root,
                                        std::initializer_list<std::string_view> below = {});
  DataFolder(DataFolder&& other) noexcept;
  DataFolder& operator=(DataFolder&& other) noexcept;
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  ~DataFolder();

  struct Entry {
    std::string name;
    bool regular = false;  // a regular file (links are not followed)
    std::filesystem::file_time_type modified;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
  };
  // The folder's entries in listing order ("." and ".." left out).
  std::vector<Entry> list() const;
  // The whole file when it is a regular file of at most `max_bytes`; on
  // failure `error_number`, when given, receives the error number as
  // `read_regular_file` gives it.
  std::optional<std::string> read(std::string_view name, std::size_t max_bytes, int* error_number = nullptr) const;
  // Deletes the entry when it is a regular file.
  bool remove_file(std::string_view name) const;
  // Deletes the entry whatever it is except a folder: a link itself (never
  // what it points to), a file, a pipe, a socket.
  bool remove_entry(std::string_view name) const;

  // What `name` is, a link not followed.
  enum class Kind { missing, regular, folder, link, other };
  Kind kind(std::string_view name) const;
  // The folder `name` inside this one, opened without following a link;
  // the error number when it cannot be opened (ENOENT when it is missing,
  // ELOOP for a link, ENOTDIR for anything but a folder).
  std::expected<DataFolder, int> folder(std::string_view name) const;
  // The program's own folder `name`, created when missing. Something else in its place (a
  // link, a file) is first moved aside (`move_aside` with the tag "aside"
  // and the entry found, so that a folder another copy has made in its
  // place meanwhile stays where it is and is the one opened) and logged, so
  // that a foreign entry never blocks the program's own folder and nothing
  // is followed or deleted. The error number on failure. With `create`
  // false a missing folder stays missing (ENOENT). `shown` is this folder's
  // path for the log line. `before_move_aside` runs just before such a
  // rename (a test's stand-in for another copy).
  std::expected<DataFolder, int> own_folder(std::string_view name, bool create,
                                            const std::filesystem::path& shown = {},
                                            const std::function<void()>& before_move_aside = {}) const;
  // The metadata of `name`, a link not followed; false when it cannot be read.
  bool stat(std::string_view name, struct ::stat& out) const;
  // Renames `name` to a free name "<name>.<tag>-<UTC time>" (with "-2",
  // "-3"... when taken; a name taken meanwhile is never replaced) in this
  // folder, whatever it is (a link is renamed, not followed); the new name,
  // or the error number.
  // With `found` (what `stat` gave for `name` earlier), only that entry is
  // moved: when another entry stands there now (another process replaced it
  // meanwhile), nothing is moved and the answer is ESTALE. Another entry
  // that comes in between the look and the rename is moved back at once
  // (ESTALE too), so the entry of another process is never left aside.
  // `before_rename` runs between the look and the rename (a test's stand-in
  // for another process).
  std::expected<std::string, int> move_aside(std::string_view name, std::string_view tag,
                                             const struct ::stat* found = nullptr,
                                             const std::function<void()>& before_rename = {}) const;
  // Opens `name` of this folder with `flags` (`mode` when created): the
  // descriptor, or -1 with errno set.
  int open_file(std::string_view name, int flags, unsigned mode = 0) const;
  // Renames inside this folder; 0, or the error number.
  int rename(std::string_view from, std::string_view to) const;
  // Writes `contents` to `name` through the temporary `tmp_name` of this
  // folder: any earlier entry of that name is removed first (not followed),
  // the file is created afresh, flushed to the disk when `sync`, and renamed
  // over `name`, this folder then flushed too when `sync`. 0, or the error
  // number of a failure before the rename (the temporary is then removed
  // and `name` is as it was). Once renamed the file stands and the answer is
  // 0: a failed flush of the folder after it is logged.
  int write_file(std::string_view name, std::string_view tmp_name, std::string_view contents, bool sync) const;
  // The folder's path as the system names it now (for log lines).
  std::filesystem::path where() const;
  // The time stamp the folder's file system gives a file written now (an
  // unnamed file, or where there are none a named one removed at once);
  // none when nothing can be written here.
  std::optional<std::filesystem::file_time_type> time_now() const;

  // Removes the folder `name` and everything in it without following a
  // link: only regular files and folders are deleted. The walk stops at the
  // first entry that is neither (a link, a device, a socket) and deletes
  // nothing more, unless `others` says to remove such an entry itself (a
  // link is removed, never what it points to).
  struct TreeRemoval {
    bool removed = false;        // the folder is gone (or was never there)
    std::string stopped_at;      // the entry that stopped the walk ("a/b/link"), if any
    int error_number = 0;        // a deletion that failed, if any
  };
  enum class Others { stop, remove };
  TreeRemoval remove_tree(std::string_view name, Others others = Others::stop) const;
  // The same for `found`, the folder opened earlier as `name` here: what is
  // in it is removed through it, and `name` only while it is still that
  // folder, so a folder that took the name meanwhile is never touched.
  TreeRemoval remove_found_tree(std::string_view name, const DataFolder& found, Others others = Others::stop) const;

 private:
  explicit DataFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the work folders that a run of the program killed halfway left
// behind (run at start, while nothing of this run works in them): each
// folder of `folder` whose name `left_behind` matches, without following a
// link (`DataFolder::remove_tree`); a link or a file of such a name is left
// alone. Each removal is logged at INFO, a removal that stopped at ERROR;
// `shown` is the folder's path for the log. Gives the names removed.
std::vector<std::string> remove_left_work_folders(const DataFolder& folder,
                                                  const std::function<bool(std::string_view)>& left_behind,
                                                  const std::filesystem::path& shown);
// The same where the folder's content tells too (an owner's mark in it):
// `left_behind` is given the name and the folder opened (not followed), and
// only that folder is removed, never one that took its name meanwhile.
std::vector<std::string> remove_left_work_folders(
    const DataFolder& folder, const std::function<bool(std::string_view, const DataFolder&)>& left_behind,
    const std::filesystem::path& shown);

// Makes the copies of the program that share a folder take turns at a piece
// of work (and the threads of one copy too), held from the constructor to the
// destructor. The turn is an exclusive lock on the folder's lock file
// ".turn.lock", opened for writing (a network file system grants no
// exclusive lock through a descriptor opened only for reading), and on the
// folder itself, which earlier versions of the program lock, together with
// the file ".turn.owner", made only when it is not there and naming the run
// that holds the turn. A copy for which no lock works on the folder (no lock
// service, a mount of its own) takes turns by that file alone; a copy that
// holds the lock takes it too and honours it, so that the two take turns
// (and the log says once when the lock and the file disagree). An owner file
// whose run has ended is taken away at once, and so is one whose maker held
// the lock on this boot of this computer, which this copy holds now; one
// whose run is seen running stays however long; one whose run cannot be
// seen from here (another computer's, another PID namespace's), or that
// names no run, is taken away
// once this process has seen it unchanged for longer than any turn lasts,
// counted by its own clock of elapsed time, never by the time of day. A turn
// that cannot be taken at all (the folder cannot be opened, or with
// Link::refused is a link; nothing can be locked or made) is logged, once per
// folder and cause, and the work goes on without it.
class FolderTurn {
 public:
  enum class Link { followed, refused };
  // Waits for the turn; a holder that keeps it longer than `longest` (a copy
  // stopped in a debugger) is passed by, and `passed_by` is logged.
  FolderTurn(const std::filesystem::path& folder, std::chrono::milliseconds longest, std::string_view passed_by,
             Link link = Link::followed);
  // Tries once, without waiting.
  static FolderTurn try_now(const std::filesystem::path& folder, Link link = Link::followed);
  FolderTurn(FolderTurn&& other) noexcept;
  FolderTurn& operator=(FolderTurn&& other) noexcept;
  ~FolderTurn();
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

  // Another copy, or another thread of this one, holds the turn: this one
  // was not taken (only a `try_now` answers so).
  bool taken_elsewhere() const { return elsewhere_; }
  // Of those: another thread of this copy held a turn on the folder when
  // this one was tried, so the holder is this copy (as far as it can tell:
  // another copy may have held it as well, where locks keep nothing apart).
  bool taken_here() const { return elsewhere_ && here_; }

 private:
  FolderTurn() = default;
  enum class Attempt { held, elsewhere, without };
  Attempt attempt(const std::filesystem::path& folder, Link link);
  Attempt attempt_once(const std::filesystem::path& folder, Link link);
  // `locked`: this turn holds a lock; `both_locks`: the lock file's and the
  // folder's.
  Attempt take_owner_file(const std::filesystem::path& folder, bool locked, bool both_locks);
  void release();
  int folder_fd_ = -1;
  int file_fd_ = -1;
  bool owner_file_ = false;  // this turn made ".turn.owner"
  std::uint64_t owner_dev_ = 0, owner_ino_ = 0;
  std::uint64_t folder_dev_ = 0, folder_ino_ = 0;
  bool counted_ = false;  // counted among the turns this process holds
  bool elsewhere_ = false;
  bool here_ = false;
};

// A side file's lock (flock) waited for a bounded time: a lock held far
// longer than its holder's work takes belongs to a copy that stopped.
enum class BoundedFlock {
  locked,          // held by this descriptor now
  held_elsewhere,  // still another's at `until`, or `give_up` said so first
  unsupported,     // the file system refused the lock itself: go on without
};
// Takes flock `operation` (LOCK_SH or LOCK_EX) on `fd`, trying again until
// `until` (one try when that has passed); `give_up`, asked between tries,
// can end the wait sooner.
BoundedFlock flock_until(int fd, int operation, std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& give_up = {});

// One file read the same way: the folder of `path` as given, the file not
// followed, not blocking, regular, at most `max_bytes`. On failure
// `error_number`, when given, receives the error number (ENOENT for a file
// that is not there, ELOOP for a link, EISDIR or EINVAL for what is not a
// regular file, EFBIG for one above the cap).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                             int* error_number = nullptr);

// A file the user chose in a dialog, read the same way except that a link
// is followed (the choice was the user's): regular, not blocking, its size
// tested from its metadata before any byte is read, at most `max_bytes`.
std::optional<std::string> read_chosen_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            int* error_number = nullptr);

}  // namespace tarn
