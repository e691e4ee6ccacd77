#pragma once
// Files of the data folder that others write too (the host bridges' status
// and result files, the job queues) or that anyone could replace: a folder
// is opened without following a link, and only regular files are read or
// deleted, opened without following a link and without blocking (a FIFO or
// a device reads as nothing), each read capped to a size that fits it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  };
  // The folder's entries in listing order ("." and ".." left out).
  std::vector<Entry> list() const;
  // The whole file when it is a regular file of at most `max_bytes`.
  std::optional<std::string> read(std::string_view name, std::size_t max_bytes) const;
  // Deletes the entry when it is a regular file.
  bool remove_file(std::string_view name) const;

 private:
  explicit DataFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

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
