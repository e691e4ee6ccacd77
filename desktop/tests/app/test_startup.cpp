#include "app/startup.hpp"
#include "core/paths.hpp"
#include "hosts/queue.hpp"
#include "platform/single_instance.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

using namespace tarn;
using namespace tarn::testing;

class StartupTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
  }
  void aged(const fs::path& file, std::chrono::hours age) {
    write_text(file, "{}");
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  std::string today_log() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
};

namespace {

// The program in browser mode as a process of its own, on this test's data
// folder, with the runtime folder `runtime`.
class ProgramCopy {
 public:
  explicit ProgramCopy(const fs::path& runtime) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = TARN_BINARY, flag = "--browser-mode";
    char* argv[] = {bin.data(), flag.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Its one line comes once the start is over (and its sweep with it).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string line;
    char c = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(fds[0]);
    ready_ = line.starts_with("browser mode: http://127.0.0.1:");
  }
  ~ProgramCopy() { stop(); }
  bool ready() const { return ready_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the copy did not end on SIGTERM";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace

// A copy started under another runtime folder (another login, ssh, sudo)
// does not see the running copy's single-instance guard. It used to take the
// other copy's working folders for leftovers of a killed run and delete them;
// the data folder itself now says whether another copy uses it.
TEST_F(StartupTest, TheStartSweepLeavesAloneTheFoldersOfACopyRunningUnderAnotherRuntimeFolder) {
  auto runtime = [&](const char* name) {
    const fs::path dir = home() / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
  };
  auto skipped = [&] {
    std::size_t n = 0;
    const std::string log = today_log();
    for (auto at = log.find("başlangıç temizliği atlandı"); at != std::string::npos;
         at = log.find("başlangıç temizliği atlandı", at + 1))
      ++n;
    return n;
  };
  ProgramCopy first(runtime("run-1"));
  ASSERT_TRUE(first.ready());
  // What the first copy works in meanwhile: an import and an installation.
  const std::vector<fs::path> working = {data_root() / "tmp" / "upload-qxl-knp-0088",
                                         data_root() / "plugins" / "staging" / "acme-tool-0123abcd"};
  for (const auto& dir : working) write_text(dir / "part.bin", "x");

  ProgramCopy second(runtime("run-2"));
  ASSERT_TRUE(second.ready());
  for (const auto& dir : working) EXPECT_TRUE(fs::exists(dir / "part.bin")) << dir;
  EXPECT_EQ(skipped(), 1u) << today_log();

  // The first copy ends while the second runs: the second now holds the data
  // folder, so a third copy under yet another runtime folder sweeps nothing.
  first.stop();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (today_log().find("kilidi bu kopyada") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(today_log().find("kilidi bu kopyada"), std::string::npos) << today_log();
  ProgramCopy third(runtime("run-3"));
  ASSERT_TRUE(third.ready());
  for (const auto& dir : working) EXPECT_TRUE(fs::exists(dir / "part.bin")) << dir;
  EXPECT_EQ(skipped(), 2u);

  // Alone on the data folder, a copy removes what killed runs left.
  third.stop();
  second.stop();
  ProgramCopy alone(runtime("run-1"));
  ASSERT_TRUE(alone.ready());
  for (const auto& dir : working) EXPECT_FALSE(fs::exists(dir)) << dir;
  EXPECT_EQ(skipped(), 2u);
}

namespace {

// A file system that answers `E` to every lock: ENOLCK on NFS without its
// lock service, EOPNOTSUPP, ENOSYS or EINVAL on some network and FUSE mounts.
template <int E>
int lock_refused(int, int) {
  errno = E;
  return -1;
}

}  // namespace

// Where the data folder's file system cannot lock at all, every start used
// to skip the sweep for good, so killed runs' upload folders and catalogue
// temporaries stayed. Such a start now falls back to the single-instance
// guard and says so in the log; another copy holding the lock, or a lock
// that fails for another reason, still stops the sweep.
TEST_F(StartupTest, WhereTheDataFolderCannotBeLockedTheSingleInstanceGuardDecidesTheSweep) {
  const fs::path upload = data_root() / "tmp" / "upload-qxl-knp-0088";
  const fs::path temporary = catalog_dir() / "acme.json.999999.3.tmp";
  struct Case {
    const char* name;
    DataFolderLock::LockCall lock_call;
    bool swept;
    std::string line;
  };
  const std::string fallback = "] veri klasörü kilitlenemiyor (";
  const Case cases[] = {
      {"ENOLCK", lock_refused<ENOLCK>, true, fallback + system_errno_text(ENOLCK)},
      {"EOPNOTSUPP", lock_refused<EOPNOTSUPP>, true, fallback + system_errno_text(EOPNOTSUPP)},
      {"ENOSYS", lock_refused<ENOSYS>, true, fallback + system_errno_text(ENOSYS)},
      {"EINVAL", lock_refused<EINVAL>, true, fallback + system_errno_text(EINVAL)},
      {"another copy", lock_refused<EWOULDBLOCK>, false, "bu veri klasörünü başka bir kopya kullanıyor"},
      {"EIO", lock_refused<EIO>, false, "veri klasörünün kilidi alınamadı: " + system_errno_text(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(upload / "part.bin", "x");
    write_text(temporary, "{");
    fs::remove(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now())));
    auto lock = DataFolderLock::take(data_root(), c.lock_call);
    start_on_data_folder(*lock);
    EXPECT_EQ(fs::exists(upload), !c.swept);
    EXPECT_EQ(fs::exists(temporary), !c.swept);
    EXPECT_NE(today_log().find(c.line), std::string::npos) << today_log();
    if (c.swept) EXPECT_NE(today_log().find("tek kopya denetimine göre yapılıyor"), std::string::npos);
    EXPECT_EQ(today_log().find("başlangıç temizliği atlandı") == std::string::npos, c.swept) << today_log();
  }

  // A second launch on such a folder leaves the running copy's folders and
  // is still stopped by the single-instance guard.
  auto running = SingleInstanceGuard::acquire({"tarn-library"}, "/", nullptr);
  ASSERT_TRUE(running);
  write_text(upload / "part.bin", "x");
  auto lock = DataFolderLock::take(data_root(), lock_refused<ENOLCK>);
  start_on_data_folder(*lock);
  EXPECT_TRUE(fs::exists(upload / "part.bin"));
  EXPECT_FALSE(SingleInstanceGuard::acquire({"tarn-library", "again"}, "/", nullptr));
}

TEST_F(StartupTest, QueueRecoveryKeepsFreshJobsAndNamesUnfinishedOnes) {
  using namespace std::chrono_literals;
  aged(queue_inbox_dir() / "old.json", 25h);
  aged(queue_inbox_dir() / "new.json", 23h);
  aged(queue_done_dir() / "old-result.json", 26h);
  fs::create_directories(queue_inbox_dir() / "folder");
  fs::last_write_time(queue_inbox_dir() / "folder", fs::file_time_type::clock::now() - 48h);
  aged(queue_processing_dir() / "a.json", 1h);
  aged(queue_processing_dir() / "b \"q\".json", 1h);

  auto names = recover_job_queue();
  EXPECT_FALSE(fs::exists(queue_inbox_dir() / "old.json"));
  EXPECT_TRUE(fs::exists(queue_inbox_dir() / "new.json"));
  EXPECT_FALSE(fs::exists(queue_done_dir() / "old-result.json"));
  EXPECT_TRUE(fs::exists(queue_inbox_dir() / "folder"));  // not a file
  EXPECT_TRUE(fs::is_empty(queue_processing_dir()));
  ASSERT_EQ(names.size(), 2u);
  std::string log = today_log();
  EXPECT_NE(log.find("[ERROR] yarım kalan işler tespit edildi: ["), std::string::npos);
  EXPECT_NE(log.find("\"a.json\""), std::string::npos);
  EXPECT_NE(log.find(R"("b \"q\".json")"), std::string::npos);

  aged(sketchup_queue_dir("processing") / "s.json", 1h);
  recover_sketchup_queue();
  EXPECT_NE(today_log().find("[ERROR] yarım kalan SketchUp işleri tespit edildi: [\"s.json\"]"), std::string::npos);

  fs::remove(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now())));
  EXPECT_TRUE(recover_job_queue().empty());
  EXPECT_EQ(today_log(), "");  // an empty processing folder logs nothing
}

// The clean-up used to follow a `processing` (or `inbox`, `done`) folder
// that is a link and delete every file in its target; it touches only
// regular job files of the queue's own folders, and leaves a job a host may
// still be merging (younger than the page's wait for its result).
TEST_F(StartupTest, QueueRecoveryStaysInsideTheQueueFolders) {
  using namespace std::chrono_literals;
  const fs::path outside = home() / "precious";
  aged(outside / "a.json", 48h);
  aged(outside / "b.json", 48h);
  for (const fs::path& dir : {queue_processing_dir(), queue_inbox_dir(), sketchup_queue_dir("done")}) {
    fs::remove_all(dir);
    fs::create_directory_symlink(outside, dir);
  }
  EXPECT_TRUE(recover_job_queue().empty());
  EXPECT_TRUE(recover_sketchup_queue().empty());
  EXPECT_TRUE(fs::exists(outside / "a.json"));
  EXPECT_TRUE(fs::exists(outside / "b.json"));

  fs::remove(queue_processing_dir());
  fs::create_directories(queue_processing_dir());
  aged(queue_processing_dir() / "old.json", 1h);
  write_text(queue_processing_dir() / "merging.json", "{}");  // taken by a host a moment ago
  aged(queue_processing_dir() / "notes.txt", 1h);             // not a job file
  fs::create_symlink(outside / "a.json", queue_processing_dir() / "link.json");
  EXPECT_EQ(recover_job_queue(), std::vector<std::string>{"old.json"});
  EXPECT_TRUE(fs::exists(queue_processing_dir() / "merging.json"));
  EXPECT_TRUE(fs::exists(queue_processing_dir() / "notes.txt"));
  EXPECT_TRUE(fs::is_symlink(queue_processing_dir() / "link.json"));
  EXPECT_TRUE(fs::exists(outside / "a.json"));
}

// A catalogue write killed between its write and its rename left its
// temporary for ever; the start removes those of other processes.
TEST_F(StartupTest, StaleCatalogueTemporariesGo) {
  const fs::path dir = catalog_dir();
  write_text(dir / "acme.json", "{}");
  write_text(dir / "acme.json.999999.3.tmp", "{");
  write_text(dir / "acme.collections.json.12.0.tmp", "[");
  const std::string mine = fmt::format("acme.json.{}.0.tmp", ::getpid());
  write_text(dir / mine, "{");
  write_text(dir / "notes.tmp", "x");
  remove_stale_temporaries("catalog");
  EXPECT_FALSE(fs::exists(dir / "acme.json.999999.3.tmp"));
  EXPECT_FALSE(fs::exists(dir / "acme.collections.json.12.0.tmp"));
  EXPECT_TRUE(fs::exists(dir / mine));
  EXPECT_TRUE(fs::exists(dir / "acme.json"));
  EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
}

TEST_F(StartupTest, BackendConfigurationSourceOrder) {
  EXPECT_FALSE(resolve_backend_config().has_value());  // nothing built in for tests

  write_text(data_root() / "config.json", R"({"supabase_url":"http://file","supabase_anon_key":"k1","extra":1})");
  ASSERT_TRUE(resolve_backend_config());
  EXPECT_EQ(resolve_backend_config()->supabase_url, "http://file");

  ::setenv("KAVO_SUPABASE_URL", "http://env", 1);
  ::setenv("KAVO_SUPABASE_ANON_KEY", "", 1);  // incomplete: the file decides
  EXPECT_EQ(resolve_backend_config()->supabase_url, "http://file");
  ::setenv("KAVO_SUPABASE_ANON_KEY", "k2", 1);
  EXPECT_EQ(resolve_backend_config()->supabase_anon_key, "k2");
  ::unsetenv("KAVO_SUPABASE_URL");

  for (const char* bad : {R"({"supabase_url":"","supabase_anon_key":"k"})", R"({"supabase_url":"u"})",
                          R"({"supabase_url":"u","supabase_anon_key":5})",
                          R"({"supabase_url":"u","supabase_url":"v","supabase_anon_key":"k"})", "not json"}) {
    write_text(data_root() / "config.json", bad);
    EXPECT_FALSE(resolve_backend_config().has_value()) << bad;
  }
  write_text(data_root() / "config.json", R"({"supabase_url":"  ","supabase_anon_key":" "})");
  EXPECT_TRUE(resolve_backend_config().has_value());  // blanks count as values

  ::setenv("KAVO_LOCAL_TEST", "1", 1);  // the test data root has a config of its own
  EXPECT_FALSE(resolve_backend_config().has_value());
  EXPECT_EQ(builtin_config_text(), "{\n  \"supabase_url\": \"\",\n  \"supabase_anon_key\": \"\"\n}\n");
}

TEST_F(StartupTest, DataRootLinesInTheLog) {
  log_data_root();
  EXPECT_NE(today_log().find("[INFO] veri kökü: " + data_root().string() + "\n"), std::string::npos);
  EXPECT_EQ(today_log().find("yönlendiriliyor"), std::string::npos);

  // A data root reached through a link logs where it really lies.
  fs::path real = home() / "elsewhere";
  fs::create_directories(real);
  fs::rename(data_root(), real / "root");
  fs::create_directory_symlink(real / "root", data_root());
  log_data_root();
  EXPECT_NE(today_log().find("[ERROR] veri kökü yönlendiriliyor → " + (real / "root").string()), std::string::npos);
}
