#pragma once
// Reading ZIP archives (plug-in packages, product packages) through libzip,
// and the one rule that turns an entry's stored name into a path that stays
// inside the folder it is extracted to. Every reader of entry names uses
// `enclosed_entry_name`, so a name that a listing shows and the relative path
// that an extraction writes are the same text.
#include "core/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct zip;
struct zip_file;

namespace tarn {

namespace fs = std::filesystem;

// The stored name of an entry as a relative path with "/" between its
// components, or none when the name does not name a file inside the top
// folder. A backslash separates components as "/" does (archives made on
// Windows use it); empty and "." components are dropped and ".." goes one
// level up (so "a/../b.ms" is "b.ms"). No name for: a NUL, a root ("/" or
// "\" first, network names included), a drive ("C:" first), a climb above
// the top, or a last component that is "." or ".." (it names no file). A
// name that ends with a separator is a folder, not a file: callers skip it
// before asking (see `ZipEntry::is_folder`). The skip rules for "__MACOSX/"
// and hidden files stay with each caller.
std::optional<std::string> enclosed_entry_name(std::string_view stored);

// One entry opened for reading. Its content is checked against the stored
// CRC-32 when the end is read.
class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ZipEntry& operator=(ZipEntry&&) noexcept;
  ~ZipEntry();

  // The stored name, decoded as UTF-8 when the entry's flag says so and as
  // code page 437 otherwise.
  const std::string& name() const { return name_; }
  // The stored name ends with "/" or a backslash.
  bool is_folder() const;
  // The uncompressed size as the directory records it.
  std::uint64_t size() const { return size_; }
  // Reads up to buffer.size() bytes of the decompressed content; 0 at the
  // end. Fails with libzip's text (a CRC mismatch, a damaged stream).
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  ZipEntry(zip_file* file, std::string name, std::uint64_t size) : file_(file), name_(std::move(name)), size_(size) {}
  zip_file* file_ = nullptr;
  std::string name_;
  std::uint64_t size_ = 0;
};

class ZipArchive {
 public:
  // Opens a regular file and reads its central directory. Fails with
  // "ZIP açılamadı: {}" (the operating system's text) or "ZIP okunamadı
  // (bozuk olabilir): {}" (libzip's text).
  static Result<ZipArchive> open(const fs::path& path);

  // Why `open_detailed` failed: the file could not be opened (`file`, with
  // the operating system's text) or its directory could not be read
  // (libzip's text), for callers that word the two cases themselves.
  struct OpenFailure {
    bool file = false;
    std::string detail;
  };
  static std::expected<ZipArchive, OpenFailure> open_detailed(const fs::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // Opens the entry at `index` (directory order). Fails with libzip's text
  // alone, for example for an encrypted entry or an unsupported compression
  // method.
  Result<ZipEntry> open_entry(std::uint64_t index);
  // The stored name of the entry at `index` (decoded as `ZipEntry::name`),
  // read from the directory without opening the entry; libzip's text alone
  // on failure.
  Result<std::string> entry_name(std::uint64_t index);

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace tarn
