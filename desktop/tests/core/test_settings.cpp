#include "cache/cache.hpp"
#include "core/paths.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

class SettingsTest : public TempHome {};

TEST_F(SettingsTest, DataRootFollowsLocalTestSwitch) {
  EXPECT_EQ(data_root(), expected_data_root());
  for (const char* off : {"true", "", "01", " 1"}) {
    ::setenv("KAVO_LOCAL_TEST", off, 1);
    EXPECT_EQ(data_root(), expected_data_root()) << "'" << off << "'";
  }
  ::setenv("KAVO_LOCAL_TEST", "1", 1);
  EXPECT_EQ(data_root(), expected_data_root() / "test-local");
  EXPECT_EQ(settings_path(), expected_data_root() / "test-local" / "settings.json");
}

TEST_F(SettingsTest, CacheRootTakesOnlyAbsoluteFolders) {
  fs::path def = expected_data_root() / "cache";
  EXPECT_EQ(cache_root(), def);  // no settings file
  struct Case {
    const char* settings;
    fs::path expected;
  } cases[] = {
      {R"({"cache_dir":"/mnt/big/tarn"})", "/mnt/big/tarn"},
      {R"({"cache_dir":"relative/dir"})", def},
      {R"({"cache_dir":""})", def},
      {R"({"cache_dir":null})", def},
      {R"({})", def},
      {R"(not json)", def},
  };
  for (const auto& c : cases) {
    write_text(settings_path(), c.settings);
    EXPECT_EQ(cache_root(), c.expected) << c.settings;
  }
  write_text(settings_path(), R"({"cache_dir":"/mnt/big/tarn"})");
  EXPECT_EQ(models_dir(), fs::path("/mnt/big/tarn/models"));
}

TEST_F(SettingsTest, FileFormatRoundTrip) {
  using namespace std::chrono;
  Settings s;
  s.selected_brand = "mobilya";
  s.cache_limit_gb = 20;
  s.sync_since["mobilya"] = "2026-03-01T10:00:00.123456+00:00";
  s.last_online_ok = sys_days{2026y / 3 / 1} + 10h + 120ms;
  s.last_full_refresh["mobilya"] = sys_days{2026y / 3 / 1} + 9h;
  fs::create_directories(data_root());
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(read_text(settings_path()),
            "{\n"
            "  \"selected_brand\": \"mobilya\",\n"
            "  \"cache_limit_gb\": 20.0,\n"
            "  \"cache_dir\": null,\n"
            "  \"sync_since\": {\n"
            "    \"mobilya\": \"2026-03-01T10:00:00.123456+00:00\"\n"
            "  },\n"
            "  \"last_online_ok\": \"2026-03-01T10:00:00.120Z\",\n"
            "  \"last_full_refresh\": {\n"
            "    \"mobilya\": \"2026-03-01T09:00:00Z\"\n"
            "  }\n"
            "}");
  Settings back = load_settings();
  EXPECT_EQ(back.selected_brand, s.selected_brand);
  EXPECT_EQ(back.last_online_ok, s.last_online_ok);
  EXPECT_EQ(back.last_full_refresh, s.last_full_refresh);
  EXPECT_FALSE(fs::exists(data_root() / "settings.json.tmp"));

  Settings empty;
  ASSERT_TRUE(save_settings(empty));
  EXPECT_EQ(read_text(settings_path()),
            "{\n  \"selected_brand\": null,\n  \"cache_limit_gb\": null,\n  \"cache_dir\": null,\n"
            "  \"sync_since\": {},\n  \"last_online_ok\": null,\n  \"last_full_refresh\": {}\n}");
}

TEST_F(SettingsTest, UnusableFilesReadAsDefaults) {
  fs::create_directories(data_root());
  const char* unusable[] = {
      R"({"selected_brand":"a","selected_brand":"b"})",  // duplicate key
      R"({"cache_limit_gb":"20"})",                      // number written as text
      R"({"sync_since":null})",                          // a map must be an object
      R"({"sync_since":{"a":1}})",                       // map values must be texts
      R"({"last_online_ok":"yesterday"})",
      R"({"selected_brand":"a"} trailing)",
      R"([])",
  };
  for (const char* text : unusable) {
    write_text(settings_path(), text);
    Settings s = load_settings();
    EXPECT_FALSE(s.selected_brand.has_value()) << text;
    EXPECT_FALSE(s.cache_limit_gb.has_value()) << text;
    EXPECT_TRUE(s.sync_since.empty()) << text;
  }
  write_text(settings_path(), R"({"selected_brand":"a","unknown":1,"last_online_ok":"2026-01-01T03:00:00+03:00"})");
  Settings s = load_settings();
  EXPECT_EQ(s.selected_brand, "a");
  EXPECT_EQ(rfc3339_utc(*s.last_online_ok), "2026-01-01T00:00:00Z");
}

// A corrupt settings file used to vanish without a word when the next save
// replaced it with the defaults. It is kept aside as settings.json.bak (at
// start, or by the first change that meets it) and the log says so. A file
// that is not a regular file (a FIFO would block every path lookup) reads as
// the defaults too, and is never read.
TEST_F(SettingsTest, AnUnusableFileIsKeptAsideAndLogged) {
  fs::create_directories(logs_dir());
  const fs::path backup = data_root() / "settings.json.bak";
  const auto log = [] { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); };
  const std::string corrupt = R"({"selected_brand":"a","cache_limit_gb":"20"})";
  write_text(settings_path(), corrupt);
  ASSERT_TRUE(modify_settings([](Settings& s) { s.selected_brand = "b"; }));
  EXPECT_EQ(load_settings().selected_brand, "b");
  EXPECT_EQ(read_text(backup), corrupt);
  EXPECT_NE(log().find("[ERROR] ayar dosyası okunamadı, settings.json.bak olarak kenara alındı: invalid type: string \"20\""),
            std::string::npos)
      << log();
  const std::string lines = log();
  ASSERT_TRUE(modify_settings([](Settings& s) { s.selected_brand = "c"; }));
  set_aside_unusable_settings();
  EXPECT_EQ(log(), lines);  // a good file: no line, nothing moved
  EXPECT_EQ(read_text(backup), corrupt);

  // At start: a file larger than the reader takes is moved aside whole.
  const std::string huge = R"({"selected_brand":")" + std::string(1100000, 'x') + R"("})";
  write_text(settings_path(), huge);
  set_aside_unusable_settings();
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_EQ(fs::file_size(backup), huge.size());
  EXPECT_NE(log().find("kenara alındı: okunamadı"), std::string::npos) << log();

  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0644), 0);
  EXPECT_FALSE(load_settings().selected_brand);
  EXPECT_EQ(cache_root(), data_root() / "cache");
}

// A settings file larger than its reader takes lost every setting at the
// next start. Such a file is never written: the save is refused and the
// file on disk, with every setting, stays as it was.
TEST_F(SettingsTest, ASaveTheReaderWouldRefuseIsNotWritten) {
  fs::create_directories(data_root());
  ASSERT_TRUE(modify_settings([](Settings& s) {
    s.selected_brand = "nordvik";
    s.cache_limit_gb = 35;
    s.sync_since["nordvik"] = "2026-03-01T10:00:00+00:00";
    s.last_online_ok = utc_now();
  }));
  const std::string before = read_text(settings_path());
  auto grown = modify_settings([](Settings& s) { s.sync_since["lume"] = std::string(1100000, '9'); });
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "ayarlar kaydedilemedi: ayar dosyası fazla büyüyor");
  EXPECT_EQ(read_text(settings_path()), before);
  EXPECT_FALSE(fs::exists(data_root() / "settings.json.tmp"));
  // What the next start reads: every setting.
  const Settings next = load_settings();
  EXPECT_EQ(next.selected_brand, "nordvik");
  EXPECT_EQ(next.cache_limit_gb, 35.0);
  EXPECT_EQ(next.sync_since.size(), 1u);
  EXPECT_TRUE(next.last_online_ok);
}

TEST_F(SettingsTest, ConcurrentChangesAreAllKept) {
  fs::create_directories(data_root());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(modify_settings([&](Settings& s) { s.sync_since[fmt::format("b{}-{}", i, k)] = "x"; }));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_settings().sync_since.size(), 80u);
}

TEST_F(SettingsTest, FolderCreationStopsAtFirstFailure) {
  ASSERT_TRUE(ensure_app_dirs());
  ASSERT_TRUE(ensure_app_dirs());  // existing folders are fine
  const char* all[] = {"catalog", "cache/thumbs", "cache/images", "cache/models", "cache/textures", "cache/logos",
                       "cache/collection-heroes", "workspace", "queue/inbox", "queue/done", "queue/processing",
                       "queue/sketchup/inbox", "queue/sketchup/done", "queue/sketchup/processing", "status", "logs"};
  for (const char* f : all) EXPECT_TRUE(fs::is_directory(data_root() / f)) << f;

  fs::remove_all(data_root());
  write_text(data_root() / "status", "a file where a folder belongs");
  auto r = ensure_app_dirs();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::is_directory(data_root() / "queue/sketchup/processing"));
  EXPECT_FALSE(fs::exists(data_root() / "logs"));
}

TEST_F(SettingsTest, LogLinesAndDailyFiles) {
  using namespace std::chrono;
  fs::create_directories(logs_dir());
  UtcTime late = sys_days{2026y / 5 / 4} + 23h + 59min + 59s;
  write_log_line_at(late, "ERROR", "x");
  write_log_line_at(late + 1s, "INFO", "yeni gün: ğüşiöç");
  EXPECT_EQ(read_text(logs_dir() / "app-2026-05-04.log"), "2026-05-04T23:59:59Z [ERROR] x\n");
  EXPECT_EQ(read_text(logs_dir() / "app-2026-05-05.log"), "2026-05-05T00:00:00Z [INFO] yeni gün: ğüşiöç\n");
  fs::remove_all(logs_dir());
  write_log_line("INFO", "lost quietly");  // missing folder: no failure, no folder made
  EXPECT_FALSE(fs::exists(logs_dir()));
}

// A 1 MB value used to be written whole, and a day's log grew to 280 MB.
// Each message is cut to its bound (never inside a character), and a day's
// file that would outgrow its bound rolls over, keeping a few older parts.
TEST_F(SettingsTest, LogMessagesAndFilesAreBounded) {
  using namespace std::chrono;
  fs::create_directories(logs_dir());
  const UtcTime day = sys_days{2026y / 5 / 4} + 10h;
  const std::string long_path = "/tmp/" + std::string(1 << 20, 'h');
  write_log_line_at(day, "INFO", "hero: " + long_path);
  const std::string line = read_text(logs_dir() / "app-2026-05-04.log");
  EXPECT_LT(line.size(), 4200u);
  EXPECT_TRUE(line.starts_with("2026-05-04T10:00:00Z [INFO] hero: /tmp/hhh")) << line.substr(0, 80);
  EXPECT_TRUE(line.ends_with(fmt::format(" … [{} bayt kısaltıldı]\n", 6 + long_path.size() - 4096))) << line.substr(4000);
  // "ğ" is two bytes: a cut never splits it.
  EXPECT_EQ(capped_log_message(std::string(9, 'a') + "ğğ", 10), std::string(9, 'a') + " … [4 bayt kısaltıldı]");
  EXPECT_EQ(capped_log_message("kısa", 10), "kısa");

  fs::remove_all(logs_dir());
  fs::create_directories(logs_dir());
  const LogLimits small{100, 1000, 2};
  for (int i = 0; i < 100; ++i) write_log_line_at(day, "INFO", fmt::format("satır {:03} {}", i, std::string(60, 'x')), small);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(logs_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app-2026-05-04.1.log", "app-2026-05-04.2.log", "app-2026-05-04.log"}));
  for (const auto& n : names) EXPECT_LE(fs::file_size(logs_dir() / n), 1000u) << n;
  // The newest lines are in the day's file, the ones before them in part 1.
  const std::string current = read_text(logs_dir() / "app-2026-05-04.log");
  EXPECT_NE(current.find("satır 099"), std::string::npos);
  const std::string part1 = read_text(logs_dir() / "app-2026-05-04.1.log");
  const auto first_current = current.substr(current.find("satır ") + 7, 3);
  EXPECT_NE(part1.find(fmt::format("satır {:03}", std::stoi(first_current) - 1)), std::string::npos);
  // A link in the log's place is not followed.
  fs::remove(logs_dir() / "app-2026-05-04.log");
  write_text(home() / "elsewhere.txt", "");
  fs::create_symlink(home() / "elsewhere.txt", logs_dir() / "app-2026-05-04.log");
  write_log_line_at(day, "INFO", "not through the link", small);
  EXPECT_EQ(read_text(home() / "elsewhere.txt"), "");
}
