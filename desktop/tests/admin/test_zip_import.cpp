// The product package import: the model listing, the import run through the
// dispatcher against the stand-in (uploads, product row, health history,
// SketchUp model, progress events, the working folder), the publish-field
// rule and the administrators' collection list.
#include "admin/zip_import.hpp"
#include "admin/zip_listing.hpp"
#include "core/run_owner.hpp"
#include "exports/image.hpp"
#include "platform/single_instance.hpp"
#include "netproxy/proxy.hpp"
#include "support/admin_harness.hpp"
#include "support/through_proxy.hpp"
#include "support/zip_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <random>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using testing::ZipItem;

// A picture that PNG stores poorly and lossy WebP well: converted on import.
std::string noisy_png() {
  Image image{64, 64, 3, std::vector<std::uint8_t>(64 * 64 * 3)};
  std::mt19937 random(7);
  for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
  return *encode_png(image);
}

std::string small_webp(std::uint8_t shade) {
  Image image{16, 16, 3, std::vector<std::uint8_t>(16 * 16 * 3, shade)};
  return *encode_webp(image);
}

constexpr const char* kSku = "QXL-KNP-0088";
constexpr const char* kKey = "qxl-knp-0088";

class ZipImport : public testing::AdminBackend {
 protected:
  fs::path zip(const std::string& name, const std::vector<ZipItem>& items) {
    const fs::path path = home() / name;
    testing::write_zip(path, items);
    return path;
  }

  // Two models, a PNG and a WebP picture, two textures and a SketchUp model.
  fs::path full_package() {
    return zip("full.zip", {{"Sofa_Corona.max", std::string(1'572'864, 'c')},
                            {"Sofa_VRay.max", std::string(99'000, 'v')},
                            {"a.png", noisy_png()},
                            {"b.webp", small_webp(90)},
                            {"textures/wood.jpg", "wood"},
                            {"textures/sub/fabric.png", "fabric"},
                            {"Sofa.skp", "skp-bytes"}});
  }

  static OJson form(const OJson& models, const OJson& extra = OJson::object()) {
    OJson f{{"sku", kSku},         {"name", "Koltuk"},     {"collection", "Ada"},     {"category", "Oturma"},
            {"w_cm", 90},          {"d_cm", 80.5},         {"h_cm", 75},              {"materials", {"oak"}},
            {"colors", {"brown"}}, {"tags", {"yeni"}},     {"version", "1.0"},        {"poly_count", 1200},
            {"models", models}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
  }

  testing::CmdReply upload(const fs::path& package, const OJson& f, const std::string& brand = "acme") {
    return call("admin_upload_zip", OJson{{"brand", brand}, {"zipPath", package.string()}, {"form", f}});
  }

  OJson product_row(const std::string& sku = kSku) {
    OJson rows = select("products", OJson{{"sku", sku}});
    return rows.empty() ? OJson() : rows[0];
  }
  bool stored(const std::string& bucket, const std::string& key) { return fs::exists(lb_dir_ / "storage" / bucket / key); }
  int storage_requests() {
    int n = 0;
    for (const auto& [key, count] : server().request_counts())
      if (key.find("/storage/v1/") != std::string::npos || key.find("create-upload") != std::string::npos) n += count;
    return n;
  }
  fs::path work_dir() { return data_root() / "tmp" / (std::string("upload-") + kKey); }
};

TEST_F(ZipImport, APackageIsStoredWrittenAndReportedWithItsEventsInOrder) {
  auto r = upload(full_package(), form({{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(testing::keys_of(r.value), (std::vector<std::string>{"sku", "model_path", "renderers", "sketchup", "thumbnail_path",
                                                        "images", "texture_count", "uploaded_bytes",
                                                        "converted_images", "draft", "missing", "updated",
                                                        "restored", "health_status", "health_score", "health_finding"}));
  EXPECT_EQ(r.value["sku"], kSku);
  EXPECT_EQ(r.value["model_path"], "acme/qxl-knp-0088_corona.max");
  EXPECT_EQ(r.value["renderers"], OJson({"corona", "vray"}));
  EXPECT_EQ(r.value["sketchup"], true);
  // a.png is the first picture and so the thumbnail too: converted for both.
  EXPECT_EQ(r.value["thumbnail_path"], "acme/qxl-knp-0088.webp");
  EXPECT_EQ(r.value["images"], OJson({"acme/qxl-knp-0088/01.webp", "acme/qxl-knp-0088/02.webp"}));
  EXPECT_EQ(r.value["texture_count"], 2);
  EXPECT_EQ(r.value["converted_images"], 2);
  EXPECT_EQ(r.value["draft"], false);
  EXPECT_EQ(r.value["missing"], OJson::array());
  EXPECT_EQ(r.value["updated"], false);
  EXPECT_EQ(r.value["restored"], false);
  EXPECT_EQ(r.value["health_status"], "healthy");
  EXPECT_EQ(r.value["health_score"], 100);
  EXPECT_EQ(r.value["health_finding"], "");
  std::uint64_t expected_bytes = 1'572'864 + 99'000 + 4 + 6 + 9;
  for (const char* key : {"qxl-knp-0088.webp", "qxl-knp-0088/01.webp", "qxl-knp-0088/02.webp"})
    expected_bytes += fs::file_size(lb_dir_ / "storage" / (std::string_view(key).find('/') == std::string_view::npos ? "thumbs" : "images") / "acme" / key);
  EXPECT_EQ(r.value["uploaded_bytes"], expected_bytes);

  const OJson row = product_row();
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["brand_id"], brand_id());
  EXPECT_EQ(row["models"], OJson::parse(R"({"corona":{"path":"acme/qxl-knp-0088_corona.max","size_mb":1.5},)"
                                        R"("vray":{"path":"acme/qxl-knp-0088_vray.max","size_mb":0.1}})"));
  EXPECT_EQ(row["model_path"], "acme/qxl-knp-0088_corona.max");
  EXPECT_EQ(row["model_size_mb"], 1.5);
  EXPECT_EQ(row["texture_path"], "acme/qxl-knp-0088/");
  EXPECT_EQ(row["images"], r.value["images"]);
  EXPECT_EQ(row["thumbnail_path"], "acme/qxl-knp-0088.webp");
  EXPECT_EQ(row["health_status"], "healthy");
  EXPECT_EQ(row["health_score"], 100);
  EXPECT_EQ(row["is_draft"], false);
  EXPECT_EQ(row["is_active"], true);
  EXPECT_EQ(row["materials"], OJson({"Meşe"}));
  EXPECT_EQ(row["version"], "1.0");
  ASSERT_TRUE(row["host_models"].contains("sketchup")) << row.dump();
  const std::string skp = row["host_models"]["sketchup"]["path"];
  EXPECT_TRUE(skp.starts_with("acme/qxl-knp-0088_sketchup_") && skp.ends_with(".skp")) << skp;
  EXPECT_EQ(row["host_models"]["sketchup"]["version"], skp.substr(27, skp.size() - 27 - 4));

  const OJson checks = select("product_health_checks", OJson{{"product_id", row["id"]}});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["validator_version"], "static-1");
  EXPECT_EQ(checks[0]["status"], "healthy");
  EXPECT_EQ(checks[0]["model_version"], "1.0");
  EXPECT_EQ(checks[0]["created_by"], admin().id);
  EXPECT_EQ(checks[0]["checks"], OJson::array());

  for (auto [bucket, key] : std::vector<std::pair<std::string, std::string>>{
           {"models", "acme/qxl-knp-0088_corona.max"}, {"models", "acme/qxl-knp-0088_vray.max"}, {"models", skp},
           {"thumbs", "acme/qxl-knp-0088.webp"},       {"images", "acme/qxl-knp-0088/02.webp"},
           {"textures", "acme/qxl-knp-0088/wood.jpg"}, {"textures", "acme/qxl-knp-0088/sub/fabric.png"}})
    EXPECT_TRUE(stored(bucket, key)) << bucket << "/" << key;

  std::vector<std::string> events;
  for (const auto& p : handle().events("admin-upload-progress")) events.push_back(p);
  const std::vector<std::string> expected = {
      R"({"done":0,"phase":"extract","total":0})",
      R"({"done":0,"phase":"convert","total":1})",
      R"({"bucket":"models","done":0,"file":"acme/qxl-knp-0088_corona.max","phase":"upload","total":8})",
      R"({"bucket":"models","done":1,"file":"acme/qxl-knp-0088_vray.max","phase":"upload","total":8})",
      R"({"bucket":"thumbs","done":2,"file":"acme/qxl-knp-0088.webp","phase":"upload","total":8})",
      R"({"bucket":"images","done":3,"file":"acme/qxl-knp-0088/01.webp","phase":"upload","total":8})",
      R"({"bucket":"images","done":4,"file":"acme/qxl-knp-0088/02.webp","phase":"upload","total":8})",
      R"({"bucket":"textures","done":5,"file":"acme/qxl-knp-0088/wood.jpg","phase":"upload","total":8})",
      R"({"bucket":"textures","done":6,"file":"acme/qxl-knp-0088/sub/fabric.png","phase":"upload","total":8})",
      R"({"done":7,"phase":"catalog","total":8})",
      R"({"bucket":"models","done":7,"file":"SketchUp modeli","phase":"upload","total":8})",
      R"({"done":8,"phase":"done","total":8})"};
  // The SketchUp model is the eighth file sent: no count passes its total.
  EXPECT_EQ(events, expected);
  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_NE(log_text().find("admin yükleme: QXL-KNP-0088 · 7 dosya · 1.6 MB"), std::string::npos);
}

// A package whose static checks block it is stored as the import stores any
// package, and its reply says so, naming the first blocking finding.
// A handle that holds the import at its first upload, until released.
class PausingHandle : public testing::RecordingHandle {
 public:
  bool deliver_event(std::string_view name, const std::string& payload) override {
    RecordingHandle::deliver_event(name, payload);
    if (name != "admin-upload-progress" || payload.find(R"("phase":"upload")") == std::string::npos) return true;
    std::unique_lock lock(mutex_);
    if (paused_) return true;
    paused_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return true;
  }
  bool wait_until_paused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return paused_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false, released_ = false;
};

int lock_refused(int, int) {
  errno = ENOLCK;
  return -1;
}

// A copy started while an import runs in another, its data-folder lock
// failing, deleted the import's working folder: the upload failed ("Dosya
// veya klasör bulunamadı") after sending some files. The folder names the
// run importing there, and a start leaves it while that run goes on.
// The network passes the product's write and its health row to the server,
// which stores them, and resets the connection before the answer: the
// import sends the product again (by its SKU), finds the row in the
// product's history, and reports the product done, once. Lost twice, the product's outcome is said
// to be not known; the next run stores it once.
TEST_F(ZipImport, AWriteWhoseAnswerWasLostIsSentAgainAndStoredOnce) {
  testing::ThroughProxy net;
  const OJson models{{"Sofa_Corona.max", "corona"}};
  auto package = [&] { return zip("lost.zip", {{"Sofa_Corona.max", "model"}, {"a.png", noisy_png()}}); };
  auto health_rows = [&] { return select("product_health_checks", OJson{{"product_id", product_row()["id"]}}).size(); };
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/products", "POST", 1});
  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/product_health_checks", "POST", 1});
  auto r = upload(package(), form(models));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["draft"], false);
  EXPECT_EQ(select("products", OJson{{"sku", kSku}}).size(), 1u);
  EXPECT_EQ(health_rows(), 1u);
  EXPECT_EQ(net.proxy.forwarded()["POST /rest/v1/products"], 2);
  // The health row is found in the history, not sent again.
  EXPECT_EQ(net.proxy.forwarded()["POST /rest/v1/product_health_checks"], 1);

  net.proxy.add_fault({netproxy::FaultKind::reset_after, "/rest/v1/products", "POST", 2});
  auto lost = upload(package(), form(models));
  ASSERT_FALSE(lost.ok);
  EXPECT_NE(lost.text.find("sonucu bilinmiyor"), std::string::npos) << lost.text;
  net.proxy.clear_faults();
  auto again = upload(package(), form(models));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(select("products", OJson{{"sku", kSku}}).size(), 1u);
  EXPECT_EQ(health_rows(), 2u);  // one per run that reached it
}

TEST_F(ZipImport, AStartBesideARunningImportLeavesItsWorkingFolder) {
  auto pausing = std::make_shared<PausingHandle>();
  handle_ = pausing;
  const fs::path package = full_package();
  auto running = std::async(std::launch::async, [&] {
    return upload(package, form({{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}}));
  });
  struct Release {
    PausingHandle& handle;
    ~Release() { handle.release(); }
  } release{*pausing};
  ASSERT_TRUE(pausing->wait_until_paused());
  EXPECT_EQ(testing::read_text(work_dir() / kWorkFolderOwnerMark), run_owner_text(this_run()) + "\n");
  {
    auto lock = DataFolderLock::take(data_root(), lock_refused);
    start_on_data_folder(*lock);
  }
  EXPECT_TRUE(fs::exists(work_dir() / "Sofa_Corona.max"));
  pausing->release();
  auto r = running.get();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(work_dir()));
}

// The same one step on: an import of an SKU that another running copy is
// importing at this moment emptied that copy's working folder. It is refused
// before anything is sent; once that copy has ended, its folder is a
// leftover that the import replaces.
TEST_F(ZipImport, AnImportOfAnSkuThatAnotherRunningCopyImportsIsRefused) {
  testing::OtherProcess other;
  const auto other_run = running_process(other.pid());
  ASSERT_TRUE(other_run);
  testing::write_text(work_dir() / kWorkFolderOwnerMark, run_owner_text(*other_run) + "\n");
  testing::write_text(work_dir() / "Sofa_Corona.max", "theirs");
  const OJson f = form({{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}});
  auto refused = upload(full_package(), f);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "QXL-KNP-0088 başka bir açık kopyada şu anda yükleniyor; o yükleme bitince yeniden deneyin");
  EXPECT_EQ(testing::read_text(work_dir() / "Sofa_Corona.max"), "theirs");
  EXPECT_EQ(storage_requests(), 0);

  other.end();
  auto taken = upload(full_package(), f);
  ASSERT_TRUE(taken.ok) << taken.text;
  EXPECT_FALSE(fs::exists(work_dir()));
}

// A second import of an SKU that this copy is importing (a second page in
// browser mode, a reload of the window) emptied the first one's working
// folder, and the first failed with a raw file error. It is refused in
// words while the first runs, and the first goes on to its end.
TEST_F(ZipImport, ASecondImportOfAnSkuThisCopyIsImportingIsRefusedInWords) {
  auto pausing = std::make_shared<PausingHandle>();
  handle_ = pausing;
  const OJson f = form({{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}});
  auto first = std::async(std::launch::async, [&] { return upload(full_package(), f); });
  struct Release {
    PausingHandle& handle;
    ~Release() { handle.release(); }
  } release{*pausing};
  ASSERT_TRUE(pausing->wait_until_paused());
  auto second = upload(zip("again.zip", {{"Sofa_Corona.max", "m"}, {"a.png", noisy_png()}}),
                       form({{"Sofa_Corona.max", "corona"}}));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, "QXL-KNP-0088 zaten yükleniyor; o yükleme bitince yeniden deneyin");
  EXPECT_TRUE(fs::exists(work_dir() / "Sofa_Corona.max"));
  pausing->release();
  auto r = first.get();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(work_dir()));
  // Once it has ended, the SKU can be imported again.
  auto after = upload(full_package(), f);
  EXPECT_TRUE(after.ok) << after.text;
}

// Two copies starting one SKU at the same moment both found no import there
// and both went on, the later emptying the earlier's fresh folder. The look
// at the folder's owner and its emptying take one turn on `tmp`: another
// copy (here a stand-in that claims the folder for a running process the way
// a copy does, in its own turn) can claim it neither in between nor after.
TEST_F(ZipImport, TwoCopiesStartingOneSkuAtOnceCannotShareItsWorkingFolder) {
  testing::OtherProcess other;
  const auto other_run = running_process(other.pid());
  ASSERT_TRUE(other_run);
  const fs::path tmp = data_root() / "tmp";
  // The other copy's claim: in its turn, the folder is taken unless a
  // running import owns it. Answers whether it took the folder, or nothing
  // when its turn was held elsewhere at that moment.
  auto other_claims = [&]() -> std::optional<bool> {
    fs::create_directories(tmp);
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close{fd};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    std::string text;
    if (fs::exists(work_dir() / kWorkFolderOwnerMark)) text = testing::read_text(work_dir() / kWorkFolderOwnerMark);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (auto owner = parse_run_owner(text); owner && run_state(*owner) == RunState::running) return false;
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    testing::write_text(work_dir() / kWorkFolderOwnerMark, run_owner_text(*other_run) + "\n");
    testing::write_text(work_dir() / "Sofa_Corona.max", "theirs");
    return true;
  };
  std::optional<bool> in_between;
  auto mine = ZipUploadWorkFolder::claim(kSku, [&] { in_between = other_claims(); });
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(in_between, std::nullopt) << "the other copy took its turn while this one decided";
  EXPECT_EQ(testing::read_text(work_dir() / kWorkFolderOwnerMark), run_owner_text(this_run()) + "\n");
  EXPECT_EQ(other_claims(), false) << "the other copy took a folder in use";
  EXPECT_FALSE(fs::exists(work_dir() / "Sofa_Corona.max"));
}

TEST_F(ZipImport, ABlockedPackageIsStoredAndItsReplyNamesTheVerdict) {
  auto r = upload(zip("blocked.zip", {{"Sofa_Corona.max", ""}, {"a.png", "not a picture"}, {"textures/wood.jpg", "w"}}),
                  form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["health_status"], "blocked");
  EXPECT_EQ(r.value["health_score"], 0);
  EXPECT_EQ(r.value["health_finding"], ".max dosyası boş veya eksik");
  const OJson row = product_row();
  EXPECT_EQ(row["health_status"], "blocked");
  EXPECT_EQ(row["health_score"], 0);

  // Warnings only: the first warning is the finding.
  auto warned = upload(zip("warned.zip", {{"Sofa_Corona.max", "m"}, {"a.png", noisy_png()}}),
                       form({{"Sofa_Corona.max", "corona"}}, {{"poly_count", nullptr}}));
  ASSERT_TRUE(warned.ok) << warned.text;
  EXPECT_EQ(warned.value["health_status"], "warning");
  EXPECT_EQ(warned.value["health_finding"],
            "ZIP içinde doku klasörü yok; gömülü materyaller MaxScript kontrolünde doğrulanmalı");
}

TEST_F(ZipImport, AFailedRunRemovesItsWorkingFolderAndLogsTheError) {
  auto r = upload(zip("bare.zip", {{"Sofa_Corona.max", "m"}, {"readme.txt", "x"}}), form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text, "ZIP içinde en az bir ürün görseli olmalı (webp/jpg/png)");
  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_NE(log_text().find("[ERROR] admin yükleme hatası (QXL-KNP-0088): ZIP içinde en az bir ürün görseli olmalı"),
            std::string::npos);
  EXPECT_EQ(storage_requests(), 0);

  // The checks before the folder: the form and the ZIP path.
  EXPECT_EQ(upload(home() / "missing.zip", form({})).text, "ZIP dosyası bulunamadı");
  EXPECT_EQ(upload(home() / "missing.zip", form({}, {{"w_cm", 0}})).text, "genişlik sıfırdan büyük olmalı");
  EXPECT_EQ(upload(home() / "missing.zip", form({}), "other").text, "marka bulunamadı");
}

TEST_F(ZipImport, ArchiveBombsAreRefusedAndLeaveNothingBehind) {
  for (const auto& bomb : testing::archive_bombs()) {
    SCOPED_TRACE(bomb.what);
    const fs::path package = home() / "bomb.zip";
    bomb.write(package);
    auto r = upload(package, form({{"Sofa_Corona.max", "corona"}}));
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.text.find(bomb.refusal), std::string::npos) << r.text;
    EXPECT_FALSE(fs::exists(work_dir()));
    // Nothing but the lock file of the folder's turn stays there.
    for (const auto& e : fs::directory_iterator(data_root() / "tmp")) EXPECT_EQ(e.path().filename(), ".turn.lock");
    EXPECT_EQ(storage_requests(), 0);
    EXPECT_FALSE(product_row().is_object());
  }
}

TEST_F(ZipImport, OnlyPicturesByContentAreSentAsPictures) {
  // A link entry named like a picture, text saved as a picture, and a
  // picture cut off after its header.
  Image noise{64, 64, 3, std::vector<std::uint8_t>(64 * 64 * 3)};
  std::mt19937 random(11);
  for (auto& p : noise.pixels) p = static_cast<std::uint8_t>(random());
  const std::string whole = *encode_webp(noise);
  ASSERT_TRUE(read_image_info(whole.substr(0, whole.size() / 2)));
  auto r = upload(zip("pictures.zip", {{"Sofa_Corona.max", "m"},
                                       {"01.webp", small_webp(90)},
                                       {"02.png", "/etc/passwd", false, true, false, true},
                                       {"03.png", "not a picture"},
                                       {"04.webp", whole.substr(0, whole.size() / 2)}}),
                  form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["images"], OJson({"acme/qxl-knp-0088/01.webp"}));
  EXPECT_EQ(r.value["thumbnail_path"], "acme/qxl-knp-0088.webp");
  EXPECT_TRUE(stored("images", "acme/qxl-knp-0088/01.webp"));
  EXPECT_FALSE(stored("images", "acme/qxl-knp-0088/02.png"));
  EXPECT_FALSE(stored("images", "acme/qxl-knp-0088/03.png"));
  EXPECT_FALSE(stored("images", "acme/qxl-knp-0088/03.webp"));
  // The checks name each file that is no whole picture once, by its entry
  // in the package (not by the object it was planned as), so the product is
  // blocked.
  const OJson row = product_row();
  EXPECT_EQ(row["health_status"], "blocked");
  EXPECT_EQ(row["images"], r.value["images"]);
  const OJson history = select("product_health_checks", OJson{{"product_id", row["id"]}});
  ASSERT_EQ(history.size(), 1u);
  std::vector<std::string> unreadable;
  for (const auto& check : history[0]["checks"])
    if (check["code"] == "image_invalid") unreadable.push_back(check["message"]);
  EXPECT_EQ(unreadable, (std::vector<std::string>{"Görsel okunamadı: 03.png", "Görsel okunamadı: 04.webp"}))
      << history[0]["checks"].dump();
}

TEST_F(ZipImport, AVrayOnlyReimportKeepsTheCoronaModelAndRenewsTheVersion) {
  const fs::path first = zip("first.zip", {{"Sofa_Corona.max", "corona-1"}, {"a.webp", small_webp(10)},
                                           {"maps/wood.jpg", "wood"}});
  ASSERT_TRUE(upload(first, form({{"Sofa_Corona.max", "corona"}})).ok);
  EXPECT_EQ(product_row()["version"], "1.0");

  const fs::path second = zip("second.zip", {{"models/Sofa_VRay.max", "vray-2"}, {"a.webp", small_webp(20)}});
  auto r = upload(second, form({{"models/Sofa_VRay.max", "vray"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["updated"], true);  // the reply says the product was there
  EXPECT_EQ(r.value["renderers"], OJson({"vray"}));
  EXPECT_EQ(r.value["model_path"], "acme/qxl-knp-0088_vray.max");
  const OJson row = product_row();
  EXPECT_EQ(row["models"]["corona"]["path"], "acme/qxl-knp-0088_corona.max");
  EXPECT_EQ(row["models"]["vray"]["path"], "acme/qxl-knp-0088_vray.max");
  EXPECT_EQ(row["model_path"], "acme/qxl-knp-0088_corona.max");
  // The same form version over a replaced model would keep designers' caches
  // on the old file: the version is renewed with the run's millisecond stamp.
  const std::string version = row["version"];
  EXPECT_TRUE(version.ends_with(".0") && version.size() == 15) << version;
  // A package without textures keeps the stored texture folder.
  EXPECT_EQ(row["texture_path"], "acme/qxl-knp-0088/");
  const OJson checks = select("product_health_checks", OJson{{"product_id", row["id"]}});
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_TRUE(checks[0]["model_version"] == version || checks[1]["model_version"] == version) << checks.dump();

  // A form version that differs from the stored one is written as given.
  ASSERT_TRUE(upload(second, form({{"models/Sofa_VRay.max", "vray"}}, {{"version", "2.5"}})).ok);
  EXPECT_EQ(product_row()["version"], "2.5");
}

TEST_F(ZipImport, DraftFormsLeaveStoredFieldsAndMarkNewProductsAsDrafts) {
  const fs::path package = zip("p.zip", {{"Sofa_Corona.max", "m"}, {"a.webp", small_webp(30)}});
  const OJson models{{"Sofa_Corona.max", "corona"}};

  // A new product from a draft form without a category.
  OJson draft = form(models, {{"draft_ok", true}});
  draft.erase("category");
  auto r = upload(package, draft);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["draft"], true);
  EXPECT_EQ(r.value["missing"], OJson({"kategori"}));
  OJson row = product_row();
  EXPECT_TRUE(row["category"].is_null());
  EXPECT_EQ(row["is_draft"], true);
  EXPECT_EQ(row["is_active"], false);

  // A complete form publishes it; a draft form with only the SKU then keeps
  // every stored field.
  ASSERT_TRUE(upload(package, form(models, {{"collection", "Mira"}})).ok);
  auto kept = upload(package, OJson{{"sku", kSku}, {"models", models}, {"draft_ok", true}});
  ASSERT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(kept.value["draft"], false);
  row = product_row();
  EXPECT_EQ(row["name"], "Koltuk");
  EXPECT_EQ(row["category"], "Oturma");
  EXPECT_EQ(row["collection"], "Mira");
  EXPECT_EQ(row["w_cm"], 90.0);
  EXPECT_EQ(row["tags"], OJson({"yeni"}));
  EXPECT_EQ(row["poly_count"], 1200);
  EXPECT_EQ(row["is_active"], true);
  EXPECT_EQ(kept.value["restored"], false);

  // Removed by the administrator (archived), then imported again: the
  // product is brought back to the designers, and the reply says so.
  auto removed = call("admin_set_product_active", OJson{{"brand", "acme"}, {"productId", row["id"]}, {"active", false}});
  ASSERT_TRUE(removed.ok) << removed.text;
  ASSERT_EQ(product_row()["is_active"], false);
  auto back = upload(package, OJson{{"sku", kSku}, {"models", models}, {"draft_ok", true}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(back.value["updated"], true);
  EXPECT_EQ(back.value["restored"], true);
  EXPECT_EQ(back.value["draft"], false);
  EXPECT_EQ(product_row()["is_active"], true);
}

// The health check judges the polygon count the product holds once the
// import has written it: a draft form (a manifest line) that leaves it out
// over a stored product keeps the stored count, so nothing is "not given";
// a new product, or a stored one without a count, still lacks one. The
// bulk window said "sağlık: uyarı — Poligon bilgisi girilmedi" of such a
// product and stored its health as a warning.
TEST_F(ZipImport, TheHealthCheckJudgesThePolygonCountTheProductKeeps) {
  const fs::path package =
      zip("p.zip", {{"Sofa_Corona.max", "m"}, {"a.webp", small_webp(30)}, {"dokular/ahşap.jpg", "wood"}});
  const OJson models{{"Sofa_Corona.max", "corona"}};
  const OJson only_sku{{"sku", kSku}, {"models", models}, {"draft_ok", true}};
  struct Step {
    const char* label;
    OJson form;
    const char* status;
    const char* finding;
  };
  const Step steps[] = {
      {"a new product without a count", form(models, {{"draft_ok", true}, {"poly_count", nullptr}}), "warning",
       "Poligon bilgisi girilmedi"},
      {"a stored product without a count", only_sku, "warning", "Poligon bilgisi girilmedi"},
      {"a count given", form(models), "healthy", ""},
      {"the stored count kept", only_sku, "healthy", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    auto r = upload(package, s.form);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["health_status"], s.status);
    EXPECT_EQ(r.value["health_finding"], s.finding);
    const OJson row = product_row();
    EXPECT_EQ(row["health_status"], s.status);
    const OJson checks = select("product_health_checks", OJson{{"product_id", row["id"]}});
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.back()["status"], s.status);
    EXPECT_EQ(checks.back()["checks"].dump().find("polygon_unknown") != std::string::npos, *s.finding != '\0');
  }
  EXPECT_EQ(product_row()["poly_count"], 1200);
}

TEST_F(ZipImport, AnSkuOfAnotherBrandIsRefusedBeforeAnyFileIsSent) {
  const std::string other = add_brand("beta");
  seed("products", OJson::array({OJson{{"brand_id", other}, {"sku", kSku}, {"name", "Başka"}}}));
  const int before = storage_requests();
  auto r = upload(full_package(), form({{"Sofa_Corona.max", "corona"}, {"Sofa_VRay.max", "vray"}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text, "QXL-KNP-0088 SKU'su başka bir markada kayıtlı");
  EXPECT_EQ(storage_requests(), before);
  EXPECT_FALSE(stored("models", "acme/qxl-knp-0088_corona.max"));
  EXPECT_EQ(product_row()["brand_id"], other);
}

TEST_F(ZipImport, WithoutMultipartTheSizeLimitIsCheckedBeforeAnythingIsSent) {
  const fs::path package =
      zip("big.zip", {{"Sofa_Corona.max", std::string(52'428'801, '\0')}, {"a.webp", small_webp(40)}});
  fault({{"path", "/functions/v1/create-upload"}, {"status", 409}, {"count", 1}});
  const int before = storage_requests();
  auto r = upload(package, form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text,
            "Yükleme sınırı 50 MB — bu dosyalar aşıyor: acme/qxl-knp-0088_corona.max (50.0 MB). Modeli sadeleştirin ya da "
            "Supabase Dashboard → Storage → Settings üzerinden sınırı yükseltin.");
  EXPECT_EQ(storage_requests(), before + 1);  // the probe alone

  // A small package under the same answer goes the direct way.
  fault({{"path", "/functions/v1/create-upload"}, {"status", 409}, {"count", 1}});
  auto direct = upload(zip("small.zip", {{"Sofa_Corona.max", "m"}, {"a.webp", small_webp(40)}}),
                       form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_TRUE(direct.ok) << direct.text;
  EXPECT_EQ(requests("POST /storage/v1/object/models/acme/qxl-knp-0088_corona.max"), 1);
}

TEST_F(ZipImport, AHundredMegabyteModelGoesThroughMultipart) {
  const std::uint64_t size = 100ull * 1024 * 1024;
  // Stored, as scene files hardly pack: a thousandfold packed entry this
  // large is refused as an archive bomb.
  auto r = upload(zip("large.zip", {{"Sofa_Corona.max", std::string(size, 'x'), false, false}, {"a.webp", small_webp(50)}}),
                  form({{"Sofa_Corona.max", "corona"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(fs::file_size(lb_dir_ / "storage/models/acme/qxl-knp-0088_corona.max"), size);
  EXPECT_EQ(requests("POST /storage/v1/object/models/acme/qxl-knp-0088_corona.max"), 0);
  int parts = 0;
  for (const auto& [key, count] : server().request_counts())
    if (key.starts_with("PUT /storage/v1/upload/part/")) parts += count;
  EXPECT_EQ(parts, 20);
  EXPECT_EQ(product_row()["models"]["corona"]["size_mb"], 100.0);
}

TEST_F(ZipImport, TheListingShowsTheModelsTheExtractionWrites) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    const char* expected;  // JSON, or the failure text's beginning after "!"
  };
  const std::vector<Case> cases = {
      {"renderers from the last name only",
       {{"Sofa_Corona.max", "12345"}, {"Sofa_V-Ray.MAX", "1"}, {"corona/sofa.max", ""}, {"Sofa_Corona_VRay.max", ""},
        {"sofa.max.bak", ""}, {"textures/", ""}},
       R"([{"file":"Sofa_Corona.max","size":5,"suggested":"corona"},{"file":"Sofa_V-Ray.MAX","size":1,"suggested":"vray"},)"
       R"({"file":"corona/sofa.max","size":0,"suggested":null},{"file":"Sofa_Corona_VRay.max","size":0,"suggested":null}])"},
      {"unsafe, hidden and companion names",
       {{"models\\sofa.max", ""}, {"__MACOSX/._Sofa_Corona.max", ""}, {"._Sofa.max", ""}, {"models/.hidden.max", ""},
        {"../up.max", ""}, {"/rooted.max", ""}, {"a/../b.max", ""}},
       R"([{"file":"models/sofa.max","size":0,"suggested":null},{"file":"b.max","size":0,"suggested":null}])"},
      {"no model", {{"a.webp", "x"}}, "[]"},
      {"an encrypted entry fails the whole listing",
       {{"Sofa.max", "m"}, {"textures/wood.jpg", "w", false, true, true}},
       "!ZIP okunamadı (bozuk olabilir): parola korumalı (şifreli) dosyalar açılamıyor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call("admin_zip_max_files", OJson{{"zipPath", zip("list.zip", c.items).string()}});
    const std::string_view expected = c.expected;
    if (expected.starts_with('!')) {
      ASSERT_FALSE(r.ok) << r.text;
      EXPECT_EQ(r.text, expected.substr(1));
    } else {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(r.text, expected);
    }
  }
  testing::write_text(home() / "text.zip", "not a zip");
  auto text = call("admin_zip_max_files", OJson{{"zipPath", (home() / "text.zip").string()}});
  // One Turkish sentence, which the screen shows as it is.
  EXPECT_EQ(text.text, "ZIP okunamadı (bozuk olabilir): dosya bir ZIP arşivi değil");
  EXPECT_EQ(call("admin_zip_max_files", OJson{{"zipPath", (home() / "none.zip").string()}}).text,
            "ZIP açılamadı: dosya bulunamadı");

  // A listed path is the key the import takes for that model.
  const fs::path package = zip("keys.zip", {{"models\\a/../Sofa_Corona.max", "m"}, {"a.webp", small_webp(60)}});
  auto listed = call("admin_zip_max_files", OJson{{"zipPath", package.string()}});
  ASSERT_TRUE(listed.ok);
  auto imported = upload(package, form({{listed.value[0]["file"].get<std::string>(), "corona"}}));
  EXPECT_TRUE(imported.ok) << imported.text;

  sign_in_as(designer());
  EXPECT_EQ(call("admin_zip_max_files", OJson{{"zipPath", package.string()}}).text, "bu işlem için yönetici yetkisi gerekir");
}

TEST_F(ZipImport, CollectionsAreListedInOrderAndKeptLocally) {
  seed("collections", OJson::array({OJson{{"brand_id", brand_id()}, {"name", "Mira"}, {"sort_order", 2}},
                                    OJson{{"brand_id", brand_id()}, {"name", "Ada"}, {"sort_order", 0}},
                                    OJson{{"brand_id", add_brand("beta")}, {"name", "Başka"}, {"sort_order", 1}}}));
  auto r = call("admin_list_collections", OJson{{"brand", "acme"}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["name"], "Ada");
  EXPECT_EQ(r.value[1]["name"], "Mira");
  EXPECT_EQ(testing::keys_of(r.value[0]), (std::vector<std::string>{"id", "brand_id", "name", "hero_image_path", "sort_order"}));
  EXPECT_EQ(testing::read_text(catalog_dir() / "acme.collections.json"), r.text);

  // A refused token: one forced refresh and a second read.
  fault({{"path", "/rest/v1/collections"}, {"status", 401}, {"count", 1}, {"body", R"({"message":"JWT expired"})"}});
  EXPECT_TRUE(call("admin_list_collections", OJson{{"brand", "acme"}}).ok);
  EXPECT_NE(log_text().find("401 alındı, oturum zorla yenileniyor"), std::string::npos);
  EXPECT_EQ(call("admin_list_collections", OJson{{"brand", "nope"}}).text, "marka bulunamadı");
}

TEST(ZipImportRules, PublishFieldsAndModelPaths) {
  struct Case {
    Json values;
    std::optional<Json> existing;
    std::vector<std::string> missing;
  };
  const Json full{{"name", "Ad"}, {"category", "K"}, {"w_cm", 0}, {"d_cm", 1}, {"h_cm", 1}, {"materials", {"m"}},
                  {"colors", {"c"}}};
  const std::vector<Case> cases = {
      {full, std::nullopt, {}},  // 0 is a number: present
      {Json::object(), std::nullopt, {"ad", "kategori", "genişlik", "derinlik", "yükseklik", "materyal", "renk"}},
      {Json{{"name", " "}, {"materials", Json::array()}}, full, {"ad", "materyal"}},  // the new values win, null too
      {Json{{"category", nullptr}}, full, {"kategori"}},
      {Json::object(), Json(nullptr), {"ad", "kategori", "genişlik", "derinlik", "yükseklik", "materyal", "renk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_publish_fields(c.values, c.existing), c.missing) << c.values.dump();

  EXPECT_EQ(renderer_from_model_path("a/b_corona.max"), "corona");
  EXPECT_EQ(renderer_from_model_path("a/b_vray.max"), "vray");
  EXPECT_EQ(renderer_from_model_path("a/b_vray.MAX"), std::nullopt);
  EXPECT_EQ(rounded_size_mb(1'572'864), 1.5);
  EXPECT_EQ(rounded_size_mb(1'100'000), 1.0);
  EXPECT_EQ(rounded_size_mb(99'000), 0.1);
}

}  // namespace
}  // namespace tarn
