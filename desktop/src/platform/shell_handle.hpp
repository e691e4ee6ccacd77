#pragma once
// What the window and browser mode share behind the application handle: the
// asset scope, the folder of the executable, and restart by re-executing.
#include "core/app_handle.hpp"
#include "platform/asset_scope.hpp"

#include <string>
#include <vector>

namespace tarn {

class ShellHandle : public AppHandle {
 public:
  ShellHandle(AssetScope& scope, std::vector<std::string> argv) : scope_(scope), argv_(std::move(argv)) {}
  Result<void> allow_asset_dir(const std::filesystem::path& dir) override;
  std::optional<std::filesystem::path> resource_dir() const override;
  void restart() override;

 protected:
  AssetScope& scope_;
  std::vector<std::string> argv_;
};

}  // namespace tarn
