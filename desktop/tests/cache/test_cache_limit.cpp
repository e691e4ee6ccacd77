// The cache limit, eviction, statistics, clearing and the cache folder, and
// the faults around running downloads and a chosen folder that already held
// the user's own files.
#include "cache/cache.hpp"
#include "support/catalog_harness.hpp"
#include "core/paths.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tarn;
using namespace tarn::testing;

namespace {

class ScopeHandle : public RecordingHandle {
 public:
  Result<void> allow_asset_dir(const fs::path& dir) override {
    allowed.push_back(dir);
    return {};
  }
  std::vector<fs::path> allowed;
};

class CacheLimit : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  // A file the downloads wrote, `age` seconds old.
  fs::path cached(const fs::path& relative, std::size_t size, int age = 0) {
    const fs::path p = cache_root() / relative;
    write_text(p, std::string(size, 'x'));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    note_cache_file(p.string().ends_with(".part") ? fs::path(p.string().substr(0, p.string().size() - 5)) : p);
    return p;
  }
  void limit(std::optional<double> gb) {
    ASSERT_TRUE(modify_settings([&](Settings& s) { s.cache_limit_gb = gb; }));
  }
  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }
};

}  // namespace

TEST_F(CacheLimit, LimitInBytes) {
  const std::pair<std::optional<double>, std::uint64_t> cases[] = {
      {std::nullopt, 21474836480ULL}, {1.0, 1073741824ULL}, {0.5, 536870912ULL}, {0.0, 0},
      {-2.0, 0},                      {std::nan(""), 0},     {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [gb, bytes] : cases) EXPECT_EQ(cache_limit_bytes(gb), bytes) << (gb ? *gb : -1);
  limit(1.0);
  EXPECT_EQ(cache_stats_json()["limit_bytes"], 1073741824ULL);
}

TEST_F(CacheLimit, EvictsOldestModelsDownToTheLimit) {
  // 8, 6 and 9 KiB (oldest first) against 20 KiB: the 8 KiB file goes.
  const auto a = cached("models/acme/A_v1.max", 8192, 300);
  const auto b = cached("models/acme/B_v1.max", 6144, 200);
  const auto c = cached("models/other/C_v1.max", 9216, 100);
  limit(20480.0 / 1073741824.0);
  evict_models_lru();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));
  const auto log = log_text();
  EXPECT_NE(log.find("[INFO] önbellek LRU silme: " + a.string()), std::string::npos);
  EXPECT_EQ(log.find("önbellek LRU silme: " + b.string()), std::string::npos);
  // An old side file counts and goes first.
  const auto side = cached("models/acme/D_v1.max.part", 10240, 400);
  evict_models_lru();
  EXPECT_FALSE(fs::exists(side));
  EXPECT_TRUE(fs::exists(b));
  // Limit 0: everything but the kept file.
  limit(0.0);
  evict_models_lru(c);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));
}

TEST_F(CacheLimit, StatisticsAndClearing) {
  cached("models/acme/a.MAX", 10);
  cached("models/acme/b.skp", 20);
  cached("models/acme/x.max.part", 5);
  cached("images/acme/i_v1_00.jpg", 30);
  cached("thumbs/acme/t.webp", 40);
  write_text(cache_root() / "logos" / "c.JPG", std::string(50, 'l'));
  fs::remove_all(cache_root() / "textures");
  auto stats = cache_stats_json();
  EXPECT_EQ(stats.dump(), R"({"total_bytes":155,"model_count":1,"thumb_count":3,"limit_bytes":21474836480,"model_bytes":35,"limit_covers":"models"})");

  ASSERT_TRUE(clear_cache());
  for (const char* f : {"models", "images", "thumbs"}) {
    EXPECT_TRUE(fs::is_directory(cache_root() / f)) << f;
    EXPECT_TRUE(fs::is_empty(cache_root() / f)) << f;
  }
  EXPECT_FALSE(fs::exists(cache_root() / "textures"));
  EXPECT_TRUE(fs::exists(cache_root() / "logos" / "c.JPG"));
  EXPECT_NE(log_text().find("[INFO] önbellek temizlendi"), std::string::npos);
  EXPECT_EQ(cache_stats_json()["total_bytes"], 50);
}

TEST_F(CacheLimit, ChoosingTheCacheFolder) {
  ScopeHandle handle;
  const fs::path previous = cache_root();
  const fs::path chosen = home() / "Kütüphane";
  auto r = set_cache_dir("  " + chosen.string() + "\t", &handle);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json({{"cache_dir", chosen.string()}, {"moved", false}, {"previous", previous.string()}}).dump());
  EXPECT_EQ(load_settings().cache_dir, chosen.string());
  EXPECT_EQ(cache_root(), chosen);
  for (const char* f : {"thumbs", "images", "models", "textures", "logos", "collection-heroes"})
    EXPECT_TRUE(fs::is_directory(chosen / f)) << f;
  EXPECT_FALSE(fs::exists(chosen / ".tarn-write-test"));
  ASSERT_EQ(handle.allowed.size(), 1u);
  EXPECT_EQ(handle.allowed[0], chosen);
  EXPECT_NE(log_text().find("[INFO] indirme konumu: " + chosen.string()), std::string::npos);

  for (const char* bad : {"Lib", "\\Lib", "C:\\Lib"}) {
    auto refused = set_cache_dir(std::string(bad), &handle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Klasör yolu tam olmalı");
  }
  EXPECT_EQ(load_settings().cache_dir, chosen.string());
  write_text(home() / "file", "x");
  auto not_folder = set_cache_dir((home() / "file" / "sub").string(), &handle);
  ASSERT_FALSE(not_folder);
  EXPECT_TRUE(not_folder.error().starts_with("Klasör oluşturulamadı: ")) << not_folder.error();

  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    auto back = set_cache_dir(none, &handle);
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(load_settings().cache_dir.has_value());
    EXPECT_EQ(cache_root(), expected_data_root() / "cache");
  }
}

// Eviction and clearing used to delete the side files of running downloads.
TEST_F(CacheLimit, RunningDownloadsAreLeftAlone) {
  const fs::path target = cache_root() / "models" / "acme" / "R_v1.max";
  const auto old = cached("models/acme/O_v1.max", 100, 500);
  {
    DownloadLease lease(target);
    const auto side = cached("models/acme/R_v1.max.part", 1000, 1000);
    limit(0.0);
    evict_models_lru();
    EXPECT_TRUE(fs::exists(side));
    EXPECT_FALSE(fs::exists(old));
    ASSERT_TRUE(clear_cache());
    EXPECT_TRUE(fs::exists(side));
    EXPECT_TRUE(download_in_flight(side));
  }
  EXPECT_FALSE(download_in_flight(target));
  ASSERT_TRUE(clear_cache());
  EXPECT_FALSE(fs::exists(part_path(target)));
}

// A chosen folder that already held folders named like the cache's used to
// lose the user's own files to clearing and eviction. (Such a folder is no
// longer taken; one an earlier version took stays in the settings.)
TEST_F(CacheLimit, OnlyWhatTheCacheWroteIsCleared) {
  const fs::path chosen = home() / "Belgeler";
  const fs::path mine[] = {chosen / "models" / "proje.max", chosen / "models" / "acme" / "AB-1_v1.max",
                           chosen / "images" / "foto.jpg", chosen / "textures" / "doku" / "t.png"};
  for (const auto& p : mine) write_text(p, "benim");
  fs::create_directories(chosen / "thumbs" / "bos");
  ASSERT_TRUE(modify_settings([&](Settings& s) { s.cache_dir = chosen.string(); }));
  ASSERT_TRUE(ensure_app_dirs());
  const auto ours = cached("models/acme/AB-2_v1.max", 100);
  const auto tex = cached("textures/acme/ab-2/maps/a.jpg", 10);
  limit(0.0);
  evict_models_lru();
  EXPECT_FALSE(fs::exists(ours));
  ASSERT_TRUE(clear_cache());
  EXPECT_FALSE(fs::exists(tex));
  EXPECT_FALSE(fs::exists(chosen / "textures" / "acme"));  // emptied by the clearing
  for (const auto& p : mine) EXPECT_EQ(read_text(p), "benim") << p;
  EXPECT_TRUE(fs::is_directory(chosen / "thumbs" / "bos"));
}

// A folder that holds what is not the program's (a disk's root, a folder of
// the user's own files) used to be taken as the cache folder: its statistics
// then walked all of it, and six folders were made in it. It is refused in
// Turkish, with nothing made in it and the settings as they were; an empty
// folder, a new one and the program's own folders are taken. The figures
// count the program's own files only, never what else lies in the folder.
TEST_F(CacheLimit, AFolderOfOtherFilesIsNotTakenAndOnlyOwnFilesCount) {
  const fs::path documents = home() / "Belgeler";
  write_text(documents / "teklif.pdf", "benim");
  fs::create_directories(documents / "Projeler");
  const fs::path used_before = home() / "EskiOnbellek";  // an earlier version's chosen folder
  fs::create_directories(used_before / "models" / "acme");
  write_text(used_before / "models" / "acme" / "AB-1_v1.max", "x");
  note_cache_file(used_before / "models" / "acme" / "AB-1_v1.max");
  auto names_in = [](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  };
  // (The home folder stands for a disk's root: the same rule, without
  // touching the machine's own root.)
  for (const fs::path& refused : {home(), documents}) {
    SCOPED_TRACE(refused.string());
    const auto before = names_in(refused);
    auto r = set_cache_dir(refused.string(), nullptr);
    ASSERT_FALSE(r) << "a folder of other files was taken";
    EXPECT_EQ(r.error(), "Bu klasör boş değil ve uygulamanın önbellek klasörü değil: " + refused.string() +
                             ". İndirmeler için boş bir klasör seçin ya da yeni bir klasör oluşturun.");
    EXPECT_FALSE(load_settings().cache_dir.has_value());
    EXPECT_EQ(names_in(refused), before);
  }
  const fs::path empty = home() / "Bos";
  fs::create_directories(empty);
  for (const fs::path& taken : {empty, home() / "Yeni" / "Alt", used_before, empty}) {
    SCOPED_TRACE(taken.string());
    auto r = set_cache_dir(taken.string(), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cache_root(), taken);
  }
  ASSERT_TRUE(set_cache_dir(std::nullopt, nullptr));
  ASSERT_TRUE(set_cache_dir(empty.string(), nullptr));

  // In the chosen folder: the program's files count; files put there by
  // others, in its own folders or beside them, do not.
  const auto model = cached("models/acme/AB-2_v1.max", 100);
  cached("thumbs/acme/t.webp", 40);
  write_text(empty / "film.mkv", std::string(5000, 'f'));
  write_text(empty / "models" / "benim.max", std::string(700, 'm'));
  write_text(empty / "images" / "tatil.jpg", std::string(300, 'j'));
  EXPECT_EQ(cache_stats_json().dump(),
            R"({"total_bytes":140,"model_count":1,"thumb_count":1,"limit_bytes":21474836480,"model_bytes":100,"limit_covers":"models"})");
  EXPECT_TRUE(fs::exists(model));
}

// The note of a side file's origin is older than the side file (it is
// written when the download begins, the side file when it was cut), so the
// eviction took it alone: the side file it left could then never be
// resumed, and a cut 2 GB model was fetched again from its first byte. The
// note goes only with its side file.
TEST_F(CacheLimit, ASideFileIsEvictedTogetherWithItsOriginNote) {
  const fs::path target = cache_root() / "models" / "acme" / "R_v1.max";
  const fs::path origin = part_origin_path(target);
  write_text(origin, R"({"etag":"\"v1\""})");
  fs::last_write_time(origin, fs::file_time_type::clock::now() - std::chrono::seconds(400));
  const auto side = cached("models/acme/R_v1.max.part", 5000, 100);
  const auto old = cached("models/acme/O_v1.max", 1000, 300);
  const auto fresh = cached("models/acme/N_v1.max", 1000, 0);
  // Over the limit by less than the old model: the old model goes, the
  // side file stays, and so does its note.
  limit((7000.0 - 500) / 1073741824.0);
  evict_models_lru(fresh);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(fs::exists(origin)) << "the side file was left without its origin";
  // When the side file goes, its note goes with it.
  limit(1000.0 / 1073741824.0);
  evict_models_lru(fresh);
  EXPECT_FALSE(fs::exists(side));
  EXPECT_FALSE(fs::exists(origin));
  EXPECT_TRUE(fs::exists(fresh));
}

// Clearing while downloads run: a download notes its target and makes its
// folder before its side file. Clearing in that moment took the note (the
// file then came in unknown: never counted, never cleared, "dosya
// silinmedi" at every later clearing) and the empty folder (the side file
// could not be made, and the model was asked for twice).
TEST_F(CacheLimit, ClearingBetweenADownloadsNoteAndItsSideFile) {
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "chosen folder" : "default folder");
    if (chosen) {
      ASSERT_TRUE(set_cache_dir((home() / "Secilen").string(), nullptr));
    }
    const fs::path model = cache_root() / "models" / "acme" / "AB-1_v1.max";
    const fs::path thumb = cache_root() / "thumbs" / "acme" / "AB-1.webp";
    const auto other = cached("models/acme/OLD_v1.max", 50);
    {
      DownloadLease model_lease(model), thumb_lease(thumb);
      fs::create_directories(model.parent_path());
      fs::create_directories(thumb.parent_path());
      ASSERT_TRUE(note_cache_file(model));
      ASSERT_TRUE(note_cache_file(thumb));
      ASSERT_TRUE(clear_cache());
      EXPECT_FALSE(fs::exists(other));
      EXPECT_TRUE(fs::is_directory(model.parent_path())) << "the running download's folder was removed";
      EXPECT_TRUE(fs::is_directory(thumb.parent_path()));
      write_text(model, std::string(100, 'm'));
      write_text(thumb, std::string(20, 't'));
    }
    EXPECT_EQ(cache_stats_json()["total_bytes"], 120u);
    EXPECT_EQ(cache_stats_json()["model_count"], 1u);
    forget_loaded_cache_files();  // a restart
    auto again = clear_cache();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(model));
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_EQ(cache_stats_json()["total_bytes"], 0u);
  }
}

// The folder an earlier version took (no note of the program's in it, its
// downloads on the list) used to be refused once the user put a file of
// her own beside the cache's folders; and a second path to the cache folder
// (a link) was taken as another folder: nothing in it was known, the
// statistics said 0 B and clearing removed nothing while saying it had.
TEST_F(CacheLimit, AnEarlierFolderAndALinkToTheCacheFolder) {
  const fs::path earlier = home() / "Indirmeler";
  const auto model = earlier / "models" / "acme" / "AB-1_v1.max";
  write_text(model, std::string(100, 'm'));
  note_cache_file(model);
  write_text(earlier / "notlarim.txt", "benim");
  for (int i = 0; i < 20; ++i) write_text(earlier / ("foto" + std::to_string(i) + ".jpg"), "benim");
  auto taken = set_cache_dir(earlier.string(), nullptr);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(cache_root(), earlier);
  // Its parent is not the cache folder, though the list names files below it.
  write_text(home() / "ev.txt", "benim");
  EXPECT_FALSE(set_cache_dir(home().string(), nullptr));

  const fs::path link = home() / "kisayol";
  fs::create_directory_symlink(earlier, link);
  const fs::path default_link = home() / "varsayilan";
  fs::create_directory_symlink(expected_data_root() / "cache", default_link);
  const std::pair<fs::path, std::optional<std::string>> cases[] = {{link, earlier.string()}, {default_link, std::nullopt}};
  for (const auto& [path, stored] : cases) {
    SCOPED_TRACE(path.string());
    auto r = set_cache_dir(path.string(), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(load_settings().cache_dir, stored);
  }
  ASSERT_TRUE(set_cache_dir(link.string(), nullptr));
  EXPECT_EQ(cache_stats_json()["total_bytes"], 100u);
  ASSERT_TRUE(clear_cache());
  EXPECT_FALSE(fs::exists(model));
  EXPECT_EQ(read_text(earlier / "notlarim.txt"), "benim");
}
