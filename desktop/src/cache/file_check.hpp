#pragma once
// What a file in the cache must be: the kind its name gives (a 3ds Max
// scene, a SketchUp model, a picture, an SVG drawing, a ZIP package, or a
// file of another kind), told by its own first bytes where the kind has a
// signature, and whole where the kind tells its own length or end. A
// download is checked before it takes its name, and a cached file before it
// is answered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

enum class CacheFileKind {
  max_scene,       // .max: a compound document (D0 CF 11 E0 A1 B1 1A E1)
  sketchup_model,  // .skp: FF FE FF
  picture,         // .png .jpg .jpeg .webp .gif: PNG, JPEG, WebP, GIF, AVIF or BMP, the kinds the
                   // page shows (a product picture is kept as .jpg, a thumbnail of another kind
                   // as .webp, whichever of them it is)
  svg,             // .svg: an XML drawing, never an HTML page
  zip,             // .zip: PK 03 04 (PK 05 06 when empty)
  other,           // no signature: only never a web page
};

// The kind by the file name's extension (any letter case); a side file's
// ".part" is not part of it.
CacheFileKind cache_file_kind(const std::filesystem::path& file);

// How many first bytes the head check wants (fewer only when the file is
// shorter).
inline constexpr std::size_t kFileHeadBytes = 64;

enum class FileVerdict {
  ok,
  web_page,    // an HTML page (a Wi-Fi login page, a proxy's page)
  wrong_kind,  // not what its name says
  incomplete,  // the right kind, but shorter than it says it is
  too_small,   // smaller than the catalogue's size allows
  too_large,   // larger than the catalogue's size allows
  unconfirmed, // neither its transfer nor its own bytes show that it ended whole
};

// The first bytes of a file of `kind` (ok, web_page or wrong_kind); `whole`
// when they are the whole file. Fewer bytes than a signature holds, of a
// file that goes on, are judged by as much of it as they hold.
FileVerdict check_file_head(CacheFileKind kind, std::string_view head, bool whole);

// The sizes the catalogue allows, where it gives one.
struct SizeRange {
  std::optional<std::uint64_t> min{};
  std::optional<std::uint64_t> max{};
};

// A whole file on disk: its head, its end where the kind tells it (a
// picture's end mark or length, a ZIP's end record, the last sector a 3ds
// Max scene's allocation table uses), and its size. A link or anything but a regular file is `wrong_kind`; a file that
// cannot be read is `incomplete`.
FileVerdict check_cache_file(const std::filesystem::path& file, CacheFileKind kind, const SizeRange& sizes = {});

// Whether the file's own bytes mark where it ends, so that a cut one is
// known without its transfer: a picture, a ZIP, a 3ds Max scene whose
// header reads as a compound document's. A SketchUp model, an SVG drawing,
// a file without a signature and a 3ds Max scene whose header does not read
// are whole only as far as their transfer shows.
bool file_marks_its_end(const std::filesystem::path& file, CacheFileKind kind);

// What the user reads when a download is refused for `verdict` (not ok),
// and the short words the log gives for it.
std::string refused_download_text(FileVerdict verdict);
std::string_view verdict_log_text(FileVerdict verdict);

}  // namespace tarn
