/*
 * Runs plug-in installation from a freshly written ZIP to the files, record and log it leaves, all
 * inside a temporary home. An update sets the old folder aside in staging under a name ending in
 * ".old", moves the new folder in, and then renames the new record into place. Tests pass their
 * own rename function to refuse one of these steps, or to end a child process just after it.
 * remove_abandoned_plugin_work then plays the part of the next start, and the record and the
 * folder must name the same version. Macro clean-up is tested on made-up 3ds Max profile folders.
 */
#include "plugins/local_install.hpp"
#include "plugins/max_deploy.hpp"
#include "plugins/package_files.hpp"

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace tarn;
using namespace tarn::testing;

// The result is sorted and holds no repeats. Both ends of 2020 to 2027 are allowed, an empty list
// is an error, and of several unsupported versions the lowest is named: {2031, 2019} reports 2019.
TEST(PluginTargets, NormalizeMaxVersions) {
  using V = std::vector<std::uint16_t>;
  EXPECT_EQ(normalize_max_versions({2025, 2024, 2025}), V({2024, 2025}));
  EXPECT_EQ(normalize_max_versions({2020, 2027}), V({2020, 2027}));
  EXPECT_EQ(normalize_max_versions({}).error(), "En az bir 3ds Max sürümü seçin");
  EXPECT_EQ(normalize_max_versions({2031, 2019}).error(), "3ds Max 2019 desteklenmiyor (2020–2027 arası)");
  EXPECT_EQ(normalize_max_versions({2024, 2028}).error(), "3ds Max 2028 desteklenmiyor (2020–2027 arası)");
}

namespace {

MacroItem macro(std::string name, std::string category = "Tools") {
  return MacroItem{std::move(name), std::move(category), std::nullopt, true};
}

// Writes one macroScript definition after another, so a single file can hold several macros. The
// clean-up finds files by these names and categories, not by the file's own name.
std::string macro_file(const std::vector<std::pair<std::string, std::string>>& defs) {
  std::string text;
  for (const auto& [name, category] : defs)
    text += fmt::format("macroScript {} category:\"{}\" buttonText:\"{}\"\n(\n  on execute do ()\n)\n", name, category, name);
  return text;
}

}  // namespace

// target_ must stay the folder of the slug that link() gives, as the tests look there for what an
// installation did. package_ is a single path that every install() call writes anew.
class LocalInstall : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(logs_dir());
    package_ = home() / "acme-tool-1.0.0.zip";
    target_ = installed_plugin_dir("acme-tool");
  }

  // The size of 1 and the hash of 64 letters do not describe the ZIP that install() writes, so
  // these tests need install_plugin_package to go on without comparing them.
  PackageLink link(std::string version) {
    PackageLink l;
    l.url = "http://127.0.0.1/p.zip";
    l.sha256 = std::string(64, 'a');
    l.size = 1;
    l.version = std::move(version);
    l.max_min = 2022;
    l.max_max = 2026;
    l.plugin = PluginRef{"plugin-1", "acme-tool", "Acme Araç"};
    return l;
  }

  // Gives back the record and the event: "install" for a first or repeated version, "update" when
  // the version changes. A null rename means the normal one, and the target versions are 2024 and
  // 2025 throughout.
  Result<std::pair<InstalledPlugin, std::string>> install(const std::string& version, const PluginManifest& manifest,
                                                          std::vector<ZipItem> files, RenameFn rename = nullptr) {
    write_zip(package_, files);
    return install_plugin_package(app_, link(version), manifest, package_, {2024, 2025}, "version-" + version, rename);
  }

  // The error code keeps a staging folder that does not exist from throwing; it then counts as
  // empty, which is what a test for leftovers wants.
  std::vector<std::string> staging_entries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(plugin_root_dir() / "staging", ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    return out;
  }

  std::string log_text() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }

  fs::path profile(const std::string& name) { return local_app_data_dir() / "Autodesk" / "3dsMax" / name; }

  AppState app_{std::nullopt};
  fs::path package_;
  fs::path target_;
};

TEST_F(LocalInstall, InstallsIntoTheDataRootWithThePublishedManifest) {
  // The package brings its own tarn-plugin.json naming other.ms. The manifest passed in must win,
  // both in the file on disk and in the record.
  const PluginManifest manifest{1, {"main.ms", "lib/util.ms"}, {macro("A")}};
  auto r = install("1.0.0", manifest,
                   {{"main.ms", "-- main"},
                    {"lib/util.ms", "-- util"},
                    {"icons/a.png", "png"},
                    {"tarn-plugin.json", R"({"entry":["other.ms"]})"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& [record, event] = *r;
  EXPECT_EQ(event, "install");
  EXPECT_EQ(target_, data_root() / "plugins" / "installed" / "acme-tool");
  EXPECT_EQ(read_text(target_ / "lib" / "util.ms"), "-- util");
  EXPECT_EQ(read_text(target_ / "tarn-plugin.json"), manifest_pretty_text(manifest));
  EXPECT_TRUE(read_text(target_ / "tarn-plugin.json").starts_with("{\n  \"schema\": 1,\n  \"entry\": [\n"));
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});

  EXPECT_EQ(record.slug, "acme-tool");
  EXPECT_EQ(record.plugin_id, "plugin-1");
  EXPECT_EQ(record.version_id, "version-1.0.0");
  EXPECT_EQ(record.name, "Acme Araç");
  EXPECT_EQ(record.max_versions, (std::vector<std::uint16_t>{2024, 2025}));
  EXPECT_EQ(record.max_min, 2022);
  EXPECT_EQ(record.entry, manifest.entry);
  EXPECT_EQ(record.macros, manifest.macros);
  EXPECT_EQ(record.dir, target_.string());
  EXPECT_TRUE(record.installed_at.ends_with("+00:00")) << record.installed_at;
  InstalledState state = load_installed_state();
  ASSERT_EQ(state.plugins.size(), 1u);
  EXPECT_EQ(state.plugins[0], record);
  EXPECT_EQ(state.revision, 1u);
  EXPECT_NE(log_text().find("[INFO] eklenti kuruldu: acme-tool 1.0.0 (install)"), std::string::npos);

  // The same version again: "install", one record, the folder replaced.
  r = install("1.0.0", manifest, {{"main.ms", "-- main 2"}, {"lib/util.ms", "-- util"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->second, "install");
  EXPECT_EQ(read_text(target_ / "main.ms"), "-- main 2");
  // The old folder is replaced, not merged with the new one: icons was in the first package only,
  // so it must be gone.
  EXPECT_FALSE(fs::exists(target_ / "icons"));
  EXPECT_EQ(load_installed_state().plugins.size(), 1u);
  // A repeated installation still writes the record, so the revision rises from 1 to 2 although
  // the list keeps one entry.
  EXPECT_EQ(load_installed_state().revision, 2u);
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});
}

TEST_F(LocalInstall, RefusedPackagesLeaveNothingBehind) {
  // Refused files are named together in one message, spelled as in the package, and the ending is
  // matched whatever its case (".Exe"). An entry must be a regular file inside the package:
  // joining "/etc/hostname" to a folder with fs::path would drop the folder, so an absolute entry
  // has to be caught. A ZIP with only a folder in it counts as empty.
  struct Case {
    const char* what;
    PluginManifest manifest;
    std::vector<ZipItem> files;
    const char* error;
  } cases[] = {
      {"refused file",
       {1, {"main.ms"}, {}},
       {{"main.ms", "x"}, {"tools/extra.dll", "MZ"}, {"b/x.Exe", "MZ"}},
       "paket izin verilmeyen dosyalar içeriyor: tools/extra.dll, b/x.Exe"},
      {"entry not in the package",
       {1, {"scripts/main.ms"}, {}},
       {{"main.ms", "x"}},
       "giriş script'i pakette yok: scripts/main.ms"},
      {"entry is a folder", {1, {"main.ms"}, {}}, {{"main.ms/a.ms", "x"}}, "giriş script'i pakette yok: main.ms"},
      {"entry outside the package", {1, {"/etc/hostname"}, {}}, {{"main.ms", "x"}}, "giriş script'i pakette yok: /etc/hostname"},
      {"empty package", {1, {"main.ms"}, {}}, {{"d/", ""}}, "ZIP boş — içinde dosya bulunamadı"},
  };
  for (const auto& c : cases) {
    auto r = install("1.0.0", c.manifest, c.files);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(staging_entries(), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(fs::exists(target_)) << c.what;
    // Nothing was installed before, so even an empty record would show that a refused package got
    // as far as saving.
    EXPECT_FALSE(fs::exists(installed_state_path())) << c.what;
  }
}

TEST_F(LocalInstall, UpdateRemovesTheMacrosTheNewVersionDropsInEveryProfile) {
  // Two languages under 2024 and one under 2025, so the clean-up has to visit every language
  // folder of every matching profile.
  const std::vector<fs::path> macro_dirs = {profile("2024 - 64bit") / "ENU" / "usermacros",
                                            profile("2024 - 64bit") / "FRA" / "usermacros",
                                            profile("2025 - 64bit") / "ENU" / "usermacros"};
  for (const auto& dir : macro_dirs) {
    write_text(dir / "Tools-A.mcr", macro_file({{"A", "Tools"}}));
    write_text(dir / "Tools-B.mcr", macro_file({{"B", "Tools"}}));
    // One dropped macro is enough to delete a whole file, even if it also defines another one. The
    // upper-case ending shows that .mcr is matched whatever its case.
    write_text(dir / "BOTH.MCR", macro_file({{"Other", "Else"}, {"B", "Tools"}}));
    write_text(dir / "lower.mcr", macro_file({{"B", "tools"}}));  // another category
    write_text(dir / "B.ms", macro_file({{"B", "Tools"}}));       // not a macro file
  }
  // The same file under a folder whose name does not begin with a version; it must outlive the
  // update.
  write_text(profile("Temp") / "ENU" / "usermacros" / "Tools-B.mcr", macro_file({{"B", "Tools"}}));

  ASSERT_TRUE(install("1.0.0", {1, {"main.ms"}, {macro("A"), macro("B")}}, {{"main.ms", "x"}}).has_value());
  for (const auto& dir : macro_dirs) ASSERT_TRUE(fs::exists(dir / "Tools-B.mcr"));  // a first install removes nothing

  // The recorded macros are A and B and the new manifest has only A, so B in "Tools" is what gets
  // cleaned away.
  auto r = install("1.1.0", {1, {"main.ms"}, {macro("A")}}, {{"main.ms", "y"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->second, "update");
  for (const auto& dir : macro_dirs) {
    EXPECT_TRUE(fs::exists(dir / "Tools-A.mcr")) << dir;
    EXPECT_FALSE(fs::exists(dir / "Tools-B.mcr")) << dir;
    EXPECT_FALSE(fs::exists(dir / "BOTH.MCR")) << dir;
    EXPECT_TRUE(fs::exists(dir / "lower.mcr")) << dir;
    EXPECT_TRUE(fs::exists(dir / "B.ms")) << dir;
    EXPECT_NE(log_text().find("[INFO] usermacro silindi: " + (dir / "Tools-B.mcr").string()), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(profile("Temp") / "ENU" / "usermacros" / "Tools-B.mcr"));  // not a profile
  InstalledState state = load_installed_state();
  ASSERT_EQ(state.plugins.size(), 1u);
  EXPECT_EQ(state.plugins[0].version, "1.1.0");
  EXPECT_EQ(state.plugins[0].macros, std::vector<MacroItem>{macro("A")});
}

namespace {

// Fails the move of a staging folder onto the installed folder; every other
// rename goes through.
int refuse_move_in(const char* from, const char* to) {
  // A source ending in ".old" is the old folder on its way back. It must pass, or the undo would
  // fail along with the move it is meant to undo.
  if (std::string_view(to).ends_with("/installed/acme-tool") && !std::string_view(from).ends_with(".old")) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// Refuses the first rename of an update, at which point the old folder has not moved. EBUSY yields
// the message about a file in use.
int refuse_move_aside(const char* from, const char* to) {
  if (std::string_view(to).ends_with(".old")) {
    errno = EBUSY;
    return -1;
  }
  return ::rename(from, to);
}

}  // namespace

TEST_F(LocalInstall, FailedMoveKeepsTheOldFolderAndRecord) {
  const PluginManifest v1{1, {"main.ms"}, {macro("A")}};
  ASSERT_TRUE(install("1.0.0", v1, {{"main.ms", "old"}, {"lib/x.ms", "old lib"}}).has_value());
  const InstalledState before = load_installed_state();

  // The new package has no lib folder, so finding lib/x.ms afterwards proves that the old tree
  // came back whole and was not mixed with the new files.
  auto r = install("2.0.0", {1, {"main.ms"}, {}}, {{"main.ms", "new"}}, refuse_move_in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "eklenti klasörü taşınamadı: Dosya başka bir diske taşınamaz");
  EXPECT_EQ(read_text(target_ / "main.ms"), "old");
  EXPECT_EQ(read_text(target_ / "lib" / "x.ms"), "old lib");
  EXPECT_EQ(read_text(target_ / "tarn-plugin.json"), manifest_pretty_text(v1));
  EXPECT_EQ(load_installed_state().plugins, before.plugins);
  EXPECT_EQ(load_installed_state().revision, before.revision);
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});

  // Here the failure comes one step earlier, so there is nothing to move back. The unpacked new
  // version must still be cleared out of staging.
  r = install("2.0.0", {1, {"main.ms"}, {}}, {{"main.ms", "new"}}, refuse_move_aside);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "eski sürümün dosyaları silinemedi — bir dosya kullanımda olabilir: "
                       "Dosya kullanımda");
  EXPECT_EQ(read_text(target_ / "main.ms"), "old");
  EXPECT_EQ(load_installed_state().plugins, before.plugins);
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});

  // Nothing stands in the way: the update goes through and leaves no
  // set-aside folder.
  r = install("2.0.0", {1, {"main.ms"}, {}}, {{"main.ms", "new"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_text(target_ / "main.ms"), "new");
  EXPECT_FALSE(fs::exists(target_ / "lib"));
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});
}

// For the profile scan and the macro clean-up by themselves, with no package or installation
// involved.
class MaxProfiles : public TempHome {
 protected:
  fs::path profile(const std::string& name) { return local_app_data_dir() / "Autodesk" / "3dsMax" / name; }
};

TEST_F(MaxProfiles, FindsVersionFolders) {
  // The expected list fits reading the first four bytes as a number, with a plus sign allowed:
  // "+202x" gives 202 and "2024ğ" gives 2024, while "202" is too short and "20x5" is no number.
  for (const char* name : {"2026", "2026 - 64bit", "+202x", "Temp", "202", "20x5", "2024ğ"}) fs::create_directories(profile(name));
  write_text(profile("2027 - 64bit"), "a file, not a folder");
  // The link's name would read as 2025 and it points to a real folder, yet no 2025 is expected:
  // links are left out, as plain files are.
  fs::create_directory_symlink(profile("2026"), profile("2025 link"));
  auto dirs = max_user_profile_dirs();
  // Directory iteration has no fixed order, so the result is sorted by path before it is compared.
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  using Dir = std::pair<std::uint16_t, fs::path>;
  EXPECT_EQ(dirs, (std::vector<Dir>{{202, profile("+202x")}, {2024, profile("2024ğ")}, {2026, profile("2026")},
                                    {2026, profile("2026 - 64bit")}}));
}

TEST_F(MaxProfiles, ChangeOfTargetsCleansOnlyTheDroppedVersions) {
  fs::create_directories(logs_dir());
  for (const char* name : {"2024 - 64bit", "2025 - 64bit"})
    write_text(profile(name) / "ENU" / "usermacros" / "Acme-Tool.mcr", macro_file({{"Tool", "Acme"}}));
  // Both profiles hold the same macro file, so only the version list decides which one is deleted.
  remove_user_macros(std::vector<std::uint16_t>{2024}, {macro("Tool", "Acme")});
  EXPECT_FALSE(fs::exists(profile("2024 - 64bit") / "ENU" / "usermacros" / "Acme-Tool.mcr"));
  EXPECT_TRUE(fs::exists(profile("2025 - 64bit") / "ENU" / "usermacros" / "Acme-Tool.mcr"));
  remove_user_macros(std::nullopt, {});  // no macros: nothing is looked at
  EXPECT_TRUE(fs::exists(profile("2025 - 64bit") / "ENU" / "usermacros" / "Acme-Tool.mcr"));
  // Gives the old macros that the new list lacks. Name and category must both match exactly: B is
  // in both lists and drops out, while C in "x" stays stale because the new one is in "X".
  EXPECT_EQ(stale_macros({macro("A"), macro("B"), macro("C", "x")}, {macro("B"), macro("C", "X")}),
            (std::vector<MacroItem>{macro("A"), macro("C", "x")}));
}

namespace {

// Renames as asked and ends the process at once after the rename that
// `picks` names: a kill at that moment of an installation.
RenameFn kill_after(std::function<bool(std::string_view from, std::string_view to)> picks) {
  return [picks](const char* from, const char* to) {
    // The rename is done first and the process ends afterwards, so the disk is left as it is just
    // after that step. A rename that failed ends nothing.
    const int r = ::rename(from, to);
    // _Exit runs no destructors and no exit handlers, so the dying process cannot tidy up staging.
    // The code 9 is what EXPECT_EXIT waits for below.
    if (r == 0 && picks(from, to)) std::_Exit(9);
    return r;
  };
}

}  // namespace

// Whenever an update is killed, the next start leaves the record naming the
// version whose files the plug-in's folder holds. A kill after the new folder
// came in but before the record was written used to leave the old version
// recorded over the new files, and the start deleted the old files.
TEST_F(LocalInstall, AKilledUpdateLeavesTheRecordAndTheFolderAgreeingAfterTheNextStart) {
  // The two versions differ in entries and macros, so the record shows which one it describes.
  // version.txt tells the same of the folder, independently of the record.
  const PluginManifest v1{1, {"main.ms", "lib/a.ms"}, {macro("A"), macro("B")}};
  const PluginManifest v2{1, {"main.ms"}, {macro("A")}};
  const std::vector<ZipItem> files1 = {{"main.ms", "-- 1"}, {"lib/a.ms", "-- a"}, {"version.txt", "1.0.0"}};
  const std::vector<ZipItem> files2 = {{"main.ms", "-- 2"}, {"version.txt", "2.0.0"}};
  struct Case {
    const char* moment;
    std::function<bool(std::string_view, std::string_view)> picks;
    const char* version;  // what the record and the folder hold afterwards
    const char* log;
  } cases[] = {
      {"the old folder set aside", [](std::string_view, std::string_view to) { return to.ends_with(".old"); }, "1.0.0",
       "yarım kalmış kurulumdan eski eklenti klasörü geri taşındı"},
      {"the new folder in place",
       [](std::string_view from, std::string_view to) {
         // The folder's move in and the old folder's way back have the same destination; only the
         // source tells them apart.
         return to.ends_with("/installed/acme-tool") && !from.ends_with(".old");
       },
       "2.0.0", "[INFO] yarım kalmış kurulumun kaydı tamamlandı: acme-tool 2.0.0"},
      {"the record written", [](std::string_view, std::string_view to) { return to.ends_with("/installed.json"); },
       "2.0.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    // The cases share one home, so each begins by installing 1.0.0 over whatever the last one
    // left, which brings the record and the folder back to a known state.
    ASSERT_TRUE(install("1.0.0", v1, files1).has_value());
    // The installation runs in a child process that dies at the chosen rename. Its changes on disk
    // stay for this process to find, but nothing it held in memory does.
    EXPECT_EXIT(install("2.0.0", v2, files2, kill_after(c.picks)), ::testing::ExitedWithCode(9), "");

    remove_abandoned_plugin_work();
    const InstalledState state = load_installed_state();
    ASSERT_EQ(state.plugins.size(), 1u);
    EXPECT_EQ(state.plugins[0].version, c.version);
    EXPECT_EQ(read_text(target_ / "version.txt"), c.version);
    // Both sides are C strings, and == on the bare pointers would compare addresses; the
    // string_view makes it compare the text.
    const PluginManifest& held = std::string_view(c.version) == "1.0.0" ? v1 : v2;
    EXPECT_EQ(read_text(target_ / "tarn-plugin.json"), manifest_pretty_text(held));
    EXPECT_EQ(state.plugins[0].entry, held.entry);
    EXPECT_EQ(state.plugins[0].macros, held.macros);
    EXPECT_EQ(staging_entries(), std::vector<std::string>{});
    EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
  }

  // The same moment as an earlier version of the program left it: the new
  // folder in place, the old one aside, the record naming the old version.
  ASSERT_TRUE(install("1.0.0", v1, files1).has_value());
  // Built by hand after a finished installation, so staging holds no note, only the folder set
  // aside. The recovery has just the record and the folders to go by.
  const InstalledState before = load_installed_state();
  const fs::path aside = plugin_root_dir() / "staging" / "acme-tool-0123abcd.old";
  fs::rename(target_, aside);
  write_text(target_ / "version.txt", "2.0.0");
  write_text(target_ / "main.ms", "-- 2");
  // The new folder looks complete but its manifest is not the one recorded. Since the record still
  // names 1.0.0, the old folder has to come back and the record stays as it was.
  write_text(target_ / "tarn-plugin.json", manifest_pretty_text(v2));
  remove_abandoned_plugin_work();
  EXPECT_EQ(load_installed_state().plugins, before.plugins);
  EXPECT_EQ(read_text(target_ / "version.txt"), "1.0.0");
  EXPECT_EQ(read_text(target_ / "lib" / "a.ms"), "-- a");
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});
  EXPECT_NE(log_text().find("[INFO] yarım kalmış kurulum geri alındı: acme-tool; eski eklenti klasörü geri taşındı: " +
                            aside.string() + " → " + target_.string()),
            std::string::npos)
      << log_text();
}

namespace {

// The plug-in root as a start may find it after a kill: its folders under
// another device number (a file system that numbers its devices anew at
// each boot; faked by rewriting the notes' device), or copied back from a
// backup (every folder a new inode).
void renumber_plugin_root(bool copied_back) {
  const fs::path root = plugin_root_dir();
  if (!copied_back) {
    // Only the ".record" notes are changed; the folders keep their real device. Adding one to the
    // noted number is enough to make the two disagree.
    for (const auto& entry : fs::directory_iterator(root / "staging")) {
      if (entry.path().extension() != ".record") continue;
      OJson note = OJson::parse(read_text(entry.path()));
      note["device"] = note["device"].get<std::uint64_t>() + 1;
      write_text(entry.path(), note.dump());
    }
    return;
  }
  // Copied back while the first copy still stands, so that no inode number
  // is given again.
  const fs::path backup = root.parent_path() / "plugins-backup";
  const fs::path gone = root.parent_path() / "plugins-gone";
  // The copy takes in staging too, so the notes come back with their old content while the folders
  // they describe have new inode numbers.
  fs::copy(root, backup, fs::copy_options::recursive);
  fs::rename(root, gone);
  fs::copy(backup, root, fs::copy_options::recursive);
  fs::remove_all(gone);
  fs::remove_all(backup);
}

}  // namespace

// A start that finds the plug-in's folders under other numbers than the
// note wrote (a reboot on btrfs or LVM, a restored copy of the data folder)
// still knows from what stands on disk whether the new folder came in: the
// record follows the folder, and the old folder is deleted only once the
// record no longer names it. The numbers used to make the note stale, and
// the old folder went while the record still named it.
TEST_F(LocalInstall, AKilledInstallationIsFinishedByWhatStandsOnDiskThoughItsFolderIsNumberedAnew) {
  const PluginManifest v1{1, {"main.ms", "lib/a.ms"}, {macro("A"), macro("B")}};
  const PluginManifest v2{1, {"main.ms"}, {macro("A")}};
  const std::vector<ZipItem> files1 = {{"main.ms", "-- 1"}, {"lib/a.ms", "-- a"}, {"version.txt", "1.0.0"}};
  const std::vector<ZipItem> files2 = {{"main.ms", "-- 2"}, {"version.txt", "2.0.0"}};
  // These pick the three renames of an update in the order they happen: the old folder aside, the
  // new folder in, the record written. A first installation has no old folder, so only the later
  // two apply to it.
  const auto aside = [](std::string_view, std::string_view to) { return to.ends_with(".old"); };
  const auto came_in = [](std::string_view from, std::string_view to) {
    return to.ends_with("/installed/acme-tool") && !from.ends_with(".old");
  };
  const auto recorded = [](std::string_view, std::string_view to) { return to.ends_with("/installed.json"); };
  struct Case {
    const char* moment;
    bool update;  // else the first installation
    std::function<bool(std::string_view, std::string_view)> picks;
    const char* version;  // what the record and the folder hold afterwards; "" none
  } cases[] = {
      {"the old folder set aside", true, aside, "1.0.0"},
      {"the new folder in place", true, came_in, "2.0.0"},
      {"the record written", true, recorded, "2.0.0"},
      {"a first installation's folder in place", false, came_in, "2.0.0"},
  };
  for (const bool copied_back : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.moment, copied_back ? ", copied back" : ", another device number"));
      // Unlike the test above, each case starts from nothing. Without this the first-installation
      // case would find an earlier record and run as an update.
      fs::remove_all(plugin_root_dir());
      if (c.update) {
        ASSERT_TRUE(install("1.0.0", v1, files1).has_value());
      }
      EXPECT_EXIT(install("2.0.0", v2, files2, kill_after(c.picks)), ::testing::ExitedWithCode(9), "");
      // Must come between the kill and the recovery: the notes are written with the true numbers,
      // and the next start then meets different ones.
      renumber_plugin_root(copied_back);

      remove_abandoned_plugin_work();
      const InstalledState state = load_installed_state();
      EXPECT_EQ(state.plugins.size(), 1u);
      // The check above does not stop the test, so this keeps plugins[0] from being read in an
      // empty list and lets the other cases run.
      if (state.plugins.size() != 1) continue;
      EXPECT_EQ(state.plugins[0].version, c.version);
      EXPECT_EQ(read_text(target_ / "version.txt"), c.version);
      const PluginManifest& held = std::string_view(c.version) == "1.0.0" ? v1 : v2;
      EXPECT_EQ(read_text(target_ / "tarn-plugin.json"), manifest_pretty_text(held));
      EXPECT_EQ(state.plugins[0].macros, held.macros);
      EXPECT_EQ(staging_entries(), std::vector<std::string>{});
    }
  }

  // A later installation's folder with the same scripts, recorded after the
  // note was written: the note is not its own, and its record stays.
  for (const bool copied_back : {false, true}) {
    SCOPED_TRACE(copied_back ? "copied back" : "another device number");
    fs::remove_all(plugin_root_dir());
    ASSERT_TRUE(install("1.0.0", v1, files1).has_value());
    EXPECT_EXIT(install("2.0.0", v2, files2, kill_after(came_in)), ::testing::ExitedWithCode(9), "");
    (void)random_folder_name();  // the killed child drew its name from this process's generator
    // Version 3.0.0 uses the manifest of the killed 2.0.0, so entries and macros alone cannot show
    // that the leftover note belongs to another installation.
    ASSERT_TRUE(install("3.0.0", v2, {{"main.ms", "-- 3"}, {"version.txt", "3.0.0"}}).has_value());
    const InstalledState before = load_installed_state();
    renumber_plugin_root(copied_back);

    remove_abandoned_plugin_work();
    const InstalledState after = load_installed_state();
    ASSERT_EQ(after.plugins.size(), 1u);
    EXPECT_EQ(after.plugins[0].version, "3.0.0");
    // The whole entry is compared, its installation time included, so a record rewritten from the
    // old note would be noticed.
    EXPECT_TRUE(after.plugins == before.plugins);
    EXPECT_EQ(read_text(target_ / "version.txt"), "3.0.0");
    // The leftovers of the killed update must go as well, though their note no longer applies.
    EXPECT_EQ(staging_entries(), std::vector<std::string>{});
  }
}

// A record that cannot be written ends the update with the old version in
// place: the update is answered as failed, so nothing of it stays.
TEST_F(LocalInstall, AnUpdateWhoseRecordCannotBeWrittenPutsTheOldFolderBack) {
  const PluginManifest v1{1, {"main.ms"}, {macro("A")}};
  ASSERT_TRUE(install("1.0.0", v1, {{"main.ms", "-- 1"}, {"lib/a.ms", "-- a"}}).has_value());
  const InstalledState before = load_installed_state();
  // Only the rename onto installed.json fails, and by then the new folder is already in place.
  // Every other rename goes through, among them the one that brings the old folder back.
  auto refuse_record = [](const char* from, const char* to) {
    if (std::string_view(to).ends_with("/installed.json")) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  auto r = install("2.0.0", {1, {"main.ms"}, {}}, {{"main.ms", "-- 2"}}, refuse_record);
  ASSERT_FALSE(r.has_value());
  // The caller gets the error of the record, with the system's text for EIO and the path; putting
  // the folder back adds nothing to it.
  EXPECT_EQ(r.error(), "kurulum listesi yazılamadı: Disk okuma/yazma hatası: " + installed_state_path().string());
  EXPECT_EQ(load_installed_state().plugins, before.plugins);
  EXPECT_EQ(read_text(target_ / "main.ms"), "-- 1");
  EXPECT_EQ(read_text(target_ / "lib" / "a.ms"), "-- a");
  // The manifest file has to return with the scripts, as the folder must again match the unchanged
  // record.
  EXPECT_EQ(read_text(target_ / "tarn-plugin.json"), manifest_pretty_text(v1));
  EXPECT_EQ(staging_entries(), std::vector<std::string>{});
}
