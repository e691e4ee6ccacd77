#pragma once
// The download cache below the cache root, and the one routine through which
// every file enters it.
#include "core/paths.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"

namespace tarn {

class AppHandle;

// Time limits of one download. There is no limit on the whole transfer
// (models may be large); a stalled one is ended instead.
struct DownloadLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // End the transfer when it moves less than one byte per second for this
  // long (whole seconds, at least one).
  std::chrono::seconds stall{std::chrono::seconds(30)};
  // When set: the most bytes the whole file may hold. A reply that announces
  // more, or sends more, ends the download with kOversizeDownloadText and
  // its side file is deleted.
  std::optional<std::uint64_t> max_bytes{};
  // When set: the fewest bytes the whole file may hold (the catalogue's
  // size, where it gives one). A file that holds fewer is not taken.
  std::optional<std::uint64_t> min_bytes{};
};

inline constexpr std::string_view kOversizeDownloadText =
    "indirme durduruldu: dosya katalogda yazan boyutundan çok büyük";

// Whether a download's failure is one that asking again cannot mend: a file
// far larger than its row, or a disk that is full (or whose quota is used
// up) as the side file was written.
bool download_failure_is_final(std::string_view error);

// The bound of a file whose catalogue row declares `size_mb`: three times
// the declared size and 32 MiB more (declared sizes are rounded, small files
// often to 0, and a model may have grown a little since its row was
// written). None when no size is declared.
std::optional<std::uint64_t> declared_size_bound(const std::optional<double>& size_mb);
// The fewest bytes such a file may hold, whichever way its row was written:
// in decimal megabytes or in MiB, rounded (either way) to as many decimals
// as it shows, three at most. That is the declared size less one step of
// its last decimal, in decimal megabytes. A file far smaller is not the
// file; whether a download ended whole is told by the transfer, not by
// this. None when that is not above zero or no size is declared.
std::optional<std::uint64_t> declared_size_floor(const std::optional<double>& size_mb);

// One download per target at a time. Holding the lease of a target marks it
// (and its side file) as in flight: eviction and clearing leave both alone,
// and another download of the same target waits for the lease.
class DownloadLease {
 public:
  explicit DownloadLease(std::filesystem::path target);
  ~DownloadLease();
  DownloadLease(const DownloadLease&) = delete;
  DownloadLease& operator=(const DownloadLease&) = delete;
  const std::filesystem::path& target() const { return target_; }
  // Whether another download of the target was running when this one asked.
  bool waited() const { return waited_; }

 private:
  std::filesystem::path target_;
  bool waited_ = false;
};

// Whether `path` is the target of a running download or its side file.
bool download_in_flight(const std::filesystem::path& path);

// Streams `url` (a plain GET) into `target` through the side file
// `<target>.part`. A new file is asked for as the range from its first
// byte, so that the storage states the whole file's size; a side file left
// by an earlier attempt is resumed with a byte range, and only as the rest
// of the same file: `If-Range` carries the ETag (else the Last-Modified)
// that the answer which began it gave (kept in `<target>.part.origin`), and
// a 206 is appended only when it names that same file and size, starts
// exactly at the side file's size and runs to the file's end. A side file
// whose origin is not known, and any other answer to a range, start the
// file again from zero. The side file takes the target's name only when the
// whole body has arrived. With `events`, each chunk sends `download-progress`
// {"received", "sku": label, "total" (null when the reply states no length)}.
//
// Nothing enters the cache that is not the file asked for (file_check.hpp,
// the kind by the target's name): a web page (Content-Type text/html, or a
// body that opens as HTML) or a body whose first bytes are not of the kind
// is refused before a byte of it is written, so a side file left by an
// earlier attempt stays as it was; a side file that is not of the kind is
// started again. A file is taken only when the transfer shows that it ended
// whole (the whole size a range answer states, a length libcurl held the
// body to, the end of a chunked or compressed stream, HTTP/2's own framing)
// or the file's kind marks its own end (file_check.hpp); else, and when the
// body is shorter than its own kind says, the side file stays for the next
// attempt to resume. One outside the catalogue's sizes (`limits`) is
// deleted.
//
// Failures: the file system's text (folders, opening, renaming, a list of
// the cache's files that cannot be written, a chunk that cannot be written:
// "Diskte yer kalmadı: <side file>" for a full disk, the side file then
// deleted), "ağ hatası: {}" (no reply), "indirme başarısız ({})" (status
// outside 2xx; 416 also deletes the side file), "indirme kesildi: {}" (body
// cut off; the side file stays for the next try), refused_download_text
// (file_check.hpp) for a refused answer.
//
// Takes the target's lease first; when another download of the same target
// was running and the target exists once it ended, that file is the result.
Result<void> download_resumable(const std::string& url, const std::filesystem::path& target, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits = {});
// The same under a lease the caller holds (for callers that look at the
// target under the lease before they download).
Result<void> download_resumable(const DownloadLease& lease, const std::string& url, AppHandle* events,
                                std::string_view label, const DownloadLimits& limits = {});

// The side file of a target: its full name with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& target);
// Beside it, what the answer that began the side file said of the file it
// holds (its ETag, Last-Modified and size): "<target>.part.origin". A side
// file is resumed only as the rest of that same file.
std::filesystem::path part_origin_path(const std::filesystem::path& target);

// Whether the cached file at `file` may be answered: a regular file that
// passes the same checks as a download of it (file_check.hpp), within
// `limits`' sizes. One that is there but fails is logged and left for the
// next download to replace.
bool cache_file_usable(const std::filesystem::path& file, const DownloadLimits& limits = {});

// ---- what the cache wrote ------------------------------------------------------

// Every file the downloads put into a cache folder is noted (before its side
// file is made) in the list `cache-files.jsonl` of the data root. Clearing,
// eviction and the removal of older SketchUp versions delete only files on
// that list (and their side files), so a chosen cache folder that already
// held folders of the same names keeps the user's own files.
//
// A note is a whole line or nothing (a full disk takes back what it cut);
// one that cannot be written fails the download before it begins, with the
// file system's text and the list's path. Reading the list sets aside a
// line cut short and takes a note that an older version glued onto one.
Result<void> note_cache_file(const std::filesystem::path& target);
// The noted targets (normalised path texts).
std::unordered_set<std::string> noted_cache_files();
// Whether the path is a noted target, the side file of one or the note of
// that side file's origin.
bool is_cache_written(const std::unordered_set<std::string>& noted, const std::filesystem::path& path);
// Rewrites the list without the targets of which neither the file nor its
// side file exists any more.
void prune_cache_files();

// The files that jobs still waiting for a host (in a host's inbox, or being
// merged) name: their models, and every file below their texture folders.
// No clean-up of the cache deletes them; the host is to read them.
struct HeldCacheFiles {
  std::unordered_set<std::string> files;  // normalised path texts
  std::vector<std::string> folders;       // normalised, without a trailing separator
  // The jobs could not all be read (too many): every file counts as held.
  bool all = false;
  bool holds(const std::filesystem::path& path) const;
};

// What one clean-up of the cache (eviction, clearing, the purge after a
// synchronisation, older SketchUp versions) may delete: the files the
// downloads wrote, less those waiting jobs name. Made at the start of the
// clean-up and kept until it ends: it holds the turn in which the sends
// write their jobs (hosts/queue.hpp, `SentModelsTurn`, in this copy and in
// the others on the data folder), so no job naming a file is written while
// the clean-up deletes.
class CacheFileSet {
 public:
  CacheFileSet(std::unordered_set<std::string> noted, HeldCacheFiles held, std::shared_ptr<void> turn);
  // The file (or its side file) was written by the downloads.
  bool written(const std::filesystem::path& path) const { return is_cache_written(noted_, path); }
  // A waiting job names the file.
  bool held(const std::filesystem::path& path) const { return held_.holds(path); }

 private:
  std::unordered_set<std::string> noted_;
  HeldCacheFiles held_;
  std::shared_ptr<void> turn_;
};
CacheFileSet cache_file_set();

// The one way a file leaves the cache (clearing, eviction, the purge of a
// synchronisation, older SketchUp versions): only a regular file the
// downloads wrote (or its side file), never one a waiting job names, never
// while its download runs, never through a link. Gives whether it was
// deleted (false: left alone), or the system's text when the deletion
// failed.
Result<bool> delete_cache_file(const CacheFileSet& files, const std::filesystem::path& path);
// Deletes with delete_cache_file every file below `folder`, then the
// folders left empty, `folder` itself included. Gives the number of files.
int delete_cache_folder(const CacheFileSet& files, const std::filesystem::path& folder);

// ---- limit, eviction, statistics, commands ---------------------------------------

// `cache_limit_gb` in bytes (truncated; negative or not a number: 0; too
// large: the largest value), 20 GiB when it is not set.
std::uint64_t cache_limit_bytes();
std::uint64_t cache_limit_bytes(const std::optional<double>& limit_gb);

struct CacheFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
};
// Appends every regular file below the folder, depth first in listing order.
// Links are not followed; what cannot be listed or read is passed over.
void collect_cache_files(const std::filesystem::path& folder, std::vector<CacheFile>& out);

// Trims the cache's model files to the limit, oldest last-write time first.
// Only files the downloads wrote count and are deleted; running downloads,
// files a waiting job names and `keep` (the file a command is about to
// answer) are never deleted.
void evict_models_lru(const std::optional<std::filesystem::path>& keep = std::nullopt);

// The reply of `cache_stats`: {"total_bytes", "model_count", "thumb_count",
// "limit_bytes", "model_bytes" (what the limit is held against: the files
// below models the downloads wrote, side files included), "limit_covers":
// "models"}. Only models count against the limit, so the total may well be
// above it. The figures are of the program's own files, in the cache's own
// folders only: in the default cache root all of them, in a chosen folder
// those the downloads wrote. One walk runs at a time; a call made while one
// runs is answered by the next.
OJson cache_stats_json();
// Empties models, images, thumbs and textures of what the downloads wrote,
// but for the files waiting jobs name (the log says how many stayed).
// Fails, saying how many and which, when files stay there that it did not
// delete (not on the list of what the downloads wrote), besides running
// downloads and those files.
Result<void> clear_cache();
// Forgets the lists loaded so far, as a new start of the program would
// (tests).
void forget_loaded_cache_files();
// The whole `set_cache_dir` (the handle widens the page's file scope). An
// existing folder is taken only when it is empty or the program's own cache
// folder (see may_hold_cache in cache.cpp); any other is refused, in Turkish,
// before anything is made in it. A folder taken gets the note ".tarn-cache";
// the folders made for it are taken back when it cannot be written.
// Changes of the folder and clearings take turns.
Result<OJson> set_cache_dir(const std::optional<std::string>& dir, AppHandle* handle);

class Dispatcher;
// cache_stats, cache_clear, set_cache_dir: run on the workers, never on the
// window's thread.
void register_cache_commands(Dispatcher& dispatcher);

}  // namespace tarn
