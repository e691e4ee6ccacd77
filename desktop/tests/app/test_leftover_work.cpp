// What installations, package inspections and product imports killed
// halfway leave in the data root is removed at the next start, and nothing
// else: only folders of the names these features make, no link followed.
#include "admin/zip_import.hpp"
#include "core/paths.hpp"
#include "plugins/installed_state.hpp"
#include "plugins/local_install.hpp"
#include "plugins/package_files.hpp"

#include "support/test_support.hpp"

#include <fmt/format.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

class LeftoverWork : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  std::string today_log() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
  // A folder with a file and a sub-folder in it, as an unpacked package.
  void unpacked(const fs::path& dir) {
    write_text(dir / "tool.ms", "-- tool");
    write_text(dir / "maps" / "wood.png", std::string(4096, 'w'));
  }
};

}  // namespace

TEST_F(LeftoverWork, KilledInstallationsInspectionsAndImportsLeaveNothingAfterTheNextStart) {
  const fs::path staging = plugin_root_dir() / "staging";
  const fs::path inspect = plugin_root_dir() / "admin-inspect";
  const fs::path tmp = data_root() / "tmp";
  // The installed folders of two plug-ins, each moved aside by an
  // installation killed before it wrote its record: one before the new
  // folder came in, one after (as an earlier version of the program left it).
  unpacked(installed_plugin_dir("acme-tool"));
  write_text(installed_plugin_dir("acme-tool") / "version.txt", "new");
  unpacked(staging / "acme-tool-0123abcd.old");
  write_text(staging / "acme-tool-0123abcd.old" / "version.txt", "old");
  // An old folder that a later installation's folder has replaced (its note
  // names another folder): it only goes.
  unpacked(installed_plugin_dir("desk-set"));
  write_text(installed_plugin_dir("desk-set") / "version.txt", "current");
  write_text(staging / "desk-set-4567abcd.record", R"({"device":1,"inode":1,"record":{}})");

  const std::vector<fs::path> left = {
      staging / "acme-tool-0123abcd",
      staging / "acme-tool-89abcdef",
      staging / "desk-set-4567abcd.old",
      staging / "other-4567cdef",
      inspect / "deadbeef",
      tmp / "upload-qxl-knp-0088",
      tmp / "upload-ab-cd-12345",
  };
  for (const auto& dir : left) unpacked(dir);
  // An old folder whose plug-in lost its folder: it goes back in place.
  unpacked(staging / "lamp-kit-00ff00ff.old");
  write_text(staging / "lamp-kit-00ff00ff.old" / "version.txt", "old");

  // Not of these features, or not a folder: kept as they are.
  const fs::path outside = home() / "outside";
  unpacked(outside);
  const std::vector<fs::path> kept_folders = {
      staging / "keep",
      staging / "Acme-0123abcd",       // a slug is in lower case
      staging / "acme-tool-0123abcg",  // not eight hexadecimal digits
      staging / "acme-tool-0123abc",
      inspect / "0123abcd9",
      tmp / "upload-QXL-KNP-0088",  // the import names its folder in lower case
      tmp / "upload-notansku",
      tmp / "other",
      plugin_root_dir() / "downloads",
  };
  for (const auto& dir : kept_folders) unpacked(dir);
  write_text(staging / "acme-tool-aaaaaaaa", "a file of a staging folder's name");
  // Installation notes: one whose writing was killed, one whose folder never
  // came in; a file of another name stays.
  write_text(staging / "acme-tool-0123abcd.record.tmp", "{\"device\":");
  write_text(staging / "acme-tool-89abcdef.record", "{}");
  write_text(staging / "keep.record", "{}");
  fs::create_directory_symlink(outside, staging / "acme-tool-bbbbbbbb");
  fs::create_directory_symlink(outside, tmp / "upload-qxl-knp-0099");
  fs::create_directory_symlink(outside, inspect / "cccccccc");
  // A leftover holding a link: the walk stops there and follows nothing.
  unpacked(staging / "acme-tool-dddddddd");
  fs::create_directory_symlink(outside, staging / "acme-tool-dddddddd" / "zz-link");

  remove_abandoned_plugin_work();
  remove_abandoned_upload_folders(true);

  for (const auto& dir : left) EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
  for (const auto& dir : kept_folders) EXPECT_TRUE(fs::exists(dir / "maps" / "wood.png")) << dir;
  EXPECT_EQ(read_text(installed_plugin_dir("acme-tool") / "version.txt"), "old");
  EXPECT_FALSE(fs::exists(staging / "acme-tool-0123abcd.old"));
  EXPECT_FALSE(fs::exists(staging / "lamp-kit-00ff00ff.old"));
  EXPECT_EQ(read_text(installed_plugin_dir("desk-set") / "version.txt"), "current");
  EXPECT_FALSE(fs::exists(staging / "desk-set-4567abcd.record"));
  EXPECT_EQ(read_text(installed_plugin_dir("lamp-kit") / "version.txt"), "old");
  EXPECT_TRUE(fs::is_regular_file(staging / "acme-tool-aaaaaaaa"));
  EXPECT_FALSE(fs::exists(staging / "acme-tool-0123abcd.record.tmp"));
  EXPECT_FALSE(fs::exists(staging / "acme-tool-89abcdef.record"));
  EXPECT_TRUE(fs::is_regular_file(staging / "keep.record"));
  for (const auto& link : {staging / "acme-tool-bbbbbbbb", tmp / "upload-qxl-knp-0099", inspect / "cccccccc",
                           staging / "acme-tool-dddddddd" / "zz-link"})
    EXPECT_TRUE(fs::is_symlink(link)) << link;
  EXPECT_TRUE(fs::exists(outside / "maps" / "wood.png"));

  const std::string log = today_log();
  for (const auto& dir : left)
    EXPECT_NE(log.find("[INFO] yarım kalmış çalışma klasörü silindi: " + dir.string() + "\n"), std::string::npos) << dir;
  EXPECT_NE(log.find("[INFO] yarım kalmış kurulumdan eski eklenti klasörü geri taşındı: " +
                     (staging / "lamp-kit-00ff00ff.old").string() + " → " + installed_plugin_dir("lamp-kit").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] yarım kalmış kurulum geri alındı: acme-tool; eski eklenti klasörü geri taşındı: " +
                     (staging / "acme-tool-0123abcd.old").string() + " → " + installed_plugin_dir("acme-tool").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[ERROR] yarım kalmış çalışma klasörü silinemedi (" + (staging / "acme-tool-dddddddd").string() +
                     "): acme-tool-dddddddd/zz-link ne dosya ne klasör"),
            std::string::npos)
      << log;

  // Nothing more is removed at the start after that.
  remove_abandoned_plugin_work();
  remove_abandoned_upload_folders(true);
  const std::string later = today_log().substr(log.size());
  EXPECT_EQ(later.find("silindi"), std::string::npos) << later;
  EXPECT_EQ(later.find("geri taşındı"), std::string::npos) << later;
}
