#include "plugins/zip_archive.hpp"

#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <vector>

namespace tarn {

std::optional<std::string> enclosed_entry_name(std::string_view stored) {
  if (stored.empty() || stored.find('\0') != std::string_view::npos) return std::nullopt;
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (is_separator(stored.front())) return std::nullopt;
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (stored.size() >= 2 && ascii_letter(stored[0]) && stored[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::string_view last;
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t end = start;
    while (end < stored.size() && !is_separator(stored[end])) ++end;
    std::string_view piece = stored.substr(start, end - start);
    last = piece;
    if (piece == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  if (last.empty() || last == "." || last == ".." || parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

namespace {

std::string libzip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// ---- entries ----

ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)), size_(other.size_) {}

ZipEntry& ZipEntry::operator=(ZipEntry&& other) noexcept {
  if (this != &other) {
    if (file_) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    size_ = other.size_;
  }
  return *this;
}

ZipEntry::~ZipEntry() {
  if (file_) zip_fclose(file_);
}

bool ZipEntry::is_folder() const { return !name_.empty() && (name_.back() == '/' || name_.back() == '\\'); }

Result<std::size_t> ZipEntry::read(std::span<char> buffer) {
  zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
  if (n < 0) return fail(zip_file_strerror(file_));
  return static_cast<std::size_t>(n);
}

// ---- archives ----

Result<ZipArchive> ZipArchive::open(const fs::path& path) {
  auto archive = open_detailed(path);
  if (archive) return std::move(*archive);
  if (archive.error().file) return fail(fmt::format("ZIP açılamadı: {}", archive.error().detail));
  return fail(fmt::format("ZIP okunamadı (bozuk olabilir): {}", archive.error().detail));
}

std::expected<ZipArchive, ZipArchive::OpenFailure> ZipArchive::open_detailed(const fs::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the
  // caller; only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OpenFailure{true, system_errno_text(errno)});
  struct stat st{};
  int refused = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (refused) {
    ::close(fd);
    return std::unexpected(OpenFailure{true, system_errno_text(refused)});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int code = 0;
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (!archive) {
    ::close(fd);
    return std::unexpected(OpenFailure{false, libzip_code_text(code)});
  }
  return ZipArchive(archive);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> ZipArchive::entry_name(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_STRICT, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return fail(zip_strerror(archive_));
  return std::string(st.name);
}

Result<ZipEntry> ZipArchive::open_entry(std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return fail(zip_strerror(archive_));
  ZipEntry entry(file, {}, 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_STRICT, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return fail(zip_strerror(archive_));
  entry.name_ = st.name;
  entry.size_ = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  return entry;
}

}  // namespace tarn
