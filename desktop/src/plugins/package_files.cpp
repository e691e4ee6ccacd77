/*
 * Unpacks a plug-in package, sorts its file paths and computes its digest. The extraction has the
 * archive's directory checked against the limits, then writes entry by entry and returns the paths
 * written. package_relative_paths turns these into "/"-separated paths below the target, the form
 * that the filters by extension and compare_entry_paths work on. When an extraction fails, entries
 * finished earlier remain in the target folder, and clearing it is left to the caller.
 */
#include "plugins/package_files.hpp"

#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "plugins/package_format.hpp"
#include "plugins/zip_archive.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>

namespace tarn {

fs::path plugin_root_dir() { return data_root() / "plugins"; }

std::string random_folder_name() {
  // One generator per thread needs no lock. Zero padding keeps the name at eight digits: 0x2a
  // gives "0000002a".
  thread_local std::mt19937 generator{std::random_device{}()};
  return fmt::format("{:08x}", static_cast<std::uint32_t>(generator()));
}

Result<std::vector<fs::path>> extract_package_zip(const fs::path& package, const fs::path& target,
                                                  const ArchiveLimits& limits) {
  auto archive = ZipArchive::open(package, limits.max_entries);
  if (!archive) return fail(archive.error());
  // The whole directory is weighed before the first byte is written.
  auto guard = ExtractionGuard::check(*archive, target, limits);
  if (!guard) return fail(guard.error());
  const std::uint64_t count = archive->entry_count();
  std::vector<fs::path> written;
  std::array<char, kPackagePieceBytes> piece;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail(entry.error());
    // A link entry holds a link target, not a file: it is never unpacked.
    if (entry->is_folder() || entry->is_link()) continue;
    auto name = enclosed_entry_name(entry->name());
    // Names that enclosed_entry_name does not accept, and the `__MACOSX` folder that macOS adds to
    // archives, are passed over without failing the package.
    if (!name || name->starts_with("__MACOSX/")) continue;
    std::size_t slash = name->find_last_of('/');
    // Looks at the last component only: "a/.DS_Store" is skipped, "a/.b/c.ms" is not.
    if ((*name)[slash == std::string::npos ? 0 : slash + 1] == '.') continue;

    fs::path out = target / *name;
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec) return fail(system_error_text(ec));
    // The entry's own name is never followed as a link: a file is written in
    // its place.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(system_errno_text(errno));
    // A failure leaves no part of this entry behind.
    auto refuse = [&](std::string text) {
      ::close(fd);
      ::unlink(out.c_str());
      // Closes the descriptor itself, so it may be used only while `fd` is still open.
      return fail(std::move(text));
    };
    std::uint64_t entry_bytes = 0;
    while (true) {
      auto n = entry->read(piece);
      if (!n) return refuse(fmt::format("{}: {}", *name, n.error()));
      if (*n == 0) break;
      // The guard sees each piece before it is written, together with the bytes this entry has
      // already produced, so a refused piece does not reach the disk.
      if (auto admitted = guard->admit(*name, entry->size(), entry_bytes, *n); !admitted)
        return refuse(admitted.error());
      if (int e = write_all(fd, std::string_view(piece.data(), *n))) return refuse(fmt::format("{}: {}", *name, system_errno_text(e)));
      entry_bytes += *n;
    }
    if (::close(fd) != 0) {
      // `refuse` would close the descriptor a second time, so the file is removed directly. errno
      // is saved first because unlink may change it.
      const int e = errno;
      ::unlink(out.c_str());
      return fail(fmt::format("{}: {}", *name, system_errno_text(e)));
    }
    written.push_back(std::move(out));
  }
  // Also reached when the archive holds nothing but folders, links and skipped names.
  if (written.empty()) return fail("ZIP boş — içinde dosya bulunamadı");
  return written;
}

// Compares whole components, not text: below "/a/b", "/a/b/c/x.ms" gives "c/x.ms", while
// "/a/bc/x.ms" does not count as inside. Files outside the target are dropped, so the result can
// be shorter than `files`.
std::vector<std::string> package_relative_paths(const std::vector<fs::path>& files, const fs::path& target) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& file : files) {
    auto [t, f] = std::mismatch(target.begin(), target.end(), file.begin(), file.end());
    // A trailing separator of `target` appears as one empty last component.
    if (t != target.end() && !(std::next(t) == target.end() && t->empty())) continue;
    std::string rel;
    for (; f != file.end(); ++f) {
      if (!rel.empty()) rel += '/';
      rel += f->string();
    }
    if (rel.empty()) continue;
    rel = lossy_utf8(rel);
    // A backslash is an ordinary character in a POSIX file name; here it becomes a separator like
    // the others.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(std::move(rel));
  }
  return out;
}

std::vector<std::string> find_denied_files(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (is_refused_extension(lower_extension(p))) out.push_back(p);
  return out;
}

std::vector<std::string> list_script_files(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (is_script_extension(lower_extension(p))) out.push_back(p);
  return out;
}

// Shallow paths come first, so "main.ms" precedes "a/b.ms"; within one depth the lower-cased text
// decides. Paths that differ only in case count as equal.
bool compare_entry_paths(std::string_view a, std::string_view b) {
  auto depth_a = std::count(a.begin(), a.end(), '/');
  auto depth_b = std::count(b.begin(), b.end(), '/');
  if (depth_a != depth_b) return depth_a < depth_b;
  return unicode_lower(a) < unicode_lower(b);
}

// Reads piece by piece, so memory use does not grow with the package. The size is summed from the
// same bytes that are hashed, so both results describe one reading of the file.
Result<std::pair<std::string, std::uint64_t>> package_digest(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_errno_text(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, kPackagePieceBytes> piece;
  std::uint64_t size = 0;
  while (true) {
    ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      // A read interrupted by a signal has delivered nothing and is simply repeated.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(system_errno_text(e));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, piece.data(), static_cast<unsigned long long>(n));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  std::string hex;
  hex.reserve(digest.size() * 2);
  // Two digits per byte, so 0x0a gives "0a" and the text is always 64 lower-case characters long.
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return std::pair{std::move(hex), size};
}

}  // namespace tarn
