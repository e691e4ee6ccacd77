/*
 * Checks the macro scanner against a table of script texts, then checks that script files stored
 * in different encodings come back as UTF-8. The scanner rows compare the complete result list, so
 * the order of definitions and the fields left unset matter as much as the names. The file half
 * writes raw bytes below a temporary home, reads them back and feeds one decoded text to the
 * scanner, which joins the two halves as a real scan would.
 */
#include "plugins/macro_scan.hpp"

#include "core/unicode_text.hpp"

#include "support/test_support.hpp"

using namespace tarn;
using namespace tarn::testing;

namespace {

// The fifth field is left unset in each expected value, so a scan result that fills it does not
// compare equal. The defaults let a row name only the parameters its text contains.
DetectedMacro found(std::string name, std::string category, std::optional<std::string> button = std::nullopt,
                    std::optional<std::string> tooltip = std::nullopt) {
  return {std::move(name), std::move(category), std::move(button), std::move(tooltip), std::nullopt};
}

}  // namespace

TEST(MacroScan, FindsDefinitions) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<DetectedMacro> expected;
  } cases[] = {
      {"all parameters",
       "macroScript MyTool category:\"Dovo Dozar\" buttonText:\"Tool\" tooltip:\"Opens it\"\n(\n\ton execute do print 1\n)",
       {found("MyTool", "Dovo Dozar", "Tool", "Opens it")}},
      {"any order, any case, tab after the word",
       "MACROSCRIPT\tFoo TOOLTIP:\"t\" buttontext:\"b\" Category:\"C\" ()",
       {found("Foo", "C", "b", "t")}},
      {"in a line comment", "-- macroScript A category:\"x\" ()\n", {}},
      {"in a block comment", "/* macroScript A category:\"x\" () */", {}},
      {"in a string", "s = \"macroScript A category:\\\"x\\\" ()\"", {}},
      {"escaped quote keeps the string open",
       "s = \"a\\\" macroScript Fake category:\\\"x\\\" (\" macroScript Real category:\"R\" ()",
       {found("Real", "R")}},
      {"comments between parameters",
       "macroScript A /* note */ category:\"x\" -- rest of line\n tooltip:\"t\" ()",
       {found("A", "x", std::nullopt, "t")}},
      {"quoted name, bare category", "macroScript \"My Tool\" category:Tools ()", {found("My Tool", "Tools")}},
      {"escapes in a quoted value", "macroScript A category:\"a\\\"b\\\\c\\n\" ()", {found("A", "a\"b\\cn")}},
      {"name literal as category is empty", "macroScript A category:#tools ()", {}},
      {"no category", "macroScript A tooltip:\"t\" ()", {}},
      {"array literal skipped",
       "macroScript A icon:#(\"Icons\", (3)) category:\"C\" ()",
       {found("A", "C")}},
      {"name without colon ignored", "macroScript A silent category:\"C\" ()", {found("A", "C")}},
      {"repeated parameter keeps the last", "macroScript A category:\"A\" category:\"B\" ()", {found("A", "B")}},
      {"word glued to a name", "MacroScriptFoo category:\"x\" ()\nmyMacroScript Foo category:\"x\" ()", {}},
      {"letter of another script before the word", "ğmacroScript Foo category:\"x\" ()", {}},
      {"underscore before the word", "_macroScript Foo category:\"x\" ()", {}},
      {"definition inside a body",
       "macroScript A category:\"X\" (\n  macroScript B category:\"Y\" ()\n)",
       {found("A", "X"), found("B", "Y")}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed label
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(scan_macroscripts(c.text), c.expected) << c.what;
}

class ScriptText : public TempHome {};

TEST_F(ScriptText, DecodesByMark) {
  const std::string utf8 = "macroScript Araç category:\"Çizim 𝄞\" ()";
  std::string utf16 = "\xFF\xFE";
  // Builds the UTF-16 file by hand, low byte first to agree with the FF FE mark, so the expected
  // bytes do not depend on the decoder being tested.
  for (char32_t c : utf8_to_scalars(utf8)) {
    auto unit = [&](char16_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    if (c >= 0x10000) {
      // Scalars beyond 16 bits take two units. For U+1D11E the offset is 0xD11E: its upper bits
      // give 0xD834 and its lower ten bits 0xDD1E.
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  write_text(home() / "u16.mcr", utf16);
  // The explicit length 9 is needed because the bytes contain zeros, which would otherwise end the
  // string after "A". The split literals stop "A", "B" and "C" from being read as further hex
  // digits. The unit 0xD800 is followed by "B", not by a low surrogate, so it becomes U+FFFD; the
  // final "C" is half a unit and is dropped.
  write_text(home() / "u16-odd.mcr", std::string("\xFF\xFE" "A\0\x00\xD8" "B\0" "C", 9));  // lone surrogate, odd byte
  write_text(home() / "bom.ms", "\xEF\xBB\xBF" + utf8);
  write_text(home() / "bad.ms", "a\xFFz");

  EXPECT_EQ(read_script_text(home() / "u16.mcr"), utf8);
  EXPECT_EQ(scan_macroscripts(*read_script_text(home() / "u16.mcr")),
            std::vector<DetectedMacro>{found("Araç", "Çizim 𝄞")});
  EXPECT_EQ(read_script_text(home() / "u16-odd.mcr"), "A\uFFFDB");
  EXPECT_EQ(read_script_text(home() / "bom.ms"), utf8);
  // Without a mark the bytes are taken as UTF-8, and one invalid byte costs one replacement
  // character, not the whole file.
  EXPECT_EQ(read_script_text(home() / "bad.ms"), "a\uFFFDz");
  EXPECT_EQ(read_script_text(home() / "missing.ms"), std::nullopt);
  EXPECT_EQ(read_script_text(home()), std::nullopt);  // a folder is not read
}
