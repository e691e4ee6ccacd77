#pragma once
// Time texts: RFC 3339 in UTC, the log's whole-second stamps and dates.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();
std::int64_t unix_now();
// Seconds since the computer started, counting while it sleeps (a laptop
// lid closed) and never set: ages within one boot are measured on it, so
// that a wall clock moved by hand or by a time server does not change them.
std::int64_t boot_seconds();
// How long the computer has slept (suspended) since it started, in
// milliseconds: the boot clock's lead over the monotonic one, which stands
// still while the computer sleeps. It grows only across a sleep.
std::int64_t slept_ms();

// "2026-01-02T03:04:05Z", with ".123", ".123456" or ".123456789" before the
// "Z" when the time has a fraction of a second.
std::string rfc3339_utc(UtcTime t);
// Same instant with the numeric offset "+00:00" in place of "Z".
std::string rfc3339_offset(UtcTime t);
// Whole seconds: "%Y-%m-%dT%H:%M:%SZ".
std::string utc_stamp_seconds(UtcTime t);
// "%Y-%m-%d" of the UTC date.
std::string utc_date(UtcTime t);
// "%Y%m%d%H%M%S%3f": the UTC time to the millisecond in 17 digits, without
// separators ("20260102030405123"); sorts as the time does.
std::string compact_stamp_millis(UtcTime t);

// Reads RFC 3339 text with any offset (or "Z") and a fraction of up to nine
// digits; the result is the same instant in UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tarn
