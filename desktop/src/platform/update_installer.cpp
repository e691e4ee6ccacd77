#include "platform/update_installer.hpp"

#include "core/paths.hpp"
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tarn {

Result<void> LinuxUpdateInstaller::start(const std::filesystem::path& package) {
  std::error_code ec;
  fs::permissions(package, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail("the installer could not be made executable: " + ec.message());

  std::error_code exe_ec;
  fs::path self = fs::read_symlink("/proc/self/exe", exe_ec);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("TARN_UPDATE_TARGET=") || v.starts_with("TARN_UPDATE_PID=")) continue;
    env_text.emplace_back(v);
  }
  env_text.push_back("TARN_UPDATE_PID=" + std::to_string(::getpid()));
  if (!exe_ec) env_text.push_back("TARN_UPDATE_TARGET=" + self.string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = package.string();
  std::vector<char*> argv{path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string dir = package.parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("the installer could not be started: " + system_error_text(std::error_code(rc, std::generic_category())));
  return {};
}

void LinuxUpdateInstaller::end_application() {
  log_info("güncelleme kurucusu başlatıldı, uygulama kapanıyor");
  leave_data_folder(data_root());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tarn
