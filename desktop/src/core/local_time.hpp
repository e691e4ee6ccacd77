#pragma once
// Times in the user's time zone (TZ): what people read. Machine texts (the
// log, the backend's fields, file stamps) stay in UTC (timefmt).
#include "core/timefmt.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The instant as local time in RFC 3339 with its numeric offset, with a
// fraction of 3, 6 or 9 digits only when it is not zero.
std::string rfc3339_local(UtcTime t);
// "%Y-%m-%d" of the day in the user's time zone: the day a person there
// gives the instant, which every date written for people shows.
std::string local_date(UtcTime t);
// The local day of a time stamp as `local_date` writes it: an RFC 3339 time
// (any offset) is read as its instant; a text that is a calendar date
// "YYYY-MM-DD" alone is that day. None for anything else.
std::optional<std::string> local_date_of(std::string_view stamp);

}  // namespace tarn
