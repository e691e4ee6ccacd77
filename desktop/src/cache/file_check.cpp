#include "cache/file_check.hpp"

#include "backend/web_page_answer.hpp"
#include "cache/cache.hpp"
#include "core/unicode_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <optional>

namespace tarn {

namespace {

constexpr std::string_view kMaxSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kSketchupSignature{"\xFF\xFE\xFF", 3};
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJpegSignature{"\xFF\xD8\xFF", 3};
constexpr std::string_view kZipSignature{"PK\x03\x04", 4};
constexpr std::string_view kEmptyZipSignature{"PK\x05\x06", 4};
// The last chunk of every PNG: IEND, empty, with its checksum.
constexpr std::string_view kPngEnd{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};
// A ZIP's end record is 22 bytes and may carry a comment of up to 65,535.
constexpr std::size_t kZipTail = 22 + 65535;

// Whether `head` begins with `signature`; a head shorter than it, of a file
// that goes on, begins as it does.
bool opens_with(std::string_view head, std::string_view signature, bool whole) {
  if (head.size() >= signature.size()) return head.starts_with(signature);
  return !whole && signature.starts_with(head);
}

std::uint32_t little_endian32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

bool opens_as_webp(std::string_view head, bool whole) {
  if (head.size() >= 12) return head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
  if (whole) return false;
  // "RIFF", four bytes of length, "WEBP": as far as the head goes.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (i < 4 && head[i] != "RIFF"[i]) return false;
    if (i >= 8 && head[i] != "WEBP"[i - 8]) return false;
  }
  return true;
}

bool opens_as_gif(std::string_view head, bool whole) {
  return opens_with(head, "GIF87a", whole) || opens_with(head, "GIF89a", whole);
}

std::uint32_t big_endian32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

// An AVIF picture: an ISO media file whose first box, "ftyp", names the
// brand "avif" (a still picture) or "avis" (a sequence), as its major brand
// or among the compatible ones.
bool opens_as_avif(std::string_view head, bool whole) {
  if (head.size() < 12) {
    if (whole) return false;
    // The box's length (a small one: its first two bytes are zero), then
    // "ftyp", as far as the head goes.
    for (std::size_t i = 0; i < head.size(); ++i)
      if ((i < 2 && head[i] != '\0') || (i >= 4 && i < 8 && head[i] != "ftyp"[i - 4])) return false;
    return true;
  }
  if (head.substr(4, 4) != "ftyp") return false;
  const std::size_t box = std::min<std::size_t>(big_endian32(head), head.size());
  for (std::size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
    const std::string_view brand = head.substr(at, 4);
    if (brand == "avif" || brand == "avis") return true;
  }
  return false;
}

// A BMP picture: "BM", its length, and one of the known sizes of its
// information header.
bool opens_as_bmp(std::string_view head, bool whole) {
  if (!opens_with(head, "BM", whole)) return false;
  if (head.size() < 18) return !whole;
  const std::uint32_t info = little_endian32(head.substr(14, 4));
  return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124;
}

bool opens_as_svg(std::string_view head, bool whole) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head.remove_prefix(1);
  if (head.empty()) return !whole;
  for (std::string_view opening : {"<?xml", "<svg", "<!--", "<!DOCTYPE svg", "<!doctype svg"})
    if (opens_with(head, opening, whole)) return true;
  return false;
}

// Up to `n` bytes of `fd` from `offset`; fewer at the end or on a failure.
std::string read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Reads a file by position through a window of 64 KiB, for the walks
// through a file's own structure (mostly forwards, in small steps).
class FileWindow {
 public:
  FileWindow(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const { return size_; }
  // The byte at `at`, or -1 past the end (or when it cannot be read).
  int byte(std::uint64_t at) {
    if (at >= size_) return -1;
    if (at < from_ || at >= from_ + window_.size()) {
      window_ = read_at(fd_, at, kWindow);
      from_ = at;
      if (window_.empty()) return -1;
    }
    return static_cast<unsigned char>(window_[at - from_]);
  }
  // `n` bytes at `at` (n at most 16), fewer at the end.
  std::string bytes(std::uint64_t at, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      const int b = byte(at + i);
      if (b < 0) break;
      out += static_cast<char>(b);
    }
    return out;
  }
  // Where the next 0xFF byte at or after `at` lies; the size when none.
  std::uint64_t next_ff(std::uint64_t at) {
    while (at < size_) {
      if (byte(at) < 0) return size_;
      const char* begin = window_.data() + (at - from_);
      const char* end = window_.data() + window_.size();
      if (const void* hit = std::memchr(begin, 0xFF, static_cast<std::size_t>(end - begin)))
        return at + static_cast<std::uint64_t>(static_cast<const char*>(hit) - begin);
      at = from_ + window_.size();
    }
    return size_;
  }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  int fd_;
  std::uint64_t size_;
  std::string window_;
  std::uint64_t from_ = 0;
};

std::uint32_t be32_at(FileWindow& f, std::uint64_t at) {
  const std::string b = f.bytes(at, 4);
  return b.size() == 4 ? big_endian32(b) : 0;
}

// Whether the last 32 bytes of the file, not before `from`, hold `mark`:
// where a picture's end mark almost always is.
bool mark_near_end(int fd, std::uint64_t size, std::uint64_t from, std::string_view mark) {
  const std::uint64_t start = std::max(from, size > 32 ? size - 32 : 0);
  if (start >= size) return false;
  return read_at(fd, start, static_cast<std::size_t>(size - start)).find(mark) != std::string::npos;
}

// A PNG's chunks walked from the signature: whole when its IEND chunk ends
// inside the file (what follows it is a trailer, of any length); a chunk
// that runs past the end, or bytes that do not read as a chunk, are not.
bool png_chunks_whole(FileWindow& f) {
  std::uint64_t at = kPngSignature.size();
  while (at + 12 <= f.size()) {
    const std::uint32_t length = be32_at(f, at);
    const std::string type = f.bytes(at + 4, 4);
    if (length > 0x7FFFFFFFu || type.size() != 4) return false;
    for (char c : type)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    at += 12 + static_cast<std::uint64_t>(length);
    if (type == "IEND") return at <= f.size();
  }
  return false;
}

// Where a JPEG's first scan begins, its marker segments walked from the
// start; none where they do not read as segments. An embedded thumbnail's
// end mark lies before it, inside its segment.
std::optional<std::uint64_t> jpeg_scan_start(FileWindow& f) {
  std::uint64_t at = 2;
  for (int segments = 0; segments < 4096 && at + 4 <= f.size(); ++segments) {
    if (f.byte(at) != 0xFF) return std::nullopt;
    const int code = f.byte(at + 1);
    if (code == 0xFF) {  // a fill byte before a marker
      at += 1;
      continue;
    }
    if (code == 0xD8 || code == 0xD9 || code == 0x00) return std::nullopt;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    const unsigned length = static_cast<unsigned>(f.byte(at + 2)) << 8 | static_cast<unsigned>(f.byte(at + 3));
    if (length < 2) return std::nullopt;
    at += 2 + length;
    if (code == 0xDA) return at <= f.size() ? std::optional<std::uint64_t>(at) : std::nullopt;
  }
  return std::nullopt;
}

// From a JPEG's first scan to its end mark: the coded data (where 0xFF is
// followed by 0x00 or a restart marker) and, in a progressive picture, the
// segments between its scans. Whole when the end mark comes.
bool jpeg_reaches_end(FileWindow& f, std::uint64_t at) {
  for (;;) {
    at = f.next_ff(at);
    if (at + 1 >= f.size()) return false;
    const int code = f.byte(at + 1);
    if (code == 0xD9) return true;
    if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
      at += 2;
    } else if (code == 0xFF) {
      at += 1;
    } else {
      if (at + 4 > f.size()) return false;
      const unsigned length = static_cast<unsigned>(f.byte(at + 2)) << 8 | static_cast<unsigned>(f.byte(at + 3));
      if (length < 2) return false;
      at += 2 + length;
    }
  }
}

// A GIF's blocks walked from its header: whole when its trailer (0x3B)
// comes where a block may begin; bytes after it are allowed. Blocks that do
// not read as a GIF's are judged by the last byte alone.
bool gif_whole(FileWindow& f) {
  auto colour_table = [](int packed) -> std::uint64_t {
    return (packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0;
  };
  auto sub_blocks = [&f](std::uint64_t at) -> std::optional<std::uint64_t> {
    for (;;) {
      const int n = f.byte(at);
      if (n < 0) return std::nullopt;
      ++at;
      if (n == 0) return at;
      at += static_cast<std::uint64_t>(n);
    }
  };
  if (f.size() < 13) return false;
  std::uint64_t at = 13 + colour_table(f.byte(10));
  for (;;) {
    const int block = f.byte(at);
    if (block < 0) return false;
    if (block == 0x3B) return true;
    std::optional<std::uint64_t> next;
    if (block == 0x21) {
      next = sub_blocks(at + 2);
    } else if (block == 0x2C) {
      const int packed = f.byte(at + 9);
      if (packed < 0) return false;
      next = sub_blocks(at + 10 + colour_table(packed) + 1);
    } else {
      return f.byte(f.size() - 1) == 0x3B;
    }
    if (!next) return false;
    at = *next;
  }
}

// An ISO media file's top-level boxes (AVIF): whole when they reach a
// media data box ("mdat") whole and none runs past the end; fewer than a
// box's 8 bytes after the last, or bytes that do not read as a box after
// the media data, are a trailer.
bool iso_boxes_whole(FileWindow& f) {
  bool media = false;
  std::uint64_t at = 0;
  while (at + 8 <= f.size()) {
    std::uint64_t length = be32_at(f, at);
    const std::string type = f.bytes(at + 4, 4);
    // A box's type is four printable characters: after the media data,
    // bytes that are not one (zeros a writer padded with) are a trailer.
    const bool box_type =
        type.size() == 4 && std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (media && !box_type) return true;
    if (length == 0) return type == "mdat";  // runs to the end of the file
    if (length == 1) {
      if (at + 16 > f.size()) return false;
      length = static_cast<std::uint64_t>(be32_at(f, at + 8)) << 32 | be32_at(f, at + 12);
      if (length < 16) return media;
    } else if (length < 8) {
      return media;
    }
    if (length > f.size() - at) return false;
    if (type == "mdat") media = true;
    at += length;
  }
  return media;
}

// Whether a picture whose head is `head` reaches the end it declares: a
// WebP or a BMP holds the length its header gives, a PNG has its IEND
// chunk, a JPEG its end mark after its first scan began, a GIF its trailer,
// an AVIF its media data. Bytes after any of these (a trailer a camera or
// an editor wrote) are allowed, of any length. A JPEG whose segments do not
// read must end with the mark, a few bytes of padding allowed.
bool picture_whole(int fd, std::string_view head, std::uint64_t size) {
  FileWindow f(fd, size);
  if (head.starts_with("RIFF") && head.size() >= 12)
    return static_cast<std::uint64_t>(little_endian32(head.substr(4, 4))) + 8 <= size;
  if (head.starts_with("BM") && head.size() >= 6) return little_endian32(head.substr(2, 4)) <= size;
  if (head.starts_with(kPngSignature)) {
    if (size < kPngSignature.size() + kPngEnd.size()) return false;
    return mark_near_end(fd, size, kPngSignature.size(), kPngEnd) || png_chunks_whole(f);
  }
  if (head.starts_with(kJpegSignature)) {
    if (const auto scan = jpeg_scan_start(f)) return mark_near_end(fd, size, *scan, "\xFF\xD9") || jpeg_reaches_end(f, *scan);
    return mark_near_end(fd, size, 0, "\xFF\xD9");
  }
  if (head.starts_with("GIF")) return gif_whole(f);
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return iso_boxes_whole(f);
  return true;
}

// Whether the fixed fields of a compound document's header (its first 34
// bytes at least) read as version 3 or 4 with their sector sizes.
bool compound_header_reads(std::string_view header) {
  if (header.size() < 34) return false;
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(header[at + 1])) << 8;
  };
  const unsigned major = u16(26), order = u16(28), shift = u16(30), mini = u16(32);
  return order == 0xFFFE && mini == 6 && ((major == 3 && shift == 9) || (major == 4 && shift == 12));
}

// A 3ds Max scene is a compound document: a header of one sector, then
// sectors of the size the header gives, each listed in the allocation
// table (the FAT) whose own sectors the header and its extension (the
// DIFAT) name. The file must reach its last sector in use; free sectors
// may follow or be left out. Writers may also leave the last sector partly
// written, ending the file with the last byte of what it holds, so a file
// that ends inside a sector must still hold every byte placed there: the
// directory's entries reachable from its root, the bytes each stream's size
// places along its chain (the root's mini stream too) and the mini stream's
// allocation table. A header whose fixed fields do not read as a compound
// document's is judged by its signature alone; chains that do not read
// (a loop, a sector shared, an end too soon) are the writer's, not a cut,
// and are not held against the file.
FileVerdict compound_document_whole(int fd, std::uint64_t size) {
  constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
  const std::string header = read_at(fd, 0, 512);
  // Too short to say its version: a header cut, never a whole document.
  if (header.size() < 34) return FileVerdict::incomplete;
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(header[at + 1])) << 8;
  };
  const unsigned major = u16(26), shift = u16(30);
  if (!compound_header_reads(header)) return FileVerdict::ok;
  if (header.size() < 512) return FileVerdict::incomplete;
  const std::uint64_t sector = 1ull << shift;
  if (size <= sector) return FileVerdict::incomplete;
  // Sectors the file holds, a last one begun counted.
  const std::uint64_t sectors = (size - sector + sector - 1) / sector;
  const std::uint64_t per_sector = sector / 4;
  const std::uint32_t fat_count = little_endian32(std::string_view(header).substr(44, 4));
  if (fat_count == 0 || fat_count > sectors) return FileVerdict::incomplete;
  auto sector_bytes = [&](std::uint32_t id) -> std::optional<std::string> {
    if (id >= sectors) return std::nullopt;
    std::string bytes = read_at(fd, (static_cast<std::uint64_t>(id) + 1) * sector, static_cast<std::size_t>(sector));
    if (bytes.size() != sector) return std::nullopt;
    return bytes;
  };
  std::vector<std::uint32_t> fat_sectors;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fat_count, 109); ++i)
    fat_sectors.push_back(little_endian32(std::string_view(header).substr(76 + 4 * i, 4)));
  std::uint32_t difat = little_endian32(std::string_view(header).substr(68, 4));
  for (std::uint64_t hops = 0; fat_sectors.size() < fat_count; ++hops) {
    if (hops >= sectors || difat == kEndOfChain || difat == kFree) return FileVerdict::incomplete;
    const auto bytes = sector_bytes(difat);
    if (!bytes) return FileVerdict::incomplete;
    for (std::uint64_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i)
      fat_sectors.push_back(little_endian32(std::string_view(*bytes).substr(4 * i, 4)));
    difat = little_endian32(std::string_view(*bytes).substr(sector - 4, 4));
  }
  // The table's entries for the sectors the file holds (those past its
  // end only need to be free).
  std::vector<std::uint32_t> fat;
  fat.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sectors, fat_sectors.size() * per_sector)));
  std::optional<std::uint64_t> last_used;
  for (std::size_t k = 0; k < fat_sectors.size(); ++k) {
    const auto bytes = sector_bytes(fat_sectors[k]);
    if (!bytes) return FileVerdict::incomplete;  // the table itself lies past the end
    for (std::uint64_t i = 0; i < per_sector; ++i) {
      const std::uint32_t next = little_endian32(std::string_view(*bytes).substr(4 * i, 4));
      if (next != kFree) last_used = k * per_sector + i;
      if (fat.size() < sectors) fat.push_back(next);
    }
  }
  if (!last_used || *last_used >= sectors) return FileVerdict::incomplete;
  // Bytes the file holds of its last sector; every other sector is whole.
  const std::uint64_t held = size - sectors * sector;
  if (held == sector) return FileVerdict::ok;
  const std::uint64_t partial = sectors - 1;

  // Each sector is walked once: a chain that meets a sector already walked,
  // or a mark where a sector should be, does not read, and its walk ends
  // there; one that leads past the end of the file is cut.
  constexpr std::uint32_t kLastRegular = 0xFFFFFFFAu;
  std::vector<bool> walked(fat.size(), false);
  auto take = [&](std::uint32_t id) {
    if (id > kLastRegular || id >= fat.size() || walked[id]) return false;
    walked[id] = true;
    return true;
  };
  auto past_end = [&](std::uint32_t id) { return id <= kLastRegular && id >= sectors; };
  // Whether the file holds the first `length` bytes of the chain that
  // begins at `start`: every sector before the one holding the last byte
  // whole, that one up to the byte.
  auto holds = [&](std::uint32_t start, std::uint64_t length) {
    if (length == 0) return true;
    const std::uint64_t last_index = (length - 1) / sector;
    std::uint32_t id = start;
    for (std::uint64_t index = 0; index <= last_index; ++index) {
      if (past_end(id)) return false;
      if (!take(id)) return true;
      const std::uint64_t needed = index == last_index ? (length - 1) % sector + 1 : sector;
      if (id == partial && needed > held) return false;
      id = fat[id];
    }
    return true;
  };

  // The directory: its sectors in chain order, as far as the file holds them.
  constexpr std::size_t kEntry = 128;
  std::string directory;
  bool directory_cut = false;
  for (std::uint32_t id = little_endian32(std::string_view(header).substr(48, 4));; id = fat[id]) {
    if (past_end(id)) return FileVerdict::incomplete;
    if (!take(id)) break;
    const std::string bytes = read_at(fd, (static_cast<std::uint64_t>(id) + 1) * sector, static_cast<std::size_t>(sector));
    directory += bytes;
    directory_cut = bytes.size() != sector;  // the last sector, partly written
    if (directory_cut) break;
  }
  auto entry_u32 = [&](std::size_t entry, std::size_t at) {
    return little_endian32(std::string_view(directory).substr(entry * kEntry + at, 4));
  };
  const std::uint64_t cutoff = little_endian32(std::string_view(header).substr(56, 4));
  const std::uint64_t slots = sectors * (sector / kEntry);  // more entries than the file can place do not read
  std::vector<std::uint32_t> pending{0};
  std::vector<bool> seen;
  std::uint64_t mini_stream = 0;
  while (!pending.empty()) {
    const std::uint32_t entry = pending.back();
    pending.pop_back();
    if (entry >= slots) continue;
    if (seen.size() <= entry) seen.resize(entry + 1, false);
    if (seen[entry]) continue;
    seen[entry] = true;
    if ((static_cast<std::uint64_t>(entry) + 1) * kEntry > directory.size()) {
      if (directory_cut) return FileVerdict::incomplete;
      continue;  // past the directory's chain: does not read
    }
    const auto type = static_cast<unsigned char>(directory[entry * kEntry + 66]);
    for (std::size_t link : {68u, 72u, 76u}) pending.push_back(entry_u32(entry, link));
    // A stream's size: a version 3 document's writers may leave its upper
    // half unset.
    std::uint64_t length = entry_u32(entry, 120);
    if (major == 4) length |= static_cast<std::uint64_t>(entry_u32(entry, 124)) << 32;
    if (type == 5 && entry == 0) {
      mini_stream = length;
      if (!holds(entry_u32(entry, 116), length)) return FileVerdict::incomplete;
    } else if (type == 2 && length >= cutoff) {
      if (!holds(entry_u32(entry, 116), length)) return FileVerdict::incomplete;
    }
  }
  // The mini stream's table: four bytes for each of its 64-byte sectors.
  if (mini_stream > 0 && little_endian32(std::string_view(header).substr(64, 4)) > 0 &&
      !holds(little_endian32(std::string_view(header).substr(60, 4)), (mini_stream + 63) / 64 * 4))
    return FileVerdict::incomplete;
  return FileVerdict::ok;
}

bool zip_whole(int fd, std::uint64_t size) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipTail));
  const std::string tail = read_at(fd, size - n, n);
  const auto at = tail.rfind(kEmptyZipSignature);
  return at != std::string::npos && tail.size() - at >= 22;
}

}  // namespace

CacheFileKind cache_file_kind(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (name.ends_with(".part")) name.resize(name.size() - 5);
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : ascii_lower(name.substr(dot + 1));
  if (ext == "max") return CacheFileKind::max_scene;
  if (ext == "skp") return CacheFileKind::sketchup_model;
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "gif") return CacheFileKind::picture;
  if (ext == "svg") return CacheFileKind::svg;
  if (ext == "zip") return CacheFileKind::zip;
  return CacheFileKind::other;
}

FileVerdict check_file_head(CacheFileKind kind, std::string_view head, bool whole) {
  if (looks_like_web_page(head)) return FileVerdict::web_page;
  bool fits = true;
  switch (kind) {
    case CacheFileKind::max_scene:
      fits = opens_with(head, kMaxSignature, whole);
      break;
    case CacheFileKind::sketchup_model:
      fits = opens_with(head, kSketchupSignature, whole);
      break;
    case CacheFileKind::picture:
      fits = opens_with(head, kPngSignature, whole) || opens_with(head, kJpegSignature, whole) ||
             opens_as_webp(head, whole) || opens_as_gif(head, whole) || opens_as_avif(head, whole) ||
             opens_as_bmp(head, whole);
      break;
    case CacheFileKind::svg:
      fits = opens_as_svg(head, whole);
      break;
    case CacheFileKind::zip:
      fits = opens_with(head, kZipSignature, whole) || opens_with(head, kEmptyZipSignature, whole);
      break;
    case CacheFileKind::other:
      break;
  }
  return fits ? FileVerdict::ok : FileVerdict::wrong_kind;
}

FileVerdict check_cache_file(const std::filesystem::path& file, CacheFileKind kind, const SizeRange& sizes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? FileVerdict::wrong_kind : FileVerdict::incomplete;
  struct stat st;
  FileVerdict verdict = FileVerdict::ok;
  if (::fstat(fd, &st) != 0) {
    verdict = FileVerdict::incomplete;
  } else if (!S_ISREG(st.st_mode)) {
    verdict = FileVerdict::wrong_kind;
  } else {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string head = read_at(fd, 0, kFileHeadBytes);
    verdict = check_file_head(kind, head, true);
    if (verdict == FileVerdict::ok && head.size() < std::min<std::uint64_t>(size, kFileHeadBytes))
      verdict = FileVerdict::incomplete;  // could not be read
    if (verdict == FileVerdict::ok && kind == CacheFileKind::picture && !picture_whole(fd, head, size))
      verdict = FileVerdict::incomplete;
    if (verdict == FileVerdict::ok && kind == CacheFileKind::zip && !zip_whole(fd, size))
      verdict = FileVerdict::incomplete;
    if (verdict == FileVerdict::ok && kind == CacheFileKind::max_scene) verdict = compound_document_whole(fd, size);
    if (verdict == FileVerdict::ok && sizes.min && size < *sizes.min) verdict = FileVerdict::too_small;
    if (verdict == FileVerdict::ok && sizes.max && size > *sizes.max) verdict = FileVerdict::too_large;
  }
  ::close(fd);
  return verdict;
}

bool file_marks_its_end(const std::filesystem::path& file, CacheFileKind kind) {
  if (kind == CacheFileKind::picture || kind == CacheFileKind::zip) return true;
  if (kind != CacheFileKind::max_scene) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const std::string header = read_at(fd, 0, 34);
  ::close(fd);
  return compound_header_reads(header);
}

std::string refused_download_text(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::ok: return {};
    case FileVerdict::web_page: return std::string(web_page_answer_text());
    case FileVerdict::wrong_kind: return "İndirilen dosya beklenen türde değil; önbelleğe alınmadı.";
    case FileVerdict::incomplete: return "İndirilen dosya eksik geldi; önbelleğe alınmadı. Yeniden deneyin.";
    case FileVerdict::too_small: return "İndirilen dosya katalogda yazan boyutundan çok küçük; önbelleğe alınmadı.";
    case FileVerdict::too_large: return std::string(kOversizeDownloadText);
    case FileVerdict::unconfirmed:
      return "İndirilen dosyanın tamamının geldiği doğrulanamadı (sunucu dosyanın boyutunu bildirmedi); önbelleğe "
             "alınmadı. Yeniden deneyin.";
  }
  return {};
}

std::string_view verdict_log_text(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::ok: return "uygun";
    case FileVerdict::web_page: return "bir web sayfası";
    case FileVerdict::wrong_kind: return "beklenen türde değil";
    case FileVerdict::incomplete: return "eksik";
    case FileVerdict::too_small: return "katalogdaki boyutundan küçük";
    case FileVerdict::too_large: return "katalogdaki boyutundan büyük";
    case FileVerdict::unconfirmed: return "tamamının geldiği doğrulanamadı";
  }
  return {};
}

}  // namespace tarn
