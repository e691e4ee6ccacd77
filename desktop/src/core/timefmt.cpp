#include "core/timefmt.hpp"

#include <time.h>

#include <fmt/format.h>

#include <cctype>

namespace tarn {

using namespace std::chrono;

UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::int64_t unix_now() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t boot_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::int64_t>(ts.tv_sec);
}

std::int64_t slept_ms() {
  timespec boot{}, mono{};
  if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &mono) != 0) return 0;
  const std::int64_t ms = (static_cast<std::int64_t>(boot.tv_sec) - mono.tv_sec) * 1000 +
                          (static_cast<std::int64_t>(boot.tv_nsec) - mono.tv_nsec) / 1000000;
  return ms > 0 ? ms : 0;
}

namespace {

std::string date_time_part(UtcTime t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

std::string fraction_part(UtcTime t) {
  auto frac = (t - floor<seconds>(t)).count();  // nanoseconds, 0..999999999
  if (frac == 0) return "";
  if (frac % 1000000 == 0) return fmt::format(".{:03}", frac / 1000000);
  if (frac % 1000 == 0) return fmt::format(".{:06}", frac / 1000);
  return fmt::format(".{:09}", frac);
}

}  // namespace

std::string rfc3339_utc(UtcTime t) { return date_time_part(t) + fraction_part(t) + "Z"; }

std::string rfc3339_offset(UtcTime t) { return date_time_part(t) + fraction_part(t) + "+00:00"; }

std::string utc_stamp_seconds(UtcTime t) { return date_time_part(floor<seconds>(t)) + "Z"; }

std::string utc_date(UtcTime t) {
  year_month_day ymd{floor<days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string compact_stamp_millis(UtcTime t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{floor<milliseconds>(t - day)};
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2), sec = digits(17, 2);
  if (!Y || !M || !D || !h || !m || !sec || s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  year_month_day ymd{year{*Y}, month{static_cast<unsigned>(*M)}, day{static_cast<unsigned>(*D)}};
  if (!ymd.ok() || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    std::size_t n = pos - start;
    if (n == 0) return std::nullopt;
    std::string frac(s.substr(start, std::min<std::size_t>(n, 9)));
    while (frac.size() < 9) frac += '0';
    nanos = std::stoll(frac);
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = sign * (*oh * 60 + *om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  UtcTime t = sys_days{ymd} + hours{*h} + minutes{*m} + seconds{*sec} + nanoseconds{nanos};
  return t - minutes{offset_minutes};
}

}  // namespace tarn
