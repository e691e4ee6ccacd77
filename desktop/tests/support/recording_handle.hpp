#pragma once
// An application handle for tests: records the events sent to the page and
// answers the native dialogs from the script named by TARN_DIALOG_SCRIPT (see
// ScriptedDialogs; without it every dialog is cancelled). No window services.
#include "core/app_handle.hpp"
#include "platform/scripted_dialogs.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::testing {

class RecordingHandle : public AppHandle {
 public:
  bool deliver_event(std::string_view name, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload_json);
    return true;
  }
  Result<void> allow_asset_dir(const std::filesystem::path&) override { return {}; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  DialogService& dialogs() override { return dialogs_; }
  void restart() override {}

  // How many events of that name were sent.
  int count(std::string_view name) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n;
  }
  // Every event sent, as (name, payload), in order.
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Payloads of the events of that name, in order.
  std::vector<std::string> events(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  ScriptedDialogs dialogs_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tarn::testing
