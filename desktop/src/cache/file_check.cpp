#include "cache/file_check.hpp"

#include "backend/web_page_answer.hpp"
#include "cache/cache.hpp"
#include "core/unicode_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

bool opens_as_svg(std::string_view head, bool whole) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
    head.remove_prefix(1);
  if (head.empty()) return !whole;
  for (std::string_view opening : {"<?xml", "<svg", "<!--", "<!DOCTYPE svg", "<!doctype svg"})
    if (opens_with(head, opening, whole)) return true;
  return false;
}

std::uint32_t little_endian32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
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

// How far back from a picture's end its end mark is looked for: files
// straight from a camera or an editor may carry a trailer after it.
constexpr std::uint64_t kPictureTrailer = 1 << 20;

// Whether `mark` stands within the last bytes of the file, but not before
// `from`: the last 32 bytes first, where it almost always is.
bool ends_with_mark_after(int fd, std::uint64_t size, std::uint64_t from, std::string_view mark) {
  for (const std::uint64_t window : {std::uint64_t{32}, kPictureTrailer}) {
    const std::uint64_t start = std::max(from, size > window ? size - window : 0);
    if (start >= size) return false;
    if (read_at(fd, start, static_cast<std::size_t>(size - start)).find(mark) != std::string::npos) return true;
    if (start == from || start == 0) return false;
  }
  return false;
}

// Where a JPEG's first scan begins, its marker segments walked from the
// start; none where they do not read as segments. An embedded thumbnail's
// end mark lies before it, inside its segment.
std::optional<std::uint64_t> jpeg_scan_start(int fd, std::uint64_t size) {
  std::uint64_t at = 2;
  for (int segments = 0; segments < 4096 && at + 4 <= size; ++segments) {
    const std::string m = read_at(fd, at, 4);
    if (m.size() < 4 || m[0] != '\xFF') return std::nullopt;
    const auto code = static_cast<unsigned char>(m[1]);
    if (code == 0xFF) {  // a fill byte before a marker
      at += 1;
      continue;
    }
    if (code == 0xD8 || code == 0xD9 || code == 0x00) return std::nullopt;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    const unsigned length = static_cast<unsigned char>(m[2]) << 8 | static_cast<unsigned char>(m[3]);
    if (length < 2) return std::nullopt;
    at += 2 + length;
    if (code == 0xDA) return at <= size ? std::optional<std::uint64_t>(at) : std::nullopt;
  }
  return std::nullopt;
}

// Whether a picture whose head is `head` reaches the end it declares: a
// WebP holds the length its RIFF header gives, a PNG has its IEND chunk, a
// JPEG its end mark after its first scan began (bytes after either, a
// trailer, are allowed; a JPEG whose segments do not read must end with the
// mark, a few bytes of padding allowed), a GIF ends with its trailer.
bool picture_whole(int fd, std::string_view head, std::uint64_t size) {
  if (head.starts_with("RIFF") && head.size() >= 12)
    return static_cast<std::uint64_t>(little_endian32(head.substr(4, 4))) + 8 <= size;
  if (head.starts_with(kPngSignature)) {
    if (size < kPngSignature.size() + kPngEnd.size()) return false;
    return ends_with_mark_after(fd, size, kPngSignature.size(), kPngEnd);
  }
  if (head.starts_with(kJpegSignature)) {
    if (const auto scan = jpeg_scan_start(fd, size)) return ends_with_mark_after(fd, size, *scan, "\xFF\xD9");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 32));
    const std::string tail = read_at(fd, size - n, n);
    return tail.find("\xFF\xD9") != std::string::npos;
  }
  if (head.starts_with("GIF")) return read_at(fd, size - 1, 1) == ";";
  return true;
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
             opens_as_webp(head, whole) || opens_as_gif(head, whole);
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
    if (verdict == FileVerdict::ok && sizes.min && size < *sizes.min) verdict = FileVerdict::too_small;
    if (verdict == FileVerdict::ok && sizes.max && size > *sizes.max) verdict = FileVerdict::too_large;
  }
  ::close(fd);
  return verdict;
}

std::string refused_download_text(FileVerdict verdict) {
  switch (verdict) {
    case FileVerdict::ok: return {};
    case FileVerdict::web_page: return std::string(web_page_answer_text());
    case FileVerdict::wrong_kind: return "İndirilen dosya beklenen türde değil; önbelleğe alınmadı.";
    case FileVerdict::incomplete: return "İndirilen dosya eksik geldi; önbelleğe alınmadı. Yeniden deneyin.";
    case FileVerdict::too_small: return "İndirilen dosya katalogda yazan boyutundan çok küçük; önbelleğe alınmadı.";
    case FileVerdict::too_large: return std::string(kOversizeDownloadText);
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
  }
  return {};
}

}  // namespace tarn
