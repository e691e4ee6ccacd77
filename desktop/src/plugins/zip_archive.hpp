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

// The Turkish text of a libzip error code (the reader's own texts are
// English and never shown).
std::string zip_error_text(int libzip_code);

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
  // The uncompressed size as the directory records it (a claim: what the
  // content really holds is only known once it is read).
  std::uint64_t size() const { return size_; }
  // The entry is marked as a symbolic link in its external attributes (a
  // Unix mode of S_IFLNK): its content is a link target, not a file.
  bool is_link() const { return link_; }
  // Reads up to buffer.size() bytes of the decompressed content; 0 at the
  // end. Fails with the reader's Turkish text (`zip_error_text`: a CRC
  // mismatch, a damaged stream).
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipArchive;
  ZipEntry(zip_file* file, std::string name, std::uint64_t size) : file_(file), name_(std::move(name)), size_(size) {}
  zip_file* file_ = nullptr;
  std::string name_;
  std::uint64_t size_ = 0;
  bool link_ = false;
};

// What the directory says of one entry, read without opening it.
struct ZipEntryInfo {
  std::string name;                  // decoded as `ZipEntry::name`
  std::uint64_t size = 0;            // declared uncompressed size
  std::uint64_t compressed_size = 0;
  bool link = false;                 // as `ZipEntry::is_link`
};

// The decompressed bytes that `ZipEntry::read` has handed out in this
// process so far: how much of its archives an operation really unpacked,
// for the tests and benchmarks that bound it.
std::uint64_t zip_bytes_unpacked();

// No package of either kind holds more entries than this (folders included).
inline constexpr std::uint64_t kMaxArchiveEntries = 10'000;

// "ZIP'te çok fazla dosya var ({count}); en fazla {max} olabilir — paket açılmadı".
std::string too_many_entries_text(std::uint64_t count, std::uint64_t max_entries);

class ZipArchive {
 public:
  // Opens a regular file and reads its central directory. An archive whose
  // end record counts more than `max_entries` entries is refused before its
  // directory is read (a directory of a million entries would take seconds
  // and hundreds of megabytes to read), with `too_many_entries_text`. Other
  // failures: "ZIP açılamadı: {}" (the reason in Turkish) or "ZIP okunamadı
  // (bozuk olabilir): {}" (the reader's reason, `zip_error_text`).
  static Result<ZipArchive> open(const fs::path& path, std::uint64_t max_entries = kMaxArchiveEntries);

  // Why `open_detailed` failed: the file could not be opened (`file`, with
  // the reason in Turkish), it counts too many entries (`entries`, the
  // count, with `too_many_entries_text` as the detail) or its directory
  // could not be read (the reader's reason, `zip_error_text`), for callers
  // that word the cases themselves.
  struct OpenFailure {
    bool file = false;
    std::string detail;
    std::uint64_t entries = 0;
  };
  static std::expected<ZipArchive, OpenFailure> open_detailed(const fs::path& path,
                                                              std::uint64_t max_entries = kMaxArchiveEntries);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;
  // The size of the archive file itself.
  std::uint64_t file_size() const { return file_size_; }
  // Opens the entry at `index` (directory order). Fails with the reader's
  // Turkish text alone, for example for an encrypted entry or an unsupported
  // compression method.
  Result<ZipEntry> open_entry(std::uint64_t index);
  // The stored name of the entry at `index` (decoded as `ZipEntry::name`),
  // read from the directory without opening the entry; the reader's Turkish
  // text alone on failure.
  Result<std::string> entry_name(std::uint64_t index);
  // The directory's record of the entry at `index`; the reader's Turkish
  // text alone on failure.
  Result<ZipEntryInfo> entry_info(std::uint64_t index);

 private:
  ZipArchive(zip* archive, std::uint64_t file_size) : archive_(archive), file_size_(file_size) {}
  zip* archive_ = nullptr;
  std::uint64_t file_size_ = 0;
};

// How much one extraction may write. The bounds lie far above what real
// packages hold, so that only a crafted or broken archive (a "ZIP bomb")
// meets them: a small file that unpacks into gigabytes, a directory of a
// hundred thousand entries, an entry whose content outgrows its declared
// size.
//
// The ratio holds twice: for each entry that declares more than the floor
// (its declared size against its compressed size), and for the archive as a
// whole once all entries together declare more than the floor (their
// declared sizes against the archive file's own size), so that many entries
// each just below the floor cannot add up to gigabytes.
struct ArchiveLimits {
  std::uint64_t max_entries = 0;         // entries in the directory, folders included
  std::uint64_t max_total_bytes = 0;     // the declared sizes of all entries together
  std::uint64_t max_ratio = 0;           // declared size / compressed size of one entry (or of the archive)...
  std::uint64_t ratio_floor_bytes = 0;   // ...for an entry (or all of them) declaring more than this
  std::uint64_t free_reserve_bytes = 0;  // left free on the disk after the extraction
};

// Plug-in packages: MAXScript files with a few pictures, at most 200 MB
// packed. Script text packs about tenfold; only an entry above 8 MiB, or an
// archive unpacking into more than 8 MiB in all, is held to the ratio.
inline constexpr ArchiveLimits kPluginPackageLimits{
    .max_entries = kMaxArchiveEntries,
    .max_total_bytes = 1ull << 30,  // 1 GiB
    .max_ratio = 200,
    .ratio_floor_bytes = 8ull << 20,
    .free_reserve_bytes = 256ull << 20,
};
// Product packages: up to two scene files of one or more gigabytes, pictures
// and textures, which pack two to ten times. A plain uncompressed texture of
// one colour packs far better than 200:1, so only an entry above 64 MiB, or
// an archive unpacking into more than 64 MiB in all, is held to the ratio.
inline constexpr ArchiveLimits kProductPackageLimits{
    .max_entries = kMaxArchiveEntries,
    .max_total_bytes = 16ull << 30,  // 16 GiB
    .max_ratio = 200,
    .ratio_floor_bytes = 64ull << 20,
    .free_reserve_bytes = 256ull << 20,
};

// The archive's directory held to `limits`, before anything is unpacked:
// the entry count, each entry's compression ratio, the declared sizes
// against the total, and the whole archive's ratio. The declared size of
// all entries together, or the Turkish text of the first bound it breaks
// (naming the entry where one entry breaks it). The extraction guard
// weighs an archive with it; so does a reader that unpacks only part of a
// package (the bulk scan), so that it refuses what the extraction would.
Result<std::uint64_t> weigh_archive(ZipArchive& archive, const ArchiveLimits& limits);

// The guard of one extraction: `check` reads the whole directory before
// anything is written (entry count, the declared sizes against the total,
// each entry's and the whole archive's compression ratio, the free space of
// the target's file system); `admit` then counts the bytes really written
// for an entry and refuses those beyond its declared size, so that no more
// is ever written than the directory promised. Every refusal is one Turkish
// text.
//
// The free space is shared: a guard reserves, process-wide and per file
// system, the bytes its extraction will still write, and `check` weighs the
// free space less what running extractions have reserved (and the reserve).
// The reservation shrinks as bytes are admitted and ends with the guard.
class ExtractionGuard {
 public:
  static Result<ExtractionGuard> check(ZipArchive& archive, const fs::path& target, const ArchiveLimits& limits);
  // `written` bytes of the entry `shown` (its display name) are on the disk
  // and `more` are about to follow; `declared` is its declared size.
  Result<void> admit(std::string_view shown, std::uint64_t declared, std::uint64_t written, std::uint64_t more);

  ExtractionGuard(ExtractionGuard&& other) noexcept;
  ExtractionGuard& operator=(ExtractionGuard&& other) noexcept;
  ExtractionGuard(const ExtractionGuard&) = delete;
  ExtractionGuard& operator=(const ExtractionGuard&) = delete;
  ~ExtractionGuard();

 private:
  explicit ExtractionGuard(const ArchiveLimits& limits) : limits_(limits) {}
  void release(std::uint64_t bytes);
  ArchiveLimits limits_;
  std::uint64_t total_written_ = 0;
  std::uint64_t device_ = 0;    // the file system of the reservation
  std::uint64_t reserved_ = 0;  // the bytes still reserved on it
};

// A size in Turkish notation for a refusal: "1,5 GB", "300 MB", "12 KB".
std::string archive_size_text(std::uint64_t bytes);

}  // namespace tarn
