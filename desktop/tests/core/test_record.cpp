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
