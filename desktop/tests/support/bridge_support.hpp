#pragma once
// Shared pieces of the host-bridge tests: a shell without a window whose
// resource folder is the built program's (where the bridge files are copied),
// command calls through the dispatcher, the simulated host, and readers of
// the usage events and the log.
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/paths.hpp"
#include "platform/scripted_dialogs.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

extern char** environ;

namespace tarn::testing {

inline fs::path built_resource_dir() { return fs::path(TARN_BINARY).parent_path(); }

class BridgeHandle : public AppHandle {
 public:
  bool deliver_event(std::string_view, const std::string&) override { return true; }
  Result<void> allow_asset_dir(const fs::path&) override { return {}; }
  std::optional<fs::path> resource_dir() const override { return resources; }
  DialogService& dialogs() override { return dialog_service; }
  void restart() override {}
  std::optional<fs::path> resources = built_resource_dir();
  ScriptedDialogs dialog_service;
};

// A temp home whose user folders are shaped like the Windows ones:
// local (LocalAppData) and roaming (RoamingAppData), with the dispatcher.
class BridgeTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    register_all_commands(dispatcher);
  }

  std::pair<bool, std::string> call(std::string_view name, const std::string& args = "{}") {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto parsed = parse_json_strict(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    EXPECT_TRUE(dispatcher.dispatch(name, *parsed, handle,
                                    [done](bool ok, std::string text) { done->set_value({ok, text}); }));
    return done->get_future().get();
  }
  // The reply of a command that must succeed, parsed.
  OJson ok(std::string_view name, const std::string& args = "{}") {
    auto [good, text] = call(name, args);
    EXPECT_TRUE(good) << name << " " << args << ": " << text;
    if (!good) return nullptr;
    return *parse_json_strict(text);
  }
  // The parsed reply of a command called on a thread of its own, or nothing
  // when it does not come back within a minute: a read that blocks fails
  // the test instead of hanging it.
  std::optional<OJson> reply_soon(std::string name, std::string args = "{}") {
    auto done = std::make_shared<std::promise<std::string>>();
    auto reply = done->get_future();
    std::thread([this, done, name, args] { done->set_value(call(name, args).second); }).detach();
    if (reply.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    auto parsed = parse_json_strict(reply.get());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  std::string failure(std::string_view name, const std::string& args = "{}") {
    auto [good, text] = call(name, args);
    EXPECT_FALSE(good) << name << " " << args << ": " << text;
    return text;
  }

  std::string today_log() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
  void clear_log() { fs::remove(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
  std::vector<OJson> events() {
    std::vector<OJson> out;
    std::istringstream in(read_text(pending_events_path()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(*parse_json_strict(line));
    return out;
  }

  fs::path local() const { return home() / "local"; }
  fs::path roaming() const { return home() / "roaming"; }

  std::shared_ptr<BridgeHandle> handle = std::make_shared<BridgeHandle>();
  AppState state{std::nullopt};
  Runtime runtime{4, 2};
  Dispatcher dispatcher{state, runtime};
};

// The simulated host as a child process, in the test's data folder.
class FakeHostProcess {
 public:
  explicit FakeHostProcess(std::vector<std::string> switches) {
#ifdef TARN_FAKEHOST
    std::vector<std::string> argv_s{TARN_FAKEHOST, "--poll-ms", "50"};
    argv_s.insert(argv_s.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Wait for its ready line: the heartbeats are written by then.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    ready_line = line;
#else
    (void)switches;
#endif
  }
  ~FakeHostProcess() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  bool running() const { return pid_ > 0 && ready_line.starts_with("fakehost: ready"); }
  std::string ready_line;

 private:
  pid_t pid_ = -1;
};

// Polls job_status until the reply is no longer pending (or the time is up).
template <class Call>
OJson wait_for_result(Call&& job_status, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  OJson r;
  do {
    r = job_status();
    if (!(r.is_object() && r.value("status", "") == "pending")) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return r;
}

}  // namespace tarn::testing
