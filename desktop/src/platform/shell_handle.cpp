#include "platform/shell_handle.hpp"

#include <unistd.h>

namespace tarn {

Result<void> ShellHandle::allow_asset_dir(const std::filesystem::path& dir) {
  scope_.follow_cache_root(dir);
  return {};
}

std::optional<std::filesystem::path> ShellHandle::resource_dir() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

void ShellHandle::restart() {
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  // Sockets and files are opened close-on-exec, so the new image starts clean.
  ::execv("/proc/self/exe", args.data());
}

}  // namespace tarn
