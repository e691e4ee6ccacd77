#pragma once
// The servers' clocks as their answers tell them. What a server stamps
// (the time a row was made) is told by its own clock, which may stand
// minutes apart from this computer's.
#include "core/timefmt.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarn {

// How far the clock of the server at `url` (its scheme, host and port)
// stands ahead of this computer's, in milliseconds (negative: behind), as
// the Date header of its last answer told it; none before it answered with
// one. The header gives whole seconds and is stamped before the answer
// travels, so the lead is never more than the true one: a time of this
// computer moved by it is no later than the server's clock stood then.
std::optional<std::int64_t> server_clock_lead_ms(std::string_view url);

// Reads an HTTP date as servers send it ("Thu, 17 Dec 2026 22:24:31 GMT",
// whole seconds in UTC); the older forms HTTP allows are not read.
std::optional<UtcTime> parse_http_date(std::string_view text);

}  // namespace tarn
