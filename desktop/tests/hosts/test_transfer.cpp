// Transfers end to end against the simulated host (fakehost): host status,
// job files taken from the inbox, results read back with one usage event.
#include "hosts/bridge.hpp"
#include "support/bridge_support.hpp"
#include "hosts/queue.hpp"
#include "hosts/sketchup.hpp"

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

class TransferTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
#ifndef TARN_FAKEHOST
    GTEST_SKIP() << "tarn-fakehost is not built";
#endif
    handle->resources = built_resource_dir();
  }
  fs::path cached_model(const std::string& name, const std::string& content = "3ds Max scene") {
    fs::path p = home() / "cache" / name;
    write_text(p, content);
    return p;
  }
  OJson poll(const std::string& id) {
    return wait_for_result([&] { return ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id)); });
  }
  std::string max_job(std::int64_t pid, const fs::path& model, const std::string& sku = "AB-100") {
    MaxJobSpec s;
    s.product = JobProduct{sku, "Koltuk", 80, std::nullopt, std::nullopt, "3"};
    s.brand = "acme";
    s.renderer = "corona";
    s.units = "cm";
    s.model = model;
    s.pid = pid;
    auto id = write_max_job(s);
    EXPECT_TRUE(id);
    register_job(state, *id, sku);
    return *id;
  }
  std::string sketchup_job(std::int64_t pid, const fs::path& model, const std::string& placement = "cursor") {
    SketchUpJobSpec s;
    s.product = JobProduct{"SK-1", "Masa", 120, std::nullopt, std::nullopt, "2"};
    s.brand = "acme";
    s.model = model;
    s.pid = pid;
    s.placement = placement;
    auto id = write_sketchup_job(s);
    EXPECT_TRUE(id);
    register_job(state, *id, "SK-1");
    return *id;
  }
};

}  // namespace

TEST_F(TransferTest, MaxIsConnectedAndMergesAJobOnce) {
  FakeHostProcess host({"--max-pid", "4101", "--no-sketchup", "--scene", "Salon", "--renderer", "vray"});
  ASSERT_TRUE(host.running()) << host.ready_line;
  OJson status = ok("max_status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["pid"], 4101);
  EXPECT_EQ(status["scene"], "Salon");
  EXPECT_EQ(status["renderer"], "vray");
  EXPECT_EQ(status["max_version"], "2024");
  EXPECT_EQ(status["bridge_version"], TARN_MAX_BRIDGE_VERSION);
  EXPECT_EQ(status["instances"].size(), 1u);
  EXPECT_EQ(ok("sketchup_status")["connected"], false);

  std::string id = max_job(4101, cached_model("AB-100_corona_v3.max"));
  OJson r = poll(id);
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["sku"], "AB-100");
  EXPECT_EQ(r["objects_added"], 3);
  EXPECT_EQ(r["layer"], "TarnLibrary_acme");
  EXPECT_TRUE(fs::is_empty(queue_inbox_dir()));
  EXPECT_TRUE(fs::is_empty(queue_processing_dir()));
  ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id));  // a second poll records nothing
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_ok");
  EXPECT_EQ(ev[0]["sku"], "AB-100");
  EXPECT_EQ(ev[0]["max_version"], "2024");
  EXPECT_TRUE(ev[0]["error_code"].is_null());
}

TEST_F(TransferTest, JobsForAnotherInstanceAreLeftAlone) {
  FakeHostProcess host({"--max-pid", "4102", "--no-sketchup"});
  ASSERT_TRUE(host.running());
  std::string other = max_job(999999, cached_model("a.max"));
  std::string mine = max_job(4102, cached_model("b.max"));
  EXPECT_EQ(poll(mine)["status"], "ok");
  EXPECT_EQ(to_text(ok("job_status", fmt::format(R"({{"jobId":"{}"}})", other))), R"({"status":"pending","taken":false})");
  EXPECT_EQ(std::distance(fs::directory_iterator(queue_inbox_dir()), fs::directory_iterator()), 1);
}

TEST_F(TransferTest, SketchUpPathLikewise) {
  FakeHostProcess host({"--sketchup-pid", "4201", "--no-max", "--model", "Ofis"});
  ASSERT_TRUE(host.running());
  OJson status = ok("sketchup_status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["pid"], 4201);
  EXPECT_EQ(status["model"], "Ofis");
  EXPECT_EQ(status["host_version"], "24.0.553");
  EXPECT_EQ(status["bridge_outdated"], false);

  std::string id = sketchup_job(4201, cached_model("SK-1_sketchup_v2.skp"));
  OJson r = poll(id);
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["awaiting_click"], true);
  EXPECT_EQ(r["stats"]["faces"], 128);
  EXPECT_EQ(r["tag"], "TarnLibrary_acme");
  ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_ok");
  EXPECT_EQ(ev[0]["max_version"], "SketchUp 24.0.553");
}

TEST_F(TransferTest, AFailingJobRecordsMergeFailWithItsCode) {
  FakeHostProcess host({"--max-pid", "4103", "--sketchup-pid", "4203", "--fail=merge_crash"});
  ASSERT_TRUE(host.running());
  std::string id = max_job(4103, cached_model("c.max"));
  OJson r = poll(id);
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["error_code"], "merge_crash");
  std::string sid = sketchup_job(4203, cached_model("c.skp"), "origin");
  EXPECT_EQ(poll(sid)["error_code"], "merge_crash");
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["action"], "merge_fail");
  EXPECT_EQ(ev[0]["error_code"], "merge_crash");
  EXPECT_EQ(ev[1]["action"], "merge_fail");
  EXPECT_EQ(ev[1]["max_version"], "SketchUp 24.0.553");
}

TEST_F(TransferTest, AnUnreadableModelIsFileCorrupt) {
  FakeHostProcess host({"--max-pid", "4104", "--no-sketchup", "--fail-sku", "BAD-1"});
  ASSERT_TRUE(host.running());
  EXPECT_EQ(poll(max_job(4104, cached_model("empty.max", "")))["error_code"], "file_corrupt");
  EXPECT_EQ(poll(max_job(4104, cached_model("bad.max"), "BAD-1"))["error_code"], "file_corrupt");
  EXPECT_EQ(poll(max_job(4104, home() / "gone.max"))["error_code"], "file_missing");
  EXPECT_EQ(poll(max_job(4104, cached_model("fine.max")))["status"], "ok");
}

TEST_F(TransferTest, ASilentHostLeavesTheJobPending) {
  FakeHostProcess host({"--max-pid", "4105", "--no-sketchup", "--silent"});
  ASSERT_TRUE(host.running());
  EXPECT_EQ(ok("max_status")["connected"], true);
  std::string id = max_job(4105, cached_model("d.max"));
  std::this_thread::sleep_for(400ms);  // several of its polling rounds
  EXPECT_EQ(to_text(ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id))), R"({"status":"pending","taken":false})");
  EXPECT_EQ(std::distance(fs::directory_iterator(queue_inbox_dir()), fs::directory_iterator()), 1);
  EXPECT_TRUE(events().empty());
}

TEST_F(TransferTest, AnOlderPlugInIsReportedOutdated) {
  FakeHostProcess host({"--sketchup-pid", "4206", "--no-max", "--old-bridge"});
  ASSERT_TRUE(host.running());
  OJson status = ok("sketchup_status");
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["bridge_version"], "1.0.0");
  EXPECT_EQ(status["bridge_outdated"], true);
}

TEST_F(TransferTest, TheHostGoesAwayWithItsHeartbeat) {
  {
    FakeHostProcess host({"--max-pid", "4107", "--sketchup-pid", "4207"});
    ASSERT_TRUE(host.running());
    EXPECT_EQ(ok("max_status")["connected"], true);
  }
  EXPECT_EQ(ok("max_status")["connected"], false);
  EXPECT_EQ(ok("sketchup_status")["connected"], false);
}

// A merge that fails on a file that reads as a model (saved by a newer 3ds
// Max or SketchUp) is not a corrupt file; one that does not read as a model
// still is.
TEST_F(TransferTest, AFailedMergeOfASoundFileIsNotFileCorrupt) {
  const std::string max_head = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  const std::string sketchup_head = std::string("\xFF\xFE\xFF\x0E", 4) + std::string(28, 'x');
  FakeHostProcess host({"--max-pid", "4108", "--sketchup-pid", "4208", "--fail-sku", "AB-100", "--fail-sku", "SK-1"});
  ASSERT_TRUE(host.running());
  OJson r = poll(max_job(4108, cached_model("newer.max", max_head)));
  EXPECT_EQ(r["error_code"], "merge_failed");
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(poll(sketchup_job(4208, cached_model("newer.skp", sketchup_head), "origin"))["error_code"], "import_failed");
  EXPECT_EQ(poll(sketchup_job(4208, cached_model("bad.skp"), "origin"))["error_code"], "file_corrupt");
  EXPECT_EQ(poll(max_job(4108, cached_model("bad.max")))["error_code"], "file_corrupt");
}
