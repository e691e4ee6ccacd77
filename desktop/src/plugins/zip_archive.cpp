/*
 * Opens ZIP files through libzip, reads their directory and entries, and bounds what an extraction
 * may put on the disk. Opening looks at the file type and the claimed entry count on the raw
 * descriptor before libzip gets it; the archive then hands out directory records and entry readers
 * that own their libzip handle. An extraction calls `check` first, which weighs the directory and
 * books disk space, then `admit` before it writes each chunk; the guard's destructor gives back
 * what is left of the booking. The bookings and the count of unpacked bytes are process-wide, the
 * former behind a mutex, the latter atomic.
 */
#include "plugins/zip_archive.hpp"

#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace tarn {

// Resolves the name piece by piece on a stack of components, without touching the file system.
// "a\.\b/../c.ms" pushes "a" and "b", pops "b" and pushes "c.ms", which gives "a/c.ms".
std::optional<std::string> enclosed_entry_name(std::string_view stored) {
  if (stored.empty() || stored.find('\0') != std::string_view::npos) return std::nullopt;
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (is_separator(stored.front())) return std::nullopt;
  auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (stored.size() >= 2 && ascii_letter(stored[0]) && stored[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::string_view last;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing separator yields one more, empty piece: "a/" ends
  // with `last` empty and gets no name.
  while (start <= stored.size()) {
    std::size_t end = start;
    while (end < stored.size() && !is_separator(stored[end])) ++end;
    std::string_view piece = stored.substr(start, end - start);
    last = piece;
    if (piece == "..") {
      // Refused at the very step that climbs out, so "a/../../b" fails although a later component
      // follows.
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

std::string zip_error_text(int code) {
  switch (code) {
    case ZIP_ER_NOZIP: return "dosya bir ZIP arşivi değil";
    case ZIP_ER_INCONS: return "ZIP arşivinin yapısı tutarsız";
    case ZIP_ER_EOF: return "dosya beklenenden önce bitiyor (eksik kopyalanmış ya da indirilmiş olabilir)";
    case ZIP_ER_CRC: return "içerik sağlama toplamıyla (CRC) uyuşmuyor — dosya bozuk";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "sıkıştırılmış veri bozuk";
    case ZIP_ER_COMPNOTSUPP: return "desteklenmeyen sıkıştırma yöntemi";
    case ZIP_ER_ENCRNOTSUPP: return "desteklenmeyen şifreleme yöntemi";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "parola korumalı (şifreli) dosyalar açılamıyor";
    case ZIP_ER_MULTIDISK: return "birden çok parçaya bölünmüş ZIP arşivleri desteklenmiyor";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return "dosya okunurken hata oluştu";
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT: return "dosya açılamadı";
    case ZIP_ER_MEMORY: return "bellek yetersiz";
    default: return fmt::format("ZIP okuma hatası (kod {})", code);
  }
}

namespace {

std::string archive_error_text(zip_t* archive) { return zip_error_text(zip_error_code_zip(zip_get_error(archive))); }

// Why a package file could not be opened, in Turkish.
std::string open_error_text(int error_number) {
  switch (error_number) {
    case ENOENT: return "dosya bulunamadı";
    case EACCES:
    case EPERM: return "dosyaya erişim izni yok";
    case EISDIR: return "bu bir klasör, dosya değil";
    case EINVAL: return "normal bir dosya değil";
    case ELOOP: return "bağlantıların sonu gelmiyor";
    case ENAMETOOLONG: return "dosya yolu çok uzun";
    case ENOTDIR: return "yoldaki bir klasör klasör değil";
    default: return system_errno_text(error_number);
  }
}

// Unix file modes in the high half of the external attributes.
bool marked_as_link(zip_t* archive, std::uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read count as "not a link" and do not fail the entry.
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX && opsys != ZIP_OPSYS_OS_X) return false;
  // With attributes 0xA1FF0000 the shift leaves the mode 0xA1FF, and its type bits 0xA000 are
  // S_IFLNK.
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Reads `length` bytes at `offset`; false when fewer are there.
bool read_at(int fd, char* out, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    // pread leaves the descriptor's offset where it was, so these early reads do not disturb the
    // later hand-over to libzip. It may return less than asked, hence the loop; 0 means the file
    // has ended.
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Goes from the highest byte down: the bytes 34 12 with width 2 give 0x12, then 0x1234. The caller
// makes sure that `at + width` lies inside `bytes`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The entry count that the end records of the archive claim, read before
// the reader reads the directory: the largest of every end record in the
// file's last 64 KiB that could be the archive's own (it fits in the file
// with its comment, and the directory it names lies before it), taken from
// the zip64 end record when one is there. None when there is no such
// record (the reader then says what is wrong).
std::optional<std::uint64_t> claimed_entry_count(int fd, std::uint64_t file_size) {
  constexpr std::size_t kEndRecord = 22, kLocator = 20, kEnd64 = 56;
  if (file_size < kEndRecord) return std::nullopt;
  // The archive comment's length is a 16-bit field, so the end record starts at most 22 + 65535
  // bytes before the end of the file.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecord + 0xFFFF));
  const std::uint64_t tail_start = file_size - tail;
  std::string bytes(tail, '\0');
  if (!read_at(fd, bytes.data(), tail, tail_start)) return std::nullopt;
  std::optional<std::uint64_t> most;
  // Counts down in an unsigned type: the decrement happens in the test, so the body sees tail - 22
  // first and 0 last, without wrapping.
  for (std::size_t at = tail - kEndRecord + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
    if (at + kEndRecord + little_endian(bytes, at + 20, 2) > tail) continue;  // its comment runs past the end
    // The record holds two counts, one for this disk and one for the whole archive. The larger is
    // taken so that a low value in one cannot hide a high value in the other.
    std::uint64_t count = std::max(little_endian(bytes, at + 8, 2), little_endian(bytes, at + 10, 2));
    std::uint64_t directory_size = little_endian(bytes, at + 12, 4);
    std::uint64_t directory_offset = little_endian(bytes, at + 16, 4);
    std::uint64_t record_offset = tail_start + at;
    // The zip64 locator sits directly before the end record and holds the offset of the zip64 end
    // record, whose 64-bit fields then replace the narrow ones read above.
    if (at >= kLocator && bytes.compare(at - kLocator, 4, "PK\x06\x07") == 0) {
      std::string end64(kEnd64, '\0');
      const std::uint64_t offset = little_endian(bytes, at - kLocator + 8, 8);
      if (offset <= file_size - kEnd64 && read_at(fd, end64.data(), kEnd64, offset) &&
          end64.compare(0, 4, "PK\x06\x06") == 0) {
        count = std::max(little_endian(end64, 24, 8), little_endian(end64, 32, 8));
        directory_size = little_endian(end64, 40, 8);
        directory_offset = little_endian(end64, 48, 8);
        record_offset = offset;
      }
    }
    // Means offset + size <= record_offset, written as a subtraction because the sum of two 64-bit
    // values from the file could wrap. Offset 100 and size 50 fit a record at 150 exactly.
    if (directory_offset > record_offset || directory_size > record_offset - directory_offset) continue;
    // Which candidate the reader will settle on is not known here, so the highest claim counts.
    most = std::max(most.value_or(0), count);
  }
  return most;
}

// Relaxed order is enough for a plain running total: no other data is published through it.
std::atomic<std::uint64_t> unpacked_bytes{0};

// The bytes that running extractions will still write, per file system.
std::mutex reservation_mutex;
// Keyed by the st_dev of the extraction target, and accessed only with reservation_mutex held.
std::map<std::uint64_t, std::uint64_t> reserved_by_device;

}  // namespace

std::uint64_t zip_bytes_unpacked() { return unpacked_bytes.load(std::memory_order_relaxed); }

std::string too_many_entries_text(std::uint64_t count, std::uint64_t max_entries) {
  return fmt::format("ZIP'te çok fazla dosya var ({}); en fazla {} olabilir — paket açılmadı", count, max_entries);
}

// ---- entries ----

ZipEntry::ZipEntry(ZipEntry&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)), size_(other.size_), link_(other.link_) {}

ZipEntry& ZipEntry::operator=(ZipEntry&& other) noexcept {
  // Without this test a self-assignment would close the handle and then keep the closed one.
  if (this != &other) {
    if (file_) zip_fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    name_ = std::move(other.name_);
    size_ = other.size_;
    link_ = other.link_;
  }
  return *this;
}

ZipEntry::~ZipEntry() {
  if (file_) zip_fclose(file_);
}

bool ZipEntry::is_folder() const { return !name_.empty() && (name_.back() == '/' || name_.back() == '\\'); }

Result<std::size_t> ZipEntry::read(std::span<char> buffer) {
  zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
  if (n < 0) return fail(zip_error_text(zip_error_code_zip(zip_file_get_error(file_))));
  // Counted after the error test, so a failed read, whose result is negative, does not reach the
  // unsigned counter.
  unpacked_bytes.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
  return static_cast<std::size_t>(n);
}

// ---- archives ----

Result<ZipArchive> ZipArchive::open(const fs::path& path, std::uint64_t max_entries) {
  auto archive = open_detailed(path, max_entries);
  if (archive) return std::move(*archive);
  // A refused count is above `max_entries` and therefore not 0, which makes `entries` usable as
  // the mark of this case. Its text is already a full sentence and gets no prefix.
  if (archive.error().entries) return fail(archive.error().detail);
  if (archive.error().file) return fail(fmt::format("ZIP açılamadı: {}", archive.error().detail));
  return fail(fmt::format("ZIP okunamadı (bozuk olabilir): {}", archive.error().detail));
}

std::expected<ZipArchive, ZipArchive::OpenFailure> ZipArchive::open_detailed(const fs::path& path,
                                                                             std::uint64_t max_entries) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the
  // caller; only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OpenFailure{true, open_error_text(errno)});
  struct stat st{};
  // Folds the three refusals into one errno value, with 0 for a regular file, so that
  // open_error_text can word them like a failed open.
  int refused = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (refused) {
    ::close(fd);
    return std::unexpected(OpenFailure{true, open_error_text(refused)});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // No claim at all is not a refusal: libzip gets the file and names the defect itself.
  if (auto claimed = claimed_entry_count(fd, file_size); claimed && *claimed > max_entries) {
    ::close(fd);
    return std::unexpected(OpenFailure{false, too_many_entries_text(*claimed, max_entries), *claimed});
  }
  int code = 0;
  // On success libzip owns the descriptor and closes it with the archive; only the failure branch
  // below still has to close it.
  zip_t* archive = zip_fdopen(fd, 0, &code);
  if (!archive) {
    ::close(fd);
    return std::unexpected(OpenFailure{false, zip_error_text(code)});
  }
  return ZipArchive(archive, file_size);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), file_size_(other.file_size_) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    // zip_discard closes without writing anything back, which suits an archive that is only read.
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    file_size_ = other.file_size_;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipArchive::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  // libzip answers -1 for a null archive, the state a move leaves behind; it reads as empty here.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipEntryInfo> ZipArchive::entry_info(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // A record without a name is an error, while a missing size is tolerated and reads as 0. For an
  // entry above the ratio floor, weigh_archive treats a compressed size of 0 as too dense.
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_STRICT, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return fail(archive_error_text(archive_));
  ZipEntryInfo info;
  info.name = st.name;
  info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  info.link = marked_as_link(archive_, index);
  return info;
}

Result<std::string> ZipArchive::entry_name(std::uint64_t index) {
  auto info = entry_info(index);
  if (!info) return fail(info.error());
  return std::move(info->name);
}

Result<ZipEntry> ZipArchive::open_entry(std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (!file) return fail(archive_error_text(archive_));
  // The entry takes the handle before anything else can fail, so the error return below closes it
  // through the destructor.
  ZipEntry entry(file, {}, 0);
  auto info = entry_info(index);
  if (!info) return fail(info.error());
  entry.name_ = std::move(info->name);
  entry.size_ = info->size;
  entry.link_ = info->link;
  return entry;
}

// ---- the extraction guard ----

std::string archive_size_text(std::uint64_t bytes) {
  auto decimal = [](double value, const char* unit) {
    // 1610612736 bytes are 1.5 units of 2^30 and become "1,5 GB"; 12288 bytes give "12.0", which
    // loses its ".0" and becomes "12 KB". From 100 upwards no decimal is printed.
    std::string text = value >= 100 ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    std::replace(text.begin(), text.end(), '.', ',');
    return fmt::format("{} {}", text, unit);
  };
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) return decimal(b / (1ull << 30), "GB");
  if (bytes >= (1ull << 20)) return decimal(b / (1ull << 20), "MB");
  if (bytes >= 1024) return decimal(b / 1024, "KB");
  return fmt::format("{} bayt", bytes);
}

Result<std::uint64_t> weigh_archive(ZipArchive& archive, const ArchiveLimits& limits) {
  const std::uint64_t count = archive.entry_count();
  if (count > limits.max_entries) return fail(too_many_entries_text(count, limits.max_entries));
  auto too_dense = [](std::string_view what, std::uint64_t packed, std::uint64_t unpacked) {
    return fail(fmt::format("{} olağan dışı yüksek oranda sıkıştırılmış ({} veri {} olarak açılıyor); "
                            "paket güvenli görünmüyor, açılmadı",
                            what, archive_size_text(packed), archive_size_text(unpacked)));
  };
  std::uint64_t declared = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = archive.entry_info(i);
    if (!info) return fail(info.error());
    const std::string shown = lossy_utf8(enclosed_entry_name(info->name).value_or(info->name));
    // The zero test also keeps the division defined. The division drops the fraction, so with a
    // limit of 200 an entry at 200.9:1 still passes and one at 201:1 does not. 16 MiB packed into
    // 64 KiB is 256:1 and is refused under the plug-in limits.
    if (info->size > limits.ratio_floor_bytes &&
        (info->compressed_size == 0 || info->size / info->compressed_size > limits.max_ratio))
      return too_dense(fmt::format("ZIP'teki {}", shown), info->compressed_size, info->size);
    // `declared` never exceeds the limit at this point, so the subtraction cannot wrap, whereas
    // adding first could overflow on a huge declared size.
    if (info->size > limits.max_total_bytes - declared)
      return fail(fmt::format("ZIP açılınca {} sınırını aşıyor; paket açılmadı", archive_size_text(limits.max_total_bytes)));
    declared += info->size;
  }
  // The same ratio for the archive as a whole, weighed the same way as an
  // entry's (so that an archive of one entry that passes passes too).
  const std::uint64_t packed = archive.file_size();
  // Under the plug-in limits, 100 entries of 7 MiB each stay below the floor one by one, but 700
  // MiB out of a 2 MiB file is 350:1 and is refused here.
  if (declared > limits.ratio_floor_bytes && (packed == 0 || declared / packed > limits.max_ratio))
    return too_dense("ZIP", packed, declared);
  return declared;
}

Result<ExtractionGuard> ExtractionGuard::check(ZipArchive& archive, const fs::path& target, const ArchiveLimits& limits) {
  auto weighed = weigh_archive(archive, limits);
  if (!weighed) return fail(weighed.error());
  const std::uint64_t declared = *weighed;

  ExtractionGuard guard(limits);
  struct stat target_st {};
  struct statvfs fsinfo {};
  // When the target cannot be examined, for instance because it does not exist, the guard is
  // returned without a reservation; `admit` still enforces the size bounds.
  if (::stat(target.c_str(), &target_st) == 0 && ::statvfs(target.c_str(), &fsinfo) == 0) {
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    const auto device = static_cast<std::uint64_t>(target_st.st_dev);
    // Held from the lookup to the booking, so that of two checks running at once the later one
    // sees what the earlier one has reserved.
    std::lock_guard lock(reservation_mutex);
    // What other extractions will still write is not free for this one.
    const auto held = reserved_by_device.find(device);
    const std::uint64_t others = held == reserved_by_device.end() ? 0 : held->second;
    // Clamped at 0, since the reservations may exceed what is free at the moment.
    const std::uint64_t available = free_bytes > others ? free_bytes - others : 0;
    // With 1 GiB free and 500 MiB reserved by others, 524 MiB are available; a 300 MiB archive
    // plus the 256 MiB reserve needs 556 MiB and is refused.
    if (declared + limits.free_reserve_bytes > available)
      return fail(fmt::format("Diskte yeterli boş yer yok: ZIP açılınca {} yer kaplayacak, {} boş", archive_size_text(declared),
                              archive_size_text(available)));
    // Only the declared bytes are booked. The reserve is a margin that each check applies anew and
    // must not add up across extractions.
    reserved_by_device[device] += declared;
    guard.device_ = device;
    guard.reserved_ = declared;
  }
  return guard;
}

ExtractionGuard::ExtractionGuard(ExtractionGuard&& other) noexcept
    : limits_(other.limits_),
      total_written_(other.total_written_),
      device_(other.device_),
      reserved_(std::exchange(other.reserved_, 0)) {}

ExtractionGuard& ExtractionGuard::operator=(ExtractionGuard&& other) noexcept {
  if (this != &other) {
    // Must come before device_ is overwritten, because release looks up the booking under the
    // current device.
    release(reserved_);
    limits_ = other.limits_;
    total_written_ = other.total_written_;
    device_ = other.device_;
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

ExtractionGuard::~ExtractionGuard() { release(reserved_); }

void ExtractionGuard::release(std::uint64_t bytes) {
  // Capped at this guard's own share, so it cannot eat into another extraction's booking. A guard
  // that was moved from or never reserved anything returns below without taking the lock.
  bytes = std::min(bytes, reserved_);
  if (bytes == 0) return;
  std::lock_guard lock(reservation_mutex);
  auto it = reserved_by_device.find(device_);
  if (it != reserved_by_device.end()) {
    it->second -= std::min(bytes, it->second);
    if (it->second == 0) reserved_by_device.erase(it);
  }
  reserved_ -= bytes;
}

// To be called before the bytes are written, since it is the refusal that keeps them off the disk.
Result<void> ExtractionGuard::admit(std::string_view shown, std::uint64_t declared, std::uint64_t written,
                                    std::uint64_t more) {
  // The first test keeps `declared - more` from wrapping. With 100 declared and 90 written, 10
  // more pass (90 > 90 is false) and 20 more are refused (90 > 80).
  if (more > declared || written > declared - more)
    return fail(fmt::format("ZIP'teki {} bildirdiği boyuttan ({}) büyük çıktı; paket bozuk ya da güvenli değil, açılmadı",
                            lossy_utf8(shown), archive_size_text(declared)));
  // Runs across all entries of the extraction, unlike `written`, which the caller keeps for each
  // entry.
  total_written_ += more;
  if (total_written_ > limits_.max_total_bytes)
    return fail(fmt::format("ZIP açılınca {} sınırını aşıyor; paket açılmadı", archive_size_text(limits_.max_total_bytes)));
  // These bytes now take their room on the disk: the free space tells of them.
  release(more);
  return {};
}

}  // namespace tarn
