// Job files, the job registry and job results.
#include "support/bridge_support.hpp"
#include "support/catalog_harness.hpp"
#include "support/program_copy.hpp"
#include "support/test_processes.hpp"
#include "hosts/queue.hpp"
#include "hosts/bridge.hpp"
#include "hosts/sketchup.hpp"
#include "cache/cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>

using namespace tarn;
using namespace tarn::testing;

namespace {

JobProduct chair() {
  JobProduct p;
  p.sku = "AB-100";
  p.name = "Koltuk Çağ";
  p.w_cm = 82.5;
  p.version = "3";
  return p;
}

MaxJobSpec max_spec() {
  MaxJobSpec s;
  s.product = chair();
  s.brand = "acme";
  s.renderer = "corona";
  s.units = "cm";
  s.model = "/cache/models/acme/AB-100_corona_v3.max";
  s.pid = 4242;
  return s;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(JobIds, SixLowerCaseHexDigitsSpreadOverAllSixteen) {
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    std::string id = random_job_id();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{6}"))) << id;
    seen.insert(id.begin(), id.end());
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(JobIds, StampsCountUpAndWrapAtTenThousand) {
  UtcTime t = UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(9) +
              std::chrono::minutes(8) + std::chrono::seconds(7) + std::chrono::milliseconds(65) +
              std::chrono::microseconds(999);
  std::string a = job_file_stamp(t);
  std::string b = job_file_stamp(t);
  ASSERT_TRUE(std::regex_match(a, std::regex(R"(2026-03-01T09-08-07\.065-\d{4})"))) << a;
  int na = std::stoi(a.substr(a.size() - 4)), nb = std::stoi(b.substr(b.size() - 4));
  EXPECT_EQ(nb, (na + 1) % 10000);  // same millisecond, different names
  for (int i = 0; i < 9999; ++i) job_file_stamp(t);
  std::string c = job_file_stamp(t);
  EXPECT_EQ(std::stoi(c.substr(c.size() - 4)), (nb + 10000) % 10000);  // 10,000 later: the same counter
}

TEST(JobIds, LocalTimeCarriesItsOffset) {
  ::setenv("TZ", "Europe/Istanbul", 1);
  ::tzset();
  UtcTime t = UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)) + std::chrono::hours(9);
  EXPECT_EQ(rfc3339_local(t), "2026-03-01T12:00:00+03:00");
  EXPECT_EQ(rfc3339_local(t + std::chrono::milliseconds(250)), "2026-03-01T12:00:00.250+03:00");
  EXPECT_EQ(rfc3339_local(t + std::chrono::microseconds(1)), "2026-03-01T12:00:00.000001+03:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(rfc3339_local(t), "2026-03-01T09:00:00+00:00");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(SafeComponents, OnlyOnePlainName) {
  for (const char* good : {"a1b2c3", "AB-100", "acme", "Koltuk Ç", "x.y"}) EXPECT_TRUE(is_safe_path_component(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "a\nb", std::string("a\0b", 3)})
    EXPECT_FALSE(is_safe_path_component(bad)) << bad;
}

TEST(JobJson, MaxJobKeysLayerAndNulls) {
  UtcTime at = utc_now();
  MaxJobSpec s = max_spec();
  Json job = max_job_json(s, "a1b2c3", at);
  std::vector<std::string> keys;
  for (auto& [k, v] : job.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "app_version", "batch_id", "created_at", "file", "job_id",
                                            "options", "product", "target_pid", "textures"}));
  EXPECT_EQ(job["action"], "merge");
  EXPECT_EQ(job["app_version"], "0.1.9");
  EXPECT_TRUE(job["batch_id"].is_null());
  EXPECT_TRUE(job["textures"].is_null());
  EXPECT_EQ(job["target_pid"], 4242);
  EXPECT_EQ(job["options"]["place_at"], "origin");  // no placement given
  EXPECT_EQ(job["options"]["layer"], "TarnLibrary_acme");
  EXPECT_EQ(job["options"]["auto_scale"], false);
  EXPECT_EQ(job["options"]["resolve_material_conflicts"], true);
  EXPECT_EQ(job["options"]["select_after_merge"], true);
  EXPECT_TRUE(job["product"]["variant_id"].is_null());
  EXPECT_TRUE(job["product"]["variant_name"].is_null());
  EXPECT_EQ(job["product"]["version"], "3");
  EXPECT_EQ(job["product"]["units"], "cm");
  EXPECT_EQ(job["product"]["renderer"], "corona");

  s.product.variant_id = "3f2a9c1e-0000-4000-8000-000000000001";
  s.product.variant_name = "Meşe";
  s.product.w_cm = std::numeric_limits<double>::quiet_NaN();
  s.placement = "row";
  s.batch_id = "11111111-2222-4333-8444-555555555555";
  s.textures = "/cache/textures/acme/ab-100";
  job = max_job_json(s, "a1b2c3", at);
  EXPECT_EQ(job["options"]["layer"], "TarnLibrary_acme_3f2a9c1e");
  EXPECT_EQ(job["options"]["place_at"], "row");
  EXPECT_TRUE(job["product"]["width_cm"].is_null());
  EXPECT_EQ(job["textures"], "/cache/textures/acme/ab-100");

  SketchUpJobSpec k;
  k.product = s.product;
  k.brand = "acme";
  k.model = "/m.skp";
  k.placement = "cursor";
  Json skp = sketchup_job_json(k, "a1b2c3", at);
  EXPECT_EQ(skp["options"]["layer"], "TarnLibrary_acme");
  EXPECT_EQ(skp["action"], "import");
  EXPECT_EQ(skp["host"], "sketchup");
  EXPECT_FALSE(skp.contains("textures"));
  EXPECT_FALSE(skp["product"].contains("renderer"));
  EXPECT_FALSE(skp["product"].contains("units"));
  EXPECT_TRUE(skp["target_pid"].is_null());
}

class QueueTest : public BridgeTest {};

TEST_F(QueueTest, WriterCreatesTheInboxAndRenamesTheWholeFileIn) {
  fs::remove_all(data_root() / "queue");
  auto id = write_max_job(max_spec());
  ASSERT_TRUE(id) << id.error();
  auto files = files_in(queue_inbox_dir());
  ASSERT_EQ(files.size(), 1u);  // no temporary file left beside it
  std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}-\d{4}_)" + *id + R"(\.json)")))
      << name;
  std::string text = read_text(files[0]);
  EXPECT_EQ(text.substr(0, 25), "{\n  \"action\": \"merge\",\n  ");
  EXPECT_NE(text.find("\"name\": \"Koltuk Çağ\""), std::string::npos);  // not escaped
  EXPECT_NE(text.back(), '\n');
  auto parsed = parse_json_strict(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["job_id"], *id);
  EXPECT_EQ(parsed->begin().key(), "action");
  EXPECT_EQ((--parsed->end()).key(), "textures");
  auto created = parse_rfc3339((*parsed)["created_at"].get<std::string>());
  ASSERT_TRUE(created);
  EXPECT_LT(std::chrono::abs(utc_now() - *created), std::chrono::seconds(5));
  EXPECT_NE(today_log().find(fmt::format("[INFO] iş yazıldı: {} · AB-100", *id)), std::string::npos);

  SketchUpJobSpec k;
  k.product = chair();
  k.brand = "acme";
  k.model = "/m.skp";
  k.placement = "cursor";
  auto sid = write_sketchup_job(k);
  ASSERT_TRUE(sid);
  EXPECT_EQ(files_in(sketchup_queue_dir("inbox")).size(), 1u);
  EXPECT_NE(today_log().find(fmt::format("[INFO] SketchUp işi yazıldı: {} · AB-100", *sid)), std::string::npos);
}

TEST_F(QueueTest, WriterFailureGivesTheSystemText) {
  fs::remove_all(data_root() / "queue");
  write_text(data_root() / "queue", "a file where the folder should be");
  auto id = write_max_job(max_spec());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Yoldaki bir öğe klasör değil");
}

TEST_F(QueueTest, RegistryPrunesOnlyReportedEntriesFrom201) {
  for (int i = 0; i < 201; ++i) register_job(state, fmt::format("j{}", i), "S");
  for (int i = 0; i < 5; ++i) mark_job_reported(state, fmt::format("j{}", i), std::nullopt);
  register_job(state, "new", "S");
  EXPECT_EQ(state.jobs.get().size(), 197u);

  AppState other{std::nullopt};
  for (int i = 0; i < 201; ++i) register_job(other, fmt::format("j{}", i), "S");
  register_job(other, "new", "S");
  EXPECT_EQ(other.jobs.get().size(), 202u);

  AppState fresh{std::nullopt};
  for (int i = 0; i < 200; ++i) register_job(fresh, fmt::format("j{}", i), "S");
  mark_job_reported(fresh, "j0", std::nullopt);
  register_job(fresh, "new", "S");  // 200 entries: no pruning yet
  EXPECT_EQ(fresh.jobs.get().size(), 201u);
}

TEST_F(QueueTest, MarkingReportsOnce) {
  register_job(state, "aaaaaa", "AB-1");
  auto first = mark_job_reported(state, "aaaaaa", std::string("OTHER"));
  EXPECT_FALSE(first.already_reported);
  EXPECT_EQ(first.sku, "AB-1");  // the registered SKU wins
  EXPECT_TRUE(mark_job_reported(state, "aaaaaa", std::nullopt).already_reported);
  auto unknown = mark_job_reported(state, "bbbbbb", std::nullopt);
  EXPECT_FALSE(unknown.already_reported);
  EXPECT_FALSE(unknown.sku);
  EXPECT_EQ(state.jobs.get().at("bbbbbb").sku, "");
}

TEST_F(QueueTest, JobStatusPendingTouchesNothing) {
  EXPECT_EQ(to_text(ok("job_status", R"({"jobId":"abcdef"})")), R"({"status":"pending"})");
  EXPECT_TRUE(state.jobs.get().empty());
  // A result still being written reads as pending for that poll.
  write_text(queue_done_dir() / "abcdef.json", R"({"status":"ok","sku":)");
  EXPECT_EQ(to_text(ok("job_status", R"({"jobId":"abcdef"})")), R"({"status":"pending"})");
  EXPECT_TRUE(state.jobs.get().empty());
  EXPECT_FALSE(fs::exists(pending_events_path()));
}

// A result is read only from a regular file of a few kilobytes: a FIFO
// held a worker for ever, a link was followed (to /dev/zero: read until
// memory ran out), and a result nested too deep ended the process.
TEST_F(QueueTest, ResultsAreReadOnlyFromRegularFilesOfOurs) {
  write_text(home() / "elsewhere.json", R"({"status":"ok","sku":"AB-100"})");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(home() / "elsewhere.json", p); }},
      {"large", [](const fs::path& p) { write_text(p, R"({"status":"ok","sku":"AB-100"})" + std::string(100000, ' ')); }},
      {"deep",
       [](const fs::path& p) {
         write_text(p, R"({"status":"ok","stats":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(queue_done_dir());
    fs::create_directories(queue_done_dir());
    c.make(queue_done_dir() / "abc123.json");
    auto reply = reply_soon("job_status", R"({"jobId":"abc123"})");
    ASSERT_TRUE(reply) << c.what << ": the result read did not come back";
    EXPECT_EQ(to_text(*reply), R"({"status":"pending"})") << c.what;
  }
  EXPECT_FALSE(fs::exists(pending_events_path()));
}

TEST_F(QueueTest, MaxResultRecordsOneMergeOkAndPassesEverythingThrough) {
  register_job(state, "a1b2c3", "AB-100");
  write_text(queue_done_dir() / "a1b2c3.json",
             R"({"status":"partial","sku":"AB-100","max_version":"2024","error_code":"tex_missing","objects_added":3,"layer":"L","warnings":["w"]})");
  OJson r = ok("job_status", R"({"jobId":"a1b2c3"})");
  EXPECT_EQ(to_text(r),
            R"({"status":"partial","sku":"AB-100","max_version":"2024","error_code":"tex_missing","objects_added":3,"layer":"L","warnings":["w"]})");
  ok("job_status", R"({"jobId":"a1b2c3"})");  // polled again: nothing more
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_ok");
  EXPECT_EQ(ev[0]["sku"], "AB-100");
  EXPECT_EQ(ev[0]["max_version"], "2024");
  EXPECT_EQ(ev[0]["error_code"], "tex_missing");
}

TEST_F(QueueTest, SketchUpFailureRecordsMergeFailWithTheHostVersion) {
  register_job(state, "d4e5f6", "AB-7");
  write_text(sketchup_queue_dir("done") / "d4e5f6.json",
             R"({"status":"error","sku":"AB-7","host_version":"24.0.553","error_code":"file_corrupt"})");
  ok("job_status", R"({"jobId":"d4e5f6"})");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_fail");
  EXPECT_EQ(ev[0]["max_version"], "SketchUp 24.0.553");
  EXPECT_EQ(ev[0]["error_code"], "file_corrupt");
}

TEST_F(QueueTest, ResultWithoutStatusIsAFailure) {
  register_job(state, "111111", "S1");
  write_text(queue_done_dir() / "111111.json", R"({"sku":"S1","status":5})");
  ok("job_status", R"({"jobId":"111111"})");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_fail");
  EXPECT_TRUE(ev[0]["max_version"].is_null());
  EXPECT_TRUE(ev[0]["error_code"].is_null());
}

TEST_F(QueueTest, ForeignResultWithoutSkuIsLoggedOnceAndRecordsNothing) {
  write_text(queue_done_dir() / "222222.json", R"({"status":"ok"})");
  EXPECT_EQ(to_text(ok("job_status", R"({"jobId":"222222"})")), R"({"status":"ok"})");
  ok("job_status", R"({"jobId":"222222"})");
  std::string log = today_log();
  std::string line = "[ERROR] iş 222222 sonucu ürüne bağlanamadı (SKU yok) — merge olayı yazılmadı";
  auto at = log.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  EXPECT_TRUE(events().empty());

  // A result of an earlier run that names its SKU is recorded with it.
  write_text(queue_done_dir() / "333333.json", R"({"status":"ok","sku":"FROM-RESULT"})");
  ok("job_status", R"({"jobId":"333333"})");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["sku"], "FROM-RESULT");
}

TEST_F(QueueTest, OverlappingPollsRecordOnce) {
  register_job(state, "444444", "S4");
  write_text(queue_done_dir() / "444444.json", R"({"status":"ok","sku":"S4"})");
  std::vector<std::future<std::pair<bool, std::string>>> polls;
  for (int i = 0; i < 8; ++i) polls.push_back(std::async(std::launch::async, [&] {
    return call("job_status", R"({"jobId":"444444"})");
  }));
  for (auto& p : polls) EXPECT_TRUE(p.get().first);
  EXPECT_EQ(events().size(), 1u);
}

// Mended fault 4: a job id names a file in the done folders, so only a single
// safe component is read; "../x" cannot reach a file outside them.
// What the cache's clean-ups learn of the waiting jobs of both hosts (in
// their inboxes and being merged): the files and texture folders they name.
// Only regular "*.json" files of at most 1 MB are read, no link is followed,
// and a job whose result is there holds nothing; past 1,000 job files the
// rest are not read and every file counts as held.
TEST_F(QueueTest, WaitingJobsHoldTheFilesTheyNameWithinBounds) {
  const fs::path queue = data_root() / "queue";
  for (const char* dir : {"inbox", "processing", "sketchup/inbox", "sketchup/processing", "done"})
    fs::create_directories(queue / dir);
  const auto job = [](const std::string& id, const std::string& model) {
    return R"({"job_id":")" + id + R"(","file":"/m/)" + model + R"(","textures":"/t/)" + id + R"(/"})";
  };
  write_text(queue / "inbox" / "a.json", job("ja", "a.max"));
  write_text(queue / "sketchup" / "processing" / "b.json", job("jb", "b.skp"));
  write_text(queue / "processing" / "c.json", job("jc", "c.max"));
  write_text(queue / "done" / "jc.json", R"({"status":"ok","sku":"AB-100"})");
  write_text(home() / "elsewhere.json", job("jl", "link.max"));
  fs::create_symlink(home() / "elsewhere.json", queue / "inbox" / "l.json");
  write_text(queue / "sketchup" / "inbox" / "big.json", job("jg", "big.max") + std::string(1024 * 1024, ' '));
  write_text(queue / "inbox" / "t.txt", job("jt", "t.max"));
  write_text(queue / "inbox" / "broken.json", R"({"file":"/m/broken.max")");

  HeldCacheFiles held = files_named_by_waiting_jobs();
  EXPECT_FALSE(held.all);
  EXPECT_EQ(held.files, (std::unordered_set<std::string>{"/m/a.max", "/m/b.skp"}));
  EXPECT_EQ(std::set<std::string>(held.folders.begin(), held.folders.end()), (std::set<std::string>{"/t/ja", "/t/jb"}));
  EXPECT_FALSE(held.holds("/m/link.max"));

  for (int i = 0; i < 1000; ++i)
    write_text(queue / "processing" / ("n" + std::to_string(i) + ".json"), job("n" + std::to_string(i), "n.max"));
  held = files_named_by_waiting_jobs();
  EXPECT_TRUE(held.all);
  EXPECT_TRUE(held.holds("/m/anything.max"));
}

TEST_F(QueueTest, JobIdsThatAreNotOneSafeNameAreRefused) {
  write_text(data_root() / "queue" / "secret.json", R"({"status":"ok","sku":"X"})");
  for (const char* command : {"job_status", "job_withdraw"})
    for (const char* bad : {R"({"jobId":"../secret"})", R"({"jobId":""})", R"({"jobId":".."})", R"({"jobId":"a/b"})"})
      EXPECT_EQ(failure(command, bad), "İş kimliği geçersiz") << command << " " << bad;
  EXPECT_FALSE(read_job_result("../secret"));
  EXPECT_TRUE(state.jobs.get().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(QueueTest, WithoutBackendTheEventIsStillKept) {
  ASSERT_FALSE(state.backend);
  register_job(state, "555555", "S5");
  write_text(queue_done_dir() / "555555.json", R"({"status":"ok","sku":"S5"})");
  ok("job_status", R"({"jobId":"555555"})");
  EXPECT_EQ(events().size(), 1u);
}

// ---- the usage-event flush after a result, against the stand-in backend ----

class JobStatusFlush : public CatalogBackend {};

TEST_F(JobStatusFlush, ARecordedOutcomeIsSentInTheBackground) {
  register_job(*state, "a1a1a1", "AB-100");
  write_text(queue_done_dir() / "a1a1a1.json", R"({"status":"ok","sku":"AB-100","max_version":"2025"})");
  auto [ok, reply] = call("job_status", Json{{"jobId", "a1a1a1"}});
  ASSERT_TRUE(ok) << reply;
  // The reply does not wait for the sending; it follows shortly.
  for (int i = 0; i < 100 && requests("POST /functions/v1/log-event") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(requests("POST /functions/v1/log-event"), 1);
  for (int i = 0; i < 100 && fs::exists(pending_events_path()) && !read_text(pending_events_path()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(pending_events_path()), "");
  // The second poll records and sends nothing.
  call("job_status", Json{{"jobId", "a1a1a1"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(requests("POST /functions/v1/log-event"), 1);
}

TEST_F(JobStatusFlush, AFailedSendingIsLoggedAndTheEventKept) {
  fault({{"path", "/functions/v1/log-event"}, {"status", 500}, {"count", 1}});
  register_job(*state, "b2b2b2", "AB-100");
  write_text(queue_done_dir() / "b2b2b2.json", R"({"status":"error","sku":"AB-100","error_code":"file_corrupt"})");
  ASSERT_TRUE(call("job_status", Json{{"jobId", "b2b2b2"}}).first);
  for (int i = 0; i < 100 && log_text().find("olay gönderimi ertelendi") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(log_text().find("[ERROR] olay gönderimi ertelendi: "), std::string::npos) << log_text();
  EXPECT_NE(read_text(pending_events_path()).find("\"merge_fail\""), std::string::npos);
}

// ---- models a host could not read ----

namespace {

// The first bytes of a 3ds Max scene (a compound document) and of a
// SketchUp model.
const std::string kMaxHead = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
const std::string kSketchUpHead = [] {
  std::string s("\xFF\xFE\xFF\x0E", 4);
  for (char c : std::string("SketchUp Model")) s += std::string{c, '\0'};
  return s + std::string(64, 'x');
}();

class UnreadableModels : public BridgeTest {
 protected:
  // A model the downloads put into the cache.
  fs::path cached(const std::string& name, const std::string& bytes) {
    const fs::path p = models_dir() / "acme" / name;
    write_text(p, bytes);
    note_cache_file(p);
    return p;
  }
  static fs::path queue_of(bool sketchup) {
    return sketchup ? sketchup_queue_dir("inbox").parent_path() : queue_inbox_dir().parent_path();
  }
  // A job naming `model`, written and noted as a send writes it.
  std::string send(const fs::path& model, bool sketchup = false) {
    Result<std::string> id = fail("");
    if (sketchup) {
      SketchUpJobSpec s;
      s.product = chair();
      s.brand = "acme";
      s.model = model;
      s.placement = "origin";
      id = write_sketchup_job(s);
    } else {
      MaxJobSpec s = max_spec();
      s.model = model;
      id = write_max_job(s);
    }
    EXPECT_TRUE(id);
    remember_sent_model(*id, model);
    return *id;
  }
  // The job file of `id`, in `from` of its queue.
  static fs::path job_file(const std::string& id, bool sketchup = false, const char* from = "inbox") {
    for (const auto& p : files_in(queue_of(sketchup) / from))
      if (p.filename().string().ends_with("_" + id + ".json")) return p;
    return {};
  }
  // The host takes the job into `processing`.
  static void take(const std::string& id, bool sketchup = false) {
    const fs::path job = job_file(id, sketchup);
    ASSERT_FALSE(job.empty()) << id;
    fs::create_directories(queue_of(sketchup) / "processing");
    fs::rename(job, queue_of(sketchup) / "processing" / job.filename());
  }
  // The host's result for the job; its job file goes unless `keep_job`
  // (a bridge deletes it from `processing` just after the result).
  static void answer(const std::string& id, const char* code, bool sketchup = false, bool keep_job = false) {
    if (!keep_job) {
      for (const char* from : {"inbox", "processing"})
        if (const fs::path job = job_file(id, sketchup, from); !job.empty()) fs::remove(job);
    }
    write_text(queue_of(sketchup) / "done" / (id + ".json"),
               Json{{"job_id", id}, {"status", "error"}, {"sku", "AB-100"}, {"error_code", code}}.dump());
  }
  OJson status(const std::string& id) { return ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id)); }
};

}  // namespace

// Both bridges reported any failed merge or import as "file_corrupt", and a
// sound file that an older 3ds Max cannot merge was deleted. A model leaves
// the cache only when the host says it could not read it and its first
// bytes are not those of a model of its kind; a merge that failed on a
// file that reads as a model ("merge_failed", "import_failed", or an older
// bridge's "file_corrupt") keeps it.
TEST_F(UnreadableModels, OnlyAFileThatDoesNotReadAsAModelLeavesTheCache) {
  struct Case {
    const char* name;
    bool sketchup;
    std::string bytes;
    const char* code;
    bool removed;
  };
  const Case cases[] = {
      {"a.max", false, "<html>Not Found</html>", "file_corrupt", true},
      {"b.max", false, "", "file_corrupt", true},
      {"c.max", false, kMaxHead, "file_corrupt", false},
      {"d.max", false, kMaxHead, "merge_failed", false},
      {"e.skp", true, std::string(300, 'z'), "file_corrupt", true},
      {"f.skp", true, kSketchUpHead, "file_corrupt", false},
      {"g.skp", true, kSketchUpHead, "import_failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path model = cached(c.name, c.bytes);
    const std::string id = send(model, c.sketchup);
    answer(id, c.code, c.sketchup);
    const OJson r = status(id);
    EXPECT_EQ(r.contains("model_removed"), c.removed);
    EXPECT_EQ(fs::exists(model), !c.removed);
  }
}

// Two quick sends of one product, the first answered "file_corrupt": the
// second job, still waiting in the inbox or being merged, keeps the file,
// and its own result then removes it. The answered job's own file, which a
// bridge deletes from `processing` just after the result, does not count.
TEST_F(UnreadableModels, AFileAWaitingJobNamesStays) {
  for (const bool sketchup : {false, true}) {
    SCOPED_TRACE(sketchup ? "SketchUp" : "3ds Max");
    const fs::path model = cached(sketchup ? "w.skp" : "w.max", "bozuk");
    const std::string first = send(model, sketchup);
    const std::string second = send(model, sketchup);
    take(first, sketchup);
    answer(first, "file_corrupt", sketchup, /*keep_job=*/true);
    EXPECT_FALSE(status(first).contains("model_removed"));
    EXPECT_TRUE(fs::exists(model));
    take(second, sketchup);
    EXPECT_FALSE(status(first).contains("model_removed"));
    EXPECT_TRUE(fs::exists(model));
    answer(second, "file_corrupt", sketchup);
    EXPECT_TRUE(status(second).contains("model_removed"));
    EXPECT_FALSE(fs::exists(model));

    // Alone, the answered job still in `processing` does not hold it.
    const fs::path again = cached(sketchup ? "x.skp" : "x.max", "bozuk");
    const std::string third = send(again, sketchup);
    take(third, sketchup);
    answer(third, "file_corrupt", sketchup, /*keep_job=*/true);
    EXPECT_TRUE(status(third).contains("model_removed"));
    EXPECT_FALSE(fs::exists(again));
  }
}

// The page gave up waiting for a job and said the transfer had failed, yet
// the job stayed in the inbox and a host started later merged it. Given up,
// a job its host has not taken leaves the inbox and is answered as dropped
// from then on; one its host has taken stays the host's and is answered as
// taken, and the host's result then stands.
TEST_F(UnreadableModels, AJobGivenUpLeavesTheInboxUnlessItsHostHasTakenIt) {
  const auto withdraw = [&](const std::string& id) { return ok("job_withdraw", fmt::format(R"({{"jobId":"{}"}})", id)); };
  for (const bool sketchup : {false, true}) {
    SCOPED_TRACE(sketchup ? "SketchUp" : "3ds Max");
    const fs::path model = cached(sketchup ? "g.skp" : "g.max", sketchup ? kSketchUpHead : kMaxHead);
    const std::string waiting = send(model, sketchup);
    const OJson dropped = withdraw(waiting);
    EXPECT_EQ(dropped["status"], "dropped") << to_text(dropped);
    EXPECT_EQ(dropped["error_code"], "not_taken");
    EXPECT_EQ(dropped["error"], fmt::format("zaman aşımı — {} işi beklenen sürede almadı; iş kuyruktan kaldırıldı, "
                                            "aktarılmayacak. Ürünü yeniden gönderin.",
                                            sketchup ? "SketchUp" : "3ds Max"));
    EXPECT_TRUE(job_file(waiting, sketchup).empty());
    EXPECT_EQ(status(waiting)["status"], "dropped");
    EXPECT_TRUE(fs::exists(model));

    const std::string taken = send(model, sketchup);
    take(taken, sketchup);
    EXPECT_EQ(to_text(withdraw(taken)), R"({"status":"pending","taken":true})");
    EXPECT_FALSE(job_file(taken, sketchup, "processing").empty());
    answer(taken, "merge_failed", sketchup);
    EXPECT_EQ(withdraw(taken)["error_code"], "merge_failed");
  }
}

// A run stopped after it took a job's note and before it deleted the file
// left the file to be sent again. The next start finishes the removal; a
// file downloaded anew in between stays.
TEST_F(UnreadableModels, ARemovalStoppedHalfwayIsFinishedAtTheNextStart) {
  const auto stopped = [](const std::string& id) {
    const auto result = read_job_result(id);
    ASSERT_TRUE(result);
    EXPECT_THROW(settle_sent_model(id, *result, [] { throw std::runtime_error("stopped"); }), std::runtime_error);
  };
  const fs::path model = cached("k.max", "bozuk");
  const std::string id = send(model);
  answer(id, "file_corrupt");
  stopped(id);
  EXPECT_TRUE(fs::exists(model));

  const fs::path fresh = cached("n.max", "bozuk");
  const std::string other = send(fresh);
  answer(other, "file_corrupt");
  stopped(other);
  fs::remove(fresh);
  write_text(fresh, "yeniden indirildi");

  recover_job_queue();
  EXPECT_FALSE(fs::exists(model));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(files_in(data_root() / "queue" / "sent").empty());
}

// Two copies on one data folder: the turn that keeps a send's look at its
// model and its job's write apart from a deletion held only within one
// copy, so the other copy sent a job naming a model this copy deleted just
// after (the host then failed it with "model dosyası bulunamadı"). The
// turn is taken on the queue folder; the other copy (a stand-in that sends
// the way a copy does, in its turn) can send neither between this copy's
// look for waiting jobs and its deletion nor, once the model is gone, at all.
TEST_F(UnreadableModels, AnotherCopysSendDoesNotComeBetweenTheLookAndTheDeletion) {
  const fs::path model = cached("t.max", "bozuk");
  const std::string id = send(model);
  answer(id, "file_corrupt");
  // Answers whether the other copy wrote its job, or nothing when its turn
  // was held elsewhere at that moment.
  std::vector<std::string> theirs;
  auto other_sends = [&]() -> std::optional<bool> {
    const fs::path queue = data_root() / "queue";
    const int fd = ::open(queue.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close{fd};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    if (!fs::is_regular_file(model)) return false;
    theirs.push_back(send(model));
    return true;
  };
  const auto result = read_job_result(id);
  ASSERT_TRUE(result);
  std::optional<bool> in_between;
  EXPECT_TRUE(settle_sent_model(id, *result, [&] { in_between = other_sends(); }));
  EXPECT_EQ(in_between, std::nullopt) << "the other copy sent while this one decided";
  EXPECT_EQ(other_sends(), false) << "the other copy sent a model that is gone";
  for (const std::string& job : theirs) EXPECT_TRUE(job_file(job).empty()) << job << " names a deleted model";
}

// ---- ages with a clock that moves ----

namespace {

class QueueAges : public UnreadableModels {
 protected:
  // The file stamped `age` ago by the file system's clock: what a clock set
  // forward by `age` since the file was written makes of it.
  static void stamped_ago(const fs::path& file, std::chrono::hours age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  // A job file as `send` writes it, its boot stamp taken out (an earlier
  // version's) or made another boot's.
  static void restamp(const fs::path& file, std::optional<std::string> boot) {
    OJson job = *parse_json_strict(read_text(file));
    if (boot) job["queued"]["boot"] = *boot;
    else job.erase("queued");
    write_text(file, job.dump(2));
  }
  fs::path status_file(const char* host, std::int64_t pid, UtcTime alive_at) {
    const fs::path p = status_dir() / fmt::format("{}-{}.json", host, pid);
    write_text(p, fmt::format(R"({{"alive_at":"{}","pid":{}}})", rfc3339_offset(alive_at), pid));
    return p;
  }
};

}  // namespace

// The start-up cleaning deleted the queue files older than a day by this
// copy's clock: a job sent a moment ago, waiting for a 3ds Max that was not
// running, was gone after a start with the clock a day ahead, and nothing
// said so. A job queued in this boot is aged by the time since boot; one of
// another boot, or of an earlier version, by the inbox's clock; one taken
// away says so in the log and in its status, and records no transfer. A
// result of this boot's job that the page has not read yet stays too.
TEST_F(QueueAges, AJobGoesForItsAgeOnlyByATrueAgeAndSaysSo) {
  const fs::path model = cached("a.max", kMaxHead);
  const std::string waiting = send(model);
  const std::string answered = send(model);
  answer(answered, "merge_failed");
  const std::string other_boot = send(model, true);
  const std::string earlier_version = send(model);
  restamp(job_file(other_boot, true), "ffffffffffffffff");
  restamp(job_file(earlier_version), std::nullopt);
  for (const fs::path& f : {job_file(waiting), queue_of(false) / "done" / (answered + ".json"), job_file(other_boot, true),
                            job_file(earlier_version)})
    stamped_ago(f, std::chrono::hours(25));

  clear_log();
  recover_job_queue();
  recover_sketchup_queue();
  EXPECT_FALSE(job_file(waiting).empty());
  EXPECT_EQ(status(answered)["error_code"], "merge_failed");
  EXPECT_TRUE(job_file(other_boot, true).empty());
  EXPECT_TRUE(job_file(earlier_version).empty());
  const std::string log = today_log();
  EXPECT_EQ(log.find(waiting), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("[ERROR] SketchUp işi {} 24 saatten uzun süre alınmadı, kuyruktan kaldırıldı", other_boot)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(fmt::format("[ERROR] 3ds Max işi {} 24 saatten uzun süre alınmadı", earlier_version)),
            std::string::npos)
      << log;

  const std::size_t events_before = events().size();
  OJson dropped = status(other_boot);
  EXPECT_EQ(dropped["status"], "dropped");
  EXPECT_EQ(dropped["error_code"], "expired");
  EXPECT_EQ(dropped["sku"], "AB-100");
  EXPECT_EQ(dropped["error"], "SketchUp bu işi 24 saat içinde almadı; iş kuyruktan kaldırıldı. Ürünü yeniden gönderin.");
  EXPECT_EQ(status(earlier_version)["error"],
            "3ds Max bu işi 24 saat içinde almadı; iş kuyruktan kaldırıldı. Ürünü yeniden gönderin.");
  EXPECT_EQ(events().size(), events_before);
}

// A job in `processing` older than the result wait was deleted at start
// (any job there, with the clock a day ahead) while its host might still
// be merging it. It stays while it was queued less than the result wait
// ago by the time since boot, or while its host has written a heartbeat
// within the result wait (none comes while a host merges); else it goes,
// named in the log, and its status says that the host closed first.
TEST_F(QueueAges, AJobBeingMergedStaysWhileItsHostMayBeAtIt) {
  const fs::path model = cached("a.max", kMaxHead);
  const std::string fresh = send(model);
  const std::string old = send(model);
  restamp(job_file(old), std::nullopt);
  take(fresh);
  take(old);
  stamped_ago(job_file(fresh, false, "processing"), std::chrono::hours(1));
  stamped_ago(job_file(old, false, "processing"), std::chrono::hours(1));
  const fs::path beat = status_file("max", 4242, utc_now() - std::chrono::seconds(150));

  EXPECT_TRUE(recover_job_queue().empty());
  EXPECT_FALSE(job_file(old, false, "processing").empty());

  fs::remove(beat);
  status_file("max", 77, utc_now());  // another 3ds Max: not the job's
  const auto names = recover_job_queue();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with(old + ".json"));
  EXPECT_FALSE(job_file(fresh, false, "processing").empty());
  OJson gone = status(old);
  EXPECT_EQ(gone["status"], "dropped");
  EXPECT_EQ(gone["error"],
            "3ds Max bu işi bitirmeden kapandı; iş kuyruktan kaldırıldı. Sonucu bilinmiyor — sahneyi kontrol edin.");
}

namespace {

// The program in browser mode under libfaketime, its clock following the
// file `clock` while only the time of day moves (a clock set by hand), in
// the private runtime folder `runtime`.
CopyOptions with_moved_clock(const fs::path& runtime, const fs::path& clock) {
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return CopyOptions{runtime, false, {}, {}, faked_clock_env(clock, false), kFaketimeLibrary};
}

class MovedClock : public QueueAges {
 protected:
  void SetUp() override {
    QueueAges::SetUp();
    ASSERT_TRUE(fs::exists(kFaketimeLibrary)) << "libfaketime is missing (scripts/install-deps)";
    host.emplace(std::vector<std::string>{"--data-root", data_root().string(), "--no-max", "--silent"});
    ASSERT_TRUE(host->running());
    for (const auto& e : fs::directory_iterator(status_dir()))
      if (e.path().filename().string().starts_with("sketchup-")) beat = e.path();
    ASSERT_FALSE(beat.empty());
  }
  void TearDown() override {
    host.reset();
    QueueAges::TearDown();
  }
  // SketchUp (the simulated one, writing its heartbeat every 10 s) shows
  // connected through a few polls, and its heartbeat file stays.
  void host_stays_connected(const ProgramCopy& copy) {
    for (int i = 0; i < 3; ++i) {
      const auto [code, body] = copy.call("sketchup_status");
      ASSERT_EQ(code, 200) << body;
      EXPECT_EQ(parse_json_strict(body)->value("connected", false), true) << body;
      EXPECT_TRUE(fs::exists(beat)) << "the live host's heartbeat was deleted";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // Every log line, whichever day the moved clock named its file after.
  std::string all_logs() {
    std::string out;
    for (const auto& e : fs::directory_iterator(logs_dir())) out += read_text(e.path());
    return out;
  }
  std::optional<FakeHostProcess> host;
  fs::path beat;
};

}  // namespace

// A copy whose clock was a day ahead deleted the heartbeat of a live host
// (so that the other copies showed it as not connected) and a job sent a
// moment before; a clock behind showed the host as not connected. Started
// with its clock moved a day and a year forward and an hour and a day
// back, the program keeps the waiting job and shows the host connected.
TEST_F(MovedClock, AStartWithTheClockMovedKeepsTheWaitingJobAndTheLiveHost) {
  const std::string id = send(cached("a.max", kMaxHead));  // 3ds Max is not running
  const fs::path job = job_file(id);
  const fs::path clock = home() / "clock";
  for (const char* offset : {"+1d", "+365d", "-1h", "-1d"}) {
    SCOPED_TRACE(offset);
    fs::remove_all(logs_dir());
    write_text(clock, offset);
    ProgramCopy copy(with_moved_clock(home() / "run", clock));
    ASSERT_TRUE(copy.ready());
    EXPECT_TRUE(fs::exists(job));
    const std::string log = all_logs();
    EXPECT_NE(log.find("veri kökü"), std::string::npos);  // the start was logged
    EXPECT_EQ(log.find("kuyruktan kaldırıldı"), std::string::npos) << log;
    host_stays_connected(copy);
    EXPECT_EQ(copy.call("job_status", fmt::format(R"({{"jobId":"{}"}})", id)).second, R"({"status":"pending","taken":false})");
  }
}

// The same while the program runs: its clock set forward and back, and a
// sleep of ten minutes (the process stopped, its clock moved on meanwhile).
TEST_F(MovedClock, TheClockMovingWhileTheProgramRunsOrSleepsKeepsTheLiveHost) {
  const fs::path clock_file = home() / "clock";
  write_text(clock_file, "+0\n");
  ProgramCopy copy(with_moved_clock(home() / "run", clock_file));
  ASSERT_TRUE(copy.ready());
  host_stays_connected(copy);
  for (const char* offset : {"+1d", "-1d", "+365d"}) {
    SCOPED_TRACE(offset);
    write_text(clock_file, std::string(offset) + "\n");
    host_stays_connected(copy);
  }
  write_text(clock_file, "+0\n");
  ASSERT_EQ(::kill(copy.pid(), SIGSTOP), 0);
  write_text(clock_file, "+10m\n");
  ASSERT_EQ(::kill(copy.pid(), SIGCONT), 0);
  host_stays_connected(copy);
}

// What the hosts or the user put into the queue and status folders with an
// old time: a FIFO, a folder, a link to a file or a folder outside, a huge
// or garbled job. The start-up cleaning and the host polls neither hang,
// nor follow a link, nor delete anything but the queue's own old files.
TEST_F(QueueAges, OddFilesInTheQueuesAreLeftAloneAndNothingHangs) {
  const fs::path outside = home() / "outside";
  write_text(outside / "keep.json", R"({"alive_at":"2020-01-01T00:00:00Z","pid":1})");
  const auto old = [](const fs::path& p) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  std::vector<fs::path> odd;
  for (const fs::path& dir : {queue_of(false) / "inbox", queue_of(false) / "processing", queue_of(false) / "done",
                             queue_of(false) / "sent", queue_of(true) / "inbox", queue_of(true) / "processing",
                             status_dir()}) {
    fs::create_directories(dir);
    const std::string stem = dir == status_dir() ? "max-" : "2026-01-01T00-00-00.000-0000_";
    ASSERT_EQ(::mkfifo((dir / (stem + "f1.json")).c_str(), 0644), 0);
    fs::create_directory(dir / (stem + "d1.json"));
    fs::create_symlink(outside / "keep.json", dir / (stem + "l1.json"));
    fs::create_symlink(outside, dir / (stem + "l2.json"));
    for (const char* n : {"f1.json", "d1.json", "l1.json", "l2.json"}) {
      old(dir / (stem + n));
      odd.push_back(dir / (stem + n));
    }
  }
  // A garbled and a huge job, a day old: queue files that go, said in the log.
  const fs::path garbled = queue_of(false) / "inbox" / "2026-01-01T00-00-00.000-0001_zz.json";
  const fs::path huge = queue_of(false) / "inbox" / "2026-01-01T00-00-00.000-0002_yy.json";
  write_text(garbled, std::string("{\"job_id\":\"zz\",\"queued\":{\"boot\":") + std::string(100000, '['));
  write_text(huge, R"({"job_id":"yy","queued":{"boot":"0000000000000000","since_boot_ms":1}})" + std::string(3 << 20, ' '));
  old(garbled);
  old(huge);

  clear_log();
  auto done = std::async(std::launch::async, [] {
    recover_job_queue();
    recover_sketchup_queue();
    max_host_status(std::nullopt);
    sketchup_host_status(std::nullopt);
    return true;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the cleaning or a poll hung";
  for (const auto& p : odd) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::exists(outside / "keep.json"));
  EXPECT_FALSE(fs::exists(garbled));
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_NE(today_log().find("3ds Max işi ? 24 saatten uzun süre alınmadı"), std::string::npos) << today_log();
  EXPECT_EQ(to_text(max_host_status(std::nullopt)["connected"]), "false");
}

// A host writes its result and then removes the job: a host closed (or a
// computer turned off) between the two leaves a job with its answer. The
// start-up cleaning took such a job away as never taken or unfinished and
// wrote that over the host's answer, so the user was told that the
// transfer's outcome was unknown though it had succeeded.
TEST_F(QueueAges, AJobWithItsAnswerKeepsTheAnswerWhenItGoes) {
  const fs::path model = cached("a.max", kMaxHead);
  struct Case {
    const char* folder;
    bool sketchup;
  } cases[] = {{"inbox", false}, {"processing", false}, {"inbox", true}, {"processing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.sketchup ? "sketchup" : "max", c.folder));
    const std::string id = send(model, c.sketchup);
    restamp(job_file(id, c.sketchup), "ffffffffffffffff");
    if (std::string_view(c.folder) == "processing") take(id, c.sketchup);
    const fs::path job = job_file(id, c.sketchup, c.folder);
    ASSERT_FALSE(job.empty());
    stamped_ago(job, std::chrono::hours(25));
    write_text(queue_of(c.sketchup) / "done" / (id + ".json"),
               Json{{"job_id", id}, {"status", "ok"}, {"sku", "AB-100"}}.dump());
    clear_log();
    c.sketchup ? recover_sketchup_queue() : recover_job_queue();
    EXPECT_TRUE(job_file(id, c.sketchup, c.folder).empty());
    const OJson answer = status(id);
    EXPECT_EQ(answer["status"], "ok") << to_text(answer);
    EXPECT_EQ(today_log().find("alınmadı"), std::string::npos) << today_log();
  }
}
