/*
 * Runs the rules for slugs, versions, paths, extensions and manifests over tables of inputs and
 * compares the verdict, and for manifests the error text, with what each row expects. Validation
 * and reading are tested apart: the validator gets structs built in place, the reader gets JSON
 * text. The two meet at the empty object, which reads without error into the defaults and is then
 * refused by the validator, so a caller needs both steps, reading first. Nothing here touches disk
 * or network.
 */
#include "plugins/package_format.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tarn;

TEST(PluginPackageFormat, IdentifierRules) {
  // The function pointer lets three predicates of the same signature share one loop. A row that
  // fails prints its text in quotes, so the trailing blank of "1.2.3 " can be seen.
  struct Case {
    bool (*rule)(std::string_view);
    const char* text;
    bool valid;
  } cases[] = {
      {is_valid_slug, "abc", true},
      {is_valid_slug, "a--b", true},
      {is_valid_slug, "ab", false},
      {is_valid_slug, "-abc", false},
      {is_valid_slug, "abc-", false},
      {is_valid_slug, "Abc", false},
      {is_valid_slug, "a_bc", false},
      {is_valid_plugin_version, "1.0.0", true},
      {is_valid_plugin_version, "2026.12.123456", true},
      {is_valid_plugin_version, "01.2.3", true},
      {is_valid_plugin_version, "1.2", false},
      {is_valid_plugin_version, "1.2.3.4", false},
      {is_valid_plugin_version, "1.2.3 ", false},
      {is_valid_plugin_version, "v1.2.3", false},
      {is_valid_plugin_version, "12345.0.0", false},
      {is_valid_plugin_version, "1.0.1234567", false},
      {is_valid_plugin_version, "1..2", false},
      {is_safe_relative_path, "scripts/a.ms", true},
      {is_safe_relative_path, "a//b.ms", true},
      {is_safe_relative_path, "a/./b.ms", true},
      {is_safe_relative_path, "a/", true},
      {is_safe_relative_path, "", false},
      {is_safe_relative_path, "./a.ms", false},
      {is_safe_relative_path, "a/../b.ms", false},
      {is_safe_relative_path, "..", false},
      {is_safe_relative_path, "/a.ms", false},
      {is_safe_relative_path, "//server/a.ms", false},
      {is_safe_relative_path, "C:a.ms", false},
      {is_safe_relative_path, "a\\b.ms", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.text), c.valid) << '"' << c.text << '"';

  EXPECT_EQ(lower_extension("dir.x/Tool.MS"), "ms");
  EXPECT_EQ(lower_extension("a.tar.gz"), "gz");
  // A dot that begins the name starts no extension, and a dot at the end leaves none, so both give
  // an empty string just like a name without a dot.
  EXPECT_EQ(lower_extension(".gitignore"), "");
  EXPECT_EQ(lower_extension("noext"), "");
  EXPECT_EQ(lower_extension("trailing."), "");
  // The refusal and script checks get the lowered extension, as the callers here do it:
  // "Setup.EXE" becomes "exe" first.
  EXPECT_TRUE(is_refused_extension(lower_extension("sub/Setup.EXE")));
  EXPECT_TRUE(is_refused_extension(lower_extension("notes.JS")));
  EXPECT_FALSE(is_refused_extension(lower_extension("readme.txt")));
  EXPECT_TRUE(is_script_extension(lower_extension("x.Mse")));
}

namespace {

// The label defaults to absent, which is not the same value as an empty label; the first row of
// the manifest table passes an empty one on purpose. The menu flag is set to true.
MacroItem macro(std::string name, std::string category, std::optional<std::string> label = std::nullopt) {
  return MacroItem{std::move(name), std::move(category), std::move(label), true};
}

// The fill constructor of std::string repeats one char, but "ş" takes two bytes in UTF-8. Here n
// counts pieces, so 60 of them make 120 bytes.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace

TEST(PluginPackageFormat, ValidateManifest) {
  const std::vector<std::string> one{"main.ms"};
  // Several rows fix the order or the unit of a check. 51 bad entries give the size error, so the
  // count is tested before the paths. A category of 2 blanks and 78 letters is 80 bytes and
  // passes, while 3 blanks and 78 letters is 81 and fails, so blanks count towards the length.
  // Labels are measured in characters: 60 times "ş" passes with its 120 bytes, 61 fails.
  struct Case {
    const char* what;
    PluginManifest manifest;
    const char* error;  // empty: valid
  } cases[] = {
      {"valid", {1, one, {macro("_x1", "  Tools  ", std::string(""))}}, ""},
      {"schema before entries", {2, {}, {}}, "manifest şeması desteklenmiyor (2)"},
      {"no entry", {1, {}, {}}, "en az bir giriş script'i seçilmeli"},
      {"51 invalid entries", {1, std::vector<std::string>(51, "../x.exe"), {}}, "manifest çok büyük"},
      {"50 entries, 100 macros", {1, std::vector<std::string>(50, "a.ms"), std::vector<MacroItem>(100, macro("A", "B"))}, ""},
      {"101 macros", {1, one, std::vector<MacroItem>(101, macro("A", "B"))}, "manifest çok büyük"},
      {"upper-case extension", {1, {"Main.MS"}, {}}, ""},
      {"trailing blank", {1, {"main.ms "}, {}}, "geçersiz giriş script'i: main.ms "},
      {"backslash", {1, {"sub\\main.ms"}, {}}, "geçersiz giriş script'i: sub\\main.ms"},
      {"climb", {1, {"../main.ms"}, {}}, "geçersiz giriş script'i: ../main.ms"},
      {"not a script", {1, {"main.txt"}, {}}, "geçersiz giriş script'i: main.txt"},
      {"name digit first", {1, one, {macro("1x", "T")}}, "geçersiz macroScript adı: 1x"},
      {"name hyphen", {1, one, {macro("my-tool", "T")}}, "geçersiz macroScript adı: my-tool"},
      {"name non-ASCII letter", {1, one, {macro("Araç", "T")}}, "geçersiz macroScript adı: Araç"},
      {"name 81 bytes", {1, one, {macro(std::string(81, 'a'), "T")}}, "geçersiz macroScript adı: "},
      {"category blanks only", {1, one, {macro("A", "   ")}}, "geçersiz macroScript kategorisi:    "},
      {"category 80 bytes", {1, one, {macro("A", "  " + std::string(78, 'c'))}}, ""},
      {"category 81 bytes", {1, one, {macro("A", "   " + std::string(78, 'c'))}}, "geçersiz macroScript kategorisi: "},
      {"category quote", {1, one, {macro("A", "a\"b")}}, "geçersiz macroScript kategorisi: a\"b"},
      {"category C1 control", {1, one, {macro("A", "a\u0085b")}}, "geçersiz macroScript kategorisi: "},
      {"category no-break space inside", {1, one, {macro("A", "a\u00a0b")}}, ""},
      {"label tab", {1, one, {macro("A", "T", std::string("a\tb"))}}, "geçersiz menü etiketi: a\tb"},
      {"label backquote", {1, one, {macro("A", "T", std::string("a`b"))}}, "geçersiz menü etiketi: a`b"},
      {"label 60 two-byte characters", {1, one, {macro("A", "T", repeat("ş", 60))}}, ""},
      {"label 61 characters", {1, one, {macro("A", "T", repeat("ş", 61))}}, "geçersiz menü etiketi: "},
  };
  for (const auto& c : cases) {
    auto r = validate_plugin_manifest(c.manifest);
    // Valid rows need their own branch, because starts_with of an empty string is true for every
    // message.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      // Comparing the beginning is enough, so rows with long values, such as the 81-byte name,
      // need not repeat them.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << " gave " << r.error();
    }
  }
}

TEST(PluginPackageFormat, ReadsAndWritesManifest) {
  auto empty = parse_plugin_manifest("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (PluginManifest{1, {}, {}}));
  // Reading does not check the entry rule; the missing entry shows up here, in the validator.
  EXPECT_EQ(validate_plugin_manifest(*empty).error(), "en az bir giriş script'i seçilmeli");

  auto full = parse_plugin_manifest(
      R"({"entry":["a.ms"],"extra":{"x":1},"macros":[{"name":"A","category":"T"},{"name":"B","category":"T","label":"L","menu":false}]})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->macros[0], macro("A", "T"));  // label absent, menu true
  EXPECT_EQ(full->macros[1], (MacroItem{"B", "T", "L", false}));
  // Encoding writes the defaults out, schema 1, a null label and menu true, and the unknown member
  // "extra" is gone after the round trip.
  EXPECT_EQ(to_text(record::encode(*full)),
            R"({"schema":1,"entry":["a.ms"],"macros":[{"name":"A","category":"T","label":null,"menu":true},)"
            R"({"name":"B","category":"T","label":"L","menu":false}]})");

  // The part is searched anywhere in the message, so the text around it is left open.
  struct Refused {
    const char* text;
    const char* error_part;
  } refused[] = {
      {R"({"schema":1,"schema":1})", "duplicate field `schema`"},
      {R"({"macros":[{"name":"A","name":"B","category":"T"}]})", "duplicate field `name`"},
      {R"({"schema":-1})", "invalid value"},
      {R"({"schema":1.5})", "invalid type: floating point"},
      {R"({"schema":4294967296})", "invalid value: integer `4294967296`"},
      {R"({"entry":[1]})", "invalid type: integer `1`"},
      {R"({"macros":[{"name":"A"}]})", "missing field `category`"},
  };
  for (const auto& c : refused) {
    auto r = parse_plugin_manifest(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " gave " << r.error();
  }
  // 4294967295 is the largest unsigned 32-bit value and still reads, one more is refused above.
  // Whether a schema number is supported is the validator's question.
  EXPECT_EQ(parse_plugin_manifest(R"({"schema":4294967295})")->schema, 4294967295u);
}
