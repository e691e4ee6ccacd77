/*
 * Exercises the JSON record of installed plug-ins: how it loads, how it saves, its pretty and
 * compact texts, and what happens when the file is damaged or cannot be written. Tests run in a
 * temporary home, and state passes between steps through the file on disk. save_installed_state
 * also changes the object it is given, raising its revision, so a test may go on with the same
 * object or load it again. Saving takes an optional rename function, which lets a test fail the
 * last step of a write.
 */
#include "plugins/installed_state.hpp"

#include "core/paths.hpp"
#include "plugins/package_files.hpp"
#include "support/test_support.hpp"

#include <cerrno>

using namespace tarn;
using namespace tarn::testing;

namespace {

// The ids and the folder are built from the slug, so two records differ only there: "a-tool" gives
// "p-a-tool", "v-a-tool" and a dir ending in "/a-tool". The non-ASCII name shows that the writer
// keeps such letters as they are instead of escaping them.
InstalledPlugin plugin(std::string slug) {
  InstalledPlugin p;
  p.slug = std::move(slug);
  p.plugin_id = "p-" + p.slug;
  p.version_id = "v-" + p.slug;
  p.version = "1.0.0";
  p.name = "Araç";
  p.max_versions = {2024, 2025};
  p.max_min = 2022;
  p.max_max = 2026;
  p.installed_at = "2026-01-02T03:04:05.5+00:00";
  p.entry = {"main.ms"};
  p.macros = {MacroItem{"Tool", "Tarn", std::nullopt, true}};
  p.dir = "/x/plugins/installed/" + p.slug;
  return p;
}

}  // namespace

// write_state puts raw text in place without going through the save, so a test can set up content
// that the program itself would not write.
class InstalledStateFile : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(logs_dir());
  }
  void write_state(const std::string& text) { write_text(installed_state_path(), text); }
  // The log's file name carries the UTC day, so the path is worked out at each call.
  std::string log_text() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
};

TEST_F(InstalledStateFile, DefaultStateAndRevisions) {
  // No file exists yet, and that is no error: it loads as schema 0, revision 0 and an empty list.
  InstalledState s = load_installed_state();
  EXPECT_EQ(s.schema, 0u);
  EXPECT_EQ(s.revision, 0u);
  EXPECT_EQ(installed_state_compact_text(s), R"({"schema":0,"revision":0,"plugins":[]})");

  // The save writes the new numbers back into s: schema 0 becomes 1 and revision 0 becomes 1.
  ASSERT_TRUE(save_installed_state(s).has_value());
  EXPECT_EQ(s.schema, 1u);
  EXPECT_EQ(s.revision, 1u);

  // This replaces the file of revision 1 with one that has no numbers. The count goes on from what
  // was loaded, so the next two saves give 1 and then 2.
  write_state(R"({"plugins":[]})");
  s = load_installed_state();
  EXPECT_EQ(s.schema, 0u);
  ASSERT_TRUE(save_installed_state(s).has_value());
  s = load_installed_state();
  EXPECT_EQ(s.schema, 1u);
  EXPECT_EQ(s.revision, 1u);
  ASSERT_TRUE(save_installed_state(s).has_value());
  EXPECT_EQ(load_installed_state().revision, 2u);
}

TEST_F(InstalledStateFile, PrettyFormAndRoundTrip) {
  InstalledState s;
  // Put in reverse order on purpose: the insertion sorts, so plugins[0] below is a-tool and
  // plugins[1] is b-tool.
  put_installed_plugin(s, plugin("b-tool"));
  put_installed_plugin(s, plugin("a-tool"));
  s.plugins[0].macros.push_back(MacroItem{"Other", "Tarn", "Etiket", false});
  s.plugins[1].macros.clear();
  ASSERT_TRUE(save_installed_state(s).has_value());
  // The whole text is compared, so key order, the two-space indent, null for a missing label and
  // [] for an empty list are all fixed, as is the lack of a final newline.
  EXPECT_EQ(read_text(installed_state_path()), R"({
  "schema": 1,
  "revision": 1,
  "plugins": [
    {
      "slug": "a-tool",
      "plugin_id": "p-a-tool",
      "version_id": "v-a-tool",
      "version": "1.0.0",
      "name": "Araç",
      "max_versions": [
        2024,
        2025
      ],
      "max_min": 2022,
      "max_max": 2026,
      "installed_at": "2026-01-02T03:04:05.5+00:00",
      "entry": [
        "main.ms"
      ],
      "macros": [
        {
          "name": "Tool",
          "category": "Tarn",
          "label": null,
          "menu": true
        },
        {
          "name": "Other",
          "category": "Tarn",
          "label": "Etiket",
          "menu": false
        }
      ],
      "dir": "/x/plugins/installed/a-tool"
    },
    {
      "slug": "b-tool",
      "plugin_id": "p-b-tool",
      "version_id": "v-b-tool",
      "version": "1.0.0",
      "name": "Araç",
      "max_versions": [
        2024,
        2025
      ],
      "max_min": 2022,
      "max_max": 2026,
      "installed_at": "2026-01-02T03:04:05.5+00:00",
      "entry": [
        "main.ms"
      ],
      "macros": [],
      "dir": "/x/plugins/installed/b-tool"
    }
  ]
})");
  // The text goes to a .tmp file that is renamed into place, so none may remain after a good save.
  EXPECT_FALSE(fs::exists(installed_state_path().string() + ".tmp"));
  InstalledState back = load_installed_state();
  EXPECT_EQ(back.plugins, s.plugins);
  EXPECT_EQ(installed_plugin_compact_text(back.plugins[1]),
            R"({"slug":"b-tool","plugin_id":"p-b-tool","version_id":"v-b-tool","version":"1.0.0","name":"Araç",)"
            R"("max_versions":[2024,2025],"max_min":2022,"max_max":2026,"installed_at":"2026-01-02T03:04:05.5+00:00",)"
            R"("entry":["main.ms"],"macros":[],"dir":"/x/plugins/installed/b-tool"})");
}

TEST_F(InstalledStateFile, OrderAndDefaultsOfEntries) {
  InstalledState s;
  for (const char* slug : {"tool-2", "c-tool", "tool-10", "a-tool", "b-tool"}) put_installed_plugin(s, plugin(slug));
  put_installed_plugin(s, plugin("b-tool"));  // a reinstall replaces, never repeats
  std::vector<std::string> slugs;
  for (const auto& p : s.plugins) slugs.push_back(p.slug);
  // Slugs sort as plain text, not by number: "tool-10" comes before "tool-2" because '1' is less
  // than '2'.
  EXPECT_EQ(slugs, (std::vector<std::string>{"a-tool", "b-tool", "c-tool", "tool-10", "tool-2"}));

  // Missing `dir`, `label` and `menu` read with their defaults; unknown keys
  // at every level are dropped by the next write.
  write_state(R"({"schema":1,"revision":7,"x":1,"plugins":[{"slug":"a","plugin_id":"p","version_id":"","version":"1.0.0",)"
              R"("name":"n","max_versions":[2024],"max_min":2024,"max_max":2024,"installed_at":"t","entry":["m.ms"],)"
              R"("macros":[{"name":"A","category":"C","y":2}],"z":3}]})");
  s = load_installed_state();
  ASSERT_EQ(s.plugins.size(), 1u);
  EXPECT_EQ(s.revision, 7u);
  EXPECT_EQ(s.plugins[0].dir, "");
  EXPECT_EQ(s.plugins[0].macros[0], (MacroItem{"A", "C", std::nullopt, true}));
  ASSERT_TRUE(save_installed_state(s).has_value());
  std::string text = read_text(installed_state_path());
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("\"y\""), std::string::npos);
  EXPECT_EQ(text.find("\"z\""), std::string::npos);
  EXPECT_NE(text.find("\"label\": null"), std::string::npos);
  EXPECT_NE(text.find("\"dir\": \"\""), std::string::npos);
}

TEST_F(InstalledStateFile, DamagedFileReadsAsDefaultAndIsKeptAside) {
  const std::string valid_entry =
      R"({"slug":"a","plugin_id":"p","version_id":"v","version":"1.0.0","name":"n","max_versions":[2024],)"
      R"("max_min":2024,"max_max":2024,"installed_at":"t","entry":["m.ms"],"macros":[]})";
  // The argument must occur in valid_entry exactly, its comma included. Otherwise find gives npos
  // and erase throws.
  auto without = [&](const std::string& key_and_value) {
    std::string t = valid_entry;
    t.erase(t.find(key_and_value), key_and_value.size());
    return t;
  };
  // In order: no slug, a max_min of 70000 (more than 16 bits hold), a macro without a category, a
  // repeated key, text after the object, and a byte that is not UTF-8. The last item stays on disk
  // after the loop and is the one looked for in the kept copy.
  const std::string damaged[] = {
      "{\"plugins\":[" + without(R"("slug":"a",)") + "]}",
      "{\"plugins\":[" + std::string(valid_entry).replace(valid_entry.find("\"max_min\":2024"), 14, "\"max_min\":70000") + "]}",
      R"({"plugins":[{"slug":"a","plugin_id":"p","version_id":"v","version":"1.0.0","name":"n","max_versions":[],)"
      R"("max_min":1,"max_max":1,"installed_at":"t","entry":[],"macros":[{"name":"A"}]}]})",
      R"({"revision":1,"revision":2})",
      R"({"plugins":[]} trailing)",
      "{\"plugins\":[],\"x\":\"\xFF\"}",
  };
  EXPECT_EQ(load_installed_state().plugins.size(), 0u);
  write_state("{\"plugins\":[" + valid_entry + "]}");
  EXPECT_EQ(load_installed_state().plugins.size(), 1u);  // the fixture itself is readable
  for (const auto& text : damaged) {
    write_state(text);
    InstalledState s = load_installed_state();
    // One bad entry costs the whole list; nothing is read in part.
    EXPECT_EQ(installed_state_compact_text(s), R"({"schema":0,"revision":0,"plugins":[]})") << text;
  }

  // The next write keeps the damaged file beside the new one, logged once.
  ASSERT_TRUE(fs::is_regular_file(installed_state_path()));
  // Loading leaves the damaged file where it is. Only the save that follows moves its content
  // aside, and as s is the default state, the new file starts at revision 1.
  InstalledState s = load_installed_state();
  ASSERT_TRUE(save_installed_state(s).has_value());
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(plugin_root_dir()))
    if (e.path().filename().string().starts_with("installed.json.bad-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), damaged[std::size(damaged) - 1]);
  EXPECT_EQ(load_installed_state().revision, 1u);
  std::string log = log_text();
  EXPECT_NE(log.find("[ERROR] kurulum listesi okunamadı, yerine yenisi yazılıyor; eskisi: " + kept[0].string()),
            std::string::npos)
      << log;

  // A readable file is replaced without a copy.
  ASSERT_TRUE(save_installed_state(s).has_value());
  int copies = 0;
  for (const auto& e : fs::directory_iterator(plugin_root_dir()))
    copies += e.path().filename().string().starts_with("installed.json.bad-");
  EXPECT_EQ(copies, 1);
}

TEST_F(InstalledStateFile, FailedWriteLeavesTheOldRecord) {
  InstalledState s;
  put_installed_plugin(s, plugin("a-tool"));
  ASSERT_TRUE(save_installed_state(s).has_value());
  const std::string before = read_text(installed_state_path());

  put_installed_plugin(s, plugin("b-tool"));
  // Fails only the final rename, after the new text has been written beside the record. The errno
  // set here decides the middle part of the message.
  auto refused = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  auto r = save_installed_state(s, refused);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "kurulum listesi yazılamadı: Erişim izni yok: " + installed_state_path().string());
  EXPECT_EQ(read_text(installed_state_path()), before);
  EXPECT_FALSE(fs::exists(installed_state_path().string() + ".tmp"));

  // The plug-in root cannot be made: the system's text alone.
  fs::remove_all(plugin_root_dir());
  // A plain file under the folder's name makes creating the folder fail before any record is
  // written. The real rename is in use again, so nothing else can cause the error.
  write_text(plugin_root_dir(), "a file where the folder belongs");
  r = save_installed_state(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Yoldaki bir öğe klasör değil");
}
