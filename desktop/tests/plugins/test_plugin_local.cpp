// The local plug-in commands (3ds Max versions, uninstall, targets), the
// media and video commands and the pickers, through the dispatcher.
#include "plugins/installed_state.hpp"
#include "plugins/media.hpp"

#include "support/cache_files.hpp"
#include "support/plugin_harness.hpp"

#include <functional>

using namespace tarn;
using namespace tarn::testing;

// Runs the commands that work on this computer's folders. Several of them take paths or answers
// from environment variables, so the fixture clears those on both sides of a test and lets each
// test set what it needs.
class PluginLocal : public PluginBackend {
 protected:
  void SetUp() override {
    PluginBackend::SetUp();
    if (HasFatalFailure()) return;
    ::unsetenv("ProgramW6432");
    ::unsetenv("ProgramFiles");
    ::unsetenv("TARN_FAKE_MAX_VERSIONS");
    sign_in_as(designer());
  }
  void TearDown() override {
    // The environment belongs to the process and outlives the test. Clearing it here also covers a
    // test that stopped at an assertion before its own unsetenv.
    for (const char* name : {"ProgramW6432", "ProgramFiles", "TARN_FAKE_MAX_VERSIONS", "TARN_OPENER_LOG", "TARN_VIDEO_THUMB_BASE"})
      ::unsetenv(name);
    PluginBackend::TearDown();
  }
  CmdReply install(const std::string& version_id, const OJson& years) {
    return call("plugins_install", OJson{{"versionId", version_id}, {"maxVersions", years}});
  }
  // The folder name, such as "2024 - 64bit", ties a profile to its 3ds Max year; the macro files
  // lie below its language folder.
  fs::path profile_macros(const std::string& folder) {
    return local_app_data_dir() / "Autodesk" / "3dsMax" / folder / "ENU" / "usermacros";
  }
};

TEST_F(PluginLocal, MaxVersionsFromTheVariableProfilesAndPrograms) {
  // With no variable, profile or program folder nothing is detected, yet the supported range is
  // still answered.
  auto none = call("plugins_max_versions");
  EXPECT_EQ(none.text, R"({"detected":[],"supported":[2020,2027]})");

  ::setenv("TARN_FAKE_MAX_VERSIONS", " 2024,x,2019,+2026,70000,", 1);
  // The list is read piece by piece: the space before 2024 is ignored and +2026 counts as 2026,
  // while x, the unsupported 2019, 70000 and the empty last piece are dropped. Years from this
  // variable are reported as both installed and having a profile.
  EXPECT_EQ(call("plugins_max_versions").text,
            R"({"detected":[{"installed":true,"profile":true,"year":2024},{"installed":true,"profile":true,"year":2026}],"supported":[2020,2027]})");
  ::unsetenv("TARN_FAKE_MAX_VERSIONS");

  // 2023 gets a profile without a program, and further down 2025 a program without a profile, so
  // the two flags can be told apart. 2019 gets both and must still be left out.
  fs::create_directories(profile_macros("2023 - 64bit"));
  fs::create_directories(profile_macros("2019 - 64bit"));
  const fs::path programs = home() / "Program Files";
  for (const char* year : {"2025", "2019"}) {
    fs::create_directories(programs / "Autodesk" / (std::string("3ds Max ") + year));
    write_text(programs / "Autodesk" / (std::string("3ds Max ") + year) / "3dsmax.exe", "exe");
  }
  ::setenv("ProgramFiles", programs.c_str(), 1);
  ::setenv("ProgramW6432", (home() / "missing").c_str(), 1);
  // ProgramW6432 points to a folder that does not exist. That must neither fail the command nor
  // keep it from searching ProgramFiles.
  EXPECT_EQ(call("plugins_max_versions").text,
            R"({"detected":[{"installed":false,"profile":true,"year":2023},{"installed":true,"profile":false,"year":2025}],"supported":[2020,2027]})");
}

TEST_F(PluginLocal, UninstallRemovesRecordFolderAndMacros) {
  // The capitals in the first and the two-letter length of the second fail the check of the name's
  // form. A well-formed but unknown name gets the other answer below.
  for (const char* slug : {"A-Tool", "ab"}) EXPECT_EQ(call("plugins_uninstall", {{"slug", slug}}).text, "eklenti adı geçersiz");
  EXPECT_EQ(call("plugins_uninstall", {{"slug", "acme-tool"}}).text, "eklenti kurulu değil");

  auto installed = install(v1_, {2024});
  ASSERT_TRUE(installed.ok) << installed.text;
  // The installation's event must have arrived before the uninstall sends its own, or the two
  // could be stored in the other order and events[1] would be the wrong one.
  wait_for_events(1);
  // A macro file of the plug-in in a profile, and the folder deleted by hand.
  fs::create_directories(profile_macros("2024 - 64bit"));
  // The file name joins the macro's category and name, Acme and AcmeRun, both of which also stand
  // in the text written to it.
  const fs::path mcr = profile_macros("2024 - 64bit") / "Acme-AcmeRun.mcr";
  write_text(mcr, "macroScript AcmeRun category:\"Acme\"\n(\n)\n");
  fs::remove_all(installed_plugin_dir("acme-tool"));

  auto r = call("plugins_uninstall", {{"slug", "acme-tool"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value.is_null());
  // The record goes even though the folder could not be deleted; that failure appears in the log
  // alone. The revision is 2: one save for the installation and one for the removal.
  EXPECT_EQ(call("plugins_installed").text, R"({"schema":1,"revision":2,"plugins":[]})");
  EXPECT_FALSE(fs::exists(mcr));
  EXPECT_EQ(count_lines("[ERROR] eklenti klasörü silinemedi (acme-tool): "), 1u);
  EXPECT_EQ(count_lines("[INFO] eklenti kaldırıldı: acme-tool"), 1u);
  auto events = wait_for_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["event"], "uninstall");
  // The removed record still supplies the years for the event, so they have to be taken before it
  // is gone.
  EXPECT_EQ(events[1]["max_versions"], OJson::array({2024}));

  // An entry without a version id leaves quietly.
  InstalledState state = load_installed_state();
  InstalledPlugin local;
  local.slug = "hand-made";
  local.max_versions = {2024};
  local.max_min = 2020;
  local.max_max = 2027;
  put_installed_plugin(state, local);
  ASSERT_TRUE(save_installed_state(state));
  server().reset_request_counts();
  ASSERT_TRUE(call("plugins_uninstall", {{"slug", "hand-made"}}).ok);
  // The pause gives a wrongly sent event time to arrive. Without a version id there is nothing to
  // report it for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests("POST /rest/v1/rpc/record_plugin_event"), 0);
}

// Uninstalling deletes files under two trees, the 3ds Max profiles and the plug-in's own folder.
// In each case a link in one of them leads to a matching file outside, which must survive, while
// the record is still removed.
TEST_F(PluginLocal, UninstallFollowsNoLinkOutOfTheFoldersItCleans) {
  const std::string macro = "macroScript AcmeRun category:\"Acme\"\n(\n)\n";
  const fs::path outside = home() / "outside";
  const fs::path max_root = local_app_data_dir() / "Autodesk" / "3dsMax";
  const std::string macro_stop = "[ERROR] 3ds Max klasöründe bir bağlantı (kısayol) bulundu; güvenlik için makro dosyaları silinmedi: ";
  const std::string folder_stop = "[ERROR] eklenti klasörü silinemedi (acme-tool): yolda bir bağlantı (kısayol) bulundu";
  struct Case {
    const char* what;
    std::function<void()> put;  // after the installation: a link somewhere on the way
    std::string log;
  };
  // The first three links lie among the macro folders and the last two among the plug-in folders,
  // so each group expects its own log text.
  const std::vector<Case> cases = {
      {"a link in place of the language folder",
       [&] {
         // Once ENU is a link to outside, the usual path ENU/usermacros/Acme-AcmeRun.mcr leads to
         // this file. A cleaner that checked just the last folder would delete it.
         write_text(outside / "usermacros" / "Acme-AcmeRun.mcr", macro);
         fs::create_directories(max_root / "2024 - 64bit");
         fs::create_symlink(outside, max_root / "2024 - 64bit" / "ENU");
       },
       macro_stop},
      {"a link in place of usermacros",
       [&] {
         write_text(outside / "Acme-AcmeRun.mcr", macro);
         fs::create_directories(max_root / "2024 - 64bit" / "ENU");
         fs::create_symlink(outside, max_root / "2024 - 64bit" / "ENU" / "usermacros");
       },
       macro_stop},
      {"a link in place of a macro file",
       [&] {
         write_text(outside / "Acme-AcmeRun.mcr", macro);
         fs::create_directories(profile_macros("2024 - 64bit"));
         // Here the folders are real and the macro file itself is the link. This counts as a stop
         // as well.
         fs::create_symlink(outside / "Acme-AcmeRun.mcr", profile_macros("2024 - 64bit") / "Acme-AcmeRun.mcr");
       },
       macro_stop},
      {"a link in place of the plug-in's folder",
       [&] {
         write_text(outside / "Acme-AcmeRun.mcr", macro);
         // The real folder has to go first, because a link cannot be created under a name that is
         // taken.
         fs::remove_all(installed_plugin_dir("acme-tool"));
         fs::create_symlink(outside, installed_plugin_dir("acme-tool"));
       },
       folder_stop},
      {"a link in place of the installed folders",
       [&] {
         // The extra acme-tool level matters: through the link, installed/acme-tool resolves to
         // this folder, so the plug-in's path looks complete.
         write_text(outside / "acme-tool" / "Acme-AcmeRun.mcr", macro);
         fs::remove_all(plugin_root_dir() / "installed");
         fs::create_symlink(outside, plugin_root_dir() / "installed");
       },
       folder_stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Links of the case before must be gone before the next installation, or it would write
    // through them. remove_all deletes a link itself and does not enter its target.
    fs::remove_all(outside);
    fs::remove_all(local_app_data_dir() / "Autodesk");
    fs::remove_all(plugin_root_dir() / "installed");
    // The log keeps growing through the test and several cases share a text, so each one compares
    // with the count before it. The third case, for example, starts from two earlier stops.
    const std::size_t stops = count_lines(c.log);
    ASSERT_TRUE(install(v1_, {2024}).ok);
    // The link comes after the installation, so the installer works on real folders and just the
    // removal meets it.
    c.put();
    auto r = call("plugins_uninstall", {{"slug", "acme-tool"}});
    ASSERT_TRUE(r.ok) << r.text;  // the record is gone; the stop is in the log
    EXPECT_EQ(call("plugins_installed").value["plugins"], OJson::array());
    std::size_t outside_files = 0;
    // Each case puts exactly one regular file outside, and is_regular_file adds 1 or 0. A sum of 1
    // means that file survived and nothing else was put there.
    for (const auto& e : fs::recursive_directory_iterator(outside)) outside_files += e.is_regular_file();
    EXPECT_EQ(outside_files, 1u);
    EXPECT_EQ(count_lines(c.log), stops + 1);
  }
}

TEST_F(PluginLocal, SetTargets) {
  // Nothing is installed yet, so these three answers show the order of checks: an empty list and
  // an unsupported year are reported before the missing record is noticed.
  EXPECT_EQ(call("plugins_set_targets", {{"slug", "acme-tool"}, {"maxVersions", OJson::array()}}).text,
            "En az bir 3ds Max sürümü seçin");
  // Unlike the uninstall command, this one does not complain about the form of the name; A-Tool is
  // just not found.
  EXPECT_EQ(call("plugins_set_targets", {{"slug", "A-Tool"}, {"maxVersions", {2024}}}).text, "eklenti kurulu değil");
  EXPECT_EQ(call("plugins_set_targets", {{"slug", "acme-tool"}, {"maxVersions", {2030}}}).text,
            "3ds Max 2030 desteklenmiyor (2020–2027 arası)");
  ASSERT_TRUE(install(v1_, {2024, 2025}).ok);
  // A macro file in the profile of 2025, which is dropped below.
  fs::create_directories(profile_macros("2025 - 64bit"));
  const fs::path mcr = profile_macros("2025 - 64bit") / "Acme-AcmeRun.mcr";
  write_text(mcr, "macroScript AcmeRun category:\"Acme\"\n(\n)\n");

  // 2027 is supported in general but not by this version. The valid 2024 beside it does not save
  // the request.
  auto out_of_range = call("plugins_set_targets", {{"slug", "acme-tool"}, {"maxVersions", {2024, 2027}}});
  EXPECT_EQ(out_of_range.text, "Bu sürüm 3ds Max 2022–2026 aralığını destekliyor; 2027 seçilemez");
  // A refused change must not write the state, so the revision is still that of the installation.
  EXPECT_EQ(load_installed_state().revision, 1u);

  // The list is sorted and loses its repeat, giving 2023 and 2024. 2025 is no longer among the
  // targets, so its macro file has to be deleted from that profile.
  auto r = call("plugins_set_targets", {{"slug", "acme-tool"}, {"maxVersions", {2024, 2023, 2024}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["max_versions"], OJson::array({2023, 2024}));
  EXPECT_FALSE(fs::exists(mcr));
  // The same years again are accepted and keep the installation time. They are still saved: 1 for
  // the installation, 2 for the first change, 3 for this one.
  auto again = call("plugins_set_targets", {{"slug", "acme-tool"}, {"maxVersions", {2023, 2024}}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["installed_at"], r.value["installed_at"]);
  EXPECT_EQ(load_installed_state().revision, 3u);
}

TEST_F(PluginLocal, MediaIsCachedUnderOneNamePerPath) {
  // Each picture gets a different fill letter, so the content read back shows which object was
  // really fetched.
  put_object("plugin-media", "icons/a.png", png_picture(40, 'i'));
  put_object("plugin-media", "icons/b.PNG", png_picture(40, 'u'));
  // A name the form accepts but an address must encode.
  put_object("plugin-media", "shots/a b#1.png", png_picture(40, 's'));
  // In an address an unencoded # starts the fragment, which is not sent to the server. The request
  // would then ask for "shots/a b", and this object turns that mistake into wrong content instead
  // of a plain 404.
  put_object("plugin-media", "shots/a b", "wrong object");

  // The leading slash is dropped, so this asks for icons/a.png. The forms without it and with
  // spaces around it must lead to the same cached file, with one request for all.
  auto first = call("plugins_media", {{"path", "/icons/a.png"}});
  ASSERT_TRUE(first.ok && first.value.is_string()) << first.text;
  const std::string path = first.value;
  EXPECT_EQ(read_text(path), png_picture(40, 'i'));
  EXPECT_EQ(fs::path(path).parent_path(), cache_root() / "plugin-media");
  EXPECT_EQ(fs::path(path).filename(), plugin_media_file_name("icons/a.png"));
  for (const char* same : {"icons/a.png", " icons/a.png "}) EXPECT_EQ(call("plugins_media", {{"path", same}}).value, path);
  EXPECT_EQ(requests("GET /storage/v1/object/public/plugin-media/icons/a.png"), 1);

  // The object is requested under its own spelling with .PNG, but the cached file ends in lower
  // case.
  auto upper = call("plugins_media", {{"path", "icons/b.PNG"}});
  EXPECT_TRUE(upper.value.get<std::string>().ends_with(".png"));

  auto shot = call("plugins_media", {{"path", "shots/a b#1.png"}});
  ASSERT_TRUE(shot.value.is_string()) << shot.text;
  EXPECT_EQ(read_text(shot.value.get<std::string>()), png_picture(40, 's'));

  struct Case {
    std::string path, why;
  };
  // The first three paths are refused for their form: a step to the parent, a backslash and a
  // drive letter. The fourth has a type that is not accepted, and the last one fails at the server
  // with 404.
  for (const auto& c : std::vector<Case>{{"../a.png", "görsel yolu reddedildi"},
                                         {"a\\b.png", "görsel yolu reddedildi"},
                                         {"C:/x.png", "görsel yolu reddedildi"},
                                         {"icons/a.svg", "desteklenmeyen görsel türü"},
                                         {"icons/missing.png", "indirme başarısız (404 Not Found)"}}) {
    auto r = call("plugins_media", {{"path", c.path}});
    // A picture that cannot be had is not an error for the screen: the command succeeds with null
    // and the reason goes to the log.
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null()) << c.path;
    EXPECT_EQ(count_lines(fmt::format("[ERROR] eklenti görseli indirilemedi ({}): {}", c.path, c.why)), 1u) << c.path;
  }
}

TEST_F(PluginLocal, CachedMediaNeedsNoNetworkButAConfiguration) {
  // The file is placed by hand under the name the command derives from the path, so it counts as
  // already downloaded.
  const fs::path cached = plugin_media_dir() / plugin_media_file_name("icons/a.png");
  fs::create_directories(cached.parent_path());
  write_text(cached, png_picture(64));
  stop_backend();
  EXPECT_EQ(call("plugins_media", {{"path", "icons/a.png"}}).value, cached.string());

  // Without a backend configuration every answer is null, cached or not.
  AppState unconfigured(std::nullopt);
  // Called directly with a state of its own, because the dispatcher works on the fixture's
  // configured one. The cached file still exists, so null comes from the missing configuration.
  EXPECT_FALSE(plugin_media(unconfigured, "icons/a.png").has_value());
}

TEST_F(PluginLocal, VideoThumbFallsBackAndOpenVideo) {
  ::setenv("TARN_VIDEO_THUMB_BASE", config_.supabase_url.c_str(), 1);
  // The largest picture is missing for one request, so the command goes on to hqdefault.jpg and
  // stores that one.
  fault({{"path", "/vi/Tarn0Demo01/maxresdefault.jpg"}, {"status", 404}, {"count", 1}});
  auto thumb = call("plugins_video_thumb", {{"videoId", "Tarn0Demo01"}});
  ASSERT_TRUE(thumb.value.is_string()) << thumb.text;
  EXPECT_EQ(fs::path(thumb.value.get<std::string>()), plugin_media_dir() / "yt-Tarn0Demo01.jpg");
  EXPECT_EQ(requests("GET /vi/Tarn0Demo01/maxresdefault.jpg"), 1);
  EXPECT_EQ(requests("GET /vi/Tarn0Demo01/hqdefault.jpg"), 1);
  // The cached name ends in .jpg whatever arrives; the test backend sends a PNG. Its signature has
  // the letters PNG after one leading byte, hence the offset of 1.
  EXPECT_EQ(read_text(thumb.value.get<std::string>()).substr(1, 3), "PNG");
  // Cached: no second request.
  EXPECT_EQ(call("plugins_video_thumb", {{"videoId", "Tarn0Demo01"}}).value, thumb.value);
  EXPECT_EQ(requests("GET /vi/Tarn0Demo01/hqdefault.jpg"), 1);

  // A video id has eleven characters. These have ten, twelve, a dot and a space. The thumbnail
  // command hides the failure behind null and a log line, while opening the video returns the text
  // to the user.
  for (const char* bad : {"Tarn0Demo0", "Tarn0Demo012", "Tarn.Demo01", "Tarn Demo01"}) {
    EXPECT_TRUE(call("plugins_video_thumb", {{"videoId", bad}}).value.is_null());
    EXPECT_EQ(count_lines(fmt::format("[ERROR] video kapağı indirilemedi ({}): video kimliği geçersiz", bad)), 1u);
    EXPECT_EQ(call("plugins_open_video", {{"videoId", bad}}).text, "video kimliği geçersiz");
  }
  // The wildcard with a count of two covers both picture sizes, so nothing is left to fall back
  // on.
  fault({{"path", "/vi/Other0Demo1/*"}, {"status", 404}, {"count", 2}});
  EXPECT_TRUE(call("plugins_video_thumb", {{"videoId", "Other0Demo1"}}).value.is_null());
  EXPECT_EQ(count_lines("[ERROR] video kapağı indirilemedi (Other0Demo1): video kapak görseli indirilemedi"), 1u);

  // With TARN_OPENER_LOG set, the address is written to this file, which lets the test read what
  // would have been opened.
  const fs::path opener = home() / "opener.log";
  ::setenv("TARN_OPENER_LOG", opener.c_str(), 1);
  auto opened = call("plugins_open_video", {{"videoId", "Tarn0Demo01"}});
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_TRUE(opened.value.is_null());
  EXPECT_EQ(read_text(opener), "url https://www.youtube.com/watch?v=Tarn0Demo01\n");
}

TEST_F(PluginLocal, PickersAnswerTheDialog) {
  // The five entries are used up in order, one for each dialog below, and null means the user
  // cancelled.
  script_dialogs(OJson::array({"/tmp/p.mzp", nullptr, "/tmp/i.webp", OJson::array({"/tmp/a.png", "/tmp/b.gif"}), nullptr}));
  EXPECT_EQ(call("pick_plugin_package").value, "/tmp/p.mzp");
  EXPECT_TRUE(call("pick_plugin_package").value.is_null());
  EXPECT_EQ(call("pick_plugin_image").value, "/tmp/i.webp");
  EXPECT_EQ(call("pick_plugin_images").value, OJson::array({"/tmp/a.png", "/tmp/b.gif"}));
  // Cancelling the choice of several pictures gives an empty list, while the single pickers give
  // null, so a caller can loop over this answer without a check.
  EXPECT_EQ(call("pick_plugin_images").value, OJson::array());
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 5u);
  // The dialogs are recorded in the order of the calls: 0 and 1 for the package, 2 for one
  // picture, 3 and 4 for several. The cancelled ones are recorded too, hence five.
  EXPECT_EQ(shown[0]["title"], "Eklenti paketini seçin");
  EXPECT_EQ(shown[0]["filters"], OJson::parse(R"([{"label":"Eklenti paketi","extensions":["zip","mzp"]}])"));
  EXPECT_EQ(shown[2]["title"], "Eklenti görselini seçin");
  EXPECT_EQ(shown[3]["title"], "Ekran görüntülerini seçin");
  EXPECT_EQ(shown[3]["filters"], OJson::parse(R"([{"label":"Görsel","extensions":["png","jpg","jpeg","webp","gif"]}])"));
}
