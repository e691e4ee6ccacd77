#pragma once
// How old something in the data folder is, told so that a clock that moves
// does not change it.
//
// The wall clock moves: a user sets it by hand, a laptop wakes with a wrong
// time and the network corrects it, a copy of the program runs with a clock
// of its own (another computer on a shared folder, a test). Within one boot
// of the computer the time since the boot does not move (a sleep counts in
// it): what the program writes and later ages carries a boot stamp, and its
// age is the time since the boot now less the stamp's while the boot is the
// same. Across boots, and for files others write (the hosts' heartbeats and
// results), the one clock left is the one that stamped the file: the file
// system's. A file's age is the time the file system gives a file written
// now less the file's time stamp, never this process's clock less it.
#include "core/data_files.hpp"
#include "core/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

// The time since this computer started, sleep included (/proc/uptime,
// which no setting of the clock moves; CLOCK_BOOTTIME where it cannot be
// read).
std::chrono::milliseconds since_boot();

// When something was written, in the terms of the boot that wrote it: the
// computer and its boot ("0123abcd89abcdef", as `run_owner.hpp` names
// them) and the time since that boot.
struct BootStamp {
  std::string boot;
  std::int64_t since_boot_ms = 0;
  bool operator==(const BootStamp&) const = default;
};
BootStamp boot_stamp_now();
// How long ago `stamp` was taken, when this boot of this computer took it;
// none for another boot or computer (the wall clock has to tell then).
std::optional<std::chrono::milliseconds> age_in_this_boot(const BootStamp& stamp);
// Written as {"boot": "...", "since_boot_ms": N}; read back only in that
// form.
Json boot_stamp_json(const BootStamp& stamp);
std::optional<BootStamp> read_boot_stamp(const OJson& value);

// The clock of the file system that holds a folder, read once: the time
// stamp a file written there now gets (this process's own clock where the
// two agree to within a second, for its finer reading, or where nothing can
// be written there).
class FolderClock {
 public:
  explicit FolderClock(const DataFolder& folder);
  std::filesystem::file_time_type now() const { return now_; }
  // How long ago that clock stamped `modified`; negative for a stamp ahead
  // of it.
  std::chrono::nanoseconds age(std::filesystem::file_time_type modified) const;
  // `now()` on the system clock, to compare with a time written in a file.
  std::chrono::sys_time<std::chrono::nanoseconds> now_utc() const;

 private:
  std::filesystem::file_time_type now_;
};

// The age of something written in this folder with the stamp `stamp` (if
// it carries one) and the file time `modified`: by the time since boot
// while the boot is the same, else by the folder's clock.
std::chrono::nanoseconds age_of_written(const FolderClock& clock, std::filesystem::file_time_type modified,
                                        const std::optional<BootStamp>& stamp);

}  // namespace tarn
