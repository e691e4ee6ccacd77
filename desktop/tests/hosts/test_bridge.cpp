// Host status, bridge installation, the verbose-log flag and the batch record.
#include "hosts/bridge.hpp"
#include "support/bridge_support.hpp"
#include "hosts/sketchup.hpp"

#include <sys/stat.h>

#include <functional>

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

std::string alive_text(UtcTime t) { return rfc3339_offset(t); }

// `age` back-dates the file's modification time, which is separate from the `alive_at` inside the
// JSON: the first decides when a stale file is deleted, the second whether the host counts as
// connected. Without `age` the file keeps the time of the write.
void put_status(const std::string& name, const std::string& json, std::optional<fs::file_time_type::duration> age = {}) {
  fs::path p = status_dir() / name;
  write_text(p, json);
  if (age) fs::last_write_time(p, fs::file_time_type::clock::now() - *age);
}

// `age` is subtracted from the current time, so a negative value gives a heartbeat in the future:
// -3600000ms lies one hour ahead. `version` and `scene` go in unescaped and must not hold quotes
// or backslashes.
std::string max_status_json(std::int64_t pid, const std::string& version, const std::string& scene,
                            std::chrono::milliseconds age = 0ms) {
  // Doubled braces are the escape for a literal brace in a fmt string; a single pair is a
  // placeholder.
  return fmt::format(
      R"({{"alive_at":"{}","pid":{},"max_version":"{}","renderer":"corona","scene_units":"cm","bridge_version":"0.3.3","scene":"{}"}})",
      alive_text(utc_now() - age), pid, version, scene);
}

// Shows whether a file was touched between two moments. A replacement by rename changes the inode
// and a write in place changes the time, so equal stamps mean that neither happened, even where
// the text would have come out the same.
struct FileStamp {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Joins both parts into nanoseconds, so two writes within the same second still differ: 2 s and
  // 5 ns become 2000000005.
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// ---- host status ----

class StatusTest : public BridgeTest {
 protected:
  // With no resource folder a poll has nothing to install from. Tests in this class that need the
  // shipped files put `built_resource_dir()` back themselves.
  void SetUp() override {
    BridgeTest::SetUp();
    handle->resources = std::nullopt;  // no installation from the status polls here
  }
};

// The status folder is tried empty first and then removed; both give the same reply rather than an
// error, and so does a `targetPid` that matches nothing.
TEST_F(StatusTest, NoFolderOrNoFileIsNotConnected) {
  EXPECT_EQ(to_text(ok("max_status")), R"({"connected":false,"instances":[]})");
  EXPECT_EQ(to_text(ok("sketchup_status")), R"({"connected":false,"instances":[]})");
  fs::remove_all(status_dir());
  EXPECT_EQ(to_text(ok("max_status", R"({"targetPid":5})")), R"({"connected":false,"instances":[]})");
  EXPECT_EQ(to_text(ok("sketchup_status")), R"({"connected":false,"instances":[]})");
}

// `now` is taken once and used both to build the heartbeats and to judge them, so the limit can be
// tested exactly, however slowly the test runs. The limit itself is outside the range: 44.9 s is
// alive, 45.0 s is not.
TEST_F(StatusTest, HeartbeatAgeLimitIs45Seconds) {
  UtcTime now = utc_now();
  auto at = [&](std::chrono::nanoseconds age) { return *parse_json_strict(fmt::format(R"({{"alive_at":"{}"}})", alive_text(now - age))); };
  EXPECT_TRUE(heartbeat_alive(at(44900ms), now));
  EXPECT_FALSE(heartbeat_alive(at(45000ms), now));
  // A heartbeat from the future is no sign of life; a clock step of a
  // few seconds is.
  EXPECT_FALSE(heartbeat_alive(at(-60s), now));
  EXPECT_TRUE(heartbeat_alive(at(-2s), now));
  // Index 10 is the "T" between date and time, as in "2026-01-01T". A space in its place must be
  // accepted too.
  EXPECT_TRUE(heartbeat_alive(*parse_json_strict(fmt::format(R"({{"alive_at":"{}"}})", [&] {
                                std::string t = alive_text(now - 1s);
                                t[10] = ' ';
                                return t;
                              }())),
                              now));
  // A date without a time, a number in place of text and a document that is not an object all
  // count as "not alive" instead of raising an error.
  EXPECT_FALSE(heartbeat_alive(*parse_json_strict(R"({"alive_at":"2026-01-01"})"), now));
  EXPECT_FALSE(heartbeat_alive(*parse_json_strict(R"({"alive_at":5})"), now));
  EXPECT_FALSE(heartbeat_alive(*parse_json_strict(R"([1])"), now));

  // The same limit through a real file and the command. Here the clock runs on between write and
  // read, so the living case keeps a second in hand (44 s), while the dead one can start at
  // exactly 45 s because it only gets older.
  put_status("max-1.json", max_status_json(1, "2024", "A", 44000ms));
  EXPECT_EQ(ok("max_status")["connected"], true);
  put_status("max-1.json", max_status_json(1, "2024", "A", 45000ms));
  EXPECT_EQ(ok("max_status")["connected"], false);
}

// Deletion goes by the file's modification time. A file 600.5 s old stays and one 601 s old goes,
// which fits an age in whole seconds that must exceed 600: 600.5 counts as 600.
TEST_F(StatusTest, StaleFilesGoAfter600SecondsButBrokenOnesStay) {
  // The heartbeat inside is an hour old in both files, so neither host is alive and only the
  // modification time tells them apart.
  std::string stale = max_status_json(1, "2024", "A", 3600s);
  put_status("max-1.json", stale, 600500ms);
  put_status("max-2.json", stale, 601s);
  put_status("max-3.json", "{not json", 3600s);
  put_status("sketchup-4.json", R"({"pid":4})", 700s);  // no alive_at: stale too
  // One poll for each host, as the files prepared above belong to both.
  ok("max_status");
  ok("sketchup_status");
  EXPECT_TRUE(fs::exists(status_dir() / "max-1.json"));
  EXPECT_FALSE(fs::exists(status_dir() / "max-2.json"));
  EXPECT_TRUE(fs::exists(status_dir() / "max-3.json"));
  EXPECT_FALSE(fs::exists(status_dir() / "sketchup-4.json"));
}

// Only regular status files of ours count, read without blocking and with
// a size cap: a link (to a live status outside the data folder) is not
// followed, a FIFO used to freeze the window's thread, a file too large or
// nested too deep is not taken, a `status` folder that is a link is not
// entered, and a heartbeat an hour ahead once kept a host "alive".
TEST_F(StatusTest, OnlyRegularStatusFilesOfOursCount) {
  // The linked file holds a live heartbeat, so following the link would report a connection and
  // fail the check below.
  const fs::path elsewhere = home() / "elsewhere";
  write_text(elsewhere / "max-9.json", max_status_json(9, "2024", "Link"));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"link", [&] { fs::create_symlink(elsewhere / "max-9.json", status_dir() / "max-9.json"); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo((status_dir() / "max-8.json").c_str(), 0644), 0); }},
      {"large", [&] { put_status("max-7.json", max_status_json(7, "2024", "Big") + std::string(100000, ' ')); }},
      {"deep",
       [&] { put_status("max-6.json", fmt::format(R"({{"alive_at":"{}","pid":6,"scene":{}}})", alive_text(utc_now()), deep)); }},
      {"future", [&] { put_status("max-5.json", max_status_json(5, "2024", "Later", -3600000ms)); }},
      {"linked folder", [&] {
         // The loop has just created a real folder at this path, and a link cannot be made where
         // something already exists.
         fs::remove_all(status_dir());
         fs::create_directory_symlink(elsewhere, status_dir());
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a file left by the one before cannot influence the
    // reply. `remove_all` on a link removes the link itself and leaves its target alone.
    fs::remove_all(status_dir());
    fs::create_directories(status_dir());
    c.make();
    // A plain `ok` would hang the whole test if the read blocked on the FIFO. This call gives back
    // an empty result instead, and the assertion below then names the case.
    auto reply = reply_soon("max_status");
    ASSERT_TRUE(reply) << c.what << ": the status read did not come back";
    EXPECT_EQ((*reply)["connected"], false) << c.what;
  }
  // The last case replaced the status folder by a link to this one, so the file's survival shows
  // that the poll deleted nothing through the link.
  EXPECT_TRUE(fs::exists(elsewhere / "max-9.json"));
  // A plain live file still counts.
  fs::remove_all(status_dir());
  // The last case left a link at this path; it has been removed, and a real folder has to take its
  // place before a file can count again.
  fs::create_directories(status_dir());
  put_status("max-1.json", max_status_json(1, "2024", "A"));
  EXPECT_EQ(ok("max_status")["connected"], true);
}

// The two hosts differ in what they accept: "max.json" counts without a hyphen, "sketchup.json"
// does not. Letter case matters, so "Max-22.json" belongs to neither.
TEST_F(StatusTest, FileNamesDecideTheHost) {
  std::string skp = fmt::format(
      R"({{"alive_at":"{}","pid":12,"host_version":"24.0.553","bridge_version":"1.3.0","model":"M","renderers":["vray"]}})",
      alive_text(utc_now()));
  put_status("sketchup-12.json", skp);
  put_status("max.json", max_status_json(20, "2024", "Bare"));
  put_status("max-21.json", max_status_json(21, "2025", "Hyphen"));
  put_status("Max-22.json", max_status_json(22, "2025", "Case"));
  put_status("sketchup-.json", skp);  // eight characters plus ".json" is not enough... it is 14 long, taken
  put_status("sketchup.json", skp);   // no hyphen: neither host

  OJson m = ok("max_status");
  // Fatal on purpose, because the lines below index into the array.
  ASSERT_EQ(m["instances"].size(), 2u);
  EXPECT_EQ(m["instances"][0]["scene"], "Bare");
  EXPECT_EQ(m["instances"][1]["scene"], "Hyphen");
  OJson s = ok("sketchup_status");
  // Both files carry pid 12 and still give two instances: entries are not merged by pid. The
  // renderer they share is listed once in the reply.
  EXPECT_EQ(s["instances"].size(), 2u);
  EXPECT_EQ(s["renderers"], OJson::array({"vray"}));
}

// Instances are ordered by version, not by pid or file name: pid 8 with "2023" comes before pid 7
// with "2024". The top-level fields repeat the chosen instance, which is the first one unless
// `targetPid` matches another.
TEST_F(StatusTest, InstancesSortedAndSelected) {
  put_status("max-7.json", max_status_json(7, "2024", "Salon"));
  put_status("max-8.json", max_status_json(8, "2023", "Ofis"));
  OJson r = ok("max_status");
  EXPECT_TRUE(to_text(r).starts_with(R"({"bridge_version":)")) << to_text(r);  // keys in ascending order
  EXPECT_EQ(r["connected"], true);
  EXPECT_EQ(r["pid"], 8);
  EXPECT_EQ(r["max_version"], "2023");
  EXPECT_EQ(r["scene"], "Ofis");
  ASSERT_EQ(r["instances"].size(), 2u);
  EXPECT_EQ(r["instances"][0]["pid"], 8);
  EXPECT_EQ(ok("max_status", R"({"targetPid":7})")["scene"], "Salon");
  EXPECT_EQ(ok("max_status", R"({"targetPid":99})")["pid"], 8);  // gone: the first one

  // Missing keys are null, an unusable pid is null.
  put_status("max-9.json", fmt::format(R"({{"alive_at":"{}","pid":"9","scene":{{"x":1}}}})", alive_text(utc_now())));
  // The file just written has no `max_version`, gives its pid as text and its scene as an object.
  // The instance is still listed; the scene passes through unchanged, while the other two become
  // null.
  OJson all = ok("max_status")["instances"];
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0]["pid"].is_null());  // "" sorts first
  EXPECT_TRUE(all[0]["max_version"].is_null());
  EXPECT_EQ(to_text(all[0]["scene"]), R"({"x":1})");
}

// Outdated means that both versions can be read and the installed one is lower. "1.2" is read as
// 1.2.0 and so lies below 1.2.1. Where either side cannot be read, as with "dev", a lone "1", a
// number or no shipped version, the answer is false and the user sees no warning.
TEST_F(StatusTest, SketchUpBridgeOutdated) {
  EXPECT_TRUE(sketchup_bridge_outdated("1.2", std::string("1.2.1")));
  EXPECT_FALSE(sketchup_bridge_outdated("1.3", std::string("1.2.9")));
  EXPECT_FALSE(sketchup_bridge_outdated("dev", std::string("1.2.1")));
  EXPECT_FALSE(sketchup_bridge_outdated("1", std::string("1.2.1")));
  EXPECT_FALSE(sketchup_bridge_outdated(5, std::string("1.2.1")));
  EXPECT_FALSE(sketchup_bridge_outdated("1.0", std::nullopt));
  EXPECT_TRUE(sketchup_bridge_outdated("v1.x.1.1", std::string("1.1.2")));  // pieces 1, 1 (then 1): 1.1.1

  // Undoes what `SetUp` cleared, because the command needs a shipped version to compare with.
  handle->resources = built_resource_dir();
  put_status("sketchup-3.json",
             fmt::format(R"({{"alive_at":"{}","pid":3,"host_version":"23.1","bridge_version":"1.0.0","model":"M"}})",
                         alive_text(utc_now())));
  OJson r = ok("sketchup_status");
  EXPECT_EQ(r["bridge_outdated"], true);
  // A missing `renderers` key becomes an empty array, not null as other missing keys do.
  EXPECT_EQ(r["renderers"], OJson::array());
  // Overwrites the same file, so there is still one instance. A version equal to the shipped one
  // is not outdated.
  put_status("sketchup-3.json",
             fmt::format(R"({{"alive_at":"{}","pid":3,"bridge_version":"{}"}})", alive_text(utc_now()),
                         TARN_SKETCHUP_BRIDGE_VERSION));
  EXPECT_EQ(ok("sketchup_status")["bridge_outdated"], false);
  handle->resources = std::nullopt;  // no shipped version to compare with
  put_status("sketchup-3.json",
             fmt::format(R"({{"alive_at":"{}","pid":3,"bridge_version":"0.1"}})", alive_text(utc_now())));
  EXPECT_EQ(ok("sketchup_status")["bridge_outdated"], false);
}

TEST_F(StatusTest, PollsInstallWhileNothingIsConnectedButNotInTestMode) {
  handle->resources = built_resource_dir();
  // Gives the SketchUp installer a folder it would accept. Without it the missing `Plugins` folder
  // below would prove nothing about test mode.
  fs::create_directories(roaming() / "SketchUp" / "SketchUp 2024" / "SketchUp");
  ::setenv("KAVO_LOCAL_TEST", "1", 1);
  ASSERT_TRUE(ensure_app_dirs());
  ok("max_status");
  ok("sketchup_status");
  EXPECT_FALSE(fs::exists(roaming() / "Autodesk"));
  EXPECT_FALSE(fs::exists(roaming() / "SketchUp" / "SketchUp 2024" / "SketchUp" / "Plugins"));
  ::unsetenv("KAVO_LOCAL_TEST");
  // The same poll as before, now without the variable, does install. That shows the variable alone
  // held it back.
  ok("max_status");
  EXPECT_TRUE(fs::exists(roaming() / "Autodesk" / "ApplicationPlugins" / "TarnLibrary.bundle" / "Contents" /
                         "tarn-library-bridge.ms"));
  EXPECT_FALSE(fs::exists(roaming() / "SketchUp" / "SketchUp 2024" / "SketchUp" / "Plugins"));  // max only
  // Each status command installs for its own host, so the SketchUp files appear only after this
  // poll.
  ok("sketchup_status");
  EXPECT_TRUE(fs::exists(roaming() / "SketchUp" / "SketchUp 2024" / "SketchUp" / "Plugins" / "tarn_library.rb"));
}

// ---- version readers ----

TEST(BridgeVersions, MaxScriptVersionLine) {
  // Turns an unreadable version into "none", so that the cases below can all compare plain text.
  auto v = [](const char* text) {
    auto r = parse_max_bridge_version(text);
    return r ? r->text() : std::string("none");
  };
  EXPECT_EQ(v("struct B (\n\tversion = \"0.3.3\",\n)"), "0.3.3");
  // Two numbers are enough; the missing third is filled with 0.
  EXPECT_EQ(v("version = \"0.3\""), "0.3.0");
  EXPECT_EQ(v("version = 0.3.3"), "none");  // no double quotes
  // Leading blanks are skipped, and a fourth number is dropped.
  EXPECT_EQ(v("  \t version = \"1.2.3.4\""), "1.2.3");
  // The line has to begin with `version`, so `myversion` is passed over and the search goes on to
  // the next line.
  EXPECT_EQ(v("myversion = \"1.0.0\"\nversion = \"2.0.0\""), "2.0.0");
  EXPECT_EQ(v("myversion = \"1.0.0\""), "none");
  // The blanks around the equals sign are required.
  EXPECT_EQ(v("version=\"1.0.0\""), "none");
  // Pieces that are not numbers are skipped and a plus sign is accepted: "x" falls out, "+4" gives
  // 4, "y" falls out, "5" gives 5, and the missing third becomes 0.
  EXPECT_EQ(v("version = \"x.+4.y.5"), "4.5.0");  // no closing quote: to the end of the line
  // A lone "1" has fewer than the two numbers needed, and the reader does not go on to the valid
  // line after it.
  EXPECT_EQ(v("version = \"1\"\nversion = \"2.0\""), "none");  // the first such line decides
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number can hold. Skipping it
  // moves 1 and 2 to the front, giving 1.2.0.
  EXPECT_EQ(v("version = \"4294967296.1.2\""), "1.2.0");  // beyond 32 bits: skipped
  EXPECT_EQ(v(""), "none");
  // The Ruby reader wants single quotes, the opposite of the script reader. Text before the name,
  // such as `X::`, and a comment after the value do no harm.
  EXPECT_EQ(parse_sketchup_bridge_version("module T\n  BRIDGE_VERSION = '1.2.0'\nend")->text(), "1.2.0");
  EXPECT_FALSE(parse_sketchup_bridge_version("BRIDGE_VERSION = \"1.2.0\""));
  EXPECT_EQ(parse_sketchup_bridge_version("X::BRIDGE_VERSION = '7.1' # frozen")->text(), "7.1.0");
}

// Ties three things together: the version written in the bridge sources, the constants compiled
// into the program and the copies laid beside it. A version raised in one place only fails here.
TEST(BridgeVersions, ShippedFilesCarryReadableVersions) {
  fs::path bridge = TARN_BRIDGE_SOURCE_DIR;
  auto max = parse_max_bridge_version(read_text(bridge / "tarn-library-bridge.ms"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->text(), TARN_MAX_BRIDGE_VERSION);
  EXPECT_GE(*max, (BridgeVersion{0, 3, 3}));  // the batch screen's floor for "row"
  auto skp = parse_sketchup_bridge_version(read_text(bridge / "sketchup" / "tarn_library" / "version.rb"));
  ASSERT_TRUE(skp);
  EXPECT_EQ(skp->text(), TARN_SKETCHUP_BRIDGE_VERSION);
  // The path in the manifest must match where the installer puts the script inside the bundle,
  // which is the `Contents` folder.
  EXPECT_NE(read_text(bridge / "PackageContents.xml").find("./Contents/tarn-library-bridge.ms"), std::string::npos);
  // Shipped beside the program.
  for (const char* f : {"tarn-library-bridge.ms", "PackageContents.xml", "sketchup/tarn_library.rb",
                        "sketchup/tarn_library/bridge.rb", "sketchup/tarn_library/version.rb"})
    EXPECT_EQ(read_text(built_resource_dir() / "bridge" / f), read_text(bridge / f)) << f;
}

// ---- installation into a tree shaped like the Windows user folders ----

class InstallTest : public BridgeTest {
 protected:
  // Builds valid targets next to near misses. Valid are the 2023 and 2024 folders of both hosts.
  // To be passed over are a 3ds Max folder without `ENU`, a plain file among the version folders,
  // SketchUp 2020, the "Beta" folder, and SketchUp 2025 without its inner folder.
  void SetUp() override {
    BridgeTest::SetUp();
    max24 = local() / "Autodesk" / "3dsMax" / "2024 - 64bit" / "ENU" / "scripts" / "startup";
    max23 = local() / "Autodesk" / "3dsMax" / "2023 - 64bit" / "ENU" / "scripts" / "startup";
    fs::create_directories(max24);
    // Here the installer has to create `startup` itself, while for 2024 it already exists.
    fs::create_directories(max23.parent_path());  // ENU/scripts without startup
    fs::create_directories(local() / "Autodesk" / "3dsMax" / "2022 - 64bit" / "DEU" / "scripts" / "startup");
    write_text(local() / "Autodesk" / "3dsMax" / "notes.txt", "a file, not a version folder");
    // A script under the earlier name, which the installer is expected to delete.
    write_text(max24 / "kavo-bridge.ms", "-- the earlier product");
    for (const char* year : {"SketchUp 2020", "SketchUp 2023", "SketchUp 2024", "SketchUp 2024 Beta"})
      fs::create_directories(roaming() / "SketchUp" / year / "SketchUp");
    fs::create_directories(roaming() / "SketchUp" / "SketchUp 2025");  // no SketchUp folder inside
    bundle = roaming() / "Autodesk" / "ApplicationPlugins" / "TarnLibrary.bundle";
    skp23 = roaming() / "SketchUp" / "SketchUp 2023" / "SketchUp" / "Plugins";
    skp24 = roaming() / "SketchUp" / "SketchUp 2024" / "SketchUp" / "Plugins";
    shipped = built_resource_dir() / "bridge";
  }
  void install() {
    install_max_bridge(built_resource_dir());
    install_sketchup_plugin(built_resource_dir());
  }
  // All ten files that a full installation leaves: two in the bundle, one in each of two startup
  // folders and three in each of two SketchUp folders. A new shipped file must be added here, or
  // the second-run check will not cover it.
  std::vector<fs::path> targets() const {
    return {bundle / "PackageContents.xml",
            bundle / "Contents" / "tarn-library-bridge.ms",
            max24 / "tarn-library-bridge.ms",
            max23 / "tarn-library-bridge.ms",
            skp23 / "tarn_library.rb",
            skp23 / "tarn_library" / "bridge.rb",
            skp23 / "tarn_library" / "version.rb",
            skp24 / "tarn_library.rb",
            skp24 / "tarn_library" / "bridge.rb",
            skp24 / "tarn_library" / "version.rb"};
  }
  // A resource folder whose shipped files are the built ones, changed by `edit`.
  fs::path resources_with(const std::function<void(const fs::path&)>& edit) {
    fs::path res = home() / "resources";
    fs::create_directories(res);
    // The copy does not overwrite, so it throws if the files are already there. Call this helper
    // once per test; a second resource folder needs another name.
    fs::copy(built_resource_dir() / "bridge", res / "bridge", fs::copy_options::recursive);
    edit(res / "bridge");
    return res;
  }
  // After `SetUp` only `max24` and `shipped` exist on disk. The other four are paths that the
  // installer is expected to create, so finding one missing is proof that nothing was installed
  // there.
  fs::path max24, max23, bundle, skp23, skp24, shipped;
};

TEST_F(InstallTest, KnownFoldersAndTargets) {
  EXPECT_EQ(max_bundle_dir(), bundle);
  auto startup = max_startup_dirs();
  // Sorted here because the order in which folders are listed is not fixed. The SketchUp list
  // below is not sorted by the test, since its order by year is part of what is checked.
  std::sort(startup.begin(), startup.end());
  EXPECT_EQ(startup, (std::vector<fs::path>{max23, max24}));  // no DEU-only folder, no file
  auto plugins = sketchup_plugin_dirs();
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0], std::make_pair(2023u, skp23));
  EXPECT_EQ(plugins[1], std::make_pair(2024u, skp24));
  // The year is read leniently: extra blanks and a plus sign around "2026" are accepted, whereas
  // "2024 Beta" is not. As the highest year it comes last.
  fs::create_directories(roaming() / "SketchUp" / "SketchUp  +2026 " / "SketchUp");
  EXPECT_EQ(sketchup_plugin_dirs().back().first, 2026u);
}

TEST_F(InstallTest, FirstRunWritesEverythingSecondRunChangesNothing) {
  install();
  EXPECT_EQ(read_text(bundle / "PackageContents.xml"), read_text(shipped / "PackageContents.xml"));
  for (const auto& p : {bundle / "Contents" / "tarn-library-bridge.ms", max24 / "tarn-library-bridge.ms",
                        max23 / "tarn-library-bridge.ms"})
    EXPECT_EQ(read_text(p), read_text(shipped / "tarn-library-bridge.ms")) << p;
  for (const auto& dir : {skp23, skp24}) {
    EXPECT_EQ(read_text(dir / "tarn_library.rb"), read_text(shipped / "sketchup" / "tarn_library.rb"));
    EXPECT_EQ(read_text(dir / "tarn_library" / "bridge.rb"), read_text(shipped / "sketchup" / "tarn_library" / "bridge.rb"));
    EXPECT_EQ(read_text(dir / "tarn_library" / "version.rb"), read_text(shipped / "sketchup" / "tarn_library" / "version.rb"));
  }
  // Besides writing its own script, the installer has removed the one under the earlier name.
  EXPECT_FALSE(fs::exists(max24 / "kavo-bridge.ms"));
  EXPECT_FALSE(fs::exists(local() / "Autodesk" / "3dsMax" / "2022 - 64bit" / "DEU" / "scripts" / "startup" /
                          "tarn-library-bridge.ms"));
  EXPECT_FALSE(fs::exists(roaming() / "SketchUp" / "SketchUp 2020" / "SketchUp" / "Plugins"));
  EXPECT_FALSE(fs::exists(roaming() / "SketchUp" / "SketchUp 2024 Beta" / "SketchUp" / "Plugins"));

  std::string log = today_log();
  EXPECT_NE(log.find("[INFO] köprü paketi yenilendi: " + (bundle / "Contents" / "tarn-library-bridge.ms").string() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] köprü script'i yenilendi: " + (max24 / "tarn-library-bridge.ms").string() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] köprü script'i yenilendi: " + (max23 / "tarn-library-bridge.ms").string() + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] eski köprü script'i kaldırıldı: " + (max24 / "kavo-bridge.ms").string() + "\n"),
            std::string::npos);
  std::string v = TARN_SKETCHUP_BRIDGE_VERSION;
  // SketchUp gets one line per year and not one per file, in ascending order of the year.
  auto l23 = log.find(fmt::format("[INFO] SketchUp 2023 köprüsü yenilendi (v{}): {}\n", v, skp23.string()));
  auto l24 = log.find(fmt::format("[INFO] SketchUp 2024 köprüsü yenilendi (v{}): {}\n", v, skp24.string()));
  EXPECT_NE(l23, std::string::npos);
  EXPECT_NE(l24, std::string::npos);
  EXPECT_LT(l23, l24);

  // The stamps are taken between the two runs. Comparing texts would not notice a file rewritten
  // with the same content; comparing stamps does.
  std::map<fs::path, FileStamp> before;
  for (const auto& t : targets()) before[t] = stamp(t);
  // Empties the log so that what is read next comes from the second run alone.
  clear_log();
  install();
  EXPECT_EQ(today_log(), "");
  for (const auto& t : targets()) EXPECT_EQ(stamp(t), before[t]) << t;
  // Nothing is left beside the targets.
  for (const auto& dir : {bundle / "Contents", max24, skp24, skp24 / "tarn_library"})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// The bundle holds 9.0.0, above the shipped version, and keeps its text. The startup copies hold
// 0.3.2 and "0.3", read as 0.3.0; both lie below the shipped version, which is at least 0.3.3, and
// are replaced. Each copy is judged on its own.
TEST_F(InstallTest, NewerCopiesStayOlderOnesAreReplaced) {
  std::string newer = "-- mine\nstruct S (\n\tversion = \"9.0.0\",\n)\n";
  std::string older = "struct S (\n\tversion = \"0.3.2\",\n)\n";
  write_text(bundle / "Contents" / "tarn-library-bridge.ms", newer);
  write_text(max24 / "tarn-library-bridge.ms", older);
  write_text(max23 / "tarn-library-bridge.ms", "version = \"0.3\"\n");
  install_max_bridge(built_resource_dir());
  EXPECT_EQ(read_text(bundle / "Contents" / "tarn-library-bridge.ms"), newer);
  EXPECT_EQ(read_text(max24 / "tarn-library-bridge.ms"), read_text(shipped / "tarn-library-bridge.ms"));
  EXPECT_EQ(read_text(max23 / "tarn-library-bridge.ms"), read_text(shipped / "tarn-library-bridge.ms"));
  // The manifest follows the shipped text even when the script is current.
  EXPECT_EQ(read_text(bundle / "PackageContents.xml"), read_text(shipped / "PackageContents.xml"));
  // The script in the bundle is still the newer 9.0.0, so this shows that the manifest is compared
  // by its text and does not depend on the script's version.
  write_text(bundle / "PackageContents.xml", "<old/>");
  install_max_bridge(built_resource_dir());
  EXPECT_EQ(read_text(bundle / "PackageContents.xml"), read_text(shipped / "PackageContents.xml"));
  // kavo-bridge.ms goes whatever the version of the installed script.
  write_text(max24 / "kavo-bridge.ms", "x");
  install_max_bridge(built_resource_dir());
  EXPECT_FALSE(fs::exists(max24 / "kavo-bridge.ms"));
}

// Mended fault 2: a copy cut off after its version line (an interrupted write)
// used to count as current because only the version was compared. The whole
// text is compared now, and every copy is written through a temporary file.
TEST_F(InstallTest, TruncatedCopiesOfTheSameVersionAreReplaced) {
  install();
  std::string script = read_text(shipped / "tarn-library-bridge.ms");
  // Finds the end of the version line. The cut keeps that line with its newline and drops
  // everything after it.
  auto cut = script.find('\n', script.find("version = \""));
  std::string truncated = script.substr(0, cut + 1);
  // Guards the test itself: if the cut had damaged the version, the copy would be replaced for
  // that reason and the comparison of texts would go untested.
  ASSERT_EQ(parse_max_bridge_version(truncated), parse_max_bridge_version(script));
  write_text(bundle / "Contents" / "tarn-library-bridge.ms", truncated);
  write_text(max24 / "tarn-library-bridge.ms", truncated);
  // Only `bridge.rb` is halved. `version.rb` stays whole, so the installed plug-in still reports
  // the shipped version.
  std::string bridge_rb = read_text(skp24 / "tarn_library" / "bridge.rb");
  write_text(skp24 / "tarn_library" / "bridge.rb", bridge_rb.substr(0, bridge_rb.size() / 2));
  clear_log();
  install();
  EXPECT_EQ(read_text(bundle / "Contents" / "tarn-library-bridge.ms"), script);
  EXPECT_EQ(read_text(max24 / "tarn-library-bridge.ms"), script);
  EXPECT_EQ(read_text(skp24 / "tarn_library" / "bridge.rb"), bridge_rb);
  std::string log = today_log();
  // One line for each damaged place and none for the rest: the bundle, the 2024 startup folder and
  // SketchUp 2024. The intact 2023 copies are not rewritten.
  EXPECT_EQ(count(log, "köprü paketi yenilendi"), 1u);
  EXPECT_EQ(count(log, "köprü script'i yenilendi"), 1u);
  EXPECT_EQ(count(log, "SketchUp 2024 köprüsü yenilendi"), 1u);
  EXPECT_EQ(count(log, "SketchUp 2023"), 0u);

  // The write replaces the file by a rename: a reader holding the old file
  // never sees a partly written new one.
  auto old_inode = stamp(max24 / "tarn-library-bridge.ms").inode;
  write_text(max24 / "tarn-library-bridge.ms", truncated);
  auto truncated_inode = stamp(max24 / "tarn-library-bridge.ms").inode;
  (void)old_inode;
  install_max_bridge(built_resource_dir());
  // A write in place would keep the inode. With a rename the temporary file and the old one exist
  // side by side for a moment, so their inodes must differ.
  EXPECT_NE(stamp(max24 / "tarn-library-bridge.ms").inode, truncated_inode);
}

// Without a readable version in the shipped script the installer stops before its first step. Even
// the script under the earlier name stays, so a user is not left with neither of the two.
TEST_F(InstallTest, AShippedScriptWithoutVersionInstallsNothing) {
  fs::path res = resources_with([](const fs::path& b) { write_text(b / "tarn-library-bridge.ms", "-- no version\n"); });
  install_max_bridge(res);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(max24 / "tarn-library-bridge.ms"));
  EXPECT_TRUE(fs::exists(max24 / "kavo-bridge.ms"));
  EXPECT_EQ(today_log(), "");

  fs::path res2 = home() / "resources2";
  fs::create_directories(res2 / "bridge" / "sketchup" / "tarn_library");
  // "x" holds no number, so the version is unreadable although the file is there. The call after
  // it covers a resource folder that does not exist at all. Both end quietly, without a log line.
  write_text(res2 / "bridge" / "sketchup" / "tarn_library" / "version.rb", "BRIDGE_VERSION = 'x'\n");
  install_sketchup_plugin(res2);
  EXPECT_FALSE(fs::exists(skp24));
  install_sketchup_plugin(home() / "nowhere");
  EXPECT_FALSE(fs::exists(skp24));
  EXPECT_EQ(today_log(), "");
}

// The bundle needs both manifest and script, while the startup folders need the script alone and
// are still served.
TEST_F(InstallTest, AMissingManifestSkipsOnlyTheBundle) {
  fs::path res = resources_with([](const fs::path& b) { fs::remove(b / "PackageContents.xml"); });
  install_max_bridge(res);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::exists(max24 / "tarn-library-bridge.ms"));
}

TEST_F(InstallTest, ReadOnlyCopiesAreMadeWritableAndLogged) {
  install();
  fs::path script = max24 / "tarn-library-bridge.ms";
  ::chmod(script.c_str(), 0444);
  // Taking away the write permission adds 0x01 to the 0x20 reported for a writable file.
  EXPECT_EQ(file_attributes(script), 0x21u);
  clear_log();
  // The text is already current, so nothing has to be copied. The attributes are cleared all the
  // same.
  install_max_bridge(built_resource_dir());
  EXPECT_NE(today_log().find("[INFO] köprü dosyası öznitelikleri temizlendi: " + script.string() +
                             " (önce 0x21, sonra 0x20)"),
            std::string::npos)
      << today_log();
  EXPECT_EQ(file_attributes(script), 0x20u);
  clear_file_attributes(home() / "missing.ms");  // nothing, no line
  EXPECT_EQ(count(today_log(), "öznitelikleri"), 1u);
}

TEST_F(InstallTest, SketchUpCopiesFollowTheVersionAndTheTexts) {
  install();
  std::string shipped_bridge = read_text(shipped / "sketchup" / "tarn_library" / "bridge.rb");
  // An installed newer plug-in is left as it is, whatever its texts.
  write_text(skp23 / "tarn_library" / "version.rb", "module TarnLibrary\n  BRIDGE_VERSION = '99.0.0'\nend\n");
  // The text differs from the shipped one, but 99.0.0 in `version.rb` is higher, and the version
  // is judged before the texts.
  write_text(skp23 / "tarn_library" / "bridge.rb", "# newer\n");
  // A deleted loader brings all three back.
  fs::remove(skp24 / "tarn_library.rb");
  write_text(skp24 / "tarn_library" / "bridge.rb", "# stale\n");
  clear_log();
  install_sketchup_plugin(built_resource_dir());
  EXPECT_EQ(read_text(skp23 / "tarn_library" / "bridge.rb"), "# newer\n");
  EXPECT_EQ(read_text(skp24 / "tarn_library" / "bridge.rb"), shipped_bridge);
  EXPECT_TRUE(fs::exists(skp24 / "tarn_library.rb"));
  // A single line for a single folder: 2024 was renewed and the newer 2023 was left alone.
  EXPECT_EQ(count(today_log(), "köprüsü yenilendi"), 1u);
}

TEST_F(InstallTest, AFailedCopyNamesTheFileAndStopsThatFolder) {
  // A file cannot be renamed over a folder. The copies run in the order `bridge.rb`, `version.rb`,
  // `tarn_library.rb`, so blocking the second shows what happens on both sides of a failure. With
  // the loader last, a first installation that breaks off leaves no loader behind.
  fs::create_directories(skp24 / "tarn_library" / "version.rb" / "in-the-way");  // the rename cannot replace it
  clear_log();
  install_sketchup_plugin(built_resource_dir());
  std::string log = today_log();
  EXPECT_NE(log.find("[ERROR] SketchUp 2024 köprüsü kurulamadı: version.rb: "), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(skp24 / "tarn_library" / "bridge.rb"));  // copied before it
  EXPECT_FALSE(fs::exists(skp24 / "tarn_library.rb"));            // not after it
  EXPECT_TRUE(fs::exists(skp23 / "tarn_library.rb"));             // the next folder is still handled
  EXPECT_NE(log.find("[INFO] SketchUp 2023 köprüsü yenilendi"), std::string::npos);

  // A plug-in folder that cannot be created.
  fs::remove_all(skp24);
  write_text(skp24, "a file where the Plugins folder should be");
  clear_log();
  // This time the failure comes before any single file is copied, so the message gives the reason
  // without a file name.
  install_sketchup_plugin(built_resource_dir());
  EXPECT_NE(today_log().find("[ERROR] SketchUp 2024 köprüsü kurulamadı: Yoldaki bir öğe klasör değil"),
            std::string::npos)
      << today_log();
}

// "atlandı" is the word for a skipped step, so its absence from the log shows that set-up passed
// over neither installation.
TEST_F(InstallTest, SetUpStepInstallsBothOutsideTestMode) {
  setup_app(state, handle);
  EXPECT_TRUE(fs::exists(bundle / "Contents" / "tarn-library-bridge.ms"));
  EXPECT_TRUE(fs::exists(skp24 / "tarn_library.rb"));
  EXPECT_EQ(today_log().find("atlandı"), std::string::npos);
}

TEST_F(InstallTest, SetUpStepInstallsNothingInTestModeOrWithoutResources) {
  ::setenv("KAVO_LOCAL_TEST", "1", 1);
  ASSERT_TRUE(ensure_app_dirs());
  setup_app(state, handle);
  ::unsetenv("KAVO_LOCAL_TEST");
  // The two reasons are tested apart: first test mode with resources present, then normal mode
  // without resources. The variable therefore has to be gone before this second run.
  handle->resources = std::nullopt;
  setup_app(state, handle);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(skp24));
}

// ---- verbose-log flag ----

class DebugFlagTest : public BridgeTest {};

TEST_F(DebugFlagTest, OnOffAndTheLog) {
  fs::path flag = data_root() / "debug.flag";
  EXPECT_EQ(bridge_debug_flag_path(), flag);
  EXPECT_EQ(ok("max_bridge_debug_get"), false);
  EXPECT_EQ(ok("max_bridge_debug_set", R"({"on":true})"), nullptr);
  EXPECT_EQ(ok("max_bridge_debug_get"), true);
  // The flag works by existing; its content is the time in UTC at which logging was switched on.
  std::string first = read_text(flag);
  auto t = parse_rfc3339(first);
  ASSERT_TRUE(t) << first;
  EXPECT_TRUE(first.ends_with("+00:00"));
  // Two calls in quick succession could otherwise write the same time, and the comparison below
  // would fail.
  std::this_thread::sleep_for(5ms);
  ok("max_bridge_debug_set", R"({"on":true})");
  EXPECT_NE(read_text(flag), first);  // the time is rewritten
  // Switching on is logged each time, even when it was on already. Switching off a flag that is
  // not there, checked further down, writes no line.
  EXPECT_EQ(count(today_log(), "[INFO] köprü ayrıntılı log modu açıldı"), 2u);

  ok("max_bridge_debug_set", R"({"on":false})");
  EXPECT_FALSE(fs::exists(flag));
  EXPECT_EQ(ok("max_bridge_debug_get"), false);
  EXPECT_EQ(count(today_log(), "[INFO] köprü ayrıntılı log modu kapatıldı"), 1u);
  std::string log = today_log();
  EXPECT_EQ(ok("max_bridge_debug_set", R"({"on":false})"), nullptr);  // already off
  EXPECT_EQ(today_log(), log);
  EXPECT_EQ(failure("max_bridge_debug_set", "{}"),
            "invalid args `on` for command `max_bridge_debug_set`: command max_bridge_debug_set missing required key on");
}

TEST_F(DebugFlagTest, CreatesTheDataRoot) {
  fs::remove_all(data_root());
  ok("max_bridge_debug_set", R"({"on":true})");
  EXPECT_TRUE(fs::is_regular_file(data_root() / "debug.flag"));
}

// Reading asks only whether something exists at the path, so a folder counts as "on". Switching
// off has to delete a file and fails here; the error reaches the caller, and the log does not
// claim that the mode was closed.
TEST_F(DebugFlagTest, AFolderNamedLikeTheFlag) {
  fs::create_directories(data_root() / "debug.flag");
  EXPECT_EQ(ok("max_bridge_debug_get"), true);
  std::string err = failure("max_bridge_debug_set", R"({"on":false})");
  EXPECT_EQ(err, "Bu bir klasör, dosya değil");
  EXPECT_EQ(today_log().find("kapatıldı"), std::string::npos);
}

// ---- batch record ----

class BatchTest : public BridgeTest {
 protected:
  // The session lasts one more hour, so it cannot run out during a test. The user id matters
  // because the name of the record file is built from it.
  void sign_in(const std::string& user = "8c1f0e2a-aaaa-4bbb-9ccc-0123456789ab") {
    state.session.set(Session{"token", "a@b.c", user, unix_now() + 3600});
  }
  // `renderer` is not a field of the record. The round-trip test relies on it to show that unknown
  // keys are dropped.
  static std::string item_json(int i) {
    return fmt::format(
        R"({{"product_id":"p{}","sku":"S{}","status":"pending","warnings":[],"renderer":"corona"}})", i, i);
  }
  // `extra` is placed right after the last field, so it must begin with a comma, as in
  // `,"host":"Max"`, or the JSON becomes invalid. The result is the whole argument object with its
  // `record` key, not the bare record.
  static std::string record(const std::string& extra = "", int items = 1, const std::string& id = "b1") {
    std::string list;
    for (int i = 0; i < items; ++i) list += (i ? "," : "") + item_json(i);
    return fmt::format(
        R"({{"record":{{"id":"{}","project_id":"p","brand":"acme","status":"Hazır","items":[{}],"created_at":"c","updated_at":"u"{}}}}})",
        id, list, extra);
  }
};

TEST_F(BatchTest, NeedsASessionBeforeAnything) {
  EXPECT_EQ(failure("batch_load"), "oturum yok");
  // "Max" would be refused as a host, yet the reply is about the session: the sign-in is checked
  // before the content.
  EXPECT_EQ(failure("batch_save", record(R"(,"host":"Max")")), "oturum yok");
  EXPECT_EQ(failure("batch_save", record()), "oturum yok");
}

TEST_F(BatchTest, LimitsAreChecked) {
  sign_in();
  EXPECT_EQ(ok("batch_save", record("", 200)), nullptr);
  EXPECT_EQ(failure("batch_save", record("", 201)), "Toplu aktarım kaydı geçersiz");
  EXPECT_EQ(ok("batch_save", record("", 1, std::string(80, 'x'))), nullptr);
  EXPECT_EQ(failure("batch_save", record("", 1, std::string(81, 'x'))), "Toplu aktarım kaydı geçersiz");
  // Forty-one letters of two bytes each make 82 bytes. The id is refused although it has fewer
  // than 80 characters, so the limit counts bytes.
  std::string two_byte;
  for (int i = 0; i < 41; ++i) two_byte += "ç";
  EXPECT_EQ(failure("batch_save", record("", 1, two_byte)), "Toplu aktarım kaydı geçersiz");
  // Well-formed values outside the allowed sets, which are matched exactly and in lower case. They
  // give the message for an invalid record.
  for (const char* bad : {R"(,"host":"Max")", R"(,"host":"SKETCHUP")", R"(,"placement":"cursor")",
                          R"(,"placement":"side_by_side")"})
    EXPECT_EQ(failure("batch_save", record(bad)), "Toplu aktarım kaydı geçersiz") << bad;
  EXPECT_EQ(ok("batch_save", record(R"(,"host":"sketchup","placement":"row","target_pid":null)")), nullptr);
  // Values of the wrong type fail earlier, while the arguments are read, and so give a different
  // message that names the argument.
  EXPECT_NE(failure("batch_save", record(R"(,"target_pid":1.5)")).find("invalid args `record` for command `batch_save`"),
            std::string::npos);
  EXPECT_NE(failure("batch_save", record(R"(,"target_pid":"123")")).find("invalid args `record`"), std::string::npos);
  EXPECT_NE(failure("batch_save", R"({"record":{"id":"x"}})").find("missing field `project_id`"), std::string::npos);
}

TEST_F(BatchTest, RoundTripInFieldOrderWithNullsAndWithoutUnknownKeys) {
  sign_in();
  ok("batch_save", record(R"(,"target_pid":4242)"));
  OJson r = ok("batch_load");
  // Fields left out on saving come back as null and keep their place, and the `renderer` key of
  // the item is gone.
  EXPECT_EQ(to_text(r),
            R"({"id":"b1","project_id":"p","brand":"acme","target_pid":4242,"host":null,"placement":null,"status":"Hazır",)"
            R"("items":[{"brand":null,"project_item_id":null,"product_id":"p0","variant_id":null,"variant_name":null,)"
            R"("sku":"S0","status":"pending","job_id":null,"error":null,"warnings":[]}],"created_at":"c","updated_at":"u"})");
  // The file holds the same text that the command returns, so the order of the fields is also the
  // format on disk.
  EXPECT_EQ(read_text(workspace_dir() / "batch-8c1f0e2a-aaaa-4bbb-9ccc-0123456789ab.json"), to_text(r));
}

TEST_F(BatchTest, FileNameKeepsOnlyHexDigitsAndHyphens) {
  // "x", "_" and "z" are neither hexadecimal digits nor hyphens and drop out, leaving "ABC-12".
  // Characters such as slashes therefore cannot get into the file name.
  EXPECT_EQ(batch_record_path("ABC-12x_z").filename(), "batch-ABC-12.json");
  sign_in("ABC-12x_z");
  ok("batch_save", record());
  EXPECT_TRUE(fs::exists(workspace_dir() / "batch-ABC-12.json"));
}

TEST_F(BatchTest, UnreadableFilesLoadAsNull) {
  sign_in();
  fs::path file = batch_record_path(state.session.get()->user_id);
  EXPECT_EQ(ok("batch_load"), nullptr);
  ok("batch_save", record());
  std::string good = read_text(file);
  // In order: an empty file, an object without its fields, a record cut in half, text after the
  // end, and a byte that is not valid UTF-8. Each loads as null, the same as having no record, and
  // not as an error.
  for (const std::string& bad : {std::string(""), std::string("{}"), good.substr(0, good.size() / 2), good + " x",
                                 std::string("\xff")}) {
    write_text(file, bad);
    EXPECT_EQ(ok("batch_load"), nullptr) << bad;
  }
  // Blanks and newlines around the record are still accepted, unlike the trailing text above.
  write_text(file, "  " + good + "\n");
  EXPECT_NE(ok("batch_load"), nullptr);
  // A key given twice in the file.
  std::string twice = good;
  // Position 1 is just behind the opening brace, so the object now starts with a second `id`. The
  // file is refused rather than one of the two values being picked.
  twice.insert(1, R"("id":"other",)");
  write_text(file, twice);
  EXPECT_EQ(ok("batch_load"), nullptr);
}

TEST_F(BatchTest, RecordsOutsideTheLimitsLeaveThePreviousFile) {
  sign_in();
  ok("batch_save", record());
  std::string before = read_text(batch_record_path(state.session.get()->user_id));
  // The first save fails on its limits, the second while the arguments are read. Neither may get
  // as far as touching the file.
  failure("batch_save", record(R"(,"host":"Max")"));
  failure("batch_save", R"({"record":5})");
  EXPECT_EQ(read_text(batch_record_path(state.session.get()->user_id)), before);
}

// Mended fault 3: the old record was deleted before the rename, so a failed
// rename lost it. The new record is renamed over the old one instead.
TEST_F(BatchTest, AFailedRenameKeepsThePreviousRecord) {
  const std::string user = "8c1f0e2a";
  BatchRecord first{"b1", "p", "acme", std::nullopt, std::nullopt, std::nullopt, "Hazır", {}, "c", "u"};
  ASSERT_TRUE(save_batch_record(user, first));
  std::string before = read_text(batch_record_path(user));
  BatchRecord second = first;
  second.status = "Bitti";
  // Stands in for the system's rename and reports failure in the same way, with -1 and `errno`.
  // `errno` has to be set because the error text checked below is made from it.
  auto failing = [](const char*, const char*) -> int {
    errno = EIO;
    return -1;
  };
  auto saved = save_batch_record(user, second, failing);
  ASSERT_FALSE(saved);
  // The message names the record itself and not the temporary file that was to be renamed.
  EXPECT_EQ(saved.error(), "Disk okuma/yazma hatası: " + batch_record_path(user).string());
  EXPECT_EQ(read_text(batch_record_path(user)), before);
  ASSERT_TRUE(load_batch_record(user));
  EXPECT_EQ(load_batch_record(user)->status, "Hazır");
  ASSERT_TRUE(save_batch_record(user, second));  // the next save overwrites the temporary file
  EXPECT_EQ(load_batch_record(user)->status, "Bitti");
  // A successful rename moves the temporary file away, so finding it here would mean that the
  // record had reached its place by another route.
  EXPECT_FALSE(fs::exists(workspace_dir() / "batch-8c1f0e2a.json.tmp"));
}
