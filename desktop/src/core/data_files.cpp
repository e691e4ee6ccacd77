#include "core/data_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarn {

namespace {

std::filesystem::file_time_type modified_of(const struct stat& st) {
  using namespace std::chrono;
  const auto since_epoch = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  // file_time_type's clock counts from its own epoch; go through the system clock.
  const auto sys = system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
  return std::chrono::file_clock::from_sys(sys);
}

// Reads an open regular file of at most `max_bytes`; closes `fd`. A failure
// leaves its error number in `error_number` when given: EISDIR or EINVAL for
// what is not a regular file, EFBIG for a file above the cap.
std::optional<std::string> read_capped(int fd, std::size_t max_bytes, int* error_number) {
  auto failed = [&](int e) -> std::optional<std::string> {
    ::close(fd);
    if (error_number) *error_number = e;
    return std::nullopt;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failed(EFBIG);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A file that grows while it is read is cut at the cap plus one byte,
  // which then refuses it.
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_bytes) break;
      out.resize(std::min(max_bytes + 1, out.size() + 4096));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return failed(EFBIG);
  ::close(fd);
  out.resize(got);
  return out;
}

constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kOpenFolder = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::optional<DataFolder> DataFolder::open(const std::filesystem::path& root,
                                           std::initializer_list<std::string_view> below) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  for (std::string_view part : below) {
    const std::string name(part);
    const int next = ::openat(fd, name.c_str(), kOpenFolder);
    ::close(fd);
    if (next < 0) return std::nullopt;
    fd = next;
  }
  return DataFolder(fd);
}

DataFolder::DataFolder(DataFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolder& DataFolder::operator=(DataFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolder::~DataFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<DataFolder::Entry> DataFolder::list() const {
  std::vector<Entry> out;
  const int dup = ::openat(fd_, ".", kOpenFolder);
  if (dup < 0) return out;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return out;
  }
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry e;
    e.name = std::string(name);
    struct stat st;
    if (::fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.regular = S_ISREG(st.st_mode);
      e.modified = modified_of(st);
      e.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> DataFolder::read(std::string_view name, std::size_t max_bytes) const {
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), kOpenFile);
  if (fd < 0) return std::nullopt;
  return read_capped(fd, max_bytes, nullptr);
}

bool DataFolder::remove_file(std::string_view name) const {
  const std::string n(name);
  struct stat st;
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlinkat(fd_, n.c_str(), 0) == 0;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                             int* error_number) {
  const int fd = ::open(path.c_str(), kOpenFile);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return read_capped(fd, max_bytes, error_number);
}

std::optional<std::string> read_chosen_file(const std::filesystem::path& path, std::size_t max_bytes,
                                            int* error_number) {
  const int fd = ::open(path.c_str(), kOpenFile & ~O_NOFOLLOW);
  if (fd < 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return read_capped(fd, max_bytes, error_number);
}

}  // namespace tarn
