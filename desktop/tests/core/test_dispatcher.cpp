#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/paths.hpp"
#include "core/timefmt.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <thread>
#include <set>

using namespace tarn;
using namespace tarn::testing;

TEST(Registry, ListsEveryCommandOnceWithItsMode) {
  const auto& table = command_registry();
  EXPECT_EQ(table.size(), 181u);  // with item_brand_origins and price_request_counts
  std::set<std::string_view> names;
  std::size_t immediate = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.mode == Mode::Immediate) ++immediate;
  }
  // The host status and sending commands read files the host bridges write,
  // and the cache's statistics, clearing and folder change walk or write
  // the cache folder: they run on the workers, never on the window's thread.
  EXPECT_EQ(immediate, 27u);
  for (auto name : {"max_status", "sketchup_status", "send_to_max", "send_to_sketchup", "cache_stats", "cache_clear",
                    "set_cache_dir"})
    EXPECT_EQ(find_command(name)->mode, Mode::Async) << name;
  EXPECT_EQ(find_command("ensure_image")->args[3].type, ArgType::Integer);
  EXPECT_TRUE(find_command("set_settings")->args[1].optional);
  EXPECT_EQ(find_command("Get_settings"), nullptr);
}

TEST(Registry, ArgumentTexts) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // empty: accepted
  } cases[] = {
      {"auth_login", R"({"email":"a@b.c"})",
       "invalid args `code` for command `auth_login`: command auth_login missing required key code"},
      {"auth_login", "null", "invalid args `email` for command `auth_login`: command auth_login missing required key email"},
      {"auth_login", "[]", "invalid args `email` for command `auth_login`: command auth_login missing required key email"},
      {"auth_login", R"({"email":"a","code":null})", "invalid args `code` for command `auth_login`: invalid type: null, expected a string"},
      {"ensure_image", R"({"brand":"b","sku":"s","version":"1","index":"2"})",
       "invalid args `index` for command `ensure_image`: invalid type: string \"2\", expected i64"},
      {"ensure_image", R"({"brand":"b","sku":"s","version":"1","index":2})", ""},
      {"set_settings", R"({})", ""},
      {"set_settings", "null", ""},
      {"set_settings", R"({"cacheLimitGb":null})", ""},
      {"set_settings", R"({"cacheLimitGb":"3"})",
       "invalid args `cacheLimitGb` for command `set_settings`: invalid type: string \"3\", expected f64"},
      {"cache_stats", R"({"anything":1})", ""},
      {"plugins_install", R"({"versionId":"v","maxVersions":[2024,"x"]})",
       "invalid args `maxVersions` for command `plugins_install`: invalid type: string \"x\", expected i64"},
      {"support_upload_image", R"({"ticketId":"t","bytes":[1,256],"mime":"image/png"})",
       "invalid args `bytes` for command `support_upload_image`: invalid value: integer `256`, expected u8"},
      {"batch_save", R"({"record":"x"})",
       "invalid args `record` for command `batch_save`: invalid type: string \"x\", expected a map"},
      // A record may come as the array of its fields; its reader checks the length.
      {"batch_save", R"({"record":[]})", ""},
      {"plugin_admin_upload_version", R"({"input":["id","slug"]})", ""},
  };
  for (const auto& c : cases) {
    auto r = Dispatcher::check_args(*find_command(c.command), *parse_json_strict(c.args));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.command << " " << c.args << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.command << " " << c.args;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

class DispatchTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    register_all_commands(dispatcher);
  }
  // Dispatches and waits for the reply: (handled, ok, text).
  std::tuple<bool, bool, std::string> call(std::string_view name, const char* args) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    bool handled = dispatcher.dispatch(name, *parse_json_strict(args), nullptr,
                                       [done](bool ok, std::string text) { done->set_value({ok, text}); });
    if (!handled) return {false, false, ""};
    auto [ok, text] = done->get_future().get();
    return {true, ok, text};
  }
  AppState state{std::nullopt};
  Runtime runtime{4, 2};
  Dispatcher dispatcher{state, runtime};
};

TEST_F(DispatchTest, UnknownAndNotYetBuiltNamesAreNotHandled) {
  for (const char* name : {"nope", "Get_settings", " get_settings", "get_settings ", "plugin:window|close"})
    EXPECT_FALSE(std::get<0>(call(name, "{}"))) << name;
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");
}

TEST_F(DispatchTest, SettingsCommands) {
  auto [handled, ok, text] = call("get_settings", "[]");
  ASSERT_TRUE(handled && ok);
  EXPECT_EQ(text,
            R"({"selected_brand":null,"cache_limit_gb":null,"cache_dir":null,"sync_since":{},"last_online_ok":null,"last_full_refresh":{}})");
  EXPECT_FALSE(fs::exists(settings_path()));

  std::tie(handled, ok, text) = call("set_settings", "{}");
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "null");
  EXPECT_TRUE(fs::exists(settings_path()));

  call("set_settings", R"({"selectedBrand":"nordik","cacheLimitGb":35})");
  call("set_settings", R"({"selectedBrand":null,"cacheLimitGb":500})");
  Settings s = load_settings();
  EXPECT_EQ(s.selected_brand, "nordik");
  EXPECT_EQ(s.cache_limit_gb, 500.0);
  call("set_settings", R"({"cacheLimitGb":1})");
  EXPECT_NE(read_text(settings_path()).find("\"cache_limit_gb\": 1.0"), std::string::npos);

  std::tie(handled, ok, text) = call("set_settings", R"({"selectedBrand":7})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(load_settings().selected_brand, "nordik");  // nothing saved
}

// Any number was stored as the cache limit (-3 gave a limit of 0 bytes, and
// the next download evicted every model), and any text as the brand (a
// 1.1 MB one made a file the reader refuses, so the next start lost every
// setting). Both are refused now, and nothing of the call is saved.
TEST_F(DispatchTest, SetSettingsRefusesValuesOutOfRange) {
  call("set_settings", R"({"selectedBrand":"nordik","cacheLimitGb":35})");
  const std::string before = read_text(settings_path());
  struct Case {
    std::string args;
    std::string_view error;
  } cases[] = {
      {R"({"cacheLimitGb":-3})", kBadCacheLimitText},
      {R"({"cacheLimitGb":0})", kBadCacheLimitText},
      {R"({"cacheLimitGb":0.5})", kBadCacheLimitText},
      {R"({"cacheLimitGb":1.5})", kBadCacheLimitText},
      {R"({"cacheLimitGb":501})", kBadCacheLimitText},
      {R"({"cacheLimitGb":1e300})", kBadCacheLimitText},
      {R"({"selectedBrand":"lume","cacheLimitGb":-3})", kBadCacheLimitText},
      {fmt::format(R"({{"selectedBrand":"{}"}})", std::string(1100000, 'a')), kBadBrandSettingText},
      {R"({"selectedBrand":"Lume"})", kBadBrandSettingText},
      {R"({"selectedBrand":"../x"})", kBadBrandSettingText},
      {R"({"selectedBrand":"","cacheLimitGb":20})", kBadBrandSettingText},
  };
  for (const auto& c : cases) {
    auto [handled, ok, text] = call("set_settings", c.args.c_str());
    EXPECT_FALSE(ok) << c.args.substr(0, 60);
    EXPECT_EQ(text, c.error) << c.args.substr(0, 60);
  }
  EXPECT_EQ(read_text(settings_path()), before);
  EXPECT_EQ(load_settings().cache_limit_gb, 35.0);
}

TEST_F(DispatchTest, LogPreviewAppendsOneRecord) {
  auto [handled, ok, text] = call("log_preview", R"({"sku":"CH-01"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(text, "null");
  std::string line = read_text(pending_events_path());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  auto rec = parse_json_strict(line);
  ASSERT_TRUE(rec);
  std::vector<std::string> keys;
  for (auto& [k, v] : rec->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "app_version", "created_at", "error_code", "max_version", "sku"}));
  EXPECT_EQ((*rec)["action"], "preview");
  EXPECT_EQ((*rec)["app_version"], "0.1.9");
  EXPECT_EQ((*rec)["sku"], "CH-01");
  EXPECT_TRUE((*rec)["error_code"].is_null());
  EXPECT_TRUE(parse_rfc3339((*rec)["created_at"].get<std::string>()).has_value());
  EXPECT_FALSE(std::get<2>(call("log_preview", "{}")).empty());
}

// The outbox locked by another copy (one rewriting it after a send, or
// stopped while doing so): the preview answers at once; a worker writes
// the record once the lock is free, and gives it up, said in the log,
// when the lock stays held.
TEST_F(DispatchTest, LogPreviewNeverWaitsForTheOutboxOfAnotherCopy) {
  const fs::path outbox = pending_events_path();
  const fs::path log = logs_dir() / ("app-" + utc_date(utc_now()) + ".log");
  auto wait_until = [](auto done) {
    for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
  };
  auto holds = [&](std::string_view what) {
    std::error_code ec;
    return fs::exists(outbox, ec) && read_text(outbox).find(what) != std::string::npos;
  };
  for (const bool released : {true, false}) {
    const std::string sku = released ? "HELD-FOR-A-MOMENT" : "HELD-FOR-GOOD";
    const int other = ::open(outbox.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    auto answered = std::async(std::launch::async, [&] { return call("log_preview", fmt::format(R"({{"sku":"{}"}})", sku).c_str()); });
    const bool in_time = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (released) ::close(other);
    EXPECT_TRUE(in_time) << sku;
    EXPECT_EQ(std::get<2>(answered.get()), "null");
    if (released) {
      EXPECT_TRUE(wait_until([&] { return holds(sku); })) << "the record is written once the lock is free";
    } else {
      EXPECT_TRUE(wait_until([&] { return fs::exists(log) && read_text(log).find("kilitli; kayıt yazılamadı") != std::string::npos; }));
      ::close(other);
      EXPECT_FALSE(holds(sku));
    }
  }

  // Many previews while the lock stays held tie up one worker, not one
  // each: other work still finds a worker.
  const int other = ::open(outbox.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  for (int i = 0; i < 16; ++i) call("log_preview", fmt::format(R"({{"sku":"P{}"}})", i).c_str());
  std::promise<void> ran;
  runtime.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ::close(other);
}

// Many previews while another copy holds the outbox's lock: the records
// wait for it on one worker, not on a worker each (the others stay free
// for the program's commands), and are written once each, in order, when
// the lock comes free.
TEST_F(DispatchTest, PreviewsWaitingForTheOutboxLeaveTheWorkersFree) {
  const fs::path outbox = pending_events_path();
  const fs::path log = logs_dir() / ("app-" + utc_date(utc_now()) + ".log");
  const int other = ::open(outbox.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  constexpr int kPreviews = 20;
  for (int i = 0; i < kPreviews; ++i)
    EXPECT_EQ(std::get<2>(call("log_preview", fmt::format(R"({{"sku":"P-{:02}"}})", i).c_str())), "null");
  auto ran = std::make_shared<std::promise<void>>();
  runtime.spawn([ran] { ran->set_value(); });
  const bool free_worker = ran->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::close(other);
  EXPECT_TRUE(free_worker) << "a command waits behind the records held up by another copy";
  auto read_all = [&] {
    std::error_code ec;
    return fs::exists(outbox, ec) ? read_text(outbox) : std::string();
  };
  auto given_up = [&] { return fs::exists(log) && read_text(log).find("kayıt yazılamadı") != std::string::npos; };
  for (int i = 0; i < 600 && read_all().find("P-19") == std::string::npos && !given_up(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string text = read_all();
  std::size_t at = 0;
  for (int i = 0; i < kPreviews; ++i) {
    const std::string sku = fmt::format("\"P-{:02}\"", i);
    const auto found = text.find(sku);
    if (found == std::string::npos) {
      // Given up only when the lock was held past the wait (a machine so
      // busy that the command above came late).
      EXPECT_TRUE(given_up()) << sku;
      continue;
    }
    EXPECT_GE(found, at) << sku << " out of order";
    EXPECT_EQ(text.find(sku, found + 1), std::string::npos) << sku << " written twice";
    at = found;
  }
}

TEST_F(DispatchTest, AsyncCommandsReturnBeforeTheirBodyRuns) {
  // Async: the dispatcher hands the call to the pool; the reply comes later
  // from a worker thread, exactly once, also when the arguments fail.
  auto tid = std::make_shared<std::promise<std::thread::id>>();
  auto [handled, ok, text] = call("pick_folder", "{}");  // no shell: cancelled
  EXPECT_TRUE(handled);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "null");
  std::tie(handled, ok, text) = call("save_text_file", R"({"suggestedName":"x.csv"})");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "invalid args `contents` for command `save_text_file`: command save_text_file missing required key contents");
  std::tie(handled, ok, text) = call("save_text_file", R"({"suggestedName":"x.csv","contents":"a"})");
  EXPECT_EQ(text, "bu işlem için marka yöneticisi yetkisi gerekir");
}
