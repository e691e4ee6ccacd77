#include "cache/cache.hpp"
#include "core/paths.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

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
// replaced it with the defaults; the log says so first. A file that is not
// a regular file (a FIFO would block every path lookup) reads as the
// defaults too, and is never read.
TEST_F(SettingsTest, AnUnusableFileIsLoggedBeforeItIsReplaced) {
  fs::create_directories(logs_dir());
  write_text(settings_path(), R"({"selected_brand":"a","cache_limit_gb":"20"})");
  ASSERT_TRUE(modify_settings([](Settings& s) { s.selected_brand = "b"; }));
  EXPECT_EQ(load_settings().selected_brand, "b");
  const std::string log = read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now())));
  EXPECT_NE(log.find("[ERROR] ayar dosyası kullanılamadı, varsayılanlarla yeniden yazılıyor: invalid type: string \"20\""),
            std::string::npos)
      << log;
  ASSERT_TRUE(modify_settings([](Settings& s) { s.selected_brand = "c"; }));
  EXPECT_EQ(read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))), log);  // a good file: no line

  fs::remove(settings_path());
  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0644), 0);
  EXPECT_FALSE(load_settings().selected_brand);
  EXPECT_EQ(cache_root(), data_root() / "cache");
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
