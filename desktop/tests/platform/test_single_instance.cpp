// The single-instance guard: one running copy per user and data folder.
#include "core/paths.hpp"
#include "core/version.hpp"
#include "platform/single_instance.hpp"
#include "support/test_support.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

class SingleInstance : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    runtime = home() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  fs::path runtime;
};

// What the guard used to listen on: an abstract name any local user could
// bind first.
int squat_the_abstract_name() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = std::string(kAppIdentifier) + "." + std::to_string(::getuid()) + "." +
                     std::to_string(std::hash<std::string>{}(local_app_data_dir().string()));
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof(addr.sun_path) - 2));
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(addr.sun_path) - 2));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

}  // namespace

// A squatter on the old abstract name made the program end silently and hand
// its command line over; the guard's lock and socket now live in a folder
// only the user can enter, and a second copy hands over to the first.
TEST_F(SingleInstance, OnlyTheUsersOwnCopyAnswers) {
  const int squatter = squat_the_abstract_name();
  std::atomic<int> second_launches{0};
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", [&] { ++second_launches; });
  ASSERT_TRUE(first);
  EXPECT_TRUE(SingleInstanceGuard::other_running());
  EXPECT_FALSE(SingleInstanceGuard::acquire({"tarn-library", "again"}, "/", nullptr));
  for (int i = 0; i < 500 && second_launches == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(second_launches, 1);
  first.reset();
  EXPECT_FALSE(SingleInstanceGuard::other_running());
  ::close(squatter);
}

// A runtime folder that others may enter is not used: the guard goes to a
// private folder beside the data root instead.
TEST_F(SingleInstance, AnOpenRuntimeFolderIsNotUsed) {
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::replace);
  auto first = SingleInstanceGuard::acquire({"tarn-library"}, "/", nullptr);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_empty(runtime));
  const fs::path run = home() / "local" / "Brivanelle" / ".run";
  ASSERT_TRUE(fs::is_directory(run));
  EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::is_empty(run));
  EXPECT_TRUE(SingleInstanceGuard::other_running());
}

// Something found in place of the data folder's lock file is moved aside;
// found again at the next starts, it used to leave one more entry aside
// each time, and they piled up. Only the newest is kept, and nothing is
// followed on the way.
TEST_F(SingleInstance, OnlyTheNewestEntrySetAsideFromTheLockFilesPlaceIsKept) {
  ASSERT_TRUE(ensure_app_dirs());
  const fs::path root = data_root();
  const fs::path lock_file = root / ".instance.lock";
  const fs::path outside = home() / "precious.txt";
  write_text(outside, "keep");
  const std::vector<std::function<void()>> plants = {
      [&] { fs::create_symlink(outside, lock_file); },
      [&] { write_text(lock_file / "inside.txt", "x"); },
      [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); },
  };
  for (const auto& plant : plants) {
    fs::remove(lock_file);
    plant();
    auto lock = DataFolderLock::take(root);
    EXPECT_EQ(lock->state(), DataFolderLock::State::held);
  }
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().starts_with(".instance.lock.aside-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0])));  // the last one found
  EXPECT_EQ(read_text(outside), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
}
