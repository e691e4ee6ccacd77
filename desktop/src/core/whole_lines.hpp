#pragma once
// Files that grow a line at a time (the list of what the cache's downloads
// wrote, the usage events waiting to be sent, the log).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn {

// Appends `line` (with its newline) as a whole line or not at all: what a
// full disk lets through of it is taken back, but only while the file still
// ends with it (appends take the file's lock, flock, so another writer of
// this program cannot append meanwhile; one without the lock keeps its line
// and the piece before it is set aside by the readers). When the file's last line was
// cut short before (a crash, an older version), the newline it lacks goes
// first, so the new line stands on its own and the cut one stays alone for
// its readers to set aside. The file is opened for reading and appending
// (the last byte is read), not followed when it is a link, and written only
// when it is a regular file; one replaced (renamed over) while this waited
// for its lock is opened again. 0, or the errno of the failure.
// With a `patience`, the file's lock is waited for at most that long (zero:
// one try): EWOULDBLOCK, nothing written, when another writer held it all
// along.
int append_whole_line(const std::filesystem::path& file, std::string_view line,
                      std::optional<std::chrono::milliseconds> patience = std::nullopt);
// The same on a regular file opened O_RDWR | O_APPEND.
int append_whole_line(int fd, std::string_view line);

}  // namespace tarn
