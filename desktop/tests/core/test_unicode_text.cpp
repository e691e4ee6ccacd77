// Names compared as a reader takes them. The table is shared with the page's
// tests (tests/unit/workspace.test.mjs), which hold its own comparison to the
// same answers: the page and the back end must agree on which brand a
// stored name names.
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(SameNameFolded, TheTableThePageSharesHolds) {
  const auto table = parse_json_strict(
      testing::read_text(std::filesystem::path(TARN_DESKTOP_SOURCE_DIR) / "tests/core/fixtures/same_names.json"));
  ASSERT_TRUE(table) << table.error();
  ASSERT_GT(table->size(), 10u);
  for (const OJson& row : *table) {
    const std::string a = row[0], b = row[1], why = row[3];
    const bool same = row[2];
    EXPECT_EQ(same_name_folded(a, b), same) << why;
    EXPECT_EQ(same_name_folded(b, a), same) << why;
  }
}

}  // namespace
}  // namespace tarn
