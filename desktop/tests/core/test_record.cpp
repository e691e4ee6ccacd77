#include "core/json.hpp"
#include "core/record.hpp"
#include "core/timefmt.hpp"
#include "core/paths.hpp"

#include <gtest/gtest.h>

using namespace tarn;

namespace {

struct Sample {
  std::string name;
  std::int64_t count = 0;
  std::optional<double> ratio;
  std::string role = "architect";
  static constexpr std::string_view record_name = "Sample";
  static constexpr auto fields() {
    return std::tuple{record::field("name", &Sample::name), record::field("count", &Sample::count),
                      record::field("ratio", &Sample::ratio), record::field_or_default("role", &Sample::role)};
  }
};

}  // namespace

TEST(StrictJson, RefusesDuplicatesAndTrailingText) {
  struct Case {
    const char* text;
    const char* error;  // empty: parses
  } cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1} )", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"a":1,"a":1}})", "duplicate field `a`"},
      {R"([{"a":1},{"a":2}])", ""},
      {R"({"a":1} x)", "trailing characters"},
      {R"({"a":)", "EOF while parsing"},
      {"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " gave " << r.error();
    }
  }
}

namespace {
// `depth` arrays, one inside the other, around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}
}  // namespace

// A document nested tens of thousands deep used to be read, and then the
// recursive copies and dumps of the value overflowed the stack.
TEST(StrictJson, RefusesNestingBeyondTheLimit) {
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
  EXPECT_TRUE(parse_json_keeping_duplicates(R"({"a":)" + nested(kMaxJsonDepth - 1) + "}"));
  for (const std::string& text : {nested(kMaxJsonDepth + 1), nested(100000), R"({"a":)" + nested(kMaxJsonDepth) + "}"}) {
    auto strict = parse_json_strict(text);
    ASSERT_FALSE(strict);
    // The position of the first array or object beyond the limit.
    const std::size_t beyond = text.find(std::string(kMaxJsonDepth - (text[0] == '{' ? 1 : 0), '[')) +
                               kMaxJsonDepth - (text[0] == '{' ? 1 : 0);
    EXPECT_EQ(strict.error(), fmt::format("recursion limit exceeded at line 1 column {}", beyond + 1));
    EXPECT_FALSE(parse_json_keeping_duplicates(text));
    EXPECT_TRUE(json_nesting_exceeds(text));
  }
  // Brackets inside strings do not count.
  EXPECT_FALSE(json_nesting_exceeds(R"([")" + std::string(1000, '[') + R"("])"));

  // The reader of lists judged entry by entry keeps the list and puts a flat
  // marker where the deep value was; only that entry's reader fails on it.
  auto rows = parse_json_pruning_deep(R"([{"tags":)" + nested(100000) + R"(,"n":1},{"tags":["a"],"n":2,"n":3}])");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // The levels beyond the limit are one marker.
  const OJson* inner = &(*rows)[0]["tags"];
  std::size_t levels = 2;  // the list and the row
  for (; inner->is_array(); inner = &(*inner)[0]) ++levels;
  EXPECT_EQ(levels, kMaxJsonDepth);
  EXPECT_TRUE(is_too_deep(*inner));
  EXPECT_EQ((*rows)[0]["n"], 1);
  EXPECT_EQ((*rows)[1]["n"], 3);  // a repeated member keeps its later value
  EXPECT_EQ(invalid_type(*inner, "a sequence"),
            fmt::format("invalid type: a value nested deeper than {} levels, expected a sequence", kMaxJsonDepth));
}

TEST(RecordCodec, ReadsFieldsStrictly) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":"a","count":3})", ""},
      {R"({"name":"a","count":3,"extra":true})", ""},
      {R"(["a",3,null,"manager"])", ""},
      {R"({"count":3})", "missing field `name`"},
      {R"({"name":"a","count":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected i64"},
      {R"({"name":null,"count":3})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":3,"ratio":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"name":"a","count":3,"name":"b"})", "duplicate field `name`"},
      {R"(["a",3])", "invalid length 2, expected struct Sample with 4 elements"},
      {R"(["a",3,null])", ""},  // a trailing defaulted field may be left off
      {R"(["a",3,null,"manager",1])", "invalid length 5, expected struct Sample with 4 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = record::decode_text<Sample>(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  auto s = record::decode_text<Sample>(R"({"name":"a","count":3,"ratio":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->role, "architect");  // defaulted field kept
  EXPECT_EQ(*s->ratio, 1.0);        // integers are numbers too
}

TEST(RecordCodec, WritesFieldsInDeclaredOrder) {
  Sample s{"x", 2, std::nullopt, "manager"};
  EXPECT_EQ(record::encode(s).dump(), R"({"name":"x","count":2,"ratio":null,"role":"manager"})");
}

TEST(TimeText, Rfc3339FractionsAndOffsets) {
  using namespace std::chrono;
  UtcTime base = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
  EXPECT_EQ(rfc3339_utc(base), "2026-01-02T03:04:05Z");
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-01-02T03:04:05.120Z");
  EXPECT_EQ(rfc3339_utc(base + 7us), "2026-01-02T03:04:05.000007Z");
  EXPECT_EQ(rfc3339_utc(base + 7ns), "2026-01-02T03:04:05.000000007Z");
  EXPECT_EQ(rfc3339_offset(base), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(utc_stamp_seconds(base + 999ms), "2026-01-02T03:04:05Z");
  EXPECT_EQ(*parse_rfc3339("2026-01-02T06:04:05+03:00"), base);
  EXPECT_EQ(*parse_rfc3339("2026-01-02T03:04:05.12Z"), base + 120ms);
  for (const char* bad : {"2026-01-02", "2026-13-02T03:04:05Z", "2026-01-02T03:04:05", "x", "2026-01-02T03:04:05+0300"})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
}
