/*
 * Measures ages by two clocks: the time since boot for things that carry a stamp of the current
 * boot, and the folder's file clock for the rest. A boot stamp is taken, written as JSON and later
 * read back under strict checks, and it yields an age only when its boot text equals this
 * process's own. Otherwise the age falls back to a FolderClock, whose single reading at
 * construction serves every later question put to it.
 */
#include "core/ages.hpp"

#include "core/run_owner.hpp"

#include <time.h>

#include <charconv>

namespace tarn {

namespace {

// "12345.67 ..." of /proc/uptime: the seconds since the boot, with
// hundredths.
std::optional<std::chrono::milliseconds> read_uptime() {
  const auto text = read_regular_file("/proc/uptime", 256);
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  const auto dot = t.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::int64_t seconds = 0;
  // The parse has to stop exactly at the dot, so a stray character before it rejects the text
  // instead of giving a shortened number.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + dot, seconds);
  if (ec != std::errc() || end != t.data() + dot) return std::nullopt;
  // The fraction, to the millisecond.
  std::int64_t ms = 0;
  std::size_t i = dot + 1;
  // Always takes three places and counts a missing digit as 0: "12345.67 " gives 670, and the
  // result is 12345670 ms.
  for (int place = 0; place < 3; ++place, ++i)
    ms = ms * 10 + (i < t.size() && t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : 0);
  return std::chrono::milliseconds(seconds * 1000 + ms);
}

const std::string& this_boot() {
  static const std::string boot = this_run().computer + this_run().boot;
  return boot;
}

// Exactly 16 lower-case hex digits; upper case is refused.
bool is_boot_text(const std::string& s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::chrono::milliseconds since_boot() {
  if (auto up = read_uptime()) return *up;
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return std::chrono::milliseconds(static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

BootStamp boot_stamp_now() { return BootStamp{this_boot(), since_boot().count()}; }

std::optional<std::chrono::milliseconds> age_in_this_boot(const BootStamp& stamp) {
  if (stamp.boot != this_boot()) return std::nullopt;
  const auto now = since_boot().count();
  // Later than now in this boot cannot be (a copy in a time namespace of its
  // own counts otherwise): the wall clock tells then.
  if (stamp.since_boot_ms > now) return std::nullopt;
  // A stamp of 5000 read when the boot is 65000 ms old gives 60000 ms.
  return std::chrono::milliseconds(now - stamp.since_boot_ms);
}

Json boot_stamp_json(const BootStamp& stamp) {
  return Json{{"boot", stamp.boot}, {"since_boot_ms", stamp.since_boot_ms}};
}

std::optional<BootStamp> read_boot_stamp(const OJson& value) {
  if (!value.is_object()) return std::nullopt;
  const auto boot = value.find("boot");
  const auto ms = value.find("since_boot_ms");
  if (boot == value.end() || ms == value.end() || !boot->is_string() || !ms->is_number_integer()) return std::nullopt;
  BootStamp out{boot->get<std::string>(), 0};
  if (!is_boot_text(out.boot)) return std::nullopt;
  // An integer may be held as unsigned or signed. The unsigned one is compared before the cast, as
  // a value above INT64_MAX would turn negative; the signed one is refused below zero.
  if (ms->is_number_unsigned()) {
    if (ms->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    out.since_boot_ms = static_cast<std::int64_t>(ms->get<std::uint64_t>());
  } else {
    out.since_boot_ms = ms->get<std::int64_t>();
    if (out.since_boot_ms < 0) return std::nullopt;
  }
  return out;
}

namespace {

// The file system stamps files with a clock read once a tick (a few
// milliseconds): where this process's clock agrees with it this closely,
// this process's finer reading is taken.
constexpr auto kSameClock = std::chrono::seconds(1);

std::filesystem::file_time_type folder_now(const DataFolder& folder) {
  const auto own = std::filesystem::file_time_type::clock::now();
  const auto stamped = folder.time_now();
  // With no stamp from the folder, or one less than a second away, this process's clock is used. A
  // file system five minutes behind keeps its own time, so ages of its files do not come out five
  // minutes too long.
  if (!stamped || std::chrono::abs(own - *stamped) < kSameClock) return own;
  return *stamped;
}

}  // namespace

FolderClock::FolderClock(const DataFolder& folder) : now_(folder_now(folder)) {}

std::chrono::nanoseconds FolderClock::age(std::filesystem::file_time_type modified) const {
  // Measured from the moment of construction, so a file written after that can have a negative
  // age.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now_ - modified);
}

std::chrono::sys_time<std::chrono::nanoseconds> FolderClock::now_utc() const {
  // The file clock may count from another epoch than the system clock, so its value has to be
  // converted, not just recast.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(now_));
}

std::chrono::nanoseconds age_of_written(const FolderClock& clock, std::filesystem::file_time_type modified,
                                        const std::optional<BootStamp>& stamp) {
  // A stamp from another boot or computer gives no age here and drops through to the file time.
  if (stamp)
    if (auto age = age_in_this_boot(*stamp)) return *age;
  return clock.age(modified);
}

}  // namespace tarn
