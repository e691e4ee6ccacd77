/*
 * Writes an instant as local time through `localtime_r`, adding the fraction and offset itself.
 * The day functions cut their date from that same text, so dates and full stamps agree.
 */
#include "core/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tarn {

std::string rfc3339_local(UtcTime t) {
  // Rounding down keeps the remainder non-negative for instants before 1970 too.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(secs));
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  auto nanos = (t - secs).count();
  std::string frac;
  if (nanos != 0) {
    if (nanos % 1000000 == 0) frac = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0) frac = fmt::format(".{:06}", nanos / 1000);
    else frac = fmt::format(".{:09}", nanos);
  }
  // The sign is taken off before the split: -12600 seconds become -210 minutes, written "-03:30".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{}{:02}:{:02}", base, frac, sign, off / 60, off % 60);
}

std::string local_date(UtcTime t) { return rfc3339_local(t).substr(0, 10); }

std::optional<std::string> local_date_of(std::string_view stamp) {
  if (auto t = parse_rfc3339(stamp)) return local_date(*t);
  if (stamp.size() != 10 || stamp[4] != '-' || stamp[7] != '-') return std::nullopt;
  if (!parse_rfc3339(std::string(stamp) + "T00:00:00Z")) return std::nullopt;
  return std::string(stamp);
}

}  // namespace tarn
