// The servers' dates as their answers give them.
#include "backend/server_clock.hpp"

#include <gtest/gtest.h>

using namespace tarn;

TEST(ServerClock, AnHttpDateReadsInItsOneFormAndNothingElse) {
  const auto at = parse_http_date("Thu, 17 Dec 2026 22:24:31 GMT");
  // An empty result must end the test here, because the next line dereferences it.
  ASSERT_TRUE(at);
  EXPECT_EQ(rfc3339_utc(*at), "2026-12-17T22:24:31Z");
  EXPECT_EQ(rfc3339_utc(*parse_http_date("Mon, 01 Mar 2027 00:00:00 GMT")), "2027-03-01T00:00:00Z");
  // Past the empty text, each breaks one rule: the zone, the month's name, a day February lacks,
  // hour 24, HTTP's two obsolete layouts, a letter in the seconds, a trailing space.
  for (const char* text : {"", "Thu, 17 Dec 2026 22:24:31 UTC", "Thu, 17 Dxc 2026 22:24:31 GMT",
                           "Thu, 31 Feb 2026 22:24:31 GMT", "Thu, 17 Dec 2026 24:00:00 GMT",
                           "Thursday, 17-Dec-26 22:24:31 GMT", "Thu Dec 17 22:24:31 2026",
                           "Thu, 17 Dec 2026 22:24:3x GMT", "Thu, 17 Dec 2026 22:24:31 GMT "})
    EXPECT_FALSE(parse_http_date(text)) << text;
}
