#include "admin/zip_import.hpp"
#include "app/startup.hpp"
#include "cache/cache.hpp"
#include "core/paths.hpp"
#include "core/run_owner.hpp"
#include "hosts/queue.hpp"
#include "platform/single_instance.hpp"
#include "support/program_copy.hpp"
#include "support/test_processes.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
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
  // A runtime folder of its own (another login, ssh, sudo), private as the
  // single-instance guard wants it.
  fs::path runtime(const char* name) {
    const fs::path dir = home() / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
  }
  void aged(const fs::path& file, std::chrono::hours age) {
    write_text(file, "{}");
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  std::string today_log() { return read_text(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now()))); }
};


// A copy started under another runtime folder (another login, ssh, sudo)
// does not see the running copy's single-instance guard. It used to take the
// other copy's working folders for leftovers of a killed run and delete them;
// the data folder itself now says whether another copy uses it.
TEST_F(StartupTest, TheStartSweepLeavesAloneTheFoldersOfACopyRunningUnderAnotherRuntimeFolder) {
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

// What the start sweeps used to depend on the data folder's lock alone. A
// copy whose lock failed (ENOLCK: a lock service that fails for one copy,
// NFS homes shared between machines) while another copy held it deleted that
// copy's catalogue temporary (named by its running process id) and its import
// working folder mid-upload; a copy that got the lock beside one whose lock
// had failed did the same. The sweep now goes by the run that each piece of
// work names, whatever the lock says: a running process's work stays, a dead
// run's goes (a process id now borne by a process that began later is a dead
// run's too), another computer's stays. What names no run goes only while no
// other copy uses the folder, as the lock and the copies' marks show.
TEST_F(StartupTest, TheSweepRemovesWhatEndedRunsLeftAndNothingOfARunningOneWhateverTheLockSays) {
  using namespace std::chrono_literals;
  OtherProcess running, ended;
  const auto running_run = running_process(running.pid());
  const auto ended_run = running_process(ended.pid());
  ASSERT_TRUE(running_run && ended_run);
  ended.end();
  RunOwner reused = *running_run;  // the same id, borne by a later process
  reused.start -= 1;
  RunOwner earlier_boot = *running_run;
  earlier_boot.boot = earlier_boot.boot == "00000000" ? "00000001" : "00000000";
  RunOwner elsewhere = *running_run;
  elsewhere.computer = elsewhere.computer == "00000000" ? "00000001" : "00000000";
  // A run of a PID namespace that this /proc does not show: not known to
  // have ended, whatever its id reads as here.
  RunOwner unseen = *ended_run;
  unseen.pid_namespace = 1;
  auto run = [](const RunOwner& owner) { return run_owner_text(owner); };
  // As earlier versions wrote a run, without its namespace.
  auto earlier_form = [](const RunOwner& owner) {
    return fmt::format("{}-{}-{}{}", owner.pid, owner.start, owner.computer, owner.boot);
  };
  const fs::path cat = catalog_dir(), tmp = data_root() / "tmp";

  const std::vector<fs::path> kept = {
      cat / fmt::format("nordvik.json.{}.1.tmp", running.pid()),  // as earlier versions name them
      cat / fmt::format("nordvik.json.{}.2.tmp", run(*running_run)),
      tmp / "upload-qxl-knp-0088",
      cat / fmt::format("ege.json.{}.1.tmp", run(elsewhere)),
      tmp / "upload-ege-knp-0001",
      cat / fmt::format("nordvik.json.{}.5.tmp", earlier_form(*running_run)),
      cat / fmt::format("acme.json.{}.5.tmp", run(unseen)),
  };
  const std::vector<fs::path> gone = {
      cat / fmt::format("acme.json.{}.1.tmp", ended.pid()),
      cat / fmt::format("acme.json.{}.2.tmp", run(*ended_run)),
      cat / fmt::format("lume.json.{}.3.tmp", running.pid()),  // written before that process began
      cat / fmt::format("lume.json.{}.4.tmp", run(reused)),
      tmp / "upload-ab-cd-12345",
      tmp / "upload-ab-cd-12346",
      cat / fmt::format("acme.json.{}.6.tmp", earlier_form(*ended_run)),
  };
  const std::map<fs::path, RunOwner> marks = {{tmp / "upload-qxl-knp-0088", *running_run},
                                              {tmp / "upload-ege-knp-0001", elsewhere},
                                              {tmp / "upload-ab-cd-12345", *ended_run},
                                              {tmp / "upload-ab-cd-12346", earlier_boot}};
  // What names no run: an earlier version's import folder, an unpacked
  // plug-in package.
  const std::vector<fs::path> unowned = {tmp / "upload-qxl-knp-0099",
                                         data_root() / "plugins" / "staging" / "acme-tool-0123abcd"};
  auto plant = [&] {
    for (const auto& file : {kept, gone}) {
      for (const auto& path : file) {
        if (path.parent_path() == tmp) write_text(path / "part.bin", "x");
        else write_text(path, "{");
      }
    }
    for (const auto& [dir, owner] : marks) write_text(dir / kWorkFolderOwnerMark, run_owner_text(owner) + "\n");
    fs::last_write_time(cat / fmt::format("lume.json.{}.3.tmp", running.pid()),
                        fs::file_time_type::clock::now() - 1h);
    for (const auto& dir : unowned) write_text(dir / "part.bin", "x");
  };

  enum class Beside { none, copy_here, copy_elsewhere };
  struct Case {
    const char* name;
    DataFolderLock::LockCall lock_call;
    Beside beside;
    std::string line;  // what the log says of the locks or of the sweep
    bool unowned_swept;
  };
  const std::string fallback = "] veri klasörü kilitlenemiyor (";
  const std::string skipped = "] başlangıç temizliği atlandı: ";
  const std::string other_copy = skipped + "bu veri klasörünü başka bir kopya kullanıyor";
  const Case cases[] = {
      {"held", nullptr, Beside::none, "", true},
      {"ENOLCK", lock_refused<ENOLCK>, Beside::none, fallback + system_errno_text(ENOLCK), true},
      {"EOPNOTSUPP", lock_refused<EOPNOTSUPP>, Beside::none, fallback + system_errno_text(EOPNOTSUPP), true},
      {"ENOSYS", lock_refused<ENOSYS>, Beside::none, fallback + system_errno_text(ENOSYS), true},
      {"EINVAL", lock_refused<EINVAL>, Beside::none, fallback + system_errno_text(EINVAL), true},
      {"another copy holds the lock", lock_refused<EWOULDBLOCK>, Beside::none, other_copy, false},
      {"EIO", lock_refused<EIO>, Beside::none, skipped + "veri klasörünün kilidi alınamadı: " + system_errno_text(EIO),
       false},
      // A copy whose own lock failed runs beside this one: its mark tells.
      {"ENOLCK beside a copy", lock_refused<ENOLCK>, Beside::copy_here, other_copy, false},
      {"held beside a copy", nullptr, Beside::copy_here, other_copy, false},
      {"ENOLCK beside another computer's copy", lock_refused<ENOLCK>, Beside::copy_elsewhere,
       skipped + "bu veri klasörünü başka bir bilgisayardaki bir kopya kullanıyor olabilir", false},
  };
  const fs::path copies = data_root() / ".instances";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant();
    fs::remove_all(copies);
    // A copy that has ended left its mark: it stops nothing.
    write_text(copies / run(*ended_run), "");
    if (c.beside == Beside::copy_here) write_text(copies / run(*running_run), "");
    if (c.beside == Beside::copy_elsewhere) write_text(copies / run(elsewhere), "");
    fs::remove(logs_dir() / fmt::format("app-{}.log", utc_date(utc_now())));
    auto lock = DataFolderLock::take(data_root(), c.lock_call);
    start_on_data_folder(*lock);
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    for (const auto& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : unowned) EXPECT_EQ(fs::exists(path), !c.unowned_swept) << path;
    const std::string log = today_log();
    if (!c.line.empty()) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("başlangıç temizliği atlandı") == std::string::npos, c.unowned_swept) << log;
    EXPECT_NE(log.find("geçici dosya başka bir bilgisayardaki bir kopyanın, bırakıldı: " +
                       fmt::format("ege.json.{}.1.tmp", run(elsewhere))),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("çalışma klasörü başka bir bilgisayardaki bir kopyanın, bırakıldı: " +
                       (tmp / "upload-ege-knp-0001").string()),
              std::string::npos)
        << log;
    // This copy is marked; the ended copy's mark is gone.
    EXPECT_TRUE(fs::exists(copies / run(this_run())));
    EXPECT_FALSE(fs::exists(copies / run(*ended_run)));
  }

  // A second launch (the single-instance guard finds the running copy) does
  // nothing here: the guard ends it.
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", nullptr);
  ASSERT_TRUE(first);
  plant();
  fs::remove_all(copies);
  auto lock = DataFolderLock::take(data_root(), lock_refused<ENOLCK>);
  start_on_data_folder(*lock);
  for (const auto& file : {kept, gone, unowned})
    for (const auto& path : file) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_FALSE(fs::exists(copies));
  EXPECT_FALSE(SingleInstanceGuard::acquire({"tarn-library", "again"}, "/", nullptr));
}

// Where no lock works at all and XDG_RUNTIME_DIR is unset (the single-
// instance guard then lives beside the data root, on the same file system),
// the program took its own failed lock for another copy: it swept, said
// "Tarn Library zaten açık, ancak açık olan kopya yanıt vermedi." and ended
// with no other copy running. A lock that fails otherwise than by being held
// now says nothing of other copies: the guard and the start agree, the
// program starts and says once that nothing could be locked, and a second
// launch is still handed over to it, through its socket.
TEST_F(StartupTest, WhereNoLockWorksTheProgramStartsAndASecondLaunchIsHandedOver) {
  std::atomic<int> launches{0};
  auto lock = DataFolderLock::take(data_root(), lock_refused<ENOLCK>);
  start_on_data_folder(*lock, lock_refused<ENOLCK>);
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", [&] { ++launches; }, lock_refused<ENOLCK>);
  ASSERT_TRUE(first);
  const std::string log = today_log();
  const std::string line = "hiçbir kilit alınamıyor (" + system_errno_text(ENOLCK) + ")";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << log;  // said once
  EXPECT_EQ(log.find("atlandı"), std::string::npos) << log;

  // A second launch is known by the first copy's socket: it sweeps nothing,
  // logs nothing and hands over.
  const auto before = today_log().size();
  write_text(data_root() / "tmp" / "upload-qxl-knp-0099" / "part.bin", "x");
  EXPECT_EQ(SingleInstanceGuard::look(lock_refused<ENOLCK>).finding, SingleInstanceGuard::Finding::other_copy);
  auto second_lock = DataFolderLock::take(data_root(), lock_refused<ENOLCK>);
  start_on_data_folder(*second_lock, lock_refused<ENOLCK>);
  EXPECT_TRUE(fs::exists(data_root() / "tmp" / "upload-qxl-knp-0099" / "part.bin"));
  EXPECT_FALSE(SingleInstanceGuard::acquire({"tarn-library", "again"}, "/", nullptr, lock_refused<ENOLCK>));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (launches == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(today_log().substr(before), "");

  // Once the first copy has ended, nothing answers: the next copy runs.
  first.reset();
  const auto alone = SingleInstanceGuard::look(lock_refused<ENOLCK>);
  EXPECT_EQ(alone.finding, SingleInstanceGuard::Finding::cannot_lock);
  EXPECT_EQ(alone.error, system_errno_text(ENOLCK));
  EXPECT_TRUE(SingleInstanceGuard::acquire({"tarn-library"}, "/", nullptr, lock_refused<ENOLCK>));
}

// The same for real, with the program's own processes: a copy runs and holds
// the data folder's lock; a second one under another runtime folder, on a
// file system where no lock works, starts beside it and leaves the first
// one's catalogue temporary, import folder and unpacked package; once the
// first copy is killed, the next start removes them, and with XDG_RUNTIME_DIR
// unset and no lock anywhere the program still starts and hands a second
// launch over.
TEST_F(StartupTest, RealCopiesWhereNoLockWorksKeepARunningCopysWorkAndStart) {
  ProgramCopy first(runtime("run-1"));
  ASSERT_TRUE(first.ready());
  const auto first_run = running_process(first.pid());
  ASSERT_TRUE(first_run);
  const fs::path temporary = catalog_dir() / fmt::format("nordvik.json.{}.1.tmp", first.pid());
  const fs::path upload = data_root() / "tmp" / "upload-qxl-knp-0088";
  const fs::path staging = data_root() / "plugins" / "staging" / "acme-tool-0123abcd";
  write_text(temporary, "{");
  write_text(upload / kWorkFolderOwnerMark, run_owner_text(*first_run) + "\n");
  write_text(upload / "part.bin", "x");
  write_text(staging / "part.bin", "x");

  ProgramCopy second(CopyOptions{runtime("run-2"), true, {}, {}});
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(upload / "part.bin"));
  EXPECT_TRUE(fs::exists(staging / "part.bin"));
  EXPECT_NE(today_log().find("başlangıç temizliği atlandı: bu veri klasörünü başka bir kopya kullanıyor"),
            std::string::npos)
      << today_log();

  first.kill();
  second.stop();
  const auto before = today_log().size();
  const fs::path errors = home() / "errors.txt";
  ProgramCopy alone(CopyOptions{std::nullopt, true, errors, {}});
  ASSERT_TRUE(alone.ready()) << read_text(errors);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(upload));
  EXPECT_FALSE(fs::exists(staging));
  const std::string log = today_log();
  const std::string said = log.substr(before);
  EXPECT_NE(said.find("hiçbir kilit alınamıyor (" + system_errno_text(ENOLCK) + ")"), std::string::npos) << said;
  EXPECT_EQ(said.find("atlandı"), std::string::npos) << said;

  const fs::path second_errors = home() / "second-errors.txt";
  ProgramCopy again(CopyOptions{std::nullopt, true, second_errors, {}});
  EXPECT_FALSE(again.ready());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (again.running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string handed = read_text(second_errors);
  EXPECT_NE(handed.find("Tarn Library zaten açık; açık olan pencere öne getirildi."), std::string::npos) << handed;
  EXPECT_EQ(handed.find("yanıt vermedi"), std::string::npos) << handed;
  EXPECT_TRUE(alone.running());
  EXPECT_EQ(today_log().substr(log.size()).find("kilit alınamıyor"), std::string::npos);
}

namespace {

// The program started in a PID namespace of its own, with a /proc of its
// own, as sandboxes and containers that share the machine id and the home
// start it. Killing `unshare` kills the program too.
std::vector<std::string> in_own_pid_namespace() {
  return {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
}

bool can_start_in_own_pid_namespace() {
  return fs::exists("/usr/bin/unshare") &&
         std::system("/usr/bin/unshare --pid --fork --mount-proc true >/dev/null 2>&1") == 0;
}

// Whether nothing holds a lock on `file` (a copy's mark) now.
bool unlocked(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

// A copy started in another PID namespace on this computer read the runs of
// the others from its own /proc, which does not show them: it took the
// running copy for ended and deleted its catalogue temporary, its import
// working folder mid-upload and its mark in `.instances`, and a copy of the
// first namespace did the same to the sandboxed one's. A run that cannot be
// seen from here is not known to have ended: its work stays while it runs,
// and goes once it is known to have ended.
TEST_F(StartupTest, ACopyInAnotherPidNamespaceNeitherSweepsNorIsSweptWhileItRuns) {
  if (!can_start_in_own_pid_namespace()) GTEST_SKIP() << "no PID namespace can be made here";
  const fs::path copies = data_root() / ".instances";
  // The work that names a run: a catalogue temporary and an import folder,
  // beside the run's mark.
  auto plant_work = [&](const std::string& run, const std::string& sku) {
    const fs::path temporary = catalog_dir() / fmt::format("nordvik.json.{}.1.tmp", run);
    const fs::path upload = data_root() / "tmp" / ("upload-" + sku);
    write_text(temporary, "{");
    write_text(upload / kWorkFolderOwnerMark, run + "\n");
    write_text(upload / "part.bin", "x");
    return std::vector<fs::path>{temporary, upload / "part.bin", copies / run};
  };
  auto marks = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(copies)) out.push_back(e.path().filename().string());
    return out;
  };

  ProgramCopy first(runtime("run-1"));
  ASSERT_TRUE(first.ready());
  const auto first_run = running_process(first.pid());
  ASSERT_TRUE(first_run);
  ASSERT_EQ(marks(), std::vector<std::string>{run_owner_text(*first_run)});
  const auto first_work = plant_work(run_owner_text(*first_run), "qxl-knp-0088");
  ProgramCopy sandboxed(CopyOptions{runtime("run-2"), false, {}, in_own_pid_namespace()});
  ASSERT_TRUE(sandboxed.ready());
  for (const auto& path : first_work) EXPECT_TRUE(fs::exists(path)) << path;

  // The first copy ends; the sandboxed one's mark is the one left.
  first.stop();
  const auto left = marks();
  ASSERT_EQ(left.size(), 1u);
  const std::string sandboxed_run = left[0];
  const auto sandboxed_work = plant_work(sandboxed_run, "qxl-knp-0099");
  {
    ProgramCopy third(runtime("run-3"));
    ASSERT_TRUE(third.ready());
    for (const auto& path : sandboxed_work) EXPECT_TRUE(fs::exists(path)) << path;
  }

  // Killed, the sandboxed copy tidies nothing up; the next start knows it
  // has ended and removes its work.
  sandboxed.kill();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!unlocked(copies / sandboxed_run) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProgramCopy alone(runtime("run-1"));
  ASSERT_TRUE(alone.ready());
  for (const auto& path : sandboxed_work) EXPECT_FALSE(fs::exists(path)) << path;
}

// A data folder restored onto this computer from another one (a backup, a
// new laptop) holds the other computer's marks. Such a mark, whose copy
// nothing here can show running, stopped the start's clean-up at every start
// for good, with the log saying so each time and the user never told. A
// mark now holds the folder while its copy renews it: one that this
// computer has seen unrenewed for an hour (by the time since the boot, the
// time of day only across boots) stops holding, its copy is taken for ended
// with the work it named, and the skip is said once, not at every start.
TEST_F(StartupTest, AMarkThatNothingShowsRunningHoldsTheFolderOnlyWhileItIsRenewed) {
  ASSERT_TRUE(fs::exists(kFaketimeLibrary)) << "libfaketime is missing (scripts/install-deps)";
  const RunOwner base = ended_run();
  RunOwner restored = base, renewed = base;
  // Another computer, in a boot of its own.
  restored.computer = renewed.computer = base.computer == "00000000" ? "00000001" : "00000000";
  restored.boot = renewed.boot = base.boot == "00000000" ? "00000001" : "00000000";
  renewed.pid += 1;
  const fs::path copies = data_root() / ".instances";
  write_text(copies / run_owner_text(restored), "kilitli\n");
  write_text(copies / run_owner_text(renewed), "kilitli\n");
  const fs::path temporary = catalog_dir() / fmt::format("nordvik.json.{}.1.tmp", run_owner_text(restored));
  const fs::path unowned = data_root() / "plugins" / "staging" / "acme-tool-0123abcd";
  write_text(temporary, "{");
  write_text(unowned / "part.bin", "x");

  // A start with the clock `offset` from now, as if so much time had passed
  // since the first (the time since the boot moves with it): what its log says.
  const fs::path clock = home() / "clock";
  auto start_at = [&](const char* offset) {
    write_text(clock, offset);
    fs::remove_all(logs_dir());
    ProgramCopy copy(CopyOptions{runtime("run"), false, {}, {}, faked_clock_env(clock, true), kFaketimeLibrary});
    EXPECT_TRUE(copy.ready()) << offset;
    copy.stop();
    std::string said;
    for (const auto& e : fs::directory_iterator(logs_dir())) said += read_text(e.path());
    return said;
  };
  const std::string skipped =
      "başlangıç temizliği atlandı: bu veri klasörünü başka bir bilgisayardaki bir kopya kullanıyor olabilir; "
      "işareti 1 saat yenilenmezse kapanmış sayılacak";
  std::string said = start_at("+0");
  EXPECT_NE(said.find(skipped), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(temporary) && fs::exists(unowned / "part.bin"));
  said = start_at("+30m");
  EXPECT_EQ(said.find("atlandı"), std::string::npos) << said;  // said once
  EXPECT_TRUE(fs::exists(temporary) && fs::exists(unowned / "part.bin"));

  // The other computer's copy renews its mark; the restored one is never
  // renewed and stops holding, with the work it named.
  fs::last_write_time(copies / run_owner_text(renewed), fs::file_time_type::clock::now());
  said = start_at("+2h");
  EXPECT_NE(said.find("başka bir bilgisayardaki bir kopyanın işareti 1 saattir yenilenmedi; kopya kapanmış sayıldı: " +
                      run_owner_text(restored)),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(copies / run_owner_text(restored)));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(copies / run_owner_text(renewed)));
  EXPECT_TRUE(fs::exists(unowned / "part.bin"));
  // Unrenewed since, it stops holding too: the clean-up runs.
  said = start_at("+4h");
  EXPECT_EQ(said.find("atlandı"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(copies / run_owner_text(renewed)));
  EXPECT_FALSE(fs::exists(unowned));
  for (const auto& e : fs::directory_iterator(copies)) ADD_FAILURE() << "left in .instances: " << e.path();

  // A running copy renews its own mark.
  ProgramCopy running(runtime("run"));
  ASSERT_TRUE(running.ready());
  const auto run = running_process(running.pid());
  ASSERT_TRUE(run);
  const fs::path mark = copies / run_owner_text(*run);
  const auto first = fs::last_write_time(mark);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (fs::last_write_time(mark) == first && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(fs::last_write_time(mark), first);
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

// A cache folder chosen on a disk that is not there at this start (a USB
// disk or a share not mounted, a folder gone read-only) used to stop the
// program before its window opened, with a line on standard error that no
// one reads: the settings window that could choose another folder was out
// of reach. The start goes on, the log says which folder cannot be used, a
// download says it too, and the folder can be changed.
TEST_F(StartupTest, ACacheFolderThatCannotBeMadeDoesNotStopTheStart) {
  const std::string unreachable = "/proc/tarn-onbellek";  // nothing can be made below /proc
  ASSERT_TRUE(modify_settings([&](Settings& s) { s.cache_dir = unreachable; }));
  const fs::path errors = home() / "errors.txt";
  ProgramCopy copy(CopyOptions{std::nullopt, false, errors, {}});
  ASSERT_TRUE(copy.ready()) << "the program did not start: " << read_text(errors);
  EXPECT_NE(today_log().find("[ERROR] önbellek klasörü kullanılamıyor: " + unreachable + " ("), std::string::npos)
      << today_log();
  // A download into it names the folder it could not make.
  const fs::path model = fs::path(unreachable) / "models" / "acme" / "AB-1_v1.max";
  auto got = download_resumable("http://127.0.0.1:9/AB-1.max", model, nullptr, "AB-1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), file_error_text(ENOENT, model.parent_path()));
  auto [moved, reply] = copy.call("set_cache_dir", R"({"dir":null})");
  EXPECT_EQ(moved, 200) << reply;
  EXPECT_FALSE(load_settings().cache_dir.has_value());
}
